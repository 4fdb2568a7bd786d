/*
 * Finds the points where the contours of a placed shape cross another shape, three window lines,
 * an axis ray or a single edge, and appends them in marker coordinates to the list that
 * probe->crossings points at. Without bands, crossings go straight into that list. With bands, a
 * crossing that lies on a band is first held as a candidate; the band segments are then tested,
 * and candidates_resolve reports the candidates whose bands were all left uncrossed. The candidate
 * list, index scratch and band flags live in the probe and are reused from one pair to the next,
 * so the sweep, flag and resolve steps must run in that order. Allocation failures in the void
 * functions set out_of_memory and the work goes on, so a caller has to look at that flag before
 * relying on the list.
 */
#include "overlap_probe.h"

#include <stdlib.h>
#include <string.h>

#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "fraction.h"
#include "geometry_core.h"

/* ---- Lists ----------------------------------------------------------------------------------- */

int overlap_probe_init(overlap_probe_t *probe, int32_t d, const probe_options_t *options)
{
    memset(probe, 0, sizeof(*probe));
    // The options are borrowed, not copied, and are read again by the probe_add_ functions, so
    // they must outlive the probe.
    probe->options = options;
    // With d = 5 the margin is -6, one unit beyond -d. axis_line_hits starts its rays there.
    probe->margin = -(d + 1);
    // From here on the probe holds pointers into itself, so the struct must not be copied or moved
    // after init: a copy would still append to the list of the old one.
    probe->crossings = &probe->own;
    probe->offset = &probe->position;
    probe->candidates = (probe_candidate_t *)calloc(8, sizeof(probe_candidate_t));
    probe->band_scratch = (int32_t *)malloc(16 * sizeof(int32_t));
    probe->band_hits = (int32_t *)calloc(32, sizeof(int32_t));
    // The capacities are set after this test. When an allocation fails they are still 0, so
    // probe_candidates_free visits no slots and the buffers that were obtained can still be freed.
    if (probe->candidates == NULL || probe->band_scratch == NULL || probe->band_hits == NULL)
        return 0;
    probe->candidate_capacity = 8;
    probe->band_scratch_capacity = 16;
    probe->band_hit_capacity = 32;
    return 1;
}

void probe_candidates_free(overlap_probe_t *probe)
{
    // This runs to the capacity, not the count: slots past candidate_count keep the index storage
    // of earlier rounds, and slots that were never used hold NULL, which free accepts.
    for (int32_t i = 0; i < probe->candidate_capacity; i++)
        free(probe->candidates[i].items);
    free(probe->candidates);
    probe->candidates = NULL;
    probe->candidate_count = 0;
    probe->candidate_capacity = 0;
}

void overlap_probe_free(overlap_probe_t *probe)
{
    probe_candidates_free(probe);
    free(probe->band_scratch);
    free(probe->band_hits);
    free(probe->own.items);
    chain_hits_free(&probe->scratch);
    // Clearing the struct also drops the crossings and offset pointers, so the probe needs
    // overlap_probe_init before it is used again.
    memset(probe, 0, sizeof(*probe));
}

/* Appends a point already in marker coordinates to the crossing list. */
static void report(overlap_probe_t *probe, int64_t x, int64_t y, uint32_t tag)
{
    // The list header is lent by value to a temporary collector and copied back afterwards,
    // because appending may change the storage and count. The offset stays NULL since the point
    // needs no further move.
    chain_hits_t out;
    out.tag = tag;
    out.hits = *probe->crossings;
    out.offset = NULL;
    out.clip = probe->clip;
    if (!chain_hits_append(&out, x, y))
        probe->out_of_memory = 1;
    *probe->crossings = out.hits;
}

/* Runs an edge test that reports through a collector into the crossing list. */
typedef struct collector_t {
    // Working copy of the list header, which the edge tests append to.
    chain_hits_t hits;
    // Where collector_close writes the header back.
    chain_hit_list_t *home;
} collector_t;

// Between open and close the collector owns the current state of the list. Calling report in that
// span would append to the old header, and collector_close would then overwrite the result.
static void collector_open(collector_t *c, overlap_probe_t *probe, const point_t *offset,
                           uint32_t tag)
{
    c->hits.tag = tag;
    c->hits.hits = *probe->crossings;
    c->hits.offset = offset;
    c->hits.clip = probe->clip;
    c->home = probe->crossings;
}

static void collector_close(collector_t *c)
{
    *c->home = c->hits.hits;
}

// Returns 0 and leaves the list as it was when it cannot grow. The capacity goes 0, 2, 4, 8, so a
// zeroed list needs no setup: realloc on NULL allocates.
static int int_list_push(int32_t **items, int32_t *count, int32_t *capacity, int32_t value)
{
    if (*count == *capacity) {
        const int32_t grown = *capacity == 0 ? 2 : *capacity * 2;
        int32_t *p = (int32_t *)realloc(*items, (size_t)grown * sizeof(int32_t));
        if (p == NULL)
            return 0;
        *items = p;
        *capacity = grown;
    }
    (*items)[(*count)++] = value;
    return 1;
}

// Hands out the next slot with its band indices emptied. The pointer holds until the next call,
// since growing the array may move it. Returns NULL with the list unchanged when memory runs out.
static probe_candidate_t *candidate_new(overlap_probe_t *probe, int64_t x, int64_t y)
{
    if (probe->candidate_count == probe->candidate_capacity) {
        const int32_t old = probe->candidate_capacity;
        const int32_t grown = old == 0 ? 2 : old * 2;
        probe_candidate_t *p = (probe_candidate_t *)realloc(
            probe->candidates, (size_t)grown * sizeof(probe_candidate_t));
        if (p == NULL)
            return NULL;
        // realloc leaves the new slots undefined. Zeroing gives them a NULL items pointer and zero
        // capacity, which int_list_push and probe_candidates_free both depend on.
        memset(p + old, 0, (size_t)(grown - old) * sizeof(*p));
        probe->candidates = p;
        probe->candidate_capacity = grown;
    }
    probe_candidate_t *c = &probe->candidates[probe->candidate_count++];
    c->x = geom_clamp_coord(x);
    c->y = geom_clamp_coord(y);
    c->count = 0; /* the index storage is kept for reuse */
    return c;
}

// Copies the band indices gathered by bands_collect into the candidate, because the scratch is
// emptied for the next crossing.
static int candidate_add_scratch(overlap_probe_t *probe, probe_candidate_t *c)
{
    for (int32_t i = 0; i < probe->band_scratch_count; i++)
        if (!int_list_push(&c->items, &c->count, &c->capacity, probe->band_scratch[i]))
            return 0;
    return 1;
}

/* Sizes the flags to n and clears them. */
static int band_hits_reset(overlap_probe_t *probe, int32_t n)
{
    if (n > probe->band_hit_capacity) {
        // Rounds up to a multiple of 16 that is larger than n: 33 gives 48, and 48 gives 64.
        const int32_t grown = (n / 16 + 1) * 16;
        int32_t *p = (int32_t *)realloc(probe->band_hits, (size_t)grown * sizeof(int32_t));
        if (p == NULL)
            return 0;
        // The flag memory is replaced only after realloc succeeded, so on failure the old buffer
        // and capacity still match.
        probe->band_hits = p;
        probe->band_hit_capacity = grown;
    }
    if (n > 0)
        memset(probe->band_hits, 0, (size_t)n * sizeof(int32_t));
    return 1;
}

/* Reports every candidate none of whose bands was crossed, then empties the list. */
static void candidates_resolve(overlap_probe_t *probe, uint32_t tag)
{
    // The flags must already be sized and set for the current pair, since the candidates index
    // straight into band_hits. One crossed band is enough to drop a candidate.
    for (int32_t i = 0; i < probe->candidate_count; i++) {
        const probe_candidate_t *c = &probe->candidates[i];
        int crossed = 0;
        for (int32_t k = 0; k < c->count && !crossed; k++)
            crossed = probe->band_hits[c->items[k]] != 0;
        if (!crossed)
            report(probe, c->x, c->y, tag);
    }
    // Only the count is reset; the slots and their index storage stay for the next pair.
    probe->candidate_count = 0;
}

/* ---- Band positions -------------------------------------------------------------------------- */

static fraction_t normalised(fraction_t f)
{
    // Moves the sign to the numerator, so -6/-10 becomes 6/10, and the comparisons get a positive
    // denominator. A zero denominator becomes 1, so an unset 0/0 reads as position 0.
    if (f.den < 0) {
        f.num = -f.num;
        f.den = -f.den;
    }
    if (f.den == 0)
        f.den = 1;
    return f;
}

static int fraction_zero(const fraction_t *f)
{
    return f->num == 0;
}

static int fraction_one(const fraction_t *f)
{
    const fraction_t one = {1, 1};
    return f->den != 0 && clib_fraction_compare(f, &one) == 0;
}

// Tells whether position f on an edge lies in the clip, which runs along one chain from
// start.position on start.edge to end.position on end.edge, both ends included. For a clip from
// edge 2 at 1/2 to edge 4 at 1/4, all of edge 3 is inside, edge 2 at 3/4 is inside and edge 4 at
// 1/2 is outside. Callers pass f already normalised.
int band_clip_holds(const band_clip_t *clip, const chain_t *chain, int32_t edge,
                    const fraction_t *f)
{
    if (clip->start.chain != chain)
        return 0;
    const int32_t s = clip->start.edge, t = clip->end.edge;
    const fraction_t fs = normalised(clip->start.position);
    const fraction_t ft = normalised(clip->end.position);
    if (s < edge && edge < t)
        return 1;
    // When the clip starts and ends on the same edge, both tests apply. On an end edge of a longer
    // clip, the test for the other end passes by itself.
    if (edge == s || edge == t) {
        const int after_start = edge != s || clib_fraction_compare(&fs, f) <= 0;
        const int before_end = edge != t || clib_fraction_compare(f, &ft) <= 0;
        if (after_start && before_end)
            return 1;
    }
    // A vertex can be named in two ways: as position 1 of one edge or position 0 of the next. A
    // clip starting at 0 on edge s therefore also holds position 1 of edge s - 1, and the next
    // test does the same for the end.
    if (clip->start.valid && edge == s - 1 && fraction_one(f) && fraction_zero(&fs))
        return 1;
    if (clip->end.valid && edge == t + 1 && fraction_zero(f) && fraction_one(&ft))
        return 1;
    return 0;
}

/* Appends to the scratch the indices (from base) of the bands that hold the position. */
static void bands_collect(overlap_probe_t *probe, const band_list_t *list, int32_t base,
                          const chain_t *chain, int32_t edge, const fraction_t *f)
{
    // A contour without bands adds no indices.
    if (list == NULL)
        return;
    for (int32_t i = 0; i < list->count; i++) {
        const band_t *band = &list->items[i];
        for (int32_t k = 0; k < band->clip_count; k++) {
            if (band_clip_holds(&band->clips[k], chain, edge, f)) {
                if (!int_list_push(&probe->band_scratch, &probe->band_scratch_count,
                                   &probe->band_scratch_capacity, base + i))
                    probe->out_of_memory = 1;
                // One matching clip is enough; stopping here keeps a band from being listed twice
                // for the same crossing.
                break;
            }
        }
    }
}

/* Files one crossing (already in marker coordinates) of edge e1 of chain c1 (first contour) at
 * f1 and edge e2 of c2 (second contour) at f2. */
static void file_crossing(overlap_probe_t *probe, int64_t x, int64_t y, const band_list_t *l1,
                          const chain_t *c1, int32_t e1, fraction_t f1, const band_list_t *l2,
                          const chain_t *c2, int32_t e2, fraction_t f2)
{
    // Bands of both contours share one flag array: those of the second contour take 0 to n2 - 1
    // and those of the first follow from n2. With n2 = 3, band 1 of the first contour is flag 4.
    // band_step must use the same numbering.
    const int32_t n2 = l2 != NULL ? l2->count : 0;
    f1 = normalised(f1);
    f2 = normalised(f2);
    probe->band_scratch_count = 0;
    bands_collect(probe, l1, n2, c1, e1, &f1);
    bands_collect(probe, l2, 0, c2, e2, &f2);
    // A crossing on no band cannot be ruled out later, so it is reported at once.
    if (probe->band_scratch_count == 0) {
        report(probe, x, y, probe->tag);
        return;
    }
    // The others wait until band_step has set the flags.
    probe_candidate_t *c = candidate_new(probe, x, y);
    if (c == NULL || !candidate_add_scratch(probe, c))
        probe->out_of_memory = 1;
}

/* ---- Edge helpers ---------------------------------------------------------------------------- */

/* An edge moved by (dx, dy), with its own start point. */
typedef struct moved_edge_t {
    point_t start;
    chain_edge_t edge;
} moved_edge_t;

// The moved edge points at the start stored beside it, so a moved_edge_t has to stay where it was
// filled; a plain copy would still refer to the old start. The direction dx, dy of the edge is
// unchanged by the move.
static void edge_move(moved_edge_t *m, const chain_edge_t *e, int64_t dx, int64_t dy)
{
    m->edge = *e;
    m->start.x = geom_clamp_coord(e->start->x + dx);
    m->start.y = geom_clamp_coord(e->start->y + dy);
    m->edge.start = &m->start;
    m->edge.min_y = geom_clamp_coord(e->min_y + dy);
    m->edge.max_y = geom_clamp_coord(e->max_y + dy);
    m->edge.end_x = geom_clamp_coord(e->end_x + dx);
}

// The boxes are closed: 0..5 and 5..9 meet. Contours that merely touch therefore still reach the
// exact edge tests.
static int boxes_meet(int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1, int64_t bx0, int64_t by0,
                      int64_t bx1, int64_t by1)
{
    return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
}

static int chain_meets_box(const chain_t *q, int64_t dx, int64_t dy, int64_t x0, int64_t y0,
                           int64_t x1, int64_t y1)
{
    // The shift is 64 bits wide, so the sums are not cut to the 32-bit coordinate range before
    // they are compared.
    return boxes_meet(q->min_x + dx, q->min_y + dy, q->max_x + dx, q->max_y + dy, x0, y0, x1, y1);
}

/* ---- Band-aware sweep ------------------------------------------------------------------------ */

typedef struct sweep_t {
    // Everything one contour pair shares between its sweep and its band step. The lists and
    // offsets keep the caller's first and second order, whichever chain is the outer one.
    overlap_probe_t *probe;
    const band_list_t *l1;
    const band_list_t *l2;
    point_t off1;
    point_t off2;
} sweep_t;

/* Sweeps outer edges lo..hi (moved into the inner chain's frame by (dx, dy)) against the inner
 * edges ilo..ihi. outer_is_first tells which contour the outer chain belongs to. */
static void sweep_chains(sweep_t *s, const chain_t *outer, int32_t lo, int32_t hi,
                         const chain_t *inner, int32_t ilo, int32_t ihi, int64_t dx, int64_t dy,
                         const point_t *inner_offset, int outer_is_first)
{
    const chain_edge_t *in = inner->edges;
    // The cursor moves only forward, which relies on the edges of a chain running in ascending x:
    // an inner edge that ends left of this outer edge also ends left of the later ones.
    int32_t cursor = ilo;
    for (int32_t o = lo; o <= hi; o++) {
        moved_edge_t m;
        edge_move(&m, &outer->edges[o], dx, dy);
        if (m.edge.max_y < inner->min_y || m.edge.min_y > inner->max_y)
            continue;
        const int32_t sx = m.start.x;
        // The cursor stops at ihi even if that edge ends too far left, so the loop below repeats
        // the end_x test. With inner ends at 4, 9 and 15 and an outer start at 10, it stops on the
        // third edge.
        while (cursor < ihi && in[cursor].end_x < sx)
            cursor++;
        for (int32_t i = cursor; i <= ihi && in[i].start->x <= m.edge.end_x; i++) {
            if (in[i].max_y < m.edge.min_y || in[i].min_y > m.edge.max_y || in[i].end_x < sx)
                continue;
            chain_crossing_t out[2];
            // Both edges are in the inner chain's frame here, so adding the inner offset gives
            // marker coordinates. on_a is the position on the outer edge and on_b the one on the
            // inner edge.
            const int n = chain_edges_cross_fractions(&m.edge, &in[i], out);
            for (int k = 0; k < n; k++) {
                const int64_t x = (int64_t)out[k].point.x + inner_offset->x;
                const int64_t y = (int64_t)out[k].point.y + inner_offset->y;
                // file_crossing expects the first contour's edge before the second's, since the
                // band numbering depends on it. The roles are swapped back when the outer chain
                // came from the second contour.
                if (outer_is_first)
                    file_crossing(s->probe, x, y, s->l1, outer, o, out[k].on_a, s->l2, inner, i,
                                  out[k].on_b);
                else
                    file_crossing(s->probe, x, y, s->l1, inner, i, out[k].on_b, s->l2, outer, o,
                                  out[k].on_a);
            }
        }
    }
}

static void band_sweep(sweep_t *s, const chain_set_t *a, const chain_set_t *b,
                       const point_t *b_min)
{
    // Shift from the frame of a into the frame of b. With offsets 100 and 30 it is 70: point 10 of
    // a sits at marker 110, which is 80 in b.
    const int64_t sx = (int64_t)s->off1.x - s->off2.x;
    const int64_t sy = (int64_t)s->off1.y - s->off2.y;
    s->probe->candidate_count = 0;
    for (int32_t ka = 0; ka < a->chain_count; ka++) {
        const chain_t *qa = &a->chains[ka];
        const int64_t ax0 = qa->min_x + sx, ax1 = qa->max_x + sx;
        // Leaving the loop here, and in the inner loop below, relies on the chains being ordered
        // by ascending min_x: once one begins right of the other contour, so do the rest.
        if (ax0 > b->extent_x)
            break;
        if (!chain_meets_box(qa, sx, sy, b_min->x, b_min->y, b->extent_x, b->extent_y))
            continue;
        for (int32_t kb = 0; kb < b->chain_count; kb++) {
            const chain_t *qb = &b->chains[kb];
            if (qb->min_x > ax1)
                break;
            if (!chain_meets_box(qa, sx, sy, qb->min_x, qb->min_y, qb->max_x, qb->max_y))
                continue;
            const int32_t a_last = qa->edge_count - 1, b_last = qb->edge_count - 1;
            int32_t a_lo = 0, b_lo = 0, a_hi = a_last, b_hi = b_last;
            // Trims both edge ranges to the x span the two chains share. Whichever chain starts
            // further left skips ahead, and whichever ends further right stops early. Search
            // values for qa are shifted back by sx, because its edges are stored in its own frame.
            if (ax0 < qb->min_x)
                a_lo = chain_edge_search(qa, 0, a_last, geom_clamp_coord(qb->min_x - sx));
            else if (ax0 > qb->min_x)
                b_lo = chain_edge_search(qb, 0, b_last, geom_clamp_coord(ax0));
            if (ax1 > qb->max_x)
                a_hi = chain_edge_search_last(qa, a_lo, a_last, geom_clamp_coord(qb->max_x - sx));
            else if (ax1 < qb->max_x)
                b_hi = chain_edge_search_last(qb, b_lo, b_last, geom_clamp_coord(ax1));
            // The chain with fewer edges left becomes the outer one, as each outer edge has to be
            // moved. When that is qb, the shift changes sign and the inner offset becomes that of
            // a.
            if (a_hi - a_lo <= b_hi - b_lo) {
                sweep_chains(s, qa, a_lo, a_hi, qb, b_lo, b_hi, sx, sy, &s->off2, 1);
            } else {
                sweep_chains(s, qb, b_lo, b_hi, qa, a_lo, a_hi, -sx, -sy, &s->off1, 0);
            }
        }
    }
}

/* Tests a band segment (moved by (dx, dy)) against a contour; 1 when it crosses it. */
static int band_crosses_set(overlap_probe_t *probe, const band_t *band, int64_t dx, int64_t dy,
                            const chain_set_t *set, const point_t *set_min)
{
    // The band is moved into the frame of the set, and a box test spares the full search when the
    // two are clearly apart.
    moved_edge_t m;
    edge_move(&m, &band->segment, dx, dy);
    if (!boxes_meet(m.start.x, m.edge.min_y, m.edge.end_x, m.edge.max_y, set_min->x, set_min->y,
                    set->extent_x, set->extent_y))
        return 0;
    // The scratch list serves only to count hits. Resetting the count keeps its storage, and
    // nothing from it reaches the crossing list.
    probe->scratch.hits.count = 0;
    probe->scratch.offset = NULL;
    chain_set_edge_hits(&probe->scratch, set, &m.edge);
    return probe->scratch.hits.count > 0;
}

// Sets a flag for each band whose segment crosses the opposite contour or a band of the opposite
// contour. It runs after band_sweep, whose candidates refer to these flags, and before
// candidates_resolve.
static void band_step(sweep_t *s, const chain_set_t *a, const point_t *a_min,
                      const chain_set_t *b, const point_t *b_min)
{
    overlap_probe_t *probe = s->probe;
    const int32_t n1 = s->l1 != NULL ? s->l1->count : 0;
    const int32_t n2 = s->l2 != NULL ? s->l2->count : 0;
    if (!band_hits_reset(probe, n1 + n2)) {
        /* Without flags no candidate can be cleared: treat every band as crossed. */
        probe->out_of_memory = 1;
        probe->candidate_count = 0;
        return;
    }
    const int64_t sx = (int64_t)s->off1.x - s->off2.x;
    const int64_t sy = (int64_t)s->off1.y - s->off2.y;
    // Bands of the second contour move into the frame of the first, hence the negative shift; the
    // next loop does the reverse for the bands of the first.
    for (int32_t j = 0; j < n2; j++)
        if (band_crosses_set(probe, &s->l2->items[j], -sx, -sy, a, a_min))
            probe->band_hits[j] = 1;
    for (int32_t i = 0; i < n1; i++)
        if (band_crosses_set(probe, &s->l1->items[i], sx, sy, b, b_min))
            probe->band_hits[n2 + i] = 1;
    if (n1 > 0 && n2 > 0) {
        /* The shorter list moves into the other's frame. */
        const int first_shorter = n1 <= n2;
        const band_list_t *moving = first_shorter ? s->l1 : s->l2;
        const band_list_t *fixed = first_shorter ? s->l2 : s->l1;
        const int64_t dx = first_shorter ? sx : -sx, dy = first_shorter ? sy : -sy;
        for (int32_t i = 0; i < moving->count; i++) {
            moved_edge_t m;
            edge_move(&m, &moving->items[i].segment, dx, dy);
            for (int32_t j = 0; j < fixed->count; j++) {
                probe->scratch.hits.count = 0;
                probe->scratch.offset = NULL;
                // Two bands that cross each other rule out candidates on either of them, so both
                // flags are set. i1 and i2 undo the swap made by first_shorter.
                if (chain_edge_pair_hits(&m.edge, &probe->scratch, &fixed->items[j].segment) > 0) {
                    const int32_t i1 = first_shorter ? i : j, i2 = first_shorter ? j : i;
                    probe->band_hits[n2 + i1] = 1;
                    probe->band_hits[i2] = 1;
                }
            }
        }
    }
}

void probe_chain_set_pair(overlap_probe_t *probe, const chain_set_t *first,
                          const point_t *first_min, const band_list_t *first_bands,
                          const point_t *first_offset, const chain_set_t *second,
                          const point_t *second_min, const band_list_t *second_bands,
                          const point_t *second_offset)
{
    // Without bands there is nothing to hold back, and the plain intersection writes directly into
    // the list. A list that is present but empty takes the longer route below, where file_crossing
    // finds no band and reports each crossing itself.
    if (first_bands == NULL && second_bands == NULL) {
        collector_t c;
        collector_open(&c, probe, NULL, probe->tag);
        chain_sets_intersect(first, &c.hits, first_offset, second, second_min, second_offset);
        collector_close(&c);
        return;
    }
    sweep_t s;
    s.probe = probe;
    s.l1 = first_bands;
    s.l2 = second_bands;
    s.off1 = *first_offset;
    s.off2 = *second_offset;
    band_sweep(&s, first, second, second_min);
    band_step(&s, first, first_min, second, second_min);
    candidates_resolve(probe, probe->tag);
}

/* ---- Shape pairs ----------------------------------------------------------------------------- */

typedef struct contour_ref_t {
    const chain_set_t *set;
    point_t min;
    const band_list_t *bands;
} contour_ref_t;

static int shape_contours(const nfp_shape_t *shape, const shape_band_lists_t *bands, int32_t k,
                          contour_ref_t *out)
{
    // Index 0 is the outline and index k the hole k - 1. The outline's box is taken to start at
    // the origin of the shape's frame, while a hole brings its own minimum.
    if (k == 0) {
        out->set = &shape->outline;
        out->min.x = 0;
        out->min.y = 0;
        out->bands = bands != NULL ? &bands->outline : NULL;
        return 1;
    }
    const nfp_hole_t *hole = &shape->holes[k - 1];
    out->set = &hole->contour;
    out->min.x = hole->min_x;
    out->min.y = hole->min_y;
    // Stays NULL when the shape has no band lists, or none for its holes, which lets
    // probe_chain_set_pair choose the plain route if the other contour has none either.
    out->bands = bands != NULL && bands->holes != NULL ? &bands->holes[k - 1] : NULL;
    return 1;
}

static void probe_contour_pair(overlap_probe_t *probe, const contour_ref_t *p, const point_t *p_off,
                               const contour_ref_t *o, const point_t *o_off)
{
    /* The contour with fewer points goes first. */
    if (o->set->point_count < p->set->point_count)
        probe_chain_set_pair(probe, o->set, &o->min, o->bands, o_off, p->set, &p->min, p->bands,
                             p_off);
    else
        probe_chain_set_pair(probe, p->set, &p->min, p->bands, p_off, o->set, &o->min, o->bands,
                             o_off);
}

static void shape_pair(overlap_probe_t *probe, const nfp_shape_t *other,
                       const shape_band_lists_t *other_bands, int32_t x, int32_t y,
                       int outlines_only)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL || other == NULL)
        return;
    point_t p_off, o_off;
    p_off.x = probe->x;
    p_off.y = probe->y;
    o_off.x = x;
    o_off.y = y;
    // Shift from the probe's shape into the other shape's frame, widened before subtracting so
    // that far-apart positions do not overflow.
    const int64_t dx = (int64_t)probe->x - x, dy = (int64_t)probe->y - y;
    const int32_t np = outlines_only ? 1 : 1 + shape->hole_count;
    const int32_t no = outlines_only ? 1 : 1 + other->hole_count;
    for (int32_t i = 0; i < np; i++) {
        contour_ref_t p;
        shape_contours(shape, probe->bands, i, &p);
        for (int32_t j = 0; j < no; j++) {
            contour_ref_t o;
            shape_contours(other, other_bands, j, &o);
            // The outline pair goes on without a box test. Pairs with a hole are compared in the
            // other shape's frame first.
            if (i != 0 || j != 0) {
                /* A pair whose boxes miss has no crossing, and its band step would only clear
                 * flags for candidates it does not have. */
                if (!boxes_meet(p.min.x + dx, p.min.y + dy, p.set->extent_x + dx,
                                p.set->extent_y + dy, o.min.x, o.min.y, o.set->extent_x,
                                o.set->extent_y))
                    continue;
            }
            probe_contour_pair(probe, &p, &p_off, &o, &o_off);
        }
    }
}

void probe_shape_pair(overlap_probe_t *probe, const nfp_shape_t *other,
                      const shape_band_lists_t *other_bands, int32_t x, int32_t y)
{
    shape_pair(probe, other, other_bands, x, y, 0);
}

void probe_outline_pair(overlap_probe_t *probe, const nfp_shape_t *other,
                        const shape_band_lists_t *other_bands, int32_t x, int32_t y)
{
    shape_pair(probe, other, other_bands, x, y, 1);
}

void probe_outlines_plain(overlap_probe_t *probe, const nfp_shape_t *other, int32_t x, int32_t y)
{
    // Bands are ignored here and both shapes must be present, as neither pointer is tested.
    const chain_set_t *own = &probe->shape->outline, *far = &other->outline;
    const point_t own_at = {probe->x, probe->y}, far_at = {x, y}, corner = {0, 0};
    collector_t c;
    collector_open(&c, probe, NULL, probe->tag);
    /* The contour with fewer points goes first, as in probe_contour_pair. */
    if (far->point_count < own->point_count)
        chain_sets_intersect(far, &c.hits, &far_at, own, &corner, &own_at);
    else
        chain_sets_intersect(own, &c.hits, &own_at, far, &corner, &far_at);
    collector_close(&c);
}

/* ---- Windows --------------------------------------------------------------------------------- */

/* trunc(num x mul / den) exactly. */
static int64_t exact_quotient(int64_t num, int64_t mul, int64_t den)
{
    // The product is formed in 128 bits before dividing. Division drops the fraction toward zero,
    // so 7 x -3 / 2 gives -10. The callers deal with dx or dy of 0 first, so den is not 0.
    const __int128 p = (__int128)num * mul;
    return (int64_t)(p / den);
}

typedef struct window_t {
    overlap_probe_t *probe;
    const band_list_t *bands;
} window_t;

/* Files a window crossing (frame point) on edge e of chain at fraction num / den. */
static void window_point(window_t *w, const chain_t *chain, int32_t e, int64_t x, int64_t y,
                         int64_t num, int64_t den)
{
    overlap_probe_t *probe = w->probe;
    // The contour is stored in the shape's frame; adding the probe's position gives marker
    // coordinates. Window points carry tag 0, not probe->tag.
    const int64_t mx = x + probe->x, my = y + probe->y;
    if (w->bands == NULL) {
        report(probe, mx, my, 0);
        return;
    }
    fraction_t f;
    f.num = num;
    f.den = den;
    // num and den come straight from edge differences and may both be negative, which the clip
    // comparison does not expect.
    f = normalised(f);
    probe->band_scratch_count = 0;
    bands_collect(probe, w->bands, 0, chain, e, &f);
    if (probe->band_scratch_count == 0) {
        report(probe, mx, my, 0);
        return;
    }
    probe_candidate_t *c = candidate_new(probe, mx, my);
    if (c == NULL || !candidate_add_scratch(probe, c))
        probe->out_of_memory = 1;
}

/* The crossings of one edge with a horizontal line y = a. */
static void edge_cross_horizontal(window_t *w, const chain_t *chain, int32_t i, int32_t a)
{
    const chain_edge_t *e = &chain->edges[i];
    const int64_t x0 = e->start->x, y0 = e->start->y;
    // The range is closed, so a line through a vertex is filed by each edge that ends there.
    if (a < e->min_y || a > e->max_y)
        return;
    // A level edge on the line has no single crossing, so its two ends are filed at positions 0
    // and 1. An edge of zero length gives one point.
    if (e->dy == 0) {
        window_point(w, chain, i, x0, y0, 0, 1);
        if (e->dx != 0)
            window_point(w, chain, i, e->end_x, y0, 1, 1);
        return;
    }
    if (e->dx == 0) {
        window_point(w, chain, i, x0, a, a - y0, e->dy);
        return;
    }
    // For an edge from (0, 10) with dx 20 and dy -10 and the line y = 4, num is -6, x is 0 + (-6 x
    // 20) / -10 = 12 and the position is -6/-10, that is 6/10.
    window_point(w, chain, i, x0 + exact_quotient(a - y0, e->dx, e->dy), a, a - y0, e->dy);
}

/* The crossings of one edge with the vertical line x = b. */
static void edge_cross_vertical(window_t *w, const chain_t *chain, int32_t i, int32_t b)
{
    const chain_edge_t *e = &chain->edges[i];
    const int64_t x0 = e->start->x, y0 = e->start->y;
    // No minimum is needed as with y, because an edge's start is its left end.
    if (b < x0 || b > e->end_x)
        return;
    if (e->dx == 0) {
        window_point(w, chain, i, x0, y0, 0, 1);
        if (e->dy != 0)
            window_point(w, chain, i, x0, y0 + e->dy, 1, 1);
        return;
    }
    if (e->dy == 0) {
        window_point(w, chain, i, b, y0, b - x0, e->dx);
        return;
    }
    window_point(w, chain, i, b, y0 + exact_quotient(b - x0, e->dy, e->dx), b - x0, e->dx);
}

/* 1 when the band segment (in the contour's frame) meets one of the three lines. */
static int band_meets_window(const band_t *band, int32_t a, int32_t b, int32_t c)
{
    const chain_edge_t *s = &band->segment;
    // The lines count as endless and the limits as included, so a band that merely touches one of
    // them is taken as crossed.
    return (s->min_y <= a && a <= s->max_y) || (s->start->x <= b && b <= s->end_x) ||
           (s->min_y <= c && c <= s->max_y);
}

void probe_chain_set_window(overlap_probe_t *probe, const chain_set_t *contour,
                            const band_list_t *bands, int32_t a, int32_t b, int32_t c)
{
    window_t w;
    w.probe = probe;
    w.bands = bands;
    probe->candidate_count = 0;
    for (int32_t k = 0; k < contour->chain_count; k++) {
        const chain_t *q = &contour->chains[k];
        // All three comparisons are strict: a chain that touches a line still has its edges
        // tested. With a = 0, b = 0 and c = 100, a chain with x from 1 and y from 1 to 99 is
        // skipped.
        if (q->min_y > a && q->min_x > b && q->max_y < c)
            continue; /* wholly inside the window */
        for (int32_t i = 0; i < q->edge_count; i++) {
            edge_cross_horizontal(&w, q, i, a);
            edge_cross_vertical(&w, q, i, b);
            edge_cross_horizontal(&w, q, i, c);
        }
    }
    // Without bands window_point has already reported each point, so no flags or candidates are
    // involved.
    if (bands == NULL)
        return;
    // Without flags the candidates cannot be judged, so they are dropped and the failure is
    // recorded.
    if (!band_hits_reset(probe, bands->count)) {
        probe->out_of_memory = 1;
        probe->candidate_count = 0;
        return;
    }
    // Only one contour takes part, so a band's flag index is its list index, matching the base of
    // 0 in window_point.
    for (int32_t j = 0; j < bands->count; j++)
        if (band_meets_window(&bands->items[j], a, b, c))
            probe->band_hits[j] = 1;
    candidates_resolve(probe, 0);
}

void probe_shape_window(overlap_probe_t *probe, int32_t a, int32_t b, int32_t c)
{
    // The lines a, b and c are given in the shape's own frame, the one its contours are stored in.
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL)
        return;
    const shape_band_lists_t *bands = probe->bands;
    probe_chain_set_window(probe, &shape->outline, bands != NULL ? &bands->outline : NULL, a, b,
                           c);
    for (int32_t k = 0; k < shape->hole_count; k++) {
        const nfp_hole_t *hole = &shape->holes[k];
        // Skips a hole that lies strictly inside all three lines, the same rule
        // probe_chain_set_window applies to single chains.
        if (!(a >= hole->min_y || b >= hole->min_x || hole->contour.extent_y >= c))
            continue;
        const band_list_t *list =
            bands != NULL && bands->holes != NULL ? &bands->holes[k] : NULL;
        probe_chain_set_window(probe, &hole->contour, list, a, b, c);
    }
}

/* ---- Single lines ---------------------------------------------------------------------------- */

/* The ray from start along one axis: to 2^31 - 2 from a positive start, 2^31 - 2 long from any
 * other, and at least 1 long. */
static void ray_span(int64_t start, int32_t *lo, int32_t *hi)
{
    if (start < -INT32_MAX)
        start = -INT32_MAX;
    // The span stays within 32 bits, as line_hits computes dx and dy in 32-bit arithmetic. A start
    // of -6 ends at 2147483640, and a start of 100 ends at 2147483646.
    int64_t length = start > 0 ? (INT32_MAX - start) - 1 : (int64_t)INT32_MAX - 1;
    // A start at or next to the 32-bit maximum would leave a length of 0 or less; the end is then
    // capped below.
    if (length < 1)
        length = 1;
    int64_t end = start + length;
    if (end > INT32_MAX)
        end = INT32_MAX;
    *lo = geom_clamp_coord(start);
    *hi = geom_clamp_coord(end);
}

static void line_hits(overlap_probe_t *probe, const chain_set_t *contour, point_t a, point_t b)
{
    // The edge points at this local copy, so it is valid only during this call. Point a must be
    // the left end, or share its x with b, because end_x is taken from b; the y order is free.
    point_t ends[2] = {a, b};
    chain_edge_t edge;
    edge.start = &ends[0];
    edge.dx = b.x - a.x;
    edge.dy = b.y - a.y;
    edge.min_y = a.y < b.y ? a.y : b.y;
    edge.max_y = a.y < b.y ? b.y : a.y;
    edge.end_x = b.x;
    edge.weighted_length = 0;
    // The line and the contour are both in the shape's frame. The collector is given this position
    // as the offset for its hits.
    probe->position.x = probe->x;
    probe->position.y = probe->y;
    collector_t c;
    collector_open(&c, probe, &probe->position, probe->tag);
    chain_set_edge_hits(&c.hits, contour, &edge);
    collector_close(&c);
}

/* The hits of the ray at a along y (vertical) or along x, starting at the margin. */
static void axis_line_hits(overlap_probe_t *probe, const chain_set_t *contour, int32_t a,
                           int vertical)
{
    int32_t lo, hi;
    // The margin is a marker coordinate, so the shape's position is taken off to reach its frame.
    // With margin -6 and probe->x = 40 a horizontal ray starts at -46, which is marker -6.
    ray_span((int64_t)probe->margin - (vertical ? probe->y : probe->x), &lo, &hi);
    point_t p, q;
    p.x = vertical ? a : lo;
    p.y = vertical ? lo : a;
    q.x = vertical ? a : hi;
    q.y = vertical ? hi : a;
    line_hits(probe, contour, p, q);
}

void probe_vertical_line(overlap_probe_t *probe, int32_t a, const chain_set_t *contour)
{
    axis_line_hits(probe, contour, a, 1);
}

void probe_horizontal_line(overlap_probe_t *probe, const chain_set_t *contour, int32_t a)
{
    axis_line_hits(probe, contour, a, 0);
}

void probe_shape_line(overlap_probe_t *probe, int32_t a, int vertical)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL)
        return;
    // The outline is searched in every case; a hole is searched only when a lies within its closed
    // extent across the line.
    axis_line_hits(probe, &shape->outline, a, vertical);
    for (int32_t k = 0; k < shape->hole_count; k++) {
        const nfp_hole_t *hole = &shape->holes[k];
        const int32_t from = vertical ? hole->min_x : hole->min_y;
        const int32_t to = vertical ? hole->contour.extent_x : hole->contour.extent_y;
        if (from <= a && a <= to)
            axis_line_hits(probe, &hole->contour, a, vertical);
    }
}

/* ---- One edge -------------------------------------------------------------------------------- */

void probe_edge_against_shape(overlap_probe_t *probe, const chain_edge_t *edge)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL)
        return;
    moved_edge_t m;
    // The edge arrives in marker coordinates and is moved back by the shape's position, so one
    // moved edge can be tested against the outline and all the holes without moving them.
    edge_move(&m, edge, -(int64_t)probe->x, -(int64_t)probe->y);
    const int64_t x0 = m.start.x, x1 = m.edge.end_x, y0 = m.edge.min_y, y1 = m.edge.max_y;
    probe->position.x = probe->x;
    probe->position.y = probe->y;
    collector_t c;
    // One collector stays open over the outline and the holes, so nothing in between may use
    // report.
    collector_open(&c, probe, &probe->position, probe->tag);
    if (boxes_meet(x0, y0, x1, y1, 0, 0, shape->outline.extent_x, shape->outline.extent_y))
        chain_set_edge_hits(&c.hits, &shape->outline, &m.edge);
    for (int32_t k = 0; k < shape->hole_count; k++) {
        const nfp_hole_t *hole = &shape->holes[k];
        if (boxes_meet(x0, y0, x1, y1, hole->min_x, hole->min_y, hole->contour.extent_x,
                       hole->contour.extent_y))
            chain_set_edge_hits(&c.hits, &hole->contour, &m.edge);
    }
    collector_close(&c);
}

/* ---- Special vertices ------------------------------------------------------------------------ */

static void report_vertex(overlap_probe_t *probe, point_t p)
{
    // Vertices are stored in the shape's frame; widening before the addition avoids a 32-bit
    // overflow.
    report(probe, (int64_t)p.x + probe->x, (int64_t)p.y + probe->y, probe->tag);
}

void probe_add_hole_extremes(overlap_probe_t *probe)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL || probe->options == NULL || !probe->options->add_hole_extremes)
        return;
    for (int32_t k = 0; k < shape->hole_count; k++) {
        const chain_set_t *contour = &shape->holes[k].contour;
        const int32_t n = contour->point_count;
        // An index at or past the point count is skipped. The two extremes are tested separately,
        // so one can be reported without the other.
        if (shape->holes[k].first_extreme < n)
            report_vertex(probe, contour->points[shape->holes[k].first_extreme]);
        if (shape->holes[k].second_extreme < n)
            report_vertex(probe, contour->points[shape->holes[k].second_extreme]);
    }
}

void probe_add_marked_vertices(overlap_probe_t *probe)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL || probe->options == NULL || !probe->options->add_marked_vertices)
        return;
    // Marked entries are indices into the outline's points; those out of range are passed over.
    for (int32_t k = 0; k < shape->marked_count; k++)
        if (shape->marked[k] < shape->outline.point_count)
            report_vertex(probe, shape->outline.points[shape->marked[k]]);
}

void probe_add_chain_starts(overlap_probe_t *probe)
{
    const nfp_shape_t *shape = probe->shape;
    if (shape == NULL || probe->options == NULL || !probe->options->add_chain_starts)
        return;
    for (int32_t k = 0; k < shape->outline.chain_count; k++) {
        const chain_t *q = &shape->outline.chains[k];
        // Backward chains are left out, and the edge count is tested because an empty chain has no
        // first edge to read.
        if (q->forward && q->edge_count > 0)
            report_vertex(probe, *q->edges[0].start);
    }
}
