#ifndef LUMSYSTEM_XMLDOCUMENTTEXT_P_H
#define LUMSYSTEM_XMLDOCUMENTTEXT_P_H

// Not part of the model's interface: used by the writer of Marker.

#include "XmlTextCodec_p.h"

#include <QDomDocument>
#include <QString>

namespace LumSystem {

// The text of document, indented by indent spaces per level, lines ended by newline, to be
// encoded in the given kind. Characters of text and attribute values that the encoding lacks
// are written as character references; names, comments, processing instructions and character
// data cannot hold a reference and are written as they are.
//
// Qt's own serialiser writes attributes in the order of a randomly seeded hash, so every run
// would write the same result differently, and it indents inside elements that mix text with
// comments, which changes their text. Here attributes come sorted by name, and an element that
// holds text, character data or entity references has its content written exactly as it is.
QString xmlDocumentText(const QDomDocument &document, int indent, const QString &newline,
                        XmlTextCodec::Kind kind);

} // namespace LumSystem

#endif
