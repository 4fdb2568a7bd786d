// Jobs whose outlines reach the ends of the 32-bit coordinate range, which the import accepts:
// a piece spanning the whole range (alone, and twice), a frame with a hole at the range ends, a sliver from one
// corner of the range to the other, a small piece in the far corner. The draft and timed runs,
// the compactions and the overlap marking and check all work on them without arithmetic past
// the range (the sanitizer build checks every sum and product) and without a crash, each run
// ends with its last word and hands out a layout with every ordinary piece laid (a piece that
// fits nowhere costs the others nothing), and the pieces it laid lie clear of one another.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

constexpr double kLow = INT32_MIN, kHigh = INT32_MAX;

JobPiece rectangle_from_corners(double x0, double y0, double x1, double y1, int rotation = 2)
{
    JobPiece piece;
    piece.outline = {x0, y0, x1, y0, x1, y1, x0, y1};
    piece.rotation_code = rotation;
    return piece;
}

// Three ordinary pieces that fit the fabric, for the runs to lay beside the extreme one.
void add_ordinary_pieces(Job &job)
{
    job.pieces.push_back(rectangle_from_corners(0, 0, 300000, 200000));
    job.pieces.push_back(rectangle_from_corners(0, 0, 150000, 400000, 4));
    JobPiece triangle;
    triangle.outline = {0, 0, 250000, 0, 0, 250000};
    triangle.rotation_code = 1;
    triangle.first_flip = true;
    job.pieces.push_back(triangle);
}

struct ExtremeCase {
    const char *name;
    std::vector<JobPiece> pieces;
};

std::vector<ExtremeCase> extreme_cases()
{
    std::vector<ExtremeCase> cases;
    cases.push_back({"whole range", {rectangle_from_corners(kLow, kLow, kHigh, kHigh)}});
    cases.push_back({"two pieces over the whole range",
                     {rectangle_from_corners(kLow, kLow, kHigh, kHigh),
                      rectangle_from_corners(kLow, kLow, kHigh, kHigh)}});
    {
        JobPiece frame = rectangle_from_corners(kLow, kLow, kHigh, kHigh, 1);
        frame.holes.push_back({kLow + 1000, kLow + 1000, kLow + 1000, kHigh - 1000,
                               kHigh - 1000, kHigh - 1000, kHigh - 1000, kLow + 1000});
        cases.push_back({"frame with a hole at the range ends", {frame}});
    }
    {
        JobPiece sliver;
        sliver.outline = {kLow, kLow, kHigh, kHigh - 2000000, kHigh, kHigh};
        sliver.rotation_code = 4;
        sliver.first_flip = sliver.second_flip = true;
        cases.push_back({"sliver across the range", {sliver}});
    }
    cases.push_back({"small pieces in the far corners",
                     {rectangle_from_corners(kHigh - 200000, kHigh - 100000, kHigh, kHigh, 4),
                      rectangle_from_corners(kLow, kLow, kLow + 100000, kLow + 300000, 3)}});
    cases.push_back({"tall and wide strips",
                     {rectangle_from_corners(0, kLow, 100000, kHigh, 1),
                      rectangle_from_corners(kLow, 0, kHigh, 100000, 1)}});
    return cases;
}

// Starts an operation that runs on the nesting thread and waits for its last word; the result
// of an earlier word is dropped first.
bool run_to_end(const std::function<int32_t()> &start)
{
    g_record.clear();
    {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        g_record.result = Result();
    }
    if (start() != QRV_OK)
        return false;
    return g_record.wait_for(8);
}

// The run handed out a layout (a last result word) with the ordinary pieces, the job's last
// three, laid, and whose laid pieces lie clear of one another (a piece longer than the range or
// wider than the fabric whichever way it is turned fits no marker and stays out).
void expect_clear_layout(const Job &job, const char *run)
{
    SCOPED_TRACE(run);
    Result result;
    {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        result = g_record.result;
    }
    const std::vector<int> words = g_record.seen();
    EXPECT_NE(std::find(words.begin(), words.end(), 6), words.end()) << "no layout handed out";
    ASSERT_EQ(result.rows.size(), job.pieces.size());
    int32_t laid = 0;
    for (size_t row = 0; row < result.rows.size(); row++) {
        const bool placed = !result.rows[row].empty() && result.rows[row][0].placed;
        laid += placed;
        if (row + 3 >= result.rows.size()) {
            EXPECT_TRUE(placed) << "ordinary piece of row " << row;
        }
    }
    EXPECT_EQ(result.placed, laid);
    std::vector<layout_check::Piece> pieces = posed_pieces(job, result);
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const layout_check::Piece &p) { return !p.placed; }),
                 pieces.end());
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)result.length, job.width, kConvertedOverlap});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
}

// The pieces a run laid lie clear of one another and within the marker (a piece may stay out).
void expect_laid_clear(const Job &job, const char *run)
{
    SCOPED_TRACE(run);
    Result result;
    {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        result = g_record.result;
    }
    std::vector<layout_check::Piece> pieces = posed_pieces(job, result);
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const layout_check::Piece &p) { return !p.placed; }),
                 pieces.end());
    const layout_check::Report report = layout_check::check_layout(
        pieces, {std::max((double)result.length, used_length(pieces)), job.width,
                 kConvertedOverlap});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
}

TEST(ExtremeContourRun, RunsAndLayoutOperationsOnOutlinesAtTheRangeEnds)
{
    for (const ExtremeCase &k : extreme_cases()) {
        SCOPED_TRACE(k.name);
        Job job;
        job.width = 1500000;
        job.gap = 2000;
        job.pieces = k.pieces;
        add_ordinary_pieces(job);
        const int32_t n = (int32_t)job.pieces.size();
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(engine.import(job), QRV_OK);

        for (int32_t mode : {0, 1}) {
            ASSERT_TRUE(run_to_end([&] { return qrv->start_draft_nesting(mode); }))
                << "draft " << mode;
            expect_clear_layout(job, mode == 0 ? "draft 0" : "draft 1");
        }
        ASSERT_TRUE(run_to_end([&] { return qrv->start_nesting_timed(1, 0.5); }));
        expect_clear_layout(job, "timed");

        // The compactions and the marking on the engine's own layout, then on presets that put
        // every piece at the range ends.
        EXPECT_NE(qrv->compact_layout_pass0(), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->compact_layout_pass1(), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->compact_layout_pass2(), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->compact_layout_timed_default(1, 1), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->mark_layout_overlaps(0), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->check_layout_overlaps(0, 0, 0, 0, 0, 0, 0), QRV_INVALID_ARGUMENT);
        const int32_t places[][2] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN},
                                     {INT32_MAX, INT32_MIN}, {0, 0}};
        for (int32_t row = 0; row < n; row++) {
            Placement p;
            p.x = places[row % 4][0];
            p.y = places[row % 4][1];
            p.angle = row % 2 == 0 ? 90 : 0;
            p.flip_a = row % 3 == 0;
            ASSERT_EQ(preset_row(qrv, row, p), QRV_OK) << "row " << row;
        }
        EXPECT_NE(qrv->mark_layout_overlaps(0), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->check_layout_overlaps(0, 0, 0, 0, 0, 0, 0), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->compact_layout_pass0(), QRV_INVALID_ARGUMENT);
        EXPECT_NE(qrv->compact_layout_pass2(), QRV_INVALID_ARGUMENT);
        int32_t to_place = 0, placed = 0, length = 0;
        double efficiency = 0;
        EXPECT_EQ(qrv->get_result_summary(nullptr, &to_place, &placed, &length, &efficiency),
                  QRV_OK);

        // A draft after the presets are cleared and the rows left to the engine again.
        for (int32_t row = 0; row < n; row++) {
            ASSERT_EQ(qrv->set_result_stencil_none(row), QRV_OK);
            ASSERT_EQ(qrv->set_result_stencil_free(row), QRV_OK);
        }
        ASSERT_TRUE(
            run_to_end([&] { return qrv->start_draft_nesting_length_limited(1, 2000000, 0); }));
        expect_clear_layout(job, "length-limited draft");
    }
}

// The job imported into a fresh engine and laid by both drafts and a short timed run; each
// layout is handed to `check` with the run's name.
void lay_by_drafts_and_timed(const Job &job, const std::function<void(const char *)> &check)
{
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(engine.import(job), QRV_OK);
    for (int32_t mode : {0, 1}) {
        ASSERT_TRUE(run_to_end([&] { return qrv->start_draft_nesting(mode); }));
        check(mode == 0 ? "draft 0" : "draft 1");
    }
    ASSERT_TRUE(run_to_end([&] { return qrv->start_nesting_timed(1, 0.3); }));
    check("timed");
}

// Seeded jobs of pieces whose outlines lie anywhere in the coordinate range, often further
// apart than the range spans (their vertex differences leave it), some of them so large that a
// pair of them is wider than the range: rectangles, triangles and darts, turned by quarter and
// half turns and flipped, on markers from 1.5 m to almost the range wide. Every layout the drafts
// and a timed run hand out keeps its pieces clear of one another and within the marker.
TEST(ExtremeContourRun, PiecesLyingFarApartAreLaidClearOfOneAnother)
{
    const double widths[] = {1500000, 1500000000, 2100000000};
    for (uint64_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed);
        auto range = [&](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(rng);
        };
        Job job;
        job.width = widths[range(0, 2)];
        job.gap = (double)range(0, 3000);
        const int n = (int)range(2, 5);
        for (int i = 0; i < n; i++) {
            int64_t w = range(10000, 400000), h = range(10000, 400000);
            if (range(0, 2) == 0)
                (range(0, 1) ? w : h) = range(400000000, 1200000000);
            // Not at the lowest coordinate, whose negative (a turn or flip) leaves the range.
            const double x = (double)range(INT32_MIN + 1, INT32_MAX - w);
            const double y = (double)range(INT32_MIN + 1, INT32_MAX - h);
            JobPiece p;
            switch (range(0, 2)) {
            case 0:
                p = rectangle_from_corners(x, y, x + (double)w, y + (double)h);
                break;
            case 1:
                p.outline = {x, y, x + (double)w, y, x, y + (double)h};
                break;
            default:
                p.outline = {x, y, x + (double)w, y + (double)(h / 3), x + (double)(w / 2),
                             y + (double)h, x + (double)(w / 3), y + (double)(h / 2)};
                break;
            }
            p.rotation_code = (int)range(0, 2);
            p.first_flip = range(0, 3) == 0;
            p.second_flip = range(0, 4) == 0;
            job.pieces.push_back(p);
        }
        ASSERT_NO_FATAL_FAILURE(lay_by_drafts_and_timed(
            job, [&](const char *run) { expect_laid_clear(job, run); }));
    }
}


// False when the row lays the piece in a turn, other than by quarter turns, that carries a vertex
// beyond [-INT32_MAX, INT32_MAX]: flipped and turned about the origin as the row says, in long
// double and rounded half away from zero as the engine rounds a turned vertex, before the move.
// The engine cannot make such a turn without saturating, so it must not lay the piece in it. A
// quarter turn about the origin keeps the range (but for the lowest coordinate, by a unit).
bool turn_keeps_range(const JobPiece &piece, const Placement &p)
{
    if (!p.placed || std::fmod(p.angle, 90.0) == 0.0)
        return true;
    const long double limit = (long double)kHigh + 0.5L;
    const long double radians = (long double)p.angle * 3.14159265358979323846264338327950288L / 180;
    const long double c = std::cos(radians), s = std::sin(radians);
    for (size_t k = 0; k + 1 < piece.outline.size(); k += 2) {
        const long double x = p.flip_a ? -piece.outline[k] : piece.outline[k];
        const long double y = p.flip_b ? -piece.outline[k + 1] : piece.outline[k + 1];
        if (std::fabs(x * c - y * s) >= limit || std::fabs(x * s + y * c) >= limit)
            return false;
    }
    return true;
}

// Every laid piece of the last result in a turn that keeps the range.
void expect_turns_within_range(const Job &job, const char *run)
{
    SCOPED_TRACE(run);
    std::lock_guard<std::mutex> hold(g_record.result_lock);
    const Result &result = g_record.result;
    for (size_t row = 0; row < result.rows.size() && row < job.pieces.size(); row++) {
        if (!result.rows[row].empty()) {
            EXPECT_TRUE(turn_keeps_range(job.pieces[row], result.rows[row][0]))
                << "row " << row << " laid at " << result.rows[row][0].angle << " degrees";
        }
    }
}

// Seeded jobs of small pieces lying 1.45 x 10^9 to 2.35 x 10^9 units from the origin (some
// pressed against the range's ends) that turn by other than quarter turns: in 45-degree steps,
// freely, or a few degrees off their quarter or half turns (the instance's tilts), and flip. The
// engine turns a piece's outline about the origin, so some of its turns land on the far side of
// the origin or beyond the range. Every layout the drafts and a timed run hand out keeps the
// pieces clear of one another and on the marker, each in a turn that keeps the range.
TEST(ExtremeContourRun, TurnedPiecesFarFromTheOriginAreLaidClearOfOneAnother)
{
    for (uint64_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed);
        auto range = [&](int64_t low, int64_t high) {
            return std::uniform_int_distribution<int64_t>(low, high)(rng);
        };
        Job job;
        job.width = range(0, 1) ? 1500000 : 1500000000;
        job.gap = (double)range(0, 3000);
        job.tilt_attribute = 1;
        const int n = (int)range(2, 4);
        for (int i = 0; i < n; i++) {
            const int64_t w = range(10000, 300000), h = range(10000, 300000);
            const double bearing = (double)range(0, 359999) / 1000.0 * M_PI / 180.0;
            const double reach = (double)range(1450000000, 2350000000);
            const double x =
                std::clamp(std::round(reach * std::cos(bearing)), kLow + 1, kHigh - (double)w);
            const double y =
                std::clamp(std::round(reach * std::sin(bearing)), kLow + 1, kHigh - (double)h);
            JobPiece p;
            if (range(0, 1) == 0)
                p = rectangle_from_corners(x, y, x + (double)w, y + (double)h);
            else
                p.outline = {x, y, x + (double)w, y + (double)(h / 3), x + (double)(w / 2),
                             y + (double)h};
            switch (range(0, 2)) {
            case 0:
                p.rotation_code = 3;
                break;
            case 1:
                p.rotation_code = 4;
                break;
            default:
                p.rotation_code = (int)range(1, 2);
                p.tilt = (double)range(1, 8);
                break;
            }
            p.first_flip = range(0, 2) == 0;
            p.second_flip = range(0, 3) == 0;
            job.pieces.push_back(p);
        }
        ASSERT_NO_FATAL_FAILURE(lay_by_drafts_and_timed(job, [&](const char *run) {
            expect_laid_clear(job, run);
            expect_turns_within_range(job, run);
        }));
    }
}

// A sliver 500,000 long lying along the diagonal from (corner, corner), which fits a marker
// 200,000 wide only turned by -45 or 135 degrees (flips aside); those turns carry the corner to
// |corner| x sqrt 2 from the origin along an axis.
JobPiece diagonal_sliver(double corner, int rotation)
{
    const double l = 500000, t = 20000;
    JobPiece sliver;
    sliver.outline = {corner, corner, corner + l, corner + l, corner + l - t, corner + l + t,
                      corner - t, corner + t};
    sliver.rotation_code = rotation;
    return sliver;
}

// Pieces at the bound of the turns the engine can make, each laid with small ordinary pieces on
// a marker 200,000 wide. A piece is laid in a turn that keeps its outline within the range, and
// in none that would leave it, even by a hundred units; a quarter turn of the lowest coordinate
// is still made. Small pieces in the far corners of the range are laid where their pose fits
// the 32 bits the result writes it in: in a turn or flip that brings a corner below the origin
// to its near side, or as they lie; one below the origin on both axes that may not turn fits only
// at the marker's corner. The drafts and a timed run lay every ordinary piece, keep the pieces
// clear of one another and on the marker, and lay the case's piece when it has a turn that fits
// (1), never when it has none (0), or either (-1); the result counts what it laid.
TEST(ExtremeContourRun, PiecesAtTheBoundOfTheTurnsAreLaidOnlyInTurnsWithinTheRange)
{
    // 1,518,500,000 x sqrt 2 is 456 units inside the range, 1,518,500,400 x sqrt 2 110 beyond.
    const double inside = -1518500000, beyond = -1518500400;
    JobPiece tilted = rectangle_from_corners(kHigh - 250085, 251553940, kHigh, 251632362, 1);
    tilted.tilt = 3;
    JobPiece flipped = diagonal_sliver(beyond, 3);
    for (double &v : flipped.outline)
        v = -v;
    flipped.first_flip = flipped.second_flip = true;
    JobPiece lowest = rectangle_from_corners(kLow, kLow, kLow + 100000, kLow + 60000, 2);
    lowest.first_flip = lowest.second_flip = true;
    JobPiece both_flips = rectangle_from_corners(kLow + 1, kLow + 1, kLow + 100001, kLow + 60001, 0);
    both_flips.first_flip = both_flips.second_flip = true;
    const struct BoundCase {
        const char *name;
        JobPiece piece;
        int laid;
    } cases[] = {
        {"sliver well within reach, 45-degree steps", diagonal_sliver(-1000000000, 3), 1},
        {"sliver whose turns end just inside the range", diagonal_sliver(inside, 3), 1},
        {"sliver whose turns would end just beyond the range", diagonal_sliver(beyond, 3), 0},
        {"the same sliver mirrored through the origin, flipping", flipped, 0},
        {"the same sliver turning freely", diagonal_sliver(beyond, 4), -1},
        {"rectangle against the range's end, tilted 3 degrees", tilted, -1},
        {"rectangle at the lowest corner, quarter turns and flips", lowest, -1},
        {"upper right corner, unturned",
         rectangle_from_corners(kHigh - 100000, kHigh - 60000, kHigh, kHigh, 0), 1},
        {"upper left corner, unturned",
         rectangle_from_corners(kLow + 1, kHigh - 60000, kLow + 100001, kHigh, 0), -1},
        {"lower left corner, half turns",
         rectangle_from_corners(kLow + 1, kLow + 1, kLow + 100001, kLow + 60001, 1), 1},
        {"lowest corner, 45-degree steps",
         rectangle_from_corners(kLow, kLow, kLow + 100000, kLow + 60000, 3), 1},
        {"lower right corner, quarter turns",
         rectangle_from_corners(kHigh - 100000, kLow + 1, kHigh, kLow + 60001, 2), 1},
        {"lower left corner, flipped both ways", both_flips, 1},
        {"lower left corner, unturned",
         rectangle_from_corners(kLow + 1, kLow + 1, kLow + 100001, kLow + 60001, 0), -1},
    };
    for (const BoundCase &k : cases) {
        SCOPED_TRACE(k.name);
        Job job;
        job.width = 200000;
        job.gap = 500;
        job.tilt_attribute = 1;
        job.pieces.push_back(k.piece);
        for (int i = 0; i < 4; i++)
            job.pieces.push_back(
                rectangle_from_corners(0, 0, 60000 + 20000 * i, 40000 + 10000 * i, 1));
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(engine.import(job), QRV_OK);
        const std::function<int32_t()> runs[] = {
            [&] { return qrv->start_draft_nesting(0); },
            [&] { return qrv->start_draft_nesting(1); },
            [&] { return qrv->start_nesting_timed(1, 0.3); }};
        const char *names[] = {"draft 0", "draft 1", "timed"};
        for (int r = 0; r < 3; r++) {
            ASSERT_TRUE(run_to_end(runs[r])) << names[r];
            expect_turns_within_range(job, names[r]);
            std::lock_guard<std::mutex> hold(g_record.result_lock);
            const Result &result = g_record.result;
            ASSERT_EQ(result.rows.size(), job.pieces.size()) << names[r];
            // Within the length the run reports, too: a pose read from the wrong side of the
            // origin puts the piece far down the marker.
            std::vector<layout_check::Piece> pieces = posed_pieces(job, result);
            pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                        [](const layout_check::Piece &p) { return !p.placed; }),
                         pieces.end());
            const layout_check::Report report = layout_check::check_layout(
                pieces, {(double)result.length, job.width, kConvertedOverlap});
            EXPECT_TRUE(report.ok()) << names[r] << ": " << layout_check::describe(report, pieces);
            for (size_t row = 1; row < result.rows.size(); row++)
                EXPECT_TRUE(!result.rows[row].empty() && result.rows[row][0].placed)
                    << names[r] << ": ordinary piece of row " << row;
            const bool laid = !result.rows[0].empty() && result.rows[0][0].placed;
            if (k.laid >= 0) {
                EXPECT_EQ(laid, k.laid == 1) << names[r];
            }
            EXPECT_EQ(result.placed, (int32_t)(job.pieces.size() - (laid ? 0 : 1))) << names[r];
        }
    }
}

// Outlines spanning the whole range imported with offset constructions (a gap) and the import
// options that rebuild every outline around its corners (1, 1, c): an 8-point outline through
// the box corners and the middles of its sides, and a frame with a hole at the range ends. The
// rebuild works on a bounded number of points whatever the outline's size, so the import ends
// (it took seconds per outline in a release build, minutes in this one); a draft then lays the
// ordinary pieces clear of one another.
TEST(ExtremeContourRun, WholeRangeOutlinesImportWithOffsetOptions)
{
    JobPiece octagon;
    octagon.outline = {kLow, kLow, 0, kLow, kHigh, kLow, kHigh, 0,
                       kHigh, kHigh, 0, kHigh, kLow, kHigh, kLow, 0};
    octagon.rotation_code = 2;
    JobPiece frame = rectangle_from_corners(kLow, kLow, kHigh, kHigh, 1);
    frame.holes.push_back({kLow + 1000, kLow + 1000, kLow + 1000, kHigh - 1000, kHigh - 1000,
                           kHigh - 1000, kHigh - 1000, kLow + 1000});
    for (const int32_t c : {0, 5, 10}) {
        SCOPED_TRACE(testing::Message() << "option c " << c);
        Job job;
        job.width = 1500000;
        job.gap = 2000;
        job.option_b = 1;
        job.option_c = c;
        job.pieces = {octagon, frame};
        add_ordinary_pieces(job);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK);
        ASSERT_TRUE(run_to_end([&] { return engine.qrv->start_draft_nesting(0); }));
        expect_clear_layout(job, "draft 0");
    }
}

// Step-and-repeat items moved past the end of the range lie beyond the marker there, and their
// copies, which repeat away from it, never reach it: on a fabric as wide as the range a draft
// lays the pieces as it does without the item. Such an item once came back at the marker's other
// end, its box's sum having wrapped: moved past the right end with a 1-unit step, its copies were
// laid over the whole marker, a column across the range at every unit, and the draft ran for
// minutes and gigabytes; moved past the top with a 1-unit step up, a column of copies across the
// range was cut at once, and no piece was laid.
TEST(ExtremeContourRun, ItemsMovedPastTheRangeEndsLayNoCopiesOnTheMarker)
{
    JobGridItem item;
    item.outline = {343956, 398018, 459871, 398018, 459871, 535110, 343956, 535110};
    const struct {
        const char *name;
        int32_t x, y, dx, dy;
    } cases[] = {
        {"past the right end", 2147483598, -2147483182, 1, 400000},
        {"past the top", 0, 2147483000, 200000, 1},
    };
    Job plain;
    plain.width = kHigh;
    plain.gap = 4808;
    add_ordinary_pieces(plain);
    Result without_item;
    {
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(plain), QRV_OK);
        ASSERT_TRUE(run_to_end([&] { return engine.qrv->start_draft_nesting(0); }));
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        without_item = g_record.result;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Job job = plain;
        item.x = c.x;
        item.y = c.y;
        item.dx = c.dx;
        item.dy = c.dy;
        job.grid_items = {item};
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK);
        ASSERT_TRUE(run_to_end([&] { return engine.qrv->start_draft_nesting(0); }));
        expect_clear_layout(job, "draft 0");
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        EXPECT_EQ(g_record.result.rows, without_item.rows);
        EXPECT_EQ(g_record.result.length, without_item.length);
    }
}

} // namespace
