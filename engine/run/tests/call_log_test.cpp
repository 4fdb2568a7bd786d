/*
 * Drives the call log against a hand-filled operation table and compares the text of its file with
 * the expected records. The log is shared state reached through call_log_current(), so the fixture
 * releases it before and after each test. A header call opens a record with a stamp and the slot
 * of the operation, and the int, array and output calls that follow append their pieces to it.
 * Switching, suspending or having no file decides whether those calls leave a trace.
 */
#include "call_log.h"

#include "debug_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
// Same body as fake_switch but a function of its own, because a slot is found by the operation's
// address.
int32_t fake_other_switch(int32_t)
{
    return 0;
}

/* A table with a few slots filled, the way the engine's table holds its operations. */
class CallLog : public PrivateTempTest {
  protected:
    void SetUp() override
    {
        PrivateTempTest::SetUp();
        call_log_release();
        memset(&table_, 0, sizeof(table_));
        table_.get_interface_version = fake_version;
        table_.check_import_state = fake_check;
        // The same function sits in two slots on purpose, which makes the lookup of fake_check
        // ambiguous.
        table_.check_import_state_51 = fake_check;
        table_.set_timing_log = fake_switch;
        table_.set_call_log = fake_other_switch;
    }

    void TearDown() override
    {
        call_log_release();
        PrivateTempTest::TearDown();
    }

    std::string log_text() const
    {
        return read_file(call_log_current()->path);
    }

    qrv_interface_t table_;
};

TEST_F(CallLog, SwitchRulesAndTheFile)
{
    call_log_set(0, &table_);
    EXPECT_EQ(call_log_current(), nullptr) << "switching off creates nothing";

    // A negative switch creates the log and its file but leaves it disabled, so the header and int
    // below write nothing.
    call_log_set(-1, &table_);
    ASSERT_NE(call_log_current(), nullptr);
    EXPECT_EQ(call_log_current()->enabled, 0u);
    std::string path = call_log_current()->path;
    EXPECT_EQ(path.rfind(debug_folder(), 0), 0u) << "a host folder that cannot be written";
    EXPECT_TRUE(full_match(path.substr(debug_folder().size()),
                           "qrvicall_[0-9]{4}(_[0-9]+){5}[.]log"));
    EXPECT_TRUE(std::filesystem::exists(path));
    call_log_header(fake_switch);
    call_log_int(1);
    EXPECT_EQ(log_text(), "");

    call_log_set(1, &table_);
    EXPECT_EQ(call_log_current()->path, path) << "later switches append to the same file";
    call_log_header(fake_switch);
    call_log_int(1);
    call_log_set(0, &table_);
    call_log_header(fake_version);
    call_log_set(2, &table_);
    call_log_header(fake_version);
    call_log_output(CALL_LOG_INT);
    // Records follow each other without a line break. The first reads slot 95, then input, type 0,
    // no array, one value, 1; the fake_version call made while the log was off is absent.
    EXPECT_TRUE(full_match(log_text(), "#[0-9]+[$]95[|]i[|]0[|]0[|]1[|]1"
                                       "#[0-9]+[$]0[|]o[|]0[|]0[|]0"))
        << log_text();
}

TEST_F(CallLog, RecordPieces)
{
    call_log_set(1, &table_);
    const int32_t ints[] = {4, -5, 6};
    const float floats[] = {1.5f, -2.0f};
    const double doubles[] = {0.125};
    call_log_header(fake_check);
    call_log_int_array(ints, 3);
    // A null array is logged with count 0, whatever count is passed.
    call_log_int_array(nullptr, 3);
    call_log_float(0.5f);
    call_log_float_array(floats, 2);
    call_log_double(-3.25);
    call_log_double_array(doubles, 1);
    call_log_double_array(doubles, 0);
    call_log_result_handle(nullptr);
    call_log_output(CALL_LOG_ORDER);
    call_log_output(CALL_LOG_DOUBLE);
    // The stamp differs from run to run, so it is matched by pattern and the rest from the dollar
    // sign is compared exactly.
    std::string text = log_text();
    size_t dollar = text.find('$');
    ASSERT_NE(dollar, std::string::npos);
    EXPECT_TRUE(full_match(text.substr(0, dollar), "#[0-9]+"));
    EXPECT_EQ(text.substr(dollar), "$50"
                                   "|i|0|1|3|4|-5|6"
                                   "|i|0|1|0"
                                   "|i|2|0|1|0.500000"
                                   "|i|2|1|2|1.500000|-2.000000"
                                   "|i|3|0|1|-3.250000"
                                   "|i|3|1|1|0.125000"
                                   "|i|3|1|0"
                                   "|i|4|0|1|0"
                                   "|o|5|0|0"
                                   "|o|3|0|0");
}

TEST_F(CallLog, SlotIndexIsTheFirstSlotHoldingTheOperation)
{
    call_log_set(1, &table_);
    const clib_call_log_t *log = call_log_current();
    EXPECT_EQ(clib_call_log_slot_index(log, reinterpret_cast<uintptr_t>(fake_check)), 50);
    EXPECT_EQ(clib_call_log_slot_index(log, reinterpret_cast<uintptr_t>(fake_version)), 0);
    EXPECT_EQ(clib_call_log_slot_index(log, reinterpret_cast<uintptr_t>(fake_other_switch)), 96);
    EXPECT_EQ(clib_call_log_slot_index(nullptr, 1), -1);
}

TEST_F(CallLog, SuspendedCallsStayOutOfTheLog)
{
    call_log_set(1, &table_);
    call_log_header(fake_switch);
    call_log_int(3);
    // The record of fake_switch is still open here. The suspended header and the 9 vanish, and the
    // output after the resume still joins that record.
    call_log_suspend();
    call_log_header(fake_check);
    call_log_int(9);
    call_log_resume();
    call_log_output(CALL_LOG_INT);
    EXPECT_TRUE(full_match(log_text(), "#[0-9]+[$]95[|]i[|]0[|]0[|]1[|]3"
                                       "[|]o[|]0[|]0[|]0"))
        << log_text();
    EXPECT_EQ(call_log_current()->enabled, 1u);
    EXPECT_EQ(call_log_current()->parked, 0u);
}

TEST_F(CallLog, NoFileNoRecords)
{
    // A plain file takes the folder's name, so the log cannot create its file beneath it.
    std::string folder = private_folder();
    folder.pop_back();
    { std::ofstream block(folder); }
    call_log_set(1, &table_);
    ASSERT_NE(call_log_current(), nullptr);
    EXPECT_STREQ(call_log_current()->path, "");
    // Without a file these calls only have to return normally.
    call_log_header(fake_switch);
    call_log_int(1);
    call_log_output(CALL_LOG_INT);
}

} // namespace
