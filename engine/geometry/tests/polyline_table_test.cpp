// The pattern-line table: its cells, the location of a point among them and the nearest point
// on the lines, on a hand-made table and against brute force on seeded random tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry_test_support.h"
#include "polyline_table.h"

namespace
{

typedef std::vector<point_t> Line;

// A table built the way the fabric build does: rows filled in order, ordered, cells computed.
struct Table {
    polyline_table_t t = {};
    explicit Table(const std::vector<Line> &lines, int *ordered = nullptr)
    {
        EXPECT_TRUE(polyline_table_alloc((int32_t)lines.size(),
                                         lines.empty() ? 0 : (int32_t)lines[0].size(), &t));
        for (size_t k = 0; k < lines.size(); k++) {
            point_array_t shape = {const_cast<point_t *>(lines[k].data()),
                                   (int32_t)lines[k].size(), (int32_t)lines[k].size()};
            polyline_table_add_row(0, &t, (int32_t)k, &shape, 0);
        }
        const int ok = polyline_table_order_rows(&t);
        if (ordered != nullptr)
            *ordered = ok;
        polyline_table_update_cells(&t);
    }
    ~Table()
    {
        placed_contours_free(&t);
    }
    point_t at(int32_t k, int32_t j) const
    {
        return pt(t.rows[k].points[j].x, t.rows[k].points[j].y);
    }
};

const std::vector<Line> two_lines = {{pt(0, 0), pt(500, 0), pt(1000, 0)},
                                     {pt(0, 1000), pt(500, 1000), pt(1000, 1000)}};

TEST(PolylineTable, CellsRowRangesAndTableBox)
{
    Table table(two_lines);
    const polyline_table_t &t = table.t;
    const polyline_point_t *p = t.rows[0].points;
    EXPECT_EQ(p[0].cell_min_x, 0);
    EXPECT_EQ(p[0].cell_min_y, 0);
    EXPECT_EQ(p[0].cell_max_x, 500);
    EXPECT_EQ(p[0].cell_max_y, 1000);
    EXPECT_EQ(p[1].cell_min_x, 500);
    EXPECT_EQ(p[1].cell_min_y, 0);
    EXPECT_EQ(p[1].cell_max_x, 1000);
    EXPECT_EQ(p[1].cell_max_y, 1000);
    EXPECT_EQ(t.rows[0].min_y, 0);
    EXPECT_EQ(t.rows[0].max_y, 1000);
    EXPECT_EQ(t.min_x, 0);
    EXPECT_EQ(t.min_y, 0);
    EXPECT_EQ(t.max_x, 1000);
    EXPECT_EQ(t.max_y, 1000);
}

TEST(PolylineTable, NearestPointOnTwoLines)
{
    struct Case {
        point_t p;
        int located;
        int32_t cell, code;
        int32_t row;
        point_t nearest;
        int64_t d2;
    };
    const Case cases[] = {
        {pt(250, 300), 1, 0, POLYLINE_INSIDE, 0, pt(250, 0), 90000},
        {pt(250, 700), 1, 0, POLYLINE_INSIDE, 1, pt(250, 1000), 90000},
        {pt(250, 500), 1, 0, POLYLINE_INSIDE, 0, pt(250, 0), 250000}, // a tie keeps row 0
        // On the side shared by both cells: found in cell 1, cell 0 tried too, first kept.
        {pt(500, 300), 1, 1, POLYLINE_ON_LEFT_SIDE, 0, pt(500, 0), 90000},
        {pt(1000, 300), 1, 1, POLYLINE_ON_RIGHT_SIDE, 0, pt(1000, 0), 90000},
        {pt(250, 0), 1, 0, POLYLINE_ON_LOWER_ROW, 0, pt(250, 0), 0},
        {pt(250, 1000), 1, 0, POLYLINE_ON_UPPER_ROW, 1, pt(250, 1000), 0},
        {pt(-100, 500), 0, -1, POLYLINE_LEFT, 0, pt(0, 0), 260000}, // tie with (0, 1000)
        {pt(1200, 800), 0, -1, POLYLINE_RIGHT, 1, pt(1000, 1000), 80000},
        {pt(-100, 2000), 0, -1, POLYLINE_LEFT, 1, pt(0, 1000), 1010000},
        {pt(900, 1500), 0, -1, POLYLINE_ABOVE, 1, pt(900, 1000), 250000},
        // The last point's x is answered on the last segment, not past the row.
        {pt(1000, 1500), 0, -1, POLYLINE_ABOVE, 1, pt(1000, 1000), 250000},
        {pt(800, -50), 0, -1, POLYLINE_BELOW, 0, pt(800, 0), 2500},
        {pt(1100, -50), 0, -1, POLYLINE_RIGHT, 0, pt(1000, 0), 12500},
    };
    Table table(two_lines);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "point " << c.p);
        int32_t row = -1, cell = -1, code = -1;
        EXPECT_EQ(polyline_table_locate(&table.t, c.p, &row, &cell, &code), c.located);
        EXPECT_EQ(code, c.code);
        if (c.located) {
            EXPECT_EQ(row, 0);
            EXPECT_EQ(cell, c.cell);
        }
        point_t nearest = pt(-1, -1);
        int64_t d2 = -1;
        ASSERT_EQ(polyline_table_nearest_point(&table.t, c.p, &row, &nearest, &d2), 1);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(nearest, c.nearest);
        EXPECT_EQ(d2, c.d2);
    }
}

// One line has no cell: the box stays at its reset values, so every point lies beside the table
// and is answered from the line. A point between lines whose cells leave a gap is in no cell.
TEST(PolylineTable, SingleLineAndPointsInNoCell)
{
    Table one({{pt(0, 0), pt(500, 100), pt(1000, 0)}});
    EXPECT_EQ(one.t.min_x, INT32_MAX);
    EXPECT_EQ(one.t.max_y, INT32_MIN);
    int32_t row = -1;
    point_t nearest;
    int64_t d2;
    ASSERT_EQ(polyline_table_nearest_point(&one.t, pt(500, 300), &row, &nearest, &d2), 1);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(nearest, pt(500, 100));
    EXPECT_EQ(d2, 40000);
    ASSERT_EQ(polyline_table_nearest_point(&one.t, pt(1500, 0), &row, &nearest, &d2), 1);
    EXPECT_EQ(nearest, pt(1000, 0));

    // The lower line ends at x = 1000, the upper one starts at 500: the cell (0, 1) is a thin
    // sliver, and (100, 900) lies inside the box but right of nothing.
    Table gap({{pt(0, 0), pt(1000, 0), pt(1000, 0)}, {pt(500, 1000), pt(1000, 1000), pt(2000, 1000)}});
    int32_t cell = -1, code = -1;
    EXPECT_EQ(polyline_table_locate(&gap.t, pt(100, 900), &row, &cell, &code), 0);
    EXPECT_EQ(code, POLYLINE_IN_NO_CELL);
    row = 7;
    EXPECT_EQ(polyline_table_nearest_point(&gap.t, pt(100, 900), &row, &nearest, &d2), 0);
    EXPECT_EQ(row, 7);
}

TEST(PolylineTable, RowsAreOrderedForTheSearches)
{
    // Right-to-left lines are reversed; rows are ordered by their first point's y.
    int ordered = 0;
    Table table({{pt(1000, 2000), pt(0, 2000)}, {pt(0, 0), pt(1000, 10)}, {pt(1000, 1000), pt(0, 900)}},
                &ordered);
    EXPECT_EQ(ordered, 1);
    EXPECT_EQ(table.at(0, 0), pt(0, 0));
    EXPECT_EQ(table.at(1, 0), pt(0, 900));
    EXPECT_EQ(table.at(1, 1), pt(1000, 1000));
    EXPECT_EQ(table.at(2, 0), pt(0, 2000));
    // A line whose x turns back cannot be searched.
    Table zigzag({{pt(0, 0), pt(600, 0), pt(400, 0), pt(1000, 0)}, {pt(0, 9), pt(1, 9), pt(2, 9), pt(3, 9)}},
                 &ordered);
    EXPECT_EQ(ordered, 0);

    const polyline_row_t &row = table.t.rows[1];
    int32_t code = -1, index = -1;
    EXPECT_EQ(polyline_row_segment_search(&row, &code, 1000, &index), 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(polyline_row_segment_search(&row, &code, 1001, &index), 0);
    EXPECT_EQ(code, POLYLINE_RIGHT);
    EXPECT_EQ(polyline_row_segment_search(&row, &code, -1, &index), 0);
    EXPECT_EQ(code, POLYLINE_LEFT);
}

// The cross products of the cell test and the distances span the whole coordinate range.
TEST(PolylineTable, CrossSignIsExactAtTheCoordinateLimits)
{
    const int32_t M = INT32_MAX, m = INT32_MIN;
    EXPECT_EQ(cross_sign(m, m, M, M, M - 1, M), 1);
    EXPECT_EQ(cross_sign(m, m, M, M, M, M - 1), 2);
    EXPECT_EQ(cross_sign(m, m, M, M, -1, -1), 0);
    // Products near 2^64 that differ by one.
    EXPECT_EQ(cross_sign(m, m, M, M - 1, M, M), 1);
    EXPECT_EQ(cross_sign(m, m, M, M - 1, M - 1, M - 2), 2);
}

// ---- brute force on seeded random tables ----

// Exact side of p against a -> b: > 0 left, < 0 right.
__int128 side(point_t a, point_t b, point_t p)
{
    return (__int128)((int64_t)b.x - a.x) * ((int64_t)p.y - a.y) -
           (__int128)((int64_t)b.y - a.y) * ((int64_t)p.x - a.x);
}

bool on_segment(point_t a, point_t b, point_t p)
{
    return side(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

// p in the closed quadrilateral (any simple one): on a side, or inside by the crossing rule.
bool in_quad(const point_t q[4], point_t p)
{
    bool inside = false;
    for (int i = 0; i < 4; i++) {
        const point_t a = q[i], b = q[(i + 1) % 4];
        if (on_segment(a, b, p))
            return true;
        if ((a.y > p.y) != (b.y > p.y)) {
            const __int128 s = side(a, b, p);
            if ((s > 0) == (b.y > a.y))
                inside = !inside;
        }
    }
    return inside;
}

// Squared distance from p to the segment a..b, in long double.
long double segment_d2(point_t a, point_t b, point_t p)
{
    const long double dx = (long double)b.x - a.x, dy = (long double)b.y - a.y;
    const long double px = (long double)p.x - a.x, py = (long double)p.y - a.y;
    const long double len = dx * dx + dy * dy;
    long double t = len > 0 ? (px * dx + py * dy) / len : 0;
    t = std::max((long double)0, std::min((long double)1, t));
    const long double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

long double row_d2(const Table &table, int32_t k, point_t p)
{
    long double best = INFINITY;
    for (int32_t j = 0; j + 1 < table.t.rows[k].count; j++)
        best = std::min(best, segment_d2(table.at(k, j), table.at(k, j + 1), p));
    return best;
}

// Distances are measured to the nearest integer point, which lies within a unit of the exact one.
void expect_near_d2(int64_t got, long double want)
{
    EXPECT_LE(std::fabs(std::sqrt((long double)got) - std::sqrt(want)), 1.5L)
        << "got " << got << " want " << (double)want;
}

// Lines kept apart in bands of y with columns of jittered x, so they never cross; the cells are
// quadrilaterals that may be non-convex. Two scales: small, and near the coordinate limits where
// 64-bit cross products would overflow.
TEST(PolylineTable, RandomTablesAgreeWithBruteForce)
{
    std::mt19937 rng(20261213);
    const int64_t scales[2] = {1000, 200000000};
    for (int round = 0; round < 60; round++) {
        const int64_t gap = scales[round % 2];
        const int32_t rows = 2 + (int32_t)(rng() % 6), points = 2 + (int32_t)(rng() % 8);
        const int64_t origin = -(gap * points) / 2;
        std::uniform_int_distribution<int64_t> jitter(-gap / 3, gap / 3);
        std::vector<Line> lines(rows);
        for (int32_t k = 0; k < rows; k++)
            for (int32_t j = 0; j < points; j++)
                lines[k].push_back(pt((int32_t)(origin + j * gap + jitter(rng)),
                                      (int32_t)(origin + k * gap + jitter(rng))));
        Table table(lines);
        const polyline_table_t &t = table.t;
        std::uniform_int_distribution<int64_t> coord(origin - gap, origin + (points + 1) * gap);
        for (int n = 0; n < 300; n++) {
            point_t p = pt((int32_t)coord(rng), (int32_t)coord(rng));
            if (n % 10 == 0) // on a line's vertex
                p = table.at((int32_t)(rng() % rows), (int32_t)(rng() % points));
            SCOPED_TRACE(testing::Message() << "round " << round << " point " << p);
            // Brute force: every cell whose four sides have p on their right or on them.
            bool some_cell = false;
            for (int32_t k = 0; k + 1 < rows; k++)
                for (int32_t j = 0; j + 1 < points; j++) {
                    const point_t q[4] = {table.at(k, j), table.at(k + 1, j),
                                          table.at(k + 1, j + 1), table.at(k, j + 1)};
                    bool right = true;
                    for (int i = 0; i < 4; i++)
                        right = right && side(q[i], q[(i + 1) % 4], p) <= 0;
                    some_cell = some_cell || right;
                }
            int32_t k = -1, j = -1, code = -1;
            const int located = polyline_table_locate(&t, p, &k, &j, &code);
            EXPECT_EQ(located, some_cell ? 1 : 0);
            int32_t row = -1;
            point_t nearest;
            int64_t d2 = -1;
            const int answered = polyline_table_nearest_point(&t, p, &row, &nearest, &d2);
            if (!located) {
                EXPECT_EQ(answered, code != POLYLINE_IN_NO_CELL);
                if (code == POLYLINE_BELOW) {
                    EXPECT_EQ(row, 0);
                }
                if (code == POLYLINE_ABOVE) {
                    EXPECT_EQ(row, rows - 1);
                }
                if (answered) { // the answer is the nearest point of its row
                    EXPECT_LE(row_d2(table, row, nearest), 2.0L);
                    expect_near_d2(d2, row_d2(table, row, p));
                }
                if ((code == POLYLINE_LEFT || code == POLYLINE_RIGHT) && p.y >= t.min_y &&
                    p.y <= t.max_y) { // beside the table: the nearest of every row
                    long double all_d2 = INFINITY;
                    for (int32_t r = 0; r < rows; r++)
                        all_d2 = std::min(all_d2, row_d2(table, r, p));
                    expect_near_d2(d2, all_d2);
                }
                continue;
            }
            ASSERT_EQ(answered, 1);
            const point_t q[4] = {table.at(k, j), table.at(k + 1, j), table.at(k + 1, j + 1),
                                  table.at(k, j + 1)};
            EXPECT_TRUE(in_quad(q, p));
            if (code < POLYLINE_INSIDE) {
                EXPECT_TRUE(on_segment(q[code], q[(code + 1) % 4], p));
            } else {
                for (int i = 0; i < 4; i++)
                    EXPECT_FALSE(on_segment(q[i], q[(i + 1) % 4], p));
            }
            // The answer is on one of the two bounding lines and the nearest point of either
            // (on slanted lines that point can lie beyond the cell's own segments).
            EXPECT_TRUE(row == k || row == k + 1);
            const long double lines_d2 = std::min(row_d2(table, k, p), row_d2(table, k + 1, p));
            expect_near_d2(d2, lines_d2);
            EXPECT_LE(std::fabs(std::sqrt((long double)point_distance2(nearest, p)) -
                                std::sqrt((long double)d2)),
                      1.5L);
            // On one chosen line the walk finds the true nearest point of the whole line, also
            // from beside the line's ends.
            for (int32_t r = 0; r < rows; r++) {
                polyline_nearest_point(p, r, &t, &nearest, &d2);
                expect_near_d2(d2, row_d2(table, r, p));
            }
        }
    }
}

} // namespace
