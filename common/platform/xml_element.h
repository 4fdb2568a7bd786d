// The XML pack's element, over a Qt DOM element: the attribute texts that the libraries read
// and write.
#ifndef COMMON_PLATFORM_XML_ELEMENT_H
#define COMMON_PLATFORM_XML_ELEMENT_H

#include <QDomElement>
#include <string>

namespace platform {

class TXmlDElement {
public:
    explicit TXmlDElement(const QDomElement &element) : element(element) {}

    bool HasAttribute(const std::string &name) const;
    // The attribute's text, "" when it is missing.
    std::string GetAttribute(const std::string &name) const;
    // Creates the attribute, or replaces the text of the one of that name.
    void SetAttribute(const std::string &name, const std::string &value);

    QDomElement &Element() { return element; }
    const QDomElement &Element() const { return element; }

private:
    QDomElement element;
};

} // namespace platform

#endif
