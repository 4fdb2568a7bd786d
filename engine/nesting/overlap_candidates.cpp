#include "overlap_candidates.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "chain_records.h"
#include "pair_caches.h"
#include "pattern_refs.h"

/* ---- arithmetic ---- */

static int64_t isqrt64(int64_t v)
{
    if (v <= 0)
        return 0;
    int64_t r = (int64_t)sqrt((double)v);
    while (r > 0 && r > v / r)
        r--;
    while ((r + 1) <= v / (r + 1))
        r++;
    return r;
}

int32_t overlap_edge_sample_count(int64_t length_sq)
{
    const int64_t n = isqrt64(length_sq) / OVERLAP_SAMPLE_STEP + 1;
    return n < 2 ? 2 : (n > INT32_MAX ? INT32_MAX : (int32_t)n);
}

int32_t overlap_pattern_axis(int64_t base, int64_t period, int64_t from, int64_t high,
                             int32_t *out, int32_t cap)
{
    if (cap <= 0)
        return 0;
    if (period <= 0) {
        out[0] = geom_clamp_coord(base);
        return 1;
    }
    int64_t v = base + period * ((from - base) / period);
    if (v > from)
        v -= period; /* truncation rounds up below the base: the start lies at or below from */
    int32_t n = 0;
    for (; v <= high && n < cap; v += period)
        out[n++] = geom_clamp_coord(v);
    return n;
}

int crossing_compare(const void *a, const void *b)
{
    const double ta = ((const overlap_crossing_t *)a)->t, tb = ((const overlap_crossing_t *)b)->t;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

int32_t overlap_first_crossing_past_start(const overlap_crossing_t *crossings, int32_t count,
                                          int32_t x0, int32_t y0)
{
    int32_t i = 0;
    while (i < count && llabs((int64_t)crossings[i].x - x0) <= OVERLAP_START_SLACK &&
           llabs((int64_t)crossings[i].y - y0) <= OVERLAP_START_SLACK)
        i++;
    return i;
}

double overlap_crossing_t_of(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t dx, int64_t dy)
{
    double t = 0.0;
    if (dx != 0)
        t = (double)(x - x0) / (double)dx;
    else if (dy != 0)
        t = (double)(y - y0) / (double)dy;
    return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
}

/* ---- probing one placed relation ---- */

/* Points the probe found, appended as candidates. 1, or 0 out of memory. */
static int probe_hits_to_candidates(overlap_context_t *context, overlap_probe_t *probe,
                                    const placed_relation_t *near, int32_t tag)
{
    const chain_hit_list_t *hits = probe->crossings;
    for (int32_t h = 0; h < hits->count; h++)
        if (!overlap_candidate_add(context, hits->items[h].x, hits->items[h].y, near, tag))
            return 0;
    probe->crossings->count = 0;
    return 1;
}

/* Where a horizontal (vertical = 0) or vertical line at a crosses the entry's relation. */
static void probe_line(position_evaluator_t *evaluator, const placed_relation_t *entry,
                       int32_t a, int vertical)
{
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = entry;
    probe->crossings->count = 0;
    probe->out_of_memory = 0;
    const pair_relation_t *relation = entry->relation;
    if (relation == NULL || pair_relation_is_empty(relation))
        return;
    if (relation->single) {
        if (relation->shape == NULL)
            return;
        probe->shape = relation->shape;
        probe->bands = relation->bands;
        probe->x = entry->x;
        probe->y = entry->y;
        relation_probe_line_part(probe, a, vertical);
    } else {
        relation_probe_line(probe, a, vertical);
    }
}

/* ---- pattern candidates ---- */

static const placed_pattern_t *active_entry(const placed_pattern_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].periodic && list->items[i].ref != NULL)
            return &list->items[i];
    return NULL;
}

/* The positions of a pattern entry from radius below `at` to radius (and one period) above. */
static std::vector<int32_t> axis_positions(const placed_pattern_t *entry, int64_t at,
                                           int64_t radius, int32_t cap)
{
    const int64_t base = (int64_t)entry->index + entry->ref->phase;
    const int64_t period = entry->ref->repeat;
    std::vector<int32_t> out((size_t)cap);
    const int32_t n =
        overlap_pattern_axis(base, period, at - radius, at + radius + (period > 0 ? period : 0),
                             out.data(), cap);
    out.resize((size_t)n);
    return out;
}

static int32_t pattern_cap(const overlap_context_t *context)
{
    const evaluation_frame_t *frame = context->evaluator->frame;
    return frame->pattern_point_cap > 0 ? frame->pattern_point_cap : EVAL_PATTERN_POINT_CAP;
}

/* Keeps the values nearest to `at`, at most n, in ascending order. */
static void keep_nearest(std::vector<int32_t> &values, int64_t at, size_t n)
{
    if (values.size() <= n)
        return;
    std::stable_sort(values.begin(), values.end(), [at](int32_t a, int32_t b) {
        return llabs(a - at) < llabs(b - at);
    });
    values.resize(n);
    std::sort(values.begin(), values.end());
}

int overlap_pattern_candidates(overlap_context_t *context, overlap_free_fn is_free)
{
    (void)is_free;
    const overlap_item_t *item = context->current_item;
    const kind_state_t *state = item != NULL ? item->state : NULL;
    position_evaluator_t *evaluator = context->evaluator;
    if (state == NULL || evaluator == NULL || item->piece == NULL)
        return 0;
    const placed_pattern_t *xa = active_entry(&state->x_patterns);
    const placed_pattern_t *ya = active_entry(&state->y_patterns);
    if (xa == NULL && ya == NULL)
        return 0;
    context->candidate_count = 0;
    const int64_t r = context->radius > 0 ? (int64_t)context->radius : 0;
    const int32_t cap = pattern_cap(context);
    const eval_piece_t *piece = item->piece;
    const int32_t ix = context->item_x, iy = context->item_y;
    int ok = 1;
    if (xa != NULL && ya != NULL) {
        /* The grid grows as (radius / period)^2: the nearest positions first, up to the cap. */
        std::vector<int32_t> xs = axis_positions(xa, ix, r, cap);
        std::vector<int32_t> ys = axis_positions(ya, iy, r, cap);
        if ((int64_t)xs.size() * (int64_t)ys.size() > cap) {
            const size_t side = (size_t)isqrt64(cap);
            keep_nearest(xs, ix, side);
            keep_nearest(ys, iy, side);
        }
        for (size_t i = 0; ok && i < xs.size(); i++)
            for (size_t j = 0; ok && j < ys.size(); j++)
                ok = overlap_candidate_add(context, xs[i], ys[j], NULL, 0);
    } else {
        const int vertical = xa != NULL;
        std::vector<int32_t> lines = axis_positions(vertical ? xa : ya, vertical ? ix : iy, r, cap);
        if (!overlap_collect_near(context, &context->members[0]))
            ok = 0;
        for (int32_t n = 0; ok && n < context->near_count; n++)
            for (size_t k = 0; ok && k < lines.size(); k++) {
                probe_line(evaluator, context->near[n], lines[k], vertical);
                ok = probe_hits_to_candidates(context, &evaluator->probe, context->near[n], n);
            }
        const int32_t left = std::max(geom_clamp_coord((int64_t)ix - r), piece->lowest_x);
        for (size_t k = 0; ok && k < lines.size(); k++) {
            const int32_t v = lines[k];
            if (vertical)
                ok = overlap_candidate_add(context, v, piece->lowest_y, NULL, 0) &&
                     overlap_candidate_add(context, v, piece->highest_y, NULL, 0) &&
                     overlap_candidate_add(context, v, iy, NULL, 0);
            else
                ok = overlap_candidate_add(context, left, v, NULL, 0) &&
                     overlap_candidate_add(context, ix, v, NULL, 0);
        }
    }
    if (!ok)
        fprintf(stderr, "qrv: the pattern candidates could not grow\n");
    overlap_candidates_sort(context->candidates, context->candidate_count);
    return 1;
}

/* ---- edge sampling ---- */

/* Tag of an edge sample: the free test leaves its own placed piece out once. */
#define SAMPLE_TAG (-1)

typedef struct sampling_t {
    overlap_context_t *context;
    overlap_free_fn is_free;
    const overlap_block_member_t *member;
    const placed_relation_t *near;
    int done; /* a free sample within 2 mm ended the search */
} sampling_t;

static int64_t best_bound(const overlap_context_t *context)
{
    return std::min(context->radius_sq, context->best_distance_sq);
}

static void sample_point(sampling_t *s, int64_t px, int64_t py)
{
    overlap_context_t *context = s->context;
    /* the member's position, then what moves */
    const int64_t x = px - s->member->dx, y = py - s->member->dy;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return;
    const int64_t dx = x - context->item_x, dy = y - context->item_y;
    const int64_t d2 = dx * dx + dy * dy;
    if (d2 > best_bound(context))
        return;
    if (context->x_limit_check && x > context->x_limit_high)
        return;
    overlap_candidate_t candidate = {(int32_t)x, (int32_t)y, s->near, SAMPLE_TAG, d2};
    if (!s->is_free(context, (int32_t)x, (int32_t)y, &candidate))
        return;
    context->best_x = (int32_t)x;
    context->best_y = (int32_t)y;
    context->best_distance_sq = d2;
    context->best_score = 0;
    if (d2 <= OVERLAP_SAMPLE_NEAR_SQ) {
        context->found = 1;
        s->done = 1;
    }
}

/* Samples along a closed contour at (ox, oy), unless its box lies beyond the bound. */
static void sample_contour(sampling_t *s, const point_t *points, int32_t count, int64_t ox,
                           int64_t oy, int64_t min_x, int64_t min_y, int64_t max_x, int64_t max_y)
{
    overlap_context_t *context = s->context;
    const int64_t mx = (int64_t)context->item_x + s->member->dx;
    const int64_t my = (int64_t)context->item_y + s->member->dy;
    if (count < 2 ||
        point_box_distance_sq(mx, my, ox + min_x, oy + min_y, ox + max_x, oy + max_y) >
            best_bound(context))
        return;
    for (int32_t i = 0; i < count && !s->done; i++) {
        const point_t a = points[i], b = points[(i + 1) % count];
        const int64_t ex = (int64_t)b.x - a.x, ey = (int64_t)b.y - a.y;
        const int32_t n = overlap_edge_sample_count(ex * ex + ey * ey);
        for (int32_t k = 0; k < n && !s->done; k++) {
            /* truncated, as the samples of a pass are taken */
            const int64_t px = ox + a.x + ex * k / (n - 1);
            const int64_t py = oy + a.y + ey * k / (n - 1);
            sample_point(s, px, py);
        }
    }
}

static void sample_part(sampling_t *s, const placed_part_t *part)
{
    const nfp_shape_t *shape = part->shape;
    const chain_set_t *outline = &shape->outline;
    sample_contour(s, outline->points, outline->point_count, part->x, part->y, 0, 0,
                   outline->extent_x, outline->extent_y);
    for (int32_t h = 0; h < shape->hole_count && !s->done; h++) {
        const nfp_hole_t *hole = &shape->holes[h];
        sample_contour(s, hole->contour.points, hole->contour.point_count, part->x, part->y,
                       hole->min_x, hole->min_y, hole->contour.extent_x, hole->contour.extent_y);
    }
}

int overlap_sample_edges(overlap_context_t *context, overlap_free_fn is_free)
{
    sampling_t s = {context, is_free, NULL, NULL, 0};
    for (int32_t m = 0; m < context->member_count && !s.done; m++) {
        s.member = &context->members[m];
        if (!overlap_collect_near(context, s.member))
            return 0;
        for (int32_t n = 0; n < context->near_count && !s.done; n++) {
            s.near = context->near[n];
            const int32_t parts = placed_part_count(s.near);
            for (int32_t p = 0; p < parts && !s.done; p++) {
                placed_part_t part;
                if (placed_part(s.near, p, &part))
                    sample_part(&s, &part);
            }
        }
    }
    if (s.done)
        return 1;
    if (context->best_distance_sq <= context->radius_sq) {
        context->found = 1;
        return 1;
    }
    return 0;
}

/* ---- the directed search ---- */

static int crossing_add(overlap_context_t *context, int64_t x, int64_t y)
{
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return 1;
    if (context->crossing_count == context->crossing_capacity) {
        const int32_t capacity = context->crossing_capacity > 0 ? context->crossing_capacity * 2 : 16;
        overlap_crossing_t *items = (overlap_crossing_t *)realloc(
            context->crossings, (size_t)capacity * sizeof(overlap_crossing_t));
        if (items == NULL)
            return 0;
        context->crossings = items;
        context->crossing_capacity = capacity;
    }
    overlap_crossing_t *c = &context->crossings[context->crossing_count++];
    c->x = (int32_t)x;
    c->y = (int32_t)y;
    c->t = overlap_crossing_t_of(x, y, context->segment_start.x, context->segment_start.y,
                                 context->segment_dx, context->segment_dy);
    return 1;
}

/* Where the segment crosses the horizontal (vertical = 0) or vertical line at a. */
static int segment_line_crossing(overlap_context_t *context, int64_t a, int vertical)
{
    const int64_t x0 = context->segment_start.x, y0 = context->segment_start.y;
    const int64_t dx = context->segment_dx, dy = context->segment_dy;
    const int64_t along = vertical ? dx : dy;
    const int64_t from = vertical ? x0 : y0;
    if (along == 0)
        return 1;
    const double t = (double)(a - from) / (double)along;
    if (t < 0.0 || t > 1.0)
        return 1;
    const int64_t x = vertical ? a : x0 + (int64_t)llround(t * (double)dx);
    const int64_t y = vertical ? y0 + (int64_t)llround(t * (double)dy) : a;
    return crossing_add(context, x, y);
}

/* The segment as a chain edge (increasing x), probed against the entry's relation. */
static int segment_relation_crossings(overlap_context_t *context, const placed_relation_t *entry,
                                      int64_t member_dx, int64_t member_dy)
{
    position_evaluator_t *evaluator = context->evaluator;
    const pair_relation_t *relation = entry->relation;
    if (relation == NULL || pair_relation_is_empty(relation))
        return 1;
    point_t a = {geom_clamp_coord(context->segment_start.x + member_dx),
                 geom_clamp_coord(context->segment_start.y + member_dy)};
    point_t b = {geom_clamp_coord(context->segment_end.x + member_dx),
                 geom_clamp_coord(context->segment_end.y + member_dy)};
    if (b.x < a.x)
        std::swap(a, b);
    point_t ends[2] = {a, b};
    chain_edge_t edge;
    edge.start = &ends[0];
    edge.dx = b.x - a.x;
    edge.dy = b.y - a.y;
    edge.min_y = std::min(a.y, b.y);
    edge.max_y = std::max(a.y, b.y);
    edge.end_x = b.x;
    edge.weighted_length = 0;
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = entry;
    probe->crossings->count = 0;
    probe->out_of_memory = 0;
    if (relation->single) {
        if (relation->shape == NULL)
            return 1;
        probe->shape = relation->shape;
        probe->bands = relation->bands;
        probe->x = entry->x;
        probe->y = entry->y;
        probe_edge_against_shape(probe, &edge);
    } else {
        relation_probe_edge(probe, &edge);
    }
    const chain_hit_list_t *hits = probe->crossings;
    for (int32_t h = 0; h < hits->count; h++)
        if (!crossing_add(context, (int64_t)hits->items[h].x - member_dx,
                          (int64_t)hits->items[h].y - member_dy))
            return 0;
    probe->crossings->count = 0;
    return 1;
}

/* Clips the end of the segment to the guard lines: beyond the allowed y range in the direction
 * of dy, and right of the placed pieces or left of the allowed x range in the direction of dx. */
static void segment_clip(overlap_context_t *context, const eval_piece_t *piece)
{
    const int64_t x0 = context->segment_start.x, y0 = context->segment_start.y;
    const int64_t dx = context->segment_dx, dy = context->segment_dy;
    double t = 1.0;
    if (dy != 0) {
        const int64_t guard = dy > 0 ? (int64_t)piece->highest_y + OVERLAP_GUARD
                                     : (int64_t)piece->lowest_y - OVERLAP_GUARD;
        const double tg = (double)(guard - y0) / (double)dy;
        if (tg >= 0.0 && tg < t)
            t = tg;
    }
    if (dx != 0) {
        const int64_t guard = dx > 0 ? (int64_t)grid_right_end(&piece->grid) + OVERLAP_GUARD
                                     : (int64_t)piece->lowest_x - OVERLAP_GUARD;
        const double tg = (double)(guard - x0) / (double)dx;
        if (tg >= 0.0 && tg < t)
            t = tg;
    }
    const int64_t ex = x0 + (int64_t)(t * (double)dx), ey = y0 + (int64_t)(t * (double)dy);
    context->segment_end.x = geom_clamp_coord(ex);
    context->segment_end.y = geom_clamp_coord(ey);
    context->segment_dx = (int64_t)context->segment_end.x - x0;
    context->segment_dy = (int64_t)context->segment_end.y - y0;
    context->segment_min_x = (int32_t)std::min<int64_t>(x0, context->segment_end.x);
    context->segment_max_x = (int32_t)std::max<int64_t>(x0, context->segment_end.x);
    context->segment_min_y = (int32_t)std::min<int64_t>(y0, context->segment_end.y);
    context->segment_max_y = (int32_t)std::max<int64_t>(y0, context->segment_end.y);
}

/* The x limits: from the item's x less the direction's x, kept at or right of the lowest
 * position, then back by the variant's extent term; the high one the overlap distance beyond. */
static void x_limits(overlap_context_t *context, const overlap_item_t *item)
{
    const int64_t w = item->variant != NULL ? item->variant->x_extent : 0;
    int64_t low = (int64_t)context->item_x + w - context->reference_x;
    const evaluation_frame_t *frame = context->evaluator->frame;
    if (frame->limit_on && low < frame->min_x)
        low = frame->min_x;
    low -= w;
    context->x_limit_low = geom_clamp_coord(low);
    context->x_limit_high = geom_clamp_coord(low + context->evaluator->d);
}

void overlap_directed_search(overlap_context_t *context, overlap_free_fn is_free,
                             void (*nearest)(overlap_context_t *context))
{
    const overlap_item_t *item = context->current_item;
    const eval_piece_t *piece = item != NULL ? item->piece : NULL;
    if (piece == NULL || context->evaluator == NULL)
        return;
    context->found = 0;
    x_limits(context, item);
    context->crossing_count = 0;
    const int32_t x0 = context->item_x, y0 = context->item_y;
    /* A zero offset has no direction to slide along: straight to the fallbacks. */
    if (context->reference_x != 0 || context->reference_y != 0) {
        context->segment_start.x = x0;
        context->segment_start.y = y0;
        context->segment_dx = context->reference_x;
        context->segment_dy = context->reference_y;
        segment_clip(context, piece);
        int ok = 1;
        for (int32_t m = 0; ok && m < context->member_count; m++) {
            const overlap_block_member_t *member = &context->members[m];
            const eval_piece_t *mp = member->item->piece;
            const int64_t bx0 = (int64_t)context->segment_min_x + member->dx;
            const int64_t bx1 = (int64_t)context->segment_max_x + member->dx;
            const int64_t by0 = (int64_t)context->segment_min_y + member->dy;
            const int64_t by1 = (int64_t)context->segment_max_y + member->dy;
            for (int32_t c = 0; ok && c < mp->grid.count; c++) {
                const column_t *column = &mp->grid.columns[c];
                for (int32_t s = 0; ok && s < column->slot_count; s++)
                    for (int32_t i = 0; ok && i < column->slots[s].count; i++) {
                        const placed_relation_t *e = &column->slots[s].items[i];
                        if ((int64_t)e->x > bx1 || (int64_t)e->y > by1 ||
                            (int64_t)e->x + placed_relation_width(e) < bx0 ||
                            (int64_t)e->y + placed_relation_height(e) < by0)
                            continue;
                        ok = segment_relation_crossings(context, e, member->dx, member->dy);
                    }
            }
            ok = ok && segment_line_crossing(context, (int64_t)mp->lowest_y - member->dy, 0) &&
                 segment_line_crossing(context, (int64_t)mp->highest_y - member->dy, 0) &&
                 segment_line_crossing(context, (int64_t)mp->lowest_x - member->dx, 1);
        }
        ok = ok && segment_line_crossing(context, context->x_limit_low, 1);
        if (!ok)
            fprintf(stderr, "qrv: the crossings of the directed search could not grow\n");
        qsort(context->crossings, (size_t)context->crossing_count, sizeof(overlap_crossing_t),
              crossing_compare);
        for (int32_t i = overlap_first_crossing_past_start(context->crossings,
                                                            context->crossing_count, x0, y0);
             i < context->crossing_count; i++) {
            const overlap_crossing_t *c = &context->crossings[i];
            if (context->x_limit_check && c->x > context->x_limit_high)
                continue;
            if (is_free(context, c->x, c->y, NULL)) {
                context->best_x = c->x;
                context->best_y = c->y;
                context->best_distance_sq = 0;
                context->best_score = 0;
                context->found = 1;
                return;
            }
        }
    }
    if (context->shift_into_marker && context->x_limit_low < x0 &&
        context->x_limit_low >= piece->lowest_x) {
        const int32_t dx = context->x_limit_low - x0;
        for (int32_t g = 0; g < context->group_count; g++)
            for (int32_t i = 0; i < context->groups[g].count; i++)
                context->groups[g].items[i].x =
                    geom_clamp_coord((int64_t)context->groups[g].items[i].x + dx);
        context->item_x = geom_clamp_coord((int64_t)context->item_x + dx);
    }
    context->best_distance_sq = INT64_MAX;
    overlap_test_in_place(context, is_free);
    if (!context->found && context->radius_sq != 0) {
        context->best_distance_sq = INT64_MAX;
        nearest(context);
    }
}
