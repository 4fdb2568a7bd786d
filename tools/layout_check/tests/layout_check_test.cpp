/*
 * Holds apply_pose and check_layout to answers found by separate means: hand-computed points,
 * boxes and areas, and a separating-axis reference. The fixed cases try the order of a pose's
 * steps, the exact limits of the tolerance, and holes. The seeded cases draw pieces, pose them,
 * work out the expected verdict from the posed corners and compare it with the report. Since the
 * reference itself goes through apply_pose, the pose test has to hold for the seeded verdicts to
 * mean anything. Each seeded test has its own generator and counts both verdicts, so it cannot
 * pass on one kind alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "layout_check.h"

using namespace layout_check;

namespace {

// The origin is a corner, not the middle, so a turn or mirror swings the rectangle out of the
// positive quadrant: turned by 90 degrees it covers x from -h to 0. The corners run
// counter-clockwise, and the empty second list means no holes.
Outline rectangle(double w, double h)
{
    return Outline{{{0, 0}, {w, 0}, {w, h}, {0, h}}, {}};
}

TEST(LayoutCheckPose, FlipsThenTurnThenMove)
{
    /* an asymmetric point shows the order: mirrors about the origin's axes first, then the
     * counter-clockwise turn, then the move */
    struct Case {
        // Filled in the order x, y, angle, flip_a, flip_b. With 90 degrees and flip_a, (3, 1) goes
        // to (-3, 1) and then to (-1, -3); turning first would end at (1, 3).
        Pose pose;
        Point expected;
    } cases[] = {
        {{0, 0, 0, false, false}, {3, 1}},   {{0, 0, 0, true, false}, {-3, 1}},
        {{0, 0, 0, false, true}, {3, -1}},   {{0, 0, 90, false, false}, {-1, 3}},
        {{0, 0, 90, true, false}, {-1, -3}}, {{0, 0, 90, false, true}, {1, 3}},
        {{10, 20, 180, false, false}, {7, 19}}, {{0, 0, 270, true, true}, {-1, 3}},
    };
    for (const Case &c : cases) {
        const Point p = apply_pose(c.pose, Point{3, 1});
        EXPECT_NEAR(p.x, c.expected.x, 1e-9) << c.pose.angle << c.pose.flip_a << c.pose.flip_b;
        EXPECT_NEAR(p.y, c.expected.y, 1e-9) << c.pose.angle << c.pose.flip_a << c.pose.flip_b;
    }
}

/* Seeded rectangles turned by quarter turns and flipped, placed close to each other: the check's
 * verdict on every pair against the overlap of the shrunk boxes computed by hand. */
TEST(LayoutCheckProperty, RectanglePairsAgainstShrunkBoxes)
{
    std::mt19937 random(20261213);
    const double t = 40;
    // What each outline loses per side: half the tolerance plus 1, here 21, so a pair loses 42
    // along each axis. Boxes from 0 to 1000 and from 900 to 1900 overlap by 100 and keep 979 - 921
    // = 58.
    const double s = t / 2 + 1;
    // Six pieces make 15 pairs a round, 600 in all. The distributions may draw differently in
    // another standard library, so the counts are tested at the end rather than taken for granted.
    int overlapping = 0, clear = 0;
    for (int round = 0; round < 40; round++) {
        std::vector<Piece> pieces;
        struct Box {
            double x0, y0, x1, y1;
        };
        std::vector<Box> boxes;
        for (int k = 0; k < 6; k++) {
            const double w = std::uniform_int_distribution<int>(200, 2000)(random);
            const double h = std::uniform_int_distribution<int>(200, 2000)(random);
            Piece p;
            p.outline = rectangle(w, h);
            p.placed = true;
            p.pose.angle = 90.0 * std::uniform_int_distribution<int>(0, 3)(random);
            p.pose.flip_a = std::uniform_int_distribution<int>(0, 1)(random) != 0;
            p.pose.flip_b = std::uniform_int_distribution<int>(0, 1)(random) != 0;
            p.pose.x = std::uniform_int_distribution<int>(0, 3000)(random);
            p.pose.y = std::uniform_int_distribution<int>(0, 3000)(random);
            /* the box the pose makes, from the corners */
            Box b = {1e18, 1e18, -1e18, -1e18};
            for (const Point &c : p.outline.boundary) {
                const Point q = apply_pose(p.pose, c);
                b = {std::min(b.x0, q.x), std::min(b.y0, q.y), std::max(b.x1, q.x),
                     std::max(b.y1, q.y)};
            }
            // Sizes and moves are whole numbers and turns are quarter turns, so the true corners
            // are whole too; rounding removes what floating-point turning may have left.
            boxes.push_back({std::round(b.x0), std::round(b.y0), std::round(b.x1),
                             std::round(b.y1)});
            pieces.push_back(p);
        }
        // Only the pairs matter here. Turned or mirrored pieces can reach below 0 despite the huge
        // bounds, so the report's outside list is not looked at.
        Marker marker{1e9, 1e9, t};
        const Report report = check_layout(pieces, marker);
        for (int a = 0; a < 6; a++) {
            for (int b = a + 1; b < 6; b++) {
                const double w = std::min(boxes[a].x1, boxes[b].x1) - s -
                                 (std::max(boxes[a].x0, boxes[b].x0) + s);
                const double h = std::min(boxes[a].y1, boxes[b].y1) - s -
                                 (std::max(boxes[a].y0, boxes[b].y0) + s);
                // Both have to be positive by themselves: for boxes apart along both axes, w and h
                // are negative and their product would look like an area.
                const bool expected = w > 0 && h > 0;
                bool found = false;
                for (const Overlap &o : report.overlaps) {
                    if (o.first == a && o.second == b) {
                        found = true;
                        EXPECT_NEAR(o.area, w * h, 1e-3 * w * h);
                    }
                }
                EXPECT_EQ(found, expected) << "round " << round << " pair " << a << "," << b;
                (expected ? overlapping : clear)++;
            }
        }
    }
    /* the seed gives both kinds of pair */
    EXPECT_GT(overlapping, 20);
    EXPECT_GT(clear, 20);
}

/* A convex outline: the hull of a few seeded points, counter-clockwise. */
std::vector<Point> random_convex(std::mt19937 &random)
{
    std::vector<Point> points;
    const int n = std::uniform_int_distribution<int>(3, 7)(random);
    for (int k = 0; k < n; k++)
        points.push_back({(double)std::uniform_int_distribution<int>(0, 6000)(random),
                          (double)std::uniform_int_distribution<int>(0, 6000)(random)});
    // The hull is built in two passes over the sorted points, the lower chain from left to right
    // and the upper one back. Ties in x need the order by y to make the sweep well defined.
    std::sort(points.begin(), points.end(),
              [](const Point &a, const Point &b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto cross = [](const Point &o, const Point &a, const Point &b) {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    std::vector<Point> hull(2 * points.size());
    size_t k = 0;
    for (size_t i = 0; i < points.size(); i++) {
        // Dropping the middle point at a cross product of 0 as well removes collinear and repeated
        // points, so no corner is flat and no edge has length 0 in a hull of three or more points.
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            k--;
        hull[k++] = points[i];
    }
    // The last sorted point already ends the lower chain, so the way back starts one before it;
    // low keeps the pops from eating into that chain.
    for (size_t i = points.size() - 1, low = k + 1; i-- > 0;) {
        while (k >= low && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            k--;
        hull[k++] = points[i];
    }
    // The upper chain ends on the starting point again, which is cut off. Points all on one line
    // leave fewer than three, and the caller has to skip those.
    hull.resize(k > 0 ? k - 1 : 0);
    return hull;
}

/* The engine's bevelled offset of a counter-clockwise convex outline by g: per corner the ends
 * of the two moved edges and between them the point at g on the corner's bisector. */
std::vector<Point> bevelled(const std::vector<Point> &p, double g)
{
    std::vector<Point> out;
    const size_t n = p.size();
    // The outward unit normal of edge i, which holds only for a counter-clockwise outline: the
    // edge (1, 0) along the bottom gives (0, -1).
    auto normal = [&](size_t i) {
        const Point &a = p[i], &b = p[(i + 1) % n];
        const double l = std::hypot(b.x - a.x, b.y - a.y);
        return Point{(b.y - a.y) / l, -(b.x - a.x) / l};
    };
    for (size_t i = 0; i < n; i++) {
        const Point m = normal((i + n - 1) % n), q = normal(i), v = p[i];
        // The sum of the two normals points along the bisector. It is zero only where the outline
        // doubles back on itself, so outlines of two points must not come here. At a square's
        // corner (w, 0) the three points are (w, -g), (w + 0.707 g, -0.707 g) and (w + g, 0).
        const double sx = m.x + q.x, sy = m.y + q.y, l = std::hypot(sx, sy);
        out.push_back({v.x + g * m.x, v.y + g * m.y});
        out.push_back({v.x + g * sx / l, v.y + g * sy / l});
        out.push_back({v.x + g * q.x, v.y + g * q.y});
    }
    return out;
}

/* The separating-axis gap of two convex outlines: positive when they lie apart (their distance is
 * at least that), and at most -s when they overlap by s or more along every axis. */
double axis_gap(const std::vector<Point> &a, const std::vector<Point> &b)
{
    double best = -1e300;
    for (const std::vector<Point> *ring : {&a, &b}) {
        const size_t n = ring->size();
        for (size_t i = 0; i < n; i++) {
            const Point &p = (*ring)[i], &q = (*ring)[(i + 1) % n];
            const double l = std::hypot(q.x - p.x, q.y - p.y);
            if (l == 0)
                continue;
            const double nx = (q.y - p.y) / l, ny = -(q.x - p.x) / l;
            double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
            for (const Point &r : a) {
                a0 = std::min(a0, r.x * nx + r.y * ny);
                a1 = std::max(a1, r.x * nx + r.y * ny);
            }
            for (const Point &r : b) {
                b0 = std::min(b0, r.x * nx + r.y * ny);
                b1 = std::max(b1, r.x * nx + r.y * ny);
            }
            // Both orders are tried because either outline may lie ahead along the normal. The
            // largest value wins, as one separating axis is enough: spans 0 to 1000 and 1500 to
            // 2500 give 500.
            best = std::max(best, std::max(b0 - a1, a0 - b1));
        }
    }
    return best;
}

/* Seeded convex pairs near each other with a gap g: the check finds them too close exactly when
 * each lies within the other's bevelled offset, against a separating-axis reference; pairs within
 * the tolerance of either verdict are left out. */
TEST(LayoutCheckProperty, GapAgainstTheBevelledOffsetOfEither)
{
    std::mt19937 random(20261216);
    const double t = 40, g = 2000, slack = t + 4;
    int close = 0, apart = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<Piece> pieces(2);
        std::vector<std::vector<Point>> placed;
        for (Piece &piece : pieces) {
            piece.outline.boundary = random_convex(random);
            piece.placed = true;
            // No flips are drawn: a single mirror would make the outline clockwise and turn the
            // normals of bevelled inwards.
            piece.pose.x = std::uniform_int_distribution<int>(0, 9000)(random);
            piece.pose.y = std::uniform_int_distribution<int>(0, 9000)(random);
            piece.pose.angle = std::uniform_int_distribution<int>(0, 359)(random);
            std::vector<Point> at;
            for (const Point &p : piece.outline.boundary)
                at.push_back(apply_pose(piece.pose, p));
            placed.push_back(at);
        }
        // The size test has to come first, since the outlines with fewer than three points would
        // break bevelled. All draws of the round are done by now, so skipping it does not shift
        // later rounds.
        if (placed[0].size() < 3 || placed[1].size() < 3 || axis_gap(placed[0], placed[1]) <= 0)
            continue; /* overlapping pairs are the overlap test's */
        const double a_kept = axis_gap(bevelled(placed[0], g), placed[1]);
        const double b_kept = axis_gap(bevelled(placed[1], g), placed[0]);
        // Clearing one of the two offsets is enough to keep the gap, while breaking it takes both.
        // With a slack of 44, a pair whose larger value lies from -44 to 44 is left out.
        const bool kept = a_kept > slack || b_kept > slack;
        const bool broken = a_kept < -slack && b_kept < -slack;
        if (!kept && !broken)
            continue;
        const Report report = check_layout(pieces, {1e9, 1e9, t, g});
        EXPECT_EQ(report.too_close.empty(), kept) << "round " << round;
        EXPECT_TRUE(report.overlaps.empty()) << "round " << round;
        (kept ? apart : close)++;
    }
    EXPECT_GT(close, 20);
    EXPECT_GT(apart, 20);
}

TEST(LayoutCheckPairs, OverlapToleranceAndMarkerBounds)
{
    // Each square is shrunk by t / 2 + 1 = 101, so a pair may overlap by up to 202: an overlap of
    // 200 passes, one of 203 leaves a strip 1 wide. For the bounds, a right edge at 2000 passes a
    // length of 1800 but not 1799.
    const double t = 200;
    struct Case {
        const char *name;
        double second_x; /* a 1000 square beside one at the origin */
        double length;
        bool overlap, outside;
    } cases[] = {
        {"touching", 1000, 2000, false, false},
        {"overlapping by t", 1000 - t, 1800, false, false},
        {"overlapping by t + 2 + a little", 1000 - t - 3, 1800, true, false},
        {"beyond the length by t", 1000, 2000 - t, false, false},
        {"beyond the length by more than t", 1000, 2000 - t - 1, false, true},
    };
    for (const Case &c : cases) {
        std::vector<Piece> pieces(2);
        for (Piece &p : pieces) {
            p.outline = rectangle(1000, 1000);
            p.placed = true;
        }
        pieces[1].pose.x = c.second_x;
        const Report report = check_layout(pieces, Marker{c.length, 1000, t});
        EXPECT_EQ(!report.overlaps.empty(), c.overlap) << c.name;
        EXPECT_EQ(!report.outside.empty(), c.outside) << c.name;
        EXPECT_EQ(report.ok(), !c.overlap && !c.outside) << c.name;
    }
}

TEST(LayoutCheckPairs, HoledFrameAndMissingPiece)
{
    Outline frame = rectangle(1000, 1000);
    // The hole is exactly as large as the second piece, which is posed to fill it with edges
    // touching, so a check that ignored holes would report an overlap.
    frame.holes.push_back({{200, 200}, {800, 200}, {800, 800}, {200, 800}});
    std::vector<Piece> pieces(3);
    pieces[0].outline = frame;
    pieces[0].placed = true;
    pieces[1].outline = rectangle(600, 600);
    pieces[1].placed = true;
    pieces[1].pose.x = 200;
    pieces[1].pose.y = 200;
    pieces[2].outline = rectangle(10, 10);
    Report report = check_layout(pieces, Marker{1000, 1000, 40});
    EXPECT_TRUE(report.overlaps.empty());
    // Asserted rather than expected, because the next line reads the first element.
    ASSERT_EQ(report.missing.size(), 1u);
    EXPECT_EQ(report.missing[0], 2);
    EXPECT_NEAR(report.placed_area, 1000.0 * 1000 - 600 * 600 + 600 * 600, 1e-6);
    EXPECT_NE(describe(report, pieces).find("piece 2: not placed"), std::string::npos);
    /* the piece pushed 100 into the frame's bar */
    pieces[1].pose.x = 300;
    report = check_layout(pieces, Marker{1000, 1000, 40});
    ASSERT_EQ(report.overlaps.size(), 1u);
    // The piece now spans x 300 to 900 and enters the bar that starts at 800, 100 wide and 600
    // high. Both outlines give way by 21 per side, leaving 58 by 558, or 32364.
    EXPECT_NEAR(report.overlaps[0].area, (100 - 42) * (600 - 42), 1.0);
}

} // namespace
