#include "relation_queries.h"

#include <stdlib.h>
#include <string.h>

#include "chain_edge_crossings.h"
#include "chain_queries.h"

void relation_query_free(relation_query_t *query)
{
    chain_scratch_free(&query->scratch);
}

/* ---- Position tests -------------------------------------------------------------------------- */

int part_contains_position(int32_t x, int32_t y, relation_query_t *query,
                           const nfp_shape_t *shape, const shape_band_lists_t *bands)
{
    const int32_t c = query->clearance;
    const chain_set_t *outline = &shape->outline;
    if (x < c || y < c || x > outline->limit_x || y > outline->limit_y)
        return 0;
    query->scratch.clearance = c;
    /* Most refused positions lie deep inside a neighbour's shape: its inner box answers them
     * as the classification would. */
    if (!inner_box_holds(shape, c, x, y, x, y) &&
        chain_set_classify_point(&query->scratch, outline, x, y) != 1)
        return 0;
    if (shape->hole_count == 0)
        return !(bands != NULL && band_list_contains_point(&bands->outline, c, x, y));
    if (point_in_any_hole(shape->holes, shape->hole_count, &query->scratch, x, y))
        return 0;
    return !(bands != NULL && shape_bands_contain_point(c, bands, shape, x, y));
}

static const shape_band_lists_t *part_bands(const pair_relation_t *relation, int32_t index)
{
    return relation->part_bands != NULL ? relation->part_bands[index] : NULL;
}

/* 1 when the child holds at (x, y), as its kind says. */
static int node_holds(relation_query_t *query, const relation_node_t *node, int32_t x, int32_t y)
{
    const pair_relation_t *relation = query->relation;
    const relation_combined_t *combined = relation->combined;
    const int32_t index = RELATION_NODE_PART_INDEX(node);
    switch (RELATION_NODE_KIND(node)) {
    case RELATION_NODE_PART: {
        if (index >= relation->part_count)
            return 0;
        const relation_part_t *p = &combined->parts[index];
        /* A position beyond the 32-bit range of the part's frame lies outside its outline,
         * which lies within that range. */
        const int64_t px = (int64_t)x - p->dx, py = (int64_t)y - p->dy;
        if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX)
            return 1;
        return !part_contains_position((int32_t)px, (int32_t)py, query, p->shape,
                                       part_bands(relation, index));
    }
    case RELATION_NODE_BOX: {
        if (index >= relation->part_count)
            return 0;
        const relation_part_t *p = &combined->parts[index];
        const int64_t px = (int64_t)x - p->dx, py = (int64_t)y - p->dy;
        const int32_t e = query->margin;
        return e <= px && px <= p->shape->outline.limit_x && e <= py &&
               py <= p->shape->outline.limit_y;
    }
    case RELATION_NODE_ALL:
        return relation_position_allowed(query, node, x, y);
    case RELATION_NODE_ANY:
        return relation_position_any(query, node, x, y);
    default:
        return 0;
    }
}

int relation_position_allowed(relation_query_t *query, const relation_node_t *node, int32_t x,
                              int32_t y)
{
    for (int32_t i = 0; i < node->child_count; i++)
        if (!node_holds(query, &node->children[i], x, y))
            return 0;
    return 1;
}

int relation_position_any(relation_query_t *query, const relation_node_t *node, int32_t x,
                          int32_t y)
{
    for (int32_t i = 0; i < node->child_count; i++) {
        const relation_node_t *child = &node->children[i];
        const unsigned kind = RELATION_NODE_KIND(child);
        if ((kind == RELATION_NODE_PART || kind == RELATION_NODE_ALL ||
             kind == RELATION_NODE_ANY) &&
            node_holds(query, child, x, y))
            return 1;
    }
    return 0;
}

int relation_position_test(relation_query_t *query, const pair_relation_t *relation, int32_t x,
                           int32_t y)
{
    if (relation == NULL || pair_relation_is_empty(relation))
        return 1;
    query->relation = relation;
    if (relation->single) {
        if (relation->shape == NULL)
            return 1;
        return !part_contains_position(x, y, query, relation->shape, relation->bands);
    }
    return node_holds(query, &relation->combined->root, x, y);
}

/* ---- Probe drivers --------------------------------------------------------------------------- */

int32_t placed_part_count(const placed_relation_t *placed)
{
    const pair_relation_t *r = placed->relation;
    if (r == NULL || pair_relation_is_empty(r))
        return 0;
    if (r->single)
        return r->shape != NULL ? 1 : 0;
    return r->part_count;
}

int placed_part(const placed_relation_t *placed, int32_t i, placed_part_t *out)
{
    const pair_relation_t *r = placed->relation;
    if (r->single) {
        out->shape = r->shape;
        out->bands = r->bands;
        out->x = placed->x;
        out->y = placed->y;
    } else {
        const relation_part_t *p = &r->combined->parts[i];
        out->shape = p->shape;
        out->bands = part_bands(r, i);
        out->x = (int64_t)placed->x + p->dx;
        out->y = (int64_t)placed->y + p->dy;
    }
    return out->shape != NULL && out->shape->outline.point_count > 0;
}

static void probe_set_part(overlap_probe_t *probe, const placed_part_t *part)
{
    probe->shape = part->shape;
    probe->bands = part->bands;
    probe->x = geom_clamp_coord(part->x);
    probe->y = geom_clamp_coord(part->y);
}

static const placed_relation_t *probe_placed(const overlap_probe_t *probe)
{
    return (const placed_relation_t *)probe->placed;
}

/* A point on one part of a combined relation may lie inside another of its parts: the probe's
 * points from `from` on that the placed relation itself forbids are dropped. A single relation's
 * points lie on its one outline and are kept. */
static void own_points_filter(overlap_probe_t *probe, int32_t from)
{
    const placed_relation_t *own = probe_placed(probe);
    chain_hit_list_t *hits = probe->crossings;
    if (own == NULL || own->relation == NULL || own->relation->single || hits == NULL ||
        from >= hits->count)
        return;
    relation_query_t query;
    memset(&query, 0, sizeof query);
    query.clearance = -probe->margin;
    query.margin = probe->margin;
    int32_t kept = from;
    for (int32_t i = from; i < hits->count; i++) {
        const chain_hit_t hit = hits->items[i];
        if (relation_position_test(&query, own->relation,
                                   geom_clamp_coord((int64_t)hit.x - own->x),
                                   geom_clamp_coord((int64_t)hit.y - own->y)))
            hits->items[kept++] = hit;
    }
    hits->count = kept;
    relation_query_free(&query);
}

static int fits32(int64_t v)
{
    return v >= INT32_MIN && v <= INT32_MAX;
}

/* An end of the clip at the coordinate range's end has no bound: a point beyond it is clamped
 * onto it. */
static int clip_meets(const hit_clip_t *clip, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    return (clip->max_x == INT32_MAX || x0 <= clip->max_x) &&
           (clip->min_x == INT32_MIN || x1 >= clip->min_x) &&
           (clip->max_y == INT32_MAX || y0 <= clip->max_y) &&
           (clip->min_y == INT32_MIN || y1 >= clip->min_y);
}

/* 0 when no crossing of the two parts can be kept by the probe's clip: the crossings lie in both
 * parts' boxes where they are drawn (their positions clamped to the coordinate range), give or
 * take the unit of a truncation, as long as either part moves into the other's frame with no
 * coordinate clamped. Otherwise, and for parts with bands (whose crossings are resolved their
 * own way), the sweep's edge test decides. A relation that spans the coordinate range meets
 * every copy of a step-and-repeat grid, and its crossings with them lay almost all outside the
 * piece's bounds: sweeping them took most of a large grid's learning. */
static int parts_reach_clip(const overlap_probe_t *probe, const placed_part_t *p,
                            const placed_part_t *q)
{
    const hit_clip_t *clip = probe->clip;
    if (clip == NULL || p->bands != NULL || q->bands != NULL)
        return 1;
    const int64_t px = geom_clamp_coord(p->x), py = geom_clamp_coord(p->y);
    const int64_t qx = geom_clamp_coord(q->x), qy = geom_clamp_coord(q->y);
    const int64_t pw = p->shape->outline.extent_x, ph = p->shape->outline.extent_y;
    const int64_t qw = q->shape->outline.extent_x, qh = q->shape->outline.extent_y;
    const int64_t sx = px - qx, sy = py - qy;
    if (pw < 0 || ph < 0 || qw < 0 || qh < 0 || !fits32(sx) || !fits32(sy) || !fits32(-sx) ||
        !fits32(-sy) || !fits32(pw + sx) || !fits32(ph + sy) || !fits32(qw - sx) ||
        !fits32(qh - sy))
        return 1;
    const int64_t x0 = (px > qx ? px : qx) - 1, y0 = (py > qy ? py : qy) - 1;
    const int64_t x1 = (px + pw < qx + qw ? px + pw : qx + qw) + 1;
    const int64_t y1 = (py + ph < qy + qh ? py + ph : qy + qh) + 1;
    return clip_meets(clip, x0, y0, x1, y1);
}

/* 1 when the placed relation is a single shape with an outline and neither holes nor bands. */
static int plain_single(const placed_relation_t *placed)
{
    const pair_relation_t *r = placed->relation;
    return r != NULL && r->single && r->shape != NULL && r->bands == NULL &&
           r->shape->hole_count == 0 && r->shape->outline.point_count > 0;
}

/* Boxes that only touch meet: a touching position is a crossing. */
static int part_boxes_meet(const placed_part_t *p, const placed_part_t *q)
{
    return !(p->x > q->x + q->shape->outline.extent_x || q->x > p->x + p->shape->outline.extent_x ||
             p->y > q->y + q->shape->outline.extent_y || q->y > p->y + p->shape->outline.extent_y);
}

void relation_probe_relation(overlap_probe_t *probe, const placed_relation_t *other)
{
    const placed_relation_t *own = probe_placed(probe);
    if (own == NULL || other == NULL)
        return;
    if (plain_single(own) && plain_single(other)) {
        /* Two plain outlines, what nearly every probe of a contact search meets: the one pair
         * goes to the sweep without the walk over parts and contours, which took a few
         * percent of the search. A single relation keeps all its points. */
        placed_part_t p, q;
        placed_part(own, 0, &p);
        placed_part(other, 0, &q);
        probe_set_part(probe, &p);
        if (part_boxes_meet(&p, &q) && parts_reach_clip(probe, &p, &q))
            probe_outlines_plain(probe, q.shape, geom_clamp_coord(q.x), geom_clamp_coord(q.y));
        return;
    }
    const int32_t from = probe->crossings != NULL ? probe->crossings->count : 0;
    const int32_t np = placed_part_count(own), nq = placed_part_count(other);
    for (int32_t i = 0; i < np; i++) {
        placed_part_t p;
        if (!placed_part(own, i, &p))
            continue;
        probe_set_part(probe, &p);
        for (int32_t j = 0; j < nq; j++) {
            placed_part_t q;
            if (!placed_part(other, j, &q))
                continue;
            if (!part_boxes_meet(&p, &q) || !parts_reach_clip(probe, &p, &q))
                continue;
            const int32_t qx = geom_clamp_coord(q.x), qy = geom_clamp_coord(q.y);
            if (p.shape->hole_count > 0 || q.shape->hole_count > 0)
                probe_shape_pair(probe, q.shape, q.bands, qx, qy);
            else
                probe_outline_pair(probe, q.shape, q.bands, qx, qy);
        }
    }
    own_points_filter(probe, from);
}

/* ---- What a clipped relation probe can keep ------------------------------------------------ */

typedef struct clip_collect_t {
    relation_clip_t *out;
    const hit_clip_t *clip;
    point_t at;
    int32_t failed;
} clip_collect_t;

/* Which of the record's spans the edge, drawn at `at`, keeps: across the clip's bounded y range
 * when vertical, across its bounded x range when horizontal (its ends beyond the clip). */
static int32_t clip_edge_spans(const chain_edge_t *edge, const point_t *at, const hit_clip_t *clip)
{
    int32_t spans = 0;
    if (edge->end_x == edge->start->x && clip->min_y != INT32_MIN && clip->max_y != INT32_MAX &&
        (int64_t)edge->min_y + at->y < clip->min_y && (int64_t)edge->max_y + at->y > clip->max_y)
        spans |= CLIP_SPANS_Y;
    if (edge->min_y == edge->max_y && clip->min_x != INT32_MIN && clip->max_x != INT32_MAX &&
        (int64_t)edge->start->x + at->x < clip->min_x && (int64_t)edge->end_x + at->x > clip->max_x)
        spans |= CLIP_SPANS_X;
    return spans;
}

static int clip_edge_take(void *context, const chain_t *chain, const chain_edge_t *edge)
{
    (void)chain;
    clip_collect_t *c = (clip_collect_t *)context;
    relation_clip_t *out = c->out;
    if (out->edge_count == out->edge_capacity) {
        const int32_t capacity = out->edge_capacity > 0 ? out->edge_capacity * 2 : 4;
        clip_edge_t *items =
            (clip_edge_t *)realloc(out->edges, (size_t)capacity * sizeof(clip_edge_t));
        if (items == NULL) {
            c->failed = 1;
            return 1;
        }
        out->edges = items;
        out->edge_capacity = capacity;
    }
    out->edges[out->edge_count].edge = edge;
    out->edges[out->edge_count].at = c->at;
    out->spans &= clip_edge_spans(edge, &c->at, c->clip);
    out->edge_count++;
    return 0;
}

static int32_t clip_side(int64_t v)
{
    return geom_clamp_coord(v);
}

/* The edges of one contour of a part, drawn at c->at, that can hold a kept crossing: those
 * whose box, grown by a unit, meets the clip in the part's frame (chain_edge_reaches_clip), and
 * where a side of the clip lies beyond the 32-bit range in that frame, some more. */
static void clip_contour_edges(clip_collect_t *c, const chain_set_t *set, const hit_clip_t *clip)
{
    chain_set_visit_box(
        set, clip->min_x == INT32_MIN ? INT32_MIN : clip_side((int64_t)clip->min_x - 1 - c->at.x),
        clip->min_y == INT32_MIN ? INT32_MIN : clip_side((int64_t)clip->min_y - 1 - c->at.y),
        clip->max_x == INT32_MAX ? INT32_MAX : clip_side((int64_t)clip->max_x + 1 - c->at.x),
        clip->max_y == INT32_MAX ? INT32_MAX : clip_side((int64_t)clip->max_y + 1 - c->at.y),
        clip_edge_take, c);
}

int relation_clip_collect(relation_clip_t *out, const placed_relation_t *placed,
                          const hit_clip_t *clip)
{
    out->edge_count = 0;
    out->part_count = 0;
    out->spans = CLIP_SPANS_X | CLIP_SPANS_Y;
    out->part_points = 0;
    out->usable = 0;
    const int32_t n = placed_part_count(placed);
    for (int32_t i = 0; i < n; i++) {
        placed_part_t p;
        if (!placed_part(placed, i, &p))
            continue;
        if (p.bands != NULL)
            return 1;
        clip_collect_t c;
        c.out = out;
        c.clip = clip;
        c.at.x = geom_clamp_coord(p.x);
        c.at.y = geom_clamp_coord(p.y);
        c.failed = 0;
        if (out->part_count == out->part_capacity) {
            const int32_t capacity = out->part_capacity > 0 ? out->part_capacity * 2 : 4;
            clip_part_t *items =
                (clip_part_t *)realloc(out->parts, (size_t)capacity * sizeof(clip_part_t));
            if (items == NULL)
                return 0;
            out->parts = items;
            out->part_capacity = capacity;
        }
        if (out->part_count == 0) {
            out->part_min = c.at;
            out->part_max = c.at;
        } else {
            out->part_min.x = c.at.x < out->part_min.x ? c.at.x : out->part_min.x;
            out->part_min.y = c.at.y < out->part_min.y ? c.at.y : out->part_min.y;
            out->part_max.x = c.at.x > out->part_max.x ? c.at.x : out->part_max.x;
            out->part_max.y = c.at.y > out->part_max.y ? c.at.y : out->part_max.y;
        }
        clip_part_t *part = &out->parts[out->part_count++];
        part->at = c.at;
        part->edge_from = out->edge_count;
        part->edge_count = 0;
        /* Holes lie inside the outline's box, and their contours are drawn where it is. */
        const nfp_shape_t *shape = p.shape;
        out->part_points += shape->outline.point_count;
        for (int32_t h = 0; h < shape->hole_count; h++)
            out->part_points += shape->holes[h].contour.point_count;
        if (!clip_meets(clip, (int64_t)c.at.x - 1, (int64_t)c.at.y - 1,
                        (int64_t)c.at.x + shape->outline.extent_x + 1,
                        (int64_t)c.at.y + shape->outline.extent_y + 1))
            continue; /* no edge of the part reaches the clip */
        clip_contour_edges(&c, &shape->outline, clip);
        for (int32_t h = 0; h < shape->hole_count && !c.failed; h++)
            clip_contour_edges(&c, &shape->holes[h].contour, clip);
        if (c.failed)
            return 0;
        part->edge_count = out->edge_count - part->edge_from;
        if (part->edge_count > 0 && !chain_clip_frame_unclamped(clip, &c.at))
            return 1;
    }
    out->usable = 1;
    return 1;
}

static int shift_fits(const point_t *a, const point_t *b)
{
    const int64_t sx = (int64_t)a->x - b->x, sy = (int64_t)a->y - b->y;
    return sx > INT32_MIN && sx <= INT32_MAX && sy > INT32_MIN && sy <= INT32_MAX;
}

/* When the extreme shifts fit, every part pair's does, and the pairs of edges of any two parts
 * are tried at once. */
static int clip_shifts_fit(const relation_clip_t *own, const relation_clip_t *other)
{
    point_t far_own, far_other;
    far_own.x = own->part_max.x;
    far_own.y = own->part_max.y;
    far_other.x = other->part_min.x;
    far_other.y = other->part_min.y;
    return shift_fits(&far_own, &far_other) && shift_fits(&own->part_min, &other->part_max);
}

/* Two edges across the clip along the same axis cross nowhere; where they lie on one line, the
 * ends of their overlap lie beyond the clip (the clamping of a moved end keeps it there: each
 * bounded side of the clip lies inside the range in every frame with an edge). The relations of
 * a grid's copies with a kind whose outline reaches the ends of the range were such records,
 * and each copy met all the earlier ones. */
static int clip_edges_settle(const relation_clip_t *own, const relation_clip_t *other)
{
    return (own->spans & other->spans) != 0 || own->edge_count == 0 || other->edge_count == 0;
}

int64_t relation_clip_pairs(const relation_clip_t *own, const relation_clip_t *other)
{
    if (!own->usable || !other->usable ||
        (clip_shifts_fit(own, other) && clip_edges_settle(own, other)))
        return 0;
    return (int64_t)own->edge_count * other->edge_count;
}

int relation_clip_possible(const relation_clip_t *own, const relation_clip_t *other,
                           const hit_clip_t *clip)
{
    if (!own->usable || !other->usable)
        return 1;
    if (own->edge_count == 0 && other->edge_count == 0)
        return 0; /* no inner edge can hold a kept crossing */
    if (clip_shifts_fit(own, other)) {
        if (clip_edges_settle(own, other))
            return 0;
        for (int32_t a = 0; a < own->edge_count; a++)
            for (int32_t b = 0; b < other->edge_count; b++) {
                const clip_edge_t *e = &own->edges[a], *f = &other->edges[b];
                if (chain_edges_clip_hit(e->edge, &e->at, f->edge, &f->at, clip))
                    return 1;
            }
        return 0;
    }
    for (int32_t i = 0; i < own->part_count; i++) {
        const clip_part_t *p = &own->parts[i];
        for (int32_t j = 0; j < other->part_count; j++) {
            const clip_part_t *q = &other->parts[j];
            if (p->edge_count == 0 && q->edge_count == 0)
                continue; /* no inner edge can hold a kept crossing */
            /* A shift beyond the range moves the outer edges anywhere. */
            if (!shift_fits(&p->at, &q->at))
                return 1;
            for (int32_t a = p->edge_from; a < p->edge_from + p->edge_count; a++)
                for (int32_t b = q->edge_from; b < q->edge_from + q->edge_count; b++) {
                    const clip_edge_t *e = &own->edges[a], *f = &other->edges[b];
                    if (chain_edges_clip_hit(e->edge, &e->at, f->edge, &f->at, clip))
                        return 1;
                }
        }
    }
    return 0;
}

void relation_clip_free(relation_clip_t *record)
{
    free(record->edges);
    free(record->parts);
    memset(record, 0, sizeof *record);
}

void relation_probe_window_part(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL)
        return;
    const int64_t a1 = (int64_t)a - probe->y, b1 = (int64_t)b - probe->x;
    const int64_t c1 = (int64_t)c - probe->y;
    if (a1 < 0 && b1 < 0 && c1 > shape->outline.extent_y)
        return; /* the part lies wholly inside the window */
    const int32_t a2 = geom_clamp_coord(a1), b2 = geom_clamp_coord(b1), c2 = geom_clamp_coord(c1);
    if (shape->hole_count > 0)
        probe_shape_window(probe, a2, b2, c2);
    else
        probe_chain_set_window(probe, &shape->outline,
                               probe->bands != NULL ? &probe->bands->outline : NULL, a2, b2, c2);
}

void relation_probe_line_part(overlap_probe_t *probe, int32_t a, int vertical)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL)
        return;
    const int64_t a1 = (int64_t)a - (vertical ? probe->x : probe->y);
    if (a1 < 0 || a1 > (vertical ? shape->outline.extent_x : shape->outline.extent_y))
        return;
    const int32_t a2 = (int32_t)a1;
    if (shape->hole_count > 0)
        probe_shape_line(probe, a2, vertical);
    else if (vertical)
        probe_vertical_line(probe, a2, &shape->outline);
    else
        probe_horizontal_line(probe, &shape->outline, a2);
}

/* Visits every probed part of a combined relation with the probe set to it. */
typedef void (*part_visit_t)(overlap_probe_t *probe, const void *context);

static void for_each_part(overlap_probe_t *probe, part_visit_t visit, const void *context)
{
    const placed_relation_t *own = probe_placed(probe);
    if (own == NULL || own->relation == NULL || own->relation->single)
        return;
    const int32_t from = probe->crossings != NULL ? probe->crossings->count : 0;
    const uint16_t n = (uint16_t)placed_part_count(own);
    for (uint16_t i = 0; i < n; i++) {
        placed_part_t p;
        if (!placed_part(own, i, &p))
            continue;
        probe_set_part(probe, &p);
        visit(probe, context);
    }
    own_points_filter(probe, from);
}

typedef struct lines_t {
    int32_t a, b, c;
    int vertical;
} lines_t;

static void visit_window(overlap_probe_t *probe, const void *context)
{
    const lines_t *l = (const lines_t *)context;
    relation_probe_window_part(probe, l->a, l->b, l->c);
}

static void visit_line(overlap_probe_t *probe, const void *context)
{
    const lines_t *l = (const lines_t *)context;
    relation_probe_line_part(probe, l->a, l->vertical);
}

static void visit_points(overlap_probe_t *probe, const void *context)
{
    (void)context;
    const probe_options_t *o = probe->options;
    if (o == NULL)
        return;
    if (o->add_hole_extremes && probe->shape->hole_count > 0)
        probe_add_hole_extremes(probe);
    if (o->add_marked_vertices && probe->shape->marked_count > 0)
        probe_add_marked_vertices(probe);
    if (o->add_chain_starts)
        probe_add_chain_starts(probe);
}

static void visit_edge(overlap_probe_t *probe, const void *context)
{
    probe_edge_against_shape(probe, (const chain_edge_t *)context);
}

void relation_probe_window(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c)
{
    const lines_t l = {a, b, c, 0};
    for_each_part(probe, visit_window, &l);
}

void relation_probe_line(overlap_probe_t *probe, int32_t a, int vertical)
{
    const lines_t l = {a, 0, 0, vertical};
    for_each_part(probe, visit_line, &l);
}

void relation_probe_points(overlap_probe_t *probe)
{
    for_each_part(probe, visit_points, NULL);
}

void relation_probe_edge(overlap_probe_t *probe, const chain_edge_t *edge)
{
    for_each_part(probe, visit_edge, edge);
}

/* Crossings of two parts of the probe's own relation. */
static void probe_own_part_pair(overlap_probe_t *probe, const placed_relation_t *own, int32_t i,
                                int32_t j)
{
    placed_part_t p, q;
    if (i >= own->relation->part_count || j >= own->relation->part_count ||
        !placed_part(own, i, &p) || !placed_part(own, j, &q) || !part_boxes_meet(&p, &q))
        return;
    probe_set_part(probe, &p);
    const int32_t qx = geom_clamp_coord(q.x), qy = geom_clamp_coord(q.y);
    if (p.shape->hole_count > 0 || q.shape->hole_count > 0)
        probe_shape_pair(probe, q.shape, q.bands, qx, qy);
    else
        probe_outline_pair(probe, q.shape, q.bands, qx, qy);
}

/* An inside construct is an all-node whose first child is the box of the hole; its part
 * children keep the piece off the hole's edges. No other pair of parts meets inside a hole
 * where nothing else has been placed, so no contact would otherwise lead into it. */
static void probe_inside_nodes(overlap_probe_t *probe, const placed_relation_t *own,
                               const relation_node_t *node)
{
    const unsigned kind = RELATION_NODE_KIND(node);
    if (kind != RELATION_NODE_ALL && kind != RELATION_NODE_ANY)
        return;
    const int inside = kind == RELATION_NODE_ALL && node->child_count > 2 &&
                       RELATION_NODE_KIND(&node->children[0]) == RELATION_NODE_BOX;
    for (uint16_t a = 0; a < node->child_count; a++) {
        const relation_node_t *first = &node->children[a];
        if (!inside || RELATION_NODE_KIND(first) != RELATION_NODE_PART) {
            probe_inside_nodes(probe, own, first);
            continue;
        }
        for (uint16_t b = (uint16_t)(a + 1); b < node->child_count; b++)
            if (RELATION_NODE_KIND(&node->children[b]) == RELATION_NODE_PART)
                probe_own_part_pair(probe, own, (int32_t)RELATION_NODE_PART_INDEX(first),
                                    (int32_t)RELATION_NODE_PART_INDEX(&node->children[b]));
    }
}

void relation_probe_inside_parts(overlap_probe_t *probe)
{
    const placed_relation_t *own = probe_placed(probe);
    if (own == NULL || own->relation == NULL || own->relation->single ||
        pair_relation_is_empty(own->relation))
        return;
    const int32_t from = probe->crossings != NULL ? probe->crossings->count : 0;
    probe_inside_nodes(probe, own, &own->relation->combined->root);
    own_points_filter(probe, from);
}

/* ---- Lists ----------------------------------------------------------------------------------- */

int relation_list_grow(relation_list_t *list)
{
    const int32_t old = list->capacity;
    int32_t grown;
    if (old == 0)
        grown = 4;
    else if (old < 8)
        grown = old * 2;
    else
        grown = (old / 4 + 1) * 4;
    placed_relation_t *p =
        (placed_relation_t *)realloc(list->items, (size_t)grown * sizeof(placed_relation_t));
    if (p == NULL)
        return 0;
    list->items = p;
    list->capacity = grown;
    return 1;
}

void column_prune(column_slot_t *slot, int32_t sweep_x)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < slot->count; i++) {
        const placed_relation_t *item = &slot->items[i];
        if ((int64_t)item->x + placed_relation_width(item) < sweep_x)
            continue;
        if (slot->extents != NULL)
            slot->extents[kept] = slot->extents[i];
        slot->items[kept++] = *item;
    }
    if (kept == slot->count)
        return;
    slot->count = kept;
    int64_t lo = INT32_MAX, hi = INT32_MIN;
    for (int32_t i = 0; i < kept; i++) {
        const placed_relation_t *item = &slot->items[i];
        const int64_t top = (int64_t)item->y + placed_relation_height(item);
        lo = item->y < lo ? item->y : lo;
        hi = top > hi ? top : hi;
    }
    slot->min_y = (int32_t)lo;
    slot->max_y = geom_clamp_coord(hi);
}

void column_list_prune(column_list_t *list, int32_t sweep_x)
{
    for (int32_t k = list->count - 1; k >= 0; k--) {
        column_t *column = &list->columns[k];
        for (int32_t s = column->slot_count - 1; s >= 0; s--)
            column_prune(&column->slots[s], sweep_x);
        while (column->slot_count > 0 && column->slots[column->slot_count - 1].count == 0)
            column->slot_count--;
    }
    while (list->count > 0 && list->columns[list->count - 1].slot_count == 0)
        list->count--;
}

int column_list_reserve(int32_t n, int32_t step, column_list_t *list)
{
    if (step <= 0)
        step = 1;
    const int32_t capacity = step * (n / step + 1);
    if (capacity <= list->capacity)
        return 1;
    column_t *p = (column_t *)realloc(list->columns, (size_t)capacity * sizeof(column_t));
    if (p == NULL)
        return 0;
    memset(p + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(column_t));
    list->columns = p;
    list->capacity = capacity;
    return 1;
}

int column_list_copy(column_list_t *destination, const column_list_t *source)
{
    if (destination->capacity < source->count &&
        !column_list_reserve(source->count, 2, destination))
        return 0;
    for (int32_t k = 0; k < source->count; k++) {
        const column_t *from = &source->columns[k];
        column_t *to = &destination->columns[k];
        for (int32_t s = 0; s < from->slot_count; s++) {
            const column_slot_t *a = &from->slots[s];
            column_slot_t *b = &to->slots[s];
            if (b->capacity < a->count) {
                const int32_t grown = (a->count / 4 + 1) * 4;
                placed_relation_t *p = (placed_relation_t *)realloc(
                    b->items, (size_t)grown * sizeof(placed_relation_t));
                if (p == NULL)
                    return 0;
                b->items = p;
                b->capacity = grown;
                /* The extents follow the items' capacity: made afresh below when wanted. */
                free(b->extents);
                b->extents = NULL;
            }
            if (a->extents == NULL) {
                free(b->extents);
                b->extents = NULL;
            } else if (b->extents == NULL && b->capacity > 0) {
                b->extents = (slot_extent_t *)malloc((size_t)b->capacity * sizeof(slot_extent_t));
                if (b->extents == NULL)
                    return 0;
            }
            if (a->count > 0)
                memcpy(b->items, a->items, (size_t)a->count * sizeof(placed_relation_t));
            if (a->count > 0 && b->extents != NULL)
                memcpy(b->extents, a->extents, (size_t)a->count * sizeof(slot_extent_t));
            b->count = a->count;
            b->min_y = a->min_y;
            b->max_y = a->max_y;
        }
        to->slot_count = from->slot_count;
    }
    destination->count = source->count;
    return 1;
}

void column_list_free(column_list_t *list)
{
    for (int32_t k = 0; k < list->capacity; k++)
        for (int32_t s = 0; s < COLUMN_SLOTS; s++) {
            free(list->columns[k].slots[s].items);
            free(list->columns[k].slots[s].extents);
        }
    free(list->columns);
    memset(list, 0, sizeof(*list));
}
