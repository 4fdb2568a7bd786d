/*
 * The class-ratio strategy: the option tree with its levels, the round plan, the offer, the run
 * with the calibration of a new option's factor, and the expansion from the class statistics.
 */
#include "class_ratio_strategy.h"

#include <atomic>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "class_stats.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "search.h"

// Shared by every strategy in the process. While it is null, ratios come from the search's class
// statistics; it is atomic so that setting it while another thread reads it is no data race.
static std::atomic<class_ratio_pair_source_fn> pair_source{nullptr};

void class_ratio_set_pair_source(class_ratio_pair_source_fn source)
{
    pair_source.store(source);
}

/* trunc(x x 1,000,000), saturated at the int32 range; NaN counts 0. */
static int32_t millionths(double x)
{
    // The range is tested before the cast because converting an out-of-range or NaN double to
    // int32_t is undefined. 1.25 gives 1250000, while 2147.5 is past the range and gives
    // INT32_MAX.
    double v = x * 1000000.0;
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}

static class_stats_t *search_class_stats(const search_t *search)
{
    return search != NULL ? (class_stats_t *)search->class_stats : NULL;
}

// An installed source answers alone, and the indices reach it unchecked. Otherwise the statistics
// are read, and a missing table, an empty row or an index out of range gives 0.0, which both the
// expansion and the calibration treat as no usable ratio.
double class_ratio_pair_ratio(search_t *search, int32_t a, int32_t b)
{
    class_ratio_pair_source_fn source = pair_source.load();
    if (source != nullptr)
        return source(search, a, b);
    class_stats_t *stats = search_class_stats(search);
    const class_pair_stats_t *pairs = stats != NULL ? stats->source : NULL;
    if (pairs == NULL || pairs->ratio_rows == NULL || a < 0 || b < 0 || a >= pairs->n ||
        b >= pairs->n || pairs->ratio_rows[a].entries == NULL)
        return 0.0;
    return pairs->ratio_rows[a].entries[b].ratio;
}

/* ---- the tree ---- */

static void option_free(class_ratio_option_t *option)
{
    // Frees the array of child pointers but not the children: every option is owned by the level
    // it is filed in, so freeing children here would free them twice.
    ratio_matrix_free(&option->matrix);
    free(option->children);
    free(option->head.owned);
    free(option);
}

// Frees the options through the levels, which own them; the roots array merely points at options
// already freed, so resetting its count is enough. The larger arrays and the queue stay allocated
// for the next tree. Pointers to options held elsewhere dangle afterwards, which is why
// class_ratio_begin clears its own.
void option_tree_clear(option_tree_t *tree)
{
    for (int32_t l = 0; l < tree->levels.count; l++) {
        option_level_t *level = &tree->levels.items[l];
        for (int32_t i = 0; i < level->count; i++)
            option_free(level->options[i]);
        free(level->options);
        memset(level, 0, sizeof(*level));
    }
    tree->levels.count = 0;
    tree->roots.count = 0;
    tree->next_id = 0;
    tree->largest_mean = 0.0;
}

void option_tree_free(option_tree_t *tree)
{
    option_tree_clear(tree);
    free(tree->levels.items);
    free(tree->roots.items);
    free(tree->id_flags);
    free(tree->pair_marks);
    free(tree->factors);
    free(tree->base_factors);
    int_queue_free(&tree->queue);
    // The owner survives the wipe, so the tree can be sized and given a root again without a new
    // strategy init.
    search_strategy_t *owner = tree->owner;
    memset(tree, 0, sizeof(*tree));
    tree->owner = owner;
}

// Empties the tree and sizes it for n classes with all factors neutral. The flag bytes and the
// queue are created on the first call and kept, while the arrays that depend on n are made anew.
// On a failed allocation n becomes 0; what was allocated stays with the tree and goes with
// option_tree_free.
int option_tree_size(option_tree_t *tree, int32_t n)
{
    option_tree_clear(tree);
    // 46340 is the largest n whose square still fits an int32_t: 46340 x 46340 = 2147395600, while
    // 46341 squared is past 2147483647.
    if (n < 0 || n > 46340)
        return 0;
    free(tree->pair_marks);
    free(tree->factors);
    free(tree->base_factors);
    // At least one element is requested, so that a null pointer can only mean out of memory, even
    // with no classes.
    size_t m = n > 0 ? (size_t)n : 1;
    tree->pair_marks = (uint8_t *)calloc(m * m, 1);
    tree->factors = (double *)calloc(m, sizeof(double));
    tree->base_factors = (double *)calloc(m, sizeof(double));
    if (tree->id_flags == NULL) {
        tree->id_flags = (uint8_t *)calloc(OPTION_IDS_FIRST_CAPACITY, 1);
        tree->id_capacity = tree->id_flags != NULL ? OPTION_IDS_FIRST_CAPACITY : 0;
    }
    if (tree->queue.items == NULL &&
        !int_queue_init(&tree->queue, OPTION_QUEUE_FIRST_CAPACITY, OPTION_QUEUE_THRESHOLD))
        tree->queue.items = NULL;
    tree->levels.first_capacity = OPTION_LEVEL_FIRST_CAPACITY;
    if (tree->pair_marks == NULL || tree->factors == NULL || tree->base_factors == NULL ||
        tree->id_flags == NULL || tree->queue.items == NULL) {
        tree->n = 0;
        return 0;
    }
    for (int32_t i = 0; i < n; i++)
        tree->base_factors[i] = tree->factors[i] = 1.0;
    tree->n = n;
    return 1;
}

/* Room for one more pointer in a doubling array. */
static int grow_pointers(void ***items, int32_t count, int32_t *capacity, int32_t first)
{
    if (count < *capacity)
        return 1;
    // Stops the doubling while the grown capacity still fits an int32_t: from 2^28 it may still go
    // to 2^29, but no further.
    if (*capacity > (1 << 28))
        return 0;
    int32_t grown = *capacity > 0 ? *capacity * 2 : first;
    void **bigger = (void **)realloc(*items, (size_t)grown * sizeof(void *));
    if (bigger == NULL)
        return 0;
    *items = bigger;
    *capacity = grown;
    return 1;
}

/* A fresh id, with its flag byte. -1 out of memory. */
static int32_t option_tree_next_id(option_tree_t *tree)
{
    // Ids count up from 0 until the tree is cleared, and each one indexes id_flags, so the flag
    // array has to grow before the id is handed out.
    if (tree->next_id >= tree->id_capacity) {
        if (tree->id_capacity > (1 << 29))
            return -1;
        int32_t grown = tree->id_capacity > 0 ? tree->id_capacity * 2 : OPTION_IDS_FIRST_CAPACITY;
        uint8_t *flags = (uint8_t *)realloc(tree->id_flags, (size_t)grown);
        if (flags == NULL)
            return -1;
        // realloc leaves the added bytes undefined; they are cleared so that a new id starts
        // unflagged.
        memset(flags + tree->id_capacity, 0, (size_t)(grown - tree->id_capacity));
        tree->id_flags = flags;
        tree->id_capacity = grown;
    }
    return tree->next_id++;
}

// Compares the coarse ratio classes, not the ratios themselves: two options whose entries differ
// slightly but fall in the same classes count as equal. Matrices of size 0 are equal.
static int ratio_classes_equal(const class_ratio_option_t *a, const class_ratio_option_t *b)
{
    int32_t n = a->matrix.n;
    if (n != b->matrix.n)
        return 0;
    return n == 0 ||
           memcmp(a->matrix.class_bytes, b->matrix.class_bytes, (size_t)n * (size_t)n) == 0;
}

// Files the option in the first level that matches its ratio classes, or in a new one. Once it
// returns 1 the level owns the option; after 0 the caller still owns it and must free it. The
// option's parent and matrix must be set before the call, since both decide the level.
int option_level_insert(option_tree_t *tree, class_ratio_option_t *option)
{
    int32_t found = -1;
    for (int32_t l = 0; l < tree->levels.count && found < 0; l++) {
        option_level_t *level = &tree->levels.items[l];
        for (int32_t i = 0; i < level->count; i++) {
            // Siblings are skipped, so a level is judged by its first option with another parent,
            // and that one alone. With A and B from parent P and C from Q in a level, a further
            // child of P is compared with C. A level holding nothing but siblings never matches.
            if (level->options[i]->parent == option->parent)
                continue;
            if (ratio_classes_equal(level->options[i], option))
                found = l;
            break;
        }
    }
    if (found < 0) {
        if (tree->levels.count >= tree->levels.capacity) {
            if (tree->levels.capacity > (1 << 26))
                return 0;
            int32_t grown = tree->levels.capacity > 0 ? tree->levels.capacity * 2
                                                      : OPTION_LEVELS_FIRST_CAPACITY;
            option_level_t *items = (option_level_t *)realloc(
                tree->levels.items, (size_t)grown * sizeof(option_level_t));
            if (items == NULL)
                return 0;
            tree->levels.items = items;
            tree->levels.capacity = grown;
        }
        found = tree->levels.count;
        memset(&tree->levels.items[found], 0, sizeof(option_level_t));
        tree->levels.count++;
    }
    option_level_t *level = &tree->levels.items[found];
    int32_t first =
        tree->levels.first_capacity > 0 ? tree->levels.first_capacity : OPTION_LEVEL_FIRST_CAPACITY;
    if (!grow_pointers((void ***)&level->options, level->count, &level->capacity, first)) {
        if (level->count == 0)
            tree->levels.count--; /* a new level stays only with its option */
        return 0;
    }
    level->options[level->count++] = option;
    option->level = found;
    return 1;
}

// Room in the roots array is reserved first, so that nothing can fail once the level owns the
// root. Depth -1 makes the root's children depth 0.
class_ratio_option_t *option_tree_root(option_tree_t *tree)
{
    if (!grow_pointers((void ***)&tree->roots.items, tree->roots.count, &tree->roots.capacity,
                       OPTION_ROOTS_FIRST_CAPACITY))
        return NULL;
    class_ratio_option_t *root = matrix_option_create(tree->owner, tree->n);
    if (root == NULL)
        return NULL;
    root->depth = -1;
    root->id = option_tree_next_id(tree);
    if (root->id < 0 || !option_level_insert(tree, root)) {
        option_free(root);
        return NULL;
    }
    tree->roots.items[tree->roots.count++] = root;
    return root;
}

/* Queues every option of a level (as level and position), flagging their ids. */
static int queue_level(option_tree_t *tree, int32_t l)
{
    // An option goes in as two numbers, level then position, and must be taken out in that order.
    // Flagging all ids of the level is what keeps option_walk_levels from queueing the same level
    // twice.
    option_level_t *level = &tree->levels.items[l];
    for (int32_t i = 0; i < level->count; i++) {
        if (!int_queue_put(&tree->queue, l) || !int_queue_put(&tree->queue, i))
            return 0;
        int32_t id = level->options[i]->id;
        if (id >= 0 && id < tree->id_capacity)
            tree->id_flags[id] = 1;
    }
    return 1;
}

// Walks breadth first from the option's whole level towards the roots, calling fn for every queued
// option that has a parent and then queueing that parent's level if it is not flagged yet. So fn
// also sees level mates and their ancestors, not just the option's own path. Returns 0 when the
// queue cannot take more, with fn already called for part of the options.
int option_walk_levels(option_tree_t *tree, class_ratio_option_t *option,
                       void (*fn)(class_ratio_strategy_t *, class_ratio_option_t *),
                       class_ratio_strategy_t *strategy)
{
    if (tree->id_flags != NULL)
        memset(tree->id_flags, 0, (size_t)tree->id_capacity);
    // A walk that failed half-way can leave entries behind, so the queue is emptied before it is
    // filled.
    tree->queue.head = 1;
    tree->queue.tail = 0;
    if (option->level < 0 || option->level >= tree->levels.count)
        return 1;
    if (!queue_level(tree, option->level))
        return 0;
    while (!int_queue_is_empty(&tree->queue)) {
        int32_t l = int_queue_take(&tree->queue);
        int32_t i = int_queue_take(&tree->queue);
        class_ratio_option_t *next = tree->levels.items[l].options[i];
        class_ratio_option_t *parent = next->parent;
        // Options without a parent are never passed on; the callbacks read option->parent without
        // a test and rely on this.
        if (parent == NULL)
            continue;
        fn(strategy, next);
        if (parent->id >= 0 && parent->id < tree->id_capacity && !tree->id_flags[parent->id] &&
            !queue_level(tree, parent->level))
            return 0;
    }
    return 1;
}

// Walk callback that only raises the two maxima, so the caller must reset them before the walk.
void track_parent_mean(class_ratio_strategy_t *strategy, class_ratio_option_t *option)
{
    double mean = option->parent->head.mean_score;
    if (mean > strategy->largest_ancestor_mean)
        strategy->largest_ancestor_mean = mean;
    if (mean > strategy->tree.largest_mean)
        strategy->tree.largest_mean = mean;
}

static void mark_pair(option_tree_t *tree, int32_t a, int32_t b)
{
    if (a >= 0 && b >= 0 && a < tree->n && b < tree->n)
        tree->pair_marks[(size_t)a * (size_t)tree->n + (size_t)b] = 1;
}

// Walk callback: an option that fell more than the margin below its parent bars its pair from the
// coming expansion. With margin 0.15, a parent at 80.0 and an option at 79.8 mark the pair. One
// direction is marked here, whereas pairs on the option's own path are marked both ways.
void mark_losing_pair(class_ratio_strategy_t *strategy, class_ratio_option_t *option)
{
    if (option->parent->head.mean_score - option->head.mean_score > strategy->margin)
        mark_pair(&strategy->tree, option->class_a, option->class_b);
}

// Multiplies the factors from the option up to the root into tree->factors, starting from the base
// factors. Only class_a of a pair is scaled, and the root adds nothing. If class 2 got 1200000 in
// one option and 900000 in its child, the child's path gives 1.2 x 0.9 = 1.08.
void option_path_factors(option_tree_t *tree, const class_ratio_option_t *option)
{
    for (int32_t i = 0; i < tree->n; i++)
        tree->factors[i] = tree->base_factors[i];
    for (const class_ratio_option_t *p = option; p != NULL && p->parent != NULL; p = p->parent) {
        if (p->class_a >= 0 && p->class_a < tree->n)
            tree->factors[p->class_a] *= (double)p->factor / 1000000.0;
    }
}

void weights_from_option(const class_ratio_option_t *option, search_t *search)
{
    piece_classes_t *classes = search->manager != NULL ? search->manager->piece_classes : NULL;
    if (classes == NULL)
        return;
    // Without an option, or with one that has no owner, the weights return to their reset state.
    // An owner must be a class-ratio strategy, because its tree is reached by a cast.
    if (option == NULL || option->head.owner == NULL) {
        piece_classes_weights_reset(classes);
        return;
    }
    option_tree_t *tree = &((class_ratio_strategy_t *)option->head.owner)->tree;
    option_path_factors(tree, option);
    const variant_table_t *table = &classes->links.variants;
    if (table->index != NULL)
        piece_classes_apply_class_weights(table->index, table->total_used, tree->factors, tree->n);
}

/* Weight c for every variant of class a. */
static void class_weight_set(search_t *search, int32_t a, double c)
{
    piece_classes_t *classes = search->manager != NULL ? search->manager->piece_classes : NULL;
    if (classes == NULL || classes->links.variants.index == NULL)
        return;
    const variant_table_t *table = &classes->links.variants;
    for (int32_t i = 0; i < table->total_used; i++) {
        placement_variant_t *v = table->index[i];
        // The value is computed from base_value and not from the previous value, so repeated calls
        // during a calibration do not compound.
        if (v->class_index == a) {
            v->weight = c;
            v->value = c * v->base_value;
        }
    }
}

/* ---- expansion ---- */

static void option_matrix_from_stats(class_ratio_strategy_t *strategy, class_ratio_option_t *o)
{
    // Replaces the ratios predicted from the parent with measured ones, keeping class_bytes in
    // step with the entries. The option stays in the level it was filed in.
    ratio_matrix_t *m = &o->matrix;
    for (int32_t i = 0; i < m->n; i++) {
        for (int32_t j = 0; j < m->n; j++) {
            int32_t entry = millionths(class_ratio_pair_ratio(strategy->head.search, i, j));
            m->rows[i][j] = entry;
            m->class_bytes[(size_t)i * (size_t)m->n + (size_t)j] = ratio_class(entry);
        }
    }
}

/* The pair list the expansion walks: sorted by value, highest first. */
static int32_t pair_list(const search_t *search, class_pair_entry_t *const **entries)
{
    class_stats_t *stats = search_class_stats(search);
    if (stats == NULL || stats->merged == NULL) {
        *entries = NULL;
        return 0;
    }
    *entries = stats->merged;
    return stats->merged_count;
}

static int pair_available(const option_tree_t *tree, const class_pair_entry_t *e)
{
    if (e == NULL || e->i < 0 || e->j < 0 || e->i >= tree->n || e->j >= tree->n)
        return 0;
    /* A factor that is not a positive number would zero or blow up the class weight. */
    if (!(e->ratio > 0.0) || !isfinite(e->ratio))
        return 0;
    // Looks up the direction (i, j) alone; the reverse pair has its own mark. The bounds test
    // above must come first, as it protects this index.
    return tree->pair_marks[(size_t)e->i * (size_t)tree->n + (size_t)e->j] == 0;
}

// Gives the option one child per pair still available. The marks are rebuilt from nothing for this
// option, then one pass counts the pairs and a second creates the children. It expects an option
// without children; class_ratio_evaluate ensures that by expanding on the first use alone. After a
// failure the children made so far stay linked and belong to the tree.
int class_ratio_expand(class_ratio_strategy_t *strategy, class_ratio_option_t *o)
{
    option_tree_t *tree = &strategy->tree;
    if (tree->n > 0)
        memset(tree->pair_marks, 0, (size_t)tree->n * (size_t)tree->n);
    // Pairs already scaled on the way to the root are barred in both directions, so a descendant
    // neither repeats nor reverses an earlier step.
    for (class_ratio_option_t *p = o; p != NULL && p->parent != NULL; p = p->parent) {
        mark_pair(tree, p->class_a, p->class_b);
        mark_pair(tree, p->class_b, p->class_a);
    }
    if (!option_walk_levels(tree, o, mark_losing_pair, strategy))
        return 0;
    class_pair_entry_t *const *entries = NULL;
    int32_t count = pair_list(strategy->head.search, &entries);
    int32_t end = 0, available = 0;
    double top = 0.0;
    // The list is sorted by falling value, so the first entry below the threshold ends the scan.
    // The end found here also bounds the second pass, and as no mark changes in between, the
    // children cannot outnumber the slots allocated.
    while (end < count && entries[end] != NULL &&
           entries[end]->value >= CLASS_RATIO_LEAST_PAIR_VALUE) {
        if (pair_available(tree, entries[end])) {
            if (available == 0)
                top = entries[end]->value;
            available++;
        }
        end++;
    }
    // Nothing left to try is a normal outcome: the option simply stays a leaf.
    if (available == 0)
        return 1;
    o->children =
        (class_ratio_option_t **)calloc((size_t)available, sizeof(class_ratio_option_t *));
    if (o->children == NULL)
        return 0;
    for (int32_t k = 0; k < end; k++) {
        const class_pair_entry_t *e = entries[k];
        if (!pair_available(tree, e))
            continue;
        class_ratio_option_t *child = matrix_option_create(&strategy->head, o->matrix.n);
        if (child == NULL)
            return 0;
        child->id = option_tree_next_id(tree);
        child->depth = o->depth + 1;
        child->parent = o;
        child->pair_value = millionths(e->value);
        child->class_a = e->i;
        child->class_b = e->j;
        child->factor = millionths(e->ratio);
        // The best available pair gets a prior of 1.5 margins and the others get their share by
        // value. With margin 0.15 and values 8 and 4 the priors are 0.225 and 0.1125. The child
        // starts with its parent's mean plus this prior.
        child->prior = e->value / top * strategy->margin * 1.5;
        // The child's ratios are a prediction, the parent's matrix rescaled for class e->i. They
        // must be ready before the insert, which picks the level by their classes.
        ratio_matrix_copy(&child->matrix, &o->matrix);
        ratio_matrix_rescale(e->ratio, e->i, &child->matrix);
        child->head.mean_score = o->head.mean_score + child->prior;
        if (child->id < 0 || !option_level_insert(tree, child)) {
            option_free(child);
            return 0;
        }
        o->children[o->child_count++] = child;
    }
    return 1;
}

// Scores the current option. Past the uses test comes work for the first scoring only: finding the
// best ancestor mean, storing the measured ratios and possibly expanding. Later runs therefore
// change the score but never the matrix or the children.
int class_ratio_evaluate(class_ratio_strategy_t *strategy)
{
    class_ratio_option_t *o = strategy->current;
    search_t *search = strategy->head.search;
    double x = search_estimate(search);
    strategy->head.last_score = x;
    strategy_option_score(&o->head, x);
    if (o->head.uses != 1)
        return 1;
    strategy->largest_ancestor_mean = 0.0;
    strategy->tree.largest_mean = 0.0;
    if (!option_walk_levels(&strategy->tree, o, track_parent_mean, strategy))
        return 0;
    option_matrix_from_stats(strategy, o);
    class_pair_entry_t *const *entries = NULL;
    // An option is expanded only when it is at most one margin below the best parent mean seen on
    // the walk. With that best at 82.4 and margin 0.15, a mean of 82.3 expands and 82.2 does not.
    if (o->head.mean_score >= strategy->largest_ancestor_mean - strategy->margin &&
        pair_list(search, &entries) > 0)
        return class_ratio_expand(strategy, o);
    return 1;
}

/* ---- round plan ---- */

void class_ratio_plan_rounds(class_ratio_strategy_t *strategy, int32_t r)
{
    // The first row with r <= up_to applies, so counts in between are rounded up: r = 11 plans 12
    // rounds with 2 calibration rounds and 2 iterations.
    static const struct {
        int32_t up_to, planned, calibration, iterations;
    } plan[] = {{10, 10, 2, 2}, {12, 12, 2, 2}, {15, 15, 2, 2}, {18, 18, 3, 2},
                {21, 21, 3, 2}, {24, 24, 3, 2}, {28, 28, 3, 2}, {33, 33, 3, 2},
                {38, 38, 4, 2}, {43, 43, 4, 3}, {49, 49, 4, 3}};
    strategy->rounds_seen = r;
    if (r <= 8) {
        strategy->planned_rounds = r;
        strategy->calibration_rounds = 1;
        strategy->calibration_iterations = 1;
        return;
    }
    for (const auto &row : plan) {
        if (r <= row.up_to) {
            strategy->planned_rounds = row.planned;
            strategy->calibration_rounds = row.calibration;
            strategy->calibration_iterations = row.iterations;
            return;
        }
    }
    // From 50 on, the plan is the next step of a series growing by 10 percent from 50. For r = 100
    // the logarithms give 7.27, so steps is 8 and 50 x 1.1^8 = 107.17 becomes 107 planned rounds,
    // with 107 / 13 = 8 calibration rounds.
    double steps = trunc(log((double)r / 50.0) / log(1.1)) + 1.0;
    double planned = trunc(50.0 * pow(1.1, steps));
    int32_t kept =
        strategy->head.search != NULL ? strategy->head.search->settings.kept_count : INT32_MAX;
    // Compared as doubles before the cast, so a plan beyond the int32_t range ends at kept_count
    // instead of overflowing.
    int32_t p = planned >= (double)kept ? kept : (int32_t)planned;
    strategy->planned_rounds = p;
    // One calibration round per 13 planned, at most 10, a limit reached at 130 planned rounds. A
    // kept_count below 13 leaves no calibration rounds.
    strategy->calibration_rounds = p / 13 < 10 ? p / 13 : 10;
    strategy->calibration_iterations = 3;
}

/* ---- operations ---- */

static void contexts_collect(search_t *search, uint32_t on)
{
    manager_t *manager = search->manager;
    for (int32_t i = 0; manager != NULL && manager->contexts != NULL && i < manager->context_count;
         i++)
        manager->contexts[i].collect_pair_stats = on;
}

static void class_ratio_begin(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    // Clearing the tree frees the options, so the current, chosen and revisit entries that point
    // at them are dropped along with it.
    option_tree_clear(&strategy->tree);
    strategy->option_count = 0;
    strategy->current = NULL;
    head->chosen_option = NULL;
    search_t *search = head->search;
    if (search != NULL && search->manager != NULL && search->manager->piece_classes != NULL)
        piece_classes_weights_reset(search->manager->piece_classes);
    strategy_begin_common(head);
    head->enabled = search != NULL && search->settings.strategy0_enabled != 0;
}

static int class_ratio_prepare(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    search_t *search = head->search;
    strategy->margin = search->settings.margin;
    strategy->ratio_low = CLASS_RATIO_LOW;
    strategy->ratio_high = CLASS_RATIO_HIGH;
    class_stats_t *stats = search_class_stats(search);
    // Without class statistics the tree is sized for no classes, which still succeeds and leaves
    // options with empty matrices.
    int32_t n = stats != NULL ? stats->n : 0;
    return option_tree_size(&strategy->tree, n);
}

double class_ratio_explore_value(const search_t *search, int32_t pair_value, int32_t top)
{
    double p = search->settings.top_value, least = search->settings.least_value;
    double share = top > 0 ? (double)pair_value / (double)top : 1.0;
    double v = p * (0.3 + 0.7 * share);
    if (v < least)
        v = least;
    return v < p ? v : p;
}

static void class_ratio_plan(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    search_t *search = head->search;
    if (strategy->rounds_seen == 0 && strategy->planned_rounds == 0)
        class_ratio_plan_rounds(strategy, search->layouts);
    strategy->margin = search->settings.margin;
    class_ratio_option_t *root = option_tree_root(&strategy->tree);
    if (root == NULL)
        return;
    // The root is scored without a run of its own, from what the search already holds. This first
    // scoring also creates its children, which the next line reads.
    strategy->current = root;
    class_ratio_evaluate(strategy);
    // Children are created in the order of the sorted pair list, so the first one carries the
    // largest pair value, the reference for class_ratio_explore_value.
    strategy->top_pair_value = root->child_count > 0 ? root->children[0]->pair_value : 0;
    if (root->head.mean_score > search->eval.best_efficiency) {
        search->eval.best_efficiency = root->head.mean_score;
        search_bands_update(search);
    }
    search->chosen_strategy = head;
    head->chosen_option = &root->head;
    // The seeds pointer is passed by address and stored back on success. option_free later
    // releases it with free, so it has to remain a heap block owned by this option.
    int32_t *seeds = (int32_t *)root->head.owned;
    if (search->manager != NULL && manager_get_context_seeds(search->manager, &seeds) >= 0)
        root->head.owned = seeds;
}

static void choice_set(search_strategy_t *head, int32_t i, class_ratio_option_t *option,
                       double value)
{
    if (head->choices == NULL || head->choices[i] == NULL)
        return;
    head->choices[i]->option = option != NULL ? &option->head : NULL;
    head->choices[i]->value = option != NULL ? value : 0.0;
}

/* Over the levels without a tried option, the untried option of the largest pair value. */
static class_ratio_option_t *levels_best_untried(const option_tree_t *tree)
{
    class_ratio_option_t *best = NULL;
    for (int32_t l = 0; l < tree->levels.count; l++) {
        const option_level_t *level = &tree->levels.items[l];
        class_ratio_option_t *in_level = NULL;
        int tried = 0;
        for (int32_t i = 0; i < level->count && !tried; i++) {
            class_ratio_option_t *o = level->options[i];
            if (o->head.uses > 0)
                tried = 1;
            else if (in_level == NULL || o->pair_value > in_level->pair_value)
                in_level = o;
        }
        // A single tried option rules out its whole level, since the level stands for one pattern
        // of ratio classes. On equal pair values the option found first stays.
        if (!tried && in_level != NULL && (best == NULL || in_level->pair_value > best->pair_value))
            best = in_level;
    }
    return best;
}

/* Every level's best tried option into the revisit list; then the one with the fewest uses for
 * its value among those within the margin of the best. */
static class_ratio_option_t *class_ratio_revisit_choice(class_ratio_strategy_t *strategy,
                                                        double *value)
{
    option_tree_t *tree = &strategy->tree;
    search_t *search = strategy->head.search;
    strategy->option_count = 0;
    double m = 0.0;
    for (int32_t l = 0; l < tree->levels.count; l++) {
        const option_level_t *level = &tree->levels.items[l];
        class_ratio_option_t *best = NULL;
        for (int32_t i = 0; i < level->count; i++) {
            class_ratio_option_t *o = level->options[i];
            if (o->head.uses > 0 && (best == NULL || o->head.mean_score > best->head.mean_score))
                best = o;
        }
        if (best == NULL)
            continue;
        // When the list cannot grow, the choice goes on among the options gathered so far.
        if (!grow_pointers((void ***)&strategy->options, strategy->option_count,
                           &strategy->option_capacity, 16))
            break;
        // The first entry sets m whatever its sign, so means below 0 are compared correctly too.
        if (strategy->option_count == 0 || best->head.mean_score > m)
            m = best->head.mean_score;
        strategy->options[strategy->option_count++] = best;
    }
    class_ratio_option_t *picked = NULL;
    double picked_ratio = 0.0, picked_value = 0.0;
    for (int32_t k = 0; k < strategy->option_count; k++) {
        class_ratio_option_t *o = strategy->options[k];
        if (o->head.mean_score < m - strategy->margin)
            continue;
        double v = 0.0;
        option_value(search, &o->head, &v); /* its value even when it may not be offered */
        // Fewer uses per unit of value win: 6 uses at value 3 give 2, while 2 uses at value 2 give
        // 1 and are picked. Uses are above 0 here, so a value of 0 gives infinity and loses to any
        // finite ratio.
        double ratio = (double)o->head.uses / v;
        if (picked == NULL || ratio < picked_ratio) {
            picked = o;
            picked_ratio = ratio;
            picked_value = v;
        }
    }
    *value = picked_value;
    return picked;
}

static void class_ratio_offer(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    if (!head->enabled) {
        strategy_offer_nothing(head);
        return;
    }
    // Slot 0 gets the untried option to explore, slot 1 stays empty and slot 2 gets the tried
    // option to revisit. Unused slots are cleared explicitly, so no choice from an earlier offer
    // remains.
    class_ratio_option_t *explore = levels_best_untried(&strategy->tree);
    if (explore != NULL && explore->pair_value > 0)
        choice_set(
            head, 0, explore,
            class_ratio_explore_value(head->search, explore->pair_value, strategy->top_pair_value));
    else
        choice_set(head, 0, NULL, 0.0);
    choice_set(head, 1, NULL, 0.0);
    double value = 0.0;
    class_ratio_option_t *revisit = class_ratio_revisit_choice(strategy, &value);
    choice_set(head, 2, revisit, value);
}

/* The first run of an option lets its layouts go on for the step's minimum time; the wait
 * sleeps in short slices and ends at once on a stop. */
static void class_ratio_minimum_wait(search_t *search)
{
    for (;;) {
        int64_t now = run_clock_now();
        if (!(search->flags & SEARCH_FLAG_MINIMUM_TIME) ||
            manager_stop_requested(search->manager) || now >= search->round_end ||
            now >= search->minimum_time_end)
            return;
        // Sleeps towards whichever end comes first, at most 10 clock units at a time, so a stop is
        // noticed within about one slice. With 25 left the slices are 10, 10 and 5.
        int64_t left = search->minimum_time_end < search->round_end ? search->minimum_time_end
                                                                    : search->round_end;
        left -= now;
        run_clock_sleep(left < 10 ? left : 10);
    }
}

// Runs the chosen option. An option already used goes straight to its scored rounds under the
// budget; a new one first has its factor calibrated in short runs and then gets the planned number
// of rounds. Returns 0 without a chosen option or when the rounds or the evaluation fail.
static int class_ratio_run(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    search_t *search = head->search;
    class_ratio_option_t *o = (class_ratio_option_t *)head->chosen_option;
    if (o == NULL)
        return 0;
    strategy->current = o;
    weights_from_option(o, search);
    search_round_deadline(search, -1.0);
    if (o->head.uses > 0) {
        search->budget_limit = &search->budget;
        search->round_limit = SEARCH_ROUND_UNLIMITED;
        // Pair statistics are needed only up to the first scoring, where the matrix is filled and
        // the children are made, so repeat runs switch their collection off.
        contexts_collect(search, 0);
    } else {
        double c = (double)o->factor / 1000000.0;
        search->budget_limit = NULL;
        search->round_limit = strategy->calibration_rounds < 0 ? SEARCH_ROUND_UNLIMITED
                                                               : strategy->calibration_rounds;
        contexts_collect(search, 1);
        // The calibration rounds run with recording and minimum time off; both flags are set again
        // before the scored rounds.
        search->flags &= ~(uint32_t)(SEARCH_FLAG_RECORDING | SEARCH_FLAG_MINIMUM_TIME);
        // Each pass measures the pair's ratio under the current weight and multiplies the factor
        // by it until the ratio lies between ratio_low and ratio_high. A factor of 1.2 with a
        // measured 0.9 becomes 1.08. The change made in the last pass is not measured again before
        // the scored rounds.
        for (int32_t i = 0; i < strategy->calibration_iterations; i++) {
            if (!search_rounds(search))
                return 0;
            double r = class_ratio_pair_ratio(search, o->class_a, o->class_b);
            /* No usable measure keeps the factor reached so far. */
            if (!(r > 0.0) || !isfinite(r))
                break;
            if (r >= strategy->ratio_low && r <= strategy->ratio_high)
                break;
            double next = c * r;
            if (!isfinite(next) || !(next > 0.0))
                break;
            c = next;
            class_weight_set(search, o->class_a, c);
        }
        // Stored before the evaluation, so later runs of this option and the paths of its
        // descendants use the calibrated factor.
        o->factor = millionths(c);
        search->round_limit =
            strategy->planned_rounds < 0 ? SEARCH_ROUND_UNLIMITED : strategy->planned_rounds;
    }
    search->flags |= SEARCH_FLAG_RECORDING | SEARCH_FLAG_MINIMUM_TIME;
    // Drops the efficiencies listed so far, including those of the calibration, before the rounds
    // that are to be scored.
    search->efficiencies.count = 0;
    if (!search_rounds(search))
        return 0;
    if (!class_ratio_evaluate(strategy))
        return 0;
    // The evaluation has just counted this use, so 1 means the first run.
    if (o->head.uses == 1)
        class_ratio_minimum_wait(search);
    return 1;
}

static void class_ratio_strategy_free(search_strategy_t *head)
{
    class_ratio_strategy_t *strategy = (class_ratio_strategy_t *)head;
    // The tree goes first and takes the options with it, so the pointers into it are cleared
    // before the common part is freed.
    option_tree_free(&strategy->tree);
    free(strategy->options);
    strategy->options = NULL;
    strategy->option_count = strategy->option_capacity = 0;
    strategy->current = NULL;
    head->chosen_option = NULL;
    strategy_head_free(head);
}

// Sets no tree arrays or counts itself, so the strategy must come in zero-filled. The owner is
// linked here because new roots are created with it.
int class_ratio_strategy_init(class_ratio_strategy_t *strategy, search_t *search)
{
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_CLASS_RATIO, search))
        return 0;
    strategy->tree.owner = head;
    // Without a search 0.15 serves as the margin; prepare and plan read it again from the
    // settings.
    strategy->margin = search != NULL ? search->settings.margin : 0.15;
    strategy->ratio_low = CLASS_RATIO_LOW;
    strategy->ratio_high = CLASS_RATIO_HIGH;
    head->begin = class_ratio_begin;
    head->prepare = class_ratio_prepare;
    head->plan = class_ratio_plan;
    head->offer = class_ratio_offer;
    head->run = class_ratio_run;
    head->destroy = class_ratio_strategy_free;
    return 1;
}
