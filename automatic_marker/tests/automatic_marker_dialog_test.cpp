// The progress window against a driver whose engine is the recording stand-in, on a widget
// application of its own; the process end is replaced by a recorder.

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Dialogs/AutomaticMarkerDialog.h"
#include "LumIPC.h"
#include "MarkerJobs.h"
#include "OstivaMarker.h"
#include "StandinFixture.h"
#include "WarningBox.h"

namespace {

using QRV::AutomaticMarkerDialog;

// One widget application for the whole program, on the offscreen platform unless the caller
// chose another.
class WidgetApplication : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        app->setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app.reset(); }

private:
    int argc = 1;
    char name[32] = "automatic_marker_dialog_test";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

const ::testing::Environment *const widgetApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication);

std::vector<int> g_endStatuses;
std::vector<bool> g_boundAtEnd; // whether an engine was still bound when the process ended
// whether the engine's nesting thread had not yet announced its own end when the process ended
std::vector<bool> g_threadRunningAtEnd;
// whether the stand-in had already called word 8 when the process ended (asked when set)
std::function<bool()> g_word8AtEnd;
std::vector<bool> g_word8SeenAtEnd;
void recordProcessEnd(int status)
{
    g_endStatuses.push_back(status);
    g_boundAtEnd.push_back(QRV::EngineHolder::instance()->isBound());
    g_word8SeenAtEnd.push_back(g_word8AtEnd && g_word8AtEnd());
    const QRV::OstivaMarker *driver = QRV::OstivaMarker::current();
    g_threadRunningAtEnd.push_back(g_boundAtEnd.back() && driver != nullptr &&
                                   driver->engineThreadRunning());
}

std::vector<QString> g_boxes;
void recordBox(const QString &, const QString &text)
{
    g_boxes.push_back(text);
}

// Runs the event loop until the condition holds or a generous deadline passes.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 20000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(ProgressWindowTime, MessageForTheSecondsLeft)
{
    const struct {
        quint64 remaining;
        const char *message;
    } cases[] = {
        {3725, "Time Remaining: 1 Hr 2 Min "},
        {3600, "Time Remaining: 1 Hr 0 Min "},
        {3599, "Time Remaining: 59 Min 59 Sec\t\t"},
        {59, "Time Remaining: 0 Min 59 Sec\t\t"},
        {60, "Time Remaining: 1 Min 0 Sec\t\t"},
        {1, "Time Remaining: 0 Min 1 Sec\t\t"},
        {0, "Stopping Lum Tivora..."},
        {std::numeric_limits<quint64>::max(), "Time Remaining: 5124095576030431 Hr 0 Min "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AutomaticMarkerDialog::timeRemainingMessage(c.remaining),
                  QString::fromLatin1(c.message))
            << c.remaining;
}

TEST(ProgressWindowTime, SecondsLeftNeverGoBelowZeroOrWrap)
{
    const double inf = std::numeric_limits<double>::infinity();
    const quint64 most = std::numeric_limits<quint64>::max();
    const struct {
        double limit;
        qint64 elapsed;
        quint64 remaining;
    } cases[] = {
        {6000, 0, 6000},   {6000, 5999, 1},   {6000, 6000, 0},  {6000, 7000, 0},
        {10.9, 3, 7},      {0, 0, 0},         {-5, 0, 0},       {std::nan(""), 0, 0},
        {1e300, 0, most},  {inf, 12, most},   {-inf, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AutomaticMarkerDialog::remainingSeconds(c.limit, c.elapsed), c.remaining)
            << c.limit << " - " << c.elapsed;
}

TEST(ProgressWindowEnd, StatusOfEachOutcome)
{
    EXPECT_EQ(QRV::runExitStatus(QRV::RunOutcome::Saved), 0);
    EXPECT_EQ(QRV::runExitStatus(QRV::RunOutcome::NotRun), 1);
    EXPECT_EQ(QRV::runExitStatus(QRV::RunOutcome::NoResultSaved), 2);
}

// The last line names why nothing was saved, and who stopped a run: the write's failure before a
// stop, a stop before the time limit.
TEST(ProgressWindowEnd, TheLastLineNamesWhyTheRunEnded)
{
    using QRV::RunOutcome;
    using QRV::StopCause;
    const struct {
        RunOutcome outcome;
        StopCause stop;
        bool writeFailed;
        bool limitPassed;
        const char *says; // "": nothing
    } cases[] = {
        {RunOutcome::Saved, StopCause::None, false, true, ""},
        {RunOutcome::Saved, StopCause::Window, false, false,
         "The run was stopped from its window: the result file holds the best layout found until "
         "then."},
        {RunOutcome::Saved, StopCause::CloseRequest, false, true,
         "The run was stopped by a close_all request: the result file holds the best layout "
         "found until then."},
        {RunOutcome::NotRun, StopCause::Window, false, false, ""},
        {RunOutcome::NoResultSaved, StopCause::Window, true, true,
         "No layout was saved: the result file could not be written."},
        {RunOutcome::NoResultSaved, StopCause::CloseRequest, false, true,
         "No layout was saved: the run was stopped by a close_all request before it found one."},
        {RunOutcome::NoResultSaved, StopCause::Window, false, false,
         "No layout was saved: the run was stopped from its window before it found one."},
        {RunOutcome::NoResultSaved, StopCause::None, false, true,
         "No layout was saved: the time limit passed before the run found one."},
        {RunOutcome::NoResultSaved, StopCause::None, false, false,
         "No layout was saved: the run found none that places the pieces."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(QRV::runEndText(c.outcome, c.stop, c.writeFailed, c.limitPassed),
                  QString::fromLatin1(c.says));
    }
}

TEST(ProgressWindowEnd, EndsAtOnceWithBufferedOutputWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static char buffer[256];
            setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            fputs("last words", stderr);
            QRV::setProcessEndHandler(nullptr);
            QRV::endProcess(nullptr);
            fputs(" after the end", stderr);
            fflush(stderr);
        },
        ::testing::ExitedWithCode(1), "last words$");
}

TEST(ProgressWindowForm, WidgetsTitleIconAndFlags)
{
    AutomaticMarkerDialog window;
    EXPECT_EQ(window.objectName(), QStringLiteral("Ostiva"));
    EXPECT_EQ(window.size(), QSize(459, 71));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Lum Tivora"));
    EXPECT_TRUE(window.isWindow());
    // Qt adds the title and the system menu a close button needs; nothing else is offered.
    const Qt::WindowFlags hints = window.windowFlags() & ~Qt::WindowType_Mask &
                                  ~(Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    EXPECT_EQ(hints, Qt::WindowCloseButtonHint);

    EXPECT_TRUE(QFile::exists(QStringLiteral(":/images/Lum Tivora.png")));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(window.windowIcon().availableSizes().isEmpty());

    auto *grid = qobject_cast<QGridLayout *>(window.layout());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->objectName(), QStringLiteral("gridLayout"));
    auto *row = qobject_cast<QHBoxLayout *>(grid->itemAtPosition(0, 0)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->objectName(), QStringLiteral("horizontalLayout"));
    int r = -1, c = -1, rows = 0, columns = 0;
    grid->getItemPosition(grid->indexOf(row), &r, &c, &rows, &columns);
    EXPECT_EQ(QList<int>({r, c, rows, columns}), QList<int>({0, 0, 1, 2}));

    ASSERT_EQ(row->count(), 3);
    auto *message = qobject_cast<QLabel *>(row->itemAt(0)->widget());
    QSpacerItem *spacer = row->itemAt(1)->spacerItem();
    auto *efficiency = qobject_cast<QLabel *>(row->itemAt(2)->widget());
    ASSERT_TRUE(message && spacer && efficiency);
    EXPECT_EQ(message->objectName(), QStringLiteral("labelMessage"));
    EXPECT_TRUE(message->text().isEmpty());
    EXPECT_EQ(spacer->sizeHint(), QSize(13, 20));
    EXPECT_EQ(spacer->expandingDirections(), Qt::Horizontal);
    EXPECT_EQ(efficiency->objectName(), QStringLiteral("labelMessageEff"));
    EXPECT_TRUE(efficiency->text().isEmpty());
    EXPECT_TRUE(efficiency->isHidden());

    auto *bar = qobject_cast<QProgressBar *>(grid->itemAtPosition(1, 0)->widget());
    auto *stop = qobject_cast<QPushButton *>(grid->itemAtPosition(1, 1)->widget());
    ASSERT_TRUE(bar && stop);
    EXPECT_EQ(bar->objectName(), QStringLiteral("progressBar"));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(stop->objectName(), QStringLiteral("pushButtonStop"));
    EXPECT_EQ(stop->text(), QStringLiteral("Stop"));

    EXPECT_FALSE(window.setMarker(nullptr));
}

// A window showing the run of a driver on a small job, the engine being the stand-in.
class ProgressWindow : public StandinEngineTest
{
protected:
    void SetUp() override
    {
        StandinEngineTest::SetUp();
        g_endStatuses.clear();
        g_boundAtEnd.clear();
        g_threadRunningAtEnd.clear();
        g_word8SeenAtEnd.clear();
        g_boxes.clear();
        previousEnd = QRV::setProcessEndHandler(&recordProcessEnd);
        previousBox = QRV::setWarningBoxHandler(&recordBox);
    }

    void TearDown() override
    {
        // The engine's thread is joined before the window and the driver it reports to go.
        holder()->release();
        window.reset();
        driver.reset();
        QRV::setProcessEndHandler(previousEnd);
        QRV::setWarningBoxHandler(previousBox);
        StandinEngineTest::TearDown();
    }

    // Starts the run of the job through the window; the engine runs until it is stopped.
    void startRun(const QByteArray &xml = job("", twoPieces()), const QString &script = {})
    {
        if (!QFile::exists(pathOf(QStringLiteral("LumTivora.so"))))
            install(QStringLiteral("LumTivora.so"));
        answers(script.isEmpty() ? QStringLiteral("run.end -1\n") : script);
        openWindow(xml);
        ASSERT_TRUE(waitFor([this] { return bar()->maximum() == 60; }))
            << "the run did not start";
    }

    void openWindow(const QByteArray &xml)
    {
        const QString path = work.filePath(QStringLiteral("job.xml"));
        ASSERT_NO_FATAL_FAILURE(writeFile(path, xml));
        driver = std::make_unique<QRV::OstivaMarker>(path);
        QRV::OstivaMarker::initialize();
        window = std::make_unique<AutomaticMarkerDialog>();
        window->show();
        ASSERT_TRUE(window->setMarker(driver.get()));
    }

    int stops() const { return calls().filter(QStringLiteral("stop_nesting")).size(); }

    QLabel *label(const char *name) const
    {
        return window->findChild<QLabel *>(QString::fromLatin1(name));
    }
    QProgressBar *bar() const { return window->findChild<QProgressBar *>(); }

    std::unique_ptr<QRV::OstivaMarker> driver;
    std::unique_ptr<AutomaticMarkerDialog> window;
    QRV::ProcessEndHandler previousEnd = nullptr;
    QRV::WarningBoxHandler previousBox = nullptr;
};

enum class StopBy { Button, Escape, CloseButton };

class StopRequest : public ProgressWindow, public ::testing::WithParamInterface<StopBy>
{
};

TEST_P(StopRequest, StopsTheEngineAndTheEndOfTheRunEndsTheProcess)
{
    startRun();
    // No layout yet: the refresh leaves the window as it is.
    window->processOneThing();
    EXPECT_TRUE(label("labelMessage")->text().isEmpty());
    EXPECT_TRUE(g_endStatuses.empty());

    switch (GetParam()) {
    case StopBy::Button:
        window->findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
        break;
    case StopBy::Escape: {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &escape);
        break;
    }
    case StopBy::CloseButton:
        window->close();
        break;
    }
    EXPECT_EQ(stops(), 1);
    EXPECT_EQ(window->isVisible(), GetParam() != StopBy::CloseButton);
    EXPECT_EQ(label("labelMessage")->text(), QStringLiteral("Stopping Lum Tivora..."));

    // The stand-in ends its run on the stop: the first end notice ends the process, with the
    // status of a run that saved nothing.
    ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
    EXPECT_EQ(g_endStatuses.front(), 2);
    EXPECT_FALSE(g_threadRunningAtEnd.front()) << "the engine's thread was left running at the end";
    EXPECT_EQ(driver->stopCause(), QRV::StopCause::Window);
}

// The end of a run (word 7) comes before the nesting thread's own end (word 8). The process
// ends once word 8 has come, without waiting to release the engine; a thread that never says
// so is stopped and joined by the engine's release after a bounded wait.
TEST_F(ProgressWindow, TheProcessEndsOnlyAfterTheEngineThreadHasAnnouncedItsEnd)
{
    // Word 8 comes well within the wait, or never.
    const int wait = 600;
    const int previousWait = QRV::setThreadEndWait(wait);
    const struct {
        const char *threadEnd;
        bool word8AtEnd;
        bool releasedAtEnd;
    } cases[] = {
        {"100", true, false},
        {"-1", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.threadEnd);
        forgetCalls();
        g_word8AtEnd = [this] { return calls().contains(QStringLiteral("word(8)")); };
        startRun(job("", twoPieces()),
                 QStringLiteral("run.thread_end %1\n").arg(QLatin1String(c.threadEnd)));
        window->on_pushButtonStop_clicked();
        ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
        EXPECT_EQ(g_word8SeenAtEnd.front(), c.word8AtEnd) << "the process ended before word 8";
        EXPECT_FALSE(g_threadRunningAtEnd.front());
        EXPECT_EQ(!g_boundAtEnd.front(), c.releasedAtEnd);
        holder()->release();
        // Later notices (word 8, the wait's end) end nothing more.
        waitFor([] { return false; }, wait + 200);
        EXPECT_EQ(g_endStatuses.size(), 1u) << "the process was ended twice";
        g_endStatuses.clear();
        g_boundAtEnd.clear();
        g_threadRunningAtEnd.clear();
        g_word8SeenAtEnd.clear();
    }
    g_word8AtEnd = nullptr;
    QRV::setThreadEndWait(previousWait);
}

std::string stopByName(const ::testing::TestParamInfo<StopBy> &info)
{
    switch (info.param) {
    case StopBy::Button:
        return "Button";
    case StopBy::Escape:
        return "Escape";
    case StopBy::CloseButton:
        return "CloseButton";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Each, StopRequest,
                         ::testing::Values(StopBy::Button, StopBy::Escape, StopBy::CloseButton),
                         stopByName);

TEST_F(ProgressWindow, CloseMessagesStopTheRunOnce)
{
    const struct {
        QStringList messages;
        int stops;
    } cases[] = {
        {{QStringLiteral("close_all:x"), QStringLiteral("close_all:y")}, 1},
        {{QStringLiteral("close_all")}, 1},
        {{QStringLiteral("Close_all"), QStringLiteral("Close_all:x")}, 0},
        {{QStringLiteral(" close_all"), QString(), QStringLiteral("close")}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.messages.join(QLatin1Char('|')).toStdString());
        forgetCalls();
        startRun();
        for (const QString &message : c.messages)
            window->onRecvProcessMsg(message);
        EXPECT_EQ(stops(), c.stops);
        if (c.stops == 0) {
            EXPECT_TRUE(label("labelMessage")->text().isEmpty());
            // Only the user can stop this one now.
            window->on_pushButtonStop_clicked();
            EXPECT_EQ(stops(), 1);
        }
        ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
        holder()->release();
        g_endStatuses.clear();
    }
}

TEST_F(ProgressWindow, TheBarSpansTheWholeSecondsOfTheTimeLimit)
{
    const struct {
        QByteArray limit;
        int maximum;
    } cases[] = {
        {"10.9", 10},
        // Beyond what a bar holds: the bar's largest range, not a wrapped one.
        {"3000000000", std::numeric_limits<int>::max()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit.constData());
        if (!QFile::exists(pathOf(QStringLiteral("LumTivora.so"))))
            install(QStringLiteral("LumTivora.so"));
        answers(QStringLiteral("run.end -1\n"));
        QByteArray xml = job("", twoPieces());
        xml.replace("<TIME_LIMIT>60</TIME_LIMIT>", "<TIME_LIMIT>" + c.limit + "</TIME_LIMIT>");
        openWindow(xml);
        ASSERT_TRUE(waitFor([&] { return bar()->maximum() == c.maximum; }))
            << "the bar's range is 0 to " << bar()->maximum();
        EXPECT_EQ(bar()->minimum(), 0);
        window->on_pushButtonStop_clicked();
        ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
        holder()->release();
        g_endStatuses.clear();
    }
}

TEST_F(ProgressWindow, CloseMessagesFromAnotherInstanceStopTheRunOnce)
{
    startRun();
    const QString id = QStringLiteral("ProgressWindow%1").arg(QCoreApplication::applicationPid());
    QRV::LumIPC server(id, true);
    if (server.serverPath().isEmpty())
        GTEST_SKIP() << "no private folder for the message channel here";
    QObject::connect(&server, &QRV::LumIPC::messageReceived, window.get(),
                     &AutomaticMarkerDialog::onRecvProcessMsg);
    int delivered = 0;
    QObject::connect(&server, &QRV::LumIPC::messageReceived, window.get(),
                     [&delivered](const QString &) { delivered++; });

    // The server accepts on this thread's event loop: it keeps turning while the other
    // instance sends. The channel's waits are stretched: on a loaded machine the greeting can
    // take longer than its few hundred milliseconds.
    QRV::LumIPC::setWaitScale(40);
    std::atomic<bool> done{false};
    bool sent = false;
    std::thread other([&] {
        sent = QRV::LumIPC::sendMessage(id, false, QStringLiteral("close_all:1"), 5000) &&
               QRV::LumIPC::sendMessage(id, false, QStringLiteral("close_all:2"), 5000);
        done = true;
    });
    const bool finished = waitFor([&done] { return done.load(); });
    other.join();
    QRV::LumIPC::setWaitScale(1);
    ASSERT_TRUE(finished && sent);
    ASSERT_TRUE(waitFor([&delivered] { return delivered == 2 && !g_endStatuses.empty(); }));
    EXPECT_EQ(stops(), 1);
}

struct ReportCase {
    const char *name;
    QByteArray sections;
    const char *efficiencyText;
};

// GoogleTest shows the case by its name, not as a dump of its bytes.
void PrintTo(const ReportCase &c, std::ostream *out)
{
    *out << c.name;
}

class LayoutReport : public ProgressWindow, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(LayoutReport, ShowsTimeProgressAndEfficiency)
{
    const QByteArray pieces = GetParam().sections.isEmpty()
                                  ? twoPieces()
                                  : twoPieces("<SECTION_ID>1</SECTION_ID>",
                                              "<SECTION_ID>1</SECTION_ID>");
    startRun(job("", pieces, GetParam().sections), QStringLiteral("run.report.1 0 1000 81.25\n"));

    // The bar counts whole seconds; wait for the first one to be shown.
    ASSERT_TRUE(waitFor([this] { return bar()->value() >= 1; }));
    const int elapsed = bar()->value();
    EXPECT_EQ(label("labelMessage")->text(),
              AutomaticMarkerDialog::timeRemainingMessage(quint64(60 - elapsed)));
    EXPECT_EQ(label("labelMessageEff")->text(), QString::fromLatin1(GetParam().efficiencyText));
    EXPECT_TRUE(label("labelMessageEff")->isHidden());

    window->on_pushButtonStop_clicked();
    EXPECT_EQ(label("labelMessage")->text(), QStringLiteral("Stopping Lum Tivora..."));
    EXPECT_TRUE(label("labelMessageEff")->text().isEmpty());
    // The refresh after a stop keeps saying so.
    window->processOneThing();
    EXPECT_EQ(label("labelMessage")->text(), QStringLiteral("Stopping Lum Tivora..."));

    ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
    EXPECT_EQ(g_endStatuses.front(), 0);
    EXPECT_TRUE(QFile::exists(work.filePath(QStringLiteral("job_Res.xml"))));
}

INSTANTIATE_TEST_SUITE_P(
    Sections, LayoutReport,
    ::testing::Values(
        ReportCase{"None", QByteArray(), "Achieved Efficiency: 81.25%."},
        ReportCase{"Horizontal",
                   "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"FALSE\"><SECTION><RANG>1</RANG>"
                   "<ZONE FROM=\"0\" TO=\"150\"/></SECTION></SECTIONS>",
                   "Combined Efficiency: 81.25%."},
        ReportCase{"Vertical",
                   "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\"><SECTION><RANG>1</RANG>"
                   "<ZONE FROM=\"0\" TO=\"150\"/></SECTION></SECTIONS>",
                   "Achieved Efficiency: 81.25%."}),
    [](const ::testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.name); });

TEST_F(ProgressWindow, RunWithoutAnEngineEndsTheProcessAsNeverRun)
{
    // Nothing installed beside the program: the start reports it and ends the run at once.
    openWindow(job("", twoPieces()));
    ASSERT_TRUE(waitFor([] { return !g_endStatuses.empty(); }));
    EXPECT_EQ(g_endStatuses.front(), 1);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes.front(), QStringLiteral("Execute tivoraer failed!"));
    // It never started: the bar keeps its first range.
    EXPECT_EQ(bar()->maximum(), 100);
}

} // namespace
