/*
 * Keeps the trees of saved search nodes and the growable lists of collected layouts. Nodes hang
 * from their parents' child arrays, while roots sit in a table that is filled like a stack.
 * Freeing a node releases what it owns but not the record passed in, so the holder of that record,
 * such as the table when it is cleared, frees it afterwards. Arrays grow through realloc and the
 * old pointer is replaced only on success, so a failed growth leaves the owner as it was.
 */
#include "run_bookkeeping.h"

#include <stdlib.h>
#include <string.h>


search_node_t *search_node_create(search_node_t *parent)
{
    search_node_t *node = (search_node_t *)calloc(1, sizeof(search_node_t));
    if (node == NULL)
        return NULL;
    if (parent != NULL) {
        /* Children start with room for one and double. */
        if (parent->child_count == parent->child_capacity) {
            int32_t capacity = parent->child_capacity == 0 ? 1 : parent->child_capacity * 2;
            search_node_t **grown = (search_node_t **)realloc(
                parent->children, (size_t)capacity * sizeof(search_node_t *));
            // The node is not linked yet, so freeing the bare record undoes everything and the
            // parent keeps its old array.
            if (grown == NULL) {
                free(node);
                return NULL;
            }
            parent->children = grown;
            parent->child_capacity = capacity;
        }
        parent->children[parent->child_count++] = node;
        node->parent = parent;
        node->depth = parent->depth + 1;
    }
    return node;
}

static void search_node_release(search_node_t *node)
{
    // Only the array of child pointers goes here, so the children themselves must have been freed
    // before.
    free(node->children);
    free(node->seeds);
    solution_free(&node->solution);
}

void search_node_free(search_node_t *node)
{
    if (node == NULL)
        return;
    search_node_t *parent = node->parent;
    int32_t depth = node->depth;
    /* A child leaves its parent's list: the parent would free it a second time, after its owner
     * had already released the record. */
    if (parent != NULL) {
        for (int32_t i = 0; i < parent->child_count; i++) {
            if (parent->children[i] == node) {
                memmove(&parent->children[i], &parent->children[i + 1],
                        (size_t)(parent->child_count - i - 1) * sizeof(search_node_t *));
                parent->child_count--;
                break;
            }
        }
    }
    /* Down to a leaf, free it, back up to its parent: no recursion and no second stack, so a long
     * chain of nodes cannot exhaust either. Each child's parent link is set on the way down. */
    search_node_t *current = node;
    for (;;) {
        if (current->child_count > 0) {
            // The count drops before the descent, so the way back up finds one child fewer. With
            // children A and B, B's subtree goes first, then A's. A null entry is just dropped.
            search_node_t *child = current->children[--current->child_count];
            if (child != NULL) {
                child->parent = current;
                current = child;
            }
            continue;
        }
        // The walk must end at the starting node: its parent link may lead into a tree that stays
        // alive.
        if (current == node)
            break;
        search_node_t *up = current->parent;
        search_node_release(current);
        free(current);
        current = up;
    }
    search_node_release(node);
    memset(node, 0, sizeof(*node));
    node->parent = parent;
    node->depth = depth;
}

int search_node_set_seeds(search_node_t *node, const int32_t *seeds, int32_t count)
{
    if (count < 0)
        return 0;
    // A shorter set reuses the block. The count changes last, so a failed growth leaves the old
    // seeds and their count matching.
    if (count > node->seed_count) {
        int32_t *grown = (int32_t *)realloc(node->seeds, (size_t)count * sizeof(int32_t));
        if (grown == NULL)
            return 0;
        node->seeds = grown;
    }
    if (count > 0)
        memcpy(node->seeds, seeds, (size_t)count * sizeof(int32_t));
    node->seed_count = count;
    return 1;
}

int search_node_stack_push(search_node_table_t *table, search_node_t *node)
{
    if (table->top == table->capacity) {
        int32_t capacity = table->capacity == 0 ? 16 : table->capacity * 2;
        search_node_t **grown =
            (search_node_t **)realloc(table->items, (size_t)capacity * sizeof(search_node_t *));
        if (grown == NULL)
            return 0;
        memset(grown + table->capacity, 0,
               (size_t)(capacity - table->capacity) * sizeof(search_node_t *));
        table->items = grown;
        table->capacity = capacity;
    }
    table->items[table->top++] = node;
    return 1;
}

void search_node_stack_clear(search_node_table_t *table)
{
    // Runs to the capacity, not to top, and takes every non-null slot for a root; the push
    // therefore zeroes the slots it adds.
    for (int32_t i = 0; i < table->capacity; i++) {
        if (table->items[i] != NULL) {
            search_node_free(table->items[i]);
            free(table->items[i]);
            table->items[i] = NULL;
        }
    }
    table->top = 0;
}

void search_node_stack_free(search_node_table_t *table)
{
    search_node_stack_clear(table);
    free(table->items);
    table->items = NULL;
    table->capacity = 0;
}

int slot_list_grow(slot_list_t *list)
{
    // Doubling a capacity above this would overflow 32 bits.
    if (list->capacity > INT32_MAX / 2)
        return 0;
    int32_t capacity = list->capacity == 0 ? 2 : list->capacity * 2;
    placement_list_t *grown =
        (placement_list_t *)realloc(list->items, (size_t)capacity * sizeof(placement_list_t));
    if (grown == NULL)
        return 0;
    // slot_list_free visits records up to the capacity, used or not, so new ones must not hold
    // stray pointers.
    memset(grown + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(placement_list_t));
    list->items = grown;
    list->capacity = capacity;
    return 1;
}

void slot_list_free(slot_list_t *list)
{
    for (int32_t i = 0; i < list->capacity; i++)
        placement_list_free(&list->items[i]);
    free(list->items);
    list->items = NULL;
    list->count = 0;
    list->capacity = 0;
}
