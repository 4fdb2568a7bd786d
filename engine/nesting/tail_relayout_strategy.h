/*
 * The tail re-layout strategy. The move chooser never picks it: the search starts it when its
 * progress stalls, and once more at its end. It collects good layouts the other strategies make,
 * cuts one of them after a prefix of its placements and lays the rest again in variants (see
 * tail_cuts.h), and keeps giving the promising variants more rounds, each time choosing between a
 * new cut and a continuation by what each kind of move has cost so far against what it is
 * expected to bring. What is left of its CPU budget goes to compacting the layout pool. It also
 * keeps the record of how long the search's good results last, from which it tells that the
 * search has stalled.
 */
#ifndef QRV_TAIL_RELAYOUT_STRATEGY_H
#define QRV_TAIL_RELAYOUT_STRATEGY_H

#include <stdint.h>

#include "placement.h"
#include "search_strategy.h"
#include "tail_cuts.h"

#define TAIL_TRACKER_FIRST_CAPACITY 128
/* The tracker never holds more: when it would, the oldest entries go first, the lowest of equal
 * age first. */
#define TAIL_TRACKER_LIMIT 65536
#define TAIL_HISTORY_FIRST_CAPACITY 64
#define TAIL_CANDIDATES_FIRST_CAPACITY 32
#define TAIL_CANDIDATES_KEPT 128
#define TAIL_STAGES 4
#define TAIL_RATE_BANDS 5
/* The final run may go on past the search's end by at most this long (ms), and by no more than
 * max(TAIL_FINAL_GRACE_MS, run seconds x TAIL_FINAL_GRACE_SHARE). */
#define TAIL_FINAL_EXTENSION_MS 3600000
#define TAIL_FINAL_GRACE_MS 5000
#define TAIL_FINAL_GRACE_SHARE 0.05
#define TAIL_FINAL_SHARE 0.15

/* Tuning-block words of the strategy's settings. */
enum {
    TAIL_WORD_ENABLED = STRATEGY_WORD_FIRST_ENABLED + STRATEGY_TAIL_RELAYOUT,
    TAIL_WORD_STALL_WINDOWS = 185,
    TAIL_WORD_DUE_STEPS = 189,
    TAIL_WORD_STALL_TEST_STEPS = 193,
    TAIL_WORD_RUN_SHARES = 197,
    TAIL_WORD_VARIANT_SHARES = 201,
    TAIL_WORD_WEIGHTS = 205, /* three per stage: cut, fresh variants, continued variants */
    TAIL_WORD_DECISION_MODE = 217,
    TAIL_WORD_LAYER_LIMIT = 218,
    TAIL_WORD_STEP_LIMIT = 219,
    TAIL_WORD_LAYOUTS_PER_VARIANT = 220
};

typedef struct tracker_entry_t {
    double value;
    int32_t age;
} tracker_entry_t;

typedef struct score_tracker_t {
    tracker_entry_t *entries;
    int32_t count, capacity;
    double best;
    double threshold;
    double margin;
    double *history; /* mean ages, one per update */
    int32_t history_count, history_capacity;
} score_tracker_t;

typedef struct tail_rate_entry_t {
    double value, rate;
} tail_rate_entry_t;

/* The stage tables and limits, as the tuning block gives them (defaults when it has none). */
typedef struct tail_settings_t {
    int32_t stall_windows[TAIL_STAGES];
    int32_t due_steps[TAIL_STAGES];
    int32_t stall_test_steps[TAIL_STAGES];
    double run_shares[TAIL_STAGES];
    double variant_shares[TAIL_STAGES];
    double weights[TAIL_STAGES][3];
    uint32_t decision_mode;
    int32_t layer_limit;
    int32_t step_limit;
    int32_t layouts_per_variant;
} tail_settings_t;

struct tail_relayout_strategy_t {
    search_strategy_t head;
    score_tracker_t tracker;
    int32_t stall_start; /* -1: not started */
    int32_t stall_window, due_steps, stall_test_steps;
    tail_candidate_t *candidates;
    int32_t candidate_count, candidate_capacity;
    double candidate_best, candidate_threshold;
    double next_cut_value;
    int32_t cuts_plus_one;
    int64_t total_budget;
    double run_shares[TAIL_STAGES], variant_shares[TAIL_STAGES];
    const double *weights; /* the current stage's three */
    double rate_limits[TAIL_RATE_BANDS];
    tail_rate_entry_t rates[TAIL_RATE_BANDS][4];
    double reference; /* X */
    tail_work_t work;
    int64_t lp_budget;
    int32_t decision; /* -1 stop, 0 new cut, 1 continue */
    uint32_t decision_mode;
    uint32_t final_run;
    tail_settings_t settings;
    int32_t stage; /* of the second schedule, 0 to 3 */
    int32_t runs; /* of this search, for the nesting log */
    int32_t last_run_step; /* the search's step count at its last run; -1 before the first */
};

/* ---- settings ---- */
/* The settings from a tuning block (null: the defaults). A limit below 1, a weight of 0 or less
 * or a share outside (0, 1] is replaced by its default; each replacement is counted in
 * *replaced when given. */
void tail_settings_read(tail_settings_t *settings, const int32_t *words, int32_t *replaced);

/* ---- budgets ---- */
/* total = trunc(budget x run share), variant budget = trunc(total x variant share), LP budget
 * = total - variant budget; the products saturate. */
void tail_budgets(int64_t budget, double run_share, double variant_share, int64_t *total,
                  int64_t *variant_budget, int64_t *lp_budget);

/* ---- the score tracker and the stall ---- */
void score_tracker_update(score_tracker_t *tracker, const double *values, int32_t count);
/* True unless one of the last window + 1 mean ages fell by more than 0.25 from the one before
 * it; false with fewer than window + 1. */
int stall_test(const tail_relayout_strategy_t *strategy);
int tail_relayout_due(tail_relayout_strategy_t *strategy);
/* The run at the search's end, unless the strategy ran one step before it. */
void tail_relayout_final_run(tail_relayout_strategy_t *strategy);
/* How long (ms) the final run may go on past the deadline of a search of run_seconds. */
int64_t tail_final_extension_ms(double run_seconds);
void stage_update(tail_relayout_strategy_t *strategy);

/* ---- candidates and decisions ---- */
/* Takes a copy of a complete layout when its efficiency exceeds the candidate threshold. Runs on
 * the search thread, or on a worker under the context lock. */
void tail_offer_layout(const placement_list_t *layout, tail_relayout_strategy_t *strategy);
/* The rate of a value x under the reference X (the strategy's rate table). */
double tail_rate(const tail_relayout_strategy_t *strategy, double reference, double x);
/* The default mode's decision from what the lists and the candidates already hold (the next
 * cut value, each list's best, uses and weight): -1 stop, 0 cut, 1 continue; the lists' costs go
 * into the work. A list without a live variant costs the largest double. */
int32_t tail_decide_lists(tail_relayout_strategy_t *strategy);
/* The decision of the strategy's mode (it refreshes the lists and rates the candidates). */
int32_t tail_decide(tail_relayout_strategy_t *strategy);
/* The rate table of the strategy (the defaults). */
void tail_rate_table_set(tail_relayout_strategy_t *strategy);

#endif
