/*
 * Cuts a closed ring of points at a line of constant coordinate and gathers the pieces into a
 * lower and an upper ring. split() drives the work: it walks the ring in runs and asks virtual
 * hooks for the compared coordinate, the point where an edge meets the line and the last treatment
 * of the lower half. PolygonSplitterY supplies these hooks for a horizontal line. The mirror
 * functions work on plain point arrays without a splitter.
 */
#include "PolygonSplitter.h"

#include <algorithm>
#include <cmath>

namespace QRV {

PolygonSplitter::PolygonSplitter(const PointXY *points, std::size_t count, double v)
    : m_value(v)
{
    if (points != nullptr && count > 0) {
        m_points.assign(points, points + count);
        // A lone point equals itself and is not doubled; split() then leaves both halves empty.
        if (!exactlyEqual(m_points.front(), m_points.back()))
            m_points.push_back(m_points.front());
    }
}

PolygonSplitter::~PolygonSplitter() = default;

bool PolygonSplitter::isOnLine(std::size_t i) const
{
    return std::fabs(m_value - coordinate(i)) <= kOnLineTolerance;
}

bool PolygonSplitter::isAbove(std::size_t i) const
{
    return coordinate(i) > m_value;
}

bool PolygonSplitter::isBelow(std::size_t i) const
{
    return coordinate(i) < m_value;
}

double PolygonSplitter::crossingRatio(std::size_t i) const
{
    // Measured back from point i: coordinates 0 then 10 with v at 4 give (10 - 4) / (10 - 0) =
    // 0.6. Needs i of at least 2 and two differing coordinates.
    return (coordinate(i) - m_value) / (coordinate(i) - coordinate(i - 1));
}

// A crossing point is not repeated when the half already ends on exactly that point.
static void addCrossing(std::vector<PointXY> &half, const PointXY &p)
{
    if (!half.empty() && exactlyEqual(half.back(), p))
        return;
    half.push_back(p);
}

static void closeRing(std::vector<PointXY> &half)
{
    if (!half.empty() && !exactlyEqual(half.front(), half.back()))
        half.push_back(half.front());
}

bool PolygonSplitter::split(std::vector<PointXY> &lower, std::vector<PointXY> &upper) const
{
    lower.clear();
    upper.clear();
    // A value that is not finite is neither on, above nor below the line: the runs below would
    // stop making progress.
    if (!std::isfinite(m_value))
        return false;
    for (const PointXY &p : m_points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
    }

    const std::size_t n = m_points.size();
    lower.reserve(n + n / 2);
    upper.reserve(n + n / 2);
    std::size_t i = 1;
    // Point n repeats point 1, so it never opens an on-line or an upper run; the closing below
    // puts point 1 where point n would have gone.
    while (n >= 2 && i < n) {
        while (i < n && isOnLine(i)) {
            lower.push_back(point(i));
            upper.push_back(point(i));
            i++;
        }
        if (i < n && isAbove(i)) {
            while (i <= n && isAbove(i))
                upper.push_back(point(i++));
        } else if (i <= n && isBelow(i)) {
            while (i <= n && isBelow(i))
                lower.push_back(point(i++));
        }
        // After a run that took in point n, i is n + 1 and no edge is left to cut.
        if (i <= n && !isOnLine(i)) {
            PointXY crossing = point(i);
            crossingPoint(i, crossing);
            addCrossing(lower, crossing);
            addCrossing(upper, crossing);
        }
    }

    closeRing(upper);
    closeRing(lower);
    finishLowerHalf(lower);
    return true;
}

PolygonSplitterY::PolygonSplitterY(const PointXY *points, std::size_t count, double v)
    : PolygonSplitter(points, count, v), m_mirrorLower(true)
{
}

double PolygonSplitterY::coordinate(std::size_t i) const
{
    return point(i).y;
}

double PolygonSplitterY::otherCoordinate(std::size_t i) const
{
    return point(i).x;
}

void PolygonSplitterY::crossingPoint(std::size_t i, PointXY &p) const
{
    const double v = splitValue();
    // Set to v itself, not interpolated, so the fold in finishLowerHalf() leaves a crossing where
    // it is.
    p.y = v;
    const double t = crossingRatio(i);
    // Relies on p still holding the x of point i: from x 0 to x 20 at ratio 0.6 this gives 20 - 20
    // * 0.6 = 8.
    p.x = p.x - (p.x - otherCoordinate(i - 1)) * t;
}

void PolygonSplitterY::finishLowerHalf(std::vector<PointXY> &list) const
{
    if (!m_mirrorLower)
        return;
    const double v = splitValue();
    for (PointXY &p : list)
        p.y = p.y + (v - p.y) * 2;
    // Mirroring flips the turning direction and the reversal restores it; the ring, closed
    // beforehand, stays closed.
    std::reverse(list.begin(), list.end());
}

// The member pointer picks the axis. With v at 5, a value of 2 becomes 2 + 3 * 2 = 8. The order
// stays, so the turning direction flips.
static std::vector<PointXY> mirrored(const PointXY *points, std::size_t count, double v,
                                     double PointXY::*coordinate)
{
    std::vector<PointXY> result;
    if (points == nullptr)
        return result;
    result.assign(points, points + count);
    for (PointXY &p : result)
        p.*coordinate = p.*coordinate + (v - p.*coordinate) * 2;
    return result;
}

std::vector<PointXY> mirrorPointsY(const PointXY *points, std::size_t count, double v)
{
    return mirrored(points, count, v, &PointXY::y);
}

std::vector<PointXY> mirrorPointsX(const PointXY *points, std::size_t count, double v)
{
    return mirrored(points, count, v, &PointXY::x);
}

} // namespace QRV
