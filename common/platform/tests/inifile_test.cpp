/*
 * Runs TIniFile against real files in a temporary folder: a test seeds raw text or plants a link,
 * works through the class, then compares the values read or the exact bytes on disk. Reading is
 * lenient about case, blanks and malformed lines. Edits are looked for on disk only after
 * UpdateFile has answered true.
 */
#include "inifile.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened gives an empty text, not an error.
std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// dir must stay declared before path, since path is initialised from it. Each test gets a new
// fixture and so a new folder.
class IniFile : public testing::Test {
protected:
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // TIniFile opens it.
    void seed(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    QTemporaryDir dir;
    std::string path = dir.path().toStdString() + "/a.ini";
};

TEST_F(IniFile, ReadsAsTheProfileFunctionsDo)
{
    seed("; top comment\r\n[Main]\r\n  Flag = 2 \r\nzero=0\r\nword=abc\r\n"
         "pass= a;b,c=d \r\n\r\n[ other ]\r\nflag=0\r\n=nokey\r\nnoequals\r\n");
    const TIniFile ini(path);
    // "  Flag = 2 " loses its blanks, and any number but 0 counts as true.
    EXPECT_TRUE(ini.ReadBool("main", "FLAG", false));
    EXPECT_FALSE(ini.ReadBool("Main", "zero", true));
    EXPECT_TRUE(ini.ReadBool("Main", "word", true));   // not a number: the default
    EXPECT_FALSE(ini.ReadBool("Main", "word", false));
    EXPECT_EQ(ini.ReadInteger("Main", "missing", 7), 7);
    // Only the first "=" splits the line, and a ";" inside a value starts no comment.
    EXPECT_EQ(ini.ReadString("Main", "pass", ""), "a;b,c=d");
    EXPECT_FALSE(ini.ReadBool("Other", "flag", true));
    EXPECT_EQ(ini.ReadString("Missing", "flag", "d"), "d");
    EXPECT_FALSE(ini.ValueExists("Other", "noequals"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
}

TEST_F(IniFile, WritesKeepOtherLinesAndTheFirstSpelling)
{
    seed("; keep me\n[Main]\nFlag=0\n\n[Update]\nhost=h\n");
    TIniFile ini(path);
    ini.WriteBool("main", "flag", true);
    ini.WriteString("Main", "last_lang", "All");
    ini.WriteString("New", "pass", "x=y;z\nnext");
    ASSERT_TRUE(ini.UpdateFile());
    // The new key goes before the blank line that ends its section, a new section goes to the end,
    // and the line break in "z\nnext" becomes a blank so that the value stays on one line.
    EXPECT_EQ(slurp(path), "; keep me\n[Main]\nFlag=1\nlast_lang=All\n\n[Update]\nhost=h\n"
                           "[New]\npass=x=y;z next\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(TIniFile(path).ReadString("new", "PASS", ""), "x=y;z next");
}

TEST_F(IniFile, UpdateNeverWritesThroughALink)
{
    const std::string target = dir.path().toStdString() + "/target";
    std::ofstream(target) << "victim";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    TIniFile ini(path);
    ini.WriteString("A", "b", "c");
    ASSERT_TRUE(ini.UpdateFile());
    EXPECT_EQ(slurp(target), "victim");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link and report a regular file either
    // way.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // With no folder to write into, UpdateFile answers false.
    TIniFile nowhere(dir.path().toStdString() + "/missing/a.ini");
    nowhere.WriteString("A", "b", "c");
    EXPECT_FALSE(nowhere.UpdateFile());
}

} // namespace
