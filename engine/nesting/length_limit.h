/*
 * The length-limit mode: a marker of fixed length may not hold every group of stencils. The
 * mode lays everything out group by group once, admits by area the groups that can still fit
 * into the fixed length and closes the others, then runs two searches: one on the admitted
 * groups, and one that keeps that search's best placements fixed and fills the rest.
 *
 * Runs on the nesting thread.
 */
#ifndef QRV_LENGTH_LIMIT_H
#define QRV_LENGTH_LIMIT_H

#include <stdint.h>

#include "qrv_interface.h"
#include "search.h"

typedef struct length_limit_record_t {
    solution_t solution; /* exchanged with the manager's working solution while a search runs */
    int32_t *counts;     /* per distinct group number of the unfinished stencils */
    int32_t count_capacity, count_count;
    int64_t *areas;
    int32_t area_capacity, area_count;
    int64_t *remaining;
    int32_t remaining_capacity, remaining_count;
    int32_t *numbers; /* the distinct group numbers, ascending (as many as the counts) */
    nesting_callbacks_t callbacks;
    qrv_callback_word_t result_word; /* stands in for word 6 during the searches: none */
    double fill_ratio;
    manager_t *manager;
    search_t *storage;
    int32_t moved; /* the callback block is away from the manager */
} length_limit_record_t;

/* Runs the mode on the manager (words 0 and 7 around it). */
void length_limit_run(manager_t *manager);

/* Admission by area: groups in number order, each with the count of its stencils still to
 * place (after the best layout's placed pieces came off) and its remaining area; a is the area
 * of the complete groups and of the fixed pieces of complete groups, f the negated area of the
 * fixed pieces of incomplete groups. Budget = trunc(a x fill ratio) + f (64-bit, saturating);
 * while it is positive the walk admits (count 0) each incomplete group whose remaining area it
 * can still pay; the first it cannot pay ends the walk with that group and all later ones
 * closed. */
void group_admission_decide(int32_t *counts, const int64_t *remaining, int32_t n, int64_t a,
                            int64_t f, double fill_ratio);

/* 1 when some type state holds a position and either the limit exceeds 1,500,000,000 or the
 * position's piece ends within it (x <= limit - right extent); 0 otherwise, also for none. */
int type_states_fit_limit(const type_state_entries_t *types, int32_t limit);

#endif
