// The nesting server driver against a server played by the test: it acts at each of the
// driver's waits (which run a thousand times faster than the clock), as the real server would
// between the driver's looks at the shared folders.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "nester/NesterFileIO.h"
#include "nester/ZevideViroduImplemention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

using namespace LumSystem;

namespace {

class ServerNesterTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("data")));
        KeyboardMonitor::instance().reset();
        CNesterEnvironment::reset();
        CNesterEnvironment::setNetworkProbe([](const QString &) { return true; });
        CNesterEnvironment::setWaitTimeScale(1000.0);
        CNesterEnvironment::setWaitObserver([this](int) { serve(); });
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("server")));
        server = dir.filePath(QStringLiteral("server/"));
        CNesterImplemention::initialitionLocationNester(server + QStringLiteral("Quarsk.exe"));
        publish(QByteArray("D:\\Nest\\work\\"));
    }

    void TearDown() override
    {
        CNesterEnvironment::reset();
        KeyboardMonitor::instance().reset();
    }

    // The status file, with the heartbeat as it stands.
    void publish(const QByteArray &workingDir)
    {
        published = workingDir;
        writeStatus();
    }

    void writeStatus()
    {
        QFile status(server + QStringLiteral("NesterOk"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly | QIODevice::Truncate));
        status.write(published + "\r\n" + QByteArray::number(heartbeat) + " 0 rest\r\nready\r\n");
    }

    // What the server does at each wait of the driver.
    void serve()
    {
        if (beating) {
            ++heartbeat;
            writeStatus();
        }
        if (onWait)
            onWait();
    }

    QString local(const QString &name) const { return CNesterImplemention::getWorkingDir() + name; }

    void initialise()
    {
        CNesterImplemention::initialitionImplentation();
        ASSERT_TRUE(CNesterImplemention::isInitialisation());
    }

    // Runs a job; the exception's code and text, or 0.
    int run(bool option = false, const QString &argument = QStringLiteral("-x"))
    {
        message.clear();
        try {
            driver.dealsQuery(CQueryInfo(QStringLiteral("S1"), QStringLiteral("a.dat"), option, argument, 10.0));
        } catch (const CNesterQueryException &e) {
            message = e.message();
            return e.code();
        }
        return 0;
    }

    // The server answers once the job's Infos file is there.
    void answerWith(const QString &suffix, const QByteArray &content = QByteArray())
    {
        onWait = [this, suffix, content]() {
            if (QFileInfo::exists(local(QStringLiteral("Infos"))) && !answered) {
                answered = true;
                QFile file(local(QStringLiteral("S1") + suffix));
                if (file.open(QIODevice::WriteOnly))
                    file.write(content);
            }
        };
    }

    // The server took the last job's files.
    void takeJobFiles()
    {
        QFile::remove(local(QStringLiteral("Infos")));
        QFile::remove(local(QStringLiteral("StartNester")));
        answered = false;
    }

    void expectNoLockFolder() const
    {
        EXPECT_EQ(QDir(server).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
    }

    QString server;
    QByteArray published;
    int heartbeat = 17;
    bool beating = true;
    bool answered = false;
    std::function<void()> onWait;
    QString message;
    CZevideViroduImplemention driver;
};

TEST_F(ServerNesterTest, AJobIsHandedOverInTheInfosFileAndEndsWithTheOkFile)
{
    initialise();
    EXPECT_EQ(CNesterImplemention::getLocalDirNameOfWork(), QStringLiteral("D:\\Nest\\work\\"));
    answerWith(QStringLiteral("_OK.txt"));
    EXPECT_EQ(run(false, QStringLiteral("arg one")), 0) << qPrintable(message);
    EXPECT_EQ(readFile(local(QStringLiteral("Infos"))),
              QByteArray("0\r\nD:\\Nest\\work\\a.dat\r\nD:\\Nest\\work\\S1_ERR.txt\r\nD:\\Nest\\work\\S1_EST.txt\r\n"
                         "D:\\Nest\\work\\S1_OFF.txt\r\nD:\\Nest\\work\\S1_OK.txt\r\nQuarsk\r\narg one\r\n"));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("StartNester"))));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_OK.txt"))));
    expectNoLockFolder();

    writeFile(QStringLiteral("data/engine/work_temp/S1_EST.txt"), "10 20 30\n");
    const CEstimated estimate = driver.getEstimated();
    EXPECT_EQ(estimate.value1(), 10);
    EXPECT_EQ(estimate.value2(), 20);
    EXPECT_EQ(estimate.value3(), 30);
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_EST.txt"))));
    EXPECT_THROW(driver.getEstimated(), CNesterQueryException);
    writeFile(QStringLiteral("data/engine/work_temp/S1_EST.txt"), "10 40000\n");
    EXPECT_THROW(driver.getEstimated(), CNesterQueryException);
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("S1_EST.txt"))));
}

TEST_F(ServerNesterTest, TheServersWorkingDirectoryMustBeUsable)
{
    const struct
    {
        QByteArray line;
        qint16 code;
    } cases[] = {
        {"\\\\host\\work\\", 12},
        {"1:\\work\\", 12},
        {QByteArray(600, 'D'), 12},
        {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.left(20).constData());
        publish(c.line);
        try {
            CNesterImplemention::initialitionImplentation();
            ADD_FAILURE() << "accepted";
        } catch (const CNesterQueryException &e) {
            EXPECT_EQ(e.code(), c.code);
        }
        EXPECT_FALSE(CNesterImplemention::isInitialisation());
        expectNoLockFolder();
    }
}

TEST_F(ServerNesterTest, AFrozenHeartbeatStopsTheJobBeforeAnyFileIsWritten)
{
    initialise();
    beating = false;
    EXPECT_EQ(run(), 12);
    EXPECT_EQ(message, QStringLiteral("Module Quarsk.exe must be running"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("Infos"))));
    expectNoLockFolder();
}

TEST_F(ServerNesterTest, TheServersErrorTextEndsTheJob)
{
    initialise();
    answerWith(QStringLiteral("_ERR.txt"), "Bad data\r\nmore\r\n");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(message, QStringLiteral("Bad data"));
    EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("S1_ERR.txt"))));
    expectNoLockFolder();
}

TEST_F(ServerNesterTest, AServerThatDiesMidJobIsReported)
{
    initialise();
    onWait = [this]() {
        if (QFileInfo::exists(local(QStringLiteral("StartNester"))))
            beating = false;
    };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(message, QStringLiteral("Nester Server is not running anymore"));
    expectNoLockFolder();
}

TEST_F(ServerNesterTest, EscapeAsksTheServerToStop)
{
    initialise();
    KeyboardMonitor::instance().setKeyHeld(Qt::Key_Escape, true);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(message, QStringLiteral("Nester Server interrupted"));
    EXPECT_TRUE(QFileInfo::exists(local(QStringLiteral("S1_OFF.txt"))));
    expectNoLockFolder();
}

TEST_F(ServerNesterTest, AForeignLockOrAnEarlierJobsFilesRefuseTheJob)
{
    initialise();
    ASSERT_TRUE(QDir(server).mkdir(QStringLiteral("Sync_Infos")));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(message, QStringLiteral("Cannot get control. Synchro file: ") + server + QStringLiteral("Sync_Infos"));
    EXPECT_TRUE(QFileInfo(server + QStringLiteral("Sync_Infos")).isDir());
    ASSERT_TRUE(QDir(server).rmdir(QStringLiteral("Sync_Infos")));

    writeFile(QStringLiteral("data/engine/work_temp/Infos"), "earlier job");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(message, QStringLiteral("File \"") + local(QStringLiteral("Infos")) + QStringLiteral("\" to pass infos already exists"));
    EXPECT_TRUE(readFile(local(QStringLiteral("Infos"))) == "earlier job");
    expectNoLockFolder();

    QFile::remove(local(QStringLiteral("Infos")));
    writeFile(QStringLiteral("data/engine/work_temp/StartNester"), "");
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(message, QStringLiteral("File \"StartNester\"to start ZevideVirodu already exists"));
    expectNoLockFolder();
}

// The server runs whatever the Infos file describes once a start file is there: a start that
// fails leaves no Infos file of this driver behind.
TEST_F(ServerNesterTest, AStartThatFailsLeavesNoInfosFile)
{
    initialise();
    const struct
    {
        const char *what;
        bool startFileBefore;
    } cases[] = {{"start file there before", true}, {"start file there after the pause", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(local(QStringLiteral("StartNester")));
        if (c.startFileBefore)
            writeFile(QStringLiteral("data/engine/work_temp/StartNester"), "");
        onWait = [this]() {
            if (QFileInfo::exists(local(QStringLiteral("Infos"))))
                writeFile(QStringLiteral("data/engine/work_temp/StartNester"), "");
        };
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(message, QStringLiteral("File \"StartNester\"to start ZevideVirodu already exists"));
        EXPECT_FALSE(QFileInfo::exists(local(QStringLiteral("Infos"))));
        expectNoLockFolder();
    }
}

// A driver that dies while it holds a lock folder: while its process lives the lock is
// respected; once it is gone the next driver takes the lock over and the job runs.
TEST_F(ServerNesterTest, ALockWhoseHolderDiedIsTakenOver)
{
    for (const char *name : {"Sync_Temoin", "Sync_Infos"}) {
        SCOPED_TRACE(name);
        const QString lockPath = server + QLatin1String(name);
        QProcess holder;
        holder.start(QStringLiteral(LOCK_HOLDER_STANDIN), {lockPath});
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        ASSERT_EQ(holder.readAllStandardOutput(), QByteArray("held\n"));

        takeJobFiles();
        answerWith(QStringLiteral("_OK.txt"));
        if (QLatin1String(name) == QLatin1String("Sync_Infos")) {
            initialise();
            EXPECT_EQ(run(), 1);
        } else {
            EXPECT_THROW(CNesterImplemention::initialitionImplentation(), CNesterQueryException);
        }
        EXPECT_TRUE(QFileInfo(lockPath).isDir());

        holder.kill();
        ASSERT_TRUE(holder.waitForFinished(10000));
        takeJobFiles();
        initialise();
        EXPECT_EQ(run(), 0) << qPrintable(message);
        expectNoLockFolder();
    }
}

// A lock folder older than the stale age is taken over whoever holds it: a holder on another
// machine, one that left no record, or a driver here that holds it far too long.
TEST_F(ServerNesterTest, ALockFolderPastTheStaleAgeIsTakenOver)
{
    initialise();
    const struct
    {
        const char *what;
        QByteArray record;  // null: no record; "live": a holder process of this machine
    } cases[] = {
        {"no record", QByteArray()},
        {"another machine's holder", QByteArray("elsewhere\nboot\n4242\n99\n7\n")},
        {"a live holder here", QByteArray("live")},
    };
    const QString lockPath = server + QStringLiteral("Sync_Infos");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QProcess holder;
        if (c.record == "live") {
            holder.start(QStringLiteral(LOCK_HOLDER_STANDIN), {lockPath});
            ASSERT_TRUE(holder.waitForReadyRead(10000));
        } else {
            ASSERT_TRUE(QDir(server).mkdir(QStringLiteral("Sync_Infos")));
            if (!c.record.isNull())
                writeFile(QStringLiteral("server/Sync_Infos/owner"), c.record);
        }
        // Taken three seconds ago.
        struct timespec times[2];
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
        times[0].tv_sec -= 3;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(lockPath).constData(), times, 0), 0);

        answered = false;
        answerWith(QStringLiteral("_OK.txt"));
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(message, QStringLiteral("Cannot get control. Synchro file: ") + lockPath);
        EXPECT_TRUE(QFileInfo(lockPath).isDir());

        CNesterEnvironment::setStaleLockAge(1);
        EXPECT_EQ(run(), 0) << qPrintable(message);
        takeJobFiles();
        expectNoLockFolder();
        CNesterEnvironment::setStaleLockAge(0);
        EXPECT_EQ(CNesterEnvironment::staleLockAge(), 600);
        if (holder.state() != QProcess::NotRunning) {
            holder.kill();
            holder.waitForFinished(10000);
        }
    }
}

} // namespace
