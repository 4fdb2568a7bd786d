#include "model_workers.h"

#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "os_threads.h"
#include "shape_variants.h"

/* ---- Pool ---------------------------------------------------------------------------------- */

static int prepare_outlines_single(model_t *model, int32_t first);
static int prepare_decompositions_single(model_t *model, int32_t first);
static int prepare_outlines_pool(model_t *model, int32_t first);
static int prepare_decompositions_pool(model_t *model, int32_t first);
static void run_data_jobs_any(model_t *model);

static void use_single_forms(model_t *model)
{
    model->prepare_outlines = prepare_outlines_single;
    model->prepare_decompositions = prepare_decompositions_single;
    model->run_data_jobs = run_data_jobs_any;
    model->current_jobs = &model->main_worker.jobs;
}

void model_free_pool(model_t *model)
{
    prep_threads_wait(model);
    clib_pool_destroy(&model->pool);
    for (int32_t i = 0; i < model->pool_worker_count; i++)
        worker_free(&model->pool_workers[i]);
    free(model->pool_workers);
    free(model->pool_tasks);
    model->pool_workers = NULL;
    model->pool_tasks = NULL;
    model->pool_worker_count = 0;
    model->pool_running = 0;
    job_list_free(&model->jobs);
    use_single_forms(model);
}

int model_create_pool(model_t *model, int32_t thread_count)
{
    prep_threads_wait(model);
    model_free_pool(model);
    model->jobs.items = (model_job_t *)calloc(WORKER_JOB_CAPACITY, sizeof(model_job_t));
    if (model->jobs.items == NULL)
        return 0;
    model->jobs.capacity = WORKER_JOB_CAPACITY;
    const int32_t n = thread_count > 1 ? thread_count - 1 : 0;
    if (n == 0)
        return 1;
    if (clib_pool_init(NULL, &model->pool, n) != CLIB_POOL_OK)
        return 0;
    clib_pool_set_ideal_cpus(0, &model->pool, thread_count);
    model->pool_workers = (worker_t *)calloc((size_t)n, sizeof(worker_t));
    model->pool_tasks = (clib_pool_task_t **)calloc((size_t)n, sizeof(clib_pool_task_t *));
    int ok = model->pool_workers != NULL && model->pool_tasks != NULL;
    for (int32_t i = 0; ok && i < n; i++) {
        ok = worker_create(&model->pool_workers[i], model);
        if (ok) {
            model->pool_tasks[i] = &model->pool_workers[i].task;
            model->pool_worker_count = i + 1;
            /* The pocket percentages of "config.cfg" hold for every worker. */
            const pocket_finder_t *main_finder = model->main_worker.pocket_finder;
            pocket_finder_t *finder = model->pool_workers[i].pocket_finder;
            finder->min_area_percent = main_finder->min_area_percent;
            finder->important_area_percent = main_finder->important_area_percent;
        }
    }
    if (!ok) {
        model_free_pool(model);
        return 0;
    }
    return 1;
}

void model_start_preparation(model_t *model)
{
    if (model->pool_running)
        return;
    use_single_forms(model);
    if (model->pool_worker_count == 0)
        return;
    clib_pool_t *pool = &model->pool;
    clib_pool_assign_tasks(&model->main_worker.task, pool, model->pool_tasks,
                           model->pool_worker_count);
    clib_pool_start(pool, pool, clib_pool_master_loop);
    /* Without a master thread nobody would ever run a dealt batch: the pool is not used. */
    if (pool->master->handle == NULL)
        return;
    model->pool_running = 1;
    model->prepare_outlines = prepare_outlines_pool;
    model->prepare_decompositions = prepare_decompositions_pool;
    model->current_jobs = &model->jobs;
}

void prep_threads_wait(model_t *model)
{
    if (!model->pool_running)
        return;
    clib_pool_t *pool = &model->pool;
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
    pool->master->quit = 1;
    clib_pool_wake_master(pool);
    os_thread_join(pool->master->handle, OS_WAIT_INFINITE);
    clib_pool_close_threads(pool);
    model->pool_running = 0;
    /* Jobs still queued move to the list that the single-threaded forms read. */
    model_job_list_t *mine = &model->main_worker.jobs;
    mine->count = 0;
    for (int32_t i = 0; i < model->jobs.count; i++) {
        model_job_t *job = job_list_push(mine);
        if (job != NULL)
            *job = model->jobs.items[i];
    }
    model->jobs.count = 0;
    use_single_forms(model);
}

int32_t model_running_pool_threads(const model_t *model)
{
    return model->pool_running ? model->pool.done_list.count : 0;
}

model_job_list_t *model_current_jobs(model_t *model)
{
    return model->current_jobs;
}

void model_set_worker_limits(model_t *model, int32_t clamp, int32_t minimum, int32_t maximum)
{
    for (int32_t i = 0; i < model->pool_worker_count; i++) {
        shape_data_computer_t *c = &model->pool_workers[i].computer;
        c->clamp = clamp;
        c->smallest_distance = minimum;
        c->largest_distance = maximum;
    }
}

/* ---- Batches ------------------------------------------------------------------------------- */

/* One round of the pool: the master runs the main worker's task, each started pool thread its
 * worker's, and the call returns when all are done. */
static void run_pool_round(model_t *model)
{
    clib_pool_t *pool = &model->pool;
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
    clib_pool_wake_master(pool);
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
}

/* Worker t of a round: the main worker first, then the pool workers. */
static worker_t *round_worker(model_t *model, int32_t t)
{
    return t == 0 ? &model->main_worker : &model->pool_workers[t - 1];
}

worker_t *model_round_worker(model_t *model, int32_t part)
{
    return round_worker(model, part);
}

/* Empties the job lists of the main worker and of every pool worker. */
static void clear_job_lists(model_t *model)
{
    for (int32_t t = 0; t < model->pool_worker_count; t++)
        model->pool_workers[t].jobs.count = 0;
    model->main_worker.jobs.count = 0;
}

/* One round of the pool in which the main worker and the started pool workers take the n jobs
 * one at a time (worker_run_jobs): for jobs whose results do not depend on which worker runs
 * them or when, and whose costs differ too much for a fixed deal. */
static void run_claimed_batch(model_t *model, int32_t mode, const model_job_t *jobs, int32_t n,
                              int32_t threads)
{
    job_claims_t *claims = &model->claims;
    claims->items = jobs;
    claims->count = n;
    claims->next.store(0);
    clear_job_lists(model);
    for (int32_t t = 0; t <= threads; t++) {
        worker_t *w = round_worker(model, t);
        w->mode = mode;
        w->claims = claims;
    }
    run_pool_round(model);
    for (int32_t t = 0; t <= threads; t++) {
        worker_t *w = round_worker(model, t);
        w->claims = NULL;
    }
    claims->items = NULL;
    claims->count = 0;
}

/* 1 when two or more of the jobs are for variants of at least MODEL_HEAVY_JOB_POINTS points. */
static int batch_is_heavy(const model_t *model, const model_job_t *jobs, int32_t n)
{
    int32_t heavy = 0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t v = jobs[i].variant;
        heavy += v >= 0 && v < model->variant_count &&
                 model->variants[v].outline.count >= MODEL_HEAVY_JOB_POINTS;
    }
    return heavy >= 2;
}

/* Runs n jobs in the given mode: a small batch (or any batch without running pool threads) on
 * the calling thread, a larger one dealt in turns to the main worker and the started pool
 * workers (or, claimed, taken by them job by job), one round of the pool. A small claimed batch
 * with two jobs or more on outlines of MODEL_HEAVY_JOB_POINTS points goes to the pool as well.
 * Returns 1, or 0 when a worker's list could not grow (nothing ran). */
static int run_batch(model_t *model, int32_t mode, const model_job_t *jobs, int32_t n,
                     int claimed)
{
    if (n <= 0)
        return 1;
    worker_t *main_worker = &model->main_worker;
    const int32_t threads = model_running_pool_threads(model);
    if ((n <= MODEL_SMALL_BATCH && !(claimed && batch_is_heavy(model, jobs, n))) || threads == 0) {
        if (!job_list_reserve(&main_worker->jobs, n))
            return 0;
        memmove(main_worker->jobs.items, jobs, (size_t)n * sizeof(model_job_t));
        main_worker->jobs.count = n;
        main_worker->mode = mode;
        worker_run_jobs(&main_worker->task);
        main_worker->jobs.count = 0;
        return 1;
    }
    if (claimed) {
        run_claimed_batch(model, mode, jobs, n, threads);
        return 1;
    }
    const int32_t turn = threads + 1;
    const int32_t share = (n + turn - 1) / turn;
    for (int32_t t = 0; t < turn; t++) {
        worker_t *w = round_worker(model, t);
        if (!job_list_reserve(&w->jobs, share))
            return 0;
    }
    /* Workers whose threads did not start take part in no round; their lists stay empty. */
    clear_job_lists(model);
    for (int32_t i = 0; i < n; i++) {
        const int32_t t = i % turn;
        worker_t *w = round_worker(model, t);
        w->mode = mode;
        w->jobs.items[w->jobs.count++] = jobs[i];
    }
    main_worker->mode = mode;
    run_pool_round(model);
    clear_job_lists(model);
    return 1;
}

int32_t model_run_parts(model_t *model, worker_part_routine_t routine, void *argument)
{
    const int32_t threads = model_running_pool_threads(model);
    if (threads == 0) {
        routine(argument, 0, 1);
        return 1;
    }
    const int32_t parts = threads + 1;
    for (int32_t t = 0; t < parts; t++) {
        worker_t *w = round_worker(model, t);
        w->mode = WORKER_MODE_PARTS;
        w->part_routine = routine;
        w->part_argument = argument;
        w->part = t;
        w->parts = parts;
    }
    run_pool_round(model);
    /* A batch sets the modes only of the workers it gives jobs: the others, their lists empty,
     * must not keep this round's. */
    for (int32_t t = 0; t < parts; t++) {
        worker_t *w = round_worker(model, t);
        w->mode = WORKER_MODE_DATA;
        w->part_routine = NULL;
        w->part_argument = NULL;
    }
    return parts;
}

/* ---- Queuing ------------------------------------------------------------------------------- */

static int queue_job(model_job_list_t *list, int32_t variant, int32_t size)
{
    model_job_t *job = job_list_push(list);
    if (job == NULL)
        return 0;
    job->index = list->count - 1;
    job->variant = variant;
    job->size = size;
    job->kind = 0;
    job->argument = -1;
    return 1;
}

/* An outline job for every variant from first on that has no earlier sibling to derive from;
 * the others get that sibling as their base. */
static int queue_outline_jobs(model_t *model, model_job_list_t *list, int32_t first)
{
    list->count = 0;
    for (int32_t v = first; v < model->variant_count; v++) {
        shape_variant_t *variant = &model->variants[v];
        if (variant->sibling_count > 0 && variant->siblings[0].variant < v) {
            variant->base = variant->siblings[0].variant;
            continue;
        }
        variant->base = -1;
        if (!queue_job(list, v, model->contours[variant->contour].outline.count))
            return 0;
    }
    return 1;
}

static int queue_decomposition_jobs(model_t *model, model_job_list_t *list, int32_t first)
{
    list->count = 0;
    for (int32_t v = first; v < model->variant_count; v++) {
        const shape_variant_t *variant = &model->variants[v];
        if (variant->kind == 0 && !queue_job(list, v, variant->outline.count))
            return 0;
    }
    return 1;
}

/* Largest first; equal sizes keep their queue order, so every thread count sees one order. */
static int job_size_compare(const void *a, const void *b)
{
    const model_job_t *x = (const model_job_t *)a, *y = (const model_job_t *)b;
    if (x->size != y->size)
        return x->size > y->size ? -1 : 1;
    return (x->index > y->index) - (x->index < y->index);
}

static int run_list_single(model_t *model, int32_t mode)
{
    worker_t *main_worker = &model->main_worker;
    if (main_worker->jobs.count > 0) {
        main_worker->mode = mode;
        worker_run_jobs(&main_worker->task);
    }
    main_worker->jobs.count = 0;
    return 1;
}

static int prepare_outlines_single(model_t *model, int32_t first)
{
    if (!queue_outline_jobs(model, &model->main_worker.jobs, first))
        return 0;
    return run_list_single(model, WORKER_MODE_OUTLINES);
}

static int prepare_decompositions_single(model_t *model, int32_t first)
{
    if (!queue_decomposition_jobs(model, &model->main_worker.jobs, first))
        return 0;
    return run_list_single(model, WORKER_MODE_DECOMPOSITIONS);
}

static int run_list_pool(model_t *model, int32_t mode, int claimed)
{
    model_job_list_t *list = &model->jobs;
    if (list->count > MODEL_SMALL_BATCH)
        qsort(list->items, (size_t)list->count, sizeof(model_job_t), job_size_compare);
    const int ok = run_batch(model, mode, list->items, list->count, claimed);
    list->count = 0;
    return ok;
}

static int prepare_outlines_pool(model_t *model, int32_t first)
{
    if (!queue_outline_jobs(model, &model->jobs, first))
        return 0;
    /* Each outline is its contour's alone, whichever worker takes it. */
    return run_list_pool(model, WORKER_MODE_OUTLINES, 1);
}

static int prepare_decompositions_pool(model_t *model, int32_t first)
{
    if (!queue_decomposition_jobs(model, &model->jobs, first))
        return 0;
    /* A decomposition's cost grows far faster than its outline's points (with the reflex
     * vertices and the notches between them), so the largest-first order alone balances the
     * threads poorly; each variant's parts come from its own outline whichever worker takes it. */
    return run_list_pool(model, WORKER_MODE_DECOMPOSITIONS, 1);
}

int prepare_outlines(model_t *model, int32_t first)
{
    return model->prepare_outlines(model, first);
}

int prepare_decompositions(model_t *model, int32_t first)
{
    return model->prepare_decompositions(model, first);
}

void run_data_jobs(model_t *model)
{
    model->run_data_jobs(model);
}

/* ---- Data jobs ----------------------------------------------------------------------------- */

/* 0 compute kinds 1 and 2, 1 compute kind 4, 2 copies, 3 pair data. */
static int data_job_group(const model_job_t *job)
{
    if (job->kind == SHAPE_DATA_PAIR)
        return 3;
    if (job->argument != -1)
        return 2;
    return job->kind == SHAPE_DATA_REACH ? 1 : 0;
}

int data_job_compare(const void *a, const void *b)
{
    const model_job_t *x = (const model_job_t *)a, *y = (const model_job_t *)b;
    const int gx = data_job_group(x), gy = data_job_group(y);
    if (gx != gy)
        return gx < gy ? -1 : 1;
    if (gx != 2 && x->size != y->size)
        return x->size > y->size ? -1 : 1;
    return (x->index > y->index) - (x->index < y->index);
}

/* The jobs of one group: [*from, end). */
static int32_t group_end(const model_job_t *jobs, int32_t from, int32_t n, int group)
{
    int32_t end = from;
    while (end < n && data_job_group(&jobs[end]) == group)
        end++;
    return end;
}

/* The pool's computers saw their own distances: every worker continues with the widest range
 * of them all, unless the piece classes fixed the limits. */
static void merge_worker_limits(model_t *model)
{
    shape_data_computer_t *main_computer = &model->main_worker.computer;
    if (main_computer->clamp)
        return;
    for (int32_t i = 0; i < model->pool_worker_count; i++) {
        const shape_data_computer_t *c = &model->pool_workers[i].computer;
        if (c->largest_distance > main_computer->largest_distance)
            main_computer->largest_distance = c->largest_distance;
        if (c->smallest_distance < main_computer->smallest_distance)
            main_computer->smallest_distance = c->smallest_distance;
    }
    model_set_worker_limits(model, main_computer->clamp, main_computer->smallest_distance,
                            main_computer->largest_distance);
}

/* Every data job of the list in use, in the data-job order and its phases, whatever the thread
 * count: a reach area takes the largest growth distance of all computations, and a copy or a
 * pair job reads data finished in an earlier phase. */
static void run_data_jobs_any(model_t *model)
{
    model_job_list_t *list = model->current_jobs;
    const int32_t n = list->count;
    if (n == 0)
        return;
    model_job_t *jobs = (model_job_t *)malloc((size_t)n * sizeof(model_job_t));
    if (jobs == NULL) {
        /* Out of memory: the data stays pending, as a failed request leaves it. */
        list->count = 0;
        return;
    }
    memcpy(jobs, list->items, (size_t)n * sizeof(model_job_t));
    list->count = 0;
    qsort(jobs, (size_t)n, sizeof(model_job_t), data_job_compare);
    /* The computations are taken one at a time: their costs follow their perimeters too loosely
     * for a deal in turns, which left threads idle while one ran its dearest jobs. Which worker
     * computes what changes nothing: a computation reads the limits only once they are fixed
     * (by the piece classes, or merged after the first phase), and the limits the first phase
     * finds are the widest of all its computations, however they were spread. */
    int32_t from = 0, end = group_end(jobs, 0, n, 0);
    run_batch(model, WORKER_MODE_DATA, jobs, end, 1);
    merge_worker_limits(model);
    from = end;
    end = group_end(jobs, from, n, 1);
    run_batch(model, WORKER_MODE_DATA, jobs + from, end - from, 1);
    from = end;
    end = group_end(jobs, from, n, 2);
    /* Copies run on the main worker alone, in queue order. */
    if (end > from && job_list_reserve(&model->main_worker.jobs, end - from)) {
        memcpy(model->main_worker.jobs.items, jobs + from, (size_t)(end - from) * sizeof(model_job_t));
        model->main_worker.jobs.count = end - from;
        run_list_single(model, WORKER_MODE_DATA);
    }
    from = end;
    run_batch(model, WORKER_MODE_DATA, jobs + from, n - from, 0);
    free(jobs);
}

/* ---- Pockets ------------------------------------------------------------------------------- */

int pocket_fit_test(int32_t contour, const work_pocket_t *pocket, const model_t *model)
{
    const int64_t smallest =
        model->hooks != NULL ? model->hooks->smallest_piece_area(model, model->hooks_context) : 0;
    if (pocket->area <= smallest)
        return 0;
    for (int32_t v = 0; v < model->variant_count; v++) {
        const shape_variant_t *variant = &model->variants[v];
        if (variant->contour != contour && variant->measures.area < pocket->area &&
            variant->measures.width <= pocket->width && variant->measures.height <= pocket->height)
            return 1;
    }
    return 0;
}
