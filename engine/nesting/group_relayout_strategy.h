/*
 * The group re-layout strategy: its options are groups of piece classes. A step closes every
 * stencil type outside the group, lets every context lay out the group's pieces alone, round
 * after round, and lays each collected arrangement that is short enough out again with the other
 * pieces around it (the evaluation). Each group keeps its best layouts and learns the mean gap
 * between an arrangement of its pieces and the full layout made from it; the gap turns the
 * arrangements that were only kept into estimates of full lengths.
 */
#ifndef QRV_GROUP_RELAYOUT_STRATEGY_H
#define QRV_GROUP_RELAYOUT_STRATEGY_H

#include <stdint.h>

#include "layout_pass.h"
#include "placement.h"
#include "run_bookkeeping.h"
#include "search_strategy.h"

struct manager_t;

#define GROUP_RELAYOUT_GROUPS 4
#define KEPT_LAYOUTS_LIMIT 5
#define KEPT_LAYOUTS_NODES 8
#define GROUP_MEMBERS_FIRST_CAPACITY 16
#define GROUP_FLAGS_FIRST_CAPACITY 32
#define GROUP_COLLECTED_FIRST_CAPACITY 4
/* Layouts one evaluation may make, per placement context. */
#define GROUP_ROUNDS_PER_CONTEXT 4
/* The gap of a group whose first evaluation failed: its kept arrangements then score near 0. */
#define GROUP_GAP_FAILED 2147483647.0
#define GROUP_NO_TARGET 2147483647

typedef struct kept_layout_t {
    placement_list_t layout;
    uint32_t evaluated;
    int32_t start_length; /* the length of the arrangement it was evaluated from */
    struct kept_layout_t *previous, *next;
} kept_layout_t;

/* At most `limit` layouts, evaluated ones first, each part best first. */
typedef struct kept_layouts_t {
    kept_layout_t *head, *tail;
    kept_layout_t *nodes; /* KEPT_LAYOUTS_NODES; only the first `limit` are ever linked */
    int32_t count, limit, capacity;
    struct manager_t *manager; /* whose comparison (length or efficiency) orders the list */
} kept_layouts_t;

typedef struct group_int_list_t {
    int32_t *items;
    int32_t count, capacity;
} group_int_list_t;

typedef struct class_group_t {
    strategy_option_t head;
    group_int_list_t members; /* class indices */
    group_int_list_t flags;   /* per piece class, 1 for a member */
    int32_t rounds;
    kept_layouts_t kept;
    double mean_gap;
    int32_t target_length;
    double tail_gain_mean;
    int32_t tail_gain_count;
} class_group_t;

/* What prepare loads for a group. */
typedef struct class_group_def_t {
    int32_t members[32];
    int32_t member_count;
} class_group_def_t;

struct group_relayout_strategy_t {
    search_strategy_t head;
    class_group_t groups[GROUP_RELAYOUT_GROUPS];
    int32_t group_count;
    class_group_t *current;
    kept_layouts_t own;
    slot_list_t collected;
    kept_layout_t candidate;       /* evaluated: the best layout of the current evaluation */
    kept_layout_t start_candidate; /* unevaluated: an arrangement kept as it is */
    solution_t start_solution;
    solution_t evaluation_solution;
    int64_t cpu_budget;
    layout_item_list_t items; /* the fixed items of an evaluation's re-layout */
    int32_t evaluations;      /* evaluations of the running step (the log's) */
};

/* ---- kept lists ---- */
/* Node storage for a list ordered by the manager's comparison. 1, or 0 out of memory. */
int kept_layouts_init(kept_layouts_t *list, struct manager_t *manager);
void kept_layouts_free(kept_layouts_t *list);
/* Unlinks every node; the nodes keep their placement arrays. */
void kept_layouts_clear(kept_layouts_t *list);
/* 1 when a beats b: by efficiency when the manager compares by efficiency and they differ by
 * 0.001 or more, else by the shorter length. */
int kept_layout_beats(const struct manager_t *manager, const placement_list_t *a,
                      const placement_list_t *b);
/* Inserts a copy of the layout with its flag and start length. A full list takes an evaluated
 * layout in place of an unevaluated tail, refuses an unevaluated one behind an evaluated tail,
 * and otherwise takes it only when it beats the tail. Evaluated nodes stay in front; among equals
 * the earlier one stays first. 1 when inserted, 0 when refused or out of memory. */
int kept_layouts_insert(kept_layouts_t *list, const placement_list_t *layout, uint32_t evaluated,
                        int32_t start_length);

/* ---- the arithmetic of a group ---- */
/* The mean of (length - start length) over the group's kept layouts into its gap (nothing from
 * an empty list); with the target rule on, the target length from the first kept layout's area,
 * the kept layouts' mean efficiency less the margin and the marker width, less the gap. A
 * divisor of 0 or less keeps the target; the quotient saturates at the int32 range. */
void class_group_update_target(class_group_t *group, int target_rule, double margin,
                               int32_t marker_width);
/* The score of the strategy's own kept list: total area / (mean length x width / 100), where an
 * unevaluated layout's length counts with the gap. 0 for an empty list or a mean of 0 or less. */
double group_relayout_score(const kept_layouts_t *own, double gap, int64_t total_area,
                            int32_t marker_width);

/* ---- group definitions ---- */
/* From each class's total piece area and largest piece extent (n classes; a class without area
 * takes no part): classes by area, largest first; group 0 the leading classes to half the area,
 * group 1 to three quarters, group 2 the two largest classes, group 3 the classes by extent,
 * largest first, to half the area. Only groups of two classes or more that leave a class out
 * and differ from every earlier group are kept. Returns the number of groups written. */
int32_t class_groups_define(const int64_t *areas, const int32_t *extents, int32_t n,
                            class_group_def_t defs[GROUP_RELAYOUT_GROUPS]);
/* Loads definitions into the strategy's groups as prepare does (initial mean score P, rounds
 * per context). 1, or 0 out of memory. */
int group_relayout_load_groups(group_relayout_strategy_t *strategy, const class_group_def_t *defs,
                               int32_t count);

/* Test seam: replaces the layout pass's re-layout (null restores). The pass holds the source,
 * target, items and after-load hook the strategy bound. */
typedef int (*group_relayout_pass_fn)(layout_pass_t *pass);
void group_relayout_set_layout_pass(group_relayout_pass_fn fn);

/* Appends the placements [from, to) of a list to a re-layout's fixed items (grid placements and
 * placements whose slot their record no longer lists are left out, and with movable_only
 * everything but engine-placed pieces), the array doubled from 64 as needed. 1, or 0 out of
 * memory (the list unchanged). */
int layout_items_append(layout_item_list_t *items, const placement_list_t *list, int32_t from,
                        int32_t to, int movable_only);

/* Closes every incomplete stencil type of the manager's list none of whose variants belongs to
 * a flagged class: the after-load hook of the start layout (flags: one int per class). */
void close_outside_types(struct manager_t *manager, const int32_t *flags, int32_t flag_count);

#endif
