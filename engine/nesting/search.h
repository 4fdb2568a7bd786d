/*
 * The timed search: from a first layout it learns how fast the placement contexts make
 * layouts, then repeats steps until its deadline. Each step lets the move chooser pick one of
 * the strategies with one of the options it offers, runs it (rounds of layouts under a CPU
 * budget) and keeps every better layout as the manager's best; between steps the best layout is
 * compacted now and then. At the end the best layout goes into the main context.
 *
 * Clocks are 64-bit milliseconds of the run clock (run_clock_now); CPU times are 100-ns units.
 * Worker threads reach the search only through the keep-going and after-step callbacks, under
 * the manager lock; everything else runs on the nesting thread.
 */
#ifndef QRV_SEARCH_H
#define QRV_SEARCH_H

#include <stdint.h>

#include "search_tally.h"
#include "class_ratio_strategy.h"
#include "extra_scoring_strategy.h"
#include "group_relayout_strategy.h"
#include "placement_context.h"
#include "run_state.h"
#include "search_strategy.h"
#include "strip_renest_strategy.h"
#include "tail_relayout_strategy.h"
#include "window_ratio_strategy.h"

#define SEARCH_GROUP_COUNT 3
#define SEARCH_SCHEDULE1_POINTS 3
#define SEARCH_SCHEDULE2_POINTS 4
#define SEARCH_NO_MOVE 0xFF
#define SEARCH_STATS_FIRST_CAPACITY 1024
#define SEARCH_EFFICIENCY_FIRST_CAPACITY 128
#define SEARCH_ROUND_UNLIMITED 2147483647
/* A compaction between steps may use this much CPU time (100-ns units). */
#define SEARCH_POOL_COMPACTION_BUDGET 50000000
/* A step lets its layouts run on this long whatever its budget says, with the minimum-time flag. */
#define SEARCH_MINIMUM_STEP_MS 1100

/* Defaults of the move chooser's tuning (not in the tuning block): the weight of the
 * upper-confidence bonus, the uses after which an untried offer goes first, the steps without
 * gain after which a strategy yields, the weight and scale (points) of an option's mean gain,
 * and, once every strategy has yielded, the weight of an offer's idle steps and the steps after
 * which that term reaches the weight (it keeps growing beyond); the share of the steps an option
 * may take while other offers stand (when every offer has taken it, the least used goes),
 * counted from the given number of steps on. */
#define SEARCH_CHOOSER_EXPLORATION 0.4
#define SEARCH_CHOOSER_UNTRIED_AFTER 9
#define SEARCH_CHOOSER_STALL_STEPS 5
#define SEARCH_CHOOSER_GAIN_WEIGHT 1.0
#define SEARCH_CHOOSER_GAIN_SCALE 0.2
#define SEARCH_CHOOSER_RETURN_WEIGHT 1.0
#define SEARCH_CHOOSER_RETURN_STEPS 2
#define SEARCH_CHOOSER_SHARE_CAP 0.4
#define SEARCH_CHOOSER_SHARE_AFTER 50
/* 1: the extra-scoring strategy admits nothing on a job without a variant with two distinct
 * matching points (its rank limit reads only the matching penalty); 0: it admits by the top
 * extents alone. */
#define SEARCH_EXTRA_SCORING_MATCHING_ONLY 0
/* 1: an extra-scoring option whose step built only layouts the run had built before (the extra
 * scoring changed nothing) is not offered again, nor, on a job without matching points, where
 * the rank limit reads nothing, the options of its top share; 0: options are kept. */
#define SEARCH_EXTRA_SCORING_DROP_REPEATS 1
/* A step's layout that does not beat the compacted best but whose efficiency comes within this
 * many points of the best's efficiency before compaction (or above it) is compacted after the
 * step, and becomes the best when it then beats it: steps are judged like with like. Negative:
 * never. */
#define SEARCH_NEAR_BEST_MARGIN 0.0

/* Flags of the search. */
enum {
    SEARCH_FLAG_RECORDING = 1u,
    SEARCH_FLAG_MINIMUM_TIME = 2u,
    SEARCH_FLAG_STATS_AFTER_ROUNDS = 4u,
    SEARCH_FLAG_IMPROVED = 8u,
    SEARCH_FLAG_FIRST_LAYOUT = 16u
};

/* Tuning block words of the settings (each double takes two words). */
enum {
    SEARCH_WORD_MARGIN = 10,
    SEARCH_WORD_T1 = 12,
    SEARCH_WORD_T2 = 14,
    SEARCH_WORD_KEPT = 16,
    SEARCH_WORD_NA = 17,
    SEARCH_WORD_NB = 18,
    SEARCH_WORD_S = 19,
    SEARCH_WORD_G = 20,
    SEARCH_WORD_E1 = 22,
    SEARCH_WORD_R1 = 28,
    SEARCH_WORD_C1 = 34,
    SEARCH_WORD_P = 40,
    SEARCH_WORD_PMIN = 42,
    SEARCH_WORD_SCHEDULE1_WEIGHTS = 44,
    SEARCH_WORD_SCHEDULE1_CAPS = 48,
    SEARCH_WORD_SCHEDULE2_WEIGHTS = 50,
    SEARCH_WORD_BASE_VALUES = 56,
    SEARCH_WORD_D = 74,
    SEARCH_WORD_F = 80
};

typedef struct search_settings_t {
    double run_seconds;
    int32_t schedule1_points;
    double schedule1_weights[SEARCH_SCHEDULE1_POINTS - 1];
    int32_t schedule1_caps[SEARCH_SCHEDULE1_POINTS - 1];
    int32_t schedule2_points;
    double schedule2_weights[SEARCH_SCHEDULE2_POINTS - 1];
    int32_t group_count;
    double base_values[SEARCH_GROUP_COUNT][3]; /* strategies 0-2 per group; the others 0 */
    double d_levels[3], f_levels[3];
    int64_t t1, t2; /* CPU budget points, 100-ns units */
    int32_t kept_count;
    int32_t na, nb;
    int32_t sample_count; /* S */
    double weighting;     /* g */
    double e_levels[3];   /* E1 > E2 > E3, percent */
    double r_levels[3];
    double c_levels[3];
    double top_value, least_value; /* P, Pmin */
    double margin;                 /* strategy 0 */
    int32_t strategy0_enabled;
    /* the move chooser */
    double chooser_exploration;
    int32_t chooser_untried_after;
    int32_t chooser_stall_steps;
    double chooser_gain_weight, chooser_gain_scale;
    double chooser_return_weight;
    int32_t chooser_return_steps;
    double chooser_share_cap;
    int32_t chooser_share_after;
    int32_t extra_scoring_matching_only;
    int32_t extra_scoring_drop_repeats;
    double near_best_margin;
} search_settings_t;

/* What the steps of one strategy did, for the move chooser. */
typedef struct search_strategy_steps_t {
    int32_t steps;
    int32_t zero_gain_streak; /* the strategy's last steps in a row that gained nothing */
    int32_t last_step;        /* number of its last step, -1 before its first */
} search_strategy_steps_t;

typedef struct move_stage_row_t {
    int32_t pick_count;
    int32_t picks[STRATEGY_COUNT];
    double value;
} move_stage_row_t;

/* A choice record with the count of its picks in front. */
typedef struct move_choice_t {
    int32_t pick_count;
    strategy_choice_t choice;
} move_choice_t;

typedef struct move_group_t {
    move_stage_row_t stages[SEARCH_SCHEDULE1_POINTS];
    move_stage_row_t *current_stage;
    move_choice_t choices[STRATEGY_COUNT];
    strategy_choice_t *picked;
    int32_t pick_count;
    uint32_t last;
} move_group_t;

typedef struct move_group_table_t {
    move_group_t *items;
    int32_t count;
    int32_t stage_count;
    int32_t choices_per_group;
} move_group_table_t;

typedef struct search_eval_block_t {
    int32_t reference_count; /* na - S */
    double best_efficiency;
    double reference;
    double band_edges[3]; /* B1, B2, B3 */
    double band_widths[3];
    double value_diffs[3]; /* P - C1, C1 - C2, C2 - C3 */
    double level_diffs[3]; /* 100 - E1, E1 - E2, E2 - E3 */
    double reference_diffs[3];
    double d_diffs[3], f_diffs[3];
} search_eval_block_t;

typedef struct search_phase_t {
    int64_t start, end;
} search_phase_t;

typedef struct search_schedule_t {
    int32_t index;
    int32_t phase_count;
    search_phase_t phases[SEARCH_SCHEDULE2_POINTS - 1];
} search_schedule_t;

typedef struct search_stats_buffer_t {
    uint8_t *data;
    int32_t capacity;
    int32_t length;
} search_stats_buffer_t;

typedef struct efficiency_list_t {
    double *items;
    int32_t count;
    int32_t capacity;
    double last; /* the last estimate */
} efficiency_list_t;

struct search_t {
    int32_t search_word;
    int32_t stand_alone;
    manager_t *manager;
    void *class_stats;
    layout_pool_t *layout_pool;
    int32_t strategy_indices[7];
    class_ratio_strategy_t class_ratio;
    group_relayout_strategy_t group_relayout;
    window_ratio_strategy_t window_ratio;
    extra_scoring_strategy_t extra_scoring;
    tail_relayout_strategy_t tail_relayout;
    strip_renest_strategy_t strip_renest;
    search_strategy_t *strategies[8];
    int32_t strategy_count;
    search_settings_t settings;
    search_stats_buffer_t stats;
    search_strategy_steps_t strategy_steps[STRATEGY_COUNT];
    move_group_table_t groups;
    move_group_t *chosen_group;
    search_strategy_t *chosen_strategy;
    search_eval_block_t eval;
    search_schedule_t schedule1, schedule2;
    int64_t start_clock, deadline;
    /* CPU budget and round counters */
    int64_t budget; /* -1: not learned */
    int64_t saved_budget;
    const int64_t *budget_limit; /* the limit of the current round run; null = none */
    int64_t cpu_now, cpu_offset, cpu_used, previous_cpu_used;
    int64_t round_start, round_end;
    int64_t minimum_time_end;
    int32_t round_limit, rounds;
    /* What the tail strategy's variant rounds share: the length a layout must stay below and the
     * rounds a continuation may make. */
    int32_t length_cap, variant_round_cap;
    int32_t layouts;
    int64_t counter_sums[2]; /* performance counter: this round, all rounds */
    int64_t cpu_sum;
    double best_estimate;
    int64_t next_compaction;
    int32_t best_length;
    int32_t steps;
    uint32_t flags;
    double regression[4]; /* slope, intercept, A1, A2 */
    efficiency_list_t efficiencies;
    /* The per-group searches: the first group's search holds the number of groups; a search
     * that takes turns with others resumes from the clock at which it paused (0: running). */
    int32_t search_count;
    int64_t pause_stamp;
    /* What the search did since its last step line (its layouts are counted in every run). */
    search_tally_t tally;
    /* The efficiency the best layout had before it was compacted (-1 before the first), and the
     * step's best layout that did not beat the best but came within the margin of that
     * efficiency (count 0: none); written under the contexts' lock. */
    double best_raw_efficiency;
    placement_list_t near_best;
};

/* ---- life cycle and run ---- */
/* Fills a zero-filled record. 1, or 0 out of memory (what was made is freed again). */
int search_init(search_t *search, manager_t *manager);
/* Frees what the search owns, not the record, and clears the manager's links to it. */
void search_free(search_t *search);
/* The search the nesting thread runs; search_run and the callbacks reach it here. */
search_t *search_current(void);
void search_set_current(search_t *search);
/* Runs the current search (words 0, 5 and 7 around it). */
void search_run(void);

int search_prepare(search_t *search);
void search_reset(search_t *search);
/* The first layout (the manager's first phase); 1 when it ended past the run's time limit,
 * which the run then says (search_note_late_first_layout). */
int search_first_layout(search_t *search);
/* 1 when a timed run is past its time limit, measured from its start. */
int search_run_past_limit(const manager_t *manager);
/* The manager's main phase: its main context lays the run's first layout. With ends_when_late
 * (a first layout after which a late run ends), a timed run's layout stops laying step-and-repeat
 * grids at the run's limit and is cut where their copies are missing. */
void search_run_main_phase(manager_t *manager, int ends_when_late);
/* search_run_past_limit, and when it is 1 the run says so once, in the nesting log and on
 * standard error, as a first layout that was not ready in time. */
int search_note_late_first_layout(manager_t *manager);
/* Said on standard error by the run's limit watch when a timed run's limit passes before its
 * first layout has ended: the user learns at once why the run goes on, and which piece holds it
 * when the layout is working out a piece's pairs. Nothing once the first layout has ended. */
void search_note_limit_passed(manager_t *manager, double limit);
/* The seconds of limit a search begun now may take, out of `seconds`: a run in mode 2 (the
 * program's own timed run) or 3 counts its limit from the run's start, so what the first layout
 * took is taken off, leaving at least SEARCH_MINIMUM_SECONDS; other modes keep `seconds`. */
#define SEARCH_MINIMUM_SECONDS 1.0
double run_limit_seconds_left(const manager_t *manager, int32_t run_mode, double seconds);
void search_loop(search_t *search);
int search_start(search_t *search);
int search_calibrate(search_t *search);
void search_plan(search_t *search);
int search_step(search_t *search);
int search_choose_move(search_t *search);

/* ---- settings, schedules, valuation ---- */
/* The settings from the marker parameters (tuning block, run seconds; the defaults when the
 * block is missing), then the evaluation block's differences. */
void search_settings_read(search_settings_t *settings, const marker_params_t *params);
void search_settings_derive(search_t *search);
/* Phases of trunc(seconds x weight) seconds, capped, at least 1 s each, from start. */
void schedule_build(int64_t start, search_schedule_t *schedule, const double *weights,
                    const int32_t *caps, double seconds);
/* Milliseconds of a seconds value: NaN and negatives count 0, large values saturate. */
int64_t search_seconds_to_ms(double seconds);
/* start + ms, saturated. */
int64_t search_clock_add(int64_t start, int64_t ms);
void search_bands_update(search_t *search);
/* 1 when the option may be offered; its value in *value (Pmin / 2 when not). */
int option_value(search_t *search, const strategy_option_t *option, double *value);
/* Score estimate of the current run's efficiency list (sorted highest first). */
double search_estimate(search_t *search);
double search_seconds_left(const search_t *search);
double counter_seconds(int64_t ticks);

/* ---- statistics record and move chooser ---- */
/* Serialises the move groups (clearing their picked choices) and appends the cost settings.
 * 1, or 0 out of memory. */
int move_stats_serialise(search_t *search);
int search_stats_append_settings(search_t *search);
/* The steps section: a byte with the choice count c; int32 total steps; per strategy up to c
 * int32 steps, zero-gain streak and last step; then per group and choice the int32 gain of the
 * offered option in millionths of a point (0 when nothing is offered); then per group and choice
 * the int32 number of the offered option's last step (-1 when it has none or nothing is
 * offered). */
int search_stats_append_steps(search_t *search);
/* After a step of strategy `strategy` with `option` that added `gain` points to the best
 * efficiency (0 when it added nothing): the option's gain and last step, the strategy's counts.
 * Called before the search's step count moves on. */
void search_step_account(search_t *search, int32_t strategy, strategy_option_t *option,
                         double gain);
/* The chooser answers a byte: low four bits the group, high four bits the strategy. The
 * settings give it its tuning. */
typedef uint8_t (*search_move_chooser_fn)(const uint8_t *record, int32_t length,
                                          const search_settings_t *settings);
/* An upper-confidence choice over the offers (value above 0): an offering strategy without
 * steps goes first; a strategy whose last stall-steps steps gained nothing yields while another
 * offering one has not stalled; each offer scores min(1, value / P) + gain weight x
 * min(1, mean gain / gain scale) + exploration x sqrt(ln(total steps + 1) / (uses + 1)); when the
 * best is an option used untried-after times or more, the best untried offer of any strategy
 * goes instead. Once every offering strategy has stalled, each offer also scores return weight x
 * idle / return steps, idle being the mean of the steps since its option last ran (an untried
 * option counts from its strategy's last step) and the steps since its strategy last ran: what
 * has stood idle comes back, so a long run keeps trying every strategy and its options.
 * Equal scores go to the strategy whose last step is the oldest, then fewer uses, the lower
 * group, the lower index. SEARCH_NO_MOVE when nothing is offered or the record is short. The answer
 * is a function of the record and settings alone. */
uint8_t search_move_chooser_default(const uint8_t *record, int32_t length,
                                    const search_settings_t *settings);
void search_set_move_chooser(search_move_chooser_fn chooser);
void move_groups_reset(search_t *search);
void move_groups_set_weights(search_t *search);

/* ---- rounds and CPU budget ---- */
/* The manager's collect-pair-statistics flag lives in the contexts (each copies the main
 * context's at load): read from the main context, written into every context. */
uint32_t search_collecting(const search_t *search);
void search_set_collecting(search_t *search, uint32_t on);
/* Merges every context's pair statistics into the main context's, points the class statistics
 * at them and evaluates them. 1, or 0 when the evaluation failed; 1 with nothing to evaluate
 * (class statistics off, or no collecting start yet). */
int search_evaluate_pair_stats(search_t *search);
/* Test seam: replaces the merge and evaluation above (null restores). */
typedef int (*search_pair_stats_fn)(search_t *search);
void search_set_pair_stats_evaluator(search_pair_stats_fn evaluator);
int search_rounds(search_t *search);
/* One round of every context (on the pool when it has workers, else the main context on this
 * thread), the thread CPU readings counting from its start; its performance-counter ticks go
 * into the counter sums. CPU used is left as it is. */
void search_contexts_round(search_t *search);
void search_rounds_raw(search_t *search, int account);
void search_round_deadline(search_t *search, double seconds);
void search_cpu_update(search_t *search, int add);
int search_may_continue(search_t *search);
/* A strategy's round under its lock: `allowed` decides with this round's CPU counted in, which
 * is taken back afterwards (the strategy's budget counts rounds, not their CPU); a granted
 * round is counted. NULL lock: no locking. */
int search_budgeted_round(search_t *search, struct os_critical_section_t *lock,
                          int (*allowed)(search_t *search, const void *arg), const void *arg);
int search_keep_going_first(placement_context_t *context);
int search_keep_going(placement_context_t *context);
void search_step_report(placement_context_t *context);
/* The layout's producer is the chosen option (also of the manager's best when it improved);
 * a complete layout is offered to the layout pool. */
void search_record_layout(search_t *search, placement_list_t *layout, int complete, int improved);
/* 1 when a complete layout that did not beat the best (efficiency `best`, `best_raw` before it
 * was compacted; -1: not known) is to be compacted after the step: its efficiency comes within
 * the margin of best_raw and beats the step's near-best layout so far (`near_best`; -1 for
 * none), and it is not the best itself. */
int search_near_best_wanted(double efficiency, double best_raw, double best, double near_best,
                            double margin);
/* Compacts the step's near-best layout, which becomes the best when it then beats it; 1 when it
 * did. */
int search_compact_near_best(search_t *search);
void efficiency_record(search_t *search, double efficiency);
int search_deadline_gate(search_t *search);
/* Learns the budget from CPU used u with n layouts when it is due; see search_keep_going_first. */
void search_budget_learn(search_t *search, int64_t used, int32_t layouts);
/* The regression line of the budget rule from T1, T2, na and nb. */
void search_budget_regression(search_t *search);

/* Test seams: the evaluator threads' CPU time (now and the part spent on pair relations), the
 * loop a context runs in a round, and the process clock (run_clock_set_hook). Null restores. */
typedef void (*search_cpu_source_fn)(search_t *search, int64_t *now, int64_t *offset);
void search_set_cpu_source(search_cpu_source_fn source);
typedef void (*search_context_loop_fn)(placement_context_t *context);
void search_set_context_loop(search_context_loop_fn loop);

/* 1 when a type state of the manager's working solution has a slot in a section group or is
 * a cluster's: the search then tries the order modes at calibration. */
int search_types_grouped(const manager_t *manager);
/* Test seam: told each order mode the calibration tries, before its rounds (null restores). */
typedef void (*search_order_mode_fn)(const search_t *search, int32_t mode);
void search_set_order_mode_observer(search_order_mode_fn observer);

/* ---- compaction during the search ---- */
void search_compaction_plan(search_t *search);
void search_compaction_check(search_t *search);
void search_compact_best(search_t *search);
/* The compaction of the layout pool's best layouts within a CPU budget (100-ns units), ending at
 * the search's deadline; its status, COMPACTION_REFUSED without a compaction context. */
int32_t search_pool_compaction(search_t *search, int64_t budget);

#endif
