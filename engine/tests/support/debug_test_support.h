/*
 * Helpers for tests of the engine's debug output: reading files, matching lines, the timing-log
 * line patterns, and PrivateTempTest, a fixture whose process sees its host program's folder as
 * not writable and has a temporary folder of its own, so that debug output lands in a private
 * folder below a fresh $TMPDIR.
 *
 * Tests run with rights under which every folder is writable; the writability hook is what
 * makes the fallback to the temporary folder reachable.
 */
#ifndef QRV_DEBUG_TEST_SUPPORT_H
#define QRV_DEBUG_TEST_SUPPORT_H

#include "os_layer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

/* The whole text of a file ("" when it cannot be read). */
inline std::string read_text_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/* 1 when the whole text matches the POSIX extended regular expression. */
inline bool full_match(const std::string &text, const std::string &pattern)
{
    regex_t re;
    if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        ADD_FAILURE() << "bad pattern " << pattern;
        return false;
    }
    bool match = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return match;
}

/* The lines of a text; an unterminated last line is marked so that tests see it. */
inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + "<no line end>");
    }
    return lines;
}

/* Patterns of the timing log's lines; indent is a pattern such as "[|]\t". */
inline std::string timing_stamp_pattern()
{
    return "[0-9]{1,2} / [0-9]{1,2} / [0-9]{4} - [0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,3}";
}

inline std::string started(const std::string &indent, const std::string &name)
{
    return indent + "[*][*] " + name + " started at: " + timing_stamp_pattern();
}

inline std::string finished(const std::string &indent, const std::string &name)
{
    return indent + "[+]- " + name + " finished at: " + timing_stamp_pattern() +
           " [[][0-9]+[.][0-9]{6} sec]";
}

/* Each line of the file must match the pattern of the same index. */
inline void expect_lines(const std::string &path, const std::vector<std::string> &patterns)
{
    std::vector<std::string> lines = lines_of(read_text_file(path));
    ASSERT_EQ(lines.size(), patterns.size()) << read_text_file(path);
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_TRUE(full_match(lines[i], patterns[i]))
            << "line " << i << ": \"" << lines[i] << "\" against " << patterns[i];
    }
}

class PrivateTempTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *old = getenv("TMPDIR");
        had_tmpdir_ = old != nullptr;
        if (had_tmpdir_) {
            old_tmpdir_ = old;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "clibtestXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        tmpdir_ = pattern;
        setenv("TMPDIR", tmpdir_.c_str(), 1);
        os_set_writability_hook(refuse_every_folder);
    }

    void TearDown() override
    {
        os_set_writability_hook(nullptr);
        if (had_tmpdir_) {
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        std::error_code ignored;
        std::filesystem::remove_all(tmpdir_, ignored);
    }

    static int refuse_every_folder(const char *)
    {
        return 0;
    }

    /* Where the private temporary folder lies for this test. */
    std::string private_folder() const
    {
        return tmpdir_ + "/clib-" + std::to_string(geteuid()) + "/";
    }

    std::string debug_folder() const
    {
        return private_folder() + "qrv_debug_info/";
    }

    static std::string read_file(const std::string &path)
    {
        return read_text_file(path);
    }

    std::string tmpdir_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

#endif
