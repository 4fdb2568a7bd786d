// The run's switch and the pair settings of the import options: a run reset with the switch on
// hands the contact bands of option b to every evaluation task, whether the evaluation existed
// at the reset or is set up after it; with it off, none. Duplicate pairing follows option a
// either way, as every other context that fills the run's caches does. A timed search runs with the bands, so the relations it computes carry them.
#include <string>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "manager_solutions.h"
#include "nesting_thread.h"
#include "operations.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "position_evaluator.h"
#include "run_reporting.h"

namespace
{

// Three 40 x 30 mm rectangles with 0.5 mm offset outlines, free to turn by half a turn.
void import_offset_rectangles(int32_t a, int32_t b)
{
    ASSERT_EQ(set_main_fabric(300000), QRV_OK);
    for (int32_t i = 0; i < 3; i++) {
        const double outline[] = {0, 0, 40000, 0, 40000, 30000, 0, 30000};
        int32_t shape = -1, rotation = -1;
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(add_geometric_shape_double_points(outline, 4, 0, &shape), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0,
                                                            1.0, 0.0, 0.0, -1),
                  QRV_OK);
        ASSERT_EQ(add_rotation_group(0, 1, &rotation), QRV_OK);
        ASSERT_EQ(set_instance_groups(&rotation, 1), QRV_OK);
    }
    ASSERT_EQ(set_import_options(a, b, 0), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);
    for (int32_t row = 0; row < 3; row++)
        ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
}

// Every task of every evaluating context has keep `keep`, duplicate pairing a and bands b;
// returns how many tasks were looked at.
int32_t expect_task_settings(const manager_t *manager, int32_t keep, int32_t a, int32_t b)
{
    int32_t seen = 0;
    for (int32_t c = 0; c < manager->context_count; c++) {
        const placement_context_t *context = &manager->contexts[c];
        if (!context->evaluation_ready)
            continue;
        for (int32_t t = 0; t < context->evaluator.task_count; t++) {
            SCOPED_TRACE("context " + std::to_string(c) + ", task " + std::to_string(t));
            const evaluation_task_t *task = &context->evaluator.tasks[t];
            EXPECT_EQ(task->keep, keep);
            if (task->position == nullptr) {
                ADD_FAILURE() << "a task without its position evaluator";
                continue;
            }
            EXPECT_EQ(task->position->pairs.duplicate_pairing, a);
            EXPECT_EQ(task->position->pairs.bands, b);
            seen++;
        }
    }
    return seen;
}

struct Options {
    int32_t a, b;
};
const Options kOptions[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

class RunPairSettings : public EngineImportTest
{
};

// The reset reaches evaluations set up before it, and those set up after it (the other contexts,
// when the run's start is loaded) take the switch the reset left with their context.
TEST_F(RunPairSettings, TheRunResetHandsTheSwitchToEveryTask)
{
    for (const Options &o : kOptions) {
        SCOPED_TRACE("options " + std::to_string(o.a) + ", " + std::to_string(o.b));
        ASSERT_NO_FATAL_FAILURE(import_offset_rectangles(o.a, o.b));
        manager_t *manager = engine_context.manager;
        placement_context_t *main = manager->main_context;
        ASSERT_NE(main, nullptr);
        for (int32_t c = 1; c < manager->context_count; c++) {
            EXPECT_FALSE(manager->contexts[c].evaluation_ready) << "context " << c;
        }

        manager_reset_run(manager, 1);
        ASSERT_EQ(placement_context_evaluation(main), 1);
        manager_load_solution(manager, &manager->working_solution);
        int32_t tasks = 0;
        for (int32_t c = 0; c < manager->context_count; c++)
            tasks += manager->contexts[c].evaluator.task_count;
        EXPECT_EQ(expect_task_settings(manager, 1, o.a, o.b), tasks);

        ASSERT_EQ(manager_prepare_run(manager), 1); /* the switch off */
        EXPECT_EQ(expect_task_settings(manager, 0, o.a, 0), tasks);
        manager_reset_run(manager, 1);
        EXPECT_EQ(expect_task_settings(manager, 1, o.a, o.b), tasks);
        TearDown();
        SetUp();
    }
}

CallbackWords words;

void word8()
{
    words.note(8);
}

// How many relations of the primary variants carry contact bands. A relation the run did not
// compute is computed here without them.
int32_t relations_with_bands(manager_t *manager)
{
    pair_context_t pairs;
    EXPECT_EQ(pair_context_init(&pairs, manager), 1);
    const variant_table_t *variants = &manager->piece_classes->links.variants;
    int32_t count = 0;
    for (int32_t i = 0; i < variants->primary_used; i++) {
        for (int32_t j = 0; j < variants->primary_used; j++) {
            const pair_relation_t *relation = pair_cache_get(
                &pairs, manager->pair_cache, variants->index[i], variants->index[j]);
            if (relation != nullptr && relation->part_count > 0 &&
                (relation->single ? relation->bands != nullptr : relation->part_bands != nullptr))
                count++;
        }
    }
    pair_context_release(&pairs);
    return count;
}

// A timed search runs with the switch on: its tasks hold the bands of option b, and then the
// relations it computed carry them.
TEST_F(RunPairSettings, ATimedSearchRunsWithThePairSettingsOfTheOptions)
{
    for (const Options &o : {Options{1, 0}, Options{0, 1}}) {
        SCOPED_TRACE("options " + std::to_string(o.a) + ", " + std::to_string(o.b));
        ASSERT_NO_FATAL_FAILURE(import_offset_rectangles(o.a, o.b));
        manager_t *manager = engine_context.manager;
        words.clear();
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, (qrv_callback_word_t)word8), QRV_OK);
        ASSERT_EQ(set_thread_count(manager->thread_count >= 2 ? 2 : 1), QRV_OK);
        ASSERT_EQ(start_nesting_timed(2, 0.3), QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        manager_join_nesting(manager);
        EXPECT_GT(expect_task_settings(manager, 1, o.a, o.b), 0);
        if (o.b)
            EXPECT_GT(relations_with_bands(manager), 0);
        else
            EXPECT_EQ(relations_with_bands(manager), 0);
        TearDown();
        SetUp();
    }
}

} // namespace
