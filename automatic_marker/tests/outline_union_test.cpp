// The union of two outlines: the documented cases, the degenerate pairs (shared edges and
// vertices, nesting, collinear overlaps, holes, outlines apart), the check of an outline, and
// on hundreds of random pairs the area of the reference union's outer ring.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <gtest/gtest.h>

#include "OutlineUnion.h"

using namespace QRV;

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint, false, true>;
using BMulti = bg::model::multi_polygon<BPolygon>;

using Ring = std::vector<PointXY>;

// The ring is closed, five points for four corners, and runs counterclockwise from the lower left
// corner as long as left < right and bottom < top. Tests that compare points exactly rely on this
// start.
Ring boxRing(double left, double bottom, double right, double top)
{
    return {{left, bottom}, {right, bottom}, {right, top}, {left, top}, {left, bottom}};
}

// A closed ring stays closed and keeps its start, since first and last point are equal and trade
// places: A B C A becomes A C B A. An open ring gets its last point as the new start.
Ring reversed(Ring r)
{
    std::reverse(r.begin(), r.end());
    return r;
}

// What one call gave back, held by value so that tests need not handle the raw array. A code of -1
// shows that the call did not write one.
struct Union {
    bool called = false;
    Ring points;
    int code = -1;
};

// Every test that needs a result goes through here, so the raw pointer and count of uniteOutlines
// are handled in one place.
Union unite(const Ring &a, const Ring &b)
{
    PointXY *points = nullptr;
    int count = -1;
    Union u;
    u.called = uniteOutlines(a.data(), static_cast<int>(a.size()), b.data(),
                             static_cast<int>(b.size()), &points, &count, &u.code);
    // The caller owns the array, and it is released with delete[]. Taking it over before the copy
    // keeps it from leaking if the copy throws; a null pointer is fine here.
    std::unique_ptr<PointXY[]> owned(points);
    // When the call is refused or gives no outline, `points` stays empty, and that emptiness is
    // what the tests check.
    if (u.called && count > 0)
        u.points.assign(points, points + count);
    return u;
}

// The library's checks (signedArea, hasCrossingEdges, isSimpleOutline) take an Outline, while
// uniteOutlines takes a plain array of PointXY, so the tests convert between the two.
Outline outlineOf(const Ring &r)
{
    Outline o;
    for (const PointXY &p : r)
        o.emplace_back(p.x, p.y);
    return o;
}

std::string text(const Ring &r)
{
    std::ostringstream out;
    // Seventeen significant digits are enough to restore a double exactly, so a pair printed by a
    // failing test can be pasted back as input.
    out.precision(17);
    for (const PointXY &p : r)
        out << "(" << p.x << "," << p.y << ") ";
    return out.str();
}

// Strict on purpose: the same points bit for bit, in the same order and from the same start. The
// size test has to come first, because this form of std::equal reads as many points from `want` as
// `got` has.
bool sameRing(const Ring &got, const Ring &want)
{
    return got.size() == want.size() &&
           std::equal(got.begin(), got.end(), want.begin(), exactlyEqual);
}

double segmentDistance(const PointXY &p, const PointXY &a, const PointXY &b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    // t is the place of p's foot on the line through a and b, 0 at a and 1 at b. A segment of
    // length zero would divide by zero, so it takes t = 0 and gives the distance to a.
    double t = len2 == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2;
    // Without the clamp, points beyond an end would be measured to the endless line. For p (12,5)
    // and the segment (0,0) to (10,0), t is 1.2, becomes 1, and the distance is that to (10,0),
    // about 5.39 instead of 5.
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The ring must be closed, since the edge from the last point back to the first is not added here;
// see `closed`. A ring with fewer than two points has no edge and gives INFINITY.
double distanceToRing(const PointXY &p, const Ring &r)
{
    double best = INFINITY;
    for (std::size_t i = 0; i + 1 < r.size(); ++i)
        best = std::min(best, segmentDistance(p, r[i], r[i + 1]));
    return best;
}

// Needs at least one point. A ring that is already closed comes back unchanged, so no edge of
// length zero is added.
Ring closed(Ring r)
{
    if (!exactlyEqual(r.front(), r.back()))
        r.push_back(r.front());
    return r;
}

// A sound union outline: closed, counterclockwise, without crossing edges, every vertex on A
// or B.
void expectSoundOutline(const Ring &u, const Ring &a, const Ring &b, const std::string &what)
{
    // Four points are the least for a closed ring, a triangle and its repeated start. The ASSERT
    // leaves only this function, not the calling test, and it guards the front() and back() below
    // against an empty ring.
    ASSERT_GE(u.size(), 4u) << what;
    EXPECT_TRUE(exactlyEqual(u.front(), u.back())) << what;
    const Outline o = outlineOf(u);
    EXPECT_GT(signedArea(o), 0.0) << what;
    EXPECT_FALSE(hasCrossingEdges(o)) << what << ": " << text(u);
    // An input may be an open ring; without the closing edge, a vertex of the union lying on that
    // edge would count as lying on neither outline.
    const Ring ca = closed(a), cb = closed(b);
    // Crossing points are rounded, so they lie near an edge rather than exactly on it. Hence the
    // small tolerance, where the documented cases compare exactly.
    for (const PointXY &p : u)
        EXPECT_LE(std::min(distanceToRing(p, ca), distanceToRing(p, cb)), 1e-6)
            << what << ": (" << p.x << "," << p.y << ") lies on neither outline";
}

// ---- the documented cases ----

TEST(OutlineUnion, DocumentedPairs)
{
    const Ring sq = boxRing(0, 0, 10, 10);
    struct Case {
        const char *name;
        Ring a;
        Ring b;
        Ring want;
    };
    // The start point is part of what is expected. An overlapping pair starts at (15,5), the lower
    // of the two rightmost vertices, while equal and nested pairs give the square from (0,0).
    // Orientation, start and closedness of the inputs must leave no trace in the result.
    const Case cases[] = {
        {"square and rectangle", sq, boxRing(5, 5, 15, 17),
         {{15, 5}, {15, 17}, {5, 17}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}, {15, 5}}},
        {"equal squares", sq, sq, sq},
        // Equal areas do not make equal outlines.
        {"square moved by (5,5)", sq, boxRing(5, 5, 15, 15),
         {{15, 5}, {15, 15}, {5, 15}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}, {15, 5}}},
        {"copy from another start", sq, {{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}}, sq},
        {"clockwise copy", sq, reversed(sq), sq},
        {"point on top of its predecessor", {{0, 0}, {10, 0}, {10, 0.00005}, {10, 10}, {0, 10}, {0, 0}},
         boxRing(5, 5, 15, 17),
         {{15, 5}, {15, 17}, {5, 17}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}, {15, 5}}},
        {"nested", sq, boxRing(2, 3, 7, 8), sq},
        {"holding", boxRing(2, 3, 7, 8), sq, sq},
        {"open clockwise ring", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, boxRing(5, 5, 15, 17),
         {{15, 5}, {15, 17}, {5, 17}, {5, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 5}, {15, 5}}},
    };
    for (const Case &k : cases) {
        const Union u = unite(k.a, k.b);
        // A refused call ends the test, since the comparisons below would only repeat that
        // failure.
        ASSERT_TRUE(u.called) << k.name;
        EXPECT_PRED2(sameRing, u.points, k.want) << k.name << ": " << text(u.points);
        EXPECT_EQ(u.code, ContourSound) << k.name;
    }
}

TEST(OutlineUnion, MissingPointersAndUnusableOutlines)
{
    const Ring sq = boxRing(0, 0, 10, 10);
    // A made-up address that is only compared, not read. Together with the count of 7 it shows
    // whether a refused call touched its outputs.
    PointXY *points = reinterpret_cast<PointXY *>(0x1);
    int count = 7;
    // These four calls leave out the last argument, so the code is optional. Each one passes null
    // for a different pointer.
    EXPECT_FALSE(uniteOutlines(nullptr, 5, sq.data(), 5, &points, &count));
    EXPECT_FALSE(uniteOutlines(sq.data(), 5, nullptr, 5, &points, &count));
    EXPECT_FALSE(uniteOutlines(sq.data(), 5, sq.data(), 5, nullptr, &count));
    EXPECT_FALSE(uniteOutlines(sq.data(), 5, sq.data(), 5, &points, nullptr));
    EXPECT_EQ(points, reinterpret_cast<PointXY *>(0x1)) << "nothing written";
    EXPECT_EQ(count, 7);

    // In turn: two distinct points; three of which one lies on top of its predecessor; three in
    // one line, with no area; a coordinate that is not a number; an infinite one.
    const Ring unusable[] = {
        {{0, 0}, {10, 0}, {0, 0}},
        {{0, 0}, {10, 0}, {10, 0.00002}, {0, 0}},
        {{0, 0}, {10, 0}, {20, 0}, {0, 0}},
        {{0, 0}, {10, NAN}, {10, 10}, {0, 0}},
        {{0, 0}, {INFINITY, 0}, {10, 10}, {0, 0}},
    };
    for (const Ring &r : unusable) {
        // The unusable outline is tried as the first and as the second argument, because each
        // input has to be checked by itself.
        for (int order = 0; order < 2; ++order) {
            const Union u = order == 0 ? unite(r, sq) : unite(sq, r);
            // A poor outline is not a wrong call: the function returns true and reports the
            // trouble through an empty result and the code. False is kept for missing pointers.
            EXPECT_TRUE(u.called);
            EXPECT_TRUE(u.points.empty()) << text(r) << " gives " << text(u.points);
            EXPECT_EQ(u.code, ContourTooFewPoints);
        }
    }
}

// ---- degenerate pairs against the reference union ----

double referenceOuterArea(const Ring &a, const Ring &b, std::size_t *polygons)
{
    BPolygon pa, pb;
    for (const PointXY &p : a)
        bg::append(pa.outer(), BPoint(p.x, p.y));
    for (const PointXY &p : b)
        bg::append(pb.outer(), BPoint(p.x, p.y));
    // The library expects the orientation and closedness that BPolygon declares, counterclockwise
    // and closed. `correct` turns and closes the ring as needed, so callers may pass either
    // orientation.
    bg::correct(pa);
    bg::correct(pb);
    BMulti out;
    bg::union_(pa, pb, out);
    *polygons = out.size();
    // This is the area of the outer ring alone, so holes are not taken off. Only the first polygon
    // is measured, which is why callers look at `polygons` before they trust the number as the
    // area of the union.
    return out.empty() ? 0.0 : bg::area(out.front().outer());
}

TEST(OutlineUnion, DegeneratePairs)
{
    const Ring sq = boxRing(0, 0, 10, 10);
    // A U whose arms a bar across the top joins: the union has a hole, the outline is the
    // outer ring.
    const Ring u{{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}, {0, 0}};
    // Area is compared instead of points, so the table does not fix where an outline starts or
    // which collinear vertices it keeps.
    struct Case {
        const char *name;
        Ring a;
        Ring b;
        double area;  // of the outer outline; 0 for no outline
    };
    // The areas follow from the shapes. "plus" is 300 + 300 - 100 = 500. In "vertices on edges" a
    // diamond of 50 shares a triangle of 12.5 with the square, so 100 + 50 - 12.5 = 137.5. In
    // "hole" the outer ring is the full 30 by 35 box, 1050, with the enclosed 10 by 15 gap not
    // subtracted.
    const Case cases[] = {
        {"shared edge", sq, boxRing(10, 0, 20, 10), 200},
        {"part of an edge shared", sq, boxRing(10, 5, 20, 15), 200},
        {"edge inside an edge", sq, boxRing(10, 2, 20, 8), 160},
        {"inside touching an edge", sq, boxRing(2, 0, 8, 5), 100},
        {"inside touching two edges", sq, boxRing(0, 0, 5, 5), 100},
        {"inside touching with a vertex", sq, {{2, 2}, {5, 0}, {8, 2}, {5, 6}, {2, 2}}, 100},
        // The start is the touching vertex (10, 2), which the walk reaches again straight
        // from the touching vertex (10, 1) below it along the square.
        {"inside touching at two vertices", sq,
         {{10, 2}, {5, 3}, {5, 0.5}, {10, 1}, {8, 1.5}, {10, 2}}, 100},
        {"collinear overlapping edges", sq, boxRing(5, 0, 15, 10), 150},
        {"collinear overlap, one side", sq, boxRing(5, 0, 15, 6), 130},
        {"holding, touching at four vertices", sq, {{5, -5}, {15, 5}, {5, 15}, {-5, 5}, {5, -5}},
         200},
        {"vertices on edges", sq, {{10, -5}, {15, 0}, {10, 5}, {5, 0}, {10, -5}}, 137.5},
        {"vertex on an edge, overlapping", sq, {{5, 0}, {15, 3}, {15, 7}, {5, 3}, {5, 0}},
         118.75},
        {"plus", boxRing(0, 10, 30, 20), boxRing(10, 0, 20, 30), 500},
        {"hole", u, boxRing(0, 25, 30, 35), 1050},
        // A run of vertical edges at one x beside an edge of the other outline.
        {"vertical run glued to a box", {{0, 0}, {10, 0}, {10, 2}, {10, 8}, {0, 8}, {0, 0}},
         {{10, 3}, {14, 3}, {14, 6}, {10, 6}, {10, 4.5}, {10, 3.75}, {10, 3}}, 92},
        {"shared vertex", sq, boxRing(10, 10, 20, 20), 0},
        {"triangles meeting at their common rightmost vertex", {{0, 0}, {10, 5}, {0, 10}, {0, 0}},
         {{10, 5}, {4, 12}, {2, 12}, {10, 5}}, 0},
        {"vertex touching an edge from outside", sq, {{10, 5}, {20, 0}, {20, 10}, {10, 5}}, 0},
        {"apart", sq, boxRing(20, 0, 30, 10), 0},
        {"apart, one beside a concave outline", u, boxRing(12, 15, 18, 25), 0},
    };
    for (const Case &k : cases) {
        // Bit 0 of the variant reverses A and bit 1 reverses B. With the two argument orders
        // below, each case is united eight times and must give the same area each time.
        for (int variant = 0; variant < 4; ++variant) {
            const Ring a = variant & 1 ? reversed(k.a) : k.a;
            const Ring b = variant & 2 ? reversed(k.b) : k.b;
            const std::string what = std::string(k.name) + " variant " + std::to_string(variant);
            for (int order = 0; order < 2; ++order) {
                const Union got = order == 0 ? unite(a, b) : unite(b, a);
                // Zero is written literally in the table and marks pairs that must give no
                // outline, so comparing a double with == is exact here.
                if (k.area == 0) {
                    EXPECT_TRUE(got.points.empty()) << what << ": " << text(got.points);
                    continue;
                }
                expectSoundOutline(got.points, a, b, what);
                EXPECT_NEAR(signedArea(outlineOf(got.points)), k.area, 1e-9) << what;
                EXPECT_EQ(got.code, ContourSound) << what << ": " << text(got.points);
            }
        }
        // This checks the table itself against the reference. Cases without an outline are left
        // out, because there the reference returns separate polygons and the area of the first is
        // not zero.
        if (k.area != 0) {
            std::size_t polygons = 0;
            EXPECT_NEAR(referenceOuterArea(k.a, k.b, &polygons), k.area, 1e-9) << k.name;
        }
    }
}

// ---- random pairs ----

double largestGap(const std::vector<double> &sortedAngles)
{
    // The gap across the turn from the last direction back to the first, which the loop does not
    // see. For 0.5, 1 and 6 it is about 0.78, and the loop then finds 5. The angles must be sorted
    // and at least one must be given.
    double gap = sortedAngles.front() + 2 * M_PI - sortedAngles.back();
    for (std::size_t i = 1; i < sortedAngles.size(); ++i)
        gap = std::max(gap, sortedAngles[i] - sortedAngles[i - 1]);
    return gap;
}

// Returns a closed, counterclockwise ring of 4 to 40 vertices around (cx, cy), since the
// directions are sorted upwards.
Ring randomStarRing(std::mt19937 &rng, double cx, double cy, double radius)
{
    std::uniform_int_distribution<int> count(4, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> angles(count(rng));
    // Star-shaped about the centre, hence simple, only when no gap between the directions
    // reaches half a turn.
    do {
        // The number of vertices is drawn once, and only the directions are drawn again. Four
        // directions fall within half a turn often enough that the loop is needed, yet it soon
        // ends.
        for (double &a : angles)
            a = unit(rng) * 2 * M_PI;
        std::sort(angles.begin(), angles.end());
    } while (largestGap(angles) >= M_PI);
    Ring r;
    for (double a : angles) {
        // The distance runs from 0.2 to 1 times the radius. The lower bound keeps vertices away
        // from the centre, where neighbouring edges would nearly coincide.
        const double d = radius * (0.2 + 0.8 * unit(rng));
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    r.push_back(r.front());
    return r;
}

// True only when each segment has its ends strictly on opposite sides of the other. Touching ends
// and collinear points give an orientation of 0, hence a product of 0, and do not count as a
// crossing.
bool properlyCross(const PointXY &a, const PointXY &b, const PointXY &c, const PointXY &d)
{
    auto orient = [](const PointXY &p, const PointXY &q, const PointXY &r) {
        const double v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return (v > 0) - (v < 0);
    };
    return orient(a, b, c) * orient(a, b, d) < 0 && orient(c, d, a) * orient(c, d, b) < 0;
}

// A simple polygon through random points, in general not star-shaped: untangle a random
// order by reversing the stretch between two crossing edges until none cross.
Ring randomSimple(std::mt19937 &rng, double cx, double cy, double radius)
{
    std::uniform_int_distribution<int> count(4, 40);
    std::uniform_real_distribution<double> coordinate(-radius, radius);
    std::vector<PointXY> p(count(rng));
    for (PointXY &q : p)
        q = {cx + coordinate(rng), cy + coordinate(rng)};
    const std::size_t n = p.size();
    // Ends because each reversal replaces two crossing edges with two that are shorter in sum: the
    // perimeter falls each time and there are finitely many orders. The search restarts after a
    // change, since the reversal renumbers the edges in between.
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < n && !changed; ++i)
            for (std::size_t j = i + 2; j < n && !changed; ++j) {
                // The first and the last edge are neighbours that share p[0]. Other neighbours are
                // skipped by starting j at i + 2, which also keeps p[i + 1] inside the array.
                if (i == 0 && j == n - 1)
                    continue;
                if (properlyCross(p[i], p[i + 1], p[j], p[(j + 1) % n])) {
                    // Edges i to i+1 and j to j+1 become i to j and i+1 to j+1. With i = 0 and j =
                    // 2, the order p0 p1 p2 p3 becomes p0 p2 p1 p3.
                    std::reverse(p.begin() + i + 1, p.begin() + j + 1);
                    changed = true;
                }
            }
    }
    // The closing point is added only now. During the untangling the ring is open and closed by
    // the modulo, so a repeated point would get in the way of the reversals.
    p.push_back(p.front());
    return p;
}

// Unites a pair the reference unites into one polygon (in both orientations of each, chosen at
// random) and compares. False once a check has failed.
bool matchesReference(Ring a, Ring b, std::mt19937 &rng, const std::string &name)
{
    std::size_t polygons = 0;
    const double want = referenceOuterArea(a, b, &polygons);
    // Nothing to compare, so the pair counts as passed. Callers that need a fixed number of real
    // comparisons filter such pairs themselves.
    if (polygons != 1)
        return true;
    std::uniform_int_distribution<int> coin(0, 1);
    // The coins come from the caller's generator, so they are part of its sequence: changing the
    // number of draws here changes all later pairs of the test.
    if (coin(rng))
        a = reversed(a);
    if (coin(rng))
        b = reversed(b);
    // Built after the reversals, so a failure message shows exactly the rings that were passed on.
    const std::string what = name + "\nA " + text(a) + "\nB " + text(b);
    const Union got = unite(a, b);
    EXPECT_FALSE(got.points.empty()) << what;
    if (!got.points.empty()) {
        expectSoundOutline(got.points, a, b, what);
        // The tolerance is relative because areas differ widely: an area of 100000 may be off by
        // 0.1, one of 1 by a millionth.
        EXPECT_NEAR(signedArea(outlineOf(got.points)), want, 1e-6 * want) << what;
    }
    // HasFailure also sees failures recorded inside expectSoundOutline, whose ASSERT cannot return
    // a value to this function.
    return !::testing::Test::HasFailure();
}

TEST(OutlineUnion, MatchesTheReferenceUnionOnRandomOverlappingPairs)
{
    // With a fixed seed, a failing pair number comes up again when the same build is run again.
    std::mt19937 rng(5117);
    std::uniform_real_distribution<double> offset(-150.0, 150.0);
    int pairs = 0;
    while (pairs < 600) {
        // The kind depends on the number of accepted pairs, not of tries, so a rejected pair is
        // drawn again in the same kind and 300 of each are compared.
        const bool star = pairs % 2 == 0;
        const Ring a = star ? randomStarRing(rng, 0, 0, 200) : randomSimple(rng, 0, 0, 200);
        const Ring b = star ? randomStarRing(rng, offset(rng), offset(rng), 200)
                            : randomSimple(rng, offset(rng), offset(rng), 200);
        std::size_t polygons = 0;
        // matchesReference would let such a pair pass silently. Counting polygons here first makes
        // sure that the 600 pairs are really compared.
        referenceOuterArea(a, b, &polygons);
        if (polygons != 1)
            continue;  // apart: no one outline
        ++pairs;
        if (!matchesReference(a, b, rng,
                              std::string(star ? "star" : "general") + " pair " +
                                  std::to_string(pairs)))
            return;
    }
}

// A box or an L shape on a small grid.
Ring randomGridShape(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> corner(0, 6);
    int l = corner(rng), r = corner(rng), b = corner(rng), t = corner(rng);
    // Equal coordinates would give a shape without width. Widening comes before the swap and may
    // reach 7, one beyond the range drawn.
    if (l == r)
        r = l + 1;
    if (b == t)
        t = b + 1;
    if (l > r)
        std::swap(l, r);
    if (b > t)
        std::swap(b, t);
    // Values 0 to 2 out of 0 to 6 give a box, so three shapes in seven are boxes and the rest are
    // L shapes.
    if (corner(rng) < 3)
        return boxRing(l, b, r, t);
    // The L is the box without its upper right quarter. Midpoints are whole or half numbers, which
    // a double holds exactly, so edges of two shapes coincide exactly and not just nearly: 1 and 4
    // give 2.5.
    const double mx = (l + r) / 2.0, my = (b + t) / 2.0;
    return Ring{{double(l), double(b)}, {double(r), double(b)}, {double(r), my}, {mx, my},
                {mx, double(t)}, {double(l), double(t)}, {double(l), double(b)}};
}

// Boxes and L shapes on a small grid share edges, vertices and stretches of edges all the time.
TEST(OutlineUnion, MatchesTheReferenceUnionOnGridPairs)
{
    std::mt19937 rng(5118);
    // All draws count here, including pairs that lie apart or touch only at a point, which
    // matchesReference passes over.
    for (int pair = 1; pair <= 1500; ++pair) {
        const Ring a = randomGridShape(rng);
        const Ring b = randomGridShape(rng);
        if (!matchesReference(a, b, rng, "grid pair " + std::to_string(pair)))
            return;
    }
}

// A vertex of one outline a unit in the last place from a vertex of the other: the two are one
// point, not two crossings a hair apart in an order the walk cannot tell.
TEST(OutlineUnion, NearCoincidentVerticesAreOnePoint)
{
    // The first vertex of A and the second of B have the same y, and their x differ only in the
    // last digits. Shortening these numbers would make the points equal or move them visibly
    // apart, and the case would be lost.
    const Ring a{{-35.197893634765464, 29.910576457181786},
                 {7.5914127313541719, -121.87762223153037},
                 {171.92106001400342, -81.638494622641971},
                 {-35.197893634765464, 29.910576457181786}};
    const Ring b{{-40.932569312875927, -21.366065670573192},
                 {-35.197893634765471, 29.910576457181786},
                 {-130.13718915532746, -128.64702783168573},
                 {7.2558042155659166, -78.526003312177181},
                 {-40.932569312875927, -21.366065670573192}};
    std::size_t polygons = 0;
    const double want = referenceOuterArea(a, b, &polygons);
    // Checks the reference before its area is used: if it saw two polygons, `want` would be the
    // area of only one of them.
    ASSERT_EQ(polygons, 1u);
    // Bits 0 and 1 reverse A and B, and bit 2 swaps the arguments, so all eight combinations must
    // agree on the area.
    for (int variant = 0; variant < 8; ++variant) {
        const Ring ra = variant & 1 ? reversed(a) : a;
        const Ring rb = variant & 2 ? reversed(b) : b;
        const std::string what = "variant " + std::to_string(variant);
        const Union got = variant & 4 ? unite(rb, ra) : unite(ra, rb);
        expectSoundOutline(got.points, ra, rb, what);
        EXPECT_NEAR(signedArea(outlineOf(got.points)), want, 1e-6 * want) << what;
        EXPECT_EQ(got.code, ContourSound) << what;
    }
}

// ---- pairs that meet at vertices and along edges, against the reference ----

BPolygon referencePolygon(const Ring &r)
{
    BPolygon p;
    for (const PointXY &q : r)
        bg::append(p.outer(), BPoint(q.x, q.y));
    // With the orientation corrected, areas taken from this polygon are positive whichever way the
    // ring was given.
    bg::correct(p);
    return p;
}

// A pair as a generator makes it; `exactA` and `exactB`, when not empty, are the pair the
// generator meant before it moved a vertex by a hair.
struct MeetingPair {
    // Both rings are closed, with first and last point equal; the helpers that pick, move or
    // rotate vertices depend on it.
    Ring a, b;
    Ring exactA, exactB;
};

// NoOutline: rightly none; Refused: none where the union is one polygon, a failure reported.
enum Verdict { NoOutline, Refused, SoundOutline, WrongOutline };

// What the code's answer is against the reference union of a and b: the reference's outer ring
// when the union is one polygon, no outline otherwise (apart, or touching at points only).
Verdict judge(const Union &got, const Ring &a, const Ring &b)
{
    BMulti reference;
    bg::union_(referencePolygon(a), referencePolygon(b), reference);
    // With several polygons there is no single outline to hand out, so an empty answer is right
    // and any ring is wrong.
    if (reference.size() != 1)
        return got.points.empty() ? NoOutline : WrongOutline;
    if (got.points.empty())
        return Refused;
    // Even the right shape counts as wrong here unless its code is ContourSound. The sliver test
    // is more lenient and also accepts the overlap code.
    if (got.code != ContourSound)
        return WrongOutline;
    BPolygon outer;
    // Copying only the outer ring drops the holes, as the outline has none.
    outer.outer() = reference.front().outer();
    const double want = bg::area(outer);
    const BPolygon mine = referencePolygon(got.points);
    BMulti difference;
    // Equal areas can belong to different places, such as two squares of the same size side by
    // side. The area covered by only one of the two shapes exposes that.
    bg::sym_difference(mine, outer, difference);
    const bool same = std::fabs(bg::area(mine) - want) <= 1e-6 * want &&
                      bg::area(difference) <= 1e-6 * want;
    return same ? SoundOutline : WrongOutline;
}

Ring shifted(Ring r, double dx, double dy)
{
    for (PointXY &p : r)
        p = {p.x + dx, p.y + dy};
    return r;
}

// b moved so that its vertex j lies on point p, exactly.
Ring placedOn(Ring b, std::size_t j, const PointXY &p)
{
    b = shifted(b, p.x - b[j].x, p.y - b[j].y);
    // Adding the difference p - b[j] to b[j] can miss p by rounding, so the vertex is set
    // outright. Index j must not be the closing point, whose value the next line overwrites.
    b[j] = p;
    // Needed when j is 0: the first point was just set, and the closing point has to match it
    // exactly.
    b.back() = b.front();
    return b;
}

// Inserts vertices on the edges of a ring at quarters of their length.
Ring withVerticesOnEdges(std::mt19937 &rng, const Ring &r)
{
    std::uniform_int_distribution<int> count(0, 3);
    std::uniform_int_distribution<int> quarter(1, 3);
    Ring out;
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
        out.push_back(r[i]);
        std::vector<int> at(static_cast<std::size_t>(count(rng)));
        for (int &q : at)
            q = quarter(rng);
        std::sort(at.begin(), at.end());
        // Up to three quarters are drawn, and equal draws merge, because two vertices at one place
        // would make an edge of length zero. `unique` removes only neighbours, hence the sort
        // before it.
        at.erase(std::unique(at.begin(), at.end()), at.end());
        // For whole or half coordinates of this size the result is exact, so the new vertex lies
        // on the edge itself: from (0,0) to (10,0), quarter 3 gives (7.5,0).
        for (int q : at)
            out.push_back({r[i].x + (r[i + 1].x - r[i].x) * q / 4.0,
                           r[i].y + (r[i + 1].y - r[i].y) * q / 4.0});
    }
    out.push_back(out.front());
    return out;
}

Ring withStart(Ring r, std::size_t k)
{
    // The closing point is removed before the rotation, otherwise it would end up in the middle as
    // a repeated point. With k = 1, A B C A becomes B C A B.
    r.pop_back();
    std::rotate(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(k % r.size()), r.end());
    r.push_back(r.front());
    return r;
}

TEST(OutlineUnion, NoWrongOutlineOnPairsThatMeetAtVerticesAndEdges)
{
    std::mt19937 rng(95);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> offset(-150.0, 150.0);
    // Dividing by size - 1 leaves out the closing point, so the index names a real vertex and i +
    // 1 is valid as the end of its edge.
    auto index = [&](const Ring &r) { return static_cast<std::size_t>(rng() % (r.size() - 1)); };
    // With equal x the first vertex wins, since the comparison is strict. The closing point is not
    // looked at.
    auto rightmost = [](const Ring &r) {
        std::size_t best = 0;
        for (std::size_t i = 0; i + 1 < r.size(); ++i)
            if (r[i].x > r[best].x)
                best = i;
        return best;
    };
    // B's vertex j put on A's vertex i, then moved by up to `hair` in each direction (by a unit
    // in the last place for a negative hair).
    auto nearVertex = [&](double hair, bool atRightmost) {
        MeetingPair m;
        m.a = randomStarRing(rng, 0, 0, 200);
        const Ring b = randomStarRing(rng, offset(rng), offset(rng), 200);
        const std::size_t i = atRightmost ? rightmost(m.a) : index(m.a);
        const std::size_t j = atRightmost ? rightmost(b) : index(b);
        m.b = placedOn(b, j, m.a[i]);
        // A pair that meets exactly needs no second opinion, so the exact rings stay empty, and
        // the main loop reads that as "judge only the pair itself".
        if (hair != 0) {
            m.exactA = m.a;
            m.exactB = m.b;
            PointXY &v = m.b[j];
            // Only x moves, to the next double to the left or right; the 1e9 merely gives the
            // direction and lies beyond these coordinates.
            if (hair < 0)
                v.x = std::nextafter(v.x, unit(rng) < 0.5 ? -1e9 : 1e9);
            else
                v = {v.x + (2 * unit(rng) - 1) * hair, v.y + (2 * unit(rng) - 1) * hair};
            // The moved vertex may be the first one, in which case the closing point has to move
            // along.
            m.b.back() = m.b.front();
        }
        return m;
    };
    struct Generator {
        const char *name;
        std::function<MeetingPair()> make;
    };
    const Generator generators[] = {
        {"vertical runs",
         [&] { return MeetingPair{withVerticesOnEdges(rng, randomGridShape(rng)),
                                  withVerticesOnEdges(rng, randomGridShape(rng)), {}, {}}; }},
        {"glued boxes",
         [&] {
             std::uniform_int_distribution<int> size(1, 6);
             // The height h is 2 to 12, and `low` and `high` run from -2 to 3, so the right box
             // may begin and end below, level with or above the left one. A box without height, as
             // with h = 2, `high` = -2 and `low` = 0, is dropped by the validity check.
             const double h = 2.0 * size(rng);
             const double low = size(rng) - 3, wide = size(rng), high = size(rng) - 3;
             return MeetingPair{withVerticesOnEdges(rng, boxRing(0, 0, 10, h)),
                                withVerticesOnEdges(rng, boxRing(10, low, 10 + wide, h + high)),
                                {}, {}};
         }},
        {"touching vertices", [&] { return nearVertex(0, false); }},
        {"touching rightmost vertices", [&] { return nearVertex(0, true); }},
        {"vertices a unit in the last place apart", [&] { return nearVertex(-1, false); }},
        {"vertices up to 1e-7 apart", [&] { return nearVertex(1e-7, false); }},
        {"a vertex up to 1e-7 off an edge",
         [&] {
             MeetingPair m;
             m.a = randomStarRing(rng, 0, 0, 200);
             const std::size_t i = index(m.a);
             // From 0.1 to 0.9 along the edge, so the point stays clear of the edge's ends and the
             // meeting is with the edge, not with a vertex.
             const double t = 0.1 + 0.8 * unit(rng);
             const PointXY on{m.a[i].x + (m.a[i + 1].x - m.a[i].x) * t,
                              m.a[i].y + (m.a[i + 1].y - m.a[i].y) * t};
             const Ring b = randomStarRing(rng, offset(rng), offset(rng), 200);
             const std::size_t j = index(b);
             m.exactB = placedOn(b, j, on);
             m.exactA = m.a;
             // The computed point is rounded and may not lie exactly on the edge. As a vertex of A
             // between i and i + 1, it makes the exact pair share a true common point.
             m.exactA.insert(m.exactA.begin() + static_cast<std::ptrdiff_t>(i) + 1, on);
             // Here the whole of B is shifted by the hair, while nearVertex moves only the one
             // vertex.
             m.b = placedOn(b, j, {on.x + (2 * unit(rng) - 1) * 1e-7, on.y + (2 * unit(rng) - 1) * 1e-7});
             return m;
         }},
        {"shared edges",
         [&] {
             // B has an edge of A, p to q backwards, and a fan of points on one side of it.
             MeetingPair m;
             m.a = randomStarRing(rng, 0, 0, 200);
             const std::size_t i = index(m.a);
             const PointXY p = m.a[i], q = m.a[i + 1];
             const double side = unit(rng) < 0.5 ? 1.0 : -1.0;
             std::vector<double> turns(1 + rng() % 6);
             for (double &t : turns)
                 t = 0.05 + 0.9 * unit(rng);
             // Sorted turns let the fan run in order from p round to q, so that its edges do not
             // jump back and forth.
             std::sort(turns.begin(), turns.end());
             const PointXY middle{(p.x + q.x) / 2, (p.y + q.y) / 2};
             const PointXY half{(p.x - q.x) / 2, (p.y - q.y) / 2};
             // `half` turned by a quarter, to one side or the other. For p (10,0) and q (0,0),
             // `half` is (5,0) and `normal` is (0,5) with side 1, so a turn of 0.5 and a reach of
             // 1 give the point (5,5).
             const PointXY normal{-half.y * side, half.x * side};
             m.b = {q, p};
             for (double t : turns) {
                 // In units of half the edge's length, from 0.3 to 1.3. The varying reach makes
                 // the fan uneven, and the validity check below sorts out rings that fold over
                 // themselves.
                 const double reach = 0.3 + unit(rng);
                 const double c = std::cos(M_PI * t), sn = std::sin(M_PI * t);
                 m.b.push_back({middle.x + reach * (c * half.x + sn * normal.x),
                                middle.y + reach * (c * half.y + sn * normal.y)});
             }
             m.b.push_back(m.b.front());
             return m;
         }},
        {"touching vertices at engine scale",
         [&] {
             MeetingPair m = nearVertex(0, false);
             // Coordinates become whole numbers, for A up to about 1e9. Equal coordinates scale
             // and round equally, so the shared vertex stays shared.
             for (Ring *r : {&m.a, &m.b})
                 for (PointXY &p : *r)
                     p = {std::round(p.x * 5e6), std::round(p.y * 5e6)};
             return m;
         }},
    };
    std::uniform_int_distribution<int> coin(0, 1);
    for (const Generator &g : generators) {
        int pairs = 0, failed = 0;
        while (pairs < 500) {
            MeetingPair m = g.make();
            // Invalid rings have no well-defined union to judge against. They are not counted, so
            // each generator still supplies 500 valid pairs.
            if (!bg::is_valid(referencePolygon(m.a)) || !bg::is_valid(referencePolygon(m.b)))
                continue;  // the generator's fan or jitter folded an outline
            ++pairs;
            const std::size_t start = index(m.a);
            // The walk should not depend on where a ring starts, so each ring gets a random start
            // after the generator has placed its vertices.
            Ring a = withStart(m.a, start), b = withStart(m.b, index(m.b));
            if (coin(rng)) {
                a = reversed(a);
                b = reversed(b);
            }
            const bool swap = coin(rng);
            const Union got = swap ? unite(b, a) : unite(a, b);
            // Judged against the rings as generated, since start, orientation and argument order
            // do not change the union.
            Verdict verdict = judge(got, m.a, m.b);
            // Vertices a hair apart are one point to the code: the meant pair's union is as
            // good an answer.
            if (verdict != SoundOutline && verdict != NoOutline && !m.exactB.empty()) {
                // Say the meant pair touches at one vertex, but the moved one overlaps by a hair.
                // The reference then sees one polygon and the empty answer counts as Refused,
                // while for the meant pair it is rightly NoOutline.
                const Verdict meant = judge(got, m.exactA, m.exactB);
                if (meant != WrongOutline)
                    verdict = meant;
            }
            // Stops at the first wrong outline. A refusal is only counted, for the limit after the
            // loop: no answer is tolerable now and then, a wrong one is not.
            ASSERT_NE(verdict, WrongOutline)
                << g.name << " pair " << pairs << "\nA " << text(m.a) << "\nB " << text(m.b)
                << "\ngot (code " << got.code << ") " << text(got.points);
            failed += verdict == Refused;
        }
        // A pair the walk cannot unite soundly is refused; here almost none is.
        EXPECT_LE(failed, 5) << g.name;
    }
}

// ---- slivers ----

// A thin strip against a piece: the strip's long edges lie a few thousandths apart, so a vertex
// of one is within the contour check's reach of the other although the outline is simple.
Ring strip(double cx, double cy, double length, double width, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    Ring r;
    // u runs along the strip and v across it. The corners come counterclockwise from the lower
    // left, each scaled, turned by the angle and then moved to the centre.
    for (const auto &[u, v] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}})
        r.push_back({cx + c * u * length - s * v * width, cy + s * u * length + c * v * width});
    r.push_back(r.front());
    return r;
}

// Tips and notches alternate every M_PI / tips, the first tip in direction `turn`: 7 tips give 14
// vertices, counterclockwise, and a closing point.
Ring star(double cx, double cy, int tips, double outer, double inner, double turn)
{
    Ring r;
    for (int i = 0; i < 2 * tips; ++i) {
        const double a = turn + M_PI * i / tips, d = i % 2 == 0 ? outer : inner;
        r.push_back({cx + d * std::cos(a), cy + d * std::sin(a)});
    }
    r.push_back(r.front());
    return r;
}

// Pairs with a sliver whose union is one polygon: the outline is handed out, simple (by the
// reference library), with the reference's area, each vertex on one of the two outlines.
TEST(OutlineUnion, SliverPairsAreHandedOut)
{
    std::mt19937 rng(111);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // The strip's length of 81 exceeds the star's greatest extent of 80, so it cannot lie wholly
    // inside. Half a turn of angles is enough, because a strip turned by M_PI is the same strip.
    auto stripAndStar = [&](double width) {
        return std::pair{strip(80 * unit(rng) - 40, 80 * unit(rng) - 40, 81, width, M_PI * unit(rng)),
                         star(0, 0, 7, 40, 15 + 10 * unit(rng), unit(rng))};
    };
    struct Family {
        const char *name;
        std::function<std::pair<Ring, Ring>()> make;
    };
    const Family families[] = {
        {"81 x 0.0037 strip and a 7-point star", [&] { return stripAndStar(0.0037); }},
        {"0.002 x 60 strip and a 5-point star",
         [&] {
             return std::pair{star(0, 0, 5, 30, 10 + 8 * unit(rng), unit(rng)),
                              strip(60 * unit(rng) - 30, 60 * unit(rng) - 30, 60, 0.002, M_PI * unit(rng))};
         }},
        {"81 x 0.0008 strip and a 7-point star", [&] { return stripAndStar(0.0008); }},
        {"thin strip and a box",
         [&] {
             return std::pair{strip(30 * unit(rng) - 15, 30 * unit(rng) - 15, 81, 0.0037, M_PI * unit(rng)),
                              boxRing(-10, -10, 10 + 10 * unit(rng), 10)};
         }},
    };
    int overlapCoded = 0;
    for (const Family &f : families) {
        int pairs = 0, handedOut = 0;
        while (pairs < 300) {
            const auto [a, b] = f.make();
            BMulti reference;
            bg::union_(referencePolygon(a), referencePolygon(b), reference);
            // Pairs with a hole are skipped as well, because the area below is that of the whole
            // polygon and would be smaller than that of the outline.
            if (reference.size() != 1 || !reference.front().inners().empty())
                continue;
            ++pairs;
            const Union got = unite(a, b);
            const std::string what = std::string(f.name) + " pair " + std::to_string(pairs) +
                                     "\nA " + text(a) + "\nB " + text(b) + "\ngot (code " +
                                     std::to_string(got.code) + ") " + text(got.points);
            ASSERT_GE(got.points.size(), 4u) << what;
            ++handedOut;
            const BPolygon mine = referencePolygon(got.points);
            EXPECT_TRUE(bg::is_simple(mine)) << what;
            const double want = bg::area(reference.front());
            EXPECT_NEAR(signedArea(outlineOf(got.points)), want, 1e-6 * want) << what;
            // The overlap code is accepted because a sliver's long edges really are that close.
            // Whether the outline is simple has been settled by the reference just above.
            EXPECT_TRUE(got.code == ContourSound || got.code == ContourOverlappingEdges) << what;
            overlapCoded += got.code == ContourOverlappingEdges;
            expectSoundOutline(got.points, a, b, what);
            // Ends the test at the first bad pair, so that the output is not flooded by hundreds
            // of long rings.
            if (::testing::Test::HasFailure())
                return;
        }
        EXPECT_EQ(handedOut, pairs) << f.name;
    }
    // The contour check's overlap code came up, and did not refuse those outlines.
    EXPECT_GT(overlapCoded, 0);
}

// The exact test that decides over an outline the contour check gave the overlap code: edges
// that cross, touch or run back along each other make an outline that is not simple, however
// close; edges a hair apart do not.
TEST(OutlineUnion, SimpleOutlinesAreToldExactly)
{
    // A power of two, about 9e-13, which is held exactly. It is far smaller than the distances at
    // which points are merged, so only an exact test can tell (5, hair) above the bottom edge from
    // (5, 0) on it.
    const double hair = std::ldexp(1.0, -40);
    struct Case {
        const char *name;
        Ring ring;
        bool simple;
    };
    const Case cases[] = {
        {"square", boxRing(0, 0, 10, 10), true},
        {"81 x 0.0037 strip", strip(0, 0, 81, 0.0037, 0.3), true},
        {"a vertex a hair off an edge", {{0, 0}, {10, 0}, {10, 10}, {5, hair}, {0, 10}, {0, 0}}, true},
        {"crossing edges", {{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}, false},
        {"a vertex on an edge", {{0, 0}, {10, 0}, {10, 10}, {5, 0}, {0, 10}, {0, 0}}, false},
        {"a vertex a hair across an edge", {{0, 0}, {10, 0}, {10, 10}, {5, -hair}, {0, 10}, {0, 0}}, false},
        {"running back along itself", {{0, 0}, {10, 0}, {10, 10}, {10, 5}, {0, 10}, {0, 0}}, false},
        {"a spike back along the closing edge", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, -3}, {0, 0}}, false},
        {"a repeated point", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, false},
        {"passing twice through a point",
         {{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}, {5, 5}, {0, 0}}, false},
        {"edges in line, overlapping", {{0, 0}, {10, 0}, {10, 1}, {4, 1}, {4, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(isSimpleOutline(outlineOf(k.ring)), k.simple) << k.name;
        // Reversing a ring changes the order in which edges are compared but not the shape, so the
        // answer must stay the same.
        EXPECT_EQ(isSimpleOutline(outlineOf(reversed(k.ring))), k.simple) << k.name << ", reversed";
    }
}

// ---- parts of the walk ----

TEST(OutlineUnion, ThinningDropsPointsOnTopOfTheirPredecessor)
{
    Outline kept;
    ASSERT_TRUE(thinOutline({{0, 0}, {10, 0}, {10.00005, 0.00005}, {10, 10}, {0, 10}, {0, 0}},
                            0.0001, kept));
    // The third point is about 0.00007 from the second, less than the 0.0001 allowed, so six
    // points become five and (10,10) moves up to index 2.
    EXPECT_EQ(kept.size(), 5u);
    EXPECT_TRUE(kept[2].exactlyEquals(t_Point2D(10, 10)));
    // A last point on top of the first: the ring starts and ends on the last one instead.
    ASSERT_TRUE(thinOutline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0.00001, 0}, {0, 0}}, 0.0001,
                            kept));
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_TRUE(kept.front().exactlyEquals(t_Point2D(0.00001, 0)));
    EXPECT_TRUE(kept.back().exactlyEquals(t_Point2D(0.00001, 0)));
    EXPECT_FALSE(thinOutline({{0, 0}, {10, 0}, {0, 0}}, 0.0001, kept));
    // The outline still held five points from the call before, so this shows that a refused
    // thinning clears it.
    EXPECT_TRUE(kept.empty());
}

// The table treats a position as a place on a ring of n edges: the next stop is the following
// whole number or q, whichever comes first going forward, and after the last edge it wraps to 0.
// From 7.5 to 0.25 with n = 8 the stop is 0. When p equals q, the walk goes all the way round
// instead of stopping at once.
TEST(OutlineUnion, NextStopComesAFullTurnLaterForTheOnlyRecord)
{
    struct Case {
        double p, q;
        int n;
        double stop;
        bool reached;
    } cases[] = {
        {1.5, 3.25, 8, 2.0, false}, {1.5, 1.75, 8, 1.75, true}, {7.5, 0.25, 8, 0.0, false},
        {7.5, 7.75, 8, 7.75, true}, {2.0, 3.0, 8, 3.0, true},   {2.5, 2.5, 8, 3.0, false},
        {6.0, 1.0, 8, 7.0, false},  {7.25, 7.25, 8, 0.0, false},
    };
    for (const Case &k : cases) {
        const UnionStop s = nextStop(k.p, k.q, k.n);
        // Exact comparison works because the positions are whole numbers and quarters, which a
        // double holds without rounding.
        EXPECT_EQ(s.position, k.stop) << k.p << " to " << k.q;
        EXPECT_EQ(s.reached, k.reached) << k.p << " to " << k.q;
    }
}

TEST(OutlineUnion, CheckContourCodes)
{
    // One outline can break several rules, and the table fixes which code is reported. A second
    // point on top of the first counts as too few points, even though enough other points remain.
    struct Case {
        const char *name;
        Outline outline;
        int code;
    } cases[] = {
        {"counterclockwise square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, ContourSound},
        {"clockwise square", {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
         ContourNotCounterclockwise},
        {"three points", {{0, 0}, {10, 0}, {0, 0}}, ContourTooFewPoints},
        {"second point on the first", {{0, 0}, {0.00001, 0}, {10, 10}, {0, 10}, {0, 0}},
         ContourTooFewPoints},
        {"pinched", {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}, {0, 0}},
         ContourRepeatedPoint},
        {"edge folded back", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 3}, {0, 6}, {0, 0}},
         ContourOverlappingEdges},
        {"vertex on an edge",
         {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {5, 0}, {4, 10}, {0, 10}, {0, 0}},
         ContourCrossingEdges},
        {"crossing", {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {4, -2}, {3, 10}, {0, 10}, {0, 0}},
         ContourCrossingEdges},
    };
    for (const Case &k : cases) {
        // Reset for each case, so that a check that left the code unwritten would show up instead
        // of passing with the previous value.
        int code = -1;
        EXPECT_EQ(checkContour(k.outline, code), k.code == ContourSound) << k.name;
        EXPECT_EQ(code, k.code) << k.name;
    }
    // The indices refer to the table above, square, pinched and crossing, so new cases belong at
    // its end. The pinched outline counts as crossing here, while checkContour reports the
    // repeated point for it.
    EXPECT_FALSE(hasCrossingEdges(cases[0].outline));
    EXPECT_TRUE(hasCrossingEdges(cases[4].outline));
    EXPECT_TRUE(hasCrossingEdges(cases[7].outline));
}

} // namespace
