// The processor time of the whole process, every thread summed, for tests that bound the work a
// run does after a stop. A shared machine stretches the wall clock of that work (a test's threads
// wait for a processor), but hardly its processor time, and a stop that goes unheard keeps a
// thread of the run busy until its loop ends, which the processor time counts in full.
#pragma once

#include <time.h>

#include <chrono>
#include <thread>

inline double processor_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Sleeps until the process has spent `seconds` more processor time (a run's threads working),
// or until `wall_limit` has passed: a point well into a run's work however busy the machine.
inline void sleep_for_processor_seconds(double seconds, std::chrono::seconds wall_limit)
{
    const double until = processor_seconds() + seconds;
    const auto give_up = std::chrono::steady_clock::now() + wall_limit;
    while (processor_seconds() < until && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
