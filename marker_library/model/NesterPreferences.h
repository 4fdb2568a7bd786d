#ifndef LUMSYSTEM_NESTERPREFERENCES_H
#define LUMSYSTEM_NESTERPREFERENCES_H

#include "MarkerModelGlobal.h"

#include <QObject>

#include <memory>

class QDomElement;

namespace LumSystem {

class NesterPreferencesPrivate;

// How long a nesting run may take and when it may end early.
class LUMSYSTEM_MODEL_EXPORT NesterPreferences : public QObject
{
public:
    NesterPreferences();
    ~NesterPreferences() override;

    // Reads a "PREFERENCES" element; values it does not give keep their current value.
    void parsePreferences(const QDomElement &element);

    double timeLimit() const;               // seconds, 6000 unless the job sets more than 0
    double timePerPiece() const;
    double percentageToFinishEarly() const; // target efficiency in percent, 100 by default
    double maxWaitForNewSolution() const;   // seconds

private:
    Q_DECLARE_PRIVATE_D(m_d, NesterPreferences)
    std::unique_ptr<NesterPreferencesPrivate> m_d;
};

} // namespace LumSystem

#endif
