// The driver's run in-process: start() and its failures, and the layouts the engine reports
// through the result callback, read into the model and written to the result file.

#include <QDir>

#include "RunFixture.h"

using QRV::OstivaMarker;
using QRV::RunOutcome;

namespace {

// Every placement of a report placed on the marker, length 1000 at 50 %.
const QString kReport = QStringLiteral("get_result_summary.length 1000\n"
                                       "get_result_summary.efficiency 50\n"
                                       "get_result_placement.placed 1\n"
                                       "get_result_placement.fixed 1\n");

class RunResults : public RunTest
{
protected:
    // Starts the run of a job; the stand-in runs no thread, the test reports the layouts.
    void startRun(const QByteArray &xml)
    {
        makeDriver(xml);
        driver->start();
        // A start that failed would end the run or show a box, so these two checks make sure that
        // the expectations after startRun() concern a run that is still going.
        ASSERT_EQ(finishedCount, 0);
        ASSERT_TRUE(shownBoxes().empty());
        callWord = callWordOfBoundEngine();
        ASSERT_NE(callWord, nullptr);
    }

    // Reports a layout as the engine's nesting thread would.
    void report(const QString &script)
    {
        answers(script);
        static int best = 0;
        ASSERT_EQ(callWord(6, &best), 1);
    }

    CallWord callWord = nullptr;
};

// Each case runs a whole job and compares only the named fields of the first piece. Engine
// coordinates are ten-thousandths of the job's unit, and X and Y in the file are the move away
// from the job's own position: 125000 is 12.5, which for the fixed piece at 12.5 gives X 0, while
// 150000 for a piece at the origin gives 15.
TEST_F(RunResults, PlacementsBecomeTheResultFile)
{
    const QByteArray tubular = "<SPREAD>TUBULAR</SPREAD>";
    struct Case {
        const char *name;
        QByteArray spread;
        QByteArray pieceMore;
        QString script;
        // Worked numbers for the job's mirror: in x about 30 the origin moves by 60, so 15 becomes
        // 75. The engine's first flip turns that shift round, giving 15 - 60 = -45. Mirrored in y
        // about 20 the shift is 40 in y, which a quarter turn carries to -40 in x, giving 15 - 40
        // = -25.
        std::vector<std::pair<const char *, const char *>> expected;
    } cases[] = {
        {"first flip without a fold",
         "",
         "",
         "get_result_placement.flip_a 1",
         {{"FLIP", "2"}, {"TUBULAR", "0"}, {"PLACED", "TRUE"}}},
        {"second flip without a fold", "", "", "get_result_placement.flip_b 1", {{"FLIP", "1"}}},
        // A half on a fold at the top lies mirrored in y, or turned by a half turn, which puts
        // its fold line at the top as well: the fold code is its mirror alone.
        {"book fold from the top, second instance mirrored",
         "<SPREAD>BOOKFOLD_TOP</SPREAD>",
         "",
         "get_result_stencil.instance 1\nget_result_placement.flip_b 1",
         {{"TUBULAR", "1"}, {"FLIP", "0"}}},
        {"book fold from the top, second instance turned",
         "<SPREAD>BOOKFOLD_TOP</SPREAD>",
         "",
         "get_result_stencil.instance 1\nget_result_placement.angle 180",
         {{"TUBULAR", "3"}, {"ANGLE", "180"}}},
        {"tubular, second instance, second flip 0",
         tubular,
         "",
         "get_result_stencil.instance 1",
         {{"TUBULAR", "3"}}},
        {"tubular, second instance, both flips",
         tubular,
         "",
         "get_result_stencil.instance 1\nget_result_placement.flip_a 1\n"
         "get_result_placement.flip_b 1",
         {{"TUBULAR", "1"}, {"FLIP", "2"}}},
        // The whole piece lies mirrored: a fold spread changes nothing about that.
        {"tubular, first instance, second flip",
         tubular,
         "",
         "get_result_placement.flip_b 1",
         {{"TUBULAR", "0"}, {"FLIP", "1"}}},
        {"fixed piece kept where the job put it",
         "",
         "<FIXPOSITION>TRUE</FIXPOSITION><POSITION X=\"12.5\" Y=\"3\"/>",
         "get_result_placement.x 125000\nget_result_placement.y 30000",
         {{"X", "0.0000000000"}, {"Y", "0.0000000000"}, {"PLACED", "TRUE"}}},
        {"free piece moved from the origin",
         "",
         "",
         "get_result_placement.x 150000\nget_result_placement.y 20000",
         {{"X", "15.0000000000"}, {"Y", "2.0000000000"}}},
        // The job's own mirror of the 60 x 40 rectangle is about its middle (30, 20): the
        // outline's origin moves by twice the middle, which the engine's flips and turn carry.
        {"the job's mirror in x with no flip of the engine",
         "",
         "<FLIPED>2</FLIPED>",
         "get_result_placement.x 150000\nget_result_placement.y 20000",
         {{"FLIP", "2"}, {"X", "75.0000000000"}, {"Y", "2.0000000000"}}},
        {"the job's mirror in x undone by the engine's flip",
         "",
         "<FLIPED>2</FLIPED>",
         "get_result_placement.x 150000\nget_result_placement.y 20000\n"
         "get_result_placement.flip_a 1",
         {{"FLIP", "0"}, {"X", "-45.0000000000"}, {"Y", "2.0000000000"}}},
        {"the job's mirror in y turned a quarter",
         "",
         "<FLIPED>1</FLIPED>",
         "get_result_placement.x 150000\nget_result_placement.y 20000\n"
         "get_result_placement.angle 90",
         {{"FLIP", "1"}, {"ANGLE", "90"}, {"X", "-25.0000000000"}, {"Y", "2.0000000000"}}},
        {"placed but not fixed", "", "", "get_result_placement.fixed 0", {{"PLACED", "FALSE"}}},
        {"tilted placement keeps the angle as read",
         "",
         "",
         "get_result_placement.angle 93.5\nget_result_placement.extra_angle 3.5",
         {{"ANGLE", "93.5"}}},
        {"not placed keeps the job's angle and flip",
         "",
         "<ANGLE>90</ANGLE><FLIPED>2</FLIPED>",
         "get_result_placement.placed 0\nget_result_placement.angle 45",
         {{"PLACED", "FALSE"}, {"ANGLE", "90"}, {"FLIP", "2"}}},
        {"failed reading keeps the job's angle",
         "",
         "<ANGLE>90</ANGLE>",
         "get_result_placement 4\nget_result_placement.angle 45",
         {{"PLACED", "FALSE"}, {"ANGLE", "90"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the script first, so that the answers of the case before do not act on this
        // start.
        answers(QString());
        startRun(job(c.spread, twoPieces(c.pieceMore)));
        // The case's lines come after kReport because a later line wins:
        // "get_result_placement.fixed 0" replaces the 1 given there.
        report(kReport + c.script + QLatin1Char('\n'));
        const QMap<QString, QString> shape = resultInstance(0);
        // An empty map would make every field below fail with an empty value; stopping here shows
        // that the instance itself is absent.
        ASSERT_FALSE(shape.isEmpty());
        for (const auto &[field, value] : c.expected)
            EXPECT_EQ(shape.value(QLatin1String(field)), QLatin1String(value)) << field;
        // Holds for the unplaced and the failed readings as well: the file is written with the
        // job's own values for such a piece.
        EXPECT_EQ(driver->outcome(), RunOutcome::Saved);
    }
}

TEST_F(RunResults, ReportsWithoutALayoutWriteNothing)
{
    startRun(job("", twoPieces()));

    // The appended length 0 beats the 1000 of kReport. The efficiency stays 50, so it is the
    // length alone that marks the report as one without a layout.
    report(kReport + QStringLiteral("get_result_summary.length 0\n"));
    EXPECT_FALSE(QFile::exists(resultPath()));
    EXPECT_FALSE(driver->newSolutionPending());
    EXPECT_EQ(driver->outcome(), RunOutcome::NoResultSaved);

    report(kReport);
    EXPECT_TRUE(QFile::exists(resultPath()));
    EXPECT_TRUE(driver->newSolutionPending());
    EXPECT_EQ(driver->bestLength(), 1000);
    EXPECT_EQ(driver->bestEfficiency(), 50.0);

    // A summary the engine could not give leaves the best known so far.
    QFile::remove(resultPath());
    report(kReport + QStringLiteral("get_result_summary 4\n"));
    EXPECT_FALSE(QFile::exists(resultPath()));
    EXPECT_EQ(driver->bestLength(), 1000);
    EXPECT_EQ(driver->bestEfficiency(), 50.0);
}

TEST_F(RunResults, AFailingRowEndsTheReadingAndTheFileIsStillWritten)
{
    // Three pieces, so that there is a row before the failing one, the failing row 1 itself, and a
    // row 2 that must no longer be asked for.
    startRun(job("", twoPieces() + stencil(3, polygon(2, kTriangle, 3))));
    // Drops the calls of the start, so that the loop below looks only at what the report caused.
    forgetCalls();
    report(kReport + QStringLiteral("get_result_stencil.code.1 4\n"));

    EXPECT_EQ(resultInstance(0).value(QStringLiteral("PLACED")), QStringLiteral("TRUE"));
    EXPECT_EQ(resultInstance(1).value(QStringLiteral("PLACED")), QStringLiteral("FALSE"));
    EXPECT_EQ(resultInstance(2).value(QStringLiteral("PLACED")), QStringLiteral("FALSE"));
    for (const QString &call : calls()) {
        EXPECT_FALSE(call.startsWith(QLatin1String("get_result_stencil(result, 2)")))
            << call.toStdString();
        EXPECT_FALSE(call.startsWith(QLatin1String("get_result_placement(result, 1,")))
            << call.toStdString();
    }
}

TEST_F(RunResults, OutcomeFollowsTheLastWrite)
{
    startRun(job("", twoPieces()));
    EXPECT_EQ(driver->outcome(), RunOutcome::NoResultSaved) << "running, nothing reported";

    report(kReport);
    EXPECT_EQ(driver->outcome(), RunOutcome::Saved);

    // A folder where the result file goes: the layout is not saved, the run goes on.
    ASSERT_TRUE(QFile::remove(resultPath()));
    // A folder of the same name makes the writing fail whatever rights the test runs with.
    ASSERT_TRUE(QDir().mkdir(resultPath()));
    report(kReport);
    EXPECT_EQ(driver->outcome(), RunOutcome::NoResultSaved);
    EXPECT_TRUE(driver->newSolutionPending());
    EXPECT_TRUE(QFileInfo(resultPath()).isDir());

    // Removing the folder works only while it is empty, so this also shows that the failed write
    // left nothing inside it.
    ASSERT_TRUE(QDir().rmdir(resultPath()));
    report(kReport);
    EXPECT_EQ(driver->outcome(), RunOutcome::Saved);
    EXPECT_EQ(finishedCount, 0);
}

// The cases fail at successive steps: binding the library, its version, the import, the presets,
// the start, and a job that cannot be used. The last two end the run without a box.
TEST_F(RunResults, EveryFailedStartEndsTheRunOnce)
{
    const QString noEngine = QStringLiteral("Execute tivoraer failed!");
    struct Case {
        const char *name;
        bool removeEngine;
        QString script;
        QByteArray job;
        bool box;
        QString text; // the exact text, or one it holds when it starts with '~'
    } cases[] = {
        {"no engine", true, QString(), job("", twoPieces()), true, noEngine},
        {"engine of interface version 73", false,
         QStringLiteral("get_interface_version.version 73"), job("", twoPieces()), true, noEngine},
        {"refused import", false, QStringLiteral("end_import 3\nget_error_text.text Width missing"),
         job("", twoPieces()), true, QStringLiteral("~Width missing")},
        {"refused presets", false, QStringLiteral("set_result_stencil_free 2"),
         job("", twoPieces()), true, QString()},
        {"refused start", false,
         QStringLiteral("start_nesting_timed 1\nget_error_text.text No error."),
         job("", twoPieces()), true, QString()},
        {"unreadable job", false, QString(), "this is no marker job", false, QString()},
        {"job without pieces", false, QString(), job("", ""), false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lets go of the engine before its file or its answers change; a copy still bound from the
        // case before could otherwise serve this start.
        holder()->release();
        shownBoxes().clear();
        // The first case deletes the library and the next one puts it back, so the cases do not
        // depend on their order.
        if (c.removeEngine)
            QFile::remove(pathOf(QStringLiteral("LumTivora.so")));
        else if (!QFile::exists(pathOf(QStringLiteral("LumTivora.so"))))
            install(QStringLiteral("LumTivora.so"));
        answers(c.script);
        finishedCount = 0;
        makeDriver(c.job);
        driver->start();

        EXPECT_EQ(finishedCount, 1);
        EXPECT_EQ(driver->outcome(), RunOutcome::NotRun);
        // Fatal on purpose: front() below must not be called on an empty list.
        ASSERT_EQ(shownBoxes().size(), c.box ? 1u : 0u);
        if (!c.box)
            continue;
        const ShownBox &box = shownBoxes().front();
        EXPECT_EQ(box.title, QStringLiteral("Error"));
        if (c.text.startsWith(QLatin1Char('~')))
            EXPECT_TRUE(box.text.contains(c.text.mid(1))) << box.text.toStdString();
        else if (!c.text.isEmpty())
            EXPECT_EQ(box.text, c.text);
        else // the step alone: the engine had nothing to add
            EXPECT_TRUE(!box.text.isEmpty() && !box.text.contains(QLatin1String("No error.")) &&
                        !box.text.contains(QLatin1Char('\n')))
                << box.text.toStdString();
    }
}

TEST_F(RunResults, StopAsksABoundEngineAndEndsARunWithoutOne)
{
    startRun(job("", twoPieces()));
    // The log is compared as a whole below, so the calls of the start have to go first.
    forgetCalls();
    driver->stop();
    EXPECT_EQ(calls(), QStringList{QStringLiteral("stop_nesting()")});
    EXPECT_EQ(finishedCount, 0) << "the engine ends the run through its stop callback";

    // With the engine released there is no stop callback to wait for, so stop() has to report the
    // end itself.
    holder()->release();
    driver->stop();
    EXPECT_EQ(finishedCount, 1);
}

TEST(WarningBox, WithoutAWindowTheTextGoesToStandardErrorAndNothingWaits)
{
    // Without a handler the box takes its default way. The previous handler is kept and put back,
    // since other tests in the program collect boxes through it.
    const QRV::WarningBoxHandler previous = QRV::setWarningBoxHandler(nullptr);
    testing::internal::CaptureStderr();
    QRV::showWarningBox(QStringLiteral("Error"), QStringLiteral("Execute tivoraer failed!"));
    const std::string written = testing::internal::GetCapturedStderr();
    QRV::setWarningBoxHandler(previous);
    EXPECT_NE(written.find("Execute tivoraer failed!"), std::string::npos) << written;
}

} // namespace
