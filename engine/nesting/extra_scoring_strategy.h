/*
 * The extra-scoring strategy: each step switches on the extra scoring of the weighted choice
 * with a minimum top extent and a rank limit from a small grid, and gives up for the rest of the
 * search once its best step stays too far below the search's best estimate.
 */
#ifndef QRV_EXTRA_SCORING_STRATEGY_H
#define QRV_EXTRA_SCORING_STRATEGY_H

#include <stdint.h>

#include "search_strategy.h"

#define SCORING_OPTIONS_FIRST_CAPACITY 16

typedef struct scoring_option_t {
    strategy_option_t head;
    double rank_limit;
    double top_share;
    uint8_t top_index; /* 0 for the largest top share */
    uint8_t admitted;
    uint8_t repeats; /* a step of it built only layouts the run had built before */
} scoring_option_t;

/* The grid and give-up settings, as the tuning block holds them. */
typedef struct scoring_grid_t {
    double top_min, top_max;
    int32_t top_steps;
    double rank_min, rank_max;
    int32_t rank_steps;
    double give_up_margin;
} scoring_grid_t;

struct extra_scoring_strategy_t {
    search_strategy_t head;
    scoring_option_t *options;
    uint16_t option_capacity, option_count;
    uint16_t corner_count;
    int32_t admitted_count;
    int32_t untried_value; /* 0..10 */
    uint32_t active;
    uint32_t matching; /* some variant has two distinct matching points */
    double best_step_score;
    scoring_grid_t grid;
};

/* The grid settings from a tuning block (its defaults when NULL). */
void scoring_grid_read(scoring_grid_t *grid, const int32_t *words);
/* Rebuilds the options from the grid, corners first. 1, or 0 out of memory or for a grid that
 * cannot be built (no steps, or more options than the count can hold). */
int extra_scoring_grid_build(extra_scoring_strategy_t *strategy);
/* Admission by the top extents of the variants against the marker width. */
void extra_scoring_admit(extra_scoring_strategy_t *strategy, int32_t width,
                         const int32_t *top_extents, int32_t count);
/* After a step of option k that built `built` layouts of which `repeated` the run had built
 * before: when it built some and all repeated, the option is not offered again, and without
 * matching points (the rank limit then reads nothing) neither are the other options of its top
 * share; with no admitted option left the strategy gives up. */
void extra_scoring_note_repeats(extra_scoring_strategy_t *strategy, int32_t k, int64_t built,
                                int64_t repeated);

#endif
