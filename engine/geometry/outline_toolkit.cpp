/*
 * Builds a group of outline tools that share one filter and one fixer, and tears it down again.
 * The tools are linked only once all of them exist. Some links point into the toolkit itself, so
 * it must not be moved or copied bitwise after creation.
 */
#include "outline_toolkit.h"

#include <string.h>

int outline_toolkit_create(outline_toolkit_t *toolkit)
{
    memset(toolkit, 0, sizeof(*toolkit));
    vertex_filter_init(&toolkit->filter);
    toolkit->tracer = outline_tracer_create();
    toolkit->fixer = contour_fixer_create();
    // After a failure the remaining steps are skipped, and their tools stay zero-filled from the
    // memset for the release below.
    int ok = toolkit->tracer != NULL && toolkit->fixer != NULL &&
             vertex_filter_reserve16(OUTLINE_TOOLKIT_FILTER_POINTS, &toolkit->filter);
    ok = ok && contour_offsetter_init(&toolkit->offsetter);
    ok = ok && contour_resampler_init(&toolkit->resampler);
    ok = ok && outline_rebuilder_init(&toolkit->rebuilder);
    if (!ok) {
        outline_toolkit_free(toolkit);
        return 0;
    }
    vertex_filter_t *filter = &toolkit->filter;
    filter->repair_fixer = toolkit->fixer;
    // Takes the place of the tracer's built-in filter, which outline_tracer_free still releases;
    // this one stays the toolkit's to free.
    toolkit->tracer->filter = filter;
    toolkit->offsetter.filter = filter;
    toolkit->offsetter.tracer = toolkit->tracer;
    toolkit->offsetter.fixer = toolkit->fixer;
    toolkit->resampler.filter = filter;
    contour_simplifier_t *simplifier = &toolkit->rebuilder.simplifier;
    simplifier->resampler = &toolkit->resampler;
    simplifier->filter = filter;
    simplifier->fixer = toolkit->fixer;
    simplifier->tracer = toolkit->tracer;
    simplifier->offsetter = &toolkit->offsetter;
    return 1;
}

void outline_toolkit_free(outline_toolkit_t *toolkit)
{
    /* The linked tools go before the ones they link to. */
    outline_rebuilder_free(&toolkit->rebuilder);
    contour_resampler_free(&toolkit->resampler);
    contour_offsetter_free(&toolkit->offsetter);
    outline_tracer_free(toolkit->tracer);
    contour_fixer_free(toolkit->fixer);
    vertex_filter_free(&toolkit->filter);
    memset(toolkit, 0, sizeof(*toolkit));
}
