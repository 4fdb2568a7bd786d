#ifndef QRV_LUMIPC_H
#define QRV_LUMIPC_H

#include <QObject>
#include <QString>

class QLocalSocket;

namespace QRV {

class LumIPCPrivate;

// Finds out whether other instances of the program run and passes them a text message.
//
// An object holds the shared lock of its identifier while it lives, when nobody else does; a
// second object with the same identifier, in this process or another, reports isRunning(). A
// server-mode object also listens, for as long as its process lives, on a channel of its process
// held by a lock of its own, so that every instance hears a message and not only the holder of
// the shared lock. A server-mode object receives every message sent to its identifier as
// messageReceived(), on its own thread.
class LumIPC : public QObject
{
    Q_OBJECT

public:
    // The identifier is the application's name.
    explicit LumIPC(bool asServer, QObject *parent = nullptr);
    LumIPC(const QString &applicationId, bool asServer, QObject *parent = nullptr);
    ~LumIPC() override;

    // Another instance held the shared lock, or another process the lock of its own channel,
    // when this object was made; decided once.
    bool isRunning() const;
    // The identifier with everything but ASCII letters and digits removed.
    QString applicationId() const;
    // "_sa_" + identifier + "_26AFD600": the name of the lock and of the server.
    QString rendezvousName() const;
    // Full path of the server's socket; empty when there is no private folder for it.
    QString serverPath() const;

    // Build a temporary object, ask it and destroy it.
    static bool isRunning(const QString &applicationId, bool asServer);
    static bool sendMessage(const QString &applicationId, bool asServer, const QString &message,
                            int timeout);

    // Frames a text (4-byte size, then the text as the data stream writes it) and waits up to
    // timeout ms for it to be written.
    static bool writeMessage(QLocalSocket *socket, const QString &text, int timeout);
    // Reads one frame. ok is false when no complete, well-formed frame arrives: nothing within
    // 250 ms, a frame whose bytes stop for 250 ms, a malformed one or one announcing more than
    // maxFrameSize bytes. A frame begun and not read whole closes the connection: the bytes
    // after it can no longer be framed.
    static QString readMessage(QLocalSocket *socket, bool &ok);

    // Stretches the channel's fixed waits (the connection, each step of a read, the greeting,
    // the acknowledgement and the one-argument send) by factor (at least 1). Tests on a loaded
    // machine stretch them, so that a busy peer is not taken for a silent one; the program keeps
    // the factor 1.
    static void setWaitScale(int factor);
    // ms stretched by the wait scale.
    static int scaledWait(int ms);

    // Largest frame a reader accepts, in bytes after the size word.
    static constexpr quint32 maxFrameSize = 1024 * 1024;

public slots:
    // Sends to every instance found running when this object was made; true when each
    // acknowledged it.
    bool sendMessage(const QString &message, int timeout);
    bool sendMessage(const QString &message);

signals:
    void messageReceived(const QString &message);

private:
    void initChannel(bool asServer);
    bool connectToInstance(QLocalSocket *&connection, const QString &path);
    // One message and its acknowledgement on the channel at path.
    bool exchange(QLocalSocket *&connection, const QString &path, const QString &message,
                  int timeout);

    LumIPCPrivate *d;
    Q_DISABLE_COPY(LumIPC)
};

} // namespace QRV

#endif
