/*
 * Geometry workers: one per preparation thread, each with private scratch modules so that jobs
 * never share memory. The model embeds the main worker, which runs on the calling thread.
 *
 * For now a worker holds the vertex-filter work area (the import's and the model build's contour
 * clean-up run in it) and the pocket finder, whose two percentages the model reads from
 * "config.cfg" at every build.
 */
#ifndef QRV_WORKER_H
#define QRV_WORKER_H

#include "pockets.h"
#include "vertex_filters.h"

struct model_t;

/* Points and ints the filter work area holds from creation. */
#define WORKER_FILTER_POINTS 256

typedef struct worker_t {
    struct model_t *model; /* link, not owned */
    vertex_filter_t filter;
    pocket_finder_t *pocket_finder;
} worker_t;

/* Creates the worker's modules in place. Returns 1, or 0 when memory ran out (whatever was
 * made is released again and the worker is zero-filled). */
int worker_create(worker_t *worker, struct model_t *model);

/* Frees the worker's modules and zero-fills it; a zero-filled worker is accepted. */
void worker_free(worker_t *worker);

#endif
