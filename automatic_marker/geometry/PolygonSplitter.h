#ifndef QRV_POLYGONSPLITTER_H
#define QRV_POLYGONSPLITTER_H

#include <cstddef>
#include <vector>

namespace QRV {

// One outline point as the import feed hands outlines around (engine units).
struct PointXY {
    double x = 0.0;
    double y = 0.0;
};

inline bool exactlyEqual(const PointXY &a, const PointXY &b)
{
    return a.x == b.x && a.y == b.y;
}

// Cuts an outline at the line "compared coordinate == v" into the part below and the part
// above it. Points within kOnLineTolerance of the line belong to both halves. Each half comes
// out as a closed ring (first point repeated at the end) in outline order; the edges that join
// the pieces of a half run along the line.
//
// The outline is read as a closed ring. A caller's ring that does not repeat its first point
// is closed on construction: without that, the last vertex could silently drop out of a half.
class PolygonSplitter
{
public:
    static constexpr double kOnLineTolerance = 1e-5;

    PolygonSplitter(const PointXY *points, std::size_t count, double v);
    virtual ~PolygonSplitter();
    PolygonSplitter(const PolygonSplitter &) = delete;
    PolygonSplitter &operator=(const PolygonSplitter &) = delete;

    // Fills both halves (after finishLowerHalf for the lower one). Returns false, with both
    // halves empty, when the outline or the line holds a value that is not finite. An outline
    // of fewer than two points, or one that lies wholly on one side, leaves a half empty.
    // The splitter itself is not changed, so a second call gives the same halves.
    bool split(std::vector<PointXY> &lower, std::vector<PointXY> &upper) const;

    double splitValue() const { return m_value; }
    // Number of points of the (closed) ring the splitter works on.
    std::size_t pointCount() const { return m_points.size(); }

    // Tests on point i, counted from 1.
    bool isOnLine(std::size_t i) const;
    bool isAbove(std::size_t i) const;
    bool isBelow(std::size_t i) const;
    double crossingRatio(std::size_t i) const;

protected:
    const PointXY &point(std::size_t i) const { return m_points[i - 1]; }

    virtual double coordinate(std::size_t i) const = 0;
    virtual double otherCoordinate(std::size_t i) const = 0;
    // point holds point i on entry; on return it is where the edge from point i-1 to point i
    // meets the line.
    virtual void crossingPoint(std::size_t i, PointXY &point) const = 0;
    virtual void finishLowerHalf(std::vector<PointXY> &list) const = 0;

private:
    std::vector<PointXY> m_points;
    double m_value;
};

// Splits at a horizontal line. The lower half is handed out folded over the line onto the
// upper side and travelled in its original direction, which is how a piece lies on a folded
// spread.
class PolygonSplitterY : public PolygonSplitter
{
public:
    PolygonSplitterY(const PointXY *points, std::size_t count, double v);

protected:
    double coordinate(std::size_t i) const override;
    double otherCoordinate(std::size_t i) const override;
    void crossingPoint(std::size_t i, PointXY &point) const override;
    void finishLowerHalf(std::vector<PointXY> &list) const override;

private:
    bool m_mirrorLower;
};

// New outlines with y (or x) mirrored about v, in the same order. The formula c + (v - c) * 2
// is kept as is so that mirrored outlines match earlier results to the last bit.
std::vector<PointXY> mirrorPointsY(const PointXY *points, std::size_t count, double v);
std::vector<PointXY> mirrorPointsX(const PointXY *points, std::size_t count, double v);

} // namespace QRV

#endif
