#include "ZevideViroduImplemention.h"

#include "core_stub/LumApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fstream>
#include <limits>

#include <sys/stat.h>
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

CSynchronizationFile::CSynchronizationFile(const QString &path) : m_path(path.toLocal8Bit()) {}

CSynchronizationFile::~CSynchronizationFile()
{
    release(releaseGate());
}

bool CSynchronizationFile::acquire(CSeveralTest gate)
{
    if (m_held)
        return true;
    while (!m_held && gate.isFurtherTest()) {
        // Creating a folder either makes it or finds it there: one winner among all hosts.
        if (::mkdir(m_path.constData(), 0777) == 0)
            m_held = true;
    }
    return m_held;
}

bool CSynchronizationFile::release(CSeveralTest gate)
{
    if (!m_held)
        return true;
    while (m_held && gate.isFurtherTest()) {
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
    QFile infos(infosPath);
    if (!infos.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        lock.release(releaseGate());
        fail(QStringLiteral("Failed writing infos file ") + infosPath, 1);
    }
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
    if (!written) {
        lock.release(releaseGate());
        fail(QStringLiteral("Failed writing infos file ") + infosPath, 1);
    }
    waitProcessingEvents(500);

    const QString startPath = getWorkingDir() + QStringLiteral("StartNester");
    if (QFileInfo::exists(startPath)) {
        lock.release(releaseGate());
        fail(translate("File ") + kQuote + QStringLiteral("StartNester") + kQuote
                 + translate("to start ZevideVirodu already exists"),
             1);
    }
    QFile start(startPath);
    if (!start.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        lock.release(releaseGate());
        fail(translate("File ") + kQuote + QStringLiteral("StartNester") + kQuote
                 + translate("to start ZevideVirodu cannot be created"),
             1);
    }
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
