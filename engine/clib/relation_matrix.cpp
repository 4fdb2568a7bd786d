/*
 * Relation matrix and its closure.
 */
#include "relation_matrix.h"

#include <stdlib.h>
#include <string.h>

int relation_matrix_alloc(relation_matrix_t *matrix, int32_t n)
{
    matrix->rows = NULL;
    matrix->n = 0;
    if (n <= 0)
        return n == 0;
    matrix->rows = (uint8_t **)calloc((size_t)n, sizeof(uint8_t *));
    if (matrix->rows == NULL)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        matrix->rows[i] = (uint8_t *)calloc((size_t)n, 1);
        if (matrix->rows[i] == NULL)
            return 0;
        // n counts only the rows already made, so after a failure relation_matrix_free releases
        // exactly those.
        matrix->n = i + 1;
    }
    return 1;
}

int relation_matrix_resize(int32_t n, relation_matrix_t *matrix)
{
    if (n <= matrix->n)
        return 1;
    uint8_t **rows = (uint8_t **)realloc(matrix->rows, (size_t)n * sizeof(uint8_t *));
    if (rows == NULL)
        return 0;
    matrix->rows = rows;
    // realloc leaves the added slots indeterminate. Null makes the row realloc below act as malloc
    // and lets the failure path free slots it never reached.
    for (int32_t i = matrix->n; i < n; i++)
        rows[i] = NULL;
    /* Existing rows first: a failure leaves them at least their old size and n unchanged. */
    for (int32_t i = 0; i < n; i++) {
        uint8_t *row = (uint8_t *)realloc(rows[i], (size_t)n);
        if (row == NULL) {
            // Rows from the old n on must go here, because relation_matrix_free stops at n, which
            // has not grown yet.
            for (int32_t k = matrix->n; k < n; k++) {
                free(rows[k]);
                rows[k] = NULL;
            }
            return 0;
        }
        rows[i] = row;
    }
    matrix->n = n;
    return 1;
}

void relation_matrix_free(relation_matrix_t *matrix)
{
    for (int32_t i = 0; i < matrix->n; i++)
        free(matrix->rows[i]);
    free(matrix->rows);
    matrix->rows = NULL;
    matrix->n = 0;
}

void relation_matrix_close(relation_matrix_t *matrix)
{
    const int32_t n = matrix->n;
    uint8_t **m = matrix->rows;
    for (int32_t k = 0; k < n; k++) {
        // The last row has no j > i, and the paired writes keep both halves equal. With 0-1 and
        // 1-2 related, k = 1 and i = 0 reach j = 2 and set (0, 2) and (2, 0). The diagonal is
        // never written.
        for (int32_t i = 0; i < n - 1; i++) {
            if (i == k || !m[i][k])
                continue;
            for (int32_t j = i + 1; j < n; j++) {
                if (m[k][j]) {
                    m[i][j] = 1;
                    m[j][i] = 1;
                }
            }
        }
    }
}
