/*
 * Exercises the platform helpers that find the program, take folders from the environment, make
 * private folders and show message boxes. The folder functions answer with a trailing "/" on
 * success and an empty text on refusal, so callers can append a file name directly but must test
 * for empty first. The program path override, the environment and the message box recorders are
 * process-wide state, so each test puts back what it changed.
 */
#include "message_box.h"
#include "platform_paths.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ProgramPath, OverrideAndRealPath)
{
    // Taken before the override, to compare with after it is cleared. The last part is the test
    // executable's own name, so renaming that target breaks the next check.
    std::string real = platform::ProgramPath();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.substr(real.rfind('/') + 1), "common_platform_tests");
    platform::SetProgramPathForTests("/opt/suite/bin/Tesmor");
    EXPECT_EQ(platform::ProgramFolder(), "/opt/suite/bin/");
    // An empty path ends the override and brings the real path back.
    platform::SetProgramPathForTests("");
    EXPECT_EQ(platform::ProgramPath(), real);
}

TEST(EnvironmentFolder, OnlyAbsoluteFoldersCount)
{
    setenv("SUITE_TEST_FOLDER", "/a/b", 1);
    EXPECT_EQ(platform::EnvironmentFolder("SUITE_TEST_FOLDER"), "/a/b/");
    // A slash already at the end is not doubled.
    setenv("SUITE_TEST_FOLDER", "/a/b/", 1);
    EXPECT_EQ(platform::EnvironmentFolder("SUITE_TEST_FOLDER"), "/a/b/");
    // A relative folder would depend on the current directory, so it counts the same as an unset
    // variable.
    setenv("SUITE_TEST_FOLDER", "relative/b", 1);
    EXPECT_EQ(platform::EnvironmentFolder("SUITE_TEST_FOLDER"), "");
    unsetenv("SUITE_TEST_FOLDER");
    EXPECT_EQ(platform::EnvironmentFolder("SUITE_TEST_FOLDER"), "");
}

TEST(PrivateFolder, MadeClosedAndRefusedWhenUnsafe)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    std::string root = base.path().toStdString();

    std::string folder = platform::PrivateFolder(root, "mine");
    ASSERT_EQ(folder, root + "/mine/");
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    // Mode 0700: only the owner may list, enter or change the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::PrivateFolder(root, "mine"), folder); // a second call finds it

    // A link at the name is refused even when it leads to a private folder.
    ASSERT_EQ(symlink(folder.c_str(), (root + "/link").c_str()), 0);
    EXPECT_EQ(platform::PrivateFolder(root, "link"), "");
    // So is a folder that others may enter.
    ASSERT_EQ(mkdir((root + "/open").c_str(), 0755), 0);
    // mkdir's mode is cut by the umask: under 077 the folder would come out as 0700 and be
    // accepted. chmod sets 0755 whatever the umask.
    ASSERT_EQ(chmod((root + "/open").c_str(), 0755), 0);
    EXPECT_EQ(platform::PrivateFolder(root, "open"), "");
    // The name must be a single path component.
    EXPECT_EQ(platform::PrivateFolder(root, "a/b"), "");
}

TEST(MessageBox, RecorderAnswersAndRestores)
{
    {
        // Recorders nest: the innermost takes the boxes and gives its own answer, and its
        // destruction hands control back to the one around it.
        platform::TMessageBoxRecorder outer(platform::IDNO);
        {
            platform::TMessageBoxRecorder inner(platform::IDYES);
            EXPECT_EQ(platform::MessageBox("Replace?", "Tesmor", platform::MB_YESNO),
                      platform::IDYES);
            ASSERT_EQ(inner.boxes.size(), 1u);
            EXPECT_EQ(inner.boxes[0].text, "Replace?");
            EXPECT_EQ(inner.boxes[0].caption, "Tesmor");
            EXPECT_EQ(inner.boxes[0].flags, (unsigned)platform::MB_YESNO);
        }
        EXPECT_EQ(platform::MessageBox("Again?", "Tesmor", platform::MB_YESNO), platform::IDNO);
        // One box, not two: "Replace?" went to the inner recorder alone.
        EXPECT_EQ(outer.boxes.size(), 1u);
    }
    // With no recorder alive, the box is written to standard error and an MB_OK box answers IDOK.
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::MessageBox("text", "caption", platform::MB_OK), platform::IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
}

} // namespace
