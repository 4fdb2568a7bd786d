#include "layout_check.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

namespace bg = boost::geometry;

namespace layout_check {

namespace {

using BgPoint = bg::model::d2::point_xy<double>;
using BgPolygon = bg::model::polygon<BgPoint>;
using BgMulti = bg::model::multi_polygon<BgPolygon>;

// Points per full circle where a shrunk outline turns round a concave corner. The chords lie
// inside the arc, so the shrink is never larger than the exact one by more than a fraction of a
// micrometre, which the extra micrometre absorbs.
constexpr int kCirclePoints = 72;

void append_ring(const std::vector<Point> &points, const Pose &pose,
                 bg::model::ring<BgPoint> &ring)
{
    for (const Point &p : points) {
        const Point q = apply_pose(pose, p);
        ring.push_back(BgPoint(q.x, q.y));
    }
    if (!points.empty()) {
        const Point q = apply_pose(pose, points.front());
        ring.push_back(BgPoint(q.x, q.y));
    }
}

BgPolygon placed_polygon(const Outline &outline, const Pose &pose)
{
    BgPolygon polygon;
    append_ring(outline.boundary, pose, polygon.outer());
    for (const std::vector<Point> &hole : outline.holes) {
        polygon.inners().emplace_back();
        append_ring(hole, pose, polygon.inners().back());
    }
    bg::correct(polygon);
    return polygon;
}

// Boxes are taken by hand: Boost's envelope leaves its start box to the optimiser's guesswork
// (maybe-uninitialised warnings at -O1 and above).
struct Box {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    void add(const BgPoint &p)
    {
        min_x = std::min(min_x, p.x());
        min_y = std::min(min_y, p.y());
        max_x = std::max(max_x, p.x());
        max_y = std::max(max_y, p.y());
    }
    bool meets(const Box &o) const
    {
        return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
    }
};

Box box_of(const BgMulti &multi)
{
    Box box;
    for (const BgPolygon &polygon : multi)
        for (const BgPoint &p : polygon.outer())
            box.add(p);
    return box;
}

BgMulti shrink(const BgPolygon &polygon, double distance)
{
    BgMulti out;
    if (distance <= 0) {
        out.push_back(polygon);
        return out;
    }
    bg::buffer(polygon, out, bg::strategy::buffer::distance_symmetric<double>(-distance),
               bg::strategy::buffer::side_straight(),
               bg::strategy::buffer::join_round(kCirclePoints),
               bg::strategy::buffer::end_flat(),
               bg::strategy::buffer::point_circle(kCirclePoints));
    return out;
}

// The band of width g outside a ring of a placed outline, as the engine's bevelled offset by g
// adds it: one quadrilateral per edge and two triangles per convex corner, each convex. The
// material lies to the right of every ring as Boost orders them (the outer ring clockwise, holes
// counter-clockwise), so the band of a hole lies inside the hole.
void add_band(const bg::model::ring<BgPoint> &ring, double g, std::vector<BgPolygon> &band)
{
    const size_t n = ring.size() > 0 ? ring.size() - 1 : 0; // the ring repeats its first point
    if (n < 3)
        return;
    auto unit_normal = [&](size_t i, double &nx, double &ny) {
        const BgPoint &a = ring[i], &b = ring[(i + 1) % n];
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        const double l = std::hypot(dx, dy);
        // Material on the right of a -> b: the outside lies to the left.
        nx = l > 0 ? -dy / l : 0;
        ny = l > 0 ? dx / l : 0;
    };
    auto convex = [&](std::vector<BgPoint> points) {
        BgPolygon p;
        for (const BgPoint &q : points)
            p.outer().push_back(q);
        p.outer().push_back(points.front());
        bg::correct(p);
        band.push_back(p);
    };
    for (size_t i = 0; i < n; i++) {
        double nx, ny;
        unit_normal(i, nx, ny);
        const BgPoint &a = ring[i], &b = ring[(i + 1) % n];
        if (nx == 0 && ny == 0)
            continue;
        convex({a, b, BgPoint(b.x() + g * nx, b.y() + g * ny),
                BgPoint(a.x() + g * nx, a.y() + g * ny)});
        // The corner at b, between this edge and the next.
        double mx, my;
        unit_normal((i + 1) % n, mx, my);
        const BgPoint &c = ring[(i + 2) % n];
        const double turn = (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
        if (turn >= 0 || (mx == 0 && my == 0)) // convex corners turn right
            continue;
        const double sx = nx + mx, sy = ny + my, ls = std::hypot(sx, sy);
        if (ls == 0)
            continue;
        const BgPoint tip(b.x() + g * sx / ls, b.y() + g * sy / ls);
        convex({b, BgPoint(b.x() + g * nx, b.y() + g * ny), tip});
        convex({b, tip, BgPoint(b.x() + g * mx, b.y() + g * my)});
    }
}

// The band of width g round a placed outline, with the box of each of its pieces.
struct Band {
    std::vector<BgPolygon> pieces;
    std::vector<Box> boxes;
    Box box;
};

Band band_of(const BgPolygon &polygon, double g)
{
    Band band;
    add_band(polygon.outer(), g, band.pieces);
    for (const auto &hole : polygon.inners())
        add_band(hole, g, band.pieces);
    for (const BgPolygon &p : band.pieces) {
        Box box;
        for (const BgPoint &q : p.outer()) {
            box.add(q);
            band.box.add(q);
        }
        band.boxes.push_back(box);
    }
    return band;
}

// The area of the shrunk outline within the band.
double area_within(const Band &band, const BgMulti &shrunk, const Box &box)
{
    double area = 0;
    if (!band.box.meets(box))
        return 0;
    for (size_t k = 0; k < band.pieces.size(); k++) {
        if (!band.boxes[k].meets(box))
            continue;
        BgMulti common;
        bg::intersection(band.pieces[k], shrunk, common);
        area += bg::area(common);
    }
    return area;
}

} // namespace

Point apply_pose(const Pose &pose, Point p)
{
    if (pose.flip_a)
        p.x = -p.x;
    if (pose.flip_b)
        p.y = -p.y;
    const double radians = pose.angle * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    return Point{p.x * c - p.y * s + pose.x, p.x * s + p.y * c + pose.y};
}

OwnPhase own_frame_phase(const Pose &pose, Point p, bool y_axis, double line, double repeat)
{
    const Point at = apply_pose(pose, p);
    OwnPhase out;
    double sign = 0;
    for (int axis = 0; axis < 2 && out.axis < 0; axis++) {
        const Point step = apply_pose(pose, {p.x + (axis == 0 ? 1 : 0), p.y + (axis == 1 ? 1 : 0)});
        const double along = y_axis ? step.y - at.y : step.x - at.x;
        if (std::fabs(std::fabs(along) - 1) < 1e-6) {
            out.axis = axis;
            sign = along;
        }
    }
    const double r = std::fmod(sign * ((y_axis ? at.y : at.x) - line), repeat);
    out.phase = r < 0 ? r + repeat : r;
    return out;
}

double outline_area(const Outline &outline)
{
    return bg::area(placed_polygon(outline, Pose()));
}

Report check_layout(const std::vector<Piece> &pieces, const Marker &marker)
{
    Report report;
    const double t = marker.overlap;
    std::vector<int> placed;
    std::vector<BgMulti> shrunk;
    std::vector<Box> boxes;
    std::vector<Band> bands;
    const double g = marker.gap > t / 2 ? marker.gap - t / 2 : 0;
    for (int i = 0; i < (int)pieces.size(); i++) {
        const Piece &piece = pieces[(size_t)i];
        if (!piece.placed || piece.outline.boundary.size() < 3) {
            report.missing.push_back(i);
            continue;
        }
        const BgPolygon polygon = placed_polygon(piece.outline, piece.pose);
        report.placed_area += bg::area(polygon);
        Box box;
        for (const BgPoint &p : polygon.outer())
            box.add(p);
        if (box.min_x < -t || box.min_y < -t || box.max_x > marker.length + t ||
            box.max_y > marker.width + t)
            report.outside.push_back(i);
        placed.push_back(i);
        shrunk.push_back(shrink(polygon, t / 2 + 1));
        boxes.push_back(box_of(shrunk.back()));
        if (g > 0)
            bands.push_back(band_of(polygon, g));
    }
    for (size_t a = 0; a < placed.size(); a++) {
        for (size_t b = a + 1; b < placed.size(); b++) {
            if (shrunk[a].empty() || shrunk[b].empty() || !boxes[a].meets(boxes[b]))
                continue;
            BgMulti common;
            bg::intersection(shrunk[a], shrunk[b], common);
            const double area = bg::area(common);
            if (area > 0)
                report.overlaps.push_back(Overlap{placed[a], placed[b], area});
        }
    }
    for (size_t a = 0; g > 0 && a < placed.size(); a++) {
        for (size_t b = a + 1; b < placed.size(); b++) {
            if (shrunk[a].empty() || shrunk[b].empty())
                continue;
            const double into_a = area_within(bands[a], shrunk[b], boxes[b]);
            if (into_a <= 0)
                continue;
            const double into_b = area_within(bands[b], shrunk[a], boxes[a]);
            if (into_b > 0)
                report.too_close.push_back(
                    Overlap{placed[a], placed[b], std::min(into_a, into_b)});
        }
    }
    return report;
}

std::string describe(const Report &report, const std::vector<Piece> &pieces)
{
    std::ostringstream out;
    auto name = [&](int i) {
        const std::string &n = pieces[(size_t)i].name;
        return n.empty() ? "piece " + std::to_string(i) : n;
    };
    for (int i : report.missing)
        out << name(i) << ": not placed\n";
    for (const Overlap &o : report.overlaps)
        out << name(o.first) << " and " << name(o.second) << ": overlap of " << o.area
            << " square micrometres\n";
    for (const Overlap &o : report.too_close)
        out << name(o.first) << " and " << name(o.second) << ": closer than the gap ("
            << o.area << " square micrometres within it)\n";
    for (int i : report.outside)
        out << name(i) << ": beyond the marker\n";
    return out.str();
}

} // namespace layout_check
