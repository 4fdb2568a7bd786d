// The background update check of the tray program: every tick of the update timer decides
// whether to check, what to tell the user and whether the timer goes on. The decisions live in
// a plain class, which the program drives from its QTimer and tests from a script.
#ifndef TRAY_UPDATETIMER_H
#define TRAY_UPDATETIMER_H

#include <QString>
#include <QSystemTrayIcon>

#include <functional>

class TTesmorSettings;

// Where the timer's news go: a balloon of the tray icon in the program.
class TBalloonNotifier
{
  public:
    virtual ~TBalloonNotifier() = default;
    virtual void ShowBalloon(const QString &title, const QString &text,
                             QSystemTrayIcon::MessageIcon icon) = 0;
};

// The tray icon's balloon.
class TTrayNotifier : public TBalloonNotifier
{
  public:
    explicit TTrayNotifier(QSystemTrayIcon *icon) : icon(icon) {}
    void ShowBalloon(const QString &title, const QString &text,
                     QSystemTrayIcon::MessageIcon kind) override;

  private:
    QSystemTrayIcon *icon;
};

// The update and document checks on a main window that is never shown, with settings lent to
// it: true when newer modules were found; documents is set when there are new documents. For
// the brands without updates the window is built and freed and nothing is asked. An exception
// ends the check with what it had found. While the check runs, *running (when given) is its
// window, through which the program stops it (the window's Close).
class TAboutForm;
bool CheckUpdatesSilently(TTesmorSettings *settings, bool &documents,
                          TAboutForm **running = nullptr);

class TUpdateTimer
{
  public:
    // The check (true: newer modules; documents set: new documents) and the switch of the
    // timer (true arms it for a full interval, false stops it).
    typedef std::function<bool(bool &documents)> Check;
    typedef std::function<void(bool armed)> Arm;

    TUpdateTimer(Check check, TBalloonNotifier &notifier, Arm arm, QString displayName);

    // One tick. Nothing while the main window is open or both switches are off; otherwise the
    // timer stops for the check and stays stopped once a balloon told the user something, so
    // the user is told once per run. The switches are read again after the check, which may
    // take long enough for the user to change them.
    void Tick(bool mainWindowOpen, const TTesmorSettings &settings);

    bool Checking() const
    {
        return checking;
    }
    bool Armed() const
    {
        return armed;
    }
    void SetCheck(Check replacement)
    {
        check = std::move(replacement);
    }

  private:
    void setArmed(bool on);

    Check check;
    TBalloonNotifier &notifier;
    Arm arm;
    QString displayName;
    bool checking = false;
    bool armed = true;
};

#endif
