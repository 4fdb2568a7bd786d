// Merging a contour with the sides of a frame: what lies beyond a side is cut off along it.
#include "frame_merge.h"
#include "outline_tracer.h"
#include "overlap_reference.h"
#include "polygon.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class FrameMerge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tracer = outline_tracer_create();
        ASSERT_NE(tracer, nullptr);
        vertex_filter_init(&filter);
        frame_merger_init(&merger, tracer, &filter);
    }
    void TearDown() override
    {
        frame_merger_free(&merger);
        vertex_filter_free(&filter);
        outline_tracer_free(tracer);
    }
    // The frame: the box of (0, 0) - (100000, 60000).
    int merge(const Ring &r)
    {
        Contour frame({pt(0, 0), pt(0, 60000), pt(100000, 60000), pt(100000, 0)});
        Contour c(r);
        return contour_merge_frame_sides(&frame.p, &merger, &c.p);
    }
    std::vector<point_t> merged() const
    {
        return std::vector<point_t>(merger.contour.points,
                                    merger.contour.points + merger.contour.count);
    }
    outline_tracer_t *tracer = nullptr;
    vertex_filter_t filter;
    frame_merger_t merger;
};

TEST_F(FrameMerge, ContourWithinOrBarelyPastTheFrameIsUnchanged)
{
    const Ring cases[] = {
        clockwise({pt(10000, 10000), pt(20000, 50000), pt(90000, 30000)}),
        // passing the left side by 10 and the top by 10: not enough
        clockwise({pt(-10, 10000), pt(20000, 60010), pt(90000, 30000), pt(50000, 5000)}),
        // exactly the frame
        clockwise({pt(0, 0), pt(0, 60000), pt(100000, 60000), pt(100000, 0)}),
    };
    for (const Ring &r : cases) {
        ASSERT_EQ(merge(r), 1);
        EXPECT_EQ(merged(), r);
    }
}

TEST_F(FrameMerge, ContourPassingTheLeftSideByOneMillimetre)
{
    const Ring r =
        clockwise({pt(-1000, 20000), pt(30000, 50000), pt(80000, 30000), pt(30000, 5000)});
    ASSERT_EQ(merge(r), 1);
    const std::vector<point_t> m = merged();
    ASSERT_GE(m.size(), 4u);
    int on_side = 0;
    for (size_t i = 0; i < m.size(); i++) {
        EXPECT_GE(m[i].x, 0) << m[i];
        const point_t next = m[(i + 1) % m.size()];
        on_side += m[i].x == 0 && next.x == 0;
    }
    EXPECT_EQ(on_side, 1); // one straight segment along the side
    EXPECT_EQ(merger.contour.min_x, 0);
    EXPECT_EQ(polygon_is_clockwise(&merger.contour), 1);
    // Everything right of the side is kept.
    const Ring frame_box =
        clockwise({pt(0, -100000), pt(0, 200000), pt(300000, 200000), pt(300000, -100000)});
    EXPECT_NEAR((double)(-ring_area2(m) / 2), (double)reference_common_area(r, frame_box),
                1e-4 * (double)(-ring_area2(r) / 2));
}

TEST_F(FrameMerge, ContourLyingWhollyBeyondASideComesBackEmpty)
{
    ASSERT_EQ(
        merge(clockwise({pt(-9000, 1000), pt(-9000, 5000), pt(-2000, 5000), pt(-2000, 1000)})), 1);
    EXPECT_EQ(merger.contour.count, 0);
}

// Seeded polygons round points of the frame, reaching past one or more of its sides. The merged
// contour lies within the frame and covers the polygon's part inside it; bays of the polygon
// that the side line closes off are filled (the merge keeps the outer outline), so for convex
// polygons it is exactly that part. The vertex filter may move the outline by a hair.
TEST_F(FrameMerge, RandomPolygonsAreCutAlongTheSides)
{
    std::mt19937 rng(1231);
    std::uniform_int_distribution<int> cx(0, 100000), cy(0, 60000);
    const Ring frame = clockwise({pt(0, 0), pt(0, 60000), pt(100000, 60000), pt(100000, 0)});
    int clipped = 0;
    for (int round = 0; round < 80; round++) {
        Ring r = random_star(rng, 6 + (int)(rng() % 20), 15000, 40000);
        const bool convex = round % 2 == 0;
        if (convex)
            r = clockwise(reference_hull_corners(r));
        r = translated(r, cx(rng), cy(rng));
        ASSERT_EQ(merge(r), 1) << "round " << round;
        const std::vector<point_t> m = merged();
        Contour c(r);
        clipped += c.p.min_x < -10 || c.p.min_y < -10 || c.p.max_x > 100010 || c.p.max_y > 60010;
        for (const point_t &p : m) {
            EXPECT_TRUE(p.x >= -10 && p.x <= 100010 && p.y >= -10 && p.y <= 60010)
                << "round " << round << " " << p;
        }
        const real_t inside = reference_common_area(r, frame);
        const double tolerance = 1e-4 * (double)(-ring_area2(r) / 2);
        ASSERT_GE(m.size(), 3u) << "round " << round;
        EXPECT_NEAR((double)reference_common_area(m, r), (double)inside, tolerance)
            << "round " << round;
        if (convex) {
            EXPECT_NEAR((double)(-ring_area2(m) / 2), (double)inside, tolerance)
                << "round " << round;
        }
    }
    EXPECT_GT(clipped, 40);
}

} // namespace
