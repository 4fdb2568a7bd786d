#include "learnt_start.h"

#include <stdlib.h>
#include <string.h>

#include "candidate_evaluator.h"
#include "pair_caches.h"
#include "placement_variant.h"
#include "placement_context.h"
#include "position_evaluator.h"
#include "relation_queries.h"
#include "run_state.h"
#include "stencil_set.h"

/* What the learning of a start read besides the placements and the kinds. Built zeroed, so
 * that two keys compare by their bytes. */
typedef struct learnt_key_t {
    candidate_evaluate_fn evaluate;
    evaluation_step_fn step_routine;
    eval_piece_routine_t routine;
    const pair_cache_t *pair_cache;
    uint32_t pair_drops;
    uint64_t shape_serial;
    int32_t cell_width, band_height, marker_width, d;
    int32_t defer_scores, probe_every_neighbour, pattern_point_cap;
    int32_t limit_on, limit_x[2], min_x;
    const edge_ring_t *zones[3];
    int32_t zone_count;
    stripe_source_t stripes;
    int32_t evaluator_count;
    uint32_t pair_switches; /* each evaluator's duplicate pairing and band switches, two bits */
    int32_t active_count;
} learnt_key_t;

/* One active kind: what it is, and what learning left in its records. */
typedef struct learnt_kind_t {
    kind_state_t *state;
    eval_piece_t *piece; /* null: a kind without uses, which learning passes over */
    placement_variant_t *variant;
    int32_t lowest_x, lowest_y, highest_y;
    column_list_t grid;
    candidate_t *candidates;
    int32_t candidate_count, candidate_capacity;
    int32_t x_mark, y_mark, matching;
    int32_t scored_stamp, may_defer;
} learnt_kind_t;

struct learnt_start_t {
    learnt_key_t key;
    placement_t *list;
    int32_t count, capacity;
    int32_t last; /* the last placement learnt; -1 none */
    learnt_kind_t *kinds;
    int32_t kind_count, kind_capacity;
    score_grid_t grid;
    int32_t stamp;
    placement_variant_t *placed_variant;
    int32_t placed_x, placed_y;
    eval_cell_t placed_cell;
    int32_t right_end, top;
    const scoring_shape_t *placed_shapes;
    int32_t placed_shape_count, placed_class, placed_stamp_from;
};

/* Grows an array to hold n items, doubling; 1, or 0 out of memory (the array unchanged). */
static int room(void **items, int32_t *capacity, int32_t n, size_t size)
{
    if (n <= *capacity)
        return 1;
    int64_t grown = *capacity > 0 ? *capacity : 4;
    while (grown < n)
        grown *= 2;
    if (grown > INT32_MAX)
        grown = n;
    void *p = realloc(*items, (size_t)grown * size);
    if (p == NULL)
        return 0;
    *items = p;
    *capacity = (int32_t)grown;
    return 1;
}

/* Copies a scoring grid's filed entries into another, whose storage is reused. 1, or 0 out of
 * memory. */
static int score_grid_copy(score_grid_t *to, const score_grid_t *from)
{
    if (from->count > to->capacity) {
        score_column_t *columns =
            (score_column_t *)realloc(to->columns, (size_t)from->count * sizeof *columns);
        if (columns == NULL)
            return 0;
        memset(columns + to->capacity, 0, (size_t)(from->count - to->capacity) * sizeof *columns);
        to->columns = columns;
        to->capacity = from->count;
    }
    for (int32_t c = 0; c < from->count; c++) {
        const score_column_t *a = &from->columns[c];
        score_column_t *b = &to->columns[c];
        for (int32_t k = 0; k < a->band_count; k++) {
            const score_band_t *x = &a->bands[k];
            score_band_t *y = &b->bands[k];
            if (!room((void **)&y->items, &y->capacity, x->count, sizeof *y->items))
                return 0;
            if (x->count > 0)
                memcpy(y->items, x->items, (size_t)x->count * sizeof *x->items);
            y->count = x->count;
            y->min_y = x->min_y;
            y->max_y = x->max_y;
        }
        b->band_count = a->band_count;
    }
    to->count = from->count;
    return 1;
}

static int uses_own_evaluation(const placement_context_t *context)
{
    const candidate_evaluator_t *driver = &context->evaluator;
    const evaluation_frame_t *frame = &context->frame;
    return context->evaluation_ready &&
           (driver->evaluate == evaluate_single || driver->evaluate == evaluate_round) &&
           (driver->step_routine == position_task_step ||
            driver->step_routine == evaluation_task_step) &&
           (frame->routine == NULL || frame->routine == evaluator_task_place) &&
           frame->relation_of == NULL && frame->pair_cache != NULL && !frame->class_stats &&
           frame->evaluator_count > 0 && frame->evaluator_count <= 16;
}

static void key_of(const placement_context_t *context, learnt_key_t *key)
{
    memset(key, 0, sizeof *key);
    const evaluation_frame_t *frame = &context->frame;
    key->evaluate = context->evaluator.evaluate;
    key->step_routine = context->evaluator.step_routine;
    key->routine = frame->routine;
    key->pair_cache = frame->pair_cache;
    key->pair_drops = frame->pair_cache->drops;
    key->shape_serial = frame->shape_serial;
    key->cell_width = frame->cell_width;
    key->band_height = frame->band_height;
    key->marker_width = frame->marker_width;
    key->d = frame->d;
    key->defer_scores = frame->defer_scores;
    key->probe_every_neighbour = frame->probe_every_neighbour;
    key->pattern_point_cap = frame->pattern_point_cap;
    key->limit_on = frame->limit_on;
    key->limit_x[0] = frame->limit_x[0];
    key->limit_x[1] = frame->limit_x[1];
    key->min_x = frame->min_x;
    memcpy(key->zones, frame->zones, sizeof key->zones);
    key->zone_count = frame->zone_count;
    key->stripes = frame->stripes;
    key->evaluator_count = frame->evaluator_count;
    for (int32_t i = 0; i < frame->evaluator_count; i++) {
        const pair_context_t *pairs = &frame->evaluators[i]->pairs;
        key->pair_switches |=
            (uint32_t)((pairs->duplicate_pairing != 0) | ((pairs->bands != 0) << 1)) << (2 * i);
    }
    key->active_count = context->states.kinds.active_count;
}

/* The evaluation record learning updates for an active kind; null for a kind it passes over.
 * A kind with pattern entries is not kept: its candidates follow the entries' lines. */
static eval_piece_t *kind_piece(const placement_context_t *context, const kind_state_t *state,
                                int *keepable)
{
    *keepable = 1;
    if (state == NULL || state->use_count == 0)
        return NULL;
    if (state->kind == NULL || state->kind->number < 0 ||
        state->kind->number >= context->frame.record_count || state->x_patterns.count > 0 ||
        state->y_patterns.count > 0) {
        *keepable = 0;
        return NULL;
    }
    eval_piece_t *piece = context->frame.records[state->kind->number];
    if (piece == NULL || piece->state != state)
        *keepable = 0;
    return piece;
}

static int placements_equal(const placement_t *a, const placement_t *b)
{
    return a->kind == b->kind && a->flag == b->flag && a->stencil == b->stencil &&
           a->slot_id == b->slot_id && a->x == b->x && a->y == b->y;
}

/* 1 when the record was taken for the context as it stands. */
static int record_matches(const learnt_start_t *record, const placement_context_t *context)
{
    learnt_key_t key;
    key_of(context, &key);
    if (memcmp(&key, &record->key, sizeof key) != 0 || record->count != context->list.count ||
        record->kind_count != context->states.kinds.active_count)
        return 0;
    for (int32_t i = 0; i < record->count; i++)
        if (!placements_equal(&record->list[i], &context->list.items[i]))
            return 0;
    for (int32_t i = 0; i < record->kind_count; i++) {
        const learnt_kind_t *k = &record->kinds[i];
        const kind_state_t *state = context->states.kinds.active[i];
        int keepable = 0;
        const eval_piece_t *piece = kind_piece(context, state, &keepable);
        if (!keepable || k->state != state || k->piece != piece)
            return 0;
        if (piece != NULL && (k->variant != piece->variant || k->lowest_x != piece->lowest_x ||
                              k->lowest_y != piece->lowest_y || k->highest_y != piece->highest_y))
            return 0;
    }
    return 1;
}

static void record_free(learnt_start_t *record)
{
    for (int32_t i = 0; i < record->kind_capacity; i++) {
        column_list_free(&record->kinds[i].grid);
        free(record->kinds[i].candidates);
    }
    free(record->kinds);
    free(record->list);
    score_grid_free(&record->grid);
    free(record);
}

void learnt_start_free(placement_context_t *context)
{
    if (context->learnt_start != NULL)
        record_free(context->learnt_start);
    context->learnt_start = NULL;
}

/* The table the learning reads a placement's variant from; null when it learns nothing. */
static const variant_table_t *learning_table(const placement_context_t *context)
{
    const stencil_set_t *set = context->stencil_set;
    const variant_table_t *table = set != NULL ? set->variants : NULL;
    return context->evaluator.evaluate != NULL && table != NULL && table->index != NULL ? table
                                                                                        : NULL;
}

int learnt_start_load(placement_context_t *context)
{
    if (learning_table(context) == NULL)
        return LEARNT_START_NONE;
    /* Learning asks before its first piece. */
    if (context->list.count > 0 && manager_run_stopping(context->manager))
        return LEARNT_START_STOPPING;
    learnt_start_t *record = context->learnt_start;
    if (record == NULL || !uses_own_evaluation(context) || !record_matches(record, context))
        return LEARNT_START_NONE;
    evaluation_frame_t *frame = &context->frame;
    if (!score_grid_copy(&frame->grid, &record->grid)) {
        learnt_start_free(context);
        return LEARNT_START_NONE;
    }
    for (int32_t i = 0; i < record->kind_count; i++) {
        const learnt_kind_t *k = &record->kinds[i];
        eval_piece_t *piece = k->piece;
        if (piece == NULL)
            continue;
        kind_state_t *state = k->state;
        if (!column_list_copy(&piece->grid, &k->grid) ||
            !candidate_arrays_reserve(k->candidate_count, state)) {
            /* Half loaded: the restart's evaluation is made again before learning. */
            learnt_start_free(context);
            return LEARNT_START_NONE;
        }
        if (k->candidate_count > 0)
            memcpy(state->candidates, k->candidates,
                   (size_t)k->candidate_count * sizeof *state->candidates);
        state->candidate_count = k->candidate_count;
        state->x_mark = k->x_mark;
        state->y_mark = k->y_mark;
        piece->matching = k->matching;
        piece->scored_stamp = k->scored_stamp;
        piece->scored_epoch = frame->epoch;
        piece->may_defer = k->may_defer;
    }
    frame->stamp = record->stamp;
    frame->placed_variant = record->placed_variant;
    frame->placed_x = record->placed_x;
    frame->placed_y = record->placed_y;
    frame->placed_cell = record->placed_cell;
    frame->right_end = record->right_end;
    frame->top = record->top;
    frame->placed_shapes = record->placed_shapes;
    frame->placed_shape_count = record->placed_shape_count;
    frame->placed_class = record->placed_class;
    frame->placed_stamp_from = record->placed_stamp_from;
    if (record->last >= 0)
        candidate_evaluator_set_from_slot(&context->evaluator, &context->list.items[record->last]);
    return LEARNT_START_LOADED;
}

/* The last placement learning evaluated: the last with a known variant. */
static int32_t last_learnt(const placement_context_t *context, const variant_table_t *table)
{
    for (int32_t i = context->list.count - 1; i >= 0; i--) {
        const placement_t *placement = &context->list.items[i];
        if (placement->stencil == NULL)
            continue;
        const orientation_entry_t *entry =
            placement_variant_get(placement->slot_id, placement->stencil);
        if (entry != NULL && entry->variant >= 0 && entry->variant < table->total_used &&
            table->index[entry->variant] != NULL)
            return i;
    }
    return -1;
}

static int record_take(learnt_start_t *record, placement_context_t *context)
{
    const evaluation_frame_t *frame = &context->frame;
    key_of(context, &record->key);
    const placement_list_t *list = &context->list;
    if (!room((void **)&record->list, &record->capacity, list->count, sizeof *record->list))
        return 0;
    memcpy(record->list, list->items, (size_t)list->count * sizeof *record->list);
    record->count = list->count;
    record->last = last_learnt(context, learning_table(context));
    const kind_state_set_t *kinds = &context->states.kinds;
    const int32_t had = record->kind_capacity;
    if (!room((void **)&record->kinds, &record->kind_capacity, kinds->active_count,
              sizeof *record->kinds))
        return 0;
    memset(record->kinds + had, 0, (size_t)(record->kind_capacity - had) * sizeof *record->kinds);
    record->kind_count = 0;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        kind_state_t *state = kinds->active[i];
        int keepable = 0;
        eval_piece_t *piece = kind_piece(context, state, &keepable);
        /* A kind learning passed over with unscored candidates of another grid, or one whose
         * points were left behind, is not what a restart and a load would make. */
        if (!keepable ||
            (piece != NULL && (piece->scored_epoch != frame->epoch || piece->points.count != 0)))
            return 0;
        learnt_kind_t *k = &record->kinds[record->kind_count++];
        k->state = state;
        k->piece = piece;
        if (piece == NULL)
            continue;
        k->variant = piece->variant;
        k->lowest_x = piece->lowest_x;
        k->lowest_y = piece->lowest_y;
        k->highest_y = piece->highest_y;
        if (!column_list_copy(&k->grid, &piece->grid) ||
            !room((void **)&k->candidates, &k->candidate_capacity, state->candidate_count,
                  sizeof *k->candidates))
            return 0;
        if (state->candidate_count > 0)
            memcpy(k->candidates, state->candidates,
                   (size_t)state->candidate_count * sizeof *k->candidates);
        k->candidate_count = state->candidate_count;
        k->x_mark = state->x_mark;
        k->y_mark = state->y_mark;
        k->matching = piece->matching;
        k->scored_stamp = piece->scored_stamp;
        k->may_defer = piece->may_defer;
    }
    if (!score_grid_copy(&record->grid, &frame->grid))
        return 0;
    record->stamp = frame->stamp;
    record->placed_variant = frame->placed_variant;
    record->placed_x = frame->placed_x;
    record->placed_y = frame->placed_y;
    record->placed_cell = frame->placed_cell;
    record->right_end = frame->right_end;
    record->top = frame->top;
    record->placed_shapes = frame->placed_shapes;
    record->placed_shape_count = frame->placed_shape_count;
    record->placed_class = frame->placed_class;
    record->placed_stamp_from = frame->placed_stamp_from;
    return 1;
}

void learnt_start_keep(placement_context_t *context)
{
    /* A stopping run may have given up part of the last piece's update. */
    if (!uses_own_evaluation(context) || learning_table(context) == NULL ||
        manager_run_stopping(context->manager)) {
        learnt_start_free(context);
        return;
    }
    learnt_start_t *record = context->learnt_start;
    if (record == NULL) {
        record = (learnt_start_t *)calloc(1, sizeof *record);
        if (record == NULL)
            return;
        context->learnt_start = record;
    }
    if (!record_take(record, context))
        learnt_start_free(context);
}
