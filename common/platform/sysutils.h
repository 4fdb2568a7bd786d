// The class library's runtime routines that the tray side's code calls: its exception family,
// the format settings, and the number, text and date conversions. Texts are UTF-8; the
// conversions read and write only ASCII digits and the settings' separators.
#ifndef COMMON_PLATFORM_SYSUTILS_H
#define COMMON_PLATFORM_SYSUTILS_H

#include <exception>
#include <functional>
#include <string>

class QLocale;

namespace platform {

// The base of every exception the libraries raise: a message and a help context.
class Exception : public std::exception {
public:
    explicit Exception(const std::string &message, int helpContext = 0)
        : Message(message), HelpContext(helpContext)
    {
    }
    ~Exception() override = default;
    const char *what() const noexcept override { return Message.c_str(); }

    std::string Message;
    int HelpContext;
};

// A text that is not a number of the asked kind.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Stream failures: a read or write that moved fewer bytes than asked, a file not opened.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// A list position out of range.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Separators and date/time patterns of the conversions. Patterns use yyyy yy mm m dd d (date)
// and hh h nn n ss s (time); "/" and ":" in a pattern stand for the two separators.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "m/d/yyyy";
    std::string LongTimeFormat = "h:nn:ss";
};

// The settings of a locale, its Qt patterns translated to the ones above.
TFormatSettings FormatSettingsFromLocale(const QLocale &locale);

// The process-wide settings, taken from the system's locale on first use. Only the main thread
// changes them.
TFormatSettings &FormatSettings();

std::string IntToStr(int value);
// Blanks before, an optional sign, then decimal digits or hexadecimal after "$" or "0x";
// nothing after. Decimal numbers must lie in the 32-bit range; hexadecimal ones may use all 32
// bits (0xFFFFFFFF is -1). StrToInt raises EConvertError where TryStrToInt answers false and
// leaves value unchanged.
int StrToInt(const std::string &text);
bool TryStrToInt(const std::string &text, int &value);

// A decimal number with the settings' decimal separator (no thousands separators), an optional
// sign and exponent, blanks allowed around it.
double StrToFloat(const std::string &text);
double StrToFloat(const std::string &text, const TFormatSettings &settings);
bool TryStrToFloat(const std::string &text, double &value);
bool TryStrToFloat(const std::string &text, double &value, const TFormatSettings &settings);

// General format, 15 significant digits: fixed below 10^15 and from 0.00001 on, otherwise
// "d.dddE±x" (the exponent's sign only when negative).
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings &settings);

// Patterns "0" and "0.0…0" (a number of decimals); an exact half of the stored value rounds
// away from zero. Any other pattern raises EConvertError.
std::string FormatFloat(const std::string &format, double value);
std::string FormatFloat(const std::string &format, double value, const TFormatSettings &settings);

// The text without leading and trailing blanks and control characters.
std::string Trim(const std::string &text);

// Days since 30.12.1899; the fraction is the time of day.
typedef double TDateTime;

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int &year, int &month, int &day);
void DecodeTime(TDateTime value, int &hour, int &minute, int &second, int &millisecond);

// The local time now, from the clock that tests may set (an empty clock restores the system's).
TDateTime Now();
void SetNowClock(std::function<TDateTime()> clock);

std::string FormatDateTime(const std::string &format, TDateTime value);
std::string FormatDateTime(const std::string &format, TDateTime value,
                           const TFormatSettings &settings);
// A date written day.month.year: one or two digits for day and month, four for the year, '.'
// between them, blanks at both ends ignored, whatever the user's regional settings. False (value
// unchanged) when the text is not such a date or names no day of the calendar.
bool TryParseDayMonthYear(const std::string &text, TDateTime &value);

// The short date, then a blank and the long time unless the time is midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateTimeToStr(TDateTime value, const TFormatSettings &settings);

} // namespace platform

#endif
