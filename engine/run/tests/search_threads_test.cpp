// Timed searches on four threads through the operation table, their layouts made by a stand-in
// placement loop: the words of a run in their order, every best update from the nesting thread,
// one at a time, with lengths that never grow, and a stop inside the best update ending the run.
#include <sched.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_threads.h"

#include "callback_words.h"
#include "engine_context.h"
#include "operations.h"
#include "square_import.h"
#include "os_layer.h"
#include "placement_context.h"
#include "run_reporting.h"
#include "search.h"

namespace
{

CallbackWords words;
std::atomic<int> in_best_update{0};
std::atomic<int> overlapping{0};
std::atomic<int> best_updates{0};
std::atomic<int> stop_at_update{0};
std::mutex lengths_lock;
std::vector<int32_t> lengths;

template <int word> void notify()
{
    words.note(word);
}
void word2(void *)
{
    words.note(2);
}
void word6(void *best)
{
    if (in_best_update.fetch_add(1) != 0)
        overlapping++;
    words.note(6);
    {
        std::lock_guard<std::mutex> hold(lengths_lock);
        lengths.push_back(((best_result_t *)best)->head.length);
    }
    if (++best_updates == stop_at_update.load()) {
        EXPECT_EQ(stop_nesting(), QRV_OK);
    }
    in_best_update.fetch_sub(1);
}

// A run clock four times as fast as the machine's: the search's steps, each of a minimum time,
// follow each other sooner.
int64_t fast_run_clock()
{
    static const int64_t start = os_milliseconds();
    return start + (os_milliseconds() - start) * 4;
}

// Layouts of one grid placement (which the live best result leaves out), never longer than the
// one before on any thread: a micrometre shorter every hundred layouts. They begin shorter than
// the first layout (the 10 mm square laid once): lengths above it would improve nothing until
// a million layouts had counted down to it, which takes many rounds on a busy machine, and a
// test waiting for best updates would wait in vain.
const int32_t first_stand_in_length = 9000;
std::atomic<int32_t> layouts_made{0};

void shrinking_layouts(placement_context_t *context)
{
    while (context->continue_test(context)) {
        context->list.count = 1;
        context->list.items[0] = placement_t{0, 0, nullptr, 0, 0, 0};
        context->list.length = first_stand_in_length - layouts_made.fetch_add(1) / 100;
        context->list.efficiency = 50.0;
        context->new_layout = 1;
        context->after_step(context);
    }
}

class SearchThreads : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_GT(process_pin_first_processors(&saved, 4), 0);
        restore = true;
        engine_library_attach();
        attached = true;
        ASSERT_EQ(init_engine(), QRV_OK);
        words.clear();
        lengths.clear();
        best_updates = 0;
        overlapping = 0;
        layouts_made = 0;
        stop_at_update = 0;
        ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                                (qrv_callback_word_t)word2, (qrv_callback_word_t)notify<3>,
                                (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                                (qrv_callback_word_t)word6, (qrv_callback_word_t)notify<7>,
                                (qrv_callback_word_t)notify<8>),
                  QRV_OK);
        search_set_context_loop(shrinking_layouts);
    }
    void TearDown() override
    {
        search_set_context_loop(nullptr);
        if (attached) {
            deinit_engine();
            engine_library_detach();
        }
        run_clock_set_hook(nullptr);
        if (restore)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    static void import_one_piece() { import_square_piece(10000); }
    cpu_set_t saved;
    bool restore = false;
    bool attached = false;
};

TEST_F(SearchThreads, BestUpdatesComeFromTheNestingThreadAndAStopInsideThemEndsTheRun)
{
    import_one_piece();
    if (engine_context.manager->context_count < 2)
        GTEST_SKIP() << "needs two processors";
    stop_at_update = 5;
    run_clock_set_hook(fast_run_clock);
    // 120 s of the fast clock: 30 s of the machine's.
    ASSERT_EQ(start_nesting_timed(2, 120.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(8)) << "the stop inside word 6 ended a 30 s run";
    manager_join_nesting(engine_context.manager);

    std::vector<int> seen = words.seen();
    std::vector<std::thread::id> senders = words.senders();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), 8);
    EXPECT_GE(best_updates.load(), 5);
    EXPECT_EQ(overlapping.load(), 0) << "word 6 never runs twice at once";
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(senders[i], senders[0]) << "word " << seen[i] << " on the nesting thread";
        EXPECT_NE(senders[i], std::this_thread::get_id());
    }
    for (size_t i = 1; i < lengths.size(); i++)
        EXPECT_LE(lengths[i], lengths[i - 1]) << "update " << i;
}

TEST_F(SearchThreads, ATimedRunSendsItsWordsInOrderEachOnce)
{
    import_one_piece();
    ASSERT_EQ(start_nesting_timed(2, 1.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(engine_context.manager);

    std::vector<int> seen = words.seen();
    std::vector<int> once;
    for (int word : seen) {
        if (word != 2 && word != 6)
            once.push_back(word);
    }
    EXPECT_EQ(once, (std::vector<int>{0, 1, 3, 4, 5, 7, 8}));
    EXPECT_GE(best_updates.load(), 1);
    EXPECT_EQ(overlapping.load(), 0);
    std::vector<std::thread::id> senders = words.senders();
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(senders[i], senders[0]) << "word " << seen[i] << " on the nesting thread";
    for (size_t i = 1; i < lengths.size(); i++)
        EXPECT_LE(lengths[i], lengths[i - 1]) << "update " << i;
}

} // namespace
