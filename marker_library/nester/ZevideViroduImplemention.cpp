#include "ZevideViroduImplemention.h"

#include "core_stub/LumApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace LumSystem {

namespace {

QString translate(const char *text)
{
    return QCoreApplication::translate("QCoreApplication", text);
}

const QChar kQuote = QLatin1Char('"');

CSeveralTest releaseGate()
{
    return CSeveralTest(10, 500);
}

[[noreturn]] void fail(const QString &message, qint16 code)
{
    throw CNesterQueryException(message, code);
}

std::string localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

namespace {

// The file a driver leaves in a lock folder it holds: who holds it, so that another driver can
// tell a holder that is gone.
const char kOwnerRecord[] = "/owner";

QByteArray readSmallFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray bytes;
    char buffer[512];
    ssize_t got = 0;
    while (bytes.size() < 4096 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<int>(got));
    ::close(fd);
    return bytes;
}

QByteArray hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QByteArray();
    return QByteArray(name);
}

QByteArray bootId()
{
    return readSmallFile("/proc/sys/kernel/random/boot_id").trimmed();
}

// When the process started, in clock ticks since boot: with the process id it names one
// process, whatever later process gets the same id. Empty for a process that is gone or a
// zombie left for its parent to collect.
QByteArray processStart(qint64 pid)
{
    const QByteArray stat = readSmallFile("/proc/" + QByteArray::number(pid) + "/stat");
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    // After the name: state, then fields 4 to 22, of which the last is the start time.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return QByteArray();
    return fields[19];
}

// Host, boot, process id, process start, a mark of this one taking of the lock, and the
// machine's id (last, so that drivers reading the first five lines read the record as before).
QByteArray ownRecord(quint64 taking)
{
    const qint64 pid = ::getpid();
    return hostName() + '\n' + bootId() + '\n' + QByteArray::number(pid) + '\n' + processStart(pid) + '\n'
        + QByteArray::number(taking) + '\n' + CNesterEnvironment::machineId() + '\n';
}

// True when the record names a process of this machine that no longer runs. A holder on
// another machine cannot be looked at from here: only the folder's age tells of it. Workstations
// cloned from one image share a host name, so the machine's id tells where the record has one.
bool recordShowsOwnerGone(const QByteArray &record)
{
    const QList<QByteArray> lines = record.split('\n');
    if (lines.size() < 4 || lines[0].isEmpty())
        return false;
    const QByteArray machine = CNesterEnvironment::machineId();
    const bool byMachineId = lines.size() > 5 && !lines[5].isEmpty() && !machine.isEmpty();
    if (byMachineId ? lines[5] != machine : lines[0] != hostName())
        return false;
    const QByteArray boot = bootId();
    if (!lines[1].isEmpty() && !boot.isEmpty() && lines[1] != boot)
        return true;
    bool ok = false;
    const qint64 pid = lines[2].toLongLong(&ok);
    if (!ok || pid <= 0 || lines[3].isEmpty())
        return false;
    return processStart(pid) != lines[3];
}

qint64 stampMs(const struct timespec &t)
{
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Now by the clock of the file system that holds `folder`, which stamps the lock folders of
// every workstation alike: the stamp of a file made there for the purpose. The machine's own
// clock when none can be made.
qint64 fileSystemNowMs(const QByteArray &folder)
{
    const QByteArray probe = folder + "/.lock_clock_" + hostName() + '_' + QByteArray::number(::getpid());
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        struct stat info;
        const bool stamped = ::fstat(fd, &info) == 0;
        ::close(fd);
        ::unlink(probe.constData());
        if (stamped)
            return stampMs(info.st_mtim);
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return stampMs(now);
}

quint64 nextTaking()
{
    static quint64 takings = 0;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<quint64>(now.tv_sec) << 20) ^ static_cast<quint64>(now.tv_nsec) ^ ++takings;
}

// A lock folder as a driver saw it: enough to tell it from any folder made under its name
// later, which the file system may give the same inode number at once.
struct FolderLook {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec changed = {};
    QByteArray record;
};

bool sameStat(const struct stat &l, const struct stat &r)
{
    return l.st_dev == r.st_dev && l.st_ino == r.st_ino && l.st_mtim.tv_sec == r.st_mtim.tv_sec
        && l.st_mtim.tv_nsec == r.st_mtim.tv_nsec;
}

// Looks at the folder at `path`: false when there is none, or when it changed while it was read
// (its holder still writing its record).
bool lookAt(const QByteArray &path, FolderLook &look)
{
    struct stat before, after;
    if (::lstat(path.constData(), &before) != 0)
        return false;
    if (!S_ISDIR(before.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    look.record = readSmallFile(path + kOwnerRecord);
    if (::lstat(path.constData(), &after) != 0)
        return false;
    if (!sameStat(before, after)) {
        errno = EAGAIN;
        return false;
    }
    look.device = after.st_dev;
    look.inode = after.st_ino;
    look.changed = after.st_mtim;
    return true;
}

bool sameFolder(const FolderLook &l, const FolderLook &r)
{
    return l.device == r.device && l.inode == r.inode && l.changed.tv_sec == r.changed.tv_sec
        && l.changed.tv_nsec == r.changed.tv_nsec && l.record == r.record;
}

QByteArray parentOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray(".");
}

// Why the lock folder at `path` may be taken over, or empty while its holder may still be at
// work. `seen` receives the folder as it was judged.
QString staleReason(const QByteArray &path, FolderLook &seen)
{
    if (!lookAt(path, seen))
        return QString();
    if (recordShowsOwnerGone(seen.record))
        return QStringLiteral("its holder's process is gone");
    const qint64 ageMs = fileSystemNowMs(parentOf(path)) - stampMs(seen.changed);
    if (ageMs >= CNesterEnvironment::staleLockAge() * 1000)
        return QStringLiteral("it is %1 s old").arg(ageMs / 1000);
    return QString();
}

void removeLockFolder(const QByteArray &path)
{
    ::unlink((path + kOwnerRecord).constData());
    if (::rmdir(path.constData()) != 0 && errno != ENOENT)
        qWarning("lock folder %s: a stale copy with unknown contents is left", path.constData());
}

// Moves a stale folder at `path` out of the way and removes it; true when it did. Moving is
// atomic: of several drivers that find the same stale folder one moves it. A driver that judged
// the folder and then moved another one, made under the name since (by a holder that took the
// name anew), hands that one back; when the name was taken once more meanwhile, the folder it
// moved cannot go back and is left aside, whole, for its holder's release to find gone.
bool removeStale(const QByteArray &path)
{
    FolderLook judged;
    const QString reason = staleReason(path, judged);
    if (reason.isEmpty())
        return false;
    static quint32 asides = 0;
    const QByteArray aside = path + ".stale_" + hostName() + '_' + QByteArray::number(::getpid()) + '_'
        + QByteArray::number(++asides);
    const QString name = QString::fromLocal8Bit(path);
    CNesterEnvironment::notifyLockTakeOver(name, false);
    if (::rename(path.constData(), aside.constData()) != 0)
        return false;
    CNesterEnvironment::notifyLockTakeOver(name, true);
    FolderLook moved;
    if (!lookAt(aside, moved) && errno == ENOENT)
        return false;  // a sweep of another driver's took the stale folder meanwhile
    if (!sameFolder(judged, moved)) {
        const bool back = ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0
            || (errno == EINVAL && ::rename(aside.constData(), path.constData()) == 0);
        if (!back)
            qWarning("lock folder %s was taken anew while it was taken over; the new holder's folder is left as %s",
                     path.constData(), aside.constData());
        return false;
    }
    removeLockFolder(aside);
    qWarning("lock folder %s taken over: %s", path.constData(), qPrintable(reason));
    return true;
}

// The lock folder's name is free once a stale folder at `path` is gone. Take-overs of one lock
// run one at a time, each under a short-lived folder of its own beside the lock: two drivers
// that reach a dead lock's age together do not move each other's fresh folders. What is left
// to chance is a holder that kept the lock past the stale age and gives it up between one
// driver's look and its move, while another takes the name at once: the moved folder is handed
// back, and only when yet another driver took the name in that instant too does the lock go on
// under the new name while its holder, told at its release, is not stopped.
bool takeOverStale(const QByteArray &path)
{
    const QByteArray guardPath = path + ".takeover";
    if (::mkdir(guardPath.constData(), 0777) != 0) {
        if (errno != EEXIST || !removeStale(guardPath) || ::mkdir(guardPath.constData(), 0777) != 0)
            return false;
    }
    // The guard's record tells a guard left by a driver that died in its take-over.
    QByteArray guardRecord = ownRecord(nextTaking());
    const int fd = ::open((guardPath + kOwnerRecord).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, guardRecord.constData(), static_cast<size_t>(guardRecord.size())) != guardRecord.size())
        guardRecord.clear();
    if (fd >= 0)
        ::close(fd);
    const bool free = removeStale(path);
    // Without its record the guard is given up as it is: it was held only for this moment.
    if (guardRecord.isEmpty() || readSmallFile(guardPath + kOwnerRecord) == guardRecord)
        removeLockFolder(guardPath);
    return free;
}

// Whether a folder moved aside (named lock, ".stale_", host, '_', process, '_', number) is one
// a process of this machine that still runs has in hand: a stale folder it is about to remove,
// old by its time but not left behind.
bool movedAsideHere(const QByteArray &name)
{
    const int numberAt = name.lastIndexOf('_');
    const int pidAt = numberAt > 0 ? name.lastIndexOf('_', numberAt - 1) : -1;
    const int hostAt = name.indexOf(".stale_");
    if (pidAt < 0 || hostAt < 0 || hostAt + 7 > pidAt)
        return false;
    if (name.mid(hostAt + 7, pidAt - hostAt - 7) != hostName())
        return false;
    bool ok = false;
    const qint64 pid = name.mid(pidAt + 1, numberAt - pidAt - 1).toLongLong(&ok);
    return ok && pid > 0 && !processStart(pid).isEmpty();
}

// Removes what drivers that died or failed left beside the lock folder at `path` once it is
// older than the stale age: their file-system clock probes and the folders that could not be
// handed back after a take-over.
void removeLeftovers(const QByteArray &path)
{
    const QByteArray folder = parentOf(path);
    const QByteArray lockName = path.mid(folder.size() + 1);
    const QByteArray ownProbe = ".lock_clock_" + hostName() + '_' + QByteArray::number(::getpid());
    QList<QByteArray> found;
    if (DIR *d = ::opendir(folder.constData())) {
        while (const struct dirent *entry = ::readdir(d)) {
            const QByteArray name(entry->d_name);
            if ((name.startsWith(".lock_clock_") && name != ownProbe) || name.startsWith(lockName + ".stale_")
                || name.startsWith(lockName + ".takeover.stale_"))
                found.append(name);
        }
        ::closedir(d);
    }
    if (found.isEmpty())
        return;
    const qint64 nowMs = fileSystemNowMs(folder);
    for (const QByteArray &name : found) {
        const QByteArray full = folder + '/' + name;
        struct stat info;
        if (::lstat(full.constData(), &info) != 0)
            continue;
        // A folder moved aside keeps the times of the stale lock it was; the change time that the
        // move gives it tells one that a driver on another machine has just moved and still
        // looks at.
        const qint64 changedMs = std::max(stampMs(info.st_mtim), stampMs(info.st_ctim));
        if (nowMs - changedMs < CNesterEnvironment::staleLockAge() * 1000)
            continue;
        if (S_ISDIR(info.st_mode)) {
            if (movedAsideHere(name))
                continue;
            // Another driver may be removing it at the same time.
            if (!QDir(QFile::decodeName(full)).removeRecursively() && ::lstat(full.constData(), &info) == 0)
                qWarning("%s: left by a driver long gone, it cannot be removed", full.constData());
        } else {
            ::unlink(full.constData());
        }
    }
}

} // namespace

CSynchronizationFile::CSynchronizationFile(const QString &path) : m_path(path.toLocal8Bit()) {}

CSynchronizationFile::~CSynchronizationFile()
{
    release(releaseGate());
}

bool CSynchronizationFile::take()
{
    // Creating a folder either makes it or finds it there: one winner among all hosts.
    if (::mkdir(m_path.constData(), 0777) != 0)
        return false;
    m_record = ownRecord(nextTaking());
    const QByteArray recordPath = m_path + kOwnerRecord;
    const int fd = ::open(recordPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Without its record the lock still holds; it is only the age that tells it is stale.
    if (fd < 0 || ::write(fd, m_record.constData(), static_cast<size_t>(m_record.size())) != m_record.size())
        m_record.clear();
    if (fd >= 0)
        ::close(fd);
    return true;
}

bool CSynchronizationFile::acquire(CSeveralTest gate)
{
    if (m_held)
        return true;
    removeLeftovers(m_path);
    while (!m_held && gate.isFurtherTest()) {
        if (take() || (errno == EEXIST && takeOverStale(m_path) && take()))
            m_held = true;
    }
    return m_held;
}

bool CSynchronizationFile::release(CSeveralTest gate)
{
    if (!m_held)
        return true;
    const QByteArray recordPath = m_path + kOwnerRecord;
    while (m_held && gate.isFurtherTest()) {
        if (!m_record.isEmpty()) {
            const QByteArray record = readSmallFile(recordPath);
            // Held past the stale age, the lock went to another driver: the folder under the
            // name, with another record or none yet, is not ours.
            if (record != m_record) {
                struct stat info;
                if (!record.isEmpty() || (::lstat(recordPath.constData(), &info) != 0 && errno == ENOENT)) {
                    if (::lstat(m_path.constData(), &info) == 0)
                        qWarning("lock folder %s was taken over while held", m_path.constData());
                    m_held = false;
                    break;
                }
                continue;  // our record could not be read this time
            }
            ::unlink(recordPath.constData());
            // The folder may not go at once (a network folder keeps a file another client
            // still has open in it for a moment); the next trials, finding no record, must not
            // take it for one taken over, so it is given up from here as one without a record.
            m_record.clear();
        }
        if (::rmdir(m_path.constData()) == 0 || errno == ENOENT)
            m_held = false;
    }
    return !m_held;
}

ServerStatus readServerStatus()
{
    const QString lockPath = CNesterImplemention::s_nester_directory + QStringLiteral("Sync_Temoin");
    CSynchronizationFile lock(lockPath);
    if (!lock.acquire(CSeveralTest(20, 250)))
        fail(translate("Cannot get control. Synchro file: ") + lockPath, 1);
    waitProcessingEvents(500);

    const QString statusPath = CNesterImplemention::s_nester_directory + QStringLiteral("NesterOk");
    std::ifstream in;
    CSeveralTest openGate(5, 200);
    while (!in.is_open() && openGate.isFurtherTest())
        in.open(localPath(statusPath));
    if (!in.is_open()) {
        lock.release(releaseGate());
        fail(translate("Cannot open ") + statusPath, 1);
    }
    ServerStatus status;
    status.workingDir = readTextLine(in);
    const int next = in.peek();
    if (status.workingDir.size() > 500 && next != '\n' && next != '\r' && next != std::char_traits<char>::eof()) {
        status.workingDirTooLong = true;
        int c = 0;
        while ((c = in.get()) != std::char_traits<char>::eof() && c != '\n' && c != '\r') {
        }
        if (c == '\r' && in.peek() == '\n')
            in.get();
    }
    long long heartbeat = 0;
    unsigned long long value = 0;
    if (in >> heartbeat >> value) {
        status.heartbeat = static_cast<qint32>(heartbeat);
        status.value = static_cast<quint16>(value);
    }
    in.clear();
    readTextLine(in);
    status.text = readTextLine(in);
    in.close();
    lock.release(releaseGate());
    return status;
}

QString readServerWorkingDir()
{
    ServerStatus status;
    CSeveralTest gate(5, 200);
    while (status.workingDir.isEmpty() && gate.isFurtherTest())
        status = readServerStatus();
    if (status.workingDir.isEmpty())
        fail(translate("Cannot read working directory in") + QStringLiteral("NesterOk"), 1);
    if (status.workingDirTooLong || !status.workingDir.at(0).isLetter())
        fail(translate("Working directory from server ") + kQuote + status.workingDir + kQuote
                 + translate(" is not correct"),
             12);
    return status.workingDir;
}

bool isServerAlive()
{
    const qint32 first = readServerStatus().heartbeat;
    CSeveralTest gate(120, 250);
    while (gate.isFurtherTest()) {
        if (readServerStatus().heartbeat != first)
            return true;
    }
    return false;
}

CZevideViroduImplemention::CZevideViroduImplemention() = default;
CZevideViroduImplemention::~CZevideViroduImplemention() = default;

void CZevideViroduImplemention::initializes(const CQueryInfo &query)
{
    m_serverOption = query.serverOption();
    m_serverArgument = query.serverArgument();
    const QString local = getWorkingDir();
    const QString server = getLocalDirNameOfWork();
    const QString session = query.sessionName();
    m_serverRequestPath = server + query.requestFileName();
    m_localEstimatePath = local + session + QStringLiteral("_EST.txt");
    m_serverEstimatePath = server + session + QStringLiteral("_EST.txt");
    m_localErrorPath = local + session + QStringLiteral("_ERR.txt");
    m_serverErrorPath = server + session + QStringLiteral("_ERR.txt");
    m_localStopPath = local + session + QStringLiteral("_OFF.txt");
    m_serverStopPath = server + session + QStringLiteral("_OFF.txt");
    m_localOkPath = local + session + QStringLiteral("_OK.txt");
    m_serverOkPath = server + session + QStringLiteral("_OK.txt");
    for (const QString &path : {m_localStopPath, m_localOkPath, m_localEstimatePath, m_localErrorPath})
        QFile::remove(path);
}

void CZevideViroduImplemention::startNester()
{
    if (!isServerAlive())
        fail(translate("Module Quarsk.exe must be running"), 12);
    const QString lockPath = s_nester_directory + QStringLiteral("Sync_Infos");
    CSynchronizationFile lock(lockPath);
    const QString infosPath = getWorkingDir() + QStringLiteral("Infos");
    CSeveralTest goneGate(60, 500);
    bool gone = false;
    while (!gone && goneGate.isFurtherTest()) {
        if (!lock.acquire(CSeveralTest(120, 500)))
            fail(translate("Cannot get control. Synchro file: ") + lockPath, 1);
        gone = !QFileInfo::exists(infosPath);
        // The server takes an earlier job's Infos file under this lock: held through the wait,
        // it would keep the file there until the wait ran out.
        if (!gone)
            lock.release(releaseGate());
    }
    if (!gone)
        fail(translate("File ") + kQuote + infosPath + kQuote + translate(" to pass infos already exists"), 1);

    // The server starts whatever job the Infos file describes once a start file is there: an
    // Infos file left behind by a start that failed would start a job the host was told had
    // failed. So a start file in the way refuses the job before the Infos file is written, and
    // every failure after it takes this driver's Infos file back, still under the lock.
    const QString startPath = getWorkingDir() + QStringLiteral("StartNester");
    const QString startInTheWay = translate("File ") + kQuote + QStringLiteral("StartNester") + kQuote
        + translate("to start ZevideVirodu already exists");
    const auto giveUp = [&](bool infosWritten, const QString &message) {
        if (infosWritten)
            QFile::remove(infosPath);
        lock.release(releaseGate());
        fail(message, 1);
    };
    if (QFileInfo::exists(startPath))
        giveUp(false, startInTheWay);
    QFile infos(infosPath);
    if (!infos.open(QIODevice::WriteOnly | QIODevice::Truncate))
        giveUp(false, QStringLiteral("Failed writing infos file ") + infosPath);
    const QStringList lines = {m_serverOption ? QStringLiteral("1") : QStringLiteral("0"),
                               m_serverRequestPath,
                               m_serverErrorPath,
                               m_serverEstimatePath,
                               m_serverStopPath,
                               m_serverOkPath,
                               s_nesterexe_name,
                               m_serverArgument};
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += line.toLocal8Bit() + "\r\n";
    const bool written = infos.write(bytes) == bytes.size() && infos.flush();
    infos.close();
    if (!written)
        giveUp(true, QStringLiteral("Failed writing infos file ") + infosPath);
    waitProcessingEvents(500);

    if (QFileInfo::exists(startPath))
        giveUp(true, startInTheWay);
    QFile start(startPath);
    if (!start.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        giveUp(true, translate("File ") + kQuote + QStringLiteral("StartNester") + kQuote
                         + translate("to start ZevideVirodu cannot be created"));
    start.close();
    lock.release(releaseGate());
}

void CZevideViroduImplemention::manageNester()
{
    if (QFileInfo::exists(m_localOkPath)) {
        QFile::remove(m_localOkPath);
        return;
    }
    int misses = 0;
    do {
        waitProcessingEvents(2000);
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
        if (QFileInfo::exists(m_localErrorPath)) {
            waitProcessingEvents(1000);
            std::ifstream error(localPath(m_localErrorPath));
            if (!error.is_open())
                fail(translate("Cannot get error from Nester Server"), 1);
            const QString text = readTextLine(error);
            error.close();
            QFile::remove(m_localErrorPath);
            fail(text, 1);
        }
        if (KeyboardMonitor::instance().keyPressed(Qt::Key_Escape)) {
            stopNester();
            fail(translate("Nester Server interrupted"), 2);
        }
        if (isServerAlive()) {
            misses = 0;
        } else if (++misses > 1) {
            fail(translate("Nester Server is not running anymore"), 1);
        }
    } while (!QFileInfo::exists(m_localOkPath));
    QFile::remove(m_localOkPath);
}

void CZevideViroduImplemention::stopNester()
{
    QFile stop(m_localStopPath);
    if (!stop.open(QIODevice::WriteOnly))
        fail(translate("Failed creating file ") + m_localStopPath + translate(" to stop ZevideVirodu"), 1);
}

CEstimated CZevideViroduImplemention::getEstimated()
{
    std::ifstream in(localPath(m_localEstimatePath));
    if (!in.is_open())
        fail(translate("Cannot get file for time estimate from Nester Server"), 1);
    long long values[3] = {0, 0, 0};
    bool valid = true;
    for (long long &value : values) {
        if (!(in >> value) || value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
            valid = false;
    }
    in.close();
    // A file with missing or out-of-range values is kept for whoever looks into it.
    if (!valid)
        fail(translate("Cannot get file for time estimate from Nester Server"), 1);
    QFile::remove(m_localEstimatePath);
    return CEstimated(static_cast<qint16>(values[0]), static_cast<qint16>(values[1]), static_cast<qint16>(values[2]));
}

} // namespace LumSystem
