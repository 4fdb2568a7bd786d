/*
 * Sorts the outlines of a nesting job into similarity groups (alike as they stand), families
 * (groups alike after a turn or flip) and size classes (families split by area). class_builder_run
 * collects the samples, has class_builder_classify group them and writes the numbers back to the
 * placement variants. Shape comparisons end in similar_test, which reads each sample's pose, that
 * is its boxes and edge grid, so poses are prepared first. Poses and remembered searches are keyed
 * by sample index and are dropped when the samples are collected anew.
 */
#include "shape_classes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "model.h"
#include "model_workers.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* The largest number of cells on the longer side of an edge grid. */
#define CLASS_GRID_SIDE 64

// Tenths of a degree. Half turns and more are left out because both flips together are a half
// turn: 450 with flips 3 is the same as 2250.
static const int32_t class_angles[4] = {0, 450, 900, 1350};

// The capacity counts points of two doubles each, hence n * 2 in the allocation. It grows to
// exactly n and keeps the contents. On failure the old buffer and capacity stay valid.
static int reserve(double **buffer, int32_t *capacity, int32_t n)
{
    if (n <= *capacity)
        return 1;
    double *grown = (double *)realloc(*buffer, (size_t)n * 2 * sizeof(double));
    if (grown == NULL)
        return 0;
    *buffer = grown;
    *capacity = n;
    return 1;
}

// Here the capacity counts single ints, unlike in reserve. An n of 0 fits any capacity, so realloc
// is not called with a size of 0.
static int reserve_ints(int32_t **buffer, int32_t *capacity, int32_t n)
{
    if (n <= *capacity)
        return 1;
    int32_t *grown = (int32_t *)realloc(*buffer, (size_t)n * sizeof(int32_t));
    if (grown == NULL)
        return 0;
    *buffer = grown;
    *capacity = n;
    return 1;
}

/* Widens a box to take in point i at (x, y); point 0 starts the box. */
static void box_add(class_box_t *box, int32_t i, double x, double y)
{
    if (i == 0 || x < box->min_x)
        box->min_x = x;
    if (i == 0 || y < box->min_y)
        box->min_y = y;
    if (i == 0 || x > box->max_x)
        box->max_x = x;
    if (i == 0 || y > box->max_y)
        box->max_y = y;
}

// Projects the point onto the edge as a fraction u of its length and clamps u to the ends. For the
// edge (0, 0) to (10, 0) and the point (13, 4), u is 1.3, becomes 1, and the result is 9 + 16 =
// 25. An edge of length 0, from a repeated point, keeps u at 0 and acts as a single point.
static double segment_distance_squared(double ax, double ay, double bx, double by, double x,
                                       double y)
{
    const double dx = bx - ax, dy = by - ay;
    const double len = dx * dx + dy * dy;
    double u = len > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / len : 0.0;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    const double ex = ax + u * dx - x, ey = ay + u * dy - y;
    return ex * ex + ey * ey;
}

/* The outline flipped and turned (in either order) into out (when not null), and its box. */
static void turn_points(const polygon_t *outline, int32_t angle, uint32_t flips, int flip_first,
                        double *out, class_box_t *box)
{
    const double radians = (double)angle / 10.0 * M_PI / 180.0;
    const double c = cos(radians), s = sin(radians);
    const double fx = (flips & 1u) ? -1.0 : 1.0, fy = (flips & 2u) ? -1.0 : 1.0;
    // box_add starts a box only at point 0, so an outline without points would otherwise leave old
    // values in it.
    memset(box, 0, sizeof(*box));
    for (int32_t i = 0; i < outline->count; i++) {
        double x = outline->points[i].x, y = outline->points[i].y;
        // The order matters once a turn and a flip meet: (1, 0) flipped in x and then turned by 90
        // degrees ends at (0, -1), but turned first it is at (0, 1), where the flip in x changes
        // nothing.
        if (flip_first) {
            x *= fx;
            y *= fy;
        }
        const double rx = x * c - y * s, ry = x * s + y * c;
        x = rx;
        y = ry;
        if (!flip_first) {
            x *= fx;
            y *= fy;
        }
        if (out != NULL) {
            out[2 * i] = x;
            out[2 * i + 1] = y;
        }
        box_add(box, i, x, y);
    }
}

// Packs an orientation into 0..31: angle index 2, flips 3 and order 1 give 16 + 6 + 1 = 23. Order
// 0 means flip first. pose_prepare fills the boxes by this number and the searches read them by
// it, so both sides must keep the same packing.
static int32_t pose_index(int32_t angle_index, uint32_t flips, int order)
{
    return angle_index * 8 + (int32_t)flips * 2 + order;
}

/* ---- edge grids ---- */

/* The cell of coordinate v on an axis of n cells from origin; outside values take the end cells. */
static int32_t grid_cell_of(double v, double origin, double cell, int32_t n)
{
    const double f = floor((v - origin) / cell);
    // Written as a negation so that a NaN also goes to cell 0. Together with the upper test below,
    // only values that fit the axis reach the conversion to int.
    if (!(f >= 0.0))
        return 0;
    if (f >= (double)(n - 1))
        return n - 1;
    return (int32_t)f;
}

/* The cells met by the box of edge j: columns i0..i1, rows j0..j1. */
static void grid_edge_cells(const class_edge_grid_t *g, int32_t j, int32_t *cells)
{
    // Edge j runs from point j to the next one, and the last edge closes the outline back to point
    // 0. The cells come from the edge's box, so a slanted edge is also listed in cells it does not
    // cross. That costs some extra measuring but misses no cell it does cross.
    const int32_t k = j + 1 == g->count ? 0 : j + 1;
    const double ax = g->xy[2 * j], ay = g->xy[2 * j + 1];
    const double bx = g->xy[2 * k], by = g->xy[2 * k + 1];
    cells[0] = grid_cell_of(ax < bx ? ax : bx, g->box.min_x, g->cell, g->nx);
    cells[1] = grid_cell_of(ax < bx ? bx : ax, g->box.min_x, g->cell, g->nx);
    cells[2] = grid_cell_of(ay < by ? ay : by, g->box.min_y, g->cell, g->ny);
    cells[3] = grid_cell_of(ay < by ? by : ay, g->box.min_y, g->cell, g->ny);
}

/* Sorts the edges of the grid's points (count, xy and box set) into cells: about one cell a side
 * for every point's square root, so that a cell holds a few edges. 1, or 0 out of memory. */
static int grid_build(class_edge_grid_t *g)
{
    const int32_t n = g->count;
    const double w = g->box.max_x - g->box.min_x, h = g->box.max_y - g->box.min_y;
    const double longer = w > h ? w : h;
    // For 100 points in a box of 200 by 50, side is 10 and a cell is 20 units wide. The far edge
    // at 200 falls exactly on a cell border and takes a column of its own, which is why the axis
    // may have side + 1 cells: here nx is 11 and ny is 3.
    int32_t side = (int32_t)ceil(sqrt((double)n));
    side = side < 1 ? 1 : (side > CLASS_GRID_SIDE ? CLASS_GRID_SIDE : side);
    // When all points coincide there is no extent to divide. Any positive cell size then gives a
    // grid of one cell.
    g->cell = longer > 0.0 ? longer / side : 1.0;
    g->nx = grid_cell_of(g->box.max_x, g->box.min_x, g->cell, side + 1) + 1;
    g->ny = grid_cell_of(g->box.max_y, g->box.min_y, g->cell, side + 1) + 1;
    const int32_t cells = g->nx * g->ny;
    if (!reserve_ints(&g->starts, &g->starts_capacity, cells + 1))
        return 0;
    memset(g->starts, 0, (size_t)(cells + 1) * sizeof(int32_t));
    int64_t total = 0;
    int32_t range[4];
    // The first pass only counts, with cell c counted in starts[c + 1] so that the running sum
    // below turns counts into start positions. The total is kept in 64 bits because one long edge
    // can enter many cells.
    for (int32_t j = 0; j < n; j++) {
        grid_edge_cells(g, j, range);
        for (int32_t y = range[2]; y <= range[3]; y++)
            for (int32_t x = range[0]; x <= range[1]; x++)
                g->starts[y * g->nx + x + 1]++;
        total += (int64_t)(range[1] - range[0] + 1) * (range[3] - range[2] + 1);
    }
    if (total > INT32_MAX || !reserve_ints(&g->items, &g->items_capacity, (int32_t)total))
        return 0;
    // Cells holding 2, 0 and 3 edges stand here as 0, 2, 0, 3 and become 0, 2, 2, 5. The entry
    // past the last cell is the end of the list, so a cell's edges are those from starts[c] up to
    // starts[c + 1].
    for (int32_t c = 0; c < cells; c++)
        g->starts[c + 1] += g->starts[c];
    /* Each cell's start serves as its write position, then the starts move back by one cell. */
    for (int32_t j = 0; j < n; j++) {
        grid_edge_cells(g, j, range);
        for (int32_t y = range[2]; y <= range[3]; y++)
            for (int32_t x = range[0]; x <= range[1]; x++)
                g->items[g->starts[y * g->nx + x]++] = j;
    }
    // After the filling each start has moved to the end of its cell: 0, 2, 2, 5 has become 2, 2,
    // 5, 5. Shifting from the top down restores the old values; going upwards would copy the first
    // one over all the others.
    for (int32_t c = cells; c > 0; c--)
        g->starts[c] = g->starts[c - 1];
    g->starts[0] = 0;
    return 1;
}

static void grid_free(class_edge_grid_t *g)
{
    free(g->xy);
    free(g->starts);
    free(g->items);
    memset(g, 0, sizeof(*g));
}

/* A fresh mark for the edges one query measures. */
static uint32_t next_stamp(class_scratch_t *scratch)
{
    // An edge counts as measured when its mark equals the current stamp, so a new query costs one
    // increment instead of clearing the array. When the counter wraps round, old marks could equal
    // new stamps, so they are wiped. 0 is not handed out because it is the value of an unused
    // mark.
    if (++scratch->stamp == 0) {
        memset(scratch->stamps, 0, (size_t)scratch->stamps_capacity * sizeof(uint32_t));
        scratch->stamp = 1;
    }
    return scratch->stamp;
}

/* The smallest squared distance from (x, y) to an edge of the grid when it is at most bound;
 * otherwise some value above bound. The cells are visited in rings around the point's cell until
 * the ring is farther than the nearest edge found or than the bound. Every distance is computed
 * as the walk over all edges computes it, so the answer within the bound is the walk's. The
 * scratch's stamps must cover the grid's edges. */
static double grid_nearest(const class_edge_grid_t *g, class_scratch_t *scratch, double x,
                           double y, double bound)
{
    /* Far above the rounding of any distance of these coordinates: no edge whose computed
     * distance is within reach is passed over by a cell bound. */
    const double margin = 1e-9 * (fabs(g->box.min_x) + fabs(g->box.min_y) + fabs(g->box.max_x) +
                                  fabs(g->box.max_y) + sqrt(bound) + fabs(x) + fabs(y) + 1.0);
    const uint32_t stamp = next_stamp(scratch);
    const int32_t ci = grid_cell_of(x, g->box.min_x, g->cell, g->nx);
    const int32_t cj = grid_cell_of(y, g->box.min_y, g->cell, g->ny);
    // The distance in cells to the farthest of the four grid sides. A ring beyond it holds no cell
    // of the grid, so the walk ends there even when nothing was found.
    int32_t rings = ci > g->nx - 1 - ci ? ci : g->nx - 1 - ci;
    if (cj > rings)
        rings = cj;
    if (g->ny - 1 - cj > rings)
        rings = g->ny - 1 - cj;
    double best = INFINITY;
    // An edge at distance 0 cannot be bettered, so the walk ends early for a point that lies on
    // the outline.
    for (int32_t k = 0; k <= rings && best > 0.0; k++) {
        /* Every cell of ring k lies at least k - 1 whole cells away from the point. */
        const double gap = (double)(k - 1) * g->cell - margin;
        const double reach = best < bound ? best : bound;
        if (gap > 0.0 && gap * gap > reach)
            break;
        for (int32_t j = cj - k; j <= cj + k; j++) {
            if (j < 0 || j >= g->ny)
                continue;
            // The top and bottom rows of a ring are walked in full, the rows between only at their
            // two ends: ring 2 visits 5 + 2 + 2 + 2 + 5 = 16 cells. Ring 0 takes the first branch,
            // which keeps the step from being 0 and the loop from running for ever.
            const int32_t step = (j == cj - k || j == cj + k) ? 1 : 2 * k;
            const double bottom = g->box.min_y + (double)j * g->cell;
            // The larger of the two signed distances to the cell's sides is negative when y lies
            // between them, and then counts as 0. Taking off the margin understates the distance,
            // so rounding can only cause a needless visit and not a missed edge.
            double dy = bottom - y > y - (bottom + g->cell) ? bottom - y : y - (bottom + g->cell);
            dy = dy - margin > 0.0 ? dy - margin : 0.0;
            for (int32_t i = ci - k; i <= ci + k; i += step) {
                if (i < 0 || i >= g->nx)
                    continue;
                const double left = g->box.min_x + (double)i * g->cell;
                double dx = left - x > x - (left + g->cell) ? left - x : x - (left + g->cell);
                dx = dx - margin > 0.0 ? dx - margin : 0.0;
                // The part of an edge inside this cell is at least this far away. If the edge
                // comes nearer elsewhere, it is listed in the nearer cell too and is measured
                // there.
                if (dx * dx + dy * dy > (best < bound ? best : bound))
                    continue;
                const int32_t cell = j * g->nx + i;
                for (int32_t t = g->starts[cell]; t < g->starts[cell + 1]; t++) {
                    const int32_t e = g->items[t];
                    // An edge is listed in every cell that its box meets, so neighbouring cells
                    // offer it again.
                    if (scratch->stamps[e] == stamp)
                        continue;
                    scratch->stamps[e] = stamp;
                    const int32_t f = e + 1 == g->count ? 0 : e + 1;
                    const double d = segment_distance_squared(g->xy[2 * e], g->xy[2 * e + 1],
                                                              g->xy[2 * f], g->xy[2 * f + 1], x, y);
                    if (d < best)
                        best = d;
                }
            }
        }
    }
    // Still INFINITY when no cell within reach held an edge, which the caller reads as farther
    // than its bound.
    return best;
}

/* The largest nearest-edge squared distance of the source's points to the target's outline;
 * -1 when a point is farther than limit, -2 when one is farther than fail (beyond which the pair
 * cannot be alike). Points are visited in strides, which meets a far stretch of the outline
 * early; the answer does not depend on the order. */
static double directed_distance(const double *source, int32_t n, const class_edge_grid_t *target,
                                class_scratch_t *scratch, double limit, double fail)
{
    // A point past the smaller of the two limits already settles the walk, so no query needs to
    // look farther than that.
    const double bound = limit < fail ? limit : fail;
    // With 200 points the order is 0, 16, 32 and so on to 192, then 1, 17, 33. Every point is
    // still visited once unless the walk ends early.
    const int32_t stride = n >= 64 ? 16 : 1;
    double largest = 0.0;
    for (int32_t first = 0; first < stride; first++)
        for (int32_t i = first; i < n; i += stride) {
            const double nearest =
                grid_nearest(target, scratch, source[2 * i], source[2 * i + 1], bound);
            // The smaller limit is the one that was passed, so it decides the answer. When limit
            // is the smaller, -1 says nothing about whether the point is also beyond fail.
            if (nearest > bound)
                return limit <= fail ? -1.0 : -2.0;
            if (nearest > largest)
                largest = nearest;
        }
    return largest;
}

/* ---- poses ---- */

/* A sample's boxes in every orientation and its edge grid. 1, or 0 out of memory. */
static int pose_prepare(class_pose_t *pose, const polygon_t *outline)
{
    // A pose may be prepared again for another outline: the arrays are reused and grow only when
    // the new one needs more room. The grid holds the outline as it stands, and an outline without
    // points gets no cells, which is enough because the similarity test rejects it before reading
    // the grid.
    class_edge_grid_t *g = &pose->grid;
    g->count = outline->count;
    if (!reserve(&g->xy, &g->xy_capacity, outline->count > 0 ? outline->count : 1))
        return 0;
    memset(&g->box, 0, sizeof(g->box));
    for (int32_t i = 0; i < outline->count; i++) {
        g->xy[2 * i] = outline->points[i].x;
        g->xy[2 * i + 1] = outline->points[i].y;
        box_add(&g->box, i, g->xy[2 * i], g->xy[2 * i + 1]);
    }
    pose->box = g->box;
    // Only the boxes of the 32 orientations are kept, not the turned points. The similarity test
    // turns the points again, but only for an orientation whose box has passed.
    for (int32_t k = 0; k < 4; k++)
        for (uint32_t flips = 0; flips < 4; flips++)
            for (int order = 0; order < 2; order++)
                turn_points(outline, class_angles[k], flips, order == 0, NULL,
                            &pose->turned[pose_index(k, flips, order)]);
    return g->count == 0 || grid_build(g);
}

static void pose_free(class_pose_t *pose)
{
    grid_free(&pose->grid);
}

/* Makes room for the poses of every sample; the new ones are not prepared yet. */
static int poses_reserve(class_builder_t *builder)
{
    const int32_t n = builder->sample_count;
    if (n <= builder->pose_capacity)
        return 1;
    class_pose_t *grown = (class_pose_t *)realloc(builder->poses, (size_t)n * sizeof(class_pose_t));
    if (grown == NULL)
        return 0;
    // The added poses must be zero: pose_prepare grows their buffers with realloc, and
    // class_builder_free frees every pose up to the capacity, prepared or not. The realloc may
    // have moved the array, so pose pointers taken earlier no longer hold.
    memset(grown + builder->pose_capacity, 0,
           (size_t)(n - builder->pose_capacity) * sizeof(class_pose_t));
    builder->poses = grown;
    builder->pose_capacity = n;
    return 1;
}

/* The prepared pose of a sample of the builder, or (for a sample from elsewhere) `own`
 * prepared for it; null out of memory. */
static const class_pose_t *sample_pose(class_builder_t *builder, const class_sample_t *sample,
                                       class_pose_t *own)
{
    const ptrdiff_t index = sample - builder->samples;
    if (builder->samples != NULL && index >= 0 && index < builder->pose_count)
        return &builder->poses[index];
    // This path also serves a sample of the builder whose pose is not prepared yet. The caller
    // must free `own` when it is what comes back; after a failure it has been freed here already.
    memset(own, 0, sizeof(*own));
    if (!pose_prepare(own, sample->outline)) {
        pose_free(own);
        return NULL;
    }
    return own;
}

/* ---- the similarity test ---- */

static int scratch_stamps(class_scratch_t *scratch, int32_t n)
{
    if (n <= scratch->stamps_capacity)
        return 1;
    uint32_t *grown = (uint32_t *)realloc(scratch->stamps, (size_t)n * sizeof(uint32_t));
    if (grown == NULL)
        return 0;
    // The added marks hold 0, which no query uses as its stamp, so none of these edges seems
    // measured already.
    memset(grown + scratch->stamps_capacity, 0,
           (size_t)(n - scratch->stamps_capacity) * sizeof(uint32_t));
    scratch->stamps = grown;
    scratch->stamps_capacity = n;
    return 1;
}

static void scratch_free(class_scratch_t *scratch)
{
    free(scratch->turned);
    grid_free(&scratch->grid);
    free(scratch->stamps);
    memset(scratch, 0, sizeof(*scratch));
}

/* How a candidate enters the test: its pose, and the orientation it is tried in (angle -1: as it
 * is; box: its box in that orientation when known, else null). */
typedef struct class_turn_t {
    int32_t angle;
    uint32_t flips;
    int flip_first;
    const class_box_t *box;
} class_turn_t;

/* The similarity test of the candidate, turned as asked, against the reference with the bounds a
 * and b: 1 when alike, with the distance written when asked. The box checks come before any point
 * is turned or moved; the moved candidate's points are compared with the reference's edge grid,
 * then the reference's points with a grid of the moved candidate's edges. */
static int similar_test(class_scratch_t *scratch, double *distance, double a, double b,
                        const class_sample_t *candidate, const class_pose_t *candidate_pose,
                        const class_turn_t *turn, const class_sample_t *reference,
                        const class_pose_t *reference_pose)
{
    const double area_r = (double)reference->metrics.area;
    const double area_c = (double)candidate->metrics.area;
    const int32_t n = candidate->outline->count;
    /* Open pieces (area 0) are never alike: no factor exists that gives one the other's area. */
    if (!(area_r > 0.0) || !(area_c > 0.0) || n == 0 || reference->outline->count == 0)
        return 0;
    // The factor that brings the candidate to the reference's area: areas of 400 and 100 give 2.
    // It makes the test blind to size, so a small and a large piece of one shape are alike here
    // and are told apart only later, by the size classes.
    const double s = sqrt(area_r / area_c);
    const double e_r = (double)reference->metrics.max_squared_distance;
    const double e_c = (double)candidate->metrics.max_squared_distance * s;
    const double e = e_r < e_c ? e_r : e_c;
    // The measured distances are compared as fractions of e, so it must be positive before
    // anything is divided by it. The negated test turns a NaN away too.
    if (!(e > 0.0))
        return 0;
    // The limit loses its fraction: an e of 1001 and an a of 0.0025 give 2.5025, and t becomes 2.
    const double t = (double)(int64_t)(e * a);
    const double *points = candidate_pose->grid.xy;
    class_box_t turned_box;
    const class_box_t *box = &candidate_pose->box;
    // Angle -1 keeps the pose's own points and box. In a turned orientation the ready box is
    // enough for the first checks; without one the points have to be turned right away to find it.
    if (turn->angle >= 0) {
        box = turn->box;
        if (box == NULL) {
            if (!reserve(&scratch->turned, &scratch->turned_capacity, n))
                return 0;
            turn_points(candidate->outline, turn->angle, turn->flips, turn->flip_first,
                        scratch->turned, &turned_box);
            points = scratch->turned;
            box = &turned_box;
        }
    }
    const class_box_t *ref = &reference_pose->box;
    // The two boxes will share a centre, so half the difference in width is the least by which an
    // outermost point misses the other outline. A scaled width of 110 against 100 gives dw = 5,
    // and the pair fails here when t is below 25.
    const double dw = (s * (box->max_x - box->min_x) - (ref->max_x - ref->min_x)) / 2.0;
    const double dh = (s * (box->max_y - box->min_y) - (ref->max_y - ref->min_y)) / 2.0;
    if (dw * dw > t || dh * dh > t)
        return 0;
    // Points are turned this late because the ready box has already sorted out orientations that
    // cannot fit. The box from the pose stays in use, as it was made by the same function from the
    // same outline.
    if (turn->angle >= 0 && turn->box != NULL) {
        if (!reserve(&scratch->turned, &scratch->turned_capacity, n))
            return 0;
        turn_points(candidate->outline, turn->angle, turn->flips, turn->flip_first,
                    scratch->turned, &turned_box);
        points = scratch->turned;
    }
    class_edge_grid_t *moved = &scratch->grid;
    // The marks must cover both outlines, since the reference's grid is queried first and the
    // candidate's afterwards with the same array.
    if (!reserve(&moved->xy, &moved->xy_capacity, n) ||
        !scratch_stamps(scratch, n > reference->outline->count ? n : reference->outline->count))
        return 0;
    // The candidate is scaled about the centre of its box and that centre is laid on the
    // reference's, so the position of either outline has no effect. A point 3 units right of the
    // candidate's centre with s = 2 lands 6 units right of the reference's centre.
    const double ccx = (box->min_x + box->max_x) / 2.0, ccy = (box->min_y + box->max_y) / 2.0;
    const double rcx = (ref->min_x + ref->max_x) / 2.0, rcy = (ref->min_y + ref->max_y) / 2.0;
    moved->count = n;
    for (int32_t i = 0; i < n; i++) {
        moved->xy[2 * i] = (points[2 * i] - ccx) * s + rcx;
        moved->xy[2 * i + 1] = (points[2 * i + 1] - ccy) * s + rcy;
        // Point 0 restarts the box, so nothing of the candidate moved before remains in the
        // scratch.
        box_add(&moved->box, i, moved->xy[2 * i], moved->xy[2 * i + 1]);
    }
    /* Past b x e the pair fails whatever a is; the margin keeps every distance that the quotient
     * by e might still round to b. With b of 1 or more a far point may still pass. */
    const double fail = b < 1.0 ? b * e * (1.0 + 1e-12) : INFINITY;
    // This direction goes first because the reference's grid already exists in its pose.
    const double df = directed_distance(moved->xy, n, &reference_pose->grid, scratch, t, fail);
    if (df < -1.5)
        return 0;
    // A point beyond t has no measured distance, so the ratio 1.0 stands in for it. That fails the
    // next test unless a is 1 or more.
    const double big_f = df < 0.0 ? 1.0 : df / e;
    if (big_f > a)
        return 0;
    // Built only for candidates that passed the first direction, as sorting the edges into cells
    // is wasted on a pair that has already failed.
    if (!grid_build(moved))
        return 0;
    // The first direction cannot see a spike of the reference that the candidate lacks, since
    // every point of the candidate may still lie near the reference's outline. Measuring from the
    // reference's points finds it.
    const double de = directed_distance(reference_pose->grid.xy, reference->outline->count, moved,
                                        scratch, t, fail);
    if (de < -1.5)
        return 0;
    const double big_e = de < 0.0 ? 1.0 : de / e;
    if (big_e > a)
        return 0;
    // The worse direction counts, which makes this a squared Hausdorff distance, taken from the
    // points of one outline to the edges of the other, as a fraction of e. Smaller means more
    // alike, and the orientation search ranks its hits by it.
    const double worst = big_e > big_f ? big_e : big_f;
    if (worst > b)
        return 0;
    if (distance != NULL)
        *distance = worst;
    return 1;
}

int shapes_similar(class_builder_t *builder, double *distance, double a, double b,
                   const class_sample_t *candidate, const class_sample_t *reference)
{
    class_pose_t own_c, own_r;
    const class_pose_t *cp = sample_pose(builder, candidate, &own_c);
    // The second pose is made only when the first exists. Otherwise rp stays null, own_r remains
    // unset and the clean-up below leaves it alone.
    const class_pose_t *rp = cp != NULL ? sample_pose(builder, reference, &own_r) : NULL;
    const class_turn_t as_is = {-1, 0, 0, NULL};
    const int alike = rp != NULL && similar_test(&builder->scratch, distance, a, b, candidate, cp,
                                                 &as_is, reference, rp);
    // Only poses made for this call are freed. Those in the builder's array go on serving later
    // comparisons.
    if (cp == &own_c)
        pose_free(&own_c);
    if (rp == &own_r)
        pose_free(&own_r);
    return alike;
}

/* The orientation search with both poses at hand. */
static int32_t match_poses(class_scratch_t *scratch, const class_sample_t *reference,
                           const class_pose_t *reference_pose, const class_sample_t *candidate,
                           const class_pose_t *candidate_pose, double *distance, double factor)
{
    int32_t best = -1;
    double best_distance = 0.0;
    // Without a turn or without a flip the order makes no difference and is tried once: 4 tests at
    // angle 0 and 1 + 3 * 2 = 7 at each of the other three angles, 25 in all.
    for (int32_t k = 0; k < 4; k++)
        for (uint32_t flips = 0; flips < 4; flips++)
            for (int order = 0; order < ((class_angles[k] != 0 && flips != 0) ? 2 : 1); order++) {
                const class_turn_t turn = {class_angles[k], flips, order == 0,
                                           &candidate_pose->turned[pose_index(k, flips, order)]};
                double d;
                // The strict comparison keeps the earlier of two equal hits. Angle 0 without flips
                // comes first, so a piece that fits equally well unturned is reported as unturned.
                if (similar_test(scratch, &d, CLASS_BOUND_A * factor, CLASS_BOUND_B * factor,
                                 candidate, candidate_pose, &turn, reference, reference_pose) &&
                    (best < 0 || d < best_distance)) {
                    best = class_angles[k];
                    best_distance = d;
                }
            }
    if (best >= 0 && distance != NULL)
        *distance = best_distance;
    // Only the angle is handed back, not the flips or the order that matched. That is why
    // groups_match_poses tries every flip again at this angle.
    return best < 0 ? -1 : ((best % 3600) + 3600) % 3600;
}

// Gives the turn of the candidate in tenths of a degree, or -1 when no orientation is alike or
// there is no memory for a pose. The factor scales both bounds of the similarity test, and the
// distance is written only on a match.
int32_t orientation_match(class_builder_t *builder, const class_sample_t *reference,
                          const class_sample_t *candidate, double *distance, double factor)
{
    class_pose_t own_c, own_r;
    const class_pose_t *cp = sample_pose(builder, candidate, &own_c);
    const class_pose_t *rp = cp != NULL ? sample_pose(builder, reference, &own_r) : NULL;
    const int32_t angle = rp != NULL ? match_poses(&builder->scratch, reference, rp, candidate, cp,
                                                   distance, factor)
                                     : -1;
    if (cp == &own_c)
        pose_free(&own_c);
    if (rp == &own_r)
        pose_free(&own_r);
    return angle;
}

/* The member-by-member confirmation with the builder's poses (every member has one). */
static int groups_match_poses(class_builder_t *builder, class_scratch_t *scratch, int32_t angle,
                              int32_t group_i, int32_t group_j)
{
    // An angle that is not in the table leaves k at -1. The test then gets no ready box and turns
    // the points before its box checks.
    int32_t k = -1;
    for (int32_t a = 0; a < 4; a++)
        if (class_angles[a] == angle)
            k = a;
    const shape_group_t *gi = &builder->groups.items[group_i];
    const shape_group_t *gj = &builder->groups.items[group_j];
    // One pair of members that is alike settles it. Members of a group are joined through chains
    // of similarity, so two of them need not be alike themselves and another pair may succeed
    // where the representatives did not.
    for (int32_t a = 0; a < gi->count; a++)
        for (int32_t b = 0; b < gj->count; b++) {
            // Group i supplies the references and group j the candidates, as in the search that
            // found the angle. The angle turns the candidate, so swapping the roles would ask for
            // a different turn.
            const int32_t r = gi->members[a], c = gj->members[b];
            for (uint32_t flips = 0; flips < 4; flips++)
                for (int order = 0; order < 2; order++) {
                    const class_turn_t turn = {
                        angle, flips, order == 0,
                        k >= 0 ? &builder->poses[c].turned[pose_index(k, flips, order)] : NULL};
                    if (similar_test(scratch, NULL, CLASS_BOUND_A, CLASS_BOUND_B,
                                     &builder->samples[c], &builder->poses[c], &turn,
                                     &builder->samples[r], &builder->poses[r]))
                        return 1;
                }
        }
    return 0;
}

static int poses_prepare_all(class_builder_t *builder);

// Prepares the poses first because the comparison reads them straight from the builder's array. 0
// means either that no members are alike or that memory ran out for a pose.
int groups_match(int32_t angle, class_builder_t *builder, int32_t group_i, int32_t group_j)
{
    return poses_prepare_all(builder) &&
           groups_match_poses(builder, &builder->scratch, angle, group_i, group_j);
}

/* ---- known orientation searches ---- */

static uint32_t match_slot(int64_t key, int32_t capacity)
{
    // The upper half of the product depends on both sample numbers in the key. The mask works only
    // while the capacity is a power of two, which starting at 256 and doubling ensures.
    uint64_t h = (uint64_t)key * 0x9E3779B97F4A7C15ull;
    return (uint32_t)(h >> 32) & (uint32_t)(capacity - 1);
}

// The reference takes the upper half: reference 3 and candidate 5 give 0x300000005. The reversed
// pair has another key because it is another search. Sample numbers are not negative, so no key
// is, and -1 is left to mark a free slot.
static int64_t match_key(int32_t reference, int32_t candidate)
{
    return ((int64_t)reference << 32) | (uint32_t)candidate;
}

static const class_match_t *match_find(const class_builder_t *builder, int64_t key)
{
    if (builder->match_capacity == 0)
        return NULL;
    // The loop has no other end than a hit or a free slot. match_put keeps at least half of the
    // slots free, so it meets one.
    for (uint32_t i = match_slot(key, builder->match_capacity);;
         i = (i + 1) & (uint32_t)(builder->match_capacity - 1)) {
        const class_match_t *m = &builder->matches[i];
        if (m->key == key)
            return m;
        if (m->key < 0)
            return NULL;
    }
}

/* Notes a search's outcome; the table doubles when half full. 0 out of memory (nothing noted). */
static int match_put(class_builder_t *builder, int64_t key, int32_t angle, double distance)
{
    // Growing comes before the slot is sought, since it moves the entries: with 128 of 256 slots
    // taken, 2 * 129 > 256 doubles the table to 512. Each entry is placed afresh because its slot
    // depends on the capacity. Pointers from match_find do not survive this.
    if (2 * (builder->match_count + 1) > builder->match_capacity) {
        const int32_t capacity = builder->match_capacity > 0 ? builder->match_capacity * 2 : 256;
        class_match_t *grown = (class_match_t *)malloc((size_t)capacity * sizeof(class_match_t));
        if (grown == NULL)
            return 0;
        for (int32_t i = 0; i < capacity; i++)
            grown[i].key = -1;
        for (int32_t i = 0; i < builder->match_capacity; i++) {
            const class_match_t *m = &builder->matches[i];
            if (m->key < 0)
                continue;
            uint32_t j = match_slot(m->key, capacity);
            while (grown[j].key >= 0)
                j = (j + 1) & (uint32_t)(capacity - 1);
            grown[j] = *m;
        }
        free(builder->matches);
        builder->matches = grown;
        builder->match_capacity = capacity;
    }
    uint32_t i = match_slot(key, builder->match_capacity);
    while (builder->matches[i].key >= 0 && builder->matches[i].key != key)
        i = (i + 1) & (uint32_t)(builder->match_capacity - 1);
    // Noting a known key again overwrites its outcome without counting it twice.
    if (builder->matches[i].key < 0)
        builder->match_count++;
    builder->matches[i].key = key;
    builder->matches[i].angle = angle;
    builder->matches[i].distance = distance;
    return 1;
}

/* The orientation search with the search factor of sample c against sample r, looked up when
 * known. */
static int32_t known_match(class_builder_t *builder, int32_t r, int32_t c, double *distance)
{
    const int64_t key = match_key(r, c);
    const class_match_t *m = match_find(builder, key);
    if (m == NULL) {
        double d = 0.0;
        const int32_t angle =
            match_poses(&builder->scratch, &builder->samples[r], &builder->poses[r],
                        &builder->samples[c], &builder->poses[c], &d, CLASS_SEARCH_FACTOR);
        // A search that found nothing is noted too, with angle -1, so that it is not repeated. The
        // result of match_put can be ignored here: when nothing was noted, the outcome is still
        // returned and would merely be searched again next time.
        match_put(builder, key, angle, d);
        *distance = d;
        return angle;
    }
    *distance = m->distance;
    return m->angle;
}

/* ---- shared work ---- */

enum { CLASS_JOB_POSES, CLASS_JOB_SIMILARITY, CLASS_JOB_GROUPS, CLASS_JOB_MATCHES };

/* Work dealt out item by item to the threads that run it; each item writes only its own
 * results (a pose, the relation cells of one row, one search), so the outcome does not depend on
 * which thread takes which item. */
typedef struct class_job_t {
    class_builder_t *builder;
    int kind;
    int32_t total;
    // Taking the next index in one atomic step gives each item to exactly one thread.
    std::atomic<int32_t> next;
    // Any thread may set it, and it is read once the job has ended. The remaining items still run
    // after a failure.
    std::atomic<int32_t> failed;
    class_match_t *searches; /* CLASS_JOB_MATCHES: key set, angle and distance to fill */
} class_job_t;

static void relation_set(class_builder_t *builder, int32_t i, int32_t j);

static void class_job_item(class_job_t *job, class_scratch_t *scratch, int32_t i)
{
    class_builder_t *builder = job->builder;
    switch (job->kind) {
    case CLASS_JOB_POSES:
        if (!pose_prepare(&builder->poses[i], builder->samples[i].outline))
            job->failed.store(1);
        break;
    case CLASS_JOB_SIMILARITY: {
        const class_turn_t as_is = {-1, 0, 0, NULL};
        // Each pair is tested once, in the row of its smaller index, with the later sample scaled
        // onto the earlier. Rows get shorter towards the end, which is why items are dealt out
        // singly and not in equal blocks.
        for (int32_t j = i + 1; j < builder->sample_count; j++)
            if (similar_test(scratch, NULL, CLASS_BOUND_A, CLASS_BOUND_B, &builder->samples[j],
                             &builder->poses[j], &as_is, &builder->samples[i],
                             &builder->poses[i]))
                relation_set(builder, i, j);
        break;
    }
    case CLASS_JOB_GROUPS: {
        // The search runs on the representatives alone, with bounds scaled by CLASS_SEARCH_FACTOR.
        // The angle it finds must then be confirmed by some pair of members at the unscaled bounds
        // before the groups count as related.
        const int32_t r = builder->groups.items[i].representative;
        for (int32_t j = i + 1; j < builder->groups.count; j++) {
            const int32_t c = builder->groups.items[j].representative;
            const int32_t angle =
                match_poses(scratch, &builder->samples[r], &builder->poses[r],
                            &builder->samples[c], &builder->poses[c], NULL, CLASS_SEARCH_FACTOR);
            if (angle >= 0 && groups_match_poses(builder, scratch, angle, i, j))
                relation_set(builder, i, j);
        }
        break;
    }
    default: {
        class_match_t *m = &job->searches[i];
        // Undoes match_key: the upper half is the reference and the lower half the candidate. The
        // outcome stays in the job's own list, since the shared table could be moved by match_put
        // while another thread reads it.
        const int32_t r = (int32_t)(m->key >> 32), c = (int32_t)(uint32_t)m->key;
        m->distance = 0.0;
        m->angle = match_poses(scratch, &builder->samples[r], &builder->poses[r],
                               &builder->samples[c], &builder->poses[c], &m->distance,
                               CLASS_SEARCH_FACTOR);
        break;
    }
    }
}

static void class_job_run(void *argument, int32_t part, int32_t parts)
{
    (void)parts;
    class_job_t *job = (class_job_t *)argument;
    class_builder_t *builder = job->builder;
    // Each part needs a scratch of its own, because the moved outline, its grid and the marks are
    // overwritten by every comparison. Part 0 uses the builder's, part p the one at p - 1.
    class_scratch_t *scratch = part == 0 ? &builder->scratch : &builder->part_scratch[part - 1];
    for (;;) {
        // Every part draws one index past the end before it stops, so the counter ends above the
        // total.
        const int32_t i = job->next.fetch_add(1);
        if (i >= job->total)
            break;
        class_job_item(job, scratch, i);
    }
}

/* Runs every item of the job, on the preparation threads when the builder may use them and
 * there is more than one item. 1, or 0 when an item ran out of memory. */
static int class_job_do(class_builder_t *builder, int kind, int32_t total, class_match_t *searches)
{
    class_job_t job;
    job.builder = builder;
    job.kind = kind;
    job.total = total;
    job.next.store(0);
    job.failed.store(0);
    job.searches = searches;
    const int32_t extra =
        builder->threads != NULL && total > 1 ? model_running_pool_threads(builder->threads) : 0;
    // The scratches are kept from job to job, and only added ones are zeroed, so that the first
    // comparison in them allocates its own buffers.
    if (extra > builder->part_scratch_count) {
        class_scratch_t *grown = (class_scratch_t *)realloc(
            builder->part_scratch, (size_t)extra * sizeof(class_scratch_t));
        if (grown != NULL) {
            memset(grown + builder->part_scratch_count, 0,
                   (size_t)(extra - builder->part_scratch_count) * sizeof(class_scratch_t));
            builder->part_scratch = grown;
            builder->part_scratch_count = extra;
        }
    }
    // When the scratches could not be grown, there is not one for every part, so the whole job
    // runs as a single part on the calling thread. The outcome is the same, only slower.
    if (extra > 0 && extra <= builder->part_scratch_count)
        model_run_parts(builder->threads, class_job_run, &job);
    else
        class_job_run(&job, 0, 1);
    // Only pose items set the flag, so for the other kinds of job this is 1.
    return job.failed.load() == 0;
}

/* Prepares the poses of the samples added since the last time. 1, or 0 out of memory. */
static int poses_prepare_all(class_builder_t *builder)
{
    if (builder->pose_count >= builder->sample_count)
        return 1;
    if (!poses_reserve(builder))
        return 0;
    const int32_t first = builder->pose_count;
    /* Samples added after a classification are few: they are prepared here. */
    if (first > 0) {
        for (int32_t i = first; i < builder->sample_count; i++)
            if (!pose_prepare(&builder->poses[i], builder->samples[i].outline))
                return 0;
    } else if (!class_job_do(builder, CLASS_JOB_POSES, builder->sample_count, NULL)) {
        return 0;
    }
    // Moved forward only once every pose is ready. After a failure the count stays as it was, and
    // the next call starts again from the same sample.
    builder->pose_count = builder->sample_count;
    return 1;
}

// A null model keeps all jobs on the calling thread. The pointer is only borrowed:
// class_builder_free does not release it.
void class_builder_use_threads(class_builder_t *builder, model_t *model)
{
    builder->threads = model;
}

/* ---- records ---- */

class_builder_t *class_builder_create(piece_class_links_t *links)
{
    // All zeros is the empty state of every list, table and scratch in the builder, and each
    // buffer is allocated on first use. The links are borrowed and are not freed with the builder.
    class_builder_t *builder = (class_builder_t *)calloc(1, sizeof(class_builder_t));
    if (builder != NULL)
        builder->links = links;
    return builder;
}

void shape_group_list_free(shape_group_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        free(list->items[i].members);
    free(list->items);
    // Leaves a valid empty list, so class_builder_classify can release the old results and fill
    // the same lists again.
    memset(list, 0, sizeof(*list));
}

void class_builder_free(class_builder_t *builder)
{
    if (builder == NULL)
        return;
    free(builder->samples);
    free(builder->relation);
    free(builder->component);
    shape_group_list_free(&builder->groups);
    shape_group_list_free(&builder->families);
    shape_group_list_free(&builder->classes);
    scratch_free(&builder->scratch);
    for (int32_t i = 0; i < builder->part_scratch_count; i++)
        scratch_free(&builder->part_scratch[i]);
    free(builder->part_scratch);
    // Runs to the capacity and not to pose_count, because class_builder_run sets the count back to
    // 0 while the poses keep their buffers.
    for (int32_t i = 0; i < builder->pose_capacity; i++)
        pose_free(&builder->poses[i]);
    free(builder->poses);
    free(builder->matches);
    free(builder);
}

int class_builder_add_sample(class_builder_t *builder, placement_variant_t *variant,
                             const polygon_t *outline, const shape_metrics_t *metrics,
                             double measure)
{
    if (builder->sample_count == builder->sample_capacity) {
        int32_t capacity = builder->sample_capacity > 0 ? builder->sample_capacity * 2 : 16;
        // The array may move, so pointers to samples do not survive an addition. On failure the
        // samples already added are unchanged.
        class_sample_t *samples =
            (class_sample_t *)realloc(builder->samples, (size_t)capacity * sizeof(class_sample_t));
        if (samples == NULL)
            return 0;
        builder->samples = samples;
        builder->sample_capacity = capacity;
    }
    class_sample_t *s = &builder->samples[builder->sample_count++];
    // The variant and the outline are kept as pointers and must stay in place while the builder
    // works on the sample, whereas the metrics are copied.
    s->variant = variant;
    s->outline = outline;
    s->metrics = *metrics;
    s->measure = measure;
    // -1 stands for not placed yet. class_builder_classify forms groups only from samples whose
    // similarity is still negative.
    s->similarity = s->family = s->size_class = -1;
    s->extra_measure = s->extra_area = 0.0;
    s->extra_count = 0;
    return 1;
}

// Adds the sample's index, not the sample, so the group stays valid when the sample array moves. 0
// means out of memory, with the group unchanged.
int shape_group_push_member(shape_group_t *group, int32_t sample)
{
    if (group->count == group->capacity) {
        int32_t capacity = group->capacity > 0 ? group->capacity * 2 : 4;
        int32_t *members = (int32_t *)realloc(group->members, (size_t)capacity * sizeof(int32_t));
        if (members == NULL)
            return 0;
        group->members = members;
        group->capacity = capacity;
    }
    group->members[group->count++] = sample;
    return 1;
}

// Growing may move the whole list, so a group pointer from an earlier call must not be used after
// this one. The new group is empty and its representative is -1, meaning none chosen.
static shape_group_t *group_list_add(shape_group_list_t *list)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 8;
        shape_group_t *items =
            (shape_group_t *)realloc(list->items, (size_t)capacity * sizeof(shape_group_t));
        if (items == NULL)
            return NULL;
        list->items = items;
        list->capacity = capacity;
    }
    shape_group_t *g = &list->items[list->count++];
    memset(g, 0, sizeof(*g));
    g->representative = -1;
    return g;
}

static void group_means(const class_builder_t *builder, shape_group_t *group)
{
    double measure = 0.0, area = 0.0;
    for (int32_t i = 0; i < group->count; i++) {
        measure += builder->samples[group->members[i]].measure;
        area += (double)builder->samples[group->members[i]].metrics.area;
    }
    group->weight_count = group->count;
    group->mean_measure = group->count > 0 ? measure / group->count : 0.0;
    group->mean_area = group->count > 0 ? area / group->count : 0.0;
}

/* Class means over every variant: the further entries count with the first's class. */
static void class_means(const class_builder_t *builder, shape_group_t *group)
{
    double measure = 0.0, area = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < group->count; i++) {
        const class_sample_t *s = &builder->samples[group->members[i]];
        measure += s->measure + s->extra_measure;
        area += (double)s->metrics.area + s->extra_area;
        // A sample with extra_count 2 weighs as three variants: a measure of 2 with an
        // extra_measure of 4 gives a mean of 6 / 3 = 2. The weight is kept so that classes_merge
        // can combine means without visiting the samples.
        count += 1 + s->extra_count;
    }
    group->weight_count = count;
    group->mean_measure = count > 0 ? measure / count : 0.0;
    group->mean_area = count > 0 ? area / count : 0.0;
}

// Takes the member whose area is nearest the group's mean, the first one on a tie: areas of 100,
// 120 and 200 have the mean 140 and give the member of 120. mean_area must be up to date before
// the call.
static void group_representative(const class_builder_t *builder, shape_group_t *group)
{
    double best = 0.0;
    group->representative = -1;
    for (int32_t i = 0; i < group->count; i++) {
        const double d =
            fabs((double)builder->samples[group->members[i]].metrics.area - group->mean_area);
        if (group->representative < 0 || d < best) {
            best = d;
            group->representative = group->members[i];
        }
    }
}

static int relation_resize(class_builder_t *builder, int32_t n)
{
    const int32_t cells = n * n;
    if (cells > builder->relation_capacity) {
        uint8_t *grown = (uint8_t *)realloc(builder->relation, (size_t)cells);
        if (grown == NULL)
            return 0;
        builder->relation = grown;
        builder->relation_capacity = cells;
    }
    builder->relation_size = n;
    // The buffer is used first for samples and then for groups, so whatever the previous use left
    // has to be cleared. Rows are relation_size wide, which makes cells of the old size
    // meaningless in any case.
    if (cells > 0)
        memset(builder->relation, 0, (size_t)cells);
    return 1;
}

// Writes both mirrored cells. They belong to one pair, and each pair belongs to one job item, so
// threads can write here at the same time without touching the same byte.
static void relation_set(class_builder_t *builder, int32_t i, int32_t j)
{
    builder->relation[(size_t)i * builder->relation_size + j] = 1;
    builder->relation[(size_t)j * builder->relation_size + i] = 1;
}

// Compares component numbers and not matrix cells, so it answers for indirect relations too, but
// only after relation_close has run on the current relation.
static int related(const class_builder_t *builder, int32_t i, int32_t j)
{
    return builder->component[i] == builder->component[j];
}

// Each step hangs i below its grandparent, which shortens the path for later walks. In the chain
// 3, 2, 1, 0 a walk from 3 moves on to 1 and then to 0, leaving 3 directly below 1.
static int32_t component_root(int32_t *parent, int32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

/* The transitive closure of the relation as components: rows joined directly or through others
 * get the same number (the smallest row among them), which is all that the grouping asks of the
 * closed relation, without its cubic walk. 1, or 0 out of memory. */
static int relation_close(class_builder_t *builder)
{
    const int32_t n = builder->relation_size;
    if (!reserve_ints(&builder->component, &builder->component_capacity, n > 0 ? n : 1))
        return 0;
    int32_t *parent = builder->component;
    for (int32_t i = 0; i < n; i++)
        parent[i] = i;
    for (int32_t i = 0; i < n; i++) {
        const uint8_t *row = &builder->relation[(size_t)i * n];
        for (int32_t j = i + 1; j < n; j++)
            if (row[j]) {
                // The smaller root always wins, so a root is the smallest row of its component.
                // With rows 1 and 3 related and rows 2 and 3 related, 3 goes below 1 first; then
                // the roots of 2 and 3 are 2 and 1, and 2 goes below 1 as well. Reading the upper
                // half of the matrix is enough because it is symmetric.
                const int32_t a = component_root(parent, i), b = component_root(parent, j);
                if (a < b)
                    parent[b] = a;
                else if (b < a)
                    parent[a] = b;
            }
    }
    // Points every row straight at its root, so that related needs a single comparison and no
    // walk.
    for (int32_t i = 0; i < n; i++)
        parent[i] = component_root(parent, i);
    return 1;
}

/* ---- size runs and partitions ---- */

static int32_t runs_for_bound(const int64_t *areas, int32_t n, double bound, int32_t *run_starts)
{
    // Works greedily through descending areas: a run takes in areas while the first one is at most
    // bound times as large. For 100, 60, 50, 45 and a bound of 2, the ratio 100 / 50 still fits
    // but 100 / 45 does not, so 45 opens the second run. Without run_starts the runs are only
    // counted.
    int32_t runs = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        if (run_starts != NULL)
            run_starts[runs] = start;
        runs++;
        i++;
        while (i < n && (double)areas[start] / (double)areas[i] <= bound)
            i++;
    }
    return runs;
}

int32_t size_runs(const int64_t *areas_descending, int32_t n, double *bound, int32_t *run_ends)
{
    double b = 2.0;
    int32_t runs = runs_for_bound(areas_descending, n, b, NULL);
    /* An area of 0 or less makes an infinite ratio that no bound reaches: the runs stay. */
    int growable = 1;
    for (int32_t i = 0; i < n; i++)
        growable &= areas_descending[i] > 0;
    // Loosens the bound in steps of 0.1 until four runs are enough, which is the number of ends
    // the callers hold. With positive areas this ends, since a large enough bound joins
    // everything. The final bound is handed back because best_partition has to use the same one.
    while (runs > 4 && growable) {
        b += 0.1;
        runs = runs_for_bound(areas_descending, n, b, NULL);
    }
    *bound = b;
    if (run_ends != NULL && runs > 0) {
        // For five areas with runs starting at 0 and 3 in descending order, the ends in ascending
        // order are 5 - 1 - 3 = 1 and 5 - 1 - 0 = 4. The smallest areas then form the first run.
        int32_t starts[4];
        runs_for_bound(areas_descending, n, b, starts);
        /* In ascending order the last member of a run is the mirror of its first. */
        for (int32_t k = 0; k < runs; k++)
            run_ends[k] = n - 1 - starts[runs - 1 - k];
    }
    return runs;
}

// A split of the ascending areas, perhaps still unfinished: class c ends at ends[c], and next is
// the first area not yet placed. Every pair of classes has one balance, so four classes need six.
// The struct owns no memory and can be copied freely.
typedef struct partition_t {
    int32_t ends[4];
    double scores[4];
    int32_t balances[6];
    int32_t class_count, balance_count;
    // The lowest balance so far. Adding a class can lower it but not raise it, which
    // best_partition relies on to drop hopeless splits early.
    int32_t smallest;
    int32_t next;
} partition_t;

static int compare_ints(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

static double class_score(const int64_t *areas, int32_t start, int32_t end)
{
    // The spread of the class, made worse by uneven steps. Areas 100, 110, 121 grow by 1.1 each
    // time, so the deviation is 0 and the score is 1.21. Areas 100, 100, 121 have steps of 1.0 and
    // 1.21 around a mean of 1.105, and the score rises to 1.21 * 1.105 * 1.105, about 1.48. A
    // single area scores 1.
    const double ratio = (double)areas[end] / (double)areas[start];
    if (end == start)
        return ratio;
    double mean = 0.0;
    for (int32_t i = start; i < end; i++)
        mean += (double)areas[i + 1] / (double)areas[i];
    mean /= (double)(end - start);
    double deviation = 0.0;
    for (int32_t i = start; i < end; i++) {
        const double d = fabs((double)areas[i + 1] / (double)areas[i] - mean);
        if (d > deviation)
            deviation = d;
    }
    return ratio * (1.0 + deviation) * (1.0 + deviation);
}

// Compares the sorted lists from the lowest balance up, so the first difference decides: 10, 50
// comes before 10, 60. A list that is the start of a longer one counts as less.
static int balance_list_less(const partition_t *a, const partition_t *b)
{
    const int32_t n = a->balance_count < b->balance_count ? a->balance_count : b->balance_count;
    for (int32_t i = 0; i < n; i++)
        if (a->balances[i] != b->balances[i])
            return a->balances[i] < b->balances[i];
    return a->balance_count < b->balance_count;
}

int32_t best_partition(const int64_t *areas, int32_t n, double bound, const int32_t *run_ends,
                       int32_t runs, int32_t *class_ends)
{
    // More than four classes would not fit the fixed arrays of partition_t.
    if (runs < 1 || runs > 4 || n < 1)
        return 0;
    partition_t *current = (partition_t *)calloc(1, sizeof(partition_t));
    if (current == NULL)
        return 0;
    int32_t current_count = 1;
    current[0].smallest = CLASS_BALANCE_START;
    partition_t best;
    int have_best = 0;
    // Each round extends every unfinished split by one class in all allowed ways. Splits of equal
    // length therefore stay together, and after as many rounds as there are runs nothing is left
    // to extend.
    while (current_count > 0) {
        partition_t *next = NULL;
        int32_t next_count = 0, next_capacity = 0;
        for (int32_t p = 0; p < current_count; p++) {
            const partition_t *partial = &current[p];
            const int32_t start = partial->next;
            if (start >= n || partial->class_count >= runs)
                continue;
            int32_t k = start;
            // Finds the first area too large to share a class with the one at start, so this class
            // can end at k - 1 at the latest. The areas are ascending here, the reverse of what
            // size_runs reads.
            while (k < n && !((double)areas[k] > (double)areas[start] * bound))
                k++;
            // The runs were built greedily from the largest area down, so the classes still to
            // come cannot reach below the end of this run. Ending the class sooner would leave
            // areas that no later class could take in.
            int32_t first = run_ends[partial->class_count];
            if (first < start)
                first = start;
            for (int32_t j = first; j <= k - 1; j++) {
                partition_t extended = *partial;
                const double score = class_score(areas, start, j);
                for (int32_t c = 0; c < extended.class_count; c++) {
                    // Rates how equal two class scores are in whole millionths: 1.0 against 2.0
                    // gives 500000, equal scores give 1000000. Whole numbers make exact ties
                    // possible, which the comparison of the lists depends on.
                    const double lo = score < extended.scores[c] ? score : extended.scores[c];
                    const double hi = score < extended.scores[c] ? extended.scores[c] : score;
                    const int32_t balance = (int32_t)(lo / hi * 1000000.0);
                    extended.balances[extended.balance_count++] = balance;
                    if (balance < extended.smallest)
                        extended.smallest = balance;
                }
                extended.ends[extended.class_count] = j;
                extended.scores[extended.class_count] = score;
                extended.class_count++;
                extended.next = j + 1;
                // The smallest balance can only fall from here, so a split already below the best
                // cannot catch up. An equal one goes on, as the sorted balances may still decide
                // in its favour.
                if (have_best && extended.smallest < best.smallest)
                    continue;
                if (extended.class_count == runs) {
                    if (extended.next < n)
                        continue; /* members left over: not a partition */
                    // Sorting waits until the split is complete, since each further class would
                    // add balances. It puts the lowest first, as balance_list_less expects.
                    qsort(extended.balances, (size_t)extended.balance_count, sizeof(int32_t),
                          compare_ints);
                    if (!have_best || extended.smallest > best.smallest ||
                        (extended.smallest == best.smallest &&
                         balance_list_less(&best, &extended))) {
                        best = extended;
                        have_best = 1;
                    }
                    continue;
                }
                if (next_count == next_capacity) {
                    int32_t capacity = next_capacity > 0 ? next_capacity * 2 : 16;
                    partition_t *grown =
                        (partition_t *)realloc(next, (size_t)capacity * sizeof(partition_t));
                    if (grown == NULL) {
                        free(next);
                        free(current);
                        return 0;
                    }
                    next = grown;
                    next_capacity = capacity;
                }
                next[next_count++] = extended;
            }
        }
        // The old round is released and the new one takes its place. A round that produced nothing
        // leaves a null list and a count of 0, which ends the loop.
        free(current);
        current = next;
        current_count = next_count;
    }
    free(current);
    if (!have_best)
        return 0;
    // Written only on success, so the caller's ends stay as they were when 0 is returned. A
    // complete split has exactly `runs` classes, so the array needs that much room.
    memcpy(class_ends, best.ends, (size_t)best.class_count * sizeof(int32_t));
    return best.class_count;
}

/* ---- classification ---- */

static int compare_class_order(const shape_group_t *a, const shape_group_t *b)
{
    // Puts the larger mean measure first and, on a tie, the larger mean area. The reduction
    // depends on this order for its early stop.
    if (a->mean_measure != b->mean_measure)
        return a->mean_measure > b->mean_measure ? -1 : 1;
    if (a->mean_area != b->mean_area)
        return a->mean_area > b->mean_area ? -1 : 1;
    return 0;
}

static void classes_sort(shape_group_list_t *list)
{
    /* Insertion sort: stable, and the lists are short. */
    for (int32_t i = 1; i < list->count; i++) {
        // The records move with their member arrays, so an index or pointer into the list may mean
        // another class after the sort.
        shape_group_t item = list->items[i];
        int32_t j = i - 1;
        while (j >= 0 && compare_class_order(&list->items[j], &item) > 0) {
            list->items[j + 1] = list->items[j];
            j--;
        }
        list->items[j + 1] = item;
    }
}

static int classes_merge(class_builder_t *builder, int32_t into, int32_t from)
{
    shape_group_list_t *list = &builder->classes;
    shape_group_t *target = &list->items[into], *source = &list->items[from];
    const int32_t total = target->weight_count + source->weight_count;
    if (total > 0) {
        // Weighted by the number of variants behind each mean: a mean of 10 over 3 and a mean of 2
        // over 1 give 32 / 4 = 8. This must come before the weight itself is updated.
        target->mean_measure = (target->mean_measure * target->weight_count +
                                source->mean_measure * source->weight_count) /
                               total;
        target->mean_area =
            (target->mean_area * target->weight_count + source->mean_area * source->weight_count) /
            total;
    }
    target->weight_count = total;
    for (int32_t i = 0; i < source->count; i++)
        if (!shape_group_push_member(target, source->members[i]))
            return 0;
    // Chosen anew because both the mean area and the members have changed. A changed
    // representative also means new keys, so outcomes noted for the old one are not taken for the
    // merged class.
    group_representative(builder, target);
    // The member indices have been copied, so the source's array is released before the records
    // behind it close the gap and overwrite its pointer.
    free(source->members);
    memmove(&list->items[from], &list->items[from + 1],
            (size_t)(list->count - from - 1) * sizeof(shape_group_t));
    list->count--;
    return 1;
}

/* 1 when a pass of the reduction compares class k with class c (k < c) before it merges. */
static int reduce_compares(const shape_group_t *scanned, const shape_group_t *cls)
{
    // Classes are compared only when their mean areas differ by no more than a quarter of the
    // larger: 100 and 80 are, 100 and 70 are not. The similarity test ignores size, so without
    // this check a merge could join large and small pieces of one shape.
    const double larger =
        scanned->mean_area > cls->mean_area ? scanned->mean_area : cls->mean_area;
    return !(fabs(scanned->mean_area - cls->mean_area) > 0.25 * larger) &&
           scanned->representative >= 0 && cls->representative >= 0;
}

/* 1 when the scan of the classes before class c stops at class k. */
static int reduce_stops(const shape_group_t *scanned, const shape_group_t *cls)
{
    // Both limits must be exceeded: 1.0 against 0.92 goes on because 0.08 is less than a tenth of
    // 1.0, while 1.0 against 0.85 stops. Earlier classes have measures at least as large, so for
    // measures that are not negative the gap stays too wide once it is.
    const double gap = scanned->mean_measure - cls->mean_measure;
    return gap > 0.05 && gap > 0.1 * scanned->mean_measure;
}

/* Every search the next pass of the reduction may make and that is not known yet, made side by
 * side and noted. Classes that no merge touches keep their representatives, so most searches
 * serve every later pass too. 1, or 0 out of memory. */
static int reduce_searches(class_builder_t *builder)
{
    const shape_group_list_t *list = &builder->classes;
    class_match_t *searches = NULL;
    int32_t count = 0, capacity = 0;
    // Visits the pairs with the same stop and comparison rules as the pass in classes_reduce, so
    // that the pass finds its answers in the table. It covers every class although the pass ends
    // at its first merge, hence some searches serve only a later pass. The two loops have to be
    // changed together.
    for (int32_t c = list->count - 1; c > 0; c--) {
        const shape_group_t *cls = &list->items[c];
        for (int32_t k = c - 1; k >= 0; k--) {
            const shape_group_t *scanned = &list->items[k];
            if (reduce_stops(scanned, cls))
                break;
            if (!reduce_compares(scanned, cls))
                continue;
            const int64_t key = match_key(scanned->representative, cls->representative);
            if (match_find(builder, key) != NULL)
                continue;
            if (count == capacity) {
                capacity = capacity > 0 ? capacity * 2 : 64;
                class_match_t *grown =
                    (class_match_t *)realloc(searches, (size_t)capacity * sizeof(class_match_t));
                if (grown == NULL) {
                    free(searches);
                    return 0;
                }
                searches = grown;
            }
            searches[count].key = key;
            searches[count++].angle = -1;
        }
    }
    int ok = class_job_do(builder, CLASS_JOB_MATCHES, count, searches);
    // The table is filled after the job has ended and by one thread, since match_put changes
    // shared slots and may move the whole table.
    for (int32_t i = 0; ok && i < count; i++)
        ok = match_put(builder, searches[i].key, searches[i].angle, searches[i].distance);
    free(searches);
    return ok;
}

// Returns 1 when classes were merged, 0 when their number stayed the same and -1 when memory ran
// out. The means and representatives of all classes must be set before the call.
int classes_reduce(class_builder_t *builder)
{
    shape_group_list_t *list = &builder->classes;
    const int32_t before = list->count;
    if (!poses_prepare_all(builder))
        return -1;
    classes_sort(list);
    // Each pass makes at most one merge, starting from the class with the lowest mean measure. A
    // merge changes the means and the order, so the scan begins again. It ends at ten classes or
    // when no pair is alike, which can leave more than ten.
    while (list->count > 10) {
        if (!reduce_searches(builder))
            return -1;
        int merged = 0;
        for (int32_t c = list->count - 1; c > 0 && !merged; c--) {
            const shape_group_t *cls = &list->items[c];
            int32_t best = -1;
            double best_distance = 0.0;
            for (int32_t k = c - 1; k >= 0; k--) {
                const shape_group_t *scanned = &list->items[k];
                if (reduce_stops(scanned, cls))
                    break;
                if (!reduce_compares(scanned, cls))
                    continue;
                double d;
                // Among the classes that are alike the nearest shape wins. On a tie the first one
                // met stays, which is the one closest in the order of measures.
                if (known_match(builder, scanned->representative, cls->representative, &d) >= 0 &&
                    (best < 0 || d < best_distance)) {
                    best = k;
                    best_distance = d;
                }
            }
            if (best >= 0) {
                if (!classes_merge(builder, best, c))
                    return -1;
                classes_sort(list);
                merged = 1;
            }
        }
        if (!merged)
            break;
    }
    // When alike shapes alone did not bring the list to 20, the tail is joined whatever its shapes
    // are. The cut is placed at the largest drop in mean measure between neighbours from position
    // 15 to 19, the earliest one on a tie.
    if (list->count > 20) {
        int32_t position = 15;
        double drop = -INFINITY;
        for (int32_t i = 15; i <= 19 && i + 1 < list->count; i++) {
            const double d = list->items[i].mean_measure - list->items[i + 1].mean_measure;
            if (d > drop) {
                drop = d;
                position = i;
            }
        }
        // With the largest drop between classes 17 and 18, position is 17 and cut is 19: classes 0
        // to 17 stay and class 18 takes in all that follow. For position 19 the limit of 20
        // applies.
        const int32_t cut = position + 2 < 20 ? position + 2 : 20;
        while (list->count > cut)
            if (!classes_merge(builder, cut - 1, cut))
                return -1;
    }
    return list->count != before;
}

// Insertion sort on the indices alone: the samples keep their places, and equal areas keep their
// order.
static void sort_by_area_descending(const class_builder_t *builder, int32_t *members, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        const int32_t item = members[i];
        const int64_t area = builder->samples[item].metrics.area;
        int32_t j = i - 1;
        while (j >= 0 && builder->samples[members[j]].metrics.area < area) {
            members[j + 1] = members[j];
            j--;
        }
        members[j + 1] = item;
    }
}

/* One class record per class of the family's best partition (or the whole family). */
static int family_classes(class_builder_t *builder, shape_group_t *family)
{
    const int32_t n = family->count;
    // Starts with the whole family as one class that ends at its last member, which is what
    // remains for a single sample or a single run.
    int32_t ends[4] = {n - 1, 0, 0, 0};
    int32_t classes = 1;
    if (n > 1) {
        sort_by_area_descending(builder, family->members, n);
        int64_t *areas = (int64_t *)malloc((size_t)n * sizeof(int64_t));
        if (areas == NULL)
            return 0;
        for (int32_t i = 0; i < n; i++)
            areas[i] = builder->samples[family->members[i]].metrics.area;
        double bound;
        int32_t run_ends[4];
        const int32_t runs = size_runs(areas, n, &bound, run_ends);
        if (runs > 1) {
            // size_runs needs descending areas and best_partition ascending ones. The members are
            // mirrored together with the areas so that the class ends, given as ascending
            // positions, fit both. run_ends needs no change because size_runs already gives
            // ascending positions.
            for (int32_t i = 0; i < n / 2; i++) {
                int32_t t = family->members[i];
                family->members[i] = family->members[n - 1 - i];
                family->members[n - 1 - i] = t;
                int64_t a = areas[i];
                areas[i] = areas[n - 1 - i];
                areas[n - 1 - i] = a;
            }
            classes = best_partition(areas, n, bound, run_ends, runs, ends);
            if (classes == 0) { /* no partition found: the family stays one class */
                classes = 1;
                ends[0] = n - 1;
            }
        }
        free(areas);
    }
    int32_t start = 0;
    for (int32_t c = 0; c < classes; c++) {
        shape_group_t *cls = group_list_add(&builder->classes);
        if (cls == NULL)
            return 0;
        // The number counts through all families, as every family adds to the same list. No class
        // is added while the members go in, so cls stays valid.
        const int32_t index = builder->classes.count - 1;
        // An end before the start is raised to the start, so a class does not run backwards and
        // start always moves forward.
        int32_t end = ends[c] > start ? ends[c] : start;
        for (int32_t i = start; i <= end && i < n; i++) {
            if (!shape_group_push_member(cls, family->members[i]))
                return 0;
            builder->samples[family->members[i]].size_class = index;
        }
        start = end + 1;
    }
    return 1;
}

int class_builder_classify(class_builder_t *builder)
{
    shape_group_list_free(&builder->groups);
    shape_group_list_free(&builder->families);
    shape_group_list_free(&builder->classes);
    builder->class_count = 0;
    const int32_t n = builder->sample_count;
    if (n == 0)
        return 1;
    if (!poses_prepare_all(builder))
        return 0;
    /* Similarity relation and groups: one item per row of pairs. */
    if (!relation_resize(builder, n) || !class_job_do(builder, CLASS_JOB_SIMILARITY, n, NULL) ||
        !relation_close(builder))
        return 0;
    // Takes the first sample without a group and gathers every later one of the same component.
    // Earlier samples need no look, as each of them already has its group.
    for (int32_t i = 0; i < n; i++) {
        if (builder->samples[i].similarity >= 0)
            continue;
        shape_group_t *group = group_list_add(&builder->groups);
        if (group == NULL)
            return 0;
        const int32_t index = builder->groups.count - 1;
        for (int32_t j = i; j < n; j++)
            if (builder->samples[j].similarity < 0 && related(builder, i, j)) {
                if (!shape_group_push_member(group, j))
                    return 0;
                builder->samples[j].similarity = index;
            }
        group_means(builder, group);
        group_representative(builder, group);
    }
    /* Group relation. */
    const int32_t g = builder->groups.count;
    // Clears the relation of the samples and reuses the matrix and the component numbers for the
    // groups. This is possible because each sample already carries its group number.
    if (!relation_resize(builder, g) || !class_job_do(builder, CLASS_JOB_GROUPS, g, NULL) ||
        !relation_close(builder))
        return 0;
    /* Families. */
    int32_t *family_of = (int32_t *)malloc((size_t)g * sizeof(int32_t));
    if (family_of == NULL)
        return 0;
    for (int32_t i = 0; i < g; i++)
        family_of[i] = -1;
    int ok = 1;
    for (int32_t i = 0; ok && i < g; i++) {
        if (family_of[i] >= 0)
            continue;
        shape_group_t *family = group_list_add(&builder->families);
        if (family == NULL) {
            ok = 0;
            break;
        }
        const int32_t index = builder->families.count - 1;
        // The ok flag is used inside these loops instead of a return, so that family_of is
        // released on every path.
        for (int32_t j = i; ok && j < g; j++) {
            if (family_of[j] >= 0 || !related(builder, i, j))
                continue;
            family_of[j] = index;
            const shape_group_t *group = &builder->groups.items[j];
            for (int32_t m = 0; ok && m < group->count; m++) {
                // A family lists samples and not groups, which lets family_classes sort them by
                // area across the group borders.
                ok = shape_group_push_member(family, group->members[m]);
                builder->samples[group->members[m]].family = index;
            }
        }
    }
    free(family_of);
    if (!ok)
        return 0;
    /* Size classes per family. */
    for (int32_t f = 0; f < builder->families.count; f++)
        if (!family_classes(builder, &builder->families.items[f]))
            return 0;
    // Means and representatives of the classes are computed only for the reduction. With ten
    // classes or fewer they keep their starting values of 0 and -1.
    if (builder->classes.count > 10) {
        for (int32_t c = 0; c < builder->classes.count; c++) {
            class_means(builder, &builder->classes.items[c]);
            group_representative(builder, &builder->classes.items[c]);
        }
        const int changed = classes_reduce(builder);
        if (changed < 0)
            return 0;
        // Merging removes records and sorting moves them, so the numbers given in family_classes
        // no longer match the list and are written again from it.
        if (changed)
            for (int32_t c = 0; c < builder->classes.count; c++)
                for (int32_t m = 0; m < builder->classes.items[c].count; m++)
                    builder->samples[builder->classes.items[c].members[m]].size_class = c;
    }
    int32_t largest = -1;
    for (int32_t i = 0; i < n; i++)
        if (builder->samples[i].size_class > largest)
            largest = builder->samples[i].size_class;
    builder->class_count = largest + 1;
    return 1;
}

/* ---- the pipeline over the job ---- */

static placement_variant_t *variant_number(const variant_table_t *table, int32_t number)
{
    // A number outside the table and an entry without a variant both give null, so callers need
    // just one test.
    return table->index != NULL && number >= 0 && number < table->total_used ? table->index[number]
                                                                             : NULL;
}

static void variant_numbers(placement_variant_t *v, int32_t value)
{
    v->similarity = v->size_class = v->family = value;
}

int class_builder_run(class_builder_t *builder)
{
    piece_class_links_t *links = builder->links;
    const stencil_set_t *set = links->stencil_set;
    const model_t *model = links->model;
    const variant_table_t *table = &links->variants;
    builder->sample_count = 0;
    /* Poses and known searches are numbered by sample: they start anew with the samples. */
    builder->pose_count = 0;
    builder->match_count = 0;
    for (int32_t i = 0; i < builder->match_capacity; i++)
        builder->matches[i].key = -1;
    // -2 marks a variant that no instance shape has reached yet. The walk below turns it into -1,
    // and the class numbers replace that at the end.
    for (int32_t i = 0; i < table->total_used; i++)
        if (table->index[i] != NULL)
            variant_numbers(table->index[i], -2);
    for (int32_t s = 0; set != NULL && s < set->stencil_count; s++) {
        const stencil_record_t *r = &set->stencils[s];
        if (r->is_copy)
            continue;
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                if (shape->entry_count < 1)
                    continue;
                placement_variant_t *v = variant_number(table, shape->entries[0].variant);
                // Only a variant still at -2 becomes a sample, so one that several shapes share is
                // taken once, at the first shape that leads to it.
                if (v == NULL || v->similarity != -2 || v->members.largest == NULL)
                    continue;
                const int32_t sv = v->members.largest->variant;
                if (sv < 0 || sv >= model->variant_count)
                    continue;
                const shape_variant_t *outline = &model->variants[sv];
                // The sample points at the outline inside the model's array, so that array must
                // stay in place until the classification is done.
                if (!class_builder_add_sample(builder, v, &outline->outline, &outline->measures,
                                              v->measure))
                    return 0;
                class_sample_t *sample = &builder->samples[builder->sample_count - 1];
                // The loop includes entry 0, which takes the sample's own variant off -2. The
                // other entries are marked as well, so a later shape that begins with one of them
                // adds no second sample.
                for (int32_t e = 0; e < shape->entry_count; e++) {
                    placement_variant_t *other = variant_number(table, shape->entries[e].variant);
                    if (other == NULL)
                        continue;
                    variant_numbers(other, -1);
                    if (other == v || other->members.largest == NULL)
                        continue;
                    const int32_t ov = other->members.largest->variant;
                    // The further entries are not compared by shape. They only weigh in the class
                    // means, through these sums and the count.
                    sample->extra_measure += other->measure;
                    sample->extra_area += ov >= 0 && ov < model->variant_count
                                              ? (double)model->variants[ov].measures.area
                                              : 0.0;
                    sample->extra_count++;
                }
            }
    }
    class_builder_use_threads(builder, links->model);
    // A failure returns before anything is written back, so the variants keep -1 or -2 and
    // links->class_count keeps its old value.
    if (!class_builder_classify(builder))
        return 0;
    for (int32_t i = 0; i < builder->sample_count; i++) {
        const class_sample_t *s = &builder->samples[i];
        s->variant->similarity = s->similarity;
        s->variant->family = s->family;
        s->variant->size_class = s->size_class;
        s->variant->class_index = s->size_class;
    }
    links->class_count = builder->class_count;
    /* The further entries of an instance shape take the numbers of its first. */
    for (int32_t s = 0; set != NULL && s < set->stencil_count; s++) {
        const stencil_record_t *r = &set->stencils[s];
        if (r->is_copy)
            continue;
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                const placement_variant_t *first =
                    shape->entry_count > 0 ? variant_number(table, shape->entries[0].variant)
                                           : NULL;
                if (first == NULL)
                    continue;
                // This needs a second walk, after the samples have handed their numbers to the
                // first entries. A variant that is a further entry of several shapes keeps the
                // numbers from the last of them.
                for (int32_t e = 1; e < shape->entry_count; e++) {
                    placement_variant_t *other = variant_number(table, shape->entries[e].variant);
                    if (other == NULL || other == first)
                        continue;
                    other->similarity = first->similarity;
                    other->family = first->family;
                    other->size_class = first->size_class;
                    other->class_index = first->class_index;
                }
            }
    }
    return 1;
}
