// Helpers for the chain-set tests: a chain set built from a point list that frees itself, seeded
// random contours on a small grid (so that touching vertices, repeated points and collinear
// overlaps come up often), and brute-force references that walk the contour edge by edge.
#ifndef QRV_CHAIN_TEST_SUPPORT_H
#define QRV_CHAIN_TEST_SUPPORT_H

#include "chain_edge_crossings.h"
#include "chain_set.h"
#include "geometry_test_support.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

struct Chains {
    chain_set_t set;
    chain_builder_t builder;
    explicit Chains(const std::vector<point_t> &points, int32_t parameter = 1, bool open = false,
                    bool extents = true, bool min_corner = false)
    {
        std::memset(&set, 0, sizeof(set));
        set.point_count = (int16_t)points.size();
        set.points = (point_t *)std::malloc(points.size() * sizeof(point_t) + 1);
        if (!points.empty())
            std::memcpy(set.points, points.data(), points.size() * sizeof(point_t));
        chain_builder_init(&builder, parameter);
        builder.target = &set;
        builder.open = open;
        builder.record_extents = extents;
        if (min_corner)
            chain_builder_min_corner(&builder);
        built = chain_set_build(&builder);
    }
    ~Chains()
    {
        chain_set_free(&set);
        chain_builder_free(&builder);
    }
    Chains(const Chains &) = delete;
    Chains &operator=(const Chains &) = delete;
    int built;
};

// A random contour of 3 to max_points points on the grid [0, grid]^2; with some chance a point
// repeats its predecessor or continues its predecessor's direction.
inline std::vector<point_t> random_grid_contour(std::mt19937 &rng, int grid, int max_points = 12)
{
    std::uniform_int_distribution<int> count(3, max_points), coord(0, grid), pick(0, 9);
    const int n = count(rng);
    std::vector<point_t> out;
    for (int i = 0; i < n; i++) {
        const int kind = pick(rng);
        if (i >= 1 && kind == 0) {
            out.push_back(out.back());
        } else if (i >= 2 && kind == 1) {
            const point_t a = out[out.size() - 2], b = out.back();
            point_t c = pt(b.x + (b.x - a.x), b.y + (b.y - a.y));
            if (c.x < 0 || c.x > grid || c.y < 0 || c.y > grid)
                c = pt(coord(rng), coord(rng));
            out.push_back(c);
        } else {
            out.push_back(pt(coord(rng), coord(rng)));
        }
    }
    return out;
}

// The near rule for one contour segment, written from its definition: strictly inside the
// segment's box grown by d, and for a sloped segment within the set's clearance of its line
// (the tolerance being clearance x length in single precision, truncated).
inline bool reference_near(point_t a, point_t b, int32_t d, int32_t clearance, point_t p)
{
    const int64_t lox = std::min(a.x, b.x), hix = std::max(a.x, b.x);
    const int64_t loy = std::min(a.y, b.y), hiy = std::max(a.y, b.y);
    if (!(lox - d < p.x && p.x < hix + d && loy - d < p.y && p.y < hiy + d))
        return false;
    if (a.x == b.x || a.y == b.y)
        return true;
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const float w = (float)(clearance * std::sqrt(dx * dx + dy * dy));
    const __int128 c = (__int128)((int64_t)b.x - a.x) * ((int64_t)p.y - a.y) -
                       (__int128)((int64_t)b.y - a.y) * ((int64_t)p.x - a.x);
    return (c < 0 ? -c : c) <= (__int128)(int64_t)w;
}

inline bool reference_on_boundary(const std::vector<point_t> &c, point_t p)
{
    for (size_t i = 0; i < c.size(); i++) {
        const point_t a = c[i], b = c[(i + 1) % c.size()];
        if (reference_orientation(a, b, p) == 0 && reference_on_segment(p, a, b))
            return true;
    }
    return false;
}

// Even-odd rule with a ray to the right (exact): true inside.
inline bool reference_inside(const std::vector<point_t> &c, point_t p)
{
    bool inside = false;
    for (size_t i = 0; i < c.size(); i++) {
        point_t a = c[i], b = c[(i + 1) % c.size()];
        if ((a.y > p.y) == (b.y > p.y))
            continue;
        if (a.y > b.y)
            std::swap(a, b);
        // a below, b above: the crossing lies right of p when p is left of the upward edge.
        if (reference_orientation(a, b, p) > 0)
            inside = !inside;
    }
    return inside;
}

// A chain edge over two points of its own (the start pointer stays valid).
struct OwnEdge {
    point_t p[2];
    chain_edge_t e;
    OwnEdge(point_t a, point_t b, float weighted = 0)
    {
        if (b.x < a.x)
            std::swap(a, b);
        p[0] = a;
        p[1] = b;
        e.start = &p[0];
        e.dx = b.x - a.x;
        e.dy = b.y - a.y;
        e.min_y = std::min(a.y, b.y);
        e.max_y = std::max(a.y, b.y);
        e.end_x = b.x;
        e.weighted_length = weighted;
    }
    OwnEdge(const OwnEdge &) = delete;
};

// A hit collector that frees itself.
struct HitList {
    chain_hits_t h;
    HitList()
    {
        std::memset(&h, 0, sizeof(h));
    }
    ~HitList()
    {
        chain_hits_free(&h);
    }
    HitList(const HitList &) = delete;
};

#endif
