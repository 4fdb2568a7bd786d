#ifndef QRV_AUTOMATICMARKERDIALOG_H
#define QRV_AUTOMATICMARKERDIALOG_H

#include <QDialog>
#include <QString>

#include <memory>

#include "OstivaMarker.h"

class QCloseEvent;
class QKeyEvent;

namespace QRV {

class AutomaticMarkerDialogPrivate;

// The program's exit status for a run that ended this way: 0 when the result file holds the
// best layout, 1 when the run never got the engine going, 2 when it ran but saved nothing.
int runExitStatus(RunOutcome outcome);

// The line standard error gets at the end of a run, empty when it has nothing to add: why no
// layout was saved, or who stopped a run that saved one.
QString runEndText(RunOutcome outcome, StopCause stop, bool writeFailed, bool timeLimitPassed);

// Ends the program once its run is over, with the status of the driver's run (a null driver
// counts as a run that never started). Result collection is held off from here on, so the
// process never ends in the middle of a result file; then the handler below runs. By default
// that leaves the event loop, flushes the standard streams and ends the process at once with
// _exit(): static destructors must not run under the engine's live threads.
void endProcess(OstivaMarker *driver);

// Replaces the last step of endProcess() (tests record the status instead of dying); null
// restores the default. Returns the handler that was in place.
using ProcessEndHandler = void (*)(int status);
ProcessEndHandler setProcessEndHandler(ProcessEndHandler handler);

// How long the window waits, after the end of a run, for the engine's nesting thread to announce
// its own end before it releases the engine (which joins the thread) and ends: 5000 ms unless set
// (tests shorten it). Returns the wait that was in place.
int setThreadEndWait(int milliseconds);

// The auto-marker's only window: starts the driver's run once the event loop turns, shows the
// time left and the progress while the engine works, turns the stop button, Escape, the close
// button and other instances' close messages into a stop request, and ends the process when
// the driver reports the end of the run.
class AutomaticMarkerDialog : public QDialog
{
    Q_OBJECT

public:
    AutomaticMarkerDialog();
    ~AutomaticMarkerDialog() override;

    // Takes the driver (not owned) and schedules its start() for the first turn of the event
    // loop. False for a null driver.
    bool setMarker(OstivaMarker *driver);

    // Whole seconds left of a run with the given time limit after elapsedSeconds; 0 once the
    // limit is reached, and for a limit that is not a number.
    static quint64 remainingSeconds(double timeLimit, qint64 elapsedSeconds);
    // The message shown for that many seconds left: "Time Remaining: " and the time, or the
    // stopping message once nothing is left.
    static QString timeRemainingMessage(quint64 remaining);
    // The stopping message: "Stopping Lum Tivora...".
    static QString stoppingMessage();

public slots:
    void on_pushButtonStop_clicked();
    // The 500 ms refresh of the time left, the progress and the efficiency.
    void processOneThing();
    void onThreadStart();
    void onThreadFinished();
    void changeMessage(QString message);
    // A message from another instance; the first one that begins with "close_all" stops the
    // run, later ones are ignored.
    void onRecvProcessMsg(QString msg);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Q_DISABLE_COPY(AutomaticMarkerDialog)
    std::unique_ptr<AutomaticMarkerDialogPrivate> d;
};

} // namespace QRV

#endif
