/*
 * Passes attribute calls on to the held QDomElement, converting between UTF-8 and QString. Copies
 * of a QDomElement share one node, so writes reach the document.
 */
#include "xml_element.h"

namespace platform {

bool TXmlDElement::HasAttribute(const std::string &name) const
{
    return element.hasAttribute(QString::fromStdString(name));
}

std::string TXmlDElement::GetAttribute(const std::string &name) const
{
    return element.attribute(QString::fromStdString(name)).toStdString();
}

void TXmlDElement::SetAttribute(const std::string &name, const std::string &value)
{
    element.setAttribute(QString::fromStdString(name), QString::fromStdString(value));
}

} // namespace platform
