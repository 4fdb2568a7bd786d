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

// A self-intersection other than two vertices meeting exactly: edges crossing, a vertex on
// another edge, edges lying on one another, or a spike (an edge running straight back).
inline bool has_proper_self_intersection(const std::vector<point_t> &c)
{
    const size_t n = c.size();
    if (n < 3)
        return false;
    for (size_t i = 0; i < n; i++) {
        const point_t a0 = c[i], a1 = c[(i + 1) % n], a2 = c[(i + 2) % n];
        if (reference_orientation(a0, a1, a2) == 0 &&
            (int64_t)(a1.x - a0.x) * (a2.x - a1.x) + (int64_t)(a1.y - a0.y) * (a2.y - a1.y) < 0)
            return true;
        for (size_t j = i + 2; j < n; j++) {
            if (i == 0 && j == n - 1)
                continue;
            const point_t b0 = c[j], b1 = c[(j + 1) % n];
            if (!reference_intersect(a0, a1, b0, b1))
                continue;
            // Allowed only when the segments share exactly one point that is an end of both.
            const bool parallel = reference_orientation(a0, a1, b0) == 0 && reference_orientation(a0, a1, b1) == 0;
            const bool shared_end = a0 == b0 || a0 == b1 || a1 == b0 || a1 == b1;
            if (parallel || !shared_end)
                return true;
            const point_t shared = (a0 == b0 || a0 == b1) ? a0 : a1;
            const point_t other_a = shared == a0 ? a1 : a0, other_b = shared == b0 ? b1 : b0;
            if (reference_orientation(shared, other_a, other_b) == 0 &&
                (int64_t)(other_a.x - shared.x) * (other_b.x - shared.x) +
                        (int64_t)(other_a.y - shared.y) * (other_b.y - shared.y) > 0)
                return true; // they leave the shared point along one ray
            if (reference_on_segment(other_b, a0, a1) && reference_orientation(a0, a1, other_b) == 0)
                return true;
        }
    }
    return false;
}

#endif
