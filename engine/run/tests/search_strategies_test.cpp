// The strategies of the timed search: the ratio matrix and its classes, the round plan, the
// offer rule, the window ratios and their values, the extra-scoring grid with its admission and
// give-up rule, the class-ratio tree (calibration, expansion, level walks), and steps of each
// strategy picked by a scripted chooser over a layout source the tests control.
#include <algorithm>
#include <deque>
#include <math.h>
#include <random>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "class_stats.h"
#include "engine_params.h"
#include "manager.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "search.h"

namespace
{

// The test's wall clock in milliseconds. Time passes only where test_loop adds to it, so a step's
// duration depends on the number of layouts and not on the machine.
int64_t strategy_clock_ms = 0;
// Running total of the CPU time that the source's layouts have used. It grows by 600000 a layout
// and is set back to 0 only by SetUp.
int64_t cpu_now = 0;
// Value of cpu_now when the current loop began. test_cpu subtracts it, so a reading taken inside a
// loop covers that loop's layouts alone.
int64_t cpu_base = 0;
double layout_efficiency = 80.0; // every layout of the source has this efficiency
int32_t layouts_made = 0;
// Layouts are told apart here by the x of their single item: the running layout number when this
// is false, 0 for every layout when it is true.
bool layouts_repeat = false; // every layout of the source is the same one (else each is new)
double measured_ratio = 1.0; // what the class statistics report for any pair
int32_t ratio_reads = 0;

int64_t strategy_clock()
{
    return strategy_clock_ms;
}

// Gives the search a CPU reading counted from the start of the latest loop: after two layouts of a
// loop it reads 1200000. The offset is zero, so the search has nothing to correct.
void test_cpu(search_t *, int64_t *now, int64_t *offset)
{
    *now = cpu_now - cpu_base;
    *offset = 0;
}

// Takes the place of the real placement loop. The search's own callbacks drive it: continue_test
// decides whether another layout is made, and after_step receives it. The function has no limit of
// its own, so a continue_test that stays true would loop forever.
void test_loop(placement_context_t *context)
{
    cpu_base = cpu_now;
    // The test comes before each layout, so a search that wants no rounds gets none and both
    // clocks stand still.
    while (context->continue_test(context)) {
        context->list.count = 1;
        // Only items[0] exists, since SetUp reserves room for one placement; a longer list needs a
        // larger reservation there. Clearing the item first leaves x as the only field that can
        // differ between layouts.
        context->list.items[0] = placement_t{};
        context->list.items[0].x = layouts_repeat ? 0 : layouts_made;
        context->list.efficiency = layout_efficiency;
        context->list.length = 100000;
        context->new_layout = 1;
        // Both clocks move before after_step is called, so the search sees the layout together
        // with the time it cost.
        cpu_now += 600000;
        strategy_clock_ms += 10; // a step's minimum time passes within its planned rounds
        layouts_made++;
        context->after_step(context);
    }
}

double test_ratio(search_t *, int32_t, int32_t)
{
    ratio_reads++;
    return measured_ratio;
}

// Moves for the scripted chooser, taken from the front. The high hex digit is the strategy's slot
// and the low one the group: 0x20 picks slot 2 in group 0, 0x02 picks slot 0 in group 2.
std::deque<uint8_t> answers;
uint8_t scripted_chooser(const uint8_t *, int32_t, const search_settings_t *)
{
    // Calling front on an empty deque is undefined, so an exhausted script answers 0x03 instead,
    // the move on which search_step returns 0.
    if (answers.empty())
        return 0x03;
    uint8_t a = answers.front();
    answers.pop_front();
    return a;
}

struct StrategyFixture;
// The hooks are plain function pointers and can't capture the fixture, so test_pair_stats finds it
// here. It is set only between SetUp and TearDown.
StrategyFixture *current_fixture = nullptr;
// Declared ahead because SetUp installs it, while its body calls a member of the fixture and so
// has to follow the complete type.
int test_pair_stats(search_t *search);

// A manager with the default tuning block and one context driven by the test source, with the
// real strategies in slots 0, 2 and 3; the class statistics' evaluation after the rounds gives
// back the pair list the test set.
struct StrategyFixture : ::testing::Test {
    manager_t *manager = nullptr;
    search_t search = {};
    // Borrowed from search.class_stats, so it is valid only until search_free and is not freed by
    // the fixture.
    class_stats_t *stats = nullptr;
    // The statistics' own list and count, kept while a test's list is in their place. They mean
    // something only while pairs_set is true.
    class_pair_entry_t **saved_merged = nullptr;
    int32_t saved_merged_count = 0;
    bool pairs_set = false;
    std::vector<class_pair_entry_t> pairs;
    // Points into the elements of pairs. Adding to or reassigning pairs without rebuilding this
    // list would leave the statistics with dangling pointers.
    std::vector<class_pair_entry_t *> pair_list;

    void SetUp() override
    {
        // The globals outlive a test, so each test starts by putting them back; otherwise a
        // repeated layout or an odd ratio left by one test would change the next.
        strategy_clock_ms = 1000000;
        cpu_now = cpu_base = 0;
        layout_efficiency = 80.0;
        layouts_made = 0;
        layouts_repeat = false;
        measured_ratio = 1.0;
        ratio_reads = 0;
        answers.clear();
        // The hooks go in before the manager and the search are made, so the setup below already
        // runs on the test's clock, CPU source and loop.
        run_clock_set_hook(strategy_clock);
        search_set_cpu_source(test_cpu);
        search_set_context_loop(test_loop);
        class_ratio_set_pair_source(test_ratio);
        current_fixture = this;
        search_set_pair_stats_evaluator(test_pair_stats);
        manager = manager_create(1);
        ASSERT_NE(manager, nullptr);
        marker_params_set_defaults(&manager->params);
        manager->params.run_seconds = 30.0;
        // Chosen so that top shares turn into round extents: 0.5, 0.35 and 0.2 of 10000 are 5000,
        // 3500 and 2000.
        manager->params.marker_width = 10000;
        // Zeroed memory, so a context field that isn't set below is null or 0. The array belongs
        // to the fixture, which frees it in TearDown.
        manager->contexts = (placement_context_t *)calloc(1, sizeof(placement_context_t));
        ASSERT_NE(manager->contexts, nullptr);
        manager->context_count = 1;
        manager->main_context = &manager->contexts[0];
        manager->contexts[0].manager = manager;
        ASSERT_EQ(placement_list_reserve(1, &manager->contexts[0].list), 1);
        ASSERT_EQ(search_init(&search, manager), 1);
        // search_init has already set these three strategies up. They are destroyed, zeroed and
        // initialised again, in that order: zeroing first would wipe the destroy pointers and
        // whatever the strategies own.
        search_strategy_t *heads[3] = {&search.class_ratio.head, &search.window_ratio.head,
                                       &search.extra_scoring.head};
        for (search_strategy_t *h : heads)
            h->destroy(h);
        memset((void *)&search.class_ratio, 0, sizeof(search.class_ratio));
        memset((void *)&search.window_ratio, 0, sizeof(search.window_ratio));
        memset((void *)&search.extra_scoring, 0, sizeof(search.extra_scoring));
        ASSERT_EQ(class_ratio_strategy_init(&search.class_ratio, &search), 1);
        ASSERT_EQ(window_ratio_strategy_init(&search.window_ratio, &search), 1);
        ASSERT_EQ(extra_scoring_strategy_init(&search.extra_scoring, &search), 1);
        search_settings_derive(&search);
        move_groups_reset(&search);
        stats = (class_stats_t *)search.class_stats;
        ASSERT_NE(stats, nullptr);
    }

    void TearDown() override
    {
        // The list a test sets is vector storage of the fixture, so the statistics must hold their
        // own list again before the search is freed.
        restore_pairs();
        search_free(&search);
        placement_list_free(&manager->contexts[0].list);
        // The contexts are freed by the fixture that allocated them, and the manager's pointers
        // and count are cleared before manager_free so that it finds no contexts left to handle.
        free(manager->contexts);
        manager->contexts = nullptr;
        manager->main_context = nullptr;
        manager->context_count = 0;
        manager_free(manager);
        // The hooks are process-wide. Clearing them keeps a later test from calling into this one,
        // and the cleared fixture pointer makes test_pair_stats do nothing.
        run_clock_set_hook(nullptr);
        search_set_cpu_source(nullptr);
        search_set_context_loop(nullptr);
        search_set_move_chooser(nullptr);
        class_ratio_set_pair_source(nullptr);
        search_set_pair_stats_evaluator(nullptr);
        current_fixture = nullptr;
    }

    // The class statistics' pair list, highest value first as the statistics sort it, over n
    // classes. The statistics get their own list back before anything rebuilds them.
    void set_pairs(std::vector<class_pair_entry_t> list, int32_t n = 0)
    {
        // Without this, a second call would save the first call's list as the statistics' own, and
        // the real one would be lost.
        restore_pairs();
        // With n above 0 the statistics are begun and finished over n classes with nothing
        // collected, so that search_start finds that many classes. This comes before the save
        // below because the rebuild may change the merged list.
        if (n > 0) {
            ASSERT_EQ(class_stats_begin(stats, n, 1), 1);
            ASSERT_EQ(class_stats_finish(stats), 1);
        }
        saved_merged = stats->merged;
        saved_merged_count = stats->merged_count;
        pairs_set = true;
        pairs = std::move(list);
        pair_list.clear();
        // The addresses are taken only after the move into pairs, once the elements have their
        // final place.
        for (class_pair_entry_t &p : pairs)
            pair_list.push_back(&p);
        stats->merged = pair_list.data();
        stats->merged_count = (int32_t)pair_list.size();
    }

    void restore_pairs()
    {
        // Makes the call harmless when nothing is set or when it is made twice, so set_pairs,
        // TearDown and a test can all call it freely.
        if (!pairs_set)
            return;
        stats->merged = saved_merged;
        stats->merged_count = saved_merged_count;
        pairs_set = false;
    }

    // What an evaluation of the collected statistics finds: the list set last.
    void reinstate_pairs()
    {
        if (!pairs_set)
            return;
        // Only the statistics' view is changed. The saved list stays as it was, because what the
        // statistics hold at this moment may be the result of an evaluation.
        stats->merged = pair_list.data();
        stats->merged_count = (int32_t)pair_list.size();
    }

    void set_efficiencies(std::vector<double> values)
    {
        // Replaces the recorded efficiencies by the given ones and sets the layout count to match,
        // as if rounds had just ended. With a single value, the evaluation that follows scores the
        // option at that value.
        search.flags |= SEARCH_FLAG_RECORDING;
        search.efficiencies.count = 0;
        for (double v : values)
            efficiency_record(&search, v);
        search.layouts = (int32_t)values.size();
    }

    strategy_choice_t &choice(int32_t group, int32_t strategy)
    {
        // Reads what the last offer left for a strategy in a group. In these tests group 0 holds
        // the untried option to explore and group 2 the one to revisit.
        return search.groups.items[group].choices[strategy].choice;
    }

    // A tree of n classes with an evaluated root of the given score.
    class_ratio_option_t *tree_with_root(int32_t n, double score)
    {
        class_ratio_strategy_t *s = &search.class_ratio;
        // The margin enters the children's expected scores and the judgement of losing options, so
        // it is fixed here for the numbers that the tests work out.
        s->margin = 0.15;
        EXPECT_EQ(option_tree_size(&s->tree, n), 1);
        class_ratio_option_t *root = option_tree_root(&s->tree);
        EXPECT_NE(root, nullptr);
        // class_ratio_evaluate works on the current option, so the root must be current before the
        // call. The evaluation counts one use and makes the root's children from the pair list,
        // which a test therefore has to set before calling this.
        s->current = root;
        set_efficiencies({score});
        EXPECT_EQ(class_ratio_evaluate(s), 1);
        return root;
    }

    void evaluate(class_ratio_option_t *option, double score)
    {
        // Does for any option what tree_with_root does for the root: its mean takes in the score,
        // its use is counted and its children are made.
        search.class_ratio.current = option;
        set_efficiencies({score});
        ASSERT_EQ(class_ratio_evaluate(&search.class_ratio), 1);
    }
};

class_pair_entry_t pair(int32_t i, int32_t j, double ratio, double value)
{
    // Zeroed first, so the fields not named here are 0 in each entry.
    class_pair_entry_t e = {};
    e.i = i;
    e.j = j;
    e.ratio = ratio;
    e.value = value;
    return e;
}

class_ratio_option_t *child_with_pair(class_ratio_option_t *option, int32_t a, int32_t b)
{
    // The order of the classes counts: a child for (1, 0) is not found by asking for (0, 1), and
    // both can stand below the same option.
    for (int32_t k = 0; k < option->child_count; k++) {
        if (option->children[k]->class_a == a && option->children[k]->class_b == b)
            return option->children[k];
    }
    return nullptr;
}

int test_pair_stats(search_t *)
{
    // The search calls this after its rounds, in place of an evaluation of what they collected. It
    // puts the test's pair list back and reports success.
    if (current_fixture != nullptr)
        current_fixture->reinstate_pairs();
    return 1;
}

// ---- ratio matrix ----

TEST(RatioMatrix, ClassBoundariesAndRescaleByOne)
{
    // Ratios are in millionths. Class 1 runs from 952380, which is 1 / 1.05 cut to an integer, up
    // to and including 1050000; class 0 lies above it and class 2 below.
    struct Case {
        int32_t value;
        uint8_t klass;
    } cases[] = {{1050000, 1}, {1050001, 0}, {952380, 1},   {952379, 2},
                 {1000000, 1}, {0, 2},       {INT32_MAX, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ratio_class(c.value), c.klass) << c.value;

    // A fixed seed, so a failing trial comes back with the same matrices on each run.
    std::mt19937 random(38);
    for (int32_t trial = 0; trial < 50; trial++) {
        int32_t n = 1 + (int32_t)(random() % 6);
        ratio_matrix_t m = {}, kept = {};
        ASSERT_EQ(ratio_matrix_init(n, &m), 1);
        ASSERT_EQ(ratio_matrix_init(n, &kept), 1);
        for (int32_t i = 0; i < n; i++) {
            for (int32_t j = 0; j < n; j++) {
                // Values from 900000 to 1099999 fall on both sides of the band, so all three
                // classes can occur.
                m.rows[i][j] = 900000 + (int32_t)(random() % 200000);
                m.class_bytes[i * n + j] = ratio_class(m.rows[i][j]);
            }
        }
        ratio_matrix_copy(&kept, &m);
        int32_t a = (int32_t)(random() % n);
        ratio_matrix_rescale(1.0, a, &m);
        for (int32_t i = 0; i < n; i++) {
            for (int32_t j = 0; j < n; j++) {
                // A rescale by 1.0 still passes through floating point and back to integers, so a
                // cell may move by one unit. Its class byte must then fit the new value, not the
                // old one.
                EXPECT_LE(abs(m.rows[i][j] - kept.rows[i][j]), 1) << i << "," << j;
                EXPECT_EQ(m.class_bytes[i * n + j], ratio_class(m.rows[i][j]));
            }
        }
        ratio_matrix_free(&m);
        ratio_matrix_free(&kept);
    }
}

TEST(RatioMatrix, RescaleDividesTheRowAndMultipliesTheColumn)
{
    ratio_matrix_t m = {};
    ASSERT_EQ(ratio_matrix_init(3, &m), 1);
    for (int32_t i = 0; i < 3; i++)
        for (int32_t j = 0; j < 3; j++)
            m.rows[i][j] = 1000000;
    // Row 1 is divided by 1.25, giving 800000, and column 1 is multiplied by it, giving 1250000.
    // The cell they share gets both and ends where it began; cells outside row and column 1 stay.
    ratio_matrix_rescale(1.25, 1, &m);
    EXPECT_EQ(m.rows[1][0], 800000);
    EXPECT_EQ(m.rows[0][1], 1250000);
    EXPECT_EQ(m.rows[1][1], 1000000) << "the diagonal is divided, then multiplied";
    EXPECT_EQ(m.rows[0][2], 1000000);
    // Class bytes lie row after row, at row * n + column. The rescale has to renew them: 800000
    // falls below the band into class 2, and 1250000 above it into class 0.
    EXPECT_EQ(m.class_bytes[1 * 3 + 0], 2);
    EXPECT_EQ(m.class_bytes[0 * 3 + 1], 0);
    ratio_matrix_free(&m);
}

// ---- round plan ----

TEST_F(StrategyFixture, RoundPlanFollowsTheStartedLayouts)
{
    // In these cases the plan covers at least the r layouts it is given, until the cap: 10000
    // plans 1000 rounds with 10 for calibration. The iterations step from 1 to 2 between 8 and 9
    // and from 2 to 3 between 38 and 39, so both sides of each step are listed.
    struct Case {
        int32_t r, planned, calibration, iterations;
    } cases[] = {{7, 7, 1, 1},     {8, 8, 1, 1},        {9, 10, 2, 2},  {16, 18, 3, 2},
                 {38, 38, 4, 2},   {39, 43, 4, 3},      {49, 49, 4, 3}, {50, 55, 4, 3},
                 {100, 107, 8, 3}, {10000, 1000, 10, 3}};
    for (const Case &c : cases) {
        class_ratio_plan_rounds(&search.class_ratio, c.r);
        EXPECT_EQ(search.class_ratio.planned_rounds, c.planned) << c.r;
        EXPECT_EQ(search.class_ratio.calibration_rounds, c.calibration) << c.r;
        EXPECT_EQ(search.class_ratio.calibration_iterations, c.iterations) << c.r;
    }
}

// ---- offer rule and window ratios ----

TEST_F(StrategyFixture, WindowRatiosAndTheirUntriedValues)
{
    window_ratio_strategy_t *w = &search.window_ratio;
    window_ratio_options_fill(w, 1.0, 1.0);
    const double ratios[8] = {0.8,
                              0.7000000000000001,
                              0.6000000000000001,
                              0.5000000000000001,
                              0.40000000000000013,
                              0.30000000000000016,
                              0.20000000000000015,
                              0.10000000000000014};
    // Compared bit for bit: the ratios come from taking 0.1 off again and again, which leaves
    // 0.5000000000000001 at index 3. Computing each ratio directly would change the last digits.
    for (int32_t k = 0; k < 8; k++)
        EXPECT_EQ(memcmp(&w->options[k].window_ratio, &ratios[k], sizeof(double)), 0) << k;

    window_ratio_tuning_t tuning;
    window_ratio_tuning_read(&tuning, nullptr);
    // The base falls as pieces are added: with four classes it is 6.0 at 0 pieces, 4.0 at 20 and
    // 2.5 at 35. The growth depends on the classes: 0.9 for one, 0.8 for two and 0.7 from three
    // on.
    struct Case {
        int32_t n, c;
        double base, growth;
    } cases[] = {
        {20, 4, 4.0, 0.7},  {150, 1, 4.2, 0.9}, {0, 4, 6.0, 0.7},  {50, 3, 2.0, 0.7},
        {100, 2, 3.2, 0.8}, {101, 5, 0.2, 0.7}, {35, 4, 2.5, 0.7}, {75, 4, 0.6, 0.7},
    };
    for (const Case &c : cases) {
        double base = 0.0, growth = 0.0;
        window_ratio_base(&tuning, c.n, c.c, &base, &growth);
        EXPECT_NEAR(base, c.base, 1e-12) << c.n << " pieces, " << c.c << " classes";
        EXPECT_DOUBLE_EQ(growth, c.growth) << c.n << " pieces, " << c.c << " classes";
    }
    double base = 0.0, growth = 0.0;
    window_ratio_base(&tuning, 20, 4, &base, &growth);
    window_ratio_options_fill(w, base, growth);
    // Each value is the one before it times the growth: 4.0, then 4.0 * 0.7 = 2.8, then 2.8 * 0.7
    // = 1.96.
    EXPECT_DOUBLE_EQ(w->options[0].untried_value, 4.0);
    EXPECT_DOUBLE_EQ(w->options[1].untried_value, 2.8);
    EXPECT_DOUBLE_EQ(w->options[2].untried_value, 1.96);
}

TEST_F(StrategyFixture, OfferRuleFirstUntriedNoNullRevisitAndTies)
{
    search_reset(&search);
    search_strategy_t *h = &search.window_ratio.head;
    window_ratio_strategy_t *w = &search.window_ratio;
    window_ratio_options_fill(w, 4.0, 0.7);

    // A disabled strategy still has to write its choices, as empty ones; otherwise the chooser
    // could pick an option left from an earlier offer.
    h->enabled = 0;
    h->offer(h);
    for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++)
        EXPECT_EQ(choice(g, STRATEGY_WINDOW_RATIO).option, nullptr) << "disabled, group " << g;

    h->enabled = 1;
    h->offer(h);
    EXPECT_EQ(choice(0, STRATEGY_WINDOW_RATIO).option, &w->options[0].head);
    EXPECT_DOUBLE_EQ(choice(0, STRATEGY_WINDOW_RATIO).value, 4.0);
    EXPECT_EQ(choice(1, STRATEGY_WINDOW_RATIO).option, nullptr);
    EXPECT_EQ(choice(2, STRATEGY_WINDOW_RATIO).option, nullptr) << "nothing tried yet";

    // Options 0 and 1 tried with equal uses and means: the earlier is revisited, and the first
    // untried one is option 2.
    search.eval.best_efficiency = 85.0;
    // The bands are derived from the best efficiency, so they are renewed after it changes and
    // before the next offer reads them.
    search_bands_update(&search);
    for (int32_t k = 0; k < 2; k++) {
        // A use count above 0 is what makes an option tried. It leaves the search for the first
        // untried one and becomes open to a revisit if its mean is good enough.
        w->options[k].head.uses = 2;
        w->options[k].head.mean_score = 84.9;
    }
    h->offer(h);
    EXPECT_EQ(choice(0, STRATEGY_WINDOW_RATIO).option, &w->options[2].head);
    EXPECT_DOUBLE_EQ(choice(0, STRATEGY_WINDOW_RATIO).value, w->options[2].untried_value);
    EXPECT_EQ(choice(2, STRATEGY_WINDOW_RATIO).option, &w->options[0].head);
    double value = 0.0;
    option_value(&search, &w->options[0].head, &value);
    EXPECT_DOUBLE_EQ(choice(2, STRATEGY_WINDOW_RATIO).value, value) << "the value, not the ratio";

    // Fewer uses for the same value wins; a mean at B3 or below is never revisited.
    w->options[1].head.uses = 1;
    w->options[0].head.mean_score = 10.0;
    h->offer(h);
    EXPECT_EQ(choice(2, STRATEGY_WINDOW_RATIO).option, &w->options[1].head);
}

// ---- extra scoring ----

TEST_F(StrategyFixture, ScoringGridCornersFirst)
{
    extra_scoring_strategy_t *x = &search.extra_scoring;
    scoring_grid_read(&x->grid, nullptr);
    ASSERT_EQ(extra_scoring_grid_build(x), 1);
    // The four corners of the grid come first, then the other points by rising rank limit and,
    // within one limit, by falling top share. Top index 0 is the largest share, so options 0, 1
    // and 5 share it, which later tests rely on.
    const struct {
        double top;
        int32_t index;
        double rank;
    } expected[] = {{0.5, 0, 0.0},    {0.5, 0, 0.05},  {0.2, 2, 0.0},
                    {0.2, 2, 0.05},   {0.35, 1, 0.0},  {0.5, 0, 0.025},
                    {0.35, 1, 0.025}, {0.2, 2, 0.025}, {0.35, 1, 0.05}};
    ASSERT_EQ(x->option_count, 9);
    EXPECT_EQ(x->corner_count, 4);
    for (int32_t k = 0; k < 9; k++) {
        EXPECT_NEAR(x->options[k].top_share, expected[k].top, 1e-12) << k;
        EXPECT_EQ(x->options[k].top_index, expected[k].index) << k;
        EXPECT_NEAR(x->options[k].rank_limit, expected[k].rank, 1e-12) << k;
    }
}

// Every grid shape gives each (top step, rank step) exactly once, whatever its corners.
TEST_F(StrategyFixture, ScoringGridHoldsEveryPointOnce)
{
    extra_scoring_strategy_t *x = &search.extra_scoring;
    for (int32_t ns = 1; ns <= 6; ns++) {
        for (int32_t nr = 1; nr <= 6; nr++) {
            x->grid = {0.2, 0.5, ns, 0.0, 0.05, nr, 1.0};
            ASSERT_EQ(extra_scoring_grid_build(x), 1) << ns << "x" << nr;
            ASSERT_EQ(x->option_count, ns * nr) << ns << "x" << nr;
            std::set<std::pair<int32_t, int32_t>> seen;
            for (int32_t k = 0; k < x->option_count; k++) {
                const scoring_option_t &o = x->options[k];
                // The distance between two top shares; with four steps it is 0.3 / 3 = 0.1. A
                // single step has no distance, and the test avoids a division by zero.
                double es = ns > 1 ? 0.3 / (ns - 1) : 0.0;
                if (ns > 1) {
                    EXPECT_NEAR(o.top_share, 0.5 - o.top_index * es, 1e-9);
                }
                // Gets the rank step back from the limit: with three steps the distance is 0.025,
                // so a limit of 0.05 gives 2. Rounding absorbs the floating-point error of the
                // grid's own arithmetic.
                int32_t j = nr > 1 ? (int32_t)lround(o.rank_limit / (0.05 / (nr - 1))) : 0;
                // The second member is false when the point was there already. No repeats,
                // together with ns * nr options, means that no point of the grid is left out.
                EXPECT_TRUE(seen.insert({o.top_index, j}).second)
                    << ns << "x" << nr << " repeats " << (int)o.top_index << "," << j;
                EXPECT_EQ(o.head.strategy_index, STRATEGY_EXTRA_SCORING);
            }
            // An axis with more than one step has two ends and an axis with one step has one, so
            // the corners number 4, 2 or 1.
            EXPECT_EQ(x->corner_count, (ns > 1 ? 2 : 1) * (nr > 1 ? 2 : 1));
        }
    }
    // An axis without steps makes the build fail and also clears the option count, so the options
    // of the last good grid can't be offered.
    x->grid.top_steps = 0;
    EXPECT_EQ(extra_scoring_grid_build(x), 0);
    EXPECT_EQ(x->option_count, 0);
}

TEST_F(StrategyFixture, AdmissionByTopExtents)
{
    extra_scoring_strategy_t *x = &search.extra_scoring;
    search_reset(&search);
    // Width 10,000: thresholds 5,000, 3,500 and 2,000.
    struct Case {
        const char *name;
        std::vector<int32_t> extents;
        // Three options for each top index admitted, one for each rank limit. A variant admits
        // only the largest share it reaches: 9000 passes all three thresholds yet brings in index
        // 0 alone.
        int32_t admitted;
        // Follows the largest top share admitted: 10 for index 0, 6 for index 1 and 3 for index 2.
        int32_t untried;
        uint32_t active;
        std::vector<int32_t> indices; // admitted top indices
    } cases[] = {
        {"none reaches the smallest", {1999, 100}, 0, 0, 0, {}},
        {"one exactly at it", {2000}, 3, 3, 1, {2}},
        {"all at the largest", {5000, 9000}, 3, 10, 1, {0}},
        {"one per step", {2500, 4000, 6000}, 9, 10, 1, {0, 1, 2}},
        {"middle only", {3500, 3600}, 3, 6, 1, {1}},
        {"no variants", {}, 0, 0, 0, {}},
    };
    for (const Case &c : cases) {
        // A case that admits nothing clears the flag, so it is set again before each case.
        x->active = 1;
        extra_scoring_admit(x, 10000, c.extents.data(), (int32_t)c.extents.size());
        EXPECT_EQ(x->admitted_count, c.admitted) << c.name;
        EXPECT_EQ(x->active, c.active) << c.name;
        if (c.active) {
            EXPECT_EQ(x->untried_value, c.untried) << c.name;
        }
        for (int32_t k = 0; k < x->option_count; k++) {
            bool in = false;
            for (int32_t i : c.indices)
                in = in || x->options[k].top_index == i;
            EXPECT_EQ(x->options[k].admitted, in ? 1 : 0) << c.name << " option " << k;
        }
        search_strategy_t *h = &x->head;
        h->offer(h);
        strategy_option_t *first = choice(0, STRATEGY_EXTRA_SCORING).option;
        if (!c.active) {
            for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++)
                EXPECT_EQ(choice(g, STRATEGY_EXTRA_SCORING).option, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(first, nullptr) << c.name;
        // The cast relies on the head being the first member of scoring_option_t. The option's
        // place in the array then follows from the pointer difference.
        const scoring_option_t *o = (const scoring_option_t *)first;
        EXPECT_EQ(o->admitted, 1) << c.name;
        int32_t k = (int32_t)(o - x->options);
        // A corner is offered at the full untried value, another option at half. In the
        // middle-only case the first admitted option is number 4, past the four corners, so it is
        // offered at 6 / 2 = 3.
        EXPECT_DOUBLE_EQ(choice(0, STRATEGY_EXTRA_SCORING).value,
                         k < x->corner_count ? c.untried : c.untried / 2)
            << c.name;
    }
}

// By default the strategy admits by the top extents alone, matching points or not; with the
// matching-only setting a job without a variant whose two matching points differ admits nothing
// (its rank limit reads only the matching penalty), and one such variant admits the grid.
TEST_F(StrategyFixture, ExtraScoringAdmitsByTopExtentsUnlessMatchingOnly)
{
    struct Case {
        int32_t matching_only;
        point_t second_point_of_tall; // the tall variant's second matching point
        int active;
    } cases[] = {
        {0, {0, 0}, 1}, {0, {0, 300}, 1}, {1, {0, 0}, 0}, {1, {0, 300}, 1}, {1, {-5, 0}, 1}};
    search_reset(&search);
    for (const Case &c : cases) {
        search.settings.extra_scoring_matching_only = c.matching_only;
        placement_variant_t variants[2];
        // All other offsets stay at zero, so a second point of (0, 0) doesn't differ from the
        // first, while (0, 300) and (-5, 0) do, each in one coordinate.
        memset((void *)variants, 0, sizeof variants);
        variants[0].y_extent = 9000; // reaches every top share of the 10,000-unit width's grid
        variants[1].y_extent = 1000;
        variants[0].offsets[2] = c.second_point_of_tall;
        placement_variant_t *index[2] = {&variants[0], &variants[1]};
        piece_classes_t *classes = (piece_classes_t *)calloc(1, sizeof(piece_classes_t));
        ASSERT_NE(classes, nullptr);
        // Lends the local index array to the piece classes. prepare reads the variants through the
        // manager, so all of this must be in place before it is called.
        classes->links.variants.index = index;
        classes->links.variants.total_used = 2;
        manager->piece_classes = classes;
        search_strategy_t *head = &search.extra_scoring.head;
        search.extra_scoring.active = 1;
        search.extra_scoring.admitted_count = 0;
        ASSERT_EQ(head->prepare(head), 1);
        const std::string name = std::to_string(c.matching_only) + ": " +
                                 std::to_string(c.second_point_of_tall.x) + "," +
                                 std::to_string(c.second_point_of_tall.y);
        EXPECT_EQ(search.extra_scoring.active, c.active) << name;
        // Only the index-0 options: the tall variant alone reaches every threshold.
        EXPECT_EQ(search.extra_scoring.admitted_count, c.active ? 3 : 0) << name;
        // Taken away from the manager before it is freed: the index points at stack memory, and
        // the manager must not be left with either.
        manager->piece_classes = nullptr;
        free(classes);
    }
    EXPECT_EQ(SEARCH_EXTRA_SCORING_MATCHING_ONLY, 0) << "the default admits by the extents";
}

TEST_F(StrategyFixture, ExtraScoringGivesUpOnlyOutsideTheMargin)
{
    search_reset(&search);
    ASSERT_EQ(search_start(&search), 1);
    extra_scoring_strategy_t *x = &search.extra_scoring;
    int32_t extents[1] = {9000};
    x->active = 1;
    extra_scoring_admit(x, 10000, extents, 1);
    ASSERT_EQ(x->active, 1u);
    search_block_t *block = manager->params.search_block;
    // The give-up rule compares the best estimate with the strategy's best step, not its latest.
    // After the 80, an estimate of 80.9 is 0.9 away and keeps the strategy although the latest
    // step scored 70; 81.1 is 1.1 away and ends it.
    struct Step {
        double efficiency;
        double best_estimate_before;
        uint32_t active_after;
    } steps[] = {
        {80.0, 0.0, 1},  // its best step is 80
        {70.0, 80.9, 1}, // the best estimate is within the margin of that step
        {70.0, 81.1, 0}, // no longer
    };
    for (const Step &s : steps) {
        search_strategy_t *h = &x->head;
        // Does the chooser's part by hand: run works on the chosen option, so a strategy can be
        // run without a whole search step.
        h->chosen_option = &x->options[0].head;
        layout_efficiency = s.efficiency;
        // Written before each run so that what the run before it left in the estimate has no say
        // in the rule.
        search.best_estimate = s.best_estimate_before;
        int32_t uses = x->options[0].head.uses;
        ASSERT_EQ(h->run(h), 1);
        EXPECT_EQ(x->active, s.active_after) << s.best_estimate_before;
        EXPECT_EQ(x->options[0].head.uses, uses + 1);
        EXPECT_EQ(block->reserved[0], 0) << "the extra scoring is switched off after a step";
        // Option 0 has the top share 0.5, and half of the width of 10000 is 5000.
        EXPECT_EQ(block->reserved[1], 5000) << "the minimum top keeps its last value";
    }
    EXPECT_DOUBLE_EQ(x->options[0].head.mean_score, (80.0 + 70.0 + 70.0) / 3.0);
    x->head.offer(&x->head);
    for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++)
        EXPECT_EQ(choice(g, STRATEGY_EXTRA_SCORING).option, nullptr);
}

// A step that only rebuilds layouts the run had built shows that its extra scoring changed
// nothing: the option goes, and so, without matching points, do the others of its top share.
TEST_F(StrategyFixture, ExtraScoringDropsOptionsWhoseStepsOnlyRepeat)
{
    struct Case {
        const char *name;
        bool repeat;
        uint32_t matching;
        int32_t drop_setting;
        // Without matching points a repeat at top index 0 takes options 0, 1 and 5 at once. They
        // are the only ones admitted, so the strategy goes inactive too.
        std::vector<int> dropped; // options not offered again
        uint32_t active_after;
    } cases[] = {
        {"new layouts: nothing goes", false, 0, 1, {}, 1},
        {"repeats with matching points: the option alone", true, 1, 1, {0}, 1},
        {"repeats without: its top share's options, the last admitted", true, 0, 1, {0, 1, 5}, 0},
        {"the setting off keeps them", true, 0, 0, {}, 1},
    };
    for (const Case &c : cases) {
        // Each case starts from a reset search, since drops and uses from the case before would
        // otherwise decide its offers.
        search_reset(&search);
        ASSERT_EQ(search_start(&search), 1) << c.name;
        search.settings.extra_scoring_drop_repeats = c.drop_setting;
        extra_scoring_strategy_t *x = &search.extra_scoring;
        int32_t extents[1] = {9000}; // only the top index 0 is admitted: options 0, 1 and 5
        x->active = 1;
        extra_scoring_admit(x, 10000, extents, 1);
        x->matching = c.matching;
        layouts_repeat = c.repeat;
        search_strategy_t *h = &x->head;
        h->chosen_option = &x->options[0].head;
        ASSERT_EQ(h->run(h), 1) << c.name;
        EXPECT_EQ(x->active, c.active_after) << c.name;
        for (int32_t k = 0; k < x->option_count; k++) {
            const bool dropped =
                std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end();
            // A nonzero repeats field is the mark of a dropped option. It is separate from
            // admitted, so both have to hold for an option to be offered.
            EXPECT_EQ(x->options[k].repeats != 0, dropped) << c.name << ", option " << k;
        }
        // The tried option comes back as a revisit only when it was kept; the first untried
        // admitted option that was kept is offered next.
        search.eval.best_efficiency = layout_efficiency;
        search_bands_update(&search);
        h->offer(h);
        const strategy_option_t *untried = choice(0, STRATEGY_EXTRA_SCORING).option;
        const strategy_option_t *revisit = choice(2, STRATEGY_EXTRA_SCORING).option;
        if (c.active_after == 0) {
            EXPECT_EQ(untried, nullptr) << c.name;
            EXPECT_EQ(revisit, nullptr) << c.name;
        } else {
            // Option 0 has been tried and only 0, 1 and 5 are admitted, so the next untried one is
            // 1.
            EXPECT_EQ(untried, &x->options[1].head) << c.name;
            EXPECT_EQ(revisit, c.dropped.empty() ? &x->options[0].head : nullptr) << c.name;
        }
    }
    // The cases set the setting themselves, so the default is checked on its own.
    EXPECT_EQ(SEARCH_EXTRA_SCORING_DROP_REPEATS, 1);
}

// ---- class ratio ----

TEST_F(StrategyFixture, ExpansionStopsAtTheLeastValueAndNeverRepeatsAPathPair)
{
    // The list counts as sorted by falling value, so the expansion stops at the first entry below
    // 0.001. The 0.5 placed behind it, out of order, shows that it stops there and doesn't merely
    // skip the entry.
    set_pairs({pair(0, 1, 1.2, 0.0009), pair(0, 2, 1.2, 0.5)});
    class_ratio_option_t *root = tree_with_root(3, 80.0);
    EXPECT_EQ(root->child_count, 0) << "a list starting below 0.001 gives no child";
    EXPECT_EQ(root->head.uses, 1);

    set_pairs({pair(0, 1, 1.2, 0.5), pair(1, 0, 0.8, 0.4), pair(0, 2, 1.1, 0.3),
               pair(2, 1, 0.9, 0.2), pair(1, 2, 1.3, 0.0005)});
    root = tree_with_root(3, 80.0);
    // Four of the five pairs reach 0.001. Pairs (0, 1) and (1, 0) both become children: the ban on
    // repeating a pair holds along a path, not between siblings.
    ASSERT_EQ(root->child_count, 4);
    // Values and factors are stored in millionths, so 0.5 becomes 500000 and a ratio of 1.2
    // becomes 1200000.
    EXPECT_EQ(root->children[0]->pair_value, 500000);
    EXPECT_EQ(root->children[0]->factor, 1200000);
    // A child expects a gain in proportion to its pair's value against the top one: 0.4 / 0.5 *
    // 0.15 * 1.5 = 0.18. Its mean starts at the parent's 80.0 plus that, 80.18, although it has no
    // uses yet.
    EXPECT_NEAR(root->children[1]->prior, 0.4 / 0.5 * 0.15 * 1.5, 1e-12);
    EXPECT_NEAR(root->children[1]->head.mean_score, 80.0 + 0.4 / 0.5 * 0.15 * 1.5, 1e-12);
    EXPECT_EQ(root->children[0]->head.uses, 0);

    // Walk a seeded random path of first runs: no option below another carries its pair, in
    // either order.
    std::mt19937 random(380);
    class_ratio_option_t *o = root;
    while (o->child_count > 0) {
        o = o->children[random() % o->child_count];
        // An option has no children until it is evaluated, so each step of the walk evaluates
        // before it looks further down.
        evaluate(o, 80.0);
        for (int32_t k = 0; k < o->child_count; k++) {
            const class_ratio_option_t *c = o->children[k];
            // Climbs from the option to the root and stops there, because the root carries no
            // pair.
            for (const class_ratio_option_t *p = o; p->parent != nullptr; p = p->parent) {
                bool same = (c->class_a == p->class_a && c->class_b == p->class_b) ||
                            (c->class_a == p->class_b && c->class_b == p->class_a);
                EXPECT_FALSE(same) << c->class_a << "," << c->class_b << " below its own pair";
            }
        }
    }
    // The root has depth -1, so three pairs along a path reach depths 0, 1 and 2.
    EXPECT_LE(o->depth, 2) << "three classes give at most three unordered pairs";
}

TEST_F(StrategyFixture, ALosingOptionBlocksItsPairForItsLevelsRelatives)
{
    // The root is measured at 1.0 everywhere, A = (0, 1), B = (0, 2) and later options at 1.2;
    // C = (1, 2) below B keeps B's classes and so joins A's level, where the walk from C meets
    // A.
    struct Case {
        double a_score;
        int32_t c_children;
    } cases[] = {{79.9, 1}, {70.0, 0}};
    for (const Case &c : cases) {
        set_pairs({pair(0, 1, 1.2, 0.5), pair(0, 2, 1.2, 0.4), pair(1, 2, 1.0, 0.3)});
        measured_ratio = 1.0;
        class_ratio_option_t *root = tree_with_root(3, 80.0);
        measured_ratio = 1.2;
        class_ratio_option_t *a = child_with_pair(root, 0, 1);
        class_ratio_option_t *b = child_with_pair(root, 0, 2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // A must have its score before C is evaluated, because C's expansion reads it when it
        // decides on the pair (0, 1).
        evaluate(a, c.a_score);
        evaluate(b, 80.0);
        class_ratio_option_t *cc = child_with_pair(b, 1, 2);
        ASSERT_NE(cc, nullptr);
        EXPECT_EQ(cc->level, a->level);
        evaluate(cc, 80.0);
        // C's path already uses (0, 2) and (1, 2), so (0, 1) is the only pair it could still take,
        // and the count is 1 or 0.
        EXPECT_EQ(cc->child_count, c.c_children) << "A scored " << c.a_score;
        if (c.c_children == 1) {
            EXPECT_NE(child_with_pair(cc, 0, 1), nullptr);
        }
    }
}

TEST_F(StrategyFixture, OfferExploresTheBestUntriedLevelAndRevisitsWithinTheMargin)
{
    search_reset(&search);
    search_strategy_t *h = &search.class_ratio.head;
    h->enabled = 1;
    search.eval.best_efficiency = 80.0;
    search_bands_update(&search);
    set_pairs({pair(0, 1, 1.2, 0.5), pair(1, 0, 0.8, 0.2)});
    class_ratio_option_t *root = tree_with_root(2, 80.0);
    // Set by hand because this test builds its tree without search_start.
    search.class_ratio.top_pair_value = root->children[0]->pair_value;
    h->offer(h);
    ASSERT_NE(choice(0, STRATEGY_CLASS_RATIO).option, nullptr);
    // Both children are untried; the one with the higher pair value, 0.5 against 0.2, is explored
    // first. The root scored as high as the best efficiency and is the revisit.
    EXPECT_EQ(choice(0, STRATEGY_CLASS_RATIO).option, &root->children[0]->head);
    EXPECT_DOUBLE_EQ(choice(0, STRATEGY_CLASS_RATIO).value, 10.0) << "the top pair gets P";
    EXPECT_EQ(choice(1, STRATEGY_CLASS_RATIO).option, nullptr);
    EXPECT_EQ(choice(2, STRATEGY_CLASS_RATIO).option, &root->head);

    // The value is 10 * (0.3 + 0.7 * pair / top). A pair at 200000 of 500000 gives 10 * 0.58 =
    // 5.8, a worthless pair still gets 3.0, and a top of 0 counts as a full share.
    EXPECT_DOUBLE_EQ(class_ratio_explore_value(&search, 200000, 500000), 10.0 * (0.3 + 0.7 * 0.4));
    EXPECT_DOUBLE_EQ(class_ratio_explore_value(&search, 0, 500000), 10.0 * 0.3);
    EXPECT_DOUBLE_EQ(class_ratio_explore_value(&search, 5, 0), 10.0) << "no division by 0";

    h->enabled = 0;
    h->offer(h);
    for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++)
        EXPECT_EQ(choice(g, STRATEGY_CLASS_RATIO).option, nullptr);
}

TEST_F(StrategyFixture, OneClassPlansItsRootAndOffersNoExploration)
{
    search_reset(&search);
    // With an empty list the root gets no children, so there is nothing to explore and the top
    // pair value stays 0.
    set_pairs({});
    ASSERT_EQ(search_start(&search), 1);
    class_ratio_strategy_t *s = &search.class_ratio;
    ASSERT_NE(s->current, nullptr);
    EXPECT_EQ(s->current->depth, -1);
    // search_start has itself run and scored the root as a step of this strategy, which is why the
    // root can be revisited at once.
    EXPECT_EQ(s->current->head.uses, 1);
    EXPECT_EQ(s->top_pair_value, 0);
    EXPECT_EQ(search.chosen_strategy, &s->head);
    EXPECT_EQ(s->head.chosen_option, &s->current->head);
    s->head.offer(&s->head);
    EXPECT_EQ(choice(0, STRATEGY_CLASS_RATIO).option, nullptr);
    EXPECT_EQ(choice(2, STRATEGY_CLASS_RATIO).option, &s->current->head);
}

TEST_F(StrategyFixture, CalibrationMovesTheFactorTowardsTheMeasuredRatio)
{
    struct Case {
        const char *name;
        double ratio;
        // Each of the three iterations multiplies the factor by the measured ratio: 1.25 * 1.1 *
        // 1.1 * 1.1 = 1.66375. Ratios that are zero, negative or not finite can't scale a factor
        // and leave it alone; a product too large for 32 bits ends at INT32_MAX.
        int32_t factor;
    } cases[] = {
        {"R = 1.0 keeps the factor", 1.0, 1250000},
        {"R inside the band keeps it", 1.01, 1250000},
        {"R = 1.1 three times", 1.1, (int32_t)(1.25 * 1.1 * 1.1 * 1.1 * 1000000.0)},
        {"R = 0 keeps it", 0.0, 1250000},
        {"R negative keeps it", -2.0, 1250000},
        {"R NaN keeps it", NAN, 1250000},
        {"R infinite keeps it", INFINITY, 1250000},
        {"R huge saturates", 1e300, INT32_MAX},
    };
    for (const Case &c : cases) {
        // The statistics need their own list back before the reset, as a case before this one has
        // put the test's list in its place.
        restore_pairs();
        search_reset(&search);
        set_pairs({pair(0, 1, 1.25, 0.5)}, 2);
        ASSERT_EQ(search_start(&search), 1);
        class_ratio_strategy_t *s = &search.class_ratio;
        // Replaces the plan made by search_start, so the number of iterations, and with it the
        // expected factor, is fixed.
        class_ratio_plan_rounds(s, 50); // 4 calibration rounds, 3 iterations
        class_ratio_option_t *root = s->current;
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->child_count, 1) << c.name;
        class_ratio_option_t *child = root->children[0];
        // Before any calibration the factor is the pair's own ratio, 1.25 in millionths.
        EXPECT_EQ(child->factor, 1250000);
        measured_ratio = c.ratio;
        s->head.chosen_option = &child->head;
        ASSERT_EQ(s->head.run(&s->head), 1) << c.name;
        EXPECT_EQ(child->factor, c.factor) << c.name;
        // However many calibration rounds are run, the whole run counts as one use.
        EXPECT_EQ(child->head.uses, 1) << c.name;
    }
}

TEST_F(StrategyFixture, WeightsFollowTheFactorsOnTheOptionsPath)
{
    set_pairs({pair(0, 1, 1.2, 0.5), pair(1, 2, 0.5, 0.4)});
    class_ratio_option_t *root = tree_with_root(3, 80.0);
    class_ratio_option_t *a = child_with_pair(root, 0, 1);
    ASSERT_NE(a, nullptr);
    // Gives the option its children; without it the lookup of (1, 2) below would find nothing.
    evaluate(a, 80.0);
    class_ratio_option_t *b = child_with_pair(a, 1, 2);
    ASSERT_NE(b, nullptr);

    placement_variant_t variants[4] = {};
    placement_variant_t *index[4];
    const int32_t classes[4] = {0, 1, 2, 7}; // the last lies outside the classes
    for (int32_t i = 0; i < 4; i++) {
        variants[i].class_index = classes[i];
        variants[i].base_value = 10.0 * (i + 1);
        // A weight that is not expected anywhere, so a variant that weights_from_option passed
        // over would show up.
        variants[i].weight = 3.0;
        index[i] = &variants[i];
    }
    piece_classes_t *pieces = (piece_classes_t *)calloc(1, sizeof(piece_classes_t));
    ASSERT_NE(pieces, nullptr);
    pieces->links.variants.index = index;
    pieces->links.variants.total_used = 4;
    manager->piece_classes = pieces;
    struct Case {
        const class_ratio_option_t *option;
        double weights[4];
    } cases[] = {
        {b, {1.2, 0.5, 1.0, 1.0}},
        {a, {1.2, 1.0, 1.0, 1.0}},
        {root, {1.0, 1.0, 1.0, 1.0}},
        {nullptr, {1.0, 1.0, 1.0, 1.0}},
    };
    for (const Case &c : cases) {
        weights_from_option(c.option, &search);
        for (int32_t i = 0; i < 4; i++) {
            EXPECT_DOUBLE_EQ(variants[i].weight, c.weights[i]) << "variant " << i;
            // The value is renewed with the weight: for the first option, 1.2 * 10 = 12 for
            // variant 0 and 0.5 * 20 = 10 for variant 1.
            EXPECT_DOUBLE_EQ(variants[i].value, c.weights[i] * variants[i].base_value);
        }
    }
    manager->piece_classes = nullptr;
    free(pieces);
}

TEST_F(StrategyFixture, StepLinesNameTheStrategyAndWhatItsOptionSets)
{
    set_pairs({pair(0, 1, 1.25, 0.5)});
    class_ratio_option_t *root = tree_with_root(2, 80.0);
    ASSERT_EQ(root->child_count, 1);
    window_ratio_options_fill(&search.window_ratio, 4.0, 0.7);
    scoring_grid_read(&search.extra_scoring.grid, nullptr);
    ASSERT_EQ(extra_scoring_grid_build(&search.extra_scoring), 1);
    struct Case {
        const search_strategy_t *strategy;
        const strategy_option_t *option;
        const char *line;
    } cases[] = {
        {&search.class_ratio.head, &root->head, "strategy 0 class ratio: root, uses 1"},
        {&search.class_ratio.head, &root->children[0]->head,
         "strategy 0 class ratio: option 1, classes 0/1, factor 1.250000, uses 0"},
        {&search.window_ratio.head, &search.window_ratio.options[1].head,
         "strategy 2 window ratio: 0.70, uses 0"},
        {&search.extra_scoring.head, &search.extra_scoring.options[5].head,
         "strategy 3 extra scoring: top share 0.500, rank limit 0.025, uses 0"},
        {&search.window_ratio.head, nullptr, "strategy 2: no option"},
    };
    for (const Case &c : cases) {
        char line[128];
        int32_t n = strategy_step_describe(c.strategy, c.option, line, sizeof line);
        EXPECT_STREQ(line, c.line);
        // The return value is the number of characters written, without the terminator.
        EXPECT_EQ(n, (int32_t)strlen(c.line));
    }
    char short_line[8];
    // A short buffer cuts the line: eight bytes hold seven characters and the terminator, and the
    // function returns the length after the cut.
    EXPECT_EQ(strategy_step_describe(&search.window_ratio.head, nullptr, short_line, 8), 7);
    EXPECT_STREQ(short_line, "strateg");
}

// A scripted chooser picks each strategy in turn through the search's steps.
TEST_F(StrategyFixture, StepsRunEachStrategyAndScoreItsOption)
{
    search_reset(&search);
    set_pairs({pair(0, 1, 1.2, 0.5)}, 2);
    ASSERT_EQ(search_start(&search), 1);
    int32_t extents[1] = {9000};
    // Admission is set by hand after search_start. An extent of 9000 reaches half the width, so
    // top index 0 is in and option 0 is the first to be offered.
    search.extra_scoring.active = 1;
    extra_scoring_admit(&search.extra_scoring, 10000, extents, 1);
    // Installed after search_start, so that the start can't use up answers meant for the steps.
    search_set_move_chooser(scripted_chooser);
    struct Step {
        uint8_t answer;
        int32_t strategy;
        double efficiency;
    } steps[] = {
        {0x00, STRATEGY_CLASS_RATIO, 81.0},  // explore the root's child
        {0x20, STRATEGY_WINDOW_RATIO, 82.0}, // the first window ratio
        {0x30, STRATEGY_EXTRA_SCORING, 83.0},
        {0x02, STRATEGY_CLASS_RATIO, 84.0}, // revisit
    };
    search_block_t *block = manager->params.search_block;
    double window = block->window_ratio;
    for (const Step &s : steps) {
        // One answer for each step: a step that asked twice would get the fallback 0x03 for its
        // second question.
        answers.push_back(s.answer);
        layout_efficiency = s.efficiency;
        ASSERT_EQ(search_step(&search), 1) << (int)s.answer;
        search_strategy_t *h = search.strategies[s.strategy];
        EXPECT_EQ(search.chosen_strategy, h);
        ASSERT_NE(h->chosen_option, nullptr);
        EXPECT_EQ(h->chosen_option->owner, h);
        EXPECT_GE(h->chosen_option->uses, 1);
        // All layouts of a step have the same efficiency, so the step's score must equal it
        // exactly.
        EXPECT_DOUBLE_EQ(h->last_score, s.efficiency);
        // The window strategy changes the shared tuning block for its rounds only; a value left
        // there would carry over into the next strategy's step.
        EXPECT_DOUBLE_EQ(block->window_ratio, window) << "the window ratio is put back";
        EXPECT_EQ(block->reserved[0], 0);
    }
    EXPECT_EQ(search.window_ratio.options[0].head.uses, 1);
    EXPECT_DOUBLE_EQ(search.window_ratio.options[0].head.mean_score, 82.0);
    EXPECT_EQ(search.extra_scoring.options[0].head.uses, 1);
    EXPECT_EQ(search.steps, 4);
    answers.push_back(0x03);
    // The move 0x03 picks no strategy, and the step reports 0 so that its caller can stop.
    EXPECT_EQ(search_step(&search), 0);
}

} // namespace
