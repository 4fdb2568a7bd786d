/*
 * The placement step: one complete layout on a placement context. It restores the start
 * solution, then repeatedly turns the feasible positions of every stencil still to place into
 * scored candidates, picks one (by a fixed rule when one stencil is left, by a weighted draw
 * from the context's own seed otherwise), records it and lets the evaluation learn the new
 * piece, until every stencil is finished or the step has to stop. Step-and-repeat stencils are
 * laid out as a grid that grows with the layout's length. The step ends with the layout's
 * efficiency.
 *
 * The choice rules work on a flat view of the candidates (choice_candidate_t) so that they are
 * the same for every generator and can be checked on their own.
 */
#ifndef QRV_PLACEMENT_STEP_H
#define QRV_PLACEMENT_STEP_H

#include <stdint.h>

struct placement_context_t;
struct stencil_record_t;
struct layout_mark_request_t;
struct placement_step_t;

#include "placement_variant.h"

/* Grid placements one step may add at most; a grid with a tiny step would otherwise run away
 * towards the length limit. */
#define PLACEMENT_GRID_CAP 100000
/* The overlaps among its own copies one step's grid may hold at most, counted per copy as the
 * earlier copies whose boxes it can overlap (none for a grid whose steps are at least the
 * item's extents). Each such pair is a walk of the evaluation over both outlines: copies
 * stacked a micrometre apart made every copy meet all the earlier ones. */
#define PLACEMENT_GRID_OVERLAP_CAP 20000

/* What the choice rules read of one candidate. right_extent and end_allowance are the
 * variant's; order is the candidate's place in the generator's list. */
typedef struct choice_candidate_t {
    int32_t x, y;
    int32_t score;
    int32_t rank;
    int32_t right_extent;
    int32_t end_allowance;
    int32_t order;
} choice_candidate_t;

/* The weighted choice's settings (a copy of the context's). */
typedef struct weighted_choice_settings_t {
    double window_ratio;
    uint32_t alternative_on;
    double alternative_ratio;
    int32_t alternative_probability; /* in 1/10000 */
    double spread_factor;
    uint32_t front_filter_on;
    double weight_exponent;
} weighted_choice_settings_t;

/* What the weighted choice leaves for the class statistics: the eligible count, the window and
 * the weights of its candidates (in the sorted order). */
typedef struct choice_result_t {
    int32_t eligible;
    int32_t window_size;
    double *weights; /* capacity entries, grown by doubling */
    int32_t capacity;
} choice_result_t;

/* The context's random generator: advances the seed and returns the drawn value 0..32767. */
int32_t placement_draw(uint32_t *seed);

/* x + extent and the like in 64 bits, saturated to int32. */
int32_t placement_add_saturated(int64_t a, int64_t b);
/* The next length limit after a candidate ending at right_end: right end + trunc(1.1 x limit
 * step), rounded as right end - trunc(limit step x -1.1), saturated. */
int32_t placement_next_limit(int32_t right_end, int32_t limit_step);
/* The layout's efficiency in percent: area / fixed area (fixed length x width / 100) when the
 * marker length is fixed, else area / (length x width / 100); 0 when the divisor is not
 * positive. */
double placement_efficiency(int64_t area, int length_fixed, double fixed_area, int32_t length,
                            int32_t width);

/* Sorts the candidates by score, highest first; equal scores by the smaller right end, then the
 * smaller y, then the candidate order, so a choice never depends on the sort's own order. */
void choice_sort(choice_candidate_t *candidates, int32_t count);
/* The front filter: a candidate too far right of the leftmost (index leftmost, -1 none) drops
 * to score 0. Returns the eligible count (non-zero scores). */
int32_t candidates_filter_front(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                                int32_t widest_extent, const weighted_choice_settings_t *settings);
/* The weighted choice: filters, sorts and draws. Returns the index into the sorted candidates,
 * or -1 when there are none. The seed advances by the draws made. Only the window (and the best
 * candidate, first) is left in sorted order: the candidates past it are in no order. */
int32_t choose_weighted(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                        int32_t widest_extent, const weighted_choice_settings_t *settings, uint32_t *seed,
                        choice_result_t *result);
/* The first candidate (list order) whose used length fits the layout's length, else the one of
 * the smallest used length (the first on ties); -1 when there are none. */
int32_t choose_first_fit(const choice_candidate_t *candidates, int32_t count,
                         int32_t layout_length);
/* The candidate of the smallest rank; ties by the smaller used length with one type left, else
 * by the higher score; then the first seen. -1 when there are none. */
int32_t choose_by_rank(const choice_candidate_t *candidates, int32_t count, int one_type);
void choice_result_free(choice_result_t *result);

/* The length rule's bookkeeping of one step. */
typedef struct length_rule_t {
    int32_t limit;       /* the current length limit */
    int32_t saved_limit; /* the limit at the first overflow of a run of overflows */
    int32_t over;        /* overflows since the last placement within the limit */
    int32_t limit_step;
    int32_t gap_tolerance;
} length_rule_t;

/* Outcome of a candidate under the length rule. */
enum {
    LENGTH_RULE_PLACE = 0,   /* within the limit: place it */
    LENGTH_RULE_RAISED = 1,  /* the limit was raised; the candidate is not placed */
    LENGTH_RULE_RELEASE = 2, /* beyond the gap tolerance: release the section lists, then retry
                                length_rule_raise or stop when there were none */
};
/* Classifies a candidate ending at right_end and raises the limit when it only overflows within
 * the tolerance. */
int length_rule_check(length_rule_t *rule, int32_t right_end);
/* Raises the limit past right_end after an overflow (also after a release). */
void length_rule_raise(length_rule_t *rule, int32_t right_end);

/* One step-and-repeat item of the grid. */
typedef struct grid_item_t {
    int32_t start_y;
    int32_t dx, dy;
    int32_t cursor_x;
    int32_t exhausted;
} grid_item_t;
/* Outcome of grid_item_fill. */
enum {
    GRID_FILL_LATE = -2,    /* place found the run past its time limit */
    GRID_FILL_STOPPED = -1, /* place asked to stop (a stop of the run) */
    GRID_FILL_CAPPED = 0,   /* cap placements were made */
    GRID_FILL_DONE = 1      /* the columns reach the limit, or the item is laid */
};
/* Lays the item's columns up to the limit: each column at cursor x + dx from start y while
 * y < width, one per column when dy = 0; with dx = 0 one column once. place(x, y, user) adds a
 * placement and returns 1, or 0 when the fill has to stop, or -1 when the run is past its time
 * limit (either way the cursor then stays at the column being laid, which may hold part of its
 * copies). At most cap placements are made, and a column is laid whole or not at all: a fill
 * cut short by its cap leaves the cursor at its last whole column, so that no laid layout holds
 * half a column whose rest a later fill would skip. */
int grid_item_fill(grid_item_t *item, int32_t limit, int32_t width, int32_t cap,
                   int (*place)(int32_t x, int32_t y, void *user), void *user);

/* ---- the step's loop ---- */

/* What the step asks of the context it builds a layout on. Optional entries may be null. */
typedef struct step_ops_t {
    void *user;
    int (*stop_requested)(void *user);
    void (*pause)(void *user); /* the pause gate; optional */
    /* Restores the start solution into the working layout; returns the stencils to place and
     * sets the step's right end, length and area to the restored layout's. */
    int32_t (*restore)(void *user, struct placement_step_t *step);
    /* Refreshes the candidates into the step's list (placement_step_reserve, then count);
     * sets *group_seen when a type of the group was met (by-group mode). */
    void (*refresh)(void *user, struct placement_step_t *step, int relaxed, int32_t group,
                    int *group_seen);
    /* The stencil state update of the chosen candidate; 1 when its stencil is finished, -1 when
     * no stencil could take it (the step stops). */
    int (*commit)(void *user, const choice_candidate_t *candidate);
    /* Appends the placement, adds its areas to the layout and hands it to the evaluation;
     * returns the area that counts for the efficiency. */
    int64_t (*place)(void *user, const choice_candidate_t *candidate, uint16_t group_tag);
    /* The shared groups touched by the placement; optional. */
    void (*group_eval)(void *user, const choice_candidate_t *candidate);
    void (*after_placement)(void *user); /* optional */
    void (*per_piece)(void *user);       /* optional */
    /* Empties every type's section list; 1 when some list was not empty. Optional (none). */
    int (*release_sections)(void *user);
    /* Leaves the candidate's kind out of the rest of the step: it ends beyond the length rule's
     * tolerance with no section list left to release, and as the step-and-repeat grid follows
     * the limit it would do so wherever the limit stood. 1 when it was left out; optional (the
     * step then stops). */
    int (*leave_out)(void *user, const choice_candidate_t *candidate);
    void (*fill_grid)(void *user, int32_t limit); /* optional */
    /* The weighted choice's candidates for the class statistics; optional. */
    void (*record_choice)(void *user, const struct placement_step_t *step);
    void (*record_layout)(void *user); /* the finished layout for the class statistics */
    /* The efficiency measured up to a cut of the step's layout, when the manager asks for it:
     * 1 with the efficiency written, 0 for the one over the length or the fixed area. Optional. */
    int (*cut_efficiency)(void *user, const struct placement_step_t *step, double *efficiency);
} step_ops_t;

typedef struct placement_step_t {
    /* settings of the step */
    weighted_choice_settings_t settings;
    uint32_t seed;
    uint32_t relaxed_retry;
    uint32_t length_rule_on;
    uint32_t by_group;
    int32_t min_group, max_group;
    uint32_t report_each;
    uint32_t length_cap_on;
    int32_t length_cap;
    int32_t restriction_cap; /* the position restriction's length cap: a stop still completes */
    uint32_t collect_stats;
    uint16_t group_tag;
    int32_t marker_width;
    uint32_t length_fixed;
    double fixed_area;
    length_rule_t rule;
    /* the candidates of the current choice */
    choice_candidate_t *candidates;
    int32_t count, capacity;
    int32_t leftmost; /* index of the leftmost candidate, -1 none */
    int32_t widest_extent;
    choice_result_t choice;
    /* the layout */
    int32_t types_left;
    int32_t current_group;
    int32_t right_end;
    int32_t length;
    int64_t area;
    int32_t placed;
    /* results */
    uint32_t complete;
    /* The step ended because no piece left had a free position; those pieces stay out. */
    uint32_t no_room;
    double efficiency;
    int32_t steps_started, steps_done;
} placement_step_t;

/* Room for n candidates (doubling from 1024). 1, or 0 out of memory. */
int placement_step_reserve(placement_step_t *step, int32_t n);
void placement_step_free(placement_step_t *step);
/* One step: builds a layout through the operations; returns the complete flag. */
int placement_step_run(placement_step_t *step, const step_ops_t *ops);

/* ---- on a placement context ---- */

/* One placement step: builds a complete layout on the context; returns the complete flag. The
 * context's list counts in `unplaced` the stencils left out for want of a free position. */
int place_candidates(struct placement_context_t *context);
/* One placement step as the runs take it: 1 when its layout may be kept and compared, that is
 * when it is complete or left out only pieces that had no free position; 0 when the step was
 * stopped part-way. */
int place_candidates_settled(struct placement_context_t *context);
/* Flags (unmarked 0) the placements of the result record that fail the position test against
 * the others, each within the manager's x limit. 1, or 0 when the layout could not be loaded. */
int32_t layout_mark_overlaps(struct layout_mark_request_t *request);
/* The step-and-repeat pieces laid on from their cursors in the context's stencil states until
 * their last column starts at or past limit, each learnt by the evaluation as a step lays them;
 * for a layout that grows outside a step (the layout pass listing its items). */
void placement_fill_grid_types(struct placement_context_t *context, int32_t limit);
/* The stencil state update of a placed slot; 1 when the stencil is finished. */
int stencil_state_commit(struct placement_context_t *context, struct stencil_record_t *stencil,
                         uint32_t *slot, int32_t x, int32_t y);

#endif
