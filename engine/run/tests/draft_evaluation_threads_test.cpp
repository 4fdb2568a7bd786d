// The first layout of a draft on several threads: the main context's evaluation rounds are
// shared by the candidate pool's workers (the other contexts are idle then), as many as the
// caller's thread count allows, and the layout is the one a single thread makes.
#include <pthread.h>
#include <sched.h>

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "process_threads.h"

#include "callback_words.h"
#include "engine_context.h"
#include "nesting_thread.h"
#include "operations.h"
#include "placement.h"
#include "os_threads.h"
#include "placement_context.h"
#include "position_evaluator.h"
#include "run_state.h"
#include "draft_test_support.h"

namespace
{

CallbackWords words;

void word8()
{
    words.note(8);
}

// Seeded distinct pieces: wobbly ellipses of 6 to 12 points, 1 to 4 cm, clockwise, one stencil
// each, on a 20 cm marker.
void import_distinct_pieces(int count)
{
    std::mt19937 rng(7);
    ASSERT_EQ(begin_import(), QRV_OK);
    std::vector<int32_t> ids;
    ASSERT_NO_FATAL_FAILURE(add_wobbly_shapes(rng, count, &ids));
    ASSERT_EQ(set_main_fabric(200000), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_stencils_of(ids));
}

struct Placed {
    const void *stencil;
    int32_t x, y;
    uint32_t slot;
    bool operator==(const Placed &o) const
    {
        return stencil == o.stencil && x == o.x && y == o.y && slot == o.slot;
    }
};

class DraftEvaluationThreads : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        pinned = process_pin_first_processors(&saved, 4);
        ASSERT_GT(pinned, 0);
        restore = true;
        engine_library_attach();
        attached = true;
        ASSERT_EQ(init_engine(), QRV_OK);
        words.clear();
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, (qrv_callback_word_t)word8), QRV_OK);
    }
    void TearDown() override
    {
        if (attached) {
            deinit_engine();
            engine_library_detach();
        }
        if (restore)
            sched_setaffinity(0, sizeof(saved), &saved);
    }
    // A draft on `threads` threads: the main context's placements, and per evaluation task of the
    // main context the kind states its position evaluator took.
    void draft(int32_t threads, std::vector<Placed> &placed, std::vector<int32_t> &taken)
    {
        ASSERT_EQ(set_thread_count(threads), QRV_OK);
        ASSERT_NO_FATAL_FAILURE(draft_to_its_end(words));
        const placement_context_t *context = engine_context.manager->main_context;
        ASSERT_NE(context, nullptr);
        placed.clear();
        for (int32_t i = 0; i < context->list.count; i++) {
            const placement_t &p = context->list.items[i];
            placed.push_back({p.stencil, p.x, p.y, p.slot_id});
        }
        taken.clear();
        for (int32_t i = 0; context->evaluation_ready && i < context->evaluator.task_count; i++) {
            const position_evaluator_t *position = context->evaluator.tasks[i].position;
            taken.push_back(position != nullptr ? position->evaluated : -1);
        }
    }
    cpu_set_t saved;
    bool restore = false;
    bool attached = false;
    int pinned = 0;
};

TEST_F(DraftEvaluationThreads, WorkersShareTheFirstLayoutsRoundsAndChangeNothing)
{
    if (pinned < 2)
        GTEST_SKIP() << "needs two processors";
    ASSERT_NO_FATAL_FAILURE(import_distinct_pieces(40));
    ASSERT_EQ(engine_context.manager->thread_count, pinned);

    std::vector<Placed> one, all;
    std::vector<int32_t> before, after_one, after_all;
    ASSERT_NO_FATAL_FAILURE(draft(1, one, after_one));
    ASSERT_NO_FATAL_FAILURE(draft(pinned, all, after_all));
    ASSERT_EQ(one.size(), 40u);
    EXPECT_TRUE(one == all) << "the layout depends on the thread count";

    // One task per thread. The evaluators count over both runs: the second run's share is the
    // difference. With one thread only the first task evaluates; with all of them the workers
    // take kind states too (a round has dozens, so a worker that ever ran gets some).
    ASSERT_EQ(after_one.size(), (size_t)pinned);
    ASSERT_EQ(after_all.size(), (size_t)pinned);
    EXPECT_GT(after_one[0], 0);
    int64_t sum_one = 0, sum_all = 0;
    int working = 0;
    for (int i = 0; i < pinned; i++) {
        const int32_t second = after_all[i] - after_one[i];
        sum_one += after_one[i];
        sum_all += second;
        working += second > 0;
        if (i > 0) {
            EXPECT_EQ(after_one[i], 0) << "task " << i << " ran beyond the thread count";
        }
    }
    EXPECT_GE(working, 2) << "the draft's rounds ran on one thread";
    EXPECT_EQ(sum_one, sum_all) << "every kind state is evaluated once per round";
}

// A compaction's CPU budget sums the list's thread records. The main context's round tasks
// beyond its own threads run only on the candidate pool; listed, each measured the thread that
// set the evaluation up, so that thread's time counted once per such task (and on the work
// clock, where every record reads one clock, the budget ran out that many times faster).
TEST_F(DraftEvaluationThreads, CompactionTimeListsMeasureEachTaskThreadOnce)
{
    if (pinned < 2)
        GTEST_SKIP() << "needs two processors";
    ASSERT_NO_FATAL_FAILURE(import_distinct_pieces(12));
    std::vector<Placed> placed;
    std::vector<int32_t> taken;
    ASSERT_NO_FATAL_FAILURE(draft(pinned, placed, taken));
    ASSERT_EQ(taken.size(), (size_t)pinned) << "the main context has no round tasks to leave out";

    const manager_t *manager = engine_context.manager;
    const manager_ptr_list_t *times = &manager->time_lists[0];
    // One context per thread, each with one task on its own thread.
    EXPECT_EQ(times->count, manager->context_count);
    EXPECT_EQ(manager->time_lists[1].count, times->count);
    for (int32_t i = 0; i < times->count; i++) {
        const thread_cpu_time_t *record = (const thread_cpu_time_t *)times->items[i];
        ASSERT_NE(record, nullptr);
        EXPECT_FALSE(pthread_equal(record->thread, pthread_self()))
            << "record " << i << " measures the caller's thread";
        for (int32_t j = 0; j < i; j++) {
            const thread_cpu_time_t *other = (const thread_cpu_time_t *)times->items[j];
            EXPECT_FALSE(pthread_equal(record->thread, other->thread))
                << "records " << j << " and " << i << " measure one thread";
        }
    }
}

} // namespace
