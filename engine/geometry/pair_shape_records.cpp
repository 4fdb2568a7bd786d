/*
 * Frees the records of a pair shape's holes and prepares the two kinds of box kept with a shape:
 * the box and margin box around each hole, and a box inside the outline that no edge meets. A
 * hole's box is measured from its contour points first; building its chains then shifts that box
 * by the builder's reference point, so the two steps run in that order and once each. The inner
 * box is searched on finished outline chains, since an outline without chains gets an all-zero
 * box.
 */
#include "pair_shape_records.h"

#include <stdlib.h>
#include <string.h>

// Spans are freed for each item, but the items array only when capacity is nonzero; with capacity
// 0 the array is left alone.
void index_list_set_free(region_list_t *regions)
{
    if (regions == NULL)
        return;
    for (int32_t i = 0; i < regions->count; i++)
        free(regions->items[i].spans);
    if (regions->capacity != 0)
        free(regions->items);
    free(regions);
}

// The zero-fill leaves regions NULL, which index_list_set_free accepts.
void nfp_hole_free(nfp_hole_t *hole)
{
    chain_set_free(&hole->contour);
    index_list_set_free(hole->regions);
    memset(hole, 0, sizeof(*hole));
}

void shape_list_free(nfp_hole_t *holes, int32_t count)
{
    if (holes == NULL)
        return;
    for (int32_t i = 0; i < count; i++)
        nfp_hole_free(&holes[i]);
    free(holes);
}

// Ties are broken in opposite directions, the lower point for left and the higher for right, so a
// vertical side yields its two ends rather than one point twice. Among equal points the first
// index stays.
void nfp_hole_set_box(nfp_hole_t *hole, int32_t margin)
{
    const point_t *p = hole->contour.points;
    const int32_t n = hole->contour.point_count;
    int32_t left = 0, right = 0, low = 0, high = 0;
    for (int32_t i = 1; i < n; i++) {
        if (p[i].x < p[left].x || (p[i].x == p[left].x && p[i].y < p[left].y))
            left = i;
        if (p[i].x > p[right].x || (p[i].x == p[right].x && p[i].y > p[right].y))
            right = i;
        if (p[i].y < p[low].y || (p[i].y == p[low].y && p[i].x < p[low].x))
            low = i;
        if (p[i].y > p[high].y || (p[i].y == p[high].y && p[i].x > p[high].x))
            high = i;
    }
    // An empty contour gets a zero box, yet the margin is still applied below, giving -margin to
    // margin.
    if (n <= 0) {
        hole->min_x = hole->min_y = hole->contour.extent_x = hole->contour.extent_y = 0;
        hole->first_extreme = hole->second_extreme = 0;
    } else {
        hole->min_x = p[left].x;
        hole->min_y = p[low].y;
        hole->contour.extent_x = p[right].x;
        hole->contour.extent_y = p[high].y;
        // Keeps the pair of extremes that lies farther apart: left (0,4) and right (10,4) win over
        // low (5,0) and high (5,6). A tie goes to low and high.
        const int wide = point_distance2(p[left], p[right]) > point_distance2(p[low], p[high]);
        hole->first_extreme = (uint16_t)(wide ? left : low);
        hole->second_extreme = (uint16_t)(wide ? right : high);
    }
    // The sums are made in 64 bits and then clamped, so a box near the end of the coordinate range
    // cannot wrap.
    hole->low_x = geom_clamp_coord((int64_t)hole->min_x - margin);
    hole->low_y = geom_clamp_coord((int64_t)hole->min_y - margin);
    hole->contour.limit_x = geom_clamp_coord((int64_t)hole->contour.extent_x + margin);
    hole->contour.limit_y = geom_clamp_coord((int64_t)hole->contour.extent_y + margin);
}

// Borrows the outline's builder by pointing it at the hole's contour, and restores the three
// changed fields whether or not the build succeeds.
int nfp_hole_chains_build(chain_builder_t *builder, nfp_hole_t *hole)
{
    chain_set_t *const target = builder->target;
    const int32_t record = builder->record_extents, open = builder->open;
    builder->target = &hole->contour;
    builder->record_extents = 0;
    builder->open = 0;
    const int ok = chain_set_build(builder);
    builder->target = target;
    builder->record_extents = record;
    builder->open = open;
    const int64_t rx = builder->reference_x, ry = builder->reference_y;
    // The box is still in the builder's input coordinates here; subtracting the reference brings
    // it into the outline's frame. This happens on failure too, and a second call would shift it
    // again.
    hole->min_x = geom_clamp_coord(hole->min_x - rx);
    hole->min_y = geom_clamp_coord(hole->min_y - ry);
    hole->low_x = geom_clamp_coord(hole->low_x - rx);
    hole->low_y = geom_clamp_coord(hole->low_y - ry);
    hole->contour.extent_x = geom_clamp_coord(hole->contour.extent_x - rx);
    hole->contour.extent_y = geom_clamp_coord(hole->contour.extent_y - ry);
    hole->contour.limit_x = geom_clamp_coord(hole->contour.limit_x - rx);
    hole->contour.limit_y = geom_clamp_coord(hole->contour.limit_y - ry);
    return ok;
}

/* 1 when no edge's closed box meets the closed box (within the outline's extents). */
static int inner_box_clear(const chain_set_t *outline, int64_t x0, int64_t y0, int64_t x1,
                           int64_t y1)
{
    return chain_set_box_clear(outline, (int32_t)x0, (int32_t)y0, (int32_t)x1, (int32_t)y1);
}

/* The largest d in [0, reach] for which side s (0 left, 1 bottom, 2 right, 3 top) of the clear
 * box b moved out by d leaves it clear. */
static int64_t inner_box_push(const chain_set_t *outline, const int64_t b[4], int side,
                              int64_t reach)
{
    // Binary search with b itself known to be clear, so d = 0 is never tested. Rounding mid up
    // makes lo advance when hi is lo + 1. With reach 10 and clearness up to 6, it tries 5, 8, 6
    // and 7 and returns 6.
    int64_t lo = 0, hi = reach;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        int64_t t[4] = {b[0], b[1], b[2], b[3]};
        t[side] += side < 2 ? -mid : mid;
        if (inner_box_clear(outline, t[0], t[1], t[2], t[3]))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void inner_box_set(nfp_shape_t *shape)
{
    shape->inner_min_x = shape->inner_min_y = shape->inner_max_x = shape->inner_max_y = 0;
    const chain_set_t *outline = &shape->outline;
    if (outline->point_count <= 0 || outline->chain_count <= 0 || outline->extent_x <= 0 ||
        outline->extent_y <= 0)
        return;
    const int64_t ex = outline->extent_x, ey = outline->extent_y;
    const int64_t cx = ex / 2, cy = ey / 2;
    chain_scratch_t scratch;
    memset(&scratch, 0, sizeof scratch);
    // The centre must be off every edge and classified as 1. A clear box grown around it crosses
    // no edge, so the whole box stays on the centre's side of the outline.
    if (!inner_box_clear(outline, cx, cy, cx, cy) ||
        chain_set_classify_point(&scratch, outline, (int32_t)cx, (int32_t)cy) != 1)
        return;
    /* The box's half sizes are t / 1024 of the outline box's; growing t only grows the box, so
     * clearness falls off once along t. */
    const int64_t steps = 1024;
    // With extent_x 2001, cx is 1000 and mid 512 gives hx 500, a trial box from 500 to 1500.
    int64_t lo = 0, hi = steps;
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo + 1) / 2;
        const int64_t hx = cx * mid / steps, hy = cy * mid / steps;
        if (inner_box_clear(outline, cx - hx, cy - hy, cx + hx, cy + hy))
            lo = mid;
        else
            hi = mid - 1;
    }
    int64_t b[4] = {cx - cx * lo / steps, cy - cy * lo / steps, cx + cx * lo / steps,
                    cy + cy * lo / steps};
    // Each push starts from the box the earlier ones widened, so the order decides which side gets
    // contested room. The reach stops each side at the outline's box, 0 or the extent.
    b[0] -= inner_box_push(outline, b, 0, b[0]);
    b[1] -= inner_box_push(outline, b, 1, b[1]);
    b[2] += inner_box_push(outline, b, 2, ex - b[2]);
    b[3] += inner_box_push(outline, b, 3, ey - b[3]);
    shape->inner_min_x = (int32_t)b[0];
    shape->inner_min_y = (int32_t)b[1];
    shape->inner_max_x = (int32_t)b[2];
    shape->inner_max_y = (int32_t)b[3];
}
