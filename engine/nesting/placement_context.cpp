#include "placement_context.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "import_state.h"
#include "import_validate.h"
#include "layout_pass.h"
#include "learnt_start.h"
#include "model.h"
#include "piece_classes.h"
#include "placement_geometry.h"
#include "placement_measures.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "polyline_table.h"
#include "run_clock.h"
#include "run_state.h"
#include "stencil_set.h"

/* First capacities; all grow by doubling. */
#define CONTEXT_CANDIDATES 1024
#define CONTEXT_WEIGHTS 512
#define CONTEXT_PLACEMENTS 512
#define GROUP_LIST_ENTRIES 128
#define GROUP_LIST_BUFFER 32
/* Cells never get wider than this, whatever the largest piece. */
#define CONTEXT_CELL_LIMIT 1000000

static int group_lists_create(placement_context_t *context, int32_t index_words)
{
    group_candidate_lists_t *lists =
        (group_candidate_lists_t *)calloc(1, sizeof(group_candidate_lists_t));
    if (lists == NULL)
        return 0;
    context->group_lists = lists;
    lists->entries = (void **)calloc(GROUP_LIST_ENTRIES, sizeof(void *));
    lists->index = (int32_t *)calloc((size_t)(index_words > 0 ? index_words : 1), sizeof(int32_t));
    lists->buffer = (int32_t *)calloc(GROUP_LIST_BUFFER, sizeof(int32_t));
    if (lists->entries == NULL || lists->index == NULL || lists->buffer == NULL)
        return 0;
    lists->entry_capacity = GROUP_LIST_ENTRIES;
    lists->index_count = index_words;
    lists->buffer_capacity = GROUP_LIST_BUFFER;
    return 1;
}

static void group_lists_free(placement_context_t *context)
{
    group_candidate_lists_t *lists = context->group_lists;
    if (lists == NULL)
        return;
    free(lists->entries);
    free(lists->index);
    free(lists->buffer);
    free(lists);
    context->group_lists = NULL;
}

/* The kinds whose pieces stand on pattern lines (their variants have pattern references) and
 * are ever offered a position. */
static int32_t matching_kind_count(const piece_classes_t *classes)
{
    if (classes == NULL)
        return 0;
    const variant_kind_table_t *kinds = &classes->kinds;
    int32_t count = 0;
    for (int32_t i = 0; i < kinds->primary_count; i++) {
        const placement_variant_t *v = kinds->primary[i].variant;
        if (v != NULL && v->x_refs.count + v->y_refs.count > 0 && !variant_never_offered(v))
            count++;
    }
    return count;
}

/* The evaluation frame's cells and distances from the manager's parameters. */
static void frame_setup(placement_context_t *context)
{
    evaluation_frame_t *frame = &context->frame;
    const manager_t *manager = context->manager;
    const int32_t d = manager->overlap != NULL ? manager->overlap->base_distance : 0;
    int32_t width = context->stencil_set != NULL ? context->stencil_set->largest_piece_width : 0;
    if (width > CONTEXT_CELL_LIMIT)
        width = CONTEXT_CELL_LIMIT;
    frame->cell_width = width > 0 ? width : 1;
    frame->marker_width = context->marker_width;
    frame->d = d;
    frame->band_height = (int32_t)(((int64_t)context->marker_width + d) / 3 + 1);
    if (frame->band_height < 1)
        frame->band_height = 1;
    frame->pair_cache = manager->pair_cache;
    frame->model = manager->model;
    frame->routine = evaluator_task_place;
    frame->defer_scores = 1;
    frame->matching_kinds = matching_kind_count(context->piece_classes);
    /* The border rings are made at every layout pass's reset, after the contexts exist and
     * again when the marker width changes: the frame keeps the rings themselves, whatever
     * they hold now. An empty ring scores nothing. */
    if (manager->model != NULL)
        for (int z = 0; z < 3; z++)
            frame->zones[frame->zone_count++] = &manager->model->border_rings[z];
}

/* A group member's state in this context: the option byte and done mark of its slot in its
 * stencil state, the use count of its kind as the item's open count, the kind's placed-pattern
 * lists and its variant's references and zones. The item offsets are the variant's reference
 * point: a placed member passes on where its reference lies, not its box corner, so the others
 * take its phase. */
static int context_group_member(void *data, const stencil_record_t *stencil, uint32_t slot_id,
                                group_member_access_t *out)
{
    context_states_t *states = &((placement_context_t *)data)->states;
    if (stencil == NULL || states->stencils == NULL)
        return 0;
    stencil_state_t *st = context_states_stencil(states, stencil);
    const int32_t instance = (int32_t)(slot_id >> 24), shape = (int32_t)((slot_id >> 16) & 0xffu);
    const int32_t k = (int32_t)(slot_id & 0xffffu);
    if (st == NULL || instance >= stencil->instance_count ||
        shape >= stencil->instances[instance].count)
        return 0;
    const instance_shape_t *is = &stencil->instances[instance].shapes[shape];
    const int64_t at = (int64_t)is->first_slot + k;
    if (k >= is->slot_count || at >= st->slot_capacity || st->slot_flags == NULL ||
        st->slot_options == NULL)
        return 0;
    out->option = &st->slot_options[at];
    out->done = &st->slot_flags[at];
    kind_state_t *kind = kind_state_of_slot(&states->kinds, stencil, slot_id);
    if (kind == NULL)
        return 1;
    out->open = &kind->use_count;
    out->x_patterns = &kind->x_patterns;
    out->y_patterns = &kind->y_patterns;
    const placement_variant_t *variant = kind->variant;
    if (variant != NULL) {
        out->x_refs = &variant->x_refs;
        out->y_refs = &variant->y_refs;
        out->zones = variant->zones;
        out->zone_count = variant->zone_count;
        out->third_limit = kind->kind != NULL ? kind->kind->limits[2] : variant->limits[2];
        out->offset_x = variant->offsets[0].x;
        out->offset_y = variant->offsets[0].y;
    }
    return 1;
}

int placement_context_init(placement_context_t *context, manager_t *manager,
                           clib_pool_thread_t *thread)
{
    memset((void *)context, 0, sizeof *context);
    context->thread = thread;
    context->run = placement_context_run;
    context->manager = manager;
    context->marker_width = manager->params.marker_width;
    context->stencil_set = manager->stencil_set;
    context->piece_classes = manager->piece_classes;
    context->candidates.items =
        (placement_candidate_t *)malloc(CONTEXT_CANDIDATES * sizeof(placement_candidate_t));
    context->weights = (double *)malloc(CONTEXT_WEIGHTS * sizeof(double));
    if (context->candidates.items == NULL || context->weights == NULL ||
        !placement_list_reserve(CONTEXT_PLACEMENTS - 1, &context->list))
        return 0;
    context->candidates.capacity = CONTEXT_CANDIDATES;
    context->weight_capacity = CONTEXT_WEIGHTS;
    context->list.length = PLACEMENT_LIST_EMPTY_LENGTH;
    context->list.efficiency = -1.0;
    context->late_grid_cut = INT32_MAX;

    const stencil_set_t *set = context->stencil_set;
    const piece_classes_t *classes = context->piece_classes;
    if (classes != NULL && classes->section_groups.count > 0 &&
        !group_lists_create(context, classes->section_indices.count + 1))
        return 0;
    if (set != NULL) {
        /* Every step-and-repeat item grows with the layout, not only the marker's repeat:
         * without the running limit a grid is laid out to the position limit. */
        context->length_rule = set->fixed.count > 0;
        context->limit_step = set->widest_fitting_width;
        const int64_t gap = 4 * (int64_t)set->largest_piece_width;
        context->gap_tolerance = gap > INT32_MAX ? INT32_MAX : (int32_t)gap;
    }
    /* The relaxed retry only helps pieces that match a y pattern through unequal offsets; an
     * import that asks for it otherwise has its request cleared. */
    import_state_t *import = manager->import_state;
    if (import != NULL && import->angle_option_mode != 0) {
        if (fabrics_have_type_3_or_4(import) && stencils_have_unequal_extra_offsets(import))
            context->relaxed_retry = 1;
        else
            import->angle_option_mode = 0;
    }
    frame_setup(context);
    /* The stencil and kind states of the layouts this context builds. */
    context->states.manager = manager;
    context->states.stencil_set = context->stencil_set;
    context->states.classes = context->piece_classes;
    context->states.distance = context->frame.d;
    context->states.prepare_candidates = position_prepare_candidates;
    if (context->stencil_set != NULL &&
        (stencil_states_create(&context->states) != QRV_OK ||
         kind_state_set_attach(context, &context->states) != QRV_OK))
        return 0;
    if (manager->group_states != NULL) {
        const int32_t d = manager->overlap != NULL ? manager->overlap->base_distance : 0;
        if (!group_eval_init(&context->group_eval, &context->group_view, manager->group_states,
                             d))
            return 0;
        context->group_view.resolver_data = context;
        context->group_view.access = context_group_member;
        /* The kinds' zone lists leave out the sections the evaluation has closed. */
        context->states.sections = context->group_eval.sections;
        context->states.section_count = context->group_eval.section_count;
    }
    if (manager->lock_on)
        context->manager_lock = manager->lock;
    thread_cpu_time_init(&context->time);
    return 1;
}

/* The stripes matching pieces are measured against: the run's pattern-line table when it has
 * lines, else the first y-pattern item when it repeats. */
static void frame_stripes(placement_context_t *context)
{
    stripe_source_t *stripes = &context->frame.stripes;
    memset(stripes, 0, sizeof *stripes);
    const placement_geometry_block_t *block =
        (const placement_geometry_block_t *)context->manager->best.geometry_set;
    if (block != NULL && block->table != NULL && block->table->row_count > 0) {
        stripes->table = block->table;
        return;
    }
    const stencil_set_t *set = context->stencil_set;
    if (set == NULL || set->y_patterns.count == 0)
        return;
    const fabric_item_t *item = set->y_patterns.items[0];
    if (!item->periodic || item->shape.construction_count < 1 ||
        item->shape.constructions[0].y_repeat <= 0)
        return;
    stripes->periodic = 1;
    stripes->start = item->min_y;
    stripes->period = item->shape.constructions[0].y_repeat;
    stripes->end = context->marker_width;
}

static void tasks_release(placement_context_t *context)
{
    candidate_evaluator_t *driver = &context->evaluator;
    for (int32_t i = 0; driver->tasks != NULL && i < driver->task_count; i++)
        position_task_release(&driver->tasks[i]);
}

int placement_context_evaluation(placement_context_t *context)
{
    if (context->evaluation_ready)
        return 1;
    if (!candidate_evaluator_init(context, &context->evaluator))
        return 0;
    if (context->frame.lock == NULL)
        context->frame.lock = os_critical_section_create();
    candidate_evaluator_t *driver = &context->evaluator;
    for (int32_t i = 0; i < driver->task_count; i++)
        if (context->frame.lock == NULL ||
            !position_task_init(driver, &driver->tasks[i], driver->tasks[i].home_thread)) {
            tasks_release(context);
            candidate_evaluator_free(driver);
            return 0;
        }
    driver->step_routine = position_task_step;
    /* The driver's cells are the frame's. */
    context->frame.cell_width = context->evaluator.column_width;
    context->frame.band_height = context->evaluator.row_height;
    frame_stripes(context);
    /* A run reset before the evaluation existed left its switch with the context. */
    driver->keep = context->keep;
    evaluator_tasks_refresh(driver);
    context->evaluation_ready = 1;
    return 1;
}

void placement_context_free(placement_context_t *context)
{
    placement_list_free(&context->list);
    free(context->candidates.items);
    context->candidates.items = NULL;
    context->candidates.count = context->candidates.capacity = 0;
    free(context->weights);
    context->weights = NULL;
    context->weight_capacity = 0;
    group_lists_free(context);
    group_eval_free(&context->group_eval);
    pair_stats_free(&context->pair_stats);
    context_states_free(&context->states);
    if (context->evaluation_ready) {
        tasks_release(context);
        candidate_evaluator_free(&context->evaluator);
    }
    context->evaluation_ready = 0;
    learnt_start_free(context);
    evaluation_frame_free(&context->frame);
}

void placement_context_release(placement_context_t *context)
{
    placement_context_free(context);
    memset((void *)context, 0, sizeof *context);
}

void placement_settings_copy(placement_settings_t *settings, const marker_params_t *params)
{
    const search_block_t *block = params->search_block;
    memset(settings, 0, sizeof *settings);
    if (block == NULL)
        return;
    settings->max_candidates = block->max_candidates;
    settings->window_ratio = block->window_ratio;
    settings->alternative_on = (uint32_t)block->alt_ratio_on;
    settings->alternative_ratio = block->alt_ratio;
    settings->alternative_probability = block->alt_probability;
    settings->spread_factor = block->spread_factor;
    settings->front_filter_on = (uint32_t)block->front_filter_on;
    settings->weight_exponent = block->weight_exponent;
    settings->extra_scoring_on = (uint32_t)block->reserved[0];
    settings->extra_scoring_min_top = block->reserved[1];
    settings->rank_limit = block->second_angle;
    settings->blend_parameter = PLACEMENT_BLEND_PARAMETER;
}

/* Placing group by group runs from the lowest to the highest current group among the stencils
 * the start has still to place; with none the range is empty (highest below lowest). */
static void context_group_range(placement_context_t *context,
                                const stencil_state_entries_t *entries)
{
    const stencil_set_t *set = context->stencil_set;
    int32_t low = 0, high = -1, seen = 0;
    for (int32_t i = 0; set != NULL && i < entries->count; i++) {
        const int32_t k = entries->items[i].stencil;
        if (k < 0 || k >= set->stencil_count)
            continue;
        const int32_t g = set->stencils[k].current_group;
        if (!seen || g < low)
            low = g;
        if (!seen || g > high)
            high = g;
        seen = 1;
    }
    context->min_group = low;
    context->max_group = high;
}

/* A collecting start: the statistics follow the piece classes' count (the classes are made
 * after the contexts) and start from zero. */
static void context_pair_stats_start(placement_context_t *context)
{
    class_pair_stats_t *stats = &context->pair_stats;
    const piece_classes_t *classes = context->piece_classes;
    const int32_t n = classes != NULL ? classes->links.class_count : 0;
    if (stats->n != n || stats->context != context) {
        pair_stats_free(stats);
        if (!pair_stats_init(context, stats, n, 1, context->settings.window_ratio))
            fprintf(stderr, "qrv: the class statistics of a placement context could not grow\n");
    }
    stats->buckets.window_ratio = context->settings.window_ratio;
    pair_stats_clear(stats);
}

void placement_context_start(placement_context_t *context)
{
    if (!placement_context_evaluation(context))
        fprintf(stderr, "qrv: the evaluation of a placement context could not be set up\n");
    const solution_t *start = context->start_solution;
    if (start != NULL) {
        if (!placement_context_reserve(context, start))
            fprintf(stderr, "qrv: a placement context could not grow to its start solution\n");
        if (start->states != NULL) {
            const position_restriction_t *r = &start->states->restriction;
            context->restriction.length_cap = r->length_cap;
            context->restriction.min_x_on = r->min_x_on;
            if (r->min_x_on) {
                context->restriction.min_x = r->min_x;
                memcpy(context->restriction.words, r->words, sizeof(r->words));
            }
            context->length_rule = (uint32_t)(start->states->length_limit != 0);
            if (context->by_group)
                context_group_range(context, &start->states->stencils);
        }
    }
    /* A marker of fixed length ends there: a position past it is no place on the fabric, and a
     * layout that reached past it would count more area than the marker holds. The pieces that
     * find no place within it stay unplaced, and the step still completes (the cap's rule). */
    const int32_t fixed_length = context->manager->params.length_fixed;
    if (fixed_length > 0 &&
        (context->restriction.length_cap <= 0 || context->restriction.length_cap > fixed_length))
        context->restriction.length_cap = fixed_length;
    context->list.count = 0;
    evaluation_frame_clear(&context->frame);
    context->steps_done = 0;
    context->steps_started = 0;
    context->new_layout = 0;
    context->improved = 0;
    context->relaxed = 0;
    placement_settings_copy(&context->settings, &context->manager->params);
    /* A kind's position window reaches the spread share of its extent right of its leftmost
     * position and admits ranks up to the rank limit; left at zero every kind offered only its
     * leftmost positions, whatever their contact. */
    context->states.choice.window_ratio = context->settings.spread_factor;
    context->states.choice.size_factor = context->settings.rank_limit;
    /* Extra scoring leans the window's values towards the best score for the variants that
     * reach the minimum top. */
    context->states.choice.blend = context->settings.extra_scoring_on != 0;
    context->states.choice.blend_minimum = context->settings.extra_scoring_min_top;
    context->states.choice.blend_parameter = context->settings.blend_parameter;
    if (context->collect_pair_stats)
        context_pair_stats_start(context);
    if (context->time_threads) {
        /* The run procedure measures the thread it runs on, whichever set the context up. */
        context->time.thread = pthread_self();
        thread_cpu_time_start(&context->time);
        for (int32_t i = 0; context->evaluation_ready && i < context->evaluator.task_count; i++) {
            evaluation_task_t *task = &context->evaluator.tasks[i];
            thread_cpu_time_start(&task->times);
            task->counter = 0;
        }
        for (int32_t i = 0; i < context->frame.evaluator_count; i++)
            context->frame.evaluators[i]->evaluated = 0;
    }
}

void placement_context_run(placement_context_t *context)
{
    placement_context_start(context);
    while (context->thread != NULL && context->thread->enabled.load() != 0 &&
           context->continue_test != NULL && context->continue_test(context)) {
        context->steps_started++;
        context->new_layout = place_candidates_settled(context);
        context->steps_done++;
        if (context->after_step != NULL)
            context->after_step(context);
    }
    if (context->time_threads)
        thread_cpu_time_stop(&context->time);
}

int keep_going_until_deadline(placement_context_t *context)
{
    manager_t *manager = context->manager;
    if (manager_stop_requested(manager))
        return 0;
    if (manager->deadline == RUN_NO_DEADLINE)
        return 1;
    return run_clock_now() < (int64_t)manager->deadline;
}

int placement_continue_test(placement_context_t *context)
{
    return keep_going_until_deadline(context);
}

static void preset(placement_context_t *context, void *owner, uint32_t time_threads,
                   uint32_t cap_on, int32_t cap, placement_keep_going_t keep_going,
                   placement_hook_t after_step, placement_hook_t after_placement)
{
    context->owner = owner;
    context->time_threads = time_threads;
    context->length_cap_on = cap_on;
    context->length_cap = cap;
    context->continue_test = keep_going;
    context->after_step = after_step;
    context->progress = after_placement;
}

void placement_preset_complete(placement_context_t *context, manager_t *manager)
{
    const run_hooks_t *hooks = manager_hooks(manager);
    preset(context, manager, 0, 0, 0, keep_going_until_deadline, hooks->offer_layout,
           hooks->report_progress);
}

void placement_preset_search_first(placement_context_t *context, void *search,
                                   placement_keep_going_t keep_going, placement_hook_t report)
{
    preset(context, search, 1, 0, 0, keep_going, report,
           manager_hooks(context->manager)->report_progress);
}

void placement_preset_search(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t report)
{
    preset(context, search, 1, 0, 0, keep_going, report,
           manager_hooks(context->manager)->report_progress);
}

void placement_preset_worker(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t layout_done)
{
    preset(context, search, 1, 0, 0, keep_going, layout_done, NULL);
}

void placement_preset_capped(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t layout_done)
{
    preset(context, search, 1, 1, INT32_MAX, keep_going, layout_done, NULL);
}

void placement_preset_capped_limit(placement_context_t *context, void *search, int32_t cap,
                                   placement_keep_going_t keep_going,
                                   placement_hook_t layout_done)
{
    preset(context, search, 1, 1, cap, keep_going, layout_done, NULL);
}

int32_t placement_context_random(placement_context_t *context)
{
    const uint32_t seed = (uint32_t)context->seed * 214013u + 2531011u;
    context->seed = (int32_t)seed;
    return (int32_t)((seed >> 16) & 0x7fff);
}

/* ---- The evaluation tasks ------------------------------------------------------------------- */

static int32_t context_distance(const placement_context_t *context)
{
    const manager_t *manager = context->manager;
    return manager != NULL && manager->overlap != NULL ? manager->overlap->base_distance : 0;
}

int position_task_init(candidate_evaluator_t *driver, evaluation_task_t *task,
                       clib_pool_thread_t *thread)
{
    if (task->position != NULL)
        return 1;
    placement_context_t *context = driver->context;
    position_evaluator_t *evaluator =
        (position_evaluator_t *)calloc(1, sizeof(position_evaluator_t));
    if (evaluator == NULL)
        return 0;
    if (!position_evaluator_init(&context->frame, evaluator, context->manager, thread,
                                 context_distance(context))) {
        free(evaluator);
        return 0;
    }
    if (!evaluation_frame_add(&context->frame, evaluator)) {
        position_evaluator_free(evaluator);
        free(evaluator);
        return 0;
    }
    task->position = evaluator;
    return 1;
}

void position_task_release(evaluation_task_t *task)
{
    position_evaluator_t *evaluator = task->position;
    if (evaluator == NULL)
        return;
    if (evaluator->frame != NULL)
        evaluation_frame_remove(evaluator->frame, evaluator);
    position_evaluator_free(evaluator);
    free(evaluator);
    task->position = NULL;
}

void position_task_refresh(evaluation_task_t *task)
{
    position_evaluator_t *evaluator = task->position;
    if (evaluator == NULL || evaluator->manager == NULL)
        return;
    const engine_params_t *params = evaluator->manager->engine_params;
    const option_flags_t *options = params != NULL ? params->options : NULL;
    /* The run's switch is the task's keep switch, and it gates the contact bands only. The
     * duplicate pairing follows option a whatever the switch: the task's relations go to the
     * caches that every other context of the run reads and fills with it. */
    const int32_t on = task->keep != 0;
    position_evaluator_sync(evaluator, manager_duplicate_pairing(evaluator->manager),
                            options != NULL && options->option_b == 1 && on);
}

/* The driver's candidate is the piece just placed. What the tasks of a round share (its
 * scoring shapes and their filing, the kind's evaluation record) is made once, under the
 * frame's lock, by whichever task comes first; the rest is the task's own. */
static eval_piece_t *task_sync(position_evaluator_t *evaluator, candidate_evaluator_t *driver,
                               kind_state_t *state)
{
    evaluation_frame_t *frame = evaluator->frame;
    placement_variant_t *variant =
        driver != NULL && driver->current_kind != NULL ? driver->current_kind->variant : NULL;
    /* Step-and-repeat pieces have a variant but no kind: they are never candidates. */
    const stencil_set_t *set = driver != NULL ? driver->context->stencil_set : NULL;
    const orientation_entry_t *entry = driver != NULL ? driver->current_entry : NULL;
    if (variant == NULL && entry != NULL && set != NULL && set->variants != NULL &&
        entry->variant >= 0 && entry->variant < set->variants->total_used)
        variant = set->variants->index[entry->variant];
    if (frame->lock != NULL)
        os_critical_section_enter(frame->lock);
    if (variant != NULL) {
        const int32_t x = geom_clamp_coord((int64_t)driver->pos_x - variant->x_extent);
        const int32_t y = geom_clamp_coord((int64_t)driver->pos_y - variant->y_extent);
        if (frame->placed_variant != variant || frame->placed_x != x || frame->placed_y != y) {
            int32_t count = 0;
            const scoring_shape_t *shapes = evaluation_frame_variant_shapes(frame, variant, &count);
            if (!evaluation_frame_place(frame, variant, x, y, shapes, shapes != NULL ? count : 0,
                                        variant->class_index))
                fprintf(stderr, "qrv: a placed piece's scoring shapes could not be filed\n");
        }
    }
    eval_piece_t *piece = evaluation_frame_record(frame, state);
    evaluator->placed_variant = frame->placed_variant;
    evaluator->placed_x = frame->placed_x;
    evaluator->placed_y = frame->placed_y;
    evaluator->placed_shapes = frame->placed_shapes;
    evaluator->placed_shape_count = frame->placed_shape_count;
    if (frame->lock != NULL)
        os_critical_section_leave(frame->lock);
    return piece;
}

static void task_run(evaluation_task_t *task, eval_piece_routine_t routine)
{
    position_evaluator_t *evaluator = task->position;
    if (evaluator == NULL || task->current == NULL)
        return;
    eval_piece_t *piece = task_sync(evaluator, task->evaluator, task->current);
    if (piece == NULL || evaluator->placed_variant == NULL)
        return;
    evaluator->piece = piece;
    evaluator->evaluated++;
    routine(evaluator);
}

void position_task_step(evaluation_task_t *task)
{
    position_evaluator_t *evaluator = task->position;
    if (evaluator != NULL)
        task_run(task, evaluator->frame->routine != NULL ? evaluator->frame->routine
                                                         : evaluator_task_place);
}

void position_check_step(evaluation_task_t *task)
{
    task_run(task, evaluator_task_bind);
}

void position_construction_build(const placement_t *candidate, candidate_construction_t *record,
                                  candidate_evaluator_t *driver, int32_t member)
{
    placement_context_t *context = driver->context;
    evaluation_frame_t *frame = &context->frame;
    record->data = NULL;
    placement_variant_t *variant =
        driver->current_kind != NULL ? driver->current_kind->variant : NULL;
    if (variant == NULL)
        return;
    int32_t count = 0;
    const scoring_shape_t *shapes = evaluation_frame_variant_shapes(frame, variant, &count);
    if (member == 0) {
        /* Filing the shapes fails only out of memory: the scores then miss this piece. */
        if (!evaluation_frame_place(frame, variant, candidate->x, candidate->y, shapes,
                                    shapes != NULL ? count : 0, variant->class_index))
            fprintf(stderr, "qrv: a placed piece's scoring shapes could not be filed\n");
    }
    if (shapes != NULL && member < count)
        record->data = (void *)&shapes[member];
}

void position_prepare_candidates(context_states_t *states)
{
    kind_state_t *state = states->current;
    placement_context_t *context = (placement_context_t *)states->context;
    if (state == NULL || state->kind == NULL)
        return;
    const int32_t a = states->distance;
    placement_variant_t *variant = state->variant != NULL ? state->variant : state->kind->variant;
    /* The pattern entries own copies of their lines: emptied by count alone, every start of a
     * matched piece left the copies of the start before it behind. */
    kind_state_clear_counts(state);
    state->positions.count = 0;
    if (variant != NULL) {
        state->kind->limits[0] = geom_clamp_coord((int64_t)variant->limits[0] - a);
        state->kind->limits[1] = geom_clamp_coord((int64_t)variant->limits[1] - a);
        state->kind->limits[2] = geom_clamp_coord((int64_t)variant->limits[2] + a);
    }
    state->kind->candidates_done = 0;
    if (!kind_state_fill_patterns(state, states->stencil_set, a))
        fprintf(stderr, "qrv: the pattern lists of a piece could not be filled\n");
    /* A kind can be started before the context's first run: its evaluation is set up here. */
    if (context == NULL || !placement_context_evaluation(context) ||
        context->frame.evaluator_count == 0)
        return;
    position_evaluator_t *evaluator = context->frame.evaluators[0];
    /* An empty layout scores against nothing: a new run prepares its kinds before the context
     * starts, while the frame still holds the pieces of the run before. */
    if (context->list.count == 0)
        evaluation_frame_clear(&context->frame);
    eval_piece_t *piece = evaluation_frame_record(&context->frame, state);
    if (piece == NULL)
        return;
    evaluator->piece = piece;
    if (!evaluator_begin_piece(evaluator))
        fprintf(stderr, "qrv: the candidates of a piece could not be made\n");
}

/* ---- Saved layouts ---------------------------------------------------------------------------- */

void solution_free(solution_t *solution)
{
    placement_list_free(&solution->list);
    solution_states_t *states = solution->states;
    if (states != NULL) {
        type_states_free(&states->types);
        stencil_states_free(&states->stencils);
        group_states_free(&states->groups);
        segment_lists_free(&states->segments);
        free(states);
    }
    memset(solution, 0, sizeof(*solution));
}

int solution_save(solution_t *solution, placement_context_t *context)
{
    if (!placement_list_assign(&context->list, &solution->list))
        return 0;
    if (solution->states == NULL) {
        solution->states = (solution_states_t *)calloc(1, sizeof(solution_states_t));
        if (solution->states == NULL)
            return 0;
    }
    solution_states_t *saved = solution->states;
    manager_t *manager = context->manager;
    if (!solution_save_type_states(&saved->types, &context->states) ||
        !solution_save_stencil_states(&saved->stencils, &manager->stencil_list,
                                      &context->states))
        return 0;
    if (manager->group_states != NULL && !group_states_copy(&saved->groups, manager->group_states))
        return 0;
    if (context->evaluation_ready &&
        !segment_lists_copy(&saved->segments, &context->evaluator.segments))
        return 0;
    const candidate_evaluator_t *evaluator = &context->evaluator;
    saved->box_words[0] = evaluator->length;
    saved->box_words[1] = evaluator->box_flag;
    memcpy(&saved->box_words[2], evaluator->box, sizeof(evaluator->box));
    saved->restriction = context->restriction;
    saved->length_limit = (int32_t)context->length_rule;
    return 1;
}

/* Whether the run's group states already hold the saved ones. */
static int group_states_same(const group_state_set_t *a, const group_state_set_t *b)
{
    if (a->count != b->count)
        return 0;
    for (int32_t i = 0; i < a->count; i++) {
        const group_state_t *x = &a->states[i], *y = &b->states[i];
        if (x->count != y->count || x->kind != y->kind || x->shared != y->shared ||
            x->value != y->value ||
            (x->count > 0 &&
             memcmp(x->members, y->members, (size_t)x->count * sizeof(group_member_t)) != 0))
            return 0;
    }
    return 1;
}

/* The evaluation of an empty layout starts over: the frame's filed pieces and every kind's
 * evaluation record (its grid of placed relations and its points) still hold the layout built
 * last, and every later layout of a run would avoid those pieces as if they were there. Only the
 * context's own records are touched: the kind records are shared by all contexts. */
static void context_evaluation_restart(placement_context_t *context)
{
    evaluation_frame_t *frame = &context->frame;
    evaluation_frame_clear(frame);
    if (frame->evaluator_count <= 0)
        return;
    position_evaluator_t *evaluator = frame->evaluators[0];
    const kind_state_set_t *kinds = &context->states.kinds;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        eval_piece_t *piece = evaluation_frame_record(frame, kinds->active[i]);
        if (piece == NULL)
            continue;
        evaluator->piece = piece;
        if (!evaluator_begin_piece(evaluator)) {
            piece->failed_epoch = frame->epoch + 1;
            fprintf(stderr, "qrv: the candidates of a piece could not be made\n");
        }
    }
    evaluator->piece = NULL;
}

/* A start with pieces is learnt again from the restarted evaluation, piece by piece in placing
 * order as the step placed them: without it the frame and the kinds' records hold the pieces of
 * the layout this context built last (a context that never built the start, such as a worker
 * continuing the layout pass's presets, would not know them at all). A piece whose variant is
 * unknown is left out: the round would score against the piece learnt before it once more.
 * 0 when the run stopped before every piece was learnt: a start with a step-and-repeat grid
 * holds up to a hundred thousand placements, each a round of its own. Outside a run the
 * replay always goes to the end. */
static int context_evaluation_replay(placement_context_t *context)
{
    candidate_evaluator_t *evaluator = &context->evaluator;
    const stencil_set_t *set = context->stencil_set;
    const variant_table_t *table = set != NULL ? set->variants : NULL;
    if (evaluator->evaluate == NULL || table == NULL || table->index == NULL)
        return 1;
    const placement_list_t *list = &context->list;
    for (int32_t i = 0; i < list->count; i++) {
        if (manager_run_stopping(context->manager))
            return 0;
        const placement_t *placement = &list->items[i];
        if (placement->stencil == NULL)
            continue;
        const orientation_entry_t *entry =
            placement_variant_get(placement->slot_id, placement->stencil);
        if (entry == NULL || entry->variant < 0 || entry->variant >= table->total_used ||
            table->index[entry->variant] == NULL)
            continue;
        candidate_evaluator_set_from_slot(evaluator, placement);
        evaluator->evaluate(evaluator);
    }
    return 1;
}

/* A start that restricts where positions may lie (a group laid after others) puts the frame's
 * x limit at its region, from its minimum x to where the pieces before it end, once its own
 * pieces are learnt: every kind keeps its positions inside the region and gains those on the
 * region's edge lines, and later placements add their crossings with those lines. Without it a
 * piece could only touch the earlier pieces that reach into the region. */
static void context_region_positions(placement_context_t *context,
                                     const position_restriction_t *restriction)
{
    evaluation_frame_t *frame = &context->frame;
    if (!restriction->min_x_on || frame->evaluator_count <= 0)
        return;
    frame->limit_on = 1;
    frame->min_x = restriction->min_x;
    frame->limit_x[0] = restriction->min_x;
    frame->limit_x[1] = restriction->words[0];
    position_evaluator_t *evaluator = frame->evaluators[0];
    const kind_state_set_t *kinds = &context->states.kinds;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        if (kinds->active[i]->use_count == 0)
            continue;
        eval_piece_t *piece = evaluation_frame_record(frame, kinds->active[i]);
        if (piece == NULL)
            continue;
        evaluator->piece = piece;
        if (!evaluator_region_positions(evaluator))
            fprintf(stderr, "qrv: the positions of a piece in its region could not be made\n");
    }
    evaluator->piece = NULL;
}

int solution_restore(const solution_t *solution, placement_context_t *context)
{
    if (!placement_list_assign(&solution->list, &context->list))
        return 0;
    const solution_states_t *saved = solution->states;
    if (saved == NULL)
        return 1;
    manager_t *manager = context->manager;
    solution_load_stencil_states(&saved->stencils, &context->states);
    if (solution != &manager->best_solution) {
        if (!solution_load_type_states(&context->states, &saved->types))
            return 0;
        /* Every context restores its start at each step while the others run; the group
         * states are the run's, shared, and loading the start already made them the saved
         * ones. Rewriting them unchanged would race with the contexts reading them. */
        if (manager->group_states != NULL && saved->groups.count > 0 &&
            !group_states_same(manager->group_states, &saved->groups) &&
            !group_states_copy(manager->group_states, &saved->groups))
            return 0;
    }
    if (context->evaluation_ready) {
        /* The evaluation starts over with the start's pieces alone; the saved segments and box
         * are the start's own and are put back after the pieces are learnt. */
        context_evaluation_restart(context);
        /* A start only partly learnt would offer positions over the pieces left out: it is
         * not restored at all, and the stopping run lays nothing more on it. */
        if (context->list.count > 0) {
            const int learnt = learnt_start_load(context);
            if (learnt == LEARNT_START_STOPPING)
                return 0;
            if (learnt == LEARNT_START_SPOILT)
                context_evaluation_restart(context);
            if (learnt != LEARNT_START_LOADED) {
                if (!context_evaluation_replay(context))
                    return 0;
                learnt_start_keep(context);
            }
        }
        candidate_evaluator_t *evaluator = &context->evaluator;
        if (!segment_lists_copy(&evaluator->segments, &saved->segments))
            return 0;
        evaluator->length = saved->box_words[0];
        evaluator->box_flag = saved->box_words[1];
        memcpy(evaluator->box, &saved->box_words[2], sizeof(evaluator->box));
        context_region_positions(context, &saved->restriction);
    }
    return 1;
}

int placement_context_reserve(placement_context_t *context, const solution_t *solution)
{
    if (solution->list.count >= context->list.capacity &&
        !placement_list_reserve(solution->list.count, &context->list))
        return 0;
    context->list.count = 0;
    context->list.length = PLACEMENT_LIST_EMPTY_LENGTH;
    context->list.efficiency = -1.0;
    context->list.area_total = 0;
    context->list.area_placed = 0;
    return 1;
}

/* ---- Evaluation words, kind tables and the layout pass's items -------------------------------- */

void contexts_reset_evaluation(placement_context_t *context, int32_t option)
{
    context->cached_evaluation = 0;
    if (!context->evaluation_ready)
        return;
    candidate_evaluator_t *evaluator = &context->evaluator;
    evaluator->task_word = option;
    evaluator->keep = context->keep;
    evaluator_tasks_clear(evaluator);
    evaluator_tasks_refresh(evaluator);
}

void contexts_clear_evaluation(placement_context_t *context)
{
    context->cached_evaluation = 0;
    for (int32_t i = 0; i < context->frame.evaluator_count; i++)
        context->frame.evaluators[i]->piece = NULL;
    for (int32_t i = 0; context->evaluation_ready && i < context->evaluator.task_count; i++)
        context->evaluator.tasks[i].current = NULL;
}

int context_type_lists_reset(placement_context_t *context)
{
    context_states_t *states = &context->states;
    if (states->classes == NULL)
        return 1;
    if (states->kinds.index == NULL)
        return kind_state_set_attach(context, states) == QRV_OK;
    return kind_states_sync(&states->kinds) == QRV_OK;
}

int layout_pass_items_reserve(int32_t n, layout_pass_t *pass)
{
    layout_item_list_t *items = &pass->items;
    if (n <= items->capacity)
        return 1;
    int64_t capacity = items->capacity > 0 ? items->capacity : 1;
    while (capacity < n)
        capacity *= 2;
    if (capacity > INT32_MAX)
        capacity = n;
    layout_item_t *grown =
        (layout_item_t *)realloc(items->items, (size_t)capacity * sizeof(layout_item_t));
    if (grown == NULL)
        return 0;
    items->items = grown;
    items->capacity = (int32_t)capacity;
    return 1;
}
