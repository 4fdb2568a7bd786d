// Contour simplification: dents and bulges against their tolerances, the fallbacks, the area
// check, the tie rules of the longest path, open polylines, the outer mode, and property checks
// on random polygons.
#include "cut_depth_reference.h"
#include "outline_worker_support.h"
#include "segment_predicates.h"
#include "shortcut_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

namespace {

class Simplify : public ::testing::Test {
protected:
    OutlineWorker w;
    contour_simplifier_t &s = w.simplifier;

    simplify_request_t request(const Contour &c, int32_t convex = 85, int32_t concave = 1000,
                               int32_t mode = 0)
    {
        simplify_request_t r;
        std::memset(&r, 0, sizeof(r));
        r.contour = &c.p;
        r.closed = 1;
        r.mode = mode;
        r.convex_tolerance = convex;
        r.concave_tolerance = concave;
        r.run_threshold = -1;
        r.resample_step = 0;
        r.resample_target = -1;
        r.filter_threshold = 10000;
        r.filter_angle = 0.000174532925199;
        return r;
    }
    std::vector<point_t> result() const
    {
        return std::vector<point_t>(s.result.points, s.result.points + s.result.count);
    }
    bool has(point_t p) const
    {
        const std::vector<point_t> r = result();
        return std::find(r.begin(), r.end(), p) != r.end();
    }
};

// A 10000 x 5000 rectangle whose top side has one extra vertex at (5000, 5000 + offset):
// above the side a bulge, below it a dent.
std::vector<point_t> rectangle_with_top_vertex(int offset)
{
    return {pt(0, 0), pt(0, 5000), pt(4000, 5000), pt(5000, 5000 + offset), pt(6000, 5000),
            pt(10000, 5000), pt(10000, 0)};
}

const std::vector<point_t> kCorners = {pt(0, 0), pt(0, 5000), pt(10000, 5000), pt(10000, 0)};

TEST_F(Simplify, DentsAndBulgesAgainstTheirTolerances)
{
    ASSERT_TRUE(w.ok);
    const struct {
        int offset;
        bool removed;
    } cases[] = {
        {0, true},      // on the side: slack 0
        {-900, true},   // a dent 900 deep, concave tolerance 1000
        {-1000, true},  // exactly the tolerance
        {-1100, false}, // too deep
        {80, true},     // a bulge 80 high, convex tolerance 85
        {85, true},
        {90, false},
    };
    for (const auto &k : cases) {
        Contour c(rectangle_with_top_vertex(k.offset));
        const simplify_request_t r = request(c);
        // The vertex on the side is already gone with the straight points of the clean-up, so
        // nothing is left to simplify there.
        const int answer = contour_simplify(&r, &s);
        if (k.removed) {
            EXPECT_EQ(k.offset != 0, answer) << k.offset;
        }
        for (const point_t corner : kCorners)
            EXPECT_TRUE(has(corner)) << k.offset << " " << corner;
        EXPECT_EQ(k.removed, !has(pt(5000, 5000 + k.offset))) << k.offset;
        if (k.removed) {
            EXPECT_EQ(4, s.result.count) << k.offset;
        }
        EXPECT_EQ(rectangle_with_top_vertex(k.offset), c.points()); // the caller's contour
    }
    // An oblique shortcut measures the distance from its line: the same dent on a tilted side.
    Contour tilted(std::vector<point_t>{pt(0, 0), pt(0, 5000), pt(4000, 7000), pt(5000, 6600),
                                        pt(6000, 8000), pt(10000, 10000), pt(10000, 0)});
    // (5000, 6600) lies 900 / sqrt(1.25) = 805 below the line through (0, 5000), (10000, 10000).
    simplify_request_t r = request(tilted, 85, 800);
    contour_simplify(&r, &s);
    EXPECT_TRUE(has(pt(5000, 6600)));
    r = request(tilted, 85, 810);
    ASSERT_EQ(1, contour_simplify(&r, &s));
    EXPECT_FALSE(has(pt(5000, 6600)));
}

TEST_F(Simplify, SmallInputsAndTheThreePointFallback)
{
    ASSERT_TRUE(w.ok);
    Contour triangle(std::vector<point_t>{pt(0, 0), pt(0, 1000), pt(1000, 0)});
    simplify_request_t r = request(triangle);
    EXPECT_EQ(0, contour_simplify(&r, &s));
    EXPECT_EQ(triangle.points(), result());

    // A thin zig-zag strip: any path can skip all but two vertices, leaving fewer than three.
    for (const int n : {10, 12}) {
        std::vector<point_t> strip;
        const int half = n / 2;
        for (int i = 0; i < half; i++)
            strip.push_back(pt(i * 1000, 50 + (i % 2) * 10));
        for (int i = half - 1; i >= 0; i--)
            strip.push_back(pt(i * 1000, (i % 2) * -10));
        Contour c(strip);
        s.no_resampling = 1;
        s.area_check = 0;
        s.side_map_on = 0;
        s.cost_mode = 0;
        const int answer = contour_simplify_run(1, &s, &c.p, 85, 1000);
        if (n < 11) {
            EXPECT_EQ(0, answer);
            EXPECT_EQ(strip, result());
            continue;
        }
        EXPECT_EQ(1, answer);
        ASSERT_EQ(3, s.result.count);
        point_t third, two_thirds;
        polygon_point_at_length(&c.p, &third, polygon_perimeter(&c.p) / 3);
        polygon_point_at_length(&c.p, &two_thirds, 2 * polygon_perimeter(&c.p) / 3);
        EXPECT_EQ((std::vector<point_t>{strip[0], third, two_thirds}), result());
        // With the area check on, the triangle loses too much and the input comes back.
        s.area_check = 1;
        EXPECT_EQ(0, contour_simplify_run(1, &s, &c.p, 85, 1000));
        EXPECT_EQ(strip, result());
    }
}

TEST_F(Simplify, AreaCheckRejectsALargeLoss)
{
    ASSERT_TRUE(w.ok);
    // Teeth 80 high on a base 20 high: every tooth is a bulge within the convex tolerance, the
    // notches between them are too deep to bridge, and cutting the teeth keeps a third of the
    // area.
    std::vector<point_t> comb = {pt(0, 0), pt(0, 20)};
    for (int i = 0; i < 10; i++) {
        comb.push_back(pt(i * 100 + 50, 100));
        comb.push_back(pt(i * 100 + 100, 20));
    }
    comb.push_back(pt(1000, 0));
    Contour c(comb);
    simplify_request_t r = request(c, 85, 5);
    EXPECT_EQ(0, contour_simplify(&r, &s));
    EXPECT_EQ(comb, result());
    // A small loss passes.
    Contour ok(rectangle_with_top_vertex(80));
    r = request(ok);
    EXPECT_EQ(1, contour_simplify(&r, &s));
}

// The tie rules on a hand-made graph of six vertices: the walk 0 -> 2 -> 3 -> 5 (shortcuts
// 0 -> 2 and 3 -> 5) and the closing shortcut 4 -> 0 both skip two vertices.
TEST_F(Simplify, TiesOfTheLongestPathFollowTheCostMode)
{
    ASSERT_TRUE(w.ok);
    const struct {
        int32_t mode;
        int64_t closing_cost;
        int32_t kept;
    } cases[] = {
        {0, 10, 5}, // equal scores keep the first closing candidate
        {1, 10, 4}, // 10 + 10 beats 10 + 5
        {1, 3, 5},  // 10 + 3 does not
        {2, 10, 4}, // min(10, 10) beats min(10, 5)
        {2, 3, 5},  // min(10, 3) does not
    };
    // The lists are runs of one array of links, as simplify_build_adjacency lays them out.
    shortcut_link_t links[6][2];
    for (const auto &k : cases) {
        s.vertex_count = 6;
        s.closed = 1;
        s.cost_mode = k.mode;
        s.concave = 1000;
        s.start = 0;
        for (int v = 0; v < 6; v++) {
            s.adjacency[v].items = links[v];
            s.adjacency[v].count = 0;
        }
        s.adjacency[2].items[s.adjacency[2].count++] = shortcut_link_t{0, 1, 10};
        s.adjacency[5].items[s.adjacency[5].count++] = shortcut_link_t{3, 1, 5};
        s.adjacency[0].items[s.adjacency[0].count++] = shortcut_link_t{4, 1, k.closing_cost};
        EXPECT_EQ(2, simplify_longest_path(&s)) << k.mode << " " << k.closing_cost;
        EXPECT_EQ(4, s.path_count);
        EXPECT_EQ((std::vector<int>{1, 0, 1, 1, k.kept == 4, k.kept == 5}),
                  std::vector<int>(s.mark, s.mark + 6))
            << k.mode << " " << k.closing_cost;
    }
}

// The adjacency lists on random sets of shortcuts, against the rules read plainly: the start is
// the first vertex no shortcut skips, else the one skipped least, whose shortcuts over it are
// dropped; each vertex lists the shortcuts ending there, nearest origin (fewest skipped) first.
TEST_F(Simplify, AdjacencyListsAreTheShortcutsEndingAtEachVertexNearestOriginFirst)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(44);
    for (int round = 0; round < 300; round++) {
        const int32_t n = std::uniform_int_distribution<int32_t>(4, 40)(rng);
        const double density = std::uniform_real_distribution<double>(0.01, 0.6)(rng);
        std::bernoulli_distribution take(density);
        std::vector<shortcut_t> shortcuts; // by origin, then end: the search's order
        for (int32_t a = 0; a < n; a++) {
            for (int32_t b = a + 2; b <= a + n - 1; b++) {
                if (take(rng))
                    shortcuts.push_back(shortcut_t{a, b, (int64_t)(rng() % 1000)});
            }
        }
        ASSERT_EQ(1, array_reserve_doubling((void **)&s.shortcuts, &s.shortcut_capacity,
                                            (int32_t)shortcuts.size() + 1, sizeof(shortcut_t)));
        std::copy(shortcuts.begin(), shortcuts.end(), s.shortcuts);
        s.shortcut_count = (int32_t)shortcuts.size();
        s.vertex_count = n;
        ASSERT_EQ(1, simplify_build_adjacency(&s));

        std::vector<int32_t> coverage(n, 0);
        for (const shortcut_t &c : shortcuts) {
            for (int32_t v = c.from + 1; v < c.to; v++)
                coverage[v % n]++;
        }
        int32_t start = -1;
        for (int32_t v = 0; v < n && start < 0; v++) {
            if (coverage[v] == 0)
                start = v;
        }
        int32_t disabled = -1;
        if (start < 0) {
            start = (int32_t)(std::min_element(coverage.begin(), coverage.end()) - coverage.begin());
            disabled = start;
        }
        ASSERT_EQ(start, s.start) << round;
        for (int32_t v = 0; v < n; v++) {
            std::vector<std::tuple<int32_t, int32_t, int64_t>> expected, got;
            for (const shortcut_t &c : shortcuts) {
                bool over_disabled = false;
                for (int32_t u = c.from + 1; u < c.to; u++)
                    over_disabled = over_disabled || u % n == disabled;
                if (c.to % n == v && !over_disabled)
                    expected.emplace_back(c.to - c.from - 1, c.from, c.cost);
            }
            std::sort(expected.begin(), expected.end());
            for (int32_t j = 0; j < s.adjacency[v].count; j++) {
                const shortcut_link_t &link = s.adjacency[v].items[j];
                got.emplace_back(link.skipped, link.from, link.cost);
            }
            ASSERT_EQ(expected, got) << "round " << round << ", vertex " << v;
        }
    }
}

// The path read from the shortcuts by origin against the plain search over the adjacency lists,
// on random sets of shortcuts (sparse and dense, with and without a vertex no shortcut skips, so
// that the start is disabled in some), closed and open, in every cost mode: the same score,
// predecessors of the path, marks and path count.
TEST_F(Simplify, ThePathByOriginIsThatOfTheAdjacencyLists)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(4417);
    int paths = 0;
    for (int round = 0; round < 600; round++) {
        const int32_t closed = round % 3 != 0;
        const int32_t n = std::uniform_int_distribution<int32_t>(4, round % 10 == 0 ? 300 : 40)(rng);
        const double density = std::uniform_real_distribution<double>(0.01, 0.8)(rng);
        std::bernoulli_distribution take(density);
        // Costs from a small range, so that totals tie as well.
        std::uniform_int_distribution<int64_t> cost(-3, 3);
        std::vector<shortcut_t> shortcuts; // by origin, then end: the search's order
        for (int32_t a = 0; a < (closed ? n : n - 2); a++) {
            for (int32_t b = a + 2; b <= (closed ? a + n - 1 : n - 1); b++) {
                if (take(rng))
                    shortcuts.push_back(shortcut_t{a, b, cost(rng)});
            }
        }
        if (shortcuts.empty())
            continue;
        ASSERT_EQ(1, array_reserve_doubling((void **)&s.shortcuts, &s.shortcut_capacity,
                                            (int32_t)shortcuts.size() + 1, sizeof(shortcut_t)));
        std::copy(shortcuts.begin(), shortcuts.end(), s.shortcuts);
        s.shortcut_count = (int32_t)shortcuts.size();
        s.vertex_count = n;
        s.closed = closed;
        s.concave = 1000;
        s.cost_mode = round % 3;
        const std::string where = "round " + std::to_string(round);

        ASSERT_EQ(1, simplify_build_adjacency(&s)) << where;
        const int32_t best = simplify_longest_path(&s);
        const int32_t count = s.path_count;
        const std::vector<int32_t> mark(s.mark, s.mark + n);
        std::vector<int32_t> path;
        for (int32_t v = 0; v < n; v++) {
            if (mark[v])
                path.push_back(s.predecessor[v]);
        }
        const std::vector<int32_t> score(s.score, s.score + n);
        const std::vector<int64_t> total(s.total, s.total + n);

        std::fill(s.mark, s.mark + n, 7);
        ASSERT_EQ(1, simplify_choose_start(&s)) << where;
        ASSERT_EQ(best, simplify_origin_path(&s)) << where;
        ASSERT_EQ(count, s.path_count) << where;
        if (count == 0)
            continue;
        ASSERT_EQ(mark, std::vector<int32_t>(s.mark, s.mark + n)) << where;
        std::vector<int32_t> again;
        for (int32_t v = 0; v < n; v++) {
            if (mark[v])
                again.push_back(s.predecessor[v]);
        }
        ASSERT_EQ(path, again) << where;
        ASSERT_EQ(score, std::vector<int32_t>(s.score, s.score + n)) << where;
        ASSERT_EQ(total, std::vector<int64_t>(s.total, s.total + n)) << where;
        paths++;
    }
    EXPECT_GT(paths, 150);
}

TEST_F(Simplify, OpenPolylinesKeepTheirEnds)
{
    ASSERT_TRUE(w.ok);
    // A shallow arc: open, every inner vertex within tolerance of the chord except the middle.
    std::vector<point_t> arc;
    for (int i = 0; i <= 20; i++)
        arc.push_back(pt(i * 500, (int)std::lround(2000 * std::sin(GEOM_PI * i / 20))));
    Contour c(arc);
    s.no_resampling = 1;
    s.area_check = 0;
    s.side_map_on = 0;
    s.cost_mode = 0;
    ASSERT_EQ(1, contour_simplify_run(0, &s, &c.p, 85, 1000));
    const std::vector<point_t> r = result();
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(arc.front(), r.front());
    EXPECT_EQ(arc.back(), r.back());
    EXPECT_LT(r.size(), arc.size());
    // Every skipped vertex lies within the tolerances of the polyline kept.
    for (const point_t v : arc) {
        double nearest = HUGE_VAL;
        for (size_t i = 0; i + 1 < r.size(); i++)
            nearest = std::min(nearest, segment_distance(v, r[i], r[i + 1]));
        EXPECT_LE(nearest, 1000.5) << v;
    }
    // Three points on a line: the middle one goes.
    Contour line(std::vector<point_t>{pt(0, 0), pt(500, 3), pt(1000, 0), pt(1500, 2),
                                      pt(2000, 0)});
    ASSERT_EQ(1, contour_simplify_run(0, &s, &line.p, 85, 1000));
    EXPECT_EQ(pt(0, 0), result().front());
    EXPECT_EQ(pt(2000, 0), result().back());
}

TEST_F(Simplify, OtherModesAnswerTheInput)
{
    ASSERT_TRUE(w.ok);
    Contour c(rectangle_with_top_vertex(0));
    simplify_request_t r = request(c, 85, 1000, 2);
    EXPECT_EQ(0, contour_simplify(&r, &s));
    EXPECT_EQ(c.points(), result());
    r.contour = nullptr;
    EXPECT_EQ(0, contour_simplify(&r, &s));
}

TEST_F(Simplify, ResampledInputsKeepTheirCorners)
{
    ASSERT_TRUE(w.ok);
    Contour c(rectangle_with_top_vertex(-500));
    simplify_request_t r = request(c);
    r.resample_step = 250;
    ASSERT_EQ(1, contour_simplify(&r, &s));
    EXPECT_EQ(0, s.no_resampling);
    EXPECT_EQ(4, s.result.count); // the 500 deep dent is bridged, the resampled points go
    for (const point_t corner : kCorners)
        EXPECT_TRUE(has(corner)) << corner;
    // A step below 1 leaves the contour as it is.
    r.resample_step = 0;
    ASSERT_EQ(1, contour_simplify(&r, &s));
    EXPECT_EQ(1, s.no_resampling);
}

// An outline spanning the whole coordinate range, at the outline's usual 5 mm step, would be
// resampled to millions of points, and the shortcut search along long straight runs takes time
// with the square of them: both modes work on about SIMPLIFY_MAX_WORKING_POINTS, whatever target
// the request names, and still hold the piece. (A polygon of many sides: along the sides of a
// square the search itself would take seconds even at that count.)
TEST_F(Simplify, AnOutlineSpanningTheRangeIsResampledToABoundedCount)
{
    ASSERT_TRUE(w.ok);
    const int sides = 256;
    std::vector<point_t> polygon;
    for (int k = 0; k < sides; k++) {
        const double a = -2 * 3.14159265358979323846 * k / sides; // clockwise
        polygon.push_back(pt((int32_t)std::lround(2.1e9 * std::cos(a)),
                             (int32_t)std::lround(2.1e9 * std::sin(a))));
    }
    Contour c(polygon);
    for (const int32_t mode : {0, 1}) {
        for (const int32_t target : {-1, 4 * SIMPLIFY_MAX_WORKING_POINTS}) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(target));
            simplify_request_t r = request(c, 35, 1000, mode);
            r.resample_step = 5000;
            r.resample_target = target;
            ASSERT_EQ(1, contour_simplify(&r, &s));
            // The enlarged step is cut to whole units and each side rounds its pieces up.
            EXPECT_LE(w.resampler.result.count, SIMPLIFY_MAX_WORKING_POINTS + sides);
            EXPECT_GE(w.resampler.result.count, SIMPLIFY_MAX_WORKING_POINTS / 2);
            EXPECT_TRUE(outline_cut_within(&c.p, &s.result, 35));
        }
    }
}

// ---- The outer mode -------------------------------------------------------------------------

TEST_F(Simplify, OuterModeKeepsThePieceInside)
{
    ASSERT_TRUE(w.ok);
    // A dent 900 deep is bridged from outside; a bulge 90 high (beyond the convex tolerance) is
    // kept; nothing of the piece is cut by more than the convex tolerance.
    const std::vector<point_t> piece = {pt(0, 0),        pt(0, 5000),    pt(2000, 5000),
                                        pt(2500, 5090),  pt(3000, 5000), pt(6000, 5000),
                                        pt(6500, 4100),  pt(7000, 5000), pt(10000, 5000),
                                        pt(10000, 0)};
    Contour c(piece);
    simplify_request_t r = request(c, 85, 1000, 1);
    ASSERT_EQ(1, contour_simplify(&r, &s));
    const Ring out = result();
    EXPECT_TRUE(ring_is_simple(out));
    EXPECT_LT(ring_area2(out), 0);
    EXPECT_LE(out.size(), piece.size());
    for (const point_t v : piece) {
        if (!reference_inside(out, v)) {
            EXPECT_LE(boundary_distance(out, v), 85 + 1.0) << v;
        }
    }
    EXPECT_TRUE(reference_inside(out, pt(6500, 4500))); // the dent is bridged
    EXPECT_EQ(piece, c.points());
    // The grown corners came back onto the piece: the outline is made of its vertices again,
    // the bulge kept and the dent bridged.
    EXPECT_EQ((std::vector<point_t>{pt(0, 0), pt(0, 5000), pt(2500, 5090), pt(10000, 5000),
                                    pt(10000, 0)}),
              out);
    EXPECT_EQ(-1000, w.offsetter.result.min_x);
}

// ---- Properties on random polygons ----------------------------------------------------------

// Area over perimeter: about half the width of a strip, a quarter of the diameter of a disc.
// Tolerances are drawn below it: an outline narrower than its tolerances may be cut through.
int64_t feature_size(const Ring &r)
{
    double perimeter = 0;
    for (size_t i = 0; i < r.size(); i++)
        perimeter += point_distance(r[i], r[(i + 1) % r.size()]);
    return (int64_t)((double)(-ring_area2(r)) / 2 / perimeter);
}

// Plain simplification: the outline is simple and clockwise, keeps at least 0.7 of the area,
// and every input vertex it cuts off lies within the convex tolerance outside it, every vertex
// it bridges within the concave tolerance inside it.
TEST_F(Simplify, StaysWithinTheTolerances)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1331);
    int simplified = 0;
    for (int round = 0; round < 200; round++) {
        const Ring in = random_simple_polygon(rng, 8 + round % 60);
        const int64_t size = ring_box_size(in), feature = feature_size(in);
        std::uniform_int_distribution<int64_t> convex(1, std::max<int64_t>(2, feature / 4));
        std::uniform_int_distribution<int64_t> concave(1, std::max<int64_t>(2, feature));
        Contour c(in);
        simplify_request_t r = request(c, (int32_t)convex(rng), (int32_t)concave(rng));
        r.cost_mode = round % 3;
        if (round % 4 == 3) {
            r.resample_step = (int32_t)std::max<int64_t>(1, size / 20);
            r.resample_target = 60;
            r.filter_threshold = 0;
        }
        const int answer = contour_simplify(&r, &s);
        const Ring out = result();
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(in, c.points()) << where;
        if (answer == 0)
            continue;
        simplified++;
        ASSERT_TRUE(ring_is_simple(out)) << where;
        ASSERT_LT(ring_area2(out), 0) << where;
        ASSERT_GE((double)-ring_area2(out), 0.7 * (double)-ring_area2(in)) << where;
        for (const point_t v : in) {
            const double d = boundary_distance(out, v);
            if (reference_inside(out, v)) {
                ASSERT_LE(d, r.concave_tolerance + 1.0) << where << " " << v;
            } else {
                ASSERT_LE(d, r.convex_tolerance + 1.0) << where << " " << v;
            }
        }
    }
    EXPECT_GT(simplified, 100);
}

// Outer simplification: simple and clockwise, and the piece stays inside up to the convex
// tolerance. (Vertices made by the growth may be cut by convex + concave, but the piece's own
// vertices under every shortcut and every pulled-back edge are held to the convex tolerance.)
TEST_F(Simplify, OuterOutlinesHoldThePiece)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1332);
    int simplified = 0;
    for (int round = 0; round < 150; round++) {
        const Ring in = random_simple_polygon(rng, 8 + round % 50);
        const int64_t feature = feature_size(in);
        std::uniform_int_distribution<int64_t> convex(1, std::max<int64_t>(2, feature / 4));
        std::uniform_int_distribution<int64_t> concave(2, std::max<int64_t>(3, feature));
        Contour c(in);
        simplify_request_t r = request(c, (int32_t)convex(rng), (int32_t)concave(rng), 1);
        r.cost_mode = round % 3;
        const int answer = contour_simplify(&r, &s);
        const Ring out = result();
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(in, c.points()) << where;
        if (answer == 0) {
            ASSERT_EQ(in, out) << where;
            continue;
        }
        simplified++;
        ASSERT_TRUE(ring_is_simple(out)) << where;
        ASSERT_LT(ring_area2(out), 0) << where;
        ASSERT_LE(out.size(), in.size()) << where;
        for (const point_t v : in) {
            if (!reference_inside(out, v)) {
                ASSERT_LE(boundary_distance(out, v), r.convex_tolerance + 1.0) << where << " " << v;
            }
        }
    }
    EXPECT_GT(simplified, 50);
}

// ---- How deep an outline cuts into its piece --------------------------------------------------

// Pieces as marker jobs bring them, in micrometres: L, T and U outlines, stars with sharp tips, a
// frame whose hole is reached by a slit, and any of them with its convex corners rounded into
// finely divided arcs (as a gap around the piece makes them).
Ring job_like_piece(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> size(100000, 300000), share(30, 60), kind(0, 4);
    const double w = size(rng), h = size(rng), a = share(rng) / 100.0, b = share(rng) / 100.0;
    std::vector<std::pair<double, double>> c;
    switch (kind(rng)) {
    case 0:
        c = {{0, 0}, {w, 0}, {w, h * b}, {w * a, h * b}, {w * a, h}, {0, h}};
        break;
    case 1:
        c = {{0, 0},
             {w, 0},
             {w, h * b},
             {w * (0.5 + a / 2), h * b},
             {w * (0.5 + a / 2), h},
             {w * (0.5 - a / 2), h},
             {w * (0.5 - a / 2), h * b},
             {0, h * b}};
        break;
    case 2:
        c = {{0, 0},
             {w, 0},
             {w, h},
             {w * (0.5 + a / 2), h},
             {w * (0.5 + a / 2), h * b},
             {w * (0.5 - a / 2), h * b},
             {w * (0.5 - a / 2), h},
             {0, h}};
        break;
    case 3: {
        const int n = 7 + (int)(rng() % 5);
        const double r = std::min(w, h) / 2;
        std::uniform_int_distribution<int> inner(20, 75);
        for (int k = 0; k < n; k++) {
            const double t = 2 * M_PI * k / n, rr = k % 2 == 0 ? r : r * inner(rng) / 100.0;
            c.push_back({r + rr * std::cos(t), r + rr * std::sin(t)});
        }
        break;
    }
    default: {
        const double s = w, slit = s * 0.025, wall = s * a / 3;
        c = {{0, 0},
             {s / 2 - slit, 0},
             {s / 2 - slit, wall},
             {wall, wall},
             {wall, s - wall},
             {s - wall, s - wall},
             {s - wall, wall},
             {s / 2 + slit, wall},
             {s / 2 + slit, 0},
             {s, 0},
             {s, s},
             {0, s}};
        break;
    }
    }
    Ring r;
    const bool rounded = rng() % 2 == 0;
    std::uniform_int_distribution<int> radius(300, 3000), step(3, 20);
    const double rad = radius(rng), angle_step = step(rng) * M_PI / 180;
    const size_t n = c.size();
    double area = 0;
    for (size_t i = 0; i < n; i++)
        area += c[i].first * c[(i + 1) % n].second - c[(i + 1) % n].first * c[i].second;
    const double turn = area > 0 ? 1 : -1; // counter-clockwise as listed when positive
    for (size_t i = 0; i < n; i++) {
        const auto p = c[(i + n - 1) % n], v = c[i], q = c[(i + 1) % n];
        const double ux = v.first - p.first, uy = v.second - p.second;
        const double wx = q.first - v.first, wy = q.second - v.second;
        const double cross = (ux * wy - uy * wx) * turn;
        if (!rounded || cross <= 0) {
            r.push_back(pt((int32_t)std::lround(v.first), (int32_t)std::lround(v.second)));
            continue;
        }
        // The corner grown by the radius: an arc about the corner from one edge's normal to the
        // other's, divided every few degrees.
        const double a0 = std::atan2(-ux * turn, uy * turn), a1 = std::atan2(-wx * turn, wy * turn);
        double sweep = a1 - a0;
        while (sweep < 0)
            sweep += 2 * M_PI;
        const int pieces = std::max(1, (int)std::ceil(sweep / angle_step));
        for (int k = 0; k <= pieces; k++) {
            const double t = a0 + sweep * k / pieces;
            r.push_back(pt((int32_t)std::lround(v.first + rad * std::cos(t)),
                           (int32_t)std::lround(v.second + rad * std::sin(t))));
        }
    }
    return clockwise(r);
}

// Both modes, the job's tolerances and others: the outline may bridge a dent but never cuts into
// the piece by more than the convex tolerance, at a vertex or along an edge (a unit of rounding
// allowed). The grown outline of the outer mode cut sharp and rounded corners of the piece by
// more, since its grown vertices may be cut by convex + concave and its pull-back tested the
// piece's vertices between two moved vertices but not the corner they both stood nearest to.
TEST_F(Simplify, NeverCutsIntoThePieceBeyondTheConvexTolerance)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(2027);
    std::uniform_int_distribution<int> convex(5, 200), concave(50, 3000);
    int simplified = 0;
    for (int round = 0; round < 160; round++) {
        const Ring piece = job_like_piece(rng);
        if (!ring_is_simple(piece))
            continue;
        Contour c(piece);
        const int mode = round % 2;
        const int32_t cx = round % 4 < 2 ? (round % 8 < 4 ? 5 : 85) : convex(rng);
        const int32_t cc = round % 4 < 2 ? 1000 : concave(rng);
        simplify_request_t r = request(c, cx, cc, mode);
        r.cost_mode = (round / 2) % 3;
        const int answer = contour_simplify(&r, &s);
        const Ring out = result();
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(piece, c.points()) << where;
        simplified += answer;
        const CutDepth cut = cut_depth(piece, out);
        EXPECT_LE(cut.depth, cx + 1.0)
            << where << " mode " << mode << " at (" << cut.where.x << ", " << cut.where.y << ")";
    }
    EXPECT_GT(simplified, 100);
}

// ---- The shortcut search against the full search ----------------------------------------------

// A hide-like outline: a rounded box with a fine ripple and a little noise on every point, so that
// nearly every point stays a vertex and shortcuts reach over many of them.
Ring rippled_outline(std::mt19937 &rng, int n, double rx, double ry)
{
    std::uniform_real_distribution<double> noise(-30.0, 30.0);
    Ring out;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n;
        const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        double r = 1.0 / std::pow(c * c * c * c + s * s * s * s, 0.25);
        r *= 1.0 + 0.03 * std::sin(3 * a) + 0.0004 * std::sin(i * 2 * M_PI / 7.0);
        const point_t p = pt((int32_t)std::lround(rx * r * std::cos(a) + noise(rng)),
                             (int32_t)std::lround(ry * r * std::sin(a) + noise(rng)));
        if (out.empty() || p != out.back())
            out.push_back(p);
    }
    return out;
}

// Growing a finely rippled outline by the import's concave tolerance leaves thousands of small
// loops for the fixer, and closed walks that run through one piece twice: the grown outline must
// be that of the region choice that scans every piece and builds every walk.
TEST_F(Simplify, TheGrownRippledOutlineIsThatOfTheFullRegionScans)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(4419);
    std::uniform_int_distribution<int> concave(300, 3000);
    for (int round = 0; round < 12; round++) {
        const Ring in = rippled_outline(rng, 400 + 300 * round, 50000 + 30000 * round, 40000 + 20000 * round);
        Contour c(in);
        const int32_t cc = round % 2 ? 1000 : concave(rng);
        const std::string where = "round " + std::to_string(round);
        w.fixer->full_scans = 1;
        ASSERT_TRUE(contour_offset_convex_runs(&w.offsetter, &c.p, 1, cc)) << where;
        const Ring full = ring_of(w.offsetter.result);
        w.fixer->full_scans = 0;
        ASSERT_TRUE(contour_offset_convex_runs(&w.offsetter, &c.p, 1, cc)) << where;
        ASSERT_EQ(full, ring_of(w.offsetter.result)) << where;
    }
}

// The search stops for a start once no end can pass, and takes a shortcut that surely passes
// untested, its cost worked out only when read; the shortcuts it keeps (ends, order and costs),
// also when its starts are searched in chunks on several threads, must be exactly those of the
// search over every end, in the plain mode with and without
// resampling and in the outer mode's run over the grown outline with its side map, for random
// polygons, stars, job-like pieces and large rippled outlines, at small and large tolerances.
TEST_F(Simplify, TheShortcutSearchKeepsEveryShortcutOfTheFullSearch)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> convex(5, 9000), concave(50, 9000);
    int compared = 0;
    for (int round = 0; round < 96; round++) {
        Ring in;
        switch (round % 4) {
        case 0:
            in = random_simple_polygon(rng, 8 + round % 60);
            break;
        case 1:
            in = random_star(rng, 20 + round);
            break;
        case 2:
            in = job_like_piece(rng);
            break;
        default:
            in = rippled_outline(rng, round < 4 ? 1000 : 300, 300000 + 1000 * round, 200000);
        }
        if (round == 7) {
            // A bar whose bottom is pinked finer than the tolerances, longer than a shortcut
            // may reach: the cones stay open along it.
            in = {pt(0, 0), pt(0, 50000), pt(400000, 50000), pt(400000, 0)};
            const int teeth = SHORTCUT_MAX_SPAN / 2 + 100;
            for (int t = teeth - 1; t > 0; t--) {
                in.push_back(pt(400000 * t / teeth + 200000 / teeth, -2000));
                in.push_back(pt(400000 * t / teeth, 0));
            }
            in.push_back(pt(200000 / teeth, -2000));
        }
        if (in.size() < 4 || !ring_is_simple(in))
            continue;
        Contour c(in);
        const int32_t drawn_cx = round % 3 == 0 ? 85 : convex(rng);
        const int32_t drawn_cc = round % 3 == 0 ? 1000 : concave(rng);
        const int32_t cx = round == 7 ? 9000 : drawn_cx, cc = round == 7 ? 9000 : drawn_cc;
        const int outer = (round / 4) % 2;
        const std::string where = "round " + std::to_string(round);
        s.cost_mode = (round / 8) % 3;
        if (outer) {
            ASSERT_TRUE(contour_offset_convex_runs(&w.offsetter, &c.p, 1, cc)) << where;
            s.no_resampling = 1;
            s.area_check = 0;
            s.side_map_on = 1;
            s.reference = &c.p;
            contour_simplify_run(1, &s, &w.offsetter.result, cx + cc, cc);
        } else {
            simplify_request_t r = request(c, cx, cc);
            r.cost_mode = s.cost_mode;
            if (round % 3 == 1) {
                r.resample_step = (int32_t)std::max<int64_t>(1, ring_box_size(in) / 40);
                r.filter_threshold = 0;
            }
            contour_simplify(&r, &s);
        }
        /* The run leaves its input, settings and side map in place: search once more, in
         * chunks of starts on several threads for two rounds in three. */
        s.search_threads = 1 + (round % 3) * 3;
        ASSERT_TRUE(simplify_build_shortcuts(&s)) << where;
        const std::vector<shortcut_t> again(s.shortcuts, s.shortcuts + s.shortcut_count);
        const std::vector<shortcut_t> full = shortcut_reference::build(&s);
        ASSERT_EQ(full.size(), again.size()) << where;
        if (round == 7) {
            EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](const shortcut_t &c) {
                return c.to - c.from == SHORTCUT_MAX_SPAN;
            })) << "no shortcut reaches as far as it may";
        }
        for (size_t k = 0; k < full.size(); k++) {
            ASSERT_EQ(full[k].from, again[k].from) << where << " shortcut " << k;
            ASSERT_EQ(full[k].to, again[k].to) << where << " shortcut " << k;
            /* With cost mode 0 nothing reads the costs: a shortcut that surely passes keeps a
             * stand-in. */
            if (s.cost_mode != 0) {
                ASSERT_EQ(full[k].cost,
                          simplify_shortcut_cost(&s, again[k].from, again[k].to - again[k].from - 1,
                                                 again[k].cost))
                    << where << " shortcut " << k;
            }
        }
        /* The runs stand for the same shortcuts, in the same order, with the same costs. */
        ASSERT_TRUE(simplify_build_shortcut_runs(&s)) << where;
        size_t k = 0;
        for (int32_t i = 0; i < s.run_count; i++) {
            const shortcut_run_t run = s.runs[i];
            ASSERT_LE(run.first_to, run.last_to) << where << " run " << i;
            for (int32_t to = run.first_to; to <= run.last_to; to++, k++) {
                ASSERT_LT(k, full.size()) << where;
                ASSERT_EQ(full[k].from, run.from) << where << " shortcut " << k;
                ASSERT_EQ(full[k].to, to) << where << " shortcut " << k;
                if (s.cost_mode != 0) {
                    ASSERT_EQ(full[k].cost,
                              simplify_shortcut_cost(&s, run.from, to - run.from - 1, run.cost))
                        << where << " shortcut " << k;
                }
            }
        }
        ASSERT_EQ(full.size(), k) << where;
        s.search_threads = 0;
        compared += !full.empty();
    }
    EXPECT_GT(compared, 60);
}

// Whether the vertices a shortcut skips pass, and which one the search meets first failing: the
// answer that steps over blocks of vertices must be that of the vertex-by-vertex tests, for
// shortcuts along a long finely traced arc (as a grown round hole) whose vertices lie within the
// tolerances, at their edges or beyond, or step back along it, old ones (that may be cut by a few micrometres only) among
// new ones, with the vertex that failed last inside the shortcut, outside it or none.
TEST_F(Simplify, SkippedVerticesPassAsTheirTestsOneByOneSay)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1188);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int passed = 0, failed_first = 0, failed_later = 0;
    for (int round = 0; round < 24; round++) {
        const int n = 300 + (int)(unit(rng) * 900);
        const int32_t cx = round % 3 == 0 ? 5 : 1 + (int32_t)(unit(rng) * 1500);
        const int32_t cc = round % 3 == 0 ? 1000 : 50 + (int32_t)(unit(rng) * 1500);
        // Shortcuts of up to about 300 vertices bridge the arc within the dent tolerance; one
        // round in four runs the other way round, the arc then on the shortcuts' left.
        const double step = 20 + unit(rng) * 100;
        const double radius = (150 * step) * (150 * step) / (2.0 * cc);
        const int sense = round % 4 == 3 ? -1 : 1;
        const double rare = round % 2 ? 0.002 : 0.03;
        Ring in, old;
        for (int i = 0; i < n; i++) {
            const bool is_old = unit(rng) < 0.7;
            const double left = is_old ? cx : cx + cc, u = unit(rng);
            // Towards the centre is to the left. Most vertices lie on the arc, rounded; some
            // stand out to the left about the tolerance's edge or beyond it.
            const double offset = u > rare       ? 0
                                  : u > rare / 3 ? left + (unit(rng) - 0.5) * 4
                                                 : left * (0.5 + unit(rng));
            // A few step back along the arc, as the traced edges of a grown outline may.
            const double back = unit(rng) < rare / 2 ? unit(rng) * 24 : 0;
            const double angle = sense * (i - back) * step / radius, r = radius - sense * offset;
            in.push_back(pt((int32_t)std::lround(r * std::sin(angle)),
                            (int32_t)std::lround(radius - r * std::cos(angle))));
            if (is_old)
                old.push_back(in.back());
        }
        // Closed far from the arc, where the shortcuts do not reach.
        in.push_back(pt(in.back().x, -sense * 2000000000));
        in.push_back(pt(0, -sense * 2000000000));
        Contour c(in), piece(old);
        s.side_map_on = 1;
        s.reference = &piece.p;
        s.no_resampling = 0;
        s.cost_mode = 1;
        contour_simplify_run(1, &s, &c.p, cx + cc, cc);
        ASSERT_EQ(s.input, &c.p);
        ASSERT_TRUE(simplify_build_shortcut_runs(&s));
        tolerance_segment_t segment;
        segment.simplifier = &s;
        for (int k = 0; k < 600; k++) {
            const int32_t a = (int32_t)(unit(rng) * (n - 3));
            const int32_t b = std::min(a + 2 + (int32_t)(unit(rng) * 400), n - 1);
            const int32_t was = k % 3 == 0 ? -1 : a + (int32_t)(unit(rng) * (b - a + 4)) - 2;
            tolerance_segment_set(&segment, b, a);
            int32_t expected_failed = was, got_failed = was;
            int64_t cost = 0;
            const int expected =
                shortcut_reference::test_skipped(&s, &segment, a, b, &expected_failed, &cost);
            ASSERT_EQ(expected, simplify_skipped_pass(&s, &segment, a, b, &got_failed))
                << "round " << round << ", " << a << " to " << b << ", failed " << was;
            ASSERT_EQ(expected_failed, got_failed) << "round " << round << ", " << a << " to " << b;
            passed += expected && b - a > 64;
            failed_first += !expected && expected_failed == was;
            failed_later += !expected && expected_failed != was && b - a > 64;
        }
    }
    EXPECT_GT(passed, 1000);
    EXPECT_GT(failed_first, 500);
    EXPECT_GT(failed_later, 1000);
}

// The outline itself against that of the search that tests every shortcut vertex by vertex and
// measures every cost as it finds it (the simplifier's reference switch): the same points, in
// both modes and every cost mode, for random polygons, stars, job-like pieces (also blown up
// towards the ends of the coordinate range, where the quick check's margins are thinnest) and
// finely rippled outlines at the import's own tolerances, where nearly every shortcut is kept.
TEST_F(Simplify, TheOutlineIsThatOfTheSearchThatTestsEveryShortcut)
{
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(90210);
    std::uniform_int_distribution<int> convex(1, 9000), concave(1, 9000);
    int simplified = 0;
    for (int round = 0; round < 72; round++) {
        Ring in;
        switch (round % 6) {
        case 0:
            in = random_simple_polygon(rng, 8 + round % 50);
            break;
        case 1:
            in = random_star(rng, 20 + round);
            break;
        case 2:
            in = job_like_piece(rng);
            break;
        case 3: {
            // Blown up: about 2e9 across.
            const Ring piece = job_like_piece(rng);
            for (const point_t p : piece)
                in.push_back(pt((int32_t)std::clamp<int64_t>((int64_t)p.x * 6000 - 1000000000,
                                                             -2147483000, 2147483000),
                                (int32_t)std::clamp<int64_t>((int64_t)p.y * 6000 - 1000000000,
                                                             -2147483000, 2147483000)));
            break;
        }
        default:
            in = rippled_outline(rng, round % 6 == 4 ? 1500 : 400, 300000 + 1000 * round, 200000);
        }
        if (in.size() < 4 || !ring_is_simple(in))
            continue;
        Contour c(in);
        const int job = round % 2 == 0;
        const int32_t cx = job ? 5 : convex(rng), cc = job ? 1000 : concave(rng);
        for (int mode = 0; mode < 2; mode++) {
            for (int cost_mode = 0; cost_mode < 3; cost_mode++) {
                const std::string where = "round " + std::to_string(round) + " mode " +
                                          std::to_string(mode) + " cost " +
                                          std::to_string(cost_mode);
                simplify_request_t r = request(c, cx, cc, mode);
                r.cost_mode = cost_mode;
                if (round % 5 == 1) {
                    r.resample_step = (int32_t)std::max<int64_t>(1, ring_box_size(in) / 40);
                    r.filter_threshold = 0;
                }
                s.test_every_shortcut = 1;
                const int expected_answer = contour_simplify(&r, &s);
                const Ring expected = result();
                s.test_every_shortcut = 0;
                ASSERT_EQ(expected_answer, contour_simplify(&r, &s)) << where;
                ASSERT_EQ(expected, result()) << where;
                simplified += expected_answer;
            }
        }
    }
    EXPECT_GT(simplified, 200);
}

// The distance from p to the nearest edge of a closed ring, as the checks measure it.
double ring_distance(const Ring &r, point_t p)
{
    double best = HUGE_VAL;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        const int64_t d2 = point_segment_distance2(a, b, geom_clamp_coord((int64_t)b.x - a.x),
                                                   geom_clamp_coord((int64_t)b.y - a.y), p);
        best = std::min(best, std::sqrt((double)d2));
    }
    return best;
}

// How deep an outline cuts into its piece, asked with the outline's edges near each vertex only
// (as the tolerance check of a repaired result asks it too): the answers must be those of the
// walks over every edge, for pieces and outlines that cross, hold or miss one another (random
// polygons, stars, job-like pieces and rippled outlines, also blown up to about 2e9), with
// tolerances at and beside the distances where the answer turns, and ones that are no number.
TEST(OutlineCut, WithinIsThatOfTheWalksOverEveryEdge)
{
    std::mt19937 rng(4412);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto shape = [&](int kind) {
        switch (kind % 4) {
        case 0:
            return random_simple_polygon(rng, 8 + (int)(unit(rng) * 60));
        case 1:
            return random_star(rng, 20 + (int)(unit(rng) * 200));
        case 2:
            return job_like_piece(rng);
        default:
            return rippled_outline(rng, 100 + (int)(unit(rng) * 600), 300000, 200000);
        }
    };
    int passed = 0, failed = 0;
    for (int round = 0; round < 160; round++) {
        Ring piece = shape(round), outline = shape(round / 4 + round);
        if (round % 3 == 0) { // blown up round the origin
            const double f = 2e9 / (double)std::max<int64_t>(1, ring_box_size(outline));
            for (Ring *r : {&piece, &outline})
                for (point_t &p : *r)
                    p = pt((int32_t)std::clamp(p.x * f, -2147483000.0, 2147483000.0),
                           (int32_t)std::clamp(p.y * f, -2147483000.0, 2147483000.0));
        }
        Contour pc(piece), oc(outline);
        std::vector<double> tolerances = {0, -5, unit(rng) * 1e4, std::nan(""), HUGE_VAL, 2e12};
        for (int k = 0; k < 4; k++) {
            const double d = ring_distance(outline, piece[(size_t)(unit(rng) * piece.size())]) - 2.0;
            tolerances.insert(tolerances.end(), {d, std::nextafter(d, -HUGE_VAL), std::nextafter(d, HUGE_VAL)});
        }
        for (const double t : tolerances) {
            const int expected = outline_cut_within_plain(&pc.p, &oc.p, t);
            ASSERT_EQ(outline_cut_within(&pc.p, &oc.p, t), expected)
                << "round " << round << ", tolerance " << t;
            (expected ? passed : failed)++;
        }
    }
    EXPECT_GT(passed, 300);
    EXPECT_GT(failed, 300);
}

// Whether single points lie inside an outline or on it, asked through the outline's edges near a
// ray toward the nearest side of its box: a piece of one point with a negative tolerance is cut
// within exactly when the point is. The answers must be those of the walk over every edge with the
// ray toward +x, for vertices, points on edges and on their lines, points level with vertices
// (rays through them) and points anywhere, round outlines, stars and finely toothed rectangles.
TEST(OutlineCut, InsideIsThatOfTheWalkOverEveryEdgeWhicheverWayTheRayRuns)
{
    std::mt19937 rng(4413);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int inside = 0, outside = 0;
    for (int round = 0; round < 60; round++) {
        Ring outline;
        if (round % 3 == 0) {
            outline = random_star(rng, 20 + (int)(unit(rng) * 200));
        } else if (round % 3 == 1) {
            outline = rippled_outline(rng, 100 + (int)(unit(rng) * 600), 300000, 200000);
        } else { // teeth along the sides of a rectangle
            const int32_t w = 20000 + (int32_t)(unit(rng) * 80000), h = 20000 + (int32_t)(unit(rng) * 80000);
            const int per_side = 20 + (int)(unit(rng) * 80), depth = 500 + (int)(unit(rng) * 2000);
            const point_t corner[5] = {pt(0, 0), pt(0, h), pt(w, h), pt(w, 0), pt(0, 0)};
            const point_t out[4] = {pt(-1, 0), pt(0, 1), pt(1, 0), pt(0, -1)};
            for (int e = 0; e < 4; e++)
                for (int i = 0; i < per_side; i++) {
                    const double t = (double)i / per_side;
                    const int32_t by = i % 2 ? depth : 0;
                    outline.push_back(pt((int32_t)std::lround(corner[e].x + t * (corner[e + 1].x - corner[e].x)) + out[e].x * by,
                                         (int32_t)std::lround(corner[e].y + t * (corner[e + 1].y - corner[e].y)) + out[e].y * by));
                }
        }
        Contour oc(outline);
        const size_t n = outline.size();
        std::vector<point_t> points;
        for (int k = 0; k < 200; k++) {
            const point_t a = outline[(size_t)(unit(rng) * n)], b = outline[(size_t)(unit(rng) * n)];
            const point_t c = outline[(size_t)(unit(rng) * n)], d = outline[(size_t)(unit(rng) * n) % n];
            const size_t i = (size_t)(unit(rng) * n);
            const point_t e0 = outline[i], e1 = outline[(i + 1) % n];
            switch (k % 5) {
            case 0: points.push_back(a); break;                            // a vertex
            case 1: points.push_back(pt(a.x, b.y)); break;                 // level with vertices
            case 2: points.push_back(pt(e0.x + 2 * (e1.x - e0.x), e0.y + 2 * (e1.y - e0.y))); break; // on an edge's line
            case 3: points.push_back(pt((e0.x + e1.x) / 2, (e0.y + e1.y) / 2)); break; // on or by an edge
            default: points.push_back(pt((int32_t)((c.x + d.x) * unit(rng)), (int32_t)((c.y + d.y) * unit(rng))));
            }
        }
        for (const point_t p : points) {
            const Ring one = {p};
            Contour pc(one);
            const int expected = outline_cut_within_plain(&pc.p, &oc.p, -5);
            ASSERT_EQ(outline_cut_within(&pc.p, &oc.p, -5), expected)
                << "round " << round << ", point " << p.x << " " << p.y;
            (expected ? inside : outside)++;
        }
    }
    EXPECT_GT(inside, 2000);
    EXPECT_GT(outside, 2000);
}

} // namespace
