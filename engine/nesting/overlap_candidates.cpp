/*
 * Finds positions near the current item that may be free of overlap, in three ways that share one
 * context. Pattern alignment collects untested candidates where repeating positions or record
 * lines meet each other, nearby relation boundaries or the allowed limits, and sorts them. Edge
 * sampling walks contact bands first and outlines second, testing each point that passes the cheap
 * checks and keeping the best one in the context. The directed search gathers crossings along the
 * reference offset, tries them from the start outwards, and falls back to a test in place and then
 * to the caller's nearest search. Positions are those of what moves; a block member stands at that
 * position plus its own dx and dy, so probes add the offset and results subtract it.
 */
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
    // Zero and negative input both give 0, which also keeps the divisions below away from a zero
    // v.
    if (v <= 0)
        return 0;
    // A double holds 53 bits exactly, so for large v the estimate can be off by a little; the two
    // loops step it down or up to the true floor. They compare r with v / r instead of r * r with
    // v, which cannot overflow. For v = 99 the estimate is 9, and 10 <= 99 / 10 = 9 fails, so 9
    // stays.
    int64_t r = (int64_t)sqrt((double)v);
    while (r > 0 && r > v / r)
        r--;
    while ((r + 1) <= v / (r + 1))
        r++;
    return r;
}

// Number of samples on an edge, both ends included, so there are n - 1 gaps. An edge of 3.5 steps
// gives 4 samples and gaps of about 1.17 steps; one of 1.9 steps gives 2 samples and a single gap
// of 1.9. The gap can therefore exceed a step but stays below two.
int32_t overlap_edge_sample_count(int64_t length_sq)
{
    // At least 2 is a promise the samplers depend on: they divide by n - 1, and a zero-length edge
    // would otherwise divide by zero.
    const int64_t n = isqrt64(length_sq) / OVERLAP_SAMPLE_STEP + 1;
    return n < 2 ? 2 : (n > INT32_MAX ? INT32_MAX : (int32_t)n);
}

// Writes base + k * period in ascending order, from the last such value at or below from up to
// high. When cap is reached the upper values are the ones dropped.
int32_t overlap_pattern_axis(int64_t base, int64_t period, int64_t from, int64_t high,
                             int32_t *out, int32_t cap)
{
    if (cap <= 0)
        return 0;
    // Without a period there is just the base, and it is returned whether or not it lies between
    // from and high.
    if (period <= 0) {
        out[0] = geom_clamp_coord(base);
        return 1;
    }
    // With base 100, period 30, from 45 and high 110, -55 / 30 truncates to -1 and gives 70, which
    // lies above from; one period back gives 40, and the output is 40, 70, 100. When from is above
    // the base the truncation already rounds down and the correction does not run.
    int64_t v = base + period * ((from - base) / period);
    if (v > from)
        v -= period; /* truncation rounds up below the base: the start lies at or below from */
    int32_t n = 0;
    for (; v <= high && n < cap; v += period)
        out[n++] = geom_clamp_coord(v);
    return n;
}

// Order for qsort along the segment. Crossings with equal t compare as equal, so their order among
// themselves is not defined.
int crossing_compare(const void *a, const void *b)
{
    const double ta = ((const overlap_crossing_t *)a)->t, tb = ((const overlap_crossing_t *)b)->t;
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

// Expects the crossings sorted by t. It skips the leading ones that lie within the slack of the
// start on both axes, since they are practically the place the item already has, and stops at the
// first one outside. The result is count when all of them are that close.
int32_t overlap_first_crossing_past_start(const overlap_crossing_t *crossings, int32_t count,
                                          int32_t x0, int32_t y0)
{
    int32_t i = 0;
    while (i < count && llabs((int64_t)crossings[i].x - x0) <= OVERLAP_START_SLACK &&
           llabs((int64_t)crossings[i].y - y0) <= OVERLAP_START_SLACK)
        i++;
    return i;
}

// Fraction of the way from the start, taken from x whenever the segment moves in x and from y
// otherwise. With x0 = 0, dx = 200 and x = 50 it is 0.25. The clamp absorbs rounding that puts a
// crossing slightly beyond an end, and a segment without length gives 0.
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
    // The hits are passed on untested. The tag travels with each candidate beside its near entry;
    // the callers here use the entry's index in the near list.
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
    // The crossings are emptied before the early returns, so a caller that reads them after an
    // empty relation or a missing shape finds no hits instead of those of the previous probe.
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = entry;
    probe->crossings->count = 0;
    probe->out_of_memory = 0;
    const pair_relation_t *relation = entry->relation;
    if (relation == NULL || pair_relation_is_empty(relation))
        return;
    // A single relation is probed directly as one shape at the entry's position, so shape, bands
    // and position must be set first. Other relations are handed over whole, with the entry itself
    // in probe->placed.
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

/* Where the segment a-b crosses the entry's relation boundary, into the probe's crossings (in
 * positions of what moves). */
static void probe_segment(position_evaluator_t *evaluator, const placed_relation_t *entry,
                          point_t a, point_t b)
{
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = entry;
    probe->crossings->count = 0;
    probe->out_of_memory = 0;
    const pair_relation_t *relation = entry->relation;
    if (relation == NULL || pair_relation_is_empty(relation))
        return;
    // The edge is built left to right, so its start is the left end, end_x the right one and dx is
    // not negative. The direction of the segment has no meaning to the callers.
    if (b.x < a.x)
        std::swap(a, b);
    // Two 32-bit coordinates can lie up to 2^32 - 1 apart, which does not fit dx. Such a segment
    // reports no crossings.
    if ((int64_t)b.x - a.x > INT32_MAX)
        return;
    // The edge points into this local array, so it is valid just for the duration of the probe
    // call below.
    point_t ends[2] = {a, b};
    chain_edge_t edge;
    edge.start = &ends[0];
    edge.dx = b.x - a.x;
    edge.dy = geom_clamp_coord((int64_t)b.y - a.y);
    edge.min_y = std::min(a.y, b.y);
    edge.max_y = std::max(a.y, b.y);
    edge.end_x = b.x;
    edge.weighted_length = 0;
    if (relation->single) {
        if (relation->shape == NULL)
            return;
        probe->shape = relation->shape;
        probe->bands = relation->bands;
        probe->x = entry->x;
        probe->y = entry->y;
        probe_edge_against_shape(probe, &edge);
    } else {
        relation_probe_edge(probe, &edge);
    }
}

/* ---- pattern candidates ---- */

static const placed_pattern_t *active_entry(const placed_pattern_list_t *list)
{
    // The first repeating entry with a reference wins and later ones are ignored. The reference
    // check matters because axis_positions reads the phase and the repeat through it.
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].periodic && list->items[i].ref != NULL)
            return &list->items[i];
    return NULL;
}

/* The first entry of a list that carries line records. */
static const placed_pattern_t *record_entry(const placed_pattern_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        if (!list->items[i].periodic && list->items[i].lines != NULL &&
            list->items[i].line_count > 0)
            return &list->items[i];
    return NULL;
}

// Finds the first unbroken run of lines whose boxes lie within the radius, as the half-open range
// first to end. With squared distances 400, 25, 64, 225, 9 and radius_sq 100 the result is first =
// 1, end = 3; the last line is not reached. When no line is in range both equal count, so a loop
// over the range does nothing. The point must be in the records' own coordinates, without the
// entry's offset.
void overlap_record_range(const pattern_line_t *lines, int32_t count, int64_t x, int64_t y,
                          int64_t radius_sq, int32_t *first, int32_t *end)
{
    int32_t i = 0;
    while (i < count && point_box_distance_sq(x, y, lines[i].min_x, lines[i].min_y,
                                              lines[i].max_x, lines[i].max_y) > radius_sq)
        i++;
    *first = i;
    while (i < count && point_box_distance_sq(x, y, lines[i].min_x, lines[i].min_y,
                                              lines[i].max_x, lines[i].max_y) <= radius_sq)
        i++;
    *end = i;
}

/* 1 when q lies on the segment p-p+r. */
static int within_span(point_t p, int64_t rx, int64_t ry, point_t q)
{
    // A zero cross product puts q on the line through p, and the dot product then places it along
    // r: for p = (0, 0), r = (10, 0) and q = (4, 0), dot is 40 and len 100. The wide type is
    // needed because differences reach 2^32 and their squares exceed 64 bits.
    const int64_t qx = (int64_t)q.x - p.x, qy = (int64_t)q.y - p.y;
    if (geom_cross(qx, qy, rx, ry) != 0)
        return 0;
    const geom_wide_t dot = (geom_wide_t)qx * rx + (geom_wide_t)qy * ry;
    const geom_wide_t len = (geom_wide_t)rx * rx + (geom_wide_t)ry * ry;
    // Without length, r makes the cross product 0 for any q, so q has to equal p itself.
    if (len == 0)
        return qx == 0 && qy == 0;
    return dot >= 0 && dot <= len;
}

/* p + r * num / den, rounded to the nearest unit. */
static int64_t along(int64_t p, int64_t r, geom_wide_t num, geom_wide_t den)
{
    // The rounding below adds half of den and needs it positive. Halves go away from zero: r = 5
    // with 1 / 2 gives (10 + 2) / 4 = 3, and r = -5 gives -3.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    const geom_wide_t v = (geom_wide_t)r * num;
    const geom_wide_t q = v >= 0 ? (2 * v + den) / (2 * den) : -((-2 * v + den) / (2 * den));
    return p + (int64_t)q;
}

// Writes the points shared by the two segments, ends included, and returns their number. Crossing
// segments give one point, overlapping collinear ones the ends of the shared stretch. Either
// segment may be a single point.
int32_t overlap_segment_crossings(point_t p0, point_t p1, point_t q0, point_t q1, point_t out[4])
{
    const int64_t rx = (int64_t)p1.x - p0.x, ry = (int64_t)p1.y - p0.y;
    const int64_t sx = (int64_t)q1.x - q0.x, sy = (int64_t)q1.y - q0.y;
    const int64_t wx = (int64_t)q0.x - p0.x, wy = (int64_t)q0.y - p0.y;
    geom_wide_t den = geom_cross(rx, ry, sx, sy);
    geom_wide_t tn = geom_cross(wx, wy, sx, sy);
    geom_wide_t un = geom_cross(wx, wy, rx, ry);
    // A zero den means parallel segments or one without length. If p is a single point, un is 0
    // wherever it lies, and the within_span tests below decide whether it is on q.
    if (den == 0) {
        if (un != 0)
            return 0; /* parallel apart */
        /* collinear: the ends of each that lie on the other stand for the shared stretch */
        int32_t n = 0;
        // For p from 0 to 10 and q from 4 to 20 on one line, 4 lies on p and 10 lies on q, so
        // those two come out. Identical segments match with all four ends, and the comparison with
        // the points already written leaves two.
        const point_t ends[4] = {q0, q1, p0, p1};
        for (int k = 0; k < 4; k++) {
            int on = k < 2 ? within_span(p0, rx, ry, ends[k]) : within_span(q0, sx, sy, ends[k]);
            for (int32_t j = 0; on && j < n; j++)
                on = out[j].x != ends[k].x || out[j].y != ends[k].y;
            if (on)
                out[n++] = ends[k];
        }
        return n;
    }
    /* t = tn / den and u = un / den both in [0, 1] */
    if (den < 0) {
        // Flipping all three signs keeps both quotients and lets the range test compare whole
        // numbers without dividing, so touching ends are decided exactly.
        den = -den;
        tn = -tn;
        un = -un;
    }
    if (tn < 0 || tn > den || un < 0 || un > den)
        return 0;
    // The crossing is rounded to whole units, so it may lie slightly off both segments. The
    // diagonals (0, 0)-(10, 10) and (0, 10)-(10, 0) meet at t = 1/2 and give (5, 5).
    const int64_t x = along(p0.x, rx, tn, den), y = along(p0.y, ry, tn, den);
    out[0].x = geom_clamp_coord(x);
    out[0].y = geom_clamp_coord(y);
    return 1;
}

/* A record line in positions: its point k moved by the entry's offset. */
static point_t record_point(const placed_pattern_t *entry, const pattern_line_t *line, int32_t k)
{
    return {geom_clamp_coord((int64_t)line->points[k].x + entry->offset.x),
            geom_clamp_coord((int64_t)line->points[k].y + entry->offset.y)};
}

/* Candidates where a record line crosses the segment a-b. 1, or 0 out of memory. */
static int record_segment_candidates(overlap_context_t *context, const placed_pattern_t *entry,
                                     const pattern_line_t *line, point_t a, point_t b)
{
    point_t hits[4];
    // A record of one point has no stretch for the loop below, so it is treated as a segment from
    // p to p and gives a candidate when it lies on a-b. One hit is the most this can return.
    if (line->count == 1) {
        const point_t p = record_point(entry, line, 0);
        const int32_t n = overlap_segment_crossings(p, p, a, b, hits);
        return n == 0 || overlap_candidate_add(context, hits[0].x, hits[0].y, NULL, 0);
    }
    // Neighbouring stretches share a point, so a corner of the record that lies exactly on a-b is
    // found by both.
    for (int32_t k = 0; k + 1 < line->count; k++) {
        const int32_t n = overlap_segment_crossings(record_point(entry, line, k),
                                                    record_point(entry, line, k + 1), a, b, hits);
        for (int32_t h = 0; h < n; h++)
            if (!overlap_candidate_add(context, hits[h].x, hits[h].y, NULL, 0))
                return 0;
    }
    return 1;
}

/* Candidates where a record line crosses the horizontal (vertical = 0) or vertical line at a. */
static int record_axis_candidates(overlap_context_t *context, const placed_pattern_t *entry,
                                  const pattern_line_t *line, int64_t a, int vertical)
{
    // The endless axis line is cut to the record's own extent, moved by the offset and widened by
    // one unit at each end so that the ends cannot cut off a hit. A record from y 0 to 100 with
    // offset 20 is crossed with the vertical segment from 19 to 121.
    const int32_t at = geom_clamp_coord(a);
    const int64_t lo = vertical ? (int64_t)line->min_y + entry->offset.y
                                : (int64_t)line->min_x + entry->offset.x;
    const int64_t hi = vertical ? (int64_t)line->max_y + entry->offset.y
                                : (int64_t)line->max_x + entry->offset.x;
    const int32_t l = geom_clamp_coord(lo - 1), h = geom_clamp_coord(hi + 1);
    const point_t from = vertical ? point_t{at, l} : point_t{l, at};
    const point_t to = vertical ? point_t{at, h} : point_t{h, at};
    return record_segment_candidates(context, entry, line, from, to);
}

/* Candidates where a record line crosses the near entry's relation boundary, unless their boxes
 * are apart. */
static int record_relation_candidates(overlap_context_t *context, const placed_pattern_t *entry,
                                      const pattern_line_t *line, const placed_relation_t *near,
                                      int32_t tag)
{
    // The record's box is moved into positions before the comparison. Boxes that just touch are
    // still probed, since contact is what makes a candidate.
    const int64_t x0 = (int64_t)line->min_x + entry->offset.x;
    const int64_t y0 = (int64_t)line->min_y + entry->offset.y;
    const int64_t x1 = (int64_t)line->max_x + entry->offset.x;
    const int64_t y1 = (int64_t)line->max_y + entry->offset.y;
    if (x1 < near->x || y1 < near->y || x0 > (int64_t)near->x + placed_relation_width(near) ||
        y0 > (int64_t)near->y + placed_relation_height(near))
        return 1;
    position_evaluator_t *evaluator = context->evaluator;
    // A record of one point has no stretch and yields nothing here.
    for (int32_t k = 0; k + 1 < line->count; k++) {
        probe_segment(evaluator, near, record_point(entry, line, k),
                      record_point(entry, line, k + 1));
        if (!probe_hits_to_candidates(context, &evaluator->probe, near, tag))
            return 0;
    }
    return 1;
}

/* The positions of a pattern entry from radius below `at` to radius (and one period) above. */
static std::vector<int32_t> axis_positions(const placed_pattern_t *entry, int64_t at,
                                           int64_t radius, int32_t cap)
{
    // The entry must be one that active_entry returned, as its reference is read unchecked, and
    // cap must be positive. The positions start at or below the lower end of the radius and run
    // one period past the upper end, so the neighbour just outside is offered too: base 0, period
    // 100, at 250 and radius 60 give 100, 200, 300 and 400.
    const int64_t base = (int64_t)entry->index + entry->ref->phase;
    const int64_t period = entry->ref->repeat;
    std::vector<int32_t> out((size_t)cap);
    const int32_t n =
        overlap_pattern_axis(base, period, at - radius, at + radius + (period > 0 ? period : 0),
                             out.data(), cap);
    out.resize((size_t)n);
    return out;
}

// A frame cap of zero or less means the default, so callers get a usable cap whatever the frame
// holds.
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
    // The values arrive in ascending order and the sort is stable, so of two equally near values
    // the lower one comes first. From 100, 200, 300, 400 around 250, two keep 200 and 300, and one
    // keeps 200.
    std::stable_sort(values.begin(), values.end(), [at](int32_t a, int32_t b) {
        return llabs(a - at) < llabs(b - at);
    });
    values.resize(n);
    std::sort(values.begin(), values.end());
}

/* What one axis aligns to: its repeating entry, else its line records (the run of them within
 * the radius), else nothing. */
typedef struct pattern_axis_t {
    // At most one of active and records is set; both are null when the list offers nothing to
    // align to.
    const placed_pattern_t *active;
    const placed_pattern_t *records;
    // Half-open range of the lines in reach, meaningful with records. It may be empty although
    // records is set, and the axis then still counts as present.
    int32_t first, end;
} pattern_axis_t;

// Chooses what an axis follows. Records are looked up just when no entry repeats, and the item's
// position is moved back by the entry's offset because the lines are stored without it.
static pattern_axis_t pattern_axis_of(const placed_pattern_list_t *list, int64_t x, int64_t y,
                                      int64_t radius_sq)
{
    pattern_axis_t axis = {active_entry(list), NULL, 0, 0};
    if (axis.active == NULL) {
        axis.records = record_entry(list);
        if (axis.records != NULL)
            overlap_record_range(axis.records->lines, axis.records->line_count,
                                 x - axis.records->offset.x, y - axis.records->offset.y, radius_sq,
                                 &axis.first, &axis.end);
    }
    return axis;
}

/* Both axes, not both repeating: the crossings of the x records with the y records, a repeating
 * axis standing in as straight lines at its positions. */
static int crossing_candidates(overlap_context_t *context, const pattern_axis_t *xs,
                               const pattern_axis_t *ys, int64_t r, int32_t cap)
{
    const int32_t ix = context->item_x, iy = context->item_y;
    // Each stretch of a y record is crossed with the whole of each x record in range. Here a y
    // record of one point has no stretch and gives nothing, while an x record of one point is
    // still handled.
    if (xs->records != NULL && ys->records != NULL) {
        for (int32_t i = xs->first; i < xs->end; i++) {
            const pattern_line_t *a = &xs->records->lines[i];
            for (int32_t j = ys->first; j < ys->end; j++) {
                const pattern_line_t *b = &ys->records->lines[j];
                for (int32_t k = 0; k + 1 < b->count; k++)
                    if (!record_segment_candidates(context, xs->records, a,
                                                   record_point(ys->records, b, k),
                                                   record_point(ys->records, b, k + 1)))
                        return 0;
            }
        }
        return 1;
    }
    // Exactly one axis repeats from here on, which the caller ensures. Repeating x positions are
    // vertical lines crossed with the y records; repeating y positions are horizontal lines
    // crossed with the x records.
    const int vertical = xs->active != NULL;
    const pattern_axis_t *lines = vertical ? ys : xs;
    const std::vector<int32_t> at =
        axis_positions(vertical ? xs->active : ys->active, vertical ? ix : iy, r, cap);
    for (size_t k = 0; k < at.size(); k++)
        for (int32_t i = lines->first; i < lines->end; i++)
            if (!record_axis_candidates(context, lines->records, &lines->records->lines[i], at[k],
                                        vertical))
                return 0;
    return 1;
}

/* One axis of line records alone: each record in range crossed with the relations of the pieces
 * near, and with the lines straight across from where the piece stands (for x records the lowest
 * allowed y, the item's y and the highest allowed y; for y records the item's x). */
static int record_only_candidates(overlap_context_t *context, const pattern_axis_t *axis,
                                  int x_records)
{
    const eval_piece_t *piece = context->current_item->piece;
    // Fills context->near and near_count, so it has to come before the loop that reads them. The
    // caller has already checked that the piece exists.
    if (!overlap_collect_near(context, &context->members[0]))
        return 0;
    for (int32_t i = axis->first; i < axis->end; i++) {
        const pattern_line_t *line = &axis->records->lines[i];
        // The && chain stops at the first addition that fails, and ok then keeps the relations
        // from being probed.
        int ok = x_records ? record_axis_candidates(context, axis->records, line, piece->lowest_y, 0) &&
                                 record_axis_candidates(context, axis->records, line, context->item_y, 0) &&
                                 record_axis_candidates(context, axis->records, line, piece->highest_y, 0)
                           : record_axis_candidates(context, axis->records, line, context->item_x, 1);
        for (int32_t n = 0; ok && n < context->near_count; n++)
            ok = record_relation_candidates(context, axis->records, line, context->near[n], n);
        if (!ok)
            return 0;
    }
    return 1;
}

// Returns 0 when there is nothing to align to or the item lacks what is needed, and then leaves
// the candidate list as it was. Otherwise it replaces the list, sorts it and returns 1, even if
// the list is empty. The free test is not called, so the candidates are still untested when this
// returns.
int overlap_pattern_candidates(overlap_context_t *context, overlap_free_fn is_free)
{
    (void)is_free;
    const overlap_item_t *item = context->current_item;
    const kind_state_t *state = item != NULL ? item->state : NULL;
    position_evaluator_t *evaluator = context->evaluator;
    if (state == NULL || evaluator == NULL || item->piece == NULL)
        return 0;
    const int32_t ix = context->item_x, iy = context->item_y;
    const pattern_axis_t xs = pattern_axis_of(&state->x_patterns, ix, iy, context->radius_sq);
    const pattern_axis_t ys = pattern_axis_of(&state->y_patterns, ix, iy, context->radius_sq);
    const int x_any = xs.active != NULL || xs.records != NULL;
    const int y_any = ys.active != NULL || ys.records != NULL;
    if (!x_any && !y_any)
        return 0;
    context->candidate_count = 0;
    const int64_t r = context->radius > 0 ? (int64_t)context->radius : 0;
    const int32_t cap = pattern_cap(context);
    const eval_piece_t *piece = item->piece;
    int ok = 1;
    if (xs.active != NULL && ys.active != NULL) {
        /* The grid grows as (radius / period)^2: the nearest positions first, up to the cap. */
        std::vector<int32_t> xv = axis_positions(xs.active, ix, r, cap);
        std::vector<int32_t> yv = axis_positions(ys.active, iy, r, cap);
        // The side is the whole root of the cap, so side * side stays within it: a cap of 1000
        // gives 31 and at most 961 points. An axis already shorter than the side is left alone;
        // with a cap of 100, 30 by 5 positions become 10 by 5.
        if ((int64_t)xv.size() * (int64_t)yv.size() > cap) {
            const size_t side = (size_t)isqrt64(cap);
            keep_nearest(xv, ix, side);
            keep_nearest(yv, iy, side);
        }
        for (size_t i = 0; ok && i < xv.size(); i++)
            for (size_t j = 0; ok && j < yv.size(); j++)
                ok = overlap_candidate_add(context, xv[i], yv[j], NULL, 0);
    } else if (x_any && y_any) {
        ok = crossing_candidates(context, &xs, &ys, r, cap);
    } else if (xs.records != NULL || ys.records != NULL) {
        ok = record_only_candidates(context, xs.records != NULL ? &xs : &ys, xs.records != NULL);
    } else {
        // One repeating axis with nothing on the other: its lines are crossed with the boundaries
        // of the pieces near, then joined with fixed positions on the free axis.
        const int vertical = xs.active != NULL;
        std::vector<int32_t> lines =
            axis_positions(vertical ? xs.active : ys.active, vertical ? ix : iy, r, cap);
        if (!overlap_collect_near(context, &context->members[0]))
            ok = 0;
        for (int32_t n = 0; ok && n < context->near_count; n++)
            for (size_t k = 0; ok && k < lines.size(); k++) {
                probe_line(evaluator, context->near[n], lines[k], vertical);
                ok = probe_hits_to_candidates(context, &evaluator->probe, context->near[n], n);
            }
        // The left end of the search radius, but not left of the lowest allowed x. It gives each
        // horizontal line one position besides the item's own x.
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
    // Running out of memory is reported but does not discard the work: the candidates added so far
    // are sorted and handed over as usual.
    if (!ok)
        fprintf(stderr, "qrv: the pattern candidates could not grow\n");
    overlap_candidates_sort(context->candidates, context->candidate_count);
    return 1;
}

/* ---- edge sampling ---- */

/* Tag of an edge sample: the free test leaves its own placed piece out once. */
#define SAMPLE_TAG (-1)

// State of one sampling run. The member and the near entry are set by sample_pass before any point
// is tested, and done is checked by the loops at every level so that one close hit unwinds the
// whole run.
typedef struct sampling_t {
    overlap_context_t *context;
    overlap_free_fn is_free;
    const overlap_block_member_t *member;
    const placed_relation_t *near;
    int derived; /* a band sample: tested without leaving its own piece out */
    int done;    /* a free sample within 2 mm ended the search */
} sampling_t;

// The limit tightens as better samples are found, so whole contours and band lists beyond the best
// hit are skipped. The caller must start with a best distance above the radius, or a stale value
// would count as a hit.
static int64_t best_bound(const overlap_context_t *context)
{
    return std::min(context->radius_sq, context->best_distance_sq);
}

// Tests one contact point, given in the member's position, and keeps it when it is free. The cheap
// rejections come first (coordinate range, distance, x limit, matching) and the free test last.
// With a member dx of 50, a sample at 300 means what moves stands at 250.
static void sample_point(sampling_t *s, int64_t px, int64_t py)
{
    overlap_context_t *context = s->context;
    /* the member's position, then what moves */
    const int64_t x = px - s->member->dx, y = py - s->member->dy;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return;
    const int64_t dx = x - context->item_x, dy = y - context->item_y;
    // Differences reach 2^32, so the squared distance can exceed 64 bits and is saturated. A
    // sample exactly at the bound passes, so a later one at equal distance replaces the earlier.
    const int64_t d2 = geom_saturate64(geom_dot(dx, dy, dx, dy));
    if (d2 > best_bound(context))
        return;
    int32_t score = 0;
    if (!overlap_x_limit_passes(context, (int32_t)x) ||
        !overlap_matching_passes(context, (int32_t)x, (int32_t)y, &score))
        return;
    overlap_candidate_t candidate = {(int32_t)x, (int32_t)y, s->near, s->derived ? 0 : SAMPLE_TAG,
                                     d2};
    if (!s->is_free(context, (int32_t)x, (int32_t)y, &candidate))
        return;
    context->best_x = (int32_t)x;
    context->best_y = (int32_t)y;
    context->best_distance_sq = d2;
    context->best_score = score;
    // Close enough is accepted at once, so the result need not be the nearest free sample of all.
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
    // The box is in the member's positions, so the item's position is moved by the member's offset
    // before the distance is measured.
    const int64_t mx = (int64_t)context->item_x + s->member->dx;
    const int64_t my = (int64_t)context->item_y + s->member->dy;
    if (count < 2 ||
        point_box_distance_sq(mx, my, ox + min_x, oy + min_y, ox + max_x, oy + max_y) >
            best_bound(context))
        return;
    // The modulo joins the last point to the first and closes the contour.
    for (int32_t i = 0; i < count && !s->done; i++) {
        const point_t a = points[i], b = points[(i + 1) % count];
        const int64_t ex = (int64_t)b.x - a.x, ey = (int64_t)b.y - a.y;
        const int32_t n = overlap_edge_sample_count(geom_saturate64(geom_dot(ex, ey, ex, ey)));
        // Both ends are sampled, so a corner is tested once for each of its two edges. An edge
        // with ex = 10 and n = 4 gives the offsets 0, 3, 6 and 10: multiplying before dividing
        // makes the last one land exactly on the end.
        for (int32_t k = 0; k < n && !s->done; k++) {
            /* truncated, as the samples of a pass are taken */
            const int64_t px = ox + a.x + ex * k / (n - 1);
            const int64_t py = oy + a.y + ey * k / (n - 1);
            sample_point(s, px, py);
        }
    }
}

// The outline's box is taken to start at (0, 0) of the shape, while a hole brings its own minimum.
// The outline comes first, and a close hit on it skips the holes.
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

/* Samples along the bands of one list (the positions where the pieces themselves touch edge to
 * edge), unless the list's box lies beyond the bound. Their legality is the relation's own band
 * rule: no placed piece is left out of their test. */
static void sample_band_list(sampling_t *s, const band_list_t *list, int64_t ox, int64_t oy)
{
    if (list == NULL || list->count == 0)
        return;
    // The reversed limits let the first band set the box. The empty list has returned above, so
    // these extreme values do not reach the sums below, where they would overflow.
    int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
    for (int32_t i = 0; i < list->count; i++) {
        const chain_edge_t *e = &list->items[i].segment;
        min_x = std::min<int64_t>(min_x, e->start->x);
        max_x = std::max<int64_t>(max_x, e->end_x);
        min_y = std::min<int64_t>(min_y, e->min_y);
        max_y = std::max<int64_t>(max_y, e->max_y);
    }
    overlap_context_t *context = s->context;
    const int64_t mx = (int64_t)context->item_x + s->member->dx;
    const int64_t my = (int64_t)context->item_y + s->member->dy;
    if (point_box_distance_sq(mx, my, ox + min_x, oy + min_y, ox + max_x, oy + max_y) >
        best_bound(context))
        return;
    for (int32_t i = 0; i < list->count && !s->done; i++) {
        const chain_edge_t *e = &list->items[i].segment;
        const int64_t ex = e->dx, ey = e->dy;
        const int32_t n = overlap_edge_sample_count(geom_saturate64(geom_dot(ex, ey, ex, ey)));
        for (int32_t k = 0; k < n && !s->done; k++)
            sample_point(s, ox + e->start->x + ex * k / (n - 1),
                         oy + e->start->y + ey * k / (n - 1));
    }
}

// Parts without bands are passed over. The band lists of the holes run parallel to the shape's
// holes, so the shape's hole count bounds the index.
static void sample_part_bands(sampling_t *s, const placed_part_t *part)
{
    const shape_band_lists_t *bands = part->bands;
    if (bands == NULL)
        return;
    sample_band_list(s, &bands->outline, part->x, part->y);
    for (int32_t h = 0; bands->holes != NULL && h < part->shape->hole_count && !s->done; h++)
        sample_band_list(s, &bands->holes[h], part->x, part->y);
}

/* One pass over every member's near pieces: the contact bands their relations derive from the
 * pieces themselves, or their parts' outlines and holes. */
static int sample_pass(sampling_t *s, int derived)
{
    overlap_context_t *context = s->context;
    for (int32_t m = 0; m < context->member_count && !s->done; m++) {
        s->member = &context->members[m];
        // The near list is shared in the context and filled anew for each member, so s->near must
        // not be used beyond this member's turn. A 0 from here means out of memory and ends the
        // run.
        if (!overlap_collect_near(context, s->member))
            return 0;
        for (int32_t n = 0; n < context->near_count && !s->done; n++) {
            s->near = context->near[n];
            const int32_t parts = placed_part_count(s->near);
            for (int32_t p = 0; p < parts && !s->done; p++) {
                placed_part_t part;
                if (!placed_part(s->near, p, &part))
                    continue;
                if (derived)
                    sample_part_bands(s, &part);
                else
                    sample_part(s, &part);
            }
        }
    }
    return 1;
}

// Returns 1 with found set and the position in best_x and best_y, or 0 when nothing lies within
// the radius or memory ran out. A 0 leaves found untouched.
int overlap_sample_edges(overlap_context_t *context, overlap_free_fn is_free)
{
    sampling_t s = {context, is_free, NULL, NULL, 0, 0};
    // Bands are tried first. If they give any free position within the radius, it is taken and the
    // outlines are not sampled, even though an outline might hold a nearer one.
    for (int derived = 1; derived >= 0; derived--) {
        s.derived = derived;
        if (!sample_pass(&s, derived))
            return 0;
        if (s.done)
            return 1;
        if (context->best_distance_sq <= context->radius_sq) {
            context->found = 1;
            return 1;
        }
    }
    return 0;
}

/* ---- the directed search ---- */

static int crossing_add(overlap_context_t *context, int64_t x, int64_t y)
{
    // A crossing outside the coordinate range is dropped and still counts as success, because 0 is
    // kept for running out of memory.
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return 1;
    if (context->crossing_count == context->crossing_capacity) {
        // Starts at 16 and doubles. A failed realloc leaves the old block valid, and the context
        // keeps it with the crossings found so far.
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
    // The fraction is computed from the rounded position against the clipped segment, so crossings
    // from relations and from straight lines sort on the same scale.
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
    // A segment parallel to the line adds no crossing, even when it runs along it.
    if (along == 0)
        return 1;
    const double t = (double)(a - from) / (double)along;
    if (t < 0.0 || t > 1.0)
        return 1;
    // The coordinate on the line is kept exact and just the other one is rounded. From (0, 0) with
    // dx = 100 and dy = 50, the horizontal line at 20 has t = 0.4 and gives (40, 20).
    const int64_t x = vertical ? a : x0 + (int64_t)llround(t * (double)dx);
    const int64_t y = vertical ? y0 + (int64_t)llround(t * (double)dy) : a;
    return crossing_add(context, x, y);
}

/* The segment probed against the entry's relation: its crossings, as positions of what moves. */
static int segment_relation_crossings(overlap_context_t *context, const placed_relation_t *entry,
                                      int64_t member_dx, int64_t member_dy)
{
    // The segment is moved to where the member would travel, because the entry's relation is
    // expressed in that member's positions. The hits are moved back before they are stored.
    const point_t a = {geom_clamp_coord(context->segment_start.x + member_dx),
                       geom_clamp_coord(context->segment_start.y + member_dy)};
    const point_t b = {geom_clamp_coord(context->segment_end.x + member_dx),
                       geom_clamp_coord(context->segment_end.y + member_dy)};
    overlap_probe_t *probe = &context->evaluator->probe;
    probe_segment(context->evaluator, entry, a, b);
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
    // Shortens the segment without turning it: both guards are turned into fractions and the
    // smaller applies to both axes. With y0 = 0, dy = 200 and a guard at 150, t is 0.75, and a dx
    // of 80 ends at 60. A guard behind the start gives a negative fraction and does not cut.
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
    // The deltas and the box are derived again from the clipped end. Later fractions run from 0 to
    // 1 over this shorter segment, and the box is what the placed relations are compared with.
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
    // The extent is added for the comparison with the frame's minimum and taken off again
    // afterwards. With item x 500, extent 40 and reference x 300, low is 240; a frame minimum of
    // 260 raises it to 260, and the limit becomes 220. Without the frame limit it would be 200.
    int64_t low = (int64_t)context->item_x + w - context->reference_x;
    const evaluation_frame_t *frame = context->evaluator->frame;
    if (frame->limit_on && low < frame->min_x)
        low = frame->min_x;
    low -= w;
    context->x_limit_low = geom_clamp_coord(low);
    context->x_limit_high = geom_clamp_coord(low + context->evaluator->d);
}

// Leaves its result in the context: found, the best position, its score and distance. The item and
// its groups may have been moved by the time the fallbacks run. Without a piece or an evaluator it
// returns at once and changes nothing.
void overlap_directed_search(overlap_context_t *context, overlap_free_fn is_free,
                             void (*nearest)(overlap_context_t *context))
{
    const overlap_item_t *item = context->current_item;
    const eval_piece_t *piece = item != NULL ? item->piece : NULL;
    if (piece == NULL || context->evaluator == NULL)
        return;
    context->found = 0;
    // Has to precede the crossings: the low limit is itself one of the lines crossed, and
    // overlap_x_limit_passes is asked about each crossing.
    x_limits(context, item);
    context->crossing_count = 0;
    const int32_t x0 = context->item_x, y0 = context->item_y;
    /* A zero offset has no direction to slide along: straight to the fallbacks. */
    if (context->reference_x != 0 || context->reference_y != 0) {
        context->segment_start.x = x0;
        context->segment_start.y = y0;
        context->segment_dx = context->reference_x;
        context->segment_dy = context->reference_y;
        // Must run before any crossing is collected, since it sets the segment's end, deltas and
        // box that the loop below reads.
        segment_clip(context, piece);
        int ok = 1;
        for (int32_t m = 0; ok && m < context->member_count; m++) {
            const overlap_block_member_t *member = &context->members[m];
            const eval_piece_t *mp = member->item->piece;
            // The box of the whole segment as this member would sweep it. Relations apart from it
            // cannot be crossed and are skipped before the costlier probe; those that touch it are
            // kept.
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
            // The allowed limits belong to the member's piece, so its offset is taken off to get
            // the line for what moves. These lines add the places where the slide meets a limit,
            // besides those where it meets a piece.
            ok = ok && segment_line_crossing(context, (int64_t)mp->lowest_y - member->dy, 0) &&
                 segment_line_crossing(context, (int64_t)mp->highest_y - member->dy, 0) &&
                 segment_line_crossing(context, (int64_t)mp->lowest_x - member->dx, 1);
        }
        ok = ok && segment_line_crossing(context, context->x_limit_low, 1);
        // After a failed growth the search goes on with the crossings it has.
        if (!ok)
            fprintf(stderr, "qrv: the crossings of the directed search could not grow\n");
        // After sorting, the first crossing that passes all tests is the one nearest the start, so
        // the loop below can return at the first success.
        qsort(context->crossings, (size_t)context->crossing_count, sizeof(overlap_crossing_t),
              crossing_compare);
        for (int32_t i = overlap_first_crossing_past_start(context->crossings,
                                                            context->crossing_count, x0, y0);
             i < context->crossing_count; i++) {
            const overlap_crossing_t *c = &context->crossings[i];
            int32_t score = 0;
            if (!overlap_x_limit_passes(context, c->x) ||
                !overlap_matching_passes(context, c->x, c->y, &score))
                continue;
            if (is_free(context, c->x, c->y, NULL)) {
                context->best_x = c->x;
                context->best_y = c->y;
                // A hit on the segment is stored with distance 0, not with its real distance from
                // the start.
                context->best_distance_sq = 0;
                context->best_score = score;
                context->found = 1;
                return;
            }
        }
    }
    // Moves the item left to the low limit when that limit lies within the allowed range. Each
    // group item gets the same dx as the item, so their relative places hold: from 500 to a limit
    // of 220 all move by -280. The x limits keep the values computed before the move.
    if (context->shift_into_marker && context->x_limit_low < x0 &&
        context->x_limit_low >= piece->lowest_x) {
        const int64_t dx = (int64_t)context->x_limit_low - x0;
        for (int32_t g = 0; g < context->group_count; g++)
            for (int32_t i = 0; i < context->groups[g].count; i++)
                context->groups[g].items[i].x =
                    geom_clamp_coord((int64_t)context->groups[g].items[i].x + dx);
        context->item_x = geom_clamp_coord((int64_t)context->item_x + dx);
    }
    // The fallbacks start from the current item position, moved or not. The best distance is set
    // to the maximum before each of them, so nothing left from an earlier step can pass for a hit
    // or tighten the bound of the nearest search.
    context->best_distance_sq = INT64_MAX;
    overlap_test_in_place(context, is_free);
    // A zero radius leaves no room to search, so the result of the test in place stands.
    if (!context->found && context->radius_sq != 0) {
        context->best_distance_sq = INT64_MAX;
        nearest(context);
    }
}
