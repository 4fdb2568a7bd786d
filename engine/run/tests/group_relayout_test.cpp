// The group re-layout strategy: its kept lists, the gap and target of a group, its score, the
// group definitions, and steps over a layout source the tests control (collection layouts of the
// group's pieces, evaluation layouts of the whole marker).
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine_params.h"
#include "manager.h"
#include "placement_context.h"
#include "run_reporting.h"
#include "search.h"

namespace
{

// A layout without placements: length, efficiency and area are set and everything else is zero.
// The area parameter is only 32 bits wide, so group_with_kept writes its larger areas into the
// field afterwards.
placement_list_t tagged_layout(int32_t length, double efficiency, int32_t tag = 0)
{
    placement_list_t l = {};
    l.length = length;
    l.efficiency = efficiency;
    l.area_placed = tag;
    return l;
}

// One insertion into a kept list and the answer it should get; evaluated is 1 for a layout
// measured as a whole marker and 0 for one that was only collected.
struct Insert {
    int32_t length;
    double efficiency;
    uint32_t evaluated;
    int expected; // 1 taken, 0 refused
};

// A series of insertions into an empty list and the list it should leave. Inserts that were
// refused or pushed out are missing from the order.
struct KeptCase {
    const char *name;
    int by_efficiency;
    std::vector<Insert> inserts;
    std::vector<int32_t> order; // the tags (insert numbers) from the head
};

// Each insert is tagged with its number through its start length.
std::vector<int32_t> kept_order(const kept_layouts_t &list)
{
    std::vector<int32_t> order;
    // Follows the forward links and checks each back link on the way, so an insertion in the
    // middle or a dropped tail that leaves the chain half joined shows up even when the order is
    // right.
    for (const kept_layout_t *k = list.head; k != nullptr; k = k->next) {
        order.push_back(k->start_length);
        if (k->next != nullptr) {
            EXPECT_EQ(k->next->previous, k);
        }
    }
    return order;
}

TEST(KeptLayouts, InsertionAndRefusalRules)
{
    // The list holds five, evaluated layouts ahead of unevaluated ones. In the second case the
    // evaluated 900 pushes out the tail 120 (insert 4) and settles behind 510, giving 0, 1, 5, 2,
    // 3. In the fourth, a second 540 only equals the tail and is refused, while 505 beats it and
    // takes second place. In the last, 90 and 90.0005 are less than 0.001 apart, so the shorter
    // 490 leads, and 70 comes last although its layout is shorter than the 510.
    const KeptCase cases[] = {
        {"five evaluated refuse an unevaluated one however short",
         0,
         {{500, 80, 1, 1},
          {510, 80, 1, 1},
          {520, 80, 1, 1},
          {530, 80, 1, 1},
          {540, 80, 1, 1},
          {10, 99, 0, 0}},
         {0, 1, 2, 3, 4}},
        {"an evaluated layout replaces an unevaluated tail however long",
         0,
         {{500, 80, 1, 1},
          {510, 80, 1, 1},
          {100, 80, 0, 1},
          {110, 80, 0, 1},
          {120, 80, 0, 1},
          {900, 80, 1, 1}},
         {0, 1, 5, 2, 3}},
        {"equal layouts keep their insertion order",
         0,
         {{500, 80, 1, 1}, {500, 80, 1, 1}, {500, 80, 0, 1}, {500, 80, 0, 1}},
         {0, 1, 2, 3}},
        {"a full list takes a layout of the same flag only when it beats the tail",
         0,
         {{500, 80, 0, 1},
          {510, 80, 0, 1},
          {520, 80, 0, 1},
          {530, 80, 0, 1},
          {540, 80, 0, 1},
          {540, 80, 0, 0},
          {505, 80, 0, 1}},
         {0, 6, 1, 2, 3}},
        {"by length: efficiency does not count without the flag",
         0,
         {{500, 70, 1, 1}, {510, 90, 1, 1}},
         {0, 1}},
        {"by efficiency 0.001 apart or more, else by length",
         1,
         {{500, 70, 1, 1}, {510, 90, 1, 1}, {490, 90.0005, 1, 1}},
         {2, 1, 0}},
    };
    for (const KeptCase &c : cases) {
        // Cases by efficiency run once with a fixed length and once with the efficiency flag,
        // since either alone has to switch the comparison. For the other cases both rounds are the
        // same.
        for (int flag = 0; flag < 2; flag++) {
            // the comparison by efficiency comes from a fixed length or the efficiency flag
            manager_t *manager = manager_create(1);
            ASSERT_NE(manager, nullptr);
            if (c.by_efficiency) {
                if (flag == 0)
                    manager->params.length_fixed = 1000;
                else
                    manager->params.efficiency_first = 1;
            }
            kept_layouts_t list;
            // The parameters that choose the comparison are set before the list is tied to its
            // manager.
            ASSERT_EQ(kept_layouts_init(&list, manager), 1);
            for (size_t i = 0; i < c.inserts.size(); i++) {
                const Insert &in = c.inserts[i];
                placement_list_t l = tagged_layout(in.length, in.efficiency);
                EXPECT_EQ(kept_layouts_insert(&list, &l, in.evaluated, (int32_t)i), in.expected)
                    << c.name << ", insert " << i;
            }
            EXPECT_EQ(kept_order(list), c.order) << c.name;
            // The count is stored apart from the links, so it is checked against the walked order
            // separately.
            EXPECT_EQ(list.count, (int32_t)c.order.size()) << c.name;
            kept_layouts_clear(&list);
            // Clearing has to leave an empty list behind; the list is then freed before the
            // manager it was initialised with.
            EXPECT_EQ(list.head, nullptr);
            kept_layouts_free(&list);
            manager_free(manager);
        }
    }
}

// Builds a group whose kept layouts are all evaluated and share one area and efficiency. Each pair
// is the final length followed by the start length, and their difference is that layout's gap. The
// caller owns the list in the returned group and has to free it before the manager.
class_group_t group_with_kept(manager_t *manager, std::vector<std::pair<int32_t, int32_t>> kept,
                              int64_t area, double efficiency)
{
    class_group_t g = {};
    EXPECT_EQ(kept_layouts_init(&g.kept, manager), 1);
    // The largest int32 stands for no target yet, so a test can tell whether the update lowered
    // it.
    g.target_length = 2147483647;
    for (auto &k : kept) {
        placement_list_t l = tagged_layout(k.first, efficiency);
        l.area_placed = area;
        EXPECT_EQ(kept_layouts_insert(&g.kept, &l, 1, k.second), 1);
    }
    return g;
}

TEST(GroupTarget, GapAndTargetOfTheKeptLayouts)
{
    manager_t *manager = manager_create(1);
    ASSERT_NE(manager, nullptr);
    // the first kept layout's area over (mean efficiency - margin) x width / 100, less the gap
    class_group_t g =
        group_with_kept(manager, {{1010000, 1000000}, {1030000, 1010000}}, 800000000000LL, 80.3);
    // The gaps are 10,000 and 20,000, mean 15,000. The efficiency 80.3 less the margin 0.3 is 80
    // %, which over a width of 1,000,000 gives a divisor of 800,000; the area 8 x 10^11 over it is
    // 1,000,000, and less the mean gap 985,000.
    class_group_update_target(&g, 1, 0.3, 1000000);
    EXPECT_DOUBLE_EQ(g.mean_gap, 15000.0);
    EXPECT_EQ(g.target_length, 985000);
    // with the rule off the target stays (the step sets it from the live best)
    g.target_length = 123;
    class_group_update_target(&g, 0, 0.3, 1000000);
    EXPECT_EQ(g.target_length, 123);
    kept_layouts_free(&g.kept);

    // a divisor of 0 or less keeps the target; a quotient beyond int32 saturates
    class_group_t low = group_with_kept(manager, {{1000, 900}}, 1000, 0.2);
    low.target_length = 777;
    // 0.2 - 0.3 is negative, so no length can be derived and 777 stays. The gap does not depend on
    // that division and is still updated: 1000 - 900 = 100.
    class_group_update_target(&low, 1, 0.3, 1000000);
    EXPECT_EQ(low.target_length, 777);
    EXPECT_DOUBLE_EQ(low.mean_gap, 100.0);
    kept_layouts_free(&low.kept);
    class_group_t huge = group_with_kept(manager, {{1000, 1000}}, INT64_MAX / 2, 50.0);
    // Width 1 and 49.7 % make the divisor about 0.5, so the quotient is near 9 x 10^18 and has to
    // be held at the int32 maximum rather than converted.
    class_group_update_target(&huge, 1, 0.3, 1);
    EXPECT_EQ(huge.target_length, 2147483647);
    kept_layouts_free(&huge.kept);

    // an empty list gives no gap
    class_group_t empty = group_with_kept(manager, {}, 0, 0.0);
    // A value no calculation here would give, which shows that an empty list leaves the earlier
    // mean gap unwritten instead of dividing by a count of zero.
    empty.mean_gap = 42.0;
    class_group_update_target(&empty, 1, 0.3, 1000000);
    EXPECT_EQ(empty.mean_gap, 42.0);
    EXPECT_EQ(empty.target_length, 2147483647);
    kept_layouts_free(&empty.kept);
    manager_free(manager);
}

TEST(GroupTarget, ScoreCountsTheGapForUnevaluatedLayouts)
{
    manager_t *manager = manager_create(1);
    ASSERT_NE(manager, nullptr);
    kept_layouts_t own;
    ASSERT_EQ(kept_layouts_init(&own, manager), 1);
    // An empty list scores 0, without a division by its mean length.
    EXPECT_EQ(group_relayout_score(&own, 0.0, 800000000000LL, 1000000), 0.0);
    placement_list_t evaluated = tagged_layout(1000000, 80.0);
    placement_list_t kept = tagged_layout(900000, 80.0);
    ASSERT_EQ(kept_layouts_insert(&own, &evaluated, 1, 950000), 1);
    // Unevaluated, so its length counts with the gap added; the evaluated layout above counts with
    // its own length only.
    ASSERT_EQ(kept_layouts_insert(&own, &kept, 0, 900000), 1);
    // (1,000,000 + 900,000 + 100,000) / 2 = 1,000,000: 8 x 10^11 / 10^10 = 80 %
    EXPECT_DOUBLE_EQ(group_relayout_score(&own, 100000.0, 800000000000LL, 1000000), 80.0);
    // A score below 0.1 % takes a mean length above 800,000,000, so the marker for a failed
    // evaluation has to be large enough to push any group holding an unevaluated layout to the
    // bottom.
    EXPECT_LT(group_relayout_score(&own, GROUP_GAP_FAILED, 800000000000LL, 1000000), 0.1);
    kept_layouts_free(&own);
    manager_free(manager);
}

// In the third case the total area is 100. By falling area, classes 1 and 3 reach 65, past half;
// adding class 4 gives 85, past three quarters. By falling extent, classes 0, 4 and 3 add up to
// 10, 30 and 55. The two largest are 1 and 3 again, and a repeated group is left out. In the
// second case the widest classes 2 and 1 reach exactly 50, which is enough.
TEST(GroupDefinitions, GroupsFromClassAreasAndExtents)
{
    struct Case {
        const char *name;
        std::vector<int64_t> areas;
        std::vector<int32_t> extents;
        std::vector<std::vector<int32_t>> groups;
    } cases[] = {
        {"fewer than three classes give no group", {50, 50}, {1, 2}, {}},
        {"three classes: only groups that leave one out", {50, 30, 20}, {1, 2, 3}, {{0, 1}, {2, 1}}},
        {"half, three quarters, the widest to half; the two largest repeat half",
         {10, 40, 5, 25, 20},
         {9, 1, 2, 3, 8},
         {{1, 3}, {1, 3, 4}, {0, 4, 3}}},
        {"a class without area takes no part", {0, 0, 60, 30, 10}, {9, 9, 1, 2, 3}, {{2, 3}}},
    };
    for (const Case &c : cases) {
        class_group_def_t defs[GROUP_RELAYOUT_GROUPS];
        int32_t n = class_groups_define(c.areas.data(), c.extents.data(),
                                        (int32_t)c.areas.size(), defs);
        ASSERT_EQ(n, (int32_t)c.groups.size()) << c.name;
        for (int32_t g = 0; g < n; g++) {
            // Only the first member_count entries count. They are compared in the order the
            // classes joined, so 0, 4, 3 would not match 0, 3, 4.
            std::vector<int32_t> members(defs[g].members, defs[g].members + defs[g].member_count);
            EXPECT_EQ(members, c.groups[g]) << c.name << ", group " << g;
        }
    }
}

// ---- steps over a controlled layout source ----

int64_t relayout_clock_ms = 0;
int64_t relayout_cpu_now = 0, relayout_cpu_base = 0;
// What the next collected and evaluated layouts look like: their length, and whether they are
// complete. A test changes these before it calls step().
int32_t collect_length = 900000;
int collect_complete = 1;
int32_t evaluate_length = 950000;
int evaluate_complete = 1;
// Counters that show which phases ran. They are globals, so SetUp resets them along with the
// values above.
int32_t collections = 0, relayout_evaluations = 0;
int32_t passes = 0, hooks_called = 0;

// Time moves only when the layout loop adds to it, so deadlines depend on the number of layouts
// and not on the machine's speed.
int64_t relayout_clock()
{
    return relayout_clock_ms;
}

// Reports the CPU time since the current loop began: relayout_loop moves the base up to the
// running total on entry, so each run starts from 0.
void relayout_cpu(search_t *, int64_t *now, int64_t *offset)
{
    *now = relayout_cpu_now - relayout_cpu_base;
    *offset = 0;
}

// Takes the place of the real context loop. It tells a collection from an evaluation by comparing
// the context's continue test with that of the collection hooks, then produces scripted layouts
// until that test says stop, handing each one to after_step just as the strategy set it up.
void relayout_loop(placement_context_t *context)
{
    relayout_cpu_base = relayout_cpu_now;
    const bool collecting =
        context->continue_test == round_hook_set(ROUND_HOOKS_COLLECTION)->keep_going;
    context->steps_done = 0;
    while (context->continue_test(context)) {
        // One placement is all the list has room for: SetUp reserves a single item.
        context->list.count = 1;
        context->list.items[0] = placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, 0, 0, 0};
        context->list.length = collecting ? collect_length : evaluate_length;
        context->list.efficiency = 80.0;
        context->list.area_placed = 500;
        // A zero here reports a round that ended without a complete layout; the length and
        // efficiency are filled in all the same.
        context->new_layout = collecting ? collect_complete : evaluate_complete;
        // The cost is charged before after_step, so the hook already sees it. Without these two
        // sums neither the budget nor the deadline would come nearer and the loop could run on.
        relayout_cpu_now += 600000;
        relayout_clock_ms += 10;
        (collecting ? collections : relayout_evaluations)++;
        context->steps_done++;
        context->after_step(context);
    }
}

// The re-layout copies the main context's layout into the target, as the real pass lists its
// items into it, after its after-load hook.
int test_pass(layout_pass_t *pass)
{
    passes++;
    // The after-load hook also selects the source: a pass with it copies the base solution, one
    // without it the main context's list. The hook runs first, so changes it makes to the base are
    // copied too.
    if (pass->hooks[1] != nullptr) {
        hooks_called++;
        pass->hooks[1](pass, pass->hook_user);
    }
    const placement_list_t *source = pass->hooks[1] != nullptr
                                         ? &pass->base_solution->list
                                         : &pass->manager->main_context->list;
    return placement_list_assign(source, &pass->target_solution->list);
}

// A manager with one hand-made context and a search whose clock, CPU time, layout loop and layout
// pass are all scripted. SetUp leaves the strategy planned with one group, and the tests then
// change the script and call step().
struct GroupStepFixture : ::testing::Test {
    manager_t *manager = nullptr;
    search_t search = {};
    group_relayout_strategy_t *strategy = nullptr;

    void SetUp() override
    {
        relayout_clock_ms = 1000000;
        relayout_cpu_now = relayout_cpu_base = 0;
        collect_length = 900000;
        collect_complete = 1;
        evaluate_length = 950000;
        evaluate_complete = 1;
        collections = relayout_evaluations = passes = hooks_called = 0;
        // These sources are set before the manager and the search exist, so nothing in the set-up
        // reads the real clock or CPU time.
        run_clock_set_hook(relayout_clock);
        search_set_cpu_source(relayout_cpu);
        search_set_context_loop(relayout_loop);
        group_relayout_set_layout_pass(test_pass);
        manager = manager_create(1);
        ASSERT_NE(manager, nullptr);
        marker_params_set_defaults(&manager->params);
        manager->params.run_seconds = 30.0;
        manager->params.marker_width = 1000000;
        // The context is allocated here and not by the manager, so TearDown has to release it
        // itself.
        manager->contexts = (placement_context_t *)calloc(1, sizeof(placement_context_t));
        ASSERT_NE(manager->contexts, nullptr);
        manager->context_count = 1;
        manager->main_context = &manager->contexts[0];
        manager->contexts[0].manager = manager;
        ASSERT_EQ(placement_list_reserve(1, &manager->contexts[0].list), 1);
        ASSERT_EQ(placement_list_reserve(1, &manager->best_list), 1);
        // The live best that the steps have to beat: 1,000,000 long. Its area of 8 x 10^11 is also
        // the total from which the scores are worked out.
        manager->best_list.count = 1;
        manager->best_list.items[0] = placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, 0, 0, 0};
        manager->best_list.length = 1000000;
        manager->best_list.efficiency = 75.0;
        manager->best_list.area_placed = 800000000000LL;
        ASSERT_EQ(search_init(&search, manager), 1);
        search_settings_derive(&search);
        move_groups_reset(&search);
        strategy = &search.group_relayout;
        search_strategy_t *head = &strategy->head;
        head->begin(head);
        ASSERT_EQ(head->prepare(head), 1);
        EXPECT_EQ(strategy->group_count, 0) << "no stencil set: no groups";
        // Classes 0 and 2 form the group and class 1 stays outside, so a mix-up between class
        // numbers and member positions would show in the flags.
        class_group_def_t def = {};
        def.members[0] = 0;
        def.members[1] = 2;
        def.member_count = 2;
        ASSERT_EQ(group_relayout_load_groups(strategy, &def, 1), 1);
        search.start_clock = relayout_clock_ms;
        search.deadline = relayout_clock_ms + 600000;
        // A layout costs 600,000 of CPU time and 10 ms on the clock, so the budget ends after ten
        // layouts, long before the deadline of 600,000 ms. The budget is set before plan(), which
        // derives the strategy's own from it.
        search.budget = 10 * 600000; // ten layouts
        head->plan(head);
        search.minimum_time_end = relayout_clock_ms + SEARCH_MINIMUM_STEP_MS;
    }

    void TearDown() override
    {
        search_free(&search);
        placement_list_free(&manager->contexts[0].list);
        free(manager->contexts);
        // The context is already freed, so the manager must not reach it through these fields when
        // it is freed itself.
        manager->contexts = nullptr;
        manager->main_context = nullptr;
        manager->context_count = 0;
        manager_free(manager);
        // The hooks outlive the fixture; they are cleared so that later tests do not run on this
        // script.
        run_clock_set_hook(nullptr);
        search_set_cpu_source(nullptr);
        search_set_context_loop(nullptr);
        group_relayout_set_layout_pass(nullptr);
    }

    // Does one step the way a search would: the strategy offers its options, an untried group is
    // taken first and a revisit otherwise, and the choice is run. With nothing on offer the
    // expectation fails and 0 is returned.
    int step()
    {
        search_strategy_t *head = &strategy->head;
        head->offer(head);
        strategy_option_t *option = head->choices[0]->option != nullptr
                                        ? head->choices[0]->option
                                        : head->choices[2]->option;
        EXPECT_NE(option, nullptr);
        if (option == nullptr)
            return 0;
        head->chosen_option = option;
        // Earlier steps have moved the clock on, so the minimum time is counted again from now.
        search.minimum_time_end = relayout_clock_ms + SEARCH_MINIMUM_STEP_MS;
        return head->run(head);
    }
};

TEST_F(GroupStepFixture, SettingsOfferAndAStepThatFindsABetterLayout)
{
    class_group_t *g = &strategy->groups[0];
    // the tuning words' defaults: CPU share 1.0 (the budget whole), target rule off, margin 0.3
    const int32_t *words = manager->params.tuning_block;
    EXPECT_EQ(tuning_block_double(words, 133), 1.0);
    EXPECT_EQ(words[141], 0);
    EXPECT_EQ(tuning_block_double(words, 139), 0.3);
    EXPECT_EQ(strategy->cpu_budget, search.budget);
    EXPECT_TRUE(strategy->head.enabled) << "enable word 3";
    // an untried group is offered in group 0 with the top value P, flags per class
    strategy->head.offer(&strategy->head);
    EXPECT_EQ(strategy->head.choices[0]->option, &g->head);
    EXPECT_DOUBLE_EQ(strategy->head.choices[0]->value, search.settings.top_value);
    EXPECT_EQ(strategy->head.choices[2]->option, nullptr);
    EXPECT_EQ(g->rounds, GROUP_ROUNDS_PER_CONTEXT);
    ASSERT_GE(g->flags.count, 3);
    // Two flags set and class 1 clear leaves exactly classes 0 and 2, the members loaded in SetUp.
    EXPECT_EQ(g->flags.items[0] + g->flags.items[1] + g->flags.items[2], 2);
    EXPECT_EQ(g->flags.items[1], 0);

    // The collection gives 900,000, shorter than the best of 1,000,000, so it is evaluated; the
    // whole marker comes out at 950,000 and becomes the new best.
    ASSERT_EQ(step(), 1);
    EXPECT_GE(hooks_called, 1) << "the start layout closes the types outside the group";
    EXPECT_GT(collections, 0);
    EXPECT_GT(relayout_evaluations, 0);
    EXPECT_EQ(manager->best_list.length, evaluate_length);
    EXPECT_EQ(g->head.uses, 1);
    ASSERT_NE(g->kept.head, nullptr);
    EXPECT_TRUE(g->kept.head->evaluated);
    EXPECT_EQ(g->kept.head->start_length, collect_length);
    // 950,000 - 900,000 = 50,000: what the evaluated marker adds to the collected length.
    EXPECT_DOUBLE_EQ(g->mean_gap, (double)(evaluate_length - collect_length));
    // the score: the total area over the mean of the own kept lengths (all evaluated)
    EXPECT_NEAR(g->head.mean_score, 800000000000.0 / (evaluate_length * 10000.0), 1e-9);
    EXPECT_GE(search.best_estimate, g->head.mean_score);
    // A budget limit set for the step's runs must not stay in the search after it.
    EXPECT_EQ(search.budget_limit, nullptr);
    // tried once: now offered for a revisit in group 2
    strategy->head.offer(&strategy->head);
    EXPECT_EQ(strategy->head.choices[0]->option, nullptr);
}

TEST_F(GroupStepFixture, LongArrangementsAreOnlyKeptAndTheTargetDecides)
{
    collect_length = 1100000; // longer than the live best: kept, not evaluated
    evaluate_complete = 0;    // and the first run's evaluation of its head fails
    // Evaluating the head fails, so no layout reaches the group's kept list; the collected ones
    // stay unevaluated in the strategy's own list. The failure value as gap makes the score almost
    // nothing, and the live best is untouched.
    ASSERT_EQ(step(), 1);
    class_group_t *g = &strategy->groups[0];
    EXPECT_EQ(g->mean_gap, GROUP_GAP_FAILED);
    EXPECT_EQ(g->target_length, 1000000) << "the target stays the live best length";
    EXPECT_LT(g->head.mean_score, 0.1);
    EXPECT_EQ(g->kept.head, nullptr);
    ASSERT_NE(strategy->own.head, nullptr);
    EXPECT_FALSE(strategy->own.head->evaluated);
    EXPECT_EQ(manager->best_list.length, 1000000);
    EXPECT_GT(relayout_evaluations, 0) << "the head was evaluated once";
}

TEST_F(GroupStepFixture, NoCompleteLayoutLeavesTheListsEmptyAndScoresZero)
{
    collect_complete = 0;
    // The step itself succeeds. With nothing collected there is nothing to evaluate, and the empty
    // list scores 0, yet the use is counted, so the group no longer passes as untried.
    ASSERT_EQ(step(), 1);
    class_group_t *g = &strategy->groups[0];
    EXPECT_EQ(strategy->own.head, nullptr);
    EXPECT_EQ(g->kept.head, nullptr);
    EXPECT_EQ(g->head.mean_score, 0.0);
    EXPECT_EQ(g->head.uses, 1);
    EXPECT_EQ(relayout_evaluations, 0);
}

} // namespace
