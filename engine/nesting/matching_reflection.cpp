/*
 * Works out a placement's orientation on the fabric and compares two of them, giving a mask of
 * mirrored axes. The key is composed from the matching variant entry and the shape's own key, and
 * a placement without a stencil or entry ends the comparison with -1.
 */
#include "matching_reflection.h"

#include "stencil_builder.h"

int placement_laid_key(const placement_t *placement, orientation_key_t *key)
{
    const stencil_record_t *stencil = placement->stencil;
    if (stencil == NULL)
        return 0;
    const orientation_entry_t *entry = placement_variant_find(placement->slot_id, stencil);
    if (entry == NULL)
        return 0;
    // The slot id carries the instance index in its top byte and the shape index in the byte
    // below.
    const int32_t i = (int32_t)(placement->slot_id >> 24);
    const int32_t s = (int32_t)((placement->slot_id >> 16) & 0xFFu);
    *key = orientation_key_compose(entry->key, stencil->instances[i].shapes[s].key);
    return 1;
}

int32_t matching_reflection(orientation_key_t anchor, orientation_key_t member)
{
    /* The member's orientation seen from the anchor's, on the fabric; its keys are canonical, so
     * a half turn reads as both flips at angle 0. */
    const orientation_key_t relative =
        orientation_key_compose(member, orientation_key_inverse(anchor));
    // Any angle left after the canonical form has absorbed a half turn is a real turn.
    if (orientation_key_angle(relative) != 0)
        return -1;
    return (int32_t)((relative & 1u ? MATCHING_REFLECTS_X : 0) |
                     (relative & 2u ? MATCHING_REFLECTS_Y : 0));
}

int32_t placements_reflection(const placement_t *anchor, const placement_t *member)
{
    orientation_key_t a, m;
    if (!placement_laid_key(anchor, &a) || !placement_laid_key(member, &m))
        return -1;
    return matching_reflection(a, m);
}
