#ifndef QRV_SINGLEAPPLICATION_P_H
#define QRV_SINGLEAPPLICATION_P_H

// Private classes of LumIPC: the instance lock, the threaded server and its connection threads.

#include "instance_lock.h"

#include <QLocalServer>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>

class QLocalSocket;

namespace QRV {

class LumIPC;

// The folder that holds the instance locks and server sockets: $XDG_RUNTIME_DIR when it is a
// directory of the effective user closed to everyone else, otherwise <temp>/lumtivora-<euid>,
// made with mode 0700 when missing and refused when it is a link, someone else's or open to
// others. Empty when neither will do; the reason goes to *why when given.
QString channelFolder(QString *why = nullptr);

// The channels of the program's own instances: each running instance also listens on
// <folder>/<rendezvous name>_<process id>, held by the lock file of that name with ".lock"
// appended. Returns the server paths of those whose lock is held, other than the process given,
// in process id order; the files of instances that ended without removing them are removed.
QStringList instanceChannels(const QString &folder, const QString &rendezvousName,
                             qint64 exceptProcess);

class LumIPCPrivate
{
public:
    explicit LumIPCPrivate(LumIPC *owner) : q(owner) {}

    LumIPC *q;
    platform::TInstanceLock segment;
    QLocalSocket *connection = nullptr; // child of q, made by the first send
    // The other instances' own channels found running when the object was made, each with its
    // connection (a child of q, made by the first send).
    QVector<QPair<QString, QLocalSocket *>> instances;
    bool isRunning = false; // another instance holds the shared lock
    QString applicationId;
    QString rendezvousName;
    QString folder; // empty: no private folder, hence no channel
};

// A local server that serves every accepted connection on a thread of its own.
class ThreadedLocalServer : public QLocalServer
{
    Q_OBJECT

public:
    ThreadedLocalServer(const QString &applicationId, QObject *parent = nullptr);
    // Ends the connection threads still running before they lose their parent.
    ~ThreadedLocalServer() override;

signals:
    void messageReceived(const QString &message);

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    QString applicationId;
};

// Serves one connection: greets the client with the identifier, then acknowledges and passes on
// every message it frames.
class LocalThread : public QThread
{
    Q_OBJECT

public:
    LocalThread(quintptr socketDescriptor, const QString &applicationId, QObject *parent = nullptr);
    // The server deletes a finished connection only after joining its thread; the wait here
    // covers any other way of ending.
    ~LocalThread() override;
    // Waits until the thread has ended.
    void join();

signals:
    void messageReceived(const QString &message);

public slots:
    // Runs on this thread, which owns the socket.
    void readyRead();

protected:
    void run() override;

private:
    const quintptr socketDescriptor;
    const QString applicationId;
    QLocalSocket *socket = nullptr; // made and owned by run(), on this thread
    std::atomic<bool> ended{false}; // raised as run() returns
};

} // namespace QRV

#endif
