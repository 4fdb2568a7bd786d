// The driver against the stand-in engine's own nesting thread: the rules that end a run, and
// layouts reported while the main thread's timers read the driver.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <thread>

#include "RunFixture.h"

using QRV::OstivaMarker;
using QRV::RunOutcome;

namespace {

class RunControl : public RunTest
{
protected:
    static void SetUpTestSuite()
    {
        // The driver's timers need the program's event loop.
        static int argc = 1;
        static char name[] = "run_control_threads_test";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }

    // Runs the event loop until done() holds or the limit passes; whether done() held. The
    // loop sleeps until an event comes (at the latest the wake-up timer's, every 10 ms), so the
    // waits leave the processor to the engine's thread and to other tests.
    static bool runUntil(const std::function<bool()> &done, int limitMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        QTimer wake;
        wake.start(10);
        while (!done()) {
            if (clock.hasExpired(limitMs))
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    static QByteArray jobWith(const QByteArray &preferences)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>"
               "<FABRIC><WIDTH>150</WIDTH></FABRIC><PREFERENCES><TIME_LIMIT>60</TIME_LIMIT>" +
               preferences + "</PREFERENCES><STENCILS>" + twoPieces() +
               "</STENCILS></MARKER_DOCUMENT>\n";
    }

    // Index of the first logged call equal to line, or -1.
    int logged(const QString &line) const
    {
        return calls().indexOf(line);
    }
};

TEST_F(RunControl, TheTargetEfficiencyStopsTheRunOnce)
{
    answers(QStringLiteral("run.report.1 0 1000 80.4 0:0 1:0\n"
                           "run.report.2 20 990 80.5 0:0 1:0\n"
                           "run.report.3 20 980 90 0:0 1:0\n"));
    makeDriver(jobWith("<MAX_EFFICIENCY>80</MAX_EFFICIENCY>"));
    driver->start();
    ASSERT_TRUE(runUntil([this] { return finishedCount >= 2; }));

    const QStringList log = calls();
    EXPECT_EQ(log.count(QStringLiteral("stop_nesting()")), 1);
    EXPECT_GT(logged(QStringLiteral("stop_nesting()")),
              logged(QStringLiteral("word(6, report 2)")));
    EXPECT_EQ(logged(QStringLiteral("word(6, report 3)")), -1);
    EXPECT_EQ(driver->bestEfficiency(), 80.5);
    EXPECT_EQ(driver->outcome(), RunOutcome::Saved);
}

TEST_F(RunControl, TheWaitingTimeEndsARunThatNoLongerImproves)
{
    answers(QStringLiteral("run.report.1 0 1000 50 0:0 1:0\n"));
    makeDriver(jobWith("<MAX_NOIMPROV>2</MAX_NOIMPROV>"));
    QElapsedTimer clock;
    clock.start();
    driver->start();
    ASSERT_TRUE(runUntil([this] { return finishedCount >= 1; }));
    const qint64 waited = clock.elapsed();
    // Counted from the first tick after the layout: 2 to 2.5 s on an idle machine. A loaded one
    // only lengthens it, so the upper bound leaves it room: far below the run's 60 s limit, and
    // below a waiting time read in other units or counted from much later.
    EXPECT_GE(waited, 2000);
    EXPECT_LE(waited, 10000);
    EXPECT_GT(logged(QStringLiteral("stop_nesting()")),
              logged(QStringLiteral("word(6, report 1)")));
}

TEST_F(RunControl, LayoutsComingInTimeKeepTheRunGoing)
{
    // The first layout takes longer than the waiting time: before it, only the time limit
    // and the user end a run. The later ones, together longer than the waiting time, come
    // often enough that each half-second tick sees one: the waiting time is restarted at
    // least a second before it would end.
    QString script = QStringLiteral("run.report.1 2000 2000 50 0:0 1:0\n");
    for (int k = 2; k <= 9; k++)
        script +=
            QStringLiteral("run.report.%1 250 %2 %3 0:0 1:0\n").arg(k).arg(2000 - k).arg(50 + k);
    answers(script);
    makeDriver(jobWith("<MAX_NOIMPROV>1.75</MAX_NOIMPROV>"));
    driver->start();
    ASSERT_TRUE(runUntil([this] { return finishedCount >= 1; }));

    const int lastReport = logged(QStringLiteral("word(6, report 9)"));
    ASSERT_GE(lastReport, 0);
    EXPECT_GT(logged(QStringLiteral("stop_nesting()")), lastReport)
        << "no stop before the first layout, nor while layouts come every 0.5 s";
}

TEST_F(RunControl, RapidLayoutsKeepTheResultFileWhole)
{
    QString script;
    constexpr int kReports = 200;
    for (int k = 1; k <= kReports; k++)
        script += QStringLiteral("run.report.%1 0 %2 %3 0:0:1:1:%4:0 1:0\n")
                      .arg(k)
                      .arg(100000 - k)
                      .arg(50.0 + k * 0.1)
                      .arg(k * 10000);
    script += QStringLiteral("run.end 0\n");
    answers(script);
    makeDriver(jobWith(QByteArray()));

    // A reader that polls the result file as the host marker program would.
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::atomic<int> broken{0};
    const QString path = resultPath();
    std::thread reader([&] {
        while (reading) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QDomDocument document;
            if (!document.setContent(&file) ||
                document.elementsByTagName(QStringLiteral("MARKER")).size() != 1)
                broken++;
            reads++;
        }
    });

    // The progress window's refresh reads the driver while the layouts come.
    double seen = -1.0;
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, [&] {
        seen = std::max(seen, driver->bestEfficiency());
        (void)driver->bestLength();
        (void)driver->outcome();
        (void)driver->newSolutionPending();
    });
    refresh.start(1);

    driver->start();
    const bool ended = runUntil([this] { return finishedCount >= 2; }, 120000);
    refresh.stop();
    reading = false;
    reader.join();
    ASSERT_TRUE(ended);

    EXPECT_EQ(broken, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
    EXPECT_EQ(driver->outcome(), RunOutcome::Saved);
    EXPECT_EQ(driver->bestLength(), 100000 - kReports);
    EXPECT_EQ(resultInstance(0).value(QStringLiteral("X")),
              QString::asprintf("%2.10f", kReports * 1.0));
    EXPECT_GT(seen, 50.0);
}

} // namespace
