// Contact tests of the part-union tracer: strict containment of a point along an edge in a part
// sum with cached sides, the choice of part caches for an edge, the touch test and the crossing
// of two part lists, against brute-force references.
#include "convex_parts.h"
#include "outline_tracer.h"
#include "overlap_reference.h"
#include "part_contact.h"

#include <gtest/gtest.h>

namespace
{

// A tracer holding the given clockwise rings as its loops, in sorted order.
struct Loops {
    // Created by the member initializer, so the tracer already exists when the constructor body
    // fills it, and it lives until the destructor frees it.
    outline_tracer_t *tracer = outline_tracer_create();
    explicit Loops(const std::vector<Ring> &rings)
    {
        // Room for the loops is reserved first because the rings below are written straight into
        // tracer->loops by index.
        EXPECT_EQ(tracer_loops_reserve((int32_t)rings.size(), tracer), 1);
        for (size_t i = 0; i < rings.size(); i++) {
            Contour c(rings[i]);
            EXPECT_EQ(tracer_loop_from_polygon(&tracer->loops[i], &c.p), 1);
        }
        // The count has to be set before the sort, which is handed nothing but the tracer. Readers
        // then walk tracer->order up to this count.
        tracer->loop_count = (int32_t)rings.size();
        tracer_sort_loops(tracer);
    }
    ~Loops()
    {
        outline_tracer_free(tracer);
    }
};

// A clockwise convex ring from the hull of random points on a small grid, so that edges and
// points often line up.
Ring random_convex(std::mt19937 &rng, int32_t lo, int32_t hi)
{
    std::uniform_int_distribution<int> coord(lo, hi);
    for (;;) {
        Ring points;
        for (int k = 0; k < 7; k++)
            points.push_back(pt(coord(rng), coord(rng)));
        // Seven points that all coincide or lie on one line give a hull of fewer than three
        // corners, and then a new set is drawn. A returned ring therefore has a nonzero area.
        Ring hull = reference_hull_corners(points);
        if (hull.size() >= 3)
            return clockwise(hull);
    }
}

TEST(PartSideCache, CapacityDoublesFromTwo)
{
    // Five corners: doubling from 2 goes 2, 4, 8, and 8 is the first size that holds them.
    Loops loops({clockwise({pt(0, 0), pt(0, 4), pt(2, 6), pt(5, 4), pt(5, 0)})});
    part_side_cache_t cache = {};
    ASSERT_EQ(part_cache_bind(&cache, &loops.tracer->loops[0]), 1);
    EXPECT_EQ(cache.capacity, 8);
    // A newly bound cache knows no side yet. A crossing of 0/0 cannot be mistaken for a computed
    // one, since a real fraction has a positive denominator.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(cache.start_sides[i], PART_SIDE_UNKNOWN);
        EXPECT_EQ(cache.end_sides[i], PART_SIDE_UNKNOWN);
        EXPECT_EQ(cache.crossings[i].num, 0);
        EXPECT_EQ(cache.crossings[i].den, 0);
    }
    // Rebinding the same cache to a longer loop must grow it, here from 8 to 16 for nine corners.
    // The points (0, 1) and (1, 0) lie on straight runs and must survive as corners: with seven
    // left, a capacity of 8 would do. This loop belongs to no tracer, so the test releases its
    // edges itself.
    tracer_loop_t nine = {};
    Contour c(
        {pt(0, 0), pt(0, 1), pt(0, 2), pt(1, 3), pt(2, 3), pt(3, 2), pt(3, 1), pt(2, 0), pt(1, 0)});
    ASSERT_EQ(tracer_loop_from_polygon(&nine, &c.p), 1);
    ASSERT_EQ(part_cache_bind(&cache, &nine), 1);
    EXPECT_EQ(cache.capacity, 16);
    free(nine.edges); /* one block with the order and the labels */
    part_cache_free(&cache);
}

// The point at num / den (den > 0) along s -> e lies strictly inside the clockwise convex ring.
bool reference_strictly_inside(const Ring &ring, point_t s, point_t e, int64_t num, int64_t den)
{
    // A clockwise ring has its interior to the right of each edge, where the cross product is
    // negative, so one value of zero or more puts the point on that edge's line or beyond it.
    // Example: for the edge (0, 0) -> (0, 10) and the segment (-2, 5) -> (8, 5), c0 is 20 and c is
    // -100. At 1/2 the sum is 40 - 100 = -60, inside this edge; at 1/5 it is 100 - 100 = 0, on the
    // line and rejected.
    for (size_t i = 0; i < ring.size(); i++) {
        const point_t a = ring[i], b = ring[(i + 1) % ring.size()];
        const __int128 dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
        // c0 is the cross product at s and c is its change from s to e. Scaling by den instead of
        // dividing keeps the test exact, and den > 0 keeps the sign. The 128-bit type is needed
        // because a product of two full-range coordinate differences can already exceed 64 bits.
        const __int128 c0 = dx * ((int64_t)s.y - a.y) - dy * ((int64_t)s.x - a.x);
        const __int128 c = dx * ((int64_t)e.y - s.y) - dy * ((int64_t)e.x - s.x);
        if (c0 * den + c * num >= 0)
            return false;
    }
    return true;
}

TEST(PartContainsEdgePoint, MatchesBruteForceWithCachedSides)
{
    std::mt19937 rng(1153);
    // The range is wider than the rings' 0 to 12, so edge ends fall both inside and outside the
    // part.
    std::uniform_int_distribution<int> coord(-4, 16);
    int inside = 0, boundary = 0;
    for (int round = 0; round < 400; round++) {
        const Ring ring = random_convex(rng, 0, 12);
        Loops loops({ring});
        // One cache serves all fractions of a round, so later queries run against whatever the
        // earlier ones stored. Each round has a new part and a new edge and starts from an empty
        // cache.
        part_side_cache_t cache = {};
        ASSERT_EQ(part_cache_bind(&cache, &loops.tracer->loops[0]), 1);
        edge_head_t edge;
        edge_set_points(&edge, pt(coord(rng), coord(rng)), pt(coord(rng), coord(rng)));
        // Fractions: the ends, random ones, and where the edge crosses each ring edge's line
        // (a point on the part's boundary is not inside).
        std::vector<std::pair<int64_t, int64_t>> fractions = {{0, 1}, {1, 1}, {1, 2}, {-1, 3}};
        std::uniform_int_distribution<int> den(1, 97);
        for (int k = 0; k < 6; k++) {
            const int d = den(rng);
            // The remainder runs from 0 to d inclusive, so these fractions stay within [0, 1] and
            // can hit either end.
            fractions.push_back({(int64_t)(rng() % (d + 1)), d});
        }
        for (size_t i = 0; i < ring.size(); i++) {
            const point_t a = ring[i], b = ring[(i + 1) % ring.size()];
            // c0 and c1 tell on which side of the ring edge's line the start and the end of the
            // tested edge lie.
            const int64_t c0 = (int64_t)(b.x - a.x) * (edge.start.y - a.y) -
                               (int64_t)(b.y - a.y) * (edge.start.x - a.x);
            const int64_t c1 = (int64_t)(b.x - a.x) * (edge.end.y - a.y) -
                               (int64_t)(b.y - a.y) * (edge.end.x - a.x);
            // With opposite signs the line is met at t = c0 / (c0 - c1), which lies in [0, 1]. The
            // second form negates both terms to keep the denominator positive: c0 = -20 and c1 =
            // 30 give 20/50. As the ring is convex, no point on the line of one of its edges is
            // strictly inside, so the expected answer here is false.
            if (c0 != c1 && (c0 < 0) != (c1 < 0))
                fractions.push_back(c0 - c1 > 0 ? std::make_pair(c0, c0 - c1)
                                                : std::make_pair(-c0, c1 - c0));
        }
        for (const auto &f : fractions) {
            const fraction_t t = {f.first, f.second};
            // The ends of the edge for fractions outside [0, 1].
            const int64_t num = f.first < 0 ? 0 : (f.first > f.second ? f.second : f.first);
            const bool expected =
                reference_strictly_inside(ring, edge.start, edge.end, num, f.second);
            EXPECT_EQ(part_contains_edge_point(&cache, &edge, &t), expected ? 1 : 0)
                << "round " << round << " " << f.first << "/" << f.second;
            inside += expected;
        }
        // Four fixed and six random fractions make ten; the rest are the line crossings added
        // above.
        boundary += (int)(fractions.size() - 10);
        part_cache_free(&cache);
    }
    // These minimums keep the test from passing on rounds that hardly ever reach the inside or a
    // boundary line.
    EXPECT_GT(inside, 300);
    EXPECT_GT(boundary, 300);
}

TEST(PartCacheList, LoopsWhoseBoxesMeetTheEdge)
{
    std::mt19937 rng(11530);
    for (int round = 0; round < 50; round++) {
        std::vector<Ring> rings;
        std::uniform_int_distribution<int> place(-30, 30);
        for (int k = 0; k < 12; k++)
            rings.push_back(translated(random_convex(rng, 0, 10), place(rng), place(rng)));
        Loops loops(rings);
        // The list is reused for four edges without being freed in between, so each build has to
        // replace the previous contents; leftovers would show up in the comparison below.
        part_cache_list_t list = {};
        for (int e = 0; e < 4; e++) {
            edge_head_t edge;
            edge_set_points(&edge, pt(place(rng), place(rng)), pt(place(rng), place(rng)));
            ASSERT_EQ(part_cache_list_build(&list, loops.tracer, &edge), 1);
            std::vector<tracer_loop_t *> expected;
            // The loops are walked through tracer->order, so the comparison checks the sequence of
            // the caches as well as the choice of loops.
            for (int32_t i = 0; i < loops.tracer->loop_count; i++) {
                tracer_loop_t *l = loops.tracer->order[i];
                // Only the first comparison is strict. For an edge spanning x 0 to 5, a loop
                // spanning 5 to 9 is left out, while one spanning -4 to 0 is kept if the y ranges
                // meet. Touching in y also counts as meeting.
                if (l->min_x < edge.max_x && l->max_x >= edge.min_x && l->min_y <= edge.max_y &&
                    l->max_y >= edge.min_y)
                    expected.push_back(l);
            }
            std::vector<tracer_loop_t *> got;
            for (int32_t i = 0; i < list.count; i++) {
                got.push_back(list.items[i].loop);
                EXPECT_GE(list.items[i].capacity, list.items[i].loop->count);
            }
            EXPECT_EQ(got, expected) << "round " << round;
        }
        part_cache_list_free(&list);
    }
}

// ---- touch test -------------------------------------------------------------------------------

struct TouchCase {
    const char *what;
    Ring b;
    // The offset places b relative to the other contour, and the step is the direction in which b
    // then moves.
    point_t offset, step;
    int expected;
};

TEST(TouchTest, PointsOnEdgesSteppingInward)
{
    const Ring square = clockwise({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    const Ring ell =
        clockwise({pt(0, 0), pt(0, 20), pt(10, 20), pt(10, 10), pt(20, 10), pt(20, 0)});
    const Ring small = clockwise({pt(0, 0), pt(0, 4), pt(4, 4), pt(4, 0)});
    // Placed at (10, 10), its other vertices land at (12, 15) and (15, 12), clear of both the
    // square and the L, so the vertex at the corner alone decides the result.
    const Ring wedge = clockwise({pt(0, 0), pt(2, 5), pt(5, 2)}); // one vertex at its origin
    // At the square's convex corner a step enters only if it goes below the top and left of the
    // right side at once, so (-1, 1) fails. At the reflex corner of the L, also (10, 10), either
    // one is enough, so both (1, -1) and (-1, 1) enter and only (1, 1) stays out.
    const struct {
        const Ring *a;
        TouchCase c;
    } cases[] = {
        {&square, {"on the right side, stepping in", small, pt(10, 3), pt(-1, 0), 1}},
        {&square, {"on the right side, stepping out", small, pt(10, 3), pt(1, 0), 0}},
        {&square, {"on the right side, stepping along it", small, pt(10, 3), pt(0, -1), 0}},
        {&square, {"not on the side", small, pt(11, 3), pt(-1, 0), 0}},
        {&square, {"at a convex corner, into both half-planes", wedge, pt(10, 10), pt(-1, -1), 1}},
        {&square, {"at a convex corner, into one only", wedge, pt(10, 10), pt(-1, 1), 0}},
        {&ell, {"at the reflex corner, into neither", wedge, pt(10, 10), pt(1, 1), 0}},
        {&ell, {"at the reflex corner, below the floor", wedge, pt(10, 10), pt(1, -1), 1}},
        {&ell, {"at the reflex corner, left of the wall", wedge, pt(10, 10), pt(-1, 1), 1}},
    };
    for (const auto &k : cases) {
        touch_test_t test;
        touch_test_init(&test);
        // The test refers to these contours by address, so they must stay alive until
        // touch_test_free.
        Contour ca(*k.a), cb(k.c.b);
        ASSERT_EQ(touch_test_set_contours(&test, &ca.p, &cb.p), 1);
        test.offset_x = k.c.offset.x;
        test.offset_y = k.c.offset.y;
        test.step_x = k.c.step.x;
        test.step_y = k.c.step.y;
        EXPECT_EQ(touch_test(&test), k.c.expected) << k.c.what;
        touch_test_free(&test);
    }
}

TEST(TouchTest, BothWaysRestoresSidesAndOffsets)
{
    // B is the square; the triangle's vertex (0, 0), seen from the square, lies on its right
    // side when the square is moved by (-10, -5) relative to the triangle.
    Contour triangle(clockwise({pt(0, 0), pt(-5, 3), pt(-3, -4)}));
    Contour square(clockwise({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}));
    touch_test_t test;
    touch_test_init(&test);
    ASSERT_EQ(touch_test_set_contours(&test, &triangle.p, &square.p), 1);
    test.offset_x = -10;
    test.offset_y = -5;
    test.step_x = 1; // the square moves right, onto the triangle's vertex
    test.step_y = 0;
    // One way, the square's corners are tried against the triangle's edges. They sit at (-10, -5),
    // (-10, 5), (0, 5) and (0, -5), and none is on the triangle.
    EXPECT_EQ(touch_test(&test), 0);
    // With the roles swapped, the triangle's vertex is at (10, 5) in the square's coordinates and
    // its relative step is (-1, 0), which leads inward. The checks that follow make sure the swap
    // leaves no trace in the contours, offset or step.
    EXPECT_EQ(touch_test_both(&test), 1);
    EXPECT_EQ(test.a.contour, &triangle.p);
    EXPECT_EQ(test.b.contour, &square.p);
    EXPECT_EQ(test.offset_x, -10);
    EXPECT_EQ(test.step_x, 1);
    // Reversing the step moves the vertex out of the square, so neither way reports an entry.
    test.step_x = -1;
    EXPECT_EQ(touch_test_both(&test), 0);
    touch_test_free(&test);
}

// ---- part lists crossing --------------------------------------------------------------------

struct PartList {
    part_list_t list;
    explicit PartList(const std::vector<Ring> &parts)
    {
        part_list_init(&list);
        for (const Ring &r : parts) {
            Contour c(r);
            EXPECT_EQ(part_list_add(&list, &c.p), 1);
        }
    }
    ~PartList()
    {
        part_list_free(&list);
    }
};

int cross(const PartList &fixed, const PartList &moving, point_t offset)
{
    // The result starts at -1, which is neither answer, so the check below proves that the call
    // stores its result as well as returning it.
    part_cross_test_t test = {&fixed.list, &moving.list, offset.x, offset.y, -1};
    const int result = part_lists_cross(&test);
    EXPECT_EQ(test.result, result);
    return result;
}

Ring box(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return clockwise({pt(x0, y0), pt(x0, y1), pt(x1, y1), pt(x1, y0)});
}

TEST(PartListsCross, TouchingIsNotCrossing)
{
    const PartList square({box(0, 0, 10, 10)});
    const PartList small({box(2, 2, 4, 4)});
    // An L of two parts with its notch at (10..20, 10..20).
    const PartList ell({box(0, 0, 10, 20), box(10, 0, 20, 10)});
    const PartList diamond({clockwise({pt(0, 0), pt(5, 5), pt(10, 0), pt(5, -5)})});
    // An overlap counts only if it has area. In the notch, the square covers 10 to 20 both ways
    // and shares just sides with the two parts; at (9, 10) it covers a strip one unit wide of the
    // upright part. With the diamond at (6, 6), its edge from (6, 6) to (11, 11) runs exactly
    // through the square's corner (10, 10), yet the area below that edge is shared.
    const struct {
        const char *what;
        const PartList *fixed, *moving;
        point_t offset;
        int expected;
    } cases[] = {
        {"overlapping", &square, &square, pt(5, 5), 1},
        {"identical", &square, &square, pt(0, 0), 1},
        {"half over, top and bottom collinear", &square, &square, pt(5, 0), 1},
        {"along a side", &square, &square, pt(10, 0), 0},
        {"along part of a side", &square, &square, pt(10, 4), 0},
        {"at a corner", &square, &square, pt(10, 10), 0},
        {"apart", &square, &square, pt(11, 0), 0},
        {"wholly inside: no edges cross", &square, &small, pt(0, 0), 1},
        {"in the notch of an L, touching both parts", &ell, &square, pt(10, 10), 0},
        {"pushed into the L", &ell, &square, pt(9, 10), 1},
        {"diamond tip on the square's corner from outside", &square, &diamond, pt(10, 10), 0},
        {"diamond tip through the square's corner", &square, &diamond, pt(6, 6), 1},
        {"diamond tip on the middle of a side", &square, &diamond, pt(10, 5), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cross(*c.fixed, *c.moving, c.offset), c.expected) << c.what;
}

TEST(PartListsCross, MatchesCommonAreaOnRandomParts)
{
    std::mt19937 rng(11531);
    std::uniform_int_distribution<int> shift(-12, 12);
    int crossing = 0, touching = 0;
    for (int round = 0; round < 1000; round++) {
        std::vector<Ring> fixed_rings, moving_rings;
        for (int k = 0; k < 2; k++) {
            // The fixed parts lie side by side in x 0 to 8 and 8 to 16, and the moving ones are
            // stacked the same way in y. Parts of one list can share a border but no area, so the
            // pairwise areas below add up without counting anything twice.
            fixed_rings.push_back(translated(random_convex(rng, 0, 8), 8 * k, 0));
            moving_rings.push_back(translated(random_convex(rng, 0, 8), 0, 8 * k));
        }
        const PartList fixed(fixed_rings), moving(moving_rings);
        const point_t offset = pt(shift(rng), shift(rng));
        real_t area = 0;
        // Set when a vertex of a moved part lies on an edge of a fixed part. It only feeds the
        // count of touching rounds and has no say in the expected result.
        bool touch = false;
        for (const Ring &f : fixed_rings) {
            for (const Ring &m : moving_rings) {
                const Ring moved = translated(m, offset.x, offset.y);
                area += reference_common_area(f, moved);
                for (const point_t &p : moved) {
                    for (size_t i = 0; i < f.size(); i++)
                        touch =
                            touch || (reference_orientation(f[i], f[(i + 1) % f.size()], p) == 0 &&
                                      reference_on_segment(p, f[i], f[(i + 1) % f.size()]));
                }
            }
        }
        // The small threshold keeps rounding residue in the area sum from turning a mere touch
        // into a crossing.
        const int expected = area > 1e-9 ? 1 : 0;
        EXPECT_EQ(cross(fixed, moving, offset), expected) << "round " << round;
        crossing += expected;
        touching += touch && !expected;
    }
    // Both outcomes must be well represented, above all contact without common area, which random
    // placement produces far less often.
    EXPECT_GT(crossing, 200);
    EXPECT_GT(touching, 15);
}

} // namespace
