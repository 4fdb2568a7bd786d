// The call log written from two threads at once: every record stays whole, a record begun while
// another thread's record is open follows it, and a thread's suspended calls leave the other
// thread's records alone.
#include "call_log.h"

#include "debug_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

int32_t fake_version(int32_t *)
{
    return 0;
}
int32_t fake_check(void)
{
    return 0;
}
int32_t fake_switch(int32_t)
{
    return 0;
}

// One call as an operation logs it: its header and arguments, its record ending with it.
void switch_call(int32_t value)
{
    call_log_header(fake_switch);
    call_log_int(value);
    call_log_int(value + 1);
}

// The first thread's turns and the second's, handed over one at a time.
struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    int turn = 0;

    void wait_for(int wanted)
    {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return turn == wanted; });
    }
    void pass_to(int next)
    {
        std::lock_guard<std::mutex> hold(lock);
        turn = next;
        changed.notify_all();
    }
};

class CallLogThreads : public PrivateTempTest {
  protected:
    void SetUp() override
    {
        PrivateTempTest::SetUp();
        call_log_release();
        memset(&table_, 0, sizeof(table_));
        table_.get_interface_version = fake_version;
        table_.check_import_state = fake_check;
        table_.set_timing_log = fake_switch;
        call_log_set(1, &table_);
        ASSERT_NE(call_log_current(), nullptr);
        ASSERT_STRNE(call_log_current()->path, "");
    }

    void TearDown() override
    {
        call_log_release();
        PrivateTempTest::TearDown();
    }

    std::string log_text() const { return read_file(call_log_current()->path); }

    // The records of the log without their stamps: "$<slot>" and the pieces after it.
    std::vector<std::string> records() const
    {
        std::vector<std::string> out;
        const std::string text = log_text();
        size_t at = 0;
        while ((at = text.find('#', at)) != std::string::npos) {
            size_t next = text.find('#', at + 1);
            std::string record = text.substr(at, next == std::string::npos ? next : next - at);
            size_t dollar = record.find('$');
            out.push_back(dollar == std::string::npos ? record : record.substr(dollar));
            at = next == std::string::npos ? text.size() : next;
        }
        return out;
    }

    qrv_interface_t table_;
};

// The second thread's whole call falls between the header and the arguments of the first
// thread's call; in another round the first thread's suspended call falls inside the second's.
TEST_F(CallLogThreads, ARecordBegunMeanwhileFollowsTheOpenOneWhole)
{
    Turns turns;
    std::thread first([&] {
        {
            call_log_header(fake_check);
            turns.pass_to(1);
            turns.wait_for(2);
            call_log_int(7);
            call_log_output(CALL_LOG_INT);
        }
        turns.pass_to(3);
        turns.wait_for(4);
        call_log_suspend();
        switch_call(100);
        call_log_resume();
        turns.pass_to(5);
    });
    std::thread second([&] {
        turns.wait_for(1);
        switch_call(20);
        turns.pass_to(2);
        turns.wait_for(3);
        {
            call_log_header(fake_version);
            turns.pass_to(4);
            turns.wait_for(5);
            call_log_output(CALL_LOG_INT);
        }
    });
    first.join();
    second.join();
    EXPECT_EQ(records(), (std::vector<std::string>{"$50|i|0|0|1|7|o|0|0|0",
                                                    "$95|i|0|0|1|20|i|0|0|1|21",
                                                    "$0|o|0|0|0"}))
        << log_text();
}

// Free-running threads: every record is one of the whole records the threads write.
TEST_F(CallLogThreads, RecordsOfThreadsAtOnceStayWhole)
{
    const int calls = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < calls; i++) {
                if (t == 2 && i % 2 == 0) {
                    call_log_suspend();
                    switch_call(-1);
                    call_log_resume();
                    call_log_set(1, nullptr); /* switching on again changes nothing */
                }
                switch_call(10 * t);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    std::vector<std::string> seen = records();
    EXPECT_EQ(seen.size(), 3u * calls);
    for (size_t i = 0; i < seen.size(); i++) {
        const std::string &r = seen[i];
        EXPECT_TRUE(r == "$95|i|0|0|1|0|i|0|0|1|1" || r == "$95|i|0|0|1|10|i|0|0|1|11" ||
                    r == "$95|i|0|0|1|20|i|0|0|1|21")
            << "record " << i << ": " << r;
    }
}

} // namespace
