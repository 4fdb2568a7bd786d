/*
 * Finds where straight edges of two outlines can lie flush and marks the stretches of the pair
 * shape's outline that belong to such contacts. nfp_bind_pair loads the two sides and the frame
 * terms, then nfp_match_edges pairs nearly antiparallel edges and builds for each pair a polyline
 * of contact positions, trimmed at its ends and cut by the lines of reflex corners.
 * nfp_parts_to_bands turns each segment of these polylines into a narrow strip and records which
 * outline edges run through it. The polylines stay in the context until the next bind, clear or
 * free, so the bands must be made before that, while the clip lines last for one edge pair.
 */
#include "pair_contacts.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "chain_set.h"
#include "polygon.h"

// Takes 64-bit values so that callers can add and subtract coordinates at full width; the clamp is
// applied once, to the finished sum.
static point_t make_point(int64_t x, int64_t y)
{
    point_t p;
    p.x = geom_clamp_coord(x);
    p.y = geom_clamp_coord(y);
    return p;
}

/* Adding 0.5 and truncating toward zero, as every rounded move of the contacts does. */
static int64_t round_move(double v)
{
    // Values below zero lean upward: 2.7 gives 3, but -2.7 becomes -2.2 and then -2.
    return (int64_t)(v + 0.5);
}

// Positive when b points counter-clockwise of a with y up, 0 when the two are parallel.
static int64_t cross64(int64_t ax, int64_t ay, int64_t bx, int64_t by)
{
    return ax * by - ay * bx;
}

/* ---- Context -------------------------------------------------------------------------------- */

void pair_contact_context_init(pair_contact_context_t *c)
{
    // All zero is a valid empty state: the append functions grow from capacity 0 to 2 * 0 + 1 = 1.
    memset(c, 0, sizeof(*c));
}

// Frees the polygons but keeps the pointer array and its capacity for the next pair.
void nfp_clear_parts(pair_contact_context_t *c)
{
    for (int32_t i = 0; i < c->part_count; i++) {
        polygon_free(c->parts[i]);
        free(c->parts[i]);
    }
    c->part_count = 0;
}

// The final zero-fill brings back the state after init, so the context can be bound again or freed
// a second time.
void pair_contact_context_free(pair_contact_context_t *c)
{
    nfp_clear_parts(c);
    free(c->parts);
    free(c->clips);
    memset(c, 0, sizeof(*c));
}

point_t nfp_frame_translation(const pair_frame_terms_t *f)
{
    // Summed at full width and clamped at the end, so an intermediate sum may leave the coordinate
    // range. With extent 100, reference offset 5, contours 10 and 30, minima 2 and 0 and
    // references 7 and 4, the result is 100 + 5 + 20 + 2 + 3 = 130.
    const int64_t x = (int64_t)f->extent.x + f->reference_offset.x +
                      ((int64_t)f->second_contour.x - f->first_contour.x) +
                      ((int64_t)f->first_min.x - f->second_min.x) +
                      ((int64_t)f->second_contour_reference.x - f->second_offset_reference.x);
    const int64_t y = (int64_t)f->extent.y + f->reference_offset.y +
                      ((int64_t)f->second_contour.y - f->first_contour.y) +
                      ((int64_t)f->first_min.y - f->second_min.y) +
                      ((int64_t)f->second_contour_reference.y - f->second_offset_reference.y);
    return make_point(x, y);
}

// Drops the previous pair's parts and copies the side and frame structs. The tables and outlines
// the sides point to are not copied, so they must stay alive until matching is done. trim_length2
// and base_distance, read later by the matching and the band step, are left untouched.
void nfp_bind_pair(pair_contact_context_t *c, const void *relation, int32_t t,
                   const void *const records[4], const pair_contact_side_t *first,
                   const pair_contact_side_t *second, const pair_frame_terms_t *frame)
{
    c->relation = relation;
    c->t = t;
    for (int i = 0; i < 4; i++)
        c->records[i] = records != NULL ? records[i] : NULL;
    nfp_clear_parts(c);
    c->side[0] = *first;
    c->side[1] = *second;
    // Without frame terms the translation comes out as (0, 0).
    if (frame != NULL)
        c->frame = *frame;
    else
        memset(&c->frame, 0, sizeof(c->frame));
}

// Ignores an index out of range. The order of the other parts is kept, so each later part moves
// down by one index.
void pair_contact_remove_part(pair_contact_context_t *c, int32_t index)
{
    if (index < 0 || index >= c->part_count)
        return;
    polygon_free(c->parts[index]);
    free(c->parts[index]);
    memmove(&c->parts[index], &c->parts[index + 1],
            (size_t)(c->part_count - index - 1) * sizeof(polygon_t *));
    c->part_count--;
}

// On success the context owns the part; on 0 it still belongs to the caller, and the parts already
// held are intact. The capacity runs 0, 1, 3, 7, 15.
int pair_contact_append_part(pair_contact_context_t *c, polygon_t *part)
{
    if (c->part_count == c->part_capacity) {
        const int32_t grown = 2 * c->part_capacity + 1;
        polygon_t **parts = (polygon_t **)realloc(c->parts, (size_t)grown * sizeof(polygon_t *));
        if (parts == NULL)
            return 0;
        c->parts = parts;
        c->part_capacity = grown;
    }
    c->parts[c->part_count++] = part;
    return 1;
}

// Stores a copy of the line, so the caller's may be a local. On 0 the existing clips are
// unchanged.
int pair_contact_append_clip(pair_contact_context_t *c, const clip_line_t *line)
{
    if (c->clip_count == c->clip_capacity) {
        const int32_t grown = 2 * c->clip_capacity + 1;
        clip_line_t *clips = (clip_line_t *)realloc(c->clips, (size_t)grown * sizeof(clip_line_t));
        if (clips == NULL)
            return 0;
        memset(clips + c->clip_capacity, 0, (size_t)(grown - c->clip_capacity) * sizeof(*clips));
        c->clips = clips;
        c->clip_capacity = grown;
    }
    c->clips[c->clip_count++] = *line;
    return 1;
}

/* ---- Corners -------------------------------------------------------------------------------- */

/* The pocket neighbour of an edge end inside a pocket: the pocket vertices from `from` walking
 * by `step` up to (not including) the edge end `at`, keeping the one extreme on the outer side
 * as seen from the edge end. Fails (-1) when a pocket edge crosses the edge's line beyond the
 * end, which would block the slide. */
static int32_t pocket_neighbour(const polygon_t *o, int32_t from, int32_t at, int32_t step,
                                point_t line_a, point_t line_b, int ahead_positive)
{
    const int32_t n = o->count;
    const point_t e = o->points[at];
    int32_t best = from;
    // Adding n before the modulo keeps the index in range when step is -1 and k is 0.
    for (int32_t k = from; k != at; k = (k + step + n) % n) {
        const int32_t next = (k + step + n) % n;
        const point_t p = o->points[k], q = o->points[next];
        // The last pocket edge ends at the edge end itself, which lies on the line, so it is not
        // tested as a crossing.
        if (next != at) {
            /* A pocket edge that crosses the edge's line ahead of the edge end blocks it. */
            const int64_t ux = (int64_t)line_b.x - line_a.x, uy = (int64_t)line_b.y - line_a.y;
            const int64_t sp = cross64(ux, uy, (int64_t)p.x - line_a.x, (int64_t)p.y - line_a.y);
            const int64_t sq = cross64(ux, uy, (int64_t)q.x - line_a.x, (int64_t)q.y - line_a.y);
            // Strict signs: a pocket vertex that just touches the line does not count as crossing
            // it.
            if ((sp < 0 && sq > 0) || (sp > 0 && sq < 0)) {
                const double t = (double)sp / (double)(sp - sq);
                const double cx = p.x + t * ((double)q.x - p.x), cy = p.y + t * ((double)q.y - p.y);
                // along is 0 at line_a and len2 at line_b. For an edge from (0, 0) to (10, 0), a
                // crossing at x = 12 gives 120 > 100 and blocks the far end, one at x = -3 gives
                // -30 and blocks the near end, and one between the ends blocks neither.
                const double along = (cx - line_a.x) * (double)ux + (cy - line_a.y) * (double)uy;
                const double len2 = (double)ux * ux + (double)uy * uy;
                if (ahead_positive ? along > len2 : along < 0)
                    return -1;
            }
        }
        /* Outer side of a clockwise outline: counter-clockwise seen from the edge end. */
        if (k != best && point_turn(e, o->points[best], p) == (ahead_positive ? 1 : 2))
            best = k;
    }
    return best;
}

// Builds the polyline of table edge n with its neighbours and returns the index at which the edge
// starts in poly, or -1 when the edge cannot make contact. Two convex corners give 4 points and
// result 1. A counter-clockwise, thus reflex, corner loses its neighbour, which becomes the clip
// line instead: 3 points, with result 0 when it is at the start and 1 when it is at the end.
int32_t pair_contact_corner(const pair_contact_side_t *side, int32_t n, point_t poly[4],
                            int32_t *count, clip_line_t *clip)
{
    const edge_angle_table_t *t = side->table;
    const polygon_t *o = side->outline;
    const int32_t m = t->count, hc = side->hull_count;
    // A zero direction means that there is no clip line; add_corner_clips relies on this.
    memset(clip, 0, sizeof(*clip));
    *count = 0;
    if (m < 2 || hc < 2 || o->count < 3)
        return -1;
    const int32_t s = t->start[n], e = t->end[n];
    const point_t P0 = o->points[s], P1 = o->points[e];
    const int32_t h = t->hull_interval[n];
    int32_t prev, next, prev_in_pocket = 0, next_in_pocket = 0;
    // When the edge starts on the hull, its neighbour is the hull vertex of the previous edge's
    // interval, so a pocket lying before it is bridged. Otherwise the start lies in a pocket that
    // begins at hull[h], and the neighbour is searched from there.
    if (side->hull[h] == s) {
        prev = side->hull[t->hull_interval[(n + m - 1) % m]];
    } else {
        prev = pocket_neighbour(o, side->hull[h], s, 1, P0, P1, 0);
        prev_in_pocket = 1;
    }
    // The end is handled in mirror image: the next edge's interval tells whether the edge ends on
    // the hull, and a pocket is walked backward from the hull vertex that closes it.
    const int32_t nh = t->hull_interval[(n + 1) % m];
    if (side->hull[nh] == e) {
        next = side->hull[(nh + 1) % hc];
    } else {
        next = pocket_neighbour(o, side->hull[(nh + 1) % hc], e, -1, P0, P1, 1);
        next_in_pocket = 1;
    }
    if (prev < 0 || next < 0)
        return -1;
    /* Pockets at both ends that reach the outer side of the edge's line would block it. */
    if (prev_in_pocket && next_in_pocket && point_turn(P0, P1, o->points[prev]) == 2 &&
        point_turn(P0, P1, o->points[next]) == 2)
        return -1;
    poly[0] = o->points[prev];
    poly[1] = P0;
    poly[2] = P1;
    poly[3] = o->points[next];
    *count = 4;
    int32_t result = 1;
    const int first_ccw = point_turn(poly[0], poly[1], poly[2]) == 2;
    const int last_ccw = point_turn(poly[1], poly[2], poly[3]) == 2;
    // The line runs from the neighbour through the edge start, in outline direction; its left side
    // is the one kept by the cut.
    if (first_ccw) {
        clip->dx = poly[1].x - poly[0].x;
        clip->dy = poly[1].y - poly[0].y;
        clip->x = poly[0].x;
        clip->y = poly[0].y;
    }
    if (last_ccw) {
        // With reflex corners at both ends the edge is given up; one clip line per corner polyline
        // is all the callers handle.
        if (first_ccw) {
            *count = 0;
            return -1;
        }
        clip->dx = poly[3].x - poly[2].x;
        clip->dy = poly[3].y - poly[2].y;
        clip->x = poly[2].x;
        clip->y = poly[2].y;
        *count = 3;
    } else if (first_ccw) {
        // Shifts the neighbour out so that the edge now starts at index 0, which the result
        // reports.
        poly[0] = poly[1];
        poly[1] = poly[2];
        poly[2] = poly[3];
        *count = 3;
        result = 0;
    }
    return result;
}

/* ---- Contact parts -------------------------------------------------------------------------- */

/* The hull vertex of a side maximising x b - y a, the first on ties. */
static point_t hull_extreme(const pair_contact_side_t *side, int32_t a, int32_t b)
{
    // The value is the side value of a line with direction (a, b), so this is the vertex reaching
    // furthest to its right. For direction (0, 1) it is the rightmost vertex.
    point_t best = side->outline->points[side->hull[0]];
    int64_t value = (int64_t)best.x * b - (int64_t)best.y * a;
    for (int32_t i = 1; i < side->hull_count; i++) {
        const point_t p = side->outline->points[side->hull[i]];
        const int64_t v = (int64_t)p.x * b - (int64_t)p.y * a;
        if (v > value) {
            value = v;
            best = p;
        }
    }
    return best;
}

static int add_corner_clips(pair_contact_context_t *c, const clip_line_t *first,
                            const clip_line_t *second)
{
    if (first->dx != 0 || first->dy != 0) {
        /* In the shape's frame (the reflection of the first piece seen from the second) the
         * line keeps its sides with its point reflected and its direction reversed. */
        const point_t p = hull_extreme(&c->side[1], first->dx, first->dy);
        // Using the extreme vertex p lets one line speak for the whole second hull: a position
        // kept by it leaves no hull vertex right of the corner's line. With direction (0, 1),
        // corner line at x = 5, p.x = 3 and frame_dx = 10, the line stands at 12; at position 12
        // the second piece has moved by 2 and p just reaches 5.
        const clip_line_t line = {first->dx, first->dy,
                                  geom_clamp_coord((int64_t)c->frame_dx - p.x + first->x),
                                  geom_clamp_coord((int64_t)c->frame_dy - p.y + first->y)};
        if (!pair_contact_append_clip(c, &line))
            return 0;
    }
    if (second->dx != 0 || second->dy != 0) {
        const point_t p = hull_extreme(&c->side[0], second->dx, second->dy);
        // Here the line travels with the second piece and the first stands still, so direction and
        // offset change sign. With direction (0, 1), line at x = 5, p.x = 3 and frame_dx = 10,
        // positions from 8 upward are kept; at 8 the line has moved by -2 and stands at 3, on p.
        const clip_line_t line = {-second->dx, -second->dy,
                                  geom_clamp_coord((int64_t)c->frame_dx - second->x + p.x),
                                  geom_clamp_coord((int64_t)c->frame_dy - second->y + p.y)};
        if (!pair_contact_append_clip(c, &line))
            return 0;
    }
    return 1;
}

/* Shortens the polyline at its start (at_start) or end by L. */
static void trim_end(polygon_t *p, double L, int at_start)
{
    double rest = L;
    while (rest > 0 && p->count >= 2) {
        const int32_t a = at_start ? 0 : p->count - 1, b = at_start ? 1 : p->count - 2;
        const point_t pa = p->points[a], pb = p->points[b];
        const double seg = point_distance(pa, pb);
        // Segments shorter than the rest are dropped whole. Trimming 7 from segments of 5 and 10
        // removes the first and moves the end 2 into the second, f = 0.2. If the polyline is used
        // up, one point remains and contact_part discards the part.
        if (rest > seg) {
            polygon_remove_point(p, a);
            rest -= seg;
            continue;
        }
        const double f = seg > 0 ? rest / seg : 0;
        p->points[a] = make_point(round_move(pa.x + f * ((double)pb.x - pa.x)),
                                  round_move(pa.y + f * ((double)pb.y - pa.y)));
        rest = 0;
    }
}

// Positive to the right of the line's direction with y up; the cut removes that side and keeps
// points on the line.
static int64_t side_value(point_t p, const clip_line_t *l)
{
    return ((int64_t)p.x - l->x) * l->dy - ((int64_t)p.y - l->y) * l->dx;
}

// Needs side values of opposite sign, which keeps the divisor from being 0. Values 30 and -10 give
// t = 0.75.
static point_t crossing(point_t a, int64_t sa, point_t b, int64_t sb)
{
    const double t = (double)sa / (double)(sa - sb);
    return make_point(round_move(a.x + t * ((double)b.x - a.x)),
                      round_move(a.y + t * ((double)b.y - a.y)));
}

// Closes the current piece and empties the buffer for reuse. The first piece is handed back
// through first because the part being cut still holds its slot; further pieces are appended to
// the context.
static int piece_flush(pair_contact_context_t *c, polygon_t *piece, polygon_t **first)
{
    /* Consecutive duplicates go; fewer than two points is no part. */
    for (int32_t i = piece->count - 1; i >= 1; i--)
        if (point_equal(piece->points[i], piece->points[i - 1]))
            polygon_remove_point(piece, i);
    if (piece->count < 2) {
        piece->count = 0;
        return 1;
    }
    polygon_t *out = (polygon_t *)calloc(1, sizeof(polygon_t));
    if (out == NULL || !polygon_copy(out, piece)) {
        free(out);
        return 0;
    }
    piece->count = 0;
    if (*first == NULL) {
        *first = out;
        return 1;
    }
    if (!pair_contact_append_part(c, out)) {
        polygon_free(out);
        free(out);
        return 0;
    }
    return 1;
}

int pair_contact_cut(pair_contact_context_t *c, int32_t index, const clip_line_t *l)
{
    // Held by polygon pointer, not by slot: piece_flush may grow c->parts and move the array,
    // while the polygon itself stays where it is.
    polygon_t *part = c->parts[index];
    polygon_t piece;
    polygon_init(&piece);
    polygon_t *first = NULL;
    // One piece holds at most the part's points plus an entry and an exit crossing.
    int ok = polygon_reserve(&piece, part->count + 2, 0);
    for (int32_t i = 0; ok && i < part->count; i++) {
        const point_t p = part->points[i];
        const int64_t sp = side_value(p, l);
        if (i > 0) {
            const point_t a = part->points[i - 1];
            const int64_t sa = side_value(a, l);
            if (sa > 0 && sp < 0) {
                // A point on the line may be left from before the removed stretch; it must not
                // join the new piece.
                piece.count = 0;
                *polygon_push_point(&piece) = crossing(a, sa, p, sp);
            } else if (sa < 0 && sp > 0) {
                *polygon_push_point(&piece) = crossing(a, sa, p, sp);
                ok = piece_flush(c, &piece, &first);
            }
        }
        if (!ok || sp > 0)
            continue;
        // A point on the line closes the current piece and, with the count reset, also opens the
        // next one. A part that touches the line at one inner vertex is thus split there into two
        // pieces sharing it.
        if (sp == 0 && piece.count > 0) {
            *polygon_push_point(&piece) = p;
            ok = piece_flush(c, &piece, &first);
            piece.count = 0;
        }
        if (ok && (sp < 0 || piece.count == 0))
            *polygon_push_point(&piece) = p;
    }
    ok = ok && piece_flush(c, &piece, &first);
    polygon_free(&piece);
    // On failure the uncut part keeps its slot and stays owned by the context, as do pieces
    // already appended.
    if (!ok) {
        if (first != NULL) {
            polygon_free(first);
            free(first);
        }
        return 0;
    }
    /* The part's place goes to its first piece, or the part is removed. */
    polygon_free(part);
    free(part);
    if (first != NULL) {
        c->parts[index] = first;
    } else {
        memmove(&c->parts[index], &c->parts[index + 1],
                (size_t)(c->part_count - index - 1) * sizeof(polygon_t *));
        c->part_count--;
    }
    return 1;
}

/* The contact part of first-side edge P and second-side edge Q with their corner polylines. */
static int contact_part(pair_contact_context_t *c, const point_t *pp, int32_t pn, int32_t pi,
                        const point_t *qp, int32_t qn, int32_t qi)
{
    const point_t P0 = pp[pi], P1 = pp[pi + 1], Q0 = qp[qi], Q1 = qp[qi + 1];
    const point_t *Pp = pi > 0 ? &pp[pi - 1] : NULL, *Pn = pi + 2 < pn ? &pp[pi + 2] : NULL;
    const point_t *Qp = qi > 0 ? &qp[qi - 1] : NULL, *Qn = qi + 2 < qn ? &qp[qi + 2] : NULL;
    const int64_t ux = (int64_t)P1.x - P0.x, uy = (int64_t)P1.y - P0.y;
    const int64_t wx = (int64_t)Q1.x - Q0.x, wy = (int64_t)Q1.y - Q0.y;
    // With the first piece moving by d from P0 on Q0, d = -u puts P1 on Q0, d = w puts P0 on Q1
    // and d = w - u puts P1 on Q1. The sign of cw decides which way round from 0 to w - u the
    // edges slide.
    const int64_t cw = cross64(wx, wy, ux, uy);
    polygon_t *part = (polygon_t *)calloc(1, sizeof(polygon_t));
    if (part == NULL || !polygon_reserve(part, 4, 0)) {
        free(part);
        return 0;
    }
    point_t *pts = part->points;
    int32_t n = 1;
    pts[0] = make_point(0, 0);
    int start_flag = 0, end_flag = 0;
    if (cw == 0) {
        // Exactly parallel edges slide in one straight move: u = (10, 0) and w = (-6, 0) give
        // (-16, 0), the two lengths together.
        pts[n++] = make_point(wx - ux, wy - uy);
        start_flag = end_flag = 1;
    } else if (cw < 0) {
        // First the P edge slides over Q0, then P1 slides along the Q edge. Each leg is left out
        // when the neighbour at its vertex turns the wrong way; a missing neighbour, dropped as
        // reflex, does not prevent it. If both legs go, the single point left is discarded below.
        if (!(Qp != NULL && cross64((int64_t)Q0.x - Qp->x, (int64_t)Q0.y - Qp->y, ux, uy) < 0)) {
            pts[n++] = make_point(-ux, -uy);
            start_flag = 1;
        }
        if (!(Pn != NULL && cross64(wx, wy, (int64_t)Pn->x - P1.x, (int64_t)Pn->y - P1.y) < 0)) {
            end_flag = 1;
            if (!start_flag)
                pts[0] = make_point(-ux, -uy);
            pts[n] = make_point((int64_t)pts[n - 1].x + wx, (int64_t)pts[n - 1].y + wy);
            n++;
        }
    } else {
        // The other way round: first P0 slides along the Q edge, then the P edge slides over Q1.
        if (!(Pp != NULL && cross64(wx, wy, (int64_t)P0.x - Pp->x, (int64_t)P0.y - Pp->y) > 0)) {
            pts[n++] = make_point(wx, wy);
            start_flag = 1;
        }
        if (!(Qn != NULL && cross64((int64_t)Qn->x - Q1.x, (int64_t)Qn->y - Q1.y, ux, uy) > 0)) {
            end_flag = 1;
            if (!start_flag)
                pts[0] = make_point(wx, wy);
            pts[n] = make_point((int64_t)pts[n - 1].x - ux, (int64_t)pts[n - 1].y - uy);
            n++;
        }
    }
    part->count = n;
    if (n > 1) {
        /* The legs trace where the first piece stands seen from the second; the pair shape's
         * frame holds the second piece's offsets, the point reflection of that. */
        for (int32_t i = 0; i < n; i++)
            pts[i] = make_point(-(int64_t)pts[i].x, -(int64_t)pts[i].y);
        polygon_update_box(part);
        polygon_translate(part, geom_clamp_coord((int64_t)P0.x - Q0.x + c->frame_dx),
                          geom_clamp_coord((int64_t)P0.y - Q0.y + c->frame_dy));
    }
    // Two legs that come out collinear are joined into one segment.
    if (part->count == 3 && point_turn(pts[0], pts[1], pts[2]) == 0) {
        polygon_remove_point(part, 1);
        start_flag = end_flag = 1;
    }
    const double L = sqrt((double)(c->trim_length2 > 0 ? c->trim_length2 : 0));
    if (L > 0) {
        if (start_flag)
            trim_end(part, L, 1);
        if (end_flag)
            trim_end(part, L, 0);
    }
    // Runs from the back so that a removal does not shift the points still to be tested.
    for (int32_t i = part->count - 1; i >= 1; i--)
        if (point_distance(part->points[i], part->points[i - 1]) < PAIR_CONTACT_MIN_STEP)
            polygon_remove_point(part, i);
    if (part->count < 2) {
        polygon_free(part);
        free(part);
        return 1;
    }
    const int32_t first = c->part_count;
    if (!pair_contact_append_part(c, part)) {
        polygon_free(part);
        free(part);
        return 0;
    }
    for (int32_t k = 0; k < c->clip_count; k++) {
        const int32_t end = c->part_count;
        // Runs downward from an end fixed beforehand: a cut may remove its part and shift later
        // ones, which are done already, and pieces it appends have been cut by this line too. The
        // next clip line takes in all the pieces.
        for (int32_t i = end - 1; i >= first; i--)
            if (!pair_contact_cut(c, i, &c->clips[k]))
                return 0;
    }
    return 1;
}

static double edge_length(const edge_angle_table_t *t, int32_t i)
{
    return sqrt((double)t->dx[i] * t->dx[i] + (double)t->dy[i] * t->dy[i]);
}

/* First position of the order whose direction is at least (or, strict, above) the value. */
static int32_t order_search(const edge_angle_table_t *t, double value, int strict)
{
    // Needs directions ascending along order; the result is count when none qualifies. For 10, 20,
    // 20, 30 and value 20 the plain search gives 1 and the strict one 3, so the two bound a
    // half-open range holding both equal entries.
    int32_t lo = 0, hi = t->count;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        const double d = t->direction[t->order[mid]];
        if (strict ? d > value : d >= value)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Appends the contact parts of every matching edge pair to the context; running it twice without a
// bind or clear between adds them twice. Result 0 means memory ran out, with the parts made so far
// still in the context.
int nfp_match_edges(pair_contact_context_t *c)
{
    // Must be set before the loop, since both the clip lines and the parts are placed with it.
    const point_t f = nfp_frame_translation(&c->frame);
    c->frame_dx = f.x;
    c->frame_dy = f.y;
    const edge_angle_table_t *ta = c->side[0].table, *tb = c->side[1].table;
    if (ta == NULL || tb == NULL || c->side[0].outline == NULL || c->side[1].outline == NULL)
        return 1;
    point_t pa[4], pb[4];
    int32_t na, nb;
    clip_line_t ca, cb;
    for (int32_t k = 0; k < ta->count; k++) {
        const int32_t i = ta->order[k];
        if (!ta->usable[i])
            continue;
        const int32_t ia = pair_contact_corner(&c->side[0], i, pa, &na, &ca);
        if (ia < 0 || na < ia + 2)
            continue;
        const double a = ta->direction[i];
        // Directions wrap at 180, so the window may run over the end. With a window of 1,
        // direction 0.5 would give lo = 179.5 and hi = 1.5.
        double lo = a - PAIR_CONTACT_WINDOW, hi = a + PAIR_CONTACT_WINDOW;
        if (lo < 0)
            lo += 180.0;
        if (hi >= 180.0)
            hi -= 180.0;
        const int32_t from = order_search(tb, lo, 0), to = order_search(tb, hi, 1);
        const int wraps = lo > hi;
        // A wrapped window takes the tail of the order and then its head: count 10, from 8 and to
        // 2 give 4 steps, at positions 8, 9, 0 and 1.
        const int32_t steps = wraps ? tb->count - from + to : (to > from ? to - from : 0);
        for (int32_t s = 0; s < steps; s++) {
            const int32_t j = tb->order[(from + s) % tb->count];
            if (!tb->usable[j])
                continue;
            // Direction values do not tell an edge from its reverse; flush edges of two pieces
            // must run opposite ways, which a negative dot product shows.
            const int64_t dot = (int64_t)ta->dx[i] * tb->dx[j] + (int64_t)ta->dy[i] * tb->dy[j];
            if (dot >= 0)
                continue;
            // The cross product divided by one edge's length is how far the other drifts off its
            // direction, and both drifts are limited. For (100, 0) and (-50, 1) it is 100, a drift
            // of 1 for the short edge and about 2 for the long one.
            const double cr = fabs((double)ta->dx[i] * tb->dy[j] - (double)ta->dy[i] * tb->dx[j]);
            if (cr > PAIR_CONTACT_PARALLEL * edge_length(ta, i) ||
                cr > PAIR_CONTACT_PARALLEL * edge_length(tb, j))
                continue;
            const int32_t ib = pair_contact_corner(&c->side[1], j, pb, &nb, &cb);
            if (ib < 0 || nb < ib + 2)
                continue;
            // The clips must be in the context before contact_part runs, as it cuts the new part
            // with them. They hold for this pair alone, so the list is emptied whether or not the
            // step succeeded.
            const int ok = add_corner_clips(c, &ca, &cb) && contact_part(c, pa, na, ia, pb, nb, ib);
            c->clip_count = 0;
            if (!ok)
                return 0;
        }
    }
    return 1;
}

/* ---- Bands ---------------------------------------------------------------------------------- */

/* a/b < c/d for positive b and d. */
static int fraction_less(int64_t a, int64_t b, int64_t c, int64_t d)
{
    // Compared by cross-multiplication in the wide type: exact, and products of two 64-bit terms
    // may not fit in 64 bits.
    return (geom_wide_t)a * d < (geom_wide_t)c * b;
}

/* Clips segment a->b against the convex quadrilateral q (either orientation): the entry and exit
 * positions as fractions. Result 0 when the segment misses it. */
static int clip_segment(const point_t q[4], int sign, point_t a, point_t b, fraction_t *entry,
                        fraction_t *exit)
{
    // Starts with the whole segment, 0/1 to 1/1, and narrows it by each side in turn. f0 + t * f1
    // is at least 0 on the inner side, so f0 = -3, f1 = 12 raises the entry to 3/12, and f0 = 8,
    // f1 = -10 lowers the exit to 8/10. Negating f1 keeps the denominator positive.
    int64_t en = 0, ed = 1, xn = 1, xd = 1;
    const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
    for (int k = 0; k < 4; k++) {
        const point_t qa = q[k], qb = q[(k + 1) % 4];
        const int64_t ex = (int64_t)qb.x - qa.x, ey = (int64_t)qb.y - qa.y;
        const int64_t f0 = sign * cross64(ex, ey, (int64_t)a.x - qa.x, (int64_t)a.y - qa.y);
        const int64_t f1 = sign * cross64(ex, ey, dx, dy);
        if (f1 == 0) {
            if (f0 < 0)
                return 0;
        } else if (f1 > 0) {
            /* Entering: t >= -f0 / f1. */
            if (fraction_less(en, ed, -f0, f1)) {
                en = -f0;
                ed = f1;
            }
        } else if (fraction_less(f0, -f1, xn, xd)) {
            xn = f0;
            xd = -f1;
        }
    }
    // Strict, so a segment that meets the quadrilateral in a single point counts as a miss.
    if (!fraction_less(en, ed, xn, xd))
        return 0;
    entry->num = en < 0 ? 0 : en;
    entry->den = en < 0 ? 1 : ed;
    exit->num = xn;
    exit->den = xd;
    return 1;
}

static int band_add_clip(band_t *band, const chain_t *chain, int32_t edge, const fraction_t *entry,
                         const fraction_t *exit)
{
    band_clip_t *clips =
        (band_clip_t *)realloc(band->clips, (size_t)(band->clip_count + 1) * sizeof(band_clip_t));
    if (clips == NULL)
        return 0;
    band->clips = clips;
    band_clip_t *clip = &clips[band->clip_count++];
    // The clip keeps a pointer to the shape's chain, so the shape must outlive the bands and its
    // chains must not move.
    clip->start.chain = chain;
    clip->start.edge = (int16_t)edge;
    clip->start.valid = 1;
    clip->start.position = *entry;
    clip->end = clip->start;
    clip->end.position = *exit;
    return 1;
}

static int band_from_segment(pair_contact_context_t *c, const nfp_shape_t *shape, band_list_t *list,
                             point_t P, point_t Q)
{
    // Appends one band for the segment P to Q, with a clip for each outline edge that passes
    // through the strip beside it. A segment of length 0 adds nothing and counts as success.
    const double dx = (double)Q.x - P.x, dy = (double)Q.y - P.y;
    const double l = sqrt(dx * dx + dy * dy);
    if (l <= 0)
        return 1;
    band_t *items = (band_t *)realloc(list->items, (size_t)(list->count + 1) * sizeof(band_t));
    if (items == NULL)
        return 0;
    list->items = items;
    band_t *band = &items[list->count++];
    // Zeroed as soon as it is counted, so a failure further down leaves a band in the list whose
    // pointers are either NULL or its own.
    memset(band, 0, sizeof(*band));
    // The strip lies to the left of P to Q, between the distances t + PAIR_CONTACT_MIN_STEP and t
    // - PAIR_CONTACT_MIN_STEP. For P = (0, 0), Q = (100, 0), t = 20 and a step of 2 it would cover
    // y from 18 to 22.
    const double k1 = (c->t + PAIR_CONTACT_MIN_STEP) / l, k2 = (c->t - PAIR_CONTACT_MIN_STEP) / l;
    const int64_t o1x = -(int64_t)(k1 * dy + 0.5), o1y = (int64_t)(k1 * dx + 0.5);
    const int64_t o2x = -(int64_t)(k2 * dy + 0.5), o2y = (int64_t)(k2 * dx + 0.5);
    const point_t q[4] = {make_point(P.x + o1x, P.y + o1y), make_point(Q.x + o1x, Q.y + o1y),
                          make_point(Q.x + o2x, Q.y + o2y), make_point(P.x + o2x, P.y + o2y)};
    point_t lo = q[0], hi = q[0];
    for (int k = 1; k < 4; k++) {
        lo.x = q[k].x < lo.x ? q[k].x : lo.x;
        lo.y = q[k].y < lo.y ? q[k].y : lo.y;
        hi.x = q[k].x > hi.x ? q[k].x : hi.x;
        hi.y = q[k].y > hi.y ? q[k].y : hi.y;
    }
    // The segment is stored from its smaller-x end, as chain edges are; for a vertical one P stays
    // first.
    const point_t a = P.x <= Q.x ? P : Q, b = P.x <= Q.x ? Q : P;
    // Allocated on its own, so the pointer stays valid when the band array is moved by a later
    // realloc.
    band->segment.start = (point_t *)malloc(sizeof(point_t));
    if (band->segment.start == NULL)
        return 0;
    *band->segment.start = a;
    band->segment.dx = b.x - a.x;
    band->segment.dy = b.y - a.y;
    band->segment.min_y = a.y < b.y ? a.y : b.y;
    band->segment.end_x = b.x;
    band->segment.max_y = a.y > b.y ? a.y : b.y;
    band->segment.weighted_length = (float)((double)c->base_distance * l);
    // Twice the signed area: its sign tells the strip's orientation and makes the inner side
    // positive in clip_segment.
    geom_wide_t area2 = 0;
    for (int k = 0; k < 4; k++)
        area2 += (geom_wide_t)q[k].x * q[(k + 1) % 4].y - (geom_wide_t)q[(k + 1) % 4].x * q[k].y;
    const int sign = area2 >= 0 ? 1 : -1;
    const chain_set_t *set = &shape->outline;
    for (int32_t ci = 0; ci < set->chain_count; ci++) {
        const chain_t *chain = &set->chains[ci];
        if (chain->edge_count == 0 || chain->max_x < lo.x || chain->min_x > hi.x ||
            chain->max_y < lo.y || chain->min_y > hi.y)
            continue;
        const int32_t last = chain->edge_count - 1;
        // Narrows the chain to the edges around the strip's x range; each is still tested against
        // the box before the exact clipping.
        const int32_t i0 = chain_edge_search(chain, 0, last, lo.x);
        const int32_t i1 = chain_edge_search_last(chain, 0, last, hi.x);
        for (int32_t i = i0; i <= i1; i++) {
            const chain_edge_t *e = &chain->edges[i];
            if (e->max_y < lo.y || e->min_y > hi.y || e->end_x < lo.x || e->start->x > hi.x)
                continue;
            fraction_t entry, exit;
            if (!clip_segment(q, sign, *e->start, chain_edge_end(e), &entry, &exit))
                continue;
            if (exit.num == 0 || entry.num == entry.den)
                continue;
            if (!band_add_clip(band, chain, i, &entry, &exit))
                return 0;
        }
    }
    return 1;
}

// Makes one band for each pair of consecutive points, shifted by (dx, dy) into the shape's frame;
// the parts themselves are unchanged. Bands are added to those already in the outline list, and on
// 0 the ones made so far remain there.
int nfp_parts_to_bands(const nfp_shape_t *shape, shape_band_lists_t *bands,
                       pair_contact_context_t *c, int32_t dx, int32_t dy)
{
    int ok = 1;
    for (int32_t i = 0; ok && i < c->part_count; i++) {
        polygon_t *part = c->parts[i];
        for (int32_t k = 0; ok && k + 1 < part->count; k++) {
            const point_t P = make_point((int64_t)part->points[k].x + dx,
                                         (int64_t)part->points[k].y + dy);
            const point_t Q = make_point((int64_t)part->points[k + 1].x + dx,
                                         (int64_t)part->points[k + 1].y + dy);
            ok = band_from_segment(c, shape, &bands->outline, P, Q);
        }
    }
    return ok;
}
