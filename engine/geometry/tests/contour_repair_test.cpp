// Contour fixer: the no-crossing pass-through, region choice, the cutting of touching points,
// open polylines, the hand-over from the vertex filters, and a fuzz run over random and
// degenerate contours.
#include "contour_fixer.h"
#include "polygon.h"
#include "segment_predicates.h"
#include "vertex_filters.h"

#include "contour_fuzz_support.h"
#include "contour_offset.h"
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

namespace
{

using Points = std::vector<point_t>;

struct Fixer {
    contour_fixer_t *f = contour_fixer_create();
    ~Fixer()
    {
        contour_fixer_free(f);
    }
    // Loads and runs; returns the run's answer.
    int run(const Points &pts, int closed = 1, int side = 2)
    {
        Contour c(pts);
        contour_fixer_options_t o = {closed, 0, 1, 0, 0, side};
        contour_fixer_set_options(f, &o);
        EXPECT_TRUE(contour_fixer_load(&c.p, f));
        return contour_fixer_run(f);
    }
    Points result() const
    {
        return Points(f->work.points, f->work.points + f->work.count);
    }
};

double distance(point_t a, point_t b)
{
    return std::hypot((double)a.x - b.x, (double)a.y - b.y);
}

bool contains(const Points &pts, point_t p)
{
    return std::find(pts.begin(), pts.end(), p) != pts.end();
}

// The distance from p to the nearest edge of the outline (closed or open).
double outline_distance(const Points &outline, point_t p, bool closed)
{
    double best = 1e300;
    const size_t n = outline.size();
    for (size_t i = 0; i + (closed ? 0 : 1) < n; i++) {
        const point_t a = outline[i], b = outline[(i + 1) % n];
        const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
        const double len = dx * dx + dy * dy;
        double t = len > 0 ? (((double)p.x - a.x) * dx + ((double)p.y - a.y) * dy) / len : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
    }
    return best;
}

TEST(ContourFixer, WithoutCrossingsTheContourComesBackAsLoaded)
{
    Fixer fx;
    const Points cw = {pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)};
    Points ccw(cw.rbegin(), cw.rend());
    for (const Points &in : {cw, ccw}) {
        EXPECT_EQ(fx.run(in), 1);
        EXPECT_EQ(fx.result(), in);
        EXPECT_EQ(fx.f->changed, 0);
        EXPECT_EQ(fx.f->result_closed, 1);
    }
    // A duplicated corner and a point in the middle of a side go, and say so.
    EXPECT_EQ(fx.run({pt(0, 0), pt(0, 0), pt(0, 1000), pt(500, 1000), pt(1000, 1000), pt(1000, 0)}), 1);
    EXPECT_EQ(fx.result(), cw);
    EXPECT_EQ(fx.f->changed, 1);
    // The first and the last edge of an open polyline are never tested against each other.
    const Points hook = {pt(0, 0), pt(100, 0), pt(100, 100), pt(50, -50)};
    EXPECT_EQ(fx.run(hook, 0), 1);
    EXPECT_EQ(fx.result(), hook);
    EXPECT_EQ(fx.f->changed, 0);
}

// Closed contours that cross themselves come back clockwise and simple, made only of pieces of
// the input and cuts of at most 25 units.
TEST(ContourFixer, CrossingContoursComeBackClockwiseAndSimple)
{
    const struct {
        Points in;
        int side;
        const char *what;
    } cases[] = {
        {{pt(0, 0), pt(0, 1000), pt(1000, 0), pt(1000, 1000)}, 2, "bow-tie"},
        {{pt(0, 0), pt(0, 1000), pt(1000, 0), pt(1000, 1000)}, 1, "bow-tie, inward side"},
        {{pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 500), pt(400, 500), pt(500, 600), pt(500, 0)},
         2,
         "a loop at a concave corner"},
        {{pt(0, 0), pt(0, 1000), pt(600, 1000), pt(600, 1200), pt(400, 1200), pt(400, 1000), pt(1000, 1000),
          pt(1000, 0)},
         2,
         "a loop standing on one side, touching it twice"},
        {{pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0), pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)},
         2,
         "an outline run twice"},
    };
    Fixer fx;
    for (const auto &k : cases) {
        ASSERT_EQ(fx.run(k.in, 1, k.side), 1) << k.what;
        const Points out = fx.result();
        EXPECT_EQ(fx.f->changed, 1) << k.what;
        ASSERT_GE(out.size(), 3u) << k.what;
        EXPECT_LT(polygon_signed_area(&fx.f->work), 0) << k.what;
        EXPECT_FALSE(polygon_self_intersects(&fx.f->work, 1)) << k.what;
        for (point_t p : out)
            EXPECT_LE(outline_distance(k.in, p, true), 26.0) << k.what << " " << p;
    }
}

TEST(ContourFixer, SmallLoopAtAConcaveCornerIsDropped)
{
    Fixer fx;
    // An L-shaped outline whose concave corner (500, 500) carries a small loop through
    // (400, 500) and (500, 600), as an offset leaves it.
    ASSERT_EQ(fx.run({pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 500), pt(400, 500), pt(500, 600), pt(500, 0)}), 1);
    const Points out = fx.result();
    EXPECT_EQ(out.size(), 6u);
    EXPECT_TRUE(contains(out, pt(500, 500)));
    EXPECT_FALSE(contains(out, pt(400, 500)));
    EXPECT_FALSE(contains(out, pt(500, 600)));
}

TEST(ContourFixer, OpenPolylineKeepsItsLongestWalk)
{
    Fixer fx;
    // The middle loop through (1000, 0), (1000, 500) and (500, 500) hangs at the crossing (500, 0).
    ASSERT_EQ(fx.run({pt(0, 0), pt(1000, 0), pt(1000, 500), pt(500, 500), pt(500, -500), pt(2000, -500)}, 0), 1);
    EXPECT_EQ(fx.f->result_closed, 0);
    EXPECT_EQ(fx.result(), (Points{pt(0, 0), pt(500, 0), pt(500, -500), pt(2000, -500)}));
}

// Two triangles touching at their apex (0, 0), each corner at the apex wide 120 degrees on the
// outside: every visit of the apex is replaced by two points 50 units from it along its legs,
// so the two cuts, 25 units on either side of the apex, lie 50 units apart.
TEST(ContourFixer, PinchBecomesTwoCutsFiftyApart)
{
    Fixer fx;
    const Points hourglass = {pt(0, 0), pt(-500, 866), pt(500, 866), pt(0, 0), pt(500, -866), pt(-500, -866)};
    ASSERT_EQ(fx.run(hourglass), 1);
    const Points out = fx.result();
    EXPECT_FALSE(contains(out, pt(0, 0)));
    EXPECT_FALSE(polygon_self_intersects(&fx.f->work, 1));
    EXPECT_LT(polygon_signed_area(&fx.f->work), 0);
    std::vector<point_t> cuts;
    for (point_t p : out) {
        if (distance(p, pt(0, 0)) < 100) {
            EXPECT_NEAR(distance(p, pt(0, 0)), 50.0, 1.0) << p;
            cuts.push_back(p);
        }
    }
    ASSERT_EQ(cuts.size(), 4u);
    int left = 0, right = 0;
    for (point_t p : cuts) {
        EXPECT_NEAR(std::abs(p.x), 25, 1) << p;
        left += p.x < 0;
        right += p.x > 0;
    }
    EXPECT_EQ(left, 2);
    EXPECT_EQ(right, 2);
}

// The cutting rules on a hand-made walk that visits P = (0, 0) twice; in the closed walks the
// second visit is a right-angled corner, cut 35 units (25 / cos 45 degrees) along both legs.
struct PinchCase {
    const char *what;
    int closed;
    Points walk;          // closed walks end with a copy of their first point
    std::vector<int> at;  // the positions of P
    Points expected;
};

TEST(ContourFixer, PinchRules)
{
    const PinchCase cases[] = {
        {"cos(phi/2) = 0.5, both neighbours far: two points 50 units toward each",
         1,
         {pt(500, 866), pt(0, 0), pt(500, -866), pt(0, -2000), pt(-1000, 0), pt(0, 0), pt(0, 2000), pt(500, 866)},
         {1, 5},
         {pt(500, 866), pt(25, 43), pt(25, -43), pt(500, -866), pt(0, -2000), pt(-1000, 0), pt(-35, 0), pt(0, 35), pt(0, 2000)}},
        {"previous neighbour within t: the point moves toward the next by that distance",
         1,
         {pt(15, 26), pt(0, 0), pt(500, -866), pt(0, -2000), pt(-1000, 0), pt(0, 0), pt(0, 2000), pt(15, 26)},
         {1, 5},
         {pt(15, 26), pt(15, -26), pt(500, -866), pt(0, -2000), pt(-1000, 0), pt(-35, 0), pt(0, 35), pt(0, 2000)}},
        {"next neighbour nearer than s: the point moves toward the previous by its distance",
         1,
         {pt(500, 866), pt(0, 0), pt(10, -17), pt(0, -2000), pt(-1000, 0), pt(0, 0), pt(0, 2000), pt(500, 866)},
         {1, 5},
         {pt(500, 866), pt(10, 17), pt(10, -17), pt(0, -2000), pt(-1000, 0), pt(-35, 0), pt(0, 35), pt(0, 2000)}},
        {"straight pass-through at both visits: the point is deleted from both",
         1,
         {pt(-1000, 0), pt(0, 0), pt(1000, 0), pt(1000, -1000), pt(0, -1000), pt(0, 0), pt(0, 1000), pt(-1000, 1000),
          pt(-1000, 0)},
         {1, 5},
         {pt(-1000, 0), pt(1000, 0), pt(1000, -1000), pt(0, -1000), pt(0, 1000), pt(-1000, 1000)}},
        {"open walk, end within 25 units of its neighbour: the end goes",
         0,
         {pt(0, 0), pt(20, 0), pt(20, 500), pt(-500, 500), pt(-500, -500), pt(0, -500), pt(0, 0), pt(300, 300)},
         {0, 6},
         {pt(20, 0), pt(20, 500), pt(-500, 500), pt(-500, -500), pt(0, -500), pt(0, 0), pt(300, 300)}},
        {"open walk, end farther: it moves 25 units toward its neighbour",
         0,
         {pt(0, 0), pt(200, 0), pt(200, 500), pt(-500, 500), pt(-500, -500), pt(0, -500), pt(0, 0), pt(300, 300)},
         {0, 6},
         {pt(25, 0), pt(200, 0), pt(200, 500), pt(-500, 500), pt(-500, -500), pt(0, -500), pt(0, 0), pt(300, 300)}},
    };
    for (const PinchCase &k : cases) {
        Fixer fx;
        fx.f->closed = k.closed;
        fx.f->converged = 1;
        region_builder_t *b = &fx.f->best;
        b->points.count = 0;
        b->visits.count = 0;
        for (point_t p : k.walk) {
            ASSERT_LT(b->points.count, b->points.capacity);
            b->points.points[b->points.count++] = p;
        }
        for (int at : k.at) {
            ASSERT_TRUE(int_triple_array_reserve8(b->visits.count + 1, &b->visits));
            clib_rec12_t *v = &b->visits.items[b->visits.count++];
            v->words[0] = k.walk[at].x;
            v->words[1] = k.walk[at].y;
            v->words[2] = at;
        }
        ASSERT_TRUE(contour_fixer_separate_pinches(fx.f));
        EXPECT_EQ(fx.f->converged, 0) << k.what;
        Points got(b->points.points, b->points.points + b->points.count);
        if (k.closed) {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back(), got.front()) << k.what;
            got.pop_back();
        }
        EXPECT_EQ(got, k.expected) << k.what;
    }
}

TEST(ContourFixer, OptionsFollowTheirRules)
{
    Fixer fx;
    contour_fixer_options_t o = {0, 1, 1, 1, 1, 1};
    contour_fixer_set_options(fx.f, &o);
    EXPECT_EQ(fx.f->closed, 0);
    EXPECT_EQ(fx.f->normalise, 0); // only for a closed contour
    EXPECT_EQ(fx.f->collect_loops, 0); // only on side 2
    EXPECT_EQ(fx.f->track_sources, 1);
    EXPECT_EQ(fx.f->side, 1);
    o = {1, 1, 1, 1, 1, 2};
    contour_fixer_set_options(fx.f, &o);
    EXPECT_EQ(fx.f->normalise, 1);
    EXPECT_EQ(fx.f->collect_loops, 1);
    EXPECT_EQ(fx.f->track_sources, 0); // not with collect loops
}

// The vertex filters hand a filtered contour to the fixer: a repair that keeps the area within
// 2 % replaces it, a larger change restores the contour as it was before filtering.
TEST(ContourFixer, VertexFilterHandOver)
{
    Fixer fx;
    vertex_filter_t filter;
    vertex_filter_init(&filter);
    filter.repair_fixer = fx.f;
    {
        // A square whose top side twists once through a small loop.
        Contour c({pt(0, 0), pt(0, 10000), pt(5000, 10000), pt(5100, 10100), pt(5100, 9900), pt(5000, 10000),
                   pt(5000, 10050), pt(10000, 10000), pt(10000, 0)});
        contour_filter_vertices(&c.p, &filter, 1, 0, 1, 0.0);
        EXPECT_FALSE(polygon_self_intersects(&c.p, 1));
        EXPECT_LT(polygon_signed_area(&c.p), 0);
    }
    {
        // A bow-tie of two equal lobes: the repair loses far more than 2 %, the input returns.
        const Points bow = {pt(0, 0), pt(0, 1000), pt(1000, 0), pt(1000, 1000)};
        Contour c(bow);
        filter.contour = &c.p;
        filter.closed = 1;
        polygon_copy(&filter.saved, &c.p);
        EXPECT_EQ(vertex_filter_check_repair(&filter), 0);
        EXPECT_EQ(c.points(), bow);
    }
    {
        // Without a fixer there is nothing to repair.
        filter.repair_fixer = nullptr;
        Contour c({pt(0, 0), pt(0, 1000), pt(1000, 0), pt(1000, 1000)});
        filter.contour = &c.p;
        EXPECT_EQ(vertex_filter_check_repair(&filter), 1);
    }
    vertex_filter_free(&filter);
}

TEST(ContourFixer, FuzzFinishesAndGivesSimpleClockwiseContours)
{
    Fixer fx;
    std::mt19937 rng(1);
    int failed = 0, walked = 0;
    for (int round = 0; round < 40000; round++) {
        const Points raw = fuzz_contour(rng, round);
        const int closed = round % 5 != 4, side = round % 2 ? 1 : 2;
        Contour c(raw);
        // Outlines reach the fixer clockwise.
        if (closed && polygon_signed_area(&c.p) > 0)
            polygon_reverse(&c.p);
        const Points in = c.points();
        const int ok = fx.run(in, closed, side);
        const Points out = fx.result();
        if (!ok) {
            failed++;
            ASSERT_EQ(fx.f->failed, 1);
            continue;
        }
        walked += fx.f->changed;
        ASSERT_LE(fx.f->passes, CONTOUR_FIXER_MAX_PASSES);
        if (!fx.f->result_closed || out.size() < 3)
            continue;
        ASSERT_FALSE(polygon_self_intersects(&fx.f->work, 1)) << "round " << round;
        ASSERT_TRUE(polygon_signed_area(&fx.f->work) <= 0 && polygon_is_clockwise(&fx.f->work))
            << "round " << round;
    }
    EXPECT_GT(walked, 30000);
    EXPECT_LE(failed, 4) << "failures fall back to the contour as loaded";
}

// A ring of n points round a circle, each pushed forward or back along the circle by more than
// the spacing, as a grown rippled outline is: thousands of small loops on one contour.
Points looped_ring(std::mt19937 &rng, int n, double radius)
{
    std::uniform_real_distribution<double> push(0.6, 2.5);
    Points out;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n, step = 2 * M_PI * radius / n;
        const double t = (i % 2 ? 1 : -1) * push(rng) * step;
        const point_t p = pt((int32_t)std::lround(radius * std::cos(a) - t * std::sin(a)),
                             (int32_t)std::lround(radius * std::sin(a) + t * std::cos(a)));
        if (out.empty() || p != out.back())
            out.push_back(p);
    }
    return out;
}

// A looped ring with a spike out and back at every few points: closed walks round the small loops
// then run along a spike and back, through one piece twice.
Points spiked_looped_ring(std::mt19937 &rng, int n, double radius)
{
    const Points ring = looped_ring(rng, n, radius);
    std::uniform_int_distribution<int> every(2, 9), length(-400, 400);
    Points out;
    int next = every(rng);
    for (size_t i = 0; i < ring.size(); i++) {
        out.push_back(ring[i]);
        if ((int)i == next) {
            const point_t p = ring[i];
            out.push_back(pt(p.x + length(rng), p.y + length(rng)));
            out.push_back(p);
            next += every(rng);
        }
    }
    return out;
}

// A dense circle (a vertex every `spacing` units, each pushed a little along it) as the bevelled
// offset moves and joins its edges by `distance`, before the repair: grown toward the inside of
// its turn, the moved edges of every vertex overlap in a loop a unit or less across.
Points offset_circle(OutlineWorker &w, std::mt19937 &rng, int n, double spacing, int32_t distance,
                     bool reversed)
{
    std::uniform_real_distribution<double> wobble(-0.3, 0.3);
    const double radius = n * spacing / (2 * M_PI);
    Points circle;
    for (int i = 0; i < n; i++) {
        const double a = (reversed ? -2 : 2) * M_PI * (i + wobble(rng)) / n;
        const point_t p = pt((int32_t)std::lround(radius * std::cos(a)), (int32_t)std::lround(radius * std::sin(a)));
        if (circle.empty() || p != circle.back())
            circle.push_back(p);
    }
    Contour c(circle);
    contour_offsetter_t &o = w.offsetter;
    o.closed = 1;
    o.distance = distance;
    o.first_amount = o.second_amount = 0;
    o.mitre_limit = 0;
    EXPECT_TRUE(contour_offsetter_load(&c.p, &o));
    contour_offsetter_offset_edges(&o);
    contour_offsetter_join_edges(&o);
    return Points(o.result.points, o.result.points + o.result.count);
}

// Runs both fixers on one contour; their outcomes must be the same in every respect.
void expect_same_choice(Fixer &fast, Fixer &full, const Points &in, int closed, int side,
                        const std::string &where)
{
    ASSERT_EQ(fast.run(in, closed, side), full.run(in, closed, side)) << where;
    ASSERT_EQ(fast.result(), full.result()) << where;
    ASSERT_EQ(fast.f->result_closed, full.f->result_closed) << where;
    ASSERT_EQ(fast.f->changed, full.f->changed) << where;
    ASSERT_EQ(fast.f->failed, full.f->failed) << where;
    ASSERT_EQ(fast.f->passes, full.f->passes) << where;
}

// The region choice keeps its bookkeeping (drops, merges, walk counts, tags, detours) to the
// pieces it concerns, and builds the points only of walks that may measure more than nothing;
// the outcome must be that of the scans over every piece with every walk built, on the fuzz
// contours and on rings with thousands of loops, closed and open, on both sides.
TEST(ContourFixer, RegionChoiceIsThatOfTheScansOverEveryPiece)
{
    Fixer fast, full;
    full.f->full_scans = 1;
    std::mt19937 rng(31);
    int walked = 0, unbuilt[3] = {0, 0, 0};
    for (int round = 0; round < 2000; round++) {
        const Points raw = round % 50 == 7    ? looped_ring(rng, 100 + round / 10, 200000 + 10 * round)
                           : round % 50 == 21 ? spiked_looped_ring(rng, 100 + round / 10, 200000 + 10 * round)
                                              : fuzz_contour(rng, round);
        const int closed = round % 5 != 4, side = round % 2 ? 1 : 2;
        Contour c(raw);
        if (closed && polygon_signed_area(&c.p) > 0)
            polygon_reverse(&c.p);
        expect_same_choice(fast, full, c.points(), closed, side, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
        walked += fast.f->pieces_walked > 2;
        for (int k = 0; k < 3; k++)
            unbuilt[k] += fast.f->unbuilt_walks[k];
    }
    EXPECT_GT(walked, 500);
    // Walks left unbuilt for each reason: an open closure, a counter-clockwise cycle, a piece of
    // such a cycle.
    for (int k = 0; k < 3; k++)
        EXPECT_GT(unbuilt[k], 1000) << k;
}

// The same on the bevelled offsets of dense circles, either way round, grown and shrunk: there the
// second walk from each piece runs round the whole outline, and those that surely measure more
// than the first are left unbuilt, most of them not even walked.
TEST(ContourFixer, RegionChoiceOnAnOffsetDenseCircleIsThatOfTheScans)
{
    Fixer fast, full;
    full.f->full_scans = 1;
    OutlineWorker w;
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(118);
    std::uniform_real_distribution<double> spacing(15, 40), gap(0.02, 0.1);
    int unbuilt = 0;
    for (int round = 0; round < 12; round++) {
        const int n = 500 + 250 * round;
        const double s = spacing(rng);
        const int32_t distance = (int32_t)std::lround((round % 4 == 3 ? 1 : -1) * gap(rng) * n * s / (2 * M_PI));
        const Points in = offset_circle(w, rng, n, s, distance, round % 4 >= 2);
        expect_same_choice(fast, full, in, 1, distance < 0 ? 1 : 2, "round " + std::to_string(round));
        if (HasFatalFailure())
            return;
        unbuilt += fast.f->unbuilt_walks[3];
    }
    EXPECT_GT(unbuilt, 500);
}

// After a split round the crossing search takes the records of the edges the split left whole
// from the round before and tests only the pairs with a new edge; the outcome must be that of
// the search over every pair in every round: fuzz contours (small scales round crossings onto
// new crossings), looped rings, open ones, on both sides, and the bevelled offsets of dense
// circles, whose repair takes the most rounds.
TEST(ContourFixer, SplitRoundsKeepingRecordsMatchTheSearchOverEveryPair)
{
    Fixer kept, full;
    full.f->full_crossing_search = 1;
    OutlineWorker w;
    ASSERT_TRUE(w.ok);
    std::mt19937 rng(1180);
    std::uniform_real_distribution<double> spacing(15, 40), gap(0.02, 0.1);
    int searches = 0, generation_searches = 0, gathered_apart = 0, rounds_past_two = 0;
    for (int round = 0; round < 3000; round++) {
        const int shape = round % 100;
        Points raw;
        int closed = round % 5 != 4, side = round % 2 ? 1 : 2;
        if (shape == 7) {
            raw = looped_ring(rng, 100 + round / 10, 200000 + 10 * round);
        } else if (shape == 21) {
            raw = spiked_looped_ring(rng, 100 + round / 10, 200000 + 10 * round);
        } else if (shape == 33) {
            // A looped ring ending in two spikes from its last point: the last edge touches the
            // first spike's return at that point, a record moved onto the first edge, which its
            // loop splits.
            raw = looped_ring(rng, 100 + round / 10, 200000 + 10 * round);
            std::uniform_int_distribution<int> length(-400, 400);
            const point_t p = raw.back();
            for (int spike = 0; spike < 2; spike++) {
                raw.push_back(pt(p.x + length(rng), p.y + length(rng)));
                raw.push_back(p);
            }
            closed = 1;
        } else if (shape == 50) {
            const int n = 400 + round / 6;
            const double s = spacing(rng);
            const int32_t distance =
                (int32_t)std::lround((round % 400 < 200 ? -1 : 1) * gap(rng) * n * s / (2 * M_PI));
            raw = offset_circle(w, rng, n, s, distance, round % 200 < 100);
            closed = 1;
            side = distance < 0 ? 1 : 2;
        } else {
            raw = fuzz_contour(rng, round);
        }
        Contour c(raw);
        if (closed && polygon_signed_area(&c.p) > 0)
            polygon_reverse(&c.p);
        const std::string where = "round " + std::to_string(round);
        expect_same_choice(kept, full, c.points(), closed, side, where);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(kept.f->pieces_walked, full.f->pieces_walked) << where;
        // The last pass's crossings, record by record, as the search over every pair left them.
        ASSERT_EQ(kept.f->crossing_count, full.f->crossing_count) << where;
        for (int32_t k = 0; k < full.f->crossing_count; k++) {
            const crossing_t &a = kept.f->crossings[k], &b = full.f->crossings[k];
            ASSERT_TRUE(a.edge == b.edge && point_equal(a.point, b.point) &&
                        a.distance2 == b.distance2 && a.position.num == b.position.num &&
                        a.position.den == b.position.den)
                << where << ", crossing " << k;
        }
        ASSERT_EQ(full.f->searches_kept, 0) << where;
        searches += kept.f->searches_kept;
        generation_searches += kept.f->searches_new;
        gathered_apart += kept.f->gathered_apart;
        rounds_past_two += kept.f->searches_kept >= 2;
    }
    // The kept search must have been taken, and more than once in one repair; on closed contours
    // as generations, on open ones and after merged points over all the records.
    EXPECT_GT(searches, 300);
    EXPECT_GT(generation_searches, 100);
    EXPECT_GT(searches - generation_searches, 100);
    // Records moved onto a first edge split since were gathered apart.
    EXPECT_GT(gathered_apart, 10);
    EXPECT_GT(rounds_past_two, 20);
}

// The crossing search takes the pairs of edges whose boxes meet from a sweep along x; they must
// be every such pair of the walk over all pairs, in its order: random edges of every size (long
// ones among short ones, many sharing one x range as a vertical side does, degenerate points) and
// the edges of long noisy contours.
TEST(ContourFixer, BoxPairsAreThoseOfTheWalkOverEveryPair)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 52; round++) {
        const int m = round < 50 ? 1 + round * 7 : 3000;
        std::uniform_int_distribution<int32_t> coordinate(-5000, 5000), step(-300, 300);
        std::vector<fixer_edge_t> edges((size_t)m);
        point_t p = pt(coordinate(rng), coordinate(rng));
        for (int i = 0; i < m; i++) {
            point_t q;
            switch (round % 4) {
            case 0: /* anywhere: long and short edges */
                q = pt(coordinate(rng), coordinate(rng));
                break;
            case 1: /* a wandering contour */
                q = pt(p.x + step(rng), p.y + step(rng));
                break;
            case 2: /* a nearly vertical side, many edges over one x range */
                q = pt(p.x + step(rng) / 100, p.y + std::abs(step(rng)));
                break;
            default: /* points repeated, boxes of no size */
                q = rng() % 3 == 0 ? p : pt(p.x + step(rng) / 50, p.y + step(rng) / 50);
            }
            edge_set_points(&edges[(size_t)i].head, p, q);
            p = q;
        }
        std::vector<int64_t> expected;
        for (int i = 0; i < m; i++)
            for (int j = i + 2; j < m; j++) {
                const edge_head_t &a = edges[(size_t)i].head, &b = edges[(size_t)j].head;
                if (!(a.max_x < b.min_x || b.max_x < a.min_x || a.max_y < b.min_y ||
                      b.max_y < a.min_y))
                    expected.push_back(((int64_t)i << 32) | j);
            }
        int32_t count = -1;
        int64_t *pairs = fixer_edge_box_pairs(edges.data(), m, &count);
        ASSERT_NE(pairs, nullptr);
        const std::vector<int64_t> found(pairs, pairs + count);
        free(pairs);
        ASSERT_EQ(found, expected) << "round " << round;
    }
}

// The crossings are sorted by edge, distance from its start, position and point, and records of
// one key keep the order they were found in: positions of one value written differently
// (1/2 and 2/4) must come out as a stable sort over the whole array leaves them, for edges of
// many crossings and of few, in arrays of every size.
TEST(ContourFixer, CrossingsSortAsAStableSortOfTheWholeArray)
{
    std::mt19937 rng(1189);
    std::unique_ptr<contour_fixer_t, void (*)(contour_fixer_t *)> fixer(contour_fixer_create(),
                                                                         contour_fixer_free);
    ASSERT_NE(fixer, nullptr);
    for (int round = 0; round < 40; round++) {
        const int32_t m = 1 + (int32_t)(rng() % 60), count = (int32_t)(rng() % (round * 200 + 2));
        std::vector<crossing_t> drawn((size_t)count);
        for (int32_t i = 0; i < count; i++) {
            crossing_t &c = drawn[(size_t)i];
            std::memset(&c, 0, sizeof(c));
            // Few edges in some rounds (many crossings each), few values throughout (many ties).
            c.edge = (int32_t)(rng() % (uint32_t)(round % 2 ? m : 1 + m / 8));
            c.distance2 = rng() % 4;
            const int64_t scale = 1 + rng() % 3;
            c.position = {(int64_t)(rng() % 3) * scale, 2 * scale};
            c.point = pt((int32_t)(rng() % 2), (int32_t)(rng() % 2));
            c.piece = (fixer_piece_t *)(uintptr_t)(i + 1); /* which record it was */
        }
        std::vector<crossing_t> expected = drawn;
        std::stable_sort(expected.begin(), expected.end(), [](const crossing_t &a, const crossing_t &b) {
            if (a.edge != b.edge)
                return a.edge < b.edge;
            if (a.distance2 != b.distance2)
                return a.distance2 < b.distance2;
            const int c = clib_fraction_compare(&a.position, &b.position);
            if (c != 0)
                return c < 0;
            return a.point.x != b.point.x ? a.point.x < b.point.x : a.point.y < b.point.y;
        });
        fixer->edge_count = m;
        fixer->crossing_count = 0;
        for (const crossing_t &c : drawn) {
            if (fixer->crossing_count >= fixer->crossing_capacity) {
                fixer->crossing_capacity = 2 * fixer->crossing_capacity + 8;
                fixer->crossings = (crossing_t *)realloc(
                    fixer->crossings, (size_t)fixer->crossing_capacity * sizeof(crossing_t));
                ASSERT_NE(fixer->crossings, nullptr);
            }
            fixer->crossings[fixer->crossing_count++] = c;
        }
        contour_fixer_sort_crossings(fixer.get());
        ASSERT_EQ(fixer->crossing_count, count);
        for (int32_t i = 0; i < count; i++)
            ASSERT_EQ(fixer->crossings[i].piece, expected[(size_t)i].piece)
                << "round " << round << ", record " << i;
    }
    fixer->crossing_count = 0;
    fixer->edge_count = 0;
}

} // namespace
