/*
 * Builds, runs and tears down the geometry workers that carry out model preparation. Creation
 * fills a worker in place with its own toolkit modules, then links the splitter, decomposer,
 * merger and shape-data computer to the filter and scratch memory they share. The pool then enters
 * through the run routine, which runs a part routine once, drains a shared batch of claims, or
 * walks the worker's own job list. Each job reads its variant by index from the model, and the
 * worker's mode picks the builder. Mode, jobs or claims must therefore be in place before a round
 * starts.
 */
#include "worker.h"

#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "model_workers.h"
#include "polygon.h"
#include "shape_data.h"
#include "shape_variants.h"

worker_job_hook_t worker_job_hook = NULL;

/* The pocket finder's question, asked with the contour index of the variant being prepared. */
static int worker_pocket_accept(intptr_t contour, const work_pocket_t *pocket, void *model)
{
    return pocket_fit_test((int32_t)contour, pocket, (const struct model_t *)model);
}

static void computer_init(shape_data_computer_t *c, worker_t *worker)
{
    static const data_table_point_t sizes[7] = {{5, 2},  {10, 3}, {20, 4},  {30, 5},
                                                {50, 6}, {90, 9}, {130, 11}};
    static const data_table_point_t ratios[4] = {{0.3, 0.4}, {0.5, 0.3}, {0.7, 0.1}, {0.8, 0.05}};
    c->largest_distance = 0;
    c->smallest_distance = INT32_MAX;
    c->target = -1;
    c->source = -1;
    c->sibling_index = -1;
    memcpy(c->size_table, sizes, sizeof(sizes));
    memcpy(c->ratio_table, ratios, sizeof(ratios));
    c->distance_factor = 1.0;
    c->area_ratio_limit = 2.5;
    c->limit_check = 1;
    c->clamp = 0;
    c->model = worker->model;
    c->offsetter = &worker->outline.offsetter;
    c->rebuilder = &worker->outline.rebuilder;
    c->filter = &worker->outline.filter;
}

int worker_create(worker_t *worker, struct model_t *model)
{
    // Zeroing comes first because a failure further down calls worker_free on a half-built worker,
    // which must then find null pointers and not garbage.
    memset(worker, 0, sizeof(*worker));
    worker->task.run = worker_run_jobs;
    worker->model = model;
    int ok = outline_toolkit_create(&worker->outline);
    worker->splitter = subcontour_splitter_create();
    worker->decomposer = convex_decomposer_create();
    worker->pocket_finder = pocket_finder_create();
    worker->jobs.items = (model_job_t *)calloc(WORKER_JOB_CAPACITY, sizeof(model_job_t));
    worker->jobs.capacity = WORKER_JOB_CAPACITY;
    worker->computer.buffer.points = (point_t *)calloc(WORKER_DATA_POINTS, sizeof(point_t));
    worker->computer.buffer.capacity = WORKER_DATA_POINTS;
    // The creation calls above run regardless of each other's outcome; their results are gathered
    // here, before the linking below dereferences the pocket finder and hands the other modules
    // on.
    ok = ok && worker->splitter != NULL && worker->decomposer != NULL &&
         worker->pocket_finder != NULL && worker->jobs.items != NULL &&
         worker->computer.buffer.points != NULL;
    ok = ok && shape_scratch_init(&worker->scratch);
    if (!ok) {
        worker_free(worker);
        return 0;
    }
    vertex_filter_t *filter = &worker->outline.filter;
    frame_merger_init(&worker->merger, worker->outline.tracer, filter);
    subcontour_splitter_link(worker->splitter, filter, &worker->scratch);
    convex_decomposer_link(worker->decomposer, filter, &worker->scratch);
    worker->decomposition.splitter = worker->splitter;
    worker->decomposition.decomposer = worker->decomposer;
    worker->pocket_finder->accept = worker_pocket_accept;
    worker->pocket_finder->accept_context = model;
    computer_init(&worker->computer, worker);
    return 1;
}

void worker_free(worker_t *worker)
{
    /* The linked modules go before the ones they link to. */
    convex_decomposer_free(worker->decomposer);
    subcontour_splitter_free(worker->splitter);
    pocket_finder_free(worker->pocket_finder);
    frame_merger_free(&worker->merger);
    shape_scratch_free(&worker->scratch);
    outline_toolkit_free(&worker->outline);
    polygon_free(&worker->computer.buffer);
    job_list_free(&worker->jobs);
    memset(worker, 0, sizeof(*worker));
}

int job_list_reserve(model_job_list_t *list, int32_t n)
{
    if (list->capacity >= n)
        return 1;
    int32_t capacity = list->capacity > 0 ? list->capacity : WORKER_JOB_CAPACITY;
    // Doubles from the present capacity, so a full list of 32 asked for 100 goes to 64 and then
    // 128. A realloc may move the array, so job pointers obtained earlier are stale afterwards.
    while (capacity < n)
        capacity *= 2;
    model_job_t *items =
        (model_job_t *)realloc(list->items, (size_t)capacity * sizeof(model_job_t));
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = capacity;
    return 1;
}

model_job_t *job_list_push(model_job_list_t *list)
{
    if (!job_list_reserve(list, list->count + 1))
        return NULL;
    model_job_t *job = &list->items[list->count++];
    // Slots are reused once a list's count is lowered, so old contents are wiped. The caller gets
    // a zeroed job whose argument is 0, not -1, and must set it.
    memset(job, 0, sizeof(*job));
    return job;
}

void job_list_free(model_job_list_t *list)
{
    free(list->items);
    memset(list, 0, sizeof(*list));
}

/* Runs one job by the worker's mode. */
static void worker_run_job(worker_t *worker, const model_job_t *job)
{
    if (worker_job_hook != NULL)
        worker_job_hook(worker, job);
    switch (worker->mode) {
    case WORKER_MODE_OUTLINES:
        build_variant_outline(worker, &worker->model->variants[job->variant]);
        break;
    case WORKER_MODE_DECOMPOSITIONS:
        build_variant_decomposition(&worker->model->variants[job->variant], worker);
        break;
    default:
        worker->computer.job_index = job->index;
        worker->computer.target = job->variant;
        worker->computer.kind = job->kind;
        worker->computer.argument = job->argument;
        // A pair job's argument is a pair entry and not a sibling, so it is computed whatever the
        // value. For the other kinds -1 means compute, and any other value names the variant to
        // copy from.
        if (job->kind == SHAPE_DATA_PAIR || job->argument == -1) {
            compute_shape_data(&worker->computer, job);
        } else {
            worker->computer.source = job->argument;
            worker->computer.sibling_index = -1;
            copy_shape_data(&worker->computer);
        }
        break;
    }
}

void worker_run_jobs(clib_pool_task_t *task)
{
    // The cast relies on the task header being the first member of worker_t.
    worker_t *worker = (worker_t *)task;
    worker->task.owner_word = 0;
    if (worker->mode == WORKER_MODE_PARTS) {
        worker->part_routine(worker->part_argument, worker->part, worker->parts);
        return;
    }
    job_claims_t *claims = worker->claims;
    if (claims != NULL) {
        for (;;) {
            // fetch_add returns the value before the addition, so each index goes to exactly one
            // worker. A worker leaves on its first index at or past count, which pushes the cursor
            // beyond the end; it has to be set back before the batch is reused.
            const int32_t i = claims->next.fetch_add(1);
            if (i >= claims->count)
                return;
            worker_run_job(worker, &claims->items[i]);
            worker->task.owner_word++;
        }
    }
    for (int32_t i = 0; i < worker->jobs.count; i++) {
        worker_run_job(worker, &worker->jobs.items[i]);
        worker->task.owner_word++;
    }
}
