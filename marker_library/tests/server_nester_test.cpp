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
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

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

// Lock folders met by several drivers at once, each driver one CSynchronizationFile of this
// process: a stale folder (older than the stale age of one second) in the server's folder.
class LockFolderTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        CNesterEnvironment::reset();
        CNesterEnvironment::setWaitTimeScale(1000.0);
        CNesterEnvironment::setStaleLockAge(1);
        lockPath = dir.filePath(QStringLiteral("Sync_Infos"));
    }

    void TearDown() override { CNesterEnvironment::reset(); }

    QByteArray local(const QString &name) const { return QFile::encodeName(dir.filePath(name)); }

    // Moves the times of a file or folder `seconds` into the past.
    static void age(const QByteArray &path, int seconds)
    {
        struct timespec times[2];
        ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    // A lock folder left by a holder on another machine three seconds ago.
    void makeStaleLock()
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sync_Infos")));
        writeFile(QStringLiteral("Sync_Infos/owner"), "elsewhere\nboot\n4242\n99\n7\n");
        age(local(QStringLiteral("Sync_Infos")), 3);
    }

    static ino_t inode(const QByteArray &path)
    {
        struct stat info;
        return ::lstat(path.constData(), &info) == 0 ? info.st_ino : 0;
    }

    QStringList leftAside() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("Sync_Infos.stale_*")},
                                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QString lockPath;
};

// Driver A finds the lock stale and is held up before it moves the folder; meanwhile the stale
// folder goes and driver B takes the lock anew, in a folder with the old folder's inode number
// (as ext4 hands it out again at once). A must not remove B's lock, nor go on as holder; when a
// third driver C takes the name in the moment A has B's folder out of the way, A cannot hand it
// back and still does not go on.
TEST_F(LockFolderTest, ADriverHeldUpInATakeOverLeavesAFreshLockAlone)
{
    for (const bool thirdDriver : {false, true}) {
        SCOPED_TRACE(thirdDriver ? "a third driver takes the name after the move" : "two drivers");
        makeStaleLock();
        const QByteArray path = local(QStringLiteral("Sync_Infos"));
        const ino_t staleInode = inode(path);
        CSynchronizationFile a(lockPath), b(lockPath), c(lockPath);
        bool reused = false;
        QByteArray recordB;
        CNesterEnvironment::setLockTakeOverObserver([&](const QString &, bool moved) {
            if (!moved && !b.isHeld()) {
                // The stale folder goes (another take-over, or its holder's late release) and B
                // takes the name; tried until the file system gives out the old inode again.
                QFile::remove(lockPath + QStringLiteral("/owner"));
                ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Sync_Infos")));
                for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
                    ASSERT_TRUE(b.acquire(CSeveralTest(1, 0)));
                    reused = inode(path) == staleInode;
                    if (!reused) {
                        ASSERT_TRUE(b.release(CSeveralTest(1, 0)));
                    }
                }
                if (!reused) {
                    ASSERT_TRUE(b.acquire(CSeveralTest(1, 0)));
                }
                recordB = readFile(lockPath + QStringLiteral("/owner"));
            } else if (moved && thirdDriver && !c.isHeld()) {
                EXPECT_TRUE(c.acquire(CSeveralTest(1, 0)));
            }
        });
        EXPECT_FALSE(a.acquire(CSeveralTest(3, 10)));
        CNesterEnvironment::setLockTakeOverObserver(nullptr);
        if (!reused)
            std::fprintf(stderr, "note: the file system gave the new lock folder another inode\n");
        ASSERT_TRUE(b.isHeld());
        EXPECT_FALSE(recordB.isEmpty());
        if (!thirdDriver) {
            EXPECT_EQ(readFile(lockPath + QStringLiteral("/owner")), recordB) << "B's lock is B's";
            EXPECT_TRUE(leftAside().isEmpty());
        } else {
            ASSERT_TRUE(c.isHeld());
            const QByteArray recordC = readFile(lockPath + QStringLiteral("/owner"));
            EXPECT_NE(recordC, recordB);
            // B's folder could not go back under the name: it is left aside, whole.
            ASSERT_EQ(leftAside().size(), 1);
            EXPECT_EQ(readFile(dir.filePath(leftAside().front() + QStringLiteral("/owner"))), recordB);
            // B, giving up, leaves C's lock alone.
            EXPECT_TRUE(b.release(CSeveralTest(1, 0)));
            EXPECT_EQ(readFile(lockPath + QStringLiteral("/owner")), recordC);
            EXPECT_TRUE(c.release(CSeveralTest(1, 0)));
            QDir(dir.filePath(leftAside().front())).removeRecursively();
        }
        EXPECT_FALSE(a.isHeld());
        EXPECT_TRUE(b.release(CSeveralTest(1, 0)));
        EXPECT_FALSE(QFileInfo::exists(lockPath));
    }
}

// Workstations cloned from one image share a host name, and their boots differ: the machine's id
// in a lock record tells a clone's live holder (left alone) from a holder of this machine's that
// an earlier boot left (taken over at once). A record without the id is judged by the host name.
TEST_F(LockFolderTest, TheMachineIdTellsClonedWorkstationsApart)
{
    CNesterEnvironment::setStaleLockAge(600);
    CNesterEnvironment::setMachineId(QByteArray("1a2b3c"));
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const QByteArray before = QByteArray(host) + "\nan-earlier-boot\n4242\n99\n7\n";
    const struct
    {
        const char *what;
        QByteArray record;
        bool takenOver;
    } cases[] = {
        {"a clone's holder", before + "4d5e6f\n", false},
        {"this machine's holder before its boot", before + "1a2b3c\n", true},
        {"a record without the machine's id", before, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sync_Infos")));
        writeFile(QStringLiteral("Sync_Infos/owner"), c.record);
        {
            CSynchronizationFile lock(lockPath);
            EXPECT_EQ(lock.acquire(CSeveralTest(1, 0)), c.takenOver);
            const QList<QByteArray> lines = readFile(lockPath + QStringLiteral("/owner")).split('\n');
            ASSERT_GT(lines.size(), 5);
            EXPECT_EQ(lines[5], QByteArray(c.takenOver ? "1a2b3c" : "4d5e6f"));
        }
        QDir(lockPath).removeRecursively();
    }
}

// Drivers that reach a dead lock's age together take it over one at a time: while one is at
// it, another finds the lock in its way and leaves it; the one at it ends holding the lock. A
// take-over left unfinished by a driver that died does not stop the next one past the stale
// age.
TEST_F(LockFolderTest, TakeOversOfOneLockRunOneAtATime)
{
    makeStaleLock();
    CSynchronizationFile a(lockPath), c(lockPath);
    bool cTried = false;
    CNesterEnvironment::setLockTakeOverObserver([&](const QString &path, bool moved) {
        if (!moved && path == lockPath && !cTried) {
            cTried = true;
            EXPECT_FALSE(c.acquire(CSeveralTest(2, 10)));
            EXPECT_TRUE(QFileInfo::exists(lockPath + QStringLiteral("/owner")));
        }
    });
    EXPECT_TRUE(a.acquire(CSeveralTest(1, 0)));
    CNesterEnvironment::setLockTakeOverObserver(nullptr);
    EXPECT_TRUE(cTried);
    EXPECT_FALSE(c.isHeld());
    EXPECT_TRUE(a.release(CSeveralTest(1, 0)));

    makeStaleLock();
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sync_Infos.takeover")));
    writeFile(QStringLiteral("Sync_Infos.takeover/owner"), "elsewhere\nboot\n4243\n99\n8\n");
    EXPECT_FALSE(c.acquire(CSeveralTest(1, 0))) << "a take-over just begun elsewhere";
    age(local(QStringLiteral("Sync_Infos.takeover")), 3);
    EXPECT_TRUE(c.acquire(CSeveralTest(1, 0)));
    EXPECT_TRUE(c.release(CSeveralTest(1, 0)));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

// What drivers that died or failed leave in the server's folder, clock probes and folders that
// could not be handed back, goes once it is older than the stale age; younger ones, and other
// files, stay. A folder that a driver on another machine moved aside just now keeps the old
// times of the stale lock it was, but that driver still has it in hand: it stays too.
TEST_F(LockFolderTest, LeftoversOfOtherDriversGoPastTheStaleAge)
{
    const struct
    {
        const char *name;
        bool folder;
        int ageSeconds;
        bool movedAsideNow;
        bool removed;
    } cases[] = {
        {".lock_clock_elsewhere_4242", false, 3, false, true},
        {".lock_clock_elsewhere_4243", false, 0, false, false},
        {"Sync_Infos.stale_elsewhere_4242_1", true, 3, false, true},
        {"Sync_Infos.stale_elsewhere_4242_2", true, 0, false, false},
        {"Sync_Infos.stale_elsewhere_4242_4", true, 3, true, false},
        {"Sync_Infos.takeover.stale_elsewhere_4242_3", true, 3, false, true},
        {"Sync_Temoin.stale_elsewhere_4242_1", true, 3, false, false},  // another lock's
        {"NesterOk", false, 3, false, false},
    };
    // The old ones first; a change of a file's times is a change too, so they are left to grow
    // older than the stale age of one second.
    for (const bool old : {true, false}) {
        if (!old)
            QThread::msleep(1200);
        for (const auto &c : cases) {
            if (old != (c.ageSeconds > 0 && !c.movedAsideNow))
                continue;
            const QString name = QLatin1String(c.movedAsideNow ? "Sync_Infos.moving" : c.name);
            if (c.folder) {
                ASSERT_TRUE(QDir(dir.path()).mkdir(name));
                writeFile(name + QStringLiteral("/owner"), "elsewhere\nboot\n4242\n99\n7\n");
            } else {
                writeFile(name, "");
            }
            age(local(name), c.ageSeconds);
            if (c.movedAsideNow) {
                ASSERT_EQ(::rename(local(name).constData(), local(QLatin1String(c.name)).constData()), 0);
            }
        }
    }
    CSynchronizationFile lock(lockPath);
    ASSERT_TRUE(lock.acquire(CSeveralTest(1, 0)));
    for (const auto &c : cases)
        EXPECT_EQ(QFileInfo::exists(dir.filePath(QLatin1String(c.name))), !c.removed) << c.name;
    EXPECT_TRUE(lock.release(CSeveralTest(1, 0)));
}

// A lock folder that cannot be removed at once after its holder took its record out (a file
// still open elsewhere on a network folder is kept in it for a moment) is still the holder's
// own: release tries again, and says the lock is held while the folder stays.
TEST_F(LockFolderTest, AReleaseThatCannotRemoveItsFolderAtOnceTriesAgain)
{
    for (const bool clears : {true, false}) {
        SCOPED_TRACE(clears ? "the folder empties before the next trial" : "the folder stays");
        CSynchronizationFile lock(lockPath);
        ASSERT_TRUE(lock.acquire(CSeveralTest(1, 0)));
        writeFile(QStringLiteral("Sync_Infos/.nfs0001"), "");
        CNesterEnvironment::setWaitObserver([&](int) {
            if (clears)
                QFile::remove(lockPath + QStringLiteral("/.nfs0001"));
        });
        EXPECT_EQ(lock.release(CSeveralTest(3, 10)), clears);
        CNesterEnvironment::setWaitObserver(nullptr);
        EXPECT_EQ(lock.isHeld(), !clears);
        EXPECT_EQ(QFileInfo::exists(lockPath), !clears);
        QFile::remove(lockPath + QStringLiteral("/.nfs0001"));
        EXPECT_TRUE(lock.release(CSeveralTest(1, 0)));
        EXPECT_FALSE(QFileInfo::exists(lockPath));
    }
}

} // namespace
