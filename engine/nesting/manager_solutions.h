/*
 * The manager's side of saved layouts: making one the main context's start, and the lists of
 * the evaluation threads' CPU-time records that the time budgets read.
 */
#ifndef QRV_MANAGER_SOLUTIONS_H
#define QRV_MANAGER_SOLUTIONS_H

#include <stdint.h>

struct manager_t;
struct placement_context_t;
struct solution_t;

/* Makes the solution the main context's start for the next placement pass: its type states are
 * applied; unless it is the best solution, the stencil list is rebuilt from it and its group
 * states become the manager's; the start words go to the main context, whose run settings then
 * go to every other context. */
void manager_load_solution(struct manager_t *manager, struct solution_t *solution);
/* As the load, then the solution is restored into the main context. 1, or 0 when it could not
 * be restored (out of memory). */
int manager_restore_solution(struct manager_t *manager, struct solution_t *solution);
/* The main context's start words, start solution and six run settings into every other
 * context. */
void manager_copy_context_settings(struct placement_context_t *main_context,
                                   struct manager_t *manager);
/* Refills the first two thread-time lists from the position evaluators of every context whose
 * evaluation is set up: each evaluator's CPU-time record and its pair-relation time counter,
 * each bound to the thread that runs it. 1, or 0 when a list could not grow (it is then
 * left empty, and the budgets read no time). */
int manager_collect_time_lists(struct manager_t *manager);
/* The stencils the working solution has to place: those a layout pass left unfinished, so that
 * rows set to none, rows taken out of the run and rows the caller fixed are not among them.
 * Before any layout pass saved the working solution, every imported stencil. */
int32_t working_solution_stencil_count(const struct manager_t *manager);
/* The pieces the live best result counts to place: the rows of the request the run or operation
 * lays out from that have a piece to place, the rows its placed count is taken from
 * (result_row_to_place). With clusters these are the caller's own rows, not the engine's view
 * of them, where a cluster is one row. Without a request, every imported stencil. */
int32_t manager_rows_to_place(const struct manager_t *manager);

#endif
