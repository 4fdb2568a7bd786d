/*
 * The outline tracer: the outer boundary of a contour that overlaps itself (the raw join of an
 * offset, an axis dilation) or of several contours laid over one another (two pieces joined in a
 * pair relation, a contour merged with a frame side).
 *
 * It walks the boundary clockwise from its top-left vertex and at every crossing or shared vertex
 * turns onto the most counter-clockwise continuation, so that everything the contours cover ends
 * up inside and nothing is left out. All crossing positions are exact fractions; a point is
 * produced (rounded) only when it is appended to the result.
 *
 * One tracer belongs to each geometry worker or pair workspace; nothing is shared. Loops,
 * candidates, marks and result are overwritten by each trace.
 */
#ifndef QRV_OUTLINE_TRACER_H
#define QRV_OUTLINE_TRACER_H

#include "box_tree.h"
#include "geometry_core.h"
#include "os_threads.h"
#include "vertex_filters.h"

/* A walk takes at most this many steps per edge and crossing of its loops before it is given up
 * (a walk that cannot come back to its start would otherwise never end). */
#define OUTLINE_TRACER_STEPS_PER_EVENT 4

/* Steps of a walk (loops of the bound's sweep) between two looks at the stop flag. */
#define OUTLINE_TRACER_STOP_STEPS 64
/* Loops cleared between two reads of the stop when many are reserved at once. */
#define OUTLINE_TRACER_CLEAR_BLOCK 16384

/* Loops of at least this many edges get a box tree when they are prepared: a walk step then
 * looks only at the edges near the current one instead of every edge left of its box's right
 * side, which along a long contour is a good part of all of them. Below it the scan is cheaper
 * than the tree. */
#define OUTLINE_TRACER_TREE_EDGES 64

/* Walks through this many loops or more find the loops near the current edge in a box tree
 * over the loops' boxes (built by tracer_sort_loops) instead of scanning every loop left of the
 * edge's box's right side: in the union of the part sums of two notched pieces that is thousands
 * of loops at every step, of which a few dozen meet the edge. */
#define OUTLINE_TRACER_TREE_LOOPS 32

/* A walk through the loop tree builds the edge tree once the tree has handed it this many loops
 * per loop of the union that offered no edge: by then it has spent about what the edge tree's
 * build costs, and a loop tree whose loops offer what it finds is kept. */
#define OUTLINE_TRACER_EDGE_TREE_IDLE 1

/* Contours of at least this many points are traced in single-contour mode with an edge grid: a
 * walk step first looks at the edges that pass near the next stretch of the current edge. */
#define OUTLINE_TRACER_GRID_EDGES 4096

typedef struct tracer_edge_t {
    edge_head_t head; /* start, end, box, dx, dy */
    int32_t visited;
    struct tracer_edge_t *next; /* the following edge of the same loop */
} tracer_edge_t;

typedef struct tracer_loop_t {
    /* The fields a walk step reads of every loop near its edge come first, in one cache line. */
    tracer_edge_t *edges;
    int32_t count;
    int32_t capacity;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
    int32_t prepared; /* 1 once ends, links and boxes are derived */
    /* The box of the edges that can lie on the traced outline, read only while the tracer's
     * use_reach is set (the caller sets both). */
    int32_t reach_min_x;
    int32_t reach_min_y;
    int32_t reach_max_x;
    int32_t reach_max_y;
    /* With use_reach, for a loop of fewer than OUTLINE_TRACER_TREE_EDGES edges: bit k set when
     * edge k can lie on the traced outline (all set when the caller knows only the box). */
    uint64_t reach_edges;
    /* The edge starts side by side (in the tracer's loop_points) when the filler kept them there,
     * else NULL. */
    const point_t *points;
    /* Non-zero while the edge records do not hold the starts yet, which tracer_loop_prepare then
     * writes from points: 1, or 2 when the labels are still to be zeroed too. */
    int32_t starts_pending;
    tracer_edge_t **sorted; /* by min_x, then min_y */
    int32_t sorted_ready; /* 1 once sorted holds the order of the prepared edges */
    int32_t *labels;  /* one per edge, reserved for callers */
    /* Derived with the order for loops of OUTLINE_TRACER_TREE_EDGES edges or more: */
    int32_t *ranks;   /* per edge: its place in sorted */
    int32_t rank_capacity;
    box_tree_t tree;  /* the edges' boxes in loop order */
    int32_t tree_ready; /* 1 when ranks and tree match the prepared edges */
    /* 1 when edges, order and labels lie in the tracer's loop store (tracer_loop_carve), not in
     * a block of the loop's own. */
    int32_t carved;
} tracer_loop_t;

/* The items of one loop that an edge-tree query found (from, to: places in the query's list). */
typedef struct tracer_edge_run_t {
    struct tracer_loop_t *loop;
    int32_t from;
    int32_t to;
    int32_t place; /* the loop's in the order */
} tracer_edge_run_t;

typedef struct tracer_candidate_t {
    tracer_loop_t *loop;
    tracer_edge_t *edge;
    fraction_t position; /* on the candidate edge */
    fraction_t crossing; /* on the current edge */
} tracer_candidate_t;

typedef struct tracer_candidates_t {
    tracer_candidate_t *items;
    int32_t count;
    int32_t capacity;
} tracer_candidates_t;

/* The growth step (points) of a tracer's side-by-side loop points. */
#define TRACER_LOOP_POINT_STEP 4096

typedef struct outline_tracer_t {
    tracer_loop_t *loops;
    tracer_loop_t **order; /* loops by min_x, then min_y */
    int32_t loop_count;
    int32_t loop_capacity;
    polygon_t copy;   /* the reversed copy of the traced contour (single-contour mode) */
    int32_t self_mode; /* 1: one contour against itself, every loop searched */
    tracer_candidates_t ahead; /* the nearest crossings that leave to the left */
    tracer_candidates_t right; /* right turns at the current edge's end */
    polygon_t result;  /* the traced outline with its box */
    int32_t *marks;    /* one per result point: 1 where the walk only continued straight on */
    int32_t mark_count;
    int32_t mark_capacity;
    tracer_edge_t *current_edge;
    tracer_loop_t *current_loop;
    fraction_t current_position;
    tracer_edge_t *same_edge; /* the best collinear continuation */
    tracer_loop_t *same_loop;
    fraction_t same_position;
    fraction_t work[2];
    vertex_filter_t *filter; /* the worker's filter state; the tracer's own when not set */
    vertex_filter_t own_filter;
    int32_t failed; /* 1 when the last walk was given up or ran out of memory */
    int32_t out_of_memory; /* 1 when the last walk ran out of memory */
    int64_t walk_limit; /* steps a walk may take; 0: worked out from the loops by each walk */
    /* Raised from any thread: a walk under way is given up (failed, stopped 1). NULL: a walk
     * cannot be stopped. The owner sets it; init leaves it NULL. */
    const os_atomic_int32_t *stop_flag;
    /* When set, the stop flag counts only while this is non-zero: a run's stop flag stays raised
     * after the run, and the operations after it must not have their walks given up. */
    const os_atomic_int32_t *stop_gate;
    int32_t stopped; /* 1 when the last walk was given up for the stop */
    /* 1: every walk step and the bound's sweep scan the loops and their edges in order as if
     * there were no loop tree and no loop had a box tree (the reference of the tests; no caller
     * sets it). */
    int32_t scan_every_edge;
    int32_t *found; /* ranks of the edges a tree query found, in the order they are offered */
    int32_t found_count;
    int32_t found_capacity;
    /* The loop tree: the boxes of the loops (their reach boxes with use_reach), clustered, with
     * tree_places mapping its items to places in the order. Valid while loop_tree_loops equals
     * loop_count and is non-zero; tracer_sort_loops builds it, tracer_loops_reserve drops it. */
    box_tree_t loop_tree;
    int32_t loop_tree_loops;
    /* 1: the caller knows of every loop which of its edges can lie on the outline of the next
     * walk, and has boxed them in the loop's reach box (and marked them in its reach_edges); the
     * loop tree and the walk's steps then look only at loops whose reach meets the current edge,
     * and at the marked edges of short loops. An edge that cannot lie on the
     * outline is never the walk's continuation, so the walk stays the same; the loops' own boxes
     * keep their order. Cleared by init; a caller that sets it clears it for other walks and
     * sorts the loops again (or clears loop_tree_loops) before one: the loop tree built with it
     * holds the reach boxes. */
    int32_t use_reach;
    int32_t *tree_places; /* per item of the loop tree, its place in the order */
    int32_t tree_place_capacity;
    int32_t *tree_found; /* the places a loop-tree query found, sorted (found serves the edges) */
    int32_t tree_found_capacity;
    /* One bit per place in the order, all clear between queries: a query's places are set here
     * and read back in ascending order. */
    uint64_t *tree_seen;
    int32_t tree_seen_capacity;
    /* The same for the ranks of a loop's edges that an edge-tree query found. */
    uint64_t *edge_seen;
    int32_t edge_seen_capacity;
    tree_box_t *loop_boxes;
    int32_t loop_box_capacity;
    key_sort_t loop_sort; /* the keys of the loop order and of the loop tree's order */
    /* The edge starts of the loops side by side, written by a filler that keeps them
     * (part_sums_to_loops; each loop's points tell where its own begin): a walk step reads a
     * short loop's points from here, a cache line or two, instead of from its edge records. */
    point_t *loop_points;
    int32_t loop_point_capacity; /* grown in steps of TRACER_LOOP_POINT_STEP points */
    /* Set by a caller: part_sums_to_loops leaves the edge starts (and zero labels) of the loops
     * it fills to tracer_loop_prepare, which most loops of a union never need. Only for loops
     * read through the tracer's own functions (the walk, tracer_loop_to_polygon), not by a hole
     * search. Cleared by init. */
    int32_t defer_starts;
    /* The edge grid of the long contour being traced in single-contour mode; NULL between
     * traces. */
    struct tracer_grid_t *grid;
    /* 1 while the walk of outline_tracer_trace reads the grid. */
    int32_t grid_active;
    /* Contours of at least this many points are traced with the edge grid; 0: the default,
     * OUTLINE_TRACER_GRID_EDGES (tests set it lower, or above every contour to trace without). */
    int32_t grid_min_edges;
    /* One block that the loops of a union of part sums are carved from (tracer_loop_store_reserve,
     * tracer_loop_carve), kept with its size from union to union: a block per loop was an
     * allocation per sum, hundreds of thousands per pair of detailed pieces, and a heap grown and
     * faulted in page by page, though most loops are never prepared and their pages never
     * touched. The loops carved from it are among the first carved_loops. */
    char *loop_store;
    int64_t loop_store_size; /* bytes */
    int64_t loop_store_used; /* bytes carved since the last reserve */
    int32_t carved_loops;
    /* The edge tree: beside the loop tree, the boxes of the edges a walk step may offer, one per
     * edge of a loop of fewer than OUTLINE_TRACER_TREE_EDGES edges (with use_reach, one per
     * edge marked in its reach_edges) and one per longer loop (its box as in the loop tree).
     * Where the loops are long thin sums lying across one another (two stars of long thin
     * parts), the box of every loop meets thousands of others and a step through the loop tree
     * looked at all of them for the few dozen edges near it. Items are keyed by loop (in the loop
     * array), then edge: edge_tree_first holds the first key of each loop (one more), and
     * edge_tree_edges each key's edge (EDGE_TREE_WHOLE_LOOP for a longer loop). Built by a walk
     * (OUTLINE_TRACER_EDGE_TREE_IDLE) and valid while edge_tree_ready is 1, the loop tree stays
     * valid and use_reach is still edge_tree_reach; tracer_sort_loops drops it. */
    box_tree_t edge_tree;
    int32_t edge_tree_ready;
    int32_t edge_tree_tried; /* 1 once a build was tried for the current loop tree */
    int32_t edge_tree_reach;
    /* Loops the loop tree handed to walks since it was built that offered no edge. */
    int64_t loop_tree_idle;
    int32_t *edge_tree_first;
    int32_t edge_tree_first_capacity;
    uint8_t *edge_tree_edges;
    int32_t edge_tree_edge_capacity;
    int32_t *edge_tree_places; /* per tree item, its key */
    int32_t edge_tree_place_capacity;
    int32_t *edge_tree_found; /* the keys a query found */
    int32_t edge_tree_found_capacity;
    uint64_t *edge_tree_seen; /* one bit per key, all clear between queries */
    int32_t edge_tree_seen_capacity;
    tracer_edge_run_t *edge_tree_runs; /* a query's items by loop */
    int32_t edge_tree_run_capacity;
    /* Per tree item, how its edge runs through its box (EDGE_TREE_FROM_MAX_X, _MAX_Y), or
     * EDGE_TREE_WHOLE for a longer loop's item: a step passes over an item whose edge cannot
     * offer anything without reading its loop. */
    uint8_t *edge_tree_ways;
    int32_t edge_tree_way_capacity;
    /* One bit per key, set once its loop was seen prepared: a loop not yet seen so is handed
     * every item found, to be prepared as before. */
    uint64_t *edge_tree_prepared;
    int32_t edge_tree_prepared_capacity;
    /* 1: a walk through the loop tree builds the edge tree at its first step (tests set it; no
     * caller does). */
    int32_t edge_tree_at_once;
} outline_tracer_t;

/* The edge of an edge-tree item that stands for a whole loop. */
#define EDGE_TREE_WHOLE_LOOP 0xff
#define EDGE_TREE_FROM_MAX_X 1
#define EDGE_TREE_FROM_MAX_Y 2
#define EDGE_TREE_WHOLE 4

/* ---- Records ------------------------------------------------------------------------------ */

/* Sets up a zero-filled tracer in place (for a record that embeds one): two loops with edge
 * capacity 256, result and marks for 256 points, candidate lists of 32, filter = its own.
 * Result 1, 0 when memory ran out (outline_tracer_cleanup then frees what was obtained). */
int outline_tracer_init(outline_tracer_t *tracer);

/* Frees every buffer of a tracer set up by outline_tracer_init, not the record. */
void outline_tracer_cleanup(outline_tracer_t *tracer);

/* A tracer from the heap (outline_tracer_init); NULL when memory runs out. */
outline_tracer_t *outline_tracer_create(void);

/* outline_tracer_cleanup and the record itself (NULL is ignored). */
void outline_tracer_free(outline_tracer_t *tracer);

/* Frees the loops' arrays and the loop and order arrays only; the owner frees the rest. */
void outline_tracer_release(outline_tracer_t *tracer);

/* ---- Single-contour mode ------------------------------------------------------------------ */

/* Traces the outer boundary of one contour into tracer->result (box set): cleans the contour in
 * place (points within squared distance 2 merged, straight vertices removed; box recomputed when
 * the count changed), walks it against its own reversed copy, then removes the straight points
 * the walk left. The result is clockwise for every input; a contour of fewer than four points
 * after cleaning is copied as it is, reversed when it runs counter-clockwise. Result 1; 0 when
 * the walk did not come back to its start within its bound or memory ran out: the result is then
 * the cleaned contour, made clockwise, and failed is 1. */
int outline_tracer_trace(polygon_t *contour, outline_tracer_t *tracer);

/* ---- Several contours --------------------------------------------------------------------
 * The caller reserves the loops, fills each from a contour, sets loop_count, orders them with
 * tracer_sort_loops, leaves self_mode at 0, then calls tracer_start and tracer_walk and reads
 * result and marks. Each loop is taken as a simple clockwise contour: only crossings between
 * different loops are followed. The result is the walk as it went; the caller removes the marked
 * points and cleans it as outline_tracer_trace does.
 *
 * Limits of an integer outline: where an edge crosses a needle narrower than the rounding unit,
 * both crossings can round to one point and the cleaning drops the needle's tip; and where a
 * contour runs back over one of its own edges, the zero-width stretch between may stay in the
 * outline, traversed there and back. */

/* Grows the loop array to hold n loops (a multiple of 4 above n up to 128 loops, of 128 above
 * that; new loops zero-filled) and the order array with it; the loop tree is dropped (the loops
 * are about to be refilled). Result 1, 0 without storage or when it must grow and the stop is
 * raised. */
int tracer_loops_reserve(int32_t n, outline_tracer_t *tracer);

/* Grows a loop's edges, order and labels to hold n edges (a multiple of 2 above n below 9, of 8
 * above that). Result 1, 0 without storage. */
int tracer_loop_reserve(int32_t n, tracer_loop_t *loop);

/* Makes room in the tracer's loop store for the given number of loops of the given total edge
 * count (the sum of the counts passed to tracer_loop_carve) and takes back everything carved
 * before: the loops carved from the store are left empty (capacity 0). Result 1, 0 without
 * storage (the store is then empty and tracer_loop_carve falls back to tracer_loop_reserve). */
int tracer_loop_store_reserve(int64_t loops, int64_t edges, outline_tracer_t *tracer);

/* tracer_loop_reserve for one of the tracer's loops, from the loop store where the loop's own
 * block is too small and the store has room: the same capacity, without an allocation. Result 1,
 * 0 without storage. */
int tracer_loop_carve(int32_t n, tracer_loop_t *loop, outline_tracer_t *tracer);

/* Frees the storage of a loop kept outside a tracer (a tracer frees its own loops) and zeroes
 * the record. */
void tracer_loop_cleanup(tracer_loop_t *loop);

/* The polygon's points become the loop's edge starts; box copied, count set, prepared 0,
 * points NULL. Result 1, 0 without storage. */
int tracer_loop_from_polygon(tracer_loop_t *loop, const polygon_t *polygon);

/* The loop's edge starts into the polygon (box copied). Result 1, 0 without storage. */
int tracer_loop_to_polygon(const tracer_loop_t *loop, polygon_t *polygon);

/* Derives every edge's end (the next edge's start), box, deltas, link and visited 0; prepared =
 * 1 (the starts and zero labels a filler left pending are written first). Done on a loop's first use. The edge order by (min_x, min_y) follows when a walk first needs
 * it. A loop of OUTLINE_TRACER_TREE_EDGES edges or more gets its order, ranks and box tree here
 * (without ranks and tree when memory runs out: its walks then scan, with the same result). */
void tracer_loop_prepare(tracer_loop_t *loop);

/* Fills the order with the first loop_count loops and sorts it by (min_x, min_y), ties by place
 * in the loop array. With OUTLINE_TRACER_TREE_LOOPS loops or more (and self_mode 0) it builds
 * the loop tree from the loops' boxes as they are now; without memory the walks scan the loops,
 * with the same result. The edge tree of the loops before is dropped. */
void tracer_sort_loops(outline_tracer_t *tracer);

/* Chooses the start: the top-left vertex of the leftmost loops, leaving on its most
 * counter-clockwise edge. Only the leftmost loops are prepared here; the walk prepares each
 * other loop when it first comes near it (most loops of a union lie inside it and never are).
 * Result and marks are emptied and the start point becomes the first result point. Result 1, 0
 * when there is no edge or memory ran out. */
int tracer_start(outline_tracer_t *tracer);

/* Starts a walk on the given edge of a loop at a position along it (its start when position is
 * NULL): prepares every loop not prepared yet, empties result and marks, marks the edge visited
 * and makes the point at the position the first result point. The walk keeps the loops' union
 * on its right, so from an edge that bounds a hole of the union it runs round that hole
 * counter-clockwise. Result 1, 0 without an edge or without memory. */
int tracer_start_at(outline_tracer_t *tracer, tracer_loop_t *loop, tracer_edge_t *edge,
                    const fraction_t *position);

/* The steps after which a walk through the current loops is given up:
 * OUTLINE_TRACER_STEPS_PER_EVENT per edge and crossing of the loops. A caller that walks the same
 * loops many times sets walk_limit to it once. Prepares every loop not prepared yet. 0 when the
 * stop flag was raised during its sweep. */
int64_t tracer_walk_bound(outline_tracer_t *tracer);

/* 1 when the tracer's stop flag is raised (and its gate, when it has one, is open). */
int tracer_stop_raised(const outline_tracer_t *tracer);

/* Walks until the result comes back to its first two points, then drops that repeat; or until
 * the walk takes its start again, or the first continuation it took, which closes it without
 * adding the repeated point (a walk started inside an edge closes this way, its first point then
 * lying on the edge that ends the result). Result 1; 0 when the walk was given up after
 * walk_limit steps (tracer_walk_bound when 0) or once it has gone round a circle that does not
 * close it (the same answer and the same edges marked visited as the bound gives), for the stop
 * flag, or memory ran out (failed is then 1, stopped and out_of_memory tell which, and the
 * result is not an outline). */
int tracer_walk(outline_tracer_t *tracer);

#endif
