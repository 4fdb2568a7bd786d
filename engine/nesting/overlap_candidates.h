/*
 * The other sources of positions of the overlap resolution: positions on a matching piece's
 * pattern lines, samples along the edges of the pair relations of the pieces near it, and the
 * directed search, which slides the piece from where it stands along the caller's direction to
 * the first legal position on the way.
 */
#ifndef QRV_OVERLAP_CANDIDATES_H
#define QRV_OVERLAP_CANDIDATES_H

#include <stdint.h>

#include "overlap_resolution.h"
#include "pattern_refs.h"

/* Samples are taken this far apart along an edge, and a free sample this close ends the search. */
#define OVERLAP_SAMPLE_STEP 2000
#define OVERLAP_SAMPLE_NEAR_SQ 4000000LL
/* The directed search's guard lines lie this far beyond the allowed ranges and the placed
 * pieces. */
#define OVERLAP_GUARD 10000
/* A crossing this close to the start, in x and in y, is the start itself. */
#define OVERLAP_START_SLACK 5

/* Candidates from the current item's pattern lists (emptied first, sorted after): 1 when the
 * item has a repeating entry or line records in its x or y pattern list, else 0 (nothing made:
 * its candidates come from its contacts). */
int overlap_pattern_candidates(overlap_context_t *context, overlap_free_fn is_free);
/* The two edge-sampling passes: the relations' contact bands (where offset outlines let the
 * pieces meet edge to edge), then, when they give no position within the radius, the outlines
 * and holes. 1 when a free position within the radius became the best. */
int overlap_sample_edges(overlap_context_t *context, overlap_free_fn is_free);
/* Fills the best position and found flag by the directed search. */
void overlap_directed_search(overlap_context_t *context, overlap_free_fn is_free,
                             void (*nearest)(overlap_context_t *context));

/* ---- the arithmetic, for the tests ---- */

/* Samples along an edge of the squared length: floor(length / 2000) + 1, at least 2. */
int32_t overlap_edge_sample_count(int64_t length_sq);
/* The first position of a pattern (base, period) at or below `from`, and the positions from it up
 * to `high` into out (at most cap; the period 0 gives base alone). The count made. */
int32_t overlap_pattern_axis(int64_t base, int64_t period, int64_t from, int64_t high,
                             int32_t *out, int32_t cap);
/* The run of line records within the radius of (x, y) (the position less the records' offset):
 * from the first whose box lies within it to the last before the next that does not; [first,
 * end), empty (first == end) when none. */
void overlap_record_range(const pattern_line_t *lines, int32_t count, int64_t x, int64_t y,
                          int64_t radius_sq, int32_t *first, int32_t *end);
/* Where the segments p0-p1 and q0-q1 cross, rounded to the nearest unit: none, one, or for
 * collinear segments the ends of each that lie on the other (up to four). The count. */
int32_t overlap_segment_crossings(point_t p0, point_t p1, point_t q0, point_t q1, point_t out[4]);
/* Orders crossings by t ascending (equal gives 0). */
int crossing_compare(const void *a, const void *b);
/* The index of the first crossing of a sorted list that does not lie within the start slack of
 * (x0, y0) in both x and y, skipping only the leading ones; count when none. */
int32_t overlap_first_crossing_past_start(const overlap_crossing_t *crossings, int32_t count,
                                          int32_t x0, int32_t y0);
/* t of a crossing along (x0, y0) + t (dx, dy): by x, or by y when dx is 0; within [0, 1]. */
double overlap_crossing_t_of(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t dx, int64_t dy);

#endif
