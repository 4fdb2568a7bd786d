/*
 * Turns a list of placed pieces into the numbers by which layouts are compared. The measures
 * resolve a placement's packed slot id to its placement variant, then work from the variant's
 * extents, areas and pattern references; a placement that resolves to no variant is passed over.
 * The comparison of two layouts looks first at the phase of shared pattern groups, then at the
 * unplaced count, the efficiency and the length. The list is only read, so its area sum, length,
 * limit and efficiency must be up to date before a call.
 */
#include "placement_measures.h"

#include <math.h>

#include "contour_operations.h"
#include "group_states.h"
#include "model.h"
#include "pattern_refs.h"
#include "placement_variant.h"
#include "run_state.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

const placement_variant_t *placement_variant_of(const placement_t *placement,
                                                const variant_table_t *table)
{
    const stencil_record_t *stencil = placement->stencil;
    if (stencil == NULL || table == NULL || table->index == NULL)
        return NULL;
    // The slot id packs three indexes: instance in the top 8 bits, shape in the next 8, entry in
    // the low 16. 0x01020005 is instance 1, shape 2, entry 5.
    const int32_t i = (int32_t)(placement->slot_id >> 24);
    const int32_t s = (int32_t)((placement->slot_id >> 16) & 0xFFu);
    const int32_t k = (int32_t)(placement->slot_id & 0xFFFFu);
    if (i >= stencil->instance_count || s >= stencil->instances[i].count)
        return NULL;
    const instance_shape_t *shape = &stencil->instances[i].shapes[s];
    const orientation_entry_t *entry = NULL;
    if (k < shape->entry_count) {
        entry = &shape->entries[k];
    } else if (stencil->states != NULL) {
        // Entry numbers run on past the shape's own entries into the dynamic ones kept in the
        // stencil's state: with entry_count 4, entry 5 is dynamic[1]. A number past both lists
        // leaves entry null.
        const instance_shape_state_t *state = &stencil->states[i][s];
        if (k - shape->entry_count < state->dynamic_count)
            entry = &state->dynamic[k - shape->entry_count];
    }
    if (entry == NULL || entry->variant < 0 || entry->variant >= table->total_used)
        return NULL;
    return table->index[entry->variant];
}

static const variant_table_t *manager_variants(const manager_t *manager)
{
    return manager != NULL && manager->stencil_set != NULL ? manager->stencil_set->variants : NULL;
}

int32_t placement_list_max_end(const placement_list_t *list, const manager_t *manager)
{
    const variant_table_t *table = manager_variants(manager);
    int64_t best = 0;
    // A flag and not a start value marks the first piece, because ends can be negative: a single
    // fixed piece ending at -20 must give -20, not 0.
    int found = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_FIXED)
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        if (v == NULL)
            continue;
        const int64_t end = (int64_t)p->x + v->x_extent;
        if (!found || end > best)
            best = end;
        found = 1;
    }
    // The sum was formed in 64 bits, so an end outside the 32-bit range is held at the nearest
    // limit and does not wrap.
    return best > INT32_MAX ? INT32_MAX : (best < INT32_MIN ? INT32_MIN : (int32_t)best);
}

/* The left edge of a piece: its reference point plus where its main shapes begin. */
static int64_t left_edge(const placement_t *p, const placement_variant_t *v)
{
    return (int64_t)p->x + v->members.main_min_x;
}

int32_t placement_list_min_start(const placement_list_t *list, const manager_t *manager)
{
    const variant_table_t *table = manager_variants(manager);
    int64_t smallest = 0;
    int found = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL && p->kind != PLACEMENT_KIND_FIXED)
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        if (v == NULL)
            continue;
        const int64_t edge = left_edge(p, v);
        if (!found || edge < smallest)
            smallest = edge;
        found = 1;
    }
    // The same value as the lower clamp below, so "no piece" sorts as the smallest possible
    // result. With left edges 40 and -15 the result is 15.
    if (!found)
        return -2147483647;
    const int64_t negated = -smallest;
    return negated > INT32_MAX ? INT32_MAX : (negated < -INT32_MAX ? -INT32_MAX : (int32_t)negated);
}

/* The area of a piece that lies past the cut, in the variant's current-area scale. */
static double area_past(const placement_t *p, const placement_variant_t *v, const model_t *model,
                        int64_t cut)
{
    const instance_list_entry_t *largest = v->members.largest;
    if (model == NULL || largest == NULL || largest->variant < 0 ||
        largest->variant >= model->variant_count)
        return 0.0;
    const polygon_t *outline = &model->variants[largest->variant].outline;
    /* The cut in the shape variant's own coordinates: the rebased entry holds where its box
     * minimum lies from the reference point. */
    const int64_t local = cut - p->x - largest->x + outline->min_x;
    if (local >= outline->max_x)
        return 0.0;
    // The cut lies at or before the outline's left side, so the whole piece counts as past it.
    // Outline area need not be measured, and total_area is not needed as a divisor.
    if (local <= outline->min_x)
        return (double)v->current_area;
    if (v->total_area <= 0)
        return 0.0;
    // The outline area is measured in the unscaled area and then brought to the current-area
    // scale. With total_area 1000, 600 of it left of the cut and current_area 500, the result is
    // 400 x 0.5 = 200.
    const int64_t past = v->total_area - polygon_area_left_of(outline, (int32_t)local);
    return (double)past * ((double)v->current_area / (double)v->total_area);
}

double placement_list_cut_efficiency(const placement_list_t *list, const manager_t *manager)
{
    // Two passes: the first finds the cut, the second takes from the list's area sum whatever lies
    // past it. The second needs the final cut, so the passes cannot be merged.
    const variant_table_t *table = manager_variants(manager);
    int64_t cut = 0;
    int found = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        // Only pieces whose stencil has current group 0 may set the cut. The second pass has no
        // such test, so pieces of other groups still lose the area they have past it.
        if (p->kind != PLACEMENT_KIND_STENCIL || p->stencil == NULL ||
            p->stencil->current_group != 0)
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        if (v == NULL)
            continue;
        const int64_t end = (int64_t)p->x + v->x_extent;
        // The comparison with the limit is strict: a piece ending exactly on the limit does not
        // set the cut.
        if (end < list->limit && (!found || end > cut)) {
            cut = end;
            found = 1;
        }
    }
    // Written as a negated comparison so that a width factor that is not a number also ends here,
    // as do zero and negative ones, before the division.
    if (!found || cut <= 0 || !(manager->params.width_factor > 0.0))
        return 0.0;
    double used = (double)list->area_placed;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL)
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        if (v == NULL)
            continue;
        // Three cases: a piece that begins at or past the cut loses its whole area, one that
        // straddles it loses the part past it, and one that ends by the cut keeps everything. With
        // cut 200, width factor 5 and 80000 of area left, the efficiency is 80000 / 1000 = 80.
        const int64_t start = left_edge(p, v), end = (int64_t)p->x + v->x_extent;
        if (start >= cut)
            used -= (double)v->current_area;
        else if (end > cut)
            used -= area_past(p, v, manager->model, cut);
    }
    return used / ((double)cut * manager->params.width_factor);
}

double placement_list_efficiency(const placement_list_t *list, const manager_t *manager)
{
    const marker_params_t *params = &manager->params;
    if (params->efficiency_first)
        return placement_list_cut_efficiency(list, manager);
    /* The width factor is the width over 100: the quotient is already in percent. */
    const double denominator =
        params->length_fixed ? params->length_area : (double)list->length * params->width_factor;
    return denominator > 0.0 ? (double)list->area_placed / denominator : 0.0;
}

double placement_area_right_of(const placement_t *placement, const manager_t *manager,
                               int64_t boundary)
{
    const placement_variant_t *v = placement_variant_of(placement, manager_variants(manager));
    if (v == NULL)
        return 0.0;
    // The test is on the reference point, not on the left edge that the cut efficiency uses, so a
    // piece whose shapes begin before its reference point can count whole while part of it lies
    // left of the boundary.
    if ((int64_t)placement->x >= boundary)
        return (double)v->current_area;
    return area_past(placement, v, manager->model, boundary);
}

static int int_list_holds(const clib_int_array_t *list, int32_t value)
{
    for (int32_t i = 0; list != NULL && i < list->count; i++)
        if (list->items[i] == value)
            return 1;
    return 0;
}

/* The repeat of a variant's periodic reference to the fabric item along one axis; 0 without. */
static int32_t variant_repeat(const placement_variant_t *variant, int32_t item, int direction)
{
    const pattern_ref_list_t *refs = direction ? &variant->x_refs : &variant->y_refs;
    for (int32_t i = 0; i < refs->count; i++)
        if (refs->items[i].item_index == item && refs->items[i].periodic)
            return refs->items[i].repeat;
    return 0;
}

/* The members are read from the layout itself: a group's member list holds only the slots a
 * layout pass counted open. A member laid reflected from the first along this axis holds the
 * first's phase mirrored: its reference lies as far before a line (the item's least coordinate
 * lies on one) as the first's lies after one. */
static int group_in_phase(const manager_t *manager, const placement_list_t *list, int32_t g,
                          int direction, int32_t tolerance)
{
    const group_state_set_t *set = manager->group_states;
    const group_state_t *group = &set->states[g];
    const variant_table_t *table = manager_variants(manager);
    const fabric_item_t *item = &set->stencil_set->items[group->value];
    const int64_t line = direction ? item->min_x : item->min_y;
    const placement_t *anchor = NULL;
    int64_t first = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind == PLACEMENT_KIND_GRID ||
            !int_list_holds(group_member_matchings(p->stencil, p->slot_id, direction), g))
            continue;
        const placement_variant_t *v = placement_variant_of(p, table);
        // A piece without a variant, or without a periodic reference to this item along the axis,
        // has no phase to compare and is passed over; this also keeps the remainder below from
        // dividing by zero.
        const int32_t repeat = v != NULL ? variant_repeat(v, group->value, direction) : 0;
        if (repeat <= 0)
            continue;
        const int64_t at =
            direction ? (int64_t)p->x + v->offsets[0].x : (int64_t)p->y + v->offsets[0].y;
        // The first member found only sets the phase. Later members are compared with it and not
        // with each other, so a group with one placed member is in phase.
        if (anchor == NULL) {
            first = at;
            anchor = p;
            continue;
        }
        if (!matching_angles_agree(
                group_slot_laid_key(p->stencil, p->slot_id, p->flag != 0),
                group_slot_laid_key(anchor->stencil, anchor->slot_id, anchor->flag != 0)))
            return 0;
        // The flip mask holds the x axis in bit 0 and the y axis in bit 1, hence the shift by the
        // opposite of direction.
        const int reflected = (placement_matching_flips(anchor, p) >> (direction ? 0 : 1)) & 1u;
        int64_t r = (reflected ? (at - line) + (first - line) : at - first) % repeat;
        // The remainder takes the sign of the dividend; it is moved into 0 to repeat - 1 so that
        // the next test can measure to the pattern line on either side. A remainder of 97 with
        // repeat 100 is 3 away and passes a tolerance of 5.
        if (r < 0)
            r += repeat;
        if (r >= tolerance && repeat - r >= tolerance)
            return 0;
    }
    return 1;
}

int placement_list_matchings_in_phase(const manager_t *manager, const placement_list_t *list)
{
    const group_state_set_t *set = manager != NULL ? manager->group_states : NULL;
    /* as much as the placement's own pattern test allows */
    const int32_t tolerance = manager != NULL && manager->overlap != NULL
                                  ? manager->overlap->base_plus_1
                                  : OVERLAP_BASE_DISTANCE + 1;
    for (int32_t g = 0; set != NULL && g < set->count; g++) {
        const group_state_t *group = &set->states[g];
        if (group->kind != STATE_KIND_MATCHING || !group->shared || group->value < 0)
            continue;
        if (!group_in_phase(manager, list, g, 1, tolerance) ||
            !group_in_phase(manager, list, g, 0, tolerance))
            return 0;
    }
    return 1;
}

int placement_list_is_better(const manager_t *manager, const placement_list_t *a,
                             const placement_list_t *b)
{
    // An empty layout never wins, not even against another empty one, and any layout with pieces
    // beats an empty one. This comes before the phase test, which an empty list would pass.
    if (a->count <= 0)
        return 0;
    if (b->count <= 0)
        return 1;
    /* A layout whose shared matchings left their phase would cut the pieces off their stripes:
     * it never takes the place of one that holds them, however short. */
    const int a_held = placement_list_matchings_in_phase(manager, a);
    if (a_held != placement_list_matchings_in_phase(manager, b))
        return a_held;
    const marker_params_t *params = &manager->params;
    /* On an open length a layout that leaves out more pieces is shorter for that alone. On a
     * fixed length the efficiency already counts the area left out. */
    if (!params->length_fixed && a->unplaced != b->unplaced)
        return a->unplaced < b->unplaced;
    if ((params->length_fixed != 0 || params->efficiency_first != 0) &&
        fabs(a->efficiency - b->efficiency) >= 0.001)
        return a->efficiency > b->efficiency;
    // Strict, so equal layouts give 0 and a caller that replaces b only on 1 keeps the one it has.
    // Efficiencies of 85.0004 and 85.0000 also end here, since they differ by less than 0.001.
    return a->length < b->length;
}
