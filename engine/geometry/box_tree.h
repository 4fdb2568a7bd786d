/*
 * box_tree: the boxes of a sequence (a contour's edges, in contour order) under a balanced binary
 * tree of their unions, for the box queries that would otherwise walk every box. Neighbours along
 * a contour lie near one another, so the unions stay tight and a query descends only where the
 * contour passes near it.
 *
 * A query hands back exactly the items whose boxes meet the query box, in ascending index order,
 * so a caller that walked every item and skipped those whose boxes do not meet gets the same
 * items in the same order. The tree keeps its own copy of the boxes. A zero-filled record is an
 * empty tree; box_tree_free releases its buffers.
 */
#ifndef QRV_BOX_TREE_H
#define QRV_BOX_TREE_H

#include "geometry_core.h"
#include "key_sort.h"

/* Items per leaf of the tree. */
#define BOX_TREE_LEAF 4

/* Depth of a cursor's stack: enough for any tree of int32 items. */
#define BOX_TREE_MAX_DEPTH 40

typedef struct tree_box_t {
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} tree_box_t;

typedef struct box_tree_t {
    int32_t count;    /* items */
    int32_t leaves;   /* leaf nodes, a power of two */
    tree_box_t *items;
    int32_t item_capacity;
    tree_box_t *nodes; /* 2 x leaves: node 1 the root, node k has children 2k and 2k + 1 */
    int32_t node_capacity;
} box_tree_t;

/* A query under way: the box asked for (64-bit, so that a box widened by a distance does not
 * overflow) and the nodes still to look at. */
typedef struct box_tree_cursor_t {
    const box_tree_t *tree;
    int64_t min_x, min_y, max_x, max_y;
    int32_t stack[BOX_TREE_MAX_DEPTH];
    int32_t depth;
    int32_t item; /* next item of the current leaf to test */
    int32_t item_end;
} box_tree_cursor_t;

/* Builds the tree over count boxes (count >= 0). Result 1, 0 when memory ran out (the tree is
 * then empty: count 0). */
int box_tree_build(box_tree_t *tree, const tree_box_t *boxes, int32_t count);

/* Builds the tree over the boxes of count edge records of `stride` bytes each, every one of
 * which begins with its edge head (tracer, fixer and ring edges do). Result as box_tree_build. */
int box_tree_build_heads(box_tree_t *tree, const void *records, int32_t count, size_t stride);

/* Builds the tree over the edges of a closed contour: edge i runs from point i to point i + 1
 * (the last one back to point 0). Result as box_tree_build. */
int box_tree_build_contour(box_tree_t *tree, const polygon_t *contour);

/* Builds the tree over count boxes taken in the order of their centres along a space-filling
 * curve, so that every union stays tight whatever order the boxes come in (boxes scattered over
 * the plane and listed by one coordinate make tall thin unions that most queries must enter).
 * places[k] receives the index in `boxes` of the tree's item k; a query's items, mapped through
 * places and sorted, are the boxes that meet it in their own order. The order depends on the
 * boxes alone; `sort` is the caller's scratch for it. Result as box_tree_build. */
int box_tree_build_clustered(box_tree_t *tree, const tree_box_t *boxes, int32_t count,
                             int32_t *places, key_sort_t *sort);

/* Starts a query for the items whose boxes meet [min_x, max_x] x [min_y, max_y] (bounds
 * included). */
void box_tree_query(box_tree_cursor_t *cursor, const box_tree_t *tree, int64_t min_x, int64_t min_y,
                    int64_t max_x, int64_t max_y);

/* The next item of the query in ascending order, -1 when there is none left. */
int32_t box_tree_next(box_tree_cursor_t *cursor);

/* Writes the items whose boxes meet [min_x, max_x] x [min_y, max_y] (bounds included) into out,
 * which has room for the tree's count, in ascending order: the items a cursor's query gives.
 * Result their number. */
int32_t box_tree_collect(const box_tree_t *tree, int64_t min_x, int64_t min_y, int64_t max_x,
                         int64_t max_y, int32_t *out);

/* Frees the buffers and zero-fills the record. */
void box_tree_free(box_tree_t *tree);

#endif
