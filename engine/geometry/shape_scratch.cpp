/*
 * The shape scratch: edge heads, chain set and the visibility rule of the convex decomposition.
 */
#include "shape_scratch.h"

#include "chain_queries.h"
#include "geometry_arrays.h"
#include "segment_predicates.h"

#include <stdlib.h>
#include <string.h>

int shape_scratch_init(shape_scratch_t *scratch)
{
    memset(scratch, 0, sizeof(*scratch));
    return chain_builder_init(&scratch->builder, 0);
}

void shape_scratch_free(shape_scratch_t *scratch)
{
    chain_builder_free(&scratch->builder);
    chain_set_free(&scratch->shape.outline);
    free(scratch->edge_heads);
    clib_int_array_free(&scratch->candidates);
    clib_int_array_free(&scratch->visible);
    free(scratch->reflex_rank);
    free(scratch->probe_memo);
    memset(scratch, 0, sizeof(*scratch));
}

/* The edge-head array doubles from 16 until it holds n. */
static int shape_scratch_reserve_heads(shape_scratch_t *scratch, int32_t n)
{
    if (scratch->edge_head_capacity >= n)
        return 1;
    int32_t capacity = scratch->edge_head_capacity > 0 ? scratch->edge_head_capacity : 16;
    while (capacity < n)
        capacity *= 2;
    edge_head_t *heads =
        (edge_head_t *)realloc(scratch->edge_heads, (size_t)capacity * sizeof(edge_head_t));
    if (heads == NULL)
        return 0;
    scratch->edge_heads = heads;
    scratch->edge_head_capacity = capacity;
    return 1;
}

void shape_scratch_trim(shape_scratch_t *scratch)
{
    if ((uint64_t)scratch->memo_capacity * sizeof(int32_t) <= SHAPE_SCRATCH_TRIM_BYTES)
        return;
    free(scratch->probe_memo);
    free(scratch->reflex_rank);
    scratch->probe_memo = NULL;
    scratch->reflex_rank = NULL;
    scratch->memo_capacity = scratch->rank_capacity = 0;
    /* Set up again (or left off) at the next load's first visibility question. */
    scratch->memo_side = -1;
}

int shape_scratch_load(shape_scratch_t *scratch)
{
    const polygon_t *contour = scratch->contour;
    const int32_t n = contour->count;
    chain_set_t *set = &scratch->shape.outline;
    chain_set_free(set);
    scratch->memo_side = -1;
    /* The contour's outline has no inner box: the decomposition asks none of it. */
    scratch->shape.inner_min_x = scratch->shape.inner_min_y = 0;
    scratch->shape.inner_max_x = scratch->shape.inner_max_y = 0;
    if (n > CHAIN_SET_MAX_POINTS || !shape_scratch_reserve_heads(scratch, n))
        return 0;
    const point_t *p = contour->points;
    int32_t min_x = INT32_MAX, min_y = INT32_MAX;
    for (int32_t k = 0; k < n; k++) {
        edge_set_points(&scratch->edge_heads[k], p[k], p[k + 1 < n ? k + 1 : 0]);
        if (p[k].x < min_x)
            min_x = p[k].x;
        if (p[k].y < min_y)
            min_y = p[k].y;
    }
    set->points = (point_t *)malloc((size_t)(n > 0 ? n : 1) * sizeof(point_t));
    if (set->points == NULL)
        return 0;
    if (n > 0)
        memcpy(set->points, p, (size_t)n * sizeof(point_t));
    set->point_count = (int16_t)n;
    chain_builder_t *builder = &scratch->builder;
    builder->target = set;
    builder->reference_x = n > 0 ? min_x : 0;
    builder->reference_y = n > 0 ? min_y : 0;
    builder->record_extents = 1;
    builder->open = 0;
    return chain_set_build(builder);
}

/* 1 when q lies on the inner side of the corner at vertex v: right of both edges at v for a
 * convex or straight corner, right of at least one for a reflex corner. */
static int inside_corner(const shape_scratch_t *scratch, int32_t v, point_t q)
{
    const int32_t n = scratch->contour->count;
    const edge_head_t *in = &scratch->edge_heads[v == 0 ? n - 1 : v - 1];
    const edge_head_t *out = &scratch->edge_heads[v];
    const int right_in = edge_point_side(in, q) == 1, right_out = edge_point_side(out, q) == 1;
    return scratch->reflex_marks[v] ? (right_in || right_out) : (right_in && right_out);
}

void shape_scratch_cone_candidates(int32_t a, shape_scratch_t *scratch)
{
    const int32_t n = scratch->contour->count;
    const point_t *p = scratch->contour->points;
    scratch->candidates.count = 0;
    for (int32_t step = 2; step <= n - 2; step++) {
        const int32_t g = (a + step) % n;
        if (inside_corner(scratch, g, p[a]) && inside_corner(scratch, a, p[g])) {
            int_array_push(&scratch->candidates, g);
            if (scratch->candidates.items == NULL)
                return;
        }
    }
}

int32_t shape_scratch_first_crossing(const shape_scratch_t *scratch, point_t p, point_t q)
{
    const chain_set_t *set = &scratch->shape.outline;
    const point_t from = p.x <= q.x ? p : q, to = p.x <= q.x ? q : p;
    const int32_t rx = scratch->builder.reference_x, ry = scratch->builder.reference_y;
    point_t start;
    start.x = geom_clamp_coord((int64_t)from.x - rx);
    start.y = geom_clamp_coord((int64_t)from.y - ry);
    const int32_t end_y = geom_clamp_coord((int64_t)to.y - ry);
    chain_edge_t segment;
    segment.start = &start;
    segment.end_x = geom_clamp_coord((int64_t)to.x - rx);
    segment.dx = geom_clamp_coord((int64_t)segment.end_x - start.x);
    segment.dy = geom_clamp_coord((int64_t)end_y - start.y);
    segment.min_y = start.y < end_y ? start.y : end_y;
    segment.max_y = start.y < end_y ? end_y : start.y;
    segment.weighted_length = 0;
    return chain_set_first_crossing_edge(set, &segment);
}

/* Sets up the probe memo for the loaded contour: the reflex ranks and every pair unknown. The
 * memo serves only a chain set whose extents keep every probe on its 64-bit path
 * (chain_set_first_crossing_edge), where the answer for p-q is the answer for q-p: both orient
 * the segment alike (from the smaller x; a vertical one spans the same box either way), visit
 * the same edges in the same order and test each for a point strictly inside the segment,
 * which does not depend on the segment's direction. Without storage the memo stays off. */
static void shape_scratch_memo_setup(shape_scratch_t *scratch)
{
    const int32_t n = scratch->contour->count;
    const chain_set_t *set = &scratch->shape.outline;
    scratch->memo_side = 0;
    if (scratch->reflex_marks == NULL || !chain_set_probes_narrow(set))
        return;
    int32_t r = 0;
    for (int32_t v = 0; v < n; v++)
        r += scratch->reflex_marks[v] != 0;
    if (r < 2 || r > SHAPE_SCRATCH_MEMO_REFLEX)
        return;
    const int32_t cells = r * r;
    if (!int_array_reserve_pow2(&scratch->reflex_rank, &scratch->rank_capacity, n, 256) ||
        !int_array_reserve_pow2(&scratch->probe_memo, &scratch->memo_capacity, cells, 4096))
        return;
    for (int32_t v = 0, k = 0; v < n; v++)
        scratch->reflex_rank[v] = scratch->reflex_marks[v] ? k++ : -1;
    for (int32_t c = 0; c < cells; c++)
        scratch->probe_memo[c] = -2;
    scratch->memo_side = r;
}

/* shape_scratch_first_crossing for contour vertices a and g, through the memo when both are
 * reflex and it serves the contour. */
static int32_t shape_scratch_probe(shape_scratch_t *scratch, int32_t a, int32_t g)
{
    const point_t *p = scratch->contour->points;
    const int32_t side = scratch->memo_side;
    if (side <= 0 || scratch->reflex_rank[a] < 0 || scratch->reflex_rank[g] < 0)
        return shape_scratch_first_crossing(scratch, p[a], p[g]);
    const int32_t ra = scratch->reflex_rank[a], rg = scratch->reflex_rank[g];
    int32_t *known = &scratch->probe_memo[ra * side + rg];
    if (*known == -2) {
        *known = shape_scratch_first_crossing(scratch, p[a], p[g]);
        scratch->probe_memo[rg * side + ra] = *known;
    }
    return *known;
}

/* 1 when contour edge e has vertex v as one of its ends. */
static int edge_touches_vertex(int32_t e, int32_t v, int32_t n)
{
    return e == v || e == (v == 0 ? n - 1 : v - 1);
}

void shape_scratch_visible_from(shape_scratch_t *scratch, int32_t a)
{
    const int32_t n = scratch->contour->count;
    const point_t *p = scratch->contour->points;
    if (scratch->memo_side < 0)
        shape_scratch_memo_setup(scratch);
    shape_scratch_cone_candidates(a, scratch);
    clib_int_array_t *visible = &scratch->visible;
    visible->count = 0;
    int32_t blocker = -1; /* contour edge index */
    for (int32_t c = 0; c < scratch->candidates.count; c++) {
        const int32_t g = scratch->candidates.items[c];
        edge_head_t segment;
        edge_set_points(&segment, p[a], p[g]);
        if (blocker >= 0 && !edge_touches_vertex(blocker, a, n) &&
            !edge_touches_vertex(blocker, g, n) &&
            segments_intersect(&segment, &scratch->edge_heads[blocker]))
            continue;
        const int32_t hit = shape_scratch_probe(scratch, a, g);
        if (hit < 0) {
            int_array_push(visible, g);
            if (visible->items == NULL)
                return;
            continue;
        }
        /* The probe names the start point of the chain edge it met, which is either end of a
         * contour edge: keep whichever of the two edges there the segment meets. */
        const int32_t before = hit == 0 ? n - 1 : hit - 1;
        blocker = segments_intersect(&segment, &scratch->edge_heads[hit]) ? hit : before;
    }
    int_array_push(visible, a == 0 ? n - 1 : a - 1);
    int_array_push(visible, a);
    int_array_push(visible, a + 1 < n ? a + 1 : 0);
}
