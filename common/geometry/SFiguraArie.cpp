#include "SFigura.h"

#include <climits>
#include <cmath>

double SFigura::CalculeazaAria(int xmax)
{
    // Each edge is clipped at the line x = xmax; clamping only its ends would move an oblique
    // edge that crosses the line.
    const int n = listaPuncte->Count();
    const double m = xmax;
    double suma = 0;
    for (int i = 0; i < n; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get(i == n - 1 ? 0 : i + 1);
        const double ax = a->x, ay = a->y, bx = b->x, by = b->y;
        if (ax <= m && bx <= m) {
            suma += (ax - bx) * (ay + by);
        } else if (ax <= m || bx <= m) {
            // The crossing of the edge with the line; the part beyond it runs along the line and
            // adds nothing.
            const double yc = ay + (by - ay) * (m - ax) / (bx - ax);
            if (ax <= m) {
                suma += (ax - m) * (ay + yc);
            } else {
                suma += (m - bx) * (yc + by);
            }
        }
    }
    return std::fabs(suma * 0.5);
}

double SFigura::GetAria()
{
    if (arieCache == 0) {
        arieCache = CalculeazaAria(INT_MAX);
    }
    return arieCache;
}

void SFigura::AsiguraSensOrar()
{
    const int n = listaPuncte->Count();
    double s = 0;
    for (int i = 0; i < n; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get(i == n - 1 ? 0 : i + 1);
        s += (static_cast<double>(a->x) - b->x) * (static_cast<double>(a->y) + b->y);
    }
    if (s < 0) {
        InverseazaSens();
    }
}

double SFigura::Perimetru(SPunct *de, SPunct *la)
{
    const int n = listaPuncte->Count();
    auto muchie = [this, n](int i) {
        SSegment s(listaPuncte->Get(i), listaPuncte->Get(i == n - 1 ? 0 : i + 1));
        return s.Lungime();
    };
    double suma = 0;
    if (de == nullptr && la == nullptr) {
        for (int i = 0; i < n; i++) {
            suma += muchie(i);
        }
        return suma;
    }
    // A point that is not in the figure walks past the end of the list: the list's index error.
    const int start = de == nullptr ? 0 : listaPuncte->IndexOf(de);
    const int final = la == nullptr ? n - 1 : listaPuncte->IndexOf(la);
    if (start < 0 || final < 0) {
        listaPuncte->Get(n);
    }
    for (int i = start; i != final; i = i == n - 1 ? 0 : i + 1) {
        suma += muchie(i);
    }
    return suma;
}

double SFigura::CalculeazaAriaPerimetrala(int latime)
{
    return Perimetru(nullptr, nullptr) * latime;
}

void SFigura::CurataFigura(bool)
{
    auto grila = [](int32_t v) {
        return static_cast<int32_t>(static_cast<uint32_t>(v >> exponentGrila) << exponentGrila);
    };
    for (SPunct *p : *listaPuncte) {
        p->x = grila(p->x);
        p->y = grila(p->y);
    }
    decalajReferintaX = grila(decalajReferintaX);
    decalajReferintaY = grila(decalajReferintaY);
    punctReferinta->x = grila(punctReferinta->x);
    punctReferinta->y = grila(punctReferinta->y);
    ConstruiesteSegmente(true);
}
