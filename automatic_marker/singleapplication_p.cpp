#include "singleapplication_p.h"

#include "LumIPC.h"

#include <QDir>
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

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A directory of the effective user that nobody else may enter, judged without following a link.
bool isPrivateFolder(const QString &path, QString *why)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (why)
            *why = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    QString problem;
    if (!S_ISDIR(st.st_mode))
        problem = QStringLiteral("not a directory");
    else if (st.st_uid != ::geteuid())
        problem = QStringLiteral("owned by uid %1").arg(st.st_uid);
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        problem = QStringLiteral("open to others (mode %1)").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    if (problem.isEmpty())
        return true;
    if (why)
        *why = QStringLiteral("%1: %2").arg(path, problem);
    return false;
}

} // namespace

QString channelFolder(QString *why)
{
    QString reasons;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
        QString problem;
        if (isPrivateFolder(runtime, &problem))
            return runtime;
        reasons = problem + QStringLiteral("; ");
    }

    const QString fallback =
        QDir::tempPath() + QStringLiteral("/lumtivora-") + QString::number(::geteuid());
    // mkdir never follows a link in the last component: an existing link fails with EEXIST and
    // is then refused by the check below.
    if (::mkdir(QFile::encodeName(fallback).constData(), S_IRWXU) != 0 && errno != EEXIST) {
        if (why)
            *why = reasons + QStringLiteral("%1: %2").arg(fallback, errnoText(errno));
        return QString();
    }
    QString problem;
    if (isPrivateFolder(fallback, &problem))
        return fallback;
    if (why)
        *why = reasons + problem;
    return QString();
}

InstanceLock::~InstanceLock()
{
    release();
}

bool InstanceLock::tryLock(const QString &path, bool &alreadyHeld, QString &errorText)
{
    release();
    alreadyHeld = false;
    // Close-on-exec: a program this instance starts must not keep it "running" after it ends.
    int handle;
    do {
        handle = ::open(QFile::encodeName(path).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        errorText = QStringLiteral("%1: %2").arg(path, errnoText(errno));
        return false;
    }
    int result;
    do {
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(handle);
        alreadyHeld = error == EWOULDBLOCK;
        errorText = alreadyHeld ? QStringLiteral("already exists")
                                : QStringLiteral("%1: %2").arg(path, errnoText(error));
        return false;
    }
    fd = handle;
    return true;
}

void InstanceLock::release()
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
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
