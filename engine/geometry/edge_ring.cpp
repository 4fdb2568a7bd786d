/*
 * Edge rings.
 */
#include "edge_ring.h"

#include "polygon.h"

#include <stdlib.h>
#include <string.h>

void edge_ring_init(edge_ring_t *ring)
{
    memset(ring, 0, sizeof(*ring));
}

void edge_ring_free(edge_ring_t *ring)
{
    free(ring->edges);
    // Zeroing drops the freed pointer and the count, so the ring can be filled or freed again.
    memset(ring, 0, sizeof(*ring));
}

/* Makes room for n edges. The ring has no capacity field, so its allocation is known only to
 * hold `count` edges: it is reallocated whenever more are needed. */
static int edge_ring_make_room(edge_ring_t *ring, int32_t n)
{
    if (n < 0)
        return 0;
    // Reuses the block when it is known to be large enough. The count is left for the caller to
    // set, after the new starts are written.
    if (n <= ring->count && ring->edges != NULL)
        return 1;
    if (n == 0)
        return 1;
    // On failure realloc keeps the old block, so the ring remains as it was.
    edge_t *edges = (edge_t *)realloc(ring->edges, (size_t)n * sizeof(edge_t));
    if (edges == NULL)
        return 0;
    ring->edges = edges;
    return 1;
}

int edge_ring_from_polygon(edge_ring_t *ring, const polygon_t *polygon)
{
    if (!edge_ring_make_room(ring, polygon->count))
        return 0;
    // Only the start points are copied; edge_ring_update derives the rest of each edge from them.
    // It reads the count, which must therefore be set before the call.
    for (int32_t i = 0; i < polygon->count; i++)
        ring->edges[i].head.start = polygon->points[i];
    ring->count = polygon->count;
    ring->min_x = polygon->min_x;
    ring->min_y = polygon->min_y;
    ring->max_x = polygon->max_x;
    ring->max_y = polygon->max_y;
    edge_ring_update(ring);
    return 1;
}

void edge_ring_update_bbox(edge_ring_t *ring)
{
    // Starting from inverted limits lets the first point set all four sides. An empty ring keeps
    // min above max, a state edge_ring_translate tests for.
    int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
    for (int32_t i = 0; i < ring->count; i++) {
        const point_t p = ring->edges[i].head.start;
        if (p.x < min_x)
            min_x = p.x;
        if (p.x > max_x)
            max_x = p.x;
        if (p.y < min_y)
            min_y = p.y;
        if (p.y > max_y)
            max_y = p.y;
    }
    ring->min_x = min_x;
    ring->min_y = min_y;
    ring->max_x = max_x;
    ring->max_y = max_y;
}

// Rebuilds everything derived from the start points: box, edge ends and deltas, rising flags, side
// numbers and links. It is needed after starts are changed directly, as edge_ring_mirror and
// edge_ring_rotate do.
void edge_ring_update(edge_ring_t *ring)
{
    const int32_t n = ring->count;
    edge_ring_update_bbox(ring);
    for (int32_t i = 0; i < n; i++) {
        edge_t *e = &ring->edges[i];
        // The end is the start of the following edge, and the last edge closes to edge 0. The
        // deltas must be set here before dy is read below.
        edge_set_points(&e->head, e->head.start, ring->edges[i + 1 < n ? i + 1 : 0].head.start);
        e->rising = e->head.dy > 0;
        // The two side numbers swap with the vertical direction. Horizontal edges count as not
        // rising and get 2 and 1.
        e->side_left = e->rising ? 1 : 2;
        e->side_right = e->rising ? 2 : 1;
        e->next = NULL;
    }
    ring->first_non_horizontal = NULL;
    edge_t *previous = NULL;
    // Links the non-horizontal edges into a closed loop that skips the horizontal ones, whose next
    // stays NULL. In a rectangle whose edges run up, right, down, left, edge 0 links to edge 2 and
    // edge 2 back to edge 0. If all edges are horizontal, first_non_horizontal stays NULL.
    for (int32_t i = 0; i < n; i++) {
        edge_t *e = &ring->edges[i];
        if (e->head.dy == 0)
            continue;
        if (previous == NULL)
            ring->first_non_horizontal = e;
        else
            previous->next = e;
        previous = e;
    }
    if (previous != NULL)
        previous->next = ring->first_non_horizontal;
}

int edge_ring_from_span_reversed(edge_ring_t *ring, const polygon_t *contour, int32_t from,
                                 int32_t to, point_t box_min, point_t box_max)
{
    const int32_t n = contour->count;
    if (from < 0 || from >= n || to < 0 || to >= n)
        return 0;
    // Both ends are included and the span may wrap: with n = 10, from 8 to 1 gives 10 + 1 - 8 + 1
    // = 4 points. Equal ends give one point.
    const int32_t count = to >= from ? to - from + 1 : n + to - from + 1;
    if (!edge_ring_make_room(ring, count))
        return 0;
    for (int32_t k = 0; k < count; k++) {
        const int32_t source = (from + k) % n;
        // Filled from the back, which reverses the span: contour vertices 8, 9, 0, 1 become ring
        // starts 1, 0, 9, 8.
        ring->edges[count - 1 - k].head.start = contour->points[source];
    }
    ring->count = count;
    ring->min_x = box_min.x;
    ring->min_y = box_min.y;
    ring->max_x = box_max.x;
    ring->max_y = box_max.y;
    edge_ring_update(ring);
    return 1;
}

int edge_ring_to_polygon(const edge_ring_t *ring, polygon_t *polygon)
{
    // Grows to exactly the count needed and keeps larger storage. If the growth fails, the polygon
    // is unchanged.
    if (polygon->capacity < ring->count) {
        point_t *points =
            (point_t *)realloc(polygon->points, (size_t)ring->count * sizeof(point_t));
        if (points == NULL)
            return 0;
        polygon->points = points;
        polygon->capacity = ring->count;
    }
    for (int32_t i = 0; i < ring->count; i++)
        polygon->points[i] = ring->edges[i].head.start;
    polygon->count = ring->count;
    polygon->min_x = ring->min_x;
    polygon->min_y = ring->min_y;
    polygon->max_x = ring->max_x;
    polygon->max_y = ring->max_y;
    return 1;
}

static void point_move(point_t *p, int32_t dx, int32_t dy)
{
    // The sum is formed in 64 bits, so it cannot overflow before the clamp is applied.
    p->x = geom_clamp_coord((int64_t)p->x + dx);
    p->y = geom_clamp_coord((int64_t)p->y + dy);
}

// Moves the points and the box of each edge. Links, rising flags and side numbers are not touched,
// as a shift does not alter them.
void edge_list_translate(edge_t *edges, int32_t count, int32_t dx, int32_t dy)
{
    for (int32_t i = 0; i < count; i++) {
        edge_head_t *h = &edges[i].head;
        point_move(&h->start, dx, dy);
        point_move(&h->end, dx, dy);
        h->min_x = geom_clamp_coord((int64_t)h->min_x + dx);
        h->max_x = geom_clamp_coord((int64_t)h->max_x + dx);
        h->min_y = geom_clamp_coord((int64_t)h->min_y + dy);
        h->max_y = geom_clamp_coord((int64_t)h->max_y + dy);
    }
}

void edge_ring_translate(edge_ring_t *ring, int32_t dx, int32_t dy)
{
    /* Every point of the ring lies in its box: when the moved box stays in range, no coordinate
     * needs the clamp, and the plain sums are what the clamped move gives. The overlap
     * evaluation moves a ring for nearly every measure it takes. */
    if ((int64_t)ring->min_x + dx >= INT32_MIN && (int64_t)ring->max_x + dx <= INT32_MAX &&
        (int64_t)ring->min_y + dy >= INT32_MIN && (int64_t)ring->max_y + dy <= INT32_MAX &&
        ring->min_x <= ring->max_x && ring->min_y <= ring->max_y) {
        for (int32_t i = 0; i < ring->count; i++) {
            edge_head_t *h = &ring->edges[i].head;
            h->start.x += dx;
            h->start.y += dy;
            h->end.x += dx;
            h->end.y += dy;
            h->min_x += dx;
            h->max_x += dx;
            h->min_y += dy;
            h->max_y += dy;
        }
    } else {
        // Taken when some side of the moved box would leave the 32-bit range, or when the box is
        // inverted and so says nothing about the points.
        edge_list_translate(ring->edges, ring->count, dx, dy);
    }
    ring->min_x = geom_clamp_coord((int64_t)ring->min_x + dx);
    ring->max_x = geom_clamp_coord((int64_t)ring->max_x + dx);
    ring->min_y = geom_clamp_coord((int64_t)ring->min_y + dy);
    ring->max_y = geom_clamp_coord((int64_t)ring->max_y + dy);
}

int edge_ring_mirror(edge_ring_t *ring, const orientation_transform_t *transform)
{
    const int32_t n = ring->count;
    const int64_t rx = transform->reflect_x, ry = transform->reflect_y;
    // One flip turns a clockwise ring counter-clockwise; two flips amount to a half turn and keep
    // the sense.
    const int single = transform->flip_x != transform->flip_y;
    if (single) {
        // Swapping the starts end for end restores the sense that a single flip reverses. With
        // four edges, 0 trades with 3 and 1 with 2; the middle one of an odd count stays.
        for (int32_t i = 0, j = n - 1; i < j; i++, j--) {
            const point_t t = ring->edges[i].head.start;
            ring->edges[i].head.start = ring->edges[j].head.start;
            ring->edges[j].head.start = t;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        point_t *p = &ring->edges[i].head.start;
        // The reflection value is twice the position of the mirror line: with reflect_x 100, x =
        // 30 becomes 70, mirrored about 50.
        if (transform->flip_x)
            p->x = geom_clamp_coord(rx - p->x);
        if (transform->flip_y)
            p->y = geom_clamp_coord(ry - p->y);
    }
    // Tells the caller whether the vertex order was reversed, so that indices into the ring can be
    // adapted. Only starts have changed at this point.
    return single;
}

void edge_ring_rotate(const orientation_transform_t *transform, edge_ring_t *ring)
{
    // Only the starts are transformed; ends, deltas, boxes and links still describe the old
    // position until edge_ring_update runs.
    for (int32_t i = 0; i < ring->count; i++)
        point_transform(&ring->edges[i].head.start, transform);
}

// Turns each link of the source into an index and applies it to the ring's own array. The links
// are read from source, so those in ring may hold anything beforehand, but source must have at
// least ring->count edges.
void edge_ring_rebase(edge_ring_t *ring, const edge_ring_t *source)
{
    if (source->first_non_horizontal != NULL)
        ring->first_non_horizontal = ring->edges + (source->first_non_horizontal - source->edges);
    else
        ring->first_non_horizontal = NULL;
    for (int32_t i = 0; i < ring->count; i++) {
        const edge_t *link = source->edges[i].next;
        ring->edges[i].next = link != NULL ? ring->edges + (link - source->edges) : NULL;
    }
}

int edge_ring_copy(edge_ring_t *dst, const edge_ring_t *src)
{
    // Copying an empty ring releases dst's storage and counts as success.
    if (src->count <= 0 || src->edges == NULL) {
        edge_ring_free(dst);
        return 1;
    }
    // The count is the only known size of the block, so it is reused just when the counts match. A
    // failed realloc leaves dst as it was.
    if (dst->count != src->count || dst->edges == NULL) {
        edge_t *edges = (edge_t *)realloc(dst->edges, (size_t)src->count * sizeof(edge_t));
        if (edges == NULL)
            return 0;
        dst->edges = edges;
    }
    memcpy(dst->edges, src->edges, (size_t)src->count * sizeof(edge_t));
    dst->count = src->count;
    dst->min_x = src->min_x;
    dst->min_y = src->min_y;
    dst->max_x = src->max_x;
    dst->max_y = src->max_y;
    // The copied links still point into src until this call. It loops over dst->count, which must
    // already be set.
    edge_ring_rebase(dst, src);
    return 1;
}
