#ifndef LUMSYSTEM_NESTERCONSOLEIMPLEMENTION_H
#define LUMSYSTEM_NESTERCONSOLEIMPLEMENTION_H

#include "NesterImplemention.h"
#include "nst_ctrl.h"

namespace LumSystem {

// The driver of the console nester on this workstation: starts the nester program as a child
// process with the request file and the control file, and follows the control record until the
// program ends.
class ARDEL_EXPORT CNesterConsoleImplemention : public CNesterImplemention
{
public:
    CNesterConsoleImplemention();
    ~CNesterConsoleImplemention() override;

    CEstimated getEstimated() override;

private:
    void initializes(const CQueryInfo &query) override;
    void startNester() override;
    void manageNester() override;
    void stopNester() override;

    // Deletes the control file and forgets its path.
    void removeControlFile();

    double m_expectedDuration = 0.0;
    QString m_requestPath;
    // A heap copy of the control file's path, null between jobs.
    char *m_controlPath = nullptr;
    // The last record read; its state starts at "running", so that a nester that never wrote
    // is not taken for a success.
    nst_ctrl_record_t m_copy;
};

// The text of a console nester's failure code.
ARDEL_EXPORT QString consoleExitText(qint16 code);

// The progress percentage after elapsedMs of a job expected to take expectedSeconds: 0 when no
// duration is known, at most INT_MAX.
ARDEL_EXPORT int consoleProgress(qint64 elapsedMs, double expectedSeconds);

} // namespace LumSystem

#endif
