/*
 * The part-union tracer's sums and probe positions. The no-fit region of two pieces is the union
 * of the no-fit regions of every convex part of one with every convex part of the other, and
 * the no-fit region of two convex parts is their Minkowski sum with the second part reflected.
 * The sums are written straight into an outline tracer's loops, one loop per pair of parts, so
 * that the tracer can walk the union's outer outline; each loop edge carries the pocket label of
 * the part edge it came from, which the hole search uses to find the edges that may bound a
 * place where one piece fits into a pocket of the other.
 */
#ifndef QRV_PART_UNION_TRACER_H
#define QRV_PART_UNION_TRACER_H

#include "convex_parts.h"
#include "fraction.h"
#include "outline_tracer.h"

/* Set in a loop-edge label whose part edge came from the first part list. */
#define PART_UNION_LABEL_FIRST 0x80000000u

/* Probes along one candidate edge: one every PART_UNION_PROBE_SPACING micrometres, bounded. */
#define PART_UNION_PROBE_SPACING 500.0
#define PART_UNION_PROBE_MIN 11
#define PART_UNION_PROBE_MAX 101

/* Fills the tracer's loops with one loop per pair (P of the first list, Q of the second, in that
 * order): the Minkowski sum of P and Q reflected, clockwise, starting at P's highest vertex minus
 * Q's lowest vertex, built by merging the two parts' edges by direction code. Two edges of the
 * same direction give one loop edge. Each loop is appended to the loop order (the caller sorts
 * it with tracer_sort_loops), its box is set and prepared is 0. When either list has pocket
 * labels, every loop edge gets a label (as an unsigned 32-bit value in the loop's int labels):
 * the flags of the part edge it came from, with PART_UNION_LABEL_FIRST set for a pocket edge of
 * the first list; 0 for an edge that merged two part edges, and for every edge when neither
 * list has labels (the labels are then not written). Parts without edges give no loop. Result 1,
 * 0 without storage (the loop count then holds the loops completed). */
int part_sums_to_loops(outline_tracer_t *tracer, const part_list_t *first,
                       const part_list_t *second);

/* The odd number of probe positions k for an edge of the given length: trunc(L / 500) bounded to
 * 11..101, one more when even. The probes take (k - 1) / 2 rounds of one forward and one
 * backward probe, k - 1 positions in all. */
int32_t part_union_probe_count(double length);

/* The position of the probe of the given round (1 to (k - 1) / 2) along an edge with k
 * positions: round x step from the edge's start, or from its end when backward, as a fraction
 * with denominator 2^63 - 1 and step (2^63 - 1) / k. */
void part_union_probe_fraction(int32_t k, int32_t round, int backward, fraction_t *out);

#endif
