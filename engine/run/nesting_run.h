/*
 * Starting and stopping nesting runs, and the preamble of every operation that works on the
 * result record's request (starts, overlap checks, compactions, piece subsets).
 */
#ifndef QRV_NESTING_RUN_H
#define QRV_NESTING_RUN_H

#include <stdint.h>

#include "manager.h"
#include "result.h"

/* Operation codes of the preamble. */
enum {
    OPERATION_OVERLAP_CHECK = 1,
    OPERATION_NESTING_START = 2,
    OPERATION_COMPACTION_PASS = 3,
    OPERATION_TIMED_COMPACTION = 6,
    OPERATION_MARK_OVERLAPS_0 = 7,
    OPERATION_MARK_OVERLAPS_1 = 8,
    OPERATION_PIECE_SUBSET = 9
};

/* The import has ended successfully and the engine is initialised: the check every operation on
 * the result record makes first (a run that would be disturbed is checked apart). */
int post_import_check(void);

/* Clears the run request block of the engine's result record, from draft to run_mode, and
 * returns the record. */
result_t *run_request_clear(void);

/* Writes the operation dump when the import asks for it and lets the cluster view prepare the
 * result record. 1 to go on; 0 when refused (also while a run holds the engine). */
int32_t operation_preamble(int32_t code);

/*
 * Starts a run from the request in `result`: the parameters are reloaded from their defaults
 * and "qrv.ini", the preamble runs, the request goes into the run fields and the nesting thread
 * starts with the placement pool's workers. QRV_OK when the thread runs; QRV_WRONG_STATE when the
 * preamble refused; QRV_OUT_OF_MEMORY when the thread could not be created (no callback follows,
 * nothing is latched). A worker that cannot be started leaves the run on fewer threads.
 */
int32_t start_nesting_run(manager_t *manager, result_t *result);

#endif
