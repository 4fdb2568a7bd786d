// Contour comparison, spans, runs, sorted edge heads and contour lists.
#include "contour_operations.h"
#include "overlap_reference.h"
#include "segment_predicates.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Starts at (x0, y0) and runs up the left side, along the top and down the right, so for the
// square 0..10 vertex 2 is (10, 10). Tests below rely on these indices.
Ring square_ring(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return clockwise({pt(x0, y0), pt(x0, y1), pt(x1, y1), pt(x1, y0)});
}

// Keeps the cyclic order and changes only which vertex comes first: k = 2 turns 0 1 2 3 4 into 2 3
// 4 0 1. k must not exceed the ring's size, or the iterators run past its end.
Ring rotate_start(const Ring &r, size_t k)
{
    Ring out(r.begin() + k, r.end());
    out.insert(out.end(), r.begin(), r.begin() + k);
    return out;
}

// ---- contours_match ---------------------------------------------------------------------------

struct MatchCase {
    const char *what;
    Ring b;
    // When set, b may begin at a different vertex of the same cycle; when clear, the same rotated
    // ring is expected not to match.
    int from_first_match;
    // Inclusive limit in coordinate units: a vertex 3 off fails at 2 and passes at 3. It does not
    // excuse a different vertex count, which is refused even at 100.
    int32_t tolerance;
    int expected;
};

TEST(ContoursMatch, CentredComparisonWithinTolerance)
{
    const Ring a = {pt(0, 0), pt(0, 100), pt(60, 130), pt(100, 100), pt(100, 0)};
    Ring reversed(a.rbegin(), a.rend());
    Ring nudged = a;
    // Moving x from 60 to 63 stays within the ring's 0..100 range and leaves y alone, so the
    // bounding box is unchanged and the vertex itself is all that differs.
    nudged[2].x += 3;
    const MatchCase cases[] = {
        {"itself", a, 0, 0, 1},
        {"moved: compared after centring", translated(a, 5000, -700), 0, 0, 1},
        {"reversed and started elsewhere", rotate_start(reversed, 2), 0, 0, 0},
        {"started elsewhere, flag clear", rotate_start(a, 2), 0, 0, 0},
        {"started elsewhere, from first match", rotate_start(a, 2), 1, 0, 1},
        {"one vertex off by 3, tolerance 2", nudged, 0, 2, 0},
        {"one vertex off by 3, tolerance 3", nudged, 0, 3, 1},
        {"fewer points", Ring(a.begin(), a.end() - 1), 0, 100, 0},
    };
    for (const MatchCase &c : cases) {
        Contour ca(a), cb(c.b);
        EXPECT_EQ(contours_match(&ca.p, &cb.p, c.from_first_match, c.tolerance), c.expected)
            << c.what;
    }
}

TEST(ContoursMatch, ReverseMatchesWithoutChangingEitherContour)
{
    // a's reverse: its vertex 0 is a's last, its last vertex is a's vertex 0, so it is read
    // backwards. A contour may be shared between threads, so neither may change.
    const Ring a = {pt(0, 0), pt(0, 100), pt(60, 130), pt(100, 100), pt(100, 0)};
    const Ring reversed(a.rbegin(), a.rend());
    Contour ca(a), cr(reversed);
    EXPECT_EQ(contours_match(&ca.p, &cr.p, 0, 0), 1);
    // Both argument orders are tried, so the backward reading must work whichever contour comes
    // first, and with the first-match flag clear.
    EXPECT_EQ(contours_match(&cr.p, &ca.p, 0, 0), 1);
    EXPECT_EQ(ca.points(), a);
    EXPECT_EQ(cr.points(), reversed);
}

// ---- extreme vertices and spans ---------------------------------------------------------------

TEST(PolygonExtremeY, TiesByXThenFirstFound)
{
    // At y = 0, indices 1 and 5 share the smallest x, 2, and the earlier one wins. At y = 10,
    // indices 3 and 4 share the largest x, 9, and again the earlier one wins. So the lowest vertex
    // prefers small x and the highest prefers large x.
    Contour c({pt(5, 0), pt(2, 0), pt(2, 10), pt(9, 10), pt(9, 10), pt(2, 0)});
    int32_t lowest = -1, highest = -1;
    polygon_extreme_y_indices(&c.p, &lowest, &highest);
    EXPECT_EQ(lowest, 1);
    EXPECT_EQ(highest, 3);
}

TEST(PolygonAreaLeftOf, SquareAndRandomContours)
{
    Contour sq(square_ring(0, 0, 10, 10));
    // Covers a line left of the square, on its left side, through the middle (5 * 10 = 50), on its
    // right side and beyond it, where the area stays at the full 100.
    const int32_t positions[] = {-5, 0, 5, 10, 20};
    const int64_t areas[] = {0, 0, 50, 100, 100};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(polygon_area_left_of(&sq.p, positions[k]), areas[k]) << positions[k];

    // Against the common area with a half-plane, as a rectangle far larger than the contour.
    std::mt19937 rng(1231);
    for (int round = 0; round < 100; round++) {
        const Ring r = random_simple_polygon(rng, 5 + (int)(rng() % 30));
        Contour c(r);
        // The range reaches 10 units past both sides, so some cuts miss the contour and must give
        // nothing or the whole area.
        std::uniform_int_distribution<int> cut(c.p.min_x - 10, c.p.max_x + 10);
        const int32_t a = cut(rng);
        const Ring half = square_ring(c.p.min_x - 100, c.p.min_y - 100, a, c.p.max_y + 100);
        const real_t expected = a <= c.p.min_x ? 0 : reference_common_area(r, half);
        // The function returns an integer while the reference may be fractional, hence the
        // allowance of one unit.
        EXPECT_NEAR((double)polygon_area_left_of(&c.p, a), (double)expected, 1.0)
            << "round " << round;
    }
}

TEST(PolygonSpanArea, ChordClosedSpans)
{
    // The last argument is the vertex where the span starts and the first is where it ends: (1, 0)
    // walks the single edge 0 to 1 and encloses nothing, whereas the walk from 1 round to 0 would
    // enclose the full square.
    Contour sq(square_ring(0, 0, 10, 10));
    EXPECT_EQ(polygon_span_area(0, &sq.p, 0), 100); // whole contour
    EXPECT_EQ(polygon_span_area(2, &sq.p, 0), 50);  // three corners: half
    EXPECT_EQ(polygon_span_area(0, &sq.p, 2), 50);  // wrapping: the other half
    EXPECT_EQ(polygon_span_area(1, &sq.p, 0), 0);   // one edge and its chord
    EXPECT_EQ(polygon_span_area(3, &sq.p, 1), 50);
}

// The span runs forward from one vertex index to the other, wrapping past the last. The expected
// value is the largest distance right of the chord, cut down to a whole unit: for 0 to 5 the
// farthest point is (10, 10), at 14.14, giving 14.
struct DeviationCase {
    const char *what;
    int32_t from, to;
    int64_t expected;
};

TEST(PolygonSpanMaxDeviation, DistancesRightOfTheChord)
{
    // Clockwise: up the left side to (0, 10), a dent down to (5, 3), up to (10, 10), down to
    // (10, 0), and vertex 5 repeating vertex 0.
    Contour c({pt(0, 0), pt(0, 10), pt(5, 3), pt(10, 10), pt(10, 0), pt(0, 0)});
    const DeviationCase cases[] = {
        {"same index", 2, 2, 0},
        {"the dent lies right of the chord (0,10)->(10,10)", 1, 3, 7},
        {"the rest lies left of (10,10)->(0,10)", 3, 1, 0},
        {"only the chord's own ends", 0, 1, 0},
        {"3.43 truncated: (0,10) right of (10,0)->(5,3)", 4, 2, 3},
        {"zero-length chord, nothing between", 5, 0, 0},
        {"zero-length chord: distance to its point", 0, 5, 14},
    };
    for (const DeviationCase &k : cases)
        EXPECT_EQ(polygon_span_max_deviation(k.from, k.to, &c.p), k.expected) << k.what;
}

TEST(PolygonExtractSpan, RegionsEitherSideOfThePathFillTheBox)
{
    // The two regions on either side of the contour's path between its lowest and highest
    // vertex, together with the contour, make up the box exactly (doubled signed areas).
    std::mt19937 rng(1232);
    for (int round = 0; round < 100; round++) {
        const Ring r = random_simple_polygon(rng, 5 + (int)(rng() % 30));
        Contour c(r);
        int32_t lo = 0, hi = 0;
        polygon_extreme_y_indices(&c.p, &lo, &hi);
        const point_t p = pt(c.p.min_x - 37, c.p.min_y - 11), q = pt(c.p.max_x + 5, c.p.max_y + 23);
        Contour r0, r1;
        ASSERT_EQ(polygon_extract_span(&r0.p, &c.p, lo, hi, p, q, 0), 1);
        ASSERT_EQ(polygon_extract_span(&r1.p, &c.p, lo, hi, p, q, 1), 1);
        // Clockwise rings have negative doubled area, so the box's is negated to match. The cast
        // comes before the products, which are therefore computed in 128 bits.
        const __int128 box2 = -2 * (__int128)(q.x - p.x) * (q.y - p.y);
        EXPECT_TRUE(ring_area2(r0.points()) + ring_area2(r1.points()) + ring_area2(r) == box2)
            << "round " << round;
        // The result's storage is sized exactly to its points, with no spare room.
        EXPECT_EQ(r0.p.capacity, r0.p.count);
        EXPECT_EQ(r0.p.min_x, p.x);
        EXPECT_EQ(r1.p.max_y, q.y);
    }
    Contour c(square_ring(0, 0, 10, 10)), d;
    // A square has vertices 0 to 3, so index 4 is out of range and the call must return 0.
    EXPECT_EQ(polygon_extract_span(&d.p, &c.p, 0, 4, pt(-1, -1), pt(11, 11), 0), 0);
}

// ---- runs -------------------------------------------------------------------------------------

TEST(ContourRun, NearestPointMatchesBruteForce)
{
    std::mt19937 rng(1233);
    for (int round = 0; round < 200; round++) {
        const Ring r = random_simple_polygon(rng, 5 + (int)(rng() % 20));
        Contour c(r);
        const int32_t n = c.p.count;
        std::uniform_int_distribution<int> index(0, n - 1);
        std::uniform_int_distribution<int> coord(-1000, 1000);
        const point_t p = pt(coord(rng), coord(rng));
        int32_t from = index(rng), to = index(rng);
        // The run never wraps past vertex 0, so the direction follows from the order of the two
        // indices. Equal indices give a run of one edge.
        const int32_t step = from <= to ? 1 : -1;
        int32_t best_k = -1;
        int64_t best = 0;
        for (int32_t k = from;; k += step) {
            const point_t s = r[k], e = r[(k + 1) % n];
            const int64_t d = point_segment_distance2(s, e, e.x - s.x, e.y - s.y, p);
            // A tie goes to the edge visited later. Ties are common, since a nearest point at a
            // shared vertex is equally far from both edges meeting there, and the edge index
            // compared below depends on this rule.
            if (best_k < 0 || d <= best)
                best_k = k, best = d;
            if (k == to)
                break;
        }
        int32_t k = -1;
        point_t q;
        ASSERT_EQ(contour_run_nearest_point(&c.p, from, to, step, p, &k, &q), 1);
        EXPECT_EQ(k, best_k) << "round " << round;
        // The distance is measured to the returned integer point, so that point must reproduce the
        // brute-force minimum exactly.
        EXPECT_EQ(point_distance2(p, q), best) << "round " << round;
    }
    Contour c(square_ring(0, 0, 10, 10));
    int32_t k = -1;
    point_t q;
    // A zero step, and then a step leading away from the end index, could not complete the run;
    // both must return 0.
    EXPECT_EQ(contour_run_nearest_point(&c.p, 0, 3, 0, pt(0, 0), &k, &q), 0);
    EXPECT_EQ(contour_run_nearest_point(&c.p, 3, 0, 1, pt(0, 0), &k, &q), 0);
}

TEST(ContourRun, FirstLineCrossing)
{
    // Clockwise square (0,0) (0,10) (10,10) (10,0): edges 0 up the left side, 1 along the top,
    // 2 down the right side, 3 along the bottom.
    Contour c(square_ring(0, 0, 10, 10));
    ASSERT_EQ(c.p.points[0], pt(0, 0));
    edge_head_t line;
    edge_set_points(&line, pt(-100, 4), pt(-90, 4)); // the line y = 4, far away
    int32_t k = -1;
    point_t q;
    ASSERT_EQ(contour_run_first_line_crossing(&c.p, 0, 3, 1, &line, &k, &q), 1);
    EXPECT_EQ(k, 0);
    EXPECT_EQ(q, pt(0, 4));
    // Walking down from edge 3, the bottom is parallel to the line and is passed over, so edge 2
    // is hit first, at (10, 4).
    ASSERT_EQ(contour_run_first_line_crossing(&c.p, 3, 1, -1, &line, &k, &q), 1);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(q, pt(10, 4));
    // The line y = 10 meets edge 0 at its end (t = 1, not taken), edge 1 is parallel, edge 2
    // at its start (t = 0, taken).
    edge_set_points(&line, pt(0, 10), pt(1, 10));
    ASSERT_EQ(contour_run_first_line_crossing(&c.p, 0, 3, 1, &line, &k, &q), 1);
    EXPECT_EQ(k, 2);
    EXPECT_EQ(q, pt(10, 10));
    // This line lies wholly above the square, so no edge of the run meets it and the answer is 0.
    edge_set_points(&line, pt(0, 20), pt(1, 20));
    EXPECT_EQ(contour_run_first_line_crossing(&c.p, 0, 3, 1, &line, &k, &q), 0);
}

// ---- edge heads and lists ---------------------------------------------------------------------

TEST(EdgeHeads, BuiltForEveryEdgeAndSortedByMinX)
{
    std::mt19937 rng(1234);
    const Ring r = random_simple_polygon(rng, 25);
    Contour c(r);
    edge_head_buffers_t buffers = {nullptr, nullptr, 0};
    ASSERT_EQ(edge_head_array_resize(c.p.count, &buffers), 1);
    // Holds pointers into the heads array, which itself stays in contour order; only the pointers
    // are sorted.
    std::vector<edge_head_t *> sorted(c.p.count);
    edge_heads_build_sorted(buffers.heads, &c.p, sorted.data());
    for (int32_t k = 0; k < c.p.count; k++) {
        EXPECT_EQ(buffers.heads[k].start, r[k]);
        EXPECT_EQ(buffers.heads[k].end, r[(k + 1) % r.size()]);
        if (k > 0) {
            EXPECT_LE(sorted[k - 1]->min_x, sorted[k]->min_x);
        }
    }
    // Reordering the pointers by address must give back each head once and in place, which shows
    // that the sort neither lost nor repeated an edge.
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 0; k < c.p.count; k++)
        EXPECT_EQ(sorted[k], &buffers.heads[k]);
    // Marks the first entry of both parallel arrays, so that shrinking to 3 can be seen to keep
    // the contents of each. The negative size after it must be refused without altering the count.
    buffers.heads[0].start = pt(7, 7);
    buffers.values[0] = 42;
    ASSERT_EQ(edge_head_array_resize(3, &buffers), 1);
    EXPECT_EQ(buffers.count, 3);
    EXPECT_EQ(buffers.heads[0].start, pt(7, 7));
    EXPECT_EQ(buffers.values[0], 42);
    EXPECT_EQ(edge_head_array_resize(-1, &buffers), 0);
    EXPECT_EQ(buffers.count, 3);
    edge_head_buffers_free(&buffers);
}

TEST(PolygonList, ResizeZeroesNewRecordsAndFreesDroppedOnes)
{
    polygon_list_t list = {nullptr, 0};
    ASSERT_EQ(polygon_list_resize(3, &list), 1);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(list.items[i].points, nullptr);
        EXPECT_EQ(list.items[i].count, 0);
        const point_t p = pt(i, i);
        // Gives each record points of its own, so that shrinking the list has something to free.
        ASSERT_EQ(polygon_set_points(&list.items[i], 1, &p), 1);
    }
    ASSERT_EQ(polygon_list_resize(1, &list), 1); // the two dropped ones are freed (ASan)
    // Slot 1 held the point (1, 1) before the shrink. Growing over it again must yield an empty
    // record, not the old pointer, while record 0 keeps its point.
    ASSERT_EQ(polygon_list_resize(2, &list), 1);
    EXPECT_EQ(list.items[0].points[0], pt(0, 0));
    EXPECT_EQ(list.items[1].points, nullptr);
    EXPECT_EQ(polygon_list_resize(-2, &list), 0);
    EXPECT_EQ(list.count, 2);
    polygon_list_free(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
}

} // namespace
