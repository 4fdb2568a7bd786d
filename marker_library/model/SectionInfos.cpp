/*
 * Collects the fabric's sections together with the interlock they share, and owns the section
 * objects. parseSectionInfos() reads the interlock attribute first, because it decides whether the
 * child sections are read at all. When it is unusable, the element is only recorded for later
 * reporting, either by its text or by a count of its sections. Sections, recorded texts and the
 * count accumulate over repeated calls.
 */
#include "SectionInfos.h"

#include "BaseParse_p.h"
#include "SectionInfo.h"

namespace LumSystem {

class SectionInfosPrivate : public BaseParsePrivate
{
public:
    // The vector holds raw pointers, so the sections are freed here, when the owning SectionInfos
    // goes.
    ~SectionInfosPrivate() override { qDeleteAll(sections); }

    QVector<SectionInfo *> sections;
    double interLock = 0.0;
    bool colorShade = false;
    QStringList interlocksNotNumbers;
    int sectionsWithoutInterlock = 0;

    void readSection(const QDomElement &e)
    {
        appendParsed(sections, e, &SectionInfo::parseSectionInfo);
    }

    static const TagTable<SectionInfosPrivate> &tagTable();
};

const TagTable<SectionInfosPrivate> &SectionInfosPrivate::tagTable()
{
    using P = SectionInfosPrivate;
    static const TagTable<P> table = {
        {QStringLiteral("SECTION"), &P::readSection},
    };
    return table;
}

SectionInfos::SectionInfos() : m_d(std::make_unique<SectionInfosPrivate>())
{
}

SectionInfos::~SectionInfos() = default;

void SectionInfos::parseSectionInfos(const QDomElement &element)
{
    Q_D(SectionInfos);
    bool valid = false;
    d->interLock = ParseValue::number(element.attribute(QStringLiteral("INTERLOCK")), &valid);
    // Neighbouring sections cannot be laid out without their interlock, so sections that come
    // without a usable one are disregarded altogether.
    if (!valid) {
        const QString interlock = QStringLiteral("INTERLOCK");
        // INTERLOCK="abc" over three sections adds "abc" to the texts and leaves the count alone;
        // without the attribute, the same three sections raise the count by 3.
        if (element.hasAttribute(interlock))
            d->interlocksNotNumbers.append(element.attribute(interlock));
        else
            for (QDomElement section = element.firstChildElement(QStringLiteral("SECTION"));
                 !section.isNull(); section = section.nextSiblingElement(QStringLiteral("SECTION")))
                d->sectionsWithoutInterlock++;
        // Leaving before the dispatch keeps sections from earlier calls and the current colorShade
        // untouched.
        return;
    }
    d->colorShade = ParseValue::flag(element.attribute(QStringLiteral("VERTICAL")));
    dispatchChildren(element, d, SectionInfosPrivate::tagTable());
}

QVector<SectionInfo *> SectionInfos::sectionInfo() const
{
    // The vector is returned by value, but its pointers still refer to sections owned here:
    // callers must neither delete them nor use them after this object is gone.
    return d_func()->sections;
}

double SectionInfos::interLock() const
{
    return d_func()->interLock;
}

bool SectionInfos::colorShade() const
{
    return d_func()->colorShade;
}

QStringList SectionInfos::interlocksNotNumbers() const
{
    return d_func()->interlocksNotNumbers;
}

int SectionInfos::sectionsWithoutInterlock() const
{
    return d_func()->sectionsWithoutInterlock;
}

} // namespace LumSystem
