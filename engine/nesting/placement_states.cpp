/*
 * Keeps the working state of a search context: for each variant kind its candidates, placed
 * patterns and open sections, and for each stencil which slots are still open. Attaching builds
 * the kind states from the kind table; placing an item closes slots, which lowers the use counts
 * of the kinds behind them. The save functions copy both sorts of state into reusable entries, and
 * the load functions write them back into the context. Arrays grow through one helper that zeroes
 * new room, and the cleanup code relies on that. Most operations return 1 or 0 for out of memory,
 * while the create, sync and attach functions of the state sets return QRV codes.
 */
#include "placement_states.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "candidate_choice.h"
#include "placement_variant.h"
#include "qrv_interface.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* ---- small growth helpers ---- */

/* Makes room for n records of size bytes; the first `keep` records survive, the rest of the new
 * room is zeroed. 1, or 0 out of memory (the array is unchanged). */
static int room_for(void **items, int32_t *capacity, int32_t n, size_t size)
{
    // A zero or negative n passes at once, so a successful call can still leave the array null. A
    // request below the capacity changes nothing; this helper never shrinks an array.
    if (n <= *capacity)
        return 1;
    // Keeps the byte size within INT32_MAX before the multiplication is made: records of 16 bytes
    // are refused above 134217727.
    if ((uint64_t)n > (uint64_t)INT32_MAX / size)
        return 0;
    void *grown = realloc(*items, (size_t)n * size);
    if (grown == NULL)
        return 0;
    // Only the new tail is cleared: growing from 4 to 10 zeroes records 4 to 9. Saved entries own
    // inner arrays, and the zeroes make the pointers and capacities of an entry not yet used valid
    // for free, realloc and the next capacity test.
    memset((char *)grown + (size_t)*capacity * size, 0, (size_t)(n - *capacity) * size);
    *items = grown;
    *capacity = n;
    return 1;
}

#define ROOM(array_ptr, capacity_ptr, n)                                                           \
    room_for((void **)(array_ptr), (capacity_ptr), (n), sizeof(**(array_ptr)))

/* The array becomes the first n records of source, growing when it must. 1, or 0 out of memory
 * (the array keeps its old records). */
static int records_copy(void **items, int32_t *capacity, const void *source, int32_t n, size_t size)
{
    if (!room_for(items, capacity, n, size))
        return 0;
    // With n 0 both pointers may be null, which memcpy does not allow even for zero bytes.
    if (n > 0)
        memcpy(*items, source, (size_t)n * size);
    return 1;
}

#define COPY_RECORDS(array_ptr, capacity_ptr, source, n)                                           \
    records_copy((void **)(array_ptr), (capacity_ptr), (source), (n), sizeof(**(array_ptr)))

/* A list {items, count, capacity} becomes a copy of another of its type; 1, or 0 out of memory
 * (the target is then unchanged but for its room). */
#define LIST_ASSIGN(target, source)                                                                \
    (COPY_RECORDS(&(target)->items, &(target)->capacity, (source)->items, (source)->count) &&      \
     ((target)->count = (source)->count, 1))

/* Entries past n lose their line copies. */
static void placed_list_cut(placed_pattern_list_t *list, int32_t n)
{
    if (n < 0)
        n = 0;
    // Each entry owns its line copy, so lowering the count alone would leak it. The pointer is
    // cleared as well, since the storage past the count stays allocated and is written over later.
    for (int32_t i = n; i < list->count; i++) {
        pattern_lines_free(list->items[i].lines, list->items[i].line_count);
        list->items[i].lines = NULL;
        list->items[i].line_count = 0;
    }
    if (n < list->count)
        list->count = n;
}

/* Appends a copy of an entry: line data deep, periodic data as it is. */
static int placed_list_append(placed_pattern_list_t *list, const placed_pattern_t *entry)
{
    // Capacity goes 4, 8, 16 and so on, so a run of appends does not reallocate each time. A list
    // whose room was reserved beforehand, as in kind_state_init, is not moved until that room is
    // used up.
    if (list->count >= list->capacity &&
        !ROOM(&list->items, &list->capacity, list->capacity > 0 ? list->capacity * 2 : 4))
        return 0;
    placed_pattern_t copy = *entry;
    // The struct copy took the source's line pointer too; it is dropped before the deep copy so
    // that two lists never free the same lines. If the copy fails the count has not moved and the
    // list is as it was.
    copy.lines = NULL;
    if (entry->line_count > 0 && !pattern_lines_copy(&copy.lines, entry->lines, entry->line_count))
        return 0;
    list->items[list->count++] = copy;
    return 1;
}

/* The target becomes a deep copy of the source; its storage is kept when it is large enough. */
static int placed_list_assign(placed_pattern_list_t *target, const placed_pattern_list_t *source)
{
    // The target is emptied before the source is read, so the two must be different lists. After a
    // failure the target holds the entries copied so far, not its former ones.
    placed_list_cut(target, 0);
    if (!ROOM(&target->items, &target->capacity, source->count))
        return 0;
    for (int32_t i = 0; i < source->count; i++)
        if (!placed_list_append(target, &source->items[i]))
            return 0;
    return 1;
}

static void placed_list_release(placed_pattern_list_t *list)
{
    placed_list_cut(list, 0);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

/* ---- stencil-state look-ups ---- */

int stencil_state_finished(const stencil_state_t *state)
{
    // Without a cursor no instance is chosen yet and the counts mean nothing. With a cursor, 0
    // placed of limit 0 counts as finished, and stencil_states_reset makes use of that.
    return state->cursor != STENCIL_NO_CURSOR && state->placed >= state->limit;
}

stencil_state_t *context_states_stencil(const context_states_t *states,
                                        const stencil_record_t *stencil)
{
    if (stencil == NULL || states->stencils == NULL)
        return NULL;
    int32_t i = stencil->index;
    // A record normally sits at its own index; the pointer test confirms it. When the index does
    // not lead to this record, the whole list is searched.
    if (i >= 0 && i < states->stencil_count && states->stencils[i].stencil == stencil)
        return &states->stencils[i];
    for (i = 0; i < states->stencil_count; i++) {
        if (states->stencils[i].stencil == stencil)
            return &states->stencils[i];
    }
    return NULL;
}

static stencil_state_t *state_of_record(const context_states_t *states,
                                        const stencil_record_t *record)
{
    if (states->stencil_set == NULL)
        return NULL;
    return context_states_stencil(states, record);
}

/* The instance shape a slot id names, or null when the record has none such. */
static instance_shape_t *slot_shape(const stencil_record_t *record, uint32_t slot_id)
{
    // Instance in the top 8 bits, shape in the next 8, and the entry in the low 16, which is not
    // checked here: 0x02010003 names shape 1 of instance 2.
    const int32_t i = (int32_t)(slot_id >> 24), s = (int32_t)((slot_id >> 16) & 0xffu);
    if (i >= record->instance_count || s >= record->instances[i].count)
        return NULL;
    return &record->instances[i].shapes[s];
}

/* ---- kind states ---- */

kind_state_t *kind_state_of(const kind_state_set_t *set, int32_t number)
{
    // The last place of the index holds the spare state, so number index_size - 1 yields the spare
    // and not a kind. kind_state_of_slot stops one number short of it.
    if (set->index == NULL || number < 0 || number >= set->index_size)
        return NULL;
    return set->index[number];
}

kind_state_t *kind_state_of_slot(const kind_state_set_t *set, const stencil_record_t *record,
                                 uint32_t slot_id)
{
    const orientation_entry_t *entry = placement_variant_find(slot_id, record);
    if (entry == NULL || entry->variant < 0)
        return NULL;
    int32_t number = entry->variant;
    // With a variant table the entry's variant is translated to the number of its kind, as several
    // variants may share one. Without a table the variant number itself is used as the kind
    // number.
    const variant_table_t *variants = set->variants;
    if (variants != NULL) {
        if (number >= variants->total_used || variants->index == NULL)
            return NULL;
        const placement_variant_t *variant = variants->index[number];
        if (variant == NULL || variant->kind == NULL)
            return NULL;
        number = variant->kind->number;
    }
    if (number < 0 || number >= set->index_size - 1)
        return NULL;
    return set->index[number];
}

void kind_state_free(kind_state_t *state)
{
    free(state->code_records.items);
    free(state->triples.items);
    free(state->positions.items);
    free(state->candidates);
    free(state->swap);
    chosen_list_free(&state->chosen);
    placed_list_release(&state->x_patterns);
    placed_list_release(&state->y_patterns);
    free(state->zones.items);
    // The links to the kind and variant outlive the clearing, because kind_state_init calls this
    // first and then sizes the new arrays from that variant. The state struct itself is not freed;
    // the set owns it.
    variant_kind_t *kind = state->kind;
    placement_variant_t *variant = state->variant;
    memset(state, 0, sizeof(*state));
    state->kind = kind;
    state->variant = variant;
}

int kind_state_init(kind_state_t *state)
{
    kind_state_free(state);
    // The kind's current variant replaces the stored one, so the sizes below follow the kind. A
    // state without a kind or a variant gets no room for patterns or zones.
    if (state->kind != NULL)
        state->variant = state->kind->variant;
    const placement_variant_t *v = state->variant;
    const int32_t x_refs = v != NULL ? v->x_refs.count : 0;
    const int32_t y_refs = v != NULL ? v->y_refs.count : 0;
    const int32_t zones = v != NULL ? v->zone_count : 0;
    // The chain stops at the first failure, and the state is then freed as a whole, so a caller
    // never meets one half allocated. The pattern lists get room for exactly the variant's
    // reference counts, and kind_state_collect_group_patterns takes that capacity as its bound.
    int ok = ROOM(&state->code_records.items, &state->code_records.capacity, KIND_CODE_FIRST) &&
             ROOM(&state->triples.items, &state->triples.capacity, KIND_TRIPLES_FIRST) &&
             ROOM(&state->positions.items, &state->positions.capacity, KIND_POSITIONS_FIRST) &&
             candidate_arrays_reserve(KIND_CANDIDATES_FIRST - 4, state) &&
             ROOM(&state->chosen.items, &state->chosen.capacity, KIND_CHOSEN_FIRST) &&
             ROOM(&state->x_patterns.items, &state->x_patterns.capacity, x_refs) &&
             ROOM(&state->y_patterns.items, &state->y_patterns.capacity, y_refs) &&
             ROOM(&state->zones.items, &state->zones.capacity, zones);
    if (!ok)
        kind_state_free(state);
    return ok;
}

/* The index, the lists and the counts after the pool's capacity changed. 1, or 0 out of
 * memory. */
static int kind_set_rebuild_index(kind_state_set_t *set)
{
    // One place more than there are kind states, for the spare at the end. With 3 primary and 2
    // pool states, 0 to 2 are primary, 3 and 4 are pool, and 5 is the spare.
    const int32_t total = set->primary_count + set->pool_capacity;
    kind_state_t **index =
        (kind_state_t **)realloc(set->index, (size_t)(total + 1) * sizeof(void *));
    if (index == NULL)
        return 0;
    set->index = index;
    set->index_size = total + 1;
    // The pointers are all written again, since the pool may have gained states. They lead to the
    // states themselves, which do not move when the index does.
    for (int32_t i = 0; i < set->primary_count; i++)
        index[i] = &set->primary[i];
    for (int32_t i = 0; i < set->pool_capacity; i++)
        index[set->primary_count + i] = set->pool[i];
    index[total] = &set->spare;
    /* Both lists have room for every kind record. */
    int32_t room = set->list_capacity;
    if (!ROOM(&set->active, &room, total))
        return 0;
    room = set->list_capacity;
    if (!ROOM(&set->pool_kinds, &room, total))
        return 0;
    set->list_capacity = room;
    return 1;
}

int32_t kind_states_create(variant_kind_table_t *kinds, kind_state_set_t *set)
{
    // The set is overwritten without being freed, so it must hold nothing on entry;
    // kind_state_set_attach frees it first.
    memset(set, 0, sizeof(*set));
    set->kinds = kinds;
    set->primary_count = kinds->primary_count;
    if (set->primary_count > 0) {
        set->primary = (kind_state_t *)calloc((size_t)set->primary_count, sizeof(kind_state_t));
        if (set->primary == NULL)
            return QRV_OUT_OF_MEMORY;
    }
    for (int32_t i = 0; i < set->primary_count; i++) {
        // The kind link must be in place before kind_state_init, which reads the variant through
        // it.
        set->primary[i].kind = &kinds->primary[i];
        if (!kind_state_init(&set->primary[i])) {
            kind_states_free(set);
            return QRV_OUT_OF_MEMORY;
        }
    }
    set->spare.kind = NULL;
    // The sync adds the pool states and builds the index. Without it the primary states would
    // exist but no look-up by number could find them.
    if (kind_states_sync(set) != QRV_OK) {
        kind_states_free(set);
        return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

/*
 * The kind table's pool records may have moved (the table reallocates its pool); the states
 * stay where they are and only take their records again. The grown part is allocated state by
 * state, so a pointer to any state stays valid.
 */
int32_t kind_states_sync(kind_state_set_t *set)
{
    variant_kind_table_t *kinds = set->kinds;
    if (kinds == NULL)
        return QRV_OK;
    // The larger of both capacities, so the pool of states never shrinks even if the kind table's
    // does.
    const int32_t capacity =
        kinds->pool_capacity > set->pool_capacity ? kinds->pool_capacity : set->pool_capacity;
    if (capacity > set->pool_capacity) {
        kind_state_t **pool =
            (kind_state_t **)realloc(set->pool, (size_t)capacity * sizeof(kind_state_t *));
        if (pool == NULL)
            return QRV_OUT_OF_MEMORY;
        set->pool = pool;
        for (int32_t i = set->pool_capacity; i < capacity; i++) {
            pool[i] = (kind_state_t *)calloc(1, sizeof(kind_state_t));
            if (pool[i] == NULL) {
                // Only i states exist at this point. The capacity is set to that number so that
                // kind_states_free and a later sync do not touch the pointers after them, which
                // realloc left undefined.
                set->pool_capacity = i;
                return QRV_OUT_OF_MEMORY;
            }
        }
        set->pool_capacity = capacity;
    }
    set->pool_used = kinds->pool_used;
    set->total_used = kinds->total_used;
    // Each pool state is emptied, those in use too: candidates, patterns and use counts are lost,
    // and the caller has to fill them again, as pool_kind_states_prepare does.
    for (int32_t i = 0; i < set->pool_capacity; i++) {
        kind_state_t *state = set->pool[i];
        kind_state_free(state);
        // States beyond the kind table's capacity stay allocated but get no kind, so code that
        // walks the pool must allow for a null kind.
        state->kind = i < kinds->pool_capacity ? &kinds->pool[i] : NULL;
        state->variant = state->kind != NULL ? state->kind->variant : NULL;
        state->use_count = 0;
        if (i < set->pool_used && !kind_state_init(state))
            return QRV_OUT_OF_MEMORY;
    }
    return kind_set_rebuild_index(set) ? QRV_OK : QRV_OUT_OF_MEMORY;
}

void kind_states_free(kind_state_set_t *set)
{
    for (int32_t i = 0; i < set->primary_count && set->primary != NULL; i++)
        kind_state_free(&set->primary[i]);
    free(set->primary);
    // Pool states were allocated one by one, so each is freed by itself after its contents; the
    // primary ones are one block.
    for (int32_t i = 0; i < set->pool_capacity && set->pool != NULL; i++) {
        if (set->pool[i] != NULL)
            kind_state_free(set->pool[i]);
        free(set->pool[i]);
    }
    free(set->pool);
    kind_state_free(&set->spare);
    free(set->index);
    free(set->active);
    free(set->pool_kinds);
    memset(set, 0, sizeof(*set));
}

/* Every state that belongs to a kind in use: the primary ones and the pool ones in use. */
#define FOR_EACH_KIND_STATE(set, state, body)                                                      \
    do {                                                                                           \
        for (int32_t k_ = 0; k_ < (set)->primary_count + (set)->pool_used; k_++) {                 \
            kind_state_t *state = k_ < (set)->primary_count                                        \
                                      ? &(set)->primary[k_]                                        \
                                      : (set)->pool[k_ - (set)->primary_count];                    \
            body                                                                                   \
        }                                                                                          \
    } while (0)

static int occurrence_available(const context_states_t *states,
                                const variant_occurrence_t *occurrence)
{
    // An occurrence counts as available while its stencil is known to the context and not
    // finished, and its own slot flag is 0. Flags run parallel to the record's slots, so the
    // slot's distance from the first one is the index of its flag.
    const stencil_state_t *st = state_of_record(states, occurrence->stencil);
    if (st == NULL || occurrence->slot == NULL || stencil_state_finished(st))
        return 0;
    const ptrdiff_t at = occurrence->slot - occurrence->stencil->slots;
    return at >= 0 && at < st->slot_capacity && st->slot_flags[at] == 0;
}

void kind_states_refresh_available(context_states_t *states)
{
    // The body stands inside the macro's own loop, so continue moves on to the next state. It is
    // also a macro argument: a comma outside parentheses, as in declaring two variables at once,
    // would split it. The list built here points into the kind's occurrences and keeps their
    // order.
    FOR_EACH_KIND_STATE(&states->kinds, state, {
        variant_kind_t *kind = state->kind;
        if (state->use_count == 0 || kind == NULL || kind->available == NULL)
            continue;
        int32_t n = 0;
        for (int32_t j = 0; j < kind->occurrence_count; j++)
            if (occurrence_available(states, &kind->occurrences[j]))
                kind->available[n++] = &kind->occurrences[j];
        kind->available_count = n;
    });
}

static int zone_list_add(kind_zone_list_t *list, const section_zone_record_t *zone)
{
    // Compared by address: several occurrences of a kind can reach the same section, and each zone
    // is to be listed once. A zone already present counts as success.
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].zone == zone)
            return 1;
    if (list->count >= list->capacity &&
        !ROOM(&list->items, &list->capacity, list->capacity > 0 ? list->capacity * 2 : 4))
        return 0;
    list->items[list->count].zone = zone;
    list->items[list->count].active = 1;
    list->count++;
    return 1;
}

/* The sections still open for a kind: those of the section groups its occurrences' instance
 * shapes belong to, less the ones the context has closed (all of them when lifted). */
static int kind_zones_collect(const context_states_t *states, const group_state_set_t *groups,
                              const kind_state_t *state, kind_zone_list_t *zones, int lifted)
{
    const variant_kind_t *kind = state->kind;
    const placement_variant_t *v = state->variant;
    zones->count = 0;
    if (kind == NULL || v == NULL || v->zone_count == 0)
        return 1;
    for (int32_t j = 0; j < kind->occurrence_count; j++) {
        const variant_occurrence_t *o = &kind->occurrences[j];
        if (o->stencil == NULL || o->slot == NULL || o->stencil->states == NULL ||
            slot_shape(o->stencil, *o->slot) == NULL)
            continue;
        // The group is found through the state of the instance shape that the occurrence's slot
        // names. A shape in no section group, or in a group of another kind, adds no zone.
        const int32_t g =
            o->stencil->states[*o->slot >> 24][(*o->slot >> 16) & 0xffu].section_group;
        if (g < 0 || g >= groups->count || groups->states[g].kind != STATE_KIND_SECTION)
            continue;
        const int32_t ordinal = groups->states[g].value;
        if (ordinal < 0 || ordinal >= groups->section_list_count)
            continue;
        const section_list_t *list = &groups->section_lists[ordinal];
        // Without marks for this section list, marks is null and each of its sections counts as
        // open. The same goes for a section past the end of the marks.
        const section_state_t *marks = states->sections != NULL && ordinal < states->section_count
                                           ? &states->sections[ordinal]
                                           : NULL;
        for (int32_t k = 0; k < list->count; k++) {
            if (!lifted && marks != NULL && k < marks->size && marks->closed[k])
                continue;
            // The match is made from the section to the variant's own zones, so a section in which
            // this variant has no zone adds nothing.
            for (int32_t z = 0; z < v->zone_count; z++)
                if (v->zones[z].section == list->sections[k] && !zone_list_add(zones, &v->zones[z]))
                    return 0;
        }
    }
    return 1;
}

int kind_states_zones(context_states_t *states)
{
    const group_state_set_t *groups =
        states->classes != NULL ? states->classes->links.group_states : NULL;
    if (groups == NULL)
        return 1;
    int ok = 1;
    // A kind that runs out of memory does not stop the loop: the others are still collected, and
    // the result of 0 tells that at least one list is incomplete. Kinds with use count 0 keep the
    // zones they had.
    FOR_EACH_KIND_STATE(&states->kinds, state, {
        if (state->use_count != 0 && !kind_zones_collect(states, groups, state, &state->zones, 0))
            ok = 0;
    });
    return ok;
}

int kind_states_release_zones(context_states_t *states)
{
    // The result tells whether there was anything to release, so a caller can see whether the call
    // changed the situation. The lists keep their storage.
    int released = 0;
    FOR_EACH_KIND_STATE(&states->kinds, state, {
        released |= state->zones.count > 0;
        state->zones.count = 0;
    });
    return released;
}

int kind_state_group_zones(const context_states_t *states, const kind_state_t *state,
                           kind_zone_list_t *zones)
{
    const group_state_set_t *groups =
        states->classes != NULL ? states->classes->links.group_states : NULL;
    zones->count = 0;
    // Collects with the closed marks ignored and into the caller's list, so the state's own zones
    // stay as they are. Without group states the list comes back empty and the call still
    // succeeds.
    return groups == NULL || kind_zones_collect(states, groups, state, zones, 1);
}

/*
 * References of a group that is not shared follow the fabric alone: the entry is the item at
 * its own origin. Shared references are added by the group evaluation once a member is placed.
 * The run value is kept for the chain sets of interpolated lines, which these entries do not
 * need.
 */
int kind_state_fill_patterns(kind_state_t *state, const struct stencil_set_t *set,
                             int32_t run_value)
{
    (void)set;
    (void)run_value;
    const placement_variant_t *v = state->variant;
    if (v == NULL)
        return 1;
    // The kind's limit is preferred because kind_state_prepare_candidates has widened it by the
    // distance; the variant's own is used only for a state without a kind.
    const int32_t third = state->kind != NULL ? state->kind->limits[2] : v->limits[2];
    for (int direction = 1; direction >= 0; direction--) {
        const pattern_ref_list_t *refs = direction ? &v->x_refs : &v->y_refs;
        for (int32_t i = 0; i < refs->count; i++) {
            const pattern_ref_t *ref = &refs->items[i];
            if (ref->shared || ref->item == NULL)
                continue;
            const point_t origin = {ref->item->min_x, ref->item->min_y};
            if (ref->periodic) {
                if (!pattern_ref_add(&state->x_patterns, &state->y_patterns, third, refs,
                                     ref->item_index, ref->item_index, origin, origin, direction, 0,
                                     0))
                    return 0;
                continue;
            }
            placed_pattern_list_t *list = direction ? &state->x_patterns : &state->y_patterns;
            // A line item is entered once per list, however many references name it; a second copy
            // would only repeat the same lines at the same origin.
            int present = 0;
            for (int32_t k = 0; k < list->count; k++)
                present |= list->items[k].item == ref->item_index;
            if (present)
                continue;
            placed_pattern_t entry;
            memset(&entry, 0, sizeof(entry));
            entry.ref = ref;
            entry.item = ref->item_index;
            // The lines are borrowed from the reference for the moment; the append makes the
            // list's own copy, so entry needs no freeing on either path.
            entry.lines = ref->lines;
            entry.line_count = ref->line_count;
            entry.offset = origin;
            if (!placed_list_append(list, &entry))
                return 0;
        }
    }
    return 1;
}

void occurrences_from(kind_state_set_t *set)
{
    const int32_t primary = set->kinds != NULL ? set->kinds->primary_count : set->primary_count;
    set->pool_kind_count = 0;
    for (int32_t i = 0; i < set->active_count; i++) {
        kind_state_t *state = set->active[i];
        // Pool kinds are numbered from the primary count upward. No bound test is needed on the
        // list, because it has room for as many states as the active list does.
        if (state->kind != NULL && state->kind->number >= primary)
            set->pool_kinds[set->pool_kind_count++] = state;
    }
}

void kind_state_clear_counts(kind_state_t *state)
{
    // Only counts are set back, so the storage serves the next run. The pattern lists go through
    // the cut because their entries own line data; positions and chosen entries are not touched
    // here.
    state->candidate_count = 0;
    state->code_records.count = 0;
    state->triples.count = 0;
    placed_list_cut(&state->x_patterns, 0);
    placed_list_cut(&state->y_patterns, 0);
    state->zones.count = 0;
}

void kind_states_clear_counts(kind_state_set_t *set)
{
    for (int32_t i = 0; i < set->active_count; i++)
        kind_state_clear_counts(set->active[i]);
}

/* Without the position evaluator a kind starts with no candidate: its lists are emptied and
 * its position limits set, and the candidate computation is left out. */
void kind_state_prepare_candidates(context_states_t *states)
{
    // When the context has its own preparation function, that one takes over entirely and nothing
    // below runs. Both ways work on states->current, which the caller sets beforehand.
    if (states->prepare_candidates != NULL) {
        states->prepare_candidates(states);
        return;
    }
    kind_state_t *state = states->current;
    if (state == NULL)
        return;
    const int32_t a = states->distance;
    kind_state_clear_counts(state);
    variant_kind_t *kind = state->kind;
    const placement_variant_t *v = state->variant;
    if (kind != NULL && v != NULL) {
        // The limits are worked out from the variant's values and not from the kind's, so repeated
        // calls do not add up. With distance 5, variant limits 100, 80 and 20 become 95, 75 and
        // 25.
        kind->limits[0] = geom_clamp_coord((int64_t)v->limits[0] - a);
        kind->limits[1] = geom_clamp_coord((int64_t)v->limits[1] - a);
        kind->limits[2] = geom_clamp_coord((int64_t)v->limits[2] + a);
    }
    if (kind != NULL)
        kind->candidates_done = 0;
    // This comes after the limits, because it reads the kind's third limit, and after the
    // clearing, because it skips items it finds already listed.
    kind_state_fill_patterns(state, states->stencil_set, a);
    state->positions.count = 0;
}

/* ---- stencil states ---- */

static int stencil_state_alloc(stencil_state_t *state, stencil_record_t *record)
{
    state->stencil = record;
    state->cursor = STENCIL_NO_CURSOR;
    // At least one element is requested, because calloc may return null for a size of 0, which
    // would look like a lack of memory.
    const int32_t instances = record->instance_count > 0 ? record->instance_count : 1;
    const int32_t slots = record->slot_count > 0 ? record->slot_count : 1;
    state->instance_flags = (uint8_t *)calloc((size_t)instances, 1);
    state->slot_flags = (uint8_t *)calloc((size_t)slots, 1);
    state->slot_options = (uint8_t *)calloc((size_t)slots, 1);
    if (state->instance_flags == NULL || state->slot_flags == NULL || state->slot_options == NULL)
        return 0;
    // The capacities are set last, so they are nonzero only when all three flag arrays exist.
    state->instance_capacity = instances;
    state->slot_capacity = slots;
    return 1;
}

static void stencil_state_release(stencil_state_t *state)
{
    free(state->instance_flags);
    free(state->slot_flags);
    free(state->slot_options);
    memset(state, 0, sizeof(*state));
}

void stencil_states_release(context_states_t *states)
{
    for (int32_t i = 0; i < states->stencil_count && states->stencils != NULL; i++)
        stencil_state_release(&states->stencils[i]);
    free(states->stencils);
    free(states->fixed_positions);
    free(states->fixed_flags);
    states->stencils = NULL;
    states->fixed_positions = NULL;
    states->fixed_flags = NULL;
    states->stencil_count = states->fixed_count = 0;
}

int32_t stencil_states_create(context_states_t *states)
{
    stencil_states_release(states);
    stencil_set_t *set = states->stencil_set;
    if (set == NULL)
        return QRV_OK;
    if (set->stencil_count > 0) {
        states->stencils =
            (stencil_state_t *)calloc((size_t)set->stencil_count, sizeof(stencil_state_t));
        if (states->stencils == NULL)
            return QRV_OUT_OF_MEMORY;
        // The count is set before the states are filled, so that a release after a failure reaches
        // those already allocated. The rest are zeroed by calloc, and freeing their null pointers
        // does nothing.
        states->stencil_count = set->stencil_count;
        for (int32_t i = 0; i < set->stencil_count; i++)
            if (!stencil_state_alloc(&states->stencils[i], &set->stencils[i])) {
                stencil_states_release(states);
                return QRV_OUT_OF_MEMORY;
            }
    }
    if (set->fixed.count > 0) {
        states->fixed_positions = (point_t *)calloc((size_t)set->fixed.count, sizeof(point_t));
        states->fixed_flags = (uint8_t *)calloc((size_t)set->fixed.count, 1);
        if (states->fixed_positions == NULL || states->fixed_flags == NULL) {
            stencil_states_release(states);
            return QRV_OUT_OF_MEMORY;
        }
        // Set once both arrays exist, so a nonzero count vouches for positions and flags alike.
        states->fixed_count = set->fixed.count;
    }
    return QRV_OK;
}

void stencil_states_reset(context_states_t *states)
{
    for (int32_t i = 0; i < states->stencil_count; i++) {
        stencil_state_t *st = &states->stencils[i];
        // Cursor 0 with limit and placed at 0 makes stencil_state_finished true, and the flags set
        // to 1 close each instance and slot. After this a stencil offers nothing until it is
        // cleared or loaded again.
        st->cursor = 0;
        st->limit = st->placed = 0;
        memset(st->instance_flags, 1, (size_t)st->instance_capacity);
        memset(st->slot_flags, 1, (size_t)st->slot_capacity);
        memset(st->slot_options, STENCIL_SLOT_OPTION_RESET, (size_t)st->slot_capacity);
    }
}

void stencil_state_clear(stencil_state_t *state)
{
    // The opposite of the reset: no instance chosen, and instances and slots open, except for the
    // slots closed below.
    state->cursor = STENCIL_NO_CURSOR;
    memset(state->instance_flags, 0, (size_t)state->instance_capacity);
    memset(state->slot_flags, 0, (size_t)state->slot_capacity);
    memset(state->slot_options, 0, (size_t)state->slot_capacity);
    const stencil_record_t *record = state->stencil;
    if (record == NULL)
        return;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++) {
            const instance_shape_t *shape = &record->instances[i].shapes[j];
            // Slots from entry_count on have no entry of the shape's own and stand for dynamic
            // ones. They start closed: with 4 entries and 6 slots, slots 4 and 5 are shut.
            for (int32_t k = shape->entry_count; k < shape->slot_count; k++)
                if (shape->first_slot + k < state->slot_capacity)
                    state->slot_flags[shape->first_slot + k] = 1;
        }
}

/* The stencil list is rebuilt from scratch: every record once, in the stencil set's order. */
int stencil_states_attach(struct manager_ptr_list_t *list, context_states_t *states)
{
    if (list != NULL)
        list->count = 0;
    for (int32_t i = 0; i < states->stencil_count; i++) {
        stencil_state_t *st = &states->stencils[i];
        // Clearing the state and resetting the key pairs belong together: the one closes the slots
        // kept for dynamic entries, the other frees those entries. If the list cannot grow, the
        // loop ends here and later stencils have not been cleared.
        stencil_state_clear(st);
        if (list != NULL) {
            if (list->count >= list->capacity &&
                !ROOM(&list->items, &list->capacity, list->capacity > 0 ? list->capacity * 2 : 16))
                return 0;
            list->items[list->count++] = st->stencil;
        }
        stencil_key_pairs_reset(st->stencil);
    }
    return 1;
}

void fixed_items_positions(context_states_t *states)
{
    const stencil_set_t *set = states->stencil_set;
    for (int32_t i = 0; set != NULL && i < states->fixed_count && i < set->fixed.count; i++) {
        const fabric_item_t *item = set->fixed.items[i];
        int32_t dx = 0, dy = 0;
        const stencil_record_t *r = &item->record;
        if (r->instance_count > 0 && r->instances[0].count > 0 &&
            r->instances[0].shapes[0].construction_count > 0) {
            dx = r->instances[0].shapes[0].constructions[0].x_repeat;
            dy = r->instances[0].shapes[0].constructions[0].y_repeat;
        }
        // The item's least corner less the repeats of its first construction, or the corner itself
        // when the record has none. A corner at 500 with a repeat of 120 gives 380; the result is
        // clamped to the coordinate range.
        states->fixed_positions[i].x = geom_clamp_coord((int64_t)item->min_x - dx);
        states->fixed_positions[i].y = geom_clamp_coord((int64_t)item->min_y - dy);
        states->fixed_flags[i] = 0;
    }
}

void stencil_key_pairs_reset(stencil_record_t *record)
{
    if (record == NULL || record->states == NULL)
        return;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++) {
            instance_shape_state_t *state = &record->states[i][j];
            for (int32_t k = 0; k < state->key_pair_count; k++) {
                // The bits are added to what the key holds, so the pair counts as not set while
                // its other bits stay.
                state->key_pairs[k].first |= ORIENTATION_KEY_NOT_SET_BITS;
                state->key_pairs[k].second |= ORIENTATION_KEY_NOT_SET_BITS;
            }
            // Each dynamic entry owns its constructions, so these go before the array. With the
            // count at 0, an entry number past the shape's own resolves to nothing.
            for (int32_t k = 0; k < state->dynamic_count; k++)
                free(state->dynamic[k].constructions);
            free(state->dynamic);
            state->dynamic = NULL;
            state->dynamic_count = 0;
        }
}

/* Closes every open slot of one instance shape, each lowering its kind's use count once. */
static void close_shape_slots(context_states_t *states, stencil_state_t *st,
                              const stencil_record_t *record, int32_t instance, int32_t shape)
{
    const instance_shape_t *s = &record->instances[instance].shapes[shape];
    for (int32_t k = 0; k < s->slot_count; k++) {
        const int32_t at = s->first_slot + k;
        // Slots already closed are passed over, so closing a shape twice does not lower a use
        // count twice. The use count thus follows the number of a kind's open slots.
        if (at >= st->slot_capacity || st->slot_flags[at] != 0)
            continue;
        st->slot_flags[at] = 1;
        kind_state_t *kind =
            kind_state_of_slot(&states->kinds, record, SLOT_ID(instance, shape, k));
        // A slot whose entry or kind cannot be found is still closed; there is just no count to
        // lower.
        if (kind != NULL)
            kind->use_count--;
    }
}

void stencil_close_shape(context_states_t *states, stencil_record_t *record, const uint32_t *slot)
{
    stencil_state_t *st = state_of_record(states, record);
    if (st == NULL || slot == NULL || slot_shape(record, *slot) == NULL)
        return;
    close_shape_slots(states, st, record, (int32_t)(*slot >> 24), (int32_t)((*slot >> 16) & 0xffu));
}

void stencil_close_other_instances(context_states_t *states, stencil_record_t *record)
{
    stencil_state_t *st = state_of_record(states, record);
    if (st == NULL)
        return;
    for (int32_t i = 0; i < record->instance_count && i < st->instance_capacity; i++) {
        // The instance at the cursor keeps its slots, so the cursor must already be set, as
        // stencil_enter_placed does. Called without one, this would close the instances one and
        // all.
        if (st->instance_flags[i] != 0 || i == st->cursor)
            continue;
        st->instance_flags[i] = 1;
        for (int32_t j = 0; j < record->instances[i].count; j++)
            close_shape_slots(states, st, record, i, j);
    }
}

/*
 * The first placed item of a stencil fixes the instance; the limit is that instance's shape
 * count, so that the stencil is finished once each of its shapes is placed.
 */
int stencil_enter_placed(context_states_t *states, const placed_item_ref_t *item)
{
    stencil_state_t *st = state_of_record(states, item->stencil);
    if (st == NULL || item->slot == NULL || slot_shape(item->stencil, *item->slot) == NULL)
        return 0;
    // A finished stencil takes no more items and gives 0. A result of 1 therefore means that this
    // very call placed the last shape.
    if (stencil_state_finished(st))
        return 0;
    const int32_t instance = (int32_t)(*item->slot >> 24);
    // Only the first item sets the cursor and the limit. With three shapes in the instance, placed
    // goes 1, 2, 3 and the third call returns 1; an instance with a single shape is finished at
    // once.
    if (st->cursor == STENCIL_NO_CURSOR) {
        st->cursor = instance;
        st->limit = item->stencil->instances[instance].count;
        st->placed = 0;
    }
    stencil_close_shape(states, item->stencil, item->slot);
    if (item->stencil->instances[instance].count == 1 || st->placed + 1 >= st->limit)
        st->placed = st->limit;
    else
        st->placed++;
    return stencil_state_finished(st);
}

void free_slots_begin(free_slot_iterator_t *it, const stencil_state_t *state)
{
    it->state = state;
    it->instance = it->shape = it->slot = 0;
}

uint32_t *free_slots_next(free_slot_iterator_t *it)
{
    const stencil_state_t *st = it->state;
    // Only stencils with no chosen instance are walked; once a cursor is set, the iterator yields
    // nothing.
    if (st == NULL || st->stencil == NULL || st->cursor != STENCIL_NO_CURSOR)
        return NULL;
    const stencil_record_t *record = st->stencil;
    // The position lives in the iterator, so the loops resume where the last call stopped. Moving
    // to the next instance or shape sets the inner indexes back to 0, also when a closed instance
    // is skipped.
    for (; it->instance < record->instance_count; it->instance++, it->shape = 0, it->slot = 0) {
        if (it->instance >= st->instance_capacity || st->instance_flags[it->instance] != 0)
            continue;
        const record_instance_t *instance = &record->instances[it->instance];
        for (; it->shape < instance->count; it->shape++, it->slot = 0) {
            const instance_shape_t *shape = &instance->shapes[it->shape];
            while (it->slot < shape->slot_count) {
                // The slot index is advanced before the test, so after a slot has been returned
                // the next call starts behind it and does not return it again.
                const int32_t at = shape->first_slot + it->slot++;
                if (at < st->slot_capacity && st->slot_flags[at] == 0)
                    return &record->slots[at];
            }
        }
    }
    return NULL;
}

/* ---- solutions ---- */

/* An occurrence with its sort key: the stencil's current group, the place where its stencil
 * first appears in the list, and its slot id. */
typedef struct occurrence_key_t {
    variant_occurrence_t *occurrence;
    int32_t group;
    int32_t first;
    uint32_t slot;
} occurrence_key_t;

/*
 * Occurrences of one stencil go by slot id, those of different stencils by their stencils'
 * current groups. Stencils of equal groups keep the order in which they first appear, so that
 * the order is a true ordering and the same list always sorts the same way. 1, or 0 out of
 * memory (the list is then left as it was).
 */
static int occurrences_sort(const context_states_t *states, variant_occurrence_t **items, int32_t n)
{
    if (n < 2)
        return 1;
    occurrence_key_t *keys = (occurrence_key_t *)malloc((size_t)n * sizeof(occurrence_key_t));
    /* Where each stencil of the set first appears; stencils outside the set are searched. */
    const int32_t stencils = states->stencil_set != NULL ? states->stencil_count : 0;
    // One entry per stencil of the set gives the first appearance without a search. The size is at
    // least 1, so that null can only mean a lack of memory.
    int32_t *seen = (int32_t *)malloc((size_t)(stencils > 0 ? stencils : 1) * sizeof(int32_t));
    if (keys == NULL || seen == NULL) {
        free(keys);
        free(seen);
        return 0;
    }
    for (int32_t k = 0; k < stencils; k++)
        seen[k] = -1;
    const stencil_record_t *base = stencils > 0 ? states->stencil_set->stencils : NULL;
    for (int32_t i = 0; i < n; i++) {
        const variant_occurrence_t *o = items[i];
        int32_t first = i;
        const ptrdiff_t at = base != NULL && o->stencil != NULL ? o->stencil - base : -1;
        if (at >= 0 && at < stencils) {
            if (seen[at] < 0)
                seen[at] = i;
            first = seen[at];
        } else {
            // A stencil outside the set has no place in the table, so the keys made so far are
            // searched for it; when none is found, the occurrence's own position stands.
            for (int32_t j = 0; j < i; j++)
                if (keys[j].occurrence->stencil == o->stencil) {
                    first = keys[j].first;
                    break;
                }
        }
        keys[i].occurrence = items[i];
        keys[i].group = o->stencil != NULL ? o->stencil->current_group : 0;
        keys[i].first = first;
        keys[i].slot = o->slot != NULL ? *o->slot : 0;
    }
    // Occurrences of stencils B, A, B with equal groups get first values 0, 1, 0 and come out as
    // B, B, A, with the two of B in slot order. Sorting on a precomputed key spares looking up
    // first appearances in each comparison.
    std::stable_sort(keys, keys + n, [](const occurrence_key_t &a, const occurrence_key_t &b) {
        if (a.group != b.group)
            return a.group < b.group;
        if (a.first != b.first)
            return a.first < b.first;
        return a.slot < b.slot;
    });
    for (int32_t i = 0; i < n; i++)
        items[i] = keys[i].occurrence;
    free(keys);
    free(seen);
    return 1;
}

int solution_save_type_state(type_state_entry_t *entry, const context_states_t *states,
                             kind_state_t *state)
{
    variant_kind_t *kind = state->kind;
    entry->kind = kind;
    const int32_t available = kind != NULL ? kind->available_count : 0;
    // All room is made before the plain arrays are copied. A failure leaves the entry partly
    // overwritten, and solution_save_type_states then does not count it; its arrays stay owned by
    // the entry and are used again or freed later.
    if (!ROOM(&entry->available, &entry->available_capacity, available) ||
        !LIST_ASSIGN(&entry->code_records, &state->code_records) ||
        !LIST_ASSIGN(&entry->triples, &state->triples) ||
        !ROOM(&entry->candidates, &entry->candidate_capacity, state->candidate_count) ||
        !placed_list_assign(&entry->x_patterns, &state->x_patterns) ||
        !placed_list_assign(&entry->y_patterns, &state->y_patterns) ||
        !ROOM(&entry->zones, &entry->zone_capacity, state->zones.count))
        return 0;
    if (available > 0)
        memcpy(entry->available, kind->available, (size_t)available * sizeof(void *));
    entry->available_count = available;
    // The sort works on the entry's copy, so the kind's own available list keeps its order.
    if (states->sort_flag && !occurrences_sort(states, entry->available, available))
        return 0;
    if (state->candidate_count > 0)
        memcpy(entry->candidates, state->candidates,
               (size_t)state->candidate_count * sizeof(candidate_t));
    entry->candidate_count = state->candidate_count;
    entry->x_mark = state->x_mark;
    entry->y_mark = state->y_mark;
    for (int32_t i = 0; i < state->zones.count; i++)
        entry->zones[i] = state->zones.items[i].zone;
    entry->zone_count = state->zones.count;
    entry->kind_count = kind != NULL ? kind->count : 0;
    entry->use_count = state->use_count;
    return 1;
}

int solution_save_type_states(type_state_entries_t *entries, const context_states_t *states)
{
    const kind_state_set_t *set = &states->kinds;
    if (!type_states_reserve(set->active_count, entries))
        return 0;
    entries->count = 0;
    for (int32_t i = 0; i < set->active_count; i++) {
        if (!solution_save_type_state(&entries->items[i], states, set->active[i]))
            return 0;
        // The count follows each finished entry, so after a failure it covers just the complete
        // ones.
        entries->count = i + 1;
    }
    return 1;
}

int solution_load_type_states(context_states_t *states, const type_state_entries_t *entries)
{
    kind_state_set_t *set = &states->kinds;
    set->active_count = 0;
    for (int32_t i = 0; i < entries->count; i++) {
        const type_state_entry_t *entry = &entries->items[i];
        // The state is found by the number of the kind, read through the saved pointer. The kind
        // record must therefore still be where it was at the save; a reallocated kind pool would
        // leave the pointer stale.
        kind_state_t *state = entry->kind != NULL ? kind_state_of(set, entry->kind->number) : NULL;
        if (state == NULL)
            continue;
        if (!LIST_ASSIGN(&state->code_records, &entry->code_records) ||
            !LIST_ASSIGN(&state->triples, &entry->triples) ||
            !candidate_arrays_reserve(entry->candidate_count, state) ||
            !placed_list_assign(&state->x_patterns, &entry->x_patterns) ||
            !placed_list_assign(&state->y_patterns, &entry->y_patterns) ||
            !ROOM(&state->zones.items, &state->zones.capacity, entry->zone_count))
            return 0;
        if (entry->candidate_count > 0)
            memcpy(state->candidates, entry->candidates,
                   (size_t)entry->candidate_count * sizeof(candidate_t));
        state->candidate_count = entry->candidate_count;
        state->x_mark = entry->x_mark;
        state->y_mark = entry->y_mark;
        for (int32_t z = 0; z < entry->zone_count; z++)
            state->zones.items[z].zone = entry->zones[z];
        state->zones.count = entry->zone_count;
        state->use_count = entry->use_count;
        // Chosen entries are not part of a saved state, so those of the run before are dropped,
        // not restored.
        state->chosen.count = 0;
        // The active list is rebuilt in the order of the entries; entries without a kind or a
        // matching state were skipped and leave no gap. The bound keeps it within the room made by
        // kind_set_rebuild_index.
        if (set->active_count < set->list_capacity)
            set->active[set->active_count++] = state;
    }
    return 1;
}

int solution_apply_type_states(const type_state_entries_t *entries)
{
    for (int32_t i = 0; i < entries->count; i++) {
        const type_state_entry_t *entry = &entries->items[i];
        variant_kind_t *kind = entry->kind;
        if (kind == NULL)
            continue;
        // This writes the kind records, which solution_load_type_states leaves alone, so a full
        // return to a saved solution needs both calls.
        kind->count = entry->kind_count;
        int32_t n = entry->available_count;
        if (n > kind->occurrence_capacity)
            n = kind->occurrence_capacity;
        if (n > 0 && kind->available != NULL)
            memcpy(kind->available, entry->available, (size_t)n * sizeof(void *));
        kind->available_count = kind->available != NULL ? n : 0;
    }
    return 1;
}

int solution_save_stencil_states(stencil_state_entries_t *entries,
                                 const struct manager_ptr_list_t *stencil_list,
                                 const context_states_t *states)
{
    entries->count = 0;
    const stencil_set_t *set = states->stencil_set;
    for (int32_t i = 0; stencil_list != NULL && i < stencil_list->count; i++) {
        const stencil_state_t *st =
            state_of_record(states, (const stencil_record_t *)stencil_list->items[i]);
        // Finished stencils are left out, so the entries list just the stencils that still have
        // something to place, which is also what to_place counts.
        if (st == NULL || stencil_state_finished(st))
            continue;
        if (!stencil_states_reserve(entries->count + 1, entries))
            return 0;
        stencil_state_entry_t *e = &entries->items[entries->count];
        // The stencil is stored as its position in the set, not as a pointer;
        // manager_set_stencil_list and solution_load_stencil_states use it as an index.
        e->stencil = set != NULL ? (int32_t)(st->stencil - set->stencils) : st->stencil->index;
        e->cursor = st->cursor;
        // Limit and placed have a meaning only once an instance is chosen; without a cursor,
        // zeroes are stored in place of leftovers.
        e->limit = st->cursor != STENCIL_NO_CURSOR ? st->limit : 0;
        e->placed = st->cursor != STENCIL_NO_CURSOR ? st->placed : 0;
        // Flags and options share one stored capacity. The first copy may raise the local one, say
        // from 8 to 12; it is set back to 8 for the options, or they would be copied into an array
        // still 8 long.
        int32_t slot_room = e->slot_capacity;
        if (!COPY_RECORDS(&e->instance_flags, &e->instance_capacity, st->instance_flags,
                          st->instance_capacity) ||
            !COPY_RECORDS(&e->slot_flags, &slot_room, st->slot_flags, st->slot_capacity))
            return 0;
        slot_room = e->slot_capacity;
        if (!COPY_RECORDS(&e->slot_options, &slot_room, st->slot_options, st->slot_capacity))
            return 0;
        e->slot_capacity = slot_room;
        entries->count++;
    }
    entries->to_place = entries->count;
    return 1;
}

int manager_set_stencil_list(struct manager_ptr_list_t *list,
                             const stencil_state_entries_t *entries, const context_states_t *states)
{
    list->count = 0;
    const stencil_set_t *set = states->stencil_set;
    if (!ROOM(&list->items, &list->capacity, entries->count))
        return 0;
    for (int32_t i = 0; i < entries->count; i++) {
        const int32_t s = entries->items[i].stencil;
        // Positions outside the set are dropped without an error, so the list can end up shorter
        // than the entries.
        if (set != NULL && s >= 0 && s < set->stencil_count)
            list->items[list->count++] = &set->stencils[s];
    }
    return 1;
}

static int32_t smaller(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

void solution_load_stencil_states(const stencil_state_entries_t *entries, context_states_t *states)
{
    for (int32_t i = 0; i < entries->count; i++) {
        const stencil_state_entry_t *e = &entries->items[i];
        // Only stencils with an entry are written. Since a save leaves out the finished ones,
        // those keep whatever state the context has for them, and the caller must have put that
        // right beforehand.
        if (e->stencil < 0 || e->stencil >= states->stencil_count)
            continue;
        stencil_state_t *st = &states->stencils[e->stencil];
        st->cursor = e->cursor;
        st->limit = e->limit;
        st->placed = e->placed;
        // The smaller size bounds the copy on both sides; flags of the state beyond the saved ones
        // stay as they are.
        const int32_t instances = smaller(e->instance_capacity, st->instance_capacity);
        const int32_t slots = smaller(e->slot_capacity, st->slot_capacity);
        if (instances > 0)
            memcpy(st->instance_flags, e->instance_flags, (size_t)instances);
        if (slots > 0) {
            memcpy(st->slot_flags, e->slot_flags, (size_t)slots);
            memcpy(st->slot_options, e->slot_options, (size_t)slots);
        }
    }
}

int type_states_reserve(int32_t n, type_state_entries_t *entries)
{
    return ROOM(&entries->items, &entries->capacity, n);
}

void type_states_free(type_state_entries_t *entries)
{
    // Runs to the capacity and not to the count: entries past the count may still own arrays from
    // an earlier, longer save. Entries never used are zero, so freeing them does nothing.
    for (int32_t i = 0; i < entries->capacity && entries->items != NULL; i++) {
        type_state_entry_t *e = &entries->items[i];
        free(e->available);
        free(e->code_records.items);
        free(e->triples.items);
        free(e->candidates);
        placed_list_release(&e->x_patterns);
        placed_list_release(&e->y_patterns);
        free(e->zones);
    }
    free(entries->items);
    memset(entries, 0, sizeof(*entries));
}

int stencil_states_reserve(int32_t n, stencil_state_entries_t *entries)
{
    return ROOM(&entries->items, &entries->capacity, n);
}

void stencil_states_free(stencil_state_entries_t *entries)
{
    // As with the type entries, the capacity is walked, because a shorter save leaves the flag
    // arrays of later entries allocated.
    for (int32_t i = 0; i < entries->capacity && entries->items != NULL; i++) {
        free(entries->items[i].instance_flags);
        free(entries->items[i].slot_flags);
        free(entries->items[i].slot_options);
    }
    free(entries->items);
    memset(entries, 0, sizeof(*entries));
}

int type_states_check_reach(const type_state_entries_t *entries, int32_t a)
{
    for (int32_t i = 0; i < entries->count; i++) {
        const type_state_entry_t *e = &entries->items[i];
        if (e->candidate_count <= 0)
            continue;
        // Beyond this bound the candidates are not compared: the first entry that has any gives 1.
        if (a > 1500000000)
            return 1;
        const placement_variant_t *v = e->kind != NULL ? e->kind->variant : NULL;
        // The piece's extent is taken off once, so each candidate needs only its x. With a 1000
        // and extent 300 the reach is 700, and a candidate at 650 gives 1 while one at 720 does
        // not.
        const int64_t reach = (int64_t)a - (v != NULL ? v->x_extent : 0);
        for (int32_t k = 0; k < e->candidate_count; k++)
            if (reach >= e->candidates[k].x)
                return 1;
    }
    return 0;
}

/* ---- small operations ---- */

int placed_lists_clear(placed_pattern_list_t *lists, int32_t count)
{
    int any = 0;
    for (int32_t i = 0; i < count; i++) {
        any |= lists[i].count != 0;
        placed_list_cut(&lists[i], 0);
    }
    return any;
}

int slots_tilted_none(const orientation_entry_t *const *entries, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (entries[i] != NULL &&
            group_key_angle(entries[i]->key) == group_key_angle(entries[i]->base_key))
            return 1;
    return 0;
}

int32_t last_stage_reach(const staged_list_t *list)
{
    int64_t reach = 0;
    int found = 0;
    // Items before the last stage are ignored, and a negative stage means the whole list is read.
    // An empty range gives 0, while a range whose ends are all negative gives the largest of them.
    for (int32_t i = list->last_stage < 0 ? 0 : list->last_stage; i < list->count; i++) {
        const int64_t end = (int64_t)list->items[i].position + list->items[i].extent;
        if (!found || end > reach)
            reach = end;
        found = 1;
    }
    return geom_clamp_coord(reach);
}

/* Stable, so that equal values stay in candidate order and a run is reproducible. */
void keyed_pairs_sort(chosen_entry_t *items, int32_t n)
{
    if (n < 2)
        return;
    // Short lists are sorted by insertion, without the temporary storage a stable library sort may
    // request. Both ways give the same order, largest value first.
    if (n <= 8) {
        for (int32_t i = 1; i < n; i++) {
            const chosen_entry_t item = items[i];
            int32_t j = i;
            // Strictly less, so an entry stops behind one of equal value; with "or equal" the two
            // would change places and the order would no longer be stable.
            while (j > 0 && items[j - 1].value < item.value) {
                items[j] = items[j - 1];
                j--;
            }
            items[j] = item;
        }
        return;
    }
    std::stable_sort(items, items + n, [](const chosen_entry_t &a, const chosen_entry_t &b) {
        return a.value > b.value;
    });
}

int thread_buffers_create(thread_buffers_t *buffers, int32_t threads, size_t record_size)
{
    // Frees what the struct holds, so it must be zeroed or already in use, not raw memory. Fewer
    // than one thread still gets one buffer.
    thread_buffers_free(buffers);
    const int32_t n = threads > 1 ? threads : 1;
    buffers->buffers = (void **)calloc((size_t)n, sizeof(void *));
    if (buffers->buffers == NULL)
        return 0;
    buffers->record_size = record_size;
    for (int32_t i = 0; i < n; i++) {
        buffers->buffers[i] = calloc(THREAD_BUFFER_RECORDS, record_size > 0 ? record_size : 1);
        if (buffers->buffers[i] == NULL) {
            thread_buffers_free(buffers);
            return 0;
        }
        // Counted one by one, so that thread_buffers_free after a failure frees exactly the
        // buffers that were made.
        buffers->count = i + 1;
    }
    return 1;
}

void thread_buffers_free(thread_buffers_t *buffers)
{
    for (int32_t i = 0; i < buffers->count; i++)
        free(buffers->buffers[i]);
    free(buffers->buffers);
    memset(buffers, 0, sizeof(*buffers));
}

int point_records_fill(clib_rec12_array_t *list, const candidate_t *candidates, int32_t n)
{
    if (n < 0)
        n = 0;
    if (!ROOM(&list->items, &list->capacity, n))
        return 0;
    for (int32_t i = 0; i < n; i++) {
        list->items[i].words[0] = candidates[i].x;
        list->items[i].words[1] = candidates[i].y;
        list->items[i].words[2] = 0;
    }
    list->count = n;
    return 1;
}

/* Both arrays to n / 4 x 4 + 4 entries; the candidates are kept, the swap array is scratch. */
int candidate_arrays_reserve(int32_t n, kind_state_t *state)
{
    if (n < 0)
        n = 0;
    // Keeps the rounding below from overflowing: INT32_MAX / 4 x 4 is 2147483644, and adding 4
    // would pass the 32-bit range.
    if (n > INT32_MAX - 4)
        return 0;
    // Rounded down to a multiple of 4 and then raised by 4, so the result is always larger than n:
    // 12 and 15 both give 16, and 16 gives 20.
    const int32_t wanted = n / 4 * 4 + 4;
    if (wanted <= state->candidate_capacity && state->candidates != NULL && state->swap != NULL)
        return 1;
    // A local copy, so that the stored capacity changes only when both arrays have the new size.
    // If the swap array fails, the candidates have grown, but the state still reports the old size
    // and stays usable.
    int32_t capacity = state->candidate_capacity;
    if (!ROOM(&state->candidates, &capacity, wanted))
        return 0;
    /* Scratch: made anew rather than grown, which copied what it held at every doubling. */
    candidate_t *swap = (candidate_t *)malloc((size_t)wanted * sizeof(candidate_t));
    if (swap == NULL)
        return 0;
    free(state->swap);
    state->swap = swap;
    state->candidate_capacity = wanted;
    return 1;
}

int32_t kind_state_set_attach(void *context, context_states_t *states)
{
    states->context = context;
    // Links the caller has already set are kept; only missing ones are taken from the manager.
    // Without piece classes the context has no kind states, and the call still succeeds.
    if (states->classes == NULL && states->manager != NULL)
        states->classes = states->manager->piece_classes;
    if (states->stencil_set == NULL && states->manager != NULL)
        states->stencil_set = states->manager->stencil_set;
    kind_states_free(&states->kinds);
    if (states->classes != NULL) {
        if (kind_states_create(&states->classes->kinds, &states->kinds) != QRV_OK)
            return QRV_OUT_OF_MEMORY;
        // Set after the create, which zeroes the whole set. Until then kind_state_of_slot would
        // take variant numbers for kind numbers.
        states->kinds.variants = &states->classes->links.variants;
    }
    free(states->scratch_storage);
    states->scratch_storage = states->scratch_block = NULL;
    // The scratch block exists only when the manager runs two or more threads; otherwise both
    // pointers stay null and users of the block must expect that.
    if (states->manager != NULL && states->manager->thread_count >= 2) {
        states->scratch_storage = calloc(1, CONTEXT_SCRATCH_BYTES + 32);
        if (states->scratch_storage == NULL)
            return QRV_OUT_OF_MEMORY;
        // Rounds up to a multiple of 32: storage at 1000 gives 1024. The shift is at most 31
        // bytes, which the 32 extra bytes cover. Only scratch_storage may be passed to free, since
        // scratch_block can point inside it.
        const uintptr_t at = ((uintptr_t)states->scratch_storage + 31) & ~(uintptr_t)31;
        states->scratch_block = (void *)at;
    }
    return QRV_OK;
}

void context_states_free(context_states_t *states)
{
    kind_states_free(&states->kinds);
    stencil_states_release(states);
    free(states->scratch_storage);
    states->scratch_storage = states->scratch_block = NULL;
    // Current pointed at a state of the set just freed, so it must not survive it. Members not
    // owned here, such as the manager and the stencil set, are left alone.
    states->current = NULL;
}

void pool_kind_states_prepare(context_states_t *states)
{
    kind_state_set_t *set = &states->kinds;
    for (int32_t i = 0; i < set->pool_used && i < set->pool_capacity; i++) {
        kind_state_t *state = set->pool[i];
        if (state->kind == NULL)
            continue;
        // A pool state's use count starts from its kind's count, since kind_states_sync set it to
        // 0.
        state->use_count = state->kind->count;
        // The preparation takes its state from states->current, so current is moved along the pool
        // and afterwards stays on the last state prepared.
        states->current = kind_state_of(set, state->kind->number);
        kind_state_prepare_candidates(states);
    }
}

/* The reference of the group's merged list for the same pattern item, or the entry's own. */
static const pattern_ref_t *merged_ref(const pattern_ref_list_t *refs, const pattern_ref_t *own)
{
    for (int32_t i = 0; own != NULL && refs != NULL && i < refs->count; i++)
        if (refs->items[i].item_index == own->item_index)
            return &refs->items[i];
    return own;
}

static int collect_into(placed_pattern_list_t *target, const placed_pattern_list_t *source,
                        const pattern_ref_list_t *refs)
{
    // Stops at the target's capacity, so the append never has to grow the list; entries that do
    // not fit are left out without an error.
    for (int32_t k = 0; k < source->count && target->count < target->capacity; k++) {
        if (!placed_list_append(target, &source->items[k]))
            return 0;
        placed_pattern_t *added = &target->items[target->count - 1];
        // The copied entry still refers to the source variant's reference. It is pointed at this
        // variant's own reference for the same item where there is one, so later tests use this
        // kind's data.
        added->ref = merged_ref(refs, added->ref);
    }
    return 1;
}

int kind_state_collect_group_patterns(context_states_t *states, const group_state_t *group,
                                      kind_state_t *kind)
{
    // Entries below the marks are the kind's own; those above came from an earlier collection and
    // are dropped first. Calling this again therefore renews the group's part and does not add to
    // it.
    placed_list_cut(&kind->x_patterns, kind->x_mark);
    placed_list_cut(&kind->y_patterns, kind->y_mark);
    const placement_variant_t *v = kind->variant;
    for (int32_t m = 0; group != NULL && m < group->count; m++) {
        if (kind->x_patterns.count >= kind->x_patterns.capacity &&
            kind->y_patterns.count >= kind->y_patterns.capacity)
            break;
        const group_member_t *member = &group->members[m];
        if (member->stencil == NULL)
            continue;
        const kind_state_t *source =
            kind_state_of_slot(&states->kinds, member->stencil, member->slot_id);
        // The kind itself is skipped, as several members can share one kind; its own list would
        // otherwise be read while it is being extended.
        if (source == NULL || source == kind)
            continue;
        if (!collect_into(&kind->x_patterns, &source->x_patterns, v != NULL ? &v->x_refs : NULL) ||
            !collect_into(&kind->y_patterns, &source->y_patterns, v != NULL ? &v->y_refs : NULL))
            return 0;
    }
    return 1;
}

int int_list_contains(const clib_int_array_t *list, int32_t key)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] == key)
            return 1;
    return 0;
}

int array12_reserve(int32_t n, clib_rec12_array_t *array)
{
    if (n < 0)
        return 0;
    // Unlike the general helper this sets the capacity exactly and can shrink: going from 10 to 4
    // drops records 4 to 9, and the count is lowered to match.
    if (n == array->capacity && array->items != NULL)
        return 1;
    // At least one record is requested even for n 0, because realloc to size 0 may free the block
    // and return null, which would be read as a failure. The capacity is still recorded as 0.
    clib_rec12_t *items =
        (clib_rec12_t *)realloc(array->items, (size_t)(n > 0 ? n : 1) * sizeof(clib_rec12_t));
    if (items == NULL)
        return 0;
    if (n > array->capacity)
        memset(items + array->capacity, 0, (size_t)(n - array->capacity) * sizeof(clib_rec12_t));
    array->items = items;
    array->capacity = n;
    if (array->count > n)
        array->count = n;
    return 1;
}

int first_words_list(const int32_t *entries, int32_t count, clib_int_array_t *list)
{
    if (!ROOM(&list->items, &list->capacity, count))
        return 0;
    // The entries are pairs of words, of which the first is taken: 7, 1, 9, 2 with count 2 gives
    // 7, 9. So entries must hold twice count words.
    for (int32_t i = 0; i < count; i++)
        list->items[i] = entries[2 * i];
    list->count = count < 0 ? 0 : count;
    return 1;
}
