/*
 * Measures how far two pieces stand clear of each other, and records the pairs that must be kept
 * apart while a run moves its pieces. An evaluation places B relative to A, then walks the
 * relation's tree: leaves turn nearby contour edges or box sides into candidates with a signed
 * clearance, negative on the forbidden side, and inner nodes merge their children's lists upwards.
 * The run's functions filter pairs by reach, evaluate them, store the root's list in the rings and
 * note the outcome in symmetric pair tables. The evaluator must be initialised first, and each
 * evaluation overwrites the previous result.
 */
#include "pair_separation.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "clib_int_array.h"
#include "compaction_setup.h"

/* A leaf whose edges lie beyond the pair's reach holds for the whole iteration: it neither
 * limits an all-node nor loses to another child of an any-node. */
static const double CLEAR_BEYOND_REACH = 1e300;

/* ---- candidate lists ---- */

int separation_list_reserve(separation_list_t *list, int32_t n)
{
    // Storage only grows, so a list that is emptied and refilled in each evaluation soon stops
    // allocating.
    if (n <= list->capacity)
        return 1;
    int32_t capacity = list->capacity > 0 ? list->capacity : 2;
    // Capacity doubles from 2 or from its present size until n fits: an empty list asked for 5
    // goes 2, 4, 8.
    while (capacity < n) {
        // Tested before doubling, so the signed capacity cannot overflow; the list is unchanged
        // when this gives up.
        if (capacity > INT32_MAX / 2)
            return 0;
        capacity *= 2;
    }
    // The result goes to a separate pointer because a failed realloc leaves the old block valid
    // and still owned by the list.
    separation_constraint_t *grown = (separation_constraint_t *)realloc(
        list->items, (size_t)capacity * sizeof(separation_constraint_t));
    if (grown == NULL)
        return 0;
    list->items = grown;
    list->capacity = capacity;
    return 1;
}

// Leaves an empty list that can be filled again, since the next reserve starts from a null block
// and capacity 0. The kind and value stay as they were.
void separation_list_free(separation_list_t *list)
{
    free(list->items);
    list->items = NULL;
    list->count = list->capacity = 0;
}

// Copies the candidate in after a possible realloc, so c must not point into the list's own items.
static int separation_list_push(separation_list_t *list, const separation_constraint_t *c)
{
    if (!separation_list_reserve(list, list->count + 1))
        return 0;
    list->items[list->count++] = *c;
    return 1;
}

int separation_list_copy(separation_list_t *target, const separation_list_t *source)
{
    if (!separation_list_reserve(target, source->count))
        return 0;
    // An empty source may have no block at all, so memcpy is not reached with a null pointer.
    if (source->count > 0)
        memcpy(target->items, source->items,
               (size_t)source->count * sizeof(separation_constraint_t));
    target->count = source->count;
    target->kind = source->kind;
    target->value = source->value;
    return 1;
}

int separation_list_append(separation_list_t *target, const separation_list_t *other)
{
    if (!separation_list_reserve(target, target->count + other->count))
        return 0;
    for (int32_t i = 0; i < other->count; i++)
        target->items[target->count++] = other->items[i];
    // The merged value is the smaller of the two whatever the target's kind is, so a caller that
    // starts from an empty target must first set its value to something no child exceeds.
    target->value = std::min(target->value, other->value);
    return 1;
}

// Keeps the item with the largest value, and the earliest one on a tie. This preserves the value
// of a max list, but would not preserve that of a min list with differing items.
void separation_list_keep_best(separation_list_t *list)
{
    if (list->count <= 1)
        return;
    int32_t best = 0;
    for (int32_t i = 1; i < list->count; i++)
        if (list->items[i].value > list->items[best].value)
            best = i;
    list->items[0] = list->items[best];
    list->count = 1;
}

double separation_list_evaluate(separation_list_t *list)
{
    // An empty list gets the no-value mark, so callers that treat emptiness as "nothing in reach"
    // must look at the count or replace the value themselves.
    if (list->count == 0) {
        list->value = SEPARATION_NO_VALUE;
        return list->value;
    }
    double value = list->items[0].value;
    for (int32_t i = 1; i < list->count; i++)
        value = list->kind == SEPARATION_LIST_MIN ? std::min(value, list->items[i].value)
                                                  : std::max(value, list->items[i].value);
    list->value = value;
    return value;
}

/* ---- geometry of a candidate ---- */

/* Edge k of the contour oriented so that the allowed side lies to its right. */
static void oriented_edge(const chain_set_t *contour, int32_t k, int32_t side, point_t *s,
                          point_t *e)
{
    const int32_t n = contour->point_count;
    // The double modulo accepts indices on either side of the range: with 4 points, k = -1 gives
    // edge 3, from point 3 to point 0.
    const point_t a = contour->points[((k % n) + n) % n];
    const point_t b = contour->points[(((k + 1) % n) + n) % n];
    if (side == SEPARATION_SIDE_REVERSED) {
        *s = b;
        *e = a;
    } else {
        *s = a;
        *e = b;
    }
}

/* Signed distance of (x, y) from the line of s -> e, positive on its right; 0 for a zero-length
 * edge, which the callers skip. */
static double line_clearance(point_t s, point_t e, double x, double y, int *usable)
{
    // Widened to double before subtracting, so coordinates far apart do not overflow an integer
    // difference.
    const double ux = (double)e.x - s.x, uy = (double)e.y - s.y;
    const double length = sqrt(ux * ux + uy * uy);
    if (length == 0.0) {
        *usable = 0;
        return 0.0;
    }
    *usable = 1;
    // The cross product is positive on the left, hence the negation. For s = (0,0), e = (10,0) and
    // the point (5,-3) it is -30, and the clearance is 30 / 10 = 3.
    const double cross = ux * (y - s.y) - uy * (x - s.x);
    return -cross / length;
}

static double segment_distance(point_t s, point_t e, double x, double y)
{
    const double ux = (double)e.x - s.x, uy = (double)e.y - s.y;
    const double wx = x - s.x, wy = y - s.y;
    const double ll = ux * ux + uy * uy;
    // The projection is clamped to the segment, so beyond an end the distance is to that end
    // point: from (0,0)-(10,0) to (13,4), t = 1.3 becomes 1 and the distance is 5. A zero-length
    // segment measures to s.
    double t = ll > 0.0 ? (ux * wx + uy * wy) / ll : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    const double dx = wx - t * ux, dy = wy - t * uy;
    return sqrt(dx * dx + dy * dy);
}

/* ---- hole segments ---- */

double point_segment_distance_sq(double x, double y, const relation_segment_t *segment)
{
    const point_t s = segment->start;
    // The segment is stored as start and extent; the end is summed in 64 bits and clamped back to
    // the coordinate range.
    const point_t e = {geom_clamp_coord((int64_t)s.x + segment->extent.x),
                       geom_clamp_coord((int64_t)s.y + segment->extent.y)};
    const double distance = segment_distance(s, e, x, y);
    return distance * distance;
}

/* The distance along one axis from the point to the segment at the point's other coordinate;
 * -1 when the segment does not span that coordinate. Axis 0 measures along x. */
static double segment_axis_distance(const relation_segment_t *segment, double x, double y, int axis)
{
    // a and u are start and extent along the measuring axis, b and v those across it, so one
    // formula serves both axes.
    const double a = axis == 0 ? segment->start.x : segment->start.y;
    const double b = axis == 0 ? segment->start.y : segment->start.x;
    const double u = axis == 0 ? segment->extent.x : segment->extent.y;
    const double v = axis == 0 ? segment->extent.y : segment->extent.x;
    const double along = axis == 0 ? x : y, across = axis == 0 ? y : x;
    // Real distances are never negative, so -1 cannot be mistaken for one.
    if (across < std::min(b, b + v) || across > std::max(b, b + v))
        return -1.0;
    if (v == 0.0) {
        /* Flat along the measuring axis: on its span the point lies on it. */
        const double low = std::min(a, a + u), high = std::max(a, a + u);
        if (along >= low && along <= high)
            return 0.0;
        return std::min(fabs(along - low), fabs(along - high));
    }
    // Interpolates the segment at the point's other coordinate. Start (0,0), extent (10,20), point
    // (12,10), axis 0: the segment is at x = 5 there, so the distance is 7. The flat case above
    // has already kept v = 0 out of the division.
    return fabs(along - (a + u * (across - b) / v));
}

int relation_hole_candidates(separation_list_t *list, const relation_segment_t *segments,
                             int32_t count, int32_t x, int32_t y, int overlap, int horizontal,
                             int vertical)
{
    // One candidate at most comes out: the nearest segment, the earliest on a tie. The axis
    // distances are used only during overlap, and horizontal wins if both flags are set.
    int32_t nearest = -1;
    double best = 0.0;
    for (int32_t i = 0; i < count; i++) {
        double distance;
        if (overlap && horizontal)
            distance = segment_axis_distance(&segments[i], x, y, 0);
        else if (overlap && vertical)
            distance = segment_axis_distance(&segments[i], x, y, 1);
        else
            distance = sqrt(point_segment_distance_sq(x, y, &segments[i]));
        if (distance < 0.0)
            continue;
        if (nearest < 0 || distance < best) {
            nearest = i;
            best = distance;
        }
    }
    // No segment qualifies, either because there are none or because none spans the point's
    // coordinate; that is success with the list unchanged.
    if (nearest < 0)
        return 1;
    separation_constraint_t c;
    memset(&c, 0, sizeof(c));
    c.side = SEPARATION_SIDE_SEGMENT;
    c.segment_flag = 1;
    c.segment_start = segments[nearest].start;
    c.segment_extent = segments[nearest].extent;
    c.overlap = overlap;
    c.offset_x = x;
    c.offset_y = y;
    // The value is fixed here, as minus the distance found. separation_value returns it unchanged,
    // since it could not tell whether an axis or a straight distance was meant.
    c.value = -best;
    return separation_list_push(list, &c);
}

double separation_value(const separation_constraint_t *c, int32_t x, int32_t y)
{
    // Segment candidates ignore the position given and keep the value of the position they were
    // made at.
    if (c->segment_flag || c->side == SEPARATION_SIDE_SEGMENT)
        return c->value;
    if (c->side == SEPARATION_SIDE_BOX) {
        const double px = x, py = y;
        const double lx = c->box_low_x, ly = c->box_low_y, hx = c->box_high_x, hy = c->box_high_y;
        const int in_x = px >= lx && px <= hx, in_y = py >= ly && py <= hy;
        // Inside, the nearest side decides: in a box from 0 to 10 on both axes, (3,5) has
        // clearance 3, while (13,14) outside it gives -5.
        if (in_x && in_y)
            return std::min(std::min(px - lx, hx - px), std::min(py - ly, hy - py));
        const double ox = px < lx ? lx - px : (px > hx ? px - hx : 0.0);
        const double oy = py < ly ? ly - py : (py > hy ? py - hy : 0.0);
        /* Outside a corner the clearance is minus the distance to the corner, like every other
         * position outside the box. */
        return -sqrt(ox * ox + oy * oy);
    }
    if (c->contour == NULL || c->span.count <= 0)
        return SEPARATION_NO_VALUE;
    // During overlap only edges with the position on their forbidden side count, measured to the
    // segment and not to its endless line. The largest of the negative values belongs to the
    // nearest such edge.
    if (c->overlap) {
        double best = SEPARATION_NO_VALUE;
        for (int32_t i = 0; i < c->span.count; i++) {
            point_t s, e;
            oriented_edge(c->contour, c->span.first + i, c->side, &s, &e);
            int usable;
            const double clearance = line_clearance(s, e, x, y, &usable);
            if (usable && clearance < 0.0)
                best = std::max(best, -segment_distance(s, e, x, y));
        }
        return best;
    }
    // Without overlap the position has to satisfy the lines of all the span's edges together, so
    // the tightest one decides. The starting value is what remains when every edge has zero
    // length.
    double smallest = 2147483647.0;
    for (int32_t i = 0; i < c->span.count; i++) {
        point_t s, e;
        oriented_edge(c->contour, c->span.first + i, c->side, &s, &e);
        int usable;
        const double clearance = line_clearance(s, e, x, y, &usable);
        if (usable)
            smallest = std::min(smallest, clearance);
    }
    return smallest;
}

/* ---- nodes ---- */

void relation_node_reset(separation_node_t *node)
{
    // Empties the tree but keeps its arrays for the next evaluation; separation_node_free is what
    // releases them.
    for (int32_t i = 0; i < node->child_count; i++)
        relation_node_reset(&node->children[i]);
    for (int32_t i = 0; i < node->list_count; i++)
        node->lists[i].count = 0;
    node->child_count = 0;
    node->list_count = 0;
    node->value = SEPARATION_NO_VALUE;
}

void separation_node_free(separation_node_t *node)
{
    // Goes up to the capacity, not the count, because entries no longer in use still own storage
    // from earlier evaluations. This relies on the zeroed entries of grow_zeroed.
    for (int32_t i = 0; i < node->child_capacity; i++)
        separation_node_free(&node->children[i]);
    free(node->children);
    for (int32_t i = 0; i < node->list_capacity; i++)
        separation_list_free(&node->lists[i]);
    free(node->lists);
    memset(node, 0, sizeof(*node));
}

/* Doubles a node's array (2 at first); the new entries start zeroed, since a node frees every
 * entry up to its capacity. 0 out of memory, the array unchanged. */
template <typename T> static int grow_zeroed(T **items, int32_t *capacity)
{
    if (*capacity > INT32_MAX / 2)
        return 0;
    const int32_t grown = *capacity > 0 ? *capacity * 2 : 2;
    // Growth may move the whole array, so pointers to its entries are stale afterwards; code that
    // must remember an entry across an addition keeps its index.
    T *bigger = (T *)realloc((void *)*items, (size_t)grown * sizeof(T));
    if (bigger == NULL)
        return 0;
    memset((void *)(bigger + *capacity), 0, (size_t)(grown - *capacity) * sizeof(T));
    *items = bigger;
    *capacity = grown;
    return 1;
}

/* A fresh list of the node (kept storage reused). NULL out of memory. */
static separation_list_t *node_list_add(separation_node_t *node, int32_t kind)
{
    // The returned pointer holds until the next list is added to the same node.
    if (node->list_count == node->list_capacity && !grow_zeroed(&node->lists, &node->list_capacity))
        return NULL;
    separation_list_t *list = &node->lists[node->list_count++];
    list->count = 0;
    list->kind = kind;
    list->value = SEPARATION_NO_VALUE;
    return list;
}

// Reuses an earlier child's arrays where there are some: only its counts and value are reset, and
// the caller sets its kind.
static separation_node_t *node_child_add(separation_node_t *node)
{
    if (node->child_count == node->child_capacity &&
        !grow_zeroed(&node->children, &node->child_capacity))
        return NULL;
    separation_node_t *child = &node->children[node->child_count++];
    child->child_count = 0;
    child->list_count = 0;
    child->value = SEPARATION_NO_VALUE;
    return child;
}

/* ---- collecting the candidates of one contour ---- */

static double contour_area2(const chain_set_t *contour)
{
    // Twice the signed area, positive for a counter-clockwise contour: the square (0,0), (10,0),
    // (10,10), (0,10) gives 200. Only the sign is used by the caller.
    double sum = 0.0;
    const int32_t n = contour->point_count;
    for (int32_t i = 0; i < n; i++) {
        const point_t a = contour->points[i], b = contour->points[(i + 1) % n];
        sum += (double)a.x * b.y - (double)b.x * a.y;
    }
    return sum;
}

/* 1 when the allowed region is locally convex at the vertex between contour edges k and k + 1:
 * the two edges' lines then bound it together, and one span holds both. */
static int edges_joined(const chain_set_t *contour, int32_t k, int32_t side)
{
    const int32_t n = contour->point_count;
    const point_t a = contour->points[((k % n) + n) % n];
    const point_t b = contour->points[(((k + 1) % n) + n) % n];
    const point_t c = contour->points[(((k + 2) % n) + n) % n];
    const double cross =
        ((double)b.x - a.x) * ((double)c.y - b.y) - ((double)b.y - a.y) * ((double)c.x - b.x);
    // In stored order a right turn or a straight run joins, and for reversed edges the sign flips.
    // A convex counter-clockwise outline turns left at its corners, so with the outside allowed
    // its edges form separate spans; a notch joins its edges.
    return side == SEPARATION_SIDE_REVERSED ? cross >= 0.0 : cross <= 0.0;
}

// What the contours of one part share. relation_part_collect fills it once, so the outline and the
// holes are searched in the same mode, even though inside is a property of the whole part.
typedef struct collect_context_t {
    pair_separation_t *eval;
    int32_t qx, qy; /* the relative position in the part's frame */
    int32_t inside; /* the position lies in the part's forbidden region */
} collect_context_t;

/* The span around edge k, and whether it was new (not within covered). */
static edge_span_t span_around(const chain_set_t *contour, int32_t k, int32_t side)
{
    const int32_t n = contour->point_count;
    int32_t first = k, count = 1;
    // Grows backwards and then forwards until a corner does not join. first may go below 0
    // meanwhile and is wrapped at the end; the test on count stops a contour whose corners all
    // join after one full round.
    while (count < n && edges_joined(contour, first - 1, side)) {
        first--;
        count++;
    }
    while (count < n && edges_joined(contour, first + count - 1, side))
        count++;
    edge_span_t span;
    span.first = ((first % n) + n) % n;
    span.count = count;
    return span;
}

static int span_holds(edge_span_t span, int32_t n, int32_t k)
{
    // Counts forward from the span's first edge with wrap-around. With n = 6 and a span of 3 from
    // edge 5, edge 0 has offset 1 and is held, while edge 2 has offset 3 and is not.
    const int32_t offset = ((k - span.first) % n + n) % n;
    return offset < span.count;
}

/*
 * The candidates of one contour: while the position lies inside the forbidden region, the spans
 * of the nearest edge and its neighbours; otherwise the spans of the edges that meet the reach
 * box. Every candidate keeps the position it was made at; the list takes the best value.
 */
static int relation_edges_collect(collect_context_t *cc, separation_list_t *list,
                                  const chain_set_t *contour, int32_t allowed_outside)
{
    pair_separation_t *eval = cc->eval;
    const int32_t n = contour->point_count;
    // A contour without a real edge adds no candidate, which is not a failure.
    if (n < 2)
        return 1;
    const double area = contour_area2(contour);
    /* Rows keep the position on the right of each edge: for the outline (allowed outside) that
     * is the stored order when it runs counter-clockwise; for a hole (allowed inside) when it
     * runs clockwise. */
    const int counter_clockwise = area > 0.0;
    const int32_t side = (allowed_outside ? counter_clockwise : !counter_clockwise)
                             ? SEPARATION_SIDE_STORED
                             : SEPARATION_SIDE_REVERSED;
    clib_int_array_t hits;
    memset(&hits, 0, sizeof(hits));
    const point_t q = {cc->qx, cc->qy};
    if (cc->inside) {
        int32_t nearest = -1;
        double distance = 1e30;
        // When the search is bound to one axis, the nearest edge is the one met along that axis,
        // which can differ from the nearest in a straight line.
        if (eval->search_horizontal || eval->search_vertical)
            nearest = chain_set_axis_distance(contour, q, &distance, eval->search_horizontal);
        else
            nearest = chain_set_nearest_edge(contour, q, &distance);
        if (nearest < 0)
            return 1;
        // The neighbours are taken along because the corner beside the nearest edge may start
        // another span. On a contour of two edges the two neighbours coincide, and the covered
        // test below drops the repeat.
        int_array_push(&hits, (nearest + n - 1) % n);
        int_array_push(&hits, nearest);
        int_array_push(&hits, (nearest + 1) % n);
    } else {
        // Edges outside this box cannot come into play within the iteration's reach, so they yield
        // no candidate. The corners are summed in 64 bits and clamped.
        const point_t low = {geom_clamp_coord((int64_t)q.x - eval->x_reach),
                             geom_clamp_coord((int64_t)q.y - eval->y_reach)};
        const point_t high = {geom_clamp_coord((int64_t)q.x + eval->x_reach),
                              geom_clamp_coord((int64_t)q.y + eval->y_reach)};
        chain_set_box_hits(contour, low, high, &hits);
    }
    if (hits.count > 0 && hits.items == NULL)
        return 0;
    int ok = 1;
    if (hits.count > 0) {
        // Ascending order makes the candidates independent of the order the search reported the
        // edges in, which matters because ties later go to the earliest one.
        clib_int_quicksort(hits.items, hits.count);
        edge_span_t spans[64];
        int32_t span_count = 0;
        for (int32_t h = 0; h < hits.count && ok; h++) {
            const int32_t k = hits.items[h];
            int covered = 0;
            for (int32_t s = 0; s < span_count && !covered; s++)
                covered = span_holds(spans[s], n, k);
            // Several hits often fall in one convex run; the first of them has already made a
            // candidate for the whole run.
            if (covered)
                continue;
            separation_constraint_t c;
            memset(&c, 0, sizeof(c));
            c.span = span_around(contour, k, side);
            c.contour = contour;
            c.overlap = cc->inside;
            c.side = side;
            c.offset_x = cc->qx;
            c.offset_y = cc->qy;
            // Along an axis the candidates of this contour share one value, the distance to the
            // contour in that direction, so the first span is the one kept afterwards.
            if (cc->inside && (eval->search_horizontal || eval->search_vertical)) {
                double distance = 1e30;
                chain_set_axis_distance(contour, q, &distance, eval->search_horizontal);
                c.value = -distance;
            } else {
                c.value = separation_value(&c, cc->qx, cc->qy);
            }
            ok = separation_list_push(list, &c);
            // Only the first 64 spans are remembered. Beyond that a span may be added twice, which
            // costs time but does not change the list's largest value.
            if (span_count < 64)
                spans[span_count++] = c.span;
        }
    }
    clib_int_array_free(&hits);
    return ok;
}

/* A part's leaf: its outline (the position must stay outside) and each hole (or inside). The
 * leaf keeps the best candidate of each list and then the list with the largest value. */
static int relation_part_collect(pair_separation_t *eval, separation_node_t *leaf,
                                 const nfp_shape_t *shape, int32_t dx, int32_t dy)
{
    leaf->kind = SEPARATION_NODE_LEAF_MAX;
    collect_context_t cc;
    cc.eval = eval;
    // Moves the position into the part's own frame, so the contours are used as stored: relative x
    // = 35 with dx = 20 is tested at 15.
    cc.qx = geom_clamp_coord((int64_t)eval->relative.x - dx);
    cc.qy = geom_clamp_coord((int64_t)eval->relative.y - dy);
    cc.inside = part_contains_position(cc.qx, cc.qy, &eval->query, shape, NULL);
    // Each contour gets its own max list, since being on the allowed side of one span, or in one
    // hole, is enough to satisfy the part.
    separation_list_t *outline = node_list_add(leaf, SEPARATION_LIST_MAX);
    if (outline == NULL || !relation_edges_collect(&cc, outline, &shape->outline, 1))
        return 0;
    for (int32_t h = 0; h < shape->hole_count; h++) {
        separation_list_t *hole = node_list_add(leaf, SEPARATION_LIST_MAX);
        if (hole == NULL || !relation_edges_collect(&cc, hole, &shape->holes[h].contour, 0))
            return 0;
    }
    /* Reduce: the best candidate of each list, then the best list first. */
    int32_t best = -1;
    for (int32_t i = 0; i < leaf->list_count; i++) {
        separation_list_t *list = &leaf->lists[i];
        // The value has to be taken before the comparison below. A strict comparison lets the
        // outline win a tie with a hole. With -7 for the outline and -2 for a hole, the hole's
        // candidate is kept as the nearer way out.
        separation_list_evaluate(list);
        separation_list_keep_best(list);
        if (list->count > 0 && (best < 0 || list->value > leaf->lists[best].value))
            best = i;
    }
    if (best < 0) {
        /* Nothing reachable: the leaf holds throughout the iteration unless it is violated
         * now, which a non-empty nearest-edge search would have reported. */
        leaf->value = cc.inside ? SEPARATION_NO_VALUE : CLEAR_BEYOND_REACH;
        // One empty list stays in place, because parent nodes read lists[0] of a child without
        // testing the count.
        leaf->list_count = 1;
        leaf->lists[0].count = 0;
        leaf->lists[0].value = leaf->value;
        return 1;
    }
    // The structs are exchanged whole, so each block keeps exactly one owner; copying one over the
    // other would lose a block and free the other twice.
    if (best != 0) {
        separation_list_t swap = leaf->lists[0];
        leaf->lists[0] = leaf->lists[best];
        leaf->lists[best] = swap;
    }
    leaf->list_count = 1;
    leaf->value = leaf->lists[0].value;
    return 1;
}

/* A box leaf: the position must stay in [-(d + 1), extent] on both axes of the part's frame. */
static int relation_box_leaf(pair_separation_t *eval, separation_node_t *leaf,
                             const relation_part_t *part)
{
    // A min leaf, as all four sides must hold together. With d = 4 the box starts at -5 on both
    // axes.
    leaf->kind = SEPARATION_NODE_LEAF_MIN;
    separation_list_t *list = node_list_add(leaf, SEPARATION_LIST_MIN);
    if (list == NULL)
        return 0;
    separation_constraint_t c;
    memset(&c, 0, sizeof(c));
    c.side = SEPARATION_SIDE_BOX;
    c.box_low_x = c.box_low_y = -(eval->d + 1);
    c.box_high_x = part->shape->outline.limit_x;
    c.box_high_y = part->shape->outline.limit_y;
    c.offset_x = geom_clamp_coord((int64_t)eval->relative.x - part->dx);
    c.offset_y = geom_clamp_coord((int64_t)eval->relative.y - part->dy);
    c.value = separation_value(&c, c.offset_x, c.offset_y);
    if (!separation_list_push(list, &c))
        return 0;
    list->value = c.value;
    leaf->value = c.value;
    return 1;
}

/* Builds, evaluates and reduces the subtree of a combination node into out: every node ends
 * with one list and a value. */
static int relation_tree_build(pair_separation_t *eval, separation_node_t *out,
                               const pair_relation_t *relation, const relation_node_t *node)
{
    const relation_combined_t *combined = relation->combined;
    const int32_t index = RELATION_NODE_PART_INDEX(node);
    out->relation = relation;
    switch (RELATION_NODE_KIND(node)) {
    case RELATION_NODE_PART:
        // An index past the relation's parts leaves the switch and is handled as an impossible
        // leaf.
        if (index >= relation->part_count)
            break;
        return relation_part_collect(eval, out, combined->parts[index].shape,
                                     combined->parts[index].dx, combined->parts[index].dy);
    case RELATION_NODE_BOX:
        if (index >= relation->part_count)
            break;
        return relation_box_leaf(eval, out, &combined->parts[index]);
    case RELATION_NODE_ALL:
    case RELATION_NODE_ANY: {
        const int all = RELATION_NODE_KIND(node) == RELATION_NODE_ALL;
        out->kind = all ? SEPARATION_NODE_MIN : SEPARATION_NODE_MAX;
        separation_list_t *merged = node_list_add(out, SEPARATION_LIST_MIN);
        if (merged == NULL)
            return 0;
        // These are the neutral starting values: an all-node takes the smallest value of its
        // children and an any-node the largest. They also stand as the result when no child
        // counts.
        merged->value = all ? CLEAR_BEYOND_REACH : SEPARATION_NO_VALUE;
        int32_t best = -1;
        for (int32_t i = 0; i < node->child_count; i++) {
            const relation_node_t *child_node = &node->children[i];
            const unsigned kind = RELATION_NODE_KIND(child_node);
            /* An any-node is satisfied only by its part and combination children. */
            if (!all && kind == RELATION_NODE_BOX)
                continue;
            separation_node_t *child = node_child_add(out);
            if (child == NULL || !relation_tree_build(eval, child, relation, child_node))
                return 0;
            merged = &out->lists[0];
            if (all) {
                // An all-node needs the candidates of all its children, so the lists are joined.
                // Children with values 3 and -2 and one out of reach give two candidates and the
                // value -2.
                if (!separation_list_append(merged, &child->lists[0]))
                    return 0;
            } else if (best < 0 || child->value > out->children[best].value) {
                // Kept as an index into out's children, since adding the next child may move that
                // array. It is not i, because skipped box children have no entry.
                best = out->child_count - 1;
            }
        }
        if (!all) {
            // Only the winning child's candidates go up, as satisfying one alternative is enough.
            // The copy takes over that list's kind as well.
            if (best >= 0 && !separation_list_copy(&out->lists[0], &out->children[best].lists[0]))
                return 0;
            out->lists[0].value = best >= 0 ? out->children[best].value : SEPARATION_NO_VALUE;
        }
        out->value = out->lists[0].value;
        return 1;
    }
    default:
        break;
    }
    /* An impossible leaf, or a part the relation does not have: never holds. */
    out->kind = SEPARATION_NODE_LEAF_MIN;
    separation_list_t *list = node_list_add(out, SEPARATION_LIST_MIN);
    if (list == NULL)
        return 0;
    out->value = SEPARATION_NO_VALUE;
    // The failure travels through this flag; the return value only tells whether memory sufficed,
    // so the walk goes on.
    eval->failed = 1;
    return 1;
}

/* ---- evaluation ---- */

int pair_separation_init(pair_separation_t *eval, int32_t d)
{
    // Drops whatever eval held without freeing it, so an evaluator already in use has to go
    // through pair_separation_free first.
    memset(eval, 0, sizeof(*eval));
    eval->d = d;
    eval->query.clearance = d + 1;
    eval->query.margin = -(d + 1);
    return 1;
}

void pair_separation_free(pair_separation_t *eval)
{
    separation_node_free(&eval->root);
    relation_query_free(&eval->query);
}

// The list belongs to eval and is overwritten by the next evaluation, so it must be stored or
// copied before then. NULL when the last evaluation built no list.
const separation_list_t *pair_separation_result(const pair_separation_t *eval)
{
    return eval->root.list_count > 0 ? &eval->root.lists[0] : NULL;
}

int pair_separation_evaluate(pair_separation_t *eval, const pair_relation_t *relation,
                             point_t position_a, point_t position_b, point_t frame, int32_t x_reach,
                             int32_t y_reach)
{
    // Old results are cleared before the early returns, so a pair without a relation cannot show
    // the previous pair's list or flags. Returns 1 when the pair interacts and 0 when it can be
    // ignored.
    eval->failed = 0;
    eval->overlap = 0;
    relation_node_reset(&eval->root);
    eval->relation = relation;
    if (relation == NULL || pair_relation_is_empty(relation))
        return 0;
    eval->x_reach = x_reach;
    eval->y_reach = y_reach;
    // With A at (100,0), B at (130,10) and frame (5,5), the relative position is (35,15).
    eval->relative.x = geom_clamp_coord((int64_t)position_b.x - position_a.x + frame.x);
    eval->relative.y = geom_clamp_coord((int64_t)position_b.y - position_a.y + frame.y);
    // Overlap is settled by the position test on the whole relation, not read from the sign of the
    // candidate values.
    eval->overlap =
        !relation_position_test(&eval->query, relation, eval->relative.x, eval->relative.y);
    int ok;
    if (relation->single) {
        if (relation->shape == NULL)
            return 0;
        ok = relation_part_collect(eval, &eval->root, relation->shape, 0, 0);
    } else if (relation->combined == NULL || relation->part_count == 0) {
        /* The pair collides wherever B lies. */
        eval->failed = 1;
        eval->overlap = 1;
        return 1;
    } else {
        ok = relation_tree_build(eval, &eval->root, relation, &relation->combined->root);
    }
    if (!ok) {
        // Out of memory is reported as interacting and failed, so callers hold the pair as
        // unresolved instead of treating it as free.
        eval->failed = 1;
        return 1;
    }
    if (eval->overlap)
        return 1;
    const separation_list_t *list = pair_separation_result(eval);
    // A pair that does not overlap matters only with a candidate in reach. With d = 4 a value of
    // -4 still counts and -5 does not; a leaf clear beyond reach has an empty list and drops out
    // here.
    return list != NULL && list->count > 0 && eval->root.value >= -(double)eval->d;
}

/* ---- the run's pairs ---- */

const pair_relation_t *compaction_pair_relation(compaction_run_t *run, int32_t a, int32_t b,
                                                point_t *frame)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    // Set first, so the frame is defined even when no relation can be looked up.
    frame->x = frame->y = 0;
    if (state == NULL || state->geometry.relation == NULL)
        return NULL;
    return state->geometry.relation(state->geometry.user, run, a, b, frame);
}

static int pieces_reach(const compaction_run_t *run, int32_t p, int32_t q)
{
    const point_t *pos = run->positions, *far = run->far_corners;
    // In x only q lying too far to the right of p is ruled out, which suits pairs taken in
    // ascending x. With p ending at 100 and both bounds 5, q at 110 can still reach and q at 111
    // cannot.
    if ((int64_t)pos[q].x - run->x_bounds[q] > (int64_t)far[p].x + run->x_bounds[p])
        return 0;
    const int64_t p_low = (int64_t)pos[p].y - run->y_bounds[p];
    const int64_t p_high = (int64_t)far[p].y + run->y_bounds[p];
    const int64_t q_low = (int64_t)pos[q].y - run->y_bounds[q];
    const int64_t q_high = (int64_t)far[q].y + run->y_bounds[q];
    // In y either piece may be the upper one, so both directions are tested; ranges that just
    // touch count as reaching.
    return !(q_low > p_high || p_low > q_high);
}

/* A holds the lower index, B the higher, unless B is a grid placement. */
static void pair_order(const compaction_run_t *run, int32_t p, int32_t q, int32_t *a, int32_t *b)
{
    *a = std::min(p, q);
    *b = std::max(p, q);
    // The relation is directed, with a fixed and b moving, so a pair must get the same order
    // however it is passed in. Pieces 7 and 3 become a = 3, b = 7, or a = 7, b = 3 when piece 7
    // has kind 0.
    if (run->kinds[*b] == 0) {
        int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

static uint8_t *relation_entry(compaction_run_t *run, int32_t a, int32_t b)
{
    // The table is capacity by capacity, indexed in size_t so the product does not overflow 32
    // bits. Values written here: 1 for stored candidates, 2 for a pair that overlaps or failed,
    // 255 for one left out on purpose; 0 means nothing is recorded.
    return &run->pair_relations[(size_t)a * (size_t)run->capacity + (size_t)b];
}

static void relation_set(compaction_run_t *run, int32_t a, int32_t b, uint8_t value)
{
    *relation_entry(run, a, b) = value;
    *relation_entry(run, b, a) = value;
}

static void overlap_set(compaction_run_t *run, int32_t a, int32_t b, uint8_t value)
{
    // Both directions are written, so a lookup works in either order. Callers change
    // overlapping_pairs together with the mark, so the counter follows the number of marked pairs.
    run->pair_overlaps[(size_t)a * (size_t)run->capacity + (size_t)b] = value;
    run->pair_overlaps[(size_t)b * (size_t)run->capacity + (size_t)a] = value;
}

static uint8_t overlap_get(const compaction_run_t *run, int32_t a, int32_t b)
{
    return run->pair_overlaps[(size_t)a * (size_t)run->capacity + (size_t)b];
}

/* Evaluates the ordered pair; 1 interacting. The search flags follow the subset options. */
static int evaluate_run_pair(compaction_run_t *run, compaction_setup_state_t *state, int32_t a,
                             int32_t b)
{
    compaction_t *compaction = compaction_of(run);
    pair_separation_t *eval = &state->pairs;
    // Keeping x leaves only vertical movement, so the distance is searched along y, and the other
    // way round. Vertical takes precedence when both are kept, so the two flags are not set
    // together.
    eval->search_vertical = compaction->keep_x_reference;
    eval->search_horizontal = !compaction->keep_x_reference && compaction->keep_y_reference;
    point_t frame;
    const pair_relation_t *relation = compaction_pair_relation(run, a, b, &frame);
    // Both pieces may move, so their bounds add up: 5 and 5 give a reach of 10 between them.
    const int32_t x_reach = run->x_bounds[a] + run->x_bounds[b];
    const int32_t y_reach = run->y_bounds[a] + run->y_bounds[b];
    return pair_separation_evaluate(eval, relation, run->positions[a], run->positions[b], frame,
                                    x_reach, y_reach);
}

/* Orders and evaluates a pair whose pieces can reach each other in this iteration: the state,
 * or NULL when they cannot (or there is no state). */
static compaction_setup_state_t *reaching_pair_evaluate(compaction_run_t *run, int32_t p,
                                                        int32_t q, int32_t *a, int32_t *b,
                                                        int *interacting)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    // On NULL the outputs are not set, so callers must return before reading a, b or interacting.
    if (state == NULL || !pieces_reach(run, p, q))
        return NULL;
    pair_order(run, p, q, a, b);
    *interacting = evaluate_run_pair(run, state, *a, *b);
    return state;
}

void pair_separation_collect(compaction_run_t *run, int32_t p, int32_t q)
{
    int32_t a, b;
    int interacting;
    compaction_setup_state_t *state = reaching_pair_evaluate(run, p, q, &a, &b, &interacting);
    if (state == NULL)
        return;
    pair_separation_t *eval = &state->pairs;
    // Tested before interacting, because a failed evaluation may have no usable list to store.
    if (eval->failed) {
        relation_set(run, a, b, 2);
        return;
    }
    if (!interacting)
        return;
    // The candidates are stored before the pair is marked 1, so that mark implies a ring entry. If
    // storing fails the pair is marked 2, as with a failed evaluation.
    if (!separation_ring_store(&state->rings, a, b, pair_separation_result(eval))) {
        relation_set(run, a, b, 2);
        return;
    }
    if (eval->overlap) {
        relation_set(run, a, b, 2);
        /* A pair that came to overlap in a later iteration: the iteration is repeated from
         * the previous positions with the pair frozen. */
        if (run->iteration_count > 1)
            run->status.store(COMPACTION_REPEAT);
    } else {
        relation_set(run, a, b, 1);
    }
}

// Unlike pair_separation_collect, this lets a pair that overlaps stay movable: it is marked and
// counted, and the mark is removed when a later evaluation finds the pair apart.
void pair_separation_collect_overlaps(compaction_run_t *run, int32_t p, int32_t q)
{
    int32_t a, b;
    int interacting;
    compaction_setup_state_t *state = reaching_pair_evaluate(run, p, q, &a, &b, &interacting);
    if (state == NULL)
        return;
    pair_separation_t *eval = &state->pairs;
    // A failure involving a provisionally placed piece is also raised as the run's status, besides
    // being recorded for the pair.
    const int provisional = run->provisional_marks[a] || run->provisional_marks[b];
    if (eval->failed) {
        relation_set(run, a, b, 2);
        if (provisional)
            run->status.store(COMPACTION_PROVISIONAL);
        return;
    }
    if (!interacting) {
        // The pair has moved out of reach of its constraints, so an earlier overlap mark is
        // withdrawn along with its count.
        if (overlap_get(run, a, b)) {
            overlap_set(run, a, b, 0);
            run->overlapping_pairs--;
        }
        return;
    }
    if (!separation_ring_store(&state->rings, a, b, pair_separation_result(eval))) {
        relation_set(run, a, b, 2);
        if (provisional)
            run->status.store(COMPACTION_PROVISIONAL);
        return;
    }
    relation_set(run, a, b, 1);
    const int marked = overlap_get(run, a, b) != 0;
    if (eval->overlap) {
        // An overlap already there in the first iteration is frozen and not counted, unless a
        // piece is provisional.
        if (run->iteration_count <= 1 && !provisional) {
            relation_set(run, a, b, 2);
        } else if (!marked) {
            // Counted only on the change from unmarked to marked: a pair overlapping in iterations
            // 2 and 3 and apart in 4 adds one, nothing, and then takes one off.
            overlap_set(run, a, b, 1);
            run->overlapping_pairs++;
        }
    } else if (marked) {
        overlap_set(run, a, b, 0);
        run->overlapping_pairs--;
    }
}

int pair_needs_separation(compaction_run_t *run, int32_t a, int32_t b, int32_t ux, int32_t uy)
{
    // The window is half open: window_end itself is outside. Such pairs are refused without
    // recording anything.
    if (b < run->window_first || b >= run->window_end)
        return 0;
    const int32_t bx = matching_x_unregistered(run, b), by = matching_y_unregistered(run, b);
    // With both axes matched on both sides the pair is left out wherever the pieces lie, and 255
    // records the decision.
    if (ux && uy && bx && by) {
        relation_set(run, a, b, 255);
        return 0;
    }
    // Matched in x alone, the pair is left out only when b lies strictly to the right of a; boxes
    // that touch are still examined.
    if (ux && !(uy && by) && bx && run->far_corners[a].x < run->positions[b].x) {
        relation_set(run, a, b, 255);
        return 0;
    }
    // The same for y alone, but here b may lie on either side of a, so both directions are tested.
    if (uy && !(ux && bx) && by &&
        (run->far_corners[a].y < run->positions[b].y ||
         run->far_corners[b].y < run->positions[a].y)) {
        relation_set(run, a, b, 255);
        return 0;
    }
    // A recorded pair is not evaluated again, except when a piece is provisional: then the status
    // is raised and the pair is looked at once more.
    if (*relation_entry(run, a, b) != 0) {
        if (run->provisional_marks[a] || run->provisional_marks[b]) {
            run->status.store(COMPACTION_PROVISIONAL);
            return 1;
        }
        return 0;
    }
    // At least one of the two has to be of kind 1; other pairs need no separation and stay
    // unrecorded.
    if (run->kinds[a] != 1 && run->kinds[b] != 1)
        return 0;
    return 1;
}

int32_t neighbour_range_end(compaction_run_t *run, const int32_t *order, int32_t count, int32_t s)
{
    const int32_t i = order[s];
    /* The largest bound is noted before the smallest bound is applied: pieces may still move by
     * the smallest bound. */
    const compaction_t *compaction = run->owner;
    const int64_t bound =
        std::max(run->largest_bound, compaction != NULL ? compaction->minimum_move_bound : 0);
    // Twice the bound, as both pieces may move towards each other. With the far corner at 100 and
    // a bound of 10, the reach is 120: a piece at 119 is in range, one at 120 is not.
    const int64_t reach = (int64_t)run->far_corners[i].x + 2 * bound;
    /* The last sorted position whose x is below the reach: binary search over x order. */
    int32_t lo = s, hi = count - 1;
    while (lo < hi) {
        // order must be sorted by ascending x from s on. The middle is rounded up because lo = mid
        // has to make progress: with lo = 3 and hi = 4, rounding down would pick 3 for ever.
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if ((int64_t)run->positions[order[mid]].x < reach)
            lo = mid;
        else
            hi = mid - 1;
    }
    // The end is inclusive, and is s itself when no later piece starts below the reach. For x
    // values 0, 50, 119, 120 with reach 120 and s = 0, the search tries positions 2 and 3 and
    // returns 2.
    return lo;
}
