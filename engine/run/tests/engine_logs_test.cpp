/*
 * The call log and the library timing log as a caller sees them through the operation table.
 */
#include "call_log.h"
#include "engine_context.h"
#include "timing_log.h"

#include "debug_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Gives the prefix that log paths are compared with. The two parts are joined without a separator,
// so the program folder has to end with one; the trailing slash lets the tests cut the prefix off
// by its size and keep just the file name.
std::string host_debug_folder()
{
    char folder[OS_PATH_SIZE];
    EXPECT_EQ(os_host_program_folder(folder), 1);
    return std::string(folder) + "qrv_debug_info/";
}

/* The files of a folder whose names start with prefix. */
std::set<std::string> files_starting(const std::string &folder, const std::string &prefix)
{
    std::set<std::string> files;
    // With an error code the iterator over a folder that cannot be opened is the end iterator, so
    // a debug folder that does not exist yet gives an empty set instead of an exception.
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::string name = entry.path().filename().string();
        // Searching backwards from position 0 can match only at the start of the name. Full paths
        // are kept, so callers can open or remove the files directly.
        if (name.rfind(prefix, 0) == 0) {
            files.insert(entry.path().string());
        }
    }
    return files;
}

// The eight lines that a deinit of an initialised engine adds to the timing log. The last, empty
// entry stands for what follows the final line break.
const std::vector<std::string> detach_block = {
    started("", "detach"),
    started("[|]\t", "global de-initializations"),
    started("[|]\t[|]\t", "stop nesting process"),
    "[|]\t[|]\t[|] @ nesting stoppped",
    finished("[|]\t[|]\t", "stop nesting process"),
    finished("[|]\t", "global de-initializations"),
    finished("", "detach"),
    "",
};

/* The library as a process sees it after loading; unloaded again at the end. */
class EngineLogs : public ::testing::Test {
  protected:
    // The engine is attached but not initialised, so each test decides itself when init_engine
    // writes its part of the log.
    void SetUp() override
    {
        engine_library_attach();
        table_ = engine_interface_table();
    }

    void TearDown() override
    {
        // Both logs go off before their files are removed. The call log's path is read while the
        // library is still attached, and a test that never opened one is passed over by the null
        // and empty checks.
        table_->set_timing_log(0);
        table_->set_call_log(0);
        if (call_log_current() != nullptr && call_log_current()->path[0] != 0) {
            std::remove(call_log_current()->path);
        }
        for (const std::string &path : created_) {
            std::remove(path.c_str());
        }
        engine_library_detach();
    }

    const qrv_interface_t *table_ = nullptr;
    // Timing logs that a test found to be its own; TearDown removes exactly these and leaves the
    // files of earlier runs alone.
    std::vector<std::string> created_;
};

TEST_F(EngineLogs, CallLogRecordsCallsThroughTheTable)
{
    ASSERT_EQ(table_->set_call_log(1), QRV_OK);
    ASSERT_NE(call_log_current(), nullptr);
    std::string path = call_log_current()->path;
    // This has to be fatal: the substr below throws when the path is shorter than the folder.
    ASSERT_EQ(path.rfind(host_debug_folder(), 0), 0u) << path;
    EXPECT_TRUE(full_match(path.substr(host_debug_folder().size()),
                           "qrvicall_[0-9]{4}(_[0-9]+){5}(-[0-9]+)?[.]log"));

    int32_t version = 0;
    int32_t shape_id = 0;
    // Two points as x, y pairs. The call passes the count 2, while the record shows the array with
    // its four numbers, 4 and then 1 to 4.
    const int32_t points[] = {1, 2, 3, 4};
    int32_t size = 0;
    EXPECT_EQ(table_->set_timing_log(1), QRV_OK);
    EXPECT_EQ(table_->set_timing_log(0), QRV_OK);
    EXPECT_EQ(table_->get_interface_version(&version), QRV_OK);
    table_->check_import_state_51();
    table_->check_import_state();
    table_->add_geometric_shape_int_points(points, 2, 0, &shape_id);
    table_->add_geometric_shape_int_points(nullptr, 2, 0, &shape_id);
    table_->begin_instance_import(3, 1.5f, -2.5f);
    /* Operations that write no record. */
    table_->set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, 0);
    table_->get_error_text(nullptr, &size);
    table_->set_thread_count(1);
    table_->begin_cluster_import(1);

    // The whole file has to match, so a record from one of the four silent calls, or from
    // set_call_log itself, would fail here. The first two records are the timing log going on and
    // off. The null array appears with length 0 while its point count 2 stays, and the floats are
    // written with six decimals.
    EXPECT_TRUE(full_match(read_text_file(path), "#[0-9]+[$]95[|]i[|]0[|]0[|]1[|]1"
                                                 "#[0-9]+[$]95[|]i[|]0[|]0[|]1[|]0"
                                                 "#[0-9]+[$]0[|]o[|]0[|]0[|]0"
                                                 "#[0-9]+[$]50"
                                                 "#[0-9]+[$]50"
                                                 "#[0-9]+[$]9[|]i[|]0[|]1[|]4[|]1[|]2[|]3[|]4"
                                                 "[|]i[|]0[|]0[|]1[|]2[|]i[|]0[|]0[|]1[|]0"
                                                 "[|]o[|]0[|]0[|]0"
                                                 "#[0-9]+[$]9[|]i[|]0[|]1[|]0"
                                                 "[|]i[|]0[|]0[|]1[|]2[|]i[|]0[|]0[|]1[|]0"
                                                 "[|]o[|]0[|]0[|]0"
                                                 "#[0-9]+[$]14[|]i[|]0[|]0[|]1[|]3"
                                                 "[|]i[|]2[|]0[|]1[|]1[.]500000"
                                                 "[|]i[|]2[|]0[|]1[|]-2[.]500000"))
        << read_text_file(path);

    /* Switched off, the log keeps its file and writes nothing; the library survives deinit. */
    std::string before = read_text_file(path);
    table_->set_call_log(0);
    table_->get_interface_version(&version);
    table_->deinit_engine();
    EXPECT_EQ(read_text_file(path), before);
    table_->set_call_log(1);
    EXPECT_EQ(std::string(call_log_current()->path), path);
}

TEST_F(EngineLogs, InitAndDeinitWriteOneTimingLog)
{
    std::string folder = host_debug_folder();
    // Logs of earlier runs may lie in the folder, so the test's own files are found as the
    // difference of two listings.
    std::set<std::string> before = files_starting(folder, "qrv_library_");
    ASSERT_EQ(table_->set_timing_log(1), QRV_OK);
    ASSERT_EQ(table_->init_engine(), QRV_OK);
    ASSERT_EQ(table_->deinit_engine(), QRV_OK);
    std::set<std::string> after = files_starting(folder, "qrv_library_");
    std::vector<std::string> added;
    for (const std::string &f : after) {
        if (!before.count(f)) {
            added.push_back(f);
        }
    }
    // Stored before the size is asserted, so TearDown also removes the files when that assertion
    // fails.
    created_ = added;
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(full_match(added[0].substr(folder.size()),
                           "qrv_library_[0-9]{4}(_[0-9]+){5}(-[0-9]+)?[.]log"));
    std::vector<std::string> expected = {
        started("", "attach"),
        started("[|]\t", "global initializations"),
        finished("[|]\t", "global initializations"),
        finished("", "attach"),
        "",
    };
    // Attach and detach share one file: five entries here and eight from the detach block make
    // thirteen.
    expected.insert(expected.end(), detach_block.begin(), detach_block.end());
    expect_lines(added[0], expected);

    /* The next init starts a new file; deinit alone writes only its outer phase. */
    ASSERT_EQ(table_->init_engine(), QRV_OK);
    ASSERT_EQ(table_->deinit_engine(), QRV_OK);
    // The first deinit completes the file its init began; this second one finds no initialised
    // engine and gets a file to itself, hence two new files.
    ASSERT_EQ(table_->deinit_engine(), QRV_OK);
    std::set<std::string> last = files_starting(folder, "qrv_library_");
    std::vector<std::string> newer;
    for (const std::string &f : last) {
        if (!after.count(f)) {
            newer.push_back(f);
            created_.push_back(f);
        }
    }
    ASSERT_EQ(newer.size(), 2u);
    int only_detach = 0;
    for (const std::string &f : newer) {
        // The set is ordered by path, which does not say which file is which, so the short one is
        // known by its length: start, finish and the empty rest make 3.
        if (lines_of(read_text_file(f)).size() == 3) {
            only_detach++;
            expect_lines(f, {started("", "detach"), finished("", "detach"), ""});
        }
    }
    EXPECT_EQ(only_detach, 1);
}

TEST_F(EngineLogs, TimingSwitchedOffWritesNothing)
{
    std::string folder = host_debug_folder();
    std::set<std::string> before = files_starting(folder, "qrv_library_");
    ASSERT_EQ(table_->init_engine(), QRV_OK);
    ASSERT_EQ(table_->deinit_engine(), QRV_OK);
    // Nothing in this test switches the timing log on, so it has to be off after an attach.
    EXPECT_EQ(files_starting(folder, "qrv_library_"), before);
}

class EngineLogsFallback : public PrivateTempTest {
  protected:
    void SetUp() override
    {
        // The temporary folder is set up before the library attaches, and TearDown goes the
        // opposite way: logs off, detach, then the folder.
        PrivateTempTest::SetUp();
        engine_library_attach();
        table_ = engine_interface_table();
    }

    void TearDown() override
    {
        table_->set_timing_log(0);
        table_->set_call_log(0);
        engine_library_detach();
        PrivateTempTest::TearDown();
    }

    const qrv_interface_t *table_ = nullptr;
};

TEST_F(EngineLogsFallback, LogsLandInThePrivateTemporaryFolder)
{
    ASSERT_EQ(table_->set_call_log(1), QRV_OK);
    ASSERT_EQ(table_->set_timing_log(1), QRV_OK);
    ASSERT_EQ(table_->init_engine(), QRV_OK);
    ASSERT_EQ(table_->deinit_engine(), QRV_OK);
    std::string path = call_log_current()->path;
    EXPECT_EQ(path.rfind(debug_folder(), 0), 0u) << path;
    // Init and deinit take no arguments, so their records are bare numbers, 1 and 2.
    EXPECT_TRUE(full_match(read_text_file(path), "#[0-9]+[$]95[|]i[|]0[|]0[|]1[|]1"
                                                 "#[0-9]+[$]1#[0-9]+[$]2"));
    std::set<std::string> timing = files_starting(debug_folder(), "qrv_library_");
    ASSERT_EQ(timing.size(), 1u);
    // Thirteen lines are a complete init and deinit: five of the attach block and eight of the
    // detach block.
    EXPECT_EQ(lines_of(read_text_file(*timing.begin())).size(), 13u);
}

} // namespace
