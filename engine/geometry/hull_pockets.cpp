/*
 * Finds the pockets between a piece's outline and its hull, then marks the vertices of a two-piece
 * shape at which one piece fills a pocket of the other well. find_hull_pockets turns each hull
 * edge that skips outline vertices into a scored ring. pocket_fit_mark reads those lists for both
 * pieces, filters the shape's vertices by how compact the joint box is, and collects candidates
 * with the simplified rings. choose then settles each pocket with the grown ring. The state keeps
 * its buffers between runs, so it must be initialised once and freed at the end.
 */
#include "hull_pockets.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "edge_ring.h"
#include "edge_ring_overlap.h"

/* ---- Measuring ----------------------------------------------------------------------------- */

void hull_pocket_list_clear(hull_pocket_list_t *list)
{
    if (list == NULL)
        return;
    for (int32_t i = 0; i < list->count; i++)
        edge_ring_free(&list->items[i].ring);
    free(list->items);
    list->items = NULL;
    list->count = 0;
}

void hull_pocket_list_release(hull_pocket_list_t *list)
{
    // Clearing accepts NULL and so does free, so a NULL list may be released.
    hull_pocket_list_clear(list);
    free(list);
}

int find_hull_pockets(hull_pocket_finder_t *f)
{
    hull_pocket_list_t *out = f->output;
    // The old result goes first, so an outline with too few points returns 1 with an empty list.
    hull_pocket_list_clear(out);
    const polygon_t *o = f->outline;
    const int32_t n = o->count, m = f->hull_count;
    if (n < 3 || m < 2)
        return 1;
    int32_t spans = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t b = f->hull[i], a = f->hull[(i + 1) % m];
        // Hull entries are outline indices in outline order. When the next one is the direct
        // neighbour, the hull edge is an outline edge and encloses no pocket; from 3 to 7,
        // vertices 4 to 6 lie in one.
        if (a != (b + 1) % n)
            spans++;
    }
    if (spans == 0)
        return 1;
    out->items = (hull_pocket_t *)calloc((size_t)spans, sizeof(hull_pocket_t));
    if (out->items == NULL)
        return 0;
    int32_t kept = 0;
    for (int32_t i = 0; i < m; i++) {
        const int32_t b = f->hull[i], a = f->hull[(i + 1) % m];
        if (a == (b + 1) % n)
            continue;
        const point_t pb = o->points[b], pa = o->points[a];
        const int64_t cx = (int64_t)pa.x - pb.x, cy = (int64_t)pa.y - pb.y;
        const double chord = sqrt((double)cx * cx + (double)cy * cy);
        geom_wide_t twice = 0;
        double deepest = 0;
        point_t lo = pb, hi = pb;
        for (int32_t k = b;; k = (k + 1) % n) {
            const point_t p = o->points[k];
            // At the last vertex the walk closes along the chord back to pb, so the shoelace sum
            // covers the pocket alone and not the piece.
            const point_t q = k == a ? pb : o->points[(k + 1) % n];
            twice += (geom_wide_t)p.x * q.y - (geom_wide_t)q.x * p.y;
            lo.x = p.x < lo.x ? p.x : lo.x;
            lo.y = p.y < lo.y ? p.y : lo.y;
            hi.x = p.x > hi.x ? p.x : hi.x;
            hi.y = p.y > hi.y ? p.y : hi.y;
            // The chord's ends have no depth, and a chord of zero length would divide by zero.
            if (k != b && k != a && chord > 0) {
                /* Pocket vertices lie on the piece's side of the chord, to its right. */
                const double c = -(double)geom_cross(cx, cy, (int64_t)p.x - pb.x,
                                                     (int64_t)p.y - pb.y) / chord;
                deepest = c > deepest ? c : deepest;
            }
            if (k == a)
                break;
        }
        const int64_t area = (int64_t)((twice < 0 ? -twice : twice) / 2);
        const int64_t depth = (int64_t)deepest;
        const double ref_area = f->reference_area > 0 ? f->reference_area : 1.0;
        const double ref_depth = f->reference_depth > 0 ? f->reference_depth : 1.0;
        // Area and depth each add to a factor that starts at 1: a tenth of the reference area and
        // a fifth of the reference depth give 1.1 x 1.2 = 1.32. References that are not positive
        // count as 1.
        const double score = (1.0 + (double)area / ref_area) * (1.0 + (double)depth / ref_depth);
        if (score < HULL_POCKET_MIN_SCORE)
            continue;
        // Indexing by kept rather than i packs the pockets that pass without gaps.
        hull_pocket_t *h = &out->items[kept];
        if (!edge_ring_from_span_reversed(&h->ring, o, b, a, lo, hi)) {
            // The count is set to the finished pockets so that clearing frees exactly their rings.
            out->count = (int16_t)kept;
            hull_pocket_list_clear(out);
            return 0;
        }
        h->depth = depth;
        h->area = area;
        h->score = score;
        kept++;
    }
    if (kept == 0) {
        free(out->items);
        out->items = NULL;
    } else if (kept < spans) {
        // A failed shrink does no harm, as the larger block stays in use.
        hull_pocket_t *fit = (hull_pocket_t *)realloc(out->items, (size_t)kept * sizeof(*fit));
        if (fit != NULL)
            out->items = fit;
    }
    out->count = (int16_t)kept;
    return 1;
}

/* ---- Marking -------------------------------------------------------------------------------- */

void pocket_fit_state_init(pocket_fit_state_t *s)
{
    memset(s, 0, sizeof(*s));
}

void pocket_fit_state_free(pocket_fit_state_t *s)
{
    // Only the state's own buffers are freed; the pieces and the shape belong to the caller.
    for (int i = 0; i < 2; i++) {
        edge_ring_free(&s->work[i]);
        free(s->candidates[i].items);
        free(s->best[i]);
    }
    memset(s, 0, sizeof(*s));
}

static int pocket_count(const pocket_fit_piece_t *p)
{
    return p->pockets != NULL ? p->pockets->count : 0;
}

static int ring_present(const edge_ring_t *r)
{
    return r != NULL && r->count > 0;
}

static int boxes_meet(const edge_ring_t *a, const edge_ring_t *b)
{
    // The comparisons include equality, so boxes that merely touch count as meeting.
    return a->min_x <= b->max_x && b->min_x <= a->max_x && a->min_y <= b->max_y &&
           b->min_y <= a->max_y;
}

/* A working ring and where it stands: moved by (at_x, at_y) from the piece's coordinates. */
typedef struct moved_ring_t {
    edge_ring_t *ring;
    int32_t at_x;
    int32_t at_y;
} moved_ring_t;

// Moves the ring by the difference between the wanted and the present position, so one working
// copy serves every placement: going to 100 and then to 30 shifts it by 100 and by -70. at_x and
// at_y must match the ring's real offset, which is 0, 0 for a fresh copy.
static void move_to(moved_ring_t *m, int32_t x, int32_t y)
{
    if (x != m->at_x || y != m->at_y)
        edge_ring_translate(m->ring, x - m->at_x, y - m->at_y);
    m->at_x = x;
    m->at_y = y;
}

static int candidate_push(pocket_fit_candidates_t *list, const pocket_fit_candidate_t *c)
{
    if (list->count == list->capacity) {
        const uint32_t grown = list->capacity == 0 ? 16 : list->capacity * 2;
        pocket_fit_candidate_t *items =
            (pocket_fit_candidate_t *)realloc(list->items, (size_t)grown * sizeof(*items));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = grown;
    }
    list->items[list->count++] = *c;
    return 1;
}

int pocket_fit_mark_append(nfp_shape_t *shape, uint16_t vertex)
{
    if (shape->marked_count == shape->marked_capacity) {
        // A full list drops further marks and still reports success, so 0 means only that memory
        // ran out.
        if (shape->marked_capacity >= POCKET_FIT_MAX_MARKS)
            return 1;
        // The capacity is kept in 8 bits, where 128 doubled would not fit, so the last step goes
        // straight to the limit.
        const int grown = shape->marked_capacity == 0
                              ? 1
                              : (shape->marked_capacity >= 128 ? POCKET_FIT_MAX_MARKS
                                                               : shape->marked_capacity * 2);
        uint16_t *m = (uint16_t *)realloc(shape->marked, (size_t)grown * sizeof(uint16_t));
        if (m == NULL)
            return 0;
        shape->marked = m;
        shape->marked_capacity = (uint8_t)grown;
    }
    shape->marked[shape->marked_count++] = vertex;
    return 1;
}

static int best_reset(pocket_fit_state_t *s, int side, int32_t n)
{
    if (n > s->best_capacity[side]) {
        double *b = (double *)realloc(s->best[side], (size_t)n * sizeof(double));
        if (b == NULL)
            return 0;
        s->best[side] = b;
        s->best_capacity[side] = n;
    }
    for (int32_t i = 0; i < n; i++)
        s->best[side][i] = 0.0;
    return 1;
}

/* One side of the scan: the pockets of `host` filled with `guest` moved to (tx, ty). The
 * candidates go to `list`, the best fills to `best`. Result 0 when memory ran out. */
static int fill_pockets(const pocket_fit_piece_t *host, moved_ring_t *guest,
                        const shape_metrics_t *guest_measures, int32_t tx, int32_t ty, int base,
                        uint16_t vertex, pocket_fit_candidates_t *list, double *best)
{
    // The move comes first because the box tests below read the guest's box at its new place.
    move_to(guest, tx, ty);
    const hull_pocket_list_t *pockets = host->pockets;
    int any = 0;
    for (int32_t k = 0; k < pockets->count && !any; k++)
        any = boxes_meet(&pockets->items[k].ring, guest->ring);
    if (!any)
        return 1;
    for (int32_t k = 0; k < pockets->count; k++) {
        const hull_pocket_t *p = &pockets->items[k];
        const int score = base + (p->score > 1.2 ? 1 : 0);
        // A score of 0 can gain at most one point from the fill and would miss the total of 2
        // needed below, so the costly overlap is skipped.
        if (score == 0 || !boxes_meet(&p->ring, guest->ring))
            continue;
        // The overlap is measured against the smaller area, so a small guest wholly inside a large
        // pocket still counts as a full fit.
        const int64_t limit = p->area < guest_measures->area ? p->area : guest_measures->area;
        if (limit <= 0)
            continue;
        const double fill = (double)edge_rings_overlap_amount(guest->ring, &p->ring) / (double)limit;
        if (!(fill > 0.5))
            continue;
        const int total = score + (fill > 0.7 ? 1 : 0);
        // With base 0 and a pocket score of 1.3, a fill of 0.6 totals 1 and is dropped, while 0.75
        // totals 2 and is kept. Fills within 0.02 of the best so far are stored too, leaving near
        // ties to choose.
        if (total > 1 && fill > best[k] - 0.02) {
            const pocket_fit_candidate_t c = {vertex, fill, tx, ty, (uint16_t)k};
            if (!candidate_push(list, &c))
                return 0;
            if (fill > best[k])
                best[k] = fill;
        }
    }
    return 1;
}

/* The final choice for the pockets of `host`: per pocket the candidate whose grown guest covers
 * most of it. */
static int choose(pocket_fit_state_t *s, const pocket_fit_piece_t *host,
                  const pocket_fit_piece_t *guest, edge_ring_t *work, pocket_fit_candidates_t *list,
                  const double *best)
{
    int ok = 1;
    // Without a grown guest ring no vertex is marked, and the result is still 1.
    if (ring_present(guest->grown) && edge_ring_copy(work, guest->grown)) {
        moved_ring_t g = {work, 0, 0};
        for (int32_t k = 0; k < host->pockets->count && ok; k++) {
            int64_t most = -1;
            int32_t chosen = -1;
            for (uint32_t c = 0; c < list->count; c++) {
                const pocket_fit_candidate_t *cand = &list->items[c];
                // The best fill may have risen after a candidate was stored, so the margin is
                // tested again: with a final best of 0.90, a stored 0.85 drops out and 0.89 stays.
                if (cand->pocket != k || !(cand->fill > best[k] - 0.02))
                    continue;
                move_to(&g, cand->tx, cand->ty);
                const int64_t area = edge_rings_overlap_amount(g.ring, &host->pockets->items[k].ring);
                // Equal overlaps go to the later candidate, and starting from -1 lets an overlap
                // of zero be chosen.
                if (area >= most) {
                    most = area;
                    chosen = (int32_t)c;
                }
            }
            if (chosen >= 0)
                ok = pocket_fit_mark_append(s->shape, list->items[chosen].vertex);
        }
    }
    list->count = 0;
    return ok;
}

int pocket_fit_mark(pocket_fit_state_t *s)
{
    const pocket_fit_piece_t *A = &s->piece[0], *B = &s->piece[1];
    nfp_shape_t *shape = s->shape;
    if (shape == NULL || A->outline == NULL || B->outline == NULL ||
        (pocket_count(A) == 0 && pocket_count(B) == 0))
        return 1;
    // Marks from an earlier run are dropped here; the exit above leaves them in place.
    free(shape->marked);
    shape->marked = NULL;
    shape->marked_count = shape->marked_capacity = 0;
    const int32_t n = shape->outline.point_count;
    if (n < 3 || !ring_present(A->simplified) || !ring_present(B->simplified))
        return 1;
    if (!best_reset(s, 0, pocket_count(A)) || !best_reset(s, 1, pocket_count(B)))
        return 0;
    // The scan moves these copies about, so the pieces' own rings stay where they are.
    if (!edge_ring_copy(&s->work[0], A->simplified) || !edge_ring_copy(&s->work[1], B->simplified))
        return 0;
    moved_ring_t wa = {&s->work[0], 0, 0}, wb = {&s->work[1], 0, 0};
    const shape_metrics_t *ma = &A->measures, *mb = &B->measures;
    const int64_t wA = ma->width, hA = ma->height, wB = mb->width, hB = mb->height;
    const int64_t aA = ma->area, aB = mb->area;
    const double zA = ma->diameter, zB = mb->diameter;
    // Diameters of 120 and 100 count as similar, 140 and 100 do not. Similar pairs are judged by
    // the joint box's proportions, others by how far it outgrows the host.
    const int similar = (zA > zB ? zA : zB) < 1.3 * (zA < zB ? zA : zB);
    const int64_t ex = shape->outline.extent_x, ey = shape->outline.extent_y;
    // Shorter side over longer, so a 20 x 50 box gives 0.4 whichever way it lies.
    const double aspect_a = (double)(wA < hA ? wA : hA) / (double)(wA > hA ? wA : hA);
    const double aspect_b = (double)(wB < hB ? wB : hB) / (double)(wB > hB ? wB : hB);
    /* B stands at v + A's box minimum - B's box maximum, so A seen from B stands at minus that. */
    const int64_t bx = (int64_t)B->outline->max_x - A->outline->min_x;
    const int64_t by = (int64_t)B->outline->max_y - A->outline->min_y;
    const point_t *pts = shape->outline.points;
    for (int32_t step = 0; step < n; step++) {
        // The walk begins at the last vertex. The order matters, since choose settles ties by it.
        const int32_t i = (step + n - 1) % n;
        const point_t v = pts[i], prev = pts[(i + n - 1) % n], next = pts[(i + 1) % n];
        // Only a vertex to the right of the line from prev to next goes on; in a clockwise outline
        // that is a notch. Collinear vertices are skipped.
        if (point_turn(prev, next, v) != 1)
            continue;
        // W and H are the sides of the box around both pieces when the extents are the sums of
        // their sizes. With wA 10, wB 6 and ex 16, v.x = 16 gives 26 - 10 = 16, side by side, and
        // v.x = 8 gives 18 - 8 = 10, B within A's width.
        const int64_t W = (ex > v.x + wA ? ex : v.x + wA) - (v.x < ex - wB ? v.x : ex - wB);
        const int64_t H = (ey > v.y + hA ? ey : v.y + hA) - (v.y < ey - hB ? v.y : ey - hB);
        const double den = (double)W * (double)H + 1.0 - (double)(aA + aB);
        if (den <= 0)
            continue;
        // Gain compares the empty space in the two separate boxes with that in the joint one. Two
        // 100 x 100 boxes holding 6000 each waste 8000; a joint 130 x 130 box wastes 4901 with the
        // added 1, so the gain is about 1.63.
        const double gain = ((double)(wA * hA - aA) + (double)(wB * hB - aB)) / den;
        if (!(gain > 1.1))
            continue;
        int base = gain > 1.25 ? 1 : 0;
        if (similar) {
            // Compares the joint box's proportions with those of the more elongated piece. For
            // aspects 0.4 and 0.5, a joint 0.7 gives 1.75 and earns a point, while 0.3 gives 0.75
            // and is skipped.
            const double ratio = ((double)(W < H ? W : H) / (double)(W > H ? W : H)) /
                                 (aspect_a < aspect_b ? aspect_a : aspect_b);
            if (ratio <= 0.8)
                continue;
            if (ratio > 1.5)
                base++;
        }
        // One offset serves both sides: with A's min_x 0, B's max_x 40 and v.x 25, A moves by 15
        // into B's pockets, or B by -15 into A's.
        const int32_t tx = (int32_t)(bx - v.x), ty = (int32_t)(by - v.y);
        for (int side = 1; side >= 0; side--) {
            /* side 1: B's pockets filled with A; side 0: A's pockets filled with B. */
            const pocket_fit_piece_t *host = side == 1 ? B : A;
            const shape_metrics_t *mh = side == 1 ? mb : ma;
            if (pocket_count(host) == 0)
                continue;
            int score = base;
            if (!similar) {
                const double z = mh->diameter > 0 ? mh->diameter : 1.0;
                // Squared growth of the joint box over the host's, relative to the host's
                // diameter. For a diameter of 100, 4 wider gives 0.0016 and earns a point, 10
                // wider gives 0.01 and just passes, 20 wider gives 0.04 and is skipped.
                const double q = ((double)(H - mh->height) * (double)(H - mh->height) +
                                  (double)(W - mh->width) * (double)(W - mh->width)) /
                                 (z * z);
                if (q >= 0.0225)
                    continue;
                if (q < 0.0025)
                    score++;
            }
            const int ok = side == 1 ? fill_pockets(B, &wa, ma, tx, ty, score, (uint16_t)i,
                                                    &s->candidates[1], s->best[1])
                                     : fill_pockets(A, &wb, mb, -tx, -ty, score, (uint16_t)i,
                                                    &s->candidates[0], s->best[0]);
            if (!ok)
                return 0;
        }
    }
    int ok = 1;
    if (pocket_count(B) > 0) {
        // B's pockets are settled first, so their marks come first and take precedence if the mark
        // limit is reached.
        ok = choose(s, B, A, &s->work[0], &s->candidates[1], s->best[1]);
        ok = edge_ring_copy(&s->work[1], B->simplified) && ok;
    }
    if (pocket_count(A) > 0)
        ok = choose(s, A, B, &s->work[1], &s->candidates[0], s->best[0]) && ok;
    s->candidates[0].count = s->candidates[1].count = 0;
    // Trims the marks to their exact count; if that fails, the larger block and its capacity
    // remain valid.
    if (shape->marked_count > 0 && shape->marked_count < shape->marked_capacity) {
        uint16_t *m =
            (uint16_t *)realloc(shape->marked, (size_t)shape->marked_count * sizeof(uint16_t));
        if (m != NULL) {
            shape->marked = m;
            shape->marked_capacity = shape->marked_count;
        }
    }
    return ok;
}
