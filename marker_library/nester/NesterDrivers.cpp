#include "NesterConsoleImplemention.h"
#include "ZevideViroduImplemention.h"

#include <QCoreApplication>

namespace LumSystem {

namespace {

[[noreturn]] void refuseConsole()
{
    throw CNesterQueryException(QCoreApplication::translate("QCoreApplication", "Local Nester not available"), 5);
}

[[noreturn]] void refuseServer()
{
    throw CNesterQueryException(QCoreApplication::translate("QCoreApplication", "Nester Server not available"), 12);
}

} // namespace

CNesterConsoleImplemention::CNesterConsoleImplemention() = default;
CNesterConsoleImplemention::~CNesterConsoleImplemention() = default;
CEstimated CNesterConsoleImplemention::getEstimated() { refuseConsole(); }
void CNesterConsoleImplemention::initializes(const CQueryInfo &) { refuseConsole(); }
void CNesterConsoleImplemention::startNester() { refuseConsole(); }
void CNesterConsoleImplemention::manageNester() { refuseConsole(); }
void CNesterConsoleImplemention::stopNester() { refuseConsole(); }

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
