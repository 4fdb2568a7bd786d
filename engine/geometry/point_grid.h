/*
 * point_grid: the points of a list sorted into a uniform grid of about one point per cell, for
 * nearest-point queries that give the answer of the walk over every point (point_list_nearest)
 * without that walk: the rings of cells round the query are searched until no cell farther out
 * can hold a point as near as the nearest found.
 *
 * The grid keeps a pointer to the caller's points, which must stay unchanged while it is used.
 * A zero-filled record is an empty grid; point_grid_free releases its buffers.
 */
#ifndef QRV_POINT_GRID_H
#define QRV_POINT_GRID_H

#include "geometry_core.h"

typedef struct point_grid_t {
    const point_t *points; /* not owned */
    int32_t count;
    int64_t min_x, min_y;
    int64_t cell; /* side of a cell */
    int32_t columns, rows;
    int32_t *first; /* per cell: its first entry in order; columns x rows + 1 entries */
    int32_t first_capacity;
    int32_t *order; /* point indexes by cell, ascending within a cell */
    int32_t order_capacity;
} point_grid_t;

/* Sorts count points into the grid (any count; none gives an empty grid). Result 1, 0 when memory
 * ran out (the grid is then empty, and queries walk every point). */
int point_grid_build(point_grid_t *grid, const point_t *points, int32_t count);

/* The index of the point nearest p and its squared distance in *distance, exactly as
 * point_list_nearest answers on the grid's points: the lowest index among the nearest, -1 and
 * INT64_MAX without points. Far queries and coordinates whose squared distances could saturate
 * walk every point. */
int32_t point_grid_nearest(const point_grid_t *grid, point_t p, int64_t *distance);

/* Frees the buffers and zero-fills the record. */
void point_grid_free(point_grid_t *grid);

#endif
