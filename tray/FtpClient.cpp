#include "FtpClient.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>

#include <atomic>
#include <mutex>

struct TFtpClient::Transfer {
    platform::TMemoryStream *stream; // null: whatever libcurl passes on is dropped
    int64_t maxSize;
    int64_t received = 0;
    bool begun = false;
    int64_t lastDone = -1;
};

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("TFtpClient", text);
}

CURL *handleOf(void *curl)
{
    return static_cast<CURL *>(curl);
}

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Splits "name[:port]" and refuses whatever would change the URL's meaning beyond the host: a
// host text that held a user, a path or a query could send the login elsewhere.
bool splitHost(const QString &text, QString &name, int &port)
{
    static const QRegularExpression form(
        QStringLiteral("^([A-Za-z0-9_.-]+|\\[[0-9A-Fa-f:.]+\\])(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) {
        return false;
    }
    name = match.captured(1);
    port = 21;
    if (match.capturedLength(2) > 0) {
        port = match.captured(2).toInt();
        if (port < 1 || port > 65535) {
            return false;
        }
    }
    return true;
}

size_t dropHeader(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

namespace
{

std::atomic<int> antiFreezes{0};

} // namespace

TAntiFreeze::TAntiFreeze()
{
    ++antiFreezes;
}

TAntiFreeze::~TAntiFreeze()
{
    --antiFreezes;
}

void TAntiFreeze::Idle()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (antiFreezes.load() > 0 && application != nullptr &&
        QThread::currentThread() == application->thread()) {
        QCoreApplication::processEvents();
    }
}

TFtpClient::TFtpClient()
{
    initCurl();
}

TFtpClient::~TFtpClient()
{
    closeHandle();
}

void TFtpClient::raise(int kind, const QString &message, int direction, int64_t amount)
{
    if (OnEvent) {
        OnEvent(kind, message, direction, amount);
    }
}

QString TFtpClient::UrlOf(const QString &path) const
{
    QString name;
    int port = 0;
    if (!splitHost(Host, name, port)) {
        return QString();
    }
    // Each folder and the file name go percent-encoded, so no name can add a segment, a query
    // or a fragment. A leading '/' is sent as "%2F": libcurl then changes to the root folder
    // instead of reading the path from the login folder.
    QStringList segments = path.split(QLatin1Char('/'));
    QString encoded;
    if (path.startsWith(QLatin1Char('/'))) {
        segments.removeFirst();
        encoded = QStringLiteral("%2F");
    }
    for (int i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            encoded += QLatin1Char('/');
        }
        encoded += QString::fromLatin1(QUrl::toPercentEncoding(segments[i]));
    }
    return QStringLiteral("ftp://") + name + QLatin1Char(':') + QString::number(port) +
           QLatin1Char('/') + encoded;
}

bool TFtpClient::prepare(const QString &path, bool login)
{
    const QString url = UrlOf(path);
    if (url.isEmpty()) {
        status(tr("Host name not acceptable."));
        return false;
    }
    if (curl == nullptr) {
        curl = curl_easy_init();
        if (curl == nullptr) {
            return false;
        }
    }
    CURL *h = handleOf(curl);
    curl_easy_setopt(h, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_USERNAME, Username.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, Password.toUtf8().constData());
    // The account only goes with the login that Connect makes: libcurl 7.88 loses its copy of
    // it on every transfer over a connection that is already open.
    curl_easy_setopt(h, CURLOPT_FTP_ACCOUNT, login ? Account.toUtf8().constData() : nullptr);
    curl_easy_setopt(h, CURLOPT_FTPPORT, Passive ? nullptr : "-");
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ConnectTimeout);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ConnectTimeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallTime);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TFtpClient::progressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TFtpClient::writeCallback);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &dropHeader);
    curl_easy_setopt(h, CURLOPT_FILETIME, 0L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)0);
    return true;
}

bool TFtpClient::Connect()
{
    if (inTransfer) {
        return false;
    }
    if (connected) {
        Disconnect();
    }
    if (!prepare(QString(), true)) {
        return false;
    }
    CURL *h = handleOf(curl);
    // Asking for nothing but the login folder logs in and transfers nothing; the connection
    // stays with the handle for the transfers that follow.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    status(tr("Connecting."));
    inTransfer = true;
    const CURLcode result = (CURLcode)perform();
    inTransfer = false;
    if (disconnectPending) {
        // "Close" while connecting: the connection never counts as made.
        disconnectPending = false;
        closeHandle();
        status(tr("Disconnected."));
        raise(ftpDisconnected, QString(), 0, 0);
        return false;
    }
    if (result != CURLE_OK) {
        status(tr("Connection failed: ") + QString::fromUtf8(curl_easy_strerror(result)));
        closeHandle();
        return false;
    }
    connected = true;
    status(tr("Connected."));
    return true;
}

bool TFtpClient::Disconnect()
{
    if (inTransfer) {
        // Freeing the handle inside its own callback would pull it from under libcurl.
        disconnectPending = true;
        return true;
    }
    const bool was = connected || curl != nullptr;
    closeHandle();
    if (was) {
        status(tr("Disconnected."));
        raise(ftpDisconnected, QString(), 0, 0);
    }
    return !connected;
}

void TFtpClient::closeHandle()
{
    // The connection belongs to the multi handle's cache: cleaning it up closes the connection.
    if (multi != nullptr) {
        curl_multi_cleanup(static_cast<CURLM *>(multi));
        multi = nullptr;
    }
    if (curl != nullptr) {
        curl_easy_cleanup(handleOf(curl));
        curl = nullptr;
    }
    connected = false;
}

int TFtpClient::perform()
{
    // libcurl 7.88 sets no timer while it opens a passive data connection, and its own
    // blocking call then sleeps a full second before it looks again; driving the multi handle
    // with a short wait bounds that stall.
    if (multi == nullptr) {
        multi = curl_multi_init();
        if (multi == nullptr) {
            return CURLE_OUT_OF_MEMORY;
        }
    }
    CURLM *m = static_cast<CURLM *>(multi);
    CURL *h = handleOf(curl);
    if (curl_multi_add_handle(m, h) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        // libcurl asks its progress function only while it works on the transfer; a server that
        // never greets, or a connection that carries nothing, would keep the windows waiting
        // until the time bounds ran out.
        TAntiFreeze::Idle();
        if (abortAsked()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(m, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == h) {
                result = message->data.result;
                done = true;
            }
        }
        if (!done && running == 0) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (!done && curl_multi_poll(m, nullptr, 0, 20, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(m, h);
    return result;
}

std::unique_ptr<platform::TMemoryStream> TFtpClient::Get(const QString &path, int64_t maxSize)
{
    if (inTransfer || !prepare(path, false)) {
        return nullptr;
    }
    CURL *h = handleOf(curl);
    auto stream = std::make_unique<platform::TMemoryStream>();
    Transfer t;
    t.stream = stream.get();
    t.maxSize = maxSize;
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)maxSize);
    transfer = &t;
    inTransfer = true;
    const CURLcode result = (CURLcode)perform();
    inTransfer = false;
    transfer = nullptr;
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    if (result == CURLE_OK && !t.begun) {
        raise(ftpWorkBegin, QString(), wmRead, 0);
        t.begun = true;
    }
    if (t.begun) {
        raise(ftpWorkEnd, QString(), wmRead, 0);
    }
    if (result != CURLE_OK) {
        status(tr("Transfer failed: ") + QString::fromUtf8(curl_easy_strerror(result)));
    }
    if (disconnectPending) {
        disconnectPending = false;
        Disconnect();
    }
    if (result != CURLE_OK) {
        return nullptr;
    }
    stream->SetPosition(0);
    return stream;
}

int64_t TFtpClient::Size(const QString &path)
{
    if (inTransfer || !prepare(path, false)) {
        return -1;
    }
    CURL *h = handleOf(curl);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    inTransfer = true;
    const CURLcode result = (CURLcode)perform();
    inTransfer = false;
    if (disconnectPending) {
        disconnectPending = false;
        Disconnect();
        return -1;
    }
    curl_off_t size = -1;
    if (result != CURLE_OK ||
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) {
        return -1;
    }
    return size;
}

int TFtpClient::progressCallback(void *client, int64_t dltotal, int64_t dlnow, int64_t, int64_t)
{
    TFtpClient *self = static_cast<TFtpClient *>(client);
    Transfer *t = self->transfer;
    if (t != nullptr) {
        if (!t->begun && (dltotal > 0 || dlnow > 0)) {
            t->begun = true;
            self->raise(ftpWorkBegin, QString(), wmRead, dltotal);
        }
        if (t->begun && dlnow != t->lastDone) {
            t->lastDone = dlnow;
            self->raise(ftpWork, QString(), wmRead, dlnow);
        }
    }
    return self->abortAsked() ? 1 : 0;
}

bool TFtpClient::abortAsked() const
{
    return disconnectPending || (OnQueryAbort && OnQueryAbort());
}

size_t TFtpClient::writeCallback(char *data, size_t size, size_t count, void *transfer)
{
    const size_t bytes = size * count;
    Transfer *t = static_cast<Transfer *>(transfer);
    if (t == nullptr || t->stream == nullptr) {
        return bytes;
    }
    // A server that sends more than it announced, or more than the caller takes, is cut off.
    if ((int64_t)bytes > t->maxSize - t->received) {
        return 0;
    }
    t->received += (int64_t)bytes;
    return (size_t)t->stream->Write(data, (int64_t)bytes);
}
