/*
 * Checks TRegistry, a registry kept in one file per hive, under a folder named by
 * SUITE_REGISTRY_DIR. A test opens a key, which later value calls work on, then reads back through
 * the same object, a second one or another process. Key and value names ignore case but keep their
 * first spelling. Several tests fork, because the stores are shared between processes and no write
 * may lose another's change.
 */
#include "registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

namespace {

// Points the registry at a temporary folder for each test, so the stores of the user running the
// tests are not touched.
class Registry : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        setenv("SUITE_REGISTRY_DIR", folder.path().toUtf8().constData(), 1);
    }
    void TearDown() override
    {
        unsetenv("SUITE_REGISTRY_DIR");
        // Closes the machine hive again even when a test stops at a failed ASSERT before doing so
        // itself; the switch would otherwise stay open for the tests that follow.
        AllowMachineRegistryWrites(false);
    }
    QTemporaryDir folder;
};

TEST_F(Registry, ValuesKeepTheirType)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Suite\\", true));
    struct Case {
        std::string name;
        // These names and texts hold characters that could be confused with the store's own
        // syntax: separators, "%", "=", ";", quotes and a line break. The empty name is the key's
        // default value, and the escaped bytes are UTF-8 letters outside ASCII.
        std::string text;
    } strings[] = {{"Plain", "value"}, {"", "the default value"}, {"a/b\\c%d", "x=y;\"z\"\n2"},
                   {"Utf", "\xC8\x99tiin\xC8\x9B\xC4\x83"}, {"Empty", ""}};
    for (const Case &c : strings) {
        ASSERT_TRUE(reg.WriteString(c.name, c.text)) << c.name;
    }
    // The lowest 32-bit number is written as a subtraction because 2147483648 does not fit an int
    // before the minus is applied.
    ASSERT_TRUE(reg.WriteInteger("Count", -2147483647 - 1));
    ASSERT_TRUE(reg.WriteInteger("Max", 2147483647));

    // A second object that may not create the key shows that the values come from the store and
    // not from the writer's own state.
    TRegistry again;
    ASSERT_TRUE(again.OpenKey("Software\\Suite", false));
    for (const Case &c : strings) {
        std::string read = "unchanged";
        EXPECT_TRUE(again.ReadString(c.name, read)) << c.name;
        EXPECT_EQ(read, c.text);
        EXPECT_EQ(again.GetDataType(c.name), rdString);
    }
    int32_t number = 0;
    EXPECT_TRUE(again.ReadInteger("Count", number));
    EXPECT_EQ(number, -2147483647 - 1);
    EXPECT_TRUE(again.ReadInteger("max", number));
    EXPECT_EQ(number, 2147483647);
    EXPECT_EQ(again.GetDataType("Count"), rdInteger);

    // The other type, or a missing value, is not read and leaves the output alone.
    number = 7;
    EXPECT_FALSE(again.ReadInteger("Plain", number));
    EXPECT_FALSE(again.ReadInteger("Missing", number));
    EXPECT_EQ(number, 7);
    std::string text = "unchanged";
    EXPECT_FALSE(again.ReadString("Count", text));
    EXPECT_EQ(text, "unchanged");
    // The form without an output answers an empty text for a value of the other type, so it cannot
    // tell that from a stored empty string.
    EXPECT_EQ(again.ReadString("Count"), "");
    EXPECT_FALSE(again.ValueExists("Missing"));
    EXPECT_TRUE(again.ValueExists("PLAIN"));
}

TEST_F(Registry, KeyPathsIgnoreSeparatorsAndCase)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\x\\", true));
    ASSERT_TRUE(reg.WriteString("Name", "first"));
    ASSERT_TRUE(reg.OpenKey("Software\\X", true));
    ASSERT_TRUE(reg.WriteString("NAME", "second"));
    // The second write replaced the value but kept the spelling of the first: one name, "Name",
    // not "NAME".
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"Name"});
    EXPECT_EQ(reg.ReadString("name"), "second");
    ASSERT_TRUE(reg.OpenKey("\\\\software\\\\X\\\\", false));
    EXPECT_EQ(reg.ReadString("Name"), "second");
    // An empty path opens the hive's root, whose only child is the first part of the path created
    // above.
    ASSERT_TRUE(reg.OpenKey("", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"SOFTWARE"});
    ASSERT_TRUE(reg.OpenKey("software", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"x"});
}

TEST_F(Registry, KeysExistWithoutValuesAndDeleteWithTheirSubtree)
{
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\Empty", false));
    EXPECT_FALSE(reg.KeyExists("Software\\Empty"));
    // Creating a deep path also makes the keys above it, here Software and Empty.
    ASSERT_TRUE(reg.OpenKey("Software\\Empty\\Deeper", true));
    EXPECT_TRUE(reg.KeyExists("software\\empty\\deeper"));
    ASSERT_TRUE(reg.OpenKey("Software\\Empty", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Deeper"});
    EXPECT_TRUE(reg.GetValueNames().empty());

    ASSERT_TRUE(reg.WriteInteger("A", 1));
    ASSERT_TRUE(reg.WriteInteger("B", 2));
    EXPECT_TRUE(reg.DeleteValue("a"));
    // A value already gone makes the delete answer false, so true means that something was
    // removed.
    EXPECT_FALSE(reg.DeleteValue("a"));
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"B"});

    // The path counts from the hive's root although this object has Software\Empty itself open.
    // The subkey goes with it and the parent stays.
    EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\EMPTY"));
    EXPECT_FALSE(reg.KeyExists("Software\\Empty\\Deeper"));
    EXPECT_FALSE(reg.KeyExists("Software\\Empty"));
    EXPECT_TRUE(reg.KeyExists("Software"));
    EXPECT_FALSE(reg.DeleteKey("Software\\Empty"));
    // The key this object had open is gone: a write does not bring it back.
    EXPECT_FALSE(reg.WriteInteger("B", 3));
    EXPECT_FALSE(reg.KeyExists("Software\\Empty"));
}

TEST_F(Registry, MachineHiveIsReadOnly)
{
    // The hive needs some content first, and only this switch lets the test write it.
    AllowMachineRegistryWrites(true);
    TRegistry setup;
    setup.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(setup.OpenKey("Hardware\\Cpu", true));
    ASSERT_TRUE(setup.WriteString("ProcessorNameString", "Test CPU"));
    AllowMachineRegistryWrites(false);

    TRegistry reg;
    reg.RootKey = HKEY_LOCAL_MACHINE;
    // Asking to create fails here because the key is missing; the same request on an existing key
    // succeeds below, as nothing has to be written.
    EXPECT_FALSE(reg.OpenKey("Software\\New", true));
    EXPECT_FALSE(reg.KeyExists("Software\\New"));
    ASSERT_TRUE(reg.OpenKey("HARDWARE\\CPU", true));
    EXPECT_EQ(reg.ReadString("ProcessorNameString"), "Test CPU");
    EXPECT_FALSE(reg.WriteString("ProcessorNameString", "changed"));
    EXPECT_FALSE(reg.WriteInteger("Other", 1));
    EXPECT_FALSE(reg.DeleteValue("ProcessorNameString"));
    EXPECT_FALSE(reg.DeleteKey("Hardware\\Cpu"));
    EXPECT_EQ(reg.ReadString("ProcessorNameString"), "Test CPU");

    // The user's hive is a separate file.
    TRegistry user;
    EXPECT_FALSE(user.KeyExists("Hardware"));
}

// Both children add values to the same key at once. A writer that saved an outdated copy of the
// store would drop the other's values and leave fewer than 50 names.
TEST_F(Registry, TwoProcessesWritingKeepBoth)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Shared", true));
    const int per_process = 25;
    pid_t children[2];
    for (int c = 0; c < 2; c++) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        // The child makes no test assertions, since their results would stay in its own copy of
        // the process; it reports through its exit status.
        if (children[c] == 0) {
            TRegistry writer;
            bool ok = writer.OpenKey("Software\\Shared", false);
            for (int i = 0; ok && i < per_process; i++) {
                ok = writer.WriteInteger("p" + std::to_string(c) + "_" + std::to_string(i), i);
            }
            // _exit skips destructors and the test runner's exit work. A normal exit path in the
            // child could remove the temporary folder that the parent still uses.
            _exit(ok ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
    // Names run from p0_0 to p1_24, so 2 times 25 gives 50 distinct values. The loop below also
    // checks that each holds its own number.
    EXPECT_EQ(reg.GetValueNames().size(), 2u * per_process);
    for (int c = 0; c < 2; c++) {
        for (int i = 0; i < per_process; i++) {
            int32_t value = -1;
            EXPECT_TRUE(reg.ReadInteger("p" + std::to_string(c) + "_" + std::to_string(i), value));
            EXPECT_EQ(value, i);
        }
    }
}

// Another process changes a value to one of the same length within the timestamp step of this
// process's last look at the file: the file's size and modification time stay as this process saw
// them. Every operation must still see that change, and no write may drop it.
TEST_F(Registry, AnotherProcessesChangeInTheSameTimestampStepIsKept)
{
    const std::string file = RegistryStoreFile(HKEY_CURRENT_USER);
    struct Case {
        const char *operation;
        std::function<bool(TRegistry &)> run;
    } cases[] = {
        {"read", [](TRegistry &) { return true; }},
        {"write a value", [](TRegistry &reg) { return reg.WriteInteger("Count", 1); }},
        {"delete a value", [](TRegistry &reg) { return reg.DeleteValue("Spare"); }},
        {"create a key",
         [](TRegistry &reg) { return reg.OpenKey("Software\\Shared\\Sub", true); }},
        {"delete a key",
         [](TRegistry &reg) { return reg.DeleteKey("Software\\Shared\\Old"); }},
    };
    for (const Case &c : cases) {
        TRegistry reg;
        // Each round sets up again what an operation may have used up: the key Old and the value
        // Spare exist to be deleted, and Name goes back to "first".
        ASSERT_TRUE(reg.OpenKey("Software\\Shared\\Old", true)) << c.operation;
        ASSERT_TRUE(reg.OpenKey("Software\\Shared", true));
        ASSERT_TRUE(reg.WriteInteger("Spare", 0));
        ASSERT_TRUE(reg.WriteString("Name", "first"));
        // The read makes this process look at the file in the state that stat records next.
        EXPECT_EQ(reg.ReadString("Name"), "first");
        struct stat seen {};
        ASSERT_EQ(stat(file.c_str(), &seen), 0);

        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TRegistry other;
            // "other" has as many letters as "first", so the file keeps its size.
            bool ok = other.OpenKey("Software\\Shared", false) && other.WriteString("Name", "other");
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        struct stat changed {};
        ASSERT_EQ(stat(file.c_str(), &changed), 0);
        // A precondition of the scenario: with a different size, the change could be noticed
        // without comparing contents.
        ASSERT_EQ(changed.st_size, seen.st_size);
        // Puts back the times seen before the child's write, which makes the coarse timestamp case
        // certain instead of a matter of timing.
        const timespec times[2] = {seen.st_atim, seen.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

        EXPECT_TRUE(c.run(reg)) << c.operation;
        // The operation may have left another key open, such as Sub after the create, so Shared is
        // opened again before Name is read.
        ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
        EXPECT_EQ(reg.ReadString("Name"), "other") << c.operation;
    }
}

// A hive's file may be a link to one kept elsewhere (a user's collection of settings files): writes
// go to the file linked to and the link stays.
TEST_F(Registry, AStoreFileThatIsALinkStaysALink)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::string target = elsewhere.path().toStdString() + "/hive.ini";
    const std::string file = RegistryStoreFile(HKEY_CURRENT_USER);
    // Creates the target as an empty file; the temporary QFile closes it at once. Its size of 0 is
    // what the later size check is measured against.
    ASSERT_TRUE(QFile(QString::fromStdString(target)).open(QIODevice::WriteOnly));
    ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Linked", true));
    ASSERT_TRUE(reg.WriteString("Name", "value"));
    // A delete rewrites the store too, so it must go through the link just as the writes do.
    EXPECT_TRUE(reg.DeleteValue("Name"));
    ASSERT_TRUE(reg.WriteString("Name", "again"));
    struct stat link {};
    // lstat describes the link itself, while stat would describe the target and could not show
    // whether the link survived.
    ASSERT_EQ(lstat(file.c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_GT(QFile(QString::fromStdString(target)).size(), 0);
    EXPECT_EQ(reg.ReadString("Name"), "again");
}

TEST_F(Registry, SaveKeyWritesTheSubtree)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Suite\\App", true));
    ASSERT_TRUE(reg.WriteString("Folder", "/opt/app"));
    ASSERT_TRUE(reg.OpenKey("Software\\Other", true));
    ASSERT_TRUE(reg.WriteString("Outside", "no"));
    std::string file = folder.path().toStdString() + "/saved.ini";
    EXPECT_TRUE(reg.SaveKey("\\software\\suite\\", file));
    // A missing key makes the save answer false.
    EXPECT_FALSE(reg.SaveKey("Software\\Missing", folder.path().toStdString() + "/x.ini"));

    // The saved file reads as a hive whose root is the saved key.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // The store is found by its file name, so the saved file takes the name of the user's hive in
    // a second folder.
    ASSERT_EQ(rename(file.c_str(), (other.path().toStdString() + "/HKEY_CURRENT_USER.ini").c_str()),
              0);
    // A TRegistry made after this uses the new folder; TearDown clears the variable as usual.
    setenv("SUITE_REGISTRY_DIR", other.path().toUtf8().constData(), 1);
    TRegistry saved;
    // The path starts at App because the saved key, Software\Suite, has become the root and its
    // own name is not part of the file's paths.
    ASSERT_TRUE(saved.OpenKey("App", false));
    EXPECT_EQ(saved.ReadString("Folder"), "/opt/app");
    // Software\Other lies outside the saved subtree.
    EXPECT_FALSE(saved.KeyExists("Other"));
}

} // namespace
