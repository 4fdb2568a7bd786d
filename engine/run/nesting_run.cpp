/*
 * The start and stop operations (slots 72-76). A start returns at once: the run goes on on the
 * nesting thread and reports through the callbacks.
 */
#include "nesting_run.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "call_log.h"
#include "cluster_grouping.h"
#include "compaction.h"
#include "engine_context.h"
#include "import_dump.h"
#include "nesting_thread.h"
#include "operations.h"

int post_import_check(void)
{
    const import_state_t *state = engine_context.import_state;
    return engine_context.initialised && state != NULL && engine_context.result != NULL &&
           engine_context.manager != NULL && state->import_closed && !state->latched;
}

int32_t operation_preamble(int32_t code)
{
    if (manager_run_busy(engine_context.manager))
        return 0;
    const import_state_t *state = engine_context.import_state;
    if (state != NULL && state->dump_flag)
        operation_dump_write(engine_context.result, code);
    cluster_grouping_t *grouping = engine_context.grouping;
    if (grouping != NULL && state != NULL && cluster_grouping_active(grouping, state) &&
        !results_collapse_clusters(code, grouping, engine_context.result))
        return 0;
    return 1;
}

/* The pool's own start, except that the nesting thread's handle stays with the manager: the
 * thread closes the pool's handles before it ends, and a handle closed then would leave nobody
 * to join it. */
static int32_t nesting_pool_start(manager_t *manager)
{
    clib_pool_t *pool = &manager->pool;
    pool->poll_callback = NULL;
    clib_pool_reset_master(pool);
    clib_pool_reset_workers(pool);
    manager->work_end = 0;
    if (clib_pool_spawn_workers(pool) != CLIB_POOL_OK)
        fprintf(stderr, "qrv: only %d of %d nesting workers could be started\n",
                pool->done_list.count, pool->worker_count);
    manager->run_active = 1;
    if (os_thread_create(&manager->nesting_thread, nesting_thread_proc, manager) != 0) {
        manager->run_active = 0;
        clib_pool_quit_workers(pool);
        clib_pool_join_workers(pool);
        clib_pool_close_threads(pool);
        clib_event_set_sure(pool->finished_event);
        return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

int32_t start_nesting_run(manager_t *manager, result_t *result)
{
    marker_params_t *params = &manager->params;
    params->multi_context = 1;
    params->length_fixed = params->marker_length;
    if (manager->engine_params != NULL) {
        params_set_defaults(manager->engine_params);
        params_read_ini(manager->engine_params);
    }
    if (!operation_preamble(OPERATION_NESTING_START))
        return QRV_WRONG_STATE;
    params->run_draft = result->draft;
    params->run_length_limited = result->length_limited;
    params->run_length_limit = result->length_limit;
    params->run_length_option = result->length_limit_option;
    params->run_seconds = result->seconds;
    params->run_mode = result->run_mode;
    params->run_improve = result->draft == 0 ? 1 : 0;
    manager->run_log_wanted = result->nesting_log == 1;
    compaction_clear_stop(engine_library.compaction);
    return nesting_pool_start(manager);
}

/*
 * What every start does before its request is written: the post-import check, no run holding
 * the engine, and the previous run's thread joined (it has handed over its end already; only
 * its last steps may still be going on).
 */
static int32_t start_check(void)
{
    if (!post_import_check() || manager_run_busy(engine_context.manager) ||
        engine_context.manager->pool.master == NULL)
        return QRV_WRONG_STATE;
    manager_join_nesting(engine_context.manager);
    return QRV_OK;
}

result_t *run_request_clear(void)
{
    result_t *result = engine_context.result;
    size_t from = offsetof(result_t, draft);
    size_t to = offsetof(result_t, run_mode) + sizeof(result->run_mode);
    memset((char *)result + from, 0, to - from);
    return result;
}

int32_t start_draft_nesting(int32_t run_mode)
{
    call_log_header(start_draft_nesting);
    call_log_int(run_mode);
    if (start_check() != QRV_OK)
        return QRV_WRONG_STATE;
    result_t *result = run_request_clear();
    result->draft = 1;
    result->run_mode = run_mode;
    return start_nesting_run(engine_context.manager, result);
}

int32_t start_draft_nesting_length_limited(int32_t run_mode, int32_t length_limit,
                                           int32_t length_option)
{
    call_log_header(start_draft_nesting_length_limited);
    call_log_int(run_mode);
    call_log_int(length_limit);
    call_log_int(length_option);
    if (start_check() != QRV_OK)
        return QRV_WRONG_STATE;
    result_t *result = run_request_clear();
    result->draft = 1;
    result->run_mode = run_mode;
    result->length_limited = 1;
    result->length_limit = length_limit;
    result->length_limit_option = length_option;
    return start_nesting_run(engine_context.manager, result);
}

int32_t start_nesting_timed(int32_t run_mode, double seconds)
{
    call_log_header(start_nesting_timed);
    call_log_int(run_mode);
    call_log_double(seconds);
    if (start_check() != QRV_OK)
        return QRV_WRONG_STATE;
    result_t *result = run_request_clear();
    result->seconds = seconds;
    result->run_mode = run_mode;
    return start_nesting_run(engine_context.manager, result);
}

int32_t start_nesting_timed_length_limited(int32_t run_mode, double seconds, int32_t length_limit,
                                           int32_t length_option)
{
    call_log_header(start_nesting_timed_length_limited);
    call_log_int(run_mode);
    call_log_double(seconds);
    call_log_int(length_limit);
    call_log_int(length_option);
    if (start_check() != QRV_OK)
        return QRV_WRONG_STATE;
    result_t *result = run_request_clear();
    result->seconds = seconds;
    result->length_limited = 1;
    result->length_limit = length_limit;
    result->length_limit_option = length_option;
    result->run_mode = run_mode;
    return start_nesting_run(engine_context.manager, result);
}

/* Only raises flags, so that it may be called from any thread, inside a callback too. */
int32_t stop_nesting(void)
{
    call_log_header(stop_nesting);
    /* An import call refused during a run latches its error; the run is stopped all the same,
     * or it would hold the engine until its time is up. */
    const manager_t *manager = engine_context.manager;
    const int running =
        engine_context.initialised && manager != NULL && manager->run_active.load() != 0;
    if (!running && !post_import_check())
        return QRV_WRONG_STATE;
    compaction_request_stop(engine_library.compaction);
    manager_request_stop(engine_context.manager);
    return QRV_OK;
}
