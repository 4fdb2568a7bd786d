/*
 * The working half of the tail re-layout strategy: a cut keeps a good layout up to a cut index
 * and frees the rest (its tail, a whole number of steps of one to a few pieces); a chain of
 * search nodes then fixes the tail step by step, every node is laid out a fixed number of times
 * by the contexts in parallel, and the best nodes stay as fresh variants. A continuation gives one
 * variant further rounds under its best length. Each variant and each candidate keeps a small
 * model of its tail (free area, waste share, mean relative gain) from which the strategy predicts
 * what more work on it could reach.
 */
#ifndef QRV_TAIL_CUTS_H
#define QRV_TAIL_CUTS_H

#include <stdint.h>

#include "layout_pass.h"
#include "placement.h"
#include "run_bookkeeping.h"
#include "search_strategy.h"

struct manager_t;

#define TAIL_TREES_FIRST_CAPACITY 16
#define TAIL_CUTS_FIRST_CAPACITY 16
#define TAIL_VARIANTS_FIRST_CAPACITY 32
#define TAIL_CURRENT_FIRST_CAPACITY 16
#define TAIL_BEST_FIRST_CAPACITY 64
#define TAIL_NO_LENGTH 2147483647
#define TAIL_NO_LIMIT 2147483647
/* Variants a cut keeps at most, and the share of the efficiency spread that makes its band. */
#define TAIL_KEEP_LIMIT 5
/* Cut indices that say the cut is not chosen yet, and that no cut is possible. */
#define TAIL_CUT_UNCHOSEN (-1)
#define TAIL_CUT_NONE (-2)

typedef struct variant_stats_t {
    int32_t cut_record;
    search_node_t *node;
    int32_t best_length;
    int32_t boundary; /* left boundary of the tail */
    int32_t tail_pieces;
    int64_t free_area;        /* area of the tail's pieces */
    int64_t fixed_area_right; /* fixed area right of the boundary */
    double waste;             /* NaN: unrated */
    int32_t gain_samples;
    int32_t rounds_done;
    double mean_gain;
    double best_efficiency;
    double expected_efficiency;
    double rate_score; /* negative: dead */
    int32_t serial;
    int32_t round_cap;
} variant_stats_t;

typedef struct variant_list_t {
    variant_stats_t *items;
    int32_t count, capacity;
    int32_t uses;
    double weight;
    double decay;
    double best; /* -1 when the list is empty */
} variant_list_t;

typedef struct tail_cut_t {
    placement_list_t layout; /* the candidate, with its producer link */
    search_node_t *root;
} tail_cut_t;

typedef struct tail_work_t {
    strategy_option_t head;
    int64_t variant_budget;
    search_node_table_t trees;
    tail_cut_t *cuts;
    int32_t cut_count, cut_capacity;
    variant_list_t fresh, continued;
    placement_list_t variant_best; /* efficiency -1.0 and length TAIL_NO_LENGTH when none */
    variant_stats_t *current;
    int32_t current_count, current_capacity;
    uint32_t current_flag;
    solution_t work_area;
    int32_t serial;
    double continue_value, continue_weight;
    int32_t continue_uses;
    /* what the last decision found each list to cost (the continuation's choice) */
    double fresh_cost, continued_cost;
    layout_item_list_t items; /* the fixed items of one chain link */
    int32_t continuations;    /* of the running run, for the nesting log */
    int32_t cuts_made;        /* of the running run, for the nesting log */
} tail_work_t;

/* One placement as the cut rules read it. */
typedef struct tail_piece_t {
    int16_t kind;
    int32_t right_end; /* x + right extent - end allowance */
    int32_t extent;    /* the variant's x extent */
    int32_t class_index;
} tail_piece_t;

/* What a cut of a tail of sum pieces makes of it. */
typedef struct tail_cut_plan_t {
    int32_t step_size;
    int32_t layers;
    int32_t steps; /* layers - 1 */
    int32_t skipped; /* pieces the cut index moves past so that the tail holds step x layers */
} tail_cut_plan_t;

/* A layout the strategy may cut; its stats describe the candidate as a variant's describe the
 * variant. */
typedef struct tail_candidate_t {
    placement_list_t layout; /* with its producer link */
    int32_t cut_index;       /* TAIL_CUT_UNCHOSEN, TAIL_CUT_NONE or the index */
    int32_t step_size, steps;
    int32_t piece_limit;
    variant_stats_t stats; /* expected efficiency -1.0 until rated */
} tail_candidate_t;

typedef struct tail_relayout_strategy_t tail_relayout_strategy_t;

/* ---- storage ---- */
/* The work's first capacities. 1, or 0 out of memory (tail_work_free releases what was made). */
int tail_work_init(tail_work_t *work);
void tail_work_free(tail_work_t *work);
/* Every tree freed, no cut records, both lists empty with their uses 1, serial 0. */
void tail_work_empty(tail_work_t *work);
/* Appends a copy of a variant. 1, or 0 out of memory (the list unchanged). */
int variant_list_append(variant_list_t *list, const variant_stats_t *variant);

/* ---- the arithmetic ---- */
/* The round cap of a variant with p tail pieces. */
int32_t tail_round_cap(int32_t p);
/* The decay factor after r rounds under the cap c (c above 0; integer steps). */
double tail_decay(int32_t r, int32_t c);
/* Expected efficiency: area / (((free / (1 - (1 - factor x gain) x waste) + fixed right) / width
 * + boundary) x width / 100). -1 (unrated) when a denominator is 0 or less or an input is not
 * finite. */
double tail_expected_efficiency(int64_t area, int64_t free_area, double waste, double gain,
                                double factor, int64_t fixed_right, int32_t boundary,
                                int32_t width);
/* Waste share 1 - free / ((length - boundary) x width - fixed right); NaN (unrated) when the
 * denominator is 0 or less. */
double tail_waste_share(int64_t free_area, int32_t length, int32_t boundary, int32_t width,
                        int64_t fixed_right);
/* The rate score of a variant's expected efficiency e with its best efficiency B after r rounds
 * under cap c. */
double tail_rate_score(double e, double best, int32_t r, int32_t c);

/* ---- cuts ---- */
/* Cut index of a candidate of n placements (TAIL_CUT_UNCHOSEN: none). group_flags (one int per
 * class, flag_count of them) is the producing class group's, null when the producer is no group;
 * length is the candidate's. */
int32_t tail_cut_index(const tail_piece_t *pieces, int32_t n, int32_t length,
                       const int32_t *group_flags, int32_t flag_count);
/* Step size, layers and the pieces to skip of a tail of sum pieces under the layer limit and
 * the step-size limit (both above 0). */
void tail_cut_plan(int32_t sum, int32_t layer_limit, int32_t step_limit, tail_cut_plan_t *plan);
/* The children a chain builds below its root for a plan's steps and step size. */
int32_t tail_chain_children(int32_t steps, int32_t step_size);
/* The cut choice on the pieces of a candidate: the cut index moved as the plan says, or
 * TAIL_CUT_NONE; *plan gets the plan. */
int32_t tail_cut_choose(const tail_piece_t *pieces, int32_t n, int32_t length,
                        const int32_t *group_flags, int32_t flag_count, int32_t piece_limit,
                        int32_t layer_limit, int32_t step_limit, tail_cut_plan_t *plan);
/* Which variants of a cut to keep, from their best efficiencies sorted highest first: writes
 * the kept indices into kept (room for TAIL_KEEP_LIMIT) and returns how many; *relaxed says
 * whether the band was relaxed. */
int32_t tail_keep_variants(const double *efficiencies, int32_t n, int32_t *kept, int *relaxed);

/* ---- operations on the strategy ---- */
void tail_cut(tail_relayout_strategy_t *strategy, tail_candidate_t *candidate);
void tail_continue(tail_relayout_strategy_t *strategy);
/* Expected efficiencies and rate scores of a list's variants; the dead ones dropped; sorted by
 * rate score, lowest first; the list's best set. */
void tail_lists_refresh(tail_relayout_strategy_t *strategy, variant_list_t *list);
void tail_candidates_rate(tail_relayout_strategy_t *strategy);
void tail_trees_trim(tail_relayout_strategy_t *strategy);
/* The list a continuation takes its variant from: the fresh one when its cost is at most the
 * continued one's; a list without a variant is never taken. NULL when neither has one. */
variant_list_t *tail_continue_list(tail_work_t *work);

/* The hooks of the variant rounds (the strategy's init registers them). */
void tail_cuts_register_hooks(void);

#endif
