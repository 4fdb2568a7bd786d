// For tests that run drafts through the operations: seeded wobbly pieces imported one stencil
// each, and a draft run to its end.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "engine_context.h"
#include "nesting_thread.h"
#include "operations.h"

// A wobbly ellipse of 6 to 12 points about (centre, centre), radii between lo and hi, clockwise.
inline std::vector<int32_t> wobbly_outline(std::mt19937 &rng, double lo, double hi,
                                           int32_t centre)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int n = 6 + (int)(rng() % 7);
    const double rx = lo + (hi - lo) * unit(rng), ry = lo + (hi - lo) * unit(rng);
    std::vector<int32_t> points;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n, r = 0.85 + 0.15 * unit(rng);
        points.push_back((int32_t)std::lround(rx * r * std::cos(a)) + centre);
        points.push_back((int32_t)std::lround(ry * r * std::sin(a)) + centre);
    }
    return points;
}

// count seeded wobbly pieces of radii 5 to 20 mm as shapes of the import; their ids in order.
inline void add_wobbly_shapes(std::mt19937 &rng, int count, std::vector<int32_t> *ids)
{
    for (int p = 0; p < count; p++) {
        const std::vector<int32_t> points = wobbly_outline(rng, 5000, 20000, 30000);
        int32_t id;
        ASSERT_EQ(add_geometric_shape_int_points(points.data(), (int32_t)points.size() / 2, 0,
                                                 &id),
                  QRV_OK);
        ids->push_back(id);
    }
}

// One stencil of one instance per shape, then the import's end.
inline void import_stencils_of(const std::vector<int32_t> &ids)
{
    const int32_t no_flags[3] = {0, 0, 0};
    for (int32_t id : ids) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                                            -1),
                  QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
}

// A draft of the imported job to its end: started, its word 8 seen (`words` is what the test's
// word-8 callback notes), the nesting thread joined.
inline void draft_to_its_end(CallbackWords &words)
{
    words.clear();
    ASSERT_EQ(start_draft_nesting(2), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(engine_context.manager);
}
