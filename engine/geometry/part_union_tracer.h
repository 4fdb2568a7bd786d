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

#include "chain_set.h"
#include "convex_parts.h"
#include "fraction.h"
#include "outline_tracer.h"
#include "pair_shape_records.h"
#include "part_contact.h"
#include "pockets.h"

/* Set in a loop-edge label whose part edge came from the first part list. */
#define PART_UNION_LABEL_FIRST 0x80000000u

/* Probes along one candidate edge: one every PART_UNION_PROBE_SPACING micrometres, bounded. */
#define PART_UNION_PROBE_SPACING 500.0
#define PART_UNION_PROBE_MIN 11
#define PART_UNION_PROBE_MAX 101

/* Set in the label of a loop edge that merged two pocket edges, one of each list: the label
 * then holds the first's pocket (with PART_UNION_LABEL_FIRST) and, in place of the contour
 * index, the second's pocket index, so that a hole bounded by either pocket is found. */
#define PART_UNION_LABEL_BOTH 0x40000000u
#define PART_UNION_LABEL_SECOND_SHIFT 9
#define PART_UNION_LABEL_SECOND_POCKET(label) (((label) >> PART_UNION_LABEL_SECOND_SHIFT) & 0xffu)

/* The pocket index in a loop-edge label (bit 0 set). */
#define PART_UNION_LABEL_POCKET(label) (((label) >> PART_EDGE_POCKET_INDEX_SHIFT) & 0xffu)

/* Loop-edge states of the hole search (the edges' visited field). */
#define PART_UNION_EDGE_OPEN 0
#define PART_UNION_EDGE_DONE 1
#define PART_UNION_EDGE_TO_PROBE 2

/* One loop edge: the loop and the edge's index in it. */
typedef struct part_union_edge_ref_t {
    tracer_loop_t *loop;
    int32_t edge;
} part_union_edge_ref_t;

typedef struct part_union_edge_list_t {
    part_union_edge_ref_t *items;
    int32_t count;
    int32_t capacity;
} part_union_edge_list_t;

/* One of the two pieces whose parts were summed: its clockwise outline with its box, its convex
 * parts and its pocket list, all owned by the caller and read only. */
typedef struct part_union_piece_t {
    const polygon_t *outline;
    const part_list_t *parts;
    const pocket_list_t *pockets;
} part_union_piece_t;

/* An outline tracer with the state of the sums and of the search for enclosed holes: the places
 * where the second piece lies free inside a pocket of the first, or the first inside a pocket
 * of the second. One belongs to each pair workspace and is reused for every pair. */
typedef struct part_union_tracer_t {
    outline_tracer_t tracer; /* first: the tracer's loops hold the sums */
    /* Per pocket: non-zero when the search looks at that pocket's edges. The second list's
     * pockets (labels with bit 31 clear), then the first list's (bit 31 set). */
    int32_t *second_pocket_marks;
    int32_t second_mark_capacity;
    int32_t *first_pocket_marks;
    int32_t first_mark_capacity;
    part_union_edge_list_t candidates; /* labelled loop edges that may bound a hole */
    part_union_edge_list_t tried;      /* the edges a hole was traced from */
    nfp_hole_t *holes;                 /* in the shape's frame */
    int32_t hole_count;
    int32_t hole_capacity;
    point_array_t found; /* loop points known to lie on a found hole or to be blocked */
    part_cache_list_t caches;
    const nfp_shape_t *shape; /* the shape under construction: its outline is built */
    int32_t offset_x;         /* added to a loop point gives the point in the shape's frame */
    int32_t offset_y;
    part_union_piece_t first;  /* the piece that stays (its parts were the first list) */
    part_union_piece_t second; /* the piece that is moved (the second list) */
    touch_test_t touch;
    part_cross_test_t cross;
    chain_builder_t *builder; /* the workspace's, aimed at the shape's outline */
    int32_t distance;         /* the overlap distance: the builder's clearance */
    int32_t dropped_traces;   /* hole walks given up or not making a hole, since init */
    int32_t searching;        /* 1 during part_union_find_holes: the loops do not change */
} part_union_tracer_t;

/* Fills the tracer's loops with one loop per pair (P of the first list, Q of the second, in that
 * order): the Minkowski sum of P and Q reflected, clockwise, starting at P's highest vertex minus
 * Q's lowest vertex, built by merging the two parts' edges by direction code. Two edges of the
 * same direction give one loop edge. Each loop is appended to the loop order (the caller sorts
 * it with tracer_sort_loops), its box is set and prepared is 0. When either list has pocket
 * labels, every loop edge gets a label (as an unsigned 32-bit value in the loop's int labels):
 * the flags of the part edge it came from, with PART_UNION_LABEL_FIRST set for a pocket edge of
 * the first list; an edge that merged two parallel part edges takes the first's label when that
 * is a pocket edge, else the second's. Without labels in either list every label is 0. Parts
 * without edges give no loop. Each loop's points are also kept side by side (its points; NULL
 * when there was no room); with the tracer's defer_starts set, the edge starts and zero labels
 * are left to tracer_loop_prepare. Result 1, 0 without storage or once the tracer's stop is
 * raised (the loop count then holds the loops completed). */
int part_sums_to_loops(outline_tracer_t *tracer, const part_list_t *first,
                       const part_list_t *second);

/* part_sums_to_loops without the sums whose skip entry (first part x second count + second
 * part) is non-zero; skip NULL leaves none out. */
int part_sums_to_loops_except(outline_tracer_t *tracer, const part_list_t *first,
                              const part_list_t *second, const uint8_t *skip);

/* Creates the extension's buffers of a zero-filled record whose outline tracer is set up:
 * pocket marks for 64 pockets each, 512 candidates, 16 tried edges, 4 holes, 128 found points,
 * 32 part caches. Result 1, 0 without storage (part_union_tracer_extra_free frees what was
 * obtained). */
int part_union_tracer_extra_init(part_union_tracer_t *tracer);

/* Frees the extension's buffers, the holes with their chains, points and regions included;
 * the outline tracer is left to its owner. */
void part_union_tracer_extra_free(part_union_tracer_t *tracer);

/* Aims the search at a pair: the shape under construction (outline built, in a frame that a
 * loop point reaches by adding the offset), the two pieces, and the chain builder the shape was
 * built with (its reference corner is minus the offset; its clearance is the overlap distance
 * the search works with). The pocket
 * marks are grown to hold every pocket of each piece and cleared. Result 1, 0 without storage
 * (no pocket is then marked). */
int part_union_tracer_aim(part_union_tracer_t *tracer, const nfp_shape_t *shape, int32_t offset_x,
                          int32_t offset_y, const part_union_piece_t *first,
                          const part_union_piece_t *second, chain_builder_t *builder);

/* Marks a pocket of the first piece (first_piece 1) or of the second for the search. Result 1,
 * 0 for a pocket index the marks do not hold. */
int part_union_mark_pocket(part_union_tracer_t *tracer, int first_piece, int32_t pocket);

/* Collects the candidate edges after the outer outline was traced: every loop edge whose label
 * names a marked pocket, which the outer walk did not take (or whose loop is not prepared), and
 * whose start and end both lie farther than distance + 1 from the shape's outline and holes.
 * Result 1 when there is a candidate; 0 when there is none or the list could not grow (it is
 * then empty). */
int part_union_collect_candidates(part_union_tracer_t *tracer);

/* Searches the candidates for enclosed holes of the union, in the loops' frame, and keeps each
 * as a clockwise hole record in the shape's frame with its box, margin box (distance + 1) and
 * chains. A candidate edge whose start lies free (the second piece moved there neither touches
 * the first with its step along the edge pointing inward nor overlaps it) starts a hole at once;
 * the others are probed at odd positions along them. Result 1; 0 when memory ran out or a walk
 * was given up for the tracer's stop flag, in which case no hole is kept. */
int part_union_find_holes(part_union_tracer_t *tracer);

/* Traces one hole from a candidate edge, at the position along it or at its start (position
 * NULL), and appends it when the walk closes round at least three points after the collinear
 * clean-up and runs round a hole (counter-clockwise); otherwise dropped_traces counts it. The
 * candidate is added to the tried list. Result 1; 0 when memory ran out or the walk was given up
 * for the tracer's stop flag. */
int part_union_trace_hole(part_union_tracer_t *tracer, const part_union_edge_ref_t *candidate,
                          const fraction_t *position);

/* The odd number of probe positions k for an edge of the given length: trunc(L / 500) bounded to
 * 11..101, one more when even. The probes take (k - 1) / 2 rounds of one forward and one
 * backward probe, k - 1 positions in all. */
int32_t part_union_probe_count(double length);

/* The position of the probe of the given round (1 to (k - 1) / 2) along an edge with k
 * positions: round x step from the edge's start, or from its end when backward, as a fraction
 * with denominator 2^63 - 1 and step (2^63 - 1) / k. */
void part_union_probe_fraction(int32_t k, int32_t round, int backward, fraction_t *out);

#endif
