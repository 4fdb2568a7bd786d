/*
 * Checks the number, date, string list and stream helpers mostly by comparing literal inputs with
 * the exact result expected. The conversions take their separators from a TFormatSettings, so most
 * tests build one of their own and pass it in. Two tests change shared state, the global
 * FormatSettings() and the clock behind Now(), and put it back before they end because other tests
 * run in the same process. For refused input the plain conversions must throw, while the Try forms
 * must return false and leave the output variable as it was.
 */
#include "classes.h"
#include "sysutils.h"

#include <QLocale>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <random>

using namespace platform;

namespace {

TEST(StrToInt, ReadsAndRefuses)
{
    // The value counts only when ok is true. Hexadecimal input may fill all 32 bits, so $FFFFFFFF
    // reads as -1, while decimal input stops at 2147483647. A leading blank is accepted and a
    // trailing one is not.
    struct Case {
        const char *text;
        bool ok;
        int value;
    } cases[] = {
        {"12", true, 12},           {" 12", true, 12},          {"+7", true, 7},
        {"-7", true, -7},           {"$1F", true, 31},          {"0x1F", true, 31},
        {"0X1f", true, 31},         {"-$10", true, -16},        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},                 {"$FFFFFFFF", true, -1},
        {"", false, 0},             {" ", false, 0},            {"12 ", false, 0},
        {"1.0", false, 0},          {"2147483648", false, 0},   {"-2147483649", false, 0},
        {"$100000000", false, 0},   {"abc", false, 0},          {"+", false, 0},
        {"$", false, 0},            {"0x", false, 0},           {"1e3", false, 0},
        {"99999999999", false, 0},  {"--1", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // 12345 is the result of no case, so a refused text that still wrote to the variable would
        // show up.
        int value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345);
        if (c.ok) {
            EXPECT_EQ(StrToInt(c.text), c.value);
        } else {
            EXPECT_THROW(StrToInt(c.text), EConvertError);
        }
    }
    // The minimum is written as a subtraction because 2147483648 does not fit an int and so cannot
    // simply be negated as one.
    EXPECT_EQ(IntToStr(-2147483647 - 1), "-2147483648");
}

TEST(Floats, SeparatorOfTheSettings)
{
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_DOUBLE_EQ(StrToFloat("2,5", comma), 2.5);
    // Blanks are accepted at both ends here, unlike in StrToInt: -2,5 times 100 gives -250.
    EXPECT_DOUBLE_EQ(StrToFloat(" -2,5e2 ", comma), -250);
    // The point is no fallback: once the separator is a comma, a point makes the text invalid.
    EXPECT_THROW(StrToFloat("2.5", comma), EConvertError);
    EXPECT_EQ(FloatToStr(0.1, comma), "0,1");
    TFormatSettings point;
    // Each text breaks a different rule: "1e" has no exponent digits, "1e400" exceeds the range of
    // a double, and "nan" and "0x10" are forms that the C function strtod would accept.
    for (const char *bad : {"", "1.2.3", "1e", "e5", ".", "1,5", "1e400", "nan", "0x10"}) {
        double value = 7;
        EXPECT_FALSE(TryStrToFloat(bad, value, point)) << bad;
        EXPECT_EQ(value, 7);
    }
    EXPECT_DOUBLE_EQ(StrToFloat(".5", point), 0.5);
    EXPECT_DOUBLE_EQ(StrToFloat("5.", point), 5);
}

TEST(Floats, GeneralFormat)
{
    // The general format keeps fifteen significant digits. 999999999999999 has fifteen and is
    // written in full, while 1e15 needs sixteen and turns into 1E15. On the small side 0.00001 is
    // still written out, but 1.5e-6 takes an exponent.
    TFormatSettings s;
    struct Case {
        double value;
        const char *text;
    } cases[] = {
        {0, "0"},          {1, "1"},         {-2.5, "-2.5"},        {100, "100"},
        {0.1, "0.1"},      {1.0 / 3, "0.333333333333333"},          {1e-5, "0.00001"},
        {1.5e-6, "1.5E-6"}, {1e15, "1E15"},  {999999999999999.0, "999999999999999"},
        {123456789012345678.0, "1.23456789012346E17"},              {-1e-300, "-1E-300"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FloatToStr(c.value, s), c.text) << c.value;
    }
}

TEST(Floats, RoundTripToFifteenDigits)
{
    // The fixed seed makes a failing value come up again on the next run with the same standard
    // library.
    std::mt19937_64 random(20261214);
    std::uniform_real_distribution<double> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-30, 30);
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    for (int i = 0; i < 1000; i++) {
        double value = mantissa(random) * std::pow(10.0, exponent(random));
        for (const TFormatSettings &s : {TFormatSettings(), comma}) {
            double back = StrToFloat(FloatToStr(value, s), s);
            // Fifteen digits leave an error of at most half a unit in the last one. That is
            // relatively largest for a mantissa near 1, where it is 0.5e-14, hence the bound of
            // 5e-15.
            EXPECT_LE(std::fabs(back - value), std::fabs(value) * 5e-15) << value;
        }
    }
}

TEST(Floats, PatternsRoundExactHalvesAwayFromZero)
{
    // The stored binary value decides, not the decimal text in the source. 0.125 is an exact half
    // and goes up to 0.13, but 2.675 is stored slightly below the half and gives 2.67. A negative
    // value that rounds to zero loses its sign, so -0.4 gives "0".
    TFormatSettings s;
    struct Case {
        const char *format;
        double value;
        const char *text;
    } cases[] = {
        {"0", 2.5, "3"},        {"0", -2.5, "-3"},       {"0", 0.5, "1"},
        {"0", 0.4, "0"},        {"0", -0.4, "0"},        {"0", 1e20, "100000000000000000000"},
        {"0.00", 0.125, "0.13"}, {"0.00", 2.675, "2.67"}, {"0.00", 9.995, "9.99"},
        {"0.00", 9.9951, "10.00"}, {"0.0", -0.05, "-0.1"}, {"0.000", 3, "3.000"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FormatFloat(c.format, c.value, s), c.text) << c.format << " " << c.value;
    }
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    EXPECT_EQ(FormatFloat("0.00", 1.5, comma), "1,50");
    EXPECT_THROW(FormatFloat("#,##0", 1, s), EConvertError);
}

TEST(Text, Trim)
{
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim(" \t "), "");
    EXPECT_EQ(Trim("x"), "x");
}

TEST(Dates, EncodeDecodeAndFormat)
{
    // Dates count days from 30 December 1899, so 1 January 1900 is day 2.
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
    EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

    // The whole part holds the day and the fraction the time of day, so a moment is the sum of the
    // two.
    TDateTime moment = EncodeDate(2026, 12, 4) + EncodeTime(7, 5, 9, 0);
    int y, m, d, h, n, s, ms;
    DecodeDate(moment, y, m, d);
    DecodeTime(moment, h, n, s, ms);
    EXPECT_EQ(y * 10000 + m * 100 + d, 20261204);
    EXPECT_EQ(h * 10000 + n * 100 + s, 70509);
    EXPECT_EQ(ms, 0);

    TFormatSettings settings;
    settings.DateSeparator = '.';
    settings.TimeSeparator = '-';
    // In a pattern ':' and '/' stand for the separators of the settings, while '-' is copied as it
    // is. That is why the time comes out with dashes. Minutes are nn, because mm is the month.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", moment, settings), "2026-12-04 07-05-09");
    EXPECT_EQ(FormatDateTime("d/m/yy h:n:s", moment, settings), "4.12.26 7-5-9");
    EXPECT_EQ(FormatDateTime("'at' hh\"h\"", moment, settings), "at 07h");

    settings.ShortDateFormat = "dd/mm/yyyy";
    settings.LongTimeFormat = "hh:nn:ss";
    EXPECT_EQ(DateTimeToStr(moment, settings), "04.12.2026 07-05-09");
    // At exactly midnight the time is left out altogether.
    EXPECT_EQ(DateTimeToStr(EncodeDate(2026, 12, 4), settings), "04.12.2026");
    // A moment just before midnight keeps its day.
    DecodeDate(EncodeDate(2026, 12, 4) + EncodeTime(23, 59, 59, 999), y, m, d);
    EXPECT_EQ(d, 4);
}

TEST(Dates, NowFollowsTheSetClock)
{
    TDateTime fixed = EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0);
    SetNowClock([fixed] { return fixed; });
    EXPECT_EQ(Now(), fixed);
    // Null takes the fixed clock away again; without this, later callers of Now() would stay in
    // January 2026.
    SetNowClock(nullptr);
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(Settings, ExplicitSettingsLeaveTheGlobalOnesAlone)
{
    // This must be a copy, not a reference: it is compared with the global settings and later used
    // to restore them.
    TFormatSettings before = FormatSettings();
    TFormatSettings comma;
    comma.DecimalSeparator = ',';
    comma.DateSeparator = '-';
    FloatToStr(0.5, comma);
    StrToFloat("0,5", comma);
    FormatFloat("0.0", 0.5, comma);
    DateTimeToStr(1.5, comma);
    EXPECT_EQ(FormatSettings().DecimalSeparator, before.DecimalSeparator);
    EXPECT_EQ(FormatSettings().DateSeparator, before.DateSeparator);
    EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);

    // The global settings serve the forms without settings.
    FormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(FloatToStr(2.5), "2,5");
    EXPECT_DOUBLE_EQ(StrToFloat("2,5"), 2.5);
    FormatSettings() = before;
}

TEST(Settings, FromLocale)
{
    // The separator of the locale goes into DateSeparator, and the pattern keeps only the '/'
    // placeholder.
    TFormatSettings german = FormatSettingsFromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(german.DecimalSeparator, ',');
    EXPECT_EQ(german.ThousandSeparator, '.');
    EXPECT_EQ(german.DateSeparator, '.');
    EXPECT_EQ(german.ShortDateFormat, "dd/mm/yy");
    EXPECT_EQ(german.TimeSeparator, ':');
    EXPECT_EQ(german.LongTimeFormat, "hh:nn:ss");
    TFormatSettings us = FormatSettingsFromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(us.DecimalSeparator, '.');
    EXPECT_EQ(us.DateSeparator, '/');
    EXPECT_EQ(us.ShortDateFormat, "m/d/yy");
    EXPECT_EQ(us.LongTimeFormat, "h:nn:ss");
    // The C locale spells the month out; the numbers it becomes stay apart.
    TFormatSettings c = FormatSettingsFromLocale(QLocale::c());
    EXPECT_EQ(c.ShortDateFormat, "d/mm/yyyy");
    EXPECT_EQ(FormatDateTime(c.ShortDateFormat, EncodeDate(2013, 3, 5), c), "5/03/2013");
}

TEST(StringList, AddIndexUpdates)
{
    TStringList list;
    int changes = 0;
    list.OnChange = [&changes](TStrings &) { changes++; };
    EXPECT_EQ(list.Add("one"), 0);
    EXPECT_EQ(list.Add("Two"), 1);
    EXPECT_EQ(changes, 2);
    // Updates nest. The two additions inside are reported once, by the outermost EndUpdate, so the
    // count goes from 2 to 3 and not to 4.
    list.BeginUpdate();
    list.Add("three");
    list.BeginUpdate();
    list.Add("four");
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    list.EndUpdate();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list[1], "Two");
    EXPECT_EQ(list.IndexOf("TWO"), 1);
    EXPECT_EQ(list.IndexOf("five"), -1);
    EXPECT_THROW(list.Get(4), EStringListError);
    EXPECT_THROW(list.Get(-1), EStringListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(Streams, BufferErrorsAndFiles)
{
    TMemoryStream memory;
    memory.WriteBuffer("abc", 3);
    EXPECT_EQ(memory.Size(), 3);
    // From position 1 only two of the three bytes remain, so a request for three must throw
    // instead of returning a short read.
    memory.SetPosition(1);
    char buffer[4] = {};
    EXPECT_THROW(memory.ReadBuffer(buffer, 3), EReadError);
    memory.SetPosition(0);
    memory.ReadBuffer(buffer, 3);
    EXPECT_STREQ(buffer, "abc");
    // A seek to before the start reports -1 and leaves the position at 3, where the last read
    // ended.
    EXPECT_EQ(memory.Seek(-1, soBeginning), -1);
    EXPECT_EQ(memory.Position(), 3);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string path = folder.path().toStdString() + "/stream.bin";
    {
        // The inner block closes the file before the next one opens it for reading.
        TFileStream file(path, fmCreate);
        file.WriteBuffer("hello", 5);
    }
    {
        TFileStream file(path, fmOpenRead);
        EXPECT_EQ(file.Size(), 5);
        char text[6] = {};
        file.ReadBuffer(text, 5);
        EXPECT_STREQ(text, "hello");
        EXPECT_THROW(file.ReadBuffer(text, 1), EReadError);
        EXPECT_THROW(file.WriteBuffer("x", 1), EWriteError);
    }
    // Creating a file does not create the folder it should lie in.
    EXPECT_THROW(TFileStream(folder.path().toStdString() + "/missing/file", fmCreate), EFOpenError);
    try {
        throw EReadError("Stream read error");
    } catch (const Exception &e) {
        EXPECT_STREQ(e.what(), "Stream read error");
    }
}

} // namespace

namespace {

TEST(Dates, DayMonthYearParser)
{
    // Day and month take one or two digits and the year exactly four, with blanks allowed around
    // the whole. The day is checked against the calendar, so 29.02 passes in 2012 and fails in
    // 2013.
    struct Case {
        const char *text;
        bool ok;
        int year, month, day;
    } cases[] = {
        {"04.03.2013", true, 2013, 3, 4}, {"1.2.2013", true, 2013, 2, 1},
        {" 9.12.1999 ", true, 1999, 12, 9}, {"29.02.2012", true, 2012, 2, 29},
        {"29.02.2013", false, 0, 0, 0},   {"31.04.2013", false, 0, 0, 0},
        {"2013-03-04", false, 0, 0, 0},   {"04.03.13", false, 0, 0, 0},
        {"04/03/2013", false, 0, 0, 0},   {"004.03.2013", false, 0, 0, 0},
        {"04.03.20130", false, 0, 0, 0},  {"", false, 0, 0, 0},
        {"0.03.2013", false, 0, 0, 0},    {"04.13.2013", false, 0, 0, 0},
        {"4..2013", false, 0, 0, 0},      {"+4.3.2013", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Day -1 lies before all the dates in the table, so it shows whether a refused text
        // changed the variable.
        TDateTime value = -1;
        ASSERT_EQ(TryParseDayMonthYear(c.text, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, EncodeDate(c.year, c.month, c.day));
        } else {
            EXPECT_EQ(value, -1);
        }
    }
}

} // namespace
