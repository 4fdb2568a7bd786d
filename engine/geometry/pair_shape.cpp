#include "pair_shape.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chain_queries.h"
#include "edge_ring.h"
#include "geometry_arrays.h"
#include "orientation_key.h"
#include "polygon.h"

static inline point_t pt_make(int32_t x, int32_t y)
{
    point_t p;
    p.x = x;
    p.y = y;
    return p;
}

/* ---- Workspace ------------------------------------------------------------------------------ */

#define PAIR_BUFFER_POINTS 256
#define PAIR_SCRATCH_POINTS 128

int pair_workspace_init(pair_workspace_t *w, int32_t d)
{
    memset(w, 0, sizeof(*w));
    w->link = &w->union_tracer;
    w->distance = d;
    w->hole_margin = d + 1;
    vertex_filter_init(&w->filter);
    pocket_fit_state_init(&w->fit);
    part_sum_cover_init(&w->cover);
    int ok = outline_tracer_init(&w->union_tracer.tracer) &&
             part_union_tracer_extra_init(&w->union_tracer) && chain_builder_init(&w->builder, d);
    w->union_tracer.tracer.filter = &w->filter;
    ok = ok && polygon_reserve(&w->scratch_contour, PAIR_SCRATCH_POINTS, 0) &&
         polygon_reserve(&w->scratch[0], PAIR_SCRATCH_POINTS, 0) &&
         polygon_reserve(&w->scratch[1], PAIR_SCRATCH_POINTS, 0) &&
         point_array_set_length(&w->points, PAIR_BUFFER_POINTS);
    w->points.count = 0;
    w->ints = (int32_t *)calloc(PAIR_BUFFER_POINTS, sizeof(int32_t));
    w->int_capacity = w->ints != NULL ? PAIR_BUFFER_POINTS : 0;
    return ok && w->ints != NULL;
}

void pair_workspace_free(pair_workspace_t *w)
{
    part_union_tracer_extra_free(&w->union_tracer);
    outline_tracer_cleanup(&w->union_tracer.tracer);
    chain_builder_free(&w->builder);
    vertex_filter_free(&w->filter);
    polygon_free(&w->scratch_contour);
    polygon_free(&w->scratch[0]);
    polygon_free(&w->scratch[1]);
    point_array_free(&w->points);
    free(w->ints);
    pocket_fit_state_free(&w->fit);
    part_sum_cover_free(&w->cover);
    memset(w, 0, sizeof(*w));
}

/* ---- Frees, copies and sizes ---------------------------------------------------------------- */

void pair_shape_free(nfp_shape_t *shape)
{
    chain_set_free(&shape->outline);
    index_list_set_free(shape->regions);
    free(shape->marked);
    shape_list_free(shape->holes, shape->hole_count);
    memset(shape, 0, sizeof(*shape));
}

region_list_t *region_list_copy(const region_list_t *src)
{
    if (src == NULL)
        return NULL;
    region_list_t *dst = (region_list_t *)calloc(1, sizeof(region_list_t));
    if (dst == NULL)
        return NULL;
    if (src->count > 0) {
        dst->items = (span_list_t *)calloc((size_t)src->count, sizeof(span_list_t));
        if (dst->items == NULL) {
            free(dst);
            return NULL;
        }
        dst->capacity = src->count;
    }
    for (int32_t i = 0; i < src->count; i++) {
        const span_list_t *s = &src->items[i];
        span_list_t *d = &dst->items[i];
        d->vertex_total = s->vertex_total;
        if (s->span_count > 0) {
            d->spans = (vertex_span_t *)malloc((size_t)s->span_count * sizeof(vertex_span_t));
            if (d->spans == NULL) {
                dst->count = i;
                index_list_set_free(dst);
                return NULL;
            }
            memcpy(d->spans, s->spans, (size_t)s->span_count * sizeof(vertex_span_t));
        }
        d->span_count = s->span_count;
    }
    dst->count = src->count;
    return dst;
}

void region_list_clear(region_list_t *regions)
{
    for (int32_t i = 0; i < regions->count; i++) {
        free(regions->items[i].spans);
        regions->items[i].spans = NULL;
    }
    regions->count = 0;
}

int region_list_grow(region_list_t *regions)
{
    const int32_t grown = regions->capacity == 0 ? 1 : regions->capacity * 2;
    span_list_t *items =
        (span_list_t *)realloc(regions->items, (size_t)grown * sizeof(span_list_t));
    if (items == NULL)
        return 0;
    memset(items + regions->capacity, 0, (size_t)(grown - regions->capacity) * sizeof(*items));
    regions->items = items;
    regions->capacity = grown;
    return 1;
}

int hole_list_copy(nfp_hole_t **dst, const nfp_hole_t *src, int32_t count)
{
    *dst = NULL;
    if (count <= 0)
        return 1;
    nfp_hole_t *holes = (nfp_hole_t *)calloc((size_t)count, sizeof(nfp_hole_t));
    if (holes == NULL)
        return 0;
    for (int32_t i = 0; i < count; i++) {
        holes[i] = src[i];
        memset(&holes[i].contour, 0, sizeof(chain_set_t));
        holes[i].regions = NULL;
        const int ok = chain_set_copy(&holes[i].contour, &src[i].contour) &&
                       (src[i].regions == NULL ||
                        (holes[i].regions = region_list_copy(src[i].regions)) != NULL);
        if (!ok) {
            shape_list_free(holes, i + 1);
            return 0;
        }
    }
    *dst = holes;
    return 1;
}

int shape_copy(nfp_shape_t *dst, const nfp_shape_t *src)
{
    const uint16_t references = dst->reference_count;
    pair_shape_free(dst);
    dst->reference_count = references;
    int ok = chain_set_copy(&dst->outline, &src->outline);
    if (ok && src->regions != NULL)
        ok = (dst->regions = region_list_copy(src->regions)) != NULL;
    if (ok && src->marked_count > 0) {
        dst->marked = (uint16_t *)malloc((size_t)src->marked_count * sizeof(uint16_t));
        ok = dst->marked != NULL;
        if (ok) {
            memcpy(dst->marked, src->marked, (size_t)src->marked_count * sizeof(uint16_t));
            dst->marked_count = dst->marked_capacity = src->marked_count;
        }
    }
    if (ok) {
        ok = hole_list_copy(&dst->holes, src->holes, src->hole_count);
        dst->hole_count = ok ? src->hole_count : 0;
    }
    if (ok) {
        dst->inner_min_x = src->inner_min_x;
        dst->inner_min_y = src->inner_min_y;
        dst->inner_max_x = src->inner_max_x;
        dst->inner_max_y = src->inner_max_y;
    }
    if (!ok) {
        pair_shape_free(dst);
        dst->reference_count = references;
    }
    return ok;
}

void band_list_free(band_list_t *list)
{
    for (int32_t i = 0; list->items != NULL && i < list->count; i++) {
        free(list->items[i].segment.start);
        free(list->items[i].clips);
    }
    free(list->items);
    list->items = NULL;
    list->count = 0;
}

void shape_band_lists_free(shape_band_lists_t *bands, const nfp_shape_t *shape)
{
    if (bands == NULL)
        return;
    band_list_free(&bands->outline);
    if (bands->holes != NULL) {
        for (int32_t i = 0; i < shape->hole_count; i++)
            band_list_free(&bands->holes[i]);
        free(bands->holes);
    }
    bands->holes = NULL;
}

uint64_t index_list_set_byte_size(const region_list_t *regions)
{
    uint64_t n = PAIR_REGION_LIST_BYTES;
    for (int32_t i = 0; i < regions->count; i++)
        n += PAIR_REGION_BYTES + (uint64_t)PAIR_SPAN_BYTES * (uint64_t)regions->items[i].span_count;
    return n;
}

uint64_t shape_list_byte_size(const nfp_hole_t *holes, int32_t count)
{
    uint64_t n = 0;
    for (int32_t i = 0; i < count; i++) {
        n += chain_set_byte_size(&holes[i].contour) + PAIR_HOLE_BYTES;
        if (holes[i].regions != NULL)
            n += index_list_set_byte_size(holes[i].regions);
    }
    return n;
}

uint64_t shape_byte_size(const nfp_shape_t *shape)
{
    uint64_t n = chain_set_byte_size(&shape->outline) + PAIR_SHAPE_BYTES +
                 (uint64_t)PAIR_MARK_BYTES * shape->marked_capacity +
                 shape_list_byte_size(shape->holes, shape->hole_count);
    if (shape->regions != NULL)
        n += index_list_set_byte_size(shape->regions);
    return n;
}

static uint64_t band_list_bytes(const band_list_t *list, uint64_t head)
{
    uint64_t n = head;
    for (int32_t i = 0; i < list->count; i++)
        n += PAIR_BAND_BYTES + (uint64_t)PAIR_BAND_CLIP_BYTES * (uint64_t)list->items[i].clip_count;
    return n;
}

uint64_t shape_band_lists_byte_size(const shape_band_lists_t *bands, const nfp_shape_t *shape)
{
    uint64_t n = band_list_bytes(&bands->outline, PAIR_BAND_LIST_BYTES);
    for (int32_t i = 0; bands->holes != NULL && i < shape->hole_count; i++)
        n += band_list_bytes(&bands->holes[i], PAIR_HOLE_BAND_LIST_BYTES);
    return n;
}

/* ---- Band point tests ----------------------------------------------------------------------- */

int band_list_contains_point(const band_list_t *list, int32_t dist, int32_t x, int32_t y)
{
    const int64_t px = x, py = y, d = dist;
    for (int32_t i = 0; i < list->count; i++) {
        const chain_edge_t *b = &list->items[i].segment;
        const int64_t ox = b->start->x;
        if (!(ox - d < px && px < (int64_t)b->end_x + d && (int64_t)b->min_y - d < py &&
              py < (int64_t)b->max_y + d))
            continue;
        if (b->dx == 0 || b->dy == 0 || band_point_within(pt_make(x, y), b))
            return 1;
    }
    return 0;
}

int shape_bands_contain_point(int32_t dist, const shape_band_lists_t *bands,
                              const nfp_shape_t *shape, int32_t x, int32_t y)
{
    if (band_list_contains_point(&bands->outline, dist, x, y))
        return 1;
    for (int32_t i = 0; bands->holes != NULL && i < shape->hole_count; i++)
        if (band_list_contains_point(&bands->holes[i], dist, x, y))
            return 1;
    return 0;
}

/* ---- Builders ------------------------------------------------------------------------------- */

/* The outline into the shape's own arrays and its chains, translated to the origin. */
static int outline_build(pair_workspace_t *w, nfp_shape_t *shape, const point_t *points,
                         int32_t count)
{
    shape->reference_count = 0;
    shape->regions = NULL;
    shape->outline.point_count = 0;
    inner_box_set(shape);
    if (count <= 0)
        return 1;
    shape->outline.points = (point_t *)malloc((size_t)count * sizeof(point_t));
    if (shape->outline.points == NULL)
        return 0;
    memcpy(shape->outline.points, points, (size_t)count * sizeof(point_t));
    shape->outline.point_count = (int16_t)count;
    w->builder.target = &shape->outline;
    w->builder.record_extents = 1;
    w->builder.open = 0;
    chain_builder_min_corner(&w->builder);
    if (!chain_set_build(&w->builder))
        return 0;
    inner_box_set(shape);
    return 1;
}

/* The clockwise convex hull of every vertex of a part of A minus every vertex of a part of B
 * into the workspace's point buffer. Result 0 without storage. */
static int difference_hull(pair_workspace_t *w, const part_list_t *first, const part_list_t *second)
{
    int64_t na = 0, nb = 0;
    for (int32_t i = 0; i < first->count; i++)
        na += first->parts[i].count;
    for (int32_t j = 0; j < second->count; j++)
        nb += second->parts[j].count;
    w->points.count = 0;
    if (na + nb + 4 > INT32_MAX)
        return 0;
    point_t *a = (point_t *)malloc((size_t)(na > 0 ? na : 1) * sizeof(point_t));
    point_t *b = (point_t *)malloc((size_t)(nb > 0 ? nb : 1) * sizeof(point_t));
    int ok = a != NULL && b != NULL &&
             point_array_set_length(&w->points, (int32_t)(na + nb < 4 ? 4 : na + nb));
    if (ok) {
        int64_t k = 0;
        for (int32_t i = 0; i < first->count; i++)
            for (int32_t v = 0; v < first->parts[i].count; v++)
                a[k++] = convex_part_vertex(&first->parts[i], v);
        k = 0;
        for (int32_t j = 0; j < second->count; j++)
            for (int32_t v = 0; v < second->parts[j].count; v++)
                b[k++] = convex_part_vertex(&second->parts[j], v);
        const int32_t m =
            points_difference_hull(a, (int32_t)na, b, (int32_t)nb, w->points.points);
        ok = m >= 0;
        w->points.count = m > 0 ? m : 0;
    }
    free(a);
    free(b);
    return ok;
}

/* The outline of the union of the part sums, or 0 when it cannot be traced (the walk given up or
 * out of memory, or too many points for a pair shape). The points are left in the tracer's
 * result polygon. */
static int trace_union(pair_workspace_t *w, const part_list_t *first, const part_list_t *second,
                       int outer_only, polygon_t **out)
{
    outline_tracer_t *tr = &w->union_tracer.tracer;
    tr->use_reach = 0;
    /* Sums that add nothing to the outline cost the walk steps at every edge they reach: those
     * with no edge that can lie on the outline go when no hole is searched, else those inside
     * another sum. */
    const int summed =
        outer_only
            ? part_sum_cover_outer_loops(&w->cover, first, second, tr)
            : part_sums_to_loops_except(
                  tr, first, second,
                  part_sum_cover_mark(&w->cover, first, second,
                                      first->pocket_edges || second->pocket_edges, tr));
    if (!summed)
        return 0;
    int ok = 1;
    if (tr->loop_count == 1) {
        ok = tracer_loop_to_polygon(&tr->loops[0], &tr->result);
    } else if (tr->loop_count > 1) {
        tracer_sort_loops(tr);
        tr->walk_limit = 0;
        ok = tracer_start(tr) && tracer_walk(tr);
        int any_mark = 0;
        for (int32_t i = 0; ok && i < tr->result.count && i < tr->mark_count && !any_mark; i++)
            any_mark = tr->marks[i] != 0;
        if (ok)
            vertices_remove_collinear_chained(&w->filter, &tr->result,
                                              any_mark ? tr->marks : NULL);
    } else {
        tr->result.count = 0;
    }
    /* The loop tree was built over the reach boxes: no later walk may take it. */
    if (tr->use_reach)
        tr->loop_tree_loops = 0;
    tr->use_reach = 0;
    *out = &tr->result;
    return ok && tr->result.count <= PAIR_SHAPE_MAX_POINTS;
}

static int pocket_accepted(const pocket_list_t *p)
{
    return p != NULL && p->any_accepted;
}

static int pocket_important(const pocket_list_t *p)
{
    return p != NULL && p->any_important;
}

static int32_t box_width(const polygon_t *p)
{
    return geom_clamp_coord((int64_t)p->max_x - p->min_x);
}

static int32_t box_height(const polygon_t *p)
{
    return geom_clamp_coord((int64_t)p->max_y - p->min_y);
}

/* Chooses the piece whose pockets may host the other (host_chosen, host_pockets and the guest's
 * size); 1 when the hole search has pockets to look at. */
static int choose_host(pair_workspace_t *w)
{
    const pair_hole_piece_t *A = &w->first, *B = &w->second;
    w->host_chosen = 0;
    w->host_pockets = NULL;
    if (box_height(B->outline) < box_height(A->outline)) {
        if (pocket_accepted(A->pockets) && box_width(A->outline) >= box_width(B->outline)) {
            w->host_chosen = 1;
            w->host_pockets = A->pockets;
            w->guest_width = box_width(B->outline);
            w->guest_height = box_height(B->outline);
        }
    } else if (pocket_accepted(B->pockets) && box_width(B->outline) >= box_width(A->outline)) {
        w->host_chosen = 2;
        w->host_pockets = B->pockets;
        w->guest_width = box_width(A->outline);
        w->guest_height = box_height(A->outline);
    }
    return w->host_chosen != 0 ||
           (pocket_important(A->pockets) && pocket_important(B->pockets));
}

/* 1 when the shape's build searches holes after the outline (search_holes). */
static int holes_searched(pair_workspace_t *w)
{
    return w->first.outline != NULL && w->second.outline != NULL &&
           w->first.outline != w->second.outline && choose_host(w);
}

/* The hole search of a pair of distinct outlines whose host is chosen (holes_searched); the found
 * holes move into the shape. */
static int search_holes(pair_workspace_t *w, nfp_shape_t *shape)
{
    const pair_hole_piece_t *A = &w->first, *B = &w->second;
    part_union_tracer_t *t = &w->union_tracer;
    const int both_important = pocket_important(A->pockets) && pocket_important(B->pockets);
    const part_union_piece_t first = {A->outline, A->parts, A->pockets};
    const part_union_piece_t second = {B->outline, B->parts, B->pockets};
    /* The reference of a pair spanning the whole range is its low end, whose negation
     * saturates. */
    if (!part_union_tracer_aim(t, shape, geom_clamp_coord(-(int64_t)w->builder.reference_x),
                               geom_clamp_coord(-(int64_t)w->builder.reference_y), &first,
                               &second, &w->builder))
        return 0;
    int marked = 0;
    if (w->host_chosen != 0) {
        const pocket_list_t *h = w->host_pockets;
        for (int32_t k = 0; k < h->count; k++) {
            const pocket_t *p = &h->pockets[k];
            if (p->accepted && p->width > w->guest_width && p->height > w->guest_height)
                marked += part_union_mark_pocket(t, w->host_chosen == 1, k);
        }
    }
    if (both_important) {
        for (int side = 0; side < 2; side++) {
            const pocket_list_t *h = side == 0 ? A->pockets : B->pockets;
            for (int32_t k = 0; k < h->count; k++)
                if (h->pockets[k].important)
                    marked += part_union_mark_pocket(t, side == 0, k);
        }
    }
    if (marked == 0 || !part_union_collect_candidates(t))
        return 1;
    if (!part_union_find_holes(t))
        return 0;
    if (t->hole_count > 0) {
        shape->holes = (nfp_hole_t *)malloc((size_t)t->hole_count * sizeof(nfp_hole_t));
        if (shape->holes == NULL)
            return 0;
        memcpy(shape->holes, t->holes, (size_t)t->hole_count * sizeof(nfp_hole_t));
        shape->hole_count = t->hole_count;
        memset(t->holes, 0, (size_t)t->hole_count * sizeof(nfp_hole_t));
        t->hole_count = 0;
    }
    return 1;
}

/* ---- pieces whose vertex differences leave the coordinate range ---- */

/* The box of a piece's parts and outline, wide. 0 when it has no part. */
static int piece_box(const part_list_t *parts, const polygon_t *outline, int64_t box[4])
{
    if (parts->count <= 0)
        return 0;
    box[0] = box[1] = INT64_MAX;
    box[2] = box[3] = INT64_MIN;
    for (int32_t i = 0; i < parts->count; i++) {
        const convex_part_t *c = &parts->parts[i];
        box[0] = c->min_x < box[0] ? c->min_x : box[0];
        box[1] = c->min_y < box[1] ? c->min_y : box[1];
        box[2] = c->max_x > box[2] ? c->max_x : box[2];
        box[3] = c->max_y > box[3] ? c->max_y : box[3];
    }
    if (outline != NULL && outline->count > 0) {
        box[0] = outline->min_x < box[0] ? outline->min_x : box[0];
        box[1] = outline->min_y < box[1] ? outline->min_y : box[1];
        box[2] = outline->max_x > box[2] ? outline->max_x : box[2];
        box[3] = outline->max_y > box[3] ? outline->max_y : box[3];
    }
    return 1;
}

static int fits_coord(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

/* A piece's outline, pockets and parts moved so that their box starts at the origin, in storage
 * of its own; `piece` points at them. */
typedef struct moved_piece_t {
    polygon_t outline;
    pocket_list_t pockets;
    part_list_t parts;
    pair_hole_piece_t piece;
} moved_piece_t;

static void moved_piece_free(moved_piece_t *m)
{
    polygon_free(&m->outline);
    pocket_list_free(&m->pockets);
    part_list_free(&m->parts);
}

/* A coordinate of the piece less its box's corner: within the box's extent, which the caller
 * has checked fits the range. */
static int32_t moved_coord(int32_t v, int64_t corner)
{
    return (int32_t)((int64_t)v - corner);
}

/* Moves the piece by (-box[0], -box[1]); the caller has checked that its box fits the range once
 * moved. 1, or 0 out of memory (what was made is freed by moved_piece_free). */
static int moved_piece_make(moved_piece_t *m, const pair_hole_piece_t *source,
                            const part_list_t *parts, const int64_t box[4])
{
    polygon_init(&m->outline);
    pocket_list_init(&m->pockets);
    part_list_init(&m->parts);
    const int64_t ox = box[0], oy = box[1];
    if (!part_list_copy(&m->parts, parts))
        return 0;
    for (int32_t i = 0; i < m->parts.count; i++) {
        convex_part_t *c = &m->parts.parts[i];
        c->min_x = moved_coord(c->min_x, ox);
        c->min_y = moved_coord(c->min_y, oy);
        c->max_x = moved_coord(c->max_x, ox);
        c->max_y = moved_coord(c->max_y, oy);
        for (int32_t k = 0; k < c->count; k++) {
            part_edge_t *e = &c->edges[k];
            e->start_x = moved_coord(e->start_x, ox);
            e->start_y = moved_coord(e->start_y, oy);
            e->min_x = moved_coord(e->min_x, ox);
            e->min_y = moved_coord(e->min_y, oy);
            e->max_x = moved_coord(e->max_x, ox);
            e->max_y = moved_coord(e->max_y, oy);
        }
    }
    m->piece.parts = &m->parts;
    m->piece.outline = NULL;
    m->piece.pockets = NULL;
    const polygon_t *o = source != NULL ? source->outline : NULL;
    if (o != NULL) {
        if (!polygon_set_points(&m->outline, o->count, o->points))
            return 0;
        for (int32_t i = 0; i < m->outline.count; i++) {
            m->outline.points[i].x = moved_coord(m->outline.points[i].x, ox);
            m->outline.points[i].y = moved_coord(m->outline.points[i].y, oy);
        }
        polygon_update_box(&m->outline);
        m->piece.outline = &m->outline;
    }
    const pocket_list_t *k = source != NULL ? source->pockets : NULL;
    if (k != NULL) {
        m->pockets = *k;
        m->pockets.pockets = NULL;
        if (k->count > 0) {
            m->pockets.pockets = (pocket_t *)malloc((size_t)k->count * sizeof(pocket_t));
            if (m->pockets.pockets == NULL) {
                m->pockets.count = 0;
                return 0;
            }
            memcpy(m->pockets.pockets, k->pockets, (size_t)k->count * sizeof(pocket_t));
            for (int32_t i = 0; i < k->count; i++) {
                m->pockets.pockets[i].min_x = moved_coord(m->pockets.pockets[i].min_x, ox);
                m->pockets.pockets[i].min_y = moved_coord(m->pockets.pockets[i].min_y, oy);
                m->pockets.pockets[i].max_x = moved_coord(m->pockets.pockets[i].max_x, ox);
                m->pockets.pockets[i].max_y = moved_coord(m->pockets.pockets[i].max_y, oy);
            }
        }
        m->piece.pockets = &m->pockets;
    }
    return 1;
}

static int shape_from_parts(pair_workspace_t *w, const part_list_t *first,
                            const part_list_t *second, nfp_shape_t *shape);

/* The shape of a pair whose extent (the sum of the two pieces' extents) passes the coordinate
 * range on some axis: the pair's box, from its near corner to the range's end. Its far side
 * cannot be drawn, and an outline whose vertices saturate there bends its edges into the
 * positions before it; the box holds the true shape up to the range's end, and a piece laid
 * beside a placed one lies within that far (both within the marker). Forbidding the box keeps
 * such pieces apart at the cost of the room beside their boxes. */
static int box_shape_build(pair_workspace_t *w, nfp_shape_t *shape, int64_t extent_x,
                           int64_t extent_y)
{
    const int32_t ex = extent_x > INT32_MAX ? INT32_MAX : (int32_t)extent_x;
    const int32_t ey = extent_y > INT32_MAX ? INT32_MAX : (int32_t)extent_y;
    const point_t box[4] = {pt_make(0, 0), pt_make(0, ey), pt_make(ex, ey), pt_make(ex, 0)};
    if (!outline_build(w, shape, box, 4)) {
        pair_shape_free(shape);
        return 0;
    }
    shape->regions = NULL;
    return 1;
}

/* The shape of two pieces whose vertex differences leave the coordinate range: a pair shape does
 * not depend on where the two pieces lie, so each is moved to start at the origin, where the
 * differences fit. Two pieces lying far apart in the caller's coordinates (or one piece's
 * variants turned about a far origin) still get their true shape, where the differences
 * saturated and left an outline that let them overlap. A pair wider than the range gets its
 * box (box_shape_build). -1 when the pieces need no move, else the build's result. */
static int shape_from_moved_parts(pair_workspace_t *w, const part_list_t *first,
                                  const part_list_t *second, nfp_shape_t *shape)
{
    int64_t a[4], b[4];
    const int same = first == second;
    if (!piece_box(first, w->first.parts == first ? w->first.outline : NULL, a) ||
        !piece_box(second, w->second.parts == second ? w->second.outline : NULL, b))
        return -1;
    const int64_t extent_x = (a[2] - a[0]) + (b[2] - b[0]);
    const int64_t extent_y = (a[3] - a[1]) + (b[3] - b[1]);
    if (extent_x > INT32_MAX || extent_y > INT32_MAX) {
        pair_shape_free(shape);
        w->shape = shape;
        return box_shape_build(w, shape, extent_x, extent_y);
    }
    if (fits_coord(a[2] - b[0]) && fits_coord(a[0] - b[2]) && fits_coord(a[3] - b[1]) &&
        fits_coord(a[1] - b[3]))
        return -1;
    moved_piece_t moved[2];
    memset(moved, 0, sizeof moved);
    int ok = moved_piece_make(&moved[0], w->first.parts == first ? &w->first : NULL, first, a);
    if (ok && !same)
        ok = moved_piece_make(&moved[1], w->second.parts == second ? &w->second : NULL, second,
                              b);
    if (ok) {
        const pair_hole_piece_t saved[2] = {w->first, w->second};
        /* The hole search tells a piece's pair with itself by its one outline. */
        if (w->first.parts == first)
            w->first = moved[0].piece;
        if (w->second.parts == second)
            w->second = same ? moved[0].piece : moved[1].piece;
        ok = shape_from_parts(w, &moved[0].parts, same ? &moved[0].parts : &moved[1].parts,
                              shape);
        w->first = saved[0];
        w->second = saved[1];
    } else {
        pair_shape_free(shape);
    }
    moved_piece_free(&moved[0]);
    moved_piece_free(&moved[1]);
    return ok;
}

int pair_shape_from_parts(pair_workspace_t *w, const part_list_t *first, const part_list_t *second,
                          nfp_shape_t *shape)
{
    /* The outline alone is the union of the sums whatever the parts, and the finer ones make
     * it cheaper; the hole search reads the pocket labels of the pieces' own parts. */
    if (!holes_searched(w)) {
        const part_list_t *const *finer = w->sum_parts;
        if (finer[0] != NULL && finer[0]->count > 0 && first == w->first.parts)
            first = finer[0];
        if (finer[1] != NULL && finer[1]->count > 0 && second == w->second.parts)
            second = finer[1];
    }
    const int moved = shape_from_moved_parts(w, first, second, shape);
    if (moved >= 0)
        return moved;
    return shape_from_parts(w, first, second, shape);
}

static int shape_from_parts(pair_workspace_t *w, const part_list_t *first,
                            const part_list_t *second, nfp_shape_t *shape)
{
    pair_shape_free(shape);
    w->shape = shape;
    polygon_t *traced = NULL;
    const point_t *points;
    int32_t count;
    /* Chooses the host for the hole search too. */
    const int holes = holes_searched(w);
    if (trace_union(w, first, second, !holes, &traced)) {
        points = traced->points;
        count = traced->count;
    } else if (tracer_stop_raised(&w->union_tracer.tracer)) {
        /* Stopped, not failed: the hull would be kept in the cache as if it were the shape. */
        return 0;
    } else {
        /* An empty or cut-short outline would let the pieces overlap; the hull of the vertex
         * differences holds the true shape and forbids a little more. */
        w->fallbacks++;
        fprintf(stderr, "pair shape: part union not traced (%d points), convex hull used\n",
                traced != NULL ? traced->count : -1);
        if (!difference_hull(w, first, second))
            return 0;
        points = w->points.points;
        count = w->points.count;
    }
    if (!outline_build(w, shape, points, count)) {
        pair_shape_free(shape);
        return 0;
    }
    int ok = 1;
    if (holes && shape->outline.point_count > 0)
        ok = search_holes(w, shape);
    shape->regions = NULL;
    for (int32_t i = 0; i < shape->hole_count; i++)
        shape->holes[i].regions = NULL;
    w->fit.shape = shape;
    ok = pocket_fit_mark(&w->fit) && ok;
    return ok;
}

int pair_shape_hole_chains(chain_builder_t *builder, nfp_shape_t *shape)
{
    int ok = 1;
    for (int32_t i = 0; i < shape->hole_count; i++)
        ok = nfp_hole_chains_build(builder, &shape->holes[i]) && ok;
    return ok;
}

/* The points turned counter-clockwise by turns quarter turns about the origin, then moved so that
 * the turned box [low, high] starts at the origin. */
static int turn_into(point_t **dst, const polygon_t *src, int32_t turns, point_t low, point_t high)
{
    *dst = NULL;
    if (src->count <= 0)
        return 1;
    *dst = (point_t *)malloc((size_t)src->count * sizeof(point_t));
    if (*dst == NULL)
        return 0;
    int64_t lx, ly, hx, hy;
    quarter_turns_64(low.x, low.y, turns, &lx, &ly);
    quarter_turns_64(high.x, high.y, turns, &hx, &hy);
    const int64_t origin_x = lx < hx ? lx : hx, origin_y = ly < hy ? ly : hy;
    for (int32_t i = 0; i < src->count; i++) {
        int64_t x, y;
        quarter_turns_64(src->points[i].x, src->points[i].y, turns, &x, &y);
        (*dst)[i] = pt_make(geom_clamp_coord(x - origin_x), geom_clamp_coord(y - origin_y));
    }
    return 1;
}

int pair_shape_from_contour(const pair_contour_record_t *r, pair_workspace_t *w, nfp_shape_t *shape)
{
    pair_shape_free(shape);
    w->shape = shape;
    const polygon_t *o = r->outline;
    if (o->count > PAIR_SHAPE_MAX_POINTS)
        return 0;
    point_t low = pt_make(INT32_MAX, INT32_MAX), high = pt_make(INT32_MIN, INT32_MIN);
    for (int32_t i = 0; i < o->count; i++) {
        low.x = o->points[i].x < low.x ? o->points[i].x : low.x;
        low.y = o->points[i].y < low.y ? o->points[i].y : low.y;
        high.x = o->points[i].x > high.x ? o->points[i].x : high.x;
        high.y = o->points[i].y > high.y ? o->points[i].y : high.y;
    }
    const int32_t turns = (2 + r->extra_turns) & 3;
    int ok = r->regions == NULL || (shape->regions = region_list_copy(r->regions)) != NULL;
    ok = ok && turn_into(&shape->outline.points, o, turns, low, high);
    if (ok)
        shape->outline.point_count = (int16_t)o->count;
    if (ok && r->hole_count > 0) {
        shape->holes = (nfp_hole_t *)calloc((size_t)r->hole_count, sizeof(nfp_hole_t));
        ok = shape->holes != NULL;
        for (int32_t i = 0; ok && i < r->hole_count; i++) {
            nfp_hole_t *h = &shape->holes[i];
            shape->hole_count = i + 1;
            const region_list_t *regions = r->hole_regions != NULL ? r->hole_regions[i] : NULL;
            ok = r->holes[i].count <= PAIR_SHAPE_MAX_POINTS &&
                 (regions == NULL || (h->regions = region_list_copy(regions)) != NULL) &&
                 turn_into(&h->contour.points, &r->holes[i], turns, low, high);
            if (ok) {
                h->contour.point_count = (int16_t)r->holes[i].count;
                nfp_hole_set_box(h, w->hole_margin);
            }
        }
    }
    if (ok) {
        w->builder.target = &shape->outline;
        w->builder.record_extents = 1;
        w->builder.open = 0;
        chain_builder_min_corner(&w->builder);
        ok = chain_set_build(&w->builder);
        if (ok)
            inner_box_set(shape);
    }
    ok = ok && pair_shape_hole_chains(&w->builder, shape);
    if (!ok) {
        pair_shape_free(shape);
        return 0;
    }
    shape->reference_count = 0;
    w->fit.shape = shape;
    return pocket_fit_mark(&w->fit);
}
