// The overlap memo of a position evaluator: the table against a plain map of the latest stores,
// and candidate scores taken through the memo against scores taken without it, over seeded
// random placements and repeated candidates.
#include "overlap_memo.h"
#include "position_evaluator.h"

#include "engine_context.h"
#include "manager.h"
#include "model.h"
#include "operations.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_variant.h"

#include "position_evaluator_support.h"

#include "engine_import_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace
{

typedef std::tuple<const edge_ring_t *, const edge_ring_t *, int32_t, int32_t> MemoKey;

// Keys from a few rings and a small range of offsets repeat often and crowd the sets, so that
// finds meet evicted, refreshed and overwritten entries; a found measure must always be the
// latest stored for exactly that key, and a new serial forgets everything.
TEST(OverlapMemo, FindsOnlyTheLatestMeasureOfTheSameKey)
{
    edge_ring_t rings[6] = {};
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> ring(0, 5), offset(-20, 20), op(0, 3);
    overlap_memo_t memo;
    overlap_memo_init(&memo);
    std::map<MemoKey, int64_t> latest;
    uint64_t serial = 1;
    int found = 0;
    for (int step = 0; step < 400000; step++) {
        const MemoKey key{&rings[ring(rng)], &rings[ring(rng)], offset(rng), offset(rng)};
        const edge_ring_t *moving = std::get<0>(key), *fixed = std::get<1>(key);
        const int32_t x = std::get<2>(key), y = std::get<3>(key);
        if (step == 200000) { // the frame's shapes were freed and made again
            serial++;
            latest.clear();
        }
        if (op(rng) == 0) {
            const int64_t measure = (int64_t)rng() % 100000 - 1000;
            overlap_memo_store(&memo, serial, moving, fixed, x, y, measure);
            latest[key] = measure;
        } else {
            int64_t measure = -77;
            if (overlap_memo_find(&memo, serial, moving, fixed, x, y, &measure)) {
                found++;
                const auto it = latest.find(key);
                ASSERT_NE(it, latest.end()) << "step " << step;
                ASSERT_EQ(it->second, measure) << "step " << step;
            }
        }
    }
    EXPECT_GT(found, 10000); // the property was put to the test
    // Without a serial or a moving ring nothing is kept.
    overlap_memo_store(&memo, 0, &rings[0], &rings[1], 5, 5, 42);
    overlap_memo_store(&memo, serial, nullptr, &rings[1], 6, 6, 43);
    int64_t measure = 0;
    EXPECT_EQ(0, overlap_memo_find(&memo, serial, nullptr, &rings[1], 6, 6, &measure));
    EXPECT_EQ(0, overlap_memo_find(&memo, 0, &rings[0], &rings[1], 5, 5, &measure));
    overlap_memo_free(&memo);
    EXPECT_EQ(0, overlap_memo_find(&memo, serial, &rings[0], &rings[1], 5, 5, &measure));
}

const int32_t square_side = 100000;  // a 10 cm square
const int32_t marker_width = 400000; // marker width

class OverlapMemoScores : public EngineImportTest
{
  protected:
    void SetUp() override
    {
        EngineImportTest::SetUp();
        ASSERT_EQ(set_main_fabric(marker_width), QRV_OK);
        ASSERT_EQ(set_overlap(0), QRV_OK);
        ASSERT_EQ(set_buffer(2000, 0), QRV_OK);
        // A square and a notched outline, so that common areas are not all rectangles.
        const std::vector<int32_t> square = {0,           0,           0,           square_side,
                                             square_side, square_side, square_side, 0};
        const std::vector<int32_t> notched = {
            0,           0,           0, square_side, square_side / 2, square_side / 3, square_side,
            square_side, square_side, 0};
        int32_t ids[2] = {-1, -1};
        ASSERT_EQ(add_geometric_shape_int_points(square.data(), 4, 0, &ids[0]), QRV_OK);
        ASSERT_EQ(add_geometric_shape_int_points(notched.data(), 5, 0, &ids[1]), QRV_OK);
        for (int s = 0; s < 2; s++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(ids[s], 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                1, 0, 0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
    }

    // A frame over the marker's borders, with two evaluators of the same piece in it: the one
    // under test and its reference.
    void open_two_evaluators(evaluation_frame_t &frame, position_evaluator_t &tested,
                             position_evaluator_t &reference)
    {
        model_t *model = engine_context.model;
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(build_marker_border_polygons(model), QRV_OK);
        ASSERT_GE(engine_context.piece_classes->links.variants.total_used, 2);
        frame.cell_width = square_side;
        frame.marker_width = marker_width;
        frame.band_height = marker_width / 3 + 1;
        frame.pair_cache = manager->pair_cache;
        frame.model = model;
        for (int z = 0; z < 3; z++)
            frame.zones[frame.zone_count++] = &model->border_rings[z];
        const int32_t d = manager->overlap->base_distance;
        ASSERT_EQ(1, position_evaluator_init(&frame, &tested, manager, nullptr, d));
        ASSERT_EQ(1, position_evaluator_init(&frame, &reference, manager, nullptr, d));
        ASSERT_EQ(1, evaluation_frame_add(&frame, &tested));
        ASSERT_EQ(1, evaluation_frame_add(&frame, &reference));
    }
};

// Candidates drawn from a small set repeat, so most scores after the first few come from the
// memo; each must equal the score of an evaluator whose moving shape has no source and so
// measures every time. Far candidates push the moving ring past the coordinate range, after
// which it is no longer its source moved and must not be answered from the memo.
TEST_F(OverlapMemoScores, ScoresThroughTheMemoEqualFreshMeasures)
{
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    evaluation_frame_t frame{};
    position_evaluator_t memoised, fresh;
    open_two_evaluators(frame, memoised, fresh);
    if (HasFatalFailure())
        return;

    std::mt19937 rng(77);
    std::uniform_int_distribution<int32_t> px(0, 8 * square_side),
        py(0, marker_width - square_side);
    for (int i = 0; i < 12; i++) {
        placement_variant_t *v = table->index[i % 2];
        int32_t count = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(&frame, v, &count);
        ASSERT_NE(shapes, nullptr);
        ASSERT_EQ(1, evaluation_frame_place(&frame, v, px(rng), py(rng), shapes, count, -1));
    }
    ASSERT_NE(frame.shape_serial, 0u);

    // Columns and rows of candidates: keys that differ in one part only.
    std::vector<candidate_t> pool;
    std::vector<int32_t> xs, ys;
    for (int i = 0; i < 6; i++) {
        xs.push_back(px(rng));
        ys.push_back(py(rng));
    }
    for (int32_t x : xs)
        for (int32_t y : ys)
            pool.push_back(candidate_t{x, y, 0, 0});
    pool.push_back(candidate_t{INT32_MAX - square_side / 2, 0, 0, 0});
    pool.push_back(candidate_t{INT32_MIN + square_side / 2, py(rng), 0, 0});
    // A ring at the end of the coordinate range: a measure against it moves the moving ring
    // past the range.
    RingShape far(square_side, square_side);
    edge_ring_translate(&far.shape.ring, INT32_MAX - square_side, 0);
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    for (int kind = 0; kind < 2; kind++) {
        int32_t count = 0;
        const scoring_shape_t *shapes =
            evaluation_frame_variant_shapes(&frame, table->index[kind], &count);
        ASSERT_NE(shapes, nullptr);
        const edge_ring_t *rings[1] = {&shapes[0].ring};
        kind_state_t state{};
        eval_piece_t piece{};
        piece.state = &state;
        piece.variant = table->index[kind];
        piece.shape_rings = rings;
        piece.shape_count = 1;
        piece.class_index = -1;
        for (position_evaluator_t *e : {&memoised, &fresh}) {
            e->piece = &piece;
            ASSERT_EQ(1, evaluator_load_shape(e));
        }
        for (int k = 0; k < 600; k++) {
            if (k % 200 == 0) { // a reload makes the moving shape its source's again
                ASSERT_EQ(1, evaluator_load_shape(&memoised));
                ASSERT_EQ(1, evaluator_load_shape(&fresh));
            }
            if (k == 300) {
                // Clamped points are not the source's moved (nor the points they were before:
                // both shapes take the same move, and the memo must not answer for either).
                ASSERT_NE(memoised.shape.source, nullptr);
                scoring_overlap_measure(&memoised.shape, square_side, square_side, &shapes[0].ring);
                EXPECT_NE(memoised.shape.source, nullptr);
                for (position_evaluator_t *e : {&memoised, &fresh})
                    scoring_overlap_measure(&e->shape, INT32_MAX - square_side / 2, 0,
                                            &far.shape.ring);
                EXPECT_EQ(memoised.shape.source, nullptr);
            }
            fresh.shape.source = nullptr;
            candidate_t a = pool[pick(rng)], b = a;
            evaluator_score_candidate(&memoised, &a, &memoised.shape);
            evaluator_score_candidate(&fresh, &b, &fresh.shape);
            ASSERT_EQ(a.score, b.score)
                << "kind " << kind << ", candidate " << k << " at " << a.x << "," << a.y;
        }
        for (position_evaluator_t *e : {&memoised, &fresh})
            e->piece = nullptr;
    }
    EXPECT_NE(memoised.memo.entries, nullptr); // the scores above went through the memo
    position_evaluator_free(&memoised);
    position_evaluator_free(&fresh);
    evaluation_frame_free(&frame);
    EXPECT_EQ(frame.shape_serial, 0u);
}

// A candidate's score through the frame's grid (its columns, bands, and the shapes that could
// meet it gathered in batches whose memo sets are fetched ahead) is the zones' measures plus the
// plain sum over every placed shape. Crowded bands, so that most filed shapes of a visited band
// lie beside the candidate, and candidates on and around the placed pieces, in and beyond the
// marker.
TEST_F(OverlapMemoScores, GridScoresEqualThePlainSumOverEveryPlacedShape)
{
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    evaluation_frame_t frame{};
    position_evaluator_t gridded, plain;
    open_two_evaluators(frame, gridded, plain);
    if (HasFatalFailure())
        return;

    struct Placed {
        int32_t x, y;
        const scoring_shape_t *shapes;
        int32_t count;
    };
    std::vector<Placed> placed;
    std::mt19937 rng(4401);
    std::uniform_int_distribution<int32_t> px(0, 10 * square_side),
        py(-square_side / 2, marker_width - square_side / 2);
    for (int i = 0; i < 240; i++) {
        placement_variant_t *v = table->index[rng() % 2];
        int32_t count = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(&frame, v, &count);
        ASSERT_NE(shapes, nullptr);
        const Placed p{px(rng), py(rng), shapes, count};
        ASSERT_EQ(1, evaluation_frame_place(&frame, v, p.x, p.y, shapes, count, -1));
        placed.push_back(p);
    }

    std::uniform_int_distribution<int32_t> near(-square_side, square_side);
    std::uniform_int_distribution<size_t> pick(0, placed.size() - 1);
    int met = 0, most_met = 0;
    for (int kind = 0; kind < 2; kind++) {
        int32_t count = 0;
        const scoring_shape_t *shapes =
            evaluation_frame_variant_shapes(&frame, table->index[kind], &count);
        ASSERT_NE(shapes, nullptr);
        const edge_ring_t *rings[1] = {&shapes[0].ring};
        kind_state_t state{};
        eval_piece_t piece{};
        piece.state = &state;
        piece.variant = table->index[kind];
        piece.shape_rings = rings;
        piece.shape_count = 1;
        piece.class_index = -1;
        for (position_evaluator_t *e : {&gridded, &plain}) {
            e->piece = &piece;
            ASSERT_EQ(1, evaluator_load_shape(e));
        }
        for (int k = 0; k < 1500; k++) {
            const Placed &at = placed[pick(rng)];
            candidate_t c{geom_clamp_coord((int64_t)at.x + near(rng)),
                          geom_clamp_coord((int64_t)at.y + near(rng)), 0, 0};
            if (k % 5 == 0) // anywhere, also past the marker's ends
                c = candidate_t{near(rng) * 12, near(rng) * 3, 0, 0};
            evaluator_score_candidate(&gridded, &c, &gridded.shape);
            plain.shape.source = nullptr;
            int64_t sum = 0;
            for (int z = 0; z < frame.zone_count; z++)
                sum += scoring_overlap_measure(&plain.shape, c.x, c.y, frame.zones[z]);
            int64_t with_placed = 0;
            int shapes_met = 0;
            for (const Placed &p : placed)
                for (int32_t s = 0; s < p.count; s++) {
                    const int64_t measure = scoring_overlap_measure(
                        &plain.shape, geom_clamp_coord((int64_t)c.x - p.x),
                        geom_clamp_coord((int64_t)c.y - p.y), &p.shapes[s].ring);
                    with_placed += measure;
                    shapes_met += measure != 0;
                }
            met += with_placed != 0;
            most_met = std::max(most_met, shapes_met);
            ASSERT_EQ(c.score, sum + with_placed)
                << "kind " << kind << ", candidate " << k << " at " << c.x << "," << c.y;
        }
        for (position_evaluator_t *e : {&gridded, &plain})
            e->piece = nullptr;
    }
    EXPECT_GT(met, 1500); // most candidates met placed shapes
    // Some candidates meet more shapes than the walk gathers before it measures them.
    EXPECT_GT(most_met, 16);
    position_evaluator_free(&gridded);
    position_evaluator_free(&plain);
    evaluation_frame_free(&frame);
}

// The border zones are remade in place when the marker's width changes: the same ring records at
// new points. Candidates along the borders, scored through the memo before and after each change
// and back, must equal fresh measures: a memo answer for a zone is only good for its points of
// the time.
TEST_F(OverlapMemoScores, ZoneScoresFollowBordersRemadeInPlace)
{
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    evaluation_frame_t frame{};
    position_evaluator_t memoised, fresh;
    open_two_evaluators(frame, memoised, fresh);
    if (HasFatalFailure())
        return;
    model_t *model = engine_context.model;
    // The width the borders are made for: the marker's parameters, else the import state's.
    const marker_params_t *held = model->marker;
    marker_params_t params{};
    if (held != nullptr) {
        params = *held;
        model->marker = &params;
    }
    int32_t *width = held != nullptr ? &params.marker_width : &model->import_state->marker_width;
    int32_t count = 0;
    const scoring_shape_t *shapes =
        evaluation_frame_variant_shapes(&frame, table->index[0], &count);
    ASSERT_NE(shapes, nullptr);
    ASSERT_NE(frame.shape_serial, 0u);
    const edge_ring_t *rings[1] = {&shapes[0].ring};
    kind_state_t state{};
    eval_piece_t piece{};
    piece.state = &state;
    piece.variant = table->index[0];
    piece.shape_rings = rings;
    piece.shape_count = 1;
    piece.class_index = -1;
    for (position_evaluator_t *e : {&memoised, &fresh}) {
        e->piece = &piece;
        ASSERT_EQ(1, evaluator_load_shape(e));
    }
    // Candidates across the near end and both sides of the widest marker: each overlaps a
    // border strip by a part that the width decides for the far side.
    std::vector<candidate_t> pool;
    for (int32_t x : {-square_side / 3, 0, 2 * square_side})
        for (int32_t y : {-square_side / 4, 0, marker_width - square_side,
                          marker_width - square_side / 2, marker_width + square_side / 3})
            pool.push_back(candidate_t{x, y, 0, 0});
    int zone_scores = 0;
    for (int32_t w : {marker_width, marker_width - square_side / 3, marker_width,
                      marker_width + square_side / 5}) {
        *width = w;
        ASSERT_EQ(build_marker_border_polygons(model), QRV_OK);
        for (int pass = 0; pass < 2; pass++) // the second pass is answered from the memo
            for (const candidate_t &c : pool) {
                candidate_t a = c, b = c;
                evaluator_score_candidate(&memoised, &a, &memoised.shape);
                fresh.shape.source = nullptr;
                evaluator_score_candidate(&fresh, &b, &fresh.shape);
                ASSERT_EQ(a.score, b.score) << "width " << w << " at " << c.x << "," << c.y;
                zone_scores += a.score != 0;
            }
    }
    *width = marker_width;
    model->marker = held;
    ASSERT_EQ(build_marker_border_polygons(model), QRV_OK);
    EXPECT_GT(zone_scores, 16);
    EXPECT_NE(memoised.memo.entries, nullptr);
    for (position_evaluator_t *e : {&memoised, &fresh})
        e->piece = nullptr;
    position_evaluator_free(&memoised);
    position_evaluator_free(&fresh);
    evaluation_frame_free(&frame);
}

} // namespace
