/*
 * Decides where pieces the user moved or dropped may stand: it gathers them into groups of
 * alternatives, searches or tests positions for them, and writes each result back to its
 * placement. overlap_context_evaluate drives a run in a fixed order: options, load, one evaluation
 * record per item, then the block search, the check in place or the search of a single group, and
 * last the release of the records. The search methods work on one shared context, whose member
 * list, item position and best fields must be set before a search starts. A single piece is
 * handled as a block of one member, so candidates, free tests and scores need only one form. The
 * evaluator is borrowed from the main frame, and its current piece is switched for each member
 * tested.
 */
#include "overlap_resolution.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "compaction.h"
#include "layout_pass.h"
#include "overlap_candidates.h"
#include "placement.h"
#include "placement_context.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

// First capacities only; the lists grow when more is needed.
#define GROUPS_FIRST 16
#define NEAR_FIRST 512
#define CANDIDATES_FIRST 128
#define MEMBERS_FIRST 32
#define CROSSINGS_FIRST 16
#define ITEMS_FIRST 8

/* The largest squared distance: nothing found yet. */
#define DISTANCE_NONE INT64_MAX

/* ---- lists ---- */

overlap_context_t *overlap_context_create(manager_t *manager)
{
    // Zeroed memory gives every list a null pointer and a capacity of 0 before its first growth.
    overlap_context_t *context = (overlap_context_t *)calloc(1, sizeof(overlap_context_t));
    if (context == NULL)
        return NULL;
    context->manager = manager;
    context->best_distance_sq = 0;
    int ok = layout_list_grow((void **)&context->groups, &context->group_capacity, GROUPS_FIRST,
                  sizeof(overlap_group_t)) &&
             layout_list_grow((void **)&context->near, &context->near_capacity, NEAR_FIRST,
                  sizeof(*context->near)) &&
             layout_list_grow((void **)&context->candidates, &context->candidate_capacity, CANDIDATES_FIRST,
                  sizeof(overlap_candidate_t)) &&
             layout_list_grow((void **)&context->block.members, &context->block.capacity, MEMBERS_FIRST,
                  sizeof(overlap_block_member_t)) &&
             layout_list_grow((void **)&context->crossings, &context->crossing_capacity, CROSSINGS_FIRST,
                  sizeof(overlap_crossing_t));
    if (!ok) {
        overlap_context_free(context);
        return NULL;
    }
    // The whole capacity is cleared, not just the groups in use, because releasing and freeing
    // read the item count and item pointer of slots that were perhaps never filled.
    memset(context->groups, 0, (size_t)context->group_capacity * sizeof(overlap_group_t));
    return context;
}

// Frees what the record holds before the record itself. The pointer is nulled so that a second
// release does nothing, and a null piece is also how the searches recognise an item to skip.
static void item_release(overlap_item_t *item)
{
    if (item->piece != NULL) {
        eval_piece_free(item->piece);
        free(item->piece);
        item->piece = NULL;
    }
}

// The item array and its capacity stay with the group for the next run; only the records inside
// go.
static void group_release_items(overlap_group_t *group)
{
    for (int32_t i = 0; i < group->count; i++)
        item_release(&group->items[i]);
    group->count = 0;
}

// Walks the capacity rather than the count, since slots beyond the count may still own item arrays
// from an earlier run. With pointer and capacity back at zero, group_new can build the list again
// from nothing.
void overlap_context_free_workers(overlap_context_t *context)
{
    for (int32_t g = 0; g < context->group_capacity; g++) {
        group_release_items(&context->groups[g]);
        free(context->groups[g].items);
    }
    free(context->groups);
    context->groups = NULL;
    context->group_count = context->group_capacity = 0;
}

void overlap_context_free(overlap_context_t *context)
{
    if (context == NULL)
        return;
    overlap_context_free_workers(context);
    free((void *)context->near);
    free(context->candidates);
    free(context->block.members);
    free(context->crossings);
    free(context);
}

/* ---- arithmetic ---- */

int64_t point_box_distance_sq(int64_t x, int64_t y, int64_t min_x, int64_t min_y, int64_t max_x,
                              int64_t max_y)
{
    // Each axis gives the gap to the box, 0 when the coordinate lies between its sides. A point at
    // (15, 4) against the box (0, 0, 10, 10) has gaps 5 and 0, so the result is 25.
    const int64_t dx = x < min_x ? min_x - x : (x > max_x ? x - max_x : 0);
    const int64_t dy = y < min_y ? min_y - y : (y > max_y ? y - max_y : 0);
    /* Differences of 32-bit coordinates reach 2^32, whose square does not fit: beyond the
     * largest root of the range the distance saturates, as does the sum. */
    const int64_t root = 3037000499LL;
    if (dx > root || dy > root)
        return INT64_MAX;
    const int64_t a = dx * dx, b = dy * dy;
    // The sum is checked by subtraction first, because the addition itself could overflow.
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

static int64_t distance_sq(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    // The second point serves as a box without size, which brings the same saturation along.
    return point_box_distance_sq(x1, y1, x0, y0, x0, y0);
}

// Ranks by found first, then by the lower matching score, then by the shorter move. A legal
// position with score 40 far away beats an illegal one with score 0 nearby. Full equality gives 0,
// so the alternative kept earlier stays.
int overlap_alternative_beats(int32_t a_found, int32_t a_score, int64_t a_distance_sq,
                              int32_t b_found, int32_t b_score, int64_t b_distance_sq)
{
    if (a_found != b_found)
        return a_found > b_found;
    if (a_score != b_score)
        return a_score < b_score;
    return a_distance_sq < b_distance_sq;
}

// The entries are the amounts below the lowest y, above the highest y and below the lowest x. {30,
// 10, 5} gives dx 5 and dy 30, while {10, 30, 0} gives dy -30. Only one y side can be served, the
// larger one, and equal amounts shift downwards. There is no upper x amount, so dx is not negative
// for collected excesses.
void overlap_shift_of_excess(const int32_t excess[3], int32_t *dx, int32_t *dy)
{
    *dx = excess[2];
    *dy = excess[0] > excess[1] ? excess[0] : -excess[1];
}

// The distance is taken from the context's item position, which therefore has to be set before
// candidates are made. A negative tag marks an edge sample, for which members_free exempts the
// piece in near. Growth may move the array, so pointers to earlier candidates should not be held
// across a call. Returns 0 out of memory, with the list as it was.
int overlap_candidate_add(overlap_context_t *context, int32_t x, int32_t y,
                          const placed_relation_t *near, int32_t tag)
{
    if (!layout_list_grow((void **)&context->candidates, &context->candidate_capacity,
              context->candidate_count + 1, sizeof(overlap_candidate_t)))
        return 0;
    overlap_candidate_t *c = &context->candidates[context->candidate_count++];
    c->x = x;
    c->y = y;
    c->near = near;
    c->tag = tag;
    c->distance_sq = distance_sq(context->item_x, context->item_y, x, y);
    return 1;
}

static bool candidate_before(const overlap_candidate_t &a, const overlap_candidate_t &b)
{
    // std::sort is not stable, so candidates at equal distance have no guaranteed order among
    // themselves.
    return a.distance_sq < b.distance_sq;
}

void overlap_candidates_sort(overlap_candidate_t *candidates, int32_t count)
{
    std::sort(candidates, candidates + count, candidate_before);
}

/* ---- the checks every chosen position passes ---- */

int overlap_x_limit_passes(const overlap_context_t *context, int32_t x)
{
    // The limit itself is still allowed, and with the check off every x passes.
    return !context->x_limit_check || x <= context->x_limit_high;
}

/* The matching score of a position (0 unless the check is on): the worst of the members'
 * scores at their offsets, so that a block is refused wherever one of its pieces would be. */
static int32_t matching_score(overlap_context_t *context, int32_t x, int32_t y)
{
    if (!context->matching_check || context->evaluator == NULL || context->current_item == NULL)
        return 0;
    int32_t worst = 0;
    for (int32_t m = 0; m < context->member_count; m++) {
        const overlap_block_member_t *member = &context->members[m];
        if (member->item->piece == NULL)
            continue;
        // The penalty is computed for the evaluator's current piece, so it must be switched for
        // each member. It is left on the last one; code that tests afterwards has to set its own
        // piece, as members_free does.
        context->evaluator->piece = member->item->piece;
        worst = std::max(worst, matching_penalty(context->evaluator,
                                                 geom_clamp_coord((int64_t)x + member->dx),
                                                 geom_clamp_coord((int64_t)y + member->dy)));
    }
    return worst;
}

// The score is written even when the position is refused or the check is off, in which case it is
// 0. A score equal to the tolerance passes.
int overlap_matching_passes(overlap_context_t *context, int32_t x, int32_t y, int32_t *score)
{
    *score = matching_score(context, x, y);
    return !context->matching_check || *score <= context->matching_tolerance;
}

static void best_set(overlap_context_t *context, int32_t x, int32_t y, int64_t distance,
                     int32_t score, int32_t found)
{
    context->best_x = x;
    context->best_y = y;
    context->best_distance_sq = distance;
    context->best_score = score;
    context->found = found;
}

// Expects the list sorted by distance, since the first candidate beyond the radius ends the walk
// and the first free one is taken as the nearest. With squared distances 100, 400 and 900 and a
// squared radius of 500, the third is not looked at. On 0 the best fields are unchanged.
int overlap_walk_candidates(overlap_context_t *context, overlap_free_fn is_free)
{
    for (int32_t i = 0; i < context->candidate_count; i++) {
        const overlap_candidate_t *c = &context->candidates[i];
        if (c->distance_sq > context->radius_sq)
            break;
        int32_t score = 0;
        if (!overlap_x_limit_passes(context, c->x) ||
            !overlap_matching_passes(context, c->x, c->y, &score))
            continue;
        // The free test comes last because it checks every member against the placed pieces, while
        // the limit and score tests can reject a position earlier.
        if (is_free(context, c->x, c->y, c)) {
            best_set(context, c->x, c->y, c->distance_sq, score, 1);
            return 1;
        }
    }
    return 0;
}

void overlap_test_in_place(overlap_context_t *context, overlap_free_fn is_free)
{
    // A best position already within the radius is accepted without another test. A caller that
    // wants the standing position really tested must first set the best distance to DISTANCE_NONE,
    // as check_in_place and search_block do.
    if (context->best_distance_sq <= context->radius_sq) {
        context->found = 1;
        return;
    }
    const int32_t x = context->item_x, y = context->item_y;
    int32_t score = 0;
    // The matching test runs first so that the score is filled whatever the later tests say. The
    // null candidate means that no placed piece is exempt.
    const int ok = overlap_matching_passes(context, x, y, &score) &&
                   overlap_x_limit_passes(context, x) && is_free(context, x, y, NULL);
    // The standing position becomes the best at distance 0 even when it is illegal; only the found
    // flag tells the two cases apart.
    best_set(context, x, y, 0, score, ok);
}

/* Every member clear of the placed pieces at the position (offsets added). An edge sample's
 * own placed piece is left out once: the sample lies on its boundary. */
static int members_free(overlap_context_t *context, int32_t x, int32_t y,
                        const overlap_candidate_t *candidate)
{
    position_evaluator_t *evaluator = context->evaluator;
    if (evaluator == NULL)
        return 0;
    // Only edge samples have a negative tag. Contact candidates carry the index of their near
    // piece, 0 or more, and are tested against everything.
    const placed_relation_t *exempt =
        candidate != NULL && candidate->tag < 0 ? candidate->near : NULL;
    for (int32_t m = 0; m < context->member_count; m++) {
        const overlap_block_member_t *member = &context->members[m];
        const int64_t px = (int64_t)x + member->dx, py = (int64_t)y + member->dy;
        // A member pushed outside the 32-bit range makes the position not free. Clamping here
        // would test the member at a different offset from the rest of the block.
        if (member->item->piece == NULL || px < INT32_MIN || px > INT32_MAX || py < INT32_MIN ||
            py > INT32_MAX)
            return 0;
        evaluator->piece = member->item->piece;
        // One blocked member refuses the position for all. Overlaps between the members themselves
        // are not examined here; search_block does that with pair_clear.
        if (!evaluator_position_free(evaluator, (int32_t)px, (int32_t)py, exempt))
            return 0;
    }
    return 1;
}

/* ---- collecting the groups ---- */

static placement_variant_t *entry_variant(const manager_t *manager,
                                          const orientation_entry_t *entry)
{
    // The entry holds an index into the stencil set's variant table. A missing table or an index
    // outside the used part gives null, which callers take as an item or placement to leave out.
    // The variant still belongs to the table.
    const stencil_set_t *set = manager->stencil_set;
    if (entry == NULL || set == NULL || set->variants == NULL || entry->variant < 0 ||
        entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

static overlap_group_t *group_new(overlap_context_t *context, result_placement_t *placement)
{
    if (context->group_count == context->group_capacity) {
        /* the next multiple of 8 above the count */
        const int32_t capacity = (context->group_count / 8 + 1) * 8;
        // Growing may move the groups, so a group pointer obtained earlier is no longer valid
        // after this. The item arrays hang on their own pointers and stay where they are.
        overlap_group_t *groups = (overlap_group_t *)realloc(
            context->groups, (size_t)capacity * sizeof(overlap_group_t));
        if (groups == NULL)
            return NULL;
        // Only the new tail is cleared; the older slots own item arrays that must not be lost.
        memset(groups + context->group_capacity, 0,
               (size_t)(capacity - context->group_capacity) * sizeof(overlap_group_t));
        context->groups = groups;
        context->group_capacity = capacity;
    }
    overlap_group_t *group = &context->groups[context->group_count++];
    // A reused slot may still list items of an earlier run. This frees their records and sets the
    // count to 0 while keeping the array.
    group_release_items(group);
    group->placement = placement;
    box_empty(group->box);
    return group;
}

static overlap_item_t *item_new(overlap_group_t *group)
{
    if (group->count == group->capacity) {
        // Starts at 8 and then goes to the next multiple of 8 above the count: 8 becomes 16, 16
        // becomes 24. Item pointers of the group do not survive such a growth.
        const int32_t capacity = group->capacity == 0 ? ITEMS_FIRST : (group->count / 8 + 1) * 8;
        overlap_item_t *items =
            (overlap_item_t *)realloc(group->items, (size_t)capacity * sizeof(overlap_item_t));
        if (items == NULL)
            return NULL;
        group->items = items;
        group->capacity = capacity;
    }
    overlap_item_t *item = &group->items[group->count++];
    // Slots are recycled or come raw from realloc, so the record pointer in particular has to be
    // nulled before item_record or item_release looks at it.
    memset(item, 0, sizeof(*item));
    return item;
}

// Moves every alternative of every group, their boxes and the selection box by the same amount,
// which keeps the pieces' positions relative to each other unless a coordinate is clamped.
static void selection_move(overlap_context_t *context, int32_t dx, int32_t dy)
{
    for (int32_t g = 0; g < context->group_count; g++) {
        overlap_group_t *group = &context->groups[g];
        for (int32_t i = 0; i < group->count; i++) {
            group->items[i].x = geom_clamp_coord((int64_t)group->items[i].x + dx);
            group->items[i].y = geom_clamp_coord((int64_t)group->items[i].y + dy);
        }
        // Boxes are stored as min x, min y, max x, max y, so the even entries take dx and the odd
        // ones dy.
        for (int k = 0; k < 4; k++)
            group->box[k] = geom_clamp_coord((int64_t)group->box[k] + (k % 2 == 0 ? dx : dy));
    }
    for (int k = 0; k < 4; k++)
        context->selection[k] =
            geom_clamp_coord((int64_t)context->selection[k] + (k % 2 == 0 ? dx : dy));
}

static int32_t excess_of(int64_t value)
{
    return value > 0 ? geom_clamp_coord(value) : 0;
}

// Rebuilds the groups from the layout pass's pending items and returns 1 when there is at least
// one. Each group stands for one row and points to the placement that receives the result; its
// items are the alternatives for that placement. The selection box and the largest excesses over
// the variants' limits are gathered on the way.
int32_t overlap_collect_groups(manager_t *manager)
{
    overlap_context_t *context =
        manager != NULL ? (overlap_context_t *)manager->best.overlap_context : NULL;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (context == NULL || pass == NULL)
        return 0;
    for (int32_t g = 0; g < context->group_count; g++)
        group_release_items(&context->groups[g]);
    context->group_count = 0;
    box_empty(context->selection);
    memset(context->excess, 0, sizeof(context->excess));
    context_states_t *states =
        manager->main_context != NULL ? &manager->main_context->states : NULL;
    /* The pending items come in row order; a row gives one group, from the first of its
     * instance shapes that has items. */
    int32_t last_row = -1;
    uint32_t group_shape = 0;
    overlap_group_t *group = NULL;
    for (int32_t i = 0; i < pass->pending.count; i++) {
        const layout_item_t *pending = &pass->pending.items[i];
        const int32_t row = pending->stencil->index;
        // The shape number sits in bits 16 to 23 of the slot: 0x00030005 gives 3.
        const uint32_t shape = (*pending->slot >> 16) & 0xffu;
        // Once a row has its group, items of its other shapes are passed over. A row with usable
        // items of shapes 1, 1 and 2 gives one group with two alternatives.
        if (row == last_row && shape != group_shape)
            continue;
        const orientation_entry_t *entry = placement_variant_get(*pending->slot, pending->stencil);
        placement_variant_t *variant = entry_variant(manager, entry);
        result_placement_t *placement = layout_pass_item_placement(pass, pending);
        if (variant == NULL || placement == NULL)
            continue;
        if (row != last_row) {
            group = group_new(context, placement);
            if (group == NULL) {
                fprintf(stderr, "qrv: the overlap groups could not grow\n");
                break;
            }
            // The row and shape are remembered only after a usable item has opened the group.
            // Items without a variant or placement do not fix the shape, so a later shape of the
            // row can still supply the group.
            last_row = row;
            group_shape = shape;
        }
        overlap_item_t *item = item_new(group);
        if (item == NULL) {
            fprintf(stderr, "qrv: the overlap group's alternatives could not grow\n");
            // Only this alternative is lost. If it was the first, the group stays empty, which is
            // why the loops over groups test for a count of 0.
            continue;
        }
        item->variant = variant;
        item->entry = entry;
        item->state = states != NULL && states->kinds.index != NULL
                          ? kind_state_of_slot(&states->kinds, pending->stencil, *pending->slot)
                          : NULL;
        item->x = pending->x;
        item->y = pending->y;
        box_grow(group->box, item->x, item->y);
        box_grow(group->box, (int64_t)item->x + variant->x_extent,
                 (int64_t)item->y + variant->y_extent);
        // The limits bound the reference point: entry 0 is the lowest y, 1 the lowest x and 2 the
        // highest y. With a lowest y of 100 and an item at 70 the excess is 30. The maximum over
        // all items is kept, so one shift covers the worst of them on that side.
        context->excess[0] =
            std::max(context->excess[0], excess_of((int64_t)variant->limits[0] - item->y));
        context->excess[1] =
            std::max(context->excess[1], excess_of((int64_t)item->y - variant->limits[2]));
        context->excess[2] =
            std::max(context->excess[2], excess_of((int64_t)variant->limits[1] - item->x));
    }
    for (int32_t g = 0; g < context->group_count; g++) {
        const overlap_group_t *made = &context->groups[g];
        if (made->count == 0)
            continue;
        box_grow(context->selection, made->box[0], made->box[1]);
        box_grow(context->selection, made->box[2], made->box[3]);
    }
    if (context->group_count == 0)
        return 0;
    if (context->shift_into_marker &&
        (context->excess[0] != 0 || context->excess[1] != 0 || context->excess[2] != 0)) {
        // One common shift is used rather than one per item, so the selection keeps its
        // arrangement while it moves towards the allowed ranges.
        int32_t dx = 0, dy = 0;
        overlap_shift_of_excess(context->excess, &dx, &dy);
        selection_move(context, dx, dy);
    }
    return 1;
}

// Works on the groups already collected, so it has to follow overlap_collect_groups. A single
// alternative whose two match points differ switches the check on for the whole context.
void overlap_matching_check_set(manager_t *manager)
{
    overlap_context_t *context =
        manager != NULL ? (overlap_context_t *)manager->best.overlap_context : NULL;
    if (context == NULL)
        return;
    context->matching_check = 0;
    const double tolerance = manager->matching_angle_tolerance * 1000.0;
    // The range is tested before the cast, since converting a double that does not fit an int32_t
    // is undefined. An angle tolerance of 0.5 becomes 500; zero, negative and NaN values all end
    // as 0.
    context->matching_tolerance =
        tolerance >= (double)INT32_MAX ? INT32_MAX : tolerance > 0.0 ? (int32_t)tolerance : 0;
    /* Without stripes every position would score "no line" and be refused. */
    const stripe_source_t *stripes =
        manager->main_context != NULL ? &manager->main_context->frame.stripes : NULL;
    if (stripes == NULL || (!stripes->periodic && stripes->table == NULL))
        return;
    for (int32_t g = 0; g < context->group_count; g++) {
        for (int32_t i = 0; i < context->groups[g].count; i++) {
            const placement_variant_t *variant = context->groups[g].items[i].variant;
            if (variant != NULL && !point_equal(variant->offsets[1], variant->offsets[2]))
                context->matching_check = 1;
        }
    }
}

/* ---- the evaluation records ---- */

/* The variant of a placement of the main list, or null. */
static placement_variant_t *placement_variant(const manager_t *manager, const placement_t *p)
{
    if (p->stencil == NULL)
        return NULL;
    return entry_variant(manager, placement_variant_get(p->slot_id, p->stencil));
}

/* The item's own record: its ranges, its patterns and every placed piece of the main list
 * filed in its grid. 1, or 0 out of memory. */
static int item_record(overlap_context_t *context, overlap_item_t *item)
{
    position_evaluator_t *evaluator = context->evaluator;
    manager_t *manager = context->manager;
    if (item->piece == NULL) {
        item->piece = (eval_piece_t *)calloc(1, sizeof(eval_piece_t));
        if (item->piece == NULL)
            return 0;
    }
    eval_piece_t *piece = item->piece;
    const placement_variant_t *variant = item->variant;
    piece->state = item->state;
    piece->variant = item->variant;
    const int32_t d = evaluator->d;
    // The limits are widened by the evaluator's d on each side: with d 5, a lowest y of 100
    // becomes 95 and a highest y of 400 becomes 405. There is no upper bound for x here.
    piece->lowest_y = geom_clamp_coord((int64_t)variant->limits[0] - d);
    piece->lowest_x = geom_clamp_coord((int64_t)variant->limits[1] - d);
    piece->highest_y = geom_clamp_coord((int64_t)variant->limits[2] + d);
    piece->matching = item->state != NULL &&
                      (item->state->x_patterns.count > 0 || item->state->y_patterns.count > 0);
    piece->width = variant->x_extent;
    piece->height = variant->y_extent;
    piece->match_first = variant->offsets[1];
    piece->match_second = variant->offsets[2];
    piece->class_index = -1;
    const placement_list_t *list = &manager->main_context->list;
    // Binding works on the evaluator's current piece, so the new record must be in place before
    // the loop hands it the placed pieces one after another.
    evaluator->piece = piece;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        // Entries of kind 0 and those whose variant cannot be resolved are left out, so they do
        // not block any position.
        placement_variant_t *placed = p->kind != 0 ? placement_variant(manager, p) : NULL;
        if (placed == NULL)
            continue;
        evaluator->placed_variant = placed;
        evaluator->placed_x = p->x;
        evaluator->placed_y = p->y;
        evaluator_task_bind(evaluator);
    }
    evaluator->placed_variant = NULL;
    return 1;
}

/* 1 when the moving variant at (mx, my) stands clear of the placed one at (px, py). */
static int pair_clear(overlap_context_t *context, placement_variant_t *placed, int32_t px,
                      int32_t py, placement_variant_t *moving, int32_t mx, int32_t my)
{
    position_evaluator_t *evaluator = context->evaluator;
    evaluation_frame_t *frame = evaluator->frame;
    const pair_relation_t *relation = NULL;
    // The frame's own relation function takes precedence; the evaluator's pair cache is used only
    // without one and once it is ready. The order of the arguments matters, the standing variant
    // first and the moving one second.
    if (frame->relation_of != NULL)
        relation = frame->relation_of(evaluator, placed, moving);
    else if (evaluator->pairs_ready && frame->pair_cache != NULL)
        relation = pair_cache_get(&evaluator->pairs, frame->pair_cache, placed, moving);
    // Without a relation, or with an empty one, the pair counts as clear.
    if (relation == NULL || pair_relation_is_empty(relation))
        return 1;
    placed_relation_t entry;
    placed_entry_of(relation, placed, moving, px, py, &entry);
    // The relation is tested with the moving piece's offset from the entry's reference point. An
    // offset that does not fit 32 bits is too far away for the pieces to meet.
    const int64_t dx = (int64_t)mx - entry.x, dy = (int64_t)my - entry.y;
    if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX)
        return 1;
    return relation_position_test(&evaluator->query, relation, (int32_t)dx, (int32_t)dy);
}

/* ---- the nearest search ---- */

/* The placed pieces of a member's grid whose relation box lies within the radius of it. */
int overlap_collect_near(overlap_context_t *context, const overlap_block_member_t *member)
{
    // The list serves one member at a time and is started afresh for each. It holds pointers into
    // the member's grid, not copies, so the entries live only as long as that item's record.
    context->near_count = 0;
    const eval_piece_t *piece = member->item->piece;
    const int64_t x = (int64_t)context->item_x + member->dx, y = (int64_t)context->item_y + member->dy;
    for (int32_t c = 0; c < piece->grid.count; c++) {
        const column_t *column = &piece->grid.columns[c];
        for (int32_t s = 0; s < column->slot_count; s++) {
            const column_slot_t *slot = &column->slots[s];
            for (int32_t i = 0; i < slot->count; i++) {
                const placed_relation_t *entry = &slot->items[i];
                // The distance goes to the box of the relation, not to the placed piece's outline,
                // so a member inside the box has distance 0 and the entry is kept.
                const int64_t d2 = point_box_distance_sq(
                    x, y, entry->x, entry->y, (int64_t)entry->x + placed_relation_width(entry),
                    (int64_t)entry->y + placed_relation_height(entry));
                if (d2 > context->radius_sq)
                    continue;
                if (!layout_list_grow((void **)&context->near, &context->near_capacity,
                          context->near_count + 1, sizeof(*context->near)))
                    return 0;
                context->near[context->near_count++] = entry;
            }
        }
    }
    return 1;
}

/* The contact positions of every member with the placed pieces near it, as positions of what
 * moves. 1, or 0 out of memory. */
static int contact_candidates(overlap_context_t *context)
{
    position_evaluator_t *evaluator = context->evaluator;
    for (int32_t m = 0; m < context->member_count; m++) {
        const overlap_block_member_t *member = &context->members[m];
        eval_piece_t *piece = member->item->piece;
        if (!overlap_collect_near(context, member))
            return 0;
        evaluator->piece = piece;
        for (int32_t n = 0; n < context->near_count; n++) {
            const placed_relation_t *near = context->near[n];
            // The point list belongs to the record and is reused for each near piece. Without
            // emptying it, the points of the previous piece would be added again under the wrong
            // near entry.
            piece->points.count = 0;
            if (!evaluator_contact_points(evaluator, near))
                return 0;
            for (int32_t k = 0; k < piece->points.count; k++) {
                const point_t p = piece->points.points[k];
                // A contact point is where the member would stand; taking off its offset gives the
                // position of the whole block. A contact at x 500 for a member with dx 120 puts
                // the block at 380.
                if (!overlap_candidate_add(context, geom_clamp_coord((int64_t)p.x - member->dx),
                                           geom_clamp_coord((int64_t)p.y - member->dy), near, n))
                    return 0;
            }
            piece->points.count = 0;
        }
    }
    return 1;
}

// False for a block even when its members match, so blocks take the contact candidates and may use
// edge sampling.
static int item_matching(const overlap_context_t *context)
{
    return !context->block_mode && context->current_item != NULL &&
           context->current_item->piece != NULL && context->current_item->piece->matching;
}

/* Step b: a matching piece none of whose candidates was free takes the best-scored (with the
 * check) or the nearest candidate within the radius, found only when it passes every test. */
static void matching_fallback(overlap_context_t *context, overlap_free_fn is_free)
{
    int32_t chosen = -1, chosen_score = 0;
    for (int32_t i = 0; i < context->candidate_count; i++) {
        const overlap_candidate_t *c = &context->candidates[i];
        if (c->distance_sq > context->radius_sq)
            break;
        if (!overlap_x_limit_passes(context, c->x))
            continue;
        if (!context->matching_check) {
            // Without the check, scores do not count, and the sorted order makes the first
            // candidate within the x limit the nearest one.
            chosen = i;
            break;
        }
        const int32_t score = matching_score(context, c->x, c->y);
        // Only a strictly better score replaces the choice, so among equal scores the nearer
        // candidate stays.
        if (chosen < 0 || score < chosen_score) {
            chosen = i;
            chosen_score = score;
        }
    }
    if (chosen < 0)
        return;
    const overlap_candidate_t *c = &context->candidates[chosen];
    int32_t score = 0;
    // The choice is recorded whether or not it passes. With found 0 it can still be written back
    // as the piece's position, but not as a legal one.
    const int found = overlap_x_limit_passes(context, c->x) &&
                      overlap_matching_passes(context, c->x, c->y, &score) &&
                      is_free(context, c->x, c->y, c);
    best_set(context, c->x, c->y, c->distance_sq, score, found);
}

/* The nearest search from the current position. */
static void nearest_search(overlap_context_t *context)
{
    // Sources are tried in turn: pattern lines for a matching piece, contacts when those give
    // nothing, then the sorted walk. If no candidate is free, a matching piece with candidates
    // goes to its fallback, any other may sample edges, and the last resort is the standing
    // position.
    context->candidate_count = 0;
    int from_patterns = 0;
    if (item_matching(context))
        from_patterns = overlap_pattern_candidates(context, members_free);
    // Running out of memory is reported but does not end the search; the candidates made so far
    // are still sorted and walked.
    if (!from_patterns && !contact_candidates(context))
        fprintf(stderr, "qrv: the overlap candidates could not grow\n");
    overlap_candidates_sort(context->candidates, context->candidate_count);
    if (overlap_walk_candidates(context, members_free))
        return;
    if (item_matching(context) && context->candidate_count > 0) {
        matching_fallback(context, members_free);
        return;
    }
    if (!item_matching(context) && context->edge_sampling &&
        overlap_sample_edges(context, members_free))
        return;
    overlap_test_in_place(context, members_free);
}

static void search_from(overlap_context_t *context)
{
    // Clears what the previous alternative left behind. The largest distance means nothing found
    // yet, which also forces overlap_test_in_place to do a real test instead of accepting an old
    // result.
    context->best_distance_sq = DISTANCE_NONE;
    context->best_score = 0;
    context->found = 0;
    context->best_x = context->item_x;
    context->best_y = context->item_y;
    // The directed search receives the nearest search as a callback, so it can fall back on it.
    if (context->directed)
        overlap_directed_search(context, members_free, nearest_search);
    else
        nearest_search(context);
}

static void single_member(overlap_context_t *context, overlap_group_t *group, overlap_item_t *item)
{
    context->current_group = group;
    context->current_item = item;
    context->single.group = group;
    context->single.item = item;
    // The only member has offset 0, so the position of what moves is the item's own position.
    context->single.dx = context->single.dy = 0;
    context->members = &context->single;
    context->member_count = 1;
    context->item_x = item->x;
    context->item_y = item->y;
}

/* ---- writing back ---- */

/* The placement at a reference point of the item's entry. 0 when it cannot be converted (the
 * placement is then left where it was). */
static int placement_write(overlap_context_t *context, result_placement_t *placement,
                           const overlap_item_t *item, int64_t x, int64_t y, int32_t found)
{
    // Searches work with the variant's reference point, placements with the entry's origin; the
    // offset converts between them. A reference x of 300 with an offset of -50 is stored as 250.
    int64_t dx = 0, dy = 0;
    int ok = placement_entry_origin_offset(context->manager, item->entry, &dx, &dy);
    const int64_t ox = x + dx, oy = y + dy;
    ok = ok && ox > -LAYOUT_POSITION_LIMIT && ox < LAYOUT_POSITION_LIMIT &&
         oy > -LAYOUT_POSITION_LIMIT && oy < LAYOUT_POSITION_LIMIT;
    if (ok) {
        placement->x = (int32_t)ox;
        placement->y = (int32_t)oy;
    }
    // The mark is lifted only for a position that is both legal and convertible. The placement
    // becomes fixed in every case, even when its coordinates were left alone.
    placement->unmarked = ok && found ? 1 : 0;
    placement->fixed = 1;
    return ok;
}

/* ---- the methods ---- */

static void search_group(overlap_context_t *context, overlap_group_t *group)
{
    int32_t kept = -1, kept_found = 0, kept_score = 0, kept_x = 0, kept_y = 0;
    int64_t kept_distance = DISTANCE_NONE;
    for (int32_t i = 0; i < group->count; i++) {
        overlap_item_t *item = &group->items[i];
        if (item->piece == NULL)
            continue;
        single_member(context, group, item);
        search_from(context);
        const int64_t d2 =
            distance_sq(item->x, item->y, context->best_x, context->best_y);
        // The first alternative searched is kept whatever its result, so the group ends with a
        // position even when none is legal. Later ones must beat it.
        if (kept < 0 || overlap_alternative_beats(context->found, context->best_score, d2,
                                                  kept_found, kept_score, kept_distance)) {
            kept = i;
            kept_found = context->found;
            kept_score = context->best_score;
            kept_distance = d2;
            kept_x = context->best_x;
            kept_y = context->best_y;
        }
    }
    // When no alternative had a record, the placement is left untouched.
    if (kept >= 0)
        placement_write(context, group->placement, &group->items[kept], kept_x, kept_y,
                        kept_found);
}

/* Each group's first item tested where it stands, the groups tested before it counting as
 * placed: two moved pieces that overlap only each other are not both legal. */
static void check_in_place(overlap_context_t *context)
{
    for (int32_t g = 0; g < context->group_count; g++) {
        overlap_group_t *group = &context->groups[g];
        if (group->count == 0 || group->items[0].piece == NULL)
            continue;
        // Only the first alternative is looked at here; the others matter only in search_group.
        overlap_item_t *item = &group->items[0];
        single_member(context, group, item);
        context->best_distance_sq = DISTANCE_NONE;
        overlap_test_in_place(context, members_free);
        int found = context->found;
        // Earlier groups count as placed whether or not they passed themselves. The grids hold
        // only pieces of the main list, so overlaps between moved pieces would go unnoticed
        // without this loop.
        for (int32_t h = 0; found && h < g; h++) {
            const overlap_item_t *earlier = &context->groups[h].items[0];
            if (context->groups[h].count > 0 &&
                !pair_clear(context, earlier->variant, earlier->x, earlier->y, item->variant,
                            item->x, item->y))
                found = 0;
        }
        placement_write(context, group->placement, item, item->x, item->y, found);
    }
}

/* The block: every group's first item, at its offset from the selection's corner. */
static int block_prepare(overlap_context_t *context)
{
    overlap_block_t *block = &context->block;
    block->count = 0;
    block->area = 0;
    box_empty(block->box);
    // The corner is the smallest x and smallest y over the first items, possibly from different
    // pieces. Items at (100, 50) and (300, 20) give the corner (100, 20) and the offsets (0, 30)
    // and (200, 0).
    int32_t corner_x = INT32_MAX, corner_y = INT32_MAX;
    for (int32_t g = 0; g < context->group_count; g++) {
        const overlap_group_t *group = &context->groups[g];
        if (group->count == 0)
            continue;
        corner_x = std::min(corner_x, group->items[0].x);
        corner_y = std::min(corner_y, group->items[0].y);
    }
    for (int32_t g = 0; g < context->group_count; g++) {
        overlap_group_t *group = &context->groups[g];
        if (group->count == 0 || group->items[0].piece == NULL)
            continue;
        if (!layout_list_grow((void **)&block->members, &block->capacity, block->count + 1,
                  sizeof(overlap_block_member_t)))
            return 0;
        overlap_item_t *item = &group->items[0];
        overlap_block_member_t *member = &block->members[block->count++];
        member->group = group;
        member->item = item;
        member->dx = (int64_t)item->x - corner_x;
        member->dy = (int64_t)item->y - corner_y;
        box_grow(block->box, item->x, item->y);
        box_grow(block->box, (int64_t)item->x + item->variant->x_extent,
                 (int64_t)item->y + item->variant->y_extent);
        block->area = geom_add_saturate64(block->area, item->variant->total_area);
    }
    // The pointer is taken only after the loop, since each growth of the member list may have
    // moved it.
    context->members = block->members;
    context->member_count = block->count;
    context->current_group = NULL;
    // A block has no single current item, but matching_score gives 0 without one, so the first
    // member stands in to keep the check working.
    context->current_item = block->count > 0 ? block->members[0].item : NULL;
    context->item_x = corner_x;
    context->item_y = corner_y;
    return block->count > 0;
}

static void search_block(overlap_context_t *context)
{
    if (!block_prepare(context))
        return;
    const int32_t corner_x = context->item_x, corner_y = context->item_y;
    /* the directed search's fallback may move the items before the offset is known */
    std::vector<point_t> start((size_t)context->block.count);
    for (int32_t m = 0; m < context->block.count; m++)
        start[(size_t)m] = {context->block.members[m].item->x, context->block.members[m].item->y};
    if (context->in_place) {
        context->best_distance_sq = DISTANCE_NONE;
        overlap_test_in_place(context, members_free);
    } else {
        search_from(context);
    }
    // One offset moves the whole block. It is taken from the corner saved before the search and
    // added to the saved starts, so later changes to the context or the items do not disturb it.
    const int64_t ox = (int64_t)context->best_x - corner_x, oy = (int64_t)context->best_y - corner_y;
    const overlap_block_t *block = &context->block;
    for (int32_t m = 0; m < block->count; m++) {
        const overlap_block_member_t *member = &block->members[m];
        int found = context->found;
        /* members that overlap each other stay illegal wherever the block goes */
        for (int32_t k = 0; found && k < block->count; k++) {
            const overlap_block_member_t *other = &block->members[k];
            // Testing at the start positions is enough, because a common shift leaves the offset
            // between two members unchanged. Each member is compared with all the others, not just
            // the earlier ones, so both pieces of an overlapping pair become illegal.
            if (k != m && !pair_clear(context, other->item->variant, start[(size_t)k].x,
                                      start[(size_t)k].y, member->item->variant,
                                      start[(size_t)m].x, start[(size_t)m].y))
                found = 0;
        }
        placement_write(context, member->group->placement, member->item,
                        (int64_t)start[(size_t)m].x + ox, (int64_t)start[(size_t)m].y + oy,
                        found);
    }
}

static void options_set(overlap_context_t *context, const overlap_check_settings_t *settings)
{
    // The switches are read by position, so their order in the settings must match this list.
    const int32_t *sw = settings->switches;
    context->in_place = sw[0];
    context->layout_option = sw[1];
    context->edge_sampling = sw[2];
    context->shift_into_marker = sw[3];
    context->block_mode = sw[4];
    context->keep_block = sw[5];
    context->directed = sw[6];
    context->x_limit_check = sw[7];
    context->fixed_step = sw[8];
    context->reference_x = settings->reference_x;
    context->reference_y = settings->reference_y;
    context->radius = settings->distance;
    // The searches compare squared distances, so this value has to be the square of the distance
    // above it; it is taken as given, not computed.
    context->radius_sq = settings->distance_squared;
    /* the loading step decides it (overlap_matching_check_set) */
    context->matching_check = 0;
}

// Runs one check of the moved pieces and returns the answer of the load, not whether legal
// positions were found; those results are in the placements. Returns 0 without a context, a layout
// pass or a main context, and when nothing was collected or no evaluator exists.
int32_t overlap_context_evaluate(manager_t *manager, const overlap_check_settings_t *settings)
{
    overlap_context_t *context =
        manager != NULL ? (overlap_context_t *)manager->best.overlap_context : NULL;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (context == NULL || pass == NULL || manager->main_context == NULL)
        return 0;
    // The options must be set before the load: collecting the groups reads the marker shift
    // switch, and the matching check is cleared here for the loading step to decide.
    options_set(context, settings);
    // Set to 0 so that groups of an earlier run cannot pass for the result of this load.
    context->group_count = 0;
    const int32_t answer = layout_pass_check_load(pass, context->layout_option, context->block_mode);
    placement_context_t *main = manager->main_context;
    if (answer == 0 || context->group_count == 0 || main->frame.evaluator_count <= 0)
        return 0;
    context->evaluator = main->frame.evaluators[0];
    position_evaluator_t *evaluator = context->evaluator;
    // Building records and testing both switch the evaluator's piece to records that are freed
    // below, so the owner's piece is kept and put back.
    eval_piece_t *saved_piece = evaluator->piece;
    for (int32_t g = 0; g < context->group_count; g++)
        for (int32_t i = 0; i < context->groups[g].count; i++)
            if (!item_record(context, &context->groups[g].items[i])) {
                fprintf(stderr, "qrv: the record of a piece to position could not be made\n");
                // The item stays in its group with a null record, and the search methods pass over
                // it, so the other items are still handled.
                item_release(&context->groups[g].items[i]);
            }
    if (context->block_mode)
        search_block(context);
    else if (context->in_place || context->group_count > 1)
        check_in_place(context);
    else
        search_group(context, &context->groups[0]);
    evaluator->piece = saved_piece;
    /* The records hold relations of the pair cache: they go before anything can drop them. */
    for (int32_t g = 0; g < context->group_count; g++)
        group_release_items(&context->groups[g]);
    context->group_count = 0;
    // The evaluator is borrowed and the members point at released items, so nothing of this run is
    // kept for the next.
    context->evaluator = NULL;
    context->members = NULL;
    context->member_count = 0;
    context->current_item = NULL;
    context->current_group = NULL;
    return answer;
}
