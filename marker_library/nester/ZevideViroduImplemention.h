#ifndef LUMSYSTEM_ZEVIDEVIRODUIMPLEMENTION_H
#define LUMSYSTEM_ZEVIDEVIRODUIMPLEMENTION_H

#include "NesterImplemention.h"

namespace LumSystem {

// The driver of the nesting server, reached through files in shared folders. Its steps are
// not built yet: each refuses the job.
class ARDEL_EXPORT CZevideViroduImplemention : public CNesterImplemention
{
public:
    CZevideViroduImplemention();
    ~CZevideViroduImplemention() override;

    CEstimated getEstimated() override;

private:
    void initializes(const CQueryInfo &query) override;
    void startNester() override;
    void manageNester() override;
    void stopNester() override;
};

// The working directory as the server names it. Throws CNesterQueryException (code 12) while
// the server's side is not built.
ARDEL_EXPORT QString readServerWorkingDir();

} // namespace LumSystem

#endif
