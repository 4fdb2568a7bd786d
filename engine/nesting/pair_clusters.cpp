#include "pair_clusters.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "geometry_arrays.h"
#include "model.h"
#include "pair_relation.h"
#include "pair_shape.h"
#include "part_union_tracer.h"
#include "placement.h"
#include "placement_variant.h"
#include "polygon.h"
#include "shape_variants.h"
#include "stencil_builder.h"

/* A table with more reflex vertices than this is cut at its middle one first. */
#define CLUSTER_MIDDLE_FIRST 19

pair_cluster_scratch_t *pair_cluster_scratch_create_for(const void *owner)
{
    pair_cluster_scratch_t *scratch =
        (pair_cluster_scratch_t *)calloc(1, sizeof(pair_cluster_scratch_t));
    if (scratch == NULL)
        return NULL;
    scratch->owner = owner;
    polygon_init(&scratch->cluster);
    for (int k = 0; k < 2; k++) {
        polygon_init(&scratch->hull_points[k]);
        part_list_init(&scratch->hull_parts[k]);
    }
    return scratch;
}

pair_cluster_scratch_t *pair_cluster_scratch_create(void)
{
    return pair_cluster_scratch_create_for(NULL);
}

void pair_cluster_scratch_free(pair_cluster_scratch_t *scratch)
{
    if (scratch == NULL)
        return;
    region_list_clear(&scratch->regions);
    free(scratch->regions.items);
    polygon_free(&scratch->cluster);
    free(scratch->sequence);
    free(scratch->stack);
    free(scratch->marks);
    free(scratch->cut_points);
    free(scratch->mapped);
    free(scratch->standins);
    hull_list_free(&scratch->hull);
    for (int k = 0; k < 2; k++) {
        polygon_free(&scratch->hull_points[k]);
        part_list_free(&scratch->hull_parts[k]);
    }
    outline_tracer_free(scratch->tracer);
    free(scratch);
}

const region_list_t *pair_shape_regions(const nfp_shape_t *shape)
{
    return __atomic_load_n(&shape->regions, __ATOMIC_ACQUIRE);
}

/* ---- Regions --------------------------------------------------------------------------------- */

int span_search(const span_list_t *region, int32_t v, int32_t *position)
{
    int32_t lo = 0, hi = region->span_count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const vertex_span_t *s = &region->spans[mid];
        if (v < s->first)
            hi = mid - 1;
        else if (v > s->last)
            lo = mid + 1;
        else {
            if (position != NULL)
                *position = mid;
            return 1;
        }
    }
    return 0;
}

int span_table_contains(const span_list_t *region, int32_t v)
{
    return span_search(region, v, NULL);
}

int32_t span_next_vertex(const span_list_t *region, int32_t v)
{
    int32_t k;
    if (!span_search(region, v, &k))
        return -1;
    if (v < region->spans[k].last)
        return v + 1;
    return region->spans[(k + 1) % region->span_count].first;
}

int region_contains(const span_list_t *outer, const span_list_t *inner)
{
    for (int32_t j = 0; j < inner->span_count; j++) {
        int32_t k;
        const vertex_span_t *s = &inner->spans[j];
        if (!span_search(outer, s->first, &k) || s->last > outer->spans[k].last)
            return 0;
    }
    return 1;
}

int region_compare(const void *a, const void *b)
{
    const span_list_t *x = (const span_list_t *)a, *y = (const span_list_t *)b;
    if (x->span_count == 0 || y->span_count == 0)
        return (y->span_count > 0) - (x->span_count > 0);
    const int32_t xf = x->spans[0].first, yf = y->spans[0].first;
    if (xf != yf)
        return xf < yf ? -1 : 1;
    const int32_t xl = x->spans[x->span_count - 1].last, yl = y->spans[y->span_count - 1].last;
    if (xl != yl)
        return xl > yl ? -1 : 1;
    if (x->span_count != y->span_count)
        return x->span_count > y->span_count ? -1 : 1;
    return 0;
}

/* ---- Cutting --------------------------------------------------------------------------------- */

static geom_wide_t cross3(point_t o, point_t a, point_t b)
{
    return geom_cross((int64_t)a.x - o.x, (int64_t)a.y - o.y, (int64_t)b.x - o.x,
                      (int64_t)b.y - o.y);
}

/* A table entry's point: an outline vertex, or (below 0) the end of a cut on an edge. */
static point_t entry_point(const pair_cluster_scratch_t *s, int32_t entry)
{
    return entry >= 0 ? s->target->outline.points[entry] : s->cut_points[-entry - 1];
}

/* A table: a run of the sequence buffer holding its entries in boundary order. */
typedef struct work_t {
    pair_cluster_scratch_t *s;
    int32_t n;
    int32_t reflex_sign; /* +1: a counter-clockwise turn is reflex; -1: a clockwise one */
    int32_t dropped;     /* an outline vertex left out of every region, or -1 */
    int32_t used; /* entries of the sequence buffer in use */
    int32_t depth;
} work_t;

/* The scratch's index buffers grow by doubling, from 32. */
static int ints_fit(int32_t **items, int32_t *capacity, int32_t n)
{
    return int_array_reserve_pow2(items, capacity, n, 32);
}

/* A new cut end; its table entry, or 0 out of memory. */
static int32_t cut_point_add(pair_cluster_scratch_t *s, point_t p)
{
    if (s->cut_count == s->cut_capacity) {
        const int32_t grown = s->cut_capacity > 0 ? s->cut_capacity * 2 : 32;
        point_t *q = (point_t *)realloc(s->cut_points, (size_t)grown * sizeof(point_t));
        if (q == NULL)
            return 0;
        s->cut_points = q;
        s->cut_capacity = grown;
    }
    s->cut_points[s->cut_count++] = p;
    return -s->cut_count;
}

/* Pushes a table: optionally a leading entry, then positions from..to (cyclic, inclusive) of
 * the table at base/len, then optionally a trailing entry (0 for none). */
static int push_part(work_t *w, int32_t base, int32_t len, int32_t lead, int32_t from,
                     int32_t to, int32_t trail)
{
    const int32_t run = (to - from + len) % len + 1;
    const int32_t count = run + (lead != 0) + (trail != 0);
    if (!ints_fit(&w->s->sequence, &w->s->sequence_capacity, w->used + count) ||
        !ints_fit(&w->s->stack, &w->s->stack_capacity, 2 * (w->depth + 1)))
        return 0;
    int32_t *out = w->s->sequence + w->used;
    int32_t m = 0;
    if (lead != 0)
        out[m++] = lead;
    for (int32_t k = 0; k < run; k++)
        out[m++] = w->s->sequence[base + (from + k) % len];
    if (trail != 0)
        out[m++] = trail;
    w->s->stack[2 * w->depth] = w->used;
    w->s->stack[2 * w->depth + 1] = count;
    w->depth++;
    w->used += count;
    return 1;
}

/* Where the ray from the entry at position k along (dx, dy) first meets the table beyond k,
 * skipping the two edges at k: the edge's position (-1 for none), the crossing and whether it
 * is the edge's start (1), its end (2) or inside it (0). */
typedef struct ray_hit_t {
    int32_t edge;
    int32_t at_vertex;
    point_t point;
} ray_hit_t;

static void ray_hit(const work_t *w, const int32_t *seq, int32_t len, int32_t k, int64_t dx,
                    int64_t dy, ray_hit_t *hit)
{
    const pair_cluster_scratch_t *s = w->s;
    const point_t o = entry_point(s, seq[k]);
    geom_wide_t best_num = 0, best_den = 1;
    hit->edge = -1;
    for (int32_t j = 0; j < len; j++) {
        if (j == k || (j + 1) % len == k)
            continue;
        const point_t a = entry_point(s, seq[j]), b = entry_point(s, seq[(j + 1) % len]);
        const int64_t ex = (int64_t)b.x - a.x, ey = (int64_t)b.y - a.y;
        geom_wide_t den = geom_cross(dx, dy, ex, ey);
        if (den == 0)
            continue; /* parallel: no single crossing */
        const int64_t wx = (int64_t)a.x - o.x, wy = (int64_t)a.y - o.y;
        geom_wide_t t = geom_cross(wx, wy, ex, ey);
        geom_wide_t u = geom_cross(wx, wy, dx, dy);
        if (den < 0) {
            den = -den;
            t = -t;
            u = -u;
        }
        if (t <= 0 || u < 0 || u > den)
            continue;
        /* A later edge must be strictly nearer. */
        if (hit->edge < 0 || t * best_den < best_num * den) {
            hit->edge = j;
            hit->at_vertex = u == 0 ? 1 : u == den ? 2 : 0;
            /* The cut end, rounded to the grid; it is never cut at itself. */
            const long double f = (long double)u / (long double)den;
            hit->point.x = (int32_t)llroundl((long double)a.x + f * (long double)ex);
            hit->point.y = (int32_t)llroundl((long double)a.y + f * (long double)ey);
            best_num = t;
            best_den = den;
        }
    }
}

/* Appends the region of the table's outline vertices: sorted runs of consecutive indices. */
static int close_region(work_t *w, const int32_t *seq, int32_t len)
{
    region_list_t *regions = &w->s->regions;
    if (!ints_fit(&w->s->marks, &w->s->mark_capacity, w->n))
        return 0;
    int32_t *marks = w->s->marks;
    memset(marks, 0, (size_t)w->n * sizeof(int32_t));
    int32_t total = 0;
    for (int32_t k = 0; k < len; k++)
        if (seq[k] >= 0 && seq[k] != w->dropped && !marks[seq[k]]) {
            marks[seq[k]] = 1;
            total++;
        }
    if (total == 0)
        return 1;
    if (regions->count == regions->capacity && !region_list_grow(regions))
        return 0;
    int32_t spans = 0;
    for (int32_t v = 0; v < w->n; v++)
        spans += marks[v] && (v == 0 || !marks[v - 1]);
    vertex_span_t *out = (vertex_span_t *)malloc((size_t)spans * sizeof(*out));
    if (out == NULL)
        return 0;
    int32_t count = 0;
    for (int32_t v = 0; v < w->n; v++) {
        if (!marks[v])
            continue;
        if (v == 0 || !marks[v - 1])
            out[count++].first = (int16_t)v;
        out[count - 1].last = (int16_t)v;
    }
    span_list_t *region = &regions->items[regions->count++];
    region->spans = out;
    region->span_count = count;
    region->vertex_total = total;
    if (total > w->s->largest_total)
        w->s->largest_total = total;
    return 1;
}

/* 1 when the outline vertex at position k of the table turns against the table's winding
 * there: counter-clockwise for the shape's own (clockwise) outline, clockwise for a bay, whose
 * table runs along the outline with the free space on its left. Cut ends lie on straight edges
 * and never count. */
static int table_reflex(const work_t *w, const int32_t *seq, int32_t len, int32_t k)
{
    if (len < 3 || seq[k] < 0)
        return 0;
    const geom_wide_t turn =
        cross3(entry_point(w->s, seq[(k + len - 1) % len]), entry_point(w->s, seq[k]),
               entry_point(w->s, seq[(k + 1) % len]));
    return w->reflex_sign > 0 ? turn > 0 : turn < 0;
}

/* Cuts the table of the len outline vertices from first on (wrapping) into convex tables at its
 * reflex vertices: at each, the incoming edge's extension beyond the vertex and the outgoing
 * edge's extension back beyond it run to the nearest edge; the part on the outgoing side of the
 * first and the part on the incoming side of the second are cut off, each convex at the vertex.
 * The regions leave out the vertex dropped (-1 for none). 1, or 0 when a cut found no edge or
 * memory ran out. */
static int cut_table(pair_cluster_scratch_t *s, int32_t first, int32_t len0, int32_t reflex_sign,
                     int32_t dropped)
{
    work_t w;
    w.s = s;
    w.n = s->target->outline.point_count;
    w.reflex_sign = reflex_sign;
    w.dropped = dropped;
    w.used = 0;
    w.depth = 0;
    s->cut_count = 0;
    if (w.n < 1 || len0 < 1 || len0 > w.n)
        return 0;
    if (!ints_fit(&s->sequence, &s->sequence_capacity, len0) ||
        !ints_fit(&s->stack, &s->stack_capacity, 2))
        return 0;
    for (int32_t v = 0; v < len0; v++)
        s->sequence[v] = (first + v) % w.n;
    s->stack[0] = 0;
    s->stack[1] = len0;
    w.depth = 1;
    w.used = len0;
    /* Every cut leaves both parts with fewer outline vertices or fewer reflex vertices than
     * the table it cut; the budget is a safety net. */
    int64_t budget = (int64_t)4 * len0 * len0 + 16;
    while (w.depth > 0) {
        if (--budget < 0)
            return 0;
        w.depth--;
        const int32_t base = s->stack[2 * w.depth], len = s->stack[2 * w.depth + 1];
        int32_t reflex_count = 0;
        for (int32_t k = 0; k < len; k++)
            reflex_count += table_reflex(&w, s->sequence + base, len, k);
        /* A triangle is convex whatever its winding: a sliver whose cut end was rounded onto
         * the grid may come out turned the wrong way, and has no edge left to cut to. */
        if (reflex_count == 0 || len <= 3) {
            if (!close_region(&w, s->sequence + base, len))
                return 0;
            w.used = base; /* tables come off the stack in the order they sit in the buffer */
            continue;
        }
        /* Many reflex vertices: cut at the middle one to halve the work; else the last. */
        const int32_t wanted = reflex_count > CLUSTER_MIDDLE_FIRST ? reflex_count / 2
                                                                  : reflex_count - 1;
        int32_t k = -1;
        for (int32_t i = 0, seen = 0; i < len && k < 0; i++)
            if (table_reflex(&w, s->sequence + base, len, i) && seen++ == wanted)
                k = i;
        const int32_t *seq = s->sequence + base;
        const point_t v = entry_point(s, seq[k]);
        const point_t before = entry_point(s, seq[(k + len - 1) % len]);
        const point_t after = entry_point(s, seq[(k + 1) % len]);
        ray_hit_t in, out;
        ray_hit(&w, seq, len, k, (int64_t)v.x - before.x, (int64_t)v.y - before.y, &in);
        ray_hit(&w, seq, len, k, (int64_t)v.x - after.x, (int64_t)v.y - after.y, &out);
        if (in.edge < 0 || out.edge < 0)
            return 0;
        /* Part one: v, forward to the hit edge's start (or its end when the hit is there),
         * closed through the cut end. Part two: from the cut end of the other extension (or
         * the vertex it hit) forward to v. */
        int32_t in_last = in.edge, in_trail = 0;
        if (in.at_vertex == 2)
            in_last = (in.edge + 1) % len;
        else if (in.at_vertex == 0 && (in_trail = cut_point_add(s, in.point)) == 0)
            return 0;
        int32_t out_first = (out.edge + 1) % len, out_lead = 0;
        if (out.at_vertex == 1)
            out_first = out.edge;
        else if (out.at_vertex == 0 && (out_lead = cut_point_add(s, out.point)) == 0)
            return 0;
        const int32_t old_used = w.used;
        if (!push_part(&w, base, len, 0, k, in_last, in_trail) ||
            !push_part(&w, base, len, out_lead, out_first, k, 0))
            return 0;
        /* The cut table was the last in the buffer: its parts move down into its place. */
        const int32_t shift = old_used - base;
        memmove(s->sequence + base, s->sequence + old_used,
                (size_t)(w.used - old_used) * sizeof(int32_t));
        s->stack[2 * (w.depth - 2)] -= shift;
        s->stack[2 * (w.depth - 1)] -= shift;
        w.used -= shift;
    }
    return 1;
}

/* ---- Cluster outline -------------------------------------------------------------------------- */

/* The outline's hull vertices (corners and vertices on a hull side, in outline order) as the one
 * part of list k. */
static int hull_part(pair_cluster_scratch_t *s, int k, const polygon_t *outline)
{
    if (outline == NULL || outline->count < 1 || !contour_hull_list(outline, &s->hull))
        return 0;
    const int32_t n = s->hull.indices.count;
    if (n < 1 || !ints_fit(&s->marks, &s->mark_capacity, n))
        return 0;
    for (int32_t i = 0; i < n; i++)
        s->marks[i] = s->hull.indices.items[i];
    if (!polygon_pick_points(outline, &s->hull_points[k], s->marks, n))
        return 0;
    part_list_clear(&s->hull_parts[k]);
    return part_list_add(&s->hull_parts[k], &s->hull_points[k]);
}

int pair_cluster_outline_of(pair_cluster_scratch_t *scratch, const polygon_t *first,
                            const polygon_t *second)
{
    polygon_t *cluster = &scratch->cluster;
    cluster->count = 0;
    if (scratch->tracer == NULL && (scratch->tracer = outline_tracer_create()) == NULL)
        return 0;
    if (!hull_part(scratch, 0, first) || !hull_part(scratch, 1, second))
        return 0;
    outline_tracer_t *tracer = scratch->tracer;
    if (!part_sums_to_loops(tracer, &scratch->hull_parts[0], &scratch->hull_parts[1]) ||
        tracer->loop_count != 1 || !tracer_loop_to_polygon(&tracer->loops[0], cluster)) {
        cluster->count = 0;
        return 0;
    }
    polygon_update_box(cluster);
    if (cluster->min_x == INT32_MIN || cluster->min_y == INT32_MIN) {
        cluster->count = 0;
        return 0;
    }
    polygon_translate(cluster, -cluster->min_x, -cluster->min_y);
    return 1;
}

static void regions_free_spans(region_list_t *regions)
{
    region_list_clear(regions);
}

/* The target vertex nearest to q, searching forward from start; -1 when none lies within the
 * distance cap (squared distances beyond 2^31 - 1 never count). */
static int32_t nearest_vertex(const point_t *points, int32_t n, int32_t start, point_t q)
{
    int64_t best = INT32_MAX;
    int32_t found = -1;
    for (int32_t step = 0; step < n; step++) {
        const int32_t j = (start + step) % n;
        const int64_t d = point_distance2(points[j], q);
        if (d <= best && (found < 0 || d < best)) {
            best = d;
            found = j;
        }
    }
    return found;
}

/* The piece of the outline from vertex i to vertex b: the edge from i alone when b follows i,
 * else the bay between them closed by the chord from b back to i, cut into convex regions. The
 * bay's table runs with the free space on its left, so its reflex vertices are where the outline
 * turns clockwise; b itself starts the next piece and stays out. */
static int close_piece(pair_cluster_scratch_t *s, int32_t i, int32_t b)
{
    const int32_t n = s->target->outline.point_count;
    if ((i + 1) % n == b) {
        region_list_t *regions = &s->regions;
        if (regions->count == regions->capacity && !region_list_grow(regions))
            return 0;
        vertex_span_t *span = (vertex_span_t *)malloc(sizeof(vertex_span_t));
        if (span == NULL)
            return 0;
        span->first = (int16_t)i;
        span->last = (int16_t)i;
        span_list_t *region = &regions->items[regions->count++];
        region->spans = span;
        region->span_count = 1;
        region->vertex_total = 1;
        if (s->largest_total < 1)
            s->largest_total = 1;
        return 1;
    }
    return cut_table(s, i, (b - i + n) % n + 1, -1, b);
}

/* Mode 0: every vertex of the cluster outline is mapped to a target vertex, and the stretch of
 * the target between two consecutive mapped vertices is walked against the chord joining them.
 * A target vertex on the chord ends a piece; one beyond the chord (outside the cluster) stands in
 * for the cluster there and ends a piece, as long as the cluster stays convex with it. */
static int derive_from_cluster(pair_cluster_scratch_t *s)
{
    const point_t *p = s->target->outline.points;
    const int32_t n = s->target->outline.point_count, m = s->cluster.count;
    if (n < 1 || m < 1 || n > INT16_MAX)
        return 0;
    if (!ints_fit(&s->mapped, &s->mapped_capacity, m) ||
        !ints_fit(&s->standins, &s->standin_capacity, m))
        return 0;
    int32_t *mapped = s->mapped, *standin = s->standins;
    /* Equal points first (forward from the previous mapping), else the nearest one. */
    int32_t previous = -1;
    for (int32_t k = 0; k < m; k++) {
        const point_t q = s->cluster.points[k];
        const int32_t start = k == 0 ? 0 : (previous + 1) % n;
        int32_t found = -1;
        for (int32_t step = 0; step < n && found < 0; step++)
            if (point_equal(p[(start + step) % n], q))
                found = (start + step) % n;
        if (found < 0)
            found = nearest_vertex(p, n, start, q);
        if (found < 0) {
            if (k == 0)
                return 0;
            found = previous;
        }
        mapped[k] = found;
        standin[k] = -1;
        previous = found;
    }
    /* The stretches must cover the outline once; mappings out of order would overlap. */
    int64_t covered = 0;
    for (int32_t k = 0; k < m; k++)
        covered += (mapped[k] - mapped[(k + m - 1) % m] + n) % n;
    if (covered != n)
        return 0;
    /* Position k runs from the vertex mapped before it to mapped[k]; the first closes the
     * cluster outline. */
    for (int32_t k = 0; k < m; k++) {
        int32_t i = mapped[(k + m - 1) % m];
        const int32_t a = mapped[k];
        if (i == a)
            continue;
        const point_t chord_start = p[i], chord_end = p[a];
        for (int32_t b = (i + 1) % n;; b = (b + 1) % n) {
            if (b == a) {
                if (!close_piece(s, i, a))
                    return 0;
                break;
            }
            const geom_wide_t side = cross3(chord_start, chord_end, p[b]);
            if (side < 0)
                continue; /* inside the cluster: part of the bay */
            if (side > 0) {
                /* Beyond the chord: b joins the cluster between its neighbours, which must
                 * still turn clockwise (or run straight) at p[i] and at p[a]. */
                if (standin[k] >= 0)
                    return 0;
                const int32_t before = (k + m - 1) % m, after = (k + 1) % m;
                const point_t prev = standin[before] >= 0 ? p[standin[before]]
                                                          : p[mapped[(k + m - 2) % m]];
                const point_t next = standin[after] >= 0 ? p[standin[after]] : p[mapped[after]];
                if (point_turn(prev, p[i], p[b]) == 2 || point_turn(p[a], next, p[b]) == 2)
                    return 0;
                standin[k] = b;
            }
            if (!close_piece(s, i, b))
                return 0;
            i = b;
        }
    }
    return 1;
}

int pair_cluster_index_lists(pair_cluster_scratch_t *scratch)
{
    scratch->result = 0;
    regions_free_spans(&scratch->regions);
    scratch->largest_total = 0;
    if (scratch->target == NULL)
        return 0;
    int derived;
    if (scratch->mode == 0)
        derived = scratch->cluster.count > 0 && derive_from_cluster(scratch);
    else if (scratch->mode == 1)
        derived = cut_table(scratch, 0, scratch->target->outline.point_count, 1, -1);
    else
        derived = 0;
    if (!derived) {
        regions_free_spans(&scratch->regions);
        return 0;
    }
    region_list_t *regions = &scratch->regions;
    qsort(regions->items, (size_t)regions->count, sizeof(span_list_t), region_compare);
    region_list_t *copy = region_list_copy(regions);
    if (copy == NULL)
        return 0;
    /* Cached shapes are shared: the first list stored stays, a later one is dropped. */
    nfp_shape_t *shape = scratch->target;
    if (scratch->store_lock != NULL)
        os_critical_section_enter(scratch->store_lock);
    const int stored = __atomic_load_n(&shape->regions, __ATOMIC_ACQUIRE) == NULL;
    if (stored)
        __atomic_store_n(&shape->regions, copy, __ATOMIC_RELEASE);
    if (scratch->store_lock != NULL)
        os_critical_section_leave(scratch->store_lock);
    if (!stored)
        index_list_set_free(copy);
    scratch->result = 1;
    return 1;
}

/* ---- Cluster outline of two placements ------------------------------------------------------ */

void pair_cluster_scratch_link(pair_cluster_scratch_t *scratch, const pair_context_t *context,
                               const variant_table_t *variants)
{
    scratch->pair_context = context;
    scratch->variants = variants;
    const piece_pair_cache_t *cache = context != NULL ? context->piece_pairs : NULL;
    if (scratch->store_lock == NULL && cache != NULL && cache->shared)
        scratch->store_lock = cache->lock;
}

/* The placement variant of a placement's slot, or NULL. */
static const placement_variant_t *placement_variant_of(const variant_table_t *table,
                                                       const placement_t *placement)
{
    if (table == NULL || table->index == NULL || placement == NULL || placement->stencil == NULL)
        return NULL;
    const orientation_entry_t *entry = placement_variant_get(placement->slot_id, placement->stencil);
    if (entry == NULL || entry->variant < 0 || entry->variant >= table->total_used)
        return NULL;
    return table->index[entry->variant];
}

int pair_cluster_outline(pair_cluster_scratch_t *scratch, const placement_t *first,
                         const placement_t *second, nfp_shape_t *target)
{
    scratch->target = target;
    if (scratch->mode == 1) {
        scratch->result = 1;
        return 1;
    }
    scratch->result = 0;
    scratch->cluster.count = 0;
    const placement_variant_t *a = placement_variant_of(scratch->variants, first);
    const placement_variant_t *b = placement_variant_of(scratch->variants, second);
    const pair_context_t *context = scratch->pair_context;
    int32_t p = -1, q = -1;
    if (a == NULL || b == NULL || target == NULL ||
        !pair_find_pairing(context, a, b, target, &p, &q))
        return 0;
    const model_t *model = context->model;
    if (p < 0 || q < 0 || p >= model->variant_count || q >= model->variant_count)
        return 0;
    if (!pair_cluster_outline_of(scratch, &model->variants[p].outline, &model->variants[q].outline))
        return 0;
    scratch->result = 1;
    return 1;
}
