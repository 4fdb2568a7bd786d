// How a piece's outline is grown for nesting: by four fixed distances, or edge by edge.
#ifndef COMMON_GEOMETRY_SINFODISTANTAPIESE_H
#define COMMON_GEOMETRY_SINFODISTANTAPIESE_H

#include <cstdint>
#include <vector>

using INTVECTOR = std::vector<int32_t>;
using DOUBLEVECTOR = std::vector<double>;

class SInfoDistantaPiese
{
  public:
    SInfoDistantaPiese()
    {
        distanteMuchii.reserve(4);
    }
    // Growth by the four fixed distances, in thousandths.
    SInfoDistantaPiese(int orizontala1, int orizontala2, int verticala1, int verticala2)
        : distantaOrizontala1(orizontala1), distantaOrizontala2(orizontala2),
          distantaVerticala1(verticala1), distantaVerticala2(verticala2)
    {
        distanteMuchii.reserve(4);
    }
    SInfoDistantaPiese(const SInfoDistantaPiese &) = default;
    SInfoDistantaPiese &operator=(const SInfoDistantaPiese &) = default;

    // 1: growth by the four distances; any other value: edge by edge.
    uint8_t mod = 1;
    int32_t distantaOrizontala1 = 0;
    int32_t distantaOrizontala2 = 0;
    int32_t distantaVerticala1 = 0;
    int32_t distantaVerticala2 = 0;
    INTVECTOR distanteMuchii;
    bool inchidere = true;
};

#endif
