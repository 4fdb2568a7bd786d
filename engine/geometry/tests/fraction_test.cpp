// Exact fractions: comparison by cross products and the parameter predicates.
#include "fraction.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

fraction_t frac(int64_t num, int64_t den)
{
    fraction_t f;
    f.num = num;
    f.den = den;
    return f;
}

// Reference: the sign of f - g, as rationals in 128 bits.
int reference_compare(fraction_t f, fraction_t g)
{
    __int128 left = (__int128)f.num * g.den;
    __int128 right = (__int128)g.num * f.den;
    __int128 diff = left - right; // sign of f - g times sign(f.den g.den)
    int s = (diff > 0) - (diff < 0);
    return ((f.den < 0) != (g.den < 0)) ? -s : s;
}

struct CompareCase {
    int64_t fn, fd, gn, gd;
    int expected;
};

TEST(FractionCompare, TableOfCases)
{
    const CompareCase cases[] = {
        {0, 5, 0, 7, 0},  // zero against zero, whatever the denominators
        {0, 5, 1, 7, -1}, // zero is below a positive value
        {1, 7, 0, 5, 1},
        {1, 3, 2, 6, 0},   // equal by the cross products, never reduced
        {-1, -2, 1, 2, 0}, // two negative parts give a positive value
        {-1, 2, 1, 3, -1},
        {1, -3, -1, 2, 1},  // -1/3 lies above -1/2
        {-1, 2, -1, 3, -1}, // both negative: order inverted
        {0, -4, -1, 4, 1},  // a zero numerator is not negative
        {INT64_MAX, 1, INT64_MAX - 1, 1, 1},
        {INT64_MIN, 1, INT64_MAX, 1, -1},
        {INT64_MAX, INT64_MAX - 1, INT64_MAX - 1, INT64_MAX - 2, -1},
    };
    for (const CompareCase &c : cases) {
        const fraction_t f = frac(c.fn, c.fd), g = frac(c.gn, c.gd);
        EXPECT_EQ(clib_fraction_compare(&f, &g), c.expected)
            << c.fn << "/" << c.fd << " vs " << c.gn << "/" << c.gd;
        EXPECT_EQ(clib_fraction_compare(&g, &f), -c.expected);
    }
}

TEST(FractionCompare, AgreesWithRationalReferenceOnRandomFractions)
{
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<int64_t> wide(INT64_MIN / 2, INT64_MAX / 2);
    std::uniform_int_distribution<int64_t> narrow(-20, 20);
    for (int i = 0; i < 200000; i++) {
        // Mix small values (many ties and zeros) with full-width ones.
        auto pick = [&](bool allow_zero) {
            int64_t v = (i & 1) ? narrow(rng) : wide(rng);
            if (!allow_zero && v == 0)
                v = 1;
            return v;
        };
        const fraction_t f = frac(pick(true), pick(false)), g = frac(pick(true), pick(false));
        ASSERT_EQ(clib_fraction_compare(&f, &g), reference_compare(f, g))
            << f.num << "/" << f.den << " vs " << g.num << "/" << g.den;
    }
}

TEST(FractionCompare, UnsignedFractions)
{
    const clib_ufraction_t zero5 = {0, 5}, zero7 = {0, 7}, one7 = {1, 7}, third = {1, 3},
                           two6 = {2, 6};
    const clib_ufraction_t big = {UINT64_MAX, 3}, bigger = {UINT64_MAX, 2};
    EXPECT_EQ(clib_ufraction_compare(&zero5, &zero7), 0);
    EXPECT_EQ(clib_ufraction_compare(&zero5, &one7), -1);
    EXPECT_EQ(clib_ufraction_compare(&one7, &zero5), 1);
    EXPECT_EQ(clib_ufraction_compare(&third, &two6), 0);
    EXPECT_EQ(clib_ufraction_compare(&big, &bigger), -1);
}

TEST(WideProduct, MatchesNativeProductAndCompares)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; i++) {
        const uint64_t a = (i == 0) ? UINT64_MAX : rng(), b = (i == 0) ? UINT64_MAX : rng();
        clib_u128_t out;
        clib_mul_u64_wide(&out, a, b);
        const unsigned __int128 p = (unsigned __int128)a * b;
        for (int w = 0; w < 4; w++)
            ASSERT_EQ(out.words[w], (uint32_t)(p >> (32 * w))) << a << " * " << b;
    }
    clib_u128_t small, large;
    clib_mul_u64_wide(&small, 3, 5);
    clib_mul_u64_wide(&large, UINT64_MAX, 2);
    EXPECT_EQ(clib_u128_compare(&small, &large), 1); // +1 means the first is the smaller
    EXPECT_EQ(clib_u128_compare(&large, &small), -1);
    EXPECT_EQ(clib_u128_compare(&large, &large), 0);
}

struct UnitCase {
    int64_t num, den;
    int past_end, before_start, is_one, outside, same_sign;
};

TEST(FractionPredicates, TableOfCases)
{
    const UnitCase cases[] = {
        // num, den, >=1, <=0, ==1, outside, same sign
        {0, 5, 0, 1, 0, 0, 0},  // same sign means both positive or both not positive
        {0, -5, 0, 1, 0, 0, 1}, // den <= 0: t >= 1 reads num <= den
        {3, 4, 0, 0, 0, 0, 1},   {-3, -4, 0, 0, 0, 0, 1}, {4, 4, 1, 0, 1, 0, 1},
        {-4, -4, 1, 0, 1, 0, 1}, {5, 4, 1, 0, 0, 1, 1},   {3, -4, 0, 1, 0, 1, 0}, // negative t
        {-3, 4, 0, 1, 0, 1, 0},  {-5, -4, 1, 0, 0, 1, 1},
    };
    for (const UnitCase &c : cases) {
        const fraction_t f = frac(c.num, c.den);
        EXPECT_EQ(fraction_at_or_past_end(&f), c.past_end) << c.num << "/" << c.den;
        EXPECT_EQ(fraction_at_or_before_start(&f), c.before_start) << c.num << "/" << c.den;
        EXPECT_EQ(fraction_is_one(&f), c.is_one) << c.num << "/" << c.den;
        EXPECT_EQ(fraction_outside_unit(&f), c.outside) << c.num << "/" << c.den;
        EXPECT_EQ(fraction_same_sign(&f), c.same_sign) << c.num << "/" << c.den;
    }
}

TEST(FractionPredicates, AbsGivesTheMagnitudeWithoutChangingZero)
{
    fraction_t f = frac(3, -4), g = frac(-3, 4), h = frac(-3, -4), z = frac(0, -4);
    fraction_abs(&f);
    fraction_abs(&g);
    fraction_abs(&h);
    fraction_abs(&z);
    const fraction_t three_quarters = frac(3, 4);
    EXPECT_EQ(clib_fraction_compare(&f, &three_quarters), 0);
    EXPECT_EQ(clib_fraction_compare(&g, &three_quarters), 0);
    EXPECT_EQ(clib_fraction_compare(&h, &three_quarters), 0);
    EXPECT_EQ(z.num, 0);
    EXPECT_EQ(z.den, -4);
}

TEST(FractionFromWide, KeepsSmallValuesExactAndScalesLargeOnes)
{
    fraction_t f;
    fraction_from_wide(&f, 7, -9);
    EXPECT_EQ(f.num, 7);
    EXPECT_EQ(f.den, -9);

    const __int128 huge = (__int128)INT64_MAX * 3;
    fraction_from_wide(&f, huge, huge); // equal parts stay equal
    EXPECT_EQ(f.num, f.den);
    EXPECT_TRUE(fraction_is_one(&f));

    fraction_from_wide(&f, 0, -huge); // zero stays zero, the sign of the other part stays
    EXPECT_EQ(f.num, 0);
    EXPECT_LT(f.den, 0);

    fraction_from_wide(&f, 1, huge); // a tiny non-zero value does not become zero
    EXPECT_NE(f.num, 0);
    EXPECT_GT(f.den, 0);

    fraction_from_wide(&f, -huge / 3, huge); // about -1/3
    EXPECT_NEAR((double)f.num / (double)f.den, -1.0 / 3.0, 1e-15);
}

} // namespace
