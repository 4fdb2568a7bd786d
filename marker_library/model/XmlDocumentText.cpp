/*
 * Turns a DOM document into text by walking the tree and appending to one string. Nodes go out
 * through block() on lines of their own as long as their parent holds only elements, comments and
 * processing instructions; below an element with other content, inlined() takes over and adds no
 * white space. Text and attribute values pass through escaped(), which asks the codec what the
 * target encoding can hold.
 */
#include "XmlDocumentText_p.h"

#include <QDomNamedNodeMap>
#include <QVector>

#include <algorithm>
#include <utility>

namespace LumSystem {

namespace {

QString escaped(const QString &text, bool attribute, XmlTextCodec::Kind kind)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t character = c.unicode();
        const bool pair =
            c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (pair)
            character = QChar::surrogateToUcs4(c, text.at(i + 1));
        // In Latin-1, U+20AC becomes &#x20AC; and the pair D83D DE00 becomes the single reference
        // &#x1F600;. References to the two halves would not be well formed, as XML does not count
        // surrogates as characters.
        if (!XmlTextCodec::canEncode(character, kind)) {
            out += QLatin1String("&#x") + QString::number(character, 16).toUpper()
                   + QLatin1Char(';');
            // Skips the low half, which the reference already covers.
            i += pair ? 1 : 0;
            continue;
        }
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        // Escaping each > also keeps the sequence ]]> out of element text, where XML forbids it.
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        // A parser turns a literal carriage return into a line feed, so only a reference brings it
        // back.
        case '\r':
            out += QLatin1String("&#xd;");
            break;
        // Parsing turns literal line feeds and tabs in an attribute value into spaces, hence the
        // references; in element text they survive as they are.
        case '\n':
            out += attribute ? QLatin1String("&#xa;") : QLatin1String("\n");
            break;
        case '\t':
            out += attribute ? QLatin1String("&#x9;") : QLatin1String("\t");
            break;
        // A surrogate pair that the encoding can hold passes through here one half at a time, in
        // two turns of the loop.
        default:
            out += c;
            break;
        }
    }
    return out;
}

// document() is the entry point. The other methods append to text at its end, so the order of
// calls is the order of the output, and since text is never cleared one Writer serves one
// document.
class Writer
{
public:
    Writer(int indent, const QString &newline, XmlTextCodec::Kind kind)
        : m_indent(indent), m_newline(newline), m_kind(kind)
    {
    }

    QString text;

    // Qt keeps the document type apart from the document's children; it follows the XML
    // declaration, as the grammar demands.
    void document(const QDomDocument &document)
    {
        QDomNode n = document.firstChild();
        if (n.isProcessingInstruction() && n.nodeName() == QLatin1String("xml")) {
            block(n, 0);
            n = n.nextSibling();
        }
        if (!document.doctype().name().isEmpty())
            documentType(document.doctype());
        for (; !n.isNull(); n = n.nextSibling()) {
            // The document type has been written above, so it is passed over if it turns up among
            // the children.
            if (!n.isDocumentType())
                block(n, 0);
        }
    }

private:
    int m_indent;
    QString m_newline;
    XmlTextCodec::Kind m_kind;

    void documentType(const QDomDocumentType &type)
    {
        text += QLatin1String("<!DOCTYPE ") + type.name();
        // XML requires a system identifier after a public one, so both are written here, even if
        // the second is empty.
        if (!type.publicId().isEmpty())
            text += QLatin1String(" PUBLIC \"") + type.publicId() + QLatin1String("\" \"")
                    + type.systemId() + QLatin1Char('"');
        else if (!type.systemId().isEmpty())
            text += QLatin1String(" SYSTEM \"") + type.systemId() + QLatin1Char('"');
        if (!type.internalSubset().isEmpty())
            text += QLatin1String(" [") + type.internalSubset() + QLatin1Char(']');
        text += QLatin1Char('>') + m_newline;
    }

    // Whether node's children may be laid out one per line without changing its content.
    static bool holdsOnlyBlocks(const QDomNode &node)
    {
        for (QDomNode n = node.firstChild(); !n.isNull(); n = n.nextSibling()) {
            // One child of another type is enough to refuse, because a line break beside it would
            // become part of the text. Only direct children count; block() asks again at each
            // level.
            if (!n.isElement() && !n.isComment() && !n.isProcessingInstruction())
                return false;
        }
        return true;
    }

    // Leaves the tag open after the last attribute, so that the caller can end it as an empty
    // element or as a start tag.
    void startTag(const QDomElement &element)
    {
        text += QLatin1Char('<') + element.tagName();
        const QDomNamedNodeMap attributes = element.attributes();
        QVector<std::pair<QString, QString>> sorted;
        sorted.reserve(attributes.count());
        for (int i = 0; i < attributes.count(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            sorted.append({attribute.name(), attribute.value()});
        }
        // Pairs compare by name first, in code unit order, so an attribute B comes before a.
        std::sort(sorted.begin(), sorted.end());
        for (const auto &[name, value] : qAsConst(sorted))
            text += QLatin1Char(' ') + name + QLatin1String("=\"") + escaped(value, true, m_kind)
                    + QLatin1Char('"');
    }

    // A node on a line of its own, at the given depth.
    void block(const QDomNode &node, int depth)
    {
        // At depth 2 with an indent of 4 the line starts with 8 spaces.
        text += QString(depth * m_indent, QLatin1Char(' '));
        if (!node.isElement()) {
            inlined(node);
            text += m_newline;
            return;
        }
        const QDomElement element = node.toElement();
        startTag(element);
        if (!element.hasChildNodes()) {
            text += QLatin1String("/>") + m_newline;
            return;
        }
        text += QLatin1Char('>');
        if (holdsOnlyBlocks(element)) {
            text += m_newline;
            for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling())
                block(n, depth + 1);
            text += QString(depth * m_indent, QLatin1Char(' '));
        } else {
            // From here down everything stays inline, even a nested element that holds only
            // elements.
            for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling())
                inlined(n);
        }
        text += QLatin1String("</") + element.tagName() + QLatin1Char('>') + m_newline;
    }

    // A node written exactly as it is, with no white space added.
    void inlined(const QDomNode &node)
    {
        switch (node.nodeType()) {
        case QDomNode::ElementNode: {
            const QDomElement element = node.toElement();
            startTag(element);
            if (!element.hasChildNodes()) {
                text += QLatin1String("/>");
                return;
            }
            text += QLatin1Char('>');
            for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling())
                inlined(n);
            text += QLatin1String("</") + element.tagName() + QLatin1Char('>');
            return;
        }
        case QDomNode::TextNode:
            text += escaped(node.nodeValue(), false, m_kind);
            return;
        case QDomNode::CDATASectionNode:
            text += QLatin1String("<![CDATA[") + node.nodeValue() + QLatin1String("]]>");
            return;
        // The reference goes out by name, and its children are not visited.
        case QDomNode::EntityReferenceNode:
            text += QLatin1Char('&') + node.nodeName() + QLatin1Char(';');
            return;
        case QDomNode::CommentNode:
            text += QLatin1String("<!--") + node.nodeValue() + QLatin1String("-->");
            return;
        case QDomNode::ProcessingInstructionNode: {
            const QDomProcessingInstruction pi = node.toProcessingInstruction();
            text += QLatin1String("<?") + pi.target();
            if (!pi.data().isEmpty())
                text += QLatin1Char(' ') + pi.data();
            text += QLatin1String("?>");
            return;
        }
        // Node types not listed above add nothing to the text.
        default:
            return;
        }
    }
};

} // namespace

QString xmlDocumentText(const QDomDocument &document, int indent, const QString &newline,
                        XmlTextCodec::Kind kind)
{
    Writer writer(indent, newline, kind);
    writer.document(document);
    return writer.text;
}

} // namespace LumSystem
