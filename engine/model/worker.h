/*
 * Geometry workers: one per preparation thread, each with a private instance of every polygon
 * toolkit module a preparation job may need (the outline toolkit and the decomposition, pocket and
 * frame tools), so that jobs never share scratch memory. The model
 * embeds the main worker, which runs on the calling thread (or on the pool's master thread while
 * a batch is dealt out); every pool thread gets one more.
 *
 * A worker begins with its pool task header, so the pool runs it as a task: worker_run_jobs runs
 * every job of its list by its mode.
 */
#ifndef QRV_WORKER_H
#define QRV_WORKER_H

#include "clib_pool.h"
#include "os_threads.h"
#include "convex_decomposer.h"
#include "frame_merge.h"
#include "outline_toolkit.h"
#include "pockets.h"
#include "shape_scratch.h"
#include "subcontour_splitter.h"

struct model_t;

/* Jobs a list holds from creation; it doubles when full. */
#define WORKER_JOB_CAPACITY 32
/* Points of the shape-data computer's buffer from creation. */
#define WORKER_DATA_POINTS 256

/* What a worker does with its jobs. */
enum {
    WORKER_MODE_OUTLINES = 0,
    WORKER_MODE_DECOMPOSITIONS = 1,
    WORKER_MODE_DATA = 2,
    WORKER_MODE_PARTS = 3 /* the worker runs its part routine once instead of jobs */
};

/* Work that the preparation threads share among themselves: part numbers the thread (0 for the
 * main worker) of parts. */
typedef void (*worker_part_routine_t)(void *argument, int32_t part, int32_t parts);

/* Data kinds of a variant (bits of a request, and the kind of a data job). */
#define SHAPE_DATA_GROWN 1
#define SHAPE_DATA_SIMPLIFIED 2
#define SHAPE_DATA_REACH 4
#define SHAPE_DATA_PAIR 8

/* One preparation job. The variant is kept by index: the variant array moves when it grows. */
typedef struct model_job_t {
    int32_t index;    /* position when queued */
    int32_t variant;  /* into the model's variant array */
    int32_t size;     /* outline points (outline and decomposition jobs), perimeter (data jobs) */
    int32_t kind;     /* data jobs: SHAPE_DATA_* */
    int32_t argument; /* kinds 1, 2, 4: sibling to copy from, -1 to compute; kind 8: pair entry */
} model_job_t;

typedef struct model_job_list_t {
    model_job_t *items;
    int32_t count;
    int32_t capacity;
} model_job_list_t;

/* x, y of a piecewise-linear table of the shape-data computer. */
typedef struct data_table_point_t {
    double x;
    double y;
} data_table_point_t;

/* The worker's computer of derived shape data. The limits are what the data phases merge and
 * model_set_worker_limits copies; the computations themselves read the rest. */
typedef struct shape_data_computer_t {
    int32_t largest_distance;
    int32_t smallest_distance;
    int32_t target;  /* variant index, -1 when none */
    int32_t job_index;
    int32_t source;  /* the sibling copied from, -1 when none */
    int32_t argument;
    uint32_t sibling_key;
    int32_t sibling_index; /* -1: no sibling entry */
    int32_t kind;
    polygon_t buffer;
    data_table_point_t size_table[7];
    data_table_point_t ratio_table[4];
    double distance_factor;
    double area_ratio_limit;
    int32_t limit_check;
    int32_t clamp;
    simplify_request_t request;
    struct model_t *model;
    contour_offsetter_t *offsetter;
    outline_rebuilder_t *rebuilder;
    vertex_filter_t *filter;
} shape_data_computer_t;

/* The worker's edge-direction classifier; its threshold is set by the run that uses it. */
typedef struct edge_classifier_t {
    int32_t threshold;
    int64_t trim_length2; /* threshold squared, stored each time it runs */
} edge_classifier_t;

/* A batch whose jobs the workers of a round take one at a time, each the next one not yet
 * taken: jobs of very different cost then end together, where a fixed deal leaves the round
 * waiting for the worker that drew the dearest ones. */
typedef struct job_claims_t {
    const model_job_t *items;
    int32_t count;
    os_atomic_int32_t next; /* the next job not yet taken */
} job_claims_t;

typedef struct worker_t {
    clib_pool_task_t task; /* owner_word: jobs done in the current round */
    int32_t mode;          /* WORKER_MODE_* */
    model_job_list_t jobs;
    job_claims_t *claims;  /* when set, the worker takes its jobs from here, not from `jobs` */
    struct model_t *model; /* link, not owned */
    outline_toolkit_t outline;
    frame_merger_t merger; /* the point list of the frame-side merge */
    shape_scratch_t scratch;
    subcontour_splitter_t *splitter;
    convex_decomposer_t *decomposer;
    decomposition_modules_t decomposition;
    pocket_finder_t *pocket_finder;
    int32_t int_buffer[128];
    edge_classifier_t classifier;
    shape_data_computer_t computer;
    /* WORKER_MODE_PARTS: the routine, its argument, this worker's part and the part count. */
    worker_part_routine_t part_routine;
    void *part_argument;
    int32_t part, parts;
} worker_t;

/* Creates the worker's modules in place and links them to one another and to the model. The
 * pocket finder asks pocket_fit_test about every pocket large enough. Returns 1, or 0 when
 * memory ran out (whatever was made is released again and the worker is zero-filled). */
int worker_create(worker_t *worker, struct model_t *model);

/* Frees the worker's modules and zero-fills it; a zero-filled worker is accepted. */
void worker_free(worker_t *worker);

/* The pool task routine: runs every job of the worker's list (or those it takes from its claims)
 * by its mode and counts them in the task's owner word. */
void worker_run_jobs(clib_pool_task_t *task);

/* Room for n jobs: the capacity (WORKER_JOB_CAPACITY when 0) doubles until n fit. Returns 0
 * when memory ran out, the list unchanged. */
int job_list_reserve(model_job_list_t *list, int32_t n);
/* Appends a job to a list, doubling its capacity when full. Returns the job, or null when
 * memory ran out. */
model_job_t *job_list_push(model_job_list_t *list);
void job_list_free(model_job_list_t *list);

/* Called with the worker and the job before every job runs (null: nothing). Tests use it to
 * see which thread runs which job; it must be set while no preparation runs. */
typedef void (*worker_job_hook_t)(const worker_t *worker, const model_job_t *job);
extern worker_job_hook_t worker_job_hook;

#endif
