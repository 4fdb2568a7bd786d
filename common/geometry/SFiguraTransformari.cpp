// The figure's moves, mirrors and rotations, which carry its reference point and offset, its
// companion and its child figures along. Coordinates are computed in 64 bits or in doubles and
// stored through the saturating conversion, so that a move far off the grid flattens the outline
// at its edge instead of wrapping it round.
#include "SFigura.h"

#include "exact.h"

#include <cmath>
#include <cstdlib>

using exact::IntregSaturat;
using exact::RotunjitSaturat;

namespace
{

const double Pi = 3.14159265358979323846;

int32_t Suma(int64_t a, int64_t b)
{
    return IntregSaturat(static_cast<double>(a + b));
}

int32_t Diferenta(int64_t a, int64_t b)
{
    return IntregSaturat(static_cast<double>(a - b));
}

struct Rotatie {
    double c;
    double s;
    int32_t cx;
    int32_t cy;

    void Aplica(int32_t &x, int32_t &y) const
    {
        const double dx = static_cast<double>(static_cast<int64_t>(x) - cx);
        const double dy = static_cast<double>(static_cast<int64_t>(y) - cy);
        const int32_t nx = RotunjitSaturat(dx * c - dy * s + cx);
        const int32_t ny = RotunjitSaturat(dx * s + dy * c + cy);
        x = nx;
        y = ny;
    }
};

} // namespace

void SFigura::Deplaseaza(int dx, int dy)
{
    if (dx == 0 && dy == 0) {
        return;
    }
    const int n = listaPuncte->Count();
    // One segment per point is needed; the error comes before anything has moved.
    if (n > 1 && (listaSegmente == nullptr || listaSegmente->Count() < n)) {
        GetSegment(listaSegmente == nullptr ? 0 : listaSegmente->Count());
    }
    bool saturat = false;
    for (SPunct *p : *listaPuncte) {
        const int32_t x = Suma(p->x, dx), y = Suma(p->y, dy);
        saturat =
            saturat || x != static_cast<int64_t>(p->x) + dx || y != static_cast<int64_t>(p->y) + dy;
        p->x = x;
        p->y = y;
    }
    punctReferinta->x = Suma(punctReferinta->x, dx);
    punctReferinta->y = Suma(punctReferinta->y, dy);
    if (n > 1) {
        for (int i = 0; i < n; i++) {
            SSegment *s = listaSegmente->Get(i);
            if (saturat) {
                // An outline pressed against the edge of the grid changed its shape.
                s->Init();
            } else {
                s->ComputeMinMax();
                s->RecalculeazaOrdonata();
            }
        }
    }
    if (n > 0 && coltMinim != nullptr && coltMaxim != nullptr) {
        coltMinim->x = Suma(coltMinim->x, dx);
        coltMinim->y = Suma(coltMinim->y, dy);
        coltMaxim->x = Suma(coltMaxim->x, dx);
        coltMaxim->y = Suma(coltMaxim->y, dy);
        if (pozitie != nullptr) {
            pozitie->x = coltMinim->x;
            pozitie->y = coltMinim->y;
        }
    }
    InitMembriSPunctIntersectie();
}

// The companion is kept lazily: it is brought to its place by this figure's lower corner before
// it turns with the figure.
void SFigura::MutaInsotitoareaLaLoc()
{
    if (figuraInsotitoare == nullptr || coltMinim == nullptr ||
        figuraInsotitoare->coltMinim == nullptr) {
        return;
    }
    const int64_t x = static_cast<int64_t>(coltMinim->x) + decalajeFiguraInsotitoare[0];
    const int64_t y = static_cast<int64_t>(coltMinim->y) + decalajeFiguraInsotitoare[1];
    figuraInsotitoare->Deplaseaza(Diferenta(x, figuraInsotitoare->coltMinim->x),
                                  Diferenta(y, figuraInsotitoare->coltMinim->y));
}

void SFigura::DecalajeInsotitoare()
{
    if (figuraInsotitoare == nullptr || coltMinim == nullptr ||
        figuraInsotitoare->coltMinim == nullptr) {
        return;
    }
    const SFigura *c = figuraInsotitoare;
    auto abs = [](int64_t v) { return IntregSaturat(static_cast<double>(v < 0 ? -v : v)); };
    decalajeFiguraInsotitoare[0] = abs(static_cast<int64_t>(c->coltMinim->x) - coltMinim->x);
    decalajeFiguraInsotitoare[1] = abs(static_cast<int64_t>(c->coltMinim->y) - coltMinim->y);
    decalajeFiguraInsotitoare[2] = abs(static_cast<int64_t>(c->coltMaxim->x) - coltMaxim->x);
    decalajeFiguraInsotitoare[3] = abs(static_cast<int64_t>(c->coltMaxim->y) - coltMaxim->y);
}

void SFigura::Oglindeste(int a, bool peX)
{
    MutaInsotitoareaLaLoc();
    auto coordonata = [peX](SPunct *p) -> int32_t & { return peX ? p->x : p->y; };
    int32_t &decalaj = peX ? decalajReferintaX : decalajReferintaY;
    // The reference offset is absolute while the corners change.
    const int64_t absolut = static_cast<int64_t>(decalaj) +
                            (coltMinim != nullptr ? (peX ? coltMinim->x : coltMinim->y) : 0);
    const int64_t dublu = 2 * static_cast<int64_t>(a);
    const int n = listaPuncte->Count();
    for (int i = 0; i < n; i++) {
        // The order turns round with the mirror, so the orientation is kept.
        SPunct *p = listaPuncte->Get(0);
        coordonata(p) = Diferenta(dublu, coordonata(p));
        listaPuncte->Delete(0);
        listaPuncte->Insert(n - 1 - i, p);
    }
    coordonata(punctReferinta) = Diferenta(dublu, coordonata(punctReferinta));
    if (pozitie != nullptr) {
        bool &oglinda = peX ? pozitie->oglindaX : pozitie->oglindaY;
        oglinda = !oglinda;
    }
    ConstruiesteSegmente(true);
    AsiguraSensOrar();
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    if (figuraInsotitoare != nullptr) {
        peX ? figuraInsotitoare->OglindesteX(a) : figuraInsotitoare->OglindesteY(a);
        DecalajeInsotitoare();
    }
    for (SFigura *copil : {figuraScor, figuraSimpla, figuraSuplimentara}) {
        if (copil != nullptr) {
            peX ? copil->OglindesteX(a) : copil->OglindesteY(a);
        }
    }
    decalaj = Diferenta(dublu - absolut, peX ? coltMinim->x : coltMinim->y);
    InitMembriSPunctIntersectie();
}

void SFigura::OglindesteX(int a)
{
    Oglindeste(a, true);
}

void SFigura::OglindesteY(int a)
{
    Oglindeste(a, false);
}

void SFigura::Roteste(double unghi)
{
    if (unghi == 0 || !std::isfinite(unghi) || coltMinim == nullptr || coltMaxim == nullptr) {
        return;
    }
    const int32_t cx = RotunjitSaturat(
        (static_cast<double>(coltMinim->x) + static_cast<double>(coltMaxim->x)) * 0.5);
    const int32_t cy = RotunjitSaturat(
        (static_cast<double>(coltMinim->y) + static_cast<double>(coltMaxim->y)) * 0.5);
    RotesteInJurul(unghi, cx, cy);
}

void SFigura::RotesteInJurul(double unghi, int cx, int cy)
{
    // A NaN or infinite angle has no rotation to apply.
    if (unghi == 0 || !std::isfinite(unghi)) {
        return;
    }
    const Rotatie r{std::cos(unghi), std::sin(unghi), cx, cy};
    MutaInsotitoareaLaLoc();
    if (coltMinim != nullptr) {
        decalajReferintaX = Suma(coltMinim->x, decalajReferintaX);
        decalajReferintaY = Suma(coltMinim->y, decalajReferintaY);
    }
    r.Aplica(decalajReferintaX, decalajReferintaY);
    for (SPunct *p : *listaPuncte) {
        r.Aplica(p->x, p->y);
    }
    r.Aplica(punctReferinta->x, punctReferinta->y);
    GolesteSegmente();
    delete listaSegmente;
    listaSegmente = nullptr;
    if (pozitie != nullptr) {
        // fmod, not a loop of 360s: a huge angle would never leave it.
        double grade = std::fmod(pozitie->unghi + unghi * 180 / Pi, 360.0);
        if (grade < 0) {
            grade += 360;
        }
        if (!(grade < 360)) {
            grade = 0;
        }
        pozitie->unghi = grade;
    }
    ConstruiesteSegmente(true);
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    if (figuraInsotitoare != nullptr) {
        figuraInsotitoare->RotesteInJurul(unghi, cx, cy);
        DecalajeInsotitoare();
    }
    for (SFigura *copil : {figuraScor, figuraSimpla, figuraSuplimentara}) {
        if (copil != nullptr) {
            copil->RotesteInJurul(unghi, cx, cy);
        }
    }
    decalajReferintaX = Diferenta(decalajReferintaX, coltMinim->x);
    decalajReferintaY = Diferenta(decalajReferintaY, coltMinim->y);
    VerificaAutoIntersectii();
    CalculeazaMinMax();
    InitMembriSPunctIntersectie();
}
