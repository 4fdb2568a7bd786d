// Binding the main evaluator's tasks to the candidate pool and back, on pools whose threads are
// never started: the tasks' threads, the round pool and the evaluation routine.
#include <gtest/gtest.h>

#include <string.h>

#include "candidate_evaluator.h"
#include "clib_pool.h"
#include "manager.h"
#include "run_modules.h"

namespace
{

int32_t own_round(candidate_evaluator_t *evaluator)
{
    (void)evaluator;
    return 0;
}

class ContextBinding : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        manager = manager_create(3);
        ASSERT_NE(manager, nullptr);
        ASSERT_EQ(clib_pool_master_record_init(&master), CLIB_POOL_OK);
        ASSERT_EQ(clib_pool_init(&master, &manager->candidate_pool, 2), CLIB_POOL_OK);
        manager->extra_count = 2;
        memset((void *)homes, 0, sizeof(homes));
        memset((void *)tasks, 0, sizeof(tasks));
        memset((void *)&evaluator, 0, sizeof(evaluator));
        for (int i = 0; i < 3; i++)
            tasks[i].home_thread = &homes[i];
        evaluator.tasks = tasks;
        evaluator.task_count = 3;
        evaluator.keep = 1;
        evaluator.evaluate = own_round;
        manager->main_shortcuts[3] = &evaluator;
    }
    void TearDown() override
    {
        manager->main_shortcuts[3] = nullptr;
        clib_pool_destroy(&manager->candidate_pool);
        memset((void *)&manager->candidate_pool, 0, sizeof(manager->candidate_pool));
        manager->extra_count = 0;
        clib_pool_master_record_close(&master);
        manager_free(manager);
    }
    manager_t *manager = nullptr;
    clib_pool_thread_t master;
    clib_pool_thread_t homes[3];
    evaluation_task_t tasks[3];
    candidate_evaluator_t evaluator;
};

TEST_F(ContextBinding, TasksRunOnTheCandidatePoolUntilUnbound)
{
    manager_bind_contexts(manager);
    clib_pool_t *pool = &manager->candidate_pool;
    EXPECT_EQ(evaluator.evaluate, evaluate_round);
    EXPECT_EQ(evaluator.round_pool, pool);
    EXPECT_EQ(tasks[0].header.thread, pool->master);
    for (int i = 1; i < 3; i++) {
        EXPECT_EQ(tasks[i].header.thread, &pool->workers[i - 1]) << i;
        EXPECT_EQ(tasks[i].keep, 1) << i;
    }
    manager_bind_contexts(manager); /* bound already: the saved routine stays the own one */

    manager_unbind_contexts(manager);
    EXPECT_EQ(evaluator.evaluate, own_round);
    EXPECT_EQ(evaluator.round_pool, nullptr);
    EXPECT_EQ(manager->saved_evaluate, nullptr);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(tasks[i].header.thread, &homes[i]) << i;
    manager_unbind_contexts(manager); /* nothing to give back */
    EXPECT_EQ(evaluator.evaluate, own_round);
}

// The candidate workers are on no switch list: a thread count below the pool's keeps the
// surplus workers without a task, so they do not take kind states.
TEST_F(ContextBinding, TheThreadCountLimitsTheBoundWorkers)
{
    for (int active = 1; active <= 4; active++) {
        SCOPED_TRACE(active);
        manager->active_threads = active;
        manager_bind_contexts(manager);
        clib_pool_t *pool = &manager->candidate_pool;
        for (int i = 0; i < 2; i++) {
            const bool bound = i + 1 < active;
            EXPECT_EQ(pool->workers[i].task, bound ? &tasks[i + 1].header : nullptr) << i;
        }
        manager_unbind_contexts(manager);
    }
}

TEST_F(ContextBinding, OneContextOrNoEvaluatorBindsNothing)
{
    manager->extra_count = 0;
    manager_bind_contexts(manager);
    EXPECT_EQ(evaluator.evaluate, own_round);
    EXPECT_EQ(manager->saved_evaluate, nullptr);
    manager->extra_count = 2;
    manager->main_shortcuts[3] = nullptr;
    manager_bind_contexts(manager);
    EXPECT_EQ(manager->saved_evaluate, nullptr);
    EXPECT_EQ(tasks[1].header.thread, nullptr);
}

} // namespace
