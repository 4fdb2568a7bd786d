/*
 * Builds a Boost polygon from each flat coordinate list, refuses those still invalid after
 * correction, and sums the area of the pieces their intersection yields.
 */
#include "OutlineOverlap.h"

#include <exception>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

namespace bg = boost::geometry;

namespace QRV {

namespace {

using Point = bg::model::d2::point_xy<double>;
using Polygon = bg::model::polygon<Point>;
using MultiPolygon = bg::model::multi_polygon<Polygon>;

// False when the outline is not one the intersection can work on.
bool toPolygon(const std::vector<double> &flat, Polygon &polygon)
{
    // Testing i + 1 skips an unpaired last value and cannot wrap on an empty list.
    for (size_t i = 0; i + 1 < flat.size(); i += 2)
        polygon.outer().push_back(Point(flat[i], flat[i + 1]));
    // Closes the ring and turns it clockwise, as this polygon type expects; a triangle then holds
    // 4 points.
    bg::correct(polygon);
    return polygon.outer().size() >= 4 && bg::is_valid(polygon);
}

} // namespace

double sharedArea(const std::vector<double> &a, const std::vector<double> &b)
{
    try {
        Polygon pa, pb;
        if (!toPolygon(a, pa) || !toPolygon(b, pb))
            return -1.0;
        MultiPolygon shared;
        bg::intersection(pa, pb, shared);
        // An empty collection gives 0, which stays distinct from the -1 of failure.
        return bg::area(shared);
    } catch (const std::exception &) {
        return -1.0;
    }
}

} // namespace QRV
