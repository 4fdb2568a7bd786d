// Hull pockets of a piece (depth, area, score threshold) and the pocket-fit marks of pair shapes:
// a square nesting in a U, nothing for convex pieces, and the 8-bit mark list's bound.
#include "contour_hull.h"
#include "edge_ring.h"
#include "hull_pockets.h"
#include "pair_shape.h"
#include "polygon.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

const Ring u_shape = {pt(0, 0),         pt(0, 100000),    pt(20000, 100000), pt(20000, 20000),
                      pt(80000, 20000), pt(80000, 100000), pt(100000, 100000), pt(100000, 0)};

// A piece with everything the pocket fit reads: hull pockets measured with its area and
// diameter, its outline as both the simplified and the grown ring, and its convex parts.
struct FitPiece {
    Contour outline;
    hull_list_t hull = {{nullptr, 0}, 0};
    hull_pocket_list_t pockets = {nullptr, 0};
    shape_metrics_t measures;
    edge_ring_t ring;
    part_list_t parts;
    FitPiece(const Ring &r, Modules &modules) : outline(r)
    {
        polygon_update_box(&outline.p);
        polygon_measure(&measures, &outline.p);
        EXPECT_EQ(1, contour_hull_list(&outline.p, &hull));
        hull_pocket_finder_t f = {&outline.p, hull.indices.items, hull.indices.count,
                                  (double)measures.area, measures.diameter, &pockets};
        EXPECT_EQ(1, find_hull_pockets(&f));
        edge_ring_init(&ring);
        EXPECT_EQ(1, edge_ring_from_polygon(&ring, &outline.p));
        part_list_init(&parts);
        decompose(r, modules, &parts);
        EXPECT_EQ(1, part_list_sort(&parts));
    }
    ~FitPiece()
    {
        hull_pocket_list_clear(&pockets);
        hull_list_free(&hull);
        edge_ring_free(&ring);
        part_list_free(&parts);
    }
    pocket_fit_piece_t fit()
    {
        pocket_fit_piece_t p;
        memset(&p, 0, sizeof(p));
        p.outline = &outline.p;
        p.pockets = &pockets;
        p.measures = measures;
        p.simplified = &ring;
        p.grown = &ring;
        return p;
    }
};

TEST(HullPockets, MeasuresTheBayOfAUAndKeepsItsRingClockwise)
{
    Modules modules;
    FitPiece u(u_shape, modules), sq(square(30000), modules);
    EXPECT_EQ(0, sq.pockets.count); // convex: no span between hull vertices
    ASSERT_EQ(1, u.pockets.count);
    const hull_pocket_t &p = u.pockets.items[0];
    EXPECT_EQ(80000, p.depth);
    EXPECT_EQ(int64_t(60000) * 80000, p.area);
    const double expected = (1.0 + 4.8e9 / (double)u.measures.area) *
                            (1.0 + 80000.0 / u.measures.diameter);
    EXPECT_DOUBLE_EQ(expected, p.score);
    EXPECT_EQ(4, p.ring.count); // the wall tops lie on the hull: the span is the channel
    EXPECT_EQ(20000, p.ring.min_x);
    EXPECT_EQ(80000, p.ring.max_x);
    EXPECT_EQ(20000, p.ring.min_y);
    EXPECT_EQ(100000, p.ring.max_y);
    polygon_t back;
    polygon_init(&back);
    ASSERT_EQ(1, edge_ring_to_polygon(&p.ring, &back));
    EXPECT_EQ(1, polygon_is_clockwise(&back));
    polygon_free(&back);
}

// A pocket scoring exactly the threshold enters the list; one just below does not.
TEST(HullPockets, ScoreThresholdIsInclusive)
{
    Modules modules;
    FitPiece u(u_shape, modules);
    const double area = 4.8e9;
    // With a huge reference depth the score is 1 + area / reference area.
    double ref = area / (HULL_POCKET_MIN_SCORE - 1.0);
    while (1.0 + area / ref < HULL_POCKET_MIN_SCORE)
        ref = std::nextafter(ref, 0.0);
    while (1.0 + area / std::nextafter(ref, 1e300) >= HULL_POCKET_MIN_SCORE)
        ref = std::nextafter(ref, 1e300);
    ASSERT_EQ(HULL_POCKET_MIN_SCORE, 1.0 + area / ref);
    for (const auto &k : {std::make_pair(ref, 1), std::make_pair(std::nextafter(ref, 1e300), 0)}) {
        hull_pocket_list_t out = {nullptr, 0};
        hull_pocket_finder_t f = {&u.outline.p, u.hull.indices.items, u.hull.indices.count, k.first,
                                  1e300, &out};
        ASSERT_EQ(1, find_hull_pockets(&f));
        EXPECT_EQ(k.second, out.count);
        hull_pocket_list_clear(&out);
    }
}

// A square with 1 mm of play each side nests at the bottom of the U: exactly one marked vertex,
// at the position where the square sits on the U's floor; either order of the pair.
TEST(HullPockets, SquareNestingInAUIsMarkedOnce)
{
    Modules modules;
    FitPiece u(u_shape, modules), sq(square(58000), modules), small(square(30000), modules);
    for (const bool u_first : {true, false}) {
        FitPiece &a = u_first ? u : sq, &b = u_first ? sq : u;
        pair_workspace_t w;
        ASSERT_EQ(1, pair_workspace_init(&w, 30));
        nfp_shape_t shape;
        memset(&shape, 0, sizeof(shape));
        w.fit.piece[0] = a.fit();
        w.fit.piece[1] = b.fit();
        ASSERT_EQ(1, pair_shape_from_parts(&w, &a.parts, &b.parts, &shape));
        ASSERT_EQ(1, shape.marked_count) << u_first;
        EXPECT_EQ(1, shape.marked_capacity);
        const point_t v = shape.outline.points[shape.marked[0]];
        // B stands at v + A's box minimum - B's box maximum.
        const int32_t ty = v.y + a.outline.p.min_y - b.outline.p.max_y;
        EXPECT_EQ(u_first ? 20000 : -20000, ty) << u_first;
        pair_shape_free(&shape);

        // Two convex pieces: nothing to fill, no marks.
        w.fit.piece[0] = sq.fit();
        w.fit.piece[1] = small.fit();
        ASSERT_EQ(1, pair_shape_from_parts(&w, &sq.parts, &small.parts, &shape));
        EXPECT_EQ(0, shape.marked_count);
        EXPECT_EQ(nullptr, shape.marked);
        pair_shape_free(&shape);
        pair_workspace_free(&w);
    }
}

// The gain and fill thresholds are strict. A hand-made pair: A's box 100 x 100 with one pocket,
// B a 10 x 10 square nesting in it at the shape's one reflex vertex (12, 12), so that the
// combined box is A's; the measures set the gain (wasted box areas over the free area of the
// combined box) to exactly 1.1 or just above, and the fill of the pocket to exactly 0.5 or just
// above.
TEST(HullPockets, GainAndFillThresholdsAreStrict)
{
    const Ring pocket_full = {pt(0, 0), pt(0, 20), pt(20, 20), pt(20, 0)};
    const Ring pocket_half = {pt(7, 0), pt(7, 20), pt(20, 20), pt(20, 0)}; // covers half of B
    const struct {
        int64_t area_a, area_b;
        const Ring *pocket;
        int marks;
    } cases[] = {
        {9000, 11, &pocket_full, 0},  // gain 1089 / 990 = 1.1
        {9001, 11, &pocket_full, 1},  // gain 1088 / 989
        {9500, 100, &pocket_half, 0}, // fill 50 / 100 = 0.5
        {9500, 99, &pocket_half, 1},  // fill 50 / 99
    };
    for (const auto &k : cases) {
        Contour outline_a(square(100)), outline_b(square(10)), pocket(*k.pocket);
        polygon_update_box(&outline_a.p);
        polygon_update_box(&outline_b.p);
        edge_ring_t ring_a, ring_b;
        edge_ring_init(&ring_a);
        edge_ring_init(&ring_b);
        ASSERT_EQ(1, edge_ring_from_polygon(&ring_a, &outline_a.p));
        ASSERT_EQ(1, edge_ring_from_polygon(&ring_b, &outline_b.p));
        hull_pocket_t hp;
        memset(&hp, 0, sizeof(hp));
        ASSERT_EQ(1, edge_ring_from_polygon(&hp.ring, &pocket.p));
        hp.area = 400;
        hp.score = 1.5;
        hull_pocket_list_t pockets = {&hp, 1};
        pocket_fit_state_t s;
        pocket_fit_state_init(&s);
        s.piece[0].outline = &outline_a.p;
        s.piece[0].pockets = &pockets;
        s.piece[0].measures.area = k.area_a;
        s.piece[0].measures.width = s.piece[0].measures.height = 100;
        s.piece[0].measures.diameter = 141;
        s.piece[0].simplified = s.piece[0].grown = &ring_a;
        s.piece[1].outline = &outline_b.p;
        s.piece[1].measures.area = k.area_b;
        s.piece[1].measures.width = s.piece[1].measures.height = 10;
        s.piece[1].measures.diameter = 14;
        s.piece[1].simplified = s.piece[1].grown = &ring_b;
        nfp_shape_t shape;
        memset(&shape, 0, sizeof(shape));
        const point_t outline[6] = {pt(0, 20), pt(0, 110), pt(110, 110),
                                    pt(110, 0), pt(20, 0),  pt(12, 12)};
        shape.outline.points = (point_t *)malloc(sizeof(outline));
        memcpy(shape.outline.points, outline, sizeof(outline));
        shape.outline.point_count = 6;
        shape.outline.extent_x = shape.outline.extent_y = 110;
        s.shape = &shape;
        ASSERT_EQ(1, pocket_fit_mark(&s));
        EXPECT_EQ(k.marks, shape.marked_count) << k.area_a << " " << k.area_b;
        if (shape.marked_count > 0) {
            EXPECT_EQ(5, shape.marked[0]);
        }
        pair_shape_free(&shape);
        pocket_fit_state_free(&s);
        edge_ring_free(&hp.ring);
        edge_ring_free(&ring_a);
        edge_ring_free(&ring_b);
    }
}

TEST(HullPockets, MarkListGrowsByDoublingAndStopsAt255)
{
    nfp_shape_t shape;
    memset(&shape, 0, sizeof(shape));
    std::vector<int> capacities;
    for (int i = 0; i < 300; i++) {
        ASSERT_EQ(1, pocket_fit_mark_append(&shape, (uint16_t)i));
        if (capacities.empty() || capacities.back() != shape.marked_capacity)
            capacities.push_back(shape.marked_capacity);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128, 255}), capacities);
    EXPECT_EQ(255, shape.marked_count);
    EXPECT_EQ(254, shape.marked[254]);
    pair_shape_free(&shape);
}

} // namespace
