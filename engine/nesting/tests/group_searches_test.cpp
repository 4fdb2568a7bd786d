// The arithmetic of the per-group searches and the length-limit mode: group numbers folded
// without arrays sized by the largest, the time shares, the join shift, shared classes, the
// admission of groups by area and the limit check of the type states.
#include <limits.h>
#include <stdint.h>
#include <vector>

#include <gtest/gtest.h>

#include "group_searches.h"
#include "length_limit.h"
#include "piece_classes.h"
#include "placement_variant.h"

namespace
{

TEST(GroupNumbers, FoldsDistinctNumbersAscendingWithSaturatedLengths)
{
    struct Case {
        std::vector<int32_t> numbers;
        std::vector<int64_t> lengths;
        std::vector<int32_t> folded;
        std::vector<int64_t> sums;
    };
    const Case cases[] = {
        {{}, {}, {}, {}},
        {{0, 0, 0}, {10, 20, 30}, {0}, {60}},
        // two numbers far apart: the fold holds two entries, not two thousand million
        {{2000000000, 3, 2000000000}, {5, 7, 9}, {3, 2000000000}, {7, 14}},
        {{1, 1}, {INT64_MAX, 1}, {1}, {INT64_MAX}},
        {{5, -1, 5, 2}, {1, 2, 3, 4}, {-1, 2, 5}, {2, 4, 4}},
    };
    for (const Case &c : cases) {
        group_numbers_t out;
        ASSERT_EQ(
            group_numbers_fold(c.numbers.data(), c.lengths.data(), (int32_t)c.numbers.size(), &out),
            1);
        ASSERT_EQ(out.count, (int32_t)c.folded.size());
        for (int32_t i = 0; i < out.count; i++) {
            EXPECT_EQ(out.numbers[i], c.folded[i]);
            EXPECT_EQ(out.lengths[i], c.sums[i]);
        }
        group_numbers_free(&out);
    }
}

TEST(GroupShares, ByStencilsWithSmallSharesRaisedToOneSecond)
{
    struct Case {
        std::vector<int32_t> stencils;
        double seconds;
        std::vector<double> shares;
    };
    const Case cases[] = {
        {{10, 30}, 60.0, {15.0, 45.0}},
        // 1 of 100 stencils in 60 s is 0.6 s: it gets 1 s, the other 59 s
        {{1, 99}, 60.0, {1.0, 59.0}},
        {{1, 1, 98}, 50.0, {1.0, 1.0, 48.0}},
        // all small: left as they come out
        {{1, 1}, 1.0, {0.5, 0.5}},
        {{0, 4}, 8.0, {1.0, 7.0}},
    };
    for (const Case &c : cases) {
        const int32_t n = (int32_t)c.stencils.size();
        std::vector<double> shares(n);
        std::vector<int32_t> small(n);
        sbs_shares(c.stencils.data(), n, c.seconds, shares.data(), small.data());
        for (int32_t i = 0; i < n; i++)
            EXPECT_DOUBLE_EQ(shares[i], c.shares[i]) << "case of " << c.seconds << " s, item " << i;
    }
}

TEST(GroupJoin, ShiftBringsTheGroupsStartToTheEndWithTheGapOfANegativeOverlap)
{
    struct Case {
        int64_t length;
        int32_t min_start; // the negated smallest left edge
        int64_t overlap;
        int64_t shift;
    };
    const Case cases[] = {
        {400000, 0, 0, 400000},
        {400000, -20000, 0, 380000},   // the group starts at 20 mm: it moves 20 mm less
        {400000, 0, -5000, 405000},    // a negative overlap leaves that gap
        {400000, 3000, -5000, 408000}, // a piece reaching left of 0 moves on by its reach
        {400000, 0, 5000, 400000},     // a positive overlap never joins independent groups
        {INT64_MAX - 1, 10, -5000, INT64_MAX},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sbs_join_shift(c.length, c.min_start, c.overlap), c.shift)
            << c.length << " " << c.min_start << " " << c.overlap;
}

TEST(GroupClasses, SharedWhenAClassIsInTwoLists)
{
    int32_t a[] = {1, 4, 7}, b[] = {2, 3}, c[] = {9, 7};
    group_class_list_t apart[] = {{a, 3, 3}, {b, 2, 2}};
    group_class_list_t shared[] = {{a, 3, 3}, {b, 2, 2}, {c, 2, 2}};
    group_class_list_t one[] = {{a, 3, 3}};
    EXPECT_EQ(sbs_classes_shared(apart, 2), 0);
    EXPECT_EQ(sbs_classes_shared(shared, 3), 1);
    EXPECT_EQ(sbs_classes_shared(one, 1), 0);
    EXPECT_EQ(sbs_classes_shared(nullptr, 0), 0);
}

TEST(GroupAdmission, AdmitsInNumberOrderWhileTheBudgetPays)
{
    struct Case {
        const char *name;
        std::vector<int32_t> counts;
        std::vector<int64_t> remaining;
        int64_t a, f;
        double fill;
        std::vector<int32_t> open; // counts after: 0 admitted or complete
    };
    const Case cases[] = {
        {"fill 0 keeps only the complete groups", {0, 2, 3}, {0, 50, 60}, 1000, 0, 0.0, {0, 2, 3}},
        {"budget pays both", {0, 2, 3}, {0, 50, 60}, 1000, 0, 0.2, {0, 0, 0}},
        {"the second overruns: it and the third stay closed",
         {2, 3, 1},
         {50, 200, 10},
         1000,
         0,
         0.1,
         {0, 3, 1}},
        {"exactly paid is admitted", {1, 1}, {40, 60}, 100, 0, 1.0, {0, 0}},
        {"fixed pieces of open groups take from the budget",
         {1, 1},
         {40, 60},
         100,
         -30,
         1.0,
         {0, 1}},
        {"no budget, nothing admitted", {1}, {1}, 0, 0, 1.0, {1}},
        {"a budget paid down to 0 ends the walk",
         {1, 1},
         {INT64_MAX, 5},
         INT64_MAX,
         INT64_MAX,
         2.0,
         {0, 1}},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> counts = c.counts;
        group_admission_decide(counts.data(), c.remaining.data(), (int32_t)counts.size(), c.a, c.f,
                               c.fill);
        EXPECT_EQ(counts, c.open) << c.name;
    }
}

TEST(TypeStatesFitLimit, SomePositionWhosePieceEndsWithinTheLimit)
{
    placement_variant_t variant = {};
    variant.x_extent = 100;
    variant_kind_t kind = {};
    kind.variant = &variant;
    candidate_t positions[] = {{500, 0, 0, 0}, {300, 0, 0, 0}};
    type_state_entry_t with = {};
    with.kind = &kind;
    with.candidates = positions;
    with.candidate_count = 2;
    type_state_entry_t without = {};
    without.kind = &kind;
    type_state_entry_t both[] = {without, with};
    type_state_entries_t list = {both, 2, 2};
    type_state_entries_t empty = {nullptr, 0, 0};
    type_state_entries_t none = {both, 1, 2};
    struct Case {
        const type_state_entries_t *types;
        int32_t limit;
        int fits;
    };
    const Case cases[] = {
        {&list, 400, 1},                                                 // 300 + 100 ends at 400
        {&list, 399, 0},         {&list, 600, 1}, {&list, INT32_MAX, 1}, // no limit: any position
                                                                         // passes
        {&list, 1500000001, 1},  {&list, 0, 0},   {&empty, INT32_MAX, 0}, {&none, INT32_MAX, 0},
        {nullptr, INT32_MAX, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(type_states_fit_limit(c.types, c.limit), c.fits) << c.limit;
}

} // namespace
