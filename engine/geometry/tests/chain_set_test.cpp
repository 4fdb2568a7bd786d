// X-monotone chains: the split and storage rules, copies, and the point tests and the crossing
// sweep against brute-force references on seeded random contours.
#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "chain_set.h"
#include "geometry_arrays.h"

#include "chain_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

namespace
{

using Points = std::vector<point_t>;

point_t edge_end(const chain_edge_t &e)
{
    return chain_edge_end(&e);
}

// Every chain is x-monotone with dx >= 0, consecutive edges join, the box holds its edges, the
// chains are sorted, and every contour edge appears exactly once.
void expect_valid_chains(const chain_set_t &s, bool open)
{
    std::multiset<std::pair<int, int>> seen;
    for (int k = 0; k < s.chain_count; k++) {
        const chain_t &c = s.chains[k];
        if (k > 0) {
            EXPECT_LE(s.chains[k - 1].min_x, c.min_x);
        }
        ASSERT_GT(c.edge_count, 0);
        EXPECT_EQ(c.edges[0].start->x, c.min_x);
        EXPECT_EQ(c.edges[c.edge_count - 1].end_x, c.max_x);
        for (int j = 0; j < c.edge_count; j++) {
            const chain_edge_t &e = c.edges[j];
            EXPECT_GE(e.dx, 0);
            EXPECT_GE(e.min_y, c.min_y);
            EXPECT_LE(e.max_y, c.max_y);
            if (j > 0) {
                EXPECT_EQ(edge_end(c.edges[j - 1]), *e.start);
            }
            const int index = (int)(e.start - s.points);
            const int n = s.point_count;
            const int other = c.forward ? (index + 1) % n : (index + n - 1) % n;
            EXPECT_EQ(s.points[other], edge_end(e));
            seen.insert({std::min(index, other), std::max(index, other)});
        }
    }
    const int n = s.point_count;
    const int edges = open ? n - 1 : n;
    EXPECT_EQ((int)seen.size(), edges);
}

TEST(ChainSet, RectangleGivesTwoChainsFromTheUpperLeftCorner)
{
    // Clockwise, y up, starting elsewhere than at the corner the split starts from.
    Chains r({pt(10, 0), pt(0, 0), pt(0, 10), pt(10, 10)}, 1, false, true);
    ASSERT_TRUE(r.built);
    ASSERT_EQ(r.set.chain_count, 2);
    const chain_t &top = r.set.chains[0].forward ? r.set.chains[0] : r.set.chains[1];
    const chain_t &bottom = r.set.chains[0].forward ? r.set.chains[1] : r.set.chains[0];
    ASSERT_EQ(top.forward, 1);
    ASSERT_EQ(bottom.forward, 0);
    // Top: along the top edge, then down the right side.
    ASSERT_EQ(top.edge_count, 2);
    EXPECT_EQ(*top.edges[0].start, pt(0, 10));
    EXPECT_EQ(edge_end(top.edges[0]), pt(10, 10));
    EXPECT_EQ(edge_end(top.edges[1]), pt(10, 0));
    // Bottom: from the same corner down the left side and along the bottom edge, stored backwards.
    ASSERT_EQ(bottom.edge_count, 2);
    EXPECT_EQ(*bottom.edges[0].start, pt(0, 10));
    EXPECT_EQ(edge_end(bottom.edges[0]), pt(0, 0));
    EXPECT_EQ(edge_end(bottom.edges[1]), pt(10, 0));
    EXPECT_EQ(r.set.extent_x, 10);
    EXPECT_EQ(r.set.extent_y, 10);
    EXPECT_EQ(r.set.limit_x, 8); // parameter 1: extent offset -2
    expect_valid_chains(r.set, false);
    EXPECT_EQ(chain_set_byte_size(&r.set), 4u * 8 + 2u * 24 + 4u * 28);
}

TEST(ChainSet, BuilderParameterAndMinCorner)
{
    chain_builder_t b;
    ASSERT_TRUE(chain_builder_init(&b, -5));
    EXPECT_EQ(b.clearance, 5);
    EXPECT_EQ(b.extent_offset, 6);
    EXPECT_GE(b.splits.capacity, 128);
    chain_builder_free(&b);
    ASSERT_TRUE(chain_builder_init(&b, 5));
    EXPECT_EQ(b.clearance, 5);
    EXPECT_EQ(b.extent_offset, -6);
    chain_builder_free(&b);

    Chains moved({pt(105, 203), pt(100, 200), pt(100, 210), pt(120, 210)}, 0, false, true, true);
    EXPECT_EQ(moved.builder.reference_x, 100);
    EXPECT_EQ(moved.builder.reference_y, 200);
    EXPECT_EQ(moved.set.points[0], pt(5, 3));
    EXPECT_EQ(moved.set.extent_x, 20);
    EXPECT_EQ(moved.set.extent_y, 10);
}

TEST(ChainSet, LeftmostVerticalEdgeStartsAtItsUpperVertex)
{
    // Counter-clockwise this time: the split still starts at (0, 8), the upper leftmost vertex.
    Chains c({pt(0, 2), pt(6, 0), pt(9, 5), pt(0, 8)}, 0);
    ASSERT_EQ(c.set.chain_count, 2);
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(*c.set.chains[k].edges[0].start, pt(0, 8)) << k;
    }
    expect_valid_chains(c.set, false);
}

TEST(ChainSet, RandomContoursSplitIntoValidChains)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 400; round++) {
        const Points pts = random_grid_contour(rng, 10, 16);
        const bool open = round % 3 == 0;
        Chains c(pts, 2, open);
        ASSERT_TRUE(c.built);
        expect_valid_chains(c.set, open);
        if (::testing::Test::HasFailure())
            return;
    }
}

TEST(ChainSet, CopyRepointsEdgeStartsIntoItsOwnPoints)
{
    std::vector<point_t> pts = {pt(0, 0), pt(5, 9), pt(9, 1), pt(14, 8), pt(20, 0), pt(10, -6)};
    chain_set_t copy;
    {
        Chains c(pts, 3);
        ASSERT_TRUE(chain_set_copy(&copy, &c.set));
        EXPECT_EQ(chain_set_byte_size(&copy), chain_set_byte_size(&c.set));
    } // the original is freed here
    ASSERT_EQ(copy.point_count, 6);
    for (int k = 0; k < copy.chain_count; k++) {
        const chain_t &ch = copy.chains[k];
        for (int j = 0; j < ch.edge_count; j++) {
            const point_t *s = ch.edges[j].start;
            ASSERT_TRUE(s >= copy.points && s < copy.points + copy.point_count);
        }
    }
    expect_valid_chains(copy, false);
    chain_set_free(&copy);
}

TEST(ChainSet, ReverseAndReflect)
{
    Chains c({pt(1, 2), pt(3, 4), pt(5, 0)}, 0);
    point_array_t out = {nullptr, 0, 0};
    ASSERT_TRUE(point_array_reflect(pt(10, 10), &out, &c.set));
    ASSERT_EQ(out.count, 3);
    EXPECT_EQ(out.points[1], pt(7, 6));
    point_array_free(&out);
    chain_set_reverse_points(&c.set);
    EXPECT_EQ(c.set.points[0], pt(5, 0));
    EXPECT_EQ(c.set.points[2], pt(1, 2));
}

TEST(ChainSet, EdgeSearchFindsTheFirstEdgeReachingX)
{
    // Edges spanning x: [0,3] [3,5] [5,5] [5,9] [9,12]; ties at x = 5 go to the first edge.
    Chains c({pt(0, 0), pt(3, 1), pt(5, 2), pt(5, 6), pt(9, 7), pt(12, 8)}, 0, true);
    ASSERT_EQ(c.set.chain_count, 1);
    const chain_t *ch = &c.set.chains[0];
    const struct {
        int32_t x, first, last;
    } cases[] = {{-4, 0, 0}, {0, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 1, 1}, {5, 1, 3}, {6, 3, 3},
                 {9, 3, 4},  {12, 4, 4}, {40, 4, 4}};
    for (const auto &k : cases) {
        EXPECT_EQ(chain_edge_search(ch, 0, 4, k.x), k.first) << k.x;
        EXPECT_EQ(chain_edge_search_last(ch, 0, 4, k.x), k.last) << k.x;
    }
}

// The searches against linear scans over every range of every chain, for sets as built and as
// copied, with contours long enough for many chains; an edge's start x as the searches read it
// (the end x of the edge before) against its start point.
TEST(ChainSet, EdgeSearchesAgreeWithLinearScans)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 150; round++) {
        // Odd rounds: a long upper chain of uneven x steps (some vertical edges among them)
        // and a straight return, so the searches meet ranges of a hundred edges and more.
        Points pts;
        if (round % 2 == 1) {
            std::uniform_int_distribution<int> step(0, round % 4 == 1 ? 3 : 40), height(5, 60);
            std::uniform_int_distribution<int> length(60, 220);
            const int n = length(rng);
            int x = 0;
            for (int i = 0; i < n; i++) {
                pts.push_back(pt(x, height(rng)));
                x += step(rng);
            }
            pts.push_back(pt(x, 0));
            pts.push_back(pt(0, 0));
        } else {
            pts = random_grid_contour(rng, 30, 40);
        }
        Chains built(pts, 0);
        chain_set_t copy;
        ASSERT_EQ(chain_set_copy(&copy, &built.set), 1);
        const chain_set_t *sets[2] = {&built.set, &copy};
        for (const chain_set_t *s : sets) {
            for (int k = 0; k < s->chain_count; k++) {
                const chain_t *ch = &s->chains[k];
                const int n = ch->edge_count;
                for (int i = 0; i < n; i++)
                    ASSERT_EQ(chain_edge_start_x(ch, i), ch->edges[i].start->x);
                std::uniform_int_distribution<int> index(0, n - 1);
                for (int r = 0; r < (n > 40 ? 12 : n * n); r++) {
                    int lo = n > 40 ? (r == 0 ? 0 : index(rng)) : r / n;
                    int hi = n > 40 ? (r == 0 ? n - 1 : index(rng)) : r % n;
                    if (lo > hi)
                        std::swap(lo, hi);
                    for (int x = ch->min_x - 2; x <= ch->max_x + 2; x++) {
                        int first = hi, last = lo;
                        for (int i = lo; i <= hi; i++)
                            if (ch->edges[i].end_x >= x) {
                                first = i;
                                break;
                            }
                        for (int i = hi; i >= lo; i--)
                            if (ch->edges[i].start->x <= x) {
                                last = i;
                                break;
                            }
                        ASSERT_EQ(chain_edge_search(ch, lo, hi, x), first)
                            << round << " " << lo << " " << hi << " " << x;
                        ASSERT_EQ(chain_edge_search_last(ch, lo, hi, x), last)
                            << round << " " << lo << " " << hi << " " << x;
                    }
                }
            }
        }
        chain_set_free(&copy);
    }
}

// ---- Point classification --------------------------------------------------------------------

TEST(ChainClassify, Examples)
{
    // A diamond with a sloped edge near the test point.
    Chains d({pt(0, 50), pt(50, 100), pt(100, 50), pt(50, 0)}, 3);
    chain_scratch_t s = {};
    s.clearance = 3;
    EXPECT_EQ(chain_set_classify_point(&s, &d.set, 50, 50), 1);
    EXPECT_EQ(chain_set_classify_point(&s, &d.set, 95, 95), 2);
    EXPECT_EQ(chain_set_classify_point(&s, &d.set, 26, 75), 0); // within 3 of the upper left edge
    // Level with the vertex (50, 100) where the outline only touches the line x = 50 from below.
    EXPECT_EQ(chain_set_classify_point(&s, &d.set, 50, 120), 2);
    chain_scratch_free(&s);
}

TEST(ChainClassify, AgreesWithBruteForceOnRandomContours)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(-1, 13), pick(0, 3);
    int cases = 0, counts[3] = {0, 0, 0};
    for (int round = 0; round < 600; round++) {
        const Points pts = random_grid_contour(rng, 12, 14);
        const int32_t clearance = pick(rng) % 3;
        Chains c(pts, clearance);
        chain_scratch_t s = {};
        s.clearance = clearance;
        for (int q = 0; q < 30; q++) {
            // Often query exactly at a vertex or level with one.
            point_t p = pt(coord(rng), coord(rng));
            if (q % 5 == 0)
                p = pts[q % pts.size()];
            else if (q % 5 == 1)
                p.y = pts[q % pts.size()].y;
            int expected;
            bool near = false;
            for (size_t i = 0; i < pts.size(); i++)
                near |= reference_near(pts[i], pts[(i + 1) % pts.size()], clearance, clearance, p);
            if (near || reference_on_boundary(pts, p))
                expected = 0;
            else
                expected = reference_inside(pts, p) ? 1 : 2;
            const int got = chain_set_classify_point(&s, &c.set, p.x, p.y);
            counts[expected]++;
            cases++;
            ASSERT_EQ(got, expected) << "round " << round << " point " << p << " clearance "
                                     << clearance;
            EXPECT_EQ(chain_set_point_near(&c.set, clearance, p.x, p.y), near ? 1 : 0);
        }
        chain_scratch_free(&s);
    }
    EXPECT_GE(cases, 10000);
    EXPECT_GT(counts[0], 1000);
    EXPECT_GT(counts[1], 500);
    EXPECT_GT(counts[2], 1000);
}

// ---- Crossing sweep ----------------------------------------------------------------------------

TEST(ChainSweep, ApartGivesNothingAndOneCrossingGivesOneHit)
{
    Chains a({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}, 0, false, true);
    Chains b({pt(0, 0), pt(4, 10), pt(8, 0)}, 0, false, true);
    const point_t corner = pt(0, 0);
    const point_t a_at = pt(100, 100);
    {
        HitList hits;
        const point_t b_at = pt(130, 100);
        chain_sets_intersect(&a.set, &hits.h, &a_at, &b.set, &corner, &b_at);
        EXPECT_EQ(hits.h.hits.count, 0);
    }
    {
        // b's apex (4, 10) at (105, 112) pokes through a's top edge y = 110 between x 104 and 106.
        HitList hits;
        const point_t b_at = pt(101, 102);
        chain_sets_intersect(&a.set, &hits.h, &a_at, &b.set, &corner, &b_at);
        std::set<std::pair<int, int>> got;
        for (int i = 0; i < hits.h.hits.count; i++)
            got.insert({hits.h.hits.items[i].x, hits.h.hits.items[i].y});
        EXPECT_EQ(got, (std::set<std::pair<int, int>>{{104, 110}, {105, 110}}))
            << "two of b's edges cross a's top edge";
    }
    {
        // One edge of each crosses: a segment from inside the square out through its right side,
        // reported in the common frame whichever set is the outer one.
        Chains seg({pt(0, 0), pt(10, 4)}, 0, true, true);
        const point_t seg_at = pt(105, 105);
        HitList one, swapped;
        chain_sets_intersect(&a.set, &one.h, &a_at, &seg.set, &corner, &seg_at);
        chain_sets_intersect(&seg.set, &swapped.h, &seg_at, &a.set, &corner, &a_at);
        for (const HitList *h : {&one, &swapped}) {
            ASSERT_EQ(h->h.hits.count, 1);
            EXPECT_EQ(h->h.hits.items[0].x, 110);
            EXPECT_EQ(h->h.hits.items[0].y, 107);
        }
    }
}

// Every pair of edges whose boxes meet reaches the pair test exactly once: the sweep's hit count
// equals the brute-force sum of the pair tests over all edge pairs.
TEST(ChainSweep, AgreesWithAllPairsOnRandomContours)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> shift(-12, 12);
    int with_hits = 0;
    for (int round = 0; round < 1500; round++) {
        const Points pa = random_grid_contour(rng, 12, 12), pb = random_grid_contour(rng, 12, 12);
        Chains a(pa, 0, false, true), b(pb, 0, false, true);
        const point_t a_at = pt(shift(rng), shift(rng)), b_at = pt(shift(rng), shift(rng));
        const point_t corner = pt(0, 0);
        HitList sweep;
        chain_sets_intersect(&a.set, &sweep.h, &a_at, &b.set, &corner, &b_at);
        HitList brute;
        int expected = 0;
        bool touching = false;
        for (size_t i = 0; i < pa.size(); i++) {
            const point_t a0 = pt(pa[i].x + a_at.x, pa[i].y + a_at.y);
            const point_t a1 = pt(pa[(i + 1) % pa.size()].x + a_at.x, pa[(i + 1) % pa.size()].y + a_at.y);
            for (size_t j = 0; j < pb.size(); j++) {
                const point_t b0 = pt(pb[j].x + b_at.x, pb[j].y + b_at.y);
                const point_t b1 =
                    pt(pb[(j + 1) % pb.size()].x + b_at.x, pb[(j + 1) % pb.size()].y + b_at.y);
                OwnEdge ea(a0, a1), eb(b0, b1);
                expected += chain_edge_pair_hits(&ea.e, &brute.h, &eb.e);
                touching |= reference_intersect(a0, a1, b0, b1);
            }
        }
        ASSERT_EQ(sweep.h.hits.count, expected) << "round " << round;
        ASSERT_EQ(expected > 0, touching) << "round " << round;
        with_hits += expected > 0;
    }
    EXPECT_GT(with_hits, 300);
}

TEST(ChainSweep, EdgeHitsAgreeWithAllPairs)
{
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> coord(-2, 14);
    for (int round = 0; round < 1000; round++) {
        const Points pts = random_grid_contour(rng, 12, 12);
        Chains c(pts, 0);
        OwnEdge probe(pt(coord(rng), coord(rng)), pt(coord(rng), coord(rng)));
        HitList one, brute;
        chain_set_edge_hits(&one.h, &c.set, &probe.e);
        int expected = 0;
        for (size_t i = 0; i < pts.size(); i++) {
            OwnEdge e(pts[i], pts[(i + 1) % pts.size()]);
            expected += chain_edge_pair_hits(&probe.e, &brute.h, &e.e);
        }
        ASSERT_EQ(one.h.hits.count, expected) << round;
    }
}

// The crossing sweep written plainly: every chain pair whose moved boxes meet (a's chain also
// meeting b's box), the ranges found by linear scans, the shorter range the outer one, and every
// edge pair of the two ranges handed to the pair test in order. Hits as (x, y).
std::vector<std::pair<int, int>> plain_sweep(const chain_set_t &a, point_t a_at,
                                             const chain_set_t &b, point_t corner, point_t b_at)
{
    const auto first_reaching = [](const chain_t &c, int lo, int hi, int64_t x) {
        for (int i = lo; i <= hi; i++)
            if (c.edges[i].end_x >= x)
                return i;
        return hi;
    };
    const auto last_starting = [](const chain_t &c, int lo, int hi, int64_t x) {
        for (int i = hi; i >= lo; i--)
            if (c.edges[i].start->x <= x)
                return i;
        return lo;
    };
    const auto meet = [](int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1, int64_t bx0,
                         int64_t by0, int64_t bx1, int64_t by1) {
        return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
    };
    HitList hits;
    const int64_t sx = (int64_t)a_at.x - b_at.x, sy = (int64_t)a_at.y - b_at.y;
    for (int ka = 0; ka < a.chain_count; ka++) {
        const chain_t &qa = a.chains[ka];
        const int64_t ax0 = qa.min_x + sx, ax1 = qa.max_x + sx;
        const int64_t ay0 = qa.min_y + sy, ay1 = qa.max_y + sy;
        if (!meet(ax0, ay0, ax1, ay1, corner.x, corner.y, b.extent_x, b.extent_y))
            continue;
        for (int kb = 0; kb < b.chain_count; kb++) {
            const chain_t &qb = b.chains[kb];
            if (!meet(ax0, ay0, ax1, ay1, qb.min_x, qb.min_y, qb.max_x, qb.max_y))
                continue;
            int a_lo = 0, b_lo = 0, a_hi = qa.edge_count - 1, b_hi = qb.edge_count - 1;
            if (ax0 < qb.min_x)
                a_lo = first_reaching(qa, 0, a_hi, qb.min_x - sx);
            else if (ax0 > qb.min_x)
                b_lo = first_reaching(qb, 0, b_hi, ax0);
            if (ax1 > qb.max_x)
                a_hi = last_starting(qa, a_lo, a_hi, qb.max_x - sx);
            else if (ax1 < qb.max_x)
                b_hi = last_starting(qb, b_lo, b_hi, ax1);
            const bool a_outer = a_hi - a_lo <= b_hi - b_lo;
            const chain_t &outer = a_outer ? qa : qb, &inner = a_outer ? qb : qa;
            const int o_lo = a_outer ? a_lo : b_lo, o_hi = a_outer ? a_hi : b_hi;
            const int i_lo = a_outer ? b_lo : a_lo, i_hi = a_outer ? b_hi : a_hi;
            const int64_t mx = a_outer ? sx : -sx, my = a_outer ? sy : -sy;
            hits.h.offset = a_outer ? &b_at : &a_at;
            for (int o = o_lo; o <= o_hi; o++) {
                const chain_edge_t &e = outer.edges[o];
                const point_t end = chain_edge_end(&e);
                OwnEdge moved(pt((int32_t)(e.start->x + mx), (int32_t)(e.start->y + my)),
                              pt((int32_t)(end.x + mx), (int32_t)(end.y + my)));
                for (int i = i_lo; i <= i_hi; i++)
                    chain_edge_pair_hits(&moved.e, &hits.h, &inner.edges[i]);
            }
        }
    }
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < hits.h.hits.count; i++)
        out.push_back({hits.h.hits.items[i].x, hits.h.hits.items[i].y});
    return out;
}

// The sweep reports the very points of the plain double loop in the very same order (the order
// reaches the candidate lists), on short contours that cross often and on long ones of many
// chains, most of them far from the other contour.
TEST(ChainSweep, ReportsThePlainLoopsHitsInItsOrder)
{
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> shift(-25, 25);
    int with_hits = 0;
    for (int round = 0; round < 1500; round++) {
        const bool many = round % 2 == 1;
        const Points pa = random_grid_contour(rng, many ? 40 : 12, many ? 60 : 12);
        const Points pb = random_grid_contour(rng, many ? 40 : 12, many ? 60 : 12);
        Chains a(pa, 0, false, true), b(pb, 0, false, true);
        const point_t a_at = pt(shift(rng), shift(rng)), b_at = pt(shift(rng), shift(rng));
        const point_t corner = pt(0, 0);
        HitList sweep;
        sweep.h.tag = 0;
        chain_sets_intersect(&a.set, &sweep.h, &a_at, &b.set, &corner, &b_at);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < sweep.h.hits.count; i++)
            got.push_back({sweep.h.hits.items[i].x, sweep.h.hits.items[i].y});
        ASSERT_EQ(got, plain_sweep(a.set, a_at, b.set, corner, b_at)) << "round " << round;
        with_hits += !got.empty();
    }
    EXPECT_GT(with_hits, 500);
}

// A clip keeps exactly the sweep's hits that lie inside it, in their order, whatever edges it
// lets the sweep skip: also where contours and offsets reach the ends of the coordinate range,
// so that moved edges and reported points are clamped, and for clips that end there.
TEST(ChainSweep, AClipKeepsTheHitsInsideItInTheirOrder)
{
    std::mt19937 rng(41);
    std::uniform_int_distribution<int> small_shift(-20, 20), pick(0, 5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int kept = 0, dropped = 0, clamped = 0;
    for (int round = 0; round < 3000; round++) {
        const bool huge = round % 3 == 2;
        Points pa = random_grid_contour(rng, 12, 14), pb = random_grid_contour(rng, 12, 14);
        if (huge)
            for (Points *ps : {&pa, &pb})
                for (point_t &q : *ps)
                    q = pt(q.x * (1 << 27), q.y * (1 << 27));
        Chains a(pa, 0, false, true), b(pb, 0, false, true);
        auto clamp = [](int64_t v) {
            return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
        };
        // Huge contours near each other, anywhere in the range.
        const point_t a_at = huge ? pt(any(rng), any(rng)) : pt(small_shift(rng), small_shift(rng));
        const point_t b_at =
            huge ? pt(clamp(a_at.x + (int64_t)small_shift(rng) * (1 << 26)),
                      clamp(a_at.y + (int64_t)small_shift(rng) * (1 << 26)))
                 : pt(small_shift(rng), small_shift(rng));
        const point_t corner = pt(0, 0);
        HitList all;
        chain_sets_intersect(&a.set, &all.h, &a_at, &b.set, &corner, &b_at);
        // Clips around one of the hits (or anywhere when there is none), some of them reaching
        // an end of the range.
        hit_clip_t clip;
        const chain_hit_t *at = all.h.hits.count > 0 ? &all.h.hits.items[round % all.h.hits.count]
                                                     : nullptr;
        const int64_t cx = at != nullptr ? at->x : small_shift(rng);
        const int64_t cy = at != nullptr ? at->y : small_shift(rng);
        const int64_t r = huge ? (int64_t)1 << (20 + round % 11) : 1 + round % 6;
        clip.min_x = pick(rng) == 0 ? INT32_MIN : clamp(cx - r);
        clip.max_x = pick(rng) == 0 ? INT32_MAX : clamp(cx + r / 2);
        clip.min_y = pick(rng) == 0 ? INT32_MIN : clamp(cy - r / 2);
        clip.max_y = pick(rng) == 0 ? INT32_MAX : clamp(cy + r);
        std::vector<std::pair<int, int>> expected;
        for (int i = 0; i < all.h.hits.count; i++) {
            const chain_hit_t &h = all.h.hits.items[i];
            clamped += h.x == INT32_MIN || h.x == INT32_MAX || h.y == INT32_MIN || h.y == INT32_MAX;
            if (h.x >= clip.min_x && h.x <= clip.max_x && h.y >= clip.min_y && h.y <= clip.max_y)
                expected.push_back({h.x, h.y});
        }
        HitList clipped;
        clipped.h.clip = &clip;
        chain_sets_intersect(&a.set, &clipped.h, &a_at, &b.set, &corner, &b_at);
        std::vector<std::pair<int, int>> got;
        for (int i = 0; i < clipped.h.hits.count; i++)
            got.push_back({clipped.h.hits.items[i].x, clipped.h.hits.items[i].y});
        ASSERT_EQ(got, expected) << "round " << round;
        kept += !expected.empty();
        dropped += (int)expected.size() < all.h.hits.count;
    }
    EXPECT_GT(kept, 600);
    EXPECT_GT(dropped, 400);
    EXPECT_GT(clamped, 500);
}

} // namespace
