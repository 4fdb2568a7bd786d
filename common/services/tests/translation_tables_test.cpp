/*
 * Exercises the tables that collect the texts of forms for translators: they are opened, checked,
 * repaired or replaced, and rows are added, found and read in the current language. A TTable gets
 * its fields and index from DefinesteTabelaTraduceri before it is verified, while
 * DeschideTabelaTraduceri hands out a table ready for use. CautaSauAdaugaRand finds or adds a row,
 * and CitesteTextTradus then reads that row. Separate SQLite connections inspect, damage or lock
 * the files, and a recorder catches message boxes. Language and module come from the shared
 * settings, which the fixture renews for each test.
 */
#include "brand.h"
#include "file_checks.h"
#include "message_box.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "translate.h"
#include "translation_tables.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A file that cannot be opened gives an empty string, so a match with known content also proves
// that the file exists.
std::string file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A program folder of its own whose Translations folder holds the shipped components text
// table (for the error box's texts) and the translation tables the tests make.
class TranslationTables : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString() + "/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder())));
        // This copy is one of the two files that later tests count in the folder.
        ASSERT_TRUE(QFile::copy(QString(SUITE_TRANSLATIONS_DIR) + "TextComponents.db",
                                QString::fromStdString(folder() + "TextComponents.db")));
        platform::SetProgramPathForTests(root + "Tesmor");
        DeleteSetariVarnel();
        // The settings were just deleted, so this call makes new ones. The test of the error box
        // expects its English wording under language 1.
        SetariVarnel()->IndexLimba = 1;
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }

    std::string folder() const
    {
        return root + "Translations/";
    }
    std::string components() const
    {
        return folder() + "TranslationsComponents.db";
    }

    // Runs statement on a connection of the test's own.
    void sql(const std::string &statement, const std::string &file = "")
    {
        // sqlite3_exec runs several statements separated by semicolons, which the index test uses.
        // sqlite3_open creates a missing file, which lets a test build a table of its own from
        // nothing.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((file.empty() ? components() : file).c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // The cells of column of every row in "Id" order, NULL as "<null>".
    std::vector<std::string> cells(const std::string &column, const std::string &file = "")
    {
        std::vector<std::string> out;
        sqlite3 *db = nullptr;
        // Opening read-only never creates a missing file, so looking does not change what the
        // folder holds.
        sqlite3_open_v2((file.empty() ? components() : file).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        sqlite3_stmt *stmt = nullptr;
        // The quotes allow column names with brackets, such as Arabic(Egypt).
        std::string select = "SELECT \"" + column + "\" FROM Texts ORDER BY Id";
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // SQLite returns a null pointer for NULL, which keeps a cell never written apart
                // from an empty one. The text is copied at once because the next step makes the
                // pointer invalid.
                const unsigned char *text = sqlite3_column_text(stmt, 0);
                out.push_back(text != nullptr ? reinterpret_cast<const char *>(text) : "<null>");
            }
        } else {
            // An error comes back as a cell, so that a failed comparison prints its reason.
            out.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
        }
        // The statement has to go first: sqlite3_close refuses a connection that still has one.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    QTemporaryDir dir;
    std::string root;
};

TEST(TranslationTableNames, NumeFaraSufixDropsOnlyALastIntegerEnding)
{
    // Only the last underscore counts, and only once: "A_1_2" loses "_2" and keeps "_1". A sign is
    // part of the integer, while 99999999999 does not fit into 32 bits and so is no ending to
    // drop.
    struct Case {
        const char *name, *expected;
    } cases[] = {
        {"Form1_2", "Form1"},
        {"Form1_", "Form1_"},
        {"Form_ab", "Form_ab"},
        {"A_1_2", "A_1"},
        {"A_2_b", "A_2_b"},
        {"Form", "Form"},
        {"_5", ""},
        {"", ""},
        {"F_-3", "F"},
        {"F_99999999999", "F_99999999999"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(NumeFaraSufix(c.name), c.expected) << c.name;
    }
}

TEST(TranslationTableNames, TablesOfTheComponentsAndOfEachModule)
{
    // For the components the module number is ignored, even one that has no table.
    EXPECT_EQ(GetNumeTabelaTraduceri(true, 7), "TranslationsComponents.db");
    const char *modules[] = {"TranslationsDesignModule.db", "TranslationsPlannerModule.db",
                             "TranslationsNestingModule.db", "TranslationsPhotoModule.db",
                             "TranslationsLeatherModule.db"};
    for (int module = 0; module < 5; module++) {
        EXPECT_EQ(GetNumeTabelaTraduceri(false, module), modules[module]);
    }
    // The numbers on either side of 0 to 4 give an empty name, which stands for no table.
    EXPECT_EQ(GetNumeTabelaTraduceri(false, -1), "");
    EXPECT_EQ(GetNumeTabelaTraduceri(false, 5), "");
}

// Every name once, the unprefixed ones first; a prefixed brand adds its languages and English.
TEST(TranslationTableNames, LanguageColumnsOfANewTable)
{
    std::vector<std::string> plain;
    for (int i = 0; i < NumarLimbi; i++) {
        plain.push_back(GetNumeColoanaLimba(i));
    }
    // Sets the brand index to a value used by none of the calls below, so that the later check can
    // tell whether it was left as it was.
    CIndexBrandTraducere before(5);
    for (unsigned brand : {1u, 13u}) {
        EXPECT_EQ(ColoaneLimbiTabelaTraduceri(brand), plain) << brand;
    }
    // The expected list keeps the unprefixed columns in index order and puts the eleven prefixed
    // ones after them, in an order of their own.
    std::vector<std::string> quorlin = plain;
    for (const char *name : {"English", "Turkish", "Russian", "French", "Italian", "Espaniol",
                             "SimplifiedChinese", "Portuguese", "Serbian", "Polish", "Hungarian"}) {
        quorlin.push_back(std::string("QUORLIN_") + name);
    }
    std::vector<std::string> columns = ColoaneLimbiTabelaTraduceri(2);
    EXPECT_EQ(columns, quorlin);
    // A set drops repeated names, so equal sizes mean that there are none. SQLite refuses a table
    // with two columns of the same name.
    EXPECT_EQ(std::set<std::string>(columns.begin(), columns.end()).size(), columns.size());
    EXPECT_EQ(IndexBrandTraducere(), 5);

    // The folder need not exist, as the test only looks at the definitions held in memory.
    TTable table("/nowhere/", "T.db");
    DefinesteTabelaTraduceri(&table, 2);
    std::string error;
    EXPECT_EQ(table.FieldDefs.front(), "ParentForm");
    EXPECT_EQ(table.FieldDefs.back(), "Comments");
    // Five fields come before the language columns and Comments follows them.
    EXPECT_EQ(table.FieldDefs.size(), 5 + quorlin.size() + 1);
    ASSERT_EQ(table.IndexDefs.size(), 1u);
    EXPECT_EQ(table.IndexDefs[0].name, "idxPCNP");
    EXPECT_EQ(table.IndexDefs[0].columns,
              (std::vector<std::string>{"ParentForm", "ClassName", "Name", "Property"}));
}

TEST_F(TranslationTables, RowsAreAppendedOnceAndReadInTheLanguageOrInEnglish)
{
    auto table = DeschideTabelaTraduceri(true);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(exists(components()));
    // An empty text adds no row, which is why the next call with the same key still answers
    // RandAdaugat.
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1_2", "TLabel", "Lbl1", "Caption", ""), TextGol);
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1_2", "TLabel", "Lbl1", "Caption", "Hello"),
              RandAdaugat);
    // "Form1_2" and "Form1_7" both lose their number and share the rows of "Form1", so copies of a
    // form do not add rows of their own.
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1_7", "TLabel", "Lbl1", "Caption", "Hello"),
              RandLaFel);
    EXPECT_EQ(cells("ParentForm"), std::vector<std::string>{"Form1"});
    for (const char *column : {"ClassName", "Name", "Property", "CodeRO", "Romanian", "English"}) {
        EXPECT_EQ(cells(column).size(), 1u);
    }
    // A new row carries the text in CodeRO, Romanian and English. Of the other columns, some are
    // written as empty and some, such as Japanese, are left NULL.
    EXPECT_EQ(cells("CodeRO"), std::vector<std::string>{"Hello"});
    EXPECT_EQ(cells("Romanian"), std::vector<std::string>{"Hello"});
    EXPECT_EQ(cells("English"), std::vector<std::string>{"Hello"});
    EXPECT_EQ(cells("Farsi"), std::vector<std::string>{""});
    EXPECT_EQ(cells("Hungarian"), std::vector<std::string>{""});
    EXPECT_EQ(cells("Japanese"), std::vector<std::string>{"<null>"});
    EXPECT_EQ(cells("Comments"), std::vector<std::string>{"<null>"});

    // Translators fill the language columns in.
    sql("UPDATE Texts SET Russian = 'Привет', German = '*pk*Hallo#Servus*/pk*'");
    // The result compares the given text with the translation. For language 3, "Hello" differs
    // from the Russian cell and gives RandDiferit, while the Russian text itself gives RandLaFel.
    // The translators' changes come from another connection while the table is open, and still
    // have to be seen.
    struct Case {
        int language;
        const char *text;
        int result;
        const char *read;
    } cases[] = {
        {3, "Hello", RandDiferit, "Привет"}, {3, "Привет", RandLaFel, "Привет"},
        {4, "Hello", RandLaFel, "Hello"},   // an empty French cell reads English
        {7, "Hello", RandDiferit, "Hallo"}, // one alternative chosen
        {24, "Hello", RandLaFel, "Hello"},  // outside the table: English
        {1, "hello", RandDiferit, "Hello"}, // compared byte for byte
    };
    for (const Case &c : cases) {
        SetariVarnel()->IndexLimba = int8_t(c.language);
        EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1", "TLabel", "Lbl1", "Caption", c.text),
                  c.result)
            << c.language;
        // No key is passed: this reads the row that the call above found, so the two must stay in
        // this order.
        EXPECT_EQ(CitesteTextTradus(table.get()), c.read) << c.language;
    }
    // With both the French and the English cell empty the answer is empty. The Romanian cell still
    // holds "Hello" but is not used as a further fallback.
    sql("UPDATE Texts SET English = ''");
    SetariVarnel()->IndexLimba = 4;
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1", "TLabel", "Lbl1", "Caption", "Hello"),
              RandDiferit);
    EXPECT_EQ(CitesteTextTradus(table.get()), "");

    // The quote and the SQL words have to be stored and compared as plain text. The second call
    // then finds the same row, and the table ends with two.
    const std::string hostile = "'; DROP TABLE x; --";
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", hostile, "Caption", hostile),
              RandAdaugat);
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", hostile, "Caption", hostile),
              RandLaFel);
    EXPECT_EQ(cells("CodeRO").size(), 2u);
}

TEST_F(TranslationTables, AnAppendThatCannotCompleteAnswersMinusThreeAndLeavesNoRow)
{
    TTable made(folder(), "TranslationsComponents.db");
    DefinesteTabelaTraduceri(&made);
    // An append also writes the Farsi cell, so a table made without that column makes it fail.
    made.FieldDefs.erase(std::find(made.FieldDefs.begin(), made.FieldDefs.end(), "Farsi"));
    ASSERT_EQ(made.CreateTable(), TTable::Result::Ok);
    auto table = DeschideTabelaTraduceri(true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1", "TLabel", "Lbl1", "Caption", "Hello"),
              RandNecompletat);
    // The failed append must not leave a partly filled row behind, since a later look-up would
    // find it by its key.
    EXPECT_TRUE(cells("CodeRO").empty());
    // A missing language column reads as empty: the English fallback applies.
    sql("INSERT INTO Texts (ParentForm, ClassName, Name, Property, English) "
        "VALUES ('Form1', 'TLabel', 'Lbl1', 'Caption', 'Hello')");
    // Language 11 is Farsi, the column this table lacks.
    SetariVarnel()->IndexLimba = 11;
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "Form1", "TLabel", "Lbl1", "Caption", "Hello"),
              RandLaFel);
}

TEST_F(TranslationTables, AMissingOrMisdefinedIndexIsMadeAgainWithoutABox)
{
    // The index is missing, covers the wrong columns, or has the right columns but is unique. The
    // last case shows that comparing column names alone is not enough.
    const char *damages[] = {
        "DROP INDEX idxPCNP",
        "DROP INDEX idxPCNP; CREATE INDEX idxPCNP ON Texts (ParentForm, Name)",
        "DROP INDEX idxPCNP; CREATE UNIQUE INDEX idxPCNP ON Texts "
        "(ParentForm, ClassName, Name, Property)",
    };
    for (const char *damage : damages) {
        // Each damage starts from a newly made table, so no repair from the round before can hide
        // a failure.
        std::remove(components().c_str());
        {
            // The inner block closes this table before another connection changes the index.
            auto table = DeschideTabelaTraduceri(true);
            ASSERT_NE(table, nullptr);
            CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a");
            CautaSauAdaugaRand(table.get(), "F", "TLabel", "B", "Caption", "b");
        }
        sql(damage);
        platform::TMessageBoxRecorder boxes;
        TTable table(folder(), "TranslationsComponents.db");
        DefinesteTabelaTraduceri(&table);
        // The last argument tells whether the table stays open after the check, as the two calls
        // to Active() show. The second check answers TabelaBuna, so the repair has reached the
        // file.
        EXPECT_EQ(VerificaTabelaTraduceri(&table, true, true), TabelaReparata) << damage;
        EXPECT_TRUE(table.Active());
        EXPECT_EQ(VerificaTabelaTraduceri(&table, true, false), TabelaBuna) << damage;
        EXPECT_FALSE(table.Active());
        EXPECT_TRUE(boxes.boxes.empty());
        // The repair may rebuild the index but must keep the rows and their order.
        EXPECT_EQ(cells("Name"), (std::vector<std::string>{"A", "B"})) << damage;
    }
    // Without its secondary index the table keeps its files and rows.
    TTable table(folder(), "TranslationsComponents.db");
    DefinesteTabelaTraduceri(&table);
    // With false only the secondary index goes. With true, as in a later test, the files
    // themselves are deleted.
    StergeFisiereTabela(&table, false);
    EXPECT_EQ(cells("Name"), (std::vector<std::string>{"A", "B"}));
    ASSERT_EQ(table.Open(), TTable::Result::Ok);
    // A missing index is reported as Damaged, the same answer as for a wrong one.
    EXPECT_EQ(table.Data()->CheckIndex(table.IndexDefs[0]), TTable::Result::Damaged);
}

TEST_F(TranslationTables, AFileThatIsNoTableIsKeptAsideOnceAndStartedAnew)
{
    const std::string garbage(5000, 'g');
    std::ofstream(components(), std::ios::binary) << garbage;
    // SQLite looks for a journal under exactly this name beside the table, so an old one must not
    // remain next to the new file.
    std::ofstream(components() + "-journal", std::ios::binary) << "journal";
    SetariVarnel()->IndexLimba = 1;
    {
        TTable table(folder(), "TranslationsComponents.db");
        DefinesteTabelaTraduceri(&table);
        // The check only reports the damage and leaves the bytes alone. Moving the file aside is
        // the work of DeschideTabelaTraduceri.
        EXPECT_EQ(VerificaTabelaTraduceri(&table, true, true), TabelaDeteriorata);
        EXPECT_EQ(file_bytes(components()), garbage);
    }
    std::string kept;
    {
        platform::TMessageBoxRecorder boxes;
        auto table = DeschideTabelaTraduceri(true);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].caption, "Attention");
        EXPECT_EQ(boxes.boxes[0].flags, platform::MB_OK | platform::MB_ICONERROR);
        const std::string &text = boxes.boxes[0].text;
        std::smatch match;
        // The name holds the date and time of the moment, so it can only be matched by its
        // pattern. The name found is then used to compare the whole message.
        ASSERT_TRUE(std::regex_search(
            text, match, std::regex("TranslationsComponents-damaged-[0-9]{8}-[0-9]{6}\\.db")))
            << text;
        kept = match.str();
        EXPECT_EQ(text, "The translation table is damaged. It has been kept as " + kept +
                            " and will be created anew.");
        EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a"), RandAdaugat);
    }
    // The damaged file is kept byte for byte under the name the message gave.
    EXPECT_EQ(file_bytes(folder() + kept), garbage);
    EXPECT_FALSE(exists(components() + "-journal"));
    EXPECT_EQ(cells("Name"), std::vector<std::string>{"A"});

    // The new table is sound, so opening it again shows no box and finds the row added before.
    platform::TMessageBoxRecorder boxes;
    auto table = DeschideTabelaTraduceri(true);
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a"), RandLaFel);

    // A table without its key columns is no usable table either.
    table.reset();
    std::remove(components().c_str());
    // This is a valid SQLite file, but ClassName and Property are missing, and rows could not be
    // found by their key. It is replaced just like the garbage above.
    sql("CREATE TABLE Texts (Id INTEGER PRIMARY KEY, ParentForm TEXT, Name TEXT)");
    table = DeschideTabelaTraduceri(true);
    ASSERT_NE(table, nullptr);
    // The recorder was still empty after the previous opening, so this one box belongs to the
    // table without its key columns.
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(table->HasField("ClassName"));
}

TEST_F(TranslationTables, ATableAnotherConnectionHoldsIsLeftAloneWithoutABox)
{
    {
        auto table = DeschideTabelaTraduceri(true);
        ASSERT_NE(table, nullptr);
        CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a");
    }
    // The bytes are taken before the lock, to show later that nothing was written.
    const std::string before = file_bytes(components());
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(components().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    platform::TMessageBoxRecorder boxes;
    TTable table(folder(), "TranslationsComponents.db");
    DefinesteTabelaTraduceri(&table);
    // A locked table has to be told apart from a damaged one. Otherwise a file in use elsewhere
    // would be moved aside and replaced by an empty one.
    EXPECT_EQ(VerificaTabelaTraduceri(&table, true, true), TabelaIndisponibila);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeschideTabelaTraduceri(true), nullptr);
    // Opening must give up quickly instead of waiting until the other connection is done.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(file_bytes(components()), before);
    // The two files are the components text table and the translation table. A third would be a
    // copy set aside by mistake.
    EXPECT_EQ(QDir(QString::fromStdString(folder())).entryList(QDir::Files).size(), 2);
}

TEST_F(TranslationTables, OnlyTheTablesFilesGoAndNoTableWithoutAModule)
{
    SetariVarnel()->IndexModul = 2;
    // The table returned is released at the end of the statement; only its file is of interest
    // here.
    ASSERT_NE(DeschideTabelaTraduceri(false), nullptr);
    EXPECT_TRUE(exists(folder() + "TranslationsNestingModule.db"));
    for (int8_t module : {int8_t(-1), int8_t(5)}) {
        SetariVarnel()->IndexModul = module;
        EXPECT_EQ(DeschideTabelaTraduceri(false), nullptr);
    }
    // The two openings without a valid module have added no file to the text table and the Nesting
    // table.
    EXPECT_EQ(QDir(QString::fromStdString(folder())).entryList(QDir::Files).size(), 2);

    ASSERT_NE(DeschideTabelaTraduceri(true), nullptr);
    // The files of a table are those whose name is its base name followed by a dot, whatever comes
    // after it.
    const char *gone[] = {"TranslationsComponents.db", "TranslationsComponents.PX",
                          "TranslationsComponents.db-journal", "TranslationsComponents.x.y"};
    // Each name misses that rule in its own way: a longer base, no dot, a damaged copy set aside,
    // other letter case, another table. The fourth needs a file system that tells upper from lower
    // case.
    const char *kept[] = {"TranslationsComponentsX.db", "TranslationsComponents",
                          "TranslationsComponents-damaged-20261214-101010.db",
                          "translationscomponents.db", "TranslationsNestingModule.db"};
    for (const char *name : gone) {
        std::ofstream(folder() + name) << "x";
    }
    for (const char *name : kept) {
        std::ofstream(folder() + name) << "x";
    }
    // The name of this folder fits the rule as well, but only files may be deleted.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder() + "TranslationsComponents.d")));
    TTable table(folder(), "TranslationsComponents.db");
    // Deleting the files needs only the folder and name of the table, so no fields are defined for
    // it.
    StergeFisiereTabela(&table, true);
    for (const char *name : gone) {
        EXPECT_FALSE(exists(folder() + name)) << name;
    }
    for (const char *name : kept) {
        EXPECT_TRUE(exists(folder() + name)) << name;
    }
    EXPECT_TRUE(exists(folder() + "TranslationsComponents.d"));
}

TEST_F(TranslationTables, AFolderThatCannotBeWrittenIsReadOnly)
{
    // Permission bits do not hold the superuser back, so the folder would stay writable and the
    // test would prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser writes into any folder";
    }
    {
        // The table has to be made and filled while the folder can still be written.
        auto table = DeschideTabelaTraduceri(true);
        ASSERT_NE(table, nullptr);
        CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a");
    }
    // Only the folder loses its write permission, not the file. SQLite has to create its journal
    // beside the table in order to change it, so rows can be read but not added.
    ASSERT_EQ(chmod(folder().c_str(), 0555), 0);
    auto table = DeschideTabelaTraduceri(true);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", "A", "Caption", "a"), RandLaFel);
    EXPECT_EQ(CautaSauAdaugaRand(table.get(), "F", "TLabel", "B", "Caption", "b"), RandNecompletat);
    SetariVarnel()->IndexModul = 1;
    // The table of module 1 does not exist yet and cannot be created here, so there is nothing to
    // open.
    EXPECT_EQ(DeschideTabelaTraduceri(false), nullptr);
    // The permission is given back so that the temporary folder can be removed.
    chmod(folder().c_str(), 0755);
    // The refused append of "B" has left no trace in the file.
    EXPECT_EQ(cells("Name"), std::vector<std::string>{"A"});
}

} // namespace
