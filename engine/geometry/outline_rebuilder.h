/*
 * The outline rebuilder: a simplification that keeps a piece's corners. The outline is resampled
 * evenly, its corners are found by fitting lines to the points on either side of each original
 * vertex, and it is cut into pieces between corners (and at the long straight edges that the
 * resampler isolates). Each piece is simplified on its own as an open polyline, so the quadratic
 * simplifier only ever sees short paths; then the ends of neighbouring pieces are let run straight
 * into their corners again, and the pieces are joined and repaired into one outline.
 *
 * One rebuilder belongs to each geometry worker; its leading part is the worker's simplifier,
 * whose links (resampler, vertex filter, fixer, offsetter) it uses for every step. Every call
 * overwrites the working contour, corners, pieces and piece outlines; the buffers only grow.
 */
#ifndef QRV_OUTLINE_REBUILDER_H
#define QRV_OUTLINE_REBUILDER_H

#include "contour_operations.h"
#include "contour_simplify.h"
#include "geometry_core.h"

/* Points on either side of a vertex that decide whether it is a corner. */
#define CORNER_WINDOW 15
/* Rounds of re-projection in one line fit. */
#define CORNER_FIT_ITERATIONS 5
/* A window whose points stand further than this from their line is not straight enough to
 * give a direction (micrometres). */
#define CORNER_MAX_SCATTER 500.0
/* About the most points of the working contour. An outline longer than this many working steps
 * (a kilometre; one spanning the coordinate range is over 10^10 micrometres round) is resampled
 * at the step that gives about this count instead: the corner search and the pieces' walks cost
 * time in proportion to the points, which would otherwise grow with the outline's size. */
#define REBUILD_MAX_WORKING_POINTS (1 << 20)
/* The largest number of halvings of one end fit; 0.001 of the segment is reached after ten. */
#define REBUILD_MAX_BISECTIONS 32

/* A resampled point as one window sees it. */
typedef struct corner_window_point_t {
    point_t point;
    double step; /* length to the next point towards the window's vertex */
    double t;    /* parameter along the fitted line */
} corner_window_point_t;

/* Least-squares line x = origin + t direction through the window's points. */
typedef struct line_fitter_t {
    double sum_t;
    double sum_tt;
    double sum_x;
    double sum_y;
    double sum_tx;
    double sum_ty;
    double origin_x; /* relative to the window's vertex */
    double origin_y;
    double direction_x; /* unit direction, pointing towards the window's vertex */
    double direction_y;
    double t_min;
    double t_max;
} line_fitter_t;

typedef struct corner_vertex_t {
    double angle; /* pi plus the turn at the vertex; pi where no corner can be */
    int32_t corner;
} corner_vertex_t;

typedef struct corner_detector_t {
    int32_t window;
    const polygon_t *contour;
    int32_t closed;
    const int32_t *listed; /* the vertices that are evaluated (the resampler's edge starts) */
    int32_t listed_count;
    const double *steps; /* per contour point: length of the step to the next point */
    double threshold;    /* radians: pi + 30 degrees */
    corner_window_point_t points[CORNER_WINDOW];
    line_fitter_t fitter;
    int32_t fit_iterations;
    corner_vertex_t *vertices;
    int32_t vertex_capacity;
} corner_detector_t;

typedef struct rebuild_piece_t {
    int32_t from;    /* index into the working contour */
    int32_t to;      /* the piece's end point; equal to from for a piece going all round */
    int32_t is_long; /* one long edge of the resampler's runs */
    int32_t fixed;   /* its start was moved by the corner sharpening */
} rebuild_piece_t;

typedef struct outline_rebuilder_t {
    contour_simplifier_t simplifier; /* its result receives the rebuilt outline */
    int32_t convex;
    int32_t concave;
    polygon_t scratch;  /* a piece's source vertices */
    polygon_t second;   /* spare polyline for the piece steps */
    int32_t *sources;   /* per working point: the resampler's source edge */
    int32_t source_capacity;
    double *steps;      /* per working point: its step length */
    int32_t step_capacity;
    int32_t *listed;    /* the resampler's edge starts, kept past the piece resampling */
    int32_t listed_capacity;
    polygon_t working;  /* the resampled outline */
    corner_detector_t detector;
    rebuild_piece_t *pieces;
    int32_t piece_count;
    int32_t piece_capacity;
    polygon_list_t outlines; /* one open polyline per piece */
    int32_t piece_length_factor;
    int32_t resample_step;
    int32_t unit;  /* piece length factor x resample step */
    int32_t scale; /* 1000 */
    int32_t offset_pieces;
} outline_rebuilder_t;

/* ---- Records ------------------------------------------------------------------------------- */

/* Sets up a zero-filled detector: window 15, closed, threshold pi + 30 degrees, 5 fit rounds,
 * vertex records for 256. Result 1, 0 when memory ran out. */
int corner_detector_init(corner_detector_t *detector);

void corner_detector_free(corner_detector_t *detector);

/* Sets up a zero-filled rebuilder: the simplifier (contour_simplifier_init), scratch polygons
 * 128 points, the per-point buffers 256, pieces 32, the detector. The simplifier's links are
 * left for the worker to set. Result 1, 0 when memory ran out (outline_rebuilder_free releases
 * what was obtained). */
int outline_rebuilder_init(outline_rebuilder_t *rebuilder);

/* Frees every buffer and zero-fills the record (the links are not owned). */
void outline_rebuilder_free(outline_rebuilder_t *rebuilder);

/* ---- Rebuilding ---------------------------------------------------------------------------- */

/* Rebuilds request->contour (closed, clockwise) with the request's tolerances, resample step,
 * target count (none or one above REBUILD_MAX_WORKING_POINTS gives that count), filter
 * settings, run threshold, piece length factor, offset pieces, fit piece
 * ends, sharpen corners and cost mode. Result 1 with the outline (and its box) in
 * rebuilder->simplifier.result; 0 when the outline yields fewer than two pieces, cannot be
 * resampled, or the rebuilt outline has fewer than three points: the caller then falls back to
 * the outer simplification. */
int outline_rebuild(const simplify_request_t *request, outline_rebuilder_t *rebuilder);

/* Offsets the polygon (closed as given; 0 for the open pieces) by distance with mitres kept up
 * to 1.25 times the distance, repairing the result; it is in offsetter->result. Result 1, 0 when
 * memory ran out. */
int rebuild_offset_piece(contour_offsetter_t *offsetter, const polygon_t *polygon, int32_t closed,
                         int32_t distance);

/* ---- Steps (exposed for the tests) --------------------------------------------------------- */

/* The line fit of the detector's first count window points (parameters set by the caller):
 * the largest distance of a window point from the fitted line, or DBL_MAX when the fit fails. */
double line_fit_run(corner_detector_t *detector, int32_t count);

/* Pi plus the turn at vertex v of the detector's contour, from the lines fitted to the 15 points
 * ending and the 15 points starting there (wrapping); pi when either window scatters more than
 * 500 micrometres. */
double corner_angle_at(corner_detector_t *detector, int32_t v);

/* Angles of the listed vertices (pi for the others). The contour needs at least 31 points.
 * Result 1, 0 when memory ran out. */
int corner_detector_angles(corner_detector_t *detector);

/* Marks as corners the vertices whose angle is at least the threshold and larger than that of
 * every other vertex within 15 positions. */
void corner_detector_mark(corner_detector_t *detector);

/* The pieces of the working contour from the resampler's runs, the corners and the unit.
 * Result 1, 0 when memory ran out. */
int rebuild_make_pieces(outline_rebuilder_t *rebuilder, const contour_resampler_t *resampler);

/* The number of pieces a stretch of the given length is cut into: trunc(L + 0.5) / unit + 1
 * (1 for a unit below 1). */
int32_t rebuild_piece_split_count(double length, int32_t unit);

#endif
