#include "NesterConsoleImplemention.h"

#include "core_stub/LumApplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace LumSystem {

namespace {

constexpr int kProgressId = 0x80000;
constexpr int kPollPauseMs = 50;
// How long a nester may take to end by itself: after its final state, and after a stop request
// before it is told to terminate (a console program on the original platform ignores that).
constexpr int kOwnEndMs = 2000;
constexpr int kStopGraceMs = 5000;
constexpr uint32_t kRunning = 1;

QString translate(const char *text)
{
    return QCoreApplication::translate("QCoreApplication", text);
}

ProgressIndicator *progressIndicator()
{
    MainWindow *window = LumApplication::instance().mainWindow();
    return window ? window->progressIndicator() : nullptr;
}

void showBusyCursor()
{
    MainWindow *window = LumApplication::instance().mainWindow();
    MdiChild *child = window ? window->activeMdiChild() : nullptr;
    if (!child)
        return;
    {
        LumCursor cursor;
        cursor.setCursor(child, Qt::WaitCursor);
    }
    {
        LumCursor cursor;
        cursor.setCursor(child->view(), Qt::WaitCursor);
    }
}

// Waits up to ms (in the host's waits) for the process to end; true when it did.
bool waitForEnd(QProcess *process, int ms)
{
    for (int waited = 0; waited < ms; waited += kPollPauseMs) {
        if (process->waitForFinished(0) || process->state() == QProcess::NotRunning)
            return true;
        waitProcessingEvents(kPollPauseMs);
    }
    return process->waitForFinished(0) || process->state() == QProcess::NotRunning;
}

} // namespace

QString consoleExitText(qint16 code)
{
    switch (code) {
    case 28:
        return translate("Syntax error in request file.");
    case 31:
        return translate("Cannot import Marker data");
    default:
        return translate("Error ") + QString::number(code);
    }
}

int consoleProgress(qint64 elapsedMs, double expectedSeconds)
{
    if (!(expectedSeconds > 0) || !std::isfinite(expectedSeconds))
        return 0;
    const double percent = elapsedMs / 1000.0 / expectedSeconds * 100.0;
    if (!(percent < static_cast<double>(INT_MAX)))
        return INT_MAX;
    return percent > 0 ? static_cast<int>(percent) : 0;
}

CNesterConsoleImplemention::CNesterConsoleImplemention()
{
    std::memset(&m_copy, 0, sizeof m_copy);
    nst_ctrl_set_u32(&m_copy, NST_CTRL_STATE, kRunning);
}

CNesterConsoleImplemention::~CNesterConsoleImplemention()
{
    removeControlFile();
}

void CNesterConsoleImplemention::removeControlFile()
{
    if (!m_controlPath)
        return;
    nst_ctrl_remove(m_controlPath);
    m_controlPath = nullptr;
    qunsetenv("NST_CTRL_FILE");
}

void CNesterConsoleImplemention::initializes(const CQueryInfo &query)
{
    m_expectedDuration = query.expectedDuration();
    m_requestPath = getWorkingDir() + query.requestFileName();
    removeControlFile();
    std::memset(&m_copy, 0, sizeof m_copy);
    nst_ctrl_set_u32(&m_copy, NST_CTRL_STATE, kRunning);

    // A file left by this process goes; one of a running host stays (its owner test refuses
    // it below), and one of a dead owner is taken over.
    const char *path = nst_ctrl_file_path();
    nst_ctrl_record_t leftover;
    if (path && nst_ctrl_read(path, &leftover) == 0
        && nst_ctrl_get_u32(&leftover, NST_CTRL_OWNER) == static_cast<uint32_t>(::getpid()))
        ::unlink(path);

    const char *created = nst_ctrl_create();
    if (!created || !*created) {
        throw CNesterQueryException(
            translate("Connection problem with local Nester%1%1Please check the location of ")
                    .replace(QLatin1String("%1"), QLatin1String("\n"))
                + QLatin1String("KODRAN.EXE") + QLatin1Char('\n')
                + translate("or exit the Lum Marker application and try again"),
            11);
    }
    m_controlPath = ::strdup(created);
}

void CNesterConsoleImplemention::startNester()
{
    delete m_process;
    // Owned by the driver alone: a parent window deleting it would leave the driver a dangling
    // process object.
    m_process = new QProcess;
    // Whatever the nester prints is not read: a full pipe would stop it.
    m_process->setStandardOutputFile(QProcess::nullDevice());
    QString control = QString::fromLocal8Bit(m_controlPath ? m_controlPath : "");
    control.replace(QLatin1Char(' '), QLatin1Char('#'));
    m_process->start(s_nesterexe_full_name, QStringList{m_requestPath, control}, QIODevice::ReadWrite);
}

void CNesterConsoleImplemention::manageNester()
{
    ProgressIndicator *progress = progressIndicator();
    try {
        showBusyCursor();
        QElapsedTimer timer;
        timer.start();
        auto poll = [this]() {
            const int changed = m_controlPath ? nst_ctrl_changed(m_controlPath) : -1;
            if (changed == -1 || (changed == 1 && nst_ctrl_read_adopt(m_controlPath, &m_copy) != 0))
                throw CNesterQueryException(translate("Problem with Local Nester"), 5);
        };
        auto running = [this]() {
            // Also without an event loop the process's end is noticed.
            return m_process && !m_process->waitForFinished(0) && m_process->state() != QProcess::NotRunning;
        };
        while (running()) {
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            if (KeyboardMonitor::instance().keyPressed(Qt::Key_Escape)) {
                stopNester();
                throw CNesterQueryException(translate("Local Nester Interrupted"), 4);
            }
            poll();
            if (nst_ctrl_get_u32(&m_copy, NST_CTRL_STATE) != kRunning)
                break;
            if (progress)
                progress->setValue(kProgressId, consoleProgress(timer.elapsed(), m_expectedDuration));
            waitProcessingEvents(kPollPauseMs);
        }
        // A final state written just before the nester ended.
        poll();
        // The nester may still be closing its files; one that keeps running is left to end
        // when the next job or the driver's end replaces its process object.
        if (m_process)
            waitForEnd(m_process, kOwnEndMs);
        if (progress)
            progress->end(kProgressId);
        progress = nullptr;

        const uint32_t state = nst_ctrl_get_u32(&m_copy, NST_CTRL_STATE);
        if (state == kRunning) {
            throw CNesterQueryException(
                translate("Local Nester Failed") + QLatin1String("\n\n")
                    + translate("The nester program %1 ended without a result.").arg(s_nesterexe_full_name),
                5);
        }
        if (state != 0) {
            throw CNesterQueryException(translate("Local Nester Failed") + QLatin1String("\n\n")
                                            + consoleExitText(static_cast<qint16>(state & 0xffffu)),
                                        5);
        }
        QDir work(getWorkingDir());
        const QStringList files = work.entryList(
            {QStringLiteral("*.dat"), QStringLiteral("*.ses"), QStringLiteral("*.C1")}, QDir::Files);
        for (const QString &file : files)
            work.remove(file);
    } catch (...) {
        if (progress)
            progress->end(kProgressId);
        removeControlFile();
        throw;
    }
    removeControlFile();
}

void CNesterConsoleImplemention::stopNester()
{
    if (m_controlPath)
        nst_ctrl_request_stop(m_controlPath, 1);
    if (!m_process || waitForEnd(m_process, kOwnEndMs))
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(kStopGraceMs)) {
        m_process->kill();
        m_process->waitForFinished(kStopGraceMs);
    }
}

CEstimated CNesterConsoleImplemention::getEstimated()
{
    auto value = [this](size_t offset) {
        return static_cast<qint16>(nst_ctrl_get_u32(&m_copy, offset) & 0xffffu);
    };
    return CEstimated(value(NST_CTRL_ESTIMATE1), value(NST_CTRL_ESTIMATE2), value(NST_CTRL_ESTIMATE3));
}

} // namespace LumSystem
