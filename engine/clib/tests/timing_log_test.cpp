/*
 * Drives the timing log through real files: a test opens a log in a private temporary folder,
 * begins and ends phases, then reads the file back and matches its lines against patterns. The
 * fixture holds one log for the direct calls, while the library log is state of the whole process
 * and has to be closed and switched off between tests. The last test stands apart and checks the
 * path helpers used for debug folders.
 */
#include "clib_files.h"
#include "debug_folder.h"
#include "debug_test_support.h"
#include "timing_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class TimingLog : public PrivateTempTest {
  protected:
    // Freeing log_ is harmless when a test never opened it, since it starts zeroed. The library
    // log and its switch outlive a test, so without these two calls the next one would start with
    // the switch on and an old path. The base class teardown has to be called by hand because this
    // one overrides it.
    void TearDown() override
    {
        timing_log_free(&log_);
        library_timing_close();
        library_timing_set_switch(0);
        PrivateTempTest::TearDown();
    }

    // Opening leaves the log disabled, so the enable at the end is needed before anything is
    // written. A failed ASSERT returns from this helper only.
    void open_three(const char *name)
    {
        ASSERT_EQ(timing_log_open(name, 3, &log_), 1);
        timing_log_set_phase_name(&log_, 0, "outer");
        timing_log_set_phase_name(&log_, 1, "inner");
        timing_log_set_phase_name(&log_, 2, "innermost");
        timing_log_enable(&log_, 1);
    }

    timing_log_t log_ = {};
};

TEST_F(TimingLog, PhasesNestWithTheirDepthMarks)
{
    open_three("qrv_test");
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(std::string(log_.path).rfind(debug_folder(), 0), 0u) << log_.path;
    EXPECT_TRUE(full_match(std::string(log_.path).substr(debug_folder().size()),
                           "qrv_test_[0-9]{4}(_[0-9]+){5}[.]log"));
    // Five letters and the terminating zero.
    EXPECT_EQ(log_.phases[1].name_capacity, 6);

    timing_log_begin(0, &log_);
    timing_log_begin(1, &log_, "first pass");
    timing_log_begin(2, &log_);
    // An uncounted begin is a mark: it is written at the current depth of 3, hence three bars, and
    // changes nothing else.
    timing_log_begin(2, &log_, "note", 0);
    EXPECT_EQ(log_.depth, 3) << "an uncounted begin leaves the depth alone";
    // The end lowers the depth from 3 to 2 before it writes, so "done" gets two indents plus the
    // bar that belongs to its own text line.
    timing_log_end(2, &log_, "done");
    timing_log_end(1, &log_);
    timing_log_end(0, &log_);
    EXPECT_EQ(log_.depth, 0);
    // Phase 1 now starts at depth 0 and gets no indent: nesting, not the phase index, decides it.
    timing_log_begin(1, &log_);
    timing_log_end(1, &log_);

    // The empty lines follow the ends that bring the depth back to 0.
    expect_lines(log_.path, {
                                started("", "outer"),
                                started("[|]\t", "inner") + " [[]first pass]",
                                started("[|]\t[|]\t", "innermost"),
                                "[|]\t[|]\t[|]\t@ innermost [[]note]",
                                "[|]\t[|]\t[|] @ done",
                                finished("[|]\t[|]\t", "innermost"),
                                finished("[|]\t", "inner"),
                                finished("", "outer"),
                                "",
                                started("", "inner"),
                                finished("", "inner"),
                                "",
                            });
}

TEST_F(TimingLog, ElapsedTimeAndDepthNeverBelowZero)
{
    open_three("qrv_test");
    timing_log_begin(0, &log_);
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    // a mark inside the phase is a line: the phase still counts from its begin
    timing_log_begin(0, &log_, "mark", 0);
    timing_log_end(0, &log_);
    std::string text = read_file(log_.path);
    // The last bracket in the file opens the elapsed time of the finish line, such as "[0.020113
    // sec]"; stod stops at the space. The bound of 0.019 leaves a millisecond of slack under the
    // 20 ms pause.
    size_t open = text.rfind('[');
    ASSERT_NE(open, std::string::npos);
    EXPECT_GE(std::stod(text.substr(open + 1)), 0.019);

    // An end without a begin must leave the depth at 0; at -1 the next begin would only bring it
    // back to 0.
    timing_log_end(2, &log_);
    EXPECT_EQ(log_.depth, 0);
    timing_log_begin(1, &log_);
    EXPECT_EQ(log_.depth, 1);
    std::vector<std::string> lines = lines_of(read_file(log_.path));
    EXPECT_TRUE(full_match(lines.back(), started("", "inner")));
}

TEST_F(TimingLog, DisabledOrOutOfRangeWritesNothing)
{
    open_three("qrv_test");
    timing_log_enable(&log_, 0);
    timing_log_begin(0, &log_);
    timing_log_end(0, &log_);
    EXPECT_EQ(log_.depth, 0);
    timing_log_enable(&log_, 1);
    // Three phases make 0 to 2 the valid indices, so 3 is the first one past the end.
    timing_log_begin(3, &log_);
    timing_log_begin(-1, &log_);
    timing_log_end(7, &log_);
    timing_log_begin(0, nullptr);
    EXPECT_EQ(read_file(log_.path), "");
}

TEST_F(TimingLog, TwoLogsInOneSecondKeepBothFiles)
{
    timing_log_t a = {}, b = {};
    ASSERT_EQ(timing_log_open("qrv_same", 1, &a), 1);
    ASSERT_EQ(timing_log_open("qrv_same", 1, &b), 1);
    EXPECT_STRNE(a.path, b.path);
    timing_log_set_phase_name(&a, 0, "a");
    timing_log_set_phase_name(&b, 0, "b");
    timing_log_enable(&a, 1);
    timing_log_enable(&b, 1);
    // Marks carry no time stamp, so the whole content can be compared exactly, and a line that
    // landed in the other log's file would show.
    timing_log_begin(0, &a, nullptr, 0);
    timing_log_begin(0, &b, nullptr, 0);
    EXPECT_EQ(read_file(a.path), "@ a\n");
    EXPECT_EQ(read_file(b.path), "@ b\n");
    // These logs are local, so the fixture does not free them.
    timing_log_free(&a);
    timing_log_free(&b);
}

TEST_F(TimingLog, NoDebugFolderLeavesTheLogOpenedButDisabled)
{
    /* A plain file where the private folder belongs: no folder can be made. */
    std::string folder = private_folder();
    // Drops the closing separator so that the path can name a plain file.
    folder.pop_back();
    { std::ofstream block(folder); }
    ASSERT_EQ(timing_log_open("qrv_test", 3, &log_), 0);
    // opened means that opening was tried, file_made that it worked. The phases stay null because
    // the open returns before it allocates them.
    EXPECT_EQ(log_.opened, 1);
    EXPECT_EQ(log_.file_made, 0);
    EXPECT_EQ(log_.phases, nullptr);
    timing_log_set_phase_name(&log_, 0, "outer");
    // Asking for on is not enough without a file, so the begin and end below do nothing.
    timing_log_enable(&log_, 1);
    EXPECT_EQ(log_.enabled, 0);
    timing_log_begin(0, &log_);
    timing_log_end(0, &log_);

    // The library log meets the same blocked folder; its calls just have to return.
    library_timing_set_switch(1);
    library_timing_begin(LIBRARY_PHASE_ATTACH);
    library_timing_end(LIBRARY_PHASE_ATTACH);
}

TEST_F(TimingLog, LibraryLogFollowsItsSwitch)
{
    // With the switch off no log is allocated, so not even the folder is made.
    library_timing_begin(LIBRARY_PHASE_ATTACH);
    library_timing_end(LIBRARY_PHASE_ATTACH);
    EXPECT_FALSE(std::filesystem::exists(debug_folder())) << "switch off: no log, no folder";

    library_timing_set_switch(1);
    EXPECT_EQ(library_timing_switch(), 1);
    library_timing_begin(LIBRARY_PHASE_ATTACH);
    library_timing_begin(LIBRARY_PHASE_GLOBAL_INIT);
    /* Work off the caller's thread disables the log until the switch is consulted again. */
    library_timing_refresh(0);
    library_timing_refresh(0);
    // This end reads the switch, still 1, and enables the log again. The depth of 2 survived the
    // disabled stretch, so both finish lines get the right indent.
    library_timing_end(LIBRARY_PHASE_GLOBAL_INIT);
    library_timing_end(LIBRARY_PHASE_ATTACH);
    library_timing_close();

    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(debug_folder())) {
        files.push_back(entry.path().string());
    }
    // One file shows that disabling and enabling did not open a second log.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(full_match(files[0].substr(debug_folder().size()),
                           "qrv_library_[0-9]{4}(_[0-9]+){5}[.]log"));
    expect_lines(files[0], {
                               started("", "attach"),
                               started("[|]\t", "global initializations"),
                               finished("[|]\t", "global initializations"),
                               finished("", "attach"),
                               "",
                           });
}

TEST(DebugFolder, PathStripFolderAndIniSubfolder)
{
    // Both kinds of slash count as separators, and a path that ends in one has an empty name.
    struct {
        const char *path;
        const char *name;
    } cases[] = {{"/a/b/c.datx", "c.datx"}, {"c:\\dump\\x.dat", "x.dat"}, {"plain", "plain"},
                 {"/a/b/", ""},             {"", ""}};
    for (const auto &c : cases) {
        char buffer[OS_PATH_SIZE];
        path_strip_folder(buffer, c.path);
        EXPECT_STREQ(buffer, c.name) << c.path;
    }
    // The process id keeps parallel runs apart. The closing slash matters, as the result below is
    // the base with "ini/" put straight after it.
    std::string base = std::filesystem::temp_directory_path().string() + "/clib_ini_" +
                       std::to_string(getpid()) + "/";
    std::filesystem::create_directory(base);
    char folder[OS_PATH_SIZE];
    snprintf(folder, sizeof(folder), "%s", base.c_str());
    ASSERT_EQ(debug_subfolder_ini(folder), 1);
    EXPECT_EQ(std::string(folder), base + "ini/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The buffer is input and output: on failure it comes back empty, so the base path is not
    // mistaken for the subfolder.
    snprintf(folder, sizeof(folder), "%s", "/no/such/base/");
    EXPECT_EQ(debug_subfolder_ini(folder), 0);
    EXPECT_STREQ(folder, "");
    std::filesystem::remove_all(base);
}

} // namespace
