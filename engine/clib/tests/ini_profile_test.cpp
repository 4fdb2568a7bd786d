/*
 * Tests reading and writing of single keys in INI files on disk. Reads are checked for matching,
 * trimming, defaults and truncation, and writes by comparing the whole file afterwards, so that
 * untouched lines count as well. The fixture supplies a temporary path, put() to set the file's
 * text and content() to fetch it back.
 */
#include "ini_profile.h"

#include "ini_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds a read helper to the temporary file fixture, so that a test can compare a value as a string
// and still see the returned length.
class IniProfile : public TempIniFile {
protected:
    std::string read(const char *section, const char *key, const char *def = nullptr,
                     uint32_t size = 256, uint32_t *count = nullptr)
    {
        char buffer[256];
        // The size may be smaller than the buffer to test truncation, but must not exceed 256. The
        // returned count leaves out the terminator, hence the strlen check.
        uint32_t n = ini_profile_read_string(section, key, def, buffer, size, path.c_str());
        if (count)
            *count = n;
        EXPECT_EQ(n, strlen(buffer));
        return buffer;
    }
};

TEST_F(IniProfile, ReadsLikeTheWindowsProfileReader)
{
    // Mixes a UTF-8 byte order mark, both line endings and an unterminated last line. Section
    // names match without regard to case, so the second, upper-case section is a duplicate and its
    // key stays hidden.
    put("\xEF\xBB\xBF"
        "; leading comment\r\n"
        "[Overlap_Parameters_T]\r\n"
        "  op->simplif_convex[0] =   3 \t\r\n"
        ";op->simplif_concave[0]=7\r\n"
        "empty=\r\n"
        "note=1; a note\r\n"
        "dup=first\r\n"
        "dup=second\r\n"
        "[ spaced ]\n"
        "k = v w \n"
        "[OVERLAP_PARAMETERS_T]\n"
        "late=1\n"
        "[last]\n"
        "tail=no line end");
    struct {
        const char *section, *key, *expected;
    } cases[] = {
        {"overlap_parameters_t", "OP->SIMPLIF_CONVEX[0]", "3"},
        {"overlap_parameters_t", "op->simplif_concave[0]", "dflt"}, // commented out
        {"overlap_parameters_t", "empty", ""},
        {"overlap_parameters_t", "note", "1; a note"}, // ';' is not special in a value
        {"overlap_parameters_t", "dup", "first"},
        {"overlap_parameters_t", "late", "dflt"}, // only the first section of a name counts
        {"spaced", "k", "v w"},
        {"last", "tail", "no line end"},
        {"missing", "k", "dflt"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.section, c.key, "dflt"), c.expected) << c.section << " " << c.key;
}

TEST_F(IniProfile, CopiesIntoTheCallersBufferWithTruncation)
{
    put("[QRV]\nnhzb_min_area_pr=0000000000000000000000000000015\n");
    uint32_t n = 0;
    // A size of 32 leaves room for 31 characters and the terminator; a size of 4 below leaves room
    // for three.
    EXPECT_EQ(read("QRV", "nhzb_min_area_pr", nullptr, 32, &n), std::string(28, '0') + "015");
    EXPECT_EQ(n, 31u);
    EXPECT_EQ(read("QRV", "nhzb_min_area_pr", nullptr, 4, &n), "000");
    EXPECT_EQ(n, 3u);

    // With size 0 nothing may be written, not even a terminator. The read helper is bypassed here
    // because it would take strlen of an unwritten buffer.
    char untouched[2] = {'x', 'y'};
    EXPECT_EQ(ini_profile_read_string("QRV", "nhzb_min_area_pr", nullptr, untouched, 0,
                                      path.c_str()),
              0u);
    EXPECT_EQ(untouched[0], 'x');

    // Defaults lose trailing blanks only; a missing file gives the default too.
    EXPECT_EQ(read("QRV", "other", "  10  ", 256, &n), "  10");
    EXPECT_EQ(n, 4u);
    unlink(path.c_str());
    EXPECT_EQ(read("QRV", "nhzb_min_area_pr", nullptr, 256, &n), "");
    EXPECT_EQ(n, 0u);
}

TEST_F(IniProfile, WritesInPlaceAndKeepsTheRest)
{
    put("; head\n"
        "[A]\n"
        "x = 1 ; keep me? no, the line is replaced\n"
        "; a comment in A\n"
        "y=2\n"
        "\n"
        "[B]\n"
        "z=3\n");
    // The key matches x without regard to case, and the replaced line takes the caller's spelling
    // along with the new value.
    EXPECT_EQ(ini_profile_write_string("a", "X", "10", path.c_str()), 1);
    // A new key goes after the last line with text in its section, ahead of the blank line that
    // separates it from [B].
    EXPECT_EQ(ini_profile_write_string("A", "new", "4", path.c_str()), 1);
    EXPECT_EQ(ini_profile_write_string("C", "w", "5", path.c_str()), 1);
    EXPECT_EQ(content(), "; head\n"
                         "[A]\n"
                         "X=10\n"
                         "; a comment in A\n"
                         "y=2\n"
                         "new=4\n"
                         "\n"
                         "[B]\n"
                         "z=3\n"
                         "[C]\n"
                         "w=5\n");
    EXPECT_EQ(read("A", "x"), "10");
}

TEST_F(IniProfile, KeepsCarriageReturnLineEndsAndCompletesTheLastLine)
{
    // The replaced and added lines must follow the file's own line ends. The last line has none,
    // so it has to be completed first, or z=8 would run on into y=2.
    put("[A]\r\nx=1\r\n[B]\r\ny=2");
    EXPECT_EQ(ini_profile_write_string("A", "x", "7", path.c_str()), 1);
    EXPECT_EQ(ini_profile_write_string("B", "z", "8", path.c_str()), 1);
    EXPECT_EQ(content(), "[A]\r\nx=7\r\n[B]\r\ny=2\r\nz=8\r\n");
}

TEST_F(IniProfile, CreatesAMissingFileInWriteOrder)
{
    EXPECT_EQ(ini_profile_write_string("APP_PARAMS_VER", "app_params->ver", "3", path.c_str()), 1);
    EXPECT_EQ(ini_profile_write_string("CLASS_PARAMS_T", "cp->diam_factor", "0.2", path.c_str()),
              1);
    // The section exists by now, so the key joins it instead of opening a second one.
    EXPECT_EQ(ini_profile_write_string("CLASS_PARAMS_T", "cp->hard_percent", "0.85", path.c_str()),
              1);
    EXPECT_EQ(content(), "[APP_PARAMS_VER]\napp_params->ver=3\n"
                         "[CLASS_PARAMS_T]\ncp->diam_factor=0.2\ncp->hard_percent=0.85\n");
}

TEST_F(IniProfile, RefusesWhatWouldBreakTheFile)
{
    put("[A]\nx=1\n");
    const std::string before = content();
    // Each text here would read back as something else: a line break starts a new line, '=' ends
    // the key early, a leading ';' makes a comment, a leading '[' a section header, and ']' closes
    // the section name. Blank keys and null arguments are refused too.
    struct {
        const char *section, *key, *value;
    } cases[] = {
        {"A", "x", "1\n[B]"}, {"A", "x", "1\r"},  {"A", "x=y", "1"}, {"A", "", "1"},
        {"A", " ", "1"},      {"A", ";x", "1"},   {"A", "[x", "1"},  {"A]", "x", "1"},
        {"A\n", "x", "1"},    {"A", "x", nullptr}, {nullptr, "x", "1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini_profile_write_string(c.section, c.key, c.value, path.c_str()), 0)
            << (c.key ? c.key : "null") << " / " << (c.value ? c.value : "null");
    // Compared once after all the cases, so a single refused write that touched the file would
    // show.
    EXPECT_EQ(content(), before);

    // An existing path that is not a readable file is left alone.
    EXPECT_EQ(ini_profile_write_string("A", "x", "1", folder.c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

} // namespace
