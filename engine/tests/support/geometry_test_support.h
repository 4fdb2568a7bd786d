// Small helpers shared by the geometry tests: point literals, printing, and a contour that
// frees itself.
#ifndef QRV_GEOMETRY_TEST_SUPPORT_H
#define QRV_GEOMETRY_TEST_SUPPORT_H

#include "polygon.h"

#include <algorithm>
#include <ostream>
#include <vector>

inline bool operator==(point_t a, point_t b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(point_t a, point_t b)
{
    return !(a == b);
}
inline std::ostream &operator<<(std::ostream &os, point_t p)
{
    return os << "(" << p.x << ", " << p.y << ")";
}

inline point_t pt(int32_t x, int32_t y)
{
    point_t p;
    p.x = x;
    p.y = y;
    return p;
}

inline std::vector<point_t> translated(std::vector<point_t> points, int32_t dx, int32_t dy)
{
    for (point_t &p : points) {
        p.x += dx;
        p.y += dy;
    }
    return points;
}

struct Contour {
    polygon_t p;
    Contour()
    {
        polygon_init(&p);
    }
    explicit Contour(const std::vector<point_t> &points)
    {
        polygon_init(&p);
        polygon_set_points(&p, (int32_t)points.size(), points.data());
    }
    ~Contour()
    {
        polygon_free(&p);
    }
    Contour(const Contour &) = delete;
    Contour &operator=(const Contour &) = delete;
    std::vector<point_t> points() const
    {
        return std::vector<point_t>(p.points, p.points + p.count);
    }
};

// ---- Brute-force reference for the exact predicates ------------------------------------------

// Orientation of (a, b, c) from the expanded products of raw coordinates, summed in 128 bits:
// a different formula from the ones under test. +1 counter-clockwise, -1 clockwise, 0 collinear.
inline int reference_orientation(point_t a, point_t b, point_t c)
{
    const __int128 v = (__int128)((int64_t)a.x * b.y) - (int64_t)a.y * b.x + (int64_t)b.x * c.y -
                       (int64_t)b.y * c.x + (int64_t)c.x * a.y - (int64_t)c.y * a.x;
    return (v > 0) - (v < 0);
}

inline bool reference_on_segment(point_t p, point_t a, point_t b)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Closed segments share a point: the textbook orientation test.
inline bool reference_intersect(point_t a0, point_t a1, point_t b0, point_t b1)
{
    const int d1 = reference_orientation(b0, b1, a0), d2 = reference_orientation(b0, b1, a1);
    const int d3 = reference_orientation(a0, a1, b0), d4 = reference_orientation(a0, a1, b1);
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    return (d1 == 0 && reference_on_segment(a0, b0, b1)) ||
           (d2 == 0 && reference_on_segment(a1, b0, b1)) ||
           (d3 == 0 && reference_on_segment(b0, a0, a1)) ||
           (d4 == 0 && reference_on_segment(b1, a0, a1));
}

#endif
