/*
 * Exact crossings of two chain edges, the primitive that the chain-set and overlap sweeps call
 * for every candidate edge pair, and the small operations that go with chain records.
 *
 * Each crossing test appends 0, 1 or 2 hits and returns how many it appended. Parameters are
 * decided exactly; a reported point is truncated toward zero from the exact rational crossing.
 * The callers have already checked that the two edges' boxes meet, so the single points of an
 * axis-parallel pair need no range test.
 */
#ifndef QRV_CHAIN_EDGE_CROSSINGS_H
#define QRV_CHAIN_EDGE_CROSSINGS_H

#include "chain_records.h"

/* Appends (x, y) plus the collector's offset, with its tag; the list grows by 16 entries when
 * full. Result 1, 0 when the storage could not grow (the point is then lost). */
int chain_hits_append(chain_hits_t *hits, int64_t x, int64_t y);

/* Frees the hit list (tag and offset are left). */
void chain_hits_free(chain_hits_t *hits);

/* Appends start + (trunc(t dx), trunc(t dy)). */
int chain_edge_point_at(const chain_edge_t *edge, double t, chain_hits_t *hits);

/* Two sloped edges. With D = a.dx b.dy - a.dy b.dx and g = b.start - a.start the parameters are
 * ta = (b.dy g.x - b.dx g.y) / D along a and tb = (a.dy g.x - a.dx g.y) / D along b.
 * D not 0: nothing unless both lie in [0, 1]; then a's start when ta is 0, else b's start when tb
 * is 0, else the point at tb on b. Parallel: nothing. Collinear: the overlap's start (the start
 * further right, a's on a tie), then, unless that start's x is the other edge's end x, the end of
 * the edge that ends first (a's on a tie). */
int chain_edges_cross(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b);

/* A horizontal edge a against b: a vertical b gives (b's x, a's y); a horizontal b goes to
 * chain_edges_cross_horizontal_pair, a sloped one to chain_edges_cross_horizontal_sloped. */
int chain_edges_cross_horizontal(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b);

/* a against a vertical edge b: a horizontal a gives (b's x, a's y); a vertical a goes to
 * chain_edges_cross_vertical_pair, a sloped one to chain_edges_cross_sloped_vertical. */
int chain_edges_cross_vertical(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b);

/* Two horizontal edges on the same y: the two ends of their x overlap (one point when it is a
 * single point); nothing on different lines. */
int chain_edges_cross_horizontal_pair(const chain_edge_t *a, chain_hits_t *hits,
                                      const chain_edge_t *b);

/* Two vertical edges on the same x: the two ends of their y overlap, lower first. */
int chain_edges_cross_vertical_pair(const chain_edge_t *a, chain_hits_t *hits,
                                    const chain_edge_t *b);

/* A horizontal edge h and a sloped edge s: the point of s at h's y when it lies within both
 * edges (s's end itself when s starts or ends on that y). */
int chain_edges_cross_horizontal_sloped(const chain_edge_t *h, chain_hits_t *hits,
                                        const chain_edge_t *s);

/* A sloped edge s and a vertical edge v: the point of s at v's x when it lies within both. */
int chain_edges_cross_sloped_vertical(const chain_edge_t *s, chain_hits_t *hits,
                                      const chain_edge_t *v);

/* When the capacity is below n, both arrays grow to the next multiple of 64 above n; then the
 * count becomes 0 and the first n marks are zeroed. Result 1, 0 when the storage could not grow
 * (the scratch is unchanged). */
int chain_scratch_reset(chain_scratch_t *scratch, int32_t n);

/* Frees both arrays and zero-fills the scratch. */
void chain_scratch_free(chain_scratch_t *scratch);

/* qsort order of chain_t records by min_x: -1, 0 or 1. */
int chain_compare_min_x(const void *a, const void *b);

/* 1 when the closed boxes of two chain edges meet: the test every crossing test's caller makes
 * first. */
static inline int chain_edges_boxes_meet(const chain_edge_t *a, const chain_edge_t *b)
{
    return a->start->x <= b->end_x && b->start->x <= a->end_x && a->min_y <= b->max_y &&
           b->min_y <= a->max_y;
}

/* Appends the crossing points of two chain edges (each plus the collector's offset, with its
 * tag) and returns how many: nothing when the closed boxes are apart; otherwise the test of the
 * kind pair: sloped-sloped chain_edges_cross, horizontal-sloped (either way round)
 * chain_edges_cross_horizontal_sloped, vertical-sloped (either way round)
 * chain_edges_cross_sloped_vertical, the two same-kind axis pairs their overlap ends, and a
 * vertical edge against a horizontal one their single crossing point. */
int chain_edge_pair_hits(const chain_edge_t *a, chain_hits_t *hits, const chain_edge_t *b);

/* 1 when p lies within the record's tolerance of its line: with origin o (the start), direction
 * (dx, dy) and tolerance T in the weighted-length field, |(y - o.y) dx + (o.x - x) dy| <= T
 * truncated to an integer. Serves chain edges and contact bands alike. */
int band_point_within(point_t p, const chain_edge_t *band);

#endif
