// The preparation run of end_import: the buffer tuning's factor and values, tuned and untuned
// imports through the operations, the threads an import leaves behind, and repeated imports.
#include <gtest/gtest.h>


#include <cmath>
#include <thread>
#include <vector>

#include "process_threads.h"
#include "engine_import_fixture.h"

#include "engine_context.h"
#include "import_run.h"
#include "operations.h"
#include "piece_classes.h"
#include "stencil_set.h"

namespace
{

TEST(BufferTuning, FactorAndValues)
{
    const struct {
        int32_t s, v, m;
        int32_t value, want;
    } cases[] = {
        {1, 1, 0, 1000, 100},   {1, 1, 0, 300, 50},        {1, 1, 4, 1000, 111},
        {5, 10, 40, 1000, 348}, {20, 50, 150, 1000, 1000}, {20, 50, 150, 37, 50},
    };
    for (const auto &c : cases) {
        int32_t values[3] = {c.value, c.value, c.value};
        double g = 0.0;
        ASSERT_EQ(buffer_tuning_apply(c.s, c.v, c.m, values, &g), 1);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(values[k], c.want) << c.s << " " << c.v << " " << c.m << " value " << c.value;
    }
    double g = 0.0;
    ASSERT_EQ(buffer_tuning_factor(1, 1, 0, &g), 1);
    EXPECT_NEAR(g, 0.1, 1e-12);
    ASSERT_EQ(buffer_tuning_factor(20, 50, 150, &g), 1);
    EXPECT_NEAR(g, 1.0, 1e-12);
    // Beyond the limits nothing is tuned and the values stay.
    for (const auto &beyond : {std::vector<int32_t>{21, 1, 0}, std::vector<int32_t>{1, 51, 0},
                               std::vector<int32_t>{1, 1, 151}}) {
        int32_t values[3] = {1000, 900, 800};
        EXPECT_EQ(buffer_tuning_apply(beyond[0], beyond[1], beyond[2], values, nullptr), 0);
        EXPECT_EQ(values[1], 900);
    }
    // The pieces of the shape-count grade: 30 ends the first and 100 the second, each at the
    // value the next one starts from; the factor never falls as the count grows.
    std::vector<double> by_m;
    for (int32_t m = 0; m <= 150; m++) {
        ASSERT_EQ(buffer_tuning_factor(1, 1, m, &g), 1);
        if (!by_m.empty()) {
            EXPECT_GE(g, by_m.back()) << "m " << m;
        }
        by_m.push_back(g);
    }
    EXPECT_DOUBLE_EQ(by_m[30], by_m[31]);
    EXPECT_DOUBLE_EQ(by_m[100], by_m[101]);
    EXPECT_GT(by_m[32], by_m[31]);
}

// The import goes through the operation table, as the caller's calls do.
class ImportRunTest : public EngineImportTest
{
  protected:
    static int32_t add_shape(const std::vector<int32_t> &xy)
    {
        int32_t id = -1;
        EXPECT_EQ(api().add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id),
                  QRV_OK);
        return id;
    }
    static void add_stencil(int32_t shape, int32_t group, int32_t first_flip = 0)
    {
        ASSERT_EQ(api().begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(api().begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (group >= 0) {
            ASSERT_EQ(api().set_instance_groups(&group, 1), QRV_OK);
        }
        ASSERT_EQ(api().begin_instance_shape_import(1, no_flags, no_flags, 0, first_flip, 0),
                  QRV_OK);
        ASSERT_EQ(api().add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                  1, 0, 0, -1),
                  QRV_OK);
    }
    // Rectangles under quarter turns (rotation code 2) and an L that may be flipped.
    static void import_pieces(int32_t rectangles = 2)
    {
        ASSERT_EQ(api().set_main_fabric(150000), QRV_OK);
        int32_t quarter = -1, flip = -1;
        ASSERT_EQ(api().add_rotation_group(0, 2, &quarter), QRV_OK);
        ASSERT_EQ(api().add_first_flip_group(0, 1, &flip), QRV_OK);
        const int32_t rect = add_shape({0, 0, 9000, 0, 9000, 4000, 0, 4000});
        const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
        for (int32_t i = 0; i < rectangles; i++)
            add_stencil(rect, quarter);
        add_stencil(ell, flip, 1);
    }
    static std::vector<int32_t> concave()
    {
        std::vector<int32_t> out;
        for (int level = 0; level < 3; level++)
            out.push_back(state()->overlap_values[IMPORT_CONCAVE(level)]);
        return out;
    }
};

TEST_F(ImportRunTest, SmallImportIsTunedOnceAndRunsAgain)
{
    import_pieces();
    ASSERT_EQ(concave(), std::vector<int32_t>({1000, 1000, 1000}));
    ASSERT_EQ(api().end_import(), QRV_OK);
    EXPECT_EQ(state()->buffer_tuning, 0);
    const int32_t s = engine_context.stencil_set->stencil_count;
    const int32_t v = engine_context.piece_classes->links.variants.primary_count;
    const int32_t m = piece_classes_mean_shape_count(engine_context.piece_classes);
    EXPECT_EQ(s, 3);
    double g = 0.0;
    ASSERT_EQ(buffer_tuning_factor(s, v, m, &g), 1);
    const int32_t tuned = std::max((int32_t)std::lround(g * 1000.0), 50);
    EXPECT_LT(tuned, 1000);
    EXPECT_EQ(concave(), std::vector<int32_t>({tuned, tuned, tuned}));
    EXPECT_EQ(engine_context.result->head.row_limit, 3);

    // The run count: with the flag set the first run tunes and asks for a second, which
    // prepares with the tuned values and leaves them.
    for (int level = 0; level < 3; level++)
        state()->overlap_values[IMPORT_CONCAVE(level)] = 1000;
    state()->buffer_tuning = 1;
    EXPECT_EQ(run_import(state()), IMPORT_RUN_TUNED);
    EXPECT_EQ(concave(), std::vector<int32_t>({tuned, tuned, tuned}));
    EXPECT_EQ(run_import(state()), IMPORT_RUN_PREPARED);
    EXPECT_EQ(concave(), std::vector<int32_t>({tuned, tuned, tuned}));
    EXPECT_EQ(state()->buffer_tuning, 0);
}

TEST_F(ImportRunTest, UntunedImportsRunOnceAndKeepTheirValues)
{
    // 21 stencils: beyond the tuning; set_buffer with mode 0: no tuning asked for.
    for (const int untuned : {0, 1}) {
        SCOPED_TRACE(untuned == 0 ? "21 stencils" : "set_buffer(300, 0)");
        if (untuned == 1) {
            ASSERT_EQ(api().begin_import(), QRV_OK);
            ASSERT_EQ(api().set_buffer(300, 0), QRV_OK);
        }
        import_pieces(untuned == 0 ? 20 : 2);
        const std::vector<int32_t> values = concave();
        ASSERT_EQ(api().end_import(), QRV_OK);
        EXPECT_EQ(state()->buffer_tuning, 0);
        EXPECT_EQ(concave(), values);
        if (untuned == 0) {
            EXPECT_EQ(engine_context.stencil_set->stencil_count, 21);
            state()->buffer_tuning = 1;
        } else {
            EXPECT_EQ(values, std::vector<int32_t>({300, 300, 300}));
        }
        EXPECT_EQ(run_import(state()), IMPORT_RUN_PREPARED) << "one run";
        EXPECT_EQ(state()->buffer_tuning, 0);
        EXPECT_EQ(concave(), values);
    }
}

// A module the engine could not make at start leaves its pointer empty everywhere it would be
// linked: the preparation then refuses the import (1, no error text of its own) without a
// crash or a thread left running, and once the module is back the next import ends normally.
TEST_F(ImportRunTest, MissingModuleRefusesTheImport)
{
    using Links = std::vector<void **>;
    const struct {
        const char *module;
        Links (*links)(engine_context_t *ctx);
    } cases[] = {
        {"job set-up", [](engine_context_t *ctx) { return Links{(void **)&ctx->job_setup}; }},
        {"pair cache",
         [](engine_context_t *ctx) {
             return Links{(void **)&ctx->pair_cache, (void **)&ctx->manager->pair_cache,
                          (void **)&ctx->piece_classes->relations};
         }},
        {"piece-pair cache",
         [](engine_context_t *ctx) {
             // The model reaches the cache through the context's own pointer (its hooks).
             return Links{(void **)&ctx->piece_pair_cache, (void **)&ctx->manager->piece_pair_cache,
                          (void **)&ctx->piece_classes->links.pair_cache};
         }},
        {"group states",
         [](engine_context_t *ctx) {
             return Links{(void **)&ctx->group_states, (void **)&ctx->manager->group_states,
                          (void **)&ctx->piece_classes->links.group_states};
         }},
        {"formulas",
         [](engine_context_t *ctx) {
             return Links{(void **)&ctx->formulas, (void **)&ctx->model->formulas,
                          (void **)&ctx->manager->formulas};
         }},
    };
    // A thread started and joined first: a sanitizer's helper thread is then already counted.
    std::thread([] {}).join();
    const int32_t before = process_thread_count();
    ASSERT_GT(before, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        // A fresh engine: the module is missing before anything was prepared in it.
        deinit_engine();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(api().begin_import(), QRV_OK);
        const Links links = c.links(&engine_context);
        std::vector<void *> saved;
        for (void **link : links) {
            saved.push_back(*link);
            *link = nullptr;
        }
        import_pieces();
        EXPECT_EQ(api().end_import(), QRV_WRONG_STATE);
        EXPECT_EQ(state()->latched, 1);
        EXPECT_EQ(state()->error_index, 0) << "no error text of its own";
        // The failed run closed its preparation threads too.
        EXPECT_TRUE(process_threads_settle_at(
            before + engine_context.manager->candidate_pool.done_list.count));
        for (size_t i = 0; i < links.size(); i++)
            *links[i] = saved[i];
        ASSERT_EQ(api().begin_import(), QRV_OK);
        import_pieces();
        ASSERT_EQ(api().end_import(), QRV_OK);
        EXPECT_EQ(engine_context.result->head.row_limit, 3);
    }
}

// The preparation threads end with the run; only the candidate pool's parked workers stay,
// and repeated imports neither add threads nor (under the leak checker) memory.
TEST_F(ImportRunTest, RepeatedImportsLeaveOnlyTheCandidateWorkers)
{
    // A thread started and joined first: a sanitizer's helper thread, made with the first
    // thread of the process, is then already counted.
    std::thread([] {}).join();
    const int32_t before = process_thread_count();
    ASSERT_GT(before, 0);
    for (int cycle = 0; cycle < 20; cycle++) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        if (cycle > 0) {
            ASSERT_EQ(api().begin_import(), QRV_OK);
        }
        import_pieces(1 + cycle % 3);
        ASSERT_EQ(api().end_import(), QRV_OK);
        const manager_t *manager = engine_context.manager;
        EXPECT_TRUE(process_threads_settle_at(before + manager->candidate_pool.done_list.count));
        EXPECT_EQ(engine_context.result->head.row_limit, 2 + cycle % 3);
    }
}

} // namespace
