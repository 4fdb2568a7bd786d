#include "os_layer.h"
#include "os_threads.h"
#include "run_clock.h"

#include <gtest/gtest.h>

namespace {

class WorkClock : public ::testing::Test {
  protected:
    void TearDown() override { run_clock_use_work(0); }
};

// On the work clock, time is the work done: readings, added work and sleeps move it, nothing
// else, and every thread's CPU clock reads it.
TEST_F(WorkClock, CountsWorkNotTime)
{
    run_clock_use_work(1);
    ASSERT_EQ(run_clock_work_us(), 0);
    for (int i = 0; i < 999; i++)
        run_clock_now();
    EXPECT_EQ(run_clock_now(), 1) << "a thousand readings make a millisecond";
    run_clock_work_add(5 * RUN_CLOCK_WORK_PER_PIECE_US);
    run_clock_work_add(-7);
    EXPECT_EQ(run_clock_work_us(), 1000 + 5 * RUN_CLOCK_WORK_PER_PIECE_US);
    const int64_t wall = os_milliseconds();
    run_clock_sleep(60000);
    EXPECT_LT(os_milliseconds() - wall, 1000) << "a sleep on the work clock does not wait";
    EXPECT_EQ(run_clock_work_us(), 1000 + 5 * RUN_CLOCK_WORK_PER_PIECE_US + 60000000);
    thread_cpu_time_t cpu;
    thread_cpu_time_init(&cpu);
    EXPECT_EQ(thread_cpu_time_now(&cpu), run_clock_work_us() * 10);
    // Switching it on again starts it from zero.
    run_clock_use_work(1);
    EXPECT_EQ(run_clock_work_us(), 0);
}

TEST_F(WorkClock, OffLeavesTheMonotonicClock)
{
    run_clock_work_add(1000000);
    EXPECT_EQ(run_clock_work_on(), 0);
    EXPECT_EQ(run_clock_work_us(), 0);
    const int64_t before = os_milliseconds();
    run_clock_sleep(20);
    const int64_t now = run_clock_now();
    EXPECT_GE(now - before, 20);
    EXPECT_LE(now - os_milliseconds(), 0);
}

} // namespace
