/*
 * The class-ratio strategy: searches over the piece-class weights as a tree of options.
 *
 * The root is the state after the calibration rounds (all weights 1.0). A child multiplies the
 * weight of one class a by a factor, chosen from a pair (a, b) the class statistics single out,
 * and carries its parent's ratio matrix adjusted for that change. A new option first calibrates
 * its factor until the measured ratio of a to b is close to 1, then runs a round of layouts with
 * its weights; the estimate of those layouts is its score. Options whose class ratios fall into
 * the same classes share a level: the strategy explores the best untried option of an untried
 * level and revisits the tried option with the fewest runs for its value among the levels' best.
 */
#ifndef QRV_CLASS_RATIO_STRATEGY_H
#define QRV_CLASS_RATIO_STRATEGY_H

#include <stdint.h>

#include "search_strategy.h"
#include "small_containers.h"

#define OPTION_ROOTS_FIRST_CAPACITY 4
#define OPTION_LEVELS_FIRST_CAPACITY 16
#define OPTION_LEVEL_FIRST_CAPACITY 4
#define OPTION_IDS_FIRST_CAPACITY 128
#define OPTION_QUEUE_FIRST_CAPACITY 1024
#define OPTION_QUEUE_THRESHOLD 512
#define CLASS_RATIO_LOW 0.98492
#define CLASS_RATIO_HIGH 1.01746
/* Pair-list entries below this value are not worth a child. */
#define CLASS_RATIO_LEAST_PAIR_VALUE 0.001

struct class_ratio_option_t {
    strategy_option_t head; /* owned data: the contexts' seeds */
    int32_t depth;          /* -1 for a root */
    int32_t level;
    int32_t id;
    ratio_matrix_t matrix;
    class_ratio_option_t **children;
    int32_t child_count;
    class_ratio_option_t *parent;
    int32_t pair_value; /* millionths */
    int32_t class_a, class_b;
    int32_t factor; /* weight factor of class a, millionths */
    double prior;
};

typedef struct option_level_t {
    class_ratio_option_t **options;
    int32_t count, capacity;
} option_level_t;

typedef struct option_tree_t {
    search_strategy_t *owner;
    struct {
        class_ratio_option_t **items;
        int32_t count, capacity;
    } roots;
    struct {
        option_level_t *items;
        int32_t count, capacity;
        int32_t first_capacity; /* of a level's option list */
    } levels;
    int32_t next_id;
    uint8_t *id_flags;
    int32_t id_capacity;
    int32_t n;
    uint8_t *pair_marks; /* n x n */
    double *factors;
    double *base_factors;
    int_queue_t queue;
    double largest_mean;
} option_tree_t;

struct class_ratio_strategy_t {
    search_strategy_t head;
    option_tree_t tree;
    /* the revisit candidates of the last offer: every level's best tried option */
    class_ratio_option_t **options;
    int32_t option_count, option_capacity;
    class_ratio_option_t *current;
    double largest_ancestor_mean;
    int32_t top_pair_value;
    double margin;
    /* round plan */
    int32_t rounds_seen;
    int32_t planned_rounds;
    int32_t calibration_rounds;
    int32_t calibration_iterations;
    double ratio_low, ratio_high;
};

/* The round plan from the r layouts the calibration started. */
void class_ratio_plan_rounds(class_ratio_strategy_t *strategy, int32_t r);

/* NULL resets the class weights; otherwise every variant's weight is the factor of its class
 * on the option's path. */
void weights_from_option(const class_ratio_option_t *option, search_t *search);
/* factors = base factors, then factor[a] x= factor of every option from this one up to (not
 * including) its root. */
void option_path_factors(option_tree_t *tree, const class_ratio_option_t *option);

/* ---- the tree, for the strategy and its tests ---- */
/* Sizes the tree for n classes: base factors 1.0, pair marks clear. 1, or 0 out of memory. */
int option_tree_size(option_tree_t *tree, int32_t n);
/* Frees every option and the levels; keeps the sized storage. */
void option_tree_clear(option_tree_t *tree);
void option_tree_free(option_tree_t *tree);
/* A new root (depth -1, put into its level) or NULL out of memory. */
class_ratio_option_t *option_tree_root(option_tree_t *tree);
/* Puts the option into the first level holding an option of another parent with equal class
 * bytes, else into a new level. 1, or 0 out of memory. */
int option_level_insert(option_tree_t *tree, class_ratio_option_t *option);
/* Visits the options of the option's level and, through parents, of the levels related to it;
 * fn is called on every visited option that has a parent. 1, or 0 out of memory. */
int option_walk_levels(option_tree_t *tree, class_ratio_option_t *option,
                       void (*fn)(class_ratio_strategy_t *, class_ratio_option_t *),
                       class_ratio_strategy_t *strategy);
void track_parent_mean(class_ratio_strategy_t *strategy, class_ratio_option_t *option);
void mark_losing_pair(class_ratio_strategy_t *strategy, class_ratio_option_t *option);
/* Children of o from the class statistics' pair list. 1, or 0 out of memory. */
int class_ratio_expand(class_ratio_strategy_t *strategy, class_ratio_option_t *o);
/* Offer value of an untried option with pair value pv against the top pair value. */
double class_ratio_explore_value(const search_t *search, int32_t pair_value, int32_t top);
/* Score bookkeeping, matrix and expansion of the current option after a run. 1, or 0 out of
 * memory. */
int class_ratio_evaluate(class_ratio_strategy_t *strategy);

/* The pair ratio (a, b) the class statistics measured; 0 when there is none. Test seam: a
 * non-null source replaces the reading. */
typedef double (*class_ratio_pair_source_fn)(search_t *search, int32_t a, int32_t b);
double class_ratio_pair_ratio(search_t *search, int32_t a, int32_t b);
void class_ratio_set_pair_source(class_ratio_pair_source_fn source);

#endif
