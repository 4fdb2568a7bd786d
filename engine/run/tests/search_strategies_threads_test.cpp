// The strategies through the operation table on four threads: a stop that comes while one
// strategy's rounds run ends the timed run, and the placement settings the strategy changed for
// its step are back as they were.
#include <sched.h>
#include <string.h>

#include <atomic>

#include <gtest/gtest.h>

#include "process_threads.h"

#include "callback_words.h"
#include "engine_context.h"
#include "operations.h"
#include "square_import.h"
#include "placement_context.h"
#include "search.h"

namespace
{

CallbackWords words;
template <int word> void notify()
{
    words.note(word);
}
void ignore(void *) {}

std::atomic<int32_t> wanted{-1};     // the strategy whose rounds are stopped
std::atomic<int32_t> layouts_in{0};  // layouts made while it ran
std::atomic<int32_t> stopped_in{-1}; // the strategy running when the stop came
std::atomic<int32_t> next_length{1000000};

void layouts_until_stop(placement_context_t *context)
{
    const search_t *search = (const search_t *)context->owner;
    while (context->continue_test(context)) {
        context->list.count = 1;
        context->list.items[0] = placement_t{0, 0, nullptr, 0, 0, 0};
        context->list.length = next_length.fetch_sub(1);
        context->list.efficiency = 50.0;
        context->new_layout = 1;
        const search_strategy_t *running = search != nullptr ? search->chosen_strategy : nullptr;
        if (running != nullptr && running->index == wanted.load() && ++layouts_in == 20) {
            stopped_in = running->index;
            EXPECT_EQ(stop_nesting(), QRV_OK);
        }
        context->after_step(context);
    }
}

// Picks the wanted strategy in the first group that offers it something, else any offer.
uint8_t prefer_wanted(const uint8_t *record, int32_t length, const search_settings_t *)
{
    if (length < 2)
        return SEARCH_NO_MOVE;
    int32_t groups = record[0], choices = record[1];
    int32_t fallback = -1;
    int32_t at = 2;
    for (int32_t g = 0; g < groups; g++) {
        at += 1 + 4 + 4;
        for (int32_t e = 0; e < choices; e++) {
            if (at + 10 > length)
                return SEARCH_NO_MOVE;
            int16_t value;
            memcpy(&value, record + at + 8, sizeof(value));
            at += 10;
            if (value == 0)
                continue;
            if (e == wanted.load())
                return (uint8_t)(g | (e << 4));
            if (fallback < 0)
                fallback = g | (e << 4);
        }
    }
    return fallback >= 0 ? (uint8_t)fallback : SEARCH_NO_MOVE;
}

class StrategyThreads : public ::testing::Test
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
        ASSERT_EQ(set_callbacks((qrv_callback_word_t)notify<0>, (qrv_callback_word_t)notify<1>,
                                (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<3>,
                                (qrv_callback_word_t)notify<4>, (qrv_callback_word_t)notify<5>,
                                (qrv_callback_word_t)ignore, (qrv_callback_word_t)notify<7>,
                                (qrv_callback_word_t)notify<8>),
                  QRV_OK);
        search_set_context_loop(layouts_until_stop);
        search_set_move_chooser(prefer_wanted);
    }
    void TearDown() override
    {
        search_set_context_loop(nullptr);
        search_set_move_chooser(nullptr);
        if (attached) {
            deinit_engine();
            engine_library_detach();
        }
        if (restore)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    // One square piece tall enough for the largest minimum top of the extra scoring, with two
    // matching points: the extra scoring's rank limit reads their penalty, and without them
    // the strategy stays out of the run.
    static void import_one_piece() { import_square_piece(80000, 0, false, true); }
    cpu_set_t saved;
    bool restore = false;
    bool attached = false;
};

TEST_F(StrategyThreads, AStopDuringAStrategysRoundsEndsTheRunWithItsSettingsPutBack)
{
    import_one_piece();
    const int32_t strategies[] = {STRATEGY_CLASS_RATIO, STRATEGY_WINDOW_RATIO,
                                  STRATEGY_EXTRA_SCORING};
    for (int32_t s : strategies) {
        words.clear();
        wanted = s;
        layouts_in = 0;
        stopped_in = -1;
        const search_block_t before = *engine_context.manager->params.search_block;
        ASSERT_EQ(start_nesting_timed(2, 8.0), QRV_OK) << s;
        ASSERT_TRUE(words.wait_for(8)) << "strategy " << s;
        manager_join_nesting(engine_context.manager);
        EXPECT_EQ(stopped_in.load(), s) << "the stop came during the rounds of strategy " << s;
        const search_block_t &after = *engine_context.manager->params.search_block;
        EXPECT_EQ(after.window_ratio, before.window_ratio) << s;
        EXPECT_EQ(after.alt_ratio_on, before.alt_ratio_on) << s;
        EXPECT_EQ(after.reserved[0], 0) << "extra scoring is off after strategy " << s;
    }
}

} // namespace
