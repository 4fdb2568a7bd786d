/*
 * Compacts and legalises layouts within a time budget. An entry such as optimise_layout checks its
 * conditions, then works on a copy of the run's layout: the installed set-up function runs first,
 * then a pass, and the caller's layout changes only if the pass reports a write.
 * optimise_layout_until repeats the legalisation with different length weights until its deadline,
 * while compaction_pool_run picks layouts from a pool and compacts them one after another. The
 * context owns the run, the solver and the work layouts, and borrows the manager's modules. Budget
 * figures are only as fresh as the last compaction_budget_update, so the checks that read them
 * rely on that call.
 */
#include "compaction.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "compaction_setup.h"
#include "engine_params.h"
#include "layout_pool.h"
#include "overlap_resolution.h"
#include "placement_measures.h"
#include "run_clock.h"
#include "run_state.h"

/* ---- the passes: set-up, compaction and legalisation land with their own module ---- */

static int32_t setup_pending(compaction_run_t *run)
{
    (void)run;
    return COMPACTION_REFUSED;
}

static int32_t pass_pending(compaction_run_t *run)
{
    (void)run;
    return COMPACTION_REFUSED;
}

/* ---- small helpers ---- */

static const marker_params_t *marker_of(const compaction_t *compaction)
{
    // NULL in a context created without a manager, so callers test the result before reading an
    // option.
    return (const marker_params_t *)compaction->marker_options;
}

// The context's own flag counts in both modes. The manager's stop request counts only in budget
// mode, so a compaction without a CPU budget is not ended by it.
int compaction_stop_raised(const compaction_t *compaction)
{
    if (compaction->stop.load() != 0)
        return 1;
    return compaction->budget_mode && compaction->manager != NULL &&
           manager_stop_requested(compaction->manager);
}

// Appends one value; the capacity grows 0, 4, 8, 16 and so on. On a 0 return the list still holds
// its old items and count.
static int int_list_push(compaction_int_list_t *list, int32_t value)
{
    if (list->count == list->capacity) {
        // Tested before doubling, because a capacity above INT32_MAX / 2 would overflow int32_t.
        if (list->capacity > INT32_MAX / 2)
            return 0;
        int32_t capacity = list->capacity == 0 ? 4 : list->capacity * 2;
        int32_t *grown = (int32_t *)realloc(list->items, (size_t)capacity * sizeof(int32_t));
        if (grown == NULL)
            return 0;
        // Stored only after the NULL test: a failed realloc leaves the old block alive, and the
        // list must still own it.
        list->items = grown;
        list->capacity = capacity;
    }
    list->items[list->count++] = value;
    return 1;
}

// Replaces the target's contents and reuses its storage. If memory runs out the target holds only
// the first part of the source.
static int int_list_copy(const compaction_int_list_t *source, compaction_int_list_t *target)
{
    target->count = 0;
    for (int32_t i = 0; i < source->count; i++)
        if (!int_list_push(target, source->items[i]))
            return 0;
    return 1;
}

/* The producer kind of a layout: the first word of the record attached to it, 8 when none. */
static int32_t layout_kind(const placement_list_t *layout)
{
    if (layout->attached == NULL)
        return COMPACTION_KINDS - 1;
    int32_t kind = *(const int32_t *)layout->attached;
    // A kind outside the range falls into the last one, so the result can index an array of
    // COMPACTION_KINDS elements without a further check.
    return kind >= 0 && kind < COMPACTION_KINDS ? kind : COMPACTION_KINDS - 1;
}

// Without a manager the strictly shorter layout is better, so two layouts of equal length are not
// better than each other.
static int layout_is_better(const compaction_t *compaction, const placement_list_t *a,
                            const placement_list_t *b)
{
    if (compaction->manager != NULL)
        return placement_list_is_better(compaction->manager, a, b);
    return a->length < b->length;
}

/* ---- the context ---- */

compaction_t *compaction_of(compaction_run_t *run)
{
    return run->owner;
}

// Allocates one zeroed array into the local "fresh". The function using it must declare that
// variable and a "fail" label that releases whatever was already allocated.
#define RUN_ARRAY(field, type, count)                                                              \
    do {                                                                                       \
        type *grown = (type *)calloc((size_t)(count), sizeof(type));                          \
        if (grown == NULL)                                                                     \
            goto fail;                                                                         \
        fresh.field = grown;                                                                   \
    } while (0)

/* The per-piece arrays of a run, all of one capacity. */
#define RUN_PIECE_ARRAYS(X)                                                                        \
    X(placements, placement_t, capacity)                                                       \
    X(placement_scratch, placement_t, capacity)                                                \
    X(x_bounds, int32_t, capacity)                                                             \
    X(y_bounds, int32_t, capacity)                                                             \
    X(positions, point_t, capacity)                                                            \
    X(order_scratch, point_t, capacity)                                                        \
    X(previous_positions, point_t, capacity)                                                   \
    X(best_positions, point_t, capacity)                                                       \
    X(far_corners, point_t, capacity)                                                          \
    X(previous_far_corners, point_t, capacity)                                                 \
    X(kinds, uint8_t, capacity)                                                                \
    X(provisional_marks, uint8_t, capacity)                                                    \
    X(pair_relations, uint8_t, (size_t)capacity * (size_t)capacity)                            \
    X(pair_overlaps, uint8_t, (size_t)capacity * (size_t)capacity)                             \
    X(reference_positions, point_t, capacity)                                                  \
    X(reference_offsets, point_t, capacity)                                                    \
    X(x_group_counts, uint8_t, capacity)                                                       \
    X(y_group_counts, uint8_t, capacity)                                                       \
    X(width_bands, point_t, capacity)                                                          \
    X(order_map, int32_t, capacity)                                                            \
    X(section_groups, int16_t, capacity)                                                       \
    X(sort_points, point_t, capacity)                                                          \
    X(sort_bytes, uint8_t, capacity)                                                           \
    X(sort_placements, placement_t, capacity)

// Gives the run new zeroed arrays for the capacity. All of them are allocated before the first old
// one is released, so a 0 return leaves the run as it was; on success the old contents are gone,
// not carried over. The run must be zeroed or already initialised, since its old pointers are
// freed. The largest capacity, 46340, squares to 2,147,395,600, just below INT32_MAX.
int compaction_run_init(compaction_run_t *run, int32_t capacity, int32_t iteration_limit)
{
    /* A pair matrix of capacity squared bytes must stay addressable. */
    if (capacity < 1 || capacity > 46340 || iteration_limit < 0 || iteration_limit > 1000000)
        return 0;
    compaction_run_t fresh;
    // The fail path frees all the arrays, including those not yet allocated; zeroed pointers make
    // that harmless.
    memset((void *)&fresh, 0, sizeof(fresh));
#define X(field, type, count) RUN_ARRAY(field, type, count);
    RUN_PIECE_ARRAYS(X)
#undef X
    {
        // One value more than the limit: 20 iterations give indices 0 to 20, and a limit of 0
        // still gives one element. The enclosing block keeps this variable out of the scope that
        // the earlier jumps to "fail" enter, as C++ forbids jumping past an initialisation.
        double *values = (double *)calloc((size_t)iteration_limit + 1, sizeof(double));
        if (values == NULL)
            goto fail;
        fresh.iteration_values = values;
    }
// Nothing can fail from here on, so the old arrays may be released.
#define X(field, type, count)                                                                      \
    free(run->field);                                                                          \
    run->field = fresh.field;
    RUN_PIECE_ARRAYS(X)
#undef X
    free(run->iteration_values);
    run->iteration_values = fresh.iteration_values;
    run->capacity = capacity;
    return 1;
fail:
#define X(field, type, count) free(fresh.field);
    RUN_PIECE_ARRAYS(X)
#undef X
    free(fresh.iteration_values);
    return 0;
}

// Releases what the run owns and resets the pointers and counts, so a second call does no harm and
// compaction_run_init can fill the run again. The layout, the solver and the modules linked from
// the manager are borrowed and stay untouched.
void compaction_run_free(compaction_run_t *run)
{
    /* The set-up's state (matching lists, rings, pair records, the pair front) hangs off the
     * run: it goes with it, whether or not the passes were released first. */
    compaction_setup_state_free(run);
#define X(field, type, count)                                                                      \
    free(run->field);                                                                          \
    run->field = NULL;
    RUN_PIECE_ARRAYS(X)
#undef X
    free(run->iteration_values);
    run->iteration_values = NULL;
    free(run->provisional.items);
    memset(&run->provisional, 0, sizeof(run->provisional));
    free(run->excluded_pairs.points);
    memset(&run->excluded_pairs, 0, sizeof(run->excluded_pairs));
    free(run->section_extents.points);
    memset(&run->section_extents, 0, sizeof(run->section_extents));
    free(run->section_group_extents.points);
    memset(&run->section_group_extents, 0, sizeof(run->section_group_extents));
    free(run->section_order);
    run->section_order = NULL;
    run->section_order_count = run->section_order_capacity = 0;
    free(run->section_flags);
    run->section_flags = NULL;
    run->section_flags_length = 0;
    run->capacity = 0;
    run->piece_count = 0;
}

// Copies the manager's module pointers into the run without taking ownership. compaction_configure
// repeats this for each request, so a module the manager has replaced since creation is picked up.
// Without a manager only the section block and the overlap module are set, and the other links
// keep their values.
void compaction_link_modules(compaction_t *compaction)
{
    compaction_run_t *run = &compaction->run;
    manager_t *manager = compaction->manager;
    run->manager = manager;
    run->section_block = compaction->section_block;
    run->overlap = compaction->overlap;
    if (manager == NULL)
        return;
    run->model = manager->model;
    run->stencil_set = manager->stencil_set;
    run->piece_classes = manager->piece_classes;
    run->pair_cache = manager->pair_cache;
    run->overlap = manager->overlap;
    run->marker_width = manager->params.marker_width;
}

// Builds a context with default settings, or returns NULL with everything released. The manager
// may be NULL; the context then works with its own defaults and compares layouts by length.
compaction_t *compaction_create(manager_t *manager)
{
    compaction_t *compaction = (compaction_t *)calloc(1, sizeof(compaction_t));
    if (compaction == NULL)
        return NULL;
    compaction->manager = manager;
    compaction->overlap = manager != NULL ? manager->overlap : NULL;
    compaction->marker_options = manager != NULL ? &manager->params : NULL;
    compaction->secondary_factor = 0.5;
    // Points into the context itself, as do the run's owner and solver and the solver's stop flag.
    // The context must therefore stay at its address and cannot be copied byte by byte.
    compaction->section_block = &compaction->own_sections;

    // The overlap test takes its distance from the overlap module when there is one, so both work
    // with the same value; d + 1 and its negative are stored ready for use.
    int32_t d = compaction->overlap != NULL ? compaction->overlap->base_distance
                                            : OVERLAP_BASE_DISTANCE;
    compaction_overlap_test_t *test = &compaction->overlap_test;
    test->d = d;
    test->d_plus_1 = d + 1;
    test->buffer = (uint8_t *)calloc(1024, 1);
    test->ints = (int32_t *)calloc(256, sizeof(int32_t));
    test->capacity = 256;
    test->minus_d_plus_1 = -(d + 1);

    // No deadline until a request sets one.
    compaction->deadline = INT64_MAX;
    compaction->initial_move_bound = 20000;
    compaction->iteration_limit = 20;
    compaction->gain_threshold = 100;
    compaction->minimum_move_bound = 10000;
    compaction->maximum_move_bound = 1000000;
    compaction->grow_ratio = 0.2;
    compaction->shrink_ratio = 0.5;
    compaction->bound_factor = 2.0;
    compaction->direction_count = COMPACTION_DIRECTIONS;
    compaction->window_size = 200;
    compaction->length_weight = 0.8;
    compaction->direction_cosines = (double *)calloc(COMPACTION_DIRECTIONS, sizeof(double));
    compaction->direction_sines = (double *)calloc(COMPACTION_DIRECTIONS, sizeof(double));

    compaction->run_milliseconds = run_clock_now;
    // While these defaults are installed, a run that reaches the set-up is refused: the pass is
    // not called and the caller's layout stays unchanged.
    compaction->setup = setup_pending;
    compaction->compaction_pass = pass_pending;
    compaction->legalise_pass = pass_pending;

    lp_solver_init(&compaction->solver);
    // The solver gets the address of the context's flag, so compaction_request_stop sets the very
    // flag it was given.
    compaction->solver.stop_flag = &compaction->stop;

    compaction_run_t *run = &compaction->run;
    run->owner = compaction;
    run->solver = &compaction->solver;
    run->rows_per_column = COMPACTION_ROWS_PER_COLUMN;
    run->reference_piece = -1;
    // The allocations are checked together here. compaction_free copes with a half-built context
    // because calloc left the unset pointers NULL.
    if (test->buffer == NULL || test->ints == NULL || compaction->direction_cosines == NULL ||
        compaction->direction_sines == NULL ||
        !compaction_run_init(run, COMPACTION_FIRST_CAPACITY, compaction->iteration_limit)) {
        compaction_free(compaction);
        return NULL;
    }
    compaction_link_modules(compaction);
    for (int32_t i = 0; i < COMPACTION_DIRECTIONS; i++) {
        // The directions are spread evenly over the full circle, starting at angle 0, so entry 0
        // has cosine 1 and sine 0.
        double angle = (double)i * 2.0 * GEOM_PI / COMPACTION_DIRECTIONS;
        compaction->direction_cosines[i] = geom_cos(angle);
        compaction->direction_sines[i] = geom_sin(angle);
    }
    return compaction;
}

// Accepts NULL. The manager, its parameters and its overlap module are borrowed and not released
// here.
void compaction_free(compaction_t *compaction)
{
    if (compaction == NULL)
        return;
    free(compaction->direction_cosines);
    free(compaction->direction_sines);
    free(compaction->overlap_test.buffer);
    free(compaction->overlap_test.ints);
    compaction_run_free(&compaction->run);
    lp_solver_free(&compaction->solver);
    placement_list_free(&compaction->work_layout);
    placement_list_free(&compaction->until_input);
    placement_list_free(&compaction->until_scratch);
    free(compaction->until_provisional.items);
    free(compaction);
}

// The share of the CPU budget that becomes the secondary budget. The marker's time block decides
// when its value is finite and not negative; 0 is accepted and leaves no secondary budget.
// Otherwise the context's own factor applies, 0.5 by default.
double compaction_budget_factor(const compaction_t *compaction)
{
    const marker_params_t *marker = marker_of(compaction);
    if (marker != NULL && marker->time_block != NULL) {
        double factor = marker->time_block->time_value_b;
        if (isfinite(factor) && factor >= 0.0)
            return factor;
    }
    return compaction->secondary_factor;
}

/* Nothing used yet. The calling thread is timed on its own when it is not a pool thread: a
 * compaction on the nesting thread would otherwise never spend its budget. */
static void budget_usage_start(compaction_t *compaction)
{
    compaction->cpu_used = 0;
    compaction->pair_time = 0;
    compaction->caller_counted = 0;
    // A pool thread's time is already part of the pool total, so timing it here as well would
    // count it twice.
    if (!compaction_caller_in_pool(compaction)) {
        thread_cpu_time_init(&compaction->caller_time);
        thread_cpu_time_start(&compaction->caller_time);
        compaction->caller_counted = 1;
    }
}

// Takes over one request before an entry is called. A positive CPU budget selects budget mode, and
// that choice decides how the subset word is read, whether usage is measured and whether an
// earlier stop is dropped.
void compaction_configure(compaction_t *compaction, const compaction_request_t *request)
{
    compaction_link_modules(compaction);
    compaction->operation = request->operation;
    // A cap of 0 stands for no positive cap; negative requests are folded into it.
    compaction->length_cap = request->length_cap > 0 ? request->length_cap : 0;
    compaction->min_x_on = request->min_x_on;
    compaction->min_x = request->min_x_on ? request->min_x : 0;
    compaction->budget_mode = request->cpu_budget > 0;
    /* The search's compaction hands its budget flag in the subset word; only a request without
     * a budget comes from the subset code. */
    compaction->subset_mode = compaction->budget_mode ? 0 : request->subset_mode;
    if (!compaction->subset_mode) {
        compaction->keep_x_reference = 0;
        compaction->keep_y_reference = 0;
    }
    compaction->run.layout = request->target;
    compaction->deadline = request->deadline;
    // Only a weighted legalisation brings its own weight. With another operation, or a negative or
    // non-finite mixing value, the weight of an earlier request stays in force.
    if (request->operation == COMPACTION_LEGALISE_WEIGHTED && request->mixing >= 0.0 &&
        isfinite(request->mixing))
        compaction->length_weight = request->mixing;
    if (request->clear_progress) {
        compaction->run.batch_count = 0;
        compaction->run.iteration_count = 0;
    }
    if (compaction->budget_mode) {
        // The stop flag is deliberately not cleared in this branch: a stop raised before the
        // request still holds, and optimise_layout answers it with COMPACTION_STOPPED.
        compaction->cpu_budget = request->cpu_budget;
        compaction->secondary_budget = request->second_budget;
        budget_usage_start(compaction);
    } else {
        /* A compaction of the table starts afresh: an earlier stop no longer applies. */
        compaction_clear_stop(compaction);
    }
}

// Raises the flag and marks the run as stopped. Both are atomic stores, so another thread may call
// this while a compaction runs.
void compaction_request_stop(compaction_t *compaction)
{
    if (compaction == NULL)
        return;
    compaction->stop.store(1);
    compaction->run.status.store(COMPACTION_STOPPED);
}

void compaction_clear_stop(compaction_t *compaction)
{
    if (compaction == NULL)
        return;
    compaction->stop.store(0);
    // The exchange turns only COMPACTION_STOPPED back into COMPACTION_OK; another status, such as
    // a refusal or a spent budget, survives. A local variable is needed because a failed exchange
    // overwrites the expected value.
    int32_t stopped = COMPACTION_STOPPED;
    compaction->run.status.compare_exchange_strong(stopped, COMPACTION_OK);
}

void compaction_provisional_clear(compaction_t *compaction)
{
    // Only the count drops; the storage stays for the next pieces.
    compaction->run.provisional.count = 0;
}

// Adds a piece to the list the legalisation works from. The same piece added twice is listed
// twice. Returns 0 when out of memory.
int compaction_provisional_add(compaction_t *compaction, int32_t piece)
{
    return int_list_push(&compaction->run.provisional, piece);
}

void compaction_clear_deferred_marks(compaction_t *compaction)
{
    compaction->run.provisional.count = 0;
    compaction->run.excluded_pairs.count = 0;
}

/* ---- entries ---- */

/*
 * Runs set-up and a pass on a copy of the run's layout; the copy goes back to the caller only
 * when the pass wrote it. The sections flag the set-up may change is handed back either way.
 */
static int32_t run_on_copy(compaction_t *compaction, int32_t (*pass)(compaction_run_t *run))
{
    compaction_run_t *run = &compaction->run;
    placement_list_t *caller = run->layout;
    // placement_list_assign takes the source first and the target second; the copy back below has
    // the two the other way round.
    if (!placement_list_assign(caller, &compaction->work_layout))
        return COMPACTION_REFUSED;
    run->layout = &compaction->work_layout;
    // Reset for this run, otherwise a write reported by an earlier one would send an unfinished
    // copy to the caller.
    run->written_back = 0;
    run->saved_sections = compaction->section_block->sections;
    int32_t result = compaction->setup(run);
    if (result == COMPACTION_OK)
        result = pass(run);
    // The run must not keep pointing at the work copy, whatever the result was.
    run->layout = caller;
    // The write flag decides, not the result: a pass that wrote the layout and then ended with
    // another code still has its work handed back. A failed copy turns the result into a refusal.
    if (run->written_back && !placement_list_assign(&compaction->work_layout, caller))
        result = COMPACTION_REFUSED;
    compaction->section_block->sections = run->saved_sections;
    return result;
}

// Compacts the run's layout. Provisional pieces block it, except for the least-deviation
// operation: the call answers COMPACTION_PROVISIONAL and empties the list, so the same call made
// again gets past this check.
int32_t optimise_layout(compaction_t *compaction)
{
    compaction_run_t *run = &compaction->run;
    const marker_params_t *marker = marker_of(compaction);
    if (marker != NULL && marker->fabric_limit_2 != 0)
        return COMPACTION_REFUSED;
    /* A stopped search must not take an untouched layout for a compacted one. */
    if (compaction->budget_mode && compaction_stop_raised(compaction))
        return COMPACTION_STOPPED;
    if (compaction->operation != COMPACTION_LEAST_DEVIATION && run->provisional.count > 0) {
        run->provisional.count = 0;
        return COMPACTION_PROVISIONAL;
    }
    if (run->layout == NULL || run->layout->count <= 0)
        return COMPACTION_EMPTY;
    run->right_end = run->layout->length;
    int32_t result = run_on_copy(compaction, compaction->compaction_pass);
    run->provisional.count = 0;
    // COMPACTION_PROVISIONAL is kept for the check above, made before anything ran. The same code
    // coming from the set-up or the pass is reported as COMPACTION_NOT_LEGAL, so the caller can
    // tell them apart.
    return result == COMPACTION_PROVISIONAL ? COMPACTION_NOT_LEGAL : result;
}

// Legalises the provisional pieces. With none listed there is nothing to do: the answer is
// COMPACTION_OK and the layout is not touched.
int32_t optimise_layout_step(compaction_t *compaction)
{
    compaction_run_t *run = &compaction->run;
    const marker_params_t *marker = marker_of(compaction);
    if (marker != NULL && (marker->fabric_limit_1 != 0 || marker->fabric_limit_2 != 0))
        return COMPACTION_REFUSED;
    if (run->provisional.count == 0) {
        run->excluded_pairs.count = 0;
        return COMPACTION_OK;
    }
    if (run->layout == NULL || run->layout->count <= 0)
        return COMPACTION_EMPTY;
    run->start_right_end = run->layout->length;
    run->right_end = run->layout->length;
    int32_t result = run_on_copy(compaction, compaction->legalise_pass);
    // Both lists are emptied whatever the result, so a caller that wants another try must keep its
    // own copy of the provisional pieces, as optimise_layout_until does.
    run->excluded_pairs.count = 0;
    run->provisional.count = 0;
    return result;
}

// True for results that another length weight cannot change.
static int weight_independent(int32_t result)
{
    return result == COMPACTION_REFUSED || result == COMPACTION_EMPTY;
}

// Tries a plain legalisation first, then searches for a high length weight that still succeeds,
// between "lower" (the last weight that worked) and "upper" (the last that failed, or 1.0). The
// best layout found goes to the caller. Afterwards the operation and length weight keep the values
// of the last try, so the next request has to set them again.
int32_t optimise_layout_until(compaction_t *compaction)
{
    compaction_run_t *run = &compaction->run;
    placement_list_t *caller = run->layout;
    // Saved before the first step, because that step empties the run's list.
    if (!int_list_copy(&run->provisional, &compaction->until_provisional))
        return COMPACTION_REFUSED;
    compaction->operation = COMPACTION_LEGALISE;
    int64_t start = compaction->run_milliseconds();
    int32_t result = optimise_layout_step(compaction);
    if (result == COMPACTION_OK)
        return COMPACTION_OK;
    int64_t now = compaction->run_milliseconds();
    /* A refusal or an empty layout does not depend on the weight: trying other weights would
     * only spin until the deadline. */
    if (now >= compaction->deadline || compaction_stop_raised(compaction) ||
        weight_independent(result))
        return result;
    if (caller == NULL || !placement_list_assign(caller, &compaction->until_input))
        return result;

    // The first weight depends on how costly the plain try was against the time left. With 200 ms
    // used and 800 ms left the ratio is 0.25 and the weight 0.75; above a ratio of 0.5 it starts
    // at 0. The divisor is positive because a passed deadline has already returned.
    double ratio = (double)(now - start) / (double)(compaction->deadline - now);
    double weight = ratio <= 0.5 ? 1.0 - ratio : 0.0;
    double upper = 1.0, lower = 0.0;
    int first = 1, found = 0;
    int32_t failure = result;
    for (;;) {
        now = compaction->run_milliseconds();
        // The search ends when the bracket is narrower than 0.025, except that a weight of
        // practically 1 still gets its try.
        if (now >= compaction->deadline || weight < 0.0 ||
            !(upper - lower >= 0.025 || weight >= 0.999))
            break;
        if (compaction_stop_raised(compaction)) {
            failure = COMPACTION_STOPPED;
            break;
        }
        compaction->length_weight = weight;
        compaction->operation = COMPACTION_LEGALISE_WEIGHTED;
        // Every try starts from the same layout and the same provisional pieces, since the
        // previous one changed the scratch layout and emptied the list.
        if (!placement_list_assign(&compaction->until_input, &compaction->until_scratch) ||
            !int_list_copy(&compaction->until_provisional, &run->provisional)) {
            failure = COMPACTION_REFUSED;
            break;
        }
        // The tries work on the scratch layout; the caller's layout is overwritten only by a first
        // or better success.
        run->layout = &compaction->until_scratch;
        int64_t before = compaction->run_milliseconds();
        int32_t attempt = optimise_layout_step(compaction);
        now = compaction->run_milliseconds();
        double dt = (double)(now - before);
        double left = (double)(compaction->deadline - now);
        if (attempt != COMPACTION_OK) {
            failure = attempt;
            if (weight_independent(attempt))
                break;
            upper = weight;
            if (left <= 0.0)
                break;
            // Lowers the weight by the share of the remaining time the try took: from 0.75 with
            // lower 0, 100 ms used and 400 ms left, it drops to 0.5625. With lower still 0, a try
            // longer than the time left gives a negative weight, which ends the loop.
            weight -= (weight - lower) * dt / left;
        } else {
            lower = weight;
            if (!found || layout_is_better(compaction, &compaction->until_scratch, caller)) {
                if (!placement_list_assign(&compaction->until_scratch, caller)) {
                    run->layout = caller;
                    return found ? COMPACTION_OK : COMPACTION_REFUSED;
                }
            }
            found = 1;
            if (lower > 0.999)
                break;
            if (first) {
                // A success at the very first weight goes straight to the upper end, 1.0, rather
                // than approaching it in steps.
                weight = upper;
            } else {
                if (left - dt <= 0.0)
                    break;
                // Moves towards the upper end while holding back time for one more try of the same
                // length. With upper 1.0, weight 0.6, 100 ms used and 500 ms left, the next weight
                // is 1 - 0.4 x 100 / 400 = 0.9.
                weight = upper - (upper - weight) * dt / (left - dt);
            }
        }
        first = 0;
    }
    // From here the run refers to the caller's layout again, which already holds the best result
    // if there was one.
    run->layout = caller;
    run->provisional.count = 0;
    return found ? COMPACTION_OK : failure;
}

/* ---- the CPU budget ---- */

void workers_sample_times(manager_t *manager)
{
    /* Only the first list holds thread-time records; the candidate list holds pool threads. */
    thread_times_snapshot(&manager->time_lists[0]);
}

// Sets the totals in the second time list to 0. This belongs with workers_sample_times, so that
// the counters and the pool's elapsed time cover the same period.
void workers_reset_counters(manager_t *manager)
{
    const manager_ptr_list_t *counters = &manager->time_lists[1];
    for (int32_t i = 0; i < counters->count; i++)
        if (counters->items[i] != NULL)
            ((thread_cpu_time_t *)counters->items[i])->total = 0;
}

// CPU time of the pool threads since the last workers_sample_times; 0 without a manager or without
// thread records.
int64_t pool_thread_times_total(manager_t *manager)
{
    if (manager == NULL || manager->time_lists[0].count == 0)
        return 0;
    return thread_times_elapsed(NULL, &manager->time_lists[0]);
}

int64_t time_counters_sum(manager_t *manager)
{
    if (manager == NULL)
        return 0;
    const manager_ptr_list_t *counters = &manager->time_lists[1];
    int64_t sum = 0;
    for (int32_t i = 0; i < counters->count; i++) {
        const thread_cpu_time_t *counter = (const thread_cpu_time_t *)counters->items[i];
        // The sum stops at INT64_MAX instead of overflowing, and NULL entries or totals that are
        // not positive add nothing.
        if (counter != NULL && counter->total > 0)
            sum = counter->total > INT64_MAX - sum ? INT64_MAX : sum + counter->total;
    }
    return sum;
}

int compaction_caller_in_pool(const compaction_t *compaction)
{
    if (compaction->manager == NULL)
        return 0;
    const manager_ptr_list_t *threads = &compaction->manager->time_lists[0];
    pthread_t self = pthread_self();
    for (int32_t i = 0; i < threads->count; i++) {
        const thread_cpu_time_t *record = (const thread_cpu_time_t *)threads->items[i];
        // Thread handles are opaque, so pthread_equal compares them rather than ==.
        if (record != NULL && pthread_equal(record->thread, self))
            return 1;
    }
    return 0;
}

// Starts a new measuring period: the thread times are sampled and the counters zeroed before the
// usage is reset. The secondary budget is a fraction of the main one, so 1000 units with a factor
// of 0.5 give 500.
void compaction_budget_start(compaction_t *compaction, int64_t budget)
{
    if (compaction->manager != NULL) {
        workers_sample_times(compaction->manager);
        workers_reset_counters(compaction->manager);
    }
    compaction->cpu_budget = budget;
    double secondary = (double)budget * compaction_budget_factor(compaction);
    // The negated comparison also sends NaN to 0. The upper bound is needed because converting a
    // double that does not fit into int64_t is undefined.
    compaction->secondary_budget = !(secondary > 0.0)                 ? 0
                                   : secondary >= 9223372036854775807.0 ? INT64_MAX
                                                                        : (int64_t)secondary;
    budget_usage_start(compaction);
}

// Refreshes the usage: pool time plus the caller's own time, less the time summed in the counters.
// Pool 900, caller 200 and counters 150 give 950. The result can be negative, so
// compaction_apply_time_limit raises it to 0 before use.
void compaction_budget_update(compaction_t *compaction)
{
    compaction->pair_time = time_counters_sum(compaction->manager);
    int64_t used = pool_thread_times_total(compaction->manager);
    if (compaction->caller_counted) {
        int64_t caller = thread_cpu_time_now(&compaction->caller_time) -
                         compaction->caller_time.start;
        if (caller > 0)
            used = caller > INT64_MAX - used ? INT64_MAX : used + caller;
    }
    compaction->cpu_used = used - compaction->pair_time;
}

// Compares the figure of the last update and measures nothing itself. Usage exactly equal to the
// budget does not count as spent here, whereas compaction_apply_time_limit already stops at that
// point.
int compaction_budget_spent(const compaction_t *compaction)
{
    return compaction->cpu_used > compaction->cpu_budget;
}

// Limits the next solve to what is left of the budget. Returns 1 to go on; 0 means nothing is left
// and the run's status says so. Without budget mode the solver gets -1.0 instead of a number of
// seconds.
int compaction_apply_time_limit(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    if (!compaction->budget_mode) {
        lp_solver_set_time_limit(run->solver, -1.0);
        return 1;
    }
    compaction_budget_update(compaction);
    int64_t used = compaction->cpu_used > 0 ? compaction->cpu_used : 0;
    int64_t left = compaction->cpu_budget > used ? compaction->cpu_budget - used : 0;
    if (left <= 0) {
        run->status.store(COMPACTION_BUDGET_SPENT);
        return 0;
    }
    /* 100-nanosecond units to seconds. */
    lp_solver_set_time_limit(run->solver, (double)left / 10000000.0);
    return 1;
}

// Gates only the second list of the batch; the first is bounded by the main budget. Like the main
// check it relies on the last update.
int compaction_secondary_spent(const compaction_t *compaction)
{
    return compaction->cpu_used > compaction->secondary_budget;
}

// Returns 1 when the work must end, with s stored as the run's status. Outside budget mode it
// returns 0 at once, even if a stop has been raised.
int compaction_budget_check(compaction_run_t *run, int32_t s)
{
    compaction_t *compaction = compaction_of(run);
    if (!compaction->budget_mode)
        return 0;
    compaction_budget_update(compaction);
    if (compaction_stop_raised(compaction) || compaction_budget_spent(compaction)) {
        run->status.store(s);
        return 1;
    }
    return 0;
}

// Compares two signed 64-bit numbers given as halves. Only the high half carries the sign: high -1
// with low 0xFFFFFFFF is -1. Joining them as unsigned values avoids shifting a negative number.
int int64_greater(uint32_t a_low, int32_t a_high, uint32_t b_low, int32_t b_high)
{
    int64_t a = (int64_t)(((uint64_t)(uint32_t)a_high << 32) | a_low);
    int64_t b = (int64_t)(((uint64_t)(uint32_t)b_high << 32) | b_low);
    return a > b;
}

/* ---- the pool batch ---- */

static int slot_list_push(layout_slot_list_t *list, placement_list_t *layout)
{
    if (list->count == list->capacity) {
        if (list->capacity > INT32_MAX / 2)
            return 0;
        int32_t capacity = list->capacity == 0 ? LAYOUT_POOL_LIST_START : list->capacity * 2;
        placement_list_t **grown =
            (placement_list_t **)realloc(list->items, (size_t)capacity * sizeof(*grown));
        if (grown == NULL)
            return 0;
        list->items = grown;
        list->capacity = capacity;
    }
    // The list holds pointers into the pool's slots, not copies, so it becomes stale once the
    // slots are rearranged.
    list->items[list->count++] = layout;
    return 1;
}

/* The pool's layouts, best efficiency first (equal ones in slot order). NULL when out of
 * memory or empty. */
static placement_list_t **layouts_by_efficiency(layout_pool_t *pool)
{
    if (pool->used <= 0)
        return NULL;
    // The caller frees this array; the layouts it points to remain the pool's.
    placement_list_t **order = (placement_list_t **)malloc((size_t)pool->used * sizeof(*order));
    if (order == NULL)
        return NULL;
    for (int32_t i = 0; i < pool->used; i++)
        order[i] = &pool->slots[i];
    std::stable_sort(order, order + pool->used, [](const placement_list_t *a,
                                                   const placement_list_t *b) {
        return a->efficiency > b->efficiency;
    });
    return order;
}

/* The weight of a record whose efficiency after compaction lies u percent below the best. */
static double record_weight(double u)
{
    if (u > 1.0)
        return 0.5;
    if (u > 0.5)
        return 1.0;
    if (u > 0.2)
        return 0.0;
    return 1.0 - u / 2.0;
}

// Fills list A with the layouts to compact first and list B with those to try while the secondary
// budget lasts, both best first. A layout's place depends on a threshold for its kind, derived
// from the results of earlier compactions.
void compaction_select_layouts(compaction_t *compaction, layout_pool_t *pool)
{
    pool->list_a.count = pool->list_a.cursor = 0;
    pool->list_b.count = pool->list_b.cursor = 0;
    placement_list_t **order = layouts_by_efficiency(pool);
    if (order == NULL)
        return;
    const marker_params_t *marker = marker_of(compaction);
    if (marker != NULL && marker->length_fixed != 0) {
        // With a fixed length only layouts less than 0.001 below the best efficiency are taken,
        // and list B stays empty.
        double best = compaction->manager != NULL ? compaction->manager->best_list.efficiency
                                                  : order[0]->efficiency;
        for (int32_t i = 0; i < pool->used && order[i]->efficiency > best - 0.001; i++)
            if (!slot_list_push(&pool->list_a, order[i]))
                break;
        free(order);
        return;
    }

    std::stable_sort(pool->scores, pool->scores + pool->score_count,
                     [](const layout_score_t &a, const layout_score_t &b) {
                         return a.efficiency > b.efficiency;
                     });
    double best = pool->score_count > 0 ? pool->scores[0].efficiency : 0.0;
    double sum[COMPACTION_KINDS] = {0}, weight[COMPACTION_KINDS] = {0};
    int32_t n[COMPACTION_KINDS] = {0};
    // Uses at most the five best records of each kind and stops early once all kinds have five.
    for (int32_t i = 0; i < pool->score_count; i++) {
        int open = 0;
        for (int32_t k = 0; k < COMPACTION_KINDS; k++)
            open |= n[k] < 5;
        if (!open)
            break;
        const layout_score_t *record = &pool->scores[i];
        int32_t k = record->kind >= 0 && record->kind < COMPACTION_KINDS ? record->kind
                                                                          : COMPACTION_KINDS - 1;
        if (n[k] >= 5)
            continue;
        // The distance below the best in percent: with a best of 80, a record of 78 lies 2.5
        // percent below and gets weight 0.5. A best of 0 would divide by zero, so the distance is
        // then 0.
        double u = best != 0.0 ? (1.0 - record->efficiency / best) * 100.0 : 0.0;
        double v = record_weight(u);
        sum[k] += (record->efficiency - record->value) * v;
        weight[k] += v;
        n[k]++;
    }
    double *threshold = compaction->summary.class_thresholds;
    double cut = 100.0;
    for (int32_t k = 0; k < COMPACTION_KINDS; k++) {
        if (weight[k] > 0.001) {
            // The threshold lies below the best by twice the weighted mean of efficiency less
            // value: a best of 85 and a mean of 0.5 give 84. The lowest threshold becomes the cut.
            threshold[k] = best - 2.0 * sum[k] / weight[k];
            cut = std::min(cut, threshold[k]);
        } else {
            // Marks a kind whose records carry no usable weight; the loop below replaces it.
            threshold[k] = -1.0;
        }
    }
    // Four times as far below the best as the cut: a best of 85 and a cut of 84 give 81. Kinds
    // without a threshold of their own use this value, and the cut moves to it.
    double m = 4.0 * cut - 3.0 * best;
    for (int32_t k = 0; k < COMPACTION_KINDS; k++) {
        if (threshold[k] < 0.0) {
            threshold[k] = m;
            cut = m;
        }
    }
    pool->selection_cut = cut;
    for (int32_t i = 0; i < pool->used; i++) {
        placement_list_t *layout = order[i];
        if (layout->efficiency >= threshold[layout_kind(layout)]) {
            if (!slot_list_push(&pool->list_a, layout))
                break;
        } else if (layout->efficiency < cut) {
            // The layouts come in descending order, so all that follow lie below the cut as well.
            break;
        } else if (!slot_list_push(&pool->list_b, layout)) {
            break;
        }
    }
    free(order);
}

// Readies the context for a batch over lists already filled by compaction_select_layouts: the
// cursors are rewound but the counts kept. The manager's best layout is the one to beat.
void compaction_batch_prepare(compaction_t *compaction, layout_pool_t *pool, void *search)
{
    compaction->operation = COMPACTION_LENGTH;
    compaction->budget_mode = 1;
    compaction->batch_flag = 0;
    pool->best = compaction->manager != NULL ? &compaction->manager->best_list : NULL;
    pool->list_a.cursor = 0;
    pool->list_b.cursor = 0;
    compaction->batch_argument = search;
    compaction->batch_pool = pool;
    compaction->batch_task = compaction_batch_entry;
}

void compaction_batch_entry(compaction_t *compaction)
{
    compaction_batch_task(&compaction->run);
}

/* With a fixed marker length or efficiency first, a difference of 0.001 or more in efficiency
 * decides; otherwise the shorter layout wins. */
static int batch_is_better(const compaction_t *compaction, const placement_list_t *a,
                           const placement_list_t *b)
{
    const marker_params_t *marker = marker_of(compaction);
    int by_efficiency = marker != NULL && (marker->length_fixed != 0 || marker->efficiency_first);
    // Smaller differences count as equal: 84.0004 against 84.0 is decided by length.
    if (by_efficiency && fabs(a->efficiency - b->efficiency) >= 0.001)
        return a->efficiency > b->efficiency;
    return a->length < b->length;
}

// Compacts the selected layouts in place, one at a time, until the lists, the budget or a stop
// ends it. List A is used up first; list B is drawn on only while the secondary budget lasts,
// which is checked anew for each layout.
void compaction_batch_task(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    layout_pool_t *pool = compaction->batch_pool;
    if (pool == NULL)
        return;
    placement_list_t *saved_layout = run->layout;
    for (;;) {
        placement_list_t *layout = NULL;
        if (pool->list_a.cursor < pool->list_a.count)
            layout = pool->list_a.items[pool->list_a.cursor++];
        else if (!compaction_secondary_spent(compaction) &&
                 pool->list_b.cursor < pool->list_b.count)
            layout = pool->list_b.items[pool->list_b.cursor++];
        if (layout == NULL)
            break;
        run->batch_count++;
        // Read now because the compaction may overwrite the layout, and the score needs both
        // efficiencies.
        double before = layout->efficiency;
        run->layout = layout;
        int32_t result = optimise_layout(compaction);
        // A refusal ends the whole batch without a score. After other failures the layout is still
        // scored and compared, since it remains a valid candidate as it stands.
        if (result == COMPACTION_REFUSED || run->status.load() == COMPACTION_REFUSED)
            break;
        layout_pool_add_score(before, pool, layout);
        if (pool->best == NULL || batch_is_better(compaction, layout, pool->best))
            pool->best = layout;
        // Refreshes the usage for the check below and for the secondary budget check at the next
        // pick.
        compaction_budget_update(compaction);
        if (compaction_budget_spent(compaction) || compaction_stop_raised(compaction))
            break;
    }
    run->layout = saved_layout;
}

/* Keeps in the pool's first slots, in their order, the layouts of list A the batch did not
 * reach; the slots keep their storage. */
static void pool_keep_unreached(layout_pool_t *pool)
{
    int32_t used = pool->used;
    if (used <= 0)
        return;
    // The slots are moved as plain bytes together with their storage pointers. Each one is copied
    // exactly once, so no two slots end up owning the same storage. If memory runs out the pool
    // stays as it was.
    placement_list_t *slots = (placement_list_t *)malloc((size_t)used * sizeof(*slots));
    uint8_t *taken = (uint8_t *)calloc((size_t)used, 1);
    if (slots == NULL || taken == NULL) {
        free(slots);
        free(taken);
        return;
    }
    int32_t kept = 0;
    // The cursor is advanced as a layout is taken, so everything from it onwards was not reached.
    // With four slots, list A holding slots 2, 0, 3 and the cursor at 1, the new order is 0, 3, 1,
    // 2 and two slots remain in use.
    for (int32_t i = pool->list_a.cursor; i < pool->list_a.count; i++) {
        ptrdiff_t index = pool->list_a.items[i] - pool->slots;
        // Skips a pointer outside the used slots and a slot listed twice, which would otherwise
        // duplicate its storage pointers.
        if (index < 0 || index >= used || taken[index])
            continue;
        taken[index] = 1;
        slots[kept++] = pool->slots[index];
    }
    int32_t next = kept;
    for (int32_t i = 0; i < used; i++)
        if (!taken[i])
            slots[next++] = pool->slots[i];
    memcpy(pool->slots, slots, (size_t)used * sizeof(*slots));
    pool->used = kept;
    free(slots);
    free(taken);
}

// Runs a whole batch: budget, selection, preparation, compaction, then clean-up of the pool. The
// selection has to come before the preparation, and the best layout must be copied out before the
// slots are rearranged. A NULL pool means the manager's own.
void compaction_pool_run(compaction_t *compaction, layout_pool_t *pool, void *search,
                         int64_t budget)
{
    manager_t *manager = compaction->manager;
    if (pool == NULL && manager != NULL)
        pool = manager->layout_pool;
    compaction_budget_start(compaction, budget);
    // The budget has been started even if there is nothing to do, so later budget checks do not
    // see figures from an earlier batch.
    if (pool == NULL || pool->used <= 0 || compaction->run.status.load() == COMPACTION_REFUSED) {
        compaction->summary.result_words[0] = 0;
        compaction->summary.result_words[1] = 0;
        return;
    }
    compaction_select_layouts(compaction, pool);
    compaction_batch_prepare(compaction, pool, search);
    compaction->batch_task(compaction);
    if (manager != NULL && pool->best != NULL && pool->best != &manager->best_list &&
        layout_is_better(compaction, pool->best, &manager->best_list)) {
        // The new best is reported only once it has really been copied into the manager's list.
        if (placement_list_assign(pool->best, &manager->best_list))
            manager_hooks(manager)->report_best(manager);
    }
    // pool->best may point at a slot that the next call moves, so it is set back first.
    pool->best = manager != NULL ? &manager->best_list : NULL;
    pool_keep_unreached(pool);
    // The list entries point at slots that now hold other layouts, so the lists are emptied.
    pool->list_a.count = pool->list_a.cursor = 0;
    pool->list_b.count = pool->list_b.cursor = 0;
}

// Scales the standard CPU budget. A factor that is zero, negative or NaN gives 0, and a product
// too large for int64_t gives INT64_MAX; the bound's constant rounds up to 2^63 as a double, the
// first value that no longer fits.
int64_t compaction_budget_scaled(double factor)
{
    double budget = (double)COMPACTION_CPU_BUDGET * factor;
    if (!(budget > 0.0))
        return 0;
    if (budget >= 9223372036854775807.0)
        return INT64_MAX;
    return (int64_t)budget;
}
