/*
 * The strategies of the timed search: the head every strategy record begins with, the option
 * and choice records through which the move chooser picks what runs next, the ratio matrix the
 * class-ratio options carry, and the round-hook table.
 *
 * The search embeds six strategy records, in six slots: the class-ratio, group re-layout,
 * window-ratio, extra-scoring, tail re-layout and strip re-nesting strategies, each in its own
 * files, whose headers include this one (search.h includes all six).
 */
#ifndef QRV_SEARCH_STRATEGY_H
#define QRV_SEARCH_STRATEGY_H

#include <stdint.h>

typedef struct search_t search_t;
typedef struct search_strategy_t search_strategy_t;
typedef struct class_ratio_strategy_t class_ratio_strategy_t;
typedef struct class_ratio_option_t class_ratio_option_t;
typedef struct window_ratio_strategy_t window_ratio_strategy_t;
typedef struct extra_scoring_strategy_t extra_scoring_strategy_t;
typedef struct group_relayout_strategy_t group_relayout_strategy_t;
typedef struct strip_renest_strategy_t strip_renest_strategy_t;
typedef struct tail_relayout_strategy_t tail_relayout_strategy_t;
typedef struct placement_context_t placement_context_t;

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
/* The tuning block holds one enable word per strategy, in table order, from this word on: its
 * words 2 to 7 are the six ones of the defaults. */
#define STRATEGY_WORD_FIRST_ENABLED 2

/* Head of every option record; the strategy appends its own fields. */
typedef struct strategy_option_t {
    int32_t strategy_index;
    double mean_score; /* running mean of the scores of the runs made with the option */
    int32_t uses;
    void *owned; /* freed by the owner's begin or destroy */
    search_strategy_t *owner;
    double gain;       /* what the steps run with the option added to the best efficiency, points */
    int32_t last_step; /* number of the option's last step; meaningful once uses > 0 */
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

/* Constructors in table order: the head's index, operations, a fresh array of three choice
 * pointers and the search. 1, or 0 out of memory. */
int class_ratio_strategy_init(class_ratio_strategy_t *strategy, search_t *search);
int group_relayout_strategy_init(group_relayout_strategy_t *strategy, search_t *search);
int window_ratio_strategy_init(window_ratio_strategy_t *strategy, search_t *search);
int extra_scoring_strategy_init(extra_scoring_strategy_t *strategy, search_t *search);
int tail_relayout_strategy_init(tail_relayout_strategy_t *strategy, search_t *search);
int strip_renest_strategy_init(strip_renest_strategy_t *strategy, search_t *search);

/* The head of a strategy record: index, search and a fresh array of three choice pointers
 * (1, or 0 out of memory); strategy_head_free releases that array. */
int strategy_head_init(search_strategy_t *head, int32_t index, search_t *search);
void strategy_head_free(search_strategy_t *head);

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
/* Forgets what an option learnt (mean score, uses, gain) and frees its data, for a new search. */
void strategy_option_reset(strategy_option_t *option);

/* Ratio matrix of n classes: 1, or 0 out of memory (nothing left allocated). */
int ratio_matrix_init(int32_t n, ratio_matrix_t *matrix);
void ratio_matrix_free(ratio_matrix_t *matrix);
void ratio_matrix_copy(ratio_matrix_t *target, const ratio_matrix_t *source);
/* Class of a ratio: 0 above 1,050,000, 2 below 952,380, else 1. */
uint8_t ratio_class(int32_t value);
/* Row a divided by x, then column a multiplied by x, each entry reclassified. */
void ratio_matrix_rescale(double x, int32_t a, ratio_matrix_t *matrix);

/* A new option of the class-ratio strategy: head (that strategy's index, owner), uses 0, mean
 * 0.0, then a ratio matrix of n classes, every further field zero. NULL out of memory. */
class_ratio_option_t *matrix_option_create(search_strategy_t *owner, int32_t n);

/* The offer rule of the strategies with a flat option list: choice 0 the first admitted option
 * (admitted NULL: all) with uses 0, offered with its untried value; choice 1 nothing; choice 2
 * strategy_pick_revisit under the bound. A disabled strategy offers nothing. */
void strategy_offer_options(search_strategy_t *strategy, strategy_option_t *const *options,
                            int32_t count, const double *untried, const uint8_t *admitted,
                            double bound);

/* One line naming a step's strategy and option, for the nesting log: the strategy, then what
 * its option sets and the option's uses. Always terminated; returns the length written. */
int32_t strategy_step_describe(const search_strategy_t *strategy, const strategy_option_t *option,
                               char *text, int32_t size);

/* The hook sets a strategy installs on the placement contexts for its rounds. The strategy that
 * installs a set registers its functions; until then the set's hooks are null. */
enum {
    ROUND_HOOKS_COLLECTION = 0,        /* written into each context */
    ROUND_HOOKS_GROUP_EVALUATION = 1,  /* through the worker preset */
    ROUND_HOOKS_VARIANTS_CAPPED = 2,   /* through the capped preset */
    ROUND_HOOKS_VARIANTS_BUDGETED = 3, /* through the capped preset with a limit */
    ROUND_HOOK_SET_COUNT = 4
};
enum { ROUND_HOOKS_WRITTEN = 0, ROUND_HOOKS_BY_PRESET = 1 };

typedef struct round_hook_set_t {
    int32_t set;
    int32_t installed_by; /* ROUND_HOOKS_WRITTEN or ROUND_HOOKS_BY_PRESET */
    int32_t strategy;     /* the strategy that installs it */
    int (*keep_going)(placement_context_t *context);
    void (*layout_done)(placement_context_t *context);
    void (*per_placement)(placement_context_t *context);
} round_hook_set_t;

/* The set's row, or NULL for an unknown set. */
const round_hook_set_t *round_hook_set(int32_t set);
/* Registers the functions of a set (the installing strategy's files call it once). */
void round_hook_set_register(int32_t set, int (*keep_going)(placement_context_t *),
                             void (*layout_done)(placement_context_t *),
                             void (*per_placement)(placement_context_t *));

#endif
