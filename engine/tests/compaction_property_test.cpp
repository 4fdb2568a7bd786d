// Compactions of preset layouts of the test jobs through the operation table, checked apart from
// the engine: pieces of the jobs (concave and holed ones among them) laid out in columns with
// gaps, then compacted along the length and across the width, or pushed into their neighbours,
// marked and legalised. Pieces free to turn are laid out turned by arbitrary angles, so the rows'
// poses carry the turned outline's offset from the imported origin. The layout check (Boost.Geometry on outlines shrunk by t/2) must find no
// overlap the preset did not have, and the used length may never grow.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

struct Bounds {
    double min_x, min_y, max_x, max_y;
};

Bounds outline_bounds(const std::vector<double> &o)
{
    Bounds b{1e300, 1e300, -1e300, -1e300};
    for (size_t k = 0; k + 1 < o.size(); k += 2) {
        b.min_x = std::min(b.min_x, o[k]);
        b.max_x = std::max(b.max_x, o[k]);
        b.min_y = std::min(b.min_y, o[k + 1]);
        b.max_y = std::max(b.max_y, o[k + 1]);
    }
    return b;
}

// The outline's bounds once turned counter-clockwise by angle degrees about its origin.
Bounds turned_bounds(const std::vector<double> &o, double angle)
{
    layout_check::Pose turn;
    turn.angle = angle;
    Bounds b{1e300, 1e300, -1e300, -1e300};
    for (size_t k = 0; k + 1 < o.size(); k += 2) {
        const layout_check::Point q = layout_check::apply_pose(turn, {o[k], o[k + 1]});
        b.min_x = std::min(b.min_x, q.x);
        b.max_x = std::max(b.max_x, q.x);
        b.min_y = std::min(b.min_y, q.y);
        b.max_y = std::max(b.max_y, q.y);
    }
    return b;
}

struct Preset {
    int32_t x, y;
    int32_t unmarked = 1;
    double angle = 0;
};

// The rows' placements as a caller presets them: everything positioned.
void preset(const qrv_interface_t *qrv, const std::vector<Preset> &rows)
{
    for (size_t r = 0; r < rows.size(); r++) {
        ASSERT_EQ(qrv->set_result_stencil_instance((int32_t)r, 0), QRV_OK);
        ASSERT_EQ(qrv->set_result_placement((int32_t)r, 0, 1, 1, rows[r].x, rows[r].y, rows[r].angle, 0.0, 0,
                                            0, 0, rows[r].unmarked),
                  QRV_OK);
    }
}

std::vector<layout_check::Piece> posed(const Job &job, const std::vector<Preset> &rows)
{
    Result result;
    for (const Preset &p : rows) {
        Placement placement;
        placement.placed = 1;
        placement.x = p.x;
        placement.y = p.y;
        placement.angle = p.angle;
        result.rows.push_back({placement});
    }
    return posed_pieces(job, result);
}

struct Layout {
    Job job;
    std::vector<Preset> rows;
    std::vector<int> below; // the piece under each piece in its column, -1 none
};

// Columns of pieces from y = 0 up, gaps of 5 to 20 mm between pieces and between columns. Pieces
// free to turn get an angle in tenths of a degree, nearly always off the quarter turns.
Layout lay_out(const Job &all, std::mt19937 &rng, bool turn)
{
    Layout layout;
    layout.job = all;
    std::vector<size_t> order(all.pieces.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    const size_t most = std::min<size_t>(60, order.size());
    const size_t n = std::uniform_int_distribution<size_t>(std::min<size_t>(10, most), most)(rng);
    layout.job.pieces.clear();
    std::uniform_int_distribution<int32_t> gap(5000, 20000);
    /* The marker's edges get a gap too: a piece's own gap may not reach beyond them. */
    const double margin = gap(rng);
    double column_x = margin, column_w = 0, y = margin;
    int last = -1;
    for (size_t k = 0; k < n; k++) {
        const JobPiece &piece = all.pieces[order[k]];
        const Bounds b = outline_bounds(piece.outline);
        const double angle =
            turn && piece.rotation_code == 4 ? std::uniform_int_distribution<int>(0, 3599)(rng) / 10.0
                                             : 0.0;
        JobPiece moved = piece;
        /* Outlines start at the origin: the rows then place their box corners, whichever of
         * the outline's corner or the raw coordinates a row's position refers to. A turned
         * outline's box no longer starts there. */
        for (size_t c = 0; c + 1 < moved.outline.size(); c += 2) {
            moved.outline[c] -= b.min_x;
            moved.outline[c + 1] -= b.min_y;
        }
        const Bounds t = turned_bounds(moved.outline, angle);
        const double w = t.max_x - t.min_x, h = t.max_y - t.min_y;
        if (h + 2 * margin > all.width)
            continue;
        if (y > margin && y + h + margin > all.width) {
            column_x += column_w + gap(rng);
            column_w = 0;
            y = margin;
            last = -1;
        }
        layout.job.pieces.push_back(moved);
        layout.rows.push_back({(int32_t)std::lround(column_x - t.min_x),
                               (int32_t)std::lround(y - t.min_y), 1, angle});
        layout.below.push_back(last);
        last = (int)layout.rows.size() - 1;
        y += h + gap(rng);
        column_w = std::max(column_w, w);
    }
    return layout;
}

struct Outcome {
    int32_t code;
    bool reported;
    std::vector<Preset> rows;
};

template <class Call> Outcome run(const std::vector<Preset> &start, Call call)
{
    g_record.clear();
    Outcome outcome;
    outcome.code = call();
    outcome.rows = start;
    std::vector<int> words = g_record.seen();
    outcome.reported = std::count(words.begin(), words.end(), 6) > 0;
    if (outcome.reported) {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        for (size_t r = 0; r < start.size() && r < g_record.result.rows.size(); r++)
            if (!g_record.result.rows[r].empty()) {
                outcome.rows[r].x = g_record.result.rows[r][0].x;
                outcome.rows[r].y = g_record.result.rows[r][0].y;
                outcome.rows[r].angle = g_record.result.rows[r][0].angle;
            }
    }
    return outcome;
}

struct Counts {
    int compacted = 0, legalised = 0, shortened = 0;
};

// Lays out, compacts and checks the jobs in turn, one seed each, from seed `first` on.
void compact_layouts(const std::vector<const char *> &names, int first, int seeds, bool turn,
                     Counts &counts)
{
    std::vector<Job> jobs;
    for (const char *name : names)
        jobs.push_back(read_job(job_path(name)));
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    int &compacted = counts.compacted, &legalised = counts.legalised, &shortened = counts.shortened;
    for (int seed = first; seed < first + seeds; seed++) {
        std::mt19937 rng((unsigned)seed);
        const size_t j = (size_t)seed % jobs.size();
        Layout layout = lay_out(jobs[j], rng, turn);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << layout.rows.size()
                                          << " pieces of " << names[j]);
        ASSERT_EQ(engine.import(layout.job), QRV_OK);
        const layout_check::Marker marker{1e12, layout.job.width, kConvertedOverlap};
        const std::vector<layout_check::Piece> before = posed(layout.job, layout.rows);
        ASSERT_TRUE(layout_check::check_layout(before, marker).ok());
        const double length = used_length(before);

        for (int op = 0; op < 3; op++) {
            SCOPED_TRACE(::testing::Message() << "slot " << 77 + op);
            ASSERT_NO_FATAL_FAILURE(preset(qrv, layout.rows));
            Outcome o = run(layout.rows, [&] {
                return op == 0   ? qrv->compact_layout_pass0()
                       : op == 1 ? qrv->compact_layout_pass1()
                                 : qrv->compact_layout_pass2();
            });
            EXPECT_EQ(o.reported, o.code == QRV_OK);
            if (o.code == QRV_OK)
                compacted++;
            const std::vector<layout_check::Piece> after = posed(layout.job, o.rows);
            const layout_check::Report report = layout_check::check_layout(after, marker);
            EXPECT_TRUE(report.ok()) << layout_check::describe(report, after);
            EXPECT_LE(used_length(after), length + 1.0);
            if (op == 0 && used_length(after) < length - 1000.0)
                shortened++;
        }

        // One to four pieces pushed 0.5 to 3 mm into the piece below them, and marked.
        std::vector<Preset> pushed = layout.rows;
        std::vector<size_t> candidates;
        for (size_t i = 0; i < pushed.size(); i++)
            if (layout.below[i] >= 0)
                candidates.push_back(i);
        if (candidates.empty())
            continue;
        std::shuffle(candidates.begin(), candidates.end(), rng);
        const size_t marks =
            std::min(candidates.size(), (size_t)std::uniform_int_distribution<int>(1, 4)(rng));
        for (size_t m = 0; m < marks; m++) {
            Preset &p = pushed[candidates[m]];
            const size_t u = (size_t)layout.below[candidates[m]];
            const Preset &under = layout.rows[u];
            const Bounds b = turned_bounds(layout.job.pieces[u].outline, under.angle);
            const Bounds own = turned_bounds(layout.job.pieces[candidates[m]].outline, p.angle);
            const double gap = p.y + own.min_y - (under.y + b.max_y);
            p.y -= (int32_t)std::lround(gap + std::uniform_int_distribution<int>(500, 3000)(rng));
            p.unmarked = 0;
        }
        const std::vector<layout_check::Piece> pushed_pieces = posed(layout.job, pushed);
        const double pushed_length = used_length(pushed_pieces);

        // Left unmarked, the pushed pieces stay as they are: a length compaction may not make
        // any pair overlap more, nor a new pair overlap.
        {
            SCOPED_TRACE("slot 77 on overlapping unmarked pieces");
            std::vector<Preset> unmarked = pushed;
            for (Preset &p : unmarked)
                p.unmarked = 1;
            ASSERT_NO_FATAL_FAILURE(preset(qrv, unmarked));
            const layout_check::Report start = layout_check::check_layout(pushed_pieces, marker);
            Outcome o = run(unmarked, [&] { return qrv->compact_layout_pass0(); });
            const std::vector<layout_check::Piece> after = posed(layout.job, o.rows);
            const layout_check::Report report = layout_check::check_layout(after, marker);
            for (const layout_check::Overlap &overlap : report.overlaps) {
                double area = -1.0;
                for (const layout_check::Overlap &before : start.overlaps)
                    if (before.first == overlap.first && before.second == overlap.second)
                        area = before.area;
                EXPECT_GE(area, 0.0)
                    << "new overlap of rows " << overlap.first << " and " << overlap.second;
                EXPECT_LE(overlap.area, area * 1.0001 + 1.0)
                    << "rows " << overlap.first << " and " << overlap.second;
            }
            EXPECT_LE(used_length(after), pushed_length + 1.0);
        }
        for (int slot : {83, 85}) {
            SCOPED_TRACE(::testing::Message() << "slot " << slot);
            ASSERT_NO_FATAL_FAILURE(preset(qrv, pushed));
            Outcome o = run(pushed, [&] {
                return slot == 83 ? qrv->compact_layout_timed(0, 0.0, 0)
                                  : qrv->compact_layout_timed_default(1, 5);
            });
            EXPECT_EQ(o.code, QRV_OK);
            if (o.code != QRV_OK)
                continue;
            legalised++;
            const std::vector<layout_check::Piece> after = posed(layout.job, o.rows);
            const layout_check::Report report = layout_check::check_layout(after, marker);
            EXPECT_TRUE(report.ok()) << layout_check::describe(report, after);
            if (slot == 83) {
                // The engine measures each piece with its gap around it; the outlines' right
                // ends may differ from that measure by up to the gap.
                EXPECT_LE(used_length(after), pushed_length + kConvertedOverlap + layout.job.gap);
            }
        }
    }
}

// The 200 seeds in twenty parts of ten, each a test of its own so that they run side by side
// and none holds up the end of a run on two processors; each part must show what the whole
// does, more than five in six compactions taken and more than nine in ten layouts shortened.
class CompactionSeeds : public ::testing::TestWithParam<int>
{
};

constexpr int kSeedsPerPart = 10;

TEST_P(CompactionSeeds, LengthNeverGrowsAndNoOverlapAppears)
{
    Counts counts;
    ASSERT_NO_FATAL_FAILURE(compact_layouts(
        {"testdata/rectangles_60.xml", "testdata/concave_25.xml", "testdata/free_rotation_20.xml"},
        GetParam() * kSeedsPerPart, kSeedsPerPart, false, counts));
    EXPECT_GT(counts.compacted, 3 * kSeedsPerPart * 5 / 6);
    // The gaps of the columns leave room: nearly every layout gets shorter by a millimetre.
    EXPECT_GT(counts.shortened, kSeedsPerPart * 9 / 10);
    EXPECT_GT(counts.legalised, 0);
}

INSTANTIATE_TEST_SUITE_P(CompactionProperty, CompactionSeeds, ::testing::Range(0, 20),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Seeds" + std::to_string(info.param * kSeedsPerPart) + "To" +
                                    std::to_string((info.param + 1) * kSeedsPerPart - 1);
                         });

// Pieces turned by arbitrary angles: the rows' poses must put each outline where the engine
// compacted it, so a piece the compaction moves against the marker's edge stays within it. Every
// turned preset has to be taken: a refused one would leave the layout unchecked, and every
// compaction has to succeed. The 60 seeds in six parts of ten, side by side like the seeds
// above; each part must shorten more than eleven in twelve layouts, as the whole did.
class TurnedCompactionSeeds : public ::testing::TestWithParam<int>
{
};

constexpr int kTurnedSeedsPerPart = 10;

TEST_P(TurnedCompactionSeeds, TurnedPiecesStayWithinTheMarker)
{
    Counts counts;
    ASSERT_NO_FATAL_FAILURE(compact_layouts({"testdata/free_rotation_20.xml"},
                                            GetParam() * kTurnedSeedsPerPart, kTurnedSeedsPerPart,
                                            true, counts));
    EXPECT_EQ(counts.compacted, 3 * kTurnedSeedsPerPart);
    EXPECT_GT(counts.shortened, kTurnedSeedsPerPart * 11 / 12);
    EXPECT_GT(counts.legalised, 0);
}

INSTANTIATE_TEST_SUITE_P(CompactionProperty, TurnedCompactionSeeds, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "Seeds" + std::to_string(info.param * kTurnedSeedsPerPart) +
                                    "To" +
                                    std::to_string((info.param + 1) * kTurnedSeedsPerPart - 1);
                         });

} // namespace
