/*
 * Caches what is known about ordered pairs on two levels. Relations between placement variants sit
 * in rows hanging off the second variant, and the shapes between piece variants sit in arrays or
 * AVL trees hanging off the second piece variant. A lookup that misses computes with no lock held,
 * then stores its result unless another thread stored one first, in which case that one is
 * returned. Relations point at piece-pair shapes and count their uses there, so they must be
 * released before those shapes are freed. Each cache is linked and prepared before lookups, and
 * clears, drops and resizes need all other threads to be idle.
 */
#include "pair_caches.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "clib_system.h"
#include "model.h"
#include "pair_relation.h"
#include "shape_variants.h"

/* ---- relations ---- */

int pair_relation_make_colliding(pair_relation_t *relation)
{
    // Both records are allocated before relation is touched, so a failure leaves it as it was. The
    // leaf is its own block because relation_node_free_children frees every child array with free.
    relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
    relation_node_t *leaf = (relation_node_t *)calloc(1, sizeof *leaf);
    if (combined == NULL || leaf == NULL) {
        free(combined);
        free(leaf);
        return 0;
    }
    leaf->word = RELATION_NODE_WORD(RELATION_NODE_IMPOSSIBLE, 0);
    // An ALL root over one IMPOSSIBLE leaf gives the answer without any part, so part_count stays
    // 0, parts stays null from calloc, and release has no shape to lower.
    combined->root.word = RELATION_NODE_WORD(RELATION_NODE_ALL, 0);
    combined->root.child_count = 1;
    combined->root.children = leaf;
    relation->combined = combined;
    relation->part_bands = NULL;
    relation->part_count = 0;
    relation->single = 0;
    relation->computed = 1;
    return 1;
}

static void shape_count_raise(nfp_shape_t *shape)
{
    // The count stops at 65535 instead of wrapping to 0, which would make a heavily used shape
    // look unused.
    if (shape != NULL && shape->reference_count < UINT16_MAX)
        shape->reference_count++;
}

/* A saturated count no longer knows its users and stays where it is. */
static void shape_count_lower(nfp_shape_t *shape)
{
    if (shape != NULL && shape->reference_count > 0 && shape->reference_count < UINT16_MAX)
        shape->reference_count--;
}

/* Shapes without outline points never reach the piece-pair cache: the relation frees them. */
static void shape_drop_uncached(nfp_shape_t *shape)
{
    if (shape != NULL && shape->outline.point_count <= 0) {
        pair_shape_free(shape);
        free(shape);
    }
}

// Raises one count per part, so a shape that appears in two parts is counted twice.
// pair_relation_release lowers the same way, which keeps the two balanced as long as the parts do
// not change in between.
void pair_relation_retain(pair_relation_t *relation)
{
    if (pair_relation_is_empty(relation))
        return;
    if (relation->single) {
        shape_count_raise(relation->shape);
        return;
    }
    for (int32_t i = 0; i < relation->part_count; i++)
        shape_count_raise(relation->combined->parts[i].shape);
}

// Each node's children are one array block, so the grandchildren go first and then a single free
// takes the whole array. The node itself is left to its owner, because the root is embedded in the
// combined record.
void relation_node_free_children(relation_node_t *node)
{
    for (int32_t i = 0; i < node->child_count; i++)
        relation_node_free_children(&node->children[i]);
    free(node->children);
    node->children = NULL;
    node->child_count = 0;
}

// Gives back everything the relation holds but not the relation record, which the caller frees. It
// must be matched by an earlier pair_relation_retain, or it takes away a count that belongs to
// another user.
void pair_relation_release(pair_relation_t *relation)
{
    if (pair_relation_is_empty(relation))
        return;
    if (relation->single) {
        if (relation->bands != NULL) {
            // The band lists are freed with the help of their shape, so this has to come before
            // the shape is possibly freed below.
            shape_band_lists_free(relation->bands, relation->shape);
            free(relation->bands);
            relation->bands = NULL;
        }
        shape_count_lower(relation->shape);
        // Only a shape without outline points is freed here. Any other shape stays with the
        // piece-pair cache even when its count reaches 0.
        shape_drop_uncached(relation->shape);
        relation->shape = NULL;
        return;
    }
    relation_combined_t *combined = relation->combined;
    // As in the single case, all bands go before any part's shape, since freeing them still reads
    // the shape.
    if (relation->part_bands != NULL) {
        for (int32_t i = 0; i < relation->part_count; i++)
            if (relation->part_bands[i] != NULL) {
                shape_band_lists_free(relation->part_bands[i], combined->parts[i].shape);
                free(relation->part_bands[i]);
            }
        free(relation->part_bands);
        relation->part_bands = NULL;
    }
    relation_node_free_children(&combined->root);
    for (int32_t i = 0; i < relation->part_count; i++) {
        shape_count_lower(combined->parts[i].shape);
        shape_drop_uncached(combined->parts[i].shape);
    }
    free(combined->parts);
    free(combined);
    relation->combined = NULL;
}

// Counts the descendants and leaves out the node itself: a root with one leaf gives 1.
static uint64_t node_count_below(const relation_node_t *node)
{
    uint64_t n = 0;
    for (int32_t i = 0; i < node->child_count; i++)
        n += 1 + node_count_below(&node->children[i]);
    return n;
}

// Adds up fixed record sizes and the variable blocks, so the result is a computed size and not
// what the allocator really uses. On the combined path, a relation with no parts and one leaf
// below the root gives 20 + 8 + 20 = 48.
uint64_t pair_relation_byte_size(const pair_relation_t *relation)
{
    if (pair_relation_is_empty(relation))
        return 20;
    if (relation->single) {
        uint64_t size = 20 + shape_byte_size(relation->shape);
        if (relation->bands != NULL)
            size += shape_band_lists_byte_size(relation->bands, relation->shape);
        return size;
    }
    const relation_combined_t *combined = relation->combined;
    uint64_t size = 20;
    for (int32_t i = 0; i < relation->part_count; i++) {
        const nfp_shape_t *shape = combined->parts[i].shape;
        // The 4 bytes are the slot in the part_bands array, counted even when that part has no
        // bands.
        if (relation->part_bands != NULL) {
            if (relation->part_bands[i] != NULL)
                size += shape_band_lists_byte_size(relation->part_bands[i], shape);
            size += 4;
        }
        if (shape != NULL && shape->outline.point_count > 0) {
            size += chain_set_byte_size(&shape->outline);
            if (shape->regions != NULL)
                size += index_list_set_byte_size(shape->regions);
            size += shape_list_byte_size(shape->holes, shape->hole_count);
            size += 2 * (uint64_t)shape->marked_capacity + 48;
        }
        size += 12;
    }
    size += 8 * node_count_below(&combined->root);
    return size + 20;
}

/* ---- the cache ---- */

pair_cache_t *pair_cache_create(int shared)
{
    pair_cache_t *cache = (pair_cache_t *)calloc(1, sizeof *cache);
    if (cache == NULL)
        return NULL;
    // Normalised to 0 or 1. An unshared cache gets no lock at all, so every later use of the lock
    // is behind a test of shared.
    cache->shared = shared != 0;
    if (cache->shared) {
        cache->lock = os_critical_section_create();
        if (cache->lock == NULL) {
            free(cache);
            return NULL;
        }
        cache->lock_ready = 1;
    }
    return cache;
}

void pair_cache_free(pair_cache_t *cache)
{
    if (cache == NULL)
        return;
    // The rows are reached through the linked variant table, so that table must still exist when
    // the cache is freed.
    pair_cache_clear(cache);
    if (cache->lock_ready)
        os_critical_section_free(cache->lock);
    free(cache);
}

// Only the pointer is kept. Rows hang off the variants of the linked table, so clear the cache
// before linking a different one, or the old rows can no longer be reached.
void pair_cache_link(pair_cache_t *cache, variant_table_t *variants)
{
    cache->variants = variants;
}

// Maps a row number to its variant: 0 is the container, then the primary variants, then the pool.
// With primary_count 3, number 3 is primary[2] and number 4 is pool[0]. Growing the pool leaves
// existing numbers alone, whereas a changed primary_count would shift the pool's.
placement_variant_t *pair_cache_row_variant(const pair_cache_t *cache, int32_t number)
{
    const variant_table_t *table = cache->variants;
    if (table == NULL || number < 0)
        return NULL;
    if (number == 0)
        return table->container;
    if (number <= table->primary_count)
        return table->primary != NULL ? &table->primary[number - 1] : NULL;
    number -= table->primary_count + 1;
    return number < table->pool_capacity && table->pool != NULL ? &table->pool[number] : NULL;
}

static pair_relation_t **row_of(const placement_variant_t *variant)
{
    return (pair_relation_t **)variant->pair_row;
}

// Releasing first returns the shape counts. The cell is then nulled so that a later lookup misses
// and computes again.
static void relation_drop(pair_relation_t **cell)
{
    if (*cell != NULL) {
        pair_relation_release(*cell);
        free(*cell);
        *cell = NULL;
    }
}

// Frees all relations and rows and leaves the cache with no rows, so lookups return null until the
// next prepare. The loops rely on row_count still being the length the rows were allocated with.
void pair_cache_clear(pair_cache_t *cache)
{
    cache->drops++;
    for (int32_t i = 0; i < cache->row_count; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL || variant->pair_row == NULL)
            continue;
        pair_relation_t **row = row_of(variant);
        for (int32_t j = 0; j < cache->row_count; j++)
            relation_drop(&row[j]);
        free(row);
        variant->pair_row = NULL;
    }
    cache->row_count = 0;
    cache->largest_count = 0;
    cache->dense = 0;
}

static int32_t wanted_rows(const pair_cache_t *cache)
{
    // The extra one is the container's row 0.
    return cache->variants->primary_count + cache->variants->pool_capacity + 1;
}

/* Grows a row to n cells, the new ones empty. */
static int row_grow(placement_variant_t *variant, int32_t old_count, int32_t n)
{
    // A null pair_row makes realloc allocate afresh, so this also creates rows, with old_count 0.
    // On failure the old row stays valid and attached to the variant.
    pair_relation_t **row = (pair_relation_t **)realloc(variant->pair_row, (size_t)n * sizeof *row);
    if (row == NULL)
        return 0;
    memset(row + old_count, 0, (size_t)(n - old_count) * sizeof *row);
    variant->pair_row = row;
    return 1;
}

// Drops all old rows and numbers every variant again. Returns 0 when a row cannot be allocated,
// and 1 with no rows when no table is linked.
int pair_cache_prepare(pair_cache_t *cache)
{
    pair_cache_clear(cache);
    if (cache->variants == NULL)
        return 1;
    const int32_t n = wanted_rows(cache);
    cache->row_count = n;
    // Up to 512 rows, every row is allocated now, at most 512 * 512 = 262144 cells. Above that a
    // row is made by the first store into it, in pair_cache_get.
    cache->dense = n <= 512;
    cache->largest_count = INT_MIN;
    for (int32_t i = 0; i < n; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL)
            continue;
        variant->pair_row_number = i;
        variant->pair_row = NULL;
        // The container, row 0, does not count towards the largest kind. The value stays INT_MIN
        // when no other variant has a kind.
        if (i > 0 && variant->kind != NULL && variant->kind->count > cache->largest_count)
            cache->largest_count = variant->kind->count;
        if (cache->dense && !row_grow(variant, 0, n))
            return 0;
    }
    return 1;
}

// Makes room for variants added to the pool while keeping the relations already stored. It never
// shrinks, and dense keeps the choice made by prepare, so a cache prepared with 500 rows still
// allocates every row at once when it grows to 900.
int pair_cache_resize(pair_cache_t *cache)
{
    if (cache->variants == NULL)
        return 1;
    const int32_t old_count = cache->row_count;
    const int32_t n = wanted_rows(cache);
    if (n <= old_count)
        return 1;
    cache->drops++;
    /* Rows made on first use grow too, or a later store would write past them. */
    for (int32_t i = 0; i < old_count; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant != NULL && variant->pair_row != NULL && !row_grow(variant, old_count, n))
            return 0;
    }
    for (int32_t i = old_count; i < n; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL)
            continue;
        variant->pair_row_number = i;
        variant->pair_row = NULL;
        if (cache->dense && !row_grow(variant, 0, n))
            return 0;
    }
    // Raised only after every row has grown. If an earlier step fails, the old bound stays and
    // fits the rows that were already there, whether or not they were lengthened.
    cache->row_count = n;
    return 1;
}

// Forgets every relation that involves a pool variant and keeps those among the container and the
// primary variants. The row arrays stay for reuse.
void pair_cache_drop_new(pair_cache_t *cache)
{
    cache->drops++;
    if (cache->variants == NULL)
        return;
    const int32_t t = cache->variants->primary_count;
    for (int32_t i = 0; i < cache->row_count; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL || variant->pair_row == NULL)
            continue;
        pair_relation_t **row = row_of(variant);
        // Rows up to t lose only their pool columns, while pool rows lose everything. With
        // primary_count 3, row 2 is emptied from column 4 on and row 5 from column 0 on.
        for (int32_t j = i <= t ? t + 1 : 0; j < cache->row_count; j++)
            relation_drop(&row[j]);
    }
}

// The container is row 0 as the second variant and column 0 as the first, so its relations are the
// whole of row 0 and the first cell of every other row.
void pair_cache_drop_container(pair_cache_t *cache)
{
    cache->drops++;
    for (int32_t i = 0; i < cache->row_count; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL || variant->pair_row == NULL)
            continue;
        pair_relation_t **row = row_of(variant);
        if (i == 0) {
            for (int32_t j = 0; j < cache->row_count; j++)
                relation_drop(&row[j]);
        } else {
            relation_drop(&row[0]);
        }
    }
}

/* ---- access ---- */

/* A cell is filled once and changes only by a clear or a drop, which run with no other thread:
 * a hit is read with acquire loads and no lock; stores publish with release order. */
static pair_relation_t *cell_load(placement_variant_t *row_owner, int32_t column)
{
    // The row pointer needs the acquire as well as the cell: a row made on first use is published
    // while others read, and its zeroed cells must be visible along with it.
    pair_relation_t **row = (pair_relation_t **)__atomic_load_n(&row_owner->pair_row,
                                                                __ATOMIC_ACQUIRE);
    return row != NULL ? __atomic_load_n(&row[column], __ATOMIC_ACQUIRE) : NULL;
}

// Returns the relation of first against second, found in second's row at first's column. The order
// matters, since the swapped pair has a cell of its own. The result belongs to the cache and lives
// until a clear or a drop; null means an unknown variant, a failed compute or no memory.
pair_relation_t *pair_cache_get(pair_context_t *context, pair_cache_t *cache,
                                placement_variant_t *first, placement_variant_t *second)
{
    const int32_t column = first->pair_row_number;
    if (column < 0 || column >= cache->row_count || second->pair_row_number < 0 ||
        second->pair_row_number >= cache->row_count)
        return NULL; /* a variant the cache was not sized for */
    pair_relation_t *found = cell_load(second, column);
    if (found != NULL)
        return found;

    // Only misses are timed, and the time covers the compute call alone, not the wait for the
    // lock.
    if (context->timing)
        thread_cpu_time_start(&context->time);
    context->a = first;
    context->b = second;
    // Runs without the lock, so two threads may compute the same pair at once. The check of the
    // cell below settles which result is kept.
    pair_relation_t *relation = context->compute(context);
    if (context->timing)
        thread_cpu_time_stop(&context->time);
    if (relation == NULL)
        return NULL;

    if (cache->shared)
        os_critical_section_enter(cache->lock);
    // Read again under the lock, because another thread may have created the row since the lookup
    // above.
    pair_relation_t **row = (pair_relation_t **)second->pair_row;
    if (row == NULL) {
        row = (pair_relation_t **)calloc((size_t)cache->row_count, sizeof *row);
        if (row != NULL)
            __atomic_store_n(&second->pair_row, (void *)row, __ATOMIC_RELEASE);
    }
    pair_relation_t *result = relation;
    // Retained before the outcome is known, so that the release on either discarding path takes
    // back exactly these counts. The counts are plain increments, which is why in a shared cache
    // this happens under the lock.
    pair_relation_retain(relation);
    if (row == NULL) {
        /* Out of memory: the caller gets nothing rather than an unowned relation. */
        pair_relation_release(relation);
        free(relation);
        result = NULL;
    } else if (row[column] != NULL) {
        // Another thread stored first. Its relation is kept because callers may already hold that
        // pointer, and ours is discarded.
        result = row[column];
        pair_relation_release(relation);
        free(relation);
    } else {
        // The release order makes the finished relation visible before its pointer, which the
        // lock-free read in cell_load depends on.
        __atomic_store_n(&row[column], relation, __ATOMIC_RELEASE);
    }
    if (cache->shared)
        os_critical_section_leave(cache->lock);
    return result;
}

/* ---- the piece-pair cache ---- */

piece_pair_cache_t *piece_pair_cache_create(int shared)
{
    piece_pair_cache_t *cache = (piece_pair_cache_t *)calloc(1, sizeof *cache);
    if (cache == NULL)
        return NULL;
    cache->walk_stack = (pair_shape_node_t **)calloc(32, sizeof *cache->walk_stack);
    cache->walk_capacity = 32;
    cache->shared = shared != 0;
    if (cache->shared) {
        cache->lock = os_critical_section_create();
        cache->lock_ready = cache->lock != NULL;
    }
    // The partly built cache can go through the normal free: with no model linked the clear finds
    // no rows, and the lock is freed only if it was made.
    if (cache->walk_stack == NULL || (cache->shared && !cache->lock_ready)) {
        piece_pair_cache_free(cache);
        return NULL;
    }
    return cache;
}

void piece_pair_cache_free(piece_pair_cache_t *cache)
{
    if (cache == NULL)
        return;
    // Must come before the walk stack is freed, since clearing tree rows uses that stack.
    piece_pair_cache_clear(cache);
    if (cache->lock_ready)
        os_critical_section_free(cache->lock);
    free(cache->walk_stack);
    free(cache);
}

// The rows live in the model's variant records, so clear the cache before linking another model
// and while the old one still exists.
void piece_pair_cache_link(piece_pair_cache_t *cache, model_t *model)
{
    cache->model = model;
}

int32_t piece_pair_cache_row_count(const piece_pair_cache_t *cache)
{
    return cache != NULL ? cache->row_count : 0;
}

/* The variants that hold rows; never more than the model has records for. */
static int32_t piece_rows_present(const piece_pair_cache_t *cache)
{
    if (cache->model == NULL || cache->model->variants == NULL)
        return 0;
    return cache->row_count < cache->model->variant_capacity ? cache->row_count
                                                              : cache->model->variant_capacity;
}

// Doubles the stack when full, 32 to 64 and so on. If that fails, the old stack and its entries
// stay usable, and the caller has to deal with the node that was not pushed.
static int walk_push(piece_pair_cache_t *cache, int32_t *depth, pair_shape_node_t *node)
{
    if (*depth == cache->walk_capacity) {
        const int32_t capacity = cache->walk_capacity * 2;
        pair_shape_node_t **stack =
            (pair_shape_node_t **)realloc(cache->walk_stack, (size_t)capacity * sizeof *stack);
        if (stack == NULL)
            return 0;
        cache->walk_stack = stack;
        cache->walk_capacity = capacity;
    }
    cache->walk_stack[(*depth)++] = node;
    return 1;
}

/* Pre-order: a node is freed once its children are on the stack. A stack that cannot grow
 * falls back to freeing the subtree recursively (its depth is logarithmic). */
static void tree_free_recursive(pair_shape_node_t *node)
{
    if (node == NULL)
        return;
    tree_free_recursive((pair_shape_node_t *)node->header.left);
    tree_free_recursive((pair_shape_node_t *)node->header.right);
    pair_shape_free(&node->shape);
    free(node);
}

// Frees a whole tree with the cache's reusable stack instead of recursion. The caller has to null
// the row pointer afterwards.
static void tree_free(piece_pair_cache_t *cache, pair_shape_node_t *root)
{
    int32_t depth = 0;
    if (root != NULL && !walk_push(cache, &depth, root)) {
        tree_free_recursive(root);
        return;
    }
    while (depth > 0) {
        pair_shape_node_t *node = cache->walk_stack[--depth];
        cache->walk_node = node;
        // Both children are read and pushed before the node is freed, as the links are inside it.
        pair_shape_node_t *children[2] = {(pair_shape_node_t *)node->header.left,
                                          (pair_shape_node_t *)node->header.right};
        for (pair_shape_node_t *child : children)
            if (child != NULL && !walk_push(cache, &depth, child))
                tree_free_recursive(child);
        // The shape is embedded in the node, so only its contents are freed here and the record
        // goes with the node.
        pair_shape_free(&node->shape);
        free(node);
    }
    cache->walk_node = NULL;
}

// Frees every stored shape whatever its reference count, so relations that still point at them
// must be released first. row_count is kept, and lookups afterwards simply find empty rows.
void piece_pair_cache_clear(piece_pair_cache_t *cache)
{
    const int32_t n = piece_rows_present(cache);
    for (int32_t i = 0; i < n; i++) {
        shape_variant_t *variant = &cache->model->variants[i];
        if (variant->pair_cache_row == NULL)
            continue;
        if (variant->pair_cache_tree) {
            tree_free(cache, (pair_shape_node_t *)variant->pair_cache_row);
        } else {
            nfp_shape_t **row = (nfp_shape_t **)variant->pair_cache_row;
            // An array row has one cell per row of the cache, so its length is row_count and not
            // the possibly smaller n of the outer loop.
            const int32_t m = cache->row_count;
            for (int32_t j = 0; j < m; j++) {
                /* The shapes lie all over the heap, and each free first reads its block's
                 * header: the records a few steps ahead and the outline blocks of the next
                 * ones are asked for early, so that the frees wait less on memory. */
                if (j + 8 < m && row[j + 8] != NULL)
                    __builtin_prefetch(row[j + 8]);
                if (j + 4 < m && row[j + 4] != NULL) {
                    clib_prefetch_block(row[j + 4]->outline.points);
                    clib_prefetch_block(row[j + 4]->outline.chains);
                }
                if (row[j] != NULL) {
                    pair_shape_free(row[j]);
                    free(row[j]);
                }
            }
            free(row);
        }
        variant->pair_cache_row = NULL;
    }
}

// Overwrites the row pointer without freeing it, so a row the variant already had must have been
// freed before.
static int piece_row_setup(piece_pair_cache_t *cache, shape_variant_t *variant, int32_t number,
                           int32_t n)
{
    variant->pair_cache_row_number = number;
    variant->pair_cache_tree = cache->tree_mode;
    variant->pair_cache_row = NULL;
    if (cache->dense_at_once && !cache->tree_mode) {
        variant->pair_cache_row = calloc((size_t)n, sizeof(nfp_shape_t *));
        if (variant->pair_cache_row == NULL)
            return 0;
    }
    return 1;
}

int piece_pair_cache_prepare(piece_pair_cache_t *cache)
{
    piece_pair_cache_clear(cache);
    if (cache->model == NULL)
        return 1;
    const int32_t n = cache->model->variant_capacity;
    // Three layouts by size: up to 512 variants all array rows are made now, from 513 to 1024 each
    // array row is made on first use, and above 1024 rows are trees, which take memory only for
    // pairs that were looked up.
    cache->tree_mode = n > 1024;
    cache->dense_at_once = n <= 512;
    cache->row_count = n;
    for (int32_t i = 0; i < n; i++)
        if (!piece_row_setup(cache, &cache->model->variants[i], i, n))
            return 0;
    return 1;
}

// Extends the cache to rows variants, capped at the model's capacity, and keeps the stored shapes.
// The layout chosen by prepare stays, so new rows are of the same sort as the old ones even past
// 1024.
int piece_pair_cache_resize(piece_pair_cache_t *cache, int32_t rows)
{
    if (cache == NULL || cache->model == NULL || rows <= cache->row_count)
        return 1;
    const int32_t old_count = cache->row_count;
    if (rows > cache->model->variant_capacity)
        rows = cache->model->variant_capacity;
    /* Every array row grows, also those made on first use; tree rows need nothing. */
    for (int32_t i = 0; i < old_count; i++) {
        shape_variant_t *variant = &cache->model->variants[i];
        if (variant->pair_cache_row == NULL || variant->pair_cache_tree)
            continue;
        nfp_shape_t **row = (nfp_shape_t **)realloc(variant->pair_cache_row,
                                                     (size_t)rows * sizeof *row);
        if (row == NULL)
            return 0;
        memset(row + old_count, 0, (size_t)(rows - old_count) * sizeof *row);
        variant->pair_cache_row = row;
    }
    for (int32_t i = old_count; i < rows; i++)
        if (!piece_row_setup(cache, &cache->model->variants[i], i, rows))
            return 0;
    // Set last, so that lookups and clears never count cells that an array row does not have yet.
    cache->row_count = rows;
    return 1;
}

static void piece_lock(piece_pair_cache_t *cache)
{
    if (cache->shared)
        os_critical_section_enter(cache->lock);
}

static void piece_unlock(piece_pair_cache_t *cache)
{
    if (cache->shared)
        os_critical_section_leave(cache->lock);
}

/* A tree row is guarded by one of these, chosen by its row number, not by the cache's lock:
 * every update of a draft of many distinct pieces looks up a pair shape in its own kind's row,
 * and with one lock the threads of a round queued there behind each other's tree walks. Rows
 * of one stripe share its lock; no thread ever holds two stripes, so they cannot deadlock.
 * Clearing and dropping run with no other thread and take no stripe. */
#define PIECE_ROW_STRIPES 64
static std::mutex piece_row_stripes[PIECE_ROW_STRIPES];

static std::mutex *row_stripe(const piece_pair_cache_t *cache, int32_t row)
{
    // Rows 5 and 69 share stripe 5, as 69 % 64 = 5. The stripes are static, so all shared caches
    // use the same ones; an unshared cache gets null, which the lock helpers ignore.
    return cache->shared ? &piece_row_stripes[(uint32_t)row % PIECE_ROW_STRIPES] : NULL;
}

static void stripe_lock(std::mutex *stripe)
{
    if (stripe != NULL)
        stripe->lock();
}

static void stripe_unlock(std::mutex *stripe)
{
    if (stripe != NULL)
        stripe->unlock();
}

// A zeroed shape is not complete, which is how a freshly inserted tree node shows that its shape
// is still to be built.
static int shape_complete(const nfp_shape_t *shape)
{
    return shape != NULL && shape->outline.point_count > 0;
}

/* 1 when own's points are from's turned counter-clockwise by turns quarter turns about the
 * origin and then moved, point for point in the same order. */
static int outline_turned_from(const polygon_t *own, const polygon_t *from, int32_t turns)
{
    if (own->count != from->count || own->count <= 0)
        return 0;
    // The first point fixes the move and the others must agree with it. With one turn, (0,0),(2,0)
    // becomes (0,0),(0,2), so own points (5,5),(5,7) match with a move of (5,5). The 64-bit sums
    // keep 32-bit coordinates from overflowing.
    int64_t dx = 0, dy = 0;
    for (int32_t i = 0; i < own->count; i++) {
        int64_t tx, ty;
        quarter_turns_64(from->points[i].x, from->points[i].y, turns, &tx, &ty);
        if (i == 0) {
            dx = own->points[0].x - tx;
            dy = own->points[0].y - ty;
        } else if (own->points[i].x != tx + dx || own->points[i].y != ty + dy) {
            return 0;
        }
    }
    return 1;
}

/* The counter-clockwise quarter turns that make a variant of the key's sibling, or -1 for an
 * orientation that mirrors or turns by another angle. A sibling's key turns the variant into
 * the sibling, so the variant is the sibling turned back. */
static int32_t sibling_quarter_turns(orientation_key_t key)
{
    const int32_t angle = orientation_key_angle(key);
    const uint32_t flips = key & 3u;
    // Flips 3 mirrors both axes, which is a half turn, so it is accepted; a single mirror is not a
    // turn at all.
    if ((angle != 0 && angle != 900) || flips == 1u || flips == 2u)
        return -1;
    const int32_t forward = angle / 900 + (flips == 3u ? 2 : 0);
    // Undoes the forward turn modulo 4. Angle 900 without flips is forward 1 and gives 3; angle
    // 900 with flips 3 is forward 3 and gives 1; angle 0 without flips gives 0.
    return (4 - forward) & 3;
}

/* A cached shape of two siblings of a and b whose outlines, turned by the same quarter turns,
 * are exactly those of a and b but for a move: this pair's shape is it turned (*turns). Every
 * turned variant of a piece then costs a copy instead of a trace. Null when none is cached. */
static const nfp_shape_t *turned_pair_find(piece_pair_cache_t *cache, int32_t a, int32_t b,
                                           int32_t *turns)
{
    for (int32_t i = 0; i < cache->model->variants[a].sibling_count; i++) {
        /* The variant array may move between look-ups: it is read through the model. */
        const shape_variant_t *variants = cache->model->variants;
        const shape_variant_t *vb = &variants[b];
        const sibling_entry_t *ea = &variants[a].siblings[i];
        const int32_t q = sibling_quarter_turns(ea->key);
        if (q < 0 || ea->variant < 0 || ea->variant >= cache->row_count)
            continue;
        const int32_t first = ea->variant;
        int32_t second = -1;
        if (a == b) {
            // A piece paired with itself needs the same sibling on both sides. Otherwise b must
            // have a sibling under the same key, so that both pieces are turned alike.
            second = first;
        } else {
            for (int32_t j = 0; j < vb->sibling_count && second < 0; j++)
                if (vb->siblings[j].key == ea->key)
                    second = vb->siblings[j].variant;
        }
        if (second < 0 || second >= cache->row_count)
            continue;
        // This look-up takes the locks itself, so no caller may hold the cache's lock or a stripe
        // here.
        const nfp_shape_t *found = piece_pair_find(cache, first, second);
        if (found == NULL || found->outline.extent_x >= INT32_MAX ||
            found->outline.extent_y >= INT32_MAX)
            continue;
        variants = cache->model->variants;
        // Matching keys alone do not prove that the points agree in order, so both outlines are
        // compared exactly before the cached shape is reused.
        if (!outline_turned_from(&variants[a].outline, &variants[first].outline, q) ||
            !outline_turned_from(&variants[b].outline, &variants[second].outline, q))
            continue;
        *turns = q;
        return found;
    }
    return NULL;
}

/* Builds (a, b) outside any lock into a new record: from the reverse pair's shape when it is
 * known, else from a turned pair's, else traced. Null out of memory. */
static nfp_shape_t *piece_pair_build(pair_context_t *context, piece_pair_cache_t *cache, int32_t a,
                                     int32_t b, const nfp_shape_t *reverse)
{
    nfp_shape_t *shape = (nfp_shape_t *)calloc(1, sizeof *shape);
    if (shape == NULL)
        return NULL;
    context->first_shape = a;
    context->second_shape = b;
    context->reverse = reverse;
    context->turned = NULL;
    context->turns = 0;
    // The turned pair is searched only when there is no reverse shape, so build_shape is handed at
    // most one of the two sources.
    if (reverse == NULL)
        context->turned = turned_pair_find(cache, a, b, &context->turns);
    context->building = shape;
    const int built = context->build_shape(context);
    // The borrowed pointers are cleared so that the context does not carry them into later work.
    context->reverse = NULL;
    context->turned = NULL;
    context->building = NULL;
    // A failed build may have left partial contents, so these are freed along with the record.
    if (!built) {
        pair_shape_free(shape);
        free(shape);
        return NULL;
    }
    return shape;
}

// Array-row look-up of (a, b): the cell is in b's row at a's column. A complete shape belongs to
// the cache, but one without outline points is never stored and belongs to the caller, so the
// caller must tell them apart by the point count.
nfp_shape_t *piece_pair_get_dense(pair_context_t *context, piece_pair_cache_t *cache, int32_t a,
                                  int32_t b)
{
    /* The layout pass may move the variant array: it is read through the model each time. */
    if (a < 0 || b < 0 || a >= cache->row_count || b >= cache->row_count)
        return NULL; /* a variant the rows were not sized for */
    shape_variant_t *variants = cache->model->variants;
    const int32_t column = variants[a].pair_cache_row_number;
    piece_lock(cache);
    nfp_shape_t **row = (nfp_shape_t **)variants[b].pair_cache_row;
    if (row == NULL) {
        row = (nfp_shape_t **)calloc((size_t)cache->row_count, sizeof *row);
        variants[b].pair_cache_row = row;
    }
    if (row == NULL) {
        piece_unlock(cache);
        return NULL;
    }
    if (row[column] != NULL) {
        nfp_shape_t *found = row[column];
        piece_unlock(cache);
        return found;
    }
    const nfp_shape_t *reverse = NULL;
    const nfp_shape_t *const *reverse_row = (const nfp_shape_t *const *)variants[a].pair_cache_row;
    // The reverse pair (b, a) sits in a's row. The pointer may be used after unlocking, because
    // stored shapes are complete and stay until a clear.
    if (reverse_row != NULL && a != b)
        reverse = reverse_row[variants[b].pair_cache_row_number];
    piece_unlock(cache);

    nfp_shape_t *shape = piece_pair_build(context, cache, a, b, reverse);
    if (shape == NULL || !shape_complete(shape))
        return shape; /* the caller's own */

    piece_lock(cache);
    // The build may have moved the variant array, so the row is fetched again through the model
    // instead of the earlier pointer.
    row = (nfp_shape_t **)cache->model->variants[b].pair_cache_row;
    nfp_shape_t *result = row[column];
    if (result == NULL) {
        row[column] = shape;
        result = shape;
    }
    piece_unlock(cache);
    // Another thread stored this pair during the build. Its shape is returned and ours is freed
    // outside the lock.
    if (result != shape) {
        pair_shape_free(shape);
        free(shape);
    }
    return result;
}

/* The node keyed by key in the tree at *root; inserted zeroed when missing and insert is set.
 * Null when missing (or out of memory). */
static pair_shape_node_t *tree_find(void **root, int32_t key, int insert)
{
    clib_avl_node_t **tree = (clib_avl_node_t **)root;
    clib_avl_node_t *node = *tree, *parent = NULL, *critical = *tree;
    int side = CLIB_AVL_LEFT;
    while (node != NULL) {
        pair_shape_node_t *entry = (pair_shape_node_t *)node;
        if (entry->key == key)
            return entry;
        // Remembers the deepest unbalanced node on the path, or the root when there is none. The
        // insert fix-up needs it together with the parent and the side of the new leaf.
        if (node->balance != 0)
            critical = node;
        parent = node;
        side = key < entry->key ? CLIB_AVL_LEFT : CLIB_AVL_RIGHT;
        node = side == CLIB_AVL_LEFT ? node->left : node->right;
    }
    if (!insert)
        return NULL;
    pair_shape_node_t *entry = (pair_shape_node_t *)calloc(1, sizeof *entry);
    if (entry == NULL)
        return NULL;
    entry->key = key;
    clib_avl_insert_fixup(parent, &entry->header, tree, critical, side);
    return entry;
}

// Tree-row counterpart of piece_pair_get_dense, with the same ownership rule: a stored shape
// belongs to the cache, an incomplete one to the caller.
nfp_shape_t *piece_pair_get_tree(piece_pair_cache_t *cache, int32_t a, int32_t b,
                                 pair_context_t *context)
{
    if (a < 0 || b < 0 || a >= cache->row_count || b >= cache->row_count)
        return NULL;
    shape_variant_t *variants = cache->model->variants;
    const int32_t key = variants[a].pair_cache_row_number;
    std::mutex *own_row = row_stripe(cache, b);
    stripe_lock(own_row);
    // The node is inserted before its shape exists, so the store later needs no second search.
    // Another thread that finds it incomplete builds the pair too, and the first to store wins.
    pair_shape_node_t *node = tree_find(&variants[b].pair_cache_row, key, 1);
    if (node == NULL || shape_complete(&node->shape)) {
        stripe_unlock(own_row);
        return node != NULL ? &node->shape : NULL;
    }
    // Released before a's stripe is taken, because a and b may fall on the same stripe and a
    // std::mutex must not be locked twice by one thread.
    stripe_unlock(own_row);
    /* A complete shape never changes while threads use the cache, and nodes never move: the
     * reverse shape is read outside its row's lock. */
    const nfp_shape_t *reverse = NULL;
    if (a != b) {
        std::mutex *other_row = row_stripe(cache, a);
        stripe_lock(other_row);
        // Even a pure search needs the stripe, since an insert by another thread may be relinking
        // this tree.
        const pair_shape_node_t *other =
            tree_find(&variants[a].pair_cache_row, variants[b].pair_cache_row_number, 0);
        if (other != NULL && shape_complete(&other->shape))
            reverse = &other->shape;
        stripe_unlock(other_row);
    }

    nfp_shape_t *shape = piece_pair_build(context, cache, a, b, reverse);
    if (shape == NULL || !shape_complete(shape))
        return shape; /* the caller's own */

    stripe_lock(own_row);
    const int stored = !shape_complete(&node->shape);
    if (stored) {
        // The count belongs to the node and must survive the copy, which would otherwise replace
        // it with the new record's.
        const uint16_t count = node->shape.reference_count;
        node->shape = *shape;
        node->shape.reference_count = count;
    }
    stripe_unlock(own_row);
    // After a store the node owns the copied pointers, so only the record is freed. Freeing the
    // contents is right only when another thread's shape was kept.
    if (!stored)
        pair_shape_free(shape);
    free(shape);
    return &node->shape;
}

// Looks up without building or inserting, and returns only complete shapes. In a tree row the
// cache's lock is taken first and the stripe inside it, so code holding a stripe must never enter
// the cache's lock.
nfp_shape_t *piece_pair_find(piece_pair_cache_t *cache, int32_t a, int32_t b)
{
    if (cache == NULL || cache->model == NULL || a < 0 || b < 0 || a >= cache->row_count ||
        b >= cache->row_count)
        return NULL;
    piece_lock(cache);
    shape_variant_t *variants = cache->model->variants;
    const int32_t column = variants[a].pair_cache_row_number;
    nfp_shape_t *found = NULL;
    if (variants[b].pair_cache_tree) {
        std::mutex *own_row = row_stripe(cache, b);
        stripe_lock(own_row);
        pair_shape_node_t *node = tree_find(&variants[b].pair_cache_row, column, 0);
        if (node != NULL && shape_complete(&node->shape))
            found = &node->shape;
        stripe_unlock(own_row);
    } else {
        nfp_shape_t **row = (nfp_shape_t **)variants[b].pair_cache_row;
        if (row != NULL)
            found = row[column];
    }
    piece_unlock(cache);
    return found;
}

// Picks the look-up by how b's own row is laid out. Only b is checked here, because it is used as
// an index at once; a is checked by the function called.
nfp_shape_t *piece_pair_get(pair_context_t *context, piece_pair_cache_t *cache, int32_t a,
                            int32_t b)
{
    if (b < 0 || b >= cache->row_count)
        return NULL;
    if (cache->model->variants[b].pair_cache_tree)
        return piece_pair_get_tree(cache, a, b, context);
    return piece_pair_get_dense(context, cache, a, b);
}
