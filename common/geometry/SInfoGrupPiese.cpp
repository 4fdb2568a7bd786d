/*
 * Serves two shared default records; the group one fetches the distance one, whichever is asked
 * first.
 */
#include "SInfoGrupPiese.h"

const SInfoDistantaPiese &InfoDistantaImplicita()
{
    static const SInfoDistantaPiese implicit(0, 0, 0, 0);
    return implicit;
}

const SInfoGrupPiese &InfoGrupImplicit()
{
    static const SInfoGrupPiese implicit(-1, InfoDistantaImplicita(), false);
    return implicit;
}
