/*
 * The operations on a layout the caller has put into the result record: overlap check and
 * marking, compaction (a number of passes, or under a time limit) and the re-placement of a
 * subset of its pieces (slots 69-71 and 77-88). They run on the caller's thread; a better layout
 * reaches the caller through callback word 6, called inside the operation.
 */
#ifndef QRV_POST_NESTING_H
#define QRV_POST_NESTING_H

#include <stdint.h>

#include "manager.h"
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

/* What an overlap check hands the overlap evaluation. */
typedef struct overlap_check_settings_t {
    double distance;
    int64_t distance_squared;
    int32_t reference_x, reference_y;
    /* 0 or 1: options a, b, c, d, e, f, the reference mode twice, option g */
    int32_t switches[9];
} overlap_check_settings_t;

/* Reads the check options of a result record's request block. */
void overlap_settings_from_request(const result_t *result, overlap_check_settings_t *settings);

/* What the overlap marking works on. */
typedef struct layout_mark_request_t {
    result_t *result;
    int32_t value;
    manager_t *manager;
} layout_mark_request_t;

/* What a compaction entry hands the compaction context before it runs. */
typedef struct compaction_request_t {
    int32_t operation;
    int32_t subset_mode;
    placement_list_t *target;
    double mixing;
    int64_t deadline;       /* run clock milliseconds; INT64_MAX: none */
    int32_t clear_progress; /* clear the two progress counters */
    int64_t cpu_budget;     /* 100-nanosecond units of thread CPU time; 0: none */
    int64_t second_budget;
    /* The length no piece may end beyond (the table's limited compactions); 0: none. */
    int32_t length_cap;
} compaction_request_t;

/* Thread CPU time a budgeted compaction may use: 5 seconds in 100-nanosecond units. */
#define COMPACTION_CPU_BUDGET 50000000LL

/* The compaction budget scaled by a factor: truncated, held within int64, 0 for NaN or below 0. */
int64_t compaction_budget_scaled(double factor);

/* The compaction entry of the searches: compacts best_list with the operation; with_budget also
 * samples the workers' CPU times and gives the compaction its CPU budgets. Returns the
 * compaction's result (0 success). */
int32_t compact_layout(manager_t *manager, int32_t operation, int32_t with_budget);

#endif
