#include "AutomaticMarkerDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <iostream>

// The window's resources live in the program's static core: the linker keeps them only when
// something refers to them.
static void initWindowResources()
{
    Q_INIT_RESOURCE(AutomaticMarkerDialog);
}

namespace QRV {

namespace {

// The widgets of the window, owned by the window itself.
struct Form {
    QGridLayout *gridLayout = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QLabel *labelMessage = nullptr;
    QSpacerItem *horizontalSpacer = nullptr;
    QLabel *labelMessageEff = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *pushButtonStop = nullptr;

    void setupUi(QDialog *window)
    {
        if (window->objectName().isEmpty())
            window->setObjectName(QStringLiteral("Ostiva"));
        window->resize(459, 71);
        window->setWindowIcon(QIcon(QStringLiteral(":/images/Lum Tivora.png")));

        gridLayout = new QGridLayout(window);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        labelMessage = new QLabel(window);
        labelMessage->setObjectName(QStringLiteral("labelMessage"));
        horizontalLayout->addWidget(labelMessage);
        horizontalSpacer = new QSpacerItem(13, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(horizontalSpacer);
        labelMessageEff = new QLabel(window);
        labelMessageEff->setObjectName(QStringLiteral("labelMessageEff"));
        horizontalLayout->addWidget(labelMessageEff);
        gridLayout->addLayout(horizontalLayout, 0, 0, 1, 2);

        progressBar = new QProgressBar(window);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setValue(0);
        gridLayout->addWidget(progressBar, 1, 0, 1, 1);
        pushButtonStop = new QPushButton(window);
        pushButtonStop->setObjectName(QStringLiteral("pushButtonStop"));
        gridLayout->addWidget(pushButtonStop, 1, 1, 1, 1);

        pushButtonStop->setText(QCoreApplication::translate("Ostiva", "Stop"));
        QMetaObject::connectSlotsByName(window);
    }
};

void defaultProcessEnd(int status)
{
    QCoreApplication::exit(status);
    std::cout.flush();
    std::fflush(nullptr);
    ::_exit(status);
}

std::atomic<ProcessEndHandler> g_processEnd{nullptr};
std::atomic<int> g_threadEndWaitMs{5000};

// A progress bar holds an int; a time limit beyond that shows as the largest bar.
int clampToInt(double value)
{
    if (!(value > 0))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    return int(value);
}

} // namespace

int runExitStatus(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Saved:
        return 0;
    case RunOutcome::NotRun:
        return 1;
    case RunOutcome::NoResultSaved:
        return 2;
    }
    return 2;
}

QString runEndText(RunOutcome outcome, StopCause stop, bool writeFailed, bool timeLimitPassed)
{
    QString stopper;
    if (stop == StopCause::Window)
        stopper = QStringLiteral("from its window");
    else if (stop == StopCause::CloseRequest)
        stopper = QStringLiteral("by a close_all request");
    if (outcome == RunOutcome::Saved) {
        if (stopper.isEmpty())
            return QString();
        return QStringLiteral("The run was stopped %1: the result file holds the best layout "
                              "found until then.").arg(stopper);
    }
    if (outcome != RunOutcome::NoResultSaved)
        return QString();
    // The write's own reason was said when it failed.
    if (writeFailed)
        return QStringLiteral("No layout was saved: the result file could not be written.");
    if (!stopper.isEmpty())
        return QStringLiteral("No layout was saved: the run was stopped %1 before it found "
                              "one.").arg(stopper);
    if (timeLimitPassed)
        return QStringLiteral("No layout was saved: the time limit passed before the run found "
                              "one.");
    return QStringLiteral("No layout was saved: the run found none that places the pieces.");
}

void endProcess(OstivaMarker *driver)
{
    int status = runExitStatus(RunOutcome::NotRun);
    std::unique_lock<std::mutex> hold;
    if (driver != nullptr) {
        // Kept until the process has ended: a result being written finishes first, and none
        // starts after the status has been settled.
        hold = driver->lockResults();
        status = runExitStatus(driver->outcome());
        // A result that leaves pieces out is no complete marker: the user reads which.
        const QVector<int> unplaced = driver->unplacedPieces();
        // A run that found no layout it could save leaves every piece out: never in silence.
        const QString ending = runEndText(driver->outcome(), driver->stopCause(),
                                          driver->resultWriteFailed(), driver->timeLimitPassed());
        if (!ending.isEmpty())
            qWarning().noquote() << ending;
        if (status == 0 && !unplaced.isEmpty()) {
            QStringList ids;
            for (int id : unplaced)
                ids << QString::number(id);
            qWarning().noquote() << QStringLiteral("The result leaves %1 piece(s) not placed: %2")
                                        .arg(unplaced.size())
                                        .arg(ids.join(QStringLiteral(", ")));
        }
    }
    const ProcessEndHandler handler = g_processEnd.load();
    (handler != nullptr ? handler : &defaultProcessEnd)(status);
}

ProcessEndHandler setProcessEndHandler(ProcessEndHandler handler)
{
    return g_processEnd.exchange(handler);
}

int setThreadEndWait(int milliseconds)
{
    return g_threadEndWaitMs.exchange(milliseconds);
}

class AutomaticMarkerDialogPrivate
{
public:
    Form form;
    double timeLimit = 0.0;
    std::unique_ptr<QTimer> refreshTimer; // null until the run starts
    QElapsedTimer clock;                  // invalid until the run starts
    QPointer<OstivaMarker> driver;        // not owned
    bool horizontalSections = false;
    bool running = false;
    bool closeRequested = false;
    bool waitingForThreadEnd = false;
    bool processEnding = false;

    // Ends the process once, first releasing the engine (which stops and joins its thread) when
    // asked to.
    void endOnce(bool releaseEngine)
    {
        if (processEnding)
            return;
        processEnding = true;
        if (releaseEngine)
            OstivaMarker::unInitialize();
        endProcess(driver);
    }
};

AutomaticMarkerDialog::AutomaticMarkerDialog()
    : QDialog(nullptr, Qt::WindowFlags()), d(std::make_unique<AutomaticMarkerDialogPrivate>())
{
    initWindowResources();
    setWindowFlags(Qt::WindowCloseButtonHint);
    d->form.setupUi(this);
    setWindowTitle(tr("Lum Tivora"));
    d->form.labelMessageEff->hide();
}

AutomaticMarkerDialog::~AutomaticMarkerDialog() = default;

bool AutomaticMarkerDialog::setMarker(OstivaMarker *driver)
{
    if (driver == nullptr)
        return false;
    if (d->driver != nullptr && d->driver != driver)
        disconnect(d->driver, nullptr, this, nullptr);
    d->driver = driver;
    changeMessage(QString());
    // The driver emits both on the engine's threads: they arrive queued, on this thread.
    connect(driver, &OstivaMarker::started, this, &AutomaticMarkerDialog::onThreadStart,
            Qt::UniqueConnection);
    connect(driver, &OstivaMarker::finished, this, &AutomaticMarkerDialog::onThreadFinished,
            Qt::UniqueConnection);
    d->running = false;
    // The run starts once the event loop turns, after main has opened the message channel.
    QTimer::singleShot(0, driver, &OstivaMarker::start);
    return true;
}

quint64 AutomaticMarkerDialog::remainingSeconds(double timeLimit, qint64 elapsedSeconds)
{
    const double remaining = timeLimit - double(elapsedSeconds);
    if (!(remaining > 0))
        return 0;
    if (remaining >= 0x1p64)
        return ~quint64(0);
    return quint64(remaining);
}

QString AutomaticMarkerDialog::stoppingMessage()
{
    return tr("Stopping Lum Tivora") + QStringLiteral("...");
}

QString AutomaticMarkerDialog::timeRemainingMessage(quint64 remaining)
{
    if (remaining == 0)
        return stoppingMessage();
    const quint64 hours = remaining / 3600;
    const quint64 minutes = (remaining % 3600) / 60;
    const quint64 seconds = remaining % 60;
    const QLatin1Char blank(' ');
    QString time;
    if (hours > 0)
        time = QString::number(hours) + blank + tr("Hr") + blank + QString::number(minutes) +
               blank + tr("Min") + blank;
    else
        time = QString::number(minutes) + blank + tr("Min") + blank + QString::number(seconds) +
               blank + tr("Sec") + QStringLiteral("\t\t");
    return tr("Time Remaining") + QStringLiteral(": ") + time;
}

void AutomaticMarkerDialog::on_pushButtonStop_clicked()
{
    changeMessage(stoppingMessage());
    if (d->driver != nullptr) {
        d->driver->noteStop(StopCause::Window);
        d->driver->stop();
    }
    d->timeLimit = 0.0;
    // An engine that never reports the end of its run must not keep the program alive: the
    // event loop returns and main ends the process.
    if (QCoreApplication *app = QCoreApplication::instance())
        QTimer::singleShot(20000, app, &QCoreApplication::quit);
}

void AutomaticMarkerDialog::processOneThing()
{
    if (!d->running || d->driver == nullptr)
        return;
    const QString efficiencyLabel =
        (d->horizontalSections ? tr("Combined Efficiency") : tr("Achieved Efficiency")) +
        QStringLiteral(": ");
    const double best = d->driver->bestEfficiency();
    if (!(best > 0))
        return; // no layout yet
    const qint64 elapsed = d->clock.elapsed() / 1000;
    d->form.progressBar->setValue(clampToInt(double(elapsed)));
    const quint64 remaining = remainingSeconds(d->timeLimit, elapsed);
    changeMessage(timeRemainingMessage(remaining));
    if (remaining == 0)
        return;
    if (best > 0.01)
        d->form.labelMessageEff->setText(efficiencyLabel + QString::number(best, 'g', 6) +
                                         QStringLiteral("%."));
}

void AutomaticMarkerDialog::onThreadStart()
{
    if (d->driver == nullptr)
        return;
    d->clock.start();
    d->timeLimit = d->driver->timeLimit();
    d->form.progressBar->setRange(0, clampToInt(d->timeLimit));
    d->form.progressBar->setValue(0);
    d->refreshTimer = std::make_unique<QTimer>();
    connect(d->refreshTimer.get(), &QTimer::timeout, this, &AutomaticMarkerDialog::processOneThing);
    d->refreshTimer->setInterval(500);
    d->refreshTimer->start();
    d->horizontalSections = d->driver->hasSections() && !d->driver->verticalSections();
    d->running = true;
}

void AutomaticMarkerDialog::onThreadFinished()
{
    d->running = false;
    if (d->processEnding)
        return;
    OstivaMarker *driver = d->driver;
    if (driver != nullptr && driver->engineThreadRunning()) {
        // The end of the run comes before the nesting thread's own end, which follows once the
        // thread has joined its workers: the process must not end beneath it. Past a bounded
        // wait the engine is released, which stops and joins the thread itself.
        if (!d->waitingForThreadEnd) {
            d->waitingForThreadEnd = true;
            QTimer::singleShot(g_threadEndWaitMs.load(), this, [this] { d->endOnce(true); });
        }
        return;
    }
    // A thread that has announced its own end does nothing more for the run than return: the
    // process ends without first releasing the engine's memory, which takes a large job a few
    // tenths of a second. Otherwise (no run started, or none whose end was announced) the
    // engine is released first, its thread stopped and joined.
    d->endOnce(driver == nullptr || !driver->engineThreadEnded());
}

void AutomaticMarkerDialog::changeMessage(QString message)
{
    d->form.labelMessage->setText(message);
    d->form.labelMessageEff->setText(QString());
}

void AutomaticMarkerDialog::onRecvProcessMsg(QString msg)
{
    if (!msg.startsWith(QLatin1String("close_all")) || d->closeRequested)
        return;
    d->closeRequested = true;
    if (d->driver != nullptr)
        d->driver->noteStop(StopCause::CloseRequest);
    on_pushButtonStop_clicked();
}

void AutomaticMarkerDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // A dialog would close itself on Escape; here it only stops the run.
        on_pushButtonStop_clicked();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void AutomaticMarkerDialog::closeEvent(QCloseEvent *event)
{
    on_pushButtonStop_clicked();
    QDialog::closeEvent(event);
}

} // namespace QRV
