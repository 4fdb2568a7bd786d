/*
 * The compaction context: one per engine, with the run record every compaction works on. A
 * caller (the compaction operations of the table, the search, the piece-subset code) sets the
 * operation and the modes, points the run at a layout and calls an entry:
 *
 *   optimise_layout        one compaction pass (operations 0 to 3)
 *   optimise_layout_step   one legalisation pass (operations -1, -2)
 *   optimise_layout_until  legalisation that searches the length weight until the deadline
 *   compaction_pool_run    compacts the best layouts of a layout pool within a CPU budget
 *
 * The entries compact a copy of the caller's layout and copy it back only when the pass wrote
 * its result, so a pass that fails half-way leaves the caller's layout as it was.
 *
 * Threads: a compaction runs on the thread that calls the entry, and nothing here is locked. A
 * stop may come from any thread (compaction_request_stop): it only raises an atomic flag and the
 * run's status; each solver reads the flag after every iteration.
 */
#ifndef QRV_COMPACTION_H
#define QRV_COMPACTION_H

#include <stdint.h>

#include "geometry_core.h"
#include "lp_solver.h"
#include "os_threads.h"
#include "placement.h"

struct manager_t;
typedef struct compaction_t compaction_t;
typedef struct model_t model_t;
typedef struct stencil_set_t stencil_set_t;
typedef struct piece_classes_t piece_classes_t;
typedef struct pair_cache_t pair_cache_t;
typedef struct subset_context_t subset_context_t;
struct layout_pool_t;
struct overlap_parameters_t;
struct pair_cache_t;

/* Operations. */
enum {
    COMPACTION_LENGTH = 0,
    COMPACTION_ACROSS_LOW = 1,
    COMPACTION_ACROSS_HIGH = 2,
    COMPACTION_LEAST_DEVIATION = 3,
    COMPACTION_LEGALISE = -1,
    COMPACTION_LEGALISE_WEIGHTED = -2
};

/* Run statuses and entry results. */
enum {
    COMPACTION_OK = 0,
    COMPACTION_STOPPED = 3,
    COMPACTION_BUDGET_SPENT = 6,
    COMPACTION_EMPTY = -1,
    COMPACTION_PROVISIONAL = -2, /* optimise_layout: provisional pieces; passes: not legal */
    COMPACTION_REFUSED = -3,     /* also: inconsistent matchings or sections */
    COMPACTION_REPEAT = -5,
    COMPACTION_NOT_LEGAL = 101 /* optimise_layout's answer for a pass that ended -2 */
};

#define COMPACTION_FIRST_CAPACITY 512
#define COMPACTION_ROWS_PER_COLUMN 32
#define COMPACTION_DIRECTIONS 12
/* Kinds of layout producers counted by the pool batch; 8 stands for none. */
#define COMPACTION_KINDS 9

/* What a compaction entry hands the compaction context before it runs. */
typedef struct compaction_request_t {
    int32_t operation;
    int32_t subset_mode;
    placement_list_t *target;
    double mixing;
    int64_t deadline;       /* run clock milliseconds; INT64_MAX: none */
    int32_t clear_progress; /* clear the two progress counters */
    int64_t cpu_budget;     /* 100-nanosecond units of thread CPU time; 0: none */
    int64_t second_budget;
    /* The length no piece may end beyond (the table's limited compactions); 0: none. */
    int32_t length_cap;
    /* A group laid after others: no piece may be moved to begin left of min_x. */
    int32_t min_x_on, min_x;
} compaction_request_t;

/* Thread CPU time a budgeted compaction may use: 5 seconds in 100-nanosecond units. */
#define COMPACTION_CPU_BUDGET 50000000LL

/* The compaction budget scaled by a factor: truncated, held within int64, 0 for NaN or below 0. */
int64_t compaction_budget_scaled(double factor);

/* A growable int list. */
typedef struct compaction_int_list_t {
    int32_t *items;
    int32_t count;
    int32_t capacity;
} compaction_int_list_t;

/* The section settings the compaction reads and writes back. */
typedef struct compaction_sections_t {
    int32_t sections;
    int32_t gap;
    int32_t per_group;
} compaction_sections_t;

/* What the pool batch tells the search: two result words, cleared when there was nothing to
 * compact, and the efficiency threshold of each producer kind. */
typedef struct search_summary_t {
    int32_t result_words[2];
    double class_thresholds[COMPACTION_KINDS];
} search_summary_t;

/* The overlap test record handed to the pair-relation tests of the separation constraints. */
typedef struct compaction_overlap_test_t {
    int32_t d, d_plus_1;
    uint8_t *buffer; /* 1024 bytes */
    int32_t *ints;   /* 256 entries */
    int32_t count, capacity;
    int32_t minus_d_plus_1;
    void *relation;
} compaction_overlap_test_t;

typedef struct compaction_section_order_t {
    int32_t x;
    int32_t section;
} compaction_section_order_t;

typedef struct compaction_run_t {
    int32_t batch_count;
    lp_solver_t *solver;
    void *pair_evaluator;
    void *pair_front; /* the pair context used to look relations up */
    struct manager_t *manager;
    compaction_sections_t *section_block;
    model_t *model;
    stencil_set_t *stencil_set;
    piece_classes_t *piece_classes;
    struct pair_cache_t *pair_cache;
    void *group_table;
    struct overlap_parameters_t *overlap;
    int32_t rows_per_column;
    placement_list_t *layout; /* what the pass reads at set-up and writes back at its end */
    placement_t *placements;
    placement_t *placement_scratch;
    int32_t piece_count, capacity;
    int32_t start_right_end;
    int32_t right_end;
    int32_t marker_width;
    int32_t reference_piece; /* -1: none */
    compaction_int_list_t provisional;
    int32_t largest_bound;
    int32_t left_limit, right_limit;
    int32_t iteration_count;
    os_atomic_int32_t status;
    double objective;
    int32_t *x_bounds, *y_bounds;
    double *iteration_values; /* iteration limit + 1 */
    double best_value;
    point_t *positions;
    point_t *order_scratch;
    point_t *previous_positions;
    point_t *best_positions;
    point_t *far_corners;
    point_t *previous_far_corners;
    int32_t grown;
    int32_t overlapping_pairs;
    int32_t legalise_continue;
    uint8_t *kinds;             /* 0 grid placement, 1 movable, 2 fixed */
    uint8_t *provisional_marks; /* 1 for the pieces of the provisional list */
    uint8_t *pair_relations;    /* capacity x capacity: 0, 1 collected, 2 frozen, 255 excluded */
    uint8_t *pair_overlaps;     /* capacity x capacity */
    void *separation_rings;
    int32_t reach_box[3];
    int32_t row_columns[8];
    point_t *reference_positions;
    point_t *reference_offsets;
    uint8_t legalised;
    int32_t matched_movable_count, movable_count;
    void *x_matching_groups, *y_matching_groups;
    uint8_t *x_group_counts, *y_group_counts;
    point_t *width_bands;
    int32_t movable_first, movable_end, window_first, window_end;
    int32_t next_section_piece;
    int32_t window_count, window_index, pieces_per_window;
    uint8_t section_ordered, sorted;
    int32_t window_continues;
    int32_t *order_map;
    point_array_t section_extents;
    compaction_section_order_t *section_order;
    int32_t section_order_count, section_order_capacity;
    uint8_t *section_flags;
    int32_t section_flags_length;
    int16_t *section_groups;
    int32_t section_group_count;
    point_array_t section_group_extents;
    int32_t section_limits[7];
    point_t *sort_points;
    uint8_t *sort_bytes;
    placement_t *sort_placements;
    int32_t saved_sections;
    int32_t low_fixed_piece;
    point_array_t excluded_pairs; /* pairs never constrained, (i, j) */
    int32_t (*left_edge)(const struct compaction_run_t *run, int32_t piece);
    int32_t (*right_edge)(const struct compaction_run_t *run, int32_t piece);
    /* Set by a pass that wrote its positions into the layout; the entry then hands the layout
     * back to its caller. */
    int32_t written_back;
    struct compaction_t *owner;
} compaction_run_t;

typedef struct compaction_t {
    struct overlap_parameters_t *overlap;
    struct manager_t *manager;
    double secondary_factor; /* scales the primary CPU budget into the secondary one */
    compaction_sections_t *section_block;
    const void *marker_options; /* the manager's marker_params_t */
    compaction_overlap_test_t overlap_test;
    void (*batch_task)(struct compaction_t *compaction);
    compaction_run_t run;
    int64_t cpu_budget;
    int64_t secondary_budget;
    int64_t cpu_used;
    int64_t pair_time;
    int64_t deadline; /* run clock milliseconds; INT64_MAX none */
    void *batch_argument;
    int32_t operation;
    int32_t length_cap; /* the request's: every right limit at most this; 0 none */
    int32_t min_x_on, min_x; /* the request's: every left limit at least min_x when on */
    int32_t subset_mode;
    int32_t keep_x_reference, keep_y_reference;
    int32_t budget_mode;
    int32_t batch_flag;
    int32_t initial_move_bound; /* 20000 */
    int32_t iteration_limit;    /* 20 */
    int32_t gain_threshold;     /* 100 */
    int32_t minimum_move_bound; /* 10000 */
    int32_t maximum_move_bound; /* 1000000 */
    double grow_ratio;          /* 0.2 */
    double shrink_ratio;        /* 0.5 */
    double bound_factor;        /* 2.0 */
    int32_t direction_count;    /* 12 */
    int32_t window_size;        /* 200 pieces */
    double length_weight;       /* 0.8 */
    double *direction_cosines, *direction_sines;

    /* Beside the record's own fields: */
    lp_solver_t solver;        /* the run's holder */
    os_atomic_int32_t stop;    /* raised by compaction_request_stop */
    compaction_sections_t own_sections; /* the section block when the manager has none */
    search_summary_t summary;
    struct layout_pool_t *batch_pool;  /* the pool of the batch under way */
    placement_list_t work_layout;      /* the copy an entry compacts */
    placement_list_t until_input;      /* optimise_layout_until's copy of the input */
    placement_list_t until_scratch;    /* and the layout each of its attempts works on */
    compaction_int_list_t until_provisional;
    /* The calling thread's CPU time, counted when the pool-thread list does not hold it. */
    thread_cpu_time_t caller_time;
    int32_t caller_counted;
    /* The run clock: the OS layer's milliseconds unless a test replaces it. */
    int64_t (*run_milliseconds)(void);
    /* The passes of a run (set-up, compaction, legalisation): they answer -3 until the passes
     * land; tests replace them. */
    int32_t (*setup)(compaction_run_t *run);
    int32_t (*compaction_pass)(compaction_run_t *run);
    int32_t (*legalise_pass)(compaction_run_t *run);
} compaction_t;

/* ---- the context ---- */

/* Creates the context with its defaults and direction tables, the run record with room for 512
 * pieces linked to the manager's modules (the manager may be NULL in tests). NULL when out of
 * memory. */
compaction_t *compaction_create(struct manager_t *manager);
/* Frees the tables, the run's arrays and the context; NULL is accepted. */
void compaction_free(compaction_t *compaction);
/* Gives every per-piece array of the run room for `capacity` pieces (zeroed). 1, or 0 when out
 * of memory (the run keeps its old arrays). */
int compaction_run_init(compaction_run_t *run, int32_t capacity, int32_t iteration_limit);
void compaction_run_free(compaction_run_t *run);
/* The run's links to the manager's modules. */
void compaction_link_modules(compaction_t *compaction);

/* Takes over what a compaction entry of the table or the search hands over: operation, modes,
 * length weight, deadline and budgets, the layout to compact. A request without a CPU budget is
 * a compaction of the table: it clears an earlier stop. */
void compaction_configure(compaction_t *compaction, const struct compaction_request_t *request);
/* Raises the stop and sets the run's status to 3; any thread, never waits. */
void compaction_request_stop(compaction_t *compaction);
/* Clears the stop (a nesting start). */
void compaction_clear_stop(compaction_t *compaction);
/* Pieces the layout pass found marked: they make up the provisional list. */
void compaction_provisional_clear(compaction_t *compaction);
int compaction_provisional_add(compaction_t *compaction, int32_t piece);
/* Empties the provisional and the excluded-pair lists. */
void compaction_clear_deferred_marks(compaction_t *compaction);
/* The factor of the secondary CPU budget. */
double compaction_budget_factor(const compaction_t *compaction);

/* ---- entries ---- */

int32_t optimise_layout(compaction_t *compaction);
int32_t optimise_layout_step(compaction_t *compaction);
int32_t optimise_layout_until(compaction_t *compaction);

/* ---- the pool batch ---- */

/* Compacts the best layouts of the pool (the manager's when NULL) within the budget. The search
 * summary and the pool's lists and records tell the outcome. */
void compaction_pool_run(compaction_t *compaction, struct layout_pool_t *pool, void *search,
                         int64_t budget);
/* Chooses lists A and B of the pool (see compaction_pool_run) and stores the kind thresholds in
 * the summary. */
void compaction_select_layouts(compaction_t *compaction, struct layout_pool_t *pool);
void compaction_batch_prepare(compaction_t *compaction, struct layout_pool_t *pool, void *search);
void compaction_batch_entry(compaction_t *compaction);
void compaction_batch_task(compaction_run_t *run);

/* ---- the CPU budget ---- */

/* Snapshots the pool threads' CPU times; zeroes the pair-time counters. */
void workers_sample_times(struct manager_t *manager);
void workers_reset_counters(struct manager_t *manager);
/* Starts a budget on the context: both lists as above, and the calling thread when the pool
 * list does not hold it; used 0; the secondary budget is budget x factor. */
void compaction_budget_start(compaction_t *compaction, int64_t budget);
/* Pair time and used time (pool threads and the calling thread since the start, less the pair
 * time). */
void compaction_budget_update(compaction_t *compaction);
/* In budget mode: updates the used time and sets the status to s when the stop is raised or
 * the budget is spent. 1 when it set the status. */
int compaction_budget_check(compaction_run_t *run, int32_t s);
int compaction_budget_spent(const compaction_t *compaction);
/* Before a solve: in budget mode the solver's time limit becomes what is left of the budget;
 * with nothing left the run's status becomes 6 and 0 is returned (the solve must not run: a
 * limit of nothing would read as none). Outside budget mode the solve has no limit. 1 when the
 * solve may run. */
int compaction_apply_time_limit(compaction_run_t *run);
int compaction_secondary_spent(const compaction_t *compaction);
int64_t pool_thread_times_total(struct manager_t *manager);
int64_t time_counters_sum(struct manager_t *manager);
/* 1 when a (low word, high word) is greater than b, both signed 64-bit values. */
/* 1 when the calling thread is one of the pool threads whose times the budget counts. */
int compaction_caller_in_pool(const compaction_t *compaction);
int int64_greater(uint32_t a_low, int32_t a_high, uint32_t b_low, int32_t b_high);

/* The context of the run record. */
compaction_t *compaction_of(compaction_run_t *run);

/* 1 once the context's own stop is raised; in budget mode (inside a run) also on the run's stop.
 * Cheap enough for the inner loops of a pass, which read it every COMPACTION_STOP_STEPS steps. */
int compaction_stop_raised(const compaction_t *compaction);
#define COMPACTION_STOP_STEPS 16

#endif
