/*
 * The per-group searches: stencils that carry a group number (a marker section) are laid out
 * group by group, each group with a search of its own, and the groups' best layouts are joined
 * into one marker along its length. Groups that share no piece class and may not overlap take
 * turns step by step and are joined end to end after every improvement; otherwise each group
 * starts from the best placements of the groups before it, fixed, inside a region that begins
 * where they end less the group overlap.
 *
 * Everything here runs on the nesting thread; the best hook of the group searches may run on a
 * worker under the manager lock, like every best hook.
 */
#ifndef QRV_GROUP_SEARCHES_H
#define QRV_GROUP_SEARCHES_H

#include <stdint.h>

#include "qrv_interface.h"
#include "search.h"

typedef struct group_class_list_t {
    int32_t *items;
    int32_t count, capacity;
} group_class_list_t;

typedef struct group_search_t {
    int32_t group;
    search_t search;
    solution_t saved;      /* exchanged with the manager's working solution while current */
    double share;          /* seconds */
    placement_list_t best; /* length PLACEMENT_LIST_EMPTY_LENGTH: none */
    uint32_t improved;
    uint32_t complete;
    uint32_t done;
    group_class_list_t classes;
    struct group_search_set_t *shared;
    /* Stencils of the group the working solution has to place. */
    int32_t stencils;
    /* Counts the group's improvements; the next group reloads when it has moved on. */
    uint32_t version;
    uint32_t previous_version_loaded;
    int32_t small; /* its share came out below a second */
} group_search_t;

typedef struct group_search_set_t {
    group_search_t *items;
    int32_t count;
    int64_t start_clock, end_clock;
    int32_t merge;
    int32_t independent;
    nesting_callbacks_t callbacks; /* the caller's, away from the manager during the run */
    int32_t current_group;
    manager_t *group_manager;
    manager_t *manager;
    group_search_t *current; /* swapped in, or null */
    search_t *outer_search;  /* the current search before the swap in */
    int64_t overlap;         /* the group overlap, a length */
    /* The joined marker last reported: only a marker that places as many pieces and beats it
     * replaces it. */
    placement_list_t reported;
    int32_t reported_any;
    /* Stencils of the whole job: each group's search counts only its own as it begins. */
    int32_t pieces_to_place;
} group_search_set_t;

/* What the group numbers of a stencil list come to: the distinct numbers ascending, and per
 * number the sum of its stencils' lengths (64-bit, saturating). */
typedef struct group_numbers_t {
    int32_t *numbers;
    int64_t *lengths;
    int32_t count;
} group_numbers_t;

/* Sorts the (number, length) pairs and folds equal numbers; n pairs in, the distinct count in
 * out->count. 1, or 0 out of memory (out left empty). */
int group_numbers_fold(const int32_t *numbers, const int64_t *lengths, int32_t n,
                       group_numbers_t *out);
void group_numbers_free(group_numbers_t *numbers);

/* The stencil's length: the largest, over its instances, of the sum over the instance's options
 * of the largest right extent among the option's variants. */
int64_t stencil_length(const stencil_record_t *stencil, const manager_t *manager);

/* 0: nothing to place; 1: one search per group, the items made; 2: a single search (the
 * largest group's length does not exceed the group overlap). The set must be zero-filled; after
 * any answer sbs_search_free releases it. */
int32_t sbs_search_create(group_search_set_t *set, manager_t *manager);
/* Independent when the overlap is at most 0, nothing repeats step by step, no type has a linked
 * variant and no class lies in two groups' class lists. */
void sbs_search_decide(group_search_set_t *set);
/* 1 when some class is in two of the lists. */
int sbs_classes_shared(const group_class_list_t *lists, int32_t count);
/* Runs the groups' searches (words 0 and 7 around it, 5 at the end of a pass that ran). */
void sbs_search_run(group_search_set_t *set);
void sbs_search_free(group_search_set_t *set);

/* Time shares: each item's share of the run's seconds by its stencils; when some but not all
 * come out below one second, those get one second and the others share the rest by their
 * stencils. shares[i] out, small[i] out (1 when below a second before the correction). */
void sbs_shares(const int32_t *stencils, int32_t count, double seconds, double *shares,
                int32_t *small);

/* The x shift of a group joined after a marker of `length`: the group's smallest start (the
 * negated left edge placement_list_min_start gives) brought to the end, plus the gap a negative
 * overlap asks for. 64-bit, saturating. */
int64_t sbs_join_shift(int64_t length, int32_t min_start, int64_t overlap);

/* Moves a search's clocks on by the time since it paused: its start, deadline and the ends of
 * its schedule phases; the deadline is capped at `end`. */
void search_resume_shift(search_t *search, int64_t end);

#endif
