// Position evaluator: cells, the free test on hand-built grids, the scoring grid against a
// brute-force sum over every placed shape, and the matching penalty against the angle of the
// matching line.
#include "position_evaluator.h"

#include "edge_ring.h"
#include "edge_ring_overlap.h"
#include "clib_pool.h"
#include "manager.h"
#include "polyline_table.h"
#include "position_evaluator_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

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
        EXPECT_EQ(1, evaluation_frame_add(&frame, &evaluator));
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
        evaluation_frame_free(&frame);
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
    // Points far along the marker in cells of 1 unit (a piece with no extent sets the cell
    // width) share the grid's last column, and the column after it still exists.
    for (int32_t x : {EVAL_GRID_COLUMN_LIMIT - 1, EVAL_GRID_COLUMN_LIMIT, 1500000000, INT32_MAX}) {
        grid_cell_of_point(x, &cell, &bench.frame, INT32_MAX);
        EXPECT_EQ(EVAL_GRID_COLUMN_LIMIT - 1, cell.column) << x;
        EXPECT_EQ(EVAL_GRID_COLUMN_LIMIT, cell.next_column) << x;
    }
    EXPECT_EQ(1, evaluator_position_free(&bench.evaluator, INT32_MAX, 0, nullptr));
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
    PairShape square(rect_points(0, 0, 1000, 1000), Bench::d + 1);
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
    PairShape a(rect_points(0, 0, 700, 300), 0), b(rect_points(0, 0, 400, 300), 0);
    pair_relation_t ra = single_relation(&a.shape), rb = single_relation(&b.shape);
    bench.file(&ra, 100, 0);    // ends at 800: column 0
    bench.file(&ra, 1500, 0);   // ends at 2200: column 2
    bench.file(&rb, 1700, 2500); // ends at 2100: column 2, band 2
    EXPECT_EQ(2200, grid_right_end(&bench.piece.grid));
}

// ---- Scoring -----------------------------------------------------------------------------------

int64_t box_common_area(int32_t ax, int32_t ay, int32_t aw, int32_t ah, int32_t bx, int32_t by,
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

/* Seeded rectangles filed in the grid, candidates scored against them: each score is the sum of
 * the common areas over every filed one. Filed within x < x_range, sides from min_size to
 * max_size; with `beside`, every other candidate touches a filed rectangle or lies a unit past
 * or inside it. */
struct FiledScoring {
    uint32_t seed;
    int rounds, filed, candidates;
    int32_t x_range, min_size, max_size;
    bool beside;
};

void expect_scores_are_sums_over_every_filed_shape(const FiledScoring &c)
{
    std::mt19937 rng(c.seed);
    for (int round = 0; round < c.rounds; round++) {
        Bench bench(3000, 6000);
        std::uniform_int_distribution<int32_t> size(c.min_size, c.max_size), px(0, c.x_range - 1),
            py(-500, 7000);
        struct Placed {
            int32_t x, y, w, h;
        };
        std::vector<Placed> placed;
        std::vector<std::unique_ptr<RingShape>> rings;
        for (int i = 0; i < c.filed; i++) {
            Placed p{px(rng), py(rng), size(rng), size(rng)};
            rings.emplace_back(new RingShape(p.w, p.h));
            ASSERT_EQ(1, grid_add_shape(p.x, p.y, nullptr, &bench.frame, &rings.back()->shape, -1));
            placed.push_back(p);
        }
        const int32_t w = size(rng), h = size(rng);
        RingShape moving(w, h);
        std::uniform_int_distribution<size_t> pick(0, placed.size() - 1);
        std::uniform_int_distribution<int32_t> nudge(-1, 1);
        for (int k = 0; k < c.candidates; k++) {
            candidate_t candidate{px(rng), py(rng), 0, 0};
            if (c.beside && k % 2 == 1) {
                const Placed &q = placed[pick(rng)];
                candidate.x = (k % 4 == 1 ? q.x + q.w : q.x - w) + nudge(rng);
                candidate.y = q.y + nudge(rng);
            }
            int64_t expected = 0;
            for (const Placed &p : placed)
                expected +=
                    box_common_area(candidate.x, candidate.y, w, h, p.x, p.y, p.w, p.h) >> 20;
            evaluator_score_candidate(&bench.evaluator, &candidate, &moving.shape);
            // The common area of two rectangles is exact; the measure truncates it per pair.
            EXPECT_EQ(expected, candidate.score) << round << "/" << k;
        }
    }
}

TEST(PositionEvaluatorScoring, GridScoreEqualsTheSumOverEveryPlacedShape)
{
    expect_scores_are_sums_over_every_filed_shape({4711, 20, 40, 50, 30001, 500, 4000, false});
}

// Hundreds of shapes filed in two columns, dozens to a band: the walk passes over the blocks of
// a band out of the moving shape's reach, and the score is still the sum over every shape, also
// at positions whose box touches one of a block's boxes or lies just inside it.
TEST(PositionEvaluatorScoring, GridScoreOverFullBandsEqualsTheSumOverEveryPlacedShape)
{
    expect_scores_are_sums_over_every_filed_shape({1913, 10, 400, 100, 6000, 200, 1500, true});
}

// Scores against pieces of other classes are summed per class in each evaluator and merged in
// evaluator order; the piece's own class and entries without a class count nothing.
TEST(PositionEvaluatorScoring, ClassSumsPerEvaluatorMergedInOrder)
{
    Bench bench(10000, 10000);
    position_evaluator_t second{};
    ASSERT_EQ(1, position_evaluator_init(&bench.frame, &second, nullptr, nullptr, Bench::d));
    ASSERT_EQ(1, evaluation_frame_add(&bench.frame, &second));
    second.piece = &bench.piece;
    bench.frame.class_stats = 1;
    bench.frame.class_count = 3;
    bench.piece.class_index = 0;
    RingShape own(2048, 2048), other(2048, 2048), none(2048, 2048), moving(2048, 2048);
    ASSERT_EQ(1, grid_add_shape(0, 0, nullptr, &bench.frame, &own.shape, 0));
    ASSERT_EQ(1, grid_add_shape(0, 0, nullptr, &bench.frame, &other.shape, 2));
    ASSERT_EQ(1, grid_add_shape(0, 0, nullptr, &bench.frame, &none.shape, -1));
    candidate_t c{0, 0, 0, 0};
    evaluator_score_candidate(&bench.evaluator, &c, &moving.shape); // 4 per shape
    EXPECT_EQ(12, c.score);
    candidate_t d{1024, 0, 0, 0};
    evaluator_score_candidate(&second, &d, &moving.shape); // 2 per shape
    EXPECT_EQ(6, d.score);
    double sums[3] = {0, 0, 0};
    int32_t counts[3] = {0, 0, 0};
    evaluation_frame_merge_class_stats(&bench.frame, sums, counts, 3);
    EXPECT_DOUBLE_EQ(0.0, sums[0]);
    EXPECT_DOUBLE_EQ(0.0, sums[1]);
    EXPECT_DOUBLE_EQ(6.0, sums[2]);
    EXPECT_EQ(2, counts[2]);
    // The evaluators' own sums are emptied.
    evaluation_frame_merge_class_stats(&bench.frame, sums, counts, 3);
    EXPECT_DOUBLE_EQ(6.0, sums[2]);
    // A new layout forgets the placed shapes.
    evaluation_frame_clear(&bench.frame);
    candidate_t e{0, 0, 0, 0};
    evaluator_score_candidate(&bench.evaluator, &e, &moving.shape);
    EXPECT_EQ(0, e.score);
    position_evaluator_free(&second);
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

// Stripes given as lines of the pattern-line table: the line nearest to the probes, and on it the
// points nearest to each probe.
TEST(PositionEvaluatorMatching, PenaltyAgainstTableLines)
{
    // Two lines rising 1 in 10 and two flat ones, 20000 apart.
    auto table_of = [](int32_t rise) {
        polyline_table_t *t = new polyline_table_t{};
        EXPECT_EQ(1, polyline_table_alloc(2, 3, t));
        for (int32_t k = 0; k < 2; k++) {
            point_t points[3] = {pt(-100000, -rise * 10), pt(0, 0), pt(100000, rise * 10)};
            point_array_t shape{points, 3, 3};
            polyline_table_add_row(k * 20000, t, k, &shape, 0);
        }
        EXPECT_EQ(1, polyline_table_order_rows(t));
        polyline_table_update_cells(t);
        return t;
    };
    polyline_table_t *rising = table_of(1000), *flat = table_of(0);
    stripe_source_t stripes{0, 0, 0, 0, flat};
    const point_t a = pt(0, 3000), b = pt(20000, 3000);
    EXPECT_EQ(5711, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), a, b));
    EXPECT_EQ(0, matching_penalty_at(&stripes, pt(0, 500), pt(10000, 500), a, b));
    // Probes on a rising line are their own nearest points.
    stripes.table = rising;
    const point_t c = pt(0, 20000), e = pt(20000, 22000);
    EXPECT_EQ(0, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), c, e));
    EXPECT_EQ(5711, matching_penalty_at(&stripes, pt(0, 500), pt(10000, 500), c, e));
    // The probes' points on the line must run left to right.
    EXPECT_EQ(90000, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), e, c));
    // An empty table has no line.
    polyline_table_t empty{};
    stripes.table = &empty;
    EXPECT_EQ(90000, matching_penalty_at(&stripes, pt(0, 0), pt(10000, 1000), a, b));
    for (polyline_table_t *t : {rising, flat}) {
        placed_contours_free(t);
        delete t;
    }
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

// ---- Updates after placements ------------------------------------------------------------------

// Every kept candidate of every kind lies in its ranges and overlaps no placed rectangle by more
// than the overlap distance; the free test agrees with the brute force away from contact.
TEST(PositionEvaluatorUpdate, KeptCandidatesAreFreeAfterEveryPlacement)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; round++) {
        std::uniform_int_distribution<int32_t> size(400, 3000);
        std::vector<std::pair<int32_t, int32_t>> sizes;
        for (int k = 0; k < 4; k++)
            sizes.push_back({size(rng), size(rng)});
        RectMarker marker(8000, sizes);
        marker.begin_all();
        for (int step = 0; step < 25; step++) {
            std::vector<std::pair<int32_t, int32_t>> choices; // (kind, candidate)
            for (size_t k = 0; k < marker.kinds.size(); k++)
                for (int32_t i = 0; i < marker.kinds[k]->state.candidate_count; i++)
                    choices.push_back({(int32_t)k, i});
            if (choices.empty())
                break;
            const auto [k, i] = choices[std::uniform_int_distribution<size_t>(
                0, choices.size() - 1)(rng)];
            const candidate_t c = marker.kinds[(size_t)k]->state.candidates[i];
            marker.place(k, c.x, c.y);
            for (size_t m = 0; m < marker.kinds.size(); m++) {
                const RectMarker::Kind &kind = *marker.kinds[m];
                for (int32_t j = 0; j < kind.state.candidate_count; j++) {
                    const candidate_t &p = kind.state.candidates[j];
                    EXPECT_GE(p.x, kind.piece.lowest_x);
                    EXPECT_GE(p.y, kind.piece.lowest_y);
                    EXPECT_LE(p.y, kind.piece.highest_y);
                    EXPECT_LE(marker.overlap_depth((int32_t)m, p.x, p.y), RectMarker::d + 1)
                        << round << "/" << step << " kind " << m << " at " << p.x << "," << p.y;
                }
                // Random probes farther than the clearance from any contact.
                marker.evaluators[0].piece = &marker.kinds[m]->piece;
                std::uniform_int_distribution<int32_t> px(-100, 30000), py(-100, 8000);
                for (int t = 0; t < 200; t++) {
                    const int32_t x = px(rng), y = py(rng);
                    const int64_t depth = marker.overlap_depth((int32_t)m, x, y);
                    if (std::abs(depth - (RectMarker::d + 1)) <= 2 * (RectMarker::d + 1) ||
                        std::abs((int64_t)y - kind.piece.highest_y) < 2 ||
                        std::abs((int64_t)x - kind.piece.lowest_x) < 2)
                        continue;
                    const int inside = x >= kind.piece.lowest_x && y >= kind.piece.lowest_y &&
                                       y <= kind.piece.highest_y;
                    EXPECT_EQ(inside && depth <= RectMarker::d,
                              evaluator_position_free(&marker.evaluators[0], x, y, nullptr))
                        << x << "," << y << " depth " << depth;
                }
            }
        }
    }
}

TEST(PositionEvaluatorUpdate, TouchingPositionsBesideAPlacedRectangle)
{
    RectMarker marker(5000, {{1000, 600}, {700, 400}});
    marker.begin_all();
    const RectMarker::Kind &b = *marker.kinds[1];
    // Before anything is placed: the lower left and upper left corners.
    auto has = [&](int32_t x, int32_t y) {
        for (int32_t i = 0; i < b.state.candidate_count; i++)
            if (b.state.candidates[i].x == x && b.state.candidates[i].y == y)
                return true;
        return false;
    };
    EXPECT_TRUE(has(-30, -30));
    EXPECT_TRUE(has(-30, 5000 - 400 + 30));
    marker.place(0, 0, 0);
    // Right of it at the lowest y, above it at the lowest x; the corner it covers is gone.
    EXPECT_TRUE(has(1000, -30)) << b.state.candidate_count;
    EXPECT_TRUE(has(-30, 600));
    EXPECT_FALSE(has(-30, -30));
}

// A relation that could not be made (out of memory, or given up for a stop) leaves the kind no
// candidate: none was tested against the placed piece, and one may lie across it.
TEST(PositionEvaluatorUpdate, ARelationNotMadeLeavesNoCandidate)
{
    RectMarker marker(5000, {{1000, 600}, {700, 400}});
    marker.begin_all();
    marker.place(0, 0, 0);
    const RectMarker::Kind &b = *marker.kinds[1];
    ASSERT_GT(b.state.candidate_count, 0);
    bool one_lies_across = false; // where the next piece goes, before it is placed
    for (int32_t i = 0; i < b.state.candidate_count; i++)
        one_lies_across |= b.state.candidates[i].x >= 1000 && b.state.candidates[i].x < 2000 &&
                           b.state.candidates[i].y < 600;
    ASSERT_TRUE(one_lies_across);
    marker.relations_fail = true;
    marker.place(0, 1000, 0);
    for (int32_t i = 0; i < b.state.candidate_count; i++)
        EXPECT_LE(marker.overlap_depth(1, b.state.candidates[i].x, b.state.candidates[i].y),
                  RectMarker::d + 1)
            << b.state.candidates[i].x << "," << b.state.candidates[i].y;
    EXPECT_EQ(b.state.candidate_count, 0);
}

TEST(PositionEvaluatorUpdate, RelationsWithoutParts)
{
    RectMarker marker(5000, {{1000, 600}, {700, 400}});
    marker.begin_all();
    RectMarker::Kind &b = *marker.kinds[1];
    const int32_t before = b.state.candidate_count;
    ASSERT_GT(before, 0);
    // A pair that never meets: candidates and grid stay as they were.
    pair_relation_t never{};
    marker.relations[0 * 2 + 1] = never;
    marker.place(0, 0, 0);
    EXPECT_EQ(before, b.state.candidate_count);
    EXPECT_EQ(0, b.piece.grid.count);
    // A pair that always collides: no candidate is left and none is made.
    pair_relation_t always{};
    ASSERT_TRUE(pair_relation_make_colliding(&always));
    marker.relations[0 * 2 + 1] = always;
    marker.place(0, 3000, 3000);
    EXPECT_EQ(0, b.state.candidate_count);
    pair_relation_release(&always);
}

// A manager as far as the evaluators read it: a run going on or not, and its stop flag.
struct RunStop {
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    clib_pool_thread_t *master = (clib_pool_thread_t *)calloc(1, sizeof(clib_pool_thread_t));
    RunStop(int running, int stopped)
    {
        manager->pool.master = master;
        manager->run_active = running;
        master->quit = stopped;
    }
    ~RunStop()
    {
        free(master);
        free(manager);
    }
};

std::set<std::pair<int32_t, int32_t>> candidate_set(const kind_state_t &state)
{
    std::set<std::pair<int32_t, int32_t>> set;
    for (int32_t i = 0; i < state.candidate_count; i++)
        set.insert({state.candidates[i].x, state.candidates[i].y});
    return set;
}

// A piece learnt while its run is stopping goes into every kind's grid and takes the candidates
// it covers with it, but gives no new ones: the update ends at once instead of measuring the
// piece against all it meets. The stop flag of a run that ended stays raised until the next run
// starts; work outside a run (the caller's operations) learns a piece in full all the same.
TEST(PositionEvaluatorUpdate, APieceLearntWhileTheRunStopsGivesNoNewPositions)
{
    for (int running : {1, 0}) {
        SCOPED_TRACE(running ? "run stopping" : "after a stopped run");
        RectMarker marker(5000, {{1000, 600}, {700, 400}});
        RunStop run(running, 0);
        for (position_evaluator_t &e : marker.evaluators)
            e.manager = run.manager;
        marker.begin_all();
        const RectMarker::Kind &b = *marker.kinds[1];
        const std::set<std::pair<int32_t, int32_t>> before = candidate_set(b.state);
        ASSERT_TRUE(before.count({-30, -30}));
        run.master->quit = 1;
        marker.place(0, 0, 0);
        EXPECT_GT(b.piece.grid.count, 0) << "the kind knows the piece";
        const std::set<std::pair<int32_t, int32_t>> after = candidate_set(b.state);
        EXPECT_FALSE(after.count({-30, -30})) << "the corner it covers is gone";
        for (const auto &[x, y] : after)
            EXPECT_LE(marker.overlap_depth(1, x, y), RectMarker::d + 1) << x << "," << y;
        const bool made = after.count({1000, -30}) && after.count({-30, 600});
        EXPECT_EQ(made, running == 0) << "the positions touching the piece";
        if (running) {
            for (const auto &p : after)
                EXPECT_TRUE(before.count(p)) << p.first << "," << p.second << " is new";
        }
    }
}

// A piece whose contact set touches more placed pieces than a fixed near list would hold.
TEST(PositionEvaluatorUpdate, ManyPlacedPiecesAroundOneContact)
{
    RectMarker marker(200000, {{30, 30}, {200000, 200000}, {40, 40}});
    marker.frame.cell_width = 200000;
    marker.begin_all();
    // 1,100 small squares in a grid, all inside one cell, then a large square over them all.
    for (int i = 0; i < 1100; i++)
        marker.place(0, 100 + (i % 33) * 100, 100 + (i / 33) * 100);
    marker.place(1, 50, 50);
    const RectMarker::Kind &probe = *marker.kinds[2];
    EXPECT_GT(marker.evaluators[0].near_count, 1024);
    for (int32_t j = 0; j < probe.state.candidate_count; j++)
        EXPECT_LE(marker.overlap_depth(2, probe.state.candidates[j].x, probe.state.candidates[j].y),
                  RectMarker::d + 1);
}

// A step-and-repeat column under relations that span the coordinate range, as outlines reaching
// its ends make them: every copy's relation meets every earlier copy's, while the moving kind may
// only lie in a thin strip. The contact search passes over the neighbours whose probe can keep
// nothing inside the strip, so its probes grow with the copies rather than with their pairs,
// and every candidate, score and order is the one the search with every probe made gives.
TEST(PositionEvaluatorUpdate, AColumnUnderRelationsSpanningTheRangeProbesFewNeighbours)
{
    const int32_t big = INT32_MAX - 1;
    const std::vector<std::vector<point_t>> outlines = {
        rect_points(0, 0, big, big),
        // sloped edges ending near the strip, as the clamped relations of extreme outlines have
        {pt(big, big), pt(big, 350000000), pt(349600000, 0), pt(0, big)},
        {pt(0, 0), pt(0, big), pt(big, big / 2), pt(big - 7, 3)},
    };
    const int copies = 240;
    for (size_t o = 0; o < outlines.size(); o++) {
        int64_t probes[2] = {0, 0};
        std::unique_ptr<RectMarker> markers[2];
        std::unique_ptr<PairShape> huge[2];
        for (int every = 0; every < 2; every++) {
            markers[every] = std::make_unique<RectMarker>(1000, std::vector<std::pair<int32_t, int32_t>>{{50, 50}, {40, 40}});
            RectMarker &m = *markers[every];
            huge[every] = std::make_unique<PairShape>(outlines[o], RectMarker::d + 1);
            m.relations[0 * 2 + 1] = single_relation(&huge[every]->shape);
            m.kinds[1]->piece.lowest_y = -RectMarker::d;
            m.kinds[1]->piece.highest_y = RectMarker::d;
            m.frame.probe_every_neighbour = every;
            m.begin_all();
        }
        for (int k = 0; k < copies; k++) {
            // the column starts at the bottom of the range, its first relations clamped there
            // (where moved edges clamp into the strip), and passes the strip
            const int32_t x = INT32_MIN + 5000 + (int32_t)o * 1000;
            const int32_t y = k < 3 ? INT32_MIN + k * 10 : INT32_MIN + k * 7500000;
            for (int every = 0; every < 2; every++)
                markers[every]->place(0, x, y);
            for (size_t kind = 0; kind < 2; kind++) {
                const kind_state_t &a = markers[0]->kinds[kind]->state;
                const kind_state_t &b = markers[1]->kinds[kind]->state;
                ASSERT_EQ(a.candidate_count, b.candidate_count) << o << " copy " << k;
                for (int32_t j = 0; j < a.candidate_count; j++) {
                    ASSERT_EQ(a.candidates[j].x, b.candidates[j].x) << o << " copy " << k;
                    ASSERT_EQ(a.candidates[j].y, b.candidates[j].y) << o << " copy " << k;
                    ASSERT_EQ(a.candidates[j].score, b.candidates[j].score) << o << " copy " << k;
                }
            }
        }
        for (int every = 0; every < 2; every++)
            probes[every] = markers[every]->evaluators[0].relation_probes;
        EXPECT_GT(markers[0]->kinds[1]->state.candidate_count, 0) << o;
        EXPECT_GT(probes[1], (int64_t)copies * (copies - 1) / 2 - copies) << o;
        EXPECT_LT(probes[0], (int64_t)copies * 24) << o;
    }
}

// A column of copies whose relations meet every earlier copy's, once over a thin strip that the
// relations' long vertical edges cross, once over bounds that hold the relations whole. The
// pre-test settles pairs of edges across the strip without playing them, and leaves pairs of
// relations with many edges inside the clip to the probe; its edge pairs grow with the copies,
// and every candidate, score and order is the one the search with every probe made gives.
TEST(PositionEvaluatorUpdate, TheClipPretestPlaysFewEdgePairsPerCopy)
{
    const int32_t big = INT32_MAX - 1;
    std::vector<point_t> round; // clockwise, 72 vertices, well inside the bounds
    for (int i = 0; i < 72; i++) {
        const double a = -2.0 * M_PI * i / 72;
        round.push_back(pt((int32_t)std::lround(40000 + 40000 * std::cos(a)),
                           (int32_t)std::lround(40000 + 40000 * std::sin(a))));
    }
    struct Case {
        const char *name;
        std::vector<point_t> outline;
        bool strip;      // the moving kind may only lie in a thin strip around y = 0
        int32_t x, y0, dy; // the column
    };
    const Case cases[] = {
        {"edges across the strip", rect_points(0, 0, 10000, big), true, 1000, INT32_MIN, 7500000},
        {"relations inside the bounds", round, false, 1000, 1000, 900},
    };
    const int copies = 160;
    for (const Case &c : cases) {
        std::unique_ptr<RectMarker> markers[2];
        std::unique_ptr<PairShape> shapes[2];
        for (int every = 0; every < 2; every++) {
            markers[every] = std::make_unique<RectMarker>(
                1000000, std::vector<std::pair<int32_t, int32_t>>{{50, 50}, {40, 40}});
            RectMarker &m = *markers[every];
            shapes[every] = std::make_unique<PairShape>(c.outline, RectMarker::d + 1);
            m.relations[0 * 2 + 1] = single_relation(&shapes[every]->shape);
            if (c.strip) {
                m.kinds[1]->piece.lowest_y = -RectMarker::d;
                m.kinds[1]->piece.highest_y = RectMarker::d;
            }
            m.frame.probe_every_neighbour = every;
            m.begin_all();
        }
        for (int k = 0; k < copies; k++) {
            for (int every = 0; every < 2; every++)
                markers[every]->place(0, c.x, (int32_t)((int64_t)c.y0 + (int64_t)k * c.dy));
            const kind_state_t &a = markers[0]->kinds[1]->state;
            const kind_state_t &b = markers[1]->kinds[1]->state;
            ASSERT_EQ(a.candidate_count, b.candidate_count) << c.name << " copy " << k;
            for (int32_t j = 0; j < a.candidate_count; j++) {
                ASSERT_EQ(a.candidates[j].x, b.candidates[j].x) << c.name << " copy " << k;
                ASSERT_EQ(a.candidates[j].y, b.candidates[j].y) << c.name << " copy " << k;
                ASSERT_EQ(a.candidates[j].score, b.candidates[j].score) << c.name << " copy " << k;
            }
        }
        EXPECT_GT(markers[0]->kinds[1]->state.candidate_count, 0) << c.name;
        EXPECT_LT(markers[0]->evaluators[0].clip_pairs, (int64_t)copies * 24) << c.name;
    }
}

// Three rectangle kinds of 200 to 1,099 units a side, drawn from the seeded generator.
std::vector<std::pair<int32_t, int32_t>> random_rect_sizes(std::mt19937 &rng)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int k = 0; k < 3; k++)
        sizes.push_back({200 + (int32_t)(rng() % 900), 200 + (int32_t)(rng() % 900)});
    return sizes;
}

// The contact search gathers a fixed entry's neighbours before it probes them: on seeded
// markers of random rectangles (boxes that overlap, touch and miss), for every filed entry of
// every kind, the neighbours it probes are those of a plain scan over the whole grid whose
// relation box meets the fixed entry's, in grid order, each with its box and place, and every
// one of them is probed.
TEST(PositionEvaluatorUpdate, TheContactSearchProbesTheNeighboursAPlainScanFinds)
{
    for (uint32_t seed = 1; seed <= 6; seed++) {
        std::mt19937 rng(seed);
        RectMarker marker(3000, random_rect_sizes(rng));
        marker.begin_all();
        for (int n = 0; n < 70; n++)
            marker.place((int32_t)(rng() % 3), (int32_t)(rng() % 9000),
                         (int32_t)(rng() % 3000) - 500);
        position_evaluator_t &e = marker.evaluators[0];
        size_t neighbours = 0;
        for (auto &kind : marker.kinds) {
            const column_list_t &grid = kind->piece.grid;
            e.piece = &kind->piece;
            for (int32_t fc = 0; fc < grid.count; fc++)
                for (int32_t fb = 0; fb < grid.columns[fc].slot_count; fb++)
                    for (int32_t fi = 0; fi < grid.columns[fc].slots[fb].count; fi++) {
                        const placed_relation_t *fixed = &grid.columns[fc].slots[fb].items[fi];
                        const int64_t x1 = (int64_t)fixed->x + placed_relation_width(fixed);
                        const int64_t y1 = (int64_t)fixed->y + placed_relation_height(fixed);
                        struct Near {
                            const placed_relation_t *entry;
                            int32_t c, b, i;
                        };
                        std::vector<Near> plain;
                        for (int32_t c = 0; c < grid.count; c++)
                            for (int32_t b = 0; b < grid.columns[c].slot_count; b++)
                                for (int32_t i = 0; i < grid.columns[c].slots[b].count; i++) {
                                    const placed_relation_t *o = &grid.columns[c].slots[b].items[i];
                                    if (o->relation == fixed->relation && o->x == fixed->x &&
                                        o->y == fixed->y)
                                        continue;
                                    if (o->x > x1 || o->y > y1 ||
                                        (int64_t)o->x + placed_relation_width(o) < fixed->x ||
                                        (int64_t)o->y + placed_relation_height(o) < fixed->y)
                                        continue;
                                    plain.push_back({o, c, b, i});
                                }
                        neighbours += plain.size();
                        const int64_t probes = e.relation_probes;
                        ASSERT_EQ(1, evaluator_contact_points(&e, fixed));
                        e.piece->points.count = 0;
                        ASSERT_EQ(e.near_count, (int32_t)plain.size()) << "seed " << seed;
                        EXPECT_EQ(e.relation_probes - probes, (int64_t)plain.size());
                        for (size_t n = 0; n < plain.size(); n++) {
                            const Near &w = plain[n];
                            EXPECT_EQ(e.near[n], w.entry) << "seed " << seed << " near " << n;
                            EXPECT_EQ(e.near_places[n].column, w.c);
                            EXPECT_EQ(e.near_places[n].slot, w.b);
                            EXPECT_EQ(e.near_places[n].item, w.i);
                            EXPECT_EQ(e.near_boxes[n].min_x, w.entry->x);
                            EXPECT_EQ(e.near_boxes[n].min_y, w.entry->y);
                            EXPECT_EQ(e.near_boxes[n].max_x,
                                      (int64_t)w.entry->x + placed_relation_width(w.entry));
                            EXPECT_EQ(e.near_boxes[n].max_y,
                                      (int64_t)w.entry->y + placed_relation_height(w.entry));
                        }
                        if (::testing::Test::HasFailure())
                            return;
                    }
        }
        EXPECT_GT(neighbours, 1000u) << "seed " << seed; // the scans met crowded grids
    }
}

// The candidates one placement makes are the contact points of the placed entry in the kind's
// bounds, sorted and without repeats, that the plain free test over the whole grid lets be (the
// placed entry aside): whatever order the update asks the entries in, on seeded markers crowded
// with overlapping rectangles, where most contact points lie inside some neighbour.
TEST(PositionEvaluatorUpdate, ContactCandidatesAreTheFreeContactPointsInOrder)
{
    using Entry = std::tuple<const pair_relation_t *, int32_t, int32_t>;
    size_t made = 0, refused = 0;
    for (uint32_t seed = 1; seed <= 5; seed++) {
        std::mt19937 rng(seed);
        RectMarker marker(3000, random_rect_sizes(rng));
        marker.begin_all();
        position_evaluator_t &e = marker.evaluators[0];
        for (int n = 0; n < 45; n++) {
            std::vector<std::multiset<Entry>> before(marker.kinds.size());
            for (size_t m = 0; m < marker.kinds.size(); m++) {
                const column_list_t &grid = marker.kinds[m]->piece.grid;
                for (int32_t c = 0; c < grid.count; c++)
                    for (int32_t b = 0; b < grid.columns[c].slot_count; b++)
                        for (int32_t i = 0; i < grid.columns[c].slots[b].count; i++) {
                            const placed_relation_t &o = grid.columns[c].slots[b].items[i];
                            before[m].insert({o.relation, o.x, o.y});
                        }
                marker.kinds[m]->state.candidate_count = 0; // only the new ones are left
            }
            marker.place((int32_t)(rng() % 3), (int32_t)(rng() % 6000),
                         (int32_t)(rng() % 3000) - 300);
            for (size_t m = 0; m < marker.kinds.size(); m++) {
                RectMarker::Kind &kind = *marker.kinds[m];
                const column_list_t &grid = kind.piece.grid;
                const placed_relation_t *fixed = nullptr;
                for (int32_t c = 0; c < grid.count; c++)
                    for (int32_t b = 0; b < grid.columns[c].slot_count; b++)
                        for (int32_t i = 0; i < grid.columns[c].slots[b].count; i++) {
                            const placed_relation_t &o = grid.columns[c].slots[b].items[i];
                            auto at = before[m].find({o.relation, o.x, o.y});
                            if (at != before[m].end())
                                before[m].erase(at);
                            else
                                fixed = &o;
                        }
                ASSERT_NE(fixed, nullptr) << "seed " << seed << " step " << n;
                std::vector<candidate_t> got(kind.state.candidates,
                                             kind.state.candidates + kind.state.candidate_count);
                e.piece = &kind.piece;
                kind.piece.points.count = 0;
                ASSERT_EQ(1, evaluator_contact_points(&e, fixed));
                std::set<std::pair<int32_t, int32_t>> points;
                for (int32_t i = 0; i < kind.piece.points.count; i++) {
                    const point_t p = kind.piece.points.points[i];
                    if (p.x >= kind.piece.lowest_x && p.y >= kind.piece.lowest_y &&
                        p.y <= kind.piece.highest_y)
                        points.insert({p.x, p.y});
                }
                kind.piece.points.count = 0;
                std::vector<std::pair<int32_t, int32_t>> want;
                for (auto [x, y] : points)
                    if (evaluator_position_free(&e, x, y, fixed))
                        want.push_back({x, y});
                made += want.size();
                refused += points.size() - want.size();
                ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " step " << n;
                for (size_t j = 0; j < want.size(); j++) {
                    EXPECT_EQ(got[j].x, want[j].first) << "seed " << seed << " step " << n;
                    EXPECT_EQ(got[j].y, want[j].second) << "seed " << seed << " step " << n;
                }
                if (::testing::Test::HasFailure())
                    return;
            }
        }
    }
    // Both answers were common.
    EXPECT_GT(made, 500u);
    EXPECT_GT(refused, 500u);
}

// A seeded star around (cx, cy): n vertices at random radii, clockwise.
std::vector<point_t> star_points(std::mt19937 &rng, int n, int32_t cx, int32_t cy, int32_t r)
{
    std::uniform_int_distribution<int32_t> radius(r / 3, r);
    std::vector<point_t> points;
    for (int i = 0; i < n; i++) {
        const double a = -2.0 * M_PI * i / n;
        const int32_t q = radius(rng);
        points.push_back(pt(cx + (int32_t)std::lround(q * std::cos(a)),
                            cy + (int32_t)std::lround(q * std::sin(a))));
    }
    return points;
}

// The contact search passes over a neighbour whose crossings with the placed entry another
// neighbour forbids whole: on seeded crowded markers, after every placement each kind's
// candidates, scores and order are those of the search that probes every neighbour, and the
// passing over took place. The relations are dented round outlines (concave, edges in every
// direction), rectangles, or on a lattice with offsets about the clearance, rectangles and
// boxes with cut corners, whose crossings lie near their boxes' corners: the cuts of other
// entries pass just inside and outside the clearance of the boxes the crossings lie in.
TEST(PositionEvaluatorUpdate, NeighboursUnderAnotherEntryLeaveTheCandidatesAsTheyWere)
{
    enum Relations { dented, rectangles, lattice };
    for (uint32_t seed = 1; seed <= 12; seed++) {
        const Relations kind_of = (Relations)(seed % 3);
        int64_t probes[2] = {0, 0};
        std::unique_ptr<RectMarker> markers[2];
        std::vector<std::unique_ptr<PairShape>> shapes[2];
        for (int every = 0; every < 2; every++) {
            std::mt19937 rng(seed);
            std::vector<std::pair<int32_t, int32_t>> sizes = random_rect_sizes(rng);
            if (kind_of == lattice)
                for (auto &[w, h] : sizes)
                    w = w / 100 * 100, h = h / 100 * 100;
            markers[every] = std::make_unique<RectMarker>(3000, sizes);
            RectMarker &m = *markers[every];
            for (size_t r = 0; kind_of != rectangles && r < m.relations.size(); r++) {
                const RectMarker::Kind &a = *m.kinds[r / m.kinds.size()];
                const RectMarker::Kind &b = *m.kinds[r % m.kinds.size()];
                const int32_t w = a.w + b.w, h = a.h + b.h;
                // on the lattice, boxes with their corners cut by up to three clearances
                const int32_t cut = 20 * (int32_t)(rng() % 5);
                // dented: radii of 3/4 to all of the half box
                const int vertices = kind_of == lattice ? 0 : 5 + (int)(rng() % 20);
                std::vector<point_t> points =
                    kind_of == dented || cut == 0
                        ? rect_points(0, 0, w, h)
                        : std::vector<point_t>{pt(0, cut),     pt(0, h - cut), pt(cut, h),
                                               pt(w - cut, h), pt(w, h - cut), pt(w, cut),
                                               pt(w - cut, 0), pt(cut, 0)};
                if (vertices > 0)
                    points.clear();
                for (int i = 0; i < vertices; i++) {
                    const double t = -2.0 * M_PI * i / vertices;
                    const double q = 0.75 + 0.25 * (rng() % 1000) / 1000.0;
                    points.push_back(pt((int32_t)std::lround(w / 2 * (1 + q * std::cos(t))),
                                        (int32_t)std::lround(h / 2 * (1 + q * std::sin(t)))));
                }
                int32_t min_x = INT32_MAX, min_y = INT32_MAX;
                for (const point_t &q : points) {
                    min_x = std::min(min_x, q.x);
                    min_y = std::min(min_y, q.y);
                }
                for (point_t &q : points)
                    q = pt(q.x - min_x, q.y - min_y);
                shapes[every].push_back(std::make_unique<PairShape>(points, RectMarker::d + 1));
                m.relations[r] = single_relation(&shapes[every].back()->shape);
            }
            m.frame.probe_every_neighbour = every;
            m.begin_all();
        }
        std::mt19937 rng(seed * 7919);
        const int32_t offsets[] = {0, 15, 29, 30, 31, 32, 33, 45, 61, 62, 63};
        for (int k = 0; k < 60; k++) {
            const int32_t kind = (int32_t)(rng() % 3);
            int32_t x = (int32_t)(rng() % 4000), y = (int32_t)(rng() % 3000) - 300;
            if (kind_of == lattice) {
                x = x / 100 * 100 + offsets[rng() % std::size(offsets)];
                y = y / 100 * 100 + offsets[rng() % std::size(offsets)];
            }
            for (int every = 0; every < 2; every++)
                markers[every]->place(kind, x, y);
            for (size_t m = 0; m < markers[0]->kinds.size(); m++) {
                const kind_state_t &a = markers[0]->kinds[m]->state;
                const kind_state_t &b = markers[1]->kinds[m]->state;
                ASSERT_EQ(a.candidate_count, b.candidate_count) << "seed " << seed << " step " << k;
                for (int32_t j = 0; j < a.candidate_count; j++) {
                    ASSERT_EQ(a.candidates[j].x, b.candidates[j].x) << "seed " << seed;
                    ASSERT_EQ(a.candidates[j].y, b.candidates[j].y) << "seed " << seed;
                    ASSERT_EQ(a.candidates[j].score, b.candidates[j].score) << "seed " << seed;
                }
            }
        }
        for (int every = 0; every < 2; every++)
            probes[every] = markers[every]->evaluators[0].relation_probes;
        EXPECT_LT(probes[0], probes[1] * 9 / 10) << "seed " << seed;
    }
}

// A contact point inside a third entry's outline but within the clearance of one of its edges
// is free: the entry does not cover the probe that makes the point, though that edge misses the
// box the point's two touching entries share. Two 400-unit squares touch the 100-unit moving
// kind at (400, 200); the third entry's relation is a 500-unit square with a step in its bottom
// side 12 units below the point and 10 below the shared box.
TEST(PositionEvaluatorUpdate, AContactPointNearACoveringEntrysEdgeStays)
{
    RectMarker marker(3000, {{400, 400}, {400, 400}, {100, 100}});
    PairShape stepped({pt(0, 0), pt(0, 500), pt(500, 500), pt(500, 23), pt(300, 23), pt(300, 0)},
                      RectMarker::d + 1);
    marker.relations[1 * 3 + 2] = single_relation(&stepped.shape);
    marker.begin_all();
    marker.place(0, 0, 0);
    marker.place(1, 35, 265);
    marker.place(0, 300, 300);
    const kind_state_t &moving = marker.kinds[2]->state;
    bool found = false;
    for (int32_t j = 0; j < moving.candidate_count; j++)
        found = found || (moving.candidates[j].x == 400 && moving.candidates[j].y == 200);
    EXPECT_TRUE(found);
}

// The moving shape is loaded for one kind after another, into an array that only grows: on
// seeded runs over stars of 3 to 60 edges, each load holds exactly the kind's ring (its
// edges, its links rebased, its box), and its measures against a fixed star at random offsets
// are those of a fresh copy of the kind's ring moved there, every other load with the kinds'
// edge lists, from which the measures are taken without moving the ring.
TEST(PositionEvaluatorScoring, ShapesLoadedKindAfterKindMeasureAsFreshCopies)
{
    for (uint32_t seed = 1; seed <= 4; seed++) {
        std::mt19937 rng(seed);
        auto ring_of = [](const std::vector<point_t> &points, edge_ring_t *ring) {
            polygon_t polygon;
            polygon_init(&polygon);
            polygon_set_points(&polygon, (int32_t)points.size(), points.data());
            polygon_update_box(&polygon);
            EXPECT_EQ(1, edge_ring_from_polygon(ring, &polygon));
            polygon_free(&polygon);
        };
        std::vector<edge_ring_t> rings(8);
        for (edge_ring_t &ring : rings) {
            std::memset(&ring, 0, sizeof ring);
            ring_of(star_points(rng, 3 + (int)(rng() % 58), 0, 0, 20000), &ring);
        }
        std::vector<quick_ring_t> quicks(rings.size());
        for (size_t i = 0; i < rings.size(); i++)
            quick_ring_build(&quicks[i], &rings[i]);
        edge_ring_t fixed;
        std::memset(&fixed, 0, sizeof fixed);
        ring_of(star_points(rng, 40, 0, 0, 30000), &fixed);

        Bench bench;
        const edge_ring_t *shape_rings[1];
        const quick_ring_t *shape_quicks[1];
        bench.piece.shape_rings = shape_rings;
        bench.piece.shape_count = 1;
        for (int load = 0; load < 120; load++) {
            const size_t kind = rng() % rings.size();
            const edge_ring_t &source = rings[kind];
            shape_rings[0] = &source;
            shape_quicks[0] = &quicks[kind];
            bench.piece.shape_quicks = load % 2 == 1 ? shape_quicks : nullptr;
            ASSERT_EQ(1, evaluator_load_shape(&bench.evaluator));
            scoring_shape_t &shape = bench.evaluator.shape;
            ASSERT_EQ(shape.ring.count, source.count);
            EXPECT_EQ(shape.source, &source);
            EXPECT_EQ(shape.ring.first_non_horizontal - shape.ring.edges,
                      source.first_non_horizontal - source.edges);
            for (int32_t i = 0; i < source.count; i++) {
                EXPECT_EQ(shape.ring.edges[i].head.start.x, source.edges[i].head.start.x);
                EXPECT_EQ(shape.ring.edges[i].head.start.y, source.edges[i].head.start.y);
                EXPECT_EQ(shape.ring.edges[i].next == nullptr, source.edges[i].next == nullptr);
                if (source.edges[i].next != nullptr) {
                    EXPECT_EQ(shape.ring.edges[i].next - shape.ring.edges,
                              source.edges[i].next - source.edges);
                }
            }
            for (int m = 0; m < 3; m++) {
                const int32_t x = (int32_t)(rng() % 80000) - 40000;
                const int32_t y = (int32_t)(rng() % 80000) - 40000;
                edge_ring_t copy;
                std::memset(&copy, 0, sizeof copy);
                ASSERT_EQ(1, edge_ring_copy(&copy, &source));
                edge_ring_translate(&copy, x, y);
                EXPECT_EQ(scoring_overlap_measure(&shape, x, y, &fixed),
                          edge_rings_overlap_measure(&copy, &fixed, 20))
                    << "seed " << seed << " load " << load;
                edge_ring_free(&copy);
            }
            if (::testing::Test::HasFailure())
                break;
        }
        for (edge_ring_t &ring : rings)
            edge_ring_free(&ring);
        edge_ring_free(&fixed);
    }
}

// Places plain kind k at one of its candidates drawn at random; false when it has none.
bool place_at_random_candidate(RectMarker &marker, int32_t k, std::mt19937 &rng)
{
    const kind_state_t &s = marker.kinds[(size_t)k]->state;
    if (s.candidate_count == 0)
        return false;
    const candidate_t c =
        s.candidates[std::uniform_int_distribution<int32_t>(0, s.candidate_count - 1)(rng)];
    marker.place(k, c.x, c.y);
    return true;
}

// A periodic pattern (phase, repeat) and one placed entry of it, for a kind's pattern lists.
struct PeriodicPattern {
    pattern_ref_t ref{};
    placed_pattern_t entry{};
    PeriodicPattern(int32_t phase, int32_t repeat)
    {
        ref.periodic = 1;
        ref.phase = phase;
        ref.repeat = repeat;
        entry.ref = &ref;
        entry.periodic = 1;
    }
    PeriodicPattern(const PeriodicPattern &) = delete;
    PeriodicPattern &operator=(const PeriodicPattern &) = delete;
    placed_pattern_list_t list() { return placed_pattern_list_t{&entry, 1, 1}; }
};

// A matching piece stands only on its pattern lines: its boundary candidates and those each
// placement brings lie on them, and still overlap nothing.
TEST(PositionEvaluatorUpdate, MatchingPiecesStayOnTheirPatternLines)
{
    for (int both = 0; both < 2; both++) {
        SCOPED_TRACE(both);
        RectMarker marker(9000, {{1500, 900}, {800, 600}, {1100, 700}});
        RectMarker::Kind &m = *marker.kinds[2];
        PeriodicPattern y_pattern(250, 1000), x_pattern(100, 700);
        m.state.y_patterns = y_pattern.list();
        if (both)
            m.state.x_patterns = x_pattern.list();
        m.piece.matching = 1;
        marker.begin_all();
        auto on_lines = [&](const candidate_t &c) {
            const int64_t ry = ((int64_t)c.y - 250) % 1000, rx = ((int64_t)c.x - 100) % 700;
            const bool y_ok = (ry + 1000) % 1000 <= RectMarker::d ||
                              (ry + 1000) % 1000 >= 1000 - RectMarker::d;
            const bool x_ok = !both || (rx + 700) % 700 <= RectMarker::d ||
                              (rx + 700) % 700 >= 700 - RectMarker::d;
            return y_ok && x_ok;
        };
        EXPECT_GE(m.state.candidate_count, 8);
        std::mt19937 rng(5 + both);
        for (int step = 0; step < 15; step++) {
            for (int32_t j = 0; j < m.state.candidate_count; j++) {
                const candidate_t &c = m.state.candidates[j];
                EXPECT_TRUE(on_lines(c)) << c.x << "," << c.y;
                EXPECT_LE(marker.overlap_depth(2, c.x, c.y), RectMarker::d + 1);
            }
            // Place one of the plain kinds at one of its candidates.
            if (!place_at_random_candidate(marker, step % 2, rng))
                break;
        }
        EXPECT_GT(m.state.candidate_count, 0);
        m.state.x_patterns = placed_pattern_list_t{};
        m.state.y_patterns = placed_pattern_list_t{};
    }
}

// Two patterns finer than a micrometre's fabric repeat over a placed piece: each list of
// positions has its cap, and the crossings of both (their product) stop at the cap too instead
// of filling memory.
TEST(PositionEvaluatorUpdate, CrossingsOfTwoFinePatternsStopAtTheCap)
{
    RectMarker marker(9000, {{1500, 900}, {800, 600}, {1100, 700}});
    marker.frame.pattern_point_cap = 40;
    RectMarker::Kind &m = *marker.kinds[2];
    PeriodicPattern y_pattern(0, 1), x_pattern(0, 1);
    m.state.y_patterns = y_pattern.list();
    m.state.x_patterns = x_pattern.list();
    m.piece.matching = 1;
    marker.begin_all();
    testing::internal::CaptureStderr();
    marker.place(0, 3000, 3000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("qrv: the pattern positions of a piece stop at 40"), std::string::npos)
        << log;
    for (int32_t j = 0; j < m.state.candidate_count; j++)
        EXPECT_LE(marker.overlap_depth(2, m.state.candidates[j].x, m.state.candidates[j].y),
                  RectMarker::d + 1);
    m.state.x_patterns = placed_pattern_list_t{};
    m.state.y_patterns = placed_pattern_list_t{};
}

// The cap of one update's pattern positions is shared out among the matching kinds once they
// are many, down to a floor; a cap asked for that is smaller stays.
TEST(PositionEvaluatorUpdate, PatternCapIsSharedAmongManyMatchingKinds)
{
    struct Case {
        int32_t cap, kinds, expected;
    } cases[] = {
        {0, 0, EVAL_PATTERN_POINT_CAP},
        {0, 1, EVAL_PATTERN_POINT_CAP},
        {0, EVAL_PATTERN_POINT_BUDGET / EVAL_PATTERN_POINT_CAP, EVAL_PATTERN_POINT_CAP},
        {0, 17, EVAL_PATTERN_POINT_BUDGET / 17},
        {0, 612, EVAL_PATTERN_POINT_BUDGET / 612},
        {0, 5000, EVAL_PATTERN_POINT_FLOOR},
        {0, INT32_MAX, EVAL_PATTERN_POINT_FLOOR},
        {40, 612, 40},
        {3000, 5000, EVAL_PATTERN_POINT_FLOOR},
        {3000, 2, 3000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(evaluation_pattern_cap(c.cap, c.kinds), c.expected)
            << "cap " << c.cap << ", " << c.kinds << " kinds";
}

// On a fabric as wide as the coordinate range with a stripe every 9490 units (226,000 stripes),
// a matching kind starts on the lowest stripes only, as many as its share of the pattern
// positions; its arrays hold no more than that.
TEST(PositionEvaluatorUpdate, StartOnARangeWideFabricKeepsItsShareOfThePatternPositions)
{
    for (int32_t matching_kinds : {0, 612, 5000}) {
        SCOPED_TRACE(matching_kinds);
        RectMarker marker(INT32_MAX - RectMarker::d, {{1500, 900}, {800, 600}});
        marker.frame.matching_kinds = matching_kinds;
        RectMarker::Kind &m = *marker.kinds[1];
        PeriodicPattern y_pattern(0, 9490);
        m.state.y_patterns = y_pattern.list();
        m.piece.matching = 1;
        testing::internal::CaptureStderr();
        marker.begin_all();
        const std::string log = testing::internal::GetCapturedStderr();
        const int32_t cap = evaluation_pattern_cap(0, matching_kinds);
        EXPECT_NE(log.find("qrv: the pattern positions of a piece stop at " + std::to_string(cap)),
                  std::string::npos)
            << log;
        ASSERT_EQ(m.state.candidate_count, cap);
        EXPECT_LE(m.state.candidate_capacity, cap + 4);
        for (int32_t j = 0; j < m.state.candidate_count; j++) {
            EXPECT_EQ(m.state.candidates[j].x, -RectMarker::d);
            ASSERT_EQ(m.state.candidates[j].y, 9490 * j);
        }
        m.state.y_patterns = placed_pattern_list_t{};
    }
}

// A partner's placement hands a matching piece a new pattern entry: at its next update every
// candidate off the new pattern goes, and the new pattern's positions against the placed pieces
// and on the boundary come in, all free.
TEST(PositionEvaluatorUpdate, NewPatternEntriesReplaceTheCandidatesTheyRuleOut)
{
    RectMarker marker(9000, {{1500, 900}, {800, 600}, {1100, 700}});
    RectMarker::Kind &m = *marker.kinds[2];
    PeriodicPattern y_pattern(250, 1000), x_pattern(100, 700);
    m.state.y_patterns = y_pattern.list();
    m.piece.matching = 1;
    marker.begin_all();
    marker.place(0, -30, -30);
    marker.place(1, 1470, -30);
    auto on_x = [&](const candidate_t &c) {
        const int64_t r = (((int64_t)c.x - 100) % 700 + 700) % 700;
        return r <= RectMarker::d || r >= 700 - RectMarker::d;
    };
    int32_t off_x = 0;
    for (int32_t j = 0; j < m.state.candidate_count; j++)
        off_x += !on_x(m.state.candidates[j]);
    ASSERT_GT(off_x, 0) << "the y pattern alone leaves candidates off the x pattern";
    m.state.x_patterns = x_pattern.list();
    marker.place(0, 4000, 3000);
    EXPECT_EQ(m.state.x_mark, 1);
    EXPECT_EQ(m.state.y_mark, 1);
    ASSERT_GT(m.state.candidate_count, 0);
    for (int32_t j = 0; j < m.state.candidate_count; j++) {
        const candidate_t &c = m.state.candidates[j];
        EXPECT_TRUE(on_x(c)) << c.x << "," << c.y;
        EXPECT_LE(marker.overlap_depth(2, c.x, c.y), RectMarker::d + 1) << c.x << "," << c.y;
        for (int32_t i = 0; i < j; i++)
            EXPECT_FALSE(m.state.candidates[i].x == c.x && m.state.candidates[i].y == c.y);
    }
    m.state.x_patterns = placed_pattern_list_t{};
    m.state.y_patterns = placed_pattern_list_t{};
}

// A piece matching line records (no repeating pattern) stands on their lines: its boundary
// candidates are the lines' crossings with the boundary lines, and each placement adds the
// points where a line's vertical run meets the placed piece; all on a line and free.
TEST(PositionEvaluatorUpdate, LineRecordsGiveCandidatesOnTheirLines)
{
    RectMarker marker(9000, {{1500, 900}, {800, 600}, {1100, 700}});
    RectMarker::Kind &m = *marker.kinds[2];
    point_t vertical[2] = {{2500, -2000}, {2500, 12000}};
    point_t slanted[2] = {{4000, -2000}, {7000, 12000}};
    pattern_line_t lines[2] = {{vertical, 2, 2500, -2000, 2500, 12000},
                               {slanted, 2, 4000, -2000, 7000, 12000}};
    pattern_ref_t ref{};
    ref.lines = lines;
    ref.line_count = 2;
    placed_pattern_t entry{};
    entry.ref = &ref;
    entry.lines = lines;
    entry.line_count = 2;
    m.state.x_patterns = placed_pattern_list_t{&entry, 1, 1};
    m.piece.matching = 1;
    marker.begin_all();
    auto on_lines = [&](const candidate_t &c) {
        return pattern_place_check(&m.state.x_patterns, RectMarker::d + 1, c.x, c.y, c.x) != 0;
    };
    EXPECT_GE(m.state.candidate_count, 4) << "each line at the lowest and highest y";
    std::mt19937 rng(9);
    bool touching = false;
    for (int step = 0; step < 12; step++) {
        for (int32_t j = 0; j < m.state.candidate_count; j++) {
            const candidate_t &c = m.state.candidates[j];
            EXPECT_TRUE(on_lines(c)) << c.x << "," << c.y;
            EXPECT_LE(marker.overlap_depth(2, c.x, c.y), RectMarker::d + 1);
            /* resting on a placed piece's top, on the vertical line */
            for (const RectMarker::Placed &p : marker.placed)
                touching |= c.x == 2500 && c.y == p.y + marker.kinds[(size_t)p.kind]->h &&
                            c.x + 1100 > p.x && c.x < p.x + marker.kinds[(size_t)p.kind]->w;
        }
        if (!place_at_random_candidate(marker, step % 2, rng))
            break;
    }
    EXPECT_GT(m.state.candidate_count, 0);
    EXPECT_TRUE(touching) << "a contact point on the vertical line";
    m.state.x_patterns = placed_pattern_list_t{};
}

// A scoring ring of a w x h rectangle grown by g on every side, reference point at the
// rectangle's lower left corner.
struct GrownRing {
    scoring_shape_t shape{};
    GrownRing(int32_t w, int32_t h, int32_t g)
    {
        polygon_t polygon;
        polygon_init(&polygon);
        const std::vector<point_t> points = rect_points(-g, -g, w + g, h + g);
        polygon_set_points(&polygon, (int32_t)points.size(), points.data());
        polygon_update_box(&polygon);
        EXPECT_EQ(1, edge_ring_from_polygon(&shape.ring, &polygon));
        polygon_free(&polygon);
        shape.min_x = shape.min_y = -g;
        shape.max_x = w + g;
        shape.max_y = h + g;
    }
    ~GrownRing() { edge_ring_free(&shape.ring); }
    GrownRing(const GrownRing &) = delete;
};

// A marker whose kinds score with grown rings against each other and a border zone.
struct ScoredMarker {
    RectMarker marker;
    std::vector<std::unique_ptr<GrownRing>> rings;
    GrownRing zone;
    ScoredMarker(const std::vector<std::pair<int32_t, int32_t>> &sizes, int defer)
        : marker(80000, sizes), zone(2000000, 10000, 0)
    {
        for (auto &k : marker.kinds) {
            rings.push_back(std::make_unique<GrownRing>(k->w, k->h, 1500));
            k->rings[0] = &rings.back()->shape.ring;
        }
        // The zone lies below the marker: pieces near its edge score against it.
        edge_ring_translate(&zone.shape.ring, -1000000, -10000 + RectMarker::d / 2);
        marker.frame.zones[0] = &zone.shape.ring;
        marker.frame.zone_count = 1;
        marker.frame.defer_scores = defer;
    }
    // Places kind k; the kinds flagged in `skip` are left out of the update.
    void place(int32_t k, int32_t x, int32_t y, const std::vector<int> &skip)
    {
        ASSERT_EQ(1, evaluation_frame_place(&marker.frame, &marker.kinds[(size_t)k]->variant, x,
                                            y, &rings[(size_t)k]->shape, 1, -1));
        for (size_t m = 0; m < marker.kinds.size(); m++)
            marker.kinds[m]->piece.pending = !skip[m];
        marker.frame.routine = evaluator_task_place;
        evaluation_frame_run(&marker.frame, nullptr);
        marker.placed.push_back({k, x, y});
    }
    void restart()
    {
        evaluation_frame_clear(&marker.frame);
        marker.placed.clear();
        marker.begin_all();
    }
};

// Scores left to the choice are the scores the evaluation would have taken when it made the
// candidates and updated them with every piece placed since; also for kinds left out of some
// updates (their candidates never saw those pieces), after a restart, and when a choice scores
// some candidates between updates.
TEST(PositionEvaluatorDeferredScores, EqualTheScoresTakenAtOnce)
{
    std::mt19937 rng(4242);
    int64_t compared = 0, nonzero = 0, deferred_seen = 0;
    for (int round = 0; round < 10; round++) {
        std::uniform_int_distribution<int32_t> size(4000, 25000);
        std::vector<std::pair<int32_t, int32_t>> sizes;
        for (int k = 0; k < 4; k++)
            sizes.push_back({size(rng), size(rng)});
        ScoredMarker eager(sizes, 0), lazy(sizes, 1);
        eager.marker.begin_all();
        lazy.marker.begin_all();
        deferred_scorer_t scorer;
        deferred_scorer_init(&scorer, &lazy.marker.evaluators[0]);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (int step = 0; step < 30; step++) {
            deferred_scorer_forget(&scorer);
            std::vector<std::pair<int32_t, int32_t>> choices;
            for (size_t m = 0; m < eager.marker.kinds.size(); m++) {
                kind_state_t &a = eager.marker.kinds[m]->state;
                kind_state_t &b = lazy.marker.kinds[m]->state;
                ASSERT_EQ(a.candidate_count, b.candidate_count) << round << "/" << step;
                for (int32_t j = 0; j < a.candidate_count; j++) {
                    candidate_t &c = b.candidates[j];
                    ASSERT_EQ(a.candidates[j].x, c.x);
                    ASSERT_EQ(a.candidates[j].y, c.y);
                    ASSERT_EQ(a.candidates[j].threshold, c.threshold);
                    ASSERT_NE(a.candidates[j].score, CANDIDATE_UNSCORED);
                    if (c.score == CANDIDATE_UNSCORED) {
                        deferred_seen++;
                        if (chance(rng) > 0.3)
                            continue;
                        scorer.head.score(&scorer.head, &b, &c);
                    }
                    EXPECT_EQ(a.candidates[j].score, c.score)
                        << round << "/" << step << " kind " << m << " at " << c.x << "," << c.y;
                    compared++;
                    nonzero += c.score != 0;
                    choices.push_back({(int32_t)m, j});
                }
            }
            if (choices.empty())
                break;
            if (chance(rng) < 0.08) {
                eager.restart();
                lazy.restart();
                continue;
            }
            const auto [k, i] =
                choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
            const candidate_t c = eager.marker.kinds[(size_t)k]->state.candidates[i];
            std::vector<int> skip(eager.marker.kinds.size(), 0);
            if (chance(rng) < 0.25)
                skip[std::uniform_int_distribution<size_t>(0, skip.size() - 1)(rng)] = 1;
            eager.place(k, c.x, c.y, skip);
            lazy.place(k, c.x, c.y, skip);
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(nonzero, compared / 10) << "the grown rings meet often enough to score";
    EXPECT_GT(deferred_seen, compared) << "most scores are left to the choice";
}

} // namespace
