// The edge classifier on outlines that span the whole 32-bit coordinate range: an edge's
// squared length passes 2^63 there, and a straight run through a middle vertex is still merged.
#include "edge_classifier.h"

#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace
{

struct RangeCase {
    const char *name;
    std::vector<point_t> outline; // clockwise
    int32_t merged_count;         // table edges once the straight runs are merged
};

TEST(EdgeClassifier, StraightRunsAcrossTheWholeRangeMerge)
{
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const RangeCase cases[] = {
        {"square", {pt(lo, lo), pt(lo, hi), pt(hi, hi), pt(hi, lo)}, 4},
        {"square with middles",
         {pt(lo, lo), pt(lo, 0), pt(lo, hi), pt(0, hi), pt(hi, hi), pt(hi, 0), pt(hi, lo),
          pt(0, lo)},
         4},
        {"strip across x with middles",
         {pt(lo, 0), pt(lo, 1000), pt(0, 1000), pt(hi, 1000), pt(hi, 0), pt(0, 0)},
         4},
        {"triangle with a long middle",
         {pt(lo, lo), pt(0, 0), pt(hi, hi), pt(hi, lo)},
         3},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.name);
        Contour outline(c.outline);
        polygon_update_box(&outline.p);
        const edge_classifier_input_t in = {&outline.p, nullptr, nullptr, nullptr, 1000};
        edge_class_record_t *r = classify_edges(&in);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->count, c.merged_count);
        for (int32_t e = 0; e < r->count; e++) {
            EXPECT_GE(r->direction[e], 0.0);
            EXPECT_LT(r->direction[e], 180.0);
        }
        edge_class_record_release(r);
    }
}

} // namespace

// The record's vertex indices are 16-bit: an outline of more points has no table (a grown or
// resampled variant outline may pass the limit that its imported contour keeps). Outlines at the
// limit still get one, with every index inside the outline.
TEST(EdgeClassifier, OutlinesBeyondTheIndexWidthHaveNoTable)
{
    const int32_t counts[] = {32767, 32768, 40000, 70000};
    for (int32_t n : counts) {
        SCOPED_TRACE(n);
        std::vector<point_t> points;
        // A sawtooth along a clockwise circle, so that no run of edges merges.
        for (int32_t i = 0; i < n; i++) {
            const double t = -2.0 * M_PI * i / n;
            const double r = 4.0e6 + (i % 2 == 0 ? 3000.0 : -3000.0);
            points.push_back(pt((int32_t)std::lround(r * std::cos(t)),
                                (int32_t)std::lround(r * std::sin(t))));
        }
        Contour outline(points);
        polygon_update_box(&outline.p);
        const edge_classifier_input_t in = {&outline.p, nullptr, nullptr, nullptr, 1000};
        edge_class_record_t *r = classify_edges(&in);
        if (n > 32767) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            for (int32_t e = 0; e < r->count; e++) {
                EXPECT_GE(r->start[e], 0);
                EXPECT_GE(r->end[e], 0);
            }
        }
        edge_class_record_release(r);
    }
}
