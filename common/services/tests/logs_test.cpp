/*
 * Writes log entries into a temporary folder and compares the files byte for byte with the
 * expected text. The fixture redirects both roots that logs are placed under, the application-data
 * variable and the program path, and fixes the clock and the date formats so that a line can be
 * predicted exactly. Level and module index live in a global settings object, which is dropped
 * before and after each test. Expected paths are built from the brand's names, so the same tests
 * hold for brands with and without a company folder or an event log.
 */
#include "brand.h"
#include "logs.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "settings_locations.h"
#include "sysutils.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// Binary mode keeps line ends as they were written. A file that cannot be opened gives an empty
// string, so a missing log shows up as a failed comparison.
std::string contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Logs in a temporary application-data and program folder, at 14.12.2026 09:05:07 with the
// class library's default formats.
class Logs : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        folder = root.path().toStdString() + "/";
        // Copied into a string before setenv, which may invalidate the pointer getenv returned.
        // The flag keeps an unset variable apart from an empty one, so TearDown can restore
        // either.
        const char *before = getenv("APPDATA");
        had_app_data = before != nullptr;
        app_data_before = before ? before : "";
        setenv("APPDATA", folder.c_str(), 1);
        // The path names a program file that is never created; just its folder is. The event log
        // test counts the entries of that folder, so SetUp must leave it empty.
        platform::SetProgramPathForTests(folder + "program/Tesmor");
        fs::create_directories(folder + "program");
        formats_before = platform::FormatSettings();
        platform::FormatSettings() = platform::TFormatSettings();
        platform::SetNowClock(
            [] { return platform::EncodeDate(2026, 12, 14) + platform::EncodeTime(9, 5, 7, 0); });
        DeleteSetariVarnel();
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::SetNowClock(nullptr);
        platform::FormatSettings() = formats_before;
        platform::SetProgramPathForTests("");
        if (had_app_data) {
            setenv("APPDATA", app_data_before.c_str(), 1);
        } else {
            unsetenv("APPDATA");
        }
    }
    std::string company() const
    {
        // Brand 13 names no company: its logs lie in the application-data folder itself.
        return platform::WithTrailingSlash(folder + GetNumeFirmaBrand());
    }

    QTemporaryDir root;
    std::string folder;
    bool had_app_data = false;
    std::string app_data_before;
    platform::TFormatSettings formats_before;
};

// Month first and no leading zero on the hour, as the default formats give it. SaveLogText is
// expected to use another layout.
const std::string stamp = "12/14/2026 9:05:07";

// Errors are written from level 1 and traces from level 2; a negative level counts as off.
TEST_F(Logs, LevelGatesTheErrorAndTraceLogs)
{
    const struct {
        int level;
        bool error, trace;
    } cases[] = {
        {-1, false, false}, {0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}};
    // With the folder in place, an absent file can be put down to the level alone.
    fs::create_directories(company());
    for (const auto &c : cases) {
        fs::remove(company() + "error.log");
        fs::remove(company() + "trace.log");
        SetariVarnel()->NivelLog = c.level;
        WRITE_ERROR_LOG("e");
        WRITE_TRACE_LOG("t");
        EXPECT_EQ(fs::exists(company() + "error.log"), c.error) << c.level;
        EXPECT_EQ(fs::exists(company() + "trace.log"), c.trace) << c.level;
    }
    EXPECT_EQ(contents(company() + "error.log"), stamp + "...e\n");
    EXPECT_EQ(contents(company() + "trace.log"), stamp + "...t\n");
}

// Indexes without a folder of their own, here 5, 8 and ModulNiciunul, fall back to the company
// folder. The level is left at its default, so fresh settings must let errors through.
TEST_F(Logs, ModuleIndexPicksTheFolder)
{
    const struct {
        int index;
        std::string folder;
    } cases[] = {{ModulDesign, GetCaleSetariWPE()},
                 {ModulPlanner, GetCaleSetariWCP()},
                 {ModulNesting, GetCaleSetariWNE()},
                 {ModulPhoto, GetCaleSetariWPD()},
                 {ModulLeather, GetCaleSetariLN()},
                 {5, company()},
                 {ModulMTMServer, GetCaleSetariMTMServer()},
                 {ModulCutCollect, GetCaleSetariWCC()},
                 {8, company()},
                 {ModulNiciunul, company()}};
    for (const auto &c : cases) {
        SetariVarnel()->IndexModul = c.index;
        EXPECT_EQ(GetDirectorLog(), c.folder) << c.index;
        fs::create_directories(c.folder);
        // Several rows share the company folder; without this the file would hold the lines of
        // earlier rows too.
        fs::remove(c.folder + "error.log");
        WRITE_ERROR_LOG("m");
        EXPECT_EQ(contents(c.folder + "error.log"), stamp + "...m\n") << c.index;
    }
}

// The limit is passed only by a file larger than it: one of exactly the limit still grows.
TEST_F(Logs, ErrorLogRestartsOnlyPastTheLimit)
{
    const std::string path = company() + "error.log";
    fs::create_directories(company());
    for (int64_t size : {MarimeMaximaLog, MarimeMaximaLog + 1}) {
        fs::remove(path);
        {
            // The temporary stream creates an empty file and closes it at once, so truncate has
            // something to lengthen.
            std::ofstream(path, std::ios::binary);
        }
        // Extends the file to the wanted size without writing that much data from the test.
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        WRITE_ERROR_LOG("new");
        const std::string line = stamp + "...new\n";
        // At the limit only the size is compared, which spares reading the whole file. One byte
        // more and the new line must be all that is left.
        if (size == MarimeMaximaLog) {
            EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(size) + line.size());
        } else {
            EXPECT_EQ(contents(path), line);
        }
    }
}

TEST_F(Logs, ImportLogEntriesAreSeparatedByAnEmptyLine)
{
    EXPECT_TRUE(WriteImportLog("first"));
    EXPECT_TRUE(WriteImportLog("second"));
    EXPECT_EQ(contents(folder + "program/ImportLog.txt"),
              "\n** " + stamp + " first\n\n** " + stamp + " second\n");
}

// Brand 13's event log has no name: the program folder itself cannot be opened as a file.
TEST_F(Logs, EventLogOnlyWhenTheBrandNamesOne)
{
    const bool named = !GET_FILENAME_ERRORS().empty();
    EXPECT_EQ(WriteLog("a"), named);
    EXPECT_EQ(WriteLogRelease("b"), named);
    if (named) {
        EXPECT_EQ(contents(folder + "program/" + GET_FILENAME_ERRORS()),
                  "\n** " + stamp + " a\n\n** " + stamp + " b\n");
    }
    // Counting the entries also catches a file written under an unexpected name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder + "program"), {}), named ? 1 : 0);
}

TEST_F(Logs, MissingOrFolderTargetsLoseTheLineQuietly)
{
    platform::SetProgramPathForTests(folder + "missing/Tesmor");
    EXPECT_FALSE(WriteLog("x"));
    EXPECT_FALSE(WriteImportLog("x"));
    EXPECT_FALSE(fs::exists(folder + "missing"));

    // A folder standing where the log file belongs makes opening it fail. Level 2 then ensures
    // that the line is lost to the target and not to the level.
    fs::create_directories(company() + "error.log");
    SetariVarnel()->NivelLog = 2;
    EXPECT_NO_THROW(WRITE_ERROR_LOG("lost"));
    EXPECT_TRUE(fs::is_directory(company() + "error.log"));
    EXPECT_NO_THROW(ScrieLinieLog(company() + "error.log", "lost", 0));

    platform::SetProgramPathForTests(folder + "program/Tesmor");
    fs::create_directories(folder + "program/ImportLog.txt");
    EXPECT_FALSE(WriteImportLog("lost"));
}

TEST_F(Logs, SaveLogTextBlocks)
{
    SaveLogText("Broken outline", "");
    SaveLogText("Second", "/models/a.mdl");
    const std::string stars = std::string(78, '*') + "\n\n";
    // The test makes no LogErrors folder, yet expects the log inside it. An empty file name swaps
    // the path for the "Cannot save" sentence, and both blocks end with the row of stars.
    EXPECT_EQ(contents(GetCaleSetariWPE() + "LogErrors/Log.txt"),
              "2026-12-14 09:05:07\n\nBroken outline\n\n"
              "Cannot save the file on which the error appeared !\n" +
                  stars +
                  "2026-12-14 09:05:07\n\nSecond\n\n"
                  "The file on which the error appeared :\n/models/a.mdl\n" +
                  stars);
}

} // namespace
