/*
 * Finds contours of nearly the same measures through four nested bucket levels, keyed by width,
 * height, diameter and area, with lists of ids at the bottom. Setup takes the ranges from the
 * import's smallest and largest shapes, and inserts create the lower levels as they are needed. A
 * walk visits the slots around a reference and yields candidates only, since a slot can also hold
 * measures outside the tolerance; shape_index_find_equal compares each one fully. The walk's
 * position is stored in the index, so only one walk can be under way at a time.
 */
#include "shape_index.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "qrv_interface.h"

// These depths index the walk's slot and end arrays, so their order must match the order in which
// shape_index_insert nests its keys.
enum { DEPTH_WIDTH = 0, DEPTH_HEIGHT = 1, DEPTH_DIAMETER = 2, DEPTH_AREA = 3 };

/* A level's range must leave room for its buckets' end above the high bound (at most
 * high + buckets + 1); these limits keep every range a level accepts. */
#define RANGE32_HIGH_LIMIT ((int64_t)INT32_MAX - 64)
#define RANGE64_HIGH_LIMIT (INT64_MAX - 64)

/* ---- Sizes ---------------------------------------------------------------------------------- */

typedef struct {
    const struct model_t *model;
    piece_size_stats_t *stats;
} size_statistics_walk_t;

/* Adds the measures of one stencil construction's shape; shapes without a contour are skipped. */
static void add_piece_size(int32_t id, void *context)
{
    const size_statistics_walk_t *walk = (const size_statistics_walk_t *)context;
    const struct model_t *model = walk->model;
    piece_size_stats_t *stats = walk->stats;
    if (id < 0 || id >= model->row_count || model->rows[id].contour[0] < 0)
        return;
    const shape_metrics_t *m = &model->contours[model->rows[id].contour[0]].measures;
    // Multiplied in 64 bits, as a side of 50000 already squares to 2500000000. The diagonal stays
    // squared here, and setup takes one root at the end.
    const int64_t diagonal = (int64_t)m->width * m->width + (int64_t)m->height * m->height;
    // The first shape sets every figure; compared with the zeroed record, the minimums would stay
    // 0.
    if (stats->count++ == 0) {
        stats->min_width = m->width;
        stats->min_height = m->height;
        stats->max_squared_diagonal = diagonal;
        stats->min_diameter = stats->max_diameter = m->diameter;
        stats->min_area = stats->max_area = m->area;
        return;
    }
    if (m->width < stats->min_width)
        stats->min_width = m->width;
    if (m->height < stats->min_height)
        stats->min_height = m->height;
    if (diagonal > stats->max_squared_diagonal)
        stats->max_squared_diagonal = diagonal;
    if (m->diameter < stats->min_diameter)
        stats->min_diameter = m->diameter;
    if (m->diameter > stats->max_diameter)
        stats->max_diameter = m->diameter;
    if (m->area < stats->min_area)
        stats->min_area = m->area;
    if (m->area > stats->max_area)
        stats->max_area = m->area;
}

void pieces_size_statistics(const import_state_t *state, const struct model_t *model,
                            piece_size_stats_t *stats)
{
    // A null state leaves a count of 0, which setup takes as nothing to index.
    memset(stats, 0, sizeof(*stats));
    if (state == NULL)
        return;
    size_statistics_walk_t walk = {model, stats};
    import_visit_stencil_shapes(state, add_piece_size, &walk);
}

/* ---- Setup and insert ---------------------------------------------------------------------- */

static int64_t clamp64(long double v, int64_t low, int64_t high)
{
    // Not-a-number gives the low bound. Both limits are tested before the cast, because converting
    // an out-of-range value to an integer is undefined.
    if (!(v == v) || v <= (long double)low)
        return low;
    if (v >= (long double)high)
        return high;
    return (int64_t)v;
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
static int64_t round_half_away_wide(long double v)
{
    return clamp64(v >= 0 ? v + 0.5L : v - 0.5L, INT64_MIN, INT64_MAX);
}

// Reads the top level's kind, so the index must be initialised before the first call. The model
// and overlap pointers are kept, which lets setup start from here; a walk under way is ended.
void shape_index_clear(shape_index_t *index)
{
    if (index->top.kind != CLIB_BUCKET_EMPTY)
        clib_bucket_level_free(&index->top);
    index->top.kind = CLIB_BUCKET_EMPTY;
    index->top.data = NULL;
    index->tolerance = 0;
    index->width_low = index->height_low = index->extent_high = 0;
    index->diameter_low = index->diameter_high = 0;
    index->area_low = index->area_high = 0;
    memset(&index->iter, 0, sizeof(index->iter));
}

/* A low bound truncated toward zero and a high bound rounded, both clamped to what a 32-bit
 * level accepts. */
static int32_t low32(long double v)
{
    return (int32_t)clamp64(v, 0, RANGE32_HIGH_LIMIT);
}

// The low bound is also the floor of the result, so a range cannot end below its start.
static int32_t high32(long double v, int32_t low)
{
    return (int32_t)clamp64(v >= 0 ? v + 0.5L : v - 0.5L, low, RANGE32_HIGH_LIMIT);
}

int32_t shape_index_setup(shape_index_t *index)
{
    shape_index_clear(index);
    int32_t d, closed_tolerance, open_tolerance;
    model_equality_tolerances(index->overlap, &d, &closed_tolerance, &open_tolerance);
    // With d = 50 the walk looks 101 to either side of the reference.
    index->tolerance = 2 * d + 1;

    piece_size_stats_t stats;
    pieces_size_statistics(index->model->import_state, index->model, &stats);
    // The top level stays empty: inserts then succeed without storing anything, and a walk finds
    // nothing.
    if (stats.count == 0)
        return QRV_OK;
    // A margin of 5 percent is left around the measures: a smallest width of 1010 gives 959.5, cut
    // to 959.
    index->width_low = low32(stats.min_width * 0.95L);
    index->height_low = low32(stats.min_height * 0.95L);
    const int32_t extent_low =
        index->width_low < index->height_low ? index->height_low : index->width_low;
    // Widths and heights share one upper bound, the longest diagonal plus 5 percent. A box of 3000
    // by 4000 has diagonal 5000 and gives 5250. The larger of the two low bounds is the floor, so
    // the range is valid for both levels.
    index->extent_high = high32(sqrtl((long double)stats.max_squared_diagonal) * 1.05L, extent_low);
    index->diameter_low = low32((long double)stats.min_diameter * 0.95L);
    index->diameter_high = high32((long double)stats.max_diameter * 1.05L, index->diameter_low);
    index->area_low = clamp64(stats.min_area * 0.95L, 0, RANGE64_HIGH_LIMIT);
    index->area_high = clamp64(stats.max_area * 1.05L, index->area_low, RANGE64_HIGH_LIMIT);

    index->top.kind = CLIB_BUCKET_RANGE32;
    int32_t rc = clib_bucket_level_init(&index->top, index->width_low, index->extent_high,
                                        SHAPE_INDEX_BUCKETS);
    // Put back on failure, so that shape_index_clear does not free a level that was not made and
    // later calls see an empty index.
    if (rc != QRV_OK)
        index->top.kind = CLIB_BUCKET_EMPTY;
    return rc;
}

// Null for an empty slot, an id list or a level without data, which is how the walk recognises
// branches it cannot enter.
static clib_bucket_slots_t *level_slots(const clib_bucket_level_t *level)
{
    if (level->data == NULL)
        return NULL;
    if (level->kind == CLIB_BUCKET_RANGE32)
        return &((clib_range_level32_t *)level->data)->slots;
    if (level->kind == CLIB_BUCKET_RANGE64)
        return &((clib_range_level64_t *)level->data)->slots;
    return NULL;
}

/* The slot of level that takes key, made a range level of the given kind over low..high when
 * nobody has filled it yet. Null when out of memory. */
static clib_bucket_level_t *child_level(clib_bucket_level_t *level, int64_t key, int32_t kind,
                                        int64_t low, int64_t high)
{
    clib_bucket_level_t *child =
        &level_slots(level)->items[clib_bucket_level_find_slot(level, key)];
    // The kind and range count only for the first key that reaches the slot; later keys share the
    // level already there.
    if (child->kind != CLIB_BUCKET_EMPTY)
        return child;
    child->kind = kind;
    if (clib_bucket_level_init(child, low, high, SHAPE_INDEX_BUCKETS) != QRV_OK) {
        // A slot left with a range kind but no data would pass as filled at the next insert;
        // marked empty, it can be tried again.
        child->kind = CLIB_BUCKET_EMPTY;
        return NULL;
    }
    return child;
}

int32_t shape_index_insert(shape_index_t *index, const shape_metrics_t *measures, int32_t id)
{
    if (index->top.kind == CLIB_BUCKET_EMPTY)
        return QRV_OK;
    // Each call pairs the key of one level with the range of the next: the width picks the slot,
    // and the level created in it spans the heights. If memory runs out further down, the levels
    // already made remain, and the walk passes over them as empty branches.
    clib_bucket_level_t *heights = child_level(&index->top, measures->width, CLIB_BUCKET_RANGE32,
                                               index->height_low, index->extent_high);
    if (heights == NULL)
        return QRV_OUT_OF_MEMORY;
    clib_bucket_level_t *diameters = child_level(heights, measures->height, CLIB_BUCKET_RANGE32,
                                                 index->diameter_low, index->diameter_high);
    if (diameters == NULL)
        return QRV_OUT_OF_MEMORY;
    clib_bucket_level_t *areas =
        child_level(diameters, round_half_away_wide(measures->diameter), CLIB_BUCKET_RANGE64,
                    index->area_low, index->area_high);
    if (areas == NULL)
        return QRV_OUT_OF_MEMORY;
    clib_bucket_level_t *leaf =
        &level_slots(areas)->items[bucket_level_find_slot64(areas, measures->area)];
    // The list is made with the first id, and its kind is set only once the memory is there. Ids
    // are not checked for duplicates.
    if (leaf->kind == CLIB_BUCKET_EMPTY) {
        leaf->data = calloc(1, sizeof(clib_int_array_t));
        if (leaf->data == NULL)
            return QRV_OUT_OF_MEMORY;
        leaf->kind = CLIB_BUCKET_IDS;
    }
    clib_int_array_t *ids = (clib_int_array_t *)leaf->data;
    /* Lists stay short: they grow by four ids at a time. */
    if (ids->count == ids->capacity) {
        clib_int_array_reserve_step(4, ids);
        if (ids->items == NULL)
            return QRV_OUT_OF_MEMORY;
    }
    ids->items[ids->count++] = id;
    return QRV_OK;
}

// Gives -1 for a level of any other kind. The insert can use the result directly, because
// child_level made its area level with 64-bit ranges.
int32_t bucket_level_find_slot64(const clib_bucket_level_t *level, int64_t value)
{
    if (level->kind != CLIB_BUCKET_RANGE64)
        return -1;
    return clib_bucket_level_find_slot(level, value);
}

/* ---- The walk ------------------------------------------------------------------------------ */

/* The level whose slots depth walks: the top for the width, else the slot the walk stands on
 * one level up. */
static const clib_bucket_level_t *walk_level(const shape_index_t *index, int depth)
{
    // Descends from the top on each call, so the walk stores slot numbers and no pointers. The
    // slots of all depths above must already be set.
    const clib_bucket_level_t *level = &index->top;
    for (int k = 0; k < depth; k++)
        level = &level_slots(level)->items[index->iter.slot[k]];
    return level;
}

/* The reference's key range at a depth, as the insert keys it. */
static void walk_range(const shape_index_t *index, int depth, int64_t *low, int64_t *high)
{
    const shape_metrics_t *m = index->iter.reference;
    const int64_t t = index->tolerance;
    switch (depth) {
    case DEPTH_WIDTH:
        *low = (int64_t)m->width - t;
        *high = (int64_t)m->width + t;
        break;
    case DEPTH_HEIGHT:
        *low = (int64_t)m->height - t;
        *high = (int64_t)m->height + t;
        break;
    // The lower end starts from the truncated diameter and the upper from the rounded one: 1000.6
    // with tolerance 101 gives 899 to 1102. Clamping to half the 64-bit range leaves room to add
    // or subtract the tolerance.
    case DEPTH_DIAMETER:
        *low = clamp64(truncl((long double)m->diameter), INT64_MIN / 2, INT64_MAX / 2) - t;
        *high =
            clamp64((long double)round_half_away_wide(m->diameter), INT64_MIN / 2, INT64_MAX / 2) +
            t;
        break;
    // The area has its own margin of 5 percent and one unit instead of the tolerance: 1010 gives
    // 958 to 1061. The clamps stop one short of the limits, so that last unit cannot overflow.
    default:
        *low = clamp64(0.95L * m->area, INT64_MIN + 1, INT64_MAX) - 1;
        *high = clamp64(1.05L * m->area, INT64_MIN, INT64_MAX - 1) + 1;
        break;
    }
}

// Declared early because walk_enter and walk_settle call each other, one depth further down each
// time.
static int walk_enter(shape_index_t *index, int depth);

/* From the current slot of depth on, the first slot that leads to a non-empty id list; the
 * walk then stands on its first entry. 0 when the depth's range is exhausted. */
static int walk_settle(shape_index_t *index, int depth)
{
    shape_index_iter_t *iter = &index->iter;
    const clib_bucket_slots_t *slots = level_slots(walk_level(index, depth));
    // The end slot is included. On success the slot stays where it is, so a later advance
    // continues from there.
    for (; iter->slot[depth] <= iter->end[depth]; iter->slot[depth]++) {
        const clib_bucket_level_t *child = &slots->items[iter->slot[depth]];
        // At the area depth a slot counts only if its list holds an id. Higher up it counts only
        // if the walk below it settles, so an empty branch is skipped and does not end the search.
        if (depth == DEPTH_AREA) {
            if (child->kind == CLIB_BUCKET_IDS && child->data != NULL &&
                ((const clib_int_array_t *)child->data)->count > 0) {
                iter->entry = 0;
                return 1;
            }
        } else if (level_slots(child) != NULL && walk_enter(index, depth + 1)) {
            return 1;
        }
    }
    return 0;
}

/* Starts the walk of a level at the first slot of the reference's range. */
static int walk_enter(shape_index_t *index, int depth)
{
    const clib_bucket_level_t *level = walk_level(index, depth);
    int64_t low, high;
    walk_range(index, depth, &low, &high);
    // Both ends are turned into slots, so keys that merely share the first or last slot are
    // visited as well.
    index->iter.slot[depth] = clib_bucket_level_find_slot(level, low);
    index->iter.end[depth] = clib_bucket_level_find_slot(level, high);
    return walk_settle(index, depth);
}

/* Past the current slot of depth; when the depth is exhausted, on past the slot above. */
static int walk_advance(shape_index_t *index, int depth)
{
    // When a depth runs out, the slot above moves on and walk_settle enters the levels below it
    // afresh. If the areas under diameter slot 3 are used up, the walk goes to slot 4 and begins
    // again at the first area slot of the reference's range. Running out of widths ends the walk.
    for (;;) {
        index->iter.slot[depth]++;
        if (walk_settle(index, depth))
            return 1;
        if (depth == DEPTH_WIDTH)
            return 0;
        depth--;
    }
}

int shape_index_iter_begin(shape_index_t *index, const shape_metrics_t *reference)
{
    memset(&index->iter, 0, sizeof(index->iter));
    // Only the pointer is kept, and it is read again for every level entered, so the reference
    // must stay valid and unchanged during the walk.
    index->iter.reference = reference;
    if (level_slots(&index->top) == NULL)
        return 0;
    return walk_enter(index, DEPTH_WIDTH);
}

// Leaves the rest of the current id list unvisited.
int shape_index_iter_next_leaf(shape_index_t *index)
{
    return walk_advance(index, DEPTH_AREA);
}

// The name tells which level is entered, not which slot moves: the diameter slot advances and the
// walk starts in the next area level. The two functions below follow the same pattern, one depth
// higher each.
int shape_index_iter_next_area(shape_index_t *index)
{
    return walk_advance(index, DEPTH_DIAMETER);
}

int shape_index_iter_next_diameter(shape_index_t *index)
{
    return walk_advance(index, DEPTH_HEIGHT);
}

int shape_index_iter_next_height(shape_index_t *index)
{
    return walk_advance(index, DEPTH_WIDTH);
}

// Valid only while the walk stands on an entry, that is, after a begin or next call that returned
// 1; nothing is checked here.
static const clib_int_array_t *walk_ids(const shape_index_t *index)
{
    const clib_bucket_level_t *areas = walk_level(index, DEPTH_AREA);
    return (const clib_int_array_t *)level_slots(areas)->items[index->iter.slot[DEPTH_AREA]].data;
}

int32_t shape_index_iter_id(const shape_index_t *index)
{
    return walk_ids(index)->items[index->iter.entry];
}

int shape_index_iter_next(shape_index_t *index)
{
    if (++index->iter.entry < walk_ids(index)->count)
        return 1;
    // The next list starts at its first entry, because walk_settle sets the entry back to 0.
    return shape_index_iter_next_leaf(index);
}

// Returns the first equal contour in walk order, -1 when there is none, or MODEL_NO_MEMORY when a
// comparison ran out of memory. It starts its own walk, so any other walk on this index is lost.
int32_t shape_index_find_equal(shape_index_t *index, model_contour_t *record)
{
    model_t *model = index->model;
    int32_t d, closed_tolerance, open_tolerance;
    // The walk uses the tolerance stored at setup while the comparison uses these fresh values, so
    // the overlap settings must not change in between.
    model_equality_tolerances(index->overlap, &d, &closed_tolerance, &open_tolerance);
    if (!shape_index_iter_begin(index, &record->measures))
        return -1;
    do {
        const int32_t j = shape_index_iter_id(index);
        // An id outside the contour list is passed over; continue jumps to the loop's condition,
        // so the walk still moves on.
        if (j < 0 || j >= model->contour_count)
            continue;
        const int equal =
            model_contours_equal(&model->contours[j], record, d, closed_tolerance, open_tolerance);
        if (equal == 1)
            return j;
        if (equal == MODEL_NO_MEMORY)
            return MODEL_NO_MEMORY;
    } while (shape_index_iter_next(index));
    return -1;
}
