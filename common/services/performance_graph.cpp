#include "performance_graph.h"

#include "brand.h"
#include "snaputile.h"
#include "sysutils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

using namespace components;

namespace
{

const TColor clGreen = 0x008000;

// Pixel coordinates stay within what every drawing surface takes; a value without a number (the
// range of samples without one) sits at 0.
int pixel(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return (int)std::max(-32767.0, std::min(32767.0, value));
}

// Sums of the owner's sizes and offsets, kept in range instead of overflowing.
int coordinate(long long value)
{
    return (int)std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, value));
}

long long floor_div(long long a, long long b)
{
    long long q = a / b;
    return q * b > a ? q - 1 : q;
}

long long floor_mod(long long a, long long b)
{
    return a - floor_div(a, b) * b;
}

// Whole seconds of the time span for the end-time label: a span without a number adds nothing,
// and no span runs past a few thousand years.
long long whole_seconds(double span)
{
    if (std::isnan(span)) {
        return 0;
    }
    return (long long)std::max(-1e12, std::min(1e12, span));
}

std::string clock_text(long long hours, long long minutes)
{
    char text[48];
    snprintf(text, sizeof(text), "%02lld:%02lld", hours, minutes);
    return text;
}

// Millimetres to the length labels' unit; the inch-fraction units count as inches.
double length_factor(TUnitateMasura unit)
{
    switch (unit) {
    case umInch:
    case umInch8:
    case umInch16:
    case umInch32:
    case umInch64:
    case umInchFractie:
    case umInch2:
    case umInch4:
        return 0.03937007874015748;
    case umCM:
        return 0.1;
    case umM:
        return 0.001;
    case umFT:
        return 0.0032808399;
    case umYD:
        return 0.0010936133;
    default:
        return 1;
    }
}

double eficienta(const TPerformanta &sample)
{
    return sample.Eficienta;
}

double lungime(const TPerformanta &sample)
{
    return sample.Lungime;
}

} // namespace

TGraficPerformanta::TGraficPerformanta(TComponent *owner_) : TPanel(owner_)
{
    const bool brand2 = IS_DEFINED_BRAND(2);
    CuloareFundal = brand2 ? clWhite : clBlue;
    CuloareGrafic = brand2 ? clBlack : clWhite;
    CuloareUltimulPunct = brand2 ? clGreen : clWhite;
    if (!brand2) {
        CuloareEvidentiere = clWhite;
        CuloareLinieMarker = clWhite;
    }
    ArataLinieMarker = !brand2;
    margine_dreapta = brand2 ? 0 : 40;
    LatimeGrafic = coordinate((long long)Width() - 2LL * BevelWidth);
    InaltimeGrafic = coordinate((long long)Height() - 2LL * BevelWidth);
}

std::string TGraficPerformanta::TimpMinim() const
{
    return label_timp_minim != nullptr ? label_timp_minim->Caption() : std::string();
}

void TGraficPerformanta::SetTimpMinim(const std::string &value)
{
    if (label_timp_minim != nullptr) {
        label_timp_minim->SetCaption(value);
    }
}

std::string TGraficPerformanta::TimpMaxim() const
{
    return label_timp_maxim != nullptr ? label_timp_maxim->Caption() : std::string();
}

void TGraficPerformanta::SetTimpMaxim(const std::string &value)
{
    if (label_timp_maxim != nullptr) {
        label_timp_maxim->SetCaption(value);
    }
}

std::string TGraficPerformanta::EficientaMinima() const
{
    return label_eficienta_minima != nullptr ? label_eficienta_minima->Caption() : std::string();
}

void TGraficPerformanta::SetEficientaMinima(const std::string &value)
{
    if (label_eficienta_minima != nullptr) {
        label_eficienta_minima->SetCaption(value);
    }
}

std::string TGraficPerformanta::EficientaMaxima() const
{
    return label_eficienta_maxima != nullptr ? label_eficienta_maxima->Caption() : std::string();
}

void TGraficPerformanta::SetEficientaMaxima(const std::string &value)
{
    if (label_eficienta_maxima != nullptr) {
        label_eficienta_maxima->SetCaption(value);
    }
}

void TGraficPerformanta::Paint(TCanvas &canvas)
{
    TPanel::Paint(canvas);
    if (Designing) {
        return;
    }
    if (tip_grafic == tgpEficienta) {
        paint_curve(canvas, eficienta, false);
    } else if (tip_grafic == tgpLungime) {
        paint_curve(canvas, lungime, true);
    }
    // No messages are processed here: one handled inside a paint could paint the panel again or
    // free it under this call.
}

void TGraficPerformanta::paint_curve(TCanvas &canvas, Valoare valoare, bool lungime_)
{
    LatimeGrafic = coordinate((long long)Width() - 2LL * BevelWidth - margine_dreapta);
    InaltimeGrafic = coordinate((long long)Height() - 2LL * BevelWidth);
    canvas.Brush.Style = bsSolid;
    canvas.Brush.Color = CuloareFundal;
    canvas.FillRect(Rect(StangaGrafic, SusGrafic, LatimeGrafic, InaltimeGrafic));
    LatimeGrafic = coordinate((long long)LatimeGrafic - 6);
    InaltimeGrafic = coordinate((long long)InaltimeGrafic - 6);
    canvas.Pen.Color = CuloareGrafic;
    if (Puncte.empty()) {
        return;
    }

    // The range rests on the first and the last sample only: an efficiency is expected to rise
    // and a length to fall over a run. A run that went the other way swaps the two, so the plot
    // never comes out upside down.
    const double margine = lungime_ ? 20 : 0.5;
    const TPerformanta *jos_de = lungime_ ? Puncte.back().get() : Puncte.front().get();
    const TPerformanta *sus_de = lungime_ ? Puncte.front().get() : Puncte.back().get();
    double jos = std::floor(valoare(*jos_de) - margine);
    double sus = std::ceil(valoare(*sus_de) + margine);
    if (jos > sus) {
        std::swap(jos_de, sus_de);
        jos = std::floor(valoare(*jos_de) - margine);
        sus = std::ceil(valoare(*sus_de) + margine);
    }
    if (jos == sus) {
        sus += lungime_ ? 20 : 1;
    }

    const double vertical = InaltimeGrafic / (sus - jos);
    // A span below a second would give no usable scale (or divide by zero).
    const double durata = DurataTimp >= 1 ? DurataTimp : 1;
    const double orizontal = LatimeGrafic / durata;
    const long long H = Height();
    auto x_of = [&](const TPerformanta &p) { return pixel(p.Timp * orizontal); };
    auto y_of = [&](const TPerformanta &p) { return pixel((valoare(p) - jos) * vertical); };
    // Plot pixels are counted from the bottom left; below the bottom counts as the bottom.
    auto canvas_y = [&](int y) { return coordinate(H - SusGrafic - 4 - std::max(y, 0)); };
    auto marker = [&](const TPerformanta &p) {
        const int x = x_of(p), y = y_of(p);
        const long long cx = (long long)StangaGrafic + std::max(x, 0) + 2;
        const long long cy = H - SusGrafic - 4 - (y > 2 ? y : 0);
        canvas.FillRect(
            Rect(coordinate(cx - 2), coordinate(cy - 2), coordinate(cx + 2), coordinate(cy + 2)));
    };

    canvas.MoveTo(coordinate((long long)StangaGrafic + x_of(*Puncte[0])),
                  canvas_y(y_of(*Puncte[0])));
    for (size_t i = 1; i < Puncte.size(); ++i) {
        const int x = coordinate((long long)StangaGrafic + x_of(*Puncte[i]) + 2);
        canvas.LineTo(x, canvas_y(y_of(*Puncte[i - 1])));
        canvas.LineTo(x, canvas_y(y_of(*Puncte[i])));
    }
    if (ArataEvidentiere && IndexEvidentiat >= 0 && (size_t)IndexEvidentiat < Puncte.size()) {
        canvas.Brush.Color = CuloareEvidentiere;
        marker(*Puncte[IndexEvidentiat]);
    }
    canvas.Brush.Color = CuloareUltimulPunct;
    marker(*Puncte.back());

    SetTimpMinim(clock_text(OraStart, MinutStart));
    const long long sfarsit =
        OraStart * 3600LL + MinutStart * 60LL + SecundaStart + whole_seconds(DurataTimp);
    SetTimpMaxim(
        clock_text(floor_mod(floor_div(sfarsit, 3600), 24), floor_mod(floor_div(sfarsit, 60), 60)));
    if (lungime_) {
        const double factor = length_factor(UnitateLungime);
        SetEficientaMinima(platform::FloatToStr(RotunjesteDouble(jos * factor)));
        SetEficientaMaxima(platform::FloatToStr(RotunjesteDouble(sus * factor)));
    } else {
        SetEficientaMinima(platform::FloatToStr(jos) + "%");
        SetEficientaMaxima(platform::FloatToStr(sus) + "%");
    }

    if (ArataLinieMarker && TimpMarker != 0) {
        canvas.Pen.Color = CuloareLinieMarker;
        const int x = pixel(TimpMarker * orizontal);
        canvas.MoveTo(x, SusGrafic);
        canvas.LineTo(x, coordinate(H - SusGrafic - 2));
    }
}

namespace GraficPerformanta
{
void Register()
{
    RegisterComponents("Varnel", {"TGraficPerformanta"});
}
} // namespace GraficPerformanta
