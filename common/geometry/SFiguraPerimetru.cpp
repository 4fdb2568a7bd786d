#include "SFigura.h"

#include "exact.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

int32_t SFigura::DistMaxScorConcav = 100000;
int32_t SFigura::DistMaxScorConvex = 5000;

namespace
{

const double Pi = 3.14159265358979323846;
// Corners within this of a straight continuation (radians) are joined by one point.
const double ToleranteDrept = 0.01;

int32_t Saturat(int64_t v)
{
    return exact::IntregSaturat(static_cast<double>(v));
}

// Owns the moved segments of one growth pass.
struct Segmente {
    std::vector<SSegment *> s;
    Segmente() = default;
    Segmente(const Segmente &) = delete;
    Segmente &operator=(const Segmente &) = delete;
    ~Segmente()
    {
        for (SSegment *x : s) {
            delete x;
        }
    }
};

int NumarSegmente(const SFigura *f)
{
    return f->listaSegmente == nullptr ? 0 : f->listaSegmente->Count();
}

// The outline of the piece's sum with the square [-d, d] x [-d, d] walked along every edge: each
// edge moved to the square's corner that lies furthest out on the edge's outer side, and at each
// corner of the piece the square's corners between the two, turned through the way the piece
// turns. An out-and-back edge counts as a convex corner, so the walk goes round its tip. The
// walk crosses itself at the reflex corners; its outer face is the grown outline. f is oriented
// counter-clockwise (y up).
std::vector<std::pair<int32_t, int32_t>> ConturSumaCuPatrat(const SFigura *f, int64_t d)
{
    // The square's corners counter-clockwise; corner k is furthest out for the outer normals in
    // the half-open quadrant k (k = 0: x > 0, y >= 0).
    const int64_t colt[4][2] = {{d, d}, {-d, d}, {-d, -d}, {d, -d}};
    auto cadran = [](int64_t nx, int64_t ny) {
        if (nx > 0 && ny >= 0) {
            return 0;
        }
        if (nx <= 0 && ny > 0) {
            return 1;
        }
        if (nx < 0 && ny <= 0) {
            return 2;
        }
        return 3;
    };
    std::vector<std::pair<int32_t, int32_t>> varfuri;
    const int n = f->GetNrPuncte();
    for (int i = 0; i < n; i++) {
        const SPunct *a = f->GetPunct(i), *b = f->GetPunct(i == n - 1 ? 0 : i + 1);
        if (a->x != b->x || a->y != b->y) {
            varfuri.emplace_back(a->x, a->y);
        }
    }
    std::vector<std::pair<int32_t, int32_t>> contur;
    const size_t m = varfuri.size();
    if (m < 2) {
        return contur;
    }
    auto adauga = [&contur](int64_t x, int64_t y) {
        const std::pair<int32_t, int32_t> p(Saturat(x), Saturat(y));
        if (contur.empty() || contur.back() != p) {
            contur.push_back(p);
        }
    };
    for (size_t i = 0; i < m; i++) {
        const auto &a = varfuri[i == 0 ? m - 1 : i - 1], &v = varfuri[i], &b = varfuri[(i + 1) % m];
        const int64_t ix = exact::Dif(v.first, a.first), iy = exact::Dif(v.second, a.second);
        const int64_t ox = exact::Dif(b.first, v.first), oy = exact::Dif(b.second, v.second);
        // The outer side is the right-hand one.
        const int kIn = cadran(iy, -ix), kOut = cadran(oy, -ox);
        const exact::int128 cruce = exact::Produs(ix, oy) - exact::Produs(iy, ox);
        const int pas = cruce < 0 ? 3 : 1;
        for (int k = kIn;; k = (k + pas) % 4) {
            adauga(v.first + colt[k][0], v.second + colt[k][1]);
            if (k == kOut) {
                break;
            }
        }
    }
    while (contur.size() > 1 && contur.front() == contur.back()) {
        contur.pop_back();
    }
    return contur;
}

} // namespace

void SFigura::GolestePuncte()
{
    GolesteSegmente();
    while (listaPuncte->Count() > 0) {
        SPunct *p = listaPuncte->Get(listaPuncte->Count() - 1);
        listaPuncte->Delete(listaPuncte->Count() - 1);
        ElibereazaPunct(p);
    }
    arieCache = 0;
}

// G's edges shifted sideways along x (or y) by the fixed distances of info, the shifted edges
// joined in order: a shared end once, two different ends both. Edges parallel to the shift, and
// edges of no length, stay out; their neighbours' ends join over the gap.
void SFigura::CresteIntrOParte(SFigura *g, const SInfoDistantaPiese &info, bool orizontal)
{
    g->AsiguraSensOrar();
    Segmente mutate;
    for (int i = 0; i < NumarSegmente(g); i++) {
        const SSegment *s = g->listaSegmente->Get(i);
        // A point written twice gives an edge of no length, which has no side to move to: moved
        // by the rule of one direction it would jump the outline out and back round the point.
        if (s->p1->x == s->p2->x && s->p1->y == s->p2->y) {
            continue;
        }
        SSegment *m =
            orizontal ? s->DeplasataOrizontal(info.distantaOrizontala1, info.distantaOrizontala2)
                      : s->DeplasataVertical(info.distantaVerticala1, info.distantaVerticala2);
        if (m != nullptr) {
            mutate.s.push_back(m);
        }
    }
    const size_t n = mutate.s.size();
    for (size_t i = 0; i < n; i++) {
        const SSegment *prev = mutate.s[i == 0 ? n - 1 : i - 1];
        const SSegment *cur = mutate.s[i];
        if (prev->p2->x == cur->p1->x && prev->p2->y == cur->p1->y) {
            AdaugaPunct(new SPunct(*prev->p2));
        } else {
            AdaugaPunct(new SPunct(*prev->p2));
            AdaugaPunct(new SPunct(*cur->p1));
        }
    }
    ConstruiesteSegmente(true);
}

// Every edge moved outwards by its own distance, the moved edges joined by the corner rules; the
// edge distances are recorded in infoDistanta. Not repaired: a caller that needs a simple outline
// repairs it.
void SFigura::CresteMuchieCuMuchie(SFigura *sursa)
{
    infoDistanta = SInfoDistantaPiese();
    infoDistanta.mod = 0;
    infoDistanta.inchidere = false;
    infoDistanta.distanteMuchii.clear();
    infoDistanta.distanteMuchii.reserve(static_cast<size_t>(sursa->GetNrPuncte()));
    sursa->AsiguraSensOrar();
    Segmente mutate;
    const int m = NumarSegmente(sursa);
    for (int i = 0; i < m; i++) {
        const SSegment *s = sursa->listaSegmente->Get(i);
        SSegment *c = s->distanta != 0 ? s->Paralela(s->distanta) : new SSegment(s);
        c->distanta = s->distanta;
        mutate.s.push_back(c);
        infoDistanta.distanteMuchii.push_back(s->distanta);
    }
    for (int i = 0; i < m; i++) {
        const SSegment *prev = mutate.s[static_cast<size_t>(i == 0 ? m - 1 : i - 1)];
        const SSegment *cur = mutate.s[static_cast<size_t>(i)];
        if (cur->distanta == 0) {
            if (prev->distanta != 0) {
                AdaugaPunct(new SPunct(*prev->p2));
            }
            AdaugaPunct(new SPunct(*cur->p1));
            continue;
        }
        if (prev->distanta == 0) {
            AdaugaPunct(new SPunct(static_cast<int>(prev->p2->x), static_cast<int>(prev->p2->y)));
            AdaugaPunct(new SPunct(*cur->p1));
            continue;
        }
        const double unghi = prev->UnghiCu(cur);
        if (unghi < Pi / 2) {
            const SPunct *colt = i < sursa->GetNrPuncte() ? sursa->GetPunct(i) : cur->p1;
            auto a = std::make_unique<SPunct>();
            auto b = std::make_unique<SPunct>();
            auto c = std::make_unique<SPunct>();
            prev->Colt(cur, colt->x, colt->y, a.get(), b.get(), c.get(), prev->distanta);
            AdaugaPunct(a.release());
            AdaugaPunct(b.release());
            AdaugaPunct(c.release());
        } else if (unghi < Pi - ToleranteDrept) {
            auto p = std::make_unique<SPunct>();
            if (!prev->IntersectieDrepteIntregi(cur, p.get())) {
                // Lines at such an angle always meet; a degenerate edge has no line.
                p->PreiaDin(*prev->p2);
            }
            // The mitre point starts the moved edge, whose distance it carries.
            p->distanta = cur->distanta;
            AdaugaPunct(p.release());
        } else if (unghi <= Pi + ToleranteDrept) {
            AdaugaPunct(new SPunct(*prev->p2));
        } else {
            AdaugaPunct(new SPunct(*prev->p2));
            AdaugaPunct(new SPunct(*cur->p1));
        }
    }
    ConstruiesteSegmente(true);
}

// After a repair each edge takes the distance of the unrepaired outline's edge nearest its
// middle (the first on ties), so that a later edge-by-edge growth still knows it.
void SFigura::RepartizeazaDistante(SFigura *inainte)
{
    const int n = GetNrPuncte();
    const int m = NumarSegmente(inainte);
    if (m == 0) {
        return;
    }
    SPunct mijloc;
    for (int i = 0; i < n; i++) {
        mijloc.Mijloc(*GetPunct(i), *GetPunct(i == n - 1 ? 0 : i + 1));
        int cel = 0;
        double dist = inainte->listaSegmente->Get(0)->DistantaPunctSegment(&mijloc);
        for (int k = 1; k < m; k++) {
            const double d = inainte->listaSegmente->Get(k)->DistantaPunctSegment(&mijloc);
            if (d < dist) {
                dist = d;
                cel = k;
            }
        }
        GetPunct(i)->distanta = inainte->listaSegmente->Get(cel)->p1->distanta;
    }
    ConstruiesteSegmente(true);
}

void SFigura::InitPerimetru2(SFigura *sursa, SInfoDistantaPiese &info, components::TCanvas *,
                             bool repara)
{
    if (sursa == nullptr) {
        return;
    }
    // Growing a figure into itself works from a copy of it.
    std::unique_ptr<SFigura> copieSursa;
    if (sursa == this) {
        copieSursa = std::make_unique<SFigura>(this, false);
        sursa = copieSursa.get();
    }
    GolestePuncte();
    if (info.mod == 1) {
        const bool h = info.distantaOrizontala1 != 0 || info.distantaOrizontala2 != 0;
        const bool v = info.distantaVerticala1 != 0 || info.distantaVerticala2 != 0;
        if (h && v) {
            auto temporara = std::make_unique<SFigura>();
            temporara->CresteIntrOParte(sursa, info, true);
            if (info.distantaOrizontala1 < 0 || info.distantaOrizontala2 < 0) {
                temporara->VerificaAutoIntersectii();
                temporara->ConstruiesteSegmente(true);
            }
            CresteIntrOParte(temporara.get(), info, false);
        } else if (h) {
            CresteIntrOParte(sursa, info, true);
        } else if (v) {
            CresteIntrOParte(sursa, info, false);
        } else {
            for (const SPunct *p : *sursa->listaPuncte) {
                listaPuncte->Add(new SPunct(*p));
            }
            ConstruiesteSegmente(true);
        }
        if (repara) {
            auto inainte = std::make_unique<SFigura>(this, false);
            VerificaAutoIntersectii();
            RepartizeazaDistante(inainte.get());
        }
    } else {
        CresteMuchieCuMuchie(sursa);
    }

    *punctReferinta = *sursa->punctReferinta;
    delete figuraInsotitoare;
    figuraInsotitoare = new SFigura(sursa, false);
    if (sursa->coltMinim == nullptr || sursa->coltMaxim == nullptr) {
        sursa->CalculeazaMinMax();
    }
    if (coltMinim == nullptr || coltMaxim == nullptr) {
        CalculeazaMinMax();
    }
    auto abatere = [](int32_t a, int32_t b) {
        return Saturat(std::llabs(static_cast<int64_t>(a) - b));
    };
    decalajeFiguraInsotitoare[0] = abatere(coltMinim->x, sursa->coltMinim->x);
    decalajeFiguraInsotitoare[1] = abatere(coltMinim->y, sursa->coltMinim->y);
    decalajeFiguraInsotitoare[2] = abatere(coltMaxim->x, sursa->coltMaxim->x);
    decalajeFiguraInsotitoare[3] = abatere(coltMaxim->y, sursa->coltMaxim->y);
}

int SFigura::ConstruiesteFiguraScor(bool dreptunghi)
{
    delete figuraScor;
    figuraScor = nullptr;
    if (GetNrPuncte() == 0) {
        return 0;
    }
    CalculeazaMinMax();
    const int64_t d = distantaScor;
    const int32_t x0 = coltMinim->x, y0 = coltMinim->y;
    const bool unPunct = x0 == coltMaxim->x && y0 == coltMaxim->y;
    if (unPunct) {
        // Every point at one place: the square around it.
        auto f = std::make_unique<SFigura>(this, false);
        f->GolestePuncte();
        f->listaPuncte->Add(
            new SPunct(static_cast<int>(Saturat(x0 - d)), static_cast<int>(Saturat(y0 - d))));
        f->listaPuncte->Add(
            new SPunct(static_cast<int>(Saturat(x0 + d)), static_cast<int>(Saturat(y0 - d))));
        f->listaPuncte->Add(
            new SPunct(static_cast<int>(Saturat(x0 + d)), static_cast<int>(Saturat(y0 + d))));
        f->listaPuncte->Add(
            new SPunct(static_cast<int>(Saturat(x0 - d)), static_cast<int>(Saturat(y0 + d))));
        figuraScor = f.release();
    } else if (dreptunghi) {
        auto f = std::make_unique<SFigura>(this, false);
        for (SPunct *p : *f->listaPuncte) {
            p->x = Saturat(p->x == x0 ? p->x - d : p->x + d);
            p->y = Saturat(p->y == y0 ? p->y - d : p->y + d);
        }
        figuraScor = f.release();
    } else {
        // The grown outline is the outer face of the piece's sum with the square: the walk of the
        // sum united with the piece, so that neither an out-and-back edge nor a loop the walk
        // closes across a narrow neck can leave part of the piece outside.
        AsiguraSensOrar();
        TLista<SFigura> deUnit;
        auto piesa = std::make_unique<SFigura>();
        for (const SPunct *p : *listaPuncte) {
            piesa->listaPuncte->Add(new SPunct(p->x, p->y));
        }
        auto suma = std::make_unique<SFigura>();
        for (const auto &[x, y] : ConturSumaCuPatrat(this, d)) {
            suma->listaPuncte->Add(new SPunct(x, y));
        }
        deUnit.Add(piesa.get());
        deUnit.Add(suma.get());
        std::unique_ptr<SFigura> unita(GetFiguraUnita(&deUnit));
        auto crescuta = std::make_unique<SFigura>();
        for (const SPunct *p : *unita->listaPuncte) {
            crescuta->listaPuncte->Add(new SPunct(p->x, p->y));
        }
        crescuta->ConstruiesteSegmente(true);
        crescuta->CalculeazaMinMax();
        *crescuta->punctReferinta = *punctReferinta;
        delete crescuta->figuraInsotitoare;
        crescuta->figuraInsotitoare = new SFigura(this, false);
        SFigura *simplificata =
            crescuta->Simplificata(DistMaxScorConcav / 1000.0, DistMaxScorConvex / 1000.0);
        // Two chords over a narrow inlet can cross; the crossing searches and the intersection
        // area take simple outlines, so the simplified outline is repaired in its turn.
        if (simplificata != nullptr && simplificata->AreAutoIntersectii()) {
            simplificata->VerificaAutoIntersectii();
        }
        figuraScor = simplificata != nullptr ? simplificata : crescuta.release();
        figuraScor->ConstruiesteSegmente(true);
        figuraScor->decalajeFiguraInsotitoare[0] =
            Saturat(static_cast<int64_t>(figuraScor->coltMinim->x) - coltMinim->x);
        figuraScor->decalajeFiguraInsotitoare[1] =
            Saturat(static_cast<int64_t>(figuraScor->coltMinim->y) - coltMinim->y);
        figuraScor->decalajeFiguraInsotitoare[2] =
            Saturat(static_cast<int64_t>(figuraScor->coltMaxim->x) - coltMaxim->x);
        figuraScor->decalajeFiguraInsotitoare[3] =
            Saturat(static_cast<int64_t>(figuraScor->coltMaxim->y) - coltMaxim->y);
    }
    // The moved points' segments and corners are rebuilt before the orientation reads them.
    figuraScor->ConstruiesteSegmente(true);
    figuraScor->AsiguraSensOrar();
    figuraScor->InitMembriSPunctIntersectie();
    return 1;
}

bool SFigura::ConstruiesteFiguraSimpla(bool)
{
    return false;
}
