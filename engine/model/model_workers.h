/*
 * The preparation jobs and their distribution. The outline, decomposition and data jobs of a
 * preparation are queued into one job list and run either on the calling thread (the main
 * worker) or dealt out over the preparation pool: the main worker becomes the pool's master
 * task and every pool thread has a worker of its own.
 *
 * Batches of up to MODEL_SMALL_BATCH jobs never wake the pool, unless they hold two jobs for
 * outlines of MODEL_HEAVY_JOB_POINTS points or more. Larger batches are sorted
 * largest first; pair-data jobs are dealt in turns, which spreads the largest over all threads,
 * while outline, decomposition and the other data computations are taken one at a time by
 * whichever worker of the round is free, as their costs differ far more than their sizes.
 */
#ifndef QRV_MODEL_WORKERS_H
#define QRV_MODEL_WORKERS_H

#include <stdint.h>

#include "pockets.h"
#include "worker.h"

struct model_t;

/* The largest batch that runs on the calling thread. */
#define MODEL_SMALL_BATCH 7

/* Unless two of its jobs are for outlines of this many points or more: a decomposition or a
 * data computation of such an outline takes seconds (a 32,767-point pinked square's grown and
 * simplified outlines took 12 and 5 s one after the other). */
#define MODEL_HEAVY_JOB_POINTS 4096

/* The three preparation callbacks: single-threaded or pool forms. Each returns 1, or 0 when
 * memory ran out while queuing. */
typedef int (*model_prepare_callback_t)(struct model_t *model, int32_t first);
typedef void (*model_data_callback_t)(struct model_t *model);

/* Creates the preparation pool of a model for thread_count threads in all (pool threads =
 * thread_count - 1, each with a worker; none for 1) and the model's own job list. Replaces a
 * pool made before (its threads must have been stopped). Returns 1, or 0 when memory ran out
 * (the model then has no pool threads). */
int model_create_pool(struct model_t *model, int32_t thread_count);

/* Frees the pool, its workers and the model's job list; the threads must have been stopped. */
void model_free_pool(struct model_t *model);

/* Chooses the callbacks and starts the pool threads. A pool whose master thread does not start
 * is never used: the single-threaded forms run instead. */
void model_start_preparation(struct model_t *model);

/* Stops the preparation threads started by model_start_preparation and closes their handles;
 * nothing when none run. The callbacks fall back to the single-threaded forms. */
void prep_threads_wait(struct model_t *model);

/* The callbacks as chosen by model_start_preparation. */
int prepare_outlines(struct model_t *model, int32_t first);
int prepare_decompositions(struct model_t *model, int32_t first);
void run_data_jobs(struct model_t *model);

/* The job list the data requests queue into (the main worker's without pool threads, the
 * model's own with them). */
model_job_list_t *model_current_jobs(struct model_t *model);

/* Sets the limits of the shape-data computer of every pool worker. */
void model_set_worker_limits(struct model_t *model, int32_t clamp, int32_t minimum,
                             int32_t maximum);

/* The order of data jobs: compute jobs of kinds 1 and 2 by size (largest first), then of kind 4,
 * then copies by queue index, then kind-8 jobs by size. A strict weak order, for qsort. */
int data_job_compare(const void *a, const void *b);

/* 1 when some variant of another contour than `contour` would fit into the pocket: smaller in
 * area, no wider and no higher. 0 as well when the pocket is not larger than the smallest piece
 * area of the stencil set. */
int pocket_fit_test(int32_t contour, const work_pocket_t *pocket, const struct model_t *model);

/* Pool threads that take part in a dealt batch (0 when the pool does not run). */
int32_t model_running_pool_threads(const struct model_t *model);

/* The worker of part `part` of model_run_parts: the main worker for part 0, else a pool
 * worker. */
worker_t *model_round_worker(struct model_t *model, int32_t part);

/* Runs routine side by side on the main worker's thread (part 0) and on every running pool
 * thread (parts 1 ..), one round of the pool, and returns when all have ended: the number of
 * parts. Without running pool threads the routine runs once on the calling thread (1 part). */
int32_t model_run_parts(struct model_t *model, worker_part_routine_t routine, void *argument);

#endif
