/*
 * Generates the keys a rotation step allows, collects further keys one by one, and gathers
 * pointers to the marked entries in an index. A build first frees the table, so the struct must be
 * zero-filled before its first use. States are set on the entries from outside and reach the index
 * only through a re-index. Index pointers lead into the base array and the extra entries, so a
 * build or free invalidates them.
 */
#include "orientation_table.h"

#include <stdlib.h>
#include <string.h>

static void extra_entries_free(orientation_table_t *table)
{
    for (int32_t i = 0; i < table->extra_count; i++)
        free(table->extra[i]);
    free(table->extra);
    table->extra = NULL;
    table->extra_count = 0;
    table->extra_capacity = 0;
}

void orientation_table_free(orientation_table_t *table)
{
    free(table->base);
    extra_entries_free(table);
    free(table->index);
    memset(table, 0, sizeof(*table));
}

int orientation_table_build(orientation_table_t *table, int32_t step)
{
    orientation_table_free(table);
    if (step <= 0 || step > 3600 || 3600 % step != 0)
        return 0;
    // Angle 0 has four keys instead of eight, hence the minus 4: step 900 gives 3600 / 900 * 8 - 4
    // = 28, four for angle 0 and eight each for 900, 1800 and 2700.
    const int32_t count = 3600 / step * 8 - 4;
    table->base = (orientation_table_entry_t *)calloc((size_t)count, sizeof(*table->base));
    if (table->base == NULL)
        return 0;
    int32_t at = 0;
    for (uint32_t flips = 0; flips < 4; flips++)
        table->base[at++].key = flips;
    // The inner loop runs twice per angle, with sign 4 and then 0, and breaks after the second
    // pass; angle 900 yields keys 7204 to 7207, then 7200 to 7203.
    for (int32_t angle = step; angle < 3600; angle += step)
        for (uint32_t sign = 4;; sign = 0) {
            for (uint32_t flips = 0; flips < 4; flips++)
                table->base[at++].key = (uint32_t)angle << 3 | sign | flips;
            if (sign == 0)
                break;
        }
    table->base_count = at;
    table->step = step;
    return 1;
}

/* The pointer array starts at 2 and doubles when full. */
orientation_table_entry_t *orientation_table_find_or_add(orientation_table_t *table,
                                                         orientation_key_t key)
{
    for (int32_t i = 0; i < table->extra_count; i++)
        if (table->extra[i]->key == key)
            return table->extra[i];
    // The array grows before the entry is allocated, so if either allocation fails the count and
    // the existing entries stay intact.
    if (table->extra_count == table->extra_capacity) {
        const int32_t capacity = table->extra_capacity > 0 ? table->extra_capacity * 2 : 2;
        orientation_table_entry_t **grown = (orientation_table_entry_t **)realloc(
            table->extra, (size_t)capacity * sizeof(*grown));
        if (grown == NULL)
            return NULL;
        table->extra = grown;
        table->extra_capacity = capacity;
    }
    orientation_table_entry_t *entry =
        (orientation_table_entry_t *)calloc(1, sizeof(orientation_table_entry_t));
    if (entry == NULL)
        return NULL;
    entry->key = key;
    table->extra[table->extra_count++] = entry;
    return entry;
}

/* The index capacity doubles (from 2) until it holds every entry, chosen or not. */
int orientation_table_reindex(orientation_table_t *table)
{
    const int64_t total = (int64_t)table->base_count + table->extra_count;
    // Sized for all entries, so the filling loops need no bounds check: 28 base and 3 extra
    // entries take a new index from 2 to 32.
    if (table->index_capacity < total) {
        int64_t capacity = table->index_capacity > 0 ? (int64_t)table->index_capacity * 2 : 2;
        while (capacity < total)
            capacity *= 2;
        orientation_table_entry_t **grown = (orientation_table_entry_t **)realloc(
            table->index, (size_t)capacity * sizeof(*grown));
        if (grown == NULL)
            return 0;
        table->index = grown;
        table->index_capacity = (int32_t)capacity;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < table->base_count; i++)
        if (table->base[i].state == 1)
            table->index[n++] = &table->base[i];
    for (int32_t i = 0; i < table->extra_count; i++)
        if (table->extra[i]->state == 1)
            table->index[n++] = table->extra[i];
    table->index_count = n;
    table->changed = 0;
    return 1;
}
