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
    int32_t defer_scores, probe_every_neighbour, pattern_point_cap, matching_kinds;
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
    /* What learning left, in records of the kind's own types: the candidates and pattern marks
     * of the state, the grid and scoring marks of the piece. */
    kind_state_t kept_state;
    eval_piece_t kept_piece;
} learnt_kind_t;

struct learnt_start_t {
    learnt_key_t key;
    placement_t *list;
    int32_t count, capacity;
    int32_t last; /* the last placement learnt; -1 none */
    learnt_kind_t *kinds;
    int32_t kind_count, kind_capacity;
    /* The frame's filed shapes, stamp and piece just placed; nothing else of it is used. */
    evaluation_frame_t frame;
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

/* What learning leaves in a frame: the filed shapes, the stamp and the piece just placed (which
 * the next placement compares with its own before it files its shapes). 1, or 0 out of memory. */
static int frame_copy(evaluation_frame_t *to, const evaluation_frame_t *from)
{
    if (!score_grid_copy(&to->grid, &from->grid))
        return 0;
    to->stamp = from->stamp;
    to->placed_variant = from->placed_variant;
    to->placed_x = from->placed_x;
    to->placed_y = from->placed_y;
    to->placed_cell = from->placed_cell;
    to->right_end = from->right_end;
    to->top = from->top;
    to->placed_shapes = from->placed_shapes;
    to->placed_shape_count = from->placed_shape_count;
    to->placed_class = from->placed_class;
    to->placed_stamp_from = from->placed_stamp_from;
    return 1;
}

/* What learning leaves in a kind's state and evaluation record. 1, or 0 out of memory. */
static int kind_copy(kind_state_t *to_state, eval_piece_t *to_piece, const kind_state_t *from_state,
                     const eval_piece_t *from_piece)
{
    if (!column_list_copy(&to_piece->grid, &from_piece->grid) ||
        !candidate_arrays_reserve(from_state->candidate_count, to_state))
        return 0;
    if (from_state->candidate_count > 0)
        memcpy(to_state->candidates, from_state->candidates,
               (size_t)from_state->candidate_count * sizeof *to_state->candidates);
    to_state->candidate_count = from_state->candidate_count;
    to_state->x_mark = from_state->x_mark;
    to_state->y_mark = from_state->y_mark;
    to_piece->matching = from_piece->matching;
    to_piece->scored_stamp = from_piece->scored_stamp;
    to_piece->scored_epoch = from_piece->scored_epoch;
    to_piece->may_defer = from_piece->may_defer;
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
    key->matching_kinds = frame->matching_kinds;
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
        column_list_free(&record->kinds[i].kept_piece.grid);
        free(record->kinds[i].kept_state.candidates);
        free(record->kinds[i].kept_state.swap);
    }
    free(record->kinds);
    free(record->list);
    score_grid_free(&record->frame.grid);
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
    /* Out of memory part of the record may be loaded: the restart is to be made again. */
    if (!frame_copy(frame, &record->frame)) {
        learnt_start_free(context);
        return LEARNT_START_SPOILT;
    }
    for (int32_t i = 0; i < record->kind_count; i++) {
        const learnt_kind_t *k = &record->kinds[i];
        if (k->piece == NULL)
            continue;
        if (!kind_copy(k->state, k->piece, &k->kept_state, &k->kept_piece)) {
            learnt_start_free(context);
            return LEARNT_START_SPOILT;
        }
        k->piece->scored_epoch = frame->epoch;
    }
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
    /* A start that leaves no kind to place keeps no kinds, and has no array to clear. */
    if (record->kind_capacity > had)
        memset(record->kinds + had, 0,
               (size_t)(record->kind_capacity - had) * sizeof *record->kinds);
    record->kind_count = 0;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        kind_state_t *state = kinds->active[i];
        int keepable = 0;
        eval_piece_t *piece = kind_piece(context, state, &keepable);
        /* A kind learning passed over with unscored candidates of another grid, or one whose
         * points were left behind, is not what a restart and a load would make; nor is one
         * whose candidates went for want of memory: learning again may keep them. */
        if (!keepable ||
            (piece != NULL && (piece->scored_epoch != frame->epoch || piece->points.count != 0 ||
                               piece->failed_epoch == frame->epoch + 1)))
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
        if (!kind_copy(&k->kept_state, &k->kept_piece, state, piece))
            return 0;
    }
    return frame_copy(&record->frame, frame);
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
