// Orientation keys: canonical encoding, inverse and composition, and the transforms built from
// them. Composition and inversion are checked against the transforms themselves on points.
#include "orientation_key.h"

#include "geometry_test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

// A canonical key is the angle in tenths of a degree times 8, plus 1 for flip a and 2 for flip b.
// The angle is first brought into 0 to 1799: whole turns drop out, and a remaining half turn is
// taken off by toggling both flips.
TEST(OrientationKey, CanonicalEncodingExamples)
{
    // For (1, 0, -7201), two whole turns leave -1, which is 3599. Taking off 1800 gives 1799 and
    // toggles the flips to (0, 1), so the key is 1799 * 8 + 2 = 14394.
    const struct {
        int a, b;
        int64_t angle;
        orientation_key_t key;
    } cases[] = {
        {0, 0, 1800, 3},   {1, 0, 1800, 2},     {0, 0, -900, 7203},  {0, 0, 2700, 7203},
        {1, 1, 450, 3603}, {0, 0, -1, 14395},   {0, 0, 3600, 0},     {0, 0, -3600, 0},
        {0, 0, 0, 0},      {0, 0, 1799, 14392}, {1, 1, 1799, 14395}, {0, 1, 900, 7202},
        {0, 0, 300, 2400}, {1, 1, 1500, 12003}, {0, 0, 36001, 8},    {1, 0, -7201, 14394},
    };
    for (const auto &c : cases)
        EXPECT_EQ(make_orientation_key(c.a, c.b, c.angle), c.key) << c.a << c.b << " " << c.angle;
}

// Bit value 4 is a minus sign on the angle. Canonical keys leave it clear, but decoding still
// honours it, so hand-made keys are used here.
TEST(OrientationKey, DecodingTreatsANegativeZeroAsNotTurned)
{
    EXPECT_EQ(orientation_key_angle(3), 0); // a half turn reads as two flips
    EXPECT_EQ(orientation_key_angle(4), 0);
    EXPECT_EQ(orientation_key_angle(7203), 900);
    EXPECT_EQ(orientation_key_angle((900u << 3) | 4u), -900);
    orientation_transform_t t = {};
    // A sentinel: it shows that decoding a zero angle does not write radians, so a caller must
    // test angle before relying on it.
    t.radians = 123; // left as it was for angle 0
    transform_from_orientation_key(4, &t);
    EXPECT_EQ(t.angle, 0);
    EXPECT_EQ(t.radians, 123);
    EXPECT_EQ(t.flip_x, 0);
    EXPECT_EQ(t.flip_y, 0);
}

TEST(OrientationKey, InverseAndCompositionExamples)
{
    // Undoing a turn of 300 needs -300, which is 3300, or 1500 with both flips.
    EXPECT_EQ(orientation_key_inverse(make_orientation_key(0, 0, 300)),
              make_orientation_key(1, 1, 1500));
    // One flip followed by a turn is a reflection, hence its own inverse.
    EXPECT_EQ(orientation_key_inverse(make_orientation_key(1, 0, 300)),
              make_orientation_key(1, 0, 300));
    const orientation_key_t half = make_orientation_key(0, 0, 1800),
                            quarter = make_orientation_key(0, 0, 900);
    EXPECT_EQ(orientation_key_compose(half, half), 0u);
    EXPECT_EQ(orientation_key_compose(quarter, quarter), 3u);
    // Moving the flip ahead of the turn reverses the turn to -900, which is canonically 900 with
    // both flips toggled: (1, 0) becomes (0, 1).
    EXPECT_EQ(orientation_key_compose(make_orientation_key(1, 0, 0), quarter),
              make_orientation_key(0, 1, 900));
}

// Applies a key to a point the way a piece is built: flips about the origin, then the turn.
point_t apply(orientation_key_t key, point_t p)
{
    orientation_transform_t t = {};
    transform_from_orientation_key(key, &t);
    polygon_t one;
    polygon_init(&one);
    polygon_set_points(&one, 1, &p);
    // Flips must precede the turn, since the two do not commute when just one flip is set.
    if (t.flip_x || t.flip_y)
        polygon_mirror(&one, &t);
    if (t.angle != 0)
        polygon_rotate(&t, &one);
    const point_t r = one.points[0];
    polygon_free(&one);
    return r;
}

// Keys on multiples of 90 degrees map integer points exactly, so composition can be checked on
// points without rounding.
TEST(OrientationKey, ComposeAndInverseAgreeWithTheTransformsOnPoints)
{
    std::mt19937 rng(11);
    const point_t probes[] = {pt(1000, 0), pt(0, 1000), pt(123, -456), pt(-789, 321)};
    for (int a1 = 0; a1 < 2; a1++)
        for (int b1 = 0; b1 < 2; b1++)
            for (int q1 = -4; q1 <= 4; q1++)
                for (int a2 = 0; a2 < 2; a2++)
                    for (int b2 = 0; b2 < 2; b2++)
                        for (int q2 = -4; q2 <= 4; q2++) {
                            // Quarter counts from -4 to 4 reach a full turn either way, so
                            // different inputs also produce the same key.
                            const orientation_key_t first = make_orientation_key(a1, b1, q1 * 900);
                            const orientation_key_t second = make_orientation_key(a2, b2, q2 * 900);
                            const orientation_key_t both = orientation_key_compose(first, second);
                            for (point_t p : probes) {
                                // The second argument of compose acts on the point first.
                                ASSERT_EQ(apply(both, p), apply(first, apply(second, p)))
                                    << first << " after " << second;
                                ASSERT_EQ(apply(orientation_key_inverse(second), apply(second, p)),
                                          p)
                                    << second;
                            }
                        }
    // Any angle: a key composed with its inverse is neutral, and equal orientations have equal
    // keys.
    for (int i = 0; i < 2000; i++) {
        const orientation_key_t k =
            make_orientation_key(rng() & 1, rng() & 1, (int)(rng() % 20000) - 10000);
        // 14400 is 1800 * 8: the bound holds only if the angle is below a half turn.
        ASSERT_LT(k, 14400u);
        ASSERT_EQ(orientation_key_compose(k, orientation_key_inverse(k)), 0u) << k;
        ASSERT_EQ(orientation_key_compose(orientation_key_inverse(k), k), 0u) << k;
    }
}

TEST(OrientationTransform, RotationFieldsAndTheBoxCentre)
{
    orientation_transform_t t = {};
    transform_from_orientation_key(make_orientation_key(0, 1, 450), &t);
    EXPECT_EQ(t.angle, 450);
    EXPECT_DOUBLE_EQ(t.radians, M_PI / 4);
    EXPECT_DOUBLE_EQ(t.cosine, cos(M_PI / 4));
    EXPECT_EQ(t.dx, 0.0);
    EXPECT_EQ(t.flip_x, 0);
    EXPECT_EQ(t.flip_y, 1);
    EXPECT_EQ(t.reflect_y, 0);

    Contour piece({pt(10, 20), pt(31, 20), pt(31, 50)});
    orientation_transform_t c = {};
    transform_from_orientation_key_about_box(make_orientation_key(1, 0, 900), &piece.p, &c);
    EXPECT_EQ(c.centre_x, 20); // (10 + 31) >> 1
    EXPECT_EQ(c.centre_y, 35);
    // The flip maps x to 40 - x, twice the centre, so x = 20 stays put.
    EXPECT_EQ(c.reflect_x, 40);
    point_t centre = pt(20, 35);
    point_transform(&centre, &c);
    EXPECT_EQ(centre, pt(20, 35));
}

TEST(OrientationTransform, ExactQuarterTurn)
{
    // Only angle is set; cosine stays 0, so the expected points depend on exact coordinate swaps:
    // (x, y) becomes (-y, x) at 900.
    orientation_transform_t t = {};
    t.angle = 900;
    Contour c({pt(10, 0), pt(0, 10), pt(INT32_MIN, 5), pt(0, INT32_MIN)});
    transform_quarter_turn(&t, &c.p);
    // -INT32_MIN has no 32-bit value: it saturates.
    EXPECT_EQ(c.points(),
              (std::vector<point_t>{pt(0, 10), pt(-10, 0), pt(-5, INT32_MIN), pt(INT32_MAX, 0)}));
    // Turning back maps (x, y) to (y, -x). The saturated point returns as -INT32_MAX, one off its
    // original INT32_MIN, so the round trip is exact except there.
    t.angle = -900;
    transform_quarter_turn(&t, &c.p);
    EXPECT_EQ(c.points(),
              (std::vector<point_t>{pt(10, 0), pt(0, 10), pt(INT32_MIN, 5), pt(0, -INT32_MAX)}));
}

} // namespace
