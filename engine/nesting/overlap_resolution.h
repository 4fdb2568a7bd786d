/*
 * Overlap resolution: pieces the caller moved by hand in a finished layout (placements left
 * unfixed in the result record) are tested where they stand and, when they overlap or leave the
 * marker, moved to the nearest legal position within a search radius: the contact positions with
 * the placed pieces near them, the positions on their pattern lines, samples along the edges of
 * their pair relations, or a slide along a direction the caller gives. The outcome goes back into
 * the result record: the position, the legal flag (`unmarked`) and the fixed flag.
 *
 * One context per manager, reused by every call; it runs on the caller's thread, on the main
 * placement context's first position evaluator, while no nesting thread is active.
 */
#ifndef QRV_OVERLAP_RESOLUTION_H
#define QRV_OVERLAP_RESOLUTION_H

#include <stdint.h>

#include "position_evaluator.h"
#include "result.h"

struct manager_t;
struct stencil_record_t;
struct orientation_entry_t;

/* What an overlap check hands the overlap evaluation. */
typedef struct overlap_check_settings_t {
    double distance;
    int64_t distance_squared;
    int32_t reference_x, reference_y;
    /* 0 or 1: options a, b, c, d, e, f, the reference mode twice, option g */
    int32_t switches[9];
} overlap_check_settings_t;

/* What the overlap marking works on. */
typedef struct layout_mark_request_t {
    result_t *result;
    int32_t value;
    struct manager_t *manager;
} layout_mark_request_t;

/* One alternative of a row to position: its variant at the caller's reference point, and its
 * own evaluation record (the placed pieces as this variant sees them). */
typedef struct overlap_item_t {
    const struct orientation_entry_t *entry;
    placement_variant_t *variant;
    kind_state_t *state; /* its kind's state: the pattern lists; null without a kind */
    eval_piece_t *piece; /* owned */
    int32_t x, y;
} overlap_item_t;

/* One result row to position. */
typedef struct overlap_group_t {
    result_placement_t *placement;
    overlap_item_t *items;
    int32_t count, capacity;
    int32_t box[4]; /* min x, min y, max x, max y of the alternatives */
} overlap_group_t;

typedef struct overlap_candidate_t {
    int32_t x, y;
    const placed_relation_t *near; /* the placed piece it touches, or null */
    int32_t tag;
    int64_t distance_sq; /* from the item's own position */
} overlap_candidate_t;

/* A crossing of the directed search's path: t runs from 0 at the start to 1 at the end. */
typedef struct overlap_crossing_t {
    int32_t x, y;
    double t;
} overlap_crossing_t;

/* One member of what is moved: the item alone (offset 0), or in block mode each group's first
 * item with its offset from the selection's corner (up to the whole 32-bit range, so 64-bit). A
 * position is free when every member is. */
typedef struct overlap_block_member_t {
    overlap_group_t *group;
    overlap_item_t *item;
    int64_t dx, dy;
} overlap_block_member_t;

typedef struct overlap_block_t {
    overlap_block_member_t *members;
    int32_t count, capacity;
    int32_t box[4];
    int64_t area;
} overlap_block_t;

typedef struct overlap_context_t {
    overlap_group_t *groups;
    int32_t group_count, group_capacity;
    int32_t selection[4];
    overlap_group_t *current_group;
    overlap_item_t *current_item;
    /* What moves: the members and the position searched from (the item's reference point, or
     * the selection's corner in block mode). */
    overlap_block_member_t *members;
    int32_t member_count;
    overlap_block_member_t single;
    int32_t item_x, item_y;
    const placed_relation_t **near;
    int32_t near_count, near_capacity;
    double radius;
    int64_t radius_sq;
    overlap_candidate_t *candidates;
    int32_t candidate_count, candidate_capacity;
    int64_t best_distance_sq;
    int32_t best_score;
    int32_t best_x, best_y;
    int32_t found;
    /* options */
    int32_t in_place, edge_sampling, shift_into_marker, layout_option, matching_check;
    int32_t block_mode, keep_block, directed, x_limit_check, fixed_step;
    int32_t matching_tolerance; /* thousandths of a degree */
    overlap_block_t block;
    /* the directed search */
    point_t segment_start, segment_end;
    int32_t segment_min_x, segment_max_x, segment_min_y, segment_max_y;
    int64_t segment_dx, segment_dy;
    overlap_crossing_t *crossings;
    int32_t crossing_count, crossing_capacity;
    int32_t reference_x, reference_y;
    int32_t x_limit_low, x_limit_high;
    int32_t excess[3]; /* below, above, left of the allowed ranges */
    struct manager_t *manager;
    position_evaluator_t *evaluator; /* for the current call */
} overlap_context_t;

/* A zeroed context with its first lists; NULL when out of memory. */
overlap_context_t *overlap_context_create(struct manager_t *manager);
/* Frees the groups with their items and records, then the group array. */
void overlap_context_free_workers(overlap_context_t *context);
/* Frees the workers, the lists and the context (NULL is ignored). */
void overlap_context_free(overlap_context_t *context);

/* Gathers the rows to position from the layout pass's unpositioned placements (called by its
 * check load): one group per row, from the first instance shape that has one. 0 when no group
 * was made, else 1 (the selection then moved into the marker when shift into marker asks). */
int32_t overlap_collect_groups(struct manager_t *manager);
/* Called by the check load once the groups are made: the tolerance from the manager's matching
 * angle tolerance (thousandths of a degree, truncated), and the matching check on when some
 * piece to position has two distinct matching points and the run has stripes to measure them
 * against. */
void overlap_matching_check_set(struct manager_t *manager);

/* The check operations: loads the result record through the layout pass with the settings as
 * options, positions the groups and writes the outcome into the record. The pass's answer: 0
 * when nothing could be positioned (the record is then unchanged), else non-zero. */
int32_t overlap_context_evaluate(struct manager_t *manager,
                                 const struct overlap_check_settings_t *settings);

/* ---- the steps, for the candidate sources and the tests ---- */

/* 0 inside the box, else the squared distance to its nearest side or corner (64-bit). */
int64_t point_box_distance_sq(int64_t x, int64_t y, int64_t min_x, int64_t min_y, int64_t max_x,
                              int64_t max_y);
/* The placed pieces of a member's grid whose relation box lies within the radius of the member
 * at the current position, into the near list. 1, or 0 out of memory. */
int overlap_collect_near(overlap_context_t *context, const overlap_block_member_t *member);
/* Appends a candidate (distance from the current item); 1, or 0 out of memory. */
int overlap_candidate_add(overlap_context_t *context, int32_t x, int32_t y,
                          const placed_relation_t *near, int32_t tag);
/* Sorts the candidates by distance, ascending; equal distances keep no particular order. */
void overlap_candidates_sort(overlap_candidate_t *candidates, int32_t count);

/* The legality test a walk uses: 1 when the current item may stand at (x, y). */
typedef int (*overlap_free_fn)(overlap_context_t *context, int32_t x, int32_t y,
                               const overlap_candidate_t *candidate);
/* The checks a position passes before its free test: not beyond the high x limit (when that
 * check is on), and the item's matching score (written to *score; 0 for a block or with the
 * check off) not above the tolerance. */
int overlap_x_limit_passes(const overlap_context_t *context, int32_t x);
int overlap_matching_passes(overlap_context_t *context, int32_t x, int32_t y, int32_t *score);
/* Step a of the choice: walks the sorted candidates while their distance is within the radius,
 * skips those beyond the high x limit or above the matching tolerance, and makes the first free
 * one the best (found 1). 1 when one was found. */
int overlap_walk_candidates(overlap_context_t *context, overlap_free_fn is_free);
/* The item test: when a best within the radius is known it stands (found 1); otherwise the
 * item's own position becomes the best, found when it passes the checks and is free; the best
 * distance becomes 0. */
void overlap_test_in_place(overlap_context_t *context, overlap_free_fn is_free);
/* 1 when alternative a (found, score, distance) beats the kept b: found first, then the lower
 * score, then the smaller distance; a tie keeps b. */
int overlap_alternative_beats(int32_t a_found, int32_t a_score, int64_t a_distance_sq,
                              int32_t b_found, int32_t b_score, int64_t b_distance_sq);
/* The shift into the marker of a selection whose excesses are below, above and left of the
 * allowed ranges: right by the left excess; up by the lower excess when it is the larger, else
 * down by the upper one. */
void overlap_shift_of_excess(const int32_t excess[3], int32_t *dx, int32_t *dy);

#endif
