#include "LumIPC.h"

#include "singleapplication_p.h"

#include <QCoreApplication>
#include <QFile>
#include <QDataStream>
#include <QElapsedTimer>
#include <QHash>
#include <QLocalSocket>
#include <QPointer>
#include <QReadWriteLock>
#include <QRegularExpression>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <climits>
#include <map>
#include <memory>

namespace QRV {

namespace {

// Both ends must serialise strings alike, whatever later toolkit versions default to.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_0;

// The servers of this process by socket path; a null entry stands for a failed listen (or a
// server gone with the application object) and is tried again by the next server-mode object.
struct ServerRegistry
{
    QReadWriteLock lock;
    QHash<QString, QPointer<ThreadedLocalServer>> servers;
    // The locks of this process's own channels, held until the process ends.
    std::map<QString, std::unique_ptr<platform::TInstanceLock>> ownLocks;
};

ServerRegistry &serverRegistry()
{
    static ServerRegistry registry;
    return registry;
}

std::atomic<int> waitScale{1};

// Waits in steps of 250 ms until the socket holds at least count bytes; false when a step brings
// nothing new.
bool waitForBytes(QLocalSocket *socket, qint64 count)
{
    while (socket->bytesAvailable() < count) {
        const qint64 before = socket->bytesAvailable();
        socket->waitForReadyRead(LumIPC::scaledWait(250));
        if (socket->bytesAvailable() == before)
            return false;
    }
    return true;
}

// Listens on path unless a server of this process already does; null when the listen fails.
ThreadedLocalServer *listenOn(ServerRegistry &registry, const QString &path,
                              const QString &applicationId, const QString &rendezvousName)
{
    QPointer<ThreadedLocalServer> &entry = registry.servers[path];
    if (entry)
        return entry.data();
    auto *server = new ThreadedLocalServer(applicationId, QCoreApplication::instance());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a killed instance would block a plain listen.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("QLocalServer::listen: %s (Used key is '%s')", qPrintable(server->errorString()),
                 qPrintable(rendezvousName));
        delete server;
        entry = nullptr;
        return nullptr;
    }
    entry = server;
    return server;
}

} // namespace

LumIPC::LumIPC(bool asServer, QObject *parent)
    : LumIPC(QCoreApplication::applicationName(), asServer, parent)
{
}

LumIPC::LumIPC(const QString &applicationId, bool asServer, QObject *parent)
    : QObject(parent), d(new LumIPCPrivate(this))
{
    d->applicationId = applicationId;
    initChannel(asServer);
}

LumIPC::~LumIPC()
{
    d->segment.Release();
    delete d;
}

void LumIPC::initChannel(bool asServer)
{
    static const QRegularExpression outsideKey(QStringLiteral("[^A-Za-z0-9]"));
    d->applicationId.remove(outsideKey);
    if (d->applicationId.isEmpty())
        d->applicationId = QStringLiteral("SADEFAULTKEY");
    d->rendezvousName = QStringLiteral("_sa_") + d->applicationId + QStringLiteral("_26AFD600");

    QString why;
    d->folder = channelFolder(&why);
    if (d->folder.isEmpty()) {
        qWarning("LumIPC: no private folder for '%s', no channel: %s",
                 qPrintable(d->rendezvousName), qPrintable(why));
        return;
    }

    bool alreadyHeld = false;
    std::string errorText;
    if (!d->segment.TryLock(QFile::encodeName(serverPath() + QStringLiteral(".lock")).toStdString(),
                            alreadyHeld, errorText)) {
        d->isRunning = alreadyHeld;
        if (!alreadyHeld)
            qWarning("QSharedMemory::create: %s (Used key is '%s')", errorText.c_str(),
                     qPrintable(d->rendezvousName));
    }

    const qint64 self = QCoreApplication::applicationPid();
    for (const QString &path : instanceChannels(d->folder, d->rendezvousName, self))
        d->instances.append({path, nullptr});

    if (!asServer)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        // The server is a child of the application object and is served by its event loop.
        qWarning("LumIPC: '%s' is served only from the application's thread",
                 qPrintable(d->rendezvousName));
        return;
    }

    ServerRegistry &registry = serverRegistry();
    QWriteLocker locker(&registry.lock);
    // The shared socket belongs to the lock holder. Anyone else listening would cut off the
    // instance that runs: a listen with access options replaces an existing socket.
    if (d->segment.IsHeld() || registry.servers.value(serverPath())) {
        if (ThreadedLocalServer *server =
                listenOn(registry, serverPath(), d->applicationId, d->rendezvousName))
            connect(server, &ThreadedLocalServer::messageReceived, this, &LumIPC::messageReceived,
                    Qt::QueuedConnection);
    }
    // Every instance also listens on a channel of its own, so that each of several can be asked
    // to close; its lock tells that it still runs.
    const QString own = serverPath() + QLatin1Char('_') + QString::number(self);
    std::unique_ptr<platform::TInstanceLock> &ownLock = registry.ownLocks[own];
    if (!ownLock) {
        auto lock = std::make_unique<platform::TInstanceLock>();
        const std::string lockPath = QFile::encodeName(own + QStringLiteral(".lock")).toStdString();
        bool alreadyHeld = false;
        std::string errorText;
        // Nobody runs as this process: a holder is another start looking for the files of ended
        // instances, which may have found this one's file made but not yet locked, and lets go
        // at once.
        QElapsedTimer waited;
        waited.start();
        bool taken = lock->TryLock(lockPath, alreadyHeld, errorText);
        while (!taken && alreadyHeld && !waited.hasExpired(scaledWait(1000))) {
            QThread::msleep(1);
            taken = lock->TryLock(lockPath, alreadyHeld, errorText);
        }
        if (!taken) {
            qWarning("LumIPC: the lock of '%s' is not taken: %s", qPrintable(own),
                     errorText.c_str());
            registry.ownLocks.erase(own);
            return;
        }
        ownLock = std::move(lock);
    }
    if (ThreadedLocalServer *server = listenOn(registry, own, d->applicationId, d->rendezvousName))
        connect(server, &ThreadedLocalServer::messageReceived, this, &LumIPC::messageReceived,
                Qt::QueuedConnection);
}

bool LumIPC::isRunning() const
{
    return d->isRunning || !d->instances.isEmpty();
}

QString LumIPC::applicationId() const
{
    return d->applicationId;
}

QString LumIPC::rendezvousName() const
{
    return d->rendezvousName;
}

QString LumIPC::serverPath() const
{
    return d->folder.isEmpty() ? QString() : d->folder + QLatin1Char('/') + d->rendezvousName;
}

bool LumIPC::isRunning(const QString &applicationId, bool asServer)
{
    return LumIPC(applicationId, asServer).isRunning();
}

bool LumIPC::sendMessage(const QString &applicationId, bool asServer, const QString &message,
                         int timeout)
{
    return LumIPC(applicationId, asServer).sendMessage(message, timeout);
}

bool LumIPC::connectToInstance(QLocalSocket *&connection, const QString &path)
{
    if (connection && connection->state() == QLocalSocket::ConnectedState)
        return true;
    if (path.isEmpty())
        return false;
    if (!connection)
        connection = new QLocalSocket(this);
    connection->abort();
    connection->connectToServer(path, QIODevice::ReadWrite);
    if (!connection->waitForConnected(scaledWait(200))) {
        connection->abort();
        return false;
    }
    bool ok = false;
    const QString greeting = readMessage(connection, ok);
    if (ok && greeting == d->applicationId)
        return true;
    connection->disconnectFromServer();
    if (connection->state() != QLocalSocket::UnconnectedState)
        connection->waitForDisconnected(scaledWait(200));
    connection->abort();
    return false;
}

bool LumIPC::exchange(QLocalSocket *&connection, const QString &path, const QString &message,
                      int timeout)
{
    if (!connectToInstance(connection, path))
        return false;
    bool ok = writeMessage(connection, message, timeout);
    if (ok) {
        const QString reply = readMessage(connection, ok);
        ok = ok && reply == d->applicationId;
    }
    // A late or partial reply left on a reused connection would be taken for the answer to the
    // next message; after a failure the next send starts on a new connection.
    if (!ok)
        connection->abort();
    return ok;
}

bool LumIPC::sendMessage(const QString &message, int timeout)
{
    if (!isRunning())
        return false;
    // The holder of the shared channel also has one of its own, and hears the message twice.
    bool ok = !d->isRunning || exchange(d->connection, serverPath(), message, timeout);
    for (auto &instance : d->instances)
        ok = exchange(instance.second, instance.first, message, timeout) && ok;
    return ok;
}

void LumIPC::setWaitScale(int factor)
{
    waitScale.store(factor < 1 ? 1 : factor, std::memory_order_relaxed);
}

int LumIPC::scaledWait(int ms)
{
    const qint64 scaled = qint64(ms) * waitScale.load(std::memory_order_relaxed);
    return scaled > INT_MAX ? INT_MAX : int(scaled);
}

bool LumIPC::sendMessage(const QString &message)
{
    return sendMessage(message, scaledWait(500));
}

bool LumIPC::writeMessage(QLocalSocket *socket, const QString &text, int timeout)
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return false;
    QByteArray frame;
    {
        QDataStream stream(&frame, QIODevice::WriteOnly);
        stream.setVersion(streamVersion);
        stream << quint32(0) << text;
    }
    qToBigEndian<quint32>(quint32(frame.size() - 4), frame.data());
    if (socket->write(frame) != frame.size())
        return false;
    return socket->waitForBytesWritten(timeout);
}

QString LumIPC::readMessage(QLocalSocket *socket, bool &ok)
{
    ok = false;
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return QString();
    const bool begun = socket->bytesAvailable() > 0;
    if (!waitForBytes(socket, 4)) {
        if (begun || socket->bytesAvailable() > 0)
            socket->abort();
        return QString();
    }
    char head[4];
    socket->read(head, 4);
    const quint32 size = qFromBigEndian<quint32>(head);
    // Checked before waiting, so an announced size never makes the reader buffer it.
    if (size < 4 || size > maxFrameSize || !waitForBytes(socket, qint64(size))) {
        socket->abort();
        return QString();
    }
    const QByteArray body = socket->read(qint64(size));
    const quint32 length = qFromBigEndian<quint32>(body.constData());
    const bool isNull = length == 0xFFFFFFFFu;
    if (isNull ? size != 4 : (length != size - 4 || length % 2 != 0)) {
        socket->abort();
        return QString();
    }
    QString text;
    QDataStream stream(body);
    stream.setVersion(streamVersion);
    stream >> text;
    if (stream.status() != QDataStream::Ok) {
        socket->abort();
        return QString();
    }
    ok = true;
    return text;
}

} // namespace QRV
