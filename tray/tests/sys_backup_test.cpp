// The settings backup: what the archive holds, the registry dump, the computer's description,
// the work folder's life, and what never goes into the archive or gets deleted.
#include "SysBackupAndRestore.h"
#include "brand.h"
#include "registry.h"
#include "settings_locations.h"
#include "tray_test_env.h"
#include "widget_app.h"
#include "zip_archive.h"

#include <QProgressBar>

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tray_test::TrayEnvironment;

// Runs first in the fixture's SetUp, because the backup tests there create a QProgressBar and a
// widget needs an application object to exist.
void ensure_application()
{
    tray_test::EnsureWidgetApplication();
}

// The size test comes first because the subtraction is unsigned: a tail longer than text would
// wrap to a huge offset and compare would throw.
bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// method stays -1 until the archive supplies one, so an entry that was never filled in cannot pass
// for a stored (0) or deflated (8) one.
struct Entry {
    std::string name;
    int method = -1;
    std::string data;
};

// Reads the archive through minizip itself, independent of the program's own zip code. A file that
// cannot be opened gives an empty list, so a test that looks for absent names needs another check
// that the archive was made.
std::vector<Entry> read_archive(const std::string &path)
{
    std::vector<Entry> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        return entries;
    }
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
        char name[4096];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        Entry entry;
        entry.name = name;
        entry.method = (int)info.compression_method;
        if (unzOpenCurrentFile(zip) == UNZ_OK) {
            char chunk[4096];
            int got;
            // The read returns 0 at the end of the entry and a negative number on an error, and
            // both end the loop. Appending by length keeps zero bytes in the data.
            while ((got = unzReadCurrentFile(zip, chunk, sizeof(chunk))) > 0) {
                entry.data.append(chunk, (size_t)got);
            }
            unzCloseCurrentFile(zip);
        }
        entries.push_back(entry);
    }
    unzClose(zip);
    return entries;
}

// Matches by tail because entry names carry the whole path of the work folder, which differs from
// run to run. The pointer leads into entries and is good only as long as that vector lives
// unchanged.
const Entry *find_entry(const std::vector<Entry> &entries, const std::string &tail)
{
    for (const Entry &entry : entries) {
        if (ends_with(entry.name, tail)) {
            return &entry;
        }
    }
    return nullptr;
}

void make_file(const std::string &path, const std::string &data = "data")
{
    // The path must hold a slash: what stands before the last one is made as a folder, with its
    // parents, so that the write has a place to go.
    QDir().mkpath(QString::fromStdString(path.substr(0, path.rfind('/'))));
    TrayEnvironment::write(path, QByteArray::fromStdString(data));
}

bool exists(const std::string &path)
{
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    // With stat, a leftover dangling link would look deleted.
    return lstat(path.c_str(), &st) == 0;
}

class SysBackup : public ::testing::Test
{
  protected:
    // Lays out what a backup collects: three registry levels (the suite, A, A\B), an install
    // folder named by a registry value, and a user settings file where the brand has a product
    // name.
    void SetUp() override
    {
        ensure_application();
        env.set("LC_ALL", "");
        suite = GetCaleRegistriSuita();
        platform::TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(suite, true));
        reg.WriteString("S", "text");
        reg.WriteInteger("N", 10);
        ASSERT_TRUE(reg.OpenKey(suite + "A", true));
        reg.WriteString("InA", "a");
        ASSERT_TRUE(reg.OpenKey(suite + "A\\B", true));
        reg.WriteInteger("InB", 2);
        install = env.root + "install/";
        make_file(install + "Backup/x/y.cfg");
        make_file(install + "config.cfg");
        ASSERT_TRUE(reg.OpenKey(suite + GetCheieRegistriWNE(), true));
        reg.WriteString("InstallFolder", install);
        if (!GetNumeProdusWNE().empty()) {
            make_file(GetCaleSetariWNE() + "user.cfg");
        }
    }

    // Backup is given out.bak but the archive is read from out.zip, since the extension is
    // replaced. The work folder has to be gone whether the backup worked or not. The checks are
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    std::vector<Entry> backup(bool expected = true)
    {
        TSysBackupAndRestore backup;
        QProgressBar bar;
        backup.SetProgressControls(nullptr, &bar);
        EXPECT_EQ(expected, backup.Backup(QString::fromStdString(env.root + "out.bak")));
        if (expected) {
            EXPECT_EQ(100, bar.value());
        }
        EXPECT_FALSE(exists(GetDirectorTemporar() + "SysInfoDir"));
        return read_archive(env.root + "out.zip");
    }

    TrayEnvironment env;
    std::string suite;
    std::string install;
};

TEST_F(SysBackup, ArchiveHoldsRegistryFilesAndDescription)
{
    const std::vector<Entry> entries = backup();
    ASSERT_FALSE(entries.empty());
    std::vector<std::string> files = {
        "SysInfoDir/RegFile.reg", "SysInfoDir/RegistryFileContents.txt",
        "SysInfoDir/NE/AppFiles/Backup/x/y.cfg", "SysInfoDir/NE/AppFiles/config.cfg",
        "SysInfoDir/SysInfo.txt"};
    if (BrandSpace() == 1) {
        files.push_back("SysInfoDir/NE/UserFiles/user.cfg");
    }
    for (const std::string &file : files) {
        const Entry *entry = find_entry(entries, file);
        ASSERT_NE(nullptr, entry) << file;
        EXPECT_EQ(Z_DEFLATED, entry->method) << file;
    }
    // A folder entry for every level, each once, before its files.
    const std::string work = GetDirectorTemporar() + "SysInfoDir/";
    std::vector<std::string> seen;
    for (const Entry &entry : entries) {
        // Names are absolute paths without their leading slash.
        EXPECT_NE('/', entry.name[0]);
        EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), entry.name)) << entry.name;
        seen.push_back(entry.name);
        // The search starts one character before the last, to skip the slash that ends a folder's
        // own name: "a/b/" gives the parent "a/", and so does the file "a/b". Without the skip a
        // folder would find itself, as it has just been added to seen. A top folder "a/" has no
        // slash left and needs no parent.
        const size_t slash = entry.name.rfind('/', entry.name.size() - 2);
        if (slash != std::string::npos) {
            EXPECT_NE(seen.end(),
                      std::find(seen.begin(), seen.end(), entry.name.substr(0, slash + 1)))
                << entry.name;
        }
    }
    EXPECT_NE(nullptr, find_entry(entries, work.substr(1)));

    // The pointer can be used unchecked: the loop over files above has already ended the test if
    // this entry were absent.
    const std::string dump = find_entry(entries, "RegistryFileContents.txt")->data;
    const std::string header = "[HKEY_CURRENT_USER" + suite + "]\r\n";
    EXPECT_EQ(0u, dump.find("Registry file contents \r\n\r\n" + header)) << dump;
    EXPECT_NE(std::string::npos, dump.find("\"S\"=\"text\"\r\n"));
    EXPECT_NE(std::string::npos, dump.find("\"N\"=10\r\n"));
    size_t last = 0;
    // The suite's path already ends in a backslash, and the keys below it are written with one
    // added. The closing bracket in the searched line keeps the suite's header from matching those
    // of its subkeys. Each header must come once, parents before children.
    for (const std::string &key : {suite, suite + "A\\", suite + "A\\B\\"}) {
        const std::string line = "[HKEY_CURRENT_USER" + key + "]\r\n";
        const size_t at = dump.find(line);
        ASSERT_NE(std::string::npos, at) << key;
        EXPECT_EQ(std::string::npos, dump.find(line, at + 1)) << key;
        EXPECT_LE(last, at);
        last = at;
    }
}

TEST_F(SysBackup, RegistryReadsCreateNothing)
{
    EXPECT_EQ(BrandSpace() == 1 ? "\\Software\\Varnel v.K7\\" : "\\Software\\", suite);
    EXPECT_EQ(install,
              TSysBackupAndRestore::ReadRegistryValue(GetCheieRegistriWNE(), "InstallFolder"));
    // A key that does not exist reads as an empty string, and the next check makes sure that
    // asking for it did not create it.
    EXPECT_EQ("", TSysBackupAndRestore::ReadRegistryValue("Nope", "InstallFolder"));
    EXPECT_FALSE(platform::TRegistry().KeyExists(suite + "Nope"));
}

TEST_F(SysBackup, BusyWorkFolderNameIsLeftAlone)
{
    const std::string busy = GetDirectorTemporar() + "SysInfoDir/";
    // Occupies the usual work folder name beforehand, so the backup has to move on to SysInfoDir0,
    // delete only that one afterwards and leave this file in place.
    make_file(busy + "keep.txt");
    TSysBackupAndRestore backup;
    ASSERT_TRUE(backup.Backup(QString::fromStdString(env.root + "out.bak")));
    EXPECT_TRUE(exists(busy + "keep.txt"));
    EXPECT_FALSE(exists(GetDirectorTemporar() + "SysInfoDir0"));
    const std::vector<Entry> entries = read_archive(env.root + "out.zip");
    EXPECT_NE(nullptr, find_entry(entries, "SysInfoDir0/SysInfo.txt"));
    EXPECT_EQ(nullptr, find_entry(entries, "SysInfoDir/SysInfo.txt"));
}

TEST_F(SysBackup, LinksAreNeitherArchivedNorFollowedWhenDeleting)
{
    const std::string outside = env.root + "outside/";
    make_file(outside + "keep.txt");
    const std::string user = GetCaleSetariWNE();
    // Also creates the user settings folder, which the links below need, because symlink makes no
    // parent folders.
    make_file(user + "real.cfg");
    // A link to the root is the hardest case: a walk that followed it would take in the whole file
    // system and come round to this folder again.
    ASSERT_EQ(0, symlink("/", (user + "root").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), (user + "out").c_str()));
    ASSERT_EQ(0, symlink((outside + "keep.txt").c_str(), (user + "file.cfg").c_str()));
    const std::vector<Entry> entries = backup();
    for (const Entry &entry : entries) {
        EXPECT_EQ(std::string::npos, entry.name.find("UserFiles/root")) << entry.name;
        EXPECT_EQ(std::string::npos, entry.name.find("UserFiles/out")) << entry.name;
        EXPECT_EQ(std::string::npos, entry.name.find("UserFiles/file.cfg")) << entry.name;
    }

    // A work folder that holds links loses them, not what they point to.
    const std::string work = env.root + "SysInfoDirX/";
    make_file(work + "sub/a.txt");
    ASSERT_EQ(0, symlink(outside.c_str(), (work + "sub/dir").c_str()));
    ASSERT_EQ(0, symlink((outside + "keep.txt").c_str(), (work + "file").c_str()));
    TSysBackupAndRestore::DeleteFolder(work);
    EXPECT_FALSE(exists(work));
    // Both links lead to this one file, directly or through its folder, so its survival covers
    // both.
    EXPECT_TRUE(exists(outside + "keep.txt"));
}

TEST_F(SysBackup, TesmorPasswordStaysOut)
{
    make_file(GetCaleSetariTesmor() + "settings.ini", "[Update]\nPassword=secret\n");
    make_file(GetDirectorAllUser() + "other.ini", "x");
    // The contents are searched as well as the names, so the password would be noticed even if it
    // were copied into a file called something else.
    for (const Entry &entry : backup()) {
        EXPECT_FALSE(ends_with(entry.name, "settings.ini")) << entry.name;
        EXPECT_FALSE(ends_with(entry.name, "other.ini")) << entry.name;
        EXPECT_EQ(std::string::npos, entry.data.find("secret")) << entry.name;
    }
}

TEST_F(SysBackup, FailedArchiveLeavesNothing)
{
    TSysBackupAndRestore backup;
    // The target's folder does not exist, so the archive cannot be written there, and the backup
    // must not create the folder to get round that.
    const std::string target = env.root + "missing/out.bak";
    EXPECT_FALSE(backup.Backup(QString::fromStdString(target)));
    EXPECT_FALSE(backup.LastError().isEmpty());
    EXPECT_FALSE(exists(env.root + "missing"));
    EXPECT_FALSE(exists(GetDirectorTemporar() + "SysInfoDir"));

    // An older archive of that name survives a failed write, and no partial file stays.
    const std::string older = env.root + "old/out.zip";
    make_file(older, "older");
    std::string error;
    // The first file exists and the second does not, so the write fails on its input although the
    // target folder is usable.
    EXPECT_FALSE(platform::WriteZipArchive(
        older, {env.root + "install/config.cfg", env.root + "nofile"}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ("older", TrayEnvironment::read(older).toStdString());
    EXPECT_EQ(1u, QDir(QString::fromStdString(env.root + "old")).entryList(QDir::Files).size());
}

TEST_F(SysBackup, RestoreListsEntriesAndExtractsNothing)
{
    backup();
    TSysBackupAndRestore restore;
    ASSERT_TRUE(restore.Restore(QString::fromStdString(env.root + "out.zip")));
    EXPECT_FALSE(restore.RestoreEntries().isEmpty());
    EXPECT_FALSE(exists(GetDirectorTemporar() + "SysInfoDir"));

    // Begins with the signature of a zip entry but has no central directory, so a check of the
    // first bytes alone would accept it.
    make_file(env.root + "broken.zip", "PK\x03\x04 not really");
    EXPECT_FALSE(restore.Restore(QString::fromStdString(env.root + "broken.zip")));
    // The same object listed a good archive just before, so this shows that a failed restore drops
    // the earlier list.
    EXPECT_TRUE(restore.RestoreEntries().isEmpty());
    EXPECT_FALSE(restore.LastError().isEmpty());
}

TEST(SysInfo, LinesInOrderAndLocales)
{
    TrayEnvironment env;
    // LC_ALL overrides the other locale variables, so it is emptied to let LC_TIME decide the
    // format (UK) and LANG the system locale (USA).
    env.set("LC_ALL", "");
    env.set("LANG", "en_US.UTF-8");
    env.set("LC_TIME", "en_GB.UTF-8");
    const std::string text = TSysBackupAndRestore::SystemInfoText();
    size_t last = 0;
    for (const char *line :
         {"CPU name = ", "\nUsable memory (RAM) = ", " GB\nAvailable memory (RAM) = ",
          " GB\nFormat = English (UK)\nLanguage for non-Unicode programs (system "
          "locale) = English (USA)\nNetwork user name = ",
          "\nNetwork computer name = "}) {
        // Searching from the previous match enforces the order. The pieces include the end of the
        // line before, which ties the GB unit to its line.
        const size_t at = text.find(line, last);
        ASSERT_NE(std::string::npos, at) << line << "\n" << text;
        last = at;
    }
    EXPECT_EQ(std::string::npos, text.find("edtition"));
    EXPECT_NE("CPU name = \n", text.substr(0, text.find('\n') + 1));
}

TEST(SysInfo, LanguageTable)
{
    // A Windows language number holds the primary language in its low 10 bits and the sublanguage
    // above them: 1033 is 9 and 1, 2057 is 9 and 2. An empty name means the pair is unknown, while
    // 88 gives the same name with either sublanguage.
    struct Case {
        int primary, sub;
        const char *name;
    } cases[] = {
        {1033 & 0x3FF, 1033 >> 10, "English (USA)"},
        {2057 & 0x3FF, 2057 >> 10, "English (UK)"},
        {9, 14, ""},
        {88, 0, "Manipuri"},
        {88, 9, "Manipuri"},
        {141, 1, ""},
        {0, 5, "Language neutral"},
        {127, 0, "Language invariant"},
        {21, 1, ""},
        {140, 1, "Dari (Afghanistan)"},
        {120, 1, "Yi (PRC))"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.name), LanguageNameOf(c.primary, c.sub))
            << c.primary << "/" << c.sub;
    }
    struct Locale {
        const char *locale;
        const char *name;
    } locales[] = {
        {"C", "Language invariant"},
        {"POSIX", "Language invariant"},
        {"", "Language invariant"},
        {"de_AT.UTF-8", "German (Austrian)"},
        {"fr_CA@euro", "French (Canadian)"},
        {"ro_RO.UTF-8", "Romanian (Romania)"},
        {"en_XX", ""},
        {"xx_YY", ""},
        {"en", "English (USA)"},
    };
    for (const Locale &l : locales) {
        // Goes through both steps: "de_AT.UTF-8" loses its encoding, becomes a number pair and
        // then "German (Austrian)". An unknown country gives an empty name, but a language without
        // a country, "en", gets a default one.
        const std::pair<int, int> id = LanguageIdOfLocale(l.locale);
        EXPECT_EQ(QString::fromLatin1(l.name), LanguageNameOf(id.first, id.second)) << l.locale;
    }
}

TEST(SysInfo, PathSteps)
{
    EXPECT_TRUE(TSysBackupAndRestore::IsTempFolder("/tmp/u/SysInfoDir3/"));
    EXPECT_TRUE(TSysBackupAndRestore::IsTempFolder("/tmp/SysInfoDir/x/"));
    EXPECT_FALSE(TSysBackupAndRestore::IsTempFolder("/tmp/sysinfodir/"));
    // Without a slash after the name the path is not taken for a work folder, even though the name
    // itself fits.
    EXPECT_FALSE(TSysBackupAndRestore::IsTempFolder("/tmp/x/SysInfoDir"));
    EXPECT_EQ("b/c", TSysBackupAndRestore::RelativePath("/a/", "/a/b/c"));
    // A path outside the base comes back whole.
    EXPECT_EQ("/x/b", TSysBackupAndRestore::RelativePath("/a/", "/x/b"));
    // An empty name is a refusal, given here for a path that climbs with "..", and below for one
    // that is not absolute. Doubled slashes are merely collapsed.
    EXPECT_EQ("", platform::ZipEntryName("/a/../b"));
    EXPECT_EQ("a/b", platform::ZipEntryName("//a//b"));
    EXPECT_EQ("", platform::ZipEntryName("a/b"));
}

} // namespace
