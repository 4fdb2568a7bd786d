#include "os_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <time.h>

namespace {

TEST(OsEvent, ManualResetStaysSetUntilReset)
{
    os_event_t *event = os_event_create(1, 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(os_event_wait(event, 0), OS_WAIT_TIMEOUT);
    EXPECT_EQ(os_event_wait(event, 20), OS_WAIT_TIMEOUT);
    os_event_set(event);
    EXPECT_EQ(os_event_wait(event, 0), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_event_wait(event, OS_WAIT_INFINITE), OS_WAIT_SIGNALED);
    os_event_reset(event);
    EXPECT_EQ(os_event_wait(event, 0), OS_WAIT_TIMEOUT);
    os_event_free(event);
}

TEST(OsEvent, AutoResetReleasesOneWait)
{
    os_event_t *event = os_event_create(0, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(os_event_wait(event, 0), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_event_wait(event, 0), OS_WAIT_TIMEOUT);
    os_event_free(event);
}

TEST(OsEvent, WaitAllNeedsEveryEvent)
{
    os_event_t *events[3] = {os_event_create(1, 1), os_event_create(1, 0), os_event_create(1, 1)};
    EXPECT_EQ(os_event_wait_all(events, 3, 20), OS_WAIT_TIMEOUT);
    os_event_set(events[1]);
    EXPECT_EQ(os_event_wait_all(events, 3, 0), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_event_wait_all(events, 0, 0), OS_WAIT_SIGNALED);
    for (os_event_t *event : events)
        os_event_free(event);
}

struct handshake_t {
    os_event_t *ping;
    os_event_t *pong;
    int32_t rounds;
};

static int32_t answer_pings(void *argument)
{
    handshake_t *h = (handshake_t *)argument;
    for (int32_t i = 0; i < h->rounds; i++) {
        os_event_wait(h->ping, OS_WAIT_INFINITE);
        os_event_set(h->pong);
    }
    return 0;
}

/* Auto-reset events passed back and forth must neither lose nor duplicate a signal. */
TEST(OsEvent, SignalAndWaitPingPong)
{
    handshake_t h = {os_event_create(0, 0), os_event_create(0, 0), 2000};
    os_thread_t *thread = nullptr;
    ASSERT_EQ(os_thread_create(&thread, answer_pings, &h), 0);
    for (int32_t i = 0; i < h.rounds; i++)
        ASSERT_EQ(os_event_signal_and_wait(h.ping, h.pong, 5000), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_thread_join(thread, 5000), OS_WAIT_SIGNALED);
    os_thread_close(thread);
    EXPECT_EQ(os_event_wait(h.pong, 0), OS_WAIT_TIMEOUT);
    os_event_free(h.ping);
    os_event_free(h.pong);
}

static int32_t wait_for_event(void *argument)
{
    os_event_wait((os_event_t *)argument, OS_WAIT_INFINITE);
    return 0;
}

TEST(OsThread, JoinWithTimeLimit)
{
    os_event_t *release = os_event_create(1, 0);
    os_thread_t *thread = nullptr;
    ASSERT_EQ(os_thread_create(&thread, wait_for_event, release), 0);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(os_thread_join(thread, 20), OS_WAIT_TIMEOUT);
    os_event_set(release);
    EXPECT_EQ(os_thread_join(thread, OS_WAIT_INFINITE), OS_WAIT_SIGNALED);
    EXPECT_EQ(os_thread_join(thread, 0), OS_WAIT_SIGNALED);
    os_thread_close(thread);
    os_event_free(release);
}

struct self_closing_t {
    os_thread_t *handle;
    os_event_t *may_close;
    os_event_t *closed;
};

static int32_t close_own_handle(void *argument)
{
    self_closing_t *s = (self_closing_t *)argument;
    os_event_wait(s->may_close, OS_WAIT_INFINITE);
    os_thread_close(s->handle);
    os_event_set(s->closed);
    return 0;
}

/* A thread may drop its own handle and go on detached (the nesting thread does). */
TEST(OsThread, ThreadClosesItsOwnHandle)
{
    self_closing_t s = {nullptr, os_event_create(1, 0), os_event_create(1, 0)};
    ASSERT_EQ(os_thread_create(&s.handle, close_own_handle, &s), 0);
    os_event_set(s.may_close);
    EXPECT_EQ(os_event_wait(s.closed, 5000), OS_WAIT_SIGNALED);
    os_event_free(s.may_close);
    os_event_free(s.closed);
}

TEST(OsThread, SimulatedCreateFailures)
{
    os_event_t *release = os_event_create(1, 1);
    os_thread_simulate_create_failures(1, 1);
    os_thread_t *first = nullptr, *second = nullptr, *third = nullptr;
    EXPECT_EQ(os_thread_create(&first, wait_for_event, release), 0);
    EXPECT_NE(os_thread_create(&second, wait_for_event, release), 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(os_thread_create(&third, wait_for_event, release), 0);
    for (os_thread_t *thread : {first, third}) {
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(os_thread_join(thread, 5000), OS_WAIT_SIGNALED);
        os_thread_close(thread);
    }
    os_event_free(release);
}

// Every index is handed out exactly once, whatever the number of items and threads, and the
// call returns only after the last one; the simulated failures of os_thread_create are neither
// spent nor met by its helpers.
// Every index is handed out exactly once, whatever the number of items and threads, and the
// call returns only after the last one; the simulated failures of os_thread_create are neither
// spent nor met by its helpers. With helpers allowed, the first item waits (a few seconds at
// most) until a second thread has taken one, so the helpers' part is seen however loaded the
// machine is.
TEST(OsParallelEach, EachIndexOnceOnSeveralThreads)
{
    struct Hits {
        std::vector<std::atomic<int>> counts;
        std::mutex lock;
        std::condition_variable joined;
        std::set<std::thread::id> threads;
        bool wait_for_helper = false;
    };
    for (const int32_t count : {0, 1, 3, 8, 257}) {
        for (const int32_t threads : {-1, 0, 1, 4, 16}) {
            SCOPED_TRACE(std::to_string(count) + " items on " + std::to_string(threads));
            Hits hits;
            hits.counts = std::vector<std::atomic<int>>((size_t)count);
            hits.wait_for_helper = count >= 8 && threads >= 4;
            os_thread_simulate_create_failures(0, 1);
            os_parallel_each(
                count, threads,
                [](void *data, int32_t index) {
                    Hits *h = (Hits *)data;
                    h->counts[(size_t)index]++;
                    std::unique_lock<std::mutex> hold(h->lock);
                    h->threads.insert(std::this_thread::get_id());
                    h->joined.notify_all();
                    if (index == 0 && h->wait_for_helper)
                        h->joined.wait_for(hold, std::chrono::seconds(5),
                                           [h] { return h->threads.size() > 1; });
                },
                &hits);
            for (int32_t i = 0; i < count; i++)
                EXPECT_EQ(hits.counts[(size_t)i].load(), 1) << "index " << i;
            EXPECT_LE((int32_t)hits.threads.size(), std::max(1, std::min(count, threads)));
            if (hits.wait_for_helper) {
                EXPECT_GT(hits.threads.size(), 1u) << "the helpers took part";
            }
            os_thread_t *refused = nullptr;
            EXPECT_NE(os_thread_create(&refused, wait_for_event, nullptr), 0)
                << "the simulated failure is still there for os_thread_create";
            os_thread_simulate_create_failures(0, 0);
        }
    }
}

TEST(OsThread, ProcessorCountFollowsAffinity)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    EXPECT_EQ(os_processor_count(), CPU_COUNT(&set));
    EXPECT_GE(os_processor_count(), 1);
}

struct locked_counter_t {
    os_critical_section_t *section;
    int32_t value;
};

static int32_t add_under_lock(void *argument)
{
    locked_counter_t *c = (locked_counter_t *)argument;
    for (int i = 0; i < 1000; i++) {
        os_critical_section_enter(c->section);
        os_critical_section_enter(c->section);
        c->value++;
        os_critical_section_leave(c->section);
        os_critical_section_leave(c->section);
    }
    return 0;
}

TEST(OsCriticalSection, ReenteredByOwnerAndExclusive)
{
    locked_counter_t counter = {os_critical_section_create(), 0};
    ASSERT_NE(counter.section, nullptr);
    os_thread_t *threads[3];
    for (os_thread_t *&thread : threads)
        ASSERT_EQ(os_thread_create(&thread, add_under_lock, &counter), 0);
    add_under_lock(&counter);
    for (os_thread_t *thread : threads) {
        EXPECT_EQ(os_thread_join(thread, 5000), OS_WAIT_SIGNALED);
        os_thread_close(thread);
    }
    EXPECT_EQ(counter.value, 4000);
    os_critical_section_free(counter.section);
}


/* A thread that either spins for a fixed amount of its own CPU time or sleeps, between two
 * events, so that another thread can read its clock around that stretch. The thread reads its
 * own clock too: before it lets the reader start and after the reader has stopped (an interval
 * that holds the reader's), and just inside the stretch (one that the reader's holds), so the
 * reading is checked against bounds that no load can move. */
struct CpuStretch {
    int spin;
    os_event_t *ready;
    os_event_t *go;
    os_event_t *done;
    os_event_t *release;
    int64_t outer_start, outer_end, inner_start, inner_end;
};

int32_t cpu_stretch_routine(void *argument)
{
    CpuStretch *stretch = static_cast<CpuStretch *>(argument);
    thread_cpu_time_t own;
    thread_cpu_time_init(&own);
    stretch->outer_start = thread_cpu_time_now(&own);
    os_event_set(stretch->ready);
    os_event_wait(stretch->go, OS_WAIT_INFINITE);
    stretch->inner_start = thread_cpu_time_now(&own);
    if (stretch->spin) {
        const int64_t until = stretch->inner_start + 500000;
        volatile uint64_t sink = 0;
        while (thread_cpu_time_now(&own) < until)
            for (int i = 0; i < 1000; ++i)
                sink = sink + (uint64_t)i;
    } else {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    stretch->inner_end = thread_cpu_time_now(&own);
    os_event_set(stretch->done);
    os_event_wait(stretch->release, OS_WAIT_INFINITE);
    stretch->outer_end = thread_cpu_time_now(&own);
    return 0;
}

TEST(ThreadCpuTime, ReadFromAnotherThreadCountsOnlyThatThreadsCpu)
{
    for (int spin = 0; spin < 2; ++spin) {
        SCOPED_TRACE(spin ? "spinning" : "sleeping");
        CpuStretch stretch = {spin, os_event_create(1, 0), os_event_create(1, 0),
                              os_event_create(1, 0), os_event_create(1, 0), 0, 0, 0, 0};
        os_thread_t *thread = nullptr;
        ASSERT_EQ(os_thread_create(&thread, cpu_stretch_routine, &stretch), 0);
        os_event_wait(stretch.ready, OS_WAIT_INFINITE);

        thread_cpu_time_t record;
        thread_cpu_time_init(&record);
        record.thread = os_thread_native(thread);
        record.total = 7; /* the total accumulates */
        thread_cpu_time_start(&record);
        os_event_set(stretch.go);
        /* The reader spends CPU of its own meanwhile, which a process-wide reading would add. */
        thread_cpu_time_t reader;
        thread_cpu_time_init(&reader);
        const int64_t busy_until = thread_cpu_time_now(&reader) + 200000;
        volatile uint64_t sink = 0;
        while (thread_cpu_time_now(&reader) < busy_until)
            for (int i = 0; i < 1000; ++i)
                sink = sink + (uint64_t)i;
        os_event_wait(stretch.done, OS_WAIT_INFINITE);
        thread_cpu_time_stop(&record);
        os_event_set(stretch.release);
        EXPECT_EQ(os_thread_join(thread, OS_WAIT_INFINITE), OS_WAIT_SIGNALED);
        os_thread_close(thread);

        const int64_t spent = record.total - 7;
        EXPECT_EQ(spent, record.end - record.start);
        EXPECT_GE(spent, stretch.inner_end - stretch.inner_start);
        EXPECT_LE(spent, stretch.outer_end - stretch.outer_start);
        if (spin) {
            EXPECT_GE(spent, 500000);
        }
        for (os_event_t *event : {stretch.ready, stretch.go, stretch.done, stretch.release})
            os_event_free(event);
    }
}

} // namespace
