// Stops during work that can take many seconds between two steps of a run: the pair shapes of
// large concave outlines (the sums of their convex parts are hundreds of thousands of loops, and
// the hole search tests thousands of candidate edges), and the compaction of a layout of many
// pieces. A stop or deinit_engine ends the run at once, and a stopped compaction leaves a legal
// layout.
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// A star of the given spikes between radii r0 and r1, each radius varied by a fifth either way.
std::vector<double> star(std::mt19937 &rng, int spikes, double r0, double r1)
{
    std::uniform_real_distribution<double> vary(0.8, 1.2);
    std::vector<double> outline;
    for (int i = 0; i < 2 * spikes; i++) {
        const double angle = M_PI * i / spikes;
        const double r = (i % 2 ? r0 : r1) * vary(rng);
        outline.push_back(std::round(r * std::cos(angle)));
        outline.push_back(std::round(r * std::sin(angle)));
    }
    return outline;
}

// A job of stars turned by half a turn, star i of spikes + i % vary spikes between radii r0 and
// r1, on a fabric of 1.5 m.
Job stars_job(int count, int spikes, int vary, double r0, double r1)
{
    std::mt19937 rng(5);
    Job job;
    job.width = 1500000;
    job.gap = 1000;
    for (int i = 0; i < count; i++) {
        JobPiece piece;
        piece.outline = star(rng, spikes + i % vary, r0, r1);
        piece.rotation_code = 1;
        job.pieces.push_back(piece);
    }
    return job;
}

// Four stars of 300 spikes: each pair shape sums some 300 convex parts of one with as many of the
// other. A stop, or deinit_engine, a second of work into a timed run of 30 s, while the run builds
// those pair shapes, ends it with little more work. Without the stop reads in the sums and the
// hole search, the run worked on for twenty processor seconds after the stop in the sanitizer
// build.
TEST(LongWorkStop, AStopOrDeinitEndsThePairShapesOfLargeConcaveOutlines)
{
    const Job job = stars_job(4, 300, 1, 100000, 300000);
    for (const bool deinit : {false, true}) {
        SCOPED_TRACE(deinit ? "deinit_engine" : "stop");
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(engine.import(job), QRV_OK);
        g_record.clear();
        ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
        // Past the pair plan, into the first placements, whose pair shapes are built as they
        // are needed: a second of the run's work (on an idle machine, as much wall time), which
        // a busy machine may stretch far longer.
        sleep_for_processor_seconds(1.0, std::chrono::seconds(60));
        expect_stop_or_deinit_in_time(qrv, deinit);
    }
}

// 150 stars of 6 to 10 spikes in a loose grid of 15 columns across the fabric, compacted along
// the length (most of a second of processor time in the sanitizer build), with a stop from
// another thread a tenth of a second of work in: the compaction returns with little more work
// after the stop (processor time, which a busy machine does not stretch), and the layout it
// leaves, moved or not, passes the layout check with every piece placed.
TEST(LongWorkStop, AStopEndsTheCompactionOfManyPiecesWithALegalLayout)
{
    const Job job = stars_job(150, 6, 5, 15000, 40000);
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(engine.import(job), QRV_OK);
    const int columns = 15;
    Result preset;
    for (size_t row = 0; row < job.pieces.size(); row++) {
        Placement p;
        p.placed = 1;
        p.x = 50000 + 100000 * (int32_t)(row / columns);
        p.y = 50000 + 100000 * (int32_t)(row % columns);
        ASSERT_EQ(preset_row(qrv, (int32_t)row, p), QRV_OK);
        preset.rows.push_back({p});
    }
    std::atomic<bool> returned{false};
    std::atomic<double> asked{-1.0};
    std::thread stopper([&] {
        sleep_for_processor_seconds(0.1, std::chrono::seconds(60));
        if (!returned) {
            asked = processor_seconds();
            EXPECT_EQ(qrv->stop_nesting(), QRV_OK);
        }
    });
    g_record.clear();
    qrv->compact_layout_pass0();
    const double back = processor_seconds();
    returned = true;
    stopper.join();
    if (asked >= 0.0) {
        // The stopped compaction returns in about a hundredth of a second; unstopped, it works
        // on for most of a second.
        EXPECT_LT(back - asked, 0.3)
            << "processor seconds from the stop to the compaction's return";
    }
    Result after = preset;
    for (size_t row = 0; row < job.pieces.size(); row++) {
        Placement &p = after.rows[row][0];
        ASSERT_EQ(qrv->get_result_placement(nullptr, (int32_t)row, 0, &p.placed, &p.fixed, &p.x,
                                            &p.y, &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                            &p.pinned, &p.unmarked),
                  QRV_OK);
    }
    const std::vector<layout_check::Piece> posed = posed_pieces(job, after);
    const layout_check::Report report =
        layout_check::check_layout(posed, {used_length(posed) + 1.0, job.width, kConvertedOverlap});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed);
}

} // namespace
