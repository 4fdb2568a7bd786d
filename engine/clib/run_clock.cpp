/*
 * Answers time readings from the first source that applies: an installed hook, the work counter,
 * or the OS clock. The three atomics are shared by every caller, so switching source affects all
 * threads. Work is counted in microseconds but read in milliseconds.
 */
#include "run_clock.h"

#include <atomic>
#include <time.h>

#include "os_layer.h"

static std::atomic<run_clock_fn> clock_hook{nullptr};
static std::atomic<int> work_on{0};
static std::atomic<int64_t> work_us{0};

int64_t run_clock_peek(void)
{
    run_clock_fn hook = clock_hook.load();
    if (hook != nullptr)
        return hook();
    // Whole milliseconds only: 1999 microseconds read as 1.
    if (work_on.load(std::memory_order_relaxed) != 0)
        return work_us.load(std::memory_order_relaxed) / 1000;
    return os_milliseconds();
}

int64_t run_clock_now(void)
{
    /* On the work clock every reading costs a microsecond, so a loop that waits for a deadline
     * without doing any work still reaches it. */
    if (clock_hook.load() == nullptr && work_on.load(std::memory_order_relaxed) != 0)
        return (work_us.fetch_add(1, std::memory_order_relaxed) + 1) / 1000;
    return run_clock_peek();
}

void run_clock_set_hook(run_clock_fn hook)
{
    clock_hook.store(hook);
}

void run_clock_use_work(int on)
{
    // Switching off clears the count too, so a caller must read its total with run_clock_work_us
    // first.
    work_us.store(0);
    work_on.store(on != 0 ? 1 : 0);
}

int run_clock_work_on(void)
{
    return work_on.load(std::memory_order_relaxed);
}

void run_clock_work_add(int64_t microseconds)
{
    if (work_on.load(std::memory_order_relaxed) != 0 && microseconds > 0)
        work_us.fetch_add(microseconds, std::memory_order_relaxed);
}

int64_t run_clock_work_us(void)
{
    return work_us.load(std::memory_order_relaxed);
}

void run_clock_sleep(int64_t ms)
{
    if (ms <= 0)
        return;
    if (work_on.load(std::memory_order_relaxed) != 0) {
        work_us.fetch_add(ms * 1000, std::memory_order_relaxed);
        return;
    }
    // 1500 ms becomes 1 second and 500000000 nanoseconds, keeping the nanosecond part below one
    // second.
    struct timespec slice = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    nanosleep(&slice, NULL);
}
