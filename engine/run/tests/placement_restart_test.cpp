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
#include "learnt_start.h"
#include "marker_job_import.h"
#include "manager.h"
#include "manager_solutions.h"
#include "placement_context.h"
#include "pair_caches.h"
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

    /* A full layout, then one capped at parts/whole of its length, which the context holds. */
    static void lay_capped(placement_context_t *context, int32_t parts, int32_t whole)
    {
        context->seed = 777;
        ASSERT_EQ(place_candidates(context), 1);
        ASSERT_GT(context->list.length, 0);
        context->length_cap_on = 1;
        context->length_cap = (int32_t)((int64_t)context->list.length * parts / whole);
        context->seed = 4242;
        place_candidates(context);
        context->length_cap_on = 0;
    }

    /* The context's layout saved into *start, which becomes the context's start solution; the
     * run's own start goes to *run_start, for the test to put back. */
    static void start_from_layout(placement_context_t *context, solution_t *start,
                                  solution_t **run_start)
    {
        ASSERT_EQ(solution_save(start, context), 1);
        *run_start = context->start_solution;
        context->start_solution = start;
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

    ASSERT_NO_FATAL_FAILURE(lay_capped(context, 1, 3));
    const int32_t prefix = context->list.count;
    ASSERT_GT(prefix, 0);
    ASSERT_LT(prefix, (int32_t)job.pieces.size());
    solution_t start = {};
    solution_t *run_start = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_from_layout(context, &start, &run_start));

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

/* Everything a start's learning leaves in the evaluation and a step reads: the frame's filed
 * shapes and the piece just placed, and for every active kind its candidates, its grid of
 * placed relations and its scoring marks. A slot's bounds count only while it holds items. */
std::vector<int64_t> evaluation_state(const placement_context_t *context)
{
    std::vector<int64_t> v;
    const evaluation_frame_t &f = context->frame;
    v.insert(v.end(), {f.stamp, f.placed_x, f.placed_y, (int64_t)(intptr_t)f.placed_variant,
                       (int64_t)(intptr_t)f.placed_shapes, f.placed_shape_count,
                       f.placed_stamp_from, f.right_end, f.top, f.placed_class, f.grid.count});
    for (int32_t c = 0; c < f.grid.count; c++) {
        const score_column_t &column = f.grid.columns[c];
        v.push_back(column.band_count);
        for (int32_t b = 0; b < column.band_count; b++) {
            const score_band_t &band = column.bands[b];
            v.push_back(band.count);
            if (band.count > 0)
                v.insert(v.end(), {band.min_y, band.max_y});
            for (int32_t i = 0; i < band.count; i++) {
                const score_entry_t &e = band.items[i];
                v.insert(v.end(), {(int64_t)(intptr_t)e.shape, e.x, e.y, e.stamp, e.class_index});
            }
        }
    }
    const kind_state_set_t &kinds = context->states.kinds;
    for (int32_t k = 0; k < kinds.active_count; k++) {
        const kind_state_t *state = kinds.active[k];
        v.insert(v.end(),
                 {(int64_t)(intptr_t)state, state->candidate_count, state->x_mark, state->y_mark});
        for (int32_t i = 0; i < state->candidate_count; i++) {
            const candidate_t &c = state->candidates[i];
            v.insert(v.end(), {c.x, c.y, c.score, c.threshold});
        }
        const int32_t number = state->kind->number;
        const eval_piece_t *piece = number < f.record_count ? f.records[number] : nullptr;
        if (piece == nullptr)
            continue;
        v.insert(v.end(), {piece->scored_stamp, piece->scored_epoch == f.epoch, piece->may_defer,
                           piece->matching, piece->points.count, piece->grid.count});
        for (int32_t c = 0; c < piece->grid.count; c++) {
            const column_t &column = piece->grid.columns[c];
            v.push_back(column.slot_count);
            for (int32_t b = 0; b < column.slot_count; b++) {
                const column_slot_t &slot = column.slots[b];
                v.push_back(slot.count);
                if (slot.count > 0)
                    v.insert(v.end(), {slot.min_y, slot.max_y});
                for (int32_t i = 0; i < slot.count; i++)
                    v.insert(v.end(), {(int64_t)(intptr_t)slot.items[i].relation, slot.items[i].x,
                                       slot.items[i].y});
            }
        }
    }
    return v;
}

using LearntStartTest = PlacementRestartTest;

/* A start restored again on its context loads what learning it left, instead of learning each
 * piece once more, and the evaluation then holds exactly what learning it again would make,
 * whatever layouts the context built in between; a start that differs in a placement, a pair
 * cache that dropped relations or a frame with another x limit learn the start again. */
TEST_P(LearntStartTest, ARestoredStartHoldsWhatLearningItAgainMakes)
{
    draft_run::Job job;
    placement_context_t *context = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_job(&job, &context));
    ASSERT_NO_FATAL_FAILURE(lay_capped(context, 3, 4));
    ASSERT_GE(context->list.count, 2);
    solution_t start = {};
    solution_t *run_start = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_from_layout(context, &start, &run_start));
    pair_cache_t *pairs = context->frame.pair_cache;
    ASSERT_NE(pairs, nullptr);

    struct Case {
        const char *change;
        bool loads;
    } cases[] = {{"none", true}, {"a placement", false}, {"pair drops", false}, {"x limit", false}};
    int32_t seed = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.change);
        // The context's record is of the start; then a layout is built on it.
        ASSERT_EQ(solution_restore(&start, context), 1);
        ASSERT_NE(context->learnt_start, nullptr);
        context->seed = seed++;
        ASSERT_EQ(place_candidates(context), 1);

        const std::string change = k.change;
        placement_t &moved = start.list.items[start.list.count / 2];
        if (change == "a placement")
            moved.x += 1;
        else if (change == "pair drops")
            pairs->drops++;
        else if (change == "x limit")
            context->frame.min_x += 1;
        const int64_t before = context->evaluator.evaluated_total;
        ASSERT_EQ(solution_restore(&start, context), 1);
        EXPECT_EQ(k.loads, context->evaluator.evaluated_total == before) << "loaded, not learnt";
        const std::vector<int64_t> restored = evaluation_state(context);

        learnt_start_free(context);
        ASSERT_EQ(solution_restore(&start, context), 1);
        EXPECT_GT(context->evaluator.evaluated_total, before);
        EXPECT_TRUE(restored == evaluation_state(context));
        if (change == "a placement")
            moved.x -= 1;
        else if (change == "x limit")
            context->frame.min_x -= 1;
    }
    context->start_solution = run_start;
    solution_free(&start);
}

/* A start saved with no kind left to place, as a sectioned search's steps save some: its record
 * keeps the frame alone (taking it cleared an array never made), and restoring the start again
 * gives what learning it does. */
TEST_P(LearntStartTest, AStartWithEveryPiecePlacedIsKeptAndLoaded)
{
    draft_run::Job job;
    placement_context_t *context = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_job(&job, &context));
    context->seed = 777;
    ASSERT_EQ(place_candidates(context), 1);
    ASSERT_EQ(context->list.count, (int32_t)job.pieces.size());
    // Saved once the step's refresh has let every placed kind go (as a search's steps save).
    context->states.kinds.active_count = 0;
    solution_t start = {};
    solution_t *run_start = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_from_layout(context, &start, &run_start));

    ASSERT_EQ(solution_restore(&start, context), 1);
    ASSERT_EQ(context->states.kinds.active_count, 0);
    ASSERT_NE(context->learnt_start, nullptr);
    ASSERT_EQ(solution_restore(&start, context), 1);
    ASSERT_NE(context->learnt_start, nullptr);
    const std::vector<int64_t> loaded = evaluation_state(context);
    learnt_start_free(context);
    ASSERT_EQ(solution_restore(&start, context), 1);
    EXPECT_TRUE(loaded == evaluation_state(context));

    context->start_solution = run_start;
    solution_free(&start);
}

/* The relations the evaluators compute fail while fail_left counts down, as a pair cache out
 * of memory fails them. */
int fail_left = 0;
pair_relation_t *(*real_compute)(pair_context_t *) = nullptr;
pair_relation_t *compute_failing(pair_context_t *context)
{
    if (__atomic_load_n(&fail_left, __ATOMIC_RELAXED) > 0 &&
        __atomic_sub_fetch(&fail_left, 1, __ATOMIC_RELAXED) >= 0)
        return nullptr;
    return real_compute(context);
}

/* A start whose learning lost a kind's candidates to a relation not made (out of memory) is not
 * kept: the next restore learns it again, and holds what a fresh learning holds, not the
 * candidates the failure took away. */
TEST_P(LearntStartTest, AStartWhoseLearningLostCandidatesIsLearntAgain)
{
    draft_run::Job job;
    placement_context_t *context = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_job(&job, &context));
    ASSERT_NO_FATAL_FAILURE(lay_capped(context, 3, 4));
    ASSERT_GE(context->list.count, 2);
    solution_t start = {};
    solution_t *run_start = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_from_layout(context, &start, &run_start));
    evaluation_frame_t *frame = &context->frame;
    ASSERT_GT(frame->evaluator_count, 0);
    real_compute = frame->evaluators[0]->pairs.compute;
    for (int32_t i = 0; i < frame->evaluator_count; i++) {
        ASSERT_EQ(frame->evaluators[i]->pairs.compute, real_compute);
        frame->evaluators[i]->pairs.compute = compute_failing;
    }

    // Learning the start computes its relations anew; the first one fails.
    pair_cache_clear(frame->pair_cache);
    ASSERT_EQ(pair_cache_resize(frame->pair_cache), 1);
    fail_left = 1;
    ASSERT_EQ(solution_restore(&start, context), 1);
    ASSERT_EQ(fail_left, 0) << "no relation was computed";
    const int64_t before = context->evaluator.evaluated_total;
    ASSERT_EQ(solution_restore(&start, context), 1);
    EXPECT_GT(context->evaluator.evaluated_total, before) << "the spoilt learning was loaded";
    const std::vector<int64_t> again = evaluation_state(context);

    // Learnt with every relation, the start is kept and loads what learning it makes.
    ASSERT_NE(context->learnt_start, nullptr);
    const int64_t kept = context->evaluator.evaluated_total;
    ASSERT_EQ(solution_restore(&start, context), 1);
    EXPECT_EQ(context->evaluator.evaluated_total, kept);
    EXPECT_TRUE(again == evaluation_state(context));
    learnt_start_free(context);
    ASSERT_EQ(solution_restore(&start, context), 1);
    EXPECT_TRUE(again == evaluation_state(context));

    for (int32_t i = 0; i < frame->evaluator_count; i++)
        frame->evaluators[i]->pairs.compute = real_compute;
    context->start_solution = run_start;
    solution_free(&start);
}

INSTANTIATE_TEST_SUITE_P(TestJobs, LearntStartTest,
                         ::testing::Values("testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml",
                                           "testdata/holed_frame_10.xml"));

} // namespace
