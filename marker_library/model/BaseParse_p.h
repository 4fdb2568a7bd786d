#ifndef LUMSYSTEM_BASEPARSE_P_H
#define LUMSYSTEM_BASEPARSE_P_H

// Not part of the model's interface: shared by the model's implementation files only.

#include <QDomElement>
#include <QHash>
#include <QPointF>
#include <QString>
#include <QVector>

#include <memory>

namespace LumSystem {

// Common base of the private data classes of the model.
class BaseParsePrivate
{
public:
    virtual ~BaseParsePrivate() = default;
};

// Value kinds of the marker job file. Every reader returns the value the file gives when it is
// valid and the documented fallback (0 or false) otherwise.
namespace ParseValue {

// A decimal number with a point as separator, white space around it allowed. Sets *valid
// when given. "nan" and "inf" are not valid: no length or time of a job may be non-finite.
double number(const QString &text, bool *valid = nullptr);

// A base-10 integer, white space around it allowed; "90.0" is not an integer.
int integer(const QString &text, bool *valid = nullptr);

// True only for the exact text "TRUE".
bool flag(const QString &text);

// The attributes "X" and "Y" of element, each read as a number.
QPointF point(const QDomElement &element);

} // namespace ParseValue

template <class Private>
using TagHandler = void (Private::*)(const QDomElement &);

template <class Private>
using TagTable = QHash<QString, TagHandler<Private>>;

// Hands every child element of element, in document order, to the handler that table holds for
// its tag name. Children without a handler are skipped with everything inside them.
template <class Private>
void dispatchChildren(const QDomElement &element, Private *d, const TagTable<Private> &table)
{
    for (QDomElement child = element.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement()) {
        const TagHandler<Private> handler = table.value(child.tagName(), nullptr);
        if (handler)
            (d->*handler)(child);
    }
}

// Reads element into a new object through its parse operation and appends it to list, which
// owns it from then on.
template <class T>
void appendParsed(QVector<T *> &list, const QDomElement &element,
                  void (T::*parse)(const QDomElement &))
{
    auto object = std::make_unique<T>();
    (object.get()->*parse)(element);
    list.append(object.get());
    object.release();
}

} // namespace LumSystem

#endif
