/*
 * Keeps the host's state and the record of what the marker library reported in function-local
 * singletons, so callers reach them without any set-up. A message goes from displayWarning through
 * showMessage, which records it and then passes it to the installed handler or to the default one.
 * Messages, progress steps and log lines share one bounded append that drops the oldest entry. The
 * keyboard is a script: keys are queued beforehand and used up by later polls. Nothing here takes
 * a lock, so calls from several threads need outside ordering.
 */
#include "LumApplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kKeptMessages = 256;
constexpr int kKeptSteps = 4096;
constexpr int kKeptLines = 1024;

// Makes room before appending, so a list filled only through here never exceeds the limit: with
// 256 messages kept, the 257th pushes out the first.
template <typename T>
void appendBounded(QList<T> &list, const T &item, int limit)
{
    if (list.size() >= limit)
        list.removeFirst();
    list.append(item);
}

// A box that waits for a click only where someone can click: a widget application on a real
// screen.
bool canShowBoxes()
{
    // The cast also gives null when no application object exists yet, so an early message goes to
    // standard error instead of constructing a widget too soon.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void defaultMessageHandler(const LumMessage &message, QWidget *parent)
{
    if (canShowBoxes()) {
        QMessageBox box(message.kind == LumMessageKind::Critical ? QMessageBox::Critical
                                                                 : QMessageBox::Warning,
                        message.title, message.text, QMessageBox::Ok, parent);
        // Left to itself, Qt guesses the format and would render a main text that looks like HTML.
        box.setTextFormat(Qt::PlainText);
        if (!message.detail.isEmpty())
            box.setInformativeText(message.detail);
        box.exec();
        return;
    }
    // Gives for example "LumCAD: Cannot open file", with the detail on a line of its own; without
    // a title the separator is dropped too.
    QString line = message.title.isEmpty() ? message.text : message.title + QLatin1String(": ") + message.text;
    if (!message.detail.isEmpty())
        line += QLatin1Char('\n') + message.detail;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

QString defaultPluginsDir()
{
    // Read from the system rather than from QCoreApplication, so it works before an application
    // object exists. A program at /opt/cad/bin/host gives /opt/cad/bin/plugins; if the link cannot
    // be resolved, the current folder takes the program folder's place.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString folder = program.isEmpty() ? QDir::currentPath() : QFileInfo(program).absolutePath();
    return folder + QLatin1String("/plugins");
}

// Not part of LumApplication::Data, so reset() leaves it alone; compare two readings rather than
// expecting it to start at zero.
int g_cursorSets = 0;

} // namespace

struct LumApplication::Data
{
    QString appData;
    // Separate flags, because an empty path that was set on purpose must be returned as empty and
    // not replaced by the default.
    bool appDataSet = false;
    QString plugins;
    bool pluginsSet = false;
    QString shortName = QStringLiteral("LumCAD");
    MainWindow *mainWindow = nullptr;
    LumMessageHandler handler;
    QList<LumMessage> shown;
};

LumApplication::LumApplication() : d(new Data) {}

// Defined here, where Data is complete, as unique_ptr needs that to delete it.
LumApplication::~LumApplication() = default;

LumApplication &LumApplication::instance()
{
    static LumApplication application;
    return application;
}

QString LumApplication::appDataLocation() const
{
    if (d->appDataSet)
        return d->appData;
    // Asked for at each call and not cached, because Qt builds this path from the application and
    // organization names, which may be set later.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

void LumApplication::setAppDataLocation(const QString &path)
{
    d->appData = path;
    d->appDataSet = true;
}

QString LumApplication::pluginsDir() const
{
    return d->pluginsSet ? d->plugins : defaultPluginsDir();
}

void LumApplication::setPluginsDir(const QString &path)
{
    d->plugins = path;
    d->pluginsSet = true;
}

QString LumApplication::applicationShortName() const
{
    return d->shortName;
}

void LumApplication::setApplicationShortName(const QString &name)
{
    d->shortName = name;
}

MainWindow *LumApplication::mainWindow() const
{
    return d->mainWindow;
}

void LumApplication::setMainWindow(MainWindow *window)
{
    d->mainWindow = window;
}

void LumApplication::displayWarning(const QString &text, const QString &detail, QWidget *parent)
{
    showMessage(LumMessage{LumMessageKind::Warning, applicationShortName(), text, detail}, parent);
}

void LumApplication::showMessage(const LumMessage &message, QWidget *parent)
{
    // Recorded before the handler runs, so the handler already finds the message in
    // shownMessages(), and a modal box does not delay the record.
    appendBounded(d->shown, message, kKeptMessages);
    // A copy: a handler may replace itself.
    const LumMessageHandler handler = d->handler;
    if (handler)
        handler(message, parent);
    else
        defaultMessageHandler(message, parent);
}

void LumApplication::setMessageHandler(LumMessageHandler handler)
{
    d->handler = std::move(handler);
}

QList<LumMessage> LumApplication::shownMessages() const
{
    return d->shown;
}

void LumApplication::clearShownMessages()
{
    d->shown.clear();
}

void LumApplication::reset()
{
    // Drops the handler and the recorded messages together with the paths. The main window is only
    // forgotten, not deleted.
    d.reset(new Data);
}

ProgressIndicator::~ProgressIndicator() = default;

void ProgressIndicator::setValue(int id, int value)
{
    appendBounded(m_steps, Step{id, value, false}, kKeptSteps);
}

void ProgressIndicator::end(int id)
{
    appendBounded(m_steps, Step{id, 0, true}, kKeptSteps);
}

QList<ProgressIndicator::Step> ProgressIndicator::steps() const
{
    return m_steps;
}

void ProgressIndicator::clear()
{
    m_steps.clear();
}

// The view is a Qt child of this widget, which deletes it.
MdiChild::MdiChild(QWidget *parent) : QWidget(parent), m_view(new QWidget(this)) {}

MdiChild::~MdiChild() = default;

QWidget *MdiChild::view()
{
    return m_view;
}

MainWindow::MainWindow(QWidget *parent) : QWidget(parent) {}

MainWindow::~MainWindow()
{
    // Forgets the window only if it is the registered one: destroying a second window must not
    // unregister the first.
    if (LumApplication::instance().mainWindow() == this)
        LumApplication::instance().setMainWindow(nullptr);
}

MdiChild *MainWindow::activeMdiChild() const
{
    return m_activeChild;
}

void MainWindow::setActiveMdiChild(MdiChild *child)
{
    // A plain pointer that does not follow the child's lifetime: set it to null before deleting
    // the active child.
    m_activeChild = child;
}

ProgressIndicator *MainWindow::progressIndicator()
{
    return &m_progress;
}

LumCursor::LumCursor() = default;

LumCursor::~LumCursor() = default;

void LumCursor::setCursor(QWidget *widget, Qt::CursorShape shape)
{
    // Counts the request even when the widget is null.
    ++g_cursorSets;
    if (widget)
        widget->setCursor(shape);
}

int LumCursor::setCount()
{
    return g_cursorSets;
}

KeyboardMonitor::KeyboardMonitor() = default;

KeyboardMonitor &KeyboardMonitor::instance()
{
    static KeyboardMonitor monitor;
    return monitor;
}

// Checks the three sources in turn without returning early, so a held key does not stop the queued
// presses of that key from advancing. Polls of other keys raise the poll count but leave those
// queues untouched.
bool KeyboardMonitor::keyPressed(int key)
{
    ++m_polls;
    bool down = m_held.contains(key);
    // Each entry is a countdown that fires once. Queued with 2, it goes 2 to 1 at the first poll
    // of its key, 1 to 0 at the second, and reads as down and is removed at the third.
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->first == key && it->second <= 0) {
            down = true;
            it = m_pending.erase(it);
            continue;
        }
        if (it->first == key)
            --it->second;
        ++it;
    }
    // The condition is asked only when its own key is polled, and the entry goes once it answers
    // true. It runs inside this loop, so it must not add to or clear the conditional presses,
    // which would invalidate the iterator.
    for (auto it = m_conditional.begin(); it != m_conditional.end();) {
        if (it->first == key && it->second()) {
            down = true;
            it = m_conditional.erase(it);
            continue;
        }
        ++it;
    }
    return down;
}

void KeyboardMonitor::setKeyHeld(int key, bool held)
{
    if (held)
        m_held.insert(key);
    else
        m_held.remove(key);
}

void KeyboardMonitor::pressAfterPolls(int key, int afterPolls)
{
    m_pending.append(qMakePair(key, afterPolls));
}

void KeyboardMonitor::pressWhen(int key, std::function<bool()> ready)
{
    m_conditional.append(qMakePair(key, std::move(ready)));
}

void KeyboardMonitor::reset()
{
    m_held.clear();
    m_pending.clear();
    m_conditional.clear();
    m_polls = 0;
}

int KeyboardMonitor::pollCount() const
{
    return m_polls;
}

LumLogger &LumLogger::defaultLogger()
{
    static LumLogger logger;
    return logger;
}

void LumLogger::write(int level, const QString &text)
{
    appendBounded(m_lines, Line{level, text}, kKeptLines);
    std::fprintf(stderr, "[%d] %s\n", level, text.toLocal8Bit().constData());
}

QList<LumLogger::Line> LumLogger::lines() const
{
    return m_lines;
}

void LumLogger::clear()
{
    m_lines.clear();
}
