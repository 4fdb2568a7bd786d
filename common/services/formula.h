// Arithmetic typed into a numeric field: decimal numbers with "+", "-", "*", "/" and
// parentheses, blanks anywhere, "." or "," as the decimal point. Usual precedence, left to
// right; a sign may open the formula or follow "(", never another operator ("2*-3" is refused).
#ifndef COMMON_SERVICES_FORMULA_H
#define COMMON_SERVICES_FORMULA_H

#include <string>

enum TEvaluareFormula {
    efCorecta,
    // Refused by the syntax check, a number that does not read (1.2.3), a result no number can
    // hold, more than MaxTermeniFormula values in one pass or more than MaxCaractereFormula
    // characters besides blanks.
    efInvalida,
    // A division by zero, inside parentheses or not.
    efImpartireLaZero
};

// The bounds that keep the work on one formula small, whatever was pasted into the field.
const int MaxTermeniFormula = 100;
const int MaxCaractereFormula = 1000;

// Evaluates formula. On efCorecta, rezultat is the value written by FloatToStr (15 significant
// digits, the format settings' decimal separator); otherwise it is emptied. Never throws.
TEvaluareFormula EvalueazaFormula(const std::string &formula, std::string &rezultat);

#endif
