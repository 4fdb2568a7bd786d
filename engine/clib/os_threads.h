/*
 * os_threads: the engine's thread and event layer on POSIX threads.
 *
 * The engine's pool code was designed around kernel events that are either signalled or not;
 * os_event_t keeps that model with a mutex and a condition variable, so a signal given before
 * anyone waits is never lost. Threads are handles that can be joined with a time limit and
 * closed independently of the thread's life (closing a running thread detaches it). Every wait
 * measures its time limit on the monotonic clock; nothing here reads the process CPU clock.
 */
#ifndef QRV_OS_THREADS_H
#define QRV_OS_THREADS_H

#include <atomic>
#include <pthread.h>
#include <stdint.h>

/* A 32-bit flag or counter shared between threads. */
typedef std::atomic<int32_t> os_atomic_int32_t;
/* A 64-bit value shared between threads. */
typedef std::atomic<int64_t> os_atomic_int64_t;

/* Results of the waits. */
#define OS_WAIT_SIGNALED 0
#define OS_WAIT_TIMEOUT 1
/* A time limit that never expires. */
#define OS_WAIT_INFINITE (-1)

typedef struct os_event_t os_event_t;
typedef struct os_thread_t os_thread_t;
typedef struct os_critical_section_t os_critical_section_t;

/* The routine of a thread started by os_thread_create; its result is the thread's exit code. */
typedef int32_t (*os_thread_routine_t)(void *argument);

/* Number of processors this process may run on (its CPU affinity mask), at least 1. */
int32_t os_processor_count(void);

/* Creates an event, signalled or clear. A manual-reset event stays signalled until it is reset;
 * an auto-reset event is cleared by the one wait that it releases. Returns null when the heap is
 * exhausted. */
os_event_t *os_event_create(int manual_reset, int initially_set);
/* Frees an event (null is allowed). No thread may be waiting on it. */
void os_event_free(os_event_t *event);
void os_event_set(os_event_t *event);
void os_event_reset(os_event_t *event);
/* Waits until the event is signalled or timeout_ms milliseconds have passed (OS_WAIT_INFINITE:
 * no limit, 0: only tests the state). Returns OS_WAIT_SIGNALED or OS_WAIT_TIMEOUT. */
int os_event_wait(os_event_t *event, int32_t timeout_ms);
/* Signals one event, then waits on another, as os_event_wait does. */
int os_event_signal_and_wait(os_event_t *signal, os_event_t *wait, int32_t timeout_ms);
/* Waits until every one of count events is signalled, within one time limit for all. Meant for
 * manual-reset events that nobody clears during the wait: the events are waited for one after
 * the other, so an event that is cleared again after its turn does not hold the wait. */
int os_event_wait_all(os_event_t *const *events, int32_t count, int32_t timeout_ms);

/* Starts a thread on routine(argument) and stores its handle in *thread. Returns 0, or non-zero
 * when the thread could not be started (*thread is then null). */
int os_thread_create(os_thread_t **thread, os_thread_routine_t routine, void *argument);
/* Waits until the thread has ended (see os_event_wait for timeout_ms); returns OS_WAIT_SIGNALED
 * or OS_WAIT_TIMEOUT. One thread at a time may wait for a given handle. */
int os_thread_join(os_thread_t *thread, int32_t timeout_ms);
/* Releases the handle (null is allowed). A thread that still runs goes on detached and releases
 * its resources itself when it ends; a thread may close its own handle. */
void os_thread_close(os_thread_t *thread);
/* The POSIX thread of a handle, e.g. for pthread_getcpuclockid while the thread runs. */
pthread_t os_thread_native(const os_thread_t *thread);
/* The kernel's id of the calling thread. */
uint32_t os_thread_current_id(void);
/* Scheduling hints of the original platform that have no Linux meaning: accepted and ignored,
 * so that callers keep their logic. Both report success (1). */
int os_thread_set_ideal_processor(pthread_t thread, int32_t processor);
int os_thread_set_priority_boost(pthread_t thread, int disable_boost);
/* Lets the next successes_first calls of os_thread_create succeed and the failures calls after
 * them fail, so that tests can reach the paths taken when the system refuses a thread. */
void os_thread_simulate_create_failures(int32_t successes_first, int32_t failures);

/* Calls each(data, i) once for every i below count, on the calling thread and up to threads - 1
 * helper threads that take the next index as they finish one; returns when every call has
 * returned. Meant for freeing what many threads built: the blocks go back to their threads' heap
 * arenas, and one thread freeing them all waits on each arena in turn. The helpers are plain
 * threads outside os_thread_create and its simulated failures; when the system refuses one, the
 * threads that did start do the work. */
void os_parallel_each(int32_t count, int32_t threads, void (*each)(void *data, int32_t index),
                      void *data);

/* A lock that its owner may enter again (each enter needs its leave). Null when out of memory. */
os_critical_section_t *os_critical_section_create(void);
void os_critical_section_free(os_critical_section_t *section);
void os_critical_section_enter(os_critical_section_t *section);
void os_critical_section_leave(os_critical_section_t *section);

/* CPU time spent by one thread (kernel plus user), in 100-nanosecond units. Any thread may read
 * the record's thread while it runs; the record itself belongs to one thread. */
typedef struct thread_cpu_time_t {
    pthread_t thread;
    int64_t start;
    int64_t end;
    int64_t total;
} thread_cpu_time_t;

/* Binds the record to the calling thread and zero-fills its times. */
void thread_cpu_time_init(thread_cpu_time_t *record);
/* The CPU time of the record's thread now, in 100 ns; 0 when the clock cannot be read (a thread
 * that ended). */
int64_t thread_cpu_time_now(const thread_cpu_time_t *record);
void thread_cpu_time_start(thread_cpu_time_t *record);
/* Reads the time again as the end and adds end - start to the total. */
void thread_cpu_time_stop(thread_cpu_time_t *record);

#endif
