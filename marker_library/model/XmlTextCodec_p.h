#ifndef LUMSYSTEM_XMLTEXTCODEC_P_H
#define LUMSYSTEM_XMLTEXTCODEC_P_H

// Not part of the model's interface: used by the reader and the writer of Marker.

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

namespace LumSystem {

// The text encodings a marker document may be read and written in. Qt encodes only the
// Unicode forms by name, while the host marker program writes its job files in the 8-bit
// encoding of its Windows code page, which the result file must keep; the 8-bit encodings are
// therefore done here, table by table.
class XmlTextCodec
{
    Q_DECLARE_TR_FUNCTIONS(LumSystem::XmlTextCodec)

public:
    enum Kind {
        Unsupported,
        Utf8,
        Utf16, // with a byte-order mark, in the byte order of this machine
        Utf16LE,
        Utf16BE,
        Utf32, // with a byte-order mark, in the byte order of this machine
        Utf32LE,
        Utf32BE,
        Latin1,
        Ascii,
        Windows1252,
    };

    // The kind an encoding name stands for, compared without regard to case.
    static Kind kindForName(const QString &name);

    // The value of the "encoding" pseudo-attribute of an XML declaration's text, or an empty
    // string when it names none.
    static QString declaredEncoding(const QString &declaration);

    // Decodes a whole XML document. A byte-order mark decides the encoding; otherwise the
    // declaration does, and UTF-8 when it names none. Returns false, with a reason in *error,
    // when the encoding is not supported or bytes is not valid text in it. *encoding receives
    // the name of the encoding used.
    static bool decodeDocument(const QByteArray &bytes, QString *text, QString *encoding,
                               QString *error);

    // Whether the encoding has a place for the character. Unicode kinds have one for every
    // character, Unsupported for none.
    static bool canEncode(char32_t character, Kind kind);

    // Whether the encoding has a place for every character of text; when it has not and
    // missing is given, *missing receives the first character it lacks.
    static bool canEncodeAll(const QString &text, Kind kind, char32_t *missing = nullptr);

    // Encodes text in the given kind. Returns false when kind is Unsupported or text holds a
    // character the encoding lacks; *bytes is then unspecified.
    static bool encode(const QString &text, Kind kind, QByteArray *bytes);

    // Decodes bytes in one of the 8-bit kinds (Latin1, Ascii, Windows1252). Returns false when
    // a byte has no character in the encoding.
    static bool decodeSingleByte(const QByteArray &bytes, Kind kind, QString *text);
};

} // namespace LumSystem

#endif
