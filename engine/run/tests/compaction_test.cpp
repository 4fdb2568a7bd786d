/*
 * Drives the compaction entry points with the setup, the passes and the clock replaced by scripted
 * functions, so that what is tested is the control flow around a pass and not the geometry. The
 * fixture plugs these functions into a fresh compaction object and points the global script at its
 * own state, which must happen before a run calls them. Each test then sets a pass body, runs an
 * entry point, and checks the result code, the number of passes, and whether the caller's layout
 * changed. A derived fixture adds a pool of layouts with score records, to test how layouts are
 * chosen for a batch. The CPU budget tests at the end work without the fixture, on a real thread
 * clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "compaction.h"
#include "engine_params.h"
#include "layout_pool.h"
#include "post_nesting.h"

namespace {

/* What the scripted passes do; one script at a time. */
struct Script {
    int setup_calls = 0;
    int pass_calls = 0;
    // The body of a pass; its return value is the pass result that the entry point under test must
    // translate or hand on.
    std::function<int32_t(compaction_run_t *)> pass;
    int64_t now = 0;
    int64_t step = 0; /* the fake clock advances this much per pass */
};
// The hooks are plain function pointers without a user argument, so they reach their test through
// this global. It is null outside a fixture test, and the hooks dereference it unchecked.
Script *script = nullptr;

int32_t scripted_setup(compaction_run_t *)
{
    script->setup_calls++;
    return 0;
}

int32_t scripted_pass(compaction_run_t *run)
{
    // Counting and moving the clock come before the body, so a failing pass also costs time and a
    // search that only meets failures still reaches its deadline.
    script->pass_calls++;
    script->now += script->step;
    return script->pass(run);
}

int64_t script_clock(void)
{
    return script->now;
}

/* Moves every piece of the run's layout 1 to the left and says it wrote the layout. */
int32_t shift_and_write(compaction_run_t *run)
{
    // The run's layout is a working copy during optimise_layout, so these decrements show in the
    // caller's layout only after a copy back: x 100 becomes 99 and length 1000 becomes 999.
    for (int32_t i = 0; i < run->layout->count; i++)
        run->layout->items[i].x -= 1;
    run->layout->length -= 1;
    run->written_back = 1;
    return 0;
}

struct CompactionFixture : ::testing::Test {
    compaction_t *compaction = nullptr;
    marker_params_t marker;
    placement_list_t layout = {};
    Script state;

    void SetUp() override
    {
        script = &state;
        compaction = compaction_create(nullptr);
        ASSERT_NE(compaction, nullptr);
        // Zeroed options mean no fabric limits and no fixed length; a test turns on just what it
        // needs. The compaction keeps a pointer to them, so later changes to marker take effect
        // without setting it again.
        memset(&marker, 0, sizeof(marker));
        compaction->marker_options = &marker;
        compaction->setup = scripted_setup;
        // Both hooks share one function, so pass_calls counts compactions and legalisations
        // together. A script that must tell them apart looks at compaction->operation.
        compaction->compaction_pass = scripted_pass;
        compaction->legalise_pass = scripted_pass;
        compaction->run_milliseconds = script_clock;
        // A do-nothing success by default, because calling an empty std::function throws.
        state.pass = [](compaction_run_t *) { return 0; };
        fill_layout(&layout, 3, 1000);
        compaction->run.layout = &layout;
    }
    void TearDown() override
    {
        // The fixture owns the layout and the run only points at it, so it is released here
        // separately from the compaction.
        placement_list_free(&layout);
        compaction_free(compaction);
        script = nullptr;
    }
    static void fill_layout(placement_list_t *list, int32_t count, int32_t length)
    {
        // Room must be reserved before the items are written; count is set last, once the entries
        // are filled. The x values come out as 100, 200, 300, which makes a moved piece easy to
        // recognise.
        ASSERT_EQ(placement_list_reserve(count, list), 1);
        for (int32_t i = 0; i < count; i++) {
            list->items[i] = placement_t{};
            list->items[i].kind = PLACEMENT_KIND_STENCIL;
            list->items[i].x = 100 * (i + 1);
        }
        list->count = count;
        list->length = length;
        list->efficiency = 50.0;
    }
    void mark(int32_t piece)
    {
        ASSERT_EQ(compaction_provisional_add(compaction, piece), 1);
    }
};

TEST_F(CompactionFixture, DefaultsAndDirectionTables)
{
    const compaction_t *c = compaction;
    EXPECT_EQ(c->initial_move_bound, 20000);
    EXPECT_EQ(c->iteration_limit, 20);
    EXPECT_EQ(c->gain_threshold, 100);
    EXPECT_EQ(c->minimum_move_bound, 10000);
    EXPECT_EQ(c->maximum_move_bound, 1000000);
    EXPECT_DOUBLE_EQ(c->grow_ratio, 0.2);
    EXPECT_DOUBLE_EQ(c->shrink_ratio, 0.5);
    EXPECT_DOUBLE_EQ(c->bound_factor, 2.0);
    EXPECT_EQ(c->direction_count, 12);
    EXPECT_EQ(c->window_size, 200);
    EXPECT_DOUBLE_EQ(c->length_weight, 0.8);
    // Twelve directions 30 degrees apart: entry 3 is cosine 0, sine 1. The comparison needs a
    // tolerance because std::cos of a rounded half pi is not exactly zero.
    for (int i = 0; i < 12; i++) {
        EXPECT_NEAR(c->direction_cosines[i], std::cos(i * M_PI / 6.0), 1e-12) << i;
        EXPECT_NEAR(c->direction_sines[i], std::sin(i * M_PI / 6.0), 1e-12) << i;
    }
    EXPECT_EQ(c->overlap_test.d, OVERLAP_BASE_DISTANCE);
    EXPECT_EQ(c->overlap_test.d_plus_1, OVERLAP_BASE_DISTANCE + 1);
    EXPECT_EQ(c->overlap_test.minus_d_plus_1, -(OVERLAP_BASE_DISTANCE + 1));
    EXPECT_EQ(c->overlap_test.capacity, 256);
    EXPECT_EQ(c->run.capacity, 512);
    EXPECT_EQ(c->run.rows_per_column, 32);
    EXPECT_EQ(c->run.reference_piece, -1);
    // These are identity checks on pointers inside one object: the run uses the embedded solver,
    // and the solver watches the same stop flag that the compaction holds.
    EXPECT_EQ(c->run.solver, &c->solver);
    EXPECT_EQ(c->solver.stop_flag, &c->stop);
    // Hooks receive only the run, so this way back from the run to its compaction has to give
    // exactly the owner.
    EXPECT_EQ(compaction_of(&compaction->run), compaction);
    /* Without a time block the secondary factor is the default half. */
    EXPECT_DOUBLE_EQ(compaction_budget_factor(c), 0.5);
    /* The pass seams answer -3 until the passes land. */
    compaction_t *fresh = compaction_create(nullptr);
    // A second object is needed because SetUp has already replaced the pass pointers of the
    // fixture's own.
    ASSERT_NE(fresh, nullptr);
    fresh->run.layout = &layout;
    EXPECT_EQ(optimise_layout(fresh), COMPACTION_REFUSED);
    compaction_free(fresh);
}

TEST_F(CompactionFixture, EntryEdgeCases)
{
    struct Case {
        const char *name;
        int step;       /* 0 optimise_layout, 1 optimise_layout_step */
        int32_t operation;
        int32_t limit_1, limit_2;
        int marks;      /* provisional pieces */
        int empty;      /* an empty layout */
        int32_t pass_result;
        int32_t expected;
        int pass_runs;
        int marks_after;
    };
    // The two entry points differ on purpose in this table. A pass result of -2 becomes 101 from
    // optimise_layout but stays -2 from the step. The first fabric limit alone stops the step, yet
    // not optimise_layout. Marks are gone after each optimise_layout row, even a refused one,
    // while the step keeps them when it returns before its pass, as with a limit or an empty
    // layout.
    const Case cases[] = {
        {"second fabric limit", 0, 0, 0, 5, 0, 0, 0, -3, 0, 0},
        {"first limit alone compacts", 0, 0, 5, 0, 0, 0, 0, 0, 1, 0},
        {"marks refuse operation 0", 0, 0, 0, 0, 2, 0, 0, -2, 0, 0},
        {"marks refuse operation 1", 0, 1, 0, 0, 1, 0, 0, -2, 0, 0},
        {"operation 3 keeps marks", 0, 3, 0, 0, 2, 0, 0, 0, 1, 0},
        {"empty layout", 0, 0, 0, 0, 0, 1, 0, -1, 0, 0},
        {"not legal becomes 101", 0, 0, 0, 0, 0, 0, -2, 101, 1, 0},
        {"pass failure passes up", 0, 0, 0, 0, 0, 0, 4, 4, 1, 0},
        {"step: either limit", 1, -1, 5, 0, 1, 0, 0, -3, 0, 1},
        {"step: nothing marked", 1, -1, 0, 0, 0, 0, 0, 0, 0, 0},
        {"step: empty layout", 1, -1, 0, 0, 1, 1, 0, -1, 0, 1},
        {"step: legalised", 1, -1, 0, 0, 2, 0, 0, 0, 1, 0},
        {"step: cannot legalise", 1, -2, 0, 0, 2, 0, -2, -2, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state.pass_calls = 0;
        // Copied into a local and captured by value, so the stored pass does not refer to the
        // loop's row.
        int32_t pass_result = c.pass_result;
        state.pass = [pass_result](compaction_run_t *) { return pass_result; };
        marker.fabric_limit_1 = c.limit_1;
        marker.fabric_limit_2 = c.limit_2;
        compaction->operation = c.operation;
        // The rows share one compaction, and some step rows leave their mark behind, which would
        // otherwise count in the next row.
        compaction_provisional_clear(compaction);
        for (int i = 0; i < c.marks; i++)
            mark(i);
        // Setting count to 0 hides the pieces without freeing them, so the next row can restore
        // all three.
        layout.count = c.empty ? 0 : 3;
        int32_t result = c.step ? optimise_layout_step(compaction) : optimise_layout(compaction);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(state.pass_calls, c.pass_runs);
        EXPECT_EQ(compaction->run.provisional.count, c.marks_after);
        EXPECT_EQ(compaction->run.layout, &layout) << "the caller's layout is the run's again";
    }
}

TEST_F(CompactionFixture, StopInBudgetModeLeavesTheLayoutAlone)
{
    compaction_request_t request = {};
    request.operation = 0;
    request.target = &layout;
    // With no deadline in reach, the stop request is the one thing that can end this run.
    request.deadline = INT64_MAX;
    request.cpu_budget = COMPACTION_CPU_BUDGET;
    compaction_configure(compaction, &request);
    ASSERT_EQ(compaction->budget_mode, 1);
    state.pass = shift_and_write;
    // The stop arrives before the run starts; the status must change at once, and optimise_layout
    // must then return it without a single pass.
    compaction_request_stop(compaction);
    EXPECT_EQ(compaction->run.status.load(), COMPACTION_STOPPED);
    EXPECT_EQ(optimise_layout(compaction), COMPACTION_STOPPED);
    EXPECT_EQ(state.pass_calls, 0);
    EXPECT_EQ(layout.items[0].x, 100);
    /* A compaction of the table clears the stop and runs. */
    request.cpu_budget = 0;
    // The stop flag outlasts the run it ended. Configuring again is what clears it here, and the
    // same pass script now moves the piece from 100 to 99.
    compaction_configure(compaction, &request);
    EXPECT_EQ(compaction->stop.load(), 0);
    EXPECT_EQ(optimise_layout(compaction), 0);
    EXPECT_EQ(layout.items[0].x, 99);
}

TEST_F(CompactionFixture, LayoutGoesBackOnlyWhenThePassWroteIt)
{
    /* A pass that changes the working copy and fails must not reach the caller's layout. */
    state.pass = [](compaction_run_t *run) {
        run->layout->items[0].x = -7;
        return -3;
    };
    EXPECT_EQ(optimise_layout(compaction), -3);
    EXPECT_EQ(layout.items[0].x, 100);
    state.pass = shift_and_write;
    EXPECT_EQ(optimise_layout(compaction), 0);
    // Exactly 99 also shows that the second run began from a new copy: starting from the failed
    // run's leftovers would have given -8.
    EXPECT_EQ(layout.items[0].x, 99);
    EXPECT_EQ(layout.length, 999);
}

/* Legalisation succeeds from this weight down; 10 clock units per attempt. */
struct UntilCase {
    const char *name;
    int first_succeeds;
    double succeeds_up_to;
    int64_t deadline;
    int expected;
    // An upper bound and not an exact count, so the search may choose its weights differently
    // without breaking the test.
    int max_calls;
};

TEST_F(CompactionFixture, UntilSearchesTheLengthWeight)
{
    // The clock gains 10 per pass. A deadline of 5 is therefore over after one pass, and one of
    // 1000 leaves time for about 100, hence that bound. A limit of -1.0 lies below every valid
    // weight, so each weighted attempt fails.
    const UntilCase cases[] = {
        {"first attempt succeeds", 1, 0.0, 1000, 0, 1},
        {"deadline passed after the first", 0, 1.0, 5, -2, 1},
        {"weights narrow down", 0, 0.6, 1000, 0, 100},
        {"every weight fails", 0, -1.0, 1000, -2, 100},
        {"full weight succeeds at once", 0, 1.0, 1000, 0, 3},
    };
    for (const UntilCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning in place keeps the address that the global script holds, and puts the clock
        // back to 0 so that each deadline counts from the start of its case.
        state = Script{};
        state.step = 10;
        std::vector<double> weights;
        int first_succeeds = c.first_succeeds;
        double limit = c.succeeds_up_to;
        state.pass = [&weights, first_succeeds, limit, this](compaction_run_t *run) {
            // The search first tries a plain legalisation; weighted attempts come only after that
            // fails, so they alone are recorded in weights.
            if (compaction->operation == COMPACTION_LEGALISE)
                return first_succeeds ? 0 : -2;
            weights.push_back(compaction->length_weight);
            if (compaction->length_weight > limit)
                return -2;
            /* The better layout is the one of the larger weight. */
            run->layout->length = 1000 - (int32_t)(compaction->length_weight * 100.0);
            run->written_back = 1;
            return 0;
        };
        // The previous case may have shortened the layout and used up its marks, so both are set
        // up again.
        layout.length = 1000;
        compaction->deadline = c.deadline;
        compaction_provisional_clear(compaction);
        mark(1);
        EXPECT_EQ(optimise_layout_until(compaction), c.expected);
        EXPECT_LE(state.pass_calls, c.max_calls);
        EXPECT_EQ(compaction->run.layout, &layout);
        for (double w : weights)
            EXPECT_TRUE(w >= 0.0 && w <= 1.0) << w;
        // The pass encodes its weight in the length, so the kept weight can be read back: 0.6
        // gives 1000 - 60 = 940, and (1000 - 940) / 100 is 0.6 again. For that case the length
        // must end between 940 and 950.
        if (c.expected == 0 && !c.first_succeeds) {
            /* The kept layout is the best attempt's: its weight lies at or below the limit. */
            double kept = (1000 - layout.length) / 100.0;
            EXPECT_LE(kept, limit + 1e-9);
            EXPECT_GE(kept, limit - 0.1);
        }
        if (c.expected != 0 && !c.first_succeeds) {
            EXPECT_EQ(layout.length, 1000) << "a failed search leaves the layout";
        }
    }
}

TEST_F(CompactionFixture, UntilGivesUpAtOnceWhenRefused)
{
    /* A refusal does not depend on the weight; with a clock that does not move, trying weights
     * would never end. */
    state.step = 0;
    marker.fabric_limit_1 = 5;
    compaction->deadline = 1000;
    mark(0);
    EXPECT_EQ(optimise_layout_until(compaction), COMPACTION_REFUSED);
    EXPECT_EQ(state.pass_calls, 0);
    marker.fabric_limit_1 = 0;
    // The second half lets the first legalisation fail normally and refuses the first weighted
    // attempt. Two passes in total show that the search ended there.
    state.pass = [this](compaction_run_t *) {
        return compaction->operation == COMPACTION_LEGALISE ? -2 : -3;
    };
    compaction_provisional_clear(compaction);
    mark(0);
    EXPECT_EQ(optimise_layout_until(compaction), COMPACTION_REFUSED);
    EXPECT_EQ(state.pass_calls, 2);
}

TEST_F(CompactionFixture, UntilEndsOnAStop)
{
    state.step = 10;
    int attempts = 0;
    state.pass = [&attempts, this](compaction_run_t *run) {
        if (compaction->operation == COMPACTION_LEGALISE)
            return -2;
        // The stop comes from inside the second weighted attempt, which still finishes and may
        // even succeed; the search must report the stop and start no third one.
        if (++attempts == 2)
            compaction_request_stop(compaction);
        run->written_back = 1;
        return compaction->length_weight <= 0.5 ? 0 : -2;
    };
    // Far beyond what a few steps of 10 can reach, so the deadline cannot be what ends the search.
    compaction->deadline = 100000;
    mark(0);
    EXPECT_EQ(optimise_layout_until(compaction), COMPACTION_STOPPED);
    EXPECT_EQ(attempts, 2);
}

/* Pool of layouts with given efficiencies and producer kinds (-1: none). */
struct PoolFixture : CompactionFixture {
    layout_pool_t *pool = nullptr;
    // Holds the kind numbers that the slots' attached pointers refer to. It must not be resized
    // after make_pool, since a reallocation would leave those pointers dangling.
    std::vector<int32_t> kinds;
    void make_pool(const std::vector<std::pair<double, int32_t>> &layouts)
    {
        pool = layout_pool_create();
        ASSERT_NE(pool, nullptr);
        // Zeroed slots let fill_layout reserve into empty lists. The array is handed to the pool,
        // which is released as a whole in TearDown.
        pool->slots = (placement_list_t *)calloc(layouts.size(), sizeof(placement_list_t));
        pool->slot_count = (int32_t)layouts.size();
        pool->used = (int32_t)layouts.size();
        kinds.resize(layouts.size());
        for (size_t i = 0; i < layouts.size(); i++) {
            fill_layout(&pool->slots[i], 2, 1000);
            pool->slots[i].efficiency = layouts[i].first;
            kinds[i] = layouts[i].second;
            pool->slots[i].attached = layouts[i].second >= 0 ? &kinds[i] : nullptr;
        }
    }
    void add_record(double before, double after, int32_t kind)
    {
        // Needs make_pool first, because the record is made from slot 0. The new record is the
        // last one, and its result and kind are then overwritten with the values the test wants.
        ASSERT_EQ(layout_pool_add_score(before, pool, &pool->slots[0]), 1);
        pool->scores[pool->score_count - 1].efficiency = after;
        pool->scores[pool->score_count - 1].kind = kind;
    }
    void TearDown() override
    {
        layout_pool_free(pool);
        CompactionFixture::TearDown();
    }
    // Turns a slot list into efficiencies, which serve as the layouts' identities; the order is
    // kept, so comparisons also check the sorting.
    std::vector<double> list(const layout_slot_list_t &l)
    {
        std::vector<double> out;
        for (int32_t i = 0; i < l.count; i++)
            out.push_back(l.items[i]->efficiency);
        return out;
    }
};

TEST_F(PoolFixture, ThresholdsAndListsFromTheRecords)
{
    /* Best after 80. Kind 0: u = 0 and 0.25 (weight 1 and 0), gains 1 -> threshold 78.
     * Kind 1: u = 1.25 (weight 0.5), gain 2 -> threshold 76. Kind 2: u = 0.75 (weight 1), gain
     * 0.5 -> 79. Others none: cut = 76, m = 4 x 76 - 3 x 80 = 64. */
    make_pool({{79.5, 0}, {77.0, 1}, {78.5, 2}, {77.5, 0}, {70.0, -1}, {60.0, 3}, {75.0, 0}});
    add_record(79.0, 80.0, 0);
    add_record(78.8, 79.8, 0);
    add_record(77.0, 79.0, 1);
    add_record(78.9, 79.4, 2);
    compaction_select_layouts(compaction, pool);
    // Each threshold is the best result less twice the kind's weighted gain: 80 - 2 x 1 = 78, 80 -
    // 2 x 2 = 76, 80 - 2 x 0.5 = 79. Kinds 3 to 8 have no records and fall back to 64.
    const double expected[9] = {78.0, 76.0, 79.0, 64.0, 64.0, 64.0, 64.0, 64.0, 64.0};
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(compaction->summary.class_thresholds[k], expected[k], 1e-9) << "kind " << k;
    EXPECT_NEAR(pool->selection_cut, 64.0, 1e-9);
    EXPECT_EQ(pool->scores[0].efficiency, 80.0) << "records sorted by efficiency after";
    /* Order 79.5(0) 78.5(2: below 79) 77.5(0: below 78) 77.0(1: at 76+) 75.0(0) 70.0(none, 64)
     * 60.0(3: below the cut, ends the walk). */
    EXPECT_EQ(list(pool->list_a), (std::vector<double>{79.5, 77.0, 70.0}));
    EXPECT_EQ(list(pool->list_b), (std::vector<double>{78.5, 77.5, 75.0}));
}

TEST_F(PoolFixture, FiveRecordsPerKindAndFixedLength)
{
    make_pool({{90.0, 0}, {89.9995, 0}, {89.0, 0}});
    /* Six records of kind 0: the sixth, a big loss, is not counted. */
    for (int i = 0; i < 5; i++)
        add_record(89.0, 90.0, 0);
    // Its gain of 90 would drag the threshold far down if it counted; the five gains of 1 alone
    // give 90 - 2 x 1 = 88.
    add_record(0.0, 90.0, 0);
    compaction_select_layouts(compaction, pool);
    EXPECT_NEAR(compaction->summary.class_thresholds[0], 88.0, 1e-9);
    /* With a fixed length, list A holds the layouts within 0.001 of the manager's best (here the
     * best of the pool, no manager), down to the first that is not. */
    marker.length_fixed = 1;
    // Selecting again on the same pool replaces both lists. 89.9995 is 0.0005 from the best and
    // stays; 89.0 is a whole unit away and ends the list.
    compaction_select_layouts(compaction, pool);
    EXPECT_EQ(list(pool->list_a), (std::vector<double>{90.0, 89.9995}));
    EXPECT_EQ(pool->list_b.count, 0);
}

TEST_F(PoolFixture, BatchCompactsListAThenKeepsWhatItDidNotReach)
{
    make_pool({{79.0, 0}, {80.0, 0}, {50.0, 0}});
    // A gain of 1 puts the threshold for kind 0 at 80 - 2 = 78, so 80 and 79 qualify. The cut is 4
    // x 78 - 3 x 80 = 72. This record is also the first of the three counted below.
    add_record(79.0, 80.0, 0);
    state.pass = shift_and_write;
    compaction_pool_run(compaction, pool, nullptr, INT64_MAX);
    EXPECT_EQ(state.pass_calls, 2) << "list A: 80 and 79; 50 lies below the cut";
    EXPECT_EQ(compaction->run.batch_count, 2);
    EXPECT_EQ(pool->score_count, 3) << "one record per compacted layout";
    EXPECT_EQ(pool->used, 0) << "the batch reached every layout of list A";
    EXPECT_EQ(pool->list_a.count, 0);
    EXPECT_EQ(compaction->run.layout, &layout);
}

TEST(CompactionBudget, BusyThreadCountsAndPairTimeDoesNot)
{
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    ASSERT_NE(manager, nullptr);
    compaction_t *compaction = compaction_create(manager);
    ASSERT_NE(compaction, nullptr);
    thread_cpu_time_t pair_counter;
    thread_cpu_time_init(&pair_counter);
    void *counters[1] = {&pair_counter};
    // The list borrows a local array, which is why it is detached again before the objects are
    // freed.
    manager->time_lists[1].items = counters;
    manager->time_lists[1].count = 1;

    compaction_budget_start(compaction, 1000);
    EXPECT_EQ(compaction->caller_counted, 1) << "the calling thread is no pool thread";
    EXPECT_EQ(compaction->secondary_budget, 500);
    /* Busy work on the calling thread is counted... */
    volatile double sink = 0.0;
    // Waits on the thread's CPU time and not on elapsed time, so being descheduled does not count.
    // The volatile sink keeps the loop from being optimised away. 200000 is far above the budget
    // of 1000.
    while (thread_cpu_time_now(&compaction->caller_time) - compaction->caller_time.start < 200000)
        sink = sink + std::sqrt(sink + 1.0);
    compaction_budget_update(compaction);
    EXPECT_GE(compaction->cpu_used, 200000);
    EXPECT_EQ(compaction_budget_spent(compaction), 1);
    /* ...less the pair time the counters report. */
    int64_t used = compaction->cpu_used;
    // Four times the time used so far leaves roughly used - 4 x used, clearly negative even with
    // the little time spent since.
    pair_counter.total = used * 4;
    compaction_budget_update(compaction);
    EXPECT_EQ(compaction->pair_time, used * 4);
    EXPECT_LT(compaction->cpu_used, 0);
    // Reaches the local counter through the manager's list. With it back at zero, no pair time is
    // taken off in the checks that follow.
    workers_reset_counters(manager);
    EXPECT_EQ(pair_counter.total, 0);

    /* In budget mode a spent budget sets the status it is given. */
    compaction->budget_mode = 1;
    EXPECT_EQ(compaction_budget_check(&compaction->run, COMPACTION_BUDGET_SPENT), 1);
    EXPECT_EQ(compaction->run.status.load(), COMPACTION_BUDGET_SPENT);
    compaction->run.status.store(0);

    /* A spent budget gives the solver no limit of nothing: the solve must not run. */
    EXPECT_EQ(compaction_apply_time_limit(&compaction->run), 0);
    EXPECT_EQ(compaction->run.status.load(), COMPACTION_BUDGET_SPENT);
    // A huge budget makes the same call succeed; the status is cleared first so that the earlier
    // result cannot linger.
    compaction->cpu_budget = INT64_MAX;
    compaction->run.status.store(0);
    EXPECT_EQ(compaction_apply_time_limit(&compaction->run), 1);
    EXPECT_GT(compaction->solver.deadline, 0) << "a limit from what is left";
    compaction->budget_mode = 0;
    EXPECT_EQ(compaction_apply_time_limit(&compaction->run), 1);
    EXPECT_EQ(compaction->solver.deadline, -1) << "no limit outside budget mode";

    manager->time_lists[1].items = nullptr;
    // The compaction was created with this manager, so it goes first.
    compaction_free(compaction);
    free(manager);
}

TEST(CompactionBudget, Int64GreaterComparesSignedHalves)
{
    struct Case {
        int64_t a, b;
    };
    // The pairs aim at the halves. For 2^32 against 0xffffffff the high halves 1 and 0 decide,
    // although the low half is smaller. For -2^32 against -1 the high halves are both -1, and the
    // low halves 0 and 0xffffffff must be compared unsigned; read as signed, the second would be
    // -1 and the answer wrong.
    const Case cases[] = {{1, 0}, {0, 1}, {-1, 0}, {INT64_MAX, INT64_MIN}, {1LL << 32, 0xffffffffLL},
                          {-(1LL << 32), -1}, {5, 5}};
    for (const Case &c : cases) {
        // The low half is taken as unsigned bits and the high half keeps the sign, which is the
        // split int64_greater expects.
        uint32_t al = (uint32_t)(uint64_t)c.a, bl = (uint32_t)(uint64_t)c.b;
        int32_t ah = (int32_t)(c.a >> 32), bh = (int32_t)(c.b >> 32);
        EXPECT_EQ(int64_greater(al, ah, bl, bh), c.a > c.b ? 1 : 0) << c.a << " vs " << c.b;
    }
}

} // namespace
