// Pair shapes built in a pair workspace: the frame and extents of the outline, the hole search's
// host choice, the reverse pair's contour, copies and byte counts, band point tests, and a
// property check of the outline and holes against brute-force overlap areas.
#include "chain_set.h"
#include "contour_hull.h"
#include "pair_shape.h"
#include "pockets.h"
#include "polygon.h"

#include "overlap_reference.h"

#include "decomposition_support.h"
#include "pair_piece_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace
{

// A piece as a variant gives it to the pair computation.
struct HolePiece : PairPiece {
    using PairPiece::PairPiece;
    pair_hole_piece_t view() const
    {
        return {&outline.p, &pockets, &parts};
    }
};

struct Workspace {
    pair_workspace_t w;
    nfp_shape_t shape;
    explicit Workspace(int32_t d)
    {
        EXPECT_EQ(1, pair_workspace_init(&w, d));
        memset(&shape, 0, sizeof(shape));
    }
    ~Workspace()
    {
        pair_shape_free(&shape);
        pair_workspace_free(&w);
    }
    void build(const HolePiece &a, const HolePiece &b)
    {
        w.first = a.view();
        w.second = b.view();
        ASSERT_EQ(1, pair_shape_from_parts(&w, &a.parts, &b.parts, &shape));
    }
};

Ring outline_of(const chain_set_t &c)
{
    return Ring(c.points, c.points + c.point_count);
}

// A block with a rectangular cavity behind walls, reached through a slit of width m at x = sx in
// the top wall. Clockwise.
Ring cup(int32_t w, int32_t h, int32_t wall, int32_t sx, int32_t m)
{
    return {pt(0, 0),         pt(0, h),        pt(sx, h),       pt(sx, h - wall),
            pt(wall, h - wall), pt(wall, wall),  pt(w - wall, wall), pt(w - wall, h - wall),
            pt(sx + m, h - wall), pt(sx + m, h), pt(w, h),        pt(w, 0)};
}

TEST(PairShape, SquaresGiveTheSumSquareAtTheOrigin)
{
    Modules modules;
    const int32_t d = 30;
    HolePiece a(square(20000), modules), b(square(10000), modules);
    Workspace ws(d);
    ws.build(a, b);
    const chain_set_t &o = ws.shape.outline;
    EXPECT_EQ((Ring{pt(0, 0), pt(0, 30000), pt(30000, 30000), pt(30000, 0)}),
              starting_lowest(outline_of(o)));
    EXPECT_EQ(30000, o.extent_x);
    EXPECT_EQ(30000, o.extent_y);
    EXPECT_EQ(30000 - (d + 1), o.limit_x);
    EXPECT_EQ(30000 - (d + 1), o.limit_y);
    EXPECT_EQ(0, ws.shape.hole_count);
    EXPECT_EQ(nullptr, ws.shape.regions);
    EXPECT_EQ(0, ws.shape.reference_count);
    // The inner box reaches to one unit inside the sides.
    EXPECT_EQ(1, ws.shape.inner_min_x);
    EXPECT_EQ(1, ws.shape.inner_min_y);
    EXPECT_EQ(29999, ws.shape.inner_max_x);
    EXPECT_EQ(29999, ws.shape.inner_max_y);
    EXPECT_EQ(0, ws.w.fallbacks);
    // No regions, no marks, no holes: the chain set and the record itself.
    EXPECT_EQ(chain_set_byte_size(&o) + 48, shape_byte_size(&ws.shape));

    // A piece paired with itself (the same outline record) skips the hole search.
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules);
    ASSERT_EQ(1, c.pockets.count);
    ws.build(c, c);
    EXPECT_EQ(0, ws.shape.hole_count);
    EXPECT_EQ(200000, ws.shape.outline.extent_x);
}

// The square in the cup's cavity behind a narrow mouth: the 40 mm hole comes through either
// piece hosting, in the shape's frame (frame point p is B moved by p + A's min - B's max).
TEST(PairShape, CupHoleComesThroughEitherPieceHosting)
{
    Modules modules;
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules), s(square(20000), modules);
    for (const bool cup_first : {true, false}) {
        Workspace ws(30);
        ws.build(cup_first ? c : s, cup_first ? s : c);
        ASSERT_EQ(1, ws.shape.hole_count) << cup_first;
        EXPECT_EQ(cup_first ? 1 : 2, ws.w.host_chosen);
        const nfp_hole_t &h = ws.shape.holes[0];
        // Cup first: the square at t = p - 20000 lies in the cavity [20000, 80000] for
        // p in [40000, 80000]; the cup at t = p - 100000 holds the square for the same p.
        const int32_t lo = 40000;
        EXPECT_EQ(lo, h.min_x);
        EXPECT_EQ(lo, h.min_y);
        EXPECT_EQ(lo + 40000, h.contour.extent_x);
        EXPECT_EQ(lo + 40000, h.contour.extent_y);
        EXPECT_EQ(nullptr, h.regions);
        EXPECT_EQ(4, h.contour.point_count);
    }
}

// Only a pocket strictly wider and higher than the guest is marked for the search.
TEST(PairShape, HostPocketAsWideAsTheGuestIsNotSearched)
{
    Modules modules;
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules);
    ASSERT_EQ(1, c.pockets.count);
    const int32_t pocket_w = c.pockets.pockets[0].width;
    const struct {
        int32_t width;
        int holes;
    } cases[] = {{pocket_w, 0}, {pocket_w - 1000, 1}};
    for (const auto &k : cases) {
        HolePiece g({pt(0, 0), pt(0, 10000), pt(k.width, 10000), pt(k.width, 0)}, modules);
        Workspace ws(30);
        ws.build(c, g);
        EXPECT_EQ(1, ws.w.host_chosen);
        EXPECT_EQ(k.holes, ws.shape.hole_count) << k.width;
    }
}

// A walk given up for the stop abandons the shape: no hull stands in for the outline it did not
// finish (the cache would keep the hull as if it were the shape), and once the flag is lowered
// the same workspace builds the whole shape.
TEST(PairShape, AWalkStoppedGivesNoShapeAndNoHull)
{
    Modules modules;
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules), s(square(20000), modules);
    Workspace ws(30);
    os_atomic_int32_t stop(1);
    ws.w.union_tracer.tracer.stop_flag = &stop;
    ws.w.first = c.view();
    ws.w.second = s.view();
    EXPECT_EQ(0, pair_shape_from_parts(&ws.w, &c.parts, &s.parts, &ws.shape));
    EXPECT_EQ(0, ws.w.fallbacks);
    stop = 0;
    ws.build(c, s);
    EXPECT_EQ(1, ws.shape.hole_count);
    EXPECT_EQ(0, ws.w.fallbacks);
}

// The shape of (A, B) from the reverse pair's contour with holes equals the one built from parts.
TEST(PairShape, ReversePairContourGivesTheSameShape)
{
    Modules modules;
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules), s(square(20000), modules);
    Workspace forward(30), reverse(30), from_contour(30);
    forward.build(c, s);
    reverse.build(s, c);
    ASSERT_EQ(1, reverse.shape.hole_count);
    Contour outline(outline_of(reverse.shape.outline));
    Contour hole(outline_of(reverse.shape.holes[0].contour));
    const polygon_t holes[1] = {hole.p};
    const pair_contour_record_t record = {&outline.p, nullptr, holes, nullptr, 1, 0};
    ASSERT_EQ(1, pair_shape_from_contour(&record, &from_contour.w, &from_contour.shape));
    const nfp_shape_t &got = from_contour.shape, &want = forward.shape;
    Ring g = outline_of(got.outline), f = outline_of(want.outline);
    std::sort(g.begin(), g.end(), [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    std::sort(f.begin(), f.end(), [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    EXPECT_EQ(f, g);
    EXPECT_EQ(want.outline.extent_x, got.outline.extent_x);
    EXPECT_EQ(want.outline.limit_y, got.outline.limit_y);
    ASSERT_EQ(1, got.hole_count);
    EXPECT_EQ(want.holes[0].min_x, got.holes[0].min_x);
    EXPECT_EQ(want.holes[0].min_y, got.holes[0].min_y);
    EXPECT_EQ(want.holes[0].low_x, got.holes[0].low_x);
    EXPECT_EQ(want.holes[0].contour.extent_x, got.holes[0].contour.extent_x);
    EXPECT_EQ(want.holes[0].contour.limit_y, got.holes[0].contour.limit_y);
    EXPECT_GT(got.holes[0].contour.chain_count, 0);
    EXPECT_LT(want.inner_min_x, want.inner_max_x);
    EXPECT_EQ(want.inner_min_x, got.inner_min_x);
    EXPECT_EQ(want.inner_min_y, got.inner_min_y);
    EXPECT_EQ(want.inner_max_x, got.inner_max_x);
    EXPECT_EQ(want.inner_max_y, got.inner_max_y);
}

TEST(PairShape, CopiesAreDeepAndCountTheirBytes)
{
    Modules modules;
    HolePiece c(cup(100000, 100000, 20000, 45000, 10000), modules), s(square(20000), modules);
    Workspace ws(30);
    ws.build(c, s);
    ASSERT_EQ(1, ws.shape.hole_count);
    // Regions and marks put in by hand, with spare capacity.
    region_list_t *regions = (region_list_t *)calloc(1, sizeof(region_list_t));
    ASSERT_EQ(1, region_list_grow(regions));
    ASSERT_EQ(1, region_list_grow(regions));
    EXPECT_EQ(2, regions->capacity);
    regions->items[0].spans = (vertex_span_t *)malloc(3 * sizeof(vertex_span_t));
    regions->items[0].span_count = 3;
    regions->count = 1;
    ws.shape.regions = regions;
    ws.shape.marked = (uint16_t *)malloc(8 * sizeof(uint16_t));
    ws.shape.marked_capacity = 8;
    ws.shape.marked_count = 2;
    ws.shape.marked[0] = 3;
    ws.shape.marked[1] = 5;
    EXPECT_EQ(12u + 12 + 4 * 3, index_list_set_byte_size(regions));
    const uint64_t holes = shape_list_byte_size(ws.shape.holes, 1);
    EXPECT_EQ(chain_set_byte_size(&ws.shape.holes[0].contour) + 52, holes);
    EXPECT_EQ(chain_set_byte_size(&ws.shape.outline) + 36 + holes + 2 * 8 + 48,
              shape_byte_size(&ws.shape));

    nfp_shape_t copy;
    memset(&copy, 0, sizeof(copy));
    copy.reference_count = 7;
    ASSERT_EQ(1, shape_copy(&copy, &ws.shape));
    EXPECT_EQ(7, copy.reference_count);
    EXPECT_EQ(2, copy.marked_capacity);
    EXPECT_EQ(5, copy.marked[1]);
    ASSERT_NE(nullptr, copy.regions);
    EXPECT_EQ(1, copy.regions->capacity);
    const Ring outline = outline_of(ws.shape.outline);
    const Ring hole = outline_of(ws.shape.holes[0].contour);
    const int32_t hole_min = ws.shape.holes[0].min_x;
    const int32_t inner[4] = {ws.shape.inner_min_x, ws.shape.inner_min_y, ws.shape.inner_max_x,
                              ws.shape.inner_max_y};
    EXPECT_LT(inner[0], inner[2]);
    pair_shape_free(&ws.shape);
    EXPECT_EQ(0, ws.shape.inner_max_x);
    EXPECT_EQ(outline, outline_of(copy.outline));
    ASSERT_EQ(1, copy.hole_count);
    EXPECT_EQ(hole, outline_of(copy.holes[0].contour));
    EXPECT_EQ(hole_min, copy.holes[0].min_x);
    const int32_t copied[4] = {copy.inner_min_x, copy.inner_min_y, copy.inner_max_x,
                               copy.inner_max_y};
    EXPECT_TRUE(std::equal(inner, inner + 4, copied));
    region_list_clear(copy.regions);
    EXPECT_EQ(0, copy.regions->count);
    EXPECT_EQ(12u, index_list_set_byte_size(copy.regions));
    pair_shape_free(&copy);
}

// A band's box grown by the distance, strictly; axis-parallel bands by their box alone, sloped
// ones by their tolerance too. Band lists count 12 (8 for a hole's) plus 64 and 48 per clip.
TEST(PairShape, BandListsHoldPointsAndCountBytes)
{
    auto band = [](point_t a, point_t b, float tolerance) {
        band_t r;
        memset(&r, 0, sizeof(r));
        if (b.x < a.x)
            std::swap(a, b);
        r.segment.start = (point_t *)malloc(sizeof(point_t));
        *r.segment.start = a;
        r.segment.dx = b.x - a.x;
        r.segment.dy = b.y - a.y;
        r.segment.min_y = std::min(a.y, b.y);
        r.segment.end_x = b.x;
        r.segment.max_y = std::max(a.y, b.y);
        r.segment.weighted_length = tolerance;
        return r;
    };
    band_list_t flat = {(band_t *)calloc(1, sizeof(band_t)), 1};
    flat.items[0] = band(pt(0, 0), pt(1000, 0), 0.0f);
    band_list_t sloped = {(band_t *)calloc(1, sizeof(band_t)), 1};
    // Tolerance 10 x length: points within 10 of the line are held.
    sloped.items[0] = band(pt(1000, 1000), pt(0, 0), 10.0f * 1414.2136f);
    sloped.items[0].clips = (band_clip_t *)calloc(2, sizeof(band_clip_t));
    sloped.items[0].clip_count = 2;
    const struct {
        const band_list_t *list;
        point_t p;
        int held;
    } cases[] = {
        {&flat, pt(500, 49), 1},   // anywhere in the grown box, whatever the tolerance
        {&flat, pt(-49, -49), 1},
        {&flat, pt(500, 50), 0},   // exactly at the distance: not held
        {&flat, pt(1050, 0), 0},
        {&sloped, pt(500, 507), 1}, // 7 / sqrt 2 from the line
        {&sloped, pt(500, 515), 0}, // 15 / sqrt 2 x 2 = 10.6 from it
        {&sloped, pt(1049, 1049), 1},
        {&sloped, pt(1050, 1050), 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(k.held, band_list_contains_point(k.list, 50, k.p.x, k.p.y)) << k.p;
    nfp_shape_t shape;
    memset(&shape, 0, sizeof(shape));
    shape.hole_count = 1;
    shape_band_lists_t bands = {flat, (band_list_t *)calloc(1, sizeof(band_list_t))};
    bands.holes[0] = sloped;
    EXPECT_EQ(1, shape_bands_contain_point(50, &bands, &shape, 500, 507));
    EXPECT_EQ(0, shape_bands_contain_point(50, &bands, &shape, 500, 600));
    EXPECT_EQ(12u + 64 + 8 + 64 + 2 * 48, shape_band_lists_byte_size(&bands, &shape));
    shape_band_lists_free(&bands, &shape);
    EXPECT_EQ(nullptr, bands.holes);
}

// ---- Property check against brute-force overlap areas ------------------------------------------

bool inside(const Ring &r, int64_t x, int64_t y)
{
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const point_t a = r[i], b = r[j];
        if ((a.y > y) != (b.y > y)) {
            const long double cx = a.x + (long double)(y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x < cx)
                in = !in;
        }
    }
    return in;
}

double segment_distance(point_t a, point_t b, double x, double y)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(a.x + t * dx - x, a.y + t * dy - y);
}

double ring_distance_at(const Ring &r, double x, double y)
{
    double best = 1e300;
    for (size_t i = 0; i < r.size(); i++)
        best = std::min(best, segment_distance(r[i], r[(i + 1) % r.size()], x, y));
    return best;
}

// A shape of the test's families, scaled to pieces of a few centimetres.
Ring random_piece(std::mt19937 &rng, int n)
{
    switch (rng() % 5) {
    case 0: {
        const Ring h = reference_hull_corners(random_star(rng, n, 5000, 30000));
        return h.size() >= 3 ? clockwise(h) : square(20000);
    }
    case 1:
        return random_star(rng, n, 5000, 30000);
    case 2:
        return scaled(random_orthogonal(rng, std::max(2, n / 4)), 20);
    case 3: {
        std::uniform_int_distribution<int> u(0, 1000);
        const int32_t w = 40000 + u(rng) * 20, wall = 5000 + u(rng) * 5, m = 3000 + u(rng) * 5;
        const int32_t sx = wall + 1000 + u(rng) * (w - 2 * wall - m - 2000) / 1000;
        return cup(w, 40000 + u(rng) * 20, wall, sx, m);
    }
    default:
        return scaled(random_monotone(rng, std::max(4, n / 2)), 30);
    }
}

struct PairCheck {
    int pairs = 0, samples = 0, enclosed = 0, misses = 0;
};

// Checks the shape of (A, B), built from the parts or (reverse) from the contour of the shape of
// (B, A), at 200 offsets plus the given ones (in the shape's frame).
void check_pair(const HolePiece &a, const HolePiece &b, int32_t d, std::mt19937 &rng,
                PairCheck &out, const char *what, bool reverse = false,
                std::vector<std::pair<int64_t, int64_t>> offsets = {})
{
    Workspace ws(d);
    if (reverse) {
        Workspace back(d);
        back.build(b, a);
        Contour outline(outline_of(back.shape.outline));
        std::vector<std::unique_ptr<Contour>> hole_contours;
        std::vector<polygon_t> holes;
        for (int32_t h = 0; h < back.shape.hole_count; h++) {
            hole_contours.emplace_back(new Contour(outline_of(back.shape.holes[h].contour)));
            holes.push_back(hole_contours.back()->p);
        }
        const pair_contour_record_t record = {&outline.p, nullptr, holes.data(), nullptr,
                                              (int32_t)holes.size(), 0};
        ASSERT_EQ(1, pair_shape_from_contour(&record, &ws.w, &ws.shape)) << what;
    } else {
        ws.build(a, b);
    }
    const nfp_shape_t &s = ws.shape;
    const Ring outline = outline_of(s.outline);
    ASSERT_GE(outline.size(), 3u) << what;
    std::vector<Ring> holes;
    for (int32_t h = 0; h < s.hole_count; h++)
        holes.push_back(outline_of(s.holes[h].contour));
    const int32_t tx = a.outline.p.min_x - b.outline.p.max_x,
                  ty = a.outline.p.min_y - b.outline.p.max_y;
    auto overlap = [&](int64_t px, int64_t py) {
        return reference_common_area(a.ring, translated(b.ring, (int32_t)(px + tx), (int32_t)(py + ty)));
    };
    auto in_outline = [&](int64_t x, int64_t y) { return inside(outline, x, y); };
    const int64_t ex = s.outline.extent_x, ey = s.outline.extent_y;
    std::uniform_int_distribution<int64_t> ux(-ex / 10, ex + ex / 10), uy(-ey / 10, ey + ey / 10);
    for (size_t i = 0; i < outline.size() && offsets.size() < 100; i++)
        offsets.push_back({outline[i].x + (int64_t)(rng() % 2 ? 40 : -40),
                           outline[i].y + (int64_t)(rng() % 2 ? 40 : -40)});
    while (offsets.size() < 200)
        offsets.push_back({ux(rng), uy(rng)});
    out.pairs++;
    for (const auto &o : offsets) {
        const double px = (double)o.first, py = (double)o.second;
        bool near = ring_distance_at(outline, px, py) <= d + 2;
        for (const Ring &h : holes)
            near = near || ring_distance_at(h, px, py) <= d + 2;
        if (near)
            continue;
        out.samples++;
        bool in_hole = false;
        for (const Ring &h : holes)
            in_hole = in_hole || inside(h, o.first, o.second);
        const real_t area = overlap(o.first, o.second);
        if (!in_outline(o.first, o.second) || in_hole) {
            EXPECT_EQ(0, (double)area) << what << " offset " << o.first << "," << o.second
                                       << (in_hole ? " in a hole" : " outside");
            continue;
        }
        if (area > 0)
            continue;
        // A free place inside the outline: an enclosed region the hole search did not keep. Every
        // ray from it must meet the overlap region before it leaves the outline.
        out.enclosed++;
        bool escaped = false;
        const double step = std::max<double>(1, std::hypot((double)ex, (double)ey) / 150);
        for (int r = 0; r < 16 && !escaped; r++) {
            const double ang = 2 * M_PI * r / 16, cx = std::cos(ang), cy = std::sin(ang);
            for (double t = step;; t += step) {
                const int64_t qx = std::llround(px + t * cx), qy = std::llround(py + t * cy);
                if (overlap(qx, qy) > 0)
                    break;
                if (!in_outline(qx, qy)) {
                    escaped = true;
                    break;
                }
            }
        }
        EXPECT_FALSE(escaped) << what << ": outline too large at " << o.first << "," << o.second;
        out.misses++;
    }
}

TEST(PairShape, RandomPairsAgainstBruteForceOverlap)
{
    const char *env = std::getenv("QRV_PAIR_SHAPE_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 60;
    const unsigned seed = 24601;
    std::printf("pair shape property check: seed %u, %d rounds\n", seed, rounds);
    std::mt19937 rng(seed);
    Modules modules;
    PairCheck check;
    for (int round = 0; round < rounds; round++) {
        const int na = 8 + (int)(rng() % (round % 10 == 9 ? 120 : 32));
        const int nb = 8 + (int)(rng() % 24);
        const Ring ra = random_piece(rng, na), rb = random_piece(rng, nb);
        HolePiece a(ra, modules), b(rb, modules);
        const int32_t d = (int32_t)(rng() % 60);
        const std::string what = "round " + std::to_string(round);
        check_pair(a, b, d, rng, check, (what + " A,B").c_str());
        check_pair(b, a, d, rng, check, (what + " B,A").c_str());
        check_pair(a, b, d, rng, check, (what + " A,B from B,A").c_str(), true);
        if (HasFailure())
            break;
    }
    std::printf("pairs %d, samples %d, enclosed free places %d\n", check.pairs, check.samples,
                check.enclosed);
    EXPECT_GT(check.samples, check.pairs * 50);
}

// The parts of a piece for pair shapes (contour_sum_parts), labelled by its pockets as the
// preparation labels them; empty when its own parts serve.
struct SumParts {
    Parts parts;
    SumParts(const HolePiece &piece, Modules &modules)
    {
        Contour contour(piece.ring);
        index_list_t reflex = {nullptr, 0};
        Parts own;
        EXPECT_EQ(1, contour_reflex_list(&contour.p, &reflex));
        modules.m.splitter->count = 0;
        EXPECT_EQ(1, contour_convex_parts(&reflex, &contour.p, &modules.m, &own.list, nullptr));
        EXPECT_EQ(1, contour_sum_parts(&reflex, &contour.p, &modules.m, &parts.list));
        label_part_edges_by_pocket(&piece.pockets, &piece.outline.p, &parts.list);
        index_list_free(&reflex);
    }
};

// A shape summed from the parts for pair shapes is the shape from the pieces' own parts, point
// for point and hole for hole, on seeded pairs of notched outlines long enough to be split, of
// other pieces, and of a piece with itself, some of them far out in the coordinate range.
TEST(PairShape, PartsForPairShapesGiveTheSameShape)
{
    std::mt19937 rng(9931);
    Modules modules;
    int summed = 0;
    for (int round = 0; round < 24; round++) {
        const Ring ra = round % 3 == 2 ? random_piece(rng, 120 + (int)(rng() % 100))
                                       : random_star(rng, 100 + (int)(rng() % 120), 27000, 30000);
        const Ring rb = round % 4 == 3 ? ra : random_star(rng, 100 + (int)(rng() % 120), 9000, 10000);
        const int32_t far = round % 5 == 4 ? INT32_MAX - 200000 : 0;
        Ring moved = rb;
        for (point_t &p : moved)
            p = pt(p.x + far, p.y);
        HolePiece a(ra, modules), b(moved, modules);
        const SumParts sa(a, modules), sb(b, modules);
        const bool same = round % 4 == 3 && far == 0;
        const HolePiece &second = same ? a : b;
        const SumParts &second_sum = same ? sa : sb;
        summed += sa.parts.list.count > 0 || second_sum.parts.list.count > 0;
        for (int order = 0; order < 2; order++) {
            const HolePiece &p = order == 0 ? a : second, &q = order == 0 ? second : a;
            const SumParts &sp = order == 0 ? sa : second_sum, &sq = order == 0 ? second_sum : sa;
            SCOPED_TRACE("round " + std::to_string(round) + ", order " + std::to_string(order));
            Workspace own(30), finer(30);
            own.build(p, q);
            finer.w.sum_parts[0] = &sp.parts.list;
            finer.w.sum_parts[1] = &sq.parts.list;
            finer.build(p, q);
            EXPECT_EQ(outline_of(own.shape.outline), outline_of(finer.shape.outline));
            ASSERT_EQ(own.shape.hole_count, finer.shape.hole_count);
            for (int32_t h = 0; h < own.shape.hole_count; h++)
                EXPECT_EQ(outline_of(own.shape.holes[h].contour),
                          outline_of(finer.shape.holes[h].contour));
            EXPECT_EQ(0, finer.w.fallbacks);
        }
    }
    EXPECT_GT(summed, 16);
    // A cup with a sawtooth base, long enough for parts of its own, and a guest that fits its
    // cavity: the hole search keeps to the pieces' own parts.
    Ring notched = cup(60000, 50000, 6000, 25000, 8000);
    notched.pop_back();
    notched.pop_back();
    notched.push_back(pt(60000, 50000));
    notched.push_back(pt(60000, 0));
    for (int k = 1; k < 120; k++)
        notched.push_back(pt(60000 - k * 500, k % 2 == 1 ? -300 : 0));
    const HolePiece host(notched, modules), guest(random_star(rng, 40, 4000, 5000), modules);
    const SumParts host_sum(host, modules), guest_sum(guest, modules);
    ASSERT_GT(host_sum.parts.list.count, 0);
    for (int order = 0; order < 2; order++) {
        const HolePiece &p = order == 0 ? host : guest, &q = order == 0 ? guest : host;
        const SumParts &sp = order == 0 ? host_sum : guest_sum, &sq = order == 0 ? guest_sum : host_sum;
        Workspace own(30), finer(30);
        own.build(p, q);
        finer.w.sum_parts[0] = &sp.parts.list;
        finer.w.sum_parts[1] = &sq.parts.list;
        finer.build(p, q);
        EXPECT_EQ(1, own.shape.hole_count) << "order " << order;
        EXPECT_EQ(outline_of(own.shape.outline), outline_of(finer.shape.outline));
        ASSERT_EQ(own.shape.hole_count, finer.shape.hole_count);
        for (int32_t h = 0; h < own.shape.hole_count; h++)
            EXPECT_EQ(outline_of(own.shape.holes[h].contour),
                      outline_of(finer.shape.holes[h].contour));
    }
}

// The ring turned counter-clockwise by q quarter turns about the origin, in integers.
Ring quarter_turned(const Ring &r, int q)
{
    Ring out;
    for (const point_t &p : r) {
        const int32_t x = p.x, y = p.y;
        out.push_back(q == 1 ? pt(-y, x) : q == 2 ? pt(-x, -y) : q == 3 ? pt(y, -x) : p);
    }
    return out;
}

// The shape of two pieces both turned by quarter turns, made by turning the shape of the
// unturned pair (its contour with holes, the reverse's way with extra turns), holds the same
// positions as the one traced from the turned pieces' own parts and pockets: the same extents
// and holes, and the same answer inside or outside at seeded offsets near every vertex of
// either and across the box. Convex, star, orthogonal, cup and monotone pieces.
TEST(PairShape, TurnedPairsShapeIsTheTurnedShape)
{
    std::mt19937 rng(31337);
    Modules modules;
    int compared = 0, with_holes = 0;
    for (int round = 0; round < 30; round++) {
        // The first pair is a square in a cup's cavity, whose shape has a hole.
        const Ring ra = round == 0 ? cup(100000, 100000, 20000, 45000, 10000)
                                   : random_piece(rng, 8 + (int)(rng() % 32));
        const Ring rb = round == 0 ? square(20000) : random_piece(rng, 8 + (int)(rng() % 24));
        const int32_t d = (int32_t)(rng() % 60);
        HolePiece a(ra, modules), b(rb, modules);
        Workspace plain(d);
        plain.build(a, b);
        const Contour outline(outline_of(plain.shape.outline));
        std::vector<std::unique_ptr<Contour>> hole_contours;
        std::vector<polygon_t> holes;
        for (int32_t h = 0; h < plain.shape.hole_count; h++) {
            hole_contours.emplace_back(new Contour(outline_of(plain.shape.holes[h].contour)));
            holes.push_back(hole_contours.back()->p);
        }
        for (int q = 1; q <= 3; q++) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", turns " << q);
            HolePiece ta(quarter_turned(ra, q), modules), tb(quarter_turned(rb, q), modules);
            Workspace traced(d), derived(d);
            traced.build(ta, tb);
            const pair_contour_record_t record = {&outline.p, nullptr,
                                                  holes.data(), nullptr,
                                                  (int32_t)holes.size(), (q + 2) & 3};
            ASSERT_EQ(1, pair_shape_from_contour(&record, &derived.w, &derived.shape));
            if (plain.w.fallbacks != 0 || traced.w.fallbacks != 0)
                continue; // a hull stands in for an outline the tracer gave up on
            const nfp_shape_t &want = traced.shape, &got = derived.shape;
            EXPECT_EQ(want.outline.extent_x, got.outline.extent_x);
            EXPECT_EQ(want.outline.extent_y, got.outline.extent_y);
            EXPECT_EQ(want.outline.limit_x, got.outline.limit_x);
            ASSERT_EQ(want.hole_count, got.hole_count);
            const Ring wo = outline_of(want.outline), go = outline_of(got.outline);
            std::vector<Ring> wh, gh;
            for (int32_t h = 0; h < want.hole_count; h++) {
                wh.push_back(outline_of(want.holes[h].contour));
                gh.push_back(outline_of(got.holes[h].contour));
            }
            auto holds = [](const Ring &o, const std::vector<Ring> &hs, int64_t x, int64_t y) {
                if (!inside(o, x, y))
                    return false;
                for (const Ring &h : hs)
                    if (inside(h, x, y))
                        return false;
                return true;
            };
            auto on_boundary = [](const Ring &o, const std::vector<Ring> &hs, double x, double y) {
                bool near = ring_distance_at(o, x, y) <= 2;
                for (const Ring &h : hs)
                    near = near || ring_distance_at(h, x, y) <= 2;
                return near;
            };
            std::vector<std::pair<int64_t, int64_t>> probes;
            for (const Ring *r : {&wo, &go})
                for (const point_t &p : *r)
                    for (int k = 0; k < 4; k++)
                        probes.push_back({p.x + (k & 1 ? 25 : -25), p.y + (k & 2 ? 25 : -25)});
            const int64_t ex = got.outline.extent_x, ey = got.outline.extent_y;
            std::uniform_int_distribution<int64_t> ux(-ex / 10, ex + ex / 10),
                uy(-ey / 10, ey + ey / 10);
            for (int k = 0; k < 300; k++)
                probes.push_back({ux(rng), uy(rng)});
            for (const auto &p : probes) {
                const double x = (double)p.first, y = (double)p.second;
                if (on_boundary(wo, wh, x, y) || on_boundary(go, gh, x, y))
                    continue;
                ASSERT_EQ(holds(wo, wh, p.first, p.second), holds(go, gh, p.first, p.second))
                    << "at " << p.first << "," << p.second;
            }
            compared++;
            with_holes += want.hole_count > 0;
        }
    }
    EXPECT_GT(compared, 60);
    EXPECT_GE(with_holes, 3);
}

Ring moved(const Ring &r, int64_t dx, int64_t dy)
{
    Ring out;
    for (const point_t &p : r)
        out.push_back(pt((int32_t)(p.x + dx), (int32_t)(p.y + dy)));
    return out;
}

// Outlines may lie anywhere in the coordinate range: two pieces at opposite ends of it, whose
// vertex differences leave the range, get the shape (outline, extents, holes) they get side by
// side near the origin. Seeded pairs, holes from cups among them; each pair is moved apart along
// x, along y and along both.
TEST(PairShape, AShapeDoesNotDependOnWhereThePiecesLie)
{
    std::mt19937 rng(8128);
    Modules modules;
    for (int round = 0; round < 24; round++) {
        const Ring ra = random_piece(rng, 8 + (int)(rng() % 24));
        const Ring rb = random_piece(rng, 8 + (int)(rng() % 24));
        const int32_t d = (int32_t)(rng() % 60);
        HolePiece a(ra, modules), b(rb, modules);
        Workspace near(d);
        near.build(a, b);
        const polygon_t &pa = a.outline.p, &pb = b.outline.p;
        for (int axes = 1; axes <= 3; axes++) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", axes " << axes);
            // A's far corner at the top of the range, B's near corner at the bottom.
            const int64_t ax = (axes & 1) ? (int64_t)INT32_MAX - pa.max_x : 0;
            const int64_t ay = (axes & 2) ? (int64_t)INT32_MAX - pa.max_y : 0;
            const int64_t bx = (axes & 1) ? (int64_t)INT32_MIN - pb.min_x : 0;
            const int64_t by = (axes & 2) ? (int64_t)INT32_MIN - pb.min_y : 0;
            HolePiece fa(moved(ra, ax, ay), modules), fb(moved(rb, bx, by), modules);
            Workspace far(d);
            far.build(fa, fb);
            EXPECT_EQ(outline_of(near.shape.outline), outline_of(far.shape.outline));
            EXPECT_EQ(near.shape.outline.extent_x, far.shape.outline.extent_x);
            EXPECT_EQ(near.shape.outline.extent_y, far.shape.outline.extent_y);
            EXPECT_EQ(near.shape.outline.limit_x, far.shape.outline.limit_x);
            EXPECT_EQ(near.shape.outline.limit_y, far.shape.outline.limit_y);
            ASSERT_EQ(near.shape.hole_count, far.shape.hole_count);
            for (int32_t h = 0; h < near.shape.hole_count; h++)
                EXPECT_EQ(outline_of(near.shape.holes[h].contour),
                          outline_of(far.shape.holes[h].contour));
            // The reverse pair too: B at the top, A at the bottom.
            Workspace back(d), far_back(d);
            back.build(b, a);
            far_back.build(fb, fa);
            EXPECT_EQ(outline_of(back.shape.outline), outline_of(far_back.shape.outline));
            if (HasFailure())
                return;
        }
    }
}

// A pair whose extent (the sum of the pieces' extents) passes the range on an axis cannot be
// drawn to its far side: its shape is the pair's box from the near corner, cut at the range's
// end, which holds every position where the pieces overlap up to there. Whatever the outlines,
// and wherever they lie.
TEST(PairShape, APairWiderThanTheRangeIsItsBoxUpToTheRangeEnd)
{
    Modules modules;
    const int64_t big = 1300000000;
    const struct {
        const char *name;
        Ring a, b;
        int64_t extent_x, extent_y;
    } cases[] = {
        {"wide strip and wide triangle",
         {pt(0, 0), pt(0, 20000), pt((int32_t)big, 20000), pt((int32_t)big, 0)},
         {pt(-900000000, 0), pt(0, 30000), pt(100000000, 0)},
         INT32_MAX, 50000},
        {"tall triangle and tall strip far apart",
         {pt(2000000000, -2000000000), pt(2000000000, -700000000), pt(2000040000, -2000000000)},
         {pt(-2100000000, 500000000), pt(-2100000000, 1800000000), pt(-2099990000, 1800000000),
          pt(-2099990000, 500000000)},
         50000, INT32_MAX},
        {"two large squares",
         {pt(0, 0), pt(0, (int32_t)big), pt((int32_t)big, (int32_t)big), pt((int32_t)big, 0)},
         {pt(0, 0), pt(0, (int32_t)big), pt((int32_t)big, (int32_t)big), pt((int32_t)big, 0)},
         INT32_MAX, INT32_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HolePiece a(c.a, modules), b(c.b, modules);
        for (int reverse = 0; reverse < 2; reverse++) {
            Workspace ws(30);
            if (reverse)
                ws.build(b, a);
            else
                ws.build(a, b);
            const int32_t ex = (int32_t)c.extent_x, ey = (int32_t)c.extent_y;
            EXPECT_EQ((Ring{pt(0, 0), pt(0, ey), pt(ex, ey), pt(ex, 0)}),
                      starting_lowest(outline_of(ws.shape.outline)));
            EXPECT_EQ(ex, ws.shape.outline.extent_x);
            EXPECT_EQ(ey, ws.shape.outline.extent_y);
            EXPECT_EQ(0, ws.shape.hole_count);
        }
    }
}

// A convex guest with 1 mm of play in the cavity of a cup behind a narrower mouth: the free
// places are found as a hole, either piece hosting, from the parts and from the reverse pair's
// contour; a place in the middle of the cavity is always sampled.
TEST(PairShape, GuestWithPlayInACupPocketIsNeverMissed)
{
    const unsigned seed = 1152;
    std::printf("cup pocket check: seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> u(0, 1000);
    Modules modules;
    PairCheck check;
    for (int round = 0; round < 12; round++) {
        const int32_t w = 60000 + u(rng) * 40, h = 60000 + u(rng) * 40, wall = 6000 + u(rng) * 8;
        const int32_t m = 4000 + u(rng) * 4, sx = wall + 1000 + u(rng) * (w - 2 * wall - m - 2000) / 1000;
        const Ring host = cup(w, h, wall, sx, m);
        const int32_t gw = w - 2 * wall - 1000, gh = h - 2 * wall - 1000, k = 1500;
        const Ring guest = {pt(0, k),      pt(0, gh - k), pt(k, gh),     pt(gw - k, gh),
                            pt(gw, gh - k), pt(gw, k),     pt(gw - k, 0), pt(k, 0)};
        HolePiece hp(host, modules), gp(guest, modules);
        const int32_t d = (int32_t)(rng() % 60);
        for (const bool host_first : {true, false}) {
            const HolePiece &a = host_first ? hp : gp, &b = host_first ? gp : hp;
            // The guest in the middle of the cavity: B at t, shape point t - A's min + B's max.
            const int64_t tx = host_first ? wall + 500 : -(wall + 500);
            const int64_t ty = host_first ? wall + 500 : -(wall + 500);
            const std::pair<int64_t, int64_t> middle = {tx - a.outline.p.min_x + b.outline.p.max_x,
                                                        ty - a.outline.p.min_y + b.outline.p.max_y};
            for (const bool reverse : {false, true}) {
                const int before = check.enclosed;
                const std::string what = "cup round " + std::to_string(round) +
                                         (host_first ? " host first" : " guest first") +
                                         (reverse ? " from the reverse contour" : "");
                check_pair(a, b, d, rng, check, what.c_str(), reverse, {middle});
                EXPECT_EQ(before, check.enclosed) << what << ": free places outside every hole";
            }
        }
    }
}

} // namespace
