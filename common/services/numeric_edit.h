// The suite's single-line edit for one number, shown in decimals or as a whole number and an
// inch fraction, and the reading and writing of such numbers that the suite's other programs
// share with it.
#ifndef COMMON_SERVICES_NUMERIC_EDIT_H
#define COMMON_SERVICES_NUMERIC_EDIT_H

#include "controls.h"

#include <cstdint>
#include <string>

class TPopupMesaj;

// Decimals, or a fraction of a fixed denominator (2 to 64), or the closest fraction of
// denominator up to 64. Values outside the table can arrive from stored settings.
enum TAfisareNumerica : uint8_t {
    tanDecimal = 0,
    tanFractie2 = 1,
    tanFractie4 = 2,
    tanFractie8 = 3,
    tanFractie16 = 4,
    tanFractie32 = 5,
    tanFractie64 = 6,
    tanFractieN = 7
};

// What the number stands for; callers convert only the kinds below tvnInt between units.
enum TValoareNumerica : uint8_t {
    tvnLungime = 0,
    tvnArie = 1,
    tvnUnghi = 2,
    tvnScalare = 3,
    tvnInt = 4
};

// Reads text shown in mode: a decimal number, or "whole", "n/d" or "whole n/d" in the fraction
// modes (whose sign the whole part or, without one, the numerator carries; d = 0 reads the whole
// part alone). False, value untouched, when the text is none of these.
bool GetDoubleValue(double &value, const std::string &text, TAfisareNumerica mode);
// The text of value in mode: at most places decimals without trailing zeros, or the whole part
// and the fraction of the mode, unreduced ("4/8"). "" for a mode outside the table.
std::string GetStringAfisaj(double value, TAfisareNumerica mode, int places);
// The fraction of mode closest to fraction (0 to 1); an exact half rounds down and
// tanFractieN keeps the smaller denominator of two as close. 0/0 for anything else.
void GetFractie(double fraction, TAfisareNumerica mode, int &numerator, int &denominator);
// value with at most places decimals, trailing zeros and a bare separator dropped.
std::string GetFormatedStringEN(double value, int places);

// Formulas typed in decimal display are worked out on Enter and on leaving; bad input shows
// "Invalid Input" under the field and the text falls back to the last good value; Escape goes
// back to the value the field had when it received the focus. Values are kept between the two
// bounds at every commit, never when set through Valoare.
class TEditNumericT : public components::TCustomEdit
{
  public:
    explicit TEditNumericT(components::TComponent *owner);
    ~TEditNumericT() override;
    std::string ClassName() const override
    {
        return "TEditNumericT";
    }

    // Tags 300 to 309 (except 305) follow the general settings' places for one measure unit;
    // other tags use the places written here.
    int PrecizieZecimale() const;
    void SetPrecizieZecimale(int value);
    double ValoareMinima() const
    {
        return valoare_minima;
    }
    // Ignored unless below ValoareMaxima.
    void SetValoareMinima(double value);
    double ValoareMaxima() const
    {
        return valoare_maxima;
    }
    // Ignored unless above ValoareMinima.
    void SetValoareMaxima(double value);
    TAfisareNumerica TipAfisaj() const
    {
        return tip_afisaj;
    }
    void SetTipAfisaj(TAfisareNumerica value);
    TValoareNumerica TipValoare() const
    {
        return tip_valoare;
    }
    void SetTipValoare(TValoareNumerica value);
    // The number of the text in decimals (a formula worked out; whole for tvnInt); the text
    // itself when it reads as no number.
    std::string TextDecimal();
    // Shows the number of text; a text that is no number is shown as it is, with Valoare 0.
    void SetTextDecimal(const std::string &text);
    double Valoare() const
    {
        return valoare;
    }
    // Shows value as it is, without the bounds.
    void SetValoare(double value);

    TPopupMesaj *Popup() const
    {
        return popup;
    }

  protected:
    void DoEnter() override;
    void DoExit() override;
    void KeyDown(int &key, components::TShiftState shift) override;
    void KeyUp(int &key, components::TShiftState shift) override;
    void KeyPress(int &key) override;
    void Click() override;

  private:
    enum Commit { ByExit, ByKeyDown, ByKeyUp };
    void commit(Commit when);
    std::string evaluate(const std::string &text);
    void reformat();
    bool denominator_differs() const;
    std::string shown(double value) const
    {
        return GetStringAfisaj(value, tip_afisaj, PrecizieZecimale());
    }

    double valoare_curenta = 0;
    double valoare_intrare = 0;
    double valoare_minima = -99999;
    double valoare_maxima = 99999;
    std::string text_decimal = "0";
    TAfisareNumerica tip_afisaj = tanDecimal;
    TValoareNumerica tip_valoare = tvnLungime;
    double valoare = 0;
    int precizie_zecimale = 2;
    bool gol_la_intrare = false;
    bool formula_invalida = false;
    bool impartire_la_zero = false;
    TPopupMesaj *popup = nullptr; // one of the edit's own components
};

namespace EditNumericT
{
// Puts TEditNumericT on the palette page "Varnel".
void Register();
} // namespace EditNumericT

#endif
