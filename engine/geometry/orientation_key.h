/*
 * Orientation keys: one 32-bit word per orientation of a piece, and the transforms built from
 * them.
 *
 * Bit 0 is flip a (mirror about the vertical axis, the transform's flip_x), bit 1 flip b (mirror
 * about the horizontal axis, flip_y), bit 2 a negative-angle flag, bits 3 and up the angle in
 * tenths of a degree. The orientation applies the flips first, then the counter-clockwise turn.
 * Keys made here are canonical: since a half turn equals both flips, an angle of 180 degrees or
 * more is stored less 180 with both flips inverted, so the angle lies in 0..1799, bit 2 is clear,
 * and two keys are equal exactly when they name the same orientation.
 */
#ifndef QRV_ORIENTATION_KEY_H
#define QRV_ORIENTATION_KEY_H

#include "geometry_core.h"

typedef uint32_t orientation_key_t;

/* The canonical key of flips a, b (0 or 1) followed by a turn by angle tenths of a degree (any
 * size, reduced modulo 3600 by whole turns). */
orientation_key_t make_orientation_key(int flip_a, int flip_b, int64_t angle);

/* The decoded angle of a key: bits 3 and up, negated when bit 2 is set. */
int32_t orientation_key_angle(orientation_key_t key);

/* The key of the inverse orientation. A key with exactly one flip is its own inverse. */
orientation_key_t orientation_key_inverse(orientation_key_t key);

/* The key of the orientation that applies second, then first. */
orientation_key_t orientation_key_compose(orientation_key_t first, orientation_key_t second);

/* Fills the transform of a key about the origin. Radians, cosine, sine, dx and dy are filled only
 * when the angle is not 0; reflect_x and reflect_y only for a set flip. */
void transform_from_orientation_key(orientation_key_t key, orientation_transform_t *transform);

/* The same about the middle of the contour's box (integer halves, shifted right by one), as the
 * instance shapes are turned. The box must be set. */
void transform_from_orientation_key_about_box(orientation_key_t key, const polygon_t *contour,
                                              orientation_transform_t *transform);

/* 1 when the transform's turn is a whole number of quarter turns (or none). Such a turn about
 * the origin, like a flip, maps the coordinate range onto itself but for the lowest coordinate,
 * which saturates by a unit. */
int transform_turns_by_quarters(const orientation_transform_t *transform);

/* 1 when the transform's turn (point_transform, the flips left out) puts every point within
 * [-INT32_MAX, INT32_MAX], with the same arithmetic and rounding: 0 when some point would
 * saturate. */
int transform_turn_keeps_range(const orientation_transform_t *transform, const point_t *points,
                               int32_t count);

/* From the transform's angle and centre: radians = (angle / 10) pi / 180, cosine, sine, and
 * dx, dy so that the turn keeps the centre in place. */
void transform_init_rotation(orientation_transform_t *transform);

/* Turns every point by exactly 90 degrees about the origin, in integers: (x, y) becomes (-y, x)
 * for a positive transform angle, else (y, -x). The box is not updated. */
void transform_quarter_turn(const orientation_transform_t *transform, polygon_t *polygon);

/* (x, y) turned counter-clockwise by turns quarter turns (taken mod 4) about the origin, exact in
 * 64 bits. */
static inline void quarter_turns_64(int64_t x, int64_t y, int32_t turns, int64_t *tx, int64_t *ty)
{
    switch (turns & 3) {
    case 1:
        *tx = -y;
        *ty = x;
        break;
    case 2:
        *tx = -x;
        *ty = -y;
        break;
    case 3:
        *tx = y;
        *ty = -x;
        break;
    default:
        *tx = x;
        *ty = y;
        break;
    }
}

/* Degrees between an orientation key and its base key: 0 for the same angle; otherwise the
 * difference of their signed angles, plus 180 when the flips differ, less 360 from 180 up. */
double orientation_angle_difference(orientation_key_t key, orientation_key_t base_key);

#endif
