/*
 * box_tree (see box_tree.h).
 */
#include "box_tree.h"

#include "array_steps.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

// Finds the boxes that meet a query box by descending a binary tree of unions. The tree lies in
// one array: node 1 is the root, node k has children 2k and 2k + 1, and the last half holds the
// leaves, each covering BOX_TREE_LEAF consecutive items. Every builder reserves storage, fills the
// items and then unites them upwards; a query, through the cursor or in one call, skips each
// subtree whose union misses the box. Results are item positions, which only the clustered build
// makes differ from the caller's own order.
static const tree_box_t empty_box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};

static tree_box_t box_union(tree_box_t a, tree_box_t b)
{
    tree_box_t u;
    u.min_x = a.min_x < b.min_x ? a.min_x : b.min_x;
    u.min_y = a.min_y < b.min_y ? a.min_y : b.min_y;
    u.max_x = a.max_x > b.max_x ? a.max_x : b.max_x;
    u.max_y = a.max_y > b.max_y ? a.max_y : b.max_y;
    return u;
}

/* Storage for count items; leaves and every node's box reset. */
static int tree_reserve(box_tree_t *tree, int32_t count)
{
    // Cleared first, so that after a failed reservation the queries see an empty tree instead of
    // stale nodes.
    tree->count = 0;
    tree->leaves = 0;
    int32_t leaves = 1;
    // Rounded up without adding to count, which could overflow: 2 * BOX_TREE_LEAF + 1 items need 3
    // leaves, and the loop below makes that 4.
    const int32_t needed = count / BOX_TREE_LEAF + (count % BOX_TREE_LEAF != 0);
    while (leaves < needed)
        leaves *= 2;
    // Twice the leaf count covers the inner nodes, the leaves and the unused slot 0.
    if (!array_reserve_multiple((void **)&tree->items, &tree->item_capacity, count > 0 ? count : 1, 64,
                                sizeof(tree_box_t)) ||
        !array_reserve_multiple((void **)&tree->nodes, &tree->node_capacity, 2 * leaves, 64,
                                sizeof(tree_box_t)))
        return 0;
    tree->leaves = leaves;
    return 1;
}

/* The unions, from the leaves up, once the items are in place. */
static void tree_unite(box_tree_t *tree, int32_t count)
{
    const int32_t leaves = tree->leaves;
    for (int32_t leaf = 0; leaf < leaves; leaf++) {
        // The inside-out box is neutral in a union, so leaves past the last item add nothing to
        // their parents.
        tree_box_t u = empty_box;
        const int32_t from = leaf * BOX_TREE_LEAF;
        for (int32_t i = from; i < count && i < from + BOX_TREE_LEAF; i++)
            u = box_union(u, tree->items[i]);
        tree->nodes[leaves + leaf] = u;
    }
    // Downwards, because both children must be final before their parent: with 4 leaves in nodes 4
    // to 7, the order is 3, 2, 1.
    for (int32_t k = leaves - 1; k >= 1; k--)
        tree->nodes[k] = box_union(tree->nodes[2 * k], tree->nodes[2 * k + 1]);
    tree->nodes[0] = empty_box;
    // Set last, since a positive count is what lets queries read the nodes.
    tree->count = count;
}

int box_tree_build(box_tree_t *tree, const tree_box_t *boxes, int32_t count)
{
    assert(count >= 0);
    if (!tree_reserve(tree, count))
        return 0;
    // With no items, boxes may be null, which memcpy must not be given even for zero bytes.
    if (count > 0)
        memcpy(tree->items, boxes, (size_t)count * sizeof(tree_box_t));
    tree_unite(tree, count);
    return 1;
}

int box_tree_build_heads(box_tree_t *tree, const void *records, int32_t count, size_t stride)
{
    assert(count >= 0);
    if (!tree_reserve(tree, count))
        return 0;
    // Stepping is in bytes, so records may be larger than the head, but each must begin with its
    // edge_head_t.
    const char *record = (const char *)records;
    for (int32_t i = 0; i < count; i++, record += stride) {
        const edge_head_t *h = (const edge_head_t *)record;
        tree_box_t *box = &tree->items[i];
        box->min_x = h->min_x;
        box->min_y = h->min_y;
        box->max_x = h->max_x;
        box->max_y = h->max_y;
    }
    tree_unite(tree, count);
    return 1;
}

int box_tree_build_contour(box_tree_t *tree, const polygon_t *contour)
{
    const int32_t n = contour->count;
    if (!tree_reserve(tree, n))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        // Item i is the edge from point i to the next; the last edge closes back to point 0.
        const point_t a = contour->points[i], b = contour->points[i + 1 < n ? i + 1 : 0];
        tree_box_t *box = &tree->items[i];
        box->min_x = a.x < b.x ? a.x : b.x;
        box->max_x = a.x < b.x ? b.x : a.x;
        box->min_y = a.y < b.y ? a.y : b.y;
        box->max_y = a.y < b.y ? b.y : a.y;
    }
    tree_unite(tree, n);
    return 1;
}

/* The bits of a 16-bit value spread to the even bits of a 32-bit one. */
static uint32_t spread_bits(uint32_t v)
{
    // Each step halves the size of the groups and moves them apart, so that 3 (binary 11) becomes
    // 5 (binary 101).
    v = (v | (v << 8)) & 0x00ff00ffu;
    v = (v | (v << 4)) & 0x0f0f0f0fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

/* Cells of the clustering grid along each side. */
#define GRID_CELLS 4096

/* The shift that brings every offset up to span below GRID_CELLS. */
static int grid_shift(int64_t span)
{
    // A span of 10000 gives shift 2: 5000 is still too large, 2500 fits.
    int shift = 0;
    while ((span >> shift) >= GRID_CELLS)
        shift++;
    return shift;
}

// Stores the items sorted by the grid cell of their centres, so that each leaf covers neighbouring
// boxes and its union stays small. Queries then return tree positions; places[k] gives the index
// in boxes of the item at position k.
int box_tree_build_clustered(box_tree_t *tree, const tree_box_t *boxes, int32_t count,
                             int32_t *places, key_sort_t *sort)
{
    assert(count >= 0);
    if (!tree_reserve(tree, count) || !key_sort_reserve(sort, count))
        return 0;
    /* Centres are sums of two 32-bit bounds: their spans fit in 64 bits. */
    int64_t low_x = 0, low_y = 0, high_x = 0, high_y = 0;
    if (count > 0) {
        low_x = high_x = (int64_t)boxes[0].min_x + boxes[0].max_x;
        low_y = high_y = (int64_t)boxes[0].min_y + boxes[0].max_y;
    }
    for (int32_t i = 1; i < count; i++) {
        const int64_t cx = (int64_t)boxes[i].min_x + boxes[i].max_x;
        const int64_t cy = (int64_t)boxes[i].min_y + boxes[i].max_y;
        low_x = std::min(low_x, cx);
        low_y = std::min(low_y, cy);
        high_x = std::max(high_x, cx);
        high_y = std::max(high_y, cy);
    }
    /* Cells of a grid over the centres (twice the true ones) in Z order: the curve keeps near
     * cells near one another in the order. */
    const int shift_x = grid_shift(high_x - low_x), shift_y = grid_shift(high_y - low_y);
    for (int32_t i = 0; i < count; i++) {
        const int64_t cx = (int64_t)boxes[i].min_x + boxes[i].max_x;
        const int64_t cy = (int64_t)boxes[i].min_y + boxes[i].max_y;
        // x takes the even bits and y the odd ones: cell (3, 1) gives 5 | 2 = 7. Cells stay below
        // 4096, so keys need 24 bits.
        const uint32_t d = spread_bits((uint32_t)((cx - low_x) >> shift_x)) |
                           spread_bits((uint32_t)((cy - low_y) >> shift_y)) << 1;
        sort->keys[i] = d;
        sort->items[i] = i;
    }
    key_sort_run(sort, count);
    for (int32_t k = 0; k < count; k++) {
        const int32_t i = sort->items[k];
        places[k] = i;
        tree->items[k] = boxes[i];
    }
    tree_unite(tree, count);
    return 1;
}

// Only sets up the walk. The cursor keeps a pointer to the tree, so the tree must not be rebuilt
// or freed before the walk ends.
void box_tree_query(box_tree_cursor_t *cursor, const box_tree_t *tree, int64_t min_x, int64_t min_y,
                    int64_t max_x, int64_t max_y)
{
    cursor->tree = tree;
    cursor->min_x = min_x;
    cursor->min_y = min_y;
    cursor->max_x = max_x;
    cursor->max_y = max_y;
    cursor->item = cursor->item_end = 0;
    cursor->depth = 0;
    // An empty tree gets no root on the stack, so the first call of box_tree_next returns -1.
    if (tree->count > 0)
        cursor->stack[cursor->depth++] = 1;
}

// Bounds are inclusive: a box ending at x = 10 meets a query starting at x = 10.
static int cursor_meets(const box_tree_cursor_t *c, const tree_box_t *b)
{
    return b->min_x <= c->max_x && c->min_x <= b->max_x && b->min_y <= c->max_y && c->min_y <= b->max_y;
}

// Resumes where the last call stopped: it first uses up the current leaf's items, then pops nodes
// until another leaf meets the query. Once it has returned -1 it keeps doing so until a new query.
int32_t box_tree_next(box_tree_cursor_t *cursor)
{
    const box_tree_t *tree = cursor->tree;
    for (;;) {
        while (cursor->item < cursor->item_end) {
            const int32_t i = cursor->item++;
            if (cursor_meets(cursor, &tree->items[i]))
                return i;
        }
        if (cursor->depth == 0)
            return -1;
        const int32_t node = cursor->stack[--cursor->depth];
        if (!cursor_meets(cursor, &tree->nodes[node]))
            continue;
        if (node >= tree->leaves) {
            // With 4 leaves, node 6 is leaf 2 and starts at item 2 * BOX_TREE_LEAF. The end is cut
            // to count for a partly filled leaf.
            const int32_t from = (node - tree->leaves) * BOX_TREE_LEAF;
            cursor->item = from;
            cursor->item_end = from + BOX_TREE_LEAF < tree->count ? from + BOX_TREE_LEAF : tree->count;
        } else {
            /* The right child below the left, so that items come out in ascending order. */
            assert(cursor->depth + 2 <= BOX_TREE_MAX_DEPTH);
            cursor->stack[cursor->depth++] = 2 * node + 1;
            cursor->stack[cursor->depth++] = 2 * node;
        }
    }
}

// Gives the same items in the same order as the cursor, in one pass. Room for count entries in out
// is enough.
int32_t box_tree_collect(const box_tree_t *tree, int64_t min_x, int64_t min_y, int64_t max_x,
                         int64_t max_y, int32_t *out)
{
    if (tree->count <= 0)
        return 0;
    const tree_box_t *nodes = tree->nodes, *items = tree->items;
    const int32_t leaves = tree->leaves, count = tree->count;
    int32_t stack[BOX_TREE_MAX_DEPTH];
    int32_t depth = 0, found = 0;
    stack[depth++] = 1;
    while (depth > 0) {
        int32_t node = stack[--depth];
        /* Down the left children while they meet, the right ones kept for later: items come
         * out in ascending order. */
        for (;;) {
            const tree_box_t *b = &nodes[node];
            if (!(b->min_x <= max_x && min_x <= b->max_x && b->min_y <= max_y && min_y <= b->max_y))
                break;
            if (node >= leaves) {
                const int32_t from = (node - leaves) * BOX_TREE_LEAF;
                const int32_t to = from + BOX_TREE_LEAF < count ? from + BOX_TREE_LEAF : count;
                /* Without branches: which items of a leaf meet follows no pattern a branch
                 * could learn. The slot written ahead stays inside out, as found <= i. */
                for (int32_t i = from; i < to; i++) {
                    const tree_box_t *c = &items[i];
                    out[found] = i;
                    // The comparisons are joined with & rather than &&, so found grows by 1 or 0
                    // and a miss is overwritten by the next item.
                    found += (c->min_x <= max_x) & (min_x <= c->max_x) & (c->min_y <= max_y) &
                             (min_y <= c->max_y);
                }
                break;
            }
            assert(depth < BOX_TREE_MAX_DEPTH);
            // One right child waits per level, so the stack's depth is bounded by the tree's
            // height.
            stack[depth++] = 2 * node + 1;
            node = 2 * node;
        }
    }
    return found;
}

void box_tree_free(box_tree_t *tree)
{
    free(tree->items);
    free(tree->nodes);
    // Zeroed pointers and capacities let the tree be built again or freed twice.
    memset(tree, 0, sizeof(*tree));
}
