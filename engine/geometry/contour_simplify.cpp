#include "contour_simplify.h"

#include "os_threads.h"

#include "box_tree.h"

#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

/* Share of the input's area below which a simplified outline is rejected. */
#define SIMPLIFY_MIN_AREA_RATIO 0.7

/* Inputs of fewer points keep their outline when the path would leave fewer than three
 * vertices; larger ones fall back to a triangle at thirds of the perimeter. */
#define SIMPLIFY_TRIANGLE_MIN_POINTS 11

/* What the pull-back pass adds to the dent tolerance, in micrometres. */
#define SIMPLIFY_PULL_MARGIN 10

/* ---- Records --------------------------------------------------------------------------------- */

static int reserve(void *items, int32_t *capacity, int32_t n, size_t size)
{
    return array_reserve_doubling((void **)items, capacity, n, size);
}

/* The nearest-vertex arrays (index and squared distance) for n vertices; they share the index
 * array's capacity. */
static int nearest_reserve(contour_simplifier_t *s, int32_t n)
{
    int32_t distance_capacity = s->nearest_capacity;
    return reserve(&s->nearest_distance, &distance_capacity, n, sizeof(int64_t)) &&
           reserve(&s->nearest_index, &s->nearest_capacity, n, sizeof(int32_t));
}

/* The per-vertex arrays of the path search share one capacity. */
static int path_arrays_reserve(contour_simplifier_t *s, int32_t n)
{
    if (s->path_capacity >= n)
        return 1;
    int32_t capacity = s->path_capacity, c;
    c = capacity;
    if (!reserve(&s->score, &c, n, sizeof(int32_t)))
        return 0;
    c = capacity;
    if (!reserve(&s->predecessor, &c, n, sizeof(int32_t)))
        return 0;
    c = capacity;
    if (!reserve(&s->mark, &c, n, sizeof(int32_t)))
        return 0;
    c = capacity;
    if (!reserve(&s->total, &c, n, sizeof(int64_t)))
        return 0;
    s->path_capacity = c;
    return 1;
}

/* The adjacency lists: to the next multiple of 8 above n. Their links live in one array
 * (links), so a list owns nothing and has no capacity of its own. */
static int adjacency_reserve(contour_simplifier_t *s, int32_t n)
{
    if (s->adjacency_capacity >= n)
        return 1;
    const int32_t capacity = 8 * (n / 8 + 1);
    shortcut_link_list_t *lists = (shortcut_link_list_t *)realloc(
        s->adjacency, (size_t)capacity * sizeof(shortcut_link_list_t));
    if (lists == NULL)
        return 0;
    s->adjacency = lists;
    memset(&lists[s->adjacency_capacity], 0,
           (size_t)(capacity - s->adjacency_capacity) * sizeof(shortcut_link_list_t));
    s->adjacency_capacity = capacity;
    return 1;
}

/* The side map: to the next multiple of 32 above n. */
static int side_map_reserve(contour_simplifier_t *s, int32_t n)
{
    if (s->side_map_capacity >= n)
        return 1;
    const int32_t capacity = 32 * (n / 32 + 1);
    int32_t *map = (int32_t *)realloc(s->side_map, (size_t)capacity * sizeof(int32_t));
    if (map == NULL)
        return 0;
    s->side_map = map;
    s->side_map_capacity = capacity;
    return 1;
}

int contour_simplifier_init_graph(contour_simplifier_t *s)
{
    s->initialised = 0;
    s->area_check = 1;
    const int ok = polygon_reserve(&s->result, 128, 0) &&
                   reserve(&s->shortcuts, &s->shortcut_capacity, 512, sizeof(shortcut_t)) &&
                   reserve(&s->links, &s->link_capacity, 512, sizeof(shortcut_link_t)) &&
                   reserve(&s->coverage, &s->coverage_capacity, 128, sizeof(int32_t)) &&
                   adjacency_reserve(s, 127) &&
                   reserve(&s->first_candidates.items, &s->first_candidates.capacity, 16,
                           sizeof(int32_t)) &&
                   reserve(&s->second_candidates.items, &s->second_candidates.capacity, 16,
                           sizeof(int32_t)) &&
                   path_arrays_reserve(s, 128) && side_map_reserve(s, 255);
    return ok;
}

int contour_simplifier_init(contour_simplifier_t *s)
{
    if (!contour_simplifier_init_graph(s))
        return 0;
    if (!reserve(&s->nearest_index, &s->nearest_capacity, 16, sizeof(int32_t)))
        return 0;
    int32_t distance_capacity = 0;
    if (!reserve(&s->nearest_distance, &distance_capacity, 16, sizeof(int64_t)))
        return 0;
    if (!int_queue_init(&s->queue, 64, 16))
        return 0;
    s->pull_fraction_count = 4;
    for (int i = 0; i < 4; i++)
        s->pull_fractions[i] = 0.25 * i;
    s->initialised = 1;
    return 1;
}

void contour_simplifier_free(contour_simplifier_t *s)
{
    polygon_free(&s->result);
    polygon_free(&s->cleaned);
    free(s->shortcuts);
    free(s->links);
    free(s->coverage);
    free(s->adjacency);
    free(s->first_candidates.items);
    free(s->second_candidates.items);
    free(s->score);
    free(s->predecessor);
    free(s->mark);
    free(s->total);
    free(s->side_map);
    free(s->origin_first);
    free(s->runs);
    free(s->nearest_index);
    free(s->nearest_distance);
    free(s->piece_twin);
    free(s->blocks);
    free(s->block_hulls);
    point_grid_free(&s->nearest_grid);
    free(s->far);
    int_queue_free(&s->queue);
    memset(s, 0, sizeof(*s));
}

/* ---- Nearest vertices ------------------------------------------------------------------------ */

/* Below this many points a walk over them is as quick as the grid. */
#define NEAREST_GRID_MIN_POINTS 64

/* Prepares the nearest-vertex queries among count points (the grid keeps a pointer to them). */
static void nearest_among(contour_simplifier_t *s, const point_t *points, int32_t count)
{
    /* Without memory for the grid it stays empty, and every query walks the points. */
    if (count >= NEAREST_GRID_MIN_POINTS)
        (void)point_grid_build(&s->nearest_grid, points, count);
    else
        (void)point_grid_build(&s->nearest_grid, points, 0);
    s->nearest_grid.points = points;
    s->nearest_grid.count = count;
}

/* The vertex nearest p among those of nearest_among: point_list_nearest's answer. */
static int32_t nearest_vertex(const contour_simplifier_t *s, point_t p, int64_t *distance)
{
    return point_grid_nearest(&s->nearest_grid, p, distance);
}

/* ---- Tolerance tests ------------------------------------------------------------------------- */

void tolerance_segment_set_points(tolerance_segment_t *segment, point_t a, point_t b,
                                  const contour_simplifier_t *simplifier)
{
    segment->start = a;
    segment->dx = (int64_t)b.x - a.x;
    segment->dy = (int64_t)b.y - a.y;
    segment->ddx = (double)segment->dx;
    segment->ddy = (double)segment->dy;
    segment->vertical = segment->dx == 0;
    segment->horizontal = segment->dy == 0;
    segment->length = sqrt(segment->ddx * segment->ddx + segment->ddy * segment->ddy);
    segment->length_concave = segment->length * simplifier->concave;
    segment->length_difference = segment->length * simplifier->difference;
    segment->length_convex = segment->length * simplifier->convex;
    segment->slack = 0;
    segment->simplifier = simplifier;
}

void tolerance_segment_set(tolerance_segment_t *segment, int32_t b, int32_t a)
{
    const contour_simplifier_t *s = segment->simplifier;
    tolerance_segment_set_points(segment, s->input->points[a], s->input->points[b], s);
}

/* Whether the measure is within the tolerance: against the truncated tolerance on an
 * axis-parallel segment, against L x tolerance otherwise. */
static int within(const tolerance_segment_t *segment, double m, double tolerance,
                  double length_tolerance)
{
    if (segment->vertical || segment->horizontal)
        return m <= trunc(tolerance);
    return m <= length_tolerance;
}

int tolerance_test_concave(tolerance_segment_t *segment, double m)
{
    const contour_simplifier_t *s = segment->simplifier;
    if (!within(segment, m, s->concave, segment->length_concave))
        return 0;
    segment->slack = (segment->vertical || segment->horizontal) ? s->concave - m
                                                                : segment->length_concave - m;
    return 1;
}

int tolerance_test_convex(tolerance_segment_t *segment, double m)
{
    if (!within(segment, m, segment->simplifier->convex, segment->length_convex))
        return 0;
    segment->slack = m;
    return 1;
}

int tolerance_test_inner(tolerance_segment_t *segment, double m)
{
    if (!within(segment, m, segment->simplifier->difference, segment->length_difference))
        return 0;
    segment->slack = m;
    return 1;
}

int tolerance_test_position(tolerance_segment_t *segment, point_t p, int32_t new_vertex)
{
    const int64_t px = (int64_t)p.x - segment->start.x, py = (int64_t)p.y - segment->start.y;
    if (segment->vertical && segment->horizontal) {
        /* A segment of no length has no line to measure against: only its own point passes. */
        segment->slack = 0;
        return px == 0 && py == 0;
    }
    const geom_wide_t cross = geom_cross(segment->dx, segment->dy, px, py);
    /* A point whose foot lies beyond an end of the segment is as far from the new outline as
     * from that end: the distance from the line alone would let a thin spike lying along the
     * shortcut's line be cut off whatever its length. */
    const geom_wide_t along = geom_dot(segment->dx, segment->dy, px, py);
    const geom_wide_t length2 = geom_dot(segment->dx, segment->dy, segment->dx, segment->dy);
    if (along < 0 || along > length2) {
        const int64_t ex = along < 0 ? px : px - segment->dx, ey = along < 0 ? py : py - segment->dy;
        const double end_distance = sqrt((double)geom_dot(ex, ey, ex, ey));
        const double m = (segment->vertical || segment->horizontal)
                             ? end_distance
                             : end_distance * segment->length;
        if (cross < 0)
            return tolerance_test_concave(segment, m);
        const int outside = (!segment->simplifier->side_map_on || new_vertex)
                                ? tolerance_test_convex(segment, m)
                                : tolerance_test_inner(segment, m);
        /* On the line itself the point has no side: it must pass both ways. */
        if (!outside || cross > 0)
            return outside;
        return tolerance_test_concave(segment, m);
    }
    if (cross == 0) {
        segment->slack = 0;
        return 1;
    }
    double m;
    if (segment->vertical)
        m = (double)(px < 0 ? -px : px);
    else if (segment->horizontal)
        m = (double)(py < 0 ? -py : py);
    else
        m = (double)(cross < 0 ? -cross : cross);
    if (cross < 0)
        return tolerance_test_concave(segment, m);
    if (!segment->simplifier->side_map_on || new_vertex)
        return tolerance_test_convex(segment, m);
    return tolerance_test_inner(segment, m);
}

int tolerance_test_point(tolerance_segment_t *segment, int32_t a, int32_t v)
{
    const contour_simplifier_t *s = segment->simplifier;
    (void)a;
    const int32_t new_vertex = s->side_map_on ? s->side_map[v] : 1;
    return tolerance_test_position(segment, s->input->points[v], new_vertex);
}

/* ---- Shortcuts ------------------------------------------------------------------------------- */

static int64_t cost_from_double(double value)
{
    const double scaled = trunc(value * 1000.0);
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (scaled <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return (int64_t)scaled;
}

static int shortcut_push(contour_simplifier_t *s, int32_t from, int32_t to, int64_t cost)
{
    if (s->shortcut_count >= s->shortcut_capacity &&
        !reserve(&s->shortcuts, &s->shortcut_capacity, s->shortcut_count + 1, sizeof(shortcut_t)))
        return 0;
    shortcut_t *shortcut = &s->shortcuts[s->shortcut_count++];
    shortcut->from = from;
    shortcut->to = to;
    shortcut->cost = cost;
    return 1;
}

/* Adds the shortcut from -> to to the runs: to the last run when it continues it. */
static int run_push(contour_simplifier_t *s, int32_t from, int32_t to, int64_t cost)
{
    if (s->run_count > 0) {
        shortcut_run_t *last = &s->runs[s->run_count - 1];
        if (last->from == from && last->last_to + 1 == to && last->cost == cost) {
            last->last_to = to;
            return 1;
        }
    }
    if (!reserve(&s->runs, &s->run_capacity, s->run_count + 1, sizeof(shortcut_run_t)))
        return 0;
    shortcut_run_t *run = &s->runs[s->run_count++];
    run->from = from;
    run->first_to = to;
    run->last_to = to;
    run->cost = cost;
    return 1;
}

/* Tests every vertex skipped by the shortcut a -> b (b unwrapped, up to a + n - 1): the vertex
 * that failed for the previous b first, then from the middle outward, so that a far outlier is
 * found early. On success *cost is the shortcut's cost; on failure *failed is the failing vertex
 * (unwrapped). */
static int test_skipped(contour_simplifier_t *s, tolerance_segment_t *segment, int32_t a,
                        int32_t b, int32_t *failed, int64_t *cost)
{
    const int32_t n = s->vertex_count;
    double sum = 0, least = HUGE_VAL;
    int32_t tested_first = -1;
    if (*failed > a && *failed < b) {
        if (!tolerance_test_point(segment, a, *failed % n))
            return 0;
        tested_first = *failed;
        sum += segment->slack;
        least = segment->slack < least ? segment->slack : least;
    }
    const int32_t middle = (a + b) / 2;
    for (int32_t r = 0; r < b - a; r++) {
        for (int side = 0; side < 2; side++) {
            if (r == 0 && side == 1)
                break;
            const int32_t v = side == 0 ? middle - r : middle + r;
            if (v <= a || v >= b || v == tested_first)
                continue;
            if (!tolerance_test_point(segment, a, v % n)) {
                *failed = v;
                return 0;
            }
            sum += segment->slack;
            least = segment->slack < least ? segment->slack : least;
        }
    }
    double value = s->cost_mode == 2 ? least : sum;
    if (!segment->vertical && !segment->horizontal)
        value /= segment->length;
    *cost = cost_from_double(value);
    return 1;
}

/* The hull of the vertices of block `first` .. `last` that are old (old 1) or new (0) in the
 * side map, appended to the simplifier's hull vertices by index (monotone chain, exact
 * predicates; collinear vertices left out). Result the hull's vertex count. */
static int32_t block_hull(contour_simplifier_t *s, int32_t first, int32_t last, int old)
{
    const point_t *points = s->input->points;
    int32_t chosen[SHORTCUT_BLOCK_VERTICES], count = 0;
    for (int32_t v = first; v <= last; v++)
        if ((s->side_map_on && !s->side_map[v]) == old)
            chosen[count++] = v;
    /* Sorted by x, then y: a few vertices, in place. */
    for (int32_t i = 1; i < count; i++)
        for (int32_t j = i; j > 0; j--) {
            const point_t p = points[chosen[j - 1]], q = points[chosen[j]];
            if (p.x < q.x || (p.x == q.x && p.y <= q.y))
                break;
            const int32_t t = chosen[j];
            chosen[j] = chosen[j - 1];
            chosen[j - 1] = t;
        }
    int32_t *hull = s->block_hulls + s->block_hull_count, size = 0;
    for (int pass = 0; pass < 2 && count > 0; pass++) {
        const int32_t floor = size;
        for (int32_t i = 0; i < count; i++) {
            const point_t p = points[chosen[pass == 0 ? i : count - 1 - i]];
            while (size >= floor + 2) {
                const point_t o = points[hull[size - 2]], q = points[hull[size - 1]];
                if (geom_cross((int64_t)q.x - o.x, (int64_t)q.y - o.y, (int64_t)p.x - o.x,
                               (int64_t)p.y - o.y) > 0)
                    break;
                size--;
            }
            hull[size++] = chosen[pass == 0 ? i : count - 1 - i];
        }
        size--; /* each chain's last vertex starts the other */
    }
    if (count == 1)
        size = 1;
    s->block_hull_count += size;
    return size;
}

/* The blocks of the current input (contour_simplifier_t.blocks); none when memory runs out, and
 * the search then tests vertex by vertex. */
static void shortcut_blocks_build(contour_simplifier_t *s)
{
    const int32_t n = s->vertex_count, size = SHORTCUT_BLOCK_VERTICES;
    const int32_t count = (n + size - 1) / size;
    s->block_count = 0;
    s->block_hull_count = 0;
    /* A hull keeps at most its vertices, but its chains pass through up to twice as many. */
    if (!reserve(&s->blocks, &s->block_capacity, count, sizeof(shortcut_block_t)) ||
        !reserve(&s->block_hulls, &s->block_hull_capacity, n + 2 * size, sizeof(int32_t)))
        return;
    for (int32_t k = 0; k < count; k++) {
        const int32_t first = k * size, last = first + size < n ? first + size - 1 : n - 1;
        s->blocks[k].first = s->block_hull_count;
        s->blocks[k].old_count = block_hull(s, first, last, 1);
        s->blocks[k].new_count = block_hull(s, first, last, 0);
    }
    s->block_count = count;
}

/* A shortcut's segment as the blocks are measured against it: its direction in doubles, and the
 * bounds of the cross and dot products of a vertex (as seen from the start) that surely passes:
 * the tolerances each side narrowed past the tests' rounding (the truncated one of an
 * axis-parallel segment at most), times the length, and the feet within the segment. */
typedef struct block_view_t {
    point_t start;
    double dx, dy;
    double along_low, along_high;
    double right, left, old_left;
} block_view_t;

static double block_tolerance(double tolerance, double length)
{
    const double whole = trunc(tolerance);
    return ((whole > 0 ? whole * (1.0 - 1e-7) : 0) - 0.01 - 1e-9 * length) * length;
}

static void block_view_set(block_view_t *view, const contour_simplifier_t *s,
                           const tolerance_segment_t *segment)
{
    const double length = segment->length;
    view->start = segment->start;
    view->dx = segment->ddx;
    view->dy = segment->ddy;
    view->along_low = (0.01 + 1e-9 * length) * length;
    view->along_high = length * length - view->along_low;
    view->right = block_tolerance(s->concave, length);
    view->left = block_tolerance(s->convex, length);
    const double old_left = block_tolerance(s->difference, length);
    view->old_left = old_left < view->left ? old_left : view->left;
}

/* Whether the hull vertices `from` .. `from + count - 1` all lie where a vertex surely passes:
 * every vertex they hold then does too, its products being a mix of theirs. */
static int hull_surely_passes(const contour_simplifier_t *s, const block_view_t *view,
                              int32_t from, int32_t count, double left)
{
    const point_t *points = s->input->points;
    for (int32_t i = from; i < from + count; i++) {
        const point_t p = points[s->block_hulls[i]];
        const double x = (double)((int64_t)p.x - view->start.x);
        const double y = (double)((int64_t)p.y - view->start.y);
        const double along = view->dx * x + view->dy * y, side = view->dx * y - view->dy * x;
        if (!(along > view->along_low && along < view->along_high && side <= left &&
              side >= -view->right))
            return 0;
    }
    return 1;
}

/* Whether every vertex of block k surely passes its test against the segment: the hulls of its
 * old and its new vertices lie where their tolerances on the left allow. */
static int block_surely_passes(const contour_simplifier_t *s, const block_view_t *view,
                               int32_t k)
{
    const shortcut_block_t *block = &s->blocks[k];
    return hull_surely_passes(s, view, block->first, block->old_count, view->old_left) &&
           hull_surely_passes(s, view, block->first + block->old_count, block->new_count,
                              view->left);
}

/* The tests of test_skipped (see simplify_skipped_pass): blocks that surely pass are stepped
 * over whole, and the others' vertices taken in the tests' own order. */
int simplify_skipped_pass(contour_simplifier_t *s, tolerance_segment_t *segment, int32_t a,
                          int32_t b, int32_t *failed)
{
    const int32_t n = s->vertex_count, size = SHORTCUT_BLOCK_VERTICES;
    if (s->block_count == 0 || b - a <= 2 * size || segment->length == 0) {
        int64_t cost = 0;
        return test_skipped(s, segment, a, b, failed, &cost);
    }
    if (*failed > a && *failed < b && !tolerance_test_point(segment, a, *failed % n))
        return 0;
    block_view_t view;
    block_view_set(&view, s, segment);
    const int32_t middle = (a + b) / 2;
    /* The next vertex down from the middle and up from it; the one nearer the middle goes
     * first, the lower on a tie, as the tests' own order takes them. */
    int32_t low = middle, high = middle + 1;
    while (low > a || high < b) {
        const int down = low > a && (high >= b || middle - low <= high - middle);
        const int32_t v = down ? low : high;
        const int32_t vi = v < n ? v : v - n;
        const int32_t k = vi / size, first = k * size;
        const int32_t last = first + size < n ? first + size - 1 : n - 1;
        if (down ? vi == last && v - (last - first) > a : vi == first && v + (last - first) < b) {
            if (block_surely_passes(s, &view, k)) {
                if (down)
                    low -= last - first + 1;
                else
                    high += last - first + 1;
                continue;
            }
        }
        if (!tolerance_test_point(segment, a, vi)) {
            *failed = v;
            return 0;
        }
        if (down)
            low--;
        else
            high++;
    }
    return 1;
}

/* A kept shortcut's cost still owed: measured costs lie within +-9e18 (cost_from_double), so the
 * values below hold the vertex its tests started from (failed, from -1), which fixes the order
 * the slacks are added in. */
static int64_t cost_owed(int32_t failed)
{
    return INT64_MIN + 2 + (int64_t)failed;
}

static int cost_is_owed(int64_t cost)
{
    return cost < -INT64_C(9000000000000000000);
}

int64_t simplify_shortcut_cost(contour_simplifier_t *s, int32_t from, int32_t skipped,
                               int64_t cost)
{
    if (!cost_is_owed(cost))
        return cost;
    /* The tests as the search would have run them for this end: the same vertex first, then
     * from the middle outward, so the sum is the same to the last bit. */
    int32_t failed = (int32_t)(cost - INT64_MIN - 2);
    const int32_t n = s->vertex_count, b = from + skipped + 1;
    tolerance_segment_t segment;
    segment.simplifier = s;
    tolerance_segment_set(&segment, b < n ? b : b - n, from);
    int64_t measured = 0;
    const int passed = test_skipped(s, &segment, from, b, &failed, &measured);
    assert(passed);
    (void)passed;
    return measured;
}

/* Whether the outer mode's piece is held to the convex tolerance under every shortcut (see
 * reference_span_passes): closed outlines grown from a reference piece. */
static int reference_checked(const contour_simplifier_t *s)
{
    return s->side_map_on && s->closed && s->reference != NULL && s->reference->count > 0 &&
           s->nearest_capacity >= s->vertex_count;
}

/* A vertex of the piece against a new edge: on the outer side of the edge it may lie at most the
 * bulge tolerance from it (convex - concave while the side map is on, the convex tolerance
 * otherwise); on the inner side it is covered, and the dent tolerance of the grown outline's own
 * vertices bounds the edge there. */
static int reference_vertex_passes(tolerance_segment_t *segment, point_t p)
{
    const int64_t px = (int64_t)p.x - segment->start.x, py = (int64_t)p.y - segment->start.y;
    if (geom_cross(segment->dx, segment->dy, px, py) < 0)
        return 1;
    return tolerance_test_position(segment, p, 0);
}

/* The outer mode simplifies the piece grown outward, and a vertex made by the growth may be cut
 * by convex + concave. That bounds the piece's own corner by the convex tolerance only where the
 * growth ran square to the shortcut: at a slanted or mitred corner the piece lies deeper under the
 * shortcut than the grown vertex, and the shortcut would cut into the piece by more than its
 * allowance. So the piece's own vertices from the one nearest the shortcut's start to the one
 * nearest its end (both included) are tested against it as well. */
static int reference_span_passes(contour_simplifier_t *s, tolerance_segment_t *segment,
                                 int32_t from, int32_t to)
{
    const polygon_t *reference = s->reference;
    const int32_t m = reference->count;
    for (int32_t j = from;; j = j + 1 < m ? j + 1 : 0) {
        if (!reference_vertex_passes(segment, reference->points[j]))
            return 0;
        if (j == to)
            return 1;
    }
}

/* A vertex as seen from a shortcut's start: its offset and distance, and its direction once it
 * was asked for. The search meets each vertex first as an end and then as the vertex skipped by
 * the next end, and both cones look at it: measured once, the same doubles serve them all. */
typedef struct start_view_t {
    double dx, dy;
    double distance;
    double direction;
    int has_direction;
    /* The sure cone's last left half-width before its margin: asin(left_ratio). A piece vertex at
     * the same point as a skipped one asks for the same. */
    int has_left;
    double left_ratio, left_asin;
} start_view_t;

static void start_view_set(start_view_t *view, point_t a, point_t p)
{
    view->dx = (double)((int64_t)p.x - a.x);
    view->dy = (double)((int64_t)p.y - a.y);
    view->distance = sqrt(view->dx * view->dx + view->dy * view->dy);
    view->has_direction = 0;
    view->has_left = 0;
}

static double start_view_direction(start_view_t *view)
{
    if (!view->has_direction) {
        view->direction = geom_atan2(view->dy, view->dx);
        view->has_direction = 1;
    }
    return view->direction;
}

/* remainder(x, 2 pi): an angle brought within a half turn of 0. Most angles the cones compare
 * already are, and the remainder of such an angle is the angle itself, exactly (a quotient of at
 * most a half rounds to 0, a tie to even). Up to 9 (below one and a half turns) the quotient
 * rounds to 1 and x less a turn is exact (x lies within a factor of two of the turn): the same
 * value again. The library's call is left for the others. */
static double turn_remainder(double x)
{
    const double size = fabs(x);
    if (size <= GEOM_PI)
        return x;
    if (size <= 9.0) {
        const double r = x > 0 ? x - 2 * GEOM_PI : x + 2 * GEOM_PI;
        return r == 0 ? copysign(0.0, x) : r; /* a zero keeps the sign of x, as remainder's does */
    }
    return remainder(x, 2 * GEOM_PI);
}

/* The directions from a shortcut's start that every skipped vertex so far leaves open. A skipped
 * vertex passes its test only within the largest tolerance of the shortcut's segment, so within
 * that reach of the ray from the start towards the end: a vertex farther than the reach from the
 * start confines the ray to an arc of half-width asin(reach / distance) about its own direction.
 * The arcs only ever narrow as the end moves on, each is narrower than a half turn, so their
 * intersection is one arc (kept relative to the first arc's middle); once it is empty no later
 * end can pass, and the search for that start stops instead of walking the whole outline. */
typedef struct shortcut_cone_t {
    double reach;  /* the largest tolerance, widened to cover the tests' rounding */
    double base;   /* direction of the first confining vertex, radians */
    double lo, hi; /* the open arc, relative to base */
    int confined;  /* 0 until a vertex farther than the reach was met */
} shortcut_cone_t;

static void shortcut_cone_start(shortcut_cone_t *cone, const contour_simplifier_t *s)
{
    double reach = s->convex > s->concave ? s->convex : s->concave;
    reach = s->difference > reach ? s->difference : reach;
    /* The tests compare doubles (L x tolerance against a rounded cross product, the tolerance
     * truncated on axis-parallel segments): a relative and an absolute margin cover them. */
    cone->reach = reach * (1.0 + 1e-7) + 1.0;
    cone->base = cone->lo = cone->hi = 0;
    cone->confined = 0;
}

/* Narrows the cone by a skipped vertex seen from the shortcut's start. Result 0 when no
 * direction is left. */
static int shortcut_cone_narrow(shortcut_cone_t *cone, start_view_t *v)
{
    const double distance = v->distance;
    if (!(cone->reach < distance))
        return 1; /* within the reach of the start itself: any direction passes it */
    const double half = asin(cone->reach / distance) + 1e-9;
    const double direction = start_view_direction(v);
    if (!cone->confined) {
        cone->confined = 1;
        cone->base = direction;
        cone->lo = -half;
        cone->hi = half;
        return 1;
    }
    const double middle = 0.5 * (cone->lo + cone->hi);
    const double relative = turn_remainder(direction - cone->base - middle) + middle;
    cone->lo = relative - half > cone->lo ? relative - half : cone->lo;
    cone->hi = relative + half < cone->hi ? relative + half : cone->hi;
    return cone->lo <= cone->hi;
}

/* The other side of the same reasoning: the directions from the start within which every skipped
 * vertex surely passes. A vertex at distance r from the start in direction phi lies within its
 * left (cut) tolerance tl and its right (bridged) tolerance tr of every ray whose direction lies in
 * [phi - asin(tl / r), phi + asin(tr / r)], its foot on the ray's forward half (each half-width
 * stays below a quarter turn); when r is at most the shortcut's length the foot lies on the
 * segment and the vertex's test measures exactly that distance. The tolerances are narrowed by the
 * tests' rounding, so a shortcut this cone admits passes the test of every vertex no farther from
 * the start than its end; the few farther ones (kept in the simplifier's far heap) are tested one
 * by one. A shortcut that is not surely passing is tested as ever. */
typedef struct sure_cone_t {
    int usable;        /* 0 once a tolerance leaves no room */
    int confined;
    double base, lo, hi;
    int32_t covered;    /* reference vertices taken in: forward from the start's nearest one */
} sure_cone_t;

#define SURE_ANGLE_MARGIN 1e-12

static double sure_tolerance(double tolerance)
{
    return tolerance * (1.0 - 1e-7) - 0.01;
}

static void sure_cone_start(sure_cone_t *cone, contour_simplifier_t *s)
{
    cone->usable = 1;
    cone->confined = 0;
    cone->base = cone->lo = cone->hi = 0;
    cone->covered = 0;
    s->far_count = 0;
}

/* Adds a vertex to the far heap. Result 0 when memory ran out. */
static int far_push(contour_simplifier_t *s, geom_wide_t distance2, int32_t index)
{
    /* Every vertex taken in comes here: the call is saved while there is room. */
    if (s->far_count >= s->far_capacity &&
        !reserve(&s->far, &s->far_capacity, s->far_count + 1, sizeof(shortcut_far_t)))
        return 0;
    int32_t i = s->far_count++;
    while (i > 0) {
        const int32_t parent = (i - 1) / 2;
        if (!(s->far[parent].distance2 < distance2))
            break;
        s->far[i] = s->far[parent];
        i = parent;
    }
    s->far[i].distance2 = distance2;
    s->far[i].index = index;
    return 1;
}

/* Takes in vertex p (skipped vertex or piece vertex `index`, see shortcut_far_t), which must lie
 * within `left` on the left and `right` on the right of the shortcut from a (both already
 * narrowed); a vertex on the shortcut's line behind the start must pass both tests, within
 * `back` too. */
static void sure_cone_take(sure_cone_t *cone, contour_simplifier_t *s, point_t a, point_t p,
                           start_view_t *view, int32_t index, double left, double right,
                           double back)
{
    if (!cone->usable)
        return;
    const int64_t ix = (int64_t)p.x - a.x, iy = (int64_t)p.y - a.y;
    if (!far_push(s, geom_dot(ix, iy, ix, iy), index) || !(left > 0) || !(right > 0)) {
        cone->usable = 0;
        return;
    }
    const double distance = view->distance;
    if (distance <= left && distance <= right && distance <= back)
        return; /* within both tolerances of the start: any segment from it passes the vertex */
    double half_left = 0.5 * GEOM_PI;
    if (distance > left) {
        const double ratio = left / distance;
        if (!view->has_left || view->left_ratio != ratio) {
            view->left_ratio = ratio;
            view->left_asin = asin(ratio);
            view->has_left = 1;
        }
        half_left = view->left_asin;
    }
    half_left -= SURE_ANGLE_MARGIN;
    /* A vertex that passes anywhere on the right (a piece vertex) leaves every direction up
     * to just short of the half turn on that side: the arc stays narrower than a half turn. */
    const double half_right =
        right == HUGE_VAL
            ? GEOM_PI - half_left - 2 * SURE_ANGLE_MARGIN
            : (distance > right ? asin(right / distance) : 0.5 * GEOM_PI) - SURE_ANGLE_MARGIN;
    /* The arc by its middle: of its copies a full turn apart, the one whose middle lies within
     * a half turn of the cone's is the only one that can meet the cone. */
    const double half = 0.5 * (half_left + half_right);
    const double direction = start_view_direction(view) + 0.5 * (half_right - half_left);
    if (!cone->confined) {
        cone->confined = 1;
        cone->base = direction;
        cone->lo = -half;
        cone->hi = half;
    } else {
        const double middle = 0.5 * (cone->lo + cone->hi);
        const double relative = turn_remainder(direction - cone->base - middle) + middle;
        cone->lo = relative - half > cone->lo ? relative - half : cone->lo;
        cone->hi = relative + half < cone->hi ? relative + half : cone->hi;
    }
    if (!(cone->lo <= cone->hi))
        cone->usable = 0;
}

/* Whether every vertex taken in no farther from the start than end b surely passes the segment
 * from the start to b. */
static int sure_cone_admits(const sure_cone_t *cone, start_view_t *b)
{
    if (!cone->usable)
        return 0;
    if (!cone->confined)
        return 1;
    const double middle = 0.5 * (cone->lo + cone->hi);
    const double relative =
        turn_remainder(start_view_direction(b) - cone->base - middle) + middle;
    return cone->lo <= relative && relative <= cone->hi;
}

/* Takes in the reference vertices up to the one nearest b (forward from the one nearest the
 * start), as reference_span_passes tests them: one on the right passes whatever its distance, one
 * on the left within convex - concave (a far one is tested by far_vertices_pass). Result 0 when that span is not covered (it ran far
 * beyond the shortcut's own length in vertices: the plain test is then cheaper). views[k] is the
 * view of input vertex a + k for k from 1 to skipped + 1: a piece vertex at the same point as one
 * of them is seen through it. */
static int sure_cone_cover_reference(sure_cone_t *cone, contour_simplifier_t *s, int32_t a,
                                     int32_t bi, int32_t skipped, start_view_t *views)
{
    const polygon_t *reference = s->reference;
    const int32_t m = reference->count, from = s->nearest_index[a];
    const int32_t need = (s->nearest_index[bi] - from + m) % m + 1;
    if (need - cone->covered > 4 * skipped + 64)
        return 0;
    /* A piece vertex on the right passes whatever its distance; one on the line behind the
     * start must pass the dent test as well. */
    const double left = sure_tolerance(s->difference), back = sure_tolerance(s->concave);
    const int32_t n = s->vertex_count;
    const int32_t *twins = s->piece_twin_count == m ? s->piece_twin : NULL;
    for (; cone->covered < need; cone->covered++) {
        const int32_t j = (from + cone->covered) % m;
        const int32_t k = twins != NULL && twins[j] >= 0 ? (twins[j] - a + n) % n : 0;
        start_view_t own, *view = &views[k];
        if (k < 1 || k > skipped + 1) {
            view = &own;
            start_view_set(view, s->input->points[a], reference->points[j]);
        }
        assert(view->dx == (double)((int64_t)reference->points[j].x - s->input->points[a].x) &&
               view->dy == (double)((int64_t)reference->points[j].y - s->input->points[a].y));
        sure_cone_take(cone, s, s->input->points[a], reference->points[j], view, -1 - j, left,
                       HUGE_VAL, back);
    }
    return cone->usable;
}

/* Whether the vertices of the far heap from node i on that lie farther from the segment's start
 * than its squared length length2 pass their tests (those nearer passed by the cone). */
static int far_vertices_pass(contour_simplifier_t *s, tolerance_segment_t *segment, int32_t a,
                             int32_t i, geom_wide_t length2)
{
    if (i >= s->far_count || !(s->far[i].distance2 > length2))
        return 1;
    const int32_t index = s->far[i].index;
    const int passes = index >= 0 ? tolerance_test_point(segment, a, index)
                                  : reference_vertex_passes(segment, s->reference->points[-1 - index]);
    return passes && far_vertices_pass(s, segment, a, 2 * i + 1, length2) &&
           far_vertices_pass(s, segment, a, 2 * i + 2, length2);
}

/* The piece's vertices that lie at the very point of an input vertex (piece_twin), when the
 * search takes the piece's vertices in; without memory for them none is known. */
static void piece_twins_find(contour_simplifier_t *s)
{
    s->piece_twin_count = 0;
    if (!reference_checked(s) || s->test_every_shortcut)
        return;
    const int32_t m = s->reference->count, n = s->vertex_count;
    if (!reserve(&s->piece_twin, &s->piece_twin_capacity, m, sizeof(int32_t)))
        return;
    for (int32_t j = 0; j < m; j++)
        s->piece_twin[j] = -1;
    for (int32_t v = 0; v < n; v++) {
        const int32_t j = s->nearest_index[v];
        if (j >= 0 && j < m && s->piece_twin[j] < 0 &&
            point_equal(s->input->points[v], s->reference->points[j]))
            s->piece_twin[j] = v;
    }
    s->piece_twin_count = m;
}

/* The search of build_shortcuts for the starts a_from to a_to - 1, appended to the simplifier's
 * shortcuts or runs; its far heap is the simplifier's scratch. */
static int build_shortcuts_from(contour_simplifier_t *s, int as_runs, int32_t a_from,
                                int32_t a_to)
{
    const polygon_t *input = s->input;
    const int32_t n = input->count;
    const contour_resampler_t *resampler = s->resampler;
    const int use_sources =
        !s->no_resampling && resampler != NULL && resampler->result.count == n;
    const int64_t source_cost = cost_from_double(s->concave);
    const int check_reference = reference_checked(s);
    tolerance_segment_t segment;
    segment.simplifier = s;
    shortcut_cone_t cone;
    sure_cone_t sure;
    const int sure_wanted = !s->test_every_shortcut;
    /* The views of the ends from the start, by their distance from it in vertices: each end is
     * then the vertex the next shortcut skips, and the piece's vertex at its point looks the
     * same. */
    start_view_t *views = (start_view_t *)malloc((SHORTCUT_MAX_SPAN + 2) * sizeof(start_view_t));
    if (views == NULL)
        return 0;
    for (int32_t a = a_from; a < a_to; a++) {
        int32_t failed = -1;
        int32_t last_to = s->closed ? a + n - 1 : n - 1;
        if (last_to - a > SHORTCUT_MAX_SPAN)
            last_to = a + SHORTCUT_MAX_SPAN;
        /* The resampled points of a's own edge are taken untested: the cone may not end the
         * search before the last of them (they follow a in one run). */
        int32_t last_same_source = a;
        while (use_sources && last_same_source + 1 < n &&
               resampler->source[last_same_source + 1] == resampler->source[a])
            last_same_source++;
        shortcut_cone_start(&cone, s);
        sure_cone_start(&sure, s);
        const point_t start = input->points[a];
        start_view_set(&views[1], start, input->points[a + 1 < n ? a + 1 : 0]);
        for (int32_t b = a + 2; b <= last_to; b++) {
            const int32_t bi = b < n ? b : b - n;
            const int32_t skipped = b - 1 < n ? b - 1 : b - 1 - n;
            /* The end of the last shortcut is the vertex this one skips. */
            start_view_t *skipped_view = &views[b - 1 - a], *end_view = &views[b - a];
            start_view_set(end_view, start, input->points[bi]);
            if (!shortcut_cone_narrow(&cone, skipped_view) && b > last_same_source)
                break;
            if (sure_wanted) {
                const double left = s->side_map_on && !s->side_map[skipped] ? s->difference
                                                                             : s->convex;
                sure_cone_take(&sure, s, start, input->points[skipped], skipped_view, skipped,
                               sure_tolerance(left), sure_tolerance(s->concave), HUGE_VAL);
            }
            tolerance_segment_set(&segment, bi, a);
            const int sure_pass =
                sure_wanted && sure_cone_admits(&sure, end_view) &&
                (!check_reference ||
                 sure_cone_cover_reference(&sure, s, a, bi, b - a - 1, views)) &&
                sure_cone_admits(&sure, end_view) &&
                far_vertices_pass(s, &segment, a, 0,
                                  geom_dot(segment.dx, segment.dy, segment.dx, segment.dy));
            int64_t cost = source_cost;
            if (!(use_sources && b < n && resampler->source[a] == resampler->source[bi])) {
                /* A shortcut back to the same point would skip a loop without measuring it. */
                if (point_equal(input->points[a], input->points[bi]))
                    continue;
                /* A shortcut that surely passes leaves the vertex its tests would start from
                 * as it was; its cost is measured only if the path search reads it. */
                if (sure_pass && s->cost_mode != 0)
                    cost = cost_owed(failed);
                else if (!sure_pass && !(as_runs ? simplify_skipped_pass(s, &segment, a, b, &failed)
                                                 : test_skipped(s, &segment, a, b, &failed, &cost)))
                    continue;
                /* A run owes even a measured cost: it is measured again, to the same bits, if
                 * read. */
                if (as_runs)
                    cost = s->cost_mode != 0 ? cost_owed(failed) : source_cost;
            }
            if (check_reference && !sure_pass &&
                !reference_span_passes(s, &segment, s->nearest_index[a], s->nearest_index[bi]))
                continue;
            if (!(as_runs ? run_push(s, a, b, cost) : shortcut_push(s, a, b, cost))) {
                free(views);
                return 0;
            }
        }
    }
    free(views);
    return 1;
}

/* Below this many vertices the search runs on the caller's thread alone. */
#define SHORTCUT_THREADS_MIN_VERTICES 4096
/* Starts per chunk of a threaded search: chunks are handed out in turn, so that a stretch of long
 * shortcuts (a smooth run of the outline) does not hold one thread while the others wait. */
#define SHORTCUT_CHUNK_STARTS 256

/* One chunk of starts and what its search found, on a copy of the simplifier whose outputs and
 * far heap are the chunk's own (everything else of the copy is shared and only read). */
typedef struct shortcut_chunk_t {
    contour_simplifier_t copy;
    int32_t a_from, a_to;
    int ok;
} shortcut_chunk_t;

typedef struct shortcut_search_t {
    shortcut_chunk_t *chunks;
    int32_t chunk_count;
    int as_runs;
    os_atomic_int32_t next;
} shortcut_search_t;

static int32_t shortcut_search_thread(void *argument)
{
    shortcut_search_t *search = (shortcut_search_t *)argument;
    for (;;) {
        const int32_t i = search->next.fetch_add(1);
        if (i >= search->chunk_count)
            return 0;
        shortcut_chunk_t *chunk = &search->chunks[i];
        chunk->ok = build_shortcuts_from(&chunk->copy, search->as_runs, chunk->a_from,
                                         chunk->a_to);
    }
}

/* The threads a search of n starts runs on: the simplifier's own count when set (tests), else
 * the processors for a long outline. */
static int32_t shortcut_search_threads(const contour_simplifier_t *s, int32_t n)
{
    if (s->search_threads > 0)
        return s->search_threads;
    if (n < SHORTCUT_THREADS_MIN_VERTICES)
        return 1;
    const int32_t processors = os_processor_count();
    return processors < 16 ? processors : 16;
}

/* The chunks' finds appended in the order of their starts: the same lists, in the same order,
 * as one search over every start (no run continues from one start into another's). */
static int shortcut_chunks_gather(contour_simplifier_t *s, const shortcut_search_t *search)
{
    for (int32_t i = 0; i < search->chunk_count; i++) {
        const contour_simplifier_t *c = &search->chunks[i].copy;
        if (!search->chunks[i].ok)
            return 0;
        if (c->shortcut_count > 0) {
            if (!reserve(&s->shortcuts, &s->shortcut_capacity,
                         s->shortcut_count + c->shortcut_count, sizeof(shortcut_t)))
                return 0;
            memcpy(s->shortcuts + s->shortcut_count, c->shortcuts,
                   (size_t)c->shortcut_count * sizeof(shortcut_t));
            s->shortcut_count += c->shortcut_count;
        }
        if (c->run_count > 0) {
            if (!reserve(&s->runs, &s->run_capacity, s->run_count + c->run_count,
                         sizeof(shortcut_run_t)))
                return 0;
            memcpy(s->runs + s->run_count, c->runs, (size_t)c->run_count * sizeof(shortcut_run_t));
            s->run_count += c->run_count;
        }
    }
    return 1;
}

/* The search of simplify_build_shortcuts (as_runs 0) and simplify_build_shortcut_runs (1). The
 * starts are independent: a long outline's are searched in chunks on threads of their own. */
static int build_shortcuts(contour_simplifier_t *s, int as_runs)
{
    const int32_t n = s->input->count;
    s->shortcut_count = 0;
    s->run_count = 0;
    if (n <= 3)
        return 1;
    piece_twins_find(s);
    s->block_count = 0;
    if (as_runs)
        shortcut_blocks_build(s);
    const int32_t last_from = s->closed ? n : n - 2;
    const int32_t threads = shortcut_search_threads(s, n);
    if (threads <= 1)
        return build_shortcuts_from(s, as_runs, 0, last_from);
    shortcut_search_t search;
    search.chunk_count = (last_from + SHORTCUT_CHUNK_STARTS - 1) / SHORTCUT_CHUNK_STARTS;
    search.as_runs = as_runs;
    search.next.store(0);
    search.chunks = (shortcut_chunk_t *)calloc((size_t)search.chunk_count, sizeof(shortcut_chunk_t));
    if (search.chunks == NULL)
        return build_shortcuts_from(s, as_runs, 0, last_from);
    for (int32_t i = 0; i < search.chunk_count; i++) {
        shortcut_chunk_t *chunk = &search.chunks[i];
        chunk->copy = *s;
        chunk->copy.shortcuts = NULL;
        chunk->copy.shortcut_count = chunk->copy.shortcut_capacity = 0;
        chunk->copy.runs = NULL;
        chunk->copy.run_count = chunk->copy.run_capacity = 0;
        chunk->copy.far = NULL;
        chunk->copy.far_count = chunk->copy.far_capacity = 0;
        chunk->a_from = i * SHORTCUT_CHUNK_STARTS;
        chunk->a_to = chunk->a_from + SHORTCUT_CHUNK_STARTS < last_from
                          ? chunk->a_from + SHORTCUT_CHUNK_STARTS
                          : last_from;
    }
    /* The caller's thread searches too; a thread the system refuses only leaves more chunks to
     * the others. */
    os_thread_t **started = (os_thread_t **)calloc((size_t)threads, sizeof(os_thread_t *));
    for (int32_t t = 0; started != NULL && t + 1 < threads; t++)
        if (os_thread_create(&started[t], shortcut_search_thread, &search) != 0)
            started[t] = NULL;
    shortcut_search_thread(&search);
    for (int32_t t = 0; started != NULL && t + 1 < threads; t++)
        if (started[t] != NULL) {
            os_thread_join(started[t], OS_WAIT_INFINITE);
            os_thread_close(started[t]);
        }
    free(started);
    const int ok = shortcut_chunks_gather(s, &search);
    for (int32_t i = 0; i < search.chunk_count; i++) {
        free(search.chunks[i].copy.shortcuts);
        free(search.chunks[i].copy.runs);
        free(search.chunks[i].copy.far);
    }
    free(search.chunks);
    return ok;
}

int simplify_build_shortcuts(contour_simplifier_t *s)
{
    return build_shortcuts(s, 0);
}

int simplify_build_shortcut_runs(contour_simplifier_t *s)
{
    return build_shortcuts(s, 1);
}

int simplify_runs_from_shortcuts(contour_simplifier_t *s)
{
    s->run_count = 0;
    for (int32_t k = 0; k < s->shortcut_count; k++) {
        const shortcut_t *c = &s->shortcuts[k];
        if (!run_push(s, c->from, c->to, c->cost))
            return 0;
    }
    return 1;
}

/* Whether the shortcut from -> to skips the disabled start vertex (none when disabled < 0). */
static int skips_disabled(int32_t from, int32_t to, int32_t disabled, int32_t n)
{
    return disabled >= 0 &&
           ((from < disabled && disabled < to) || (from < disabled + n && disabled + n < to));
}

static int shortcut_disabled(const shortcut_t *c, int32_t disabled, int32_t n)
{
    return skips_disabled(c->from, c->to, disabled, n);
}

static void links_reverse(shortcut_link_t *items, int32_t from, int32_t to)
{
    for (int32_t i = from, j = to - 1; i < j; i++, j--) {
        const shortcut_link_t t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

int simplify_choose_start(contour_simplifier_t *s)
{
    const int32_t n = s->vertex_count;
    /* Coverage by differences over the unwrapped range 0 .. 2n - 1, folded back. */
    if (!reserve(&s->coverage, &s->coverage_capacity, 2 * n + 1, sizeof(int32_t)))
        return 0;
    int32_t *coverage = s->coverage;
    memset(coverage, 0, (size_t)(2 * n + 1) * sizeof(int32_t));
    for (int32_t k = 0; k < s->run_count; k++) {
        const shortcut_run_t *run = &s->runs[k];
        coverage[run->from + 1] += run->last_to - run->first_to + 1;
        for (int32_t to = run->first_to; to <= run->last_to; to++)
            coverage[to]--;
    }
    for (int32_t v = 1; v < 2 * n; v++)
        coverage[v] += coverage[v - 1];
    for (int32_t v = 0; v < n; v++)
        coverage[v] += coverage[v + n];

    int32_t start = -1;
    for (int32_t v = 0; v < n && start < 0; v++) {
        if (coverage[v] == 0)
            start = v;
    }
    int32_t disabled = -1;
    if (start < 0) {
        start = 0;
        for (int32_t v = 1; v < n; v++) {
            if (coverage[v] < coverage[start])
                start = v;
        }
        disabled = start;
        coverage[start] = 0;
    }
    s->start = start;
    s->disabled = disabled;

    /* Each origin's runs, found by halving (they are kept by origin). */
    if (!reserve(&s->origin_first, &s->origin_capacity, n + 1, sizeof(int32_t)))
        return 0;
    for (int32_t a = 0; a <= n; a++) {
        int32_t lo = a > 0 ? s->origin_first[a - 1] : 0, hi = s->run_count;
        while (lo < hi) {
            const int32_t middle = lo + (hi - lo) / 2;
            if (s->runs[middle].from < a)
                lo = middle + 1;
            else
                hi = middle;
        }
        s->origin_first[a] = lo;
    }
    return 1;
}

int simplify_build_adjacency(contour_simplifier_t *s)
{
    if (!simplify_runs_from_shortcuts(s) || !simplify_choose_start(s))
        return 0;
    const int32_t n = s->vertex_count, disabled = s->disabled;

    /* The lists are laid out one after another in links: counted first, then filled in the
     * shortcuts' order, which is the order each list had when it grew link by link. */
    if (!adjacency_reserve(s, n))
        return 0;
    shortcut_link_list_t *lists = s->adjacency;
    for (int32_t v = 0; v < n; v++)
        lists[v].count = 0;
    s->enabled_count = 0;
    for (int32_t k = 0; k < s->shortcut_count; k++) {
        const shortcut_t *c = &s->shortcuts[k];
        if (shortcut_disabled(c, disabled, n))
            continue;
        lists[c->to < n ? c->to : c->to - n].count++;
        s->enabled_count++;
    }
    if (!reserve(&s->links, &s->link_capacity, s->enabled_count, sizeof(shortcut_link_t)))
        return 0;
    int32_t placed = 0;
    for (int32_t v = 0; v < n; v++) {
        lists[v].items = s->links + placed;
        placed += lists[v].count;
        lists[v].count = 0;
    }
    for (int32_t k = 0; k < s->shortcut_count; k++) {
        const shortcut_t *c = &s->shortcuts[k];
        if (shortcut_disabled(c, disabled, n))
            continue;
        shortcut_link_list_t *list = &lists[c->to < n ? c->to : c->to - n];
        shortcut_link_t *link = &list->items[list->count++];
        link->from = c->from;
        link->skipped = c->to - c->from - 1;
        link->cost = c->cost;
    }
    /* Nearest origin first, so that a tie of scores keeps the shorter shortcut. The links came
     * in by origin: first those from before v (ending at v itself), then those from after it
     * (ending at v + n), each run skipping ever fewer vertices and every link of the first
     * skipping fewer than any of the second; each run reversed in place gives the order by
     * vertices skipped (no two links of a vertex skip as many). */
    for (int32_t v = 0; v < n; v++) {
        shortcut_link_t *items = s->adjacency[v].items;
        const int32_t count = s->adjacency[v].count;
        int32_t split = 0;
        while (split < count && items[split].from < v)
            split++;
        links_reverse(items, 0, split);
        links_reverse(items, split, count);
#ifndef NDEBUG
        for (int32_t j = 1; j < count; j++)
            assert(items[j - 1].skipped < items[j].skipped);
#endif
    }
    return 1;
}

/* Marks the vertices of the best path (its last shortcut from `closing`, then the predecessors)
 * and counts them; a closed path that keeps two vertices or fewer marks none. Returns best. */
static int32_t mark_path(contour_simplifier_t *s, int32_t n, int32_t end, int32_t closing,
                         int32_t best)
{
    if (s->closed && best >= n - 2)
        return best;
    if (!s->closed) {
        s->mark[end] = 1;
        s->path_count = 1;
    }
    for (int32_t v = closing; v >= 0; v = s->predecessor[v]) {
        s->mark[v] = 1;
        s->path_count++;
    }
    return best;
}

/* ---- Longest path ---------------------------------------------------------------------------- */

static int64_t combine_total(const contour_simplifier_t *s, int64_t total, int64_t cost)
{
    if (s->cost_mode == 2)
        return cost < total ? cost : total;
    if ((cost > 0 && total > INT64_MAX - cost) || (cost < 0 && total < INT64_MIN - cost))
        return cost > 0 ? INT64_MAX : INT64_MIN;
    return total + cost;
}

int32_t simplify_longest_path(contour_simplifier_t *s)
{
    const int32_t n = s->vertex_count;
    s->path_count = 0;
    if (n < 2 || !path_arrays_reserve(s, n))
        return 0;
    const int32_t start = s->closed ? s->start : 0;
    s->score[start] = 0;
    s->predecessor[start] = -1;
    s->total[start] = s->cost_mode == 2 ? cost_from_double(s->concave) : 0;
    /* The end vertex: the start again for a closed contour, the last vertex of an open one. The
     * walk covers every vertex before it; the shortcuts into it are compared at the close. */
    const int32_t end = s->closed ? start : n - 1;
    const int32_t steps = s->closed ? n - 1 : n - 2;
    for (int32_t k = 0; k < steps; k++) {
        const int32_t d = (start + k) % n, e = (d + 1) % n;
        s->score[e] = s->score[d];
        s->predecessor[e] = d;
        const shortcut_link_list_t *list = &s->adjacency[e];
        const shortcut_link_t *taken = NULL;
        for (int32_t j = 0; j < list->count; j++) {
            const shortcut_link_t *link = &list->items[j];
            const int32_t candidate = s->score[link->from] + link->skipped;
            if (candidate > s->score[e]) {
                s->score[e] = candidate;
                s->predecessor[e] = link->from;
                taken = link;
            }
        }
        /* Only the link taken last sets the total: its cost is the only one read. */
        s->total[e] = taken == NULL
                          ? s->total[d]
                          : combine_total(s, s->total[taken->from],
                                          simplify_shortcut_cost(s, taken->from, taken->skipped,
                                                                 taken->cost));
    }
    const int32_t before_end = (end + n - 1) % n;
    int32_t best = s->score[before_end];
    int64_t best_total = s->total[before_end];
    int32_t closing = before_end;
    const shortcut_link_list_t *list = &s->adjacency[end];
    for (int32_t j = 0; j < list->count; j++) {
        const shortcut_link_t *link = &list->items[j];
        const int32_t candidate = s->score[link->from] + link->skipped;
        if (candidate < best || (candidate == best && s->cost_mode == 0))
            continue;
        const int64_t candidate_total = combine_total(
            s, s->total[link->from],
            simplify_shortcut_cost(s, link->from, link->skipped, link->cost));
        if (candidate > best || candidate_total > best_total) {
            best = candidate;
            best_total = candidate_total;
            closing = link->from;
        }
    }
    if (best <= 0)
        return best;
    memset(s->mark, 0, (size_t)n * sizeof(int32_t));
    return mark_path(s, n, end, closing, best);
}

/* The index of the run of origin a that holds end b (unwrapped), -1 when none does. */
static int32_t origin_shortcut(const contour_simplifier_t *s, int32_t a, int32_t b)
{
    int32_t lo = s->origin_first[a], hi = s->origin_first[a + 1];
    while (lo < hi) {
        const int32_t middle = lo + (hi - lo) / 2;
        if (s->runs[middle].last_to < b)
            lo = middle + 1;
        else
            hi = middle;
    }
    return lo < s->origin_first[a + 1] && s->runs[lo].first_to <= b ? lo : -1;
}

/* A vertex's score is settled once every vertex before it in the walk has offered its own: each
 * end keeps the best offer so far, the nearer origin winning a tie (the offers come in the order
 * of the walk), and the neighbour before it wins a tie with that offer. That is the choice of
 * simplify_longest_path, whose lists put the neighbour first and then the nearer origins. No
 * enabled shortcut skips the start, so every origin of a vertex lies between the start and it.
 * While the walk runs, mark holds each vertex's best offer and predecessor the origin that made
 * it. */
int32_t simplify_origin_path(contour_simplifier_t *s)
{
    const int32_t n = s->vertex_count;
    s->path_count = 0;
    if (n < 2 || !path_arrays_reserve(s, n))
        return 0;
    const int32_t start = s->closed ? s->start : 0, disabled = s->closed ? s->disabled : -1;
    const int32_t end = s->closed ? start : n - 1;
    const int32_t steps = s->closed ? n - 1 : n - 2;
    int32_t *offer = s->mark, *offer_from = s->predecessor;
    for (int32_t v = 0; v < n; v++)
        offer[v] = -1;
    s->score[start] = 0;
    s->predecessor[start] = -1;
    s->total[start] = s->cost_mode == 2 ? cost_from_double(s->concave) : 0;
    for (int32_t k = 0; k <= steps; k++) {
        const int32_t e = (start + k) % n;
        if (k > 0) {
            const int32_t d = (e + n - 1) % n;
            if (offer[e] > s->score[d]) {
                const int32_t from = offer_from[e];
                const int32_t run = origin_shortcut(s, from, e > from ? e : e + n);
                assert(run >= 0);
                const int32_t skipped = (e > from ? e : e + n) - from - 1;
                s->score[e] = offer[e];
                s->predecessor[e] = from;
                s->total[e] = combine_total(
                    s, s->total[from], simplify_shortcut_cost(s, from, skipped, s->runs[run].cost));
            } else {
                s->score[e] = s->score[d];
                s->predecessor[e] = d;
                s->total[e] = s->total[d];
            }
        }
        if (k == steps)
            break;
        /* The shortcuts into the end are weighed at the close. */
        const int32_t score = s->score[e];
        for (int32_t i = s->origin_first[e]; i < s->origin_first[e + 1]; i++) {
            const shortcut_run_t *run = &s->runs[i];
            for (int32_t to = run->first_to; to <= run->last_to; to++) {
                const int32_t v = to < n ? to : to - n;
                const int32_t candidate = score + (to - e - 1);
                if (v != end && candidate >= offer[v] && !skips_disabled(e, to, disabled, n)) {
                    offer[v] = candidate;
                    offer_from[v] = e;
                }
            }
        }
    }
    /* The close as simplify_longest_path weighs it: the shortcuts into the end, nearest origin
     * first. */
    const int32_t before_end = (end + n - 1) % n;
    int32_t best = s->score[before_end];
    int64_t best_total = s->total[before_end];
    int32_t closing = before_end;
    for (int32_t k = steps - 1; k >= 0; k--) {
        const int32_t f = (start + k) % n, to = end > f ? end : end + n;
        const int32_t i = origin_shortcut(s, f, to);
        if (i < 0 || skips_disabled(f, to, disabled, n))
            continue;
        const int32_t skipped = to - f - 1;
        const int32_t candidate = s->score[f] + skipped;
        if (candidate < best || (candidate == best && s->cost_mode == 0))
            continue;
        const int64_t candidate_total = combine_total(
            s, s->total[f], simplify_shortcut_cost(s, f, skipped, s->runs[i].cost));
        if (candidate > best || candidate_total > best_total) {
            best = candidate;
            best_total = candidate_total;
            closing = f;
        }
    }
    memset(s->mark, 0, (size_t)n * sizeof(int32_t));
    if (best <= 0)
        return best;
    return mark_path(s, n, end, closing, best);
}

/* ---- Open paths ------------------------------------------------------------------------------ */

/* Whether the path may run straight from a to b: neighbours, or an enabled shortcut. */
static int has_link(const contour_simplifier_t *s, int32_t a, int32_t b)
{
    if (b == a + 1)
        return 1;
    if (b <= a || b >= s->vertex_count)
        return 0;
    if (!s->test_every_shortcut)
        return origin_shortcut(s, a, b) >= 0;
    const shortcut_link_list_t *list = &s->adjacency[b];
    for (int32_t j = 0; j < list->count; j++) {
        if (list->items[j].from == a)
            return 1;
    }
    return 0;
}

static int64_t absolute_value(int64_t v)
{
    return v < 0 ? -v : v;
}

/* The two inner vertices of a four-vertex open path, chosen near the quarter points. */
static void balance_four(contour_simplifier_t *s, int32_t *path)
{
    const int32_t first = path[0], last = path[3];
    const int32_t m = (first + last) / 2, q1 = (first + m) / 2, q3 = (last + m) / 2;
    simplify_int_list_t *is = &s->first_candidates, *js = &s->second_candidates;
    is->count = 0;
    js->count = 0;
    const int32_t i_from = q1 - 5 > first + 1 ? q1 - 5 : first + 1;
    const int32_t i_to = q1 + 10 < m - 1 ? q1 + 10 : m - 1;
    for (int32_t i = i_from; i <= i_to; i++) {
        if (has_link(s, first, i) &&
            reserve(&is->items, &is->capacity, is->count + 1, sizeof(int32_t)))
            is->items[is->count++] = i;
    }
    const int32_t j_from = q3 - 10 > m ? q3 - 10 : m - 1;
    const int32_t j_end = q3 + 5 < last - 1 ? q3 + 5 : last - 1;
    for (int32_t j = j_from; j < j_end; j++) {
        if (has_link(s, j, last) &&
            reserve(&js->items, &js->capacity, js->count + 1, sizeof(int32_t)))
            js->items[js->count++] = j;
    }
    double best = HUGE_VAL;
    for (int32_t x = 0; x < is->count; x++) {
        for (int32_t y = 0; y < js->count; y++) {
            const int32_t i = is->items[x], j = js->items[y];
            if (!has_link(s, i, j))
                continue;
            const double di = (double)absolute_value(i - q1) + 1.0;
            const double dj = (double)absolute_value(j - q3) + 1.0;
            const double score = di / dj * 0.25 + (di + dj) * 0.75;
            if (score < best) {
                best = score;
                path[1] = i;
                path[2] = j;
            }
        }
    }
}

/* Moves the inner vertices of an open path (vertices in ascending order) so that its ends are
 * fitted evenly: see contour_simplify_run. */
static void adjust_open_path(contour_simplifier_t *s, int32_t *path, int32_t count)
{
    if (count >= 5) {
        for (int32_t v = path[2] - 1; v > path[0]; v--) {
            if (has_link(s, path[0], v) && has_link(s, v, path[2])) {
                path[1] = v;
                break;
            }
        }
        for (int32_t v = path[count - 3] + 1; v < path[count - 1]; v++) {
            if (has_link(s, path[count - 3], v) && has_link(s, v, path[count - 1])) {
                path[count - 2] = v;
                break;
            }
        }
    } else if (count == 4) {
        balance_four(s, path);
    } else if (count == 3) {
        const int32_t first = path[0], last = path[2], middle = (first + last) / 2;
        for (int32_t r = 0; r <= last - first; r++) {
            for (int side = 0; side < 2; side++) {
                if (r == 0 && side == 1)
                    break;
                const int32_t v = side == 0 ? middle + r : middle - r;
                if (v <= first || v >= last)
                    continue;
                if (has_link(s, first, v) && has_link(s, v, last)) {
                    path[1] = v;
                    return;
                }
            }
        }
    }
}

/* ---- Results --------------------------------------------------------------------------------- */

/* The result becomes a copy of the contour with its box. Answer 0, for the callers' returns. */
static int result_copy_of(contour_simplifier_t *s, const polygon_t *contour)
{
    if (!polygon_copy_reserve(&s->result, 32, contour))
        s->result.count = 0;
    else if (contour->count > 0)
        polygon_update_box(&s->result);
    return 0;
}

static int64_t absolute_area(const polygon_t *contour)
{
    const int64_t a = polygon_signed_area(contour);
    return a < 0 ? (a == INT64_MIN ? INT64_MAX : -a) : a;
}

/* The area check: at most the reference's point count, at least three points, and at least 0.7
 * of the reference's area (a reference without area passes nothing). */
static int area_check_passes(const polygon_t *result, const polygon_t *reference)
{
    if (result->count > reference->count || result->count < 3)
        return 0;
    const int64_t reference_area = absolute_area(reference);
    if (reference_area == 0)
        return 0;
    return (double)absolute_area(result) / (double)reference_area >= SIMPLIFY_MIN_AREA_RATIO;
}

/* A contour whose boundary is asked about for many points: its edges' box tree when it has one
 * (NULL: every question walks every edge). */
typedef struct boundary_index_t {
    const polygon_t *contour;
    const box_tree_t *tree;
} boundary_index_t;

/* Contours of at least this many edges get a box tree for the checks of many points. */
#define BOUNDARY_TREE_EDGES 32

/* Above this distance the box around a point is not worth asking: the walk over every edge
 * answers, as it does for a tolerance that is not a number. */
#define BOUNDARY_TREE_MAX_DISTANCE 1e12

/* The tree of the contour's edges into tree when it pays and memory allows; the index. */
static boundary_index_t boundary_index(const polygon_t *contour, box_tree_t *tree)
{
    boundary_index_t index;
    index.contour = contour;
    index.tree = contour->count >= BOUNDARY_TREE_EDGES && box_tree_build_contour(tree, contour) ? tree : NULL;
    return index;
}

/* The even-odd step of edge i for p along a ray from p, toward +x, -x, +y or -y (direction 0 to
 * 3): 1 when p lies on the edge, else whether the edge crosses the ray (flip), through *flip.
 * An edge crosses a ray along x when it runs from below p's height to at or above it (or back),
 * and its crossing lies on the ray's side of p; along y the same with the axes swapped. */
static int edge_parity_step(const polygon_t *contour, int32_t i, point_t p, int direction, int *flip)
{
    const int32_t n = contour->count;
    point_t a = contour->points[i], b = contour->points[i + 1 < n ? i + 1 : 0];
    edge_head_t edge;
    edge_set_points(&edge, a, b);
    *flip = 0;
    if (edge_point_side(&edge, p) == 0 && edge.min_x <= p.x && p.x <= edge.max_x &&
        edge.min_y <= p.y && p.y <= edge.max_y)
        return 1;
    const int along_x = direction < 2;
    if (along_x ? (a.y > p.y) == (b.y > p.y) : (a.x > p.x) == (b.x > p.x))
        return 0;
    if (along_x ? a.y > b.y : a.x > b.x) {
        const point_t t = a;
        a = b;
        b = t;
    }
    /* Upward along x, rightward along y: the ray toward +x or -y meets the edge when p lies
     * left of it, the ray toward -x or +y when p lies right of it. */
    *flip = point_turn(a, b, p) == (direction == 0 || direction == 3 ? 2 : 1);
    return 0;
}

/* Exact even-odd test: 1 when p lies strictly inside the closed contour or on it, else 0. With
 * the tree the ray runs from p toward the nearest side of the contour's box and only the edges
 * whose boxes meet it are looked at: an edge that holds p, or crosses the ray, is one of them.
 * Any ray gives the same answer; the shortest meets the fewest edges (from a vertex of a finely
 * toothed side, the one across the teeth rather than along the whole side). */
static int point_inside_or_on(const boundary_index_t *index, point_t p)
{
    const polygon_t *contour = index->contour;
    int inside = 0, flip;
    if (index->tree != NULL) {
        const tree_box_t *box = &index->tree->nodes[1];
        const int64_t reach[4] = {(int64_t)box->max_x - p.x, (int64_t)p.x - box->min_x,
                                  (int64_t)box->max_y - p.y, (int64_t)p.y - box->min_y};
        int direction = 0;
        for (int d = 1; d < 4; d++)
            direction = reach[d] < reach[direction] ? d : direction;
        const int64_t low = INT64_MIN, high = INT64_MAX;
        box_tree_cursor_t cursor;
        if (direction == 0)
            box_tree_query(&cursor, index->tree, p.x, p.y, high, p.y);
        else if (direction == 1)
            box_tree_query(&cursor, index->tree, low, p.y, p.x, p.y);
        else if (direction == 2)
            box_tree_query(&cursor, index->tree, p.x, p.y, p.x, high);
        else
            box_tree_query(&cursor, index->tree, p.x, low, p.x, p.y);
        for (int32_t i = box_tree_next(&cursor); i >= 0; i = box_tree_next(&cursor)) {
            if (edge_parity_step(contour, i, p, direction, &flip))
                return 1;
            inside ^= flip;
        }
        return inside;
    }
    for (int32_t i = 0; i < contour->count; i++) {
        if (edge_parity_step(contour, i, p, 0, &flip))
            return 1;
        inside ^= flip;
    }
    return inside;
}

/* Distance from p to edge i of the closed contour. */
static double edge_distance(const polygon_t *contour, int32_t i, point_t p)
{
    const int32_t n = contour->count;
    const point_t a = contour->points[i], b = contour->points[i + 1 < n ? i + 1 : 0];
    const int64_t d2 = point_segment_distance2(a, b, geom_clamp_coord((int64_t)b.x - a.x),
                                               geom_clamp_coord((int64_t)b.y - a.y), p);
    return sqrt((double)d2);
}

/* 1 when p lies farther than limit from every edge of the closed contour: the nearest edge's
 * distance against the limit. With the tree only edges whose boxes come within a unit more than
 * the limit are measured: the nearest point of an edge lies in its box, so any other edge is
 * farther than the limit. */
static int beyond_boundary(const boundary_index_t *index, point_t p, double limit)
{
    const polygon_t *contour = index->contour;
    if (index->tree != NULL && limit >= 0 && limit <= BOUNDARY_TREE_MAX_DISTANCE) {
        const int64_t margin = (int64_t)ceil(limit) + 1;
        box_tree_cursor_t cursor;
        box_tree_query(&cursor, index->tree, p.x - margin, p.y - margin, p.x + margin, p.y + margin);
        for (int32_t i = box_tree_next(&cursor); i >= 0; i = box_tree_next(&cursor)) {
            if (!(edge_distance(contour, i, p) > limit))
                return 0;
        }
        return 1;
    }
    double best = HUGE_VAL;
    for (int32_t i = 0; i < contour->count; i++) {
        const double d = edge_distance(contour, i, p);
        best = d < best ? d : best;
    }
    return best > limit;
}

/* Whether every vertex of the input lies within the tolerances of the result's boundary: one
 * that the result covers (a bridged dent) within the concave tolerance, one that it leaves outside
 * (a cut bulge) within the convex tolerance (convex - concave for an old vertex while the side
 * map is on). Two units cover the rounding of the fixer's crossing points. The result's edges
 * get a box tree unless the plain search is asked for. */
static int result_within_tolerances(const contour_simplifier_t *s, const polygon_t *input)
{
    const polygon_t *result = &s->result;
    if (result->count < 3)
        return 0;
    box_tree_t tree;
    memset(&tree, 0, sizeof(tree));
    boundary_index_t index;
    if (s->test_every_shortcut) {
        index.contour = result;
        index.tree = NULL;
    } else {
        index = boundary_index(result, &tree);
    }
    int within = 1;
    for (int32_t v = 0; within && v < input->count; v++) {
        const point_t p = input->points[v];
        double tolerance;
        if (point_inside_or_on(&index, p))
            tolerance = s->concave;
        else if (s->side_map_on && v < s->side_map_capacity && input == s->input && !s->side_map[v])
            tolerance = s->difference;
        else
            tolerance = s->convex;
        within = !beyond_boundary(&index, p, tolerance + 2.0);
    }
    box_tree_free(&tree);
    if (!within)
        return 0;
    return !reference_checked(s) ||
           (s->test_every_shortcut ? outline_cut_within_plain(s->reference, result, s->difference)
                                   : outline_cut_within(s->reference, result, s->difference));
}

/* outline_cut_within with or without the outline's box tree. */
static int cut_within(const polygon_t *piece, const polygon_t *outline, double tolerance, int use_tree)
{
    if (outline->count < 3)
        return 0;
    box_tree_t tree;
    memset(&tree, 0, sizeof(tree));
    boundary_index_t index;
    if (use_tree) {
        index = boundary_index(outline, &tree);
    } else {
        index.contour = outline;
        index.tree = NULL;
    }
    int within = 1;
    for (int32_t v = 0; within && v < piece->count; v++) {
        const point_t p = piece->points[v];
        within = point_inside_or_on(&index, p) || !beyond_boundary(&index, p, tolerance + 2.0);
    }
    box_tree_free(&tree);
    return within;
}

int outline_cut_within(const polygon_t *piece, const polygon_t *outline, double tolerance)
{
    return cut_within(piece, outline, tolerance, 1);
}

int outline_cut_within_plain(const polygon_t *piece, const polygon_t *outline, double tolerance)
{
    return cut_within(piece, outline, tolerance, 0);
}

/* Repairs the result with the fixer when it crosses or touches itself. The shortcuts bound the
 * distance of every skipped vertex from its own shortcut, but where the outline is narrower than
 * the tolerances two shortcuts of the path can cross, and the fixer then keeps the largest region
 * and drops the rest, possibly a whole lobe of the piece: a repaired result is kept only when
 * every input vertex still lies within the tolerances. Result 1 when the result stands. */
static int repair_result(contour_simplifier_t *s, int32_t closed, const polygon_t *input)
{
    if (s->fixer == NULL)
        return 1;
    const int repaired = outline_repair_crossings(&s->result, s->fixer, s->filter, closed, 32);
    if (repaired == 0)
        return 0;
    return repaired == 1 || !closed || result_within_tolerances(s, input);
}

/* The result from the marked path vertices, in contour order. */
static int result_from_path(contour_simplifier_t *s)
{
    const polygon_t *input = s->input;
    if (!polygon_reserve(&s->result, s->path_count, 32))
        return 0;
    s->result.count = 0;
    for (int32_t v = 0; v < input->count; v++) {
        if (s->mark[v])
            s->result.points[s->result.count++] = input->points[v];
    }
    polygon_update_box(&s->result);
    return 1;
}

/* Three points: the input's first and those at one and two thirds of its perimeter. */
static int result_triangle(contour_simplifier_t *s)
{
    const polygon_t *input = s->input;
    if (!polygon_reserve(&s->result, 3, 32))
        return 0;
    const double perimeter = polygon_perimeter(input);
    s->result.points[0] = input->points[0];
    polygon_point_at_length(input, &s->result.points[1], perimeter / 3.0);
    polygon_point_at_length(input, &s->result.points[2], 2.0 * perimeter / 3.0);
    s->result.count = 3;
    polygon_update_box(&s->result);
    return 1;
}

int contour_simplify_run(int32_t closed, contour_simplifier_t *s, const polygon_t *contour,
                         double convex, double concave)
{
    assert(s->filter != NULL);
    s->closed = closed;
    const polygon_t *input = contour;
    if (s->no_resampling) {
        /* The clean-up works on a copy: the caller's contour stays as it was. */
        if (!polygon_copy(&s->cleaned, contour)) {
            s->cleaned.count = 0;
        } else {
            contour_remove_degenerate(&s->cleaned, s->filter, closed);
            if (s->cleaned.count > 0)
                polygon_update_box(&s->cleaned);
        }
        input = &s->cleaned;
    }
    s->input = input;
    s->convex = convex;
    s->concave = concave;
    s->difference = convex - concave;
    const int32_t n = input->count;
    s->vertex_count = n;
    s->path_count = 0;
    s->shortcut_count = 0;
    /* The blocks belong to the last input until the shortcut search builds them again. */
    s->block_count = 0;
    if (s->side_map_on) {
        if (!side_map_reserve(s, n))
            return result_copy_of(s, input);
        const polygon_t *reference = s->reference;
        /* The piece's vertex nearest each input vertex, for reference_span_passes. */
        const int nearest = closed && reference != NULL && reference->count > 0;
        if (nearest && !nearest_reserve(s, n))
            return result_copy_of(s, input);
        if (nearest)
            nearest_among(s, reference->points, reference->count);
        for (int32_t v = 0; v < n; v++) {
            if (nearest) {
                s->nearest_index[v] = nearest_vertex(s, input->points[v], &s->nearest_distance[v]);
                /* A piece vertex within 2 units on both axes is one within a squared distance
                 * of 8, whole units being what they are: point_list_find_near's test. */
                s->side_map[v] = s->nearest_distance[v] > 8;
            } else {
                s->side_map[v] = reference == NULL ||
                                 point_list_find_near(reference->points, reference->count,
                                                      input->points[v]) < 0;
            }
        }
    }
    if (s->test_every_shortcut ? !simplify_build_shortcuts(s) || s->shortcut_count == 0
                               : !simplify_build_shortcut_runs(s) || s->run_count == 0)
        return result_copy_of(s, input);
    /* The plain search reads adjacency lists; the other walks the shortcuts by origin. */
    if (s->test_every_shortcut ? !simplify_build_adjacency(s) : !simplify_choose_start(s))
        return result_copy_of(s, input);
    const int32_t best = s->test_every_shortcut ? simplify_longest_path(s) : simplify_origin_path(s);
    if (best <= 0)
        return result_copy_of(s, input);

    if (s->path_count > 0 && !closed) {
        /* The search's scores are spent: the path list borrows their array. */
        int32_t *path = s->score, count = 0;
        for (int32_t v = 0; v < n; v++) {
            if (s->mark[v])
                path[count++] = v;
        }
        adjust_open_path(s, path, count);
        memset(s->mark, 0, (size_t)n * sizeof(int32_t));
        for (int32_t k = 0; k < count; k++)
            s->mark[path[k]] = 1;
    }

    if (s->path_count == 0) {
        if (n < SIMPLIFY_TRIANGLE_MIN_POINTS)
            return result_copy_of(s, input);
        if (!result_triangle(s))
            return result_copy_of(s, input);
    } else {
        if (!result_from_path(s))
            return result_copy_of(s, input);
        if ((closed || s->result.count > 2) && !repair_result(s, closed, input))
            return result_copy_of(s, input);
    }
    if (s->area_check && !area_check_passes(&s->result, input))
        return result_copy_of(s, input);
    return 1;
}

/* ---- Modes ----------------------------------------------------------------------------------- */

/* Resamples the contour with the request's settings as one closed run, to about
 * SIMPLIFY_MAX_WORKING_POINTS points at most. Result 1 when the resampled outline is in the
 * resampler's result. */
static int resample_for_request(contour_simplifier_t *s, const simplify_request_t *request,
                                const polygon_t *contour)
{
    contour_resampler_t *resampler = s->resampler;
    if (resampler == NULL || request->resample_step < 1)
        return 0;
    resampler->input = contour;
    resampler->closed = 1;
    resampler->step = request->resample_step;
    resampler->target =
        resample_target_at_most(request->resample_target, SIMPLIFY_MAX_WORKING_POINTS);
    resampler->run_threshold = -1;
    resampler->filter_threshold = request->filter_threshold;
    resampler->filter_angle = request->filter_angle;
    return contour_resample(resampler);
}

int contour_simplify(const simplify_request_t *request, contour_simplifier_t *s)
{
    if (request == NULL || request->contour == NULL) {
        s->result.count = 0;
        return 0;
    }
    if (request->mode == 1)
        return contour_simplify_outer(request, s);
    if (request->mode != 0)
        return result_copy_of(s, request->contour);
    s->no_resampling = 1;
    s->area_check = 1;
    s->side_map_on = 0;
    s->cost_mode = request->cost_mode;
    s->keep_vertices = request->keep_vertices;
    const polygon_t *input = request->contour;
    if (resample_for_request(s, request, input)) {
        input = &s->resampler->result;
        s->no_resampling = 0;
    }
    return contour_simplify_run(1, s, input, request->convex_tolerance,
                                request->concave_tolerance);
}

int contour_simplify_outer(const simplify_request_t *request, contour_simplifier_t *s)
{
    assert(s->offsetter != NULL);
    const polygon_t *contour = request->contour;
    const double convex = request->convex_tolerance, concave = request->concave_tolerance;
    if (!contour_offset_convex_runs(s->offsetter, contour, 1, request->concave_tolerance))
        return result_copy_of(s, contour);
    s->no_resampling = 1;
    s->area_check = 0;
    s->side_map_on = 1;
    s->reference = contour;
    s->cost_mode = request->cost_mode;
    s->keep_vertices = request->keep_vertices;
    const polygon_t *input = &s->offsetter->result;
    if (resample_for_request(s, request, input)) {
        input = &s->resampler->result;
        s->no_resampling = 0;
    }
    if (!contour_simplify_run(1, s, input, convex + concave, concave))
        return result_copy_of(s, contour);
    s->input = contour;
    if (!area_check_passes(&s->result, contour))
        return result_copy_of(s, contour);
    if (!simplify_pull_back(request, s))
        return 0;
    /* Every step above keeps the piece within the convex tolerance of the outline; an outline
     * that still cuts deeper (a repair that moved an edge inward) would let pieces overlap. */
    if (!outline_cut_within(contour, &s->result, convex))
        return result_copy_of(s, contour);
    return 1;
}

/* ---- Pull back ------------------------------------------------------------------------------- */

/* Every contour vertex from index from to index to (going forward round the contour, both
 * included) passes the tolerance test against the segment a -> b. The ends count: they are the
 * vertices nearest the segment's ends, and when both ends are nearest the same vertex (a corner
 * of the piece between two outline vertices standing off it) that vertex is the only one the
 * segment passes, and the one it would cut. */
static int span_passes(contour_simplifier_t *s, const polygon_t *contour, point_t a, point_t b,
                       int32_t from, int32_t to)
{
    const int32_t m = contour->count;
    tolerance_segment_t segment;
    tolerance_segment_set_points(&segment, a, b, s);
    for (int32_t j = from;; j = j + 1 < m ? j + 1 : 0) {
        if (!tolerance_test_position(&segment, contour->points[j], 1))
            return 0;
        if (j == to)
            return 1;
    }
}

static int queue_put(int_queue_t *queue, int32_t value)
{
    if (!int_queue_push(queue))
        return 0;
    queue->items[queue->tail] = value;
    return 1;
}

int simplify_pull_back(const simplify_request_t *request, contour_simplifier_t *s)
{
    const polygon_t *contour = request->contour;
    const int32_t m = contour->count;
    polygon_t *result = &s->result;
    const int32_t n = result->count;
    const int64_t margin = SIMPLIFY_PULL_MARGIN;
    /* The margin widens the dent side only: a moved vertex may never let the outline cut into
     * the piece beyond the convex tolerance. */
    s->convex = (double)request->convex_tolerance;
    s->concave = (double)request->concave_tolerance + margin;
    s->difference = s->convex - s->concave;
    s->side_map_on = 0;
    const int64_t reach = (int64_t)request->concave_tolerance + margin;
    s->pull_limit = reach * reach;
    if (n < 3 || m < 1)
        return 1;
    if (!nearest_reserve(s, n))
        return 1;
    /* The box from the points: the caller's box may be stale. */
    int32_t min_x = contour->points[0].x, max_x = min_x, min_y = contour->points[0].y,
            max_y = min_y;
    for (int32_t j = 1; j < m; j++) {
        const point_t p = contour->points[j];
        min_x = p.x < min_x ? p.x : min_x;
        max_x = p.x > max_x ? p.x : max_x;
        min_y = p.y < min_y ? p.y : min_y;
        max_y = p.y > max_y ? p.y : max_y;
    }
    int_queue_t *queue = &s->queue;
    queue->head = 0;
    queue->tail = -1;
    nearest_among(s, contour->points, m);
    for (int32_t i = 0; i < n; i++) {
        const point_t p = result->points[i];
        s->nearest_index[i] = nearest_vertex(s, p, &s->nearest_distance[i]);
        const int outside = p.x < min_x || p.x > max_x || p.y < min_y || p.y > max_y;
        const int64_t d = s->nearest_distance[i];
        if ((outside || (d > 0 && d <= s->pull_limit)) && !queue_put(queue, i))
            break;
    }
    int moved = 0;
    while (!int_queue_is_empty(queue)) {
        const int32_t i = int_queue_take(queue);
        const int32_t before = i > 0 ? i - 1 : n - 1, after = i + 1 < n ? i + 1 : 0;
        const int64_t *distance = s->nearest_distance;
        if (distance[i] > s->pull_limit || distance[before] > s->pull_limit ||
            distance[after] > s->pull_limit)
            continue;
        const point_t p = result->points[i];
        const point_t near = contour->points[s->nearest_index[i]];
        if (absolute_value((int64_t)p.x - near.x) <= 1 && absolute_value((int64_t)p.y - near.y) <= 1)
            continue;
        for (int32_t f = 0; f < s->pull_fraction_count; f++) {
            const point_t candidate = point_lerp(near, s->pull_fractions[f], p);
            const int64_t d = point_distance2(candidate, near);
            if (d >= distance[i])
                continue;
            if (!span_passes(s, contour, result->points[before], candidate,
                             s->nearest_index[before], s->nearest_index[i]) ||
                !span_passes(s, contour, candidate, result->points[after],
                             s->nearest_index[i], s->nearest_index[after]))
                continue;
            result->points[i] = candidate;
            s->nearest_distance[i] = d;
            moved = 1;
            if (!queue_put(queue, before) || !queue_put(queue, after))
                queue->head = queue->tail + 1;
            break;
        }
    }
    if (!moved)
        return 1;
    polygon_update_box(result);
    if (!repair_result(s, 1, contour) || !area_check_passes(result, contour))
        return result_copy_of(s, contour);
    return 1;
}
