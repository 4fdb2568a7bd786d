// Seeded moves on every test job, each answered by the overlap check: what it calls legal passes
// the independent layout check.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "overlap_run_support.h"

namespace
{

using namespace overlap_run;

// Seeded moves on every test job: a row pushed 1-50 mm into its neighbours, then slot 69 (nearest
// search with a radius, sometimes with edge sampling) or slot 70 (a direction). A row answered
// legal passes the layout check, within the radius for slot 69; every other row stays put.
TEST(OverlapResolutionProperty, LegalAnswersPassTheLayoutCheck)
{
    const int seeds_per_job = 50;
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        Drafted d;
        ASSERT_NO_FATAL_FAILURE(d.load(name));
        const int32_t n = (int32_t)d.draft.rows.size();
        int legal = 0;
        for (int seed = 0; seed < seeds_per_job; seed++) {
            std::mt19937 rng((uint32_t)seed * 7919u + (uint32_t)n);
            const int32_t row = std::uniform_int_distribution<int32_t>(0, n - 1)(rng);
            const double turn = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
            const double push = std::uniform_int_distribution<int32_t>(1000, 50000)(rng);
            const Placement &p = d.draft.rows[(size_t)row][0];
            const Placement moved = moved_to(p, p.x + (int32_t)lround(push * cos(turn)),
                                             p.y + (int32_t)lround(push * sin(turn)));
            ASSERT_NO_FATAL_FAILURE(d.preset({{row, moved}}));
            const int kind = seed % 4;
            const int32_t radius = std::uniform_int_distribution<int32_t>(0, 200000)(rng);
            int32_t code;
            if (kind == 3)
                code = d.qrv->check_layout_overlaps_ex(-(int32_t)lround(push * cos(turn)) * 4,
                                                       -(int32_t)lround(push * sin(turn)) * 4, 0,
                                                       0, radius, 0, 0, 0);
            else
                code = d.qrv->check_layout_overlaps(0, 0, radius, kind == 2, 0, 0, 0);
            ASSERT_EQ(code, QRV_OK) << "seed " << seed;
            const std::vector<Placement> now = d.rows();
            for (int32_t r = 0; r < n; r++) {
                if (r != row) {
                    ASSERT_TRUE(now[(size_t)r] == d.draft.rows[(size_t)r][0])
                        << "seed " << seed << " row " << r;
                }
            }
            EXPECT_EQ(now[(size_t)row].fixed, 1) << "seed " << seed;
            if (now[(size_t)row].unmarked != 1)
                continue;
            legal++;
            EXPECT_EQ(d.check(now, {row}), "") << "seed " << seed << " row " << row;
            if (kind != 3) {
                EXPECT_LE(distance(now[(size_t)row], moved), radius + 1.0) << "seed " << seed;
            }
        }
        EXPECT_GT(legal, seeds_per_job / 4);
    }
}

} // namespace
