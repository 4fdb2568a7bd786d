// Hole records of pair shapes: box, margin box and extreme vertices, chains moved into the shape's
// frame, and the near and inside tests on shapes and holes.
#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "pair_shape_records.h"

#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using Points = std::vector<point_t>;

// A hole list of one or more holes, freed with shape_list_free.
struct Holes {
    nfp_hole_t *items = nullptr;
    int32_t count = 0;
    explicit Holes(int32_t n) : items((nfp_hole_t *)calloc((size_t)n, sizeof(nfp_hole_t))), count(n)
    {
    }
    ~Holes()
    {
        shape_list_free(items, count);
    }
    void set(int32_t i, const Points &points, int32_t margin)
    {
        nfp_hole_t &h = items[i];
        h.contour.points = (point_t *)malloc(points.size() * sizeof(point_t));
        memcpy(h.contour.points, points.data(), points.size() * sizeof(point_t));
        h.contour.point_count = (int16_t)points.size();
        nfp_hole_set_box(&h, margin);
    }
};

TEST(PairHoles, BoxMarginAndExtremeVertices)
{
    const struct {
        const char *what;
        Points points;
        int first, second;
    } cases[] = {
        // Equal squared distances: lowest and highest (ties broken by x) are chosen.
        {"square", {pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}, 0, 2},
        {"wide", {pt(0, 0), pt(0, 10), pt(40, 10), pt(40, 0)}, 0, 2},
        {"tall", {pt(0, 0), pt(0, 40), pt(10, 40), pt(10, 0)}, 0, 2},
        // Leftmost ties go to the lower point, rightmost ties to the upper one.
        {"wide diamond", {pt(-20, 0), pt(0, 5), pt(20, 0), pt(0, -5)}, 0, 2},
        {"tall diamond", {pt(-5, 0), pt(0, 20), pt(5, 0), pt(0, -20)}, 3, 1},
        {"left side tie", {pt(0, 10), pt(30, 10), pt(30, 0), pt(0, 0)}, 3, 1},
    };
    for (const auto &k : cases) {
        Holes h(1);
        h.set(0, k.points, 7);
        const nfp_hole_t &r = h.items[0];
        EXPECT_EQ(k.first, r.first_extreme) << k.what;
        EXPECT_EQ(k.second, r.second_extreme) << k.what;
        int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
        for (const point_t p : k.points) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
            max_x = std::max(max_x, p.x);
            max_y = std::max(max_y, p.y);
        }
        EXPECT_EQ(min_x, r.min_x) << k.what;
        EXPECT_EQ(min_y, r.min_y) << k.what;
        EXPECT_EQ(max_x, r.contour.extent_x) << k.what;
        EXPECT_EQ(max_y, r.contour.extent_y) << k.what;
        EXPECT_EQ(min_x - 7, r.low_x) << k.what;
        EXPECT_EQ(min_y - 7, r.low_y) << k.what;
        EXPECT_EQ(max_x + 7, r.contour.limit_x) << k.what;
        EXPECT_EQ(max_y + 7, r.contour.limit_y) << k.what;
    }
}

// The chains of a hole are built with the reference corner of the shape the builder last built,
// so hole and outline share one frame; the builder is left aimed at the shape.
TEST(PairHoles, ChainsAreBuiltInTheShapesFrame)
{
    chain_builder_t b;
    ASSERT_EQ(1, chain_builder_init(&b, 2));
    nfp_shape_t shape;
    memset(&shape, 0, sizeof(shape));
    const Points outline = {pt(-100, 50), pt(-100, 350), pt(200, 350), pt(200, 50)};
    shape.outline.points = (point_t *)malloc(outline.size() * sizeof(point_t));
    memcpy(shape.outline.points, outline.data(), outline.size() * sizeof(point_t));
    shape.outline.point_count = (int16_t)outline.size();
    b.target = &shape.outline;
    b.record_extents = 1;
    chain_builder_min_corner(&b);
    ASSERT_EQ(1, chain_set_build(&b));
    EXPECT_EQ(300, shape.outline.extent_x);

    Holes h(1);
    h.set(0, {pt(0, 100), pt(0, 200), pt(100, 200), pt(100, 100)}, 3);
    ASSERT_EQ(1, nfp_hole_chains_build(&b, &h.items[0]));
    const nfp_hole_t &r = h.items[0];
    EXPECT_EQ(&shape.outline, b.target);
    EXPECT_EQ(1, b.record_extents);
    EXPECT_EQ(pt(100, 50), r.contour.points[0]);
    EXPECT_GT(r.contour.chain_count, 0);
    EXPECT_EQ(100, r.min_x);
    EXPECT_EQ(50, r.min_y);
    EXPECT_EQ(97, r.low_x);
    EXPECT_EQ(47, r.low_y);
    EXPECT_EQ(200, r.contour.extent_x);
    EXPECT_EQ(150, r.contour.extent_y);
    EXPECT_EQ(203, r.contour.limit_x);
    EXPECT_EQ(153, r.contour.limit_y);
    shape.holes = h.items;
    shape.hole_count = h.count;

    // Near the outline, near the hole, inside it; the hole's box grown by the distance is open,
    // its margin box closed, and the clearance of the classification strict as well.
    const struct {
        point_t p;
        int outline_near, hole_near, in_hole;
    } cases[] = {
        {pt(0, 150), 1, 0, 0},   // on the outline's left side
        {pt(150, 100), 0, 0, 1}, // the hole's middle: inside, far from its contour
        {pt(100, 100), 0, 1, 1}, // on the hole's left side
        {pt(98, 100), 0, 1, 1},  // 2 left of it
        {pt(97, 100), 0, 0, 0},  // 3 left of it: not within the distance 3
        {pt(96, 100), 0, 0, 0},  {pt(250, 100), 0, 0, 0},
    };
    chain_scratch_t scratch = {};
    scratch.clearance = 3;
    for (const auto &k : cases) {
        const int32_t x = k.p.x, y = k.p.y;
        EXPECT_EQ(k.hole_near, contours_near_point(shape.holes, shape.hole_count, 3, x, y)) << k.p;
        EXPECT_EQ(k.outline_near || k.hole_near, shape_near_point(3, &shape, x, y)) << k.p;
        EXPECT_EQ(k.in_hole, point_in_any_hole(shape.holes, shape.hole_count, &scratch, x, y))
            << k.p;
    }
    chain_scratch_free(&scratch);
    shape.holes = nullptr;
    chain_set_free(&shape.outline);
    chain_builder_free(&b);
}

} // namespace
