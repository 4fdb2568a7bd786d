/*
 * Exact fractions of 64-bit integers.
 *
 * A position along an edge stays a fraction until a point has to be produced, so that two
 * crossings on one edge are ordered without rounding. Fractions are never reduced: 1/3 and 2/6
 * compare equal through their cross products, which are taken in 128 bits.
 */
#ifndef QRV_FRACTION_H
#define QRV_FRACTION_H

#include <stdint.h>

/* t = num / den. The sign is the sign of num times the sign of den; a zero num is not negative. */
typedef struct fraction_t {
    int64_t num;
    int64_t den;
} fraction_t;

/* The unsigned twin, for magnitudes (squared distances, lengths along a walk). */
typedef struct clib_ufraction_t {
    uint64_t num;
    uint64_t den;
} clib_ufraction_t;

/* A 128-bit unsigned value as four 32-bit words, least significant first. */
typedef struct clib_u128_t {
    uint32_t words[4];
} clib_u128_t;

/* out = a * b exactly. */
void clib_mul_u64_wide(clib_u128_t *out, uint64_t a, uint64_t b);

/* +1 when x < y, -1 when x > y, 0 when equal, word by word from the most significant (note the
 * sense: +1 means x is the smaller). */
int clib_u128_compare(const clib_u128_t *x, const clib_u128_t *y);

/* +1 when f > g, -1 when f < g, 0 when equal. Denominators are expected to be non-zero; a zero
 * one makes a non-zero numerator compare as larger than any finite value. */
int clib_ufraction_compare(const clib_ufraction_t *f, const clib_ufraction_t *g);

/* The same for signed fractions; a negative denominator flips the sign (denominators as
 * above). */
int clib_fraction_compare(const fraction_t *f, const fraction_t *g);

/* 1 when t >= 1: num >= den for den > 0, num <= den for den <= 0. */
int fraction_at_or_past_end(const fraction_t *f);

/* 1 when t <= 0: num is 0, or num and den lie on different sides of 0 (num > 0 against
 * den > 0). */
int fraction_at_or_before_start(const fraction_t *f);

/* 1 when num equals den (the very end, written the way the crossing tests write it). */
int fraction_is_one(const fraction_t *f);

/* 1 when t < 0 or t > 1; 0 for num = 0 and for 0 < t <= 1. */
int fraction_outside_unit(const fraction_t *f);

/* 1 when num > 0 and den > 0, or num <= 0 and den <= 0. */
int fraction_same_sign(const fraction_t *f);

/* Gives den the sign of num, so that the value becomes |t| (num = 0 is left unchanged). */
void fraction_abs(fraction_t *f);

/* Stores the exact quotient num / den, computed in 128 bits, into a 64-bit fraction. When either
 * part does not fit, both are shifted right by the same amount (magnitudes, signs kept), so that
 * equal parts stay equal, a zero numerator stays zero and a non-zero part never becomes zero:
 * the value keeps about 62 significant bits. Only cross products of coordinate differences at
 * the very edge of the coordinate range need this. */
void fraction_from_wide(fraction_t *out, __int128 num, __int128 den);

#endif
