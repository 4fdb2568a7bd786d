// Exact integer helpers of the geometry: coordinate differences in 64 bits, their products in 128
// bits (a product of two 33-bit differences needs 66), the one round-half-up of the library, the
// distance in extended precision and the saturating conversion of a double to a coordinate.
#ifndef COMMON_GEOMETRY_EXACT_H
#define COMMON_GEOMETRY_EXACT_H

#include <cmath>
#include <cstdint>
#include <limits>

namespace exact
{

using int128 = __int128;

inline int64_t Dif(int32_t a, int32_t b)
{
    return static_cast<int64_t>(a) - b;
}

inline int128 Produs(int64_t a, int64_t b)
{
    return static_cast<int128>(a) * b;
}

inline int Semn(int128 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The sign of (x2 - x1)(y3 - y1) - (y2 - y1)(x3 - x1): +1 when (x3, y3) lies left of the
// directed line from (x1, y1) to (x2, y2), exact for any 32-bit coordinates.
inline int Cotitura(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3)
{
    return Semn(Produs(Dif(x2, x1), Dif(y3, y1)) - Produs(Dif(y2, y1), Dif(x3, x1)));
}

// floor(v) + 1 when the fraction is at least one half, else floor(v).
inline double RotunjesteLaIntreg(double v)
{
    double f = std::floor(v);
    return v - f >= 0.5 ? f + 1 : f;
}

// Truncation toward zero saturated to 32 bits; NaN gives 0.
inline int32_t IntregSaturat(double v)
{
    v = std::trunc(v);
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

// Round half up, saturated to 32 bits.
inline int32_t RotunjitSaturat(double v)
{
    return IntregSaturat(RotunjesteLaIntreg(v));
}

// 0 for points within 1 on both axes, else the Euclidean distance computed in long double.
inline double Distanta(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    const int64_t dx = Dif(ax, bx);
    const int64_t dy = Dif(ay, by);
    if (dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1) {
        return 0;
    }
    const long double lx = static_cast<long double>(dx);
    const long double ly = static_cast<long double>(dy);
    return static_cast<double>(std::sqrt(lx * lx + ly * ly));
}

} // namespace exact

#endif
