// The tail re-layout strategy: its settings and budgets, the cut rules and the model of a tail,
// the score tracker with the stall and due tests, the candidates it keeps and the choice between
// a cut and a continuation.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine_params.h"
#include "manager.h"
#include "search.h"

namespace
{

TEST(TailSettings, TheTuningBlockDefaultsAreTheStageTables)
{
    std::vector<int32_t> words(TUNING_BLOCK_WORDS);
    tuning_block_set_defaults(words.data());
    EXPECT_EQ(words[TAIL_WORD_ENABLED], 1);
    EXPECT_EQ(TAIL_WORD_ENABLED, 6);
    tail_settings_t s;
    int32_t replaced = -1;
    tail_settings_read(&s, words.data(), &replaced);
    EXPECT_EQ(replaced, 0);
    const int32_t windows[4] = {5, 4, 3, 2}, due[4] = {7, 6, 5, 4}, test[4] = {4, 3, 3, 2};
    const double run[4] = {0.7, 0.8, 0.9, 1.0}, variant[4] = {0.8, 0.7, 0.5, 0.3};
    const double weights[4][3] = {{0.7, 0.2, 0.1}, {0.5, 0.3, 0.2}, {0.2, 0.4, 0.4}, {0.1, 0.4, 0.5}};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(s.stall_windows[k], windows[k]) << k;
        EXPECT_EQ(s.due_steps[k], due[k]) << k;
        EXPECT_EQ(s.stall_test_steps[k], test[k]) << k;
        EXPECT_DOUBLE_EQ(s.run_shares[k], run[k]) << k;
        EXPECT_DOUBLE_EQ(s.variant_shares[k], variant[k]) << k;
        for (int j = 0; j < 3; j++)
            EXPECT_DOUBLE_EQ(s.weights[k][j], weights[k][j]) << k << "/" << j;
    }
    EXPECT_EQ(s.decision_mode, 0u);
    EXPECT_EQ(s.layer_limit, 25);
    EXPECT_EQ(s.step_limit, 2);
    EXPECT_EQ(s.layouts_per_variant, 10);
    // the same without a block
    tail_settings_t none;
    tail_settings_read(&none, nullptr, nullptr);
    EXPECT_EQ(memcmp(&none, &s, sizeof(s)), 0);

    // values no stage can use are replaced, each counted
    words[TAIL_WORD_LAYER_LIMIT] = 0;
    words[TAIL_WORD_STEP_LIMIT] = -3;
    words[TAIL_WORD_LAYOUTS_PER_VARIANT] = 0;
    words[TAIL_WORD_WEIGHTS + 4] = 0;      // fresh weight of stage 1
    words[TAIL_WORD_RUN_SHARES + 2] = 101; // above 1
    words[TAIL_WORD_VARIANT_SHARES] = 0;
    words[TAIL_WORD_DECISION_MODE] = 1;
    tail_settings_read(&s, words.data(), &replaced);
    EXPECT_EQ(replaced, 6);
    EXPECT_EQ(s.layer_limit, 25);
    EXPECT_EQ(s.step_limit, 2);
    EXPECT_EQ(s.layouts_per_variant, 10);
    EXPECT_DOUBLE_EQ(s.weights[1][1], 0.3);
    EXPECT_DOUBLE_EQ(s.run_shares[2], 0.9);
    EXPECT_DOUBLE_EQ(s.variant_shares[0], 0.8);
    EXPECT_EQ(s.decision_mode, 1u);
}

TEST(TailBudgets, StageAndFinalRunShares)
{
    int64_t total, variant, lp;
    tail_budgets(100000000, 0.7, 0.8, &total, &variant, &lp);
    EXPECT_EQ(total, 70000000);
    EXPECT_EQ(variant, 56000000);
    EXPECT_EQ(lp, 14000000);
    tail_budgets(100000000, 0.15, 0.8, &total, &variant, &lp);
    EXPECT_EQ(total, 15000000);
    EXPECT_EQ(variant + lp, total);
    // products beyond the range stay at its end
    tail_budgets(INT64_MAX, 1.0, 1.0, &total, &variant, &lp);
    EXPECT_EQ(total, INT64_MAX);
    EXPECT_EQ(lp, 0);
}

// ---- cuts ----

std::vector<tail_piece_t> pieces(int fixed, int movable)
{
    std::vector<tail_piece_t> list;
    for (int i = 0; i < fixed; i++)
        list.push_back({PLACEMENT_KIND_FIXED, 1000 * (i + 1), 1000, 0});
    for (int i = 0; i < movable; i++)
        list.push_back({PLACEMENT_KIND_STENCIL, 100000 + 1000 * i, 1000, 0});
    return list;
}

TEST(TailCuts, StepSizeLayersAndChainOfATail)
{
    struct Case {
        int32_t tail, step, layers, variants, fixed;
    } cases[] = {
        {30, 2, 15, 14, 0}, {20, 1, 20, 18, 0}, {60, 2, 25, 24, 10}, {3, 1, 3, 1, 0},
        {51, 2, 25, 24, 1}, {7, 1, 7, 5, 0},
    };
    for (const Case &c : cases) {
        tail_cut_plan_t plan;
        tail_cut_plan(c.tail, 25, 2, &plan);
        EXPECT_EQ(plan.step_size, c.step) << c.tail;
        EXPECT_EQ(plan.layers, c.layers) << c.tail;
        EXPECT_EQ(plan.steps, c.layers - 1) << c.tail;
        EXPECT_EQ(plan.skipped, c.fixed) << c.tail;
        EXPECT_EQ(1 + tail_chain_children(plan.steps, plan.step_size), c.variants) << c.tail;
        EXPECT_EQ(plan.step_size * plan.layers + plan.skipped, c.tail) << c.tail;

        // the chosen cut leaves exactly step x layers pieces after it
        std::vector<tail_piece_t> list = pieces(0, c.tail);
        const int32_t n = (int32_t)list.size();
        tail_cut_plan_t chosen;
        const int32_t index =
            tail_cut_choose(list.data(), n, 1000000, nullptr, 0, TAIL_NO_LIMIT, 25, 2, &chosen);
        if (c.tail <= 3 + 1) {
            EXPECT_EQ(index, TAIL_CUT_NONE) << c.tail;
            continue;
        }
        ASSERT_GE(index, 0) << c.tail;
        EXPECT_EQ(n - index, chosen.step_size * chosen.layers) << c.tail;
    }
}

TEST(TailCuts, CandidatesThatCannotBeCut)
{
    // the first free placement is the last one
    std::vector<tail_piece_t> last = pieces(5, 0);
    last.push_back({PLACEMENT_KIND_STENCIL, 9000, 1000, 0});
    tail_cut_plan_t plan;
    EXPECT_EQ(tail_cut_choose(last.data(), (int32_t)last.size(), 9000, nullptr, 0, TAIL_NO_LIMIT,
                              25, 2, &plan),
              TAIL_CUT_NONE);
    // no free placement reaches past the fixed ones
    std::vector<tail_piece_t> inside = pieces(3, 0);
    inside.push_back({PLACEMENT_KIND_STENCIL, 500, 500, 0});
    EXPECT_EQ(tail_cut_index(inside.data(), (int32_t)inside.size(), 3000, nullptr, 0),
              TAIL_CUT_UNCHOSEN);
    // at least a tenth of the list stays before the cut
    std::vector<tail_piece_t> free_only = pieces(0, 40);
    EXPECT_EQ(tail_cut_index(free_only.data(), 40, 1000000, nullptr, 0), 5);
    // a piece limit below the tail moves the cut forward
    EXPECT_EQ(tail_cut_choose(free_only.data(), 40, 1000000, nullptr, 0, 10, 25, 2, &plan), 30);
    EXPECT_EQ(plan.step_size, 1);
    EXPECT_EQ(plan.layers, 10);
}

TEST(TailCuts, AGroupsLayoutIsCutBeforeItsGroup)
{
    // classes 1 and 2 are the group; the last six pieces are the group's, each 3000 wide
    std::vector<tail_piece_t> list;
    for (int i = 0; i < 10; i++)
        list.push_back({PLACEMENT_KIND_STENCIL, 10000 * (i + 1), 10000, 0});
    for (int i = 0; i < 6; i++)
        list.push_back({PLACEMENT_KIND_STENCIL, 100000 + 3000 * (i + 1), 3000, 1 + i % 2});
    list.push_back({PLACEMENT_KIND_STENCIL, 130000, 1000, 0}); // a piece after the group
    const int32_t flags[3] = {0, 1, 1};
    // without the group the cut is right after the least prefix
    EXPECT_EQ(tail_cut_index(list.data(), (int32_t)list.size(), 130000, nullptr, 0), 2);
    // the group's pieces from there on reach 118000 with extents of 3000 at most
    EXPECT_EQ(tail_cut_index(list.data(), (int32_t)list.size(), 130000, flags, 3),
              TAIL_CUT_UNCHOSEN)
        << "a piece of class 0 at the cut: none of the group's pieces to cut before";
    std::vector<tail_piece_t> grouped(list.begin() + 10, list.end());
    for (int i = 0; i < 3; i++)
        grouped.insert(grouped.begin(), {PLACEMENT_KIND_FIXED, 50000, 50000, 0});
    // fixed end 50000; from index 3 the group runs to 118000, extent 3000: the cut goes before
    // the first free piece ending past 115000
    EXPECT_EQ(tail_cut_index(grouped.data(), (int32_t)grouped.size(), 130000, flags, 3), 8);
    // a group that runs to the end of the list leaves no cut
    grouped.pop_back();
    EXPECT_EQ(tail_cut_index(grouped.data(), (int32_t)grouped.size(), 118000, flags, 3),
              TAIL_CUT_UNCHOSEN);
}

TEST(TailVariants, RoundCapsAndDecay)
{
    const int32_t p[] = {4, 5, 9, 10, 19, 20, 29, 30, 49, 50};
    const int32_t caps[] = {75, 100, 120, 125, 147, 150, 195, 200, 295, 300};
    for (size_t i = 0; i < sizeof(p) / sizeof(p[0]); i++)
        EXPECT_EQ(tail_round_cap(p[i]), caps[i]) << p[i];
    for (int32_t c : {75, 100, 147, 300}) {
        const int32_t r[] = {c - 1, c, 2 * c, 3 * c, 6 * c - 1, 6 * c};
        const double decay[] = {1.25, 1.15, 0.9, 0.6, 0.1, -1.0};
        for (size_t i = 0; i < 6; i++)
            EXPECT_NEAR(tail_decay(r[i], c), decay[i], 1e-12) << "r " << r[i] << ", c " << c;
    }
    // rounds far beyond the cap do not overflow the multiples
    EXPECT_EQ(tail_decay(INT32_MAX, 300), -1.0);
}

TEST(TailVariants, KeptVariants)
{
    struct Case {
        const char *name;
        std::vector<double> efficiencies;
        std::vector<int32_t> kept;
        int relaxed;
    } cases[] = {
        {"seven in the band keep five", {80, 80, 80, 80, 80, 80, 80}, {0, 1, 2, 3, 4}, 0},
        {"six in the band keep five", {80, 80, 80, 80, 80, 80, 70}, {0, 1, 2, 3, 4}, 0},
        {"two above the band relax once", {90, 89.9, 85, 84.8, 60, 59}, {0, 1, 2, 3}, 1},
        {"three above the band stop", {90, 89.9, 89.8, 70, 60}, {0, 1, 2}, 0},
        {"one variant", {75}, {0}, 0},
        {"a relaxed band stops at the next one below", {90, 80, 79.8, 79.4, 0}, {0, 1, 2}, 1},
    };
    for (const Case &c : cases) {
        int32_t kept[TAIL_KEEP_LIMIT];
        int relaxed = -1;
        const int32_t n = tail_keep_variants(c.efficiencies.data(), (int32_t)c.efficiencies.size(),
                                             kept, &relaxed);
        EXPECT_EQ(std::vector<int32_t>(kept, kept + n), c.kept) << c.name;
        EXPECT_EQ(relaxed, c.relaxed) << c.name;
    }
}

TEST(TailVariants, ExpectedEfficiencyAndWaste)
{
    EXPECT_NEAR(tail_expected_efficiency(800000000000LL, 200000000000LL, 0.2, 0.05, 1.25,
                                         100000000000LL, 500000, 1000000),
                94.545454545, 1e-6);
    // a denominator of 0 or less leaves the variant unrated, never inf or NaN
    EXPECT_EQ(tail_expected_efficiency(1000, 100, 1.0, 0.0, 1.25, 0, 0, 1000), -1.0);
    EXPECT_EQ(tail_expected_efficiency(1000, 100, 0.2, 0.0, 1.25, 0, 0, 0), -1.0);
    EXPECT_EQ(tail_expected_efficiency(1000, 0, 0.2, 0.0, 1.25, 0, 0, 1000), -1.0);
    EXPECT_EQ(tail_expected_efficiency(1000, 100, NAN, 0.0, 1.25, 0, 0, 1000), -1.0);
    EXPECT_NEAR(tail_waste_share(200, 100, 50, 10, 100), 0.5, 1e-12);
    EXPECT_TRUE(isnan(tail_waste_share(200, 100, 100, 10, 0)));
    EXPECT_TRUE(isnan(tail_waste_share(200, 100, 0, 10, 1000)));
    // 64-bit areas: (length - boundary) x width beyond the int32 range
    EXPECT_NEAR(tail_waste_share(INT64_C(1) << 40, 2000000000, 0, 2000000000, 0),
                1.0 - (double)(INT64_C(1) << 40) / 4.0e18, 1e-12);
}

TEST(TailVariants, RateScores)
{
    // inside the first quarter past the cap the expected efficiency stands
    EXPECT_EQ(tail_rate_score(80.0, 80.0, 125, 100), 80.0);
    struct Case {
        int32_t r;
        double e, best, score;
    } cases[] = {
        {126, 80.0, 80.004, -1.0},
        {126, 80.0, 80.01, 75.0},
        {126, 80.0, 80.035, 80.0 - 0.5 * 20.0 * 0.1},
        {126, 80.0, 80.05, 80.0},
        {226, 80.0, 80.019, -1.0},
        {326, 80.0, 80.029, -1.0},
        {326, 80.0, 80.04, 75.0},
        {326, 80.0, 80.3, 80.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(tail_rate_score(c.e, c.best, c.r, 100), c.score, 1e-9)
            << "r " << c.r << ", best " << c.best;
}

// ---- the strategy on a search with a bare manager ----

struct TailFixture : ::testing::Test {
    manager_t *manager = nullptr;
    search_t search = {};
    tail_relayout_strategy_t *tail = nullptr;
    int runs = 0;
    static TailFixture *current;

    static int counting_run(search_strategy_t *)
    {
        current->runs++;
        return 1;
    }

    void SetUp() override
    {
        current = this;
        manager = manager_create(1);
        ASSERT_NE(manager, nullptr);
        marker_params_set_defaults(&manager->params);
        manager->params.marker_width = 1000000;
        ASSERT_EQ(search_init(&search, manager), 1);
        tail = &search.tail_relayout;
        tail->head.begin(&tail->head);
        ASSERT_EQ(tail->head.prepare(&tail->head), 1);
        search.budget = 100000000;
        tail->head.plan(&tail->head);
        search.schedule1.phase_count = 2;
        search.schedule1.index = 2;
    }

    void TearDown() override
    {
        search_free(&search);
        manager_free(manager);
    }

    void offer(double efficiency)
    {
        placement_list_t layout = {};
        layout.length = 1000;
        layout.efficiency = efficiency;
        tail_offer_layout(&layout, tail);
    }

    void flat_steps(int n)
    {
        const double values[3] = {80.0, 79.9, 79.8};
        for (int i = 0; i < n; i++)
            score_tracker_update(&tail->tracker, values, 3);
    }
};
TailFixture *TailFixture::current = nullptr;

TEST_F(TailFixture, BeginEnablesFromWordSixAndPlansStageZero)
{
    EXPECT_EQ(tail->head.enabled, 1u);
    EXPECT_EQ(tail->total_budget, 70000000);
    EXPECT_EQ(tail->work.variant_budget, 56000000);
    EXPECT_EQ(tail->lp_budget, 14000000);
    EXPECT_EQ(tail->cuts_plus_one, 1);
    EXPECT_EQ(tail->stall_start, -1);
    manager->params.tuning_block[TAIL_WORD_ENABLED] = 0;
    tail->head.begin(&tail->head);
    EXPECT_EQ(tail->head.enabled, 0u);
    EXPECT_EQ(tail_relayout_due(tail), 0);
    // stage 2 of the second schedule
    search.schedule2.index = 2;
    stage_update(tail);
    EXPECT_EQ(tail->total_budget, 90000000);
    EXPECT_EQ(tail->work.variant_budget, 45000000);
    EXPECT_EQ(tail->due_steps, 5);
    EXPECT_DOUBLE_EQ(tail->work.continued.weight, 0.4);
}

TEST_F(TailFixture, FlatTrackerStallsAndAFallingOneDoesNot)
{
    tail->stall_window = 5;
    flat_steps(5);
    EXPECT_EQ(stall_test(tail), 0) << "five values for a window of six";
    flat_steps(1);
    EXPECT_EQ(stall_test(tail), 1) << "mean ages only rise";
    const score_tracker_t &t = tail->tracker;
    for (int i = 1; i < t.history_count; i++)
        EXPECT_GE(t.history[i], t.history[i - 1]);
    // a new best trims the entries and their mean age falls
    const double better[2] = {85.0, 84.9};
    score_tracker_update(&tail->tracker, better, 2);
    EXPECT_EQ(tail->tracker.count, 2);
    EXPECT_EQ(stall_test(tail), 0);
}

TEST_F(TailFixture, TheTrackerStaysBounded)
{
    std::vector<double> values(40000, 50.0);
    score_tracker_update(&tail->tracker, values.data(), (int32_t)values.size());
    values.assign(40000, 49.9);
    score_tracker_update(&tail->tracker, values.data(), (int32_t)values.size());
    EXPECT_EQ(tail->tracker.count, TAIL_TRACKER_LIMIT);
    // the first values are the oldest: what is left of them is a part of the first update
    int32_t young = 0;
    for (int32_t i = 0; i < tail->tracker.count; i++)
        young += tail->tracker.entries[i].age == 0;
    EXPECT_EQ(young, 40000);
    EXPECT_TRUE(isfinite(tail->tracker.history[tail->tracker.history_count - 1]));
}

TEST_F(TailFixture, DueTestAfterTheStallStart)
{
    tail->stall_start = 10;
    // not stalled: due from step 17 on
    for (int32_t s = 10; s <= 18; s++) {
        search.steps = s;
        EXPECT_EQ(tail_relayout_due(tail), s >= 17 ? 1 : 0) << s;
    }
    // stalled: due from step 15 on
    flat_steps(8);
    for (int32_t s = 10; s <= 18; s++) {
        search.steps = s;
        EXPECT_EQ(tail_relayout_due(tail), s >= 15 ? 1 : 0) << s;
    }
    // an unset start with the first schedule complete is only set
    tail->stall_start = -1;
    search.steps = 30;
    EXPECT_EQ(tail_relayout_due(tail), 0);
    EXPECT_EQ(tail->stall_start, 30);
    // while the first schedule runs, its last phase sets the start
    tail->stall_start = -1;
    search.schedule1.index = 0;
    EXPECT_EQ(tail_relayout_due(tail), 0);
    EXPECT_EQ(tail->stall_start, -1);
    search.schedule1.index = 1;
    EXPECT_EQ(tail_relayout_due(tail), 0);
    EXPECT_EQ(tail->stall_start, 30);
}

TEST_F(TailFixture, FinalRunOnlyTwoStepsAfterTheLastRun)
{
    tail->head.run = counting_run;
    search.steps = 20;
    // a stall start the due test set one step ago, the strategy never run: a final run
    tail->stall_start = 19;
    tail_relayout_final_run(tail);
    EXPECT_EQ(runs, 1);
    runs = 0;
    tail->final_run = 0;
    // the strategy ran one step ago: none
    tail->last_run_step = 19;
    tail_relayout_final_run(tail);
    EXPECT_EQ(runs, 0);
    tail->stall_start = 18;
    tail_relayout_final_run(tail);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(tail->final_run, 1u);
    tail->final_run = 0;
    tail->stall_start = -1;
    tail_relayout_final_run(tail);
    EXPECT_EQ(runs, 2);
}

TEST_F(TailFixture, OffersKeepTheBestAndTheirBand)
{
    offer(80.0);
    offer(78.9); // below 80 - 1
    EXPECT_EQ(tail->candidate_count, 1);
    EXPECT_DOUBLE_EQ(tail->candidate_best, 80.0);
    EXPECT_DOUBLE_EQ(tail->candidate_threshold, 79.0);
    offer(80.5); // a new best drops what falls out of its band
    offer(79.4);
    EXPECT_EQ(tail->candidate_count, 2);
    for (int i = 0; i < 128; i++)
        offer(79.6 + 0.001 * i);
    EXPECT_EQ(tail->candidate_count, 128) << "129 or more offers are cut back after sorting";
    for (int32_t i = 1; i < tail->candidate_count; i++)
        EXPECT_GE(tail->candidates[i - 1].layout.efficiency,
                  tail->candidates[i].layout.efficiency);
    EXPECT_DOUBLE_EQ(tail->candidates[0].layout.efficiency, 80.5);
}

TEST_F(TailFixture, RatesOfTheReferenceBand)
{
    const double x[] = {85.0, 84.5, 84.25, 83.0, 0.0, -2.0};
    const double rate[] = {10.0, 7.0, 4.5, 2.0 - 1.9 / 84.0, 0.001, 0.001};
    for (size_t i = 0; i < 6; i++)
        EXPECT_NEAR(tail_rate(tail, 85.0, x[i]), rate[i], 1e-9) << x[i];
    EXPECT_NEAR(tail_rate(tail, 85.0, 83.0), 1.977, 0.001);
    // the first band above 90, a gap right at its first entry
    EXPECT_NEAR(tail_rate(tail, 95.0, 94.3), 2.0, 1e-9);
}

// A list of one live variant with the given best rate score and uses.
void one_variant(variant_list_t *list, double best, int32_t uses)
{
    list->count = 0;
    variant_stats_t v = {};
    v.rate_score = best;
    ASSERT_EQ(variant_list_append(list, &v), 1);
    list->best = best;
    list->uses = uses;
}

TEST_F(TailFixture, CutsAndContinuations)
{
    tail_work_t *work = &tail->work;
    // both lists empty with a candidate to cut: a cut, whatever the costs
    tail->next_cut_value = 80.0;
    tail->cuts_plus_one = 1000000;
    EXPECT_EQ(tail_decide_lists(tail), 0);
    EXPECT_EQ(tail_continue_list(work), nullptr);
    // nothing to cut and nothing to continue
    tail->next_cut_value = -1.0;
    EXPECT_EQ(tail_decide_lists(tail), -1);
    // a cut expected 0.3 above the best variant goes first, whatever the costs
    one_variant(&work->fresh, 80.0, 1);
    tail->next_cut_value = 80.3;
    EXPECT_EQ(tail_decide_lists(tail), 0);
    // 0.25 or less above: the costs decide
    tail->next_cut_value = 80.2;
    EXPECT_EQ(tail_decide_lists(tail), 1);
    EXPECT_EQ(tail_continue_list(work), &work->fresh);
    tail->cuts_plus_one = 1;
    EXPECT_EQ(tail_decide_lists(tail), 0);
}

TEST_F(TailFixture, AnEmptyFreshListIsNeverContinued)
{
    // The continued list is live but used often; the fresh one is empty. An empty list rated at
    // the rate of a value of 0 or less would be the cheaper one and its last variant (none) the
    // one continued.
    tail_work_t *work = &tail->work;
    work->fresh.count = 0;
    work->fresh.best = -1.0;
    work->fresh.uses = 1;
    one_variant(&work->continued, 80.0, 10000);
    tail->next_cut_value = 80.0;
    tail->cuts_plus_one = 100000;
    EXPECT_EQ(tail_decide_lists(tail), 1);
    EXPECT_EQ(work->fresh_cost, DBL_MAX);
    EXPECT_EQ(tail_continue_list(work), &work->continued);
    // with the cuts cheaper again, a cut
    tail->cuts_plus_one = 40000;
    EXPECT_EQ(tail_decide_lists(tail), 0);
}

} // namespace
