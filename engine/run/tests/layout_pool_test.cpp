// The layout pool: slots sized to the run, admission by efficiency, halving a full pool and the
// score list.
#include <gtest/gtest.h>

#include <cmath>
#include <stdlib.h>
#include <vector>

#include "layout_pool.h"
#include "manager.h"
#include "stencil_set.h"

namespace
{

// A pool owned by a bare manager whose stencil set has the given record count.
class LayoutPoolTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        manager = (manager_t *)calloc(1, sizeof(manager_t));
        set = (stencil_set_t *)calloc(1, sizeof(stencil_set_t));
        ASSERT_TRUE(manager != nullptr && set != nullptr);
        time.pool_switch = 1;
        manager->params.time_block = &time;
        manager->stencil_set = set;
        pool = layout_pool_create();
        ASSERT_NE(pool, nullptr);
        pool->owner = manager;
    }
    void TearDown() override
    {
        layout_pool_free(pool);
        free(set);
        free(manager);
        for (placement_list_t &l : layouts)
            free(l.items);
    }
    void resize(int32_t records)
    {
        set->record_count = records;
        ASSERT_EQ(layout_pool_resize(pool), 1);
    }
    // A layout of n placements whose x are its ordinal, with an efficiency and a record.
    const placement_list_t *layout(double efficiency, int32_t n = 3, void *attached = nullptr)
    {
        placement_list_t l = {};
        l.items = (placement_t *)calloc((size_t)n, sizeof(placement_t));
        for (int32_t i = 0; i < n; i++)
            l.items[i].x = (int32_t)layouts.size() * 1000 + i;
        l.count = l.capacity = n;
        l.efficiency = efficiency;
        l.length = 100 + (int32_t)layouts.size();
        l.attached = attached;
        layouts.push_back(l);
        return &layouts.back();
    }
    manager_t *manager = nullptr;
    stencil_set_t *set = nullptr;
    time_block_t time = {};
    layout_pool_t *pool = nullptr;
    std::vector<placement_list_t> layouts = std::vector<placement_list_t>();
};

TEST_F(LayoutPoolTest, SlotsAreSizedToTheRecordCount)
{
    struct Case {
        int32_t records, room, slots;
    };
    const Case cases[] = {
        {1000, 1024, 512}, {300000, 524288, 2}, {0, 2, 512}, {3000, 4096, 128}, {1, 2, 512}};
    layouts.reserve(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records");
        resize(c.records);
        ASSERT_EQ(pool->slot_count, c.slots);
        for (int32_t i = 0; i < pool->slot_count; i++)
            ASSERT_EQ(pool->slots[i].capacity, c.room);
        EXPECT_EQ(pool->used, 0);
        EXPECT_EQ(pool->threshold, 0.0);
        EXPECT_EQ(layout_pool_offer(layout(50.0), pool), 1); // kept and used slots come back
        layout_pool_add_score(1.0, pool, layout(50.0));
    }
    resize(5);
    EXPECT_EQ(pool->score_count, 0);
    // A record count whose room exceeds a slot's placement count: the pool gives up its slots
    // and keeps nothing, until a later resize succeeds.
    set->record_count = INT32_MAX;
    EXPECT_EQ(layout_pool_resize(pool), 0);
    EXPECT_EQ(pool->slot_count, 0);
    EXPECT_EQ(layout_pool_offer(layout(99.0), pool), 0);
    EXPECT_EQ(pool->used, 0);
    resize(5);
    EXPECT_EQ(layout_pool_offer(layout(99.0), pool), 1);
}

TEST_F(LayoutPoolTest, FullPoolKeepsItsBetterHalf)
{
    resize(100000); // room 131072: four slots
    ASSERT_EQ(pool->slot_count, 4);
    layouts.reserve(16);
    int a = 8, b = 9;
    const double first[4] = {60.0, 70.0, 80.0, 70.0};
    void *records[4] = {nullptr, &a, nullptr, &b};
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(layout_pool_offer(layout(first[i], 3, records[i]), pool), 1);
    EXPECT_EQ(pool->used, 4);
    // Full: the best two stay (80, then the older 70), the threshold rises to the second best
    // and the new layout is added even so.
    ASSERT_EQ(layout_pool_offer(layout(55.0, 5), pool), 1);
    ASSERT_EQ(pool->used, 3);
    EXPECT_EQ(pool->threshold, 70.0);
    EXPECT_EQ(pool->slots[0].efficiency, 80.0);
    EXPECT_EQ(pool->slots[1].efficiency, 70.0);
    EXPECT_EQ(pool->slots[1].attached, &a);
    const placement_list_t &copy = pool->slots[2];
    ASSERT_EQ(copy.count, 5);
    EXPECT_EQ(copy.efficiency, 55.0);
    EXPECT_EQ(copy.length, layouts[4].length);
    for (int32_t i = 0; i < 5; i++)
        EXPECT_EQ(copy.items[i].x, layouts[4].items[i].x);
    // Admission at the threshold, not below it, and never for a missing efficiency.
    EXPECT_EQ(layout_pool_offer(layout(69.999), pool), 0);
    EXPECT_EQ(layout_pool_offer(layout(NAN), pool), 0);
    EXPECT_EQ(layout_pool_offer(layout(70.0), pool), 1);
    EXPECT_EQ(pool->used, 4);
    // The pool switch off keeps nothing; clearing empties the pool for a new run.
    time.pool_switch = 0;
    EXPECT_EQ(layout_pool_offer(layout(99.0), pool), 0);
    time.pool_switch = 1;
    layout_pool_clear(pool);
    EXPECT_EQ(pool->used, 0);
    EXPECT_EQ(pool->threshold, 0.0);
    EXPECT_EQ(layout_pool_offer(layout(1.0), pool), 1);
}

TEST_F(LayoutPoolTest, SlotsGrowToTheLayoutAndPoolsWithoutSlotsKeepNothing)
{
    layouts.reserve(4);
    EXPECT_EQ(layout_pool_offer(layout(50.0), pool), 0); // not sized yet
    resize(2);
    ASSERT_EQ(pool->slots[0].capacity, 2);
    ASSERT_EQ(layout_pool_offer(layout(50.0, 9), pool), 1);
    EXPECT_EQ(pool->slots[0].capacity, 16);
    EXPECT_EQ(pool->slots[0].items[8].x, layouts[1].items[8].x);
    ASSERT_EQ(layout_pool_offer(layout(50.0, 0), pool), 1);
    EXPECT_EQ(pool->slots[1].count, 0);
}

TEST_F(LayoutPoolTest, ScoresCopyEfficiencyAndRecordKind)
{
    int32_t record[2] = {3, 77};
    layouts.reserve(2);
    const placement_list_t *with = layout(61.5, 1, record);
    const placement_list_t *without = layout(40.0);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(layout_pool_add_score(i, pool, i % 2 ? without : with), 1);
    ASSERT_EQ(pool->score_count, 40);
    EXPECT_EQ(pool->score_capacity, 64);
    EXPECT_EQ(pool->scores[0].value, 0.0);
    EXPECT_EQ(pool->scores[0].efficiency, 61.5);
    EXPECT_EQ(pool->scores[0].kind, 3);
    EXPECT_EQ(pool->scores[39].value, 39.0);
    EXPECT_EQ(pool->scores[39].efficiency, 40.0);
    EXPECT_EQ(pool->scores[39].kind, 8);
}

} // namespace
