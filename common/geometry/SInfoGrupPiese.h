// A group of pieces and the distances their outlines are grown by for nesting.
#ifndef COMMON_GEOMETRY_SINFOGRUPPIESE_H
#define COMMON_GEOMETRY_SINFOGRUPPIESE_H

#include "SInfoDistantaPiese.h"

class SInfoGrupPiese
{
  public:
    // Holds its own copy of d, per-edge distances included.
    SInfoGrupPiese(int grup, const SInfoDistantaPiese &d, bool indicator)
        : grup(grup), distante(d), indicator(indicator)
    {
    }

    int grup;
    SInfoDistantaPiese distante;
    bool indicator;
};

// The library's default records, built on first use and kept to the end of the program: the four
// distances 0, and group -1 with those distances and the flag off.
const SInfoDistantaPiese &InfoDistantaImplicita();
const SInfoGrupPiese &InfoGrupImplicit();

#endif
