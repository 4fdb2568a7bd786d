#ifndef LUMSYSTEM_NESTERCONSOLEIMPLEMENTION_H
#define LUMSYSTEM_NESTERCONSOLEIMPLEMENTION_H

#include "NesterImplemention.h"

namespace LumSystem {

// The driver of the console nester on this workstation. Its steps are not built yet: each
// refuses the job.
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
};

} // namespace LumSystem

#endif
