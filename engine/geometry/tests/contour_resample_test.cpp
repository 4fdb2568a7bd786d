// Contour resampling: even pieces with their source edges, the target count rule, run splits,
// refused settings, and a property check on random outlines.
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class Resample : public ::testing::Test {
protected:
    OutlineWorker w;
    contour_resampler_t &r = w.resampler;

    // Sets the caller's fields; the filter keeps every vertex unless told otherwise.
    int run(const Contour &c, int32_t closed, int32_t step, int32_t target, int32_t runs = -1,
            int64_t threshold = 0, double angle = 0)
    {
        r.input = &c.p;
        r.closed = closed;
        r.step = step;
        r.target = target;
        r.run_threshold = runs;
        r.filter_threshold = threshold;
        r.filter_angle = angle;
        return contour_resample(&r);
    }
    std::vector<int> sources() const
    {
        return std::vector<int>(r.source, r.source + r.result.count);
    }
};

const std::vector<point_t> kSquare = {pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)};

TEST_F(Resample, SquareCutIntoEvenPiecesWithTheirCorners)
{
    ASSERT_TRUE(w.ok);
    Contour c(kSquare);
    ASSERT_EQ(1, run(c, 1, 125, -1));
    ASSERT_EQ(32, r.result.count);
    for (int i = 0; i < 32; i++) {
        EXPECT_EQ(i / 8, r.source[i]) << i;
        const point_t a = kSquare[i / 8], b = kSquare[(i / 8 + 1) % 4];
        const int k = i % 8;
        EXPECT_EQ(pt(a.x + (b.x - a.x) * k / 8, a.y + (b.y - a.y) * k / 8), r.result.points[i]);
    }
    for (int e = 0; e < 4; e++) {
        EXPECT_EQ(8 * e, r.edge_starts[e]);
        EXPECT_DOUBLE_EQ(125.0, r.lengths[e]);
    }
    ASSERT_EQ(1, r.run_count);
    EXPECT_EQ(0, r.runs[0].first);
    EXPECT_EQ(0, r.runs[0].end); // the last run of a closed contour
    EXPECT_EQ(0, r.result.min_x);
    EXPECT_EQ(1000, r.result.max_y);
}

TEST_F(Resample, TargetCountEnlargesTheStepOnce)
{
    ASSERT_TRUE(w.ok);
    Contour c(kSquare);
    ASSERT_EQ(1, run(c, 1, 125, 20));
    EXPECT_EQ(200, r.step); // trunc(4000 / 20)
    EXPECT_EQ(20, r.result.count);
    EXPECT_EQ(pt(0, 200), r.result.points[1]);
    // A target at or above the needed count leaves the step alone.
    ASSERT_EQ(1, run(c, 1, 125, 32));
    EXPECT_EQ(32, r.result.count);
    // Open: the divisor is target - 1 and the last vertex is appended with its own index.
    Contour open(std::vector<point_t>{pt(0, 0), pt(0, 1000), pt(1000, 1000)});
    ASSERT_EQ(1, run(open, 0, 100, 5));
    EXPECT_EQ(500, r.step); // trunc(2000 / 4)
    EXPECT_EQ((std::vector<point_t>{pt(0, 0), pt(0, 500), pt(0, 1000), pt(500, 1000),
                                    pt(1000, 1000)}),
              std::vector<point_t>(r.result.points, r.result.points + r.result.count));
    EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 2}), sources());
    EXPECT_EQ(4, r.edge_starts[2]);
}

TEST_F(Resample, PiecesPerEdgeRoundTheLength)
{
    ASSERT_TRUE(w.ok);
    // trunc(L + 0.5) / step pieces; fewer than two leave the edge whole.
    const struct {
        int length;
        int points;
    } cases[] = {{124, 2}, {180, 2}, {190, 2}, {249, 2}, {250, 3}, {374, 3}, {375, 4}};
    for (const auto &k : cases) {
        Contour c(std::vector<point_t>{pt(0, 0), pt(k.length, 0)});
        ASSERT_EQ(1, run(c, 0, 125, -1)) << k.length;
        EXPECT_EQ(k.points, r.result.count) << k.length;
    }
    // An oblique edge of length 180.27 (trunc(180.77) = 180) stays whole as well.
    Contour c(std::vector<point_t>{pt(0, 0), pt(150, 100)});
    ASSERT_EQ(1, run(c, 0, 125, -1));
    EXPECT_EQ(2, r.result.count);
}

TEST_F(Resample, RunsByThreshold)
{
    ASSERT_TRUE(w.ok);
    // Edges 0-1 and 1-2 are 100 long, 2-3 about 354, 3-0 about 292.
    Contour c(std::vector<point_t>{pt(0, 0), pt(0, 100), pt(100, 100), pt(150, -250)});
    ASSERT_EQ(1, run(c, 1, 1000, -1, 300));
    ASSERT_EQ(2, r.run_count);
    EXPECT_EQ(3, r.runs[0].from); // the trailing short stretch merged into the first
    EXPECT_EQ(2, r.runs[0].to);
    EXPECT_EQ(0, r.runs[0].is_long);
    EXPECT_EQ(2, r.runs[1].from);
    EXPECT_EQ(3, r.runs[1].to);
    EXPECT_EQ(1, r.runs[1].is_long);
    EXPECT_EQ(0, r.runs[0].first);
    EXPECT_EQ(3, r.runs[0].end);
    EXPECT_EQ(3, r.runs[1].first);
    EXPECT_EQ(0, r.runs[1].end);
    EXPECT_EQ((std::vector<int>{3, 0, 1, 2}), sources());

    ASSERT_EQ(1, run(c, 1, 1000, -1, 0));
    ASSERT_EQ(4, r.run_count);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(i, r.runs[i].from);
        EXPECT_EQ((i + 1) % 4, r.runs[i].to);
        EXPECT_EQ(1, r.runs[i].is_long);
    }
    // Every edge short: one run round the whole contour.
    ASSERT_EQ(1, run(c, 1, 1000, -1, 1000));
    ASSERT_EQ(1, r.run_count);
    EXPECT_EQ(0, r.runs[0].from);
    EXPECT_EQ(0, r.runs[0].to);
    EXPECT_EQ(4, r.result.count);
}

TEST_F(Resample, RefusedSettingsLeaveTheResult)
{
    ASSERT_TRUE(w.ok);
    Contour square(kSquare);
    ASSERT_EQ(1, run(square, 1, 125, -1));
    const std::vector<point_t> before(r.result.points, r.result.points + r.result.count);
    Contour open(std::vector<point_t>{pt(0, 0), pt(0, 1000), pt(1000, 1000)});
    Contour lone(std::vector<point_t>{pt(5, 5)});
    Contour huge(std::vector<point_t>{pt(-1000000000, 0), pt(1000000000, 0)});
    const struct {
        const Contour *c;
        int32_t closed, step, target;
    } cases[] = {
        {&square, 1, 0, -1},  // no step
        {&square, 1, -3, 20}, // negative step, even with a target
        {&open, 0, 100, 1},   // an open target of 1 would divide by zero
        {&lone, 1, 100, -1},  // no run
        {&huge, 0, 1, -1},    // two thousand million points
    };
    for (const auto &k : cases) {
        EXPECT_EQ(0, run(*k.c, k.closed, k.step, k.target));
        EXPECT_EQ(before, std::vector<point_t>(r.result.points, r.result.points + r.result.count));
    }
}

TEST_F(Resample, ThinsTheCopyNotTheCallersContour)
{
    ASSERT_TRUE(w.ok);
    // A repeated point and a point 5 units off the line: gone with threshold 100 and 1 degree.
    const std::vector<point_t> in = {pt(0, 0),       pt(0, 500),     pt(0, 500), pt(5, 1000),
                                     pt(0, 2000),    pt(1000, 2000), pt(1000, 0)};
    Contour c(in);
    ASSERT_EQ(1, run(c, 1, 100000, -1, -1, 100, 0.0174532925199));
    EXPECT_EQ(in, c.points());
    EXPECT_EQ((std::vector<point_t>{pt(0, 0), pt(0, 2000), pt(1000, 2000), pt(1000, 0)}),
              std::vector<point_t>(r.result.points, r.result.points + r.result.count));
}

// Random outlines: every point lies on the edge its source names, sources never go back, the
// pieces of an edge are even, and the count follows the piece rule.
TEST_F(Resample, PointsLieOnTheirSourceEdges)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1361);
    for (int round = 0; round < 150; round++) {
        const Ring ring = random_simple_polygon(rng, 6 + round % 30);
        Contour c(ring);
        const int64_t size = ring_box_size(ring);
        const int32_t step = (int32_t)std::max<int64_t>(1, size / (5 + round % 40));
        const int32_t closed = round % 3 != 0;
        ASSERT_EQ(1, run(c, closed, step, round % 4 == 0 ? 30 : -1)) << round;
        const polygon_t &copy = r.copy, &res = r.result;
        int64_t expected = closed ? 0 : 1;
        const int32_t edges = closed ? copy.count : copy.count - 1;
        for (int e = 0; e < edges; e++) {
            const int64_t pieces =
                (int64_t)(point_distance(copy.points[e], copy.points[(e + 1) % copy.count]) +
                          0.5) /
                r.step;
            expected += pieces >= 2 ? pieces : 1;
        }
        ASSERT_EQ(expected, res.count) << round;
        for (int i = 0; i < res.count; i++) {
            const int s = r.source[i];
            ASSERT_TRUE(i == 0 || s >= r.source[i - 1]) << round;
            const point_t a = copy.points[s], b = copy.points[(s + 1) % copy.count];
            ASSERT_LE(segment_distance(res.points[i], a, b), 0.75) << round << " " << i;
        }
    }
}

} // namespace
