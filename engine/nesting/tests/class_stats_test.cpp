#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "class_stats.h"

namespace {

TEST(ClassStatsClassify, KindsByLevelDifferenceAndRatio)
{
    struct Case {
        double a, b, r;
        int32_t kind;
    } cases[] = {
        {1.0, 1.005, 1.2, 2},  /* no level difference, a ratio */
        {1.0, 1.005, 1.02, 0}, /* neither */
        {1.0, 2.0, 0.5, 1},    /* j higher, i scores better: against each other */
        {1.0, 2.0, 2.0, 0},    /* j higher and j scores better: agreeing */
        {1.0, 2.0, 1.03, 2},   /* a level difference without a ratio */
        {2.0, 1.0, 2.0, 1},    /* j lower, j scores better */
        {2.0, 1.0, 0.5, 0},
        {2.0, 1.0, 0.96, 2},
    };
    for (const Case &c : cases) {
        double d = 0.0;
        EXPECT_EQ(pair_classify(c.a, c.b, c.r, &d), c.kind) << c.a << " " << c.b << " " << c.r;
        EXPECT_DOUBLE_EQ(d, c.b - c.a);
    }
    /* w(1) = 1.5, w(2) = 1, w(0) = 0; the ratio counts as max(r, 1/r) */
    EXPECT_DOUBLE_EQ(pair_term(1, -1.0, 0.5, 0.8), 1.5 * 2.0 * 1.0 * 0.8);
    EXPECT_DOUBLE_EQ(pair_term(2, 0.5, 4.0, 1.0), 2.0);
    EXPECT_DOUBLE_EQ(pair_term(0, 3.0, 4.0, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(pair_term(1, 1.0, 0.0, 1.0), 0.0);
}

/* Pair statistics of n classes and the class statistics over them, means given per class. */
struct StatsFixture {
    class_pair_stats_t pair = {};
    class_stats_t stats = {};
    explicit StatsFixture(const std::vector<double> &means)
    {
        const int32_t n = (int32_t)means.size();
        EXPECT_EQ(pair_stats_init(nullptr, &pair, n, 1, 0.8), 1);
        class_stats_init(&stats, nullptr, nullptr, 3);
        EXPECT_EQ(class_stats_begin(&stats, n, 1), 1);
        for (int32_t i = 0; i < n; i++)
            class_stats_add_variant(&stats, i, means[(size_t)i]);
        EXPECT_EQ(class_stats_finish(&stats), 1);
        stats.source = &pair;
    }
    ~StatsFixture()
    {
        class_stats_free(&stats);
        pair_stats_free(&pair);
    }
    void ratio(int32_t i, int32_t j, double r)
    {
        pair.pair_sums[(size_t)i * pair.n + j] = {r, 1};
        pair.pair_sums[(size_t)j * pair.n + i] = {1.0 / r, 1};
    }
};

void expect_finite(const class_stats_t &s)
{
    for (int32_t i = 0; i < s.n; i++) {
        const class_record_t &r = s.records[i];
        for (double v : {r.mean, r.share, r.q1, r.q2, r.q3, r.reference1, r.reference2})
            EXPECT_TRUE(std::isfinite(v)) << "class " << i;
        for (int32_t j = 0; j < s.n; j++) {
            const class_pair_record_t &p = r.pairs[j];
            for (const class_term_block_t *b : {&p.block1, &p.block2})
                for (double v : {b->a, b->b, b->d, b->m, b->term, b->second_order, b->r})
                    EXPECT_TRUE(std::isfinite(v)) << i << "," << j;
            const class_dominance_t &d = r.dominance[j];
            for (double v : {d.ratio, d.inverse, d.g, d.reduced1, d.reduced2, d.value})
                EXPECT_TRUE(std::isfinite(v)) << i << "," << j;
        }
    }
    for (int32_t k = 0; k < s.merged_count; k++)
        EXPECT_TRUE(std::isfinite(s.merged[k]->value) && std::isfinite(s.merged[k]->ratio));
}

TEST(ClassStatsEvaluate, ZeroStatisticsGiveNoPairsAndNoNaN)
{
    /* no mean, no comparison, no contact, no free area */
    StatsFixture f({0.0, 0.0, 0.0});
    ASSERT_EQ(class_stats_evaluate(&f.stats), 1);
    expect_finite(f.stats);
    EXPECT_EQ(f.stats.merged_count, 0);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(f.stats.records[i].q1, 1.0);
        /* an unrecorded pair is finalized to 1.0, inside the band */
        for (int32_t j = 0; j < 3; j++)
            EXPECT_DOUBLE_EQ(f.pair.ratio_rows[i].entries[j].ratio, 1.0);
    }
}

TEST(ClassStatsEvaluate, TwoClassesAgainstTheirMeans)
{
    /* class 1's mean is twice class 0's, yet class 0's candidates score twice as high */
    StatsFixture f({1.0, 2.0});
    f.ratio(0, 1, 0.5);
    ASSERT_EQ(class_stats_evaluate(&f.stats), 1);
    expect_finite(f.stats);
    EXPECT_DOUBLE_EQ(f.stats.records[1].share, 0.8);
    ASSERT_EQ(f.stats.list_a.count, 2);
    /* T1 = 1.5 x 2 x |1| x max share 0.8 both ways; levels q2 are all 0, so by means */
    for (int32_t k = 0; k < 2; k++) {
        EXPECT_DOUBLE_EQ(f.stats.list_a.entries[k].value, 2.4);
        EXPECT_EQ(f.stats.list_a.entries[k].kind, 1);
    }
    EXPECT_EQ(f.stats.list_b.count, 0);
    ASSERT_EQ(f.stats.merged_count, 2);
    EXPECT_EQ(f.stats.merged[0]->i, 0);
    EXPECT_DOUBLE_EQ(f.stats.merged[0]->ratio, 0.5);
    EXPECT_DOUBLE_EQ(f.stats.merged[1]->ratio, 2.0);
}

TEST(ClassStatsEvaluate, OneClassHasNoPairs)
{
    StatsFixture f({3.0});
    ASSERT_EQ(class_stats_evaluate(&f.stats), 1);
    EXPECT_EQ(f.stats.list_a.count, 0);
    EXPECT_EQ(f.stats.merged_count, 0);
    EXPECT_DOUBLE_EQ(f.stats.records[0].share, 1.0);
}

TEST(ClassStatsEvaluate, ThirdClassAddsSecondOrderTerms)
{
    StatsFixture f({1.0, 2.0, 1.5});
    f.ratio(0, 1, 0.5);
    f.ratio(0, 2, 0.25);
    ASSERT_EQ(class_stats_evaluate(&f.stats), 1);
    expect_finite(f.stats);
    /* changing class 0 by 0.5 also halves its imbalance with class 2, seen from both sides:
     * each side's term falls from 1.5 x 4 x 0.5 x m to 1.5 x 2 x 0.5 x m, weighted by a + b */
    const double share0 = 1.0 / 7.25, share1 = 4.0 / 7.25, share2 = 2.25 / 7.25;
    const double m02 = std::max(share0, share2);
    const class_pair_record_t &p = f.stats.records[0].pairs[1];
    EXPECT_NEAR(p.block1.second_order, 2.0 * 1.5 * m02 * 2.5, 1e-12);
    EXPECT_DOUBLE_EQ(p.block2.second_order, 0.0); /* every level q2 is 0 */
    const double first = 1.5 * 2.0 * 1.0 * std::max(share0, share1);
    EXPECT_NEAR(p.block1.term, first + 0.5 * p.block1.second_order, 1e-12);
}

TEST(ClassStatsEvaluate, DominanceByContactShares)
{
    /* class 0 touches class 1 far more than class 2 and scores differently against both */
    StatsFixture f({1.0, 1.0, 1.0});
    f.ratio(0, 1, 1.2);
    f.ratio(0, 2, 1.4);
    f.pair.contact_shares[0 * 3 + 1] = 3.0;
    f.pair.contact_shares[0 * 3 + 2] = 1.0;
    f.pair.free_area[0] = {30.0, 3};
    f.pair.free_area[1] = {10.0, 1};
    f.pair.free_area[2] = {20.0, 2};
    ASSERT_EQ(class_stats_evaluate(&f.stats), 1);
    expect_finite(f.stats);
    const class_record_t &r0 = f.stats.records[0];
    EXPECT_FALSE(r0.dominance[1].dominant); /* 3 > 1.5 x 3 fails */
    EXPECT_TRUE(r0.dominance[2].dominant);
    /* class 1 has no contact: c1 = 0 dominates nothing even against a zero share */
    for (int32_t j = 0; j < 3; j++)
        EXPECT_FALSE(f.stats.records[1].dominance[j].dominant);
    EXPECT_GT(f.stats.largest_dominance, 0.0);
    /* equal free area per piece: every level equal, q3 a third each */
    for (int32_t i = 0; i < 3; i++)
        EXPECT_NEAR(f.stats.records[i].q3, 1.0 / 3.0, 1e-6);
    /* q1 of class 0: the geometric mean of 1 / 1.2 and 1 / 1.4 */
    EXPECT_NEAR(r0.q1, 1.0 / std::sqrt(1.2 * 1.4), 1e-6);
}

TEST(ClassStatsPairs, DominanceScaleOfListB)
{
    struct Case {
        double m, g;
    } cases[] = {{2.0, 0.05}, {1.0, 0.03}, {1.5, 0.03}, {3.0, 0.09}, {4.0, 0.09}};
    for (const Case &c : cases) {
        StatsFixture f({1.0, 1.0});
        f.ratio(0, 1, 2.0);
        pair_stats_finalize(&f.pair);
        f.stats.records[0].dominance[1] = {1, 2.0, 0.5, 2.0, 0, 0, c.m};
        f.stats.largest_dominance = c.m;
        class_pairs_list_b(&f.stats);
        ASSERT_EQ(f.stats.list_b.count, 1) << c.m;
        EXPECT_NEAR(f.stats.list_b.entries[0].value, c.g, 1e-12) << c.m;
        EXPECT_EQ(f.stats.list_b.entries[0].kind, 3);
        /* a list A entry of lower positive value is raised instead, of higher kept */
        for (double a_value : {0.01, 1.0}) {
            f.stats.list_a.entries[0] = {0, 1, 2.0, a_value, 1, 0};
            f.stats.list_a.count = 1;
            class_pairs_list_b(&f.stats);
            EXPECT_EQ(f.stats.list_b.count, 0);
            EXPECT_DOUBLE_EQ(f.stats.list_a.entries[0].value, std::max(a_value, c.g));
            EXPECT_EQ(f.stats.list_a.entries[0].kind, a_value < c.g ? 2 : 1);
        }
    }
}

TEST(ClassStatsPairs, MergeByValueWithListBFirstOnTies)
{
    StatsFixture f({1.0, 1.0});
    const double a_values[] = {1.0, 3.0, 2.0};
    const double b_values[] = {2.0, 0.5};
    for (double v : a_values)
        f.stats.list_a.entries[f.stats.list_a.count++] = {0, 1, 1.0, v, 0, 0};
    for (double v : b_values)
        f.stats.list_b.entries[f.stats.list_b.count++] = {1, 0, 1.0, v, 3, 0};
    class_pairs_merge(&f.stats);
    ASSERT_EQ(f.stats.merged_count, 5);
    const double values[] = {3.0, 2.0, 2.0, 1.0, 0.5};
    const int32_t kinds[] = {0, 3, 0, 0, 3};
    for (int32_t k = 0; k < 5; k++) {
        EXPECT_DOUBLE_EQ(f.stats.merged[k]->value, values[k]);
        EXPECT_EQ(f.stats.merged[k]->kind, kinds[k]);
    }
}

TEST(ClassStatsBuckets, ChoicesSumScoreRatiosBothWays)
{
    class_pair_stats_t stats = {};
    ASSERT_EQ(pair_stats_init(nullptr, &stats, 3, 1, 0.8), 1);
    const double exponent = 2.0;
    /* one class among the leading candidates: one bucket, no pair */
    {
        const int32_t scores[] = {500, 400, 300};
        const int32_t classes[] = {1, 1, 1};
        const double weights[] = {25.0, 16.0};
        class_choice_view_t choice = {scores, classes, 3, 2, weights, exponent};
        class_buckets_fill(&stats, &choice);
        EXPECT_EQ(stats.buckets.filled[1], 1);
        EXPECT_EQ(stats.buckets.filled[0] + stats.buckets.filled[2], 0);
        /* m = trunc(3 x 0.9) = 2, within the window */
        EXPECT_EQ(stats.buckets.buckets[1].count, 2);
        EXPECT_DOUBLE_EQ(stats.buckets.buckets[1].weights[1], 16.0);
        class_buckets_compare(&stats, exponent);
        for (int32_t k = 0; k < 9; k++)
            EXPECT_EQ(stats.pair_sums[k].count, 0);
    }
    /* two classes: class 2's first score against class 0's, and the inverse */
    {
        const int32_t scores[] = {800, 600, 400, 390, 100};
        const int32_t classes[] = {2, 0, 0, 2, 2};
        const double weights[] = {64.0, 36.0, 16.0, 15.21, 1.0};
        class_choice_view_t choice = {scores, classes, 5, 5, weights, exponent};
        class_buckets_fill(&stats, &choice);
        const class_bucket_t &b2 = stats.buckets.buckets[2];
        ASSERT_EQ(b2.count, 2); /* m = trunc(5 x 0.9) = 4 */
        EXPECT_EQ(b2.kept, 1);  /* 390 < trunc(0.8 x 800 + 0.5) */
        EXPECT_DOUBLE_EQ(b2.cumulative[1], 64.0 + 15.21);
        class_buckets_compare(&stats, exponent);
        EXPECT_DOUBLE_EQ(stats.pair_sums[0 * 3 + 2].sum, 800.0 / 600.0);
        EXPECT_DOUBLE_EQ(stats.pair_sums[2 * 3 + 0].sum, 600.0 / 800.0);
        EXPECT_EQ(stats.pair_sums[0 * 3 + 2].count, 1);
        EXPECT_EQ(stats.pair_sums[2 * 3 + 0].count, 1);
    }
    /* a bucket whose first score is 0 adds nothing */
    {
        const int32_t scores[] = {0, 0};
        const int32_t classes[] = {0, 1};
        class_choice_view_t choice = {scores, classes, 2, 3, nullptr, exponent};
        pair_stats_clear(&stats);
        class_buckets_fill(&stats, &choice);
        class_buckets_compare(&stats, exponent);
        EXPECT_EQ(stats.pair_sums[0 * 3 + 1].count, 0);
    }
    pair_stats_free(&stats);
}

TEST(ClassStatsBuckets, EstimatedRatioIsPositiveAndInverts)
{
    class_bucket_t a = {}, b = {};
    int32_t sa[] = {900, 850, 700}, sb[] = {600, 590};
    double wa[] = {81.0, 72.25, 49.0}, wb[] = {36.0, 34.81};
    a = {0, sa, wa, nullptr, 3, 3, 3, 2};
    b = {1, sb, wb, nullptr, 2, 2, 2, 1};
    const double ab = bucket_ratio_estimate(&a, &b, 0.6, 2.0);
    const double ba = bucket_ratio_estimate(&b, &a, 0.6, 2.0);
    EXPECT_GT(ab, 1.0);
    EXPECT_NEAR(ab * ba, 1.0, 1e-12);
}

TEST(ClassStatsRecords, PiecesAddContactSharesAndFreeArea)
{
    class_pair_stats_t stats = {}, merged = {};
    ASSERT_EQ(pair_stats_init(nullptr, &stats, 2, 1, 0.8), 1);
    ASSERT_EQ(pair_stats_init(nullptr, &merged, 2, 1, 0.8), 1);
    stats.contacts[0] = {3.0, 1};
    stats.contacts[1] = {1.0, 1};
    pair_stats_record_piece(&stats, 1, 100.0, 80.0);
    /* no contact at all: shares stay, free area never negative */
    stats.contacts[0].flag = stats.contacts[1].flag = 0;
    pair_stats_record_piece(&stats, 1, 100.0, 120.0);
    EXPECT_DOUBLE_EQ(stats.contact_shares[1 * 2 + 0], 0.75);
    EXPECT_DOUBLE_EQ(stats.contact_shares[1 * 2 + 1], 0.25);
    EXPECT_DOUBLE_EQ(stats.free_area[1].sum, 20.0);
    EXPECT_EQ(stats.free_area[1].count, 2);
    EXPECT_EQ(class_stats_accumulate(&merged, &stats), 2);
    EXPECT_EQ(class_stats_accumulate(&merged, &stats), 2);
    EXPECT_DOUBLE_EQ(merged.contact_shares[1 * 2 + 0], 1.5);
    EXPECT_EQ(merged.free_area[1].count, 4);
    pair_stats_free(&stats);
    pair_stats_free(&merged);
    /* disabled statistics hold no class */
    ASSERT_EQ(pair_stats_init(nullptr, &stats, 5, 0, 0.8), 1);
    EXPECT_EQ(stats.n, 0);
    pair_stats_free(&stats);
}

} // namespace
