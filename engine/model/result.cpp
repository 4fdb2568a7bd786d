/*
 * Manages the row array of a result, counts the rows that ask for placement and adapts the
 * reporting interval of the best result. Rows keep their placement buffers when the array is reset
 * for reuse; clearing the head frees them. The chosen value set by a reset, -2, makes a row count
 * as not to be placed.
 */
#include "result.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

result_t *result_create(int32_t context_index)
{
    result_t *result = (result_t *)calloc(1, sizeof(result_t));
    if (result != NULL)
        result->context_index = context_index;
    return result;
}

void result_head_clear(result_head_t *head)
{
    if (head->rows != NULL) {
        // Runs to the larger of limit and count, since rows beyond the current count may still own
        // placements from an earlier, longer reset.
        for (int32_t i = 0; i < head->row_limit || i < head->row_count; i++)
            free(head->rows[i].placements);
    }
    free(head->rows);
    free(head->order);
    memset(head, 0, sizeof(*head));
}

void result_free(result_t *result)
{
    if (result == NULL)
        return;
    result_head_clear(&result->head);
    free(result);
}

int result_reset_rows(result_head_t *head, int32_t n, int32_t pieces)
{
    if (n < 0)
        return 0;
    int32_t capacity = head->row_limit;
    // Capacity doubles from 512, so 1000 rows get 1024. A failure up to the realloc leaves the
    // head unchanged.
    if (capacity < n || head->rows == NULL) {
        int64_t grown = capacity > 0 ? capacity : 512;
        while (grown < n)
            grown *= 2;
        if (grown > INT32_MAX)
            return 0;
        result_row_t *rows =
            (result_row_t *)realloc(head->rows, (size_t)grown * sizeof(result_row_t));
        if (rows == NULL)
            return 0;
        int32_t old = head->rows == NULL ? 0 : capacity;
        // New rows must be zeroed so that their placements are NULL for a later free.
        memset(rows + old, 0, (size_t)(grown - old) * sizeof(result_row_t));
        head->rows = rows;
        head->row_limit = (int32_t)grown;
    }
    for (int32_t i = 0; i < n; i++) {
        head->rows[i].index = i;
        head->rows[i].chosen = -2;
        head->rows[i].count = 0;
    }
    head->row_count = n;
    head->pieces_to_place = pieces;
    head->pieces_placed = 0;
    head->length = 0;
    head->efficiency = 0.0;
    return 1;
}

int result_row_to_place(const result_row_t *row)
{
    if (row->chosen == -1)
        return 1;
    // Below 0 only -1 asks for placement; from 0 up, at least one placement within both count and
    // capacity must be marked placed.
    if (row->chosen < 0 || row->placements == NULL)
        return 0;
    for (int32_t c = 0; c < row->count && c < row->capacity; c++)
        if (row->placements[c].placed)
            return 1;
    return 0;
}

int32_t result_rows_to_place(const result_head_t *request)
{
    int32_t rows = 0;
    for (int32_t r = 0; request->rows != NULL && r < request->row_count; r++)
        rows += result_row_to_place(&request->rows[r]);
    return rows;
}

/* Share of the interval added per band of x: falls linearly across each band. */
static double report_band_factor(double x)
{
    // The bands join without a jump: 0.5 at x = 0.5, 0.25 at 0.6, 0.15 at 0.7 and 0.05 at 0.8.
    if (x <= 0.6)
        return 0.5 - (x - 0.5) / 0.1 * 0.25;
    if (x <= 0.7)
        return 0.25 - (x - 0.6) / 0.1 * 0.10;
    return 0.15 - (x - 0.7) / 0.1 * 0.10;
}

void report_step_adapt(double x, best_result_t *best)
{
    // Computed in 64 bits so that doubling cannot overflow before the cap. An interval of 100 at x
    // = 0.65 has factor 0.20 and becomes 120.
    int64_t interval = best->report_interval;
    if (x <= 0.5) {
        interval *= 2;
    } else if (x <= 0.8) {
        int64_t step = (int64_t)floor(report_band_factor(x) * (double)interval + 0.5);
        interval += step < 1 ? 1 : step;
    } else {
        interval += 1;
    }
    best->report_interval = interval > QRV_NO_POSITION ? QRV_NO_POSITION : (int32_t)interval;
}
