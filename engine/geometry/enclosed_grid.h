/*
 * Boxes that surely lie inside a closed walk. A closed curve drawn inside a region, the walk
 * round a union of some of its convex parts, encloses only points of the region's filled
 * interior: a point the curve winds round cannot reach the outside without crossing it. The
 * grid tells such points apart in cells: a cell no point of which comes within a few units of
 * the curve, with a non-zero winding number at its middle, is enclosed as a whole.
 *
 * The walk's points are rounded from exact crossings, half a unit at most: the margin of the
 * cells keeps every enclosed cell away from the exact curve too, so a box in enclosed cells lies
 * in the filled interior of the region the exact curve runs in, never on its outline.
 */
#ifndef QRV_ENCLOSED_GRID_H
#define QRV_ENCLOSED_GRID_H

#include <stdint.h>

#include "geometry_core.h"

/* Cells nearer than this (units, along either axis) to a segment of the curve are not enclosed. */
#define ENCLOSED_GRID_MARGIN 3

typedef struct enclosed_grid_t {
    int64_t origin_x; /* the low corner of cell (0, 0) */
    int64_t origin_y;
    int64_t cell_width; /* units, at least 1 */
    int64_t cell_height;
    int32_t columns; /* 0: no grid, nothing enclosed */
    int32_t rows;
    uint8_t *cells; /* per cell, row by row: 1 near the curve, then 2 once found enclosed */
    int64_t cell_capacity;
    /* The cells not enclosed, summed from the grid's low corner: (columns + 1) x (rows + 1). */
    int32_t *open_sums;
    int64_t open_capacity;
    int32_t *row_start; /* the crossings of each row's middle line, by row */
    int64_t row_capacity;
    struct enclosed_crossing_t *crossings; /* x and turn (1 upward, -1 downward), by row */
    int64_t crossing_capacity;
} enclosed_grid_t;

void enclosed_grid_init(enclosed_grid_t *grid);
void enclosed_grid_free(enclosed_grid_t *grid);

/* Builds the grid of the closed polygon (count points, the last joined to the first) over its
 * box, at most `side` cells along each axis. Each point may lie half a unit from the exact
 * curve it stands for. Result 1; 0 without storage or with fewer than three points (nothing is
 * then enclosed). */
int enclosed_grid_build(enclosed_grid_t *grid, const point_t *points, int32_t count, int32_t side);

/* 1 when every point of the closed box lies in an enclosed cell: a non-zero winding number about
 * the polygon and about any closed curve within half a unit of it, with the curve apart. */
int enclosed_grid_holds(const enclosed_grid_t *grid, int32_t min_x, int32_t min_y, int32_t max_x,
                        int32_t max_y);

#endif
