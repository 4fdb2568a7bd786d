// The key sort against a stable compared sort, on seeded random keys: every bit free, narrow
// ranges that share their high bytes, few distinct keys (ties keep their order), all keys equal,
// sign-offset coordinates as the tracer packs them, and counts from none to thousands, with the
// buffers reused from sort to sort as their owners reuse them.
#include "key_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace {

TEST(KeySort, SortsStablyAsACompareSortDoes)
{
    std::mt19937_64 rng(8181);
    key_sort_t sort = {};
    int ties = 0;
    for (int round = 0; round < 400; round++) {
        const int kind = round % 5;
        const int32_t count = round < 20 ? round : (int32_t)(rng() % (round % 7 == 0 ? 6000 : 700));
        std::vector<std::pair<uint64_t, int32_t>> expected;
        for (int32_t i = 0; i < count; i++) {
            uint64_t key = 0;
            if (kind == 0) {
                key = rng();
            } else if (kind == 1) { // a narrow range high up
                key = 0x7fff123400000000ull + rng() % 100000;
            } else if (kind == 2) { // few keys: many ties
                key = (rng() % 5) << (8 * (rng() % 8));
            } else if (kind == 3) { // one key for all
                key = 0xabcdef;
            } else { // box corners: x above y, each offset to unsigned
                const int32_t x = (int32_t)(rng() % 2000000) - 1000000, y = (int32_t)(rng() % 64) - 32;
                key = (uint64_t)((uint32_t)x ^ 0x80000000u) << 32 | ((uint32_t)y ^ 0x80000000u);
            }
            expected.push_back({key, i});
        }
        ASSERT_EQ(key_sort_reserve(&sort, count), 1);
        for (int32_t i = 0; i < count; i++) {
            sort.keys[i] = expected[(size_t)i].first;
            sort.items[i] = expected[(size_t)i].second;
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        key_sort_run(&sort, count);
        for (int32_t i = 0; i < count; i++) {
            ASSERT_EQ(sort.keys[i], expected[(size_t)i].first) << "round " << round << ", place " << i;
            ASSERT_EQ(sort.items[i], expected[(size_t)i].second) << "round " << round << ", place " << i;
            ties += i > 0 && sort.keys[i] == sort.keys[i - 1];
        }
    }
    key_sort_free(&sort);
    EXPECT_EQ(sort.capacity, 0);
    EXPECT_GT(ties, 10000);
}

} // namespace
