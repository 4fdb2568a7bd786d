/*
 * The outline toolkit: one private instance of each tool that cleans, repairs, traces, offsets,
 * resamples and simplifies an outline, linked to one another (the tracer, the offsetter, the
 * resampler and the simplifier filter through the toolkit's filter, the filter repairs through its
 * fixer, and so on). Each preparation worker of the model embeds one, so that the jobs of
 * different threads never share scratch memory; anything else that works on outlines alone can
 * make its own.
 */
#ifndef QRV_OUTLINE_TOOLKIT_H
#define QRV_OUTLINE_TOOLKIT_H

#include "contour_fixer.h"
#include "contour_offset.h"
#include "contour_resample.h"
#include "contour_simplify.h"
#include "outline_rebuilder.h"
#include "outline_tracer.h"
#include "vertex_filters.h"

/* Points and ints the filter work area holds from creation. */
#define OUTLINE_TOOLKIT_FILTER_POINTS 256

typedef struct outline_toolkit_t {
    vertex_filter_t filter;
    outline_tracer_t *tracer;
    contour_fixer_t *fixer;
    contour_offsetter_t offsetter;
    contour_resampler_t resampler;
    outline_rebuilder_t rebuilder; /* its simplifier is the toolkit's simplifier */
} outline_toolkit_t;

/* Creates the tools in place and links them to one another. Returns 1, or 0 when memory ran out
 * (whatever was made is released again and the toolkit is zero-filled). */
int outline_toolkit_create(outline_toolkit_t *toolkit);

/* Frees the tools and zero-fills the toolkit; a zero-filled toolkit is accepted. */
void outline_toolkit_free(outline_toolkit_t *toolkit);

#endif
