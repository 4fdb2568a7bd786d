// The tail re-layout strategy on four threads with real placement: a short timed run ends with
// the strategy's final run, a stop comes while its variant rounds run, and the best layout at
// the end has all its pieces on the marker without overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>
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

std::atomic<int32_t> variant_rounds{0}, continuation_rounds{0};
std::atomic<bool> stopped_in_variants{false};

// The real context loop, counting the strategy's variant rounds: the second context to start on
// a cut's first variant stops the run while the others lay it out.
void watching_loop(placement_context_t *context)
{
    if (context->continue_test == round_hook_set(ROUND_HOOKS_VARIANTS_CAPPED)->keep_going) {
        if (++variant_rounds >= 2 && !stopped_in_variants.exchange(true)) {
            EXPECT_EQ(stop_nesting(), QRV_OK);
        }
    } else if (context->continue_test ==
               round_hook_set(ROUND_HOOKS_VARIANTS_BUDGETED)->keep_going) {
        continuation_rounds++;
    }
    placement_context_run(context);
}

TEST(TailRelayoutThreads, AStopInTheVariantRoundsLeavesALegalBestLayout)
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
    // A tail needs pieces to lay again after a cut: with a dozen, a search that keeps finding
    // the same best layout offers only layouts whose first free placement is the last one,
    // which cannot be cut, and the final run has nothing to do.
    ASSERT_GE(job.pieces.size(), 20u);
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager->context_count, kContexts);
    search_set_context_loop(watching_loop);
    // The search's end comes before the strategy is due: its final run makes the variants. On a
    // slow machine (sanitizers, a loaded host) the first layouts can take the whole run, leaving
    // the final run nothing to cut; the run is then repeated with more time, so the test waits
    // for the variant rounds rather than for a particular speed.
    ASSERT_EQ(set_timing_log(1), QRV_OK);
    ASSERT_EQ(set_results_option(1), QRV_OK);
    std::string log_lines;
    for (double seconds = 4.0; seconds <= 64.0 && !stopped_in_variants.load(); seconds *= 4) {
        words.clear();
        ASSERT_EQ(start_nesting_timed(2, seconds), QRV_OK);
        manager_join_nesting(manager);
        ASSERT_TRUE(words.wait_for(8));
        // what the run's log says of the strategy and of a late first layout, should it fail
        std::ifstream file(manager->nesting_log.path);
        for (std::string line; std::getline(file, line);)
            if (line.find("tail") != std::string::npos ||
                line.find("first layout") != std::string::npos)
                log_lines += line + "\n";
        if (manager->nesting_log.file_made)
            unlink(manager->nesting_log.path);
    }
    search_set_context_loop(nullptr);
    set_timing_log(0);

    // A final run makes its variants in the few seconds it may run past the deadline; on a host
    // so loaded that even the cut takes them all, no run makes any and there is nothing to test.
    const std::regex final_run("tail final run [0-9]+: cuts [1-9][0-9]*, .*variants ([0-9]+)\\]");
    bool cut_without_variants = false, variants_made = false;
    std::istringstream lines(log_lines);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, final_run)) {
            cut_without_variants = cut_without_variants || m[1].str() == "0";
            variants_made = variants_made || m[1].str() != "0";
        }
    }
    if (!stopped_in_variants.load() && cut_without_variants && !variants_made) {
        deinit_engine();
        engine_library_detach();
        GTEST_SKIP() << "the machine was too slow for a final run to make a variant:\n"
                     << log_lines;
    }
    EXPECT_TRUE(stopped_in_variants.load()) << "variant rounds " << variant_rounds.load()
                                            << ", continuation rounds "
                                            << continuation_rounds.load() << "\n"
                                            << log_lines;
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
