/*
 * A placement's row and pose as the caller sees them: the row of its stencil, the placed
 * instance and instance shape, and the position of the imported shape's origin with the
 * orientation it was placed in.
 */
#include "model.h"
#include "orientation_sets.h"
#include "placement.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "run_state.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* Where the imported shape's origin lies from the variant's reference point. The engine puts the
 * first member's shape variant with its box minimum at the reference point plus the member's
 * position; that variant's coordinates are the construction's outline, already flipped and
 * turned about the imported origin, less the construction's offset from it (the offset also
 * carries the move onto a shared contour record). So the origin is the member's position, less
 * the variant's box minimum and the construction's offset. The gap is grown around the outline
 * where it lies, so the grown box minimum already holds the grow shift. */
int placement_entry_origin_offset(const manager_t *manager, const orientation_entry_t *entry,
                                  int64_t *dx, int64_t *dy)
{
    const stencil_set_t *set = manager->stencil_set;
    const model_t *model = manager->model;
    if (entry == NULL || set == NULL || set->variants == NULL || model == NULL)
        return 0;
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
    const entry_construction_t *first = &entry->constructions[0];
    *dx = (int64_t)member->x - sv->outline.min_x - first->x;
    *dy = (int64_t)member->y - sv->outline.min_y - first->y;
    return 1;
}

int placement_origin_to_reference(const manager_t *manager, const orientation_entry_t *entry,
                                  int32_t x, int32_t y, int64_t *reference_x, int64_t *reference_y)
{
    int64_t dx = 0, dy = 0;
    if (!placement_entry_origin_offset(manager, entry, &dx, &dy))
        return 0;
    *reference_x = (int64_t)x - dx;
    *reference_y = (int64_t)y - dy;
    return 1;
}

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
    int64_t dx = 0, dy = 0;
    if (!placement_entry_origin_offset(manager, entry, &dx, &dy))
        return 0;
    const int64_t x = (int64_t)placement->x + dx, y = (int64_t)placement->y + dy;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return 0;

    pose->row = stencil->index;
    pose->instance = instance;
    pose->shape = shape;
    pose->shape_count = stencil->instances[instance].count;
    pose->max_shape_count = stencil->largest_shape_count;
    pose->x = (int32_t)x;
    pose->y = (int32_t)y;
    /* The placement's flag picks the key of the pair it was placed in; the other key names the
     * same orientation, and a pair with neither set (a slot the group states never keyed)
     * leaves the entry's own key. */
    orientation_key_t key = entry->key;
    if (state->key_pairs != NULL && k < state->key_pair_count) {
        const orientation_pair_t *pair = &state->key_pairs[k];
        const orientation_key_t chosen = placement->flag ? pair->second : pair->first;
        const orientation_key_t other = placement->flag ? pair->first : pair->second;
        if (key_pair_key_set(chosen))
            key = chosen;
        else if (key_pair_key_set(other))
            key = other;
    }
    pose->key = key;
    pose->base_key = entry->base_key;
    pose->entry_key = entry->key;
    return 1;
}

/* 1 when two keys name one orientation: the same flips and turn, or the other encoding of it
 * (a half turn more with both flips inverted). */
static int keys_name_one_orientation(orientation_key_t a, orientation_key_t b)
{
    int64_t turn = ((int64_t)orientation_key_angle(a) - orientation_key_angle(b)) % 3600;
    if (turn < 0)
        turn += 3600;
    if ((a & 3u) == (b & 3u))
        return turn == 0;
    return (a & 3u) == ((b & 3u) ^ 3u) && turn == 1800;
}

void placement_pose_angles(const placement_pose_t *pose, double *angle, double *extra_angle)
{
    const double tilt = orientation_angle_difference(pose->entry_key, pose->base_key);
    const double turn = orientation_key_angle(pose->key) / 10.0;
    *extra_angle = tilt;
    *angle = tilt != 0.0 && keys_name_one_orientation(pose->key, pose->entry_key) ? turn
                                                                                  : turn + tilt;
}
