/*
 * Growth of the geometry's plain arrays. Each rule is stated once, above the function that
 * applies it; all storage comes from the C allocation functions and is released with free.
 * Every function returns 1 on success and 0 when the storage could not be obtained, leaving the
 * array as it was.
 */
#ifndef QRV_GEOMETRY_ARRAYS_H
#define QRV_GEOMETRY_ARRAYS_H

#include "geometry_core.h"

/* Releases the points of a point array and zero-fills it. */
void point_array_free(point_array_t *array);

/* Sets the length to n, growing the storage to exactly n when it is smaller. */
int point_array_set_length(point_array_t *array, int32_t n);

/* One growth step: the first allocation holds step points, later ones the next multiple of step
 * above the capacity. */
int point_array_reserve_step(point_array_t *array, int32_t step);

/* One growth step of a pointer array: 4 at first, then the next multiple of 4 above the
 * capacity. */
int ptr_array_grow4(void ***items, int32_t *capacity);

/* When the capacity is below n: (n / 32 + 1) x 32 edges. */
int edge_array_reserve32(edge_t **edges, int32_t *capacity, int32_t n);

/* Grows the array by exactly one zero-filled edge and returns it (NULL without storage); the
 * count is incremented. */
edge_t *edge_array_append_zeroed(edge_t **edges, int32_t *count);

/* Grows an array of records of record_size bytes to the next multiple of step above capacity,
 * zero-filling the new records. Returns the new capacity (the old one when the storage could not
 * be obtained). */
int32_t array_grow_zeroed(void **items, int32_t capacity, int32_t step, size_t record_size);

/* Grows an array of records of record_size bytes from old_count to new_count records,
 * zero-filling the new ones. Returns 1, or 0 with the array unchanged. */
int array_resize_zeroed(void **items, int32_t old_count, int32_t new_count, size_t record_size);

/* Two arrays that share one capacity (a buffer and its marks): when the capacity is below n,
 * both grow to the next multiple of step above n. On failure the capacity is unchanged (the first
 * array may have grown already). */
int array_pair_reserve_step(void **first, size_t first_size, void **second, size_t second_size,
                            int32_t *capacity, int32_t n, int32_t step);

/* An array of 16-byte records: the capacity doubles (from 2) until it holds at least n. */
int record_array_grow_pow2(void **items, int32_t *capacity, int32_t n);

/* When the capacity is below n: from first (for an empty array) or the capacity, doubled until
 * it holds at least n. */
int int_array_reserve_pow2(int32_t **items, int32_t *capacity, int32_t n, int32_t first);

#endif
