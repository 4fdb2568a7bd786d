#include <gtest/gtest.h>

#include <vector>

#include "piece_subset.h"

namespace
{

TEST(PieceSubsetOffsets, ScaleOnlyWhenTheSizesDifferByFiveOrMore)
{
    struct Case {
        int32_t d, target, template_size, reference_target, reference_template, expected;
    } cases[] = {
        // A piece left of (or below) the reference piece: its own sizes decide.
        {-1000, 10004, 10000, 10000, 10000, -1000},
        {-1000, 10005, 10000, 10000, 10000, -965},
        {-1000, 9995, 10000, 10000, 10000, -965},   // narrower by 5: -964.52
        {-1000, 10000, 10000, 20000, 10000, -1000}, // the reference pieces do not count
        // At or right of the reference piece: the reference pieces' sizes decide.
        {1000, 10000, 10000, 10005, 10000, 965},
        {1000, 10000, 10000, 10004, 10000, 1000},
        {1000, 20000, 10000, 10000, 10000, 1000}, // its own sizes do not count
        {0, 20000, 10000, 20000, 10000, 0},
        {1000, 10000, 10000, 20000, 10000, 1930},
        // No size to scale by.
        {-1000, 10005, 0, 10000, 10000, -1000},
        {1000, 10000, 10000, 10005, 0, 1000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(subset_offset_scale(c.d, c.target, c.template_size, c.reference_target,
                                      c.reference_template),
                  c.expected)
            << c.d << " " << c.target << "/" << c.template_size << " ref " << c.reference_target
            << "/" << c.reference_template;
}

TEST(PieceSubsetLookup, TheFirstPieceMetMatchesEveryItemThatNamesIt)
{
    subset_context_t *subset = subset_context_create(nullptr);
    ASSERT_NE(subset, nullptr);
    // 40 items: the arrays grow past their first 32.
    const int32_t n = 40;
    ASSERT_EQ(subset_context_resize(n, subset), n);
    EXPECT_EQ(subset->capacity, 64);
    std::vector<int32_t> template_rows(n), template_instances(n, 0), target_rows(n),
        target_instances(n, 0);
    for (int32_t i = 0; i < n; i++) {
        template_rows[i] = i % 5; // each template row named by eight items
        target_rows[i] = 100 + i;
    }
    target_instances[7] = 1;
    const int32_t *const arrays[4] = {template_rows.data(), template_instances.data(),
                                      target_rows.data(), target_instances.data()};
    subset_context_set_arrays(subset, arrays);
    subset_lookup_prepare(subset);
    // The working list, in the order the layout pass lays it: row 3 twice, row 107 at
    // instance 0 only.
    subset_lookup_match(subset, 0, 3, 0);
    subset_lookup_match(subset, 1, 3, 0);
    subset_lookup_match(subset, 2, 107, 0);
    for (int32_t i = 0; i < n; i++) {
        EXPECT_EQ(subset->template_index[i], i % 5 == 3 ? 0 : -1) << i;
        EXPECT_EQ(subset->target_index[i], -1) << i;
    }
    subset_lookup_match(subset, 5, 107, 1);
    subset_lookup_match(subset, 6, 139, 0);
    EXPECT_EQ(subset->target_index[7], 5);
    EXPECT_EQ(subset->target_index[39], 6);
    // A second call starts afresh.
    ASSERT_EQ(subset_context_resize(2, subset), 2);
    subset_lookup_prepare(subset);
    EXPECT_EQ(subset->template_index[0], -1);
    EXPECT_EQ(subset->target_index[1], -1);
    subset_context_free(subset);
}

} // namespace
