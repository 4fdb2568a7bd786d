// The brute-force common area of overlap_reference.h.
#include "overlap_reference.h"

#include <algorithm>

namespace
{

// The intervals of the cross-section of a simple polygon at a height that is no vertex height.
std::vector<std::pair<real_t, real_t>> reference_cross_section(const Ring &r, real_t y)
{
    std::vector<real_t> xs;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        // Only edges with ends strictly on opposite sides of y pass. Horizontal edges are dropped
        // here, so the division below never meets a zero height.
        if ((a.y - y) * (b.y - y) >= 0)
            continue;
        // Widened to 64 bits because the difference of two int32 coordinates can overflow. The
        // edge (0, 0) to (10, 20) at y = 5 gives 2.5.
        xs.push_back(a.x + (y - a.y) * (real_t)((int64_t)b.x - a.x) / (real_t)((int64_t)b.y - a.y));
    }
    std::sort(xs.begin(), xs.end());
    std::vector<std::pair<real_t, real_t>> intervals;
    // A closed ring crosses the height an even number of times, so sorted crossings pair up as
    // entry and exit: 1, 4, 6, 9 gives 1 to 4 and 6 to 9.
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
        intervals.push_back(std::make_pair(xs[i], xs[i + 1]));
    return intervals;
}

// The heights at which an edge of a meets an edge of b (lines crossing within both segments).
void reference_crossing_heights(const Ring &a, const Ring &b, std::vector<real_t> &ys)
{
    for (size_t i = 0; i < a.size(); i++) {
        const point_t p = a[i], q = a[(i + 1) % a.size()];
        for (size_t j = 0; j < b.size(); j++) {
            const point_t r = b[j], s = b[(j + 1) % b.size()];
            const real_t d1x = (real_t)q.x - p.x, d1y = (real_t)q.y - p.y;
            const real_t d2x = (real_t)s.x - r.x, d2y = (real_t)s.y - r.y;
            const real_t den = d1x * d2y - d1y * d2x;
            // Parallel edges add no height; where they overlap, the overlap ends at vertices,
            // which the caller already lists.
            if (den == 0)
                continue;
            const real_t t = (((real_t)r.x - p.x) * d2y - ((real_t)r.y - p.y) * d2x) / den;
            const real_t u = (((real_t)r.x - p.x) * d1y - ((real_t)r.y - p.y) * d1x) / den;
            if (t >= 0 && t <= 1 && u >= 0 && u <= 1)
                ys.push_back(p.y + t * d1y);
        }
    }
}

} // namespace

// Squares (0, 0)-(4, 4) and (2, 2)-(6, 6) give the heights 0, 2, 4, 6. Only the slab from 2 to 4
// has a common length, 2, so the area is 4.
real_t reference_common_area(const Ring &a, const Ring &b)
{
    std::vector<real_t> ys;
    for (const point_t &p : a)
        ys.push_back(p.y);
    for (const point_t &p : b)
        ys.push_back(p.y);
    reference_crossing_heights(a, b, ys);
    std::sort(ys.begin(), ys.end());
    real_t area = 0;
    for (size_t k = 0; k + 1 < ys.size(); k++) {
        const real_t y0 = ys[k], y1 = ys[k + 1];
        // Repeated heights are common, as crossings at vertices are listed too; they make empty
        // slabs.
        if (y1 - y0 <= 0)
            continue;
        const real_t y = (y0 + y1) / 2;
        const auto ia = reference_cross_section(a, y), ib = reference_cross_section(b, y);
        real_t length = 0;
        // Intervals of one polygon do not overlap each other, so summing over all pairs counts no
        // stretch twice.
        for (const auto &u : ia) {
            for (const auto &v : ib) {
                const real_t lo = std::max(u.first, v.first), hi = std::min(u.second, v.second);
                if (hi > lo)
                    length += hi - lo;
            }
        }
        area += length * (y1 - y0);
    }
    return area;
}

