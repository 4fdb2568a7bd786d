#include "SFiguraDesen.h"

#include "SFigura.h"
#include "components.h"
#include "exact.h"
#include "message_box.h"
#include "translate.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

using components::TCanvas;
using components::TColor;

namespace
{

int NrPuncte(const SFigura *f)
{
    return f == nullptr || f->listaPuncte == nullptr ? 0 : f->GetNrPuncte();
}

// A pixel of a canvas whose coordinates are plain ints: sums and quotients of coordinates are
// worked out wider and clamped, so that a far point lands on the edge of the int range instead
// of wrapping round to the other side.
int Pixel(int64_t v)
{
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int Pixel(exact::int128 v)
{
    if (v < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    if (v > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(v);
}

void WhiteBrush(TCanvas *c)
{
    c->Brush.Color = components::clWhite;
    c->Brush.Style = components::bsSolid;
}

// The small circle that marks a point at (x, y) of the fitted and scaled forms.
void Cerc(TCanvas *c, double x, double y)
{
    c->Ellipse(exact::IntregSaturat(x - 2), exact::IntregSaturat(y - 2),
               exact::IntregSaturat(x + 2), exact::IntregSaturat(y + 2));
}

// The closed outline of the fitted and scaled forms: a line through every point, each point
// after the first marked by its circle, and back to the first. X and Y map a point to the canvas.
template <class MapX, class MapY>
void ConturCuCercuri(TCanvas *c, const SFigura *f, int n, MapX X, MapY Y)
{
    const SPunct *p0 = f->GetPunct(0);
    c->MoveTo(exact::IntregSaturat(X(p0)), exact::IntregSaturat(Y(p0)));
    for (int i = 1; i < n; ++i) {
        const SPunct *p = f->GetPunct(i);
        Cerc(c, X(p), Y(p));
        c->LineTo(exact::IntregSaturat(X(p)), exact::IntregSaturat(Y(p)));
    }
    c->LineTo(exact::IntregSaturat(X(p0)), exact::IntregSaturat(Y(p0)));
}

} // namespace

void SFigura::Deseneaza(TCanvas *c)
{
    const int n = NrPuncte(this);
    if (n == 0) {
        return;
    }
    c->Pen.Color = components::clBlue;
    const SPunct *p0 = GetPunct(0);
    c->MoveTo(p0->x, p0->y);
    for (int i = 1; i < n; ++i) {
        c->LineTo(GetPunct(i)->x, GetPunct(i)->y);
    }
    c->LineTo(p0->x, p0->y);
}

void SFigura::Deseneaza(TCanvas *c, int width, int height)
{
    const int n = NrPuncte(this);
    if (n < 2) {
        platform::MessageBox(TranslateComponents(269, nullptr), TranslateComponents(276, nullptr),
                             platform::MB_OK);
        return;
    }
    // The extents are divided by the canvas size less 5 in whole numbers.
    if (width <= 5 || height <= 5) {
        return;
    }
    const SPunct *p0 = GetPunct(0);
    c->Pen.Color = components::clBlack;
    WhiteBrush(c);
    c->FillRect(components::Rect(Pixel(int64_t{p0->x} - 3), Pixel(int64_t{p0->y} - 3),
                                 Pixel(int64_t{p0->x} + 3), Pixel(int64_t{p0->y} + 3)));
    int64_t minX = p0->x, maxX = p0->x, minY = p0->y, maxY = p0->y;
    for (int i = 1; i < n; ++i) {
        const SPunct *p = GetPunct(i);
        minX = std::min<int64_t>(minX, p->x);
        maxX = std::max<int64_t>(maxX, p->x);
        minY = std::min<int64_t>(minY, p->y);
        maxY = std::max<int64_t>(maxY, p->y);
    }
    const int64_t sx = (maxX - minX) / (width - 5);
    const int64_t sy = (maxY - minY) / (height - 5);
    double k = static_cast<double>(std::max(sx, sy)) * 40.0;
    if (k == 0) {
        k = 0.1;
    }
    auto X = [&](const SPunct *p) { return static_cast<double>(p->x - minX) / k; };
    auto Y = [&](const SPunct *p) { return static_cast<double>(p->y - minY) / k; };
    ConturCuCercuri(c, this, n, X, Y);
    Cerc(c, X(p0), Y(p0));
}

void SFigura::Deseneaza(TCanvas *c, TColor colour, int ox, int oy, double scale)
{
    const int n = NrPuncte(this);
    if (n == 0) {
        return;
    }
    auto X = [&](const SPunct *p) { return scale * ((static_cast<double>(ox) + p->x) * 0.001); };
    auto Y = [&](const SPunct *p) { return scale * ((static_cast<double>(oy) + p->y) * 0.001); };
    const SPunct *p0 = GetPunct(0);
    c->Pen.Color = colour;
    if (n == 1) {
        Cerc(c, X(p0), Y(p0));
        return;
    }
    WhiteBrush(c);
    // Point 0 scaled as it is, without the offset and the change to units.
    c->FillRect(components::Rect(
        exact::IntregSaturat(scale * p0->x - 3), exact::IntregSaturat(scale * p0->y - 3),
        exact::IntregSaturat(scale * p0->x + 3), exact::IntregSaturat(scale * p0->y + 3)));
    ConturCuCercuri(c, this, n, X, Y);
    c->Pen.Color = components::clRed;
    Cerc(c, X(p0), Y(p0));
    c->Font.Color = colour;
    c->Pen.Color = colour;
    WhiteBrush(c);
}

namespace
{

// One figure of the two-figure view: s / l is the scale.
void DeseneazaFiguraTare(TCanvas *c, int64_t s, int64_t l, SFigura *f, TColor culoare)
{
    const int n = NrPuncte(f);
    if (n == 0) {
        return;
    }
    const int32_t ox = f->coltMinim != nullptr ? f->coltMinim->x : 0;
    const int32_t oy = f->coltMinim != nullptr ? f->coltMinim->y : 0;
    auto X = [&](const SPunct *p) { return Pixel(exact::Produs(s, exact::Dif(p->x, ox)) / l); };
    auto Y = [&](const SPunct *p) { return Pixel(exact::Produs(s, exact::Dif(p->y, oy)) / l); };
    c->Pen.Color = culoare;
    int primul = -1;
    for (int i = 0; i < n && primul < 0; ++i) {
        if (f->GetPunct(i)->marcat) {
            primul = i;
        }
    }
    if (primul < 0) {
        const SPunct *ultimul = f->GetPunct(n - 1);
        c->MoveTo(X(ultimul), Y(ultimul));
        for (int i = 0; i < n; ++i) {
            c->LineTo(X(f->GetPunct(i)), Y(f->GetPunct(i)));
        }
        return;
    }
    c->MoveTo(X(f->GetPunct(primul)), Y(f->GetPunct(primul)));
    for (int k = 1; k <= n; ++k) {
        const SPunct *p = f->GetPunct((primul + k) % n);
        c->LineTo(X(p), Y(p));
        if (p->marcat) {
            c->Pen.Color =
                c->Pen.Color == components::clBlack ? components::clRed : components::clBlack;
        }
    }
}

} // namespace

void DeseneazaDouaFiguri(TCanvas *c, int width, int height, SFigura *prima, SFigura *aDoua)
{
    int64_t intindere = 0;
    for (SFigura *f : {prima, aDoua}) {
        if (NrPuncte(f) > 0) {
            intindere = std::max<int64_t>({intindere, f->GetLungime(), f->GetLatime()});
        }
    }
    const int64_t l = 5 * intindere;
    if (l == 0) {
        return;
    }
    const int64_t s = std::min(width, height);
    DeseneazaFiguraTare(c, s, l, prima, components::clBlack);
    DeseneazaFiguraTare(c, s, l, aDoua, components::clRed);
}
