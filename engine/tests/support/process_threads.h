/* Thread census of the test process, read from /proc/self/task.
 *
 * A joined thread can still be listed for a moment: the kernel wakes the joiner when the thread
 * clears its id, before the task is reaped. Checks that a thread has ended therefore wait for the
 * listing to settle (at most 5 s) instead of reading it once. */
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

/* Threads of this process now, or -1 when /proc is not readable. */
static inline int process_thread_count()
{
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    int count = 0;
    while (struct dirent *entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

/* True once `done()` holds, polled every millisecond; false after 5 s. */
template <class Done> static inline bool process_threads_wait_until(Done done)
{
    for (int i = 0; i < 5000; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return done();
}

/* True once the process is back to `expected` threads; false after 5 s. */
static inline bool process_threads_settle_at(int expected)
{
    return process_threads_wait_until([expected] { return process_thread_count() == expected; });
}

/* True while the thread with kernel id `id` is listed in this process. */
static inline bool process_thread_listed(unsigned id)
{
    struct stat info;
    return stat(("/proc/self/task/" + std::to_string(id)).c_str(), &info) == 0;
}

/* Pins the process to the first `count` processors of its affinity set, which goes to *saved
 * for the test to put back. The processors pinned (fewer when the set has fewer), or -1 when
 * the affinity could not be read or set. */
static inline int process_pin_first_processors(cpu_set_t *saved, int count)
{
    if (sched_getaffinity(0, sizeof(*saved), saved) != 0)
        return -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
        if (CPU_ISSET(cpu, saved)) {
            CPU_SET(cpu, &set);
            taken++;
        }
    return sched_setaffinity(0, sizeof(set), &set) == 0 ? taken : -1;
}
