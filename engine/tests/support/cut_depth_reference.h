// How deep a simplified outline cuts into the outline it stands for, by brute force: the
// farthest that any point of the piece's boundary lies outside the simplified outline, and the
// farthest that any point of the simplified boundary lies inside the piece. Both are searched
// along every edge by bisection with a bound that cannot miss a maximum, so the answers are
// within a fraction of a unit of the exact ones, not only the depths at the vertices.
#ifndef QRV_CUT_DEPTH_REFERENCE_H
#define QRV_CUT_DEPTH_REFERENCE_H

#include "random_polygons.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct CutPoint {
    double x, y;
};

// Where the deepest cut was found and how deep it is (0 when nothing is cut).
struct CutDepth {
    double depth = 0;
    CutPoint where = {0, 0};
};

inline double cut_segment_distance(CutPoint p, point_t a, point_t b)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double px = p.x - a.x, py = p.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = px - t * dx, ey = py - t * dy;
    return std::sqrt(ex * ex + ey * ey);
}

// Even-odd rule with a ray to the right.
inline bool cut_inside(const Ring &r, CutPoint p)
{
    bool inside = false;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        if ((a.y > p.y) == (b.y > p.y))
            continue;
        const double x = a.x + (p.y - a.y) * ((double)b.x - a.x) / ((double)b.y - a.y);
        if (x > p.x)
            inside = !inside;
    }
    return inside;
}

// Whether the segment pq meets an edge of r (touching counts).
inline bool cut_segment_meets(const Ring &r, CutPoint p, CutPoint q)
{
    const auto side = [](CutPoint a, CutPoint b, CutPoint c) {
        const double v = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    };
    for (size_t i = 0; i < r.size(); i++) {
        const CutPoint a = {(double)r[i].x, (double)r[i].y};
        const CutPoint b = {(double)r[(i + 1) % r.size()].x, (double)r[(i + 1) % r.size()].y};
        const int d1 = side(a, b, p), d2 = side(a, b, q), d3 = side(p, q, a), d4 = side(p, q, b);
        if (d1 * d2 > 0 || d3 * d4 > 0)
            continue;
        if (d1 != 0 || d2 != 0 || d3 != 0 || d4 != 0)
            return true;
        // On one line: they meet when their extents overlap.
        if (std::max(std::min(a.x, b.x), std::min(p.x, q.x)) <=
                std::min(std::max(a.x, b.x), std::max(p.x, q.x)) &&
            std::max(std::min(a.y, b.y), std::min(p.y, q.y)) <=
                std::min(std::max(a.y, b.y), std::max(p.y, q.y)))
            return true;
    }
    return false;
}

// The depth of p beyond the boundary of region: its distance from the boundary when it lies on
// the measured side (outside the region when outside is set, inside it otherwise), else 0. The
// bound is the smallest over the region's edges of the larger distance of the interval's two
// ends from that edge: an edge's distance is convex along a segment, so no point between the
// ends lies farther from it.
struct CutMeasure {
    const Ring &region;
    bool outside;

    double depth(CutPoint p, std::vector<double> &near) const
    {
        near.resize(region.size());
        double best = HUGE_VAL;
        for (size_t j = 0; j < region.size(); j++) {
            near[j] = cut_segment_distance(p, region[j], region[(j + 1) % region.size()]);
            best = std::min(best, near[j]);
        }
        return cut_inside(region, p) != outside ? best : 0.0;
    }
};

// The deepest point of the edges of ring beyond the region's boundary (see CutMeasure).
inline CutDepth cut_depth_along(const Ring &ring, const Ring &region, bool outside)
{
    CutDepth found;
    if (ring.size() < 2 || region.size() < 3)
        return found;
    CutMeasure m{region, outside};
    struct Interval {
        CutPoint a, b;
        double da, db;
    };
    std::vector<Interval> stack;
    std::vector<double> near_a, near_b, near_mid;
    for (size_t i = 0; i < ring.size(); i++) {
        const point_t a = ring[i], b = ring[(i + 1) % ring.size()];
        const CutPoint pa = {(double)a.x, (double)a.y}, pb = {(double)b.x, (double)b.y};
        stack.push_back({pa, pb, m.depth(pa, near_a), m.depth(pb, near_b)});
        while (!stack.empty()) {
            const Interval v = stack.back();
            stack.pop_back();
            for (const auto &end : {std::make_pair(v.a, v.da), std::make_pair(v.b, v.db)}) {
                if (end.second > found.depth) {
                    found.depth = end.second;
                    found.where = end.first;
                }
            }
            const double length = std::hypot(v.b.x - v.a.x, v.b.y - v.a.y);
            if (length < 0.25)
                continue;
            m.depth(v.a, near_a);
            m.depth(v.b, near_b);
            double bound = HUGE_VAL;
            for (size_t j = 0; j < region.size(); j++)
                bound = std::min(bound, std::max(near_a[j], near_b[j]));
            bound = std::min(bound, (v.da + v.db + length) / 2);
            if (bound <= found.depth + 0.25)
                continue;
            // Wholly on the side that is not measured: nothing to find.
            if (v.da == 0 && v.db == 0 && !cut_segment_meets(region, v.a, v.b))
                continue;
            const CutPoint mid = {(v.a.x + v.b.x) / 2, (v.a.y + v.b.y) / 2};
            const double dm = m.depth(mid, near_mid);
            stack.push_back({v.a, mid, v.da, dm});
            stack.push_back({mid, v.b, dm, v.db});
        }
    }
    return found;
}

// How far the simplified outline cuts into the piece: the larger of the piece's reach beyond it
// and its own reach into the piece.
inline CutDepth cut_depth(const Ring &piece, const Ring &simplified)
{
    const CutDepth out = cut_depth_along(piece, simplified, true);
    const CutDepth in = cut_depth_along(simplified, piece, false);
    return out.depth >= in.depth ? out : in;
}

#endif
