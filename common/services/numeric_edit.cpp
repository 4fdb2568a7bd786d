/*
 * Converts numbers to and from the text of an edit field, and keeps the typed text, the committed
 * value and its bounds in step. GetStringAfisaj and GetDoubleValue are the two directions of the
 * conversion, and the edit goes through them with its own display mode and places. Focus entry
 * records a starting value; Enter and leaving run commit, which works out a formula, reads the
 * text back, limits it and rewrites the field where needed; Escape restores the starting value.
 * Bad input falls back to valoare_curenta, the last value that could be read. In design mode the
 * focus, key and click handlers do nothing.
 */
#include "numeric_edit.h"

#include "formula.h"
#include "popupmesaj.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "unitati_masura.h"

#include <algorithm>
#include <cmath>

using namespace components;
using platform::Trim;
using platform::TryStrToFloat;
using platform::TryStrToInt;

namespace
{

constexpr int VK_ESCAPE = 27;

// The platform's number patterns stop at 30 decimals, more than a double shows.
constexpr int MaxZecimale = 30;

bool fraction_mode(TAfisareNumerica mode)
{
    return mode >= tanFractie2 && mode <= tanFractieN;
}

// A whole number kept in a double, written without a 32-bit conversion that large values
// would overflow.
std::string whole_text(double n)
{
    return platform::FormatFloat("0", n);
}

} // namespace

std::string GetFormatedStringEN(double value, int places)
{
    // More places than a pattern holds are shown with as many as it does: the value stays.
    places = std::min(places, MaxZecimale);
    std::string pattern = "0";
    if (places > 0) {
        pattern += "." + std::string((size_t)places, '0');
    }
    std::string text;
    try {
        text = platform::FormatFloat(pattern, value);
    } catch (const platform::Exception &) {
        return "0";
    }
    // Zeros are stripped only when the pattern had decimals; without this test "100" would shrink
    // to "1". With two places 2.5 goes from "2.50" to "2.5", and 3 goes from "3.00" through "3."
    // to "3".
    if (places > 0) {
        while (!text.empty() && text.back() == '0') {
            text.pop_back();
        }
        if (!text.empty() && (text.back() == '.' || text.back() == ',')) {
            text.pop_back();
        }
    }
    return text;
}

void GetFractie(double fraction, TAfisareNumerica mode, int &numerator, int &denominator)
{
    numerator = 0;
    denominator = 0;
    // Written as a negation so that NaN, which fails both comparisons, also leaves 0/0.
    if (!(fraction >= 0 && fraction <= 1)) {
        return;
    }
    // An exact half goes down.
    auto closest = [fraction](int d) {
        const double scaled = fraction * d;
        const double below = std::floor(scaled);
        return (int)below + (scaled - below > 0.5 ? 1 : 0);
    };
    if (mode >= tanFractie2 && mode <= tanFractie64) {
        // The mode's number is the power of two: tanFractie8 is 3 and gives 1 << 3 = 8. A fraction
        // of 0.3125 scales to 2.5 there, and the exact half yields 2/8.
        denominator = 1 << (int)mode;
        numerator = closest(denominator);
    } else if (mode == tanFractieN) {
        double best = 2.0;
        for (int d = 2; d <= 64; ++d) {
            const int n = closest(d);
            const double error = std::fabs(fraction - (double)n / d);
            // The strict comparison keeps the first of equally close fractions, so 0.5 stays 1/2
            // and is not replaced by 2/4. The starting error of 2.0 is larger than any real one,
            // so d = 2 is taken at first.
            if (error < best) {
                best = error;
                numerator = n;
                denominator = d;
            }
        }
    }
}

std::string GetStringAfisaj(double value, TAfisareNumerica mode, int places)
{
    if (mode == tanDecimal) {
        return GetFormatedStringEN(value, places);
    }
    if (!fraction_mode(mode)) {
        return std::string();
    }
    double whole, fraction;
    int sign;
    if (value >= 0) {
        whole = std::floor(value);
        sign = 1;
        fraction = value - whole;
    } else {
        whole = std::ceil(value);
        sign = -1;
        fraction = whole - value;
    }
    int n = 0, d = 0;
    GetFractie(fraction, mode, n, d);
    // A fraction rounded up to a full unit is carried into the whole part, away from zero: 2.99 in
    // quarters gives 4/4 and becomes "3", and -2.99 becomes "-3". The test on n leaves out the 0/0
    // of a refused fraction.
    if (n == d && n != 0) {
        whole += sign;
    }
    std::string text;
    if (whole != 0) {
        text = whole_text(whole);
    } else if (sign == -1) {
        // With no whole part to carry the minus, the numerator takes it: -0.5 in quarters is
        // "-2/4".
        n = -n;
    }
    if (n != d && n != 0) {
        if (!text.empty()) {
            text += " ";
        }
        text += platform::IntToStr(n) + "/" + platform::IntToStr(d);
    }
    return text.empty() ? "0" : text;
}

bool GetDoubleValue(double &value, const std::string &text, TAfisareNumerica mode)
{
    if (mode == tanDecimal) {
        double v = 0;
        if (!TryStrToFloat(Trim(text), v)) {
            return false;
        }
        value = v;
        return true;
    }
    if (!fraction_mode(mode)) {
        return false;
    }
    const std::string t = Trim(text);
    int whole = 0, n = 0, d = 0;
    if (TryStrToInt(t, whole)) {
        value = whole;
        return true;
    }
    const size_t p = t.find(' ');
    // The first blank must follow a whole number, so "1 /2" fails further down because nothing
    // stands before its slash, while "1 1 / 2" reads as 1.5.
    if (p != std::string::npos && !TryStrToInt(t.substr(0, p), whole)) {
        return false;
    }
    // The whole part carries the sign, also when it is "-0".
    const int sign = whole < 0 || (p != std::string::npos && t[0] == '-') ? -1 : 1;
    const std::string rest = Trim(p != std::string::npos ? t.substr(p + 1) : t);
    const size_t q = rest.find('/');
    if (q != std::string::npos) {
        if (!TryStrToInt(Trim(rest.substr(0, q)), n) || !TryStrToInt(Trim(rest.substr(q + 1)), d)) {
            return false;
        }
    } else if (p != std::string::npos || !TryStrToInt(rest, whole)) {
        return false;
    }
    // The sign applies to the fraction alone because whole already has its own: "-2 1/4" is -0.25
    // + -2 = -2.25. In "-0 1/2" whole is 0, and the sign taken from the text still gives -0.5.
    // Starting with a double avoids integer division.
    value = d != 0 ? (double)sign * n / d + whole : (double)whole;
    return true;
}

TEditNumericT::TEditNumericT(TComponent *owner) : TCustomEdit(owner)
{
    SetText("0");
    popup = new TPopupMesaj(Parent(), 65, 15);
    // Ownership passes to the edit here, which is why the destructor has nothing to delete.
    InsertComponent(popup);
}

TEditNumericT::~TEditNumericT() = default;

int TEditNumericT::PrecizieZecimale() const
{
    // The tag selects an index into UnitatiMasura, and the index decides which unit enumeration
    // the stored number is cast to: 0 to 4, 5 and 6, or 7. A new tag must keep to these ranges.
    // For the tags listed here, a value given to SetPrecizieZecimale is stored but has no effect
    // on the display.
    int unit = -1;
    switch (Tag) {
    case 300:
    case 301:
        unit = 0;
        break;
    case 303:
        unit = 1;
        break;
    case 304:
        unit = 2;
        break;
    case 302:
        unit = 3;
        break;
    case 309:
        unit = 4;
        break;
    case 306:
        unit = 5;
        break;
    case 307:
        unit = 6;
        break;
    case 308:
        unit = 7;
        break;
    default:
        return precizie_zecimale;
    }
    const int u = SetariVarnel()->UnitatiMasura[unit];
    if (unit <= 4) {
        return GetPrecisionUMNmbrs((TUnitateMasura)u);
    }
    if (unit <= 6) {
        return GetPrecisionUMNmbrs((TUnitateMasuraGreutate)u);
    }
    return GetPrecisionUMNmbrs((TUnitateMasuraGreutatePeArie)u);
}

void TEditNumericT::SetPrecizieZecimale(int value)
{
    if (value != precizie_zecimale) {
        precizie_zecimale = value;
        reformat();
    }
}

void TEditNumericT::SetValoareMinima(double value)
{
    // Each bound is checked against the other as it stands, so the order of the calls matters.
    // From the initial -99999 to 99999, a range of 200000 to 300000 needs the maximum first, or
    // the minimum is ignored. The text is not limited again until the next commit.
    if (value != valoare_minima && value < valoare_maxima) {
        valoare_minima = value;
    }
}

void TEditNumericT::SetValoareMaxima(double value)
{
    if (value != valoare_maxima && value > valoare_minima) {
        valoare_maxima = value;
    }
}

void TEditNumericT::SetTipAfisaj(TAfisareNumerica value)
{
    if (value != tip_afisaj) {
        tip_afisaj = value;
        reformat();
    }
}

void TEditNumericT::SetTipValoare(TValoareNumerica value)
{
    if (value != tip_valoare) {
        tip_valoare = value;
        reformat();
    }
}

void TEditNumericT::SetValoare(double value)
{
    // The value is kept unrounded while the text has only the shown places: 1.239 with two places
    // shows "1.24". A later commit reads the text, so Valoare then becomes 1.24.
    valoare = value;
    SetText(shown(value));
    text_decimal = Text();
}

std::string TEditNumericT::TextDecimal()
{
    if (Designing) {
        return text_decimal;
    }
    std::string s = Text();
    if (tip_afisaj == tanDecimal) {
        double result = 0;
        // evaluate returns text already rounded to the field's places, so a formula's result has
        // no more digits than the field would show.
        if (TryStrToFloat(evaluate(Text()), result)) {
            s = tip_valoare == tvnInt ? whole_text(std::trunc(result))
                                      : platform::FloatToStr(result);
        }
    }
    double v = 0;
    // Text that reads as a plain number replaces the formula result, this time with the digits as
    // typed. For tvnInt it is rounded with halves going up: 2.5 gives 3 and -2.5 gives -2.
    if (GetDoubleValue(v, Text(), tip_afisaj)) {
        if (tip_valoare == tvnInt) {
            double n = std::floor(v);
            if (v - n >= 0.5) {
                n += 1;
            }
            s = whole_text(n);
        } else {
            s = platform::FloatToStr(v);
        }
    }
    text_decimal = s;
    return s;
}

void TEditNumericT::SetTextDecimal(const std::string &text)
{
    std::string t = text;
    double v = 0;
    bool read;
    if (tip_valoare == tvnInt) {
        int whole = 0;
        // For tvnInt the text must be a whole number; "2.5" is not read, stays as written and
        // leaves Valoare at 0.
        read = TryStrToInt(t, whole);
        v = whole;
    } else {
        read = TryStrToFloat(t, v);
    }
    if (read) {
        t = shown(v);
    } else {
        v = 0;
    }
    valoare = v;
    SetText(t);
    text_decimal = t;
}

// Both callers use this in decimal display only, so the returned text can be read again as a
// number. A failure returns an empty string and raises one of the two flags, which stay up until
// commit clears them.
std::string TEditNumericT::evaluate(const std::string &text)
{
    std::string result;
    switch (EvalueazaFormula(text, result)) {
    case efCorecta:
        break;
    case efInvalida:
        formula_invalida = true;
        return std::string();
    case efImpartireLaZero:
        impartire_la_zero = true;
        return std::string();
    }
    double value = 0;
    if (!TryStrToFloat(result, value)) {
        formula_invalida = true;
        return std::string();
    }
    return shown(value);
}

void TEditNumericT::reformat()
{
    if (Designing) {
        return;
    }
    double v = 0;
    // Text that does not read in the current mode is left alone, and valoare with it.
    if (GetDoubleValue(v, Text(), tip_afisaj)) {
        SetText(shown(v));
        valoare = v;
    }
}

// Tells whether the typed fraction is readable but not in the mode's own denominator: "1/2" in
// eighths has to be shown again as "4/8". The table is indexed by the mode, so its order must
// follow the enumeration; tanFractieN accepts any denominator.
bool TEditNumericT::denominator_differs() const
{
    static const char *const denominators[] = {"", "2", "4", "8", "16", "32", "64"};
    const std::string t = Trim(Text());
    const size_t slash = t.rfind('/');
    if (slash == std::string::npos || tip_afisaj < tanFractie2 || tip_afisaj > tanFractie64) {
        return false;
    }
    return t.substr(slash + 1) != denominators[tip_afisaj];
}

void TEditNumericT::commit(Commit when)
{
    if (tip_afisaj == tanDecimal) {
        // TextDecimal also calls evaluate and may have left a flag up, which would refuse a good
        // formula here.
        formula_invalida = false;
        impartire_la_zero = false;
        const std::string result = evaluate(Text());
        if (formula_invalida || impartire_la_zero) {
            // The parent may have changed since the constructor passed it on, and the position
            // below is in the parent's coordinates.
            popup->SetParent(Parent());
            popup->AfiseazaMesaj("Invalid Input", Left() + 5, Top() + Height() - 5);
        } else {
            double value = 0;
            if (TryStrToFloat(result, value)) {
                if (tip_valoare == tvnInt) {
                    // Whole-number fields cut the decimals off: 2.9 becomes 2 and -2.9 becomes -2.
                    const double n = std::trunc(value);
                    SetText(when == ByKeyDown ? whole_text(n) : shown(n));
                } else {
                    SetText(shown(value));
                }
            }
        }
    }
    bool reshow = false;
    // A failed read leaves valoare_curenta untouched, so it still holds the last good value for
    // the rewrite below. After a refused formula the bad text is still in the field and normally
    // ends in that branch.
    if (GetDoubleValue(valoare_curenta, Text(), tip_afisaj)) {
        // The negated form also sends NaN to the minimum.
        if (!(valoare_curenta >= valoare_minima)) {
            valoare_curenta = valoare_minima;
            reshow = true;
        }
        if (valoare_curenta > valoare_maxima) {
            valoare_curenta = valoare_maxima;
            reshow = true;
        }
        if (when != ByKeyUp && !reshow && fraction_mode(tip_afisaj)) {
            reshow = denominator_differs();
        }
        if (when == ByExit) {
            // Leaving accepts the value, so it becomes the new starting point; Enter does not, and
            // Escape after Enter still goes back to the value from focus entry.
            valoare_intrare = valoare_curenta;
        }
    } else if (when == ByExit) {
        // A field left empty that was empty on entry stays empty.
        reshow = !(Trim(Text()).empty() && gol_la_intrare);
    } else {
        reshow = true;
    }
    if (reshow) {
        SetText(shown(valoare_curenta));
    }
    valoare = valoare_curenta;
}

void TEditNumericT::DoEnter()
{
    if (Designing) {
        return;
    }
    SelectAll();
    // The starting value comes from the text, not from valoare, so it has the rounding shown.
    // Unreadable text counts as 0, and Escape then shows zero.
    if (GetDoubleValue(valoare_curenta, Text(), tip_afisaj)) {
        valoare_intrare = valoare_curenta;
    } else {
        valoare_curenta = 0;
        valoare_intrare = 0;
    }
    gol_la_intrare = Trim(Text()).empty();
    TCustomEdit::DoEnter();
}

void TEditNumericT::DoExit()
{
    if (Designing) {
        return;
    }
    // Runs before the inherited DoExit, so whatever that does finds the final text and Valoare.
    commit(ByExit);
    TCustomEdit::DoExit();
}

void TEditNumericT::KeyDown(int &key, TShiftState shift)
{
    if (Designing) {
        return;
    }
    if (key == VK_RETURN) {
        commit(ByKeyDown);
    }
    if (key == VK_ESCAPE) {
        // The starting value is shown without passing through commit, so the bounds are not
        // applied to it.
        SetText(shown(valoare_intrare));
        valoare = valoare_intrare;
    }
    TCustomEdit::KeyDown(key, shift);
}

void TEditNumericT::KeyUp(int &key, TShiftState shift)
{
    if (Designing) {
        return;
    }
    // Releasing the key repeats the work of KeyDown; the text is already settled by then unless
    // something changed it between the two.
    if (key == VK_RETURN) {
        commit(ByKeyUp);
    }
    if (key == VK_ESCAPE) {
        SetText(shown(valoare_intrare));
        valoare = valoare_intrare;
    }
    TCustomEdit::KeyUp(key, shift);
}

void TEditNumericT::KeyPress(int &key)
{
    if (Designing) {
        return;
    }
    // Either mark types the user's decimal separator. OnKeyPress is not raised.
    if (key == '.' || key == ',') {
        // The cast through unsigned char keeps a separator above 127 from becoming a negative key.
        key = (unsigned char)platform::FormatSettings().DecimalSeparator;
    }
}

void TEditNumericT::Click()
{
    if (Designing) {
        return;
    }
    SelectAll();
    TCustomEdit::Click();
}

namespace EditNumericT
{
void Register()
{
    RegisterComponents("Varnel", {"TEditNumericT"});
}
} // namespace EditNumericT
