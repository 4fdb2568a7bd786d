#include "layout_pass.h"

#include <algorithm>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "candidate_evaluator.h"
#include "cluster_grouping.h"
#include "compaction.h"
#include "group_states.h"
#include "interval_list.h"
#include "manager_solutions.h"
#include "model.h"
#include "model_workers.h"
#include "nesting_log.h"
#include "orientation_key.h"
#include "orientation_sets.h"
#include "overlap_resolution.h"
#include "piece_classes.h"
#include "piece_subset.h"
#include "placement_context.h"
#include "placement_measures.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "run_state.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* First capacities of the pass's lists. */
#define ITEMS_FIRST 512
#define PENDING_FIRST 128
#define CONFLICTS_FIRST 32
#define POINTS_FIRST 16
#define FREE_ROWS_FIRST 16

/* ---- slot ids and key pairs ---- */

typedef struct slot_place_t {
    int32_t instance, shape, entry;
} slot_place_t;

static slot_place_t slot_place(uint32_t slot)
{
    slot_place_t place = {(int32_t)(slot >> 24), (int32_t)((slot >> 16) & 0xffu),
                          (int32_t)(slot & 0xffffu)};
    return place;
}

static orientation_key_t key_unset(orientation_key_t key)
{
    return key | ORIENTATION_KEY_NOT_SET_BITS;
}

static int key_is_set(orientation_key_t key)
{
    return (key | 7u) != 0xFFFFFFFFu;
}

/* ---- the main context's stencil and kind states ---- */

static context_states_t *main_states(const manager_t *manager)
{
    placement_context_t *context = manager->main_context;
    return context != NULL && context->states.stencils != NULL ? &context->states : NULL;
}

static stencil_state_t *state_of(context_states_t *states, const stencil_record_t *record)
{
    const stencil_set_t *set = states->stencil_set;
    if (set == NULL || record < set->stencils || record >= set->stencils + set->stencil_count)
        return NULL;
    const int32_t i = (int32_t)(record - set->stencils);
    return i < states->stencil_count ? &states->stencils[i] : NULL;
}

static int32_t slot_position(const stencil_record_t *record, const uint32_t *slot)
{
    return (int32_t)(slot - record->slots);
}

/* S1's share: every stencil state back to its reset, and the group evaluation afresh. The pass
 * hands every placed item to the evaluation again; a group left marked by the main context's
 * last step would be passed over, and the open members of a shared matching group would not
 * take the phase of a member the pass keeps (a re-laid tail off its head's stripes). */
static void context_states_reset(manager_t *manager)
{
    context_states_t *states = main_states(manager);
    if (states != NULL)
        stencil_states_reset(states);
    placement_context_t *context = manager->main_context;
    if (context != NULL && context->group_eval.set != NULL)
        group_eval_reset(&context->group_eval);
}

/* S2: the states attached again and the manager's stencil list rebuilt; the key pairs are unset
 * and the dynamic entries of the last pass dropped. */
static void context_states_attach(manager_t *manager)
{
    context_states_t *states = main_states(manager);
    if (states != NULL && !stencil_states_attach(&manager->stencil_list, states))
        fprintf(stderr, "qrv: the stencil list could not grow to %d stencils\n",
                states->stencil_count);
}

/* S5: the items enter the stencil states as placed. */
static void context_enter_items(layout_pass_t *pass, const layout_item_list_t *items)
{
    context_states_t *states = main_states(pass->manager);
    for (int32_t i = 0; states != NULL && i < items->count; i++) {
        const layout_item_t *item = &items->items[i];
        placed_item_ref_t ref = {item->stencil, item->slot, {item->x, item->y}};
        stencil_enter_placed(states, &ref);
    }
}

/* The stencil places nothing: every instance closed and an empty instance as its cursor. */
static void stencil_places_nothing(context_states_t *states, stencil_state_t *st,
                                   stencil_record_t *record)
{
    st->cursor = STENCIL_NO_CURSOR;
    stencil_close_other_instances(states, record);
    st->cursor = 0;
    st->limit = 0;
    st->placed = 0;
}

/* S6: the caller's instance choices. */
static void context_instance_choices(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    context_states_t *states = main_states(manager);
    const result_t *result = pass->result;
    if (states == NULL || result == NULL)
        return;
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        stencil_record_t *record = (stencil_record_t *)manager->stencil_list.items[i];
        stencil_state_t *st = record != NULL ? state_of(states, record) : NULL;
        if (st == NULL || record->index < 0 || record->index >= result->head.row_count)
            continue;
        if (st->cursor != STENCIL_NO_CURSOR && st->placed >= st->limit)
            continue;
        const result_row_t *row = &result->head.rows[record->index];
        if (row->chosen == -2) {
            stencil_places_nothing(states, st, record);
            continue;
        }
        if (row->chosen < 0 || row->chosen >= record->instance_count)
            continue;
        const record_instance_t *instance = &record->instances[row->chosen];
        if (st->cursor == STENCIL_NO_CURSOR) {
            st->cursor = row->chosen;
            st->limit = instance->count;
            st->placed = 0;
            stencil_close_other_instances(states, record);
        }
        for (int32_t c = 0; c < row->count && c < instance->count; c++) {
            if (row->placements[c].placed)
                continue;
            stencil_close_shape(states, record, &record->slots[instance->shapes[c].first_slot]);
            st->limit--;
        }
        for (int32_t k = 0; k < pass->far_presets.count; k++) {
            if (pass->far_presets.items[k].stencil != record)
                continue;
            stencil_close_shape(states, record, pass->far_presets.items[k].slot);
            st->limit--;
        }
    }
}

/* Calls fn(states, record, state, slot) for every open slot of the unfinished stencils: the
 * cursor's instance, or every open instance without one. */
typedef void (*open_slot_fn)(void *data, context_states_t *states, stencil_record_t *record,
                             stencil_state_t *st, uint32_t *slot);

static void for_each_open_slot(manager_t *manager, context_states_t *states, open_slot_fn fn,
                               void *data)
{
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        stencil_record_t *record = (stencil_record_t *)manager->stencil_list.items[i];
        stencil_state_t *st = record != NULL ? state_of(states, record) : NULL;
        if (st == NULL || stencil_state_finished(st))
            continue;
        for (int32_t n = 0; n < record->instance_count; n++) {
            if (st->cursor != STENCIL_NO_CURSOR
                    ? n != st->cursor
                    : n < st->instance_capacity && st->instance_flags[n] != 0)
                continue;
            for (int32_t s = 0; s < record->instances[n].count; s++) {
                const instance_shape_t *shape = &record->instances[n].shapes[s];
                for (int32_t k = 0; k < shape->slot_count; k++) {
                    const int32_t at = shape->first_slot + k;
                    if (at < record->slot_count && at < st->slot_capacity &&
                        st->slot_flags[at] == 0)
                        fn(data, states, record, st, &record->slots[at]);
                }
            }
        }
    }
}

/* What the count of the open slots reads besides the states: the group states and the placed
 * items with their groups and keys. */
typedef struct count_walk_t {
    group_state_set_t *groups;
    group_placed_member_t *placed;
    int32_t placed_count;
} count_walk_t;

static int group_active(const group_state_set_t *groups, int32_t g)
{
    return groups != NULL && g >= 0 && g < groups->count && groups->states[g].shared;
}

/* Empties the entry lists of the active groups. */
static void group_entries_clear(group_state_set_t *groups)
{
    for (int32_t g = 0; groups != NULL && g < groups->count; g++)
        if (groups->states[g].shared)
            groups->states[g].count = 0;
}

static void group_entries_add(group_state_set_t *groups, const clib_int_array_t *list,
                              stencil_record_t *record, uint32_t slot)
{
    for (int32_t i = 0; i < list->count; i++)
        if (group_active(groups, list->items[i]) &&
            !group_state_add_member(&groups->states[list->items[i]], record, slot))
            fprintf(stderr, "qrv: group %d could not take another entry\n", list->items[i]);
}

static void count_slot(void *data, context_states_t *states, stencil_record_t *record,
                       stencil_state_t *st, uint32_t *slot)
{
    (void)st;
    const count_walk_t *walk = (const count_walk_t *)data;
    const slot_place_t at = slot_place(*slot);
    const instance_shape_t *shape = &record->instances[at.instance].shapes[at.shape];
    instance_shape_state_t *state = &record->states[at.instance][at.shape];
    /* A regular entry not yet keyed takes its own key pair, struck by the placed members of its
     * groups. */
    if (at.entry < shape->entry_count && at.entry < state->key_pair_count) {
        orientation_pair_t *pair = &state->key_pairs[at.entry];
        if (!key_is_set(pair->first) && !key_is_set(pair->second)) {
            *pair = orientation_pair_make(shape->entries[at.entry].key);
            orientation_pair_filter(pair, shape->rotation_kind, shape->flip_type);
            const group_placed_member_t self = {&state->agreement, 0, &state->x_matching,
                                                &state->y_matching, shape->key};
            if (walk->groups != NULL)
                group_check_orientation(walk->placed, walk->placed_count, walk->groups, pair,
                                        &self);
        }
    }
    kind_state_t *kind = kind_state_of_slot(&states->kinds, record, *slot);
    if (kind != NULL && kind->kind != NULL)
        type_mark_used(&states->kinds, kind->kind);
    group_entries_add(walk->groups, &state->agreement, record, *slot);
    group_entries_add(walk->groups, &state->x_matching, record, *slot);
    group_entries_add(walk->groups, &state->y_matching, record, *slot);
}

/* The placed items as the group check sees them. NULL when there are none or no room. */
static group_placed_member_t *placed_members(const layout_pass_t *pass)
{
    if (pass->items.count == 0)
        return NULL;
    group_placed_member_t *placed =
        (group_placed_member_t *)malloc((size_t)pass->items.count * sizeof(group_placed_member_t));
    for (int32_t i = 0; placed != NULL && i < pass->items.count; i++) {
        const layout_item_t *item = &pass->items.items[i];
        const slot_place_t at = slot_place(*item->slot);
        const instance_shape_state_t *state = &item->stencil->states[at.instance][at.shape];
        placed[i].groups = &state->agreement;
        placed[i].key = placement_variant_get(*item->slot, item->stencil)->key;
        if (at.entry < state->key_pair_count) {
            /* the key it lies in: a struck key names no orientation */
            const orientation_pair_t *pair = &state->key_pairs[at.entry];
            placed[i].key = group_key_valid(pair->first) || !group_key_valid(pair->second)
                                ? pair->first
                                : pair->second;
        }
        placed[i].x_matching = &state->x_matching;
        placed[i].y_matching = &state->y_matching;
        placed[i].shape_key = item->stencil->instances[at.instance].shapes[at.shape].key;
    }
    return placed;
}

static void kind_counts_clear(kind_state_set_t *kinds)
{
    for (int32_t i = 0; kinds->index != NULL && i < kinds->index_size; i++) {
        kind_state_t *state = kinds->index[i];
        if (state == NULL)
            continue;
        state->use_count = 0;
        if (state->kind != NULL)
            state->kind->count = 0;
    }
    kinds->active_count = 0;
}

static void list_reset_states(layout_pass_t *pass);

/* S7: what is left to place, counted per kind. */
static void context_count_left(layout_pass_t *pass, int first_layout)
{
    manager_t *manager = pass->manager;
    context_states_t *states = main_states(manager);
    if (states == NULL)
        return;
    kind_state_set_t *kinds = &states->kinds;
    kind_counts_clear(kinds);
    group_entries_clear(manager->group_states);
    count_walk_t walk = {manager->group_states, placed_members(pass), 0};
    walk.placed_count = walk.placed != NULL ? pass->items.count : 0;
    for_each_open_slot(manager, states, count_slot, &walk);
    free(walk.placed);
    if (!first_layout)
        return;
    /* A run starts its kinds afresh, as the reset left them: what an earlier run left in their
     * candidate and pattern lists would steer this one. */
    for (int32_t i = 0; i < kinds->active_count; i++) {
        states->current = kinds->active[i];
        kind_state_prepare_candidates(states);
    }
    states->current = NULL;
    occurrences_from(kinds);
    if (kinds->pool_kind_count == 0)
        return;
    /* The pool kinds are the kinds the pass added: their candidates are prepared with the list
     * reset while they stand as the active list. */
    std::swap(kinds->active, kinds->pool_kinds);
    std::swap(kinds->active_count, kinds->pool_kind_count);
    list_reset_states(pass);
    std::swap(kinds->active, kinds->pool_kinds);
    std::swap(kinds->active_count, kinds->pool_kind_count);
}

static int key_pair_set(const stencil_record_t *record, uint32_t slot)
{
    const slot_place_t at = slot_place(slot);
    const instance_shape_state_t *state = &record->states[at.instance][at.shape];
    if (at.entry >= state->key_pair_count)
        return 0;
    const orientation_pair_t *pair = &state->key_pairs[at.entry];
    return key_is_set(pair->first) && key_is_set(pair->second);
}

/* S8: slots of items with both keys set get their option byte. */
static void context_slot_marks(layout_pass_t *pass)
{
    context_states_t *states = main_states(pass->manager);
    for (int32_t i = 0; states != NULL && i < pass->items.count; i++) {
        const layout_item_t *item = &pass->items.items[i];
        stencil_state_t *st = state_of(states, item->stencil);
        const int32_t at = slot_position(item->stencil, item->slot);
        if (st == NULL || at < 0 || at >= st->slot_capacity ||
            !key_pair_set(item->stencil, *item->slot))
            continue;
        if (st->slot_options[at] == 0)
            st->slot_options[at] = item->flag ? 1 : 16;
    }
}

/* A variant that cannot lie on the marker: beyond its kind's position limits or wider than the
 * type-5 repeat. */
static void close_unfit_slot(void *data, context_states_t *states, stencil_record_t *record,
                             stencil_state_t *st, uint32_t *slot)
{
    (void)data;
    kind_state_t *kind = kind_state_of_slot(&states->kinds, record, *slot);
    const placement_variant_t *variant = kind != NULL ? kind->variant : NULL;
    if (variant == NULL || kind->kind == NULL)
        return;
    /* The kind's position limits are the variant's widened by the overlap distance; they are
     * taken from the variant so that a kind whose candidates were never prepared is judged the
     * same way. */
    const stencil_set_t *set = states->stencil_set;
    const int64_t a = states->distance;
    const int unfit =
        variant->limits[0] > variant->limits[2] + a ||
        variant->limits[2] < variant->limits[0] - a ||
        (set != NULL && set->type5_repeat != -1 && variant->x_extent > set->type5_repeat);
    if (!unfit)
        return;
    st->slot_flags[slot_position(record, slot)] = 1;
    if (kind->use_count > 0)
        kind->use_count--;
}

/* S9 without its free-row step: the items against the group evaluation, with the first-layout
 * flag the fit marks, and the kinds' available and zone lists. */
static void context_run_start(layout_pass_t *pass, int first_layout)
{
    manager_t *manager = pass->manager;
    placement_context_t *context = manager->main_context;
    context_states_t *states = main_states(manager);
    if (states == NULL)
        return;
    /* The group evaluation reads the context through its view; without one there is nothing
     * the placed items could propagate to. */
    const group_view_t *view = context->group_eval.view;
    const int evaluate = context->group_eval.set != NULL && group_view_finds_members(view);
    for (int32_t i = 0; evaluate && i < pass->items.count; i++) {
        const layout_item_t *item = &pass->items.items[i];
        placement_t placement = {item->kind,  item->flag, item->stencil,
                                 *item->slot, item->x,    item->y};
        group_eval_candidate(&context->group_eval, &placement);
    }
    if (first_layout) {
        for_each_open_slot(manager, states, close_unfit_slot, NULL);
        instance_slot_table_t *table = (instance_slot_table_t *)manager->best.slot_table;
        if (table != NULL && table->states == states && !group_orientations_settle(table))
            fprintf(stderr, "qrv: the group orientations could not be settled\n");
    }
}

/* The open slots as the count of S7 sees them: the stencils of the manager's list. */
typedef struct plan_walk_t {
    context_states_t *states;
    uint8_t *listed; /* per stencil record of the set */
} plan_walk_t;

/* A slot the planning passes over: its stencil not listed or finished, its instance not the one
 * placing, or the slot already closed. */
static int plan_slot_done(void *data, const stencil_record_t *record, int32_t slot)
{
    const plan_walk_t *walk = (const plan_walk_t *)data;
    const stencil_state_t *st = state_of(walk->states, record);
    if (st == NULL || !walk->listed[record - walk->states->stencil_set->stencils] ||
        stencil_state_finished(st) || slot < 0 || slot >= st->slot_capacity ||
        st->slot_flags[slot] != 0)
        return 1;
    const slot_place_t at = slot_place(record->slots[slot]);
    if (at.instance < 0 || at.instance >= record->instance_count)
        return 1;
    return st->cursor != STENCIL_NO_CURSOR
               ? at.instance != st->cursor
               : at.instance < st->instance_capacity && st->instance_flags[at.instance] != 0;
}

/* A slot of a variant the planning dropped is closed and no longer counts for its kind. */
static void plan_slot_close(void *data, stencil_record_t *record, int32_t slot)
{
    const plan_walk_t *walk = (const plan_walk_t *)data;
    stencil_state_t *st = state_of(walk->states, record);
    if (st == NULL || slot < 0 || slot >= st->slot_capacity)
        return;
    st->slot_flags[slot] = 1;
    kind_state_t *kind = kind_state_of_slot(&walk->states->kinds, record, record->slots[slot]);
    if (kind != NULL && kind->use_count > 0)
        kind->use_count--;
}

/* The run start's kind links: the pair-cache planning, once per import, decides which variants
 * may keep pair relations within the memory; the open slots of the variants it dropped are
 * closed at every run start after it. A planning that ran out of memory closes nothing. */
static void kind_links_plan(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    context_states_t *states = main_states(manager);
    const stencil_set_t *set = states != NULL ? states->stencil_set : NULL;
    if (set == NULL || set != manager->stencil_set || set->stencil_count <= 0)
        return;
    plan_walk_t walk = {states, (uint8_t *)calloc((size_t)set->stencil_count, 1)};
    if (walk.listed == NULL) {
        fprintf(stderr, "qrv: the pair-cache memory could not be planned\n");
        return;
    }
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        const stencil_record_t *record = (const stencil_record_t *)manager->stencil_list.items[i];
        if (record != NULL && record >= set->stencils &&
            record < set->stencils + set->stencil_count)
            walk.listed[record - set->stencils] = 1;
    }
    if (!pair_plan_step(manager, plan_slot_done, plan_slot_close, &walk, &pass->plan_keep))
        fprintf(stderr, "qrv: the pair-cache memory could not be planned\n");
    free(walk.listed);
}

/* The last of the run start: the kinds' available and zone lists. */
static void context_kinds_refresh(layout_pass_t *pass)
{
    context_states_t *states = main_states(pass->manager);
    if (states == NULL)
        return;
    kind_states_refresh_available(states);
    if (!kind_states_zones(states))
        fprintf(stderr, "qrv: the kinds' zone lists could not grow\n");
}

/* The free row's stencil places nothing in this run. */
static void context_close_free_row(layout_pass_t *pass, int32_t row)
{
    manager_t *manager = pass->manager;
    context_states_t *states = main_states(manager);
    stencil_record_t *record =
        manager->stencil_set != NULL ? stencil_set_record(manager->stencil_set, row) : NULL;
    stencil_state_t *st = states != NULL && record != NULL ? state_of(states, record) : NULL;
    if (st == NULL || (st->cursor != STENCIL_NO_CURSOR && st->placed >= st->limit))
        return;
    stencil_places_nothing(states, st, record);
}

/* A new entry's slot is open in the main context. */
static void context_mark_slot_usable(layout_pass_t *pass, stencil_record_t *stencil, uint32_t *slot)
{
    context_states_t *states = main_states(pass->manager);
    stencil_state_t *st = states != NULL ? state_of(states, stencil) : NULL;
    const int32_t at = slot_position(stencil, slot);
    if (st != NULL && at >= 0 && at < st->slot_capacity)
        st->slot_flags[at] = 0;
}

/* Items registered with the compaction context: the context reads the layout it is handed, so
 * only the marked ones need telling (below). */
static void compaction_register_item(layout_pass_t *pass, int32_t row, const layout_item_t *item,
                                     int marked)
{
    (void)pass;
    (void)row;
    (void)item;
    (void)marked;
}

static const result_placement_t *item_placement(const layout_pass_t *pass,
                                                const layout_item_t *item);

/* The sorted items handed to the compaction context: the placements the caller did not mark
 * become its provisional pieces, by their place in the sorted list, which makes the next
 * compaction refuse the layout. A subset load instead finds the subset's pieces among the items
 * (their places are their indices in the working list) and leaves the provisional list to the
 * subset, which hands the compaction its own pieces. */
static void compaction_take_items(layout_pass_t *pass, subset_context_t *subset)
{
    compaction_t *compaction = pass->manager != NULL ? pass->manager->compaction : NULL;
    if (subset != NULL) {
        subset_lookup_prepare(subset);
        for (int32_t i = 0; i < pass->items.count; i++) {
            const layout_item_t *item = &pass->items.items[i];
            subset_lookup_match(subset, i, item->stencil->index, slot_place(*item->slot).instance);
        }
        if (compaction != NULL)
            compaction_clear_deferred_marks(compaction);
        return;
    }
    if (compaction == NULL || pass->mark_mode)
        return;
    for (int32_t i = 0; i < pass->items.count; i++) {
        const result_placement_t *p = item_placement(pass, &pass->items.items[i]);
        if (p != NULL && p->unmarked == 0 && !compaction_provisional_add(compaction, i))
            fprintf(stderr, "qrv: the compaction's marked pieces could not grow\n");
    }
}

/* ---- lists ---- */

/* Every list of the pass (and of the overlap resolution, which works on the pass's records)
 * doubles when full, from its first capacity (2 when it had none). */
int layout_list_grow(void **items, int32_t *capacity, int32_t needed, size_t size)
{
    if (needed <= *capacity)
        return 1;
    int64_t grown = *capacity > 0 ? *capacity : 2;
    while (grown < needed)
        grown *= 2;
    if (grown > INT32_MAX / 2)
        return 0;
    void *moved = realloc(*items, (size_t)grown * size);
    if (moved == NULL)
        return 0;
    *items = moved;
    *capacity = (int32_t)grown;
    return 1;
}

static int item_push(layout_item_list_t *list, const layout_item_t *item)
{
    if (!layout_list_grow((void **)&list->items, &list->capacity, list->count + 1, sizeof(*item)))
        return 0;
    list->items[list->count++] = *item;
    return 1;
}

static int int_push(layout_int_list_t *list, int32_t value)
{
    if (!layout_list_grow((void **)&list->items, &list->capacity, list->count + 1, sizeof(value)))
        return 0;
    list->items[list->count++] = value;
    return 1;
}

layout_pass_t *layout_pass_create(void)
{
    layout_pass_t *pass = (layout_pass_t *)calloc(1, sizeof(layout_pass_t));
    if (pass == NULL)
        return NULL;
    int ok = layout_list_grow((void **)&pass->items.items, &pass->items.capacity, ITEMS_FIRST,
                        sizeof(layout_item_t)) &&
             layout_list_grow((void **)&pass->pending.items, &pass->pending.capacity, PENDING_FIRST,
                        sizeof(layout_item_t)) &&
             layout_list_grow((void **)&pass->conflicts.items, &pass->conflicts.capacity, CONFLICTS_FIRST,
                        sizeof(layout_item_t)) &&
             layout_list_grow((void **)&pass->free_rows.items, &pass->free_rows.capacity, FREE_ROWS_FIRST,
                        sizeof(int32_t));
    for (int i = 0; ok && i < 2; i++)
        ok = layout_list_grow((void **)&pass->points[i].items, &pass->points[i].capacity, POINTS_FIRST,
                        sizeof(point_t));
    if (!ok) {
        layout_pass_free(pass);
        return NULL;
    }
    return pass;
}

void layout_pass_free(layout_pass_t *pass)
{
    if (pass == NULL)
        return;
    free(pass->items.items);
    free(pass->pending.items);
    free(pass->conflicts.items);
    free(pass->far_presets.items);
    free(pass->points[0].items);
    free(pass->points[1].items);
    free(pass->free_rows.items);
    free(pass->saved_free);
    pair_plan_keep_free(&pass->plan_keep);
    free(pass);
}

layout_pass_t *manager_layout_pass(const manager_t *manager)
{
    return manager != NULL ? (layout_pass_t *)manager->best.layout_pass : NULL;
}

/* ---- S3: free rows ---- */

static result_t *pass_result(const layout_pass_t *pass)
{
    /* The pass marks and restores the caller's rows: the record is the caller's own. */
    return (result_t *)pass->result;
}

static int row_has_placed(const result_row_t *row)
{
    for (int32_t c = 0; c < row->count; c++)
        if (row->placements[c].placed)
            return 1;
    return 0;
}

/* The placements are kept before they are marked, so that a pass that never reaches the run
 * start's free-row step hands the caller's rows back unchanged. 0 when out of memory (nothing
 * marked). */
static int free_rows_mark(layout_pass_t *pass)
{
    result_t *result = pass_result(pass);
    pass->free_rows.count = 0;
    pass->saved_free_count = 0;
    if (result == NULL)
        return 1;
    for (int32_t r = 0; r < result->head.row_count; r++) {
        result_row_t *row = &result->head.rows[r];
        if (row->chosen < 0 || row_has_placed(row))
            continue;
        if (!int_push(&pass->free_rows, r) ||
            !layout_list_grow((void **)&pass->saved_free, &pass->saved_free_capacity,
                        pass->saved_free_count + row->count, sizeof(result_placement_t))) {
            pass->free_rows.count = 0;
            pass->saved_free_count = 0;
            return 0;
        }
        if (row->count > 0)
            memcpy(pass->saved_free + pass->saved_free_count, row->placements,
                   (size_t)row->count * sizeof(result_placement_t));
        pass->saved_free_count += row->count;
    }
    for (int32_t i = 0; i < pass->free_rows.count; i++) {
        result_row_t *row = &result->head.rows[pass->free_rows.items[i]];
        for (int32_t c = 0; c < row->count; c++) {
            row->placements[c].placed = 1;
            row->placements[c].fixed = 2;
            row->placements[c].pinned = 0;
        }
    }
    return 1;
}

/* Writes the kept placements of the free rows back. */
static void free_rows_restore(layout_pass_t *pass)
{
    result_t *result = pass_result(pass);
    int32_t at = 0;
    for (int32_t i = 0; result != NULL && i < pass->free_rows.count; i++) {
        result_row_t *row = &result->head.rows[pass->free_rows.items[i]];
        if (row->count > 0 && at + row->count <= pass->saved_free_count)
            memcpy(row->placements, pass->saved_free + at,
                   (size_t)row->count * sizeof(result_placement_t));
        at += row->count;
    }
    pass->free_rows.count = 0;
    pass->saved_free_count = 0;
}

/* S9 step 3: the free rows leave the run; their placements read as not placed. */
static void free_rows_release(layout_pass_t *pass)
{
    result_t *result = pass_result(pass);
    for (int32_t i = 0; result != NULL && i < pass->free_rows.count; i++) {
        const int32_t r = pass->free_rows.items[i];
        context_close_free_row(pass, r);
        result_row_t *row = &result->head.rows[r];
        for (int32_t c = 0; c < row->count; c++) {
            row->placements[c].placed = 0;
            row->placements[c].fixed = 0;
            row->placements[c].pinned = 0;
        }
    }
    pass->free_rows.count = 0;
    pass->saved_free_count = 0;
}

/* ---- S4: read the rows ---- */

int layout_angle_tenths(double angle, double extra_angle, int32_t *tenths, int *negative)
{
    const double turn = angle - extra_angle;
    if (!isfinite(angle) || !isfinite(extra_angle) || !isfinite(turn))
        return 0;
    double scaled = turn * 10.0;
    if (!isfinite(scaled))
        scaled = fmod(turn, 360.0) * 10.0;
    const double reduced = fmod(trunc(scaled), 3600.0);
    *negative = reduced < 0.0;
    *tenths = (int32_t)fabs(reduced);
    return 1;
}

/* The caller's angle in whole tenths, rounded half away from zero, within one turn. */
static int angle_rounded_tenths(double angle, int64_t *tenths)
{
    if (!isfinite(angle))
        return 0;
    *tenths = (int64_t)round(fmod(angle, 360.0) * 10.0);
    return 1;
}

/* The entry index within the instance shape of the key: regular entries first, then dynamic
 * ones; -1 when it has none. */
static int32_t entry_index_for_key(const instance_shape_t *shape,
                                   const instance_shape_state_t *state, orientation_key_t key)
{
    for (int32_t e = 0; e < shape->entry_count; e++)
        if (shape->entries[e].key == key)
            return e;
    for (int32_t d = 0; d < state->dynamic_count; d++)
        if (state->dynamic[d].key == key)
            return shape->entry_count + d;
    return -1;
}

/* Piece records that point into a shape's dynamic entries go before the entries are rebuilt. */
static void added_records_drop(piece_classes_t *classes, const instance_shape_state_t *state)
{
    if (classes == NULL || state->dynamic == NULL)
        return;
    piece_record_list_t *added = &classes->added;
    int32_t kept = 0;
    for (int32_t i = 0; i < added->count; i++) {
        const orientation_entry_t *entry = added->items[i].entry;
        if (entry >= state->dynamic && entry < state->dynamic + state->dynamic_count)
            continue;
        added->items[kept++] = added->items[i];
    }
    added->count = kept;
}

static int added_record_push(layout_pass_t *pass, stencil_record_t *stencil, int32_t instance,
                             int32_t shape, orientation_entry_t *entry)
{
    manager_t *manager = pass->manager;
    piece_classes_t *classes = manager->piece_classes;
    if (classes == NULL)
        return 1;
    piece_record_list_t *added = &classes->added;
    if (!layout_list_grow((void **)&added->items, &added->capacity, added->count + 1,
                    sizeof(piece_record_t)))
        return 0;
    piece_record_t *record = &added->items[added->count++];
    memset(record, 0, sizeof(*record));
    entry->variant = -1;
    record->entry = entry;
    record->instance = &stencil->instances[instance];
    record->shape = &record->instance->shapes[shape];
    record->stencil = stencil;
    piece_record_fill(record, manager->model);
    pass->classes_added = 1;
    return 1;
}

/* Asks the model once per read to prepare new geometry; the read waits for it at its end. */
static void prepare_once(layout_pass_t *pass)
{
    pass->new_entries = 1;
    if (pass->prepare_asked || pass->manager->model == NULL)
        return;
    model_start_preparation(pass->manager->model);
    pass->prepare_asked = 1;
}

/* Dynamic entries of the shape at the key's angle. 1, or 0 when they could not be made. */
static int dynamic_entries_build(layout_pass_t *pass, stencil_record_t *stencil, int32_t instance,
                                 int32_t shape, orientation_key_t key)
{
    manager_t *manager = pass->manager;
    stencil_set_t *set = manager->stencil_set;
    if (set == NULL || set->builder == NULL)
        return 0;
    instance_shape_t *is = &stencil->instances[instance].shapes[shape];
    instance_shape_state_t *state = &stencil->states[instance][shape];
    prepare_once(pass);
    added_records_drop(manager->piece_classes, state);
    stencil_builder_t *builder = set->builder;
    builder->shape = is;
    builder->state = state;
    builder->angle = orientation_entries_angle(is, key);
    if (!orientation_entries_for_key(builder))
        return 0;
    /* Only the slots reserved past the regular entries can name dynamic ones. */
    if (is->entry_count + state->dynamic_count > is->slot_count)
        return 0;
    for (int32_t d = 0; d < state->dynamic_count; d++)
        if (!added_record_push(pass, stencil, instance, shape, &state->dynamic[d]))
            return 0;
    return 1;
}

/* The key pair of a new dynamic entry in the requested key's sign convention. */
static orientation_key_t key_in_convention(orientation_key_t key, orientation_key_t requested)
{
    if (!key_is_set(key))
        return key;
    const uint32_t flips = key & 3u;
    const int32_t angle = (int32_t)(key >> 3);
    if ((key & 4u) && !(requested & 4u))
        return ((uint32_t)(3600 - angle) << 3) | flips;
    if (!(key & 4u) && (requested & 4u))
        return ((uint32_t)(3600 - angle) << 3) | 4u | flips;
    return key;
}

static int32_t key_turn_tenths(orientation_key_t key)
{
    const int32_t angle = (int32_t)(key >> 3);
    return (key & 4u) ? 3600 - angle : angle;
}

int orientation_entries_add(layout_pass_t *pass, stencil_record_t *stencil, int32_t instance,
                            int32_t shape, uint32_t key)
{
    if (!dynamic_entries_build(pass, stencil, instance, shape, key))
        return 0;
    instance_shape_t *is = &stencil->instances[instance].shapes[shape];
    instance_shape_state_t *state = &stencil->states[instance][shape];
    for (int32_t d = 0; d < state->dynamic_count; d++) {
        const int32_t k = is->entry_count + d;
        if (k < state->key_pair_count) {
            orientation_pair_t pair = orientation_pair_make(state->dynamic[d].key);
            if (key_turn_tenths(pair.first) == key_turn_tenths(key))
                pair.second = key_unset(pair.second);
            else
                pair.first = key_unset(pair.first);
            pair.first = key_in_convention(pair.first, key);
            pair.second = key_in_convention(pair.second, key);
            state->key_pairs[k] = pair;
        }
        if (is->first_slot + k < stencil->slot_count)
            context_mark_slot_usable(pass, stencil, &stencil->slots[is->first_slot + k]);
    }
    return 1;
}

static int agreement_shared(const clib_int_array_t *a, const clib_int_array_t *b)
{
    for (int32_t i = 0; i < a->count; i++)
        for (int32_t j = 0; j < b->count; j++)
            if (a->items[i] == b->items[j])
                return 1;
    return 0;
}

int layout_pass_conflicts_ok(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    stencil_set_t *set = manager->stencil_set;
    const result_t *result = pass->result;
    if (set == NULL || result == NULL)
        return 1;
    for (int32_t i = 0; i < pass->conflicts.count; i++) {
        const layout_item_t item = pass->conflicts.items[i];
        const slot_place_t at = slot_place(*item.slot);
        const instance_shape_state_t *own = &item.stencil->states[at.instance][at.shape];
        const orientation_entry_t *entry = placement_variant_get(*item.slot, item.stencil);
        const orientation_key_t key = entry->key;
        for (int32_t r = 0; r < result->head.row_count; r++) {
            /* A row that places nothing has no orientation to agree on. */
            if (result->head.rows[r].chosen == -2)
                continue;
            stencil_record_t *record = stencil_set_record(set, r);
            if (record == NULL)
                continue;
            for (int32_t n = 0; n < record->instance_count; n++)
                for (int32_t s = 0; s < record->instances[n].count; s++) {
                    const instance_shape_t *is = &record->instances[n].shapes[s];
                    const instance_shape_state_t *state = &record->states[n][s];
                    if (state == own || is->rotation_kind != 4 || state->dynamic_count > 0 ||
                        entry_index_for_key(is, state, key) >= 0 ||
                        !agreement_shared(&own->agreement, &state->agreement))
                        continue;
                    if (!orientation_entries_add(pass, record, n, s, key))
                        return 0;
                }
        }
    }
    return 1;
}

/* The shape's free-rotation ranges as an interval list. 0 when out of memory. */
static int ranges_list(const instance_shape_t *shape, interval_list_t *list)
{
    list->count = 0;
    if (!layout_list_grow((void **)&list->items, &list->capacity,
                    shape->range_count > 0 ? shape->range_count : 1, sizeof(interval_t)))
        return 0;
    for (int32_t i = 0; i < shape->range_count; i++) {
        list->items[i].start = shape->ranges[2 * i];
        list->items[i].end = shape->ranges[2 * i + 1];
    }
    list->count = shape->range_count;
    return 1;
}

int layout_pass_length_ok(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    stencil_set_t *set = manager->stencil_set;
    if (set == NULL)
        return 1;
    interval_list_t common = {NULL, 0, 0}, other = {NULL, 0, 0}, meet = {NULL, 0, 0};
    int ok = 1;
    const int32_t item_count = pass->items.count;
    for (int32_t i = 0; ok && i < item_count; i++) {
        layout_item_t item = pass->items.items[i];
        const slot_place_t at = slot_place(*item.slot);
        const instance_shape_t *shape = &item.stencil->instances[at.instance].shapes[at.shape];
        instance_shape_state_t *own = &item.stencil->states[at.instance][at.shape];
        if (shape->range_count <= 0)
            continue;
        if (!ranges_list(shape, &common)) {
            ok = 0;
            break;
        }
        for (int32_t r = 0; ok && common.count > 0 && r < set->stencil_count; r++) {
            const stencil_record_t *record = &set->stencils[r];
            for (int32_t n = 0; ok && common.count > 0 && n < record->instance_count; n++)
                for (int32_t s = 0; ok && common.count > 0 && s < record->instances[n].count; s++) {
                    const instance_shape_t *is = &record->instances[n].shapes[s];
                    if (is == shape || is->range_count <= 0 ||
                        !agreement_shared(&own->agreement, &record->states[n][s].agreement))
                        continue;
                    ok =
                        ranges_list(is, &other) && interval_lists_intersect(&meet, &common, &other);
                    std::swap(common, meet);
                }
        }
        if (!ok || common.count == 0)
            continue;
        const interval_t middle = common.items[common.count / 2];
        int32_t angle = middle.start + (middle.end - middle.start) / 2;
        angle %= 3600;
        if (angle < 0)
            angle += 3600;
        const orientation_key_t key =
            angle >= 1800 ? ((uint32_t)(angle - 1800) << 3) | 3u : (uint32_t)angle << 3;
        int32_t e = entry_index_for_key(shape, own, key);
        if (e < 0) {
            if (!orientation_entries_add(pass, item.stencil, at.instance, at.shape, key)) {
                ok = 0;
                break;
            }
            e = entry_index_for_key(shape, own, key);
        }
        if (e < 0 || shape->first_slot + e >= item.stencil->slot_count)
            continue;
        /* The piece itself is laid at the settled angle and reported as that turn, as a row
         * preset at it would be, not as the flips that make the same half turn. */
        if (e < shape->entry_count && e < own->key_pair_count) {
            orientation_pair_t *pair = &own->key_pairs[e];
            pair->first = (uint32_t)angle << 3;
            pair->second = key_unset(pair->second);
        }
        item.slot = &item.stencil->slots[shape->first_slot + e];
        pass->items.items[i].slot = item.slot;
        pass->conflicts.count = 0;
        ok = item_push(&pass->conflicts, &item) && layout_pass_conflicts_ok(pass);
    }
    interval_list_free(&common);
    interval_list_free(&other);
    interval_list_free(&meet);
    return ok;
}

/* Step 5: from the caller's shape origin to the variant's reference point, the inverse of the
 * pose the best-result writer reports. 0 when the entry has no usable variant or the position
 * leaves the range the engine works in. */
/* An item's reference position: 1 within the reading's reach, -1 beyond it, 0 when the pose
 * cannot be converted. */
static int item_reference(const manager_t *manager, const layout_item_t *item, int64_t *x,
                          int64_t *y)
{
    const orientation_entry_t *entry = placement_variant_get(*item->slot, item->stencil);
    if (!placement_origin_to_reference(manager, entry, item->x, item->y, x, y))
        return 0;
    if (*x < -LAYOUT_POSITION_LIMIT || *x > LAYOUT_POSITION_LIMIT || *y < -LAYOUT_POSITION_LIMIT ||
        *y > LAYOUT_POSITION_LIMIT)
        return -1;
    return 1;
}

static int item_to_reference(const manager_t *manager, layout_item_t *item)
{
    if (item->x == QRV_NO_POSITION || item->x == LAYOUT_ITEM_UNLISTED)
        return 1;
    int64_t x = 0, y = 0;
    if (item_reference(manager, item, &x, &y) != 1)
        return 0;
    item->x = (int32_t)x;
    item->y = (int32_t)y;
    return 1;
}

/* Whether a preset beyond a layout's reach (row at x, y) is to be said: only the first time
 * since the import. */
static int far_preset_unsaid(manager_t *manager, int32_t row, int32_t x, int32_t y)
{
    clib_int_array_t *said = &manager->far_presets_said;
    for (int32_t i = 0; i + 2 < said->count; i += 3)
        if (said->items[i] == row && said->items[i + 1] == x && said->items[i + 2] == y)
            return 0;
    clib_int_array_reserve(said->count + 3, 48, said);
    if (said->count + 3 <= said->capacity) {
        said->items[said->count++] = row;
        said->items[said->count++] = x;
        said->items[said->count++] = y;
    }
    return 1;
}

/* One placement of a row into an item (or a pending item). 0 when the read fails. */
static int placement_read(layout_pass_t *pass, int32_t mode, int32_t row_index,
                          stencil_record_t *stencil, int32_t instance, int32_t shape,
                          const result_placement_t *p)
{
    manager_t *manager = pass->manager;
    instance_shape_t *is = &stencil->instances[instance].shapes[shape];
    instance_shape_state_t *state = &stencil->states[instance][shape];
    int64_t rounded = 0;
    int32_t tenths = 0;
    int negative = 0;
    if (!angle_rounded_tenths(p->angle, &rounded) ||
        !layout_angle_tenths(p->angle, p->extra_angle, &tenths, &negative))
        return 0;
    const int flip_a = p->flip_a != 0, flip_b = p->flip_b != 0;
    const orientation_key_t key = make_orientation_key(flip_a, flip_b, rounded);
    int32_t e = entry_index_for_key(is, state, key);
    int created = 0;
    if (e < 0) {
        if (!dynamic_entries_build(pass, stencil, instance, shape, key))
            return 0;
        e = entry_index_for_key(is, state, key);
        if (e < 0)
            return 0; /* the shape's flips do not allow the caller's orientation */
        created = 1;
    }
    if (e >= is->slot_count || is->first_slot + e >= stencil->slot_count)
        return 0;
    layout_item_t item;
    item.kind = LAYOUT_ITEM_MOVABLE;
    item.flag = 0;
    item.stencil = stencil;
    item.slot = &stencil->slots[is->first_slot + e];
    item.x = p->x;
    item.y = p->y;
    int64_t reference_x = 0, reference_y = 0;
    if (p->fixed == 1 && item.x != QRV_NO_POSITION && item.x != LAYOUT_ITEM_UNLISTED &&
        item_reference(manager, &item, &reference_x, &reference_y) < 0) {
        /* A preset no layout can hold failed the whole read, and the run laid nothing: it stays
         * out, not placed, and the other pieces are laid. */
        layout_item_t left_out = item;
        left_out.slot = &stencil->slots[is->first_slot];
        if (!item_push(&pass->far_presets, &left_out))
            return 0;
        if (far_preset_unsaid(manager, row_index, p->x, p->y))
            fprintf(stderr,
                    "qrv: row %d is preset at (%d, %d), beyond where a layout holds "
                    "pieces; it is left out\n",
                    row_index, p->x, p->y);
        return 1;
    }
    if (p->fixed == 1) {
        item.kind = mode == 0 || p->pinned ? LAYOUT_ITEM_FIXED : LAYOUT_ITEM_MOVABLE;
        if (!item_push(&pass->items, &item))
            return 0;
        if (!pass->mark_mode)
            compaction_register_item(pass, row_index, &item, p->unmarked == 0);
    } else if (!item_push(&pass->pending, &item)) {
        return 0;
    }
    if (e < state->key_pair_count) {
        orientation_pair_t *pair = &state->key_pairs[e];
        pair->first = ((uint32_t)tenths << 3) | (negative ? 4u : 0u) | (uint32_t)flip_a |
                      ((uint32_t)flip_b << 1);
        pair->second = key_unset(pair->second);
    }
    if (created) {
        for (int32_t d = 0; d < state->dynamic_count; d++)
            context_mark_slot_usable(pass, stencil,
                                     &stencil->slots[is->first_slot + is->entry_count + d]);
    }
    if (manager->group_states != NULL &&
        groups_have_shared_rotation(manager->group_states, &state->agreement) &&
        !item_push(&pass->conflicts, &item))
        return 0;
    return 1;
}

static bool item_before(const layout_item_t &a, const layout_item_t &b)
{
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

/* Reads every row; the checks and the conversion follow. 0 when the read failed. */
static int rows_read(layout_pass_t *pass, int32_t mode)
{
    manager_t *manager = pass->manager;
    const result_t *result = pass->result;
    stencil_set_t *set = manager->stencil_set;
    if (result == NULL)
        return 1;
    for (int32_t r = 0; r < result->head.row_count; r++) {
        const result_row_t *row = &result->head.rows[r];
        if (row->chosen < 0)
            continue;
        stencil_record_t *stencil = set != NULL ? stencil_set_record(set, r) : NULL;
        if (stencil == NULL || row->chosen >= stencil->instance_count)
            return 0;
        const record_instance_t *instance = &stencil->instances[row->chosen];
        for (int32_t c = 0; c < row->count && c < instance->count; c++) {
            const result_placement_t *p = &row->placements[c];
            if (!p->placed || !(p->fixed == 1 || (p->fixed == 0 && pass->check_mode)))
                continue;
            if (!placement_read(pass, mode, r, stencil, row->chosen, c, p))
                return 0;
        }
    }
    return 1;
}

int layout_pass_rows(layout_pass_t *pass, int32_t mode, subset_context_t *subset)
{
    manager_t *manager = pass->manager;
    pass->items.count = 0;
    pass->pending.count = 0;
    pass->conflicts.count = 0;
    pass->far_presets.count = 0;
    pass->new_entries = 0;
    pass->prepare_asked = 0;
    pass->classes_added = 0;
    if (manager->piece_classes != NULL)
        manager->piece_classes->added.count = 0;
    if (manager->compaction != NULL && !pass->mark_mode)
        compaction_provisional_clear(manager->compaction);

    int ok = rows_read(pass, mode);
    if (ok && !pass->check_mode && !pass->mark_mode) {
        if (pass->conflicts.count > 0)
            ok = layout_pass_conflicts_ok(pass);
        if (ok && manager->stencil_set != NULL && manager->stencil_set->type5_repeat != -1)
            ok = layout_pass_length_ok(pass);
    }
    if (ok && pass->classes_added && manager->piece_classes != NULL) {
        ok = piece_classes_add_records(manager->piece_classes) == QRV_OK;
        for (int32_t c = 0; ok && c < manager->context_count; c++) {
            context_states_t *states = &manager->contexts[c].states;
            if (states->kinds.index == NULL)
                continue;
            ok = kind_states_sync(&states->kinds) == QRV_OK;
            if (ok)
                pool_kind_states_prepare(states);
        }
    }
    if (pass->prepare_asked && manager->model != NULL)
        prep_threads_wait(manager->model);
    pass->prepare_asked = 0;
    for (int32_t i = 0; ok && i < pass->items.count; i++)
        ok = item_to_reference(manager, &pass->items.items[i]);
    for (int32_t i = 0; ok && i < pass->pending.count; i++)
        ok = item_to_reference(manager, &pass->pending.items[i]);
    if (!ok)
        return 0;
    std::stable_sort(pass->items.items, pass->items.items + pass->items.count, item_before);
    compaction_take_items(pass, subset);
    return 1;
}

/* ---- the list steps ---- */

static const placement_variant_t *item_variant(const manager_t *manager, const layout_item_t *item)
{
    const stencil_set_t *set = manager->stencil_set;
    if (set == NULL || set->variants == NULL)
        return NULL;
    const orientation_entry_t *entry = placement_variant_get(*item->slot, item->stencil);
    if (entry->variant < 0 || entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

static placement_list_t *main_list(manager_t *manager)
{
    return manager->main_context != NULL ? &manager->main_context->list : NULL;
}

static void list_empty(placement_list_t *list)
{
    list->count = 0;
    list->limit = 0;
    list->length = 0;
    list->area_total = 0;
    list->area_placed = 0;
}

/* S0: the main context's list reserved for the stencils and emptied. */
static int list_reset(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    placement_list_t *list = main_list(manager);
    if (list == NULL)
        return 1;
    const int32_t stencils = manager_stencil_count(manager);
    if (stencils > list->capacity && !placement_list_reserve(stencils, list))
        return 0;
    list_empty(list);
    context_states_t *states = main_states(manager);
    if (states != NULL && states->fixed_count > 0)
        fixed_items_positions(states);
    return 1;
}

static void list_reset_states(layout_pass_t *pass)
{
    if (!list_reset(pass))
        fprintf(stderr, "qrv: the placement list could not grow to %d placements\n",
                manager_stencil_count(pass->manager));
}

/* One item at the end of a list with its area sums, the list grown by doubling. 0 when out of
 * memory. */
static int list_append(placement_list_t *list, const layout_item_t *item,
                       const placement_variant_t *variant)
{
    if (list->count >= list->capacity) {
        const int64_t grown = list->capacity > 0 ? (int64_t)list->capacity * 2 : 128;
        if (grown > INT32_MAX / 2 || !placement_list_reserve((int32_t)grown - 1, list))
            return 0;
    }
    placement_t *p = &list->items[list->count++];
    p->kind = item->kind;
    p->flag = item->flag;
    p->stencil = item->stencil;
    p->slot_id = *item->slot;
    p->x = item->x;
    p->y = item->y;
    if (variant != NULL) {
        list->area_total = geom_add_saturate64(list->area_total, variant->total_area);
        list->area_placed = geom_add_saturate64(list->area_placed, variant->current_area);
    }
    return 1;
}

/* Limit and used length of a list grown by one item. */
static void list_reach(placement_list_t *list, const layout_item_t *item,
                       const placement_variant_t *variant)
{
    if (variant == NULL)
        return;
    const int64_t end = (int64_t)item->x + variant->x_extent;
    const int64_t used = end - variant->limits[3];
    if (used > list->length)
        list->length = geom_clamp_coord(used);
    if (end > list->limit)
        list->limit = geom_clamp_coord(end);
}

/* The main evaluator: the manager's shortcut, else the main context's once it is set up; NULL
 * before. */
static candidate_evaluator_t *main_evaluator(const manager_t *manager)
{
    if (manager->main_shortcuts[3] != NULL)
        return (candidate_evaluator_t *)manager->main_shortcuts[3];
    placement_context_t *context = manager->main_context;
    return context != NULL && context->evaluation_ready ? &context->evaluator : NULL;
}

/* The main context runs step-and-repeat stencils: the fixed items of the stencil set. */
static int step_and_repeat(const manager_t *manager)
{
    return manager->stencil_set != NULL && manager->stencil_set->fixed.count > 0;
}

/* S10's evaluation: the item becomes the evaluator's candidate and is scored like a placement. */
static void item_evaluate(manager_t *manager, const layout_item_t *item,
                          const placement_variant_t *variant)
{
    candidate_evaluator_t *evaluator = main_evaluator(manager);
    if (evaluator == NULL || evaluator->evaluate == NULL || variant == NULL)
        return;
    evaluator->current_entry = placement_variant_get(*item->slot, item->stencil);
    evaluator->current_kind = variant->kind;
    evaluator->pos_x = geom_clamp_coord((int64_t)item->x + variant->x_extent);
    evaluator->pos_y = geom_clamp_coord((int64_t)item->y + variant->y_extent);
    placement_t placement = {item->kind, item->flag, item->stencil, *item->slot, item->x, item->y};
    candidate_evaluator_set(evaluator, &placement);
    evaluator->evaluate(evaluator);
}

/* The loads and the reset score with the single-thread round; the routine they replace comes
 * back on every path. */
static void evaluate_single_install(layout_pass_t *pass)
{
    candidate_evaluator_t *evaluator = main_evaluator(pass->manager);
    pass->saved_evaluate = evaluator != NULL ? evaluator->evaluate : NULL;
    if (evaluator != NULL)
        evaluator->evaluate = evaluate_single;
}

static void evaluate_restore(layout_pass_t *pass)
{
    candidate_evaluator_t *evaluator = main_evaluator(pass->manager);
    if (evaluator != NULL && pass->saved_evaluate != NULL)
        evaluator->evaluate = pass->saved_evaluate;
    pass->saved_evaluate = NULL;
}

/* S10: every listed item into the main context's placement list, in order. */
static int items_list(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    placement_list_t *list = main_list(manager);
    if (list == NULL)
        return 1;
    for (int32_t i = 0; i < pass->items.count; i++) {
        /* each item is a round of the evaluation, and with a grid a long one */
        if (manager_past_work_end(manager))
            return 0;
        const layout_item_t *item = &pass->items.items[i];
        if (item->x == LAYOUT_ITEM_UNLISTED)
            continue;
        const placement_variant_t *variant = item_variant(manager, item);
        const int32_t limit = list->limit;
        if (!list_append(list, item, variant))
            return 0;
        item_evaluate(manager, item, variant);
        list_reach(list, item, variant);
        /* the step-and-repeat pieces reach a limit step past the layout, as in a step */
        if (list->limit > limit && step_and_repeat(manager) && !pass->grid_held)
            placement_fill_grid_types(manager->main_context,
                                      placement_next_limit(list->limit, pass->stencil_max));
    }
    return 1;
}

/* S11: the main context saved into the target solution. */
static int context_save(layout_pass_t *pass)
{
    placement_context_t *context = pass->manager->main_context;
    if (context == NULL || pass->target_solution == NULL)
        return 1;
    return solution_save(pass->target_solution, context);
}

/* S1: the base restored into the main context. A base that cannot be restored (out of memory)
 * leaves the context with an empty layout rather than half of one. */
static void base_load(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    context_states_reset(manager);
    placement_context_t *context = manager->main_context;
    if (context == NULL || pass->base_solution == NULL)
        return;
    if (!manager_restore_solution(manager, pass->base_solution))
        list_empty(&context->list);
}

/* ---- the operations ---- */

/* The rows a run or a check lays out from: with clusters, the engine's view that the operation
 * made of the caller's record (each cluster one row, its members' rows left out); the caller's
 * record itself would have the members laid once on their own and once inside their cluster. */
static const result_t *engine_record(manager_t *manager)
{
    return results_engine_view(manager->grouping, manager->result);
}

static void pass_begin(layout_pass_t *pass, manager_t *manager, const result_t *result)
{
    pass->manager = manager;
    pass->result = result;
    pass->base_solution = &manager->best_solution;
    pass->target_solution = &manager->working_solution;
    if (manager->stencil_set != NULL)
        pass->stencil_max = manager->stencil_set->widest_fitting_width;
}

/* Reset step 3: every kind of an orientation entry gets its candidates prepared once and is
 * counted. */
static void reset_count_kinds(context_states_t *states)
{
    const stencil_set_t *set = states->stencil_set;
    kind_state_set_t *kinds = &states->kinds;
    for (int32_t r = 0; set != NULL && r < set->stencil_count; r++) {
        const stencil_record_t *record = &set->stencils[r];
        for (int32_t n = 0; n < record->instance_count; n++)
            for (int32_t s = 0; s < record->instances[n].count; s++) {
                const instance_shape_t *shape = &record->instances[n].shapes[s];
                for (int32_t e = 0; e < shape->entry_count; e++) {
                    const int32_t number = shape->entries[e].variant;
                    kind_state_t *state =
                        number >= 0 && number < kinds->index_size - 1 ? kinds->index[number] : NULL;
                    if (state == NULL || state->kind == NULL)
                        continue;
                    if (state->use_count == 0) {
                        states->current = state;
                        kind_state_prepare_candidates(states);
                    }
                    type_mark_used(kinds, state->kind);
                }
            }
    }
    states->current = NULL;
}

void layout_pass_reset(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    if (manager == NULL)
        return;
    if (manager->model != NULL)
        build_marker_border_polygons(manager->model);
    pass->base_solution = &manager->best_solution;
    pass->target_solution = &manager->working_solution;
    pass->free_rows.count = 0;
    pass->saved_free_count = 0;
    /* A new import plans its own pair-cache memory. */
    pair_plan_keep_clear(&pass->plan_keep);
    evaluate_single_install(pass);
    candidate_evaluator_t *evaluator = main_evaluator(manager);
    if (evaluator != NULL) {
        evaluator->length = manager->params.length_fixed;
        evaluator->box_flag = 0;
        for (int i = 0; i < 4; i++)
            evaluator->box[i] = INT32_MIN;
    }
    context_states_t *states = main_states(manager);
    if (states != NULL) {
        kind_counts_clear(&states->kinds);
        reset_count_kinds(states);
    }
    pass->stencil_max =
        manager->stencil_set != NULL ? manager->stencil_set->widest_fitting_width : 0;
    list_reset_states(pass);
    /* The base keeps the kinds in use with their counters cleared. */
    for (int32_t i = 0; states != NULL && i < states->kinds.active_count; i++)
        if (states->kinds.active[i]->kind != NULL)
            states->kinds.active[i]->kind->count = 0;
    if (manager->main_context != NULL &&
        !solution_save(&manager->best_solution, manager->main_context))
        fprintf(stderr, "qrv: the base layout could not be saved\n");
    evaluate_restore(pass);
}

/* 1 when some position the variant may take moves by (dx, dy) to a pose within 32 bits; a
 * position may lie up to the overlap distance d beyond the variant's limits. */
static int variant_pose_writable(const placement_variant_t *v, int64_t dx, int64_t dy,
                                 int64_t d)
{
    return (int64_t)v->limits[1] - d + dx <= INT32_MAX &&
           (int64_t)v->limits[0] - d + dy <= INT32_MAX &&
           (int64_t)v->limits[2] + d + dy >= INT32_MIN;
}

/* A stencil none of whose orientations has a pose the result can write anywhere on the marker
 * (its imported outline lies so far out in a corner of the range that every move onto the
 * marker leaves 32 bits) stays out of every layout; the nesting log says so as the run starts. */
static void log_stencils_without_writable_pose(manager_t *manager)
{
    timing_log_t *log = &manager->nesting_log;
    const stencil_set_t *set = manager->stencil_set;
    if (!log->enabled || set == NULL || set->variants == NULL)
        return;
    const int64_t d = manager->overlap != NULL ? std::abs(manager->overlap->base_distance) : 0;
    for (int32_t r = 0; r < set->stencil_count; r++) {
        const stencil_record_t *record = &set->stencils[r];
        int entries = 0, writable = 0;
        for (int32_t n = 0; n < record->instance_count && !writable; n++)
            for (int32_t k = 0; k < record->instances[n].count && !writable; k++) {
                const instance_shape_t *shape = &record->instances[n].shapes[k];
                for (int32_t e = 0; e < shape->entry_count && !writable; e++) {
                    const orientation_entry_t *entry = &shape->entries[e];
                    int64_t dx = 0, dy = 0;
                    if (entry->variant < 0 || entry->variant >= set->variants->total_used ||
                        set->variants->index[entry->variant] == NULL ||
                        !placement_entry_origin_offset(manager, entry, &dx, &dy))
                        continue;
                    entries++;
                    writable =
                        variant_pose_writable(set->variants->index[entry->variant], dx, dy, d);
                }
            }
        if (entries == 0 || writable)
            continue;
        char text[128];
        snprintf(text, sizeof(text),
                 "stencil %d left out: no orientation has a pose the result can write",
                 record->index);
        timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
    }
}

int layout_pass_first(manager_t *manager)
{
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL)
        return 0;
    /* A run starts here: the main context's evaluation is set up now rather than at its first
     * placement, so that the items of the first layout are scored like placed pieces. */
    if (manager->main_context != NULL && !placement_context_evaluation(manager->main_context))
        fprintf(stderr, "qrv: the main context's evaluation could not be set up\n");
    if (manager->extra_count > 0)
        manager_hooks(manager)->bind_contexts(manager);
    pass_begin(pass, manager, engine_record(manager));
    log_stencils_without_writable_pose(manager);
    base_load(pass);
    context_states_attach(manager);
    int ok = free_rows_mark(pass) && layout_pass_rows(pass, 0, NULL);
    if (!ok) {
        free_rows_restore(pass);
        if (manager->extra_count > 0)
            manager_hooks(manager)->unbind_contexts(manager);
        return 0;
    }
    context_enter_items(pass, &pass->items);
    context_instance_choices(pass);
    context_count_left(pass, 1);
    context_run_start(pass, 1);
    free_rows_release(pass);
    kind_links_plan(pass);
    context_kinds_refresh(pass);
    ok = items_list(pass) && context_save(pass);
    if (manager->extra_count > 0)
        manager_hooks(manager)->unbind_contexts(manager);
    return ok;
}

int layout_pass_load(manager_t *manager, const result_t *result, subset_context_t *subset)
{
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL)
        return 0;
    pass_begin(pass, manager, result);
    evaluate_single_install(pass);
    pass->items.count = 0;
    base_load(pass);
    context_states_attach(manager);
    int ok = free_rows_mark(pass) && layout_pass_rows(pass, 1, subset);
    /* The load never reaches the run start: the free rows go back as the caller left them. */
    free_rows_restore(pass);
    if (!ok) {
        evaluate_restore(pass);
        return 0;
    }

    placement_list_t *list = main_list(manager);
    placement_list_t scratch;
    memset(&scratch, 0, sizeof(scratch));
    if (list == NULL)
        list = &scratch;
    list_empty(list);
    for (int32_t i = 0; ok && i < pass->items.count; i++) {
        const layout_item_t *item = &pass->items.items[i];
        const placement_variant_t *variant = item_variant(manager, item);
        ok = list_append(list, item, variant);
        if (ok)
            list_reach(list, item, variant);
    }
    if (ok) {
        list->efficiency = placement_list_efficiency(list, manager);
        ok = placement_list_assign(list, &manager->best_list);
    }
    placement_list_free(&scratch);
    evaluate_restore(pass);
    return ok;
}

/* S12: the main context from the best solution, for an overlap evaluation or marking; with the
 * flag also without its placements and candidates. */
static void check_setup(layout_pass_t *pass, manager_t *manager, int32_t flag)
{
    candidate_evaluator_t *evaluator = main_evaluator(manager);
    pass->saved_evaluate = NULL;
    if (evaluator != NULL) {
        pass->saved_evaluate = evaluator->evaluate;
        evaluator->task_word = 0;
        evaluator_tasks_refresh(evaluator);
        evaluator->step_routine = evaluation_check_step;
        evaluator->evaluate = evaluate_single;
    }
    pass_begin(pass, manager, engine_record(manager));
    pass->items.count = 0;
    base_load(pass);
    context_states_t *states = main_states(manager);
    pass->grid_held = flag != 0;
    if (flag) {
        placement_list_t *list = main_list(manager);
        if (list != NULL)
            list_empty(list);
        if (states != NULL)
            kind_states_clear_counts(&states->kinds);
    }
    context_states_attach(manager);
}

/* The end of S12's operations, on every path: the evaluator's own step and round again. */
static void check_restore(layout_pass_t *pass)
{
    candidate_evaluator_t *evaluator = main_evaluator(pass->manager);
    if (evaluator != NULL)
        evaluator->step_routine = evaluation_task_step;
    evaluate_restore(pass);
    pass->grid_held = 0;
}

/* Pending items of an overlap check are placed by the check itself: their stencils lose their
 * cursor and their slots stay open and counted. */
static void pending_items_open(layout_pass_t *pass)
{
    context_states_t *states = main_states(pass->manager);
    context_enter_items(pass, &pass->pending);
    for (int32_t i = 0; states != NULL && i < pass->pending.count; i++) {
        const layout_item_t *item = &pass->pending.items[i];
        stencil_state_t *st = state_of(states, item->stencil);
        const int32_t at = slot_position(item->stencil, item->slot);
        if (st == NULL || at < 0 || at >= st->slot_capacity)
            continue;
        st->cursor = STENCIL_NO_CURSOR;
        st->slot_flags[at] = 0;
        kind_state_t *kind = kind_state_of_slot(&states->kinds, item->stencil, *item->slot);
        if (kind != NULL)
            kind->use_count++;
    }
}

/* The active groups' entry lists and the kind-state set emptied, as the count of S7 does. */
static void counts_empty(manager_t *manager)
{
    context_states_t *states = main_states(manager);
    group_entries_clear(manager->group_states);
    if (states != NULL)
        kind_counts_clear(&states->kinds);
}

int32_t layout_pass_check_load(layout_pass_t *pass, int32_t check_b, int32_t check_e)
{
    manager_t *manager = pass->manager;
    if (manager == NULL)
        return 0;
    check_setup(pass, manager, check_b);
    pass->check_mode = 1;
    int32_t answer = 0;
    if (layout_pass_rows(pass, 0, NULL)) {
        context_enter_items(pass, &pass->items);
        pending_items_open(pass);
        context_instance_choices(pass);
        context_count_left(pass, 1);
        context_run_start(pass, 0);
        context_kinds_refresh(pass);
        if (check_e)
            counts_empty(manager);
        if (items_list(pass) && context_save(pass))
            answer = overlap_collect_groups(manager);
        if (answer != 0)
            overlap_matching_check_set(manager);
    }
    pass->check_mode = 0;
    check_restore(pass);
    return answer;
}

/* The caller's placement behind an item: its stencil's row and its instance shape's column. */
static const result_placement_t *item_placement(const layout_pass_t *pass,
                                                const layout_item_t *item)
{
    const result_t *result = pass->result;
    const slot_place_t at = slot_place(*item->slot);
    const int32_t row = item->stencil->index;
    if (result == NULL || row < 0 || row >= result->head.row_count ||
        at.shape >= result->head.rows[row].count)
        return NULL;
    return &result->head.rows[row].placements[at.shape];
}

result_placement_t *layout_pass_item_placement(const layout_pass_t *pass,
                                               const layout_item_t *item)
{
    return (result_placement_t *)item_placement(pass, item);
}

int layout_pass_mark_load(layout_pass_t *pass, int32_t clear_list)
{
    manager_t *manager = pass->manager;
    if (manager == NULL)
        return 0;
    check_setup(pass, manager, clear_list);
    pass->mark_mode = 1;
    int ok = layout_pass_rows(pass, 0, NULL);
    if (ok) {
        context_enter_items(pass, &pass->items);
        manager->stencil_list.count = 0;
        counts_empty(manager);
        context_states_t *states = main_states(manager);
        for (int32_t i = 0; i < pass->items.count; i++) {
            const layout_item_t *item = &pass->items.items[i];
            const slot_place_t at = slot_place(*item->slot);
            instance_shape_state_t *state = &item->stencil->states[at.instance][at.shape];
            group_entries_add(manager->group_states, &state->x_matching, item->stencil,
                              *item->slot);
            group_entries_add(manager->group_states, &state->y_matching, item->stencil,
                              *item->slot);
            stencil_state_t *st = states != NULL ? state_of(states, item->stencil) : NULL;
            const int32_t k = slot_position(item->stencil, item->slot);
            if (st != NULL && k >= 0 && k < st->slot_capacity)
                st->slot_flags[k] = 0;
            const result_placement_t *p = item_placement(pass, item);
            kind_state_t *kind =
                states != NULL ? kind_state_of_slot(&states->kinds, item->stencil, *item->slot)
                               : NULL;
            if (p != NULL && p->unmarked == 0 && kind != NULL && kind->kind != NULL)
                type_mark_used(&states->kinds, kind->kind);
        }
        context_run_start(pass, 0);
        context_kinds_refresh(pass);
        ok = items_list(pass) && context_save(pass);
    }
    pass->mark_mode = 0;
    check_restore(pass);
    return ok;
}

static void hook_run(layout_pass_t *pass, int i)
{
    if (pass->hooks[i] != NULL)
        pass->hooks[i](pass, pass->hook_user);
}

int layout_pass_rerun_bound(layout_pass_t *pass, solution_t *source, solution_t *target,
                            layout_item_list_t *items, layout_pass_hook_fn after_load,
                            void *hook_user, layout_pass_run_fn run)
{
    solution_t *saved_base = pass->base_solution, *saved_target = pass->target_solution;
    layout_pass_hook_fn saved_hooks[4];
    static_assert(sizeof(saved_hooks) == sizeof(pass->hooks), "the pass has four hooks");
    memcpy(saved_hooks, pass->hooks, sizeof(saved_hooks));
    void *saved_user = pass->hook_user;
    const layout_item_list_t saved_items = pass->items;
    layout_item_list_t none = {NULL, 0, 0};
    pass->items = items != NULL ? *items : none;
    pass->base_solution = source;
    pass->target_solution = target;
    memset(pass->hooks, 0, sizeof(pass->hooks));
    pass->hooks[1] = after_load;
    pass->hook_user = hook_user;
    const int ok = run != NULL ? run(pass) : layout_pass_rerun(pass);
    if (items != NULL)
        *items = pass->items;
    pass->items = saved_items;
    pass->base_solution = saved_base;
    pass->target_solution = saved_target;
    memcpy(pass->hooks, saved_hooks, sizeof(saved_hooks));
    pass->hook_user = saved_user;
    return ok;
}

int layout_pass_rerun(layout_pass_t *pass)
{
    manager_t *manager = pass->manager;
    if (manager == NULL || manager->main_context == NULL)
        return 0;
    if (manager->extra_count > 0)
        manager_hooks(manager)->bind_contexts(manager);
    base_load(pass);
    context_enter_items(pass, &pass->items);
    hook_run(pass, 1);
    context_count_left(pass, 0);
    context_slot_marks(pass);
    context_run_start(pass, 0);
    context_kinds_refresh(pass);
    hook_run(pass, 2);
    int ok = items_list(pass);
    hook_run(pass, 3);
    ok = ok && context_save(pass);
    if (manager->extra_count > 0)
        manager_hooks(manager)->unbind_contexts(manager);
    return ok;
}

int layout_pass_rerun_from(layout_pass_t *pass, solution_t *solution)
{
    manager_t *manager = pass->manager;
    if (manager == NULL || manager->main_context == NULL)
        return 0;
    if (manager->extra_count > 0)
        manager_hooks(manager)->bind_contexts(manager);
    pass->base_solution = &manager->best_solution;
    pass->target_solution = solution;
    pass->items.count = 0;
    base_load(pass);
    const solution_states_t *saved = manager->working_solution.states;
    context_states_t *states = main_states(manager);
    if (saved != NULL && states != NULL) {
        if (!manager_set_stencil_list(&manager->stencil_list, &saved->stencils, states))
            fprintf(stderr, "qrv: the stencil list could not grow\n");
        solution_load_stencil_states(&saved->stencils, states);
    }
    hook_run(pass, 0);
    context_enter_items(pass, &pass->items);
    context_instance_choices(pass);
    hook_run(pass, 1);
    context_count_left(pass, 0);
    context_slot_marks(pass);
    context_run_start(pass, 1);
    kind_links_plan(pass);
    context_kinds_refresh(pass);
    hook_run(pass, 2);
    int ok = items_list(pass);
    hook_run(pass, 3);
    ok = ok && context_save(pass);
    if (manager->extra_count > 0)
        manager_hooks(manager)->unbind_contexts(manager);
    return ok;
}
