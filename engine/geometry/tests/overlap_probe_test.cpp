// The overlap probe: crossings of placed pair shapes against a brute-force test of every edge
// pair, the hold-back of crossings inside contact bands, window and line crossings, and the
// special vertices.
#include "overlap_probe.h"

#include <gtest/gtest.h>

#include "chain_queries.h"
#include "chain_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// A pair shape holding only an outline whose box starts at the origin.
struct Shape {
    nfp_shape_t shape;
    chain_builder_t builder;
    explicit Shape(const std::vector<point_t> &points)
    {
        std::memset(&shape, 0, sizeof(shape));
        shape.outline.point_count = (int16_t)points.size();
        shape.outline.points = (point_t *)std::malloc(points.size() * sizeof(point_t));
        std::memcpy(shape.outline.points, points.data(), points.size() * sizeof(point_t));
        chain_builder_init(&builder, 1);
        builder.target = &shape.outline;
        builder.record_extents = 1;
        chain_builder_min_corner(&builder);
        chain_set_build(&builder);
    }
    ~Shape()
    {
        chain_set_free(&shape.outline);
        chain_builder_free(&builder);
    }
    Shape(const Shape &) = delete;
};

std::vector<point_t> rect(int32_t w, int32_t h)
{
    return {pt(0, 0), pt(0, h), pt(w, h), pt(w, 0)};
}

struct Probe {
    overlap_probe_t p;
    probe_options_t options{0, 0, 0};
    explicit Probe(int32_t d = 10)
    {
        EXPECT_EQ(overlap_probe_init(&p, d, &options), 1);
        p.tag = 77;
    }
    ~Probe()
    {
        overlap_probe_free(&p);
    }
    void place(const nfp_shape_t *shape, int32_t x, int32_t y,
               const shape_band_lists_t *bands = nullptr)
    {
        p.shape = shape;
        p.x = x;
        p.y = y;
        p.bands = bands;
    }
    std::set<std::pair<int32_t, int32_t>> points(uint32_t tag) const
    {
        std::set<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < p.crossings->count; i++) {
            EXPECT_EQ(p.crossings->items[i].tag, tag);
            out.insert({p.crossings->items[i].x, p.crossings->items[i].y});
        }
        return out;
    }
    Probe(const Probe &) = delete;
};

using PointSet = std::set<std::pair<int32_t, int32_t>>;

TEST(OverlapProbe, CrossedRectanglesGiveTheirFourCornersWithOrWithoutBandLists)
{
    Shape wide(rect(30000, 10000)), tall(rect(10000, 30000));
    const PointSet expected = {
        {10000, 10000}, {20000, 10000}, {10000, 20000}, {20000, 20000}};
    shape_band_lists_t none;
    std::memset(&none, 0, sizeof(none));
    for (int banded = 0; banded < 2; banded++) {
        Probe probe;
        probe.place(&wide.shape, 0, 10000, banded ? &none : nullptr);
        probe_shape_pair(&probe.p, &tall.shape, banded ? &none : nullptr, 10000, 0);
        EXPECT_EQ(probe.p.crossings->count, 4) << banded;
        EXPECT_EQ(probe.points(77), expected) << banded;
    }
}

// Every crossing of two seeded random contours at random offsets, by the plain sweep and by the
// band-aware sweep with empty band lists, against every edge pair tested on its own.
TEST(OverlapProbe, SweepsReportTheCrossingsOfEveryEdgePair)
{
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> shift(-30, 30);
    band_list_t empty{nullptr, 0};
    size_t total = 0;
    for (int round = 0; round < 400; round++) {
        Shape a(random_grid_contour(rng, 40)), b(random_grid_contour(rng, 40));
        const point_t oa = pt(shift(rng), shift(rng)), ob = pt(shift(rng), shift(rng));
        // The reference, in b's frame: both contours as built (their frames start at the origin).
        HitList ref;
        ref.h.offset = &ob;
        const chain_set_t &sa = a.shape.outline, &sb = b.shape.outline;
        for (int i = 0; i < sa.point_count; i++) {
            const point_t p0 = sa.points[i], p1 = sa.points[(i + 1) % sa.point_count];
            OwnEdge ea(pt(p0.x + oa.x - ob.x, p0.y + oa.y - ob.y),
                       pt(p1.x + oa.x - ob.x, p1.y + oa.y - ob.y));
            for (int j = 0; j < sb.point_count; j++) {
                OwnEdge eb(sb.points[j], sb.points[(j + 1) % sb.point_count]);
                chain_edge_pair_hits(&ea.e, &ref.h, &eb.e);
            }
        }
        std::vector<point_t> expected;
        for (int32_t i = 0; i < ref.h.hits.count; i++)
            expected.push_back(pt(ref.h.hits.items[i].x, ref.h.hits.items[i].y));
        total += expected.size();
        for (int banded = 0; banded < 2; banded++) {
            Probe probe;
            point_t origin = pt(0, 0);
            probe_chain_set_pair(&probe.p, &sa, &origin, banded ? &empty : nullptr, &oa, &sb,
                                 &origin, banded ? &empty : nullptr, &ob);
            std::vector<point_t> got;
            for (int32_t i = 0; i < probe.p.crossings->count; i++)
                got.push_back(pt(probe.p.crossings->items[i].x, probe.p.crossings->items[i].y));
            // The frames differ by whole units, so a truncated crossing may move by one.
            auto near = [](const std::vector<point_t> &in, point_t q) {
                return std::any_of(in.begin(), in.end(), [&](point_t r) {
                    return std::abs(r.x - q.x) <= 1 && std::abs(r.y - q.y) <= 1;
                });
            };
            for (point_t q : expected)
                ASSERT_TRUE(near(got, q)) << "round " << round << " banded " << banded << " missing "
                                          << q.x << "," << q.y;
            for (point_t q : got)
                ASSERT_TRUE(near(expected, q)) << "round " << round << " banded " << banded
                                               << " extra " << q.x << "," << q.y;
        }
    }
    EXPECT_GT(total, 1000u); // the cases do cross
}

// A frame with a square hole against a thin upright bar: through the hole the bar crosses all
// four horizontal sides; beside the hole only the outline. Lines across the frame likewise.
TEST(OverlapProbe, ShapePairsCrossHolesWhoseBoxesMeet)
{
    Shape frame(rect(1000, 1000)), bar(rect(10, 3000));
    Chains hole_contour({pt(200, 200), pt(200, 800), pt(800, 800), pt(800, 200)});
    nfp_hole_t hole{};
    hole.contour = hole_contour.set;
    hole.min_x = 200;
    hole.min_y = 200;
    frame.shape.holes = &hole;
    frame.shape.hole_count = 1;
    const struct {
        int32_t bar_x;
        PointSet expected;
    } rows[] = {
        {500, {{500, 0}, {510, 0}, {500, 200}, {510, 200}, {500, 800}, {510, 800}, {500, 1000},
               {510, 1000}}},
        {100, {{100, 0}, {110, 0}, {100, 1000}, {110, 1000}}},
    };
    for (const auto &row : rows) {
        Probe probe;
        probe.place(&frame.shape, 0, 0);
        probe_shape_pair(&probe.p, &bar.shape, nullptr, row.bar_x, -1000);
        EXPECT_EQ(probe.points(77), row.expected) << row.bar_x;
        // From the bar's side the frame's hole is the other shape's.
        Probe reverse;
        reverse.place(&bar.shape, row.bar_x, -1000);
        probe_shape_pair(&reverse.p, &frame.shape, nullptr, 0, 0);
        EXPECT_EQ(reverse.points(77), row.expected) << row.bar_x;
    }
    // Lines through the hole's span cross its sides too; lines beside it only the outline.
    const struct {
        int32_t a;
        int vertical;
        PointSet expected;
    } lines[] = {
        {500, 1, {{1500, 2000}, {1500, 3000}, {1500, 2200}, {1500, 2800}}},
        {100, 1, {{1100, 2000}, {1100, 3000}}},
        {500, 0, {{1000, 2500}, {2000, 2500}, {1200, 2500}, {1800, 2500}}},
        {900, 0, {{1000, 2900}, {2000, 2900}}},
    };
    for (const auto &line : lines) {
        Probe probe;
        probe.place(&frame.shape, 1000, 2000);
        probe_shape_line(&probe.p, line.a, line.vertical);
        EXPECT_EQ(probe.points(77), line.expected) << line.a << " vertical " << line.vertical;
    }
    frame.shape.holes = nullptr;
    frame.shape.hole_count = 0;
}

TEST(OverlapProbe, ClipEntriesHoldTheirEdgesAndTheTouchingEndsOfTheirNeighbours)
{
    chain_t chain{};
    chain_t other{};
    struct Row {
        int16_t s;
        fraction_t fs;
        int16_t start_valid;
        int16_t t;
        fraction_t ft;
        int16_t end_valid;
        const chain_t *on;
        int32_t edge;
        fraction_t f;
        int holds;
    } rows[] = {
        {2, {0, 1}, 1, 3, {1, 1}, 1, &chain, 1, {1, 1}, 1},   // end of the edge before
        {2, {0, 1}, 1, 3, {1, 1}, 1, &chain, 4, {0, 1}, 1},   // start of the edge after
        {2, {0, 1}, 0, 3, {1, 1}, 0, &chain, 1, {1, 1}, 0},   // ends not valid
        {2, {0, 1}, 0, 3, {1, 1}, 0, &chain, 4, {0, 1}, 0},
        {2, {1, 2}, 1, 3, {1, 1}, 1, &chain, 1, {1, 1}, 0},   // start is not the edge's start
        {2, {0, 1}, 1, 3, {1, 2}, 1, &chain, 4, {0, 1}, 0},   // end is not the edge's end
        {2, {0, 1}, 1, 3, {1, 1}, 1, &chain, 1, {1, 2}, 0},
        {2, {1, 2}, 1, 2, {3, 4}, 1, &chain, 2, {-5, -8}, 1}, // negative parts, inside
        {2, {1, 2}, 1, 2, {3, 4}, 1, &chain, 2, {7, 8}, 0},
        {2, {1, 2}, 1, 2, {3, 4}, 1, &chain, 2, {3, 4}, 1},   // closed ends
        {2, {1, 2}, 1, 5, {3, 4}, 1, &chain, 3, {0, 1}, 1},   // a middle edge
        {2, {1, 2}, 1, 5, {3, 4}, 1, &other, 3, {0, 1}, 0},   // another chain
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
        const Row &r = rows[i];
        band_clip_t clip{};
        clip.start = {&chain, r.s, r.start_valid, r.fs};
        clip.end = {&chain, r.t, r.end_valid, r.ft};
        EXPECT_EQ(band_clip_holds(&clip, r.on, r.edge, &r.f), r.holds) << "row " << i;
    }
}

// The top edge of a square lies in a band: its crossings with a thin upright bar are held back,
// reported while the band is clear, dropped once the band segment crosses the bar.
TEST(OverlapProbe, CrossingsInABandAreReportedOnlyWhileTheBandIsClear)
{
    Shape square(rect(1000, 1000)), bar(rect(10, 3000));
    const chain_set_t &s = square.shape.outline;
    const chain_t *top_chain = nullptr;
    int16_t top_edge = -1;
    for (int k = 0; k < s.chain_count; k++)
        for (int i = 0; i < s.chains[k].edge_count; i++) {
            const chain_edge_t &e = s.chains[k].edges[i];
            if (e.dy == 0 && e.start->y == 1000) {
                top_chain = &s.chains[k];
                top_edge = (int16_t)i;
            }
        }
    ASSERT_NE(top_chain, nullptr);
    for (int crossed = 0; crossed < 2; crossed++) {
        // A band segment just above the top edge, far from the bar or across it.
        OwnEdge seg(crossed ? pt(400, 1005) : pt(-400, 1005), crossed ? pt(600, 1005) : pt(-200, 1005));
        band_clip_t clip{};
        clip.start = {top_chain, top_edge, 1, {0, 1}};
        clip.end = {top_chain, top_edge, 1, {1, 1}};
        band_t band{};
        band.segment = seg.e;
        band.clips = &clip;
        band.clip_count = 1;
        shape_band_lists_t bands{};
        bands.outline.items = &band;
        bands.outline.count = 1;
        Probe probe;
        probe.place(&square.shape, 100, 200, &bands);
        probe_shape_pair(&probe.p, &bar.shape, nullptr, 600, -800);
        PointSet expected = {{600, 200}, {610, 200}};
        if (!crossed) {
            expected.insert({600, 1200});
            expected.insert({610, 1200});
        }
        EXPECT_EQ(probe.points(77), expected) << crossed;
        EXPECT_EQ(probe.p.candidate_count, 0);
    }
}

TEST(OverlapProbe, WindowLinesAndRaysAndEdges)
{
    Shape box(rect(100, 50));
    {
        // y = 0 lies on the bottom edge: both its ends; x = -10 misses; y = 25 crosses the sides.
        Probe probe;
        probe.place(&box.shape, 1000, 2000);
        probe_shape_window(&probe.p, 0, -10, 25);
        const PointSet expected = {{1000, 2000}, {1100, 2000}, {1000, 2025}, {1100, 2025}};
        EXPECT_EQ(probe.points(0), expected);
    }
    {
        Probe probe;
        probe.place(&box.shape, 1000, 2000);
        probe_shape_window(&probe.p, -5, 40, 60);
        const PointSet expected = {{1040, 2000}, {1040, 2050}};
        EXPECT_EQ(probe.points(0), expected);
    }
    {
        // Rays start at the margin level below and left of the marker, so they reach the box.
        Probe probe;
        probe.place(&box.shape, 1000, 2000);
        probe_shape_line(&probe.p, 30, 1);
        probe_shape_line(&probe.p, 20, 0);
        const PointSet expected = {{1030, 2000}, {1030, 2050}, {1000, 2020}, {1100, 2020}};
        EXPECT_EQ(probe.points(77), expected);
    }
    {
        Probe probe;
        probe.place(&box.shape, 1000, 2000);
        OwnEdge edge(pt(900, 1900), pt(1200, 2200)); // marker coordinates
        probe_edge_against_shape(&probe.p, &edge.e);
        // y = x + 1000 enters at the box's corner and leaves through the top.
        const PointSet diagonal = {{1000, 2000}, {1050, 2050}};
        EXPECT_EQ(probe.points(77), diagonal);
        EXPECT_EQ(edge.e.start->x, 900); // the caller's edge is left as it was
    }
}

TEST(OverlapProbe, SpecialVerticesFollowTheirOptions)
{
    Shape box(rect(100, 50));
    point_t hole_points[3] = {pt(10, 10), pt(20, 30), pt(40, 10)};
    nfp_hole_t hole{};
    hole.contour.points = hole_points;
    hole.contour.point_count = 3;
    hole.first_extreme = 0;
    hole.second_extreme = 2;
    uint16_t marked[1] = {2};
    box.shape.holes = &hole;
    box.shape.hole_count = 1;
    box.shape.marked = marked;
    box.shape.marked_count = 1;
    for (int on = 0; on < 2; on++) {
        Probe probe;
        probe.options = {on, on, on};
        probe.place(&box.shape, 5, 7);
        probe_add_hole_extremes(&probe.p);
        probe_add_marked_vertices(&probe.p);
        if (!on) {
            EXPECT_EQ(probe.p.crossings->count, 0);
            continue;
        }
        const PointSet expected = {{15, 17}, {45, 17}, {105, 57}};
        EXPECT_EQ(probe.points(77), expected);
        const int32_t before = probe.p.crossings->count;
        probe_add_chain_starts(&probe.p);
        EXPECT_GT(probe.p.crossings->count, before);
    }
    // Each option on its own: the hole extremes stay out while only the marked vertices are
    // asked for, and the reverse.
    const struct {
        probe_options_t options;
        PointSet expected;
    } alone[] = {{{1, 0, 0}, {{105, 57}}}, {{0, 1, 0}, {{15, 17}, {45, 17}}}};
    for (const auto &row : alone) {
        Probe probe;
        probe.options = row.options;
        probe.place(&box.shape, 5, 7);
        probe_add_hole_extremes(&probe.p);
        probe_add_marked_vertices(&probe.p);
        probe_add_chain_starts(&probe.p);
        EXPECT_EQ(probe.points(77), row.expected) << row.options.add_hole_extremes;
    }
    box.shape.holes = nullptr;
    box.shape.hole_count = 0;
    box.shape.marked = nullptr;
    box.shape.marked_count = 0;
}

} // namespace
