/*
 * Helpers for the tests of INI files: whole-file reading and a fixture with a fresh folder and
 * one file path in it, removed afterwards.
 */
#ifndef QRV_INI_TEST_SUPPORT_H
#define QRV_INI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

/* The whole content of a file, bytes as they are ("" when it cannot be read). */
inline std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put_file_bytes(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

class TempIniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/ini_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/test.ini";
    }
    void TearDown() override
    {
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    void put(const std::string &content)
    {
        put_file_bytes(path, content);
    }
    std::string content() const
    {
        return file_bytes(path);
    }
    std::string folder;
    std::string path;
};

#endif
