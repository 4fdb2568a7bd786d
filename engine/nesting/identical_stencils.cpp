/*
 * Identical stencils: an imported stencil that repeats an earlier master in every respect the
 * nesting sees becomes a copy of it. A cheap signature (point count and area of the first
 * construction's record) filters the masters before the full comparison.
 */
#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "stencil_builder.h"

// Decides whether a stencil can share an earlier one's data. The caller passes stencils one by one
// to stencil_find_identical, which searches the masters kept in the scratch and either returns the
// first match or keeps the newcomer as a further master. The comparison descends from stencil to
// instances, then to their groups and shapes, and stops at the first difference. The scratch
// carries the master list and a reusable mark buffer between calls. It stores pointers to the
// stencils, so these must stay in place while it is in use.
struct signature_t {
    const import_stencil_t *stencil;
    // Points and area stay -1 when no contour can be reached; such stencils are still kept as
    // masters and compared in full with one another.
    int32_t points;
    int64_t area;
};

// Leaves the scratch empty but reusable, since null pointers with zero capacities make the next
// search allocate afresh. The links to the model and the import state are untouched.
void identical_scratch_free(identical_scratch_t *scratch)
{
    free(scratch->items);
    free(scratch->marks);
    scratch->items = NULL;
    scratch->marks = NULL;
    scratch->count = scratch->capacity = scratch->mark_capacity = 0;
}

// Follows the first shape's first construction to its row, then to that row's first contour,
// checking every index on the way.
static signature_t signature_of(const import_stencil_t *stencil, const model_t *model)
{
    signature_t s = {stencil, -1, -1};
    if (stencil->instance_count < 1 || stencil->instances[0].shape_count < 1)
        return s;
    const import_instance_shape_t *shape = &stencil->instances[0].shapes[0];
    if (shape->construction_count < 1 || model == NULL)
        return s;
    const int32_t id = shape->constructions[0].shape_id;
    if (id < 0 || id >= model->row_count)
        return s;
    const int32_t contour = model->rows[id].contour[0];
    if (contour < 0 || contour >= model->contour_count)
        return s;
    s.points = model->contours[contour].outline.count;
    s.area = model->contours[contour].measures.area;
    return s;
}

// Gives -1 for an index outside the fabric table, which matches none of the pattern types tested
// by the caller.
static int32_t fabric_type(const identical_scratch_t *scratch, int32_t fabric)
{
    const import_state_t *state = scratch->import_state;
    if (fabric < 0 || fabric >= state->fabric_count)
        return -1;
    return state->fabrics[fabric].type;
}

// Equal ids correspond at once, even when out of range; different ids must both be valid and agree
// in kind, shared flag and content.
static int groups_correspond(const identical_scratch_t *scratch, int32_t new_id, int32_t old_id)
{
    if (new_id == old_id)
        return 1;
    const import_state_t *state = scratch->import_state;
    if (new_id < 0 || old_id < 0 || new_id >= state->group_count || old_id >= state->group_count)
        return 0;
    const import_group_t *a = &state->groups[new_id], *b = &state->groups[old_id];
    if (a->kind != b->kind || a->shared != b->shared)
        return 0;
    switch (a->kind) {
    case 1:
        // Two different groups without data do not correspond here, unlike in kind 5.
        return a->data != NULL && b->data != NULL && a->data[0] == b->data[0] &&
               a->data[1] == b->data[1];
    case 5:
        if (a->data == NULL || b->data == NULL)
            return a->data == b->data;
        // The first entry counts the 4-byte entries after it: {2, 10, 20} compares 8 bytes past
        // the count. A negative count compares none.
        return a->data[0] == b->data[0] &&
               memcmp(a->data + 1, b->data + 1, (size_t)(a->data[0] > 0 ? a->data[0] : 0) * 4) == 0;
    case 4:
        if (a->value != b->value)
            return 0;
        if (a->shared) {
            /* Bound to a pattern item, a shared group is that binding itself. */
            const int32_t type = fabric_type(scratch, a->value);
            // Groups 4 and 9 with the same value, both shared on a type 1 fabric, are refused once
            // x patterns exist; only the same id passes, through the test at the top.
            if ((type == 1 || type == 2) && scratch->has_x_patterns)
                return 0;
            if ((type == 3 || type == 4) && scratch->has_y_patterns)
                return 0;
        }
        return 1;
    default:
        return a->value == b->value;
    }
}

// Pairs the two group lists one to one, in any order. Running out of memory reads as no match,
// which costs only the sharing.
static int groups_match(identical_scratch_t *scratch, const import_instance_t *now,
                        const import_instance_t *before)
{
    const int32_t n = before->group_count;
    if (n > scratch->mark_capacity) {
        // Rounds up to a multiple of four, so 5 groups reserve 8 marks.
        const int32_t capacity = (n + 3) & ~3;
        int32_t *marks = (int32_t *)realloc(scratch->marks, (size_t)capacity * sizeof(int32_t));
        if (marks == NULL)
            return 0;
        scratch->marks = marks;
        scratch->mark_capacity = capacity;
    }
    /* Section groups must correspond too. A class of copies is laid in the zones of all its
     * stencils' sections, and the rows take its places in their own order: copies of different
     * sections would swap zones. */
    for (int32_t g = 0; g < n; g++)
        scratch->marks[g] = 0;
    for (int32_t g = 0; g < now->group_count; g++) {
        const int32_t id = now->group_ids[g];
        int found = 0;
        // A mark uses up an earlier group, so a repeated id needs as many partners: {7, 7} does
        // not match {7, 8} unless 7 and 8 correspond.
        for (int32_t e = 0; e < n && !found; e++)
            if (!scratch->marks[e] && groups_correspond(scratch, id, before->group_ids[e]))
                scratch->marks[e] = found = 1;
        if (!found)
            return 0;
    }
    // An unmarked entry is a group that only the earlier instance has.
    for (int32_t g = 0; g < n; g++)
        if (!scratch->marks[g])
            return 0;
    return 1;
}

static int shapes_match(const import_instance_shape_t *a, const import_instance_shape_t *b)
{
    // Angles are compared after conversion to tenths, so differences lost in that conversion do
    // not separate two shapes.
    if (a->construction_count != b->construction_count || a->layer != b->layer ||
        a->first_flags != b->first_flags || a->second_flags != b->second_flags ||
        a->first_flip != b->first_flip || a->second_flip != b->second_flip ||
        angle_to_tenths(a->angle) != angle_to_tenths(b->angle))
        return 0;
    for (int i = 0; i < 3; i++)
        if (a->offsets[i].x != b->offsets[i].x || a->offsets[i].y != b->offsets[i].y)
            return 0;
    // Constructions are compared byte for byte and in order, so the same ones in another sequence
    // do not match.
    for (int32_t c = 0; c < a->construction_count; c++)
        if (memcmp(&a->constructions[c], &b->constructions[c], sizeof(geometric_construction_t)) !=
            0)
            return 0;
    return 1;
}

// Instances and shapes are paired by position; only groups may come in a different order.
static int stencils_match(identical_scratch_t *scratch, const import_stencil_t *now,
                          const import_stencil_t *before)
{
    if (now->instance_count != before->instance_count)
        return 0;
    for (int32_t i = 0; i < now->instance_count; i++) {
        const import_instance_t *a = &now->instances[i], *b = &before->instances[i];
        // The counts checked here bound the shape loop below. A group count differing by one gets
        // through, but the one-to-one pairing in groups_match then refuses it.
        if (a->reserved_1 != b->reserved_1 || a->shape_count != b->shape_count ||
            a->reserved_0 != b->reserved_0 || abs(a->group_count - b->group_count) > 1 ||
            angle_to_tenths(a->tilt_clockwise) != angle_to_tenths(b->tilt_clockwise) ||
            angle_to_tenths(a->tilt_counter_clockwise) !=
                angle_to_tenths(b->tilt_counter_clockwise))
            return 0;
        if (!groups_match(scratch, a, b))
            return 0;
        for (int32_t j = 0; j < a->shape_count; j++)
            if (!shapes_match(&a->shapes[j], &b->shapes[j]))
                return 0;
    }
    return 1;
}

// Null means the stencil is not a copy. A stencil that matches is not added, so the list holds
// masters only and a copy never points to another copy.
const import_stencil_t *stencil_find_identical(const import_stencil_t *stencil,
                                               identical_scratch_t *scratch)
{
    const signature_t s = signature_of(stencil, scratch->model);
    for (int32_t m = 0; m < scratch->count; m++) {
        const signature_t *master = &scratch->items[m];
        if (master->points == s.points && master->area == s.area &&
            stencils_match(scratch, stencil, master->stencil))
            return master->stencil;
    }
    if (scratch->count == scratch->capacity) {
        const int32_t capacity = scratch->capacity > 0 ? scratch->capacity * 2 : 16;
        // The result goes to a local first, so a failed realloc leaves the existing masters
        // intact.
        signature_t *items =
            (signature_t *)realloc(scratch->items, (size_t)capacity * sizeof(signature_t));
        if (items == NULL)
            return NULL; /* kept a master: only sharing is lost */
        scratch->items = items;
        scratch->capacity = capacity;
    }
    scratch->items[scratch->count++] = s;
    return NULL;
}
