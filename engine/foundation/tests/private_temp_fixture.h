/*
 * A fixture whose process sees its host program's folder as not writable and has a temporary
 * folder of its own, so that debug output lands in a private folder below a fresh $TMPDIR.
 *
 * Tests run with rights under which every folder is writable; the writability hook is what
 * makes the fallback to the temporary folder reachable.
 */
#ifndef QRV_PRIVATE_TEMP_FIXTURE_H
#define QRV_PRIVATE_TEMP_FIXTURE_H

#include "os_layer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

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
