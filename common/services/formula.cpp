#include "formula.h"

#include "sysutils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

bool operator_char(char c)
{
    return c == '+' || c == '-' || c == '*' || c == '/';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The rules a typed formula must keep before anything is computed. They refuse two operators
// side by side, so a sign only ever opens the formula or follows "(".
bool syntax_ok(const std::string &t)
{
    const size_t n = t.size();
    if (n == 0) {
        return false;
    }
    if (!(t[0] == '(' || t[0] == '-' || t[0] == '+' || digit(t[0]))) {
        return false;
    }
    if (!(t[n - 1] == ')' || digit(t[n - 1]))) {
        return false;
    }
    long depth = 0;
    for (size_t i = 0; i < n; ++i) {
        const char c = t[i];
        const bool inner = i >= 1 && i + 1 < n;
        if (!(operator_char(c) || c == '(' || c == ')' || c == ',' || c == '.' || digit(c))) {
            return false;
        }
        if (operator_char(c) && i + 1 < n && operator_char(t[i + 1])) {
            return false;
        }
        if (c == '(') {
            if (inner && !(operator_char(t[i - 1]) || t[i - 1] == '(')) {
                return false;
            }
            if (i + 1 < n &&
                !(digit(t[i + 1]) || t[i + 1] == '(' || t[i + 1] == '-' || t[i + 1] == '+')) {
                return false;
            }
            ++depth;
        } else if (c == ')') {
            if (i >= 1 && !(digit(t[i - 1]) || t[i - 1] == ')')) {
                return false;
            }
            if (i + 1 < n && !(operator_char(t[i + 1]) || t[i + 1] == ')')) {
                return false;
            }
            if (--depth < 0) {
                return false;
            }
        } else if ((c == '.' || c == ',') && inner && !digit(t[i - 1]) && !digit(t[i + 1])) {
            return false;
        }
    }
    return depth == 0;
}

// A sub-result goes back into the formula as 15 significant digits in fixed form: the
// general form's exponent ("1E-5") would be split at its sign and would not read back.
std::string fixed_text(double value)
{
    if (value == 0) {
        return "0";
    }
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%.14e", std::fabs(value));
    const std::string text = buffer;
    const size_t e = text.find('e');
    const int exponent = atoi(text.c_str() + e + 1);
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string out;
    if (exponent >= 0) {
        const size_t whole = (size_t)exponent + 1;
        if (digits.size() <= whole) {
            out = digits + std::string(whole - digits.size(), '0');
        } else {
            out = digits.substr(0, whole) + "." + digits.substr(whole);
        }
    } else {
        out = "0." + std::string((size_t)(-exponent - 1), '0') + digits;
    }
    return value < 0 ? "-" + out : out;
}

// Runs of operators that a negative sub-result leaves behind ("2--3", "2+-3") fold into one
// operator; "*-" and "/-" stay, their "-" being the sign of the next number.
void fold_sign_runs(std::string &t)
{
    size_t i = 0;
    while (i + 1 < t.size()) {
        if (!operator_char(t[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        int minus = 0;
        bool star = false, slash = false;
        while (j < t.size() && operator_char(t[j])) {
            minus += t[j] == '-';
            star = star || t[j] == '*';
            slash = slash || t[j] == '/';
            ++j;
        }
        const char *folded;
        if (minus % 2 == 1) {
            folded = star ? "*-" : (slash ? "/-" : "-");
        } else {
            folded = star ? "*" : (slash ? "/" : "+");
        }
        if (j - i >= 2 && folded[1] == 0) {
            t.replace(i, j - i, folded);
            i = 0;
        } else {
            i = j;
        }
    }
}

// Numbers of the formula are read with "." whatever the user's settings, so that a text the
// syntax check let through reads the same everywhere.
bool read_number(const std::string &text, std::vector<double> &values)
{
    static const platform::TFormatSettings point;
    double value = 0;
    if ((int)values.size() >= MaxTermeniFormula || !platform::TryStrToFloat(text, value, point)) {
        return false;
    }
    values.push_back(value);
    return true;
}

// Applies every operator op (or op2) of the list, leftmost first; each application takes the
// operator and its right operand out.
TEvaluareFormula reduce(std::vector<double> &values, std::vector<char> &ops, char op, char op2)
{
    size_t k = 0;
    while (k < ops.size()) {
        const char o = ops[k];
        if (o != op && o != op2) {
            ++k;
            continue;
        }
        const double right = values[k + 1];
        if (o == '*') {
            values[k] *= right;
        } else if (o == '/') {
            if (right == 0.0) {
                return efImpartireLaZero;
            }
            values[k] /= right;
        } else if (o == '-') {
            values[k] -= right;
        } else {
            values[k] += right;
        }
        values.erase(values.begin() + (long)k + 1);
        ops.erase(ops.begin() + (long)k);
    }
    return efCorecta;
}

// One text without parentheses: signs folded, numbers and operators split, then "*" and "/",
// then "-", then "+". Subtracting before adding is the usual left-to-right order, because the
// "-" of each pair takes only its own right operand.
TEvaluareFormula evaluate_flat(std::string t, double &result)
{
    fold_sign_runs(t);
    std::vector<double> values;
    std::vector<char> ops;
    const size_t n = t.size();
    if (n == 1) {
        if (!read_number(t, values)) {
            return efInvalida;
        }
    } else {
        std::string number;
        for (size_t i = 0; i < n; ++i) {
            const char c = t[i];
            if (i == 0) {
                number += c;
            } else if (operator_char(c) && !operator_char(t[i - 1])) {
                if (!read_number(number, values) || (int)ops.size() >= MaxTermeniFormula) {
                    return efInvalida;
                }
                ops.push_back(c);
                number.clear();
            } else if (i == n - 1) {
                if (digit(c)) {
                    number += c;
                }
                if (!read_number(number, values)) {
                    return efInvalida;
                }
            } else {
                number += c;
            }
        }
    }
    if (values.size() != ops.size() + 1) {
        return efInvalida;
    }
    TEvaluareFormula state = reduce(values, ops, '*', '/');
    if (state == efCorecta) {
        state = reduce(values, ops, '-', '-');
    }
    if (state == efCorecta) {
        state = reduce(values, ops, '+', '+');
    }
    if (state != efCorecta) {
        return state;
    }
    // An overflow has no text that reads back.
    if (!std::isfinite(values[0])) {
        return efInvalida;
    }
    result = values[0];
    return efCorecta;
}

TEvaluareFormula evaluate(const std::string &formula, double &result)
{
    std::string t;
    for (char c : formula) {
        if (c != ' ') {
            t += c;
        }
        if ((int)t.size() > MaxCaractereFormula) {
            return efInvalida;
        }
    }
    if (!syntax_ok(t)) {
        return efInvalida;
    }
    for (char &c : t) {
        if (c == ',') {
            c = '.';
        }
    }
    // Innermost parentheses first, each replaced by its value.
    size_t close;
    while ((close = t.find(')')) != std::string::npos) {
        const size_t open = t.rfind('(', close);
        double inner = 0;
        const TEvaluareFormula state = evaluate_flat(t.substr(open + 1, close - open - 1), inner);
        if (state != efCorecta) {
            return state;
        }
        t.replace(open, close - open + 1, fixed_text(inner));
    }
    return evaluate_flat(t, result);
}

} // namespace

TEvaluareFormula EvalueazaFormula(const std::string &formula, std::string &rezultat)
{
    rezultat.clear();
    double value = 0;
    const TEvaluareFormula state = evaluate(formula, value);
    if (state == efCorecta) {
        rezultat = platform::FloatToStr(value);
    }
    return state;
}
