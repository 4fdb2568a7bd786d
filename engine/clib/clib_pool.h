/*
 * clib_pool: the engine's fork-join worker pool.
 *
 * One thread, the master, runs cycles: it releases every worker on its task, runs a task of its
 * own, and goes on only when every worker has finished. Workers are created once per run and
 * park on their go event between cycles. A pool owns its master record (the master is then a
 * thread the pool starts: the generic master loop below or a routine of the caller, such as the
 * nesting thread) or borrows the record of a thread that already exists.
 *
 * Synchronisation is by the events alone: a task may read what the master wrote before the cycle
 * began, the master may read what the tasks wrote once the cycle has ended, and the tasks of one
 * cycle must not write the same data. Only the master's thread runs cycles.
 */
#ifndef QRV_CLIB_POOL_H
#define QRV_CLIB_POOL_H

#include "os_threads.h"

#include <stdint.h>

/* Result of the pool operations that can fail. */
#define CLIB_POOL_OK 0
#define CLIB_POOL_OUT_OF_MEMORY 2

/* The engine's own cap on the threads of its pools, a run's and the model's preparation pool
 * (the overlap context has 16 worker slots). */
#define CLIB_POOL_THREAD_LIMIT 16

typedef os_event_t *clib_event_t;

typedef struct clib_pool_thread_t clib_pool_thread_t;
typedef struct clib_pool_t clib_pool_t;
typedef struct clib_pool_task_t clib_pool_task_t;

typedef void (*clib_pool_task_run_t)(clib_pool_task_t *task);
/* Answers non-zero while the polling wait should go on waiting. */
typedef int (*clib_pool_poll_t)(void *argument);

/* The header that every task object of the engine begins with. */
struct clib_pool_task_t {
    clib_pool_thread_t *thread; /* the thread record that runs the task, set on assignment */
    int32_t owner_word;         /* the task owner's; the pool never touches it */
    clib_pool_task_run_t run;
};

/* One thread of a pool (a worker or the master). */
struct clib_pool_thread_t {
    os_thread_t *handle;
    uint32_t id;                 /* kernel thread id, written by the thread when it starts */
    int32_t ideal_processor;     /* a hint only, see os_thread_set_ideal_processor */
    os_atomic_int32_t quit;      /* for the master: the engine's stop flag, polled by other threads */
    os_atomic_int32_t enabled;   /* 1 at creation; a worker runs its task only while it is set */
    clib_event_t done_event;     /* manual reset; set by the thread while it is idle */
    clib_event_t go_event;       /* manual reset; set to start one cycle */
    clib_event_t *done_slot;     /* the event standing for this thread's done signal */
    pthread_t handle_copy;       /* the thread itself, written by the thread when it starts */
    clib_pool_t *pool;
    clib_pool_task_t *task;
};

/* The done or go events of a pool's workers, in worker order. */
typedef struct clib_event_list_t {
    clib_event_t **fields;  /* the event fields in the worker records */
    clib_event_t *handles;  /* the events themselves */
    int32_t count;          /* the workers whose threads run (all of them unless a start failed) */
} clib_event_list_t;

struct clib_pool_t {
    clib_pool_thread_t *master;
    clib_event_t finished_event; /* own master only; set while no master thread runs */
    clib_event_t run_gate;       /* own master only; set at start and at stop, never cleared */
    int32_t own_master;
    clib_event_t substitute_done; /* borrowed master only; substitute_go must follow it */
    clib_event_t substitute_go;
    clib_pool_task_t *borrowed_master_task;
    clib_event_list_t done_list;
    clib_event_list_t go_list;
    clib_pool_thread_t *workers;
    int32_t worker_count;
    void *poll_argument;
    clib_pool_poll_t poll_callback;
    int32_t owner_word; /* the pool's user's; the pool never touches it */
};

/* A pool sized to the machine: one worker per processor less one and a master loop. */
typedef struct clib_pool_holder_t {
    clib_pool_task_t *master_task;
    clib_pool_task_t **worker_tasks; /* one entry per worker, null until the user fills it */
    clib_pool_t pool;
    int32_t processor_count;
} clib_pool_holder_t;

/* Sets up a pool of n workers (none when n <= 0). With a null master the pool gets a master
 * record of its own, a finished event (set) and a run gate (clear); with a borrowed master it
 * gets the two substitute events instead. No thread is started. Returns CLIB_POOL_OK, or
 * CLIB_POOL_OUT_OF_MEMORY with everything released again (the pool is then zero-filled). */
int clib_pool_init(clib_pool_thread_t *master, clib_pool_t *pool, int32_t n);
/* Sets up a thread record to serve as a master: zero-filled, enabled, done and go events clear.
 * Returns CLIB_POOL_OK or CLIB_POOL_OUT_OF_MEMORY (nothing is then held). */
int clib_pool_master_record_init(clib_pool_thread_t *record);
/* Frees the events of a record set up by clib_pool_master_record_init (not the record). */
void clib_pool_master_record_close(clib_pool_thread_t *record);
/* Binds the master task to the master record (own master) or to the pool (borrowed master) and
 * task i to worker i for i < m; the other workers get no task. Null tasks are allowed. */
void clib_pool_assign_tasks(clib_pool_task_t *master_task, clib_pool_t *pool,
                            clib_pool_task_t **tasks, int32_t m);
/* Spreads the threads: the master gets `first`, worker i gets
 * first + (i + 1) * (processor_count / (worker_count + 1)). */
void clib_pool_set_ideal_cpus(int32_t first, clib_pool_t *pool, int32_t processor_count);
/* Starts the pool: clears the poll callback, resets master and workers, starts the workers and
 * waits until each is parked, then (own master) starts the master thread on routine(argument),
 * the pool itself standing in for a null argument. When a worker cannot be started the pool
 * runs with the workers started before it and CLIB_POOL_OUT_OF_MEMORY is returned. When the
 * master thread cannot be started the workers are let go again, the finished event is set and
 * CLIB_POOL_OUT_OF_MEMORY is returned. */
int clib_pool_start(void *argument, clib_pool_t *pool, os_thread_routine_t routine);
/* Own master: clears its done and go events and the finished event, sets the run gate, closes
 * the old master thread handle, clears the quit flag. Borrowed master: clears the substitutes. */
void clib_pool_reset_master(clib_pool_t *pool);
/* Per worker: clears done and go, closes the old thread handle, clears quit. */
void clib_pool_reset_workers(clib_pool_t *pool);
/* Starts one thread per worker record on clib_pool_worker_loop and returns once every started
 * worker is parked. Stops at the first thread that cannot be started: the cycles then involve
 * only the workers before it, and CLIB_POOL_OUT_OF_MEMORY is returned. */
int clib_pool_spawn_workers(clib_pool_t *pool);
/* One fork-join cycle on the calling thread, which must be the master's: releases every worker
 * that has a task or is to quit, runs the master record's task (when there is one) and waits
 * until every released worker is done. The others stay parked, their done events set. */
void clib_pool_run_round(clib_pool_t *pool);
/* Own master: sets the run gate and the master's quit flag and returns (any thread may call it;
 * the master ends the pool). Borrowed master (the master's thread only): lets the workers leave,
 * joins and closes them, with the master record's task and done slot put aside meanwhile. */
void clib_pool_stop(clib_pool_t *pool);
/* The final cycle: every worker leaves its loop (master's thread only; nothing with no workers).
 * The master's task is removed. */
void clib_pool_quit_workers(clib_pool_t *pool);
/* Waits without limit until every started worker thread has ended. */
void clib_pool_join_workers(clib_pool_t *pool);
/* Closes the master thread handle (own master) and every worker's handle. */
void clib_pool_close_threads(clib_pool_t *pool);
/* Releases everything the pool holds; its threads must have ended. A zero-filled pool is fine. */
void clib_pool_destroy(clib_pool_t *pool);
/* Clears the master's done event and sets its go event: a parked master loop runs one cycle. */
void clib_pool_wake_master(clib_pool_t *pool);
/* Swaps the master record's task with the pool's borrowed-master task, so that a pool with a
 * borrowed master runs its own master task in the cycles between two swaps. */
void clib_pool_switch_master_task(clib_pool_t *pool);
void clib_pool_set_go_events(clib_event_list_t *list);
void clib_pool_reset_done_events(clib_event_list_t *list);
/* Set or clear an event; the new state is seen by every later wait once the call returns. */
void clib_event_set_sure(clib_event_t event);
void clib_event_reset_sure(clib_event_t event);
/* What a pool thread does first: scheduling hints, and its own handle and id into its record.
 * A master routine of the caller (such as the nesting thread) calls it on the master record. */
void clib_pool_thread_prepare(clib_pool_thread_t *record);
/* Thread routine of a worker; the argument is its clib_pool_thread_t. */
int32_t clib_pool_worker_loop(void *record);
/* Thread routine of a master that only runs cycles when woken (clib_pool_wake_master); the
 * argument is the pool. Ends when woken with its quit flag set: the workers quit and are joined,
 * and the finished event is set. */
int32_t clib_pool_master_loop(void *pool);

/* Sizes the holder to the processors of this process: with more than one, an own-master pool
 * of processor count - 1 workers, the master on processor 0 and worker i on i + 1, and a zeroed
 * worker task array; with one, no pool at all. Returns CLIB_POOL_OK or CLIB_POOL_OUT_OF_MEMORY
 * (the holder has no pool then). */
int clib_pool_holder_init(clib_pool_holder_t *holder);
/* Assigns the holder's tasks and starts the master loop and the workers (nothing without a
 * pool). Result as for clib_pool_start. */
int clib_pool_holder_start(clib_pool_holder_t *holder);
/* Runs every task of the holder once and returns when all have finished; without a running
 * pool the master task alone runs on the calling thread. */
void clib_pool_holder_run(clib_pool_holder_t *holder);
/* Waits until the master is idle, makes it end the pool, joins it and closes every handle
 * (nothing without a running pool). */
void clib_pool_holder_stop(clib_pool_holder_t *holder);
/* Releases the pool and the task array of a stopped holder. */
void clib_pool_holder_free(clib_pool_holder_t *holder);

/* Longest slice of a wait in wait_event_polling: every slice ends with a look at the quit flag. */
#define CLIB_POOL_WAIT_SLICE_MS 100

/* The pause gate of the placement steps: waits on the pool's run gate in 100 ms slices while the
 * master's quit flag is clear, until the gate opens or the installed check callback says 0. */
void wait_event_polling(clib_pool_t *pool);

#endif
