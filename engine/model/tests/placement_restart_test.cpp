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
#include "run_start_support.h"

namespace
{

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
    placement_context_t *context = start_main_context(manager);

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
