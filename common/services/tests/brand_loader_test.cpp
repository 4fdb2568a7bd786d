/*
 * Checks that brand texts come from the library in the program's own folder, and only while it is
 * loaded. Each case points the program folder at a different library through ProgramBeside, loads
 * it and reads texts back. The last case starts this same test program as a child, with a planted
 * library in its current folder and on its library path, and judges by the child's exit code.
 */
#include "brand.h"
#include "platform_paths.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Points the program folder at the folder of library for the scope.
class ProgramBeside {
public:
    explicit ProgramBeside(const std::string &library)
    {
        // The slash is kept: "/a/b/libx.so" gives "/a/b/Tesmor".
        platform::SetProgramPathForTests(library.substr(0, library.rfind('/') + 1) + "Tesmor");
    }
    ~ProgramBeside()
    {
        // Runs after a failed ASSERT too, so no loaded library or changed path reaches the next
        // test.
        ElibereazaBibliotecaBrand();
        platform::SetProgramPathForTests("");
    }
};

TEST(BrandLoader, TextsOnlyWhileLoaded)
{
    for (int kind = -1; kind <= 3; kind++) {
        EXPECT_EQ(GetTextBrand(kind, 13), "");
    }
    ProgramBeside beside(TESMORRES_PATH);
    IncarcaBibliotecaBrand();
    EXPECT_EQ(GetTextBrand(0, 13), "Lum Tivora Driver");
    EXPECT_EQ(GetTextBrand(0, 1), "Varnel Tesmor v.K7");
    EXPECT_EQ(GetTextBrand(2, 16), "");
    EXPECT_EQ(GetTextBrand(1, 12), ""); // the library's null
    EXPECT_EQ(GetTextBrand(0, 0), "");
    EXPECT_EQ(GetTextBrand(3, 13), "");
    EXPECT_NE(GetTextBrand(0, (int)BrandSpace()), "");
    ElibereazaBibliotecaBrand();
    EXPECT_EQ(GetTextBrand(0, 13), "");
    ElibereazaBibliotecaBrand(); // a second free does nothing
    IncarcaBibliotecaBrand();
    IncarcaBibliotecaBrand(); // a second load replaces the first
    EXPECT_EQ(GetTextBrand(0, 13), "Lum Tivora Driver");
}

TEST(BrandLoader, LibraryWithoutTheExport)
{
    ProgramBeside beside(TESMORRES_NOEXPORT_PATH);
    IncarcaBibliotecaBrand();
    EXPECT_EQ(GetTextBrand(0, 13), "");
}

TEST(BrandLoader, NoLibraryBesideTheProgram)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Only the folder part of this path is used. Declared after the folder object, it is undone
    // before the folder is deleted.
    ProgramBeside beside(empty.path().toStdString() + "/libtesmorres.so");
    IncarcaBibliotecaBrand();
    EXPECT_EQ(GetTextBrand(0, 13), "");
}

// Runs in a child whose own folder lacks the library, with a planted one in its current folder
// and on its library path (see PlantedLibraryIsNeverLoaded).
TEST(BrandLoaderChild, PlantedLibraryIsIgnored)
{
    if (getenv("TESMORRES_CHILD") == nullptr) {
        GTEST_SKIP() << "runs only as the child of PlantedLibraryIsNeverLoaded";
    }
    IncarcaBibliotecaBrand();
    EXPECT_EQ(GetTextBrand(0, 13), "");
    ElibereazaBibliotecaBrand();
}

TEST(BrandLoader, PlantedLibraryIsNeverLoaded)
{
    QTemporaryDir planted;
    ASSERT_TRUE(planted.isValid());
    std::string folder = planted.path().toStdString();
    {
        std::ifstream in(TESMORRES_PLANTED_PATH, std::ios::binary);
        std::ofstream out(folder + "/libtesmorres.so", std::ios::binary);
        out << in.rdbuf();
        ASSERT_TRUE(out.good());
    }
    // The test program's folder must lack the library for the check to mean anything.
    ASSERT_FALSE(platform::FileExists(platform::ProgramFolder() + "libtesmorres.so"));

    std::string self = platform::ProgramPath();
    // Must match the child test's name exactly: by default a filter that fits no test also exits
    // with 0, and the check would pass unmade.
    std::string filter = "--gtest_filter=BrandLoaderChild.PlantedLibraryIsIgnored";
    // Without TESMORRES_CHILD the child would skip its test and still exit with 0.
    std::vector<std::string> env_texts = {"TESMORRES_CHILD=1", "LD_LIBRARY_PATH=" + folder};
    for (char **e = environ; *e != nullptr; e++) {
        std::string entry = *e;
        // The inherited entry is dropped because the new one is already in the list, and two
        // entries of one name would leave it open which one counts.
        if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0) {
            env_texts.push_back(entry);
        }
    }
    // The pointers refer into env_texts, so they are taken only once that list has stopped
    // growing.
    std::vector<char *> env;
    for (std::string &text : env_texts) {
        env.push_back(&text[0]);
    }
    env.push_back(nullptr);
    char *argv[] = {&self[0], &filter[0], nullptr};

    char *old_folder = getcwd(nullptr, 0);
    ASSERT_NE(old_folder, nullptr);
    // The child inherits the current folder, so the change encloses the spawn and is undone right
    // after it. The path in self must therefore be absolute.
    ASSERT_EQ(chdir(folder.c_str()), 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data());
    EXPECT_EQ(chdir(old_folder), 0);
    free(old_folder);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit; a child killed by a signal fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child loaded the planted library";
}

} // namespace
