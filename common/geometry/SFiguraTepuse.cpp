// Outline clean-ups: the narrow inlets cut away, the groups of coincident points, and the
// preparation of a rounded corner.
#include "SFigura.h"
#include "SRotunjireColt.h"

#include "exact.h"
#include "logs.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using exact::Dif;
using exact::int128;
using exact::IntregSaturat;
using exact::Produs;

namespace
{

// An inlet's nearest point this near (on both axes) an end of its segment is that end.
const int64_t LangaCapat = 10;
// At most this many cuts per point the outline started with.
const int TaieriPePunct = 4;

int128 Distanta2(const SPunct *a, const SPunct *b)
{
    return Produs(Dif(a->x, b->x), Dif(a->x, b->x)) + Produs(Dif(a->y, b->y), Dif(a->y, b->y));
}

enum class Raspuns { Adevarat, Fals, Urmatorul, Anteriorul };

// One vertex's rule: d the vertex's turn, f and g the point's side of the outgoing and of the
// incoming edge.
Raspuns RegulaVarf(int d, int f, int g, bool dinUrmator, bool imbricat)
{
    const Raspuns A = Raspuns::Adevarat, F = Raspuns::Fals;
    if (d == 0) {
        return f == -1 ? A : (f == 1 ? F : (dinUrmator ? Raspuns::Urmatorul : Raspuns::Anteriorul));
    }
    if (d == 1) {
        // A point in line with one edge but behind the vertex lies on the outer side of the other
        // edge: outside a convex angle, with nothing to ask the neighbour (who would see it on its
        // inner side). Nested, the point is in line with the edge it came along and this never
        // applies.
        if (dinUrmator) {
            if (f == -1 || (f == 0 && g == 1)) {
                return A;
            }
            if (f == 0) {
                return Raspuns::Urmatorul;
            }
            if (imbricat || g == -1) {
                return F;
            }
            return g == 0 ? Raspuns::Anteriorul : A;
        }
        if (g == -1) {
            if (imbricat || f == 1) {
                return F;
            }
            return f == 0 ? Raspuns::Urmatorul : A;
        }
        if (g == 0 && f == -1) {
            return A;
        }
        return g == 0 ? Raspuns::Anteriorul : A;
    }
    if (f == 1 || g == -1) {
        return F;
    }
    if (dinUrmator) {
        if (f == 0) {
            return Raspuns::Urmatorul;
        }
        if (imbricat) {
            return A;
        }
        return g == 0 ? Raspuns::Anteriorul : A;
    }
    if (g == 0) {
        return Raspuns::Anteriorul;
    }
    if (imbricat) {
        return A;
    }
    return f == 0 ? Raspuns::Urmatorul : A;
}

} // namespace

bool SFigura::EsteInAfaraUnghiului(int varf, int x, int y, bool dinUrmator, bool imbricat)
{
    const int n = listaPuncte->Count();
    if (n == 0) {
        return false;
    }
    const SPunct X(x, y);
    // Asking the neighbours goes round an outline in line for ever: one lap is enough.
    for (int pas = 0; pas <= n; pas++) {
        const SPunct *cur = listaPuncte->Get(varf);
        const int iAnterior = varf == 0 ? n - 1 : varf - 1;
        const int iUrmator = varf == n - 1 ? 0 : varf + 1;
        const SPunct *prev = listaPuncte->Get(iAnterior);
        const SPunct *next = listaPuncte->Get(iUrmator);
        const int d = SSegment::Orientare(prev, cur, next);
        const int f = SSegment::Orientare(&X, cur, next);
        const int g = SSegment::Orientare(&X, cur, prev);
        switch (RegulaVarf(d, f, g, dinUrmator, imbricat)) {
        case Raspuns::Adevarat:
            return true;
        case Raspuns::Fals:
            return false;
        case Raspuns::Urmatorul:
            varf = iUrmator;
            dinUrmator = true;
            break;
        case Raspuns::Anteriorul:
            varf = iAnterior;
            dinUrmator = false;
            break;
        }
        imbricat = true;
    }
    return false;
}

bool SFigura::TaieIntrand(int a, int b)
{
    const int n = listaPuncte->Count();
    if (n <= 3) {
        return false;
    }
    const int m = a < b ? b - a + 1 : b + n - a + 1;
    // The side with fewer points is measured: when its area is below the piece's it goes, else the
    // other side does.
    const bool inainte = m < n - m + 2;
    const int de = inainte ? a : b, la = inainte ? b : a;
    // The area closed by the chord of the side from point `start` forwards to point `final`.
    auto aria = [this, n](int start, int final) {
        auto ciorna = std::make_unique<SFigura>();
        for (int i = start;; i = (i + 1) % n) {
            ciorna->listaPuncte->Add(new SPunct(listaPuncte->Get(i)->x, listaPuncte->Get(i)->y));
            if (i == final) {
                break;
            }
        }
        return ciorna->CalculeazaAria(INT_MAX);
    };
    const double ariaMasurata = aria(de, la);
    bool eaPleaca = ariaMasurata < GetAria();
    // An inlet may be larger than the piece (a hole reached through a slit): the other side then
    // closes the larger area and is the piece, which stays.
    if (!eaPleaca && aria(la, de) > ariaMasurata) {
        eaPleaca = true;
    }
    const int u = eaPleaca ? de : la, v = eaPleaca ? la : de;

    std::vector<int> interioare;
    for (int i = (u + 1) % n; i != v; i = (i + 1) % n) {
        interioare.push_back(i);
    }
    if (interioare.empty()) {
        return false;
    }
    std::sort(interioare.rbegin(), interioare.rend());
    int uNou = u;
    for (int i : interioare) {
        SPunct *p = listaPuncte->Get(i);
        SSegment *s = listaSegmente->Get(i);
        listaPuncte->Delete(i);
        listaSegmente->Delete(i);
        delete s;
        ElibereazaPunct(p);
        if (i < u) {
            uNou--;
        }
    }
    // The segment of u now runs to v.
    const int nNou = listaPuncte->Count();
    SSegment *s = listaSegmente->Get(uNou);
    s->p2 = listaPuncte->Get((uNou + 1) % nNou);
    s->Init();
    InitMuchie(uNou);
    UnghiuriInJur(uNou);
    return true;
}

void SFigura::CurataTepuse(double distantaMaxima)
{
    // The angle tests take the inside on the left: a clockwise outline would lose its thin
    // spikes and keep its inlets. It is cleaned counter-clockwise and turned back.
    double sens = 0;
    const int n0 = listaPuncte->Count();
    for (int i = 0; i < n0; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get(i == n0 - 1 ? 0 : i + 1);
        sens += (static_cast<double>(a->x) - b->x) * (static_cast<double>(a->y) + b->y);
    }
    const bool intors = sens < 0;
    if (intors) {
        InverseazaSens();
    }
    ConstruiesteSegmente(true);
    const double g = distantaMaxima;
    const int limita = TaieriPePunct * listaPuncte->Count();

    auto peVarfuri = [this, g](int &a, int &b) {
        const int n = listaPuncte->Count();
        for (int i = 0; i <= n - 3; i++) {
            const SPunct *pi = listaPuncte->Get(i);
            for (int j = i + 2; j < n; j++) {
                if (i == 0 && j == n - 1) {
                    continue;
                }
                const SPunct *pj = listaPuncte->Get(j);
                if (pi->Distanta(*pj) <= g && EsteInAfaraUnghiului(i, pj->x, pj->y, true, false) &&
                    EsteInAfaraUnghiului(j, pi->x, pi->y, true, false)) {
                    a = i;
                    b = j;
                    return true;
                }
            }
        }
        return false;
    };
    // A point against the segments that do not touch it: the nearest point is tried as a vertex
    // and kept, splitting its segment, only when the inlet shows from there too.
    auto peSegmente = [this, g](int &a, int &b) {
        const int n = listaPuncte->Count();
        for (int k = 0; k < n; k++) {
            for (int t = 1; t <= n - 2; t++) {
                const int s = (k + t) % n;
                SSegment *seg = listaSegmente->Get(s);
                const SPunct *pk = listaPuncte->Get(k);
                int fx = 0, fy = 0;
                const double d = seg->DistantaPunctSegment(pk->x, pk->y, fx, fy);
                auto langa = [fx, fy](const SPunct *c) {
                    return std::llabs(Dif(fx, c->x)) <= LangaCapat &&
                           std::llabs(Dif(fy, c->y)) <= LangaCapat;
                };
                if (langa(seg->p1) || langa(seg->p2) || d > g ||
                    !EsteInAfaraUnghiului(k, fx, fy, true, false)) {
                    continue;
                }
                SPunct *f = new SPunct(fx, fy);
                InsereazaPunct(s + 1, f);
                const int kNou = s + 1 <= k ? k + 1 : k;
                if (EsteInAfaraUnghiului(s + 1, pk->x, pk->y, true, false)) {
                    a = kNou;
                    b = s + 1;
                    return true;
                }
                EliminaPunct(f);
            }
        }
        return false;
    };

    int taieri = 0;
    bool schimbat = false;
    for (;;) {
        int a = -1, b = -1;
        if (!peVarfuri(a, b) && !peSegmente(a, b)) {
            break;
        }
        if (taieri >= limita) {
            WriteLog("SFigura::CurataTepuse: inlets are left after " + std::to_string(taieri) +
                     " cuts; the outline is left as it is");
            break;
        }
        taieri++;
        if (taieri % 10 == 0 && OnProgressSimplificare) {
            OnProgressSimplificare();
        }
        if (!TaieIntrand(a, b)) {
            WriteLog("SFigura::CurataTepuse: the inlet between points " + std::to_string(a) +
                     " and " + std::to_string(b) + " cannot be cut; the outline is left as it is");
            break;
        }
        schimbat = true;
    }
    if (intors) {
        InverseazaSens();
    } else if (schimbat) {
        CalculeazaMinMax();
    }
}

TLista<TLista<void>> *SFigura::GetListaListePuncteIdentice()
{
    const int n = listaPuncte->Count();
    const int128 Aproape2 = 250000;
    auto *grupuri = new TLista<TLista<void>>();
    std::vector<bool> inGrup(static_cast<size_t>(n), false);
    int a = 0;
    while (a < n - 1) {
        const SPunct *pa = listaPuncte->Get(a);
        std::vector<int> membri;
        for (int j = a + 1; j < n; j++) {
            if (Distanta2(listaPuncte->Get(j), pa) <= Aproape2) {
                membri.push_back(j);
            }
        }
        if (membri.empty()) {
            a++;
            continue;
        }
        membri.push_back(a);
        int128 minim = -1;
        for (size_t i = 0; i < membri.size(); i++) {
            for (size_t j = i + 1; j < membri.size(); j++) {
                const int128 d =
                    Distanta2(listaPuncte->Get(membri[i]), listaPuncte->Get(membri[j]));
                minim = minim < 0 || d < minim ? d : minim;
            }
        }
        const double marime = minim <= 50000    ? 0.2
                              : minim <= 100000 ? 0.175
                              : minim <= 150000 ? 0.15
                              : minim <= 200000 ? 0.125
                                                : 0.1;
        auto *grup = new TLista<void>();
        for (int i : membri) {
            auto *indice = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
            *indice = i;
            grup->Add(indice);
            inGrup[static_cast<size_t>(i)] = true;
        }
        auto *valoare = static_cast<double *>(std::malloc(sizeof(double)));
        *valoare = marime;
        grup->Add(valoare);
        grupuri->Add(grup);
        do {
            a++;
        } while (a < n - 1 && inGrup[static_cast<size_t>(a)]);
    }
    if (grupuri->empty()) {
        delete grupuri;
        return nullptr;
    }
    return grupuri;
}

void SFigura::ElibereazaListaListePuncteIdentice(TLista<TLista<void>> *grupuri)
{
    if (grupuri == nullptr) {
        return;
    }
    for (TLista<void> *grup : *grupuri) {
        for (void *bloc : *grup) {
            std::free(bloc);
        }
        delete grup;
    }
    delete grupuri;
}

SRotunjireColt::~SRotunjireColt()
{
    if (puncteControl != nullptr) {
        for (int i = 0; i < puncteControl->Count(); i++) {
            const bool propriu =
                (i == 1 || i == 2) || (i == 0 && startPropriu) || (i == 3 && sfarsitPropriu);
            if (propriu) {
                delete puncteControl->Get(i);
            }
        }
        delete puncteControl;
    }
    if (figura != nullptr) {
        // The points are the source's.
        figura->listaPuncte->Clear();
        delete figura;
    }
}

SRotunjireColt *SFigura::RotunjesteColt(SPunct *colt, double distanta)
{
    const int c = listaPuncte->IndexOf(colt);
    if (std::fabs(distanta) < 0.001 || c < 0) {
        return nullptr;
    }
    const int n = listaPuncte->Count();
    double perimetru = 0;
    for (int i = 0; i < n; i++) {
        perimetru += listaPuncte->Get(i)->Distanta(*listaPuncte->Get((i + 1) % n));
    }
    // The two walks would meet (or, on an outline without length, never end).
    if (2 * distanta >= perimetru) {
        return nullptr;
    }

    struct Capat {
        SPunct *punct;
        bool propriu;
        // Steps from the corner to the last kept point on this side.
        int pasi;
    };
    auto mergi = [this, n, c, distanta](int sens) {
        int j = c, pasi = 0;
        double ramas = distanta;
        for (;;) {
            const int k = (j + sens + n) % n;
            const SPunct *aproape = listaPuncte->Get(j);
            SPunct *departe = listaPuncte->Get(k);
            const double l = aproape->Distanta(*departe);
            pasi++;
            if (l >= ramas || ramas < 0 || pasi >= n) {
                if (l < 0.001) {
                    return Capat{listaPuncte->Get(j), false, pasi};
                }
                if (std::fabs(l - ramas) < 0.001) {
                    return Capat{departe, false, pasi + 1};
                }
                const double t = (l - ramas) / l;
                auto *p =
                    new SPunct(IntregSaturat(departe->x +
                                             static_cast<double>(Dif(aproape->x, departe->x)) * t),
                               IntregSaturat(departe->y +
                                             static_cast<double>(Dif(aproape->y, departe->y)) * t));
                return Capat{p, true, pasi};
            }
            ramas -= l;
            j = k;
        }
    };
    const Capat A = mergi(-1);
    const Capat B = mergi(1);
    // A and B on the same edge past every other point: nothing of the outline is left to keep.
    const int pastrate = n + 1 - A.pasi - B.pasi;
    if (pastrate < 1) {
        if (A.propriu) {
            delete A.punct;
        }
        if (B.propriu) {
            delete B.punct;
        }
        return nullptr;
    }
    const int ka = ((c - A.pasi) % n + n) % n;
    const int kb = (c + B.pasi) % n;

    auto *r = new SRotunjireColt();
    r->figura = new SFigura();
    if (kb <= ka) {
        for (int i = kb; i <= ka; i++) {
            r->figura->listaPuncte->Add(listaPuncte->Get(i));
        }
        r->pozitie = ka - kb;
    } else {
        for (int i = 0; i <= ka; i++) {
            r->figura->listaPuncte->Add(listaPuncte->Get(i));
        }
        for (int i = kb; i < n; i++) {
            r->figura->listaPuncte->Add(listaPuncte->Get(i));
        }
        r->pozitie = ka;
    }

    const double w = A.punct->Distanta(*B.punct) / 3;
    auto control = [colt, w](const SPunct *e) {
        const double l = e->Distanta(*colt);
        if (l < 0.001) {
            return new SPunct(e->x, e->y);
        }
        const double t = w / l;
        return new SPunct(IntregSaturat(e->x + static_cast<double>(Dif(colt->x, e->x)) * t),
                          IntregSaturat(e->y + static_cast<double>(Dif(colt->y, e->y)) * t));
    };
    r->puncteControl = new TLista<SPunct>(4);
    r->puncteControl->Add(A.punct);
    r->puncteControl->Add(control(A.punct));
    r->puncteControl->Add(control(B.punct));
    r->puncteControl->Add(B.punct);
    r->startPropriu = A.propriu;
    r->sfarsitPropriu = B.propriu;
    return r;
}
