// The thinning of a detailed outline against brute force: the outline moves by no more than its
// two tolerances, each on its own side, stays simple, and keeps its own vertices in order.
#include "outline_thinning.h"

#include "cut_depth_reference.h"
#include "geometry_test_support.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace
{

// The ring with every edge cut into points a few units apart, each moved off the edge by up to
// `jitter` units either way: the fine points a digitiser or a small offset leaves. Retried until
// simple, with less jitter after every few tries (narrow slots close up under a wide one).
Ring jittered(std::mt19937 &rng, const Ring &base, int step, int jitter)
{
    for (int attempt = 0;; attempt++) {
        std::uniform_int_distribution<int> off(-std::max(0, jitter - attempt / 4),
                                               std::max(0, jitter - attempt / 4));
        Ring out;
        for (size_t i = 0; i < base.size(); i++) {
            const point_t a = base[i], b = base[(i + 1) % base.size()];
            const double length = std::hypot((double)b.x - a.x, (double)b.y - a.y);
            const int pieces = std::max(1, (int)(length / step));
            out.push_back(a);
            for (int k = 1; k < pieces; k++) {
                const double t = (double)k / pieces;
                out.push_back(pt((int32_t)std::lround(a.x + t * (b.x - a.x)) + off(rng),
                                 (int32_t)std::lround(a.y + t * (b.y - a.y)) + off(rng)));
            }
        }
        if (ring_is_simple(out))
            return out;
    }
}

// A comb of `teeth` teeth, clockwise, the slots between them 1 to 6 units wide: narrower than
// the sliver a new edge across a slot's mouth would cover.
Ring comb(std::mt19937 &rng, int teeth)
{
    std::uniform_int_distribution<int> width(5, 20), slot(1, 6), length(30, 60);
    Ring top;
    int x = 0;
    for (int t = 0; t < teeth; t++) {
        const int w = width(rng), l = length(rng);
        top.push_back(pt(x, 10 + l));
        top.push_back(pt(x + w, 10 + l));
        x += w;
        if (t + 1 < teeth) {
            top.push_back(pt(x, 10));
            x += slot(rng);
            top.push_back(pt(x, 10));
        }
    }
    Ring r = {pt(0, 0)};
    r.insert(r.end(), top.begin(), top.end());
    r.push_back(pt(x, 0));
    return clockwise(r);
}

// The outline's base ring, at a scale where some of its parts lie within the tolerances of one
// another.
Ring base_ring(std::mt19937 &rng, int round)
{
    switch (round % 3) {
    case 0:
        return comb(rng, 2 + (int)(rng() % 3));
    case 1:
        return random_monotone(rng, 4 + (int)(rng() % 8), 60);
    default:
        return random_star(rng, 5 + (int)(rng() % 10), 40, 250);
    }
}

// Whether every point of `kept` is a point of `ring`, in the ring's order round from the first.
bool kept_in_order(const Ring &ring, const Ring &kept)
{
    size_t at = 0;
    while (at < ring.size() && ring[at] != kept[0])
        at++;
    for (size_t k = 1, i = at; k < kept.size(); k++) {
        do {
            i = (i + 1) % ring.size();
            if (i == at)
                return false;
        } while (ring[i] != kept[k]);
    }
    return at < ring.size();
}

} // namespace

// Seeded outlines of a few hundred fine points with narrow slots, both turning ways, thinned with
// the inward and outward tolerances equal and apart: the thinned outline's boundary lies within
// `inward` inside the outline and `outward` outside it, the outline's own boundary within the
// same of the thinned one, and the thinned outline is simple.
TEST(OutlineThinning, MovesNoFartherThanEachSidesToleranceAndStaysSimple)
{
    std::mt19937 rng(130);
    int thinned_some = 0, kept_some = 0;
    for (int round = 0; round < 30; round++) {
        Ring ring = jittered(rng, base_ring(rng, round), 3 + (int)(rng() % 4), (int)(rng() % 4));
        if (round % 2)
            std::reverse(ring.begin(), ring.end());
        const double inward = 1 + (int)(rng() % 4);
        const double outward = round % 4 < 2 ? inward : inward * (1 + (int)(rng() % 6));
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(ring.size()) +
                     " points, inward " + std::to_string(inward) + ", outward " +
                     std::to_string(outward));
        Contour c(ring);
        const int32_t removed = outline_thin(&c.p, inward, outward);
        const Ring thin = c.points();
        ASSERT_EQ(removed, (int32_t)(ring.size() - thin.size()));
        thinned_some += removed > 0;
        kept_some += thin.size() > ring.size() / 4;
        ASSERT_GE(thin.size(), 3u);
        EXPECT_TRUE(kept_in_order(ring, thin));
        EXPECT_TRUE(ring_is_simple(thin));
        // A bisection's quarter unit on top of each bound.
        EXPECT_LE(cut_depth_along(thin, ring, false).depth, inward + 0.25);
        EXPECT_LE(cut_depth_along(ring, thin, true).depth, inward + 0.25);
        EXPECT_LE(cut_depth_along(thin, ring, true).depth, outward + 0.25);
        EXPECT_LE(cut_depth_along(ring, thin, false).depth, outward + 0.25);
    }
    EXPECT_GT(thinned_some, 20);
    EXPECT_GT(kept_some, 5);
}

// Only an outline over the bound is thinned; the outward allowance grows only while the outline
// stays over it, and an outline that cannot come under it is left the thinnest tried.
TEST(OutlineThinning, ThinsToTheBoundWideningOnlyTheOutwardSide)
{
    std::mt19937 rng(17);
    const Ring ring = jittered(rng, random_star(rng, 12, 300, 600), 3, 3);
    const int32_t n = (int32_t)ring.size();
    Contour once(ring);
    ASSERT_GT(outline_thin(&once.p, 2, 2), 0);
    const int32_t both_ways = once.p.count;

    Contour untouched(ring);
    EXPECT_EQ(outline_thin_to(&untouched.p, n, 2, 50), 1);
    EXPECT_EQ(untouched.points(), ring);

    Contour first_round(ring);
    EXPECT_EQ(outline_thin_to(&first_round.p, both_ways, 2, 50), 1);
    EXPECT_EQ(first_round.p.count, both_ways);

    Contour widened(ring);
    EXPECT_EQ(outline_thin_to(&widened.p, both_ways - 1, 2, 50), 1);
    EXPECT_LE(widened.p.count, both_ways - 1);
    EXPECT_LE(cut_depth_along(widened.points(), ring, false).depth, 2.25);
    EXPECT_LE(cut_depth_along(widened.points(), ring, true).depth, 50.25);

    Contour refused(ring);
    EXPECT_EQ(outline_thin_to(&refused.p, 3, 2, 8), 0);
    Contour reference(ring);
    outline_thin(&reference.p, 2, 8);
    EXPECT_EQ(refused.points(), reference.points());
}

// A slot whose one wall has a notch 2 units deep and whose other wall reaches into it with a
// tooth, 1 unit clear of the notch: the edge that would bridge the notch passes through the
// tooth, so the notch stays, while a straight run thins. Both turning ways.
TEST(OutlineThinning, AnEdgeNeverPassesThroughAnotherPartOfTheOutline)
{
    const Ring slotted = {pt(0, 0),   pt(0, 100),  pt(25, 100), pt(50, 100), pt(50, 72),
                          pt(48, 70), pt(50, 68),  pt(50, 40),  pt(52, 40),  pt(52, 68),
                          pt(49, 70), pt(52, 72),  pt(52, 100), pt(75, 100), pt(100, 100),
                          pt(100, 0)};
    for (const bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "counter-clockwise" : "clockwise");
        Ring ring = slotted;
        if (reversed)
            std::reverse(ring.begin(), ring.end());
        Contour c(ring);
        EXPECT_GE(outline_thin(&c.p, 2.5, 2.5), 2);
        const Ring thin = c.points();
        EXPECT_TRUE(ring_is_simple(thin));
        for (const point_t kept : {pt(48, 70), pt(49, 70), pt(0, 0), pt(100, 0)})
            EXPECT_NE(std::find(thin.begin(), thin.end(), kept), thin.end()) << kept;
        EXPECT_EQ(std::find(thin.begin(), thin.end(), pt(25, 100)), thin.end());
    }
}
