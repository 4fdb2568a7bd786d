/*
 * Tail cuts and variants: the arithmetic of a tail's model, the cut rules, the chain of a cut,
 * the variant rounds with their hooks, continuations, and trimming the chains no variant uses.
 */
#include "tail_cuts.h"

#include <algorithm>
#include <assert.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "class_ratio_strategy.h"
#include "compaction.h"
#include "engine_params.h"
#include "group_relayout_strategy.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "os_layer.h"
#include "placement_context.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"
#include "stencil_set.h"
#include "tail_relayout_strategy.h"
#include "window_ratio_strategy.h"

/* ---- storage ---- */

static void variant_list_clear(variant_list_t *list)
{
    // The item array and its capacity are left alone, so a cleared list reuses its storage. A best
    // of -1.0 is also what tail_lists_refresh gives a list with no variant left; uses starts at 1
    // and tail_continue adds one for each continuation.
    list->count = 0;
    list->uses = 1;
    list->decay = 0.0;
    list->best = -1.0;
}

// Resets a list to "no layout yet" without touching its item storage. The length TAIL_NO_LENGTH is
// what tail_cut tests to see whether a round completed a layout, and clearing attached drops the
// link to the producer of the layout held before.
static void placement_list_empty(placement_list_t *list)
{
    list->count = 0;
    list->length = TAIL_NO_LENGTH;
    list->limit = TAIL_NO_LENGTH;
    list->efficiency = -1.0;
    list->area_total = 0;
    list->area_placed = 0;
    list->unplaced = 0;
    list->attached = NULL;
}

// The memset comes first so that each pointer is either null or a valid allocation, whichever
// allocation fails. On 0 the arrays already obtained stay in the record, where tail_work_free can
// release them; the capacities are set only once all allocations have succeeded.
int tail_work_init(tail_work_t *work)
{
    memset(work, 0, sizeof(*work));
    work->head.strategy_index = STRATEGY_TAIL_RELAYOUT;
    work->cuts = (tail_cut_t *)calloc(TAIL_CUTS_FIRST_CAPACITY, sizeof(tail_cut_t));
    work->fresh.items =
        (variant_stats_t *)calloc(TAIL_VARIANTS_FIRST_CAPACITY, sizeof(variant_stats_t));
    work->continued.items =
        (variant_stats_t *)calloc(TAIL_VARIANTS_FIRST_CAPACITY, sizeof(variant_stats_t));
    work->current =
        (variant_stats_t *)calloc(TAIL_CURRENT_FIRST_CAPACITY, sizeof(variant_stats_t));
    if (work->cuts == NULL || work->fresh.items == NULL || work->continued.items == NULL ||
        work->current == NULL || !placement_list_reserve(TAIL_BEST_FIRST_CAPACITY, &work->variant_best))
        return 0;
    work->cut_capacity = TAIL_CUTS_FIRST_CAPACITY;
    work->fresh.capacity = work->continued.capacity = TAIL_VARIANTS_FIRST_CAPACITY;
    work->current_capacity = TAIL_CURRENT_FIRST_CAPACITY;
    variant_list_clear(&work->fresh);
    variant_list_clear(&work->continued);
    placement_list_empty(&work->variant_best);
    return 1;
}

// Frees the layout copied into each cut record but not its root: the chains are owned by the trees
// stack, and a record only refers to one of them.
static void cuts_clear(tail_work_t *work)
{
    for (int32_t i = 0; i < work->cut_count; i++)
        placement_list_free(&work->cuts[i].layout);
    work->cut_count = 0;
}

// Makes the record ready for another run while keeping the arrays. Trees, cuts and both variant
// lists must go together, because a variant holds a pointer into a tree and an index into the
// cuts; keeping one of them would leave it referring to freed nodes or to records of a later run.
void tail_work_empty(tail_work_t *work)
{
    search_node_stack_clear(&work->trees);
    cuts_clear(work);
    variant_list_clear(&work->fresh);
    variant_list_clear(&work->continued);
    work->current_count = 0;
    work->serial = 0;
    placement_list_empty(&work->variant_best);
}

// The final memset leaves null pointers and zero counts, so a second call finds nothing to free
// and tail_work_init can be run on the record again.
void tail_work_free(tail_work_t *work)
{
    search_node_stack_free(&work->trees);
    cuts_clear(work);
    free(work->cuts);
    free(work->fresh.items);
    free(work->continued.items);
    free(work->current);
    free(work->items.items);
    placement_list_free(&work->variant_best);
    solution_free(&work->work_area);
    memset(work, 0, sizeof(*work));
}

/* Room for one more record in an array that starts at `first` (2 when grown from empty) and
 * doubles. 1, or 0 out of memory (the array unchanged). */
static int array_room(void **items, int32_t count, int32_t *capacity, size_t size, int32_t first)
{
    if (count < *capacity)
        return 1;
    const int64_t grown = *capacity > 0 ? (int64_t)*capacity * 2 : (first > 0 ? first : 2);
    // Bounds the new size in bytes, not in records, to the int32 range; the doubling is done in 64
    // bits so that it cannot overflow before this test.
    if (grown > INT32_MAX / (int64_t)size)
        return 0;
    void *more = realloc(*items, (size_t)grown * size);
    if (more == NULL)
        return 0;
    // realloc leaves the added part undefined. Zeroing it gives grown arrays the same state as the
    // calloc blocks of tail_work_init.
    memset((char *)more + (size_t)*capacity * size, 0, (size_t)(grown - *capacity) * size);
    *items = more;
    *capacity = (int32_t)grown;
    return 1;
}

// Copies the variant, so the caller's record may be a local one. A successful append may move the
// array: pointers into the list taken before the call must be fetched again.
int variant_list_append(variant_list_t *list, const variant_stats_t *variant)
{
    if (!array_room((void **)&list->items, list->count, &list->capacity, sizeof(variant_stats_t),
                    2))
        return 0;
    list->items[list->count++] = *variant;
    return 1;
}

/* ---- the arithmetic ---- */

int32_t tail_round_cap(int32_t p)
{
    // The cap on layouts for a tail of p movable pieces rises in bands: 4 pieces give 75, 5 give
    // 100, 9 give 120, 10 give 125, 19 give 147 (22.5 is truncated), 20 give 150, 49 give 295, and
    // 50 or more give 300.
    if (p <= 4)
        return 75;
    if (p <= 9)
        return 100 + 5 * (p - 5);
    if (p <= 19)
        return 125 + (int32_t)(2.5 * (p - 10));
    if (p <= 29)
        return 150 + 5 * (p - 20);
    if (p <= 39)
        return 200 + 5 * (p - 30);
    if (p <= 49)
        return 250 + 5 * (p - 40);
    return 300;
}

// The factor applied to a variant's mean gain after r layouts against a cap of c. The divisions
// are integer ones, so it falls in steps and not along a slope. With c = 100: 1.25 up to r = 99,
// 1.15 from 100, 0.9 from 200, 0.6 from 300, 0.1 from 400 to 599 and -1.0 from 600.
double tail_decay(int32_t r, int32_t c)
{
    if (c <= 0)
        return -1.0;
    const int64_t r64 = r, c64 = c;
    if (r64 <= c64)
        return 1.25 - (double)(r64 / c64) * 0.1;
    if (r64 <= 2 * c64)
        return 1.15 - (double)((r64 - c64) / c64) * 0.25;
    if (r64 <= 3 * c64)
        return 0.9 - (double)((r64 - 2 * c64) / c64) * 0.3;
    if (r64 <= 4 * c64)
        return 0.6 - (double)((r64 - 3 * c64) / c64) * 0.5;
    if (r64 <= 6 * c64)
        return 0.1 - (double)((r64 - 4 * c64) / (2 * c64)) * 1.1;
    return -1.0;
}

// Predicts the efficiency in percent when the tail loses the share factor x gain of its waste.
// Free area 400, waste 0.4, gain 0.5 and factor 1 keep 0.8 of the room, so the tail needs 500;
// with 100 of fixed area, width 10 and boundary 40 the length is 600 / 10 + 40 = 100, and a total
// area of 800 gives 80 %. The result is -1.0 when an input is not finite or no positive length
// follows.
double tail_expected_efficiency(int64_t area, int64_t free_area, double waste, double gain,
                                double factor, int64_t fixed_right, int32_t boundary,
                                int32_t width)
{
    if (!isfinite(waste) || !isfinite(gain) || !isfinite(factor) || width <= 0)
        return -1.0;
    const double kept = 1.0 - (1.0 - factor * gain) * waste;
    if (!(kept > 0.0))
        return -1.0;
    const double w = (double)width;
    const double length = ((double)free_area / kept + (double)fixed_right) / w + (double)boundary;
    const double denominator = length * w / 100.0;
    if (!(denominator > 0.0) || !isfinite(denominator))
        return -1.0;
    const double e = (double)area / denominator;
    return isfinite(e) ? e : -1.0;
}

// The share of the room right of the boundary, less the fixed area there, that the tail's pieces
// leave empty. Length 100, boundary 40, width 10 and fixed area 100 leave room for 500; a free
// area of 400 then wastes 0.2. Without positive room the result is NaN, which
// tail_expected_efficiency turns into -1.0.
double tail_waste_share(int64_t free_area, int32_t length, int32_t boundary, int32_t width,
                        int64_t fixed_right)
{
    const double room =
        ((double)length - (double)boundary) * (double)width - (double)fixed_right;
    if (!(room > 0.0))
        return NAN;
    return 1.0 - (double)free_area / room;
}

// Lowers the expected efficiency of a variant that has used up its cap and a quarter more while
// promising hardly anything beyond its best. The three margins widen with the layouts spent: for c
// = 40 the first set applies from r = 51, the second from 91, the third from 131.
double tail_rate_score(double e, double best, int32_t r, int32_t c)
{
    const int64_t r64 = r, c64 = c, quarter = c64 / 4;
    if (r64 <= c64 + quarter)
        return e;
    double g, f, h;
    if (r64 <= 2 * c64 + quarter) {
        g = 0.005, f = 0.02, h = 0.05;
    } else if (r64 > 3 * c64 + quarter) {
        g = 0.03, f = 0.05, h = 0.3;
    } else {
        g = 0.02, f = 0.04, h = 0.1;
    }
    // A distance under g gives -1.0, which makes tail_lists_refresh drop the variant; under f it
    // costs 5 points; between f and h the cost fades to nothing. With the first margins, e = 80
    // and m = 0.035, half of the way is left, so the score is 80 - 0.5 x 20 x 0.1 = 79.
    const double m = fabs(e - best);
    if (m < g)
        return -1.0;
    if (m < f)
        return e - 5.0;
    if (m < h)
        return e - (1.0 - (m - f) / (h - f)) * (100.0 - e) * 0.1;
    return e;
}

/* ---- cuts ---- */

static int group_member(const int32_t *flags, int32_t flag_count, int32_t class_index)
{
    // The range test matters for pieces without a variant: tail_pieces_of gives them class -1,
    // which counts as outside the group.
    return class_index >= 0 && class_index < flag_count && flags[class_index] != 0;
}

// Finds the first movable piece that ends beyond the fixed pieces listed before it. The search for
// it stops there, so fixed pieces later in the list do not count. A negative result means the
// layout has no usable cut.
int32_t tail_cut_index(const tail_piece_t *pieces, int32_t n, int32_t length,
                       const int32_t *group_flags, int32_t flag_count)
{
    int64_t a = 0;
    int32_t index = -1;
    for (int32_t i = 0; i < n && index < 0; i++) {
        if (pieces[i].kind == PLACEMENT_KIND_FIXED)
            a = std::max<int64_t>(a, pieces[i].right_end);
        else if (pieces[i].kind == PLACEMENT_KIND_STENCIL && pieces[i].right_end > a)
            index = i;
    }
    if (index < 0)
        return TAIL_CUT_UNCHOSEN;
    // Keeps at least one placement, and about a tenth of the list, in front of the cut: for n = 35
    // the cut is never before index 4. For a very short list this can reach n, which
    // tail_cut_choose checks.
    const int32_t least = 1 + n / 10;
    index = std::max(index, least);
    if (group_flags == NULL)
        return index;
    /* A layout of the group re-layout strategy holds its group's pieces together after the
     * prefix: the cut goes before the part of them that reaches back by their largest extent. */
    int64_t c = 0;
    int32_t i = index;
    for (; i < n; i++) {
        if (pieces[i].kind != PLACEMENT_KIND_STENCIL)
            continue;
        if (!group_member(group_flags, flag_count, pieces[i].class_index))
            break;
        a = std::max<int64_t>(a, pieces[i].right_end);
        c = std::max<int64_t>(c, pieces[i].extent);
    }
    // No cut when the group's pieces run to the end of the list, when they already reach the full
    // length, or when reaching back by the largest extent would pass the left edge.
    if (i >= n || a == length || a - c <= 0)
        return TAIL_CUT_UNCHOSEN;
    // The scan restarts at the front because list order need not follow right ends. With group
    // pieces ending at 500 and a largest extent of 120, the cut goes before the first movable
    // piece that ends beyond 380.
    for (int32_t j = 0; j < n; j++) {
        if (pieces[j].kind == PLACEMENT_KIND_STENCIL && pieces[j].right_end > a - c)
            return std::max(j, least);
    }
    return TAIL_CUT_UNCHOSEN;
}

// Divides sum pieces into layers of equal size, with the smallest step that keeps to the layer
// limit. What does not divide evenly goes to skipped and stays in front of the cut. Sum 23 with
// limits of 10 layers and step 3 gives step 3 (step 2 would need 11 layers), 7 layers, 6 steps and
// 2 skipped.
void tail_cut_plan(int32_t sum, int32_t layer_limit, int32_t step_limit, tail_cut_plan_t *plan)
{
    assert(layer_limit > 0 && step_limit > 0);
    int32_t taken = -1;
    // sum / c only grows as c falls, so the loop can stop at the first step size that needs too
    // many layers; the last one taken is the smallest that fits.
    for (int32_t c = step_limit; c > 0 && sum / c <= layer_limit; c--)
        taken = c;
    // When even the largest step needs too many layers, the layer count is cut off at the limit
    // instead: 50 pieces with limits 10 and 3 give 10 layers of 3 and 20 skipped.
    const int32_t c = taken > 0 ? taken : step_limit;
    const int32_t d = std::min(sum / c, layer_limit);
    plan->step_size = c;
    plan->layers = d;
    plan->steps = d - 1;
    plan->skipped = sum - c * d;
}

// The number of nodes after the root, chosen so that the last node still leaves a few pieces free
// to move. With d layers (steps = d - 1), step 1 stops with 3 pieces free, step 2 with 4 and step
// 3 with 3. Short plans give 0, a chain of the root alone.
int32_t tail_chain_children(int32_t steps, int32_t step_size)
{
    const int32_t children = step_size == 1 ? steps - 2 : step_size == 3 ? steps : steps - 1;
    return std::max(0, children);
}

static int32_t movable_from(const tail_piece_t *pieces, int32_t n, int32_t from)
{
    int32_t sum = 0;
    for (int32_t i = from; i < n; i++)
        sum += pieces[i].kind == PLACEMENT_KIND_STENCIL;
    return sum;
}

/* The index after `count` more movable pieces from `index` (n when the list ends first). */
static int32_t skip_movable(const tail_piece_t *pieces, int32_t n, int32_t index, int32_t count)
{
    // The index stops directly after the last piece counted, so fixed placements that follow it
    // belong to the next stretch. A count of 0 returns the index unchanged.
    while (count > 0 && index < n) {
        if (pieces[index].kind == PLACEMENT_KIND_STENCIL)
            count--;
        index++;
    }
    return count > 0 ? n : index;
}

// Turns the raw cut into one whose tail divides evenly into layers. Each adjustment moves the cut
// to the right, so more pieces stay fixed. The plan is cleared first, and stays zero when the cut
// is refused before planning.
int32_t tail_cut_choose(const tail_piece_t *pieces, int32_t n, int32_t length,
                        const int32_t *group_flags, int32_t flag_count, int32_t piece_limit,
                        int32_t layer_limit, int32_t step_limit, tail_cut_plan_t *plan)
{
    memset(plan, 0, sizeof(*plan));
    int32_t index = tail_cut_index(pieces, n, length, group_flags, flag_count);
    if (index < 0 || index >= n)
        return TAIL_CUT_NONE;
    int32_t sum = movable_from(pieces, n, index);
    if (sum <= 2)
        return TAIL_CUT_NONE;
    // With 50 movable pieces behind the cut and a limit of 23, the cut passes 27 of them and
    // exactly 23 remain. tail_cut_plan may then skip more: limits of 10 layers and step 3 skip 2
    // and leave 21, which is 7 layers of 3.
    if (piece_limit < sum) {
        index = skip_movable(pieces, n, index, sum - piece_limit);
        if (index >= n)
            return TAIL_CUT_NONE;
        sum = piece_limit;
    }
    tail_cut_plan(sum, layer_limit, step_limit, plan);
    if (plan->skipped > 0)
        index = skip_movable(pieces, n, index, plan->skipped);
    return index >= n ? TAIL_CUT_NONE : index;
}

int32_t tail_keep_variants(const double *efficiencies, int32_t n, int32_t *kept, int *relaxed)
{
    *relaxed = 0;
    if (n <= 0)
        return 0;
    // The efficiencies must come sorted from best to worst, since the first and last give the
    // spread. Kept are those within the best tenth of it; if fewer than three are, the threshold
    // is relaxed once. For 90, 88, 85, 80 the threshold is 89; 88 misses it and relaxes it to
    // 87.5, so it is kept, and 85 ends the scan with two.
    double threshold = efficiencies[0] - (efficiencies[0] - efficiencies[n - 1]) * 0.1;
    int32_t count = 0;
    for (int32_t i = 0; i < n && count < TAIL_KEEP_LIMIT; i++) {
        if (efficiencies[i] < threshold) {
            if (count >= 3 || *relaxed)
                break;
            *relaxed = 1;
            threshold = efficiencies[i] - 0.5;
        }
        kept[count++] = i;
    }
    return count;
}

/* ---- the strategy's view ---- */

static const variant_table_t *tail_variant_table(const manager_t *manager)
{
    return manager != NULL && manager->stencil_set != NULL ? manager->stencil_set->variants : NULL;
}

static int32_t saturate_i32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : (int32_t)value;
}

static int32_t saturate_trunc(double value)
{
    // Only NaN differs from itself. It and the two limits are sorted out before the cast, because
    // converting a double outside the int32 range is undefined in C++.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)value;
}

/* The cut rules' view of a layout's placements: an array of n (freed by the caller), or NULL. */
static tail_piece_t *tail_pieces_of(const manager_t *manager, const placement_list_t *list)
{
    // At least one element is requested, so that an empty layout does not yield a null pointer
    // that callers would take for lack of memory.
    tail_piece_t *pieces =
        (tail_piece_t *)calloc((size_t)std::max(1, list->count), sizeof(tail_piece_t));
    if (pieces == NULL)
        return NULL;
    const variant_table_t *table = tail_variant_table(manager);
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        const placement_variant_t *v = placement_variant_of(p, table);
        tail_piece_t *piece = &pieces[i];
        piece->kind = p->kind;
        piece->class_index = v != NULL ? v->class_index : -1;
        piece->extent = v != NULL ? v->x_extent : 0;
        // Summed in 64 bits and then clamped, so a position near the int limit cannot wrap to a
        // negative end. A placement without a variant has its x as its right end.
        piece->right_end =
            saturate_i32((int64_t)p->x + (v != NULL ? (int64_t)v->x_extent - v->limits[3] : 0));
    }
    return pieces;
}

static search_t *work_search(tail_relayout_strategy_t *strategy)
{
    return strategy->head.search;
}

/* The group whose flags rule a candidate's cut, when a group option produced it. */
static const class_group_t *producer_group(const placement_list_t *layout)
{
    // The attached option is read through its common head first, and only the strategy index
    // stored there permits the cast to a group.
    const strategy_option_t *option = (const strategy_option_t *)layout->attached;
    return option != NULL && option->strategy_index == STRATEGY_GROUP_RELAYOUT
               ? (const class_group_t *)option
               : NULL;
}

/* The strategy whose steps made a layout; the class-ratio strategy stands in for none. */
static search_strategy_t *producer_strategy(search_t *search, const placement_list_t *layout)
{
    const strategy_option_t *option = (const strategy_option_t *)layout->attached;
    int32_t index = option != NULL ? option->strategy_index : STRATEGY_CLASS_RATIO;
    if (index < 0 || index >= search->strategy_count)
        index = STRATEGY_CLASS_RATIO;
    return search->strategies[index];
}

/* Chooses the cut of a candidate once; its index, or TAIL_CUT_NONE. */
static int32_t candidate_cut(tail_relayout_strategy_t *strategy, tail_candidate_t *candidate)
{
    // The cut, step size and steps are kept in the candidate, so rating and cutting work from the
    // same plan. If the piece view cannot be allocated the candidate stays unchosen and the next
    // call tries again.
    if (candidate->cut_index != TAIL_CUT_UNCHOSEN)
        return candidate->cut_index;
    manager_t *manager = work_search(strategy)->manager;
    tail_piece_t *pieces = tail_pieces_of(manager, &candidate->layout);
    if (pieces == NULL)
        return TAIL_CUT_UNCHOSEN;
    const class_group_t *group = producer_group(&candidate->layout);
    tail_cut_plan_t plan;
    const tail_settings_t *s = &strategy->settings;
    candidate->cut_index = tail_cut_choose(
        pieces, candidate->layout.count, candidate->layout.length,
        group != NULL ? group->flags.items : NULL, group != NULL ? group->flags.count : 0,
        candidate->piece_limit, s->layer_limit, s->step_limit, &plan);
    candidate->step_size = plan.step_size;
    candidate->steps = plan.steps;
    free(pieces);
    return candidate->cut_index;
}

/* The tail model of a layout C started from the first s_count placements `start` with the area
 * s_area, as a variant whose best is best_length and best_efficiency. */
static void tail_stats(const manager_t *manager, const placement_list_t *c,
                       const placement_t *start, int32_t s_count, int64_t s_area,
                       int32_t best_length, double best_efficiency, variant_stats_t *stats)
{
    const variant_table_t *table = tail_variant_table(manager);
    // The first s_count placements of c must be the same pieces as those in start, because the
    // tail is taken as whatever c lists from s_count on. The area difference is then the area of
    // the tail's pieces alone.
    stats->free_area = c->area_placed - s_area;
    int64_t smallest_x = INT64_MAX, largest_extent = 0;
    int32_t tail = 0;
    for (int32_t i = std::max(0, s_count); i < c->count; i++) {
        const placement_t *p = &c->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL)
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        smallest_x = std::min<int64_t>(smallest_x, p->x);
        largest_extent = std::max<int64_t>(largest_extent, v != NULL ? v->x_extent : 0);
        tail++;
    }
    // The model's left edge lies one largest extent before the leftmost tail piece, but not below
    // 0. Tail pieces starting at 300 with a largest extent of 120 give boundary 180; fixed pieces
    // that reach beyond it are charged through fixed_area_right.
    const int64_t boundary = tail > 0 ? std::max<int64_t>(0, smallest_x - largest_extent) : 0;
    stats->boundary = saturate_i32(boundary);
    stats->tail_pieces = tail;
    double fixed = 0.0;
    for (int32_t i = 0; manager != NULL && i < s_count; i++) {
        const placement_t *p = &start[i];
        if (p->kind == PLACEMENT_KIND_STENCIL || p->kind == PLACEMENT_KIND_FIXED)
            fixed += placement_area_right_of(p, manager, stats->boundary);
    }
    // The test precedes the cast because a double beyond the int64 range has no defined
    // conversion.
    stats->fixed_area_right = fixed >= 9.0e18 ? INT64_MAX : (int64_t)fixed;
    stats->gain_samples = 1;
    // A gain here is the share of the gap to 100 % that was closed, not a number of points: from
    // 80 to 85 it is 5 / 20 = 0.25. No improvement counts as 0, and the value is the first sample
    // of the mean that tail_continue carries on.
    stats->mean_gain = best_efficiency > c->efficiency && c->efficiency < 100.0
                           ? (best_efficiency - c->efficiency) / (100.0 - c->efficiency)
                           : 0.0;
    stats->best_length = best_length;
    stats->best_efficiency = best_efficiency;
    const int32_t width = manager != NULL ? manager->params.marker_width : 0;
    stats->waste = tail_waste_share(stats->free_area, best_length, stats->boundary, width,
                                    stats->fixed_area_right);
}

/* Running mean of a gain with its count. */
static void gain_add(double *mean, int32_t *count, double d)
{
    *mean = ((double)*count * *mean + d) / (double)(*count + 1);
    (*count)++;
}

/* The expected gain of a candidate from the tail gains its producers learnt. */
static double expected_gain(tail_relayout_strategy_t *strategy, const placement_list_t *layout)
{
    // Goes from the most specific experience to the least: the group's own mean, then that of the
    // strategy that made the layout, then half of this strategy's mean over all producers. The
    // result is in efficiency points, unlike the mean_gain share of a variant.
    const class_group_t *group = producer_group(layout);
    if (group != NULL && group->tail_gain_count > 0)
        return group->tail_gain_mean;
    const search_strategy_t *producer = producer_strategy(work_search(strategy), layout);
    if (producer->tail_gain_count > 0)
        return producer->tail_gain_mean;
    return strategy->head.tail_gain_mean * 0.5;
}

// Records the points a kept variant won over the layout it was cut from, with a loss counted as 0.
// These are the means expected_gain reads when it rates later candidates.
static void gain_bookkeeping(tail_relayout_strategy_t *strategy, const placement_list_t *layout,
                             double best_efficiency)
{
    const double d = std::max(best_efficiency - layout->efficiency, 0.0);
    gain_add(&strategy->head.tail_gain_mean, &strategy->head.tail_gain_count, d);
    search_strategy_t *producer = producer_strategy(work_search(strategy), layout);
    // A layout made by this strategy itself has already been counted above; without the test its
    // gain would enter the same mean twice.
    if (producer != &strategy->head)
        gain_add(&producer->tail_gain_mean, &producer->tail_gain_count, d);
    class_group_t *group = (class_group_t *)producer_group(layout);
    if (group != NULL)
        gain_add(&group->tail_gain_mean, &group->tail_gain_count, d);
}

// Estimates for each candidate the efficiency a tail search could reach, and leaves -1.0 in
// expected_efficiency where no cut is possible. The cut is chosen here on first use, so a
// candidate that is rated needs no new plan in tail_cut.
void tail_candidates_rate(tail_relayout_strategy_t *strategy)
{
    search_t *search = work_search(strategy);
    const manager_t *manager = search->manager;
    const placement_list_t *working = &manager->working_solution.list;
    const int32_t width = manager->params.marker_width;
    const variant_table_t *table = tail_variant_table(manager);
    for (int32_t k = 0; k < strategy->candidate_count; k++) {
        tail_candidate_t *r = &strategy->candidates[k];
        variant_stats_t *stats = &r->stats;
        const int32_t cut = candidate_cut(strategy, r);
        if (cut < 0) {
            stats->expected_efficiency = -1.0;
            continue;
        }
        const placement_list_t *layout = &r->layout;
        int64_t area = working->area_placed;
        int64_t length = working->count > 0 ? working->length : 0;
        for (int32_t i = 0; i < cut && i < layout->count; i++) {
            const placement_t *p = &layout->items[i];
            const placement_variant_t *v = placement_variant_of(p, table);
            if (p->kind != PLACEMENT_KIND_STENCIL || v == NULL)
                continue;
            // The working solution's area already includes its own placements; adding those with
            // lower indices again would count them twice.
            if (i >= working->count)
                area += v->current_area;
            length = std::max<int64_t>(length, (int64_t)p->x + v->x_extent - v->limits[3]);
        }
        // When the part before the cut already reaches the full length, moving the tail cannot
        // shorten the layout. Storing TAIL_CUT_NONE makes the refusal lasting, so tail_cut returns
        // early for this candidate too.
        if (length == layout->length) {
            r->cut_index = TAIL_CUT_NONE;
            stats->expected_efficiency = -1.0;
            continue;
        }
        tail_stats(manager, layout, layout->items, cut, area, layout->length, layout->efficiency,
                   stats);
        // The expected points are turned into a length and a waste share: at efficiency 80 with 2
        // points expected, e is 82, the layout would have the length its area needs at 82 %, and
        // the gain share is 2 / 20 = 0.1.
        const double e = layout->efficiency + expected_gain(strategy, layout);
        const double unit = e * (double)width / 100.0;
        if (!(unit > 0.0)) {
            stats->expected_efficiency = -1.0;
            continue;
        }
        const int32_t expected_length = saturate_trunc((double)layout->area_placed / unit);
        const double gain = e > layout->efficiency && layout->efficiency < 100.0
                                ? (e - layout->efficiency) / (100.0 - layout->efficiency)
                                : 0.0;
        const double waste = tail_waste_share(stats->free_area, expected_length, stats->boundary,
                                              width, stats->fixed_area_right);
        // The factor 1.25 is what tail_decay returns for a variant still below its round cap, so
        // candidates and little-used variants are rated on the same scale.
        stats->expected_efficiency =
            tail_expected_efficiency(layout->area_placed, stats->free_area, waste, gain, 1.25,
                                     stats->fixed_area_right, stats->boundary, width);
    }
}

// Rates the variants again, orders them from worst to best and drops the hopeless ones.
// tail_continue takes the last item, so this must have run after the latest changes for that item
// to be the best.
void tail_lists_refresh(tail_relayout_strategy_t *strategy, variant_list_t *list)
{
    tail_work_t *work = &strategy->work;
    const int32_t width = work_search(strategy)->manager->params.marker_width;
    for (int32_t i = 0; i < list->count; i++) {
        variant_stats_t *v = &list->items[i];
        const search_node_t *node = v->node;
        const tail_cut_t *cut = v->cut_record >= 0 && v->cut_record < work->cut_count
                                    ? &work->cuts[v->cut_record]
                                    : NULL;
        // A variant whose start layout is already as long as its best has nothing to win, as its
        // fixed part alone sets the length. Like one without a node or cut record it gets -1.0 and
        // is removed below.
        if (node == NULL || cut == NULL || v->best_length == node->solution.list.length) {
            v->rate_score = -1.0;
            continue;
        }
        const double b = tail_decay(v->rounds_done, v->round_cap);
        list->decay = b;
        const double e =
            tail_expected_efficiency(cut->layout.area_placed, v->free_area, v->waste, v->mean_gain,
                                     b, v->fixed_area_right, v->boundary, width);
        v->expected_efficiency = e;
        v->rate_score = e < 0.0 ? -1.0
                                : tail_rate_score(e, v->best_efficiency, v->rounds_done,
                                                  v->round_cap);
    }
    std::stable_sort(list->items, list->items + list->count,
                     [](const variant_stats_t &a, const variant_stats_t &b) {
                         return a.rate_score < b.rate_score;
                     });
    // After the ascending sort the negative scores stand together at the front, so one move closes
    // the gap and keeps the order of the rest.
    int32_t dead = 0;
    while (dead < list->count && list->items[dead].rate_score < 0.0)
        dead++;
    if (dead > 0) {
        memmove(list->items, list->items + dead,
                (size_t)(list->count - dead) * sizeof(variant_stats_t));
        list->count -= dead;
    }
    list->best = list->count > 0 ? list->items[list->count - 1].rate_score : -1.0;
}

/* ---- trimming ---- */

static int node_referenced(const tail_work_t *work, const search_node_t *node)
{
    // The nodes are compared by address in both lists. A score of 0.0 counts as alive, which is
    // why tail_cut gives that value to variants not yet rated.
    const variant_list_t *lists[2] = {&work->fresh, &work->continued};
    for (const variant_list_t *list : lists)
        for (int32_t i = 0; i < list->count; i++)
            if (list->items[i].node == node && list->items[i].rate_score >= 0.0)
                return 1;
    return 0;
}

/* Frees the solutions of a chain's unreferenced nodes; 1 when some node is referenced. */
static int chain_trim(const tail_work_t *work, search_node_t *node)
{
    // Unreferenced nodes lose only their solution, the bulky part, while the nodes themselves
    // stay: the links to later nodes that may still be in use run through them.
    int referenced = 0;
    while (node != NULL) {
        if (node_referenced(work, node))
            referenced = 1;
        else
            solution_free(&node->solution);
        node = node->child_count > 0 ? node->children[0] : NULL;
    }
    return referenced;
}

// Releases whole chains once no live variant starts from any of their nodes. Emptied stack slots
// are set to null rather than closed up, and the loop skips such slots the next time.
void tail_trees_trim(tail_relayout_strategy_t *strategy)
{
    tail_work_t *work = &strategy->work;
    for (int32_t t = 0; t < work->trees.top; t++) {
        search_node_t *root = work->trees.items[t];
        if (root == NULL || chain_trim(work, root))
            continue;
        // The cut record outlives its chain, since variants refer to cuts by index and removing
        // one would shift the others. Its root is cleared before the chain is freed so that it
        // does not point to released memory.
        for (int32_t c = 0; c < work->cut_count; c++)
            if (work->cuts[c].root == root)
                work->cuts[c].root = NULL;
        search_node_free(root);
        free(root);
        work->trees.items[t] = NULL;
    }
}

/* ---- the rounds ---- */

static os_critical_section_t *tail_lock(const manager_t *manager)
{
    // A null result tells the callers to go without locking, which suffices when a single context
    // runs or the manager's lock is switched off.
    return manager->lock_on && manager->context_count > 1 ? manager->lock : NULL;
}

// Asked by a context before its next layout. The test and the increment happen under one lock, so
// several contexts share the count and together start no more than layouts_per_variant layouts.
static int fixed_cap_continue(placement_context_t *context)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)context->owner;
    search_t *search = work_search(strategy);
    os_critical_section_t *lock = tail_lock(search->manager);
    if (lock != NULL)
        os_critical_section_enter(lock);
    // Comparing for equality is enough, because tail_cut sets rounds to 0 before each node and the
    // count rises by one at a time.
    const int answer = search->rounds != strategy->settings.layouts_per_variant &&
                       !manager_stop_requested(search->manager) &&
                       run_clock_now() < search->deadline;
    if (answer)
        search->rounds++;
    if (lock != NULL)
        os_critical_section_leave(lock);
    return answer;
}

// The limit for continuations: the variant's own round cap together with the general conditions of
// the search. tail_continue sets both rounds and variant_round_cap before the contexts start.
static int budget_allows(search_t *search, const void *arg)
{
    (void)arg;
    return search->rounds != search->variant_round_cap && search_may_continue(search);
}

static int budgeted_continue(placement_context_t *context)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)context->owner;
    search_t *search = work_search(strategy);
    return search_budgeted_round(search, tail_lock(search->manager), budget_allows, NULL);
}

// Takes a context's finished layout into the variant's best and, if it is good enough, into the
// manager's. Both lists are shared by all contexts, so comparing and copying happen under the
// lock; otherwise two contexts could each pass the test and the worse one overwrite the better.
static void variant_layout_done(placement_context_t *context)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)context->owner;
    search_t *search = work_search(strategy);
    manager_t *manager = search->manager;
    placement_list_t *best = &strategy->work.variant_best;
    os_critical_section_t *lock = tail_lock(manager);
    if (lock != NULL)
        os_critical_section_enter(lock);
    // The manager's best is tested only inside this branch: a layout that does not beat the
    // variant's best cannot beat the manager's either, as that earlier one was already offered to
    // it.
    if (context->new_layout && placement_list_is_better(manager, &context->list, best)) {
        if (placement_list_is_better(manager, &context->list, &manager->best_list) &&
            placement_list_assign(&context->list, &manager->best_list)) {
            context->improved = 1;
            search->flags |= SEARCH_FLAG_IMPROVED;
        }
        // The shared length cap follows only a copy that succeeded, so it never promises a length
        // for which no layout is held.
        if (placement_list_assign(&context->list, best))
            search->length_cap = best->length;
    }
    // Done for each report, improved or not, so a context also picks up a shorter cap that another
    // context has found in the meantime.
    context->length_cap = search->length_cap;
    if (lock != NULL)
        os_critical_section_leave(lock);
}

// Both sets share the handler for finished layouts and differ in what ends a round. variant_round
// looks them up, so this must have run before the first cut or continuation.
void tail_cuts_register_hooks(void)
{
    round_hook_set_register(ROUND_HOOKS_VARIANTS_CAPPED, fixed_cap_continue, variant_layout_done,
                            NULL);
    round_hook_set_register(ROUND_HOOKS_VARIANTS_BUDGETED, budgeted_continue,
                            variant_layout_done, NULL);
}

/* What a producer replay changed, to be put back. */
typedef struct tail_replay_t {
    int window;
    double window_ratio;
    int32_t alternative;
} tail_replay_t;

static void replay_apply(search_t *search, const placement_list_t *layout, tail_replay_t *replay)
{
    *replay = tail_replay_t{0, 0.0, 0};
    const strategy_option_t *option = (const strategy_option_t *)layout->attached;
    const int32_t index = option != NULL ? option->strategy_index : -1;
    // The variant rounds are to run under the settings that produced the layout. A class-ratio
    // option brings its weights back; for any other producer the call with null is made, as
    // replay_undo does.
    weights_from_option(index == STRATEGY_CLASS_RATIO ? (const class_ratio_option_t *)option
                                                      : NULL,
                        search);
    search_block_t *block = search->manager->params.search_block;
    // The old window ratio and the alternative switch are saved before they are overwritten, and
    // window marks that there is something to restore. The alternative ratio is turned off so that
    // the option's own ratio applies.
    if (index == STRATEGY_WINDOW_RATIO && block != NULL) {
        replay->window = 1;
        replay->window_ratio = block->window_ratio;
        replay->alternative = block->alt_ratio_on;
        block->alt_ratio_on = 0;
        block->window_ratio = ((const ratio_option_t *)option)->window_ratio;
    }
}

// Must follow each replay_apply, or the producer's ratio and weights would leak into the searches
// that come next. The callers therefore leave their round loops with break and do not return in
// between.
static void replay_undo(search_t *search, const tail_replay_t *replay)
{
    search_block_t *block = search->manager->params.search_block;
    if (replay->window && block != NULL) {
        block->window_ratio = replay->window_ratio;
        block->alt_ratio_on = replay->alternative;
    }
    weights_from_option(NULL, search);
}

/* The contexts' seeds from a node (the defaults of a variant's first round without). */
static void seeds_load(manager_t *manager, const search_node_t *node)
{
    // Stored seeds are used only when there is one for each context; after a change in the number
    // of contexts the node starts from the defaults again.
    if (node != NULL && node->seeds != NULL && node->seed_count == manager->context_count) {
        manager_set_context_seeds(manager, node->seeds);
        return;
    }
    int32_t *seeds = (int32_t *)malloc((size_t)std::max(1, manager->context_count) * sizeof(int32_t));
    if (seeds == NULL) {
        manager_set_context_seeds(manager, NULL);
        return;
    }
    // Default seeds depend only on the context's index, so a first round starts each time from the
    // same values: 1, 8, 32, 96 for the first four contexts. The shift is done unsigned because a
    // signed one could overflow.
    seeds[0] = 1;
    for (int32_t j = 1; j < manager->context_count; j++)
        seeds[j] = (int32_t)((uint32_t)j << ((j + 2) % 32));
    manager_set_context_seeds(manager, seeds);
    free(seeds);
}

// Saves where the contexts' seeds stand after a round. A later continuation of the same node goes
// on from there instead of repeating the layouts already tried.
static void seeds_store(manager_t *manager, search_node_t *node)
{
    int32_t *seeds = NULL;
    const int32_t n = manager_get_context_seeds(manager, &seeds);
    if (n > 0)
        search_node_set_seeds(node, seeds, n);
    free(seeds);
}

/* One round of every context from a node's layout under a preset, measured. */
static void variant_round(tail_relayout_strategy_t *strategy, search_node_t *node, int budgeted)
{
    // Expects search->rounds and search->length_cap to be set by the caller, since the hooks start
    // counting and tightening from them. The variant's best is emptied first, so that afterwards
    // it holds a result of this round alone.
    search_t *search = work_search(strategy);
    manager_t *manager = search->manager;
    placement_list_empty(&strategy->work.variant_best);
    manager_load_solution(manager, &node->solution);
    seeds_load(manager, node);
    const round_hook_set_t *hooks =
        round_hook_set(budgeted ? ROUND_HOOKS_VARIANTS_BUDGETED : ROUND_HOOKS_VARIANTS_CAPPED);
    for (int32_t i = 0; i < manager->context_count; i++) {
        placement_context_t *context = &manager->contexts[i];
        context->first_phase = 0;
        if (budgeted)
            placement_preset_capped_limit(context, strategy, search->length_cap, hooks->keep_going,
                                          hooks->layout_done);
        else
            placement_preset_capped(context, strategy, hooks->keep_going, hooks->layout_done);
    }
    search_contexts_round(search);
    search_cpu_update(search, 1);
    seeds_store(manager, node);
}

/* A variant-best layout linked to its candidate's producer and offered to the layout pool. */
static void variant_best_offer(manager_t *manager, placement_list_t *best, void *producer)
{
    // Set before the offer because placement_list_empty cleared the link at the start of the
    // round. If the layout later becomes a candidate, its producer's group flags, settings and
    // gains are found through it.
    best->attached = producer;
    if (manager->layout_pool != NULL)
        layout_pool_offer(best, manager->layout_pool);
}

/* ---- the chain of a cut ---- */

static int tail_pass(manager_t *manager, solution_t *source, solution_t *target,
                     layout_item_list_t *items)
{
    layout_pass_t *pass = manager_layout_pass(manager);
    return pass != NULL &&
           layout_pass_rerun_bound(pass, source, target, items, NULL, NULL, NULL) != 0;
}

static void node_drop(search_node_t *node)
{
    search_node_free(node);
    free(node);
}

/* The right end of the farthest movable placement in [from, to), or `a` when none is farther. */
static int64_t movable_end(const tail_piece_t *pieces, int32_t from, int32_t to, int64_t a)
{
    for (int32_t i = from; i < to; i++)
        if (pieces[i].kind == PLACEMENT_KIND_STENCIL)
            a = std::max<int64_t>(a, pieces[i].right_end);
    return a;
}

/* Builds the chain of a cut into a new cut record. The record's index, or -1 when the cut was
 * dropped. */
static int32_t chain_build(tail_relayout_strategy_t *strategy, const tail_candidate_t *candidate,
                           const tail_piece_t *pieces)
{
    // The root fixes everything before the cut, and each child fixes step_size more movable pieces
    // on top of its parent. For a cut at 12 and step 3 with no fixed placements behind it, the
    // root holds items 0 to 11, the first child adds 12 to 14 and the second 15 to 17.
    tail_work_t *work = &strategy->work;
    search_t *search = work_search(strategy);
    manager_t *manager = search->manager;
    const placement_list_t *layout = &candidate->layout;
    const int32_t n = layout->count, cut = candidate->cut_index;
    if (!array_room((void **)&work->cuts, work->cut_count, &work->cut_capacity, sizeof(tail_cut_t),
                    2))
        return -1;
    search_node_t *root = search_node_create(NULL);
    if (root == NULL)
        return -1;
    solution_t *working = &manager->working_solution;
    work->items.count = 0;
    // Tracks how far the pieces fixed so far reach. Once that is the layout's own length, a deeper
    // node could not lead to a shorter layout, so building stops.
    int64_t a = working->list.count > 0 ? working->list.length : 0;
    a = movable_end(pieces, working->list.count, cut, a);
    // Pushing the root is the last condition on purpose: if an earlier step fails, node_drop can
    // free the root without leaving its pointer on the stack.
    if (!layout_items_append(&work->items, layout, working->list.count, cut, 1) ||
        a >= layout->length || manager_stop_requested(manager) ||
        !tail_pass(manager, working, &root->solution, &work->items) ||
        !search_node_stack_push(&work->trees, root)) {
        node_drop(root);
        return -1;
    }
    tail_cut_t *record = &work->cuts[work->cut_count];
    memset(record, 0, sizeof(*record));
    // The root is on the stack by now, so it must be popped before it is freed. cut_count has not
    // been raised yet, hence the unfinished record is not seen by cuts_clear and its layout is
    // freed here.
    if (!placement_list_assign(layout, &record->layout)) {
        work->trees.items[--work->trees.top] = NULL;
        node_drop(root);
        placement_list_free(&record->layout);
        return -1;
    }
    // The producer link is set by hand, as replay_apply and variant_best_offer read it from the
    // record.
    record->layout.attached = layout->attached;
    record->root = root;
    const int32_t c = std::max(1, candidate->step_size);
    const int32_t children = tail_chain_children(candidate->steps, c);
    search_node_t *parent = root;
    int32_t at = cut;
    for (int32_t k = 0; k < children; k++) {
        const int32_t next = skip_movable(pieces, n, at, c);
        search_node_t *child = search_node_create(parent);
        if (child == NULL)
            break;
        work->items.count = 0;
        a = movable_end(pieces, at, next, a);
        // A failed step ends the chain but does not undo it: the nodes built so far remain usable
        // starts, and the cut is kept even if only the root was made.
        if (!layout_items_append(&work->items, layout, at, next, 1) || a >= layout->length ||
            manager_stop_requested(manager) ||
            !tail_pass(manager, &parent->solution, &child->solution, &work->items)) {
            node_drop(child);
            break;
        }
        parent = child;
        at = next;
    }
    return work->cut_count++;
}

/* ---- a cut ---- */

static int current_room(tail_work_t *work)
{
    return array_room((void **)&work->current, work->current_count, &work->current_capacity,
                      sizeof(variant_stats_t), TAIL_CURRENT_FIRST_CAPACITY);
}

// Cuts a candidate and tries each node of the chain for a fixed number of layouts. The variants
// that did best go to the fresh list, from which tail_continue draws; the others live only in
// current until the next cut.
void tail_cut(tail_relayout_strategy_t *strategy, tail_candidate_t *candidate)
{
    if (candidate == NULL)
        return;
    tail_work_t *work = &strategy->work;
    search_t *search = work_search(strategy);
    manager_t *manager = search->manager;
    if (candidate_cut(strategy, candidate) < 0)
        return;
    tail_piece_t *pieces = tail_pieces_of(manager, &candidate->layout);
    if (pieces == NULL)
        return;
    // Sampling and resetting before the chain is built makes the total read afterwards the cost of
    // the building alone, which is charged to the search's CPU use. The rounds below are measured
    // in variant_round.
    workers_sample_times(manager);
    workers_reset_counters(manager);
    const int32_t record = chain_build(strategy, candidate, pieces);
    free(pieces);
    search->cpu_used += pool_thread_times_total(manager);
    if (record < 0 || manager_stop_requested(manager) || run_clock_now() >= search->deadline)
        return;
    // The pointer is good for this call only, as a later chain_build may move the array. Variants
    // therefore store the record's index.
    tail_cut_t *cut = &work->cuts[record];
    tail_replay_t replay;
    replay_apply(search, &cut->layout, &replay);
    search->flags &= ~(uint32_t)SEARCH_FLAG_IMPROVED;
    work->current_count = 0;
    for (search_node_t *node = cut->root; node != NULL;
         node = node->child_count > 0 ? node->children[0] : NULL) {
        if (manager_stop_requested(manager) || run_clock_now() >= search->deadline ||
            !current_room(work))
            break;
        // Each node starts without a length cap, so that it is judged by what it reaches itself. A
        // cap left over from the previous node would cut off layouts that are needed for the
        // comparison.
        search->length_cap = TAIL_NO_LENGTH;
        search->rounds = 0;
        variant_round(strategy, node, 0);
        variant_stats_t *v = &work->current[work->current_count++];
        memset(v, 0, sizeof(*v));
        v->cut_record = record;
        v->node = node;
        const placement_list_t *best = &work->variant_best;
        // A round may end without a finished layout. The variant then takes over the values of the
        // layout it was cut from, which counts as a gain of 0.
        const int completed = best->count > 0 && best->length != TAIL_NO_LENGTH;
        v->best_length = completed ? best->length : cut->layout.length;
        v->best_efficiency = completed ? best->efficiency : cut->layout.efficiency;
        if (completed)
            variant_best_offer(manager, &work->variant_best, cut->layout.attached);
        v->rounds_done = strategy->settings.layouts_per_variant;
    }
    if ((search->flags & SEARCH_FLAG_IMPROVED) && manager->best.best_hook != NULL)
        manager->best.best_hook(manager);
    replay_undo(search, &replay);

    // tail_keep_variants needs this order from best to worst. The stable sort leaves equal
    // variants in chain order, so the start with fewer fixed pieces comes first.
    std::stable_sort(work->current, work->current + work->current_count,
                     [](const variant_stats_t &a, const variant_stats_t &b) {
                         return a.best_efficiency > b.best_efficiency;
                     });
    if (work->current_count == 0 || work->current[0].best_length == TAIL_NO_LENGTH)
        return;
    double efficiencies[256];
    const int32_t n = std::min<int32_t>(work->current_count, 256);
    for (int32_t i = 0; i < n; i++)
        efficiencies[i] = work->current[i].best_efficiency;
    int32_t kept[TAIL_KEEP_LIMIT];
    int relaxed = 0;
    const int32_t count = tail_keep_variants(efficiencies, n, kept, &relaxed);
    for (int32_t k = 0; k < count; k++) {
        variant_stats_t v = work->current[kept[k]];
        const solution_t *start = &v.node->solution;
        v.serial = ++work->serial;
        // Builds the tail model from this node's start instead of the cut's, since deeper nodes
        // have fewer free pieces. It leaves node, cut_record and serial as they are, and the round
        // cap below depends on the tail_pieces it counts.
        tail_stats(manager, &cut->layout, start->list.items, start->list.count,
                   start->list.area_placed, v.best_length, v.best_efficiency, &v);
        v.rounds_done = strategy->settings.layouts_per_variant;
        v.round_cap = tail_round_cap(v.tail_pieces);
        // Placeholders until tail_lists_refresh rates the variant. The score must not be negative,
        // or tail_trees_trim would take the node for unused and free it.
        v.expected_efficiency = -1.0;
        v.rate_score = 0.0;
        // The gain is learnt only from variants that were kept and stored, so the ones filtered
        // out do not pull down the producers' means.
        if (variant_list_append(&work->fresh, &v))
            gain_bookkeeping(strategy, &cut->layout, v.best_efficiency);
    }
}

/* ---- a continuation ---- */

variant_list_t *tail_continue_list(tail_work_t *work)
{
    // Takes the list with the lower recorded cost, and the fresh one on a tie. If only one list
    // has variants it is chosen whatever its cost; null means nothing is left to continue.
    const int fresh = work->fresh.count > 0, continued = work->continued.count > 0;
    if (fresh && (!continued || work->fresh_cost <= work->continued_cost))
        return &work->fresh;
    return continued ? &work->continued : NULL;
}

// Gives the best variant of the chosen list one more budgeted round and updates its statistics. A
// fresh variant moves to the continued list for good, so later continuations find it there.
void tail_continue(tail_relayout_strategy_t *strategy)
{
    tail_work_t *work = &strategy->work;
    search_t *search = work_search(strategy);
    manager_t *manager = search->manager;
    variant_list_t *list = tail_continue_list(work);
    if (list == NULL)
        return;
    if (list == &work->fresh) {
        // The copy is made before the fresh list is shortened: if memory runs out, the variant is
        // still where it was.
        if (!variant_list_append(&work->continued, &work->fresh.items[work->fresh.count - 1]))
            return;
        work->fresh.count--;
        work->fresh.uses++;
    } else {
        work->continued.uses++;
    }
    // Fetched only after the append, which may have moved the array. Either way the variant to
    // continue is the last item: the one just moved, or the highest rated one.
    variant_stats_t *v = &work->continued.items[work->continued.count - 1];
    if (v->node == NULL || v->cut_record < 0 || v->cut_record >= work->cut_count)
        return;
    tail_cut_t *cut = &work->cuts[v->cut_record];
    tail_replay_t replay;
    replay_apply(search, &cut->layout, &replay);
    search->rounds = 0;
    search->flags &= ~(uint32_t)SEARCH_FLAG_IMPROVED;
    search->variant_round_cap = v->round_cap;
    // Unlike a first try, a continuation starts with the variant's best length as its cap. The
    // round cap applies to this round alone, because rounds was reset; rounds_done adds up over
    // all of them and drives tail_decay.
    search->length_cap = v->best_length;
    variant_round(strategy, v->node, 1);
    if ((search->flags & SEARCH_FLAG_IMPROVED) && manager->best.best_hook != NULL)
        manager->best.best_hook(manager);
    replay_undo(search, &replay);
    v->rounds_done += search->rounds;
    work->continuations++;

    const placement_list_t *best = &work->variant_best;
    const double x = best->count > 0 ? best->efficiency : -1.0;
    // Asks for at least 0.001 points, so that rounding differences do not pass for progress. A
    // round without a finished layout has x = -1.0 and ends in the other branch.
    if (x >= v->best_efficiency + 0.001) {
        const double gain =
            v->best_efficiency < 100.0 ? (x - v->best_efficiency) / (100.0 - v->best_efficiency)
                                       : 0.0;
        v->mean_gain = ((double)v->gain_samples * v->mean_gain + gain) / (v->gain_samples + 1);
        v->gain_samples++;
        v->best_efficiency = x;
        v->best_length = best->length;
        // Only the waste has to follow the new length. Free area, boundary and fixed area depend
        // on the start layout, which a continuation does not change.
        v->waste = tail_waste_share(v->free_area, v->best_length, v->boundary,
                                    manager->params.marker_width, v->fixed_area_right);
        variant_best_offer(manager, &work->variant_best, cut->layout.attached);
    } else {
        // A round without progress counts as a sample of 0: a mean of 0.2 from one sample becomes
        // 0.1, then about 0.067. That lowers the expected efficiency at the next refresh and gives
        // other variants a chance.
        v->mean_gain = v->mean_gain * (double)v->gain_samples / (double)(v->gain_samples + 1);
        v->gain_samples++;
    }
}
