#include "search_tally.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

// Layouts drawn from a small pool, so that many repeat: the tally's new count must be the number
// of distinct layouts and its repeated count the rest, across the table's growth and across log
// lines, and a new run forgets.
TEST(SearchTally, CountsEachDistinctLayoutOnceAcrossGrowthAndLines)
{
    std::mt19937 random(20261215);
    std::vector<std::vector<placement_t>> pool(3000);
    for (auto &items : pool) {
        items.resize(1 + random() % 5);
        for (placement_t &p : items) {
            p = placement_t{};
            p.slot_id = random() % 7;
            p.x = (int32_t)(random() % 50);
            p.y = (int32_t)(random() % 50);
        }
    }
    search_tally_t tally = {};
    for (int run = 0; run < 2; run++) {
        std::set<std::vector<std::tuple<uint32_t, int32_t, int32_t>>> seen;
        int64_t layouts = 0, fresh = 0, repeated = 0;
        for (int i = 0; i < 10000; i++) {
            std::vector<placement_t> &items = pool[random() % pool.size()];
            placement_list_t list = {};
            list.items = items.data();
            list.count = (int32_t)items.size();
            search_tally_layout(&tally, &list);
            std::vector<std::tuple<uint32_t, int32_t, int32_t>> key;
            for (const placement_t &p : items)
                key.emplace_back(p.slot_id, p.x, p.y);
            seen.insert(key);
            if (i % 1000 == 999) {
                layouts += tally.layouts;
                fresh += tally.new_layouts;
                repeated += tally.repeated_layouts;
                search_tally_next(&tally);
            }
        }
        EXPECT_EQ(layouts, 10000);
        EXPECT_EQ(fresh, (int64_t)seen.size()) << "run " << run;
        EXPECT_EQ(repeated, layouts - fresh) << "run " << run;
        search_tally_clear(&tally);
    }
    search_tally_compaction(&tally, 80.0, 80.5);
    search_tally_compaction(&tally, 80.5, 80.2);
    EXPECT_EQ(tally.compactions, 2);
    EXPECT_DOUBLE_EQ(tally.compaction_gain, 0.5);
    search_tally_free(&tally);
}

} // namespace
