// The strip re-nesting run on a real layout: a stop in the second strip puts the best layout from
// before the run back, a run through every strip leaves a complete legal layout no worse than
// the one before, and either way everything the run changed of the manager is as it was and no
// best layout of a strip reaches the caller. While a strip with pieces reaching into the next
// runs, its layouts are judged by the efficiency up to the cut.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "callback_words.h"
#include "engine_context.h"
#include "manager.h"
#include "marker_job_import.h"
#include "operations.h"
#include "placement_measures.h"
#include "run_reporting.h"
#include "run_start_support.h"
#include "search.h"
#include "stencil_set.h"

namespace
{

CallbackWords words;
template <int word> void notify()
{
    words.note(word);
}
void ignore(void *) {}
std::atomic<int32_t> best_words{0};
void count_best(void *)
{
    best_words++;
}

search_t *outer = nullptr;
std::atomic<int32_t> strips_seen{-1};
std::atomic<int32_t> stop_in{-1};

// Layouts built while a strip with reaching pieces runs (efficiency first), and those of them, or
// of the manager's best at that moment, whose efficiency is not the one up to the cut.
int32_t cut_judged = 0;
std::vector<std::string> cut_misjudged;

void check_cut_efficiency(const placement_list_t &list, const manager_t *manager, const char *what)
{
    if (list.count <= 0)
        return;
    const double cut = placement_list_cut_efficiency(&list, manager);
    if (std::fabs(list.efficiency - cut) > 1e-9)
        cut_misjudged.push_back(std::string(what) + ": " + std::to_string(list.efficiency) +
                                " for " + std::to_string(cut) + " up to the cut");
}

// The real context loop, watching the strips; a round of the strip stop_in asks for the stop.
void stopping_loop(placement_context_t *context)
{
    const int32_t strip = outer != nullptr ? outer->strip_renest.work.current_strip : -1;
    if (strip > strips_seen.load())
        strips_seen = strip;
    if (strip >= 0 && strip == stop_in.load())
        manager_request_stop(context->manager);
    const manager_t *manager = context->manager;
    if (manager->params.efficiency_first)
        check_cut_efficiency(manager->best_list, manager, "the best layout");
    placement_context_run(context);
    if (manager->params.efficiency_first) {
        cut_judged++;
        check_cut_efficiency(context->list, manager, "a step's layout");
    }
}

void strip_run(int32_t stop_at)
{
    stop_in = stop_at;
    strips_seen = -1;
    engine_library_attach();
    engine_library.processor_count = 1;
    ASSERT_EQ(init_engine(), QRV_OK);
    ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                            (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<3>,
                            (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                            (qrv_callback_word_t)count_best, (qrv_callback_word_t)notify<7>,
                            (qrv_callback_word_t)notify<8>),
              QRV_OK);
    draft_run::Job job =
        draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/rectangles_60.xml");
    job.pieces.resize(24);
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(start_nesting_timed(2, 2.0), QRV_OK); // a best layout to cut into strips
    manager_join_nesting(manager);
    ASSERT_EQ(manager->best_list.count, (int32_t)job.pieces.size());

    search_t *search = (search_t *)calloc(1, sizeof(search_t));
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(search_init(search, manager), 1);
    search_reset(search);
    outer = search;
    strip_renest_strategy_t *strip = &search->strip_renest;
    ASSERT_TRUE(strip->head.enabled);
    ASSERT_EQ(strip->head.prepare(&strip->head), 1);
    strip->spread_ratio = 2.0;
    ASSERT_EQ(strips_divide(&strip->work, 2, &manager->best_list, manager), 1);
    strip->work.largest_extent = std::max(strip->work.strips.items[0].largest_extent,
                                          strip->work.strips.items[1].largest_extent);
    strip->kept_end_clock = run_clock_now() + 10000;
    strip->kept_seconds = 10.0;
    strip->first_round_ticks = 0;

    // what the run must put back
    placement_list_t before = {};
    ASSERT_EQ(placement_list_assign(&manager->best_list, &before), 1);
    const std::vector<Placed> best_before = placements(manager->best_list);
    const int32_t word7 = manager->params.tuning_block[7];
    const int32_t run_mode = manager->params.run_mode;
    const double run_seconds = manager->params.run_seconds;
    const int64_t run_start = manager->run_start;
    const nesting_callbacks_t callbacks = *manager->callbacks;
    std::vector<int32_t> groups;
    for (int32_t i = 0; i < manager->stencil_set->stencil_count; i++)
        groups.push_back(manager->stencil_set->stencils[i].current_group);
    search_set_current(nullptr);

    best_words = 0;
    cut_judged = 0;
    cut_misjudged.clear();
    search_set_context_loop(stopping_loop);
    EXPECT_EQ(strip->head.run(&strip->head), 1);
    search_set_context_loop(nullptr);

    if (stop_at >= 0) {
        EXPECT_EQ(strips_seen.load(), stop_at) << "the run reached the strip of the stop";
        EXPECT_EQ(placements(manager->best_list), best_before);
        EXPECT_EQ(manager->best_list.length, before.length);
    } else {
        EXPECT_EQ(strips_seen.load(), strip->work.strips.count - 1) << "every strip ran";
        ASSERT_EQ(manager->best_list.count, (int32_t)job.pieces.size());
        EXPECT_LE(manager->best_list.length, before.length);
        std::vector<layout_check::Piece> pieces;
        double right = 0;
        for (int32_t i = 0; i < manager->best_list.count; i++) {
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(manager->best_list.items[i], &piece));
            for (const auto &point : piece.outline.boundary)
                right = std::max(right, point.x);
            pieces.push_back(piece);
        }
        const layout_check::Report report =
            layout_check::check_layout(pieces, {right + 1.0, job.width, 40.0});
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        EXPECT_GT(cut_judged, 0) << "no strip had reaching pieces";
    }
    EXPECT_TRUE(cut_misjudged.empty())
        << cut_misjudged.size() << " layouts of a strip with reaching pieces, the first "
        << (cut_misjudged.empty() ? std::string() : cut_misjudged.front());
    EXPECT_EQ(placements(manager->main_context->list), placements(manager->best_list));
    EXPECT_EQ(manager->params.tuning_block[7], word7);
    EXPECT_EQ(manager->params.run_mode, run_mode);
    EXPECT_EQ(manager->params.run_seconds, run_seconds);
    EXPECT_EQ(manager->run_start, run_start);
    EXPECT_EQ(memcmp(manager->callbacks, &callbacks, sizeof(callbacks)), 0);
    for (int32_t i = 0; i < manager->stencil_set->stencil_count; i++)
        EXPECT_EQ(manager->stencil_set->stencils[i].current_group, groups[i]) << i;
    EXPECT_EQ(search_current(), nullptr);
    EXPECT_EQ(manager->layout_pool, search->layout_pool);
    EXPECT_LE(best_words.load(), 1) << "only the restored best is reported";

    outer = nullptr;
    placement_list_free(&before);
    search_free(search);
    free(search);
    deinit_engine();
    engine_library_detach();
}

TEST(StripRenestRun, AStopInTheSecondStripRestoresTheBestAndTheManager)
{
    strip_run(1);
}

TEST(StripRenestRun, EveryStripRunLeavesACompleteLegalLayoutNoWorse)
{
    strip_run(-1);
}

} // namespace
