/*
 * Computes the exception's detail text and its combined type, scaling the secondary below 1.
 */
#include "evarnel.h"

std::string EVarnel::GetDetalii() const
{
    return Detalii.empty() ? Message : Detalii;
}

double EVarnel::GetTip() const
{
    double x = TipSecundar;
    while (x >= 1) {
        x *= 0.1;
    }
    return TipPrincipal + x;
}
