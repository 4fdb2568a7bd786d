// "config.cfg": reading the two pocket percentages, where the file is looked for, and what the
// values change in the pocket finder.
#include "config_cfg.h"
#include "contour_hull.h"
#include "os_layer.h"
#include "pockets.h"

#include "geometry_test_support.h"
#include "ini_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct Percentages {
    int32_t min_area;
    int32_t important_area;
};

// Runs the reader on a finder of its own and copies the two values out before the finder is freed.
// The start value -1 lies outside 0 to 100, so a field the reader never wrote shows up as -1 and
// not as a default.
Percentages read_file(const std::string &path)
{
    pocket_finder_t *finder = pocket_finder_create();
    EXPECT_NE(finder, nullptr);
    finder->min_area_percent = -1; // whatever was there before is replaced
    finder->important_area_percent = -1;
    config_cfg_read_file(path.c_str(), finder);
    const Percentages p = {finder->min_area_percent, finder->important_area_percent};
    pocket_finder_free(finder);
    return p;
}

// The content pointer is borrowed, so a text built at run time, such as long29, must outlive the
// table.
struct ValueCase {
    const char *what;
    const char *content;
    int32_t min_area, important_area;
};

class ConfigCfgFile : public TempIniFile
{
};

TEST_F(ConfigCfgFile, ValuesDefaultsAndLimits)
{
    // With the two digits of 15 added these give values of 29 and 30 characters, one on each side
    // of the length limit. The leading zeros make the number 15 in both, so a result of 10 can
    // only be the default.
    const std::string zeros27(27, '0'), zeros28(28, '0');
    const std::string long29 = "[QRV]\nnhzb_min_area_pr=" + zeros27 + "15\n";
    const std::string long30 = "[QRV]\nnhzb_min_area_pr=" + zeros28 + "15\n";
    const ValueCase cases[] = {
        {"both keys", "[QRV]\nnhzb_min_area_pr=15\nnhzb_imp_min_area_pr=40\n", 15, 40},
        {"a percent sign ends the number", "[QRV]\nnhzb_min_area_pr=15%\n", 15, 33},
        {"no digit first gives 0", "[QRV]\nnhzb_min_area_pr=abc\n", 0, 33},
        {"29 characters are converted", long29.c_str(), 15, 33},
        {"30 characters keep the default", long30.c_str(), 10, 33},
        {"an empty value keeps the default", "[QRV]\nnhzb_min_area_pr=\n", 10, 33},
        {"blanks and a sign", "[QRV]\nnhzb_imp_min_area_pr= +50 \n", 10, 50},
        {"the section name in any case", "[qrv]\r\nnhzb_min_area_pr=20\r\n", 20, 33},
        {"another section only", "[QRVX]\nnhzb_min_area_pr=20\n", 10, 33},
        {"negative: 0", "[QRV]\nnhzb_min_area_pr=-5\n", 0, 33},
        {"over 100: 100", "[QRV]\nnhzb_imp_min_area_pr=150\n", 10, 100},
        {"far too large for an int: 100", "[QRV]\nnhzb_imp_min_area_pr=99999999999999999999\n", 10,
         100},
    };
    for (const ValueCase &c : cases) {
        put(c.content);
        const Percentages p = read_file(path);
        EXPECT_EQ(p.min_area, c.min_area) << c.what;
        EXPECT_EQ(p.important_area, c.important_area) << c.what;
    }
    // With the file gone, and then with an empty path, the reader must still replace both -1
    // values by the defaults 10 and 33.
    unlink(path.c_str());
    const Percentages missing = read_file(path);
    EXPECT_EQ(missing.min_area, 10);
    EXPECT_EQ(missing.important_area, 33);
    const Percentages no_path = read_file("");
    EXPECT_EQ(no_path.min_area, 10);
    EXPECT_EQ(no_path.important_area, 33);
}

// A 100 x 1000 block with one triangular notch in its top side, of area 10 x depth.
int pocket_state(const pocket_finder_t *settings, int32_t depth)
{
    // The notch is 20 wide at the top, so its area is 20 * depth / 2. The depth has to stay below
    // 1000, or the tip would reach the bottom side.
    Contour contour({pt(0, 0), pt(0, 1000), pt(40, 1000), pt(50, 1000 - depth), pt(60, 1000),
                     pt(100, 1000), pt(100, 0)});
    hull_list_t hull = {{nullptr, 0}, 0};
    EXPECT_EQ(contour_hull_list(&contour.p, &hull), 1);
    // The block itself covers 100000. With 10000 as the reference a depth of 150 gives an area of
    // 1500, which is 15 percent.
    hull.reference_area = 10000;
    pocket_list_t pockets;
    pocket_list_init(&pockets);
    // The search gets its own finder and takes just the two percentages over, so one settings
    // finder can serve many calls.
    pocket_finder_t *finder = pocket_finder_create();
    finder->min_area_percent = settings->min_area_percent;
    finder->important_area_percent = settings->important_area_percent;
    // The finder borrows the contour, the hull and the pocket list, which are locals here. They
    // are released separately, after the state has been worked out from the first pocket.
    finder->contour = &contour.p;
    finder->hull = &hull;
    finder->output = &pockets;
    EXPECT_EQ(find_pockets_by_area(finder), 1);
    // 0 dropped, 1 accepted, 2 important, 3 both
    const int state =
        pockets.count == 0 ? 0 : pockets.pockets[0].accepted + 2 * pockets.pockets[0].important;
    pocket_list_free(&pockets);
    hull_list_free(&hull);
    pocket_finder_free(finder);
    return state;
}

TEST_F(ConfigCfgFile, TwentyAndFiftyChangeWhichPocketsCount)
{
    // This finder stays as it was created, without reading a file; its column in the table fits
    // limits of 10 and 33.
    pocket_finder_t *defaults = pocket_finder_create();
    pocket_finder_t *changed = pocket_finder_create();
    put("[QRV]\nnhzb_min_area_pr=20\nnhzb_imp_min_area_pr=50\n");
    config_cfg_read_file(path.c_str(), changed);
    // These stop the test on failure, because the with_file column means nothing unless the file's
    // values arrived.
    ASSERT_EQ(changed->min_area_percent, 20);
    ASSERT_EQ(changed->important_area_percent, 50);
    const struct {
        int32_t depth; // share of the reference area: depth / 10 percent
        int by_default, with_file;
    } cases[] = {
        {150, 1, 0}, // 15 %
        {250, 1, 1}, // 25 %: accepted, not important
        {400, 3, 1}, // 40 %
        {500, 3, 3}, // 50 %
    };
    // A depth of 400 is 40 percent: over 33, so accepted and important give 1 + 2 = 3, but under
    // 50, so with the file it is 1. The depth of 500 lies exactly on the limit of 50 and still
    // counts as important.
    for (const auto &c : cases) {
        EXPECT_EQ(pocket_state(defaults, c.depth), c.by_default) << c.depth;
        EXPECT_EQ(pocket_state(changed, c.depth), c.with_file) << c.depth;
    }
    pocket_finder_free(defaults);
    pocket_finder_free(changed);
}

TEST(ConfigCfgPath, BesideTheHostProgram)
{
    char folder[OS_PATH_SIZE], path[OS_PATH_SIZE];
    ASSERT_EQ(os_host_program_folder(folder), 1);
    ASSERT_EQ(config_cfg_path(path), 1);
    // The name is appended without a separator, so the folder text must already end in one.
    EXPECT_EQ(std::string(path), std::string(folder) + "config.cfg");
}

// Run in a copy of this program by the test below: reads config.cfg the way the model does and
// compares with the expectation handed over in the environment.
TEST(ConfigCfgChild, DISABLED_ReadsBesideItsOwnProgram)
{
    // The variable is set by child_reads just before it starts the copy. In a run without it the
    // test fails here instead of comparing with null.
    const char *expected = getenv("CONFIG_CFG_EXPECT");
    ASSERT_NE(expected, nullptr);
    pocket_finder_t *finder = pocket_finder_create();
    read_config_cfg(finder);
    EXPECT_EQ(std::to_string(finder->min_area_percent) + "," +
                  std::to_string(finder->important_area_percent),
              expected);
    pocket_finder_free(finder);
}

// A link to (or copy of) this program in a folder of its own, with config.cfg beside it or in
// its working folder: the folder comes from the running program's path, so only the file beside
// the program counts. The engine library's own folder is never asked for.
class ConfigCfgHost : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char folder[OS_PATH_SIZE];
        ASSERT_EQ(os_host_program_folder(folder), 1);
        // The folder is made beside the test program because a hard link cannot cross file
        // systems.
        std::string pattern = std::string(folder) + "config_cfg_XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        host = pattern + "/";
        work = host + "work/";
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        program = host + "host_program";
        char self[OS_PATH_SIZE * 4];
        // readlink does not terminate its result, so one byte of the buffer is held back for the
        // zero written below.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        // A hard link is used since /proc/self/exe resolves a symbolic link to its target, which
        // would lead back to the original folder. If linking fails, the bytes are copied and the
        // copy is made executable.
        if (link(self, program.c_str()) != 0) {
            put_file_bytes(program, file_bytes(self));
            ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        }
    }
    // rmdir removes empty folders only, so the files go first and the work folder before the one
    // around it. Files that a test did not create just make unlink fail, which is ignored.
    void TearDown() override
    {
        unlink((host + "config.cfg").c_str());
        unlink((work + "config.cfg").c_str());
        unlink((host + "output.txt").c_str());
        unlink(program.c_str());
        rmdir(work.c_str());
        rmdir(host.c_str());
    }
    // Runs the copy in the work folder; true when its check passed.
    bool child_reads(const std::string &expected)
    {
        const std::string output = host + "output.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Both output streams go to a file so that the parent can show them when the check
            // fails. The child leaves through _exit, which skips the parent's exit handlers and
            // its buffered output; 120 marks a failed preparation and 121 a failed exec.
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0 || chdir(work.c_str()) != 0 ||
                setenv("CONFIG_CFG_EXPECT", expected.c_str(), 1) != 0)
                _exit(120);
            // The filter spells out the test's full name, so renaming that test means changing it
            // here too.
            execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
                  "--gtest_filter=ConfigCfgChild.DISABLED_ReadsBesideItsOwnProgram",
                  (char *)nullptr);
            _exit(121);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        // The exit status has a meaning only after a normal exit, so a child ended by a signal
        // counts as failed.
        const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(passed) << file_bytes(output);
        return passed;
    }
    std::string host, work, program;
};

TEST_F(ConfigCfgHost, FileBesideTheProgramIsRead)
{
    put_file_bytes(host + "config.cfg",
                   "[QRV]\r\nnhzb_min_area_pr=20\r\nnhzb_imp_min_area_pr=50\r\n");
    EXPECT_TRUE(child_reads("20,50"));
}

TEST_F(ConfigCfgHost, FileElsewhereIsNotRead)
{
    // The child's working folder is the one place that holds the file, so the defaults prove that
    // it was not looked for there.
    put_file_bytes(work + "config.cfg", "[QRV]\nnhzb_min_area_pr=20\nnhzb_imp_min_area_pr=50\n");
    EXPECT_TRUE(child_reads("10,33"));
}

} // namespace
