// Worker contexts continue the run's start as the main context does: the preset pieces that the
// layout pass entered on the main context reach the others only through the start solution, and
// every context that lays out from it must avoid them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "engine_context.h"
#include "layout_check.h"
#include "manager.h"
#include "manager_solutions.h"
#include "marker_job_import.h"
#include "model.h"
#include "operations.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "run_modules.h"
#include "run_reporting.h"
#include "run_start_support.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

constexpr int32_t kContexts = 4;

/* An engine with four contexts whatever the machine: the manager sizes its contexts from the
 * processor count read at attach. */
class PlacementPresetWorkersTest : public ::testing::TestWithParam<const char *>
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
        engine_library.processor_count = kContexts;
        ASSERT_EQ(init_engine(), QRV_OK);
        engine_context.manager->params.multi_context = 1;
        ASSERT_EQ(begin_import(), QRV_OK);
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
    }
};

/* Two pieces preset near the marker's lower left, where every layout begins. Every context lays
 * out from the run's start on a thread of its own, first with a seed of its own, then with one
 * seed for all: every layout holds the presets where they were put, no piece overlaps another
 * by the independent check, and with the shared seed the workers, which never built the start,
 * lay out what the main context, which entered the presets itself, lays out. */
TEST_P(PlacementPresetWorkersTest, WorkerLayoutsNeverOverlapThePresets)
{
    const draft_run::Job job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
    ASSERT_GE(job.pieces.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager->context_count, kContexts);

    /* the first piece a centimetre from the corner, the second a centimetre right of it */
    double first_width = 0;
    for (size_t k = 0; k < job.pieces[0].outline.size(); k += 2)
        first_width = std::max(first_width, job.pieces[0].outline[k]);
    const int32_t margin = 10000 + 2 * (int32_t)job.gap;
    const int32_t preset_x[2] = {margin, 2 * margin + (int32_t)first_width};
    for (int32_t row = 0; row < 2; row++) {
        ASSERT_EQ(set_result_stencil_instance(row, 0), QRV_OK);
        ASSERT_EQ(set_result_placement(row, 0, 1, 1, preset_x[row], margin, 0.0, 0.0, 0, 0, 0, 1),
                  QRV_OK);
    }
    ASSERT_EQ(manager_prepare_run(manager), 1);
    /* the run's placement phase is over: the main context evaluates on its own again */
    manager_unbind_contexts(manager);
    manager_load_solution(manager, &manager->working_solution);
    const solution_t &start = manager->working_solution;
    ASSERT_EQ(start.list.count, 2);
    std::vector<placement_t> presets(start.list.items, start.list.items + start.list.count);

    for (int32_t c = 0; c < kContexts; c++)
        prepare_kinds(&manager->contexts[c]);
    int results[kContexts][2] = {};
    std::vector<placement_t> layouts[kContexts][2];
    std::vector<std::thread> threads;
    for (int32_t c = 0; c < kContexts; c++)
        threads.emplace_back([&, c] {
            placement_context_t *context = &manager->contexts[c];
            placement_context_start(context);
            for (int run = 0; run < 2; run++) {
                context->seed = run == 0 ? (uint32_t)(1000 * c + 7) : 4242u;
                results[c][run] = place_candidates(context);
                layouts[c][run].assign(context->list.items,
                                       context->list.items + context->list.count);
            }
        });
    for (std::thread &t : threads)
        t.join();

    for (int32_t c = 0; c < kContexts; c++)
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE("context " + std::to_string(c) + " run " + std::to_string(run));
            const std::vector<placement_t> &layout = layouts[c][run];
            EXPECT_EQ(results[c][run], 1);
            ASSERT_EQ(layout.size(), job.pieces.size());
            for (size_t k = 0; k < presets.size(); k++)
                EXPECT_TRUE(layout[k].stencil == presets[k].stencil &&
                            layout[k].slot_id == presets[k].slot_id &&
                            layout[k].x == presets[k].x && layout[k].y == presets[k].y)
                    << "preset " << k << " moved";
            std::vector<layout_check::Piece> pieces;
            double right = 0;
            for (const placement_t &p : layout) {
                layout_check::Piece piece;
                ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
                for (const auto &point : piece.outline.boundary)
                    right = std::max(right, point.x);
                pieces.push_back(piece);
            }
            const layout_check::Report report =
                layout_check::check_layout(pieces, {right + 1.0, job.width, 40.0});
            EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        }
    for (int32_t c = 1; c < kContexts; c++) {
        const std::vector<placement_t> &a = layouts[0][1], &b = layouts[c][1];
        EXPECT_TRUE(a.size() == b.size() &&
                    std::equal(a.begin(), a.end(), b.begin(),
                               [](const placement_t &p, const placement_t &q) {
                                   return p.stencil == q.stencil && p.slot_id == q.slot_id &&
                                          p.x == q.x && p.y == q.y;
                               }))
            << "context " << c << " laid out otherwise than the main context";
    }
}

INSTANTIATE_TEST_SUITE_P(TestJobs, PlacementPresetWorkersTest,
                         ::testing::Values("testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml"));

} // namespace
