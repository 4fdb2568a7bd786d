/*
 * Refuses all server work: each job step, the time estimate and the request for the server's
 * working directory throw a CNesterQueryException with code 12.
 */
#include "ZevideViroduImplemention.h"

#include <QCoreApplication>

namespace LumSystem {

namespace {

// The attribute lets functions that return a value end in this call without a return statement.
[[noreturn]] void refuseServer()
{
    throw CNesterQueryException(QCoreApplication::translate("QCoreApplication", "Nester Server not available"), 12);
}

} // namespace

CZevideViroduImplemention::CZevideViroduImplemention() = default;
CZevideViroduImplemention::~CZevideViroduImplemention() = default;
CEstimated CZevideViroduImplemention::getEstimated() { refuseServer(); }
void CZevideViroduImplemention::initializes(const CQueryInfo &) { refuseServer(); }
void CZevideViroduImplemention::startNester() { refuseServer(); }
void CZevideViroduImplemention::manageNester() { refuseServer(); }
void CZevideViroduImplemention::stopNester() { refuseServer(); }

QString readServerWorkingDir()
{
    refuseServer();
}

} // namespace LumSystem
