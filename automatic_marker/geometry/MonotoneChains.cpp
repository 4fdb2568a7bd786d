#include "MonotoneChains.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace QRV {

namespace {

// Positions closer than this count as the same place on an outline.
constexpr double kPositionTolerance = 1e-10;

double coordinateOf(const t_Point2D &p, ChainAxis axis)
{
    return axis == ChainsByX ? p.x : p.y;
}

MonotoneChain chainOfRun(const Outline &outline, int runStart, int runEnd, bool rising)
{
    MonotoneChain chain;
    chain.outline = &outline;
    chain.start = rising ? runStart : runEnd;
    chain.end = rising ? runEnd : runStart;
    chain.step = rising ? 1 : -1;
    return chain;
}

// The current edge of a chain during the sweep, from the vertex at `at` one step on.
struct ChainCursor {
    explicit ChainCursor(const MonotoneChain &c) : chain(c), at(c.start) {}

    const t_Point2D &edgeStart() const { return (*chain.outline)[at]; }
    const t_Point2D &edgeEnd() const { return (*chain.outline)[endIndex()]; }
    int endIndex() const { return at + chain.step; }
    bool atLastEdge() const { return endIndex() == chain.end; }
    void advance() { at += chain.step; }

    const MonotoneChain &chain;
    int at;
};

double snappedParameter(double v)
{
    if (std::fabs(v) <= kPositionTolerance)
        return 0.0;
    if (std::fabs(v - 1.0) <= kPositionTolerance)
        return 1.0;
    return v;
}

// The position of a point at parameter v from the end of the cursor's edge back to its start.
double positionOnChain(const ChainCursor &c, double v)
{
    const double position = c.endIndex() - snappedParameter(v) * c.chain.step;
    const int lastIndex = static_cast<int>(c.chain.outline->size()) - 1;
    return position == lastIndex ? 0.0 : position;
}

bool isWhole(double v)
{
    return std::round(v) == v;
}

} // namespace

t_Pt_Intersection_Polyg::t_Pt_Intersection_Polyg(const t_Pt_Intersection_Polyg &other)
    : t_Point2D(other), posA(other.posA), posB(other.posB)
{
}

t_Pt_Intersection_Polyg &t_Pt_Intersection_Polyg::operator=(const t_Pt_Intersection_Polyg &other)
{
    t_Point2D::operator=(other);
    posA = other.posA;
    posB = other.posB;
    nextA = nullptr;
    nextB = nullptr;
    return *this;
}

t_Pt_Intersection_Polyg::t_Pt_Intersection_Polyg(const t_Point2D &p, double positionA,
                                                 double positionB)
    : t_Point2D(p), posA(positionA), posB(positionB)
{
}

t_Pt_Intersection_Polyg::t_Pt_Intersection_Polyg(const t_Point2D &p, double positionA,
                                                 double positionB,
                                                 t_Pt_Intersection_Polyg *linkA,
                                                 t_Pt_Intersection_Polyg *linkB)
    : t_Point2D(p), posA(positionA), posB(positionB), nextA(linkA), nextB(linkB)
{
}

std::vector<MonotoneChain> buildChains(const Outline &outline, ChainAxis axis)
{
    std::vector<MonotoneChain> chains;
    const int n = static_cast<int>(outline.size());
    if (n < 2)
        return chains;
    auto rises = [&](int i) {
        return coordinateOf(outline[i + 1], axis) > coordinateOf(outline[i], axis);
    };
    bool rising = rises(0);
    int runStart = 0;
    for (int i = 1; i <= n - 2; ++i) {
        if (rises(i) != rising) {
            chains.push_back(chainOfRun(outline, runStart, i, rising));
            runStart = i;
            rising = !rising;
        }
    }
    chains.push_back(chainOfRun(outline, runStart, n - 1, rising));
    return chains;
}

void intersectChains(const MonotoneChain &chainA, const MonotoneChain &chainB,
                     IntersectionList &records)
{
    if (chainA.start == chainA.end || chainB.start == chainB.end)
        return;
    // Each edge of A meets the window of B's edges whose x ranges reach into its own, ends
    // included. A sweep that stepped both chains at once where their edges end at one x would
    // pass over the rest of a run of edges at that x (a vertical stretch cut by vertices).
    ChainCursor a(chainA);
    ChainCursor first(chainB);
    for (;;) {
        while (first.edgeEnd().x < a.edgeStart().x) {
            if (first.atLastEdge())
                return;
            first.advance();
        }
        for (ChainCursor b = first; b.edgeStart().x <= a.edgeEnd().x; b.advance()) {
            t_Point2D p, q;
            double s1 = 0.0, s2 = 0.0, u1 = 0.0, u2 = 0.0;
            // Each edge from its end back to its start, so that s and u count from the ends.
            const int relation = segmentOverlap(p, a.edgeEnd(), b.edgeEnd(), a.edgeStart(),
                                                b.edgeStart(), q, s1, s2, u1, u2);
            if (relation == SegmentsCross || relation == SegmentsOverlap)
                records.push_back(std::make_unique<t_Pt_Intersection_Polyg>(
                    p, positionOnChain(a, s1), positionOnChain(b, u1)));
            if (relation == SegmentsOverlap)
                records.push_back(std::make_unique<t_Pt_Intersection_Polyg>(
                    q, positionOnChain(a, s2), positionOnChain(b, u2)));
            if (b.atLastEdge())
                break;
        }
        if (a.atLastEdge())
            return;
        a.advance();
    }
}

void findIntersections(IntersectionList &records, const std::vector<MonotoneChain> &chainsA,
                       const std::vector<MonotoneChain> &chainsB)
{
    for (const MonotoneChain &chainA : chainsA)
        for (const MonotoneChain &chainB : chainsB)
            intersectChains(chainA, chainB, records);
}

void t_Epurateur_Inter_Redondantes::purge(IntersectionList &records) const
{
    const std::size_t n = records.size();
    if (n < 2)
        return;
    sortRecords(records);

    std::vector<bool> keep(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        const t_Pt_Intersection_Polyg &r = *records[i];
        const t_Pt_Intersection_Polyg &next = *records[(i + 1) % n];
        const t_Pt_Intersection_Polyg &prev = *records[(i + n - 1) % n];
        const double k = position(r);
        if (i == n - 1 && k - position(*records[0]) <= kPositionTolerance) {
            // Every record stands for the same place: the wrap-around would otherwise find
            // the last one equal to the first and leave none.
            keep[i] = true;
            continue;
        }
        if (std::fabs(k - position(next)) <= kPositionTolerance)
            continue;
        if (isWhole(k)) {
            keep[i] = true;
            continue;
        }
        // A predecessor at the same place (within the tolerance that just dropped it) does
        // not count against this record; compared exactly, two copies of one crossing whose
        // positions differ in the last bits would both go.
        const bool apartFromNext = distance(r, next) > kPositionTolerance;
        const bool apartFromPrev = distance(r, prev) > kPositionTolerance ||
                                   std::fabs(position(prev) - k) <= kPositionTolerance;
        keep[i] = apartFromNext && apartFromPrev;
    }

    IntersectionList kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i])
            kept.push_back(std::move(records[i]));
    records = std::move(kept);
}

void t_Epurateur_Index_1::sortRecords(IntersectionList &records) const
{
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &l, const auto &r) { return l->posA < r->posA; });
}

double t_Epurateur_Index_1::position(const t_Pt_Intersection_Polyg &record) const
{
    return record.posA;
}

void t_Epurateur_Index_2::sortRecords(IntersectionList &records) const
{
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &l, const auto &r) { return l->posB < r->posB; });
}

double t_Epurateur_Index_2::position(const t_Pt_Intersection_Polyg &record) const
{
    return record.posB;
}

void purge(IntersectionList &records)
{
    t_Epurateur_Index_1().purge(records);
    t_Epurateur_Index_2().purge(records);
}

void link(IntersectionList &records)
{
    const std::size_t n = records.size();
    if (n == 0)
        return;
    t_Epurateur_Index_1().sortRecords(records);
    for (std::size_t i = 0; i < n; ++i)
        records[i]->nextA = records[(i + 1) % n].get();
    t_Epurateur_Index_2().sortRecords(records);
    for (std::size_t i = 0; i < n; ++i)
        records[i]->nextB = records[(i + 1) % n].get();
}

namespace {

// A chain's vertices in its order, as (coordinate along the chain, coordinate measured).
struct ChainPoint {
    double u;
    double w;
};

std::vector<ChainPoint> chainPoints(const MonotoneChain &chain, bool alongY)
{
    std::vector<ChainPoint> points;
    for (int i = chain.start;; i += chain.step) {
        const t_Point2D &p = (*chain.outline)[i];
        points.push_back(alongY ? ChainPoint{p.y, p.x} : ChainPoint{p.x, p.y});
        if (i == chain.end)
            break;
    }
    return points;
}

// The measured coordinate of edge e1-e2 at u; across the line of measure, the end that makes
// the gap smaller (lowest when the edge is ahead of the mover, highest when behind).
double edgeValueAt(const ChainPoint &e1, const ChainPoint &e2, double u, bool lowest)
{
    if (std::fabs(e1.u - e2.u) <= kZeroTolerance)
        return lowest ? std::min(e1.w, e2.w) : std::max(e1.w, e2.w);
    return e1.w + (e2.w - e1.w) * (u - e1.u) / (e2.u - e1.u);
}

struct GapSearch {
    bool nonNegativeOnly;
    double best = std::numeric_limits<double>::infinity();

    void offer(double gap)
    {
        if (isZero6(gap))
            gap = 0.0;
        if (nonNegativeOnly && gap < 0.0)
            return;
        best = std::min(best, gap);
    }
    // With only non-negative gaps, 0 cannot be beaten.
    bool finished() const { return nonNegativeOnly && best == 0.0; }
};

// Offers the gap from every vertex of `from` to the edges of `to` across from it. The gap is
// sign * (w of the mover's obstacle - w of the mover); fromIsMover says whether `from` belongs
// to the moving outline.
void offerVertexGaps(const std::vector<ChainPoint> &from, const std::vector<ChainPoint> &to,
                     int sign, bool fromIsMover, GapSearch &search)
{
    if (to.size() < 2)
        return;
    // The gap gets smaller with a smaller obstacle value when sign is +1 and the edge is the
    // obstacle's, or with a larger mover value likewise.
    const bool lowest = fromIsMover ? sign > 0 : sign < 0;
    std::size_t first = 0;
    for (const ChainPoint &p : from) {
        while (first + 1 < to.size() && to[first + 1].u < p.u)
            ++first;
        for (std::size_t j = first; j + 1 < to.size() && to[j].u <= p.u; ++j) {
            if (to[j + 1].u < p.u)
                continue;
            const double w = edgeValueAt(to[j], to[j + 1], p.u, lowest);
            search.offer(fromIsMover ? sign * (w - p.w) : sign * (p.w - w));
            if (search.finished())
                return;
        }
    }
}

} // namespace

double clearance(const std::vector<MonotoneChain> &chainsA,
                 const std::vector<MonotoneChain> &chainsB, int direction,
                 bool nonNegativeOnly)
{
    int stepA = 0;
    int sign = 0;
    switch (direction) {
    case TowardsSmallerX: stepA = -1; sign = -1; break;
    case TowardsLargerX: stepA = 1; sign = 1; break;
    case TowardsSmallerY: stepA = 1; sign = -1; break;
    case TowardsLargerY: stepA = -1; sign = 1; break;
    default: return std::numeric_limits<double>::infinity();
    }
    const bool alongY = direction == TowardsSmallerX || direction == TowardsLargerX;

    GapSearch search{nonNegativeOnly};
    for (const MonotoneChain &chainA : chainsA) {
        if (chainA.step != stepA)
            continue;
        const std::vector<ChainPoint> a = chainPoints(chainA, alongY);
        for (const MonotoneChain &chainB : chainsB) {
            if (chainB.step != -stepA)
                continue;
            const std::vector<ChainPoint> b = chainPoints(chainB, alongY);
            offerVertexGaps(a, b, sign, true, search);
            if (!search.finished())
                offerVertexGaps(b, a, sign, false, search);
            if (search.finished())
                return search.best;
        }
    }
    return search.best;
}

} // namespace QRV
