// Every folder the tray program touches, moved into one temporary folder for a test.
#ifndef TRAY_TESTS_TRAY_TEST_ENV_H
#define TRAY_TESTS_TRAY_TEST_ENV_H

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace tray_test {

// Redirects the process through environment variables: the constructor points each one into a
// subfolder of dir, set() notes what was there before, and the destructor puts it back. The
// variables belong to the whole process, so code under test must run while the object lives, and
// two objects may only nest.
class TrayEnvironment {
public:
    TrayEnvironment()
    {
        root = dir.path().toStdString() + "/";
        for (const char *name : {"appdata", "config", "registry", "temp", "home", "program"}) {
            QDir().mkpath(QString::fromStdString(root + name));
        }
        set("APPDATA", root + "appdata");
        set("XDG_CONFIG_HOME", root + "config");
        set("SUITE_REGISTRY_DIR", root + "registry");
        set("TEMP", root + "temp");
        set("TMPDIR", root + "temp");
        set("HOME", root + "home");
        // Qt's own runtime folder, so that the copies do not warn about a missing one.
        QDir().mkpath(QString::fromStdString(root + "runtime"));
        QFile::setPermissions(QString::fromStdString(root + "runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        set("XDG_RUNTIME_DIR", root + "runtime");
    }
    ~TrayEnvironment()
    {
        // Undone newest first, because a name set twice has two entries. If a test sets HOME
        // again, saved holds the original and then the temporary value, and the original must be
        // written last.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            // The flag keeps a variable that was unset apart from one that was set but empty.
            if (it->second.first) {
                setenv(it->first.c_str(), it->second.second.c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
    TrayEnvironment(const TrayEnvironment &) = delete;
    TrayEnvironment &operator=(const TrayEnvironment &) = delete;

    void set(const std::string &name, const std::string &value)
    {
        // The old value is copied into saved before setenv, which may invalidate the pointer
        // getenv returned.
        const char *old = getenv(name.c_str());
        saved.push_back({name, {old != nullptr, old ? old : ""}});
        setenv(name.c_str(), value.c_str(), 1);
    }

    static QByteArray read(const std::string &path)
    {
        QFile file(QString::fromStdString(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The parent folder must exist already. A file that cannot be opened is skipped without a
    // word.
    static void write(const std::string &path, const QByteArray &data)
    {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(data);
        }
    }

    QTemporaryDir dir;
    std::string root; // ends with '/'

private:
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved;
};

// A newcomer's request of version (major, minor) on the running copy's channel: its answer, or
// -1 for none.
inline int AskRunningCopy(const QString &channel, quint32 major, quint32 minor)
{
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(2000)) {
        return -1;
    }
    QByteArray request;
    // QDataStream writes big-endian by default, so the request is eight bytes, major first.
    QDataStream(&request, QIODevice::WriteOnly) << major << minor;
    socket.write(request);
    socket.flush();
    QElapsedTimer clock;
    clock.start();
    // Also ends when the other side closes; bytes that came before that stay readable, so the
    // count is tested again below.
    while (socket.bytesAvailable() < 4 && clock.elapsed() < 3000 &&
           socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(100);
    }
    if (socket.bytesAvailable() < 4) {
        return -1;
    }
    quint32 value = 99;
    QDataStream(socket.read(4)) >> value;
    return (int)value;
}

} // namespace tray_test

#endif
