#include "run_reporting.h"

#include <algorithm>

#include <atomic>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cluster_grouping.h"
#include "engine_context.h"
#include "nesting_thread.h"
#include "os_layer.h"
#include "result_skeleton.h"

static std::atomic<placement_pose_fn> pose_source{nullptr};
static thread_local int result_word_depth = 0;

void best_result_set_pose_source(placement_pose_fn source)
{
    pose_source.store(source);
}

int manager_call_result_word(manager_t *manager, int32_t word)
{
    if (manager->callbacks == NULL || (word != 2 && word != 6))
        return 0;
    qrv_callback_word_t value =
        word == 2 ? manager->callbacks->partial_report : manager->callbacks->best_update;
    if (value == 0)
        return 0;
    manager->best_readers.fetch_add(1);
    result_word_depth++;
    ((qrv_result_callback_fn)value)(&manager->best);
    result_word_depth--;
    manager->best_readers.fetch_sub(1);
    return 1;
}

int best_result_in_callback(void)
{
    return result_word_depth > 0;
}

void best_result_apply_run_mode(best_result_t *best, int32_t run_mode)
{
    best->adaptive = run_mode == 2 ? 1 : 0;
    best->report_interval = run_mode == 2 || run_mode == 1 ? 1 : QRV_NO_POSITION;
}

void manager_offer_layout(placement_context_t *context)
{
    manager_t *manager = context->manager;
    os_critical_section_t *lock =
        manager->lock_on && manager->context_count > 1 ? manager->lock : NULL;
    if (lock != NULL)
        os_critical_section_enter(lock);
    /* Only a settled layout may become the best: a pass stopped part-way (a stop during the
     * first layout) would otherwise be reported as the run's marker, and its shorter length
     * would keep every complete layout after it from replacing it. A layout that left out only
     * pieces without a free position is settled: it is the marker of the pieces that fit. */
    if (context->new_layout &&
        placement_list_is_better(manager, &context->list, &manager->best_list)) {
        if (placement_list_assign(&context->list, &manager->best_list)) {
            context->improved = 1;
            if (!context->first_phase && manager->best.best_hook != NULL)
                manager->best.best_hook(manager);
        } else {
            fprintf(stderr, "qrv: the best layout could not grow to %d placements; kept the last\n",
                    context->list.count);
        }
    }
    if (manager->layout_pool != NULL && context->new_layout)
        layout_pool_offer(&context->list, manager->layout_pool);
    if (lock != NULL)
        os_critical_section_leave(lock);
}

void best_result_lock(manager_t *manager)
{
    if (manager->best_lock != NULL)
        os_critical_section_enter(manager->best_lock);
}

void best_result_unlock(manager_t *manager)
{
    if (manager->best_lock != NULL)
        os_critical_section_leave(manager->best_lock);
}

/* Every row back to "no instance", one per stencil. 0 when the rows could not grow (logged). */
static int best_rows_reset(manager_t *manager)
{
    if (result_reset_rows(&manager->best.head, manager_stencil_count(manager),
                          manager_rows_to_place(manager)))
        return 1;
    fprintf(stderr, "qrv: the live best result could not grow to %d rows\n",
            manager_stencil_count(manager));
    return 0;
}

/* The live best result rebuilt from best_list; 0 when its rows could not grow (logged). */
static int best_rows_rewrite(manager_t *manager)
{
    best_result_lock(manager);
    const int rows = best_rows_reset(manager);
    if (rows)
        best_result_write(manager, &manager->best_list, 0);
    best_result_unlock(manager);
    return rows;
}

void best_result_rewrite(manager_t *manager)
{
    best_rows_rewrite(manager);
}

void report_best_result(manager_t *manager)
{
    if (!best_rows_rewrite(manager))
        return;
    timing_log_t *log = &manager->nesting_log;
    nesting_log_printf(log, NESTING_LOG_UPDATE_BEST_CALLBACK, "eff: %.3lf; placed: %d",
                       manager->best.head.efficiency, manager->best.head.pieces_placed);
    manager_call_result_word(manager, 6);
    timing_log_end(NESTING_LOG_UPDATE_BEST_CALLBACK, log);
}

void manager_report_best(manager_t *manager)
{
    if (manager->callbacks != NULL && manager->callbacks->best_update != 0)
        report_best_result(manager);
}

/* The order array doubles from 64 entries. 0 when it could not grow. */
static int order_append(result_head_t *head, int32_t row)
{
    if (head->order_count >= head->order_capacity || head->order == NULL) {
        int64_t grown = head->order_capacity > 0 ? (int64_t)head->order_capacity * 2 : 64;
        if (grown > INT32_MAX)
            return 0;
        int32_t *order = (int32_t *)realloc(head->order, (size_t)grown * sizeof(int32_t));
        if (order == NULL)
            return 0;
        head->order = order;
        head->order_capacity = (int32_t)grown;
    }
    head->order[head->order_count++] = row;
    return 1;
}

static int pose_usable(const result_head_t *head, const placement_pose_t *pose)
{
    return pose->row >= 0 && pose->row < head->row_count && pose->instance >= 0 &&
           pose->shape >= 0 && pose->shape < pose->shape_count &&
           pose->shape_count <= pose->max_shape_count;
}

/* One placement into its row; 0 when it was left out. */
static int placement_write(manager_t *manager, const placement_t *placement, int incremental)
{
    best_result_t *best = &manager->best;
    result_head_t *head = &best->head;
    placement_pose_fn source = pose_source.load();
    placement_pose_t pose;
    memset(&pose, 0, sizeof(pose));
    if (!(source != nullptr ? source : placement_pose_lookup)(manager, placement, &pose) ||
        !pose_usable(head, &pose))
        return 0;
    /* A stencil the caller set to none or left out is not used: a layout that still holds it
     * (one loaded or kept from before) must not hand it back as placed. Placed rows are counted
     * from the rows counted to place. */
    const result_t *request = results_engine_view(manager->grouping, manager->result);
    if (request != NULL && pose.row < request->head.row_count &&
        !result_row_to_place(&request->head.rows[pose.row]))
        return 0;
    result_row_t *row = &head->rows[pose.row];
    if (row->chosen == -2) {
        if (!result_row_reserve(row, pose.max_shape_count)) {
            fprintf(stderr, "qrv: row %d of the live best result could not grow to %d pieces\n",
                    pose.row, pose.max_shape_count);
            return 0;
        }
        memset(row->placements, 0, (size_t)pose.shape_count * sizeof(result_placement_t));
        row->count = pose.shape_count;
        row->chosen = pose.instance;
        head->pieces_placed++;
    } else if (row->chosen != pose.instance || pose.shape >= row->count) {
        return 0; /* a row already holds another instance of the stencil */
    }
    if (incremental && best->report_interval != QRV_NO_POSITION && !order_append(head, pose.row))
        fprintf(stderr, "qrv: the placement order could not grow; row %d left out\n", pose.row);
    result_placement_t *p = &row->placements[pose.shape];
    p->placed = 1;
    p->fixed = 1;
    p->unmarked = 1;
    p->mark = -1;
    p->x = pose.x;
    p->y = pose.y;
    p->flip_a = (int32_t)(pose.key & 1);
    p->flip_b = (int32_t)((pose.key >> 1) & 1);
    placement_pose_angles(&pose, &p->angle, &p->extra_angle);
    return 1;
}

void best_result_write(manager_t *manager, const placement_list_t *list, int incremental)
{
    result_head_t *head = &manager->best.head;
    int32_t first = 0;
    if (incremental)
        first = list->count > 0 ? list->count - 1 : 0;
    else
        head->pieces_placed = 0;
    /* Every path that writes a layout (a run, a compaction or subset of the caller's layout)
     * counts its rows to place from the request it laid out from, as placed rows are. */
    if (!incremental)
        head->pieces_to_place = manager_rows_to_place(manager);
    for (int32_t i = first; i < list->count; i++) {
        if (list->items[i].kind != 0)
            placement_write(manager, &list->items[i], incremental);
    }
    head->length = list->length;
    /* The share of the used fabric that pieces cover: none without a placed piece (fixed items
     * of the fabric are no part of it), and never more than all of it. A list still being laid
     * has no efficiency yet (-1), which is no share either. */
    head->efficiency =
        head->pieces_placed > 0 ? std::max(0.0, std::min(list->efficiency, 100.0)) : 0.0;

    cluster_grouping_t *grouping = manager->grouping;
    if (grouping == NULL || manager->import_state == NULL ||
        !cluster_grouping_active(grouping, manager->import_state))
        return;
    /* The view reads and writes only the leading fields, which both records share. */
    result_t *record = (result_t *)(void *)&manager->best;
    if (!incremental) {
        results_expand_clusters(grouping, record, NULL);
        return;
    }
    clib_int_array_t ids = {head->order, head->order_count, head->order_capacity};
    results_expand_clusters(grouping, record, &ids);
    head->order = ids.items;
    head->order_count = ids.count;
    head->order_capacity = ids.capacity;
}

void manager_begin_run(manager_t *manager)
{
    best_result_t *best = &manager->best;
    manager_notify(manager, 1);
    best_result_lock(manager);
    best->head.pieces_to_place = manager_rows_to_place(manager);
    best->head.pieces_placed = 0;
    /* Nothing of the run is laid yet: a summary read before its first layout does not give the
     * last run's length and efficiency beside no placed piece. */
    best->head.length = 0;
    best->head.efficiency = 0.0;
    best->head.order_count = 0;
    best_result_unlock(manager);
    best_result_apply_run_mode(best, manager->params.run_mode);
    best->partial_reports = 0;
    best->work_time = 0;
    /* The reporting fields keep int32 clock values: one past their range stays at its end
     * instead of wrapping into the past. */
    best->start_clock = geom_clamp_coord(run_clock_now());
    best->last_report_clock = best->start_clock;
    if (manager->context_count > 1)
        manager_bind_contexts(manager);
}

/* Adds the time since the last report to work_time; last_report_clock becomes `later`. */
static void work_time_add(best_result_t *best, int64_t now, int64_t later)
{
    best->work_time = geom_clamp_coord((int64_t)best->work_time + (now - best->last_report_clock));
    best->last_report_clock = geom_clamp_coord(later);
}

void partial_report(placement_context_t *context)
{
    manager_t *manager = context->manager;
    best_result_t *best = &manager->best;
    best_result_lock(manager);
    best_result_write(manager, &context->list, 1);
    best_result_unlock(manager);
    if (best->report_interval == QRV_NO_POSITION)
        return;
    int64_t now = run_clock_now();
    if (best->head.order_count < best->report_interval &&
        now - best->last_report_clock <= RUN_REPORT_THROTTLE_MS)
        return;
    if (manager_call_result_word(manager, 2) && best->partial_reports < INT32_MAX)
        best->partial_reports++;
    work_time_add(best, now, run_clock_now());
    best_result_lock(manager);
    best->head.order_count = 0;
    best_result_unlock(manager);
    int64_t elapsed = now - best->start_clock;
    if (best->adaptive && elapsed > 0) {
        double x = (double)best->work_time / (double)elapsed;
        if (x <= 0.8)
            report_step_adapt(x, best);
    }
}

int32_t manager_prepare_run(manager_t *manager)
{
    shared_layout_scratch_t *scratch = engine_library.layout_scratch;
    if (scratch != NULL) {
        memset(scratch->counters, 0, sizeof(scratch->counters));
        memset(scratch->working, 0, sizeof(scratch->working));
    }
    manager_reset_run(manager, 0);
    manager->start_word = 0;
    manager->start_link = NULL;
    /* A draft run ends when its placement pass does, not at a time. */
    if (manager->params.run_draft)
        manager->deadline = RUN_NO_DEADLINE;
    if (!layout_pass_first(manager))
        return 0;
    if (manager->class_stats != NULL)
        class_stats_build(manager);
    best_result_lock(manager);
    const int rows = best_rows_reset(manager);
    best_result_unlock(manager);
    if (!rows)
        return 0;
    manager->best.best_hook = manager_report_best;
    return 1;
}

void manager_run_main_phase(manager_t *manager)
{
    best_result_t *best = &manager->best;
    manager_begin_run(manager);
    placement_context_t *context = manager->main_context;
    if (context != NULL) {
        context->owner = manager;
        memset(context->counters, 0, sizeof(context->counters));
        context->continue_test = placement_continue_test;
        context->after_step = manager_offer_layout;
        context->progress = partial_report;
        context->first_phase = 1;
        placement_context_start(context);
        context->new_layout = place_candidates_settled(context);
        manager_offer_layout(context);
        context->first_phase = 0;
    }
    if (manager->context_count > 1)
        manager_unbind_contexts(manager);
    best->head.order_count = 0;
    int64_t now = run_clock_now();
    work_time_add(best, now, now);
    manager_notify(manager, 3);
    /* A pass stopped before it settled left no best layout: there is no marker to hand out. */
    if (best->best_hook != NULL && manager->best_list.count > 0)
        best->best_hook(manager);
}

void complete_engine_run(manager_t *manager)
{
    manager_notify(manager, 0);
    if (!manager_prepare_run(manager)) {
        manager_notify(manager, 7);
        return;
    }
    manager_load_solution(manager, &manager->working_solution);
    manager_run_main_phase(manager);
    placement_context_t *context = manager->main_context;
    /* A stopped pass has no best layout; the main context keeps what it placed. */
    if (context != NULL && manager->best_list.count > 0 &&
        !placement_list_assign(&manager->best_list, &context->list))
        fprintf(stderr, "qrv: the best layout could not be copied into the main context\n");
    manager_notify(manager, 7);
}
