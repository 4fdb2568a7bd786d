/*
 * Per-thread placement geometry: the records that measure a piece against the lines of a
 * y-pattern fabric. The shared line table is built and freed with the table's own module.
 */
#ifndef QRV_PLACEMENT_GEOMETRY_H
#define QRV_PLACEMENT_GEOMETRY_H

#include <stdint.h>

#include "geometry_core.h"

struct polyline_table_t;
struct stencil_set_t;
struct model_t;

typedef struct placement_geometry_t {
    point_t reference[2]; /* a segment of the piece compared with the fabric's lines */
    point_array_t first_matching;
    point_array_t second_matching;
    point_array_t probes;
    int32_t nearest_row; /* -1 when no line was found */
    point_t nearest_point;
    struct polyline_table_t *table; /* shared, not owned */
    struct stencil_set_t *stencil_set;
    struct model_t *model;
} placement_geometry_t;

/* The manager's geometry block: one record per thread, and the shared line table. */
typedef struct placement_geometry_block_t {
    placement_geometry_t *records;
    int32_t count;
    int32_t capacity;
    struct polyline_table_t *table;
} placement_geometry_block_t;

/* Frees the three point lists of every record, then the record array; the line table is
 * left to its own free. */
void placement_geometry_list_free(placement_geometry_block_t *block);

#endif
