/*
 * Converts numbers, dates and times to text and back, with the separators and patterns of a
 * TFormatSettings. The overloads without settings pass on FormatSettings(), one shared object
 * built from the system locale, so a change made to it shows in every later call that relies on
 * it. A TDateTime counts days from 1899-12-30 with the time of day as its fraction; split() turns
 * it into whole days and milliseconds before anything is decoded or printed. The Try functions
 * report bad text with false, and StrToInt and StrToFloat wrap them and throw EConvertError
 * instead.
 */
#include "sysutils.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace platform {

namespace {

// A separator is kept as one char, so a text of several characters, a space or anything outside
// ASCII, such as a no-break space, gives way to the fallback.
char ascii_or(const QString &text, char fallback)
{
    if (text.size() == 1 && text.at(0).unicode() > ' ' && text.at(0).unicode() < 127) {
        return (char)text.at(0).unicode();
    }
    return fallback;
}

// Qt's date or time pattern in the class library's letters; quoted text and letters without a
// meaning here are dropped, other characters kept.
std::string translate_pattern(const QString &pattern, bool time)
{
    // Works on runs of one repeated character, since the length of a run selects the form:
    // "dd.MM.yyyy" becomes "dd.mm.yyyy", and "h:mm:ss AP" becomes "h:nn:ss" once the marker and
    // the blank before it are gone.
    std::string out;
    int i = 0;
    while (i < pattern.size()) {
        QChar c = pattern.at(i);
        if (c == QLatin1Char('\'')) {
            int end = pattern.indexOf(QLatin1Char('\''), i + 1);
            // A quote that is never closed swallows the rest of the pattern.
            i = end < 0 ? (int)pattern.size() : end + 1;
            continue;
        }
        int run = 1;
        while (i + run < pattern.size() && pattern.at(i + run) == c) {
            run++;
        }
        i += run;
        char letter = c.unicode() < 128 ? (char)c.unicode() : '?';
        int width = run >= 2 ? 2 : 1;
        // Runs of three or more are weekday names and match no branch, so "dddd, d MMMM yyyy" ends
        // as "d mm yyyy".
        if (!time && letter == 'd' && run <= 2) {
            out += std::string((size_t)width, 'd');
        } else if (!time && letter == 'M') {
            out += run <= 2 ? std::string((size_t)width, 'm') : "mm";
        } else if (!time && letter == 'y') {
            out += run <= 2 ? "yy" : "yyyy";
        } else if (time && (letter == 'h' || letter == 'H')) {
            out += std::string((size_t)width, 'h');
        } else if (time && letter == 'm') {
            // Minutes become 'n' because FormatDateTime reads 'm' as the month.
            out += std::string((size_t)width, 'n');
        } else if (time && letter == 's') {
            out += std::string((size_t)width, 's');
        } else if (!c.isLetter() && letter != '?') {
            // '?' stands for any character outside ASCII, which is dropped here.
            out += std::string((size_t)run, letter);
        }
    }
    // Drop what the dropped letters left at the ends.
    size_t first = out.find_first_of("dmyhns");
    size_t last = out.find_last_of("dmyhns");
    return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// The first separator of a translated pattern, which then stands as '/' or ':' in it.
char take_separator(std::string &pattern, char placeholder, char fallback)
{
    // For "dd.mm.yyyy" the result is '.' and the pattern turns into "dd/mm/yyyy". A pattern of
    // letters alone returns the fallback.
    char separator = fallback;
    for (char c : pattern) {
        if (std::string("dmyhns").find(c) == std::string::npos) {
            separator = c;
            break;
        }
    }
    for (char &c : pattern) {
        if (c == separator) {
            c = placeholder;
        }
    }
    return separator;
}

bool is_blank(char c)
{
    // Control characters count as blank. The cast keeps bytes of UTF-8 text, negative where char
    // is signed, from counting too.
    return (unsigned char)c <= ' ';
}

int digit_value(char c, int base)
{
    int v = -1;
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        v = c - 'A' + 10;
    }
    // A letter in a decimal number has a value of 10 or more and is rejected here.
    return v < base ? v : -1;
}

// While this is empty, Now() reads the system clock.
std::function<TDateTime()> now_clock;
std::mutex now_lock;

const int64_t ms_per_day = 86400000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last; January and February therefore
    // belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to round down: year -1
    // falls in era -1, not 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 is the number of days before it: 0 for March,
    // 31 for April, 61 for May.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

void civil_from_days(int64_t z, int &year, int &month, int &day)
{
    // The reverse of days_from_civil; the shift makes 0000-03-01 day 0, the start of a 400-year
    // era of 146097 days.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = (unsigned)(z - era * 146097);
    // Takes the leap days out before dividing by 365. Day 1460 of an era is a 29 February: 1460 -
    // 1 = 1459 gives year 3, where plain division would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = (int64_t)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = (int)(doy - (153 * mp + 2) / 5 + 1);
    month = (int)(mp < 10 ? mp + 3 : mp - 9);
    year = (int)(y + (month <= 2));
}

// Comes to -25569; adding it to a TDateTime's day number gives days from 1970-01-01.
const int64_t epoch_days = days_from_civil(1899, 12, 30);

// The day number and the milliseconds into that day. Before the epoch the fraction still
// counts forward from midnight, as the class library stores such moments.
void split(TDateTime value, int64_t &days, int64_t &ms)
{
    // Infinity and NaN have no integer form, so they are read as midnight of 1899-12-30.
    if (!std::isfinite(value)) {
        days = 0;
        ms = 0;
        return;
    }
    if (value >= 0) {
        // The whole value is rounded at once, so a moment less than half a millisecond before
        // midnight moves on to the next day: 1.9999999999 gives day 2 and 0 ms.
        int64_t total = (int64_t)std::llround(value * (double)ms_per_day);
        days = total / ms_per_day;
        ms = total % ms_per_day;
    } else {
        // -1.25 gives day -1 and 21600000 ms, which is 06:00 on 1899-12-29. The limit holds a
        // fraction that rounds up to a full day at the last millisecond, as hour 24 must not come
        // out.
        double whole = std::trunc(value);
        days = (int64_t)whole;
        ms = std::min<int64_t>((int64_t)std::llround((whole - value) * (double)ms_per_day),
                               ms_per_day - 1);
    }
}

bool leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::string padded(int value, int width)
{
    char buffer[16];
    // width is a minimum: 5 in width 2 gives "05", while a longer number is kept whole.
    snprintf(buffer, sizeof(buffer), "%0*d", width, value);
    return buffer;
}

// Only the text is lowered, so token must be given in lower case.
bool starts_with_ci(const std::string &text, size_t at, const char *token)
{
    for (size_t k = 0; token[k] != 0; k++) {
        if (at + k >= text.size() || tolower((unsigned char)text[at + k]) != token[k]) {
            return false;
        }
    }
    return true;
}

} // namespace

TFormatSettings FormatSettingsFromLocale(const QLocale &locale)
{
    TFormatSettings settings;
    settings.DecimalSeparator = ascii_or(locale.decimalPoint(), '.');
    settings.ThousandSeparator = ascii_or(locale.groupSeparator(), ' ');
    if (settings.ThousandSeparator == settings.DecimalSeparator) {
        // The fallbacks can make both separators equal; the thousands one then changes, so that
        // the two stay distinct.
        settings.ThousandSeparator = settings.DecimalSeparator == ',' ? '.' : ',';
    }
    std::string date = translate_pattern(locale.dateFormat(QLocale::ShortFormat), false);
    // A pattern without a day, month or year is not used, and the date fields keep their initial
    // values.
    if (date.find('d') != std::string::npos && date.find('m') != std::string::npos &&
        date.find('y') != std::string::npos) {
        settings.DateSeparator = take_separator(date, '/', '/');
        // A pattern that spells the month out ("d MMM yyyy", the C locale's) is kept with the
        // month as a number, and blanks alone would leave "5 03 2013".
        if (is_blank(settings.DateSeparator)) {
            settings.DateSeparator = '/';
        }
        settings.ShortDateFormat = date;
    }
    std::string time = translate_pattern(locale.timeFormat(QLocale::LongFormat), true);
    if (time.find('h') != std::string::npos && time.find('n') != std::string::npos) {
        settings.TimeSeparator = take_separator(time, ':', ':');
        settings.LongTimeFormat = time;
    }
    return settings;
}

TFormatSettings &FormatSettings()
{
    // Built at the first call; a later change of the system locale is not noticed.
    static TFormatSettings settings = FormatSettingsFromLocale(QLocale::system());
    return settings;
}

std::string IntToStr(int value)
{
    return std::to_string(value);
}

bool TryStrToInt(const std::string &text, int &value)
{
    // Leading spaces are skipped but trailing ones are not: "12 " fails at its last character.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        i++;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    int base = 10;
    // The sign comes before the prefix, so "-$10" is -16. A prefix without digits is refused
    // below.
    if (i < text.size() && text[i] == '$') {
        base = 16;
        i++;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) {
        return false;
    }
    uint64_t magnitude = 0;
    for (; i < text.size(); i++) {
        int d = digit_value(text[i], base);
        if (d < 0) {
            return false;
        }
        magnitude = magnitude * (uint64_t)base + (uint64_t)d;
        // Testing after each digit keeps magnitude within 32 bits, so the next multiplication
        // cannot overflow 64 bits however long the text is.
        if (magnitude > 0xFFFFFFFFull) {
            return false;
        }
    }
    int64_t result;
    if (base == 16) {
        // All 32 bits are the number's bits.
        result = (int64_t)(int32_t)(uint32_t)magnitude;
        // "$FFFFFFFF" is -1. "-$80000000" negates the lowest value to 2147483648, which the range
        // test then refuses.
        result = negative ? -result : result;
        if (result > INT32_MAX || result < INT32_MIN) {
            return false;
        }
    } else {
        result = negative ? -(int64_t)magnitude : (int64_t)magnitude;
        if (result > INT32_MAX || result < INT32_MIN) {
            return false;
        }
    }
    // Reached only on success, so the caller's value is unchanged after a failure.
    value = (int)result;
    return true;
}

int StrToInt(const std::string &text)
{
    int value = 0;
    if (!TryStrToInt(text, value)) {
        throw EConvertError("'" + text + "' is not a valid integer value");
    }
    return value;
}

bool TryStrToFloat(const std::string &text, double &value, const TFormatSettings &settings)
{
    std::string t = text;
    size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) {
        return false;
    }
    size_t last = t.find_last_not_of(' ');
    t = t.substr(first, last - first + 1);
    // Rewritten in the form that from_chars reads, which never depends on the C locale.
    std::string plain;
    size_t i = 0;
    // The text is not empty after the trim, so its first character can be read.
    if (t[i] == '+' || t[i] == '-') {
        // A leading '+' is left out because from_chars does not accept one.
        if (t[i] == '-') {
            plain += '-';
        }
        i++;
    }
    // Counts digits on both sides of the separator: ".5" and "5." are numbers, a lone separator is
    // not.
    int digits = 0;
    bool separator_seen = false;
    for (; i < t.size(); i++) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            plain += c;
            digits++;
        } else if (c == settings.DecimalSeparator && !separator_seen) {
            plain += '.';
            separator_seen = true;
        } else {
            // A second decimal separator or a thousands separator also stops here, and the unread
            // rest makes the conversion fail.
            break;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        plain += 'e';
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            plain += t[i++];
        }
        int exponent_digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            plain += t[i++];
            exponent_digits++;
        }
        if (exponent_digits == 0) {
            return false;
        }
    }
    if (i != t.size()) {
        return false;
    }
    double read = 0;
    auto result = std::from_chars(plain.data(), plain.data() + plain.size(), read);
    // Out-of-range numbers such as "1e999" are refused, not turned into infinity.
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size() ||
        !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

bool TryStrToFloat(const std::string &text, double &value)
{
    return TryStrToFloat(text, value, FormatSettings());
}

double StrToFloat(const std::string &text, const TFormatSettings &settings)
{
    double value = 0;
    if (!TryStrToFloat(text, value, settings)) {
        throw EConvertError("'" + text + "' is not a valid floating point value");
    }
    return value;
}

double StrToFloat(const std::string &text)
{
    return StrToFloat(text, FormatSettings());
}

std::string FloatToStr(double value, const TFormatSettings &settings)
{
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    // Also keeps negative zero from printing a sign.
    if (value == 0) {
        return "0";
    }
    char buffer[64];
    // Gives 15 significant digits: 1234.5 becomes "1.23450000000000e+03", from which the digits
    // "12345" and the exponent 3 are taken.
    snprintf(buffer, sizeof(buffer), "%.14e", value);
    std::string text = buffer;
    bool negative = text[0] == '-';
    if (negative) {
        text.erase(0, 1);
    }
    size_t e = text.find('e');
    int exponent = atoi(text.c_str() + e + 1);
    // Skips the character after the first digit whatever it is, since snprintf takes its decimal
    // point from the C locale.
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    std::string out;
    // Plain notation runs from 0.00001 up to 15 whole digits; outside it, 1e15 prints as "1E15".
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            std::string whole = digits.substr(0, std::min(digits.size(), (size_t)exponent + 1));
            // Restores the zeros stripped above: 1200 has the digits "12" and exponent 3, and is
            // filled up to "1200".
            whole.resize((size_t)exponent + 1, '0');
            std::string fraction = digits.size() > (size_t)exponent + 1
                                       ? digits.substr((size_t)exponent + 1)
                                       : std::string();
            out = fraction.empty() ? whole : whole + settings.DecimalSeparator + fraction;
        } else {
            out = std::string("0") + settings.DecimalSeparator +
                  std::string((size_t)(-exponent - 1), '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += settings.DecimalSeparator + digits.substr(1);
        }
        out += "E" + std::to_string(exponent);
    }
    return negative ? "-" + out : out;
}

std::string FloatToStr(double value)
{
    return FloatToStr(value, FormatSettings());
}

std::string FormatFloat(const std::string &format, double value, const TFormatSettings &settings)
{
    // Stays -1 for a format other than "0" or "0." followed by zeros, which is then refused.
    int decimals = -1;
    if (format == "0") {
        decimals = 0;
    } else if (format.size() > 2 && format.compare(0, 2, "0.") == 0 &&
               format.find_first_not_of('0', 2) == std::string::npos) {
        decimals = (int)format.size() - 2;
    }
    if (decimals < 0 || decimals > 30) {
        throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
    }
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    // The exact decimal expansion of the stored value (a double has at most 1074 fractional
    // digits), so that only a true half rounds away from zero.
    std::vector<char> buffer(1500);
    // The largest double has 309 whole digits, so the text with its point and 1080 decimals fits
    // the buffer.
    snprintf(buffer.data(), buffer.size(), "%.1080f", std::fabs(value));
    std::string exact = buffer.data();
    size_t point = exact.find('.');
    std::string digits = exact.substr(0, point) + exact.substr(point + 1, (size_t)decimals);
    // The first digit left out decides. With "0.00", 0.125 gives "0.13", but 2.675 is stored
    // slightly below its written value and gives "2.67".
    if (exact[point + 1 + (size_t)decimals] >= '5') {
        size_t k = digits.size();
        // Carries through nines: 9.996 with two decimals has the digits "999", which become "000"
        // and then "1000", read as "10.00".
        while (k > 0 && digits[k - 1] == '9') {
            digits[--k] = '0';
        }
        if (k == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            digits[k - 1]++;
        }
    }
    // Split from the right, so that a digit added by the carry lands in the whole part.
    std::string out = digits.substr(0, digits.size() - (size_t)decimals);
    if (decimals > 0) {
        out += settings.DecimalSeparator + digits.substr(digits.size() - (size_t)decimals);
    }
    // A negative value that rounds to nothing prints without its sign: -0.001 gives "0.00".
    bool zero = digits.find_first_not_of('0') == std::string::npos;
    return value < 0 && !zero ? "-" + out : out;
}

std::string FormatFloat(const std::string &format, double value)
{
    return FormatFloat(format, value, FormatSettings());
}

std::string Trim(const std::string &text)
{
    // Strips tabs, line ends and other control characters as well as spaces; a text of blanks
    // alone gives "".
    size_t first = 0;
    while (first < text.size() && is_blank(text[first])) {
        first++;
    }
    size_t last = text.size();
    while (last > first && is_blank(text[last - 1])) {
        last--;
    }
    return text.substr(first, last - first);
}

TDateTime EncodeDate(int year, int month, int day)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before it indexes the table, so this order must stay. The comparison
    // adds one day to February in a leap year.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > lengths[month - 1] + (month == 2 && leap(year))) {
        throw EConvertError("Invalid argument to date encode");
    }
    // 1899-12-30 is day 0, so 1900-01-01 gives 2.
    return (double)(days_from_civil(year, (unsigned)month, (unsigned)day) - epoch_days);
}

bool TryParseDayMonthYear(const std::string &text, TDateTime &value)
{
    // The form is fixed and ignores the format settings: "5.3.2013" is accepted, "05.03.13" fails
    // for its short year.
    const std::string t = Trim(text);
    size_t i = 0;
    int parts[3] = {0, 0, 0};
    static const size_t widths_min[] = {1, 1, 4};
    static const size_t widths_max[] = {2, 2, 4};
    for (int p = 0; p < 3; p++) {
        if (p > 0) {
            if (i >= t.size() || t[i] != '.') {
                return false;
            }
            i++;
        }
        size_t start = i;
        // The width limit also keeps the sum small; a third digit in the day or month is left over
        // and fails as a missing '.'.
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < widths_max[p]) {
            parts[p] = parts[p] * 10 + (t[i] - '0');
            i++;
        }
        if (i - start < widths_min[p]) {
            return false;
        }
    }
    if (i != t.size()) {
        return false;
    }
    // EncodeDate checks the calendar: "31.02.2013" throws there and gives false, with value not
    // yet assigned.
    try {
        value = EncodeDate(parts[2], parts[1], parts[0]);
    } catch (const EConvertError &) {
        return false;
    }
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999) {
        throw EConvertError("Invalid argument to time encode");
    }
    // The sum is at most 86399999, so it fits an int and the result stays below 1: 06:00 gives
    // 0.25.
    return (double)(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / ms_per_day;
}

void DecodeDate(TDateTime value, int &year, int &month, int &day)
{
    int64_t days, ms;
    split(value, days, ms);
    civil_from_days(days + epoch_days, year, month, day);
}

void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &millisecond)
{
    int64_t days, ms;
    split(value, days, ms);
    millisecond = (int)(ms % 1000);
    second = (int)(ms / 1000 % 60);
    minute = (int)(ms / 60000 % 60);
    hour = (int)(ms / 3600000);
}

TDateTime Now()
{
    {
        std::lock_guard<std::mutex> guard(now_lock);
        if (now_clock) {
            // The clock runs while now_lock is held, so it must not call Now() or SetNowClock()
            // itself.
            return now_clock();
        }
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    localtime_r(&ts.tv_sec, &t);
    // Local time, not UTC. A leap second is reported as 60, which EncodeTime would refuse, so it
    // is held at 59.
    return EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
           EncodeTime(t.tm_hour, t.tm_min, std::min(t.tm_sec, 59), (int)(ts.tv_nsec / 1000000));
}

void SetNowClock(std::function<TDateTime()> clock)
{
    std::lock_guard<std::mutex> guard(now_lock);
    // An empty function brings the system clock back.
    now_clock = std::move(clock);
}

std::string FormatDateTime(const std::string &format, TDateTime value,
                           const TFormatSettings &settings)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, ms);
    std::string out;
    size_t i = 0;
    // At each position the longer form is tried before the shorter, or "mm" would be read as two
    // single months. Letters match in either case, and 'm' is the month in every position, minutes
    // being 'n'.
    while (i < format.size()) {
        char c = format[i];
        if (c == '"' || c == '\'') {
            // Quoted text is copied without its quotes and not interpreted; without a closing
            // quote it runs to the end of the format.
            size_t end = format.find(c, i + 1);
            if (end == std::string::npos) {
                end = format.size();
            }
            out += format.substr(i + 1, end - i - 1);
            i = end + 1;
        } else if (starts_with_ci(format, i, "yyyy")) {
            out += padded(year, 4);
            i += 4;
        } else if (starts_with_ci(format, i, "yy")) {
            out += padded(year % 100, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "mm")) {
            out += padded(month, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "m")) {
            out += std::to_string(month);
            i += 1;
        } else if (starts_with_ci(format, i, "dd")) {
            out += padded(day, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "d")) {
            out += std::to_string(day);
            i += 1;
        } else if (starts_with_ci(format, i, "hh")) {
            out += padded(hour, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "h")) {
            out += std::to_string(hour);
            i += 1;
        } else if (starts_with_ci(format, i, "nn")) {
            out += padded(minute, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "n")) {
            out += std::to_string(minute);
            i += 1;
        } else if (starts_with_ci(format, i, "ss")) {
            out += padded(second, 2);
            i += 2;
        } else if (starts_with_ci(format, i, "s")) {
            out += std::to_string(second);
            i += 1;
        } else if (starts_with_ci(format, i, "zzz")) {
            // Only three letters together are milliseconds; "z" or "zz" is copied as it stands.
            out += padded(ms, 3);
            i += 3;
        } else if (c == '/') {
            // Undoes the placeholder that take_separator put in: "dd/mm/yyyy" with '.' as
            // separator prints "05.03.2013".
            out += settings.DateSeparator;
            i++;
        } else if (c == ':') {
            out += settings.TimeSeparator;
            i++;
        } else {
            // Copied byte by byte, which leaves UTF-8 text in a format whole.
            out += c;
            i++;
        }
    }
    return out;
}

std::string FormatDateTime(const std::string &format, TDateTime value)
{
    return FormatDateTime(format, value, FormatSettings());
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings &settings)
{
    int64_t days, ms;
    split(value, days, ms);
    std::string text = FormatDateTime(settings.ShortDateFormat, value, settings);
    // Midnight shows the date alone. The test uses rounded milliseconds, so a tiny remainder from
    // arithmetic on a date does not add a time of zeros.
    if (ms != 0) {
        text += " " + FormatDateTime(settings.LongTimeFormat, value, settings);
    }
    return text;
}

std::string DateTimeToStr(TDateTime value)
{
    return DateTimeToStr(value, FormatSettings());
}

} // namespace platform
