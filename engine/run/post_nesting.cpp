/*
 * Slots 69-71 and 77-88. Each writes its call-log record, then refuses with 1 unless the import
 * has ended successfully and nothing holds the engine (a run, or a callback reading the live
 * best result): such a refusal writes nothing, neither request nor dump nor subset status.
 * Bad arguments answer 3 and latch nothing.
 */
#include "post_nesting.h"

#include <math.h>
#include <string.h>

#include "call_log.h"
#include "cluster_grouping.h"
#include "compaction.h"
#include "engine_context.h"
#include "nesting_run.h"
#include "operations.h"
#include "os_layer.h"
#include "overlap_resolution.h"
#include "run_reporting.h"

// Runs overlap checks, compactions and the re-placement of chosen pieces on the layout held in the
// result record. The entry points log their arguments, pass the readiness gate and validate where
// needed, then store the request and call operation_preamble. That preamble must come before
// engine_view, because it makes the view that layout_pass_load takes into the manager's best_list.
// Compaction and piece placement then work on best_list, and a success is passed on through
// manager_report_best. The calls share engine_context and the single compaction object in
// engine_library, so settings of one call have to be reset or overwritten before the next.
static int operation_ready(void)
{
    return post_import_check() && !manager_run_busy(engine_context.manager);
}

// Accepts exactly 0 and 1, so 2 or -1 is refused rather than read as true. Some callers depend on
// this range: mark_layout_overlaps adds the value to an operation code.
static int is_switch(int32_t value)
{
    return value == 0 || value == 1;
}

static void grouping_expand(void)
{
    // Does nothing without a grouping or when clustering is inactive for this import. The overlap
    // check and the marking call it as their last step, after success only.
    cluster_grouping_t *grouping = engine_context.grouping;
    if (grouping != NULL && cluster_grouping_active(grouping, engine_context.import_state))
        results_expand_clusters(grouping, engine_context.result, NULL);
}

/* The record an operation lays the caller's layout out from: with clusters, the engine's view
 * that the operation's preamble made (each cluster one row), else the caller's record. */
static result_t *engine_view(void)
{
    return results_engine_view(engine_context.grouping, engine_context.result);
}

/* ---- overlap check and marking ---- */

void overlap_settings_from_request(const result_t *result, overlap_check_settings_t *settings)
{
    const int32_t *options = result->check_options;
    // Fields of the settings that are not assigned below stay zero.
    memset(settings, 0, sizeof(*settings));
    settings->distance = (double)options[CHECK_DISTANCE];
    // One factor is widened before the multiplication, so the product is formed in 64 bits: a
    // distance of 50000 gives 2500000000, which would not fit in an int32_t.
    settings->distance_squared = (int64_t)options[CHECK_DISTANCE] * options[CHECK_DISTANCE];
    settings->reference_x = options[CHECK_REFERENCE_X];
    settings->reference_y = options[CHECK_REFERENCE_Y];
    // Position in this table is the switch number, the entry is the request index it is read from.
    // CHECK_REFERENCE_MODE appears twice, so one request field drives switches 6 and 7 together,
    // and CHECK_OPTION_G lands in switch 8.
    const int32_t from[9] = {CHECK_OPTION_A,       CHECK_OPTION_B,       CHECK_OPTION_C,
                             CHECK_OPTION_D,       CHECK_OPTION_E,       CHECK_OPTION_F,
                             CHECK_REFERENCE_MODE, CHECK_REFERENCE_MODE, CHECK_OPTION_G};
    // Any nonzero option becomes 1, so an option of 5 or -1 counts as on. This is why the check
    // entry points store their options without an is_switch test.
    for (int i = 0; i < 9; i++)
        settings->switches[i] = options[from[i]] != 0 ? 1 : 0;
}

/* 0 when the evaluation reported a result, else 1. */
static int32_t overlap_check(void)
{
    // The options must already be in the request block here, since the settings are read back from
    // the result record and not passed in.
    if (!operation_preamble(OPERATION_OVERLAP_CHECK))
        return QRV_WRONG_STATE;
    overlap_check_settings_t settings;
    overlap_settings_from_request(engine_context.result, &settings);
    // Here 0 means failure, the reverse of the QRV codes, and the cluster expansion is then
    // skipped.
    if (overlap_context_evaluate(engine_context.manager, &settings) == 0)
        return QRV_WRONG_STATE;
    grouping_expand();
    return QRV_OK;
}

int32_t check_layout_overlaps(int32_t a, int32_t b, int32_t distance, int32_t c, int32_t d,
                              int32_t e, int32_t f)
{
    call_log_header(check_layout_overlaps);
    call_log_int(a);
    call_log_int(b);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(d);
    call_log_int(e);
    call_log_int(f);
    if (!operation_ready())
        return QRV_WRONG_STATE;
    // The block is cleared before it is filled, so a reference mode or reference point from an
    // earlier check_layout_overlaps_ex does not leak into this check.
    int32_t *options = run_request_clear()->check_options;
    options[CHECK_OPTION_A] = a;
    options[CHECK_OPTION_B] = b;
    options[CHECK_DISTANCE] = distance;
    options[CHECK_OPTION_C] = c;
    options[CHECK_OPTION_D] = d;
    options[CHECK_OPTION_E] = e;
    options[CHECK_OPTION_F] = f;
    return overlap_check();
}

int32_t check_layout_overlaps_ex(int32_t reference_x, int32_t reference_y, int32_t g, int32_t d,
                                 int32_t distance, int32_t c, int32_t e, int32_t f)
{
    call_log_header(check_layout_overlaps_ex);
    call_log_int(reference_x);
    call_log_int(reference_y);
    call_log_int(g);
    call_log_int(d);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(e);
    call_log_int(f);
    if (!operation_ready())
        return QRV_WRONG_STATE;
    // Options A and B are not parameters of this form and keep their cleared state.
    int32_t *options = run_request_clear()->check_options;
    options[CHECK_REFERENCE_X] = reference_x;
    options[CHECK_REFERENCE_Y] = reference_y;
    options[CHECK_OPTION_G] = g;
    options[CHECK_OPTION_D] = d;
    options[CHECK_DISTANCE] = distance;
    options[CHECK_OPTION_C] = c;
    options[CHECK_OPTION_E] = e;
    options[CHECK_OPTION_F] = f;
    // Turns on switches 6 and 7 in the settings; the plain form leaves this field as cleared.
    options[CHECK_REFERENCE_MODE] = 1;
    return overlap_check();
}

int32_t mark_layout_overlaps(int32_t value)
{
    call_log_header(mark_layout_overlaps);
    call_log_int(value);
    if (!operation_ready())
        return QRV_WRONG_STATE;
    if (!is_switch(value))
        return QRV_INVALID_ARGUMENT;
    // The value selects one of two consecutive operation codes, so the range test above has to
    // come first.
    if (!operation_preamble(OPERATION_MARK_OVERLAPS_0 + value))
        return QRV_WRONG_STATE;
    /* The marks are set on the engine's rows, a cluster's on its own row: they go back to the
     * caller's rows, a cluster's to each of its members. */
    layout_mark_request_t request = {engine_view(), value, engine_context.manager};
    if (!layout_mark_overlaps(&request))
        return QRV_WRONG_STATE;
    results_marks_return(engine_context.grouping, engine_context.result);
    grouping_expand();
    return QRV_OK;
}

/* ---- compaction ---- */

static compaction_request_t compaction_request(manager_t *manager, int32_t operation)
{
    compaction_request_t request;
    // Zero is the default for what is not set below: no length cap, no CPU budgets, no progress
    // clearing and a mixing value of 0. Callers override single fields afterwards.
    memset(&request, 0, sizeof(request));
    request.operation = operation;
    // The target is the manager's own list, not a copy: the compaction changes best_list in place,
    // which is why a limited run keeps a copy to go back to.
    request.target = &manager->best_list;
    // The largest time value stands for no deadline; only a timed compaction replaces it.
    request.deadline = INT64_MAX;
    return request;
}

// Works on whatever best_list already holds: unlike the caller's operations it neither loads a
// layout nor reports one, and it makes no readiness check. It returns -3 when there is no
// compaction object, otherwise the solver's own result.
int32_t compact_layout(manager_t *manager, int32_t operation, int32_t with_budget)
{
    compaction_t *compaction = engine_library.compaction;
    if (compaction == NULL)
        return -3;
    compaction_request_t request = compaction_request(manager, operation);
    request.subset_mode = with_budget;
    // Without a budget both budget fields stay at 0 from compaction_request. With one, the worker
    // times and counters are prepared before the compaction is configured and started.
    if (with_budget) {
        workers_sample_times(manager);
        workers_reset_counters(manager);
        request.clear_progress = 1;
        request.cpu_budget = COMPACTION_CPU_BUDGET;
        // The factor is read from the compaction object itself, so the second budget can differ
        // between calls while the first is a constant.
        request.second_budget = compaction_budget_scaled(compaction_budget_factor(compaction));
    }
    compaction_configure(compaction, &request);
    return optimise_layout(compaction);
}

/* The length-limit fields of the request block, and the run fields the compaction reads. */
static void length_limit_store(int32_t limited, int32_t length, int32_t option)
{
    result_t *result = engine_context.result;
    result->length_limited = limited;
    // Length and option are forced to 0 when there is no limit, so values from an earlier limited
    // call cannot linger. For example, limited 1 with length 5000 stores 5000, while limited 0
    // stores 0 whatever length was passed.
    result->length_limit = limited ? length : 0;
    result->length_limit_option = limited ? option : 0;
    marker_params_t *params = &engine_context.manager->params;
    // Copied from the stored fields rather than from the arguments, so the request block and the
    // run parameters hold the same values.
    params->run_length_limited = result->length_limited;
    params->run_length_limit = result->length_limit;
    params->run_length_option = result->length_limit_option;
}

/* A limited compaction's layout as it was loaded: a result that still ends past the limit is
 * no layout the caller asked for, and the loaded one comes back. */
typedef struct capped_layout_t {
    int32_t cap; /* 0: none */
    // Owned by this struct and filled only when cap is above 0; capped_end frees it.
    placement_list_t loaded;
} capped_layout_t;

static int32_t capped_begin(capped_layout_t *capped, compaction_request_t *request, int32_t limited,
                            int32_t length)
{
    // The list must start out zeroed, because capped_end frees it even when no copy was made.
    memset(capped, 0, sizeof(*capped));
    // A limited call with a length of 0 or below gets no cap: length -10 gives cap 0, and the
    // result is then not tested against a limit.
    capped->cap = limited && length > 0 ? length : 0;
    request->length_cap = capped->cap;
    // placement_list_assign takes the source first and the destination second. The copy has to be
    // made before the compaction runs, since that overwrites the target; 0 is returned only when
    // this copy fails.
    if (capped->cap > 0 && !placement_list_assign(request->target, &capped->loaded))
        return 0;
    return 1;
}

/* The compaction's result, 1 when the capped layout ends past its cap (the loaded one is put
 * back). */
static int32_t capped_end(capped_layout_t *capped, placement_list_t *layout, int32_t result)
{
    // The test is strict and covers both measures: with a cap of 5000, a layout at 5000 is kept,
    // and one with limit or length 5001 is undone. A nonzero compaction result passes through
    // unchanged, without restoring.
    if (capped->cap > 0 && result == 0 &&
        (layout->limit > capped->cap || layout->length > capped->cap)) {
        placement_list_assign(&capped->loaded, layout);
        result = 1;
    }
    placement_list_free(&capped->loaded);
    return result;
}

/* A compaction that reported 0 is the caller's new best layout. */
static int32_t compaction_outcome(int32_t result)
{
    // Each nonzero result, including the 1 that capped_end gives for a layout past its cap,
    // becomes QRV_WRONG_STATE, and nothing is reported.
    if (result != 0)
        return QRV_WRONG_STATE;
    manager_report_best(engine_context.manager);
    return QRV_OK;
}

static int32_t compaction_pass(int32_t operation, int32_t limited, int32_t length, int32_t option)
{
    if (!operation_ready())
        return QRV_WRONG_STATE;
    // The option matters only with a limit, so the unlimited forms skip its check. The length
    // itself is not checked; capped_begin decides whether it acts as a cap.
    if (limited && !is_switch(option))
        return QRV_INVALID_ARGUMENT;
    length_limit_store(limited, length, option);
    manager_t *manager = engine_context.manager;
    compaction_t *compaction = engine_library.compaction;
    // The order of the three tests matters: the preamble makes the view that engine_view returns,
    // and the layout is loaded only once a compaction object is known to exist.
    if (!operation_preamble(OPERATION_COMPACTION_PASS) || compaction == NULL ||
        !layout_pass_load(manager, engine_view(), NULL))
        return QRV_WRONG_STATE;
    compaction_request_t request = compaction_request(manager, operation);
    capped_layout_t capped;
    // Comes after the load, so the saved copy is the caller's layout, and before the
    // configuration, so the cap is already in the request.
    if (!capped_begin(&capped, &request, limited, length))
        return QRV_OUT_OF_MEMORY;
    compaction_configure(compaction, &request);
    const int32_t result = capped_end(&capped, request.target, optimise_layout(compaction));
    // The compaction object outlives this call, so the cap is removed before a later user, such as
    // a search, finds it there.
    compaction->length_cap = 0;
    return compaction_outcome(result);
}

/*
 * Timed flag 1: the mixing value is searched until the deadline when value is below 0, else
 * one step runs with it. Timed flag 0: one plain step; seconds and value are not used. A value
 * that is not a number or infinite is refused when it would be used: the solver would carry it
 * into every weight.
 */
static int32_t timed_compaction(int32_t timed, double value, int32_t seconds, int32_t limited,
                                int32_t length, int32_t option)
{
    if (!operation_ready())
        return QRV_WRONG_STATE;
    if (!is_switch(timed) || (limited && !is_switch(option)) || (timed && !isfinite(value)))
        return QRV_INVALID_ARGUMENT;
    length_limit_store(limited, length, option);
    manager_t *manager = engine_context.manager;
    compaction_t *compaction = engine_library.compaction;
    if (!operation_preamble(OPERATION_TIMED_COMPACTION) || compaction == NULL ||
        !layout_pass_load(manager, engine_view(), NULL))
        return QRV_WRONG_STATE;
    // Negative operation codes keep these runs apart from passes 0 to 2: -2 for a timed run, -1
    // for a plain step.
    compaction_request_t request = compaction_request(manager, timed ? -2 : -1);
    capped_layout_t capped;
    if (!capped_begin(&capped, &request, limited, length))
        return QRV_OUT_OF_MEMORY;
    if (timed) {
        int64_t now = run_clock_now();
        // Widened before multiplying: 3000000 seconds become 3000000000, beyond the range of
        // int32_t.
        int64_t span = (int64_t)seconds * 1000;
        request.mixing = value;
        // Overflow is tested by subtraction, since the sum itself could overflow, and a too
        // distant deadline becomes INT64_MAX. The span > 0 test comes first because subtracting a
        // negative span from INT64_MAX would overflow too. With 30 seconds the deadline is now +
        // 30000; with 0 it is now, and a negative count puts it in the past.
        request.deadline = span > 0 && now > INT64_MAX - span ? INT64_MAX : now + span;
    }
    compaction_configure(compaction, &request);
    // A value of exactly 0.0 is not below zero and so runs one step; the timed test keeps a
    // negative value from starting a search when the flag is 0.
    int32_t result =
        timed && value < 0.0 ? optimise_layout_until(compaction) : optimise_layout_step(compaction);
    result = capped_end(&capped, request.target, result);
    compaction->length_cap = 0;
    int32_t outcome = compaction_outcome(result);
    // Done after the outcome, so the marks are still in place while the layout is reported, and on
    // failure as well as success.
    compaction_clear_deferred_marks(compaction);
    return outcome;
}

int32_t compact_layout_pass0(void)
{
    call_log_header(compact_layout_pass0);
    // The pass number goes straight into the request as the operation; the zeros mean no limit,
    // and also clear any limit stored by an earlier call.
    return compaction_pass(0, 0, 0, 0);
}

int32_t compact_layout_pass1(void)
{
    call_log_header(compact_layout_pass1);
    return compaction_pass(1, 0, 0, 0);
}

int32_t compact_layout_pass2(void)
{
    call_log_header(compact_layout_pass2);
    return compaction_pass(2, 0, 0, 0);
}

int32_t compact_layout_pass0_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass0_limited);
    call_log_int(length);
    call_log_int(option);
    return compaction_pass(0, 1, length, option);
}

int32_t compact_layout_pass1_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass1_limited);
    call_log_int(length);
    call_log_int(option);
    return compaction_pass(1, 1, length, option);
}

int32_t compact_layout_pass2_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass2_limited);
    call_log_int(length);
    call_log_int(option);
    return compaction_pass(2, 1, length, option);
}

int32_t compact_layout_timed(int32_t timed, double value, int32_t seconds)
{
    call_log_header(compact_layout_timed);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    return timed_compaction(timed, value, seconds, 0, 0, 0);
}

int32_t compact_layout_timed_limited(int32_t timed, double value, int32_t seconds, int32_t length,
                                     int32_t option)
{
    call_log_header(compact_layout_timed_limited);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return timed_compaction(timed, value, seconds, 1, length, option);
}

int32_t compact_layout_timed_default(int32_t timed, int32_t seconds)
{
    call_log_header(compact_layout_timed_default);
    call_log_int(timed);
    call_log_int(seconds);
    // The fixed -1.0 is below 0, so timed 1 searches the mixing value until the deadline; with
    // timed 0 it is not used.
    return timed_compaction(timed, -1.0, seconds, 0, 0, 0);
}

int32_t compact_layout_timed_default_limited(int32_t timed, int32_t seconds, int32_t length,
                                             int32_t option)
{
    call_log_header(compact_layout_timed_default_limited);
    call_log_int(timed);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return timed_compaction(timed, -1.0, seconds, 1, length, option);
}

/* ---- piece subset ---- */

/* Subset statuses this operation sets itself; the placement sets the others. */
enum { SUBSET_STATUS_LOAD_FAILED = 2, SUBSET_STATUS_SIZE_MISMATCH = 3 };

int32_t optimise_piece_subset(const int32_t *template_rows, const int32_t *template_instances,
                              const int32_t *target_rows, const int32_t *target_instances,
                              int32_t n, int32_t keep_x, int32_t keep_y, int32_t mirror_x,
                              int32_t mirror_y)
{
    call_log_header(optimise_piece_subset);
    call_log_int_array(template_rows, n);
    call_log_int_array(template_instances, n);
    call_log_int_array(target_rows, n);
    call_log_int_array(target_instances, n);
    call_log_int(n);
    call_log_int(keep_x);
    call_log_int(keep_y);
    call_log_int(mirror_x);
    call_log_int(mirror_y);
    // Only part of the usual gate: a call refused here leaves subset_busy as it was, while the
    // import check waits until the flag is set.
    if (!engine_context.initialised || manager_run_busy(engine_context.manager))
        return QRV_WRONG_STATE;
    /* Set until the checks pass, so that slot 88 tells a refused call from a failed one. */
    engine_context.subset_busy = 1;
    subset_context_t *subset = engine_context.subset;
    if (!post_import_check() || subset == NULL)
        return QRV_WRONG_STATE;
    const int32_t *const arrays[4] = {template_rows, template_instances, target_rows,
                                      target_instances};
    const int32_t options[4] = {keep_x, keep_y, mirror_x, mirror_y};
    // The arrays are parallel, n entries each, so all four are required and n must be positive.
    // keep_x and keep_y exclude each other, while the two mirror switches may be combined.
    if (arrays[0] == NULL || arrays[1] == NULL || arrays[2] == NULL || arrays[3] == NULL ||
        n <= 0 || !is_switch(keep_x) || !is_switch(keep_y) || !is_switch(mirror_x) ||
        !is_switch(mirror_y) || (keep_x && keep_y))
        return QRV_INVALID_ARGUMENT;
    // From here on a failure is read from the subset's own status instead of the flag.
    engine_context.subset_busy = 0;

    manager_t *manager = engine_context.manager;
    if (!operation_preamble(OPERATION_PIECE_SUBSET)) {
        subset_context_set_status(subset, SUBSET_STATUS_LOAD_FAILED);
        return QRV_WRONG_STATE;
    }
    int32_t size = subset_context_resize(n, subset);
    subset_context_set_options(subset, options);
    // The resize returns the size it reached; anything but n means the arrays do not fit, so they
    // are handed over only after this test.
    if (size != n) {
        subset_context_set_status(subset, SUBSET_STATUS_SIZE_MISMATCH);
        return QRV_WRONG_STATE;
    }
    subset_context_set_arrays(subset, arrays);
    // The compactions pass NULL as the last argument; passing the subset here lets the load take
    // it into account.
    if (!layout_pass_load(manager, engine_view(), subset)) {
        subset_context_set_status(subset, SUBSET_STATUS_LOAD_FAILED);
        return QRV_WRONG_STATE;
    }
    if (!subset_context_place(subset, &manager->best_list, manager->params.marker_width))
        return QRV_WRONG_STATE;
    manager_report_best(manager);
    return QRV_OK;
}

// Reports 1 as long as subset_busy is set. For example, a subset call with n 0 answers 3 and
// leaves the flag up, so this reads 1 until a later call passes its checks and clears it. There is
// no busy test, so the status can also be read during a run.
int32_t get_piece_subset_status(int32_t *status)
{
    call_log_header(get_piece_subset_status);
    call_log_output(CALL_LOG_INT, status);
    if (!post_import_check() || engine_context.subset == NULL)
        return QRV_WRONG_STATE;
    if (status == NULL)
        return QRV_INVALID_ARGUMENT;
    *status = engine_context.subset_busy ? 1 : subset_context_status(engine_context.subset);
    return QRV_OK;
}
