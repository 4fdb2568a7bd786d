// Common area of two contours held as edge rings or edge arrays, against a brute-force slab
// integration on seeded random simple polygons.
#include "edge_ring.h"
#include "edge_ring_overlap.h"
#include "overlap_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Ring_ {
    edge_ring_t ring;
    explicit Ring_(const Ring &points)
    {
        edge_ring_init(&ring);
        Contour c(points);
        EXPECT_EQ(edge_ring_from_polygon(&ring, &c.p), 1);
    }
    ~Ring_()
    {
        edge_ring_free(&ring);
    }
};

Ring square(int32_t x, int32_t y, int32_t side)
{
    return clockwise({pt(x, y), pt(x, y + side), pt(x + side, y + side), pt(x + side, y)});
}

int64_t overlap(const Ring &a, const Ring &b)
{
    Ring_ ra(a), rb(b);
    return edge_rings_overlap_amount(&ra.ring, &rb.ring);
}

int64_t overlap_area2(const Ring &a, const Ring &b)
{
    Ring_ ra(a), rb(b);
    edge_arrays_pair_t pair = {ra.ring.edges, ra.ring.count, rb.ring.edges, rb.ring.count};
    return edge_arrays_overlap_area2(&pair);
}

struct SquareCase {
    int32_t dx, dy;
    int64_t expected;
};

TEST(EdgeRingsOverlap, SquaresOfSide1000)
{
    const SquareCase cases[] = {
        {0, 0, 1000000},    // identical
        {500, 0, 500000},   // half in x
        {-500, 0, 500000},  // half the other way
        {0, 250, 750000},   // a quarter in y
        {500, 500, 250000}, // corner over corner
        {1000, 0, 0},       // touching along a side
        {1000, 1000, 0},    // touching at a corner
        {1001, 0, 0},       // apart
        {0, -3000, 0},      // apart in y
    };
    const Ring a = square(0, 0, 1000);
    for (const SquareCase &c : cases) {
        const Ring b = square(c.dx, c.dy, 1000);
        EXPECT_EQ(overlap(a, b), c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(overlap(b, a), c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(overlap_area2(a, b), 2 * c.expected) << c.dx << "," << c.dy;
    }
    // A small square inside a large one: the small one's area, whichever is first.
    EXPECT_EQ(overlap(square(0, 0, 1000), square(100, 200, 300)), 90000);
    EXPECT_EQ(overlap(square(100, 200, 300), square(0, 0, 1000)), 90000);
}

TEST(EdgeRingsOverlap, SquareAndItsTurnByFortyFiveDegrees)
{
    // The common part is an octagon: the square less four corner triangles.
    const int32_t h = 1000; // half side
    const int32_t r = (int32_t)std::lround(h * std::sqrt(2.0));
    const Ring a = square(-h, -h, 2 * h);
    const Ring b = clockwise({pt(0, r), pt(r, 0), pt(0, -r), pt(-r, 0)});
    const real_t expected = reference_common_area(a, b);
    EXPECT_NEAR((double)overlap(a, b), (double)expected, 2.0);
    EXPECT_NEAR((double)overlap(b, a), (double)expected, 2.0);
    EXPECT_NEAR((double)overlap_area2(a, b), 2.0 * (double)expected, 2.0);
}

// Random pairs of simple polygons (stars, monotone, orthogonal and untangled ones, the last two
// with many collinear and shared edges) moved over one another.
TEST(EdgeRingsOverlap, RandomPairsMatchBruteForce)
{
    std::mt19937 rng(1123);
    int overlapping = 0;
    for (int round = 0; round < 400; round++) {
        const Ring a = random_simple_polygon(rng, 4 + (int)(rng() % 24));
        Ring b = random_simple_polygon(rng, 4 + (int)(rng() % 24));
        // Offsets on a coarse grid put edges of the orthogonal polygons onto one another.
        std::uniform_int_distribution<int> offset(-600, 600);
        const int32_t grid = round % 2 == 0 ? 100 : 1;
        b = translated(b, offset(rng) / grid * grid, offset(rng) / grid * grid);
        const real_t expected = reference_common_area(a, b);
        overlapping += expected > 0;
        const double tolerance = 1.0 + 1e-12 * (double)expected;
        EXPECT_NEAR((double)overlap(a, b), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap(b, a), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap_area2(a, b), 2.0 * (double)expected, 2 * tolerance)
            << "round " << round;
    }
    EXPECT_GT(overlapping, 200);
}

// Contours of a few hundred to over a thousand edges: the walk over many runs of edges,
// and past the number of edges held for one walk.
TEST(EdgeRingsOverlap, LargeContoursMatchBruteForce)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 4; round++) {
        const int n = round % 2 == 0 ? 200 + (int)(rng() % 300) : 600 + (int)(rng() % 600);
        const Ring a = random_star(rng, n, 1000, 1000000);
        std::uniform_int_distribution<int> offset(-400000, 400000);
        const Ring b = translated(random_star(rng, 40 + (int)(rng() % 200), 1000, 1000000),
                                  offset(rng), offset(rng));
        const real_t expected = reference_common_area(a, b);
        const double tolerance = 1.0 + 1e-12 * (double)expected;
        EXPECT_NEAR((double)overlap(a, b), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap(b, a), (double)expected, tolerance) << "round " << round;
    }
}

// The ring walk keeps the offsets it took at shared vertices and adds its terms in link order;
// the array walk takes every term afresh in the same order. Their long double sums must agree
// to the last bit, so the rounded results are equal exactly, also far from the origin where the
// terms round and one wrong reused offset shows. Rings of many runs, with collinear and shared
// edges.
TEST(EdgeRingsOverlap, RingWalkEqualsPlainArrayWalk)
{
    std::mt19937 rng(9127);
    int overlapping = 0;
    for (int round = 0; round < 600; round++) {
        Ring a, b;
        if (round % 3 == 0) {
            a = random_star(rng, 5 + (int)(rng() % 120), 1000, 300000000);
            b = random_star(rng, 5 + (int)(rng() % 120), 1000, 300000000);
        } else {
            a = random_simple_polygon(rng, 4 + (int)(rng() % 60));
            b = random_simple_polygon(rng, 4 + (int)(rng() % 60));
        }
        std::uniform_int_distribution<int> offset(round % 3 == 0 ? -200000000 : -600,
                                                  round % 3 == 0 ? 200000000 : 600);
        const int32_t far = round % 2 == 0 ? 1500000000 : 0;
        a = translated(a, far, -far);
        b = translated(b, far + offset(rng), -far + offset(rng));
        const int64_t plain = overlap_area2(a, b);
        overlapping += plain > 0;
        EXPECT_EQ(overlap(a, b), plain >> 1) << "round " << round;
        EXPECT_EQ(overlap(b, a), overlap_area2(b, a) >> 1) << "round " << round;
    }
    EXPECT_GT(overlapping, 300);
}

TEST(EdgeRingsOverlap, ContourWithItselfGivesItsArea)
{
    std::mt19937 rng(11230);
    for (int round = 0; round < 100; round++) {
        const Ring a = random_simple_polygon(rng, 5 + (int)(rng() % 30));
        const __int128 area2 = -ring_area2(a);
        EXPECT_EQ(overlap(a, a), (int64_t)(area2 / 2)) << "round " << round;
        EXPECT_EQ(overlap_area2(a, a), (int64_t)area2) << "round " << round;
    }
}

TEST(EdgeRingsOverlap, LargeCoordinatesDoNotOverflow)
{
    // Pieces near the ends of the coordinate range: products of widths and heights exceed 64
    // bits only in the sum, never in a term.
    const int32_t side = 2000000000;
    const Ring a = square(-1000000000, -1000000000, side);
    const Ring b = square(0, -1000000000, side / 2);
    const real_t expected = (real_t)side / 2 * side / 2;
    EXPECT_NEAR((double)overlap(a, b), (double)expected, 1.0);
}

struct OffsetCase {
    point_t start, end, p;
    int32_t expected;
};

TEST(EdgeXOffset, ValuesOnTheEdgesLine)
{
    const OffsetCase cases[] = {
        {pt(0, 0), pt(10, 10), pt(0, 5), 5}, // x 5 on the line at y 5
        {pt(0, 0), pt(10, 10), pt(8, 5), -3},
        {pt(0, 0), pt(10, 30), pt(0, 10), 3},   // 3.33 truncated
        {pt(0, 0), pt(-10, 30), pt(0, 10), -3}, // -3.33 truncated toward zero
        {pt(4, 0), pt(4, 50), pt(1, 20), 3},    // vertical edge
        {pt(4, 7), pt(9, 7), pt(1, 20), 3},     // horizontal edge: the start's x
    };
    for (const OffsetCase &c : cases) {
        edge_head_t e;
        edge_set_points(&e, c.start, c.end);
        EXPECT_EQ(edge_x_offset(&e, c.p), c.expected) << c.start << c.end << c.p;
    }
}

} // namespace
