/*
 * Reads one fabric section: its order key from the text of a child element, its extent from the
 * attributes of another. dispatchChildren() selects the readers through the tag table, and the
 * accessors return the stored fields.
 */
#include "SectionInfo.h"

#include "BaseParse_p.h"

namespace LumSystem {

class SectionInfoPrivate : public BaseParsePrivate
{
public:
    int rang = 0;
    QPointF zone;

    void readRang(const QDomElement &e) { rang = ParseValue::integer(e.text()); }
    void readZone(const QDomElement &e)
    {
        // The point serves as a pair of bounds, not a position: FROM="20" TO="50" becomes (20,
        // 50). The bounds are stored in the order given, without swapping.
        zone = QPointF(ParseValue::number(e.attribute(QStringLiteral("FROM"))),
                       ParseValue::number(e.attribute(QStringLiteral("TO"))));
    }

    static const TagTable<SectionInfoPrivate> &tagTable();
};

const TagTable<SectionInfoPrivate> &SectionInfoPrivate::tagTable()
{
    using P = SectionInfoPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("RANG"), &P::readRang},
        {QStringLiteral("ZONE"), &P::readZone},
    };
    return table;
}

SectionInfo::SectionInfo() : m_d(std::make_unique<SectionInfoPrivate>())
{
}

SectionInfo::~SectionInfo() = default;

void SectionInfo::parseSectionInfo(const QDomElement &element)
{
    Q_D(SectionInfo);
    dispatchChildren(element, d, SectionInfoPrivate::tagTable());
}

int SectionInfo::rang() const
{
    return d_func()->rang;
}

QPointF SectionInfo::zone() const
{
    return d_func()->zone;
}

} // namespace LumSystem
