/*
 * Checks the formula evaluator in two ways: against a small reference parser and random input, and
 * against tables of fixed cases and limits. Random well formed formulas must give the same number
 * as the reference; random characters must only fail in an orderly way, with an empty result. The
 * evaluator returns a state and writes its result as text, using the global decimal separator, so
 * the fixture sets that to a point and restores it afterwards.
 */
#include "formula.h"

#include "sysutils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

class Formula : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The format settings are shared by the whole process, so they are copied first and put
        // back in TearDown.
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
    }
    void TearDown() override
    {
        platform::FormatSettings() = saved;
    }
    platform::TFormatSettings saved;
};

// Textbook recursive descent over whole numbers: a sign may open an expression, that is the
// whole formula or what follows "(".
class Reference
{
  public:
    // Serves for one parse, as the position is never reset, and expects well formed text: it
    // reports no errors.
    explicit Reference(const std::string &text) : t(text) {}
    long long parse()
    {
        return expression();
    }

  private:
    void blanks()
    {
        while (at < t.size() && t[at] == ' ') {
            ++at;
        }
    }
    char peek()
    {
        blanks();
        return at < t.size() ? t[at] : 0;
    }
    long long expression()
    {
        long long sign = 1;
        if (peek() == '-') {
            ++at;
            sign = -1;
        }
        // The sign belongs to the first term only, so -2*3+4 is -6+4, or -2.
        long long value = sign * term();
        // Adding term by term makes the operators group from the left: 9-4-3 is 5-3, or 2.
        for (char c = peek(); c == '+' || c == '-'; c = peek()) {
            ++at;
            value = c == '+' ? value + term() : value - term();
        }
        return value;
    }
    long long term()
    {
        long long value = factor();
        while (peek() == '*') {
            ++at;
            value *= factor();
        }
        return value;
    }
    long long factor()
    {
        if (peek() == '(') {
            ++at;
            long long value = expression();
            // Called only to skip blanks, so that the step after it lands on the parenthesis.
            peek();
            ++at; // ")"
            return value;
        }
        long long value = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            value = value * 10 + (t[at++] - '0');
        }
        return value;
    }
    std::string t;
    size_t at = 0;
};

// A formula of `numbers` whole numbers below 100, with blanks here and there.
std::string random_formula(std::mt19937 &rng, int numbers, bool may_sign)
{
    auto chance = [&rng](int percent) { return (int)(rng() % 100) < percent; };
    std::string text;
    if (numbers == 1) {
        text = std::to_string(rng() % 100);
    } else {
        // Between 1 and numbers - 1, so both sides get at least one number and the recursion ends.
        const int left = 1 + (int)(rng() % (unsigned)(numbers - 1));
        static const char ops[] = {'+', '-', '*'};
        // The right side may not open with a sign, as it would then follow the operator directly.
        text = random_formula(rng, left, may_sign) + (chance(20) ? " " : "") + ops[rng() % 3] +
               (chance(20) ? " " : "") + random_formula(rng, numbers - left, false);
    }
    // Never two operators side by side: a sign only before a text that has none.
    if (chance(30)) {
        text = "(" + std::string(text[0] != '-' && chance(30) ? "-" : "") + text + ")";
    }
    if (may_sign && text[0] != '-' && chance(15)) {
        text = "-" + text;
    }
    return text;
}

TEST_F(Formula, AgreesWithAReferenceOnRandomFormulas)
{
    std::mt19937 rng(72);
    for (int i = 0; i < 5000; ++i) {
        const std::string text = random_formula(rng, 1 + (int)(rng() % 6), true);
        SCOPED_TRACE(text);
        std::string result;
        ASSERT_EQ(EvalueazaFormula(text, result), efCorecta);
        // Exact comparison is sound here: six numbers below 100 give at most 99^6, about 9.4E11,
        // which both long long and double hold exactly.
        EXPECT_EQ(platform::StrToFloat(result), (double)Reference(text).parse());
    }
}

TEST_F(Formula, RandomTextsNeverThrow)
{
    static const char alphabet[] = "0123456789+-*/(),. ";
    std::mt19937 rng(1972);
    int read = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        const int length = (int)(rng() % 25);
        for (int k = 0; k < length; ++k) {
            // The last element of the array is the terminating zero, which must not be drawn.
            text += alphabet[rng() % (sizeof(alphabet) - 1)];
        }
        SCOPED_TRACE(text);
        // A leftover value shows whether a failed evaluation really clears the result.
        std::string result = "stale";
        TEvaluareFormula state = efInvalida;
        ASSERT_NO_THROW(state = EvalueazaFormula(text, result));
        double value = 0;
        if (state == efCorecta) {
            EXPECT_TRUE(platform::TryStrToFloat(result, value));
            ++read;
        } else {
            EXPECT_EQ(result, "");
        }
    }
    // Without at least one readable text the check of the results would never have run.
    EXPECT_GT(read, 0);
}

TEST_F(Formula, OutcomesAndTheirTexts)
{
    struct Case {
        std::string text;
        TEvaluareFormula state;
        const char *result;
    };
    // In the fourth case 2-(0-3) is 5 and 1/(0-4) is -0.25, which gives -1.25. The large product
    // plus 1 is 9999999800000002, but its text keeps only 15 digits. Comma and point both work as
    // separators, even within one formula.
    const Case cases[] = {
        {"(1/100000)*100000", efCorecta, "1"},
        {"(1/1000000)*1000000", efCorecta, "1"},
        {"(1/1000000)", efCorecta, "1E-6"},
        {"((2)-(0-3))*(1/(0-4))", efCorecta, "-1.25"},
        {"(0-2)*(0-3)", efCorecta, "6"},
        {"-(0-2)", efCorecta, "2"},
        {"(99999999*99999999)+1", efCorecta, "9.9999998E15"},
        {"1,5+1.5", efCorecta, "3"},
        {"+.5", efCorecta, "0.5"},
        {"1.2.3", efInvalida, ""},
        {"1..2", efInvalida, ""},
        {"(1.2.3)+1", efInvalida, ""},
        {"2/0", efImpartireLaZero, ""},
        {"(1/(2-2))+1", efImpartireLaZero, ""},
        {"1/0.000", efImpartireLaZero, ""},
        {"2\t+3", efInvalida, ""},
        // Past what a double holds: no text reads it back.
        {"(1" + std::string(300, '0') + "*1" + std::string(300, '0') + ")", efInvalida, ""},
        {"1" + std::string(400, '0'), efInvalida, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string result;
        EXPECT_EQ(EvalueazaFormula(c.text, result), c.state);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Formula, BoundedInValuesAndLength)
{
    // Joins count ones with the operator, so a sum gives back the count and a product stays 1.
    auto ones = [](int count, const std::string &op) {
        std::string text = "1";
        for (int i = 1; i < count; ++i) {
            text += op + "1";
        }
        return text;
    };
    std::string result;
    EXPECT_EQ(EvalueazaFormula(ones(100, "+"), result), efCorecta);
    EXPECT_EQ(result, "100");
    // 100 values are the most that one pass takes; one more makes the formula invalid, inside
    // parentheses too.
    EXPECT_EQ(EvalueazaFormula(ones(101, "+"), result), efInvalida);
    EXPECT_EQ(EvalueazaFormula("(" + ones(101, "*") + ")", result), efInvalida);
    // Each pass has its own bound: 150 values in two parentheses are fine.
    EXPECT_EQ(EvalueazaFormula("(" + ones(75, "+") + ")+(" + ones(75, "+") + ")", result),
              efCorecta);
    EXPECT_EQ(result, "150");

    // 499 + 1 + 499 makes 999 characters, just within the limit of 1000. The zeros below reach it
    // exactly with 999 + 1, and then pass it by one.
    const std::string nested = std::string(499, '(') + "7" + std::string(499, ')');
    EXPECT_EQ(EvalueazaFormula(nested + " ", result), efCorecta);
    EXPECT_EQ(result, "7");
    EXPECT_EQ(EvalueazaFormula(std::string(999, '0') + "1", result), efCorecta);
    EXPECT_EQ(result, "1");
    EXPECT_EQ(EvalueazaFormula(std::string(1000, '0') + "1", result), efInvalida);
    // Blanks do not count.
    std::string spaced;
    for (int i = 0; i < 999; ++i) {
        spaced += "0 ";
    }
    // 1000 digits with 999 blanks between them are accepted and read as a single number, so blanks
    // are dropped even inside a number.
    EXPECT_EQ(EvalueazaFormula(spaced + "1", result), efCorecta);
    EXPECT_EQ(result, "1");
}

TEST_F(Formula, ResultUsesTheDecimalSeparator)
{
    platform::FormatSettings().DecimalSeparator = ',';
    std::string result;
    EXPECT_EQ(EvalueazaFormula("1,5+1", result), efCorecta);
    EXPECT_EQ(result, "2,5");
    // A point is still read when the separator is a comma; only the result follows the setting.
    EXPECT_EQ(EvalueazaFormula("(1.25)*2", result), efCorecta);
    EXPECT_EQ(result, "2,5");
}

} // namespace
