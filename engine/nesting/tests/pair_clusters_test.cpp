// Outline regions of pair shapes: convex regions from cutting seeded random outlines, the span
// operations, and eight threads deriving the regions of the same shapes.
#include "pair_clusters.h"

#include <gtest/gtest.h>

#include "pair_shape.h"
#include "polygon.h"

#include "decomposition_support.h"
#include "random_polygons.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A pair shape that borrows its outline points from a ring.
struct Outline {
    nfp_shape_t shape;
    Ring ring;
    explicit Outline(Ring r) : ring(std::move(r))
    {
        std::memset(&shape, 0, sizeof(shape));
        shape.outline.points = ring.data();
        shape.outline.point_count = (int16_t)ring.size();
    }
    ~Outline()
    {
        index_list_set_free(shape.regions);
    }
    Outline(const Outline &) = delete;
};

struct Scratch {
    pair_cluster_scratch_t *s = pair_cluster_scratch_create_for(this);
    ~Scratch()
    {
        pair_cluster_scratch_free(s);
    }
    int derive(nfp_shape_t *shape, int16_t mode)
    {
        s->target = shape;
        s->mode = mode;
        return pair_cluster_index_lists(s);
    }
};

span_list_t spans(std::vector<vertex_span_t> &v)
{
    span_list_t r;
    r.spans = v.data();
    r.span_count = (int32_t)v.size();
    r.vertex_total = 0;
    for (const vertex_span_t &s : v)
        r.vertex_total += s.last - s.first + 1;
    return r;
}

TEST(PairClusters, SpanOperations)
{
    std::vector<vertex_span_t> a = {{0, 2}, {5, 5}, {8, 11}};
    const span_list_t r = spans(a);
    const struct {
        int32_t v;
        int in;
        int32_t next;
    } rows[] = {{0, 1, 1}, {2, 1, 5}, {3, 0, -1}, {5, 1, 8}, {11, 1, 0}, {12, 0, -1}, {-1, 0, -1}};
    for (const auto &row : rows) {
        EXPECT_EQ(span_table_contains(&r, row.v), row.in) << row.v;
        EXPECT_EQ(span_next_vertex(&r, row.v), row.next) << row.v;
    }
    int32_t position = -1;
    ASSERT_EQ(span_search(&r, 9, &position), 1);
    EXPECT_EQ(position, 2);
    std::vector<vertex_span_t> inner = {{1, 2}, {9, 11}}, across = {{1, 3}};
    const span_list_t i = spans(inner), x = spans(across);
    EXPECT_EQ(region_contains(&r, &i), 1);
    EXPECT_EQ(region_contains(&r, &x), 0);
    EXPECT_EQ(region_contains(&i, &r), 0);
    // Ordering: first index up, then last index down, then more spans first.
    std::vector<vertex_span_t> s1 = {{0, 4}}, s2 = {{0, 2}, {4, 9}}, s3 = {{0, 1}, {3, 9}, {5, 9}},
                               s4 = {{1, 2}};
    std::vector<span_list_t> list = {spans(s4), spans(s1), spans(s3), spans(s2)};
    std::qsort(list.data(), list.size(), sizeof(span_list_t), region_compare);
    EXPECT_EQ(list[0].spans, s3.data());
    EXPECT_EQ(list[1].spans, s2.data());
    EXPECT_EQ(list[2].spans, s1.data());
    EXPECT_EQ(list[3].spans, s4.data());
}

TEST(PairClusters, ConvexOutlineIsOneRegionAndModeZeroStoresNothing)
{
    Outline square(clockwise({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
    Scratch scratch;
    EXPECT_EQ(scratch.derive(&square.shape, 0), 0);
    EXPECT_EQ(square.shape.regions, nullptr);
    ASSERT_EQ(scratch.derive(&square.shape, 1), 1);
    const region_list_t *r = pair_shape_regions(&square.shape);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1);
    ASSERT_EQ(r->items[0].span_count, 1);
    EXPECT_EQ(r->items[0].spans[0].first, 0);
    EXPECT_EQ(r->items[0].spans[0].last, 3);
    EXPECT_EQ(r->items[0].vertex_total, 4);
    // A second derivation keeps the stored list.
    ASSERT_EQ(scratch.derive(&square.shape, 1), 1);
    EXPECT_EQ(pair_shape_regions(&square.shape), r);
}

// The regions of every seeded random outline: convex, spans sorted and inside the outline's
// index range. An L is cut at its reflex corner into two parts that both keep the corner; the
// corner facing it lies between the two cuts and in neither.
TEST(PairClusters, RegionsOfRandomOutlinesAreConvexAndShareTheirCutVertices)
{
    std::mt19937 rng(31337);
    Scratch scratch;
    // A comb of 12 teeth: 22 reflex vertices, so its cutting starts in the middle.
    Ring comb = {{0, 0}, {0, 1000}};
    for (int32_t t = 0; t < 12; t++) {
        const int32_t x = 200 * t;
        if (t > 0)
            comb.push_back({x, 1000});
        comb.push_back({x, 2000});
        comb.push_back({x + 100, 2000});
        comb.push_back({x + 100, 1000});
    }
    comb.push_back({2300, 0});
    // Enough rounds to meet cuts whose rounded ends leave a sliver turned the wrong way.
    for (int round = 0; round < 2000; round++) {
        SCOPED_TRACE(round);
        Outline o(clockwise(round == 0   ? Ring{{0, 0}, {0, 2000}, {1000, 2000}, {1000, 1000},
                                                {2000, 1000}, {2000, 0}}
                            : round == 1 ? comb
                                         : random_simple_polygon(rng, 4 + (int)(rng() % 40))));
        const int32_t n = (int32_t)o.ring.size();
        ASSERT_EQ(scratch.derive(&o.shape, 1), 1);
        const region_list_t *r = pair_shape_regions(&o.shape);
        ASSERT_NE(r, nullptr);
        std::vector<int> uses((size_t)n, 0);
        for (int32_t k = 0; k < r->count; k++) {
            const span_list_t &region = r->items[k];
            ASSERT_GT(region.span_count, 0);
            Ring ring;
            int32_t total = 0;
            for (int32_t i = 0; i < region.span_count; i++) {
                const vertex_span_t s = region.spans[i];
                ASSERT_LE(0, s.first);
                ASSERT_LE(s.first, s.last);
                ASSERT_LT(s.last, n);
                if (i > 0) {
                    ASSERT_GT(s.first, region.spans[i - 1].last + 1);
                }
                for (int32_t v = s.first; v <= s.last; v++) {
                    ring.push_back(o.ring[(size_t)v]);
                    uses[(size_t)v]++;
                }
                total += s.last - s.first + 1;
            }
            EXPECT_EQ(region.vertex_total, total);
            if (ring.size() >= 3 && ring_area2(ring) != 0) {
                EXPECT_TRUE(ring_is_convex_cw(ring, false)) << "region " << k;
            }
        }
        for (int32_t k = 1; k < r->count; k++) {
            EXPECT_LE(region_compare(&r->items[k - 1], &r->items[k]), 0);
        }
        if (round == 0) {
            // The L's reflex corner lies in both parts, the corner facing it in neither.
            const size_t corner = (size_t)(std::find(o.ring.begin(), o.ring.end(), point_t{1000, 1000}) -
                                           o.ring.begin());
            const size_t facing = (size_t)(std::find(o.ring.begin(), o.ring.end(), point_t{0, 0}) -
                                           o.ring.begin());
            EXPECT_EQ(uses[corner], 2);
            EXPECT_EQ(uses[facing], 0);
            EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 1);
            EXPECT_EQ(r->count, 2);
        }
    }
}

// Mode 0 on a hand-set cluster outline: the regions as (first, last) spans, or a failure.
struct ClusterCase {
    const char *name;
    Ring outline;
    Ring cluster;
    int result;
    std::vector<std::vector<std::pair<int, int>>> regions;
};

std::vector<std::vector<std::pair<int, int>>> region_spans(const region_list_t *r)
{
    std::vector<std::vector<std::pair<int, int>>> out((size_t)r->count);
    for (int32_t k = 0; k < r->count; k++)
        for (int32_t i = 0; i < r->items[k].span_count; i++)
            out[(size_t)k].emplace_back(r->items[k].spans[i].first, r->items[k].spans[i].last);
    return out;
}

TEST(PairClusters, ModeZeroFollowsTheClusterOutline)
{
    const Ring square = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
    const Ring l_shape = {{0, 0}, {0, 2000}, {1000, 2000}, {1000, 1000}, {2000, 1000}, {2000, 0}};
    const ClusterCase cases[] = {
        {"square on itself", square, square, 1, {{{0, 0}}, {{1, 1}}, {{2, 2}}, {{3, 3}}}},
        // The L's bay between its two outer corners is one region of the edges into and out of
        // the reflex corner.
        {"L in its hull", l_shape, {{0, 0}, {0, 2000}, {1000, 2000}, {2000, 1000}, {2000, 0}}, 1,
         {{{0, 0}}, {{1, 1}}, {{2, 3}}, {{4, 4}}, {{5, 5}}}},
        // A cluster vertex off the outline maps to the nearest outline vertex.
        {"nearest", square, {{3, -2}, {0, 1000}, {1000, 1000}, {1000, 0}}, 1,
         {{{0, 0}}, {{1, 1}}, {{2, 2}}, {{3, 3}}}},
        // A vertex just beyond a cluster edge stands in for the cluster there: the cluster
        // stays convex with it, so the derivation goes on.
        {"bump out, convex", {{0, 0}, {0, 1000}, {500, 1100}, {1000, 1000}, {1000, 0}}, square, 1,
         {{{0, 0}}, {{1, 1}}, {{2, 2}}, {{3, 3}}, {{4, 4}}}},
        // One that would leave the cluster turning the wrong way at its corner fails.
        {"bump out, reflex", {{0, 0}, {0, 1000}, {-100, 1100}, {1000, 1000}, {1000, 0}}, square, 0, {}},
        // A second stand-in on the same cluster edge fails.
        {"two bumps", {{0, 0}, {0, 1000}, {300, 1100}, {500, 1000}, {700, 1100}, {1000, 1000}, {1000, 0}},
         square, 0, {}},
        // A cluster running the other way round does not follow the outline.
        {"reversed cluster", square, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, 0, {}},
    };
    for (const ClusterCase &c : cases) {
        SCOPED_TRACE(c.name);
        Outline o(c.outline);
        Scratch scratch;
        ASSERT_EQ(polygon_set_points(&scratch.s->cluster, (int32_t)c.cluster.size(), c.cluster.data()), 1);
        ASSERT_EQ(scratch.derive(&o.shape, 0), c.result);
        if (c.result == 0) {
            EXPECT_EQ(o.shape.regions, nullptr);
            continue;
        }
        ASSERT_NE(o.shape.regions, nullptr);
        EXPECT_EQ(region_spans(o.shape.regions), c.regions);
    }
}

// Mode 0 with each seeded random outline's hull as the cluster: it always succeeds; every hull
// edge that is an outline edge is a one-vertex region; every region is convex (a bay runs with
// the free space on its left), its spans sorted and inside the outline, and no region reaches
// past a hull vertex into the next bay.
TEST(PairClusters, ModeZeroRegionsOfRandomOutlinesInTheirHulls)
{
    std::mt19937 rng(2718);
    Scratch scratch;
    for (int round = 0; round < 300; round++) {
        SCOPED_TRACE(round);
        Outline o(clockwise(random_simple_polygon(rng, 4 + (int)(rng() % 40))));
        const int32_t n = (int32_t)o.ring.size();
        Ring hull = reference_hull_corners(o.ring);
        std::reverse(hull.begin(), hull.end());
        // Start the cluster at a random corner.
        std::rotate(hull.begin(), hull.begin() + (long)(rng() % hull.size()), hull.end());
        std::vector<int32_t> corner;
        std::vector<int32_t> bay((size_t)n, -1); // the hull corner each outline vertex follows
        for (const point_t &h : hull)
            corner.push_back((int32_t)(std::find(o.ring.begin(), o.ring.end(), h) - o.ring.begin()));
        for (size_t k = 0; k < corner.size(); k++)
            for (int32_t v = corner[k]; v != corner[(k + 1) % corner.size()]; v = (v + 1) % n)
                bay[(size_t)v] = (int32_t)k;
        ASSERT_EQ(polygon_set_points(&scratch.s->cluster, (int32_t)hull.size(), hull.data()), 1);
        ASSERT_EQ(scratch.derive(&o.shape, 0), 1);
        const region_list_t *r = pair_shape_regions(&o.shape);
        ASSERT_NE(r, nullptr);
        std::vector<int> single((size_t)n, 0);
        for (int32_t k = 0; k < r->count; k++) {
            const span_list_t &region = r->items[k];
            ASSERT_GT(region.span_count, 0);
            Ring ring;
            int32_t total = 0;
            std::vector<int32_t> bays;
            for (int32_t i = 0; i < region.span_count; i++) {
                const vertex_span_t s = region.spans[i];
                ASSERT_LE(0, s.first);
                ASSERT_LE(s.first, s.last);
                ASSERT_LT(s.last, n);
                if (i > 0) {
                    ASSERT_GT(s.first, region.spans[i - 1].last + 1);
                }
                for (int32_t v = s.first; v <= s.last; v++) {
                    ring.push_back(o.ring[(size_t)v]);
                    bays.push_back(bay[(size_t)v]);
                }
                total += s.last - s.first + 1;
            }
            EXPECT_EQ(region.vertex_total, total);
            EXPECT_EQ(std::count(bays.begin(), bays.end(), bays[0]), (long)bays.size()) << "region " << k;
            if (total == 1)
                single[(size_t)region.spans[0].first]++;
            std::reverse(ring.begin(), ring.end());
            if (ring.size() >= 3 && ring_area2(ring) != 0) {
                EXPECT_TRUE(ring_is_convex_cw(ring, false)) << "region " << k;
            }
        }
        for (int32_t k = 1; k < r->count; k++) {
            EXPECT_LE(region_compare(&r->items[k - 1], &r->items[k]), 0);
        }
        for (size_t k = 0; k < corner.size(); k++) {
            if ((corner[k] + 1) % n == corner[(k + 1) % corner.size()]) {
                EXPECT_EQ(single[(size_t)corner[k]], 1) << "hull edge from " << corner[k];
            }
        }
    }
}

// The cluster outline of two seeded random outlines is the hull of their vertex differences
// (brute force), clockwise and moved to the origin.
TEST(PairClusters, ClusterOutlineIsTheHullOfTheDifferences)
{
    std::mt19937 rng(1618);
    Scratch scratch;
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        const Ring a = clockwise(random_simple_polygon(rng, 3 + (int)(rng() % 30)));
        const Ring b = clockwise(random_simple_polygon(rng, 3 + (int)(rng() % 30)));
        Contour ca(a), cb(b);
        ASSERT_EQ(pair_cluster_outline_of(scratch.s, &ca.p, &cb.p), 1);
        Ring differences;
        for (const point_t &p : a)
            for (const point_t &q : b)
                differences.push_back({p.x - q.x, p.y - q.y});
        Ring expected = reference_hull_corners(differences);
        int32_t min_x = INT32_MAX, min_y = INT32_MAX;
        for (const point_t &p : expected) {
            min_x = std::min(min_x, p.x);
            min_y = std::min(min_y, p.y);
        }
        for (point_t &p : expected)
            p = {p.x - min_x, p.y - min_y};
        const Ring cluster(scratch.s->cluster.points, scratch.s->cluster.points + scratch.s->cluster.count);
        EXPECT_TRUE(ring_is_convex_cw(cluster, false));
        EXPECT_EQ(reference_hull_corners(cluster), expected);
        EXPECT_EQ(scratch.s->cluster.min_x, 0);
        EXPECT_EQ(scratch.s->cluster.min_y, 0);
    }
    // An empty outline gives no cluster outline, and mode 0 then derives nothing.
    Contour empty, one(Ring{{0, 0}, {0, 10}, {10, 10}, {10, 0}});
    EXPECT_EQ(pair_cluster_outline_of(scratch.s, &empty.p, &one.p), 0);
    EXPECT_EQ(scratch.s->cluster.count, 0);
}

// Mode 0 end to end: the pair shape of two seeded random pieces, with the cluster outline of the
// same pieces, is cut into convex regions inside the outline's index range.
TEST(PairClusters, ModeZeroRegionsOfRandomPairShapes)
{
    std::mt19937 rng(5050);
    Modules modules;
    pair_workspace_t w;
    ASSERT_EQ(pair_workspace_init(&w, 0), 1);
    Scratch scratch;
    int bays = 0; // regions of more than one vertex: the pieces were not all convex
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        const Ring a = clockwise(random_simple_polygon(rng, 3 + (int)(rng() % 16)));
        const Ring b = clockwise(random_simple_polygon(rng, 3 + (int)(rng() % 16)));
        Contour ca(a), cb(b);
        polygon_update_box(&ca.p);
        polygon_update_box(&cb.p);
        part_list_t pa, pb;
        part_list_init(&pa);
        part_list_init(&pb);
        decompose(a, modules, &pa);
        decompose(b, modules, &pb);
        ASSERT_EQ(part_list_sort(&pa), 1);
        ASSERT_EQ(part_list_sort(&pb), 1);
        w.first = {&ca.p, nullptr, &pa};
        w.second = {&cb.p, nullptr, &pb};
        nfp_shape_t shape;
        std::memset(&shape, 0, sizeof(shape));
        ASSERT_EQ(pair_shape_from_parts(&w, &pa, &pb, &shape), 1);
        part_list_free(&pa);
        part_list_free(&pb);
        const int32_t n = shape.outline.point_count;
        ASSERT_EQ(pair_cluster_outline_of(scratch.s, &ca.p, &cb.p), 1);
        const int derived = scratch.derive(&shape, 0);
        EXPECT_EQ(derived, 1);
        if (derived == 1) {
            const Ring outline(shape.outline.points, shape.outline.points + n);
            const region_list_t *r = pair_shape_regions(&shape);
            ASSERT_NE(r, nullptr);
            ASSERT_GT(r->count, 0);
            for (int32_t k = 0; k < r->count; k++) {
                const span_list_t &region = r->items[k];
                Ring ring;
                for (int32_t i = 0; i < region.span_count; i++) {
                    const vertex_span_t s = region.spans[i];
                    ASSERT_TRUE(0 <= s.first && s.first <= s.last && s.last < n);
                    for (int32_t v = s.first; v <= s.last; v++)
                        ring.push_back(outline[(size_t)v]);
                }
                bays += ring.size() > 1;
                std::reverse(ring.begin(), ring.end());
                if (ring.size() >= 3 && ring_area2(ring) != 0) {
                    EXPECT_TRUE(ring_is_convex_cw(ring, false)) << "region " << k;
                }
            }
        }
        pair_shape_free(&shape);
    }
    pair_workspace_free(&w);
    EXPECT_GT(bays, 20);
}

// Eight threads derive the regions of the same shapes, each with its own scratch and the one
// lock of the cache: every shape ends with one list, and nothing leaks.
TEST(PairClusters, ThreadsStoreOneListPerShape)
{
    std::mt19937 rng(4242);
    std::vector<std::unique_ptr<Outline>> shapes;
    for (int i = 0; i < 24; i++)
        shapes.emplace_back(new Outline(clockwise(random_simple_polygon(rng, 6 + (int)(rng() % 30)))));
    os_critical_section_t *lock = os_critical_section_create();
    ASSERT_NE(lock, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    // What each thread read back after each derivation: the first list stored, never a later one.
    std::vector<std::vector<const region_list_t *>> seen(8, std::vector<const region_list_t *>(shapes.size()));
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            Scratch scratch;
            scratch.s->store_lock = lock;
            for (int pass = 0; pass < 3; pass++)
                for (size_t i = 0; i < shapes.size(); i++) {
                    const size_t k = (i + (size_t)t * 3) % shapes.size();
                    failures[(size_t)t] += scratch.derive(&shapes[k]->shape, 1) != 1;
                    const region_list_t *r = pair_shape_regions(&shapes[k]->shape);
                    failures[(size_t)t] += r == nullptr || r->count < 1;
                    failures[(size_t)t] += pass > 0 && r != seen[(size_t)t][k];
                    seen[(size_t)t][k] = r;
                }
        });
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; t++) {
        EXPECT_EQ(failures[(size_t)t], 0) << t;
        for (size_t k = 0; k < shapes.size(); k++)
            EXPECT_EQ(seen[(size_t)t][k], pair_shape_regions(&shapes[k]->shape)) << t << " " << k;
    }
    // The stored list equals a fresh derivation's.
    Scratch check;
    for (auto &o : shapes) {
        const region_list_t *r = pair_shape_regions(&o->shape);
        ASSERT_NE(r, nullptr);
        Outline fresh(o->ring);
        ASSERT_EQ(check.derive(&fresh.shape, 1), 1);
        ASSERT_EQ(fresh.shape.regions->count, r->count);
    }
    os_critical_section_free(lock);
}

} // namespace
