// Contour offset: the point helpers, the joins of the three drivers at convex and concave
// corners, the axis dilation, and a property check of outward offsets on random polygons.
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

class Offset : public ::testing::Test {
protected:
    OutlineWorker w;
    contour_offsetter_t &o = w.offsetter;
    std::vector<point_t> result() const
    {
        return std::vector<point_t>(o.result.points, o.result.points + o.result.count);
    }
};

const std::vector<point_t> kRectangle = {pt(0, 0), pt(0, 2000), pt(3000, 2000), pt(3000, 0)};

// A clockwise regular hexagon of radius 10000: every corner turns by 60 degrees (120 inside).
std::vector<point_t> hexagon()
{
    std::vector<point_t> h;
    for (int k = 0; k < 6; k++) {
        const double a = -k * GEOM_PI / 3;
        h.push_back(pt((int32_t)std::lround(10000 * std::cos(a)),
                       (int32_t)std::lround(10000 * std::sin(a))));
    }
    return h;
}

TEST(OffsetPoints, LeftNormalAndLerp)
{
    const struct {
        int64_t dx, dy;
        int32_t distance;
        point_t expected;
    } cases[] = {
        {10, 0, 3, pt(0, 3)},   {0, 10, 3, pt(-3, 0)},    {-10, 0, 3, pt(0, -3)},
        {0, -10, 3, pt(3, 0)},  {0, 0, 3, pt(3, 0)},      {3, 4, 5, pt(-4, 3)},
        {3, 4, -5, pt(4, -3)},  {1, 1, 1, pt(-1, 1)},     {1000, 1, 10, pt(0, 10)},
        {-1, 1, 3, pt(-2, -2)}, // 3 / sqrt 2 = 2.12 each way
    };
    for (const auto &k : cases)
        EXPECT_EQ(k.expected, point_offset_left(k.dx, k.dy, pt(0, 0), k.distance))
            << k.dx << "," << k.dy << " by " << k.distance;
    EXPECT_EQ(pt(-999990, 2147483647), point_offset_left(5, 0, pt(-999990, 2147483640), 10));
    EXPECT_EQ(pt(2, -2), point_lerp(pt(0, 0), 0.5, pt(3, -3))); // halves away from zero
    EXPECT_EQ(pt(-5, 16), point_lerp(pt(-10, 10), 0.5, pt(0, 21)));
    EXPECT_EQ(pt(30, 30), point_lerp(pt(10, 10), 2.0, pt(20, 20)));
}

TEST_F(Offset, MitredRectangleBevelsEveryCorner)
{
    ASSERT_TRUE(w.ok);
    Contour c(kRectangle);
    const int32_t d = 1000;
    ASSERT_EQ(1, contour_offset_mitred(&o, &c.p, d));
    ASSERT_EQ(12, o.result.count);
    EXPECT_EQ(-d, o.result.min_x);
    EXPECT_EQ(-d, o.result.min_y);
    EXPECT_EQ(3000 + d, o.result.max_x);
    EXPECT_EQ(2000 + d, o.result.max_y);
    EXPECT_LT(polygon_signed_area(&o.result), 0);
    // Each corner: the two moved ends, and between them a point d from the corner on the
    // bisector.
    for (const point_t corner : kRectangle) {
        int found = 0;
        for (const point_t p : result()) {
            const int64_t dx = (int64_t)p.x - corner.x, dy = (int64_t)p.y - corner.y;
            if (dx != 0 && dy != 0 && std::llabs(dx) == std::llabs(dy) && std::llabs(dx) < d) {
                EXPECT_NEAR(d, point_distance(corner, p), 0.5) << p;
                found++;
            }
        }
        EXPECT_EQ(1, found) << corner;
    }
    EXPECT_EQ(1, o.done);
}

TEST_F(Offset, MitreSurvivesUpToOneAndAQuarterDistances)
{
    ASSERT_TRUE(w.ok);
    const std::vector<point_t> h = hexagon();
    Contour c(h);
    const int32_t d = 500;
    ASSERT_EQ(1, contour_offset_mitred(&o, &c.p, d));
    ASSERT_EQ(6, o.result.count);
    for (const point_t v : h) {
        double nearest = HUGE_VAL;
        for (const point_t p : result())
            nearest = std::min(nearest, point_distance(v, p));
        EXPECT_NEAR(d / std::sin(GEOM_PI / 3), nearest, 2.0) << v; // about 1.155 d
    }
    // The bevelled driver bevels them all.
    ASSERT_EQ(1, contour_offset_bevelled(&o, &c.p, 1, d));
    EXPECT_EQ(18, o.result.count);
    Contour r(kRectangle);
    ASSERT_EQ(1, contour_offset_bevelled(&o, &r.p, 1, d));
    EXPECT_EQ(12, o.result.count);
}

TEST_F(Offset, InnerCornerLoopIsTracedAway)
{
    ASSERT_TRUE(w.ok);
    // An L: the corner at (1000, 1000) turns counter-clockwise.
    Contour c(std::vector<point_t>{pt(0, 0), pt(0, 2000), pt(1000, 2000), pt(1000, 1000),
                                   pt(2000, 1000), pt(2000, 0)});
    ASSERT_EQ(1, contour_offset_mitred(&o, &c.p, 100));
    const std::vector<point_t> r = result();
    EXPECT_EQ(16, (int)r.size()); // five bevelled corners and the inner one
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), pt(1100, 1100)));
    EXPECT_TRUE(ring_is_simple(r));
    EXPECT_LT(ring_area2(r), 0);
    // The untraced join had the loop: the inner corner gave both moved ends.
    EXPECT_GT(o.previous.count, o.result.count);
}

TEST_F(Offset, InwardOffsetIsRepaired)
{
    ASSERT_TRUE(w.ok);
    Contour c(kRectangle);
    ASSERT_EQ(1, contour_offset_bevelled(&o, &c.p, 1, -100));
    std::vector<point_t> r = result();
    std::sort(r.begin(), r.end(), [](point_t a, point_t b) {
        return a.x != b.x ? a.x < b.x : a.y < b.y;
    });
    EXPECT_EQ((std::vector<point_t>{pt(100, 100), pt(100, 1900), pt(2900, 100), pt(2900, 1900)}),
              r);
    // Open polylines are repaired too, and keep the outer ends of their end edges.
    Contour open(std::vector<point_t>{pt(0, 0), pt(0, 1000), pt(1000, 1000)});
    ASSERT_EQ(1, contour_offset_bevelled(&o, &open.p, 0, 100));
    const std::vector<point_t> ro = result();
    ASSERT_GE(ro.size(), 2u);
    EXPECT_EQ(pt(-100, 0), ro.front());
    EXPECT_EQ(pt(1000, 1100), ro.back());
}

TEST_F(Offset, ConvexRunsGrowOnlyRunsOfConvexEdges)
{
    ASSERT_TRUE(w.ok);
    const int32_t d = 100;
    // L: the four edges away from the inner corner form two convex runs and move; the two edges
    // at the inner corner stay.
    Contour l(std::vector<point_t>{pt(0, 0), pt(0, 2000), pt(1000, 2000), pt(1000, 1000),
                                   pt(2000, 1000), pt(2000, 0)});
    ASSERT_EQ(1, contour_offset_convex_runs(&o, &l.p, 1, d));
    std::vector<point_t> r = result();
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), pt(1000, 1000)));
    EXPECT_EQ(-d, o.result.min_x);
    EXPECT_EQ(-d, o.result.min_y);
    EXPECT_EQ(2000 + d, o.result.max_x);
    EXPECT_EQ(2000 + d, o.result.max_y);
    EXPECT_TRUE(ring_is_simple(r));
    // A tab: its top is a convex edge between two non-convex neighbours and keeps its place, as
    // do the top edges beside it; the left, bottom and right edges move.
    Contour tab(std::vector<point_t>{pt(0, 0), pt(0, 1000), pt(400, 1000), pt(400, 1500),
                                     pt(600, 1500), pt(600, 1000), pt(1000, 1000), pt(1000, 0)});
    ASSERT_EQ(1, contour_offset_convex_runs(&o, &tab.p, 1, d));
    EXPECT_EQ(-d, o.result.min_x);
    EXPECT_EQ(-d, o.result.min_y);
    EXPECT_EQ(1000 + d, o.result.max_x);
    EXPECT_EQ(1500, o.result.max_y);
    r = result();
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), pt(400, 1500)));
    EXPECT_TRUE(ring_is_simple(r));
}

TEST_F(Offset, GrowXYDilatesByARectangle)
{
    ASSERT_TRUE(w.ok);
    Contour c(kRectangle);
    const struct {
        int32_t fx, sx, fy, sy;
    } cases[] = {{5, 5, 0, 0}, {0, 0, 3, 7}, {5, 9, 3, 7}, {0, 4, 0, 0}, {0, 0, 0, 6}};
    for (const auto &k : cases) {
        ASSERT_EQ(1, contour_grow_xy(k.fx, k.sx, &o, &c.p, k.fy, k.sy));
        std::vector<point_t> r = result();
        std::sort(r.begin(), r.end(), [](point_t a, point_t b) {
            return a.x != b.x ? a.x < b.x : a.y < b.y;
        });
        EXPECT_EQ((std::vector<point_t>{pt(-k.fx, -k.fy), pt(-k.fx, 2000 + k.sy),
                                        pt(3000 + k.sx, -k.fy), pt(3000 + k.sx, 2000 + k.sy)}),
                  r)
            << k.fx << " " << k.sx << " " << k.fy << " " << k.sy;
        EXPECT_EQ(-k.fx, o.result.min_x);
        EXPECT_EQ(2000 + k.sy, o.result.max_y);
    }
    // An L grown sideways fills its inner corner along x only.
    Contour l(std::vector<point_t>{pt(0, 0), pt(0, 2000), pt(1000, 2000), pt(1000, 1000),
                                   pt(2000, 1000), pt(2000, 0)});
    ASSERT_EQ(1, contour_grow_xy(50, 50, &o, &l.p, 0, 0));
    std::vector<point_t> r = result();
    EXPECT_EQ(6u, r.size());
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), pt(1050, 1000)));
    EXPECT_NE(r.end(), std::find(r.begin(), r.end(), pt(1050, 2000)));
}

TEST_F(Offset, ZeroGrowthAnswersTheCleanedInputNotTheLastResult)
{
    ASSERT_TRUE(w.ok);
    Contour big(kRectangle);
    ASSERT_EQ(1, contour_offset_mitred(&o, &big.p, 700));
    const std::vector<point_t> in = {pt(0, 0), pt(0, 10), pt(0, 10), pt(0, 20),
                                     pt(30, 20), pt(30, 0)};
    Contour c(in);
    ASSERT_EQ(1, contour_grow_xy(0, 0, &o, &c.p, 0, 0));
    EXPECT_EQ((std::vector<point_t>{pt(0, 0), pt(0, 20), pt(30, 20), pt(30, 0)}), result());
    EXPECT_EQ(30, o.result.max_x);
    EXPECT_EQ(20, o.result.max_y);
    EXPECT_EQ(in, c.points()); // loading cleans a copy
}

TEST_F(Offset, LoadingCleansACopy)
{
    ASSERT_TRUE(w.ok);
    const std::vector<point_t> in = {pt(0, 0),       pt(0, 1000),    pt(0, 1000),
                                     pt(0, 2000),    pt(1500, 2000), pt(3000, 2000),
                                     pt(3000, 0)};
    Contour c(in);
    o.closed = 1;
    ASSERT_EQ(1, contour_offsetter_load(&c.p, &o));
    EXPECT_EQ(in, c.points());
    EXPECT_EQ(kRectangle, std::vector<point_t>(o.input->points, o.input->points + o.input->count));
    // The buffers grow by doubling the edge capacity, contours to three times it.
    std::vector<point_t> many;
    for (int i = 0; i < 300; i++)
        many.push_back(pt(i * 10, (i % 2) * 7));
    many.push_back(pt(3000, -1000));
    Contour m(many);
    ASSERT_EQ(1, contour_offsetter_load(&m.p, &o));
    EXPECT_EQ(512, o.capacity);
    EXPECT_GE(o.result.capacity, 1536);
    ASSERT_EQ(1, contour_offset_mitred(&o, &m.p, 20));
    EXPECT_TRUE(ring_is_simple(result()));
}

// Straight vertices are removed by the load, so the straight rule shows only on a contour
// reduced to two points; degenerate inputs give small results, never a crash.
TEST_F(Offset, DegenerateInputs)
{
    ASSERT_TRUE(w.ok);
    Contour two(std::vector<point_t>{pt(0, 0), pt(1000, 0)});
    ASSERT_EQ(1, contour_offset_bevelled(&o, &two.p, 0, 10));
    EXPECT_EQ((std::vector<point_t>{pt(0, 10), pt(1000, 10)}), result());
    Contour empty;
    EXPECT_EQ(1, contour_offset_mitred(&o, &empty.p, 10));
    EXPECT_EQ(0, o.result.count);
    Contour one(std::vector<point_t>{pt(5, 5)});
    contour_offset_convex_runs(&o, &one.p, 0, 10);
    EXPECT_EQ(0, o.result.count);
    Contour flat(std::vector<point_t>{pt(0, 0), pt(10, 0), pt(20, 0)});
    contour_offset_mitred(&o, &flat.p, 10);
    contour_offset_bevelled(&o, &flat.p, 1, -10);
    contour_grow_xy(3, 3, &o, &flat.p, 3, 3);
}

// Random simple polygons grown outward: the outline is clockwise and simple, holds the input
// without touching it, keeps the offset distance from the input (less what a bevel cuts off)
// and lies no farther from it than a kept mitre (1.25 d).
TEST_F(Offset, OutwardOffsetsContainTheirInput)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1301);
    for (int round = 0; round < 300; round++) {
        const Ring in = random_simple_polygon(rng, 5 + round % 40);
        const int64_t size = ring_box_size(in);
        std::uniform_int_distribution<int64_t> pick(2, std::max<int64_t>(3, size / 8));
        const int32_t d = (int32_t)pick(rng);
        Contour c(in);
        const int driver = round % 3;
        if (driver == 0)
            ASSERT_EQ(1, contour_offset_mitred(&o, &c.p, d));
        else if (driver == 1)
            ASSERT_EQ(1, contour_offset_bevelled(&o, &c.p, 1, d));
        else
            ASSERT_EQ(1, contour_grow_xy(d, d + 1, &o, &c.p, d + 2, d));
        const Ring out = result();
        const std::string where = "round " + std::to_string(round) + " d " + std::to_string(d);
        ASSERT_TRUE(ring_is_simple(out)) << where;
        ASSERT_LT(ring_area2(out), 0) << where;
        ASSERT_FALSE(rings_touch(in, out)) << where;
        ASSERT_TRUE(reference_inside(out, in[0])) << where;
        if (driver == 2)
            continue;
        // A bevel's chords stand cos(45 degrees) d from the vertex at the sharpest corner.
        for (const point_t v : in)
            ASSERT_GE(boundary_distance(out, v), 0.7071 * d - 2.0) << where << " " << v;
        for (const point_t p : out)
            ASSERT_LE(boundary_distance(in, p), 1.25 * d + 2.0) << where << " " << p;
    }
}

} // namespace

namespace {

// A triangle whose apex at the origin has the given inside angle (degrees), turned by a free
// angle and rounded to whole units, as a turned piece's sharp tip arrives.
Ring turned_needle(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> apex(0.001, 40.0), turn(0.0, 2 * GEOM_PI);
    std::uniform_real_distribution<double> length_log(std::log(5.0), std::log(400000.0));
    const double half = apex(rng) * GEOM_PI / 360.0, t = turn(rng), length = std::exp(length_log(rng));
    const double raw[3][2] = {{0, 0},
                              {length * std::cos(half), -length * std::sin(half)},
                              {length * std::cos(half), length * std::sin(half)}};
    Ring r;
    for (const auto &p : raw)
        r.push_back(pt((int32_t)std::lround(p[0] * std::cos(t) - p[1] * std::sin(t)),
                       (int32_t)std::lround(p[0] * std::sin(t) + p[1] * std::cos(t))));
    return r;
}

// Nearly flat: the third vertex a few units off the segment of the other two, so both ends are
// spikes.
Ring flat_triangle(std::mt19937 &rng)
{
    std::uniform_int_distribution<int32_t> c(-300000, 300000), off(-50, 50);
    std::uniform_real_distribution<double> along(0.0, 1.0);
    const point_t a = pt(c(rng), c(rng)), b = pt(c(rng), c(rng));
    const double t = along(rng);
    return {a, b,
            pt((int32_t)std::lround(a.x + ((double)b.x - a.x) * t) + off(rng),
               (int32_t)std::lround(a.y + ((double)b.y - a.y) * t) + off(rng))};
}

// A sliver: one edge of a few units at the end of a long one.
Ring sliver_triangle(std::mt19937 &rng)
{
    std::uniform_int_distribution<int32_t> c(-300000, 300000), off(-3, 3);
    const point_t a = pt(c(rng), c(rng)), b = pt(c(rng), c(rng));
    return {a, b, pt(b.x + off(rng), b.y + off(rng))};
}

// Sharp tips, turned by any angle, against brute-force measures: however thin the tip, the
// grown outline holds the triangle without touching it, and no vertex of it lies farther from
// the triangle than a kept mitre may (1.25 d). Lines this close to parallel give no trusted
// crossing, and a midpoint join would leave the tip where it was.
TEST_F(Offset, SharpTipsAreGrownWithinTheMitreLimit)
{
    ASSERT_TRUE(w.ok);
    const struct {
        const char *name;
        Ring (*make)(std::mt19937 &);
    } shapes[] = {{"needle", turned_needle}, {"flat", flat_triangle}, {"sliver", sliver_triangle}};
    std::mt19937 rng(1302);
    std::uniform_int_distribution<int32_t> distance(10, 6000);
    for (const auto &shape : shapes) {
        for (int round = 0; round < 3000; round++) {
            const Ring in = clockwise(shape.make(rng));
            if (ring_area2(in) == 0)
                continue;
            const int32_t d = distance(rng);
            Contour c(in);
            const bool mitred = round % 2 == 0;
            ASSERT_EQ(1, mitred ? contour_offset_mitred(&o, &c.p, d)
                                : contour_offset_bevelled(&o, &c.p, 1, d));
            const Ring out = result();
            std::string where = std::string(shape.name) + (mitred ? " mitred" : " bevelled") +
                                " round " + std::to_string(round) + " d " + std::to_string(d);
            for (const point_t p : in)
                where += " " + std::to_string(p.x) + "," + std::to_string(p.y);
            ASSERT_GE(out.size(), 3u) << where;
            ASSERT_LT(ring_area2(out), 0) << where;
            ASSERT_FALSE(rings_touch(in, out)) << where;
            for (const point_t v : in)
                ASSERT_TRUE(reference_inside(out, v)) << where << " " << v;
            for (const point_t p : out)
                ASSERT_LE(boundary_distance(in, p), 1.25 * d + 2.0) << where << " " << p;
        }
    }
}

} // namespace
