// The nesting server driver against the test server running as a process of its own: the two
// meet only in the shared folders, each at its own pace, as the driver and the real server on
// its own machine do. The driver's waits run a hundred times faster than the clock, so that a
// heartbeat test (over a hundred status reads) takes about a second.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "nester/NesterFileIO.h"
#include "nester/ZevideViroduImplemention.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <functional>
#include <memory>

using namespace LumSystem;

namespace {

// Polls until the condition holds or the time is up; whether it held.
bool waitUntil(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

class ServerProcessTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("data")));
        KeyboardMonitor::instance().reset();
        CNesterEnvironment::reset();
        // The working directory stands for the share on the server's machine.
        CNesterEnvironment::setNetworkProbe([](const QString &) { return true; });
        CNesterEnvironment::setWaitTimeScale(100.0);
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("server")));
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("data/engine/work_temp")));
        serverDir = dir.filePath(QStringLiteral("server/"));
        workDir = dir.filePath(QStringLiteral("data/engine/work_temp/"));
        CNesterImplemention::initialitionLocationNester(serverDir + QStringLiteral("Quarsk.exe"));
    }

    void TearDown() override
    {
        stopServer();
        CNesterEnvironment::reset();
        KeyboardMonitor::instance().reset();
    }

    // Starts the server, which publishes `name` for the working directory, and waits until its
    // status file is there.
    void startServer(const QString &name, const QStringList &options = QStringList())
    {
        stopServer();
        // An earlier server's status would pass for this one's.
        QFile::remove(serverDir + QStringLiteral("NesterOk"));
        server.setProgram(QStringLiteral(NESTING_SERVER_STANDIN));
        server.setArguments(QStringList{QStringLiteral("--server"), QDir::cleanPath(serverDir),
                                        QStringLiteral("--work"), QDir::cleanPath(workDir),
                                        QStringLiteral("--name"), name,
                                        QStringLiteral("--lifetime"), QStringLiteral("30000")}
                            + options);
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start();
        ASSERT_TRUE(server.waitForStarted(5000));
        ASSERT_TRUE(waitUntil(
            [this]() {
                return QFileInfo(serverDir + QStringLiteral("NesterOk")).size() > 0 || server.waitForFinished(1);
            },
            10000));
        ASSERT_EQ(server.state(), QProcess::Running) << qPrintable(log());
    }

    // Ends the server as its machine would shut it down, or kills it when it does not listen.
    void stopServer()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(5000)) {
            ADD_FAILURE() << "the server did not end on request";
            server.kill();
            server.waitForFinished(5000);
        }
    }

    QString log() const { return QString::fromLocal8Bit(readFile(serverDir + QStringLiteral("standin.log"))); }

    bool logHas(const QString &line) const { return log().split(QLatin1Char('\n')).contains(line); }

    QString local(const QString &name) const { return workDir + name; }

    void initialise()
    {
        try {
            CNesterImplemention::initialitionImplentation();
        } catch (const CNesterQueryException &e) {
            FAIL() << qPrintable(e.message());
        }
        ASSERT_TRUE(CNesterImplemention::isInitialisation());
    }

    // Runs a job whose request file holds the server's script; the exception's code and text,
    // or 0.
    int run(const QByteArray &script, bool option = false, const QString &argument = QStringLiteral("-x"))
    {
        writeFile(QStringLiteral("data/engine/work_temp/a.dat"), script);
        message.clear();
        try {
            driver.dealsQuery(CQueryInfo(QStringLiteral("S1"), QStringLiteral("a.dat"), option, argument, 10.0));
        } catch (const CNesterQueryException &e) {
            message = e.message();
            return e.code();
        }
        return 0;
    }

    // Once the server has ended: neither side left a lock folder behind.
    void expectNoLockFolderOnceStopped()
    {
        stopServer();
        EXPECT_EQ(QDir(serverDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    QString serverDir;
    QString workDir;
    QProcess server;
    QString message;
    CZevideViroduImplemention driver;
};

// The host's whole road against a server that names the shared folder after a drive letter of
// its own machine: the driver hands over the server's names, the server maps them back to its
// folder, reads the request file the library wrote and answers where the driver looks.
TEST_F(ServerProcessTest, EndToEndUnderTheServersDriveLetterName)
{
    startServer(QStringLiteral("W:\\jobs\\"));
    CNesterImplemention::initialitionLocationNester(serverDir + QStringLiteral("Quarsk.exe"));
    initialise();
    EXPECT_EQ(CNesterImplemention::getLocalDirNameOfWork(), QStringLiteral("W:\\jobs\\"));
    std::unique_ptr<CNesterImplemention> nester(CNesterImplemention::getNesterImplementation());
    ASSERT_NE(dynamic_cast<CZevideViroduImplemention *>(nester.get()), nullptr);
    const QString session = CNesterImplemention::getUniqueNameForSession();
    const QString requestName = session + QStringLiteral(".txt");
    {
        CNesterFileIO request(CNesterImplemention::getWorkingDir() + requestName);
        ASSERT_TRUE(request.isOpen());
        request.writeText(QStringLiteral("estimate"), 0, 0);
        request.writeTABs(1);
        request.writeEntire(10, 0);
        request.writeEntire(20, 0);
        request.writeEntire(30, 1);
        request.writeText(QStringLiteral("work"), 0, 0);
        request.writeTABs(1);
        request.writeEntire(50, 1);
        request.writeText(QStringLiteral("ok"), 0, 1);
    }
    try {
        nester->dealsQuery(CQueryInfo(session, requestName, true, QStringLiteral("-fast"), 10.0));
    } catch (const CNesterQueryException &e) {
        FAIL() << qPrintable(e.message()) << "\n" << qPrintable(log());
    }
    EXPECT_TRUE(logHas(QStringLiteral("job ") + local(requestName) + QStringLiteral(" program Quarsk argument -fast")))
        << qPrintable(log());
    const QByteArray infos = readFile(serverDir + QStringLiteral("taken_Infos_1"));
    EXPECT_TRUE(infos.startsWith("1\r\nW:\\jobs\\" + requestName.toLatin1() + "\r\nW:\\jobs\\" + session.toLatin1()
                                 + "_ERR.txt\r\n"))
        << infos.constData();
    EXPECT_FALSE(QFileInfo::exists(local(session + QStringLiteral("_OK.txt"))));

    const CEstimated estimate = nester->getEstimated();
    EXPECT_EQ(estimate.value1(), 10);
    EXPECT_EQ(estimate.value2(), 20);
    EXPECT_EQ(estimate.value3(), 30);
    EXPECT_FALSE(QFileInfo::exists(local(session + QStringLiteral("_EST.txt"))));
    expectNoLockFolderOnceStopped();
}

TEST_F(ServerProcessTest, TheServerReceivesTheInfosFileByteForByte)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"), {QStringLiteral("--heartbeat"), QStringLiteral("17")});
    initialise();
    EXPECT_EQ(CNesterImplemention::getLocalDirNameOfWork(), QStringLiteral("D:\\Nest\\work\\"));
    const ServerStatus status = readServerStatus();
    EXPECT_GE(status.heartbeat, 17);
    EXPECT_EQ(status.value, 0);

    EXPECT_EQ(run("ok\n", false, QStringLiteral("arg one")), 0) << qPrintable(message);
    EXPECT_EQ(readFile(serverDir + QStringLiteral("taken_Infos_1")),
              QByteArray("0\r\nD:\\Nest\\work\\a.dat\r\nD:\\Nest\\work\\S1_ERR.txt\r\nD:\\Nest\\work\\S1_EST.txt\r\n"
                         "D:\\Nest\\work\\S1_OFF.txt\r\nD:\\Nest\\work\\S1_OK.txt\r\nQuarsk\r\narg one\r\n"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_OK.txt"))));
    expectNoLockFolderOnceStopped();
}

TEST_F(ServerProcessTest, ANameThatIsNoDriveLetterIsRefused)
{
    startServer(QStringLiteral("\\\\host\\work\\"));
    try {
        CNesterImplemention::initialitionImplentation();
        ADD_FAILURE() << "accepted";
    } catch (const CNesterQueryException &e) {
        EXPECT_EQ(e.code(), 12);
        EXPECT_EQ(e.message(), QStringLiteral("Working directory from server \"\\\\host\\work\\\" is not correct"));
    }
    EXPECT_FALSE(CNesterImplemention::isInitialisation());
    expectNoLockFolderOnceStopped();
}

TEST_F(ServerProcessTest, TheServersErrorTextEndsTheJob)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"));
    initialise();
    EXPECT_EQ(run("work 30\nerror Bad data\n"), 1);
    EXPECT_EQ(message, QStringLiteral("Bad data"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_ERR.txt"))));
    expectNoLockFolderOnceStopped();
}

// The server answered while the driver was still handing the job over: the driver finds the OK
// file before its first wait and goes no further.
TEST_F(ServerProcessTest, AnOkFileThereBeforeTheWaitEndsTheJobAtOnce)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"), {QStringLiteral("--answer-early")});
    initialise();
    int jobWaits = 0;
    CNesterEnvironment::setWaitObserver([this, &jobWaits](int ms) {
        if (ms == 2000)
            ++jobWaits;
        // The driver's pause between the Infos file and the start file: time for the server.
        if (ms == 500 && QFileInfo::exists(local(QStringLiteral("Infos"))))
            waitUntil([this]() { return QFileInfo::exists(local(QStringLiteral("S1_OK.txt"))); }, 5000);
    });
    EXPECT_EQ(run(""), 0) << qPrintable(message);
    EXPECT_EQ(jobWaits, 0);
    EXPECT_TRUE(logHas(QStringLiteral("early ") + local(QStringLiteral("S1_OK.txt")))) << qPrintable(log());
    EXPECT_TRUE(waitUntil([this]() { return logHas(QStringLiteral("done")); }, 5000)) << qPrintable(log());
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_OK.txt"))));
    expectNoLockFolderOnceStopped();
}

TEST_F(ServerProcessTest, AFrozenHeartbeatStopsTheJobBeforeAnyFileIsWritten)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"), {QStringLiteral("--frozen")});
    initialise();
    EXPECT_EQ(run("ok\n"), 12);
    EXPECT_EQ(message, QStringLiteral("Module Quarsk.exe must be running"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("Infos"))));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("StartNester"))));
    expectNoLockFolderOnceStopped();
    EXPECT_FALSE(log().contains(QStringLiteral("job "))) << qPrintable(log());
}

// The server process killed while it works, and a server whose heartbeat stops while its
// process lives on.
TEST_F(ServerProcessTest, AServerThatStopsMidJobIsReported)
{
    const struct
    {
        const char *script;
        const char *logged;
    } cases[] = {{"work 20\ndie\n", "dying"}, {"freeze\nwork 20000\nok\n", "frozen"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        startServer(QStringLiteral("D:\\Nest\\work\\"));
        initialise();
        EXPECT_EQ(run(c.script), 1);
        EXPECT_EQ(message, QStringLiteral("Nester Server is not running anymore"));
        EXPECT_TRUE(logHas(QLatin1String(c.logged))) << qPrintable(log());
        expectNoLockFolderOnceStopped();
    }
}

TEST_F(ServerProcessTest, EscapeAsksTheServerToStop)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"));
    initialise();
    KeyboardMonitor::instance().setKeyHeld(Qt::Key_Escape, true);
    EXPECT_EQ(run("work 20000\nok\n"), 2);
    EXPECT_EQ(message, QStringLiteral("Nester Server interrupted"));
    // The server takes the stop file and drops the job.
    EXPECT_TRUE(waitUntil([this]() { return logHas(QStringLiteral("stopped")); }, 5000)) << qPrintable(log());
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_OFF.txt"))));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_OK.txt"))));
    expectNoLockFolderOnceStopped();
}

// Another workstation's job is handed over and waits for the server, which takes it under the
// lock that the driver takes to hand over its own: the driver must not hold that lock while it
// waits for the earlier job's files to go.
TEST_F(ServerProcessTest, AJobHandedOverJustBeforeIsTakenWhileTheDriverWaits)
{
    const QString paused = dir.filePath(QStringLiteral("busy"));
    writeFile(QStringLiteral("busy"), "");
    startServer(QStringLiteral("D:\\Nest\\work\\"), {QStringLiteral("--paused"), paused});
    initialise();
    const QByteArray earlier = "0\r\nD:\\Nest\\work\\b.dat\r\nD:\\Nest\\work\\S0_ERR.txt\r\nD:\\Nest\\work\\S0_EST.txt\r\n"
                               "D:\\Nest\\work\\S0_OFF.txt\r\nD:\\Nest\\work\\S0_OK.txt\r\nQuarsk\r\n-x\r\n";
    writeFile(QStringLiteral("data/engine/work_temp/b.dat"), "ok\n");
    writeFile(QStringLiteral("data/engine/work_temp/Infos"), earlier);
    writeFile(QStringLiteral("data/engine/work_temp/StartNester"), "");
    // The server gets back to its queue once the driver waits for the earlier Infos file: a
    // wait outside a status read, which holds the status lock.
    CNesterEnvironment::setWaitObserver([this, paused](int ms) {
        if (ms == 500 && QFileInfo::exists(local(QStringLiteral("Infos")))
            && !QFileInfo::exists(serverDir + QStringLiteral("Sync_Temoin")))
            QFile::remove(paused);
    });
    EXPECT_EQ(run("ok\n"), 0) << qPrintable(message);
    EXPECT_TRUE(readFile(serverDir + QStringLiteral("taken_Infos_1")) == earlier);
    EXPECT_TRUE(readFile(serverDir + QStringLiteral("taken_Infos_2")).contains("\\S1_OK.txt\r\n"));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("S0_OK.txt"))));
    expectNoLockFolderOnceStopped();
}

TEST_F(ServerProcessTest, AForeignLockOrAnEarlierJobsFilesRefuseTheJob)
{
    startServer(QStringLiteral("D:\\Nest\\work\\"));
    initialise();
    ASSERT_TRUE(QDir(serverDir).mkdir(QStringLiteral("Sync_Infos")));
    EXPECT_EQ(run("ok\n"), 1);
    EXPECT_EQ(message, QStringLiteral("Cannot get control. Synchro file: ") + serverDir + QStringLiteral("Sync_Infos"));
    EXPECT_TRUE(QFileInfo(serverDir + QStringLiteral("Sync_Infos")).isDir());
    ASSERT_TRUE(QDir(serverDir).rmdir(QStringLiteral("Sync_Infos")));

    // An Infos file without its start file: the server leaves it, the driver waits for it in vain.
    writeFile(QStringLiteral("data/engine/work_temp/Infos"), "earlier job");
    EXPECT_EQ(run("ok\n"), 1);
    EXPECT_EQ(message, QStringLiteral("File \"") + local(QStringLiteral("Infos")) + QStringLiteral("\" to pass infos already exists"));
    EXPECT_TRUE(readFile(local(QStringLiteral("Infos"))) == "earlier job");
    EXPECT_FALSE(log().contains(QStringLiteral("job "))) << qPrintable(log());
    ASSERT_TRUE(QFile::remove(local(QStringLiteral("Infos"))));

    writeFile(QStringLiteral("data/engine/work_temp/StartNester"), "");
    EXPECT_EQ(run("ok\n"), 1);
    EXPECT_EQ(message, QStringLiteral("File \"StartNester\"to start ZevideVirodu already exists"));
    expectNoLockFolderOnceStopped();
}

} // namespace
