// The console nester driver against the test nester: the job's outcome, its files, the stop on
// Escape and the nester's arguments.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "nester/NesterConsoleImplemention.h"
#include "nester/NesterFileIO.h"
#include "nester/nst_ctrl.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>

using namespace LumSystem;

namespace {

// Drives the console nester driver with a test executable whose behaviour is scripted by the
// request file itself. Each test passes a script to run(), which writes it as job.txt in the
// working folder, calls dealsQuery and turns a thrown CNesterQueryException into its code and
// message. What happened is then read from the files left behind: args.txt, pid.txt and stopped in
// the working folder, and the control file beside the host program. Application, keyboard and
// environment state is process-wide, so SetUp resets it, then sets the locations, and only then
// initialises the nester and asks for the working folder.
class ConsoleNesterTest : public TempFolderTest
{
protected:
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("data")));
        KeyboardMonitor::instance().reset();
        CNesterEnvironment::reset();
        // Answers false whatever is asked, so no outcome depends on the network of the machine
        // running the tests.
        CNesterEnvironment::setNetworkProbe([](const QString &) { return false; });
        setProgramFolder(QStringLiteral("program"));
        CNesterImplemention::initialitionLocationNester(QStringLiteral(CONSOLE_NESTER_STANDIN));
        CNesterImplemention::initialitionImplentation();
        // File names are appended to work directly, so the returned folder has to end in a
        // separator.
        work = CNesterImplemention::getWorkingDir();
    }

    void TearDown() override
    {
        nst_ctrl_set_program_path(nullptr);
        CNesterEnvironment::reset();
        KeyboardMonitor::instance().reset();
    }

    // The host program's folder, where the control file lies.
    void setProgramFolder(const QString &name)
    {
        ASSERT_TRUE(QDir(dir.path()).mkpath(name));
        programFolder = dir.filePath(name);
        // No file named cad is ever created; only its folder matters, since controlPath() expects
        // the control file there. The encoded name is a temporary that lives only until this call
        // returns.
        nst_ctrl_set_program_path(QFile::encodeName(programFolder + QStringLiteral("/cad")).constData());
    }

    QString controlPath() const { return programFolder + QStringLiteral("/nst_ctrl.tmp"); }

    // Runs one job whose request file holds the script; the exception's code and text, or 0.
    int run(const QByteArray &script, double duration = 10.0)
    {
        QFile request(work + QStringLiteral("job.txt"));
        EXPECT_TRUE(request.open(QIODevice::WriteOnly | QIODevice::Truncate));
        request.write(script);
        // Closing flushes the script to disk before the nester is started to read it.
        request.close();
        message.clear();
        try {
            driver.dealsQuery(CQueryInfo(QStringLiteral("s"), QStringLiteral("job.txt"), false, QString(), duration));
        } catch (const CNesterQueryException &e) {
            message = e.message();
            return e.code();
        }
        // 0 stands for no exception. The codes the tests expect otherwise are 4 after Escape, 5
        // for a failed nester and 11 for a control file owned by another host.
        return 0;
    }

    QStringList workFiles() const
    {
        return QDir(work).entryList(QDir::Files, QDir::Name);
    }

    QStringList recordedArguments() const
    {
        // The arguments are recorded one per line; skipping empty parts drops the piece after the
        // last newline.
        return QString::fromLocal8Bit(readFile(work + QStringLiteral("args.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString programFolder;
    QString work;
    QString message;
    // Constructed with the fixture, so before SetUp has set any location. Tests that call run()
    // several times reuse this one driver.
    CNesterConsoleImplemention driver;
};

TEST_F(ConsoleNesterTest, ASuccessRemovesTheWorkFilesAndTheControlFile)
{
    EXPECT_EQ(run("state 1\nestimate 10 20 30\nleave_files\nstate 0\n"), 0) << qPrintable(message);
    // job.dat, which the failure tests find after leave_files, must be gone here, while the
    // request file itself stays.
    EXPECT_EQ(workFiles(), (QStringList{QStringLiteral("args.txt"), QStringLiteral("job.txt"), QStringLiteral("pid.txt")}));
    EXPECT_FALSE(QFile::exists(controlPath()));
    const CEstimated estimate = driver.getEstimated();
    EXPECT_EQ(estimate.value1(), 10);
    EXPECT_EQ(estimate.value2(), 20);
    EXPECT_EQ(estimate.value3(), 30);
    // The next job on the same driver.
    EXPECT_EQ(run("state 1\nstate 0\nexit\n"), 0) << qPrintable(message);
}

// The host's whole road: location, initialisation, a request file from the library's writer,
// the job and its estimate.
TEST_F(ConsoleNesterTest, EndToEndWithTheRequestFileWriter)
{
    CNesterImplemention::initialitionLocationNester(QStringLiteral(CONSOLE_NESTER_STANDIN));
    CNesterImplemention::initialitionImplentation();
    std::unique_ptr<CNesterImplemention> nester(CNesterImplemention::getNesterImplementation());
    ASSERT_NE(dynamic_cast<CNesterConsoleImplemention *>(nester.get()), nullptr);
    const QString requestName = CNesterImplemention::getUniqueNameForSession() + QStringLiteral(".txt");
    {
        CNesterFileIO request(CNesterImplemention::getWorkingDir() + requestName);
        ASSERT_TRUE(request.isOpen());
        // The calls build the kind of script run() takes: state 1, then estimate -5 600 32767,
        // then state 0. The last number of a line is written with 1 as second argument, the others
        // with 0.
        request.writeText(QStringLiteral("state"), 0, 0);
        request.writeTABs(1);
        request.writeEntire(1, 1);
        request.writeText(QStringLiteral("estimate"), 0, 0);
        request.writeTABs(1);
        request.writeEntire(-5, 0);
        request.writeEntire(600, 0);
        request.writeEntire(32767, 1);
        request.writeText(QStringLiteral("state"), 0, 0);
        request.writeTABs(1);
        request.writeEntire(0, 1);
    }
    try {
        nester->dealsQuery(
            CQueryInfo(CNesterImplemention::getUniqueNameForSession(), requestName, false, QString(), 1.0));
    } catch (const CNesterQueryException &e) {
        FAIL() << qPrintable(e.message());
    }
    const CEstimated estimate = nester->getEstimated();
    EXPECT_EQ(estimate.value1(), -5);
    EXPECT_EQ(estimate.value2(), 600);
    EXPECT_EQ(estimate.value3(), 32767);
    EXPECT_FALSE(QFile::exists(controlPath()));
}

TEST_F(ConsoleNesterTest, AFailedNesterKeepsItsFilesAndNamesItsCode)
{
    // Codes 28 and 31 have texts of their own, while 7 is shown as a number. 65535 comes out as
    // -1, because the 16 bits 0xFFFF are read as a signed value.
    const struct
    {
        const char *script;
        const char *text;
    } cases[] = {
        {"state 1\nleave_files\nstate 28\n", "Local Nester Failed\n\nSyntax error in request file."},
        {"state 1\nleave_files\nstate 31\n", "Local Nester Failed\n\nCannot import Marker data"},
        {"state 1\nleave_files\nstate 7\n", "Local Nester Failed\n\nError 7"},
        {"state 1\nleave_files\nstate 65535\n", "Local Nester Failed\n\nError -1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), 5);
        EXPECT_EQ(message, QLatin1String(c.text));
        EXPECT_TRUE(workFiles().contains(QStringLiteral("job.dat")));
        EXPECT_FALSE(QFile::exists(controlPath()));
    }
}

// A nester that ends without writing a final state, or does not start at all, failed.
TEST_F(ConsoleNesterTest, ANesterThatNeverReportedFailed)
{
    EXPECT_EQ(run("leave_files\nexit\n"), 5);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Local Nester Failed\n\n"))) << qPrintable(message);
    EXPECT_TRUE(message.contains(QStringLiteral(CONSOLE_NESTER_STANDIN))) << qPrintable(message);
    EXPECT_TRUE(workFiles().contains(QStringLiteral("job.dat")));
    EXPECT_FALSE(QFile::exists(controlPath()));

    // No new initialisation follows, so the driver has to pick up the changed location at the next
    // job. The script alone would succeed, so code 5 can only come from the failed start.
    CNesterImplemention::initialitionLocationNester(dir.filePath(QStringLiteral("missing/KODRAN")));
    EXPECT_EQ(run("state 0\n"), 5);
    EXPECT_FALSE(QFile::exists(controlPath()));
}

TEST_F(ConsoleNesterTest, EscapeAsksTheNesterToStopAndEndsIt)
{
    for (const char *script : {"state 1\nobey_stop\n", "state 1\nignore_stop\n"}) {
        SCOPED_TRACE(script);
        // Left-overs of the first pass would mislead the second: an old pid.txt would trigger
        // Escape at once, and an old stopped file would pass for a new one.
        QFile::remove(work + QStringLiteral("stopped"));
        QFile::remove(work + QStringLiteral("pid.txt"));
        KeyboardMonitor::instance().reset();
        // Escape only once the nester has told its process id: on a busy machine its start
        // can take longer than any fixed number of the driver's polls.
        const QString pidFile = work + QStringLiteral("pid.txt");
        KeyboardMonitor::instance().pressWhen(Qt::Key_Escape, [pidFile]() {
            QFile file(pidFile);
            // The closing newline shows that the process id has been written in full.
            return file.open(QIODevice::ReadOnly) && file.readAll().endsWith('\n');
        });
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(run(script), 4);
        EXPECT_LT(timer.elapsed(), 15000);
        EXPECT_EQ(message, QStringLiteral("Local Nester Interrupted"));
        EXPECT_FALSE(QFile::exists(controlPath()));
        // Ended, also when it does not listen, and reaped.
        const pid_t nester = readFile(work + QStringLiteral("pid.txt")).trimmed().toInt();
        // toInt() gives 0 for missing or unreadable text, and kill(0, 0) would address the test's
        // own process group instead of the nester.
        ASSERT_GT(nester, 0);
        // Signal 0 delivers nothing and only checks that the process exists. A child that has
        // ended but was not waited for would still be found, so ESRCH proves the reaping too.
        EXPECT_EQ(::kill(nester, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        if (QByteArray(script).contains("obey")) {
            EXPECT_TRUE(QFile::exists(work + QStringLiteral("stopped")));
        }
    }
}

TEST_F(ConsoleNesterTest, SpacesInTheControlPathArePassedAsHashes)
{
    setProgramFolder(QStringLiteral("program files/cad one"));
    EXPECT_EQ(run("state 1\nstate 0\n"), 0) << qPrintable(message);
    QString expected = controlPath();
    // The part program files/cad one becomes program#files/cad#one. The request path, the first
    // argument, is expected unchanged.
    expected.replace(QLatin1Char(' '), QLatin1Char('#'));
    EXPECT_EQ(recordedArguments(), (QStringList{work + QStringLiteral("job.txt"), expected}));
}

TEST_F(ConsoleNesterTest, TheWaitPollsAtAMeasuredPace)
{
    EXPECT_EQ(run("state 1\npause 600\nstate 0\n"), 0) << qPrintable(message);
    // The count starts at the reset in SetUp. A loop that did not sleep between polls would pass
    // 60 long before the pause is over.
    EXPECT_LT(KeyboardMonitor::instance().pollCount(), 60);
}

TEST_F(ConsoleNesterTest, AControlFileOfARunningHostIsLeftAlone)
{
    nst_ctrl_record_t record;
    std::memset(&record, 0, sizeof record);
    // The parent of this test program stands for the other host.
    nst_ctrl_set_u32(&record, NST_CTRL_OWNER, static_cast<uint32_t>(getppid()));
    const QByteArray foreign(reinterpret_cast<const char *>(record.bytes), NST_CTRL_RECORD_SIZE);
    writeFile(QStringLiteral("program/nst_ctrl.tmp"), foreign);
    EXPECT_EQ(run("state 0\n"), 11);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Connection problem with local Nester\n\nPlease check the location of KODRAN.EXE\n")))
        << qPrintable(message);
    EXPECT_TRUE(readFile(controlPath()) == foreign);
}

TEST(ConsoleProgress, IsTheShareOfTheExpectedDuration)
{
    // Elapsed milliseconds against expected seconds: 20000 of 10 * 1000 gives 200, so the share is
    // not capped at 100. 999 gives 9.99, which is cut to 9, not rounded.
    EXPECT_EQ(consoleProgress(20000, 10.0), 200);
    EXPECT_EQ(consoleProgress(5000, 10.0), 50);
    EXPECT_EQ(consoleProgress(999, 10.0), 9);
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(consoleProgress(5000, bad), 0) << bad;
    // The share here is about 9.2e26, far beyond int, so it has to be limited before the
    // conversion, which would otherwise be undefined.
    EXPECT_EQ(consoleProgress(std::numeric_limits<qint64>::max(), 1e-9), INT_MAX);
}

} // namespace
