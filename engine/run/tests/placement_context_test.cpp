// Placement contexts: the random generator, the settings copied from the search block, the
// deadline rule, the presets, the relaxed retry's request, and contexts of a real import set up,
// started and freed with one and with four contexts.
#include "placement_context.h"
#include "candidate_evaluator.h"

#include "engine_context.h"
#include "import_state.h"
#include "layout_pass.h"
#include "manager.h"
#include "operations.h"
#include "placement_step.h"
#include "run_modules.h"
#include "run_reporting.h"

#include "engine_import_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

TEST(PlacementContext, RandomGeneratorSequence)
{
    placement_context_t context{};
    context.seed = 1;
    std::vector<int32_t> values;
    for (int i = 0; i < 5; i++)
        values.push_back(placement_context_random(&context));
    EXPECT_EQ(values, (std::vector<int32_t>{41, 18467, 6334, 26500, 19169}));
    // The state wraps around 32 bits.
    context.seed = -1;
    const uint32_t next = 0xffffffffu * 214013u + 2531011u;
    EXPECT_EQ((int32_t)((next >> 16) & 0x7fff), placement_context_random(&context));
}

TEST(PlacementContext, SettingsFollowTheSearchBlockInOrder)
{
    search_block_t block{12, 0.85, 1, 0.6, 250, 0.4, 1, 3.5, {1, 7000, 0, 0}, 2.5};
    marker_params_t params{};
    params.search_block = &block;
    placement_settings_t s;
    placement_settings_copy(&s, &params);
    EXPECT_EQ(12, s.max_candidates);
    EXPECT_DOUBLE_EQ(0.85, s.window_ratio);
    EXPECT_EQ(1u, s.alternative_on);
    EXPECT_DOUBLE_EQ(0.6, s.alternative_ratio);
    EXPECT_EQ(250, s.alternative_probability);
    EXPECT_DOUBLE_EQ(0.4, s.spread_factor);
    EXPECT_EQ(1u, s.front_filter_on);
    EXPECT_DOUBLE_EQ(3.5, s.weight_exponent);
    EXPECT_EQ(1u, s.extra_scoring_on);
    EXPECT_EQ(7000, s.extra_scoring_min_top);
    EXPECT_DOUBLE_EQ(2.5, s.rank_limit);
    // Without a block every setting is 0.
    params.search_block = nullptr;
    placement_settings_copy(&s, &params);
    EXPECT_EQ(0, s.max_candidates);
    EXPECT_DOUBLE_EQ(0.0, s.rank_limit);
}

int64_t fixed_clock = 0;
int64_t fixed_test_clock()
{
    return fixed_clock;
}

int keep_twice(placement_context_t *context)
{
    return context->counters[0]++ < 2;
}

void count_step(placement_context_t *context)
{
    context->counters[1]++;
}

TEST(PlacementContext, DeadlinesAndPresets)
{
    manager_t *m = manager_create(1);
    ASSERT_NE(m, nullptr);
    placement_context_t context{};
    context.manager = m;
    run_clock_set_hook(fixed_test_clock);
    fixed_clock = 1000;
    struct {
        int32_t deadline;
        int keep;
    } rows[] = {{RUN_NO_DEADLINE, 1}, {1001, 1}, {1000, 0}, {0, 0}};
    for (const auto &r : rows) {
        m->deadline = r.deadline;
        EXPECT_EQ(r.keep, keep_going_until_deadline(&context)) << r.deadline;
        EXPECT_EQ(r.keep, placement_continue_test(&context)) << r.deadline;
    }
    run_clock_set_hook(nullptr);

    placement_preset_complete(&context, m);
    EXPECT_EQ((void *)m, context.owner);
    EXPECT_EQ(0u, context.time_threads);
    EXPECT_EQ(0u, context.length_cap_on);
    EXPECT_EQ(keep_going_until_deadline, context.continue_test);
    EXPECT_EQ(manager_offer_layout, context.after_step);
    EXPECT_EQ(partial_report, context.progress);
    int search = 0;
    placement_preset_capped_limit(&context, &search, 123456, keep_twice, count_step);
    EXPECT_EQ((void *)&search, context.owner);
    EXPECT_EQ(1u, context.time_threads);
    EXPECT_EQ(1u, context.length_cap_on);
    EXPECT_EQ(123456, context.length_cap);
    EXPECT_EQ(nullptr, context.progress);
    placement_preset_capped(&context, &search, keep_twice, count_step);
    EXPECT_EQ(INT32_MAX, context.length_cap);
    placement_preset_worker(&context, &search, keep_twice, count_step);
    EXPECT_EQ(0u, context.length_cap_on);
    EXPECT_EQ(keep_twice, context.continue_test);
    manager_free(m);
}

class PlacementContextImport : public EngineImportTest
{
  protected:
    static void import_rectangles(int32_t count)
    {
        ASSERT_EQ(set_main_fabric(20000), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        const int32_t xy[] = {0, 0, 3000, 0, 3000, 2000, 0, 2000};
        int32_t id = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy, 4, 0, &id), QRV_OK);
        for (int32_t i = 0; i < count; i++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                0, 0, -1),
                      QRV_OK);
        }
    }
};

// An import that asks for the relaxed retry without a y-pattern fabric has its request cleared;
// without section groups no context has group candidate lists.
TEST_F(PlacementContextImport, RelaxedRetryRequestAndGroupLists)
{
    import_rectangles(3);
    ASSERT_EQ(set_angle_option(1, 0.0, 2.0), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *m = engine_context.manager;
    ASSERT_GT(m->context_count, 0);
    for (int32_t i = 0; i < m->context_count; i++) {
        EXPECT_EQ(0u, m->contexts[i].relaxed_retry);
        EXPECT_EQ(nullptr, m->contexts[i].group_lists);
    }
    EXPECT_EQ(0, state()->angle_option_mode);
}

// One context with four evaluation threads, and four contexts of one each: set up, started
// (which sets up the evaluation) and freed without a leak; the main context's extra tasks have
// no pool of their own.
TEST_F(PlacementContextImport, OneAndFourContextsSetUpAndFree)
{
    import_rectangles(4);
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *m = engine_context.manager;
    for (int32_t contexts : {1, 4}) {
        SCOPED_TRACE(contexts);
        m->params.multi_context = contexts > 1;
        m->thread_count = 4;
        ASSERT_EQ(1, manager_setup(m));
        ASSERT_EQ(contexts, m->context_count);
        for (int32_t i = 0; i < m->context_count; i++) {
            placement_context_t *c = &m->contexts[i];
            EXPECT_EQ(m, c->manager);
            EXPECT_EQ(placement_context_run, c->run);
            EXPECT_EQ(20000, c->marker_width);
            EXPECT_GE(c->candidates.capacity, 1024);
            EXPECT_GE(c->weight_capacity, 512);
            EXPECT_GE(c->list.capacity, 512);
            EXPECT_GE(c->frame.band_height, 1);
            c->time_threads = 0;
            placement_context_start(c);
            EXPECT_EQ(1, c->evaluation_ready);
            // The main context of several also has a task for every thread: the first
            // layout's rounds run on the candidate pool while the others are idle.
            EXPECT_EQ(i == 0 && contexts > 1 ? 4 : 4 / contexts, c->evaluator.task_count);
            EXPECT_EQ(4 / contexts - 1, c->evaluator.extra_tasks) << "own pool workers";
            EXPECT_EQ(0, c->time.start) << "no thread time is read with time threads off";
            EXPECT_EQ(0, c->steps_done);
        }
        manager_clear(m, 0);
    }
}

// A saved layout comes back whole; the start copies its restriction (only the cap and the flag
// while the flag is off) and its length-limit flag, and leaves an empty layout with room.
TEST_F(PlacementContextImport, SolutionsSaveRestoreAndStart)
{
    import_rectangles(2);
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *m = engine_context.manager;
    placement_context_t *c = m->main_context;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(1, placement_context_evaluation(c));
    for (int32_t i = 0; i < 700; i++) {
        ASSERT_EQ(1, placement_list_reserve(c->list.count + 1, &c->list));
        c->list.items[c->list.count++] = placement_t{1, 0, nullptr, 0, i * 10, i};
    }
    c->list.length = 7000;
    c->list.efficiency = 55.5;
    c->restriction = position_restriction_t{5000, 0, 1200, {1, 2, 3}};
    c->length_rule = 1;
    c->evaluator.length = 42;
    c->evaluator.box[3] = 17;
    solution_t saved{};
    ASSERT_EQ(1, solution_save(&saved, c));
    ASSERT_NE(nullptr, saved.states);
    EXPECT_EQ(700, saved.list.count);

    c->list.count = 3;
    c->evaluator.length = 0;
    c->evaluator.box[3] = 0;
    ASSERT_EQ(1, solution_restore(&saved, c));
    ASSERT_EQ(700, c->list.count);
    EXPECT_EQ(6990, c->list.items[699].x);
    EXPECT_EQ(7000, c->list.length);
    EXPECT_DOUBLE_EQ(55.5, c->list.efficiency);
    EXPECT_EQ(42, c->evaluator.length);
    EXPECT_EQ(17, c->evaluator.box[3]);

    c->restriction = position_restriction_t{};
    c->length_rule = 0;
    c->start_solution = &saved;
    c->time_threads = 0;
    placement_context_start(c);
    EXPECT_EQ(0, c->list.count);
    EXPECT_GE(c->list.capacity, 700);
    EXPECT_EQ(5000, c->restriction.length_cap);
    EXPECT_EQ(0, c->restriction.min_x_on);
    EXPECT_EQ(0, c->restriction.min_x) << "the minimum x is not taken while its flag is off";
    EXPECT_EQ(1u, c->length_rule);
    saved.states->restriction.min_x_on = 1;
    placement_context_start(c);
    EXPECT_EQ(1200, c->restriction.min_x);
    EXPECT_EQ(3, c->restriction.words[2]);
    c->start_solution = nullptr;
    solution_free(&saved);
    EXPECT_EQ(nullptr, saved.states);
}

int evaluations = 0;
int32_t count_evaluation(candidate_evaluator_t *)
{
    evaluations++;
    return 1;
}

// The stop of a run counts only while that run goes on: a stopping run learns no more of a
// restored start (a grid's start holds up to a hundred thousand placements, each a round of the
// evaluation) and lays no grid, and the start is not restored at all; after the run the stop
// stays raised until the next one starts, and the caller's layouts learn and lay everything.
TEST_F(PlacementContextImport, AStartAndTheGridAreLaidInFullUnlessTheRunIsStopping)
{
    import_rectangles(1);
    const int32_t item[] = {0, 0, 20000, 0, 20000, 10000, 0, 10000};
    int32_t item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 0, 0, 73710, 8000), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *m = engine_context.manager;
    placement_context_t *c = m->main_context;
    ASSERT_NE(c, nullptr);
    ASSERT_NE(m->pool.master, nullptr);
    ASSERT_EQ(1, placement_context_evaluation(c));
    c->evaluator.evaluate = count_evaluation;

    // The grid of a start: columns of three.
    placement_fill_grid_types(c, 3 * 73710);
    const int32_t grid = c->list.count;
    ASSERT_GE(grid, 9);
    solution_t start{};
    ASSERT_EQ(1, solution_save(&start, c));

    struct Case {
        int running, stopped, laid;
    } cases[] = {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "running " << k.running << ", stopped " << k.stopped);
        m->run_active = k.running;
        m->pool.master->quit = k.stopped;
        evaluations = 0;
        EXPECT_EQ(k.laid, solution_restore(&start, c));
        EXPECT_EQ(k.laid ? grid : 0, evaluations) << "pieces of the start learnt";
        c->list.count = 0;
        evaluations = 0;
        placement_fill_grid_types(c, 3 * 73710);
        EXPECT_EQ(k.laid ? grid : 0, c->list.count) << "grid placements laid";
        EXPECT_EQ(k.laid ? grid : 0, evaluations);
    }
    m->run_active = 0;
    m->pool.master->quit = 0;
    solution_free(&start);
}

// A grid lays every placement that reaches the marker and none of those wholly below it, however
// far below the item starts: one imported near the bottom of the coordinate range made each
// column tens of thousands of placements, each a round of the evaluation.
TEST_F(PlacementContextImport, AGridLaysNoPlacementWhollyBelowTheMarker)
{
    const int32_t dx = 5000, dy = 3000, height = 1000, width = 20000;
    const int32_t starts[] = {0, -2500, -3000, INT32_MIN + 1000, INT32_MIN, -1000000007};
    bool first = true;
    for (int32_t start : starts) {
        SCOPED_TRACE(start);
        if (!first) {
            ASSERT_EQ(begin_import(), QRV_OK);
        }
        first = false;
        import_rectangles(1);
        const int32_t item[] = {0, 0, 2000, 0, 2000, height, 0, height};
        int32_t item_id = -1, fabric = -1;
        ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
        ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 0, start, dx, dy), QRV_OK);
        ASSERT_EQ(end_import(), QRV_OK);
        placement_context_t *c = engine_context.manager->main_context;
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(1, placement_context_evaluation(c));
        c->evaluator.evaluate = count_evaluation;
        evaluations = 0;
        c->list.count = 0;
        placement_fill_grid_types(c, 3 * dx);

        // The column's places that reach the marker (the item's box top above 0).
        std::vector<int32_t> reaching;
        for (int64_t y = start; y < width; y += dy)
            if (y + height > 0)
                reaching.push_back((int32_t)y);
        std::map<int32_t, std::vector<int32_t>> columns;
        for (int32_t i = 0; i < c->list.count; i++) {
            ASSERT_EQ(PLACEMENT_KIND_GRID, c->list.items[i].kind);
            columns[c->list.items[i].x].push_back(c->list.items[i].y);
        }
        EXPECT_EQ(4u, columns.size()) << "columns from 0 while they start before the limit";
        for (auto &[x, ys] : columns) {
            SCOPED_TRACE(x);
            EXPECT_LE(ys.size(), reaching.size() + 1) << "placements below the marker laid";
            for (int32_t y : reaching)
                EXPECT_EQ(1, std::count(ys.begin(), ys.end(), y)) << y << " laid once";
        }
        EXPECT_EQ(c->list.count, evaluations);
    }
}

/* The kinds count the grid placements they learn; the master task's routine counts the rounds
 * of the evaluation's workers. */
void learn_step(evaluation_task_t *task)
{
    task->current->code_word++;
}
int rounds = 0;
void (*round_routine)(clib_pool_task_t *) = nullptr;
void counting_round(clib_pool_task_t *task)
{
    rounds++;
    round_routine(task);
}

// A grid placement is learnt by every counted kind; while the kinds hold few candidates it is
// learnt without waking the evaluation's workers, whose round per placement cost far more than
// its work (a first layout of twenty seconds, nearly all of it waiting).
TEST_F(PlacementContextImport, AGridIsLearntWithoutTheWorkersWhileTheKindsHoldLittleWork)
{
    import_rectangles(1);
    const int32_t item[] = {0, 0, 2000, 0, 2000, 1000, 0, 1000};
    int32_t item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 0, 0, 5000, 3000), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);
    placement_context_t *c = engine_context.manager->main_context;
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(1, placement_context_evaluation(c));
    candidate_evaluator_t *evaluator = &c->evaluator;
    // As the first layout of a run: the main evaluation on the manager's candidate pool.
    manager_bind_contexts(engine_context.manager);
    if (evaluator->evaluate != evaluate_round)
        GTEST_SKIP() << "the manager has no candidate workers on this machine";
    kind_state_set_t *kinds = &c->states.kinds;
    ASSERT_GT(kinds->index_size, 1);
    kind_state_t *kind = kinds->index[0];
    ASSERT_NE(kind, nullptr);
    kinds->active_count = 0;
    kinds->active[kinds->active_count++] = kind;
    kind->use_count = 1;
    evaluator->step_routine = learn_step;
    round_routine = evaluator->tasks[0].header.run;
    evaluator->tasks[0].header.run = counting_round;

    // Few candidates, then as many as a real kind's list holds between placements.
    for (int32_t candidates : {0, 600}) {
        SCOPED_TRACE(candidates);
        const int32_t saved = kind->candidate_count;
        kind->candidate_count = candidates;
        kind->code_word = 0;
        rounds = 0;
        c->list.count = 0;
        placement_fill_grid_types(c, 3 * 5000);
        kind->candidate_count = saved;
        ASSERT_GT(c->list.count, 10);
        EXPECT_EQ(c->list.count, kind->code_word) << "placements learnt by the kind";
        EXPECT_EQ(candidates == 0 ? 0 : c->list.count, rounds) << "rounds of the workers";
    }
    evaluator->tasks[0].header.run = round_routine;
    manager_unbind_contexts(engine_context.manager);
}

TEST(PlacementContext, LayoutPassItemsGrowByDoubling)
{
    layout_pass_t pass{};
    struct {
        int32_t n, capacity;
    } rows[] = {{0, 0}, {1, 1}, {3, 4}, {4, 4}, {5, 8}, {100, 128}, {20, 128}};
    for (const auto &r : rows) {
        ASSERT_EQ(1, layout_pass_items_reserve(r.n, &pass)) << r.n;
        EXPECT_EQ(r.capacity, pass.items.capacity) << r.n;
    }
    pass.items.items[127].x = 5; // the whole capacity is usable
    free(pass.items.items);
}

} // namespace
