/*
 * clib_int_array: growable arrays of the three-field shape {items, count, capacity}: 32-bit
 * integers, doubles and three-word records, a parallel pair of integer arrays, a packed field
 * array, and the integer sort.
 *
 * A zero-filled record is a valid empty array. When the heap runs out during growth the block is
 * released and the record becomes empty (null items, count and capacity 0), so a caller that must
 * report out-of-memory tests the items pointer after the call.
 */
#ifndef CLIB_INT_ARRAY_H
#define CLIB_INT_ARRAY_H

#include <cstdint>

typedef struct clib_int_array_t {
    int32_t *items;
    int32_t count;
    int32_t capacity;
} clib_int_array_t;

typedef struct clib_double_array_t {
    double *items;
    int32_t count;
    int32_t capacity;
} clib_double_array_t;

typedef struct clib_rec12_t {
    int32_t words[3];
} clib_rec12_t;

typedef struct clib_rec12_array_t {
    clib_rec12_t *items;
    int32_t count;
    int32_t capacity;
} clib_rec12_array_t;

/* Two integer arrays kept side by side and grown together. */
typedef struct clib_int_array_pair_t {
    clib_int_array_t first;
    clib_int_array_t second;
} clib_int_array_pair_t;

/* Fields of bits_per_field bits; unit_bits turns bits into the byte length (set by the user). */
typedef struct clib_bitfield_array_t {
    uint32_t bits_per_field;
    uint32_t field_count;
    uint32_t unit_bits;
    int32_t top_bit_mask;
    uint8_t user_flag;
    int32_t byte_length;
    int32_t capacity;
    uint8_t *data;
} clib_bitfield_array_t;

/* Capacity to the next multiple of 64 above the current capacity (64 on first use). */
void clib_int_array_grow64(clib_int_array_t *a);

/* Capacity to the next multiple of step above the current capacity (step on first use). */
void clib_int_array_reserve_step(int32_t step, clib_int_array_t *a);

/* When the capacity is below n, capacity becomes step * (n / step + 1). */
void clib_int_array_reserve(int32_t n, int32_t step, clib_int_array_t *a);

/* Appends value; a full array doubles its capacity (2 on first use). */
void int_array_push(clib_int_array_t *a, int32_t value);

/* Inserts value at index, shifting the tail up by one; an index at or past count appends. */
void clib_int_array_insert(clib_int_array_t *a, int32_t value, int32_t index);

/* Copies the items of source into destination; a destination that is too small gets exactly the
 * source's count as capacity. */
void clib_int_array_copy(clib_int_array_t *destination, const clib_int_array_t *source);

/* Releases the items and zero-fills the record. */
void clib_int_array_free(clib_int_array_t *a);

/* Each array of the pair whose capacity is below n gets capacity (n / 2) * 2 + 2. */
void int_array_pair_reserve(int32_t n, clib_int_array_pair_t *pair);

/* Releases both arrays of the pair. */
void int_array_pair_free(clib_int_array_pair_t *pair);

/* Sorts items[0..n) ascending in place, with no recursion and a fixed stack of 30 ranges;
 * ranges of at most 8 items are finished by the selection sort. */
void clib_int_quicksort(int32_t *items, int32_t n);

/* Sorts the range first..last (both included) ascending by moving the largest item to the end
 * repeatedly. Meant for short ranges. */
void clib_int_selection_sort(int32_t *last, int32_t *first);

/* Capacity becomes step * (n / step + 1), unconditionally (the caller tests the capacity first);
 * new slots are zero-filled. */
void clib_rec12_array_reserve(int32_t n, int32_t step, clib_rec12_array_t *a);

/* Releases the items and zero-fills the record. */
void clib_rec12_array_free(clib_rec12_array_t *a);

/* Capacity becomes 16 * (n / 16 + 1), unconditionally (the caller tests the capacity first); new
 * slots are not cleared. */
void clib_double_array_reserve(int32_t n, clib_double_array_t *a);

/* Releases the items and zero-fills the record. */
void clib_double_array_free(clib_double_array_t *a);

/* Sets the byte length (bits per field times field count over unit bits, rounded up) and the
 * top-bit mask of the field width, and grows the data to byte length / 8 * 8 + 8 bytes when it
 * is too small (new bytes zeroed). Needs 1..32 bits per field and a non-zero unit. */
void clib_bitfield_array_resize(clib_bitfield_array_t *a);

/* Releases the data; the field description is kept. */
void clib_bitfield_array_free(clib_bitfield_array_t *a);

#endif
