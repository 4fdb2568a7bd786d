/*
 * The pattern-line table: the lines drawn across a y-pattern fabric whose pattern is given by
 * its construction shapes, held as rows of points so that a piece's reference points can be
 * measured against the nearest line.
 *
 * Every row has the same number of points, rows are ordered by y and each row's points by x.
 * Row k and row k + 1 with points j and j + 1 bound cell (k, j): the quadrilateral row k point
 * j, row k + 1 point j, row k + 1 point j + 1, row k point j + 1 (clockwise with y up). Cell
 * boxes and the rows' y ranges are computed once, so that the searches reject rows and cells
 * by two integer comparisons before any cross product.
 *
 * The table is built once per run on the manager's thread and only read by the nesting
 * threads afterwards; the searches write nothing.
 */
#ifndef QRV_POLYLINE_TABLE_H
#define QRV_POLYLINE_TABLE_H

#include <stdint.h>

#include "geometry_core.h"

typedef struct polyline_point_t {
    int32_t x, y;
    /* Box of cell (row of this point, this point's index); not set for the last point of a row
     * and for the points of the last row. */
    int32_t cell_min_x, cell_min_y, cell_max_x, cell_max_y;
} polyline_point_t;

typedef struct polyline_row_t {
    polyline_point_t *points; /* owned, sorted by x */
    int32_t count;
    int32_t capacity;
    int32_t min_y, max_y; /* y range of this row's cells; not set for the last row */
} polyline_row_t;

typedef struct polyline_table_t {
    polyline_row_t *rows; /* owned, sorted by y */
    int32_t row_count;
    int32_t row_capacity;
    int32_t min_x, min_y, max_x, max_y; /* box of all cells */
} polyline_table_t;

/* Location codes of a point against the table. */
enum {
    POLYLINE_ON_LEFT_SIDE = 0,   /* side row k point j .. row k + 1 point j */
    POLYLINE_ON_UPPER_ROW = 1,   /* row k + 1, its point j .. point j + 1 */
    POLYLINE_ON_RIGHT_SIDE = 2,  /* side row k + 1 point j + 1 .. row k point j + 1 */
    POLYLINE_ON_LOWER_ROW = 3,   /* row k, its point j + 1 .. point j */
    POLYLINE_INSIDE = 4,         /* strictly inside cell (k, j) */
    POLYLINE_LEFT = 5,           /* x < min_x */
    POLYLINE_ABOVE = 6,          /* y > max_y */
    POLYLINE_RIGHT = 7,          /* x > max_x */
    POLYLINE_BELOW = 8,          /* y < min_y */
    POLYLINE_IN_NO_CELL = 9      /* inside the table box but in no cell */
};

/* ---- building and freeing ---- */

/* Frees what the table holds, then gives it row_count rows of exactly points_per_row points
 * each (count and capacity set, points zeroed). 1, or 0 when out of memory or a count is
 * negative (the table is then empty). */
int polyline_table_alloc(int32_t row_count, int32_t points_per_row, polyline_table_t *table);

/* Row point i = shape point i + (dx, dy) for every point of the row, saturated to the
 * coordinate range. The shape must have at least the row's point count. */
void polyline_row_fill(int32_t dy, polyline_row_t *row, const point_array_t *shape, int32_t dx);

/* Fills row i from the shape moved by (dx, dy); for row 0 the table box becomes the row's
 * box, for later rows it is widened by it. */
void polyline_table_add_row(int32_t dy, polyline_table_t *table, int32_t i,
                            const point_array_t *shape, int32_t dx);

/* Makes the rows fit the searches: a row whose last point lies left of its first is reversed,
 * then the rows are ordered by the y of their first point (stable). 1; 0 when a row's x falls
 * anywhere along it (the binary searches would be meaningless; nothing is reordered then). */
int polyline_table_order_rows(polyline_table_t *table);

/* Computes every cell box, every row's y range and the table box. The box is reset first (min
 * to the largest int, max to the smallest) and stays so when there is no cell, so that every
 * point then lies beside the table. */
void polyline_table_update_cells(polyline_table_t *table);

/* The point's cell box = the box of the point and a, b, c. */
void cell_box_update(polyline_point_t *point, const polyline_point_t *a,
                     const polyline_point_t *b, const polyline_point_t *c);

/* Frees every row's points and the rows array; the table is left empty. */
void placed_contours_free(polyline_table_t *table);

/* ---- searches ---- */

/* Nearest point of any line to p: 1 with the row, the point and the squared distance (64-bit,
 * ties keep the candidate found first); 0 when p lies inside the table box but in no cell (the
 * outputs are then untouched). A point in a cell gets the nearest point of the cell's two
 * bounding lines, each searched whole. */
int polyline_table_nearest_point(const polyline_table_t *table, point_t p, int32_t *row,
                                 point_t *nearest, int64_t *distance_sq);

/* Nearest point to p on one row: the segment under p's x and its neighbours while their x
 * distance alone can still beat the best; the first or last point when x lies outside the
 * row. A row must have at least two points. */
void polyline_nearest_point(point_t p, int32_t row, const polyline_table_t *table,
                            point_t *nearest, int64_t *distance_sq);

/* Locates p: 1 when it lies in or on cell (row, cell) with a code 0 to 4; else 0 with code 5 to
 * 9 (5, 7, 8, 6 are tested in that order). On a cell corner the later side's code is given. */
int polyline_table_locate(const polyline_table_t *table, point_t p, int32_t *row, int32_t *cell,
                          int32_t *code);

/* Last row among 0 .. row_count - 2 whose min_y is at most y (an exact match is returned at
 * once); 0 for a table of two rows or fewer and for y below every row. */
int32_t polyline_table_find_row(const polyline_table_t *table, int32_t y);

/* Finds the cell of row k that holds p: 1 with the cell and its code (0 to 4), 0 when none of
 * the row's cells does. */
int polyline_row_find_cell(const polyline_table_t *table, int32_t k, point_t p, int32_t *cell,
                           int32_t *code);

/* Last cell of the row whose min_x is at most x: 1 with it; 0 when x lies left of the first
 * cell or right of the last. The row must not be the table's last. */
int polyline_row_cell_search(const polyline_row_t *row, int32_t x, int32_t *cell);

/* Segment of the row under x: 1 with the index i of point i.x <= x < point i + 1.x (an exact
 * match of a point's x gives that point, at most count - 2); 0 with code 5 and index 0 when x
 * lies left of the first point, with code 7 and index 0 when right of the last. */
int polyline_row_segment_search(const polyline_row_t *row, int32_t *code, int32_t x,
                                int32_t *index);

/* Point-in-cell test of (x, y) against the cell whose upper corners are upper[0], upper[1]
 * (row k + 1) and lower corners lower[0], lower[1] (row k): 1 with code 0 to 4 when the point
 * lies on the right of or on all four sides, else 0. Exact. */
int quad_point_location(const polyline_point_t *upper, const polyline_point_t *lower, int32_t x,
                        int32_t y, int32_t *code);

/* Sign of (x1 - x0)(y2 - y0) - (y1 - y0)(x2 - x0), exact: 0 zero, 1 positive, 2 negative. */
int cross_sign(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);

#endif
