/*
 * Answers nearest-point queries by looking only at the cells round the query. The build step sorts
 * the point indexes by cell into order, with first marking where each cell's entries begin. A
 * query starts at the cell nearest to it and widens ring by ring until the sides of the searched
 * block are farther away than the best point found. When the grid has no cells, or the query is
 * far outside it, point_list_nearest walks the points instead, so build must run before a query
 * but its failure costs only speed.
 */
#include "point_grid.h"

#include "array_steps.h"
#include "segment_predicates.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/* Below this span on each axis no squared distance between the grid and a query within it can
 * saturate, so the grid's answers are the walk's. */
#define POINT_GRID_SAFE_SPAN (INT64_C(1) << 30)

int point_grid_build(point_grid_t *grid, const point_t *points, int32_t count)
{
    grid->points = points;
    grid->count = count;
    // Zero columns sends queries to the plain walk. They stay zero until both buffers are
    // reserved, so each early return below leaves a grid that can still be queried.
    grid->columns = grid->rows = 0;
    if (count <= 0)
        return 1;
    int64_t min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
    for (int32_t i = 1; i < count; i++) {
        min_x = points[i].x < min_x ? points[i].x : min_x;
        max_x = points[i].x > max_x ? points[i].x : max_x;
        min_y = points[i].y < min_y ? points[i].y : min_y;
        max_y = points[i].y > max_y ? points[i].y : max_y;
    }
    // Counting both end coordinates keeps each side at least 1, even when all points coincide or
    // lie on one line.
    const int64_t width = max_x - min_x + 1, height = max_y - min_y + 1;
    if (width > POINT_GRID_SAFE_SPAN || height > POINT_GRID_SAFE_SPAN)
        return 1; /* no cells: every query walks the points */
    /* About one point per cell over the box. */
    int64_t cell = (int64_t)ceil(sqrt((double)width * (double)height / (double)count));
    cell = cell < 1 ? 1 : cell;
    // Rounded up so that the largest coordinate has a cell: a width of 1001 with cells of 100
    // gives 11 columns, and offset 1000 falls in column 10.
    const int64_t columns = (width + cell - 1) / cell, rows = (height + cell - 1) / cell;
    const int64_t cells = columns * rows;
    if (cells > INT32_MAX - 1 ||
        !array_reserve_multiple((void **)&grid->first, &grid->first_capacity, (int32_t)cells + 1, 64,
                                sizeof(int32_t)) ||
        !array_reserve_multiple((void **)&grid->order, &grid->order_capacity, count, 64,
                                sizeof(int32_t)))
        return 0;
    grid->min_x = min_x;
    grid->min_y = min_y;
    grid->cell = cell;
    grid->columns = (int32_t)columns;
    grid->rows = (int32_t)rows;
    /* A counting sort by cell keeps the indexes ascending within each cell. */
    memset(grid->first, 0, (size_t)(cells + 1) * sizeof(int32_t));
    for (int32_t i = 0; i < count; i++) {
        const int64_t c = (points[i].y - min_y) / cell * columns + (points[i].x - min_x) / cell;
        grid->first[c + 1]++;
    }
    // Running sums turn counts into starts: counts 2, 0, 1 give first = 0, 2, 2, 3.
    for (int64_t c = 0; c < cells; c++)
        grid->first[c + 1] += grid->first[c];
    for (int32_t i = 0; i < count; i++) {
        const int64_t c = (points[i].y - min_y) / cell * columns + (points[i].x - min_x) / cell;
        grid->order[grid->first[c]++] = i;
    }
    // Placing the points moved each start to its cell's end (2, 2, 3, 3 in that example), which is
    // the next cell's start; shifting by one restores 0, 2, 2, 3. It runs downwards so no value is
    // overwritten before it is copied.
    for (int64_t c = cells; c > 0; c--)
        grid->first[c] = grid->first[c - 1];
    grid->first[0] = 0;
    return 1;
}

static int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t point_grid_nearest(const point_grid_t *grid, point_t p, int64_t *distance)
{
    const int64_t columns = grid->columns, rows = grid->rows, cell = grid->cell;
    const int64_t max_x = grid->min_x + columns * cell, max_y = grid->min_y + rows * cell;
    if (columns == 0 || p.x < grid->min_x - POINT_GRID_SAFE_SPAN ||
        p.x > max_x + POINT_GRID_SAFE_SPAN || p.y < grid->min_y - POINT_GRID_SAFE_SPAN ||
        p.y > max_y + POINT_GRID_SAFE_SPAN)
        return point_list_nearest(p, grid->points, grid->count, distance);
    // A query outside the box starts from the closest border cell.
    const int64_t cx = clamp64((p.x - grid->min_x) / cell - (p.x < grid->min_x), 0, columns - 1);
    const int64_t cy = clamp64((p.y - grid->min_y) / cell - (p.y < grid->min_y), 0, rows - 1);
    int32_t best = -1;
    int64_t best_d = INT64_MAX;
    for (int64_t r = 0;; r++) {
        const int64_t x0 = cx - r, x1 = cx + r, y0 = cy - r, y1 = cy + r;
        for (int64_t y = y0 < 0 ? 0 : y0; y <= y1 && y < rows; y++) {
            /* The ring: whole rows at its top and bottom, its two end cells in between. */
            const int whole = y == y0 || y == y1;
            const int64_t from = whole ? (x0 < 0 ? 0 : x0) : x0;
            const int64_t to = whole ? (x1 < columns - 1 ? x1 : columns - 1) : x1;
            const int64_t step = whole || x1 == x0 ? 1 : x1 - x0;
            for (int64_t x = from; x <= to; x += step) {
                if (x < 0 || x >= columns)
                    continue;
                const int64_t c = y * columns + x;
                for (int32_t k = grid->first[c]; k < grid->first[c + 1]; k++) {
                    const int32_t i = grid->order[k];
                    const int64_t d = point_distance2(grid->points[i], p);
                    // Cells are not visited in index order, so equal distances need the index test
                    // to return the lowest one.
                    if (d < best_d || (d == best_d && i < best)) {
                        best_d = d;
                        best = i;
                    }
                }
            }
        }
        /* A point outside the searched block lies beyond one of its sides that stop short of
         * the grid's border, at least that side's distance from p. */
        int64_t bound = INT64_MAX;
        if (x0 > 0)
            bound = p.x - (grid->min_x + x0 * cell) < bound ? p.x - (grid->min_x + x0 * cell) : bound;
        if (x1 < columns - 1)
            bound = grid->min_x + (x1 + 1) * cell - p.x < bound ? grid->min_x + (x1 + 1) * cell - p.x
                                                                : bound;
        if (y0 > 0)
            bound = p.y - (grid->min_y + y0 * cell) < bound ? p.y - (grid->min_y + y0 * cell) : bound;
        if (y1 < rows - 1)
            bound = grid->min_y + (y1 + 1) * cell - p.y < bound ? grid->min_y + (y1 + 1) * cell - p.y
                                                                : bound;
        if (bound == INT64_MAX)
            break; /* the block covers the grid */
        // Strictly greater, because a point exactly at the bound could tie with a lower index.
        // With cells of 10 from 0 and p.x = 23, ring 1 spans 10 to 40, so its sides are 13 and 17
        // away: a best of 168 stops there, 169 goes on.
        if (bound > 0 && best >= 0 && bound * bound > best_d)
            break;
    }
    *distance = best_d;
    return best;
}

void point_grid_free(point_grid_t *grid)
{
    free(grid->first);
    free(grid->order);
    // Drops the pointer to the caller's points without freeing them, and leaves an empty grid that
    // can be built again.
    memset(grid, 0, sizeof(*grid));
}
