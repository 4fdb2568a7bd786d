/*
 * Merging a contour with the sides of a frame it passes: the part of the contour beyond a side
 * of the frame is cut off along the side's line. The model's shape data preparation uses it on
 * grown outlines that must not reach beyond the box of the outline they were grown from.
 */
#ifndef QRV_FRAME_MERGE_H
#define QRV_FRAME_MERGE_H

#include "geometry_core.h"
#include "outline_tracer.h"
#include "vertex_filters.h"

/* A contour passing a side by at most this much is left as it is on that side. */
#define FRAME_MERGE_DISTANCE 10

typedef struct frame_merger_t {
    polygon_t contour;   /* the merged contour, with its box */
    polygon_t rectangle; /* the rectangle beyond the side being merged */
    point_t corner_low;  /* the rectangle's lower corner */
    point_t corner_high; /* its upper corner */
    int32_t min_x;       /* the frame */
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
    int32_t distance;
    outline_tracer_t *tracer; /* the worker's; not owned */
    vertex_filter_t *filter;  /* the worker's; not owned (NULL: the tracer's) */
} frame_merger_t;

/* Zero-fills the merger and links the worker's tracer and filter. */
void frame_merger_init(frame_merger_t *merger, outline_tracer_t *tracer, vertex_filter_t *filter);

/* Frees the merger's contour and rectangle (not the tracer or filter) and zero-fills it. */
void frame_merger_free(frame_merger_t *merger);

/* merger->contour becomes the contour cut off along each side of the frame's box (left, right,
 * bottom, top, in this order) that it passes by more than FRAME_MERGE_DISTANCE. For each such
 * side the outer outline of the contour and a rectangle lying beyond the side is traced, and the
 * rectangle's corners are dropped from it; the rest is cleaned with contour_filter_vertices
 * (closed, threshold 10000, keep, 0.01 degree) and its box set. A contour lying wholly beyond a
 * side comes back empty. The contour must be clockwise. Result 1; 0 when memory ran out or a
 * trace failed: merger->contour then holds the sides merged so far. */
int contour_merge_frame_sides(const polygon_t *frame, frame_merger_t *merger,
                              const polygon_t *contour);

#endif
