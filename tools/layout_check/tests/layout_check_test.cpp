#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "layout_check.h"

using namespace layout_check;

namespace {

Outline rectangle(double w, double h)
{
    return Outline{{{0, 0}, {w, 0}, {w, h}, {0, h}}, {}};
}

TEST(LayoutCheckPose, FlipsThenTurnThenMove)
{
    /* an asymmetric point shows the order: mirrors about the origin's axes first, then the
     * counter-clockwise turn, then the move */
    struct Case {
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
    const double s = t / 2 + 1;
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
            boxes.push_back({std::round(b.x0), std::round(b.y0), std::round(b.x1),
                             std::round(b.y1)});
            pieces.push_back(p);
        }
        Marker marker{1e9, 1e9, t};
        const Report report = check_layout(pieces, marker);
        for (int a = 0; a < 6; a++) {
            for (int b = a + 1; b < 6; b++) {
                const double w = std::min(boxes[a].x1, boxes[b].x1) - s -
                                 (std::max(boxes[a].x0, boxes[b].x0) + s);
                const double h = std::min(boxes[a].y1, boxes[b].y1) - s -
                                 (std::max(boxes[a].y0, boxes[b].y0) + s);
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

TEST(LayoutCheckPairs, OverlapToleranceAndMarkerBounds)
{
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
    ASSERT_EQ(report.missing.size(), 1u);
    EXPECT_EQ(report.missing[0], 2);
    EXPECT_NEAR(report.placed_area, 1000.0 * 1000 - 600 * 600 + 600 * 600, 1e-6);
    EXPECT_NE(describe(report, pieces).find("piece 2: not placed"), std::string::npos);
    /* the piece pushed 100 into the frame's bar */
    pieces[1].pose.x = 300;
    report = check_layout(pieces, Marker{1000, 1000, 40});
    ASSERT_EQ(report.overlaps.size(), 1u);
    EXPECT_NEAR(report.overlaps[0].area, (100 - 42) * (600 - 42), 1.0);
}

} // namespace
