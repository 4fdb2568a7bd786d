// The closed figure, as much of it as the points and shortcuts need: its point list.
#ifndef COMMON_GEOMETRY_FIGURA_H
#define COMMON_GEOMETRY_FIGURA_H

#include "punct.h"

#include <vector>

class SFigura
{
  public:
    SFigura() = default;
    ~SFigura()
    {
        for (SPunct *p : listaPuncte) {
            delete p;
        }
    }
    SFigura(const SFigura &) = delete;
    SFigura &operator=(const SFigura &) = delete;

    // The outline's points, owned.
    std::vector<SPunct *> listaPuncte;
};

#endif
