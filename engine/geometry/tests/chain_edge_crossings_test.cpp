// Chain-edge crossings: the sloped pair with its exact parameter tests, the axis-parallel pairs,
// the hit collector, and the small chain operations.
#include "chain_edge_crossings.h"

#include "geometry_test_support.h"
#include "segment_predicates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace
{

// Two points and the chain edge running between them in increasing x (the points live here so
// that the edge's start pointer stays valid).
struct Edge {
    point_t p[2];
    chain_edge_t e;
    Edge(point_t a, point_t b)
    {
        // The left end becomes the start: (10, 0), (0, 10) is stored as (0, 10), (10, 0) with dx
        // 10 and dy -10. Ends with equal x keep the given order, so a vertical edge may run either
        // way.
        if (b.x < a.x)
            std::swap(a, b);
        p[0] = a;
        p[1] = b;
        e.start = &p[0];
        // The subtraction is widened first because ends at -1.5e9 and 1.5e9 differ by 3e9, which
        // does not fit 32 bits.
        e.dx = geom_clamp_coord((int64_t)b.x - a.x);
        e.dy = geom_clamp_coord((int64_t)b.y - a.y);
        e.min_y = std::min(a.y, b.y);
        e.max_y = std::max(a.y, b.y);
        e.end_x = b.x;
        e.weighted_length = 0;
    }
    // A copied edge would keep a start pointer into the source's p and dangle once the source is
    // gone.
    Edge(const Edge &) = delete;
};

// Owns the hit list for one test case and releases it on scope exit. The offset is borrowed, so
// the point it refers to must outlive the collector.
struct Hits {
    chain_hits_t h;
    explicit Hits(const point_t *offset = nullptr, uint32_t tag = 0)
    {
        h.tag = tag;
        // Starts without storage, so the first hit already exercises the growth path.
        h.hits = {nullptr, 0, 0};
        h.offset = offset;
        h.clip = nullptr;
    }
    ~Hits()
    {
        chain_hits_free(&h);
    }
    // Drops the tags and keeps the order of reporting, so comparing with an expected list also
    // checks which point comes first.
    std::vector<point_t> points() const
    {
        std::vector<point_t> out;
        for (int i = 0; i < h.hits.count; i++)
            out.push_back(pt(h.hits.items[i].x, h.hits.items[i].y));
        return out;
    }
};

using Points = std::vector<point_t>;

TEST(ChainEdgeCrossings, SlopedPairs)
{
    // The last case by numbers: b runs by (3, -4) from (0, 5) and is crossed at 5/11 of its
    // length. The deltas 15/11 and -20/11 truncate to 1 and -1, giving (1, 4); rounding down would
    // give y = 3.
    const struct {
        point_t a0, a1, b0, b1;
        Points expected;
        const char *what;
    } cases[] = {
        {pt(0, 0), pt(10, 10), pt(0, 10), pt(10, 0), {pt(5, 5)}, "proper crossing"},
        {pt(0, 0), pt(10, 10), pt(10, 10), pt(20, 0), {pt(10, 10)}, "touching at the end, once"},
        {pt(0, 0), pt(10, 10), pt(5, 5), pt(20, 20), {pt(5, 5), pt(10, 10)}, "collinear overlap"},
        {pt(0, 0), pt(10, 10), pt(10, 10), pt(20, 20), {pt(10, 10)}, "collinear, end to end"},
        {pt(5, 5),
         pt(20, 20),
         pt(0, 0),
         pt(10, 10),
         {pt(5, 5), pt(10, 10)},
         "collinear overlap, swapped"},
        {pt(0, 0),
         pt(30, 30),
         pt(10, 10),
         pt(20, 20),
         {pt(10, 10), pt(20, 20)},
         "one inside the other"},
        {pt(0, 0), pt(10, 10), pt(0, 1), pt(10, 11), {}, "parallel"},
        {pt(0, 0), pt(10, 10), pt(6, 0), pt(16, 3), {}, "apart"},
        {pt(0, 0), pt(10, 10), pt(4, 4), pt(9, 0), {pt(4, 4)}, "b starts on a"},
        {pt(3, 3), pt(10, 10), pt(0, 6), pt(6, 0), {pt(3, 3)}, "a starts on b"},
        {pt(0, 0),
         pt(3, 7),
         pt(0, 5),
         pt(3, 1),
         {pt(1, 4)},
         "deltas from b's start truncated toward zero"},
    };
    for (const auto &c : cases) {
        // Fresh edges and a fresh collector for each case, since hits append and would otherwise
        // carry over into the next comparison.
        Edge a(c.a0, c.a1), b(c.b0, c.b1);
        Hits hits;
        EXPECT_EQ(chain_edges_cross(&a.e, &hits.h, &b.e), (int)c.expected.size()) << c.what;
        EXPECT_EQ(hits.points(), c.expected) << c.what;
    }
}

TEST(ChainEdgeCrossings, HitsCarryTheOffsetAndTagAndGrowBySixteen)
{
    const point_t offset = pt(100, -100);
    Hits hits(&offset, 77);
    Edge a(pt(0, 0), pt(10, 10)), b(pt(0, 10), pt(10, 0));
    // The same crossing is recorded 17 times, one more than the first block of 16 holds, so the
    // list must grow to 32 and keep what it has.
    for (int i = 0; i < 17; i++)
        ASSERT_EQ(chain_edges_cross(&a.e, &hits.h, &b.e), 1);
    EXPECT_EQ(hits.h.hits.count, 17);
    EXPECT_EQ(hits.h.hits.capacity, 32);
    // The crossing (5, 5) plus the offset (100, -100); checking the last item shows that offset
    // and tag still apply after the growth.
    EXPECT_EQ(hits.h.hits.items[16].x, 105);
    EXPECT_EQ(hits.h.hits.items[16].y, -95);
    EXPECT_EQ(hits.h.hits.items[16].tag, 77u);

    Hits t;
    ASSERT_EQ(chain_edge_point_at(&b.e, 0.35, &t.h), 1);
    EXPECT_EQ(t.points(), (Points{pt(3, 7)})); // deltas (3.5, -3.5) truncated toward zero
}

TEST(ChainEdgeCrossings, AxisParallelPairs)
{
    // At y = 5, h covers x 0..10: h2 overlaps it from 4, h3 touches it at 10 alone, and h_other
    // lies one unit above.
    Edge h(pt(0, 5), pt(10, 5)), h2(pt(4, 5), pt(20, 5)), h3(pt(10, 5), pt(12, 5)),
        h_other(pt(0, 6), pt(10, 6));
    Edge v(pt(3, -2), pt(3, 8)), v2(pt(3, 4), pt(3, 12)), v3(pt(3, 8), pt(3, 9));
    // falling reaches y = 5 at x = 4, while ends_on has its right end (2, 5) on that line. rising
    // passes x = 3 at y = 3, which is inside v but below v3's range 8..9.
    Edge rising(pt(0, 0), pt(10, 10)), falling(pt(0, 9), pt(9, 0)), ends_on(pt(-4, 1), pt(2, 5));
    const struct {
        // The pair tests share one signature, so a single table can drive them. Their operands
        // have fixed places: the horizontal edge goes first and the vertical one last, and the
        // dispatching calls fix just one of the two.
        int (*test)(const chain_edge_t *, chain_hits_t *, const chain_edge_t *);
        const chain_edge_t *a, *b;
        Points expected;
        const char *what;
    } cases[] = {
        {chain_edges_cross_horizontal_pair,
         &h.e,
         &h2.e,
         {pt(4, 5), pt(10, 5)},
         "horizontal overlap"},
        {chain_edges_cross_horizontal_pair, &h.e, &h3.e, {pt(10, 5)}, "horizontal, one point"},
        {chain_edges_cross_horizontal_pair, &h.e, &h_other.e, {}, "horizontal, other line"},
        {chain_edges_cross_vertical_pair, &v.e, &v2.e, {pt(3, 4), pt(3, 8)}, "vertical overlap"},
        {chain_edges_cross_vertical_pair, &v.e, &v3.e, {pt(3, 8)}, "vertical, one point"},
        {chain_edges_cross_horizontal_sloped, &h.e, &rising.e, {pt(5, 5)}, "horizontal x sloped"},
        {chain_edges_cross_horizontal_sloped, &h.e, &falling.e, {pt(4, 5)}, "horizontal x falling"},
        {chain_edges_cross_horizontal_sloped,
         &h.e,
         &ends_on.e,
         {pt(2, 5)},
         "sloped edge ends on the line"},
        {chain_edges_cross_horizontal_sloped,
         &h3.e,
         &rising.e,
         {},
         "crossing outside the horizontal"},
        {chain_edges_cross_sloped_vertical, &rising.e, &v.e, {pt(3, 3)}, "sloped x vertical"},
        {chain_edges_cross_sloped_vertical, &rising.e, &v3.e, {}, "crossing outside the vertical"},
        {chain_edges_cross_horizontal, &h.e, &v.e, {pt(3, 5)}, "dispatch: horizontal x vertical"},
        {chain_edges_cross_horizontal,
         &h.e,
         &h2.e,
         {pt(4, 5), pt(10, 5)},
         "dispatch: horizontal pair"},
        {chain_edges_cross_horizontal,
         &h.e,
         &rising.e,
         {pt(5, 5)},
         "dispatch: horizontal x sloped"},
        {chain_edges_cross_vertical, &h.e, &v.e, {pt(3, 5)}, "dispatch: horizontal x vertical"},
        {chain_edges_cross_vertical, &v2.e, &v.e, {pt(3, 4), pt(3, 8)}, "dispatch: vertical pair"},
        {chain_edges_cross_vertical, &rising.e, &v.e, {pt(3, 3)}, "dispatch: sloped x vertical"},
    };
    for (const auto &c : cases) {
        Hits hits;
        EXPECT_EQ(c.test(c.a, &hits.h, c.b), (int)c.expected.size()) << c.what;
        EXPECT_EQ(hits.points(), c.expected) << c.what;
    }
}

// Sloped pairs over the full coordinate range: a hit exactly when the closed segments meet
// (checked against the brute force), and the reported point within a unit of the crossing.
TEST(ChainEdgeCrossings, SlopedPairsAgreeWithBruteForceOverTheFullRange)
{
    std::mt19937_64 rng(99);
    // Coordinates fit 32 bits but their differences reach 3e9. One product of differences can be
    // 9e18, close to the 64-bit limit, and the difference of two such products can exceed it.
    const int64_t R = 1500000000;
    std::uniform_int_distribution<int64_t> coord(-R, R);
    auto any = [&] { return pt((int32_t)coord(rng), (int32_t)coord(rng)); };
    int met = 0;
    for (int i = 0; i < 100000; i++) {
        point_t a0 = any(), a1 = any(), b0 = any(), b1 = any();
        // Half of the rounds stay fully random; a quarter share an end and a quarter are
        // collinear, since random draws would hardly ever produce either.
        if (i % 4 == 1) {
            b0 = a1; // shared end
        } else if (i % 4 == 2) {
            // b collinear with a: points on a's line at integer steps.
            const int64_t dx = (int64_t)(rng() % 7) + 1, dy = (int64_t)(rng() % 15) - 7;
            const int64_t k = (int64_t)(rng() % 100000000);
            a1 = pt(a0.x, a0.y);
            // A step that leaves the range falls back to a0, which is itself on the line, so the
            // edges stay collinear. If both ends of an edge fall back, it shrinks to a point and
            // the slope filter below drops it.
            auto on_line = [&](int64_t s) {
                const int64_t x = a0.x + s * dx, y = a0.y + s * dy;
                return (x >= -R && x <= R && y >= -R && y <= R) ? pt((int32_t)x, (int32_t)y) : a0;
            };
            a1 = on_line(k);
            // a covers steps 0 to k, while b may start up to 50 million steps before a0, so the
            // pair can overlap, contain one another or leave a gap.
            b0 = on_line((int64_t)(rng() % 100000000) - 50000000);
            b1 = on_line((int64_t)(rng() % 100000000));
        }
        if (a0.x == a1.x || a0.y == a1.y || b0.x == b1.x || b0.y == b1.y)
            continue; // sloped edges only
        Edge a(a0, a1), b(b0, b1);
        const edge_head_t ha = [&] {
            edge_head_t h;
            edge_set_points(&h, a0, a1);
            return h;
        }();
        const edge_head_t hb = [&] {
            edge_head_t h;
            edge_set_points(&h, b0, b1);
            return h;
        }();
        // The comparisons are inclusive, so boxes that touch at a shared end still go through to
        // the test.
        const bool boxes_meet = ha.max_x >= hb.min_x && hb.max_x >= ha.min_x &&
                                ha.max_y >= hb.min_y && hb.max_y >= ha.min_y;
        if (!boxes_meet)
            continue; // the callers' precondition
        const bool expected = reference_intersect(a0, a1, b0, b1);
        Hits hits;
        const int n = chain_edges_cross(&a.e, &hits.h, &b.e);
        ASSERT_EQ(n > 0, expected) << a0 << a1 << " / " << b0 << b1;
        met += expected;
        // Parallel edges with one hit are collinear ones touching at an end, which have no single
        // intersection of lines to compute. For the others one unit per axis is allowed: Edge may
        // have swapped the ends, while ha and hb keep them as drawn.
        if (n == 1 && !edge_parallel(&ha, &hb)) {
            fraction_t t, s;
            point_t exact;
            ASSERT_EQ(edges_intersection_point(&t, &exact, &s, &ha, &hb), 1);
            const chain_hit_t hit = hits.h.hits.items[0];
            ASSERT_LE(std::llabs((int64_t)hit.x - exact.x), 1) << a0 << a1 << " / " << b0 << b1;
            ASSERT_LE(std::llabs((int64_t)hit.y - exact.y), 1) << a0 << a1 << " / " << b0 << b1;
        }
        if (n == 2) {
            // A collinear overlap reports its two ends exactly.
            for (const point_t &p : hits.points())
                ASSERT_TRUE(reference_on_segment(p, a0, a1) && reference_on_segment(p, b0, b1))
                    << p;
        }
    }
    // Without this the agreement could hold merely because hardly any pairs met.
    EXPECT_GT(met, 20000);
}

// The reported point of a proper crossing is the exact one truncated toward zero from the start
// of the second edge (of the sloped edge for an axis-parallel partner), computed here in 128
// bits: near the origin, where the quotients' operands fit 64 bits, and over the full range,
// where they do not.
TEST(ChainEdgeCrossings, CrossingPointsAreTheExactOnesTruncated)
{
    std::mt19937_64 rng(177);
    int checked[3] = {0, 0, 0};
    for (int i = 0; i < 60000; i++) {
        // The reach alternates with i % 2 and the kind with i % 3, so each kind is tested at both
        // reaches.
        const int64_t reach = i % 2 == 0 ? 1 << 20 : 1500000000;
        std::uniform_int_distribution<int64_t> coord(-reach, reach);
        auto any = [&] { return pt((int32_t)coord(rng), (int32_t)coord(rng)); };
        const int kind = i % 3; // sloped pair, horizontal and sloped, sloped and vertical
        point_t a0 = any(), a1 = any(), b0 = any(), b1 = any();
        if (kind == 1)
            a1.y = a0.y;
        if (kind == 2)
            b1.x = b0.x;
        // Drops pairs that do not match their kind: a may be horizontal in kind 1 alone and b
        // vertical in kind 2 alone, while a vertical a or a horizontal b is always skipped.
        if (a0.x == a1.x || b0.y == b1.y || (kind != 1 && a0.y == a1.y) ||
            (kind != 2 && b0.x == b1.x))
            continue;
        Edge a(a0, a1), b(b0, b1);
        // Taken from the stored edges, not from the drawn points, because truncation depends on
        // which end counts as the start.
        const point_t as = a.p[0], bs = b.p[0];
        const geom_wide_t adx = (int64_t)a.p[1].x - as.x, ady = (int64_t)a.p[1].y - as.y;
        const geom_wide_t bdx = (int64_t)b.p[1].x - bs.x, bdy = (int64_t)b.p[1].y - bs.y;
        const geom_wide_t gx = (int64_t)bs.x - as.x, gy = (int64_t)bs.y - as.y;
        // Cramer's rule: the crossing lies at ta / d along a and tb / d along b. For (0, 0)-(10,
        // 10) and (0, 10)-(10, 0), d is -200 and ta and tb are both -100, so it is halfway along
        // each edge.
        const geom_wide_t d = adx * bdy - ady * bdx;
        const geom_wide_t ta = gx * bdy - gy * bdx, tb = gx * ady - gy * adx;
        // Proper crossings only: strictly inside both edges.
        if (d == 0 || !(d > 0 ? (ta > 0 && ta < d && tb > 0 && tb < d)
                              : (ta < 0 && ta > d && tb < 0 && tb > d)))
            continue;
        Hits hits;
        point_t expected;
        if (kind == 0) {
            ASSERT_EQ(chain_edges_cross(&a.e, &hits.h, &b.e), 1);
            // Signed division truncates toward zero, and it is applied to the delta before b's
            // start is added; truncating the finished coordinate instead would differ for negative
            // deltas.
            expected = pt((int32_t)(bs.x + (int64_t)(tb * bdx / d)),
                          (int32_t)(bs.y + (int64_t)(tb * bdy / d)));
        } else if (kind == 1) {
            ASSERT_EQ(chain_edges_cross_horizontal_sloped(&a.e, &hits.h, &b.e), 1);
            // The line y = as.y is met at (as.y - bs.y) / bdy along b. For b from (0, 9) to (9, 0)
            // and y = 5, num is -36 and bdy is -9, so x = 0 + 4. Negating both terms leaves the
            // quotient unchanged, and y is exact.
            const geom_wide_t num = (geom_wide_t)((int64_t)as.y - bs.y) * bdx;
            expected = pt((int32_t)(bs.x + (int64_t)(bdy < 0 ? -num / -bdy : num / bdy)), as.y);
        } else {
            ASSERT_EQ(chain_edges_cross_sloped_vertical(&a.e, &hits.h, &b.e), 1);
            // Here the sloped edge is a, so the delta is truncated from a's start and x is exact.
            // adx is positive, as Edge orders the ends by x and vertical a's were skipped.
            const geom_wide_t num = (geom_wide_t)((int64_t)bs.x - as.x) * ady;
            expected = pt(bs.x, (int32_t)(as.y + (int64_t)(num / adx)));
        }
        ASSERT_EQ(hits.points(), Points{expected}) << a0 << a1 << " / " << b0 << b1;
        checked[kind]++;
    }
    // Checked for each kind separately, so that one kind losing all its pairs to the filters
    // cannot hide behind the other two.
    for (int kind = 0; kind < 3; kind++)
        EXPECT_GT(checked[kind], 1000) << kind;
}

TEST(ChainRecords, ScratchResetAndChainOrder)
{
    // The scratch starts with clearance 5 and no arrays, so the first reset has to allocate them.
    chain_scratch_t scratch = {5, nullptr, nullptr, 0, 0};
    ASSERT_TRUE(chain_scratch_reset(&scratch, 64));
    EXPECT_EQ(scratch.capacity, 128);
    // Leaves a mark and a count behind on purpose: the next, smaller reset must clear both while
    // keeping the capacity and the clearance.
    scratch.marks[3] = 1;
    scratch.count = 9;
    ASSERT_TRUE(chain_scratch_reset(&scratch, 10));
    EXPECT_EQ(scratch.capacity, 128);
    EXPECT_EQ(scratch.count, 0);
    EXPECT_EQ(scratch.marks[3], 0);
    EXPECT_EQ(scratch.clearance, 5);
    chain_scratch_free(&scratch);

    chain_t chains[4] = {};
    // The extremes matter because a comparison by subtraction would overflow on 7 - INT32_MIN and
    // sort wrongly. The expected order is INT32_MIN, 3, 7, INT32_MAX.
    const int32_t xs[] = {7, INT32_MIN, 3, INT32_MAX};
    for (int i = 0; i < 4; i++)
        chains[i].min_x = xs[i];
    qsort(chains, 4, sizeof(chain_t), chain_compare_min_x);
    EXPECT_EQ(chains[0].min_x, INT32_MIN);
    EXPECT_EQ(chains[1].min_x, 3);
    EXPECT_EQ(chains[3].min_x, INT32_MAX);
    EXPECT_EQ(chain_compare_min_x(&chains[1], &chains[1]), 0);
}

} // namespace
