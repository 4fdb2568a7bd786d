// The hole search of the part-union tracer: the enclosed places where one piece lies free inside
// a pocket of the other. Exact holes of a pocket with a narrow mouth, either piece hosting, the
// candidate pre-check, and a property check on random pockets against brute-force overlap areas.
#include "chain_edge_crossings.h"
#include "chain_queries.h"
#include "contour_hull.h"
#include "convex_decomposer.h"
#include "index_list.h"
#include "pair_shape_records.h"
#include "part_union_tracer.h"
#include "polygon.h"
#include "vertex_filters.h"

#include "overlap_reference.h"

#include "decomposition_support.h"
#include "pair_piece_support.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// A piece as the part-union tracer takes it.
struct UnionPiece : PairPiece {
    using PairPiece::PairPiece;
    part_union_piece_t view()
    {
        return {&outline.p, &parts, &pockets};
    }
};

// The pair shape of two pieces up to its hole search: the sums, the traced outer outline, its
// chains in the shape's frame, and the tracer aimed at the pair.
struct Search {
    part_union_tracer_t t;
    chain_builder_t builder;
    nfp_shape_t shape;
    chain_scratch_t scratch;
    int32_t d;
    explicit Search(int32_t distance) : d(distance)
    {
        memset(&t, 0, sizeof(t));
        memset(&shape, 0, sizeof(shape));
        memset(&scratch, 0, sizeof(scratch));
        scratch.clearance = distance + 1;
        EXPECT_EQ(1, outline_tracer_init(&t.tracer));
        EXPECT_EQ(1, part_union_tracer_extra_init(&t));
        EXPECT_EQ(1, chain_builder_init(&builder, distance));
    }
    ~Search()
    {
        part_union_tracer_extra_free(&t);
        outline_tracer_cleanup(&t.tracer);
        chain_builder_free(&builder);
        chain_set_free(&shape.outline);
        chain_scratch_free(&scratch);
    }
    void build(UnionPiece &first, UnionPiece &second)
    {
        outline_tracer_t *tr = &t.tracer;
        ASSERT_EQ(1, part_sums_to_loops(tr, &first.parts, &second.parts));
        ASSERT_GT(tr->loop_count, 1);
        tracer_sort_loops(tr);
        ASSERT_TRUE(tracer_start(tr) && tracer_walk(tr));
        vertex_filter_t f;
        vertex_filter_init(&f);
        vertices_remove_collinear_chained(&f, &tr->result, tr->marks);
        vertex_filter_free(&f);
        chain_set_free(&shape.outline);
        shape.outline.point_count = (int16_t)tr->result.count;
        shape.outline.points = (point_t *)malloc(sizeof(point_t) * tr->result.count);
        memcpy(shape.outline.points, tr->result.points, sizeof(point_t) * tr->result.count);
        builder.target = &shape.outline;
        builder.record_extents = 1;
        chain_builder_min_corner(&builder);
        ASSERT_EQ(1, chain_set_build(&builder));
        const part_union_piece_t a = first.view(), b = second.view();
        ASSERT_EQ(1, part_union_tracer_aim(&t, &shape, -builder.reference_x, -builder.reference_y,
                                           &a, &b, &builder));
    }
    int search()
    {
        if (!part_union_collect_candidates(&t))
            return 0;
        EXPECT_EQ(1, part_union_find_holes(&t));
        return 1;
    }
    // A hole's contour back in the loops' frame.
    Ring hole(int32_t i) const
    {
        const chain_set_t &c = t.holes[i].contour;
        Ring r;
        for (int16_t k = 0; k < c.point_count; k++)
            r.push_back(
                pt(c.points[k].x + builder.reference_x, c.points[k].y + builder.reference_y));
        return r;
    }
    // 1 inside or near a hole, strictly inside (and not near) given by *strict.
    int in_hole(point_t v, bool *strict)
    {
        const int32_t x = v.x - builder.reference_x, y = v.y - builder.reference_y;
        *strict = false;
        for (int32_t i = 0; i < t.hole_count; i++)
            *strict |= chain_set_classify_point(&scratch, &t.holes[i].contour, x, y) == 1;
        return point_in_any_hole(t.holes, t.hole_count, &scratch, x, y);
    }
};

// A block W x H with a rectangular cavity behind walls of the given thicknesses, reached through
// a slit of width m at x = sx in the top wall; the outer corners cut by c. Clockwise.
struct Cup {
    int32_t w, h, left, right, bottom, top, sx, m, c;
    Ring ring() const
    {
        Ring r;
        auto add = [&r](int32_t x, int32_t y) { r.push_back(pt(x, y)); };
        if (c > 0) {
            add(0, c), add(0, h - c), add(c, h);
        } else {
            add(0, 0), add(0, h);
        }
        add(sx, h), add(sx, h - top), add(left, h - top), add(left, bottom), add(w - right, bottom),
            add(w - right, h - top), add(sx + m, h - top), add(sx + m, h);
        if (c > 0) {
            add(w - c, h), add(w, h - c), add(w, c), add(w - c, 0), add(c, 0);
        } else {
            add(w, h), add(w, 0);
        }
        return r;
    }
    // The cavity's box.
    int32_t x0() const
    {
        return left;
    }
    int32_t x1() const
    {
        return w - right;
    }
    int32_t y0() const
    {
        return bottom;
    }
    int32_t y1() const
    {
        return h - top;
    }
};

// Seeded uniform integers in [lo, hi].
struct Uniform {
    std::mt19937 &rng;
    int32_t operator()(int32_t lo, int32_t hi) const
    {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    }
};

const Cup exact_cup = {100000, 100000, 20000, 20000, 20000, 20000, 45000, 10000, 0};
const Ring square20 = {pt(0, 0), pt(0, 20000), pt(20000, 20000), pt(20000, 0)};

// A square 20 mm wide in a 60 mm cavity behind a 10 mm mouth: the free places form one hole,
// exactly the 40 mm square of positions where the square lies in the cavity; with the roles
// exchanged (the cup moved around the square) the hole is the same square reflected.
TEST(PartUnionHoles, SquareInCupWithNarrowMouthGivesOneExactHole)
{
    Modules modules;
    const int32_t d = 30;
    const struct {
        bool cup_first;
        Ring expected;
    } cases[] = {
        {true, {pt(20000, 20000), pt(20000, 60000), pt(60000, 60000), pt(60000, 20000)}},
        {false, {pt(-60000, -60000), pt(-60000, -20000), pt(-20000, -20000), pt(-20000, -60000)}},
    };
    for (const auto &k : cases) {
        UnionPiece cup(exact_cup.ring(), modules), square(square20, modules);
        ASSERT_EQ(1, cup.pockets.count);
        ASSERT_EQ(1, cup.parts.pocket_edges);
        Search s(d);
        UnionPiece &first = k.cup_first ? cup : square, &second = k.cup_first ? square : cup;
        s.build(first, second);
        ASSERT_EQ(1, part_union_mark_pocket(&s.t, k.cup_first, 0));
        ASSERT_EQ(1, s.search());
        ASSERT_EQ(1, s.t.hole_count) << k.cup_first;
        const nfp_hole_t &h = s.t.holes[0];
        EXPECT_EQ(k.expected, starting_lowest(s.hole(0)));
        EXPECT_EQ(nullptr, h.regions);
        EXPECT_GT(h.contour.chain_count, 0);
        // Box, margin box and extremes in the shape's frame; a square's extremes are its lowest
        // and highest corners.
        const int32_t rx = s.builder.reference_x, ry = s.builder.reference_y;
        EXPECT_EQ(k.expected[0].x - rx, h.min_x);
        EXPECT_EQ(k.expected[0].y - ry, h.min_y);
        EXPECT_EQ(k.expected[2].x - rx, h.contour.extent_x);
        EXPECT_EQ(k.expected[2].y - ry, h.contour.extent_y);
        EXPECT_EQ(h.min_x - (d + 1), h.low_x);
        EXPECT_EQ(h.contour.extent_y + d + 1, h.contour.limit_y);
        const Ring hole = s.hole(0);
        EXPECT_EQ(k.expected[0], hole[h.first_extreme]);
        EXPECT_EQ(k.expected[2], hole[h.second_extreme]);
        EXPECT_LT(ring_area2(hole), 0) << "holes are kept clockwise";
        // The middle of the hole is free, a place beside it is not, the boundary is near.
        bool strict = false;
        const point_t mid =
            pt((k.expected[0].x + k.expected[2].x) / 2, (k.expected[0].y + k.expected[2].y) / 2);
        EXPECT_EQ(1, s.in_hole(mid, &strict));
        EXPECT_TRUE(strict);
        EXPECT_EQ(1, s.in_hole(pt(k.expected[0].x, mid.y), &strict));
        EXPECT_FALSE(strict);
        EXPECT_EQ(0, s.in_hole(pt(k.expected[0].x - d - 2, mid.y), &strict));
    }
}

// Only marked pockets are searched: with no mark, or a mark on the other piece's list, there is
// no candidate and no hole.
TEST(PartUnionHoles, UnmarkedPocketsGiveNoCandidate)
{
    Modules modules;
    UnionPiece cup(exact_cup.ring(), modules), square(square20, modules);
    Search s(30);
    s.build(cup, square);
    EXPECT_EQ(0, s.search());
    EXPECT_EQ(0, s.t.candidates.count);
    ASSERT_EQ(1, part_union_mark_pocket(&s.t, 0, 0)); // the square's list has no pocket 0
    EXPECT_EQ(0, s.search());
    EXPECT_EQ(0, part_union_mark_pocket(&s.t, 1, s.t.first_mark_capacity));
    // Marking the cup's pocket finds the hole; aiming again clears the marks.
    ASSERT_EQ(1, part_union_mark_pocket(&s.t, 1, 0));
    ASSERT_EQ(1, s.search());
    EXPECT_EQ(1, s.t.hole_count);
    s.build(cup, square);
    EXPECT_EQ(0, s.search());
}

// A hole is traced from an edge bounding it, at a position inside the edge, and kept clockwise;
// a walk from an edge of the outer outline runs round the union clockwise and is not taken as a
// hole.
TEST(PartUnionHoles, TracedHoleIsKeptClockwiseAndAnOuterWalkIsDropped)
{
    Search s(0);
    outline_tracer_t *tr = &s.t.tracer;
    const std::vector<Ring> bars = {
        {pt(0, 0), pt(0, 120), pt(300, 120), pt(300, 0)},     // bottom: its top edge is edge 1
        {pt(0, 180), pt(0, 300), pt(300, 300), pt(300, 180)}, // top
        {pt(0, 0), pt(0, 300), pt(120, 300), pt(120, 0)},     // left
        {pt(180, 0), pt(180, 300), pt(300, 300), pt(300, 0)}, // right
    };
    ASSERT_EQ(1, tracer_loops_reserve((int32_t)bars.size(), tr));
    for (size_t i = 0; i < bars.size(); i++) {
        Contour c(bars[i]);
        ASSERT_EQ(1, tracer_loop_from_polygon(&tr->loops[i], &c.p));
    }
    tr->loop_count = (int32_t)bars.size();
    tracer_sort_loops(tr);
    const fraction_t half = {1, 2};
    const part_union_edge_ref_t inner = {&tr->loops[0], 1}, outer = {&tr->loops[0], 3};
    ASSERT_EQ(1, part_union_trace_hole(&s.t, &inner, &half));
    ASSERT_EQ(1, s.t.hole_count);
    EXPECT_EQ((Ring{pt(120, 120), pt(120, 180), pt(180, 180), pt(180, 120)}),
              starting_lowest(s.hole(0)));
    EXPECT_EQ(1, tr->loops[0].edges[1].visited);
    ASSERT_EQ(1, part_union_trace_hole(&s.t, &outer, &half)); // the bottom bar's bottom edge
    EXPECT_EQ(1, s.t.hole_count);
    EXPECT_EQ(1, s.t.dropped_traces);
    ASSERT_EQ(2, s.t.tried.count);
    EXPECT_EQ(3, s.t.tried.items[1].edge);
}

// Candidates are the loop edges labelled with a marked pocket whose two ends both lie farther
// than d + 1 from the shape's outline (in the shape's frame), and which the outer walk did not
// take.
TEST(PartUnionHoles, CandidatesKeepClearOfTheOutline)
{
    const int32_t d = 10;
    Search s(d);
    outline_tracer_t *tr = &s.t.tracer;
    // The shape's outline: a square 0..1000 whose left side lies at x = 0 in the shape's frame;
    // the loops' frame is the shape's moved by (-500, -500).
    s.shape.outline.points = (point_t *)malloc(4 * sizeof(point_t));
    const point_t outline[4] = {pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)};
    memcpy(s.shape.outline.points, outline, sizeof(outline));
    s.shape.outline.point_count = 4;
    s.builder.target = &s.shape.outline;
    s.builder.record_extents = 1;
    chain_builder_min_corner(&s.builder);
    ASSERT_EQ(1, chain_set_build(&s.builder));
    Contour empty;
    part_list_t none;
    part_list_init(&none);
    const part_union_piece_t a = {&empty.p, &none, nullptr}, b = {&empty.p, &none, nullptr};
    ASSERT_EQ(1, part_union_tracer_aim(&s.t, &s.shape, 500, 500, &a, &b, &s.builder));
    ASSERT_EQ(d, s.t.distance);
    ASSERT_EQ(1, part_union_mark_pocket(&s.t, 1, 3));

    // One loop: a rectangle from x0 to 0 in the loops' frame, its left side x0 + 500 from the
    // outline's left side.
    const uint32_t marked =
        PART_EDGE_POCKET | 3u << PART_EDGE_POCKET_INDEX_SHIFT | PART_UNION_LABEL_FIRST;
    const uint32_t other =
        PART_EDGE_POCKET | 4u << PART_EDGE_POCKET_INDEX_SHIFT | PART_UNION_LABEL_FIRST;
    const uint32_t second = PART_EDGE_POCKET | 3u << PART_EDGE_POCKET_INDEX_SHIFT;
    const struct {
        int32_t x0;     // the rectangle's left side in the loops' frame
        uint32_t label; // on every edge
        int32_t candidates;
    } cases[] = {
        {-489, marked, 4}, // 11 from the outline: every edge stays clear
        {-490, marked, 1}, // 10 from it: the left side and the two edges touching it drop
        {-489, other, 0},  // a pocket that is not marked
        {-489, second, 0}, // pocket 3 of the second piece is not marked
        {-489, 0, 0},      // no pocket
    };
    for (const auto &k : cases) {
        Contour rect({pt(k.x0, -200), pt(k.x0, 200), pt(0, 200), pt(0, -200)});
        ASSERT_EQ(1, tracer_loops_reserve(1, tr));
        ASSERT_EQ(1, tracer_loop_from_polygon(&tr->loops[0], &rect.p));
        tr->loop_count = 1;
        tracer_sort_loops(tr);
        for (int32_t e = 0; e < 4; e++)
            tr->loops[0].labels[e] = (int32_t)k.label;
        EXPECT_EQ(k.candidates > 0, part_union_collect_candidates(&s.t)) << k.x0;
        EXPECT_EQ(k.candidates, s.t.candidates.count) << k.x0;
    }
    // An edge that merged a pocket edge of each list is a candidate when either pocket is
    // marked: here only the second list's pocket 5.
    ASSERT_EQ(1, part_union_mark_pocket(&s.t, 0, 5));
    const uint32_t both = PART_EDGE_POCKET | 4u << PART_EDGE_POCKET_INDEX_SHIFT |
                          PART_UNION_LABEL_FIRST | PART_UNION_LABEL_BOTH |
                          5u << PART_UNION_LABEL_SECOND_SHIFT;
    for (const uint32_t label : {both, both & ~PART_UNION_LABEL_BOTH}) {
        Contour rect({pt(-489, -200), pt(-489, 200), pt(0, 200), pt(0, -200)});
        ASSERT_EQ(1, tracer_loop_from_polygon(&tr->loops[0], &rect.p));
        tracer_sort_loops(tr);
        for (int32_t e = 0; e < 4; e++)
            tr->loops[0].labels[e] = (int32_t)label;
        EXPECT_EQ(label == both ? 4 : 0, (part_union_collect_candidates(&s.t), s.t.candidates.count));
    }
    // Edges the outer walk took are not candidates.
    tracer_loop_prepare(&tr->loops[0]);
    tr->loops[0].edges[2].visited = 1;
    for (int32_t e = 0; e < 4; e++)
        tr->loops[0].labels[e] = (int32_t)marked;
    EXPECT_EQ(1, part_union_collect_candidates(&s.t));
    ASSERT_EQ(3, s.t.candidates.count);
    for (int32_t i = 0; i < 3; i++)
        EXPECT_NE(2, s.t.candidates.items[i].edge);
}

// Random cups with chamfered corners and random convex guests, either piece hosting. Against
// brute-force overlap areas: a place strictly inside a hole never overlaps; a free place of the
// guest in the cavity lies in or near a hole whenever the mouth is too narrow for the guest to
// leave (it has a horizontal chord wider than the mouth); a guest narrower than the mouth finds
// no hole at all.
TEST(PartUnionHoles, RandomCupsAgainstBruteForceOverlap)
{
    Modules modules;
    std::mt19937 rng(1125);
    const Uniform uniform{rng};
    int enclosed_with_room = 0, strict_samples = 0;
    for (int round = 0; round < 48; round++) {
        Cup cup;
        cup.w = uniform(80000, 140000);
        cup.h = uniform(80000, 140000);
        cup.left = uniform(5000, 20000);
        cup.right = uniform(5000, 20000);
        cup.bottom = uniform(5000, 20000);
        cup.top = uniform(5000, 20000);
        cup.m = uniform(4000, 16000);
        cup.sx = uniform(cup.left + 1000, cup.w - cup.right - cup.m - 1000);
        cup.c = round % 2 == 0 ? 0 : uniform(1000, 4000);
        const bool escape = round % 4 >= 2;
        const int32_t cavity_w = cup.x1() - cup.x0(), cavity_h = cup.y1() - cup.y0();
        // The guest: a convex hull holding a horizontal chord of length L.
        const int32_t L = escape ? uniform(1000, cup.m - 1000)
                                 : uniform(cup.m + 500, std::max(cup.m + 600, cavity_w - 2000));
        Ring cloud = {pt(0, 0), pt(L, 0)};
        const int32_t reach = std::max(2000, cavity_h / 3);
        for (int i = uniform(1, 5); i > 0; i--)
            cloud.push_back(
                pt(escape ? uniform(0, L) : uniform(-2000, L + 2000), uniform(-reach, reach)));
        Ring guest_ring = reference_hull_corners(cloud);
        std::reverse(guest_ring.begin(), guest_ring.end());
        if (guest_ring.size() < 3)
            continue;
        UnionPiece host(cup.ring(), modules), guest(guest_ring, modules);
        ASSERT_EQ(1, host.pockets.count) << round;
        const bool host_first = round % 2 == 0;
        UnionPiece &first = host_first ? host : guest, &second = host_first ? guest : host;
        const int32_t d = uniform(0, 100);
        Search s(d);
        s.build(first, second);
        ASSERT_EQ(1, part_union_mark_pocket(&s.t, host_first, 0));
        s.search();
        // One cavity holds at most one enclosed free region.
        EXPECT_LE(s.t.hole_count, escape ? 0 : 1) << round;
        // Places of the second piece relative to the first: the guest's first vertex at random
        // points of the cavity, and anywhere in the pair shape's box.
        int free_in_cavity = 0;
        for (int i = 0; i < 400; i++) {
            point_t v;
            const bool in_cavity = i < 300;
            if (in_cavity) {
                const point_t c = pt(uniform(cup.x0(), cup.x1()), uniform(cup.y0(), cup.y1()));
                const point_t g = guest.ring[0];
                v = host_first ? pt(c.x - g.x, c.y - g.y) : pt(g.x - c.x, g.y - c.y);
            } else {
                v = pt(s.builder.reference_x + uniform(0, s.shape.outline.extent_x),
                       s.builder.reference_y + uniform(0, s.shape.outline.extent_y));
            }
            const real_t area =
                reference_common_area(first.ring, translated(second.ring, v.x, v.y));
            bool strict = false;
            const int in = s.in_hole(v, &strict);
            strict_samples += strict;
            if (strict) {
                EXPECT_LT(area, 0.5) << round << " " << v;
            }
            if (in_cavity && area < 0.5 && !escape) {
                free_in_cavity++;
                EXPECT_EQ(1, in) << round << " " << v;
            }
        }
        enclosed_with_room += free_in_cavity > 0;
    }
    EXPECT_GT(enclosed_with_room, 16);
    EXPECT_GT(strict_samples, 500);
}

// Cups with every vertex jittered (slanted, uneven walls) against star-shaped guests, every
// pocket of both marked: whatever holes the search keeps, no place strictly inside one overlaps
// (brute-force overlap areas at random places in each hole's box), and the search always ends.
TEST(PartUnionHoles, JitteredCupsAndStarGuestsNeverFreeAnOverlappingPlace)
{
    Modules modules;
    std::mt19937 rng(11252);
    const Uniform uniform{rng};
    int holes = 0, checked = 0;
    for (int round = 0; round < 60; round++) {
        const Cup cup = {
            100000, 90000, 15000, 15000, 15000, 15000, uniform(20000, 60000), uniform(4000, 12000),
            3000};
        Ring ring = cup.ring();
        for (point_t &p : ring)
            p = pt(p.x + uniform(-1500, 1500), p.y + uniform(-1500, 1500));
        if (!ring_is_simple(ring))
            continue;
        Ring star = random_star(rng, uniform(4, 10), 4000, 22000);
        star = translated(star, 40000, 40000);
        UnionPiece host(ring, modules), guest(star, modules);
        const bool host_first = round % 2 == 0;
        UnionPiece &first = host_first ? host : guest, &second = host_first ? guest : host;
        Search s(uniform(0, 50));
        s.build(first, second);
        for (int32_t i = 0; i < first.pockets.count; i++)
            part_union_mark_pocket(&s.t, 1, i);
        for (int32_t i = 0; i < second.pockets.count; i++)
            part_union_mark_pocket(&s.t, 0, i);
        s.search();
        holes += s.t.hole_count;
        for (int32_t h = 0; h < s.t.hole_count; h++) {
            const nfp_hole_t &hole = s.t.holes[h];
            for (int i = 0; i < 60; i++) {
                const point_t v =
                    pt(uniform(hole.min_x, hole.contour.extent_x) + s.builder.reference_x,
                       uniform(hole.min_y, hole.contour.extent_y) + s.builder.reference_y);
                bool strict = false;
                s.in_hole(v, &strict);
                if (!strict)
                    continue;
                checked++;
                EXPECT_LT(reference_common_area(first.ring, translated(second.ring, v.x, v.y)), 0.5)
                    << round << " " << v;
            }
        }
    }
    EXPECT_GT(holes, 40);
    EXPECT_GT(checked, 2000);
}

} // namespace
