/*
 * The passes of a compaction entry on a loaded run record. The compaction pass (operations 0 to
 * 3) builds, window after window, the program of one iteration, solves it, moves the pieces by
 * the solution and adapts each piece's move bounds until the gain becomes small. The
 * legalisation pass (operations -1 and -2) removes the overlaps of provisional pieces with an
 * elastic program whose slacks measure the remaining penetration along twelve directions, then
 * ends with a least-deviation compaction.
 *
 * Positions are written back only after a pair check at those positions: an iteration that ends
 * on a stop or a spent budget before its check goes back to the previous, checked positions, so
 * a pass never adds an overlap. The pass returns how it really ended: 0 only when every window
 * ended by its continue test.
 */
#ifndef QRV_COMPACTION_PASS_H
#define QRV_COMPACTION_PASS_H

#include <stdint.h>

#include "compaction.h"

int32_t compaction_pass(compaction_run_t *run);
void compaction_iteration_build(compaction_run_t *run);
void compaction_iteration_solve(compaction_run_t *run);
/* Adapts piece i's bounds to the solution's move (columns p and p + k) and moves it. */
void move_bound_adapt(const double *solution, int32_t p, compaction_run_t *run, int32_t i,
                      int32_t k);
int compaction_iteration_continue(compaction_run_t *run);
int compaction_iteration_worse(compaction_run_t *run);
void reference_layout_reanchor(compaction_run_t *run);

int32_t legalise_pass(compaction_run_t *run);
void legalise_pairs_collect(compaction_run_t *run);
void legalise_columns_build(compaction_run_t *run);
void legalise_rows_build(compaction_run_t *run);
void legalise_iteration_solve(compaction_run_t *run);
int legalise_iteration_continue(compaction_run_t *run);

/* Points the context's set-up and passes at these; releases the run's state with the context.
 */
void compaction_passes_install(compaction_t *compaction);
void compaction_passes_release(compaction_t *compaction);

#endif
