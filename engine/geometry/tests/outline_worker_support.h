// The outline tools a geometry worker embeds (vertex filter, fixer, tracer, offsetter, resampler,
// simplifier), and brute-force measures for checking offsets and simplifications against their
// input.
#ifndef QRV_OUTLINE_WORKER_SUPPORT_H
#define QRV_OUTLINE_WORKER_SUPPORT_H

#include "chain_test_support.h"
#include "contour_fixer.h"
#include "contour_offset.h"
#include "contour_resample.h"
#include "contour_simplify.h"
#include "outline_toolkit.h"
#include "outline_tracer.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// The outline toolkit as every geometry worker of the model embeds one.
struct OutlineWorker {
    outline_toolkit_t toolkit;
    bool ok;
    vertex_filter_t &filter = toolkit.filter;
    contour_fixer_t *&fixer = toolkit.fixer;
    outline_tracer_t *&tracer = toolkit.tracer;
    contour_offsetter_t &offsetter = toolkit.offsetter;
    contour_resampler_t &resampler = toolkit.resampler;
    contour_simplifier_t &simplifier = toolkit.rebuilder.simplifier;
    OutlineWorker() : ok(outline_toolkit_create(&toolkit) == 1)
    {
    }
    ~OutlineWorker()
    {
        outline_toolkit_free(&toolkit);
    }
    OutlineWorker(const OutlineWorker &) = delete;
    OutlineWorker &operator=(const OutlineWorker &) = delete;
};

inline Ring ring_of(const polygon_t &p)
{
    return Ring(p.points, p.points + p.count);
}

// Distance from p to the closed segment ab, in double precision from exact deltas.
inline double segment_distance(point_t p, point_t a, point_t b)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double px = (double)p.x - a.x, py = (double)p.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = px - t * dx, ey = py - t * dy;
    return std::sqrt(ex * ex + ey * ey);
}

inline double boundary_distance(const Ring &r, point_t p)
{
    double best = HUGE_VAL;
    for (size_t i = 0; i < r.size(); i++)
        best = std::min(best, segment_distance(p, r[i], r[(i + 1) % r.size()]));
    return best;
}

// Whether any edge of a meets any edge of b.
inline bool rings_touch(const Ring &a, const Ring &b)
{
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < b.size(); j++)
            if (reference_intersect(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()]))
                return true;
    return false;
}

inline int64_t ring_box_size(const Ring &r)
{
    int32_t lo_x = r[0].x, hi_x = r[0].x, lo_y = r[0].y, hi_y = r[0].y;
    for (const point_t &p : r) {
        lo_x = std::min(lo_x, p.x);
        hi_x = std::max(hi_x, p.x);
        lo_y = std::min(lo_y, p.y);
        hi_y = std::max(hi_y, p.y);
    }
    return std::max<int64_t>((int64_t)hi_x - lo_x, (int64_t)hi_y - lo_y);
}

#endif
