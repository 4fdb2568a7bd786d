// The simplifier's shortcut search as it was before the search for a start learned to stop: every
// end round the whole outline is tried, in the same order and with the same tests, so that the
// faster search can be checked against it shortcut for shortcut (costs included).
#ifndef QRV_SHORTCUT_REFERENCE_H
#define QRV_SHORTCUT_REFERENCE_H

#include "contour_simplify.h"
#include "polygon.h"

#include <cmath>
#include <algorithm>
#include <vector>

namespace shortcut_reference {

// Builds the list of allowed shortcuts by brute force, one start and one end at a time. For each
// pair the build sets up one shared segment, has the skipped vertices tested against it, which
// also yields the cost, and then optionally checks the stretch of the reference outline between
// the two ends. The segment must be set before either test, since both read it. A rejected end
// never stops the search for its start.
inline int64_t cost_from_double(double value)
{
    const double scaled = std::trunc(value * 1000.0);
    // Only NaN differs from itself; it becomes 0 here because casting it to an integer is
    // undefined.
    if (!(scaled == scaled))
        return 0;
    if (scaled >= 9.0e18)
        return INT64_C(9000000000000000000);
    if (scaled <= -9.0e18)
        return -INT64_C(9000000000000000000);
    return (int64_t)scaled;
}

inline int test_skipped(contour_simplifier_t *s, tolerance_segment_t *segment, int32_t a, int32_t b,
                        int32_t *failed, int64_t *cost)
{
    const int32_t n = s->vertex_count;
    double sum = 0, least = HUGE_VAL;
    int32_t tested_first = -1;
    // The vertex that rejected an earlier end of this start goes first, so a repeated rejection
    // costs one test. The initial -1 never lies between a and b.
    if (*failed > a && *failed < b) {
        if (!tolerance_test_point(segment, a, *failed % n))
            return 0;
        tested_first = *failed;
        sum += segment->slack;
        least = segment->slack < least ? segment->slack : least;
    }
    const int32_t middle = (a + b) / 2;
    // Works outward from the middle: a = 2, b = 7 tests 4, 3, 5, 6. Indices past the closing point
    // are reduced modulo n only when tested.
    for (int32_t r = 0; r < b - a; r++) {
        for (int side = 0; side < 2; side++) {
            if (r == 0 && side == 1)
                break;
            const int32_t v = side == 0 ? middle - r : middle + r;
            if (v <= a || v >= b || v == tested_first)
                continue;
            if (!tolerance_test_point(segment, a, v % n)) {
                *failed = v;
                return 0;
            }
            sum += segment->slack;
            least = segment->slack < least ? segment->slack : least;
        }
    }
    double value = s->cost_mode == 2 ? least : sum;
    if (!segment->vertical && !segment->horizontal)
        value /= segment->length;
    *cost = cost_from_double(value);
    return 1;
}

inline int span_passes(contour_simplifier_t *s, tolerance_segment_t *segment, int32_t from,
                       int32_t to)
{
    const polygon_t *reference = s->reference;
    const int32_t m = reference->count;
    // Walks cyclically with both ends included: from 3 to 1 of 5 points visits 3, 4, 0, 1. The
    // index to must be below m, or the loop never ends.
    for (int32_t j = from;; j = j + 1 < m ? j + 1 : 0) {
        const point_t p = reference->points[j];
        const int64_t px = (int64_t)p.x - segment->start.x, py = (int64_t)p.y - segment->start.y;
        // Points with a negative cross product pass untested; those on the line are tested.
        if (geom_cross(segment->dx, segment->dy, px, py) >= 0 &&
            !tolerance_test_position(segment, p, 0))
            return 0;
        if (j == to)
            return 1;
    }
}

// The shortcuts of the simplifier's current input, settings and side map, as the search built
// them before: every end of every start.
inline std::vector<shortcut_t> build(contour_simplifier_t *s)
{
    std::vector<shortcut_t> out;
    const polygon_t *input = s->input;
    const int32_t n = input->count;
    if (n <= 3)
        return out;
    const contour_resampler_t *resampler = s->resampler;
    const int use_sources = !s->no_resampling && resampler != NULL && resampler->result.count == n;
    const int64_t source_cost = cost_from_double(s->concave);
    // An open outline's last start is n - 3, the last with a vertex to skip.
    const int32_t last_from = s->closed ? n : n - 2;
    const int check_reference = s->side_map_on && s->closed && s->reference != NULL &&
                                s->reference->count > 0 && s->nearest_capacity >= s->vertex_count;
    tolerance_segment_t segment;
    segment.simplifier = s;
    for (int32_t a = 0; a < last_from; a++) {
        int32_t failed = -1;
        const int32_t last_to = std::min(s->closed ? a + n - 1 : n - 1, a + SHORTCUT_MAX_SPAN);
        for (int32_t b = a + 2; b <= last_to; b++) {
            const int32_t bi = b < n ? b : b - n;
            int64_t cost = source_cost;
            // Ends sharing a source skip the vertex tests and keep the fixed cost, but the segment
            // is still set for the reference check.
            if (use_sources && b < n && resampler->source[a] == resampler->source[bi]) {
                tolerance_segment_set(&segment, bi, a);
            } else {
                if (point_equal(input->points[a], input->points[bi]))
                    continue;
                tolerance_segment_set(&segment, bi, a);
                if (!test_skipped(s, &segment, a, b, &failed, &cost))
                    continue;
            }
            if (check_reference &&
                !span_passes(s, &segment, s->nearest_index[a], s->nearest_index[bi]))
                continue;
            // The end is stored unwrapped: with n = 6, a start at 4 can have end 7, meaning vertex
            // 1.
            out.push_back({a, b, cost});
        }
    }
    return out;
}

} // namespace shortcut_reference

#endif
