/*
 * Exact fractions of 64-bit integers: comparison by 128-bit cross products and the small
 * predicates that the crossing tests apply to edge parameters.
 */
#include "fraction.h"

typedef unsigned __int128 u128;

void clib_mul_u64_wide(clib_u128_t *out, uint64_t a, uint64_t b)
{
    const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32;
    const uint64_t b0 = b & 0xffffffffu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;

    /* Each partial product is below 2^64, and so is every column sum with its carry. */
    uint64_t column = p00 >> 32;
    column += p01 & 0xffffffffu;
    column += p10 & 0xffffffffu;
    out->words[0] = (uint32_t)p00;
    out->words[1] = (uint32_t)column;
    column = (column >> 32) + (p01 >> 32) + (p10 >> 32) + (p11 & 0xffffffffu);
    out->words[2] = (uint32_t)column;
    column = (column >> 32) + (p11 >> 32);
    out->words[3] = (uint32_t)column;
}

int clib_u128_compare(const clib_u128_t *x, const clib_u128_t *y)
{
    for (int i = 3; i >= 0; i--) {
        if (x->words[i] < y->words[i])
            return 1;
        if (x->words[i] > y->words[i])
            return -1;
    }
    return 0;
}

/* Compares the magnitudes fn/fd and gn/gd: +1, -1 or 0. */
static int magnitude_compare(uint64_t fn, uint64_t fd, uint64_t gn, uint64_t gd)
{
    if (fn == 0)
        return gn == 0 ? 0 : -1;
    if (gn == 0)
        return 1;
    if (fn == gn && fd == gd)
        return 0;
    const u128 left = (u128)fn * gd;
    const u128 right = (u128)fd * gn;
    return left > right ? 1 : (left < right ? -1 : 0);
}

int clib_ufraction_compare(const clib_ufraction_t *f, const clib_ufraction_t *g)
{
    return magnitude_compare(f->num, f->den, g->num, g->den);
}

/* |v| as an unsigned value; exact for INT64_MIN as well. */
static uint64_t magnitude(int64_t v)
{
    return v < 0 ? 0 - (uint64_t)v : (uint64_t)v;
}

int clib_fraction_compare(const fraction_t *f, const fraction_t *g)
{
    const int f_negative = f->num != 0 && ((f->num < 0) != (f->den < 0));
    const int g_negative = g->num != 0 && ((g->num < 0) != (g->den < 0));
    if (f_negative && !g_negative)
        return -1;
    if (!f_negative && g_negative)
        return 1;
    const int c = magnitude_compare(magnitude(f->num), magnitude(f->den), magnitude(g->num),
                                    magnitude(g->den));
    return f_negative ? -c : c;
}

int fraction_at_or_past_end(const fraction_t *f)
{
    return f->den > 0 ? f->num >= f->den : f->num <= f->den;
}

int fraction_at_or_before_start(const fraction_t *f)
{
    return f->num == 0 || ((f->num > 0) != (f->den > 0));
}

int fraction_is_one(const fraction_t *f)
{
    return f->num == f->den;
}

int fraction_outside_unit(const fraction_t *f)
{
    if (f->num == 0)
        return 0;
    if ((f->num > 0) != (f->den > 0))
        return 1;
    return magnitude(f->num) > magnitude(f->den);
}

int fraction_same_sign(const fraction_t *f)
{
    return (f->num > 0 && f->den > 0) || (f->num <= 0 && f->den <= 0);
}

void fraction_abs(fraction_t *f)
{
    if (f->num > 0 && f->den < 0) {
        /* INT64_MIN has no positive twin; halving both parts keeps the value close enough. */
        if (f->den == INT64_MIN) {
            f->den /= 2;
            f->num /= 2;
        }
        f->den = -f->den;
    } else if (f->num < 0 && f->den > 0) {
        f->den = -f->den;
    }
}

/* Shifts the magnitude of v right by `shift`, keeping its sign; a non-zero value stays
 * non-zero. */
static int64_t shift_keep_sign(__int128 v, int shift)
{
    if (v == 0)
        return 0;
    const int negative = v < 0;
    u128 m = negative ? (u128)0 - (u128)v : (u128)v;
    m >>= shift;
    if (m == 0)
        m = 1;
    return negative ? -(int64_t)m : (int64_t)m;
}

void fraction_from_wide(fraction_t *out, __int128 num, __int128 den)
{
    const __int128 limit = (__int128)INT64_MAX;
    int shift = 0;
    while ((num >> shift) > limit || (num >> shift) < -limit || (den >> shift) > limit ||
           (den >> shift) < -limit)
        shift++;
    out->num = shift_keep_sign(num, shift);
    out->den = shift_keep_sign(den, shift);
}
