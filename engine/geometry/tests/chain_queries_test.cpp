// Distances and hits on chain sets and the edge-pair crossing tests, against brute-force
// references on seeded random contours and segments.
#include "chain_edge_crossings.h"
#include "chain_queries.h"

#include "chain_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using Points = std::vector<point_t>;

// Squared distance from p to the closed segment a..b, in doubles from the textbook projection.
double reference_distance2(point_t a, point_t b, point_t p)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double px = (double)p.x - a.x, py = (double)p.y - a.y;
    const double len = dx * dx + dy * dy;
    double t = len > 0 ? (px * dx + py * dy) / len : 0;
    t = std::max(0.0, std::min(1.0, t));
    const double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

// The point at fraction f along a..b in doubles.
void at_fraction(point_t a, point_t b, const fraction_t &f, double *x, double *y)
{
    const double t = (double)f.num / (double)f.den;
    *x = a.x + t * ((double)b.x - a.x);
    *y = a.y + t * ((double)b.y - a.y);
}

bool in_unit(const fraction_t &f)
{
    return !fraction_outside_unit(&f) && f.den != 0;
}

// ---- Edge-pair crossing tests ------------------------------------------------------------------

TEST(EdgePairCrossings, AgreeWithBruteForceSegmentTest)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(0, 8), far(-1000000, 1000000), pick(0, 4);
    int crossing = 0, overlaps = 0;
    for (int round = 0; round < 40000; round++) {
        point_t a0, a1, b0, b1;
        if (pick(rng) == 0) {
            a0 = pt(far(rng), far(rng));
            a1 = pt(far(rng), far(rng));
            b0 = pt(far(rng), far(rng));
            b1 = pt(far(rng), far(rng));
        } else {
            a0 = pt(coord(rng), coord(rng));
            a1 = pt(coord(rng), coord(rng));
            b0 = pt(coord(rng), coord(rng));
            b1 = pt(coord(rng), coord(rng));
            if (pick(rng) == 0) {
                // On a's line, at whole multiples of a's step: overlaps, touching ends, gaps.
                const int m0 = pick(rng) - 2, m1 = pick(rng) - 1;
                b0 = pt(a0.x + m0 * (a1.x - a0.x), a0.y + m0 * (a1.y - a0.y));
                b1 = pt(a0.x + m1 * (a1.x - a0.x), a0.y + m1 * (a1.y - a0.y));
            }
        }
        OwnEdge ea(a0, a1), eb(b0, b1);
        const bool expected = reference_intersect(a0, a1, b0, b1);
        HitList plain;
        const int n_plain = chain_edge_pair_hits(&ea.e, &plain.h, &eb.e);
        chain_crossing_t c[2];
        const int n = chain_edges_cross_fractions(&ea.e, &eb.e, c);
        ASSERT_EQ(n_plain > 0, expected) << a0 << a1 << " x " << b0 << b1;
        ASSERT_EQ(n, n_plain) << a0 << a1 << " x " << b0 << b1;
        crossing += expected;
        overlaps += n == 2;
        for (int i = 0; i < n; i++) {
            // Each point lies on both segments up to the truncation of a proper crossing, and
            // each fraction finds it again.
            ASSERT_LE(reference_distance2(ea.p[0], ea.p[1], c[i].point), 2.0);
            ASSERT_LE(reference_distance2(eb.p[0], eb.p[1], c[i].point), 2.0);
            ASSERT_TRUE(in_unit(c[i].on_a) && in_unit(c[i].on_b));
            double x, y;
            at_fraction(ea.p[0], ea.p[1], c[i].on_a, &x, &y);
            ASSERT_LE(std::fabs(x - c[i].point.x), 1.0 + 1e-6 * std::fabs(x));
            ASSERT_LE(std::fabs(y - c[i].point.y), 1.0 + 1e-6 * std::fabs(y));
            at_fraction(eb.p[0], eb.p[1], c[i].on_b, &x, &y);
            ASSERT_LE(std::fabs(x - c[i].point.x), 1.0 + 1e-6 * std::fabs(x));
            ASSERT_LE(std::fabs(y - c[i].point.y), 1.0 + 1e-6 * std::fabs(y));
        }
        if (n == 2) {
            EXPECT_LT(clib_fraction_compare(&c[0].on_a, &c[1].on_a), 0);
        }
    }
    EXPECT_GT(crossing, 5000);
    EXPECT_GT(overlaps, 500);
}

TEST(EdgePairCrossings, FractionsAtTheEndsAndOverlaps)
{
    OwnEdge a(pt(0, 0), pt(10, 10)), b(pt(10, 10), pt(20, 0));
    chain_crossing_t c[2];
    ASSERT_EQ(chain_edges_cross_fractions(&a.e, &b.e, c), 1);
    EXPECT_EQ(c[0].point, pt(10, 10));
    EXPECT_TRUE(fraction_is_one(&c[0].on_a));
    EXPECT_EQ(c[0].on_b.num, 0);

    // A horizontal and a vertical edge: positions by x along the first, by y along the second.
    OwnEdge h(pt(0, 4), pt(8, 4)), v(pt(2, 0), pt(2, 16));
    ASSERT_EQ(chain_edges_cross_fractions(&h.e, &v.e, c), 1);
    EXPECT_EQ(c[0].point, pt(2, 4));
    fraction_t quarter = {1, 4};
    EXPECT_EQ(clib_fraction_compare(&c[0].on_a, &quarter), 0);
    EXPECT_EQ(clib_fraction_compare(&c[0].on_b, &quarter), 0);

    // Collinear overlap: its two ends, in order along the first edge.
    OwnEdge s(pt(0, 0), pt(10, 10)), t(pt(5, 5), pt(20, 20));
    ASSERT_EQ(chain_edges_cross_fractions(&s.e, &t.e, c), 2);
    EXPECT_EQ(c[0].point, pt(5, 5));
    EXPECT_EQ(c[1].point, pt(10, 10));
    EXPECT_TRUE(fraction_is_one(&c[1].on_a));
}

// ---- Chain-set queries -------------------------------------------------------------------------

// The contour edge index of edge i of a contour is i (from point i to i + 1).
double brute_nearest(const Points &pts, point_t p)
{
    double best = 1e300;
    for (size_t i = 0; i < pts.size(); i++)
        best = std::min(best, reference_distance2(pts[i], pts[(i + 1) % pts.size()], p));
    return std::sqrt(best);
}

TEST(ChainQueries, NearestEdgeAgreesWithBruteForce)
{
    {
        // The starting window around a point inside the box can miss every edge.
        Chains c({pt(0, 0), pt(50, 50), pt(100, 100)}, 0, true);
        double d = 0;
        EXPECT_EQ(chain_set_nearest_edge(&c.set, pt(1, 99), &d), 0) << "edge (0,0)-(50,50) is nearest";
        EXPECT_NEAR(d, 98 / std::sqrt(2.0), 1e-9);
    }
    {
        Chains empty({}, 0);
        double d = 0;
        EXPECT_EQ(chain_set_nearest_edge(&empty.set, pt(1, 1), &d), -1);
    }
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> coord(-40, 140);
    for (int round = 0; round < 2000; round++) {
        Points pts = random_grid_contour(rng, 100, 14);
        Chains c(pts, 0);
        for (int q = 0; q < 5; q++) {
            const point_t p = pt(coord(rng), coord(rng));
            double d = -1;
            const int32_t e = chain_set_nearest_edge(&c.set, p, &d);
            const double expected = brute_nearest(pts, p);
            ASSERT_GE(e, 0);
            ASSERT_NEAR(d, expected, 1e-6) << "round " << round << " point " << p;
            ASSERT_NEAR(std::sqrt(reference_distance2(pts[e], pts[(e + 1) % pts.size()], p)), expected, 1e-6);
        }
    }
}

bool reference_segment_meets_box(point_t a, point_t b, point_t lo, point_t hi)
{
    auto inside = [&](point_t q) { return lo.x <= q.x && q.x <= hi.x && lo.y <= q.y && q.y <= hi.y; };
    if (inside(a) || inside(b))
        return true;
    const point_t c[4] = {lo, pt(hi.x, lo.y), hi, pt(lo.x, hi.y)};
    for (int i = 0; i < 4; i++) {
        if (reference_intersect(a, b, c[i], c[(i + 1) % 4]))
            return true;
    }
    return false;
}

TEST(ChainQueries, BoxHitsAgreeWithBruteForce)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> coord(-2, 14), size(0, 5);
    for (int round = 0; round < 3000; round++) {
        Points pts = random_grid_contour(rng, 12, 14);
        Chains c(pts, 0);
        const point_t lo = pt(coord(rng), coord(rng));
        const point_t hi = pt(lo.x + size(rng), lo.y + size(rng));
        clib_int_array_t list = {nullptr, 0, 0};
        chain_set_box_hits(&c.set, lo, hi, &list);
        std::vector<int> got(list.items, list.items + list.count), expected;
        std::sort(got.begin(), got.end());
        for (size_t i = 0; i < pts.size(); i++) {
            OwnEdge e(pts[i], pts[(i + 1) % pts.size()]);
            const bool meets = reference_segment_meets_box(pts[i], pts[(i + 1) % pts.size()], lo, hi);
            ASSERT_EQ(segment_meets_box(&e.e, lo, hi), meets ? 1 : 0);
            if (meets)
                expected.push_back((int)i);
        }
        ASSERT_EQ(got, expected) << "round " << round;
        clib_int_array_free(&list);
    }
}

// Distance along one axis to the contour, from every edge that reaches the line.
double brute_axis(const Points &pts, point_t p, bool horizontal)
{
    double best = 1e30;
    for (size_t i = 0; i < pts.size(); i++) {
        point_t a = pts[i], b = pts[(i + 1) % pts.size()];
        if (!horizontal) { // exchange the axes: measure along y at p.x
            std::swap(a.x, a.y);
            std::swap(b.x, b.y);
            p = pt(p.y, p.x);
        }
        if (std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y)) {
            if (a.y == b.y) {
                const int lo = std::min(a.x, b.x), hi = std::max(a.x, b.x);
                best = std::min(best, p.x < lo ? (double)lo - p.x : (p.x > hi ? (double)p.x - hi : 0.0));
            } else {
                const double x = a.x + ((double)p.y - a.y) * ((double)b.x - a.x) / ((double)b.y - a.y);
                best = std::min(best, std::fabs(p.x - x));
            }
        }
        if (!horizontal)
            p = pt(p.y, p.x);
    }
    return best;
}

TEST(ChainQueries, AxisDistancesAgreeWithBruteForce)
{
    {
        Chains sq({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}, 0);
        double d = -1;
        EXPECT_EQ(chain_set_axis_distance(&sq.set, pt(4, 10), &d, 1), 1) << "on the top edge";
        EXPECT_EQ(d, 0.0);
        Chains none({}, 0);
        EXPECT_EQ(chain_set_axis_distance(&none.set, pt(4, 10), &d, 0), 0);
        EXPECT_EQ(d, 1e30);
    }
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> coord(-3, 15);
    for (int round = 0; round < 3000; round++) {
        Points pts = random_grid_contour(rng, 12, 14);
        Chains c(pts, 0);
        const point_t p = pt(coord(rng), coord(rng));
        for (int horizontal = 0; horizontal < 2; horizontal++) {
            double d = -1;
            const int32_t e = chain_set_axis_distance(&c.set, p, &d, horizontal);
            const double expected = brute_axis(pts, p, horizontal);
            ASSERT_NEAR(d, expected, 1e-9) << "round " << round << " horizontal " << horizontal;
            if (expected < 1e30) {
                const Points one = {pts[e], pts[(e + 1) % pts.size()]};
                ASSERT_NEAR(brute_axis(one, p, horizontal), expected, 1e-9);
            }
        }
    }
}

TEST(ChainQueries, FirstCrossingEdgeAgreesWithBruteForce)
{
    std::mt19937 rng(31);
    std::uniform_int_distribution<int> coord(-2, 14);
    int found = 0;
    for (int round = 0; round < 3000; round++) {
        Points pts = random_grid_contour(rng, 12, 12);
        Chains c(pts, 0);
        OwnEdge seg(pt(coord(rng), coord(rng)), pt(coord(rng), coord(rng)));
        // Every chain edge that the segment crosses strictly inside itself, by point index.
        std::vector<int> crossing;
        for (int k = 0; k < c.set.chain_count; k++) {
            const chain_t &ch = c.set.chains[k];
            for (int j = 0; j < ch.edge_count; j++) {
                chain_crossing_t x[2];
                const int n = chain_edges_cross_fractions(&seg.e, &ch.edges[j], x);
                for (int i = 0; i < n; i++) {
                    if (x[i].on_a.num != 0 && !fraction_is_one(&x[i].on_a))
                        crossing.push_back((int)(ch.edges[j].start - c.set.points));
                }
            }
        }
        const int32_t got = chain_set_first_crossing_edge(&c.set, &seg.e);
        if (crossing.empty()) {
            ASSERT_EQ(got, -1) << round;
        } else {
            found++;
            ASSERT_NE(std::find(crossing.begin(), crossing.end(), got), crossing.end()) << round;
        }
    }
    EXPECT_GT(found, 500);
}

// The probe's rule for one edge, from orientations alone: a segment crossing the edge's line
// crosses it strictly inside itself when neither of its ends lies on the edge's line; a segment
// along the edge's direction (or a point edge) meets it there only where an end of the edge lies
// strictly between the segment's ends.
bool reference_crossed_inside(point_t s0, point_t s1, point_t e0, point_t e1)
{
    if (point_equal(s0, s1))
        return false;
    const __int128 d = (__int128)((int64_t)s1.x - s0.x) * ((int64_t)e1.y - e0.y) -
                       (__int128)((int64_t)s1.y - s0.y) * ((int64_t)e1.x - e0.x);
    auto strictly_inside = [&](point_t q) {
        return reference_orientation(s0, s1, q) == 0 && reference_on_segment(q, s0, s1) &&
               !point_equal(q, s0) && !point_equal(q, s1);
    };
    if (d == 0)
        return strictly_inside(e0) || strictly_inside(e1);
    const int o1 = reference_orientation(s0, s1, e0), o2 = reference_orientation(s0, s1, e1);
    const int o3 = reference_orientation(e0, e1, s0), o4 = reference_orientation(e0, e1, s1);
    return o1 * o2 <= 0 && o3 * o4 < 0;
}

// The first chain edge (chains in order, edges in order) that the segment crosses strictly inside
// itself, by its start's point index; -1 when none.
int reference_first_crossing(const chain_set_t &set, point_t s0, point_t s1)
{
    for (int k = 0; k < set.chain_count; k++) {
        const chain_t &ch = set.chains[k];
        for (int j = 0; j < ch.edge_count; j++) {
            const chain_edge_t &e = ch.edges[j];
            if (reference_crossed_inside(s0, s1, *e.start, chain_edge_end(&e)))
                return (int)(e.start - set.points);
        }
    }
    return -1;
}

// The probe names the very edge the walk in chain order meets first, with the same answer for
// either direction of the segment (the visibility memo keeps one answer per pair of vertices), on
// small grid contours scaled up into every arithmetic range: small, near the bound of the 64-bit
// test, and beyond it on either side of zero.
TEST(ChainQueries, FirstCrossingEdgeIsTheFirstInChainOrderAtEveryScale)
{
    struct Scale {
        int32_t factor;
        int32_t offset;
        bool narrow;
    };
    const Scale scales[] = {
        {1, 0, true},
        {1 << 26, -(7 << 26), true},        // within 2^30 on both sides of zero
        {(1 << 26) + 12345, 0, true},       // products near 2^60
        // Both ends of the 64-bit test's range: differences near 2^31, products near 2^62.
        {((1 << 30) - 1) / 7, -((1 << 30) - 1), true},
        {1 << 27, 0, false},                // up to 1.9e9: the general test
        {1 << 27, -(1 << 30), false},       // from -2^30 up
    };
    for (const Scale &scale : scales) {
        std::mt19937 rng(47);
        std::uniform_int_distribution<int> coord(0, 14);
        int found = 0, vertical = 0, wide = 0;
        for (int round = 0; round < 3000; round++) {
            Points pts = random_grid_contour(rng, 14, 14);
            for (point_t &q : pts)
                q = pt(q.x * scale.factor + scale.offset, q.y * scale.factor + scale.offset);
            Chains c(pts, 0);
            ASSERT_TRUE(c.built);
            if (scale.narrow) {
                ASSERT_TRUE(chain_set_probes_narrow(&c.set)) << round;
            } else {
                wide += !chain_set_probes_narrow(&c.set);
            }
            // Half the segments join two contour points, as the visibility probes do.
            std::uniform_int_distribution<int> pick(0, (int)pts.size() - 1);
            point_t a = pts[(size_t)pick(rng)], b = pts[(size_t)pick(rng)];
            if (round % 2 == 1) {
                a = pt(coord(rng) * scale.factor + scale.offset,
                       coord(rng) * scale.factor + scale.offset);
                b = pt(coord(rng) * scale.factor + scale.offset,
                       coord(rng) * scale.factor + scale.offset);
            }
            vertical += a.x == b.x;
            OwnEdge forward(a, b), backward(b, a);
            const int expected = reference_first_crossing(c.set, a, b);
            found += expected >= 0;
            ASSERT_EQ(expected, chain_set_first_crossing_edge(&c.set, &forward.e))
                << "factor " << scale.factor << " round " << round;
            ASSERT_EQ(expected, chain_set_first_crossing_edge(&c.set, &backward.e))
                << "factor " << scale.factor << " round " << round;
        }
        EXPECT_GT(found, 600) << scale.factor;
        EXPECT_GT(vertical, 100) << scale.factor;
        if (!scale.narrow) {
            EXPECT_GT(wide, 1500) << scale.factor;
        }
    }
}

// ---- Segments, offset edges and bands ----------------------------------------------------------

TEST(SegmentDistances, ProjectionClampsItsFraction)
{
    const point_t a = pt(0, 0), b = pt(8, 0), p = pt(6, 3);
    const struct {
        fraction_t in, out;
        int64_t d2;
    } cases[] = {
        {{-3, -4}, {-3, -4}, 9}, // inside: the point (6, 0)
        {{3, -4}, {0, 1}, 45},
        {{5, 4}, {1, 1}, 13},
        {{0, 7}, {0, 1}, 45},
    };
    for (const auto &k : cases) {
        fraction_t f = k.in;
        EXPECT_EQ(segment_project_point(&f, a, b, p), k.d2) << k.in.num << "/" << k.in.den;
        EXPECT_EQ(f.num, k.out.num);
        EXPECT_EQ(f.den, k.out.den);
    }
}

TEST(SegmentDistances, OffsetEdgeAndChainEdgeDistancesAgreeWithBruteForce)
{
    std::mt19937 rng(37);
    std::uniform_int_distribution<int> coord(-50, 50);
    for (int round = 0; round < 20000; round++) {
        const point_t a = pt(coord(rng), coord(rng));
        const point_t b = round % 4 == 0 ? pt(a.x, coord(rng)) : (round % 4 == 1 ? pt(coord(rng), a.y) : pt(coord(rng), coord(rng)));
        const point_t p = pt(coord(rng), coord(rng));
        offset_edge_sq_t e;
        offset_edge_set(&e, a, b);
        fraction_t f;
        const int64_t d2 = offset_edge_distance_sq(&f, &e, p);
        const double expected = reference_distance2(a, b, p);
        // The nearest point is rounded to the grid: at most half a unit per axis away.
        ASSERT_NEAR(std::sqrt((double)d2), std::sqrt(expected), 0.7072) << a << b << p;
        ASSERT_TRUE(in_unit(f)) << a << b << p;
        double x, y;
        if (!point_equal(a, b)) {
            at_fraction(a, b, f, &x, &y);
            ASSERT_NEAR(std::sqrt((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y)), std::sqrt(expected), 1e-6);
        }
        OwnEdge ce(a, b);
        ASSERT_NEAR((double)segment_point_distance_sq(&ce.e, p), expected, 1e-6 * (1 + expected));
    }
}

TEST(Bands, ToleranceAndBoxTests)
{
    // A horizontal band holds every point of its distance-grown box, whatever its tolerance.
    OwnEdge h(pt(0, 0), pt(10, 0), 0.0f);
    for (int x = -4; x <= 14; x++) {
        for (int y = -4; y <= 4; y++) {
            EXPECT_EQ(chain_edge_near_point(&h.e, 5, x, y), 1) << x << "," << y;
        }
    }
    // Exactly at the distance from the box edge: not held (strict).
    EXPECT_EQ(chain_edge_near_point(&h.e, 5, -5, 0), 0);
    EXPECT_EQ(chain_edge_near_point(&h.e, 5, 3, 5), 0);
    // A sloped band: |c| <= tolerance, c = (y - o.y) dx + (o.x - x) dy.
    OwnEdge s(pt(0, 0), pt(4, 3), 10.0f);
    EXPECT_EQ(band_point_within(pt(4, 5), &s.e), 1); // c = 20 - 12 = 8
    EXPECT_EQ(band_point_within(pt(4, 6), &s.e), 0); // c = 12
    EXPECT_EQ(chain_edge_near_point(&s.e, 3, 4, 5), 1);
    EXPECT_EQ(chain_edge_near_point(&s.e, 3, 4, 6), 0);
}

} // namespace
