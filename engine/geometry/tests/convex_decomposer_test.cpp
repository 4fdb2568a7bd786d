// Convex decomposition: hand-made outlines with known answers, and seeded random simple polygons
// checked exactly (convex clockwise parts, areas summing to the outline's, no overlaps, corners
// on outline vertices) and, for small ones, against a brute-force minimum.
#include "contour_hull.h"
#include "convex_decomposer.h"
#include "index_list.h"
#include "random_polygons.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace
{

Ring part_ring(const convex_part_t &part)
{
    Ring r;
    for (int32_t k = 0; k < part.count; k++)
        r.push_back(convex_part_vertex(&part, k));
    return r;
}

std::vector<Ring> part_rings(const part_list_t &list)
{
    std::vector<Ring> out;
    for (int32_t i = 0; i < list.count; i++)
        out.push_back(part_ring(list.parts[i]));
    return out;
}

// Decomposes a copy of the ring through the entry point; the ring comes back turned as the entry
// point turned it.
struct Decomposition {
    Contour contour;
    index_list_t reflex = {nullptr, 0};
    hull_list_t hull = {{nullptr, 0}, 0};
    Parts parts;
    int result = 0;
    Decomposition(const Ring &ring, Modules &modules) : contour(ring)
    {
        contour_reflex_list(&contour.p, &reflex);
        contour_hull_list(&contour.p, &hull);
        modules.m.splitter->count = 0;
        result = contour_convex_parts(&reflex, &contour.p, &modules.m, &parts.list, &hull.indices);
    }
    ~Decomposition()
    {
        index_list_free(&reflex);
        hull_list_free(&hull);
    }
};

// The record invariants of one part: links, deltas, codes, box, lowest and highest vertex,
// sorted pointers.
void expect_part_records(const convex_part_t &part)
{
    const Ring r = part_ring(part);
    int32_t min_x = r[0].x, max_x = r[0].x, min_y = r[0].y, max_y = r[0].y;
    size_t lowest = 0, highest = 0;
    for (size_t k = 0; k < r.size(); k++) {
        const part_edge_t &e = part.edges[k];
        const point_t b = r[(k + 1) % r.size()];
        ASSERT_EQ(&part.edges[(k + 1) % r.size()], e.next);
        EXPECT_EQ(b.x - r[k].x, e.dx);
        EXPECT_EQ(b.y - r[k].y, e.dy);
        EXPECT_EQ(part_edge_direction_code(e.dx, e.dy), e.direction);
        EXPECT_EQ((e.direction + 4) % 8, e.opposite);
        EXPECT_EQ(e.direction & 1, e.axis);
        EXPECT_EQ(0u, e.flags);
        EXPECT_EQ(std::min(r[k].x, b.x), e.min_x);
        EXPECT_EQ(std::max(r[k].y, b.y), e.max_y);
        min_x = std::min(min_x, r[k].x);
        max_x = std::max(max_x, r[k].x);
        min_y = std::min(min_y, r[k].y);
        max_y = std::max(max_y, r[k].y);
        if (r[k].y < r[lowest].y || (r[k].y == r[lowest].y && r[k].x < r[lowest].x))
            lowest = k;
        if (r[k].y > r[highest].y || (r[k].y == r[highest].y && r[k].x > r[highest].x))
            highest = k;
    }
    EXPECT_EQ(min_x, part.min_x);
    EXPECT_EQ(max_x, part.max_x);
    EXPECT_EQ(min_y, part.min_y);
    EXPECT_EQ(max_y, part.max_y);
    EXPECT_EQ(lowest, part.lowest);
    EXPECT_EQ(highest, part.highest);
    std::set<const part_edge_t *> seen;
    for (int32_t k = 0; k < part.count; k++) {
        seen.insert(part.sorted[k]);
        if (k > 0) {
            EXPECT_LE(part.sorted[k - 1]->min_x, part.sorted[k]->min_x);
        }
    }
    EXPECT_EQ((size_t)part.count, seen.size());
}

// Every part convex and clockwise with no straight vertex, its corners outline vertices, the
// areas summing exactly to the outline's, no two parts overlapping, parts sorted.
void expect_valid_decomposition(const Ring &outline, const part_list_t &list, bool check_records)
{
    std::set<std::pair<int, int>> vertices;
    for (const point_t &p : outline)
        vertices.insert(std::make_pair(p.x, p.y));
    const std::vector<Ring> rings = part_rings(list);
    ASSERT_GE(rings.size(), 1u);
    __int128 sum = 0;
    for (size_t i = 0; i < rings.size(); i++) {
        // only an outline that is convex itself keeps its straight vertices in its one part
        ASSERT_TRUE(ring_is_convex_cw(rings[i], rings.size() > 1 || rings[i] != outline))
            << "part " << i;
        for (const point_t &p : rings[i])
            ASSERT_TRUE(vertices.count(std::make_pair(p.x, p.y))) << p << " is no outline vertex";
        sum += ring_area2(rings[i]);
        if (check_records) {
            expect_part_records(list.parts[i]);
        }
        if (i > 0) {
            const convex_part_t &a = list.parts[i - 1], &b = list.parts[i];
            EXPECT_TRUE(a.min_x < b.min_x || (a.min_x == b.min_x && a.min_y <= b.min_y));
        }
    }
    ASSERT_TRUE(sum == ring_area2(outline)) << "areas do not add up";
    for (size_t i = 0; i < rings.size(); i++) {
        for (size_t j = i + 1; j < rings.size(); j++) {
            const convex_part_t &a = list.parts[i], &b = list.parts[j];
            if (a.max_x <= b.min_x || b.max_x <= a.min_x || a.max_y <= b.min_y ||
                b.max_y <= a.min_y)
                continue;
            ASSERT_TRUE(convex_rings_disjoint(rings[i], rings[j])) << "parts " << i << " and " << j;
        }
    }
}

// ---- Brute-force minimum ---------------------------------------------------------------------

bool right_of(point_t a, point_t b, point_t q)
{
    return reference_orientation(a, b, q) < 0;
}

bool inside_corner(const Ring &p, size_t v, point_t q)
{
    const size_t n = p.size();
    const point_t prev = p[(v + n - 1) % n], next = p[(v + 1) % n];
    const bool in = right_of(prev, p[v], q), out = right_of(p[v], next, q);
    return reference_orientation(prev, p[v], next) > 0 ? (in || out) : (in && out);
}

bool is_diagonal(const Ring &p, size_t v, size_t w)
{
    const size_t n = p.size();
    if (!inside_corner(p, v, p[w]) || !inside_corner(p, w, p[v]))
        return false;
    for (size_t u = 0; u < n; u++) {
        if (u == v || u == w)
            continue;
        if (reference_orientation(p[v], p[w], p[u]) == 0 && reference_on_segment(p[u], p[v], p[w]))
            return false;
        const size_t u1 = (u + 1) % n;
        if (u == v || u1 == v || u == w || u1 == w)
            continue;
        if (reference_intersect(p[v], p[w], p[u], p[u1]))
            return false;
    }
    return true;
}

// The fewest convex parts without added points. Every convex decomposition has a diagonal at
// the first reflex vertex, which splits it into decompositions of the two sides. Sub-polygons
// are memoised by their outline indices.
struct MinimumParts {
    const Ring &outline;
    std::map<std::vector<size_t>, int> memo;
    explicit MinimumParts(const Ring &r) : outline(r) {}
    int of(const std::vector<size_t> &ids)
    {
        const auto found = memo.find(ids);
        if (found != memo.end())
            return found->second;
        const size_t count = ids.size();
        Ring p;
        for (size_t id : ids)
            p.push_back(outline[id]);
        size_t v = count;
        for (size_t i = 0; i < count && v == count; i++) {
            if (reference_orientation(p[(i + count - 1) % count], p[i], p[(i + 1) % count]) > 0)
                v = i;
        }
        int best = 1;
        if (v < count) {
            best = 1 << 20;
            for (size_t w = 0; w < count; w++) {
                if (w == v || w == (v + 1) % count || w == (v + count - 1) % count ||
                    !is_diagonal(p, v, w))
                    continue;
                const size_t lo = std::min(v, w), hi = std::max(v, w);
                std::vector<size_t> a(ids.begin() + lo, ids.begin() + hi + 1), b;
                b.insert(b.end(), ids.begin() + hi, ids.end());
                b.insert(b.end(), ids.begin(), ids.begin() + lo + 1);
                std::sort(b.begin(), b.end()); // a run of increasing indices, rotated
                best = std::min(best, of(a) + of(b));
            }
        }
        memo[ids] = best;
        return best;
    }
    int operator()()
    {
        std::vector<size_t> all;
        for (size_t i = 0; i < outline.size(); i++)
            all.push_back(i);
        return of(all);
    }
};

// No three vertices on one line.
bool general_position(const Ring &r)
{
    for (size_t a = 0; a < r.size(); a++)
        for (size_t b = a + 1; b < r.size(); b++)
            for (size_t c = b + 1; c < r.size(); c++)
                if (reference_orientation(r[a], r[b], r[c]) == 0)
                    return false;
    return true;
}

// ---- Tests -------------------------------------------------------------------------------------

TEST(ConvexDecomposer, ConvexOutlineIsItsOnlyPart)
{
    Modules modules;
    const Ring square = {pt(0, 0), pt(0, 100), pt(50, 100), pt(100, 100), pt(100, 0)};
    Decomposition d(square, modules);
    ASSERT_EQ(1, d.result);
    ASSERT_EQ(1, d.parts.list.count);
    EXPECT_EQ(square, part_ring(d.parts.list.parts[0]));
    expect_part_records(d.parts.list.parts[0]);
}

TEST(ConvexDecomposer, LShapeTakesOneDiagonalFromItsReflexVertex)
{
    Modules modules;
    // clockwise L, reflex vertex (100, 100) at index 3
    const Ring l = {pt(0, 0), pt(0, 300), pt(100, 300), pt(100, 100), pt(300, 100), pt(300, 0)};
    Decomposition d(l, modules);
    ASSERT_EQ(1, d.result);
    EXPECT_EQ(2, d.parts.list.count);
    expect_valid_decomposition(l, d.parts.list, true);
    const convex_decomposer_t *dec = modules.m.decomposer;
    ASSERT_EQ(1, dec->diagonal_count);
    EXPECT_EQ(pt(100, 100), pt(dec->diagonals[0].x1, dec->diagonals[0].y1));
    // the contour was turned to start at its reflex vertex, the hull list with it
    EXPECT_EQ(pt(100, 100), d.contour.p.points[0]);
    EXPECT_EQ(0, d.reflex.items[0]);
    EXPECT_EQ(std::vector<int16_t>({1, 2, 3, 4, 5}),
              std::vector<int16_t>(d.hull.indices.items, d.hull.indices.items + 5));
}

TEST(ConvexDecomposer, LinedUpVerticesDoNotFanOutAConvexRegion)
{
    // A comb: the bases of its teeth line up along the top of its body, so no segment between
    // two of them is a diagonal; still, each tooth and the body are one part each.
    Modules modules;
    for (int teeth : {1, 3, 12, 40}) {
        Ring r;
        for (int i = 0; i < teeth; i++) {
            r.push_back(pt(i * 100, 1000));
            r.push_back(pt(i * 100, 5000));
            r.push_back(pt(i * 100 + 50, 5000));
            r.push_back(pt(i * 100 + 50, 1000));
        }
        r.push_back(pt(teeth * 100, 1000));
        r.push_back(pt(teeth * 100, 0));
        r.push_back(pt(0, 0));
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result);
        expect_valid_decomposition(d.contour.points(), d.parts.list, true);
        EXPECT_EQ(teeth + 1, d.parts.list.count) << teeth << " teeth";
    }
}

TEST(ConvexDecomposer, TurnedContourGivesTheSameParts)
{
    Modules modules;
    std::mt19937 rng(1190);
    for (int round = 0; round < 40; round++) {
        const Ring r = random_simple_polygon(rng, 6 + (int)(rng() % 60));
        Decomposition as_given(r, modules);
        ASSERT_EQ(1, as_given.result);
        // as_given's contour is now turned to its first reflex vertex
        const Ring turned = as_given.contour.points();
        Decomposition from_turned(turned, modules);
        ASSERT_EQ(1, from_turned.result);
        EXPECT_EQ(part_rings(as_given.parts.list), part_rings(from_turned.parts.list)) << round;
    }
}

TEST(ConvexDecomposer, PartEdgeDirectionCodes)
{
    struct Case {
        int dx, dy, code;
    } cases[] = {{5, -3, 0}, {0, -4, 1}, {0, 0, 1}, {-2, -2, 2}, {-7, 0, 3},
                 {-1, 9, 4}, {0, 3, 5},  {4, 4, 6}, {6, 0, 7}};
    for (const Case &c : cases)
        EXPECT_EQ(c.code, part_edge_direction_code(c.dx, c.dy)) << c.dx << ", " << c.dy;

    // a clockwise rectangle: its right side runs straight down, its bottom runs left
    Parts parts;
    Contour rect({pt(0, 0), pt(0, 10), pt(20, 10), pt(20, 0)});
    ASSERT_EQ(1, part_list_add(&parts.list, &rect.p));
    const convex_part_t &part = parts.list.parts[0];
    expect_part_records(part);
    const part_edge_t &down = part.edges[2], &left = part.edges[3];
    EXPECT_EQ(1, down.direction);
    EXPECT_EQ(5, down.opposite);
    EXPECT_EQ(3, left.direction);
    EXPECT_EQ(1, left.axis);
    EXPECT_EQ(2, part.highest); // (20, 10): largest y, largest x among equals
    EXPECT_EQ(0, part.lowest);  // (0, 0)
}

TEST(ConvexDecomposer, RandomSimplePolygons)
{
    Modules modules;
    std::mt19937 rng(2024);
    const auto started = std::chrono::steady_clock::now();
    for (int round = 0; round < 160; round++) {
        const int n = 3 + (int)(rng() % (round < 80 ? 100 : 400));
        const Ring r = random_simple_polygon(rng, n);
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result) << "round " << round;
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r.size()) +
                     " points");
        expect_valid_decomposition(d.contour.points(), d.parts.list, round % 8 == 0);
        const int32_t b = ((int32_t)r.size() + d.reflex.count) / 100;
        const int32_t k = b == 0 ? 0 : b <= 2 ? 2 : b <= 4 ? 4 : b <= 8 ? 8 : b <= 16 ? 16 : 32;
        EXPECT_EQ(k, modules.m.splitter->count);
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
    EXPECT_EQ(0, modules.m.decomposer->extra_cuts);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

// The parts for pair shapes: on seeded notched outlines (stars with every vertex at 90-100 % of
// the radius, and random simple polygons) of every size class, a valid tiling of the outline cut
// from the splitter's most sub-contours where the entry point splits at all, none where it does
// not; the call leaves the turned contour, its reflex list and the entry point's parts alone.
TEST(ConvexDecomposer, PartsForPairShapesTileTheOutline)
{
    Modules modules;
    std::mt19937 rng(4711);
    for (int round = 0; round < 48; round++) {
        const int n = 20 + (int)(rng() % 400);
        const Ring r = round % 2 == 0 ? random_star(rng, n, 900000, 1000000)
                                      : random_simple_polygon(rng, n);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r.size()) +
                     " points");
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result);
        const std::vector<point_t> turned = d.contour.points();
        const std::vector<int32_t> reflex(d.reflex.items, d.reflex.items + d.reflex.count);
        const std::vector<Ring> parts = part_rings(d.parts.list);
        const int32_t own_split = modules.m.splitter->count;
        modules.m.splitter->count = 0;
        Parts sum;
        ASSERT_EQ(1, contour_sum_parts(&d.reflex, &d.contour.p, &modules.m, &sum.list));
        EXPECT_EQ(turned, d.contour.points());
        EXPECT_EQ(reflex, std::vector<int32_t>(d.reflex.items, d.reflex.items + d.reflex.count));
        EXPECT_EQ(parts, part_rings(d.parts.list));
        if (((int32_t)r.size() + d.reflex.count) / 100 == 0) {
            EXPECT_EQ(0, sum.list.count);
            continue;
        }
        if (own_split == SUM_PARTS_SUBCONTOURS) {
            EXPECT_EQ(0, sum.list.count) << "the entry point's own split";
            continue;
        }
        EXPECT_EQ(SUM_PARTS_SUBCONTOURS, modules.m.splitter->count);
        expect_valid_decomposition(turned, sum.list, round % 4 == 1);
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
}

TEST(ConvexDecomposer, OutlinesOnACoarseGridNeedNoRepair)
{
    // Small grids line vertices up everywhere: straight vertices, diagonals through vertices,
    // edges along the lines of other edges. The table still finds a full decomposition.
    Modules modules;
    std::mt19937 rng(31);
    for (int round = 0; round < 300; round++) {
        const Ring r = random_untangled(rng, 4 + (int)(rng() % 24), 6 + (int)(rng() % 20));
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result);
        SCOPED_TRACE("round " + std::to_string(round));
        expect_valid_decomposition(d.contour.points(), d.parts.list, false);
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
    EXPECT_EQ(0, modules.m.decomposer->extra_cuts);

    // a straight vertex next to the reflex one: one diagonal, (7, 5)-(9, 8), is enough
    const Ring straight = {pt(7, 5),  pt(4, 2), pt(2, 0),  pt(0, 10),
                           pt(2, 10), pt(9, 8), pt(10, 5), pt(10, 1)};
    Decomposition d(straight, modules);
    ASSERT_EQ(1, d.result);
    expect_valid_decomposition(straight, d.parts.list, true);
    EXPECT_EQ(2, d.parts.list.count);
}

TEST(ConvexDecomposer, PolygonsInGeneralPositionReachTheMinimum)
{
    Modules modules;
    std::mt19937 rng(77);
    for (int round = 0; round < 150;) {
        const int n = 4 + (int)(rng() % (round < 80 ? 8 : 16));
        const Ring r = round % 2 ? random_untangled(rng, n, 1000000) : random_star(rng, n, 20, 100);
        if (!general_position(r))
            continue;
        round++;
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result);
        expect_valid_decomposition(d.contour.points(), d.parts.list, false);
        EXPECT_EQ(MinimumParts(r)(), d.parts.list.count) << "round " << round;
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
}

// Every start of the ring: where the contour starts decides which side of a chord is its run.
std::vector<Ring> rotations(const Ring &r)
{
    std::vector<Ring> out;
    for (size_t k = 0; k < r.size(); k++) {
        Ring t(r.begin() + k, r.end());
        t.insert(t.end(), r.begin(), r.begin() + k);
        out.push_back(t);
    }
    return out;
}

// Straight vertices on some edges, at grid points where they line up with other vertices.
Ring with_straight_vertices(std::mt19937 &rng, const Ring &r)
{
    Ring out;
    for (size_t k = 0; k < r.size(); k++) {
        const point_t a = r[k], b = r[(k + 1) % r.size()];
        out.push_back(a);
        const int steps = std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) / 100;
        if (steps >= 2 && (a.x == b.x || a.y == b.y) && rng() % 2) {
            const int t = 1 + (int)(rng() % (steps - 1));
            out.push_back(pt(a.x + (b.x - a.x) / steps * t, a.y + (b.y - a.y) / steps * t));
        }
    }
    return out;
}

TEST(ConvexDecomposer, CutsThatContinueAnOutlineEdge)
{
    // The best cuts run on from outline edges through reflex corners: the plus sign's bar, the
    // columns' sides. Each start of the contour puts the passed corners on a different side.
    const Ring plus = {pt(100, 0),   pt(100, 100), pt(0, 100),   pt(0, 200),
                       pt(100, 200), pt(100, 300), pt(200, 300), pt(200, 200),
                       pt(300, 200), pt(300, 100), pt(200, 100), pt(200, 0)};
    const Ring columns = {pt(0, 800),    pt(100, 800),  pt(100, 400),  pt(200, 400),
                          pt(200, 500),  pt(600, 500),  pt(600, 400),  pt(900, 400),
                          pt(900, -300), pt(600, -300), pt(600, -900), pt(200, -900),
                          pt(200, -100), pt(100, -100), pt(100, -200), pt(0, -200)};
    // an L whose reflex corner needs the straight vertex facing it to stay one cut
    const Ring l_straight = {pt(0, 0),     pt(0, 300), pt(100, 300), pt(100, 100),
                             pt(300, 100), pt(300, 0), pt(100, 0)};
    const struct {
        const Ring *ring;
        int parts;
    } cases[] = {{&plus, 3}, {&columns, 4}, {&l_straight, 2}};
    Modules modules;
    for (const auto &c : cases) {
        for (const Ring &r : rotations(*c.ring)) {
            Decomposition d(r, modules);
            ASSERT_EQ(1, d.result);
            SCOPED_TRACE(::testing::PrintToString(r));
            expect_valid_decomposition(d.contour.points(), d.parts.list, true);
            EXPECT_EQ(c.parts, d.parts.list.count);
        }
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
}

TEST(ConvexDecomposer, LinedUpOutlinesReachTheMinimum)
{
    // Axis-parallel outlines, the same with straight vertices added, and outlines on a coarse
    // grid (lined-up and straight vertices everywhere) against the brute-force minimum, which
    // may end cuts at straight vertices and run them through reflex ones.
    Modules modules;
    std::mt19937 rng(1190);
    for (int round = 0; round < 300; round++) {
        const int kind = round % 3;
        Ring r;
        if (kind == 0)
            r = random_orthogonal(rng, 2 + (int)(rng() % 4));
        else if (kind == 1)
            r = with_straight_vertices(rng, random_orthogonal(rng, 2 + (int)(rng() % 2)));
        else
            r = random_untangled(rng, 5 + (int)(rng() % 10), 6 + (int)(rng() % 10));
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + ::testing::PrintToString(r));
        expect_valid_decomposition(d.contour.points(), d.parts.list, false);
        EXPECT_EQ(MinimumParts(r)(), d.parts.list.count);
    }
    EXPECT_EQ(0, modules.m.decomposer->fallbacks);
    EXPECT_EQ(0, modules.m.decomposer->extra_cuts);
}

TEST(ConvexDecomposer, FallbackStillCoversTheOutline)
{
    // The table's solution is only used from a reflex vertex 0; given the list of a contour that
    // was not turned, the decomposer cuts by visible diagonals instead.
    Modules modules;
    std::mt19937 rng(5);
    for (int round = 0; round < 20; round++) {
        Ring r = random_star(rng, 30 + round);
        Contour c(r);
        index_list_t reflex = {nullptr, 0};
        ASSERT_EQ(1, contour_reflex_list(&c.p, &reflex));
        if (reflex.count == 0 || reflex.items[0] == 0) {
            index_list_free(&reflex);
            continue;
        }
        convex_decomposer_t *d = modules.m.decomposer;
        part_list_clear(&d->parts);
        const int32_t before = d->fallbacks;
        ASSERT_EQ(1, contour_decompose(&reflex, d, &c.p));
        EXPECT_EQ(before + 1, d->fallbacks);
        Parts sorted;
        ASSERT_EQ(1, part_list_copy(&sorted.list, &d->parts));
        ASSERT_EQ(1, part_list_sort(&sorted.list));
        expect_valid_decomposition(r, sorted.list, false);
        index_list_free(&reflex);
    }
}

// A strip of `teeth` triangular teeth hanging from a straight bottom edge (a pinked edge, as the
// splitter leaves a pinked side): its reflex corners lie in a line and see one another.
// With `dots`, the top edge holds a straight vertex every `dots` teeth.
Ring pinked_strip(int teeth, int dots = 0)
{
    Ring r;
    const int32_t pitch = 400, depth = 2000, height = 800;
    for (int t = teeth; t > 0; t--) {
        r.push_back(pt(t * pitch, 0));
        r.push_back(pt(t * pitch - pitch / 2, -depth));
    }
    r.push_back(pt(0, 0));
    r.push_back(pt(0, height));
    for (int t = dots; dots > 0 && t <= teeth; t += dots)
        r.push_back(pt(t * pitch, height));
    r.push_back(pt((teeth + 1) * pitch, height));
    r.push_back(pt((teeth + 1) * pitch, 0));
    return clockwise(r);
}

// The ring turned to start at its first reflex vertex, as the table needs.
Ring from_first_reflex(const Ring &r)
{
    Contour c(r);
    index_list_t reflex = {nullptr, 0};
    EXPECT_EQ(1, contour_reflex_list(&c.p, &reflex));
    Ring out = r;
    if (reflex.count > 0)
        std::rotate(out.begin(), out.begin() + reflex.items[0], out.end());
    index_list_free(&reflex);
    return out;
}

// Contours above the table's weight are halved first: seeded random simple polygons and pinked
// strips still come out as valid tilings, and a strip's 2,000 teeth (which the table alone took
// minutes over) end within a hang bound in about as many parts as teeth.
TEST(ConvexDecomposer, LongContoursAreHalvedIntoValidParts)
{
    Modules modules;
    convex_decomposer_t *d = modules.m.decomposer;
    std::mt19937 rng(110);
    std::vector<std::pair<std::string, Ring>> cases;
    for (int round = 0; round < 12; round++) {
        const int n = 450 + (int)(rng() % 900);
        cases.emplace_back("random " + std::to_string(round), random_simple_polygon(rng, n));
    }
    for (int teeth : {400, 2000})
        cases.emplace_back("pinked strip of " + std::to_string(teeth), pinked_strip(teeth));
    cases.emplace_back("pinked strip with a dotted top", pinked_strip(600, 7));
    for (const auto &[name, ring] : cases) {
        SCOPED_TRACE(name + ", " + std::to_string(ring.size()) + " points");
        const Ring r = from_first_reflex(ring);
        Contour c(r);
        index_list_t reflex = {nullptr, 0};
        ASSERT_EQ(1, contour_reflex_list(&c.p, &reflex));
        if (c.p.count + reflex.count <= DECOMPOSE_TABLE_WEIGHT) {
            index_list_free(&reflex);
            continue;
        }
        part_list_clear(&d->parts);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(1, contour_decompose(&reflex, d, &c.p));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        Parts sorted;
        ASSERT_EQ(1, part_list_copy(&sorted.list, &d->parts));
        ASSERT_EQ(1, part_list_sort(&sorted.list));
        expect_valid_decomposition(r, sorted.list, false);
        if (name.rfind("pinked strip of", 0) == 0) {
            // The fewest parts: a triangle per tooth and the strip above them.
            const int32_t fewest = (int32_t)(r.size() - 4) / 2 + 1;
            EXPECT_LE(sorted.list.count, fewest + fewest / 10);
        }
        index_list_free(&reflex);
    }
}

TEST(ConvexDecomposer, OutlinesThatAreNotSimpleEndWithoutHanging)
{
    Modules modules;
    const Ring cases[] = {
        {pt(0, 0), pt(100, 100), pt(100, 0), pt(0, 100)}, // bow tie
        {pt(0, 0), pt(0, 100), pt(100, 100), pt(100, 0), pt(50, 0), pt(50, 200), pt(40, 0)},
        {pt(0, 0), pt(0, 10), pt(0, 20), pt(0, 10)}, // doubles back
        {pt(0, 0), pt(10, 10), pt(20, 20)},          // flat
    };
    for (const Ring &r : cases) {
        Decomposition d(r, modules);
        EXPECT_EQ(1, d.result);
    }
}

// Outlines that cross themselves or run counter-clockwise, at every scale up to the whole
// coordinate range (what saturated turns of pieces that large become): the decomposition ends
// with convex clockwise parts only. The counter-clockwise triangles, the bow tie and the shapes
// such turns gave keep every vertex under a part.
TEST(ConvexDecomposer, OutlinesThatAreNotSimpleGiveClockwiseParts)
{
    Modules modules;
    const std::vector<Ring> covered_cases = {
        {pt(0, 0), pt(100, 100), pt(100, 0), pt(0, 100)}, // bow tie
        {pt(0, 0), pt(100, 0), pt(0, 100)},               // counter-clockwise triangle
        {pt(-1518511822, -1518488676), pt(0, INT32_MIN), pt(-1833003525, -1203996974)},
        {pt(3271, INT32_MAX), pt(3271, 0), pt(-2147480376, 0), pt(INT32_MAX, INT32_MAX)},
    };
    std::vector<Ring> cases = covered_cases;
    std::mt19937 rng(23);
    const int32_t spans[] = {100, 1 << 20, INT32_MAX};
    for (int round = 0; round < 600; round++) {
        std::uniform_int_distribution<int32_t> coord(-spans[round % 3], spans[round % 3]);
        Ring r;
        for (int k = 0; k < 3 + round % 8; k++)
            r.push_back(pt(coord(rng), coord(rng)));
        cases.push_back(r);
    }
    for (size_t c = 0; c < cases.size(); c++) {
        const Ring &r = cases[c];
        Decomposition d(r, modules);
        ASSERT_EQ(1, d.result) << "case " << c;
        const std::vector<Ring> parts = part_rings(d.parts.list);
        for (const Ring &part : parts) {
            ASSERT_GE(part.size(), 3u);
            for (size_t k = 0; k < part.size(); k++)
                EXPECT_NE(2, point_turn(part[k], part[(k + 1) % part.size()],
                                        part[(k + 2) % part.size()]))
                    << "case " << c;
        }
        if (c >= covered_cases.size())
            continue;
        for (const point_t &p : r) {
            bool covered = false;
            for (const Ring &part : parts) {
                bool inside = true;
                for (size_t k = 0; k < part.size() && inside; k++)
                    inside = point_turn(part[k], part[(k + 1) % part.size()], p) != 2;
                covered = covered || inside;
            }
            EXPECT_TRUE(covered) << "case " << c << ": " << p.x << "," << p.y;
        }
    }
}

TEST(ConvexDecomposer, ReflexListThatDoesNotFitIsRefused)
{
    Modules modules;
    Contour c({pt(0, 0), pt(0, 300), pt(100, 300), pt(100, 100), pt(300, 100), pt(300, 0)});
    const std::vector<std::vector<int16_t>> lists = {{6}, {-1}, {3, 3}, {4, 3}};
    for (const std::vector<int16_t> &items : lists) {
        std::vector<int16_t> copy = items;
        index_list_t reflex = {copy.data(), (int32_t)copy.size()};
        Parts parts;
        EXPECT_EQ(0, contour_convex_parts(&reflex, &c.p, &modules.m, &parts.list, nullptr));
        EXPECT_EQ(0, parts.list.count);
        EXPECT_EQ(0, contour_decompose(&reflex, modules.m.decomposer, &c.p));
    }
}

TEST(ConvexDecomposer, PartListCopyIsDeep)
{
    Modules modules;
    const Ring l = {pt(0, 0), pt(0, 300), pt(100, 300), pt(100, 100), pt(300, 100), pt(300, 0)};
    Decomposition d(l, modules);
    d.parts.list.pocket_edges = 1;
    d.parts.list.parts[0].edges[1].flags = 0x7;
    Parts copy;
    ASSERT_EQ(1, part_list_copy(&copy.list, &d.parts.list));
    part_list_free(&d.parts.list);
    ASSERT_EQ(2, copy.list.count);
    EXPECT_EQ(1, copy.list.pocket_edges);
    EXPECT_EQ(0x7u, copy.list.parts[0].edges[1].flags);
    copy.list.parts[0].edges[1].flags = 0;
    expect_valid_decomposition(d.contour.points(), copy.list, true);
}

TEST(ConvexDecomposer, TrimFreesOnlyLargeTables)
{
    Modules modules;
    convex_decomposer_t *d = modules.m.decomposer;
    std::mt19937 rng(9);
    const Ring small = random_star(rng, 20);
    Decomposition a(small, modules);
    const uint64_t small_bytes = decomposition_table_byte_size(&d->table);
    EXPECT_GT(small_bytes, 0u);
    convex_decomposer_trim(d);
    EXPECT_EQ(small_bytes, decomposition_table_byte_size(&d->table));

    // decomposed whole, without sub-contours: a table well above 1 MiB
    Contour big(random_star(rng, 260));
    index_list_t reflex = {nullptr, 0};
    ASSERT_EQ(1, contour_reflex_list(&big.p, &reflex));
    ASSERT_GT(reflex.count, 0);
    ASSERT_TRUE(point_array_rotate_start(&big.p, d->filter, reflex.items[0]));
    index_list_rebase(&reflex, reflex.items[0], big.p.count);
    ASSERT_EQ(1, contour_decompose(&reflex, d, &big.p));
    EXPECT_GT(decomposition_table_byte_size(&d->table), 1048576u);
    convex_decomposer_trim(d);
    EXPECT_EQ(0u, decomposition_table_byte_size(&d->table));
    // and the decomposer still works afterwards
    Decomposition again(small, modules);
    EXPECT_EQ(1, again.result);
    expect_valid_decomposition(again.contour.points(), again.parts.list, false);
    index_list_free(&reflex);
}

} // namespace

namespace
{

// FNV-1a over every part's vertices in order, so that equal decompositions give equal digests.
uint64_t parts_digest(uint64_t h, const part_list_t &list)
{
    const auto add = [&h](int64_t v) {
        for (int byte = 0; byte < 8; byte++) {
            h ^= (uint64_t)((v >> (8 * byte)) & 0xff);
            h *= 1099511628211ull;
        }
    };
    add(list.count);
    for (const Ring &ring : part_rings(list)) {
        add((int64_t)ring.size());
        for (const point_t &p : ring) {
            add(p.x);
            add(p.y);
        }
    }
    return h;
}

} // namespace

// The table's stacks only hold the pairs: how they grow must not change a single part. Seeded
// random polygons, notched stars and pinked strips (whose cells hold the longest stacks) give
// the parts they gave when every stack grew by two entries at a time.
TEST(ConvexDecomposer, PartsDoNotDependOnHowStacksGrow)
{
    Modules modules;
    std::mt19937 rng(4242);
    std::vector<Ring> cases;
    for (int round = 0; round < 24; round++)
        cases.push_back(random_simple_polygon(rng, 20 + (int)(rng() % 500)));
    for (int round = 0; round < 8; round++)
        cases.push_back(random_star(rng, 30 + (int)(rng() % 250)));
    for (int teeth : {40, 150, 290})
        cases.push_back(pinked_strip(teeth));
    cases.push_back(pinked_strip(200, 3));
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < cases.size(); i++) {
        Decomposition d(cases[i], modules);
        ASSERT_EQ(1, d.result) << "case " << i;
        h = parts_digest(h, d.parts.list);
    }
    EXPECT_EQ(0xb7d7c002b7bd7a54ull, h);
}
