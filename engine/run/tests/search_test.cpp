// The timed search without a placement step: its settings, schedules, deadlines, option values,
// score estimates, the CPU budget it learns, the statistics record and the move choice, and
// whole round runs driven by a stand-in layout source, a CPU clock and a run clock the tests
// move.
#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_params.h"
#include "manager.h"
#include "placement_context.h"
#include "run_reporting.h"
#include "search.h"

namespace
{

int64_t fake_clock_ms = 0;
// CPU time in units of 100 ns, the unit of T1 and T2: 10000000 is one second.
int64_t fake_cpu = 0;
int64_t round_cpu_base = 0; // the CPU clock counts from the start of each round run

int64_t fake_clock()
{
    return fake_clock_ms;
}

// Reports the CPU time spent since the current round run began. A test that calls a keep-going
// check directly leaves the base at 0, so there the value it puts in fake_cpu is reported
// unchanged.
void fake_cpu_source(search_t *, int64_t *now, int64_t *offset)
{
    *now = fake_cpu - round_cpu_base;
    *offset = 0;
}

// Every layout of the stand-in source costs this much CPU time and wall time; its efficiency
// comes from the context's seed, so fixed seeds give the same layouts.
int64_t cpu_per_layout = 0;
int64_t ms_per_layout = 0;
int32_t source_layouts = 0;

// Stands in for the placement loop of a context. It follows the same protocol: ask continue_test
// before each layout, fill the list, set new_layout, then call after_step. The loop has no limit
// of its own, so a run ends when continue_test answers 0, and the costs charged here are what move
// the clocks towards that.
void fake_context_loop(placement_context_t *context)
{
    // Each round run measures its CPU use from here, so what an earlier round spent does not count
    // against the budget of this one.
    round_cpu_base = fake_cpu;
    while (context->continue_test(context)) {
        // The seed steps in unsigned arithmetic because the product overflows 32 bits, which is
        // undefined for signed integers. From seed 0 the next seed is 2531011.
        context->seed = (int32_t)((uint32_t)context->seed * 214013u + 2531011u);
        // Takes bits 16 to 30, so the draw lies in 0 to 32767; the mask also drops the sign bits a
        // negative seed shifts in. Seed 2531011 gives draw 38, hence an efficiency of about 70.023
        // and a length of 99962. A larger draw gives both a higher efficiency and a shorter
        // length, so the two measures rank layouts alike.
        int32_t draw = (context->seed >> 16) & 0x7fff;
        context->list.count = 1;
        context->list.efficiency = 70.0 + draw / 32768.0 * 20.0;
        context->list.length = 100000 - draw;
        context->new_layout = 1;
        // The layout is charged before after_step runs, so whatever reads the clocks from there on
        // already counts this layout.
        fake_cpu += cpu_per_layout;
        fake_clock_ms += ms_per_layout;
        source_layouts++;
        context->after_step(context);
    }
}

int best_hooks = 0;
// Counts the calls of the manager's best hook, so a test can tell that a run reported at least one
// best.
void count_best_hook(manager_t *)
{
    best_hooks++;
}

// A manager with the default tuning block and one stand-in context, and a search on it.
struct SearchFixture : ::testing::Test {
    manager_t *manager = nullptr;
    search_t search = {};

    // The clock, CPU and loop hooks go in before the manager and search exist, so nothing set up
    // here reads a real clock. The defaults must be written before the run length is overridden,
    // and the settings are derived last because they take their values from those parameters.
    void SetUp() override
    {
        fake_clock_ms = 1000000;
        fake_cpu = 0;
        round_cpu_base = 0;
        cpu_per_layout = 0;
        ms_per_layout = 0;
        source_layouts = 0;
        best_hooks = 0;
        run_clock_set_hook(fake_clock);
        search_set_cpu_source(fake_cpu_source);
        search_set_context_loop(fake_context_loop);
        manager = manager_create(1);
        ASSERT_NE(manager, nullptr);
        marker_params_set_defaults(&manager->params);
        manager->params.run_seconds = 30.0;
        manager->params.length_fixed = 0;
        // The fixture owns this array: it comes from calloc, so the context's list and seed start
        // at zero, and TearDown gives it back with free.
        manager->contexts = (placement_context_t *)calloc(1, sizeof(placement_context_t));
        ASSERT_NE(manager->contexts, nullptr);
        manager->context_count = 1;
        manager->main_context = &manager->contexts[0];
        manager->contexts[0].manager = manager;
        ASSERT_EQ(placement_list_reserve(1, &manager->contexts[0].list), 1);
        // The hook sits on the manager's best record, so a count above zero shows that a new best
        // went through the manager and not just through the search.
        manager->best.best_hook = count_best_hook;
        ASSERT_EQ(search_init(&search, manager), 1);
        search_settings_derive(&search);
        move_groups_reset(&search);
    }

    void TearDown() override
    {
        search_free(&search);
        placement_list_free(&manager->contexts[0].list);
        free(manager->contexts);
        manager->contexts = nullptr;
        manager->main_context = nullptr;
        manager->context_count = 0;
        manager_free(manager);
        run_clock_set_hook(nullptr);
        search_set_cpu_source(nullptr);
        search_set_context_loop(nullptr);
        search_set_move_chooser(nullptr);
    }

    // Loads the efficiency list as if these layouts had just been recorded. The recording flag
    // must be set first, since efficiency_record adds nothing without it. The layout count is set
    // to match, and a test may raise it afterwards to act as if more layouts had been made than
    // the list holds.
    void set_efficiencies(std::vector<double> values)
    {
        search.flags |= SEARCH_FLAG_RECORDING;
        search.efficiencies.count = 0;
        for (double v : values)
            efficiency_record(&search, v);
        search.layouts = (int32_t)values.size();
    }
};

TEST_F(SearchFixture, SettingsComeFromTheTuningBlockDefaults)
{
    const search_settings_t &s = search.settings;
    // Every setting is compared as a double, so one table holds integers and fractions alike; the
    // integers here are small enough to convert exactly. T1 and T2 are in units of 100 ns, so
    // 50000000 is 5 s and 150000000 is 15 s.
    struct Pin {
        const char *name;
        double value, expected;
    } pins[] = {
        {"run seconds", s.run_seconds, 30.0},
        {"strategy 0 enabled", (double)s.strategy0_enabled, 1},
        {"margin", s.margin, 0.15},
        {"T1 (100 ns)", (double)s.t1, 50000000.0},
        {"T2 (100 ns)", (double)s.t2, 150000000.0},
        {"kept count", (double)s.kept_count, 1000},
        {"na", (double)s.na, 250},
        {"nb", (double)s.nb, 100},
        {"S", (double)s.sample_count, 5},
        {"g", s.weighting, 0.5},
        {"E1", s.e_levels[0], 90},
        {"E2", s.e_levels[1], 75},
        {"E3", s.e_levels[2], 50},
        {"R1", s.r_levels[0], 0.5},
        {"R2", s.r_levels[1], 1.5},
        {"R3", s.r_levels[2], 2.0},
        {"C1", s.c_levels[0], 8},
        {"C2", s.c_levels[1], 2},
        {"C3", s.c_levels[2], 0},
        {"P", s.top_value, 10},
        {"Pmin", s.least_value, 0.1},
        {"schedule 1 weight 0", s.schedule1_weights[0], 0.2},
        {"schedule 1 weight 1", s.schedule1_weights[1], 0.15},
        {"schedule 1 cap 0", (double)s.schedule1_caps[0], 120},
        {"schedule 1 cap 1", (double)s.schedule1_caps[1], 90},
        {"schedule 2 weight 0", s.schedule2_weights[0], 0.35},
        {"schedule 2 weight 1", s.schedule2_weights[1], 0.3},
        {"schedule 2 weight 2", s.schedule2_weights[2], 0.2},
        {"group 0 base 0", s.base_values[0][0], 80},
        {"group 0 base 1", s.base_values[0][1], 60},
        {"group 0 base 2", s.base_values[0][2], 20},
        {"group 1 base 0", s.base_values[1][0], 10},
        {"group 1 base 1", s.base_values[1][1], 20},
        {"group 1 base 2", s.base_values[1][2], 20},
        {"group 2 base 0", s.base_values[2][0], 10},
        {"group 2 base 1", s.base_values[2][1], 20},
        {"group 2 base 2", s.base_values[2][2], 80},
        {"D1", s.d_levels[0], 7},
        {"D2", s.d_levels[1], 3},
        {"D3", s.d_levels[2], 0},
        {"F1", s.f_levels[0], 9},
        {"F2", s.f_levels[1], 6},
        {"F3", s.f_levels[2], 0},
        {"chooser exploration", s.chooser_exploration, 0.4},
        {"chooser untried after uses", (double)s.chooser_untried_after, 9},
        {"chooser stall steps", (double)s.chooser_stall_steps, 5},
        {"chooser gain weight", s.chooser_gain_weight, 1.0},
        {"chooser gain scale (points)", s.chooser_gain_scale, 0.2},
        {"chooser return weight", s.chooser_return_weight, 1.0},
        {"chooser return steps", (double)s.chooser_return_steps, 2},
        {"chooser share cap", s.chooser_share_cap, 0.4},
        {"chooser share after steps", (double)s.chooser_share_after, 50},
    };
    for (const Pin &p : pins)
        EXPECT_DOUBLE_EQ(p.value, p.expected) << p.name;
    EXPECT_EQ(search.eval.reference_count, 245);
    EXPECT_EQ(manager->params.time_block->pool_switch, 1) << "compaction during the search on";
    // The interval is in seconds: the compaction test further down expects the first compaction
    // 60000 ms after the plan.
    EXPECT_DOUBLE_EQ(manager->params.time_block->time_value_a, 60.0) << "its interval";
}

TEST(SearchSchedules, PhasesAreTruncatedCappedAndAtLeastOneSecond)
{
    const double weights1[2] = {0.2, 0.15};
    const int32_t caps1[2] = {120, 90};
    // A phase lasts weight times seconds, cut to whole seconds and then held between 1 and its
    // cap. 100 s gives 20 and 15. 1000 s would give 200 and 150, so the caps 120 and 90 apply. 3 s
    // gives 0.6 and 0.45, which cut to 0 and are raised to 1. NaN and negative times end at 1 too,
    // and 1e300 must reach the caps without overflowing an integer.
    struct Case {
        double seconds;
        int64_t first, second;
    } cases[] = {{3.0, 1, 1}, {1000.0, 120, 90}, {100.0, 20, 15}, {0.0, 1, 1},
                 {NAN, 1, 1}, {-5.0, 1, 1},      {1e300, 120, 90}};
    for (const Case &c : cases) {
        search_schedule_t schedule = {};
        schedule.phase_count = 2;
        schedule_build(5000, &schedule, weights1, caps1, c.seconds);
        EXPECT_EQ(schedule.phases[0].start, 5000) << c.seconds;
        EXPECT_EQ(schedule.phases[0].end - schedule.phases[0].start, c.first * 1000) << c.seconds;
        // The phases join without a gap: the second starts at the very millisecond the first ends,
        // whatever the lengths came to.
        EXPECT_EQ(schedule.phases[1].start, schedule.phases[0].end) << c.seconds;
        EXPECT_EQ(schedule.phases[1].end - schedule.phases[1].start, c.second * 1000) << c.seconds;
    }
}

TEST(SearchClock, SecondsAndDeadlinesSaturate)
{
    // Fractions of a millisecond are cut, so 0.0004 s, which is 0.4 ms, becomes 0. Negative and
    // NaN times count as no time, and times too large for 64 bits become INT64_MAX.
    struct Case {
        double seconds;
        int64_t ms;
    } cases[] = {{1.5, 1500},           {0.0, 0},   {-3.0, 0}, {NAN, 0}, {1e300, INT64_MAX},
                 {INFINITY, INT64_MAX}, {0.0004, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(search_seconds_to_ms(c.seconds), c.ms) << c.seconds;
    // A plain sum would overflow here, which is undefined and in practice wraps to a time far in
    // the past. The result must stop at the limit, at both ends of the range.
    EXPECT_EQ(search_clock_add(INT64_MAX - 5, 10), INT64_MAX);
    EXPECT_EQ(search_clock_add(100, 10), 110);
    EXPECT_EQ(search_clock_add(INT64_MIN + 5, -10), INT64_MIN);
}

// A timed run's limit is the whole run's: in the program's own mode (2) and the nested mode (3)
// what the first layout took comes off the search, which keeps a second at least.
TEST_F(SearchFixture, TheFirstLayoutsTimeComesOffTheLimitOfATimedRun)
{
    // In modes 2 and 3, 10 s less 4.5 s spent leaves 5.5 s. After 9.5 s only 0.5 s would be left,
    // so the floor of 1 s applies, as it does when more than the whole limit is gone. Modes 0 and
    // 1 keep the full 10 s.
    struct Case {
        int32_t mode;
        int64_t spent_ms;
        double seconds;
    } cases[] = {{2, 0, 10.0},    {2, 4500, 5.5},   {3, 4500, 5.5},  {2, 9500, 1.0},
                 {2, 60000, 1.0}, {0, 4500, 10.0},  {1, 4500, 10.0}, {3, 10000, 1.0}};
    for (const Case &c : cases) {
        // The run start is taken anew for each case because the clock is not wound back; otherwise
        // the time spent in earlier cases would add up.
        manager->run_start = fake_clock_ms;
        fake_clock_ms += c.spent_ms;
        EXPECT_DOUBLE_EQ(run_limit_seconds_left(manager, c.mode, 10.0), c.seconds)
            << c.mode << " " << c.spent_ms;
        // the search takes it as its own limit
        manager->params.run_mode = c.mode;
        // search_start writes the reduced limit back into the settings, so the full 10 s must be
        // restored or the next case would start from the shortened value.
        search.settings.run_seconds = 10.0;
        ASSERT_EQ(search_start(&search), 1);
        EXPECT_DOUBLE_EQ(search.settings.run_seconds, c.seconds);
        // The deadline is counted from the search's own start, not the run's: with 5.5 s left it
        // lies 5500 ms after the search began.
        EXPECT_EQ(search.deadline - search.start_clock, (int64_t)(c.seconds * 1000));
    }
}

TEST_F(SearchFixture, OptionValuesFollowTheBandsOfTheBest)
{
    // With the best at 85 the reference is 0.5 + 5/15 = 0.8333, and the band edges below the best
    // lie at 84.75, 84.5 and 84.1667, worth 8, 2 and 0 points. The bands must be updated after the
    // best is set, because option_value relies on them.
    search.eval.best_efficiency = 85.0;
    search_bands_update(&search);
    // Between the edges the value runs in a straight line: 84.6 lies 0.1 into a band 0.25 wide
    // that rises from 2 to 8, so it is worth 4.4. The top band rises 8 per point and goes on above
    // the best, so 90 is worth 10 + 5 * 8 = 50. A mean of 84.1 is under the last edge and is not
    // offered, and neither is NaN.
    struct Case {
        double mean;
        int offered;
        double value;
    } cases[] = {{85.0, 1, 10.0}, {84.6, 1, 4.4},  {84.1, 0, 0.05}, {84.75, 1, 8.0},
                 {84.5, 1, 2.0},  {90.0, 1, 50.0}, {NAN, 0, 0.05}};
    for (const Case &c : cases) {
        strategy_option_t option = {};
        option.mean_score = c.mean;
        double value = -1.0;
        EXPECT_EQ(option_value(&search, &option, &value), c.offered) << c.mean;
        EXPECT_NEAR(value, c.value, 1e-6) << c.mean;
    }
}

TEST_F(SearchFixture, BandReferenceFallsWithTheBest)
{
    // The reference runs in straight lines through 0 at 100, 0.5 at 90, 1.5 at 75 and 2.0 at 50,
    // so 82.5 gives 1.0. At 50 and below it jumps to 50, which puts the lowest edge at 0 or under;
    // the pair 50.000001 and 50.0 pins the side on which the jump happens.
    struct Case {
        double best, reference;
    } cases[] = {{100.0, 0.0}, {90.0, 0.5},      {95.0, 0.25}, {75.0, 1.5},
                 {82.5, 1.0},  {50.000001, 2.0}, {50.0, 50.0}, {10.0, 50.0}};
    for (const Case &c : cases) {
        search.eval.best_efficiency = c.best;
        search_bands_update(&search);
        EXPECT_NEAR(search.eval.reference, c.reference, 1e-5) << c.best;
        EXPECT_NEAR(search.eval.band_edges[2], c.best - c.reference, 1e-5) << c.best;
        // The lowest band takes 0.4 of the reference. For a best of 90 the reference is 0.5, so
        // this band is 0.2 wide and its lower edge is 89.5.
        EXPECT_NEAR(search.eval.band_widths[2], 0.4 * c.reference, 1e-5) << c.best;
    }
}

TEST_F(SearchFixture, EstimateWeightsTheBestValuesByTheirCount)
{
    // The last case has a layout count of 250, which is the setting na, while the list holds six
    // values. The estimate is then the plain mean of the best five, (90 + 80 + 70 + 60 + 50) / 5 =
    // 70, and the sixth does not count. The five values lying within 0.001 of each other give the
    // best of them.
    struct Case {
        const char *name;
        std::vector<double> values;
        int32_t layouts; // -1: the list's count
        double expected, tolerance;
    } cases[] = {
        {"six layouts", {80, 79, 78, 77, 76, 75}, -1, 78.3315, 5e-4},
        {"three layouts", {80, 79, 77}, -1, 79.0, 1e-9},
        {"none", {}, -1, 0.0, 0.0},
        {"one", {77.5}, -1, 77.5, 0.0},
        {"five values within 0.001",
         {80.0, 80.0005, 79.9996, 80.0002, 79.9999},
         -1,
         80.0005,
         1e-12},
        {"na layouts or more: mean of the best five", {90, 80, 70, 60, 50, 40}, 250, 70.0, 1e-9},
    };
    for (const Case &c : cases) {
        std::vector<double> sorted = c.values;
        // The list holds its values best first, and one case is written out of order, so the
        // values are sorted before they are recorded.
        std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return a > b; });
        set_efficiencies(sorted);
        if (c.layouts >= 0)
            search.layouts = c.layouts;
        // The search keeps the highest estimate so far. Without this reset, the estimate of an
        // earlier case would hide that of a lower one.
        search.best_estimate = 0.0;
        double estimate = search_estimate(&search);
        EXPECT_NEAR(estimate, c.expected, c.tolerance) << c.name;
        EXPECT_DOUBLE_EQ(search.efficiencies.last, estimate) << c.name;
        EXPECT_DOUBLE_EQ(search.best_estimate, std::max(0.0, estimate)) << c.name;
    }
}

TEST_F(SearchFixture, FirstRoundLearnsTheBudget)
{
    // The line runs from 20 ms per layout, where 250 layouts (na) fill T1, to 150 ms, where 100
    // layouts (nb) fill T2. 84 layouts in 5.04 s take 60 ms each, so the budget is 5 s + 40/130 *
    // 10 s = 8.076923 s, or 80769230 units. At 10 ms per layout the CPU already used is the
    // budget, and at 600 ms it is T2.
    struct Case {
        const char *name;
        int64_t used;
        int32_t layouts;
        int64_t budget;
        int keeps_going;
    } cases[] = {
        {"1000 layouts in 2 s: that budget, and stop", 20000000, 1000, 20000000, 0},
        {"60 ms per layout at T1: the line", 50400000, 84, 80769230, 1},
        {"no layout by T1: T2", 50000000, 0, 150000000, 1},
        {"fast layouts at T1: the CPU used", 50000000, 500, 50000000, 1},
        {"slow layouts: T2", 60000000, 10, 150000000, 1},
        {"before T1 and the kept count: not yet", 40000000, 999, -1, 1},
    };
    for (const Case &c : cases) {
        // A budget of -1 means none has been learned yet. Each case goes back to that, since a
        // learned budget decides the answer from then on.
        search.budget = -1;
        search.budget_limit = nullptr;
        search.rounds = 1;
        search.round_limit = SEARCH_ROUND_UNLIMITED;
        search.start_clock = fake_clock_ms;
        search.deadline = fake_clock_ms + 30000;
        search_round_deadline(&search, -1.0);
        search_budget_regression(&search);
        search.layouts = c.layouts;
        fake_cpu = c.used;
        placement_context_t *context = manager->main_context;
        context->owner = &search;
        // The call that learns the budget may still answer 1 when that budget is already used up,
        // as with 500 layouts at T1. The next call then stops.
        EXPECT_EQ(search_keep_going_first(context), c.keeps_going) << c.name;
        EXPECT_EQ(search.budget, c.budget) << c.name;
        // Once learned, the budget alone decides.
        if (c.budget >= 0) {
            fake_cpu = c.budget;
            EXPECT_EQ(search_keep_going_first(context), 0) << c.name;
        }
    }
}

TEST_F(SearchFixture, KeepGoingHonoursBudgetLimitsAndMinimumTime)
{
    placement_context_t *context = manager->main_context;
    context->owner = &search;
    search.start_clock = fake_clock_ms;
    search.deadline = fake_clock_ms + 30000;
    // The budget is 1 s of CPU time in units of 100 ns; the cases go one unit below it, exactly to
    // it and past it.
    search.budget = 10000000;
    // Minimum time lifts the CPU budget alone: at 500 ms into a step, a round that ended at 400 ms
    // or a reached round limit still stops the run. The time is exclusive, so 1099 ms goes on and
    // 1100 ms stops. With no rounds done, a spent budget and a round limit of 0 do not hold back
    // the first layout.
    struct Case {
        const char *name;
        int32_t rounds, limit;
        int64_t cpu;
        int minimum_time;
        int64_t clock_after_step; // ms since the step began
        int64_t round_end_after;  // ms after the step began
        int expected;
    } cases[] = {
        {"within the budget", 3, 100, 9999999, 0, 0, 30000, 1},
        {"a spent budget stops before the round limit", 3, 100, 10000000, 0, 0, 30000, 0},
        {"the round limit", 100, 100, 0, 0, 0, 30000, 0},
        {"the first layout of a run always goes", 0, 0, 20000000, 0, 0, 30000, 1},
        {"minimum time runs on past the budget", 3, 100, 20000000, 1, 1099, 30000, 1},
        {"...until 1100 ms", 3, 100, 20000000, 1, 1100, 30000, 0},
        {"...but never past the round end", 3, 100, 20000000, 1, 500, 400, 0},
        {"...nor the round limit", 100, 100, 20000000, 1, 500, 30000, 0},
    };
    for (const Case &c : cases) {
        int64_t step_start = fake_clock_ms;
        search.minimum_time_end = step_start + SEARCH_MINIMUM_STEP_MS;
        search.round_start = step_start;
        search.round_end = step_start + c.round_end_after;
        search.flags = c.minimum_time ? SEARCH_FLAG_MINIMUM_TIME : 0;
        // The check reads the budget through this pointer. It is set in each case, so the learned
        // value is in force.
        search.budget_limit = &search.budget;
        search.rounds = c.rounds;
        search.round_limit = c.limit;
        fake_cpu = c.cpu;
        fake_clock_ms = step_start + c.clock_after_step;
        EXPECT_EQ(search_keep_going(context), c.expected) << c.name;
        // The check also counts: an answer of 1 raises the round number by one, and an answer of 0
        // leaves it alone. Calling it twice for one layout would use up two rounds.
        EXPECT_EQ(search.rounds, c.rounds + c.expected) << c.name;
        fake_clock_ms = step_start;
    }
}

TEST_F(SearchFixture, EfficiencyListRecordsOnlyWhenAskedAndKeepsTheBest)
{
    // With the flag clear the call must leave the list untouched, so code that forgets to set it
    // gets an empty list and not an error.
    search.flags &= ~SEARCH_FLAG_RECORDING;
    search.efficiencies.count = 0;
    efficiency_record(&search, 80.0);
    EXPECT_EQ(search.efficiencies.count, 0);

    search.flags |= SEARCH_FLAG_RECORDING;
    const int32_t kept = search.settings.kept_count;
    // 7919 and 2001 share no factor, so the loop records each value from 0 to 2000 once, in
    // scrambled order: first 0, then 1916. With 1000 kept, the list must end as 2000 down to 1001,
    // best first.
    for (int32_t i = 0; i <= 2 * kept; i++)
        efficiency_record(&search, (double)((i * 7919) % (2 * kept + 1)));
    ASSERT_EQ(search.efficiencies.count, kept);
    for (int32_t i = 0; i < kept; i++)
        EXPECT_EQ(search.efficiencies.items[i], (double)(2 * kept - i)) << i;
}

TEST_F(SearchFixture, StatisticsRecordHasItsGoldenBytes)
{
    // Three kinds of choice go into the record: one with its option and the top value, one with
    // another option and a lower value, and one with a value but no option. The negative stage
    // value checks that signs survive.
    strategy_option_t tried = {};
    tried.uses = 4;
    strategy_option_t revisited = {};
    revisited.uses = 2;
    move_group_t *g = search.groups.items;
    g[0].pick_count = 7;
    g[0].current_stage->value = 0.25;
    g[0].choices[0] = {3, {&tried, 10.0}};
    g[0].choices[2] = {1, {&revisited, 4.4}};
    g[1].pick_count = 2;
    g[1].current_stage->value = -0.5;
    g[2].choices[1] = {5, {nullptr, 3.0}};
    // Set to something other than null so that the check after serialising can see it cleared.
    g[0].picked = &g[0].choices[0].choice;

    // The writers share one buffer and each continues where the one before stopped, so the length
    // goes to zero before the first. The chooser expects the same order: groups, settings, steps.
    search.stats.length = 0;
    ASSERT_EQ(move_stats_serialise(&search), 1);
    ASSERT_EQ(search_stats_append_settings(&search), 1);
    std::string hex;
    for (int32_t i = 0; i < search.stats.length; i++) {
        char byte[3];
        snprintf(byte, sizeof(byte), "%02x", search.stats.data[i]);
        hex += byte;
    }
    const std::string golden = "0306000700000090d00300030000000400000010270000000000000000000001"
                               "0000000200000030110000000000000000000000000000000000000000000000"
                               "000000000000000002000000e05ef8ff00000000000000000000000000000000"
                               "0000000000000000000000000000000000000000000000000000000000000000"
                               "0000000000000000000000000100000000000000000000000000000000000005"
                               "0000000000000000000000000000000000000000000000000000000000000000"
                               "000000000000000000000000000000000064001027581bb80b00002823701700"
                               "00";
    EXPECT_EQ(hex, golden);
    EXPECT_EQ(g[0].picked, nullptr) << "serialising clears the picked choice";

    // The steps section follows: choice count, total steps, per strategy its steps, zero-gain
    // streak and last step, then the offered options' gains in millionths of a point, then the
    // offered options' last steps (-1 for an option without uses or no option).
    tried.gain = 0.25;
    tried.last_step = 9;
    revisited.last_step = 5;
    search.steps = 12;
    for (search_strategy_steps_t &steps : search.strategy_steps)
        steps = {0, 0, -1};
    search.strategy_steps[2] = {3, 1, 7};
    // Remembers where the new section begins, so only its bytes are compared; the bytes before it
    // were checked above.
    const int32_t section = search.stats.length;
    ASSERT_EQ(search_stats_append_steps(&search), 1);
    hex.clear();
    for (int32_t i = section; i < search.stats.length; i++) {
        char byte[3];
        snprintf(byte, sizeof(byte), "%02x", search.stats.data[i]);
        hex += byte;
    }
    // A strategy that has not run: no steps, no streak, and -1 as its last step, which is all
    // ones.
    const std::string never = "0000000000000000ffffffff";
    // Numbers are stored low byte first. The gain 0.25 is 250000 millionths, 0x0003d090, written
    // as 90d00300. Three groups of six strategies make 18 gains and 18 last steps. The second
    // option's last step, 5, comes third because that option belongs to strategy 2 of group 0.
    const std::string steps_golden = "060c000000" + never + never + "030000000100000007000000" +
                                     never + never + never + "90d00300" + std::string(17 * 8, '0') +
                                     "09000000" + "ffffffff" + "05000000" +
                                     std::string(15 * 8, 'f');
    EXPECT_EQ(hex, steps_golden);
}

// The default chooser on scripted offers and step counts, through the real record.
struct ChooserFixture : SearchFixture {
    struct Offer {
        int32_t group, strategy;
        double value;
        int32_t uses;
        double gain;
        int32_t last_step = 0; // the option's last step (it has one once used)
    };
    struct Steps {
        int32_t strategy;
        search_strategy_steps_t steps;
    };
    // The groups hold pointers to the options, so these must outlive the call that offers them.
    // One slot for each pair of group and strategy also lets a case offer several options of one
    // strategy.
    strategy_option_t options[SEARCH_GROUP_COUNT][STRATEGY_COUNT] = {};

    // Builds a search state from the script, writes it out and lets the chooser read it back. The
    // chooser gets the bytes and the settings and nothing else. Groups and strategy steps are
    // reset first, so that a case sees its own offers alone; a strategy the case does not name
    // counts as one that has not run.
    uint8_t choose(const std::vector<Offer> &offers, const std::vector<Steps> &steps, int32_t total)
    {
        move_groups_reset(&search);
        for (search_strategy_steps_t &s : search.strategy_steps)
            s = {0, 0, -1};
        for (const Steps &s : steps)
            search.strategy_steps[s.strategy] = s.steps;
        search.steps = total;
        for (const Offer &o : offers) {
            strategy_option_t *option = &options[o.group][o.strategy];
            option->uses = o.uses;
            option->gain = o.gain;
            option->last_step = o.last_step;
            search.groups.items[o.group].choices[o.strategy].choice = {option, o.value};
        }
        search.stats.length = 0;
        EXPECT_EQ(move_stats_serialise(&search), 1);
        EXPECT_EQ(search_stats_append_settings(&search), 1);
        EXPECT_EQ(search_stats_append_steps(&search), 1);
        return search_move_chooser_default(search.stats.data, search.stats.length,
                                           &search.settings);
    }
};

TEST_F(ChooserFixture, UpperConfidenceChoiceOnScriptedOffers)
{
    // Strategies 0, 2 and 3 have run (20, 10 and 10 steps, none stalled) unless a case says
    // otherwise; P is 10, so an offered value of 10 is the full value term. An answer is the
    // strategy in its high four bits and the group in its low four.
    const std::vector<Steps> ran = {{0, {20, 0, 39}}, {2, {10, 0, 38}}, {3, {10, 0, 37}}};
    // An offer reads group, strategy, value, uses, gain and last step; {2, 0, 10.0, 8, 0.0} is
    // strategy 0's option in group 2, used 8 times. A strategy's steps read count, steps in a row
    // without gain, and last step, so {0, {20, 5, 39}} has just stalled. The answer 0x22 is
    // strategy 2 in group 2.
    struct Case {
        const char *name;
        std::vector<Offer> offers;
        std::vector<Steps> steps;
        uint8_t expected;
    } cases[] = {
        {"nothing offered", {}, ran, SEARCH_NO_MOVE},
        {"an offering strategy without steps goes first",
         {{2, 0, 10.0, 3, 1.0}, {0, 3, 0.5, 0, 0.0}},
         {{0, {20, 0, 39}}},
         0x30},
        {"a used option takes its ninth use before the untried offer",
         {{2, 0, 10.0, 8, 0.0}, {0, 0, 0.3, 0, 0.0}},
         ran,
         0x02},
        {"the untried offer goes before a tenth use",
         {{2, 0, 10.0, 9, 0.0}, {0, 0, 0.3, 0, 0.0}},
         ran,
         0x00},
        {"a stalled strategy's untried offer still goes before a tenth use",
         {{2, 2, 10.0, 9, 0.0}, {0, 0, 0.3, 0, 0.0}},
         {{0, {20, 6, 39}}, {2, {10, 0, 38}}},
         0x00},
        {"a strategy whose last five steps gained nothing yields",
         {{2, 0, 10.0, 5, 0.0}, {2, 2, 1.0, 5, 0.0}},
         {{0, {20, 5, 39}}, {2, {10, 0, 38}}},
         0x22},
        {"four steps without gain are not yet a stall",
         {{2, 0, 10.0, 5, 0.0}, {2, 2, 1.0, 5, 0.0}},
         {{0, {20, 4, 39}}, {2, {10, 0, 38}}},
         0x02},
        {"when every strategy has stalled, the best offer",
         {{2, 0, 10.0, 5, 0.0}, {2, 2, 1.0, 5, 0.0}},
         {{0, {20, 5, 39}}, {2, {10, 7, 38}}},
         0x02},
        {"every strategy stalled: a strategy idle for long comes back",
         {{2, 0, 10.0, 5, 0.0, 39}, {2, 2, 1.0, 5, 0.0, 20}},
         {{0, {20, 5, 39}}, {2, {10, 7, 20}}},
         0x22},
        {"while one strategy has not stalled, idle steps count for nothing",
         {{2, 0, 10.0, 5, 0.0, 39}, {2, 2, 1.0, 5, 0.0, 20}},
         {{0, {20, 0, 39}}, {2, {10, 7, 20}}},
         0x02},
        {"every strategy stalled: of one strategy's options the one idle longest",
         {{0, 0, 5.0, 5, 0.0, 39}, {2, 0, 5.0, 5, 0.0, 10}},
         {{0, {20, 5, 39}}},
         0x02},
        {"every strategy stalled: an untried option idles from its strategy's last step",
         {{0, 0, 10.0, 5, 0.0, 39}, {0, 2, 1.0, 0, 0.0}},
         {{0, {20, 5, 39}}, {2, {10, 7, 24}}},
         0x20},
        {"equal offers: the strategy whose last step is older",
         {{2, 0, 5.0, 3, 0.0}, {2, 2, 5.0, 3, 0.0}},
         {{0, {20, 0, 39}}, {2, {10, 0, 38}}},
         0x22},
        {"equal offers the other way round",
         {{2, 0, 5.0, 3, 0.0}, {2, 2, 5.0, 3, 0.0}},
         {{0, {20, 0, 38}}, {2, {10, 0, 39}}},
         0x02},
        {"a mean gain outweighs the turn",
         {{2, 0, 5.0, 3, 0.0}, {2, 2, 5.0, 3, 0.3}},
         {{0, {20, 0, 38}}, {2, {10, 0, 39}}},
         0x22},
        {"fewer uses outweigh a slightly higher value",
         {{2, 0, 5.5, 30, 0.0}, {2, 2, 5.0, 2, 0.0}},
         ran,
         0x22},
    };
    // The total of 40 steps is under the 50 from which the share cap counts. Otherwise the option
    // with 30 uses in the last case would stand back for its share and not for its uses.
    for (const Case &c : cases)
        EXPECT_EQ(choose(c.offers, c.steps, 40), c.expected) << c.name;

    // A complete record with an offer in it is made first, so the empty answers that follow come
    // from the missing bytes and not from a lack of offers.
    choose({{0, 0, 5.0, 0, 0.0}}, ran, 40);
    EXPECT_EQ(
        search_move_chooser_default(search.stats.data, search.stats.length - 1, &search.settings),
        SEARCH_NO_MOVE)
        << "a record without its last gain";
    EXPECT_EQ(search_move_chooser_default(search.stats.data, 10, &search.settings), SEARCH_NO_MOVE)
        << "a short record";
}

TEST_F(ChooserFixture, AnOptionOverItsShareStandsBack)
{
    // 60 steps run: an option may hold 40 % of them (24 uses after its next step) while other
    // offers stand; before the 50th step no share counts.
    const std::vector<Steps> ran = {{0, {40, 0, 59}}, {2, {20, 0, 58}}};
    // The cap is taken over the step about to run: 0.4 * 61 = 24.4. An option with 23 uses would
    // reach 24 and may go; one with 30 would reach 31 and stands back. When both are over, 31 uses
    // against 30 loses even though its value is ten times higher.
    struct Case {
        const char *name;
        std::vector<Offer> offers;
        std::vector<Steps> steps;
        int32_t total;
        uint8_t expected;
    } cases[] = {
        {"the best offer over its share stands back",
         {{2, 0, 10.0, 30, 0.5}, {2, 2, 1.0, 5, 0.0}},
         ran,
         60,
         0x22},
        {"just within its share it goes first",
         {{2, 0, 10.0, 23, 0.5}, {2, 2, 1.0, 5, 0.0}},
         ran,
         60,
         0x02},
        {"before the share counts, the best offer",
         {{2, 0, 10.0, 30, 0.5}, {2, 2, 1.0, 5, 0.0}},
         ran,
         49,
         0x02},
        {"a yielded strategy's offer goes before an option over its share",
         {{2, 0, 10.0, 30, 0.5}, {2, 2, 1.0, 5, 0.0}},
         {{0, {40, 0, 59}}, {2, {20, 9, 58}}},
         60,
         0x22},
        {"every offer over its share: the best of the least used",
         {{2, 0, 10.0, 30, 0.5}, {2, 2, 1.0, 30, 0.0}},
         ran,
         60,
         0x02},
        {"every offer over its share: the least used",
         {{2, 0, 10.0, 31, 0.5}, {2, 2, 1.0, 30, 0.0}},
         ran,
         60,
         0x22},
    };
    for (const Case &c : cases)
        EXPECT_EQ(choose(c.offers, c.steps, c.total), c.expected) << c.name;
}

// Steps simulated from scripted offers: each strategy offers one option per group, whose value
// and gain follow a fixed pattern. The same start gives the same choices, every strategy gets
// steps, and no option is used a tenth time while another offer is untried. In a long run where
// every strategy has long stopped gaining, each still gets its share and no option takes half.
TEST_F(ChooserFixture, SimulatedStepsRepeatAndShareTheSteps)
{
    // Kept outside the lambda so that the checks after a run can read it; each run starts it again
    // from zero.
    int32_t most_uses = 0;
    // Plays the given number of steps with the chooser in the loop: offer, write the record,
    // choose, then book the step so that the next record shows it. Options, strategy steps and the
    // step count all start afresh, so a run depends on its length alone. It returns the choices in
    // order, and a run that ends early shows as a shorter list.
    const auto run = [&](int32_t step_count) {
        most_uses = 0;
        std::vector<uint8_t> picks;
        // Twelve options for each of three strategies, 36 in all, so a run of 60 steps can go on
        // well after the last untried one has been taken.
        strategy_option_t pool[3][12] = {};
        const int32_t strategies[3] = {0, 2, 3};
        const double values[3] = {9.0, 4.0, 2.0};
        move_groups_reset(&search);
        for (search_strategy_steps_t &s : search.strategy_steps)
            s = {0, 0, -1};
        search.steps = 0;
        for (int32_t step = 0; step < step_count; step++) {
            // Drops the offers of the step before. Without it, an option that has since been used
            // would still stand in group 0 as untried.
            move_groups_reset(&search);
            // Group 0: the strategy's first untried option; group 2: its most used one.
            for (int32_t k = 0; k < 3; k++) {
                strategy_option_t *untried = nullptr, *used = nullptr;
                for (strategy_option_t &o : pool[k]) {
                    if (o.uses == 0 && untried == nullptr)
                        untried = &o;
                    if (o.uses > 0 && (used == nullptr || o.uses > used->uses))
                        used = &o;
                }
                if (untried != nullptr)
                    search.groups.items[0].choices[strategies[k]].choice = {untried, 3.0};
                if (used != nullptr)
                    search.groups.items[2].choices[strategies[k]].choice = {used, values[k]};
            }
            search.stats.length = 0;
            EXPECT_EQ(move_stats_serialise(&search), 1);
            EXPECT_EQ(search_stats_append_settings(&search), 1);
            EXPECT_EQ(search_stats_append_steps(&search), 1);
            uint8_t c = search_move_chooser_default(search.stats.data, search.stats.length,
                                                    &search.settings);
            if (c == SEARCH_NO_MOVE)
                break;
            picks.push_back(c);
            // Undoes the packing of the answer: the low four bits are the group and the rest the
            // strategy, so 0x20 is strategy 2 in group 0.
            strategy_option_t *option = search.groups.items[c & 15].choices[c >> 4].choice.option;
            EXPECT_NE(option, nullptr);
            if (option == nullptr)
                break;
            bool untried_left = false;
            for (int32_t k = 0; k < 3; k++)
                for (const strategy_option_t &o : pool[k])
                    untried_left = untried_left || (o.uses == 0 && &o != option);
            // The uses are read before this step is added, so 9 here means a tenth use. Each
            // strategy's first untried option is on offer, so an untried option in the pool means
            // an untried offer was passed over.
            EXPECT_FALSE(option->uses >= 9 && untried_left) << "step " << step;
            option->uses++;
            most_uses = std::max(most_uses, option->uses);
            // Strategy 0 gains now and then early on; the others never.
            const double gain = (c >> 4) == 0 && step < 12 && step % 3 == 0 ? 0.1 : 0.0;
            // Books the step on the strategy and its option while search.steps still holds this
            // step's number; the count is raised after it. The uses were raised by hand above.
            search_step_account(&search, c >> 4, option, gain);
            search.steps++;
        }
        return picks;
    };
    const std::vector<uint8_t> first = run(60), second = run(60);
    EXPECT_EQ(first, second);
    ASSERT_EQ(first.size(), 60u);
    for (int32_t strategy : {0, 2, 3})
        EXPECT_GE(search.strategy_steps[strategy].steps, 5) << strategy;

    // In 300 steps each strategy must get at least a fifth. The cap on one option is the tighter
    // of the two limits below: 0.4 * 301 = 120.4, so at most 120 uses.
    ASSERT_EQ(run(300).size(), 300u);
    for (int32_t strategy : {0, 2, 3})
        EXPECT_GE(search.strategy_steps[strategy].steps, 60) << strategy;
    EXPECT_LE(most_uses, 150) << "one option took half the steps";
    EXPECT_LE(most_uses, search.settings.chooser_share_cap * 301) << "one option took its share";
}

uint8_t chooser_answer = 0;
// Ignores the record and gives the scripted answer, so a test can hand the search choices that the
// default chooser would not make.
uint8_t fixed_chooser(const uint8_t *, int32_t, const search_settings_t *)
{
    return chooser_answer;
}

// Whatever the strategies are, in this test strategy 0 offers one untried option in group 0 and
// the others offer nothing.
strategy_option_t offered_option = {};
// Clears the strategy's choices before setting one, so nothing from an earlier call stays on
// offer. The entries of choices point into the search's groups, and writing through the first puts
// the option where search_choose_move looks for it.
void offer_one(search_strategy_t *strategy)
{
    strategy_offer_nothing(strategy);
    if (strategy->index == 0)
        *strategy->choices[0] = {&offered_option, 10.0};
}

TEST_F(SearchFixture, MoveChoiceEndsOnAGroupOrStrategyOutOfRangeOrANullChoice)
{
    search_reset(&search);
    // The offers are replaced after the reset, on the strategies it has set up, so that the test
    // does not depend on what the real ones would offer.
    for (int32_t i = 0; i < search.strategy_count; i++)
        search.strategies[i]->offer = offer_one;
    search_set_move_chooser(fixed_chooser);
    // With three groups and six strategies, group 3 and strategy 6 are the first values out of
    // range. 0x10 is in range but names strategy 1, which offers nothing. The accepted answer
    // comes last because the checks after the loop read the state it leaves.
    struct Case {
        const char *name;
        uint8_t answer;
        int expected;
    } cases[] = {
        {"group 3", 0x03, 0},
        {"group 15", 0x0F, 0},
        {"strategy 6", 0x60, 0},
        {"a null choice", 0x10, 0},
        {"strategy 0's offer in group 0", 0x00, 1},
    };
    for (const Case &c : cases) {
        chooser_answer = c.answer;
        int32_t picks = search.groups.items[0].pick_count;
        EXPECT_EQ(search_choose_move(&search), c.expected) << c.name;
        // A refused answer must leave no trace in the counts, which go into the record the next
        // choice is made from.
        EXPECT_EQ(search.groups.items[0].pick_count, picks + c.expected) << c.name;
    }
    EXPECT_EQ(search.chosen_strategy, search.strategies[0]);
    EXPECT_EQ(search.strategies[0]->chosen_option, &offered_option);
    EXPECT_EQ(search.groups.items[0].stages[0].picks[0], 1);
    EXPECT_EQ(search.groups.items[0].choices[0].pick_count, 1);

    chooser_answer = 0x03;
    // The deadline lies a second ahead, so it is the refused move that ends the step and not the
    // time.
    search.deadline = fake_clock_ms + 1000;
    EXPECT_EQ(search_step(&search), 0) << "a step without a move ends the search";
}

TEST_F(SearchFixture, TheStrategiesTheSearchStartsItselfNeverOffer)
{
    search_reset(&search);
    for (int32_t i : {STRATEGY_TAIL_RELAYOUT, STRATEGY_STRIP_RENEST}) {
        search_strategy_t *s = search.strategies[i];
        EXPECT_EQ(s->prepare(s), 1) << i;
        for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++) {
            // A marker that is not null and not a real option, compared but not to be followed.
            // Together with the value 1.0 it shows that offer clears the choice, where a choice
            // left at null would prove nothing.
            search.groups.items[g].choices[i].choice.option =
                (strategy_option_t *)&search.groups.items[g];
            search.groups.items[g].choices[i].choice.value = 1.0;
        }
        s->offer(s);
        for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++) {
            EXPECT_EQ(search.groups.items[g].choices[i].choice.option, nullptr) << i;
            EXPECT_EQ(search.groups.items[g].choices[i].choice.value, 0.0) << i;
        }
    }
}

// The tuning block holds the strategies' enable words in table order from word 2: clearing one
// switches off that strategy alone, whatever the others' words say.
TEST_F(SearchFixture, EachStrategyIsSwitchedByItsOwnTuningWord)
{
    const int32_t selectable[] = {STRATEGY_CLASS_RATIO,   STRATEGY_GROUP_RELAYOUT,
                                  STRATEGY_WINDOW_RATIO,  STRATEGY_EXTRA_SCORING,
                                  STRATEGY_TAIL_RELAYOUT, STRATEGY_STRIP_RENEST};
    int32_t *words = manager->params.tuning_block;
    ASSERT_NE(words, nullptr);
    search_reset(&search);
    for (int32_t s : selectable)
        EXPECT_EQ(search.strategies[s]->enabled, 1u) << "strategy " << s << " on by default";
    for (int32_t off : selectable) {
        SCOPED_TRACE("word " + std::to_string(2 + off) + " cleared");
        // The change takes effect at the next search_reset, which sets the strategies' enabled
        // fields again. The word goes back to 1 before the next round of the loop, so one strategy
        // at a time is off.
        words[2 + off] = 0;
        search_reset(&search);
        for (int32_t s : selectable)
            EXPECT_EQ(search.strategies[s]->enabled, s == off ? 0u : 1u) << "strategy " << s;
        words[2 + off] = 1;
    }
    EXPECT_EQ(search.settings.strategy0_enabled, 1);
}

TEST_F(SearchFixture, CompactionBetweenStepsIsPlannedAndNeverStartsAtTheDeadline)
{
    // Without a compaction context every compaction is refused, which ends them for the run.
    struct Case {
        const char *name;
        int32_t enabled;
        int64_t check_after; // ms after the plan
        int64_t next_after;  // expected next compaction, ms after the plan; -1: never
    } cases[] = {
        {"switched off: never", 0, 120000, -1},
        {"before the interval: nothing yet", 1, 59999, 60000},
        {"at the interval: a refused compaction ends them", 1, 60000, -1},
        {"at the deadline: none starts", 1, 90000, 60000},
    };
    for (const Case &c : cases) {
        const int64_t planned = fake_clock_ms;
        search.start_clock = planned;
        search.deadline = planned + 90000;
        manager->params.time_block->pool_switch = c.enabled;
        search_compaction_plan(&search);
        fake_clock_ms = planned + c.check_after;
        search_compaction_check(&search);
        // There is no separate flag for never: the next compaction is set to a time at least twice
        // the deadline, which the run cannot reach.
        if (c.next_after < 0)
            EXPECT_GE(search.next_compaction, 2 * search.deadline) << c.name;
        else
            EXPECT_EQ(search.next_compaction, planned + c.next_after) << c.name;
        fake_clock_ms = planned;
    }
}

TEST(SearchNearBest, WantedBetweenTheBestBeforeAndAfterItsCompaction)
{
    // A layout is wanted when it lies above the uncompacted best less the margin, below the
    // compacted best, and above the step's near-best so far. With a margin of 0.2 the bar is 84.8,
    // so 84.9 passes; with none, equalling 85.0 is not enough. An uncompacted best of -1 means
    // there is none, and nothing is wanted.
    struct Case {
        const char *name;
        double efficiency, best_raw, best, near_best, margin;
        int wanted;
    } cases[] = {
        {"beats the best before compaction", 85.5, 85.0, 86.0, -1.0, 0.0, 1},
        {"equals it", 85.0, 85.0, 86.0, -1.0, 0.0, 0},
        {"within the margin below it", 84.9, 85.0, 86.0, -1.0, 0.2, 1},
        {"not above the step's near-best", 85.5, 85.0, 86.0, 85.6, 0.0, 0},
        {"above the step's near-best", 85.7, 85.0, 86.0, 85.6, 0.0, 1},
        {"the best itself", 86.0, 85.0, 86.0, -1.0, 0.5, 0},
        {"no best yet", 85.5, -1.0, 86.0, -1.0, 0.0, 0},
        {"a negative margin: never", 85.5, 85.0, 86.0, -1.0, -1.0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(search_near_best_wanted(c.efficiency, c.best_raw, c.best, c.near_best, c.margin),
                  c.wanted)
            << c.name;
    // With a margin of zero a layout has to beat the uncompacted best outright.
    EXPECT_EQ(SEARCH_NEAR_BEST_MARGIN, 0.0);
}

// Layouts recorded during a step: a new best sets the efficiency the best had before any
// compaction; the best of those that beat it without beating the compacted best is kept for
// compacting after the step, and the check after the step takes it (without compaction it
// leaves the best alone).
TEST_F(SearchFixture, AStepKeepsItsBestLayoutAboveTheBestBeforeCompaction)
{
    search_reset(&search);
    EXPECT_DOUBLE_EQ(search.best_raw_efficiency, -1.0);
    // The layout borrows this one item from the stack, so it must not go to placement_list_free.
    placement_t item = {};
    placement_list_t layout = {};
    layout.items = &item;
    layout.count = 1;
    layout.capacity = 1;
    // Records one layout as a step would. The x of its item counts the calls, so a kept copy can
    // be traced to the call that made it. The length follows from the efficiency: 85 gives 94117.
    // A new best is copied into the manager before the search is told of it.
    auto record = [&](double efficiency, int improved) {
        item.x++;
        layout.efficiency = efficiency;
        layout.length = (int32_t)(100000 * 80.0 / efficiency);
        if (improved) {
            ASSERT_EQ(placement_list_assign(&layout, &manager->best_list), 1);
        }
        search_record_layout(&search, &layout, 1, improved);
    };
    record(85.0, 1);
    EXPECT_DOUBLE_EQ(search.best_raw_efficiency, 85.0);
    EXPECT_EQ(search.near_best.count, 0) << "nothing beats the uncompacted best yet";
    // Acts as if compaction had raised the best from 85.0 to 86.0; the length is again 8000000 /
    // 86, cut to 93023. This opens the gap in which a layout counts as near-best.
    manager->best_list.efficiency = 86.0; // the best, compacted
    manager->best_list.length = 93023;
    // 84.0 is below the uncompacted best. 85.4 is kept, 85.2 does not beat it, 85.6 replaces it
    // and 85.5 comes too late. The calls began at x = 1 with the best, so 85.6 carries x = 5.
    for (double e : {84.0, 85.4, 85.2, 85.6, 85.5})
        record(e, 0);
    ASSERT_EQ(search.near_best.count, 1);
    EXPECT_DOUBLE_EQ(search.near_best.efficiency, 85.6);
    EXPECT_EQ(search.near_best.items[0].x, 5);
    // With compaction switched off the check can gain nothing, yet it must still use up the
    // near-best so that the next step starts with none.
    manager->params.time_block->pool_switch = 0;
    EXPECT_EQ(search_compact_near_best(&search), 0);
    EXPECT_EQ(search.near_best.count, 0) << "a step's near-best is judged once";
    EXPECT_DOUBLE_EQ(manager->best_list.efficiency, 86.0);
    EXPECT_DOUBLE_EQ(search.best_raw_efficiency, 85.0);
}

TEST(RatioMatrix, ClassesAndRescale)
{
    // Ratios are in millionths. Class 1 runs from 952380, which is 1 / 1.05 cut to a whole number,
    // to 1050000, both included; above it is class 0 and below it class 2.
    struct Case {
        int32_t value;
        uint8_t cls;
    } cases[] = {{1050000, 1}, {1050001, 0}, {952380, 1}, {952379, 2}, {1000000, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(ratio_class(c.value), c.cls) << c.value;

    ratio_matrix_t m = {};
    ASSERT_EQ(ratio_matrix_init(3, &m), 1);
    const int32_t values[3][3] = {
        {1000000, 1200000, 900000}, {800000, 1000000, 1040000}, {1111111, 960000, 1000000}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            m.rows[i][j] = values[i][j];
            // The class bytes form one flat array, row by row, so row 2, column 0 is byte 6. They
            // have to be kept in step with the values by hand here; the rescale does it itself.
            m.class_bytes[i * 3 + j] = ratio_class(values[i][j]);
        }
    // A factor of 1 must give the values back to within one unit of rounding, and the classes must
    // fit the values as they are after rounding.
    ratio_matrix_rescale(1.0, 1, &m);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            EXPECT_NEAR(m.rows[i][j], values[i][j], 1) << i << "," << j;
            EXPECT_EQ(m.class_bytes[i * 3 + j], ratio_class(m.rows[i][j])) << i << "," << j;
        }
    // A factor of 2 halves the entry above the diagonal, 1200000 to 600000, and doubles the one
    // below it, 1111111 to 2222222, while the diagonal stays at 1000000. The first falls from
    // class 0 to 2 and the second stays in class 0.
    ratio_matrix_rescale(2.0, 0, &m);
    EXPECT_NEAR(m.rows[0][1], 600000, 1);
    EXPECT_EQ(m.class_bytes[1], 2);
    EXPECT_NEAR(m.rows[2][0], 2222222, 1);
    EXPECT_EQ(m.class_bytes[6], 0);
    EXPECT_NEAR(m.rows[0][0], 1000000, 1);
    ratio_matrix_free(&m);
}

// A whole start and a few steps on the stand-in layout source: the first rounds learn the
// budget, the steps run rounds under it, the best only improves, and the same seeds give the
// same run.
struct RunTrace {
    int64_t budget;
    int32_t steps;
    std::vector<double> bests;
    int32_t layouts;
};

// Seeds, search state and start come in this order, so the first rounds already use the fixed
// seeds. It stops at the first step that returns 0, which shows as a step count lower than asked.
// The layouts are the source's running total, so the caller must zero that before a second run.
RunTrace run_steps(SearchFixture &f, int32_t steps)
{
    RunTrace trace = {};
    manager_set_context_seeds(f.manager, nullptr);
    search_reset(&f.search);
    EXPECT_EQ(search_start(&f.search), 1);
    trace.budget = f.search.budget;
    for (int32_t i = 0; i < steps && search_step(&f.search); i++)
        trace.bests.push_back(f.manager->best_list.efficiency);
    trace.steps = f.search.steps;
    trace.layouts = source_layouts;
    return trace;
}

TEST_F(SearchFixture, RoundsLearnTheBudgetAndARunRepeats)
{
    cpu_per_layout = 600000; // 60 ms of CPU per layout
    ms_per_layout = 1;
    RunTrace first = run_steps(*this, 4);
    // The CPU time passes T1 with the 84th layout, at 50400000; after 83 it is 49800000. Those 84
    // layouts at 60 ms give the same point on the line as in the budget test.
    EXPECT_EQ(first.budget, 80769230) << "the first rounds run until T1 and learn the line";
    EXPECT_EQ(first.steps, 4);
    // The first rounds learn the line at T1 (84 layouts); every strategy's step then lays out on
    // for the step's minimum time whatever the budget says, 1100 layouts of 1 ms each.
    EXPECT_GE(first.layouts, 84 + 4 * 1100);
    for (size_t i = 1; i < first.bests.size(); i++)
        EXPECT_GE(first.bests[i], first.bests[i - 1]);
    EXPECT_GE(best_hooks, 1);

    // The same seeds and the same clocks make the same run.
    manager->best_list.count = 0;
    // The best list goes back to empty, since the first run's best would otherwise stand from the
    // start and the second run could not show the same improvements. The two clocks are not wound
    // back, so the runs match only if the search works with elapsed times.
    manager->best_list.length = PLACEMENT_LIST_EMPTY_LENGTH;
    manager->best_list.efficiency = -1.0;
    source_layouts = 0;
    RunTrace second = run_steps(*this, 4);
    EXPECT_EQ(second.budget, first.budget);
    EXPECT_EQ(second.layouts, first.layouts);
    // The efficiencies are compared bit for bit: the same seeds must lead through the same choices
    // to the same layouts.
    EXPECT_EQ(second.bests, first.bests);
}

} // namespace
