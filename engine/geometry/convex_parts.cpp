/*
 * Convex part records and part lists.
 */
#include "convex_parts.h"

#include <stdlib.h>
#include <string.h>

#include "clib_system.h"

void part_list_init(part_list_t *list)
{
    memset(list, 0, sizeof(*list));
}

// Walks all slots up to capacity, not just count, because slots past count can still own edge
// arrays after part_list_clear or a failed fill. Slots that were never filled hold NULL pointers,
// which free accepts.
void part_list_free(part_list_t *list)
{
    for (int32_t i = 0; i < list->capacity; i++) {
        /* A large model frees many lists one after another: see clib_prefetch_block. */
        if (i + 4 < list->capacity) {
            // Looks four slots ahead of the ones being freed; the bound check keeps the index
            // inside the slot array.
            clib_prefetch_block(list->parts[i + 4].edges);
            clib_prefetch_block(list->parts[i + 4].sorted);
        }
        free(list->parts[i].edges);
        free(list->parts[i].sorted);
    }
    free(list->parts);
    free(list->edge_capacities);
    memset(list, 0, sizeof(*list));
}

void part_list_clear(part_list_t *list)
{
    // Only the counters are reset. The next fill finds the old arrays in each slot, and
    // part_reserve_edges reuses them when they are large enough.
    list->count = 0;
    list->pocket_edges = 0;
}

/* The growth rule of a slot's arrays: the next power of two at or above n, at least 4. */
static int part_reserve_edges(convex_part_t *part, int32_t *edge_capacity, int32_t n)
{
    if (*edge_capacity >= n && part->edges != NULL)
        return 1;
    int32_t capacity = 4;
    // Doubling from 4: n = 4 stays at 4, n = 5 gives 8, n = 9 gives 16.
    while (capacity < n)
        capacity *= 2;
    // Both new arrays are obtained before either old one is freed, so a failure leaves the part's
    // arrays and its capacity as they were. Old edges are not carried over: the callers rewrite
    // every edge and pointer after a reserve.
    part_edge_t *edges = (part_edge_t *)malloc((size_t)capacity * sizeof(part_edge_t));
    part_edge_t **sorted = (part_edge_t **)malloc((size_t)capacity * sizeof(part_edge_t *));
    if (edges == NULL || sorted == NULL) {
        free(edges);
        free(sorted);
        return 0;
    }
    free(part->edges);
    free(part->sorted);
    part->edges = edges;
    part->sorted = sorted;
    *edge_capacity = capacity;
    return 1;
}

/* Sorts the edge pointers by min_x; equal keys stay in edge order, so the result does not depend
 * on the sort routine. Parts are small: insertion sort. */
static void part_sort_edge_pointers(convex_part_t *part)
{
    part_edge_t **s = part->sorted;
    for (int32_t i = 0; i < part->count; i++)
        s[i] = &part->edges[i];
    for (int32_t i = 1; i < part->count; i++) {
        part_edge_t *e = s[i];
        int32_t j = i;
        // The strict comparison stops at an equal key, which keeps edge order. With min_x values
        // 5, 2, 5 the result is edges 1, 0, 2.
        while (j > 0 && s[j - 1]->min_x > e->min_x) {
            s[j] = s[j - 1];
            j--;
        }
        s[j] = e;
    }
}

int part_set_edges(convex_part_t *part, int32_t *edge_capacity, const point_t *points, int32_t n)
{
    if (n < 1 || !part_reserve_edges(part, edge_capacity, n)) {
        part->count = 0;
        return 0;
    }
    part->count = n;
    part->lowest = 0;
    part->highest = 0;
    // The box and both extreme vertices start from point 0. Each vertex is the start of exactly
    // one edge, so looking at a alone in the loop covers them all.
    part->min_x = part->max_x = points[0].x;
    part->min_y = part->max_y = points[0].y;
    for (int32_t k = 0; k < n; k++) {
        // The last edge wraps to point 0. A single point therefore gives one zero-length edge with
        // code 1 that links to itself.
        const point_t a = points[k], b = points[k + 1 < n ? k + 1 : 0];
        part_edge_t *e = &part->edges[k];
        // Widened first, since the difference of two 32-bit coordinates may not fit 32 bits. The
        // direction code is taken from these exact values, not from the clamped ones stored in the
        // edge.
        const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
        e->dx = geom_clamp_coord(dx);
        e->dy = geom_clamp_coord(dy);
        e->direction = part_edge_direction_code(dx, dy);
        // Half a turn is four codes: code 6 (right and up) gives 10 & 7 = 2 (left and down).
        e->opposite = (uint8_t)((e->direction + 4) & 7);
        // The odd codes 1, 3, 5 and 7 are those with a zero delta. Two such edges with matching
        // codes are parallel, so part_edges_merge_choice needs no product comparison for them.
        e->axis = (uint8_t)(e->direction & 1);
        e->flags = 0;
        e->next = &part->edges[k + 1 < n ? k + 1 : 0];
        e->start_x = a.x;
        e->start_y = a.y;
        e->min_x = a.x < b.x ? a.x : b.x;
        e->max_x = a.x < b.x ? b.x : a.x;
        e->min_y = a.y < b.y ? a.y : b.y;
        e->max_y = a.y < b.y ? b.y : a.y;
        if (a.x < part->min_x)
            part->min_x = a.x;
        if (a.x > part->max_x)
            part->max_x = a.x;
        if (a.y < part->min_y)
            part->min_y = a.y;
        if (a.y > part->max_y)
            part->max_y = a.y;
        // The ties matter for the code order. For the square (0,0), (0,10), (10,10), (10,0),
        // highest moves from vertex 1 to vertex 2 because its x is larger. From there the codes
        // run 1, 3, 5, 7; starting at vertex 1 they would begin with 7 and then drop.
        const point_t lo = points[part->lowest], hi = points[part->highest];
        if (a.y < lo.y || (a.y == lo.y && a.x < lo.x))
            part->lowest = (uint16_t)k;
        if (a.y > hi.y || (a.y == hi.y && a.x > hi.x))
            part->highest = (uint16_t)k;
    }
    // Needs min_x of every edge, so it comes after the loop.
    part_sort_edge_pointers(part);
    return 1;
}

/* One free slot at the end of the list: the slot array doubles from 8, new slots zeroed. */
static int part_list_reserve_slot(part_list_t *list)
{
    if (list->count < list->capacity)
        return 1;
    const int32_t capacity = list->capacity == 0 ? 8 : list->capacity * 2;
    convex_part_t *parts =
        (convex_part_t *)realloc(list->parts, (size_t)capacity * sizeof(convex_part_t));
    if (parts == NULL)
        return 0;
    // Stored at once, because realloc may already have released the old block. If the second
    // realloc fails, the list stays valid: capacity still has its old value and the larger block
    // is simply not used in full.
    list->parts = parts;
    int32_t *caps = (int32_t *)realloc(list->edge_capacities, (size_t)capacity * sizeof(int32_t));
    if (caps == NULL)
        return 0;
    list->edge_capacities = caps;
    // A new slot must read as no arrays and capacity 0, which part_reserve_edges and
    // part_list_free rely on. Both fills use the old capacity as their start, so it is updated
    // only afterwards.
    memset(parts + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(convex_part_t));
    memset(caps + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(int32_t));
    list->capacity = capacity;
    return 1;
}

int part_list_add(part_list_t *list, const polygon_t *contour)
{
    if (contour->count < 1 || !part_list_reserve_slot(list))
        return 0;
    const int32_t i = list->count;
    if (!part_set_edges(&list->parts[i], &list->edge_capacities[i], contour->points,
                        contour->count))
        return 0;
    // Counted only once the part is complete. After a failure the slot stays beyond count, and a
    // later add can use it.
    list->count++;
    return 1;
}

int part_list_copy(part_list_t *dst, const part_list_t *src)
{
    if (dst == src)
        return 1;
    // Emptied first so that count equals i at each turn of the loop; part_list_reserve_slot then
    // guarantees exactly slot i.
    part_list_clear(dst);
    for (int32_t i = 0; i < src->count; i++) {
        if (!part_list_reserve_slot(dst)) {
            part_list_clear(dst);
            return 0;
        }
        const convex_part_t *s = &src->parts[i];
        convex_part_t *d = &dst->parts[i];
        if (!part_reserve_edges(d, &dst->edge_capacities[i], s->count)) {
            part_list_clear(dst);
            return 0;
        }
        // The slot's own arrays are remembered across the record assignment, which overwrites both
        // pointers with those of src. Without this the two lists would share storage and dst's
        // arrays would be lost.
        part_edge_t *edges = d->edges;
        part_edge_t **sorted = d->sorted;
        *d = *s;
        d->edges = edges;
        d->sorted = sorted;
        memcpy(edges, s->edges, (size_t)s->count * sizeof(part_edge_t));
        for (int32_t k = 0; k < s->count; k++) {
            // The copied links still point into src. Each is turned into an index and applied to
            // the new array: a link to s->edges + 3 becomes edges + 3.
            edges[k].next = edges + (s->edges[k].next - s->edges);
            sorted[k] = edges + (s->sorted[k] - s->edges);
        }
        dst->count++;
    }
    dst->pocket_edges = src->pocket_edges;
    return 1;
}

/* A part with its slot capacity and its position before the sort, so that the capacities follow
 * their parts and equal keys keep their order. */
typedef struct part_sort_entry_t {
    convex_part_t part;
    int32_t capacity;
    int32_t position;
} part_sort_entry_t;

static int compare_parts(const void *a, const void *b)
{
    const part_sort_entry_t *p = (const part_sort_entry_t *)a, *q = (const part_sort_entry_t *)b;
    // Compared rather than subtracted, as the difference of two coordinates could overflow.
    if (p->part.min_x != q->part.min_x)
        return p->part.min_x < q->part.min_x ? -1 : 1;
    if (p->part.min_y != q->part.min_y)
        return p->part.min_y < q->part.min_y ? -1 : 1;
    return (p->position > q->position) - (p->position < q->position);
}

int part_list_sort(part_list_t *list)
{
    const int32_t n = list->count;
    if (n < 2)
        return 1;
    /* Parts point only into their own arrays, so their records can move freely. */
    part_sort_entry_t *entries = (part_sort_entry_t *)malloc((size_t)n * sizeof(*entries));
    if (entries == NULL)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        entries[i].part = list->parts[i];
        // If the capacity stayed behind, a slot could claim more room than its arrays have, and a
        // later part_set_edges would write past their end.
        entries[i].capacity = list->edge_capacities[i];
        entries[i].position = i;
    }
    qsort(entries, (size_t)n, sizeof(*entries), compare_parts);
    for (int32_t i = 0; i < n; i++) {
        list->parts[i] = entries[i].part;
        list->edge_capacities[i] = entries[i].capacity;
    }
    free(entries);
    return 1;
}
