/*
 * The result record: where the caller and the engine exchange layouts. The caller presets
 * rows before a run; the engine writes its layouts into the manager's live best result,
 * which begins with the same ten fields (result_head_t) so the read operations serve both.
 */
#ifndef QRV_RESULT_H
#define QRV_RESULT_H

#include <stdint.h>

#include "qrv_interface.h"

#define QRV_NO_POSITION 2147483647

typedef struct result_placement_t {
    int32_t placed;
    int32_t fixed;
    int32_t x, y; /* micrometres; QRV_NO_POSITION when not set */
    double angle;
    int32_t flip_a;
    int32_t flip_b;
    double extra_angle;
    int32_t unmarked;
    int32_t pinned;
    int32_t mark;
} result_placement_t;

typedef struct result_row_t {
    int32_t index;  /* the row's own position */
    int32_t chosen; /* instance; -1 free, -2 none */
    result_placement_t *placements;
    int32_t count;
    int32_t capacity;
} result_row_t;

/* The ten leading fields shared by the result record and the live best result. */
typedef struct result_head_t {
    result_row_t *rows;
    int32_t row_count;
    int32_t length;
    double efficiency;
    int32_t pieces_to_place;
    int32_t pieces_placed;
    int32_t *order;
    int32_t order_count;
    int32_t order_capacity;
    int32_t row_limit; /* result record: rows the caller sees; live best result: allocated rows */
} result_head_t;

typedef struct result_t {
    result_head_t head;
    /* run request block, cleared by every start and overlap-check operation */
    int32_t draft;
    int32_t length_limited;
    int32_t length_limit;
    int32_t length_limit_option;
    double seconds;
    int32_t check_options[11];
    int32_t run_mode;
    int32_t spare;
    int32_t nesting_log;
    int32_t context_index;
} result_t;

struct manager_t;
typedef void (*best_hook_fn)(struct manager_t *manager);

/* The manager's live best result: the caller reads it inside callback words 2 and 6. */
typedef struct best_result_t {
    result_head_t head;
    int32_t adaptive;
    int32_t report_interval; /* pieces between partial reports; QRV_NO_POSITION = none */
    int32_t partial_reports;
    int32_t start_clock;
    int32_t last_report_clock;
    int32_t work_time;
    nesting_callbacks_t *callbacks;
    best_hook_fn best_hook;
    int32_t spare[2];
    void *layout_pass;
    void *slot_table;
    void *mark_request;
    void *overlap_context;
    void *geometry_set;
    void *nesting_log;
} best_result_t;

/* Allocates a zeroed result record for the given context index; NULL when out of memory. */
result_t *result_create(int32_t context_index);
/* Frees the rows and their placements; the head is zeroed, the run request kept. */
void result_head_clear(result_head_t *head);
void result_free(result_t *result);

/*
 * Sets `head` to n rows {index i, chosen -2, no placements in use} and stores the number of
 * pieces to place; with no row holding a piece, none is placed and there is no layout's length
 * or efficiency either (a summary read before the next layout is written must not give the
 * last run's beside the new run's rows). The row storage (its size in row_limit) doubles from its current size
 * (512 when empty) until n rows fit; rows beyond the old size start zeroed. Returns 0 when
 * the storage could not grow (the head is then unchanged).
 */
int result_reset_rows(result_head_t *head, int32_t n, int32_t pieces);

/*
 * Whether a row of a request has a piece to place: an instance left to the engine, or a chosen
 * one with a placement to place. A row set to none, or whose placements are all left out, leaves
 * its stencil out of the run. The summary counts both its figures with it, so that no row counts
 * as placed that was not to place.
 */
int result_row_to_place(const result_row_t *row);
/* The rows of a request that have a piece to place. */
int32_t result_rows_to_place(const result_head_t *request);

/*
 * Grows the live best result's report interval from the share x of time spent placing:
 * up to 0.5 it doubles; between 0.5 and 0.8 it grows by a falling fraction of itself (at
 * least 1); above 0.8 by 1. The interval saturates at QRV_NO_POSITION.
 */
void report_step_adapt(double x, best_result_t *best);

#endif
