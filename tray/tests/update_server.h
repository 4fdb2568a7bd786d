// The update server of the tray tests: the fixture FTP server on 127.0.0.1 over a folder of
// its own, with the payload packer beside it.
#ifndef TRAY_TESTS_UPDATE_SERVER_H
#define TRAY_TESTS_UPDATE_SERVER_H

#include "tray_test_env.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <set>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tray_test
{

inline const QString TestsDir = QStringLiteral(TRAY_TESTS_DIR);
inline const QString Python = QStringLiteral("/usr/bin/python3");

// The files below folder, as paths relative to it.
inline std::set<QString> filesBelow(const QString &folder)
{
    std::set<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.insert(it.next().mid(folder.size()));
    }
    return files;
}

// The update server of a test: the fixture script on a folder of its own.
class UpdateServer
{
  public:
    // slowName: files of that name trickle out, one byte every 0.2 s.
    UpdateServer(const QString &user, const QString &password, const QString &slowName = {})
    {
        root = dir.path() + QStringLiteral("/root/");
        QDir().mkpath(root + QStringLiteral("login"));
        QDir().mkpath(root + QStringLiteral("DATA"));
        logPath = dir.path() + QStringLiteral("/server.log");
        QStringList args{TestsDir + QStringLiteral("/ftp_server.py"), root,
                         QStringLiteral("login"), user, password, logPath};
        if (!slowName.isEmpty()) {
            args << slowName;
        }
        process.start(Python, args);
        QElapsedTimer clock;
        clock.start();
        while (!process.canReadLine() && clock.elapsed() < 15000 &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(500);
        }
        port = process.readLine().trimmed().toInt();
    }
    ~UpdateServer()
    {
        stop();
    }
    // Ends the server; its port then refuses connections.
    void stop()
    {
        if (process.state() == QProcess::NotRunning) {
            return;
        }
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QString host() const
    {
        return QStringLiteral("127.0.0.1:") + QString::number(port);
    }
    // A file of the login folder (relative) or of the root (a path beginning with '/').
    void put(const QString &path, const QByteArray &bytes)
    {
        const QString full = path.startsWith(QLatin1Char('/'))
                                 ? root + path.mid(1)
                                 : root + QStringLiteral("login/") + path;
        QDir().mkpath(QFileInfo(full).path());
        TrayEnvironment::write(full.toStdString(), bytes);
    }
    // Packs each of contents into "/DATA/" under its digest text (or lower-case) with the
    // fixture's own packer, in one run of it; returns the digest texts.
    QStringList putPayloads(const std::vector<QByteArray> &contents, bool lower = false)
    {
        QStringList args{TestsDir + QStringLiteral("/make_payload.py")};
        if (lower) {
            args << QStringLiteral("--lower");
        }
        args << root + QStringLiteral("DATA");
        for (size_t i = 0; i < contents.size(); ++i) {
            args << dir.path() + QStringLiteral("/source") + QString::number(i);
            TrayEnvironment::write(args.back().toStdString(), contents[i]);
        }
        QProcess packer;
        packer.start(Python, args);
        packer.waitForFinished(30000);
        return QString::fromLatin1(packer.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList log() const
    {
        return QString::fromUtf8(TrayEnvironment::read(logPath.toStdString()))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Payloads fetched.
    int retrs() const
    {
        return (int)log().filter(QStringLiteral("RETR /DATA/")).size();
    }

    QTemporaryDir dir;
    QString root;
    QString logPath;
    QProcess process;
    int port = 0;
};

// A server on 127.0.0.1 that accepts connections (the system completes them) and never says a
// word: a client waits for its greeting until its own bound.
class SilentServer
{
  public:
    SilentServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            return;
        }
        port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (listener >= 0) {
            ::close(listener);
        }
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;

    QString host() const
    {
        return QStringLiteral("127.0.0.1:") + QString::number(port);
    }

    int port = 0; // 0: no server
    int listener = -1;
};

} // namespace tray_test

#endif
