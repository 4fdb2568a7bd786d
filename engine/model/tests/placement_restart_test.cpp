// Layouts that follow one another on a context start over from the start solution: a step
// drawn with the same seed as the one before it lays out the same layout, whatever the context
// built in between, so no layout of a run is steered by the pieces of the layouts before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "marker_job_import.h"
#include "manager.h"
#include "manager_solutions.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "run_reporting.h"

namespace
{

struct Placed {
    const void *stencil;
    uint32_t slot;
    int32_t x, y;
    bool operator==(const Placed &o) const
    {
        return stencil == o.stencil && slot == o.slot && x == o.x && y == o.y;
    }
};

std::vector<Placed> placements(const placement_list_t &list)
{
    std::vector<Placed> out;
    for (int32_t i = 0; i < list.count; i++)
        out.push_back(
            {list.items[i].stencil, list.items[i].slot_id, list.items[i].x, list.items[i].y});
    return out;
}

class PlacementRestartTest : public EngineImportTest,
                             public ::testing::WithParamInterface<const char *>
{
};

/* Three steps on the main context from the run's empty start: the first and the third draw
 * from the same seed, the second from another one in between. */
TEST_P(PlacementRestartTest, AStepWithTheSameSeedRepeatsTheLayoutWhateverCameBetween)
{
    const draft_run::Job job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
    ASSERT_FALSE(job.pieces.empty());
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    manager_load_solution(manager, &manager->working_solution);
    placement_context_t *context = manager->main_context;
    context_states_t &states = context->states;
    states.prepare_candidates = position_prepare_candidates;
    for (int32_t i = 0; i < states.kinds.active_count; i++) {
        states.current = states.kinds.active[i];
        kind_state_prepare_candidates(&states);
    }
    states.current = nullptr;
    placement_context_start(context);

    const int32_t seed = 12345;
    context->seed = seed;
    ASSERT_EQ(place_candidates(context), 1);
    const std::vector<Placed> first = placements(context->list);
    const int32_t first_length = context->list.length;
    ASSERT_EQ(first.size(), job.pieces.size());

    context->seed = 987654321;
    ASSERT_EQ(place_candidates(context), 1);

    context->seed = seed;
    ASSERT_EQ(place_candidates(context), 1);
    EXPECT_EQ(context->list.length, first_length);
    EXPECT_TRUE(placements(context->list) == first);
}

INSTANTIATE_TEST_SUITE_P(TestJobs, PlacementRestartTest,
                         ::testing::Values("testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml"));

} // namespace
