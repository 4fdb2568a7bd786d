// The orientation table: base entries per rotation step, extra keys met later and the index of
// the chosen entries.
#include <gtest/gtest.h>

#include <vector>

#include "orientation_table.h"

namespace
{

struct Table {
    orientation_table_t t = {};
    ~Table()
    {
        orientation_table_free(&t);
    }
};

TEST(OrientationTable, BaseEntriesOfAStep)
{
    struct Case {
        int32_t step;
        int ok;
        int32_t count;
    };
    const Case cases[] = {{900, 1, 28}, {450, 1, 60},  {3600, 1, 4}, {1, 1, 28796},
                          {0, 0, 0},    {-900, 0, 0}, {7, 0, 0},    {7200, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        Table table;
        // A table built before is replaced, also by a failed build.
        ASSERT_EQ(orientation_table_build(&table.t, 1800), 1);
        ASSERT_NE(orientation_table_find_or_add(&table.t, 77), nullptr);
        EXPECT_EQ(orientation_table_build(&table.t, c.step), c.ok);
        EXPECT_EQ(table.t.base_count, c.count);
        EXPECT_EQ(table.t.extra_count, 0);
        EXPECT_EQ(table.t.index_count, 0);
        for (int32_t i = 0; i < table.t.base_count; i++)
            EXPECT_EQ(table.t.base[i].state, 0);
    }
    Table table;
    ASSERT_EQ(orientation_table_build(&table.t, 900), 1);
    std::vector<orientation_key_t> want = {0, 1, 2, 3};
    for (uint32_t angle = 900; angle < 3600; angle += 900) {
        for (uint32_t f = 0; f < 4; f++)
            want.push_back(angle << 3 | 4 | f);
        for (uint32_t f = 0; f < 4; f++)
            want.push_back(angle << 3 | f);
    }
    ASSERT_EQ(table.t.base_count, (int32_t)want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(table.t.base[i].key, want[i]) << "entry " << i;
}

TEST(OrientationTable, ExtraEntriesAndIndex)
{
    Table table;
    ASSERT_EQ(orientation_table_build(&table.t, 900), 1);
    // Only the extra entries are searched: key 0 of the base gets an extra entry of its own.
    orientation_table_entry_t *first = orientation_table_find_or_add(&table.t, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(table.t.extra_count, 1);
    EXPECT_EQ(table.t.extra_capacity, 2);
    std::vector<orientation_table_entry_t *> made = {first};
    for (uint32_t k = 1; k <= 9; k++)
        made.push_back(orientation_table_find_or_add(&table.t, (370u + k) << 3));
    EXPECT_EQ(table.t.extra_count, 10);
    EXPECT_EQ(table.t.extra_capacity, 16);
    // Entries handed out stay valid while the list grows.
    EXPECT_EQ(orientation_table_find_or_add(&table.t, 0), first);
    EXPECT_EQ(orientation_table_find_or_add(&table.t, 372u << 3), made[2]);
    EXPECT_EQ(table.t.extra_count, 10);

    table.t.base[5].state = 1;
    table.t.base[6].state = 2;
    table.t.base[27].state = 1;
    made[3]->state = 1;
    first->state = 2;
    table.t.changed = 1;
    ASSERT_EQ(orientation_table_reindex(&table.t), 1);
    EXPECT_EQ(table.t.changed, 0);
    ASSERT_EQ(table.t.index_count, 3);
    EXPECT_EQ(table.t.index[0], &table.t.base[5]);
    EXPECT_EQ(table.t.index[1], &table.t.base[27]);
    EXPECT_EQ(table.t.index[2], made[3]);
    EXPECT_EQ(table.t.index_capacity, 64); // 2, 4, ... up to the 38 entries
    made[3]->state = 0;
    ASSERT_EQ(orientation_table_reindex(&table.t), 1);
    EXPECT_EQ(table.t.index_count, 2);
    EXPECT_EQ(table.t.index_capacity, 64);
}

} // namespace
