/*
 * Bookkeeping records of a nesting run that the search keeps between its rounds: the tree of
 * saved search nodes with the table of its roots, and the slot lists of collected layouts.
 * (The result rows, the report interval and the placement-list capacity live with their records
 * in result.h and placement.h.)
 */
#ifndef QRV_RUN_BOOKKEEPING_H
#define QRV_RUN_BOOKKEEPING_H

#include <stdint.h>

#include "placement.h"

/* A saved point of a search: the layout it starts from and the seeds the contexts had after its
 * last round. Children are owned by their parent; a root is owned by the table that holds it. */
typedef struct search_node_t {
    struct search_node_t *parent; /* NULL for a root */
    struct search_node_t **children;
    int32_t child_count, child_capacity; /* capacity 1 first, then doubled */
    solution_t solution;
    int32_t *seeds; /* one per placement context */
    int32_t seed_count;
    int32_t depth; /* the parent's depth + 1; 0 for a root */
} search_node_t;

/* Roots of the search's node trees. Slots may be NULL. */
typedef struct search_node_table_t {
    search_node_t **items;
    int32_t capacity; /* 16 at the first push, then doubled with the new slots NULL */
    int32_t top;      /* slots in use */
} search_node_table_t;

/* Layouts collected in a round; each record owns its placement array. */
typedef struct slot_list_t {
    placement_list_t *items;
    int32_t count;
    int32_t capacity;
} slot_list_t;

/* A zeroed node under parent (NULL: a root), appended to the parent's children. NULL when out of
 * memory (nothing changed). */
search_node_t *search_node_create(search_node_t *parent);
/* Takes the node out of its parent's children, frees every child's subtree and the child, then
 * the child array, the seeds and the node's solution; not the node itself, which is left zeroed
 * apart from its parent link. */
void search_node_free(search_node_t *node);
/* Copies the seeds into the node. 1, or 0 when out of memory (the node keeps its old ones). */
int search_node_set_seeds(search_node_t *node, const int32_t *seeds, int32_t count);

/* Puts a root into the next slot. 1, or 0 when out of memory (the caller still owns it). */
int search_node_stack_push(search_node_table_t *table, search_node_t *node);
/* Frees every non-empty slot's node with its subtree, zeroes every slot up to the capacity and
 * sets top to 0; the slot array stays. */
void search_node_stack_clear(search_node_table_t *table);
/* search_node_stack_clear, then the slot array. */
void search_node_stack_free(search_node_table_t *table);

/* Capacity 0 becomes 2; otherwise it doubles. The new records are zeroed. 1, or 0 when out of
 * memory (the list is unchanged). */
int slot_list_grow(slot_list_t *list);
/* Frees the placement array of every record up to the capacity, then the record array. */
void slot_list_free(slot_list_t *list);

#endif
