/*
 * The operations on a layout the caller has put into the result record: overlap check and
 * marking, compaction (a number of passes, or under a time limit) and the re-placement of a
 * subset of its pieces (slots 69-71 and 77-88). They run on the caller's thread; a better layout
 * reaches the caller through callback word 6, called inside the operation.
 */
#ifndef QRV_POST_NESTING_H
#define QRV_POST_NESTING_H

#include <stdint.h>

#include "compaction.h"
#include "manager.h"
#include "overlap_resolution.h"
#include "result.h"

/* Indices of the check options in the result record's run request block. */
enum {
    CHECK_OPTION_A = 0,
    CHECK_OPTION_B,
    CHECK_DISTANCE,
    CHECK_OPTION_C,
    CHECK_OPTION_D,
    CHECK_OPTION_E,
    CHECK_OPTION_F,
    CHECK_REFERENCE_MODE,
    CHECK_REFERENCE_X,
    CHECK_REFERENCE_Y,
    CHECK_OPTION_G,
    CHECK_OPTION_COUNT
};

/* Reads the check options of a result record's request block. */
void overlap_settings_from_request(const result_t *result, overlap_check_settings_t *settings);

/* The compaction entry of the searches: compacts best_list with the operation; with_budget also
 * samples the workers' CPU times and gives the compaction its CPU budgets. Returns the
 * compaction's result (0 success). */
int32_t compact_layout(manager_t *manager, int32_t operation, int32_t with_budget);

#endif
