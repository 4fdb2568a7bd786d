// The union of figures lying side by side: their common outer outline, traced over a bucket of
// their segments split where they touch, and the rectangles around all of them.
#include "SFiguraUnire.h"

#include "exact.h"

#include <algorithm>
#include <cmath>
#include <vector>

using exact::Dif;
using exact::int128;
using exact::Produs;

namespace
{

// A point of one figure this near a segment of another splits it.
const double DistantaTaiere = 2000;
// Pieces of a split segment this short (squared) are left out.
const int128 PiesaMinima2 = 10000;
// Ends this near (squared) continue each other; those this close are preferred.
const int128 Aproape2 = 16000000;
const int128 Apropiat2 = 1000000;
// A far end this near the walked segment's line continues it straight ahead or back.
const double ToleantaInLinie = 500;
const double Latime = 500;

int128 Distanta2(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    return Produs(Dif(ax, bx), Dif(ax, bx)) + Produs(Dif(ay, by), Dif(ay, by));
}

int128 Distanta2(const SPunct *a, const SPunct *b)
{
    return Distanta2(a->x, a->y, b->x, b->y);
}

int128 Lungime2(const SSegment *s)
{
    return Distanta2(s->p1, s->p2);
}

// A bucket segment from (ax, ay) to (bx, by), owning its two points.
SSegment *SegmentNou(int32_t ax, int32_t ay, int32_t bx, int32_t by, SFigura *sursa)
{
    SSegment *s = new SSegment();
    s->p1->x = ax;
    s->p1->y = ay;
    s->p2->x = bx;
    s->p2->y = by;
    s->Init();
    s->figura = sursa;
    return s;
}

void Inverseaza(SSegment *s)
{
    std::swap(s->p1, s->p2);
    s->Init();
}

struct Taietura {
    int32_t x;
    int32_t y;
    int128 distanta2;
};

// The candidate's end near `e` becomes its first end; false when neither end is near. `apropiat`
// tells whether the nearer end is close.
bool OrienteazaSpre(SSegment *s, const SPunct *e, bool &apropiat)
{
    const int128 d1 = Distanta2(s->p1, e);
    const int128 d2 = Distanta2(s->p2, e);
    if (d1 > Aproape2 && d2 > Aproape2) {
        return false;
    }
    if (d2 <= Aproape2 && d2 < d1) {
        Inverseaza(s);
    }
    apropiat = std::min(d1, d2) <= Apropiat2;
    return true;
}

// Of the continuations in one list, the one turning most to the right.
SSegment *CelMaiLaDreapta(const std::vector<SSegment *> &lista)
{
    SSegment *b = nullptr;
    for (SSegment *c : lista) {
        if (b == nullptr) {
            b = c;
            continue;
        }
        const int o = SSegment::Orientare(c->p2, b->p1, b->p2);
        if (o == -1 || (o == 0 && Lungime2(c) > Lungime2(b))) {
            b = c;
        }
    }
    return b;
}

bool AreDouaFiguri(const TLista<SFigura> *figuri)
{
    return figuri != nullptr && figuri->Count() >= 2;
}

} // namespace

TLista<SSegment> *SFigura::GetGaleataSegmente(const TLista<SFigura> *figuri)
{
    int total = 0;
    for (SFigura *f : *figuri) {
        f->ConstruiesteSegmente(true);
        total += f->listaSegmente->Count();
    }
    auto *galeata = new TLista<SSegment>(total);

    // The splits of segment j of figure i.
    const int nf = figuri->Count();
    std::vector<std::vector<std::vector<Taietura>>> taieturi(static_cast<size_t>(nf));
    for (int i = 0; i < nf; i++) {
        taieturi[static_cast<size_t>(i)].resize(
            static_cast<size_t>(figuri->Get(i)->listaSegmente->Count()));
    }
    auto cauta = [&](int fi, int gi) {
        SFigura *f = figuri->Get(fi);
        const SFigura *g = figuri->Get(gi);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            SSegment *s = f->listaSegmente->Get(j);
            for (const SPunct *p : *g->listaPuncte) {
                // Beyond this margin around the segment's box no distance can be within the limit.
                const int64_t margine = static_cast<int64_t>(DistantaTaiere) + 100;
                if (p->x < s->minX - margine || p->x > s->maxX + margine ||
                    p->y < s->minY - margine || p->y > s->maxY + margine) {
                    continue;
                }
                int px = 0, py = 0;
                const double d = s->DistantaPunctSegment(p->x, p->y, px, py);
                if (d > DistantaTaiere || (px == s->p1->x && py == s->p1->y) ||
                    (px == s->p2->x && py == s->p2->y)) {
                    continue;
                }
                taieturi[static_cast<size_t>(fi)][static_cast<size_t>(j)].push_back(
                    {px, py, Distanta2(s->p1->x, s->p1->y, px, py)});
            }
        }
    };
    // Outlines that overlap cross away from any point: both segments are split at the crossing,
    // where the outer outline passes from one figure to the other.
    auto incruciseaza = [&](int fi, int gi) {
        const SFigura *f = figuri->Get(fi);
        const SFigura *g = figuri->Get(gi);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            const SSegment *s = f->listaSegmente->Get(j);
            for (int k = 0; k < g->listaSegmente->Count(); k++) {
                const SSegment *t = g->listaSegmente->Get(k);
                if (s->maxX < t->minX || t->maxX < s->minX || s->maxY < t->minY ||
                    t->maxY < s->minY) {
                    continue;
                }
                const SPunct *a = s->p1, *b = s->p2, *c = t->p1, *d = t->p2;
                if (exact::Cotitura(a->x, a->y, b->x, b->y, c->x, c->y) *
                            exact::Cotitura(a->x, a->y, b->x, b->y, d->x, d->y) >=
                        0 ||
                    exact::Cotitura(c->x, c->y, d->x, d->y, a->x, a->y) *
                            exact::Cotitura(c->x, c->y, d->x, d->y, b->x, b->y) >=
                        0) {
                    continue;
                }
                const int64_t abx = Dif(b->x, a->x), aby = Dif(b->y, a->y);
                const int64_t cdx = Dif(d->x, c->x), cdy = Dif(d->y, c->y);
                const int64_t acx = Dif(c->x, a->x), acy = Dif(c->y, a->y);
                const long double u =
                    static_cast<long double>(Produs(acx, cdy) - Produs(acy, cdx)) /
                    static_cast<long double>(Produs(abx, cdy) - Produs(aby, cdx));
                const int32_t x = exact::RotunjitSaturat(static_cast<double>(a->x + u * abx));
                const int32_t y = exact::RotunjitSaturat(static_cast<double>(a->y + u * aby));
                auto adauga = [&](int fig, int seg, const SSegment *sg) {
                    if ((x == sg->p1->x && y == sg->p1->y) || (x == sg->p2->x && y == sg->p2->y)) {
                        return;
                    }
                    taieturi[static_cast<size_t>(fig)][static_cast<size_t>(seg)].push_back(
                        {x, y, Distanta2(sg->p1->x, sg->p1->y, x, y)});
                };
                adauga(fi, j, s);
                adauga(gi, k, t);
            }
        }
    };
    for (int i = 0; i < nf; i++) {
        for (int k = i + 1; k < nf; k++) {
            cauta(i, k);
            cauta(k, i);
            incruciseaza(i, k);
        }
    }

    for (int i = 0; i < nf; i++) {
        SFigura *f = figuri->Get(i);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            const SSegment *s = f->listaSegmente->Get(j);
            auto &lista = taieturi[static_cast<size_t>(i)][static_cast<size_t>(j)];
            if (lista.empty()) {
                galeata->Add(SegmentNou(s->p1->x, s->p1->y, s->p2->x, s->p2->y, f));
                continue;
            }
            std::sort(lista.begin(), lista.end(), [](const Taietura &a, const Taietura &b) {
                return a.distanta2 < b.distanta2;
            });
            int32_t x = s->p1->x, y = s->p1->y;
            auto piesa = [&](int32_t bx, int32_t by) {
                if (Distanta2(x, y, bx, by) > PiesaMinima2) {
                    galeata->Add(SegmentNou(x, y, bx, by, f));
                }
                x = bx;
                y = by;
            };
            for (const Taietura &t : lista) {
                piesa(t.x, t.y);
            }
            piesa(s->p2->x, s->p2->y);
        }
    }
    return galeata;
}

SFigura *SFigura::GetFiguraUnita(const TLista<SFigura> *figuri)
{
    if (!AreDouaFiguri(figuri)) {
        return nullptr;
    }
    TLista<SSegment> *listaGaleata = GetGaleataSegmente(figuri);
    std::vector<SSegment *> galeata(listaGaleata->begin(), listaGaleata->end());
    delete listaGaleata;
    std::vector<SSegment *> parcurse;
    auto *rezultat = new SFigura();

    auto adauga = [rezultat](const SPunct *p, uint8_t tip) {
        SPunct *c = new SPunct(*p);
        c->Tip = tip;
        rezultat->listaPuncte->Add(c);
    };
    auto scoate = [&galeata, &parcurse](SSegment *s) {
        galeata.erase(std::find(galeata.begin(), galeata.end(), s));
        parcurse.push_back(s);
    };

    if (!galeata.empty()) {
        // The lowest-left end of all.
        const SPunct *start = galeata.front()->p1;
        for (const SSegment *s : galeata) {
            for (const SPunct *p : {s->p1, s->p2}) {
                if (p->x < start->x || (p->x == start->x && p->y < start->y)) {
                    start = p;
                }
            }
        }
        const SPunct P(*start);
        // The segment leaving the start with its far end most clockwise: close ones first.
        SSegment *castigator[2] = {nullptr, nullptr};
        for (SSegment *s : galeata) {
            bool apropiat = false;
            if (!OrienteazaSpre(s, &P, apropiat)) {
                continue;
            }
            SSegment *&b = castigator[apropiat ? 0 : 1];
            if (b == nullptr) {
                b = s;
                continue;
            }
            const int128 cruce = Produs(Dif(b->p2->x, P.x), Dif(s->p2->y, P.y)) -
                                 Produs(Dif(b->p2->y, P.y), Dif(s->p2->x, P.x));
            if (cruce < 0 || (cruce == 0 && Distanta2(s->p2, &P) > Distanta2(b->p2, &P))) {
                b = s;
            }
        }
        SSegment *curent = castigator[0] != nullptr ? castigator[0] : castigator[1];
        scoate(curent);
        adauga(curent->p1, SPunct::TipPunctNormal);
        // The walk ends on coming back near its start, not while it is still leaving it: finely
        // pointed outlines take several steps to get farther than the bridging distance.
        bool plecat = Distanta2(curent->p2, rezultat->listaPuncte->Get(0)) > Aproape2;

        for (;;) {
            const SPunct *e = curent->p2;
            const SPunct *ultimul = rezultat->listaPuncte->Get(rezultat->listaPuncte->Count() - 1);
            // Z (nearer to the end than to the last placed point) first; then right, ahead,
            // left, back; close before near.
            std::vector<SSegment *> liste[16];
            for (SSegment *s : galeata) {
                bool apropiat = false;
                if (!OrienteazaSpre(s, e, apropiat)) {
                    continue;
                }
                const bool z = Distanta2(s->p1, e) <= Distanta2(s->p1, ultimul);
                int cotitura;
                if (curent->DistantaLaDreapta(s->p2) <= ToleantaInLinie) {
                    cotitura = curent->InAfaraSemidreptei(s->p2, false) ? 1 : 3;
                } else {
                    const int o = SSegment::Orientare(s->p2, curent->p1, curent->p2);
                    if (o == 0) {
                        continue;
                    }
                    cotitura = o == -1 ? 0 : 2;
                }
                liste[(z ? 0 : 8) + cotitura * 2 + (apropiat ? 0 : 1)].push_back(s);
            }
            SSegment *urmator = nullptr;
            for (const auto &lista : liste) {
                if (!lista.empty()) {
                    urmator = CelMaiLaDreapta(lista);
                    break;
                }
            }
            if (urmator == nullptr) {
                break;
            }
            scoate(urmator);
            adauga(urmator->p1, urmator->figura == curent->figura ? SPunct::TipPunctNormal : 6);
            curent = urmator;
            if (Distanta2(curent->p2, rezultat->listaPuncte->Get(0)) > Aproape2) {
                plecat = true;
            } else if (plecat) {
                break;
            }
        }
    }
    for (SSegment *s : galeata) {
        delete s;
    }
    for (SSegment *s : parcurse) {
        delete s;
    }
    return rezultat;
}

SFigura *SFigura::GetFiguraUnitaSimpla(const TLista<SFigura> *figuri)
{
    if (!AreDouaFiguri(figuri)) {
        return nullptr;
    }
    int32_t minX = SantinelaMinim, minY = SantinelaMinim;
    int32_t maxX = SantinelaMaxim, maxY = SantinelaMaxim;
    for (const SFigura *f : *figuri) {
        if (f->coltMinim == nullptr || f->coltMaxim == nullptr) {
            continue;
        }
        minX = std::min(minX, f->coltMinim->x);
        minY = std::min(minY, f->coltMinim->y);
        maxX = std::max(maxX, f->coltMaxim->x);
        maxY = std::max(maxY, f->coltMaxim->y);
    }
    auto *r = new SFigura();
    r->AdaugaPunct(new SPunct(minX, minY));
    r->AdaugaPunct(new SPunct(maxX, minY));
    r->AdaugaPunct(new SPunct(maxX, maxY));
    r->AdaugaPunct(new SPunct(minX, maxY));
    return r;
}

std::vector<SPunct *> InfasuratoareConvexaFiguri(const TLista<SFigura> *figuri)
{
    std::vector<SPunct *> puncte;
    if (figuri != nullptr) {
        for (const SFigura *f : *figuri) {
            puncte.insert(puncte.end(), f->listaPuncte->begin(), f->listaPuncte->end());
        }
    }
    auto maiMic = [](const SPunct *a, const SPunct *b) {
        return a->x < b->x || (a->x == b->x && a->y < b->y);
    };
    std::sort(puncte.begin(), puncte.end(), maiMic);
    puncte.erase(std::unique(puncte.begin(), puncte.end(),
                             [](const SPunct *a, const SPunct *b) { return a->EgalEgal(*b); }),
                 puncte.end());
    if (puncte.size() < 3) {
        // Largest x (then y) first.
        std::reverse(puncte.begin(), puncte.end());
        return puncte;
    }
    // Both chains keep only strict left turns: points in line on an edge drop out.
    std::vector<SPunct *> h;
    auto stanga = [&h](const SPunct *p) {
        const SPunct *a = h[h.size() - 2], *b = h.back();
        return exact::Cotitura(a->x, a->y, b->x, b->y, p->x, p->y) > 0;
    };
    for (SPunct *p : puncte) {
        while (h.size() >= 2 && !stanga(p)) {
            h.pop_back();
        }
        h.push_back(p);
    }
    const size_t jos = h.size();
    for (auto it = puncte.rbegin() + 1; it != puncte.rend(); ++it) {
        while (h.size() > jos && !stanga(*it)) {
            h.pop_back();
        }
        h.push_back(*it);
    }
    h.pop_back();
    // The lower chain ends at the largest point, where the hull starts.
    std::rotate(h.begin(), h.begin() + static_cast<long>(jos - 1), h.end());
    return h;
}

SFigura *SFigura::GetFiguraUnitaSimplaEx(const TLista<SFigura> *figuri)
{
    const std::vector<SPunct *> h = InfasuratoareConvexaFiguri(figuri);
    if (h.empty()) {
        return nullptr;
    }
    int32_t minX = SantinelaMinim, minY = SantinelaMinim;
    int32_t maxX = SantinelaMaxim, maxY = SantinelaMaxim;
    for (const SPunct *p : h) {
        minX = std::min(minX, p->x);
        minY = std::min(minY, p->y);
        maxX = std::max(maxX, p->x);
        maxY = std::max(maxY, p->y);
    }
    const double cx = exact::RotunjesteLaIntreg((static_cast<double>(minX) + maxX) / 2);
    const double cy = exact::RotunjesteLaIntreg((static_cast<double>(minY) + maxY) / 2);

    // Each edge in turn lies along x: the box is measured on the exact hull, turned in doubles by
    // the edge's own direction (an integer figure turned edge after edge drifts and loses edges).
    double ariaMinima = 2147483647.0;
    double cosBun = 1, sinBun = 0, cutie[4] = {0, 0, 0, 0};
    const size_t n = h.size();
    for (size_t i = 0; i < n; i++) {
        const SPunct *a = h[i], *b = h[(i + 1) % n];
        const double dx = static_cast<double>(Dif(b->x, a->x));
        const double dy = static_cast<double>(Dif(b->y, a->y));
        const double l = std::hypot(dx, dy);
        const double c = l > 0 ? dx / l : 1, s = l > 0 ? dy / l : 0;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (const SPunct *p : h) {
            const double px = p->x - cx, py = p->y - cy;
            const double rx = px * c + py * s, ry = -px * s + py * c;
            x0 = std::min(x0, rx);
            x1 = std::max(x1, rx);
            y0 = std::min(y0, ry);
            y1 = std::max(y1, ry);
        }
        const double aria = (x1 - x0) * 0.001 * ((y1 - y0) * 0.001);
        if (aria < ariaMinima) {
            ariaMinima = aria;
            cosBun = c;
            sinBun = s;
            cutie[0] = x0;
            cutie[1] = y0;
            cutie[2] = x1;
            cutie[3] = y1;
        }
    }
    const double colturi[5][2] = {{cutie[0] - Latime, cutie[1] - Latime},
                                  {cutie[2] + Latime, cutie[1] - Latime},
                                  {cutie[2] + Latime, cutie[3] + Latime},
                                  {cutie[0] - Latime, cutie[3] + Latime},
                                  {cutie[0] - Latime, cutie[1] - Latime}};
    auto *r = new SFigura();
    for (const auto &k : colturi) {
        const double x = cx + k[0] * cosBun - k[1] * sinBun;
        const double y = cy + k[0] * sinBun + k[1] * cosBun;
        r->listaPuncte->Add(new SPunct(exact::RotunjitSaturat(x), exact::RotunjitSaturat(y)));
    }
    r->ConstruiesteSegmente(true);
    r->AsiguraSensOrar();
    return r;
}
