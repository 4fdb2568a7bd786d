// Splitting outlines at a horizontal line and mirroring them: the documented halves of small
// outlines, and on random outlines the areas of both halves against a half-plane clip, the side
// each half lies on and that no vertex is lost.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "PolygonSplitter.h"

namespace QRV {

// Found by argument lookup from inside GoogleTest, hence in the type's namespace.
bool operator==(const PointXY &a, const PointXY &b)
{
    return exactlyEqual(a, b);
}

std::ostream &operator<<(std::ostream &out, const PointXY &p)
{
    return out << "(" << p.x << "," << p.y << ")";
}

} // namespace QRV

using namespace QRV;

namespace {

using Ring = std::vector<PointXY>;

struct SplitCase {
    const char *name;
    Ring outline;
    double v;
    Ring upper;
    Ring lower; // as handed out, folded over the line
};

void PrintTo(const SplitCase &k, std::ostream *out)
{
    *out << k.name;
}

class SplitCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCases, GivesTheDocumentedHalves)
{
    const SplitCase &k = GetParam();
    PolygonSplitterY splitter(k.outline.data(), k.outline.size(), k.v);
    Ring lower, upper;
    ASSERT_TRUE(splitter.split(lower, upper));
    EXPECT_EQ(upper, k.upper);
    EXPECT_EQ(lower, k.lower);

    Ring lowerAgain, upperAgain;
    splitter.split(lowerAgain, upperAgain);
    EXPECT_EQ(upperAgain, upper) << "a second split gives the same halves";
    EXPECT_EQ(lowerAgain, lower);
}

const Ring kSquareUpper = {{10, 5}, {10, 10}, {0, 10}, {0, 5}, {10, 5}};
const Ring kSquareLower = {{0, 10}, {0, 5}, {10, 5}, {10, 10}, {0, 10}};

INSTANTIATE_TEST_SUITE_P(
    Outlines, SplitCases,
    ::testing::Values(
        SplitCase{"closedSquare", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 5, kSquareUpper,
                  kSquareLower},
        // A ring that does not repeat its first point is closed first and keeps every vertex.
        SplitCase{"openSquare", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 5, kSquareUpper,
                  kSquareLower},
        SplitCase{"verticesOnTheLine",
                  {{0, 0}, {10, 0}, {10, 5}, {10, 10}, {0, 10}, {0, 5}, {0, 0}},
                  5,
                  kSquareUpper,
                  kSquareLower},
        SplitCase{"openRingWithVerticesOnTheLine",
                  {{0, 0}, {10, 0}, {10, 5}, {10, 10}, {0, 10}, {0, 5}},
                  5,
                  kSquareUpper,
                  kSquareLower},
        SplitCase{"triangleApexOnTheLine",
                  {{0, 0}, {10, 0}, {5, 5}, {0, 0}},
                  5,
                  {{5, 5}},
                  {{0, 10}, {5, 5}, {10, 10}, {0, 10}}},
        // The tolerance of the line is inclusive: 0.00001 is on it, 0.00002 above it.
        SplitCase{"pointWithinTolerance",
                  {{0, -10}, {10, -10}, {10, 0.00001}, {0, 10}, {0, -10}},
                  0,
                  {{10, 0.00001}, {0, 10}, {0, 0}, {10, 0.00001}},
                  {{0, 10}, {0, 0}, {10, -0.00001}, {10, 10}, {0, 10}}},
        SplitCase{"pointBeyondTolerance",
                  {{0, -10}, {10, -10}, {10, 0.00002}, {0, 10}, {0, -10}},
                  0,
                  {{10, 0}, {10, 0.00002}, {0, 10}, {0, 0}, {10, 0}},
                  {{0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}},
        // The crossing of the closing edge equals the on-line point exactly: it is not doubled.
        SplitCase{"crossingEqualToLastPoint",
                  {{0.1, 10}, {0, 0}, {10, 0}, {0.3, 5}, {0.1, 10}},
                  5,
                  {{0.1, 10}, {0.05, 5}, {0.3, 5}, {0.1, 10}},
                  {{0.05, 5}, {0.3, 5}, {10, 10}, {0, 10}, {0.05, 5}}},
        // Here it differs from the on-line point in the last bit, and is kept.
        SplitCase{"crossingOffByLastBit",
                  {{1.1, 10}, {0, 0}, {10, 0}, {0.3, 5}, {1.1, 10}},
                  5,
                  {{1.1, 10}, {0.55, 5}, {0.3, 5}, {1.1 - (1.1 - 0.3), 5}, {1.1, 10}},
                  {{0.55, 5}, {1.1 - (1.1 - 0.3), 5}, {0.3, 5}, {10, 10}, {0, 10}, {0.55, 5}}}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return info.param.name; });

TEST(PolygonSplitter, DegenerateInput)
{
    Ring lower = {{1, 1}}, upper = {{1, 1}};
    const PointXY one[] = {{3, 4}};
    ASSERT_TRUE(PolygonSplitterY(one, 1, 0).split(lower, upper));
    EXPECT_TRUE(lower.empty());
    EXPECT_TRUE(upper.empty());
    ASSERT_TRUE(PolygonSplitterY(nullptr, 0, 0).split(lower, upper));
    EXPECT_TRUE(lower.empty() && upper.empty());

    // Wholly above the line: the lower half is empty, the upper half is the outline.
    const Ring above = {{0, 1}, {4, 1}, {4, 3}, {0, 1}};
    ASSERT_TRUE(PolygonSplitterY(above.data(), above.size(), 0).split(lower, upper));
    EXPECT_TRUE(lower.empty());
    EXPECT_EQ(upper, above);

    // Values that are neither above, below nor on the line are refused instead of looping.
    const Ring broken = {{0, 0}, {4, NAN}, {4, 3}, {0, 0}};
    EXPECT_FALSE(PolygonSplitterY(broken.data(), broken.size(), 1).split(lower, upper));
    EXPECT_TRUE(lower.empty() && upper.empty());
    const Ring square = {{0, 0}, {4, 0}, {4, 3}, {0, 0}};
    EXPECT_FALSE(PolygonSplitterY(square.data(), square.size(), NAN).split(lower, upper));
    EXPECT_FALSE(PolygonSplitterY(square.data(), square.size(), INFINITY).split(lower, upper));
}

TEST(PolygonSplitter, Mirroring)
{
    const Ring points = {{1, 2}, {3, 4}};
    EXPECT_EQ(mirrorPointsX(points.data(), points.size(), 5), (Ring{{9, 2}, {7, 4}}));
    EXPECT_EQ(mirrorPointsY(points.data(), points.size(), 5), (Ring{{1, 8}, {3, 6}}));
    EXPECT_EQ(points, (Ring{{1, 2}, {3, 4}})) << "the input stays untouched";
    EXPECT_TRUE(mirrorPointsX(nullptr, 3, 5).empty());
}

// Signed area of a ring (closing edge included); horizontal edges add nothing to it.
double signedArea(const Ring &ring)
{
    double twice = 0.0;
    for (size_t i = 0; i < ring.size(); i++) {
        const PointXY &p = ring[i];
        const PointXY &q = ring[(i + 1) % ring.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return twice / 2.0;
}

// Sutherland-Hodgman clip of the ring to the half-plane y >= v (keepAbove) or y <= v.
Ring clipToHalfPlane(const Ring &ring, double v, bool keepAbove)
{
    auto inside = [&](const PointXY &p) { return keepAbove ? p.y >= v : p.y <= v; };
    Ring out;
    for (size_t i = 0; i < ring.size(); i++) {
        const PointXY &p = ring[i];
        const PointXY &q = ring[(i + 1) % ring.size()];
        if (inside(p))
            out.push_back(p);
        if (inside(p) != inside(q)) {
            const double t = (v - p.y) / (q.y - p.y);
            out.push_back({p.x + (q.x - p.x) * t, v});
        }
    }
    return out;
}

Ring unfold(const Ring &folded, double v)
{
    Ring ring = folded;
    for (PointXY &p : ring)
        p.y = p.y + (v - p.y) * 2;
    return ring;
}

bool containsNear(const Ring &ring, const PointXY &p, double tol)
{
    return std::any_of(ring.begin(), ring.end(), [&](const PointXY &q) {
        return std::fabs(q.x - p.x) <= tol && std::fabs(q.y - p.y) <= tol;
    });
}

void checkSplit(const Ring &outline, double v, const char *what)
{
    PolygonSplitterY splitter(outline.data(), outline.size(), v);
    Ring lower, upper;
    ASSERT_TRUE(splitter.split(lower, upper)) << what;

    double scale = 1.0;
    for (const PointXY &p : outline)
        scale = std::max({scale, std::fabs(p.x), std::fabs(p.y)});
    const double areaTolerance = 1e-12 * scale * scale * static_cast<double>(outline.size());

    Ring closed = outline;
    if (!(closed.front() == closed.back()))
        closed.push_back(closed.front());
    const double upperReference = signedArea(clipToHalfPlane(closed, v, true));
    const double lowerReference = signedArea(clipToHalfPlane(closed, v, false));
    EXPECT_NEAR(signedArea(upper), upperReference, areaTolerance) << what;
    // Folding mirrors and reverses, so the folded lower half keeps its orientation.
    EXPECT_NEAR(signedArea(lower), lowerReference, areaTolerance) << what;
    EXPECT_NEAR(signedArea(upper) + signedArea(lower), signedArea(closed), areaTolerance)
        << what;

    for (const Ring *half : {&upper, &lower}) {
        if (!half->empty()) {
            EXPECT_EQ(half->front(), half->back()) << what << ": every half is a closed ring";
        }
        for (const PointXY &p : *half)
            ASSERT_GE(p.y, v - PolygonSplitter::kOnLineTolerance) << what;
    }

    const Ring unfolded = unfold(lower, v);
    for (const PointXY &p : closed) {
        if (p.y > v) {
            ASSERT_TRUE(containsNear(upper, p, 0.0)) << what << ": lost " << p;
        }
        if (p.y < v) {
            ASSERT_TRUE(containsNear(unfolded, p, 1e-9 * scale)) << what << ": lost " << p;
        }
    }
}

TEST(PolygonSplitter, RandomOutlinesMatchHalfPlaneClip)
{
    std::mt19937 random(424242);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 400; trial++) {
        const int n = 3 + static_cast<int>(unit(random) * 40);
        const bool integral = trial % 2 == 0;
        const bool starShaped = trial % 4 < 2;
        Ring outline;
        std::vector<double> angles;
        for (int i = 0; i < n; i++)
            angles.push_back(unit(random) * 4 * std::acos(0.0));
        std::sort(angles.begin(), angles.end());
        for (int i = 0; i < n; i++) {
            PointXY p;
            if (starShaped) {
                const double radius = 20 + unit(random) * 80;
                p = {radius * std::cos(angles[i]), radius * std::sin(angles[i])};
            } else {
                // Any order of points: self-crossing outlines must come out right too.
                p = {unit(random) * 200 - 100, unit(random) * 200 - 100};
            }
            if (integral)
                p = {std::round(p.x), std::round(p.y)};
            outline.push_back(p);
        }
        if (trial % 3 != 0)
            outline.push_back(outline.front());
        double v = std::round(unit(random) * 240 - 120);
        if (!integral)
            v += unit(random);
        checkSplit(outline, v, integral ? "integral" : "real");
    }
}

TEST(PolygonSplitter, LongOutlineBeyondSixteenBitCounts)
{
    // A comb whose every tooth edge crosses the line: each half needs more points than the
    // outline has, and far more than a 16-bit count holds.
    Ring outline;
    const int teeth = 30000;
    for (int i = 0; i < teeth; i++)
        outline.push_back({static_cast<double>(i), i % 2 == 0 ? -1.0 : 1.0});
    outline.push_back({static_cast<double>(teeth), 5.0});
    outline.push_back({0.0, 5.0});
    PolygonSplitterY splitter(outline.data(), outline.size(), 0.25);
    Ring lower, upper;
    ASSERT_TRUE(splitter.split(lower, upper));
    EXPECT_GT(upper.size(), static_cast<size_t>(40000));
    checkSplit(outline, 0.25, "comb");
}

} // namespace
