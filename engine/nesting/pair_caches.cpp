#include "pair_caches.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "pair_relation.h"

/* ---- relations ---- */

int pair_relation_is_empty(const pair_relation_t *relation)
{
    return relation->part_count == 0 && relation->combined == NULL;
}

int pair_relation_make_colliding(pair_relation_t *relation)
{
    relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
    relation_node_t *leaf = (relation_node_t *)calloc(1, sizeof *leaf);
    if (combined == NULL || leaf == NULL) {
        free(combined);
        free(leaf);
        return 0;
    }
    leaf->word = RELATION_NODE_WORD(RELATION_NODE_IMPOSSIBLE, 0);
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

void relation_node_free_children(relation_node_t *node)
{
    for (int32_t i = 0; i < node->child_count; i++)
        relation_node_free_children(&node->children[i]);
    free(node->children);
    node->children = NULL;
    node->child_count = 0;
}

void pair_relation_release(pair_relation_t *relation)
{
    if (pair_relation_is_empty(relation))
        return;
    if (relation->single) {
        if (relation->bands != NULL) {
            shape_band_lists_free(relation->bands, relation->shape);
            free(relation->bands);
            relation->bands = NULL;
        }
        shape_count_lower(relation->shape);
        shape_drop_uncached(relation->shape);
        relation->shape = NULL;
        return;
    }
    relation_combined_t *combined = relation->combined;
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

static uint64_t node_count_below(const relation_node_t *node)
{
    uint64_t n = 0;
    for (int32_t i = 0; i < node->child_count; i++)
        n += 1 + node_count_below(&node->children[i]);
    return n;
}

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
    pair_cache_clear(cache);
    if (cache->lock_ready)
        os_critical_section_free(cache->lock);
    free(cache);
}

void pair_cache_link(pair_cache_t *cache, variant_table_t *variants)
{
    cache->variants = variants;
}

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

static void relation_drop(pair_relation_t **cell)
{
    if (*cell != NULL) {
        pair_relation_release(*cell);
        free(*cell);
        *cell = NULL;
    }
}

void pair_cache_clear(pair_cache_t *cache)
{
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
    return cache->variants->primary_count + cache->variants->pool_capacity + 1;
}

/* Grows a row to n cells, the new ones empty. */
static int row_grow(placement_variant_t *variant, int32_t old_count, int32_t n)
{
    pair_relation_t **row = (pair_relation_t **)realloc(variant->pair_row, (size_t)n * sizeof *row);
    if (row == NULL)
        return 0;
    memset(row + old_count, 0, (size_t)(n - old_count) * sizeof *row);
    variant->pair_row = row;
    return 1;
}

int pair_cache_prepare(pair_cache_t *cache)
{
    pair_cache_clear(cache);
    if (cache->variants == NULL)
        return 1;
    const int32_t n = wanted_rows(cache);
    cache->row_count = n;
    cache->dense = n <= 512;
    cache->largest_count = INT_MIN;
    for (int32_t i = 0; i < n; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL)
            continue;
        variant->pair_row_number = i;
        variant->pair_row = NULL;
        if (i > 0 && variant->kind != NULL && variant->kind->count > cache->largest_count)
            cache->largest_count = variant->kind->count;
        if (cache->dense && !row_grow(variant, 0, n))
            return 0;
    }
    return 1;
}

int pair_cache_resize(pair_cache_t *cache)
{
    if (cache->variants == NULL)
        return 1;
    const int32_t old_count = cache->row_count;
    const int32_t n = wanted_rows(cache);
    if (n <= old_count)
        return 1;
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
    cache->row_count = n;
    return 1;
}

void pair_cache_drop_new(pair_cache_t *cache)
{
    if (cache->variants == NULL)
        return;
    const int32_t t = cache->variants->primary_count;
    for (int32_t i = 0; i < cache->row_count; i++) {
        placement_variant_t *variant = pair_cache_row_variant(cache, i);
        if (variant == NULL || variant->pair_row == NULL)
            continue;
        pair_relation_t **row = row_of(variant);
        for (int32_t j = i <= t ? t + 1 : 0; j < cache->row_count; j++)
            relation_drop(&row[j]);
    }
}

void pair_cache_drop_container(pair_cache_t *cache)
{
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
    pair_relation_t **row = (pair_relation_t **)__atomic_load_n(&row_owner->pair_row,
                                                                __ATOMIC_ACQUIRE);
    return row != NULL ? __atomic_load_n(&row[column], __ATOMIC_ACQUIRE) : NULL;
}

pair_relation_t *pair_cache_get(pair_context_t *context, pair_cache_t *cache,
                                placement_variant_t *first, placement_variant_t *second)
{
    const int32_t column = first->pair_row_number;
    pair_relation_t *found = cell_load(second, column);
    if (found != NULL)
        return found;

    if (context->timing)
        thread_cpu_time_start(&context->time);
    context->a = first;
    context->b = second;
    pair_relation_t *relation = context->compute(context);
    if (context->timing)
        thread_cpu_time_stop(&context->time);
    if (relation == NULL)
        return NULL;

    if (cache->shared)
        os_critical_section_enter(cache->lock);
    pair_relation_t **row = (pair_relation_t **)second->pair_row;
    if (row == NULL) {
        row = (pair_relation_t **)calloc((size_t)cache->row_count, sizeof *row);
        if (row != NULL)
            __atomic_store_n(&second->pair_row, (void *)row, __ATOMIC_RELEASE);
    }
    pair_relation_t *result = relation;
    pair_relation_retain(relation);
    if (row == NULL) {
        /* Out of memory: the caller gets nothing rather than an unowned relation. */
        pair_relation_release(relation);
        free(relation);
        result = NULL;
    } else if (row[column] != NULL) {
        result = row[column];
        pair_relation_release(relation);
        free(relation);
    } else {
        __atomic_store_n(&row[column], relation, __ATOMIC_RELEASE);
    }
    if (cache->shared)
        os_critical_section_leave(cache->lock);
    return result;
}
