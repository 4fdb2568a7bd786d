#include "clib_system.h"
#include "os_layer.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(OsLayer, ClocksAreMonotonicAndMeasureWallTime)
{
    int64_t ms0 = os_milliseconds();
    int64_t c0 = os_counter();
    EXPECT_GE(ms0, 0);
    /* Sleeping uses no CPU: a CPU-time clock would not move here. */
    struct timespec pause = {0, 30 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    int64_t ms1 = os_milliseconds();
    int64_t c1 = os_counter();
    EXPECT_GE(ms1 - ms0, 29);
    EXPECT_LT(ms1 - ms0, 5000);
    double seconds = (double)(c1 - c0) / (double)os_counter_frequency();
    EXPECT_GE(seconds, 0.029);
    EXPECT_LT(seconds, 5.0);
}

TEST(ClibSystem, TimeNowIsUtc)
{
    time_t before = time(nullptr);
    clib_time_t t;
    clib_time_now(&t);
    struct tm expect;
    gmtime_r(&before, &expect);
    EXPECT_EQ(t.year, expect.tm_year + 1900);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
    if (expect.tm_min != 59) {
        EXPECT_EQ(t.hour, expect.tm_hour);
    }
}

TEST(ClibSystem, MemoryStatus)
{
    clib_memory_t m;
    ASSERT_EQ(clib_memory_status(&m), 1);
    EXPECT_GT(m.total_physical, 0);
    EXPECT_GE(m.free_physical, 0);
    EXPECT_LE(m.free_physical, m.total_physical);
    EXPECT_GT(m.working_set, 0);
}

/* Runs record, switch and restore in the order of a table, from a given starting mode. */
TEST(ClibSystem, HeapModeStateMachine)
{
    struct step {
        char action; /* r record, e enable, x restore */
        int32_t mode_after;
        int32_t switched_after;
    };
    struct {
        int32_t start_mode;
        std::vector<step> steps;
    } cases[] = {
        /* Enabling twice switches once; restoring twice restores once. */
        {0, {{'r', 0, 0}, {'e', 2, 1}, {'e', 2, 1}, {'x', 0, 0}, {'x', 0, 0}}},
        /* A heap already in the low-fragmentation mode is left alone and not restored. */
        {2, {{'r', 2, 0}, {'e', 2, 0}, {'x', 2, 0}}},
        /* Restore before any switch changes nothing. */
        {1, {{'r', 1, 0}, {'x', 1, 0}, {'e', 2, 1}, {'x', 1, 0}}},
    };
    ASSERT_EQ(clib_init(), 1);
    clib_heap_state_t *list = clib_heap_states();
    for (const auto &c : cases) {
        ASSERT_EQ(os_heap_set_mode(os_runtime_heap(), c.start_mode), 1);
        for (const auto &s : c.steps) {
            switch (s.action) {
            case 'r':
                clib_heap_record_crt(list);
                break;
            case 'e':
                clib_heap_enable_lfh(list);
                break;
            default:
                clib_heap_restore(list);
                break;
            }
            ASSERT_EQ(list->count, 1);
            int32_t mode = -1;
            ASSERT_EQ(os_heap_query_mode(os_runtime_heap(), &mode), 1);
            EXPECT_EQ(mode, s.mode_after) << "start " << c.start_mode << " step " << s.action;
            EXPECT_EQ(list->items[0].switched, s.switched_after);
            EXPECT_EQ(list->items[0].query_ok, 1);
            EXPECT_EQ(list->items[0].previous_mode, c.start_mode);
        }
    }
    /* Recording again keeps exactly one record. */
    clib_heap_record_crt(list);
    EXPECT_EQ(list->count, 1);
    clib_shutdown();
    EXPECT_EQ(clib_heap_states()->items, nullptr);
    os_heap_set_mode(os_runtime_heap(), 0);
}

} // namespace
