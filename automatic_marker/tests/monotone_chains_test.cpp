// Monotone chains of outlines, the common points of two outlines with their clean-up and
// links, and the clearance between outlines against a brute-force translation distance on
// random pairs.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "MonotoneChains.h"

using namespace QRV;

namespace {

const double kInfinity = std::numeric_limits<double>::infinity();

Outline square(double x0, double y0, double size)
{
    return {{x0, y0}, {x0 + size, y0}, {x0 + size, y0 + size}, {x0, y0 + size}, {x0, y0}};
}

Outline box(double left, double bottom, double right, double top)
{
    return {{left, bottom}, {right, bottom}, {right, top}, {left, top}, {left, bottom}};
}

IntersectionList intersectionsOf(const Outline &a, const Outline &b)
{
    IntersectionList records;
    findIntersections(records, buildChains(a), buildChains(b));
    return records;
}

bool isWhole(double v)
{
    return std::round(v) == v;
}

TEST(MonotoneChains, SquareGivesARisingAndAFallingChain)
{
    const Outline sq = square(0, 0, 10);
    const std::vector<MonotoneChain> chains = buildChains(sq);
    ASSERT_EQ(chains.size(), 2u);
    EXPECT_EQ(chains[0].start, 0);
    EXPECT_EQ(chains[0].end, 1);
    EXPECT_EQ(chains[0].step, 1);
    EXPECT_EQ(chains[1].start, 4);
    EXPECT_EQ(chains[1].end, 1);
    EXPECT_EQ(chains[1].step, -1);
    EXPECT_EQ(chains[0].outline, &sq);

    // By y the square's right side rises and the rest falls.
    const std::vector<MonotoneChain> byY = buildChains(sq, ChainsByY);
    ASSERT_EQ(byY.size(), 3u);
    EXPECT_EQ(byY[0].start, 1);
    EXPECT_EQ(byY[0].end, 0);
    EXPECT_EQ(byY[0].step, -1);
    EXPECT_EQ(byY[1].start, 1);
    EXPECT_EQ(byY[1].end, 2);
    EXPECT_EQ(byY[1].step, 1);
    EXPECT_EQ(byY[2].start, 4);
    EXPECT_EQ(byY[2].end, 2);

    EXPECT_TRUE(buildChains(Outline{{1, 1}}).empty());
}

TEST(MonotoneChains, SquaresCrossingAtTwoEdgePointsGiveTwoFractionalRecords)
{
    IntersectionList records = intersectionsOf(square(0, 0, 10), box(5, 3, 15, 7.5));
    purge(records);
    ASSERT_EQ(records.size(), 2u);
    for (const auto &r : records) {
        EXPECT_FALSE(isWhole(r->posA));
        EXPECT_FALSE(isWhole(r->posB));
    }
    // Both on the square's right side (edge 1), at y 3 and 7.5; on the box's bottom and top.
    t_Epurateur_Index_1().sortRecords(records);
    EXPECT_DOUBLE_EQ(records[0]->posA, 1.3);
    EXPECT_DOUBLE_EQ(records[0]->posB, 0.5);
    EXPECT_DOUBLE_EQ(records[1]->posA, 1.75);
    EXPECT_DOUBLE_EQ(records[1]->posB, 2.5);
    EXPECT_TRUE(records[1]->exactlyEquals(t_Point2D(10, 7.5)));
}

TEST(MonotoneChains, CrossingAtAChainJointIsFoundTwiceAndPurgedToOne)
{
    // The triangle's long edge runs through the square's vertex (10, 0), where its rising
    // bottom chain meets its falling one.
    const Outline triangle{{5, -5}, {15, 5}, {5, 5}, {5, -5}};
    IntersectionList records = intersectionsOf(square(0, 0, 10), triangle);
    auto atJoint = [&records] {
        return std::count_if(records.begin(), records.end(), [](const auto &r) {
            return r->exactlyEquals(t_Point2D(10, 0));
        });
    };
    ASSERT_EQ(atJoint(), 2);
    for (const auto &r : records) {
        if (r->exactlyEquals(t_Point2D(10, 0))) {
            EXPECT_EQ(r->posA, 1.0);
        }
    }
    const std::size_t found = records.size();
    t_Epurateur_Index_1().purge(records);
    EXPECT_EQ(atJoint(), 1);
    EXPECT_EQ(records.size(), found - 1);
    purge(records);
    EXPECT_EQ(records.size(), 3u) << "(10,0), (5,0) and (10,5)";
}

std::unique_ptr<t_Pt_Intersection_Polyg> record(double x, double y, double posA, double posB)
{
    return std::make_unique<t_Pt_Intersection_Polyg>(t_Point2D(x, y), posA, posB);
}

TEST(MonotoneChains, PurgeKeepsVertexRecordsAndOneOfEachPlace)
{
    // A record exactly at a vertex survives beside a fractional one within 1e-10 of it whose
    // position differs by more than 1e-10; the fractional one goes.
    {
        IntersectionList records;
        records.push_back(record(10, 10 + 5e-11, 2.0 + 5e-10, 3.5));
        records.push_back(record(10, 10, 2.0, 3.0));
        records.push_back(record(0, 5, 3.5, 1.2));
        t_Epurateur_Index_1().purge(records);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0]->posA, 2.0);
        EXPECT_EQ(records[1]->posA, 3.5);
    }
    // Two copies of one crossing whose positions differ in their last bits (found on two
    // chains of the second outline): one stays.
    {
        IntersectionList records;
        records.push_back(record(4, 0, 0.4, 2.0));
        records.push_back(record(4, 0, 0.4 + 1e-15, 2.0));
        records.push_back(record(10, 5, 1.5, 0.5));
        t_Epurateur_Index_1().purge(records);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_TRUE(records[0]->exactlyEquals(t_Point2D(4, 0)));
    }
    // The only two records are one place: one stays, in either run.
    for (int key = 1; key <= 2; ++key) {
        IntersectionList records;
        records.push_back(record(10, 0, 1.0, 0.25));
        records.push_back(record(10, 0, 1.0, 0.25));
        if (key == 1)
            t_Epurateur_Index_1().purge(records);
        else
            t_Epurateur_Index_2().purge(records);
        EXPECT_EQ(records.size(), 1u) << "key " << key;
    }
}

TEST(MonotoneChains, LinksVisitEveryRecordInOrderAlongEachOutline)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> position(0.0, 30.0);
    IntersectionList records;
    for (int i = 0; i < 25; ++i)
        records.push_back(record(i, i, position(rng), position(rng)));
    link(records);
    for (int outline = 0; outline < 2; ++outline) {
        auto next = [outline](const t_Pt_Intersection_Polyg *r) {
            return outline == 0 ? r->nextA : r->nextB;
        };
        auto pos = [outline](const t_Pt_Intersection_Polyg *r) {
            return outline == 0 ? r->posA : r->posB;
        };
        for (const auto &from : records) {
            const t_Pt_Intersection_Polyg *r = from.get();
            std::vector<const t_Pt_Intersection_Polyg *> seen;
            int descents = 0;
            do {
                seen.push_back(r);
                if (pos(next(r)) < pos(r))
                    ++descents;
                r = next(r);
            } while (r != from.get() && seen.size() <= records.size());
            EXPECT_EQ(r, from.get());
            EXPECT_EQ(seen.size(), records.size());
            EXPECT_EQ(descents, 1) << "one wrap from the last position to the first";
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
        }
    }
}

// ---- clearance ----

struct Frame {
    bool alongY;  // the line of measure runs along x, at fixed y
    int sign;     // gap = sign * (obstacle - mover) along the measured axis
};

Frame frameOf(int direction)
{
    switch (direction) {
    case TowardsSmallerX: return {true, -1};
    case TowardsLargerX: return {true, 1};
    case TowardsSmallerY: return {false, -1};
    default: return {false, 1};
    }
}

double uOf(const t_Point2D &p, const Frame &f)
{
    return f.alongY ? p.y : p.x;
}

double wOf(const t_Point2D &p, const Frame &f)
{
    return f.alongY ? p.x : p.y;
}

// The measured coordinate of an edge at u, or NaN when u is outside it (or it lies along the
// line of measure).
double edgeAt(const t_Point2D &e1, const t_Point2D &e2, double u, const Frame &f)
{
    const double u1 = uOf(e1, f), u2 = uOf(e2, f);
    if (u1 == u2 || u < std::min(u1, u2) || u > std::max(u1, u2))
        return std::nan("");
    return wOf(e1, f) + (wOf(e2, f) - wOf(e1, f)) * (u - u1) / (u2 - u1);
}

// How far A travels before it meets B: rays from every vertex of A forward to every edge of B
// and from every vertex of B backward to every edge of A.
double travelDistance(const Outline &a, const Outline &b, int direction)
{
    const Frame f = frameOf(direction);
    double best = kInfinity;
    for (int pass = 0; pass < 2; ++pass) {
        const Outline &from = pass == 0 ? a : b;
        const Outline &to = pass == 0 ? b : a;
        for (std::size_t i = 0; i + 1 < from.size(); ++i)
            for (std::size_t j = 0; j + 1 < to.size(); ++j) {
                const double w = edgeAt(to[j], to[j + 1], uOf(from[i], f), f);
                if (std::isnan(w))
                    continue;
                const double gap =
                    f.sign * (pass == 0 ? w - wOf(from[i], f) : wOf(from[i], f) - w);
                if (gap >= 0)
                    best = std::min(best, gap);
            }
    }
    return best;
}

// The smallest signed gap between the sides that face each other: the side of A ahead of its
// motion (for a counterclockwise outline moving towards larger x, its edges running up) and
// the side of B that faces it.
double smallestFacingGap(const Outline &a, const Outline &b, int direction)
{
    const Frame f = frameOf(direction);
    // Ahead of the motion: edges running up for +x, down for -x, towards -x for +y, +x for -y.
    auto ahead = [&f](const t_Point2D &e1, const t_Point2D &e2) {
        const bool rises = uOf(e2, f) > uOf(e1, f);
        const bool aheadRises = f.alongY ? f.sign > 0 : f.sign < 0;
        return rises == aheadRises;
    };
    double best = kInfinity;
    for (int pass = 0; pass < 2; ++pass) {
        const Outline &from = pass == 0 ? a : b;
        const Outline &to = pass == 0 ? b : a;
        const bool fromAhead = pass == 0;
        for (std::size_t i = 0; i + 1 < from.size(); ++i) {
            // A vertex is on a side when one of its edges is.
            const std::size_t prev = i == 0 ? from.size() - 2 : i - 1;
            const bool onSide = ahead(from[i], from[i + 1]) == fromAhead ||
                                ahead(from[prev], from[i]) == fromAhead;
            if (!onSide)
                continue;
            for (std::size_t j = 0; j + 1 < to.size(); ++j) {
                if (ahead(to[j], to[j + 1]) == fromAhead)
                    continue;
                const double w = edgeAt(to[j], to[j + 1], uOf(from[i], f), f);
                if (!std::isnan(w))
                    best = std::min(best, f.sign * (pass == 0 ? w - wOf(from[i], f)
                                                              : wOf(from[i], f) - w));
            }
        }
    }
    return best;
}

double largestGap(const std::vector<double> &sortedAngles)
{
    double gap = sortedAngles.front() + 2 * M_PI - sortedAngles.back();
    for (std::size_t i = 1; i < sortedAngles.size(); ++i)
        gap = std::max(gap, sortedAngles[i] - sortedAngles[i - 1]);
    return gap;
}

Outline randomStar(std::mt19937 &rng, double cx, double cy, double radius)
{
    std::uniform_int_distribution<int> count(4, 40);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = count(rng);
    std::vector<double> angles(n);
    // Star-shaped about the centre, hence simple, only when no gap between the directions
    // reaches half a turn.
    do {
        for (double &a : angles)
            a = unit(rng) * 2 * M_PI;
        std::sort(angles.begin(), angles.end());
    } while (largestGap(angles) >= M_PI);
    Outline outline;
    for (double a : angles) {
        const double r = radius * (0.3 + 0.7 * unit(rng));
        outline.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    outline.push_back(outline.front());
    return outline;
}

// Ray crossings to the right of p: odd inside.
bool holds(const Outline &o, const t_Point2D &p)
{
    bool inside = false;
    for (std::size_t i = 0; i + 1 < o.size(); ++i)
        if ((o[i].y > p.y) != (o[i + 1].y > p.y) &&
            o[i].x + (o[i + 1].x - o[i].x) * (p.y - o[i].y) / (o[i + 1].y - o[i].y) > p.x)
            inside = !inside;
    return inside;
}

bool outlinesMeet(const Outline &a, const Outline &b)
{
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        for (std::size_t j = 0; j + 1 < b.size(); ++j) {
            t_Point2D p;
            if (segmentIntersectionBoxed(a[i], a[i + 1], b[j], b[j + 1], &p) != SegmentsApart)
                return true;
        }
    return false;
}

bool relativelyNear(double got, double want)
{
    if (std::isinf(want))
        return got == want;
    return std::fabs(got - want) <= 1e-9 * std::max(1.0, std::fabs(want));
}

TEST(Clearance, MatchesTheTravelDistanceOnRandomSeparatePairs)
{
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> offset(-450.0, 450.0);
    int pairs = 0, blocked = 0;
    while (pairs < 300) {
        const Outline a = randomStar(rng, 0, 0, 200);
        const Outline b = randomStar(rng, offset(rng), offset(rng), 200);
        if (outlinesMeet(a, b) || holds(a, b[0]) || holds(b, a[0]))
            continue;
        ++pairs;
        for (int direction = 1; direction <= 4; ++direction) {
            const ChainAxis axis = direction <= 2 ? ChainsByY : ChainsByX;
            const std::vector<MonotoneChain> chainsA = buildChains(a, axis);
            const std::vector<MonotoneChain> chainsB = buildChains(b, axis);
            const double want = travelDistance(a, b, direction);
            if (!std::isinf(want))
                ++blocked;
            EXPECT_PRED2(relativelyNear, clearance(chainsA, chainsB, direction, true), want)
                << "pair " << pairs << " direction " << direction;
            EXPECT_PRED2(relativelyNear, clearance(chainsA, chainsB, direction, false),
                         smallestFacingGap(a, b, direction))
                << "pair " << pairs << " direction " << direction << " signed";
        }
    }
    EXPECT_GT(blocked, 300) << "most pairs have something in the way in some direction";
}

TEST(Clearance, TouchingGivesZeroAndOverlapIsIgnoredWhenAsked)
{
    const Outline a = square(0, 0, 10);
    auto chainsFor = [](const Outline &o, int direction) {
        return buildChains(o, direction <= 2 ? ChainsByY : ChainsByX);
    };
    struct Case {
        Outline b;
        int direction;
        double nonNegative;
        double signedGap;
    };
    const Case cases[] = {
        {box(10, 2, 20, 8), TowardsLargerX, 0.0, 0.0},
        {box(-5, 10, 5, 20), TowardsLargerY, 0.0, 0.0},
        {box(10, 2, 20, 8), TowardsSmallerX, kInfinity, -20.0},
        {box(13, 2, 20, 8), TowardsLargerX, 3.0, 3.0},
        {box(2, -9, 8, -4), TowardsSmallerY, 4.0, 4.0},
        // Overlapping by 5: only the far corners of the box's bottom edge lie ahead.
        {box(5, 2, 15, 8), TowardsLargerX, 5.0, -5.0},
        // Touching at one place does not hide a deeper overlap elsewhere from the signed gap.
        {{{10, 2}, {20, 2}, {20, 12}, {8, 12}, {8, 9}, {10, 9}, {10, 2}}, TowardsLargerX, 0.0,
         -2.0},
        // A pair far beyond 999,999 units keeps its true distance.
        {box(3e6, 2, 3e6 + 10, 8), TowardsLargerX, 3e6 - 10, 3e6 - 10},
        {box(30, 2, 40, 8), 7, kInfinity, kInfinity},
    };
    for (const Case &k : cases) {
        const auto chainsA = chainsFor(a, k.direction);
        const auto chainsB = chainsFor(k.b, k.direction);
        EXPECT_EQ(clearance(chainsA, chainsB, k.direction, true), k.nonNegative)
            << "direction " << k.direction << " to " << k.b[0].x << "," << k.b[0].y;
        EXPECT_EQ(clearance(chainsA, chainsB, k.direction, false), k.signedGap)
            << "direction " << k.direction << " to " << k.b[0].x << "," << k.b[0].y;
    }
}

} // namespace
