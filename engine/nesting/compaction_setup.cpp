/*
 * Loads a layout into a compaction run, plans how it is cut into windows, checks it, and repairs
 * and writes it back. The set-up fills parallel per-piece arrays (positions, far corners, kinds,
 * pattern records, section bands) held partly in the run and partly in a state hung on the run's
 * pair_evaluator field. It then registers pieces in matching groups and may sort everything by x.
 * All these arrays share one index, so a sort permutes them together and keeps an order map for
 * undoing it. The pre-check only reads this loaded state. The repair moves pieces in it, undoes
 * the sort, writes the layout and loads it again to confirm the result.
 */
#include "compaction_setup.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "engine_params.h"
#include "group_states.h"
#include "pair_relation.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* ---- the state beside the run record ---- */

typedef struct setup_state_holder_t {
    // The state is what callers see, while the holder is what the run's pair_evaluator field
    // points to. The front is a pair context owned by this run and valid only while front_ready is
    // set, so release it and clear the flag together.
    compaction_setup_state_t state;
    pair_context_t front;
    int32_t front_ready;
} setup_state_holder_t;

// Default geometry source: reads a piece's extents and allowed reference-point range from its
// placement variant. The output is cleared first and 0 is returned without a variant, so a failed
// lookup leaves no stale variant pointer from the piece that held this index before.
static int default_piece(void *user, const compaction_run_t *run, const placement_t *placement,
                         compaction_piece_t *out)
{
    (void)user;
    memset(out, 0, sizeof(*out));
    const variant_table_t *table = run->stencil_set != NULL ? run->stencil_set->variants : NULL;
    const placement_variant_t *v = placement_variant_of(placement, table);
    if (v == NULL)
        return 0;
    out->variant = v;
    out->right_extent = v->x_extent;
    out->top_extent = v->y_extent;
    out->end_allowance = v->limits[3];
    out->lowest_y = v->limits[0];
    out->lowest_x = v->limits[1];
    out->highest_y = v->limits[2];
    return 1;
}

// Default relation source: fetches the relation of two loaded pieces through the run's pair cache
// and gives its frame for a first piece at the origin. The pieces must already be loaded in the
// state, since their variants are taken from there. NULL means no relation could be had, and the
// frame is then left untouched.
static const pair_relation_t *default_relation(void *user, compaction_run_t *run, int32_t a,
                                               int32_t b, point_t *frame)
{
    setup_state_holder_t *holder = (setup_state_holder_t *)user;
    compaction_setup_state_t *state = &holder->state;
    if (run->pair_cache == NULL || run->manager == NULL)
        return NULL;
    const compaction_piece_t *pa = &state->pieces[a], *pb = &state->pieces[b];
    if (pa->variant == NULL || pb->variant == NULL)
        return NULL;
    /* A new import may bring new modules: the front follows the manager's. */
    const manager_t *manager = run->manager;
    // The front borrows the manager's model, pair cache and formula table by pointer. When one of
    // the three differs, the front is released and built again, since it would otherwise go on
    // reading the modules it was made with.
    if (holder->front_ready && (holder->front.model != manager->model ||
                                holder->front.piece_pairs != manager->piece_pair_cache ||
                                holder->front.formula_table != manager->formulas)) {
        pair_context_release(&holder->front);
        holder->front_ready = 0;
    }
    if (!holder->front_ready) {
        if (!pair_context_init(&holder->front, run->manager))
            return NULL;
        holder->front_ready = 1;
    }
    // Options are copied on each call and not just when the front is built, because they can
    // change while the three module pointers compared above stay the same.
    pair_context_follow_options(&holder->front, manager);
    /* A relation built here walks its outlines as the run's own do: a stop gives the walk up
     * (the pair is then held where it is), and a relation given up is not cached. Read afresh,
     * as the run's pool may have been made again since. */
    pair_context_follow_run_stop(&holder->front, manager);
    const pair_relation_t *relation =
        pair_cache_get(&holder->front, run->pair_cache, (placement_variant_t *)pa->variant,
                       (placement_variant_t *)pb->variant);
    if (relation != NULL) {
        /* The frame as the position evaluator files it for a piece placed at the origin. */
        placed_relation_t entry;
        // The entry is computed with both coordinates at 0, so its offset depends on the pair
        // alone. Negating it gives the frame, and the 64-bit step keeps the negation of the
        // smallest 32-bit value from overflowing before the clamp.
        placed_entry_of(relation, pa->variant, pb->variant, 0, 0, &entry);
        frame->x = geom_clamp_coord(-(int64_t)entry.x);
        frame->y = geom_clamp_coord(-(int64_t)entry.y);
    }
    return relation;
}

// Returns the run's state, creating it at the first call. The run receives pointers into the
// holder for its groups and rings, so these stay valid until compaction_setup_state_free and must
// not be freed on their own. NULL means out of memory, and the run's fields are then unchanged
// because they are set last.
compaction_setup_state_t *compaction_setup_state(compaction_run_t *run)
{
    if (run->pair_evaluator != NULL)
        return &((setup_state_holder_t *)run->pair_evaluator)->state;
    setup_state_holder_t *holder = (setup_state_holder_t *)calloc(1, sizeof(*holder));
    if (holder == NULL)
        return NULL;
    compaction_setup_state_t *state = &holder->state;
    // A run without overlap parameters falls back to the built-in distance. The same choice is
    // repeated wherever this file needs d, so the separation, the phase checks and the repairs
    // work with one tolerance.
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    pair_separation_init(&state->pairs, d);
    state->pairs_ready = 1;
    state->geometry.piece = default_piece;
    state->geometry.relation = default_relation;
    state->geometry.user = holder;
    separation_ring_table_create(&state->rings);
    if (!matching_group_list_create(&state->x_groups) ||
        !matching_group_list_create(&state->y_groups)) {
        matching_group_list_free(&state->x_groups);
        matching_group_list_free(&state->y_groups);
        free(holder);
        return NULL;
    }
    run->pair_evaluator = holder;
    run->x_matching_groups = &state->x_groups;
    run->y_matching_groups = &state->y_groups;
    run->separation_rings = &state->rings;
    return state;
}

// Frees what compaction_setup_state made and clears the four run fields that point into the
// holder. Clearing pair_evaluator makes a second call harmless and lets a later set-up build a new
// state.
void compaction_setup_state_free(compaction_run_t *run)
{
    setup_state_holder_t *holder = (setup_state_holder_t *)run->pair_evaluator;
    if (holder == NULL)
        return;
    compaction_setup_state_t *state = &holder->state;
    pair_separation_free(&state->pairs);
    separation_ring_table_free(&state->rings);
    matching_group_list_free(&state->x_groups);
    matching_group_list_free(&state->y_groups);
    free(state->pieces);
    free(state->x_records);
    free(state->y_records);
    free(state->x_unregistered);
    free(state->y_unregistered);
    if (holder->front_ready)
        pair_context_release(&holder->front);
    free(holder);
    run->pair_evaluator = NULL;
    run->x_matching_groups = NULL;
    run->y_matching_groups = NULL;
    run->separation_rings = NULL;
}

// Makes room for n pieces in the five per-piece arrays of the state. Nothing is copied from the
// old arrays, so growth loses their contents and may only happen before a load fills them again.
// The new arrays are all obtained before an old one is freed, so a failure leaves the state as it
// was.
static int state_reserve(compaction_setup_state_t *state, int32_t n)
{
    if (n <= state->record_capacity)
        return 1;
    compaction_piece_t *pieces = (compaction_piece_t *)calloc((size_t)n, sizeof(*pieces));
    matching_record_t *xr = (matching_record_t *)calloc((size_t)n, sizeof(*xr));
    matching_record_t *yr = (matching_record_t *)calloc((size_t)n, sizeof(*yr));
    uint8_t *xu = (uint8_t *)calloc((size_t)n, 1);
    uint8_t *yu = (uint8_t *)calloc((size_t)n, 1);
    if (pieces == NULL || xr == NULL || yr == NULL || xu == NULL || yu == NULL) {
        free(pieces);
        free(xr);
        free(yr);
        free(xu);
        free(yu);
        return 0;
    }
    free(state->pieces);
    free(state->x_records);
    free(state->y_records);
    free(state->x_unregistered);
    free(state->y_unregistered);
    state->pieces = pieces;
    state->x_records = xr;
    state->y_records = yr;
    state->x_unregistered = xu;
    state->y_unregistered = yu;
    state->record_capacity = n;
    return 1;
}

/* ---- the run's geometry ---- */

const placement_variant_t *compaction_variant(const compaction_run_t *run, int32_t piece)
{
    // Unlike the extent readers below, this accepts a run whose state was never created and
    // answers NULL. The piece index itself is not checked.
    const compaction_setup_state_t *state =
        run->pair_evaluator != NULL ? &((setup_state_holder_t *)run->pair_evaluator)->state : NULL;
    return state != NULL ? state->pieces[piece].variant : NULL;
}

// Needs an existing state and a valid index, as neither is tested here. The extent readers below
// share this precondition.
static const compaction_piece_t *piece_of(const compaction_run_t *run, int32_t piece)
{
    return &((setup_state_holder_t *)run->pair_evaluator)->state.pieces[piece];
}

int32_t compaction_right_extent(const compaction_run_t *run, int32_t piece)
{
    return piece_of(run, piece)->right_extent;
}

int32_t compaction_top_extent(const compaction_run_t *run, int32_t piece)
{
    return piece_of(run, piece)->top_extent;
}

int32_t compaction_end_allowance(const compaction_run_t *run, int32_t piece)
{
    return piece_of(run, piece)->end_allowance;
}

// Kind 1 is a movable piece and kind 2 a fixed one, as compaction_setup assigns them. Kind 0 is
// everything else, which the section extents, checks and repairs pass over.
int compaction_is_placed(const compaction_run_t *run, int32_t piece)
{
    return run->kinds[piece] == 1 || run->kinds[piece] == 2;
}

// Together with edge_right this is installed in the run's left_edge and right_edge callbacks.
// Section extents and section repairs go through the callbacks, so they see the current positions
// and far corners and not the loaded placements.
static int32_t edge_left(const compaction_run_t *run, int32_t piece)
{
    return run->positions[piece].x;
}

static int32_t edge_right(const compaction_run_t *run, int32_t piece)
{
    return run->far_corners[piece].x;
}

/* ---- matching groups ---- */

int matching_group_list_create(matching_group_list_t *list)
{
    memset(list, 0, sizeof(*list));
    list->items = (matching_group_t *)calloc(16, sizeof(matching_group_t));
    if (list->items == NULL)
        return 0;
    list->capacity = 16;
    return 1;
}

// Walks the whole capacity and not just the count: emptying a list keeps the member arrays of its
// groups, so entries past the count may still own memory.
void matching_group_list_free(matching_group_list_t *list)
{
    for (int32_t i = 0; i < list->capacity; i++)
        free(list->items != NULL ? list->items[i].members : NULL);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

int matching_group_list_grow(matching_group_list_t *list)
{
    int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 16;
    matching_group_t *grown =
        (matching_group_t *)realloc(list->items, (size_t)capacity * sizeof(matching_group_t));
    if (grown == NULL)
        return 0;
    // New entries must be zero. A NULL member array lets the first realloc act as an allocation,
    // and lets the free loop pass over entries that were never used.
    memset(grown + list->capacity, 0,
           (size_t)(capacity - list->capacity) * sizeof(matching_group_t));
    list->items = grown;
    list->capacity = capacity;
    return 1;
}

// Empties the groups but keeps their member arrays and capacities, so repeated set-ups of one run
// reuse the memory. The other fields of a group are overwritten when its entry is taken again.
static void matching_group_list_empty(matching_group_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        list->items[i].member_count = 0;
    list->count = 0;
}

// Adds a piece to the group with this number, creating the group if needed. Returns 1 when the
// group was created, 0 when it existed, and -1 when memory ran out. Adding a piece twice leaves
// one entry.
int matching_group_add_member(matching_group_list_t *list, int32_t group, int32_t piece,
                              int32_t phase, int32_t period, int32_t offset)
{
    matching_group_t *g = NULL;
    int fresh = 0;
    for (int32_t i = 0; i < list->count && g == NULL; i++)
        if (list->items[i].group == group)
            g = &list->items[i];
    if (g == NULL) {
        if (list->count == list->capacity && !matching_group_list_grow(list))
            return -1;
        g = &list->items[list->count++];
        // Phase, period and offset come from the first piece registered. Later members pass their
        // own values, but these are ignored here, and the pre-check compares each later member's
        // phase with the stored one.
        g->group = group;
        g->phase = phase;
        g->period = period;
        g->offset = offset;
        g->member_count = 0;
        fresh = 1;
    }
    for (int32_t i = 0; i < g->member_count; i++)
        if (g->members[i] == piece)
            return fresh;
    if (g->member_count == g->member_capacity) {
        int32_t capacity = g->member_capacity > 0 ? g->member_capacity * 2 : 32;
        int32_t *grown = (int32_t *)realloc(g->members, (size_t)capacity * sizeof(int32_t));
        // A failure here can leave a newly created group with no members, which is why code that
        // reads the first member has to test the count, as compaction_precheck does.
        if (grown == NULL)
            return -1;
        g->members = grown;
        g->member_capacity = capacity;
    }
    g->members[g->member_count++] = piece;
    return fresh;
}

// Translates member indices after the pieces were permuted: map takes an old index to its new one.
// Members are then sorted again, so the first member, which other code takes as the anchor, is the
// one with the lowest new index.
void matching_groups_renumber(matching_group_list_t *list, const int32_t *map)
{
    for (int32_t i = 0; i < list->count; i++) {
        matching_group_t *g = &list->items[i];
        for (int32_t m = 0; m < g->member_count; m++)
            g->members[m] = map[g->members[m]];
        std::sort(g->members, g->members + g->member_count);
    }
}

// Remainder in the range 0 to period - 1, also for negative values, where the C++ operator would
// give a negative one. For example -30 with period 100 gives 70. A period of 0 or less gives 0, so
// a piece without a known period has phase 0.
static int32_t positive_mod(int64_t value, int32_t period)
{
    if (period <= 0)
        return 0;
    int64_t m = value % period;
    if (m < 0)
        m += period;
    return (int32_t)m;
}

static int32_t coordinate(const compaction_run_t *run, int32_t piece, int axis)
{
    return axis == 0 ? run->positions[piece].x : run->positions[piece].y;
}

/* The periodic reference of the variant to a fabric item on an axis, or NULL. */
static const pattern_ref_t *periodic_ref(const placement_variant_t *variant, int axis,
                                         int32_t item)
{
    const pattern_ref_list_t *refs = axis == 0 ? &variant->x_refs : &variant->y_refs;
    for (int32_t i = 0; i < refs->count; i++)
        if (refs->items[i].item_index == item && refs->items[i].periodic &&
            refs->items[i].repeat > 0)
            return &refs->items[i];
    return NULL;
}

/*
 * The engine's group table as the set-up reads it. A piece matched to the fabric's pattern on an
 * axis has a record there; it is listed in the shared matching groups of its stencil option,
 * which tie their members to each other and not to a line, so they may move together. Held to
 * the lines (a plain group on the axis), or matched where the rows cannot follow (lines drawn
 * one by one, groups on two fabrics), it is listed in none and keeps its place on that axis: a
 * stripe start of unknown period, whose phase is not checked.
 */
static int32_t table_groups(void *user, const compaction_run_t *run, int32_t piece, int32_t axis,
                            matching_record_t *record, int32_t *groups, int32_t room)
{
    (void)user;
    // Without a pattern reference on the axis the record keeps the kind -1 set by the caller, and
    // the piece is free there. Past this test the kind is 1, so a return of 0 groups means that
    // the piece is tied to the pattern but held in place.
    const placement_variant_t *variant = piece_of(run, piece)->variant;
    if (variant == NULL || (axis == 0 ? variant->x_refs.count : variant->y_refs.count) == 0)
        return 0;
    record->kind = 1;
    record->offset = 0;
    record->period = 0;
    const group_state_set_t *set = run->manager != NULL ? run->manager->group_states : NULL;
    const placement_t *placement = &run->placements[piece];
    const clib_int_array_t *listed =
        set != NULL && set->stencil_set != NULL && placement->stencil != NULL
            ? group_member_matchings(placement->stencil, placement->slot_id, axis == 0)
            : NULL;
    const pattern_ref_t *ref = NULL;
    int32_t item = -1, n = 0;
    for (int32_t i = 0; listed != NULL && i < listed->count; i++) {
        const int32_t g = listed->items[i];
        if (g < 0 || g >= set->count)
            continue;
        const group_state_t *group = &set->states[g];
        if (group->kind != STATE_KIND_MATCHING || group->value < 0 ||
            group->value >= set->stencil_set->item_count)
            continue;
        // One group that is not shared, or a second group on another fabric item, drops the whole
        // answer to 0, even when earlier groups were already written to the array. The rows could
        // follow only one item's period.
        if (!group->shared || (item >= 0 && group->value != item))
            return 0;
        item = group->value;
        ref = periodic_ref(variant, axis, item);
        if (ref == NULL)
            return 0;
        if (n < room)
            groups[n++] = g;
    }
    if (n == 0)
        return 0;
    /* The phase is the reference point's distance from the item's first line: what a reflected
     * member mirrors about. */
    const fabric_item_t *fabric = &set->stencil_set->items[item];
    const int64_t line = axis == 0 ? fabric->min_x : fabric->min_y;
    // The offset turns a coordinate into a distance from the first line. With the line at 100, a
    // reference point 30 from the origin and period 50, the offset is 70. A piece at 250 then has
    // its reference point at 280, and its phase is (250 - 70) mod 50 = 30.
    record->period = ref->repeat;
    record->offset = geom_clamp_coord(line - (axis == 0 ? variant->offsets[0].x
                                                        : variant->offsets[0].y));
    return n;
}

/* Registers the piece in the groups its source names on one axis; the count of groups. */
static int32_t matching_register(compaction_run_t *run, int32_t piece, int axis)
{
    // The record is reset before the source is asked, so a source that says nothing about the
    // piece leaves it free on this axis. A caller-supplied source takes precedence over the
    // engine's group table. The piece's position must be set already, because the phase is
    // computed from it.
    compaction_setup_state_t *state = compaction_setup_state(run);
    if (state == NULL)
        return 0;
    matching_record_t *record = axis == 0 ? &state->x_records[piece] : &state->y_records[piece];
    matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
    uint8_t *counts = axis == 0 ? run->x_group_counts : run->y_group_counts;
    record->kind = -1;
    counts[piece] = 0;
    int32_t groups[16];
    const int32_t n =
        state->matching.groups != NULL
            ? state->matching.groups(state->matching.user, run, piece, axis, record, groups, 16)
            : table_groups(NULL, run, piece, axis, record, groups, 16);
    int32_t count = 0;
    for (int32_t i = 0; i < n && i < 16; i++) {
        // Negative group numbers are passed over, and so is a number equal to the one just before
        // it. The count therefore rises by one for a group named twice in a row.
        if (groups[i] < 0 || (i > 0 && groups[i] == groups[i - 1]))
            continue;
        const int32_t phase =
            positive_mod((int64_t)coordinate(run, piece, axis) - record->offset, record->period);
        if (matching_group_add_member(list, groups[i], piece, phase, record->period,
                                      record->offset) < 0)
            break;
        count++;
    }
    // The count is kept in one byte, so it is capped at 255. Two of its values steer other code: 0
    // makes a matched piece unregistered, and more than 1 makes the repair refuse to move it.
    counts[piece] = (uint8_t)std::min(count, 255);
    return count;
}

int32_t matching_register_x(compaction_run_t *run, int32_t piece)
{
    return matching_register(run, piece, 0);
}

int32_t matching_register_y(compaction_run_t *run, int32_t piece)
{
    return matching_register(run, piece, 1);
}

// Tells how a matched piece outside any group is to be treated: 0 when it has no pattern tie or is
// in a group, 1 for record kind 1, which keeps its place, and 2 for kind 0, which the pre-check
// and the repair refuse.
static int32_t matching_unregistered(compaction_run_t *run, int32_t piece, int axis)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    if (state == NULL)
        return 0;
    const matching_record_t *record =
        axis == 0 ? &state->x_records[piece] : &state->y_records[piece];
    const uint8_t count = axis == 0 ? run->x_group_counts[piece] : run->y_group_counts[piece];
    if (record->kind < 0 || count > 0)
        return 0;
    return 2 - record->kind;
}

int32_t matching_x_unregistered(compaction_run_t *run, int32_t piece)
{
    return matching_unregistered(run, piece, 0);
}

int32_t matching_y_unregistered(compaction_run_t *run, int32_t piece)
{
    return matching_unregistered(run, piece, 1);
}

// Computes the phase from the current position, so it changes as the piece moves, unlike the phase
// stored in its group. Period and phase are both 0 when the piece has no record or no known
// period.
static int32_t matching_phase(compaction_run_t *run, int32_t piece, int axis, int32_t *period)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    const matching_record_t *record =
        axis == 0 ? &state->x_records[piece] : &state->y_records[piece];
    *period = record->kind >= 0 ? record->period : 0;
    return positive_mod((int64_t)coordinate(run, piece, axis) - record->offset, *period);
}

int32_t matching_x_phase(compaction_run_t *run, int32_t piece, int32_t *period)
{
    return matching_phase(run, piece, 0, period);
}

int32_t matching_y_phase(compaction_run_t *run, int32_t piece, int32_t *period)
{
    return matching_phase(run, piece, 1, period);
}

// Compares two phases, both within one period: 1 for in phase, 2 for mirrored, 0 for neither. With
// period 100 and d = 2, phases 99 and 1 are 98 apart, which reaches 100 - 2 and so counts as in
// phase across the wrap. Phases 30 and 71 add up to 101, one off the period, and count as
// mirrored.
int32_t matching_phase_relation(int32_t e, int32_t p, int32_t period, int32_t d)
{
    const int64_t gap = (int64_t)e - p < 0 ? (int64_t)p - e : (int64_t)e - p;
    if (gap <= d || gap >= (int64_t)period - d)
        return 1;
    const int64_t mirror = (int64_t)e + p - period;
    if ((mirror < 0 ? -mirror : mirror) < d)
        return 2;
    return 0;
}

/* 1 when value lies within d of a whole number of periods. */
static int near_whole_periods(int64_t value, int32_t period, int32_t d)
{
    // The remainder may lie just above 0 or just below the period. With period 100 and d = 2, both
    // 201 and 198 are near, with remainders 1 and 98, while 150 is not.
    const int32_t m = positive_mod(value, period);
    return m <= d || m >= (int64_t)period - d;
}

/* The relations a member holds with the anchor on an axis with the given coordinates: bit 0 in
 * phase (a whole number of repeats apart), bit 1 mirror phase (mirrored about a line). */
static int32_t member_relations(compaction_run_t *run, int32_t anchor, int32_t member, int axis,
                                int64_t at_anchor, int64_t at_member)
{
    const compaction_setup_state_t *state = compaction_setup_state(run);
    const matching_record_t *records = axis == 0 ? state->x_records : state->y_records;
    // Relations exist only between members with the same positive period. The difference of the
    // two distances from the line tests for in phase, and their sum tests for mirrored. Both bits
    // can be set, for instance when both pieces sit on a line, and member_mode then picks one.
    const int32_t period = records[member].period;
    if (period <= 0 || records[anchor].period != period)
        return 0;
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    const int64_t a = at_anchor - records[anchor].offset, m = at_member - records[member].offset;
    return (near_whole_periods(m - a, period, d) ? 1 : 0) |
           (near_whole_periods(m + a, period, d) ? 2 : 0);
}

/* The relation a member keeps of those it holds: the one its orientation against the anchor's
 * sews the pattern on, else the one the layout holds (laid at a turn where none can, or by a
 * placement that held the other); in phase before mirror phase. 0 when it holds neither. */
static int32_t member_mode(compaction_run_t *run, int32_t anchor, int32_t member, int axis,
                           int32_t relations)
{
    /* Bit 0 mirrors x, bit 1 y: the relation the placement holds the partner's phase by. */
    const uint32_t r = placement_matching_flips(&run->placements[anchor], &run->placements[member]);
    // The flip bit is read for the axis in question alone. A mirrored relation wins only if the
    // two orientations differ by a mirror on that axis and the layout really holds it.
    if ((relations & 2) && (r & (axis == 0 ? 1u : 2u)) != 0)
        return 2;
    return relations & 1 ? 1 : relations & 2;
}

// The mode is judged at the current positions, whereas matching_points_kept takes it from the
// loaded placements.
int32_t matching_member_mode(compaction_run_t *run, int32_t anchor, int32_t member, int axis)
{
    return member_mode(
        run, anchor, member, axis,
        member_relations(run, anchor, member, axis, coordinate(run, anchor, axis),
                         coordinate(run, member, axis)));
}

// The coordinate as loaded. The run's placements keep their x and y while the positions move,
// which gives matching_points_kept its point of comparison.
static int32_t placed_coordinate(const compaction_run_t *run, int32_t piece, int axis)
{
    return axis == 0 ? run->placements[piece].x : run->placements[piece].y;
}

// Tells whether the moves made since loading kept the pattern matching. A held movable piece must
// not have moved on its axis at all. A group member must still have the relation to its group's
// first member that it had when loaded.
int matching_points_kept(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    for (int axis = 0; axis < 2; axis++) {
        const uint8_t *unregistered = axis == 0 ? state->x_unregistered : state->y_unregistered;
        for (int32_t i = 0; i < run->piece_count; i++)
            if (run->kinds[i] == 1 && unregistered[i] &&
                coordinate(run, i, axis) != placed_coordinate(run, i, axis))
                return 0;
        const matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
        for (int32_t g = 0; g < list->count; g++) {
            const matching_group_t *group = &list->items[g];
            for (int32_t k = 1; k < group->member_count; k++) {
                const int32_t a = group->members[0], m = group->members[k];
                const int32_t held = member_mode(
                    run, a, m, axis,
                    member_relations(run, a, m, axis, placed_coordinate(run, a, axis),
                                     placed_coordinate(run, m, axis)));
                const int32_t now = member_relations(run, a, m, axis, coordinate(run, a, axis),
                                                     coordinate(run, m, axis));
                // A member that held no relation when loaded has nothing to lose and does not fail
                // the test. A member that was in phase and is now only mirrored does fail, because
                // just the bit it had to keep is tested.
                if (held != 0 && (now & held) == 0)
                    return 0;
            }
        }
    }
    return 1;
}

/* ---- sections ---- */

int32_t section_of(const compaction_run_t *run, int32_t piece)
{
    // The section is the stencil's group number, and a piece without a stencil counts in section
    // 0. The number is used directly as an index into the section extents.
    const stencil_record_t *stencil = run->placements[piece].stencil;
    return stencil != NULL ? stencil->group : 0;
}

// Gives 0 when the run has no owner or no marker options, which in the per-group checks puts the
// limit at the left end.
int32_t compaction_fabric_limit(const compaction_run_t *run)
{
    const compaction_t *compaction = run->owner;
    const marker_params_t *marker =
        compaction != NULL ? (const marker_params_t *)compaction->marker_options : NULL;
    return marker != NULL ? marker->fabric_limit_1 : 0;
}

void section_bounds_reset(compaction_run_t *run)
{
    run->section_extents.count = 0;
    run->section_order_count = 0;
}

static int sections_on(const compaction_run_t *run)
{
    return run->section_block != NULL && run->section_block->sections != 0;
}

// Widens its section's extent by one piece, with x as the lowest left edge and y as the highest
// right edge. Extents only grow here, so after pieces were moved back they must be computed anew
// with section_bounds_recompute.
void section_bounds_note(compaction_run_t *run, int32_t piece)
{
    if (!sections_on(run))
        return;
    const int32_t s = section_of(run, piece);
    if (s < 0 || s > 65535)
        return;
    point_array_t *extents = &run->section_extents;
    if (s >= extents->capacity) {
        int32_t capacity = extents->capacity > 0 ? extents->capacity : 16;
        while (capacity <= s)
            capacity *= 2;
        point_t *grown = (point_t *)realloc(extents->points, (size_t)capacity * sizeof(point_t));
        if (grown == NULL)
            return;
        extents->points = grown;
        extents->capacity = capacity;
    }
    // Sections up to this number that have no piece get an inverted extent, so x <= y tells a
    // section with pieces from a gap in the numbering.
    while (extents->count <= s) {
        extents->points[extents->count].x = INT32_MAX;
        extents->points[extents->count].y = INT32_MIN;
        extents->count++;
    }
    point_t *e = &extents->points[s];
    e->x = std::min(e->x, run->left_edge(run, piece));
    e->y = std::max(e->y, run->right_edge(run, piece));
}

// Unlike section_bounds_reset this leaves the section order alone, so repair_sections can call it
// between two pairs of neighbours and go on in the same order with fresh extents.
void section_bounds_recompute(compaction_run_t *run)
{
    run->section_extents.count = 0;
    for (int32_t i = 0; i < run->piece_count; i++)
        if (compaction_is_placed(run, i))
            section_bounds_note(run, i);
}

/* ---- bands ---- */

/* The variant's zone record of a section, or none. */
static const section_zone_record_t *variant_zone(const placement_variant_t *v, int32_t section)
{
    for (int32_t i = 0; v->zones != NULL && i < v->zone_count; i++)
        if (v->zones[i].section == section)
            return &v->zones[i];
    return NULL;
}

/*
 * The zone records hold the range of the reference point (with the section margin, then the two
 * exact ends); the band bounds the piece's low edge by its low end and its far edge by its high
 * end, so the piece's height is added to the high end. Without this band a piece of a section
 * across the width slid into the neighbouring section as soon as the compaction moved it in y.
 */
point_t piece_y_band(compaction_run_t *run, int32_t piece)
{
    point_t none = {0, 0};
    const manager_t *manager = run->manager;
    const group_state_set_t *groups = manager != NULL ? manager->group_states : NULL;
    const placement_t *placement = &run->placements[piece];
    const stencil_record_t *stencil = placement->stencil;
    const compaction_piece_t *measures = &compaction_setup_state(run)->pieces[piece];
    const placement_variant_t *v = measures->variant;
    // The band {0, 0} stands for no band, and each test that finds the piece without usable
    // section data returns it. The piece then has no limit across the width from its section.
    if (groups == NULL || stencil == NULL || stencil->states == NULL || v == NULL ||
        v->zone_count <= 0)
        return none;
    // The slot number packs the instance in the bits from 24 up and the index within it in the
    // next 8 bits. Both are checked against the stencil before its state table is read.
    const int32_t instance = (int32_t)(placement->slot_id >> 24);
    const int32_t index = (int32_t)((placement->slot_id >> 16) & 0xFFu);
    if (instance < 0 || instance >= stencil->instance_count ||
        index >= stencil->instances[instance].count)
        return none;
    const int32_t g = stencil->states[instance][index].section_group;
    if (g < 0 || g >= groups->count || groups->states[g].kind != STATE_KIND_SECTION)
        return none;
    const int32_t ordinal = groups->states[g].value;
    if (ordinal < 0 || ordinal >= groups->section_list_count)
        return none;
    const int64_t y = run->positions[piece].y, far = run->far_corners[piece].y;
    int64_t low = 0, high = run->marker_width;
    int applied = 0;
    const section_list_t *list = &groups->section_lists[ordinal];
    for (int32_t k = 0; k < list->count; k++) {
        const section_zone_record_t *z = variant_zone(v, list->sections[k]);
        if (z == NULL)
            continue;
        // Zones that contain the reference point are intersected, and the piece's height is added
        // to the high end. With margins 100 and 400 and a piece from 150 to 250, the band is 100
        // to 500, cut to the marker width if that is less.
        if (z->low_margin <= y && y <= z->high_margin) {
            low = std::max<int64_t>(low, z->low_margin);
            high = std::min<int64_t>(high, z->high_margin + (far - y));
            applied = 1;
        } else if (y == z->low || y == z->high) {
            // A piece exactly on an end of the zone but outside its margins gets a band of just
            // its own extent. It can then not move across the width, and is not reported as
            // outside its section either.
            low = y;
            high = far;
            applied = 1;
        }
    }
    if (!applied || high <= 0)
        return none;
    point_t band = {geom_clamp_coord(low), geom_clamp_coord(high)};
    return band;
}

/* ---- the ring table ---- */

void separation_ring_table_create(separation_ring_table_t *table)
{
    memset(table, 0, sizeof(*table));
}

// A ring holds ring_slots entries, each owning a list, so the lists go first, then the ring, then
// the table. A piece that never had a ring has a NULL entry.
void separation_ring_table_free(separation_ring_table_t *table)
{
    for (int32_t i = 0; i < table->piece_capacity; i++) {
        if (table->rings[i] == NULL)
            continue;
        for (int32_t s = 0; s < table->ring_slots[i]; s++)
            separation_list_free(&table->rings[i][s]);
        free(table->rings[i]);
    }
    free(table->rings);
    free(table->ring_slots);
    memset(table, 0, sizeof(*table));
}

// Makes room for more pieces and never shrinks. The capacity is raised last, so if the second
// allocation fails the table still works at its old size. Only the array of ring pointers can move
// here, and the lists inside the rings stay where they are.
int separation_ring_table_grow(separation_ring_table_t *table, int32_t pieces)
{
    if (pieces <= table->piece_capacity)
        return 1;
    separation_list_t **rings =
        (separation_list_t **)realloc(table->rings, (size_t)pieces * sizeof(*rings));
    if (rings == NULL)
        return 0;
    table->rings = rings;
    int32_t *slots = (int32_t *)realloc(table->ring_slots, (size_t)pieces * sizeof(int32_t));
    if (slots == NULL)
        return 0;
    table->ring_slots = slots;
    for (int32_t i = table->piece_capacity; i < pieces; i++) {
        table->rings[i] = NULL;
        table->ring_slots[i] = 0;
    }
    table->piece_capacity = pieces;
    return 1;
}

// Gives the ordered pairs (i, j) and (j, i) separate places. With a span of 10, pair (3, 5) is
// slot 2 in ring 3 and pair (5, 3) is slot 12 in ring 5. Stored lists are found again only while
// the span is unchanged, since slots for j < i depend on it.
static int32_t ring_slot_index(const separation_ring_table_t *table, int32_t i, int32_t j)
{
    return j >= i ? j - i : table->span + i - j;
}

// Returns the place for a pair, growing the table and the ring as needed. Growing a ring can move
// it, so a pointer from an earlier call for the same i may no longer be valid after this one.
separation_list_t *separation_ring_slot(separation_ring_table_t *table, int32_t i, int32_t j)
{
    if (i < 0 || j < 0 || !separation_ring_table_grow(table, std::max(i, j) + 1))
        return NULL;
    const int32_t slot = ring_slot_index(table, i, j);
    /* The slot rule reaches 2 x span - 1: every ring holds 2 x span slots. */
    const int32_t needed = std::max(2 * table->span, slot + 1);
    if (table->ring_slots[i] < needed) {
        separation_list_t *grown = (separation_list_t *)realloc(
            table->rings[i], (size_t)needed * sizeof(separation_list_t));
        if (grown == NULL)
            return NULL;
        // The added slots are zeroed so that they are empty lists owning nothing, which a later
        // copy into them or the final free can handle.
        memset(grown + table->ring_slots[i], 0,
               (size_t)(needed - table->ring_slots[i]) * sizeof(separation_list_t));
        table->rings[i] = grown;
        table->ring_slots[i] = needed;
    }
    return &table->rings[i][slot];
}

// Copies the list into the pair's slot, so the caller keeps its own. A NULL list empties the slot
// and leaves its memory for the next store.
int separation_ring_store(separation_ring_table_t *table, int32_t i, int32_t j,
                          const separation_list_t *list)
{
    separation_list_t *slot = separation_ring_slot(table, i, j);
    if (slot == NULL)
        return 0;
    if (list == NULL) {
        slot->count = 0;
        return 1;
    }
    return separation_list_copy(slot, list);
}

// Looks a pair up without growing anything. NULL means that the ring has no such slot. A slot that
// exists but was never filled gives an empty list, just as one emptied on purpose does, so the two
// cannot be told apart here.
const separation_list_t *separation_ring_get(const separation_ring_table_t *table, int32_t i,
                                             int32_t j)
{
    if (i < 0 || j < 0 || i >= table->piece_capacity || table->rings[i] == NULL)
        return NULL;
    const int32_t slot = ring_slot_index(table, i, j);
    return slot < table->ring_slots[i] ? &table->rings[i][slot] : NULL;
}

/* ---- the set-up ---- */

static int run_grow(compaction_run_t *run, int32_t n)
{
    // Capacity doubles until n fits, and doubling stops once it exceeds 23170, so the result of a
    // doubling is at most 46340. A larger layout is refused and the run stays as it is.
    if (n <= run->capacity)
        return 1;
    int32_t capacity = run->capacity > 0 ? run->capacity : COMPACTION_FIRST_CAPACITY;
    while (capacity < n) {
        if (capacity > 46340 / 2)
            return 0;
        capacity *= 2;
    }
    compaction_t *compaction = compaction_of(run);
    const int32_t limit = compaction != NULL ? compaction->iteration_limit : 20;
    return compaction_run_init(run, capacity, limit);
}

/* Movable pieces loaded on an axis in a matching group, and held on it where they lie, over
 * every set-up since the last take. */
static std::atomic<int64_t> tally_grouped{0}, tally_held{0};

void compaction_matching_tally_take(int64_t *grouped, int64_t *held)
{
    *grouped = tally_grouped.exchange(0);
    *held = tally_held.exchange(0);
}

int32_t compaction_setup(compaction_run_t *run, const placement_t *placements, int32_t n)
{
    // Loads a layout into the run and leaves it ready for the pre-check. The order matters: memory
    // first, then the reset of the last run's results, then the pieces, and last the window plan,
    // which needs the right end, the section extents and the groups that the piece loop gathers.
    compaction_t *compaction = compaction_of(run);
    run->status.store(COMPACTION_OK);
    compaction_setup_state_t *state = compaction_setup_state(run);
    // The run grows first, because the state and the ring table are then sized by the run's
    // capacity and not by n. An empty layout still gets room for one piece, so the arrays exist.
    if (state == NULL || n < 0 || !run_grow(run, std::max(n, 1)) ||
        !state_reserve(state, run->capacity) ||
        !separation_ring_table_grow(&state->rings, run->capacity)) {
        run->status.store(COMPACTION_REFUSED);
        return COMPACTION_REFUSED;
    }
    // A caller may pass the run's own placement array. The copy is then left out, as memcpy
    // between overlapping ranges is undefined.
    if (n > 0 && placements != run->placements)
        memcpy(run->placements, placements, (size_t)n * sizeof(placement_t));
    /* The overlap distance may have changed with the parameters since the last run. */
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    // The distance, the clearance and the margin of the pair query belong together. Changing one
    // without the others would make the query measure with two different distances.
    state->pairs.d = d;
    state->pairs.query.clearance = d + 1;
    state->pairs.query.margin = -(d + 1);
    run->piece_count = n;
    matching_group_list_empty(&state->x_groups);
    matching_group_list_empty(&state->y_groups);
    memset(run->x_group_counts, 0, (size_t)n);
    memset(run->y_group_counts, 0, (size_t)n);
    memset(run->provisional_marks, 0, (size_t)n);
    const marker_params_t *marker = (const marker_params_t *)compaction->marker_options;
    if (marker != NULL)
        run->marker_width = marker->marker_width;
    run->right_end = 0;
    run->movable_count = run->matched_movable_count = 0;
    run->window_count = 1;
    run->window_index = 0;
    run->section_ordered = 0;
    run->sorted = 0;
    run->window_continues = 0;
    run->left_limit = 0;
    run->low_fixed_piece = 0;
    run->grown = 0;
    run->overlapping_pairs = 0;
    state->unregistered_any = 0;
    section_bounds_reset(run);
    if (!compaction->subset_mode) {
        compaction->keep_x_reference = 0;
        compaction->keep_y_reference = 0;
    }
    run->left_edge = edge_left;
    run->right_edge = edge_right;
    // Turns the list of provisional indices into marks, ignoring those outside the layout. The
    // marks travel with the pieces in a sort and the list is rebuilt from them afterwards, so the
    // marks must be right before the window plan runs.
    for (int32_t i = 0; i < run->provisional.count; i++) {
        const int32_t p = run->provisional.items[i];
        if (p >= 0 && p < n)
            run->provisional_marks[p] = 1;
    }

    int64_t grouped = 0, held = 0;
    for (int32_t j = 0; j < n; j++) {
        const placement_t *placement = &run->placements[j];
        compaction_piece_t *piece = &state->pieces[j];
        // A piece without geometry is loaded with zero extents and no variant. It takes up no room
        // in the right end beyond its own position, and the default relation source gives no
        // relation for it.
        if (!state->geometry.piece(state->geometry.user, run, placement, piece)) {
            memset(piece, 0, sizeof(*piece));
        }
        run->positions[j].x = placement->x;
        run->positions[j].y = placement->y;
        run->previous_positions[j] = run->positions[j];
        // The far corner must be set before the groups and the y band are worked out, since the
        // band uses the distance from the position to it.
        run->far_corners[j].x = geom_clamp_coord((int64_t)placement->x + piece->right_extent);
        run->far_corners[j].y = geom_clamp_coord((int64_t)placement->y + piece->top_extent);
        run->previous_far_corners[j] = run->far_corners[j];
        run->kinds[j] = (uint8_t)(placement->kind == PLACEMENT_KIND_STENCIL ? 1
                                  : placement->kind == PLACEMENT_KIND_FIXED ? 2
                                                                            : 0);
        run->width_bands[j].x = run->width_bands[j].y = 0;
        // The kind -1 means no pattern tie. Set here for all pieces, it keeps those of kind 0,
        // which are never registered, out of the pattern handling.
        state->x_records[j].kind = state->y_records[j].kind = -1;
        if (run->kinds[j] == 1) {
            run->movable_count++;
            matching_register_x(run, j);
            matching_register_y(run, j);
            const int32_t ux = matching_x_unregistered(run, j);
            const int32_t uy = matching_y_unregistered(run, j);
            state->x_unregistered[j] = (uint8_t)ux;
            state->y_unregistered[j] = (uint8_t)uy;
            if (ux || uy)
                state->unregistered_any = 1;
            run->width_bands[j] = piece_y_band(run, j);
            // Counts the movable pieces that are held on neither axis. Pieces without any pattern
            // are included, despite the field's name.
            if (!ux && !uy)
                run->matched_movable_count++;
            grouped += (run->x_group_counts[j] > 0) + (run->y_group_counts[j] > 0);
            held += (ux != 0) + (uy != 0);
            section_bounds_note(run, j);
            // A provisional piece may still lie far outside the layout, so it does not stretch the
            // right end, unless the run works on a subset.
            if (!run->provisional_marks[j] || compaction->subset_mode)
                run->right_end = std::max(run->right_end, run->right_edge(run, j));
        } else if (run->kinds[j] == 2) {
            section_bounds_note(run, j);
            matching_register_x(run, j);
            matching_register_y(run, j);
            state->x_unregistered[j] = (uint8_t)matching_x_unregistered(run, j);
            state->y_unregistered[j] = (uint8_t)matching_y_unregistered(run, j);
            run->right_end = std::max(run->right_end, run->right_edge(run, j));
        } else {
            // Pieces of kind 0 count neither in the right end nor in the section extents. One that
            // is clearly lower than the marker width sets a flag that makes the window plan give
            // up its section order.
            state->x_unregistered[j] = state->y_unregistered[j] = 0;
            if (piece->top_extent < run->marker_width - 1000)
                run->low_fixed_piece = 1;
        }
    }
    // The counts are summed locally and added once per set-up. Relaxed order is enough because
    // nothing else is published through these totals.
    if (grouped > 0)
        tally_grouped.fetch_add(grouped, std::memory_order_relaxed);
    if (held > 0)
        tally_held.fetch_add(held, std::memory_order_relaxed);
    compaction_windows_plan(run);
    if (compaction->budget_mode && compaction_budget_check(run, COMPACTION_STOPPED))
        return run->status.load();
    if (compaction->stop.load() != 0)
        run->status.store(COMPACTION_STOPPED);
    // Negative operations take the loaded positions as the reference layout. Each offset is the
    // piece's distance from the reference piece: with the reference at x 200 and a piece at 350 it
    // is 150. Without a valid reference piece the offsets stay 0.
    if (compaction->operation < 0) {
        for (int32_t i = 0; i < n; i++) {
            run->reference_positions[i] = run->positions[i];
            run->reference_offsets[i].x = run->reference_offsets[i].y = 0;
        }
        const int32_t r = run->reference_piece;
        if (r >= 0 && r < n)
            for (int32_t i = 0; i < n; i++) {
                run->reference_offsets[i].x =
                    run->reference_positions[i].x - run->reference_positions[r].x;
                run->reference_offsets[i].y =
                    run->reference_positions[i].y - run->reference_positions[r].y;
            }
    } else if (compaction->operation == COMPACTION_LEAST_DEVIATION && run->reference_piece < 0) {
        /* Without a reference layout the pieces deviate from where they stand. */
        for (int32_t i = 0; i < n; i++)
            run->reference_positions[i] = run->positions[i];
    }
    return run->status.load();
}

// Loads the run from its own layout list, and reports an empty run if it has none.
int32_t compaction_setup_layout(compaction_run_t *run)
{
    if (run->layout == NULL)
        return COMPACTION_EMPTY;
    return compaction_setup(run, run->layout->items, run->layout->count);
}

/* ---- windows and the x sort ---- */

static int32_t sections_present(compaction_run_t *run)
{
    int32_t count = 0;
    for (int32_t s = 0; s < run->section_extents.count; s++) {
        // Counts a section only if it has pieces, starts before the right end and reaches past x =
        // 0. section_order_build uses the same test, so the two agree on the number.
        const point_t e = run->section_extents.points[s];
        if (e.x <= e.y && e.x < run->right_end && e.y > 0)
            count++;
    }
    return count;
}

/* The sections present, in section-number order, with their lowest left edges. 0 out of
 * memory (the order is then empty). */
static int section_order_build(compaction_run_t *run)
{
    run->section_order_count = 0;
    const int32_t count = run->section_extents.count;
    if (count > run->section_order_capacity) {
        compaction_section_order_t *grown = (compaction_section_order_t *)realloc(
            run->section_order, (size_t)count * sizeof(compaction_section_order_t));
        if (grown == NULL)
            return 0;
        run->section_order = grown;
        run->section_order_capacity = count;
    }
    for (int32_t s = 0; s < count; s++) {
        const point_t e = run->section_extents.points[s];
        if (e.x <= e.y && e.x < run->right_end && e.y > 0) {
            // The entry keeps the section number beside the edge, since the order skips absent
            // sections and a position in it is not a section number.
            compaction_section_order_t *entry = &run->section_order[run->section_order_count++];
            entry->x = e.x;
            entry->section = s;
        }
    }
    return 1;
}

/* Takes the pieces of every group on an axis out of their groups: each keeps its place on the
 * axis, unchecked, as a piece without a group does. */
static void matching_groups_hold(compaction_run_t *run, int axis)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
    matching_record_t *records = axis == 0 ? state->x_records : state->y_records;
    uint8_t *counts = axis == 0 ? run->x_group_counts : run->y_group_counts;
    uint8_t *unregistered = axis == 0 ? state->x_unregistered : state->y_unregistered;
    for (int32_t g = 0; g < list->count; g++)
        for (int32_t k = 0; k < list->items[g].member_count; k++) {
            const int32_t piece = list->items[g].members[k];
            // Read before the flags change, this tells whether the piece is still counted as free
            // on both axes. A piece listed in two groups, or already held on the other axis, is
            // thus taken off the count just once.
            const int counted = !state->x_unregistered[piece] && !state->y_unregistered[piece];
            // A period of 0 switches off the phase check for this piece. With its group count at 0
            // it then becomes unregistered, which means held at its place on this axis.
            records[piece].period = records[piece].offset = 0;
            counts[piece] = 0;
            unregistered[piece] = (uint8_t)matching_unregistered(run, piece, axis);
            if (run->kinds[piece] == 1 && unregistered[piece]) {
                state->unregistered_any = 1;
                run->matched_movable_count -= counted;
            }
        }
    matching_group_list_empty(list);
}

// Decides how many windows the run is cut into, how many pieces each takes and how far right they
// reach, and sorts the pieces by x when windows need it. It may switch sectioning off or hold
// groups in place, so the flags must be read again after it.
void compaction_windows_plan(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t n = run->piece_count;
    const marker_params_t *marker = (const marker_params_t *)compaction->marker_options;
    if (sections_on(run) && sections_present(run) < 2) {
        /* One section is no sectioning: off for this run, handed back by the entry. */
        run->section_block->sections = 0;
    }
    run->section_order_count = 0;
    if (sections_on(run)) {
        if (!section_order_build(run)) {
            run->status.store(COMPACTION_REFUSED);
            return;
        }
        run->window_count = std::max(1, run->section_order_count);
        run->section_ordered = run->section_block->gap <= 0 && !run->section_block->per_group;
    }
    const int groups = state->x_groups.count > 0 || state->y_groups.count > 0;
    const int sections = sections_on(run);
    // One window for the whole layout, unless operation 0 has more pieces than the window size or
    // at least two sections. Coming from a set-up, the other operations end here in each case,
    // because without sections the window count is still 1.
    if ((compaction->operation != 0 && (groups || sections)) ||
        ((compaction->window_size >= n || compaction->operation != 0) && run->window_count < 2)) {
        run->window_count = 1;
        run->pieces_per_window = n;
        // A subset run may use twice the present length, and the doubling is done in 64 bits and
        // clamped. Otherwise the pieces must stay within the present right end.
        run->right_limit = compaction->subset_mode ? geom_clamp_coord(2 * (int64_t)run->right_end)
                                                   : run->right_end;
        run->section_ordered = 0;
    } else {
        if (!sections) {
            // Both divisions round down, so one is added to each. For 100 pieces and a window size
            // of 30 this gives 4 windows of 26 pieces, which cover all 100 with the last one
            // shorter.
            run->window_count = n / std::max(compaction->window_size, 1) + 1;
            run->pieces_per_window = n / run->window_count + 1;
        } else {
            run->window_count = 1;
            run->pieces_per_window = n;
        }
        run->right_limit = run->right_end;
        compaction_sort_by_x(run);
        // Only a run whose sort succeeded can count the windows this way, since the loop relies on
        // x order. Pieces of sections 1, 1, 2, 1, 2 in that order make 4 windows though there are
        // just 2 sections.
        if (sections && !run->section_block->per_group && run->sorted) {
            /* A window per run of one section's pieces in x order: sections that reach into
             * each other within their gap make more runs than sections. */
            int32_t runs = 0, last = -1;
            for (int32_t i = 0; i < n; i++) {
                if (run->kinds[i] == 0)
                    continue;
                const int32_t s = section_of(run, i);
                if (runs == 0 || s != last)
                    runs++;
                last = s;
            }
            run->window_count = std::max(runs, 1);
        } else if (sections && run->sorted) {
            /* Per-group sections: a window per section group, in section order. */
            run->window_count = std::max(run->section_order_count, 1);
        }
        if (run->low_fixed_piece)
            run->section_ordered = 0;
    }
    // A layout with a first fabric limit is sorted even if it has one window. The test avoids
    // sorting a second time when the window branch has already done so.
    if (marker != NULL && marker->fabric_limit_1 != 0 && !run->sorted)
        compaction_sort_by_x(run);
    // Done after the sort and after the section order is final, since both decide whether windows
    // really cut along x. Groups on y are untouched, as windows along x do not part their members
    // in y.
    if (state->x_groups.count > 0 && run->sorted && compaction->operation == 0 &&
        !run->section_ordered) {
        /* Windows along x would cut the groups; their members stay where they lie in x, as
         * pieces held to their lines do, rather than keep the whole layout from compacting. */
        matching_groups_hold(run, 0);
    }
}

/* Applies a permutation to every per-piece array: the piece at new index s comes from old index
 * from[s]. */
static int permute_pieces(compaction_run_t *run, const int32_t *from)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t n = run->piece_count;
    void *scratch = malloc((size_t)std::max(n, 1) * sizeof(compaction_piece_t));
    if (scratch == NULL)
        return 0;
#define PERMUTE(array, type)                                                                       \
    do {                                                                                           \
        type *tmp = (type *)scratch;                                                               \
        for (int32_t s = 0; s < n; s++)                                                            \
            tmp[s] = (array)[from[s]];                                                             \
        memcpy((array), tmp, (size_t)n * sizeof(type));                                            \
    } while (0)
    // An array indexed by piece that is missing here must be rebuilt by the caller, as
    // compaction_sort_by_x does for the previous positions. Lists that hold piece numbers, such as
    // the groups, the provisional list and the order map, are not per-piece arrays and need
    // renumbering instead.
    PERMUTE(run->positions, point_t);
    PERMUTE(run->far_corners, point_t);
    PERMUTE(run->kinds, uint8_t);
    PERMUTE(run->placements, placement_t);
    PERMUTE(run->width_bands, point_t);
    PERMUTE(run->provisional_marks, uint8_t);
    PERMUTE(run->x_group_counts, uint8_t);
    PERMUTE(run->y_group_counts, uint8_t);
    PERMUTE(run->reference_positions, point_t);
    PERMUTE(run->reference_offsets, point_t);
    PERMUTE(state->pieces, compaction_piece_t);
    PERMUTE(state->x_records, matching_record_t);
    PERMUTE(state->y_records, matching_record_t);
    PERMUTE(state->x_unregistered, uint8_t);
    PERMUTE(state->y_unregistered, uint8_t);
#undef PERMUTE
    free(scratch);
    return 1;
}

// Sorts the pieces by left position and renumbers the groups and the provisional list to match.
// Returns 0 when memory runs out, in which case nothing has been moved and the sorted flag is
// unchanged, so callers have to test that flag and not assume an order.
int compaction_sort_by_x(compaction_run_t *run)
{
    const int32_t n = run->piece_count;
    compaction_setup_state_t *state = compaction_setup_state(run);
    int32_t *from = (int32_t *)malloc((size_t)std::max(n, 1) * sizeof(int32_t));
    int32_t *to = (int32_t *)malloc((size_t)std::max(n, 1) * sizeof(int32_t));
    /* Taken before anything moves: a sort whose order map is not kept could not be undone. */
    int32_t *input = (int32_t *)malloc((size_t)std::max(n, 1) * sizeof(int32_t));
    if (from == NULL || to == NULL || input == NULL) {
        free(from);
        free(to);
        free(input);
        return 0;
    }
    for (int32_t i = 0; i < n; i++)
        from[i] = i;
    const point_t *pos = run->positions;
    /* Ties go by index, so that runs repeat. */
    std::sort(from, from + n, [pos](int32_t a, int32_t b) {
        return pos[a].x != pos[b].x ? pos[a].x < pos[b].x : a < b;
    });
    if (!permute_pieces(run, from)) {
        free(from);
        free(to);
        free(input);
        return 0;
    }
    /* Compose with an earlier sort: order map gives each sorted position its input index. */
    for (int32_t s = 0; s < n; s++)
        to[from[s]] = s;
    // After a second sort, from refers to the order left by the first one. Going through the old
    // map brings it back to input indices, so a single compaction_unsort undoes any number of
    // sorts.
    for (int32_t s = 0; s < n; s++)
        input[s] = run->sorted ? run->order_map[from[s]] : from[s];
    memcpy(run->order_map, input, (size_t)n * sizeof(int32_t));
    free(input);
    // The previous positions are not permuted but set to the current ones. Going back to an
    // earlier iteration is therefore no longer possible across a sort.
    for (int32_t s = 0; s < n; s++) {
        run->previous_positions[s] = run->positions[s];
        run->previous_far_corners[s] = run->far_corners[s];
    }
    for (int32_t i = 0; i < run->provisional.count; i++) {
        const int32_t p = run->provisional.items[i];
        if (p >= 0 && p < n)
            run->provisional.items[i] = to[p];
    }
    matching_groups_renumber(&state->x_groups, to);
    matching_groups_renumber(&state->y_groups, to);
    run->sorted = 1;
    free(from);
    free(to);
    return 1;
}

// Puts the pieces back in input order with the moves they have made, so that index i again means
// item i of the layout. Does nothing for an unsorted run, and returns 0 without changes when
// memory runs out.
int compaction_unsort(compaction_run_t *run)
{
    if (!run->sorted)
        return 1;
    const int32_t n = run->piece_count;
    int32_t *from = (int32_t *)malloc((size_t)std::max(n, 1) * sizeof(int32_t));
    if (from == NULL)
        return 0;
    // The order map leads from a sorted place to its input index. Its inverse is what
    // permute_pieces needs, while the groups below are renumbered with the map itself.
    for (int32_t s = 0; s < n; s++)
        from[run->order_map[s]] = s;
    compaction_setup_state_t *state = compaction_setup_state(run);
    if (!permute_pieces(run, from)) {
        free(from);
        return 0;
    }
    matching_groups_renumber(&state->x_groups, run->order_map);
    matching_groups_renumber(&state->y_groups, run->order_map);
    // The list is rebuilt from the marks, which were permuted with the pieces. Pieces that a
    // repair marked without adding them to the list therefore enter it here.
    run->provisional.count = 0;
    for (int32_t i = 0; i < n; i++)
        if (run->provisional_marks[i]) {
            compaction_t *compaction = compaction_of(run);
            compaction_provisional_add(compaction, i);
        }
    run->sorted = 0;
    free(from);
    return 1;
}

/* ---- pre-check and repair ---- */

/* How far a piece may reach past a section boundary before it breaks it: the overlap distance
 * and twice the first convex simplification, the slack of the outlines the pieces were placed
 * with. */
static int64_t section_slack(const compaction_run_t *run)
{
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    const int32_t c = run->overlap != NULL ? run->overlap->simplif_convex[0] : 0;
    // With a distance of 2 and a simplification of 5, the slack is 12.
    return (int64_t)d + 2 * (int64_t)c;
}

/* The sections' rules: -2 when a piece lies left of the first fabric limit (per-group sections)
 * or two consecutive sections reach into each other by more than the gap allows; else 0. */
static int32_t sections_precheck(compaction_run_t *run)
{
    if (!sections_on(run))
        return COMPACTION_OK;
    const int64_t v = section_slack(run);
    if (run->section_block->per_group) {
        // In per-group mode only the left limit counts, and the sections are not compared with
        // each other. A piece is let through while its left edge is at most the slack short of the
        // limit.
        const int32_t limit = compaction_fabric_limit(run);
        for (int32_t i = 0; i < run->piece_count; i++)
            if (compaction_is_placed(run, i) && (int64_t)run->left_edge(run, i) + v < limit)
                return COMPACTION_PROVISIONAL;
        return COMPACTION_OK;
    }
    const int64_t gap = run->section_block->gap;
    for (int32_t k = 0; k + 1 < run->section_order_count; k++) {
        // Neighbours are taken in section-number order. The test measures how far the
        // lower-numbered section's right end goes past the next one's left end, so with a gap of
        // 10 and a slack of 12 a reach of 22 passes and 23 does not.
        const point_t a = run->section_extents.points[run->section_order[k].section];
        const point_t b = run->section_extents.points[run->section_order[k + 1].section];
        if ((int64_t)a.y - b.x > gap + v)
            return COMPACTION_PROVISIONAL;
    }
    return COMPACTION_OK;
}

// Tells whether the loaded layout can be compacted as it stands, without changing it. The
// provisional result stands for a layout whose pieces lie wrongly, as opposed to the refused
// result for one this run does not handle. Sections are tested first, then held pieces, then
// groups.
int32_t compaction_precheck(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    const int32_t sections = sections_precheck(run);
    if (sections != COMPACTION_OK)
        return sections;
    if (state->unregistered_any) {
        for (int32_t i = 0; i < run->piece_count; i++) {
            if (!compaction_is_placed(run, i))
                continue;
            const int32_t ux = state->x_unregistered[i], uy = state->y_unregistered[i];
            // The value 2 comes from a record of kind 0, and is refused before its phase is looked
            // at.
            if (ux > 1 || uy > 1)
                return COMPACTION_REFUSED;
            for (int axis = 0; axis < 2; axis++) {
                if (!(axis == 0 ? ux : uy))
                    continue;
                int32_t period;
                const int32_t phase = matching_phase(run, i, axis, &period);
                /* A stripe start without a known period cannot be checked: the piece stays. */
                if (period > 0 && phase > d && phase < period - d)
                    return COMPACTION_PROVISIONAL;
            }
        }
    }
    // Each group needs a known period and an anchor of a kind other than 0. Its other members must
    // be in phase or mirrored with the phase stored in the group, within d.
    for (int axis = 0; axis < 2; axis++) {
        const matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
        for (int32_t g = 0; g < list->count; g++) {
            const matching_group_t *group = &list->items[g];
            if (group->member_count == 0)
                continue;
            if (group->period <= 0)
                return COMPACTION_REFUSED;
            const int32_t anchor = group->members[0];
            const matching_record_t *record =
                axis == 0 ? &state->x_records[anchor] : &state->y_records[anchor];
            if (record->kind == 0)
                return COMPACTION_REFUSED;
            for (int32_t m = 1; m < group->member_count; m++) {
                const int32_t member = group->members[m];
                int32_t period;
                const int32_t e = matching_phase(run, member, axis, &period);
                if (matching_phase_relation(e, group->phase, group->period, d) == 0)
                    return COMPACTION_PROVISIONAL;
                // In operation 0 with sections, a group may not reach across sections, because its
                // members must move together while the sections are handled in windows of their
                // own.
                if (compaction->operation == 0 &&
                    section_of(run, member) != section_of(run, anchor) && sections_on(run))
                    return COMPACTION_REFUSED;
            }
        }
    }
    return COMPACTION_OK;
}

/* Moves a piece by (dx, dy) and marks it provisional: the legalisation must clear it. */
static void repair_move(compaction_run_t *run, int32_t i, int64_t dx, int64_t dy)
{
    // The position and the far corner get the same shift, so the extent between them is kept
    // unless one is clamped. The section extents are not updated here, and the caller must do that
    // if it reads them again.
    run->positions[i].x = geom_clamp_coord(run->positions[i].x + dx);
    run->positions[i].y = geom_clamp_coord(run->positions[i].y + dy);
    run->far_corners[i].x = geom_clamp_coord(run->far_corners[i].x + dx);
    run->far_corners[i].y = geom_clamp_coord(run->far_corners[i].y + dy);
    run->provisional_marks[i] = 1;
}

/* Step 1: pieces moved back within their sections. The count of moves, or -2 when a piece that
 * must move is not movable. */
static int32_t repair_sections(compaction_run_t *run, int allow_moves)
{
    if (!sections_on(run))
        return 0;
    const int64_t v = section_slack(run);
    int32_t moves = 0;
    if (run->section_block->per_group) {
        const int32_t limit = compaction_fabric_limit(run);
        for (int32_t i = 0; i < run->piece_count; i++) {
            if (!compaction_is_placed(run, i))
                continue;
            // Moves the piece just far enough to pass the pre-check, to the limit less the slack,
            // and not to the limit itself. With a limit of 500, a slack of 12 and a left edge at
            // 480, the shift is 8.
            const int64_t shift = (int64_t)limit - v - run->left_edge(run, i);
            if (shift <= 0)
                continue;
            if (run->kinds[i] != 1)
                return COMPACTION_PROVISIONAL;
            repair_move(run, i, shift, 0);
            moves++;
        }
        return moves;
    }
    const int64_t gap = run->section_block->gap;
    for (int32_t k = 0; k + 1 < run->section_order_count; k++) {
        const int32_t sa = run->section_order[k].section, sb = run->section_order[k + 1].section;
        const point_t a = run->section_extents.points[sa];
        const point_t b = run->section_extents.points[sb];
        if ((int64_t)a.y - gap - v <= b.x)
            continue;
        // Counts the pieces on each side that reach too far into the other section, so that the
        // side with fewer offenders is moved. A tie moves the higher-numbered section.
        int32_t from_a = 0, from_b = 0;
        for (int32_t i = 0; i < run->piece_count; i++) {
            if (!compaction_is_placed(run, i))
                continue;
            const int32_t section = section_of(run, i);
            if (section == sa && (int64_t)run->right_edge(run, i) > b.x + gap + v)
                from_a++;
            else if (section == sb && (int64_t)run->left_edge(run, i) < a.y - gap - v)
                from_b++;
        }
        const int move_a = from_a < from_b && allow_moves;
        for (int32_t i = 0; i < run->piece_count; i++) {
            if (!compaction_is_placed(run, i))
                continue;
            const int32_t section = section_of(run, i);
            int64_t shift = 0;
            // The test allows the slack but the shift does not use it: an offending piece goes
            // right to the boundary given by the gap. With the next section starting at 1000, a
            // gap of 10 and a slack of 12, a right edge at 1030 moves back by 20 to 1010.
            if (move_a && section == sa && (int64_t)run->right_edge(run, i) > b.x + gap + v)
                shift = (int64_t)b.x + gap - run->right_edge(run, i);
            else if (!move_a && section == sb && (int64_t)run->left_edge(run, i) < a.y - gap - v)
                shift = (int64_t)a.y - gap - run->left_edge(run, i);
            if (shift == 0)
                continue;
            if (run->kinds[i] != 1)
                return COMPACTION_PROVISIONAL;
            repair_move(run, i, shift, 0);
            moves++;
        }
        // The next pair shares a section with this one, so its extent has to include the moves
        // just made.
        section_bounds_recompute(run);
    }
    return moves;
}

/* Step 4: members of a matching group moved into phase with it, the shorter way. The count of
 * moves, -2 when a member that must move is not movable, -3 when it is in several groups. */
static int32_t repair_matching_groups(compaction_run_t *run, int axis)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
    const uint8_t *counts = axis == 0 ? run->x_group_counts : run->y_group_counts;
    const int64_t limit = axis == 0 ? run->start_right_end : run->marker_width;
    int32_t moves = 0;
    for (int32_t g = 0; g < list->count; g++) {
        matching_group_t *group = &list->items[g];
        const int32_t period = group->period;
        // A group of one member is in phase with itself, and without a period no phase can be
        // aimed for.
        if (group->member_count < 2 || period <= 0)
            continue;
        int32_t out = 0, first_out = -1;
        for (int32_t m = 1; m < group->member_count; m++) {
            int32_t p;
            const int32_t e = matching_phase(run, group->members[m], axis, &p);
            if (matching_phase_relation(e, group->phase, period, d) == 0) {
                out++;
                if (first_out < 0)
                    first_out = m;
            }
        }
        if (out == 0)
            continue;
        int32_t reference = group->phase;
        // When more than half of the members are out of phase, the first of those sets the phase
        // instead. In a group of 5 with 3 out, 6 is more than 5, so the others are moved to it and
        // the larger part may stay.
        if (2 * out > group->member_count) {
            int32_t p;
            reference = matching_phase(run, group->members[first_out], axis, &p);
        }
        for (int32_t m = 0; m < group->member_count; m++) {
            const int32_t i = group->members[m];
            int32_t p;
            const int32_t phase = matching_phase(run, i, axis, &p);
            if (matching_phase_relation(phase, reference, period, d) != 0)
                continue;
            if (run->kinds[i] != 1)
                return COMPACTION_PROVISIONAL;
            // A member of several groups is refused, since a shift that suits this group could
            // take it out of phase with another.
            if (counts[i] > 1)
                return COMPACTION_REFUSED;
            // The two shifts that bring the member into phase. With period 100, reference 10 and
            // phase 80 they are 30 to the right and 70 to the left.
            const int64_t right = positive_mod((int64_t)reference - phase, period);
            const int64_t left = right == 0 ? 0 : period - right;
            const int64_t at = coordinate(run, i, axis);
            const int64_t far = axis == 0 ? run->far_corners[i].x : run->far_corners[i].y;
            // Right is taken when it is no longer than left and the far edge stays within the
            // limit, or when going left would pass below 0. In the latter case the limit is not
            // tested, so the piece may end beyond it as a provisional one.
            const int64_t shift =
                (right <= left && far + right <= limit) || at - left < 0 ? right : -left;
            repair_move(run, i, axis == 0 ? shift : 0, axis == 0 ? 0 : shift);
            moves++;
            // The stored phase follows the first member when it is moved, so that the phase the
            // other members are compared with is the one just aimed for.
            if (m == 0)
                group->phase = positive_mod((int64_t)phase + shift, period);
        }
    }
    return moves;
}

// Moves pieces so that the layout can pass the pre-check: into their sections, into their allowed
// range, onto their lines and into phase with their groups. With allow_moves at 0 it is a trial
// that answers refused if something would have to move. The run's positions may then have changed,
// but the layout has not.
int32_t layout_repair(compaction_run_t *run, int allow_moves)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t d = run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
    int32_t moves = repair_sections(run, allow_moves);
    if (moves < 0)
        return moves;
    for (int32_t i = 0; i < run->piece_count; i++) {
        if (!run->provisional_marks[i] || run->kinds[i] != 1)
            continue;
        const compaction_piece_t *piece = &state->pieces[i];
        // A geometry source may give no variant and leave the range at zero. Such a piece has no
        // known range, and clamping would push it to the origin.
        if (piece->variant == NULL && piece->lowest_x == 0 && piece->lowest_y == 0 &&
            piece->highest_y == 0)
            continue;
        point_t p = run->positions[i];
        const int64_t low_x = (int64_t)piece->lowest_x + run->left_limit;
        if (p.x < low_x)
            p.x = geom_clamp_coord(low_x);
        if (p.y < piece->lowest_y)
            p.y = piece->lowest_y;
        // If the highest y lies below the lowest, the piece does not fit the width. It then stays
        // at the lowest y instead of being pushed below it.
        if (p.y > piece->highest_y && piece->highest_y >= piece->lowest_y)
            p.y = piece->highest_y;
        if (p.x != run->positions[i].x || p.y != run->positions[i].y) {
            /* A piece at a range end (a far corner cut there) may move by more than the range. */
            point_t *far = &run->far_corners[i];
            far->x = geom_clamp_coord((int64_t)far->x + p.x - run->positions[i].x);
            far->y = geom_clamp_coord((int64_t)far->y + p.y - run->positions[i].y);
            run->positions[i] = p;
            moves++;
        }
    }
    for (int32_t i = 0; i < run->piece_count && state->unregistered_any; i++) {
        if (run->kinds[i] != 1)
            continue;
        for (int axis = 0; axis < 2; axis++) {
            const int32_t u = axis == 0 ? state->x_unregistered[i] : state->y_unregistered[i];
            if (u == 0)
                continue;
            if (u > 1)
                return COMPACTION_REFUSED;
            int32_t period;
            const int32_t phase = matching_phase(run, i, axis, &period);
            // A held piece without a period stays put, as does one that is within d of a line on
            // either side.
            if (period <= 0 || phase <= d || phase >= period - d)
                continue;
            const int32_t limit = axis == 0 ? run->start_right_end : run->marker_width;
            const int32_t far = axis == 0 ? run->far_corners[i].x : run->far_corners[i].y;
            const int32_t coord = coordinate(run, i, axis);
            int32_t shift = -phase;
            if ((phase >= period / 2 && (int64_t)far + (period - phase) <= limit) ||
                (int64_t)coord - phase < (int64_t)phase - d)
                shift = period - phase;
            repair_move(run, i, axis == 0 ? shift : 0, axis == 0 ? 0 : shift);
            moves++;
        }
    }
    // Group repairs come last, because the steps before may have moved members and changed their
    // phases. The phases are computed from the positions these steps leave.
    for (int axis = 0; axis < 2; axis++) {
        const int32_t moved = repair_matching_groups(run, axis);
        if (moved < 0)
            return moved;
        moves += moved;
    }
    if (moves > 0 && !allow_moves)
        return COMPACTION_REFUSED;
    if (moves > 0) {
        // The sort must be undone before writing back, since the layout items are matched with the
        // pieces by index.
        if (!compaction_unsort(run))
            return COMPACTION_REFUSED;
        compaction_write_back(run);
        if (run->layout != NULL) {
            for (int32_t i = 0; i < run->piece_count; i++)
                if (run->provisional_marks[i]) {
                    // compaction_unsort returns early for a run that was not sorted and then
                    // leaves the list as it was. The pieces marked by this repair are therefore
                    // added here, each once, as the reload clears the marks and restores them from
                    // the list.
                    int found = 0;
                    for (int32_t k = 0; k < run->provisional.count && !found; k++)
                        found = run->provisional.items[k] == i;
                    if (!found)
                        compaction_provisional_add(compaction_of(run), i);
                }
            /* The moved layout is loaded afresh; a load that fails leaves nothing to check. */
            const int32_t reloaded = compaction_setup(run, run->layout->items, run->layout->count);
            if (reloaded != COMPACTION_OK)
                return reloaded;
            // The second call checks the reloaded layout: it succeeds only if nothing has to move
            // any more. It cannot go deeper, because with moves disallowed it returns before
            // reaching this point.
            return layout_repair(run, 0);
        }
    }
    return COMPACTION_OK;
}

// Recomputes the far corners from the positions and the extents. To be called after positions were
// set directly, since the edges and section extents read the stored far corners and would
// otherwise be out of date.
void reference_points_refresh(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    for (int32_t i = 0; i < run->piece_count; i++) {
        run->far_corners[i].x =
            geom_clamp_coord((int64_t)run->positions[i].x + state->pieces[i].right_extent);
        run->far_corners[i].y =
            geom_clamp_coord((int64_t)run->positions[i].y + state->pieces[i].top_extent);
    }
}

// Copies the positions into the layout and updates its limit, length and efficiency. The run must
// be in input order, since item i receives the position of piece i. Without a layout it does
// nothing, and written_back stays as it was.
void compaction_write_back(compaction_run_t *run)
{
    placement_list_t *layout = run->layout;
    if (layout == NULL)
        return;
    compaction_setup_state_t *state = compaction_setup_state(run);
    compaction_t *compaction = compaction_of(run);
    const int32_t n = std::min(run->piece_count, layout->count);
    int64_t right_end = 0, length = 0;
    for (int32_t i = 0; i < n; i++) {
        placement_t *p = &layout->items[i];
        if (!compaction_is_placed(run, i))
            continue;
        p->x = run->positions[i].x;
        p->y = run->positions[i].y;
        const compaction_piece_t *piece = &state->pieces[i];
        // The limit is the farthest right extent, while the length leaves out each piece's end
        // allowance. A piece at 1000 with an extent of 500 and an allowance of 20 gives a limit of
        // 1500 and a length of 1480. The two maxima may come from different pieces.
        right_end = std::max(right_end, (int64_t)p->x + piece->right_extent);
        length = std::max(length, (int64_t)p->x + piece->right_extent - piece->end_allowance);
    }
    layout->limit = geom_clamp_coord(right_end);
    layout->length = geom_clamp_coord(length);
    const marker_params_t *marker = (const marker_params_t *)compaction->marker_options;
    const manager_t *manager = compaction->manager;
    if (manager != NULL && manager->params.efficiency_first) {
        layout->efficiency = placement_list_cut_efficiency(layout, manager);
    } else if (marker != NULL) {
        // A fixed length divides by a given area, otherwise the present length times the width
        // factor is used. A layout of length 0 gets efficiency 0 and no division by zero. With
        // neither marker options nor cut efficiency in use, the old value stays.
        const double denominator = marker->length_fixed
                                       ? marker->length_area
                                       : (double)layout->length * marker->width_factor;
        layout->efficiency = denominator > 0.0 ? (double)layout->area_placed / denominator : 0.0;
    }
    run->written_back = 1;
}

/* ---- called by the layout pass ---- */

void provisional_from_options(const placement_list_t *placements, compaction_run_t *run)
{
    // Makes a new provisional list from the stencil placements whose flag is 0, and drops the
    // reference piece. It works on input indices and has to come before compaction_setup, which
    // turns the list into marks.
    run->provisional.count = 0;
    run->reference_piece = -1;
    compaction_t *compaction = compaction_of(run);
    for (int32_t i = 0; i < placements->count; i++)
        if (placements->items[i].kind == PLACEMENT_KIND_STENCIL && placements->items[i].flag == 0)
            compaction_provisional_add(compaction, i);
}

void excluded_pair_renumber(compaction_run_t *run, int32_t old_index, int32_t new_index)
{
    // Renames one index in both ends of each excluded pair, which are stored as the x and y of a
    // point. Two calls cannot swap two indices: after 3 to 5, a call for 5 to 3 also renames the
    // pairs that held 5 from the start, so a spare index is needed in between.
    for (int32_t i = 0; i < run->excluded_pairs.count; i++) {
        point_t *pair = &run->excluded_pairs.points[i];
        if (pair->x == old_index)
            pair->x = new_index;
        if (pair->y == old_index)
            pair->y = new_index;
    }
}
