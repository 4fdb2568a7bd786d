/*
 * Decides which orientation variants of the pieces a nesting run keeps, so that the estimated
 * memory of the relations between kept variants fits a budget. Variants are collected as items,
 * grouped into clusters of related classes and weighed by how many pieces each cluster covers.
 * Workers then measure the relation size of each cluster pair, and the estimate multiplies those
 * sizes by item counts. While the estimate reaches the budget, clusters give up items that are not
 * some piece's own orientation, and a seeded pick chooses which ones go. The plan holds all shared
 * state; its lock guards just the cursor that hands out pairs, so measuring must end before the
 * estimate reads the sizes. The layout step at the end turns the result into a table of bytes by
 * variant number and marks the slots of dropped variants as done.
 */
#include "pair_plan.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "clib_system.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* ---- saturating 64-bit arithmetic of the estimate ---- */

static int64_t add_saturated(int64_t a, int64_t b)
{
    // The room left is tested before adding, because signed overflow is undefined in C++. With a
    // one below INT64_MAX and b = 2 the test holds and the sum sticks at INT64_MAX.
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

static int64_t mul_saturated(int64_t a, int64_t b)
{
    // A product of two 64-bit values fits in 128 bits, so it can be formed exactly and then
    // clamped to the 64-bit range.
    __int128 product = (__int128)a * b;
    if (product > INT64_MAX)
        return INT64_MAX;
    if (product < INT64_MIN)
        return INT64_MIN;
    return (int64_t)product;
}

/* ---- growth ---- */

/* Grows an array of `size`-byte records to the next multiple of step above need. */
static int grow_to_step(void **items, int32_t *capacity, int32_t need, int32_t step, size_t size)
{
    if (need <= *capacity)
        return 1;
    // The rounded capacity is at most need + step, so this bound keeps the sum below from
    // overflowing.
    if (need > INT32_MAX - step)
        return 0;
    // The result lies strictly above need: with step 16, a need of 1 gives 16, and a need of 16
    // gives 32.
    int32_t grown = (need / step + 1) * step;
    // The result goes into a local first, so a failed realloc leaves the caller's array and
    // capacity valid and still to be freed.
    void *moved = realloc(*items, (size_t)grown * size);
    if (moved == NULL)
        return 0;
    *items = moved;
    *capacity = grown;
    return 1;
}

// Appends a pointer, not a copy. The list points into plan->items, so that array must not grow
// once items have been pushed.
static int push_item(pair_plan_item_t ***list, int32_t *count, int32_t *capacity, int32_t step,
                     pair_plan_item_t *item)
{
    if (!grow_to_step((void **)list, capacity, *count + 1, step, sizeof(pair_plan_item_t *)))
        return 0;
    (*list)[(*count)++] = item;
    return 1;
}

/* ---- create and free ---- */

static void worker_release(pair_plan_worker_t *worker)
{
    free(worker->pairs);
    worker->pairs = NULL;
    if (worker->front != NULL) {
        pair_context_release(worker->front);
        free(worker->front);
        worker->front = NULL;
    }
}

// Returns 0 at the first failure and leaves what was built so far in the plan. The caller must
// call pair_plan_free in either case, which works because the plan is zeroed first and each
// resource is recorded as soon as it exists.
int pair_plan_create(manager_t *manager, pair_plan_t *plan)
{
    memset((void *)plan, 0, sizeof(*plan));
    // -1 means the free memory is not given and the system is asked when the budget is computed.
    // The value has to be set after the memset, since 0 would count as no free memory.
    plan->free_memory = -1;
    plan->manager = manager;
    if (manager != NULL) {
        plan->model = manager->model;
        plan->pair_cache = manager->pair_cache;
        plan->classes = manager->piece_classes;
    }
    plan->lock = os_critical_section_create();
    if (plan->lock == NULL)
        return 0;
    if (clib_pool_holder_init(&plan->pool) != CLIB_POOL_OK)
        return 0;
    // Set after the holder has initialised, so that pair_plan_free does not free a holder whose
    // initialisation failed.
    plan->pool_ready = 1;
    // The calling thread works too, as the pool's master, hence one more than the pool's own
    // workers. A pool of 3 workers gives 4 plan workers.
    plan->thread_count = plan->pool.pool.worker_count + 1;
    plan->worker_count = plan->thread_count;
    plan->workers =
        (pair_plan_worker_t *)calloc((size_t)plan->worker_count, sizeof(pair_plan_worker_t));
    if (plan->workers == NULL)
        return 0;
    for (int32_t i = 0; i < plan->worker_count; i++) {
        pair_plan_worker_t *worker = &plan->workers[i];
        worker->task.run = pair_plan_worker;
        worker->plan = plan;
        if (manager != NULL) {
            worker->front = (pair_context_t *)calloc(1, sizeof(pair_context_t));
            if (worker->front == NULL)
                return 0;
            if (!pair_context_init(worker->front, manager)) {
                // Freed directly and cleared, because worker_release would otherwise call
                // pair_context_release on a context whose initialisation failed.
                free(worker->front);
                worker->front = NULL;
                return 0;
            }
            /* A pair's hole walks can take seconds on outlines at the ends of the coordinate
             * range; they give up on the run's stop, and a relation given up is not cached. */
            worker->front->workspace.union_tracer.tracer.stop_flag = manager_stop_flag(manager);
        }
    }
    // Worker 0 belongs to the calling thread, and pool worker i runs plan worker i + 1, so no two
    // threads share a pair buffer or a front.
    plan->pool.master_task = &plan->workers[0].task;
    for (int32_t i = 0; i + 1 < plan->worker_count; i++)
        plan->pool.worker_tasks[i] = &plan->workers[i + 1].task;
    plan->clusters = (pair_plan_cluster_t *)calloc(8, sizeof(pair_plan_cluster_t));
    if (plan->clusters == NULL)
        return 0;
    plan->cluster_capacity = 8;
    return 1;
}

// Accepts a plan that pair_plan_create left half built: the counts may already be set while their
// arrays are NULL, which the loop conditions test. Variants and the manager's objects are not
// freed, as the plan merely points to them. The closing memset lets a second call find nothing to
// free.
void pair_plan_free(pair_plan_t *plan)
{
    for (int32_t i = 0; plan->workers != NULL && i < plan->worker_count; i++)
        worker_release(&plan->workers[i]);
    free(plan->workers);
    for (int32_t i = 0; plan->clusters != NULL && i < plan->cluster_count; i++) {
        free(plan->clusters[i].kept);
        free(plan->clusters[i].optional);
        free(plan->clusters[i].sizes);
    }
    free(plan->clusters);
    free(plan->items);
    free(plan->record_classes);
    free(plan->class_families);
    free(plan->class_levels);
    free(plan->order);
    free(plan->level_sizes);
    free(plan->level_clusters);
    if (plan->pool_ready)
        clib_pool_holder_free(&plan->pool);
    if (plan->lock != NULL)
        os_critical_section_free(plan->lock);
    memset((void *)plan, 0, sizeof(*plan));
}

// Items start as kept, and pair_plan_drop later clears the flag for those given up. A negative
// level is stored as 0. The array may move when it grows, so pointers to earlier items do not
// survive this call.
int pair_plan_add_item(pair_plan_t *plan, placement_variant_t *variant, int32_t number,
                       int32_t piece_class, int32_t level, int base_orientation)
{
    if (!grow_to_step((void **)&plan->items, &plan->item_capacity, plan->item_count + 1, 16,
                      sizeof(pair_plan_item_t)))
        return 0;
    pair_plan_item_t *item = &plan->items[plan->item_count++];
    item->variant = variant;
    item->number = number;
    item->piece_class = piece_class;
    item->level = level < 0 ? 0 : level;
    item->base_orientation = base_orientation ? 1 : 0;
    item->keep = 1;
    return 1;
}

// Takes one entry per piece, repeats included: the shares count pieces, so ten pieces of one class
// must weigh ten times as much as one.
int pair_plan_add_record(pair_plan_t *plan, int32_t piece_class)
{
    if (!grow_to_step((void **)&plan->record_classes, &plan->record_capacity,
                      plan->record_count + 1, 16, sizeof(int32_t)))
        return 0;
    plan->record_classes[plan->record_count++] = piece_class;
    return 1;
}

/* ---- the job ---- */

/* Tenths of a degree of a key's turn: negative turns count from a full turn. */
static int32_t key_angle(orientation_key_t key)
{
    // The low three bits of the key are flags and the rest is the angle. A key of 7204 holds 900
    // tenths with bit 4 set, so it reads as 3600 - 900 = 2700, the same angle as the unflagged key
    // 21600.
    int32_t tenths = (int32_t)(key >> 3);
    return (key & 4) != 0 ? 3600 - tenths : tenths;
}

// Walks the piece records and makes one item per variant in use but one record per piece. A
// manager without piece classes gives an empty plan and success.
int pair_plan_collect(pair_plan_t *plan)
{
    piece_classes_t *classes = plan->classes;
    if (classes == NULL)
        return 1;
    const variant_table_t *table = &classes->links.variants;
    int32_t variants = table->total_used;
    int32_t *item_of = NULL;
    // Maps a variant number to its item's index, -1 for none yet. An index stays right when the
    // item array moves, which a pointer would not.
    if (variants > 0) {
        item_of = (int32_t *)malloc((size_t)variants * sizeof(int32_t));
        if (item_of == NULL)
            return 0;
        for (int32_t i = 0; i < variants; i++)
            item_of[i] = -1;
    }
    int32_t largest_class = -1;
    int ok = 1;
    for (int32_t r = 0; ok && r < classes->pieces.count; r++) {
        const piece_record_t *record = &classes->pieces.items[r];
        const orientation_entry_t *entry = record->entry;
        if (entry == NULL || entry->variant < 0 || entry->variant >= variants ||
            table->index == NULL || table->index[entry->variant] == NULL)
            continue;
        placement_variant_t *variant = table->index[entry->variant];
        int32_t piece_class = variant->class_index;
        largest_class = std::max(largest_class, piece_class);
        ok = pair_plan_add_record(plan, piece_class);
        /* The piece's own orientation is the one its instance shape was imported in, its
         * first entry. */
        orientation_key_t own = record->shape != NULL && record->shape->entry_count > 0
                                    ? record->shape->entries[0].key
                                    : entry->base_key;
        int base = key_angle(entry->key) == key_angle(own);
        int32_t at = item_of[entry->variant];
        if (at >= 0) {
            // Several pieces can share a variant. It counts as a base orientation as soon as it is
            // the own orientation of one of them, which later protects it from being dropped.
            plan->items[at].base_orientation |= (uint8_t)base;
            continue;
        }
        item_of[entry->variant] = plan->item_count;
        ok = ok && pair_plan_add_item(plan, variant, entry->variant, piece_class,
                                      variant->size_class, base);
    }
    free(item_of);
    if (!ok)
        return 0;
    /* Classes of one family are related; a class's level is its size class. */
    if (largest_class >= 0) {
        int32_t count = largest_class + 1;
        plan->class_families = (int32_t *)malloc((size_t)count * sizeof(int32_t));
        plan->class_levels = (int32_t *)calloc((size_t)count, sizeof(int32_t));
        if (plan->class_families == NULL || plan->class_levels == NULL)
            return 0;
        // Each class starts with a family number of its own (-1, -2, -3 and so on), so classes
        // that no item mentions are not taken for relatives of each other.
        for (int32_t c = 0; c < count; c++)
            plan->class_families[c] = -1 - c;
        plan->class_count = count;
        for (int32_t i = 0; i < plan->item_count; i++) {
            const pair_plan_item_t *item = &plan->items[i];
            if (item->piece_class < 0 || item->piece_class >= count)
                continue;
            plan->class_families[item->piece_class] = item->variant->family;
            plan->class_levels[item->piece_class] = item->level;
        }
    }
    return 1;
}

/* ---- clusters, shares and weights ---- */

static int classes_related(const pair_plan_t *plan, int32_t a, int32_t b)
{
    if (a == b)
        return 1;
    // Without usable family data, a class is related to itself alone.
    if (plan->class_families == NULL || a < 0 || b < 0 || a >= plan->class_count ||
        b >= plan->class_count)
        return 0;
    return plan->class_families[a] == plan->class_families[b];
}

static int32_t class_level(const pair_plan_t *plan, const pair_plan_cluster_t *cluster,
                           int32_t fallback)
{
    int32_t c = cluster->representative_class;
    if (plan->class_levels != NULL && c >= 0 && c < plan->class_count)
        return plan->class_levels[c];
    return fallback;
}

// Puts each item into the first cluster whose representative is related to it, or opens a new
// cluster with the item as representative. Base orientations go to the kept list and the others to
// the optional list, the one that reduction draws from. All items must have been added before,
// since the lists hold pointers to them.
int pair_plan_make_clusters(pair_plan_t *plan)
{
    for (int32_t i = 0; i < plan->item_count; i++) {
        pair_plan_item_t *item = &plan->items[i];
        pair_plan_cluster_t *cluster = NULL;
        for (int32_t c = 0; c < plan->cluster_count && cluster == NULL; c++)
            if (classes_related(plan, item->piece_class, plan->clusters[c].representative_class))
                cluster = &plan->clusters[c];
        if (cluster == NULL) {
            if (!grow_to_step((void **)&plan->clusters, &plan->cluster_capacity,
                              plan->cluster_count + 1, 16, sizeof(pair_plan_cluster_t)))
                return 0;
            cluster = &plan->clusters[plan->cluster_count];
            // Memory gained by realloc is not zeroed, and the lists of the new cluster must start
            // as NULL with count 0.
            memset(cluster, 0, sizeof(*cluster));
            cluster->index = plan->cluster_count++;
            cluster->representative = item->variant;
            cluster->representative_class = item->piece_class;
        }
        int ok = item->base_orientation ? push_item(&cluster->kept, &cluster->kept_count,
                                                    &cluster->kept_capacity, 8, item)
                                        : push_item(&cluster->optional, &cluster->optional_count,
                                                    &cluster->optional_capacity, 16, item);
        if (!ok)
            return 0;
    }
    for (int32_t c = 0; c < plan->cluster_count; c++) {
        pair_plan_cluster_t *cluster = &plan->clusters[c];
        cluster->item_count = cluster->kept_count + cluster->optional_count;
    }
    free(plan->order);
    // Room for at least one entry is requested, because malloc(0) may return NULL and would read
    // as a failure.
    plan->order = (int32_t *)malloc((size_t)(plan->cluster_count > 0 ? plan->cluster_count : 1) *
                                    sizeof(int32_t));
    if (plan->order == NULL)
        return 0;
    for (int32_t c = 0; c < plan->cluster_count; c++)
        plan->order[c] = c;
    return 1;
}

// Gives each cluster its share of the pieces and a weight that says how many items it may lose per
// round of pair_plan_reduce. Clusters covering few pieces get the large weights and come first in
// the order, so common pieces keep their orientations longest.
void pair_plan_weigh(pair_plan_t *plan)
{
    int32_t n = plan->cluster_count;
    for (int32_t c = 0; c < n; c++) {
        pair_plan_cluster_t *cluster = &plan->clusters[c];
        cluster->related_count = 0;
        for (int32_t r = 0; r < plan->record_count; r++)
            if (classes_related(plan, plan->record_classes[r], cluster->representative_class))
                cluster->related_count++;
        cluster->share = plan->record_count > 0
                             ? (double)cluster->related_count / (double)plan->record_count
                             : 0.0;
    }
    for (int32_t i = 0; i < n; i++)
        plan->order[i] = i;
    // A stable sort leaves clusters of equal share in index order, so equal input gives an equal
    // plan.
    std::stable_sort(plan->order, plan->order + n, [plan](int32_t a, int32_t b) {
        return plan->clusters[a].share < plan->clusters[b].share;
    });
    if (n <= 1) {
        for (int32_t c = 0; c < n; c++)
            plan->clusters[c].drop_weight = plan->clusters[c].drop_allowance = 1;
        return;
    }
    double smallest = plan->clusters[plan->order[0]].share;
    double largest = plan->clusters[plan->order[n - 1]].share;
    /* The small bias keeps a spread of exactly k tenths from truncating to k - 1. */
    int32_t d = 1 + (int32_t)((largest - smallest) / 0.1 + 1e-9);
    for (int32_t c = 0; c < n; c++) {
        pair_plan_cluster_t *cluster = &plan->clusters[c];
        int32_t weight;
        // Shares of 0.2, 0.3 and 0.5 give d = 4. The smallest takes weight 4; the middle one gets
        // 2/3 * 3 + 0.5 = 2.5, cut to 2, plus 1 = 3; the largest gets 0.5, cut to 0, plus 1 = 1.
        // The weight is thus at least 1, which pair_plan_reduce needs to make progress.
        if (cluster->share - smallest <= 0.001 || largest - smallest <= 0.0)
            weight = d;
        else
            weight = (int32_t)((1.0 - (cluster->share - smallest) / (largest - smallest)) *
                                   (double)(d - 1) +
                               0.5) +
                     1;
        cluster->drop_weight = weight;
        cluster->drop_allowance = weight;
    }
}

/* ---- measuring ---- */

static int32_t batch_limit(int32_t threads)
{
    if (threads >= 8)
        return 200;
    if (threads >= 6)
        return 150;
    if (threads >= 4)
        return 125;
    if (threads >= 2)
        return 100;
    return 75;
}

// Chooses between measuring each cluster pair (exact) and measuring one pair per pair of levels,
// then sizes the matrices and resets the cursor. Needs the clusters to be made, and must run
// before a worker fetches.
int pair_plan_prepare_measuring(pair_plan_t *plan)
{
    int32_t n = plan->cluster_count;
    free(plan->level_sizes);
    free(plan->level_clusters);
    plan->level_sizes = NULL;
    plan->level_clusters = NULL;
    // Measuring work grows with the square of the cluster count, so the limit rises with the
    // threads: with 4 threads, 125 clusters are still measured pair by pair and 126 switch to
    // levels.
    plan->exact = n <= batch_limit(plan->thread_count);
    if (plan->exact) {
        plan->matrix_size = n;
    } else {
        int32_t largest = 0;
        for (int32_t c = 0; c < n; c++) {
            pair_plan_cluster_t *cluster = &plan->clusters[c];
            // In level mode the index becomes the cluster's level, so clusters of one level share
            // a column of the size matrix. It must not be negative, as it is used as an array
            // index.
            cluster->index = class_level(plan, cluster, 0);
            if (cluster->index < 0)
                cluster->index = 0;
            largest = std::max(largest, cluster->index);
        }
        plan->matrix_size = largest + 1;
        int32_t size = plan->matrix_size;
        plan->level_sizes = (int64_t *)calloc((size_t)size * (size_t)size, sizeof(int64_t));
        plan->level_clusters = (int32_t *)malloc((size_t)size * sizeof(int32_t));
        if (plan->level_sizes == NULL || plan->level_clusters == NULL)
            return 0;
        for (int32_t l = 0; l < size; l++)
            plan->level_clusters[l] = -1;
        // The first cluster found at a level stands for that level in the measuring. Levels
        // without a cluster keep -1.
        for (int32_t c = 0; c < n; c++)
            if (plan->level_clusters[plan->clusters[c].index] < 0)
                plan->level_clusters[plan->clusters[c].index] = c;
    }
    int32_t capacity = (plan->matrix_size / 4 + 1) * 4;
    for (int32_t c = 0; c < n; c++) {
        pair_plan_cluster_t *cluster = &plan->clusters[c];
        if (cluster->size_capacity < capacity) {
            int64_t *sizes = (int64_t *)realloc(cluster->sizes, (size_t)capacity * sizeof(int64_t));
            if (sizes == NULL)
                return 0;
            cluster->sizes = sizes;
            cluster->size_capacity = capacity;
        }
        // Cells that are never measured must read as 0, and a reused buffer may hold sizes from an
        // earlier preparation.
        memset(cluster->sizes, 0, (size_t)cluster->size_capacity * sizeof(int64_t));
    }
    int64_t pairs = (int64_t)plan->matrix_size * (plan->matrix_size + 1) / 2;
    // Splits the pairs over the threads, at most 100 per fetch. A matrix of 10 has 55 pairs, so 4
    // threads get batches of 55 / 4 + 1 = 14.
    int64_t batch = pairs / std::max(plan->thread_count, 1) + 1;
    plan->batch_size = (int32_t)std::min<int64_t>(100, batch);
    plan->fetch_row = 0;
    // The fetch advances the column before using it, so -1 makes (0, 0) the first pair.
    plan->fetch_column = -1;
    for (int32_t i = 0; i < plan->worker_count; i++) {
        pair_plan_worker_t *worker = &plan->workers[i];
        if (worker->pair_capacity < 2 * plan->batch_size) {
            int32_t *buffer =
                (int32_t *)realloc(worker->pairs, (size_t)plan->batch_size * 2 * sizeof(int32_t));
            if (buffer == NULL)
                return 0;
            worker->pairs = buffer;
            worker->pair_capacity = plan->batch_size * 2;
        }
    }
    return 1;
}

/*
 * Pairs (r, c) with r <= c below the matrix size, the diagonal included, in row order. In level
 * mode a pair of levels without a cluster to stand for it is passed over; the sizes themselves
 * are never read here (the workers write them without the lock).
 */
int pair_plan_fetch(pair_plan_worker_t *worker)
{
    pair_plan_t *plan = worker->plan;
    worker->pair_count = 0;
    os_critical_section_enter(plan->lock);
    while (worker->pair_count < plan->batch_size && plan->fetch_row < plan->matrix_size) {
        plan->fetch_column++;
        if (plan->fetch_column >= plan->matrix_size) {
            plan->fetch_row++;
            // A new row starts on the diagonal, so each unordered pair is given out once. Size 3
            // gives (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
            plan->fetch_column = plan->fetch_row;
            if (plan->fetch_row >= plan->matrix_size)
                break;
        }
        int32_t r = plan->fetch_row, c = plan->fetch_column;
        if (!plan->exact && (plan->level_clusters[r] < 0 || plan->level_clusters[c] < 0))
            continue;
        worker->pairs[2 * worker->pair_count] = r;
        worker->pairs[2 * worker->pair_count + 1] = c;
        worker->pair_count++;
    }
    os_critical_section_leave(plan->lock);
    return worker->pair_count > 0;
}

/* The relation of the two representatives through the worker's own front. Its size counts no
 * outline-region lists: nothing in a run reads them (the compaction finds the convex span around
 * each edge it meets, pair_separation.cpp), and building them only to count them would drop
 * variants for memory the cache never takes. */
static int64_t measure_relation(pair_plan_worker_t *worker, const pair_plan_cluster_t *a,
                                const pair_plan_cluster_t *b)
{
    pair_plan_t *plan = worker->plan;
    if (worker->front == NULL || plan->pair_cache == NULL || a->representative == NULL ||
        b->representative == NULL)
        return 0;
    pair_relation_t *relation =
        pair_cache_get(worker->front, plan->pair_cache, a->representative, b->representative);
    // A relation that could not be had counts as size 0 and adds nothing to the estimate.
    if (relation == NULL)
        return 0;
    uint64_t bytes = pair_relation_byte_size(relation);
    return bytes > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)bytes;
}

static int plan_stop_requested(const pair_plan_t *plan)
{
    return plan->manager != NULL && manager_stop_requested(plan->manager);
}

// Runs on each pool thread and, without a pool, on the calling thread, taking batches until none
// are left. The stop is also checked between pairs, since one relation can take long. The cast
// relies on task being the first member of the worker.
void pair_plan_worker(clib_pool_task_t *task)
{
    pair_plan_worker_t *worker = (pair_plan_worker_t *)task;
    pair_plan_t *plan = worker->plan;
    pair_plan_measure_t measure = plan->measure != NULL ? plan->measure : measure_relation;
    while (!plan_stop_requested(plan) && pair_plan_fetch(worker)) {
        for (int32_t i = 0; i < worker->pair_count && !plan_stop_requested(plan); i++) {
            int32_t r = worker->pairs[2 * i], c = worker->pairs[2 * i + 1];
            if (plan->exact) {
                pair_plan_cluster_t *a = &plan->clusters[r], *b = &plan->clusters[c];
                int64_t size = measure(worker, a, b);
                // The size is stored in both orders so it can be read from either cluster. These
                // two cells belong to this pair alone, and the pair was handed to one worker, so
                // the writes need no lock.
                a->sizes[b->index] = size;
                b->sizes[a->index] = size;
            } else {
                int64_t size = measure(worker, &plan->clusters[plan->level_clusters[r]],
                                       &plan->clusters[plan->level_clusters[c]]);
                plan->level_sizes[(size_t)r * plan->matrix_size + c] = size;
                plan->level_sizes[(size_t)c * plan->matrix_size + r] = size;
            }
        }
    }
}

/* Level mode: every cluster pair takes the size of its two levels. */
static void spread_level_sizes(pair_plan_t *plan)
{
    if (plan->exact)
        return;
    for (int32_t a = 0; a < plan->cluster_count; a++) {
        pair_plan_cluster_t *cluster = &plan->clusters[a];
        for (int32_t l = 0; l < plan->matrix_size; l++)
            cluster->sizes[l] = plan->level_sizes[(size_t)cluster->index * plan->matrix_size + l];
    }
}

// Works in both modes, because index is the column of cluster b in the exact matrix and its level
// in level mode. In level mode the sizes must have been spread first.
int64_t pair_plan_size(const pair_plan_t *plan, int32_t a, int32_t b)
{
    return plan->clusters[a].sizes[plan->clusters[b].index];
}

/* ---- estimate, reduce, drop ---- */

void pair_plan_estimate(pair_plan_t *plan)
{
    spread_level_sizes(plan);
    int64_t cost = 0;
    for (int32_t i = 0; i < plan->cluster_count; i++) {
        for (int32_t j = i; j < plan->cluster_count; j++) {
            // Ordered pairs are counted. Clusters of 3 and 4 items give 9 + 16 within themselves
            // and 2 * 12 across, together 49 = 7 * 7.
            int64_t pairs =
                mul_saturated(plan->clusters[i].item_count, plan->clusters[j].item_count);
            if (i != j)
                pairs = mul_saturated(pairs, 2);
            cost = add_saturated(cost, mul_saturated(pairs, pair_plan_size(plan, i, j)));
        }
    }
    if (!plan->exact)
        cost = cost >= INT64_MAX / 11 * 10 ? INT64_MAX : cost + cost / 10;
    plan->estimated_cost = cost;
}

/* What the cost falls by when cluster c loses one of its a items. */
static int64_t loss_saving(const pair_plan_t *plan, int32_t c)
{
    int64_t a = plan->clusters[c].item_count;
    // With 3 items the inner pairs fall from 9 to 4, so 5 sizes are saved. Another cluster of 4
    // items adds 2 * 4 = 8 of its pair sizes.
    int64_t saving = mul_saturated(pair_plan_size(plan, c, c), a * a - (a - 1) * (a - 1));
    for (int32_t p = 0; p < plan->cluster_count; p++)
        if (p != c)
            saving = add_saturated(saving,
                                   mul_saturated(pair_plan_size(plan, c, p),
                                                 mul_saturated(2, plan->clusters[p].item_count)));
    return saving;
}

// Lowers item counts in rounds until the estimate is below the budget or no optional item is left.
// With weights 4 and 1, a round takes up to four items from the first cluster and one from the
// second. Just the counts change here; pair_plan_drop picks the actual items afterwards.
void pair_plan_reduce(pair_plan_t *plan)
{
    for (;;) {
        int any = 0;
        for (int32_t k = 0; k < plan->cluster_count; k++) {
            int32_t c = plan->order[k];
            pair_plan_cluster_t *cluster = &plan->clusters[c];
            if (cluster->item_count > cluster->kept_count)
                any = 1;
            while (cluster->item_count > cluster->kept_count && cluster->drop_allowance > 0) {
                /* The saving is taken before the count falls: it prices the item lost. */
                int64_t saving = loss_saving(plan, c);
                cluster->drop_allowance--;
                cluster->item_count--;
                plan->estimated_cost = add_saturated(plan->estimated_cost, -saving);
                if (plan->estimated_cost < plan->memory_budget)
                    return;
            }
        }
        // No cluster had an optional item left in this round, so the cost cannot be lowered
        // further, even if it still exceeds the budget.
        if (!any)
            return;
        for (int32_t c = 0; c < plan->cluster_count; c++)
            plan->clusters[c].drop_allowance = plan->clusters[c].drop_weight;
    }
}

// Turns the lowered counts into cleared keep flags. A cluster with 1 kept and 5 optional items
// whose count fell to 4 loses 2 optional ones; the kept list is not touched.
void pair_plan_drop(pair_plan_t *plan)
{
    for (int32_t c = 0; c < plan->cluster_count; c++) {
        pair_plan_cluster_t *cluster = &plan->clusters[c];
        int32_t n = cluster->kept_count + cluster->optional_count - cluster->item_count;
        if (n <= 0 || cluster->optional_count == 0)
            continue;
        if (n > cluster->optional_count)
            n = cluster->optional_count;
        // The seed comes from the cluster's index, so the same plan drops the same items on each
        // run. For cluster 0 the first state is 2745024, whose upper bits give 41, and with 10
        // optional items that picks index 1.
        uint32_t x = (uint32_t)c + 1;
        int32_t dropped = 0;
        for (int64_t pick = 0; pick < 10LL * n && dropped < n; pick++) {
            x = x * 214013u + 2531011u;
            int32_t index = (int32_t)(((x >> 16) & 0x7fff) % (uint32_t)cluster->optional_count);
            if (cluster->optional[index]->keep) {
                cluster->optional[index]->keep = 0;
                dropped++;
            }
        }
        // The picks may hit items already dropped and are limited to ten per item, so this sweep
        // takes the remainder in list order and brings the number to n.
        for (int32_t i = 0; i < cluster->optional_count && dropped < n; i++) {
            if (cluster->optional[i]->keep) {
                cluster->optional[i]->keep = 0;
                dropped++;
            }
        }
    }
}

/* ---- the run ---- */

static int64_t memory_budget(const pair_plan_t *plan)
{
    int64_t free_memory = plan->free_memory;
    if (free_memory < 0) {
        clib_memory_t status;
        // If the system gives no usable figure, free memory counts as 0, the budget becomes 0, and
        // a non-negative estimate then leads to reduction.
        free_memory =
            clib_memory_status(&status) && status.free_physical > 0 ? status.free_physical : 0;
    }
    int64_t budget =
        std::min<int64_t>(free_memory, PAIR_PLAN_MEMORY_CAP) - PAIR_PLAN_MEMORY_RESERVE;
    return budget > 0 ? budget : 0;
}

// Needs the items and records in place. Returns 0 on failure and 1 otherwise, also when the run
// was stopped, so the caller must look at stopped before using the keep flags.
int pair_plan_run(pair_plan_t *plan)
{
    if (!pair_plan_make_clusters(plan))
        return 0;
    int optional = 0;
    for (int32_t c = 0; c < plan->cluster_count; c++)
        optional |= plan->clusters[c].optional_count > 0;
    // Base orientations are never dropped, so without optional items there is nothing to decide
    // and the costly measuring is skipped.
    if (!optional)
        return 1;
    plan->memory_budget = memory_budget(plan);
    pair_plan_weigh(plan);
    if (!pair_plan_prepare_measuring(plan))
        return 0;
    /* The workers store relations into the pair cache; a cache made for one thread has no lock,
     * so its relations are measured on the calling thread alone. */
    const int parallel =
        plan->measure != NULL || plan->pair_cache == NULL || plan->pair_cache->shared;
    if (parallel && plan->pool.pool.worker_count > 0 &&
        clib_pool_holder_start(&plan->pool) == CLIB_POOL_OK) {
        clib_pool_holder_run(&plan->pool);
        clib_pool_holder_stop(&plan->pool);
    } else {
        // A single worker is enough when the pool is not used or fails to start, because pairs go
        // to whoever fetches, not to fixed threads.
        pair_plan_worker(&plan->workers[0].task);
    }
    // A stop can leave pairs unmeasured at size 0, which would make the estimate too low, so no
    // decision is taken from it.
    if (plan_stop_requested(plan)) {
        plan->stopped = 1;
        return 1;
    }
    pair_plan_estimate(plan);
    if (plan->estimated_cost >= plan->memory_budget) {
        pair_plan_reduce(plan);
        pair_plan_drop(plan);
    }
    return 1;
}

static std::atomic<int64_t> free_memory_seen(-1);

// Sets the free memory that later plans assume; any negative value goes back to asking the system.
// The value is atomic, so it may be set while another thread plans.
void pair_plan_set_free_memory(int64_t bytes)
{
    free_memory_seen.store(bytes < 0 ? -1 : bytes);
}

// Fills (*kept)[number] with 1 for variants to keep and 0 for dropped ones. Returns 1 when done, 0
// on failure and -1 when stopped, in which case the flags are not a plan. The caller owns the
// array and must free it whatever the result, as it may already have grown.
int pair_plan_for_job(manager_t *manager, uint8_t **kept, int32_t *count)
{
    pair_plan_t plan;
    int ok = pair_plan_create(manager, &plan) && pair_plan_collect(&plan);
    // Must follow pair_plan_create, which resets this field.
    plan.free_memory = free_memory_seen.load();
    int32_t largest = -1;
    for (int32_t i = 0; ok && i < plan.item_count; i++)
        largest = std::max(largest, plan.items[i].number);
    if (ok && largest + 1 > *count) {
        uint8_t *grown = (uint8_t *)realloc(*kept, (size_t)largest + 1);
        if (grown == NULL)
            ok = 0;
        else {
            *kept = grown;
            *count = largest + 1;
        }
    }
    // Everything starts as kept, so numbers that have no item in this plan are not taken for
    // dropped.
    if (ok && *count > 0)
        memset(*kept, 1, (size_t)*count);
    /* Planning pays only when two distinct variants may meet. */
    if (ok && plan.item_count >= 2)
        ok = pair_plan_run(&plan);
    const int stopped = ok && plan.stopped;
    for (int32_t i = 0; ok && !stopped && i < plan.item_count; i++)
        (*kept)[plan.items[i].number] = plan.items[i].keep;
    pair_plan_free(&plan);
    return stopped ? -1 : ok;
}

/* ---- the layout pass's planning step ---- */

void pair_plan_slots_begin(pair_plan_slot_iterator_t *it, stencil_set_t *set,
                           pair_plan_slot_done_t done, void *data)
{
    it->set = set;
    it->done = done;
    it->data = data;
    it->record_index = 0;
    it->slot = -1;
    it->record = NULL;
    it->entry = NULL;
}

// Moves to the next slot that is not done and has an orientation entry, crossing into later
// stencils as needed. The position stays on the returned slot, and the next call steps past it, so
// the caller may mark that slot done in between. Returns 0 at the end, also on repeated calls.
int pair_plan_slots_next(pair_plan_slot_iterator_t *it)
{
    if (it->set == NULL)
        return 0;
    while (it->record_index < it->set->stencil_count) {
        stencil_record_t *record = &it->set->stencils[it->record_index];
        while (++it->slot < record->slot_count) {
            if (it->done != NULL && it->done(it->data, record, it->slot))
                continue;
            orientation_entry_t *entry = placement_variant_find(record->slots[it->slot], record);
            if (entry == NULL)
                continue;
            it->record = record;
            it->entry = entry;
            return 1;
        }
        it->record_index++;
        it->slot = -1;
    }
    it->record = NULL;
    it->entry = NULL;
    return 0;
}

// Forgets the plan but keeps the buffer, so the next pair_plan_step plans anew and reuses the
// storage.
void pair_plan_keep_clear(pair_plan_keep_t *keep)
{
    keep->planned = 0;
    keep->count = 0;
}

void pair_plan_keep_free(pair_plan_keep_t *keep)
{
    free(keep->kept);
    keep->kept = NULL;
    pair_plan_keep_clear(keep);
}

// Plans once per keep table and, on each call, marks the open slots of dropped variants as done.
// Later calls reuse the table until pair_plan_keep_clear. Returns 0 when planning fails; a stopped
// run returns 1 with nothing marked.
int pair_plan_step(manager_t *manager, pair_plan_slot_done_t done,
                   void (*mark_done)(void *data, stencil_record_t *record, int32_t slot),
                   void *data, pair_plan_keep_t *keep)
{
    if (manager == NULL || manager->stencil_set == NULL)
        return 1;
    pair_plan_slot_iterator_t it;
    if (!keep->planned) {
        pair_plan_slots_begin(&it, manager->stencil_set, done, data);
        int32_t first = -1;
        int distinct = 0;
        // Stops at the second distinct variant among the open slots. With fewer than two, planning
        // is skipped and the table stays unplanned, so a later call looks again.
        while (!distinct && pair_plan_slots_next(&it)) {
            if (first < 0)
                first = it.entry->variant;
            else
                distinct = it.entry->variant != first;
        }
        if (!distinct)
            return 1;
        const int planned = pair_plan_for_job(manager, &keep->kept, &keep->count);
        if (planned <= 0) {
            // An unfinished table must not be used. planned stays 0, so the next call tries again;
            // the buffer remains with keep.
            keep->count = 0;
            return planned < 0;
        }
        keep->planned = 1;
    }
    int dropped = 0;
    for (int32_t i = 0; i < keep->count && !dropped; i++)
        dropped = keep->kept[i] == 0;
    if (!dropped || mark_done == NULL)
        return 1;
    pair_plan_slots_begin(&it, manager->stencil_set, done, data);
    while (pair_plan_slots_next(&it)) {
        int32_t number = it.entry->variant;
        // A variant number beyond the table was not part of the plan and stays in use.
        if (number >= 0 && number < keep->count && !keep->kept[number])
            mark_done(data, it.record, it.slot);
    }
    return 1;
}
