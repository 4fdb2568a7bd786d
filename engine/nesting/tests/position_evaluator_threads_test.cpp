// Position evaluators on a pool: four evaluators taking pieces from the shared counter leave
// every piece with the candidate list one evaluator gives, in the same order.
#include "position_evaluator.h"

#include "position_evaluator_support.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::pair<int32_t, int32_t>> random_sizes(std::mt19937 &rng, int n)
{
    std::uniform_int_distribution<int32_t> size(300, 2500);
    std::vector<std::pair<int32_t, int32_t>> sizes;
    for (int k = 0; k < n; k++)
        sizes.push_back({size(rng), size(rng)});
    return sizes;
}

// The three workers of a four-evaluator marker on a pool, stopped at the end of the test (a
// pool that failed to start is left as the test's failure finds it).
struct EvaluatorPool {
    clib_pool_thread_t master{};
    clib_pool_t pool{};
    bool ready = false;
    explicit EvaluatorPool(RectMarker &four)
    {
        if (clib_pool_master_record_init(&master) != CLIB_POOL_OK)
            return;
        clib_pool_thread_prepare(&master);
        if (clib_pool_init(&master, &pool, 3) != CLIB_POOL_OK)
            return;
        clib_pool_task_t *workers[3] = {&four.evaluators[1].task, &four.evaluators[2].task,
                                        &four.evaluators[3].task};
        clib_pool_assign_tasks(&four.evaluators[0].task, &pool, workers, 3);
        clib_pool_reset_master(&pool);
        clib_pool_reset_workers(&pool);
        ready = clib_pool_spawn_workers(&pool) == CLIB_POOL_OK;
    }
    ~EvaluatorPool()
    {
        if (!ready)
            return;
        clib_pool_stop(&pool);
        clib_pool_destroy(&pool);
        clib_pool_master_record_close(&master);
    }
};

// Places one candidate of one marker, drawn at random, on both; false when none is left.
bool place_one_candidate(RectMarker &one, RectMarker &four, EvaluatorPool &pool,
                         std::mt19937 &rng)
{
    std::vector<std::pair<int32_t, int32_t>> choices;
    for (size_t k = 0; k < one.kinds.size(); k++)
        for (int32_t i = 0; i < one.kinds[k]->state.candidate_count; i++)
            choices.push_back({(int32_t)k, i});
    if (choices.empty())
        return false;
    const auto [k, i] = choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
    const candidate_t c = one.kinds[(size_t)k]->state.candidates[i];
    one.place(k, c.x, c.y);
    four.place(k, c.x, c.y, &pool.pool);
    return true;
}

void expect_same_lists(const RectMarker &one, const RectMarker &four, const std::string &where)
{
    for (size_t m = 0; m < one.kinds.size(); m++) {
        const kind_state_t &a = one.kinds[m]->state, &b = four.kinds[m]->state;
        ASSERT_EQ(a.candidate_count, b.candidate_count) << where << " kind " << m;
        for (int32_t j = 0; j < a.candidate_count; j++) {
            EXPECT_EQ(a.candidates[j].x, b.candidates[j].x) << where;
            EXPECT_EQ(a.candidates[j].y, b.candidates[j].y) << where;
            EXPECT_EQ(a.candidates[j].score, b.candidates[j].score) << where;
            EXPECT_EQ(a.candidates[j].threshold, b.candidates[j].threshold) << where;
        }
    }
}

TEST(PositionEvaluatorThreads, FourEvaluatorsGiveTheListsOfOne)
{
    std::mt19937 rng(77);
    const auto sizes = random_sizes(rng, 12);
    RectMarker one(9000, sizes, 1), four(9000, sizes, 4);

    EvaluatorPool pool(four);
    ASSERT_TRUE(pool.ready);

    one.begin_all();
    four.begin_all();
    for (int step = 0; step < 30 && place_one_candidate(one, four, pool, rng); step++)
        ASSERT_NO_FATAL_FAILURE(expect_same_lists(one, four, "step " + std::to_string(step)));
    // Every piece of every pass was taken by exactly one evaluator.
    int32_t taken = 0;
    for (const position_evaluator_t &e : four.evaluators)
        taken += e.evaluated;
    EXPECT_EQ((int32_t)(four.placed.size() * four.kinds.size()), taken);
    clib_int_array_t counts{};
    ASSERT_EQ(1, evaluator_counts_append(&four.frame, &counts));
    EXPECT_EQ(4, counts.count);
    clib_int_array_free(&counts);
}

} // namespace
