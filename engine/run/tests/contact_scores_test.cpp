// Contact scores of imported pieces: the grown outlines that score a position exist once the
// import ends, with values in range, the contexts score against the marker's border strips, and
// a position that touches more of its neighbours and edges scores higher.
#include "position_evaluator.h"

#include "engine_context.h"
#include "manager.h"
#include "model.h"
#include "operations.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_variant.h"

#include "engine_import_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const int32_t side = 100000;   // a 10 cm square
const int32_t width = 400000;  // marker width

class ContactScores : public EngineImportTest
{
  protected:
    void SetUp() override
    {
        EngineImportTest::SetUp();
        ASSERT_EQ(set_main_fabric(width), QRV_OK);
        ASSERT_EQ(set_overlap(0), QRV_OK);
        ASSERT_EQ(set_buffer(2000, 0), QRV_OK);
        const std::vector<int32_t> xy = {0, 0, 0, side, side, side, side, 0};
        int32_t id = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy.data(), 4, 0, &id), QRV_OK);
        for (int s = 0; s < 2; s++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                0, 0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
    }
};

TEST_F(ContactScores, EveryVariantHasScoringShapesAndContextsScoreTheBorders)
{
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    ASSERT_GE(table->total_used, 1);
    evaluation_frame_t frame{};
    frame.model = engine_context.model;
    for (int32_t i = 0; i < table->total_used; i++) {
        int32_t count = 0;
        const scoring_shape_t *shapes =
            evaluation_frame_variant_shapes(&frame, table->index[i], &count);
        ASSERT_NE(shapes, nullptr) << i;
        ASSERT_GE(count, 1) << i;
        for (int32_t k = 0; k < count; k++)
            EXPECT_GT(shapes[k].ring.count, 2) << i << " member " << k;
        // Equal squares grow by one distance, the largest of the preparation: each reaches
        // exactly its grown outline, and its value stays 1.
        EXPECT_DOUBLE_EQ(table->index[i]->base_value, 1.0) << i;
    }
    evaluation_frame_free(&frame);
    // The border strips are made when a layout starts, after the contexts: the contexts keep
    // all three whatever they held when the contexts were made.
    const manager_t *manager = engine_context.manager;
    ASSERT_GE(manager->context_count, 1);
    for (int32_t c = 0; c < manager->context_count; c++)
        EXPECT_EQ(manager->contexts[c].frame.zone_count, 3) << c;
}

// One square placed at the marker's lower edge; the other probed beside it, in the corner it
// makes with the edge, against the edge alone, and in the open.
TEST_F(ContactScores, TouchingMoreScoresHigher)
{
    model_t *model = engine_context.model;
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(build_marker_border_polygons(model), QRV_OK);
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    placement_variant_t *v = table->index[0];

    evaluation_frame_t frame{};
    frame.cell_width = side;
    frame.marker_width = width;
    frame.band_height = width / 3 + 1;
    frame.pair_cache = manager->pair_cache;
    frame.model = model;
    for (int z = 0; z < 3; z++)
        frame.zones[frame.zone_count++] = &model->border_rings[z];
    position_evaluator_t evaluator;
    ASSERT_EQ(1, position_evaluator_init(&frame, &evaluator, manager, nullptr,
                                         manager->overlap->base_distance));
    ASSERT_EQ(1, evaluation_frame_add(&frame, &evaluator));
    int32_t count = 0;
    const scoring_shape_t *shapes = evaluation_frame_variant_shapes(&frame, v, &count);
    ASSERT_NE(shapes, nullptr);
    // The grown ring reaches d past the square on every side: the placed square's outline
    // starts at x = 2 side and lies on the lower edge.
    const int32_t d = (shapes[0].max_x - shapes[0].min_x - side) / 2;
    ASSERT_GT(d, 0) << "the scoring outline is grown";
    const int32_t x0 = 2 * side - shapes[0].min_x - d, y0 = -shapes[0].min_y - d;
    ASSERT_EQ(1, evaluation_frame_place(&frame, v, x0, y0, shapes, count, v->class_index));

    kind_state_t state{};
    eval_piece_t piece{};
    piece.state = &state;
    piece.variant = v;
    const edge_ring_t *rings[1] = {&shapes[0].ring};
    piece.shape_count = 1;
    piece.class_index = -1;
    piece.lowest_x = piece.lowest_y = -1000000;
    piece.highest_y = 1000000;
    evaluator.piece = &piece;
    piece.shape_rings = rings;
    ASSERT_EQ(1, evaluator_load_shape(&evaluator));
    piece.shape_rings = nullptr;

    auto score = [&](int32_t x, int32_t y) {
        candidate_t c{x, y, 0, 0};
        evaluator_score_candidate(&evaluator, &c, &evaluator.shape);
        return c.score;
    };
    const int32_t beside_x = x0 + side, open_y = y0 + side + width / 8;
    const int32_t open = score(x0 + 3 * side / 2, y0 + width / 2);
    const int32_t neighbour = score(beside_x, open_y - side);
    const int32_t corner = score(beside_x, y0);
    const int32_t edge = score(x0 + 3 * side, y0);
    EXPECT_EQ(open, 0);
    EXPECT_GT(neighbour, 0);
    EXPECT_GT(edge, 0);
    EXPECT_GT(corner, neighbour);
    EXPECT_GT(corner, edge);

    evaluator.piece = nullptr;
    position_evaluator_free(&evaluator);
    evaluation_frame_free(&frame);
}

} // namespace
