// The positions a kind offers to a placement step: after the context's start, every position
// within the spread share of the kind's extent right of its leftmost one, and with a rank within
// the rank limit, is chosen; the others are not.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "candidate_choice.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "manager_solutions.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "run_start_support.h"

namespace
{

class PlacementChoiceWindowTest : public EngineImportTest
{
  protected:
    static constexpr int32_t kWidth = 1000000;

    void SetUp() override
    {
        EngineImportTest::SetUp();
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_rotation_group(0, 0, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 0, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 0, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        const int32_t sizes[3][2] = {{300000, 200000}, {200000, 150000}, {120000, 90000}};
        for (const auto &s : sizes) {
            const std::vector<int32_t> xy = {0, 0, s[0], 0, s[0], s[1], 0, s[1]};
            int32_t shape = -1;
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            ASSERT_EQ(add_geometric_shape_int_points(xy.data(), 4, 0, &shape), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                1, 0, 0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
        for (int32_t row = 0; row < 3; row++)
            ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        manager_load_solution(manager, &manager->working_solution);
        prepare_kinds(manager->main_context);
    }
};

/* The spread factor and rank limit of the search block, a context start, and a kind whose
 * candidates lie at and around the window's edges: the chosen ones are those expected. */
TEST_F(PlacementChoiceWindowTest, KindOffersEveryPositionWithinTheSpreadAndTheRankLimit)
{
    manager_t *manager = engine_context.manager;
    placement_context_t *context = manager->main_context;
    ASSERT_NE(manager->params.search_block, nullptr);
    struct Case {
        double spread, rank_limit;
    };
    const Case cases[] = {{0.5, 0.0}, {0.25, 0.5}, {0.9, 2.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "spread " << c.spread << ", rank limit " << c.rank_limit);
        manager->params.search_block->spread_factor = c.spread;
        manager->params.search_block->second_angle = c.rank_limit;
        placement_context_start(context);
        context_states_t &states = context->states;
        ASSERT_GT(states.kinds.active_count, 0);
        kind_state_t *kind = states.kinds.active[0];
        ASSERT_NE(kind->variant, nullptr);
        const int64_t span = (int64_t)kind->variant->x_extent - kind->variant->limits[3];
        ASSERT_GT(span, 1000);
        const int32_t reach = (int32_t)std::trunc((double)span * c.spread);
        const int32_t rank = (int32_t)std::lround(c.rank_limit * 1000.0);
        const int32_t d = 50000;
        struct Position {
            int32_t x, threshold;
            bool chosen;
        };
        const std::vector<Position> positions = {
            {d, 0, true},                      // the leftmost
            {d + reach, 0, true},              // the window's last position
            {d + reach + 1, 0, false},         // just beyond it
            {d + reach / 2, rank, true},       // at the rank limit
            {d + reach / 2 + 7, rank + 1, false}, // above it
            {d - 10, rank + 1, false},         // left of d but not eligible: d stays
        };
        ASSERT_EQ(candidate_arrays_reserve((int32_t)positions.size(), kind), 1);
        kind->candidate_count = 0;
        std::set<std::pair<int32_t, int32_t>> expected;
        for (const Position &p : positions) {
            kind->candidates[kind->candidate_count++] = {p.x, 400000, 1000, p.threshold};
            if (p.chosen)
                expected.insert({p.x, p.threshold});
        }
        ASSERT_EQ(choose_window(kind, &states.bound, &states.choice), 1);
        std::set<std::pair<int32_t, int32_t>> chosen;
        for (int32_t i = 0; i < kind->chosen.count; i++)
            chosen.insert({kind->chosen.items[i].candidate.x,
                           kind->chosen.items[i].candidate.threshold});
        EXPECT_EQ(chosen, expected);
        kind->candidate_count = 0;
        kind->chosen.count = 0;
    }
}

/* An extra-scoring step writes its switch and minimum top into the search block: after a context
 * start the window's values lean towards the best score for a kind whose top extent reaches the
 * minimum top (at its leftmost position the value is the best one), and for no other. */
TEST_F(PlacementChoiceWindowTest, ExtraScoringBlendsTheKindsThatReachTheMinimumTop)
{
    manager_t *manager = engine_context.manager;
    placement_context_t *context = manager->main_context;
    search_block_t *block = manager->params.search_block;
    ASSERT_NE(block, nullptr);
    block->spread_factor = 0.5;
    block->second_angle = 2.0;
    placement_context_start(context);
    ASSERT_GT(context->states.kinds.active_count, 0);
    const int32_t top = context->states.kinds.active[0]->variant->y_extent;
    ASSERT_GT(top, 0);
    struct Case {
        int32_t on, minimum_top;
        bool blended;
    };
    const Case cases[] = {{1, top, true}, {1, top - 1, true}, {1, top + 1, false}, {0, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "extra scoring " << c.on << ", minimum top "
                                        << c.minimum_top << " of " << top);
        block->reserved[0] = c.on;
        block->reserved[1] = c.minimum_top;
        placement_context_start(context);
        const choice_settings_t &choice = context->states.choice;
        EXPECT_EQ(choice.blend_parameter, PLACEMENT_BLEND_PARAMETER);
        kind_state_t *kind = context->states.kinds.active[0];
        const double value = kind->variant->value;
        ASSERT_GT(value, 0.0);
        const int32_t d = 50000;
        ASSERT_EQ(candidate_arrays_reserve(2, kind), 1);
        kind->candidates[0] = {d, 400000, 1000, 0};
        kind->candidates[1] = {d + 10, 400000, 5000, 0};
        kind->candidate_count = 2;
        ASSERT_EQ(choose_window(kind, &context->states.bound, &choice), 1);
        ASSERT_EQ(kind->chosen.count, 2);
        const chosen_entry_t &leftmost = kind->chosen.items[0];
        ASSERT_EQ(leftmost.candidate.x, d);
        const int32_t best = (int32_t)(5000.0 * value), own = (int32_t)(1000.0 * value);
        EXPECT_EQ(leftmost.value, c.blended ? best : own);
        kind->candidate_count = 0;
        kind->chosen.count = 0;
    }
    block->reserved[0] = 0;
}

} // namespace
