/*
 * The strategies of the timed search: the head every strategy record begins with, the option
 * and choice records through which the move chooser picks what runs next, the ratio matrix the
 * class-ratio options carry, and the six strategy records the search embeds.
 *
 * Until the strategies are built, slot 0 is a stand-in that tries fresh seeds with unit class
 * weights and revisits the tried ones by value, and slots 1-5 are disabled: they offer nothing,
 * prepare with 1 and run with 0.
 */
#ifndef QRV_SEARCH_STRATEGY_H
#define QRV_SEARCH_STRATEGY_H

#include <stdint.h>

typedef struct search_t search_t;
typedef struct search_strategy_t search_strategy_t;

/* Table order of the strategies inside the search. */
enum {
    STRATEGY_CLASS_RATIO = 0,
    STRATEGY_GROUP_RELAYOUT = 1,
    STRATEGY_WINDOW_RATIO = 2,
    STRATEGY_EXTRA_SCORING = 3,
    STRATEGY_TAIL_RELAYOUT = 4,
    STRATEGY_STRIP_RENEST = 5,
    STRATEGY_COUNT = 6
};
/* One choice record per move group. */
#define STRATEGY_CHOICE_COUNT 3

/* Head of every option record; the strategy appends its own fields. */
typedef struct strategy_option_t {
    int32_t strategy_index;
    double mean_score; /* running mean of the scores of the runs made with the option */
    int32_t uses;
    void *owned; /* freed by the owner's begin or destroy */
    search_strategy_t *owner;
} strategy_option_t;

/* What a strategy offers in one move group: null option = nothing. */
typedef struct strategy_choice_t {
    strategy_option_t *option;
    double value;
} strategy_choice_t;

typedef void (*strategy_step_fn)(search_strategy_t *strategy);
typedef int (*strategy_result_fn)(search_strategy_t *strategy);

struct search_strategy_t {
    int32_t index;
    uint32_t enabled;
    strategy_choice_t **choices; /* STRATEGY_CHOICE_COUNT pointers, one per move group */
    int32_t choice_count;
    strategy_option_t *chosen_option; /* set by the move choice just before run */
    double last_score;
    double tail_gain_mean;
    int32_t tail_gain_count;
    search_t *search;
    strategy_step_fn begin;
    strategy_result_fn prepare;
    strategy_step_fn plan;
    strategy_step_fn offer;
    strategy_result_fn run;
    strategy_step_fn destroy;
};

/* Class ratios in millionths (1,000,000 = 1.0) with their class bytes, row-major. */
typedef struct ratio_matrix_t {
    int32_t **rows;
    uint8_t *class_bytes;
    int32_t n;
} ratio_matrix_t;

/* The stand-in's option: the head and the context seeds it runs with (its owned data). */
typedef struct seed_option_t {
    strategy_option_t head;
    int32_t seed_count;
} seed_option_t;

typedef struct class_ratio_strategy_t {
    search_strategy_t head;
    seed_option_t **options;
    int32_t option_count, option_capacity;
    uint32_t next_seed;     /* a fresh option's seeds are drawn from here */
    int32_t planned_rounds; /* rounds the calibration should reach; 0 plans none */
    double margin;
} class_ratio_strategy_t;

typedef struct group_relayout_strategy_t {
    search_strategy_t head;
} group_relayout_strategy_t;

typedef struct window_ratio_strategy_t {
    search_strategy_t head;
} window_ratio_strategy_t;

typedef struct extra_scoring_strategy_t {
    search_strategy_t head;
} extra_scoring_strategy_t;

typedef struct tail_relayout_strategy_t {
    search_strategy_t head;
} tail_relayout_strategy_t;

typedef struct strip_renest_strategy_t {
    search_strategy_t head;
    uint32_t enabled_at_end; /* set by plan when a re-nesting of strips is to end the run */
    double reserve;          /* seconds kept back for it */
    double kept_seconds;
} strip_renest_strategy_t;

/* Constructors in table order: the head's index, operations, a fresh array of three choice
 * pointers and the search. 1, or 0 out of memory. */
int class_ratio_strategy_init(class_ratio_strategy_t *strategy, search_t *search);
int group_relayout_strategy_init(group_relayout_strategy_t *strategy, search_t *search);
int window_ratio_strategy_init(window_ratio_strategy_t *strategy, search_t *search);
int extra_scoring_strategy_init(extra_scoring_strategy_t *strategy, search_t *search);
int tail_relayout_strategy_init(tail_relayout_strategy_t *strategy, search_t *search);
int strip_renest_strategy_init(strip_renest_strategy_t *strategy, search_t *search);

/* The common part of every begin: choice pointer i = the strategy's choice record in move
 * group i; tail gain cleared; disabled until the strategy enables itself. */
void strategy_begin_common(search_strategy_t *strategy);

/* Sets all three choices of a strategy to nothing. */
void strategy_offer_nothing(search_strategy_t *strategy);

/* Choice 2 of the offer rule: among the tried options for which option_value gives a value,
 * the one with the least uses / value (ties keep the earlier one, a ratio not below the bound
 * never qualifies). NULL when none; *value gets the offered value. */
strategy_option_t *strategy_pick_revisit(search_t *search, strategy_option_t *const *options,
                                         int32_t count, double bound, double *value);

/* Running mean of an option's scores: mean = (uses x mean + score) / (uses + 1), uses + 1. */
void strategy_option_score(strategy_option_t *option, double score);

/* Ratio matrix of n classes: 1, or 0 out of memory (nothing left allocated). */
int ratio_matrix_init(int32_t n, ratio_matrix_t *matrix);
void ratio_matrix_free(ratio_matrix_t *matrix);
void ratio_matrix_copy(ratio_matrix_t *target, const ratio_matrix_t *source);
/* Class of a ratio: 0 above 1,050,000, 2 below 952,380, else 1. */
uint8_t ratio_class(int32_t value);
/* Row a divided by x, then column a multiplied by x, each entry reclassified. */
void ratio_matrix_rescale(double x, int32_t a, ratio_matrix_t *matrix);

#endif
