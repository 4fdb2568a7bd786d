/*
 * Lists of closed integer intervals (a start and an end, both included), intersected when the
 * allowed angles of an instance are narrowed.
 */
#ifndef QRV_INTERVAL_LIST_H
#define QRV_INTERVAL_LIST_H

#include <stdint.h>

typedef struct interval_t {
    int32_t start;
    int32_t end;
} interval_t;

typedef struct interval_list_t {
    interval_t *items;
    int32_t count;
    int32_t capacity;
} interval_list_t;

/* Frees the items and zero-fills the record. */
void interval_list_free(interval_list_t *list);

/* Empties out and appends the non-empty intersections of every interval of a with every
 * interval of b, in the order of a, then of b; once an intersection is the interval of a itself
 * (it lies wholly inside one of b), the rest of b is skipped for it. out's capacity doubles when
 * full (from 2 when it has none). out must be neither a nor b. Result 1, or 0 when the storage
 * ran out (out then holds the intersections found so far). */
int interval_lists_intersect(interval_list_t *out, const interval_list_t *a,
                             const interval_list_t *b);

/* Makes dst an exact copy of src; when dst is too small its capacity doubles, at least once,
 * until it holds src's count (from an empty list: the smallest power of two, 2 or more). Result
 * 1, or 0 when the storage ran out (dst unchanged). */
int interval_list_copy(interval_list_t *dst, const interval_list_t *src);

#endif
