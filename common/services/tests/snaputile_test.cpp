/*
 * Tests a set of general helpers: rounding, comparison with a tolerance, geometry, number parsing,
 * packing flags into bytes, XML attributes, and forced deleting and copying of files. The numeric
 * helpers are compared through one table. Flags and attributes are written and read back, so that
 * both directions have to agree. The file tests work in a temporary folder of their own and look
 * at contents, modes and links afterwards, because a forced operation must not reach through a
 * link to the file behind it.
 */
#include "snaputile.h"

#include <QDir>
#include <QDomDocument>
#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Snaputile, EdgeCases)
{
    // The results are cast to double so that numbers and yes or no answers fit one table, and the
    // text in front names the call when a row fails.
    struct Case {
        const char *what;
        double got;
        double expected;
    } cases[] = {
        {"RotunjestePrecis(2.345, 1)", RotunjestePrecis(2.345, 1), 2.3},
        {"RotunjestePrecis(2.35, 1)", RotunjestePrecis(2.35, 1), 2.4},
        {"RotunjesteDouble(-0.5)", RotunjesteDouble(-0.5), 0},
        {"RotunjesteDouble(2.5)", RotunjesteDouble(2.5), 3},
        {"RotunjesteDouble(-2.5)", RotunjesteDouble(-2.5), -2},
        {"CMMDC(12, 18)", (double)CMMDC(12, 18), 6},
        {"CMMDC(0, 5)", (double)CMMDC(0, 5), 0},
        {"CMMDC(-4, 6)", (double)CMMDC(-4, 6), 0},
        {"CMMDC(7, 7)", (double)CMMDC(7, 7), 7},
        {"Modul(-5)", (double)Modul(-5), 5},
        {"MaiMareCuToleranta(10.5, 10)", (double)MaiMareCuToleranta(10.5, 10), 0},
        {"MaiMareCuToleranta(11.5, 10)", (double)MaiMareCuToleranta(11.5, 10), 1},
        {"MaiMareSauEgalCuToleranta(9.5, 10)", (double)MaiMareSauEgalCuToleranta(9.5, 10), 1},
        {"MaiMareSauEgalCuToleranta(8.5, 10)", (double)MaiMareSauEgalCuToleranta(8.5, 10), 0},
        {"MaiMicCuToleranta(9.5, 10)", (double)MaiMicCuToleranta(9.5, 10), 0},
        {"MaiMicSauEgalCuToleranta(10.5, 10)", (double)MaiMicSauEgalCuToleranta(10.5, 10), 1},
        {"IsOnSegment(0,0,10,0,5,0.0005)", (double)IsOnSegment(0, 0, 10, 0, 5, 0.0005), 1},
        {"IsOnSegment(0,0,10,0,10.00005,0)", (double)IsOnSegment(0, 0, 10, 0, 10.00005, 0), 1},
        {"IsOnSegment(0,0,10,0,10.01,0)", (double)IsOnSegment(0, 0, 10, 0, 10.01, 0), 0},
        {"IsOnSegment(0,0,0,10,0,11)", (double)IsOnSegment(0, 0, 0, 10, 0, 11), 0},
        {"IsOnSegment(0,0,0,10,0,5)", (double)IsOnSegment(0, 0, 0, 10, 0, 5), 1},
        {"IsOnSegment(0,0,10,10,5,5.01)", (double)IsOnSegment(0, 0, 10, 10, 5, 5.01), 0},
        {"ToLong(\"123\")", (double)ToLong("123"), 123},
        {"ToLong(\"12a\")", (double)ToLong("12a"), 169},
        {"ToLong(\"\")", (double)ToLong(""), 0},
        {"IsLibraryDebug()", (double)IsLibraryDebug(), 1},
    };
    for (const Case &c : cases) {
        // This comparison allows a few units in the last place, which suits 2.3 and 2.4, and it
        // takes -0.0 as equal to 0. The rows show that halves round upward, 2.5 to 3 but -2.5 to
        // -2, and that a character that is no digit still counts by its code: "12a" gives 12 * 10
        // + (97 - 48) = 169.
        EXPECT_DOUBLE_EQ(c.got, c.expected) << c.what;
    }
    // The lowest 32-bit number has no positive counterpart in 32 bits, so it comes back unchanged
    // and the result is still negative. Callers cannot rely on a value of zero or more.
    EXPECT_EQ(Modul(INT32_MIN), INT32_MIN);
    // Fifteen digits wrap in 32 bits instead of overflowing (UBSan checks the arithmetic).
    EXPECT_EQ(ToLong("123456789012345"), (int)(int32_t)(uint32_t)(123456789012345ull & 0xFFFFFFFFu));

    struct Amp {
        const char *in, *out;
    } amps[] = {{"", ""}, {"a&b", "a&&b"}, {"end&", "end&&"}, {"&&", "&&&&"}, {"none", "none"}};
    for (const Amp &a : amps) {
        std::string text = a.in;
        // Every '&' is doubled without regard to its neighbours, so "&&" becomes "&&&&". A second
        // call on the same text would double them once more.
        DubleazaAmpersand(text);
        EXPECT_EQ(text, a.out);
    }
}

TEST(Snaputile, FlagPacking)
{
    std::vector<bool> nine(9, false);
    // The first flag goes into the highest bit of a byte. Flag 0 gives 0x80 in the first byte, and
    // flag 8, the first one that no longer fits, gives 0x80 in the second.
    nine[0] = nine[8] = true;
    int count = -1;
    unsigned char *bytes = nullptr;
    GetBytesFromBoolSet(nine, count, bytes);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(bytes[0], 0x80);
    EXPECT_EQ(bytes[1], 0x80);
    // The array is created by GetBytesFromBoolSet and belongs to the caller, who must free it with
    // delete[].
    delete[] bytes;

    // The fixed seed gives the same flags in every run, so a failure can be repeated.
    std::mt19937 random(55);
    for (int round = 0; round < 500; round++) {
        // From 0 to 100 flags, which covers the empty set and lengths that do not fill the last
        // byte.
        std::vector<bool> flags((size_t)(random() % 101));
        for (size_t i = 0; i < flags.size(); i++) {
            flags[i] = random() % 2 == 1;
        }
        GetBytesFromBoolSet(flags, count, bytes);
        ASSERT_EQ(count, (int)(flags.size() + 7) / 8);
        // The number of flags has to be passed along: the bytes alone cannot tell unused bits at
        // the end from flags that are false.
        EXPECT_EQ(GetBoolSetFromBytes(bytes, (int)flags.size()), flags);
        delete[] bytes;
    }
    const unsigned char one = 0xFF;
    // A count of zero or less and a null pointer all give an empty set, the null pointer even with
    // a positive count.
    EXPECT_TRUE(GetBoolSetFromBytes(&one, 0).empty());
    EXPECT_TRUE(GetBoolSetFromBytes(&one, -3).empty());
    EXPECT_TRUE(GetBoolSetFromBytes(nullptr, 5).empty());
}

TEST(Snaputile, XmlAttributes)
{
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("Profile"));
    document.appendChild(root);
    platform::TXmlDElement element(root);
    ScrieAtributXml(&element, "Name", "blue");
    ScrieAtributXml(&element, "Width", -12);
    ScrieAtributXml(&element, "Visible", true);
    ScrieAtributXml(&element, "Hidden", false);
    ScrieAtributXml(&element, "Name", std::string("red")); // replaced
    // Under the language's rules a character pointer converts to bool before it converts to
    // std::string. A literal therefore needs an overload of its own, or a flag could be stored
    // here in place of the text.
    ScrieAtributXml(&element, "Bad", "abc");
    // Digits throughout, but too large for a 32-bit int, so the range has to be checked as well as
    // the characters.
    ScrieAtributXml(&element, "Huge", "99999999999");

    QDomDocument parsed;
    // The document goes through its text form, so the values are read as they would come from a
    // file and not from the objects just built.
    ASSERT_TRUE(parsed.setContent(document.toString()));
    platform::TXmlDElement back(parsed.documentElement());
    std::string text;
    int number = 0;
    bool flag = false;
    EXPECT_TRUE(CitesteAtributXml(&back, "Name", text));
    EXPECT_EQ(text, "red");
    EXPECT_TRUE(CitesteAtributXml(&back, "Width", number));
    EXPECT_EQ(number, -12);
    EXPECT_TRUE(CitesteAtributXml(&back, "Visible", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(CitesteAtributXml(&back, "Hidden", flag));
    EXPECT_FALSE(flag);
    // Seven writes leave six attributes, because the second "Name" replaced the first.
    EXPECT_EQ(parsed.documentElement().attributes().count(), 6);

    // Set to known values so that the checks at the end show that a refused read leaves the
    // caller's variable alone. A default can thus be set before the call.
    number = 5;
    flag = true;
    text = "kept";
    for (const char *refused : {"Bad", "Huge", "Missing"}) {
        EXPECT_FALSE(CitesteAtributXml(&back, refused, number)) << refused;
        EXPECT_FALSE(CitesteAtributXml(&back, refused, flag)) << refused;
    }
    EXPECT_FALSE(CitesteAtributXml(&back, "Missing", text));
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, "kept");
}

// Gives each test an empty folder that is deleted with the fixture, and small helpers to make,
// read and inspect files in it.
class Files : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    std::string path(const char *name) const { return folder.path().toStdString() + "/" + name; }
    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string read(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Uses lstat, so for a link it gives the mode of the link itself. A missing file gives 0,
    // which none of the modes expected here equals.
    static unsigned mode(const std::string &file)
    {
        struct stat st;
        return lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    QTemporaryDir folder;
};

TEST_F(Files, ForceDeleteFile)
{
    write(path("ro"), "x");
    chmod(path("ro").c_str(), 0444);
    EXPECT_TRUE(ForceDeleteFile(path("ro")));
    EXPECT_NE(access(path("ro").c_str(), F_OK), 0);

    write(path("target"), "x");
    chmod(path("target").c_str(), 0444);
    // The link leads to a read-only file, so a delete that first makes its argument writable could
    // change the mode of that file by mistake.
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    EXPECT_TRUE(ForceDeleteFile(path("link")));
    // access follows links and the target still exists, so a failure here means that the link
    // itself is gone.
    EXPECT_NE(access(path("link").c_str(), F_OK), 0);
    EXPECT_EQ(mode(path("target")), 0444u);
    EXPECT_FALSE(ForceDeleteFile(path("missing")));
}

TEST_F(Files, ForceCopyFile)
{
    // Long enough to need several rounds of an ordinary copy buffer, with a different ending so
    // that a lost tail would show.
    write(path("source"), std::string(200000, 'a') + "end");
    write(path("target"), "old");
    // The target is read-only, which a plain open for writing would be refused for an ordinary
    // user.
    chmod(path("target").c_str(), 0444);
    EXPECT_TRUE(ForceCopyFile(path("source"), path("target")));
    EXPECT_EQ(read(path("target")), read(path("source")));

    // A missing source: false, the target whole, nothing left beside it.
    write(path("kept"), "old text");
    EXPECT_FALSE(ForceCopyFile(path("missing"), path("kept")));
    EXPECT_EQ(read(path("kept")), "old text");
    // A folder as the source has to fail in the same way as a missing file, with the target left
    // as it was.
    EXPECT_FALSE(ForceCopyFile(folder.path().toStdString(), path("kept")));
    EXPECT_EQ(read(path("kept")), "old text");

    // A link at the target is replaced itself; the file it led to keeps its text and mode.
    write(path("elsewhere"), "elsewhere");
    chmod(path("elsewhere").c_str(), 0444);
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path("linked").c_str()), 0);
    EXPECT_TRUE(ForceCopyFile(path("source"), path("linked")));
    // Writing through the link would have put the long text here, and making the target writable
    // would have changed the mode checked next.
    EXPECT_EQ(read(path("elsewhere")), "elsewhere");
    EXPECT_EQ(mode(path("elsewhere")), 0444u);
    EXPECT_EQ(read(path("linked")), read(path("source")));

    // A target folder that cannot take the copy: false.
    EXPECT_FALSE(ForceCopyFile(path("source"), path("no/such/folder")));
    QDir dir(folder.path());
    // The five are source, target, kept, elsewhere and linked. Hidden and system entries are
    // counted too, so a temporary file left by a failed copy would raise the number.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 5);
}

} // namespace
