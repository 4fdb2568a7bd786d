/*
 * The growth steps shared by the geometry's work arrays.
 */
#ifndef QRV_ARRAY_STEPS_H
#define QRV_ARRAY_STEPS_H

#include <stddef.h>
#include <stdint.h>

/* When *capacity is below need, the array of records of `size` bytes grows to the next multiple
 * of step above need, step x (need / step + 1); new records are not cleared. Result 1, 0 when the
 * storage could not grow (the array is then unchanged). */
int array_reserve_multiple(void **items, int32_t *capacity, int32_t need, int32_t step, size_t size);

/* Grows a scratch buffer to hold n records of `size` bytes (doubling from 64); what it held is
 * not kept. Result 1, 0 when the storage could not grow (the buffer is then unchanged). */
int buffer_reserve(void **items, int64_t *capacity, int64_t n, size_t size);

#endif
