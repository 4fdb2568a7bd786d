/*
 * A placement's row and pose as the caller sees them: the row of its stencil, the placed
 * instance and instance shape, and the position of the imported shape's origin with the
 * orientation it was placed in.
 */
#include "manager.h"
#include "model.h"
#include "placement.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

int placement_pose_lookup(const manager_t *manager, const placement_t *placement,
                          placement_pose_t *pose)
{
    const stencil_record_t *stencil = placement->stencil;
    const stencil_set_t *set = manager->stencil_set;
    const model_t *model = manager->model;
    if (stencil == NULL || set == NULL || set->variants == NULL || model == NULL ||
        stencil->index < 0)
        return 0;
    const uint32_t slot = placement->slot_id;
    const int32_t instance = (int32_t)(slot >> 24), shape = (int32_t)((slot >> 16) & 0xffu);
    const int32_t k = (int32_t)(slot & 0xffffu);
    if (instance >= stencil->instance_count || shape >= stencil->instances[instance].count)
        return 0;
    const instance_shape_t *is = &stencil->instances[instance].shapes[shape];
    const instance_shape_state_t *state = &stencil->states[instance][shape];
    if (k >= is->entry_count + state->dynamic_count)
        return 0;
    const orientation_entry_t *entry = placement_variant_get(slot, stencil);
    const variant_table_t *table = set->variants;
    if (entry->variant < 0 || entry->variant >= table->total_used || entry->construction_count < 1)
        return 0;
    const placement_variant_t *variant = table->index[entry->variant];
    if (variant == NULL || variant->members.count < 1)
        return 0;
    const instance_list_entry_t *member = &variant->members.entries[0];
    if (member->variant < 0 || member->variant >= model->variant_count)
        return 0;
    const shape_variant_t *sv = &model->variants[member->variant];
    if (sv->contour < 0 || sv->contour >= model->contour_count)
        return 0;
    const polygon_t *contour = &model->contours[sv->contour].outline;
    const entry_construction_t *first = &entry->constructions[0];

    pose->row = stencil->index;
    pose->instance = instance;
    pose->shape = shape;
    pose->shape_count = stencil->instances[instance].count;
    pose->max_shape_count = stencil->largest_shape_count;
    /* From the variant's reference point to the imported shape's origin. */
    pose->x = placement->x + member->x + contour->min_x - sv->outline.min_x + first->grow_offsets[1];
    pose->y = placement->y + member->y + contour->min_y - sv->outline.min_y + first->grow_offsets[0];
    orientation_key_t key = entry->key;
    if (state->key_pairs != NULL && k < state->key_pair_count) {
        const orientation_pair_t *pair = &state->key_pairs[k];
        const orientation_key_t chosen = placement->flag ? pair->second : pair->first;
        if (chosen != ORIENTATION_KEY_NOT_SET_BITS)
            key = chosen;
    }
    pose->key = key;
    pose->base_key = entry->base_key;
    return 1;
}
