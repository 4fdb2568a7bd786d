#include "text_table.h"

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace
{

using platform::TextTable;
using Lookup = TextTable::Lookup;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class TextTableFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
    }

    std::string path(const char *name) const
    {
        return dir.filePath(name).toStdString();
    }

    // A table with the awkward names and texts that must reach SQL unchanged.
    std::string sample()
    {
        std::string file = path("sample.db");
        std::string error;
        EXPECT_TRUE(TextTable::Create(file, {"English", "Arabic(Egypt)", "Say \"hi\"", "Russian"},
                                      {{-5, {"minus", "", "q", ""}},
                                       {7, {"a\\nb", "ar", "", "ru"}},
                                       {9, {"x'); DROP TABLE Texts; --", "", "", ""}}},
                                      &error))
            << error;
        return file;
    }

    QTemporaryDir dir;
};

TEST_F(TextTableFile, ReadsTheExactRowAndTellsAMissingColumnFromAnEmptyValue)
{
    auto table = TextTable::Open(sample());
    ASSERT_NE(table, nullptr);
    struct Case {
        int code;
        const char *column;
        Lookup result;
        const char *value;
    } cases[] = {
        {7, "English", Lookup::Found, "a\\nb"},    // escapes stored as written
        {7, "arabic(egypt)", Lookup::Found, "ar"}, // names compare without ASCII case
        {7, "Say \"hi\"", Lookup::Found, ""},      // empty value
        {-5, "English", Lookup::Found, "minus"},
        {9, "English", Lookup::Found, "x'); DROP TABLE Texts; --"},
        {7, "French", Lookup::NoSuchColumn, "untouched"},
        {8, "English", Lookup::NoSuchRow, "untouched"},  // between two codes: no neighbour
        {10, "English", Lookup::NoSuchRow, "untouched"}, // past the last row
        {8, "French", Lookup::NoSuchColumn, "untouched"},
    };
    for (const Case &c : cases) {
        std::string value = "untouched";
        EXPECT_EQ(table->Read(c.code, c.column, value), c.result) << c.code << " " << c.column;
        EXPECT_EQ(value, c.value) << c.code << " " << c.column;
    }
    EXPECT_EQ(table->Columns(), (std::vector<std::string>{"Code", "English", "Arabic(Egypt)",
                                                          "Say \"hi\"", "Russian"}));
}

TEST_F(TextTableFile, OpeningNeverCreatesAFileAndAFileThatIsNoTableFailsOnRead)
{
    std::string error;
    EXPECT_EQ(TextTable::Open(path("missing.db"), &error), nullptr);
    EXPECT_NE(error.find("missing.db"), std::string::npos) << error;
    EXPECT_FALSE(exists(path("missing.db")));

    std::string garbage = path("garbage.db");
    std::ofstream(garbage) << std::string(4096, 'g');
    auto table = TextTable::Open(garbage);
    ASSERT_NE(table, nullptr);
    std::string value;
    error.clear();
    EXPECT_EQ(table->Read(1, "English", value, &error), Lookup::Failed);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(table->Columns().empty());

    // A database without the text table.
    std::string other = path("other.db");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    table = TextTable::Open(other);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->Read(1, "English", value), Lookup::Failed);
}

TEST_F(TextTableFile, AReadGivesUpOnATableLockedByAWriterAfterTheBusyTimeout)
{
    std::string file = sample();
    sqlite3 *writer = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    auto table = TextTable::Open(file);
    ASSERT_NE(table, nullptr);
    std::string value;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(table->Read(7, "English", value), Lookup::Failed);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(5));

    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_EQ(table->Read(7, "English", value), Lookup::Found);
    EXPECT_EQ(value, "a\\nb");
}

TEST_F(TextTableFile, CreateRefusesBadDefinitionsAndLeavesNothingBehind)
{
    struct Case {
        const char *what;
        std::vector<std::string> columns;
        std::vector<TextTable::Row> rows;
    } cases[] = {
        {"repeated column", {"English", "english"}, {}},
        {"key column again", {"code"}, {}},
        {"empty column name", {""}, {}},
        {"control character", {"Eng\tlish"}, {}},
        {"short row", {"English", "Russian"}, {{1, {"a", "b"}}, {2, {"a"}}}},
        {"repeated code", {"English"}, {{1, {"a"}}, {1, {"b"}}}},
    };
    for (const Case &c : cases) {
        std::string file = path("bad.db");
        std::string error;
        EXPECT_FALSE(TextTable::Create(file, c.columns, c.rows, &error)) << c.what;
        EXPECT_NE(error.find("bad.db"), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(exists(file)) << c.what;
    }
    std::string file = sample();
    std::string error;
    EXPECT_FALSE(TextTable::Create(file, {"English"}, {}, &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    auto table = TextTable::Open(file);
    std::string value;
    EXPECT_EQ(table->Read(-5, "English", value), Lookup::Found);
}

} // namespace
