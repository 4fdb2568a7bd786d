#ifndef LUMCORE_LUMAPPLICATION_H
#define LUMCORE_LUMAPPLICATION_H

// Our own small stand-in for the host CAD program's core library: the few calls the marker
// library makes of it. The host's library does not exist on this platform, so these classes
// keep the values a host would give (folders, short name, main window, pressed keys) in one
// process-wide object, and record what the marker library shows or logs so that a test (or a
// headless run) can read it instead of a window.

#include "LumCoreGlobal.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class MainWindow;

// What a message box is for; the host's boxes differ only in their icon.
enum class LumMessageKind { Warning, Critical };

// One box the library asked for, as recorded.
struct LumMessage
{
    LumMessageKind kind;
    QString title;
    QString text;
    QString detail;
};

// Every box of the library goes through one function. The default shows a modal box in plain
// text (texts may come from outside programs) when a real screen is there, and otherwise only
// records the box and writes it to standard error: a headless run never waits for a click.
using LumMessageHandler = std::function<void(const LumMessage &message, QWidget *parent)>;

class LUMCORE_EXPORT LumApplication
{
public:
    static LumApplication &instance();

    // The host's folder for its own data (the engine registry lives below it).
    QString appDataLocation() const;
    void setAppDataLocation(const QString &path);

    // The folder of the host's plug-in libraries.
    QString pluginsDir() const;
    void setPluginsDir(const QString &path);

    // The host's short name, which names the plug-ins' entry function.
    QString applicationShortName() const;
    void setApplicationShortName(const QString &name);

    // The host's main window; null until the host sets one. Not owned.
    MainWindow *mainWindow() const;
    void setMainWindow(MainWindow *window);

    // The host's warning box: text, then an optional second text below it.
    void displayWarning(const QString &text, const QString &detail, QWidget *parent);

    // Shows a box through the current handler, and records it.
    void showMessage(const LumMessage &message, QWidget *parent);
    // Replaces the handler; an empty one restores the default.
    void setMessageHandler(LumMessageHandler handler);
    // The boxes shown so far (the latest 256).
    QList<LumMessage> shownMessages() const;
    void clearShownMessages();

    // Back to the values of a fresh process (tests).
    void reset();

private:
    LumApplication();
    ~LumApplication();
    Q_DISABLE_COPY(LumApplication)

    struct Data;
    std::unique_ptr<Data> d;
};

// The host's progress display in the main window's status area, keyed by an identifier per
// running task.
class LUMCORE_EXPORT ProgressIndicator
{
public:
    struct Step
    {
        int id;
        int value;
        bool ended;
    };

    virtual ~ProgressIndicator();
    virtual void setValue(int id, int value);
    virtual void end(int id);

    // What was reported so far (the latest 4096 steps).
    QList<Step> steps() const;
    void clear();

private:
    QList<Step> m_steps;
};

// A document window of the host; its view is the widget that shows the marker.
class LUMCORE_EXPORT MdiChild : public QWidget
{
public:
    explicit MdiChild(QWidget *parent = nullptr);
    ~MdiChild() override;
    virtual QWidget *view();

private:
    QWidget *m_view;
};

class LUMCORE_EXPORT MainWindow : public QWidget
{
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The active document window, or null. Not owned.
    virtual MdiChild *activeMdiChild() const;
    void setActiveMdiChild(MdiChild *child);

    virtual ProgressIndicator *progressIndicator();

private:
    MdiChild *m_activeChild = nullptr;
    ProgressIndicator m_progress;
};

// The host's busy cursor: set on a widget for as long as the host wants it shown.
class LUMCORE_EXPORT LumCursor
{
public:
    LumCursor();
    ~LumCursor();
    void setCursor(QWidget *widget, Qt::CursorShape shape);

    // How many times a cursor was set in this process (tests).
    static int setCount();

private:
    Q_DISABLE_COPY(LumCursor)
};

// The host's polled keyboard. The host asks the system whether a key is down; here keys are
// pressed by whoever drives the host (a test), either held until released or down for a number
// of polls.
class LUMCORE_EXPORT KeyboardMonitor
{
public:
    static KeyboardMonitor &instance();

    // True when the key (a Qt::Key value) is down.
    bool keyPressed(int key);

    void setKeyHeld(int key, bool held);
    // The key reads as down at the poll numbered `afterPolls` from now (0: the next one).
    void pressAfterPolls(int key, int afterPolls);
    // The key reads as down at the first poll at which `ready` answers true: a test that must
    // not press before the host's child process has started waits for that, not for a count.
    void pressWhen(int key, std::function<bool()> ready);
    void reset();
    // How many times keyPressed was called since the last reset.
    int pollCount() const;

private:
    KeyboardMonitor();
    Q_DISABLE_COPY(KeyboardMonitor)

    QSet<int> m_held;
    QList<QPair<int, int>> m_pending;
    QList<QPair<int, std::function<bool()>>> m_conditional;
    int m_polls = 0;
};

// The host's default logger: numbered levels (lower is more severe), one line per call.
class LUMCORE_EXPORT LumLogger
{
public:
    struct Line
    {
        int level;
        QString text;
    };

    static LumLogger &defaultLogger();

    void write(int level, const QString &text);
    // The latest 1024 lines.
    QList<Line> lines() const;
    void clear();

private:
    LumLogger() = default;
    Q_DISABLE_COPY(LumLogger)

    QList<Line> m_lines;
};

#endif
