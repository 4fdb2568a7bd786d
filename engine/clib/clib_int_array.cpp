/*
 * Gives several typed arrays one growth path: array_resize works on untyped fields, and thin typed
 * wrappers pass their items through a void pointer and store it back. A failed growth frees the
 * block and empties the array, so callers learn of it from the result or from null items. The
 * integer sort partitions long ranges with an explicit stack and hands short ones to a selection
 * sort. The bit-field array manages its own block because its record has a different shape.
 */
#include "clib_int_array.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

/* Resizes a block of elements of the given size to capacity elements. On exhaustion (or a size
 * that does not fit) the block is released and the array emptied. Returns 1 on success. */
static int array_resize(void **items, int32_t *count, int32_t *capacity, int64_t new_capacity,
                        size_t element)
{
    // Stays null when the size is out of range, so a refused size takes the same path as an
    // exhausted heap.
    void *p = nullptr;
    if (new_capacity >= 0 && new_capacity <= INT32_MAX &&
        (uint64_t)new_capacity <= SIZE_MAX / element) {
        p = realloc(*items, (size_t)new_capacity * element);
    }
    // A null result for capacity 0 is no failure, so only a positive request counts as one.
    // realloc leaves the old block allocated when it fails, hence the free here.
    if (p == nullptr && new_capacity > 0) {
        free(*items);
        *items = nullptr;
        *count = 0;
        *capacity = 0;
        return 0;
    }
    *items = p;
    *capacity = (int32_t)new_capacity;
    // After shrinking, the items past the new capacity are gone, so count must not reach beyond
    // it.
    if (*count > *capacity) {
        *count = *capacity;
    }
    return 1;
}

/* Releases the items of any {items, count, capacity} record and zero-fills it. */
template <typename array_t> static void array_release(array_t *a)
{
    free(a->items);
    a->items = nullptr;
    a->count = 0;
    a->capacity = 0;
}

static int int_array_resize(clib_int_array_t *a, int64_t capacity)
{
    void *items = a->items;
    int ok = array_resize(&items, &a->count, &a->capacity, capacity, sizeof(int32_t));
    // Stored back on failure too: the old block has been freed by then, and the null must replace
    // the stale pointer.
    a->items = static_cast<int32_t *>(items);
    return ok;
}

void clib_int_array_grow64(clib_int_array_t *a)
{
    // Capacity 70 gives 64 * (1 + 1) = 128, and 128 gives 192. The 64-bit product lets
    // array_resize see and refuse a capacity above INT32_MAX.
    int_array_resize(a, 64 * ((int64_t)a->capacity / 64 + 1));
}

void clib_int_array_reserve_step(int32_t step, clib_int_array_t *a)
{
    assert(step > 0);
    int_array_resize(a, (int64_t)step * (a->capacity / step + 1));
}

void clib_int_array_reserve(int32_t n, int32_t step, clib_int_array_t *a)
{
    assert(step > 0);
    if (a->capacity < n) {
        // The result is strictly above n: with step 16, n = 16 gives 32 and n = 20 gives 32 as
        // well.
        int_array_resize(a, (int64_t)step * (n / step + 1));
    }
}

void int_array_push(clib_int_array_t *a, int32_t value)
{
    /* Growth rule: doubling, 2 on first use. */
    if (a->count == a->capacity) {
        // Doubling in 64 bits keeps a capacity of 2^30 from wrapping: 2^31 is refused by
        // array_resize, which empties the array, and the value is not stored.
        if (!int_array_resize(a, a->capacity ? 2 * (int64_t)a->capacity : 2)) {
            return;
        }
    }
    a->items[a->count++] = value;
}

void clib_int_array_insert(clib_int_array_t *a, int32_t value, int32_t index)
{
    if (index >= a->count) {
        int_array_push(a, value);
        return;
    }
    if (index < 0) {
        index = 0;
    }
    if (a->count == a->capacity) {
        if (!int_array_resize(a, a->capacity ? 2 * (int64_t)a->capacity : 2)) {
            return;
        }
    }
    // The ranges overlap, so this has to be memmove. With count 5 and index 2, the three items at
    // 2..4 move to 3..5 and slot 2 becomes free.
    memmove(a->items + index + 1, a->items + index, (size_t)(a->count - index) * sizeof(int32_t));
    a->items[index] = value;
    a->count++;
}

void clib_int_array_copy(clib_int_array_t *destination, const clib_int_array_t *source)
{
    // Keeps the destination's block for later use and avoids a memcpy from the null items of an
    // empty source.
    if (source->count <= 0) {
        destination->count = 0;
        return;
    }
    if (destination->capacity < source->count) {
        if (!int_array_resize(destination, source->count)) {
            return;
        }
    }
    memcpy(destination->items, source->items, (size_t)source->count * sizeof(int32_t));
    destination->count = source->count;
}

void clib_int_array_free(clib_int_array_t *a)
{
    array_release(a);
}

void int_array_pair_reserve(int32_t n, clib_int_array_pair_t *pair)
{
    // Rounds to an even capacity above n: both 4 and 5 give 6. Each array is tested on its own, so
    // their capacities may differ.
    int64_t capacity = (int64_t)(n / 2) * 2 + 2;
    if (pair->first.capacity < n) {
        int_array_resize(&pair->first, capacity);
    }
    if (pair->second.capacity < n) {
        int_array_resize(&pair->second, capacity);
    }
}

void int_array_pair_free(clib_int_array_pair_t *pair)
{
    clib_int_array_free(&pair->first);
    clib_int_array_free(&pair->second);
}

static inline void swap_ints(int32_t *a, int32_t *b)
{
    int32_t t = *a;
    *a = *b;
    *b = t;
}

void clib_int_selection_sort(int32_t *last, int32_t *first)
{
    // A range of one item, or one whose last lies before first, never enters the loop.
    for (; last > first; last--) {
        int32_t *largest = first;
        for (int32_t *p = first + 1; p <= last; p++) {
            if (*p > *largest) {
                largest = p;
            }
        }
        swap_ints(largest, last);
    }
}

enum { QUICKSORT_STACK = 30, QUICKSORT_SHORT = 8 };

void clib_int_quicksort(int32_t *items, int32_t n)
{
    if (n < 2) {
        return;
    }
    /* The larger part of every partition waits on the stack while the smaller one is sorted, so
     * each waiting range is at least twice the size of the one being sorted: 30 entries cover
     * any array an int32 count can describe. */
    int32_t stack_lo[QUICKSORT_STACK];
    int32_t stack_hi[QUICKSORT_STACK];
    int depth = 0;
    int32_t lo = 0;
    int32_t hi = n - 1;
    for (;;) {
        // Ranges that go on to be partitioned hold at least 9 items, so lo, mid and hi - 1 are
        // distinct slots there.
        if (hi - lo + 1 <= QUICKSORT_SHORT) {
            if (hi > lo) {
                clib_int_selection_sort(items + hi, items + lo);
            }
            if (depth == 0) {
                return;
            }
            // The range in hand is sorted, so the most recently stacked one is next; an empty
            // stack means the whole array is done.
            depth--;
            lo = stack_lo[depth];
            hi = stack_hi[depth];
            continue;
        }
        // Halving the length instead of lo + hi cannot overflow. For lo = 0 and hi = 8 this is 4.
        int32_t mid = lo + (hi - lo + 1) / 2;
        /* Median of three; the ordered ends then stop both scans without bound checks. */
        if (items[mid] < items[lo]) {
            swap_ints(&items[mid], &items[lo]);
        }
        if (items[hi] < items[lo]) {
            swap_ints(&items[hi], &items[lo]);
        }
        if (items[hi] < items[mid]) {
            swap_ints(&items[hi], &items[mid]);
        }
        // Parks the pivot next to the upper end. The item at lo is not above it and stops the
        // downward scan; the pivot itself stops the upward one.
        swap_ints(&items[mid], &items[hi - 1]);
        int32_t pivot = items[hi - 1];
        int32_t i = lo;
        int32_t j = hi - 1;
        for (;;) {
            // Strict comparisons stop on items equal to the pivot as well, so a long run of equal
            // values is divided between both sides.
            while (items[++i] < pivot) {
            }
            while (pivot < items[--j]) {
            }
            if (i >= j) {
                break;
            }
            swap_ints(&items[i], &items[j]);
        }
        // Here i is the first slot whose item is not below the pivot. The swap puts the pivot in
        // its final place, and neither part includes it again.
        swap_ints(&items[i], &items[hi - 1]);
        assert(depth < QUICKSORT_STACK);
        // With lo = 0, hi = 20 and i = 5, the left part has 5 items and the right 15, so 6..20
        // waits on the stack and 0..4 is sorted next.
        if (i - lo < hi - i) {
            stack_lo[depth] = i + 1;
            stack_hi[depth] = hi;
            hi = i - 1;
        } else {
            stack_lo[depth] = lo;
            stack_hi[depth] = i - 1;
            lo = i + 1;
        }
        depth++;
    }
}

void clib_rec12_array_reserve(int32_t n, int32_t step, clib_rec12_array_t *a)
{
    assert(step > 0);
    // Taken before the resize, which overwrites the capacity; it marks where the new slots begin.
    int32_t old = a->capacity;
    void *items = a->items;
    int ok = array_resize(&items, &a->count, &a->capacity, (int64_t)step * (n / step + 1),
                          sizeof(clib_rec12_t));
    a->items = static_cast<clib_rec12_t *>(items);
    if (ok && a->capacity > old) {
        memset(a->items + old, 0, (size_t)(a->capacity - old) * sizeof(clib_rec12_t));
    }
}

void clib_rec12_array_free(clib_rec12_array_t *a)
{
    array_release(a);
}

void clib_double_array_reserve(int32_t n, clib_double_array_t *a)
{
    void *items = a->items;
    array_resize(&items, &a->count, &a->capacity, 16 * ((int64_t)n / 16 + 1), sizeof(double));
    a->items = static_cast<double *>(items);
}

void clib_double_array_free(clib_double_array_t *a)
{
    array_release(a);
}

void clib_bitfield_array_resize(clib_bitfield_array_t *a)
{
    assert(a->bits_per_field >= 1 && a->bits_per_field <= 32 && a->unit_bits > 0);
    if (a->bits_per_field < 1 || a->bits_per_field > 32 || a->unit_bits == 0) {
        return;
    }
    // The product is formed in 64 bits, since 32 bits times a large field count exceeds a 32-bit
    // value.
    uint64_t bits = (uint64_t)a->bits_per_field * a->field_count;
    // Adding unit_bits - 1 rounds up: 5 fields of 3 bits are 15 bits, and with a unit of 8 that
    // gives 22 / 8 = 2.
    uint64_t length = (bits + a->unit_bits - 1) / a->unit_bits;
    a->top_bit_mask = (int32_t)(1u << (a->bits_per_field - 1));
    // The margin of 8 keeps the rounded capacity below from overflowing an int32.
    if (length > (uint64_t)INT32_MAX - 8) {
        return;
    }
    a->byte_length = (int32_t)length;
    if (a->capacity < a->byte_length) {
        int32_t capacity = a->byte_length / 8 * 8 + 8;
        uint8_t *p = static_cast<uint8_t *>(realloc(a->data, (size_t)capacity));
        if (p == nullptr) {
            clib_bitfield_array_free(a);
            return;
        }
        // Only the bytes past the old capacity are cleared, so fields already stored keep their
        // values.
        memset(p + a->capacity, 0, (size_t)(capacity - a->capacity));
        a->data = p;
        a->capacity = capacity;
    }
}

void clib_bitfield_array_free(clib_bitfield_array_t *a)
{
    free(a->data);
    a->data = nullptr;
    a->capacity = 0;
}
