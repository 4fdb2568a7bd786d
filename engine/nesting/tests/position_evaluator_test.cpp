// Position evaluator: cells, the free test on hand-built grids, the scoring grid against a
// brute-force sum over every placed shape, and the matching penalty against the angle of the
// matching line.
#include "position_evaluator.h"

#include "edge_ring.h"
#include "polygon.h"

#include "../../foundation/tests/chain_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

std::vector<point_t> rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {pt(x0, y0), pt(x0, y1), pt(x1, y1), pt(x1, y0)};
}

// A pair shape whose outline box starts at the origin (no holes, no bands).
struct PairShape {
    nfp_shape_t shape;
    chain_builder_t builder;
    PairShape(const std::vector<point_t> &points, int32_t clearance)
    {
        std::memset(&shape, 0, sizeof(shape));
        chain_builder_init(&builder, 0);
        shape.outline.point_count = (int16_t)points.size();
        shape.outline.points = (point_t *)std::malloc(points.size() * sizeof(point_t));
        std::memcpy(shape.outline.points, points.data(), points.size() * sizeof(point_t));
        builder.target = &shape.outline;
        builder.record_extents = true;
        chain_set_build(&builder);
        shape.outline.limit_x = shape.outline.extent_x - clearance;
        shape.outline.limit_y = shape.outline.extent_y - clearance;
    }
    ~PairShape()
    {
        chain_set_free(&shape.outline);
        chain_builder_free(&builder);
    }
    PairShape(const PairShape &) = delete;
};

pair_relation_t single_relation(nfp_shape_t *shape)
{
    pair_relation_t r;
    std::memset(&r, 0, sizeof(r));
    r.shape = shape;
    r.part_count = 1;
    r.single = 1;
    r.computed = 1;
    return r;
}

// A frame of one evaluator over one piece record with an empty kind state.
struct Bench {
    evaluation_frame_t frame{};
    position_evaluator_t evaluator{};
    kind_state_t state{};
    eval_piece_t piece{};
    static constexpr int32_t d = 30;
    Bench(int32_t cell_width = 1000, int32_t marker_width = 3000)
    {
        frame.cell_width = cell_width;
        frame.marker_width = marker_width;
        frame.d = d;
        frame.band_height = (marker_width + d) / 3 + 1;
        EXPECT_EQ(1, position_evaluator_init(&frame, &evaluator, nullptr, nullptr, d));
        frame.evaluators = &evaluator;
        frame.evaluator_count = 1;
        piece.state = &state;
        piece.lowest_x = 100;
        piece.lowest_y = -30;
        piece.highest_y = marker_width + 1000;
        piece.class_index = -1;
        evaluator.piece = &piece;
    }
    ~Bench()
    {
        eval_piece_free(&piece);
        position_evaluator_free(&evaluator);
        score_grid_free(&frame.grid);
    }
    void file(const pair_relation_t *relation, int32_t x, int32_t y)
    {
        placed_relation_t entry{relation, x, y};
        eval_cell_t cell;
        grid_cell_of_point(x + placed_relation_width(&entry), &cell, &frame,
                           y + placed_relation_height(&entry));
        ASSERT_EQ(1, piece_grid_add(&piece.grid, &cell, &entry));
    }
};

TEST(PositionEvaluatorCells, ColumnsAndBands)
{
    Bench bench(1000, 3000); // band height 1011
    struct {
        int32_t x, y, column, band;
    } rows[] = {
        {-5, -5, 0, 0},       {999, 1010, 0, 0},  {1000, 1011, 1, 1}, {2500, 2022, 2, 2},
        {0, 3000, 0, 2},      {0, 3001, 0, 2},    {0, 50000, 0, 2},   {1999999, 0, 1999, 0},
    };
    for (const auto &r : rows) {
        eval_cell_t cell;
        grid_cell_of_point(r.x, &cell, &bench.frame, r.y);
        EXPECT_EQ(r.column, cell.column) << r.x << "," << r.y;
        EXPECT_EQ(r.band, cell.band) << r.x << "," << r.y;
        EXPECT_EQ(cell.column + 1, cell.next_column);
        EXPECT_EQ(cell.band + 1, cell.next_band);
    }
    // A cell width of 0 reads as 1 rather than dividing by it.
    bench.frame.cell_width = 0;
    eval_cell_t cell;
    grid_cell_of_point(7, &cell, &bench.frame, 0);
    EXPECT_EQ(7, cell.column);
}

TEST(PositionEvaluatorFree, RangesLimitAndColumns)
{
    Bench bench;
    // Lowest allowed x passes, one unit less does not; the y range is closed at both ends.
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 100, 0, nullptr));
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 99, 0, nullptr));
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 100, -30, nullptr));
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 100, -31, nullptr));
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 100, 4000, nullptr));
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 100, 4001, nullptr));
    // The x limit's minimum applies only while the limit is on.
    bench.frame.min_x = 500;
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 499, 0, nullptr));
    bench.frame.limit_on = 1;
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 499, 0, nullptr));
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 500, 0, nullptr));
}

TEST(PositionEvaluatorFree, GridColumnsBandsAndRelations)
{
    Bench bench(1000, 3000);
    pair_relation_t colliding{};
    ASSERT_TRUE(pair_relation_make_colliding(&colliding));
    // An always-colliding entry filed in column 0, band 0.
    bench.file(&colliding, 0, 0);
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 500, 500, nullptr));
    // Columns beyond every entry are free without a test, and so is band 2 above the width.
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 1000, 500, nullptr));
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 500, 3001, nullptr));
    EXPECT_EQ(0, evaluator_position_free(&bench.evaluator, 500, 1010, nullptr));
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, 500, 1011, nullptr));
    pair_relation_release(&colliding);

    // A real relation: a 1000 x 1000 pair shape at (1500, 200), clearance d + 1.
    Bench real(1000, 3000);
    PairShape square(rect(0, 0, 1000, 1000), Bench::d + 1);
    pair_relation_t relation = single_relation(&square.shape);
    real.file(&relation, 1500, 200);
    struct {
        int32_t x, y, free;
    } rows[] = {
        {2000, 700, 0},  // deep inside
        {1400, 700, 1},  // left of the shape
        {2000, 1300, 1}, // above it
        {1520, 700, 1},  // within the clearance of its left side
        {1540, 700, 0},  // just past the clearance
        {2600, 700, 1},  // right of it: a column it reaches, a position it does not
    };
    for (const auto &r : rows)
        EXPECT_EQ(r.free, evaluator_position_free(&real.evaluator, r.x, r.y, nullptr))
            << r.x << "," << r.y;
    // The exempt entry is skipped once, and only for a computed single polygon.
    placed_relation_t exempt{&relation, 1500, 200};
    EXPECT_EQ(1, evaluator_position_free(&real.evaluator, 2000, 700, &exempt));
    real.file(&relation, 1500, 200);
    EXPECT_EQ(0, evaluator_position_free(&real.evaluator, 2000, 700, &exempt));
    relation.computed = 0;
    Bench again(1000, 3000);
    again.file(&relation, 1500, 200);
    EXPECT_EQ(0, evaluator_position_free(&again.evaluator, 2000, 700, &exempt));
    // The never-colliding relation lets everything through.
    pair_relation_t empty{};
    Bench open(1000, 3000);
    open.file(&empty, 0, 0);
    EXPECT_EQ(1, evaluator_position_free(&open.evaluator, 500, 500, nullptr));
}

TEST(PositionEvaluatorGrid, RightEndOfTheLastColumn)
{
    Bench bench(1000, 3000);
    EXPECT_EQ(0, grid_right_end(&bench.piece.grid));
    PairShape a(rect(0, 0, 700, 300), 0), b(rect(0, 0, 400, 300), 0);
    pair_relation_t ra = single_relation(&a.shape), rb = single_relation(&b.shape);
    bench.file(&ra, 100, 0);    // ends at 800: column 0
    bench.file(&ra, 1500, 0);   // ends at 2200: column 2
    bench.file(&rb, 1700, 2500); // ends at 2100: column 2, band 2
    EXPECT_EQ(2200, grid_right_end(&bench.piece.grid));
}

// ---- Scoring -----------------------------------------------------------------------------------

struct RingShape {
    scoring_shape_t shape{};
    RingShape(int32_t w, int32_t h)
    {
        polygon_t polygon;
        polygon_init(&polygon);
        const std::vector<point_t> points = rect(0, 0, w, h);
        polygon_set_points(&polygon, (int32_t)points.size(), points.data());
        polygon_update_box(&polygon);
        EXPECT_EQ(1, edge_ring_from_polygon(&shape.ring, &polygon));
        polygon_free(&polygon);
        shape.max_x = w;
        shape.max_y = h;
    }
    ~RingShape() { edge_ring_free(&shape.ring); }
    RingShape(const RingShape &) = delete;
};

int64_t common_area(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by,
                    int32_t bw, int32_t bh)
{
    const int64_t w = std::max<int64_t>(0, std::min<int64_t>(ax + aw, bx + bw) - std::max(ax, bx));
    const int64_t h = std::max<int64_t>(0, std::min<int64_t>(ay + ah, by + bh) - std::max(ay, by));
    return w * h;
}

TEST(PositionEvaluatorScoring, TouchingBoxesScoreZeroOverlapScoresItsArea)
{
    RingShape moving(2048, 2048), fixed_shape(2048, 2048);
    edge_ring_translate(&fixed_shape.shape.ring, 5000, 1000);
    const edge_ring_t *fixed = &fixed_shape.shape.ring;
    EXPECT_EQ(0, scoring_overlap_measure(&moving.shape, 5000 - 2048, 1000, fixed)); // left
    EXPECT_EQ(0, scoring_overlap_measure(&moving.shape, 5000, 1000 + 2048, fixed)); // above
    EXPECT_EQ(0, scoring_overlap_measure(&moving.shape, 5000 + 2048, 1000 + 2048, fixed));
    EXPECT_EQ(4, scoring_overlap_measure(&moving.shape, 5000, 1000, fixed));
    EXPECT_EQ(2, scoring_overlap_measure(&moving.shape, 5000 + 1024, 1000, fixed));
    // The moving ring follows from wherever it was left.
    EXPECT_EQ(4, scoring_overlap_measure(&moving.shape, 5000, 1000, fixed));
}

TEST(PositionEvaluatorScoring, GridScoreEqualsTheSumOverEveryPlacedShape)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 20; round++) {
        Bench bench(3000, 6000);
        std::uniform_int_distribution<int32_t> size(500, 4000), px(0, 30000), py(-500, 7000);
        struct Placed {
            int32_t x, y, w, h;
        };
        std::vector<Placed> placed;
        std::vector<std::unique_ptr<RingShape>> rings;
        for (int i = 0; i < 40; i++) {
            Placed p{px(rng), py(rng), size(rng), size(rng)};
            rings.emplace_back(new RingShape(p.w, p.h));
            ASSERT_EQ(1, grid_add_shape(p.x, p.y, nullptr, &bench.frame, &rings.back()->shape, -1));
            placed.push_back(p);
        }
        const int32_t w = size(rng), h = size(rng);
        RingShape moving(w, h);
        for (int k = 0; k < 50; k++) {
            candidate_t candidate{px(rng), py(rng), 0, 0};
            int64_t expected = 0;
            for (const Placed &p : placed)
                expected += common_area(candidate.x, candidate.y, w, h, p.x, p.y, p.w, p.h) >> 20;
            evaluator_score_candidate(&bench.evaluator, &candidate, &moving.shape);
            // The common area of two rectangles is exact; the measure truncates it per pair.
            EXPECT_EQ(expected, candidate.score) << round << "/" << k;
        }
    }
}

// ---- Matching penalty --------------------------------------------------------------------------

TEST(PositionEvaluatorMatching, PenaltyOfStripes)
{
    stripe_source_t stripes{1, 0, 10000, 1000000, nullptr};
    const point_t a = pt(0, 5000), b = pt(20000, 5000);
    EXPECT_EQ(5711, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), a, b));
    // The matching points' order does not matter; coinciding points give 0.
    EXPECT_EQ(5711, matching_penalty_at(&stripes, pt(10000, 1000), pt(0, 0), a, b));
    EXPECT_EQ(0, matching_penalty_at(&stripes, pt(3, 3), pt(3, 3), a, b));
    // The angle of the lines, whether or not the segments reach each other.
    EXPECT_EQ(5711, matching_penalty_at(&stripes, pt(0, 90000), pt(10000, 91000), a, b));
    // No line: no stripes, a period of 0, or the pattern ends below 0.
    stripe_source_t none{0, 0, 0, 0, nullptr};
    EXPECT_EQ(90000, matching_penalty_at(&none, pt(0, 0), pt(10000, 1000), a, b));
    stripe_source_t flat{1, 0, 0, 1000, nullptr};
    EXPECT_EQ(90000, matching_penalty_at(&flat, pt(0, 0), pt(10000, 1000), a, b));
    stripe_source_t below{1, -50000, 10000, -1, nullptr};
    EXPECT_EQ(90000, matching_penalty_at(&below, pt(0, 0), pt(10000, 1000), a, b));
    // Probes whose points on the line are not left to right.
    EXPECT_EQ(90000, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), b, a));
    EXPECT_EQ(90000, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), a, a));
}

TEST(PositionEvaluatorMatching, PenaltyIsTheAcuteAngleOfTheMatchingLine)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> coord(-100000, 100000), start(-20000, 20000),
        period(1, 30000);
    for (int k = 0; k < 2000; k++) {
        const point_t m1 = pt(coord(rng), coord(rng));
        const point_t m2 = pt(coord(rng), coord(rng));
        if (std::abs(m2.y - m1.y) < 100 || m1.x == m2.x)
            continue;
        stripe_source_t stripes{1, start(rng), period(rng), 2000000, nullptr};
        const point_t a = pt(coord(rng), coord(rng) + 200000);
        const point_t b = pt(a.x + 1 + (coord(rng) + 100000), a.y);
        const double degrees =
            std::atan(std::fabs((double)(m2.y - m1.y) / (double)(m2.x - m1.x))) * 180.0 / M_PI;
        EXPECT_NEAR(degrees * 1000.0, matching_penalty_at(&stripes, m1, m2, a, b), 0.5 + 1e-6)
            << k;
    }
}

} // namespace
