/*
 * The orientation table: every orientation key a rotation step allows, plus the extra keys met
 * later, each with a state word that its users set (the group orientation agreement marks
 * candidate keys 1 and excluded keys 2), and an index of the entries whose state is exactly 1.
 *
 * No lock of its own: one thread builds, marks and reads it.
 */
#ifndef QRV_ORIENTATION_TABLE_H
#define QRV_ORIENTATION_TABLE_H

#include <stdint.h>

#include "orientation_key.h"

typedef struct orientation_table_entry_t {
    orientation_key_t key;
    int32_t state; /* 0 at creation */
} orientation_table_entry_t;

typedef struct orientation_table_t {
    orientation_table_entry_t *base;
    int32_t base_count;
    /* Extra entries are allocated one by one, so that an entry handed out and the index stay
     * valid while the list grows; the pointer array starts at 2 and doubles when full. */
    orientation_table_entry_t **extra;
    int32_t extra_count;
    int32_t extra_capacity;
    orientation_table_entry_t **index; /* entries of state 1, base entries first */
    int32_t index_count;
    int32_t index_capacity;
    int32_t changed; /* set by the users, cleared by a re-index */
    int32_t step;    /* tenths of a degree */
} orientation_table_t;

/*
 * Frees what the table held and builds the base entries of the rotation step: angle 0 with the
 * flips none, a, b, a and b; then for every angle s, 2s, ... 3600 - s eight entries, first with
 * the negative-angle bit set, then clear, each with the flips none, a, b, both (key = angle << 3
 * | those bits). 3600 / s x 8 - 4 entries, all of state 0; extra and index lists empty. 1; 0 when
 * the step is not a positive divisor of 3600 or out of memory (the table is then empty).
 */
int orientation_table_build(orientation_table_t *table, int32_t step);

/* The extra entry with this key (only the extra entries are searched), or a new one { key, 0 }
 * appended. NULL only when out of memory. */
orientation_table_entry_t *orientation_table_find_or_add(orientation_table_t *table,
                                                         orientation_key_t key);

/* Index = every base entry of state 1, then every extra entry of state 1, in order; the changed
 * flag is cleared. The index capacity grows by doubling (from 2) until it holds every entry.
 * 1; 0 when out of memory (index and flag unchanged). */
int orientation_table_reindex(orientation_table_t *table);

/* Frees every entry and list; the table is left zero-filled. */
void orientation_table_free(orientation_table_t *table);

#endif
