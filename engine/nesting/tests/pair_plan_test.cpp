/*
 * Checks the pair planning step by step: items and class records form clusters, record shares give
 * drop weights, measured sizes give an estimated cost, and reducing and dropping bring the item
 * counts down. A fixture owns one plan and replaces its measuring callback with a plain formula,
 * so expected costs can be recomputed independently. The steps share the plan's state and build on
 * each other: clusters come first, then weights, measuring, the estimate, the reduction and
 * finally the drop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "pair_plan.h"

namespace {

/* Sizes by the clusters' representative classes: 1000 + 10 x (class a + class b). */
int64_t size_by_class(pair_plan_worker_t *, const pair_plan_cluster_t *a,
                      const pair_plan_cluster_t *b)
{
    // Symmetric in a and b, so the order of a pair cannot change its size; classes 0 and 1 give
    // 1010.
    return 1000 + 10 * (a->representative_class + b->representative_class);
}

struct Plan {
    pair_plan_t plan;
    Plan()
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns a value-less return, which
        // a constructor does not allow.
        EXPECT_EQ(pair_plan_create(nullptr, &plan), 1);
        plan.measure = size_by_class;
    }
    ~Plan()
    {
        pair_plan_free(&plan);
    }
    void item(int32_t piece_class, int base, int32_t level = 0)
    {
        // The current item count serves as the new item's number, so items are numbered from 0 in
        // the order of the calls.
        ASSERT_EQ(pair_plan_add_item(&plan, nullptr, plan.item_count, piece_class, level, base), 1);
    }
    void records(int32_t piece_class, int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(pair_plan_add_record(&plan, piece_class), 1);
    }
    /* Every step of the run but the pool: measured on the calling thread. */
    void measure_here()
    {
        ASSERT_EQ(pair_plan_make_clusters(&plan), 1);
        pair_plan_weigh(&plan);
        ASSERT_EQ(pair_plan_prepare_measuring(&plan), 1);
        // Only worker 0 runs, so it has to get through all the measuring by itself before the
        // estimate reads the sizes.
        pair_plan_worker(&plan.workers[0].task);
        pair_plan_estimate(&plan);
    }
};

/* The cost of every cluster pair by its current counts, as the planning defines it. */
int64_t brute_cost(const pair_plan_t &plan)
{
    // Visits each unordered pair once and doubles the mixed ones, which equals summing over
    // ordered item pairs: counts 2 and 3 give 4 + 2 x 6 + 9 = 25 = 5 x 5 pairs.
    int64_t cost = 0;
    for (int32_t i = 0; i < plan.cluster_count; i++)
        for (int32_t j = i; j < plan.cluster_count; j++)
            cost += (int64_t)plan.clusters[i].item_count * plan.clusters[j].item_count *
                    (i != j ? 2 : 1) *
                    (1000 + 10 * (plan.clusters[i].representative_class +
                                  plan.clusters[j].representative_class));
    return cost;
}

TEST(PairPlan, SharesGiveDropWeights)
{
    Plan p;
    p.item(0, 0);
    p.item(1, 0);
    p.item(2, 0);
    p.records(0, 1);
    p.records(1, 3);
    p.records(2, 5);
    // Class 7 has no item and forms no cluster, yet its record counts in the total of 10, so one
    // record is a share of 0.1.
    p.records(7, 1);
    ASSERT_EQ(pair_plan_make_clusters(&p.plan), 1);
    pair_plan_weigh(&p.plan);
    ASSERT_EQ(p.plan.cluster_count, 3);
    const double shares[3] = {0.1, 0.3, 0.5};
    const int32_t weights[3] = {5, 3, 1};
    for (int c = 0; c < 3; c++) {
        EXPECT_DOUBLE_EQ(p.plan.clusters[c].share, shares[c]) << c;
        EXPECT_EQ(p.plan.clusters[c].drop_weight, weights[c]) << c;
        EXPECT_EQ(p.plan.clusters[c].drop_allowance, weights[c]) << c;
        EXPECT_EQ(p.plan.order[c], c) << "smallest share first";
    }
}

TEST(PairPlan, DropsPickWithTheClusterSeed)
{
    Plan p;
    for (int i = 0; i < 10; i++)
        p.item(0, 0);
    ASSERT_EQ(pair_plan_make_clusters(&p.plan), 1);
    // Sets the target by hand in place of a reduction: 4 of the 10 items stay, so the drop must
    // clear six keep flags.
    p.plan.clusters[0].item_count = 4;
    pair_plan_drop(&p.plan);
    std::vector<int> dropped;
    for (int32_t i = 0; i < p.plan.item_count; i++)
        if (!p.plan.items[i].keep)
            dropped.push_back(i);
    // The exact indices pin the seeded choice; another seed, generator or drawing order would
    // change this list even with the right number dropped.
    EXPECT_EQ(dropped, (std::vector<int>{0, 1, 4, 7, 8, 9}));
}

TEST(PairPlan, EstimateAndReductionAgreeWithABruteForceCost)
{
    std::mt19937 random(20261213);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        Plan p;
        int classes = 1 + (int)(random() % 6);
        int items = 2 + (int)(random() % 30);
        for (int i = 0; i < items; i++)
            p.item((int32_t)(random() % classes), random() % 4 == 0);
        for (int r = 0; r < 20; r++)
            p.records((int32_t)(random() % classes), 1);
        p.measure_here();
        ASSERT_EQ(p.plan.exact, 1);
        int64_t full = brute_cost(p.plan);
        EXPECT_EQ(p.plan.estimated_cost, full);
        // The budget lies between 0 and the full cost inclusive. Fitting means strictly below it,
        // so even a budget equal to the full cost calls for a reduction.
        p.plan.memory_budget = (int64_t)(random() % (uint64_t)(full + 1));
        pair_plan_reduce(&p.plan);
        /* The running cost follows the counts, and it stops as soon as the budget fits or no
         * cluster can lose more. */
        EXPECT_EQ(p.plan.estimated_cost, brute_cost(p.plan));
        bool can_lose = false;
        for (int32_t c = 0; c < p.plan.cluster_count; c++)
            can_lose |= p.plan.clusters[c].item_count > p.plan.clusters[c].kept_count;
        EXPECT_TRUE(p.plan.estimated_cost < p.plan.memory_budget || !can_lose);
        pair_plan_drop(&p.plan);
        for (int32_t c = 0; c < p.plan.cluster_count; c++) {
            const pair_plan_cluster_t &cluster = p.plan.clusters[c];
            int kept = 0;
            for (int32_t i = 0; i < cluster.optional_count; i++)
                kept += cluster.optional[i]->keep;
            // The reduction only lowers counts; this ties them to the keep flags, with the
            // cluster's kept_count covering what is not optional.
            EXPECT_EQ(kept + cluster.kept_count, cluster.item_count) << "cluster " << c;
        }
    }
}

TEST(PairPlan, LevelModeWithEqualSizesPerLevelEstimatesATenthMore)
{
    /* More clusters than one thread's batch limit of 75: sizes are measured per pair of levels
     * (here the class number mod 3) and given to every cluster pair of those levels. */
    struct Counted {
        static int64_t size(pair_plan_worker_t *, const pair_plan_cluster_t *a,
                            const pair_plan_cluster_t *b)
        {
            // Depends on the levels alone, so one measurement per level pair is right for every
            // cluster pair of those levels.
            return 100 + 7 * (a->representative_class % 3) * (b->representative_class % 3);
        }
    };
    Plan p;
    const int32_t classes = 80;
    p.plan.class_count = classes;
    p.plan.class_families = (int32_t *)malloc(classes * sizeof(int32_t));
    p.plan.class_levels = (int32_t *)malloc(classes * sizeof(int32_t));
    for (int32_t c = 0; c < classes; c++) {
        p.plan.class_families[c] = c;
        p.plan.class_levels[c] = c % 3;
        p.item(c, c % 2);
        p.item(c, 0);
        p.records(c, 1);
    }
    p.plan.thread_count = 1;
    p.plan.measure = Counted::size;
    p.measure_here();
    ASSERT_EQ(p.plan.exact, 0);
    EXPECT_EQ(p.plan.matrix_size, 3);
    int64_t exact = 0;
    for (int32_t i = 0; i < classes; i++)
        for (int32_t j = i; j < classes; j++)
            exact += (int64_t)p.plan.clusters[i].item_count * p.plan.clusters[j].item_count *
                     (i != j ? 2 : 1) * (100 + 7 * (i % 3) * (j % 3));
    // With two items per cluster the exact sum is 2734748, and the integer tenth of 273474 makes
    // 3008222.
    EXPECT_EQ(p.plan.estimated_cost, exact + exact / 10);
}

TEST(PairPlan, CostSaturatesInsteadOfWrapping)
{
    Plan p;
    // Three items per cluster make nine ordered pairs within one cluster, so this size already
    // passes the 64-bit limit there. The expected value is the limit itself, as brute_cost would
    // overflow too.
    p.plan.measure = [](pair_plan_worker_t *, const pair_plan_cluster_t *,
                        const pair_plan_cluster_t *) -> int64_t { return INT64_MAX / 2; };
    for (int i = 0; i < 6; i++)
        p.item(i % 2, 0);
    p.records(0, 1);
    p.measure_here();
    EXPECT_EQ(p.plan.estimated_cost, INT64_MAX);
}

} // namespace
