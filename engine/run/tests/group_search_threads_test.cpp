// The per-group searches and the length-limit mode on four threads with real placement: a
// sectioned job laid section by section, a job of fixed length, and stops in either mode. Every
// layout is checked for overlaps. Only the timed runs' test reads the clock: that a run goes on
// to its limit, and ends within the grace after it (seconds to spare).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "callback_words.h"
#include "debug_test_support.h"
#include "engine_context.h"
#include "layout_check.h"
#include "manager.h"
#include "marker_job_import.h"
#include "operations.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "piece_classes.h"
#include "run_clock.h"
#include "run_start_support.h"
#include "search.h"
#include "stencil_set.h"
#include "tail_relayout_strategy.h"

namespace
{

constexpr int32_t kContexts = 4;

CallbackWords words;
std::atomic<int32_t> fewest_after_more{0};
std::atomic<int32_t> last_placed{-1};
// The fewest pieces to place a best update counted; INT32_MAX before the first.
std::atomic<int32_t> fewest_to_place{INT32_MAX};
// The word at which a callback asks the run to stop; -1 none.
std::atomic<int32_t> stop_on_word{-1};

// The run's clock at the last word 4 (the improvement phase begins) and word 8.
std::atomic<int64_t> word4_clock{0}, word8_clock{0};

template <int word> void notify()
{
    if (word == 4)
        word4_clock = run_clock_now();
    if (word == 8)
        word8_clock = run_clock_now();
    words.note(word);
    if (stop_on_word.load() == word)
        stop_nesting();
}
void ignore(void *) {}
void best_update(void *)
{
    const int32_t placed = engine_context.manager->best.head.pieces_placed;
    fewest_to_place = std::min(fewest_to_place.load(),
                               engine_context.manager->best.head.pieces_to_place);
    if (placed < last_placed.load())
        fewest_after_more++;
    last_placed = placed;
    words.note(6);
    if (stop_on_word.load() == 6)
        stop_nesting();
}

struct Engine {
    draft_run::Job job;
    manager_t *manager = nullptr;

    void start(const char *file, void (*before_end)(double width) = nullptr)
    {
        start_job(draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/" + file),
                  before_end);
    }
    void start_job(const draft_run::Job &read, void (*before_end)(double width) = nullptr)
    {
        engine_library_attach();
        engine_library.processor_count = kContexts;
        ASSERT_EQ(init_engine(), QRV_OK);
        engine_context.manager->params.multi_context = 1;
        ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                                (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<3>,
                                (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                                (qrv_callback_word_t)best_update, (qrv_callback_word_t)notify<7>,
                                (qrv_callback_word_t)notify<8>),
                  QRV_OK);
        job = read;
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_NO_FATAL_FAILURE(import_marker_job(job, before_end));
        manager = engine_context.manager;
        ASSERT_EQ(manager->context_count, kContexts);
        words.clear();
        fewest_after_more = 0;
        last_placed = -1;
        fewest_to_place = INT32_MAX;
        stop_on_word = -1;
    }
    ~Engine()
    {
        deinit_engine();
        engine_library_detach();
    }
    // The best layout's outlines, checked for overlaps on a marker as long as they reach.
    void check_best(double length = 0.0)
    {
        const placement_list_t &best = manager->best_list;
        std::vector<layout_check::Piece> pieces;
        double right = 0;
        for (int32_t i = 0; i < best.count; i++) {
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(best.items[i], &piece));
            for (const auto &point : piece.outline.boundary)
                right = std::max(right, point.x);
            pieces.push_back(piece);
        }
        if (length > 0.0) {
            EXPECT_LE(right, length + 1.0);
        }
        const layout_check::Report report =
            layout_check::check_layout(pieces, {std::max(right + 1.0, length), job.width, 40.0});
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
    }
    // Where a piece's outline for nesting ends, and where the piece itself ends. That outline is
    // the contour simplified outward: it may reach past the contour, and so past the marker's
    // end, by the variant's end allowance, which the marker's length does not count.
    int32_t outline_end(const placement_t &p) const
    {
        const placement_variant_t *v =
            placement_variant_of(&p, &manager->piece_classes->links.variants);
        return p.x + (v != nullptr ? v->x_extent : 0);
    }
    int32_t piece_end(const placement_t &p) const
    {
        const placement_variant_t *v =
            placement_variant_of(&p, &manager->piece_classes->links.variants);
        return outline_end(p) - (v != nullptr ? v->limits[3] : 0);
    }
};

// Two sections of a job: the first half of the rows, then the rest.
void set_two_sections(int32_t rows)
{
    for (int32_t row = 0; row < rows; row++)
        ASSERT_EQ(set_result_stencil_section(row, row < rows / 2 ? 1 : 2), QRV_OK);
}

// The job's rows in sections of consecutive rows: section k + 1 from row starts[k] on.
void set_sections(int32_t rows, const std::vector<int32_t> &starts)
{
    int32_t section = 0;
    for (int32_t row = 0; row < rows; row++) {
        while (section < (int32_t)starts.size() && starts[(size_t)section] <= row)
            section++;
        ASSERT_EQ(set_result_stencil_section(row, section), QRV_OK);
    }
}

// A timed run of sections goes on to its limit in both passes over the groups: taking turns
// (groups without a common piece class and no overlap) and one after the other (the groups of
// shared classes, or with an overlap). Word 8 comes after the limit, counted from the
// improvement phase's start (word 4), and before the limit and the grace that the run may take
// to finish what it began; every section's search makes steps, in turns when they take turns.
TEST(GroupSearchThreads, TimedRunsGoOnToTheirLimitWithStepsInEverySection)
{
    // More than a group's share and the grace, which ended the run when the first group's
    // deadline had passed.
    constexpr double kSeconds = 14.0;
    draft_run::Job sizes =
        draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/sections_sizes_14.xml");
    draft_run::Job three = sizes;
    draft_run::JobPiece cross;
    cross.outline = {40000, 0,      80000,  0,      80000,  40000, 120000, 40000, 120000, 80000,
                     80000, 80000,  80000,  120000, 40000,  120000, 40000, 80000, 0,      80000,
                     0,     40000,  40000,  40000};
    cross.rotation_code = 1;
    three.pieces.insert(three.pieces.end(), 6, cross);
    // The rectangles, the triangles and the crosses share no piece class; the sections of the
    // shared job hold the same four shapes each.
    struct Case {
        const char *what;
        draft_run::Job job;
        std::vector<int32_t> starts;
        int32_t overlap;
        bool turns;
    } cases[] = {
        {"two sections in turns", sizes, {0, 6}, 0, true},
        {"three sections in turns", three, {0, 6, 14}, 0, true},
        {"two sections one after the other", sizes, {0, 6}, 4000, false},
        {"three sections one after the other",
         draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/sections_shared_12.xml"),
         {0, 4, 8}, 0, false},
    };
    const int64_t grace = tail_final_extension_ms(kSeconds);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        ASSERT_NO_FATAL_FAILURE(engine.start_job(c.job));
        const int32_t rows = (int32_t)c.job.pieces.size();
        const int32_t sections = (int32_t)c.starts.size();
        ASSERT_NO_FATAL_FAILURE(set_sections(rows, c.starts));
        ASSERT_EQ(set_timing_log(1), QRV_OK);
        ASSERT_EQ(set_results_option(1), QRV_OK);
        word4_clock = 0;
        word8_clock = 0;
        ASSERT_EQ(start_nesting_timed_length_limited(2, kSeconds, c.overlap, 0), QRV_OK);
        EXPECT_TRUE(words.wait_for(8));
        manager_join_nesting(engine.manager);
        set_timing_log(0);
        const int64_t took = word8_clock.load() - word4_clock.load();
        // the pass may take a second per section past the limit for the step each one makes
        const int64_t limit = (int64_t)(kSeconds * 1000) + sections * 1000;
        EXPECT_GT(word4_clock.load(), 0);
        // The limit is the whole run's: the first layouts take their time out of it.
        EXPECT_GE(word8_clock.load() - engine.manager->run_start, (int64_t)(kSeconds * 1000));
        EXPECT_LE(took, limit + grace);
        // Each group's search counts its own steps: a first step per section.
        timing_log_t *log = &engine.manager->nesting_log;
        ASSERT_EQ(log->file_made, 1);
        std::vector<int32_t> steps;
        for (const std::string &line : lines_of(read_text_file(log->path)))
            if (full_match(line, "([|]\t)*@ nesting procedure [[]step [0-9]+ at .*"))
                steps.push_back(std::stoi(line.substr(line.find("[step ") + 6)));
        EXPECT_EQ(std::count(steps.begin(), steps.end(), 1), sections)
            << read_text_file(log->path);
        // Groups that take turns step in turns: their first steps come first.
        if (c.turns) {
            ASSERT_GE(steps.size(), (size_t)sections);
            for (int32_t i = 0; i < sections; i++)
                EXPECT_EQ(steps[(size_t)i], 1) << read_text_file(log->path);
        }
        EXPECT_EQ(fewest_after_more.load(), 0);
        ASSERT_NO_FATAL_FAILURE(engine.check_best());
        unlink(log->path);
    }
}

TEST(GroupSearchThreads, SectionsAreLaidOneAfterTheOther)
{
    for (int32_t overlap : {0, 20000}) {
        SCOPED_TRACE(overlap);
        Engine engine;
        ASSERT_NO_FATAL_FAILURE(engine.start("concave_25.xml"));
        const int32_t rows = (int32_t)engine.job.pieces.size();
        ASSERT_NO_FATAL_FAILURE(set_two_sections(rows));
        ASSERT_EQ(start_nesting_timed_length_limited(2, 3.0, overlap, 0), QRV_OK);
        manager_join_nesting(engine.manager);
        EXPECT_TRUE(words.wait_for(8));
        EXPECT_TRUE(words.wait_for(7));
        EXPECT_EQ(fewest_after_more.load(), 0);
        // the joined marker counts the pieces of every group, not those of the group searched
        // as it is reported, nor those of the last
        EXPECT_EQ(fewest_to_place.load(), rows);
        int32_t to_place = -1, placed = -1, length = 0;
        double efficiency = 0.0;
        ASSERT_EQ(get_result_summary(nullptr, &to_place, &placed, &length, &efficiency), QRV_OK);
        EXPECT_EQ(to_place, rows);
        const placement_list_t &best = engine.manager->best_list;
        ASSERT_GT(best.count, 0);
        ASSERT_NO_FATAL_FAILURE(engine.check_best());
        // every piece of the second section lies at or right of where the first ends, less
        // the overlap
        int64_t first_end = INT64_MIN, second_start = INT64_MAX;
        for (int32_t i = 0; i < best.count; i++) {
            const placement_t &p = best.items[i];
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
            double left = 1e18, right = -1e18;
            for (const auto &point : piece.outline.boundary) {
                left = std::min(left, point.x);
                right = std::max(right, point.x);
            }
            if (p.stencil->group == 1)
                first_end = std::max<int64_t>(first_end, (int64_t)right);
            else
                second_start = std::min<int64_t>(second_start, (int64_t)left);
        }
        if (first_end != INT64_MIN && second_start != INT64_MAX) {
            EXPECT_GE(second_start, first_end - overlap - 2);
        }
    }
}

// Sections kept apart (a negative overlap: the auto-marker's interlock wider than twice the
// gap) that share their piece classes: each group begins past the end of the one before by the
// distance, and no section is left out. Two sections of the same twelve rectangles, as the
// auto-marker imports a 1 cm interlock with a 0.2 cm gap.
TEST(GroupSearchThreads, ANegativeOverlapKeepsTheSectionsApartAndLaysThemAll)
{
    constexpr int32_t kApart = 6000;
    draft_run::Job job;
    job.width = 1000000;
    job.gap = 2000;
    const int32_t sizes[4][2] = {{300000, 200000}, {250000, 250000}, {400000, 150000},
                                 {200000, 100000}};
    for (int32_t i = 0; i < 24; i++) {
        draft_run::JobPiece piece;
        const int32_t w = sizes[i % 4][0], h = sizes[i % 4][1];
        piece.outline = {0, 0, (double)w, 0, (double)w, (double)h, 0, (double)h};
        piece.rotation_code = 1;
        job.pieces.push_back(piece);
    }
    Engine engine;
    ASSERT_NO_FATAL_FAILURE(engine.start_job(job));
    ASSERT_NO_FATAL_FAILURE(set_sections(24, {0, 12}));
    ASSERT_EQ(start_nesting_timed_length_limited(2, 3.0, -kApart, 0), QRV_OK);
    manager_join_nesting(engine.manager);
    EXPECT_TRUE(words.wait_for(8));
    int32_t to_place = -1, placed = -1, length = 0;
    double efficiency = 0.0;
    ASSERT_EQ(get_result_summary(nullptr, &to_place, &placed, &length, &efficiency), QRV_OK);
    EXPECT_EQ(to_place, 24);
    EXPECT_EQ(placed, 24);
    const placement_list_t &best = engine.manager->best_list;
    ASSERT_EQ(best.count, 24);
    ASSERT_NO_FATAL_FAILURE(engine.check_best());
    double first_end = -1e18, second_start = 1e18;
    for (int32_t i = 0; i < best.count; i++) {
        layout_check::Piece piece;
        ASSERT_NO_FATAL_FAILURE(placed_outline(best.items[i], &piece));
        for (const auto &point : piece.outline.boundary) {
            if (best.items[i].stencil->group == 1)
                first_end = std::max(first_end, point.x);
            else
                second_start = std::min(second_start, point.x);
        }
    }
    EXPECT_GE(second_start, first_end + kApart - 2);
}

int32_t fixed_length = 0;
void fix_length(double)
{
    ASSERT_EQ(set_main_fabric_length(fixed_length), QRV_OK);
}

TEST(GroupSearchThreads, FixedLengthPlacesWithinIt)
{
    // Well short of what the pieces need: not every group fits. A fill of 0 admits only complete
    // groups; 40 (the auto-marker's overlap of a 0.2 cm gap) admits by area.
    for (int32_t fill : {0, 4000}) {
        SCOPED_TRACE(fill);
        fixed_length = 250000;
        Engine engine;
        ASSERT_NO_FATAL_FAILURE(engine.start("concave_25.xml", fix_length));
        const int32_t rows = (int32_t)engine.job.pieces.size();
        ASSERT_NO_FATAL_FAILURE(set_two_sections(rows));
        ASSERT_EQ(start_nesting_timed_length_limited(2, 3.0, fill, 0), QRV_OK);
        manager_join_nesting(engine.manager);
        EXPECT_TRUE(words.wait_for(8));
        EXPECT_TRUE(words.wait_for(6));
        const placement_list_t &best = engine.manager->best_list;
        ASSERT_GT(best.count, 0);
        for (int32_t i = 0; i < best.count; i++)
            EXPECT_LE(engine.piece_end(best.items[i]), fixed_length);
        ASSERT_NO_FATAL_FAILURE(engine.check_best(fixed_length));
    }
}

// Squares as long as the fixed marker. Their outline for nesting reaches past their contour
// (the job has too many stencils for the tuning that would shrink that reach), so on a marker
// that ends where the squares end that outline reaches past the end; the squares still lie on
// it, as many as its width takes. The first run, on a long marker, shows where they begin.
TEST(GroupSearchThreads, FixedLengthTakesPiecesThatFillIt)
{
    constexpr int32_t kSide = 200000;
    draft_run::Job job;
    job.width = 1500000; // seven sides with their gaps, not eight
    job.gap = 2000;
    draft_run::JobPiece square;
    square.outline = {0, 0, kSide, 0, kSide, kSide, 0, kSide};
    square.rotation_code = 2;
    job.pieces.assign(21, square);
    int32_t start = INT32_MAX, end = 0;
    for (int32_t length : {1000000, 0}) {
        SCOPED_TRACE(length);
        fixed_length = length > 0 ? length : end;
        Engine engine;
        ASSERT_NO_FATAL_FAILURE(engine.start_job(job, fix_length));
        ASSERT_EQ(start_nesting_timed_length_limited(2, 0.5, 4000, 0), QRV_OK);
        manager_join_nesting(engine.manager);
        EXPECT_TRUE(words.wait_for(8));
        const placement_list_t &best = engine.manager->best_list;
        ASSERT_GT(best.count, 0);
        if (length > 0) {
            for (int32_t i = 0; i < best.count; i++)
                if (best.items[i].x < start) {
                    start = best.items[i].x;
                    end = engine.piece_end(best.items[i]);
                }
            continue;
        }
        EXPECT_EQ(best.count, 7);
        for (int32_t i = 0; i < best.count; i++) {
            const placement_t &p = best.items[i];
            EXPECT_EQ(p.x, start);
            EXPECT_EQ(engine.piece_end(p), fixed_length);
            EXPECT_GT(engine.outline_end(p), fixed_length);
        }
        EXPECT_EQ(best.length, fixed_length);
        ASSERT_NO_FATAL_FAILURE(engine.check_best(fixed_length));
    }
}

// A stop ends either mode wherever it comes: at the improvement phase's start (word 4), at the
// first report (word 6) or a while into the run, from the caller's thread. Word 8 comes and the
// layout stays legal.
TEST(GroupSearchThreads, AStopEndsEitherModeInEachPass)
{
    for (int32_t fixed : {0, 250000}) {
        for (int32_t when : {4, 6, 0}) {
            SCOPED_TRACE(testing::Message() << "fixed " << fixed << ", stop at " << when);
            fixed_length = fixed;
            Engine engine;
            ASSERT_NO_FATAL_FAILURE(
                engine.start("concave_25.xml", fixed > 0 ? fix_length : nullptr));
            ASSERT_NO_FATAL_FAILURE(set_two_sections((int32_t)engine.job.pieces.size()));
            stop_on_word = when;
            ASSERT_EQ(start_nesting_timed_length_limited(2, 60.0, 4000, 0), QRV_OK);
            if (when == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                EXPECT_EQ(stop_nesting(), QRV_OK);
            }
            EXPECT_TRUE(words.wait_for(8));
            manager_join_nesting(engine.manager);
            stop_on_word = -1;
            if (engine.manager->best_list.count > 0) {
                ASSERT_NO_FATAL_FAILURE(engine.check_best());
            }
        }
    }
}

} // namespace
