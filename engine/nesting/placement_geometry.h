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

/* Allocates the zero-filled records, one per thread, links each to the block's table, the stencil
 * set and the model, and builds the table (polyline_table_build). The block must be empty (a
 * previous list freed); its table is allocated when it has none. 1; 0 when out of memory or thread_count < 1 (the
 * block then holds no records). A table that cannot be built is no failure: it stays empty and
 * the line searches find no line. */
int placement_geometry_init(placement_geometry_block_t *block, int32_t thread_count,
                            struct stencil_set_t *stencil_set, struct model_t *model);

/* Builds the block's table from the stencil set's first y-pattern item: one row per line of the
 * item's instance shape as it lies on the fabric, ordered for the searches. A periodic item
 * (its lines repeat at the y repeat and are measured by arithmetic) leaves the table empty, and
 * so do lines of different point counts, of fewer than two points or whose x falls along the
 * line (logged). 1; 0 only when out of memory (the table is then empty). */
int polyline_table_build(placement_geometry_block_t *block, const struct stencil_set_t *stencil_set,
                         const struct model_t *model);

/* Frees the three point lists of every record, then the record array; the line table is
 * left to its own free. */
void placement_geometry_list_free(placement_geometry_block_t *block);

/* Everything the block holds: the records (placement_geometry_list_free), the table's rows
 * (placed_contours_free) and the table itself. The block is left empty; it may be initialised
 * again. */
void placement_geometry_block_release(placement_geometry_block_t *block);

#endif
