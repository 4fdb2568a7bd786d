// Small helpers shared by the geometry tests: point literals, printing, and a contour that
// frees itself.
#ifndef QRV_GEOMETRY_TEST_SUPPORT_H
#define QRV_GEOMETRY_TEST_SUPPORT_H

#include "polygon.h"

#include <ostream>
#include <vector>

// Point comparison, point printing and a self-freeing contour holder give the geometry tests plain
// values to build from and check against; Contour initialises its polygon before filling it and
// hands the points back as a vector.
inline bool operator==(point_t a, point_t b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(point_t a, point_t b) { return !(a == b); }
inline std::ostream &operator<<(std::ostream &os, point_t p) { return os << "(" << p.x << ", " << p.y << ")"; }

inline point_t pt(int32_t x, int32_t y)
{
    point_t p;
    p.x = x;
    p.y = y;
    return p;
}

struct Contour {
    polygon_t p;
    Contour() { polygon_init(&p); }
    explicit Contour(const std::vector<point_t> &points)
    {
        polygon_init(&p);
        polygon_set_points(&p, (int32_t)points.size(), points.data());
    }
    ~Contour() { polygon_free(&p); }
    // A copied holder would free the same point storage a second time.
    Contour(const Contour &) = delete;
    Contour &operator=(const Contour &) = delete;
    std::vector<point_t> points() const { return std::vector<point_t>(p.points, p.points + p.count); }
};

#endif
