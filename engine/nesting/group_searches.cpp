/*
 * The per-group searches: collection of the group numbers, the decision between one search per
 * group and a single search, the groups' time shares, the passes over the groups and the joined
 * marker.
 */
#include "group_searches.h"

#include <algorithm>
#include <atomic>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "class_stats.h"
#include "compaction.h"
#include "group_relayout_strategy.h"
#include "layout_pass.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "stencil_set.h"
#include "tail_relayout_strategy.h"
#include "unfinished_stencils.h"

/* The set whose best hook is installed: the hook has only the manager to go by. */
static std::atomic<group_search_set_t *> hooked_set{nullptr};

// The room left is worked out before the addition, so the test itself cannot overflow: with a =
// INT64_MAX - 5 and b = 10, a exceeds INT64_MAX - 10 and the answer is INT64_MAX. The negative
// side mirrors this, and b = 0 passes both tests.
static int64_t add_saturate(int64_t a, int64_t b)
{
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

/* ---- group numbers ---- */

int group_numbers_fold(const int32_t *numbers, const int64_t *lengths, int32_t n,
                       group_numbers_t *out)
{
    // The result is zeroed before anything can fail, so group_numbers_free works on it after every
    // return from here on, including the half-allocated case below.
    memset(out, 0, sizeof(*out));
    // No input is a success with count 0 and null arrays, not a failure.
    if (n <= 0)
        return 1;
    int32_t *order = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    // Sized for n distinct numbers, the most there can be; count says how many entries are in use.
    out->numbers = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    out->lengths = (int64_t *)malloc((size_t)n * sizeof(int64_t));
    if (order == NULL || out->numbers == NULL || out->lengths == NULL) {
        free(order);
        group_numbers_free(out);
        return 0;
    }
    for (int32_t i = 0; i < n; i++)
        order[i] = i;
    // Indices are sorted rather than the numbers, so numbers and lengths stay parallel and the
    // caller's arrays are untouched. Numbers {2, 0, 2} with lengths {10, 5, 7} give the order {1,
    // 0, 2} and fold to numbers {0, 2} with lengths {5, 17}.
    std::stable_sort(order, order + n,
                     [numbers](int32_t a, int32_t b) { return numbers[a] < numbers[b]; });
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = order[k];
        // Equal numbers are neighbours after the sort, so comparing with the last written entry is
        // enough to find a repeat.
        if (out->count > 0 && out->numbers[out->count - 1] == numbers[i]) {
            out->lengths[out->count - 1] = add_saturate(out->lengths[out->count - 1], lengths[i]);
        } else {
            out->numbers[out->count] = numbers[i];
            out->lengths[out->count] = lengths[i];
            out->count++;
        }
    }
    free(order);
    return 1;
}

void group_numbers_free(group_numbers_t *numbers)
{
    free(numbers->numbers);
    free(numbers->lengths);
    memset(numbers, 0, sizeof(*numbers));
}

static stencil_record_t *entry_record(const manager_t *manager, const stencil_state_entry_t *entry)
{
    return stencil_set_record(manager->stencil_set, entry->stencil);
}

/* The working solution's stencils with their groups and lengths: parallel arrays of n. 1, or 0
 * out of memory. */
static int working_groups(const manager_t *manager, int32_t **numbers, int64_t **lengths,
                          int32_t *n)
{
    *numbers = NULL;
    *lengths = NULL;
    *n = 0;
    const solution_states_t *states = manager->working_solution.states;
    // A solution without states or stencils succeeds with n = 0 and null arrays, which
    // group_numbers_fold accepts.
    if (states == NULL || states->stencils.count <= 0)
        return 1;
    const int32_t count = states->stencils.count;
    *numbers = (int32_t *)malloc((size_t)count * sizeof(int32_t));
    *lengths = (int64_t *)malloc((size_t)count * sizeof(int64_t));
    // Either allocation may have failed alone. Both are freed and both pointers nulled, because
    // the caller frees them again on its own failure path.
    if (*numbers == NULL || *lengths == NULL) {
        free(*numbers);
        free(*lengths);
        *numbers = NULL;
        *lengths = NULL;
        return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        // A stencil without a record is skipped and *n moves only on a write, so the two arrays
        // stay dense and *n can end up below count.
        const stencil_record_t *record = entry_record(manager, &states->stencils.items[i]);
        if (record == NULL)
            continue;
        (*numbers)[*n] = record->current_group;
        (*lengths)[*n] = stencil_longest_instance(record, manager->stencil_set);
        (*n)++;
    }
    return 1;
}

static void class_list_add(group_class_list_t *list, int32_t value)
{
    // The list is a set: a value already present is not added again, so its size follows the
    // distinct classes and not the number of slots looked at.
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] == value)
            return;
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 8;
        // The new block goes through a local, so the list still owns its old array if realloc
        // fails. Capacity starts at 8 and doubles.
        int32_t *items = (int32_t *)realloc(list->items, (size_t)capacity * sizeof(int32_t));
        if (items == NULL)
            return;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = value;
}

/* Each item's classes: those of every variant its group's stencils may still take. */
static void sbs_class_lists_build(group_search_set_t *set)
{
    manager_t *manager = set->manager;
    const solution_states_t *states = manager->working_solution.states;
    if (states == NULL || manager->piece_classes == NULL)
        return;
    for (int32_t i = 0; i < states->stencils.count; i++) {
        stencil_record_t *record = entry_record(manager, &states->stencils.items[i]);
        if (record == NULL)
            continue;
        group_search_t *item = NULL;
        // Items are matched by group number, not by position; a stencil whose group has no item
        // contributes nothing.
        for (int32_t k = 0; k < set->count && item == NULL; k++)
            if (set->items[k].group == record->current_group)
                item = &set->items[k];
        if (item == NULL)
            continue;
        for (int32_t s = 0; s < record->slot_count; s++) {
            // This placement is never laid. It only serves as the key under which
            // placement_variant_of finds the variant of this record and slot.
            placement_t p = {PLACEMENT_KIND_STENCIL, 0, record, record->slots[s], 0, 0};
            const placement_variant_t *v =
                placement_variant_of(&p, &manager->piece_classes->links.variants);
            if (v != NULL && v->class_index >= 0)
                class_list_add(&item->classes, v->class_index);
        }
    }
}

// Compares every pair of lists element by element and stops at the first common value. For {1, 4},
// {2}, {4, 5} the first and third lists meet at 4 and the answer is 1. Fewer than two lists, or
// empty ones, give 0.
int sbs_classes_shared(const group_class_list_t *lists, int32_t count)
{
    for (int32_t a = 0; a < count; a++)
        for (int32_t b = a + 1; b < count; b++)
            for (int32_t i = 0; i < lists[a].count; i++)
                for (int32_t j = 0; j < lists[b].count; j++)
                    if (lists[a].items[i] == lists[b].items[j])
                        return 1;
    return 0;
}

/* Pieces laid step by step with the layout's length make every group depend on the others. */
static int repeats_step_by_step(const manager_t *manager)
{
    const placement_list_t *list = &manager->working_solution.list;
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].kind == PLACEMENT_KIND_GRID)
            return 1;
    // Even with no grid placement in the list, a stencil set whose type5_repeat is 0 or more
    // counts as repeating.
    return manager->stencil_set != NULL && manager->stencil_set->type5_repeat >= 0;
}

/* A kind laid on the pattern lines of a matching partner is linked to where that partner lies:
 * joining its group at a shift would take it off them. */
static int has_linked_variant(const manager_t *manager)
{
    // Only the variant of each type's kind is looked at; one reference in x or in y is enough.
    // Without states there is nothing linked and the answer is 0.
    const solution_states_t *states = manager->working_solution.states;
    for (int32_t i = 0; states != NULL && i < states->types.count; i++) {
        const variant_kind_t *kind = states->types.items[i].kind;
        const placement_variant_t *v = kind != NULL ? kind->variant : NULL;
        if (v != NULL && (v->x_refs.count > 0 || v->y_refs.count > 0))
            return 1;
    }
    return 0;
}

// Chooses how the rest of the run works. Independent groups are laid separately, searched in turns
// and joined end to end by join_independent; dependent ones are each laid against the fixed pieces
// of the groups before them and searched one after another.
void sbs_search_decide(group_search_set_t *set)
{
    // A positive overlap lets a group begin before the previous one has ended, so its layout
    // depends on where those pieces lie. Zero or a negative overlap leaves the groups apart.
    set->independent = set->overlap <= 0 && !repeats_step_by_step(set->manager) &&
                       !has_linked_variant(set->manager);
    // The class lists are built only if the cheaper tests passed and there are two groups to
    // compare; a single group has nobody to share a class with.
    if (set->independent && set->count > 1) {
        sbs_class_lists_build(set);
        group_class_list_t *lists =
            (group_class_list_t *)calloc((size_t)set->count, sizeof(group_class_list_t));
        // Without memory for the comparison the groups are treated as dependent, the choice that
        // does not assume their classes are disjoint.
        if (lists == NULL) {
            set->independent = 0;
            return;
        }
        // Only the list heads are copied. The item arrays still belong to the set's items and are
        // freed by sbs_search_free, so just the outer array is freed here.
        for (int32_t i = 0; i < set->count; i++)
            lists[i] = set->items[i].classes;
        set->independent = !sbs_classes_shared(lists, set->count);
        free(lists);
    }
}

/* ---- shares and joins ---- */

void sbs_shares(const int32_t *stencils, int32_t count, double seconds, double *shares,
                int32_t *small)
{
    // The sum is 64-bit and counts negative stencil numbers as 0, as do the divisions below.
    int64_t all = 0;
    for (int32_t i = 0; i < count; i++)
        all += std::max(0, stencils[i]);
    int32_t smalls = 0;
    int64_t others = 0;
    for (int32_t i = 0; i < count; i++) {
        // First a plain proportional split. A share under one second marks the group small: 50
        // seconds over {98, 1, 1} stencils give 49, 0.5 and 0.5, so the last two are small. With
        // no stencils at all, every share is 0.
        shares[i] = all > 0 ? (double)std::max(0, stencils[i]) / (double)all * seconds : 0.0;
        small[i] = shares[i] < 1.0;
        if (small[i])
            smalls++;
        else
            others += std::max(0, stencils[i]);
    }
    // If no group is small the proportional split stands. If all are, there is no larger group to
    // take time from, and it stands too: three equal groups keep 0.5 each of 1.5 seconds. Past
    // this line at least one group has a share of a second or more, so others is above 0 and can
    // be divided by.
    if (smalls == 0 || smalls == count)
        return;
    // Each small group is raised to one second and the larger ones divide the remainder by their
    // own stencils. In the example above the first group gets (50 - 2) * 98 / 98 = 48 and the
    // others 1 each, 50 in total again.
    for (int32_t i = 0; i < count; i++)
        shares[i] =
            small[i] ? 1.0 : (seconds - smalls) * (double)std::max(0, stencils[i]) / (double)others;
}

// Works out how far the next group moves along the marker: the length so far plus min_start, plus
// the gap when the overlap is negative. Length 1000, min_start 20 and overlap -50 give 1070. A
// positive overlap changes nothing here.
int64_t sbs_join_shift(int64_t length, int32_t min_start, int64_t overlap)
{
    int64_t shift = add_saturate(length, min_start);
    // INT64_MIN has no positive counterpart, so it is replaced by INT64_MAX instead of being
    // negated.
    if (overlap < 0)
        shift = add_saturate(shift, overlap == INT64_MIN ? INT64_MAX : -overlap);
    return shift;
}

// Takes the time a search spent swapped out off its clocks by moving them all forward by the same
// amount, so that other groups' turns do not use up its share.
void search_resume_shift(search_t *search, int64_t end)
{
    const int64_t now = run_clock_now();
    // A stamp of 0 means the search was not paused, and a clock that has not advanced also gives
    // 0; then only the cap on the deadline below has any effect.
    const int64_t by =
        search->pause_stamp > 0 && now > search->pause_stamp ? now - search->pause_stamp : 0;
    // Cleared so that a second call without a new pause cannot move the clocks twice.
    search->pause_stamp = 0;
    search->start_clock = search_clock_add(search->start_clock, by);
    // Only the deadline is capped. A pause from 5000 to 8000 moves a deadline of 9000 to 12000,
    // but with end at 11000 it becomes 11000. The phases and the minimum time move by the full
    // 3000.
    search->deadline = std::min(search_clock_add(search->deadline, by), end);
    search_schedule_t *schedules[2] = {&search->schedule1, &search->schedule2};
    for (search_schedule_t *schedule : schedules)
        for (int32_t i = 0; i < schedule->phase_count; i++) {
            schedule->phases[i].start = search_clock_add(schedule->phases[i].start, by);
            schedule->phases[i].end = search_clock_add(schedule->phases[i].end, by);
        }
    search->minimum_time_end = search_clock_add(search->minimum_time_end, by);
}

/* ---- life cycle ---- */

static void best_empty(placement_list_t *list)
{
    // Resets the values but not the items array, which stays with the list for the next assignment
    // or for placement_list_free.
    list->count = 0;
    list->efficiency = -1.0;
    list->length = PLACEMENT_LIST_EMPTY_LENGTH;
    list->limit = 0;
    list->area_total = 0;
    list->area_placed = 0;
    list->unplaced = 0;
    list->attached = NULL;
}

// The length is the mark of an empty list, not the count, so whatever empties a best has to go
// through best_empty. Zeroed memory alone would pass as a best.
static int has_best(const group_search_t *item)
{
    return item->best.length != PLACEMENT_LIST_EMPTY_LENGTH;
}

// Returns 1 with one item per group, 0 when the working solution yields no groups, and 2 when
// memory or a search's start-up fails or when no group is longer than the overlap. After a failure
// in the item loop the set still holds what was built, for sbs_search_free to release.
int32_t sbs_search_create(group_search_set_t *set, manager_t *manager)
{
    set->manager = manager;
    set->overlap = manager->params.run_length_limit;
    // The groups are reset before working_groups reads current_group from the records; the numbers
    // collected below are those of this reset.
    stencil_set_reset_groups(manager->stencil_set);
    int32_t *numbers = NULL, n = 0;
    int64_t *lengths = NULL;
    group_numbers_t groups;
    if (!working_groups(manager, &numbers, &lengths, &n) ||
        !group_numbers_fold(numbers, lengths, n, &groups)) {
        free(numbers);
        free(lengths);
        return 2;
    }
    int32_t answer = groups.count == 0 ? 0 : 2;
    int64_t largest = 0;
    for (int32_t i = 0; i < groups.count; i++)
        largest = std::max(largest, groups.lengths[i]);
    // At least one group must be longer than the overlap. With an overlap of 500 and a longest
    // group of 400 no items are made and the answer stays 2.
    if (groups.count > 0 && largest > set->overlap) {
        set->items = (group_search_t *)calloc((size_t)groups.count, sizeof(group_search_t));
        answer = set->items != NULL ? 1 : 2;
        for (int32_t i = 0; answer == 1 && i < groups.count; i++) {
            group_search_t *item = &set->items[i];
            // The count is raised before the item is initialised, so sbs_search_free also reaches
            // an item whose search_init failed.
            set->count = i + 1;
            item->group = groups.numbers[i];
            item->shared = set;
            best_empty(&item->best);
            if (!search_init(&item->search, manager))
                answer = 2;
            item->search.search_word = i;
            /* the statistics record names the search it belongs to */
            if (item->search.class_stats != NULL)
                ((class_stats_t *)item->search.class_stats)->search_index = i;
            // Counted from the unfolded numbers, one per stencil, as folding keeps only the summed
            // lengths. sbs_shares divides the run time by these counts.
            for (int32_t k = 0; k < n; k++)
                item->stencils += numbers[k] == item->group;
        }
        if (answer == 1)
            set->items[0].search.search_count = set->count;
    }
    free(numbers);
    free(lengths);
    group_numbers_free(&groups);
    return answer;
}

// The items were allocated zeroed and count covers just those begun, so a set left half built by
// sbs_search_create can be released here. Clearing items and count makes the loop do nothing if it
// is called again.
void sbs_search_free(group_search_set_t *set)
{
    for (int32_t i = 0; set->items != NULL && i < set->count; i++) {
        group_search_t *item = &set->items[i];
        search_free(&item->search);
        solution_free(&item->saved);
        placement_list_free(&item->best);
        free(item->classes.items);
    }
    free(set->items);
    set->items = NULL;
    set->count = 0;
    placement_list_free(&set->reported);
}

/* ---- loads ---- */

typedef struct group_load_t {
    group_search_set_t *set;
    // The number of the group that stays open. The struct lives on group_pass's stack and is valid
    // only while that pass runs.
    int32_t group;
} group_load_t;

/* Every unfinished stencil of another group is closed: no current instance, all its variants
 * used, nothing to place. */
static void close_other_groups(layout_pass_t *pass, void *user)
{
    const group_load_t *load = (const group_load_t *)user;
    for_each_unfinished_stencil(pass->manager, [&](context_states_t *states,
                                                   stencil_record_t *record, stencil_state_t *st) {
        // The comparison uses the group number held by the record, so it does not depend on the
        // order of the set's items.
        if (record->current_group != load->group)
            stencil_close_for_pass(states, record, st);
    });
}

/* Where the fixed groups end (R, the largest right end of their placed pieces) decides where
 * the group may begin; with a fixed marker length no piece may end past it. */
static void group_region_update(group_search_t *item, int32_t from)
{
    group_search_set_t *set = item->shared;
    manager_t *manager = set->manager;
    solution_states_t *states = item->saved.states;
    if (states == NULL)
        return;
    position_restriction_t *r = &states->restriction;
    // Cleared before any of the early returns below, so an item loaded again never keeps the start
    // limit of its previous load; at most the length cap remains then.
    memset(r, 0, sizeof(*r));
    r->length_cap = manager->params.length_fixed > 0 ? manager->params.length_fixed : 0;
    const placement_list_t *list = &item->saved.list;
    // The first `from` placements are the working solution's own. If the pass added none after
    // them, no earlier group restricts this one and min_x stays off.
    if (list->count <= from)
        return;
    const variant_table_t *variants =
        manager->piece_classes != NULL ? &manager->piece_classes->links.variants : NULL;
    // Stands for "no piece measured yet". It survives when there is no variant table or when no
    // placement of the two kinds counted has a variant.
    int64_t right = INT64_MIN;
    for (int32_t i = from; variants != NULL && i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL && p->kind != PLACEMENT_KIND_FIXED)
            continue;
        const placement_variant_t *v = placement_variant_of(p, variants);
        if (v != NULL)
            right = std::max(right, (int64_t)p->x + v->x_extent);
    }
    if (right == INT64_MIN)
        return;
    set->current_group = item->group;
    set->group_manager = manager;
    // The group may begin the overlap before the right end R: R = 2000 with an overlap of 300
    // gives 1700, and an overlap of -50 gives 2050, a gap. INT64_MIN is again kept from being
    // negated.
    const int64_t min_x =
        add_saturate(right, set->overlap == INT64_MIN ? INT64_MAX : -set->overlap);
    r->min_x_on = 1;
    r->min_x = (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, min_x));
    r->words[0] = (int32_t)std::min<int64_t>(INT32_MAX, right);
    r->words[1] = r->min_x;
    r->words[2] = r->words[0];
}

/* A layout pass from the working solution into the item's saved solution with the other
 * groups closed; `items` are placements taken as fixed. 1, or 0 when the pass failed. */
static int group_pass(group_search_t *item, layout_item_list_t *items)
{
    manager_t *manager = item->shared->manager;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL)
        return 0;
    group_load_t load = {item->shared, item->group};
    // The working solution is only the source and the result goes to the item's saved solution, so
    // this must run while the job's own solution is the manager's working one, not while a group
    // is swapped in.
    const int ok = layout_pass_rerun_bound(pass, &manager->working_solution, &item->saved, items,
                                           close_other_groups, &load, NULL);
    // Follows the pass because it measures the list that the pass has just laid into saved; `from`
    // skips the placements that came from the working solution.
    group_region_update(item, manager->working_solution.list.count);
    return ok;
}

static int group_load_fixed(group_search_t *item)
{
    return group_pass(item, NULL);
}

/* The earlier groups' best placements (beyond the working solution's own) come in fixed. */
static int group_load_after_previous(group_search_t *item)
{
    group_search_set_t *set = item->shared;
    // The index comes from pointer arithmetic, so the item must be an element of set->items and
    // not a copy. The first group has no predecessor and gets the plain load.
    const int32_t at = (int32_t)(item - set->items);
    if (at <= 0)
        return group_load_fixed(item);
    const group_search_t *previous = &set->items[at - 1];
    // Remembers which state of the previous best this load is built on. The later passes compare
    // it with the current version and reload only if the previous group has improved since.
    item->previous_version_loaded = previous->version;
    layout_item_list_t items = {NULL, 0, 0};
    const int32_t from = set->manager->working_solution.list.count;
    int ok = 1;
    // One predecessor is enough: its best was itself laid around the groups before it. Its first
    // `from` placements are left out because the pass already gets them from the working solution.
    // Without a best the item list stays empty.
    if (has_best(previous))
        ok = layout_items_append(&items, &previous->best, from, previous->best.count, 0);
    for (int32_t i = 0; i < items.count; i++)
        items.items[i].kind = LAYOUT_ITEM_FIXED;
    ok = ok && group_pass(item, &items);
    free(items.items);
    return ok;
}

/* ---- swaps and the best hook ---- */

static void group_swap_in(group_search_t *item)
{
    // Makes the group the one the manager works on. Between this call and group_swap_out, saved
    // holds the job's working solution, so the calls must pair up and no load may happen in
    // between.
    group_search_set_t *set = item->shared;
    manager_t *manager = set->manager;
    std::swap(item->saved, manager->working_solution);
    // The manager's best becomes the group's own, so new layouts are measured against this group's
    // earlier ones and not against another group's or the joined marker.
    if (!placement_list_assign(&item->best, &manager->best_list))
        fprintf(stderr, "qrv: a group's best layout could not be copied\n");
    if (manager->main_context != NULL)
        manager->main_context->new_layout = has_best(item);
    manager->layout_pool = item->search.layout_pool;
    manager->class_stats = item->search.class_stats;
    manager->start_word = item->search.search_word;
    manager->start_link = NULL;
    // Cleared at the start of each turn and set by group_best_hook, so after the turn it says
    // whether this turn found something better.
    item->improved = 0;
    set->current = item;
    set->outer_search = search_current();
    search_set_current(&item->search);
}

static void group_swap_out(group_search_t *item)
{
    group_search_set_t *set = item->shared;
    // The same swap again restores the job's solution and puts the group's, with what its search
    // changed, back into saved. The best needs no copy here, as the hook has stored each new one
    // already.
    std::swap(item->saved, set->manager->working_solution);
    set->current = NULL;
    search_set_current(set->outer_search);
}

/* The manager's best is the current group's best. */
static void group_best_hook(manager_t *manager)
{
    group_search_set_t *set = hooked_set.load();
    // Nothing is recorded outside a group's turn or for another manager.
    if (set == NULL || set->manager != manager || set->current == NULL)
        return;
    group_search_t *item = set->current;
    // The version rises only when the copy succeeded, so a reload triggered by a new version
    // always finds the matching best.
    if (placement_list_assign(&manager->best_list, &item->best)) {
        item->improved = 1;
        item->version++;
    }
}

/* The states of the working solution and the contexts' start, as a search starts from them. */
static void group_apply(group_search_t *item)
{
    // Must follow group_swap_in: it loads whatever the manager's working solution is at that
    // moment.
    manager_t *manager = item->shared->manager;
    manager_load_solution(manager, &manager->working_solution);
}

/* ---- the joined marker ---- */

static void list_efficiency(const manager_t *manager, placement_list_t *list)
{
    list->efficiency = placement_list_efficiency(list, manager);
}

static int32_t clamp32(int64_t value)
{
    return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value));
}

/* The groups end to end. 1, or 0 out of memory. */
static int join_independent(group_search_set_t *set, placement_list_t *joined)
{
    manager_t *manager = set->manager;
    // Every group's best begins with the working solution's own placements. The first group joined
    // brings them along and the others skip them: with a prefix of 10, bests of 25 and 18
    // placements join to 25 + 8 = 33.
    const int32_t prefix = manager->working_solution.list.count;
    int first = 1;
    int64_t length = 0;
    for (int32_t i = 0; i < set->count; i++) {
        const group_search_t *item = &set->items[i];
        if (!has_best(item) || item->best.count <= 0)
            continue;
        const int32_t min_start = placement_list_min_start(&item->best, manager);
        /* A group without a placed or fixed piece has no start to join at. */
        if (min_start == -2147483647)
            continue;
        const int64_t shift = first ? 0 : sbs_join_shift(length, min_start, set->overlap);
        const int32_t from = first ? 0 : prefix;
        if (!placement_list_reserve(joined->count + item->best.count - from, joined))
            return 0;
        for (int32_t k = from; k < item->best.count; k++) {
            placement_t p = item->best.items[k];
            // Only x moves; the sum is formed in 64 bits and held to the int32 range.
            p.x = clamp32(p.x + shift);
            joined->items[joined->count++] = p;
        }
        joined->area_total = add_saturate(joined->area_total, item->best.area_total);
        joined->area_placed = add_saturate(joined->area_placed, item->best.area_placed);
        joined->limit = clamp32(shift + item->best.limit);
        // The running length stays 64-bit for the next shift. A first group of 1000 and a second
        // of 600 with min_start 0 and overlap -50 give a shift of 1050 and a length of 1650.
        length = add_saturate(shift, item->best.length);
        joined->length = clamp32(length);
        joined->unplaced += item->best.unplaced;
        first = 0;
    }
    // If no group could be joined the list keeps the empty mark, which sbs_merge tests. Otherwise
    // the efficiency is worked out once, over the finished list.
    if (first)
        best_empty(joined);
    else
        list_efficiency(manager, joined);
    return 1;
}

/* Builds the joined marker; it becomes the reported best when it places as many pieces as the
 * last report and beats it. The current group's best is the manager's again afterwards. */
/* The live best result counts the whole job's stencils again, as the last group's search
 * began with its own. */
static void best_pieces_to_place(group_search_set_t *set)
{
    manager_t *manager = set->manager;
    manager_hooks(manager)->best_lock(manager);
    manager->best.head.pieces_to_place = set->pieces_to_place;
    manager_hooks(manager)->best_unlock(manager);
}

static void sbs_merge(group_search_set_t *set)
{
    manager_t *manager = set->manager;
    placement_list_t joined = {};
    best_empty(&joined);
    int ok = 1;
    if (set->independent) {
        ok = join_independent(set, &joined);
    } else {
        // A dependent group's best contains the pieces of the groups before it, so the last group
        // that has a best already holds the whole marker and nothing needs shifting.
        for (int32_t i = set->count - 1; i >= 0; i--)
            if (has_best(&set->items[i])) {
                ok = placement_list_assign(&set->items[i].best, &joined);
                break;
            }
    }
    // The first non-empty marker is taken as it is. Later ones must not lose placements: after a
    // report with 40, a shorter marker with 39 is refused, while one with 40 or more must still be
    // better.
    const int better =
        ok && joined.length != PLACEMENT_LIST_EMPTY_LENGTH && joined.count > 0 &&
        (!set->reported_any || (joined.count >= set->reported.count &&
                                placement_list_is_better(manager, &joined, &set->reported)));
    if (better && placement_list_assign(&joined, &set->reported)) {
        set->reported_any = 1;
        if (placement_list_assign(&joined, &manager->best_list) && manager->callbacks != NULL &&
            set->callbacks.best_update != 0) {
            // The caller's update callback is put back for this one report and taken out again
            // afterwards, so the groups' partial bests do not reach the caller.
            manager->callbacks->best_update = set->callbacks.best_update;
            /* The report counts the stencils to place from the working solution: the job's,
             * not those of the group swapped in. */
            if (set->current != NULL)
                std::swap(set->current->saved, manager->working_solution);
            manager_hooks(manager)->report_best_now(manager);
            if (set->current != NULL)
                std::swap(set->current->saved, manager->working_solution);
            manager->callbacks->best_update = 0;
        }
        // The manager's best was just overwritten with the joined marker. The running search must
        // get its own group's best back, or it would compare its next layouts with the whole
        // marker.
        if (set->current != NULL &&
            !placement_list_assign(&set->current->best, &manager->best_list))
            fprintf(stderr, "qrv: a group's best layout could not be copied back\n");
    }
    placement_list_free(&joined);
}

/* ---- the passes ---- */

/* A word of the caller's block while it is away from the manager. */
static void kept_notify(const group_search_set_t *set, int32_t word)
{
    // The saved block is read as an array of equal callback words, with word as the index; a value
    // of 0 means no callback is set.
    qrv_callback_word_t value;
    memcpy(&value, (const char *)&set->callbacks + (size_t)word * sizeof(value), sizeof(value));
    if (value != 0)
        ((qrv_notify_callback_fn)value)();
}

static int stopped(const group_search_set_t *set)
{
    return manager_stop_requested(set->manager);
}

// Called for dependent groups when the group at `at` has changed: the bests after it were laid
// around pieces that have moved. Emptying them also keeps sbs_merge, which takes the last group
// with a best, from picking an outdated marker.
static void sbs_reset_later(group_search_set_t *set, int32_t at)
{
    for (int32_t i = at + 1; i < set->count; i++) {
        group_search_t *item = &set->items[i];
        best_empty(&item->best);
        if (item->search.layout_pool != NULL)
            layout_pool_clear(item->search.layout_pool);
        tail_relayout_strategy_t *tail = &item->search.tail_relayout;
        if (tail->head.enabled && tail->head.begin != NULL)
            tail->head.begin(&tail->head);
    }
}

/* Sleeps in short slices until `until`, the set's limit or a stop. */
static void wait_until(group_search_set_t *set, int64_t until, int64_t limit)
{
    for (;;) {
        const int64_t now = run_clock_now();
        if (stopped(set) || now >= until || now >= limit)
            return;
        // At most 10 per slice, so a stop request is noticed soon: with 25 left it sleeps 10, 10
        // and 5.
        const int64_t left = std::min<int64_t>(std::min(until, limit) - now, 10);
        run_clock_sleep(left);
    }
}

/* Lays every group's first layout and shares out among the groups what the run's limit leaves
 * after them (run_mode is the run's own, see run_limit_seconds_left); returns that. */
static double sbs_prepare(group_search_set_t *set, int32_t run_mode)
{
    manager_t *manager = set->manager;
    kept_notify(set, 1);
    // The results of the three allocations are tested only after the loop, since the first layouts
    // do not need them.
    int32_t *stencils = (int32_t *)calloc((size_t)set->count, sizeof(int32_t));
    double *shares = (double *)calloc((size_t)set->count, sizeof(double));
    int32_t *small = (int32_t *)calloc((size_t)set->count, sizeof(int32_t));
    for (int32_t i = 0; i < set->count && !stopped(set); i++) {
        group_search_t *item = &set->items[i];
        // Independent groups were all loaded before this call. Dependent ones are loaded one at a
        // time here, because each needs the best that the group before it has just found.
        if (!set->independent) {
            if (!(i > 0 ? group_load_after_previous(item) : group_load_fixed(item)))
                fprintf(stderr, "qrv: the layout of group %d could not be loaded\n", item->group);
        }
        if (set->manager->compaction != NULL)
            memset(&set->manager->compaction->summary, 0, sizeof(set->manager->compaction->summary));
        if (item->search.layout_pool != NULL)
            layout_pool_clear(item->search.layout_pool);
        manager_reset_run(manager, 1);
        // Emptied before the swap, which copies it into the manager: the first layout then
        // competes with nothing, and new_layout starts at 0.
        best_empty(&item->best);
        group_swap_in(item);
        search_reset(&item->search);
        group_apply(item);
        search_first_layout(&item->search);
        // group_swap_in set new_layout to 0 for the empty best, so a value other than 0 here comes
        // from the steps since.
        item->complete = manager->main_context != NULL && manager->main_context->new_layout;
        item->done = 0;
        group_swap_out(item);
    }
    const double seconds = run_limit_seconds_left(manager, run_mode, manager->params.run_seconds);
    if (stencils != NULL && shares != NULL && small != NULL) {
        for (int32_t i = 0; i < set->count; i++)
            stencils[i] = set->items[i].stencils;
        sbs_shares(stencils, set->count, seconds, shares, small);
        for (int32_t i = 0; i < set->count; i++) {
            set->items[i].share = shares[i];
            set->items[i].small = small[i];
        }
    }
    free(stencils);
    free(shares);
    free(small);
    kept_notify(set, 3);
    // No group is swapped in at this point, so the merge works directly on the job's solution and
    // reports the first layouts as one marker.
    sbs_merge(set);
    return seconds;
}

/* Where the pass after the first ends: the end clock plus a second per item, for the step that
 * every group makes at least (a group whose first round took its whole share begins late). */
static int64_t sbs_pass_limit(const group_search_set_t *set)
{
    // With an end clock of 60000 and four groups the limit is 64000.
    return search_clock_add(set->end_clock, (int64_t)set->count * 1000);
}

static int sbs_first_pass(group_search_set_t *set, double seconds)
{
    manager_t *manager = set->manager;
    kept_notify(set, 4);
    set->start_clock = run_clock_now();
    set->end_clock =
        search_clock_add(set->start_clock, search_seconds_to_ms(seconds));
    /* What is still in hand when the passes' grace is over is given up. Each group's search
     * starts with its own share as its deadline and moves it on after every pause, so the work
     * end is the set's: its pass limit and the grace. */
    manager_extend_work_end(
        manager, search_clock_add(sbs_pass_limit(set),
                                  tail_final_extension_ms(seconds)));
    int any_improved = 0;
    for (int32_t i = 0; i < set->count && run_clock_now() < set->end_clock && !stopped(set); i++) {
        group_search_t *item = &set->items[i];
        search_compaction_plan(&item->search);
        const int64_t reload_start = run_clock_now();
        // The load must come before group_swap_in, because group_pass reads the job's working
        // solution from the manager. It is skipped while the previous best is still the one this
        // group was loaded with.
        if (!set->independent && i > 0 &&
            set->items[i - 1].version != item->previous_version_loaded)
            group_load_after_previous(item);
        const double reload = (double)(run_clock_now() - reload_start) / 1000.0;
        // The reload is paid from the group's own share: 12 seconds less a reload of 500 ms leaves
        // 11.5, and never less than 0.
        item->search.settings.run_seconds = std::max(0.0, item->share - reload);
        group_swap_in(item);
        group_apply(item);
        if (!search_start(&item->search)) {
            // Even on failure the group is swapped out first, so the manager has the job's
            // solution again when the run winds up.
            group_swap_out(item);
            return 0;
        }
        search_compaction_check(&item->search);
        // A dependent group that found nothing takes over its predecessor's best, so the chain
        // still carries the earlier pieces. Marking it improved makes the later groups start
        // afresh and the marker be merged.
        if (!set->independent && !has_best(item)) {
            if (i > 0 && has_best(&set->items[i - 1]))
                placement_list_assign(&set->items[i - 1].best, &item->best);
            item->improved = 1;
        }
        if (item->improved) {
            any_improved = 1;
            if (!set->independent)
                sbs_reset_later(set, i);
            // The merge runs while the group is still swapped in, and relies on set->current to
            // swap the job's solution in for the report and to restore the group's best.
            if (set->merge)
                sbs_merge(set);
        }
        group_swap_out(item);
        // The pause begins here; search_resume_shift measures from this stamp when the group's
        // next turn comes.
        item->search.pause_stamp = run_clock_now();
    }
    if (any_improved && !set->merge)
        sbs_merge(set);
    return 1;
}

static int sbs_round_robin(group_search_set_t *set)
{
    /* Past the end clock only the groups that have not stepped yet take their step. */
    const int64_t limit = sbs_pass_limit(set);
    // Each round gives every group that is not done one step, so independent groups advance side
    // by side instead of one using up the time first.
    while (!stopped(set) && run_clock_now() < limit) {
        int improved = 0, running = 0;
        for (int32_t i = 0; i < set->count && !stopped(set); i++) {
            group_search_t *item = &set->items[i];
            if (item->done)
                continue;
            search_t *search = &item->search;
            // The clocks are moved before the deadline is tested; otherwise the time the other
            // groups took would count as this group's own.
            search_resume_shift(search, set->end_clock);
            /* A group whose first round took its whole share still makes one step. */
            if (run_clock_now() >= search->deadline && search->steps > 0) {
                item->done = 1;
                continue;
            }
            // A round in which every group was already done leaves this at 0 and ends the loop
            // before the limit.
            running = 1;
            group_swap_in(item);
            group_apply(item);
            if (!search_step(search)) {
                group_swap_out(item);
                return 0;
            }
            search_compaction_check(search);
            if (item->improved) {
                improved = 1;
                if (set->merge)
                    sbs_merge(set);
            }
            group_swap_out(item);
            // The wait comes after the swap and before the pause stamp, so it counts as the
            // group's own time and is not handed back by the next shift.
            if (search->flags & SEARCH_FLAG_MINIMUM_TIME)
                wait_until(set, search->minimum_time_end, set->end_clock);
            search->pause_stamp = run_clock_now();
        }
        if (improved && !set->merge)
            sbs_merge(set);
        if (!running)
            break;
    }
    return 1;
}

static int sbs_sequential(group_search_set_t *set)
{
    const int64_t limit = sbs_pass_limit(set);
    for (int32_t i = 0; i < set->count && !stopped(set) && run_clock_now() < limit; i++) {
        group_search_t *item = &set->items[i];
        search_t *search = &item->search;
        search_resume_shift(search, set->end_clock);
        // The groups before this one are finished by now, so a reload here sees their final bests.
        // It has to happen before the swap, while the manager holds the job's solution.
        if (i > 0 && set->items[i - 1].version != item->previous_version_loaded)
            group_load_after_previous(item);
        group_swap_in(item);
        group_apply(item);
        int reset = 0;
        /* Every group begun makes a step at least: one whose first round took its whole share
         * would otherwise never be searched (the pass's second per item is for that step). */
        do {
            if (!search_step(search)) {
                group_swap_out(item);
                return 0;
            }
            search_compaction_check(search);
            if (item->improved) {
                // Cleared after each step so that every improvement inside this one long turn is
                // merged separately.
                item->improved = 0;
                // Once per turn is enough: the later groups do not run meanwhile, so their emptied
                // bests stay empty. It must precede the merge, which would otherwise pick a later
                // group's old best.
                if (!reset)
                    sbs_reset_later(set, i);
                reset = 1;
                sbs_merge(set);
            }
        } while (!stopped(set) && run_clock_now() < search->deadline);
        // As in the first pass, an empty group hands its predecessor's best on, so the next group
        // still has the earlier pieces to load as fixed.
        if (!has_best(item)) {
            if (i > 0 && has_best(&set->items[i - 1]))
                placement_list_assign(&set->items[i - 1].best, &item->best);
            sbs_reset_later(set, i);
        }
        group_swap_out(item);
        // After the last group there is nothing to hold back, so no wait follows it.
        if (i + 1 < set->count && (search->flags & SEARCH_FLAG_MINIMUM_TIME))
            wait_until(set, search->minimum_time_end, limit);
        search->pause_stamp = run_clock_now();
        item->done = 1;
    }
    return 1;
}

void sbs_search_run(group_search_set_t *set)
{
    manager_t *manager = set->manager;
    manager_notify(manager, 0);
    if (manager->callbacks != NULL) {
        // The caller's callbacks move into the set and the manager's block is zeroed, so the
        // notifications of the single group searches do not reach the caller. kept_notify and
        // sbs_merge call the saved ones where the whole job has something to tell.
        set->callbacks = *manager->callbacks;
        memset(manager->callbacks, 0, sizeof(*manager->callbacks));
    }
    const int32_t saved_mode = manager->params.run_mode;
    manager->params.run_mode = 0;
    set->merge = 1;
    best_hook_fn saved_hook = manager->best.best_hook;
    // The set is published before the hook is installed and withdrawn after it is removed, so the
    // hook finds it whenever it is called.
    hooked_set.store(set);
    manager->best.best_hook = group_best_hook;
    // Counted while the working solution is still the job's. The group searches write their own
    // numbers into the best result, and best_pieces_to_place restores this one at the end.
    set->pieces_to_place = manager_rows_to_place(manager);
    manager_hooks(manager)->best_lock(manager);
    if (!result_reset_rows(&manager->best.head, manager_stencil_count(manager),
                           set->pieces_to_place))
        fprintf(stderr, "qrv: the rows of the best result could not be reset\n");
    manager_hooks(manager)->best_unlock(manager);
    sbs_search_decide(set);
    // Independent groups do not use each other's results, so all can be loaded up front; dependent
    // ones wait for sbs_prepare.
    if (set->independent)
        for (int32_t i = 0; i < set->count; i++)
            group_load_fixed(&set->items[i]);
    const double seconds = sbs_prepare(set, saved_mode);
    // Stays 0 for a draft run, a stop, a run past its limit or a failed first pass; the joined
    // first layouts are still delivered below.
    int finished = 0;
    /* Groups whose first layouts took longer than the whole limit end the run there (each
     * group said so): every round of a group's search lays its layout once more, as long. */
    if (!manager->params.run_draft && !stopped(set) && !search_run_past_limit(manager) &&
        sbs_first_pass(set, seconds)) {
        if (set->independent)
            sbs_round_robin(set);
        else
            sbs_sequential(set);
        finished = 1;
    }
    manager->best.best_hook = saved_hook;
    hooked_set.store(nullptr);
    best_pieces_to_place(set);
    manager->params.run_mode = saved_mode;
    // These still point to the pool and the statistics of the last group swapped in, which belong
    // to that item's search, so they are dropped before the set is freed.
    manager->layout_pool = NULL;
    manager->class_stats = NULL;
    // Until here the manager's best is that of the last group. It is replaced by the joined marker
    // after the hook has been removed, and the main context then gets the same list.
    if (set->reported_any && !placement_list_assign(&set->reported, &manager->best_list))
        fprintf(stderr, "qrv: the joined marker could not become the best layout\n");
    placement_context_t *main = manager->main_context;
    if (main != NULL && !placement_list_assign(&manager->best_list, &main->list))
        fprintf(stderr, "qrv: the best layout could not be copied into the main context\n");
    manager->best_list.attached = NULL;
    for (int32_t i = 0; i < manager->context_count; i++)
        manager->contexts[i].list.attached = NULL;
    // The caller's callbacks return before the closing notifications, so that 5 and 7 reach them.
    // 5 is sent only for a finished run, 7 in every case.
    if (manager->callbacks != NULL)
        *manager->callbacks = set->callbacks;
    if (finished)
        manager_notify(manager, 5);
    manager_notify(manager, 7);
}
