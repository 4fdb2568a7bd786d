/*
 * Checks how a numeric code becomes a text: the function called and the module set pick the table,
 * the language picks the column, and the text then passes through escapes, parameters and
 * alternatives. Language names, fonts and report templates, which follow the same language
 * setting, are checked too. The tests write small tables into a temporary program folder, change
 * fields of the object that SetariVarnel() returns and call the look-ups. That object and the
 * program path are shared by the whole process, so the fixture resets both around each test.
 */
#include "brand.h"
#include "file_checks.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "text_table.h"
#include "translate.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace
{

platform::TStringList list(std::initializer_list<const char *> texts)
{
    platform::TStringList out;
    for (const char *t : texts) {
        out.Add(t);
    }
    return out;
}

// A program folder of its own with a Translations folder for fixture tables.
class TextCodes : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The closing slash matters, since all paths below are made by appending to root.
        root = dir.path().toStdString() + "/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "Translations")));
        // Only the folder part of this path matters to the tests. No file named Tesmor is made.
        platform::SetProgramPathForTests(root + "Tesmor");
        // Settings left by an earlier test would bring their language and module along, and the
        // first test below needs them not to exist.
        DeleteSetariVarnel();
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        // The temporary folder is removed along with the fixture, so the path must not go on
        // pointing into it.
        platform::SetProgramPathForTests("");
    }

    // A table whose columns are the languages given, named as this brand names them.
    void table(const std::string &name, const std::vector<std::string> &languages,
               const std::vector<platform::TextTable::Row> &rows)
    {
        // Only the language columns are handed over. Each row brings its code and one cell for
        // each language, in the same order.
        std::vector<std::string> columns;
        for (const std::string &language : languages) {
            columns.push_back(GET_TRANSLATE_PREFIX() + language);
        }
        std::string error;
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(platform::TextTable::Create(translations() + name, columns, rows, &error))
            << error;
    }

    std::string translations() const
    {
        return root + "Translations/";
    }

    QTemporaryDir dir;
    std::string root;
};

TEST_F(TextCodes, NothingBeforeTheSettingsExistAndTheyAreNotMade)
{
    table("TextComponents.db", {"English"}, {{1, {"one"}}});
    EXPECT_EQ(TranslateComponents(1, nullptr), "");
    EXPECT_EQ(Translate(1, nullptr), "");
    EXPECT_EQ(TranslateLeather(1, nullptr), "");
    // The three look-ups above must not have made the settings as a side effect.
    EXPECT_EQ(SetariVarnelExistente(), nullptr);
    // This call makes the settings. The same look-up then finds its text, so the empty answers
    // above were due to the missing settings and not to the table.
    SetariVarnel();
    EXPECT_EQ(TranslateComponents(1, nullptr), "one");
}

TEST_F(TextCodes, ColumnOfTheLanguageWithTheEnglishFallback)
{
    table("TextComponents.db", {"English", "Russian", "Arabic(Egypt)"},
          {{10, {"ten", "", "ar-ten"}}, {11, {"", "", ""}}, {20, {"twenty", "двадцать", ""}}});
    struct Case {
        int language;
        int code;
        const char *text;
    } cases[] = {
        {3, 10, "ten"},                   // empty Russian: English
        {3, 20, "двадцать"}, {3, 11, ""}, // empty English too
        {3, 15, ""},                      // no such code: not the next code's text
        {3, 21, ""},                      // past the last row
        {12, 10, "ar-ten"},               // a column name that needs quoting
        {4, 10, ""},                      // no French column: no fallback
        {24, 20, "twenty"},               // outside the table: English
        {-1, 20, "twenty"},
    };
    for (const Case &c : cases) {
        // The language changes between look-ups with nothing reopened by the test, so each call
        // has to follow the current setting. Both 24 and -1 fit into int8_t and arrive unchanged.
        SetariVarnel()->IndexLimba = int8_t(c.language);
        EXPECT_EQ(TranslateComponents(c.code, nullptr), c.text) << c.language << " " << c.code;
    }
}

TEST_F(TextCodes, KindAndModulePickTheTable)
{
    const char *names[] = {"TextComponents.db",        "TextCodeDesignModule.db",
                           "TextCodePlannerModule.db", "TextCodeNestingModule.db",
                           "TextCodePhotoModule.db",   "TextCodeLeatherModule.db"};
    for (const char *name : names) {
        // Each table holds its own file name as the text of code 1, so the answer tells which
        // table was read.
        table(name, {"English"}, {{1, {name}}});
    }
    // The two functions part ways only for ModulLeather, where Translate reads the components
    // table and TranslateLeather the module's own. Modules without a table give an empty text.
    struct Case {
        int module;
        const char *translate;
        const char *leather;
    } cases[] = {
        {ModulDesign, "TextCodeDesignModule.db", "TextCodeDesignModule.db"},
        {ModulPlanner, "TextCodePlannerModule.db", "TextCodePlannerModule.db"},
        {ModulNesting, "TextCodeNestingModule.db", "TextCodeNestingModule.db"},
        {ModulPhoto, "TextCodePhotoModule.db", "TextCodePhotoModule.db"},
        {ModulLeather, "TextComponents.db", "TextCodeLeatherModule.db"},
        {ModulNiciunul, "", ""},
        {5, "", ""},
        {ModulMTMServer, "", ""},
    };
    for (const Case &c : cases) {
        SetariVarnel()->IndexModul = int8_t(c.module);
        EXPECT_EQ(Translate(1, nullptr), c.translate) << c.module;
        EXPECT_EQ(TranslateLeather(1, nullptr), c.leather) << c.module;
        // The components table does not depend on the module, not even when none is set.
        EXPECT_EQ(TranslateComponents(1, nullptr), "TextComponents.db") << c.module;
    }
}

TEST_F(TextCodes, MissingBrokenOrLockedTablesGiveNothingAndCreateNothing)
{
    SetariVarnel()->IndexModul = ModulPhoto;
    EXPECT_EQ(Translate(1, nullptr), "");
    EXPECT_EQ(TranslateComponents(1, nullptr), "");
    // SQLite creates a missing file when it opens one in its default mode, so a look-up has to
    // avoid that.
    EXPECT_FALSE(exists(translations() + "TextCodePhotoModule.db"));
    EXPECT_FALSE(exists(translations() + "TextComponents.db"));
    EXPECT_EQ(QDir(QString::fromStdString(translations()))
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                  .size(),
              0);

    // These bytes lack the SQLite header: the file exists and opens, but cannot be read as a
    // database.
    std::ofstream(translations() + "TextComponents.db") << std::string(3000, '\x7f');
    EXPECT_EQ(TranslateComponents(1, nullptr), "");

    std::remove((translations() + "TextComponents.db").c_str());
    table("TextComponents.db", {"English"}, {{1, {"one"}}});
    sqlite3 *writer = nullptr;
    std::string file = translations() + "TextComponents.db";
    ASSERT_EQ(sqlite3_open(file.c_str(), &writer), SQLITE_OK);
    // An exclusive transaction keeps the look-up's connection from reading the table.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TranslateComponents(1, nullptr), "");
    // A look-up has to give up on a locked table within this time instead of waiting for the
    // writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // The failure must not be remembered: once the lock is gone the same code is found.
    EXPECT_EQ(TranslateComponents(1, nullptr), "one");

    // No program folder at all.
    platform::SetProgramPathForTests("Tesmor");
    EXPECT_EQ(TranslateComponents(1, nullptr), "");
}

TEST_F(TextCodes, TextPasses)
{
    // With two parameters only the numbers 1 and 2 have a value. 0, 3 and -1 stay in the text as
    // they were written.
    platform::TStringList xy = list({"X", "Y"});
    struct Placeholder {
        const char *text;
        const char *result;
    } placeholders[] = {
        {"a/*2*/b/*1*/", "aYbX"},
        {"/*3*/", "/*3*/"},
        {"/*0*/", "/*0*/"},
        {"/*-1*/", "/*-1*/"},
        {"/*x*/", "/*x*/"},
        {"a /* b", "a /* b"},
        {"1/2 /*1*/", "1/2 X"},
        {"end/", "end/"},
        {"/*1*//*2*/", "XY"},
        {"/*/*2*/", "/*Y"}, // "/*2" is no number: the scan goes on after the first "/*"
        {"", ""},
    };
    for (const Placeholder &c : placeholders) {
        EXPECT_EQ(ConcateneazaParametrii(c.text, &xy), c.result) << c.text;
    }
    // Without a list the placeholders stay, just as those with an unknown number do.
    EXPECT_EQ(ConcateneazaParametrii("a/*1*/", nullptr), "a/*1*/");

    // The literals double each backslash. The first text is two backslashes and an n: the pair
    // becomes one backslash and the n stays a letter, so no line break results. In the last, three
    // backslashes become two, because the third has no partner. An unknown escape such as \q is
    // kept whole.
    struct Escape {
        const char *text;
        const char *result;
    } escapes[] = {
        {"\\\\n", "\\n"},   {"a\\nb", "a\nb"},      {"\\r", "\r"},      {"\\q", "\\q"},
        {"end\\", "end\\"}, {"\\\"\\'\\?", "\"'?"}, {"\\\\\\", "\\\\"},
    };
    for (const Escape &c : escapes) {
        EXPECT_EQ(PrelucreazaString(c.text), c.result) << c.text;
    }

    // first is expected with PrimaAlternativaPk set, second without it. One call settles only the
    // first choice in a text, as the last case shows, and badly formed choices stay untouched.
    struct Choice {
        const char *text;
        const char *first;
        const char *second;
    } choices[] = {
        {"*pk*A#B*/pk*", "A", "B"},
        {"x *pk*A#B*/pk* y", "x A y", "x B y"},
        {"*pk*AB*/pk*", "*pk*AB*/pk*", "*pk*AB*/pk*"},    // no "#"
        {"*/pk*A#B*pk*", "*/pk*A#B*pk*", "*/pk*A#B*pk*"}, // closing marker first
        {"*pk*A#B#C*/pk*", "A", "B#C"},                   // "#" of the second kept
        {"*pk*A*/pk*#", "*pk*A*/pk*#", "*pk*A*/pk*#"},    // "#" after the choice
        {"*pk*A#B*/pk* *pk*C#D*/pk*", "A *pk*C#D*/pk*", "B *pk*C#D*/pk*"},
    };
    for (const Choice &c : choices) {
        SetariVarnel()->PrimaAlternativaPk = true;
        std::string text = c.text;
        AlegeAlternativaPk(text);
        EXPECT_EQ(text, c.first) << c.text;
        SetariVarnel()->PrimaAlternativaPk = false;
        // The function changes its argument in place, so the second call needs a fresh copy with
        // the markers still in it.
        text = c.text;
        AlegeAlternativaPk(text);
        EXPECT_EQ(text, c.second) << c.text;
    }

    // The whole look-up: escapes of the table's text are expanded before the parameters go in,
    // so theirs stay; a choice brought by a parameter is still made.
    table("TextComponents.db", {"English"}, {{5, {"Line\\n/*1*/ /*2*/"}}});
    SetariVarnel()->PrimaAlternativaPk = false;
    // The backslash and n in "C:\new" would turn into a line break if escapes were expanded after
    // the parameters. The second parameter becomes "two" because the first alternative is switched
    // off above.
    platform::TStringList params = list({"C:\\new", "*pk*one#two*/pk*"});
    EXPECT_EQ(TranslateComponents(5, &params), "Line\nC:\\new two");
    EXPECT_EQ(TranslateComponents(5, nullptr), "Line\n/*1*/ /*2*/");
}

TEST_F(TextCodes, LanguageTableAndFonts)
{
    // The values are independent of one another: Japanese has a charset of its own but is not
    // special, while Hungarian is special with charset 1. An index outside the table gives the
    // English column but an empty identifier.
    struct Case {
        int index;
        const char *column;
        const char *identifier;
        unsigned charset;
        bool special;
        const char *font;
    } cases[] = {
        {0, "Romanian", "RO", 1, false, "Microsoft Sans Serif"},
        {9, "SimplifiedChinese", "SMCH", 134, true, "Microsoft Sans Serif"},
        {11, "Farsi", "FA", 178, true, "Tahoma"},
        {12, "Arabic(Egypt)", "AR", 178, true, "Tahoma"},
        {14, "Japanese", "JA", 128, false, "Microsoft Sans Serif"},
        {19, "Hungarian", "HU", 1, true, "Microsoft Sans Serif"},
        {20, "Korean", "KO", 129, true, "Gulim"},
        {23, "Thai", "TH", 222, true, "Microsoft Sans Serif"},
        {24, "English", "", 1, false, "Microsoft Sans Serif"},
        {-1, "English", "", 1, false, "Microsoft Sans Serif"},
    };
    // The Korean row expects this name, so it is set before the loop.
    SetariVarnel()->FontCoreeana = "Gulim";
    for (const Case &c : cases) {
        // GetNumeColoanaLimba takes the index as an argument. The other four read it from the
        // settings, so it has to be set first.
        SetariVarnel()->IndexLimba = int8_t(c.index);
        EXPECT_EQ(GetNumeColoanaLimba(c.index), c.column) << c.index;
        EXPECT_EQ(GetLanguageIdentifier(), c.identifier) << c.index;
        EXPECT_EQ(GetFontCharset(), c.charset) << c.index;
        EXPECT_EQ(NeedFontChineza(), c.special) << c.index;
        EXPECT_EQ(GetFontChineza(), c.font) << c.index;
    }
}

TEST_F(TextCodes, ReportTemplatesOfTheLanguageOrEnglish)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "Templates")));
    // This is the only template that exists. The English names are therefore expected although no
    // such file is there, and its content shows that the file is not read as a spreadsheet.
    std::ofstream(root + "Templates/Marker report_RU.xls") << "x";
    const std::string templates = root + "Templates/";
    // An empty name, or one that contains the function's own report title, gives the standard
    // template: the one of the language if its file exists, otherwise the English one. Any other
    // name comes back as it was given, even the title of the other report.
    struct Case {
        int language;
        const char *name;
        bool cut_plan;
        std::string result;
    } cases[] = {
        {3, "", false, templates + "Marker report_RU.xls"},
        {3, "old Marker report.xls", false, templates + "Marker report_RU.xls"},
        {4, "", false, templates + "Marker report_EN.xls"},
        {24, "", false, templates + "Marker report_EN.xls"},
        {3, "", true, templates + "Cut plan report_EN.xls"},
        {3, "Cut plan report", true, templates + "Cut plan report_EN.xls"},
        {3, "mine.xls", false, "mine.xls"},
        {3, "Marker report", true, "Marker report"},
    };
    for (const Case &c : cases) {
        SetariVarnel()->IndexLimba = int8_t(c.language);
        EXPECT_EQ(c.cut_plan ? GetXCellReportNameCP(c.name) : GetXCellReportName(c.name), c.result)
            << c.language << " " << c.name;
    }
}

} // namespace
