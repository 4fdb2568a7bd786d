/*
 * Tests a thread pool that runs work in rounds: one master and a number of workers each run their
 * task once, and a round ends when all of them are done. The master is either a thread the pool
 * starts itself or a record borrowed from the calling thread, and a holder wraps the first kind
 * for simple callers. Counting tasks record how often they ran and whether on the right thread.
 * Process thread counts taken before and after show that no thread is left over. The cases also
 * cover failed thread starts, workers without a task and machines with one processor.
 */
#include "clib_pool.h"
#include "process_threads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace {

static int32_t do_nothing(void *)
{
    return 0;
}

/* Some runtimes (ThreadSanitizer's) add a helper thread of their own at the first thread start;
 * start one thread before any test so that the helper is already counted in every baseline. */
class first_thread_environment : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        os_thread_t *thread = nullptr;
        ASSERT_EQ(os_thread_create(&thread, do_nothing, nullptr), 0);
        os_thread_join(thread, OS_WAIT_INFINITE);
        os_thread_close(thread);
    }
};
// The initialiser runs before main, which registers the environment ahead of the first test. gtest
// takes ownership of the object, so it is not deleted here.
const ::testing::Environment *const first_thread =
    ::testing::AddGlobalTestEnvironment(new first_thread_environment);


struct counting_task_t {
    // Must stay the first member: the pool hands back a pointer to this header, and count_run
    // casts it to the whole struct.
    clib_pool_task_t header;
    int32_t runs;
    int32_t foreign_runs; /* runs on a thread other than the record's */
};

static void count_run(clib_pool_task_t *task)
{
    counting_task_t *t = (counting_task_t *)task;
    // A plain counter is enough, because a task runs on one thread and the tests read it after the
    // round or the stop that ends the work.
    t->runs++;
    if (task->thread == nullptr || task->thread->id != os_thread_current_id())
        t->foreign_runs++;
}

/* Tasks for a pool: index 0 is the master's, 1.. the workers'. */
struct task_set_t {
    std::vector<counting_task_t> tasks;
    std::vector<clib_pool_task_t *> worker_pointers;

    // All tasks are created up front. worker_pointers holds addresses inside the vector, so
    // resizing it later would leave them dangling.
    explicit task_set_t(int workers) : tasks(workers + 1)
    {
        for (counting_task_t &t : tasks) {
            memset(&t, 0, sizeof(t));
            t.header.run = count_run;
        }
        for (int i = 1; i <= workers; i++)
            worker_pointers.push_back(&tasks[i].header);
    }
    clib_pool_task_t *master()
    {
        return &tasks[0].header;
    }
    /* Every task ran `expected` times, each on its own thread. */
    void expect_runs(int32_t expected, int32_t workers_running) const
    {
        for (size_t i = 0; i < tasks.size(); i++) {
            // The index equals the worker's number and 0 is the master, so expect_runs(10, 1)
            // wants 10 runs from tasks 0 and 1 and none from the rest.
            int32_t want = (int32_t)i <= workers_running ? expected : 0;
            EXPECT_EQ(tasks[i].runs, want) << "task " << i;
            EXPECT_EQ(tasks[i].foreign_runs, 0) << "task " << i;
        }
    }
};

/* A holder built by hand, so that the worker count does not depend on the machine. */
static void holder_with_workers(clib_pool_holder_t *holder, int32_t workers, task_set_t *set)
{
    memset(holder, 0, sizeof(*holder));
    // One processor more than there are workers, for the master, which gives every thread an ideal
    // processor of its own.
    holder->processor_count = workers + 1;
    ASSERT_EQ(clib_pool_init(nullptr, &holder->pool, workers), CLIB_POOL_OK);
    clib_pool_set_ideal_cpus(0, &holder->pool, holder->processor_count);
    holder->worker_tasks = (clib_pool_task_t **)calloc((size_t)workers, sizeof(clib_pool_task_t *));
    holder->master_task = set->master();
    for (int32_t i = 0; i < workers; i++)
        holder->worker_tasks[i] = set->worker_pointers[i];
}

TEST(ClibPool, MasterLoopRunsThousandCyclesAndLeavesNoThread)
{
    // Taken before anything is started. Later counts are compared with this baseline and not with
    // a fixed number.
    const int before = process_thread_count();
    clib_pool_holder_t holder;
    task_set_t set(3);
    holder_with_workers(&holder, 3, &set);

    ASSERT_EQ(clib_pool_holder_start(&holder), CLIB_POOL_OK);
    // Three workers and the pool's own master thread.
    EXPECT_EQ(process_thread_count(), before + 4);
    // A wait of 0 only polls the state. While the pool runs, finished_event is unset and run_gate
    // is open.
    EXPECT_EQ(os_event_wait(holder.pool.finished_event, 0), OS_WAIT_TIMEOUT);
    EXPECT_EQ(os_event_wait(holder.pool.run_gate, 0), OS_WAIT_SIGNALED);
    for (int32_t round = 1; round <= 1000; round++) {
        clib_pool_holder_run(&holder);
        /* Each pass is a full join: no task may lag behind or run ahead. */
        for (const counting_task_t &t : set.tasks)
            ASSERT_EQ(t.runs, round);
    }
    clib_pool_holder_stop(&holder);
    // Uses the settling check in place of a single count, since an ended thread can still be
    // listed by the system for a moment.
    EXPECT_TRUE(process_threads_settle_at(before));
    EXPECT_EQ(os_event_wait(holder.pool.finished_event, 0), OS_WAIT_SIGNALED);
    // The handles must be cleared as well, because the same records are started again below.
    EXPECT_EQ(holder.pool.master->handle, nullptr);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(holder.pool.workers[i].handle, nullptr);
    set.expect_runs(1000, 3);

    /* A stopped pool starts again on the same records. */
    ASSERT_EQ(clib_pool_holder_start(&holder), CLIB_POOL_OK);
    clib_pool_holder_run(&holder);
    clib_pool_holder_stop(&holder);
    EXPECT_TRUE(process_threads_settle_at(before));
    set.expect_runs(1001, 3);
    clib_pool_holder_free(&holder);
}

// Shared between the test and the master thread. begin holds the master back until the test has
// looked at the started pool, and progressed reports the hundredth round. rounds belongs to the
// master until finished_event is set.
struct nesting_like_t {
    clib_pool_t *pool;
    os_event_t *begin;
    os_event_t *progressed;
    int32_t rounds;
};

/* Runs cycles as the nesting thread does: until the stop flag, then the pool's own end. */
static int32_t nesting_like_routine(void *argument)
{
    nesting_like_t *n = (nesting_like_t *)argument;
    clib_pool_t *pool = n->pool;
    clib_pool_thread_prepare(pool->master);
    os_event_wait(n->begin, OS_WAIT_INFINITE);
    // The flag is looked at between rounds, so a stop never cuts a round short and the workers'
    // counts match rounds.
    while (!pool->master->quit) {
        clib_pool_run_round(pool);
        // The equality makes the signal go out once, at round 100, though the loop runs on until
        // it is stopped.
        if (++n->rounds == 100)
            os_event_set(n->progressed);
    }
    // The order matters: tell the workers to leave, wait for them, then close the threads.
    // finished_event comes last, because whoever waits for it may destroy the pool at once, as the
    // test below does.
    clib_pool_quit_workers(pool);
    clib_pool_join_workers(pool);
    clib_pool_close_threads(pool);
    clib_event_set_sure(pool->finished_event);
    return 0;
}

TEST(ClibPool, OwnMasterRoutineStoppedFromAnotherThread)
{
    const int before = process_thread_count();
    clib_pool_t pool;
    ASSERT_EQ(clib_pool_init(nullptr, &pool, 2), CLIB_POOL_OK);
    // A pool that has not been started counts as finished and its gate is shut. Starting it turns
    // both around.
    EXPECT_EQ(os_event_wait(pool.finished_event, 0), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_event_wait(pool.run_gate, 0), OS_WAIT_TIMEOUT);
    task_set_t set(2);
    clib_pool_assign_tasks(set.master(), &pool, set.worker_pointers.data(), 2);
    nesting_like_t n = {&pool, os_event_create(1, 0), os_event_create(1, 0), 0};
    // Set here only to show that starting the pool clears a callback left from before.
    pool.poll_callback = [](void *) { return 1; };

    ASSERT_EQ(clib_pool_start(&n, &pool, nesting_like_routine), CLIB_POOL_OK);
    EXPECT_EQ(pool.poll_callback, nullptr);
    EXPECT_EQ(os_event_wait(pool.finished_event, 0), OS_WAIT_TIMEOUT);
    EXPECT_EQ(os_event_wait(pool.run_gate, 0), OS_WAIT_SIGNALED);
    os_event_set(n.begin);
    // A limit of five seconds turns a hang into a test failure.
    ASSERT_EQ(os_event_wait(n.progressed, 5000), OS_WAIT_SIGNALED);
    clib_pool_stop(&pool);
    // After asking for the stop, the test must wait for the master's routine to wind down before
    // it reads rounds or destroys the pool.
    ASSERT_EQ(os_event_wait(pool.finished_event, 5000), OS_WAIT_SIGNALED);
    EXPECT_GE(n.rounds, 100);
    // The total depends on timing and is at least 100, so the tasks are compared with the master's
    // own count.
    set.expect_runs(n.rounds, 2);
    EXPECT_EQ(pool.master->task, nullptr); /* the final cycle removed it */
    EXPECT_TRUE(process_threads_settle_at(before));
    clib_pool_destroy(&pool);
    os_event_free(n.begin);
    os_event_free(n.progressed);
}

/* A pool of three workers that borrows the test thread's record as its master. */
class BorrowedMasterPool : public ::testing::Test
{
  protected:
    // Thread count from before the pool existed; the tests expect to return to it after a stop.
    int before = 0;
    clib_pool_thread_t record;
    clib_pool_t pool;
    task_set_t set{3};

    void SetUp() override
    {
        before = process_thread_count();
        ASSERT_EQ(clib_pool_master_record_init(&record), CLIB_POOL_OK);
        clib_pool_thread_prepare(&record);
        // Passing the record in place of nullptr makes the pool borrow it, so no master thread is
        // created and the test thread runs the rounds itself.
        ASSERT_EQ(clib_pool_init(&record, &pool, 3), CLIB_POOL_OK);
        clib_pool_assign_tasks(set.master(), &pool, set.worker_pointers.data(), 3);
        clib_pool_reset_master(&pool);
        clib_pool_reset_workers(&pool);
    }
    // The pool goes first because it still refers to the borrowed record.
    void TearDown() override
    {
        clib_pool_destroy(&pool);
        clib_pool_master_record_close(&record);
    }
    // The first switch puts the pool's master task into the borrowed record, and the second puts
    // the record's own task back. Rounds run outside this pair would run whatever task the record
    // already had.
    void run_rounds(int rounds)
    {
        clib_pool_switch_master_task(&pool);
        for (int round = 0; round < rounds; round++)
            clib_pool_run_round(&pool);
        clib_pool_switch_master_task(&pool);
    }
};

TEST_F(BorrowedMasterPool, KeepsTheRecordsOwnTask)
{
    counting_task_t foreign;
    memset(&foreign, 0, sizeof(foreign));
    foreign.header.run = count_run;
    // Gives the record a task of its own. It must never run in the pool's rounds and must be back
    // in place afterwards.
    record.task = &foreign.header;
    EXPECT_EQ(pool.own_master, 0);
    // A borrowed master has no thread whose end could be reported, so there is no event for it.
    EXPECT_EQ(pool.finished_event, nullptr);
    EXPECT_EQ(pool.borrowed_master_task, set.master());
    ASSERT_EQ(clib_pool_spawn_workers(&pool), CLIB_POOL_OK);
    // Only the three workers are new, as the test thread acts as master.
    EXPECT_EQ(process_thread_count(), before + 3);

    run_rounds(1000);
    clib_pool_stop(&pool);
    EXPECT_TRUE(process_threads_settle_at(before));
    // Stopping must not raise the quit flag in a record that belongs to someone else, and
    // done_slot has to point to the record's own event again.
    EXPECT_EQ(record.quit, 0);
    EXPECT_EQ(record.task, &foreign.header);
    EXPECT_EQ(record.done_slot, &record.done_event);
    EXPECT_EQ(foreign.runs, 0);
    set.expect_runs(1000, 3);
}

/* A worker the system refuses is never waited for: the cycles go on with the ones before it. */
TEST_F(BorrowedMasterPool, WorkerThatFailsToStartIsLeftOut)
{
    // Lets one thread start and makes the next attempt fail, so worker 1 runs while workers 2 and
    // 3 do not.
    os_thread_simulate_create_failures(1, 1);
    EXPECT_EQ(clib_pool_spawn_workers(&pool), CLIB_POOL_OUT_OF_MEMORY);
    EXPECT_EQ(process_thread_count(), before + 1);
    // done_list holds the workers a round waits for. If it still counted three, the first round
    // would never end.
    EXPECT_EQ(pool.done_list.count, 1);
    run_rounds(10);
    clib_pool_stop(&pool);
    EXPECT_TRUE(process_threads_settle_at(before));
    set.expect_runs(10, 1);

    /* The next start tries every worker again. */
    clib_pool_reset_master(&pool);
    clib_pool_reset_workers(&pool);
    ASSERT_EQ(clib_pool_spawn_workers(&pool), CLIB_POOL_OK);
    EXPECT_EQ(pool.done_list.count, 3);
    clib_pool_stop(&pool);
    EXPECT_TRUE(process_threads_settle_at(before));
}

/* Times the thread with kernel id `tid` has blocked of its own accord (each wait on an event
 * that was not yet set), or -1 when /proc does not say. */
static long thread_voluntary_switches(uint32_t tid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/self/task/%u/status", tid);
    FILE *file = fopen(path, "r");
    if (file == nullptr)
        return -1;
    long count = -1;
    char line[256];
    // The match starts at the beginning of the line, so the nonvoluntary counter cannot be taken
    // for this one.
    while (fgets(line, sizeof line, file) != nullptr)
        if (sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1)
            break;
    fclose(file);
    return count;
}

/* A worker without a task sleeps through the cycles (on one thread a run has seven such workers
 * and woke each of them every evaluation round), runs its task once it is given one again, and
 * still leaves at the stop. */
TEST_F(BorrowedMasterPool, WorkersWithoutATaskAreNotWoken)
{
    // The middle worker gets no task. Worker i runs set.tasks[i + 1], so the idle one belongs to
    // set.tasks[2].
    clib_pool_task_t *tasks[3] = {set.worker_pointers[0], nullptr, set.worker_pointers[2]};
    clib_pool_assign_tasks(set.master(), &pool, tasks, 3);
    ASSERT_EQ(clib_pool_spawn_workers(&pool), CLIB_POOL_OK);
    const uint32_t idle = pool.workers[1].id;
    const long parked = thread_voluntary_switches(idle);
    ASSERT_GE(parked, 0);

    run_rounds(500);
    // Waking in every round would add about 500 switches. The small allowance covers the worker's
    // own start, as it may not have gone to sleep yet when the first count was taken.
    EXPECT_LT(thread_voluntary_switches(idle) - parked, 5) << "the idle worker was woken";
    EXPECT_EQ(set.tasks[0].runs, 500);
    EXPECT_EQ(set.tasks[1].runs, 500);
    EXPECT_EQ(set.tasks[2].runs, 0);
    EXPECT_EQ(set.tasks[3].runs, 500);

    /* Given its task back, the worker that slept through them runs every cycle again. */
    clib_pool_assign_tasks(set.master(), &pool, set.worker_pointers.data(), 3);
    run_rounds(20);
    EXPECT_EQ(set.tasks[0].runs, 520);
    EXPECT_EQ(set.tasks[3].runs, 520);
    EXPECT_EQ(set.tasks[2].runs, 20);
    EXPECT_EQ(set.tasks[2].foreign_runs, 0);

    // The task is taken away once more, so the stop has to reach a worker that is sleeping without
    // one.
    clib_pool_assign_tasks(set.master(), &pool, tasks, 3);
    run_rounds(5);
    clib_pool_stop(&pool);
    EXPECT_TRUE(process_threads_settle_at(before));
    EXPECT_EQ(set.tasks[2].runs, 20);
    EXPECT_EQ(set.tasks[3].runs, 525);
}

TEST(ClibPool, NoWorkersRunsMasterTaskAlone)
{
    // A negative worker count is treated like 0.
    for (int32_t n : {0, -3}) {
        clib_pool_t pool;
        ASSERT_EQ(clib_pool_init(nullptr, &pool, n), CLIB_POOL_OK);
        EXPECT_EQ(pool.worker_count, 0);
        EXPECT_EQ(pool.workers, nullptr);
        task_set_t set(0);
        clib_pool_assign_tasks(set.master(), &pool, nullptr, 0);
        // No start is needed: without workers a round is just the master's task run on the calling
        // thread.
        for (int round = 0; round < 5; round++)
            clib_pool_run_round(&pool);
        EXPECT_EQ(set.tasks[0].runs, 5);
        clib_pool_quit_workers(&pool);
        clib_pool_destroy(&pool);
    }
}

TEST(ClibPool, IdealProcessorsSpreadOverTheMachine)
{
    // The expected spacing is processors / (workers + 1) in whole numbers. With 8 processors and 3
    // workers it is 2, giving 0, 2, 4, 6. With 2 processors it is 0, so all threads share the
    // first one. The list starts at first, hence 2, 3, 4, 5 in the third case.
    struct {
        int32_t first, processors, workers;
        std::vector<int32_t> expected; /* master, then the workers */
    } cases[] = {
        {0, 4, 3, {0, 1, 2, 3}},
        {0, 8, 3, {0, 2, 4, 6}},
        {2, 4, 3, {2, 3, 4, 5}},
        {0, 2, 3, {0, 0, 0, 0}},
        {1, 4, 0, {1}},
    };
    for (const auto &c : cases) {
        clib_pool_t pool;
        ASSERT_EQ(clib_pool_init(nullptr, &pool, c.workers), CLIB_POOL_OK);
        clib_pool_set_ideal_cpus(c.first, &pool, c.processors);
        std::vector<int32_t> got = {pool.master->ideal_processor};
        for (int32_t i = 0; i < pool.worker_count; i++)
            got.push_back(pool.workers[i].ideal_processor);
        EXPECT_EQ(got, c.expected) << c.first << "/" << c.processors << "/" << c.workers;
        clib_pool_destroy(&pool);
    }
}

TEST(ClibPool, HolderSizedToTheMachine)
{
    const int before = process_thread_count();
    clib_pool_holder_t holder;
    ASSERT_EQ(clib_pool_holder_init(&holder), CLIB_POOL_OK);
    int32_t processors = os_processor_count();
    EXPECT_EQ(holder.processor_count, processors);
    if (processors < 2)
        GTEST_SKIP() << "one processor: covered by HolderOnOneProcessorHasNoPool";
    // One thread for each processor, with the master taking the first.
    ASSERT_EQ(holder.pool.worker_count, processors - 1);
    EXPECT_EQ(holder.pool.master->ideal_processor, 0);
    for (int32_t i = 0; i < holder.pool.worker_count; i++) {
        EXPECT_EQ(holder.pool.workers[i].ideal_processor, i + 1);
        // The holder provides the array but leaves it empty; the caller fills in the tasks before
        // the start.
        EXPECT_EQ(holder.worker_tasks[i], nullptr);
    }
    task_set_t set(processors - 1);
    holder.master_task = set.master();
    for (int32_t i = 0; i < processors - 1; i++)
        holder.worker_tasks[i] = set.worker_pointers[i];
    ASSERT_EQ(clib_pool_holder_start(&holder), CLIB_POOL_OK);
    for (int round = 0; round < 50; round++)
        clib_pool_holder_run(&holder);
    clib_pool_holder_stop(&holder);
    EXPECT_TRUE(process_threads_settle_at(before));
    set.expect_runs(50, processors - 1);
    clib_pool_holder_free(&holder);
}

TEST(ClibPool, HolderOnOneProcessorHasNoPool)
{
    cpu_set_t saved, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int cpu = 0;
    // Looks for the first processor this process may use, because processor 0 need not be in the
    // mask.
    while (!CPU_ISSET(cpu, &saved))
        cpu++;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
        GTEST_SKIP() << "cannot narrow the affinity mask here";
    clib_pool_holder_t holder;
    int result = clib_pool_holder_init(&holder);
    // The mask is restored before the result is checked. An early return would otherwise leave the
    // following tests confined to one processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    ASSERT_EQ(result, CLIB_POOL_OK);

    EXPECT_EQ(holder.processor_count, 1);
    EXPECT_EQ(holder.pool.worker_count, 0);
    EXPECT_EQ(holder.pool.master, nullptr);
    EXPECT_EQ(holder.worker_tasks, nullptr);
    const int before = process_thread_count();
    task_set_t set(0);
    holder.master_task = set.master();
    EXPECT_EQ(clib_pool_holder_start(&holder), CLIB_POOL_OK);
    // Starting succeeds without creating a thread, so callers need no special path for this
    // machine.
    EXPECT_TRUE(process_threads_settle_at(before));
    clib_pool_holder_run(&holder); /* the caller's own thread does the work */
    clib_pool_holder_stop(&holder);
    EXPECT_EQ(set.tasks[0].runs, 1);
    clib_pool_holder_free(&holder);
}

TEST(ClibPool, MasterThatFailsToStartLeavesNothingRunning)
{
    const int before = process_thread_count();
    clib_pool_holder_t holder;
    task_set_t set(2);
    holder_with_workers(&holder, 2, &set);
    // Two starts succeed and the third fails. The workers come first, so the one that fails is the
    // master, and the start has to take the two running workers down again.
    os_thread_simulate_create_failures(2, 1);
    EXPECT_EQ(clib_pool_holder_start(&holder), CLIB_POOL_OUT_OF_MEMORY);
    EXPECT_TRUE(process_threads_settle_at(before));
    // The event must still be signalled after the failed start, as the stop below would otherwise
    // wait forever.
    EXPECT_EQ(os_event_wait(holder.pool.finished_event, 0), OS_WAIT_SIGNALED);
    EXPECT_EQ(holder.pool.master->handle, nullptr);
    clib_pool_holder_stop(&holder); /* must not wait for a master that never ran */
    set.expect_runs(0, 2);
    clib_pool_holder_free(&holder);
}

} // namespace
