/*
 * Converts documents between bytes and QString and tells which characters an encoding can hold. An
 * encoding name is looked up in a table that yields a Kind; unicodeEncoding() then splits the
 * work, sending the Unicode kinds to Qt's converters and leaving Latin-1, ASCII and windows-1252
 * to code that maps one byte to one character. Decoding and encoding windows-1252 use the same
 * table for 0x80-0x9F, so the two directions mirror each other.
 */
#include "XmlTextCodec_p.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <iterator>
#include <optional>

namespace LumSystem {

// windows-1252 differs from Latin-1 only in 0x80-0x9F. The five bytes the code page leaves
// undefined stand for the C1 controls of the same value, as web browsers decode them, so that
// every byte comes back unchanged when the document is written again.
static const char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

struct EncodingName
{
    const char *name;
    XmlTextCodec::Kind kind;
};

// Several names may lead to one kind. UTF-16 and UTF-16LE need separate kinds because encode()
// writes a byte-order mark for the first only; the same holds for UTF-32.
static const EncodingName kEncodingNames[] = {
    {"UTF-8", XmlTextCodec::Utf8},
    {"UTF8", XmlTextCodec::Utf8},
    {"UTF-16", XmlTextCodec::Utf16},
    {"UTF-16LE", XmlTextCodec::Utf16LE},
    {"UTF-16BE", XmlTextCodec::Utf16BE},
    {"UTF-32", XmlTextCodec::Utf32},
    {"UTF-32LE", XmlTextCodec::Utf32LE},
    {"UTF-32BE", XmlTextCodec::Utf32BE},
    {"ISO-8859-1", XmlTextCodec::Latin1},
    {"ISO8859-1", XmlTextCodec::Latin1},
    {"ISO_8859-1", XmlTextCodec::Latin1},
    {"LATIN1", XmlTextCodec::Latin1},
    {"LATIN-1", XmlTextCodec::Latin1},
    {"L1", XmlTextCodec::Latin1},
    {"CP819", XmlTextCodec::Latin1},
    {"IBM819", XmlTextCodec::Latin1},
    {"US-ASCII", XmlTextCodec::Ascii},
    {"ASCII", XmlTextCodec::Ascii},
    {"ANSI_X3.4-1968", XmlTextCodec::Ascii},
    {"WINDOWS-1252", XmlTextCodec::Windows1252},
    {"CP1252", XmlTextCodec::Windows1252},
    {"X-CP1252", XmlTextCodec::Windows1252},
};

XmlTextCodec::Kind XmlTextCodec::kindForName(const QString &name)
{
    // White space around the name does not matter, so " utf-8 " gives Utf8; an empty name matches
    // no entry and ends as Unsupported.
    const QString trimmed = name.trimmed();
    for (const EncodingName &entry : kEncodingNames) {
        if (trimmed.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    }
    return Unsupported;
}

// Empty for the 8-bit kinds and for Unsupported alike, so a caller that falls back to single bytes
// has to deal with Unsupported separately.
static std::optional<QStringConverter::Encoding> unicodeEncoding(XmlTextCodec::Kind kind)
{
    switch (kind) {
    case XmlTextCodec::Utf8:
        return QStringConverter::Utf8;
    case XmlTextCodec::Utf16:
        return QStringConverter::Utf16;
    case XmlTextCodec::Utf16LE:
        return QStringConverter::Utf16LE;
    case XmlTextCodec::Utf16BE:
        return QStringConverter::Utf16BE;
    case XmlTextCodec::Utf32:
        return QStringConverter::Utf32;
    case XmlTextCodec::Utf32LE:
        return QStringConverter::Utf32LE;
    case XmlTextCodec::Utf32BE:
        return QStringConverter::Utf32BE;
    default:
        return std::nullopt;
    }
}

QString XmlTextCodec::declaredEncoding(const QString &declaration)
{
    static const QRegularExpression pattern(
        QStringLiteral("encoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    const QRegularExpressionMatch match = pattern.match(declaration);
    if (!match.hasMatch())
        return QString();
    // Each quote style has its own group: encoding='L1' leaves group 1 uncaptured and is read from
    // group 2.
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

// The declaration of a document in an ASCII-compatible encoding, read as Latin-1 (it is made
// of ASCII characters only); empty when the document has none.
static QString asciiDeclaration(const QByteArray &bytes)
{
    // A declaration is short; reading further would only find the document's content.
    constexpr qsizetype kLongestDeclaration = 1024;
    if (!bytes.startsWith("<?xml"))
        return QString();
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0 || end > kLongestDeclaration)
        return QString();
    // The closing ?> is not part of the result; declaredEncoding() does not need it.
    return QString::fromLatin1(bytes.constData(), end);
}

bool XmlTextCodec::decodeDocument(const QByteArray &bytes, QString *text, QString *encoding,
                                  QString *error)
{
    // With < as the expected first character, Qt recognises a byte-order mark and also UTF-16 or
    // UTF-32 without one, such as 3C 00 3F 00 for UTF-16LE. What it detects wins over the
    // declaration.
    if (const auto marked = QStringConverter::encodingForData(bytes, u'<')) {
        QStringDecoder decoder(*marked);
        *encoding = QString::fromLatin1(QStringConverter::nameForEncoding(*marked));
        *text = decoder.decode(bytes);
        // decode() converts only when its result is assigned to the string, so the error state has
        // to be read after that.
        if (decoder.hasError()) {
            *error = tr("The file is not valid %1 text.").arg(*encoding);
            return false;
        }
        return true;
    }

    *encoding = declaredEncoding(asciiDeclaration(bytes));
    // Covers a missing declaration as well as one that names no encoding.
    if (encoding->isEmpty())
        *encoding = QStringLiteral("UTF-8");
    const Kind kind = kindForName(*encoding);
    if (kind == Unsupported) {
        *error = tr("The file is written in the encoding %1, which is not supported; "
                    "supported are UTF-8, UTF-16, UTF-32, ISO-8859-1, US-ASCII and "
                    "windows-1252.")
                     .arg(*encoding);
        return false;
    }
    bool valid = false;
    if (const auto unicode = unicodeEncoding(kind)) {
        QStringDecoder decoder(*unicode);
        *text = decoder.decode(bytes);
        valid = !decoder.hasError();
    } else {
        valid = decodeSingleByte(bytes, kind, text);
    }
    if (!valid)
        *error = tr("The file is not valid %1 text.").arg(*encoding);
    return valid;
}

bool XmlTextCodec::decodeSingleByte(const QByteArray &bytes, Kind kind, QString *text)
{
    // One byte gives one character, so the size is known beforehand. *text is assigned only after
    // the last byte has passed, and a failure leaves it as it was.
    QString decoded(bytes.size(), Qt::Uninitialized);
    QChar *out = decoded.data();
    for (const char c : bytes) {
        // char may be signed; without the cast 0xE9 could be negative and pass the test for ASCII.
        const auto byte = static_cast<unsigned char>(c);
        // In windows-1252 the byte 0x80 takes table entry 0 and becomes U+20AC, while 0xE9 lies
        // above the table and keeps its value. Latin-1 keeps the value of each byte.
        if (byte < 0x80)
            *out++ = QChar(char16_t(byte));
        else if (kind == Ascii)
            return false;
        else if (kind == Windows1252 && byte < 0xA0)
            *out++ = QChar(kWindows1252High[byte - 0x80]);
        else
            *out++ = QChar(char16_t(byte));
    }
    *text = decoded;
    return true;
}

// The byte of a character in one of the 8-bit kinds; nothing when the kind lacks it.
static std::optional<char> singleByte(char32_t u, XmlTextCodec::Kind kind)
{
    // Windows-1252 is left out for U+0080-U+009F, which must go through the table: U+0081 is found
    // there, U+0080 is not and counts as lacking.
    if (u < 0x80 || (kind != XmlTextCodec::Ascii && u >= 0xA0 && u <= 0xFF)
        || (kind == XmlTextCodec::Latin1 && u <= 0xFF))
        return char(u);
    if (kind != XmlTextCodec::Windows1252)
        return std::nullopt;
    const auto found = std::find(std::begin(kWindows1252High), std::end(kWindows1252High), u);
    if (found == std::end(kWindows1252High))
        return std::nullopt;
    // The position in the table gives the byte: U+201C is entry 19, so it becomes 0x93.
    return char(0x80 + (found - std::begin(kWindows1252High)));
}

// A surrogate half never has a byte of its own, so a character beyond the first plane is lacked
// as a whole.
static bool encodeSingleByte(const QString &text, XmlTextCodec::Kind kind, QByteArray *bytes)
{
    // Each UTF-16 unit must yield exactly one byte, so the sizes are equal.
    QByteArray encoded(text.size(), Qt::Uninitialized);
    char *out = encoded.data();
    for (const QChar c : text) {
        const std::optional<char> byte = singleByte(c.unicode(), kind);
        if (!byte)
            return false;
        *out++ = *byte;
    }
    *bytes = encoded;
    return true;
}

bool XmlTextCodec::canEncode(char32_t character, Kind kind)
{
    // Has to come first, since singleByte() would accept ASCII characters even for Unsupported.
    if (kind == Unsupported)
        return false;
    if (unicodeEncoding(kind))
        return true;
    return singleByte(character, kind).has_value();
}

bool XmlTextCodec::canEncodeAll(const QString &text, Kind kind, char32_t *missing)
{
    if (unicodeEncoding(kind))
        return true;
    // UCS-4 joins surrogate pairs, so *missing receives the whole character and not one half. For
    // Unsupported the first character is reported, while empty text passes.
    for (const char32_t character : text.toUcs4()) {
        if (!canEncode(character, kind)) {
            if (missing)
                *missing = character;
            return false;
        }
    }
    return true;
}

bool XmlTextCodec::encode(const QString &text, Kind kind, QByteArray *bytes)
{
    // Stops Unsupported from reaching encodeSingleByte(), where plain ASCII text would succeed.
    if (kind == Unsupported)
        return false;
    if (const auto unicode = unicodeEncoding(kind)) {
        // Only the forms whose name leaves the byte order open carry a byte-order mark.
        const bool withMark = kind == Utf16 || kind == Utf32;
        QStringEncoder encoder(*unicode, withMark ? QStringConverter::Flag::WriteBom
                                                  : QStringConverter::Flag::Default);
        *bytes = encoder.encode(text);
        // As in decoding, the error state is valid only once the result has been assigned to
        // *bytes.
        return !encoder.hasError();
    }
    return encodeSingleByte(text, kind, bytes);
}

} // namespace LumSystem
