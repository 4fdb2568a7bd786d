#include "OstivaRecords.h"

#include <cmath>
#include <limits>

namespace QRV {

int engineMatchType(int documentType)
{
    static const int codes[] = {2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    if (documentType < 0 || documentType >= static_cast<int>(sizeof(codes) / sizeof(codes[0])))
        return 10;
    return codes[documentType];
}

template <typename T> static T truncateClamped(double value)
{
    if (std::isnan(value))
        return 0;
    // The bounds are compared as doubles; the upper one rounds up to a power of two, so the
    // comparison is strict there.
    if (value <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (value >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

int truncateToInt(double value)
{
    return truncateClamped<int>(value);
}

long long truncateToInt64(double value)
{
    return truncateClamped<long long>(value);
}

} // namespace QRV
