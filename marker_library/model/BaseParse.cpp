/*
 * Turns job file text into numbers, flags and points; a bad number reads as 0, told from a real
 * zero only through the optional valid flag.
 */
#include "BaseParse_p.h"

#include <QtNumeric>

namespace LumSystem {
namespace ParseValue {

double number(const QString &text, bool *valid)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    ok = ok && qIsFinite(value);
    if (valid)
        *valid = ok;
    return ok ? value : 0.0;
}

int integer(const QString &text, bool *valid)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (valid)
        *valid = ok;
    return ok ? value : 0;
}

bool flag(const QString &text)
{
    return text == QLatin1String("TRUE");
}

QPointF point(const QDomElement &element)
{
    return QPointF(number(element.attribute(QStringLiteral("X"))),
                   number(element.attribute(QStringLiteral("Y"))));
}

} // namespace ParseValue
} // namespace LumSystem
