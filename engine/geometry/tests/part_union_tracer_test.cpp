// Part-union sums and probe positions: sums of convex parts checked against the brute-force hull
// of the pairwise vertex differences, their pocket labels, the traced union of the sums of
// concave pieces, and the probe count and positions along an edge.
#include "contour_hull.h"
#include "convex_decomposer.h"
#include "index_list.h"
#include "part_sum_cover.h"
#include "part_union_tracer.h"
#include "polygon.h"
#include "vertex_filters.h"

#include "contour_fuzz_support.h"
#include "random_polygons.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

struct TracerParts {
    part_list_t list;
    TracerParts()
    {
        part_list_init(&list);
    }
    ~TracerParts()
    {
        part_list_free(&list);
    }
    void add(const Ring &ring)
    {
        Contour c(ring);
        ASSERT_EQ(1, part_list_add(&list, &c.p));
    }
};

struct TracerHandle {
    outline_tracer_t *t = outline_tracer_create();
    ~TracerHandle()
    {
        outline_tracer_free(t);
    }
};

// The outlines and marks of two tracers' last walks, the same or not.
::testing::AssertionResult same_walk(const outline_tracer_t *a, const outline_tracer_t *b)
{
    const Ring ra(a->result.points, a->result.points + a->result.count);
    const Ring rb(b->result.points, b->result.points + b->result.count);
    if (ra != rb)
        return ::testing::AssertionFailure() << "outlines of " << ra.size() << " and " << rb.size()
                                             << " points differ";
    if (std::vector<int32_t>(a->marks, a->marks + a->mark_count) !=
        std::vector<int32_t>(b->marks, b->marks + b->mark_count))
        return ::testing::AssertionFailure() << "marks differ";
    return ::testing::AssertionSuccess();
}

Ring loop_ring(const tracer_loop_t &loop)
{
    Ring r;
    for (int32_t k = 0; k < loop.count; k++)
        r.push_back(loop.edges[k].head.start);
    return r;
}

// The hull of all differences p - q, clockwise, starting at its highest vertex (largest y, then
// largest x).
Ring reference_sum(const Ring &p, const Ring &q)
{
    Ring d;
    for (const point_t a : p)
        for (const point_t b : q)
            d.push_back(pt(a.x - b.x, a.y - b.y));
    Ring h = reference_hull_corners(d);
    std::reverse(h.begin(), h.end());
    const auto top = std::max_element(h.begin(), h.end(), [](point_t a, point_t b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    std::rotate(h.begin(), top, h.end());
    return h;
}

// 1 when (ux, uy) runs the same way as (vx, vy).
bool runs_along(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return ux * vy == uy * vx && ux * vx + uy * vy > 0;
}

Ring random_shifted_convex(std::mt19937 &rng, int points, int spread)
{
    std::uniform_int_distribution<int> coord(-spread, spread), shift(-5 * spread, 5 * spread);
    for (;;) {
        Ring cloud;
        const int dx = shift(rng), dy = shift(rng);
        for (int i = 0; i < points; i++)
            cloud.push_back(pt(dx + coord(rng), dy + coord(rng)));
        Ring h = reference_hull_corners(cloud);
        if (h.size() >= 3) {
            std::reverse(h.begin(), h.end());
            return h;
        }
    }
}

// ---- Sums --------------------------------------------------------------------------------------

TEST(PartSums, FourAndThreeEdgesGiveSevenPointsLessOnePerSharedDirection)
{
    TracerHandle tr;
    ASSERT_NE(nullptr, tr.t);
    const Ring square = {pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)};
    const struct {
        Ring triangle;
        size_t points;
    } cases[] = {
        {{pt(0, 0), pt(3, 7), pt(8, 1)}, 7}, // no edge runs like a square's once reflected
        {{pt(0, 0), pt(0, 5), pt(6, 2)}, 6}, // its up edge, reflected, runs down like the square's
        {{pt(0, 0), pt(0, 5), pt(5, 0)}, 5}, // and its left edge, reflected, runs right
    };
    for (const auto &k : cases) {
        TracerParts a, b;
        a.add(square);
        b.add(k.triangle);
        ASSERT_EQ(1, part_sums_to_loops(tr.t, &a.list, &b.list));
        ASSERT_EQ(1, tr.t->loop_count);
        EXPECT_EQ(&tr.t->loops[0], tr.t->order[0]);
        EXPECT_EQ(0, tr.t->loops[0].prepared);
        const Ring sum = loop_ring(tr.t->loops[0]);
        EXPECT_EQ(k.points, sum.size());
        EXPECT_EQ(reference_sum(square, k.triangle), sum);
    }
}

// Random convex part pairs against the brute-force hull of the vertex differences, with the box
// and every label checked against the part edge the loop edge came from.
TEST(PartSums, MatchTheHullOfVertexDifferences)
{
    TracerHandle tr;
    ASSERT_NE(nullptr, tr.t);
    std::mt19937 rng(1125);
    std::uniform_int_distribution<int> points(3, 14), spread(3, 100000), coin(0, 1);
    int merged_labels = 0;
    for (int round = 0; round < 500; round++) {
        TracerParts a, b;
        std::vector<Ring> ra, rb;
        const int na = 1 + round % 3, nb = 1 + round % 2;
        // Small spreads make parallel edges of equal direction common.
        const int s = round % 4 == 0 ? 3 : spread(rng);
        for (int i = 0; i < na; i++) {
            ra.push_back(random_shifted_convex(rng, points(rng), s));
            a.add(ra.back());
        }
        for (int i = 0; i < nb; i++) {
            rb.push_back(random_shifted_convex(rng, points(rng), s));
            b.add(rb.back());
        }
        // Pocket labels on some edges of both lists (small spreads included, where edges merge).
        const bool labelled = (round / 4) % 2 == 1;
        for (part_list_t *list : {&a.list, &b.list}) {
            list->pocket_edges = labelled;
            for (int32_t i = 0; labelled && i < list->count; i++)
                for (int32_t e = 0; e < list->parts[i].count; e++)
                    if (coin(rng))
                        list->parts[i].edges[e].flags =
                            PART_EDGE_POCKET | (uint32_t)(e % 200) << PART_EDGE_POCKET_INDEX_SHIFT |
                            (uint32_t)i << PART_EDGE_CONTOUR_INDEX_SHIFT;
        }
        ASSERT_EQ(1, part_sums_to_loops(tr.t, &a.list, &b.list));
        ASSERT_EQ(na * nb, tr.t->loop_count);
        for (int i = 0; i < na; i++) {
            for (int j = 0; j < nb; j++) {
                const tracer_loop_t &loop = tr.t->loops[i * nb + j];
                const Ring sum = loop_ring(loop);
                ASSERT_EQ(reference_sum(ra[i], rb[j]), sum) << round;
                int32_t min_x = sum[0].x, max_x = sum[0].x, min_y = sum[0].y, max_y = sum[0].y;
                for (const point_t p : sum) {
                    min_x = std::min(min_x, p.x);
                    max_x = std::max(max_x, p.x);
                    min_y = std::min(min_y, p.y);
                    max_y = std::max(max_y, p.y);
                }
                EXPECT_EQ(min_x, loop.min_x);
                EXPECT_EQ(max_y, loop.max_y);
                EXPECT_EQ(min_y, loop.min_y);
                EXPECT_EQ(max_x, loop.max_x);
                if (!labelled)
                    continue;
                const convex_part_t &p = a.list.parts[i], &q = b.list.parts[j];
                for (size_t k = 0; k < sum.size(); k++) {
                    const point_t u = sum[k], v = sum[(k + 1) % sum.size()];
                    const int64_t dx = (int64_t)v.x - u.x, dy = (int64_t)v.y - u.y;
                    // The label of the part edge running this way (the second part's reflected);
                    // where one edge of each runs this way, the first's when it is a pocket
                    // edge, else the second's; both pocket edges give both pockets.
                    const part_edge_t *from_p = nullptr, *from_q = nullptr;
                    for (int32_t e = 0; e < p.count; e++)
                        if (runs_along(p.edges[e].dx, p.edges[e].dy, dx, dy))
                            from_p = &p.edges[e];
                    for (int32_t e = 0; e < q.count; e++)
                        if (runs_along(-(int64_t)q.edges[e].dx, -(int64_t)q.edges[e].dy, dx, dy))
                            from_q = &q.edges[e];
                    ASSERT_TRUE(from_p != nullptr || from_q != nullptr) << round;
                    uint32_t expected;
                    if (from_p != nullptr && from_q != nullptr &&
                        (from_p->flags & from_q->flags & PART_EDGE_POCKET))
                        expected = (from_p->flags & 0x1ffu) | 0x80000000u | PART_UNION_LABEL_BOTH |
                                   PART_UNION_LABEL_POCKET(from_q->flags)
                                       << PART_UNION_LABEL_SECOND_SHIFT;
                    else if (from_p != nullptr &&
                             (from_q == nullptr || (from_p->flags & PART_EDGE_POCKET)))
                        expected = from_p->flags | ((from_p->flags & PART_EDGE_POCKET) ? 0x80000000u : 0);
                    else
                        expected = from_q->flags;
                    EXPECT_EQ(expected, (uint32_t)loop.labels[k]) << round << " edge " << k;
                    merged_labels += from_p != nullptr && from_q != nullptr && expected != 0;
                }
            }
        }
    }
    EXPECT_GT(merged_labels, 10);
}

// ---- The union of the sums of concave pieces -----------------------------------------------------

TEST(PartSums, TracedUnionOfConcavePiecesIsSimpleClockwiseAndCoversEverySum)
{
    TracerHandle tr;
    Modules modules;
    ASSERT_NE(nullptr, tr.t);
    std::mt19937 rng(11253);
    std::uniform_int_distribution<int> size(5, 14);
    int several = 0;
    for (int round = 0; round < 60; round++) {
        TracerParts a, b;
        decompose(clockwise(random_star(rng, size(rng), 20000, 100000)), modules, &a.list);
        decompose(clockwise(random_star(rng, size(rng), 20000, 100000)), modules, &b.list);
        several += a.list.count > 1 && b.list.count > 1;
        ASSERT_EQ(1, part_sums_to_loops(tr.t, &a.list, &b.list));
        std::vector<Ring> sums;
        for (int32_t l = 0; l < tr.t->loop_count; l++)
            sums.push_back(loop_ring(tr.t->loops[l]));
        tracer_sort_loops(tr.t);
        ASSERT_TRUE(tracer_start(tr.t) && tracer_walk(tr.t)) << round;
        vertex_filter_t f;
        vertex_filter_init(&f);
        vertices_remove_collinear_chained(&f, &tr.t->result, tr.t->marks);
        contour_remove_degenerate(&tr.t->result, &f, 1);
        vertex_filter_free(&f);
        const Ring out(tr.t->result.points, tr.t->result.points + tr.t->result.count);
        ASSERT_GE(out.size(), 3u) << round;
        EXPECT_LT(ring_area2(out), 0) << round;
        EXPECT_EQ(0, contour_crossing_kind(out, 1.5)) << round;
        for (const Ring &sum : sums)
            for (const point_t p : sum)
                EXPECT_TRUE(reference_on_boundary(out, p) || reference_inside(out, p)) << round << " " << p;
    }
    EXPECT_GT(several, 20);
}

// A union of many sums finds the loops near each edge in the loop tree. The outline and the marks
// must be those of the scan over every loop in order, ties between continuations included: stars
// with notches, some on a coarse grid (shared vertices, collinear and axis-parallel edges).
TEST(PartSums, TreeWalksOfManySumsGiveTheOutlineOfTheScan)
{
    TracerHandle tree, scan;
    Modules modules;
    ASSERT_NE(nullptr, tree.t);
    ASSERT_NE(nullptr, scan.t);
    scan.t->scan_every_edge = 1;
    std::mt19937 rng(991);
    std::uniform_int_distribution<int> size(12, 40);
    int treed = 0;
    for (int round = 0; round < 40; round++) {
        const int r_min = round % 2 ? 90000 : 20000;
        Ring ra = random_star(rng, size(rng), r_min, 100000), rb = random_star(rng, size(rng), r_min, 100000);
        if (round % 4 == 3) {
            // Coarse coordinates: many vertices and edges of the sums coincide.
            for (Ring *r : {&ra, &rb})
                for (point_t &p : *r)
                    p = pt(p.x / 20000 * 20000, p.y / 20000 * 20000);
            if (!ring_is_simple(ra) || !ring_is_simple(rb))
                continue;
        }
        TracerParts a, b;
        decompose(clockwise(ra), modules, &a.list);
        decompose(clockwise(rb), modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        for (TracerHandle *h : {&tree, &scan}) {
            ASSERT_EQ(1, part_sums_to_loops(h->t, &a.list, &b.list)) << where;
            tracer_sort_loops(h->t);
            ASSERT_EQ(1, tracer_start(h->t)) << where;
        }
        treed += tree.t->loop_tree_loops > 0;
        const int walked = tracer_walk(tree.t);
        ASSERT_EQ(walked, tracer_walk(scan.t)) << where;
        ASSERT_EQ(tree.t->failed, scan.t->failed) << where;
        ASSERT_TRUE(same_walk(tree.t, scan.t)) << where;
        ASSERT_EQ(tracer_walk_bound(tree.t), tracer_walk_bound(scan.t)) << where;
    }
    EXPECT_GT(treed, 20);
}

// A star of n thin spikes round the origin: its parts are long thin wedges, and the boxes of their
// sums, and of the edges of those that can lie on the union's outline, meet many others.
Ring spiky_star(int n, int32_t inner, int32_t outer, double turn)
{
    Ring r;
    for (int k = 0; k < 2 * n; k++) {
        const double a = turn + M_PI * k / n;
        const double radius = k % 2 ? inner : outer;
        r.push_back(pt((int32_t)std::lround(radius * std::cos(a)), (int32_t)std::lround(radius * std::sin(a))));
    }
    return clockwise(r);
}

// A part sum cover for a test's lifetime.
struct CoverHandle {
    part_sum_cover_t c;
    CoverHandle() { part_sum_cover_init(&c); }
    ~CoverHandle() { part_sum_cover_free(&c); }
};

// Walks `scan` over every sum of a and b; `edges` (an edge-tree tracer) must then walk as the scan
// over every sum and over the outer sums the cover keeps. Counts the walks that used the edge
// tree, those of them that used reach marks, and their loops of the tree's whole-loop length;
// the scan's result is the return value.
int expect_edge_walks_as_scan(outline_tracer_t *scan, outline_tracer_t *edges,
                              part_sum_cover_t *cover, const part_list_t *a,
                              const part_list_t *b, const std::string &where, int *treed,
                              int *reached, int *whole)
{
    EXPECT_EQ(1, part_sums_to_loops(scan, a, b)) << where;
    tracer_sort_loops(scan);
    EXPECT_EQ(1, tracer_start(scan)) << where;
    const int walked = tracer_walk(scan);
    for (int reach = 0; reach <= 1; reach++) {
        const std::string at = where + (reach ? " (outer sums)" : " (every sum)");
        if (reach)
            EXPECT_EQ(1, part_sum_cover_outer_loops(cover, a, b, edges)) << at;
        else
            EXPECT_EQ(1, part_sums_to_loops(edges, a, b)) << at;
        tracer_sort_loops(edges);
        EXPECT_EQ(1, tracer_start(edges)) << at;
        EXPECT_EQ(walked, tracer_walk(edges)) << at;
        EXPECT_EQ(scan->failed, edges->failed) << at;
        EXPECT_TRUE(same_walk(scan, edges)) << at;
        *treed += edges->edge_tree_ready;
        *reached += edges->edge_tree_ready && edges->use_reach;
        for (int32_t l = 0; l < edges->loop_count; l++)
            *whole += edges->edge_tree_ready && edges->loops[l].count >= OUTLINE_TRACER_TREE_EDGES;
        edges->use_reach = 0;
    }
    return walked;
}

// Walks through the edge tree, built at the first step, over every sum or over the sums the
// outer walk keeps (their reach edges only) give the outline and marks of the scan over every
// loop and edge in order, ties between continuations included; over every sum they prepare and
// mark visited the loops and edges the walk through the loop tree does (the hole search reads
// them). Pieces: notched stars (some on a coarse grid: shared vertices, collinear and
// axis-parallel edges), stars of thin spikes, and a 70-gon whose sums are longer loops that the
// edge tree holds whole.
TEST(PartSums, EdgeTreeWalksGiveTheOutlineOfTheScan)
{
    TracerHandle scan, loops, edges;
    Modules modules;
    CoverHandle cover_handle;
    ASSERT_NE(nullptr, scan.t);
    ASSERT_NE(nullptr, loops.t);
    ASSERT_NE(nullptr, edges.t);
    scan.t->scan_every_edge = 1;
    edges.t->edge_tree_at_once = 1;
    std::mt19937 rng(5077);
    std::uniform_int_distribution<int> size(12, 40), spikes(20, 60);
    std::uniform_real_distribution<double> turn(0, 1);
    int treed = 0, reached = 0, whole = 0;
    for (int round = 0; round < 48; round++) {
        const std::string where = "round " + std::to_string(round);
        Ring ra, rb;
        if (round % 3 == 1) {
            ra = spiky_star(spikes(rng), 80000, 100000, turn(rng));
            rb = spiky_star(spikes(rng), 85000, 100000, turn(rng));
        } else {
            const int r_min = round % 2 ? 90000 : 20000;
            ra = random_star(rng, size(rng), r_min, 100000);
            rb = random_star(rng, size(rng), r_min, 100000);
            if (round % 6 == 3) {
                for (Ring *r : {&ra, &rb})
                    for (point_t &p : *r)
                        p = pt(p.x / 20000 * 20000, p.y / 20000 * 20000);
                if (!ring_is_simple(ra) || !ring_is_simple(rb))
                    continue;
            }
            ra = clockwise(ra);
            rb = clockwise(rb);
        }
        if (round % 8 == 5)
            rb = spiky_star(35, 100000, 100000, turn(rng)); // one convex part of 70 edges
        TracerParts a, b;
        decompose(ra, modules, &a.list);
        decompose(rb, modules, &b.list);
        const int walked = expect_edge_walks_as_scan(scan.t, edges.t, &cover_handle.c, &a.list,
                                                     &b.list, where, &treed, &reached, &whole);
        ASSERT_FALSE(::testing::Test::HasFailure()) << where;
        // The loop tree's walk over every sum, loop by loop against the edge tree's.
        ASSERT_EQ(1, part_sums_to_loops(loops.t, &a.list, &b.list)) << where;
        tracer_sort_loops(loops.t);
        ASSERT_EQ(1, tracer_start(loops.t)) << where;
        ASSERT_EQ(walked, tracer_walk(loops.t)) << where;
        ASSERT_EQ(1, part_sums_to_loops(edges.t, &a.list, &b.list)) << where;
        tracer_sort_loops(edges.t);
        ASSERT_EQ(1, tracer_start(edges.t)) << where;
        ASSERT_EQ(walked, tracer_walk(edges.t)) << where;
        for (int32_t l = 0; l < loops.t->loop_count; l++) {
            const tracer_loop_t &x = loops.t->loops[l], &y = edges.t->loops[l];
            ASSERT_EQ(x.prepared, y.prepared) << where << " loop " << l;
            for (int32_t k = 0; x.prepared && k < x.count; k++)
                ASSERT_EQ(x.edges[k].visited, y.edges[k].visited) << where << " loop " << l;
        }
    }
    EXPECT_GT(treed, 40);
    EXPECT_GT(reached, 10);
    EXPECT_GT(whole, 20);
}

// A histogram of `columns` columns of width `width` whose heights are multiples of `width`, no two
// neighbours alike: axis-parallel edges on a coarse grid.
Ring grid_histogram(std::mt19937 &rng, int columns, int32_t width)
{
    std::uniform_int_distribution<int> level(1, 5);
    Ring r{pt(0, 0)};
    int last = 0;
    for (int c = 0; c < columns; c++) {
        int h = level(rng);
        while (h == last)
            h = level(rng);
        last = h;
        r.push_back(pt(c * width, h * width));
        r.push_back(pt((c + 1) * width, h * width));
    }
    r.push_back(pt(columns * width, 0));
    return clockwise(r);
}

// The edge tree passes over edges by their ends' sides of the current edge's line, which only
// ties decide where sums share lines and vertices: grid histograms against one another and
// against stars snapped to the same grid, over every sum and over the outer sums, must walk as
// the scan over every loop and edge in order.
TEST(PartSums, EdgeTreeWalksAlongSharedLinesGiveTheOutlineOfTheScan)
{
    TracerHandle scan, edges;
    Modules modules;
    CoverHandle cover_handle;
    ASSERT_NE(nullptr, scan.t);
    ASSERT_NE(nullptr, edges.t);
    scan.t->scan_every_edge = 1;
    edges.t->edge_tree_at_once = 1;
    std::mt19937 rng(3301);
    std::uniform_int_distribution<int> columns(4, 14), size(8, 24);
    int treed = 0, reached = 0, whole = 0;
    for (int round = 0; round < 40; round++) {
        const std::string where = "round " + std::to_string(round);
        const Ring ra = grid_histogram(rng, columns(rng), 10000);
        Ring rb;
        if (round % 2) {
            rb = grid_histogram(rng, columns(rng), 10000);
        } else {
            rb = random_star(rng, size(rng), 20000, 100000);
            for (point_t &p : rb)
                p = pt(p.x / 10000 * 10000, p.y / 10000 * 10000);
            if (!ring_is_simple(rb))
                continue;
            rb = clockwise(rb);
        }
        TracerParts a, b;
        decompose(ra, modules, &a.list);
        decompose(rb, modules, &b.list);
        expect_edge_walks_as_scan(scan.t, edges.t, &cover_handle.c, &a.list, &b.list, where,
                                  &treed, &reached, &whole);
        ASSERT_FALSE(::testing::Test::HasFailure()) << where;
    }
    EXPECT_GT(treed, 40);
}

// Sums whose edge starts are left to the loops' preparation: the points kept side by side are
// the sums', the walk gives the outline and marks of sums written whole, and every loop the walk
// prepared holds the starts and zero labels of the written one.
TEST(PartSums, DeferredStartsWalkAsWrittenOnes)
{
    TracerHandle written, deferred;
    Modules modules;
    ASSERT_NE(nullptr, written.t);
    ASSERT_NE(nullptr, deferred.t);
    std::mt19937 rng(6047);
    std::uniform_int_distribution<int> size(12, 40);
    int untouched = 0;
    for (int round = 0; round < 30; round++) {
        Ring ra = random_star(rng, size(rng), round % 2 ? 90000 : 20000, 100000);
        Ring rb = random_star(rng, size(rng), 20000, 100000);
        if (round % 3 == 2)
            rb = Ring{pt(0, 0), pt(0, 30000), pt(30000, 30000), pt(30000, 0)}; // one part
        TracerParts a, b;
        decompose(clockwise(ra), modules, &a.list);
        decompose(clockwise(rb), modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(1, part_sums_to_loops(written.t, &a.list, &b.list)) << where;
        deferred.t->defer_starts = 1;
        ASSERT_EQ(1, part_sums_to_loops(deferred.t, &a.list, &b.list)) << where;
        deferred.t->defer_starts = 0;
        ASSERT_EQ(written.t->loop_count, deferred.t->loop_count) << where;
        for (int32_t l = 0; l < written.t->loop_count; l++) {
            const tracer_loop_t &loop = deferred.t->loops[l];
            ASSERT_NE(nullptr, loop.points) << where;
            ASSERT_EQ(loop_ring(written.t->loops[l]), Ring(loop.points, loop.points + loop.count)) << where;
            Contour polygon;
            ASSERT_EQ(1, tracer_loop_to_polygon(&loop, &polygon.p)) << where;
            ASSERT_EQ(loop_ring(written.t->loops[l]),
                      polygon.points()) << where;
        }
        for (TracerHandle *h : {&written, &deferred}) {
            tracer_sort_loops(h->t);
            ASSERT_EQ(1, tracer_start(h->t)) << where;
        }
        const int walked = tracer_walk(written.t);
        ASSERT_EQ(walked, tracer_walk(deferred.t)) << where;
        ASSERT_TRUE(same_walk(written.t, deferred.t)) << where;
        for (int32_t l = 0; l < written.t->loop_count; l++) {
            const tracer_loop_t &w = written.t->loops[l], &d = deferred.t->loops[l];
            untouched += !d.prepared;
            if (!d.prepared)
                continue;
            ASSERT_EQ(loop_ring(w), loop_ring(d)) << where;
            ASSERT_EQ(std::vector<int32_t>(w.labels, w.labels + w.count),
                      std::vector<int32_t>(d.labels, d.labels + d.count)) << where;
        }
    }
    EXPECT_GT(untouched, 100);
}

// ---- Probes ---------------------------------------------------------------------------------------

TEST(PartUnionProbes, CountIsOddAndBounded)
{
    const struct {
        double length;
        int32_t k;
    } cases[] = {{0, 11},      {3000, 11},  {5499, 11},  {5500, 11},  {6000, 13}, {6499, 13},
                 {30000, 61},  {50499, 101}, {50000, 101}, {60000, 101}, {1e12, 101}, {-5, 11}};
    for (const auto &c : cases)
        EXPECT_EQ(c.k, part_union_probe_count(c.length)) << c.length;
}

// (k - 1) / 2 rounds of a forward and a backward probe: k - 1 distinct positions strictly inside
// the edge, symmetric about its middle, in steps of 1 / k.
TEST(PartUnionProbes, RoundsCoverTheEdgeFromBothEnds)
{
    for (const int32_t k : {11, 101}) {
        std::vector<long double> positions;
        for (int32_t round = 1; round <= (k - 1) / 2; round++) {
            fraction_t forward, backward;
            part_union_probe_fraction(k, round, 0, &forward);
            part_union_probe_fraction(k, round, 1, &backward);
            EXPECT_EQ(INT64_MAX, forward.den);
            EXPECT_EQ(INT64_MAX, backward.den);
            EXPECT_EQ(forward.num, INT64_MAX - backward.num);
            EXPECT_EQ(round * (INT64_MAX / k), forward.num);
            positions.push_back((long double)forward.num / forward.den);
            positions.push_back((long double)backward.num / backward.den);
        }
        std::sort(positions.begin(), positions.end());
        ASSERT_EQ((size_t)(k - 1), positions.size()); // 10 probes for k = 11, 100 for k = 101
        EXPECT_GT(positions.front(), 0.0L);
        EXPECT_LT(positions.back(), 1.0L);
        for (size_t i = 1; i < positions.size(); i++)
            EXPECT_GT(positions[i], positions[i - 1]);
        EXPECT_NEAR(1.0L / k, (double)positions.front(), 1e-12);
    }
}

} // namespace
