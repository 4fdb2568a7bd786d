// The point grid's nearest-point answers against the walk over every point, on seeded random
// sets: scattered and clustered points, repeated points (ties go to the lowest index), points on
// a line, queries inside, beside and far outside the set, and coordinates that span the range.
#include "point_grid.h"
#include "segment_predicates.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(PointGrid, NearestIsThatOfTheWalkOverEveryPoint)
{
    std::mt19937 rng(606);
    point_grid_t grid = {};
    int compared = 0;
    for (int round = 0; round < 400; round++) {
        const int kind = round % 5;
        const int count = round == 0 ? 0 : 1 + (int)(rng() % (round < 300 ? 300 : 5000));
        const int32_t span = kind == 4 ? INT32_MAX : 1 + (int32_t)(rng() % 2000000);
        std::uniform_int_distribution<int32_t> coordinate(kind == 4 ? INT32_MIN : 0, span);
        std::vector<point_t> points;
        for (int i = 0; i < count; i++) {
            point_t p = {coordinate(rng), coordinate(rng)};
            if (kind == 1 && i > 0 && rng() % 3 == 0)
                p = points[rng() % points.size()]; /* repeats */
            if (kind == 2)
                p.y = span / 2; /* one line */
            if (kind == 3)
                p = {span / 2 + (int32_t)(rng() % 50), span / 3 + (int32_t)(rng() % 50)};
            points.push_back(p);
        }
        ASSERT_EQ(point_grid_build(&grid, points.data(), count), 1);
        for (int q = 0; q < 200; q++) {
            point_t p = q % 4 == 0 && count > 0 ? points[rng() % points.size()]
                                                : point_t{coordinate(rng), coordinate(rng)};
            if (q % 7 == 0) /* beside or far outside */
                p.x = (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(
                                                                INT32_MAX, (int64_t)p.x * 3 - span));
            int64_t want_d = 0, got_d = 0;
            const int32_t want = point_list_nearest(p, points.data(), count, &want_d);
            const int32_t got = point_grid_nearest(&grid, p, &got_d);
            ASSERT_EQ(want, got) << "round " << round << " query " << q;
            ASSERT_EQ(want_d, got_d) << "round " << round << " query " << q;
            compared++;
        }
    }
    point_grid_free(&grid);
    EXPECT_EQ(compared, 400 * 200);
}

} // namespace
