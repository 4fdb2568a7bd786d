/*
 * The linear program of one compaction iteration: which pieces form the window, the columns
 * (each piece's move in x and y, the new length or the largest deviation) with their bounds,
 * and the rows: length and block rows, deviation rows, matching rows and the separation rows
 * that keep every interacting pair apart. Quantities are engine units; row coefficients of the
 * separation rows are scaled by 0.01 so that products of coordinates stay well inside a double's
 * exact range.
 */
#ifndef QRV_COMPACTION_LP_H
#define QRV_COMPACTION_LP_H

#include <stdint.h>

#include "compaction.h"
#include "pair_separation.h"

/* Columns of piece i in the window (p = i - window first, k = window end - window first). */
static inline int32_t lp_dx_column(const compaction_run_t *run, int32_t i)
{
    return i - run->window_first;
}
static inline int32_t lp_dy_column(const compaction_run_t *run, int32_t i)
{
    return run->window_end - run->window_first + i - run->window_first;
}

/* A window per section: the compaction of the length over x-sorted pieces with sections on
 * (per-group sections too: a window per section group). */
static inline int compaction_section_windows(const compaction_run_t *run)
{
    return run->section_block != NULL && run->section_block->sections != 0 && run->sorted &&
           run->window_count > 1;
}
/* A section window whose pieces are followed by others (not section-ordered): the tail and the
 * pieces after the window move as one block by the column L, and gaps that open before them are
 * closed. */
static inline int compaction_section_tail(const compaction_run_t *run)
{
    return compaction_section_windows(run) && !run->section_ordered &&
           run->movable_end < run->piece_count;
}

/* Per window, before its first iteration: move bounds, pair matrices, excluded pairs, iteration
 * values, best value and positions. */
void compaction_iteration_init(compaction_run_t *run);
/* Marks the excluded pairs 255 in both orders. */
void excluded_pairs_mark(compaction_run_t *run);
/* Movable and LP window, limits and the rings' span of the current window index. */
void compaction_window_select(compaction_run_t *run);
/* The first fabric limit's window: window first and movable first past the limit. */
void window_first_movable(compaction_run_t *run, int32_t limit);
/* Relation matrix and rings for the window; status -5 restores the previous positions. */
void compaction_pairs_collect(compaction_run_t *run);
/* The program of operations 0 and 3 (and subset mode): columns, bounds, length and block rows,
 * deviation rows, objective, matching rows. */
void compaction_columns_build(compaction_run_t *run);
/* The program of operations 1 (sign +1) and 2 (sign -1). */
void compaction_columns_build_y(compaction_run_t *run, int32_t sign);
void matching_rows_add(compaction_run_t *run);
/* Separation and frozen-pair rows of the window. */
void separation_rows_build(compaction_run_t *run);

/* The x and y bounds of a movable piece's columns. */
void lp_x_bounds(compaction_run_t *run, int32_t i, int with_right_limit, double *lower,
                 double *upper);
void lp_y_bounds(compaction_run_t *run, int32_t i, double *lower, double *upper);

/* Rows of one candidate between A and B (columns of A and B, the relative offset of the
 * candidate). */
void separation_row_edge(lp_problem_t *problem, const int32_t columns[4], point_t s, point_t e,
                         double ox, double oy);
/* Four rows that keep the relative position in a thin band along the segment candidate's segment
 * and between its ends. */
void separation_rows_segment(lp_problem_t *problem, const int32_t columns[4],
                             const separation_constraint_t *segment, double ox, double oy);
void separation_rows_box(lp_problem_t *problem, const int32_t columns[4],
                         const separation_constraint_t *box, double ox, double oy);
/* Every row a candidate gives; 1, or 0 out of memory. */
int separation_candidate_rows(compaction_run_t *run, const int32_t columns[4],
                              const separation_constraint_t *candidate, double ox, double oy);

#endif
