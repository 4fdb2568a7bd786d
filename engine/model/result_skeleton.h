/*
 * The rows of a result record: the skeleton end_import gives the result record (one row per
 * stencil, ready for the caller's presets), and the row operations the manager and the
 * cluster grouping share.
 */
#ifndef QRV_RESULT_SKELETON_H
#define QRV_RESULT_SKELETON_H

#include <stdint.h>

#include "import_state.h"
#include "result.h"

/*
 * Frees the old rows and empties the leading fields, then makes one row per stencil of the
 * import (cluster stencils included): index i, chosen 0, count 1, placements for the largest
 * instance-shape count of the stencil's instances, the first one {placed 1, fixed 0, x and y
 * QRV_NO_POSITION, unmarked 1}; row_count and pieces_to_place become the stencil count. 3 when
 * there is no stencil or a stencil has no instance shape at all, 2 when out of memory (rows
 * made so far stay for result_rows_free), 0 otherwise. row_limit is left at 0 for the caller.
 */
int32_t result_skeleton_build(result_t *result, const import_state_t *state);

/*
 * Gives the row room for at least n placements (enlarged to exactly n, new entries zeroed),
 * sets its count to n and every placement to {placed 1, fixed 0, x and y QRV_NO_POSITION,
 * angles 0, flips 0, unmarked 1, pinned 0, mark -1}. 0 when out of memory (row unchanged),
 * else 1.
 */
int result_row_reset(result_row_t *row, int32_t n);

/* Gives the row room for at least n placements, enlarged to exactly n with new entries zeroed;
 * 0 when out of memory (row unchanged), else 1. */
int result_row_reserve(result_row_t *row, int32_t n);

/* Frees every row's placements, the row array and the order array; the head is left empty. */
void result_rows_free(result_t *result);

#endif
