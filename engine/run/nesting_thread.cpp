/*
 * The nesting thread: the master of the manager's placement pool for one run. It prepares the
 * thread and the heap, opens the run's timing log, runs the nesting mode the run fields choose,
 * then tears the pool's workers down, hands the caller its end (callback word 8) and signals the
 * pool's finished event.
 */
#include "nesting_thread.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clib_files.h"
#include "clib_system.h"
#include "compaction_setup.h"
#include "engine_context.h"
#include "group_searches.h"
#include "length_limit.h"
#include "os_layer.h"
#include "run_clock.h"
#include "run_reporting.h"
#include "search.h"

static thread_local int on_nesting_thread = 0;

int nesting_on_own_thread(void)
{
    return on_nesting_thread;
}

static const char *const nesting_log_names[NESTING_LOG_ENTRY_COUNT] = {
    "nesting thread (%d = %d x %d)",
    "nesting algorithm - draft complete engine",
    "nesting algorithm - draft engine",
    "nesting algorithm - complete engine",
    "nesting algorithm - engine",
    "nesting sbs - yes",
    "nesting sbs - no",
    "nesting length limit - yes",
    "nesting length limit - no",
    "nesting procedure",
    "nesting preprocess",
    "update best callback",
    "thread end callback",
};

void nesting_log_switch(timing_log_t *log, int32_t on, int32_t threads, int32_t contexts)
{
    if (on && !log->opened) {
        timing_log_open("qrv_nesting", NESTING_LOG_ENTRY_COUNT, log);
        for (int32_t i = 1; i < NESTING_LOG_ENTRY_COUNT; i++)
            timing_log_set_phase_name(log, i, nesting_log_names[i]);
    }
    if (log->opened) {
        char name[128];
        int32_t per_context = contexts > 0 ? threads / contexts : 0;
        snprintf(name, sizeof(name), nesting_log_names[NESTING_LOG_THREAD], threads, contexts,
                 per_context);
        timing_log_set_phase_name(log, NESTING_LOG_THREAD, name);
    }
    timing_log_enable(log, on);
}

/* The one-line mark of a mode's choice: "@ <name>". */
static void nesting_log_mark(timing_log_t *log, int32_t entry)
{
    timing_log_begin(entry, log, nullptr, 0);
}

static void log_mode(manager_t *manager, int32_t algorithm, int32_t sbs)
{
    timing_log_t *log = &manager->nesting_log;
    nesting_log_mark(log, algorithm);
    nesting_log_mark(log, sbs);
    nesting_log_mark(log, manager->params.length_fixed != 0 ? NESTING_LOG_LENGTH_LIMIT_YES
                                                            : NESTING_LOG_LENGTH_LIMIT_NO);
}

/* The caller hears of every run's beginning and end, also of one that could not begin. */
static void run_not_begun(manager_t *manager)
{
    manager_notify(manager, 0);
    manager_notify(manager, 7);
}

/* The run's own search: the callbacks reach it through the current-search global, which is
 * cleared again once the search has let go of the manager. */
static void run_plain_search(manager_t *manager)
{
    search_t *search = (search_t *)calloc(1, sizeof(search_t));
    if (search == NULL || !search_init(search, manager)) {
        free(search);
        run_not_begun(manager);
        return;
    }
    search->stand_alone = 1;
    search_set_current(search);
    search_run();
    search_free(search);
    search_set_current(NULL);
    free(search);
}

static void run_length_limited(manager_t *manager)
{
    const marker_params_t *params = &manager->params;
    log_mode(manager, params->run_draft ? NESTING_LOG_DRAFT_ENGINE : NESTING_LOG_ENGINE,
             NESTING_LOG_SBS_YES);
    if (params->length_fixed != 0) {
        length_limit_run(manager);
        return;
    }
    if (!manager_prepare_run(manager)) {
        run_not_begun(manager);
        return;
    }
    group_search_set_t *set = (group_search_set_t *)calloc(1, sizeof(group_search_set_t));
    if (set != NULL && sbs_search_create(set, manager) == 1) {
        sbs_search_run(set);
        sbs_search_free(set);
        free(set);
        return;
    }
    if (set != NULL)
        sbs_search_free(set);
    free(set);
    stencil_set_reset_groups(manager->stencil_set);
    /* The group-wise search declined: the plain search runs without its switch. The word is put
     * back afterwards, so that the next run reads the parameters as loaded. */
    int32_t *tuning = manager->params.tuning_block;
    int32_t saved = tuning != NULL ? tuning[3] : 0;
    if (tuning != NULL)
        tuning[3] = 0;
    run_plain_search(manager);
    if (tuning != NULL)
        tuning[3] = saved;
}

static void run_mode(manager_t *manager)
{
    const marker_params_t *params = &manager->params;
    if (params->run_length_limited) {
        run_length_limited(manager);
    } else if (params->run_improve) {
        log_mode(manager, params->run_draft ? NESTING_LOG_DRAFT_ENGINE : NESTING_LOG_ENGINE,
                 NESTING_LOG_SBS_NO);
        run_plain_search(manager);
    } else {
        log_mode(manager,
                 params->run_draft ? NESTING_LOG_DRAFT_COMPLETE_ENGINE : NESTING_LOG_COMPLETE_ENGINE,
                 NESTING_LOG_SBS_NO);
        complete_engine_run(manager);
    }
}

/* A timed run cannot end before its first layout has ended, and the first layout of a job
 * holding one very detailed piece can take minutes. The watch says so on standard error as soon
 * as the limit passes, instead of leaving the user with a program that seems to hang. */
typedef struct limit_watch_t {
    manager_t *manager;
    int64_t deadline; /* on the run's clock */
    double limit;
    os_event_t *ended;
    os_thread_t *thread;
} limit_watch_t;

static int32_t limit_watch_proc(void *argument)
{
    limit_watch_t *watch = (limit_watch_t *)argument;
    /* Short waits: the run's clock may be the work clock, which no timeout follows. */
    for (;;) {
        const int64_t left = watch->deadline - run_clock_now();
        if (left < 0)
            break;
        if (os_event_wait(watch->ended, left < 100 ? (int32_t)left + 1 : 100) == OS_WAIT_SIGNALED)
            return 0;
    }
    search_note_limit_passed(watch->manager, watch->limit);
    return 0;
}

/* Starts the watch of a timed run; a run without a limit, or one whose watch cannot start,
 * goes without. */
static void limit_watch_start(limit_watch_t *watch, manager_t *manager)
{
    memset(watch, 0, sizeof(*watch));
    manager->first_layout_over.store(0);
    manager->first_layout_laid.store(0);
    manager->first_layout_piece.store(-1);
    const marker_params_t *params = &manager->params;
    const int timed = params->run_improve || params->run_length_limited;
    if (!timed || params->run_draft || !(params->run_seconds > 0.0))
        return;
    watch->manager = manager;
    watch->limit = params->run_seconds;
    watch->deadline = manager->run_start + (int64_t)(params->run_seconds * 1000.0);
    watch->ended = os_event_create(1, 0);
    if (watch->ended != NULL && os_thread_create(&watch->thread, limit_watch_proc, watch) != 0) {
        os_event_free(watch->ended);
        watch->ended = NULL;
    }
}

static void limit_watch_stop(limit_watch_t *watch)
{
    if (watch->thread == NULL)
        return;
    os_event_set(watch->ended);
    os_thread_join(watch->thread, OS_WAIT_INFINITE);
    os_thread_close(watch->thread);
    os_event_free(watch->ended);
    watch->thread = NULL;
}

int32_t nesting_thread_proc(void *argument)
{
    manager_t *manager = (manager_t *)argument;
    clib_pool_t *pool = &manager->pool;
    on_nesting_thread = 1;

    clib_heap_state_t *heaps = clib_heap_states();
    clib_heap_record_crt(heaps);
    clib_heap_enable_lfh(heaps);
    clib_format_timestamp(engine_context.run_stamp);
    manager->run_start = run_clock_now();
    pool->owner_word = (int32_t)manager->run_start;
    library_timing_refresh(0);

    timing_log_t *log = &manager->nesting_log;
    int32_t log_on = manager->run_log_wanted && library_timing_switch();
    nesting_log_switch(log, log_on, manager->thread_count, manager->context_count);
    timing_log_begin(NESTING_LOG_THREAD, log);
    /* The run's own compactions only. */
    int64_t grouped, held;
    compaction_matching_tally_take(&grouped, &held);

    clib_pool_thread_prepare(pool->master);
    if (manager->engine_params != NULL)
        params_dump_ini(manager->engine_params, engine_context.run_stamp);
    manager->best.best_hook = manager_report_best;

    limit_watch_t watch;
    limit_watch_start(&watch, manager);
    run_mode(manager);
    limit_watch_stop(&watch);

    clib_pool_quit_workers(pool);
    clib_pool_join_workers(pool);
    clib_heap_restore(heaps);
    clib_pool_close_threads(pool);
    compaction_matching_tally_take(&grouped, &held);
    if (log->enabled && (grouped > 0 || held > 0)) {
        char text[128];
        snprintf(text, sizeof(text),
                 "compaction matchings: %lld piece axes in groups, %lld held where they lie",
                 (long long)grouped, (long long)held);
        timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
    }

    timing_log_begin(NESTING_LOG_THREAD_END_CALLBACK, log);
    /* From here on the caller may start the next run or end the engine: both join this thread
     * after its finished event, so nothing below may touch what they change. */
    qrv_callback_word_t thread_ending =
        manager->callbacks != NULL ? manager->callbacks->thread_ending : 0;
    manager->run_active = 0;
    if (thread_ending != 0)
        ((qrv_notify_callback_fn)thread_ending)();
    timing_log_end(NESTING_LOG_THREAD_END_CALLBACK, log);

    clib_event_set_sure(pool->finished_event);
    timing_log_end(NESTING_LOG_THREAD, log);
    on_nesting_thread = 0;
    return 0;
}
