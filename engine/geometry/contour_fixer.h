/*
 * The contour fixer: turns a contour that crosses or touches itself (the raw result of an offset,
 * of a grown convex run, of a simplification, or an imported outline) into one simple contour.
 *
 * It finds every crossing, cuts the contour into pieces between crossings, drops duplicate and
 * degenerate pieces, hangs short loops on the pieces they sit on as detours, walks the pieces as
 * regions turning at each junction toward the fixer's side, keeps the region with the largest
 * clockwise area (for an open polyline, the longest walk), and finally pulls apart the points
 * where the kept contour still touches itself by cutting each touching corner back by 25 units.
 * Walking on side 2 (left, every caller but one) traces the outside of the figure, so the
 * largest clockwise region is its outer contour; the offsetter's repair of an inward offset walks
 * on side 1.
 *
 * One fixer belongs to each geometry worker; nothing is shared. Each use is set options, load,
 * run; work holds the result until the next load.
 */
#ifndef QRV_CONTOUR_FIXER_H
#define QRV_CONTOUR_FIXER_H

#include "clib_int_array.h"
#include "contour_repair.h"
#include "geometry_core.h"
#include "small_containers.h"
#include "vertex_filters.h"

/* The distance by which a touching corner is cut back. */
#define CONTOUR_FIXER_PINCH_CUT 25.0

/* How many times the run from the crossing search on may repeat after a pass separated touching
 * points, and how many crossing searches one split may take while rounded crossing points keep
 * making new crossings. Real contours settle in two or three of each. */
#define CONTOUR_FIXER_MAX_PASSES 16
#define CONTOUR_FIXER_MAX_SPLIT_ROUNDS 12

typedef struct fixer_edge_t {
    edge_head_t head; /* start, end, box, dx, dy */
    double length;
} fixer_edge_t;

struct fixer_piece_t;

typedef struct crossing_t {
    int32_t edge;
    union {
        int64_t pair; /* while edges are split: the pair of edges whose test made it, i << 32 | j */
        struct fixer_piece_t *piece; /* the piece that starts here, once pieces are built */
    };
    point_t point;
    int64_t distance2; /* squared distance from the edge's start */
    fraction_t position;
} crossing_t;

/* Another piece at one end of a piece: it starts there (1) or ends there (0). */
typedef struct piece_link_t {
    struct fixer_piece_t *piece;
    int32_t starts_here;
} piece_link_t;

typedef struct piece_link_list_t {
    piece_link_t *items;
    int32_t count;
    int32_t capacity;
} piece_link_list_t;

/* A short loop hung on a piece: walked in at `position` (an edge count along the piece) when
 * include is 1, backward when crossing kind is 1. */
typedef struct fixer_detour_t {
    uint8_t include;
    uint8_t crossing_kind;
    struct fixer_piece_t *piece;
    int32_t position;
} fixer_detour_t;

typedef struct fixer_piece_t {
    uint8_t live;
    uint8_t done;
    uint8_t tag;
    int32_t walk_count;
    int32_t multiplicity;
    double length;
    fixer_edge_t **edges;
    int32_t edge_count;
    int32_t edge_capacity;
    piece_link_list_t start_list; /* the other pieces at this piece's start point */
    piece_link_list_t end_list;   /* the other pieces at its end point */
    fixer_detour_t *detours;
    int32_t detour_count;
    int32_t detour_capacity;
} fixer_piece_t;

/* What the points a walk appends add to its twice signed area, exactly, from its entry point:
 * the sum of the shoelace terms (x_i - x_i+1)(y_i + y_i+1), the sum of their magnitudes, how
 * many points, and the last one. */
typedef struct walk_sum_t {
    geom_wide_t twice;
    geom_wide_t spread;
    int64_t points;
    point_t last;
} walk_sum_t;

typedef struct region_builder_t {
    point_array_t points;
    clib_int_array_t source_pairs; /* used only by the source-tracking switch */
    clib_rec12_array_t visits;     /* {x, y, position} at each junction the walk passes */
    double measure;
    walk_sum_t *sum; /* set: points are added to the sum instead of kept, visits not recorded */
} region_builder_t;

struct contour_fixer_t {
    int32_t closed;
    int32_t side;
    int32_t repeat_filters;
    int32_t changed;   /* 1 when loading or running removed or moved anything */
    int32_t converged; /* 0 when the last pass separated touching points */
    int32_t result_closed;
    const polygon_t *input;
    polygon_t work;
    vertex_filter_t filter;
    fixer_edge_t *edges;
    int32_t edge_count;
    int32_t edge_capacity;
    crossing_t *crossings;
    int32_t crossing_count;
    int32_t crossing_capacity;
    fixer_piece_t *pieces;
    int32_t piece_count;
    int32_t piece_capacity;
    int32_t live_pieces;
    double total_length;
    region_builder_t best;
    region_builder_t walk;
    region_builder_t alternative;
    int32_t visited_count;
    /* Switches that no caller turns on, with their buffers. */
    int32_t normalise;
    int32_t collect_loops;
    int32_t track_sources;
    ptr_array_t dropped_loops; /* loops dropped while collect_loops is on */
    /* How the last run went. */
    int32_t passes;     /* passes the last run took */
    int32_t failed;     /* 1 when the last run hit its bound or ran out of memory */
    int32_t pieces_walked; /* live pieces at the region choice of the last pass (0: no crossing) */
    polygon_t loaded;   /* the contour as loaded, the fallback of a failed run */
    /* Work buffers reused between runs. */
    polygon_t scratch;        /* the contour being rebuilt by the split */
    clib_int_array_t edge_first; /* per edge: its first crossing; junction edges */
    crossing_t *dealt;        /* the crossings dealt out by edge while sorted or gathered; a
                               * split round's merged copy */
    int32_t dealt_capacity;
    void *links;              /* piece ends sorted by point while linking */
    int32_t link_capacity;
    /* The region choice's bookkeeping, kept to the pieces it concerns: a contour with tens of
     * thousands of crossings would otherwise pay a walk over every piece for every drop, merge
     * and region walk. */
    int32_t full_scans;        /* 1: walk every piece instead, and build the points of every
                                * region walk (the reference of the tests) */
    clib_int_array_t *holders; /* per piece: the pieces whose lists may name it */
    int32_t holder_capacity;
    clib_int_array_t walked;   /* pieces whose walk count the current region walk raised */
    clib_int_array_t tagged;   /* pieces the walks of the current try tagged */
    clib_int_array_t walk_steps; /* the current region walk: 2 x piece + 1 when forward */
    walk_sum_t *piece_sums;    /* per walk state (2 x piece + 1 forward), once known */
    uint8_t *sum_known;
    int32_t sum_capacity;
    int32_t tables_ready;      /* 1 when the region choice under way has the tables below */
    /* Per piece: bit 1 (walking on the fixer's side) or 2 (the other) when it lies, run forward,
     * on a cycle of pieces whose walk is surely counter-clockwise. */
    uint8_t *on_turned_cycle;
    int32_t cycle_capacity;    /* of the per-piece tables */
    int32_t *walk_next;        /* per walk state (2 x piece + 1 forward) and side (0: the
                                * fixer's): the next state, -1 at a dead end */
    int32_t *walk_multiplicity; /* per piece */
    int32_t *walk_visits;      /* per piece: visits in the walk of walk_stamp */
    int32_t *walk_stamps;      /* per piece: the last walk that visited it */
    int32_t walk_stamp;
    /* Per walk state run forward (2 x piece + 1 on the other side): 1 + the index in cycle_sums
     * of the exact sums of the closed cycle of a second walk through it, 0 when none is known. */
    int32_t *walk_cycle;
    walk_sum_t *cycle_sums;
    int32_t cycle_sum_count;
    int32_t cycle_sum_capacity;
    /* The crossing search of a split round takes the records of the search before it for the
     * pairs of edges the split left as they were, and tests only the pairs with a new edge. */
    int32_t full_crossing_search; /* 1: test every pair in every round (the tests' reference) */
    crossing_t *fresh;         /* the records of the pairs with a new edge, as the search makes them */
    int32_t fresh_capacity;
    clib_int_array_t edge_map; /* per edge of the last search: its index after the split, -1 when
                                * split; valid when edges_mapped is 1 */
    int32_t edges_mapped;
    /* A split round tests only the pairs with a new edge; their records are a generation, in
     * the edge numbering of its search, with a map from the generations before it. On a closed
     * contour the round needs only those records (the records of pairs of whole edges lie on
     * vertices, which the split skips), and the crossings are gathered from all generations when
     * the split ends; an open contour, or a round after one that merged points, gathers at once.
     * Generation 0 is the crossings array; generation g > 0 the records later[later_start[g - 1]]
     * to later[later_start[g] - 1]. */
    int32_t generations;       /* generations besides the crossings array (0: it is current) */
    crossing_t *later;
    int32_t later_capacity;
    int32_t later_start[CONTOUR_FIXER_MAX_SPLIT_ROUNDS + 1];
    int32_t generation_edges[CONTOUR_FIXER_MAX_SPLIT_ROUNDS + 1]; /* edges of its numbering */
    clib_int_array_t generation_map[CONTOUR_FIXER_MAX_SPLIT_ROUNDS + 1]; /* per edge of its
                                * numbering: its index now, -1 when split since */
    int32_t searches_kept;     /* split rounds since load that kept records (for the tests) */
    int32_t searches_new;      /* of them, those that made a generation */
    int32_t gathered_apart;    /* records gathered out of their generation's order since load */
    int64_t *edge_order;       /* the edges of the last split round's search by the left end of
                                * their box: min_x << 32 | edge, ascending */
    int32_t edge_order_capacity;
    int32_t edge_order_edges;  /* the edges it orders, -1 when it is not that search's */
    /* Region walks since load whose points were never built: [0] their closure unlike the
     * fixer's, [1] closed and surely counter-clockwise, [2] not even walked: from a piece on a
     * cycle found surely counter-clockwise before, [3] a second walk surely measuring no less
     * than the first (it could not have been chosen). */
    int32_t unbuilt_walks[4];
};

/* A zero-filled fixer with closed 1, side 2, repeat filters 1, the other switches 0, and its
 * buffers at their starting capacities. NULL when memory runs out. */
contour_fixer_t *contour_fixer_create(void);

/* Frees every buffer and the record (NULL is ignored). */
void contour_fixer_free(contour_fixer_t *fixer);

/* Records the input, copies its points and box into work and cleans work: exact duplicates, then
 * straight vertices and duplicates again until nothing changes (changed = 1 when anything went).
 * Resets the per-run lists; converged = 1. Result 1, 0 when memory ran out (work is then empty
 * and failed is 1). */
int contour_fixer_load(const polygon_t *contour, contour_fixer_t *fixer);

/* Repairs work in place. Without any crossing work stays as loaded. Otherwise changed = 1 and
 * work becomes the chosen region with its touching points cut apart: a closed contour comes back
 * clockwise or empty (when no region has a clockwise area); when a single piece is left it is
 * kept as it is if it runs clockwise, else the loops are walked as pieces of their own; an open
 * polyline keeps its longest walk. Edges lying on one another count as crossing at the ends of
 * their overlap. The run from the crossing search on repeats while a pass separated touching
 * points, at most CONTOUR_FIXER_MAX_PASSES times. Result 1. Result 0 when the bound was hit and
 * the last pass still crosses or touches itself, when the cuts turned a region smaller than
 * themselves inside out, or when memory ran out: work then holds the contour as loaded and
 * failed is 1. The box of work is not updated. */
int contour_fixer_run(contour_fixer_t *fixer);

/* Sorts the fixer's crossing_count crossings (edges below its edge_count) by edge, then distance
 * from the edge's start, then position, then point, stably: records of one key whose positions
 * are written differently keep their order. The array may move (crossings). */
void contour_fixer_sort_crossings(contour_fixer_t *fixer);

/* The pairs (i, j), j >= i + 2, of the m edges whose boxes meet, as keys i << 32 | j in
 * ascending order (the order of a walk over every pair), found by a sweep along x instead of
 * walking every pair. Result a malloc'ed array of *count keys that the caller frees; NULL when
 * memory ran out. */
int64_t *fixer_edge_box_pairs(const fixer_edge_t *edges, int32_t m, int32_t *count);

/* The last step of a pass, exposed for its own tests: separates every point that the best walk
 * (fixer->best, points and junction visits) visits twice or more, cutting each visit's corner on
 * the fixer's side so that the cut lies 25 units from the point along its bisector: a convex
 * corner by two points on its legs (fewer near short neighbours), a reflex one by moving the
 * point itself 25 units along the bisector (cutting it on its legs would cross them). converged
 * becomes 0 when there was any. Result 1, 0 when memory ran out. */
int contour_fixer_separate_pinches(contour_fixer_t *fixer);

/* The growth of the saved placement states and the fixer's detour merges: when the capacity is
 * below n, it becomes the next multiple of 8 above n (new slots zeroed). Result 1, 0 when the
 * storage could not grow (the array is then empty, as clib_rec12_array_reserve leaves it). */
int int_triple_array_reserve8(int32_t n, clib_rec12_array_t *array);

#endif
