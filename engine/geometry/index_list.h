/*
 * Lists of 16-bit vertex indices. Storage is always exactly count entries (none when 0).
 */
#ifndef QRV_INDEX_LIST_H
#define QRV_INDEX_LIST_H

#include "geometry_core.h"

/* Frees the entries and zero-fills the record. */
void index_list_free(index_list_t *list);

/* dst's storage resized to src's count (freed at 0) and the entries copied. Result 1, 0 without
 * storage (dst unchanged). */
int index_list_copy(index_list_t *dst, const index_list_t *src);

/* Storage exactly n entries (freed at 0; nothing when n equals the count); new entries are
 * zero. Result 1, 0 without storage or for a negative n. */
int index_list_resize(index_list_t *list, int32_t n);

/* Reverses the list and maps each entry v to m - v. With m = point count - 1 the result names
 * the same vertices on the reversed contour. */
void index_list_mirror(int32_t m, index_list_t *list);

/* Each entry becomes entry - start, plus n when that is negative: the indices after the contour
 * was rotated to begin at vertex start. */
void index_list_rebase(index_list_t *list, int32_t start, int32_t n);

#endif
