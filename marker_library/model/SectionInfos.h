#ifndef LUMSYSTEM_SECTIONINFOS_H
#define LUMSYSTEM_SECTIONINFOS_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QStringList>
#include <QVector>

#include <memory>

class QDomElement;

namespace LumSystem {

class SectionInfo;
class SectionInfosPrivate;

// The sections of the fabric. Owns its SectionInfo objects.
class LUMSYSTEM_MODEL_EXPORT SectionInfos : public QObject
{
public:
    SectionInfos();
    ~SectionInfos() override;

    // Reads a "SECTIONS" element. Its sections are added to those already held, but only when
    // its "INTERLOCK" attribute is a number; otherwise only the interlock changes (to 0).
    void parseSectionInfos(const QDomElement &element);

    // The sections in file order; they stay owned by this object.
    QVector<SectionInfo *> sectionInfo() const;
    double interLock() const;
    bool colorShade() const; // the sections run across the fabric ("VERTICAL")
    // What was disregarded, for a reader that must not drop it in silence: the "INTERLOCK"
    // texts that are not numbers, and the "SECTION" elements of "SECTIONS" without one.
    QStringList interlocksNotNumbers() const;
    int sectionsWithoutInterlock() const;

private:
    Q_DECLARE_PRIVATE_D(m_d, SectionInfos)
    std::unique_ptr<SectionInfosPrivate> m_d;
};

} // namespace LumSystem

#endif
