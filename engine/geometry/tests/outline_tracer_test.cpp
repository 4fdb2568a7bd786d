// Outline tracer: single-contour cases, the union of several contours, and fuzz runs over random
// and degenerate contours and over overlapping star-shaped loops.
#include "chain_set.h"
#include "outline_tracer.h"
#include "polygon.h"
#include "segment_predicates.h"

#include "contour_fuzz_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using Points = std::vector<point_t>;

struct Tracer {
    outline_tracer_t *t = outline_tracer_create();
    ~Tracer()
    {
        outline_tracer_free(t);
    }
    Points result() const
    {
        return Points(t->result.points, t->result.points + t->result.count);
    }
    // Several contours: loops filled, ordered, started and walked.
    int trace_loops(const std::vector<Points> &loops)
    {
        EXPECT_TRUE(tracer_loops_reserve((int32_t)loops.size(), t));
        for (size_t i = 0; i < loops.size(); i++) {
            Contour c(loops[i]);
            EXPECT_TRUE(tracer_loop_from_polygon(&t->loops[i], &c.p));
        }
        t->loop_count = (int32_t)loops.size();
        tracer_sort_loops(t);
        return tracer_start(t) && tracer_walk(t);
    }
};

// The corner angle at vertex i of a contour, in degrees.
double corner_degrees(const Points &c, size_t i)
{
    const point_t p = c[i], a = c[(i + c.size() - 1) % c.size()], b = c[(i + 1) % c.size()];
    const double cross = ((double)a.x - p.x) * ((double)b.y - p.y) - ((double)a.y - p.y) * ((double)b.x - p.x);
    const double dot = ((double)a.x - p.x) * ((double)b.x - p.x) + ((double)a.y - p.y) * ((double)b.y - p.y);
    return std::fabs(std::atan2(cross, dot)) * 180 / GEOM_PI;
}

// Every vertex of the contours lies inside the outline or within `clearance` of it; with
// needles allowed, a vertex whose corner is sharper than 3 degrees may be missing: where another
// edge crosses such a needle, both crossings can round to one grid point and the tip collapses
// to a zero-width spike, which the cleaning removes.
bool covers(const Points &outline, const std::vector<Points> &contours, int32_t clearance, bool needles = false)
{
    Chains ch(outline, clearance);
    chain_scratch_t s = {};
    s.clearance = clearance;
    bool all = true;
    for (const Points &c : contours) {
        for (size_t i = 0; i < c.size(); i++) {
            if (chain_set_classify_point(&s, &ch.set, c[i].x, c[i].y) == 2)
                all &= needles && corner_degrees(c, i) < 3.0;
        }
    }
    chain_scratch_free(&s);
    return all;
}

TEST(OutlineTracer, SingleContourCases)
{
    const Points square = {pt(0, 1000), pt(1000, 1000), pt(1000, 0), pt(0, 0)};
    const struct {
        Points in, expected;
        const char *what;
    } cases[] = {
        {{pt(1000, 0), pt(0, 0), pt(0, 1000), pt(500, 1000), pt(1000, 1000), pt(1001, 1001)},
         square,
         "clockwise, only cleaned (a straight point and a point within distance 2 go), from its top-left vertex"},
        {{pt(0, 0), pt(1000, 0), pt(1000, 1000), pt(0, 1000)}, square, "counter-clockwise comes back clockwise"},
        {{pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 500), pt(400, 500), pt(500, 600), pt(500, 0)},
         {pt(0, 1000), pt(1000, 1000), pt(1000, 500), pt(500, 500), pt(500, 0), pt(0, 0)},
         "a small loop at a concave corner is left out"},
        {{pt(0, 0), pt(0, 1000), pt(1000, 0), pt(1000, 1000)},
         {pt(0, 1000), pt(500, 500), pt(1000, 1000), pt(1000, 0), pt(500, 500), pt(0, 0)},
         "a bow-tie: both lobes, touching at the crossing"},
        {{pt(0, 0), pt(0, 1000), pt(600, 1000), pt(600, 500), pt(400, 500), pt(400, 1000), pt(1000, 1000),
          pt(1000, 0)},
         square,
         "a loop folded back over one side: the collinear overlap is followed and its joins go"},
        {{pt(0, 0), pt(0, 10), pt(10, 0)}, {pt(0, 0), pt(0, 10), pt(10, 0)}, "a triangle as it is"},
        {{pt(0, 0), pt(10, 0), pt(0, 10)}, {pt(0, 10), pt(10, 0), pt(0, 0)}, "a counter-clockwise triangle reversed"},
    };
    Tracer tr;
    for (const auto &k : cases) {
        Contour c(k.in);
        ASSERT_EQ(outline_tracer_trace(&c.p, tr.t), 1) << k.what;
        EXPECT_EQ(tr.result(), k.expected) << k.what;
        EXPECT_EQ(tr.t->result.min_x, 0) << k.what;
        EXPECT_LE(polygon_signed_area(&tr.t->result), 0) << k.what;
    }
}

TEST(OutlineTracer, CrossOfTwoRectanglesGivesTheTwelveCornerUnion)
{
    Tracer tr;
    const Points wide = {pt(0, 100), pt(0, 200), pt(300, 200), pt(300, 100)};
    const Points tall = {pt(100, 0), pt(100, 300), pt(200, 300), pt(200, 0)};
    ASSERT_TRUE(tr.trace_loops({wide, tall}));
    EXPECT_EQ(tr.result(), (Points{pt(0, 200), pt(100, 200), pt(100, 300), pt(200, 300), pt(200, 200),
                                   pt(300, 200), pt(300, 100), pt(200, 100), pt(200, 0), pt(100, 0),
                                   pt(100, 100), pt(0, 100)}));
    // Rectangles sharing a side become one: the joins on the shared line are marked.
    ASSERT_TRUE(tr.trace_loops({{pt(0, 0), pt(0, 100), pt(100, 100), pt(100, 0)},
                                {pt(100, 0), pt(100, 100), pt(200, 100), pt(200, 0)}}));
    const Points joined = tr.result();
    ASSERT_EQ(joined.size(), tr.t->mark_count);
    int marked = 0;
    for (int32_t i = 0; i < tr.t->mark_count; i++)
        marked += tr.t->marks[i];
    EXPECT_EQ(marked, 2) << "the points where the walk ran on straight";
    vertex_filter_t f;
    vertex_filter_init(&f);
    vertices_remove_collinear_chained(&f, &tr.t->result, tr.t->marks);
    vertex_filter_free(&f);
    EXPECT_EQ(tr.result(), (Points{pt(0, 100), pt(200, 100), pt(200, 0), pt(0, 0)}));
}

// A single contour: the walk always ends, comes back clockwise, and leaves nothing the contour
// covers outside. Away from the rounding unit (scales of 100 and 1000) it never crosses itself;
// it may touch itself where the figure pinches, and where the input runs back over one of its
// own edges the outline may keep that zero-width stretch as a hair.
TEST(OutlineTracer, FuzzSingleContours)
{
    Tracer tr;
    std::mt19937 rng(1);
    int checked = 0, hairs = 0;
    for (int round = 0; round < 40000; round++) {
        const Points raw = fuzz_contour(rng, round);
        Contour c(raw);
        const int ok = outline_tracer_trace(&c.p, tr.t);
        const Points cleaned = c.points(), out = tr.result();
        ASSERT_EQ(ok, 1) << "round " << round;
        ASSERT_LE(polygon_signed_area(&tr.t->result), 0) << "round " << round;
        if (round % 3 == 1 || out.size() < 4)
            continue; // scale 7: crossings of the input closer than the rounding unit
        checked++;
        const int kind = contour_crossing_kind(out, 1.5);
        if (kind == 3) {
            ASSERT_TRUE(has_collinear_overlap(cleaned)) << "round " << round;
            hairs++;
        } else {
            ASSERT_EQ(kind, 0) << "round " << round;
        }
        ASSERT_TRUE(covers(out, {cleaned}, 2, true)) << "round " << round;
    }
    EXPECT_GT(checked, 20000);
    EXPECT_LT(hairs, 40);
}

// Several overlapping star-shaped loops around one centre: their union is star-shaped too, so
// the outline must hold every vertex of every loop.
TEST(OutlineTracer, FuzzUnionsOfLoops)
{
    Tracer tr;
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> count(3, 12), loops(2, 4), radius(200, 5000);
    // Gaps below half a turn: every loop holds the centre and runs clockwise.
    std::uniform_real_distribution<double> turn(0.6, 1.0);
    for (int round = 0; round < 3000; round++) {
        std::vector<Points> parts;
        const int k = loops(rng);
        for (int l = 0; l < k; l++) {
            const int n = count(rng);
            std::vector<double> angles;
            double a = 0;
            for (int i = 0; i < n; i++) {
                a += turn(rng);
                angles.push_back(a);
            }
            Points loop;
            for (int i = n - 1; i >= 0; i--) { // decreasing angle: clockwise
                const double phi = 2 * GEOM_PI * angles[i] / a;
                const int r = radius(rng);
                loop.push_back(pt((int)std::lround(r * std::cos(phi)), (int)std::lround(r * std::sin(phi))));
            }
            parts.push_back(loop);
        }
        ASSERT_TRUE(tr.trace_loops(parts)) << "round " << round;
        // The walk's own result, cleaned as the callers clean it: the points where it only ran on
        // straight, then straight vertices and the spikes rounding can leave at a tip that barely
        // pokes out.
        vertex_filter_t f;
        vertex_filter_init(&f);
        vertices_remove_collinear_chained(&f, &tr.t->result, tr.t->marks);
        contour_remove_degenerate(&tr.t->result, &f, 1);
        vertex_filter_free(&f);
        const Points out = tr.result();
        ASSERT_GE(out.size(), 3u);
        ASSERT_LT(polygon_signed_area(&tr.t->result), 0) << "round " << round;
        ASSERT_EQ(contour_crossing_kind(out, 1.5), 0) << "round " << round;
        ASSERT_TRUE(covers(out, parts, 2)) << "round " << round;
    }
}

// Four overlapping bars leave a square hole in their union. A walk started on an edge that
// bounds the hole runs round it counter-clockwise and closes, also when it starts inside the
// edge, where its first point is never passed again.
TEST(OutlineTracer, WalkFromAnEdgeOfAHoleClosesRoundTheHole)
{
    Tracer tr;
    const std::vector<Points> bars = {
        {pt(0, 0), pt(0, 120), pt(300, 120), pt(300, 0)},     // bottom: its top edge is loop edge 1
        {pt(0, 180), pt(0, 300), pt(300, 300), pt(300, 180)}, // top
        {pt(0, 0), pt(0, 300), pt(120, 300), pt(120, 0)},     // left
        {pt(180, 0), pt(180, 300), pt(300, 300), pt(300, 0)}, // right
    };
    ASSERT_TRUE(tr.trace_loops(bars));
    const struct {
        fraction_t position;
        bool given;
        point_t first;
    } cases[] = {{{1, 2}, true, pt(150, 120)}, {{2, 5}, true, pt(120, 120)}, {{0, 1}, false, pt(0, 120)}};
    for (const auto &k : cases) {
        tracer_loop_t *bottom = &tr.t->loops[0];
        ASSERT_EQ(1, tracer_start_at(tr.t, bottom, &bottom->edges[1], k.given ? &k.position : nullptr));
        EXPECT_EQ(tr.result(), Points{k.first});
        if (!k.given)
            continue; // the edge's start lies inside the left bar: not a hole's edge
        ASSERT_EQ(1, tracer_walk(tr.t)) << k.first;
        vertex_filter_t f;
        vertex_filter_init(&f);
        vertices_remove_collinear_chained(&f, &tr.t->result, tr.t->marks);
        vertex_filter_free(&f);
        Points hole = tr.result();
        std::rotate(hole.begin(), std::min_element(hole.begin(), hole.end(), [](point_t a, point_t b) {
                        return a.y != b.y ? a.y < b.y : a.x < b.x;
                    }),
                    hole.end());
        EXPECT_EQ(hole, (Points{pt(120, 120), pt(180, 120), pt(180, 180), pt(120, 180)})) << k.first;
    }
}

// A walk that cannot come back to its start is given up within its bound: a counter-clockwise
// loop (the loops must run clockwise) beside a clockwise one.
TEST(OutlineTracer, WalkThatNeverReturnsIsGivenUp)
{
    Tracer tr;
    const Points octagon = {pt(253, 0), pt(3414, -3123), pt(68, -1973), pt(-2558, -3271), pt(-1993, 44),
                            pt(-2298, 2758), pt(602, 3179), pt(474, 664)};
    const Points backwards = {pt(1103, 0), pt(407, -4757), pt(2686, 3576)};
    EXPECT_FALSE(tr.trace_loops({octagon, backwards}));
    EXPECT_EQ(tr.t->failed, 1);
    // The tracer is usable again afterwards.
    Contour c({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    EXPECT_EQ(outline_tracer_trace(&c.p, tr.t), 1);
    EXPECT_EQ(tr.t->failed, 0);
}

// Long seeded contours for the tree walks: k points stepping by s round a circle (a star of
// many crossings), a ring whose points are pushed in and out alternately (a loop at every other
// vertex, as an inward offset of a rippled edge has), random points in a box, and grid contours
// laid over one another (shared vertices, collinear overlaps, edges that tie).
Points long_contour(std::mt19937 &rng, int round, double radius)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = 64 + (int)(unit(rng) * 200);
    Points out;
    switch (round % 4) {
    case 0: {
        const int s = 2 + (int)(unit(rng) * 5);
        const int k = n % s == 0 ? n + 1 : n;
        for (int i = 0; i < k; i++) {
            const double a = -2 * GEOM_PI * ((long)i * s % k) / k;
            out.push_back(pt((int32_t)std::lround(radius * std::cos(a)),
                             (int32_t)std::lround(radius * std::sin(a))));
        }
        break;
    }
    case 1: {
        const double r = 0.7 * radius; // the pushes reach beyond the ring
        for (int i = 0; i < n; i++) {
            const double a = -2 * GEOM_PI * i / n, step = 2 * GEOM_PI * r / n;
            const double t = (i % 2 ? 1 : -1) * (0.6 + 2 * unit(rng)) * step;
            out.push_back(pt((int32_t)std::lround(r * std::cos(a) - t * std::sin(a)),
                             (int32_t)std::lround(r * std::sin(a) + t * std::cos(a))));
        }
        break;
    }
    case 2:
        for (int i = 0; i < n / 2; i++)
            out.push_back(pt((int32_t)std::lround((unit(rng) - 0.5) * radius),
                             (int32_t)std::lround((unit(rng) - 0.5) * radius)));
        break;
    default: {
        const int scale = (int)(radius / 20);
        while (out.size() < 64)
            for (point_t p : random_grid_contour(rng, 10, 20))
                out.push_back(pt(p.x * scale, p.y * scale));
        break;
    }
    }
    return out;
}

// Loops of many edges get a box tree, and a walk step looks only at the edges near the current
// one. The outline, the marks of a walk and its bound must be those of the scan over the sorted
// edges, ties between continuations included: single contours and unions of several long loops,
// at scales up to about 2e9.
TEST(OutlineTracer, TreeWalksGiveTheOutlineOfTheScan)
{
    Tracer tree, scan;
    scan.t->scan_every_edge = 1;
    std::mt19937 rng(44);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int walked = 0;
    for (int round = 0; round < 240; round++) {
        const double radius = round % 3 == 0 ? 2e9 : (round % 3 == 1 ? 1e6 : 2e3);
        const std::string where = "round " + std::to_string(round);
        if (round % 2 == 0) {
            const Points raw = long_contour(rng, round / 2, radius);
            Contour a(raw), b(raw);
            ASSERT_EQ(outline_tracer_trace(&a.p, tree.t), outline_tracer_trace(&b.p, scan.t)) << where;
            ASSERT_EQ(tree.t->failed, scan.t->failed) << where;
            ASSERT_EQ(tree.result(), scan.result()) << where;
            walked += tree.t->loops[0].tree_ready && !tree.t->failed;
            continue;
        }
        // Several loops round nearby centres, each of them a long contour.
        std::vector<Points> loops;
        const int k = 2 + round % 3;
        for (int l = 0; l < k; l++) {
            Points loop = long_contour(rng, l + round / 2, radius / 2);
            const int32_t dx = (int32_t)std::lround((unit(rng) - 0.5) * radius / 2);
            for (point_t &p : loop)
                p.x += dx;
            loops.push_back(loop);
        }
        ASSERT_EQ(tree.trace_loops(loops), scan.trace_loops(loops)) << where;
        ASSERT_EQ(tracer_walk_bound(tree.t), tracer_walk_bound(scan.t)) << where;
        ASSERT_EQ(tree.t->failed, scan.t->failed) << where;
        ASSERT_EQ(tree.result(), scan.result()) << where;
        ASSERT_EQ(std::vector<int32_t>(tree.t->marks, tree.t->marks + tree.t->mark_count),
                  std::vector<int32_t>(scan.t->marks, scan.t->marks + scan.t->mark_count))
            << where;
        walked += !tree.t->failed;
    }
    EXPECT_GT(walked, 100);
}

// The raw join of a toothed outline grown by far more than its teeth: every edge of a zigzag
// of `teeth` teeth round a rectangle, shifted by `grow` along its normal, the shifted edges joined
// end to start. The edges run long and across one another, as those of a grown pinked edge do.
Points grown_teeth(std::mt19937 &rng, int teeth, double grow)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double w = 2000 + 20000 * unit(rng), h = 2000 + 20000 * unit(rng);
    const double depth = 50 + 2000 * unit(rng);
    Points zigzag;
    const int per_side = std::max(2, teeth / 4) * 2;
    const double corner[5][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}, {0, 0}};
    for (int s = 0; s < 4; s++) {
        const double ax = corner[s][0], ay = corner[s][1], bx = corner[s + 1][0], by = corner[s + 1][1];
        const double len = std::hypot(bx - ax, by - ay), ox = -(by - ay) / len, oy = (bx - ax) / len;
        for (int i = 0; i < per_side; i++) {
            const double t = (double)i / per_side, out = i % 2 ? depth * (0.5 + unit(rng)) : 0;
            zigzag.push_back(pt((int32_t)std::lround(ax + t * (bx - ax) + out * ox),
                                (int32_t)std::lround(ay + t * (by - ay) + out * oy)));
        }
    }
    Points raw;
    const size_t n = zigzag.size();
    for (size_t i = 0; i < n; i++) {
        const point_t a = zigzag[i], b = zigzag[(i + 1) % n];
        const double len = std::hypot((double)b.x - a.x, (double)b.y - a.y);
        const double ox = -((double)b.y - a.y) / len * grow, oy = ((double)b.x - a.x) / len * grow;
        raw.push_back(pt((int32_t)std::lround(a.x + ox), (int32_t)std::lround(a.y + oy)));
        raw.push_back(pt((int32_t)std::lround(b.x + ox), (int32_t)std::lround(b.y + oy)));
    }
    return raw;
}

// A long contour is traced with an edge grid: a walk step first offers only the edges near a
// stretch ahead of its position. The outline and the failure must be those of the scan over the
// sorted edges, ties between continuations included: grown toothed outlines (long edges across
// one another), the long contours of the tree walks, and the degenerate fuzz contours, at scales
// up to about 2e9.
TEST(OutlineTracer, GridWalksGiveTheOutlineOfTheScan)
{
    Tracer grid, tree, scan;
    grid.t->grid_min_edges = 4;
    tree.t->grid_min_edges = INT32_MAX;
    scan.t->scan_every_edge = 1;
    std::mt19937 rng(45);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int gridded = 0;
    for (int round = 0; round < 600; round++) {
        const std::string where = "round " + std::to_string(round);
        Points raw;
        if (round % 3 == 0) {
            raw = grown_teeth(rng, 40 + (int)(unit(rng) * 400), 500 + 20000 * unit(rng));
        } else if (round % 3 == 1) {
            const double radius = round % 2 == 0 ? 2e9 : (round % 5 == 0 ? 1e6 : 2e3);
            raw = long_contour(rng, round, radius);
        } else {
            // Fuzz contours joined end to end until they are long enough for a grid.
            while (raw.size() < 80) {
                const Points part = fuzz_contour(rng, round + (int)raw.size());
                raw.insert(raw.end(), part.begin(), part.end());
            }
        }
        Contour a(raw), b(raw), c(raw);
        const int traced = outline_tracer_trace(&a.p, grid.t);
        ASSERT_EQ(traced, outline_tracer_trace(&b.p, scan.t)) << where;
        ASSERT_EQ(grid.t->failed, scan.t->failed) << where;
        ASSERT_EQ(grid.result(), scan.result()) << where;
        ASSERT_EQ(traced, outline_tracer_trace(&c.p, tree.t)) << where;
        ASSERT_EQ(grid.result(), tree.result()) << where;
        gridded += grid.t->loops[0].tree_ready && !grid.t->failed;
    }
    EXPECT_GT(gridded, 300);
}

} // namespace

// A walk started inside the union (on the thin bar's right edge, inside the wide rectangle)
// turns along the bar's bottom edge, reaches the union's outline and runs round it for ever: it
// can never take its start or its first continuation again. It is given up once it has gone
// round, not after the steps its bound allows (4 per edge and crossing), with the answer the
// bound gives and with the edges the bound's walk marks visited: every edge of the two
// rectangles, none of the third, apart from them.
TEST(OutlineTracer, WalkCaughtInACircleIsGivenUpOnceRound)
{
    Tracer tr;
    const std::vector<Points> rectangles = {
        {pt(60, 30), pt(60, 150), pt(270, 150), pt(270, 30)},
        {pt(210, 210), pt(210, 360), pt(450, 360), pt(450, 210)},
        {pt(30, 240), pt(30, 270), pt(270, 270), pt(270, 240)},
    };
    ASSERT_TRUE(tr.trace_loops(rectangles));
    const int64_t bound = tracer_walk_bound(tr.t);
    ASSERT_GE(bound, 100);
    for (int32_t l = 0; l < tr.t->loop_count; l++)
        for (int32_t i = 0; i < tr.t->loops[l].count; i++)
            tr.t->loops[l].edges[i].visited = 0;
    tracer_loop_t *bar = &tr.t->loops[2];
    const fraction_t third = {1, 3};
    ASSERT_EQ(1, tracer_start_at(tr.t, bar, &bar->edges[2], &third));
    EXPECT_EQ(Points{pt(270, 260)}, tr.result());
    EXPECT_EQ(0, tracer_walk(tr.t));
    EXPECT_EQ(1, tr.t->failed);
    EXPECT_EQ(0, tr.t->stopped);
    EXPECT_EQ(0, tr.t->out_of_memory);
    // One point per step: the circle has eight.
    EXPECT_LE(tr.t->result.count, 32) << bound;
    for (int32_t l = 0; l < tr.t->loop_count; l++)
        for (int32_t i = 0; i < tr.t->loops[l].count; i++)
            EXPECT_EQ(l != 0, tr.t->loops[l].edges[i].visited != 0) << l << " " << i;
}
