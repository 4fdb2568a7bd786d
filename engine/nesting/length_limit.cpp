/*
 * The length-limit mode: preparation, admission of groups by area, and the two searches.
 */
#include "length_limit.h"

#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "group_relayout_strategy.h"
#include "layout_pass.h"
#include "manager_solutions.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "stencil_set.h"
#include "unfinished_stencils.h"

// Above this limit a position passes without its extent being looked at, so a caller that gives
// INT32_MAX asks only whether a candidate exists at all.
#define LENGTH_LIMIT_CHECK_ABOVE 1500000000

// Signed overflow is undefined, so the room left is tested before the sum is formed; a sum out of
// range sticks at the nearer end of the 64-bit range.
static int64_t add_saturate(int64_t a, int64_t b)
{
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

int type_states_fit_limit(const type_state_entries_t *types, int32_t limit)
{
    for (int32_t i = 0; types != NULL && i < types->count; i++) {
        const type_state_entry_t *t = &types->items[i];
        if (t->candidate_count <= 0 || t->candidates == NULL)
            continue;
        // Tested only once a type with candidates has turned up: a high limit still gives 0 when
        // there is no position to take.
        if (limit > LENGTH_LIMIT_CHECK_ABOVE)
            return 1;
        // A type without a variant counts as having no extent, so its candidate need only start
        // within the limit.
        const int64_t extent =
            t->kind != NULL && t->kind->variant != NULL ? t->kind->variant->x_extent : 0;
        // Compared in 64 bits, since limit minus extent may leave the 32-bit range. With limit
        // 1000 and extent 300, a candidate at x 700 fits and one at 701 does not.
        for (int32_t k = 0; k < t->candidate_count; k++)
            if ((int64_t)t->candidates[k].x <= (int64_t)limit - extent)
                return 1;
    }
    return 0;
}

// On return a count of 0 means the group may be laid, whether it was complete before or admitted
// here; the other counts stay as they were. With a = 1000, ratio 0.5 and f = -100 the budget is
// 400. Remaining areas 250, 200 and 50 then give 150 (admitted), -50 (closed, the walk ends), and
// the third stays closed though its 50 was within the 150.
void group_admission_decide(int32_t *counts, const int64_t *remaining, int32_t n, int64_t a,
                            int64_t f, double fill_ratio)
{
    // Converting NaN or a double outside the 64-bit range to an integer is undefined, so those
    // cases are settled first; 9.2e18 lies just below the largest int64_t.
    double scaled = (double)a * fill_ratio;
    int64_t budget;
    if (!(scaled == scaled))
        budget = 0;
    else if (scaled >= 9.2e18)
        budget = INT64_MAX;
    else if (scaled <= -9.2e18)
        budget = INT64_MIN;
    else
        budget = (int64_t)scaled;
    budget = add_saturate(budget, f);
    for (int32_t g = 0; g < n && budget > 0; g++) {
        if (counts[g] == 0)
            continue;
        // The smallest 64-bit value has no positive counterpart, so its negation is replaced by
        // the maximum. A negative remaining area adds to the budget.
        budget = add_saturate(budget, remaining[g] == INT64_MIN ? INT64_MAX : -remaining[g]);
        // A group that uses the budget up exactly is still admitted; the loop condition then stops
        // the walk at 0.
        if (budget >= 0)
            counts[g] = 0;
    }
}

/* ---- the record ---- */

static void record_free(length_limit_record_t *record)
{
    // The search storage is not released here: length_limit_run allocates and frees it.
    solution_free(&record->solution);
    free(record->counts);
    free(record->areas);
    free(record->remaining);
    free(record->numbers);
    free(record);
}

/* The area of a stencil's first instance: the first variant of each of its options. */
static int64_t first_instance_area(const stencil_record_t *stencil, const manager_t *manager)
{
    // Without an instance or the piece classes the area is 0, so such a stencil weighs nothing in
    // the budget but still counts towards its group.
    if (stencil == NULL || stencil->instance_count <= 0 || stencil->instances == NULL ||
        manager->piece_classes == NULL)
        return 0;
    int64_t area = 0;
    const record_instance_t *instance = &stencil->instances[0];
    for (int32_t k = 0; k < instance->count; k++) {
        // A placement made up for the variant lookup alone; it enters no list. An option whose
        // variant is not found adds no area.
        placement_t p = {PLACEMENT_KIND_STENCIL,     0, (stencil_record_t *)stencil,
                         SLOT_ID(0, (uint32_t)k, 0), 0, 0};
        const placement_variant_t *v =
            placement_variant_of(&p, &manager->piece_classes->links.variants);
        if (v != NULL)
            area = add_saturate(area, v->total_area);
    }
    return area;
}

/* The index of a group number among the record's, or -1. */
static int32_t group_index(const length_limit_record_t *record, int32_t number)
{
    // The binary search needs the first count_count numbers sorted and distinct, so
    // group_admission sets that count before it calls this.
    const int32_t *begin = record->numbers;
    const int32_t *end = begin + record->count_count;
    const int32_t *at = std::lower_bound(begin, end, number);
    return at != end && *at == number ? (int32_t)(at - record->numbers) : -1;
}

/* Sizes the arrays to n groups, zeroed. 1, or 0 out of memory. */
static int record_size(length_limit_record_t *record, int32_t n)
{
    // Room for at least one entry, so that realloc is not asked for zero bytes and the arrays
    // exist even without groups.
    const int32_t room = std::max(n, 1);
    if (room > record->count_capacity) {
        int32_t *counts = (int32_t *)realloc(record->counts, (size_t)room * sizeof(int32_t));
        // Each block that moved is stored at once, because the old pointer is dead even if a later
        // realloc fails. The capacity is raised only after all four succeeded, so a failure leaves
        // it no larger than the smallest array.
        if (counts != NULL)
            record->counts = counts;
        int32_t *numbers = (int32_t *)realloc(record->numbers, (size_t)room * sizeof(int32_t));
        if (numbers != NULL)
            record->numbers = numbers;
        int64_t *areas = (int64_t *)realloc(record->areas, (size_t)room * sizeof(int64_t));
        if (areas != NULL)
            record->areas = areas;
        int64_t *remaining = (int64_t *)realloc(record->remaining, (size_t)room * sizeof(int64_t));
        if (remaining != NULL)
            record->remaining = remaining;
        if (counts == NULL || numbers == NULL || areas == NULL || remaining == NULL)
            return 0;
        record->count_capacity = record->area_capacity = record->remaining_capacity = room;
    }
    // The numbers are not cleared: the caller writes them before reading.
    memset(record->counts, 0, (size_t)room * sizeof(int32_t));
    memset(record->areas, 0, (size_t)room * sizeof(int64_t));
    memset(record->remaining, 0, (size_t)room * sizeof(int64_t));
    record->count_count = record->area_count = record->remaining_count = n;
    return 1;
}

/* After the load of the admission pass: the groups the fixed length cannot take are closed. */
static void group_admission(layout_pass_t *pass, void *user)
{
    length_limit_record_t *record = (length_limit_record_t *)user;
    manager_t *manager = pass->manager;
    /* The distinct group numbers of the unfinished stencils, ascending: numbers can be any
     * int, so the arrays hold only those that occur. */
    int32_t n = 0;
    for_each_unfinished_stencil(
        manager, [&](context_states_t *, stencil_record_t *, stencil_state_t *) { n++; });
    // Out of memory no group is closed, and the pass goes on with all of them.
    if (!record_size(record, n))
        return;
    // One entry per stencil at first, duplicates included; sorting and removing repeats then turns
    // 7, 3, 7 into 3, 7.
    int32_t distinct = 0;
    for_each_unfinished_stencil(manager,
                                [&](context_states_t *, stencil_record_t *s, stencil_state_t *) {
                                    record->numbers[distinct++] = s->current_group;
                                });
    std::sort(record->numbers, record->numbers + distinct);
    distinct =
        (int32_t)(std::unique(record->numbers, record->numbers + distinct) - record->numbers);
    // The counts shrink to the distinct groups before group_index is used, which searches only
    // that far.
    record->count_count = record->area_count = record->remaining_count = distinct;
    for_each_unfinished_stencil(
        manager, [&](context_states_t *, stencil_record_t *s, stencil_state_t *) {
            const int32_t g = group_index(record, s->current_group);
            if (g < 0)
                return;
            // Say group 3 has two stencils of area 100, both placed in the best layout, and group
            // 7 three of area 50, one placed. Group 3 ends with count 0, remaining 0 and adds 200
            // to a; group 7 ends with count 2 and remaining 100.
            record->counts[g]++;
            record->areas[g] = add_saturate(record->areas[g], first_instance_area(s, manager));
        });
    memcpy(record->remaining, record->areas, (size_t)distinct * sizeof(int64_t));
    const placement_list_t *best = &manager->best_list;
    for (int32_t i = 0; i < best->count; i++) {
        const placement_t *p = &best->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL || p->stencil == NULL)
            continue;
        // A placed stencil whose group has no unfinished stencil is not in the record and takes
        // nothing off.
        const int32_t g = group_index(record, p->stencil->current_group);
        if (g < 0)
            continue;
        record->counts[g]--;
        record->remaining[g] =
            add_saturate(record->remaining[g], -first_instance_area(p->stencil, manager));
    }
    int64_t a = 0, f = 0;
    // Runs after all placed pieces came off, since only then does a count of 0 tell that a group
    // is complete.
    for (int32_t g = 0; g < distinct; g++)
        if (record->counts[g] == 0)
            a = add_saturate(a, record->areas[g]);
    for (int32_t i = 0; i < best->count; i++) {
        const placement_t *p = &best->items[i];
        if (p->kind != PLACEMENT_KIND_FIXED || p->stencil == NULL)
            continue;
        const int32_t g = group_index(record, p->stencil->current_group);
        const int64_t area = first_instance_area(p->stencil, manager);
        // A fixed piece whose group is not in the record counts with the complete groups.
        if (g >= 0 && record->counts[g] != 0)
            f = add_saturate(f, -area);
        else
            a = add_saturate(a, area);
    }
    group_admission_decide(record->counts, record->remaining, distinct, a, f, record->fill_ratio);
    // The counts now hold the verdict: what is still nonzero was not admitted, and its stencils
    // are closed for this pass.
    for_each_unfinished_stencil(
        manager, [&](context_states_t *states, stencil_record_t *s, stencil_state_t *st) {
            const int32_t g = group_index(record, s->current_group);
            if (g < 0 || record->counts[g] == 0)
                return;
            stencil_close_for_pass(states, s, st);
        });
}

/* The record's solution caps every piece at the fixed length. */
static int32_t record_cap(length_limit_record_t *record)
{
    // Writes the cap into the states as well as returning it. Without a fixed length a cap already
    // there stays; a cap of 0 means none and is returned as INT32_MAX.
    const int32_t fixed = record->manager->params.length_fixed;
    if (record->solution.states != NULL && fixed > 0)
        record->solution.states->restriction.length_cap = fixed;
    const int32_t cap =
        record->solution.states != NULL ? record->solution.states->restriction.length_cap : 0;
    return cap != 0 ? cap : INT32_MAX;
}

// 1 when the record's solution still has a position within its cap, so that a search on it has
// something to place. The call also sets the cap that search runs under.
static int record_fits(length_limit_record_t *record)
{
    const int32_t cap = record_cap(record);
    return record->solution.states != NULL &&
           type_states_fit_limit(&record->solution.states->types, cap);
}

/* The best layout's pieces beyond the working solution's own, as fixed items. 1, or 0 out of
 * memory. */
static int best_as_fixed(const manager_t *manager, layout_item_list_t *items)
{
    // Relies on the best list starting with the working solution's own placements; only those
    // after them are appended.
    const int32_t from = manager->working_solution.list.count;
    if (!layout_items_append(items, &manager->best_list, from, manager->best_list.count, 0))
        return 0;
    // Marks every item in the list, not just the new ones, so the caller hands in an empty list.
    for (int32_t i = 0; i < items->count; i++)
        items->items[i].kind = LAYOUT_ITEM_FIXED;
    return 1;
}

// Lays out everything once, group by group, as the base for the admission. Returns 1 when the
// solution could be saved and the phase was run, 0 when there is nothing to lay or a step failed.
static int length_limit_prepare(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    manager->class_stats = NULL;
    manager->layout_pool = NULL;
    if (!manager_hooks(manager)->prepare_run(manager))
        return 0;
    const solution_states_t *states = manager->working_solution.states;
    /* The x limit of the run is none: every position passes once there is one. */
    if (states == NULL || !type_states_fit_limit(&states->types, INT32_MAX))
        return 0;
    stencil_set_reset_groups(manager->stencil_set);
    placement_context_t *main = manager->main_context;
    if (main == NULL)
        return 0;
    // Set for the save and the main phase only, and cleared below whether or not the save
    // succeeded.
    main->by_group = 1;
    int ok = solution_save(&record->solution, main);
    if (ok) {
        // The phase runs on the saved copy. While exchanged, the record holds the manager's own
        // solution, so record_cap puts the fixed length on that one; the later passes start from
        // it once it is swapped back.
        std::swap(record->solution, manager->working_solution);
        record_cap(record);
        manager_load_solution(manager, &manager->working_solution);
        /* A late first layout ends the drive (length_limit_drive). */
        search_run_main_phase(manager, 1);
        std::swap(record->solution, manager->working_solution);
    }
    main->by_group = 0;
    return ok;
}

// Lays the working solution again with group_admission hooked in, leaving the record's solution
// for the first search. A return of 0 skips that search and sends length_limit_fixed_pass down its
// other branch.
static int length_limit_admit_pass(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL ||
        !layout_pass_rerun_bound(pass, &manager->working_solution, &record->solution, NULL,
                                 group_admission, record, NULL))
        return 0;
    return record_fits(record);
}

// Readies the record's solution for the second search. After an admission the best layout so far
// is kept as fixed items; otherwise the search starts from the plain working solution, restored to
// the main context and saved from there.
static int length_limit_fixed_pass(length_limit_record_t *record, int admitted)
{
    manager_t *manager = record->manager;
    if (admitted) {
        layout_pass_t *pass = manager_layout_pass(manager);
        layout_item_list_t items = {NULL, 0, 0};
        const int ok = pass != NULL && best_as_fixed(manager, &items) &&
                       layout_pass_rerun_bound(pass, &manager->working_solution, &record->solution,
                                               &items, NULL, NULL, NULL);
        // Freed before the result is looked at, so that a failed pass does not leak the items.
        free(items.items);
        if (!ok)
            return 0;
    } else {
        if (!manager_restore_solution(manager, &manager->working_solution) ||
            manager->main_context == NULL ||
            !solution_save(&record->solution, manager->main_context))
            return 0;
    }
    return record_fits(record);
}

/* One search on the record's solution: no first layout of its own, the search the current one
 * while it runs. */
static void length_limit_search(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    search_t *storage = record->storage;
    // The search works on the manager's working solution, so the record's is exchanged in and must
    // be exchanged back on every path, a failed search_init included.
    std::swap(record->solution, manager->working_solution);
    search_t *outer = search_current();
    // The same storage serves both searches, so what the first left is cleared.
    memset(storage, 0, sizeof(*storage));
    if (search_init(storage, manager)) {
        storage->stand_alone = 1;
        storage->flags &= ~(uint32_t)SEARCH_FLAG_FIRST_LAYOUT;
        search_set_current(storage);
        search_run();
        search_free(storage);
    }
    search_set_current(outer);
    std::swap(record->solution, manager->working_solution);
}

// Empties the manager's callback block for the length of the searches, so their interim results
// are not reported through it. Must be paired with callbacks_restore.
static void callbacks_move(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    if (manager->callbacks == NULL)
        return;
    record->callbacks = *manager->callbacks;
    memset(manager->callbacks, 0, sizeof(*manager->callbacks));
    record->result_word = 0;
    record->moved = 1;
}

static void callbacks_restore(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    // Without the flag, a restore with no move before it would overwrite the block with the
    // record's zeroed copy.
    if (!record->moved || manager->callbacks == NULL)
        return;
    *manager->callbacks = record->callbacks;
    record->moved = 0;
}

/* Seconds of the run's own clock since t0. */
static double seconds_since(int64_t t0)
{
    // The run clock counts milliseconds.
    return (double)(run_clock_now() - t0) / 1000.0;
}

// Order matters here: preparation, admission pass, first search, fixed pass, second search, then
// the choice between their best and the prepared layout. The run parameters changed on the way are
// put back at the end on every path.
static void length_limit_drive(length_limit_record_t *record)
{
    manager_t *manager = record->manager;
    marker_params_t *params = &manager->params;
    manager_notify(manager, 0);
    // The limit is a percentage: 80 gives a ratio of 0.8.
    record->fill_ratio = (double)params->run_length_limit / 100.0;
    const int32_t saved_mode = params->run_mode;
    const double saved_seconds = params->run_seconds;
    const int64_t saved_start = manager->run_start;
    /* A first layout later than the whole limit ends the run, as in a plain timed run: the
     * passes and searches after it lay as much again, several times. */
    if (length_limit_prepare(record) && !params->run_draft && !manager_stop_requested(manager) &&
        !search_note_late_first_layout(manager)) {
        manager_notify(manager, 4);
        placement_list_t prepared = {};
        // A failed copy is treated as no prepared layout, so whatever the searches find is then
        // accepted.
        if (!placement_list_assign(&manager->best_list, &prepared))
            prepared.count = 0;
        callbacks_move(record);
        best_hook_fn saved_hook = manager->best.best_hook;
        /* The passes and searches share what the first layout left of the limit. */
        const double total = run_limit_seconds_left(manager, saved_mode, saved_seconds);
        const int64_t t0 = run_clock_now();
        const int admitted = length_limit_admit_pass(record);
        /* Each search is stamped at its own start, so that run mode 3 takes off only what
         * this drive has not already. */
        if (admitted && !manager_stop_requested(manager)) {
            params->run_mode = 3;
            // The first search may run until 80% of the total, the admission pass included: with
            // 100 seconds in total and 5 spent on the pass it gets 75.
            params->run_seconds = 0.8 * total - seconds_since(t0);
            manager->run_start = run_clock_now();
            length_limit_search(record);
        }
        const int64_t t2 = run_clock_now();
        if (!manager_stop_requested(manager) && length_limit_fixed_pass(record, admitted) &&
            !manager_stop_requested(manager)) {
            params->run_mode = 3;
            // The second search gets all that is left: with 100 seconds in total, 80 gone by t2
            // and 2 spent on the fixed pass, it gets 18.
            params->run_seconds = total - (double)(t2 - t0) / 1000.0 - seconds_since(t2);
            manager->run_start = run_clock_now();
            length_limit_search(record);
        }
        // Callbacks and hook go back before the results are compared, so the final best is
        // announced through the caller's own.
        callbacks_restore(record);
        manager->best.best_hook = saved_hook;
        // The searches' layout is taken only if it beats the prepared one or there is none to
        // beat; a tie that does not count as better keeps the prepared one.
        if (manager->best_list.count > 0 &&
            (prepared.count == 0 ||
             placement_list_is_better(manager, &manager->best_list, &prepared))) {
            if (manager->best.best_hook != NULL)
                manager->best.best_hook(manager);
        } else if (prepared.count > 0 && placement_list_assign(&prepared, &manager->best_list)) {
            /* The caller holds the preparation's marker: the run's best stays what it saw, and so
             * does the live best result, which the searches' unfinished layouts wrote into. */
            if (manager->main_context != NULL)
                placement_list_assign(&prepared, &manager->main_context->list);
            manager_hooks(manager)->rewrite_best(manager);
        } else {
            /* Neither the first layout nor a search settled one: nothing was handed out, and the
             * live best result must not keep what the searches' unfinished layouts wrote. */
            manager_hooks(manager)->rewrite_best(manager);
        }
        placement_list_free(&prepared);
        manager_notify(manager, 5);
    }
    params->run_mode = saved_mode;
    params->run_seconds = saved_seconds;
    manager->run_start = saved_start;
    manager_notify(manager, 7);
}

void length_limit_run(manager_t *manager)
{
    // Zeroed memory is a valid empty record: null arrays with no capacity, and callbacks not
    // moved.
    length_limit_record_t *record =
        (length_limit_record_t *)calloc(1, sizeof(length_limit_record_t));
    search_t *storage = (search_t *)calloc(1, sizeof(search_t));
    if (record == NULL || storage == NULL) {
        // Plain free is enough, as the record owns nothing yet. Both notifications are still sent,
        // so a listener sees the run begin and end.
        free(record);
        free(storage);
        manager_notify(manager, 0);
        manager_notify(manager, 7);
        return;
    }
    record->manager = manager;
    record->storage = storage;
    length_limit_drive(record);
    free(storage);
    record_free(record);
}
