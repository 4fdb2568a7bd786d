/*
 * The contour simplifier: removes as many vertices of an outline as it can while the new
 * outline stays within two tolerances of the old one. A shortcut from vertex a to vertex b may
 * cut across a bulge (skipped vertices on its left, outside the shortcut of a clockwise outline)
 * by at most the convex tolerance and bridge a dent (skipped vertices on its right) by at most
 * the concave tolerance. Every allowed shortcut becomes an edge of a graph over the vertices, and
 * the path round the outline that skips the most vertices wins.
 *
 * Side decisions are exact 128-bit cross products; only the distance comparison against an
 * oblique shortcut and the costs use doubles. Cost sums are 64-bit.
 *
 * One simplifier belongs to each geometry worker (it is the leading part of the worker's outline
 * rebuilder), linked to the worker's resampler, vertex filter, contour fixer, outline tracer and
 * offsetter. Every call overwrites input, tolerances, shortcuts, lists and result; the caller uses
 * the result in every case: an unsuccessful call leaves a copy of the input there.
 */
#ifndef QRV_CONTOUR_SIMPLIFY_H
#define QRV_CONTOUR_SIMPLIFY_H

#include "contour_offset.h"
#include "contour_repair.h"
#include "contour_resample.h"
#include "geometry_core.h"
#include "point_grid.h"
#include "small_containers.h"
#include "vertex_filters.h"

struct outline_tracer_t;

/* About the most points of the contour a simplification resamples to work on. The shortcut search
 * walks from every point along the stretch its shortcuts may skip, so its time grows with the
 * square of the points on a long straight run: an outline longer than this many resampling steps
 * (80 m at the outline's usual 5 mm; one spanning the coordinate range is over 10^10 micrometres
 * round) is resampled at the wider step that gives about this count, as with a target count. */
#define SIMPLIFY_MAX_WORKING_POINTS (1 << 14)

/* What a caller asks for. */
typedef struct simplify_request_t {
    const polygon_t *contour;
    int32_t closed;             /* the model always passes 1 */
    int32_t mode;               /* 0 plain, 1 outer (the whole piece stays inside) */
    int32_t convex_tolerance;   /* micrometres a bulge may be cut */
    int32_t concave_tolerance;  /* micrometres a dent may be bridged */
    int32_t keep_vertices;      /* 0 from every caller */
    int32_t run_threshold;      /* outline rebuild: the resampler's run split */
    int32_t resample_step;      /* micrometres; below 1 no resampling */
    int32_t resample_target;    /* wanted point count; -1 none (at most SIMPLIFY_MAX_WORKING_POINTS) */
    int64_t filter_threshold;   /* squared distance of the resampler's close-vertex filter */
    double filter_angle;        /* radians, of its straight-vertex filter */
    int32_t piece_length_factor; /* outline rebuild settings */
    int32_t offset_pieces;
    int32_t fit_piece_ends;
    int32_t sharpen_corners;
    int32_t cost_mode; /* ties of the longest path: 0 first, 1 larger slack sum, 2 larger least slack */
} simplify_request_t;

/* A candidate edge from vertex `from` to vertex `to` (to is taken past the vertex count when the
 * shortcut wraps round vertex 0). Its cost may still be owed (see simplify_shortcut_cost). */
typedef struct shortcut_t {
    int32_t from;
    int32_t to;
    int64_t cost;
} shortcut_t;

/* Kept shortcuts from one origin to the consecutive ends first_to .. last_to (unwrapped) that
 * share one cost: the same value, or owed from the same vertex (no end between them failed its
 * tests, so the tests of all of them start from the same vertex). On a finely traced outline
 * nearly every end a vertex reaches is kept, and one run stands for hundreds of shortcuts. */
typedef struct shortcut_run_t {
    int32_t from;
    int32_t first_to;
    int32_t last_to;
    int64_t cost;
} shortcut_run_t;

/* A shortcut as listed at its end vertex. */
typedef struct shortcut_link_t {
    int32_t from;
    int32_t skipped;
    int64_t cost;
} shortcut_link_t;

typedef struct shortcut_link_list_t {
    shortcut_link_t *items;
    int32_t count;
    int32_t capacity;
} shortcut_link_list_t;

/* A vertex the quick check of a shortcut found farther from the shortcut's start than its end
 * may be: a skipped vertex (index >= 0) or a piece vertex (-1 - index), with its squared
 * distance from the start. */
typedef struct shortcut_far_t {
    geom_wide_t distance2;
    int32_t index;
} shortcut_far_t;

/* Consecutive vertices of the input (see contour_simplifier_t.blocks). */
typedef struct shortcut_block_t {
    int32_t first;     /* its old vertices' hull in block_hulls, then its new ones' */
    int32_t old_count;
    int32_t new_count;
} shortcut_block_t;

/* Vertices per block of the shortcut search's bounds. */
#define SHORTCUT_BLOCK_VERTICES 16

typedef struct simplify_int_list_t {
    int32_t *items;
    int32_t count;
    int32_t capacity;
} simplify_int_list_t;

typedef struct contour_simplifier_t {
    int32_t initialised;
    const polygon_t *input; /* the contour being simplified, not owned */
    int32_t closed;
    polygon_t result;
    shortcut_t *shortcuts;
    int32_t shortcut_count;
    int32_t shortcut_capacity;
    int32_t *coverage; /* per vertex: shortcuts skipping it (twice the vertex count while built) */
    int32_t coverage_capacity;
    int32_t vertex_count;
    /* per vertex: the shortcuts ending there, each list a run of links (lists own nothing) */
    shortcut_link_list_t *adjacency;
    int32_t adjacency_capacity;
    simplify_int_list_t first_candidates;  /* the four-vertex balancing of open paths */
    simplify_int_list_t second_candidates;
    double convex;
    double concave;
    double difference; /* convex - concave: the cut allowed at an old vertex with the side map */
    int32_t start;
    int32_t *score;
    int32_t *predecessor;
    int32_t *mark; /* per vertex: 1 on the path after the search */
    int64_t *total;
    int32_t path_count;
    int32_t path_capacity;
    int32_t no_resampling; /* 1 when the input was not resampled */
    int32_t area_check;
    int32_t keep_vertices;
    int32_t side_map_on;
    int32_t *side_map; /* per vertex: 1 when new (no reference point within 2 units) */
    int32_t side_map_capacity;
    const polygon_t *reference; /* the contour whose points are the old vertices */
    int32_t cost_mode;
    contour_resampler_t *resampler; /* the worker's, not owned */
    vertex_filter_t *filter;
    contour_fixer_t *fixer;
    struct outline_tracer_t *tracer;
    int64_t pull_limit; /* squared distance */
    int32_t *nearest_index;
    int32_t nearest_capacity;
    int64_t *nearest_distance;
    /* Per piece vertex, an input vertex at the very same point (else -1), for the shortcut search
     * that takes in the piece's vertices: seen from a shortcut's start, the two look the same.
     * Valid while piece_twin_count is the piece's vertex count. */
    int32_t *piece_twin;
    int32_t piece_twin_capacity;
    int32_t piece_twin_count;
    int_queue_t queue;
    int32_t pull_fraction_count;
    double pull_fractions[4];
    contour_offsetter_t *offsetter;
    polygon_t cleaned;     /* the cleaned copy of an input that was not resampled */
    int32_t enabled_count; /* links: the shortcuts left after the start vertex was chosen */
    point_grid_t nearest_grid; /* the points the nearest vertices are looked up among */
    /* 1: the plain shortcut search, kept as the tests' reference: every shortcut is tested
     * vertex by vertex and its cost measured as it is found, none taken as surely passing; and
     * the tolerance check of a repaired result walks every edge for every vertex. */
    int32_t test_every_shortcut;
    shortcut_far_t *far; /* a heap by distance, largest first: the vertices taken in so far */
    int32_t far_count;
    int32_t far_capacity;
    shortcut_link_t *links; /* the adjacency lists' links, list after list */
    int32_t link_capacity;
    int32_t disabled; /* the start vertex when every vertex is skipped by some shortcut, else -1 */
    shortcut_run_t *runs; /* the shortcuts as runs, by origin, then end */
    int32_t run_count;
    int32_t run_capacity;
    /* per vertex and one more: where its runs begin */
    int32_t *origin_first;
    int32_t origin_capacity;
    /* Threads of the shortcut search; 0: the processors for a long outline, one otherwise. */
    int32_t search_threads;
    /* The input's vertices in blocks of SHORTCUT_BLOCK_VERTICES, for the search of runs: per
     * block, the hulls of its old and of its new vertices in the side map. None while
     * block_count is 0. */
    shortcut_block_t *blocks;
    int32_t block_count;
    int32_t block_capacity;
    int32_t *block_hulls; /* the hulls' vertices by index, block after block */
    int32_t block_hull_count;
    int32_t block_hull_capacity;
} contour_simplifier_t;

/* The measures of one shortcut, for the tolerance tests of the vertices it skips. */
typedef struct tolerance_segment_t {
    int64_t dx;
    int64_t dy;
    double ddx;
    double ddy;
    int32_t vertical;   /* dx = 0 */
    int32_t horizontal; /* dy = 0 */
    double length;
    double length_concave;    /* L x concave tolerance */
    double length_difference; /* L x (convex - concave) */
    double length_convex;     /* L x convex tolerance */
    double slack;             /* of the last test that passed */
    point_t start;
    const contour_simplifier_t *simplifier;
} tolerance_segment_t;

/* ---- Records ------------------------------------------------------------------------------- */

/* The graph part of the set-up: result 128 points, shortcut arrays 512, coverage 128, adjacency
 * lists 128 (their links 512), the two balancing lists 16 each, score, predecessor, mark and total 128, side
 * map 256, initialised 0, area check 1. Result 1, 0 when memory ran out. */
int contour_simplifier_init_graph(contour_simplifier_t *simplifier);

/* Sets up a zero-filled simplifier: contour_simplifier_init_graph, then nearest index and
 * distance 16 each, the work queue 64 (compacted past 16), pull fractions 0, 0.25, 0.5, 0.75,
 * initialised 1. The links are left for the worker to set. Result 1, 0 when memory ran out
 * (contour_simplifier_free releases what was obtained). */
int contour_simplifier_init(contour_simplifier_t *simplifier);

/* Frees every buffer and zero-fills the record (the links are not owned). */
void contour_simplifier_free(contour_simplifier_t *simplifier);

/* ---- Simplification ------------------------------------------------------------------------ */

/* Simplifies request->contour by the request's mode: 0 plain, 1 outer. Result 1 when a
 * simplified outline was produced, 0 when the result is a copy of the input (also for a mode
 * other than 0 and 1, and for a request without a contour). The outline is simplifier->result
 * (points and box). The caller's contour is not changed. */
int contour_simplify(const simplify_request_t *request, contour_simplifier_t *simplifier);

/* The outer simplification: the convex runs of the contour are grown by the concave tolerance,
 * that outline is simplified (vertices made by the growth may be cut by up to convex + concave,
 * the others by up to convex, and no shortcut cuts into the contour itself by more than convex),
 * then vertices that stand off the contour are pulled back toward it while no contour vertex is
 * cut by more than convex or bridged by more than concave + 10. Result as contour_simplify; an
 * unsuccessful call, or an outline that would still cut into the contour by more than convex,
 * leaves a copy of the request's contour. */
int contour_simplify_outer(const simplify_request_t *request, contour_simplifier_t *simplifier);

/* The core: simplifies the contour (closed or open) with the given tolerances, using the
 * simplifier's no resampling, side map, area check and cost mode as set by the caller. When the
 * contour was not resampled its degenerate vertices are removed from a copy first. Result 1 with
 * the simplified outline in result, 0 with a copy of the (cleaned) input there. */
int contour_simplify_run(int32_t closed, contour_simplifier_t *simplifier, const polygon_t *contour,
                         double convex, double concave);

/* A shortcut ends at most this many vertices after its start. With tolerances wider than an
 * outline's detail (the grown and simplified outlines of a finely pinked edge) the search's cones
 * never close, and every start was tried against a good part of the outline: 38 million tries
 * for 16,000 points, tens of seconds for 32,767. Outlines of up to this many points and one are
 * searched whole; a longer one keeps at least one vertex in so many. */
#define SHORTCUT_MAX_SPAN 1024

/* The candidate shortcuts of the input (only for more than three vertices): from every vertex a
 * (all but the last two of an open contour) to every vertex b at least two and at most
 * SHORTCUT_MAX_SPAN further on (wrapping round a closed contour back to a), kept when every
 * skipped vertex passes its tolerance test. Result 1, 0 when memory ran out. */
int simplify_build_shortcuts(contour_simplifier_t *simplifier);

/* The same shortcuts as runs (see shortcut_run_t), without the array: a cost is owed from the
 * vertex the tests start from, measured when the path search reads it, except the untested cost of
 * a resampled point's own edge; with cost mode 0 nothing reads the costs and a stand-in is kept.
 * Result 1, 0 when memory ran out. */
int simplify_build_shortcut_runs(contour_simplifier_t *simplifier);

/* The runs of the shortcut array, consecutive ends of one origin and one cost merged. Result 1,
 * 0 when memory ran out. */
int simplify_runs_from_shortcuts(contour_simplifier_t *simplifier);

/* Whether every vertex the shortcut from a to b (unwrapped, as a shortcut's end) skips passes its
 * tolerance test against segment (from a to b); else 0, with *failed the failing vertex (unwrapped)
 * the search meets first: the vertex *failed when it lies between a and b and fails, else the
 * failing one nearest the middle, the earlier on a tie. The answer of the plain tests, quicker on
 * long shortcuts once the search of runs has measured the input's blocks. */
int simplify_skipped_pass(contour_simplifier_t *simplifier, tolerance_segment_t *segment,
                          int32_t a, int32_t b, int32_t *failed);

/* The cost of a shortcut or link of the current search: a kept shortcut that surely passes its
 * tests is found without them, and its cost (the slack sum or the least slack of its skipped
 * vertices, in the order the tests take them) is worked out here when first read. */
int64_t simplify_shortcut_cost(contour_simplifier_t *simplifier, int32_t from, int32_t skipped,
                               int64_t cost);

/* The start vertex of the path search from the coverage of the shortcuts' runs (the first vertex
 * no shortcut skips; else the one skipped least, which disables the shortcuts over it) and where
 * each origin's runs begin. Result 1, 0 when memory ran out. */
int simplify_choose_start(contour_simplifier_t *simplifier);

/* The runs of the shortcut array and simplify_choose_start, then the adjacency lists: per vertex
 * the enabled shortcuts ending there, nearest origin first. Result 1, 0 when memory ran out. */
int simplify_build_adjacency(contour_simplifier_t *simplifier);

/* The longest path from the start vertex round the contour (to the last vertex of an open one).
 * Returns the best score (vertices skipped); fills mark and path_count when the path keeps at
 * least three vertices of a closed contour (path_count 0 otherwise). */
int32_t simplify_longest_path(contour_simplifier_t *simplifier);

/* The same path, score, marks and path count as simplify_longest_path, read from the runs by
 * origin after simplify_choose_start: each vertex, once its score is known, offers it to the ends
 * of its shortcuts, so neither the shortcut array nor adjacency lists are built (they hold every
 * shortcut, hundreds per vertex on a finely traced outline). */
int32_t simplify_origin_path(contour_simplifier_t *simplifier);

/* The pull-back pass of the outer simplification, with the request's contour as the input and
 * the outer outline in result. Result 1 when nothing moved or the moved outline passes the area
 * check; 0 when it fails it (the result is then a copy of the request's contour). */
int simplify_pull_back(const simplify_request_t *request, contour_simplifier_t *simplifier);

/* Whether every vertex of the piece that the outline leaves outside lies within tolerance (and
 * two units of rounding) of the outline's boundary: the outline cuts into the piece by at most
 * the tolerance. 0 for an outline of fewer than three points. */
int outline_cut_within(const polygon_t *piece, const polygon_t *outline, double tolerance);

/* The same by walks over every edge of the outline for every vertex (the reference of the tests;
 * outline_cut_within looks only at the edges near each vertex). */
int outline_cut_within_plain(const polygon_t *piece, const polygon_t *outline, double tolerance);

/* ---- Tolerance tests ----------------------------------------------------------------------- */

/* Measures the shortcut from input vertex a to input vertex b. */
void tolerance_segment_set(tolerance_segment_t *segment, int32_t b, int32_t a);

/* The same for a segment between any two points (the pull-back's new edges). */
void tolerance_segment_set_points(tolerance_segment_t *segment, point_t a, point_t b,
                                  const contour_simplifier_t *simplifier);

/* Tests input vertex v against the shortcut starting at input vertex a: 1 when it passes (its
 * slack stored in the segment), 0 when it fails. On the line it passes with slack 0; on the
 * right (a dent bridged) within the concave tolerance, slack = tolerance - distance; on the left
 * (a bulge cut) within the convex tolerance, or within convex - concave for an old vertex while
 * the side map is on, slack = distance. For an axis-parallel shortcut the distance is the plain
 * coordinate difference and the tolerances are truncated; otherwise |cross product| is compared
 * with L x tolerance and the slack is in those units. */
int tolerance_test_point(tolerance_segment_t *segment, int32_t a, int32_t v);

/* The same test for any point p against the segment. new_vertex selects the convex tolerance on
 * the left while the side map is on. */
int tolerance_test_position(tolerance_segment_t *segment, point_t p, int32_t new_vertex);

/* The three tests on a measure m (|coordinate difference| on an axis-parallel segment, |cross
 * product| otherwise): a dent within the concave tolerance; a bulge within the convex tolerance;
 * a bulge at an old vertex within convex - concave. 1 when it passes (slack stored), else 0. */
int tolerance_test_concave(tolerance_segment_t *segment, double m);
int tolerance_test_convex(tolerance_segment_t *segment, double m);
int tolerance_test_inner(tolerance_segment_t *segment, double m);

#endif
