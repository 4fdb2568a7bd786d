// Orientation sets: key lists per rotation kind and flip type, tilt expansion and key pairs.
#include <gtest/gtest.h>

#include <random>

#include "orientation_sets.h"

namespace
{

// Owns one orientation set for the length of a test. A failed create aborts, because the fatal
// gtest assertions cannot be used in a constructor.
class Set
{
  public:
    Set(int32_t step, int32_t mode, int32_t tilt_step, int32_t max)
    {
        memset(&set, 0, sizeof(set));
        if (!orientation_set_create(&set, step, mode, tilt_step, max))
            abort();
    }
    ~Set()
    {
        orientation_set_free(&set);
    }
    // A copy would share the set's storage, and both destructors would free it.
    Set(const Set &) = delete;
    Set &operator=(const Set &) = delete;
    orientation_set_t set;
};

TEST(OrientationSet, KeyCountsAreDistinctOrientations)
{
    // A step of 450 tenths gives 8 angles in a full turn. Kind 1 has 2 angles, which with 4 flip
    // combinations make 8 keys, but each orientation comes up twice, so 4 remain; kind 0 has no
    // half turn and keeps all 4.
    Set s(450, 0, 10, 5);
    // A half turn equals both flips, so flip type 3 never doubles the half-turned angles.
    const int32_t expected[5][4] = {
        {1, 2, 2, 4}, {2, 4, 4, 4}, {4, 8, 8, 8}, {8, 16, 16, 16}, {8, 16, 16, 16}};
    for (int32_t k = 0; k < 5; k++)
        for (int32_t t = 0; t < 4; t++) {
            const key_list_t *list = orientation_set_keys(&s.set, k, t);
            EXPECT_EQ(list->count, expected[k][t]) << "kind " << k << " flips " << t;
            // The count alone would not show one key listed twice and another left out, so each
            // key is compared with those before it.
            for (int32_t i = 0; i < list->count; i++)
                for (int32_t j = 0; j < i; j++)
                    EXPECT_NE(list->items[i], list->items[j]);
        }
    // A kind past the last one gives an empty list rather than null, so the count can be read
    // without a check.
    EXPECT_EQ(orientation_set_keys(&s.set, 5, 0)->count, 0);

    // The end angle is included: steps of 450 up to 900 give 0, 450 and 900.
    key_list_t quarter = {nullptr, 0, 0};
    ASSERT_TRUE(orientation_keys_free_rotation(&quarter, 450, 900, 0));
    ASSERT_EQ(quarter.count, 3);
    EXPECT_EQ(quarter.items[2], make_orientation_key(0, 0, 900));
    quarter.count = 0;
    ASSERT_TRUE(orientation_keys_free_rotation(&quarter, 0, 3600, 0)); // no step: no division
    EXPECT_EQ(quarter.count, 1);
    key_list_free(&quarter);
}

TEST(OrientationSet, TiltCounts)
{
    // Mode 2 caps the count at max and widens the step: 73 / 10 is 7 steps, cut to 5 of 73 / 5 =
    // 14. A max of 0 sets no cap, and mode 3 ignores max. Mode 1 takes the whole tilt as one step,
    // as mode 2 does when the step exceeds the tilt (100 against 40). Mode 0, a zero tilt or, in
    // modes 2 and 3, a zero step gives none.
    struct Case {
        int32_t mode, step, max, tilt;
        int32_t count, tilt_step;
    } cases[] = {
        {2, 10, 5, 73, 5, 14}, {2, 10, 0, 73, 7, 10}, {3, 10, 5, 73, 7, 10},
        {1, 10, 5, 25, 1, 25}, {0, 10, 5, 73, 0, 0},  {2, 10, 5, 0, 0, 0},
        {2, 0, 5, 73, 0, 0},   {3, 0, 0, 40, 0, 0},   {2, 100, 5, 40, 1, 40},
    };
    for (const Case &c : cases) {
        Set s(450, c.mode, c.step, c.max);
        int32_t n, step;
        orientation_tilt_count(&s.set, c.tilt, &n, &step);
        EXPECT_EQ(n, c.count) << "mode " << c.mode << " step " << c.step << " tilt " << c.tilt;
        EXPECT_EQ(step, c.tilt_step) << "mode " << c.mode << " step " << c.step;
    }
}

// Every expanded key lies exactly k whole steps from its base key, with the base's flips.
TEST(OrientationSet, TiltExpansionAgainstDirectKeys)
{
    // The fixed seed repeats the same 200 trials in every run. Steps start at 0 and max at -1, so
    // the cases without tilt steps or without a cap come up too.
    std::mt19937 rng(3122);
    for (int trial = 0; trial < 200; trial++) {
        const int32_t mode = (int32_t)(rng() % 4), step = (int32_t)(rng() % 30);
        Set s(450, mode, step, (int32_t)(rng() % 7) - 1);
        key_list_t base = {nullptr, 0, 0};
        for (int i = 0, n = 1 + (int)(rng() % 4); i < n; i++)
            ASSERT_TRUE(
                key_list_push(&base, make_orientation_key((int)(rng() & 1), (int)(rng() & 1),
                                                          (int64_t)(rng() % 3600))));
        const int32_t cw = (int32_t)(rng() % 120), ccw = (int32_t)(rng() % 120);
        int32_t ncw, scw, nccw, sccw;
        orientation_tilt_count(&s.set, cw, &ncw, &scw);
        orientation_tilt_count(&s.set, ccw, &nccw, &sccw);
        const key_list_t *out = orientation_tilt_expand(&s.set, cw, &base, ccw);
        ASSERT_NE(out, nullptr);
        // Every base key brings itself and all its steps, so the count is exact even when the
        // random base holds a key twice or steps of neighbouring keys meet.
        ASSERT_EQ(out->count, base.count * (1 + ncw + nccw));
        // Walks the output in its fixed order: the base key, then the clockwise steps with falling
        // angles, then the counterclockwise ones with rising angles.
        int32_t at = 0;
        for (int32_t i = 0; i < base.count; i++) {
            const orientation_key_t b = base.items[i];
            // Flips and angle are read back from the stored key, not from the random draws,
            // because make_orientation_key folds both flips into a half turn.
            const int fa = (int)(b & 1), fb = (int)((b >> 1) & 1);
            const int64_t angle = orientation_key_angle(b);
            EXPECT_EQ(out->items[at++], b);
            for (int32_t k = 1; k <= ncw; k++)
                EXPECT_EQ(out->items[at++], make_orientation_key(fa, fb, angle - k * scw));
            for (int32_t k = 1; k <= nccw; k++)
                EXPECT_EQ(out->items[at++], make_orientation_key(fa, fb, angle + k * sccw));
            // Steps never reach the whole tilt beyond it.
            EXPECT_LE(ncw * scw, cw);
            EXPECT_LE(nccw * sccw, ccw);
        }
        key_list_free(&base);
    }
}

TEST(OrientationPair, MakeAndFilter)
{
    // Bits 0 and 1 hold the flips and the angle in tenths starts at bit 3, so 14400 is 1800 * 8
    // without flips and 14403 the same angle with both. Key 0 therefore pairs with 14403, and key
    // 3 with 14400.
    orientation_pair_t p = orientation_pair_make(0);
    EXPECT_EQ(p.first, 0u);
    EXPECT_EQ(p.second, 14403u);
    p = orientation_pair_make(3);
    EXPECT_EQ(p.first, 14400u);
    EXPECT_EQ(p.second, 3u);

    // Both forms name the same orientation.
    Set s(150, 0, 10, 5);
    const key_list_t *all = orientation_set_keys(&s.set, 4, 3);
    for (int32_t i = 0; i < all->count; i++) {
        const orientation_key_t key = all->items[i];
        const orientation_pair_t pair = orientation_pair_make(key);
        EXPECT_TRUE(pair.first == key || pair.second == key);
        const orientation_key_t other = pair.first == key ? pair.second : pair.first;
        // Building a key from the other form's flips and angle folds it back to the listed key:
        // 14403, a half turn with both flips, becomes 0.
        EXPECT_EQ(make_orientation_key((int)(other & 1), (int)((other >> 1) & 1),
                                       orientation_key_angle(other)),
                  key);
    }

    // A form stays set only if the kind has its angle and the flip type allows its flips. At 900
    // tenths kind 1 drops both forms, while kind 4 keeps 123, which is no multiple of the set's
    // step of 150.
    struct Case {
        orientation_key_t key;
        int32_t kind, flips;
        bool first_set, second_set;
    } cases[] = {
        {0, 0, 0, true, false}, // 1800 with both flips
        {0, 2, 3, true, true},
        {make_orientation_key(0, 0, 900), 2, 0, true, false}, // -900 with both flips
        {make_orientation_key(0, 0, 900), 1, 3, false, false},
        {make_orientation_key(1, 0, 450), 3, 1, true, false}, // other has the second flip
        {make_orientation_key(1, 0, 450), 3, 3, true, true},
        {make_orientation_key(0, 0, 123), 4, 0, true, false},
    };
    for (const Case &c : cases) {
        orientation_pair_t q = orientation_pair_make(c.key);
        orientation_pair_filter(&q, c.kind, c.flips);
        const orientation_pair_t raw = orientation_pair_make(c.key);
        // The filter may overwrite the angle bits, so the unfiltered pair tells which side held
        // the given key.
        const orientation_key_t given = raw.first == c.key ? q.first : q.second;
        const orientation_key_t other = raw.first == c.key ? q.second : q.first;
        // Only the bits from 3 up mark a form as not set; the low bits still carry its flips and
        // are left out of the comparison.
        EXPECT_EQ((given >> 3) != (ORIENTATION_KEY_NOT_SET_BITS >> 3), c.first_set)
            << "key " << c.key << " kind " << c.kind;
        EXPECT_EQ((other >> 3) != (ORIENTATION_KEY_NOT_SET_BITS >> 3), c.second_set)
            << "key " << c.key << " kind " << c.kind;
        EXPECT_EQ(given & 7u, c.key & 7u); // bits 0-2 kept
    }
}

TEST(OrientationKeys, AtAngleAndTenths)
{
    // Halves round away from zero, 24.5 to 25 and -24.5 to -25, and a value too large for the type
    // saturates instead of overflowing.
    EXPECT_EQ(angle_to_tenths(2.45), 25);
    EXPECT_EQ(angle_to_tenths(-2.45), -25);
    EXPECT_EQ(angle_to_tenths(0.04), 0);
    EXPECT_EQ(angle_to_tenths(1e300), INT32_MAX);

    key_list_t list = {nullptr, 0, 0};
    ASSERT_TRUE(orientation_keys_at_angle(1, 1, 37.0, &list));
    ASSERT_EQ(list.count, 4);
    EXPECT_EQ(list.items[0], make_orientation_key(0, 0, 370));
    EXPECT_EQ(list.items[1], make_orientation_key(1, 0, 370));
    EXPECT_EQ(list.items[2], make_orientation_key(0, 1, 370));
    EXPECT_EQ(list.items[3], make_orientation_key(1, 1, 370));
    // The list still holds four keys here; a count of 2 afterwards shows that the call replaces
    // the contents instead of appending.
    ASSERT_TRUE(orientation_keys_at_angle(0, 1, 37.0, &list));
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items[1], make_orientation_key(0, 1, 370));

    // One key is already in the list and 8 is new, so the merge goes from 2 to 3 keys, not 4.
    key_list_t other = {nullptr, 0, 0};
    ASSERT_TRUE(key_list_push(&other, make_orientation_key(0, 1, 370)));
    ASSERT_TRUE(key_list_push(&other, 8));
    ASSERT_TRUE(key_list_merge(&list, &other));
    EXPECT_EQ(list.count, 3);
    EXPECT_TRUE(key_list_contains(&list, 8));
    key_list_free(&list);
    key_list_free(&other);
}

} // namespace
