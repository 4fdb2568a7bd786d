/*
 * Turns imported groups into run-time states and, as pieces are placed, uses them to narrow what
 * the other members may still do. group_state_set_link must come first, then
 * group_state_set_build, which gives each import group a state at the same index; members are
 * added after that, and group_eval_init sizes its arrays from the finished set. For a placed
 * piece, group_eval_candidate strikes out orientation keys that disagree, hands pattern references
 * to matching members and closes sections that cannot hold the piece. The marks in the evaluation
 * make a group act once until group_eval_reset.
 */
#include "group_states.h"

#include <stdlib.h>
#include <string.h>

#include "pattern_refs.h"
#include "stencil_builder.h"
#include "stencil_set.h"

// Zero filling is what makes a fresh set valid: null arrays with zero counts, which the free and
// build functions rely on.
group_state_set_t *group_state_set_create(void)
{
    return (group_state_set_t *)calloc(1, sizeof(group_state_set_t));
}

// Accepts null. The linked import state and stencil set are borrowed, so they stay alive.
void group_state_set_free(group_state_set_t *set)
{
    if (set == NULL)
        return;
    group_states_free(set);
    section_lists_free(set);
    free(set);
}

// Keeps the two pointers without copying, so both must outlive the builds and evaluations that
// read them. Linking builds nothing by itself; a later build stores indices into the stencil set's
// items and zones, so changing the set or its order calls for a new build.
void group_state_set_link(group_state_set_t *set, const import_state_t *import_state,
                          const stencil_set_t *stencil_set)
{
    set->import_state = import_state;
    set->stencil_set = stencil_set;
}

// Leaves a null array and a zero count, so it can run twice or on a set whose build stopped half
// way. The section lists are a separate allocation and survive it.
void group_states_free(group_state_set_t *set)
{
    for (int32_t i = 0; i < set->count; i++)
        free(set->states[i].members);
    free(set->states);
    set->states = NULL;
    set->count = 0;
}

void section_lists_free(group_state_set_t *set)
{
    for (int32_t i = 0; i < set->section_list_count; i++)
        free(set->section_lists[i].sections);
    free(set->section_lists);
    set->section_lists = NULL;
    set->section_list_count = 0;
}

// The index of the first zone whose fabric equals the id, or -1. Section lists store this index,
// and zone records are later compared with it.
static int section_zone_index(const stencil_set_t *stencils, int32_t id)
{
    if (stencils == NULL)
        return -1;
    for (int32_t k = 0; k < stencils->zone_count; k++)
        if (stencils->zones[k].fabric == id)
            return k;
    return -1;
}

int section_lists_build(group_state_set_t *set)
{
    // Dropping the old lists first allows repeated builds and leaves a correct count of zero for
    // the early returns below.
    section_lists_free(set);
    const import_state_t *import = set->import_state;
    if (import == NULL)
        return 1;
    int32_t n = 0;
    for (int32_t g = 0; g < import->group_count; g++)
        n += import->groups[g].kind == GROUP_KIND_SECTION;
    if (n == 0)
        return 1;
    set->section_lists = (section_list_t *)calloc((size_t)n, sizeof(section_list_t));
    if (set->section_lists == NULL)
        return 0;
    // Set as soon as the zeroed array exists, so that section_lists_free can release a partly
    // filled array when a later allocation fails.
    set->section_list_count = n;
    int32_t s = 0;
    for (int32_t g = 0; g < import->group_count; g++) {
        const import_group_t *group = &import->groups[g];
        if (group->kind != GROUP_KIND_SECTION)
            continue;
        // The slot is taken before the count is looked at, so a section group without entries
        // still uses up a list. This keeps list numbers in step with section_ordinal in
        // group_state_set_build.
        section_list_t *list = &set->section_lists[s++];
        // data[0] holds the number of ids and the ids follow it: {2, 7, 9} gives two entries,
        // looked up from 7 and 9. Null data or a count of zero or less leaves the list empty.
        int32_t count = group->data != NULL && group->data[0] > 0 ? group->data[0] : 0;
        if (count == 0)
            continue;
        list->sections = (int32_t *)malloc((size_t)count * sizeof(int32_t));
        if (list->sections == NULL) {
            section_lists_free(set);
            return 0;
        }
        list->count = count;
        // An id without a zone stays in the list as -1, so positions in the list still match those
        // in the import data.
        for (int32_t i = 0; i < count; i++)
            list->sections[i] = section_zone_index(set->stencil_set, group->data[1 + i]);
    }
    return 1;
}

// The first item with this fabric, or -1. A matching group keeps the result as its value, and a
// negative value later switches off its pattern propagation.
static int32_t fabric_item_index(const stencil_set_t *stencils, int32_t fabric)
{
    if (stencils == NULL)
        return -1;
    for (int32_t i = 0; i < stencils->item_count; i++)
        if (stencils->items[i].fabric == fabric)
            return i;
    return -1;
}

// Replaces earlier states and section lists. Member arrays start with room but no members;
// group_state_add_member fills them. Returns 1 with no states when there is no import or it has no
// groups, and 0 when memory runs out.
int group_state_set_build(group_state_set_t *set)
{
    group_states_free(set);
    if (!section_lists_build(set))
        return 0;
    const import_state_t *import = set->import_state;
    if (import == NULL || import->group_count <= 0)
        return 1;
    set->states = (group_state_t *)calloc((size_t)import->group_count, sizeof(group_state_t));
    if (set->states == NULL)
        return 0;
    // The count covers states not filled yet; their member pointers are still null from calloc, so
    // a failure inside the loop can free the whole array.
    set->count = import->group_count;
    int32_t section_ordinal = 0;
    for (int32_t g = 0; g < import->group_count; g++) {
        const import_group_t *group = &import->groups[g];
        group_state_t *state = &set->states[g];
        state->members = (group_member_t *)calloc(GROUP_MEMBER_CAPACITY, sizeof(group_member_t));
        if (state->members == NULL) {
            group_states_free(set);
            return 0;
        }
        state->capacity = GROUP_MEMBER_CAPACITY;
        state->shared = group->shared;
        switch (group->kind) {
        case GROUP_KIND_ROTATION:
            state->kind = STATE_KIND_ROTATION;
            state->value = group->value;
            break;
        case GROUP_KIND_ROTATION_STEP: {
            // Two 16-bit numbers share the one value field, the first in the low half: 900 and
            // 1800 become 900 + 1800 * 65536 = 117965700. Null data gives 0.
            uint32_t step = group->data != NULL ? (uint32_t)group->data[0] & 0xFFFFu : 0;
            uint32_t range = group->data != NULL ? (uint32_t)group->data[1] & 0xFFFFu : 0;
            state->kind = STATE_KIND_ROTATION_STEP;
            state->value = (int32_t)(step | (range << 16));
            break;
        }
        case GROUP_KIND_FIRST_FLIP:
            // The flip setting goes into the kind itself, which takes one of two neighbouring
            // numbers, and value stays 0. Code that tests for a flip kind therefore has to accept
            // both.
            state->kind = STATE_KIND_FIRST_FLIP + (group->value != 0);
            break;
        case GROUP_KIND_SECOND_FLIP:
            state->kind = STATE_KIND_SECOND_FLIP + (group->value != 0);
            break;
        case GROUP_KIND_MATCHING:
            state->kind = STATE_KIND_MATCHING;
            state->value = fabric_item_index(set->stencil_set, group->value);
            break;
        case GROUP_KIND_SECTION:
            state->kind = STATE_KIND_SECTION;
            // Numbers the section groups in import order, the same order section_lists_build uses,
            // so this value indexes both section_lists and the sections of an evaluation.
            state->value = section_ordinal++;
            break;
        default:
            // An unknown kind still gets a state, because group ids are used directly as indices
            // into states.
            state->kind = 0;
            state->value = 0;
            break;
        }
    }
    return 1;
}

// Copies the member entries but not the stencils they point to. The destination's array grows when
// too small and is otherwise reused at its larger capacity. On failure the destination is
// unchanged.
int group_state_copy(group_state_t *destination, const group_state_t *source)
{
    if (destination->capacity < source->count) {
        group_member_t *members = (group_member_t *)realloc(
            destination->members, (size_t)source->count * sizeof(group_member_t));
        if (members == NULL)
            return 0;
        destination->members = members;
        destination->capacity = source->count;
    }
    // An empty source may have a null array, which must not reach memcpy.
    if (source->count > 0)
        memcpy(destination->members, source->members,
               (size_t)source->count * sizeof(group_member_t));
    destination->count = source->count;
    destination->kind = source->kind;
    destination->shared = source->shared;
    destination->value = source->value;
    return 1;
}

// With equal counts the existing states and their member arrays are reused, so repeated copies
// between like sets need few allocations. Section lists and linked pointers are not copied. After
// a failure the states before the failing one already hold the new contents.
int group_states_copy(group_state_set_t *destination, const group_state_set_t *source)
{
    if (destination->count != source->count) {
        group_states_free(destination);
        if (source->count > 0) {
            destination->states =
                (group_state_t *)calloc((size_t)source->count, sizeof(group_state_t));
            if (destination->states == NULL)
                return 0;
            destination->count = source->count;
        }
    }
    for (int32_t i = 0; i < source->count; i++)
        if (!group_state_copy(&destination->states[i], &source->states[i]))
            return 0;
    return 1;
}

// Appends without looking for duplicates. The state keeps the stencil pointer but does not own it.
// On failure the old members stay in place and valid.
int group_state_add_member(group_state_t *state, stencil_record_t *stencil, uint32_t slot_id)
{
    if (state->count == state->capacity) {
        // Doubling keeps the number of reallocations low; a state with no array yet starts at
        // GROUP_MEMBER_CAPACITY.
        int32_t capacity = state->capacity > 0 ? state->capacity * 2 : GROUP_MEMBER_CAPACITY;
        group_member_t *members =
            (group_member_t *)realloc(state->members, (size_t)capacity * sizeof(group_member_t));
        if (members == NULL)
            return 0;
        state->members = members;
        state->capacity = capacity;
    }
    state->members[state->count].stencil = stencil;
    state->members[state->count].slot_id = slot_id;
    state->count++;
    return 1;
}

// The angle in tenths of a degree sits above the three low bits, and bit 2 makes it count
// backwards from a full turn. Key 2400 gives 300, while 2404, the same with bit 2 set, gives 3600
// - 300 = 3300.
int32_t group_key_angle(orientation_key_t key)
{
    int32_t tenths = (int32_t)(key >> 3);
    return (key & 4u) ? 3600 - tenths : tenths;
}

int group_key_valid(orientation_key_t key)
{
    // The low three bits are masked off first, so a key struck out by key_invalidate reads as
    // invalid whatever low bits it kept.
    return (key & ~7u) != GROUP_KEY_INVALID;
}

static orientation_key_t key_invalidate(orientation_key_t key)
{
    return (key & 7u) | GROUP_KEY_INVALID;
}

static const group_state_t *group_at(const group_state_set_t *set, int32_t id)
{
    // Ids outside the set give null, so the callers skip them instead of indexing past the states.
    return id >= 0 && id < set->count ? &set->states[id] : NULL;
}

// A plain rotation group counts only with value 4, while a stepped one counts with any value. A
// null list gives 0.
int groups_have_shared_rotation(const group_state_set_t *set, const clib_int_array_t *groups)
{
    for (int32_t i = 0; groups != NULL && i < groups->count; i++) {
        const group_state_t *g = group_at(set, groups->items[i]);
        if (g != NULL && g->shared &&
            ((g->kind == STATE_KIND_ROTATION && g->value == 4) ||
             g->kind == STATE_KIND_ROTATION_STEP))
            return 1;
    }
    return 0;
}

static int list_contains(const clib_int_array_t *list, int32_t value)
{
    for (int32_t i = 0; list != NULL && i < list->count; i++)
        if (list->items[i] == value)
            return 1;
    return 0;
}

// Uses the same test as groups_have_shared_rotation, but the group must also be listed in
// groups_b. Two different rotation groups, one in each list, do not count.
int groups_share_rotation(const group_state_set_t *set, const clib_int_array_t *groups_a,
                          const clib_int_array_t *groups_b)
{
    for (int32_t i = 0; groups_a != NULL && i < groups_a->count; i++) {
        const group_state_t *g = group_at(set, groups_a->items[i]);
        if (g != NULL && g->shared &&
            ((g->kind == STATE_KIND_ROTATION && g->value == 4) ||
             g->kind == STATE_KIND_ROTATION_STEP) &&
            list_contains(groups_b, groups_a->items[i]))
            return 1;
    }
    return 0;
}

// Reports which properties two pieces must have in common because they sit in the same shared
// group. The outputs are cleared first, so a null list leaves them at 0.
void groups_shared_kinds(const group_state_set_t *set, const clib_int_array_t *groups_a,
                         const clib_int_array_t *groups_b, int *rotation, int *first_flip,
                         int *second_flip)
{
    *rotation = *first_flip = *second_flip = 0;
    for (int32_t i = 0; groups_a != NULL && i < groups_a->count; i++) {
        if (*rotation && *first_flip && *second_flip)
            return;
        const group_state_t *g = group_at(set, groups_a->items[i]);
        if (g == NULL || !g->shared || !list_contains(groups_b, groups_a->items[i]))
            continue;
        // The tests are upper bounds tried in turn, so they depend on the numeric order of the
        // kinds: rotations, then the two first flip kinds, then the two second flip kinds. Higher
        // kinds set nothing.
        if (g->kind <= STATE_KIND_ROTATION_STEP)
            *rotation = 1;
        else if (g->kind <= STATE_KIND_FIRST_FLIP + 1)
            *first_flip = 1;
        else if (g->kind <= STATE_KIND_SECOND_FLIP + 1)
            *second_flip = 1;
    }
}

static int key_disagrees(orientation_key_t a, orientation_key_t r, int rotation, int first_flip,
                         int second_flip)
{
    // Bit 0 of a key is the first flip and bit 1 the second; the exclusive or leaves a bit set
    // just where the two keys differ.
    return (rotation && group_key_angle(a) != group_key_angle(r)) ||
           (first_flip && ((a ^ r) & 1u)) || (second_flip && ((a ^ r) & 2u));
}

/* 1 when a shared matching group of one list is in the other too. */
static int lists_share_matching(const group_state_set_t *set, const clib_int_array_t *a,
                                const clib_int_array_t *b)
{
    for (int32_t i = 0; a != NULL && i < a->count; i++) {
        const group_state_t *g = group_at(set, a->items[i]);
        if (g != NULL && g->shared && g->kind == STATE_KIND_MATCHING &&
            list_contains(b, a->items[i]))
            return 1;
    }
    return 0;
}

int matching_angles_agree(orientation_key_t a, orientation_key_t b)
{
    // Matching accepts a half turn: 300 and 2100 differ by -1800, remainder 0, and agree; 300 and
    // 1200 leave -900 and do not. The sign of the remainder does not matter as it is compared with
    // zero.
    return (orientation_key_angle(a) - orientation_key_angle(b)) % 1800 == 0;
}

// Tests the candidate's two keys against the pieces already placed. A call invalidates at most one
// key and then stops, and a pair that arrives with either key invalid is left as it is.
void group_check_orientation(const group_placed_member_t *placed, int32_t placed_count,
                             const group_state_set_t *set, orientation_pair_t *pair,
                             const group_placed_member_t *candidate)
{
    if (!group_key_valid(pair->first) || !group_key_valid(pair->second))
        return;
    for (int32_t m = 0; m < placed_count; m++) {
        int rotation, first_flip, second_flip;
        groups_shared_kinds(set, candidate->groups, placed[m].groups, &rotation, &first_flip,
                            &second_flip);
        const int matching =
            lists_share_matching(set, candidate->x_matching, placed[m].x_matching) ||
            lists_share_matching(set, candidate->y_matching, placed[m].y_matching);
        // Matching compares keys with the shape's own key applied, while the rotation and flip
        // tests use the plain keys. The two forms must not be mixed.
        const orientation_key_t laid = shape_applied_key(placed[m].key, placed[m].shape_key);
        if (key_disagrees(pair->first, placed[m].key, rotation, first_flip, second_flip) ||
            (matching &&
             !matching_angles_agree(shape_applied_key(pair->first, candidate->shape_key), laid))) {
            pair->first = key_invalidate(pair->first);
            return;
        }
        if (key_disagrees(pair->second, placed[m].key, rotation, first_flip, second_flip) ||
            (matching &&
             !matching_angles_agree(shape_applied_key(pair->second, candidate->shape_key), laid))) {
            pair->second = key_invalidate(pair->second);
            return;
        }
    }
}

static void section_marks_init(section_state_t *state, int32_t size)
{
    // A null array with a positive size means the allocation failed; group_eval_init tests for
    // that, since size 0 also leaves null. All sections start open.
    state->closed = size > 0 ? (int32_t *)calloc((size_t)size, sizeof(int32_t)) : NULL;
    state->size = state->closed != NULL ? size : 0;
    state->open = state->size;
}

// The view and the set are borrowed, and the arrays are sized from the set as it is now. Later
// functions check group ids against set->count, so the set must not be rebuilt with other counts
// while the evaluation is in use.
int group_eval_init(group_eval_t *eval, group_view_t *view, const group_state_set_t *set,
                    int32_t base_distance)
{
    memset(eval, 0, sizeof(*eval));
    eval->view = view;
    eval->set = set;
    eval->base_distance = base_distance;
    eval->group_count = set->count;
    if (set->count > 0) {
        eval->marks = (int32_t *)calloc((size_t)set->count, sizeof(int32_t));
        if (eval->marks == NULL)
            return 0;
    }
    if (set->section_list_count > 0) {
        eval->sections =
            (section_state_t *)calloc((size_t)set->section_list_count, sizeof(section_state_t));
        if (eval->sections == NULL) {
            group_eval_free(eval);
            return 0;
        }
        // Set before the loop so that group_eval_free reaches the entries already made; the
        // remaining ones are null and harmless to free.
        eval->section_count = set->section_list_count;
        for (int32_t s = 0; s < eval->section_count; s++) {
            section_marks_init(&eval->sections[s], set->section_lists[s].count);
            if (set->section_lists[s].count > 0 && eval->sections[s].closed == NULL) {
                group_eval_free(eval);
                return 0;
            }
        }
    }
    return 1;
}

// Clears the pointers and the section count, so a second call, or a reset afterwards, does
// nothing.
void group_eval_free(group_eval_t *eval)
{
    for (int32_t s = 0; s < eval->section_count; s++)
        free(eval->sections[s].closed);
    free(eval->sections);
    free(eval->marks);
    eval->sections = NULL;
    eval->marks = NULL;
    eval->section_count = 0;
}

// Forgets the groups handled and reopens the sections while keeping the memory. It has to run
// before evaluating a new series of placements, otherwise marked groups would be passed over.
void group_eval_reset(group_eval_t *eval)
{
    if (eval->marks != NULL)
        memset(eval->marks, 0, (size_t)eval->group_count * sizeof(int32_t));
    for (int32_t s = 0; s < eval->section_count; s++) {
        section_state_t *state = &eval->sections[s];
        if (state->closed != NULL)
            memset(state->closed, 0, (size_t)state->size * sizeof(int32_t));
        state->open = state->size;
    }
}

/* The instance shape, its state and its key pair behind a slot id; null when out of range. */
static const instance_shape_state_t *slot_state(const stencil_record_t *stencil, uint32_t slot_id,
                                                const instance_shape_t **shape,
                                                orientation_pair_t *pair)
{
    // A slot id packs the instance into the top 8 bits, the shape index into the next 8 and the
    // key pair into the low 16: 0x02010003 is instance 2, shape 1, key pair 3.
    int32_t instance = (int32_t)(slot_id >> 24);
    int32_t index = (int32_t)((slot_id >> 16) & 0xFFu);
    int32_t slot = (int32_t)(slot_id & 0xFFFFu);
    if (stencil == NULL || instance >= stencil->instance_count ||
        index >= stencil->instances[instance].count || stencil->states == NULL)
        return NULL;
    const instance_shape_state_t *state = &stencil->states[instance][index];
    if (shape != NULL)
        *shape = &stencil->instances[instance].shapes[index];
    if (pair != NULL) {
        // A slot past the key pairs is not an error: the state is still returned, with both keys
        // invalid.
        if (slot < state->key_pair_count) {
            *pair = state->key_pairs[slot];
        } else {
            pair->first = pair->second = GROUP_KEY_INVALID;
        }
    }
    return state;
}

// The option byte holds one nibble per key, the low one for the first and the high one for the
// second; a nonzero nibble blocks its key. With 0x10 the first key is usable if valid and the
// second is not.
void variant_read_flags(const uint8_t *option_bytes, int32_t variant, const group_member_t *member,
                        orientation_pair_t *pair, uint8_t *option, int *first_usable,
                        int *second_usable)
{
    if (slot_state(member->stencil, member->slot_id, NULL, pair) == NULL)
        pair->first = pair->second = GROUP_KEY_INVALID;
    *option = option_bytes[variant];
    *first_usable = (*option & 0x0Fu) == 0 && group_key_valid(pair->first);
    *second_usable = *option < 16 && group_key_valid(pair->second);
}

/* Agreement by the group's kind; a matching group's keys are the ones its members are laid
 * in. */
static int keys_agree(int32_t kind, orientation_key_t a, orientation_key_t b)
{
    if (kind == STATE_KIND_MATCHING)
        return matching_angles_agree(a, b);
    if (kind <= STATE_KIND_ROTATION_STEP)
        return group_key_angle(a) == group_key_angle(b);
    if (kind <= STATE_KIND_FIRST_FLIP + 1)
        return ((a ^ b) & 1u) == 0;
    return ((a ^ b) & 2u) == 0;
}

// Within the candidate's own stencil, members of another instance and other slots of the same
// shape are passed over. With a candidate at 0x00010002, members 0x00010005 and 0x01020000 are
// skipped, while 0x00020000 is still compared.
static int member_skipped(const group_member_t *member, const placement_t *candidate)
{
    if (member->stencil != candidate->stencil)
        return 0;
    uint32_t member_instance = member->slot_id >> 24;
    uint32_t candidate_instance = candidate->slot_id >> 24;
    if (member_instance != candidate_instance)
        return 1;
    return ((member->slot_id >> 16) & 0xFFu) == ((candidate->slot_id >> 16) & 0xFFu);
}

/* A member's state through the view: its own access routine, or the numbered arrays. */
static int view_member(const group_view_t *view, const stencil_record_t *stencil,
                       uint32_t slot_id, group_member_access_t *out)
{
    // Clearing first means whatever the view cannot supply stays null or zero, so callers must
    // test the optional pointers before using them.
    memset(out, 0, sizeof(*out));
    if (view->access != NULL)
        return view->access(view->resolver_data, stencil, slot_id, out);
    int32_t variant = -1, item = -1;
    if (view->resolve == NULL ||
        !view->resolve(view->resolver_data, stencil, slot_id, &variant, &item) || variant < 0)
        return 0;
    out->third_limit = view->third_limit;
    out->option = &view->option_bytes[variant];
    out->done = &view->variant_done[variant];
    // A variant may have no item; then the open count and pattern pointers stay null and the
    // offsets zero.
    if (item >= 0) {
        out->open = view->item_open != NULL ? &view->item_open[item] : NULL;
        if (view->x_patterns != NULL)
            out->x_patterns = &view->x_patterns[item];
        if (view->y_patterns != NULL)
            out->y_patterns = &view->y_patterns[item];
        out->offset_x = view->item_offset_x != NULL ? view->item_offset_x[item] : 0;
        out->offset_y = view->item_offset_y != NULL ? view->item_offset_y[item] : 0;
    }
    if (view->variant_refs != NULL) {
        out->x_refs = view->variant_refs(view->resolver_data, variant, 1);
        out->y_refs = view->variant_refs(view->resolver_data, variant, 0);
    }
    if (view->variant_zones != NULL) {
        out->zones = view->variant_zones[variant];
        out->zone_count = view->variant_zone_counts[variant];
    }
    return 1;
}

// The list belongs to the stencil's state and must not be freed. A nonzero direction selects x.
const clib_int_array_t *group_member_matchings(const stencil_record_t *stencil, uint32_t slot_id,
                                               int direction)
{
    const instance_shape_state_t *state = slot_state(stencil, slot_id, NULL, NULL);
    if (state == NULL)
        return NULL;
    return direction ? &state->x_matching : &state->y_matching;
}

// The second key counts when it is valid and the first is either invalid or blocked by its nibble.
// With both valid, option 0x00 gives 0 and 0x01 gives 1. The second key's own nibble is not
// examined.
int group_second_key_in_use(const stencil_record_t *stencil, uint32_t slot_id, uint8_t option)
{
    orientation_pair_t pair;
    if (slot_state(stencil, slot_id, NULL, &pair) == NULL || !group_key_valid(pair.second))
        return 0;
    if (!group_key_valid(pair.first))
        return 1;
    return (option & 0x0Fu) != 0;
}

// Prefers the requested key, then the other key of the pair, then the key of the variant found for
// the slot. The shape's key is applied last in each case, so the result is comparable with other
// laid keys.
orientation_key_t group_slot_laid_key(const stencil_record_t *stencil, uint32_t slot_id,
                                      int second)
{
    const instance_shape_t *shape = NULL;
    orientation_pair_t pair;
    if (slot_state(stencil, slot_id, &shape, &pair) == NULL)
        return GROUP_KEY_INVALID;
    orientation_key_t key = second ? pair.second : pair.first;
    if (!group_key_valid(key))
        key = second ? pair.first : pair.second;
    if (!group_key_valid(key)) {
        const orientation_entry_t *entry = placement_variant_find(slot_id, stencil);
        if (entry == NULL)
            return GROUP_KEY_INVALID;
        key = entry->key;
    }
    return shape_applied_key(key, shape->key);
}

// Bit 0 and bit 1 of the result tell along which axes the member is reflected relative to the
// anchor. The order of the arguments matters, because the anchor's angle alone decides the swap
// below.
uint32_t matching_relative_flips(orientation_key_t anchor, orientation_key_t member)
{
    const uint32_t flips = (anchor ^ member) & 3u;
    if (orientation_key_angle(anchor) != 900)
        return flips;
    // With the anchor at a quarter turn the two axes change places: 1 becomes 2, 2 becomes 1, and
    // 0 and 3 stay.
    return ((flips & 1u) << 1) | (flips >> 1);
}

// A nonzero flag on a placement selects its second key.
uint32_t placement_matching_flips(const placement_t *anchor, const placement_t *member)
{
    return matching_relative_flips(
        group_slot_laid_key(anchor->stencil, anchor->slot_id, anchor->flag != 0),
        group_slot_laid_key(member->stencil, member->slot_id, member->flag != 0));
}

/* Strikes out each usable key of a member that does not agree with `key` by the group's kind
 * (a matching group compares the keys the material is laid in); when neither stays the
 * member's variant is done and its item has one open variant fewer. 1 when a key stays. */
static int member_strike(const group_member_t *member, const group_member_access_t *at,
                         int32_t kind, orientation_key_t key)
{
    orientation_pair_t keys;
    uint8_t option;
    int first_usable, second_usable;
    // Usability is judged on the plain keys, before a shape key is applied below, because validity
    // is defined for the stored pair.
    variant_read_flags(at->option, 0, member, &keys, &option, &first_usable, &second_usable);
    if (kind == STATE_KIND_MATCHING) {
        const instance_shape_t *shape = NULL;
        if (slot_state(member->stencil, member->slot_id, &shape, NULL) == NULL)
            return 1;
        keys.first = shape_applied_key(keys.first, shape->key);
        keys.second = shape_applied_key(keys.second, shape->key);
    }
    if (first_usable && !keys_agree(kind, keys.first, key)) {
        // Sets the low nibble to exactly 1 and keeps the high one. When both keys fail, 0x00 goes
        // to 0x01 here and to 0x11 in the next step.
        option = (uint8_t)((option & ~0x0Eu) | 0x01u);
        first_usable = 0;
    }
    if (second_usable && !keys_agree(kind, keys.second, key)) {
        option = (uint8_t)((option & ~0xE0u) | 0x10u);
        second_usable = 0;
    }
    *at->option = option;
    if (first_usable || second_usable)
        return 1;
    *at->done = 1;
    // Callers leave out members that are already done; without that check the same variant would
    // be subtracted from its item twice.
    if (at->open != NULL)
        (*at->open)--;
    return 0;
}

// Returns 1 when the candidate belongs to a section group, so the caller can tell that sections
// may have closed. 0 covers both the ordinary case and a candidate that cannot be resolved.
int group_eval_candidate(group_eval_t *eval, const placement_t *candidate)
{
    group_view_t *view = eval->view;
    const group_state_set_t *set = eval->set;
    orientation_pair_t pair;
    const instance_shape_state_t *state =
        slot_state(candidate->stencil, candidate->slot_id, NULL, &pair);
    group_member_access_t own;
    if (state == NULL || view == NULL ||
        !view_member(view, candidate->stencil, candidate->slot_id, &own))
        return 0;
    // Must be set before the matching steps, since matching_group_propagate reads it to find how
    // the candidate is laid.
    eval->second_in_use = group_second_key_in_use(candidate->stencil, candidate->slot_id,
                                                  *own.option);
    const orientation_key_t key = eval->second_in_use ? pair.second : pair.first;

    for (int32_t i = 0; i < state->agreement.count; i++) {
        int32_t g = state->agreement.items[i];
        // A marked group was handled by an earlier candidate or an earlier list. The agreement and
        // both matching passes share these marks, so a group id found in one pass is skipped in
        // the following ones.
        if (g < 0 || g >= set->count || eval->marks[g])
            continue;
        eval->marks[g] = 1;
        const group_state_t *group = &set->states[g];
        if (!group->shared)
            continue;
        for (int32_t m = 0; m < group->count; m++) {
            const group_member_t *member = &group->members[m];
            group_member_access_t at;
            if (member_skipped(member, candidate) ||
                !view_member(view, member->stencil, member->slot_id, &at) || *at.done)
                continue;
            member_strike(member, &at, group->kind, key);
        }
    }
    if (state->x_matching.count > 0)
        matching_group_propagate(eval, candidate, 1);
    if (state->y_matching.count > 0)
        matching_group_propagate(eval, candidate, 0);
    if (state->section_group >= 0) {
        section_group_narrow(eval, candidate);
        return 1;
    }
    return 0;
}

// Fixes the pattern phase of a matching group from its placed member and hands it to the other
// members, in one direction per call. It depends on second_in_use as group_eval_candidate left it
// for this same candidate.
void matching_group_propagate(group_eval_t *eval, const placement_t *candidate, int direction)
{
    group_view_t *view = eval->view;
    const group_state_set_t *set = eval->set;
    const instance_shape_state_t *state =
        slot_state(candidate->stencil, candidate->slot_id, NULL, NULL);
    group_member_access_t own;
    if (state == NULL || !view_member(view, candidate->stencil, candidate->slot_id, &own))
        return;
    /* Where the placed member's reference point lies, and how its material is laid: each other
     * member is held on this phase, mirrored about its reference along each axis on which it is
     * laid reflected from this one. */
    const orientation_key_t laid =
        group_slot_laid_key(candidate->stencil, candidate->slot_id, eval->second_in_use);
    // The sum is formed in 64 bits and then clamped, so a large coordinate plus its offset cannot
    // wrap around.
    point_t position = {geom_clamp_coord((int64_t)candidate->x + own.offset_x),
                        geom_clamp_coord((int64_t)candidate->y + own.offset_y)};
    const clib_int_array_t *groups = direction ? &state->x_matching : &state->y_matching;
    for (int32_t i = 0; i < groups->count; i++) {
        int32_t g = groups->items[i];
        if (g < 0 || g >= set->count || eval->marks[g])
            continue;
        eval->marks[g] = 1;
        const group_state_t *group = &set->states[g];
        if (!group->shared || group->value < 0)
            continue;
        // A value of 0 or more can only come from a lookup in a linked stencil set, which is why
        // the set is used here without a null test.
        const fabric_item_t *fabric = &set->stencil_set->items[group->value];
        point_t item_min = {fabric->min_x, fabric->min_y};
        for (int32_t m = 0; m < group->count; m++) {
            const group_member_t *member = &group->members[m];
            group_member_access_t at;
            // The order of the tests counts: done members are dropped before member_strike could
            // count them again, and a member left without a key gets no reference. Skipped members
            // keep their keys but still receive the reference.
            if (!view_member(view, member->stencil, member->slot_id, &at) || *at.done ||
                slot_state(member->stencil, member->slot_id, NULL, NULL) == NULL ||
                (!member_skipped(member, candidate) &&
                 !member_strike(member, &at, STATE_KIND_MATCHING, laid)) ||
                at.x_patterns == NULL || at.y_patterns == NULL)
                continue;
            /* Both keys of a slot name one orientation: either reads the same reflection. */
            const uint32_t flips = matching_relative_flips(
                laid, group_slot_laid_key(member->stencil, member->slot_id,
                                          group_second_key_in_use(member->stencil,
                                                                  member->slot_id, *at.option)));
            // The flips lie between 0 and 3, so both arguments come out as 0 or 1: flips of 2
            // passes 0 and then 1.
            pattern_ref_add(at.x_patterns, at.y_patterns, at.third_limit,
                            direction ? at.x_refs : at.y_refs, group->value,
                            view->pattern_index_base + group->value, position, item_min, direction,
                            (int)(flips & 1u), (int)(flips >> 1));
        }
    }
}

static int zones_hold_position(const section_zone_record_t *zones, int32_t count,
                               int32_t section, int32_t position)
{
    for (int32_t i = 0; zones != NULL && i < count; i++) {
        const section_zone_record_t *z = &zones[i];
        // The first record for the section settles the answer; further records for the same
        // section are not looked at.
        if (z->section != section)
            continue;
        // The range between the margins is inclusive, and the two outer edges count as single
        // positions. With low 0, margins 10 and 90 and high 100, positions 0, 10, 90 and 100 hold,
        // but 5 and 95 do not.
        return (z->low_margin <= position && position <= z->high_margin) || position == z->low ||
               position == z->high;
    }
    return 0;
}

int section_holds_position(const group_view_t *view, int32_t variant, int32_t section,
                           int32_t position)
{
    // A negative section is an id for which section_zone_index found no zone.
    if (section < 0 || view->variant_zones == NULL)
        return 0;
    return zones_hold_position(view->variant_zones[variant], view->variant_zone_counts[variant],
                               section, position);
}

// Closes the group's sections in which the candidate's y position cannot lie. Closed sections stay
// closed until the reset, so successive members narrow the choice further.
void section_group_narrow(group_eval_t *eval, const placement_t *candidate)
{
    group_view_t *view = eval->view;
    const group_state_set_t *set = eval->set;
    const instance_shape_state_t *state =
        slot_state(candidate->stencil, candidate->slot_id, NULL, NULL);
    group_member_access_t own;
    if (state == NULL || state->section_group < 0 || state->section_group >= set->count ||
        !view_member(view, candidate->stencil, candidate->slot_id, &own))
        return;
    const group_state_t *group = &set->states[state->section_group];
    if (group->kind != STATE_KIND_SECTION || !group->shared || group->value < 0 ||
        group->value >= eval->section_count)
        return;
    section_state_t *sections = &eval->sections[group->value];
    const section_list_t *list = &set->section_lists[group->value];
    // Stops at one open section, so a group is never left with none. With three open and a piece
    // that fits just the last, the first two close and the loop ends; a piece that fits none
    // leaves the same last one open.
    for (int32_t k = 0; k < sections->size && sections->open >= 2; k++) {
        if (sections->closed[k])
            continue;
        if (list->sections[k] >= 0 &&
            zones_hold_position(own.zones, own.zone_count, list->sections[k], candidate->y))
            continue;
        sections->closed[k] = 1;
        sections->open--;
    }
}

/* 1 when the section is one of the group's and not closed. */
static int section_open(int32_t group, const group_eval_t *eval, int32_t section)
{
    // The group here is the ordinal among section groups, the value of a section state, and not a
    // group id. Numbers out of range count as not open.
    if (section < 0 || group < 0 || group >= eval->section_count ||
        group >= eval->set->section_list_count)
        return 0;
    const section_list_t *list = &eval->set->section_lists[group];
    const section_state_t *state = &eval->sections[group];
    for (int32_t k = 0; k < list->count && k < state->size; k++)
        if (list->sections[k] == section && !state->closed[k])
            return 1;
    return 0;
}

// Overwrites the flags, so earlier results in the list are lost; section_group_all_open adds to
// them instead.
void section_group_flag_open(int32_t group, const group_eval_t *eval, section_item_list_t *items)
{
    for (int32_t i = 0; i < items->count; i++)
        items->flags[i] = section_open(group, eval, items->sections[i]);
}

// Raises flags but does not clear them: an item flagged earlier keeps its flag even if its section
// has closed since. An empty list gives 1.
int section_group_all_open(int32_t group, const group_eval_t *eval, section_item_list_t *items)
{
    int all = 1;
    for (int32_t i = 0; i < items->count; i++) {
        if (!items->flags[i] && section_open(group, eval, items->sections[i]))
            items->flags[i] = 1;
        all &= items->flags[i] != 0;
    }
    return all;
}
