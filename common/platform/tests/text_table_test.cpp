/*
 * Exercises two tables kept in SQLite files: TextTable, read by an integer code and a column name,
 * and KeyedTextTable, whose rows are appended and then found by their texts. The fixtures build a
 * valid file in a temporary folder through sample() or make(), and the tests then open it through
 * the class. Separate raw sqlite3 connections lock, alter or count the same file from outside.
 * Names and texts with quotes and SQL fragments run through the data to show that they are stored
 * and compared as plain text.
 */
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

// lstat does not follow links, so even a dangling symbolic link counts as something left behind.
bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty folder that
// QTemporaryDir deletes at the end. File names can therefore repeat between tests.
class TextTableFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running without a folder.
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
        // The texts of a row follow the order of the columns. EXPECT is used because ASSERT
        // returns without a value and cannot stand in a function that returns a string.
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
    // For code 8 and column French both parts are missing, and the column is the one reported. An
    // empty stored text is Found, which keeps it apart from a missing row or column.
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
    // The key column Code comes first, and the names keep the spelling they were created with.
    EXPECT_EQ(table->Columns(), (std::vector<std::string>{"Code", "English", "Arabic(Egypt)",
                                                          "Say \"hi\"", "Russian"}));
}

TEST_F(TextTableFile, OpeningNeverCreatesAFileAndAFileThatIsNoTableFailsOnRead)
{
    std::string error;
    // SQLite creates a missing file by default, so both the null result and the absence of the
    // file are checked.
    EXPECT_EQ(TextTable::Open(path("missing.db"), &error), nullptr);
    EXPECT_NE(error.find("missing.db"), std::string::npos) << error;
    EXPECT_FALSE(exists(path("missing.db")));

    std::string garbage = path("garbage.db");
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the table is opened. SQLite looks at the content only on first access, which is why Open
    // succeeds and Read fails.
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
    // An exclusive transaction shuts out readers as well as writers; the Failed below depends on
    // it.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    auto table = TextTable::Open(file);
    ASSERT_NE(table, nullptr);
    std::string value;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(table->Read(7, "English", value), Lookup::Failed);
    auto waited = std::chrono::steady_clock::now() - start;
    // Only an upper bound is checked, so the busy timeout may change as long as a read gives up
    // within five seconds.
    EXPECT_LT(waited, std::chrono::seconds(5));

    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // The same table object must work again once the lock is gone, without being reopened.
    EXPECT_EQ(table->Read(7, "English", value), Lookup::Found);
    EXPECT_EQ(value, "a\\nb");
}

TEST_F(TextTableFile, CreateRefusesBadDefinitionsAndLeavesNothingBehind)
{
    // Column names clash regardless of ASCII case, also with the key column Code. In the last two
    // cases the first row is valid and the second is not, so no file may remain even when the
    // fault comes late in the data.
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
        // All cases share one file name. That works only because each refusal leaves no file;
        // otherwise the next case would be refused for the file that exists.
        std::string file = path("bad.db");
        std::string error;
        EXPECT_FALSE(TextTable::Create(file, c.columns, c.rows, &error)) << c.what;
        EXPECT_NE(error.find("bad.db"), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(exists(file)) << c.what;
    }
    std::string file = sample();
    std::string error;
    // An existing file is refused, not replaced: the row with code -5 must still be readable
    // afterwards.
    EXPECT_FALSE(TextTable::Create(file, {"English"}, {}, &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    auto table = TextTable::Open(file);
    std::string value;
    EXPECT_EQ(table->Read(-5, "English", value), Lookup::Found);
}

using platform::KeyedTextTable;
using Result = KeyedTextTable::Result;

// A keyed table with a two-column index, the awkward names and texts that must reach SQL
// unchanged, and a connection of the test's own for what no program of ours would do to it.
class KeyedTable : public TextTableFile
{
  protected:
    // The columns must be among those that make() creates, and their order is part of the
    // definition that CheckIndex compares.
    const KeyedTextTable::Index index{"idxAB", {"A", "B c"}};

    std::string make()
    {
        std::string file = path("keyed.db");
        std::string error;
        EXPECT_EQ(KeyedTextTable::Create(file, {"A", "B c", "Arabic(Egypt)", "Say \"hi\""},
                                         {index}, &error),
                  Result::Ok)
            << error;
        return file;
    }

    std::unique_ptr<KeyedTextTable> open(const std::string &file)
    {
        // Starting from Failed proves that Open itself sets the result to Ok.
        Result result = Result::Failed;
        auto table = KeyedTextTable::Open(file, result);
        EXPECT_EQ(result, Result::Ok);
        return table;
    }

    void sql(const std::string &file, const char *statement)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Returns -1 when the count cannot be read, for example when Texts is missing, so that an
    // empty table (0) stays distinct. A failed prepare leaves a null statement, which sqlite3_step
    // rejects and sqlite3_finalize ignores.
    int rows(const std::string &file)
    {
        sqlite3 *db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM Texts", -1, &stmt, nullptr);
        int count = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return count;
    }
};

TEST_F(KeyedTable, AppendedRowsAreFoundByTheirExactTexts)
{
    auto table = open(make());
    ASSERT_NE(table, nullptr);
    const std::string injection = "x'); DROP TABLE Texts; --";
    EXPECT_EQ(table->Append({{"A", "one"}, {"B c", "Two"}, {"Arabic(Egypt)", "ar"}}),
              Result::Ok);
    EXPECT_EQ(table->Append({{"A", injection}, {"B c", "\"q\""}, {"Say \"hi\"", "hi"}}),
              Result::Ok);
    // The same key as in the first row: the index does not force keys to be unique, and Find must
    // go on returning the earlier row with "ar".
    EXPECT_EQ(table->Append({{"A", "one"}, {"B c", "Two"}, {"Arabic(Egypt)", "later"}}),
              Result::Ok);
    // Find compares texts exactly, so a different case or a trailing blank gives NotFound,
    // although column names ignore case.
    struct Case {
        const char *a, *b;
        Result result;
        const char *arabic; // of the row found
    } cases[] = {
        {"one", "Two", Result::Ok, "ar"}, // the first of two equal keys
        {"one", "two", Result::NotFound, ""},
        {"one ", "Two", Result::NotFound, ""},
        {"x'); DROP TABLE Texts; --", "\"q\"", Result::Ok, ""},
    };
    for (const Case &c : cases) {
        KeyedTextTable::Values row;
        EXPECT_EQ(table->Find({{"A", c.a}, {"B c", c.b}}, row), c.result) << c.a << c.b;
        if (c.result == Result::Ok) {
            // A found row carries all the columns, Id first, and those not given to Append come
            // back as empty texts.
            ASSERT_EQ(row.size(), 5u);
            EXPECT_EQ(row[0].first, "Id");
            EXPECT_EQ(row[3], (std::pair<std::string, std::string>("Arabic(Egypt)", c.arabic)));
            EXPECT_EQ(row[1].second, c.a);
        }
    }
    EXPECT_EQ(table->Columns(),
              (std::vector<std::string>{"Id", "A", "B c", "Arabic(Egypt)", "Say \"hi\""}));
}

TEST_F(KeyedTable, AnAppendThatCannotCompleteLeavesNoRow)
{
    std::string file = make();
    auto table = open(file);
    ASSERT_NE(table, nullptr);
    std::string error;
    // One unknown column refuses the whole append, although A alone would be valid.
    EXPECT_EQ(table->Append({{"A", "a"}, {"Farsi", "f"}}, &error), Result::Failed);
    EXPECT_NE(error.find("Farsi"), std::string::npos) << error;
    KeyedTextTable::Values found;
    // SQLite may take an unknown name in double quotes for a string literal, so comparing "Farsi"
    // with the text Farsi could hold for any row. Using the same word as name and value makes sure
    // that an unknown column is reported as Failed and not searched for.
    EXPECT_EQ(table->Find({{"Farsi", "Farsi"}}, found), Result::Failed);
    EXPECT_EQ(rows(file), 0);

    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(table->Append({{"A", "a"}}), Result::Busy);
    KeyedTextTable::Values row;
    EXPECT_EQ(table->Find({{"A", "a"}}, row), Result::Busy);
    EXPECT_EQ(table->Check({}), Result::Busy);
    // Each of the three calls above may wait out its own busy timeout, so the bound covers their
    // sum.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(rows(file), 0);
    // The connection is usable again: no transaction was left open.
    EXPECT_EQ(table->Append({{"A", "a"}}), Result::Ok);
    EXPECT_EQ(rows(file), 1);
}

TEST_F(KeyedTable, CheckTellsADamagedFileFromAUsableOne)
{
    std::string garbage = path("garbage.db");
    std::ofstream(garbage) << std::string(4096, 'g');
    std::string no_key = path("nokey.db");
    // The required column A is present here, so Damaged can only come from the way Id is declared,
    // as plain text and not as a key.
    sql(no_key, "CREATE TABLE Texts (Id TEXT, A TEXT, \"B c\" TEXT)");
    std::string truncated = path("truncated.db");
    {
        std::string file = make();
        auto table = open(file);
        // Eight texts of 4000 bytes spread the file over many pages. Cutting it in half then loses
        // pages while the header at the start stays intact, which is harder to notice than a file
        // of garbage.
        for (int i = 0; i < 8; i++) {
            table->Append({{"A", std::string(4000, char('a' + i))}, {"B c", "b"}});
        }
        // The connection is closed before the file is copied as raw bytes.
        table.reset();
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::string file;
        std::vector<std::string> required;
        Result result;
    } cases[] = {
        {path("keyed.db"), {"A", "b C"}, Result::Ok},
        {path("keyed.db"), {"A", "Farsi"}, Result::Damaged},
        {garbage, {}, Result::Damaged},
        {no_key, {"A"}, Result::Damaged},
        {truncated, {"A"}, Result::Damaged},
    };
    for (const Case &c : cases) {
        auto table = open(c.file);
        // Opening succeeds even for the damaged files; only Check tells them apart.
        ASSERT_NE(table, nullptr) << c.file;
        std::string error;
        EXPECT_EQ(table->Check(c.required, &error), c.result) << c.file << ": " << error;
    }
    // Starting from Ok proves that Open sets the failure.
    Result result = Result::Ok;
    EXPECT_EQ(KeyedTextTable::Open(path("missing.db"), result), nullptr);
    EXPECT_EQ(result, Result::Failed);
    EXPECT_FALSE(exists(path("missing.db")));
}

TEST_F(KeyedTable, AMissingOrMisdefinedIndexIsMadeAgainWithTheRowsKept)
{
    // The empty statement is the control case with an intact index. The others drop the index or
    // keep its name and change one property: the columns, their order, uniqueness, collation,
    // direction, a WHERE clause or an expression. Finding the name alone is therefore not enough
    // for CheckIndex.
    const char *damages[] = {
        "",
        "DROP INDEX idxAB",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A)",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (\"B c\", A)",
        "DROP INDEX idxAB; CREATE UNIQUE INDEX idxAB ON Texts (A, \"B c\")",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A COLLATE NOCASE, \"B c\")",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A, \"B c\" DESC)",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A, \"B c\") WHERE A <> ''",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A, \"B c\", \"Arabic(Egypt)\")",
        "DROP INDEX idxAB; CREATE INDEX idxAB ON Texts (A, lower(\"B c\"))",
    };
    for (const char *damage : damages) {
        // Create refuses an existing file, so the one from the previous pass has to go first.
        std::remove(path("keyed.db").c_str());
        std::string file = make();
        {
            auto table = open(file);
            table->Append({{"A", "a"}, {"B c", "b"}});
            // The second row differs only in "B c". With two equal pairs the UNIQUE index among
            // the damages could not be built.
            table->Append({{"A", "a"}, {"B c", "c"}});
        }
        sql(file, damage);
        auto table = open(file);
        const Result expected = *damage == 0 ? Result::Ok : Result::Damaged;
        EXPECT_EQ(table->CheckIndex(index), expected) << damage;
        EXPECT_EQ(table->RebuildIndexes({index}), Result::Ok) << damage;
        EXPECT_EQ(table->CheckIndex(index), Result::Ok) << damage;
        EXPECT_EQ(rows(file), 2) << damage;
    }
    // This is the file of the last pass, with its index rebuilt and both rows in it.
    auto table = open(path("keyed.db"));
    EXPECT_EQ(table->DropIndexes({index}), Result::Ok);
    EXPECT_EQ(table->CheckIndex(index), Result::Damaged);
    KeyedTextTable::Values row;
    // The index only speeds up the search; without it Find must still give the same answer.
    EXPECT_EQ(table->Find({{"A", "a"}, {"B c", "b"}}, row), Result::Ok);
}

TEST_F(KeyedTable, CreateRefusesBadDefinitionsAndLeavesNothingBehind)
{
    struct Case {
        const char *what;
        std::vector<std::string> columns;
        std::vector<KeyedTextTable::Index> indexes;
    } cases[] = {
        {"repeated column", {"A", "a"}, {}},
        {"key column again", {"id"}, {}},
        {"empty column name", {""}, {}},
        {"index over a missing column", {"A"}, {{"idx", {"B"}}}},
        {"index without columns", {"A"}, {{"idx", {}}}},
    };
    for (const Case &c : cases) {
        std::string file = path("bad.db");
        std::string error;
        EXPECT_EQ(KeyedTextTable::Create(file, c.columns, c.indexes, &error), Result::Failed)
            << c.what;
        EXPECT_NE(error.find("bad.db"), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(exists(file)) << c.what;
        // SQLite keeps its rollback journal under this name, and it must not outlive a refused
        // creation either.
        EXPECT_FALSE(exists(file + "-journal")) << c.what;
    }
    std::string file = make();
    EXPECT_EQ(KeyedTextTable::Create(file, {"A"}, {}), Result::Failed);
    // Zero means that the table is still there and empty; had the file been replaced by something
    // without Texts, the count would be -1.
    EXPECT_EQ(rows(file), 0);
}

} // namespace
