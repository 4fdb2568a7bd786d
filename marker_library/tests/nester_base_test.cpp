// What both nester drivers share: the working directory, the session name, the choice of
// driver, the retry gate, the job's steps and the nester files' line reader.

#include "marker_test_support.h"

#include "core_stub/LumApplication.h"
#include "nester/NesterConsoleImplemention.h"
#include "nester/NesterImplemention.h"
#include "nester/ZevideViroduImplemention.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <memory>
#include <sstream>
#include <string>

using namespace LumSystem;

namespace {

class NesterBaseTest : public TempFolderTest
{
protected:
    // The application and nester settings last for the whole process, so each test starts by
    // resetting them. The data folder, probe and location are set only after the resets, and all
    // paths point into the test's own folder.
    void SetUp() override
    {
        TempFolderTest::SetUp();
        LumApplication::instance().reset();
        LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("data")));
        CNesterEnvironment::reset();
        // A probe that answers no makes the work folder count as local, so the tests get the
        // console driver unless they set another probe.
        CNesterEnvironment::setNetworkProbe([](const QString &) { return false; });
        CNesterImplemention::initialitionLocationNester(dir.filePath(QStringLiteral("bin/KODRAN.EXE")));
    }

    // The probes, clocks and observers set by a test must not reach the next one.
    void TearDown() override { CNesterEnvironment::reset(); }

    QString workFolder() const { return dir.filePath(QStringLiteral("data/engine/work_temp")); }
};

TEST_F(NesterBaseTest, TheLocationIsTakenApart)
{
    // Setting the location, done in SetUp, does not count as initialisation; that takes a
    // successful initialitionImplentation.
    EXPECT_FALSE(CNesterImplemention::isInitialisation());
    EXPECT_EQ(CNesterImplemention::s_nester_location, dir.filePath(QStringLiteral("bin/KODRAN.EXE")));
    // The directory keeps its closing slash, so file names can be appended to it directly; the
    // short name loses its extension.
    EXPECT_EQ(CNesterImplemention::s_nester_directory, dir.filePath(QStringLiteral("bin/")));
    EXPECT_EQ(CNesterImplemention::s_nesterexe_name, QStringLiteral("KODRAN"));
    EXPECT_EQ(CNesterImplemention::s_nesterexe_full_name, dir.filePath(QStringLiteral("bin/KODRAN.EXE")));
}

// The generator's seed, t + (t XOR L) + (t - L), with nothing mixed in.
TEST_F(NesterBaseTest, TheSessionNameFollowsTheGenerator)
{
    // The clock is fixed before the location is set again, because setting the location records
    // the time. The call in SetUp ran with the ordinary clock.
    CNesterEnvironment::setSecondsClock([] { return qint64(1000); });
    CNesterEnvironment::setSessionIdentity(0u);
    CNesterImplemention::initialitionLocationNester(dir.filePath(QStringLiteral("KODRAN.EXE")));
    EXPECT_EQ(CNesterImplemention::s_location_time, 1000);
    // With t and L both 1000 the seed is 1000 + 0 + 0 = 1000, and an identity of 0 leaves it so;
    // that seed gives 3304 and 8221.
    CNesterImplemention::initialitionImplentation();
    EXPECT_EQ(CNesterImplemention::getUniqueNameForSession(), QStringLiteral("3304_8221"));

    // Two workstations that start in the same second draw apart.
    CNesterEnvironment::setSessionIdentity(12345u);
    // Clock and location time are unchanged here, so the new name can come only from the identity.
    CNesterImplemention::initialitionImplentation();
    EXPECT_NE(CNesterImplemention::getUniqueNameForSession(), QStringLiteral("3304_8221"));
}

TEST_F(NesterBaseTest, EachInitialisationEmptiesTheWorkingDirectoryOfFiles)
{
    const QRegularExpression sessionName(QStringLiteral("^\\d+_\\d+$"));
    // The first round makes the folder; the second finds the files that the first one left in it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        CNesterImplemention::initialitionImplentation();
        EXPECT_TRUE(CNesterImplemention::isInitialisation());
        EXPECT_EQ(CNesterImplemention::getWorkingDir(), workFolder() + QLatin1Char('/'));
        // Without a server both names of the folder are the same; a server may know it under a
        // name of its own.
        EXPECT_EQ(CNesterImplemention::getLocalDirNameOfWork(), CNesterImplemention::getWorkingDir());
        EXPECT_TRUE(sessionName.match(CNesterImplemention::getUniqueNameForSession()).hasMatch())
            << qPrintable(CNesterImplemention::getUniqueNameForSession());
        QDir work(workFolder());
        // Hidden and system files are listed too, since a plain listing would miss a leftover such
        // as .hidden.
        EXPECT_TRUE(work.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
        // Only files are cleared: the subfolder made in round 0 must still be there in round 1.
        EXPECT_EQ(work.entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                  round == 0 ? QStringList() : QStringList{QStringLiteral("keep")});

        // Leaves an ordinary file, a hidden file and a subfolder with content for the next
        // initialisation to meet.
        writeFile(QStringLiteral("data/engine/work_temp/job.dat"), "x");
        writeFile(QStringLiteral("data/engine/work_temp/.hidden"), "x");
        ASSERT_TRUE(work.mkpath(QStringLiteral("keep")));
        writeFile(QStringLiteral("data/engine/work_temp/keep/inside.dat"), "x");
    }
    EXPECT_TRUE(QFileInfo::exists(workFolder() + QStringLiteral("/keep/inside.dat")));
    // The caller owns the driver it is given, hence the unique_ptr.
    std::unique_ptr<CNesterImplemention> driver(CNesterImplemention::getNesterImplementation());
    EXPECT_NE(dynamic_cast<CNesterConsoleImplemention *>(driver.get()), nullptr);
}

TEST_F(NesterBaseTest, NetworkPathsChooseTheServer)
{
    // Without a probe the path is judged by its form: two leading slashes or backslashes mean a
    // share, while a drive letter, a single slash or an empty path do not.
    CNesterEnvironment::setNetworkProbe(nullptr);
    const struct
    {
        QString path;
        bool network;
    } cases[] = {
        {QStringLiteral("//host/share/work_temp/"), true},
        {QStringLiteral("\\\\host\\share\\work_temp\\"), true},
        {dir.path(), false},
        {QStringLiteral("/"), false},
        {QString(), false},
        {QStringLiteral("C:\\work\\"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CNesterEnvironment::isNetworkPath(c.path), c.network) << qPrintable(c.path);
    // A probe can declare an ordinary local folder to be on the network, but an empty path stays
    // local whatever the probe says.
    CNesterEnvironment::setNetworkProbe([](const QString &) { return true; });
    EXPECT_TRUE(CNesterEnvironment::isNetworkPath(dir.path()));
    EXPECT_FALSE(CNesterEnvironment::isNetworkPath(QString()));
}

// On the server's share the working directory belongs to every workstation: nothing in it is
// deleted, and the server is asked for its name of the folder.
TEST_F(NesterBaseTest, OnTheServersShareNothingIsDeletedAndTheServerIsAsked)
{
    ASSERT_TRUE(QDir().mkpath(workFolder()));
    // Stands for a job that another workstation has waiting in the shared folder; clearing the
    // folder as in the local case would destroy it.
    writeFile(QStringLiteral("data/engine/work_temp/Infos"), "other host's job");
    CNesterEnvironment::setNetworkProbe([](const QString &) { return true; });
    // No server answers here: its folder does not exist.
    CNesterEnvironment::setWaitTimeScale(1000.0);
    // The retries for the lock still take place, but a wait of 1000 ms lasts about 1 ms.
    try {
        CNesterImplemention::initialitionImplentation();
        FAIL() << "a server answered";
    } catch (const CNesterQueryException &e) {
        // The lock's path is built from the nester's directory, bin/, and not from the work
        // folder.
        EXPECT_EQ(e.message(), QStringLiteral("Cannot get control. Synchro file: ")
                                   + dir.filePath(QStringLiteral("bin/Sync_Temoin")));
        EXPECT_EQ(e.code(), 1);
    }
    // A failed initialisation leaves the flag down, yet the choice of the server driver stands, as
    // the checks below show.
    EXPECT_FALSE(CNesterImplemention::isInitialisation());
    EXPECT_TRUE(QFileInfo::exists(workFolder() + QStringLiteral("/Infos")));
    EXPECT_TRUE(CNesterImplemention::isZevideViroduImplementation());
    std::unique_ptr<CNesterImplemention> driver(CNesterImplemention::getNesterImplementation());
    EXPECT_NE(dynamic_cast<CZevideViroduImplemention *>(driver.get()), nullptr);
}

TEST_F(NesterBaseTest, AWorkFolderThatCannotBeMadeKeepsThePreviousOne)
{
    // A first initialisation that succeeds supplies the directory that has to survive the failure.
    CNesterImplemention::initialitionImplentation();
    const QString previous = CNesterImplemention::getWorkingDir();
    ASSERT_FALSE(previous.isEmpty());
    LumApplication::instance().setAppDataLocation(dir.filePath(QStringLiteral("other")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("other/engine"))));
    // A plain file under the folder's name makes its creation fail, even for a user with every
    // permission.
    writeFile(QStringLiteral("other/engine/work_temp"), "a file in the way");
    // Cleared here so that the count below covers the second initialisation alone.
    LumApplication::instance().clearShownMessages();
    CNesterImplemention::initialitionImplentation();
    // This failure is not thrown: the user gets a message and the earlier directory stays in use.
    EXPECT_EQ(CNesterImplemention::getWorkingDir(), previous);
    const QList<LumMessage> shown = LumApplication::instance().shownMessages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).title, QStringLiteral("Error"));
    EXPECT_EQ(shown.at(0).text, QStringLiteral("Cannot create directory for automatic marker."));
}

// Records the steps of a job; the step named in `throwAt` fails.
class StepDriver : public CNesterImplemention
{
public:
    QStringList steps;
    // Left empty, it matches no step, so the whole job runs.
    QString throwAt;

    CEstimated getEstimated() override { return CEstimated(1, 2, 3); }

private:
    void step(const QString &name)
    {
        // The step is recorded before it may throw, so the failing step is itself the last entry
        // in the list.
        steps << name;
        if (name == throwAt)
            throw CNesterQueryException(name, 7);
    }
    // The step's name is taken from the query, so seeing "init" in the list also shows that the
    // query reached the driver.
    void initializes(const CQueryInfo &query) override { step(query.requestFileName()); }
    void startNester() override { step(QStringLiteral("start")); }
    void manageNester() override { step(QStringLiteral("manage")); }
    // Recorded so that an unwanted call would show: no expected list contains "stop", neither
    // after a failure nor after a full run.
    void stopNester() override { step(QStringLiteral("stop")); }
};

TEST_F(NesterBaseTest, AJobStopsAtItsFirstFailingStep)
{
    // A job is refused while there is no working directory, so one is made before any step is
    // tried.
    CNesterImplemention::initialitionImplentation();
    const CQueryInfo query(QStringLiteral("s"), QStringLiteral("init"), false, QString(), 10.0);
    const QString failing[] = {QStringLiteral("init"), QStringLiteral("start"), QStringLiteral("manage"), QString()};
    const QStringList all = {QStringLiteral("init"), QStringLiteral("start"), QStringLiteral("manage")};
    for (const QString &at : failing) {
        SCOPED_TRACE(qPrintable(at));
        // A new driver for each case starts with an empty list of steps.
        StepDriver driver;
        driver.throwAt = at;
        try {
            driver.dealsQuery(query);
            // Reached only if nothing was thrown, which is right only for the case without a
            // failing step.
            EXPECT_TRUE(at.isEmpty());
        } catch (const CNesterQueryException &e) {
            EXPECT_EQ(e.message(), at);
            EXPECT_EQ(e.code(), 7);
        }
        // The expected list runs up to and including the failing step: for "start", at index 1,
        // mid(0, 2) gives init and start.
        EXPECT_EQ(driver.steps, at.isEmpty() ? all : all.mid(0, all.indexOf(at) + 1));
    }
}

TEST_F(NesterBaseTest, AnExceptionIsShownInTheHostsWarningBox)
{
    // Throwing is not needed: viewMessage works on an exception object that was merely
    // constructed. Its text goes into the box's text and its detail stays empty.
    CNesterQueryException(QStringLiteral("Local Nester Interrupted"), 4).viewMessage();
    const QList<LumMessage> shown = LumApplication::instance().shownMessages();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.at(0).kind, LumMessageKind::Warning);
    EXPECT_EQ(shown.at(0).text, QStringLiteral("Local Nester Interrupted"));
    EXPECT_TRUE(shown.at(0).detail.isEmpty());
}

// The first trial at once, each further one after the delay; waits run faster than the clock.
TEST_F(NesterBaseTest, TheRetryGateWaitsBeforeEachFurtherTrial)
{
    QList<int> waits;
    // The observer is told the nominal delay, so 1000 is recorded although at this scale the wait
    // lasts about 10 ms.
    CNesterEnvironment::setWaitObserver([&waits](int ms) { waits << ms; });
    CNesterEnvironment::setWaitTimeScale(100.0);

    CSeveralTest gate(3, 1000);
    for (int trial = 0; trial < 3; ++trial)
        EXPECT_TRUE(gate.isFurtherTest()) << trial;
    EXPECT_FALSE(gate.isFurtherTest());
    // Three trials make two waits: the first trial has none, and the refused fourth call adds
    // none.
    EXPECT_EQ(waits, (QList<int>{1000, 1000}));
    // The refused call is not counted as a trial, so the number stays at 3.
    EXPECT_EQ(gate.allowTestingNb(), 3);
    // A reset gives back the full number of trials, so one gate can serve several operations in
    // turn.
    gate.reset();
    for (int trial = 0; trial < 3; ++trial)
        EXPECT_TRUE(gate.isFurtherTest()) << trial;
    EXPECT_FALSE(gate.isFurtherTest());

    // Drops the waits of the second run, so that those of the closed gates alone are checked.
    waits.clear();
    // A maximum of zero or less permits no trial at all, not even the immediate first one.
    for (const int maximum : {0, -1}) {
        CSeveralTest closed(maximum, 500);
        EXPECT_FALSE(closed.isFurtherTest());
    }
    EXPECT_TRUE(waits.isEmpty());

    // Without arguments a gate allows three trials a second apart, and none has been used yet.
    const CSeveralTest standard;
    EXPECT_EQ(standard.maxNumberOfTrials(), 3);
    EXPECT_EQ(standard.nextDelaysTesting(), 1000);
    EXPECT_EQ(standard.allowTestingNb(), 0);
}

TEST_F(NesterBaseTest, AWaitLastsItsScaledTime)
{
    CNesterEnvironment::setWaitTimeScale(10.0);
    QElapsedTimer timer;
    timer.start();
    waitProcessingEvents(1000);
    const qint64 elapsed = timer.elapsed();
    // 1000 ms at a scale of 10 is 100 ms. The upper limit is wide, so a busy machine does not fail
    // the test.
    EXPECT_GE(elapsed, 100);
    EXPECT_LT(elapsed, 5000);
}

TEST(NesterLineReader, LinesEndAtEitherLineEndAndLongOnesAreCut)
{
    const std::string longLine(600, 'a');
    std::string text = "first\r\nsecond\nthird\r";
    // Makes a line of 600 characters, 501 + 2 + 97, with B and C at the cut so that a character
    // lost or read twice there would show. The carriage return before it stands alone and still
    // ends "third".
    text += longLine.substr(0, 501) + "BC" + longLine.substr(503) + "\nlast";
    std::istringstream in(text);
    // The pair \r\n counts as one line end; taken as two, it would put an empty line before
    // "second".
    EXPECT_EQ(readTextLine(in), QStringLiteral("first"));
    EXPECT_EQ(readTextLine(in), QStringLiteral("second"));
    EXPECT_EQ(readTextLine(in), QStringLiteral("third"));
    // One read gives at most 501 characters, and the rest of the line is kept for the next.
    EXPECT_EQ(readTextLine(in), QString::fromLatin1(longLine.substr(0, 501)));
    // The 502nd character starts the next read.
    EXPECT_EQ(readTextLine(in), QStringLiteral("BC") + QString::fromLatin1(longLine.substr(503)));
    // The last line needs no line end; after it, reads give an empty string, just as an empty line
    // would.
    EXPECT_EQ(readTextLine(in), QStringLiteral("last"));
    EXPECT_EQ(readTextLine(in), QString());

    // Each byte becomes one character, as in Latin-1: the four bytes before the line feed give
    // four characters, and the pair c3 a9 is not joined as UTF-8.
    std::istringstream bytes(std::string("\xe9t\xc3\xa9\n"));
    EXPECT_EQ(readTextLine(bytes), QString::fromLatin1("\xe9t\xc3\xa9"));
}

} // namespace
