#ifndef LUMSYSTEM_MARKERINFO_H
#define LUMSYSTEM_MARKERINFO_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QPointF>

#include <memory>

class QDomElement;

namespace LumSystem {

class MarkerInfoPrivate;

// The fabric of a marker job: width, spread, margins, gaps and the repeat of its pattern.
// Lengths are in the job file's unit (centimetres), angles in degrees.
class LUMSYSTEM_MODEL_EXPORT MarkerInfo : public QObject
{
public:
    // Codes of foldType().
    enum FoldType : unsigned int {
        AnySpread = 0,
        BookFold = 1,
        BookFoldTop = 2,
        Tubular = 3,
    };

    MarkerInfo();
    ~MarkerInfo() override;

    // Reads a "FABRIC" element; values it does not give keep their current value.
    void parseMarkerInfo(const QDomElement &element);

    unsigned int foldType() const;
    double width() const;
    double maxTilt() const;
    double tiltStep() const;
    double spaceTop() const;
    double spaceBottom() const;
    double spaceLeft() const;
    QPointF fabricGap() const;
    QPointF stripeOffset() const;
    QPointF strip() const;

private:
    Q_DECLARE_PRIVATE_D(m_d, MarkerInfo)
    std::unique_ptr<MarkerInfoPrivate> m_d;
};

} // namespace LumSystem

#endif
