// Runs and their reports across threads: the words of a draft run on the nesting thread, the
// operation dumps of a run and of the operations on the caller's layout, those operations
// refused while a run goes on, and layouts offered from two threads at once.
#include <math.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "debug_test_support.h"
#include "callback_words.h"
#include "engine_context.h"
#include "operation_dumps.h"
#include "operations.h"
#include "run_reporting.h"

namespace
{

CallbackWords words;

template <int word> void notify()
{
    words.note(word);
}
template <int word> void report(void *)
{
    words.note(word);
}

class RunReporting : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        words.clear();
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                                (qrv_callback_word_t)report<2>, (qrv_callback_word_t)notify<3>,
                                (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                                (qrv_callback_word_t)report<6>, (qrv_callback_word_t)notify<7>,
                                (qrv_callback_word_t)notify<8>),
                  QRV_OK);
        seen = operation_dumps();
        made_before = seen;
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
        for (const std::string &path : operation_dumps())
            if (made_before.count(path) == 0)
                unlink(path.c_str());
    }
    // Two stencils of one square each, with the dump flag on; a marker of fixed length when
    // `fixed_length` is above 0.
    static void import_two_pieces(int32_t fixed_length = 0)
    {
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_dump_dat_file(1), QRV_OK);
        const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t id;
        ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        if (fixed_length > 0) {
            ASSERT_EQ(set_main_fabric_length(fixed_length), QRV_OK);
        }
        for (int stencil = 0; stencil < 2; stencil++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                                0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
    }
    // The texts of the operation dumps written since the last call.
    std::vector<std::string> new_dumps()
    {
        std::vector<std::string> texts;
        for (const std::string &path : operation_dumps()) {
            if (seen.insert(path).second)
                texts.push_back(read_text_file(path));
        }
        return texts;
    }
    // The request line and the code of the one dump written since the last call.
    std::string request_and_code()
    {
        std::vector<std::string> texts = new_dumps();
        if (texts.size() != 1)
            return "dumps: " + std::to_string(texts.size());
        const std::string &text = texts[0];
        size_t code = text.rfind('\n');
        size_t line = code == std::string::npos || code == 0 ? code : text.rfind('\n', code - 1);
        return text.substr(line == std::string::npos ? 0 : line + 1);
    }
    std::set<std::string> seen, made_before;
};

TEST_F(RunReporting, DraftRunAndOperationsDumpTheirRequests)
{
    import_two_pieces();
    ASSERT_EQ(set_result_placement(0, 0, 1, 1, 1000, 2000, 90.0, 0.0, 1, 0, 0, 1), QRV_OK);
    ASSERT_EQ(set_result_stencil_free(1), QRV_OK);
    ASSERT_EQ(start_draft_nesting(1), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(engine_context.manager);
    {
        std::lock_guard<std::mutex> hold(words.lock);
        EXPECT_EQ(words.words, (std::vector<int>{0, 7, 8})) << "no layout can be made yet";
        for (std::thread::id id : words.threads) {
            EXPECT_EQ(id, words.threads[0]);
            EXPECT_NE(id, std::this_thread::get_id()) << "every word on the nesting thread";
        }
    }
    std::vector<std::string> start = new_dumps();
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0], "1\n2\n0 0 0 1\n1000 2000 900 1 0 0 0 1 1 1 -1\n1 0 -1 1\n"
                        "0 0 0 0 0 0 0 0 1 1 0\n2 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1\n2");

    // Until the layout pass lands no layout can be loaded: every operation answers 1.
    EXPECT_EQ(check_layout_overlaps(1, 0, 25, 0, 1, 0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code(), "2 0 0 0 0 0 1 0 25 0 1 0 0 0 0 0 0\n1");
    EXPECT_EQ(check_layout_overlaps_ex(500, 600, 1, 1, 25, 0, 0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code(), "2 0 0 0 0 0 0 0 25 0 1 0 0 1 500 600 0\n1");
    EXPECT_EQ(compact_layout_pass0_limited(5000000, 1), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code(), "2 0 1 5000000 1 0 0 0 25 0 1 0 0 1 500 600 0\n3")
        << "a compaction keeps the check options";
    EXPECT_EQ(compact_layout_timed(0, 0.0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code(), "2 0 0 0 0 0 0 0 25 0 1 0 0 1 500 600 0\n6");
    EXPECT_EQ(mark_layout_overlaps(1), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code(), "2 0 0 0 0 0 0 0 25 0 1 0 0 1 500 600 0\n8");
    EXPECT_EQ(mark_layout_overlaps(0), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code().back(), '7');
    const int32_t rows[2] = {0, 1};
    EXPECT_EQ(optimise_piece_subset(rows, rows, rows, rows, 2, 1, 0, 1, 1), QRV_WRONG_STATE);
    EXPECT_EQ(request_and_code().back(), '9');
}

TEST_F(RunReporting, OperationsWaitForTheRunToEnd)
{
    import_two_pieces();
    const int32_t rows[1] = {0};
    // A valid subset call that cannot load leaves status 2; a refused one would make it 1. A
    // preset angle that is no number keeps the layout from loading.
    ASSERT_EQ(set_result_stencil_instance(0, 0), QRV_OK);
    ASSERT_EQ(set_result_placement(0, 0, 1, 1, 0, 0, NAN, 0.0, 0, 0, 0, 1), QRV_OK);
    EXPECT_EQ(optimise_piece_subset(rows, rows, rows, rows, 1, 0, 0, 0, 0), QRV_WRONG_STATE);
    int32_t status = -1;
    ASSERT_EQ(get_piece_subset_status(&status), QRV_OK);
    ASSERT_EQ(status, 2);
    ASSERT_EQ(set_result_stencil_none(0), QRV_OK);

    ASSERT_EQ(start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(0));
    new_dumps(); // the start's own
    EXPECT_EQ(check_layout_overlaps(1, 0, 25, 0, 1, 0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(compact_layout_pass0(), QRV_WRONG_STATE);
    EXPECT_EQ(compact_layout_timed(2, 0.0, 1), QRV_WRONG_STATE) << "1 before its arguments";
    EXPECT_EQ(optimise_piece_subset(rows, rows, rows, rows, 1, 1, 1, 0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(mark_layout_overlaps(5), QRV_WRONG_STATE);
    EXPECT_TRUE(new_dumps().empty());
    ASSERT_EQ(get_piece_subset_status(&status), QRV_OK);
    EXPECT_EQ(status, 2) << "the refused call did not touch the subset state";
    EXPECT_EQ(engine_context.result->check_options[2], 0) << "nor the request";

    EXPECT_EQ(stop_nesting(), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(engine_context.manager);
    EXPECT_EQ(mark_layout_overlaps(5), QRV_INVALID_ARGUMENT) << "checked again once it is over";
}

// A host polls the progress of a run from its own thread while the nesting thread rewrites the
// live best result (the sanitizer build sees any read that is not ordered with those writes): a
// timed run, and a length-limited one on a marker of fixed length, which keeps its preparation's
// layout and writes it back over what its searches wrote.
TEST_F(RunReporting, TheLiveSummaryMayBePolledFromTheCallersThreadDuringARun)
{
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "length-limited, fixed length" : "timed");
        if (limited) {
            TearDown();
            SetUp();
        }
        import_two_pieces(limited ? 400000 : 0);
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(limited ? start_nesting_timed_length_limited(2, 0.5, 500000, 0)
                          : start_nesting_timed(2, 0.5),
                  QRV_OK);
        int32_t to_place = -1, placed = -1, length = -1;
        double efficiency = -1.0;
        int polls = 0;
        while (manager->run_active.load() != 0) {
            ASSERT_EQ(get_result_summary(nullptr, &to_place, &placed, &length, &efficiency),
                      QRV_OK);
            EXPECT_GE(placed, 0);
            EXPECT_LE(placed, 2);
            EXPECT_GE(efficiency, 0.0);
            polls++;
        }
        ASSERT_TRUE(words.wait_for(8));
        manager_join_nesting(manager);
        EXPECT_GT(polls, 0);
        ASSERT_EQ(get_result_summary(nullptr, &to_place, &placed, &length, &efficiency), QRV_OK);
        EXPECT_EQ(to_place, 2);
        EXPECT_EQ(placed, 2);
        EXPECT_GT(length, 0);
    }
}

// Each thread offers layouts of random lengths; the hook runs under the manager's lock, so the
// lengths it sees fall strictly and end at the shortest of all.
std::vector<int32_t> hook_lengths;
void record_best(manager_t *manager)
{
    hook_lengths.push_back(manager->best_list.length);
}

TEST(LayoutOffers, FromTwoThreadsKeepTheBetterList)
{
    manager_t *m = manager_create(2);
    ASSERT_NE(m, nullptr);
    m->lock = os_critical_section_create();
    ASSERT_NE(m->lock, nullptr);
    m->lock_on = 1;
    m->context_count = 2;
    m->best.best_hook = record_best;
    hook_lengths.clear();
    placement_context_t contexts[2] = {};
    int32_t shortest[2] = {INT32_MAX, INT32_MAX};
    auto offer = [&](int index) {
        placement_context_t *context = &contexts[index];
        context->manager = m;
        context->new_layout = 1;
        std::mt19937 random(1234 + index);
        for (int round = 0; round < 2000; round++) {
            int32_t count = 1 + (int32_t)(random() % 300);
            ASSERT_EQ(placement_list_reserve(count, &context->list), 1);
            for (int32_t i = 0; i < count; i++)
                context->list.items[i] =
                    placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, (uint32_t)i, index, round};
            context->list.count = count;
            context->list.length = 100000 + (int32_t)(random() % 1000000);
            shortest[index] = std::min(shortest[index], context->list.length);
            manager_offer_layout(context);
        }
    };
    std::thread first(offer, 0), second(offer, 1);
    first.join();
    second.join();
    int32_t best = std::min(shortest[0], shortest[1]);
    EXPECT_EQ(m->best_list.length, best);
    ASSERT_FALSE(hook_lengths.empty());
    EXPECT_EQ(hook_lengths.back(), best);
    for (size_t i = 1; i < hook_lengths.size(); i++)
        EXPECT_LT(hook_lengths[i], hook_lengths[i - 1]);
    // The list that won is one context's whole layout, not a mix of two.
    const placement_list_t &kept = m->best_list;
    for (int32_t i = 1; i < kept.count; i++)
        EXPECT_EQ(kept.items[i].x, kept.items[0].x);
    for (placement_context_t &context : contexts)
        placement_list_free(&context.list);
    manager_free(m);
}

} // namespace
