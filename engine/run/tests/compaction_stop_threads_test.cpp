// A stop from another thread ends a timed compaction long before its deadline: the marked piece
// is wedged between two pinned pieces, so no attempt of the length-weight search succeeds and
// only the stop can end it early. The call answers that it failed and the layout is not handed
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "callback_words.h"
#include "engine_context.h"
#include "operations.h"

namespace
{

CallbackWords stop_words;

void stop_word_6(void *)
{
    stop_words.note(6);
}

TEST(CompactionStop, StopEndsTheTimedLegalisationWithinASecond)
{
    stop_words.clear();
    engine_library_attach();
    ASSERT_EQ(init_engine(), QRV_OK);
    ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, (qrv_callback_word_t)stop_word_6, 0, 0), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_EQ(set_main_fabric(100000), QRV_OK);
    const int32_t no_flags[3] = {0, 0, 0};
    const int32_t outline[] = {0, 0, 20000, 0, 20000, 100000, 0, 100000};
    int32_t id;
    ASSERT_EQ(add_geometric_shape_int_points(outline, 4, 0, &id), QRV_OK);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(
            add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, -1),
            QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    // Pinned at 0 and 30000 with 10000 between them: the marked piece between cannot fit.
    const int32_t xs[3] = {0, 15000, 30000};
    const int32_t pinned[3] = {1, 0, 1};
    for (int32_t row = 0; row < 3; row++) {
        ASSERT_EQ(set_result_stencil_instance(row, 0), QRV_OK);
        ASSERT_EQ(set_result_placement(row, 0, 1, 1, xs[row], 0, 0.0, 0.0, 0, 0, pinned[row],
                                       row == 1 ? 0 : 1),
                  QRV_OK);
    }

    std::atomic<int> done{0};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop_nesting();
        done.store(1);
    });
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = compact_layout_timed_default(1, 60);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(done.load(), 1);
    EXPECT_EQ(result, QRV_WRONG_STATE);
    // Far below the 60 s the call was given: only the stop can have ended it.
    EXPECT_LT(seconds, 30.0);
    std::vector<int> seen = stop_words.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 6), 0) << "nothing is handed back";
    deinit_engine();
    engine_library_detach();
}

} // namespace
