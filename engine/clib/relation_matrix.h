/*
 * A square byte matrix recording which items are related (1) or not (0), and the transitive
 * closure that turns a symmetric "alike" relation into equivalence classes. The matrix only
 * grows: its owner keeps it between uses.
 */
#ifndef QRV_RELATION_MATRIX_H
#define QRV_RELATION_MATRIX_H

#include <stdint.h>

typedef struct relation_matrix_t {
    uint8_t **rows; /* entry (i, j) is rows[i][j] */
    int32_t n;      /* rows, and bytes per row */
} relation_matrix_t;

/* Allocates n rows of n zero bytes; n becomes the number of rows made (fewer when the storage
 * ran out: the result is then 0). n = 0 gives an empty matrix. Result 1 on success. */
int relation_matrix_alloc(relation_matrix_t *matrix, int32_t n);

/* Grows the matrix to n x n: the row array and every row are reallocated to n entries and new
 * rows are allocated. Gained bytes are not cleared (callers clear every row before use). A
 * smaller n changes nothing. Result 1, or 0 when the storage ran out (the matrix keeps the
 * rows it had, each at least its old size, and n is unchanged). */
int relation_matrix_resize(int32_t n, relation_matrix_t *matrix);

/* Frees every row and the row array and zero-fills the record. */
void relation_matrix_free(relation_matrix_t *matrix);

/* Transitive closure, in place, of a symmetric relation: for k, for i != k related to k, every
 * j > i related to k becomes related to i (both halves). One pass over k suffices. */
void relation_matrix_close(relation_matrix_t *matrix);

#endif
