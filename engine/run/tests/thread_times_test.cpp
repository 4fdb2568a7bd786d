#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "manager.h"

namespace {

/* A flag that threads block on without spending CPU: a worker that polled with short sleeps
 * was charged for every wake-up while the reading thread was held off on a loaded machine. */
struct gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;

    void raise()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
        }
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return open; });
    }
};

/* A thread that binds a time record to itself, waits for the go, then either burns CPU until
 * its own clock has advanced by spin_units since the snapshot or sleeps, and stays alive until
 * released so that its clock can still be read. */
struct timed_worker {
    thread_cpu_time_t record{};
    gate bound, done;
    std::thread thread;

    void run(gate &go, gate &release, int64_t spin_units)
    {
        thread = std::thread([this, &go, &release, spin_units] {
            thread_cpu_time_init(&record);
            bound.raise();
            go.wait();
            if (spin_units > 0) {
                volatile uint64_t sink = 0;
                while (thread_cpu_time_now(&record) - record.start < spin_units)
                    for (int i = 0; i < 1000; i++)
                        sink = sink + (uint64_t)i;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            done.raise();
            release.wait();
        });
        bound.wait();
    }
};

TEST(ThreadTimes, SpinningAndSleepingWorkersReadFromAnotherThread)
{
    const int64_t spin = 500000; /* 50 ms of CPU in 100 ns units */
    gate go, release;
    timed_worker spinner, sleeper;
    spinner.run(go, release, spin);
    sleeper.run(go, release, 0);

    void *items[3] = {&spinner.record, nullptr, &sleeper.record};
    manager_ptr_list_t list{items, 3, 3};
    thread_times_snapshot(&list);
    EXPECT_GT(spinner.record.start, 0);
    go.raise();
    spinner.done.wait();
    sleeper.done.wait();

    int64_t out[3] = {-1, -1, -1};
    int64_t sum = thread_times_elapsed(out, &list);
    /* Reading leaves the snapshots alone: a second read starts from the same point. */
    int64_t again = thread_times_elapsed(nullptr, &list);
    release.raise();
    spinner.thread.join();
    sleeper.thread.join();

    EXPECT_GE(out[0], spin);
    EXPECT_LE(out[0], spin + spin / 10);
    EXPECT_EQ(out[1], 0);
    EXPECT_GE(out[2], 0);
    EXPECT_LT(out[2], spin / 10);
    EXPECT_EQ(sum, out[0] + out[1] + out[2]);
    EXPECT_GE(again, sum);
}

TEST(ThreadTimes, EmptyListAndUnreadableClockGiveZero)
{
    manager_ptr_list_t empty{nullptr, 0, 0};
    thread_times_snapshot(&empty);
    EXPECT_EQ(thread_times_elapsed(nullptr, &empty), 0);

    /* A record whose snapshot lies ahead of its thread's clock (as after the thread ended and
     * the clock reads 0) must not hand time back. */
    thread_cpu_time_t record;
    thread_cpu_time_init(&record);
    record.start = INT64_MAX;
    void *items[1] = {&record};
    manager_ptr_list_t list{items, 1, 1};
    int64_t out[1] = {-1};
    EXPECT_EQ(thread_times_elapsed(out, &list), 0);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
