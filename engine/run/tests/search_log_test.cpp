// The nesting log of a timed run: every step of the search leaves one line that names its
// strategy, what its option sets and the points it gained, numbered in the order the steps ran.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "marker_job_import.h"
#include "nesting_thread.h"
#include "operations.h"
#include "search.h"

namespace
{

CallbackWords words;

// Every reading of the evaluator threads' CPU time finds ten seconds more: the first rounds
// pass T1 at their first reading and spend the budget they learn at the second, and every
// step's rounds stop at the end of the step's minimum time, whatever the speed of the build, so
// the steps begin within the run's time.
std::atomic<int64_t> cpu_readings{0};
void fast_cpu(search_t *, int64_t *now, int64_t *offset)
{
    *now = (int64_t)100000000 * ++cpu_readings;
    *offset = 0;
}

void word8()
{
    words.note(8);
}

// The default choice of every step, watched: once each strategy offered so far has been chosen
// for a step, the run is asked to stop, so the steps the test reads are logged without waiting
// out the run's limit. The step chosen with the stop still runs, stopped, and logs its line.
std::mutex chooser_lock;
uint32_t offered_strategies = 0, chosen_strategies = 0;
std::atomic<bool> stop_asked{false};

uint8_t watched_chooser(const uint8_t *record, int32_t length, const search_settings_t *settings)
{
    const uint8_t choice = search_move_chooser_default(record, length, settings);
    std::lock_guard<std::mutex> hold(chooser_lock);
    if (length >= 2) {
        // the record's offers: per group 9 bytes, then per choice 10 whose int16 at 8 is the
        // offer's value (0: nothing offered)
        const int32_t groups = record[0], choices = record[1];
        int32_t at = 2;
        for (int32_t g = 0; g < groups; g++) {
            at += 9;
            for (int32_t e = 0; e < choices && e < 32; e++, at += 10) {
                if (at + 10 > length)
                    break;
                int16_t value;
                memcpy(&value, record + at + 8, sizeof(value));
                if (value != 0)
                    offered_strategies |= 1u << e;
            }
        }
    }
    if (choice != SEARCH_NO_MOVE && (choice >> 4) < 32)
        chosen_strategies |= 1u << (choice >> 4);
    if (offered_strategies != 0 && (chosen_strategies & offered_strategies) == offered_strategies &&
        !stop_asked.exchange(true)) {
        EXPECT_EQ(stop_nesting(), QRV_OK);
    }
    return choice;
}

class SearchLogTest : public EngineImportTest
{
  protected:
    // The 25 concave pieces (or the first `pieces` of them) imported, one thread, both logs on
    // and the fast CPU clock: ready for a timed run whose end (word 8) the test waits for.
    void prepare_logged_run(size_t pieces = 0, int32_t threads = 1)
    {
        draft_run::Job job =
            draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/concave_25.xml");
        ASSERT_FALSE(job.pieces.empty());
        if (pieces > 0 && pieces < job.pieces.size())
            job.pieces.resize(pieces);
        ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
        words.clear();
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, (qrv_callback_word_t)word8), QRV_OK);
        // Four threads asks for several; a machine with fewer processors gives all it has.
        ASSERT_EQ(set_thread_count(std::min(threads, engine_context.manager->thread_count)),
                  QRV_OK);
        ASSERT_EQ(set_timing_log(1), QRV_OK);
        ASSERT_EQ(set_results_option(1), QRV_OK);
        search_set_cpu_source(fast_cpu);
    }

    void TearDown() override
    {
        search_set_move_chooser(nullptr);
        search_set_cpu_source(nullptr);
        set_timing_log(0);
        if (engine_context.manager != nullptr && engine_context.manager->nesting_log.file_made)
            unlink(engine_context.manager->nesting_log.path);
        EngineImportTest::TearDown();
    }
};

class SearchLogThreads : public SearchLogTest, public ::testing::WithParamInterface<int32_t>
{
};

// One thread, and four, whose contexts count their layouts into the step lines as they finish
// them.
INSTANTIATE_TEST_SUITE_P(Threads, SearchLogThreads, ::testing::Values(1, 4));

TEST_P(SearchLogThreads, EveryStepLogsItsStrategyAndOption)
{
    ASSERT_NO_FATAL_FAILURE(prepare_logged_run(0, GetParam()));
    search_set_move_chooser(watched_chooser);
    manager_t *manager = nullptr;
    std::vector<std::string> lines;
    // A slow machine (a sanitizer build on a loaded host) may not have the first layout before
    // the limit, and then the search takes no step: the run is repeated with more time. The
    // limit only bounds a run in which a strategy is never chosen: the watched chooser ends it
    // once every strategy offered has been chosen for a step.
    for (double seconds = 8.0; seconds <= 128.0; seconds *= 4) {
        words.clear();
        {
            std::lock_guard<std::mutex> hold(chooser_lock);
            offered_strategies = chosen_strategies = 0;
            stop_asked = false;
        }
        ASSERT_EQ(start_nesting_timed(2, seconds), QRV_OK);
        ASSERT_TRUE(words.wait_for(8));
        manager = engine_context.manager;
        manager_join_nesting(manager);
        ASSERT_EQ(manager->nesting_log.file_made, 1);
        lines.clear();
        std::ifstream file(manager->nesting_log.path);
        bool late = false;
        for (std::string line; std::getline(file, line);) {
            late = late || line.find("first layout not ready") != std::string::npos;
            lines.push_back(line);
        }
        if (!late || seconds * 4 > 128.0)
            break;
        unlink(manager->nesting_log.path);
    }

    const std::regex step_line(
        "@ nesting procedure \\[step ([0-9]+) at ([0-9]+\\.[0-9]) s: strategy ([0-9]) ([a-z ]+): "
        "(.+), uses ([0-9]+), gain ([0-9]+\\.[0-9]{4}), layouts ([0-9]+) \\(new ([0-9]+), best "
        "(-1\\.000|[0-9]+\\.[0-9]{3})\\), "
        "budget (-?[0-9]+\\.[0-9]) ms, compactions ([0-9]+) \\(gain ([0-9]+\\.[0-9]{4})\\)\\]$");
    const std::string names[] = {"class ratio", "group relayout", "window ratio", "extra scoring"};
    int steps = 0;
    double last_at = 0.0;
    long total_layouts = 0, total_new = 0;
    for (const std::string &line : lines) {
        std::smatch m;
        EXPECT_EQ(line.find("first layout not ready"), std::string::npos) << line;
        if (line.find("[step ") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_search(line, m, step_line)) << line;
        steps++;
        EXPECT_EQ(std::stoi(m[1].str()), steps) << line;
        const double at = std::stod(m[2].str());
        EXPECT_GE(at, last_at) << line;
        last_at = at;
        const int strategy = std::stoi(m[3].str());
        ASSERT_TRUE(strategy >= 0 && strategy <= 3) << line;
        EXPECT_EQ(m[4].str(), names[strategy]) << line;
        EXPECT_FALSE(m[5].str().empty()) << line;
        EXPECT_GE(std::stod(m[7].str()), 0.0) << line;
        // What the search did since the line before: new layouts are some of those built.
        const long layouts = std::stol(m[8].str()), fresh = std::stol(m[9].str());
        EXPECT_LE(fresh, layouts) << line;
        total_layouts += layouts;
        total_new += fresh;
        EXPECT_EQ(std::stod(m[10].str()) < 0.0, layouts == 0) << line;
        EXPECT_GE(std::stod(m[13].str()), 0.0) << line;
    }
    EXPECT_GT(total_new, 0) << "no step built a layout the run had not built before";
    EXPECT_GE(total_layouts, total_new);
    EXPECT_GE(steps, 1) << "no step line in " << manager->nesting_log.path;
}

void late_word4()
{
    words.note(4);
}

// A timed run whose limit passes before its first layout is complete cannot stop in time: the run
// says so in its nesting log and on standard error, with the time the first layout took, and
// ends with that layout. A search after it would lay every context's layout once more, each as
// long as the first: a grid of thousands of step-and-repeat copies kept a one-second run going
// for minutes. Both timed starts, plain and length-limited, are asked.
class SearchLogLateStart : public SearchLogTest, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(PlainAndLengthLimited, SearchLogLateStart, ::testing::Bool());

TEST_P(SearchLogLateStart, AFirstLayoutLateForTheLimitIsReportedAndEndsTheRun)
{
    const bool length_limited = GetParam();
    // A first layout of a few pieces is as late for a microsecond as one of all 25, and is
    // imported and laid out in a fraction of their time.
    ASSERT_NO_FATAL_FAILURE(prepare_logged_run(5));
    ASSERT_EQ(set_callbacks(0, 0, 0, 0, (qrv_callback_word_t)late_word4, 0, 0, 0,
                            (qrv_callback_word_t)word8),
              QRV_OK);
    testing::internal::CaptureStderr();
    /* A microsecond: no layout is ready that soon. */
    const int32_t started = length_limited ? start_nesting_timed_length_limited(2, 1e-6, 100, 0)
                                           : start_nesting_timed(2, 1e-6);
    const bool ended = started == QRV_OK && words.wait_for(8);
    manager_t *manager = engine_context.manager;
    manager_join_nesting(manager);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, QRV_OK);
    ASSERT_TRUE(ended);
    const std::regex late("first layout not ready at the time limit: ([0-9.]+) s of a "
                          "0\\.000 s limit");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(errors, m, late)) << errors;
    EXPECT_GT(std::stod(m[1].str()), 0.0);
    ASSERT_EQ(manager->nesting_log.file_made, 1);
    std::ifstream file(manager->nesting_log.path);
    int lines = 0;
    for (std::string line; std::getline(file, line);)
        lines += std::regex_search(line, late);
    EXPECT_EQ(lines, 1) << "in " << manager->nesting_log.path;
    const std::vector<int> seen = words.seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 4), 0) << "a search began after the late layout";
    EXPECT_GT(manager->best_list.count, 0) << "the run ended without its first layout";
}

// Standard error sent to a file while a run is watched, so that a first layout held up on
// purpose can wait for what the run says before its layout has ended.
class StderrFile
{
  public:
    StderrFile()
    {
        char name[] = "/tmp/qrv_limit_watch_XXXXXX";
        fd_ = mkstemp(name);
        path_ = name;
        fflush(stderr);
        saved_ = dup(2);
        if (fd_ >= 0)
            dup2(fd_, 2);
    }
    ~StderrFile()
    {
        restore();
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    std::string text() const
    {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

  private:
    int fd_ = -1, saved_ = -1;
    std::string path_;
};

StderrFile *watched_errors = nullptr;
const run_hooks_t *engine_hooks = nullptr;
const std::regex limit_passed("time limit of 0\\.000 s passed before the first layout is ready "
                              "\\(([0-9]+) pieces laid so far(, working out the pairs of stencil "
                              "([0-9]+))?\\); the run ends once it is");

// The first layout, then a wait for the run's word on the passed limit (a bound only keeps a
// failing engine from holding the test): the layout ends only after the limit was reported.
void held_main_phase(manager_t *manager)
{
    engine_hooks->run_main_phase(manager);
    for (int i = 0; i < 600 && !std::regex_search(watched_errors->text(), limit_passed); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A first layout that is still under way when a timed run's limit passes is reported on standard
// error at once, with the pieces laid so far (and the one being laid, if any), and not only once
// it has ended.
TEST_F(SearchLogTest, ALimitPassingDuringTheFirstLayoutIsSaidBeforeItEnds)
{
    ASSERT_NO_FATAL_FAILURE(prepare_logged_run(5));
    manager_t *manager = engine_context.manager;
    engine_hooks = manager_hooks(manager);
    run_hooks_t held = *engine_hooks;
    held.run_main_phase = held_main_phase;
    StderrFile errors;
    watched_errors = &errors;
    manager->hooks = &held;
    const int32_t started = start_nesting_timed(2, 1e-6);
    const bool ended = started == QRV_OK && words.wait_for(8);
    manager_join_nesting(manager);
    manager->hooks = engine_hooks;
    watched_errors = nullptr;
    errors.restore();
    const std::string text = errors.text();
    ASSERT_EQ(started, QRV_OK);
    ASSERT_TRUE(ended);
    std::smatch passed, late;
    ASSERT_TRUE(std::regex_search(text, passed, limit_passed)) << text;
    ASSERT_TRUE(
        std::regex_search(text, late, std::regex("first layout not ready at the time limit")))
        << text;
    EXPECT_LT(passed.position(0), late.position(0)) << text;
    EXPECT_LE(std::stoi(passed[1].str()), 5) << text;
    if (passed[3].matched) {
        EXPECT_LT(std::stoi(passed[3].str()), 5) << text;
    }
}

} // namespace
