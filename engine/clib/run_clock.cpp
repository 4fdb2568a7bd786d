#include "run_clock.h"

#include <atomic>

#include "os_layer.h"

static std::atomic<run_clock_fn> clock_hook{nullptr};

int64_t run_clock_now(void)
{
    run_clock_fn hook = clock_hook.load();
    return hook != nullptr ? hook() : os_milliseconds();
}

void run_clock_set_hook(run_clock_fn hook)
{
    clock_hook.store(hook);
}
