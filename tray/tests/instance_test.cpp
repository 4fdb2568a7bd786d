// Copies of the program, started as processes in a test folder: the single instance, the
// hand-off and the orderly end.
#include "MainForm.h"
#include "brand.h"
#include "TesmorSettings.h"
#include "tray_test_env.h"
#include "update_server.h"
#include "widget_app.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tray_test::TrayEnvironment;

class TesmorInstance : public testing::Test {
protected:
    void SetUp() override
    {
        program = QString::fromStdString(env.root + "program/Tesmor");
        // The copy of the brand this test program is linked with.
        const char *expected = getenv("SUITE_EXPECTED_BRAND");
        const bool brand1 = expected != nullptr && std::string(expected) == "1";
        const QString built = QString::fromLatin1(brand1 ? TESMOR_BRAND1_PATH : TESMOR_PATH);
        ASSERT_TRUE(QFile::copy(built, program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.set("QT_QPA_PLATFORM", "offscreen");
    }
    void TearDown() override
    {
        for (QProcess *p : copies) {
            if (p->state() != QProcess::NotRunning) {
                ::kill((pid_t)p->processId(), SIGCONT);
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    // The running copy's channel, once it listens.
    QString channelPath() const
    {
        QDirIterator it(QString::fromStdString(env.root + "runtime"), {MainWindowCaption()},
                        QDir::System | QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    QProcess *start()
    {
        auto *p = new QProcess;
        copies.push_back(p);
        p->setProgram(program);
        p->start();
        p->waitForStarted(5000);
        return p;
    }

    // Starts a copy and waits until it listens.
    QProcess *startRunning()
    {
        QProcess *p = start();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && p->state() == QProcess::Running) {
            if (!channelPath().isEmpty() && answer(23, 29) == 1) {
                return p;
            }
            QThread::msleep(50);
        }
        ADD_FAILURE() << "the copy did not start listening";
        return p;
    }

    // The running copy's answer to a newcomer of (major, minor); -1 for none.
    int answer(quint32 major, quint32 minor) const
    {
        return tray_test::AskRunningCopy(channelPath(), major, minor);
    }

    // The bounds tell an end from a hang; a sanitizer build on a loaded machine starts a copy in
    // seconds, so they are not the program's speed.
    static bool endsWithin(QProcess *p, int ms, int expectedCode = 0)
    {
        return p->waitForFinished(ms) && p->exitStatus() == QProcess::NormalExit &&
               p->exitCode() == expectedCode;
    }

    TrayEnvironment env;
    QString program;
    std::vector<QProcess *> copies;
};

TEST_F(TesmorInstance, SecondStartEndsAndTheFirstKeepsRunning)
{
    QProcess *first = startRunning();
    QProcess *second = start();
    EXPECT_TRUE(endsWithin(second, 8000)) << second->readAllStandardError().toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(answer(23, 29), 1);
    EXPECT_EQ(answer(22, 65535), 1);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(TesmorInstance, NewerPairMakesTheRunningCopyGiveWay)
{
    QProcess *first = startRunning();
    EXPECT_EQ(answer(23, 30), 0);
    EXPECT_TRUE(endsWithin(first, 8000));
}

// A newer copy that arrives while the running one is busy in a slow transfer of its background
// check takes over: the running copy answers at once, gives up its lock and ends, and the
// newcomer (this test, as a copy of version 23.30) finds the lock free. One copy is left: the
// newer one.
TEST_F(TesmorInstance, NewerCopyTakesOverFromABusyOne)
{
    if (!UpdatesEnabledFor((int)BrandSpace())) {
        GTEST_SKIP() << "no background check in this edition";
    }
    tray_test::UpdateServer server(QStringLiteral("tester"), QStringLiteral("pw"),
                                   QStringLiteral("brand.def"));
    ASSERT_GT(server.port, 0);
    // Half a minute of trickling at one byte every 0.2 s.
    server.put(QStringLiteral("brand.def"),
               "[Ours]\nID = 1\nPATH = ed\n" + QByteArray(150, ';'));
    TTesmorSettings settings;
    settings.host = server.host();
    settings.user = QStringLiteral("tester");
    settings.pass = QStringLiteral("pw");
    settings.Save();
    env.set("TESMOR_CHECK_INTERVAL_MS", "300");
    QProcess *old = startRunning();
    QElapsedTimer clock;
    clock.start();
    while (server.log().filter(QStringLiteral("RETR")).isEmpty() && clock.elapsed() < 15000) {
        QThread::msleep(50);
    }
    ASSERT_FALSE(server.log().filter(QStringLiteral("RETR")).isEmpty()) << "no check started";
    QThread::msleep(300);
    ASSERT_EQ(old->state(), QProcess::Running);

    tray_test::EnsureWidgetApplication();
    TMainForm newer; // the same build: it meets the running copy and stops there
    ASSERT_TRUE(newer.Terminating());
    newer.HandOffToRunningInstance(23, 30);
    EXPECT_FALSE(newer.CreateInstanceMutex());
    EXPECT_TRUE(endsWithin(old, 10000)) << old->readAllStandardError().toStdString();
    EXPECT_TRUE(channelPath().isEmpty());
}

TEST_F(TesmorInstance, KilledCopyLeavesNothingThatBlocksTheNext)
{
    QProcess *first = startRunning();
    first->kill();
    first->waitForFinished(5000);
    QProcess *second = startRunning();
    EXPECT_EQ(second->state(), QProcess::Running);
}

TEST_F(TesmorInstance, StoppedCopyDoesNotHangTheNewcomer)
{
    QProcess *first = startRunning();
    ASSERT_EQ(::kill((pid_t)first->processId(), SIGSTOP), 0);
    QProcess *second = start();
    EXPECT_TRUE(endsWithin(second, 15000));
    ::kill((pid_t)first->processId(), SIGCONT);
}

TEST_F(TesmorInstance, PeerOfAnotherUserGetsNoAnswer)
{
    if (::geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "needs root, setpriv and python3";
    }
    QProcess *first = startRunning();
    // Another user who could reach the channel (the test lends it the right to pass the
    // folder's mode) still may not end this user's copy.
    const QString probe = QStringLiteral(
        "import socket,struct,sys\n"
        "s=socket.socket(socket.AF_UNIX)\ns.settimeout(3)\ns.connect(sys.argv[1])\n"
        "try:\n s.sendall(struct.pack('>II',23,30))\n d=s.recv(4)\nexcept OSError:\n d=b''\n"
        "print(len(d))\n");
    QProcess other;
    other.start(QStringLiteral("/usr/bin/setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                 QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=+dac_override"),
                 QStringLiteral("--ambient-caps=+dac_override"), QStringLiteral("/usr/bin/python3"),
                 QStringLiteral("-c"), probe, channelPath()});
    ASSERT_TRUE(other.waitForFinished(10000));
    EXPECT_EQ(other.readAllStandardOutput().trimmed(), QByteArray("0"))
        << other.readAllStandardError().toStdString();
    QThread::msleep(300);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(answer(23, 29), 1);
}

TEST_F(TesmorInstance, TerminationSavesTheSettingsAndShowsNoPassword)
{
    QProcess *first = startRunning();
    ASSERT_EQ(::kill((pid_t)first->processId(), SIGTERM), 0);
    EXPECT_TRUE(endsWithin(first, 8000));
    const QByteArray pass = TTesmorSettings().pass.toUtf8();
    EXPECT_FALSE(first->readAllStandardOutput().contains(pass));
    EXPECT_FALSE(first->readAllStandardError().contains(pass));

    const QString file = TTesmorSettings::FilePath();
    if (!TTesmorSettings::SettingsEnabled()) {
        EXPECT_FALSE(QFile::exists(file));
    } else {
        const QByteArray text = TrayEnvironment::read(file.toStdString());
        EXPECT_TRUE(text.contains("\nreg_protection=1\n")) << text.toStdString();
        struct stat st;
        ASSERT_EQ(stat(file.toUtf8().constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The password lies in the settings file or nowhere.
    QDirIterator it(QString::fromStdString(env.root), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path == file || path == program) {
            continue;
        }
        EXPECT_FALSE(TrayEnvironment::read(path.toStdString()).contains(pass)) << path.toStdString();
    }
    // The autostart entry and the installation record were made.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(env.root + "config/autostart/Tesmor.desktop")));
}

} // namespace
