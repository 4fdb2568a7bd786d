// A draft's grid fill is learnt copy after copy in one pass of each kind: a copy flags the
// candidates it rules out (they leave the lists when the fill ends) and passes over the blocks of
// candidates beyond its reach; scoring passes over the blocks of filed shapes out of reach. The
// layouts must be those of learning each copy alone, closing the lists over it, and of scoring
// against every filed shape: on one thread (candidates left unscored for the choice) and on
// several (every candidate scored in the rounds).
#include <sched.h>

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "process_threads.h"

#include "callback_words.h"
#include "engine_context.h"
#include "nesting_thread.h"
#include "operations.h"
#include "placement.h"
#include "placement_context.h"
#include "position_evaluator.h"
#include "draft_test_support.h"
#include "stencil_builder.h"

namespace
{

CallbackWords words;

void word8()
{
    words.note(8);
}

constexpr int32_t kWidth = 200000;

// A step-and-repeat item's steps as fractions of its size (0: no step that way).
struct GridCase {
    const char *name;
    double dx, dy;
};

// Seeded pieces of 1 to 4 cm, one stencil each, and one step-and-repeat item of 4 to 8 mm
// across, stepped as the case says, on a 20 cm marker.
void import_grid_job(uint32_t seed, const GridCase &grid, int pieces)
{
    std::mt19937 rng(seed);
    ASSERT_EQ(begin_import(), QRV_OK);
    const std::vector<int32_t> item = wobbly_outline(rng, 2000, 4000, 5000);
    int32_t item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(item.data(), (int32_t)item.size() / 2, 0, &item_id),
              QRV_OK);
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 3000, 2000,
                                                       (int32_t)(grid.dx * 8000),
                                                       (int32_t)(grid.dy * 8000)),
              QRV_OK);
    std::vector<int32_t> ids;
    ASSERT_NO_FATAL_FAILURE(add_wobbly_shapes(rng, pieces, &ids));
    ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_stencils_of(ids));
}

// The stencil by its import id: each draft has an engine of its own.
struct Placed {
    int32_t stencil, kind, x, y;
    uint32_t slot;
    bool operator==(const Placed &o) const
    {
        return stencil == o.stencil && kind == o.kind && x == o.x && y == o.y && slot == o.slot;
    }
};

class GridLearning : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pinned = process_pin_first_processors(&saved, 2);
        ASSERT_GT(pinned, 0);
        restore = true;
    }
    void TearDown() override
    {
        evaluation_grid_batching = 1;
        evaluation_score_blocks = 1;
        if (restore)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    // The main context's placements after a draft of the job, grid copies included.
    void draft(uint32_t seed, const GridCase &grid, int32_t threads, int passing_over,
               std::vector<Placed> &placed)
    {
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        words.clear();
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, (qrv_callback_word_t)word8), QRV_OK);
        ASSERT_NO_FATAL_FAILURE(import_grid_job(seed, grid, 14));
        ASSERT_EQ(set_thread_count(threads), QRV_OK);
        evaluation_grid_batching = passing_over;
        evaluation_score_blocks = passing_over;
        ASSERT_NO_FATAL_FAILURE(draft_to_its_end(words));
        const placement_context_t *context = engine_context.manager->main_context;
        ASSERT_NE(context, nullptr);
        placed.clear();
        for (int32_t i = 0; i < context->list.count; i++) {
            const placement_t &p = context->list.items[i];
            placed.push_back({p.stencil != nullptr ? p.stencil->id : -1, p.kind, p.x, p.y,
                              p.slot_id});
        }
        deinit_engine();
        engine_library_detach();
    }
    cpu_set_t saved;
    bool restore = false;
    int pinned = 0;
};

// Dense columns with room for pieces between them (their copies a little apart, or
// overlapping), a single column, a row along the bottom, a sparse lattice; seeded jobs on one
// thread and on two.
TEST_F(GridLearning, BatchedFillLaysTheLayoutOfCopyByCopyLearning)
{
    const GridCase cases[] = {{"dense columns", 12.0, 1.1}, {"overlapping copies", 12.0, 0.7},
                              {"one column", 0.0, 1.3},     {"a row", 1.5, 0.0},
                              {"sparse lattice", 5.0, 2.5}};
    const int32_t thread_counts[] = {1, 2};
    for (const GridCase &grid : cases)
        for (uint32_t seed = 1; seed <= 2; seed++)
            for (int32_t threads : thread_counts) {
                if (threads > pinned)
                    continue;
                SCOPED_TRACE(testing::Message() << grid.name << ", seed " << seed << ", "
                                                << threads << " thread(s)");
                std::vector<Placed> alone, batched;
                ASSERT_NO_FATAL_FAILURE(draft(seed, grid, threads, 0, alone));
                ASSERT_NO_FATAL_FAILURE(draft(seed, grid, threads, 1, batched));
                int32_t copies = 0, pieces = 0;
                for (const Placed &p : alone)
                    (p.kind == PLACEMENT_KIND_GRID ? copies : pieces)++;
                EXPECT_GT(copies, 1);
                EXPECT_GT(pieces, 0);
                EXPECT_TRUE(alone == batched) << "passing over blocks changed the layout";
            }
}

} // namespace
