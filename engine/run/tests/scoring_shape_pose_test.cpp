// The scoring shape of every variant wraps its piece where the piece lies: the grown ring of a
// turned or flipped piece reaches as far beyond the variant's box on the left as on the right and
// below as above, so that contact scores measure what touches the piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "manager_solutions.h"
#include "placement_context.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "run_reporting.h"
#include "stencil_set.h"

namespace
{

class ScoringShapePoseTest : public EngineImportTest
{
  protected:
    static constexpr int32_t kWidth = 1000000;

    /* One stencil per outline, turning by quarter turns with both flips allowed. */
    void import_outlines(const std::vector<std::vector<int32_t>> &outlines)
    {
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_rotation_group(0, 2, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 1, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 1, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        for (const std::vector<int32_t> &xy : outlines) {
            int32_t shape = -1;
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0,
                                                     &shape),
                      QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 2000,
                                                                1, 1, 0, 0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
        for (int32_t row = 0; row < (int32_t)outlines.size(); row++)
            ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        manager_load_solution(manager, &manager->working_solution);
        placement_context_start(manager->main_context);
    }
};

/* Outlines whose boxes do not start at their origin, so that every turn and flip moves the box:
 * a rectangle off the origin, an L around it and a rectangle left of and below it. All their
 * edges run along the axes, so the grown ring's box is the variant's box grown alike on its
 * left and right and alike below and above. */
TEST_F(ScoringShapePoseTest, GrownRingOfEveryOrientationSurroundsItsPieceEvenly)
{
    const std::vector<std::vector<int32_t>> outlines = {
        {30000, 10000, 230000, 10000, 230000, 110000, 30000, 110000},
        {-50000, -20000, 150000, -20000, 150000, 40000, 10000, 40000, 10000, 180000, -50000,
         180000},
        {-260000, -90000, -20000, -90000, -20000, -10000, -260000, -10000},
    };
    ASSERT_NO_FATAL_FAILURE(import_outlines(outlines));
    manager_t *manager = engine_context.manager;
    evaluation_frame_t *frame = &manager->main_context->frame;
    const variant_table_t *table = engine_context.stencil_set->variants;
    ASSERT_NE(table, nullptr);
    int32_t checked = 0;
    for (int32_t v = 0; v < table->total_used; v++) {
        const placement_variant_t *variant = table->index[v];
        if (variant == nullptr || variant->kind == nullptr)
            continue;
        int32_t count = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(frame, variant, &count);
        if (shapes == nullptr || count < 1 || shapes[0].ring.count == 0)
            continue;
        SCOPED_TRACE(testing::Message() << "variant " << v << ", extent " << variant->x_extent
                                        << " x " << variant->y_extent);
        const scoring_shape_t &s = shapes[0];
        const int64_t left = -(int64_t)s.min_x, right = (int64_t)s.max_x - variant->x_extent;
        const int64_t below = -(int64_t)s.min_y, above = (int64_t)s.max_y - variant->y_extent;
        EXPECT_GT(left, 0);
        EXPECT_GT(below, 0);
        /* the offset's corners may cut a few micrometres off an end; a misplaced ring is off
         * by a share of the piece */
        const int64_t tolerance = std::max<int64_t>(left, 0) / 20;
        EXPECT_LE(std::llabs(left - right), tolerance) << left << " left, " << right << " right";
        EXPECT_LE(std::llabs(below - above), tolerance) << below << " below, " << above << " above";
        checked++;
    }
    /* two for each rectangle, four for the L */
    EXPECT_GE(checked, 8);
}

} // namespace
