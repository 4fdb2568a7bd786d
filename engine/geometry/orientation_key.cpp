/*
 * Orientation keys and the transforms built from them.
 */
#include "orientation_key.h"

#include <math.h>

orientation_key_t make_orientation_key(int flip_a, int flip_b, int64_t angle)
{
    const uint32_t a = flip_a ? 1u : 0u, b = flip_b ? 1u : 0u;
    int64_t t = angle % 3600;
    if (t < 0)
        t += 3600;
    if (t < 1800)
        return (uint32_t)t * 8u + b * 2u + a;
    // No flips with angle -900 reduce to t = 2700, stored as 900 with both flips set: 900 x 8 + 2
    // + 1 = 7203.
    return (uint32_t)(t - 1800) * 8u + (1u - b) * 2u + (1u - a);
}

int32_t orientation_key_angle(orientation_key_t key)
{
    const int32_t magnitude = (int32_t)(key >> 3);
    return (key & 4u) ? -magnitude : magnitude;
}

orientation_key_t orientation_key_inverse(orientation_key_t key)
{
    // Both flips together are a half turn and do not change the sense of a turn, so only a single
    // flip keeps t. Key 7203 (both flips, 900) asks for flips 1, 1 and -900, which reduces to 2700
    // and is stored as 900 without flips: 7200.
    const int a = key & 1u, b = (key >> 1) & 1u;
    const int64_t t = orientation_key_angle(key);
    /* A single mirror is its own inverse and reverses the sense of the turn that follows it. */
    return make_orientation_key(a, b, (a ^ b) ? t : -t);
}

orientation_key_t orientation_key_compose(orientation_key_t first, orientation_key_t second)
{
    const int a1 = first & 1u, b1 = (first >> 1) & 1u;
    const int a2 = second & 1u, b2 = (second >> 1) & 1u;
    const int64_t t1 = orientation_key_angle(first), t2 = orientation_key_angle(second);
    // The turn of second has to be moved past the flips of first to be added to its turn, and a
    // single mirror reverses it on the way. First = flip a alone (key 1) and second = a turn of
    // 900 (key 7200) give flip a with -900, stored as flip b with 900: 7202.
    const int64_t s = (a1 ^ b1) ? -t2 : t2;
    return make_orientation_key(a1 ^ a2, b1 ^ b2, t1 + s);
}

void transform_init_rotation(orientation_transform_t *transform)
{
    transform->radians = ((double)transform->angle / 10.0) * GEOM_PI / 180.0;
    transform->cosine = geom_cos(transform->radians);
    transform->sine = geom_sin(transform->radians);
    // dx and dy are the centre minus its turned position. For centre (10, 0) and a quarter turn,
    // the centre goes to (0, 10), so the shift is (10, -10).
    const double cx = transform->centre_x, cy = transform->centre_y;
    transform->dx = transform->sine * cy + (1.0 - transform->cosine) * cx;
    transform->dy = (1.0 - transform->cosine) * cy - transform->sine * cx;
}

/* Steps common to both centres: angle, rotation, flips and their reflections. */
static void transform_fill_from_key(orientation_key_t key, orientation_transform_t *transform)
{
    transform->angle = orientation_key_angle(key);
    // At angle 0 the rotation fields keep whatever they held, so a reader has to test the angle
    // before using them. The centre must already be set, since the shift and the reflections below
    // are computed from it.
    if (transform->angle != 0)
        transform_init_rotation(transform);
    transform->flip_x = key & 1u;
    transform->flip_y = (key >> 1) & 1u;
    // The doubled centre can exceed 32 bits, so it is formed in 64 and clamped.
    if (transform->flip_x)
        transform->reflect_x = geom_clamp_coord(2 * (int64_t)transform->centre_x);
    if (transform->flip_y)
        transform->reflect_y = geom_clamp_coord(2 * (int64_t)transform->centre_y);
}

void transform_from_orientation_key(orientation_key_t key, orientation_transform_t *transform)
{
    transform->centre_x = 0;
    transform->centre_y = 0;
    transform_fill_from_key(key, transform);
}

void transform_from_orientation_key_about_box(orientation_key_t key, const polygon_t *contour,
                                              orientation_transform_t *transform)
{
    // The sum is taken in 64 bits because two large coordinates would overflow 32. The shift
    // rounds towards the lower side: a box from -3 to 0 has its middle at -2.
    transform->centre_x = (int32_t)(((int64_t)contour->min_x + contour->max_x) >> 1);
    transform->centre_y = (int32_t)(((int64_t)contour->min_y + contour->max_y) >> 1);
    transform_fill_from_key(key, transform);
}

int transform_turns_by_quarters(const orientation_transform_t *transform)
{
    return transform->angle % 900 == 0;
}

int transform_turn_keeps_range(const orientation_transform_t *transform, const point_t *points,
                               int32_t count)
{
    // cosine, sine, dx and dy are not filled for angle 0, so this return must come before they are
    // read.
    if (transform->angle == 0)
        return 1;
    /* Below this magnitude round_half_away gives at most INT32_MAX. */
    const double limit = (double)INT32_MAX + 0.5;
    const double c = transform->cosine, s = transform->sine;
    for (int32_t i = 0; i < count; i++) {
        const double x = points[i].x, y = points[i].y;
        const double tx = x * c - y * s + transform->dx;
        const double ty = y * c + x * s + transform->dy;
        // Written as negated comparisons so that a NaN is also reported as out of range.
        if (!(fabs(tx) < limit) || !(fabs(ty) < limit))
            return 0;
    }
    return 1;
}

void transform_quarter_turn(const orientation_transform_t *transform, polygon_t *polygon)
{
    for (int32_t i = 0; i < polygon->count; i++) {
        point_t *p = &polygon->points[i];
        const int64_t x = p->x, y = p->y;
        if (transform->angle > 0) {
            // Negating the lowest 32-bit value gives one more than INT32_MAX, so the negated
            // coordinate is clamped; the other one is only moved across and always fits.
            p->x = geom_clamp_coord(-y);
            p->y = (int32_t)x;
        } else {
            p->x = (int32_t)y;
            p->y = geom_clamp_coord(-x);
        }
    }
}

/* Tenths of a degree of a key as a turn in 0..3600: a negative angle counts from a full turn. */
static int32_t key_turn(orientation_key_t key)
{
    int32_t tenths = (int32_t)(key >> 3);
    return (key & 4) ? 3600 - tenths : tenths;
}

static double key_degrees(orientation_key_t key)
{
    double degrees = (double)(key >> 3) / 10.0;
    return (key & 4) ? -degrees : degrees;
}

double orientation_angle_difference(orientation_key_t key, orientation_key_t base_key)
{
    if (key_turn(key) == key_turn(base_key))
        return 0.0;
    double difference = key_degrees(key) - key_degrees(base_key);
    // Keys at 170 and 10 degrees differ by 160; if their flips differ as well, 160 + 180 = 340
    // becomes -20. For canonical keys the result lies in -180 up to but not including 180.
    if ((key & 3) != (base_key & 3))
        difference += 180.0;
    if (difference >= 180.0)
        difference -= 360.0;
    return difference;
}
