// Pattern references: phases of periodic items, the placed entries of a piece at a position,
// the position check, line spacing and steps, and the line through a position of a grid of
// lines.
#include <gtest/gtest.h>

#include <math.h>

#include <random>
#include <vector>

#include "pattern_refs.h"

namespace
{

pattern_ref_t periodic_ref(int32_t item_index, int32_t phase, int32_t repeat)
{
    pattern_ref_t ref = {};
    ref.item_index = item_index;
    ref.periodic = 1;
    ref.phase = phase;
    ref.repeat = repeat;
    return ref;
}

int push(pattern_ref_list_t *list, pattern_ref_t ref)
{
    return pattern_ref_list_push(list, &ref);
}

struct Lines {
    std::vector<std::vector<point_t>> points;
    std::vector<pattern_line_t> lines;
    void bind()
    {
        lines.clear();
        for (auto &p : points) {
            pattern_line_t line = {};
            line.points = p.data();
            line.count = (int32_t)p.size();
            lines.push_back(line);
        }
    }
};

double polyline_distance(const pattern_line_t &line, double x, double y)
{
    double best = INFINITY;
    for (int32_t j = 0; j + 1 < line.count; j++) {
        const point_t a = line.points[j], b = line.points[j + 1];
        double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
        double len = dx * dx + dy * dy;
        double u = len > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0;
        u = u < 0 ? 0 : (u > 1 ? 1 : u);
        best = fmin(best, hypot(a.x + u * dx - x, a.y + u * dy - y));
    }
    return best;
}

TEST(PatternRefs, PeriodicPhase)
{
    struct Case {
        int32_t min, period, s, phase;
    } cases[] = {
        {1000, 100, -250, 1050},                       // reduced to 50 before it is added
        {1000, 100, 250, 950},   {1000, 100, 60, 940}, // below the period: not reduced
        {1000, 0, -250, 1250},                         // no period: unreduced, min - s
        {1000, 0, 250, 750},     {-5, 300, 0, -5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pattern_phase(c.min, c.period, c.s), c.phase)
            << c.min << " " << c.period << " " << c.s;
}

TEST(PatternRefs, PlacedPeriodicEntries)
{
    pattern_ref_list_t refs = {};
    ASSERT_EQ(push(&refs, periodic_ref(3, 40, 500)), 1);
    ASSERT_EQ(push(&refs, periodic_ref(4, 40, 0)), 1);
    const point_t min = {100, 200};
    struct Case {
        int32_t item;
        int direction, flip;
        point_t position;
        int32_t index, current;
    } cases[] = {
        {3, 1, 0, {1320, 0}, 220, 40 + 220 - 500},
        {3, 1, 1, {1320, 0}, 280, 40 + 280 - 500}, // flipped: P - index
        {3, 1, 1, {1100, 0}, 0, 40 - 500},         // a zero index stays 0 when flipped
        {3, 1, 0, {-30, 0}, -130, 40 - 130 - 500}, // the remainder takes the dividend's sign
        // y: P added until current lies above the limit 10000.
        {3, 0, 0, {0, 450}, 250, 40 + 250 + 20 * 500},
        {4, 1, 0, {1320, 0}, 1220, 40 + 1220}, // no period: no remainder
        {4, 0, 0, {0, 450}, 250, 40 + 250},    // and nothing added in y
    };
    for (const Case &c : cases) {
        placed_pattern_list_t x = {}, y = {};
        ASSERT_EQ(pattern_ref_add(&x, &y, 10000, &refs, c.item, 9, c.position, min, c.direction,
                                  c.flip, c.flip),
                  1);
        placed_pattern_list_t &list = c.direction ? x : y;
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ((c.direction ? y : x).count, 0);
        EXPECT_EQ(list.items[0].index, c.index) << c.position.x << " " << c.position.y;
        EXPECT_EQ(list.items[0].current, c.current) << c.position.x << " " << c.position.y;
        // A second entry for the same item is not added; an item without a reference neither.
        ASSERT_EQ(
            pattern_ref_add(&x, &y, 10000, &refs, c.item, 9, c.position, min, c.direction, 0, 0),
            1);
        ASSERT_EQ(pattern_ref_add(&x, &y, 10000, &refs, 8, 10, c.position, min, c.direction, 0, 0),
                  1);
        EXPECT_EQ(list.count, 1);
        placed_pattern_list_free(&x);
        placed_pattern_list_free(&y);
    }
    // A limit far above the phase: one step, no loop.
    placed_pattern_list_t x = {}, y = {};
    pattern_ref_list_t thin = {};
    ASSERT_EQ(push(&thin, periodic_ref(0, 0, 1)), 1);
    ASSERT_EQ(pattern_ref_add(&x, &y, 2000000000, &thin, 0, 0, {0, 0}, {0, 0}, 0, 0, 0), 1);
    EXPECT_EQ(y.items[0].current, 2000000001);
    placed_pattern_list_free(&y);
    pattern_ref_list_free(&thin);
    pattern_ref_list_free(&refs);
}

TEST(PatternRefs, PositionCheck)
{
    EXPECT_EQ(pattern_place_check(nullptr, 5, 0, 0, 0), 1);
    placed_pattern_list_t empty = {};
    EXPECT_EQ(pattern_place_check(&empty, 5, 0, 0, 0), 1);

    pattern_ref_t stripes = periodic_ref(0, 40, 500), single = periodic_ref(1, 40, 0);
    placed_pattern_t entry = {};
    entry.ref = &stripes;
    entry.periodic = 1;
    entry.index = 10;
    struct Case {
        const pattern_ref_t *ref;
        int32_t position;
        int match;
    } cases[] = {
        {&stripes, 50, 1},        // on the stripe
        {&stripes, 50 + 1500, 1}, // a multiple of the repeat away
        {&stripes, 50 - 1000, 1}, {&stripes, 53, 1},       {&stripes, 55, 0}, // at the tolerance:
                                                                              // no match
        {&stripes, 45, 0},        {&stripes, 50 + 497, 1}, // just below the next stripe
        {&single, 50, 1},         {&single, 54, 1},        {&single, 55, 0},  {&single, 550, 0},
    };
    for (const Case &c : cases) {
        entry.ref = c.ref;
        EXPECT_EQ(pattern_place_check_one(&entry, 5, 0, 0, c.position), c.match) << c.position;
    }
    // Line entries: within the tolerance of one of the lines, the item's corner removed.
    Lines grid;
    grid.points = {{{0, 0}, {0, 1000}}, {{500, 0}, {500, 1000}}};
    grid.bind();
    placed_pattern_t lines = {};
    lines.lines = grid.lines.data();
    lines.line_count = 2;
    lines.offset = {100, 0};
    EXPECT_EQ(pattern_place_check_one(&lines, 5, 603, 500, 0), 1);
    EXPECT_EQ(pattern_place_check_one(&lines, 5, 610, 500, 0), 0);
    EXPECT_EQ(pattern_place_check_one(&lines, 5, 98, 500, 0), 1);
    placed_pattern_list_t list = {&entry, 1, 1};
    entry.ref = &stripes;
    EXPECT_EQ(pattern_place_check(&list, 5, 0, 0, 50), 1);
    EXPECT_EQ(pattern_place_check(&list, 5, 0, 0, 60), 0);
}

TEST(PatternRefs, SpacingAndSteps)
{
    Lines three;
    three.points = {{{0, 0}, {0, 100}}, {{1000, 0}, {1000, 100}}, {{2500, 0}, {2500, 100}}};
    three.bind();
    EXPECT_EQ(pattern_line_spacing(three.lines.data(), 3, 1), 1250);
    EXPECT_EQ(pattern_line_spacing(three.lines.data(), 3, 0), 0);
    EXPECT_EQ(pattern_line_spacing(three.lines.data(), 1, 1), -1);
    // Unequal point counts: only the points both lines have.
    Lines uneven;
    uneven.points = {{{0, 0}, {0, 100}, {50, 200}}, {{101, 0}, {100, 100}}};
    uneven.bind();
    EXPECT_EQ(pattern_line_spacing(uneven.lines.data(), 2, 1), 101); // 100.5 rounds up

    pattern_ref_list_t list = {};
    EXPECT_EQ(pattern_refs_step(&list, 1), INT32_MAX); // nothing to step by
    EXPECT_EQ(pattern_refs_step(nullptr, 0), INT32_MAX);
    pattern_ref_t lines = {};
    lines.lines = three.lines.data();
    lines.line_count = 1; // one line: no spacing, no step
    ASSERT_EQ(pattern_ref_list_push(&list, &lines), 1);
    EXPECT_EQ(pattern_refs_step(&list, 1), 0);
    list.items[0].line_count = 3;
    EXPECT_EQ(pattern_refs_step(&list, 1), 1250);
    ASSERT_EQ(push(&list, periodic_ref(0, 0, 700)), 1);
    EXPECT_EQ(pattern_refs_step(&list, 1), 700);
    free(list.items); // the lines belong to the test
}

TEST(PatternRefs, CellParameter)
{
    struct Case {
        point_t a0, a1, b0, b1, p;
        double t;
    } cases[] = {
        {{0, 0}, {500, 0}, {0, 1000}, {500, 1000}, {200, 250}, 0.4},       // parallel lines
        {{0, 0}, {1000, 0}, {0, 1000}, {2000, 1000}, {750, 500}, 0.5},     // diverging lines
        {{0, 0}, {1000, 0}, {0, 1000}, {2000, 1000}, {0, 700}, 0.0},       // on the first line
        {{0, 0}, {1000, 0}, {500, 1000}, {1500, 1000}, {1000, 500}, 0.75}, // slanted columns
    };
    for (const Case &c : cases)
        EXPECT_NEAR(pattern_cell_parameter(c.a0, c.a1, c.b0, c.b1, c.p), c.t, 1e-9)
            << c.p.x << " " << c.p.y;
}

// The line made for a position inside a grid of lines passes through the position.
TEST(PatternRefs, InterpolatedLinePassesThroughThePosition)
{
    std::mt19937 rng(2612);
    for (int round = 0; round < 300; round++) {
        std::uniform_int_distribution<int> count_lines(2, 5), count_points(2, 6);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const int n_lines = count_lines(rng), n_points = count_points(rng);
        const int direction = round % 2;
        std::vector<int32_t> along(n_points);
        int32_t y = 0;
        for (int j = 0; j < n_points; j++) {
            along[j] = y;
            y += 500 + (int32_t)(unit(rng) * 1500);
        }
        Lines grid;
        double base = 0;
        std::vector<double> slope(n_lines);
        for (int k = 0; k < n_lines; k++) {
            slope[k] = (unit(rng) - 0.5) * 0.6;
            std::vector<point_t> line;
            for (int j = 0; j < n_points; j++) {
                int32_t across = (int32_t)(base + slope[k] * along[j] + (unit(rng) - 0.5) * 200);
                line.push_back(direction ? point_t{across, along[j]} : point_t{along[j], across});
            }
            grid.points.push_back(line);
            base += 2000 + unit(rng) * 2000;
        }
        grid.bind();
        const int s = (int)(unit(rng) * (n_lines - 1)), i = (int)(unit(rng) * (n_points - 1));
        const double u = 0.05 + 0.9 * unit(rng), v = 0.05 + 0.9 * unit(rng);
        const point_t p00 = grid.points[s][i], p01 = grid.points[s][i + 1];
        const point_t p10 = grid.points[s + 1][i], p11 = grid.points[s + 1][i + 1];
        const point_t p = {(int32_t)lround((1 - u) * ((1 - v) * p00.x + v * p01.x) +
                                           u * ((1 - v) * p10.x + v * p11.x)),
                           (int32_t)lround((1 - u) * ((1 - v) * p00.y + v * p01.y) +
                                           u * ((1 - v) * p10.y + v * p11.y))};
        pattern_line_t out = {};
        ASSERT_EQ(pattern_line_interpolate(grid.lines.data(), n_lines, direction, p, &out), 1)
            << "round " << round;
        EXPECT_LE(polyline_distance(out, p.x, p.y), 2.0) << "round " << round;
        free(out.points);
    }
    // Outside every cell: no line.
    Lines grid;
    grid.points = {{{0, 0}, {0, 1000}}, {{500, 0}, {500, 1000}}};
    grid.bind();
    pattern_line_t out = {};
    EXPECT_EQ(pattern_line_interpolate(grid.lines.data(), 2, 1, {700, 500}, &out), 0);
    EXPECT_EQ(out.points, nullptr);
}

TEST(PatternRefs, PlacedLineEntriesFollowTheGrid)
{
    Lines grid;
    grid.points = {{{0, 0}, {0, 1000}}, {{1000, 0}, {1200, 1000}}, {{2000, 0}, {2400, 1000}}};
    grid.bind();
    pattern_ref_t ref = {};
    ref.item_index = 2;
    ref.lines = grid.lines.data();
    ref.line_count = 3;
    pattern_ref_list_t refs = {&ref, 1, 1};
    placed_pattern_list_t x = {}, y = {};
    // Relative to the item's corner (100, 0) the position is (275, 500): t = 0.25 in row 0.
    ASSERT_EQ(pattern_ref_add(&x, &y, 0, &refs, 2, 5, {375, 500}, {100, 0}, 1, 0, 0), 1);
    ASSERT_EQ(x.count, 1);
    ASSERT_EQ(x.items[0].line_count, 2);
    EXPECT_EQ(x.items[0].lines[0].points[1].x, 300);
    EXPECT_EQ(x.items[0].lines[1].points[1].x, 1500);
    EXPECT_EQ(pattern_place_check(&x, 3, 375, 500, 0), 1);
    EXPECT_EQ(pattern_place_check(&x, 3, 1475, 500, 0), 1);
    EXPECT_EQ(pattern_place_check(&x, 3, 900, 500, 0), 0);
    placed_pattern_list_t copy = {};
    ASSERT_EQ(placed_pattern_list_copy(&copy, &x), 1);
    EXPECT_NE(copy.items[0].lines, x.items[0].lines);
    EXPECT_EQ(copy.items[0].lines[1].points[0].x, x.items[0].lines[1].points[0].x);
    placed_pattern_list_free(&copy);
    placed_pattern_list_free(&x);
    // Outside the grid the entry keeps no lines.
    ASSERT_EQ(pattern_ref_add(&x, &y, 0, &refs, 2, 5, {-5000, 500}, {0, 0}, 1, 0, 0), 1);
    ASSERT_EQ(x.count, 1);
    EXPECT_EQ(x.items[0].line_count, 0);
    placed_pattern_list_free(&x);
}

} // namespace
