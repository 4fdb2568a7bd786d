/*
 * Builds the rows of a result record from the import and sizes and resets single rows.
 * result_skeleton_build drops the old rows, allocates one zeroed row per stencil, and has
 * result_row_reserve size each for its stencil's largest instance. result_row_reset uses the same
 * reservation but puts all n placements in use. Reserved room (capacity) and placements in use
 * (count) are kept apart throughout.
 */
#include "result_skeleton.h"

#include <stdlib.h>
#include <string.h>

#include "qrv_interface.h"

int result_row_reserve(result_row_t *row, int32_t n)
{
    if (n <= 0 || (row->placements != NULL && row->capacity >= n))
        return 1;
    // Without an array the stored capacity is ignored, so the zeroing below covers the whole new
    // array.
    int32_t old = row->placements == NULL ? 0 : row->capacity;
    result_placement_t *grown =
        (result_placement_t *)realloc(row->placements, (size_t)n * sizeof(result_placement_t));
    if (grown == NULL)
        return 0;
    memset(grown + old, 0, (size_t)(n - old) * sizeof(result_placement_t));
    row->placements = grown;
    row->capacity = n;
    return 1;
}

int result_row_reset(result_row_t *row, int32_t n)
{
    // A negative count must be refused here, because result_row_reserve reports success for it.
    if (n < 0 || !result_row_reserve(row, n))
        return 0;
    row->count = n;
    for (int32_t i = 0; i < n; i++) {
        result_placement_t *p = &row->placements[i];
        memset(p, 0, sizeof(*p));
        p->placed = 1;
        p->x = QRV_NO_POSITION;
        p->y = QRV_NO_POSITION;
        p->unmarked = 1;
        p->mark = -1;
    }
    return 1;
}

void result_rows_free(result_t *result)
{
    result_head_clear(&result->head);
}

/* The most instance shapes any instance of the stencil has: the placements a row may need. */
static int32_t stencil_largest_instance(const import_stencil_t *stencil)
{
    int32_t largest = 0;
    for (int32_t j = 0; j < stencil->instance_count; j++) {
        if (stencil->instances[j].shape_count > largest)
            largest = stencil->instances[j].shape_count;
    }
    return largest;
}

int32_t result_skeleton_build(result_t *result, const import_state_t *state)
{
    result_rows_free(result);
    int32_t n = state->stencil_count;
    if (n < 1)
        return QRV_INVALID_ARGUMENT;
    result_head_t *head = &result->head;
    head->rows = (result_row_t *)calloc((size_t)n, sizeof(result_row_t));
    if (head->rows == NULL)
        return QRV_OUT_OF_MEMORY;
    // Set before any row is filled: after a failure partway, the later rows are still zeroed, with
    // no placements.
    head->row_count = n;
    head->pieces_to_place = n;
    head->pieces_placed = 0;
    for (int32_t i = 0; i < n; i++) {
        result_row_t *row = &head->rows[i];
        row->index = i;
        row->chosen = 0;
        int32_t shapes = stencil_largest_instance(&state->stencils[i]);
        if (shapes < 1)
            return QRV_INVALID_ARGUMENT;
        if (!result_row_reserve(row, shapes))
            return QRV_OUT_OF_MEMORY;
        // With a largest instance of 3 shapes, capacity is 3 but only one placement is in use.
        row->count = 1;
        result_placement_t *first = &row->placements[0];
        first->placed = 1;
        first->fixed = 0;
        first->x = QRV_NO_POSITION;
        first->y = QRV_NO_POSITION;
        first->unmarked = 1;
    }
    return QRV_OK;
}
