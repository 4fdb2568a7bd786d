// Segment and point predicates: a seeded cross-check of the exact decisions against a 128-bit
// brute force over the whole coordinate range, and the edge cases of each operation.
#include "segment_predicates.h"

#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

// Builds each edge through edge_set_points, so derived fields such as min_x, max_x and dx agree
// with the ends. Setting start and end by hand would leave them stale.
edge_head_t seg(point_t a, point_t b)
{
    edge_head_t e;
    edge_set_points(&e, a, b);
    return e;
}

// Random segment pairs over +-1.5e9, with a share of the special positions that random points
// never reach: collinear overlaps, shared ends, an end on the other segment, equal segments.
struct PairGenerator {
    // The seed is fixed, so a failing round comes back on the next run. The distribution's
    // algorithm is left to the standard library, so another library may draw other pairs from the
    // same seed.
    std::mt19937_64 rng{0x5eed2024};
    // The bound fits int32_t, but differences of two coordinates reach 3e9 and do not. A product
    // of two such differences reaches 9e18, and the sum of two products passes the int64_t limit
    // of about 9.22e18, so decisions made in too narrow a type show up here.
    static constexpr int64_t R = 1500000000;

    // Both bounds are inclusive.
    int64_t uniform(int64_t lo, int64_t hi)
    {
        return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
    }
    point_t any()
    {
        return pt((int32_t)uniform(-R, R), (int32_t)uniform(-R, R));
    }

    // A point base + k d, with k chosen so that it stays within the range.
    point_t along(point_t base, int64_t dx, int64_t dy, int64_t k_max)
    {
        // Draws k again until the point falls in range. This ends as long as base itself is in
        // range, because k = 0 gives base back.
        for (;;) {
            const int64_t k = uniform(-k_max, k_max);
            // Worked out in 64 bits before the range test: from x = 1.5e9, a step of 1000 taken
            // 1000000 times gives 2.5e9, which an int32_t cannot hold.
            const int64_t x = base.x + k * dx, y = base.y + k * dy;
            if (x >= -R && x <= R && y >= -R && y <= R)
                return pt((int32_t)x, (int32_t)y);
        }
    }

    // Overwrites all four points. They are first drawn independently, and each kind then replaces
    // just the ones its position needs, so whatever a case leaves alone stays random.
    void next(point_t &a0, point_t &a1, point_t &b0, point_t &b1)
    {
        const int kind = (int)uniform(0, 9);
        a0 = any();
        a1 = any();
        b0 = any();
        b1 = any();
        if (kind <= 3)
            return; // independent points
        // A direction with small or huge steps, and points on the line through a0.
        const int64_t scale = kind & 1 ? 1000 : 3;
        // A zero direction has no line to place points on, so the pair stays independent. With a
        // scale of 3 this happens about once in 49 draws.
        const int64_t dx = uniform(-scale, scale), dy = uniform(-scale, scale);
        if (dx == 0 && dy == 0)
            return;
        // Balances the step so that points spread far for either scale: up to 3 x 100000000 = 3e8
        // from the base with small steps, up to 1000 x 1000000 = 1e9 with large ones.
        const int64_t k_max = scale == 3 ? 100000000 : 1000000;
        switch (kind) {
        case 4:
        // Kind 4 uses the small steps and kind 5 the large ones. The segments may overlap, lie one
        // inside the other or stand apart on the shared line.
        case 5: // all four collinear
            a1 = along(a0, dx, dy, k_max);
            b0 = along(a0, dx, dy, k_max);
            b1 = along(a0, dx, dy, k_max);
            break;
        // b0 may land inside a or beyond its ends, while b1 keeps its random place, so this gives
        // T junctions as well as near misses.
        case 6: // b starts on a's line
            a1 = along(a0, dx, dy, k_max);
            b0 = along(a0, dx, dy, k_max);
            break;
        case 7: // shared end
            b0 = a1;
            break;
        // The scale is 3 and k at most 3, so a1 and b0 lie within 9 units of a0 on each axis. k is
        // 0 about once in seven draws, which also yields zero-length segments.
        case 8: // short segments near each other
            a1 = along(a0, dx, dy, 3);
            b0 = along(a0, dy, dx, 3);
            b1 = along(b0, dx, -dy, 3);
            break;
        default: // the same segment, maybe reversed
            b0 = kind & 1 ? a0 : a1;
            b1 = kind & 1 ? a1 : a0;
            break;
        }
    }
};

TEST(PredicateCrossCheck, TurnSideAndCrossingsAgreeWithBruteForceOverTheFullRange)
{
    PairGenerator gen;
    // These tallies show that the rounds are not all of one sort. Kinds 7 and 9 share an end in
    // about 30000 of the 150000 rounds, so the floor of 20000 crossings has room to spare.
    int crossings = 0, collinear = 0;
    for (int i = 0; i < 150000; i++) {
        point_t a0, a1, b0, b1;
        gen.next(a0, a1, b0, b1);
        const edge_head_t a = seg(a0, a1), b = seg(b0, b1);

        // The turn codes are 0 for collinear, 1 for a negative orientation and 2 for a positive
        // one. point_turn is checked with b0 and edge_point_side, which uses the same codes on a
        // built edge, with b1.
        const int turn = point_turn(a0, a1, b0);
        const int expected_turn = reference_orientation(a0, a1, b0);
        ASSERT_EQ(turn, expected_turn > 0 ? 2 : (expected_turn < 0 ? 1 : 0)) << a0 << a1 << b0;
        const int side = edge_point_side(&a, b1);
        const int expected_side = reference_orientation(a0, a1, b1);
        ASSERT_EQ(side, expected_side > 0 ? 2 : (expected_side < 0 ? 1 : 0)) << a0 << a1 << b1;
        collinear += expected_side == 0;

        const bool expected = reference_intersect(a0, a1, b0, b1);
        crossings += expected;
        ASSERT_EQ(segments_intersect(&a, &b), expected ? 1 : 0) << a0 << a1 << " / " << b0 << b1;
        // The answer must not depend on which segment comes first, so the swapped call is held to
        // the same expectation.
        ASSERT_EQ(segments_intersect(&b, &a), expected ? 1 : 0) << b0 << b1 << " / " << a0 << a1;

        fraction_t t, s;
        // The outputs sit on either side of the edges: t runs along the second edge, b, and s
        // along the first, a.
        const int crossed = edges_cross_params(&t, &a, &b, &s);
        // For edges that are not parallel, a crossing by parameters and an intersection are the
        // same thing. Parallel edges may overlap in many points, so no single pair of parameters
        // exists and the result must be 0 even where segments_intersect says 1.
        if (!edge_parallel(&a, &b)) {
            ASSERT_EQ(crossed, expected ? 1 : 0) << a0 << a1 << " / " << b0 << b1;
        } else {
            ASSERT_EQ(crossed, 0);
        }
        if (crossed) {
            // The parameters name the crossing: the points they give lie within a unit of each
            // other (each is rounded once).
            point_t on_a, on_b;
            // s goes with a and t with b. Swapping them would give points at unrelated places on
            // the two edges.
            edge_point_at_fraction(&s, &a, &on_a);
            edge_point_at_fraction(&t, &b, &on_b);
            // One operand is widened first, since the difference of two far-apart int32_t
            // coordinates could overflow and hide a gross miss.
            ASSERT_LE(std::abs((int64_t)on_a.x - on_b.x), 1) << a0 << a1 << " / " << b0 << b1;
            ASSERT_LE(std::abs((int64_t)on_a.y - on_b.y), 1) << a0 << a1 << " / " << b0 << b1;
        }
    }
    // The generator must reach both answers and the degenerate positions often.
    EXPECT_GT(crossings, 20000);
    // Kinds 4, 5 and 9 put b1 on a's line in about three rounds of ten, some 45000, well above
    // this floor.
    EXPECT_GT(collinear, 10000);
}

// ---- Crossings: edge cases --------------------------------------------------------------------

TEST(SegmentCrossings, TouchingParallelAndCollinearCases)
{
    // The two expected results differ in three rows: two collinear overlaps and a point on a
    // segment. There the segments meet, yet no single crossing parameter exists. In the row with
    // the point (0, 2), the sloped line passes x = 0 at y = 1, so the point is inside the box but
    // one unit off the line.
    const struct {
        point_t a0, a1, b0, b1;
        int cross_params, intersect;
        const char *what;
    } cases[] = {
        {pt(0, 0), pt(10, 0), pt(10, 0), pt(20, 5), 1, 1, "end to end"},
        {pt(0, 0), pt(10, 10), pt(0, 10), pt(10, 0), 1, 1, "proper crossing"},
        {pt(0, 0), pt(10, 0), pt(5, 0), pt(5, 9), 1, 1, "T junction"},
        {pt(0, 0), pt(10, 0), pt(10, 0), pt(20, 0), 0, 1, "collinear, sharing only an end"},
        {pt(0, 0), pt(10, 0), pt(3, 0), pt(6, 0), 0, 1, "collinear, one inside the other"},
        {pt(0, 0), pt(10, 0), pt(11, 0), pt(20, 0), 0, 0, "collinear, apart"},
        {pt(0, 0), pt(10, 0), pt(0, 1), pt(10, 1), 0, 0, "parallel lines"},
        {pt(0, 0), pt(10, 10), pt(10, 0), pt(20, 10), 0, 0, "parallel sloped lines"},
        {pt(5, 5), pt(5, 5), pt(0, 0), pt(10, 10), 0, 1, "a point on a segment"},
        {pt(0, 2), pt(0, 2), pt(5, 5), pt(-5, -3), 0, 0,
         "a point on the line's box but off the line"},
        {pt(0, 0), pt(4, 0), pt(6, 1), pt(6, -1), 0, 0, "boxes apart"},
    };
    for (const auto &c : cases) {
        const edge_head_t a = seg(c.a0, c.a1), b = seg(c.b0, c.b1);
        fraction_t t, s;
        EXPECT_EQ(edges_cross_params(&t, &a, &b, &s), c.cross_params) << c.what;
        EXPECT_EQ(segments_intersect(&a, &b), c.intersect) << c.what;
    }
}

TEST(SegmentCrossings, ParametersAlongEachEdge)
{
    // The edges meet at (2, 0). That is 4 of b's 16 units from its start, so t = 1/4, and 2 of a's
    // 10 units, so s = 1/5.
    const edge_head_t a = seg(pt(0, 0), pt(10, 0)), b = seg(pt(2, -4), pt(2, 12));
    fraction_t t, s;
    ASSERT_EQ(edges_cross_params(&t, &a, &b, &s), 1);
    const fraction_t quarter = {1, 4}, fifth = {1, 5};
    // Compared by value, so the test does not depend on whether the fraction comes back reduced.
    EXPECT_EQ(clib_fraction_compare(&t, &quarter), 0); // along b
    EXPECT_EQ(clib_fraction_compare(&s, &fifth), 0);   // along a

    const edge_head_t c = seg(pt(0, 5), pt(10, 5));
    // The result describes the infinite lines: -1 for parallel lines apart, 0 for the same line
    // and 1 for lines that meet in one point, even where the segments themselves do not.
    EXPECT_EQ(edges_line_params(&t, &s, &a, &c), -1);
    const edge_head_t d = seg(pt(20, 0), pt(30, 0));
    EXPECT_EQ(edges_line_params(&t, &s, &a, &d), 0);
    // e's line rises 2 in 10 and reaches y = 0 at x = 15. That is 1.5 along a and -0.5 along e, so
    // both parameters fall outside 0 to 1.
    const edge_head_t e = seg(pt(20, 1), pt(30, 3)); // lines cross beyond both
    EXPECT_EQ(edges_line_params(&t, &s, &a, &e), 1);
    EXPECT_TRUE(fraction_outside_unit(&t));
    EXPECT_TRUE(fraction_outside_unit(&s));
}

TEST(SegmentCrossings, IntersectionPoint)
{
    fraction_t t, s;
    // Starts at a point that is not the answer, so a call that failed to write p would be noticed.
    point_t p = pt(-1, -1);
    const edge_head_t a = seg(pt(0, 0), pt(10, 10)), b = seg(pt(0, 10), pt(10, 0));
    EXPECT_EQ(edges_intersection_point(&t, &p, &s, &a, &b), 1);
    EXPECT_EQ(p, pt(5, 5));

    // Nearly parallel long segments whose lines meet far outside the coordinate range.
    const edge_head_t c = seg(pt(-1000000000, 0), pt(1000000000, 1)),
                      d = seg(pt(-1000000000, 1), pt(1000000000, 3));
    // d starts 1 above c and the gap grows by 1 over 2e9 units, so the lines meet 2e9 to the left
    // of the start, at x = -3e9. An int32_t cannot hold that, and -2 reports it apart from the -1
    // for parallel lines.
    EXPECT_EQ(edges_intersection_point(&t, &p, &s, &c, &d), -2);

    const edge_head_t e = seg(pt(0, 3), pt(10, 3)), f = seg(pt(0, 4), pt(7, 4));
    EXPECT_EQ(edges_intersection_point(&t, &p, &s, &e, &f), -1);
}

TEST(SegmentCrossings, CrossingAngleIsAcute)
{
    const edge_head_t a = seg(pt(0, 0), pt(10, 0)), b = seg(pt(5, -5), pt(5, 5));
    EXPECT_NEAR(segments_crossing_angle(&a, &b), M_PI / 2, 1e-12);
    const edge_head_t c = seg(pt(0, 0), pt(100, 100)), d = seg(pt(0, 100), pt(100, 100));
    EXPECT_NEAR(segments_crossing_angle(&c, &d), M_PI / 4, 1e-12); // crossing at d's end
    const edge_head_t e = seg(pt(0, 1), pt(10, 1));
    // Parallel edges that do not meet give an exact zero, so no tolerance is needed.
    EXPECT_EQ(segments_crossing_angle(&a, &e), 0.0);
}

TEST(SegmentCrossings, SelfIntersection)
{
    Contour square({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    EXPECT_EQ(polygon_self_intersects(&square.p, 1), 0);
    Contour bowtie({pt(0, 0), pt(10, 10), pt(10, 0), pt(0, 10)});
    EXPECT_EQ(polygon_self_intersects(&bowtie.p, 1), 1);
    Contour triangle({pt(0, 0), pt(5, 10), pt(10, 0)});
    // Any two edges of a triangle are neighbours, so the ends they share must not count as an
    // intersection.
    EXPECT_EQ(polygon_self_intersects(&triangle.p, 1), 0);
    // The closing edge crosses the middle edge; it takes part only when the contour is closed.
    Contour zigzag({pt(0, 0), pt(10, 0), pt(10, 10), pt(20, 5)});
    // The second argument says whether the contour is closed. The closing edge from (20, 5) to (0,
    // 0) passes x = 10 at y = 2.5, on the middle edge.
    EXPECT_EQ(polygon_self_intersects(&zigzag.p, 0), 0);
    EXPECT_EQ(polygon_self_intersects(&zigzag.p, 1), 1);
    // A vertex touching a non-adjacent edge counts.
    Contour touching({pt(0, 0), pt(10, 0), pt(10, 10), pt(5, 0), pt(0, 10)});
    // The fourth vertex, (5, 0), lies in the middle of the first edge, and neither edge that ends
    // there is a neighbour of it.
    EXPECT_EQ(polygon_self_intersects(&touching.p, 1), 1);
}

// The count of meeting edge pairs against every pair tested: random contours from a few points
// to tangles of hundreds (points on a small grid, so that touching and overlapping edges and
// repeated vertices are common), the count capped at limit + 1.
TEST(SegmentCrossings, SelfCrossingCountAgreesWithEveryPair)
{
    std::mt19937 rng(94);
    for (int round = 0; round < 300; round++) {
        // The first 200 rounds have 4 to 15 points, the last 100 have 4 to 303.
        const int32_t n = 4 + (int32_t)(rng() % (round < 200 ? 12 : 300));
        // Every third round has just 16 places for its vertices, which makes repeated points and
        // overlapping edges frequent.
        const int32_t grid = round % 3 == 0 ? 4 : 1000;
        std::vector<point_t> points;
        for (int32_t i = 0; i < n; i++)
            points.push_back(pt((int32_t)(rng() % grid) * 1000, (int32_t)(rng() % grid) * 1000));
        Contour contour(points);
        int32_t expected = 0;
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = i + 2; j < n; j++) {
                // Edges 0 and n - 1 are neighbours across the closing point. Starting j at i + 2
                // skips the other neighbouring pairs but not this one.
                if (i == 0 && j == n - 1)
                    continue; /* they share point 0 */
                edge_head_t a, b;
                // The remainder wraps the last edge back to point 0, so the contour is counted as
                // closed.
                edge_set_points(&a, points[(size_t)i], points[(size_t)(i + 1) % n]);
                edge_set_points(&b, points[(size_t)j], points[(size_t)(j + 1) % n]);
                expected += segments_intersect(&a, &b);
            }
        // Even rounds are in effect uncapped. The limit stops one short of INT32_MAX so that limit
        // + 1 below does not overflow. Odd rounds take a limit of 0 to 49: with a limit of 10 and
        // 37 meeting pairs, the count must be 11.
        const int32_t limit = round % 2 == 0 ? INT32_MAX - 1 : (int32_t)(rng() % 50);
        ASSERT_EQ(polygon_count_self_crossings(&contour.p, limit), std::min(expected, limit + 1))
            << "round " << round << ", " << n << " points";
    }
    Contour square({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    EXPECT_EQ(polygon_count_self_crossings(&square.p, 100), 0);
    Contour pentagram({pt(0, 100), pt(59, -81), pt(-95, 31), pt(95, 31), pt(-59, -81)});
    // Each of the five edges has two that are not its neighbours, which makes 5 x 2 / 2 = 5 pairs,
    // and in this star all of them cross.
    EXPECT_EQ(polygon_count_self_crossings(&pentagram.p, 100), 5);
}

TEST(SegmentCrossings, LinesIntersectionFraction)
{
    int64_t den = 0, num = 0;
    // The line from q = (0, 0) towards p = (10, 0) meets x = 4 at a quarter... of 10: 4/10.
    lines_intersection_fraction(pt(10, 0), pt(0, 0), &den, &num, pt(4, -3), pt(4, 8));
    EXPECT_GT(den, 0);
    // Cross-multiplied, so the test fixes the ratio 4/10 and not the particular numerator and
    // denominator. The denominator must be positive whichever way the second line runs.
    EXPECT_EQ(num * 10, den * 4);
    lines_intersection_fraction(pt(10, 0), pt(0, 0), &den, &num, pt(4, 8),
                                pt(4, -3)); // other sense
    EXPECT_GT(den, 0);
    EXPECT_EQ(num * 10, den * 4);
}

TEST(SegmentCrossings, ClipToTheNearerCrossing)
{
    const edge_head_t first = seg(pt(8, -5), pt(8, 5)), second = seg(pt(3, -5), pt(3, 5));
    edge_head_t s = seg(pt(0, 0), pt(10, 0));
    // Of the crossings at x = 8 and x = 3, the one nearer the start of s becomes its new end. The
    // box and the difference must be updated with it, which the checks on max_x and dx hold.
    segment_clip_nearer_crossing(&first, &s, &second);
    EXPECT_EQ(s.end, pt(3, 0));
    EXPECT_EQ(s.max_x, 3);
    EXPECT_EQ(s.dx, 3);

    edge_head_t t = seg(pt(0, 0), pt(10, 0));
    const edge_head_t parallel = seg(pt(0, 2), pt(10, 2));
    // The parallel edge offers no crossing, so the remaining one at x = 8 decides.
    segment_clip_nearer_crossing(&first, &t, &parallel);
    EXPECT_EQ(t.end, pt(8, 0));
}

// ---- Points on edges and distances ------------------------------------------------------------

TEST(SegmentPoints, NearestPointTruncatesAndClamps)
{
    const point_t s = pt(0, 0), e = pt(10, 3);
    point_t out;
    // The third and fourth arguments are the differences e - s, which the caller supplies and must
    // keep in step with the two points.
    segment_nearest_point(s, e, 10, 3, pt(5, 5), &out);
    EXPECT_EQ(out, pt(5, 1)); // t = 65/109: truncated, not rounded (6, 2)
    // Beyond the end of a sloped segment: the squared distance to the end.
    EXPECT_EQ(point_segment_distance2(s, e, 10, 3, pt(20, 8)), 10 * 10 + 5 * 5);
    // The projection is 10 x -3 + 3 x -4 = -42, before the start, so the distance is taken to s: 9
    // + 16 = 25.
    EXPECT_EQ(point_segment_distance2(s, e, 10, 3, pt(-3, -4)), 25);
    // Axis-parallel segments clamp the other coordinate.
    segment_nearest_point(pt(2, 9), pt(2, 1), 0, -8, pt(7, 12), &out);
    // The segment runs downwards from y = 9 to 1. The clamp has to work with the start above the
    // end, and y = 12 stops at 9.
    EXPECT_EQ(out, pt(2, 9));
    segment_nearest_point(pt(2, 1), pt(-6, 1), -8, 0, pt(-1, -4), &out);
    EXPECT_EQ(out, pt(-1, 1));
}

TEST(SegmentPoints, PointAtParameter)
{
    const edge_head_t e = seg(pt(0, 0), pt(5, -5));
    point_t p;
    edge_point_at(&e, 0.5, &p);
    EXPECT_EQ(p, pt(3, -3)); // 2.5 rounds away from zero both ways
    // The fraction one has both signs negative: its value is still 1, so a negative denominator
    // must be accepted.
    const fraction_t zero = {0, 7}, one = {-3, -3}, third = {1, 3};
    edge_point_at_fraction(&zero, &e, &p);
    EXPECT_EQ(p, pt(0, 0));
    edge_point_at_fraction(&one, &e, &p);
    EXPECT_EQ(p, pt(5, -5));
    edge_point_at_fraction(&third, &e, &p);
    // 5/3 is rounded to 2 here, whereas segment_nearest_point would cut it to 1.
    EXPECT_EQ(p, pt(2, -2));
    fraction_t f;
    // The point need not lie on the edge. Here the x difference is used, 4 of 5. The vertical edge
    // below has no x extent, so y serves instead, and 4/8 comes back unreduced.
    point_edge_fraction(pt(4, 4), &f, &e);
    EXPECT_EQ(f.num, 4);
    EXPECT_EQ(f.den, 5);
    const edge_head_t v = seg(pt(1, 2), pt(1, 10));
    point_edge_fraction(pt(1, 6), &f, &v);
    EXPECT_EQ(f.num, 4);
    EXPECT_EQ(f.den, 8);
}

TEST(SegmentPoints, PointAtLengthAlongTheContour)
{
    // The perimeter is 40 and the walk starts upwards from (0, 0). Lengths wrap around it: 55
    // becomes 15, -5 becomes 35, and 1e12 is a multiple of 40, so 1e12 + 15 also ends at 15.
    Contour sq({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    const struct {
        double length;
        point_t expected;
    } cases[] = {{0, pt(0, 0)},   {0.0004, pt(0, 0)},    {40, pt(0, 0)},      {10, pt(0, 10)},
                 {15, pt(5, 10)}, {15.5, pt(6, 10)},     {39.9995, pt(0, 0)}, {55, pt(5, 10)},
                 {-5, pt(5, 0)},  {1e12 + 15, pt(5, 10)}};
    for (const auto &c : cases) {
        // Set off the contour before each call, so a result left over from the last case cannot
        // pass.
        point_t p = pt(-99, -99);
        polygon_point_at_length(&sq.p, &p, c.length);
        EXPECT_EQ(p, c.expected) << c.length;
    }
    Contour dot({pt(7, 7), pt(7, 7), pt(7, 7)});
    point_t p = pt(0, 0);
    polygon_point_at_length(&dot.p, &p, 5.0); // no perimeter: returns, never loops
    EXPECT_EQ(p, pt(7, 7));
}

// ---- Edge heads and corners -------------------------------------------------------------------

TEST(EdgeHeads, ParallelAndDirectionCodes)
{
    // Opposite directions count as parallel, as in the first row. For sloped edges the cross
    // product decides: (4, 6) and (2, 3) give 12 - 12 = 0, while (4, 6) and (2, 4) give 16 - 12 =
    // 4.
    const struct {
        point_t a0, a1, b0, b1;
        int parallel;
    } cases[] = {
        {pt(0, 0), pt(0, 5), pt(3, 9), pt(3, 1), 1},
        {pt(0, 0), pt(5, 0), pt(3, 9), pt(-4, 9), 1},
        {pt(0, 0), pt(5, 0), pt(3, 9), pt(3, 1), 0},
        {pt(0, 0), pt(4, 6), pt(10, 10), pt(12, 13), 1},
        {pt(0, 0), pt(4, 6), pt(10, 10), pt(12, 14), 0},
        {pt(0, 0), pt(0, 5), pt(0, 0), pt(4, 6), 0},
    };
    for (const auto &c : cases) {
        const edge_head_t a = seg(c.a0, c.a1), b = seg(c.b0, c.b1);
        EXPECT_EQ(edge_parallel(&a, &b), c.parallel) << c.a0 << c.a1 << c.b0 << c.b1;
    }
    // The codes start at the -x direction and go counter-clockwise with y up, so odd codes are the
    // diagonals. The loop below uses the index as the expected code.
    const int codes[] = {
        segment_direction_class(0, 0, -5, 0), segment_direction_class(0, 0, -5, -5),
        segment_direction_class(0, 0, 0, -5), segment_direction_class(0, 0, 5, -5),
        segment_direction_class(0, 0, 5, 0),  segment_direction_class(0, 0, 5, 5),
        segment_direction_class(0, 0, 0, 5),  segment_direction_class(0, 0, -5, 5)};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(codes[i], i);
    // A zero-length segment shares code 2 with one that runs straight down.
    EXPECT_EQ(segment_direction_class(3, 3, 3, 3), 2);
}

TEST(EdgeHeads, ShiftByDirection)
{
    edge_head_t out;
    const edge_head_t left = seg(pt(10, 0), pt(0, 0)), right = seg(pt(0, 0), pt(10, 0)),
                      up = seg(pt(0, 0), pt(0, 10));
    // A leftward edge, code 0, moves by the first amount, +3. The rightward one, code 4, moves by
    // minus the second, -7.
    segment_shift_x_by_direction(3, &left, &out, 7);
    EXPECT_EQ(out.start, pt(13, 0));
    EXPECT_EQ(out.end, pt(3, 0));
    segment_shift_x_by_direction(3, &right, &out, 7);
    EXPECT_EQ(out.start, pt(-7, 0));
    EXPECT_EQ(out.min_x, -7);
    segment_shift_y_by_direction(3, &right, &out, 7); // code 4 adds a
    EXPECT_EQ(out.start, pt(0, 3));
    segment_shift_y_by_direction(3, &up, &out, 7); // code 6 subtracts b
    EXPECT_EQ(out.end, pt(0, 3));
}

TEST(EdgeHeads, OffsetToTheLeft)
{
    edge_head_t h;
    // The end point comes first and the start after the output, so swapping them would put the
    // offset on the other side.
    edge_set_offset(pt(10, 0), &h, pt(0, 0), 4); // running right: left is up
    EXPECT_EQ(h.start, pt(0, 4));
    EXPECT_EQ(h.end, pt(10, 4));
    edge_set_offset(pt(0, 10), &h, pt(0, 0), 4); // running up: left is -x
    EXPECT_EQ(h.start, pt(-4, 0));
    edge_set_offset(pt(3, 4), &h, pt(0, 0), 10); // (-4, 3) x 10 / 5
    EXPECT_EQ(h.start, pt(-8, 6));
    EXPECT_EQ(h.end, pt(-5, 10));
    EXPECT_EQ(h.max_y, 10);
    edge_set_offset(pt(1, 1), &h, pt(0, 0), 1); // (-0.707, 0.707) rounds half away
    EXPECT_EQ(h.start, pt(-1, 1));
}

TEST(EdgeHeads, CornerBisector)
{
    point_t start, second;
    corner_bisector(pt(10, 0), &start, &second, pt(0, 0), pt(20, 0)); // straight, running right
    EXPECT_EQ(start, pt(10, 0));
    EXPECT_EQ(second, pt(10, 10));
    // A left (counter-clockwise) turn at (0, 0): legs towards +x and +y, midpoint of the two
    // points 10000 away.
    corner_bisector(pt(0, 0), &start, &second, pt(-50000, 0), pt(0, 50000));
    EXPECT_EQ(second, pt(-5000, 5000));
    // The midpoint is the same (-5000, 5000) as before, but reflected through the corner. The
    // second point thus lies to the left of the path for both turns.
    corner_bisector(pt(0, 0), &start, &second, pt(0, 50000), pt(-50000, 0)); // clockwise: mirrored
    EXPECT_EQ(second, pt(5000, -5000));
    edge_head_t e;
    // The argument order differs from corner_bisector: the next point, the previous point, then
    // the corner.
    edge_set_bisector(pt(20, 0), pt(0, 0), pt(10, 0), &e);
    EXPECT_EQ(e.start, pt(10, 0));
    EXPECT_EQ(e.end, pt(10, 10));
}

// ---- Angles -----------------------------------------------------------------------------------

TEST(Angles, DirectionAndAcuteAngle)
{
    EXPECT_DOUBLE_EQ(direction_angle(pt(0, 0), pt(0, 5)), M_PI / 2);
    EXPECT_DOUBLE_EQ(direction_angle(pt(0, 0), pt(0, -5)), 3 * M_PI / 2);
    // Two equal points have no direction. The result is the angle of straight down, matching code
    // 2 of segment_direction_class.
    EXPECT_DOUBLE_EQ(direction_angle(pt(0, 0), pt(0, 0)), 3 * M_PI / 2);
    EXPECT_DOUBLE_EQ(direction_angle(pt(0, 0), pt(-5, 0)), M_PI);
    EXPECT_DOUBLE_EQ(direction_angle(pt(0, 0), pt(5, 0)), 0.0);
    EXPECT_NEAR(direction_angle(pt(0, 0), pt(5, -5)), 7 * M_PI / 4, 1e-12);

    // At this radius, rounding to whole coordinates turns a ray by less than 1e-6 radians, well
    // inside the tolerance of 1e-5.
    const double r = 1e6;
    auto ray = [r](double degrees) {
        return pt((int32_t)std::lround(r * cos(degrees * M_PI / 180)),
                  (int32_t)std::lround(r * sin(degrees * M_PI / 180)));
    };
    // The rays are 160 degrees apart, which folds to 180 - 160 = 20. The last check goes across
    // zero: 300 to 10 degrees is 70, not 290.
    EXPECT_NEAR(rays_acute_angle(pt(0, 0), ray(10), ray(170)), 20 * M_PI / 180, 1e-5);
    EXPECT_NEAR(rays_acute_angle(pt(0, 0), ray(10), ray(80)), 70 * M_PI / 180, 1e-5);
    EXPECT_NEAR(rays_acute_angle(pt(0, 0), ray(300), ray(10)), 70 * M_PI / 180, 1e-5);
}

// ---- Point lists ------------------------------------------------------------------------------

TEST(PointLists, IndexNearAndNearest)
{
    const point_t list[] = {pt(0, 0), pt(10, 10), pt(4, 4), pt(10, 10)};
    EXPECT_EQ(point_list_index(list, 4, pt(10, 10)), 1);
    EXPECT_EQ(point_list_index(list, 4, pt(1, 1)), -1);
    EXPECT_EQ(point_list_index(list, 0, pt(0, 0)), -1);
    // (6, 6) is two units from (4, 4) on each axis and still matches. A difference of three on one
    // axis alone does not.
    EXPECT_EQ(point_list_find_near(list, 4, pt(6, 6)), 2);
    EXPECT_EQ(point_list_find_near(list, 4, pt(7, 4)), -1);
    EXPECT_EQ(point_list_find_near(list, 4, pt(4, 7)), -1);
    int64_t d = 0;
    EXPECT_EQ(point_list_nearest(pt(8, 9), list, 4, &d), 1); // the first of two equals
    EXPECT_EQ(d, 5);
    // An empty list still writes the distance, as the largest value.
    EXPECT_EQ(point_list_nearest(pt(8, 9), list, 0, &d), -1);
    EXPECT_EQ(d, INT64_MAX);
}

TEST(PointLists, SortEdgePointersByMinX)
{
    std::mt19937 rng(3);
    for (int n : {0, 1, 5, 8, 9, 100, 1000}) {
        // Sized before any address is taken, so the pointers stay valid while the heads are filled
        // in.
        std::vector<edge_head_t> heads(n);
        std::vector<edge_head_t *> ptrs;
        for (int i = 0; i < n; i++) {
            // There are just 50 possible values, so the larger sizes are bound to hold ties. The
            // order among equal min_x is left open.
            const int32_t x = (int32_t)(rng() % 50) - 25;
            heads[i] = seg(pt(x, i), pt(x + 3, i));
            ptrs.push_back(&heads[i]);
        }
        edge_ptrs_sort_min_x(ptrs.data(), n);
        for (int i = 1; i < n; i++)
            ASSERT_LE(ptrs[i - 1]->min_x, ptrs[i]->min_x) << "n " << n;
        // Sorted by address, the pointers must match the array slot by slot, which shows that none
        // was lost or doubled.
        std::sort(ptrs.begin(), ptrs.end());
        for (int i = 0; i < n; i++)
            ASSERT_EQ(ptrs[i], &heads[i]); // a permutation of the input
    }
}

} // namespace
