#include "singleapplication_p.h"

#include "LumIPC.h"
#include "platform_paths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QLocalSocket>
#include <QPointer>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QRV {

QString channelFolder(QString *why)
{
    std::string reasons;
    const std::string folder = platform::ChannelFolder("lumtivora", &reasons);
    if (folder.empty()) {
        if (why)
            *why = QString::fromStdString(reasons);
        return QString();
    }
    // Without the trailing separator, as the channel's paths are composed from it.
    return QFile::decodeName(QByteArray::fromStdString(folder.substr(0, folder.size() - 1)));
}

QStringList instanceChannels(const QString &folder, const QString &rendezvousName,
                             qint64 exceptProcess)
{
    const QString prefix = rendezvousName + QLatin1Char('_');
    const QString suffix = QStringLiteral(".lock");
    QMap<qint64, QString> running;
    const QStringList names = QDir(folder).entryList({prefix + QStringLiteral("*") + suffix},
                                                     QDir::Files | QDir::System | QDir::Hidden);
    for (const QString &name : names) {
        bool isNumber = false;
        const qint64 process =
            name.mid(prefix.size(), name.size() - prefix.size() - suffix.size()).toLongLong(&isNumber);
        if (!isNumber || process <= 0 || process == exceptProcess)
            continue;
        const QString server = folder + QLatin1Char('/') + name.chopped(suffix.size());
        platform::TInstanceLock probe;
        bool alreadyHeld = false;
        std::string errorText;
        const std::string lockPath = QFile::encodeName(server + suffix).toStdString();
        if (probe.TryLock(lockPath, alreadyHeld, errorText)) {
            // Its instance has ended; whoever opened the old lock file in the meantime takes
            // the lock again on a new one.
            QLocalServer::removeServer(server);
            ::unlink(lockPath.c_str());
        } else if (alreadyHeld) {
            running.insert(process, server);
        }
    }
    return running.values();
}

ThreadedLocalServer::ThreadedLocalServer(const QString &applicationId, QObject *parent)
    : QLocalServer(parent), applicationId(applicationId)
{
}

ThreadedLocalServer::~ThreadedLocalServer()
{
    // A QThread destroyed while running aborts the process; every wait in a connection thread is
    // bounded, so these joins end.
    const QList<LocalThread *> threads = findChildren<LocalThread *>(Qt::FindDirectChildrenOnly);
    for (LocalThread *thread : threads)
        thread->quit();
    for (LocalThread *thread : threads)
        thread->join();
}

void ThreadedLocalServer::incomingConnection(quintptr socketDescriptor)
{
    auto *thread = new LocalThread(socketDescriptor, applicationId, this);
    connect(thread, &LocalThread::messageReceived, this, &ThreadedLocalServer::messageReceived);
    // finished() is announced from the connection's own thread, which goes on using the object
    // for a moment after it: the object is destroyed on the server's thread, and only once the
    // thread has ended (its destructor would otherwise race the thread's last virtual calls).
    connect(thread, &QThread::finished, this, [thread] {
        thread->join();
        delete thread;
    }, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

LocalThread::LocalThread(quintptr socketDescriptor, const QString &applicationId, QObject *parent)
    : QThread(parent), socketDescriptor(socketDescriptor), applicationId(applicationId)
{
}

LocalThread::~LocalThread()
{
    wait();
}

void LocalThread::join()
{
    wait();
    // QThread's own wait is made inside Qt, where the thread sanitizer does not look: the flag
    // that run() raises last makes the end of run() visible to it as well.
    (void)ended.load(std::memory_order_acquire);
}

void LocalThread::run()
{
    struct EndMark
    {
        std::atomic<bool> &ended;
        ~EndMark() { ended.store(true, std::memory_order_release); }
    } endMark{ended};
    const int handle = int(socketDescriptor);
    // The folder already keeps other users out; the peer check also holds when it does not
    // (a superuser's server, a folder opened by hand).
    struct ucred peer;
    socklen_t size = sizeof peer;
    if (::getsockopt(handle, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer
        || peer.uid != ::geteuid()) {
        ::close(handle);
        return;
    }

    std::unique_ptr<QLocalSocket> owned(new QLocalSocket);
    socket = owned.get();
    // Direct connections: this object lives on the server's thread, the socket on this one.
    connect(socket, &QLocalSocket::readyRead, this, &LocalThread::readyRead, Qt::DirectConnection);
    connect(socket, &QLocalSocket::disconnected, this, &QThread::quit, Qt::DirectConnection);
    if (!socket->setSocketDescriptor(qintptr(socketDescriptor), QLocalSocket::ConnectedState,
                                     QIODevice::ReadWrite)) {
        ::close(handle);
    } else if (socket->state() == QLocalSocket::ConnectedState
               && LumIPC::writeMessage(socket, applicationId, LumIPC::scaledWait(500))) {
        exec();
    }
    socket = nullptr;
    owned.reset();
}

void LocalThread::readyRead()
{
    while (socket && socket->bytesAvailable() > 0) {
        bool ok = false;
        const QString text = LumIPC::readMessage(socket, ok);
        if (!ok)
            return;
        LumIPC::writeMessage(socket, applicationId, LumIPC::scaledWait(500));
        emit messageReceived(text);
    }
}

} // namespace QRV
