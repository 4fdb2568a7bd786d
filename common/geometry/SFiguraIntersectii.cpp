#include "SFiguraIntersectii.h"

#include "SFigura.h"
#include "exact.h"
#include "message_box.h"
#include "translate.h"

#include <algorithm>
#include <limits>

namespace
{

using exact::int128;

// A placed point: a 32-bit coordinate plus the difference of two 32-bit placements needs 34 bits.
// Everything the search keeps is local, so searches on several threads share nothing but the
// figures they read.
struct Punct64 {
    int64_t x;
    int64_t y;
    bool operator==(const Punct64 &o) const
    {
        return x == o.x && y == o.y;
    }
};

struct Cutie {
    int64_t minX;
    int64_t minY;
    int64_t maxX;
    int64_t maxY;
};

bool SeSuprapun(const Cutie &a, const Cutie &b)
{
    return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

// The turn sign of a, b, c: +1 when a -> b -> c turns left. Differences of placed points take 35
// bits, so their products are taken in 128.
int Orientare(const Punct64 &a, const Punct64 &b, const Punct64 &c)
{
    return exact::Semn(static_cast<int128>(a.x - b.x) * (b.y - c.y) -
                       static_cast<int128>(a.y - b.y) * (b.x - c.x));
}

// In the closed box but not at its corner b: a crossing at an edge's end belongs to the edge
// that starts there.
bool InCutie(const Punct64 &x, const Cutie &c, const Punct64 &b)
{
    return c.minX <= x.x && x.x <= c.maxX && c.minY <= x.y && x.y <= c.maxY && !(x == b);
}

Cutie CutieDin(const Punct64 &a, const Punct64 &b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

bool InCutie(const Punct64 &x, const Punct64 &a, const Punct64 &b)
{
    return InCutie(x, CutieDin(a, b), b);
}

// floor(a / b) for b > 0.
int128 Podea(int128 a, int128 b)
{
    int128 q = a / b;
    if (a % b != 0 && a < 0) {
        q--;
    }
    return q;
}

int64_t Saturat64(int128 v)
{
    if (v > std::numeric_limits<int64_t>::max()) {
        return std::numeric_limits<int64_t>::max();
    }
    if (v < std::numeric_limits<int64_t>::min()) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(v);
}

int32_t Saturat32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int64_t DistantaPatrat(const Punct64 &a, const Punct64 &b)
{
    const int128 dx = a.x - b.x;
    const int128 dy = a.y - b.y;
    return Saturat64(dx * dx + dy * dy);
}

// The crossing of the lines through p1, p2 and q1, q2, rounded half up, computed exactly: the
// crossing is x = p1 + (p2 - p1) * num / den with the two cross products num and den, each under
// 2^70, so that every product below stays under 2^106. False for parallel lines.
bool Incrucisare(const Punct64 &p1, const Punct64 &p2, const Punct64 &q1, const Punct64 &q2,
                 Punct64 &x)
{
    const int128 dpx = p2.x - p1.x, dpy = p2.y - p1.y;
    const int128 dqx = q2.x - q1.x, dqy = q2.y - q1.y;
    int128 den = dpx * dqy - dpy * dqx;
    if (den == 0) {
        return false;
    }
    int128 num = static_cast<int128>(q1.x - p1.x) * dqy - static_cast<int128>(q1.y - p1.y) * dqx;
    if (den < 0) {
        den = -den;
        num = -num;
    }
    // floor(v + 1/2) with v = (p1 * den + dp * num) / den.
    x.x = static_cast<int64_t>(Podea(2 * (p1.x * den + dpx * num) + den, 2 * den));
    x.y = static_cast<int64_t>(Podea(2 * (p1.y * den + dpy * num) + den, 2 * den));
    return true;
}

// An edge with its previous point and its box, in the second figure's frame.
struct Muchie {
    Punct64 anterior;
    Punct64 p1;
    Punct64 p2;
    Cutie cutie;
};

struct Clasificare {
    bool cruce = false;
    Punct64 punct{0, 0};
    bool intraPrima = false;
    bool intraADoua = false;
    // A second crossing of the same edge pair (edges in line).
    bool aDoua = false;
    Punct64 punct2{0, 0};
    bool intraPrima2 = false;
    bool intraADoua2 = false;
};

// Where a vertex of one outline lies on the other's edge: whether the outline that goes on from
// the vertex (to the side urmator, the turn sign of its next point against the other edge) enters
// the other one, from u, the side of the vertex's previous point against the other edge, and v,
// the turn at the vertex. False when the outline only touches the edge there.
bool IntraLaVarf(int urmator, int u, int v, bool &intra)
{
    if (v == 0 && u == urmator) {
        return false;
    }
    intra = urmator == 1 ? (v == -1 && u != -1) : (v == -1 || u != -1);
    return true;
}

// The edge pair A (first figure) and B (second figure). rapid: the in-line tests read the edges'
// stored boxes, and a shared vertex is taken as the first figure's vertex on the second's edge.
Clasificare Clasifica(const Muchie &a, const Muchie &b, bool rapid)
{
    Clasificare r;
    const Punct64 &p1 = a.p1, &p2 = a.p2, &pAnt = a.anterior;
    const Punct64 &q1 = b.p1, &q2 = b.p2, &qAnt = b.anterior;
    const int sQ1 = Orientare(q1, p1, p2);
    const int sQ2 = Orientare(q2, p1, p2);
    if (sQ1 * sQ2 > 0) {
        return r;
    }
    if (sQ1 != 0 || sQ2 != 0) {
        const int sP1 = Orientare(p1, q1, q2);
        const int sP2 = Orientare(p2, q1, q2);
        if (sP1 * sP2 > 0 || sQ2 == 0 || sP2 == 0) {
            return r;
        }
        if (!Incrucisare(p1, p2, q1, q2, r.punct)) {
            // Lines that reach here are never parallel: the sides of the ends say so.
            if (!rapid) {
                platform::MessageBox(TranslateComponents(275, nullptr),
                                     TranslateComponents(276, nullptr), platform::MB_OK);
            }
            return r;
        }
        if (sP1 != 0 && sQ1 != 0) {
            r.intraPrima = sP2 == 1;
            r.intraADoua = sQ2 == 1;
        } else if (sP1 != 0) {
            r.intraADoua = sQ2 == 1;
            if (!IntraLaVarf(sQ2, Orientare(qAnt, p1, p2), Orientare(qAnt, q1, q2), r.intraPrima)) {
                return r;
            }
        } else if (sQ1 != 0 || rapid) {
            r.intraPrima = sP2 == 1;
            if (!IntraLaVarf(sP2, Orientare(pAnt, q1, q2), Orientare(pAnt, p1, p2), r.intraADoua)) {
                return r;
            }
        } else {
            if (!IntraLaVarf(sQ2, Orientare(qAnt, p1, p2), Orientare(qAnt, q1, q2), r.intraPrima) ||
                !IntraLaVarf(sP2, Orientare(pAnt, q1, q2), Orientare(pAnt, p1, p2), r.intraADoua)) {
                return r;
            }
        }
        r.cruce = true;
        return r;
    }

    // In line. A first edge of no length is in line with every edge; off the second edge's line
    // its point touches nothing.
    if (p1 == p2 && Orientare(p1, q1, q2) != 0) {
        return r;
    }
    auto inA = [&](const Punct64 &x) {
        return rapid ? InCutie(x, a.cutie, p2) : InCutie(x, p1, p2);
    };
    auto inB = [&](const Punct64 &x) {
        return rapid ? InCutie(x, b.cutie, q2) : InCutie(x, q1, q2);
    };
    const auto qAntIntra = [&] { return Orientare(qAnt, p1, p2) != -1; };
    const auto pAntIntra = [&] { return Orientare(pAnt, q1, q2) != -1; };
    if (p1 == q1) {
        r.punct = p1;
        if (!InCutie(p1, p2, q2)) {
            r.intraPrima = true;
            r.intraADoua = true;
        } else {
            r.intraPrima = qAntIntra();
            r.intraADoua = pAntIntra();
        }
    } else if (inA(q1)) {
        r.punct = q1;
        r.intraADoua = true;
        if (InCutie(q1, p1, q2)) {
            r.intraPrima = true;
        } else {
            if (inB(p1)) {
                r.aDoua = true;
                r.punct2 = p1;
                r.intraPrima2 = true;
                r.intraADoua2 = pAntIntra();
            }
            r.intraPrima = qAntIntra();
        }
    } else if (inB(p1)) {
        r.punct = p1;
        r.intraPrima = true;
        if (InCutie(p1, q1, p2)) {
            r.intraADoua = true;
        } else {
            if (inA(q1)) {
                r.aDoua = true;
                r.punct2 = q1;
                r.intraPrima2 = qAntIntra();
                r.intraADoua2 = true;
            }
            r.intraADoua = pAntIntra();
        }
    } else {
        return r;
    }
    r.cruce = true;
    return r;
}

Punct64 Plasat(const SPunct *p, int64_t dx, int64_t dy)
{
    return {p->x + dx, p->y + dy};
}

Cutie CutieMuchie(const SPunct *p, int64_t dx, int64_t dy)
{
    return {p->minX + dx, p->minY + dy, p->maxX + dx, p->maxY + dy};
}

SIntersectieFiguri *Inregistrare(const Punct64 &x, int i, int j, const Punct64 &p1,
                                 const Punct64 &q1, bool intraPrima, bool intraADoua, int64_t bx,
                                 int64_t by)
{
    auto *r = new SIntersectieFiguri();
    r->x = Saturat32(x.x + bx);
    r->y = Saturat32(x.y + by);
    r->indicePrima = i;
    r->indiceADoua = j;
    r->distantaPrima = DistantaPatrat(p1, x);
    r->distantaADoua = DistantaPatrat(q1, x);
    r->intraPrima = intraPrima;
    r->intraADoua = intraADoua;
    return r;
}

int64_t Plus(int64_t v, int d)
{
    if (d > 0 && v == std::numeric_limits<int64_t>::max()) {
        return v;
    }
    if (d < 0 && v == std::numeric_limits<int64_t>::min()) {
        return v;
    }
    return v + d;
}

// A crossing at the place of the last record: the walk must meet the two in a fixed order once
// the list is sorted, so the one whose second outline goes in comes after.
void Adauga(TLista<SIntersectieFiguri> *lista, SIntersectieFiguri *r)
{
    const int n = lista->Count();
    if (n > 0) {
        const SIntersectieFiguri *ultima = lista->Get(n - 1);
        if (ultima->x == r->x && ultima->y == r->y) {
            const int d = r->intraADoua ? 1 : -1;
            r->distantaPrima = Plus(r->distantaPrima, d);
            r->distantaADoua = Plus(r->distantaADoua, d);
            if (r->intraADoua) {
                lista->Add(r);
            } else {
                lista->Insert(n - 1, r);
            }
            return;
        }
    }
    lista->Add(r);
}

void Cauta(const SFigura *prima, const SFigura *aDoua, int ax, int ay, int bx, int by,
           TLista<SIntersectieFiguri> *lista, bool rapid)
{
    if (prima == nullptr || aDoua == nullptr || lista == nullptr) {
        return;
    }
    const int n1 = prima->GetNrPuncte();
    const int n2 = aDoua->GetNrPuncte();
    // Corners exist once a figure has points built into segments.
    if (n1 == 0 || n2 == 0 || prima->coltMinim == nullptr || prima->coltMaxim == nullptr ||
        aDoua->coltMinim == nullptr || aDoua->coltMaxim == nullptr) {
        return;
    }
    // The first figure is carried into the second's frame.
    const int64_t dx = static_cast<int64_t>(ax) - bx;
    const int64_t dy = static_cast<int64_t>(ay) - by;
    const Cutie cutie1{prima->coltMinim->x + dx, prima->coltMinim->y + dy, prima->coltMaxim->x + dx,
                       prima->coltMaxim->y + dy};
    const Cutie cutie2{aDoua->coltMinim->x, aDoua->coltMinim->y, aDoua->coltMaxim->x,
                       aDoua->coltMaxim->y};
    if (!SeSuprapun(cutie1, cutie2)) {
        return;
    }
    const TLista<SPunct> &puncte1 = *prima->listaPuncte;
    const TLista<SPunct> &puncte2 = *aDoua->listaPuncte;
    for (int i = 0; i < n1; i++) {
        const SPunct *p = puncte1.Get(i);
        Muchie a;
        a.cutie = CutieMuchie(p, dx, dy);
        if (!SeSuprapun(a.cutie, cutie2)) {
            continue;
        }
        a.anterior = Plasat(puncte1.Get(i == 0 ? n1 - 1 : i - 1), dx, dy);
        a.p1 = Plasat(p, dx, dy);
        a.p2 = Plasat(puncte1.Get(i == n1 - 1 ? 0 : i + 1), dx, dy);
        for (int j = 0; j < n2; j++) {
            const SPunct *q = puncte2.Get(j);
            Muchie b;
            b.cutie = CutieMuchie(q, 0, 0);
            if (!SeSuprapun(a.cutie, b.cutie)) {
                continue;
            }
            b.anterior = Plasat(puncte2.Get(j == 0 ? n2 - 1 : j - 1), 0, 0);
            b.p1 = Plasat(q, 0, 0);
            b.p2 = Plasat(puncte2.Get(j == n2 - 1 ? 0 : j + 1), 0, 0);
            const Clasificare c = Clasifica(a, b, rapid);
            if (!c.cruce) {
                continue;
            }
            Adauga(lista,
                   Inregistrare(c.punct, i, j, a.p1, b.p1, c.intraPrima, c.intraADoua, bx, by));
            if (c.aDoua) {
                lista->Add(
                    Inregistrare(c.punct2, i, j, a.p1, b.p1, c.intraPrima2, c.intraADoua2, bx, by));
            }
        }
    }
}

} // namespace

void CautaIntersectii(const SFigura *prima, const SFigura *aDoua, int ax, int ay, int bx, int by,
                      TLista<SIntersectieFiguri> *lista)
{
    Cauta(prima, aDoua, ax, ay, bx, by, lista, false);
}

void CautaIntersectiiRapid(const SFigura *prima, const SFigura *aDoua, int ax, int ay, int bx,
                           int by, TLista<SIntersectieFiguri> *lista)
{
    Cauta(prima, aDoua, ax, ay, bx, by, lista, true);
}

bool InainteDupaPrima(const SIntersectieFiguri *a, const SIntersectieFiguri *b)
{
    if (a->indicePrima != b->indicePrima) {
        return a->indicePrima < b->indicePrima;
    }
    return a->distantaPrima < b->distantaPrima;
}

bool InainteDupaADoua(const SIntersectieFiguri *a, const SIntersectieFiguri *b)
{
    if (a->indiceADoua != b->indiceADoua) {
        return a->indiceADoua < b->indiceADoua;
    }
    return a->distantaADoua < b->distantaADoua;
}

void SorteazaDupaPrima(TLista<SIntersectieFiguri> *lista)
{
    lista->Sort(InainteDupaPrima);
}

void SorteazaDupaADoua(TLista<SIntersectieFiguri> *lista)
{
    lista->Sort(InainteDupaADoua);
}
