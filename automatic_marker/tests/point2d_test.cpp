// The plane toolkit: segment intersection against an exact reference on integer segments,
// the tolerance rules at the edges, and the algebraic identities of points and boxes.
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "Point2D.h"

using namespace QRV;

namespace {

const double kPi = std::acos(-1.0);

// One row feeds two calls: parameterResult is for the call that asks for s and u, plainResult for
// the one that does not. The numbers are 0 apart, 1 one common point, 2 a common stretch and 3
// parallel, which only the parameter call reports. Rows are filled by position, so a change in
// field order changes their meaning.
struct IntersectionCase {
    const char *name;
    t_Point2D a, b, c, d;
    int parameterResult;
    int plainResult;
    t_Point2D point; // checked when a result is 1
    double s, u;     // checked when the parameter result is 1
};

// GoogleTest finds this by argument lookup and prints the case's name in a failure, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const IntersectionCase &k, std::ostream *out)
{
    *out << k.name;
}

class SegmentIntersectionCases : public ::testing::TestWithParam<IntersectionCase> {};

TEST_P(SegmentIntersectionCases, ParameterAndPlainMode)
{
    const IntersectionCase &k = GetParam();
    t_Point2D point;
    // No row expects a parameter near -7, so a call that reports a crossing without writing s or u
    // fails the checks below.
    double s = -7.0;
    double u = -7.0;
    EXPECT_EQ(segmentIntersection(k.a, k.b, k.c, k.d, &point, &s, &u, false), k.parameterResult);
    if (k.parameterResult == SegmentsCross) {
        EXPECT_NEAR(point.x, k.point.x, 1e-9);
        EXPECT_NEAR(point.y, k.point.y, 1e-9);
        EXPECT_NEAR(s, k.s, 1e-9);
        EXPECT_NEAR(u, k.u, 1e-9);
    }
    t_Point2D plainPoint;
    // Here null parameter pointers are allowed. In the parameter call a missing one turns the
    // answer into 0, as MissingOutputsGiveNoIntersection shows.
    EXPECT_EQ(segmentIntersection(k.a, k.b, k.c, k.d, &plainPoint, nullptr, nullptr, true),
              k.plainResult);
    // Tested apart from parameterResult because the two can differ: a crossing 5e-11 past the end
    // counts for the parameter call and not for this one.
    if (k.plainResult == SegmentsCross) {
        EXPECT_NEAR(plainPoint.x, k.point.x, 1e-9);
        EXPECT_NEAR(plainPoint.y, k.point.y, 1e-9);
    }
}

// In "crossing", (1, 0) is halfway along the first segment, so s is 0.5, and one unit up the
// four-unit second one, so u is 0.25. The two "BeyondEnd" rows enclose the parameter call's slack
// at an end: 5e-11 is accepted, 1e-9 is not. Rows whose result is not 1 leave point, s and u as
// fillers that nothing reads. The lambda's names become test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Toolkit, SegmentIntersectionCases,
    ::testing::Values(
        IntersectionCase{"crossing", {0, 0}, {2, 0}, {1, -1}, {1, 3}, 1, 1, {1, 0}, 0.5, 0.25},
        IntersectionCase{"collinearTouchAtEnd", {0, 0}, {1, 0}, {1, 0}, {2, 0}, 1, 1, {1, 0}, 1, 0},
        IntersectionCase{"collinearTouchReversed", {1, 0}, {0, 0}, {2, 0}, {1, 0}, 1, 1, {1, 0}, 0, 1},
        IntersectionCase{"collinearOverlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 2, 2, {}, 0, 0},
        IntersectionCase{"collinearApart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, 0, 0, {}, 0, 0},
        IntersectionCase{"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, 3, 0, {}, 0, 0},
        IntersectionCase{"crossingJustBeyondEnd", {0, 0}, {1, 0}, {1 + 5e-11, -1}, {1 + 5e-11, 1},
                         1, 0, {1 + 5e-11, 0}, 1 + 5e-11, 0.5},
        IntersectionCase{"crossingWellBeyondEnd", {0, 0}, {1, 0}, {1 + 1e-9, -1}, {1 + 1e-9, 1},
                         0, 0, {}, 0, 0}),
    [](const ::testing::TestParamInfo<IntersectionCase> &info) { return info.param.name; });

// These segments do cross, at (1, 0), so a 0 can only come from the missing output.
TEST(SegmentIntersection, MissingOutputsGiveNoIntersection)
{
    t_Point2D point;
    double s = 0.0;
    EXPECT_EQ(segmentIntersection({0, 0}, {2, 0}, {1, -1}, {1, 1}, nullptr, &s, &s, false), 0);
    EXPECT_EQ(segmentIntersection({0, 0}, {2, 0}, {1, -1}, {1, 1}, &point, &s, nullptr, false), 0);
    EXPECT_EQ(segmentIntersectionBoxed({0, 0}, {2, 0}, {1, -1}, {1, 1}, nullptr), 0);
}

TEST(SegmentIntersection, OverlapGivesTheSharedStretch)
{
    t_Point2D p, q;
    double s1 = 0, s2 = 0, u1 = 0, u2 = 0;
    // The arguments interleave the segments: both starts come first, then both ends. This call
    // therefore means (0,0)-(2,0) against (1,0)-(3,0). The shared stretch from (1,0) to (2,0) is
    // 0.5 to 1 on the first and 0 to 0.5 on the second.
    ASSERT_EQ(segmentOverlap(p, {0, 0}, {1, 0}, {2, 0}, {3, 0}, q, s1, s2, u1, u2), 2);
    EXPECT_TRUE(p.exactlyEquals({1, 0}));
    EXPECT_TRUE(q.exactlyEquals({2, 0}));
    EXPECT_DOUBLE_EQ(s1, 0.5);
    EXPECT_DOUBLE_EQ(s2, 1.0);
    EXPECT_DOUBLE_EQ(u1, 0.0);
    EXPECT_DOUBLE_EQ(u2, 0.5);
    // Parallel apart counts as apart here.
    EXPECT_EQ(segmentOverlap(p, {0, 0}, {0, 1}, {1, 0}, {1, 1}, q, s1, s2, u1, u2), 0);
    // One common point comes back as the first end, for a crossing and for collinear
    // segments that touch.
    ASSERT_EQ(segmentOverlap(p, {0, 0}, {1, -1}, {2, 0}, {1, 3}, q, s1, s2, u1, u2), 1);
    EXPECT_TRUE(p.exactlyEquals({1, 0}));
    EXPECT_DOUBLE_EQ(s1, 0.5);
    EXPECT_DOUBLE_EQ(u1, 0.25);
    ASSERT_EQ(segmentOverlap(p, {0, 0}, {1, 0}, {1, 0}, {2, 0}, q, s1, s2, u1, u2), 1);
    EXPECT_TRUE(p.exactlyEquals({1, 0}));
    EXPECT_EQ(s1, 1.0);
    EXPECT_EQ(u1, 0.0);
}

// Exact classification of two non-degenerate integer segments: 0 apart, 1 one common point,
// 2 a common stretch.
int referenceRelation(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                      const t_Point2D &d)
{
    // Gives 1 when r is left of the line from p to q, -1 when right and 0 when on it. For (0,0),
    // (2,0), (1,3) the product is 2*3 - 0*1 = 6, hence 1. With small integer coordinates nothing
    // is rounded, so the comparison with zero is exact.
    auto orient = [](const t_Point2D &p, const t_Point2D &q, const t_Point2D &r) {
        const double v = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return (v > 0) - (v < 0);
    };
    const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a),
              o4 = orient(c, d, b);
    // Two zeros put all four points on one line, but only if a and b differ: for equal points
    // every orientation is 0. The caller skips such segments.
    if (o1 == 0 && o2 == 0) {
        // Collinear: compare the projections on the dominant axis.
        const bool useX = std::fabs(b.x - a.x) >= std::fabs(b.y - a.y);
        // The longer axis is needed because a vertical segment projected on x shrinks to one
        // value, and every pair on that line would look like a touch.
        auto key = [useX](const t_Point2D &p) { return useX ? p.x : p.y; };
        // The shared interval runs from the larger start to the smaller end. For 0..2 and 1..3
        // that is 1..2, a stretch; for 0..1 and 1..2 it is 1..1, a single point.
        const double lo = std::max(std::min(key(a), key(b)), std::min(key(c), key(d)));
        const double hi = std::min(std::max(key(a), key(b)), std::max(key(c), key(d)));
        return lo > hi ? 0 : (lo == hi ? 1 : 2);
    }
    // A bounding-box test only, which is enough because it is asked only about points already
    // found to be on the line.
    auto onSegment = [](const t_Point2D &p, const t_Point2D &q, const t_Point2D &r) {
        return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
               std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
    };
    // Unequal signs, not just opposite ones, so an end that lies on the other segment (sign 0)
    // counts as a common point too.
    if (o1 != o2 && o3 != o4)
        return 1;
    if ((o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) ||
        (o3 == 0 && onSegment(c, d, a)) || (o4 == 0 && onSegment(c, d, b)))
        return 1;
    return 0;
}

TEST(SegmentIntersection, MatchesExactReferenceOnRandomIntegerSegments)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(20240517);
    std::uniform_int_distribution<int> coordinate(-4, 4);
    auto randomPoint = [&] { return t_Point2D(coordinate(random), coordinate(random)); };
    int seen[3] = {0, 0, 0};
    for (int trial = 0; trial < 20000; trial++) {
        const t_Point2D a = randomPoint(), b = randomPoint();
        t_Point2D c = randomPoint(), d = randomPoint();
        if (trial % 4 == 0) {
            // Put c and d on the line through a and b, so that overlaps and shared ends occur.
            c = a + (b - a) * (coordinate(random) / 2);
            // The integer division gives factors from -2 to 2, which keeps the points on the
            // integer grid. Factor 0 yields a and factor 1 yields b, the source of the shared
            // ends.
            d = a + (b - a) * (coordinate(random) / 2);
        }
        // The reference holds only for segments with a length.
        if (a.exactlyEquals(b) || c.exactlyEquals(d))
            continue;
        const int expected = referenceRelation(a, b, c, d);
        seen[expected]++;
        t_Point2D point;
        ASSERT_EQ(segmentIntersection(a, b, c, d, &point, nullptr, nullptr, true), expected)
            << a.x << "," << a.y << " " << b.x << "," << b.y << " / " << c.x << "," << c.y
            << " " << d.x << "," << d.y;
        ASSERT_EQ(segmentIntersectionBoxed(a, b, c, d, &point), expected);

        double s = 0.0, u = 0.0;
        t_Point2D p2;
        int parameterResult = segmentIntersection(a, b, c, d, &p2, &s, &u, false);
        // The reference does not tell parallel from apart, so 3 is folded into 0. The slack at the
        // ends cannot upset the match: s and u are fractions with a denominator of at most 128
        // here, so a miss is far larger than the slack.
        ASSERT_EQ(parameterResult == SegmentsParallel ? 0 : parameterResult, expected);
        if (expected == 1) {
            // The point lies on both segments at the parameters given.
            const t_Point2D onAB = a + (b - a) * s;
            const t_Point2D onCD = c + (d - c) * u;
            ASSERT_NEAR(onAB.x, p2.x, 1e-9);
            ASSERT_NEAR(onAB.y, p2.y, 1e-9);
            ASSERT_NEAR(onCD.x, p2.x, 1e-9);
            ASSERT_NEAR(onCD.y, p2.y, 1e-9);
            ASSERT_TRUE(isNear(point, p2, 1e-9));
        }
    }
    // The range is small enough that every kind of relation is exercised.
    EXPECT_GT(seen[0], 100);
    EXPECT_GT(seen[1], 100);
    EXPECT_GT(seen[2], 100);
}

TEST(PointToolkit, EdgeValues)
{
    EXPECT_TRUE(unitVector({0, 0}).exactlyEquals({0, 1}));
    const t_Point2D unit = unitVector({3, 4});
    EXPECT_DOUBLE_EQ(unit.x, 3 * (1.0 / 5));
    EXPECT_DOUBLE_EQ(unit.y, 4 * (1.0 / 5));
    // The x values differ by 1e-13 and count as equal, so y decides: 5 is above 4.
    EXPECT_TRUE(greater({1, 5}, {1 + 1e-13, 4}));
    EXPECT_FALSE(greater({1, 5}, {2, 9}));
    EXPECT_FALSE(greater({1, 5}, {1, 5 + 1e-13})) << "y within the tolerance is not greater";
    EXPECT_TRUE(t_Point2D(1, 1) == t_Point2D(1 + 5e-13, 1));
    EXPECT_FALSE(t_Point2D(1, 1) == t_Point2D(1 + 2e-12, 1));
    EXPECT_FALSE(isNear(nullptr, &t_Point2D::origin, 1.0));
    // The determinant is 1*4 - 2*2 = 0, so there is no single solution, and this is reported by an
    // exception instead of a return value.
    EXPECT_THROW(solve2x2({1, 2}, {2, 4}, {1, 1}), ExcPoint2D);
    EXPECT_DOUBLE_EQ(angleBetween({1, 0}, {0, 1}), kPi / 2);
    // The sign runs against the usual convention: a quarter turn to the left is negative. Opposite
    // directions give plus pi.
    EXPECT_DOUBLE_EQ(signedAngle({1, 0}, {0, 1}), -kPi / 2);
    EXPECT_DOUBLE_EQ(signedAngle({1, 0}, {-1, 0}), kPi);
    EXPECT_DOUBLE_EQ(angleBetween({0, 0}, {0, 1}), 0.0);
    // Only a true zero vector gives angle 0; very short vectors still have a direction.
    EXPECT_NEAR(angleBetween({1e-14, 0}, {0, 1e-14}), kPi / 2, 1e-12);
    EXPECT_DOUBLE_EQ(turnAngle({0, 0}, {0, 0}), 0.0);
    // There is no zero result: zero counts as negative.
    EXPECT_EQ(sign(0.0), -1);
    // A line without length projects to the origin, not to its own point (1, 1).
    EXPECT_TRUE(project({1, 1}, {1, 1}, {5, 5}).exactlyEquals({0, 0}));
    t_Point2D p(3, 7);
    reflect({2, 2}, {2, 2}, p);
    EXPECT_TRUE(p.exactlyEquals({3, 7})) << "a degenerate mirror line leaves the point alone";
    const double one = 1.0, otherOne = 1.0;
    // Equal values cannot show which argument came back, so the addresses are compared.
    EXPECT_EQ(&minOf(one, otherOne), &otherOne) << "ties return the second argument";
    EXPECT_EQ(&maxOf(one, otherOne), &otherOne);
}

TEST(PointToolkit, IdentitiesOnRandomPoints)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    auto randomPoint = [&] { return t_Point2D(coordinate(random), coordinate(random)); };
    for (int trial = 0; trial < 2000; trial++) {
        const t_Point2D a = randomPoint(), b = randomPoint(), c = randomPoint(),
                        q = randomPoint();

        // Rotating about c keeps the distance to c and turns by the angle given.
        const double angle = coordinate(random) / 100.0;
        t_Point2D r = a;
        rotateAbout(r, std::sin(angle), std::cos(angle), c);
        ASSERT_NEAR(distance(r, c), distance(a, c), 1e-8);
        t_Point2D rotatedAtOrigin = a - c;
        rotate(rotatedAtOrigin, std::sin(angle), std::cos(angle));
        ASSERT_TRUE(isNear(rotatedAtOrigin + c, r, 1e-8));

        // Reflecting twice gives the point back; the mirror line is the perpendicular bisector.
        t_Point2D m = q;
        reflect(a, b, m);
        const t_Point2D foot = project(a, b, q);
        ASSERT_TRUE(isNear((m + q) / 2.0, foot, 1e-7));
        reflect(a, b, m);
        ASSERT_TRUE(isNear(m, q, 1e-7));

        // The barycentric weights of p, b and a rebuild q.
        const t_Point2D &p = c;
        // The cross product is twice the triangle's area. In a nearly flat triangle the weights
        // become huge and rounding would exceed the fixed tolerances.
        if (std::fabs(cross(a - p, b - p)) > 1.0) {
            // Mind the order: q is the third argument, and the weights belong to p, b and a in
            // turn, not to the points as passed.
            const t_Weights3 w = barycentric(p, a, q, b);
            const t_Point2D rebuilt = p * w.w0 + b * w.w1 + a * w.w2;
            ASSERT_TRUE(isNear(rebuilt, q, 1e-6));
            ASSERT_NEAR(w.w0 + w.w1 + w.w2, 1.0, 1e-12);
        }

        // The intersection of two lines lies on both.
        if (std::fabs(cross(b - a, q - c)) > 1.0) {
            const t_Point2D x = lineIntersection(a, b, c, q);
            // Nearly parallel lines can meet very far away, so the tolerance grows with the line's
            // length and with the distance of x from the origin.
            ASSERT_TRUE(isCollinear(a, b, x, 1e-3 * distance(a, b) * (1 + length(x))));
            ASSERT_TRUE(isCollinear(c, q, x, 1e-3 * distance(c, q) * (1 + length(x))));
        }
    }
}

TEST(Box, BuildingAndCombining)
{
    t_Box2D empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.left, 0.0);

    t_Box2D bothEmpty;
    bothEmpty.unite(t_Box2D());
    EXPECT_TRUE(bothEmpty.isEmpty());
    // Empty boxes can hold different edges, 0 when new and -1 after this union, so emptiness must
    // be asked with isEmpty and not read from the edges.
    EXPECT_EQ(bothEmpty.left, -1.0);
    EXPECT_EQ(bothEmpty.top, -1.0);

    const t_Box2D unit(0, 1, 1, 0);
    t_Box2D taken;
    taken.unite(unit);
    EXPECT_TRUE(taken.equals(unit));

    t_Box2D keeps = unit;
    keeps.unite(t_Box2D());
    EXPECT_TRUE(keeps.equals(unit)) << "an empty box adds nothing to a union";

    EXPECT_TRUE(unit.united(t_Box2D(2, 3, 4, -1)).equals(t_Box2D(0, 3, 4, -1)));

    t_Box2D grown;
    // The first point replaces the empty box's zeros; otherwise the bottom would end at 0 instead
    // of 3.
    grown.extend({2, 3});
    grown.extend({-1, 5});
    EXPECT_TRUE(grown.equals(t_Box2D(-1, 5, 2, 3)));

    // The copy's edges move (top is 0 + 2) though it stays empty, while inflate on an empty box
    // leaves the edges as they were.
    const t_Box2D inflatedEmpty = empty.inflated(1, 2);
    EXPECT_TRUE(inflatedEmpty.isEmpty());
    EXPECT_EQ(inflatedEmpty.top, 2.0);
    t_Box2D stillEmpty;
    stillEmpty.inflate(1, 1);
    EXPECT_EQ(stillEmpty.right, 0.0);

    EXPECT_FALSE(empty.contains(t_Point2D(0, 0)));
    EXPECT_TRUE(unit.contains(t_Point2D(1, 0)));
    EXPECT_TRUE(unit.intersects(t_Box2D(1, 2, 2, 1))) << "touching boxes intersect";
    EXPECT_FALSE(unit.intersects(t_Box2D(1.5, 2, 2, 1)));
    // The relation is not symmetric: the large box answers true for the small one inside it, and
    // the small one answers false for the large.
    EXPECT_TRUE(t_Box2D(0, 10, 10, 0).overlapsInside(t_Box2D(1, 2, 2, 1)));
    EXPECT_FALSE(t_Box2D(1, 2, 2, 1).overlapsInside(t_Box2D(0, 10, 10, 0)));
    EXPECT_FALSE(unit.overlapsInside(t_Box2D(1, 2, 2, 1))) << "touching is not overlapping";
    // The value keeps its sign, and here -3 wins the tie with 3.
    EXPECT_DOUBLE_EQ(t_Box2D(-3, 2, 3, -1).largestMagnitude(), -3.0);
    // Edges in the wrong order give width 0, not -4.
    EXPECT_EQ(t_Box2D(5, 0, 1, 0).width(), 0.0);
    t_Box2D scaled = unit;
    scaled.scaleAboutCentre(3);
    EXPECT_TRUE(scaled.equals(t_Box2D(-1, 2, 2, -1)));
    EXPECT_TRUE(t_Box2D::around({0, 0}).equals(t_Box2D(-1.3, 1.3, 1.3, -1.3)));
}

TEST(Box, TransformsAgreeWithTransformedPoints)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
    auto randomPoint = [&] { return t_Point2D(coordinate(random), coordinate(random)); };
    for (int trial = 0; trial < 500; trial++) {
        const t_Point2D p1 = randomPoint(), p2 = randomPoint(), c = randomPoint();
        // The corners may come in any order. The expected boxes below rely on this, since turning
        // or mirroring changes which corner is the left or the top one.
        const t_Box2D box(p1, p2);

        t_Box2D turned = box;
        turned.turnQuarterAbout(c);
        // A quarter turn to the left about c.
        auto turn = [&c](const t_Point2D &p) {
            // About the origin this takes (1, 0) to (0, 1). A quarter turn keeps the box parallel
            // to the axes, so two opposite corners are enough to rebuild it.
            return t_Point2D(c.x + c.y - p.y, c.y - c.x + p.x);
        };
        const t_Box2D expectedTurn(turn(p1), turn(p2));
        ASSERT_NEAR(turned.left, expectedTurn.left, 1e-9);
        ASSERT_NEAR(turned.right, expectedTurn.right, 1e-9);
        ASSERT_NEAR(turned.top, expectedTurn.top, 1e-9);
        ASSERT_NEAR(turned.bottom, expectedTurn.bottom, 1e-9);

        t_Box2D mirrored = box;
        mirrored.mirrorThrough(c);
        const t_Box2D expectedMirror(c * 2.0 - p1, c * 2.0 - p2);
        ASSERT_NEAR(mirrored.left, expectedMirror.left, 1e-9);
        ASSERT_NEAR(mirrored.top, expectedMirror.top, 1e-9);

        const t_Point2D q = randomPoint();
        const t_Point2D clamped = box.clamp(q);
        ASSERT_TRUE(box.contains(clamped));
        if (box.contains(q)) {
            ASSERT_TRUE(clamped.exactlyEquals(q));
        }
    }
}

TEST(SegmentHelpers, BetweenAndOnLine)
{
    EXPECT_TRUE(isBetween({1, 0}, {0, 0}, {2, 0}));
    EXPECT_FALSE(isBetween({2 - 5e-5, 0}, {0, 0}, {2, 0})) << "within tolerance of an end";
    EXPECT_FALSE(isBetween({1, 0.1}, {0, 0}, {2, 0}));
    // The line has no ends here: x = 5 lies well past (2, 0) and still counts.
    EXPECT_TRUE(isOnLine6({0, 0}, {2, 0}, {5, 2e-5}));
    EXPECT_FALSE(isOnLine6({0, 0}, {2, 0}, {5, 4e-5}));
    // Each axis is measured on its own: 1 of 4 in x and 1 of 2 in y. The two differ because (1, 1)
    // is off the diagonal.
    const t_Point2D parameter = parameterOf({{0, 0}, {4, 2}}, {1, 1});
    EXPECT_DOUBLE_EQ(parameter.x, 0.25);
    EXPECT_DOUBLE_EQ(parameter.y, 0.5);
}

} // namespace
