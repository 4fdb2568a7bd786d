/*
 * The placement context: everything one nesting thread needs to build layouts by greedy
 * placement: the layout being built, the candidates of the current step, the random seed, the
 * settings of the weighted choice, the position evaluation and the callbacks through which the
 * caller decides when to go on and what to do after each step and placement.
 *
 * The manager owns one context per thread of a run in one array (the first is the main context
 * of its own thread). A context is used by one thread only; the callbacks take the manager's
 * lock when they copy a layout into shared state.
 */
#ifndef QRV_PLACEMENT_CONTEXT_H
#define QRV_PLACEMENT_CONTEXT_H

#include <stdint.h>

#include "candidate_evaluator.h"
#include "class_stats.h"
#include "clib_pool.h"
#include "group_states.h"
#include "os_threads.h"
#include "placement.h"
#include "placement_states.h"
#include "position_evaluator.h"

struct manager_t;
struct solution_t;
struct stencil_set_t;
struct piece_classes_t;

typedef struct placement_context_t placement_context_t;
typedef int (*placement_keep_going_t)(placement_context_t *context);
typedef void (*placement_hook_t)(placement_context_t *context);

/* The blend's parameter p while extra scoring is on: the search block holds no word for it. At
 * 0.1 the blend's lean towards the best score falls to nothing exactly where its last piece ends
 * (half an extent right of the leftmost position), so the value does not jump there; any p above
 * would turn the lean negative before that point. */
#define PLACEMENT_BLEND_PARAMETER 0.1

/* The settings of the weighted choice, copied from the marker parameters' search block at every
 * start, in its order. */
typedef struct placement_settings_t {
    int32_t max_candidates;
    double window_ratio;
    uint32_t alternative_on;
    double alternative_ratio;
    int32_t alternative_probability; /* in 1/10000 */
    double spread_factor;
    uint32_t front_filter_on;
    double weight_exponent;
    uint32_t extra_scoring_on;
    int32_t extra_scoring_min_top;
    double rank_limit; /* x 1000: the largest rank (matching penalty) a position may have */
    double blend_parameter;
} placement_settings_t;

/* Where positions may lie: a length cap (0 none), a minimum x with its flag, and three words for
 * the candidate choosers. */
typedef struct position_restriction_t {
    int32_t length_cap;
    int32_t min_x_on;
    int32_t min_x;
    int32_t words[3];
} position_restriction_t;

/* The candidates of the current step. */
typedef struct placement_candidate_t {
    kind_state_t *type;
    chosen_entry_t *position; /* with its score; 0 makes it ineligible */
} placement_candidate_t;

typedef struct placement_candidate_list_t {
    placement_candidate_t *items;
    int32_t count, capacity;
} placement_candidate_list_t;

/* The section-aware generator's lists: stencil entries, an index by group member and a buffer. */
typedef struct group_candidate_lists_t {
    void **entries;
    int32_t entry_count, entry_capacity;
    int32_t *index;
    int32_t index_count;
    int32_t *buffer;
    int32_t buffer_capacity;
} group_candidate_lists_t;

struct placement_context_t {
    clib_pool_thread_t *thread; /* enabled keeps the run going; its pool leads to the stop flag */
    int32_t reserved;
    placement_hook_t run;
    int32_t owner_words[2];
    int32_t seed; /* seed x 214013 + 2531011, value (seed >> 16) & 0x7fff */
    void *owner;  /* what the callbacks work for: the manager or a search object */
    int32_t marker_width;
    int32_t types_left;
    placement_list_t list; /* the working layout */
    placement_candidate_list_t candidates;
    int32_t eligible_count;
    int32_t window_size;
    double *weights;
    int32_t weight_capacity;
    int32_t widest_extent;
    placement_candidate_t *leftmost;
    placement_settings_t settings;
    group_candidate_lists_t *group_lists; /* only with section groups */
    int32_t first_phase; /* report each placement: call progress, honour stop and pause */
    /* Where the run's first layout stopped laying step-and-repeat copies when its time limit
     * passed (INT32_MAX: it did not): no piece of that layout is laid at or beyond it. */
    int32_t late_grid_cut;
    int32_t new_layout;  /* the last step built a layout to keep (place_candidates_settled) */
    int32_t improved;    /* the step's layout became the manager's best */
    uint32_t time_threads;
    uint32_t collect_pair_stats;
    uint32_t relaxed_retry;
    uint32_t relaxed;
    uint32_t length_rule;
    int32_t limit_step;
    int32_t gap_tolerance;
    struct solution_t *start_solution;
    position_restriction_t restriction;
    int32_t steps_done, steps_started;
    uint32_t length_cap_on;
    int32_t length_cap;
    uint32_t by_group, group_seen;
    int32_t max_group, min_group, current_group;
    struct manager_t *manager;
    os_critical_section_t *manager_lock; /* only with worker threads */
    struct stencil_set_t *stencil_set;
    struct piece_classes_t *piece_classes;
    context_states_t states; /* stencil and kind states, fixed items, bound and choice */
    group_eval_t group_eval;
    group_view_t group_view; /* what the group evaluation reads of this context */
    uint16_t group_tag;
    candidate_evaluator_t evaluator; /* the evaluation driver: tasks, cells, rounds */
    int32_t evaluation_ready;        /* the driver is set up (at the first start) */
    int32_t cached_evaluation;       /* the evaluation word last handed to the evaluators */
    evaluation_frame_t frame;        /* what the driver's position evaluators share */
    struct learnt_start_t *learnt_start; /* the start learnt last (learnt_start.h); null none */
    class_pair_stats_t pair_stats;   /* sized to the piece classes at a collecting start */
    clib_pool_task_t task;    /* the context's task in the manager's placement pool */
    int32_t keep;
    int32_t pending_count;
    int32_t counters[4];
    thread_cpu_time_t time; /* the thread's CPU time around a run */
    placement_hook_t generate;
    placement_keep_going_t continue_test; /* asked before every step; 0 ends the run */
    placement_hook_t after_step;          /* may be null */
    placement_hook_t progress;            /* after every placement of the first phase */
};

/* What a saved layout keeps of the placement states beside its placements. */
typedef struct solution_states_t {
    type_state_entries_t types;
    stencil_state_entries_t stencils;
    group_state_set_t groups;
    segment_lists_t segments;
    int32_t box_words[6]; /* the evaluator's length, box flag and box */
    position_restriction_t restriction;
    int32_t length_limit; /* the layout was made under the running length limit */
} solution_states_t;

/* Copies the context's layout and states into the solution, growing its arrays. 1, or 0 out of
 * memory (the solution then holds a partial copy and must not be restored). */
int solution_save(solution_t *solution, placement_context_t *context);
/* Copies a solution back into the context; type states and group states only when it is not
 * the manager's best solution. 1; 0 out of memory, or when the run stopped before the start's
 * pieces were learnt again (the caller must not lay anything on the context's layout). */
int solution_restore(const solution_t *solution, placement_context_t *context);
/* Grows the context's layout to the solution's count and empties it. 1, or 0 out of memory. */
int placement_context_reserve(placement_context_t *context, const solution_t *solution);

/* Zeroes the context and fills it for the manager on a thread record. 1, or 0 out of memory
 * (placement_context_free then releases what was made). */
int placement_context_init(placement_context_t *context, struct manager_t *manager,
                           clib_pool_thread_t *thread);
/* Sets up the evaluation driver and its tasks when that has not happened yet: at the first
 * start, so that an import starts no evaluation thread. 1, or 0 out of memory. */
int placement_context_evaluation(placement_context_t *context);
/* Frees everything the context owns; the record itself is the manager's. */
void placement_context_free(placement_context_t *context);
/* The same, leaving the record zero-filled. */
void placement_context_release(placement_context_t *context);
/* Resets the context from its start solution before a run of steps. */
void placement_context_start(placement_context_t *context);
/* The run procedure: start, then steps while the thread is enabled and keep going says so. */
void placement_context_run(placement_context_t *context);
/* Copies the search block of the marker parameters. */
void placement_settings_copy(placement_settings_t *settings, const struct marker_params_t *params);

/* 0 when the stop flag is set, else 1 while the clock is below the manager's deadline; a deadline
 * of none never ends the run. */
int keep_going_until_deadline(placement_context_t *context);
/* The continue test the first placement phase installs (the same rule). */
int placement_continue_test(placement_context_t *context);

/* Run presets: owner, time threads, length cap and the three callbacks. The complete engine's
 * callbacks are the manager's; the search modes hand in their own. */
void placement_preset_complete(placement_context_t *context, struct manager_t *manager);
void placement_preset_search_first(placement_context_t *context, void *search,
                                   placement_keep_going_t keep_going, placement_hook_t report);
void placement_preset_search(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t report);
void placement_preset_worker(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t layout_done);
void placement_preset_capped(placement_context_t *context, void *search,
                             placement_keep_going_t keep_going, placement_hook_t layout_done);
void placement_preset_capped_limit(placement_context_t *context, void *search, int32_t cap,
                                   placement_keep_going_t keep_going,
                                   placement_hook_t layout_done);

/* What the candidate evaluator's tasks compute, on the context's evaluation frame: each task
 * carries one position evaluator. Init 1, or 0 out of memory. */
int position_task_init(candidate_evaluator_t *driver, evaluation_task_t *task,
                       clib_pool_thread_t *thread);
void position_task_release(evaluation_task_t *task);
/* The run's switches into the task's pair-cache front. */
void position_task_refresh(evaluation_task_t *task);
/* Updates the task's current kind state with the piece just placed (the frame's routine). */
void position_task_step(evaluation_task_t *task);
/* The step of a check or marking load: the placed piece is only filed. */
void position_check_step(evaluation_task_t *task);
/* The placed piece of the driver's candidate: member 0 sets the frame's placed piece and files
 * its scoring shapes; every member's record points at its scoring shape. */
void position_construction_build(const placement_t *candidate, candidate_construction_t *record,
                                 candidate_evaluator_t *driver, int32_t member);
/* The start of the current kind state's evaluation: its lists emptied, its kind record's
 * limits set from the variant widened by the distance, its pattern lists filled and its
 * boundary candidates made. */
void position_prepare_candidates(context_states_t *states);

/* Sets the driver's evaluation option word, hands it the context's keep switch, clears its
 * task counters and refreshes every task. Nothing before the evaluation is set up: the set-up
 * hands the switch on itself. */
void contexts_reset_evaluation(placement_context_t *context, int32_t option);
/* Forgets every evaluator's current piece. */
void contexts_clear_evaluation(placement_context_t *context);
/* The kind states follow the piece classes' current kind table. 1, or 0 out of memory. */
int context_type_lists_reset(placement_context_t *context);
struct layout_pass_t;
/* Room for n fixed items in the layout pass (capacity doubled until it holds n). 1, or 0 out of
 * memory (the list is unchanged). */
int layout_pass_items_reserve(int32_t n, struct layout_pass_t *pass);

/* The context's random generator: the next value, 0 to 32767. */
int32_t placement_context_random(placement_context_t *context);

#endif
