// The growth and reporting rules of the small records shared by the nesting modules.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "geometry_arrays.h"
#include "placement.h"
#include "placement_geometry.h"
#include "result.h"
#include "small_containers.h"

namespace {

// The capacity becomes the next multiple of 128 strictly above n, so 128 already gives 256. A
// smaller request never shrinks it: the last case, 10, keeps the 384 left by 300, so the order of
// the cases matters.
TEST(PlacementList, ReserveRoundsUpPastNAndKeepsItems)
{
    placement_list_t list = {};
    struct {
        int32_t n;
        int32_t capacity;
    } cases[] = {{0, 128}, {1, 128}, {127, 128}, {128, 256}, {300, 384}, {10, 384}};
    for (auto c : cases) {
        ASSERT_TRUE(placement_list_reserve(c.n, &list));
        EXPECT_EQ(list.capacity, c.capacity) << "n = " << c.n;
        // Done on the first pass only; the later reserves have to carry this item over.
        if (list.count == 0) {
            list.items[0].x = 42;
            list.count = 1;
        }
        EXPECT_EQ(list.items[0].x, 42) << "items survive growth";
    }
    placement_list_free(&list);
}

// The row limit starts at 512 and doubles until the rows fit: 1500 takes it through 1024 to 2048.
// Row 2047 lies past the 1500 rows in use, so it shows the state of fresh memory.
TEST(ResultRows, ResetGrowsByDoublingAndMarksRowsUnused)
{
    result_head_t head = {};
    ASSERT_TRUE(result_reset_rows(&head, 3, 3));
    EXPECT_EQ(head.row_limit, 512);
    ASSERT_TRUE(result_reset_rows(&head, 1500, 1400));
    EXPECT_EQ(head.row_limit, 2048);
    EXPECT_EQ(head.row_count, 1500);
    EXPECT_EQ(head.pieces_to_place, 1400);
    for (int32_t i = 0; i < head.row_count; i++) {
        ASSERT_EQ(head.rows[i].index, i);
        ASSERT_EQ(head.rows[i].chosen, -2);
    }
    EXPECT_EQ(head.rows[2047].placements, nullptr) << "new rows start zeroed";
    result_head_clear(&head);
}

// Up to a share of 0.5 the interval doubles; above that the growth falls from 45% at 0.52 to 1% at
// 0.9. It still rises by at least 1 (1 becomes 2 at 0.8) and stops at INT32_MAX, where doubling
// 2000000000 would overflow.
TEST(ReportInterval, AdaptsToTheShareOfPlacingTime)
{
    struct {
        double x;
        int32_t before;
        int32_t after;
    } cases[] = {
        {0.0, 10, 20},    {0.5, 10, 20},    {0.52, 100, 145}, {0.6, 100, 125},
        {0.65, 100, 120}, {0.75, 100, 110}, {0.8, 100, 105},  {0.8, 1, 2},
        {0.9, 100, 101},  {0.3, 2000000000, 2147483647},      {0.9, 2147483647, 2147483647},
    };
    for (auto c : cases) {
        best_result_t best = {};
        best.report_interval = c.before;
        report_step_adapt(c.x, &best);
        EXPECT_EQ(best.report_interval, c.after) << "x = " << c.x << ", from " << c.before;
    }
}

TEST(IntQueue, FifoOrderAcrossGrowthAndCompaction)
{
    int_queue_t queue;
    ASSERT_TRUE(int_queue_init(&queue, 4, 2));
    EXPECT_TRUE(int_queue_is_empty(&queue));
    int32_t next_in = 0, next_out = 0;
    // Interleave pushes and takes so the head passes the threshold while entries are live.
    for (int round = 0; round < 50; round++) {
        // Each round leaves one more entry live, so 50 of the 150 remain for the final drain.
        for (int k = 0; k < 3; k++)
            ASSERT_TRUE(int_queue_put(&queue, next_in++));
        for (int k = 0; k < 2; k++)
            ASSERT_EQ(int_queue_take(&queue), next_out++);
    }
    while (!int_queue_is_empty(&queue))
        ASSERT_EQ(int_queue_take(&queue), next_out++);
    EXPECT_EQ(next_out, next_in);
    // With 150 entries put in, 128 slots are enough only if the room of taken entries is reused.
    EXPECT_LE(queue.capacity, 128) << "compaction keeps the queue from growing without bound";
    // A push into an empty queue restarts it at index 0.
    ASSERT_TRUE(int_queue_push(&queue));
    EXPECT_EQ(queue.head, 0);
    // tail is the index of the newest entry, not one past it, so a single entry has head and tail
    // equal.
    EXPECT_EQ(queue.tail, 0);
    int_queue_free(&queue);
}

TEST(SmallHelpers, CompareAndPointerArray)
{
    // The extremes would break a comparison by subtraction, since 5 minus the lowest value
    // overflows.
    int32_t values[] = {5, -3, 5, 2147483647, -2147483647 - 1};
    qsort(values, 5, sizeof(int32_t), int_compare_asc);
    EXPECT_EQ(values[0], -2147483647 - 1);
    EXPECT_EQ(values[4], 2147483647);
    EXPECT_EQ(values[2], 5);

    ptr_array_t array = {};
    ASSERT_TRUE(ptr_array_reserve16(0, &array));
    EXPECT_EQ(array.capacity, 16);
    ASSERT_TRUE(ptr_array_reserve16(16, &array));
    EXPECT_EQ(array.capacity, 32);
    EXPECT_EQ(array.count, 0);
    ptr_array_free(&array);
}

TEST(PlacementGeometry, ListFreeReleasesEveryPointList)
{
    // LeakSanitizer reports any point list left behind.
    placement_geometry_block_t block = {};
    block.count = block.capacity = 3;
    // Zeroed records start with empty point lists. second_matching stays empty in records 0 and 1,
    // so the free also meets lists that were never filled.
    block.records = (placement_geometry_t *)calloc(3, sizeof(placement_geometry_t));
    for (int32_t i = 0; i < block.count; i++) {
        ASSERT_TRUE(point_array_set_length(&block.records[i].first_matching, 4));
        ASSERT_TRUE(point_array_set_length(&block.records[i].probes, 2 + i));
    }
    ASSERT_TRUE(point_array_set_length(&block.records[2].second_matching, 1));
    placement_geometry_list_free(&block);
    EXPECT_EQ(block.records, nullptr);
    EXPECT_EQ(block.count, 0);
}

} // namespace
