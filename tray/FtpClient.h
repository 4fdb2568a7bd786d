// The update server's FTP client on libcurl: one easy handle is the connection, reused from one
// transfer to the next. Credentials reach libcurl only through its user and password options,
// never through a URL, a status line or its verbose output.
#ifndef TRAY_FTPCLIENT_H
#define TRAY_FTPCLIENT_H

#include "classes.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Kinds of the client's events, the FTP pack's own events in their order.
enum TFtpEventKind : int {
    ftpWorkBegin = 1,
    ftpWork = 2,
    ftpWorkEnd = 3,
    ftpDisconnected = 4,
    ftpStatus = 5
};

// Direction of a transfer in the work events.
enum TFtpWorkMode : int { wmRead = 0, wmWrite = 1 };

// While one exists, every transfer lets the window messages of the program's main thread run
// between its waits (every few tens of milliseconds, data or not), so the windows repaint and
// their buttons answer, a cancel or a close among them, while a server is slow or silent. The
// program's main form holds one for the whole run. Transfers on any other thread are left alone.
class TAntiFreeze
{
  public:
    TAntiFreeze();
    ~TAntiFreeze();
    TAntiFreeze(const TAntiFreeze &) = delete;
    TAntiFreeze &operator=(const TAntiFreeze &) = delete;

    // Lets pending messages run when an anti-freeze exists and the caller is the main thread.
    static void Idle();
};

class TFtpClient
{
  public:
    TFtpClient();
    ~TFtpClient();
    TFtpClient(const TFtpClient &) = delete;
    TFtpClient &operator=(const TFtpClient &) = delete;

    // "name" or "name:port" (21 without one); a name or IPv4 address, or a bracketed IPv6 one.
    QString Host;
    QString Username;
    QString Password;
    QString Account;
    bool Passive = true;
    // Seconds to connect and to wait for any answer of the server; seconds a transfer may stay
    // under one byte a second before it fails.
    long ConnectTimeout = 30;
    long StallTime = 60;

    // Logs in; false on a bad host text, a connection or login failure. A connected client is
    // disconnected first.
    bool Connect();
    // Closes the connection. Called during a running transfer (from one of its events, or from
    // a window message the anti-freeze let run), the transfer is aborted at once and the
    // connection closed when it has returned.
    bool Disconnect();
    bool Connected() const
    {
        return connected;
    }

    // The whole file at path (relative to the login folder, or absolute with a leading '/'),
    // at most maxSize bytes, in a new stream at position 0; null on any failure.
    std::unique_ptr<platform::TMemoryStream> Get(const QString &path, int64_t maxSize);
    // The server's size of the file at path; -1 on any failure.
    int64_t Size(const QString &path);

    // Every event: kind, message (status lines only), direction, amount.
    std::function<void(int kind, const QString &message, int direction, int64_t amount)> OnEvent;
    // Asked at every progress call of a transfer, and between its waits: true aborts it.
    std::function<bool()> OnQueryAbort;

    // The URL of path on the configured host; "" when the host text is not acceptable.
    QString UrlOf(const QString &path) const;

  private:
    struct Transfer;
    static int progressCallback(void *client, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                                int64_t ulnow);
    static size_t writeCallback(char *data, size_t size, size_t count, void *transfer);
    bool prepare(const QString &path, bool login);
    void closeHandle();
    // Runs the prepared request to its end, or until it is aborted; a CURLcode.
    int perform();
    bool abortAsked() const;
    void raise(int kind, const QString &message, int direction, int64_t amount);
    void status(const QString &message)
    {
        raise(ftpStatus, message, 0, 0);
    }

    void *curl = nullptr;
    void *multi = nullptr;
    bool connected = false;
    bool inTransfer = false;
    bool disconnectPending = false;
    Transfer *transfer = nullptr;
};

#endif
