/*
 * Runs the table-building tool as a separate process on tab-separated sources and judges it by its
 * exit code, its error text and the files it leaves behind. The fixture gives each of these tests
 * a temporary folder for source and target. A source that is accepted is read back through
 * platform::TextTable, so that tool and reader are checked against each other. The last test runs
 * no tool and looks up a fixed list of codes in the components table of SUITE_TRANSLATIONS_DIR.
 */
#include "brand.h"
#include "file_checks.h"
#include "text_table.h"

#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

// status is the exit code, or -1 when the tool crashed or did not finish, so a crash cannot pass
// for the refusal code 1.
struct ToolRun {
    int status;
    std::string errors;
};

// The table tool as the build runs it.
ToolRun build_table(const std::string &source, const std::string &target)
{
    QProcess tool;
    tool.start(TEXT_TABLE_TOOL, {QString::fromStdString(source), QString::fromStdString(target)});
    // The wait also fails when the tool could not be started, so "did not finish" covers that case
    // too.
    if (!tool.waitForFinished(30000)) {
        tool.kill();
        // After the kill the process still has to be waited for, or the QProcess would be
        // destroyed while it runs.
        tool.waitForFinished();
        return {-1, "did not finish"};
    }
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1,
            tool.readAllStandardError().toStdString()};
}

class TextTableTool : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
    }

    std::string write(const char *name, const std::string &text)
    {
        std::string path = dir.filePath(name).toStdString();
        // The unnamed stream is flushed and closed at the end of this statement, so the tool reads
        // a whole file. Binary mode keeps "\r\n" as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    QTemporaryDir dir;
};

TEST_F(TextTableTool, RefusesAMalformedSourceNamingFileAndLine)
{
    // A line of 0 marks a refusal that names the target instead of a source line. An empty line
    // counts as one empty cell, hence "1 cells". 4294967296 is 2 to the power 32 and must be
    // refused, not wrapped round to 0.
    struct Case {
        const char *text;
        int line;
        const char *reason;
    } cases[] = {
        {"Code\tEnglish\tRussian\n1\tone\t\n2\ttwo\n", 3, "2 cells"},
        {"Code\tEnglish\n1\tone\n2\ttwo\textra\n", 3, "3 cells"},
        {"Code\tEnglish\n1\tone\n\n2\ttwo\n", 3, "1 cells"},
        {"Code\tEnglish\n1x\tone\n", 2, "not an integer"},
        {"Code\tEnglish\n 1\tone\n", 2, "not an integer"},
        {"Code\tEnglish\n4294967296\tone\n", 2, "not an integer"},
        {"Code\tEnglish\n7\tone\n8\ttwo\n7\tagain\n", 4, "repeats line 2"},
        {"Code\tEnglsh\n1\tone\n", 1, "no language"},
        {"Id\tEnglish\n1\tone\n", 1, "header"},
        {"Code\tEnglish\tEnglish\n1\tone\tone\n", 0, "twice"},
        {"", 1, "no header"},
    };
    for (const Case &c : cases) {
        std::string source = write("bad.tsv", c.text);
        std::string target = dir.filePath("bad.db").toStdString();
        ToolRun run = build_table(source, target);
        EXPECT_EQ(run.status, 1) << c.text;
        std::string where = c.line > 0 ? source + ":" + std::to_string(c.line) + ": " : source;
        if (c.line == 0) {
            where = target; // refused by the table itself
        }
        EXPECT_NE(run.errors.find(where), std::string::npos) << c.text << " -> " << run.errors;
        EXPECT_NE(run.errors.find(c.reason), std::string::npos) << c.text << " -> " << run.errors;
        // A refusal leaves neither a table nor its temporary file.
        EXPECT_FALSE(exists(target)) << c.text;
        EXPECT_FALSE(exists(target + ".tmp")) << c.text;
    }
}

TEST_F(TextTableTool, BuildsTheBrandsColumnsWithCellsVerbatimAndReplacesAnOldTable)
{
    std::string target = dir.filePath("Texts.db").toStdString();
    std::string source = write("Texts.tsv", "Code\tEnglish\tArabic(Egypt)\r\n"
                                            "-3\tA\\nB /*1*/ *pk*x#y*/pk*\t\r\n"
                                            "12\t\tع\r\n");
    ToolRun run = build_table(source, target);
    ASSERT_EQ(run.status, 0) << run.errors;
    // The same cells with plain line ends go to the same target, so this run has to replace the
    // first table, and the reads below see the second one.
    source = write("Texts.tsv", "Code\tEnglish\tArabic(Egypt)\n"
                                "-3\tA\\nB /*1*/ *pk*x#y*/pk*\t\n"
                                "12\t\tع\n");
    run = build_table(source, target);
    ASSERT_EQ(run.status, 0) << run.errors;

    auto table = platform::TextTable::Open(target);
    ASSERT_NE(table, nullptr);
    const std::string prefix = GET_TRANSLATE_PREFIX();
    EXPECT_EQ(table->Columns(),
              (std::vector<std::string>{"Code", prefix + "English", prefix + "Arabic(Egypt)"}));
    std::string value;
    EXPECT_EQ(table->Read(-3, prefix + "English", value), platform::TextTable::Lookup::Found);
    EXPECT_EQ(value, "A\\nB /*1*/ *pk*x#y*/pk*");
    EXPECT_EQ(table->Read(12, prefix + "Arabic(Egypt)", value), platform::TextTable::Lookup::Found);
    EXPECT_EQ(value, "ع");
    // An empty cell is still Found. value holds the Arabic letter from the read before, so the
    // call has to overwrite it.
    EXPECT_EQ(table->Read(12, prefix + "English", value), platform::TextTable::Lookup::Found);
    EXPECT_EQ(value, "");
}

// Every code that the library's own code asks for is in the shipped components table, in
// English.
TEST(ShippedTextTables, ComponentsTableHoldsTheLibrarysCodes)
{
    auto table =
        platform::TextTable::Open(std::string(SUITE_TRANSLATIONS_DIR) + "TextComponents.db");
    ASSERT_NE(table, nullptr);
    for (int code : {269, 273, 275, 276, 295, 303, 307, 1059, 1060, 1856, 1857}) {
        std::string value;
        EXPECT_EQ(table->Read(code, GET_TRANSLATE_PREFIX() + "English", value),
                  platform::TextTable::Lookup::Found)
            << code;
        // Found is not enough here, because an empty cell is Found as well.
        EXPECT_FALSE(value.empty()) << code;
    }
}

} // namespace
