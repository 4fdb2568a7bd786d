// The group re-layout strategy on four threads with real placement: a chooser that always picks
// it, a stop that comes while its collection rounds run, and a best layout at the end whose
// pieces all lie on the marker without overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "callback_words.h"
#include "engine_context.h"
#include "layout_check.h"
#include "manager.h"
#include "marker_job_import.h"
#include "operations.h"
#include "run_start_support.h"
#include "search.h"

namespace
{

constexpr int32_t kContexts = 4;

CallbackWords words;
template <int word> void notify()
{
    words.note(word);
}
void ignore(void *) {}

std::atomic<int32_t> collections{0}, evaluations{0};
std::atomic<bool> stopped_in_collection{false};

// The real context loop, watching which of the strategy's rounds it runs: once a step has
// evaluated and collected again, a collection round stops the run.
void watching_loop(placement_context_t *context)
{
    if (context->continue_test == round_hook_set(ROUND_HOOKS_COLLECTION)->keep_going) {
        if (++collections >= 3 * kContexts && evaluations.load() > 0 &&
            !stopped_in_collection.exchange(true)) {
            EXPECT_EQ(stop_nesting(), QRV_OK);
        }
    } else if (context->continue_test ==
               round_hook_set(ROUND_HOOKS_GROUP_EVALUATION)->keep_going) {
        evaluations++;
    }
    placement_context_run(context);
}

// The group re-layout strategy wherever it is offered, else nothing: the run ends when it has
// nothing to offer.
uint8_t group_relayout_only(const uint8_t *record, int32_t length, const search_settings_t *)
{
    if (length < 2)
        return SEARCH_NO_MOVE;
    const int32_t groups = record[0], choices = record[1];
    int32_t at = 2;
    for (int32_t g = 0; g < groups; g++) {
        at += 9;
        for (int32_t e = 0; e < choices; e++, at += 10) {
            if (at + 10 > length)
                return SEARCH_NO_MOVE;
            int16_t value;
            memcpy(&value, record + at + 8, sizeof(value));
            if (value != 0 && e == STRATEGY_GROUP_RELAYOUT)
                return (uint8_t)(g | (e << 4));
        }
    }
    return SEARCH_NO_MOVE;
}

TEST(GroupRelayoutThreads, AStopInTheCollectionRoundsLeavesALegalBestLayout)
{
    engine_library_attach();
    engine_library.processor_count = kContexts;
    ASSERT_EQ(init_engine(), QRV_OK);
    engine_context.manager->params.multi_context = 1;
    ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                            (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<3>,
                            (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                            (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<7>,
                            (qrv_callback_word_t)notify<8>),
              QRV_OK);
    draft_run::Job job =
        draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/concave_25.xml");
    // a few pieces of several classes keep the layouts, and the calibration, short
    ASSERT_GE(job.pieces.size(), 10u);
    job.pieces.resize(10);
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager->context_count, kContexts);
    search_set_context_loop(watching_loop);
    search_set_move_chooser(group_relayout_only);
    words.clear();
    // long enough for a loaded machine under a sanitizer: the watching loop ends it far sooner
    ASSERT_EQ(start_nesting_timed(2, 180.0), QRV_OK);
    manager_join_nesting(manager);
    EXPECT_TRUE(words.wait_for(8));
    search_set_context_loop(nullptr);
    search_set_move_chooser(nullptr);

    EXPECT_TRUE(stopped_in_collection.load()) << "collections " << collections.load()
                                              << ", evaluations " << evaluations.load();
    const placement_list_t &best = manager->best_list;
    ASSERT_EQ(best.count, (int32_t)job.pieces.size());
    std::vector<layout_check::Piece> pieces;
    double right = 0;
    for (int32_t i = 0; i < best.count; i++) {
        layout_check::Piece piece;
        ASSERT_NO_FATAL_FAILURE(placed_outline(best.items[i], &piece));
        for (const auto &point : piece.outline.boundary)
            right = std::max(right, point.x);
        pieces.push_back(piece);
    }
    const layout_check::Report report =
        layout_check::check_layout(pieces, {right + 1.0, job.width, 40.0});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
    deinit_engine();
    engine_library_detach();
}

} // namespace
