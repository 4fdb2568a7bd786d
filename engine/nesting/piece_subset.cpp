/*
 * Gives a target group of pieces the arrangement of a template group, working on copies until the
 * last step. A context is sized first, then given its options and arrays, then the look-up tables
 * are built and fed the list's pieces, which fills two index arrays. Placing reads those indices,
 * picks a reference item, turns template positions into offsets, sets and fits the target block,
 * has the manager's compaction legalise it and shifts it to its start. The caller's list is
 * written after the last check has passed, so a refusal leaves it alone and shows in the context's
 * status.
 */
#include "piece_subset.h"

#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "compaction.h"
#include "geometry_arrays.h"
#include "layout_pass.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "relation_queries.h"
#include "run_state.h"
#include "stencil_set.h"

/* ---- the context ---- */

/* Every per-item array of the context, with its element size, for growing them together. */
static int items_grow(subset_context_t *subset, int32_t capacity)
{
    // Entry a here belongs to entry a of sizes below, so a new per-item array needs a line in both
    // tables at the same place. The addresses of the pointers are kept so that a moved block can
    // be stored back.
    void **arrays[] = {(void **)&subset->templates,       (void **)&subset->template_boxes,
                       (void **)&subset->overlap_counts,  (void **)&subset->target_boxes,
                       (void **)&subset->template_index,  (void **)&subset->target_index,
                       (void **)&subset->template_lookup, (void **)&subset->target_lookup};
    const size_t sizes[] = {sizeof(placement_t),
                            sizeof(subset_box_t),
                            sizeof(int32_t),
                            sizeof(subset_box_t),
                            sizeof(int32_t),
                            sizeof(int32_t),
                            sizeof(subset_lookup_entry_t),
                            sizeof(subset_lookup_entry_t)};
    for (size_t a = 0; a < sizeof(sizes) / sizeof(sizes[0]); a++) {
        // Each new pointer is stored at once. When a later array fails, the earlier ones are
        // merely larger than capacity says, and all of them are still owned by the context.
        void *grown = realloc(*arrays[a], (size_t)capacity * sizes[a]);
        if (grown == NULL)
            return 0;
        *arrays[a] = grown;
    }
    if (!placement_list_reserve(capacity, &subset->list))
        return 0;
    // Raised after all the arrays and the list have room, so capacity is a size that each of them
    // can hold.
    subset->capacity = capacity;
    subset->template_capacity = capacity;
    return 1;
}

subset_context_t *subset_context_create(struct manager_t *manager)
{
    // The zero fill matters: realloc of a NULL pointer allocates afresh in items_grow, and free
    // accepts the pointers that were not reached when creation fails halfway.
    subset_context_t *subset = (subset_context_t *)calloc(1, sizeof(subset_context_t));
    if (subset == NULL)
        return NULL;
    subset->manager = manager;
    // No reference item is chosen until templates_take runs.
    subset->reference = -1;
    subset->header = &subset->list;
    subset->overlapping_pairs = (point_t *)malloc(SUBSET_CAPACITY_STEP * sizeof(point_t));
    if (subset->overlapping_pairs == NULL || !items_grow(subset, SUBSET_CAPACITY_STEP)) {
        subset_context_free(subset);
        return NULL;
    }
    subset->pair_capacity = SUBSET_CAPACITY_STEP;
    return subset;
}

void subset_context_free(subset_context_t *subset)
{
    if (subset == NULL)
        return;
    free(subset->templates);
    free(subset->template_boxes);
    free(subset->overlap_counts);
    free(subset->target_boxes);
    free(subset->template_index);
    free(subset->target_index);
    free(subset->template_lookup);
    free(subset->target_lookup);
    free(subset->overlapping_pairs);
    // The list struct is embedded in the context, so its contents go here and the struct goes with
    // the context. header points at that same list and needs no free of its own; the manager and
    // the caller's four arrays are not owned.
    placement_list_free(&subset->list);
    free(subset);
}

int32_t subset_context_resize(int32_t n, subset_context_t *subset)
{
    if (n > subset->capacity) {
        // Rounds up to a whole step: n = 33 gives (33 + 31) / 32 * 32 = 64. The sum is 64-bit so
        // that an n near the int limit does not overflow.
        const int64_t wanted =
            ((int64_t)n + SUBSET_CAPACITY_STEP - 1) / SUBSET_CAPACITY_STEP * SUBSET_CAPACITY_STEP;
        // On failure the old count is kept and the indices are not reset, so the caller has to
        // compare the result with n before going on.
        if (wanted > INT32_MAX / 2 || !items_grow(subset, (int32_t)wanted))
            return subset->count = std::min(subset->count, subset->capacity);
    }
    subset->header = &subset->list;
    subset->count = n;
    for (int32_t i = 0; i < n; i++)
        subset->template_index[i] = subset->target_index[i] = -1;
    return subset->count;
}

void subset_context_set_options(subset_context_t *subset, const int32_t options[4])
{
    subset->keep_x = options[0] != 0;
    subset->keep_y = options[1] != 0;
    subset->mirror_x = options[2] != 0;
    subset->mirror_y = options[3] != 0;
}

void subset_context_set_arrays(subset_context_t *subset, const int32_t *const arrays[4])
{
    subset->template_rows = arrays[0];
    subset->template_instances = arrays[1];
    subset->target_rows = arrays[2];
    subset->target_instances = arrays[3];
}

int32_t subset_context_status(const subset_context_t *subset)
{
    return subset->status;
}

void subset_context_set_status(subset_context_t *subset, int32_t status)
{
    subset->status = status;
}

/* ---- look-ups ---- */

static bool lookup_before(const subset_lookup_entry_t &a, const subset_lookup_entry_t &b)
{
    // The item number as last key makes the order total. Entries with equal row and instance stand
    // together by rising item, and a search key with item -1 sorts ahead of them all.
    if (a.row != b.row)
        return a.row < b.row;
    if (a.instance != b.instance)
        return a.instance < b.instance;
    return a.item < b.item;
}

static void lookup_build(subset_lookup_entry_t *table, const int32_t *rows,
                         const int32_t *instances, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        table[i].row = rows[i];
        table[i].instance = instances[i];
        table[i].item = i;
    }
    std::sort(table, table + n, lookup_before);
}

void subset_lookup_prepare(subset_context_t *subset)
{
    const int32_t n = subset->count;
    for (int32_t i = 0; i < n; i++)
        subset->template_index[i] = subset->target_index[i] = -1;
    if (subset->template_rows == NULL || subset->template_instances == NULL ||
        subset->target_rows == NULL || subset->target_instances == NULL) {
        // With a count of 0 the later matches search empty tables, and placing is then refused by
        // items_valid.
        subset->count = 0;
        return;
    }
    lookup_build(subset->template_lookup, subset->template_rows, subset->template_instances, n);
    lookup_build(subset->target_lookup, subset->target_rows, subset->target_instances, n);
}

static void lookup_match(const subset_lookup_entry_t *table, int32_t n, int32_t *indices,
                         int32_t index, int32_t row, int32_t instance)
{
    // Item -1 is below any real item, so the search lands on the first entry of this row and
    // instance. If items 2 and 5 both name the piece, the loop meets 2, then 5, and both take the
    // index.
    const subset_lookup_entry_t key = {row, instance, -1};
    const subset_lookup_entry_t *at = std::lower_bound(table, table + n, key, lookup_before);
    for (; at < table + n && at->row == row && at->instance == instance; at++)
        if (indices[at->item] < 0)
            indices[at->item] = index;
}

void subset_lookup_match(subset_context_t *subset, int32_t index, int32_t row, int32_t instance)
{
    // Both tables are searched because one piece may be a template for one item and a target for
    // another.
    lookup_match(subset->template_lookup, subset->count, subset->template_index, index, row,
                 instance);
    lookup_match(subset->target_lookup, subset->count, subset->target_index, index, row, instance);
}

/* ---- placing ---- */

int32_t subset_offset_scale(int32_t d, int32_t target_size, int32_t template_size,
                            int32_t reference_target_size, int32_t reference_template_size)
{
    /* 0.965 in single precision: 0.96499997... */
    const double factor = (double)0.965f;
    /* Held where the conversion to an integer is defined; the coordinate clamp follows. */
    const double most = 4e18;
    // Offsets run from corner to corner, so a piece touching the reference from the left lies its
    // own size away, while one touching from the right lies the reference's size away. Hence the
    // two size ratios.
    if (d < 0) {
        // Nearly equal sizes keep the offset unscaled, and a zero template size is caught here
        // before the division.
        if (llabs((int64_t)target_size - template_size) < 5 || template_size == 0)
            return d;
        // For d = -100 with target 200 and template 100, v is just above -193, and rounding its
        // magnitude gives -193.
        const double v = std::max(-most, (double)d * target_size * factor / template_size);
        return geom_clamp_coord((int64_t)(v < 0 ? -floor(-v + 0.5) : floor(v + 0.5)));
    }
    if (llabs((int64_t)reference_target_size - reference_template_size) < 5 ||
        reference_template_size == 0)
        return d;
    // For d = 100 with reference sizes 150 and 100, v is about 144.75 and the result is 145.
    const double v =
        std::min(most, (double)d * reference_target_size * factor / reference_template_size);
    return geom_clamp_coord((int64_t)floor(v + 0.5));
}

// NULL when the piece has no stencil, the manager has no variants, or the entry's variant number
// is outside the used range. items_valid rules this out for templates and targets, which is why
// the steps after it use the result unchecked; other pieces of the list still need the test.
static placement_variant_t *variant_of(const manager_t *manager, const placement_t *placement)
{
    const stencil_set_t *set = manager->stencil_set;
    if (placement->stencil == NULL || set == NULL || set->variants == NULL)
        return NULL;
    const orientation_entry_t *entry =
        placement_variant_get(placement->slot_id, placement->stencil);
    if (entry == NULL || entry->variant < 0 || entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

/* The placement's box. The engine's placement position is already the variant's box corner;
 * the reference point is the variant's first offset point. */
static void box_of(const placement_t *p, const placement_variant_t *v, subset_box_t *box)
{
    box->x0 = p->x;
    box->y0 = p->y;
    box->width = v->x_extent;
    box->height = v->y_extent;
    box->x1 = geom_clamp_coord((int64_t)p->x + v->x_extent);
    box->y1 = geom_clamp_coord((int64_t)p->y + v->y_extent);
    // The offset fields start as the absolute corner. templates_take later makes them relative for
    // the template items other than the reference.
    box->dx = box->x0;
    box->dy = box->y0;
    box->rx = geom_clamp_coord((int64_t)p->x + v->offsets[0].x);
    box->ry = geom_clamp_coord((int64_t)p->y + v->offsets[0].y);
}

static int boxes_meet(const subset_box_t *a, const subset_box_t *b)
{
    // The comparisons include the edges, so boxes that just touch count as meeting: 0 to 10 meets
    // 10 to 20.
    return a->x0 <= b->x1 && b->x0 <= a->x1 && a->y0 <= b->y1 && b->y0 <= a->y1;
}

/* a - b into *out; 0 when it leaves the coordinate range. */
static int relative(int32_t a, int32_t b, int32_t *out)
{
    // The difference of two 32-bit values may not fit 32 bits, so it is formed in 64 and tested
    // before it is narrowed.
    const int64_t d = (int64_t)a - b;
    if (d < -LAYOUT_POSITION_LIMIT || d > LAYOUT_POSITION_LIMIT)
        return 0;
    *out = (int32_t)d;
    return 1;
}

static int fail(subset_context_t *subset, int32_t status)
{
    subset->status = status;
    return 0;
}

/* Every item matched, no target named twice, every piece with a variant, and no target pinned:
 * a pinned piece keeps its place when a subset is re-placed, and moving the others without it
 * would break the arrangement the call asks for. */
static int items_valid(subset_context_t *subset, const placement_list_t *list)
{
    const int32_t n = subset->count;
    if (n <= 0)
        return 0;
    // A separate copy is sorted, because sorting target_index itself would lose which item each
    // target belongs to.
    int32_t *targets = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    if (targets == NULL)
        return 0;
    int ok = 1;
    for (int32_t i = 0; i < n && ok; i++) {
        const int32_t t = subset->template_index[i], g = subset->target_index[i];
        // The index tests come first, as the terms after them read the list at t and g. The loop
        // stops at the first bad item, and targets is sorted only if it was filled completely.
        ok = t >= 0 && g >= 0 && t < list->count && g < list->count &&
             variant_of(subset->manager, &list->items[t]) != NULL &&
             variant_of(subset->manager, &list->items[g]) != NULL &&
             list->items[g].kind != LAYOUT_ITEM_FIXED;
        targets[i] = g;
    }
    if (ok) {
        std::sort(targets, targets + n);
        // After sorting, equal targets are neighbours: 4, 7, 4 becomes 4, 4, 7 and is refused.
        // Templates get no such test, so one template may serve several targets.
        ok = std::adjacent_find(targets, targets + n) == targets + n;
    }
    free(targets);
    return ok;
}

/* The template boxes, the reference item and the offsets relative to it. */
static int templates_take(subset_context_t *subset, const placement_list_t *list)
{
    const int32_t n = subset->count;
    for (int32_t i = 0; i < n; i++) {
        subset->templates[i] = list->items[subset->template_index[i]];
        box_of(&subset->templates[i], variant_of(subset->manager, &subset->templates[i]),
               &subset->template_boxes[i]);
        subset->overlap_counts[i] = 0;
    }
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i + 1; j < n; j++)
            if (boxes_meet(&subset->template_boxes[i], &subset->template_boxes[j])) {
                subset->overlap_counts[i]++;
                subset->overlap_counts[j]++;
            }
    // The item whose box meets the most others becomes the reference. The comparison is strict, so
    // the lowest item wins a tie: counts 1, 2, 2 choose item 1, and item 0 is taken when no boxes
    // meet.
    int32_t r = 0;
    for (int32_t i = 1; i < n; i++)
        if (subset->overlap_counts[i] > subset->overlap_counts[r])
            r = i;
    subset->reference = r;
    const subset_box_t ref = subset->template_boxes[r];
    for (int32_t i = 0; i < n; i++) {
        // The reference keeps its absolute values, and positions_set gives it offset 0 without
        // reading them as offsets. In the other boxes x0, y0, x1 and y1 stay absolute too.
        if (i == r)
            continue;
        subset_box_t *b = &subset->template_boxes[i];
        if (!relative(b->dx, ref.dx, &b->dx) || !relative(b->dy, ref.dy, &b->dy) ||
            !relative(b->rx, ref.rx, &b->rx) || !relative(b->ry, ref.ry, &b->ry))
            return 0;
    }
    return 1;
}

/*
 * The target pieces into the subset list, and where the rest of the layout ends. The
 * targets are left out of the rest by their indices: moving them out of the way would overflow
 * a position below zero and change the caller's list before anything is known to work.
 */
static int targets_take(subset_context_t *subset, const placement_list_t *list)
{
    const manager_t *manager = subset->manager;
    const int32_t n = subset->count;
    placement_list_t *own = &subset->list;
    if (!placement_list_reserve(n, own))
        return 0;
    // The list is reused from call to call, so its count and totals are set anew before the
    // targets are added.
    own->count = n;
    own->limit = 0;
    own->length = 0;
    own->area_total = own->area_placed = 0;
    own->unplaced = 0;
    for (int32_t i = 0; i < n; i++) {
        own->items[i] = list->items[subset->target_index[i]];
        subset_box_t *b = &subset->target_boxes[i];
        const placement_variant_t *v = variant_of(manager, &own->items[i]);
        box_of(&own->items[i], v, b);
        // Replaces the absolute point from box_of by the bare offset within the variant.
        // axis_offset relies on this difference: target points are measured from their own corner,
        // template points from the reference's point.
        b->rx = v->offsets[0].x;
        b->ry = v->offsets[0].y;
        own->area_total = geom_add_saturate64(own->area_total, v->total_area);
        own->area_placed = geom_add_saturate64(own->area_placed, v->current_area);
    }
    // At least one byte is requested, since a zero-sized calloc may return NULL and would look
    // like a failure.
    uint8_t *is_target = (uint8_t *)calloc((size_t)std::max(list->count, 1), 1);
    if (is_target == NULL)
        return 0;
    for (int32_t i = 0; i < n; i++)
        is_target[subset->target_index[i]] = 1;
    int64_t end = 0;
    int found = 0;
    for (int32_t k = 0; k < list->count; k++) {
        const placement_variant_t *v = variant_of(manager, &list->items[k]);
        if (is_target[k] || v == NULL)
            continue;
        const int64_t right = (int64_t)list->items[k].x + v->x_extent;
        // The first piece sets the end instead of being compared with 0, because edges can be
        // negative: right edges at -50 and -20 give -20.
        end = found ? std::max(end, right) : right;
        found = 1;
    }
    free(is_target);
    /* The lowest int says there is no rest: a rest end is a clamped coordinate above it. */
    subset->rest_end = found ? std::max(geom_clamp_coord(end), INT32_MIN + 1) : INT32_MIN;
    // Emptied here because overlapping_pairs_find appends and can return early without touching
    // the count.
    subset->pair_count = 0;
    return 1;
}

/* Template pairs whose pieces overlap where they stand; the compaction leaves them be. */
static int overlapping_pairs_find(subset_context_t *subset)
{
    manager_t *manager = subset->manager;
    const int32_t n = subset->count;
    // Fewer than two items have no pairs, and without a pair cache none can be tested. Both count
    // as success with no pair excluded.
    if (n < 2 || manager->pair_cache == NULL)
        return 1;
    pair_context_t pairs;
    memset(&pairs, 0, sizeof(pairs));
    if (!pair_context_init(&pairs, manager))
        return 0;
    // Without overlap settings the distance is 0, which makes the query's clearance 1 and its
    // margin -1.
    const int32_t d = manager->overlap != NULL ? manager->overlap->base_distance : 0;
    relation_query_t query;
    memset(&query, 0, sizeof(query));
    query.clearance = d + 1;
    query.margin = -(d + 1);
    int ok = 1;
    for (int32_t i = 0; i < n && ok; i++) {
        const placement_t *a = &subset->templates[i];
        placement_variant_t *placed = variant_of(manager, a);
        for (int32_t j = i + 1; j < n && ok; j++) {
            const placement_t *b = &subset->templates[j];
            placement_variant_t *moving = variant_of(manager, b);
            /* Without a relation the pair stays constrained: the compaction keeps it apart. */
            const pair_relation_t *relation =
                pair_cache_get(&pairs, manager->pair_cache, placed, moving);
            if (relation == NULL)
                continue;
            placed_relation_t entry;
            placed_entry_of(relation, placed, moving, a->x, a->y, &entry);
            const int64_t dx = (int64_t)b->x - entry.x, dy = (int64_t)b->y - entry.y;
            // The range tests must precede the casts. A distance beyond 32 bits or a nonzero test
            // result means that the pair is not recorded as overlapping.
            if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX ||
                relation_position_test(&query, relation, (int32_t)dx, (int32_t)dy))
                continue;
            if (subset->pair_count == subset->pair_capacity) {
                // Keeps the doubling below, and so the pair capacity, within 32 bits.
                if (subset->pair_capacity > INT32_MAX / 4) {
                    ok = 0;
                    break;
                }
                const int32_t grown = subset->pair_capacity * 2;
                // Taken into a separate pointer so that on failure the context still owns the old
                // array. The breaks lead to the common release of the query and the pair context.
                point_t *moved =
                    (point_t *)realloc(subset->overlapping_pairs, (size_t)grown * sizeof(point_t));
                if (moved == NULL) {
                    ok = 0;
                    break;
                }
                subset->overlapping_pairs = moved;
                subset->pair_capacity = grown;
            }
            // Item numbers are also the positions in the subset's own list, so block_compact can
            // pass these pairs on unchanged.
            subset->overlapping_pairs[subset->pair_count++] = point_t{i, j};
        }
    }
    relation_query_free(&query);
    pair_context_release(&pairs);
    return ok;
}

/* One axis of target i's offset from the reference target. */
static int64_t axis_offset(const subset_context_t *subset, int32_t i, int axis)
{
    const subset_box_t *t = &subset->template_boxes[i], *g = &subset->target_boxes[i];
    const subset_box_t *tr = &subset->template_boxes[subset->reference];
    const subset_box_t *gr = &subset->target_boxes[subset->reference];
    const int keep = axis == 0 ? subset->keep_x : subset->keep_y;
    const int mirror = axis == 0 ? subset->mirror_x : subset->mirror_y;
    int64_t o;
    // Keeps the distance between reference points instead of corners. With t->rx = 50, gr->rx = 10
    // and g->rx = 4 the corner offset is 56, and the points lie 56 + 4 - 10 = 50 apart, as in the
    // template.
    if (keep)
        o = axis == 0 ? (int64_t)t->rx + gr->rx - g->rx : (int64_t)t->ry + gr->ry - g->ry;
    else if (axis == 0)
        o = subset_offset_scale(t->dx, g->width, t->width, gr->width, tr->width);
    else
        o = subset_offset_scale(t->dy, g->height, t->height, gr->height, tr->height);
    // Mirrors the piece within the reference target's box. With widths 100 for the reference and
    // 30 for the piece, an offset of 100, touching on the right, becomes 100 - 30 - 100 = -30,
    // touching on the left.
    if (mirror)
        o = axis == 0 ? (int64_t)gr->width - g->width - o : (int64_t)gr->height - g->height - o;
    return o;
}

/* Every target at the reference template's corner plus its offset. */
static int positions_set(subset_context_t *subset)
{
    const subset_box_t *tr = &subset->template_boxes[subset->reference];
    for (int32_t i = 0; i < subset->count; i++) {
        const int64_t x =
            (int64_t)tr->x0 + (i == subset->reference ? 0 : axis_offset(subset, i, 0));
        const int64_t y =
            (int64_t)tr->y0 + (i == subset->reference ? 0 : axis_offset(subset, i, 1));
        // Refused instead of clamped, since clamping one piece would move it against the others.
        // Positions already written are in the context's own list.
        if (x < -LAYOUT_POSITION_LIMIT || x > LAYOUT_POSITION_LIMIT || y < -LAYOUT_POSITION_LIMIT ||
            y > LAYOUT_POSITION_LIMIT)
            return 0;
        subset->list.items[i].x = (int32_t)x;
        subset->list.items[i].y = (int32_t)y;
    }
    return 1;
}

/* The block moved across the width into the pieces' allowed range; 0 when it is taller
 * than the width by more than the width. */
static int width_fit(subset_context_t *subset, int32_t marker_width)
{
    // limits[0] and limits[2] bound a piece's y. c becomes the largest overshoot past the upper
    // bound, and b the smallest distance above the lower one, negative when a piece lies below it.
    int64_t c = INT64_MIN, b = INT64_MAX;
    for (int32_t i = 0; i < subset->count; i++) {
        const placement_t *p = &subset->list.items[i];
        const placement_variant_t *v = variant_of(subset->manager, p);
        c = std::max(c, (int64_t)p->y - v->limits[2]);
        b = std::min(b, (int64_t)p->y - v->limits[0]);
    }
    if (c - b > marker_width)
        return 0;
    // The lower side comes first. With limits 0 to 70 and pieces at y -10 and 90, b is -10 and c
    // is 20; the shift of 10 gives 0 and 100, so the second is still too high. The compaction has
    // to resolve that, and width_held checks it.
    const int64_t shift = b < 0 ? -b : c > 0 ? -c : 0;
    for (int32_t i = 0; i < subset->count; i++)
        subset->list.items[i].y = geom_clamp_coord(subset->list.items[i].y + shift);
    return 1;
}

/* Before the compaction the block moves right until no piece lies left of its lowest x: the
 * compaction would put each such piece there alone and break the arrangement (a block mirrored
 * in x, or grown wider than its template, may start left of the marker). The block goes on to
 * the rest end afterwards anyway. */
static int length_fit(subset_context_t *subset)
{
    // Starting at 0 means that the block moves right or stays. With a lowest x of 0 and pieces at
    // -40 and 25, the shift is 40 and they stand at 0 and 65.
    int64_t shift = 0;
    for (int32_t i = 0; i < subset->count; i++) {
        const placement_t *p = &subset->list.items[i];
        const placement_variant_t *v = variant_of(subset->manager, p);
        shift = std::max(shift, (int64_t)v->limits[1] - p->x);
    }
    // All positions are tested before any is moved, which also makes the narrowing in the next
    // loop sound.
    for (int32_t i = 0; i < subset->count; i++)
        if ((int64_t)subset->list.items[i].x + shift > LAYOUT_POSITION_LIMIT)
            return 0;
    for (int32_t i = 0; i < subset->count; i++)
        subset->list.items[i].x = (int32_t)(subset->list.items[i].x + shift);
    return 1;
}

/* The compaction legalises the block with every piece provisional, the overlapping
 * template pairs excluded, and keeps it near the arrangement around the reference piece. */
static int32_t block_compact(subset_context_t *subset)
{
    compaction_t *compaction = subset->manager != NULL ? subset->manager->compaction : NULL;
    if (compaction == NULL)
        return COMPACTION_REFUSED;
    compaction_run_t *run = &compaction->run;
    // The compaction belongs to the manager and may have another layout attached, so that pointer
    // is saved here and put back at the end.
    placement_list_t *caller_layout = run->layout;
    compaction_link_modules(compaction);
    compaction_clear_stop(compaction);
    compaction->operation = COMPACTION_LEGALISE;
    compaction->budget_mode = 0;
    compaction->subset_mode = 1;
    compaction->keep_x_reference = (int32_t)subset->keep_x;
    compaction->keep_y_reference = (int32_t)subset->keep_y;
    subset->list.length = 0;
    // The compaction is given the context's list, not the caller's, so its moves stay private
    // until list_write_back.
    run->layout = subset->header;
    run->reference_piece = subset->reference;
    // Both loops and the optimisation run only while this is still OK. A refusal skips the
    // remaining work but still reaches the restoring lines, so an early return must not be added
    // in between.
    int32_t result = COMPACTION_OK;
    compaction_clear_deferred_marks(compaction);
    for (int32_t i = 0; i < subset->count && result == COMPACTION_OK; i++)
        if (!compaction_provisional_add(compaction, i))
            result = COMPACTION_REFUSED;
    for (int32_t k = 0; k < subset->pair_count && result == COMPACTION_OK; k++) {
        point_array_t *pairs = &run->excluded_pairs;
        if (pairs->count == pairs->capacity && !point_array_reserve_step(pairs, 32))
            result = COMPACTION_REFUSED;
        else
            pairs->points[pairs->count++] = subset->overlapping_pairs[k];
    }
    if (result == COMPACTION_OK)
        result = optimise_layout_step(compaction);
    // Undone after success and failure alike. Otherwise a later run of the same compaction would
    // still be in subset mode and point at this list and reference piece.
    compaction_clear_deferred_marks(compaction);
    compaction->subset_mode = 0;
    compaction->keep_x_reference = compaction->keep_y_reference = 0;
    run->reference_piece = -1;
    run->layout = caller_layout;
    return result;
}

/* After the compaction every piece must stand in its allowed range across the width. */
static int width_held(const subset_context_t *subset)
{
    for (int32_t i = 0; i < subset->count; i++) {
        const placement_t *p = &subset->list.items[i];
        const placement_variant_t *v = variant_of(subset->manager, p);
        // Both bounds are allowed positions. The test is needed even after a successful
        // compaction, because width_fit can pass on a block that still overhangs.
        if (p->y < v->limits[0] || p->y > v->limits[2])
            return 0;
    }
    return 1;
}

/* The block starts where the rest ends, both taken at the pieces' box edges. With no
 * rest the block starts as far left as every piece's lowest x allows. */
static int block_shift(subset_context_t *subset)
{
    const int have_rest = subset->rest_end != INT32_MIN;
    int64_t start = INT64_MAX;
    for (int32_t i = 0; i < subset->count; i++)
        start = std::min(start, (int64_t)subset->list.items[i].x);
    // With the rest ending at 500 and pieces at 20 and 60, the shift is 480 and they go to 500 and
    // 540.
    int64_t end = subset->rest_end;
    if (!have_rest) {
        end = INT64_MIN;
        for (int32_t i = 0; i < subset->count; i++) {
            const placement_t *p = &subset->list.items[i];
            const placement_variant_t *v = variant_of(subset->manager, p);
            // Finds the smallest start at which each piece reaches its lowest x. Pieces at 20 and
            // 60 with lowest x 0 and 50 give max(0 - 0, 50 - 40) = 10; they go to 10 and 50, and
            // the second stands exactly at its bound.
            end = std::max(end, (int64_t)v->limits[1] - (p->x - start));
        }
    }
    const int64_t shift = end - start;
    for (int32_t i = 0; i < subset->count; i++) {
        const int64_t x = subset->list.items[i].x + shift;
        if (x < -LAYOUT_POSITION_LIMIT || x > LAYOUT_POSITION_LIMIT)
            return 0;
    }
    for (int32_t i = 0; i < subset->count; i++)
        subset->list.items[i].x = (int32_t)(subset->list.items[i].x + shift);
    return 1;
}

/* Each target piece back at its own index; the totals of the whole list anew. */
static void list_write_back(subset_context_t *subset, placement_list_t *list)
{
    const manager_t *manager = subset->manager;
    for (int32_t i = 0; i < subset->count; i++)
        list->items[subset->target_index[i]] = subset->list.items[i];
    // Both totals start at 0, so they do not become negative even when all right edges are.
    int64_t limit = 0, length = 0;
    for (int32_t k = 0; k < list->count; k++) {
        const placement_variant_t *v = variant_of(manager, &list->items[k]);
        if (v == NULL)
            continue;
        const int64_t end = (int64_t)list->items[k].x + v->x_extent;
        limit = std::max(limit, end);
        // Each piece's limits[3] is taken off its own right edge, so the farthest piece need not
        // decide the length. Ends 100 and 98 with limits[3] of 8 and 2 give limit 100 but length
        // 96.
        length = std::max(length, end - v->limits[3]);
    }
    list->limit = geom_clamp_coord(limit);
    list->length = geom_clamp_coord(length);
    // Computed last because the function is handed the list, whose pieces, limit and length are by
    // then the new ones.
    list->efficiency = placement_list_efficiency(list, manager);
}

int subset_context_place(subset_context_t *subset, placement_list_t *list, int32_t marker_width)
{
    assert(subset != NULL && list != NULL);
    // This must come first: the steps after it index the list and use variants without testing
    // them again.
    if (subset->manager == NULL || !items_valid(subset, list))
        return fail(subset, SUBSET_INVALID);
    if (!templates_take(subset, list))
        return fail(subset, SUBSET_INVALID);
    // The order counts: targets_take empties the pair list, and the pair search then fills it from
    // the templates copied earlier.
    if (!targets_take(subset, list) || !overlapping_pairs_find(subset))
        return fail(subset, SUBSET_PREPARATION_FAILED);
    if (!positions_set(subset))
        return fail(subset, SUBSET_DOES_NOT_FIT);
    if (!width_fit(subset, marker_width) || !length_fit(subset))
        return fail(subset, SUBSET_DOES_NOT_FIT);
    if (block_compact(subset) != COMPACTION_OK)
        return fail(subset, SUBSET_COMPACTION_FAILED);
    if (!width_held(subset))
        return fail(subset, SUBSET_DOES_NOT_FIT);
    if (!block_shift(subset))
        return fail(subset, SUBSET_DOES_NOT_FIT);
    // Nothing after this can fail, so the caller's list is either fully updated or untouched.
    list_write_back(subset, list);
    // Also replaces a failure status left by an earlier call.
    subset->status = SUBSET_DONE;
    return 1;
}
