// The nesting manager's small services: worker switches shared by several lists, the default
// context seeds, the angle between an orientation and its base, placement-list copies, the
// pause gate and the run layer's hooks in the manager record.
#include <atomic>
#include <stdlib.h>
#include <vector>

#include <gtest/gtest.h>

#include "manager.h"
#include "run_modules.h"
#include "run_reporting.h"

namespace
{

// Switches lists of the given lengths (all entries on at first) to k entries and counts the
// entries left on in each list, checking that they form a prefix.
std::vector<int32_t> switch_lists(const std::vector<int32_t> &lengths, int32_t k)
{
    std::vector<std::vector<os_atomic_int32_t>> flags;
    for (int32_t n : lengths)
        flags.emplace_back(n);
    std::vector<std::vector<os_atomic_int32_t *>> entries(lengths.size());
    std::vector<worker_switch_list_t> lists(lengths.size());
    for (size_t i = 0; i < lengths.size(); i++) {
        for (auto &flag : flags[i]) {
            flag = 1;
            entries[i].push_back(&flag);
        }
        lists[i] = {entries[i].data(), lengths[i]};
    }
    worker_switches_apply(lists.data(), (int32_t)lists.size(), k);
    std::vector<int32_t> on;
    for (auto &list : flags) {
        int32_t count = 0;
        while (count < (int32_t)list.size() && list[count] == 1)
            count++;
        for (size_t j = count; j < list.size(); j++)
            EXPECT_EQ(list[j], 0) << "enabled entries form a prefix";
        on.push_back(count);
    }
    return on;
}

TEST(WorkerSwitches, SurplusTakenFromTheLastListRoundAndRound)
{
    struct Case {
        std::vector<int32_t> lengths;
        int32_t k;
        std::vector<int32_t> on;
    } cases[] = {
        {{4, 4, 2}, 6, {3, 3, 0}},
        {{4, 4, 2}, 10, {4, 4, 2}},
        {{4, 4, 2}, 25, {4, 4, 2}},
        {{4, 4, 2}, 0, {0, 0, 0}},
        {{4, 4, 2}, 1, {1, 0, 0}},
        {{1, 3}, 2, {0, 2}},
        {{0, 0, 0}, 3, {0, 0, 0}},
        {{5}, 2, {2}}, // one list is switched directly
        {{5}, 7, {5}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(switch_lists(c.lengths, c.k), c.on) << "k = " << c.k;
}

TEST(ContextSeeds, DefaultsAndGivenValues)
{
    manager_t *m = manager_create(4);
    ASSERT_NE(m, nullptr);
    placement_context_t contexts[4] = {};
    m->contexts = contexts;
    m->context_count = 4;
    manager_set_context_seeds(m, nullptr);
    int32_t *seeds = nullptr;
    ASSERT_EQ(manager_get_context_seeds(m, &seeds), 4);
    EXPECT_EQ(std::vector<int32_t>(seeds, seeds + 4), (std::vector<int32_t>{1, 8, 32, 96}));
    const int32_t given[4] = {5, 6, 7, 8};
    manager_set_context_seeds(m, given);
    ASSERT_EQ(manager_get_context_seeds(m, &seeds), 4);
    EXPECT_EQ(std::vector<int32_t>(seeds, seeds + 4), (std::vector<int32_t>{5, 6, 7, 8}));
    free(seeds);
    m->contexts = nullptr;
    m->context_count = 0;
    manager_free(m);
}

TEST(OrientationAngleDifference, Table)
{
    const orientation_key_t flip_a = 1, flip_b = 2, negative = 4;
    auto key = [](int32_t tenths, orientation_key_t bits) {
        return (orientation_key_t)((uint32_t)tenths << 3) | bits;
    };
    struct Case {
        orientation_key_t key, base;
        double degrees;
    } cases[] = {
        {key(100, 0), key(100, flip_a), 0.0},         // same angle, other flips
        {key(100, 0), key(200, 0), -10.0},            // 10 against 20 degrees
        {key(100, flip_a), key(200, 0), 170.0},       // ... with the first flip differing
        {key(100, flip_a), key(200, flip_b), 170.0},  // both flips differing: 180 once
        {key(3500, 0), key(100, negative), 0.0},      // 350 degrees is -10 degrees
        {key(1700, 0), key(100, 0), 160.0},
        {key(1700, 0), key(100, flip_a), -20.0},      // 340 wraps to -20
        {key(100, negative), key(200, 0), -30.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(orientation_angle_difference(c.key, c.base), c.degrees)
            << c.key << " against " << c.base;
}

TEST(PlacementLists, AssignGrowsTheTargetAndCopiesTheTotals)
{
    placement_list_t source = {}, target = {};
    ASSERT_EQ(placement_list_reserve(300, &source), 1);
    for (int32_t i = 0; i < 300; i++)
        source.items[i] = placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, (uint32_t)i, i, -i};
    source.count = 300;
    source.limit = 9;
    source.length = 1234;
    source.efficiency = 81.5;
    source.area_total = 1LL << 40;
    source.area_placed = 77;
    ASSERT_EQ(placement_list_reserve(10, &target), 1);
    ASSERT_EQ(placement_list_assign(&source, &target), 1);
    ASSERT_GE(target.capacity, 300);
    EXPECT_EQ(target.count, 300);
    EXPECT_EQ(target.items[299].slot_id, 299u);
    EXPECT_EQ(target.items[299].y, -299);
    EXPECT_EQ(target.limit, 9);
    EXPECT_EQ(target.length, 1234);
    EXPECT_EQ(target.efficiency, 81.5);
    EXPECT_EQ(target.area_total, 1LL << 40);
    EXPECT_EQ(target.area_placed, 77);
    placement_list_free(&source);
    placement_list_free(&target);
}

struct PollCount {
    int calls = 0;
    int until = 0;
};

int poll_until(void *argument)
{
    PollCount *count = (PollCount *)argument;
    return ++count->calls < count->until;
}

TEST(PauseGate, OpensOnTheGateTheStopOrTheCheck)
{
    clib_pool_t pool;
    ASSERT_EQ(clib_pool_init(nullptr, &pool, 0), CLIB_POOL_OK);
    PollCount count;
    count.until = 3;
    pool.poll_argument = &count;
    pool.poll_callback = poll_until;
    wait_event_polling(&pool);
    EXPECT_EQ(count.calls, 3) << "closed gate: waits until the check says no";

    count.calls = 0;
    pool.master->quit = 1;
    wait_event_polling(&pool);
    EXPECT_EQ(count.calls, 0) << "a stop ends the wait";

    pool.master->quit = 0;
    os_event_set(pool.run_gate);
    wait_event_polling(&pool);
    EXPECT_EQ(count.calls, 0) << "an open gate lets the step through";
    clib_pool_destroy(&pool);
}

// A manager the run layer made calls the run's functions, entry by entry (the table is
// positional: two entries of one signature swapped would still compile). A bare record, as the
// nesting's own tests make one, gets entries that do nothing and a first layout that fails.
TEST(RunHooks, RunManagerCallsTheRunBareRecordNothing)
{
    manager_t *m = manager_create(1);
    ASSERT_NE(m, nullptr);
    const run_hooks_t *hooks = manager_hooks(m);
    EXPECT_EQ(hooks->offer_layout, manager_offer_layout);
    EXPECT_EQ(hooks->report_progress, partial_report);
    EXPECT_EQ(hooks->report_best, manager_report_best);
    EXPECT_EQ(hooks->report_best_now, report_best_result);
    EXPECT_EQ(hooks->rewrite_best, best_result_rewrite);
    EXPECT_EQ(hooks->prepare_run, manager_prepare_run);
    EXPECT_EQ(hooks->run_main_phase, manager_run_main_phase);
    EXPECT_EQ(hooks->best_lock, best_result_lock);
    EXPECT_EQ(hooks->best_unlock, best_result_unlock);
    EXPECT_EQ(hooks->bind_contexts, manager_bind_contexts);
    EXPECT_EQ(hooks->unbind_contexts, manager_unbind_contexts);
    manager_free(m);

    manager_t *bare = (manager_t *)calloc(1, sizeof(manager_t));
    ASSERT_NE(bare, nullptr);
    const run_hooks_t *none = manager_hooks(bare);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none, manager_hooks(nullptr));
    EXPECT_EQ(none->prepare_run(bare), 0);
    none->offer_layout(nullptr);
    none->report_progress(nullptr);
    none->report_best(bare);
    none->report_best_now(bare);
    none->rewrite_best(bare);
    none->run_main_phase(bare);
    none->best_lock(bare);
    none->best_unlock(bare);
    none->bind_contexts(bare);
    none->unbind_contexts(bare);
    EXPECT_EQ(bare->best_list.count, 0);
    EXPECT_EQ(bare->best.head.row_count, 0);
    free(bare);
}

} // namespace
