#include "pending_modules.h"

#include <stdlib.h>
#include <string.h>

#include "manager.h"

/* Until its module lands, each record only remembers the one setting its creator gives. */
#define PENDING_MODULE_RECORD(type, name)                                                          \
    struct type {                                                                              \
        intptr_t setting;                                                                      \
    };                                                                                         \
    void name##_free(type *record)                                                             \
    {                                                                                          \
        free(record);                                                                          \
    }

#define PENDING_MODULE(type, name)                                                                 \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(void)                                                                  \
    {                                                                                          \
        return (type *)calloc(1, sizeof(type));                                                \
    }

#define PENDING_MODULE_WITH(type, name, arg_type)                                                  \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(arg_type value)                                                        \
    {                                                                                          \
        type *record = (type *)calloc(1, sizeof(type));                                        \
        if (record != NULL)                                                                    \
            record->setting = (intptr_t)value;                                                 \
        return record;                                                                         \
    }

PENDING_MODULE(stencil_set_t, stencil_set)
PENDING_MODULE(piece_classes_t, piece_classes)
PENDING_MODULE_WITH(piece_pair_cache_t, piece_pair_cache, int)
PENDING_MODULE_WITH(pair_cache_t, pair_cache, int)
PENDING_MODULE(job_setup_t, job_setup)
PENDING_MODULE(group_state_set_t, group_state_set)
PENDING_MODULE_WITH(subset_context_t, subset_context, struct manager_t *)
PENDING_MODULE_WITH(compaction_t, compaction, struct manager_t *)
PENDING_MODULE(pair_cluster_scratch_t, pair_cluster_scratch)

/* ---- the run modules' stand-ins: enough for a run to start, report its ends and stop ---- */

int placement_context_init(placement_context_t *context, struct manager_t *manager,
                           clib_pool_thread_t *thread)
{
    context->manager = manager;
    context->thread = thread;
    return 1;
}

void placement_context_release(placement_context_t *context)
{
    memset(context, 0, sizeof(*context));
}

void solution_free(solution_t *solution)
{
    placement_list_free(&solution->list);
    memset(solution, 0, sizeof(*solution));
}

void layout_pool_clear(layout_pool_t *pool)
{
    (void)pool;
}

void piece_classes_reweight(piece_classes_t *classes)
{
    (void)classes;
}

void manager_bind_contexts(struct manager_t *manager)
{
    (void)manager;
}

void manager_unbind_contexts(struct manager_t *manager)
{
    (void)manager;
}

int manager_setup_run_modules(struct manager_t *manager)
{
    (void)manager;
    return 1;
}

void operation_dump_write(const struct result_t *result, int32_t code)
{
    (void)result;
    (void)code;
}

void compaction_request_stop(compaction_t *compaction)
{
    (void)compaction;
}

int32_t manager_prepare_run(struct manager_t *manager)
{
    (void)manager;
    return 1;
}

/* Until the placement lands a draft run has no layout to make: it begins and ends at once. */
void complete_engine_run(struct manager_t *manager)
{
    manager_notify(manager, 0);
    manager_notify(manager, 7);
}

/* Until the search lands a timed run keeps its time and its stop: it begins, waits for its
 * seconds or a stop, and ends. */
struct search_t {
    struct manager_t *manager;
};

search_t *search_init(struct manager_t *manager)
{
    search_t *search = (search_t *)calloc(1, sizeof(search_t));
    if (search != NULL)
        search->manager = manager;
    return search;
}

static void timed_run_without_search(struct manager_t *manager)
{
    manager_notify(manager, 0);
    double seconds = manager->params.run_seconds;
    int64_t ms = seconds > 0.0 && seconds < 1e9 ? (int64_t)(seconds * 1000.0) : 0;
    manager_wait_or_stop(manager, ms);
    manager_notify(manager, 7);
}

void search_run(search_t *search)
{
    timed_run_without_search(search->manager);
}

void search_free(search_t *search)
{
    free(search);
}

void length_limit_run(struct manager_t *manager)
{
    timed_run_without_search(manager);
}

int32_t sbs_search_create(struct manager_t *manager)
{
    (void)manager;
    return 2;
}

void stencil_set_reset_groups(stencil_set_t *set)
{
    (void)set;
}

void manager_report_best(struct manager_t *manager)
{
    (void)manager;
}

/* ---- the shape-variant preparation's partners ---- */

void stencil_set_mark_model_shapes(stencil_set_t *set, model_t *model)
{
    (void)set;
    (void)model;
}

void stencil_set_rescan_pieces(stencil_set_t *set, model_t *model)
{
    (void)set;
    (void)model;
}

int64_t stencil_set_smallest_piece_area(const stencil_set_t *set)
{
    (void)set;
    return 0;
}

int32_t piece_pair_cache_row_count(const piece_pair_cache_t *cache)
{
    (void)cache;
    return 0;
}

int piece_pair_cache_resize(piece_pair_cache_t *cache, int32_t rows)
{
    (void)cache;
    (void)rows;
    return 1;
}

void compute_shape_data(struct shape_data_computer_t *computer, const struct model_job_t *job)
{
    (void)computer;
    (void)job;
}

void copy_shape_data(struct shape_data_computer_t *computer)
{
    (void)computer;
}

void hull_pocket_list_release(struct hull_pocket_list_t *list)
{
    free(list);
}

void edge_class_record_release(struct edge_class_record_t *record)
{
    free(record);
}
