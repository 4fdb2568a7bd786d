#include "os_threads.h"
#include "run_clock.h"

#include <assert.h>
#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>
#include <time.h>
#include <unistd.h>

struct os_event_t {
    std::mutex lock;
    std::condition_variable changed;
    bool set;
    bool manual_reset;
};

/*
 * A thread's handle and the thread itself share this block; whichever lets go last frees it, so a
 * thread whose handle was closed early (detached) never touches freed memory when it ends.
 */
struct os_thread_t {
    pthread_t native;
    os_thread_routine_t routine;
    void *argument;
    std::mutex lock;
    std::condition_variable ended_signal;
    bool ended;  /* the routine has returned (under lock) */
    bool joined; /* pthread_join done (only the handle's owner touches it) */
    std::atomic<int32_t> references;
};

struct os_critical_section_t {
    std::recursive_mutex lock;
};

typedef std::chrono::steady_clock os_clock;

static std::atomic<int32_t> simulated_create_successes{0};
static std::atomic<int32_t> simulated_create_failures{0};
static std::mutex simulation_lock;
/* The handle of the calling thread when os_thread_create started it: a thread may run before
 * its creator has seen pthread_create return, so it must not read its own native id from the
 * handle. */
static thread_local os_thread_t *current_thread = NULL;

int32_t os_processor_count(void)
{
    /* The affinity mask may be larger than cpu_set_t on very big machines: grow until it fits. */
    for (int cpus = 1024; cpus <= 1024 * 64; cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == NULL)
            break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int ok = sched_getaffinity(0, size, set) == 0;
        int count = ok ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (ok)
            return count > 0 ? count : 1;
        if (errno != EINVAL)
            break;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int32_t)online : 1;
}

os_event_t *os_event_create(int manual_reset, int initially_set)
{
    os_event_t *event = new (std::nothrow) os_event_t;
    if (event == NULL)
        return NULL;
    event->set = initially_set != 0;
    event->manual_reset = manual_reset != 0;
    return event;
}

void os_event_free(os_event_t *event)
{
    delete event;
}

void os_event_set(os_event_t *event)
{
    assert(event != NULL);
    /* Notified under the lock: once the setter lets go of the lock it no longer touches the
     * event, so a waiter may free it as soon as its wait returns. */
    std::lock_guard<std::mutex> guard(event->lock);
    event->set = true;
    if (event->manual_reset)
        event->changed.notify_all();
    else
        event->changed.notify_one();
}

void os_event_reset(os_event_t *event)
{
    assert(event != NULL);
    std::lock_guard<std::mutex> guard(event->lock);
    event->set = false;
}

/* Waits until the event is set or the deadline passes; infinite ignores the deadline. */
static int event_wait_until(os_event_t *event, bool infinite, os_clock::time_point deadline)
{
    assert(event != NULL);
    std::unique_lock<std::mutex> guard(event->lock);
    if (infinite) {
        event->changed.wait(guard, [event] { return event->set; });
    } else if (!event->changed.wait_until(guard, deadline, [event] { return event->set; })) {
        return OS_WAIT_TIMEOUT;
    }
    if (!event->manual_reset)
        event->set = false;
    return OS_WAIT_SIGNALED;
}

static os_clock::time_point deadline_after(int32_t timeout_ms)
{
    return os_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

int os_event_wait(os_event_t *event, int32_t timeout_ms)
{
    bool infinite = timeout_ms == OS_WAIT_INFINITE;
    return event_wait_until(event, infinite, infinite ? os_clock::time_point() : deadline_after(timeout_ms));
}

int os_event_signal_and_wait(os_event_t *signal, os_event_t *wait, int32_t timeout_ms)
{
    os_event_set(signal);
    return os_event_wait(wait, timeout_ms);
}

int os_event_wait_all(os_event_t *const *events, int32_t count, int32_t timeout_ms)
{
    bool infinite = timeout_ms == OS_WAIT_INFINITE;
    os_clock::time_point deadline = infinite ? os_clock::time_point() : deadline_after(timeout_ms);
    for (int32_t i = 0; i < count; i++) {
        if (event_wait_until(events[i], infinite, deadline) != OS_WAIT_SIGNALED)
            return OS_WAIT_TIMEOUT;
    }
    return OS_WAIT_SIGNALED;
}

static void thread_release(os_thread_t *thread)
{
    if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete thread;
}

static void *thread_main(void *argument)
{
    os_thread_t *thread = (os_thread_t *)argument;
    current_thread = thread;
    thread->routine(thread->argument);
    current_thread = NULL;
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->ended = true;
        thread->ended_signal.notify_all();
    }
    thread_release(thread);
    return NULL;
}

int os_thread_create(os_thread_t **result, os_thread_routine_t routine, void *argument)
{
    *result = NULL;
    if (simulated_create_failures.load() > 0) {
        std::lock_guard<std::mutex> guard(simulation_lock);
        if (simulated_create_successes > 0) {
            simulated_create_successes--;
        } else if (simulated_create_failures > 0) {
            simulated_create_failures--;
            return 1;
        }
    }
    os_thread_t *thread = new (std::nothrow) os_thread_t;
    if (thread == NULL)
        return 1;
    thread->routine = routine;
    thread->argument = argument;
    thread->ended = false;
    thread->joined = false;
    thread->references.store(2); /* the handle and the running thread */
    /* Stored before the thread exists, so that the new thread finds its handle in its caller's
     * record (a master thread may close its own handle at once). */
    *result = thread;
    if (pthread_create(&thread->native, NULL, thread_main, thread) != 0) {
        *result = NULL;
        delete thread;
        return 1;
    }
    return 0;
}

int os_thread_join(os_thread_t *thread, int32_t timeout_ms)
{
    assert(thread != NULL);
    if (thread->joined)
        return OS_WAIT_SIGNALED;
    {
        std::unique_lock<std::mutex> guard(thread->lock);
        if (timeout_ms == OS_WAIT_INFINITE) {
            thread->ended_signal.wait(guard, [thread] { return thread->ended; });
        } else if (!thread->ended_signal.wait_until(guard, deadline_after(timeout_ms),
                                                    [thread] { return thread->ended; })) {
            return OS_WAIT_TIMEOUT;
        }
    }
    /* The routine has returned, so this only waits for the thread's last few instructions. */
    pthread_join(thread->native, NULL);
    thread->joined = true;
    return OS_WAIT_SIGNALED;
}

void os_thread_close(os_thread_t *thread)
{
    if (thread == NULL)
        return;
    if (!thread->joined)
        pthread_detach(thread == current_thread ? pthread_self() : thread->native);
    thread_release(thread);
}

pthread_t os_thread_native(const os_thread_t *thread)
{
    assert(thread != NULL);
    return thread == current_thread ? pthread_self() : thread->native;
}

uint32_t os_thread_current_id(void)
{
    return (uint32_t)gettid();
}

int os_thread_set_ideal_processor(pthread_t thread, int32_t processor)
{
    /* An ideal processor is a preference, not a binding; Linux's scheduler spreads the threads
     * well on its own, and pinning them would only hurt when other work shares the machine. */
    (void)thread;
    (void)processor;
    return 1;
}

int os_thread_set_priority_boost(pthread_t thread, int disable_boost)
{
    (void)thread;
    (void)disable_boost;
    return 1;
}

void os_thread_simulate_create_failures(int32_t successes_first, int32_t failures)
{
    std::lock_guard<std::mutex> guard(simulation_lock);
    simulated_create_successes = successes_first > 0 ? successes_first : 0;
    simulated_create_failures = failures > 0 ? failures : 0;
}

os_critical_section_t *os_critical_section_create(void)
{
    return new (std::nothrow) os_critical_section_t;
}

void os_critical_section_free(os_critical_section_t *section)
{
    delete section;
}

void os_critical_section_enter(os_critical_section_t *section)
{
    section->lock.lock();
}

void os_critical_section_leave(os_critical_section_t *section)
{
    section->lock.unlock();
}

void thread_cpu_time_init(thread_cpu_time_t *record)
{
    record->thread = pthread_self();
    record->start = 0;
    record->end = 0;
    record->total = 0;
}

int64_t thread_cpu_time_now(const thread_cpu_time_t *record)
{
    /* The work clock stands for every thread's CPU time: 100-ns units. */
    if (run_clock_work_on())
        return run_clock_work_us() * 10;
    clockid_t clock;
    if (pthread_getcpuclockid(record->thread, &clock) != 0)
        return 0;
    struct timespec now;
    if (clock_gettime(clock, &now) != 0)
        return 0;
    return (int64_t)now.tv_sec * 10000000 + (int64_t)now.tv_nsec / 100;
}

void thread_cpu_time_start(thread_cpu_time_t *record)
{
    record->start = thread_cpu_time_now(record);
}

void thread_cpu_time_stop(thread_cpu_time_t *record)
{
    record->end = thread_cpu_time_now(record);
    record->total += record->end - record->start;
}

void os_parallel_each(int32_t count, int32_t threads, void (*each)(void *data, int32_t index),
                      void *data)
{
    if (count <= 0)
        return;
    if (threads > count)
        threads = count;
    std::atomic<int32_t> next{0};
    const auto work = [&] {
        for (int32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            each(data, i);
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(threads > 1 ? (size_t)threads - 1 : 0);
        for (int32_t t = 1; t < threads; t++)
            helpers.emplace_back(work);
    } catch (const std::system_error &) {
        /* Fewer helpers: the started ones and the caller share the work. */
    } catch (const std::bad_alloc &) {
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
}
