/*
 * How two members of a shared matching group lie on the fabric relative to each other. A member
 * laid mirrored or half a turn from another shows, as cut and sewn, the mirror image of its
 * match point's phase: on each axis it reflects, the two reference points keep to the pattern
 * when they lie mirrored about a line, (at - line) + (other - line) a whole number of repeats,
 * and otherwise when they lie a whole number of repeats apart. The job's own mirroring lives in
 * the pieces' constructions and reflects nothing here: only the turn and flips a layout chooses.
 */
#ifndef QRV_MATCHING_REFLECTION_H
#define QRV_MATCHING_REFLECTION_H

#include <stdint.h>

#include "orientation_key.h"
#include "placement.h"

#define MATCHING_REFLECTS_X 1
#define MATCHING_REFLECTS_Y 2

/* The orientation a placement lies in on the fabric: its entry's key composed with its shape's
 * key. 1, or 0 when the placement names no entry. */
int placement_laid_key(const placement_t *placement, orientation_key_t *key);

/* The fabric axes on which a member laid in `member` is reflected relative to one laid in
 * `anchor` (MATCHING_REFLECTS_X, _Y, both for a half turn); -1 when they lie a turn apart that
 * is neither 0 nor 180 degrees, where no phase lines their patterns up. */
int32_t matching_reflection(orientation_key_t anchor, orientation_key_t member);

/* The same for two placements; -1 also when either names no entry. */
int32_t placements_reflection(const placement_t *anchor, const placement_t *member);

#endif
