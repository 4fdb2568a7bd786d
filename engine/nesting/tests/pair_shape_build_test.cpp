// Pair shapes built for the pair cache from shape variants: from the convex parts, and from the
// reverse pair's shape.
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "pockets.h"
#include "shape_variants.h"

#include "decomposition_support.h"
#include "variant_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Shoelace sum over a closed ring: the modulo joins the last point back to the first, and the
// absolute value makes the result independent of winding. An empty chain gives 0.
double chain_area(const chain_set_t &c)
{
    double twice = 0;
    for (int32_t i = 0; i < c.point_count; i++) {
        const point_t a = c.points[i], b = c.points[(i + 1) % c.point_count];
        // Each product is taken in double, since coordinates such as 50000 * 50000 would pass the
        // 32-bit integer limit.
        twice += (double)a.x * b.y - (double)b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

double shape_area(const nfp_shape_t &s)
{
    double area = chain_area(s.outline);
    // Plain subtraction is exact only while the holes lie inside the outline and don't overlap
    // each other.
    for (int32_t h = 0; h < s.hole_count; h++)
        area -= chain_area(s.holes[h].contour);
    return area;
}

/* Two shape variants and a fresh piece-pair cache over them. */
struct Pair {
    Modules modules;
    model_t model = {};
    shape_variant_t variants[2] = {};
    piece_pair_cache_t *cache;
    pair_context_t context;
    Pair(const Ring &a, const Ring &b)
    {
        variant_from_ring(&variants[0], a, modules);
        variant_from_ring(&variants[1], b, modules);
        model.variants = variants;
        model.variant_count = model.variant_capacity = 2;
        cache = piece_pair_cache_create(0);
        piece_pair_cache_link(cache, &model);
        EXPECT_EQ(1, piece_pair_cache_prepare(cache));
        EXPECT_EQ(1, pair_context_init_with(&context, &model, nullptr, cache, 30));
    }
    ~Pair()
    {
        // Teardown runs in reverse of the constructor: the context was initialised with the cache,
        // and the cache was linked to a model that points at the variants.
        pair_context_release(&context);
        piece_pair_cache_free(cache);
        variant_release(&variants[0]);
        variant_release(&variants[1]);
    }
};

int g_reverse_builds = 0;
int counting_build(pair_context_t *context)
{
    // Counts only builds that were handed a reverse shape, then lets the real builder do the work.
    g_reverse_builds += context->reverse != nullptr;
    return pair_build_shape(context);
}

Ring rectangle(int32_t w, int32_t h)
{
    return clockwise({{0, 0}, {w, 0}, {w, h}, {0, h}});
}

TEST(PairShapeBuild, TwoRectanglesExtentIsTheSumOfTheirSizes)
{
    Pair pair(rectangle(40000, 10000), rectangle(15000, 25000));
    const nfp_shape_t *s = piece_pair_get(&pair.context, pair.cache, 0, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->outline.point_count, 0);
    // The extents of two axis-parallel boxes add up per axis, here to 55000 by 35000.
    EXPECT_EQ(s->outline.extent_x, 40000 + 15000);
    EXPECT_EQ(s->outline.extent_y, 10000 + 25000);
}

TEST(PairShapeBuild, FromTheReverseMatchesFromTheParts)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 rng(20261213);
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        const Ring a = random_simple_polygon(rng, 4 + (int)(rng() % 12));
        const Ring b = random_simple_polygon(rng, 4 + (int)(rng() % 12));
        Pair direct(a, b), via_reverse(a, b);
        via_reverse.context.build_shape = counting_build;
        // The counter is global, so it starts again from zero each round.
        g_reverse_builds = 0;
        const nfp_shape_t *want = piece_pair_get(&direct.context, direct.cache, 0, 1);
        /* The reverse pair first; (0, 1) then reflects it. */
        ASSERT_NE(piece_pair_get(&via_reverse.context, via_reverse.cache, 1, 0), nullptr);
        const nfp_shape_t *got = piece_pair_get(&via_reverse.context, via_reverse.cache, 0, 1);
        // Exactly one: the build of (1, 0) finds no reverse, and (0, 1) does. Without this check a
        // direct build of (0, 1) would pass the comparisons below unnoticed.
        EXPECT_EQ(g_reverse_builds, 1);
        ASSERT_NE(want, nullptr);
        ASSERT_NE(got, nullptr);
        ASSERT_GT(want->outline.point_count, 0);
        ASSERT_GT(got->outline.point_count, 0);
        // Extents may differ by 2 units and areas by 0.1 percent, so the two routes need not agree
        // point for point.
        EXPECT_NEAR(got->outline.extent_x, want->outline.extent_x, 2);
        EXPECT_NEAR(got->outline.extent_y, want->outline.extent_y, 2);
        const double wa = shape_area(*want), ga = shape_area(*got);
        EXPECT_NEAR(ga, wa, wa * 0.001);
    }
}

} // namespace
