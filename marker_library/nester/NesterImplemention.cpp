/*
 * Holds the process-wide state of the nester drivers and the parts both kinds share. The host
 * calls initialitionLocationNester, then initialitionImplentation, which prepares the working
 * directory and draws a session name. getNesterImplementation picks the driver by whether that
 * directory lies on a network path, and dealsQuery takes a job through that driver's steps. Time,
 * waiting, network detection and machine identity go through the file-level variables below, which
 * CNesterEnvironment can replace. No lock guards any of this state.
 */
#include "NesterImplemention.h"

#include "NesterConsoleImplemention.h"
#include "ZevideViroduImplemention.h"

#include "core_stub/LumApplication.h"
#include "engine/EngineFolder_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSysInfo>
#include <QThread>

#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace LumSystem {

namespace {

const QString kWorkFolder = QStringLiteral("work_temp");

// An empty function or optional here means that the machine's own answer is used.
double g_waitScale = 1.0;
std::function<void(int)> g_waitObserver;
std::function<qint64()> g_secondsClock;
std::optional<quint32> g_sessionIdentity;
std::function<bool(const QString &)> g_networkProbe;
constexpr qint64 kDefaultStaleLockAge = 600;
qint64 g_staleLockAge = kDefaultStaleLockAge;
std::function<void(const QString &, bool)> g_lockTakeOverObserver;
std::optional<QByteArray> g_machineId;

qint64 nowSeconds()
{
    return g_secondsClock ? g_secondsClock() : QDateTime::currentSecsSinceEpoch();
}

// The process id keeps two hosts on one machine apart, the host name's hash two machines whose
// process ids agree.
quint32 sessionIdentity()
{
    if (g_sessionIdentity)
        return *g_sessionIdentity;
    return static_cast<quint32>(::getpid()) ^ static_cast<quint32>(qHash(QSysInfo::machineHostName()));
}

// The network file systems a folder shared between workstations lives on.
bool isOnNetworkFileSystem(const QString &path)
{
    // A path that statfs cannot answer for, such as one that does not exist, counts as local.
    struct statfs info;
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    // Where the field is a signed 32-bit number, codes such as 0xFF534D42 would be negative; the
    // cast makes them match the unsigned labels.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x5346414FUL: // AFS
    case 0x73757245UL: // CODA
    case 0x564CUL:     // NCP
        return true;
    default:
        return false;
    }
}

void showError(const QString &text)
{
    LumApplication::instance().showMessage(
        LumMessage{LumMessageKind::Critical, QCoreApplication::translate("QObject", "Error"), text, QString()},
        nullptr);
}

QString cannotCreateWorkFolderText()
{
    return QCoreApplication::translate("QObject", "Cannot create directory for automatic marker.");
}

} // namespace

CNesterQueryException::CNesterQueryException(const QString &message, qint16 code)
    : m_message(message), m_code(code)
{
}

CNesterQueryException::CNesterQueryException(const CNesterQueryException &other) = default;
CNesterQueryException &CNesterQueryException::operator=(const CNesterQueryException &other) = default;
CNesterQueryException::~CNesterQueryException() = default;

void CNesterQueryException::viewMessage() const
{
    LumApplication::instance().displayWarning(m_message, QString(), nullptr);
}

CFileRNException::CFileRNException(const QString &message) : m_message(message) {}
CFileRNException::CFileRNException(const CFileRNException &other) = default;
CFileRNException &CFileRNException::operator=(const CFileRNException &other) = default;
CFileRNException::~CFileRNException() = default;

CQueryInfo::CQueryInfo(const QString &sessionName, const QString &requestFileName, bool serverOption,
                       const QString &serverArgument, double expectedDuration)
    : m_sessionName(sessionName),
      m_requestFileName(requestFileName),
      m_serverOption(serverOption),
      m_serverArgument(serverArgument),
      m_expectedDuration(expectedDuration)
{
}

CQueryInfo::CQueryInfo(const CQueryInfo &other) = default;
CQueryInfo &CQueryInfo::operator=(const CQueryInfo &other) = default;
CQueryInfo::~CQueryInfo() = default;

CEstimated::CEstimated() : m_value1(0), m_value2(0), m_value3(0) {}

CEstimated::CEstimated(qint16 value1, qint16 value2, qint16 value3)
    : m_value1(value1), m_value2(value2), m_value3(value3)
{
}

CEstimated::CEstimated(const CEstimated &other) = default;
CEstimated &CEstimated::operator=(const CEstimated &other) = default;

CSeveralTest::CSeveralTest() : m_maxTrials(3), m_delayMs(1000), m_trials(0) {}

CSeveralTest::CSeveralTest(qint32 maxNumberOfTrials, qint32 delayMs)
    : m_maxTrials(maxNumberOfTrials), m_delayMs(delayMs), m_trials(0)
{
}

CSeveralTest::~CSeveralTest() = default;

// With the default 3 trials and 1000 ms, the calls return true at once, true after a wait, true
// after a second wait, then false without waiting. A maximum of zero or less gives false at the
// first call.
bool CSeveralTest::isFurtherTest()
{
    if (m_trials >= m_maxTrials)
        return false;
    if (m_trials >= 1)
        waitProcessingEvents(m_delayMs);
    ++m_trials;
    return true;
}

QString CNesterImplemention::s_nester_location;
QString CNesterImplemention::s_nester_directory;
QString CNesterImplemention::s_nesterexe_name;
QString CNesterImplemention::s_nesterexe_full_name;
qint32 CNesterImplemention::s_location_time = 0;
bool CNesterImplemention::s_location_nester_pref_backup = false;
const QString CNesterImplemention::s_defaut_session_name = QStringLiteral("RN");
// Empty until setWorkingDir succeeds once; dealsQuery refuses jobs while it is.
QString CNesterImplemention::s_working_dir;
QString CNesterImplemention::s_local_dir_name_of_work;
QString CNesterImplemention::s_session_name;
bool CNesterImplemention::s_initialised = false;

CNesterImplemention::CNesterImplemention() = default;

CNesterImplemention::~CNesterImplemention()
{
    // Destroying a QProcess kills a child that is still running, so the driver must outlive its
    // job.
    delete m_process;
}

// For "/opt/rn/nest.v2.exe" this gives the directory "/opt/rn/", the name "nest.v2" and the full
// path unchanged. The program's existence is not checked.
void CNesterImplemention::initialitionLocationNester(const QString &path)
{
    // A new location makes the earlier initialisation void until initialitionImplentation runs
    // again.
    s_initialised = false;
    s_location_time = static_cast<qint32>(nowSeconds());
    s_nester_location = path;
    const QFileInfo info(path);
    s_nester_directory = info.absolutePath() + QLatin1Char('/');
    s_nesterexe_name = info.completeBaseName();
    s_nesterexe_full_name = info.absoluteFilePath();
}

// Failures are shown to the user or passed over, not thrown, and leave the previous s_working_dir
// in place.
void CNesterImplemention::setWorkingDir()
{
    const QString engineFolder = engineConfigFolderPath();
    if (engineFolder.isEmpty())
        return;
    QDir folder(engineFolder);
    if (!folder.exists(kWorkFolder) && !folder.mkdir(kWorkFolder)) {
        showError(cannotCreateWorkFolderText());
        return;
    }
    const QString work = QDir(folder.filePath(kWorkFolder)).absolutePath();
    // The existence test above is also true for a plain file of this name, which cannot serve as
    // the folder.
    if (!QFileInfo(work).isDir()) {
        showError(cannotCreateWorkFolderText());
        return;
    }
    // The drivers build paths by appending file names directly, so the slash must stay. The value
    // is set before the network test, so that a shared folder is kept as the working directory
    // too.
    s_working_dir = work + QLatin1Char('/');
    // On the server's share the folder is shared by every workstation: the files in it belong
    // to other hosts' running jobs.
    if (CNesterEnvironment::isNetworkPath(s_working_dir))
        return;
    QDir workDir(work);
    // Hidden adds the dot files, System the broken links and special files. Subfolders are not
    // listed and stay.
    const QStringList files = workDir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &file : files)
        workDir.remove(file);
}

// Seeds a linear congruential generator and joins two 15-bit draws, each 0 to 32767. With both
// times 1000 and identity 0 the seed is 1000, the draws are 3304 and 8221, and the name is
// "3304_8221". The unsigned arithmetic wraps by design of the type, so a clock set back does no
// harm to the sum.
QString CNesterImplemention::makeUniqueSessionName()
{
    const quint32 t = static_cast<quint32>(nowSeconds());
    const quint32 l = static_cast<quint32>(s_location_time);
    quint32 state = (t + (t ^ l) + (t - l)) ^ sessionIdentity();
    auto draw = [&state]() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7fffu;
    };
    const quint32 r1 = draw();
    const quint32 r2 = draw();
    return QString::number(r1) + QLatin1Char('_') + QString::number(r2);
}

void CNesterImplemention::initialitionImplentation()
{
    // Must come first: the choice of mode below reads s_working_dir.
    setWorkingDir();
    if (isZevideViroduImplementation())
        s_local_dir_name_of_work = readServerWorkingDir();
    else
        s_local_dir_name_of_work = s_working_dir;
    s_session_name = makeUniqueSessionName();
    s_initialised = true;
}

// The kind is fixed at this call, so a driver taken before the working directory changes keeps its
// old kind. An empty working directory gives a console driver.
CNesterImplemention *CNesterImplemention::getNesterImplementation()
{
    if (isZevideViroduImplementation())
        return new CZevideViroduImplemention;
    return new CNesterConsoleImplemention;
}

bool CNesterImplemention::isZevideViroduImplementation()
{
    return CNesterEnvironment::isNetworkPath(s_working_dir);
}

bool CNesterImplemention::isInitialisation()
{
    return s_initialised;
}

QString CNesterImplemention::getWorkingDir()
{
    return s_working_dir;
}

QString CNesterImplemention::getLocalDirNameOfWork()
{
    return s_local_dir_name_of_work;
}

QString CNesterImplemention::getUniqueNameForSession()
{
    return s_session_name;
}

void CNesterImplemention::dealsQuery(const CQueryInfo &query)
{
    // Without a working directory every path of the job would name the current folder, whose
    // files the drivers delete.
    if (s_working_dir.isEmpty())
        throw CNesterQueryException(cannotCreateWorkFolderText(), 11);
    // Nothing is caught here: an exception from one step skips the later ones, and stopNester is
    // left to the driver's own code.
    initializes(query);
    startNester();
    manageNester();
}

// Returns only after ms has passed on the scaled clock. Host event handlers run inside this call,
// so state the caller shares with them may have changed when it returns. Events get one pass even
// when ms is zero.
void waitProcessingEvents(int ms)
{
    if (g_waitObserver)
        g_waitObserver(ms);
    const double scale = g_waitScale;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        // Elapsed time is multiplied by the scale: with 2000 ms and a scale of 10, the wait ends
        // after 200 real milliseconds. The nap below divides by the scale to get back to real
        // time.
        const double leftMs = ms - timer.nsecsElapsed() / 1e6 * scale;
        if (leftMs <= 0)
            break;
        // A short nap between passes: without one the wait would keep a core busy, and events
        // arriving meanwhile are served a few milliseconds later at most.
        const double napMs = std::min(leftMs / scale, 5.0);
        QThread::usleep(static_cast<unsigned long>(std::ceil(napMs * 1000.0)));
    }
}

QString readTextLine(std::istream &in)
{
    QString line;
    // The test precedes the append, so a line can reach 501 characters; readServerStatus relies on
    // a size above 500 to notice a cut. A line of exactly 501 leaves its line end behind, and the
    // next call returns an empty string.
    while (line.size() <= 500) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            break;
        if (c == '\n')
            break;
        if (c == '\r') {
            // Files written on Windows end their lines with both.
            if (in.peek() == '\n')
                in.get();
            break;
        }
        line.append(QLatin1Char(static_cast<char>(c)));
    }
    return line;
}

void CNesterEnvironment::setWaitTimeScale(double factor)
{
    // A zero scale would never let a wait end, and the nap divides by it, so zero, negative,
    // infinite and NaN factors all become 1.
    g_waitScale = factor > 0 && std::isfinite(factor) ? factor : 1.0;
}

void CNesterEnvironment::setWaitObserver(std::function<void(int)> observer)
{
    g_waitObserver = std::move(observer);
}

void CNesterEnvironment::setSecondsClock(std::function<qint64()> clock)
{
    g_secondsClock = std::move(clock);
}

void CNesterEnvironment::setSessionIdentity(std::optional<quint32> identity)
{
    g_sessionIdentity = identity;
}

void CNesterEnvironment::setNetworkProbe(std::function<bool(const QString &)> probe)
{
    g_networkProbe = std::move(probe);
}

void CNesterEnvironment::setStaleLockAge(qint64 seconds)
{
    g_staleLockAge = seconds >= 1 ? seconds : kDefaultStaleLockAge;
}

qint64 CNesterEnvironment::staleLockAge()
{
    return g_staleLockAge;
}

void CNesterEnvironment::setMachineId(std::optional<QByteArray> id)
{
    g_machineId = std::move(id);
}

QByteArray CNesterEnvironment::machineId()
{
    if (g_machineId)
        return *g_machineId;
    QFile file(QStringLiteral("/etc/machine-id"));
    // Trimming matters because ownRecord writes the id as one line and recordShowsOwnerGone
    // compares that line whole. An unreadable file gives an empty id, and holders are then
    // compared by host name.
    return file.open(QIODevice::ReadOnly) ? file.read(256).trimmed() : QByteArray();
}

void CNesterEnvironment::setLockTakeOverObserver(std::function<void(const QString &, bool)> observer)
{
    g_lockTakeOverObserver = std::move(observer);
}

// removeStale calls this on both sides of its rename, so an observer can act between the judgement
// and the move. When the rename fails, the second call does not come.
void CNesterEnvironment::notifyLockTakeOver(const QString &lockPath, bool moved)
{
    if (g_lockTakeOverObserver)
        g_lockTakeOverObserver(lockPath, moved);
}

// Each replaceable setting needs its line here, or it would outlast the reset.
void CNesterEnvironment::reset()
{
    g_lockTakeOverObserver = nullptr;
    g_staleLockAge = kDefaultStaleLockAge;
    g_waitScale = 1.0;
    g_waitObserver = nullptr;
    g_secondsClock = nullptr;
    g_sessionIdentity.reset();
    g_networkProbe = nullptr;
    g_machineId.reset();
}

bool CNesterEnvironment::isNetworkPath(const QString &path)
{
    if (path.isEmpty())
        return false;
    // The prefixes are decided before the probe is asked, so a probe cannot declare such a path
    // local.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\")))
        return true;
    return g_networkProbe ? g_networkProbe(path) : isOnNetworkFileSystem(path);
}

} // namespace LumSystem
