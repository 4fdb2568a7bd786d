#include "enclosed_grid.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "array_steps.h"

struct enclosed_crossing_t {
    double x;
    int32_t turn;
};

void enclosed_grid_init(enclosed_grid_t *g)
{
    memset(g, 0, sizeof(*g));
}

void enclosed_grid_free(enclosed_grid_t *g)
{
    free(g->cells);
    free(g->open_sums);
    free(g->row_start);
    free(g->crossings);
    memset(g, 0, sizeof(*g));
}

static int64_t floor_div(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

/* The cell range [*lo, *hi] along one axis that the closed interval [from, to] meets, clipped
 * to the grid; 0 when it misses the grid. */
static int cell_range(double from, double to, int64_t origin, int64_t size, int32_t cells,
                      int32_t *lo, int32_t *hi)
{
    const double a = floor((from - (double)origin) / (double)size);
    const double b = floor((to - (double)origin) / (double)size);
    if (b < 0 || a >= cells)
        return 0;
    *lo = a < 0 ? 0 : (int32_t)a;
    *hi = b >= cells ? cells - 1 : (int32_t)b;
    return 1;
}

/* Marks the cells within the margin of the segment a-b: the segment in pieces of at most a cell,
 * each piece's box grown by the margin (more than the error of the pieces' ends in double). */
static void mark_near(enclosed_grid_t *g, point_t a, point_t b)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double along =
        std::max(fabs(dx) / (double)g->cell_width, fabs(dy) / (double)g->cell_height);
    const int64_t pieces = (int64_t)ceil(along) + 1;
    for (int64_t k = 0; k < pieces; k++) {
        const double t0 = (double)k / (double)pieces, t1 = (double)(k + 1) / (double)pieces;
        const double x0 = a.x + dx * t0, x1 = a.x + dx * t1, y0 = a.y + dy * t0, y1 = a.y + dy * t1;
        int32_t c0, c1, r0, r1;
        if (!cell_range(std::min(x0, x1) - ENCLOSED_GRID_MARGIN,
                        std::max(x0, x1) + ENCLOSED_GRID_MARGIN, g->origin_x, g->cell_width,
                        g->columns, &c0, &c1) ||
            !cell_range(std::min(y0, y1) - ENCLOSED_GRID_MARGIN,
                        std::max(y0, y1) + ENCLOSED_GRID_MARGIN, g->origin_y, g->cell_height,
                        g->rows, &r0, &r1))
            continue;
        for (int32_t r = r0; r <= r1; r++)
            memset(&g->cells[(int64_t)r * g->columns + c0], 1, (size_t)(c1 - c0 + 1));
    }
}

/* The y of the middle line of a row: every cell of the row has its test point on it. */
static int64_t row_y(const enclosed_grid_t *g, int64_t row)
{
    return g->origin_y + row * g->cell_height + g->cell_height / 2;
}

/* The rows whose middle line the edge a-b crosses by the half-open rule (a.y <= y) != (b.y <= y):
 * those with min(a.y, b.y) <= y < max(a.y, b.y). 0 when none. */
static int crossed_rows(const enclosed_grid_t *g, point_t a, point_t b, int64_t *first,
                        int64_t *last)
{
    const int64_t lo = std::min(a.y, b.y), hi = std::max(a.y, b.y);
    if (lo == hi)
        return 0;
    const int64_t base = g->origin_y + g->cell_height / 2;
    /* The first row with row_y >= lo, the last with row_y < hi. */
    *first = std::max<int64_t>(0, -floor_div(base - lo, g->cell_height));
    *last = std::min<int64_t>(g->rows - 1, floor_div(hi - 1 - base, g->cell_height));
    return *first <= *last;
}

int enclosed_grid_build(enclosed_grid_t *g, const point_t *points, int32_t count, int32_t side)
{
    g->columns = g->rows = 0;
    if (count < 3 || side < 1)
        return 0;
    int64_t min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
    for (int32_t i = 1; i < count; i++) {
        min_x = std::min<int64_t>(min_x, points[i].x);
        max_x = std::max<int64_t>(max_x, points[i].x);
        min_y = std::min<int64_t>(min_y, points[i].y);
        max_y = std::max<int64_t>(max_y, points[i].y);
    }
    const int64_t width = max_x - min_x + 1, height = max_y - min_y + 1;
    const int64_t cell_w = (width + side - 1) / side, cell_h = (height + side - 1) / side;
    const int64_t columns = (width + cell_w - 1) / cell_w, rows = (height + cell_h - 1) / cell_h;
    const int64_t cells = columns * rows;
    if (!buffer_reserve((void **)&g->cells, &g->cell_capacity, cells, 1) ||
        !buffer_reserve((void **)&g->open_sums, &g->open_capacity, (columns + 1) * (rows + 1),
                      sizeof(int32_t)) ||
        !buffer_reserve((void **)&g->row_start, &g->row_capacity, rows + 1, sizeof(int32_t)))
        return 0;
    g->origin_x = min_x;
    g->origin_y = min_y;
    g->cell_width = cell_w;
    g->cell_height = cell_h;
    g->columns = (int32_t)columns;
    g->rows = (int32_t)rows;
    memset(g->cells, 0, (size_t)cells);
    for (int32_t i = 0; i < count; i++)
        mark_near(g, points[i], points[i + 1 < count ? i + 1 : 0]);

    /* The crossings of each row's middle line, counted, then placed by row. */
    int32_t *start = g->row_start;
    memset(start, 0, (size_t)(rows + 1) * sizeof(int32_t));
    int64_t total = 0;
    for (int32_t i = 0; i < count; i++) {
        int64_t r0, r1;
        if (crossed_rows(g, points[i], points[i + 1 < count ? i + 1 : 0], &r0, &r1)) {
            for (int64_t r = r0; r <= r1; r++)
                start[r + 1]++;
            total += r1 - r0 + 1;
        }
    }
    if (total > INT32_MAX || !buffer_reserve((void **)&g->crossings, &g->crossing_capacity,
                                           total > 0 ? total : 1, sizeof(enclosed_crossing_t))) {
        g->columns = g->rows = 0;
        return 0;
    }
    for (int64_t r = 0; r < rows; r++)
        start[r + 1] += start[r];
    for (int32_t i = 0; i < count; i++) {
        const point_t a = points[i], b = points[i + 1 < count ? i + 1 : 0];
        int64_t r0, r1;
        if (!crossed_rows(g, a, b, &r0, &r1))
            continue;
        for (int64_t r = r0; r <= r1; r++) {
            const double y = (double)row_y(g, r);
            /* Off by far less than a unit: the test points lie more than the margin away. */
            const double x = a.x + ((double)b.x - a.x) * ((y - a.y) / ((double)b.y - a.y));
            g->crossings[start[r]++] = {x, b.y > a.y ? 1 : -1};
        }
    }
    for (int64_t r = rows; r > 0; r--)
        start[r] = start[r - 1];
    start[0] = 0;

    /* Each cell apart from the curve takes the winding number at its middle point: the sum of the
     * turns of the crossings right of it. */
    for (int64_t r = 0; r < rows; r++) {
        enclosed_crossing_t *xs = g->crossings + start[r];
        const int32_t n = start[r + 1] - start[r];
        std::sort(xs, xs + n, [](const enclosed_crossing_t &p, const enclosed_crossing_t &q) {
            return p.x < q.x;
        });
        int32_t right = 0;
        for (int32_t i = 0; i < n; i++)
            right += xs[i].turn;
        int32_t next = 0;
        uint8_t *row = &g->cells[r * columns];
        for (int64_t c = 0; c < columns; c++) {
            const double x = (double)(g->origin_x + c * cell_w + cell_w / 2);
            while (next < n && xs[next].x < x)
                right -= xs[next++].turn;
            if (row[c] == 0 && right != 0)
                row[c] = 2;
        }
    }

    int32_t *sums = g->open_sums;
    memset(sums, 0, (size_t)(columns + 1) * sizeof(int32_t));
    for (int64_t r = 0; r < rows; r++) {
        int32_t *line = &sums[(r + 1) * (columns + 1)];
        const int32_t *above = line - (columns + 1);
        const uint8_t *row = &g->cells[r * columns];
        line[0] = 0;
        int32_t run = 0;
        for (int64_t c = 0; c < columns; c++) {
            run += row[c] != 2;
            line[c + 1] = above[c + 1] + run;
        }
    }
    return 1;
}

int enclosed_grid_holds(const enclosed_grid_t *g, int32_t min_x, int32_t min_y, int32_t max_x,
                        int32_t max_y)
{
    if (g->columns == 0 || min_x > max_x || min_y > max_y)
        return 0;
    const int64_t c0 = floor_div((int64_t)min_x - g->origin_x, g->cell_width);
    const int64_t c1 = floor_div((int64_t)max_x - g->origin_x, g->cell_width);
    const int64_t r0 = floor_div((int64_t)min_y - g->origin_y, g->cell_height);
    const int64_t r1 = floor_div((int64_t)max_y - g->origin_y, g->cell_height);
    if (c0 < 0 || r0 < 0 || c1 >= g->columns || r1 >= g->rows)
        return 0;
    const int64_t w = g->columns + 1;
    const int32_t *s = g->open_sums;
    const int64_t open = (int64_t)s[(r1 + 1) * w + c1 + 1] - s[r0 * w + c1 + 1] -
                         s[(r1 + 1) * w + c0] + s[r0 * w + c0];
    return open == 0;
}
