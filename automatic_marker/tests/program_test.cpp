// The LumTivora program as the CAD starts it: a private copy of the program folder with the
// recording stand-in as its engine and a recording updater, run as a child process on the
// offscreen platform with its own runtime and settings folders.

#include <QDomDocument>
#include <QElapsedTimer>
#include <QMap>
#include <QFileDevice>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "MarkerJobs.h"
#include "StandinFixture.h"

namespace {

struct Ended {
    bool finished = false;
    int status = -1;
    QString output; // standard error, where the debug lines and boxes go
};

class Program : public StandinEngineTest
{
protected:
    void SetUp() override
    {
        StandinEngineTest::SetUp();
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRV_PROGRAM_PATH), pathOf(QStringLiteral("LumTivora"))));
        // Records its arguments one per line, each in brackets so an empty one shows.
        installText(QStringLiteral("LumUpdater"),
                    "#!/bin/sh\nprintf '[%s]\\n' \"$@\" > \"$LUM_UPDATER_LOG.part\"\n"
                    "mv \"$LUM_UPDATER_LOG.part\" \"$LUM_UPDATER_LOG\"\n");
        QFile::setPermissions(pathOf(QStringLiteral("LumUpdater")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        QDir root(work.path());
        ASSERT_TRUE(root.mkdir(QStringLiteral("runtime")));
        ASSERT_TRUE(QFile::setPermissions(work.filePath(QStringLiteral("runtime")),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner));
        ASSERT_TRUE(root.mkdir(QStringLiteral("config")));
        ASSERT_TRUE(root.mkdir(QStringLiteral("jobs")));
        jobPath = work.filePath(QStringLiteral("jobs/job.xml"));
        resultPath = work.filePath(QStringLiteral("jobs/job_Res.xml"));
        updaterLog = work.filePath(QStringLiteral("updater.txt"));
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, job("", twoPieces())));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), work.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("LUM_UPDATER_LOG"), updaterLog);
        env.insert(QStringLiteral("LANG"), language);
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANGUAGE"));
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    void start(QProcess &process, const QStringList &arguments) const
    {
        process.setProcessEnvironment(environment());
        process.setProgram(pathOf(QStringLiteral("LumTivora")));
        process.setArguments(arguments);
        process.start();
    }

    static Ended wait(QProcess &process)
    {
        Ended ended;
        ended.finished = process.waitForFinished(kPatienceMs);
        if (!ended.finished) {
            process.kill();
            process.waitForFinished();
        }
        ended.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ended.output = QString::fromLocal8Bit(process.readAllStandardError());
        return ended;
    }

    Ended run(const QStringList &arguments) const
    {
        QProcess process;
        start(process, arguments);
        return wait(process);
    }

    // The updater's arguments once it has recorded them; it runs detached, so it may finish
    // after the program.
    QStringList updaterArguments() const
    {
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(updaterLog) && !clock.hasExpired(kPatienceMs))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QFile file(updaterLog);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The "language" key as the program stored it; "(none)" when it is absent.
    QString storedLanguage() const
    {
        QSettings settings(work.filePath(QStringLiteral("config/Lum System 6/Lum Tivora.ini")),
                           QSettings::IniFormat);
        return settings.value(QStringLiteral("language"), QStringLiteral("(none)")).toString();
    }

    // The PLACED flags of the result file's instances, in file order.
    QStringList placedFlags() const
    {
        QFile file(resultPath);
        QDomDocument document;
        if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
            return {};
        QStringList flags;
        const QDomNodeList instances = document.elementsByTagName(QStringLiteral("INSTANCE"));
        for (int i = 0; i < instances.size(); i++)
            flags << instances.at(i).firstChildElement(QStringLiteral("PLACED")).text();
        return flags;
    }

    // Whether the call log at path holds the line.
    static bool logged(const QString &path, const QString &line)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')).contains(line);
    }

    QString jobPath;
    QString resultPath;
    QString updaterLog;
    QString language = QStringLiteral("en_US");
    QMap<QString, QString> overrides;
};

TEST_F(Program, WithoutAJobFileNothingRuns)
{
    install(QStringLiteral("LumTivora.so"));
    const QString job = jobPath;
    struct Case {
        QStringList arguments;
        int status;
        const char *says;
    } cases[] = {
        {{}, 255, "file name is empty."},
        {{QStringLiteral("-f")}, 255, "file name is empty."},
        {{QStringLiteral("-f"), job, QStringLiteral("-l"), QStringLiteral("fr"),
          QStringLiteral("-f")},
         255, "file name is empty."},
        // Only a first argument asks running instances to close; here nothing runs.
        {{QStringLiteral("close_all:x")}, 0, ""},
        {{QStringLiteral("close_all:")}, 0, ""},
        {{QStringLiteral("-l"), QStringLiteral("close_all:x")}, 255, "file name is empty."},
        {{QStringLiteral("Close_all:x")}, 255, "file name is empty."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(QLatin1Char(' '))));
        const Ended ended = run(c.arguments);
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, c.status) << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(QLatin1String(c.says))) << qPrintable(ended.output);
        EXPECT_FALSE(ended.output.contains(QLatin1String("Begin tivoraer")));
        // Nothing runs, so a close request neither warns nor waits.
        EXPECT_FALSE(ended.output.contains(QLatin1String("is currently running")));
    }
    EXPECT_TRUE(calls().isEmpty()) << "the engine was bound";
    EXPECT_FALSE(QFile::exists(updaterLog)) << "the updater was started";
    EXPECT_EQ(storedLanguage(), QStringLiteral("(none)"));
}

TEST_F(Program, ARunEndsWithTheStatusOfItsOutcome)
{
    const QString saved = QStringLiteral("run.report.1 0 1000 50 0:0 1:0\nrun.end 0\n");
    struct Case {
        const char *name;
        bool engine;
        QString script;
        int status;
        bool resultFile;
        const char *says;
    } cases[] = {
        {"a layout saved", true, saved, 0, true, "Invoke callbackTivoraResult."},
        {"no layout", true, QStringLiteral("run.end 0\n"), 2, false,
         "No layout was saved: the run found none that places the pieces."},
        {"the engine refuses the start", true, QStringLiteral("start_nesting_timed 1\n"), 1, false,
         "Error"},
        {"no engine", false, QString(), 1, false, "Execute tivoraer failed!"},
    };
    // The trace lines are there when asked for.
    overrides.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("lumtivora.debug=true"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resultPath);
        QFile::remove(pathOf(QStringLiteral("LumTivora.so")));
        if (c.engine)
            install(QStringLiteral("LumTivora.so"));
        answers(c.script);
        const Ended ended = run({QStringLiteral("-f"), QStringLiteral("elsewhere.xml"),
                                 QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, c.status) << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(QStringLiteral("Begin tivoraer : ") + jobPath))
            << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(QLatin1String(c.says))) << qPrintable(ended.output);
        EXPECT_EQ(QFile::exists(resultPath), c.resultFile);
    }
    EXPECT_EQ(placedFlags(), QStringList()) << "the last run saved nothing";
}

// Standard error is the user's: the program's trace lines and the offscreen platform's notes
// stay off it, each reason is said once, and the end says why nothing was saved.
TEST_F(Program, StandardErrorHoldsOnlyWhatAUserReads)
{
    install(QStringLiteral("LumTivora.so"));
    overrides.insert(QStringLiteral("QT_LOGGING_RULES"), QString());
    // Two better layouts: each is written, and each write fails the same way.
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\nrun.report.1 0 900 55 0:0 1:0\n"
                           "run.end 0\n"));
    const char *const traces[] = {"Begin tivoraer", "Invoke callback", "This plugin does not",
                                  "Marker result not written", "Marker job"};

    const Ended saved = run({QStringLiteral("-f"), jobPath});
    ASSERT_TRUE(saved.finished);
    EXPECT_EQ(saved.status, 0) << qPrintable(saved.output);
    EXPECT_EQ(saved.output.trimmed(), QString()) << "a good run says nothing";

    QFile::remove(resultPath);
    ASSERT_TRUE(QDir().mkdir(resultPath));
    const Ended unwritable = run({QStringLiteral("-f"), jobPath});
    ASSERT_TRUE(QDir().rmdir(resultPath));
    ASSERT_TRUE(unwritable.finished);
    EXPECT_EQ(unwritable.status, 2) << qPrintable(unwritable.output);
    EXPECT_EQ(unwritable.output.count(QLatin1String("The result file was not written:")), 1)
        << qPrintable(unwritable.output);
    EXPECT_TRUE(unwritable.output.contains(
        QLatin1String("No layout was saved: the result file could not be written.")))
        << qPrintable(unwritable.output);

    const Ended missing = run({QStringLiteral("-f"), work.filePath(QStringLiteral("none.xml"))});
    ASSERT_TRUE(missing.finished);
    EXPECT_EQ(missing.status, 1) << qPrintable(missing.output);
    EXPECT_EQ(missing.output.count(QLatin1String("Cannot open the job file")), 1)
        << qPrintable(missing.output);

    for (const Ended *ended : {&saved, &unwritable, &missing}) {
        for (const char *trace : traces)
            EXPECT_FALSE(ended->output.contains(QLatin1String(trace)))
                << trace << "\n" << qPrintable(ended->output);
    }
}

// A piece wider than the fabric however it may turn is named with its width and the fabric's
// before the run; the engine lays out the others, the result marks that piece not placed and
// the run's end names it again. With no piece left to lay out there is no run.
TEST_F(Program, APieceWiderThanTheFabricIsNamedAndTheOthersLaidOut)
{
    install(QStringLiteral("LumTivora.so"), QRV_ENGINE_PATH);
    const QByteArray wide =
        stencil(3, polygon(2, "M 0 0 L 200 0 L 200 170 L 0 170 Z", 4, "<ROTATE>90</ROTATE>"));
    const QString named = QStringLiteral(
        "Piece 2 fits across the fabric in none of its allowed orientations: it is at least 170 "
        "cm wide, and the fabric leaves 149.98 cm for it");
    struct Case {
        const char *name;
        QByteArray stencils;
        int status;
        QStringList placed; // the result file's flags; none: no result file
        QString says;
    } cases[] = {
        {"the others are laid out", twoPieces() + wide, 0,
         {QStringLiteral("TRUE"), QStringLiteral("TRUE"), QStringLiteral("FALSE")},
         QStringLiteral("The other pieces are laid out")},
        {"nothing is left to lay out", wide, 1, {}, QStringLiteral("No piece is left to lay out.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resultPath);
        QByteArray xml = job("", c.stencils);
        xml.replace("<TIME_LIMIT>60</TIME_LIMIT>", "<TIME_LIMIT>2</TIME_LIMIT>");
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, xml));
        const Ended ended = run({QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, c.status) << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(named)) << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(c.says)) << qPrintable(ended.output);
        EXPECT_EQ(ended.output.contains(QLatin1String(
                      "The result leaves 1 piece(s) not placed: 2")),
                  !c.placed.isEmpty())
            << qPrintable(ended.output);
        EXPECT_EQ(QFile::exists(resultPath), !c.placed.isEmpty());
        EXPECT_EQ(placedFlags(), c.placed);
    }
}

// A large detailed piece that fits across the fabric in no orientation is left out before the
// import: it is not prepared (which took minutes), the triangle beside it is laid out and written
// on its own row, and the star is named and written not placed.
TEST_F(Program, APieceLeftOutBeforeTheRunIsNotPrepared)
{
    install(QStringLiteral("LumTivora.so"), QRV_ENGINE_PATH);
    // A 32,767-point spiky star 200 m across.
    const int points = 32767;
    QByteArray star;
    for (int i = 0; i < points; i++) {
        const double t = 2.0 * M_PI * i / points;
        const double r = i % 2 == 0 ? 10000.0 : 9000.0;
        star += (i == 0 ? "M " : " L ") + QByteArray::number(r * std::cos(t), 'f', 3) + ' ' +
                QByteArray::number(r * std::sin(t), 'f', 3);
    }
    star += " Z";
    QByteArray xml = job("", stencil(1, polygon(0, star, points, "<ROTATE>90</ROTATE>")) +
                                 stencil(2, polygon(1, kTriangle, 3, "<ROTATE>90</ROTATE>")));
    xml.replace("<TIME_LIMIT>60</TIME_LIMIT>", "<TIME_LIMIT>5</TIME_LIMIT>");
    ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, xml));
    QProcess process;
    start(process, {QStringLiteral("-f"), jobPath});
    // A generous bound on a run of 5 seconds: preparing the star took minutes. A loaded machine
    // stretches the program's start and its preparation (not its run, which ends on the wall
    // clock), and took it past 12 s.
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    const QString output = QString::fromLocal8Bit(process.readAllStandardError());
    ASSERT_TRUE(ended) << "the program did not end within 60 s";
    EXPECT_EQ(process.exitCode(), 0) << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String(
        "Piece 0 fits across the fabric in none of its allowed orientations")))
        << qPrintable(output);
    EXPECT_TRUE(output.contains(QLatin1String("The result leaves 1 piece(s) not placed: 0")))
        << qPrintable(output);
    EXPECT_EQ(placedFlags(), (QStringList{QStringLiteral("FALSE"), QStringLiteral("TRUE")}));
}

// Every piece the saved result leaves off the marker is named: a stencil's second outline,
// which never goes to the engine, and a fixed piece the engine could not lay where the job
// fixes it.
TEST_F(Program, EveryPieceTheResultLeavesOutIsNamed)
{
    install(QStringLiteral("LumTivora.so"));
    // The fixed piece's row comes back not placed; the run then ends by itself.
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0 2:0:0\nrun.end 0\n"));
    const QByteArray xml =
        job("", stencil(1, polygon(0, kRectangle, 4, "<ROTATE>180</ROTATE>") +
                               polygon(5, kTriangle, 3, "<ROTATE>90</ROTATE>")) +
                    stencil(2, polygon(1, kTriangle, 3, "<ROTATE>90</ROTATE>")) +
                    stencil(3, polygon(2, kTriangle, 3,
                                       "<FIXPOSITION>TRUE</FIXPOSITION>"
                                       "<POSITION X=\"150001\" Y=\"0\"/>")));
    ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, xml));
    const Ended ended = run({QStringLiteral("-f"), jobPath});
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
    EXPECT_EQ(ended.output.count(QLatin1String("not placed")), 1) << qPrintable(ended.output);
    EXPECT_TRUE(ended.output.contains(QLatin1String("The result leaves 2 piece(s) not placed: 5, 2")))
        << qPrintable(ended.output);
}

// What the program refuses in the job is said once, before anything is imported: a section
// the marker does not have or one out of range, a fabric without a width (not every piece as
// too wide for it), and outlines the engine would refuse.
TEST_F(Program, ARefusedJobIsReportedOnce)
{
    install(QStringLiteral("LumTivora.so"));
    const QByteArray oneSection = "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"FALSE\"><SECTION><RANG>1"
                                  "</RANG><ZONE FROM=\"0\" TO=\"150\"/></SECTION></SECTIONS>";
    const struct {
        const char *name;
        QByteArray xml;
        QString says;
    } cases[] = {
        {"a section the marker does not have",
         job("", twoPieces("<SECTION_ID>1</SECTION_ID>", "<SECTION_ID>3</SECTION_ID>"),
             oneSection),
         QStringLiteral("Piece 1 names section 3, but the marker has 1 section.")},
        {"a width of 0", QByteArray(job("", twoPieces())).replace("<WIDTH>150", "<WIDTH>0"),
         QStringLiteral("The fabric has no WIDTH, or a WIDTH of 0: it must be above 0.")},
        {"a negative width", QByteArray(job("", twoPieces())).replace("<WIDTH>150", "<WIDTH>-20"),
         QStringLiteral("The fabric's WIDTH -20 cm is not a width: it must be above 0.")},
        {"section 0", job("", twoPieces({}, "<SECTION_ID>0</SECTION_ID>"), oneSection),
         QStringLiteral("Piece 1 has a section number out of range (0 or below, or not a "
                        "number): the marker's sections are numbered from 1 to 1.")},
        {"section -1", job("", twoPieces({}, "<SECTION_ID>-1</SECTION_ID>"), oneSection),
         QStringLiteral("Piece 1 has a section number out of range")},
        {"a flat outline", job("", twoPieces() + stencil(3, polygon(2, "M 0 0 L 60 0 L 30 0 Z", 3))),
         QStringLiteral("Piece 2 is flat: all its points lie on one line.")},
        {"too few points", job("", twoPieces() + stencil(3, polygon(2, "M 0 0 L 60 0 Z", 2))),
         QStringLiteral("Piece 2 has too few points (2); an outline needs at least 3.")},
        {"beyond 150,000 cm",
         job("", twoPieces() + stencil(3, polygon(2, "M 150001 0 L 150060 0 L 150030 40 Z", 3))),
         QStringLiteral("Piece 2 lies too far from the origin: its outline reaches 150001 cm, "
                        "and the engine takes outlines within 150000 cm of it.")},
        // Ignored, or read as 0, the sections would change what the job asks.
        {"an interlock that is a word",
         job("", twoPieces(), QByteArray(oneSection).replace("INTERLOCK=\"0\"",
                                                             "INTERLOCK=\"FALSE\"")),
         QStringLiteral("The SECTIONS element's INTERLOCK \"FALSE\" is not a number: give the "
                        "distance between neighbouring sections in cm (0 for none).")},
        {"an interlock with a decimal comma",
         job("", twoPieces(), QByteArray(oneSection).replace("INTERLOCK=\"0\"",
                                                             "INTERLOCK=\"0,5\"")),
         QStringLiteral("The SECTIONS element's INTERLOCK \"0,5\" is not a number")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, c.xml));
        const Ended ended = run({QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, 1) << qPrintable(ended.output);
        EXPECT_EQ(ended.output.count(c.says), 1) << qPrintable(ended.output);
        EXPECT_FALSE(ended.output.contains(QLatin1String("fits across the fabric")))
            << qPrintable(ended.output);
        EXPECT_FALSE(ended.output.contains(QLatin1String("initialize data struct failed.")))
            << qPrintable(ended.output);
        EXPECT_FALSE(ended.output.contains(QLatin1String("empty or not a number")))
            << qPrintable(ended.output);
        EXPECT_FALSE(QFile::exists(resultPath));
    }
}

// What the reading of the sections leaves out or reads otherwise than written is said once, and
// the job runs.
TEST_F(Program, SectionsReadOtherwiseThanWrittenAreNamed)
{
    install(QStringLiteral("LumTivora.so"));
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\nrun.end 0\n"));
    const auto section = [](int rank, const char *from, const char *to) {
        return "<SECTION><RANG>" + QByteArray::number(rank) + "</RANG><ZONE FROM=\"" + from +
               "\" TO=\"" + to + "\"/></SECTION>";
    };
    const QByteArray across = "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\">";
    const struct {
        const char *name;
        QByteArray sections;
        QString says; // empty: nothing is said
    } cases[] = {
        {"a zone written backwards", across + section(1, "0", "75") + section(2, "150", "75") +
                                         "</SECTIONS>",
         QStringLiteral("Section 2 (RANG 2) has its ZONE backwards, FROM 150 TO 75: it is read "
                        "as the zone from 75 to 150.")},
        {"zones in order", across + section(1, "0", "75") + section(2, "75", "150") + "</SECTIONS>",
         QString()},
        {"two sections of one rank", across + section(1, "0", "75") + section(1, "0", "150") +
                                         "</SECTIONS>",
         QStringLiteral("Two SECTION elements have RANG 1: the later one counts, the earlier "
                        "one is ignored.")},
        {"no interlock", "<SECTIONS VERTICAL=\"TRUE\">" + section(1, "0", "75") +
                             section(2, "75", "150") + "</SECTIONS>",
         QStringLiteral("2 SECTION element(s) in SECTIONS without INTERLOCK are left out: "
                        "sections need an INTERLOCK (0 for none).")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resultPath);
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, job("", twoPieces(), c.sections)));
        const Ended ended = run({QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
        EXPECT_TRUE(QFile::exists(resultPath));
        if (c.says.isEmpty()) {
            EXPECT_FALSE(ended.output.contains(QLatin1String("SECTION"))) << qPrintable(ended.output);
            EXPECT_FALSE(ended.output.contains(QLatin1String("Section"))) << qPrintable(ended.output);
        } else {
            EXPECT_EQ(ended.output.count(c.says), 1) << qPrintable(ended.output);
        }
    }
}

// The engine names a piece by its row; the user reads the job's POLYGON ID. With job ids that do
// not start at 0 or 1 (STENCIL IDs 11-13, POLYGON IDs 40-42), the engine's refusal of the import
// (a text the program passes on) and a line the engine writes to standard error during its run
// name the job's pieces, and no engine text names a stencil by its row.
TEST_F(Program, EngineTextsNameTheJobsPieces)
{
    install(QStringLiteral("LumTivora.so"));
    QByteArray stencils;
    for (int k = 0; k < 3; k++)
        stencils += stencil(11 + k, polygon(40 + k, kRectangle, 4));
    ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, job("", stencils)));
    const struct {
        const char *name;
        QString script;
        int status;
        QString says;
    } cases[] = {
        {"the grown outline refused",
         QStringLiteral("end_import 3\nget_error_text.text The import could not be prepared: the "
                        "outline of stencil 2 (geometric shape 2) has 34355 points once grown and "
                        "thinned, more than the 32767 a piece may have: fewer points on the "
                        "outline would bring it under, and so may a larger gap (offset), which "
                        "smooths detail finer than itself.\n"),
         1, QStringLiteral("the outline of piece 42 has 34355 points once grown and thinned, more "
                           "than the 32767 a piece may have: fewer points on the outline would "
                           "bring it under")},
        {"the time limit passed during the first layout",
         QStringLiteral("run.say qrv: time limit of 0.100 s passed before the first layout is "
                        "ready (0 pieces laid so far, working out the pairs of stencil 1); the run "
                        "ends once it is\nrun.report.1 0 1000 50 0:0 1:0 2:0\nrun.end 0\n"),
         0,
         QStringLiteral("(0 pieces laid so far, working out the pairs of piece 41); the run "
                        "ends once it is\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answers(c.script);
        const Ended ended = run({QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, c.status) << qPrintable(ended.output);
        EXPECT_TRUE(ended.output.contains(c.says)) << qPrintable(ended.output);
        EXPECT_FALSE(ended.output.contains(QRegularExpression(QStringLiteral("stencil [0-9]"))))
            << qPrintable(ended.output);
    }
}

// A piece of a section along the fabric that fits its section in none of its orientations is
// still laid (outside it) and named; turned, it fits its section and is laid inside it without
// a word.
TEST_F(Program, APieceWiderThanItsSectionIsLaidAndNamed)
{
    install(QStringLiteral("LumTivora.so"), QRV_ENGINE_PATH);
    const QString named = QStringLiteral(
        "Piece 0 fits across none of its sections in any of its allowed orientations: it is at "
        "least 25 cm wide, and its widest section is 20 cm wide. It is laid outside its "
        "sections.");
    struct Case {
        const char *name;
        QByteArray rotate, sectionEnd;
        bool named;
    } cases[] = {
        {"no turn", "0", "20", true},
        {"quarter turns", "90", "21", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(resultPath);
        const QByteArray sections = "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\">"
                                    "<SECTION><RANG>1</RANG><ZONE FROM=\"0\" TO=\"" +
                                    c.sectionEnd +
                                    "\"/></SECTION><SECTION><RANG>2</RANG><ZONE FROM=\"" +
                                    c.sectionEnd + "\" TO=\"150\"/></SECTION></SECTIONS>";
        const QByteArray piece =
            stencil(1, polygon(0, "M 0 0 L 20 0 L 20 25 L 0 25 Z", 4,
                               "<ROTATE>" + c.rotate + "</ROTATE><SECTION_ID>1</SECTION_ID>"));
        QByteArray xml = job("", piece, sections);
        xml.replace("<TIME_LIMIT>60</TIME_LIMIT>", "<TIME_LIMIT>2</TIME_LIMIT>");
        ASSERT_NO_FATAL_FAILURE(writeFile(jobPath, xml));
        const Ended ended = run({QStringLiteral("-f"), jobPath});
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
        EXPECT_EQ(ended.output.contains(named), c.named) << qPrintable(ended.output);
        ASSERT_EQ(placedFlags(), QStringList{QStringLiteral("TRUE")});
        QFile file(resultPath);
        QDomDocument document;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly) && document.setContent(&file));
        const QDomElement instance =
            document.elementsByTagName(QStringLiteral("INSTANCE")).at(0).toElement();
        const double angle = instance.firstChildElement(QStringLiteral("ANGLE")).text().toDouble();
        const double y = instance.firstChildElement(QStringLiteral("TRANSLATION"))
                             .firstChildElement(QStringLiteral("Y"))
                             .text()
                             .toDouble();
        // The outline's corners turned counter-clockwise by the angle, then moved.
        const double a = angle * M_PI / 180.0;
        double low = 1e18, high = -1e18;
        for (const auto &q : {std::pair<double, double>{0, 0}, {20, 0}, {20, 25}, {0, 25}}) {
            const double across = y + q.first * std::sin(a) + q.second * std::cos(a);
            low = std::min(low, across);
            high = std::max(high, across);
        }
        const bool inside = low >= -0.01 && high <= c.sectionEnd.toDouble() + 0.01;
        EXPECT_EQ(inside, !c.named)
            << "at " << angle << " degrees from y " << low << " to " << high;
    }
}

TEST_F(Program, WithoutAPrivateFolderTheJobRunsWithoutAChannel)
{
    install(QStringLiteral("LumTivora.so"));
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\nrun.end 0\n"));
    // A runtime folder open to others is refused, and the temporary folder is a file.
    QDir(work.path()).mkdir(QStringLiteral("open"));
    QFile::setPermissions(work.filePath(QStringLiteral("open")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::WriteOther | QFileDevice::ExeOther);
    installText(QStringLiteral("not-a-folder"), "");
    overrides.insert(QStringLiteral("XDG_RUNTIME_DIR"), work.filePath(QStringLiteral("open")));
    overrides.insert(QStringLiteral("TMPDIR"), pathOf(QStringLiteral("not-a-folder")));

    const Ended ended = run({QStringLiteral("-f"), jobPath});
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
    EXPECT_TRUE(ended.output.contains(QLatin1String("no channel"))) << qPrintable(ended.output);
    EXPECT_EQ(placedFlags(), (QStringList{QStringLiteral("TRUE"), QStringLiteral("TRUE")}));
}

TEST_F(Program, TheUpdaterAndTheLanguage)
{
    install(QStringLiteral("LumTivora.so"));
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\nrun.end 0\n"));
    struct Case {
        const char *name;
        QStringList options;
        QString locale;
        QString updaterLanguage;
        QString stored;
    } cases[] = {
        // A locale name is remembered and handed on.
        {"-l fr", {QStringLiteral("-l"), QStringLiteral("fr")}, QStringLiteral("en_US"),
         QStringLiteral("fr"), QStringLiteral("fr")},
        // Without -l the language is the locale's language in English, which names no locale:
        // it is handed on but not stored, and the remembered choice stays.
        {"no -l", {}, QStringLiteral("de_DE"), QStringLiteral("German"), QStringLiteral("fr")},
        {"-l at the end", {QStringLiteral("-l")}, QStringLiteral("en_US"),
         QStringLiteral("English"), QStringLiteral("fr")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(updaterLog);
        QFile::remove(resultPath);
        language = c.locale;
        const Ended ended = run(QStringList{QStringLiteral("-f"), jobPath} + c.options);
        ASSERT_TRUE(ended.finished);
        EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
        EXPECT_EQ(placedFlags(), (QStringList{QStringLiteral("TRUE"), QStringLiteral("TRUE")}));
        const QStringList arguments = updaterArguments();
        ASSERT_EQ(arguments.size(), 6) << qPrintable(arguments.join(QLatin1Char('\n')));
        EXPECT_EQ(arguments[0], QLatin1Char('[') + pathOf(QStringLiteral("LumTivora")) + QLatin1Char(']'));
        EXPECT_EQ(arguments[1], QStringLiteral("[Tivora]"));
        EXPECT_EQ(arguments[2], QStringLiteral("[60]"));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\[\\d{6}\\]$")).match(arguments[3]).hasMatch())
            << qPrintable(arguments[3]);
        EXPECT_EQ(arguments[4], QStringLiteral("[]"));
        EXPECT_EQ(arguments[5], QLatin1Char('[') + c.updaterLanguage + QLatin1Char(']'));
        EXPECT_EQ(storedLanguage(), c.stored);
    }
}

TEST_F(Program, ACloseRequestStopsTheRunningInstance)
{
    install(QStringLiteral("LumTivora.so"));
    // One layout, then the engine waits to be stopped.
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\n"));
    QProcess running;
    start(running, {QStringLiteral("-f"), jobPath});
    QElapsedTimer clock;
    clock.start();
    // Its channel is open before its run starts.
    while (!calls().contains(QStringLiteral("word(6, report 1)")) && !clock.hasExpired(kPatienceMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(calls().contains(QStringLiteral("word(6, report 1)")))
        << qPrintable(QString::fromLocal8Bit(running.readAllStandardError()));

    const Ended closing = run({QStringLiteral("close_all:by the CAD")});
    ASSERT_TRUE(closing.finished);
    EXPECT_EQ(closing.status, 0) << qPrintable(closing.output);
    EXPECT_TRUE(closing.output.contains(QLatin1String("Lum Tivora is currently running.")))
        << qPrintable(closing.output);

    const Ended ended = wait(running);
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
    EXPECT_TRUE(calls().contains(QStringLiteral("stop_nesting()")));
    EXPECT_EQ(placedFlags(), (QStringList{QStringLiteral("TRUE"), QStringLiteral("TRUE")}));
    EXPECT_TRUE(ended.output.contains(
        QLatin1String("The run was stopped by a close_all request: the result file holds the "
                      "best layout found until then.")))
        << qPrintable(ended.output);

    // Nothing runs any more.
    EXPECT_EQ(run({QStringLiteral("close_all:again")}).status, 0);
}

// Every running instance is asked to close, not only the one that came first: the request ends
// once all of them have ended, and with status 3 when one is still running after the patience.
// A run killed without a word counts as running no more.
TEST_F(Program, ACloseRequestStopsEveryRunningInstance)
{
    install(QStringLiteral("LumTivora.so"));
    const QString layout = QStringLiteral("run.report.1 0 1000 50 0:0 1:0\n");
    // A run nobody stops would outlast every wait below.
    QByteArray xml = job("", twoPieces());
    xml.replace("<TIME_LIMIT>60</TIME_LIMIT>", "<TIME_LIMIT>3600</TIME_LIMIT>");
    const struct {
        const char *name;
        int runs;
        int stubborn; // the run whose engine ignores the stop; -1: none
        int killed;   // the run killed before the request; -1: none
        int status;
    } cases[] = {
        {"two runs", 2, -1, -1, 0},
        {"three runs", 3, -1, -1, 0},
        {"a killed run before a running one", 2, -1, 0, 0},
        {"three runs, one that does not end", 3, 1, -1, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList logs;
        for (int i = 0; i < c.runs; i++) {
            const QString stem = work.filePath(QStringLiteral("run%1").arg(i));
            const QString job = stem + QStringLiteral(".xml");
            logs << stem + QStringLiteral(".log");
            QFile::remove(logs.last());
            ASSERT_NO_FATAL_FAILURE(writeFile(job, xml));
            ASSERT_NO_FATAL_FAILURE(writeFile(
                stem + QStringLiteral(".txt"),
                (i == c.stubborn ? QStringLiteral("run.ignore_stop 1\n") + layout : layout).toUtf8()));
            overrides.insert(QStringLiteral("QRV_STANDIN_SCRIPT"), stem + QStringLiteral(".txt"));
            overrides.insert(QStringLiteral("QRV_STANDIN_LOG"), logs.last());
            runs.push_back(std::make_unique<QProcess>());
            start(*runs.back(), {QStringLiteral("-f"), job});
            // One after the other, so that the first holds the shared channel.
            QElapsedTimer clock;
            clock.start();
            while (!logged(logs.last(), QStringLiteral("word(6, report 1)")) &&
                   !clock.hasExpired(kPatienceMs))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(logged(logs.last(), QStringLiteral("word(6, report 1)")))
                << qPrintable(QString::fromLocal8Bit(runs.back()->readAllStandardError()));
        }
        overrides.clear();
        if (c.killed >= 0) {
            runs[c.killed]->kill();
            ASSERT_TRUE(runs[c.killed]->waitForFinished(kPatienceMs));
        }
        if (c.stubborn >= 0)
            overrides.insert(QStringLiteral("LUMTIVORA_CLOSE_ALL_PATIENCE_MS"),
                             QStringLiteral("5000"));
        const Ended closing = run({QStringLiteral("close_all:by the CAD")});
        overrides.clear();
        ASSERT_TRUE(closing.finished);
        EXPECT_EQ(closing.status, c.status) << qPrintable(closing.output);
        EXPECT_EQ(closing.output.count(QLatin1String("Lum Tivora is currently running.")), 1)
            << qPrintable(closing.output);

        for (int i = 0; i < c.runs; i++) {
            SCOPED_TRACE(i);
            if (i == c.killed)
                continue;
            if (i == c.stubborn) {
                runs[i]->kill();
                runs[i]->waitForFinished(kPatienceMs);
                continue;
            }
            const Ended ended = wait(*runs[i]);
            ASSERT_TRUE(ended.finished);
            EXPECT_EQ(ended.status, 0) << qPrintable(ended.output);
            EXPECT_TRUE(logged(logs[i], QStringLiteral("stop_nesting()")));
        }
        // Nothing runs any more, and the killed run's files are gone.
        EXPECT_EQ(run({QStringLiteral("close_all:again")}).status, 0);
        const QStringList left =
            QDir(work.filePath(QStringLiteral("runtime"))).entryList(QDir::System | QDir::Files);
        EXPECT_EQ(left.filter(QRegularExpression(QStringLiteral("_\\d+(\\.lock)?$"))), QStringList())
            << qPrintable(left.join(QLatin1Char(' ')));
    }
}

TEST_F(Program, AnEngineThatIgnoresTheStopIsLeftAfterTheGuard)
{
    install(QStringLiteral("LumTivora.so"));
    // The engine finds no layout and never ends its run, not even when asked to.
    answers(QStringLiteral("run.ignore_stop 1\n"));
    QProcess running;
    start(running, {QStringLiteral("-f"), jobPath});
    QElapsedTimer clock;
    clock.start();
    while (!calls().contains(QStringLiteral("word(0)")) && !clock.hasExpired(kPatienceMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(calls().contains(QStringLiteral("word(0)")))
        << qPrintable(QString::fromLocal8Bit(running.readAllStandardError()));

    // The close request repeats its message until the instance is gone: only the first one
    // asks the engine to stop, and the stop's guard ends the instance with the status of its
    // run.
    const Ended closing = run({QStringLiteral("close_all:by the CAD")});
    ASSERT_TRUE(closing.finished);
    EXPECT_EQ(closing.status, 0) << qPrintable(closing.output);

    const Ended ended = wait(running);
    ASSERT_TRUE(ended.finished);
    EXPECT_EQ(ended.status, 2) << qPrintable(ended.output);
    // Close messages came in until the instance was gone; the guard's quit closes the window,
    // which may ask once more.
    const qsizetype stops = calls().filter(QStringLiteral("stop_nesting")).size();
    EXPECT_GE(stops, 1);
    EXPECT_LE(stops, 2) << qPrintable(calls().join(QLatin1Char('\n')));
    EXPECT_FALSE(calls().contains(QStringLiteral("word(7)")));
    // The engine's thread still ran: the process ended without releasing the engine.
    EXPECT_TRUE(calls().filter(QStringLiteral("deinit_engine")).isEmpty());
    EXPECT_FALSE(QFile::exists(resultPath));
}

} // namespace
