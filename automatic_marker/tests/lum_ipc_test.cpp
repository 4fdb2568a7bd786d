// The instance lock and the local message channel: names, the lock's life, the private folder,
// the framing, and a server talking to clients on other threads and in other processes.
//
// The server is served by the main thread's event loop, so every client here runs on a thread
// or in a process of its own while the main thread turns the loop. Time bounds are liveness
// limits for a loaded machine, never measurements.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LumIPC.h"
#include "singleapplication_p.h"

using QRV::LumIPC;

// Qt's libraries are not built for ThreadSanitizer: the synchronisation inside them (their
// mutexes and event queues) is invisible to it, so memory Qt allocates on one thread and hands
// to another (a queued signal's arguments) looks unsynchronised. The allocations and other C
// library calls Qt makes are ignored; every access of this program's code is still checked.
extern "C" const char *__tsan_default_suppressions()
{
    return "called_from_lib:libQt6Core.so\n"
           "called_from_lib:libQt6Network.so\n";
}

namespace {

constexpr int kLiveness = 10000; // ms

// The channel's own waits (200 ms for a connection, steps of 250 ms for a read) are stretched
// to the liveness bound in tests whose claim is not about a stall: on a loaded machine, under
// the thread sanitizer, a peer's thread can be held off longer than that.
constexpr int kWaitStretch = kLiveness / 250;

struct StretchedWaits {
    StretchedWaits() { LumIPC::setWaitScale(kWaitStretch); }
    ~StretchedWaits() { LumIPC::setWaitScale(1); }
    StretchedWaits(const StretchedWaits &) = delete;
    StretchedWaits &operator=(const StretchedWaits &) = delete;
};

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray utf16be(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

// The greeting and acknowledgement of the program's identifier.
const QByteArray kLumTivoraFrame =
    bytes({0, 0, 0, 0x16, 0, 0, 0, 0x12}) + utf16be(QStringLiteral("LumTivora"));

// Child roles: this program runs itself as a channel holder that waits to be killed, or as a
// peer that reports what a connection to a socket brings. Decided before GoogleTest starts.
int runChildRole()
{
    const QByteArray role = qgetenv("LUMIPC_TEST_ROLE");
    if (role.isEmpty())
        return 0;
    static int argc = 1;
    static char name[] = "lum_ipc_child";
    static char *argv[] = {name, nullptr};
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        LumIPC::setWaitScale(qEnvironmentVariableIntValue("LUMIPC_TEST_WAIT_SCALE"));
        if (role == "holder") {
            LumIPC holder(qEnvironmentVariable("LUMIPC_TEST_ID"), true);
            QObject::connect(&holder, &LumIPC::messageReceived, [](const QString &message) {
                std::printf("got %s\n", qPrintable(message));
                std::fflush(stdout);
            });
            std::printf("ready %d\n", holder.isRunning() ? 1 : 0);
            std::fflush(stdout);
            status = app.exec();
        } else if (role == "peer") {
            QLocalSocket socket;
            socket.connectToServer(qEnvironmentVariable("LUMIPC_TEST_PATH"));
            const bool connected = socket.waitForConnected(kLiveness);
            bool greeted = false;
            QString greeting;
            // The first bytes or the hang-up, however late; then the frame as a client reads it.
            if (connected && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(kLiveness)))
                greeting = LumIPC::readMessage(&socket, greeted);
            std::printf("connected=%d greeting=%s\n", connected ? 1 : 0,
                        greeted ? qPrintable(greeting) : "none");
            std::fflush(stdout);
        } else {
            status = 2;
        }
    }
    std::exit(status);
}
const int childRole = runChildRole();

// One application object and one private runtime folder for the whole program.
class ChannelEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        (void)childRole;
        static int argc = 1;
        static char name[] = "lum_ipc_test";
        static char *argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        runtime = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(runtime->isValid());
        ASSERT_EQ(0, ::chmod(QFile::encodeName(runtime->path()).constData(), 0700));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
    void TearDown() override
    {
        // Connection threads end when their clients hang up; let them go through their
        // deferred deletion rather than through the server's shut-down.
        QElapsedTimer timer;
        timer.start();
        while (!app->findChildren<QRV::LocalThread *>().isEmpty() && timer.elapsed() < kLiveness)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        app.reset();
        runtime.reset();
    }

    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<QTemporaryDir> runtime;
};
const auto *environment =
    static_cast<ChannelEnvironment *>(::testing::AddGlobalTestEnvironment(new ChannelEnvironment));

QString runtimeDir()
{
    return environment->runtime->path();
}

// Identifiers of their own per test: servers stay registered for the life of the process.
QString uniqueId(const char *stem)
{
    static int counter = 0;
    return QString::fromLatin1(stem) + QString::number(++counter);
}

// Turns the main thread's event loop until done() holds or the liveness bound passes.
bool spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > kLiveness)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs body on a thread of its own while the main thread serves the channel.
void onClientThread(const std::function<void()> &body)
{
    std::atomic<bool> finished{false};
    std::thread client([&] {
        body();
        finished = true;
    });
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
}

// Messages a server-mode object passes on, with the thread each arrived on.
struct Inbox
{
    explicit Inbox(LumIPC &ipc)
    {
        QObject::connect(&ipc, &LumIPC::messageReceived, &ipc, [this](const QString &message) {
            messages.append(message);
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        });
    }
    QStringList messages;
    bool onMainThread = true;
};

// A raw client: connects, reads the greeting's bytes, and is then driven byte by byte.
struct RawClient
{
    explicit RawClient(const QString &path)
    {
        socket.connectToServer(path);
        connected = socket.waitForConnected(kLiveness);
    }
    QByteArray readExactly(qint64 count)
    {
        while (socket.bytesAvailable() < count && socket.waitForReadyRead(kLiveness)) {
        }
        return socket.read(count);
    }
    void send(const QByteArray &data)
    {
        socket.write(data);
        socket.waitForBytesWritten(kLiveness);
    }
    QLocalSocket socket;
    bool connected = false;
};

// Two connected local sockets over a socket pair, for the framing without a server.
struct SocketPair
{
    SocketPair()
    {
        int fds[2];
        ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0
             && writer.setSocketDescriptor(fds[0]) && reader.setSocketDescriptor(fds[1]);
    }
    QLocalSocket writer;
    QLocalSocket reader;
    bool ok = false;
};

TEST(LumIPCNames, IdentifierAndRendezvousName)
{
    struct Case
    {
        QString given, id, name;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Lum Tivora"), QStringLiteral("LumTivora"), QStringLiteral("_sa_LumTivora_26AFD600")},
        {QStringLiteral("!!"), QStringLiteral("SADEFAULTKEY"), QStringLiteral("_sa_SADEFAULTKEY_26AFD600")},
        {QString(), QStringLiteral("SADEFAULTKEY"), QStringLiteral("_sa_SADEFAULTKEY_26AFD600")},
        {QStringLiteral("\u00c4b-c_9.z"), QStringLiteral("bc9z"), QStringLiteral("_sa_bc9z_26AFD600")},
    };
    for (const Case &c : cases) {
        LumIPC ipc(c.given, false);
        EXPECT_EQ(c.id, ipc.applicationId()) << c.given.toStdString();
        EXPECT_EQ(c.name, ipc.rendezvousName()) << c.given.toStdString();
        EXPECT_EQ(runtimeDir() + QLatin1Char('/') + c.name, ipc.serverPath());
    }
    const QString before = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("Lum Tivora"));
    EXPECT_EQ(QStringLiteral("LumTivora"), LumIPC(false).applicationId());
    QCoreApplication::setApplicationName(before);
}

TEST(LumIPCInstance, RunningFollowsTheLockHolder)
{
    const QString id = uniqueId("Instance");
    auto first = std::make_unique<LumIPC>(id, false);
    EXPECT_FALSE(first->isRunning());
    {
        // Another object of the same process counts as another instance.
        LumIPC second(id, false);
        EXPECT_TRUE(second.isRunning());
        EXPECT_TRUE(LumIPC::isRunning(id, false));
    }
    EXPECT_TRUE(LumIPC::isRunning(id, false)) << "a non-holder took the lock with it";
    // A program the instance starts (the updater) must not inherit the lock and outlive it.
    QProcess inheritor;
    inheritor.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(inheritor.waitForStarted(kLiveness));
    first.reset();
    EXPECT_FALSE(LumIPC::isRunning(id, false)) << "the lock outlived its object in a child";
    inheritor.kill();
    inheritor.waitForFinished(kLiveness);
    LumIPC third(id, false);
    EXPECT_FALSE(third.isRunning());
    EXPECT_FALSE(third.sendMessage(QStringLiteral("to nobody")));
}

// Restores an environment variable when it goes.
struct EnvGuard
{
    explicit EnvGuard(const char *name) : name(name), set(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    const char *name;
    bool set;
    QByteArray value;
};

TEST(LumIPCFolder, OnlyAPrivateFolderOfTheUserServes)
{
    EnvGuard runtimeGuard("XDG_RUNTIME_DIR");
    EnvGuard tempGuard("TMPDIR");
    const QString fallbackName = QStringLiteral("lumtivora-") + QString::number(::geteuid());

    enum Expect { Runtime, Fallback, None };
    struct Case
    {
        const char *what;
        bool runtimeSet;
        mode_t runtimeMode;
        // What stands at <temp>/lumtivora-<euid> beforehand: 0 nothing, 'd' a folder of the
        // given mode, 'l' a link to a private folder, 'f' a file.
        char fallback;
        mode_t fallbackMode;
        Expect expect;
    };
    const std::vector<Case> cases = {
        {"private runtime folder", true, 0700, 0, 0, Runtime},
        {"runtime folder open to others", true, 0755, 0, 0, Fallback},
        {"no runtime folder", false, 0, 0, 0, Fallback},
        {"earlier private fallback", false, 0, 'd', 0700, Fallback},
        {"fallback open to others", true, 0711, 'd', 0755, None},
        {"fallback is a link", false, 0, 'l', 0, None},
        {"fallback is a file", false, 0, 'f', 0, None},
    };
    // Made before TMPDIR moves into it.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    int caseNumber = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString base = scratch.filePath(QString::number(++caseNumber));
        const QString runtime = base + QStringLiteral("/runtime");
        const QString temp = base + QStringLiteral("/temp");
        const QString fallback = temp + QLatin1Char('/') + fallbackName;
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_EQ(0, ::chmod(QFile::encodeName(runtime).constData(), c.runtimeSet ? c.runtimeMode : 0700));
        if (c.runtimeSet)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(temp));
        if (c.fallback == 'd') {
            ASSERT_EQ(0, ::mkdir(QFile::encodeName(fallback).constData(), 0700));
            ASSERT_EQ(0, ::chmod(QFile::encodeName(fallback).constData(), c.fallbackMode));
        } else if (c.fallback == 'l') {
            ASSERT_TRUE(QFile::link(runtime, fallback));
        } else if (c.fallback == 'f') {
            QFile file(fallback);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }

        QString why;
        const QString folder = QRV::channelFolder(&why);
        switch (c.expect) {
        case Runtime:
            EXPECT_EQ(runtime, folder);
            break;
        case Fallback: {
            EXPECT_EQ(fallback, folder);
            struct stat st;
            ASSERT_EQ(0, ::lstat(QFile::encodeName(fallback).constData(), &st));
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(0700u, st.st_mode & 07777u);
            break;
        }
        case None: {
            EXPECT_TRUE(folder.isEmpty()) << folder.toStdString();
            EXPECT_FALSE(why.isEmpty());
            // Without a folder there is no channel, and nothing breaks.
            LumIPC ipc(uniqueId("NoFolder"), true);
            EXPECT_FALSE(ipc.isRunning());
            EXPECT_TRUE(ipc.serverPath().isEmpty());
            EXPECT_FALSE(ipc.sendMessage(QStringLiteral("lost")));
            break;
        }
        }
    }
}

TEST(LumIPCFraming, FramesAreTheDataStreamsStringAfterItsSize)
{
    struct Case
    {
        const char *what;
        QString text;
        QByteArray frame;
    };
    const std::vector<Case> cases = {
        {"empty", QStringLiteral(""), bytes({0, 0, 0, 4, 0, 0, 0, 0})},
        {"null", QString(), bytes({0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"identifier", QStringLiteral("LumTivora"), kLumTivoraFrame},
        {"beyond Latin-1", QStringLiteral("\u20ac\u00e9"), bytes({0, 0, 0, 8, 0, 0, 0, 4, 0x20, 0xAC, 0, 0xE9})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SocketPair pair;
        ASSERT_TRUE(pair.ok);
        ASSERT_TRUE(LumIPC::writeMessage(&pair.writer, c.text, kLiveness));
        QByteArray seen;
        while (seen.size() < c.frame.size() && pair.reader.waitForReadyRead(kLiveness))
            seen += pair.reader.readAll();
        EXPECT_EQ(c.frame.toHex(' '), seen.toHex(' '));

        // And back, null and empty kept apart.
        ASSERT_TRUE(LumIPC::writeMessage(&pair.writer, c.text, kLiveness));
        bool ok = false;
        const QString back = LumIPC::readMessage(&pair.reader, ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(c.text, back);
        EXPECT_EQ(c.text.isNull(), back.isNull());
    }
    EXPECT_FALSE(LumIPC::writeMessage(nullptr, QStringLiteral("x"), 100));
    bool ok = true;
    EXPECT_TRUE(LumIPC::readMessage(nullptr, ok).isNull());
    EXPECT_FALSE(ok);
}

// Frames a reader must refuse; each leaves the stream unframeable, so the reader hangs up.
const std::vector<std::pair<const char *, QByteArray>> &badFrames()
{
    static const std::vector<std::pair<const char *, QByteArray>> frames = {
        {"size word cut short", bytes({0, 0})},
        {"text stalls", bytes({0, 0, 0, 10, 0, 0, 0, 6, 0, 0x41})},
        {"oversized", bytes({0, 0x10, 0, 1, 0, 0x10, 0, 0})},
        {"size below the length word", bytes({0, 0, 0, 2, 0, 0})},
        {"length disagrees with size", bytes({0, 0, 0, 8, 0, 0, 0, 2, 0, 0x41, 0, 0x42})},
        {"odd length", bytes({0, 0, 0, 7, 0, 0, 0, 3, 0, 0x41, 0})},
        {"null text with characters", bytes({0, 0, 0, 6, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x41})},
    };
    return frames;
}

TEST(LumIPCFraming, BadFramesAreRefusedAndCloseTheReader)
{
    for (const auto &[what, frame] : badFrames()) {
        SCOPED_TRACE(what);
        SocketPair pair;
        ASSERT_TRUE(pair.ok);
        pair.writer.write(frame);
        ASSERT_TRUE(pair.writer.waitForBytesWritten(kLiveness));
        ASSERT_TRUE(pair.reader.waitForReadyRead(kLiveness));
        bool ok = true;
        EXPECT_TRUE(LumIPC::readMessage(&pair.reader, ok).isNull());
        EXPECT_FALSE(ok);
        EXPECT_EQ(QLocalSocket::UnconnectedState, pair.reader.state());
    }
    // Silence is no frame at all: nothing to refuse, the connection stays.
    SocketPair pair;
    ASSERT_TRUE(pair.ok);
    bool ok = true;
    EXPECT_TRUE(LumIPC::readMessage(&pair.reader, ok).isNull());
    EXPECT_FALSE(ok);
    EXPECT_EQ(QLocalSocket::ConnectedState, pair.reader.state());
}

TEST(LumIPCFraming, OnlyTheSizeCapRefusesAFrameSentWhole)
{
    StretchedWaits stretched;
    // Every byte of each frame is sent, so nothing but the cap refuses the larger one; a reader
    // that waited for it would have buffered whatever size a frame announced.
    struct Case
    {
        const char *what;
        quint32 size;
        bool read;
    };
    const Case cases[] = {
        {"at the cap", LumIPC::maxFrameSize, true},
        {"one character over", LumIPC::maxFrameSize + 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray frame(int(c.size) + 4, 0);
        for (int i = 9; i < frame.size(); i += 2)
            frame[i] = 'A';
        qToBigEndian<quint32>(c.size, frame.data());
        qToBigEndian<quint32>(c.size - 4, frame.data() + 4);

        int fds[2];
        ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
        QLocalSocket reader;
        ASSERT_TRUE(reader.setSocketDescriptor(fds[1]));
        // The frame is larger than the socket's buffer: a thread of its own writes it while the
        // reader reads, and stops when the reader hangs up.
        std::thread writer([&frame, fd = fds[0]] {
            qsizetype sent = 0;
            while (sent < frame.size()) {
                const ssize_t n = ::send(fd, frame.constData() + sent, size_t(frame.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
        });
        bool ok = false;
        QString text;
        if (reader.waitForReadyRead(kLiveness))
            text = LumIPC::readMessage(&reader, ok);
        reader.abort();
        writer.join();
        ::close(fds[0]);
        EXPECT_EQ(c.read, ok);
        if (c.read) {
            EXPECT_EQ(qsizetype(c.size - 4) / 2, text.size());
            EXPECT_EQ(QString(text.size(), QLatin1Char('A')), text);
        }
    }
}

TEST(LumIPCChannel, ServerGreetsAcknowledgesAndPassesMessagesOnInOrder)
{
    StretchedWaits stretched;
    LumIPC server(QStringLiteral("Lum Tivora"), true);
    ASSERT_FALSE(server.isRunning());
    Inbox inbox(server);
    // The socket and the lock beside it are the user's alone, whatever folder holds them.
    for (const QString &path : {server.serverPath(), server.serverPath() + QStringLiteral(".lock")}) {
        struct stat st;
        ASSERT_EQ(0, ::lstat(QFile::encodeName(path).constData(), &st)) << path.toStdString();
        EXPECT_EQ(0u, st.st_mode & 077u) << path.toStdString();
        EXPECT_EQ(::geteuid(), st.st_uid) << path.toStdString();
    }

    QByteArray greeting, acknowledgements;
    onClientThread([&] {
        RawClient client(server.serverPath());
        if (!client.connected)
            return;
        greeting = client.readExactly(kLumTivoraFrame.size());
        // Two frames in one write: both are framed, acknowledged and passed on.
        client.send(bytes({0, 0, 0, 0xE, 0, 0, 0, 0xA}) + utf16be(QStringLiteral("first"))
                    + bytes({0, 0, 0, 4, 0, 0, 0, 0}));
        acknowledgements = client.readExactly(2 * kLumTivoraFrame.size());
    });
    EXPECT_EQ(kLumTivoraFrame.toHex(' '), greeting.toHex(' '));
    EXPECT_EQ((kLumTivoraFrame + kLumTivoraFrame).toHex(' '), acknowledgements.toHex(' '));
    ASSERT_TRUE(spinUntil([&] { return inbox.messages.size() >= 2; }));
    EXPECT_EQ(QStringList({QStringLiteral("first"), QStringLiteral("")}), inbox.messages);
    EXPECT_FALSE(inbox.messages.value(1).isNull());

    // The client side: two sends over one connection, the null text included.
    bool running = false, sentFirst = false, sentNull = false;
    onClientThread([&] {
        LumIPC client(QStringLiteral("Lum Tivora"), false);
        running = client.isRunning();
        sentFirst = client.sendMessage(QStringLiteral("Close_all"));
        sentNull = client.sendMessage(QString(), kLiveness);
    });
    EXPECT_TRUE(running);
    EXPECT_TRUE(sentFirst);
    EXPECT_TRUE(sentNull);
    ASSERT_TRUE(spinUntil([&] { return inbox.messages.size() >= 4; }));
    EXPECT_EQ(QStringLiteral("Close_all"), inbox.messages.value(2));
    EXPECT_TRUE(inbox.messages.value(3).isNull());
    EXPECT_TRUE(inbox.onMainThread);

    // A second server-mode object of the process shares the server and hears every message.
    LumIPC sharer(QStringLiteral("Lum Tivora"), true);
    Inbox sharerInbox(sharer);
    bool sent = false;
    onClientThread([&] { sent = LumIPC::sendMessage(QStringLiteral("Lum Tivora"), false, QStringLiteral("both"), kLiveness); });
    EXPECT_TRUE(sent);
    ASSERT_TRUE(spinUntil([&] { return inbox.messages.size() >= 5 && !sharerInbox.messages.isEmpty(); }));
    EXPECT_EQ(QStringLiteral("both"), inbox.messages.value(4));
    EXPECT_EQ(QStringList({QStringLiteral("both")}), sharerInbox.messages);
}

TEST(LumIPCChannel, BadFramesGetNoAcknowledgement)
{
    const QString id = uniqueId("BadFrames");
    LumIPC server(id, true);
    Inbox inbox(server);
    for (const auto &[what, frame] : badFrames()) {
        SCOPED_TRACE(what);
        bool greeted = false, hungUp = false;
        qint64 answered = -1;
        onClientThread([&] {
            RawClient client(server.serverPath());
            greeted = client.connected && client.readExactly(8 + 2 * id.size()).size() == 8 + 2 * id.size();
            client.send(frame);
            hungUp = client.socket.state() == QLocalSocket::UnconnectedState
                     || client.socket.waitForDisconnected(kLiveness);
            answered = client.socket.bytesAvailable();
        });
        EXPECT_TRUE(greeted);
        EXPECT_TRUE(hungUp);
        EXPECT_EQ(0, answered);
    }
    // The server lives on, and nothing of the refused frames was passed on.
    StretchedWaits stretched; // the stalls are over
    bool sent = false;
    onClientThread([&] { sent = LumIPC(id, false).sendMessage(QStringLiteral("good")); });
    EXPECT_TRUE(sent);
    ASSERT_TRUE(spinUntil([&] { return !inbox.messages.isEmpty(); }));
    EXPECT_EQ(QStringList({QStringLiteral("good")}), inbox.messages);
}

TEST(LumIPCChannel, WrongGreetingFailsTheSend)
{
    const QString id = uniqueId("Impostor");
    LumIPC holder(id, false); // holds the lock, serves nothing
    QLocalServer impostor;
    QLocalServer::removeServer(holder.serverPath());
    ASSERT_TRUE(impostor.listen(holder.serverPath()));
    QByteArray heard;
    bool hungUp = false;
    QObject::connect(&impostor, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = impostor.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, [&, socket] { heard += socket->readAll(); });
        QObject::connect(socket, &QLocalSocket::disconnected, [&] { hungUp = true; });
        LumIPC::writeMessage(socket, QStringLiteral("Someone else"), kLiveness);
    });

    bool running = false, sent = true;
    onClientThread([&] {
        LumIPC client(id, false);
        running = client.isRunning();
        sent = client.sendMessage(QStringLiteral("Close_all"), kLiveness);
    });
    EXPECT_TRUE(running);
    EXPECT_FALSE(sent);
    ASSERT_TRUE(spinUntil([&] { return hungUp; }));
    EXPECT_TRUE(heard.isEmpty()) << heard.toHex(' ').toStdString();
}

// Starts this program in a child role, behind the given command prefix (setpriv and its
// options) when there is one; self names the copy of this program to run.
QProcess *startChild(const QStringList &prefix, const QProcessEnvironment &env,
                     const QString &self = QCoreApplication::applicationFilePath())
{
    auto *process = new QProcess;
    process->setProcessEnvironment(env);
    QStringList arguments = prefix;
    QString program = self;
    if (!prefix.isEmpty()) {
        program = arguments.takeFirst();
        arguments << self;
    }
    process->start(program, arguments);
    return process;
}

// Turns the event loop until the child ends; returns its output.
QByteArray finishChild(QProcess &process)
{
    spinUntil([&] { return process.state() == QProcess::NotRunning || process.waitForFinished(10); });
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return process.readAllStandardOutput() + process.readAllStandardError();
}

// The child's next line of output, which the event loop may already have taken in.
QByteArray readLine(QProcess &process)
{
    while (!process.canReadLine() && process.waitForReadyRead(kLiveness)) {
    }
    return process.readLine();
}

// The environment of a child that holds the channel of id and reports what it hears.
QProcessEnvironment holderEnvironment(const QString &id)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMIPC_TEST_ROLE"), QStringLiteral("holder"));
    env.insert(QStringLiteral("LUMIPC_TEST_ID"), id);
    env.insert(QStringLiteral("LUMIPC_TEST_WAIT_SCALE"), QString::number(kWaitStretch));
    return env;
}

TEST(LumIPCChannel, KilledHolderLeavesTheChannelToTheNextInstance)
{
    StretchedWaits stretched;
    const QString id = uniqueId("Killed");
    std::unique_ptr<QProcess> holder(startChild({}, holderEnvironment(id)));
    ASSERT_TRUE(holder->waitForStarted(kLiveness));
    ASSERT_EQ(QByteArray("ready 0\n"), readLine(*holder));

    QString path;
    {
        // A server-mode object that does not hold the lock leaves the holder's socket alone.
        LumIPC intruder(id, true);
        EXPECT_TRUE(intruder.isRunning());
        path = intruder.serverPath();
        Inbox intercepted(intruder);
        bool answered = false;
        onClientThread([&] { answered = LumIPC(id, false).sendMessage(QStringLiteral("ping"), kLiveness); });
        EXPECT_TRUE(answered);
        EXPECT_EQ(QByteArray("got ping\n"), readLine(*holder));
        QCoreApplication::processEvents();
        EXPECT_TRUE(intercepted.messages.isEmpty());
    }

    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(kLiveness));
    EXPECT_TRUE(QFile::exists(path)) << "the killed holder's socket should be left behind";

    LumIPC next(id, true);
    EXPECT_FALSE(next.isRunning());
    Inbox inbox(next);
    bool sent = false;
    onClientThread([&] { sent = LumIPC(id, false).sendMessage(QStringLiteral("after")); });
    EXPECT_TRUE(sent);
    ASSERT_TRUE(spinUntil([&] { return !inbox.messages.isEmpty(); }));
    EXPECT_EQ(QStringList({QStringLiteral("after")}), inbox.messages);
}

// Every instance hears a message, not only the one holding the shared lock; an instance killed
// without a word counts no more, and its files go.
TEST(LumIPCChannel, EveryInstanceHearsTheMessage)
{
    StretchedWaits stretched;
    const QString id = uniqueId("Several");
    const QProcessEnvironment env = holderEnvironment(id);
    std::unique_ptr<QProcess> first(startChild({}, env));
    ASSERT_TRUE(first->waitForStarted(kLiveness));
    ASSERT_EQ(QByteArray("ready 0\n"), readLine(*first));
    std::unique_ptr<QProcess> second(startChild({}, env));
    ASSERT_TRUE(second->waitForStarted(kLiveness));
    ASSERT_EQ(QByteArray("ready 1\n"), readLine(*second));

    const auto send = [&id](const QString &message) {
        bool running = false, sent = false;
        onClientThread([&] {
            LumIPC client(id, false);
            running = client.isRunning();
            sent = client.sendMessage(message, kLiveness);
        });
        return running && sent;
    };
    EXPECT_TRUE(send(QStringLiteral("close")));
    EXPECT_EQ(QByteArray("got close\n"), readLine(*first));
    EXPECT_EQ(QByteArray("got close\n"), readLine(*second));

    // With the holder of the shared lock gone, the other still runs and hears.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(kLiveness));
    EXPECT_TRUE(send(QStringLiteral("again")));
    EXPECT_EQ(QByteArray("got again\n"), readLine(*second));

    second->kill();
    ASSERT_TRUE(second->waitForFinished(kLiveness));
    EXPECT_FALSE(LumIPC::isRunning(id, false));
    const QStringList left = QDir(runtimeDir()).entryList(
        {LumIPC(id, false).rendezvousName() + QStringLiteral("_*")}, QDir::System | QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
}

// Another start looking for the files of instances that ended may find this process's lock file
// made but not yet locked, and hold it for a moment: the server waits that out and still takes
// its own channel, or a request to close all would neither reach nor count it.
TEST(LumIPCChannel, AMomentaryHolderOfTheOwnLockIsWaitedOut)
{
    StretchedWaits stretched;
    const QString id = uniqueId("Probed");
    const QString own = LumIPC(id, false).serverPath() + QLatin1Char('_') +
                        QString::number(QCoreApplication::applicationPid());
    const std::string lockPath = QFile::encodeName(own + QStringLiteral(".lock")).toStdString();
    platform::TInstanceLock prober;
    bool held = false;
    std::string why;
    ASSERT_TRUE(prober.TryLock(lockPath, held, why)) << why;
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, lockPath.c_str(), IN_CLOSE), 0);
    // The prober lets go once the server has found the lock held (it closes the file again).
    std::thread releaser([&prober, watch] {
        pollfd ready{watch, POLLIN, 0};
        ::poll(&ready, 1, kLiveness);
        prober.Release();
    });
    LumIPC server(id, true);
    releaser.join();
    ::close(watch);
    platform::TInstanceLock probe;
    EXPECT_FALSE(probe.TryLock(lockPath, held, why));
    EXPECT_TRUE(held) << "the server went without its own channel: " << why;
}

TEST(LumIPCChannel, PeerOfAnotherUserIsNotGreeted)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv is not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a child as another user needs root";

    LumIPC server(uniqueId("OtherUser"), true);
    const QString path = server.serverPath();
    ASSERT_TRUE(QFile::exists(path));
    // Open the way to the socket, so that only the server's own peer check stands between
    // another user and the greeting.
    const QByteArray folder = QFile::encodeName(runtimeDir());
    ASSERT_EQ(0, ::chmod(folder.constData(), 0711));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(path).constData(), 0666));
    struct Restore
    {
        QByteArray folder;
        ~Restore() { ::chmod(folder.constData(), 0700); }
    } restore{folder};

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LUMIPC_TEST_ROLE"), QStringLiteral("peer"));
    env.insert(QStringLiteral("LUMIPC_TEST_PATH"), path);

    // The same peer as this user is greeted: the child itself works.
    std::unique_ptr<QProcess> same(startChild({}, env));
    EXPECT_EQ("connected=1 greeting=" + server.applicationId().toLatin1() + "\n", finishChild(*same));

    // The build folder may be closed to the other user: a copy of this program in an open
    // folder serves as the peer.
    QTemporaryDir open;
    ASSERT_TRUE(open.isValid());
    const QString copy = open.filePath(QStringLiteral("peer"));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(open.path()).constData(), 0755));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(copy).constData(), 0755));
    std::unique_ptr<QProcess> other(startChild(
        {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
         QStringLiteral("--clear-groups")},
        env, copy));
    EXPECT_EQ(QByteArray("connected=1 greeting=none\n"), finishChild(*other));
}

} // namespace
