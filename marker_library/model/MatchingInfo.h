#ifndef LUMSYSTEM_MATCHINGINFO_H
#define LUMSYSTEM_MATCHINGINFO_H

#include "MarkerModelGlobal.h"

#include <QObject>
#include <QPointF>

#include <memory>

class QDomElement;

namespace LumSystem {

class MatchingInfoPrivate;

// A matching constraint: a point of one piece that must meet the fabric's pattern or a point
// of another piece.
class LUMSYSTEM_MODEL_EXPORT MatchingInfo : public QObject
{
public:
    MatchingInfo();
    ~MatchingInfo() override;

    // Reads a "MATCHING" element.
    void parseMatchingInfo(const QDomElement &element);

    int matchType() const;
    int matchOne() const;     // id of the first piece, -1 for none
    int matchAnother() const; // id of the second piece, -1 for none
    QPointF matchPointOne() const;
    QPointF matchPointAnother() const;
    QPointF matchOffset() const;

private:
    Q_DECLARE_PRIVATE_D(m_d, MatchingInfo)
    std::unique_ptr<MatchingInfoPrivate> m_d;
};

} // namespace LumSystem

#endif
