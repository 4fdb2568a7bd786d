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
struct layout_mark_request_t;

/* A candidate whose right end lies beyond this ends the step: the main fabric limits stop one
 * below it, and the length arithmetic stays clear of int32 overflow. */
#define PLACEMENT_POSITION_LIMIT 1500000000
/* Grid placements one step may add at most; a grid with a tiny step would otherwise run away
 * towards the length limit. */
#define PLACEMENT_GRID_CAP 100000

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
typedef struct choice_settings_t {
    double window_ratio;
    uint32_t alternative_on;
    double alternative_ratio;
    int32_t alternative_probability; /* in 1/10000 */
    double spread_factor;
    uint32_t front_filter_on;
    double weight_exponent;
} choice_settings_t;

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
                                int32_t widest_extent, const choice_settings_t *settings);
/* The weighted choice: filters, sorts and draws. Returns the index into the sorted candidates,
 * or -1 when there are none. The seed advances by the draws made. */
int32_t choose_weighted(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                        int32_t widest_extent, const choice_settings_t *settings, uint32_t *seed,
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
/* Lays the item's columns up to the limit: each column at cursor x + dx from start y while
 * y < width, one per column when dy = 0; with dx = 0 one column once. place(x, y, user) adds a
 * placement; at most cap placements are made (then 0 is returned, else 1). */
int grid_item_fill(grid_item_t *item, int32_t limit, int32_t width, int32_t cap,
                   void (*place)(int32_t x, int32_t y, void *user), void *user);

/* ---- on a placement context ---- */

/* One placement step: builds a complete layout on the context; returns the complete flag. */
int place_candidates(struct placement_context_t *context);
/* Extends every step-and-repeat item of the context to its length limit. */
void placement_fill_grid_types(struct placement_context_t *context);
/* The stencil state update of a placed candidate; 1 when the stencil is finished. */
int stencil_state_commit(struct placement_context_t *context, const void *candidate);
/* Flags the placements of the result record that fail their position test. 1 on success, 0 when
 * the layout could not be loaded. */
int32_t layout_mark_overlaps(struct layout_mark_request_t *request);

#endif
