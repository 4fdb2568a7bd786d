#include "SFigura.h"
#include "exact.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{

// A crossing of the scan line: how far from the line's start, and where.
struct Trecere {
    int64_t distanta;
    int32_t pozitie;
};

// The coordinate across the scan line (y for a horizontal line) and the one along it.
int64_t Peste(const SPunct *p, bool vertical)
{
    return vertical ? p->x : p->y;
}

int32_t De_a_lungul(const SPunct *p, bool vertical)
{
    return vertical ? p->y : p->x;
}

// floor(a / b) for b > 0.
exact::int128 ImpartireInJos(exact::int128 a, exact::int128 b)
{
    exact::int128 q = a / b;
    if (a % b != 0 && a < 0) {
        q--;
    }
    return q;
}

// Where the edge a-b, whose ends lie on either side of the line at c, crosses it, rounded half
// up. Done on the exact fraction: through slope and intercept in doubles a long, nearly flat edge
// far from the origin lands tens of units away.
int32_t PozitiaTrecerii(const SPunct *a, const SPunct *b, int32_t c, bool vertical)
{
    exact::int128 u1 = Peste(a, vertical), u2 = Peste(b, vertical);
    exact::int128 v1 = De_a_lungul(a, vertical), v2 = De_a_lungul(b, vertical);
    exact::int128 numitor = u2 - u1;
    exact::int128 numarator = v1 * numitor + (c - u1) * (v2 - v1);
    if (numitor < 0) {
        numitor = -numitor;
        numarator = -numarator;
    }
    // Between two 32-bit ends, so it fits.
    return static_cast<int32_t>(ImpartireInJos(2 * numarator + numitor, 2 * numitor));
}

} // namespace

TLista<int32_t> *SFigura::GetPerechiIntrareIesire(int32_t c, bool vertical)
{
    auto *rezultat = new TLista<int32_t>();
    const int m = listaSegmente == nullptr ? 0 : listaSegmente->Count();
    if (m == 0 || coltMinim == nullptr || coltMinim->x == SantinelaMinim) {
        return rezultat;
    }
    const int64_t start = static_cast<int64_t>(De_a_lungul(coltMinim, vertical)) - 10000;
    auto u = [&](const SPunct *p) { return static_cast<int64_t>(c) - Peste(p, vertical); };
    std::vector<Trecere> treceri;
    for (int i = 0; i < m; i++) {
        const SSegment *s = listaSegmente->Get(i);
        int64_t u1 = u(s->p1), u2 = u(s->p2);
        int32_t pozitie;
        if (u1 == 0 && u2 == 0) {
            continue;
        }
        if (u1 != 0 && u2 != 0) {
            // Parallel to the line: the support lines do not meet.
            if (u1 == u2) {
                continue;
            }
            if ((u1 < 0) == (u2 < 0)) {
                continue;
            }
            pozitie = PozitiaTrecerii(s->p1, s->p2, c, vertical);
        } else if (u2 == 0) {
            // The vertex on the line counts by where the outline goes on from it.
            u2 = u(listaSegmente->Get((i + 1) % m)->p2);
            if (u2 == 0) {
                continue;
            }
            pozitie = De_a_lungul(s->p2, vertical);
        } else {
            u1 = u(listaSegmente->Get((i + m - 1) % m)->p1);
            if (u1 == 0) {
                continue;
            }
            pozitie = De_a_lungul(s->p1, vertical);
        }
        if ((u1 < 0) == (u2 < 0)) {
            continue;
        }
        treceri.push_back({pozitie - start, pozitie});
    }
    // Sorted, a position met twice (a vertex reached by its two edges) sits next to itself and
    // counts once, without a quadratic search on outlines that cross the line many times.
    std::sort(treceri.begin(), treceri.end(),
              [](const Trecere &a, const Trecere &b) { return a.distanta < b.distanta; });
    treceri.erase(
        std::unique(treceri.begin(), treceri.end(),
                    [](const Trecere &a, const Trecere &b) { return a.pozitie == b.pozitie; }),
        treceri.end());
    // An odd count cannot be paired into inside stretches.
    if (treceri.size() % 2 != 0) {
        return rezultat;
    }
    for (const Trecere &t : treceri) {
        rezultat->Add(new int32_t(t.pozitie));
    }
    return rezultat;
}

TLista<int32_t> *SFigura::GetPerechiIntrareIesirePeX(int32_t y)
{
    return GetPerechiIntrareIesire(y, false);
}

void SFigura::TaieOrizontal(int32_t y, bool deJos)
{
    for (SPunct *p : *listaPuncte) {
        if (deJos ? p->y < y : p->y > y) {
            p->y = y;
        }
    }
}

void SFigura::AdaugaPunctAxaSimetrie(int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                     double toleranta)
{
    // Below 0 the crossing's own point would never be close enough to a vertex, and every
    // crossing would add a point on the last one.
    if (!(toleranta >= 0)) {
        toleranta = 0;
    }
    SSegment axa;
    axa.p1->x = x1;
    axa.p1->y = y1;
    axa.p2->x = x2;
    axa.p2->y = y2;
    axa.Init();
    int treceri = 0;
    for (int i = 0; i < listaPuncte->Count(); i++) {
        const int n = listaPuncte->Count();
        SPunct *a = listaPuncte->Get(i);
        SPunct *b = listaPuncte->Get((i + 1) % n);
        SSegment muchie(a, b);
        muchie.Init();
        double x, y;
        bool inserat = false;
        if (muchie.IntersectieDrepteReale(&axa, x, y) && muchie.EstePeSegment(x, y)) {
            treceri++;
            auto *nou = new SPunct(exact::IntregSaturat(x), exact::IntregSaturat(y));
            nou->peAxa = 1;
            const double d1 = nou->Distanta(*a);
            const double d2 = nou->Distanta(*b);
            if (d1 <= toleranta && d2 <= toleranta) {
                (d1 < d2 ? a : b)->peAxa = 1;
                delete nou;
            } else if (d1 <= toleranta) {
                a->peAxa = 1;
                delete nou;
            } else if (d2 <= toleranta) {
                b->peAxa = 1;
                delete nou;
            } else {
                listaPuncte->Insert(i + 1, nou);
                inserat = true;
                // On with the edge that follows the new point's own.
                i++;
            }
        }
        if (treceri >= 2 && !inserat) {
            break;
        }
    }
    ConstruiesteSegmente(true);
}

bool SFigura::ContineInInterior(SFigura *alta)
{
    const int n = listaPuncte->Count();
    const int k = alta->listaPuncte->Count();
    if (n < 3 || k < 3) {
        return false;
    }
    if (!EsteStrictInInterior(alta->GetPunct(0))) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get((i + 1) % n);
        for (int j = 0; j < k; j++) {
            if (SegmenteSeIntersecteaza(a, b, alta->GetPunct(j), alta->GetPunct((j + 1) % k))) {
                return false;
            }
        }
    }
    // Equal figures pass the tests above only through the tolerance of the point test.
    const int64_t ariaAlta = alta->DubluAriaExacta();
    const int64_t aria = DubluAriaExacta();
    auto absolut = [](int64_t v) {
        return v == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max()
                                                        : std::llabs(v);
    };
    return absolut(ariaAlta) < absolut(aria);
}

bool SFigura::AreAutoIntersectii()
{
    const int n = listaPuncte->Count();
    for (int i = 0; i < n; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get((i + 1) % n);
        for (int t = 2; t <= n - 2; t++) {
            const int j = (i + t) % n;
            if (SegmenteSeIntersecteaza(a, b, listaPuncte->Get(j), listaPuncte->Get((j + 1) % n))) {
                return true;
            }
        }
    }
    return false;
}

SFigura *SFigura::GetCopieExacta()
{
    auto *copie = new SFigura();
    const int n = listaPuncte->Count();
    for (const SPunct *p : *listaPuncte) {
        copie->listaPuncte->Add(new SPunct(*p));
    }
    const int m = listaSegmente == nullptr ? 0 : listaSegmente->Count();
    copie->ConstruiesteSegmente(m == n);
    for (int i = 0; i < std::min(m, copie->listaSegmente->Count()); i++) {
        copie->listaSegmente->Get(i)->Marcaj = listaSegmente->Get(i)->Marcaj;
    }
    return copie;
}

void SFigura::InverseazaOrdineListaPuncte()
{
    const int n = listaPuncte->Count();
    if (n <= 1) {
        return;
    }
    for (int k = 0; k < n / 2; k++) {
        listaPuncte->Exchange(k, n - 1 - k);
    }
    // A point's distance belongs to the edge that starts at it, and the edges now run backwards.
    const int32_t primul = listaPuncte->Get(0)->distanta;
    for (int k = 0; k < n - 1; k++) {
        listaPuncte->Get(k)->distanta = listaPuncte->Get(k + 1)->distanta;
    }
    listaPuncte->Get(n - 1)->distanta = primul;
    ConstruiesteSegmente(true);
}

bool SFigura::RezervaSegmenteNula() const
{
    return std::none_of(listaPuncte->begin(), listaPuncte->end(),
                        [](const SPunct *p) { return p->distanta != 0; });
}

void SFigura::MarcheazaToatePunctele()
{
    for (SPunct *p : *listaPuncte) {
        p->marcat = true;
    }
}

void SFigura::SeteazaTipPuncteNemarcate()
{
    for (SPunct *p : *listaPuncte) {
        if (!p->marcat) {
            p->Tip = SPunct::TipPunctRezervat;
        }
    }
}

void SFigura::SeteazaPunctePicluCaRezervate()
{
    for (SPunct *p : *listaPuncte) {
        if (p->piclu != nullptr) {
            p->Tip = SPunct::TipPunctRezervat;
        }
    }
}

namespace
{

// max - min of a corner pair; 0 while the corners are the sentinels of an empty outline, whose
// difference would overflow.
int32_t Intindere(const SPunct *minim, const SPunct *maxim, bool peY)
{
    if (minim == nullptr || maxim == nullptr) {
        return 0;
    }
    const int64_t a = peY ? minim->y : minim->x;
    const int64_t b = peY ? maxim->y : maxim->x;
    if (a == SFigura::SantinelaMinim || b == SFigura::SantinelaMaxim || b < a) {
        return 0;
    }
    return static_cast<int32_t>(std::min<int64_t>(b - a, std::numeric_limits<int32_t>::max()));
}

} // namespace

int32_t SFigura::GetLungime() const
{
    return listaPuncte->Count() == 0 ? 0 : Intindere(coltMinim, coltMaxim, false);
}

int32_t SFigura::GetLatime() const
{
    return listaPuncte->Count() == 0 ? 0 : Intindere(coltMinim, coltMaxim, true);
}
