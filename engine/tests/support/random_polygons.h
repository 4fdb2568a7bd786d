// Seeded random simple polygons for the decomposition tests, all clockwise (y up), and exact
// brute-force measures to check decompositions against: doubled areas, convexity, overlap of
// two convex rings, and the hull of a point set.
#ifndef QRV_RANDOM_POLYGONS_H
#define QRV_RANDOM_POLYGONS_H

#include "geometry_test_support.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

typedef std::vector<point_t> Ring;

// Twice the signed area (positive counter-clockwise), exact.
inline __int128 ring_area2(const Ring &r)
{
    __int128 s = 0;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        s += (__int128)a.x * b.y - (__int128)a.y * b.x;
    }
    return s;
}

// No two edges that share no vertex meet, adjacent edges meet only at their common vertex and
// no point repeats.
inline bool ring_is_simple(const Ring &r)
{
    const size_t n = r.size();
    if (n < 3)
        return false;
    std::set<std::pair<int, int>> seen;
    for (const point_t &p : r) {
        if (!seen.insert(std::make_pair(p.x, p.y)).second)
            return false;
    }
    for (size_t i = 0; i < n; i++) {
        const point_t a0 = r[i], a1 = r[(i + 1) % n];
        for (size_t j = i + 1; j < n; j++) {
            const point_t b0 = r[j], b1 = r[(j + 1) % n];
            const bool adjacent = j == i + 1 || (i == 0 && j == n - 1);
            if (!adjacent) {
                if (reference_intersect(a0, a1, b0, b1))
                    return false;
                continue;
            }
            // adjacent edges: they must not overlap beyond the shared vertex
            const point_t shared = j == i + 1 ? a1 : a0;
            const point_t other_a = j == i + 1 ? a0 : a1, other_b = j == i + 1 ? b1 : b0;
            if (reference_orientation(other_a, shared, other_b) == 0) {
                const int64_t dx1 = (int64_t)other_a.x - shared.x,
                              dy1 = (int64_t)other_a.y - shared.y;
                const int64_t dx2 = (int64_t)other_b.x - shared.x,
                              dy2 = (int64_t)other_b.y - shared.y;
                if (dx1 * dx2 + dy1 * dy2 > 0)
                    return false;
            }
        }
    }
    return true;
}

inline Ring clockwise(Ring r)
{
    if (ring_area2(r) > 0)
        std::reverse(r.begin(), r.end());
    return r;
}

// A square of the given side with a corner at the origin, clockwise.
inline Ring square(int32_t side)
{
    return {pt(0, 0), pt(0, side), pt(side, side), pt(side, 0)};
}

inline Ring scaled(const Ring &r, int32_t factor)
{
    Ring out;
    for (point_t p : r)
        out.push_back(pt(p.x * factor, p.y * factor));
    return out;
}

// The same ring started at its lowest point (lowest x among equal y), for comparing rings that
// may start anywhere.
inline Ring starting_lowest(Ring r)
{
    std::rotate(
        r.begin(),
        std::min_element(r.begin(), r.end(),
                         [](point_t a, point_t b) { return a.y != b.y ? a.y < b.y : a.x < b.x; }),
        r.end());
    return r;
}

// Star-shaped: n distinct angles about the origin, radii in [r_min, r_max]. Retried until
// simple (rounding can break the angular order at small radii).
inline Ring random_star(std::mt19937 &rng, int n, int r_min = 200000, int r_max = 1000000)
{
    std::uniform_real_distribution<double> angle(0.0, 2 * M_PI);
    std::uniform_int_distribution<int> radius(r_min, r_max);
    for (;;) {
        std::vector<double> angles(n);
        for (double &a : angles)
            a = angle(rng);
        std::sort(angles.begin(), angles.end());
        Ring r;
        for (double a : angles) {
            const int rad = radius(rng);
            r.push_back(pt((int32_t)std::lround(rad * std::cos(a)),
                           (int32_t)std::lround(rad * std::sin(a))));
        }
        r = clockwise(r);
        if (ring_is_simple(r))
            return r;
    }
}

// x-monotone: an upper chain over strictly increasing x and a lower chain back, with the upper
// y always above the lower. With a coarse grid, straight runs and axis-parallel edges appear.
inline Ring random_monotone(std::mt19937 &rng, int half, int grid = 1000)
{
    std::uniform_int_distribution<int> up(grid / 2, grid), down(-grid, -grid / 2), step(1, 3);
    Ring r;
    int x = 0;
    std::vector<int> xs;
    for (int i = 0; i < half; i++) {
        xs.push_back(x);
        x += step(rng) * 7;
    }
    for (int i = 0; i < half; i++)
        r.push_back(pt(xs[i], up(rng)));
    for (int i = half - 1; i >= 0; i--)
        r.push_back(pt(xs[i], down(rng)));
    return clockwise(r);
}

// Orthogonal: columns with top heights above 0 and bottom depths below 0, consecutive values
// different, drawn as a staircase outline.
inline Ring random_orthogonal(std::mt19937 &rng, int columns)
{
    std::uniform_int_distribution<int> top(1, 9), bottom(-9, -1), width(1, 4);
    std::vector<int> xs(1, 0), tops, bottoms;
    for (int c = 0; c < columns; c++) {
        xs.push_back(xs.back() + width(rng) * 100);
        int t, b;
        do
            t = top(rng) * 100;
        while (!tops.empty() && t == tops.back());
        do
            b = bottom(rng) * 100;
        while (!bottoms.empty() && b == bottoms.back());
        tops.push_back(t);
        bottoms.push_back(b);
    }
    Ring r;
    for (int c = 0; c < columns; c++) {
        r.push_back(pt(xs[c], tops[c]));
        r.push_back(pt(xs[c + 1], tops[c]));
    }
    for (int c = columns - 1; c >= 0; c--) {
        r.push_back(pt(xs[c + 1], bottoms[c]));
        r.push_back(pt(xs[c], bottoms[c]));
    }
    return clockwise(r);
}

// A random permutation of random grid points untangled by 2-opt moves: general simple polygons
// without a kernel. Small n only (the untangling is quadratic per move).
inline Ring random_untangled(std::mt19937 &rng, int n, int grid = 1000)
{
    std::uniform_int_distribution<int> coord(0, grid);
    for (;;) {
        std::set<std::pair<int, int>> used;
        Ring r;
        while ((int)r.size() < n) {
            const point_t p = pt(coord(rng), coord(rng));
            if (used.insert(std::make_pair(p.x, p.y)).second)
                r.push_back(p);
        }
        bool changed = true;
        for (int round = 0; changed && round < 10000; round++) {
            changed = false;
            for (int i = 0; i < n && !changed; i++) {
                for (int j = i + 2; j < n && !changed; j++) {
                    if (i == 0 && j == n - 1)
                        continue;
                    if (reference_intersect(r[i], r[i + 1], r[j], r[(j + 1) % n])) {
                        std::reverse(r.begin() + i + 1, r.begin() + j + 1);
                        changed = true;
                    }
                }
            }
        }
        r = clockwise(r);
        if (ring_is_simple(r))
            return r;
    }
}

// A mixture of the generators above with about n points.
inline Ring random_simple_polygon(std::mt19937 &rng, int n)
{
    switch (rng() % 4) {
    case 0:
        return random_star(rng, std::max(n, 3));
    case 1:
        return random_monotone(rng, std::max(n / 2, 2));
    case 2:
        return random_orthogonal(rng, std::max(n / 4, 1));
    default:
        return n <= 40 ? random_untangled(rng, std::max(n, 3)) : random_star(rng, n, 1000, 1000000);
    }
}

// Every vertex turns clockwise (strictly when strict is set) and the ring winds once.
inline bool ring_is_convex_cw(const Ring &r, bool strict)
{
    const size_t n = r.size();
    if (n < 3 || ring_area2(r) >= 0)
        return false;
    for (size_t i = 0; i < n; i++) {
        const int o = reference_orientation(r[(i + n - 1) % n], r[i], r[(i + 1) % n]);
        if (o > 0 || (strict && o == 0))
            return false;
    }
    return true;
}

// Two clockwise convex rings have no interior point in common exactly when some edge line of
// one has the whole other ring on its closed outer (left) side.
inline bool convex_rings_disjoint(const Ring &a, const Ring &b)
{
    for (int pass = 0; pass < 2; pass++) {
        const Ring &e = pass == 0 ? a : b, &o = pass == 0 ? b : a;
        for (size_t i = 0; i < e.size(); i++) {
            const point_t p = e[i], q = e[(i + 1) % e.size()];
            bool separates = true;
            for (const point_t &v : o) {
                if (reference_orientation(p, q, v) < 0) {
                    separates = false;
                    break;
                }
            }
            if (separates)
                return true;
        }
    }
    return false;
}

// Andrew's monotone chain: the strict hull corners (no collinear points), counter-clockwise.
inline Ring reference_hull_corners(Ring pts)
{
    std::sort(pts.begin(), pts.end(),
              [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
    if (pts.size() < 3)
        return pts;
    Ring h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        while (k >= 2 && reference_orientation(h[k - 2], h[k - 1], pts[i]) <= 0)
            k--;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && reference_orientation(h[k - 2], h[k - 1], pts[i]) <= 0)
            k--;
        h[k++] = pts[i];
    }
    h.resize(k - 1);
    return h;
}

#endif
