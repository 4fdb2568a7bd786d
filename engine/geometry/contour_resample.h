/*
 * The contour resampler: thins an outline (close and nearly straight vertices removed) and cuts
 * every edge into pieces of about one step, so that the simplifier and the outline rebuilder
 * work on evenly spaced points and know, for each new point, which edge it came from. It can
 * also split the outline into runs: stretches of short edges and single long edges.
 *
 * One resampler belongs to each geometry worker, linked to the worker's vertex filter state.
 * Each call overwrites copy, runs and result; the caller reads them before the next call.
 */
#ifndef QRV_CONTOUR_RESAMPLE_H
#define QRV_CONTOUR_RESAMPLE_H

#include "geometry_core.h"
#include "vertex_filters.h"

/* The most points one resampling may produce; a step so small for the outline that it would
 * give more is refused instead of exhausting memory. */
#define RESAMPLE_MAX_POINTS (1 << 24)

/* Growth rule shared by the resampler's and the simplifier's arrays: when an array of records of
 * `size` bytes must hold n entries and does not, its capacity doubles (from 2 when it has none)
 * until it does; contents are kept. Result 1, 0 without storage (the array is then unchanged). */
int array_reserve_doubling(void **items, int32_t *capacity, int32_t n, size_t size);

typedef struct resample_run_t {
    int32_t from;    /* index of the first vertex (in copy) */
    int32_t to;      /* index of the last vertex; equal to from for a closed contour taken whole */
    int32_t is_long; /* 1 for a run that is one long edge or a single edge, 0 for short edges */
    int32_t first;   /* index of the run's first point in the result */
    int32_t end;     /* index just after its last point; 0 for the last run of a closed contour */
} resample_run_t;

typedef struct contour_resampler_t {
    const polygon_t *input; /* the caller's contour, not owned */
    int32_t closed;
    polygon_t copy;   /* the thinned input with its box */
    polygon_t result; /* the resampled outline with its box */
    resample_run_t *runs;
    int32_t run_count;
    int32_t run_capacity;
    int32_t *source; /* per result point: the copy index of the vertex starting its edge */
    int32_t source_capacity;
    double *lengths; /* per run edge in run order: its length, or its piece length when cut */
    int32_t length_count;
    int32_t length_capacity;
    int32_t *edge_starts; /* per run edge: the result index of its first point */
    int32_t edge_start_count;
    int32_t edge_start_capacity;
    int32_t step;               /* micrometres; enlarged by the target count rule */
    int32_t target;             /* wanted point count; 0 or less for none */
    int32_t run_threshold;      /* below 0 one run, 0 one run per edge, above 0 split by length */
    int64_t filter_threshold;   /* squared distance of the close-vertex filter */
    double filter_angle;        /* radians, of the straight-vertex filter */
    /* Walk over the edges of one run. */
    const polygon_t *walk_contour;
    int32_t walk_point; /* start vertex of the current edge */
    int32_t walk_next;  /* its end vertex */
    int32_t walk_end;   /* the vertex at which the run ends */
    int32_t walk_index; /* edges walked so far */
    vertex_filter_t *filter; /* the worker's filter state, not owned */
} contour_resampler_t;

/* Zero-fills the record and allocates copy and result (128 points each), source, lengths and
 * edge starts (128 each) and runs (64). The filter link is left for the caller to set. Result 1,
 * 0 when memory ran out (contour_resampler_free releases what was obtained). */
int contour_resampler_init(contour_resampler_t *resampler);

/* Frees every buffer and zero-fills the record (the filter is not owned). */
void contour_resampler_free(contour_resampler_t *resampler);

/* A target count of at most `most`: a wanted count (above 0) below it, else `most` itself, so
 * that an outline of any length is resampled to about that many points at most. */
int32_t resample_target_at_most(int32_t target, int32_t most);

/* Resamples the input with the settings in the record (input, closed, step, target, run
 * threshold, filter threshold and angle; filter must be set). Result 1 with result, source,
 * runs, lengths, edge starts and the result's box filled. Result 0 when nothing was produced and
 * the result was left as it was: a step below 1, a target of 1 for an open contour (no step can
 * honour it), a thinned copy that yields no run, a step that would give more than
 * RESAMPLE_MAX_POINTS points, or no memory. The caller then keeps its own contour. */
int contour_resample(contour_resampler_t *resampler);

/* Splits the copy into runs by the run threshold (see contour_resample): below 0 one run over
 * the whole copy, 0 one long run per edge, above 0 resample_edge_runs. Result 1, 0 without
 * memory. */
int resample_split_runs(contour_resampler_t *resampler);

/* The split by length: going round from vertex 0, edges shorter than the threshold extend the
 * current short run, every other edge forms a long run of its own; on a closed copy a short run
 * at the end is merged with a short run at the start. Result 1, 0 without memory. */
int resample_edge_runs(contour_resampler_t *resampler);

#endif
