// The enclosed grid against brute force: a box it holds lies more than half a unit from every
// segment of the polygon, and every integer point of it has a non-zero winding number about the
// polygon, on seeded closed walks (simple stars, self-crossing zigzags, walks round twice and
// polygons with needles) and grids of a few to many cells.
#include "enclosed_grid.h"

#include "random_polygons.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

typedef __int128 wide;

int winding(const Ring &r, int64_t x, int64_t y)
{
    int w = 0;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        if ((a.y <= y) == (b.y <= y))
            continue;
        const wide side = (wide)(b.x - a.x) * (y - a.y) - (wide)(b.y - a.y) * (x - a.x);
        // Right of the point: the crossing's x exceeds x.
        if (b.y > a.y ? side > 0 : side < 0)
            w += b.y > a.y ? 1 : -1;
    }
    return w;
}

// The segment a-b meets the closed box grown by half a unit (all doubled to stay integer).
bool segment_near_box(point_t a, point_t b, int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    const int64_t ax = 2 * (int64_t)a.x, ay = 2 * (int64_t)a.y, bx = 2 * (int64_t)b.x,
                  by = 2 * (int64_t)b.y;
    const int64_t lx = 2 * x0 - 1, ly = 2 * y0 - 1, hx = 2 * x1 + 1, hy = 2 * y1 + 1;
    if (std::max(ax, bx) < lx || std::min(ax, bx) > hx || std::max(ay, by) < ly ||
        std::min(ay, by) > hy)
        return false;
    int below = 0, above = 0;
    const int64_t cx[4] = {lx, hx, hx, lx}, cy[4] = {ly, ly, hy, hy};
    for (int k = 0; k < 4; k++) {
        const wide s = (wide)(bx - ax) * (cy[k] - ay) - (wide)(by - ay) * (cx[k] - ax);
        below += s < 0;
        above += s > 0;
    }
    return below < 4 && above < 4;
}

Ring test_polygon(std::mt19937 &rng, int round)
{
    std::uniform_int_distribution<int> coord(-3000, 3000), count(3, 40);
    switch (round % 4) {
    case 0:
        return random_star(rng, count(rng) + 3, 500, 3000);
    case 1: { // a zigzag crossing itself
        Ring r;
        const int n = count(rng);
        for (int i = 0; i < n; i++)
            r.push_back(pt(coord(rng), coord(rng)));
        return r;
    }
    case 2: { // a star walked round twice
        Ring r = random_star(rng, count(rng) + 3, 800, 3000);
        const Ring once = r;
        r.insert(r.end(), once.begin(), once.end());
        return r;
    }
    default: { // a star with needles of no width out and in
        Ring r = random_star(rng, count(rng) + 3, 1500, 3000), out;
        for (size_t i = 0; i < r.size(); i++) {
            out.push_back(r[i]);
            if (i % 3 == 0) {
                out.push_back(pt(r[i].x / 4, r[i].y / 4));
                out.push_back(r[i]);
            }
        }
        return out;
    }
    }
}

TEST(EnclosedGrid, HeldBoxesAreWoundRoundAndApartFromTheCurve)
{
    std::mt19937 rng(2718);
    std::uniform_int_distribution<int> coord(-3200, 3200), extent(0, 300);
    enclosed_grid_t grid;
    enclosed_grid_init(&grid);
    int held = 0, inside = 0;
    for (int round = 0; round < 200; round++) {
        Ring r = test_polygon(rng, round);
        if (round % 3 == 0) // cells of a unit or two on the finest grids
            for (point_t &p : r)
                p = pt(p.x / 8, p.y / 8);
        const int side = round % 5 == 0 ? 3 : (round % 5 == 1 ? 2048 : 16 + round % 200);
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(1, enclosed_grid_build(&grid, r.data(), (int32_t)r.size(), side)) << where;
        for (int k = 0; k < 300; k++) {
            int32_t x0 = coord(rng), y0 = coord(rng);
            int32_t x1 = x0 + extent(rng) / (k % 3 + 1), y1 = y0 + extent(rng) / (k % 3 + 1);
            if (k % 2) { // a small box hugging a segment, where the margin counts
                const point_t a = r[rng() % r.size()], b = r[(rng() % r.size())];
                const double t = std::uniform_real_distribution<double>(0, 1)(rng);
                x0 = (int32_t)lround(a.x + (b.x - a.x) * t) + (int32_t)(rng() % 9) - 4;
                y0 = (int32_t)lround(a.y + (b.y - a.y) * t) + (int32_t)(rng() % 9) - 4;
                x1 = x0 + (int32_t)(rng() % 3);
                y1 = y0 + (int32_t)(rng() % 3);
            }
            inside += winding(r, x0, y0) != 0;
            if (!enclosed_grid_holds(&grid, x0, y0, x1, y1))
                continue;
            held++;
            for (size_t i = 0; i < r.size(); i++)
                ASSERT_FALSE(segment_near_box(r[i], r[(i + 1) % r.size()], x0, y0, x1, y1))
                    << where << " box " << x0 << "," << y0 << " " << x1 << "," << y1;
            for (int64_t y = y0; y <= y1; y += 1 + (y1 - y0) / 7)
                for (int64_t x = x0; x <= x1; x += 1 + (x1 - x0) / 7)
                    ASSERT_NE(0, winding(r, x, y)) << where << " point " << x << "," << y;
            ASSERT_NE(0, winding(r, x1, y1)) << where;
        }
    }
    enclosed_grid_free(&grid);
    // Most boxes with a corner wound round are held on the finer grids.
    EXPECT_GT(held, inside / 4);
}

// Too few points, or a polygon of no area: nothing is held.
TEST(EnclosedGrid, APolygonOfNoAreaHoldsNothing)
{
    enclosed_grid_t grid;
    enclosed_grid_init(&grid);
    const Ring line = {pt(0, 0), pt(1000, 1000), pt(2000, 2000), pt(1000, 1000)};
    EXPECT_EQ(0, enclosed_grid_build(&grid, line.data(), 2, 64));
    EXPECT_EQ(0, enclosed_grid_holds(&grid, 500, 500, 500, 500));
    ASSERT_EQ(1, enclosed_grid_build(&grid, line.data(), (int32_t)line.size(), 64));
    for (int32_t x = 0; x <= 2000; x += 50)
        EXPECT_EQ(0, enclosed_grid_holds(&grid, x, x - 25, x, x - 25));
    enclosed_grid_free(&grid);
}

} // namespace
