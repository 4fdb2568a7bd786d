#ifndef LUMSYSTEM_SECTIONINFO_H
#define LUMSYSTEM_SECTIONINFO_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QPointF>

#include <memory>

class QDomElement;

namespace LumSystem {

class SectionInfoPrivate;

// One section of the fabric: a stretch along its length that pieces may be bound to.
class LUMSYSTEM_MODEL_EXPORT SectionInfo : public QObject
{
public:
    SectionInfo();
    ~SectionInfo() override;

    // Reads a "SECTION" element.
    void parseSectionInfo(const QDomElement &element);

    int rang() const;      // order key of the section, 0 until the file gives one
    QPointF zone() const;  // x = start, y = end along the fabric

private:
    Q_DECLARE_PRIVATE_D(m_d, SectionInfo)
    std::unique_ptr<SectionInfoPrivate> m_d;
};

} // namespace LumSystem

#endif
