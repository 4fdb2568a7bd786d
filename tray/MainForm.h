// The tray program's hidden main form: start-up, the single instance per user and the hand-off
// to a newer copy, the autostart entry, the installation record and the orderly end. It carries
// the tray icon, its menu actions and the update timer for the whole run.
#ifndef TRAY_MAINFORM_H
#define TRAY_MAINFORM_H

#include "Edition.h"
#include "TesmorSettings.h"
#include "UpdateTimer.h"
#include "instance_lock.h"

#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QLocalServer;
class QLocalSocket;
class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QTimer;
class TAboutForm;
class TAntiFreeze;

// The fixed main-window caption; the running copy's hand-off channel is named after it.
QString MainWindowCaption();

// The running copy's answer to a newcomer of version (major, minor): 0 when the newcomer's
// packed version is higher (the running copy then gives way), else 1.
quint32 HandOffAnswer(quint32 major, quint32 minor);

// True when stored is an earlier date than reference, both day.month.year. Throws
// platform::EConvertError when either text is no such date.
bool IsOlderDate(const QString &stored, const QString &reference);

// Writes the autostart entry of program unless settings' reg_protection is off, clearing the
// guard in the settings file around the write.
void RegisterAutostart(TTesmorSettings &settings, const QString &program);

// Records program's folder as "InstallFolder" under the brand's registry key and, when the
// stored "Version" is empty or older, the release date. A stored "Version" that is no date
// stops after "InstallFolder".
void WriteInstallInfo(const QString &program);

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Runs the start-up steps. A copy that gives way to a running one stops early: Terminating()
    // is then true and ExitCode() is what main returns.
    explicit TMainForm(QWidget *owner = nullptr);
    ~TMainForm() override;

    bool Terminating() const { return terminating; }
    int ExitCode() const { return exitCode; }
    TTesmorSettings *Settings() const { return settings.get(); }
    bool ConfirmClose() const { return confirmClose; }
    // The main window while it is open from the tray, else null.
    TAboutForm *AboutForm() const { return aboutForm; }
    QMenu *Menu() const { return PopupMenu; }
    QTimer *Timer() const { return TimerUpdates; }
    TUpdateTimer &Updates() { return *updateTimer; }
    // True once the form has agreed to close and the program is ending.
    bool Ending() const { return ending; }

    // The newcomer's side of the hand-off: asks the running copy to give way and, when it does,
    // waits (bounded) for its channel to go.
    void HandOffToRunningInstance(quint32 major, quint32 minor);
    // True when the program must end: another copy holds the instance lock, or there is no
    // private folder for it. After a copy gave way its lock is waited for (bounded): it may
    // still be unwinding a check when its channel goes.
    bool CreateInstanceMutex();
    void ReleaseInstanceMutex();
    // The orderly end: the lock goes, the settings are saved and freed. Runs once.
    void FormDestroy();
    // Log-off or shut-down: the program closes without asking.
    void EndSession();

    // The file of the hand-off channel and of the instance lock.
    static QString ChannelPath();
    static QString LockPath();

    // The checks of the update timer on a window that is never shown.
    bool CheckUpdatesSilently(bool &documents);
    // The close query: true lets the form close. Asks the user first while the confirm-close
    // flag is set.
    bool FormCloseQuery();

public slots:
    void ExitAExecute();
    void ShowHideAExecute();
    // Opens the main window and returns when it has closed; nothing while it is open or once
    // the program is ending. The window is not modal: the tray menu works meanwhile.
    void AboutAExecute();
    void SendReportAExecute();
    void TrayIconClick();
    void TimerUpdatesTimer();

protected:
    // A close agreed to during a background check takes effect when the check returns: the
    // check works on the settings and on a window that ending now would free under it.
    void closeEvent(QCloseEvent *event) override;

private:
    // Answer 0 to a newer copy: the settings, with an open window's page, are written (this copy
    // writes them no more), then the lock and the channel go at once (the newcomer takes over as soon as it finds the lock free), a running check is
    // stopped and the program ends.
    void giveWay();
    // Stops a running background check as the window's Close would.
    void stopCheck();
    // Closes the window open from the tray, if any, as its Close button would.
    void closeAboutForm();
    void listenForNewcomers();
    void serveNewcomer(QLocalSocket *peer);
    void installSignalHandling();

    bool confirmClose = false;
    bool handedOff = false;
    bool gaveWay = false;
    TAboutForm *checkForm = nullptr;
    std::unique_ptr<TAntiFreeze> antiFreeze;
    bool closeAfterCheck = false;
    bool ending = false;
    TAboutForm *aboutForm = nullptr;
    std::unique_ptr<TBalloonNotifier> notifier;
    std::unique_ptr<TUpdateTimer> updateTimer;
    bool terminating = false;
    bool destroyed = false;
    int exitCode = 0;
    std::unique_ptr<TTesmorSettings> settings;
    platform::TInstanceLock instanceMutex;
    QLocalServer *channel = nullptr;
    QSystemTrayIcon *TrayIcon = nullptr;
    QMenu *PopupMenu = nullptr;
    QAction *ExitA = nullptr;
    QAction *ShowHideA = nullptr;
    QAction *AboutA = nullptr;
    QAction *SendReportA = nullptr;
    QTimer *TimerUpdates = nullptr;
    QSocketNotifier *signalNotifier = nullptr;
};

#endif
