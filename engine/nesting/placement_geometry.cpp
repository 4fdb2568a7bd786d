/*
 * Prepares one geometry record per thread and the single table of pattern lines that the records
 * share. Initialisation drops the old records, makes the table on first use, points each new
 * record at it and then fills it from the stencil set's first y pattern, one row per construction.
 * The block owns both the records and the table, while the stencil set and model are only
 * borrowed. A pattern that cannot be used still counts as success.
 */
#include "placement_geometry.h"

#include <stdio.h>
#include <stdlib.h>

#include "geometry_arrays.h"
#include "model.h"
#include "polyline_table.h"
#include "stencil_set.h"

// Leaves the table alone, so that initialisation can replace the records and keep the table's
// address. With the fields reset, a second call finds nothing to free.
void placement_geometry_list_free(placement_geometry_block_t *block)
{
    for (int32_t i = 0; i < block->count; i++) {
        placement_geometry_t *record = &block->records[i];
        point_array_free(&record->first_matching);
        point_array_free(&record->second_matching);
        point_array_free(&record->probes);
    }
    free(block->records);
    block->records = NULL;
    block->count = 0;
    block->capacity = 0;
}

// The records go first because they point at the table. The null pointer left behind makes a later
// initialisation allocate a new one.
void placement_geometry_block_release(placement_geometry_block_t *block)
{
    placement_geometry_list_free(block);
    if (block->table != NULL) {
        placed_contours_free(block->table);
        free(block->table);
        block->table = NULL;
    }
}

/* The line of one construction of the pattern item as it lies on the fabric: the outline of
 * its contour record, moved by the construction's offset in the item's first orientation. */
typedef struct construction_line_t {
    const point_array_t *shape;
    int32_t dx, dy;
} construction_line_t;

static int construction_line(const model_t *model, const entry_construction_t *c,
                             construction_line_t *line)
{
    // A bad contour index returns 0 and leaves the line unwritten.
    if (c->contour < 0 || c->contour >= model->contour_count)
        return 0;
    /* A point array is the leading part of a polygon. */
    line->shape = (const point_array_t *)(const void *)&model->contours[c->contour].outline;
    line->dx = c->x;
    line->dy = c->y;
    return 1;
}

// Returns 0 only when the table's allocation fails. The former content is released before any
// early return, so rows of an earlier pattern are not kept.
int polyline_table_build(placement_geometry_block_t *block, const stencil_set_t *stencil_set,
                         const model_t *model)
{
    polyline_table_t *table = block->table;
    placed_contours_free(table);
    if (stencil_set == NULL || model == NULL || stencil_set->y_patterns.count < 1)
        return 1;
    const fabric_item_t *item = stencil_set->y_patterns.items[0];
    if (item->periodic)
        return 1;
    const stencil_record_t *record = &item->record;
    if (record->instance_count < 1 || record->instances[0].count < 1 ||
        record->instances[0].shapes[0].entry_count < 1)
        return 1;
    const orientation_entry_t *entry = &record->instances[0].shapes[0].entries[0];
    const int32_t n = entry->construction_count;
    if (n < 1)
        return 1;
    construction_line_t first;
    if (!construction_line(model, &entry->constructions[0], &first))
        return 1;
    const int32_t points = first.shape->count;
    // Every row needs the same number of points, at least two, and this is checked before
    // allocating. Lines of 5, 5 and 4 points are refused at i = 2.
    for (int32_t i = 0; i < n; i++) {
        construction_line_t line;
        if (!construction_line(model, &entry->constructions[i], &line) || points < 2 ||
            line.shape->count != points) {
            fprintf(stderr, "qrv: the pattern lines of fabric %d differ in their point counts; "
                            "pieces are not matched to them\n",
                    item->fabric);
            return 1;
        }
    }
    if (!polyline_table_alloc(n, points, table))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        construction_line_t line = {NULL, 0, 0};
        // The result can be ignored, since the loop above has already resolved each of these
        // constructions.
        construction_line(model, &entry->constructions[i], &line);
        polyline_table_add_row(line.dy, table, i, line.shape, line.dx);
    }
    if (!polyline_table_order_rows(table)) {
        fprintf(stderr, "qrv: a pattern line of fabric %d turns back along x; pieces are not "
                        "matched to the lines\n",
                item->fabric);
        // The rows are already filled here, so they are released before going on without matching.
        placed_contours_free(table);
        return 1;
    }
    polyline_table_update_cells(table);
    return 1;
}

int placement_geometry_init(placement_geometry_block_t *block, int32_t thread_count,
                            stencil_set_t *stencil_set, model_t *model)
{
    // Runs before the count check, so a thread count below 1 returns 0 with an empty list.
    placement_geometry_list_free(block);
    if (thread_count < 1)
        return 0;
    if (block->table == NULL) {
        block->table = (polyline_table_t *)calloc(1, sizeof(polyline_table_t));
        if (block->table == NULL)
            return 0;
    }
    // Zero-filled, so point arrays that are never used can still be passed to the list's free
    // routine.
    block->records =
        (placement_geometry_t *)calloc((size_t)thread_count, sizeof(placement_geometry_t));
    if (block->records == NULL)
        return 0;
    block->count = block->capacity = thread_count;
    for (int32_t i = 0; i < thread_count; i++) {
        placement_geometry_t *record = &block->records[i];
        // Row indices start at 0, so -1 stands for no row.
        record->nearest_row = -1;
        record->table = block->table;
        record->stencil_set = stencil_set;
        record->model = model;
    }
    return polyline_table_build(block, stencil_set, model);
}
