// Hole records of pair shapes: box, margin box and extreme vertices, chains moved into the shape's
// frame, and the near and inside tests on shapes and holes; the shape's inner box against the
// outline's classification.
#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "pair_shape_records.h"

#include "chain_test_support.h"
#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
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

// A shape of one outline moved so that its box starts at the origin, with its inner box set.
struct InnerShape {
    nfp_shape_t shape;
    chain_builder_t builder;
    InnerShape(const Points &points, int32_t parameter)
    {
        memset(&shape, 0, sizeof(shape));
        chain_builder_init(&builder, parameter);
        shape.outline.points = (point_t *)malloc(points.size() * sizeof(point_t));
        memcpy(shape.outline.points, points.data(), points.size() * sizeof(point_t));
        shape.outline.point_count = (int16_t)points.size();
        builder.target = &shape.outline;
        builder.record_extents = 1;
        chain_builder_min_corner(&builder);
        built = chain_set_build(&builder);
        inner_box_set(&shape);
    }
    ~InnerShape()
    {
        chain_set_free(&shape.outline);
        chain_builder_free(&builder);
    }
    InnerShape(const InnerShape &) = delete;
    int built;
};

static int inner_stop_at_edge(void *, const chain_t *, const chain_edge_t *)
{
    return 1;
}

static int inner_classify(const nfp_shape_t &shape, int32_t clearance, int64_t x, int64_t y)
{
    chain_scratch_t scratch = {};
    scratch.clearance = clearance;
    const int r = chain_set_classify_point(&scratch, &shape.outline, (int32_t)x, (int32_t)y);
    chain_scratch_free(&scratch);
    return r;
}

// What the contact search's cover test asks of a box without the inner box: no edge's box meets
// the box grown by the clearance plus one, and its centre classifies inside.
static int inner_cover_forbids(const nfp_shape_t &shape, int32_t clearance, int64_t x0, int64_t y0,
                         int64_t x1, int64_t y1)
{
    const int64_t g = (int64_t)clearance + 1;
    return chain_set_visit_box(&shape.outline, (int32_t)(x0 - g), (int32_t)(y0 - g),
                               (int32_t)(x1 + g), (int32_t)(y1 + g), inner_stop_at_edge,
                               nullptr) == 0 &&
           inner_classify(shape, clearance, (x0 + x1) / 2, (y0 + y1) / 2) == 1;
}

// A random outline around a random centre: points at increasing angles on an ellipse (convex up
// to rounding), the same with radii cut down at random (dented), or a random contour on a small
// grid (self-crossing, repeated points, collinear runs).
static Points inner_random_outline(std::mt19937 &rng, int kind)
{
    std::uniform_int_distribution<int32_t> at(-100000, 100000), axis(20, 5000);
    const int32_t ox = at(rng), oy = at(rng);
    if (kind == 2)
        return translated(random_grid_contour(rng, 40, 16), ox, oy);
    std::uniform_int_distribution<int> count(3, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0), dent(0.2, 1.0);
    const int n = count(rng);
    const double rx = axis(rng), ry = axis(rng);
    std::vector<double> angles;
    for (int i = 0; i < n; i++)
        angles.push_back(unit(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end(), std::greater<double>());
    Points out;
    for (double a : angles) {
        const double r = kind == 1 ? dent(rng) : 1.0;
        out.push_back(pt(ox + (int32_t)std::lround(rx * r * std::cos(a)),
                         oy + (int32_t)std::lround(ry * r * std::sin(a))));
    }
    return out;
}

// Wherever the inner box shrunk by the clearance plus one holds a point, the classification
// with that clearance answers inside; wherever it holds a box, the cover test's visit meets no
// edge and its centre classifies inside. Points and boxes are drawn at random over the outline's
// box, around the shrunk inner box's sides and around the outline's vertices. The box itself is
// clear of every edge's box with its corners inside (brute force), and most convex outlines get
// one.
TEST(PairInnerBox, AnswersAsTheClassification)
{
    std::mt19937 rng(20261216);
    int64_t fast_points = 0, fast_boxes = 0, convex_rounds = 0, convex_boxes = 0;
    for (int round = 0; round < 600; round++) {
        const int kind = round % 3;
        const int32_t parameter = std::uniform_int_distribution<int32_t>(0, 9)(rng);
        InnerShape s(inner_random_outline(rng, kind), parameter);
        ASSERT_EQ(1, s.built);
        const nfp_shape_t &shape = s.shape;
        const chain_set_t &o = shape.outline;
        const Points ring(o.points, o.points + o.point_count);
        const int64_t ix0 = shape.inner_min_x, iy0 = shape.inner_min_y;
        const int64_t ix1 = shape.inner_max_x, iy1 = shape.inner_max_y;
        const bool has_box = ix0 != 0 || iy0 != 0 || ix1 != 0 || iy1 != 0;
        convex_rounds += kind == 0;
        convex_boxes += kind == 0 && has_box;
        if (has_box) {
            EXPECT_EQ(0, chain_set_visit_box(&o, (int32_t)ix0, (int32_t)iy0, (int32_t)ix1,
                                             (int32_t)iy1, inner_stop_at_edge, nullptr))
                << "round " << round;
            for (point_t p : {pt(ix0, iy0), pt(ix0, iy1), pt(ix1, iy0), pt(ix1, iy1)})
                EXPECT_TRUE(reference_inside(ring, p) && !reference_on_boundary(ring, p))
                    << "round " << round << " corner " << p;
        }
        for (int32_t c : {0, 1, 3, std::uniform_int_distribution<int32_t>(0, 300)(rng)}) {
            const int64_t g = c + 1;
            std::uniform_int_distribution<int64_t> any_x(-2, o.extent_x + 2),
                any_y(-2, o.extent_y + 2), off(-2, 2);
            // Coordinates at the shrunk box's sides, give or take two, or anywhere.
            auto near_x = [&](int side) {
                return side == 0 ? ix0 + g + off(rng) : side == 1 ? ix1 - g + off(rng) : any_x(rng);
            };
            auto near_y = [&](int side) {
                return side == 0 ? iy0 + g + off(rng) : side == 1 ? iy1 - g + off(rng) : any_y(rng);
            };
            std::vector<std::pair<int64_t, int64_t>> points;
            for (int i = 0; i < 60; i++)
                points.push_back({any_x(rng), any_y(rng)});
            for (int i = 0; i < 60; i++)
                points.push_back({near_x(i % 3), near_y(i / 3 % 3)});
            for (point_t v : ring)
                points.push_back({v.x + (c + 1) * off(rng), v.y + (c + 1) * off(rng)});
            for (const auto &p : points) {
                if (!inner_box_holds(&shape, c, p.first, p.second, p.first, p.second))
                    continue;
                fast_points++;
                EXPECT_EQ(1, inner_classify(shape, c, p.first, p.second))
                    << "round " << round << " clearance " << c << " at " << p.first << ","
                    << p.second;
            }
            for (int i = 0; i < 60; i++) {
                int64_t x0 = near_x(i % 3), x1 = near_x(1 + i / 3 % 2);
                int64_t y0 = near_y(i / 6 % 3), y1 = near_y(1 + i / 18 % 2);
                if (x0 > x1)
                    std::swap(x0, x1);
                if (y0 > y1)
                    std::swap(y0, y1);
                if (!inner_box_holds(&shape, c, x0, y0, x1, y1))
                    continue;
                fast_boxes++;
                EXPECT_EQ(1, inner_cover_forbids(shape, c, x0, y0, x1, y1))
                    << "round " << round << " clearance " << c << " box " << x0 << "," << y0
                    << " " << x1 << "," << y1;
            }
        }
    }
    // A few-sided outline's long sloped edges may leave no point of the box clear.
    EXPECT_GE(convex_boxes * 4, convex_rounds * 3);
    EXPECT_GT(fast_points, 20000);
    EXPECT_GT(fast_boxes, 5000);
}

// A square's inner box runs one unit inside its sides. Shrunk by the clearance plus one it holds
// just the boxes the cover test forbids along the left side: one unit less and the grown visit
// would reach the side, which the test counts as an edge met. A point on the unshrunk box lies
// within the clearance of the side.
TEST(PairInnerBox, ShrinksByTheClearancePlusOne)
{
    InnerShape s({pt(-50, 30), pt(-50, 130), pt(50, 130), pt(50, 30)}, 2);
    const nfp_shape_t &shape = s.shape;
    EXPECT_EQ(1, shape.inner_min_x);
    EXPECT_EQ(1, shape.inner_min_y);
    EXPECT_EQ(99, shape.inner_max_x);
    EXPECT_EQ(99, shape.inner_max_y);
    const int32_t c = 5;
    const struct {
        int64_t x0, y0, x1, y1;
        int held;
    } cases[] = {
        {7, 7, 20, 20, 1}, {6, 7, 20, 20, 0}, {7, 6, 20, 20, 0}, {50, 50, 93, 93, 1},
        {50, 50, 94, 93, 0}, {7, 50, 7, 50, 1}, {93, 93, 93, 93, 1}, {1, 50, 1, 50, 0},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.held, inner_box_holds(&shape, c, k.x0, k.y0, k.x1, k.y1)) << k.x0 << k.y0;
        EXPECT_EQ(k.held, inner_cover_forbids(shape, c, k.x0, k.y0, k.x1, k.y1)) << k.x0 << k.y0;
    }
    EXPECT_EQ(0, inner_classify(shape, c, 1, 50));
    EXPECT_EQ(0, inner_box_holds(&shape, -1, 50, 50, 50, 50)); // no shrinking outward
}

} // namespace
