// The arithmetic of the overlap resolution: the walk over the sorted candidates and its radius,
// the in-place test, the choice between alternatives, the shift into the marker, pattern
// positions, edge samples and the crossings of the directed search.
#include "overlap_candidates.h"
#include "overlap_resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

struct WalkFixture {
    overlap_context_t context;
    std::vector<std::pair<int32_t, int32_t>> tried;
    std::vector<std::pair<int32_t, int32_t>> free_at;

    WalkFixture(int64_t radius, std::vector<std::pair<int32_t, int32_t>> points)
    {
        std::memset(&context, 0, sizeof(context));
        context.radius = (double)radius;
        context.radius_sq = radius * radius;
        context.item_x = 1000;
        context.item_y = 2000;
        context.best_distance_sq = INT64_MAX;
        for (const auto &p : points)
            EXPECT_EQ(1, overlap_candidate_add(&context, p.first, p.second, nullptr, 0));
        overlap_candidates_sort(context.candidates, context.candidate_count);
    }
    ~WalkFixture() { free(context.candidates); }
};

WalkFixture *current = nullptr;

int record_free(overlap_context_t *, int32_t x, int32_t y, const overlap_candidate_t *)
{
    current->tried.push_back({x, y});
    for (const auto &p : current->free_at)
        if (p.first == x && p.second == y)
            return 1;
    return 0;
}

// The walk tries the candidates nearest first while they lie within the radius: one at exactly
// the radius is tried, the first beyond it ends the walk; with radius 0 only the item's own
// position can be taken from the list.
TEST(OverlapResolution, WalkTriesCandidatesUpToTheRadiusInclusive)
{
    /* candidates at distances 0, 100, 300 and 301 from the item at (1000, 2000) */
    const struct {
        int64_t radius;
        int32_t free_x;
        size_t tried;
        int found;
    } cases[] = {
        {300, 1300, 3, 1}, /* at exactly the radius: tried and taken */
        {300, 1301, 3, 0}, /* one beyond: the walk ends before it */
        {299, 1300, 2, 0},
        {0, 1000, 1, 1}, /* radius 0: the own position only */
        {0, 1100, 1, 0},
    };
    for (const auto &c : cases) {
        WalkFixture f(c.radius, {{1301, 2000}, {1300, 2000}, {1100, 2000}, {1000, 2000}});
        f.free_at = {{c.free_x, 2000}};
        current = &f;
        EXPECT_EQ(overlap_walk_candidates(&f.context, record_free), c.found)
            << c.radius << " " << c.free_x;
        EXPECT_EQ(f.context.found, c.found);
        EXPECT_EQ(f.tried.size(), c.tried) << c.radius << " " << c.free_x;
        if (c.found) {
            EXPECT_EQ(f.context.best_x, c.free_x);
            EXPECT_EQ(f.context.best_distance_sq, (int64_t)(c.free_x - 1000) * (c.free_x - 1000));
        }
        current = nullptr;
    }
}

// The in-place test trusts a best within the radius that an earlier search left; otherwise it
// tests the item's own position, and the best distance becomes 0 either way.
TEST(OverlapResolution, InPlaceTestTrustsAKnownBestElseTestsTheOwnPosition)
{
    WalkFixture f(100, {});
    current = &f;
    f.context.best_distance_sq = 50;
    overlap_test_in_place(&f.context, record_free);
    EXPECT_EQ(f.context.found, 1);
    EXPECT_TRUE(f.tried.empty());

    f.context.best_distance_sq = INT64_MAX;
    overlap_test_in_place(&f.context, record_free);
    EXPECT_EQ(f.context.found, 0);
    ASSERT_EQ(f.tried.size(), 1u);
    EXPECT_EQ(f.tried[0], std::make_pair(1000, 2000));
    EXPECT_EQ(f.context.best_distance_sq, 0);
    EXPECT_EQ(f.context.best_x, 1000);

    /* beyond the high x limit the own position is not legal, free or not */
    f.free_at = {{1000, 2000}};
    f.context.best_distance_sq = INT64_MAX;
    f.context.x_limit_check = 1;
    f.context.x_limit_high = 999;
    overlap_test_in_place(&f.context, record_free);
    EXPECT_EQ(f.context.found, 0);
    f.context.x_limit_high = 1000;
    f.context.best_distance_sq = INT64_MAX;
    overlap_test_in_place(&f.context, record_free);
    EXPECT_EQ(f.context.found, 1);
    current = nullptr;
}

// Between alternatives: found beats not found, then the lower score, then the nearer; a full tie
// keeps the earlier.
TEST(OverlapResolution, AlternativesFoundFirstThenScoreThenDistanceTiesKeepTheEarlier)
{
    EXPECT_TRUE(overlap_alternative_beats(1, 50, 900, 0, 0, 0));
    EXPECT_FALSE(overlap_alternative_beats(0, 0, 0, 1, 50, 900));
    EXPECT_TRUE(overlap_alternative_beats(1, 10, 900, 1, 20, 100));
    EXPECT_TRUE(overlap_alternative_beats(1, 10, 100, 1, 10, 900));
    EXPECT_FALSE(overlap_alternative_beats(1, 10, 100, 1, 10, 100));
    EXPECT_FALSE(overlap_alternative_beats(0, 0, 0, 0, 0, 0));
}

// A selection out on the left and below moves right by the left excess and up by the lower one;
// one out above moves down.
TEST(OverlapResolution, ShiftIntoTheMarker)
{
    const struct {
        int32_t excess[3];
        int32_t dx, dy;
    } cases[] = {
        {{3000, 0, 2000}, 2000, 3000},
        {{0, 4000, 0}, 0, -4000},
        {{1000, 4000, 0}, 0, -4000},
        {{5000, 4000, 7}, 7, 5000},
        {{0, 0, 0}, 0, 0},
    };
    for (const auto &c : cases) {
        int32_t dx = -1, dy = -1;
        overlap_shift_of_excess(c.excess, &dx, &dy);
        EXPECT_EQ(dx, c.dx);
        EXPECT_EQ(dy, c.dy);
    }
}

TEST(OverlapResolution, PointBoxDistance)
{
    EXPECT_EQ(point_box_distance_sq(5, 5, 0, 0, 10, 10), 0);
    EXPECT_EQ(point_box_distance_sq(13, 5, 0, 0, 10, 10), 9);
    EXPECT_EQ(point_box_distance_sq(-3, -4, 0, 0, 10, 10), 25);
    /* far corners of the coordinate range do not overflow */
    EXPECT_EQ(point_box_distance_sq(INT32_MIN, 0, INT32_MAX, 0, INT32_MAX, 0), INT64_MAX);
    EXPECT_EQ(point_box_distance_sq(INT32_MIN, INT32_MIN, 0, 0, 0, 0), INT64_MAX);
    EXPECT_EQ(point_box_distance_sq(3037000499LL, 0, 0, 0, 0, 0), 3037000499LL * 3037000499LL);
}

// Pattern positions: aligned at or below the start of the range, one period apart up to its
// end; the period 0 gives one position.
TEST(OverlapCandidates, PatternAxisPositions)
{
    int32_t out[16];
    ASSERT_EQ(overlap_pattern_axis(500, 0, -100000, 100000, out, 16), 1);
    EXPECT_EQ(out[0], 500);
    ASSERT_EQ(overlap_pattern_axis(500, 1000, 1700, 4500, out, 16), 4);
    EXPECT_EQ(out[0], 1500);
    EXPECT_EQ(out[3], 4500);
    /* below the pattern's own start the truncation would start above the range */
    ASSERT_EQ(overlap_pattern_axis(500, 1000, -1700, 0, out, 16), 3);
    EXPECT_EQ(out[0], -2500);
    EXPECT_EQ(out[2], -500);
    /* the cap holds */
    EXPECT_EQ(overlap_pattern_axis(0, 1, 0, 1000000, out, 16), 16);
}

// Edge samples 2 mm apart, both ends always: 0, 3.999, 4 and 10 mm give 2, 2, 3 and 6.
TEST(OverlapCandidates, EdgeSampleCounts)
{
    const struct {
        int64_t length;
        int32_t samples;
    } cases[] = {{0, 2}, {3999, 2}, {4000, 3}, {10000, 6}, {1999, 2}, {2000, 2}, {6000, 4}};
    for (const auto &c : cases)
        EXPECT_EQ(overlap_edge_sample_count(c.length * c.length), c.samples) << c.length;
    /* a diagonal: the integer square root of the 64-bit squared length */
    EXPECT_EQ(overlap_edge_sample_count(3000LL * 3000 + 4000LL * 4000), 3);
}

// The directed search's crossings: t by x, by y when the path is vertical, clamped to [0, 1];
// the leading crossings within 5 units of the start in both x and y are never taken.
TEST(OverlapCandidates, CrossingsAlongThePath)
{
    EXPECT_DOUBLE_EQ(overlap_crossing_t_of(500, 0, 1000, 0, -1000, 0), 0.5);
    EXPECT_DOUBLE_EQ(overlap_crossing_t_of(0, 250, 0, 0, 0, 1000), 0.25);
    EXPECT_DOUBLE_EQ(overlap_crossing_t_of(1200, 0, 1000, 0, -1000, 0), 0.0);
    EXPECT_DOUBLE_EQ(overlap_crossing_t_of(-5000, 0, 1000, 0, -1000, 0), 1.0);
    EXPECT_DOUBLE_EQ(overlap_crossing_t_of(7, 7, 7, 7, 0, 0), 0.0);
    std::vector<overlap_crossing_t> c = {
        {995, 2003, 0.9}, {1005, 1995, 0.0}, {1000, 2000, 0.0}, {994, 2000, 0.3}, {1000, 2000, 0.95}};
    qsort(c.data(), c.size(), sizeof(c[0]), crossing_compare);
    EXPECT_EQ(c[0].t, 0.0);
    EXPECT_EQ(c[4].t, 0.95);
    /* the two at t 0 lie within 5 units; the one 6 units off in x is the first taken */
    EXPECT_EQ(overlap_first_crossing_past_start(c.data(), (int32_t)c.size(), 1000, 2000), 2);
    EXPECT_EQ(c[2].x, 994);
    /* only leading ones are skipped: one at the start later on stays */
    std::vector<overlap_crossing_t> all_near = {{1000, 2000, 0.0}, {1003, 2004, 0.1}};
    EXPECT_EQ(overlap_first_crossing_past_start(all_near.data(), 2, 1000, 2000), 2);
}

// Line records within the radius: the run from the first record whose box lies within it to the
// last before one that does not; a record at exactly the radius is in, and a later record back
// within it after a gap is not.
TEST(OverlapCandidates, RecordRangeIsTheFirstRunWithinTheRadius)
{
    std::vector<pattern_line_t> lines;
    for (int32_t x : {0, 10000, 20000, 30000, 90000, 40000})
        lines.push_back({nullptr, 0, x, 0, x, 300000});
    const struct {
        int64_t x, y, radius;
        int32_t first, end;
    } cases[] = {
        {15000, 1000, 5000, 1, 3},   /* both neighbours at exactly the radius */
        {15000, 1000, 4999, 2, 2},   /* none */
        {25000, 1000, 15000, 1, 4},  /* 40000 lies within too, but after 90000 */
        {100000, 1000, 10000, 4, 5}, /* only 90000 */
        {-500, 400000, 100000, 0, 0},
        {5000, 1000, 0, 6, 6},
    };
    for (const auto &c : cases) {
        int32_t first = -1, end = -1;
        overlap_record_range(lines.data(), (int32_t)lines.size(), c.x, c.y, c.radius * c.radius,
                             &first, &end);
        if (c.first == c.end) {
            EXPECT_EQ(first, end) << c.x << " " << c.radius;
        } else {
            EXPECT_EQ(first, c.first) << c.x << " " << c.radius;
            EXPECT_EQ(end, c.end) << c.x << " " << c.radius;
        }
    }
}

// Segment crossings against a brute-force reference: every point reported lies within a unit of
// both segments, and segments that cross (by exact orientation tests) report a point.
TEST(OverlapCandidates, SegmentCrossingsLieOnBothSegments)
{
    const auto distance_to = [](point_t a, point_t b, point_t p) {
        const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
        const double len = dx * dx + dy * dy;
        double t = len > 0 ? (((double)p.x - a.x) * dx + ((double)p.y - a.y) * dy) / len : 0.0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
    };
    const auto orient = [](point_t a, point_t b, point_t c) {
        const __int128 v = (__int128)((int64_t)b.x - a.x) * ((int64_t)c.y - a.y) -
                           (__int128)((int64_t)b.y - a.y) * ((int64_t)c.x - a.x);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    };
    std::mt19937 rng(49);
    int crossed = 0;
    for (int i = 0; i < 4000; i++) {
        /* small grids make touching and collinear cases common; large ones test the range */
        const int32_t span = i % 2 == 0 ? 8 : 2000000000;
        std::uniform_int_distribution<int32_t> d(-span, span);
        point_t p0{d(rng), d(rng)}, p1{d(rng), d(rng)}, q0{d(rng), d(rng)}, q1{d(rng), d(rng)};
        point_t out[4];
        const int32_t n = overlap_segment_crossings(p0, p1, q0, q1, out);
        ASSERT_LE(n, 4);
        for (int32_t k = 0; k < n; k++) {
            EXPECT_LE(distance_to(p0, p1, out[k]), 1.0) << i;
            EXPECT_LE(distance_to(q0, q1, out[k]), 1.0) << i;
        }
        const int a = orient(p0, p1, q0), b = orient(p0, p1, q1);
        const int c = orient(q0, q1, p0), e = orient(q0, q1, p1);
        if (a * b < 0 && c * e < 0) {
            EXPECT_EQ(n, 1) << i;
            crossed++;
        }
        if ((a != 0 && a == b) || (c != 0 && c == e)) {
            EXPECT_EQ(n, 0) << i;
        }
    }
    EXPECT_GT(crossed, 400);
    /* a record along the line: both of its ends */
    point_t out[4];
    EXPECT_EQ(overlap_segment_crossings({0, 5}, {10, 5}, {-100, 5}, {100, 5}, out), 2);
    /* a degenerate record (one point) on the line */
    EXPECT_EQ(overlap_segment_crossings({3, 5}, {3, 5}, {-100, 5}, {100, 5}, out), 1);
    EXPECT_EQ(out[0].x, 3);
}

} // namespace
