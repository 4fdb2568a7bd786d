/*
 * Runs fork-join cycles on a fixed set of threads, each with a done event that stands set while it
 * is parked and a go event that releases it. A cycle clears done and sets go for workers that have
 * work, runs the master's task on the calling thread, then waits on the done events. Tasks pass
 * through plain pointers in the thread records, so they are assigned while the threads are parked.
 * The order is init, assign, start, cycles, stop, destroy, and a stopped pool can be started
 * again. The holder functions wrap this order for a machine-sized pool.
 */
#include "clib_pool.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

/* The records hold atomics; they are plain data all the same, and all-zero bits are a valid
 * value of every field. */
static void zero_record(void *record, size_t size)
{
    memset(record, 0, size);
}

int clib_pool_master_record_init(clib_pool_thread_t *record)
{
    zero_record(record, sizeof(*record));
    record->enabled = 1;
    record->done_event = os_event_create(1, 0);
    record->go_event = os_event_create(1, 0);
    record->done_slot = &record->done_event;
    if (record->done_event == NULL || record->go_event == NULL) {
        clib_pool_master_record_close(record);
        return CLIB_POOL_OUT_OF_MEMORY;
    }
    return CLIB_POOL_OK;
}

void clib_pool_master_record_close(clib_pool_thread_t *record)
{
    os_event_free(record->done_event);
    os_event_free(record->go_event);
    // Nulled because clib_pool_destroy closes the record again after a failed init; a stale
    // pointer here would be freed twice.
    record->done_event = NULL;
    record->go_event = NULL;
}

static int event_list_init(clib_event_list_t *list, int32_t n)
{
    list->fields = (clib_event_t **)calloc((size_t)n, sizeof(*list->fields));
    list->handles = (clib_event_t *)calloc((size_t)n, sizeof(*list->handles));
    list->count = n;
    // With one array allocated and the other not, this returns 0 and still holds the first;
    // clib_pool_destroy releases it.
    return list->fields != NULL && list->handles != NULL;
}

static void event_list_free(clib_event_list_t *list)
{
    free(list->fields);
    free(list->handles);
    memset(list, 0, sizeof(*list));
}

int clib_pool_init(clib_pool_thread_t *master, clib_pool_t *pool, int32_t n)
{
    // Zeroing first lets clib_pool_destroy clean up from any later step: whatever was not reached
    // yet is null or has a count of 0.
    zero_record(pool, sizeof(*pool));
    if (master == NULL) {
        master = (clib_pool_thread_t *)calloc(1, sizeof(*master));
        if (master == NULL)
            return CLIB_POOL_OUT_OF_MEMORY;
        // Stored before its events are created, so that the error path finds the record and frees
        // it.
        pool->master = master;
        pool->own_master = 1;
        if (clib_pool_master_record_init(master) != CLIB_POOL_OK)
            goto out_of_memory;
        pool->finished_event = os_event_create(1, 1);
        pool->run_gate = os_event_create(1, 0);
        if (pool->finished_event == NULL || pool->run_gate == NULL)
            goto out_of_memory;
    }
    pool->master = master;
    if (n <= 0)
        return CLIB_POOL_OK;
    if (!pool->own_master) {
        pool->substitute_done = os_event_create(1, 0);
        pool->substitute_go = os_event_create(1, 0);
        if (pool->substitute_done == NULL || pool->substitute_go == NULL)
            goto out_of_memory;
    }
    pool->workers = (clib_pool_thread_t *)calloc((size_t)n, sizeof(*pool->workers));
    if (pool->workers == NULL)
        goto out_of_memory;
    // Set only once the array exists, because clib_pool_destroy walks this many records. Records
    // the loop below has not reached still hold null events.
    pool->worker_count = n;
    if (!event_list_init(&pool->done_list, n) || !event_list_init(&pool->go_list, n))
        goto out_of_memory;
    for (int32_t i = 0; i < n; i++) {
        clib_pool_thread_t *worker = &pool->workers[i];
        worker->enabled = 1;
        worker->done_event = os_event_create(1, 0);
        worker->go_event = os_event_create(1, 0);
        worker->done_slot = &worker->done_event;
        worker->pool = pool;
        if (worker->done_event == NULL || worker->go_event == NULL)
            goto out_of_memory;
        pool->done_list.fields[i] = &worker->done_event;
        // Slot i of both lists belongs to worker i; clib_pool_run_round indexes workers and lists
        // with the same number. The handles are copies, so a worker's events must not be replaced
        // while the lists are in use.
        pool->done_list.handles[i] = worker->done_event;
        pool->go_list.fields[i] = &worker->go_event;
        pool->go_list.handles[i] = worker->go_event;
    }
    return CLIB_POOL_OK;

out_of_memory:
    clib_pool_destroy(pool);
    return CLIB_POOL_OUT_OF_MEMORY;
}

void clib_pool_assign_tasks(clib_pool_task_t *master_task, clib_pool_t *pool,
                            clib_pool_task_t **tasks, int32_t m)
{
    if (master_task != NULL)
        master_task->thread = pool->master;
    // A borrowed record keeps the task of its own pool. This pool's master task waits in
    // borrowed_master_task until clib_pool_switch_master_task puts it in the record.
    if (pool->own_master)
        pool->master->task = master_task;
    else
        pool->borrowed_master_task = master_task;
    for (int32_t i = 0; i < pool->worker_count; i++) {
        // With 3 workers and m = 2, workers 0 and 1 get tasks and worker 2 gets null, which also
        // removes a task left from an earlier assignment.
        clib_pool_task_t *task = (tasks != NULL && i < m) ? tasks[i] : NULL;
        pool->workers[i].task = task;
        if (task != NULL)
            task->thread = &pool->workers[i];
    }
}

void clib_pool_set_ideal_cpus(int32_t first, clib_pool_t *pool, int32_t processor_count)
{
    // Integer division: 8 processors and 3 workers give a spacing of 2, so with first = 0 the
    // master gets 0 and the workers 2, 4 and 6. With more threads than processors the spacing is 0
    // and all share first.
    int32_t spacing = processor_count / (pool->worker_count + 1);
    pool->master->ideal_processor = first;
    for (int32_t i = 0; i < pool->worker_count; i++)
        pool->workers[i].ideal_processor = first + (i + 1) * spacing;
}

void clib_event_set_sure(clib_event_t event)
{
    /* The state changes under the event's lock, so it is settled when the call returns; no
     * confirming wait afterwards (the owner of a finished event may free it the moment it sees
     * it set). */
    os_event_set(event);
}

void clib_event_reset_sure(clib_event_t event)
{
    os_event_reset(event);
}

void clib_pool_set_go_events(clib_event_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        os_event_set(list->handles[i]);
}

void clib_pool_reset_done_events(clib_event_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        os_event_reset(list->handles[i]);
}

void clib_pool_reset_master(clib_pool_t *pool)
{
    if (pool->own_master) {
        clib_pool_thread_t *master = pool->master;
        os_event_reset(master->done_event);
        os_event_reset(master->go_event);
        clib_event_reset_sure(pool->finished_event);
        // From here on wait_event_polling finds the gate open and returns from its first wait.
        clib_event_set_sure(pool->run_gate);
        os_thread_close(master->handle);
        // A null handle means no running thread to clib_pool_holder_run and clib_pool_holder_stop.
        master->handle = NULL;
        // A previous stop leaves the flag at 1, and the new master loop would end at once.
        master->quit = 0;
        master->pool = pool;
    } else if (pool->substitute_done != NULL) {
        // A borrowed-master pool without workers has no substitute events, hence the test above.
        os_event_reset(pool->substitute_done);
        os_event_reset(pool->substitute_go);
    }
}

void clib_pool_reset_workers(clib_pool_t *pool)
{
    for (int32_t i = 0; i < pool->worker_count; i++) {
        clib_pool_thread_t *worker = &pool->workers[i];
        // A finished worker leaves done set. It must be clear before the new thread starts,
        // because clib_pool_spawn_workers takes a set done event as proof that the worker is
        // parked.
        os_event_reset(worker->done_event);
        os_event_reset(worker->go_event);
        os_thread_close(worker->handle);
        worker->handle = NULL;
        worker->quit = 0;
        worker->pool = pool;
    }
    // A start that failed part way has shortened the lists; each new start tries all workers
    // again.
    pool->done_list.count = pool->worker_count;
    pool->go_list.count = pool->worker_count;
}

int clib_pool_spawn_workers(clib_pool_t *pool)
{
    int result = CLIB_POOL_OK;
    int32_t started = 0;
    while (started < pool->worker_count) {
        clib_pool_thread_t *worker = &pool->workers[started];
        if (os_thread_create(&worker->handle, clib_pool_worker_loop, worker) != 0) {
            result = CLIB_POOL_OUT_OF_MEMORY;
            break;
        }
        started++;
    }
    /* A worker that is not running must never be waited for, or every cycle would hang. */
    pool->done_list.count = started;
    // If the third of 5 threads fails, both counts become 2 and the cycles touch only workers 0
    // and 1.
    pool->go_list.count = started;
    /* A cycle begun before a new worker reached its loop would have its go signal cleared by
     * the worker's first step and its done signal taken for the end of a task never run. */
    os_event_wait_all(pool->done_list.handles, started, OS_WAIT_INFINITE);
    return result;
}

int clib_pool_start(void *argument, clib_pool_t *pool, os_thread_routine_t routine)
{
    // A callback must therefore be installed after the start; one set earlier is lost.
    pool->poll_callback = NULL;
    clib_pool_reset_master(pool);
    clib_pool_reset_workers(pool);
    /* Workers first: the master may run a cycle the moment it exists. */
    int result = clib_pool_spawn_workers(pool);
    if (!pool->own_master)
        return result;
    if (os_thread_create(&pool->master->handle, routine, argument != NULL ? argument : pool) != 0) {
        // No master thread exists, so the calling thread stands in for it and runs the final
        // cycle. The join must come before the handles are closed.
        clib_pool_quit_workers(pool);
        clib_pool_join_workers(pool);
        clib_pool_close_threads(pool);
        clib_event_set_sure(pool->finished_event);
        return CLIB_POOL_OUT_OF_MEMORY;
    }
    // Can report a worker that failed to start while the master and other workers run, so the pool
    // still has to be stopped.
    return result;
}

void clib_pool_run_round(clib_pool_t *pool)
{
    /* A worker with neither a task nor a quit to act on would wake only to signal done again:
     * it stays parked, and its done event, set since its last cycle, lets the wait pass it. A
     * run on fewer threads than the pool has workers (a draft on one thread) would otherwise
     * pay a wake-up and a wait per idle worker in every evaluation round. */
    const int32_t count = pool->go_list.count < pool->done_list.count ? pool->go_list.count
                                                                      : pool->done_list.count;
    for (int32_t i = 0; i < count; i++) {
        const clib_pool_thread_t *worker = &pool->workers[i];
        if (worker->task == NULL && !worker->quit)
            continue;
        // Done is cleared before go is set. In the other order a quick worker could finish first,
        // its done signal would be erased, and the wait below would never end.
        os_event_reset(pool->done_list.handles[i]);
        os_event_set(pool->go_list.handles[i]);
    }
    // Read from the master record, so a pool with a borrowed master must have its own task
    // switched in before the cycle.
    clib_pool_task_t *task = pool->master->task;
    if (task != NULL && task->run != NULL)
        task->run(task);
    os_event_wait_all(pool->done_list.handles, pool->done_list.count, OS_WAIT_INFINITE);
}

void clib_pool_quit_workers(clib_pool_t *pool)
{
    if (pool->worker_count == 0)
        return;
    clib_pool_thread_t *master = pool->master;
    /* A borrowed master's quit flag is its own pool's stop flag, read by that pool's threads
     * while this final cycle runs: raising it even briefly could stop their work. */
    int32_t saved_quit = master->quit;
    if (pool->own_master)
        master->quit = 1;
    master->task = NULL;
    for (int32_t i = 0; i < pool->worker_count; i++) {
        // The quit flag makes the round release a worker even without a task. With its task gone,
        // the worker wakes, does no work and leaves its loop.
        pool->workers[i].quit = 1;
        pool->workers[i].task = NULL;
    }
    clib_pool_run_round(pool);
    // After a stop the saved value is already 1 and the flag stays up; after a failed start it
    // returns to 0.
    if (pool->own_master)
        master->quit = saved_quit;
}

void clib_pool_join_workers(clib_pool_t *pool)
{
    for (int32_t i = 0; i < pool->worker_count; i++) {
        // Workers after a failed start have no thread, and their handles were nulled by the reset.
        if (pool->workers[i].handle != NULL)
            os_thread_join(pool->workers[i].handle, OS_WAIT_INFINITE);
    }
}

static void close_worker_threads(clib_pool_t *pool)
{
    // Kept apart from clib_pool_close_threads so that stopping a borrowed-master pool leaves the
    // master's handle alone.
    for (int32_t i = 0; i < pool->worker_count; i++) {
        os_thread_close(pool->workers[i].handle);
        pool->workers[i].handle = NULL;
    }
}

void clib_pool_close_threads(clib_pool_t *pool)
{
    if (pool->own_master && pool->master != NULL) {
        os_thread_close(pool->master->handle);
        pool->master->handle = NULL;
    }
    close_worker_threads(pool);
}

void clib_pool_switch_master_task(clib_pool_t *pool)
{
    // The swap undoes itself, so calls must come in pairs for the borrowed record to get its own
    // task back.
    clib_pool_task_t *task = pool->master->task;
    pool->master->task = pool->borrowed_master_task;
    pool->borrowed_master_task = task;
}

void clib_pool_stop(clib_pool_t *pool)
{
    if (pool->own_master) {
        clib_event_set_sure(pool->run_gate);
        // Only raises the flag: a master loop parked on its go event sees it when next woken,
        // which is why clib_pool_holder_stop also wakes it.
        pool->master->quit = 1;
        return;
    }
    clib_pool_thread_t *master = pool->master;
    /* The final cycle removes the master record's task; the record belongs to another pool, so
     * its own task is kept aside meanwhile. */
    clib_pool_switch_master_task(pool);
    master->done_slot = &pool->substitute_done;
    clib_pool_quit_workers(pool);
    clib_pool_join_workers(pool);
    close_worker_threads(pool);
    // With A in the record and B in the pool, the first swap puts B in the record, the final cycle
    // clears it, and this swap restores A and leaves the pool with null.
    clib_pool_switch_master_task(pool);
    master->done_slot = &master->done_event;
}

void clib_pool_destroy(clib_pool_t *pool)
{
    // A borrowed record belongs to another pool and is left untouched.
    if (pool->own_master && pool->master != NULL) {
        os_thread_close(pool->master->handle);
        clib_pool_master_record_close(pool->master);
        free(pool->master);
    }
    os_event_free(pool->finished_event);
    os_event_free(pool->run_gate);
    for (int32_t i = 0; i < pool->worker_count; i++) {
        os_thread_close(pool->workers[i].handle);
        clib_pool_master_record_close(&pool->workers[i]);
    }
    free(pool->workers);
    event_list_free(&pool->done_list);
    event_list_free(&pool->go_list);
    os_event_free(pool->substitute_done);
    os_event_free(pool->substitute_go);
    zero_record(pool, sizeof(*pool));
}

void clib_pool_wake_master(clib_pool_t *pool)
{
    // Done is cleared before go is set, so that a later wait on done sees the end of the new cycle
    // and not the idle state before it.
    clib_event_reset_sure(pool->master->done_event);
    os_event_set(pool->master->go_event);
}

void clib_pool_thread_prepare(clib_pool_thread_t *record)
{
    // Must run on the thread that the record describes, since its identity is taken from the
    // caller.
    pthread_t self = pthread_self();
    os_thread_set_ideal_processor(self, record->ideal_processor);
    /* FALSE on the original platform: dynamic priority boosting stays on. */
    os_thread_set_priority_boost(self, 0);
    record->handle_copy = self;
    record->id = os_thread_current_id();
}

int32_t clib_pool_worker_loop(void *argument)
{
    clib_pool_thread_t *self = (clib_pool_thread_t *)argument;
    clib_pool_thread_prepare(self);
    while (!self->quit) {
        /* Cleared before done is signalled, so one go cannot run the task twice. */
        os_event_reset(self->go_event);
        // One signal serves two purposes: the first tells clib_pool_spawn_workers that the worker
        // is parked, later ones end a cycle.
        os_event_signal_and_wait(self->done_event, self->go_event, OS_WAIT_INFINITE);
        // Read after waking, so a task assigned between cycles is the one that runs. A disabled
        // worker skips it but still signals done on the next pass.
        clib_pool_task_t *task = self->task;
        if (self->enabled && task != NULL && task->run != NULL)
            task->run(task);
    }
    clib_event_reset_sure(self->go_event);
    // The quitting cycle waits for this last signal; without it clib_pool_run_round would not
    // return.
    clib_event_set_sure(self->done_event);
    return 0;
}

int32_t clib_pool_master_loop(void *argument)
{
    clib_pool_t *pool = (clib_pool_t *)argument;
    clib_pool_thread_t *master = pool->master;
    clib_pool_thread_prepare(master);
    os_event_wait_all(pool->done_list.handles, pool->done_list.count, OS_WAIT_INFINITE);
    while (!master->quit) {
        os_event_reset(master->go_event);
        os_event_signal_and_wait(master->done_event, master->go_event, OS_WAIT_INFINITE);
        // Checked again after waking, so that a wake meant to end the loop does not run one more
        // cycle.
        if (master->quit)
            break;
        clib_pool_run_round(pool);
    }
    clib_pool_quit_workers(pool);
    clib_pool_join_workers(pool);
    if (pool->own_master)
        clib_event_set_sure(pool->finished_event);
    return 0;
}

int clib_pool_holder_init(clib_pool_holder_t *holder)
{
    memset(holder, 0, sizeof(*holder));
    holder->processor_count = os_processor_count();
    // The zeroed pool has a worker count of 0, which the other holder functions take as having no
    // pool.
    if (holder->processor_count <= 1)
        return CLIB_POOL_OK;
    int32_t workers = holder->processor_count - 1;
    if (clib_pool_init(NULL, &holder->pool, workers) != CLIB_POOL_OK)
        return CLIB_POOL_OUT_OF_MEMORY;
    clib_pool_set_ideal_cpus(0, &holder->pool, holder->processor_count);
    holder->worker_tasks = (clib_pool_task_t **)calloc((size_t)workers, sizeof(*holder->worker_tasks));
    if (holder->worker_tasks == NULL) {
        clib_pool_destroy(&holder->pool);
        return CLIB_POOL_OUT_OF_MEMORY;
    }
    return CLIB_POOL_OK;
}

int clib_pool_holder_start(clib_pool_holder_t *holder)
{
    clib_pool_t *pool = &holder->pool;
    if (pool->worker_count == 0)
        return CLIB_POOL_OK;
    // The pointers are copied into the thread records here; changing the holder's worker_tasks
    // later has no effect until the next start.
    clib_pool_assign_tasks(holder->master_task, pool, holder->worker_tasks, pool->worker_count);
    return clib_pool_start(pool, pool, clib_pool_master_loop);
}

void clib_pool_holder_run(clib_pool_holder_t *holder)
{
    clib_pool_t *pool = &holder->pool;
    if (pool->worker_count == 0 || pool->master->handle == NULL) {
        clib_pool_task_t *task = holder->master_task;
        if (task != NULL && task->run != NULL)
            task->run(task);
        return;
    }
    // The master may still be on its way to parking. A go signal set before that would be cleared
    // by the loop's own reset, and the cycle would be lost.
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
    clib_pool_wake_master(pool);
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
}

void clib_pool_holder_stop(clib_pool_holder_t *holder)
{
    clib_pool_t *pool = &holder->pool;
    if (pool->worker_count == 0 || pool->master->handle == NULL)
        return;
    os_event_wait(pool->master->done_event, OS_WAIT_INFINITE);
    // Set before the wake, because the loop tests the flag as soon as it wakes.
    pool->master->quit = 1;
    clib_pool_wake_master(pool);
    // The ending loop does not signal done again, so its end is awaited by joining the thread.
    os_thread_join(pool->master->handle, OS_WAIT_INFINITE);
    clib_pool_close_threads(pool);
}

void clib_pool_holder_free(clib_pool_holder_t *holder)
{
    clib_pool_destroy(&holder->pool);
    free(holder->worker_tasks);
    holder->worker_tasks = NULL;
}

void wait_event_polling(clib_pool_t *pool)
{
    // If the gate opens after 250 ms, two slices time out and the third wait returns. A raised
    // quit flag is noticed at the end of the current slice. Nothing is returned, so the caller
    // must read the flag itself to tell why the wait ended.
    while (os_event_wait(pool->run_gate, CLIB_POOL_WAIT_SLICE_MS) == OS_WAIT_TIMEOUT &&
           !pool->master->quit) {
        if (pool->poll_callback != NULL && pool->poll_callback(pool->poll_argument) == 0)
            break;
    }
}
