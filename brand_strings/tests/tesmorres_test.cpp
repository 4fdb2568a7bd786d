/*
 * Checks the brand strings library as a loaded shared object rather than as linked code. A fixture
 * opens it for each lookup test and resolves both functions; one test walks the bounds and the two
 * special brands, another holds the regular brand columns to the naming rules they share. The
 * export check does without the fixture and reads the symbol table through nm.
 */
#include <cstdio>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

typedef const char *(*lookup_fn)(unsigned, unsigned);

class Tesmorres : public testing::Test {
protected:
    void SetUp() override
    {
        library = dlopen(TESMORRES_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        app_name = reinterpret_cast<lookup_fn>(dlsym(library, "GetAppName"));
        brand_strings = reinterpret_cast<lookup_fn>(dlsym(library, "GetBrandStrings"));
        ASSERT_NE(app_name, nullptr);
        ASSERT_NE(brand_strings, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when the handle may still be null.
        if (library != nullptr) {
            dlclose(library);
        }
    }

    // The text as the tray program takes it: null stays visible as "(null)".
    static std::string text(const char *value) { return value != nullptr ? value : "(null)"; }

    void *library = nullptr;
    lookup_fn app_name = nullptr;
    lookup_fn brand_strings = nullptr;
};

// Brands with regular columns; 0 and 12 are empty and 13 has a single application name, so
// EdgeCases covers those.
const unsigned filled[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16};

TEST_F(Tesmorres, EdgeCases)
{
    struct Case {
        bool app; // GetAppName, else GetBrandStrings
        unsigned first, brand;
        const char *expected;
    } cases[] = {
        {true, 0, 0, "Unknown application"},
        {true, 0, 17, "Unknown application"},
        {true, 17, 1, "Unknown application"},
        {true, 0xFFFFFFFFu, 0xFFFFFFFFu, "Unknown application"},
        {true, 11, 13, "Lum Tivora"},
        {true, 0, 13, ""},
        {true, 5, 12, "(null)"},
        {false, 0, 13, "Lum Tivora Driver"},
        {false, 3, 13, ""},
        {false, 0, 0, ""},
        {false, 0, 17, ""},
        {false, 1, 12, "(null)"},
        {false, 0, 1, "Varnel Tesmor v.K7"},
        {false, 2, 3, ""},
        {false, 2, 16, ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text((c.app ? app_name : brand_strings)(c.first, c.brand)), c.expected)
            << c.first << ", " << c.brand;
    }
    for (unsigned type = 0; type <= 16; type++) {
        EXPECT_EQ(app_name(type, 12), nullptr);
        EXPECT_EQ(text(app_name(type, 13)), type == 11 ? "Lum Tivora" : "");
    }
}

TEST_F(Tesmorres, FilledColumns)
{
    std::set<std::string> titles;
    for (unsigned b : filled) {
        SCOPED_TRACE(b);
        for (unsigned type = 0; type <= 16; type++) {
            // text() would turn a null into "(null)", which passes the next check, so null is
            // ruled out first.
            ASSERT_NE(app_name(type, b), nullptr);
            EXPECT_NE(text(app_name(type, b)), "");
        }
        EXPECT_EQ(text(app_name(11, b)), "Ostiva");
        EXPECT_EQ(text(app_name(10, b)), text(app_name(10, 1)));
        EXPECT_EQ(text(app_name(14, b)), text(app_name(14, 1)));
        std::string mtm = text(app_name(3, b));
        // The suffix has 15 characters; with a shorter name the unsigned subtraction would wrap
        // and substr would throw.
        ASSERT_GT(mtm.size(), 15u);
        EXPECT_EQ(mtm.substr(mtm.size() - 15), "Made To Measure");
        std::string title = text(brand_strings(0, b));
        EXPECT_NE(title.find("Tesmor"), std::string::npos) << title;
        titles.insert(title);
        EXPECT_NE(text(brand_strings(1, b)), "");
        EXPECT_EQ(text(brand_strings(2, b)).empty(), b == 3 || b == 16);
    }
    // The 14 brands must give 14 different titles; a repeated one would shrink the set.
    EXPECT_EQ(titles.size(), std::size(filled));
}

TEST(TesmorresExports, OnlyTheTwoLookups)
{
    std::string command = std::string("nm -D --defined-only '") + TESMORRES_PATH + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        std::string entry(line);
        size_t end = entry.find_last_not_of("\r\n");
        // The name is the last field: in "0000 T GetAppName" space is 6 and end is 16, so 10
        // characters are taken.
        size_t space = entry.rfind(' ', end);
        names.insert(entry.substr(space + 1, end - space));
    }
    // A non-zero status means that nm failed or that the shell could not find it.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, (std::set<std::string>{"GetAppName", "GetBrandStrings"}));
}

} // namespace
