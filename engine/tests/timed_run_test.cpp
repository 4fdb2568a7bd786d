// Timed runs through the operation table: every layout handed out as the best (word 6) is
// complete and none is longer than the one before it, the search's layouts improve on the
// draft, a stop during the first layout hands out no partial marker, a piece that fits
// nowhere leaves the other pieces their layout, and small pieces go into a frame's hole.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// What the timed run's result words carried, and the stop asked for from a partial report.
struct TimedRecord {
    std::mutex lock;
    std::vector<Result> bests;
    std::atomic<int> partials{0};
    std::atomic<int> stop_after_partials{0}; // 0: never
    std::atomic<int32_t> stop_below_length{0}; // a best shorter than this ends the run; 0: never
};

TimedRecord g_timed;

void timed_partial(void *best)
{
    copy_result(best);
    g_record.note(2);
    const int seen = ++g_timed.partials;
    if (g_timed.stop_after_partials.load() == seen)
        g_record.qrv->stop_nesting();
}

void timed_best(void *best)
{
    copy_result(best);
    int32_t length = 0;
    {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        std::lock_guard<std::mutex> keep(g_timed.lock);
        g_timed.bests.push_back(g_record.result);
        length = g_record.result.length;
    }
    g_record.note(6);
    const int32_t below = g_timed.stop_below_length.load();
    if (below > 0 && length < below)
        g_record.qrv->stop_nesting();
}

// Waits for the nesting thread's last word; generous, the build may be instrumented.
bool wait_for_end(std::chrono::seconds limit)
{
    std::unique_lock<std::mutex> hold(g_record.lock);
    return g_record.changed.wait_for(hold, limit, [] {
        return std::find(g_record.words.begin(), g_record.words.end(), 8) != g_record.words.end();
    });
}

// A rectangle wider than the fabric whichever way it is turned, added as the job's last piece.
void add_piece_wider_than_the_fabric(Job &job)
{
    JobPiece piece;
    const double w = 1.2 * job.width, h = 1.1 * job.width;
    piece.outline = {0, 0, w, 0, w, h, 0, h};
    piece.rotation_code = 2;
    job.pieces.push_back(piece);
}

struct TimedEngine {
    Engine engine;
    Job job;
    void load(const char *name, bool with_piece_wider_than_the_fabric = false)
    {
        job = read_job(job_path(name));
        ASSERT_FALSE(job.pieces.empty()) << name;
        if (with_piece_wider_than_the_fabric)
            add_piece_wider_than_the_fabric(job);
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK) << name;
    }
    // One timed run in mode 2 with the recording result words.
    void timed(double seconds, int stop_after_partials, std::vector<int> &words,
               std::vector<Result> &bests, int32_t stop_below_length = 0)
    {
        const qrv_interface_t *qrv = engine.qrv;
        g_record.clear();
        g_timed.bests.clear();
        g_timed.partials = 0;
        g_timed.stop_after_partials = stop_after_partials;
        g_timed.stop_below_length = stop_below_length;
        ASSERT_EQ(qrv->set_callbacks((qrv_callback_word_t)notify_word<0>,
                                     (qrv_callback_word_t)notify_word<1>,
                                     (qrv_callback_word_t)timed_partial,
                                     (qrv_callback_word_t)notify_word<3>,
                                     (qrv_callback_word_t)notify_word<4>,
                                     (qrv_callback_word_t)notify_word<5>,
                                     (qrv_callback_word_t)timed_best,
                                     (qrv_callback_word_t)notify_word<7>,
                                     (qrv_callback_word_t)notify_word<8>),
                  QRV_OK);
        ASSERT_EQ(qrv->set_thread_count(1), QRV_OK);
        ASSERT_EQ(qrv->start_nesting_timed(2, seconds), QRV_OK);
        ASSERT_TRUE(wait_for_end(std::chrono::seconds((int)seconds + 120)));
        words = g_record.seen();
        std::lock_guard<std::mutex> keep(g_timed.lock);
        bests = g_timed.bests;
    }
};

// The time limits of the runs that wait for the search's first better layout (see below).
constexpr double kShortSearch = 1.0;
constexpr double kLongestSearch = 8.0;

// Timed runs from kShortSearch up, each limit twice the last, until one hands out a layout
// shorter than `length` or the longest has run: the limit counts the first layout too, which
// on a loaded machine under ThreadSanitizer can take the whole of a short one.
void timed_until_shorter(TimedEngine &run, int32_t length, std::vector<int> &words,
                         std::vector<Result> &bests)
{
    for (double limit = kShortSearch; limit <= kLongestSearch; limit *= 2.0) {
        ASSERT_NO_FATAL_FAILURE(run.timed(limit, 0, words, bests, length));
        if (!bests.empty() && bests.back().length < length)
            return;
    }
}

// Every best handed out is complete, the lengths never grow, and the run ends with the best
// the draft would have given or a better one.
TEST(TimedRun, EveryBestIsCompleteAndNoneIsLongerThanTheOneBefore)
{
    for (const char *name : {"testdata/rectangles_60.xml", "testdata/concave_25.xml"}) {
        SCOPED_TRACE(name);
        TimedEngine run;
        ASSERT_NO_FATAL_FAILURE(run.load(name));
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(run.engine.draft(0, 1, words, draft));
        ASSERT_EQ(draft.placed, draft.to_place);

        std::vector<Result> bests;
        ASSERT_NO_FATAL_FAILURE(run.timed(3.0, 0, words, bests));
        ASSERT_FALSE(bests.empty());
        for (size_t i = 0; i < bests.size(); i++) {
            SCOPED_TRACE("best " + std::to_string(i));
            EXPECT_EQ(bests[i].placed, bests[i].to_place);
            EXPECT_EQ(bests[i].to_place, (int32_t)run.job.pieces.size());
            if (i > 0) {
                EXPECT_LE(bests[i].length, bests[i - 1].length);
            }
        }
        EXPECT_LE(bests.back().length, draft.length);
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words[words.size() - 2], 7);
        EXPECT_EQ(words.back(), 8);
    }
}

// The search's rounds lay out anew from the run's start, each with its own draw: with the
// default seeds on one thread one of the first five layouts of the first rounds is already
// shorter than the draft's on this job, so the run hands out a better layout than its first.
// The time limit does not cut the search's first round short, so a short run gets there as
// surely as a long one; a long limit would only plan longer rounds, which on the
// ThreadSanitizer build put the first better layout tens of seconds away. The run is stopped
// from the first better best; only where the first layout took the whole limit is it run
// again with a longer one.
TEST(TimedRun, SearchImprovesOnTheDraft)
{
    TimedEngine run;
    ASSERT_NO_FATAL_FAILURE(run.load("testdata/concave_25.xml"));
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(run.engine.draft(0, 1, words, draft));
    std::vector<Result> bests;
    ASSERT_NO_FATAL_FAILURE(timed_until_shorter(run, draft.length, words, bests));
    ASSERT_GE(bests.size(), 2u);
    EXPECT_EQ(bests.front().length, draft.length);
    EXPECT_LT(bests.back().length, draft.length)
        << bests.size() << " best layouts, last length " << bests.back().length
        << ", draft length " << draft.length;
    EXPECT_EQ(bests.back().placed, bests.back().to_place);
}

// A stop after a few pieces of the first layout: partial reports only, no best, the run ends.
TEST(TimedRun, StopDuringTheFirstLayoutHandsOutNoPartialMarker)
{
    TimedEngine run;
    ASSERT_NO_FATAL_FAILURE(run.load("testdata/rectangles_60.xml"));
    std::vector<int> words;
    std::vector<Result> bests;
    ASSERT_NO_FATAL_FAILURE(run.timed(20.0, 5, words, bests));
    EXPECT_TRUE(bests.empty()) << bests.size() << " best layouts, the first with "
                               << (bests.empty() ? 0 : bests[0].placed) << " pieces";
    EXPECT_LT(std::count(words.begin(), words.end(), 2), (long)run.job.pieces.size());
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[words.size() - 2], 7);
    EXPECT_EQ(words.back(), 8);
}

// A piece wider than the fabric in every orientation leaves the others their layout: the draft
// reports it as its best (word 6) with that piece's row unplaced, its length and efficiency
// those of the placed pieces, and every best of a timed run leaves out that piece alone.
TEST(TimedRun, APieceThatFitsNowhereLeavesTheOthersTheirLayout)
{
    TimedEngine run;
    ASSERT_NO_FATAL_FAILURE(run.load("testdata/rectangles_60.xml", true));
    const int32_t pieces = (int32_t)run.job.pieces.size();
    const size_t wide = run.job.pieces.size() - 1;
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(run.engine.draft(0, 1, words, draft));
    EXPECT_EQ(words, (std::vector<int>{0, 1, 3, 6, 7, 8}));
    EXPECT_EQ(draft.to_place, pieces);
    EXPECT_EQ(draft.placed, pieces - 1);
    ASSERT_EQ(draft.instances.size(), run.job.pieces.size());
    EXPECT_LT(draft.instances[wide], 0);
    EXPECT_EQ(std::count_if(draft.instances.begin(), draft.instances.end(),
                            [](int32_t instance) { return instance >= 0; }),
              pieces - 1);
    const std::vector<layout_check::Piece> posed = posed_pieces(run.job, draft);
    const layout_check::Report report = layout_check::check_layout(
        posed, {(double)draft.length, run.job.width, kConvertedOverlap});
    EXPECT_EQ(report.missing, std::vector<int>{(int)wide});
    EXPECT_TRUE(report.overlaps.empty() && report.outside.empty())
        << layout_check::describe(report, posed);
    /* Each placed rectangle counts grown by the gap (see the draft-run tests); the one left out
     * counts in neither the length nor the area. */
    const double g = run.job.gap;
    EXPECT_NEAR(draft.length, used_length(posed), 2.0 * g);
    double grown = report.placed_area;
    for (size_t i = 0; i < wide; i++) {
        const std::vector<double> &o = run.job.pieces[i].outline;
        const double w = std::fabs(o[4] - o[0]), h = std::fabs(o[5] - o[1]);
        grown += 2.0 * (w + h) * g + 2.0 * std::sqrt(2.0) * g * g;
    }
    EXPECT_NEAR(draft.efficiency, grown / ((double)draft.length * run.job.width / 100.0), 0.01);

    std::vector<Result> bests;
    ASSERT_NO_FATAL_FAILURE(run.timed(3.0, 0, words, bests));
    ASSERT_FALSE(bests.empty());
    for (size_t i = 0; i < bests.size(); i++) {
        SCOPED_TRACE("best " + std::to_string(i));
        EXPECT_EQ(bests[i].placed, pieces - 1);
        ASSERT_EQ(bests[i].instances.size(), run.job.pieces.size());
        EXPECT_LT(bests[i].instances[wide], 0);
        if (i > 0) {
            EXPECT_LE(bests[i].length, bests[i - 1].length);
        }
    }
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words[words.size() - 2], 7);
    EXPECT_EQ(words.back(), 8);
}

// The search goes on improving the layout of the pieces that fit: as without the piece that fits
// nowhere (see above), a shorter layout than the draft's follows the first.
TEST(TimedRun, SearchImprovesTheLayoutOfThePiecesThatFit)
{
    TimedEngine run;
    ASSERT_NO_FATAL_FAILURE(run.load("testdata/concave_25.xml", true));
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(run.engine.draft(0, 1, words, draft));
    ASSERT_EQ(draft.placed, draft.to_place - 1);
    std::vector<Result> bests;
    ASSERT_NO_FATAL_FAILURE(timed_until_shorter(run, draft.length, words, bests));
    ASSERT_GE(bests.size(), 2u);
    EXPECT_EQ(bests.front().length, draft.length);
    EXPECT_LT(bests.back().length, draft.length)
        << bests.size() << " best layouts, last length " << bests.back().length
        << ", draft length " << draft.length;
    EXPECT_EQ(bests.back().placed, draft.to_place - 1);
}

// How many pieces of a layout lie wholly in the frame's hole (row 0, whose hole turns by quarter
// turns only and so keeps an axis-parallel box).
int pieces_in_hole(const std::vector<layout_check::Piece> &pieces)
{
    if (pieces.empty() || !pieces[0].placed || pieces[0].outline.holes.empty())
        return 0;
    const auto box = [](const layout_check::Pose &pose, const std::vector<layout_check::Point> &r,
                        double b[4]) {
        b[0] = b[1] = 1e300;
        b[2] = b[3] = -1e300;
        for (const layout_check::Point &p : r) {
            const layout_check::Point q = layout_check::apply_pose(pose, p);
            b[0] = std::min(b[0], q.x);
            b[1] = std::min(b[1], q.y);
            b[2] = std::max(b[2], q.x);
            b[3] = std::max(b[3], q.y);
        }
    };
    double hole[4];
    box(pieces[0].pose, pieces[0].outline.holes[0], hole);
    int inside = 0;
    for (size_t i = 1; i < pieces.size(); i++) {
        double b[4];
        box(pieces[i].pose, pieces[i].outline.boundary, b);
        inside += pieces[i].placed && b[0] >= hole[0] && b[1] >= hole[1] && b[2] <= hole[2] &&
                  b[3] <= hole[3];
    }
    return inside;
}

// A frame with a true hole that the small pieces fit into together, on a fabric hardly wider
// than the frame: the draft and the search lay small pieces into the hole, which shortens the
// marker, and every layout passes the independent check, which knows the hole.
TEST(TimedRun, SmallPiecesGoIntoAFramesHole)
{
    TimedEngine run;
    ASSERT_NO_FATAL_FAILURE(run.load("testdata/holed_frame_10.xml"));
    ASSERT_EQ(run.job.pieces[0].holes.size(), 1u);
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(run.engine.draft(0, 1, words, draft));
    std::vector<Result> bests;
    ASSERT_NO_FATAL_FAILURE(run.timed(2.0, 0, words, bests));
    ASSERT_FALSE(bests.empty());
    bests.insert(bests.begin(), draft);
    // The frame's width and its offset on both sides, and a micrometre of rounding per side.
    const int32_t frame_end = 600000 + 2 * (int32_t)run.job.gap + 2;
    for (size_t i = 0; i < bests.size(); i++) {
        SCOPED_TRACE(i == 0 ? std::string("draft") : "best " + std::to_string(i));
        EXPECT_EQ(bests[i].placed, (int32_t)run.job.pieces.size());
        const std::vector<layout_check::Piece> pieces = posed_pieces(run.job, bests[i]);
        const layout_check::Report report = layout_check::check_layout(
            pieces, {(double)bests[i].length, run.job.width, kConvertedOverlap});
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        // All of them fit in the hole, and a layout that has them there is as long as the
        // frame: the frame's length ends at its outline, not at the regions about its hole.
        EXPECT_EQ(pieces_in_hole(pieces), (int)run.job.pieces.size() - 1);
        EXPECT_LE(bests[i].length, frame_end);
    }
}

} // namespace
