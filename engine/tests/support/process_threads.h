/* Thread census of the test process, read from /proc/self/task.
 *
 * A joined thread can still be listed for a moment: the kernel wakes the joiner when the thread
 * clears its id, before the task is reaped. Checks that a thread has ended therefore wait for the
 * listing to settle (at most 5 s) instead of reading it once. */
#pragma once

#include <dirent.h>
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
