#include "MainForm.h"

#include "AboutForm.h"
#include "FtpClient.h"
#include "SupportReport.h"
#include "Updater.h"
#include "autostart.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "registry.h"
#include "settings_locations.h"
#include "sysutils.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char AutostartName[] = "Tesmor";
const char LockName[] = "TesmorMutex";
// A newcomer that sends nothing, or a running copy that answers nothing, is waited for no longer.
const int AnswerWaitMs = 5000;
const int GiveWayPollMs = 100;
const int GiveWayWaitMs = 10000;
const int UpdateIntervalMs = 600000;

int signalPipe[2] = {-1, -1};

// The update timer's interval. TESMOR_CHECK_INTERVAL_MS brings the checks nearer for the tests
// of a running copy; a value outside 1..UpdateIntervalMs is not taken.
int updateInterval()
{
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TESMOR_CHECK_INTERVAL_MS", &ok);
    return ok && ms > 0 && ms <= UpdateIntervalMs ? ms : UpdateIntervalMs;
}

void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (signalPipe[1] >= 0) {
        (void)!::write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}

// The peer's user; false when the system does not say.
bool peerUser(qintptr descriptor, uid_t &uid)
{
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (::getsockopt((int)descriptor, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        length != sizeof cred) {
        return false;
    }
    uid = cred.uid;
    return true;
}

bool pathPresent(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QString MainWindowCaption()
{
    return QStringLiteral("TesmorMainWindow");
}

quint32 HandOffAnswer(quint32 major, quint32 minor)
{
    const quint32 packed = (major << 16) | minor;
    return packed > TesmorPackedVersion ? 0 : 1;
}

bool IsOlderDate(const QString &stored, const QString &reference)
{
    platform::TDateTime a, b;
    if (!platform::TryParseDayMonthYear(stored.toStdString(), a)) {
        throw platform::EConvertError("'" + stored.toStdString() + "' is not a valid date");
    }
    if (!platform::TryParseDayMonthYear(reference.toStdString(), b)) {
        throw platform::EConvertError("'" + reference.toStdString() + "' is not a valid date");
    }
    return a < b;
}

void RegisterAutostart(TTesmorSettings &settings, const QString &program)
{
    if (!settings.reg_protection) {
        return;
    }
    // A copy that dies while writing leaves the guard off on disk, and the next start skips
    // the write.
    settings.reg_protection = false;
    settings.Save();
    if (!platform::AutostartEntryExists(AutostartName) ||
        platform::DeleteAutostartEntry(AutostartName)) {
        platform::WriteAutostartEntry(AutostartName, program.toStdString());
    }
    settings.reg_protection = true;
    settings.Save();
}

void WriteInstallInfo(const QString &program)
{
    std::string key = GetCaleRegistriSuita();
    if (BrandSpace() != 13) {
        key += "Tesmor";
    }
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    if (!registry.OpenKey(key, true)) {
        return;
    }
    const std::string path = program.toStdString();
    const size_t slash = path.rfind('/');
    registry.WriteString("InstallFolder", slash == std::string::npos ? std::string()
                                                                     : path.substr(0, slash + 1));
    try {
        const QString version =
            QString::fromStdString(platform::Trim(registry.ReadString("Version")));
        if (version.isEmpty() || IsOlderDate(version, TesmorReleaseDate())) {
            registry.WriteString("Version", TesmorReleaseDate().toStdString());
        }
    } catch (const std::exception &) {
        // A stored version that is no date is left as it is.
    }
    registry.CloseKey();
}

TMainForm::TMainForm(QWidget *owner) : QWidget(owner)
{
    // The tray menu and the windows keep answering while the update service waits on a server.
    antiFreeze = std::make_unique<TAntiFreeze>();
    TrayIcon = new QSystemTrayIcon(this);
    PopupMenu = new QMenu(this);
    ExitA = new QAction(tr("Exit"), this);
    ShowHideA = new QAction(tr("Show (debug)"), this);
    ShowHideA->setVisible(false);
    AboutA = new QAction(tr("Show"), this);
    SendReportA = new QAction(tr("Send report"), this);
    connect(ExitA, &QAction::triggered, this, &TMainForm::ExitAExecute);
    connect(ShowHideA, &QAction::triggered, this, &TMainForm::ShowHideAExecute);
    connect(AboutA, &QAction::triggered, this, &TMainForm::AboutAExecute);
    connect(SendReportA, &QAction::triggered, this, &TMainForm::SendReportAExecute);
    PopupMenu->addAction(AboutA);
    PopupMenu->addAction(SendReportA);
    PopupMenu->addSeparator();
    PopupMenu->addAction(ExitA);
    PopupMenu->addAction(ShowHideA);
    // The style draws the default item bold; the font says so too for trays that draw the
    // menu themselves.
    PopupMenu->setDefaultAction(AboutA);
    QFont bold = AboutA->font();
    bold.setBold(true);
    AboutA->setFont(bold);
    // Without a picture a real tray keeps an empty slot, and the tray is the way in.
    TrayIcon->setIcon(TrayIconPicture());
    TrayIcon->setToolTip(QStringLiteral("Tesmor"));
    TrayIcon->setContextMenu(PopupMenu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    TrayIconClick();
                }
            });
    TimerUpdates = new QTimer(this);
    TimerUpdates->setInterval(updateInterval());
    connect(TimerUpdates, &QTimer::timeout, this, &TMainForm::TimerUpdatesTimer);
    notifier = std::make_unique<TTrayNotifier>(TrayIcon);
    updateTimer = std::make_unique<TUpdateTimer>(
        [this](bool &documents) { return CheckUpdatesSilently(documents); }, *notifier,
        [this](bool armed) {
            if (armed) {
                TimerUpdates->start();
            } else {
                TimerUpdates->stop();
            }
        },
        GetBrandDisplayName((int)BrandSpace()));
    TimerUpdates->start();

    confirmClose = true;
    HandOffToRunningInstance(TesmorVersionMajor, TesmorVersionMinor);
    if (CreateInstanceMutex()) {
        TimerUpdates->stop();
        return;
    }
    // Files an update could not replace while they were in use; this copy holds the instance
    // lock, so no other copy applies them at the same time.
    ApplyPendingReplacements();
    settings = std::make_unique<TTesmorSettings>();
    settings->Load();
    setWindowTitle(MainWindowCaption());
    listenForNewcomers();
    installSignalHandling();
    RegisterAutostart(*settings, QString::fromStdString(platform::ProgramPath()));
    // Without a system tray (a headless session) the icon is simply not shown.
    if (BrandSpace() != 13 && QSystemTrayIcon::isSystemTrayAvailable()) {
        TrayIcon->setVisible(true);
    }
    WriteInstallInfo(QString::fromStdString(platform::ProgramPath()));
}

TMainForm::~TMainForm()
{
    FormDestroy();
}

QString TMainForm::ChannelPath()
{
    const std::string folder = platform::ChannelFolder("tesmor");
    return folder.empty() ? QString() : QString::fromStdString(folder) + MainWindowCaption();
}

QString TMainForm::LockPath()
{
    const std::string folder = platform::ChannelFolder("tesmor");
    return folder.empty() ? QString() : QString::fromStdString(folder) + QLatin1String(LockName);
}

void TMainForm::HandOffToRunningInstance(quint32 major, quint32 minor)
{
    const QString path = ChannelPath();
    if (path.isEmpty()) {
        return;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(AnswerWaitMs)) {
        return;
    }
    QByteArray request;
    QDataStream(&request, QIODevice::WriteOnly) << major << minor;
    socket.write(request);
    socket.flush();
    QElapsedTimer clock;
    clock.start();
    while (socket.bytesAvailable() < 4 && clock.elapsed() < AnswerWaitMs &&
           socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(int(AnswerWaitMs - clock.elapsed()));
    }
    if (socket.bytesAvailable() < 4) {
        return;
    }
    quint32 answer = 1;
    QDataStream(socket.read(4)) >> answer;
    socket.abort();
    if (answer != 0) {
        return;
    }
    handedOff = true;
    clock.restart();
    while (pathPresent(path) && clock.elapsed() < GiveWayWaitMs) {
        QThread::msleep(GiveWayPollMs);
    }
    QThread::msleep(200);
}

bool TMainForm::CreateInstanceMutex()
{
    std::string why;
    const std::string folder = platform::ChannelFolder("tesmor", &why);
    const QString path = folder.empty() ? QString() : LockPath();
    bool alreadyHeld = false;
    if (path.isEmpty()) {
        why = "no private folder for the instance lock: " + why;
    } else {
        QElapsedTimer clock;
        clock.start();
        while (!instanceMutex.TryLock(path.toStdString(), alreadyHeld, why) && alreadyHeld &&
               handedOff && clock.elapsed() < GiveWayWaitMs) {
            QThread::msleep(GiveWayPollMs);
        }
        if (instanceMutex.IsHeld()) {
            return false;
        }
    }
    terminating = true;
    if (!alreadyHeld) {
        std::fprintf(stderr, "Tesmor: %s\n", why.c_str());
        exitCode = 1;
    }
    return true;
}

void TMainForm::ReleaseInstanceMutex()
{
    instanceMutex.Release();
}

void TMainForm::listenForNewcomers()
{
    const QString path = ChannelPath();
    // This copy holds the lock, so a socket left there is a dead copy's.
    QLocalServer::removeServer(path);
    channel = new QLocalServer(this);
    channel->setSocketOptions(QLocalServer::UserAccessOption);
    if (!channel->listen(path)) {
        return;
    }
    connect(channel, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *peer = channel->nextPendingConnection()) {
            serveNewcomer(peer);
        }
    });
}

void TMainForm::serveNewcomer(QLocalSocket *peer)
{
    uid_t uid;
    if (!peerUser(peer->socketDescriptor(), uid) || uid != ::geteuid()) {
        peer->abort();
        peer->deleteLater();
        return;
    }
    QTimer::singleShot(AnswerWaitMs, peer, [peer]() { peer->abort(); });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer]() {
        if (peer->bytesAvailable() < 8) {
            return;
        }
        quint32 major = 0, minor = 0;
        QDataStream(peer->read(8)) >> major >> minor;
        const quint32 answer = HandOffAnswer(major, minor);
        QByteArray reply;
        QDataStream(&reply, QIODevice::WriteOnly) << answer;
        peer->write(reply);
        peer->flush();
        peer->disconnectFromServer();
        if (answer == 0) {
            giveWay();
        }
    });
}

void TMainForm::giveWay()
{
    if (gaveWay) {
        return;
    }
    gaveWay = true;
    confirmClose = false;
    closeAboutForm();
    if (aboutForm != nullptr) {
        // A window whose close waits for its updater call would store its page only when the
        // call returns, after the lock has gone and the newcomer may be writing the file.
        aboutForm->HandOverSettings();
    }
    if (settings) {
        settings->Save();
    }
    ReleaseInstanceMutex();
    channel->close();
    TimerUpdates->stop();
    stopCheck();
    // Ends every loop, a modal window's and the main one, without asking the windows (an open
    // one may not close while its updater call unwinds); a check below this handler unwinds
    // first.
    QCoreApplication::exit(0);
}

void TMainForm::closeAboutForm()
{
    if (aboutForm != nullptr) {
        // Its page reaches the settings before they go to disk.
        aboutForm->OkBtn->click();
    }
}

void TMainForm::stopCheck()
{
    if (checkForm != nullptr) {
        checkForm->OkBtnClick();
    }
}

void TMainForm::installSignalHandling()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(signalNotifier, &QSocketNotifier::activated, this, [this]() {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        EndSession();
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager &) { EndSession(); });
    }
}

void TMainForm::EndSession()
{
    confirmClose = false;
    close();
}

void TMainForm::FormDestroy()
{
    if (destroyed) {
        return;
    }
    destroyed = true;
    if (channel) {
        channel->close();
    }
    ReleaseInstanceMutex();
    if (settings) {
        // A copy that gave way wrote them before the newcomer could read them.
        if (!gaveWay) {
            settings->Save();
        }
        settings.reset();
    }
}

bool TMainForm::FormCloseQuery()
{
    if (!confirmClose) {
        return true;
    }
    return platform::MessageBox(tr("Are you sure you want to close the aplication?").toStdString(),
                                tr("Warning").toStdString(),
                                platform::MB_YESNO | platform::MB_ICONWARNING) == platform::IDYES;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    if (ending || closeAfterCheck) {
        return;
    }
    if (!FormCloseQuery()) {
        return;
    }
    closeAboutForm();
    const bool windowOpen = aboutForm != nullptr;
    if (windowOpen) {
        // Every loop is ended without asking the windows, as at a hand-off: an updater call of
        // the window may still be unwinding below this handler (the window refuses a close until
        // it has), and a dialog of the window waiting for the user would otherwise hold the
        // window's loop, and a background check below it, open. Both unwind before the main loop
        // returns.
        QCoreApplication::exit(0);
    }
    if (updateTimer->Checking()) {
        closeAfterCheck = true;
        stopCheck();
        return;
    }
    event->accept();
    ending = true;
    TimerUpdates->stop();
    // Closing the main form ends the program, as the hidden form is never the last window.
    if (!windowOpen) {
        QCoreApplication::quit();
    }
}

void TMainForm::ExitAExecute()
{
    close();
}

void TMainForm::ShowHideAExecute() {}

void TMainForm::AboutAExecute()
{
    // Once the program is ending a window opened now would hold the end (a check unwinding
    // below waits for it) until the user closed it.
    if (aboutForm != nullptr || !settings || ending || closeAfterCheck || gaveWay) {
        return;
    }
    // Parentless, the window has a taskbar entry of its own while the main form stays hidden.
    auto form = std::make_unique<TAboutForm>();
    aboutForm = form.get();
    form->SetPagesVisible(true);
    form->AttachSettings(settings.get());
    // Not modal to the program: the tray icon and its menu keep answering while the window is
    // open. The call still returns only when the window has closed.
    QEventLoop loop;
    connect(form.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    form->show();
    loop.exec(QEventLoop::DialogExec);
    aboutForm = nullptr;
    form.reset();
    if (ending) {
        QCoreApplication::quit();
    }
}

void TMainForm::SendReportAExecute()
{
    TSupportReport::Send();
}

void TMainForm::TrayIconClick()
{
    AboutA->trigger();
}

bool TMainForm::CheckUpdatesSilently(bool &documents)
{
    return ::CheckUpdatesSilently(settings.get(), documents, &checkForm);
}

void TMainForm::TimerUpdatesTimer()
{
    if (!settings || ending) {
        return;
    }
    updateTimer->Tick(aboutForm != nullptr, *settings);
    if (closeAfterCheck) {
        // The user agreed already; the close goes through without a second question.
        closeAfterCheck = false;
        confirmClose = false;
        close();
    }
}
