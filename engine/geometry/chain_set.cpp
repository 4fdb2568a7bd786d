/*
 * X-monotone chains: building, copies, and the tests that work on them.
 */
#include "chain_set.h"

#include "chain_edge_crossings.h"
#include "geometry_arrays.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

/* A 64-bit coordinate expression narrowed for the searches (saturating). */
static int32_t clamp32(int64_t v)
{
    return geom_clamp_coord(v);
}

int chain_builder_init(chain_builder_t *builder, int32_t parameter)
{
    memset(builder, 0, sizeof(*builder));
    const int64_t magnitude = parameter < 0 ? -(int64_t)parameter : parameter;
    builder->clearance = clamp32(magnitude);
    builder->extent_offset = parameter >= 0 ? clamp32(-((int64_t)parameter + 1)) : clamp32(magnitude + 1);
    clib_int_array_reserve_step(128, &builder->splits);
    return builder->splits.items != NULL;
}

void chain_builder_free(chain_builder_t *builder)
{
    clib_int_array_free(&builder->splits);
}

void chain_builder_min_corner(chain_builder_t *builder)
{
    const chain_set_t *set = builder->target;
    int32_t x = INT32_MAX, y = INT32_MAX;
    for (int32_t i = 0; i < set->point_count; i++) {
        if (set->points[i].x < x)
            x = set->points[i].x;
        if (set->points[i].y < y)
            y = set->points[i].y;
    }
    builder->reference_x = x;
    builder->reference_y = y;
}

/* Frees the chains only (the points stay). */
/* The chains and all their edges are one block, the edges behind the chain records: a job of
 * many small pieces keeps hundreds of thousands of pair shapes, and one allocation per chain
 * set instead of one per chain halves the allocator's calls and its per-block overhead. */
static chain_t *chain_block_alloc(int32_t chain_count, int64_t edge_total)
{
    const size_t bytes =
        (size_t)chain_count * sizeof(chain_t) + (size_t)edge_total * sizeof(chain_edge_t);
    chain_t *chains = (chain_t *)malloc(bytes);
    if (chains != NULL)
        memset(chains, 0, (size_t)chain_count * sizeof(chain_t));
    return chains;
}

static chain_edge_t *chain_block_edges(chain_t *chains, int32_t chain_count)
{
    return (chain_edge_t *)(chains + chain_count);
}

static void chain_set_free_chains(chain_set_t *set)
{
    free(set->chains);
    set->chains = NULL;
    set->chain_count = 0;
}

/* Appends a split; the list grows to the next multiple of 64 when full. */
static int push_split(chain_builder_t *builder, int32_t index)
{
    clib_int_array_t *splits = &builder->splits;
    if (splits->count >= splits->capacity) {
        clib_int_array_grow64(splits);
        if (splits->items == NULL)
            return 0;
    }
    splits->items[splits->count++] = index;
    return 1;
}

/* The split walk (see chain_set_build). */
static int chain_set_split(chain_builder_t *builder)
{
    const chain_set_t *set = builder->target;
    const point_t *p = set->points;
    const int32_t n = set->point_count;
    builder->splits.count = 0;
    if (builder->open) {
        if (!push_split(builder, 0))
            return 0;
        int rising = p[1].x >= p[0].x;
        for (int32_t cur = 0; cur + 1 < n; cur++) {
            const int32_t x0 = p[cur].x, x1 = p[cur + 1].x;
            if ((rising && x1 < x0) || (!rising && x1 > x0)) {
                if (!push_split(builder, cur))
                    return 0;
                rising = !rising;
            }
        }
        return push_split(builder, n - 1);
    }
    int32_t start = 0;
    for (int32_t i = 1; i < n; i++) {
        if (p[i].x < p[start].x || (p[i].x == p[start].x && p[i].y > p[start].y))
            start = i;
    }
    if (!push_split(builder, start))
        return 0;
    int32_t cur = start;
    int rising = p[start + 1 < n ? start + 1 : 0].x >= p[start].x;
    do {
        const int32_t next = cur + 1 < n ? cur + 1 : 0;
        if ((rising && p[next].x < p[cur].x) || (!rising && p[next].x > p[cur].x)) {
            if (!push_split(builder, cur))
                return 0;
            rising = !rising;
        }
        cur = next;
    } while (cur != start);
    return 1;
}

/* Fills one chain edge from contour points s (its start, the smaller x) and e. */
static void fill_edge(chain_edge_t *edge, point_t *s, point_t e, int32_t clearance)
{
    edge->start = s;
    edge->dx = clamp32((int64_t)e.x - s->x);
    edge->dy = clamp32((int64_t)e.y - s->y);
    edge->min_y = s->y < e.y ? s->y : e.y;
    edge->max_y = s->y < e.y ? e.y : s->y;
    edge->end_x = e.x;
    if (edge->dx != 0 && edge->dy != 0) {
        const double dx = (double)((int64_t)e.x - s->x), dy = (double)((int64_t)e.y - s->y);
        edge->weighted_length = (float)(clearance * sqrt(dx * dx + dy * dy));
    } else {
        edge->weighted_length = 0.0f;
    }
}

/* Chains first by min_x; ties by their first point's index, forwards first, so that two builds
 * of one contour order their chains alike. */
static bool chain_before(const chain_t &x, const chain_t &y)
{
    if (x.min_x != y.min_x)
        return x.min_x < y.min_x;
    if (x.edges[0].start != y.edges[0].start)
        return x.edges[0].start < y.edges[0].start;
    return x.forward > y.forward;
}

/* The edges of chain k: from its split to the next one, all the way round for a lone split. */
static int32_t chain_edge_span(const int32_t *splits, int32_t split_count, int32_t k, int32_t n)
{
    const int32_t from = splits[k], to = splits[(k + 1) % split_count];
    const int32_t m = ((to - from) % n + n) % n;
    return m == 0 ? n : m;
}

int chain_set_build(chain_builder_t *builder)
{
    chain_set_t *set = builder->target;
    chain_set_free_chains(set);
    const int32_t n = set->point_count;
    if (n < 0)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        set->points[i].x = clamp32((int64_t)set->points[i].x - builder->reference_x);
        set->points[i].y = clamp32((int64_t)set->points[i].y - builder->reference_y);
    }
    if (builder->record_extents) {
        int32_t ex = INT32_MIN, ey = INT32_MIN;
        for (int32_t i = 0; i < n; i++) {
            if (set->points[i].x > ex)
                ex = set->points[i].x;
            if (set->points[i].y > ey)
                ey = set->points[i].y;
        }
        set->extent_x = ex;
        set->extent_y = ey;
        set->limit_x = clamp32((int64_t)ex + builder->extent_offset);
        set->limit_y = clamp32((int64_t)ey + builder->extent_offset);
    }
    if (n < 2 || !chain_set_split(builder))
        return n < 2;

    const int32_t *splits = builder->splits.items;
    const int32_t split_count = builder->splits.count;
    const int32_t chain_count = builder->open ? split_count - 1 : split_count;
    int64_t edge_total = 0;
    for (int32_t k = 0; k < chain_count; k++)
        edge_total += chain_edge_span(splits, split_count, k, n);
    set->chains = chain_block_alloc(chain_count, edge_total);
    if (set->chains == NULL)
        return 0;
    set->chain_count = (int16_t)chain_count;
    chain_edge_t *next_edges = chain_block_edges(set->chains, chain_count);
    point_t *p = set->points;
    for (int32_t k = 0; k < chain_count; k++) {
        chain_t *chain = &set->chains[k];
        const int32_t from = splits[k], to = splits[(k + 1) % split_count];
        const int32_t m = chain_edge_span(splits, split_count, k, n);
        chain->edges = next_edges;
        next_edges += m;
        chain->edge_count = (uint16_t)m;
        chain->forward = p[to].x >= p[from].x;
        chain->min_x = chain->forward ? p[from].x : p[to].x;
        chain->max_x = chain->forward ? p[to].x : p[from].x;
        chain->min_y = INT32_MAX;
        chain->max_y = INT32_MIN;
        /* Each edge starts where the one before ended: forwards from the split, or backwards
         * from the next one, wrapping round the contour. */
        int32_t s = chain->forward ? from : to;
        for (int32_t j = 0; j < m; j++) {
            const int32_t e = chain->forward ? (s + 1 < n ? s + 1 : 0) : (s > 0 ? s - 1 : n - 1);
            chain_edge_t *edge = &chain->edges[j];
            fill_edge(edge, &p[s], p[e], builder->clearance);
            if (edge->min_y < chain->min_y)
                chain->min_y = edge->min_y;
            if (edge->max_y > chain->max_y)
                chain->max_y = edge->max_y;
            s = e;
        }
    }
    if (chain_count >= 2)
        /* In place: the C library's sort takes a buffer from the heap for each set. */
        std::sort(set->chains, set->chains + chain_count, chain_before);
    return 1;
}

void chain_set_free(chain_set_t *set)
{
    chain_set_free_chains(set);
    free(set->points);
    memset(set, 0, sizeof(*set));
}

int chain_set_copy(chain_set_t *dst, const chain_set_t *src)
{
    *dst = *src;
    dst->points = NULL;
    dst->chains = NULL;
    dst->chain_count = 0;
    if (src->point_count > 0) {
        dst->points = (point_t *)malloc((size_t)src->point_count * sizeof(point_t));
        if (dst->points == NULL)
            goto fail;
        memcpy(dst->points, src->points, (size_t)src->point_count * sizeof(point_t));
    }
    if (src->chain_count > 0) {
        int64_t edge_total = 0;
        for (int32_t k = 0; k < src->chain_count; k++)
            edge_total += src->chains[k].edge_count;
        dst->chains = chain_block_alloc(src->chain_count, edge_total);
        if (dst->chains == NULL)
            goto fail;
        dst->chain_count = src->chain_count;
        chain_edge_t *next_edges = chain_block_edges(dst->chains, src->chain_count);
        for (int32_t k = 0; k < src->chain_count; k++) {
            const chain_t *from = &src->chains[k];
            chain_t *to = &dst->chains[k];
            *to = *from;
            to->edges = next_edges;
            next_edges += from->edge_count;
            for (int32_t j = 0; j < from->edge_count; j++) {
                to->edges[j] = from->edges[j];
                to->edges[j].start = dst->points + (from->edges[j].start - src->points);
            }
        }
    }
    return 1;
fail:
    chain_set_free(dst);
    return 0;
}

uint64_t chain_set_byte_size(const chain_set_t *set)
{
    uint64_t edges = 0;
    for (int32_t k = 0; k < set->chain_count; k++)
        edges += set->chains[k].edge_count;
    return CHAIN_SET_BYTES_PER_POINT * (uint64_t)(set->point_count > 0 ? set->point_count : 0) +
           CHAIN_SET_BYTES_PER_CHAIN * (uint64_t)(set->chain_count > 0 ? set->chain_count : 0) +
           CHAIN_SET_BYTES_PER_EDGE * edges;
}

void chain_set_reverse_points(chain_set_t *set)
{
    for (int32_t i = 0, j = set->point_count - 1; i < j; i++, j--) {
        const point_t t = set->points[i];
        set->points[i] = set->points[j];
        set->points[j] = t;
    }
}

int point_array_reflect(point_t o, point_array_t *dst, const chain_set_t *set)
{
    const int32_t n = set->point_count > 0 ? set->point_count : 0;
    if (!point_array_set_length(dst, n))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        dst->points[i].x = clamp32((int64_t)o.x - set->points[i].x);
        dst->points[i].y = clamp32((int64_t)o.y - set->points[i].y);
    }
    return 1;
}

/* ---- Searches ---------------------------------------------------------------------------- */

int32_t chain_edge_search(const chain_t *chain, int32_t lo, int32_t hi, int32_t x)
{
    const chain_edge_t *e = chain->edges;
    if (e[lo].end_x >= x)
        return lo;
    if (chain_edge_start_x(chain, hi) < x)
        return hi;
    /* e[lo] ends before x; the answer lies in (lo, hi]. */
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (e[mid].end_x >= x)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

int32_t chain_edge_search_last(const chain_t *chain, int32_t lo, int32_t hi, int32_t x)
{
    const chain_edge_t *e = chain->edges;
    if (chain_edge_start_x(chain, hi) <= x)
        return hi;
    if (chain_edge_start_x(chain, lo) > x)
        return lo;
    /* e[lo] starts at or before x, e[hi] after it; the answer lies in [lo, hi), and every mid
     * has an edge before it (start x = the end x of that edge). */
    while (hi - lo > 1) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (e[mid - 1].end_x <= x)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

int chain_edge_near_point(const chain_edge_t *edge, int32_t distance, int32_t x, int32_t y)
{
    const int64_t d = distance;
    if (!((int64_t)edge->start->x - d < x && x < (int64_t)edge->end_x + d))
        return 0;
    if (!((int64_t)edge->min_y - d < y && y < (int64_t)edge->max_y + d))
        return 0;
    if (edge->dx == 0 || edge->dy == 0)
        return 1;
    point_t p;
    p.x = x;
    p.y = y;
    return band_point_within(p, edge);
}

/* The grown-box test of a chain, strict on all sides. */
static int chain_box_holds(const chain_t *chain, int64_t d, int32_t x, int32_t y)
{
    return (int64_t)chain->min_x - d < x && x < (int64_t)chain->max_x + d &&
           (int64_t)chain->min_y - d < y && y < (int64_t)chain->max_y + d;
}

/* The edges of a chain that can lie near x within d, tested one by one. */
static int chain_near_point_range(const chain_t *chain, int32_t x, int32_t y, int32_t d)
{
    const int32_t last = chain->edge_count - 1;
    for (int32_t i = chain_edge_search(chain, 0, last, clamp32((int64_t)x - d)); i <= last; i++) {
        const chain_edge_t *edge = &chain->edges[i];
        if ((int64_t)edge->start->x - d >= x)
            break;
        if (chain_edge_near_point(edge, d, x, y))
            return 1;
    }
    return 0;
}

int chain_set_point_near(const chain_set_t *set, int32_t distance, int32_t x, int32_t y)
{
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        if ((int64_t)chain->min_x - distance >= x)
            break; /* every later chain starts further right */
        if (chain_box_holds(chain, distance, x, y) && chain_near_point_range(chain, x, y, distance))
            return 1;
    }
    return 0;
}

int chain_near_point_forward(const chain_t *chain, int32_t x, int32_t y, int32_t clearance)
{
    for (int32_t i = 0; i < chain->edge_count; i++) {
        const chain_edge_t *edge = &chain->edges[i];
        if ((int64_t)edge->start->x - clearance >= x)
            break;
        if (chain_edge_near_point(edge, clearance, x, y))
            return 1;
    }
    return 0;
}

int chain_near_point_backward(const chain_t *chain, int32_t x, int32_t y, int32_t clearance)
{
    for (int32_t i = chain->edge_count - 1; i >= 0; i--) {
        const chain_edge_t *edge = &chain->edges[i];
        if (!(x < (int64_t)edge->end_x + clearance))
            break;
        if (chain_edge_near_point(edge, clearance, x, y))
            return 1;
    }
    return 0;
}

/* 1 when (x, y) lies on the closed chain edge (exact). */
static int edge_holds_point(const chain_edge_t *edge, int32_t x, int32_t y)
{
    if (x < edge->start->x || x > edge->end_x || y < edge->min_y || y > edge->max_y)
        return 0;
    const point_t end = chain_edge_end(edge);
    return geom_cross((int64_t)end.x - edge->start->x, (int64_t)end.y - edge->start->y,
                      (int64_t)x - edge->start->x, (int64_t)y - edge->start->y) == 0;
}

int chain_set_classify_point(chain_scratch_t *scratch, const chain_set_t *set, int32_t x,
                             int32_t y)
{
    const int32_t c = scratch->clearance;
    int32_t crossings = 0, below = 0;
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        const int y_in_reach = (int64_t)chain->min_y - c < y && y < (int64_t)chain->max_y + c;
        if (chain->min_x > x) {
            if (!((int64_t)chain->min_x < (int64_t)x + c))
                break; /* every later chain starts further right */
            if (y_in_reach && chain_near_point_forward(chain, x, y, c))
                return 0;
            continue;
        }
        if (chain->max_x < x) {
            if (x < (int64_t)chain->max_x + c && y_in_reach && chain_near_point_backward(chain, x, y, c))
                return 0;
            continue;
        }
        /* The chain spans x. Lying wholly above or below the point and out of its reach, it
         * is crossed by the vertical line exactly once when x < max x (the edges' half-open x
         * ranges [start x, end x) tile [min x, max x), vertical ones being empty) and never when
         * x = max x, and that edge lies strictly above or below the point: no walk is needed. */
        if (!y_in_reach && (y < chain->min_y || y > chain->max_y)) {
            if (x < chain->max_x) {
                crossings++;
                if (y > chain->max_y)
                    below++; /* the point lies above the edge */
            }
            continue;
        }
        /* One walk serves the near test (the edges from the first that ends
         * at or right of x - c while an edge starts left of x + c) and the crossing count (the
         * edges from the first that ends at or right of x while an edge starts at or left of
         * x). Near or on the outline answers 0 whichever edge finds it, so the two tests may
         * share the walk in any order. */
        const int32_t last = chain->edge_count - 1;
        const int32_t from = y_in_reach && c > 0 ? clamp32((int64_t)x - c) : x;
        for (int32_t i = chain_edge_search(chain, 0, last, from); i <= last; i++) {
            const chain_edge_t *edge = &chain->edges[i];
            const int32_t sx = edge->start->x;
            const int near_reach = y_in_reach && (int64_t)sx - c < x;
            if (!near_reach && sx > x)
                break;
            if (near_reach && chain_edge_near_point(edge, c, x, y))
                return 0;
            /* With no clearance the near test is never met, so a point on the outline is
             * caught here by the edges that reach x. */
            if (sx > x || edge->end_x < x)
                continue;
            if (edge_holds_point(edge, x, y))
                return 0;
            if (!(x < edge->end_x))
                continue;
            /* min x <= x < max x: a vertex on the line is counted by exactly one of the two
             * edges that pass through it, and by none where the outline only touches the line. */
            crossings++;
            const point_t end = chain_edge_end(edge);
            const geom_wide_t side = geom_cross((int64_t)end.x - edge->start->x,
                                                (int64_t)end.y - edge->start->y,
                                                (int64_t)x - edge->start->x,
                                                (int64_t)y - edge->start->y);
            if (side > 0)
                below++; /* the point lies above the edge */
        }
    }
    if (crossings > 0 && below != crossings)
        return (below & 1) ? 1 : 2;
    return 2;
}

/* ---- Crossings --------------------------------------------------------------------------- */

/* A chain edge moved by (ox, oy), its start held in *start. */
static void edge_moved(chain_edge_t *out, point_t *start, const chain_edge_t *edge, int64_t ox,
                       int64_t oy)
{
    start->x = clamp32(edge->start->x + ox);
    start->y = clamp32(edge->start->y + oy);
    *out = *edge;
    out->start = start;
    out->end_x = clamp32(edge->end_x + ox);
    out->min_y = clamp32(edge->min_y + oy);
    out->max_y = clamp32(edge->max_y + oy);
}

/* The clip in the frame the hits are computed in (before *hits->offset is added); an end of the
 * clip at the coordinate range's end reaches without bound, as a point beyond it is clamped onto
 * it. */
typedef struct frame_clip_t {
    int64_t min_x, min_y, max_x, max_y;
} frame_clip_t;

static void clip_in_frame_at(const hit_clip_t *c, const point_t *offset, frame_clip_t *out)
{
    const int64_t ox = offset != NULL ? offset->x : 0;
    const int64_t oy = offset != NULL ? offset->y : 0;
    out->min_x = c->min_x == INT32_MIN ? INT64_MIN : c->min_x - ox;
    out->min_y = c->min_y == INT32_MIN ? INT64_MIN : c->min_y - oy;
    out->max_x = c->max_x == INT32_MAX ? INT64_MAX : c->max_x - ox;
    out->max_y = c->max_y == INT32_MAX ? INT64_MAX : c->max_y - oy;
}

static void clip_in_frame(const chain_hits_t *hits, frame_clip_t *out)
{
    clip_in_frame_at(hits->clip, hits->offset, out);
}

/* 0 when no crossing of an edge inside the box [x0, x1] x [y0, y1] can be kept: every crossing
 * chain_edge_pair_hits reports lies in both edges' boxes, give or take the one unit its
 * truncation may move it. */
static int clip_reaches(const frame_clip_t *clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    return x0 - 1 <= clip->max_x && clip->min_x <= x1 + 1 && y0 - 1 <= clip->max_y &&
           clip->min_y <= y1 + 1;
}

void chain_pair_hits(const chain_t *outer, int32_t outer_lo, int32_t outer_hi, const point_t *offset,
                     const chain_t *inner, int32_t inner_lo, int32_t inner_hi, chain_hits_t *hits)
{
    const chain_edge_t *in = inner->edges;
    frame_clip_t clip = {0, 0, 0, 0};
    if (hits->clip != NULL) {
        clip_in_frame(hits, &clip);
        if (!clip_reaches(&clip, inner->min_x, inner->min_y, inner->max_x, inner->max_y))
            return;
    }
    const int64_t ox = offset->x, oy = offset->y;
    int32_t cursor = inner_lo;
    for (int32_t o = outer_lo; o <= outer_hi; o++) {
        /* The moved edge's box first: a third of the edges miss the inner chain's y-range,
         * and most of the others meet no inner edge. The moved edge itself is made for the
         * first inner edge it meets. */
        const chain_edge_t *edge = &outer->edges[o];
        const int32_t min_y = clamp32(edge->min_y + oy), max_y = clamp32(edge->max_y + oy);
        if (max_y < inner->min_y || min_y > inner->max_y)
            continue;
        const int32_t sx = clamp32(edge->start->x + ox), end_x = clamp32(edge->end_x + ox);
        if (hits->clip != NULL && !clip_reaches(&clip, sx, min_y, end_x, max_y))
            continue;
        /* Bring the cursor to the first inner edge that reaches the outer edge's start: one
         * step when the next edge does, else a bisection over the rest. */
        if (in[cursor].end_x < sx && cursor < inner_hi) {
            if (in[cursor + 1].end_x >= sx)
                cursor++;
            else
                cursor = chain_edge_search(inner, cursor + 1, inner_hi, sx);
        }
        chain_edge_t moved;
        point_t start;
        int made = 0;
        for (int32_t i = cursor; i <= inner_hi && in[i].start->x <= end_x; i++) {
            if (in[i].max_y < min_y || in[i].min_y > max_y || in[i].end_x < sx)
                continue;
            if (hits->clip != NULL &&
                !clip_reaches(&clip, in[i].start->x, in[i].min_y, in[i].end_x, in[i].max_y))
                continue;
            if (!made) {
                edge_moved(&moved, &start, edge, ox, oy);
                made = 1;
            }
            chain_edge_pair_hits(&moved, hits, &in[i]);
        }
    }
}

void chain_sets_intersect(const chain_set_t *a, chain_hits_t *hits, const point_t *a_offset,
                          const chain_set_t *b, const point_t *b_corner, const point_t *b_offset)
{
    const int64_t sx = (int64_t)a_offset->x - b_offset->x;
    const int64_t sy = (int64_t)a_offset->y - b_offset->y;
    for (int32_t ka = 0; ka < a->chain_count; ka++) {
        const chain_t *qa = &a->chains[ka];
        const int64_t ax0 = qa->min_x + sx, ax1 = qa->max_x + sx;
        const int64_t ay0 = qa->min_y + sy, ay1 = qa->max_y + sy;
        if (ax0 > b->extent_x)
            break; /* every later chain lies further right */
        if (!chain_boxes_meet(ax0, ay0, ax1, ay1, b_corner->x, b_corner->y, b->extent_x,
                              b->extent_y))
            continue;
        for (int32_t kb = 0; kb < b->chain_count; kb++) {
            const chain_t *qb = &b->chains[kb];
            if (qb->min_x > ax1)
                break;
            if (!chain_boxes_meet(ax0, ay0, ax1, ay1, qb->min_x, qb->min_y, qb->max_x, qb->max_y))
                continue;
            /* Each range runs from the first edge that reaches the other chain's min x to the
             * last that starts at or before its max x (both in the chain's own frame). */
            const int32_t a_last = qa->edge_count - 1, b_last = qb->edge_count - 1;
            int32_t a_lo = 0, b_lo = 0, a_hi = a_last, b_hi = b_last;
            if (ax0 < qb->min_x)
                a_lo = chain_edge_search(qa, 0, a_last, clamp32(qb->min_x - sx));
            else if (ax0 > qb->min_x)
                b_lo = chain_edge_search(qb, 0, b_last, clamp32(ax0));
            if (ax1 > qb->max_x)
                a_hi = chain_edge_search_last(qa, a_lo, a_last, clamp32(qb->max_x - sx));
            else if (ax1 < qb->max_x)
                b_hi = chain_edge_search_last(qb, b_lo, b_last, clamp32(ax1));
            point_t to_inner;
            if (a_hi - a_lo <= b_hi - b_lo) {
                to_inner.x = clamp32(sx);
                to_inner.y = clamp32(sy);
                hits->offset = b_offset;
                chain_pair_hits(qa, a_lo, a_hi, &to_inner, qb, b_lo, b_hi, hits);
            } else {
                to_inner.x = clamp32(-sx);
                to_inner.y = clamp32(-sy);
                hits->offset = a_offset;
                chain_pair_hits(qb, b_lo, b_hi, &to_inner, qa, a_lo, a_hi, hits);
            }
        }
    }
}

int chain_edge_reaches_clip(const chain_edge_t *edge, const point_t *at, const hit_clip_t *clip)
{
    frame_clip_t frame;
    clip_in_frame_at(clip, at, &frame);
    return clip_reaches(&frame, edge->start->x, edge->min_y, edge->end_x, edge->max_y);
}

int chain_clip_frame_unclamped(const hit_clip_t *clip, const point_t *at)
{
    frame_clip_t f;
    clip_in_frame_at(clip, at, &f);
    const int64_t lo = (int64_t)INT32_MIN + 2, hi = (int64_t)INT32_MAX - 2;
    return (f.min_x == INT64_MIN || (f.min_x >= lo && f.min_x <= hi)) &&
           (f.min_y == INT64_MIN || (f.min_y >= lo && f.min_y <= hi)) &&
           (f.max_x == INT64_MAX || (f.max_x >= lo && f.max_x <= hi)) &&
           (f.max_y == INT64_MAX || (f.max_y >= lo && f.max_y <= hi));
}

/* One role of chain_edges_clip_hit: the outer edge moved by the clamped shift into the inner
 * edge's frame, as chain_pair_hits moves it, and the crossings reported from there. */
static int clip_role_hit(const chain_edge_t *outer, const point_t *outer_at,
                         const chain_edge_t *inner, const point_t *inner_at, const hit_clip_t *clip)
{
    const int64_t sx = (int64_t)outer_at->x - inner_at->x;
    const int64_t sy = (int64_t)outer_at->y - inner_at->y;
    chain_edge_t moved;
    point_t start;
    edge_moved(&moved, &start, outer, clamp32(sx), clamp32(sy));
    frame_clip_t frame;
    clip_in_frame_at(clip, inner_at, &frame);
    if (!clip_reaches(&frame, moved.start->x, moved.min_y, moved.end_x, moved.max_y) ||
        !clip_reaches(&frame, inner->start->x, inner->min_y, inner->end_x, inner->max_y))
        return 0;
    /* chain_edge_pair_hits appends at most two points: the buffer never grows. */
    chain_hit_t buffer[4];
    chain_hits_t scratch;
    scratch.tag = 0;
    scratch.hits.items = buffer;
    scratch.hits.count = 0;
    scratch.hits.capacity = 4;
    scratch.offset = inner_at;
    scratch.clip = clip;
    chain_edge_pair_hits(&moved, &scratch, inner);
    return scratch.hits.count > 0;
}

int chain_edges_clip_hit(const chain_edge_t *a, const point_t *a_at, const chain_edge_t *b,
                         const point_t *b_at, const hit_clip_t *clip)
{
    return clip_role_hit(a, a_at, b, b_at, clip) || clip_role_hit(b, b_at, a, a_at, clip);
}

int chain_set_visit_box(const chain_set_t *set, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        chain_edge_visit_t visit, void *context)
{
    return chain_set_walk_box(
        set, x0, y0, x1, y1, [](const chain_t *) { return false; },
        [&](const chain_t *chain, const chain_edge_t *e) { return visit(context, chain, e); });
}

/* Stops chain_set_visit_box at the first edge it meets. */
static int visit_stop_at_any(void *context, const chain_t *chain, const chain_edge_t *edge)
{
    (void)context;
    (void)chain;
    (void)edge;
    return 1;
}

int chain_set_box_clear(const chain_set_t *set, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return chain_set_visit_box(set, x0, y0, x1, y1, visit_stop_at_any, NULL) == 0;
}

typedef struct edge_hits_context_t {
    chain_hits_t *hits;
    const chain_edge_t *edge;
} edge_hits_context_t;

static int visit_edge_hits(void *context, const chain_t *chain, const chain_edge_t *e)
{
    (void)chain;
    const edge_hits_context_t *c = (const edge_hits_context_t *)context;
    chain_edge_pair_hits(c->edge, c->hits, e);
    return 0;
}

void chain_set_edge_hits(chain_hits_t *hits, const chain_set_t *set, const chain_edge_t *edge)
{
    edge_hits_context_t context = {hits, edge};
    chain_set_visit_box(set, edge->start->x, edge->min_y, edge->end_x, edge->max_y,
                        visit_edge_hits, &context);
}
