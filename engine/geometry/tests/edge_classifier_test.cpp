// The edge classifier on outlines that span the whole 32-bit coordinate range: an edge's
// squared length passes 2^63 there, and a straight run through a middle vertex is still merged.
#include "edge_classifier.h"

#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <climits>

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
