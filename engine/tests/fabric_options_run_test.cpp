// Draft runs through the operation table with the fabric's options that change what a row
// reports: pieces that may stand a few degrees off their quarter turns (the tilt), and a marker
// of fixed length. The rows' poses are put through the independent layout check.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

constexpr double kMillimetre = 1000.0;

// Seeded rectangles of 40-120 x 20-80 mm with quarter turns, on a marker 300 mm wide.
Job rectangles(uint32_t seed, int count)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> width(40, 120), height(20, 80);
    Job job;
    job.width = 300 * kMillimetre;
    job.gap = 500;
    for (int i = 0; i < count; i++) {
        const double w = width(random) * kMillimetre, h = height(random) * kMillimetre;
        JobPiece piece;
        piece.outline = {0, 0, w, 0, w, h, 0, h};
        piece.rotation_code = 2;
        job.pieces.push_back(piece);
    }
    return job;
}

// The layout check of the rows' poses, with the marker's reported length.
std::string layout_findings(const Job &job, const Result &result, double length)
{
    const std::vector<layout_check::Piece> pieces = posed_pieces(job, result);
    layout_check::Report report =
        layout_check::check_layout(pieces, {length, job.width, kConvertedOverlap});
    report.missing.clear(); // which pieces must be placed is each test's own question
    return layout_check::describe(report, pieces);
}

/* Rectangles that may stand 5 degrees off each quarter turn, given as the instance's tilts, as a
 * rotation-step group of 5 degrees (base angles 5 degrees apart), or both: every row reports the
 * piece's whole angle with the tilt once in it and the tilt alone as the extra angle, and its
 * pose puts the outline where the engine nested it (a tilt counted twice, or a row read from an
 * unset key, turns the outline into its neighbours or off the marker). */
TEST(FabricOptionsRun, TiltedPiecesReportTheirOwnAngle)
{
    const struct Way {
        const char *what;
        double tilt, step_group;
    } ways[] = {{"instance tilts and a step group", 5, 5},
                {"instance tilts", 5, 0},
                {"a step group", 0, 5}};
    for (const Way &way : ways) {
        for (uint32_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(way.what) + ", seed " + std::to_string(seed));
            Job job = rectangles(seed, 20);
            job.tilt_attribute = 1;
            for (JobPiece &piece : job.pieces) {
                piece.tilt = way.tilt;
                piece.step_group = way.step_group;
            }
            Engine engine;
            ASSERT_TRUE(engine.open()) << dlerror();
            ASSERT_EQ(engine.import(job), QRV_OK);
            std::vector<int> words;
            Result result;
            ASSERT_TRUE(engine.draft(0, 1, words, result));
            ASSERT_EQ(result.placed, (int32_t)job.pieces.size());
            for (size_t row = 0; row < result.rows.size(); row++) {
                ASSERT_EQ(result.rows[row].size(), 1u) << "row " << row;
                const Placement &p = result.rows[row][0];
                EXPECT_TRUE(p.extra_angle == 0.0 || std::fabs(p.extra_angle) == way.tilt)
                    << "row " << row << " extra angle " << p.extra_angle;
                /* the base angle: a quarter turn, or with the step group 5 degrees past one */
                const double base = std::remainder(p.angle - p.extra_angle, 90.0);
                EXPECT_TRUE(std::fabs(base) < 1e-9 ||
                            (way.step_group > 0 && std::fabs(base - way.step_group) < 1e-9))
                    << "row " << row << " angle " << p.angle << " extra " << p.extra_angle;
            }
            EXPECT_EQ(layout_findings(job, result, result.length), "");
        }
    }
}

// The area the engine counts for a placed w x h rectangle: grown by the gap g, whose offset
// bevels each right corner through the point the gap away from it.
double grown_rectangle_area(const JobPiece &piece, double g)
{
    const double w = piece.outline[2] - piece.outline[0], h = piece.outline[5] - piece.outline[3];
    return w * h + 2.0 * (w + h) * g + 2.0 * std::sqrt(2.0) * g * g;
}

// The last layout of a draft run (seconds 0) or of a timed run, as its last word 6 had it.
bool run(Engine &engine, double seconds, Result &result)
{
    if (seconds <= 0) {
        std::vector<int> words;
        return engine.draft(0, 1, words, result);
    }
    g_record.clear();
    if (engine.qrv->set_thread_count(1) != QRV_OK ||
        engine.qrv->start_nesting_timed(2, seconds) != QRV_OK || !g_record.wait_for(8))
        return false;
    std::lock_guard<std::mutex> hold(g_record.result_lock);
    result = g_record.result;
    return true;
}

/* A marker of fixed length with more rectangles than it holds and one piece longer than it
 * (and, turned, wider than the marker): every layout stays within the length, the long piece
 * and whatever else finds no room stay unplaced, and the efficiency is the placed area over the
 * fixed marker's, at most 100 %. */
TEST(FabricOptionsRun, FixedLengthKeepsPiecesThatDoNotFitUnplaced)
{
    const int32_t length = 200 * (int32_t)kMillimetre;
    const size_t long_row = 3;
    for (double seconds : {0.0, 1.0}) {
        SCOPED_TRACE(seconds > 0 ? "timed run" : "draft run");
        Job job = rectangles(5, 24);
        job.length = length;
        JobPiece long_piece;
        const double l = 500 * kMillimetre, h = 30 * kMillimetre;
        long_piece.outline = {0, 0, l, 0, l, h, 0, h};
        long_piece.rotation_code = 2;
        job.pieces.insert(job.pieces.begin() + long_row, long_piece);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK);
        Result result;
        ASSERT_TRUE(run(engine, seconds, result));
        ASSERT_EQ(result.to_place, (int32_t)job.pieces.size());
        EXPECT_EQ(result.instances[long_row], -2) << "the long piece is left out";
        EXPECT_GT(result.placed, 0);
        EXPECT_LT(result.placed, result.to_place);
        EXPECT_LE(result.length, length);
        double grown = 0;
        int32_t placed = 0;
        for (size_t row = 0; row < job.pieces.size(); row++) {
            if (result.instances[row] < 0)
                continue;
            placed++;
            grown += grown_rectangle_area(job.pieces[row], job.gap);
        }
        EXPECT_EQ(placed, result.placed);
        EXPECT_LE(result.efficiency, 100.0);
        EXPECT_NEAR(result.efficiency, grown / ((double)length * job.width / 100.0), 0.01);
        EXPECT_EQ(layout_findings(job, result, length), "") << "within the fixed length";
    }
}

} // namespace
