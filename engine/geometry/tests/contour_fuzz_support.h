// Seeded random and degenerate contours for the repair and tracing fuzz tests: grid contours full
// of touching vertices and collinear overlaps, free points with fractional crossings, stars
// (figure eights and worse), spikes, doubled outlines, collinear runs and flat contours, at scales
// from a few micrometres (below the 25 micrometre cuts) to a metre.
#ifndef QRV_CONTOUR_FUZZ_SUPPORT_H
#define QRV_CONTOUR_FUZZ_SUPPORT_H

#include "chain_test_support.h"

#include <cmath>
#include <random>
#include <vector>

inline std::vector<point_t> fuzz_contour(std::mt19937 &rng, int kind)
{
    std::uniform_int_distribution<int> small(0, 10), count(3, 24), pick(0, 9);
    std::uniform_int_distribution<int> big(0, 1000000);
    std::vector<point_t> out;
    const int scale = kind % 3 == 0 ? 1000 : (kind % 3 == 1 ? 7 : 100);
    switch (kind % 8) {
    case 0: // grid contour with repeats and continued directions
    case 1:
        for (point_t p : random_grid_contour(rng, 10, 20))
            out.push_back(pt(p.x * scale, p.y * scale));
        break;
    case 2: { // free points
        const int n = count(rng);
        for (int i = 0; i < n; i++)
            out.push_back(pt(big(rng), big(rng)));
        break;
    }
    case 3: { // star: k points stepping by s around a circle (a figure eight and worse)
        const int k = 3 + pick(rng) % 7, s = 1 + pick(rng) % 3;
        const double r = 1000.0 * (1 + pick(rng));
        for (int i = 0; i < k; i++) {
            const double a = 2 * GEOM_PI * ((i * s) % k) / k;
            out.push_back(pt((int)std::lround(r * std::cos(a)), (int)std::lround(r * std::sin(a))));
        }
        break;
    }
    case 4: { // a rectangle with spikes going out and back along one line
        const int w = 10 * scale, h = 6 * scale;
        out = {pt(0, 0), pt(0, h), pt(w / 2, h), pt(w / 2, h + 4 * scale), pt(w / 2, h),
               pt(w, h), pt(w, 0), pt(w / 3, 0), pt(w / 3, -3 * scale), pt(w / 3, 0)};
        break;
    }
    case 5: { // an outline run twice, or run forward and partly back over itself
        const std::vector<point_t> base = random_grid_contour(rng, 10, 8);
        for (int rep = 0; rep < 2; rep++)
            for (point_t p : base)
                out.push_back(pt(p.x * scale, p.y * scale));
        if (pick(rng) < 5)
            out.resize(out.size() - 1 - pick(rng) % 3);
        break;
    }
    case 6: { // collinear runs and flat contours
        const int n = count(rng);
        const int dx = small(rng) - 5, dy = small(rng) - 5;
        for (int i = 0; i < n; i++) {
            const int t = small(rng);
            out.push_back(pt(t * dx * scale, t * dy * scale));
        }
        if (pick(rng) < 5)
            out.push_back(pt(small(rng) * scale, small(rng) * scale));
        break;
    }
    default: { // two loops touching at one point (a pinch) with random legs
        const int a = 1 + small(rng), b = 1 + small(rng), c = 1 + small(rng), d = 1 + small(rng);
        out = {pt(0, 0), pt(-a * scale, b * scale), pt(c * scale, d * scale), pt(0, 0),
               pt(b * scale, -c * scale), pt(-d * scale, -a * scale)};
        break;
    }
    }
    return out;
}

// How a closed contour crosses itself: 1 two edges crossing at a point inside both, 2 the
// outline passing through a vertex that lies inside another edge from one side of it to the
// other, 3 edges lying on one another over a length, 4 a spike (an edge running straight back);
// 0 when it does not. Touching is allowed: the outer boundary of a union pinches where two parts
// meet at a point. With a rounding allowance, crossings within that distance of a vertex are
// taken for the rounding of crossing points to the grid and not counted.
inline int contour_crossing_kind(const std::vector<point_t> &c, double rounding = 0)
{
    const size_t n = c.size();
    if (n < 3)
        return 0;
    auto dot = [](point_t o, point_t a, point_t b) {
        return (int64_t)(a.x - o.x) * (b.x - o.x) + (int64_t)(a.y - o.y) * (b.y - o.y);
    };
    // The crossing lies within `rounding` of a vertex when some end of either edge lies that
    // near the other edge.
    auto near_vertex = [&](point_t a0, point_t a1, point_t b0, point_t b1) {
        if (rounding <= 0)
            return false;
        auto distance = [](point_t p, point_t s0, point_t s1) {
            const double dx = (double)s1.x - s0.x, dy = (double)s1.y - s0.y, len = dx * dx + dy * dy;
            double t = len > 0 ? (((double)p.x - s0.x) * dx + ((double)p.y - s0.y) * dy) / len : 0;
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            return std::hypot(s0.x + t * dx - p.x, s0.y + t * dy - p.y);
        };
        return distance(b0, a0, a1) <= rounding || distance(b1, a0, a1) <= rounding ||
               distance(a0, b0, b1) <= rounding || distance(a1, b0, b1) <= rounding;
    };
    for (size_t i = 0; i < n; i++) {
        const point_t a0 = c[i], a1 = c[(i + 1) % n], a2 = c[(i + 2) % n];
        if (reference_orientation(a0, a1, a2) == 0 && dot(a1, a0, a2) > 0)
            return 4;
        for (size_t j = 0; j < n; j++) {
            if (j == i || (j + 1) % n == i || j == (i + 1) % n)
                continue;
            const point_t b0 = c[j], b1 = c[(j + 1) % n];
            const int o1 = reference_orientation(a0, a1, b0), o2 = reference_orientation(a0, a1, b1);
            const int o3 = reference_orientation(b0, b1, a0), o4 = reference_orientation(b0, b1, a1);
            if (o1 * o2 < 0 && o3 * o4 < 0 && !near_vertex(a0, a1, b0, b1))
                return 1;
            if (o1 == 0 && o2 == 0 && reference_intersect(a0, a1, b0, b1)) {
                const bool point_only = (a0 == b0 && dot(a0, a1, b1) <= 0) || (a0 == b1 && dot(a0, a1, b0) <= 0) ||
                                        (a1 == b0 && dot(a1, a0, b1) <= 0) || (a1 == b1 && dot(a1, a0, b0) <= 0);
                if (!point_only)
                    return 3;
            }
            // Vertex b1 inside edge a: the outline through it must stay on one side.
            if (o2 == 0 && b1 != a0 && b1 != a1 && reference_on_segment(b1, a0, a1)) {
                const int after = reference_orientation(a0, a1, c[(j + 2) % n]);
                if (o1 * after < 0)
                    return 2;
            }
        }
    }
    return 0;
}

// 1 when two edges of the contour (not neighbours) lie on one line and overlap over a length:
// the inputs whose outline may keep a zero-width hair.
inline bool has_collinear_overlap(const std::vector<point_t> &c)
{
    const size_t n = c.size();
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            const point_t a0 = c[i], a1 = c[(i + 1) % n], b0 = c[j], b1 = c[(j + 1) % n];
            if (a0 == a1 || b0 == b1 || reference_orientation(a0, a1, b0) != 0 || reference_orientation(a0, a1, b1) != 0)
                continue;
            int shared = 0;
            for (point_t p : {b0, b1})
                shared += reference_on_segment(p, a0, a1) && p != a0 && p != a1;
            for (point_t p : {a0, a1})
                shared += reference_on_segment(p, b0, b1) && p != b0 && p != b1;
            if (shared > 0 || (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0))
                return true;
        }
    }
    return false;
}

#endif
