/*
 * How a run reports to its caller: the callback words, the best layout of the run and the live
 * best result the caller reads, the throttled partial reports of the first placement phase, and
 * the complete engine that draft runs use.
 *
 * The live best result (manager->best) is written only by the thread that runs the run or the
 * operation, never while a callback holds it. What callers read of it is valid only inside
 * callback words 2 and 6; in particular the order array that slot 68 hands out may move with the
 * next write.
 */
#ifndef QRV_RUN_REPORTING_H
#define QRV_RUN_REPORTING_H

#include <stdint.h>

#include "manager.h"
#include "orientation_key.h"
#include "placement.h"
#include "placement_measures.h"
#include "run_clock.h"

/* A partial report is made at the latest this long after the last one, whatever the interval. */
#define RUN_REPORT_THROTTLE_MS 750

/* Where best_result_write looks a placement's pose up (placement_pose_lookup unless replaced;
 * null restores it). Tests stand in for the piece classes this way. */
typedef int (*placement_pose_fn)(const manager_t *manager, const placement_t *placement,
                                 placement_pose_t *pose);
void best_result_set_pose_source(placement_pose_fn source);

/* Calls callback word 2 or 6 with the live best result when it is set; while it runs the result
 * counts as held (manager_run_busy, best_result_in_callback). 1 when the word was called. */
int manager_call_result_word(manager_t *manager, int32_t word);
/* 1 on a thread that is inside callback word 2 or 6. */
int best_result_in_callback(void);

/* Run modes 2, 1 and anything else: adaptive 1 and interval 1; 0 and 1; 0 and no reports. */
void best_result_apply_run_mode(best_result_t *best, int32_t run_mode);

/* The after-step routine of every context: a better layout becomes best_list (under the lock
 * when the context is one of several) and, outside the first phase, is reported at once. */
void manager_offer_layout(placement_context_t *context);

/* The live best result's lock (the manager's best_lock): its writers take it, and so does a
 * read of it from outside callback words 2 and 6. Never held across a callback. */
void best_result_lock(manager_t *manager);
void best_result_unlock(manager_t *manager);

/* The best update: the live best result is rebuilt from best_list and word 6 is called. */
void report_best_result(manager_t *manager);
/* The live best result rebuilt from best_list without a word: a run whose caller already holds
 * that layout puts back what the writes of a search's unfinished layouts changed. */
void best_result_rewrite(manager_t *manager);
/* The hook the nesting thread installs: the best update when word 6 is set. */
void manager_report_best(manager_t *manager);

/* Writes a layout into the live best result: all of it, or incrementally its last placement
 * (which then also goes into the order array while partial reports are made). A placement
 * whose pose is unknown, or whose row cannot grow (logged), is left out whole. */
void best_result_write(manager_t *manager, const placement_list_t *list, int incremental);

/* Start of a first placement phase: word 1, the reporting fields reset by run mode. */
void manager_begin_run(manager_t *manager);
/* The progress routine of the main context, after each piece of the first phase. */
void partial_report(placement_context_t *context);
/* Makes the run ready: counters, run reset, the first layout, the class statistics, the rows of
 * the live best result and its hook. 1, or 0 when the first layout failed. */
int32_t manager_prepare_run(manager_t *manager);
/* The first placement phase on the main context; ends with word 3 and the best hook. */
void manager_run_main_phase(manager_t *manager);
/* The complete engine of draft runs: words 0 ... 7 around one placement phase. */
void complete_engine_run(manager_t *manager);

#endif
