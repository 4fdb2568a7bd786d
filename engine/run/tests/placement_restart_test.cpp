// Layouts that follow one another on a context start over from the start solution: a step
// drawn with the same seed as the one before it lays out the same layout, whatever the context
// built in between, so no layout of a run is steered by the pieces of the layouts before it.
// The same holds for a start with pieces already in it (a fixed part of the marker, the layout a
// step builds on): each layout starts over from that start.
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
  protected:
    /* The job's import, the run prepared and the main context started on the run's start. */
    void start_job(draft_run::Job *job, placement_context_t **context)
    {
        *job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
        ASSERT_FALSE(job->pieces.empty());
        ASSERT_NO_FATAL_FAILURE(import_marker_job(*job));
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        *context = start_main_context(manager);
    }
};

using PlacementPrefixRestartTest = PlacementRestartTest;

/* Three steps on the main context from the run's empty start: the first and the third draw
 * from the same seed, the second from another one in between. */
TEST_P(PlacementRestartTest, AStepWithTheSameSeedRepeatsTheLayoutWhateverCameBetween)
{
    draft_run::Job job;
    placement_context_t *context = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_job(&job, &context));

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

/* A layout capped at a third of a full one's length is the start; from it, the first and the
 * third step draw from the same seed, the second from another one in between. The restored
 * start restarts the context's evaluation with its own pieces alone: when the frame and the
 * kinds' records kept every piece of the layout built last, the third layout came out up to an
 * eighth longer than the first. */
TEST_P(PlacementPrefixRestartTest, AStepFromAPartLayoutRepeatsWhateverCameBetween)
{
    draft_run::Job job;
    placement_context_t *context = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_job(&job, &context));

    context->seed = 777;
    ASSERT_EQ(place_candidates(context), 1);
    const int32_t full_length = context->list.length;
    ASSERT_GT(full_length, 0);

    context->length_cap_on = 1;
    context->length_cap = full_length / 3;
    context->seed = 4242;
    place_candidates(context);
    context->length_cap_on = 0;
    const int32_t prefix = context->list.count;
    ASSERT_GT(prefix, 0);
    ASSERT_LT(prefix, (int32_t)job.pieces.size());
    solution_t start = {};
    ASSERT_EQ(solution_save(&start, context), 1);
    solution_t *const run_start = context->start_solution;
    context->start_solution = &start;

    const int32_t seed = 12345;
    context->seed = seed;
    EXPECT_EQ(place_candidates(context), 1);
    const std::vector<Placed> first = placements(context->list);
    const int32_t first_length = context->list.length;

    context->seed = 987654321;
    EXPECT_EQ(place_candidates(context), 1);

    context->seed = seed;
    EXPECT_EQ(place_candidates(context), 1);
    const std::vector<Placed> third = placements(context->list);
    context->start_solution = run_start;
    solution_free(&start);

    ASSERT_EQ(first.size(), job.pieces.size());
    EXPECT_TRUE(std::vector<Placed>(first.begin(), first.begin() + prefix) ==
                std::vector<Placed>(third.begin(), third.begin() + prefix))
        << "the start's pieces moved";
    EXPECT_EQ(context->list.length, first_length);
    EXPECT_TRUE(third == first);
}

INSTANTIATE_TEST_SUITE_P(TestJobs, PlacementPrefixRestartTest,
                         ::testing::Values("testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml"));

} // namespace
