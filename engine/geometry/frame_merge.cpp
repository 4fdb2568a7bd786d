/*
 * Merging a contour with the sides of a frame.
 */
#include "frame_merge.h"

#include "contour_repair.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <string.h>

#define FRAME_MERGE_THRESHOLD 10000
#define FRAME_MERGE_TOLERANCE 0.000174532925199

enum frame_side_t { SIDE_LEFT, SIDE_RIGHT, SIDE_BOTTOM, SIDE_TOP };

void frame_merger_init(frame_merger_t *merger, outline_tracer_t *tracer, vertex_filter_t *filter)
{
    memset(merger, 0, sizeof(*merger));
    merger->distance = FRAME_MERGE_DISTANCE;
    merger->tracer = tracer;
    merger->filter = filter;
}

void frame_merger_free(frame_merger_t *merger)
{
    polygon_free(&merger->contour);
    polygon_free(&merger->rectangle);
    memset(merger, 0, sizeof(*merger));
}

static vertex_filter_t *merger_filter(frame_merger_t *merger)
{
    if (merger->filter != NULL)
        return merger->filter;
    return merger->tracer->filter != NULL ? merger->tracer->filter : &merger->tracer->own_filter;
}

static int64_t max64(int64_t a, int64_t b)
{
    return a > b ? a : b;
}

/* The rectangle beyond one side, its points in the order that puts its first point, then the
 * two further corners, then the corner on the side line where the traced outline leaves it.
 *
 * It reaches the frame's width and height beyond the side and past the frame's other sides, and
 * at least far enough to hold everything of the contour beyond them: a contour reaching round
 * the rectangle would otherwise break the run of its corners in the outline. */
static int build_rectangle(frame_merger_t *merger, int side, const polygon_t *c)
{
    const int64_t overshoot_x =
        max64(max64((int64_t)merger->min_x - c->min_x, (int64_t)c->max_x - merger->max_x), 0);
    const int64_t overshoot_y =
        max64(max64((int64_t)merger->min_y - c->min_y, (int64_t)c->max_y - merger->max_y), 0);
    const int64_t w = max64((int64_t)merger->max_x - merger->min_x, overshoot_x + 1);
    const int64_t h = max64((int64_t)merger->max_y - merger->min_y, overshoot_y + 1);
    int64_t x_low, x_high, y_low, y_high;
    if (side == SIDE_LEFT || side == SIDE_RIGHT) {
        x_low = side == SIDE_LEFT ? merger->min_x - w : merger->max_x;
        x_high = side == SIDE_LEFT ? merger->min_x : merger->max_x + w;
        y_low = merger->min_y - h;
        y_high = merger->max_y + h;
    } else {
        x_low = merger->min_x - w;
        x_high = merger->max_x + w;
        y_low = side == SIDE_BOTTOM ? merger->min_y - h : merger->max_y;
        y_high = side == SIDE_BOTTOM ? merger->min_y : merger->max_y + h;
    }
    point_t low, high;
    low.x = geom_clamp_coord(x_low);
    low.y = geom_clamp_coord(y_low);
    high.x = geom_clamp_coord(x_high);
    high.y = geom_clamp_coord(y_high);
    merger->corner_low = low;
    merger->corner_high = high;
    point_t r[4];
    switch (side) {
    case SIDE_LEFT:
        r[0] = low, r[1].x = low.x, r[1].y = high.y, r[2] = high, r[3].x = high.x, r[3].y = low.y;
        break;
    case SIDE_RIGHT:
        r[0] = high, r[1].x = high.x, r[1].y = low.y, r[2] = low, r[3].x = low.x, r[3].y = high.y;
        break;
    case SIDE_BOTTOM:
        r[0].x = high.x, r[0].y = low.y, r[1] = low, r[2].x = low.x, r[2].y = high.y, r[3] = high;
        break;
    default:
        r[0].x = low.x, r[0].y = high.y, r[1] = high, r[2].x = high.x, r[2].y = low.y, r[3] = low;
        break;
    }
    return polygon_set_points(&merger->rectangle, 4, r);
}

/* Traces the outer outline of the rectangle and the merged contour and keeps the outline without
 * the rectangle's corners. Result 1; 0 when the trace failed or memory ran out (the contour is
 * then unchanged). */
static int frame_side_merge(frame_merger_t *merger)
{
    outline_tracer_t *tracer = merger->tracer;
    vertex_filter_t *filter = merger_filter(merger);
    if (!tracer_loops_reserve(2, tracer) ||
        !tracer_loop_from_polygon(&tracer->loops[0], &merger->rectangle) ||
        !tracer_loop_from_polygon(&tracer->loops[1], &merger->contour))
        return 0;
    tracer->loop_count = 2;
    tracer->self_mode = 0;
    tracer_sort_loops(tracer);
    if (!tracer_start(tracer) || !tracer_walk(tracer))
        return 0;
    int any = 0;
    for (int32_t i = 0; i < tracer->mark_count; i++)
        any |= tracer->marks[i];
    polygon_t *outline = &tracer->result;
    vertices_remove_collinear_chained(filter, outline, any ? tracer->marks : NULL);
    tracer->mark_count = 0;

    /* The rectangle's corners must appear as one run: its first point at t, the two further
     * corners after it and the fourth before it; everything else is the contour's side. */
    const int32_t n = outline->count;
    const point_t *r = merger->rectangle.points;
    int32_t t = n < 4 ? -1 : point_list_index(outline->points, n, r[0]);
    if (t < 0 || !point_equal(outline->points[(t + 1) % n], r[1]) ||
        !point_equal(outline->points[(t + 2) % n], r[2]) ||
        !point_equal(outline->points[(t + n - 1) % n], r[3]))
        return 0;
    const int32_t kept = n - 4;
    if (!polygon_reserve(&merger->contour, kept, 32))
        return 0;
    for (int32_t k = 0; k < kept; k++)
        merger->contour.points[k] = outline->points[(t + 3 + k) % n];
    merger->contour.count = kept < 3 ? 0 : kept;
    if (merger->contour.count == 0)
        return 1;
    contour_filter_vertices(&merger->contour, filter, 1, FRAME_MERGE_THRESHOLD, 1,
                            FRAME_MERGE_TOLERANCE);
    if (merger->contour.count > 0)
        polygon_update_box(&merger->contour);
    return 1;
}

int contour_merge_frame_sides(const polygon_t *frame, frame_merger_t *merger,
                              const polygon_t *contour)
{
    merger->min_x = frame->min_x;
    merger->min_y = frame->min_y;
    merger->max_x = frame->max_x;
    merger->max_y = frame->max_y;
    merger->distance = FRAME_MERGE_DISTANCE;
    if (contour->count == 0) {
        merger->contour.count = 0;
        return 1;
    }
    if (!polygon_copy(&merger->contour, contour))
        return 0;
    polygon_update_box(&merger->contour);
    if (!tracer_loops_reserve(2, merger->tracer))
        return 0;
    const polygon_t *c = &merger->contour;
    const int64_t d = merger->distance;
    for (int side = SIDE_LEFT; side <= SIDE_TOP && c->count > 0; side++) {
        int passes;
        switch (side) {
        case SIDE_LEFT:
            passes = c->min_x < (int64_t)merger->min_x - d;
            break;
        case SIDE_RIGHT:
            passes = c->max_x > (int64_t)merger->max_x + d;
            break;
        case SIDE_BOTTOM:
            passes = c->min_y < (int64_t)merger->min_y - d;
            break;
        default:
            passes = c->max_y > (int64_t)merger->max_y + d;
            break;
        }
        if (passes && (!build_rectangle(merger, side, c) || !frame_side_merge(merger)))
            return 0;
    }
    return 1;
}
