// Contours, growth rules, measures, transforms, edge rings and index lists.
#include "edge_ring.h"
#include "geometry_arrays.h"
#include "index_list.h"
#include "orientation_key.h"
#include "polygon.h"

#include "geometry_test_support.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// ---- Growth -----------------------------------------------------------------------------------

TEST(PolygonGrowth, PushDoublesFromTwo)
{
    Contour c;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; i++) {
        // The push already counts the new point and hands back its slot, which the caller must
        // fill. A later push may move the array, so the slot is written at once and not kept.
        point_t *slot = polygon_push_point(&c.p);
        ASSERT_NE(slot, nullptr);
        *slot = pt(i, i);
        capacities.push_back(c.p.capacity);
    }
    // The first push allocates room for 2. The third and the fifth find the list full, at 2 and 4
    // points, and double it to 4 and 8.
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 2, 4, 4, 8}));
    EXPECT_EQ(c.p.count, 5);
    EXPECT_EQ(c.p.points[4], pt(4, 4));
}

TEST(PolygonGrowth, ReserveTakesTheNextStepMultipleAboveN)
{
    // The capacity is (n / step + 1) * step in whole numbers, strictly above n: 10 with step 16
    // gives 16, but 16 with step 16 gives 32. One spare slot therefore remains after n points.
    struct {
        int32_t n, step, expected;
    } cases[] = {{10, 16, 16}, {16, 16, 32}, {1, 4, 4}, {8, 8, 16}};
    for (const auto &k : cases) {
        Contour c;
        ASSERT_TRUE(polygon_reserve(&c.p, k.n, k.step));
        EXPECT_EQ(c.p.capacity, k.expected) << k.n << " step " << k.step;
    }
    // 40 with step 16 gives (2 + 1) * 16 = 48. The later request for 20 would come to 32, which is
    // less than the list already has, so 48 stays.
    Contour big;
    polygon_reserve(&big.p, 40, 16);
    polygon_reserve(&big.p, 20, 16); // never shrinks
    EXPECT_EQ(big.p.capacity, 48);
}

TEST(PolygonGrowth, SettersAndCopiesGrowExactly)
{
    const int32_t xs[] = {1, 2, 3}, ys[] = {4, 5, 6};
    Contour c;
    // Filling from arrays takes room for exactly the 3 points, with no spare slot, and pairs the
    // arrays by index: xs[0] and ys[0] make (1, 4).
    ASSERT_TRUE(polygon_set_from_int_arrays(&c.p, 3, xs, ys));
    EXPECT_EQ(c.p.capacity, 3);
    EXPECT_EQ(c.points(), (std::vector<point_t>{pt(1, 4), pt(2, 5), pt(3, 6)}));

    Contour d;
    polygon_update_box(&c.p);
    // Here the capacity is the number passed in, 16, although the source holds 3 points; the count
    // still comes from the source.
    ASSERT_TRUE(polygon_copy_reserve(&d.p, 16, &c.p));
    EXPECT_EQ(d.p.capacity, 16);
    EXPECT_EQ(d.points(), c.points());
    EXPECT_EQ(d.p.max_y, 6);

    EXPECT_FALSE(polygon_set_from_int_arrays(&c.p, -1, xs, ys)); // refused, unchanged
    EXPECT_EQ(c.p.count, 3);
}

TEST(PolygonFill, FloatingValuesTruncateTowardZeroAndSaturate)
{
    // Read as x, y pairs. 2.5e10 lies beyond the 32-bit limit of about 2.147e9, where a plain cast
    // is undefined, so the fill has to test the value before it converts. NAN fails ordinary
    // comparisons and needs its own answer, 0.
    const double xy[] = {1.9, -1.9, 2.5e10, -2.5e10, NAN, 0.4};
    Contour c;
    ASSERT_TRUE(polygon_set_from_double_pairs(&c.p, 3, xy));
    EXPECT_EQ(c.points(), (std::vector<point_t>{pt(1, -1), pt(INT32_MAX, INT32_MIN), pt(0, 0)}));
    // Truncation differs from rounding down on negative values: -7.99 becomes -7, not -8, and -0.5
    // becomes 0.
    const float fx[] = {-7.99f, 3.5f}, fy[] = {7.99f, -0.5f};
    ASSERT_TRUE(polygon_set_from_float_arrays(&c.p, 2, fx, fy));
    EXPECT_EQ(c.points(), (std::vector<point_t>{pt(-7, 7), pt(3, 0)}));
}

TEST(PolygonCopy, FromEmptyLeavesPointsAndBoxButZeroesTheCount)
{
    Contour dst({pt(1, 2), pt(5, 9), pt(3, 3)});
    Contour empty;
    // An empty source succeeds but changes nothing except the count. The old points stay in the
    // buffer and the box still spans (1, 2) to (5, 9), so code that reads the box must look at the
    // count first.
    ASSERT_TRUE(polygon_copy(&dst.p, &empty.p));
    EXPECT_EQ(dst.p.count, 0);
    EXPECT_EQ(dst.p.points[1], pt(5, 9));
    EXPECT_EQ(dst.p.min_x, 1);
    EXPECT_EQ(dst.p.max_y, 9);
}

TEST(PolygonEdit, PickRemoveInsertReverse)
{
    Contour src({pt(0, 0), pt(10, 0), pt(10, 10), pt(0, 10)});
    Contour dst;
    // Picks may repeat and come in no particular order: index 3 gives (0, 10), then index 1 gives
    // (10, 0) twice. The result's box is brought up to date as well.
    const int32_t picks[] = {3, 1, 1};
    ASSERT_TRUE(polygon_pick_points(&src.p, &dst.p, picks, 3));
    EXPECT_EQ(dst.points(), (std::vector<point_t>{pt(0, 10), pt(10, 0), pt(10, 0)}));
    EXPECT_EQ(dst.p.max_x, 10);

    // Removal closes the gap and keeps the order of the rest, but leaves the capacity alone. That
    // free slot is what the first insertion below uses up.
    polygon_remove_point(&src.p, 1);
    EXPECT_EQ(src.points(), (std::vector<point_t>{pt(0, 0), pt(10, 10), pt(0, 10)}));
    const int32_t capacity_before = src.p.capacity;
    ASSERT_TRUE(point_list_insert(&src.p, pt(5, 5), 1));
    // Index 4 equals the count, so this insertion appends. The first one fitted into the free
    // slot; this one finds 4 points in 4 slots and grows the list to 5 instead of doubling it.
    ASSERT_TRUE(point_list_insert(&src.p, pt(7, 7), 4)); // full again: exactly one more
    EXPECT_EQ(src.p.capacity, capacity_before + 1);
    EXPECT_EQ(src.points(),
              (std::vector<point_t>{pt(0, 0), pt(5, 5), pt(10, 10), pt(0, 10), pt(7, 7)}));
    polygon_reverse(&src.p);
    EXPECT_EQ(src.points(),
              (std::vector<point_t>{pt(7, 7), pt(0, 10), pt(10, 10), pt(5, 5), pt(0, 0)}));
}

TEST(ArrayGrowth, EachRuleAsStated)
{
    point_array_t pa = {nullptr, 0, 0};
    // The second argument is a step, not a wanted size. From 0 with step 10 the capacity becomes
    // 10; the next call passes 4, less than the present capacity, and still grows the array.
    ASSERT_TRUE(point_array_reserve_step(&pa, 10));
    EXPECT_EQ(pa.capacity, 10);
    ASSERT_TRUE(point_array_reserve_step(&pa, 4));
    EXPECT_EQ(pa.capacity, 12); // the next multiple of 4 above 10
    // Setting the length to 5 fits into 12 and leaves the capacity as it is. A length of 20 does
    // not fit, and the capacity becomes just that length.
    ASSERT_TRUE(point_array_set_length(&pa, 5));
    EXPECT_EQ(pa.capacity, 12);
    ASSERT_TRUE(point_array_set_length(&pa, 20));
    EXPECT_EQ(pa.capacity, 20);
    EXPECT_EQ(pa.count, 20);
    point_array_free(&pa);

    void **ptrs = nullptr;
    int32_t ptr_capacity = 0;
    // Each of these calls adds four slots, full or not: 0 to 4 to 8. The block belongs to the
    // caller, who releases it with free.
    ASSERT_TRUE(ptr_array_grow4(&ptrs, &ptr_capacity));
    EXPECT_EQ(ptr_capacity, 4);
    ASSERT_TRUE(ptr_array_grow4(&ptrs, &ptr_capacity));
    EXPECT_EQ(ptr_capacity, 8);
    free(ptrs);

    edge_t *edges = nullptr;
    int32_t edge_capacity = 0;
    // The room is the multiple of 32 strictly above the request, so 32 gives 64 and not 32. A
    // request for 40 is then covered and changes nothing.
    ASSERT_TRUE(edge_array_reserve32(&edges, &edge_capacity, 32));
    EXPECT_EQ(edge_capacity, 64);
    ASSERT_TRUE(edge_array_reserve32(&edges, &edge_capacity, 40)); // already enough
    EXPECT_EQ(edge_capacity, 64);
    free(edges);

    edge_t *list = nullptr;
    int32_t count = 0;
    // The count is the only size kept here, so an append may reallocate and move the records. A
    // pointer from an earlier append must not be used after the next one; the checks below go
    // through list for that reason.
    edge_t *added = edge_array_append_zeroed(&list, &count);
    ASSERT_NE(added, nullptr);
    added->head.dx = 5;
    added = edge_array_append_zeroed(&list, &count);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(list[0].head.dx, 5);
    EXPECT_EQ(list[1].head.dx, 0);
    EXPECT_EQ(list[1].next, nullptr);
    free(list);

    int32_t *records = nullptr;
    // The third argument is the amount to add, and the new capacity is the return value: 0 + 6 =
    // 6, then 6 + 6 = 12. Old records survive the move and the added ones are zero.
    int32_t records_capacity = array_grow_zeroed((void **)&records, 0, 6, sizeof(int32_t));
    EXPECT_EQ(records_capacity, 6);
    records[5] = 9;
    records_capacity = array_grow_zeroed((void **)&records, records_capacity, 6, sizeof(int32_t));
    EXPECT_EQ(records_capacity, 12);
    EXPECT_EQ(records[5], 9);
    EXPECT_EQ(records[11], 0);
    records[11] = 4;
    // Unlike the growth above, this takes the old and the new total, 12 and 15. Records 0 to 11
    // are kept and 12 to 14 come out as zero.
    ASSERT_TRUE(array_resize_zeroed((void **)&records, records_capacity, 15, sizeof(int32_t)));
    EXPECT_EQ(records[5], 9);
    EXPECT_EQ(records[11], 4);
    for (int32_t i = 12; i < 15; i++)
        EXPECT_EQ(records[i], 0) << i;
    free(records);

    void *blocks = nullptr;
    int32_t block_capacity = 0;
    // 5 is rounded up to the power of two 8. A request for 8 is met by a capacity of 8, in
    // contrast to edge_array_reserve32, which goes strictly above the request.
    ASSERT_TRUE(record_array_grow_pow2(&blocks, &block_capacity, 5));
    EXPECT_EQ(block_capacity, 8);
    ASSERT_TRUE(record_array_grow_pow2(&blocks, &block_capacity, 8));
    EXPECT_EQ(block_capacity, 8);
    free(blocks);

    int32_t *ints = nullptr;
    int32_t int_capacity = 0;
    // The last argument is the size to start from: 3 needs no more than 4. A need of 9 doubles 4
    // to 8, which is still too small, and then to 16, keeping the values already stored.
    ASSERT_TRUE(int_array_reserve_pow2(&ints, &int_capacity, 3, 4)); // the first size
    EXPECT_EQ(int_capacity, 4);
    ints[3] = 6;
    ASSERT_TRUE(int_array_reserve_pow2(&ints, &int_capacity, 4, 4)); // already enough
    EXPECT_EQ(int_capacity, 4);
    ASSERT_TRUE(int_array_reserve_pow2(&ints, &int_capacity, 9, 4)); // doubled twice
    EXPECT_EQ(int_capacity, 16);
    EXPECT_EQ(ints[3], 6);
    free(ints);
}

// ---- Measures ---------------------------------------------------------------------------------

TEST(PolygonMeasures, SquareAreaAndOrientation)
{
    // Counterclockwise contours have positive area with y pointing up, clockwise ones negative.
    // Reversing the same four points flips the sign and leaves the size at 49.
    Contour ccw({pt(0, 0), pt(7, 0), pt(7, 7), pt(0, 7)});
    EXPECT_EQ(polygon_signed_area(&ccw.p), 49);
    EXPECT_EQ(polygon_is_clockwise(&ccw.p), 0);
    polygon_reverse(&ccw.p);
    EXPECT_EQ(polygon_signed_area(&ccw.p), -49);
    EXPECT_EQ(polygon_is_clockwise(&ccw.p), 1);

    // With no area there is no sense of turning, and the test answers clockwise. Its result is
    // therefore not the same as area < 0, which is why the random comparison further down skips
    // contours of area 0.
    Contour flat({pt(0, 0), pt(5, 0), pt(9, 0)});
    EXPECT_EQ(polygon_is_clockwise(&flat.p), 1);
    EXPECT_EQ(polygon_signed_area(&flat.p), 0);

    // Odd twice-area truncates toward zero.
    Contour tri({pt(0, 0), pt(3, 0), pt(0, 1)});
    // The sum of cross products is 3, and 3 / 2 gives 1. Reversed it is -3, which gives -1 and not
    // -2, so both directions report the same size.
    EXPECT_EQ(polygon_signed_area(&tri.p), 1);
    polygon_reverse(&tri.p);
    EXPECT_EQ(polygon_signed_area(&tri.p), -1);
}

TEST(PolygonMeasures, AreaOfAFullRangeSquareDoesNotOverflow)
{
    // The side is 3e9, already too long for 32 bits, and the area 9e18 just fits below the 64-bit
    // limit of about 9.22e18. Twice the area, 1.8e19, does not, nor does the squared diagonal,
    // which is also 1.8e19.
    const int32_t r = 1500000000;
    Contour sq({pt(-r, -r), pt(r, -r), pt(r, r), pt(-r, r)});
    // The cast stands first so that the products are formed in 64 bits from left to right; 2 * r
    // alone would overflow an int32_t.
    EXPECT_EQ(polygon_signed_area(&sq.p), (int64_t)2 * r * 2 * r);
    EXPECT_EQ(polygon_max_squared_distance(&sq.p), INT64_MAX); // saturates
}

// A seeded cloud of n points of the round's kind: on a small grid (repeated and collinear points,
// hulls of two or three points), on one line, rippled rings and stars (hulls of many vertices),
// and clouds spread over `span` on each axis; the rings' and stars' radius reaches `radius_most`.
std::vector<point_t> seeded_cloud(std::mt19937 &rng, int round, int n, double span, double radius_most)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<point_t> points;
    const int kind = round % 5;
    // When the round is a multiple of 3 the radius may reach radius_most, otherwise about 1e6, so
    // large and small shapes both occur. The wave below adds up to 5 %, so a caller's radius_most
    // must leave that much room inside the 32-bit range.
    const double r = 1e3 + unit(rng) * (round % 3 ? 1e6 : radius_most);
    for (int i = 0; i < n; i++) {
        const double a = 2 * M_PI * i / n;
        const double wave = 1 + 0.05 * std::sin(a * (3 + round % 11));
        switch (kind) {
        case 0: // small grid
            points.push_back(pt((int)(unit(rng) * 6), (int)(unit(rng) * 6)));
            break;
        case 1: { // one line, with repeats
            // t runs from -25 to 24, and (3t, -7t) lies exactly on one line without rounding. The
            // hull shrinks to the two end points, or to one point if the draws coincide.
            const int t = (int)(unit(rng) * 50) - 25;
            points.push_back(pt(3 * t, -7 * t));
            break;
        }
        case 2: // rippled ring
            points.push_back(pt((int)std::lround(r * wave * std::cos(a)),
                                (int)std::lround(0.7 * r * wave * std::sin(a))));
            break;
        case 3: { // star
            // Odd points sit at the full radius and even ones at 0.1 to 0.6 of it, so tips and
            // hollows alternate.
            const double s = i % 2 ? r : r * (0.1 + 0.5 * unit(rng));
            points.push_back(pt((int)std::lround(s * std::cos(a)), (int)std::lround(s * std::sin(a))));
            break;
        }
        default:
            // Values reach half the span on either side of 0. A span of 4294967294 gives up to
            // 2147483647 in size, the widest that still converts to int32_t.
            points.push_back(pt((int32_t)std::llround((unit(rng) - 0.5) * span),
                                (int32_t)std::llround((unit(rng) - 0.5) * span)));
            break;
        }
    }
    return points;
}

// The calipers on the hull give the walk over every pair, on clouds up to the whole coordinate
// range, where squares saturate (and +-1e9, where none does).
TEST(PolygonMeasures, DiameterIsThatOfTheWalkOverEveryPair)
{
    std::mt19937 rng(4471);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 400; round++) {
        // Round 0 is of the grid kind, so its 4000 points share 36 positions and are nearly all
        // repeats. Other rounds have 2 to 301 points, few enough for the walk over pairs.
        const int n = round == 0 ? 4000 : 2 + (int)(unit(rng) * 300);
        // Odd rounds use the wide span, where one axis alone can give a squared distance of about
        // 1.8e19, past 64 bits. With 2e9 the largest is 2 * (2e9)^2 = 8e18, which fits.
        Contour c(seeded_cloud(rng, round, n, round % 2 ? 4294967294.0 : 2e9, 1.4e9));
        ASSERT_EQ(polygon_max_squared_distance(&c.p), polygon_max_squared_distance_all_pairs(&c.p))
            << "round " << round << ", " << n << " points";
    }
}

// The hull of the differences of two clouds, found from the two hulls, is the hull of every
// difference, clockwise from the same corner; clouds of the kinds above, and of one point.
TEST(PolygonMeasures, DifferenceHullIsThatOfEveryDifference)
{
    std::mt19937 rng(6089);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int round = 0; round < 300; round++) {
        const int na = round % 7 == 0 ? 1 : 1 + (int)(unit(rng) * 60);
        const int nb = 1 + (int)(unit(rng) * 60);
        // Differences within the range, as the pair shapes keep them.
        const std::vector<point_t> a = seeded_cloud(rng, round, na, 2e9, 9e8);
        // The kind of b comes from round / 5 while that of a comes from round, so 25 successive
        // rounds go through the 25 pairs of kinds. With round in both places the two clouds would
        // always be of the same kind.
        const std::vector<point_t> b = seeded_cloud(rng, round / 5, nb, 2e9, 9e8);
        Ring all;
        for (const point_t &p : a)
            for (const point_t &q : b)
                all.push_back(pt(p.x - q.x, p.y - q.y));
        // The reference corners run the other way round. Reversing from the second entry on turns
        // A B C D into A D C B, which changes the sense and keeps the first corner. An empty list
        // has no second entry, hence the guard.
        Ring expected = reference_hull_corners(all);
        std::reverse(expected.begin() + (expected.empty() ? 0 : 1), expected.end());
        // The edges of the difference hull come from the edges of the two hulls, so it has at most
        // as many corners as both clouds have points together. The function writes into this room
        // and returns how many it used.
        Ring got(a.size() + b.size());
        const int32_t m =
            points_difference_hull(a.data(), (int32_t)a.size(), b.data(), (int32_t)b.size(),
                                   got.data());
        ASSERT_GE(m, 0);
        got.resize(m);
        ASSERT_EQ(expected, got) << "round " << round << ", " << na << " and " << nb << " points";
    }
    // Two empty clouds give 0 corners, not a failure, and null pointers are accepted along with
    // the zero counts.
    EXPECT_EQ(0, points_difference_hull(nullptr, 0, nullptr, 0, nullptr));
}

TEST(PolygonMeasures, ClockwiseTestAgreesWithAreaOnRandomStarShapes)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> radius(1e3, 1e9);
    for (int round = 0; round < 500; round++) {
        const int n = 3 + round % 40;
        std::vector<double> angles;
        std::uniform_real_distribution<double> angle(0, 2 * M_PI);
        for (int i = 0; i < n; i++)
            angles.push_back(angle(rng));
        // Ascending angles give a counterclockwise contour. The gap starts with the one that
        // passes through the full turn, from the last angle back to the first, which the loop over
        // neighbours does not see.
        std::sort(angles.begin(), angles.end());
        // The contour is simple (star-shaped about the origin) only while no angular gap
        // reaches a half turn.
        double gap = angles.front() + 2 * M_PI - angles.back();
        for (int i = 1; i < n; i++)
            gap = std::max(gap, angles[i] - angles[i - 1]);
        if (gap >= M_PI - 1e-3)
            continue;
        std::vector<point_t> points;
        for (double a : angles) {
            const double r = radius(rng);
            points.push_back(pt((int32_t)(r * cos(a)), (int32_t)(r * sin(a))));
        }
        // Odd rounds are turned clockwise so that both answers of the test are exercised.
        if (round & 1)
            std::reverse(points.begin(), points.end());
        Contour c(points);
        const int64_t area = polygon_signed_area(&c.p);
        if (area == 0)
            continue;
        EXPECT_EQ(polygon_is_clockwise(&c.p), area < 0 ? 1 : 0) << "round " << round;
    }
}

TEST(PolygonMeasures, ConvexityPerimeterAndMetrics)
{
    Contour cw({pt(0, 0), pt(0, 4), pt(3, 4), pt(3, 0)});
    EXPECT_EQ(polygon_is_convex_cw(&cw.p), 1);
    // At (1, 1) the path comes down by (1, -3) and leaves by (2, 3). The cross product is 9, a
    // left turn in a contour that otherwise turns right, and one such turn is enough to refuse it.
    Contour dent({pt(0, 0), pt(0, 4), pt(1, 1), pt(3, 4), pt(3, 0)});
    EXPECT_EQ(polygon_is_convex_cw(&dent.p), 0);
    // The same rectangle run counterclockwise is refused although its shape is convex: the answer
    // covers the sense as well.
    Contour ccw({pt(0, 0), pt(3, 0), pt(3, 4), pt(0, 4)});
    EXPECT_EQ(polygon_is_convex_cw(&ccw.p), 0);
    // This triangle runs counterclockwise too, with area +6, and still passes. A positive answer
    // on three points therefore does not prove that they are clockwise.
    Contour three({pt(0, 0), pt(3, 0), pt(3, 4)});
    EXPECT_EQ(polygon_is_convex_cw(&three.p), 1);

    EXPECT_DOUBLE_EQ(polygon_perimeter(&cw.p), 14.0);
    Contour empty;
    EXPECT_EQ(polygon_perimeter(&empty.p), 0.0);

    // The points run clockwise, so the signed area is -6, while the metrics hold its size, 6. The
    // farthest pair is (0, 3) and (4, 0): 16 + 9 = 25, diameter 5, and the perimeter is 3 + 5 + 4
    // = 12.
    Contour tri({pt(0, 0), pt(0, 3), pt(4, 0)});
    shape_metrics_t m;
    EXPECT_EQ(polygon_measure(&m, &tri.p), 3);
    EXPECT_EQ(m.area, 6);
    EXPECT_EQ(m.max_squared_distance, 25);
    EXPECT_DOUBLE_EQ(m.diameter, 5.0);
    EXPECT_EQ(m.width, 4);
    EXPECT_EQ(m.height, 3);
    EXPECT_EQ(m.perimeter, 12);
}

// ---- Transforms -------------------------------------------------------------------------------

TEST(Transforms, RoundHalfAwayFromZero)
{
    // Halves go away from zero on both sides, 2.5 to 3 and -2.5 to -3, where rounding to even
    // would give 2 and -2. Results outside 32 bits stop at the nearer end of the range.
    const struct {
        double in;
        int32_t out;
    } cases[] = {{2.5, 3},     {-2.5, -3}, {-0.4, 0},         {0.4, 0},
                 {1.49999, 1}, {-1.5, -2}, {3e10, INT32_MAX}, {-3e10, INT32_MIN}};
    for (const auto &c : cases)
        EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
}

TEST(Transforms, QuarterTurnByTheRotationRoundsToTheExactPoint)
{
    orientation_transform_t t = {};
    // Angles are in tenths of a degree, so 900 is a quarter turn counterclockwise, (x, y) to (-y,
    // x). The cosine of a right angle may miss 0 by a tiny amount in floating point; rounding to
    // whole units removes it.
    transform_from_orientation_key(make_orientation_key(0, 0, 900), &t);
    point_t p = pt(10, 0);
    point_transform(&p, &t);
    EXPECT_EQ(p, pt(0, 10));

    Contour c({pt(10, 0), pt(0, 10), pt(-3, -7)});
    polygon_rotate(&t, &c.p);
    EXPECT_EQ(c.points(), (std::vector<point_t>{pt(0, 10), pt(-10, 0), pt(7, -3)}));
}

TEST(Transforms, RotationAboutACentreKeepsTheCentre)
{
    orientation_transform_t t = {};
    t.angle = 373;
    t.centre_x = 1000;
    t.centre_y = -2000;
    // The angle and the centre have to be set first, as the rotation is prepared from them. The
    // expected values below use 37.3 degrees for 373 and allow half a unit for the one rounding.
    transform_init_rotation(&t);
    point_t centre = pt(1000, -2000);
    point_transform(&centre, &t);
    EXPECT_EQ(centre, pt(1000, -2000));
    point_t p = pt(1000 + 5000, -2000);
    point_transform(&p, &t);
    EXPECT_NEAR(p.x, 1000 + 5000 * cos(37.3 * M_PI / 180), 0.5);
    EXPECT_NEAR(p.y, -2000 + 5000 * sin(37.3 * M_PI / 180), 0.5);
}

TEST(Transforms, MirrorKeepsTheSenseOfAContour)
{
    const std::vector<point_t> square = {pt(0, 0), pt(0, 10), pt(20, 10), pt(20, 0)}; // clockwise
    orientation_transform_t t = {};
    // Each x becomes 40 - x, so 0 goes to 40 and 20 stays. One reflection would turn the contour
    // counterclockwise, so the points are also put in reverse order, which the return value 1
    // reports. The list now starts from the image of the last point.
    t.flip_x = 1;
    t.reflect_x = 40;
    Contour one(square);
    EXPECT_EQ(polygon_mirror(&one.p, &t), 1);
    EXPECT_EQ(one.points(), (std::vector<point_t>{pt(20, 0), pt(20, 10), pt(40, 10), pt(40, 0)}));
    EXPECT_EQ(polygon_is_clockwise(&one.p), 1);

    // Two reflections make a half turn, which keeps the sense. The order of the points is left
    // alone and the result is 0.
    t.flip_y = 1;
    t.reflect_y = 0;
    Contour both(square);
    EXPECT_EQ(polygon_mirror(&both.p, &t), 0);
    EXPECT_EQ(both.points(),
              (std::vector<point_t>{pt(40, 0), pt(40, -10), pt(20, -10), pt(20, 0)}));
    EXPECT_EQ(polygon_is_clockwise(&both.p), 1);

    orientation_transform_t ty = {};
    ty.flip_y = 1;
    ty.reflect_y = 2;
    // With three points the reversal swaps the outer two and the middle one keeps its place. Each
    // y becomes 2 - y, so (0, 10) turns into (0, -8).
    Contour odd({pt(0, 0), pt(0, 10), pt(20, 0)});
    EXPECT_EQ(polygon_mirror(&odd.p, &ty), 1);
    EXPECT_EQ(odd.points(), (std::vector<point_t>{pt(20, 2), pt(0, -8), pt(0, 2)}));
}

TEST(Transforms, TranslateScaleAndWrap)
{
    Contour c({pt(1, 2), pt(3, 4)});
    // The box moves along with the points: its max_y goes from 4 to -6 without a separate update.
    polygon_translate(&c.p, 10, -10);
    EXPECT_EQ(c.points(), (std::vector<point_t>{pt(11, -8), pt(13, -6)}));
    EXPECT_EQ(c.p.min_x, 11);
    EXPECT_EQ(c.p.max_y, -6);
    polygon_translate(&c.p, INT32_MAX, 0); // saturates instead of wrapping round
    EXPECT_EQ(c.p.points[0].x, INT32_MAX);

    Contour s({pt(10, 10), pt(15, -5)});
    polygon_scale_about(10, 10, 1.5, 0.5, &s.p);
    // x' = cx + trunc(sx x) - trunc(sx cx): 10 + 22 - 15 = 17; y' = 10 + trunc(-2.5) - 5 = 3
    EXPECT_EQ(s.points(), (std::vector<point_t>{pt(10, 10), pt(17, 3)}));

    // Results lie from -360 to 360 and keep the sign of the input. Non-zero multiples of a full
    // turn give a full turn, not 0: 720 gives 360. 1e12 leaves a remainder of 280, hence -280, and
    // 80 more completes the turn. An infinite angle gives 0.
    const struct {
        double in, out;
    } wraps[] = {{0, 0},
                 {360, 360},
                 {720, 360},
                 {361, 1},
                 {-360, -360},
                 {-725, -5},
                 {1e9 + 0.5, fmod(1e9 + 0.5, 360.0)},
                 {-1e12, -280},
                 {-1e12 - 80, -360},
                 {INFINITY, 0}};
    for (const auto &w : wraps)
        EXPECT_NEAR(angle_wrap360(w.in), w.out, 1e-9) << w.in;
}

// ---- Cuts along a line ------------------------------------------------------------------------

// Even-odd inside test of a point off the outline (a zero-width run along the cut line changes
// nothing off that line).
bool inside_even_odd(const std::vector<point_t> &poly, double x, double y)
{
    bool in = false;
    // j trails i and starts at the last point, so the closing edge is included. The comparison yi
    // > y against yj > y counts a vertex at the height of y for one of its edges and skips
    // horizontal edges, which also keeps the division away from zero.
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
        if ((yi > y) != (yj > y) && x < xj + (xi - xj) * (y - yj) / (yi - yj))
            in = !in;
    }
    return in;
}

double distance_to_outline(const std::vector<point_t> &poly, double x, double y)
{
    double best = HUGE_VAL;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double ax = poly[j].x, ay = poly[j].y, dx = poly[i].x - ax, dy = poly[i].y - ay;
        const double len2 = dx * dx + dy * dy;
        // The foot of the perpendicular is held between the edge's ends. Repeated points give an
        // edge of length 0, where t is set to 0 and the distance is that to the point itself.
        const double t = len2 > 0 ? std::clamp(((x - ax) * dx + (y - ay) * dy) / len2, 0.0, 1.0) : 0;
        best = std::min(best, std::hypot(x - ax - t * dx, y - ay - t * dy));
    }
    return best;
}

/* Seeded star-shaped contours (concave, reaching the ends of the range) cut along x or y at a line
 * across them: the cut holds what the contour held on or above the line and nothing below it,
 * judged at sample points more than a unit from the outline and the line (the crossings are
 * rounded to whole units). */
TEST(PolygonCut, KeepsWhatLiesAboveTheLine)
{
    std::mt19937 rng(9127);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; trial++) {
        const int n = 3 + (int)(unit(rng) * 40);
        const double cx = (unit(rng) - 0.5) * 1e9, cy = (unit(rng) - 0.5) * 1e9;
        const double reach = trial % 2 ? 1.6e9 : 5e4;
        std::vector<double> angles;
        for (int i = 0; i < n; i++)
            angles.push_back(unit(rng) * 2 * GEOM_PI);
        // Angles run from high to low, the reverse of the counterclockwise order in the random
        // star test above.
        std::sort(angles.rbegin(), angles.rend()); // clockwise
        std::vector<point_t> star;
        for (double a : angles) {
            const double r = reach * (0.05 + unit(rng));
            // In odd trials the centre may be 5e8 off and the radius up to 1.05 * 1.6e9, together
            // about 2.18e9 and past the 32-bit end. Clamping before the cast keeps the conversion
            // defined and lays points on the border of the range.
            star.push_back(pt((int32_t)std::clamp(cx + r * std::cos(a), -2147483648.0, 2147483647.0),
                              (int32_t)std::clamp(cy + r * std::sin(a), -2147483648.0, 2147483647.0)));
        }
        // The axis changes every two trials and the reach every trial, so each axis meets both
        // sizes. Axis 0 compares x with the line, axis 1 compares y.
        const int axis = trial % 4 < 2 ? 0 : 1;
        Contour c(star);
        // The box is copied before the cut, which replaces it. Its layout lets box[axis] and
        // box[axis + 2] be the lowest and highest values along the chosen axis.
        const int32_t box[4] = {c.p.min_x, c.p.min_y, c.p.max_x, c.p.max_y};
        const double low = box[axis], high = box[axis + 2];
        const int32_t at = (int32_t)(low + (high - low) * unit(rng));
        ASSERT_TRUE(polygon_cut_below(&c.p, axis, at, POLYGON_CUT_CLOSED));
        const std::vector<point_t> cut = c.points();
        // A run of points below the line is replaced by at most two crossings, so it adds at most
        // one point. Such runs are separated by points that stay, so there are at most n / 2 of
        // them.
        ASSERT_LE(cut.size(), star.size() + star.size() / 2) << "trial " << trial;
        // The line never lies above the highest vertex, so at least that vertex is left.
        ASSERT_GE(cut.size(), 1u);
        for (const point_t &q : cut)
            ASSERT_GE(axis ? q.y : q.x, at) << "trial " << trial;
        // A contour built afresh from the cut points supplies the box that the cut must have left
        // behind.
        Contour boxed(cut);
        EXPECT_EQ(std::vector<int32_t>({c.p.min_x, c.p.min_y, c.p.max_x, c.p.max_y}),
                  std::vector<int32_t>({boxed.p.min_x, boxed.p.min_y, boxed.p.max_x, boxed.p.max_y}));
        for (int k = 0; k < 300; k++) {
            const double x = box[0] + unit(rng) * ((double)box[2] - box[0]);
            const double y = box[1] + unit(rng) * ((double)box[3] - box[1]);
            const double side = (axis ? y : x) - at;
            // Rounded crossings shift the cut outline slightly, so samples close to the line or to
            // the star's outline could fall on either side and are left out.
            if (std::fabs(side) <= 1 || distance_to_outline(star, x, y) <= 1)
                continue;
            EXPECT_EQ(inside_even_odd(cut, x, y), side > 0 && inside_even_odd(star, x, y))
                << "trial " << trial << " at " << x << ", " << y;
        }
    }
}

/* Open chains and loose points: a chain keeps its crossings, in order, joined along the line;
 * loose points below the line are dropped; an end on the line is kept once. */
TEST(PolygonCut, OpenChainsAndLoosePoints)
{
    // In the first case the chain crosses x = 0 at (0, 5) and again at (0, 15), and both replace
    // (-10, 10). In the second, (0, 5) is itself on the line y = 5, so it is kept and no crossing
    // is added. The last case has edges 4294967295 long, more than 32-bit differences can hold.
    const struct {
        int form, axis;
        int32_t at;
        std::vector<point_t> in, out;
    } cases[] = {
        {POLYGON_CUT_OPEN, 0, 0, {pt(10, 0), pt(-10, 10), pt(10, 20)},
         {pt(10, 0), pt(0, 5), pt(0, 15), pt(10, 20)}},
        {POLYGON_CUT_OPEN, 1, 5, {pt(0, 0), pt(0, 5), pt(3, 9)}, {pt(0, 5), pt(3, 9)}},
        {POLYGON_CUT_POINTS, 0, 0, {pt(10, 0), pt(-10, 10), pt(0, 20)}, {pt(10, 0), pt(0, 20)}},
        {POLYGON_CUT_CLOSED, 0, 0, {pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)},
         {pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}},
        {POLYGON_CUT_CLOSED, 0, 5, {pt(-2147483648, -2147483648), pt(-2147483648, 2147483647),
                                    pt(2147483647, 2147483647), pt(2147483647, -2147483648)},
         {pt(5, 2147483647), pt(2147483647, 2147483647), pt(2147483647, -2147483648),
          pt(5, -2147483648)}},
    };
    for (const auto &k : cases) {
        Contour c(k.in);
        ASSERT_TRUE(polygon_cut_below(&c.p, k.axis, k.at, k.form));
        EXPECT_EQ(c.points(), k.out) << "form " << k.form << " at " << k.at;
    }
}

/* Seeded contours, chains and loose points, on a small grid (points on the line, repeated points,
 * crossing edges) and over the whole coordinate range, against a clip of one half-plane in the
 * manner of Sutherland and Hodgman with crossings in long double: the same points in the same
 * order, each crossing within half a unit of the exact one, and a crossing at an end that lies
 * on the line is that end, once. */
TEST(PolygonCut, MatchesAHalfPlaneClipOfEveryForm)
{
    // The flag separates crossings, which may be off by rounding, from original points, which must
    // come through unchanged.
    struct Ref {
        long double x, y;
        bool crossing;
    };
    std::mt19937 rng(40271);
    for (int trial = 0; trial < 3000; trial++) {
        // Two trials in three use the grid from -4 to 4, where points on the line and repeated
        // points are common; the third uses the whole range.
        const bool small = trial % 3 != 2;
        std::uniform_int_distribution<int64_t> coord(small ? -4 : INT32_MIN,
                                                     small ? 4 : INT32_MAX);
        const int n = 1 + (int)(rng() % 12);
        std::vector<point_t> in;
        for (int i = 0; i < n; i++) {
            // Now and then a coordinate at an end of the range, where the products need 65 bits.
            const auto pick = [&]() -> int32_t {
                if (!small && rng() % 4 == 0)
                    return rng() % 2 ? INT32_MIN : INT32_MAX;
                return (int32_t)coord(rng);
            };
            const int32_t x = pick(), y = pick();
            in.push_back(pt(x, y));
        }
        const int form = (int)(rng() % 3), axis = (int)(rng() % 2);
        // In a quarter of the wide trials the line takes the x of one of the points. With axis 0
        // it then passes exactly through a vertex, which a free draw from 2^32 values would hardly
        // ever produce.
        const int32_t at = small || rng() % 4 ? (int32_t)coord(rng) : in[rng() % n].x;
        // along picks the coordinate that is compared with the line, across the other one, so the
        // clip below is written once for both axes.
        const auto along = [axis](long double x, long double y) { return axis ? y : x; };
        const auto across = [axis](long double x, long double y) { return axis ? x : y; };

        std::vector<Ref> ref;
        // A closed contour has n edges, including the one from the last point to the first; an
        // open chain lacks that one, and loose points have none and so get no crossings.
        const int edges = form == POLYGON_CUT_CLOSED ? n : form == POLYGON_CUT_OPEN ? n - 1 : 0;
        for (int i = 0; i < n; i++) {
            const long double px = in[i].x, py = in[i].y;
            // A point on the line counts as inside, matching a cut that keeps it.
            const bool p_in = along(px, py) >= at;
            if (p_in)
                ref.push_back({px, py, false});
            if (i >= edges)
                continue;
            const long double qx = in[(i + 1) % n].x, qy = in[(i + 1) % n].y;
            const bool q_in = along(qx, qy) >= at;
            // Past this test the ends lie on different sides, so their values along the axis
            // differ and the division below cannot be by zero.
            if (p_in == q_in)
                continue;
            const long double t = (at - along(px, py)) / (along(qx, qy) - along(px, py));
            const long double other = across(px, py) + t * (across(qx, qy) - across(px, py));
            const Ref x = {axis ? other : (long double)at, axis ? (long double)at : other, true};
            // The end inside lies on the line: it is its own crossing.
            const long double ex = p_in ? px : qx, ey = p_in ? py : qy;
            // That end enters the list as a point in its own turn, so a crossing here would name
            // it twice.
            if (along(ex, ey) == at)
                continue;
            ref.push_back(x);
        }

        Contour c(in);
        ASSERT_TRUE(polygon_cut_below(&c.p, axis, at, form));
        const std::vector<point_t> cut = c.points();
        ASSERT_EQ(cut.size(), ref.size()) << "trial " << trial;
        for (size_t k = 0; k < ref.size(); k++) {
            const long double dx = cut[k].x - ref[k].x, dy = cut[k].y - ref[k].y;
            // Original points get no slack. Crossings get half a unit for rounding to whole units,
            // plus a little for the error of the long double arithmetic.
            const long double slack = ref[k].crossing ? 0.5L + 1e-9L : 0.0L;
            EXPECT_TRUE(fabsl(dx) <= slack && fabsl(dy) <= slack && along(cut[k].x, cut[k].y) >= at)
                << "trial " << trial << " point " << k << ": " << cut[k].x << ", " << cut[k].y
                << " for " << (double)ref[k].x << ", " << (double)ref[k].y;
        }
        ASSERT_LE(cut.size(), (size_t)(n + n / 2)) << "trial " << trial;
        // With no points left there is nothing to bound, so the box is compared for non-empty
        // results alone.
        if (!cut.empty()) {
            Contour boxed(cut);
            EXPECT_EQ(std::vector<int32_t>({c.p.min_x, c.p.min_y, c.p.max_x, c.p.max_y}),
                      std::vector<int32_t>(
                          {boxed.p.min_x, boxed.p.min_y, boxed.p.max_x, boxed.p.max_y}));
        }
    }
}

// ---- Edge rings -------------------------------------------------------------------------------

struct OwnedEdgeRing {
    // The ring is initialised on construction and freed on destruction, so an ASSERT that leaves
    // the test early still releases it. Two objects must not hold the same edge array, since both
    // would free it.
    edge_ring_t r;
    OwnedEdgeRing()
    {
        edge_ring_init(&r);
    }
    ~OwnedEdgeRing()
    {
        edge_ring_free(&r);
    }
};

TEST(EdgeRing, RectangleLinksItsVerticalEdgesOnly)
{
    Contour rect({pt(0, 0), pt(0, 5), pt(8, 5), pt(8, 0)});
    OwnedEdgeRing ring;
    ASSERT_TRUE(edge_ring_from_polygon(&ring.r, &rect.p));
    ASSERT_EQ(ring.r.count, 4);
    edge_t *e = ring.r.edges;
    // The links join edges 0 and 2 into a cycle that passes over the horizontal edges 1 and 3,
    // whose own next is null. A walk along next therefore has to start from first_non_horizontal,
    // not from an arbitrary edge.
    EXPECT_EQ(ring.r.first_non_horizontal, &e[0]);
    EXPECT_EQ(e[0].next, &e[2]);
    EXPECT_EQ(e[2].next, &e[0]);
    EXPECT_EQ(e[1].next, nullptr);
    EXPECT_EQ(e[3].next, nullptr);
    EXPECT_EQ(e[0].rising, 1);
    // Taking left and right by x, the left side of edge 0 is outside the rectangle and holds 1;
    // the left side of edge 2 is inside and holds 2, while its right side is outside and holds 1.
    EXPECT_EQ(e[0].side_left, 1);
    EXPECT_EQ(e[2].rising, 0);
    EXPECT_EQ(e[2].side_left, 2);
    EXPECT_EQ(e[2].side_right, 1);
    EXPECT_EQ(e[3].head.end, pt(0, 0));
    EXPECT_EQ(e[1].head.dx, 8);
    EXPECT_EQ(ring.r.max_x, 8);
    EXPECT_EQ(ring.r.max_y, 5);

    // A byte copy re-pointed into its own array.
    OwnedEdgeRing copy;
    // For a moment both rings point to the same edge array; the next line gives the copy its own
    // before either is freed.
    copy.r = ring.r;
    copy.r.edges = (edge_t *)malloc(sizeof(edge_t) * 4);
    memcpy(copy.r.edges, ring.r.edges, sizeof(edge_t) * 4);
    // The copied links still hold addresses in the first ring's array. Rebasing turns them into
    // the same positions in the new array, and a null link stays null.
    edge_ring_rebase(&copy.r, &ring.r);
    EXPECT_EQ(copy.r.first_non_horizontal, &copy.r.edges[0]);
    EXPECT_EQ(copy.r.edges[0].next, &copy.r.edges[2]);
    EXPECT_EQ(copy.r.edges[1].next, nullptr);

    Contour back;
    ASSERT_TRUE(edge_ring_to_polygon(&ring.r, &back.p));
    EXPECT_EQ(back.points(), rect.points());

    // The move has to reach the copies of the coordinates too: both ends of an edge, its own min_y
    // and the box of the ring. Edge 2 goes from (8, 5) - (8, 0) to (11, 4) - (11, -1).
    edge_ring_translate(&ring.r, 3, -1);
    EXPECT_EQ(ring.r.edges[2].head.start, pt(11, 4));
    EXPECT_EQ(ring.r.edges[2].head.end, pt(11, -1));
    EXPECT_EQ(ring.r.edges[2].head.min_y, -1);
    EXPECT_EQ(ring.r.min_x, 3);
}

TEST(EdgeRing, SpanReversedWrapsPastTheEnd)
{
    Contour c({pt(0, 0), pt(1, 0), pt(2, 0), pt(3, 3), pt(4, 4)});
    OwnedEdgeRing ring;
    // The span from 3 to 1 covers vertices 3, 4, 0, 1, and the ring takes them backwards as 1, 0,
    // 4, 3. Its last edge closes from (3, 3) to (1, 0).
    ASSERT_TRUE(edge_ring_from_span_reversed(&ring.r, &c.p, 3, 1, pt(0, 0), pt(4, 4)));
    ASSERT_EQ(ring.r.count, 4);
    const point_t expected[] = {pt(1, 0), pt(0, 0), pt(4, 4), pt(3, 3)};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ring.r.edges[i].head.start, expected[i]);
    EXPECT_EQ(ring.r.edges[3].head.end, pt(1, 0));
    // Vertex 5 equals the count and is out of range, so the span is refused.
    EXPECT_FALSE(edge_ring_from_span_reversed(&ring.r, &c.p, 5, 1, pt(0, 0), pt(4, 4)));
}

TEST(EdgeRing, MirrorAndRotateMatchThePolygonTransforms)
{
    const std::vector<point_t> shape = {pt(0, 0), pt(0, 10), pt(25, 10), pt(30, -4)};
    orientation_transform_t t = {};
    transform_from_orientation_key(make_orientation_key(1, 0, 417), &t);
    Contour poly(shape);
    OwnedEdgeRing ring;
    ASSERT_TRUE(edge_ring_from_polygon(&ring.r, &poly.p));
    // Mirror comes before rotation for the ring and the polygon alike, as the two steps give
    // another result when swapped. The equal return values show that both reversed their order or
    // both kept it, so the edges can be compared by index.
    EXPECT_EQ(edge_ring_mirror(&ring.r, &t), polygon_mirror(&poly.p, &t));
    edge_ring_rotate(&t, &ring.r);
    polygon_rotate(&t, &poly.p);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ring.r.edges[i].head.start, poly.p.points[i]);
}

// ---- Index lists ------------------------------------------------------------------------------

TEST(IndexList, MirrorNamesTheSameVerticesOnTheReversedContour)
{
    const std::vector<point_t> pts = {pt(0, 0), pt(1, 0), pt(2, 1), pt(1, 3), pt(0, 2)};
    Contour c(pts);
    index_list_t list = {nullptr, 0};
    ASSERT_TRUE(index_list_resize(&list, 3));
    list.items[0] = 0;
    list.items[1] = 2;
    list.items[2] = 3;
    std::vector<point_t> named;
    for (int i = 0; i < 3; i++)
        named.push_back(pts[list.items[i]]);
    // The first argument is the last index, 4, not the count. Vertex i moves to 4 - i, and the
    // list is turned round as well, so 0, 2, 3 becomes 1, 2, 4 and stays ascending.
    index_list_mirror(c.p.count - 1, &list);
    polygon_reverse(&c.p);
    std::vector<point_t> renamed;
    for (int i = 0; i < 3; i++)
        renamed.push_back(c.p.points[list.items[i]]);
    // The renamed list visits the same vertices in the opposite order, so it is reversed before
    // the comparison.
    std::reverse(renamed.begin(), renamed.end());
    EXPECT_EQ(renamed, named);

    index_list_t copy = {nullptr, 0};
    ASSERT_TRUE(index_list_copy(&copy, &list));
    EXPECT_EQ(copy.count, 3);
    EXPECT_EQ(copy.items[1], list.items[1]);
    // Vertex 2 becomes the new start: each entry is reduced by 2 and wrapped at 5, so 1 gives -1
    // and then 4. The entries are not sorted again.
    index_list_rebase(&copy, 2, 5); // entries 1, 2, 4 become 4, 0, 2
    EXPECT_EQ(copy.items[0], 4);
    EXPECT_EQ(copy.items[1], 0);
    EXPECT_EQ(copy.items[2], 2);
    // A resize to 0 releases the items and leaves a null pointer, so the copy needs no separate
    // free.
    ASSERT_TRUE(index_list_resize(&copy, 0));
    EXPECT_EQ(copy.items, nullptr);
    index_list_free(&list);
}

} // namespace
