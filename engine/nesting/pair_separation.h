/*
 * Separation constraints between two placed pieces. The pair relation of the pair cache says
 * where the moving piece B may not lie relative to the fixed piece A; evaluated at the pieces'
 * current relative position it yields the candidate constraints near that position: runs of
 * contour edges whose lines the relative position must stay behind, or a box it must stay in.
 * The compaction's linear program turns the kept candidates into rows.
 *
 * Only the edges the pair can reach in one iteration (the relative position grown by the sum of
 * the two pieces' move bounds) become candidates; the reduced tree keeps one candidate list per
 * pair. Evaluation reads the relations only and runs on the compaction's thread.
 */
#ifndef QRV_PAIR_SEPARATION_H
#define QRV_PAIR_SEPARATION_H

#include <stdint.h>

#include "pair_caches.h"
#include "relation_queries.h"

struct compaction_run_t;

/* Candidate sides: contour edges in stored order (0) or reversed (1), a segment (2), a box (3). */
enum {
    SEPARATION_SIDE_STORED = 0,
    SEPARATION_SIDE_REVERSED = 1,
    SEPARATION_SIDE_SEGMENT = 2,
    SEPARATION_SIDE_BOX = 3
};

/* A run of consecutive contour edges: first edge index and edge count (wrapping). */
typedef struct edge_span_t {
    int32_t first;
    int32_t count;
} edge_span_t;

typedef struct separation_constraint_t {
    edge_span_t span;           /* contour candidates; count 0 otherwise */
    const chain_set_t *contour; /* the relation part's outline or hole contour */
    int32_t overlap;            /* made while the pieces overlapped */
    double value;
    int32_t segment_flag;
    point_t segment_start, segment_extent;
    int32_t box_low_x, box_low_y, box_high_x, box_high_y;
    int32_t side;
    /* The relative position in the part's frame when the candidate was made. */
    int32_t offset_x, offset_y;
} separation_constraint_t;

/* List kinds: 2 takes the minimum of its candidates, any other the maximum. */
#define SEPARATION_LIST_MIN 2
#define SEPARATION_LIST_MAX 3
/* The value of a list without candidates. */
#define SEPARATION_NO_VALUE (-2147483647.0)

typedef struct separation_list_t {
    separation_constraint_t *items;
    int32_t count, capacity;
    int32_t kind;
    double value;
} separation_list_t;

/* Node kinds of the evaluation tree. */
enum {
    SEPARATION_NODE_MIN = 0,
    SEPARATION_NODE_MAX = 1,
    SEPARATION_NODE_LEAF_MIN = 2,
    SEPARATION_NODE_LEAF_MAX = 3
};

typedef struct separation_node_t {
    int32_t kind;
    double value;
    const pair_relation_t *relation;
    struct separation_node_t *children;
    int32_t child_count, child_capacity;
    separation_list_t *lists;
    int32_t list_count, list_capacity;
} separation_node_t;

/* The evaluation record of a run. */
typedef struct pair_separation_t {
    separation_node_t root;
    const pair_relation_t *relation;
    relation_query_t query; /* the overlap test: clearance d + 1, margin -(d + 1) */
    point_t relative;       /* position of B - position of A, plus the relation's reference */
    int32_t overlap;
    int32_t failed;
    int32_t x_reach, y_reach;
    /* Nearest edges measured along x at the point's y (first) or along y at its x (second). */
    int32_t search_horizontal, search_vertical;
    int32_t d; /* the base overlap distance */
} pair_separation_t;

/* ---- candidate lists ---- */

/* Room for n candidates. 1, or 0 out of memory (the list is unchanged). */
int separation_list_reserve(separation_list_t *list, int32_t n);
void separation_list_free(separation_list_t *list);
/* target becomes a copy of source. 1, or 0 out of memory. */
int separation_list_copy(separation_list_t *target, const separation_list_t *source);
/* Appends the other list's candidates; the value becomes the smaller of the two. */
int separation_list_append(separation_list_t *target, const separation_list_t *other);
/* Keeps the one candidate with the largest value (none when empty). */
void separation_list_keep_best(separation_list_t *list);
/* The list's value from its candidates' values: minimum for kind 2, else maximum;
 * SEPARATION_NO_VALUE when empty. */
double separation_list_evaluate(separation_list_t *list);

/* ---- hole segments ---- */

/* A hole of a relation that has shrunk to a segment: the positions along it where B fits A
 * exactly. From start to start + extent, in the part's frame. */
typedef struct relation_segment_t {
    point_t start, extent;
} relation_segment_t;

/* The squared distance from (x, y) to the segment. */
double point_segment_distance_sq(double x, double y, const relation_segment_t *segment);
/*
 * Appends to the list the segment nearest the relative position (x, y), as a segment candidate
 * whose value is minus the distance: measured along x at the point's y (horizontal) or along y at
 * its x (vertical, when only that is set) to the segments that span the point's y (x) while the
 * pair overlaps; else the Euclidean distance. A point on a flat segment's span is at distance 0.
 * Nothing is appended when no segment is in range. 1, or 0 out of memory.
 */
int relation_hole_candidates(separation_list_t *list, const relation_segment_t *segments,
                             int32_t count, int32_t x, int32_t y, int overlap, int horizontal,
                             int vertical);

/* ---- evaluation ---- */

int pair_separation_init(pair_separation_t *eval, int32_t d);
void pair_separation_free(pair_separation_t *eval);
void relation_node_reset(separation_node_t *node);
void separation_node_free(separation_node_t *node);

/* The candidate's value at the relative position in the part's frame: the signed clearance,
 * positive where the pieces are apart. Zero-length edges are skipped. */
double separation_value(const separation_constraint_t *candidate, int32_t x, int32_t y);

/* Evaluates the relation at B's position relative to A (both reference points), with the reach
 * of the two pieces; frame is what the relation's frame adds to B - A (where B's reference point
 * lies in the frame when both reference points coincide). 1 when the pair interacts (overlapping,
 * or a kept candidate's value is at least -d), else 0; sets the overlap and failed flags and leaves
 * the reduced candidate list in the root (its first list). */
int pair_separation_evaluate(pair_separation_t *eval, const pair_relation_t *relation,
                             point_t position_a, point_t position_b, point_t frame, int32_t x_reach,
                             int32_t y_reach);

/* The candidates the evaluation kept (the root's list), or NULL. */
const separation_list_t *pair_separation_result(const pair_separation_t *eval);

/* ---- the run's pairs ---- */

/* The relation of two placements of the run (A fixed, B moving) with its frame offset, NULL when
 * there is none. */
const pair_relation_t *compaction_pair_relation(struct compaction_run_t *run, int32_t a, int32_t b,
                                                point_t *frame);
/* Screens, orders, evaluates and records the pair of pieces p and q (q after p in x order) of
 * the run: the compaction's collector. */
void pair_separation_collect(struct compaction_run_t *run, int32_t p, int32_t q);
/* The legalisation's collector: also counts and marks overlapping pairs. */
void pair_separation_collect_overlaps(struct compaction_run_t *run, int32_t p, int32_t q);
/* 1 when the pair must be evaluated while some movable piece has an unregistered matching. */
int pair_needs_separation(struct compaction_run_t *run, int32_t a, int32_t b, int32_t ux,
                          int32_t uy);
/* The last position in x order to pair with the piece at sorted position s. */
int32_t neighbour_range_end(struct compaction_run_t *run, const int32_t *order, int32_t count,
                            int32_t s);

#endif
