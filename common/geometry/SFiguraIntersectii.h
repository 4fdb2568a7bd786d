// The places where the outlines of two figures, each at its own placement, cross: the edges that
// meet there, how far along each edge, and whether each outline passes into the other. The
// intersection area and the geometric score of two pieces walk these records.
#ifndef COMMON_GEOMETRY_SFIGURAINTERSECTII_H
#define COMMON_GEOMETRY_SFIGURAINTERSECTII_H

#include "lista.h"

#include <cstdint>

class SFigura;

class SIntersectieFiguri
{
  public:
    // The crossing in the common frame.
    int32_t x = 0;
    int32_t y = 0;
    // Edge i of a figure runs from its point i to point i + 1 (the last to point 0).
    int32_t indicePrima = 0;
    int32_t indiceADoua = 0;
    // Squared distances from each edge's start (placed) to the crossing; two records at the same
    // place are one apart so that sorting keeps them in the order the search gave them.
    int64_t distantaPrima = 0;
    int64_t distantaADoua = 0;
    // Whether the first figure's edge goes on inside the second figure here, and the other way
    // round. The intersection area also uses the second flag as a visited mark.
    bool intraPrima = false;
    bool intraADoua = false;
};

// Appends to lista, which owns the records (the caller frees them), the crossings of the first
// figure placed at (ax, ay) with the second placed at (bx, by). Both figures keep their edge data
// current (InitMembriSPunctIntersectie) and are only read, so searches may run on several threads
// at once over the same figures as long as each has its own list.
void CautaIntersectii(const SFigura *prima, const SFigura *aDoua, int ax, int ay, int bx, int by,
                      TLista<SIntersectieFiguri> *lista);
// The same records; the in-line tests read the edges' stored boxes, and a vertex of the first
// figure that is also a vertex of the second is taken as lying on the second's edge.
void CautaIntersectiiRapid(const SFigura *prima, const SFigura *aDoua, int ax, int ay, int bx,
                           int by, TLista<SIntersectieFiguri> *lista);

// The two orders of the walk: by edge of the first figure, then along it; by edge of the second
// figure, then along it.
bool InainteDupaPrima(const SIntersectieFiguri *a, const SIntersectieFiguri *b);
bool InainteDupaADoua(const SIntersectieFiguri *a, const SIntersectieFiguri *b);
void SorteazaDupaPrima(TLista<SIntersectieFiguri> *lista);
void SorteazaDupaADoua(TLista<SIntersectieFiguri> *lista);

#endif
