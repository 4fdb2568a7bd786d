/*
 * Tests where settings files are looked for, using temporary folders in place of the user's
 * application data folder and the system folder. Environment variables choose the base folder, a
 * brand number chooses the folder names below it, and a search then prefers the user's file to the
 * one in the system folder. Further tests cover the private temporary folder, the export file
 * names that depend on a switch in the shared settings record, and the ordered list of existing
 * files. ScopedEnv and the fixture put the environment and the system folder override back, so a
 * test must create its variables before it asks for a path.
 */
#include "platform_paths.h"
#include "setari_generale.h"
#include "settings_locations.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears an environment variable for the scope, restoring what was there.
class ScopedEnv {
public:
    // The name is kept as a pointer and used again in the destructor, so it must outlive the
    // object; the callers pass literals. The old value is copied, because setenv may change or
    // free the storage that getenv returned.
    ScopedEnv(const char *name, const char *value) : name(name)
    {
        const char *old = getenv(name);
        had = old != nullptr;
        if (had) {
            before = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // A variable that was not set is removed again instead of being set to an empty text, since
    // the two are different states for code that tests getenv for null.
    ~ScopedEnv()
    {
        if (had) {
            setenv(name, before.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    const char *name;
    bool had;
    std::string before;
};

// Gives each test two folders of its own: app_data, which the tests place in the environment, and
// system, which stands in for the system folder. Both are deleted with the fixture object, after
// TearDown has already lifted the override.
class SettingsLocations : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app_data.isValid());
        ASSERT_TRUE(system.isValid());
        platform::SetSystemFolderForTests(system.path().toStdString());
    }
    void TearDown() override { platform::SetSystemFolderForTests(""); }

    // Makes a file with one byte in it; the stream closes at the end of the statement, so the file
    // exists when the next line runs. The folder must already be there.
    static void touch(const std::string &path)
    {
        std::ofstream(path) << "x";
    }

    QTemporaryDir app_data;
    QTemporaryDir system;
};

TEST_F(SettingsLocations, FoldersOfBrandThirteen)
{
    // The value ends in '/', and no second one is added to it: GetDirectorAllUser returns it as it
    // stands.
    std::string t = app_data.path().toStdString() + "/";
    ScopedEnv appdata("APPDATA", t.c_str());
    EXPECT_EQ(GetDirectorAllUser(), t);
    // Brand 13 has no company folder, so its empty name leaves two slashes in a row. These checks
    // compare text, so the doubled slash and the blanks before a slash are part of what must stay
    // the same.
    EXPECT_EQ(GetCaleSetariComune(13), t + "/");
    EXPECT_EQ(GetCaleSetariTesmor(13), t + "/Tesmor/");
    // These five products share a name of one blank and therefore one folder. The list of settings
    // files has to cope with that, as the last test shows.
    for (const std::string &product :
         {GetCaleSetariWPE(13), GetCaleSetariWCP(13), GetCaleSetariWNE(13), GetCaleSetariWPD(13),
          GetCaleSetariLN(13)}) {
        EXPECT_EQ(product, t + "/ /");
    }
    EXPECT_EQ(GetCaleSetariWCC(13), t + "/VarnelCutCollect /");
    EXPECT_EQ(GetCaleSetariWLS(13), t + "/Pelvorn /");
    EXPECT_EQ(GetCaleSetariWRP(13), t + "/VarnelDravesto /");
    EXPECT_EQ(GetCaleSetariMTMServer(13), t + "//");
    std::string path;
    // False means that no such file exists, yet path is still filled with the place where the
    // product's own file would be.
    EXPECT_FALSE(GetCaleFisierSetariWPE(path, 13));
    EXPECT_EQ(path, t + "/ /.cfg");
}

TEST_F(SettingsLocations, FoldersOfTheMaker)
{
    std::string t = app_data.path().toStdString();
    ScopedEnv appdata("APPDATA", t.c_str()); // no trailing '/': one is added
    // Brand 1 has a company folder, and the product folders lie inside it, some with a version in
    // their names.
    EXPECT_EQ(GetCaleSetariComune(1), t + "/Varnel/");
    EXPECT_EQ(GetCaleSetariWPE(1), t + "/Varnel/Varnel PatternDesign v.K7/");
    EXPECT_EQ(GetCaleSetariWLS(1), t + "/Varnel/Varnel Pelvorn v.K7/");
    EXPECT_EQ(GetCaleSetariMTMServer(1), t + "/Varnel/Varnel MTM Server/");
    EXPECT_EQ(GetCaleSetariTesmor(1), t + "/Varnel/Tesmor/");
    // Without an argument the brand in force is used, so the expected value is asked for as well
    // and not written out.
    EXPECT_EQ(GetCaleSetariTesmor(), GetCaleSetariTesmor(BrandSpace()));
}

TEST_F(SettingsLocations, ApplicationDataFallBacks)
{
    std::string x = app_data.path().toStdString();
    {
        // The order of the sources is APPDATA, then XDG_CONFIG_HOME, then .config under HOME, then
        // the system folder. Each block switches off the earlier ones to reach the next.
        ScopedEnv appdata("APPDATA", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", x.c_str());
        EXPECT_EQ(GetDirectorAllUser(), x + "/");
        EXPECT_EQ(GetCaleSetariComune(13), x + "//");
    }
    {
        // A relative path is passed over as if the variable were not set, so the search goes on to
        // HOME.
        ScopedEnv appdata("APPDATA", "relative/folder");
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", x.c_str());
        EXPECT_EQ(GetDirectorAllUser(), x + "/.config/");
    }
    {
        ScopedEnv appdata("APPDATA", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(GetDirectorAllUser(), GetDirectorSistem());
        EXPECT_EQ(GetDirectorSistem(), system.path().toStdString() + "/");
    }
}

TEST_F(SettingsLocations, SettingsFileSearch)
{
    std::string t = app_data.path().toStdString() + "/";
    ScopedEnv appdata("APPDATA", t.c_str());
    std::string folder = GetCaleSetariWCC(13);
    // The folder name ends in '/', which is cut off for mkdir. One call is enough because the
    // parent is the temporary folder itself.
    ASSERT_EQ(mkdir(folder.substr(0, folder.size() - 1).c_str(), 0700), 0);
    std::string own = folder + "VarnelCutCollect.cfg";
    std::string in_system = GetDirectorSistem() + "VarnelCutCollect.cfg";

    // The text is overwritten even when nothing is found: path then names the user's own file, the
    // first place searched.
    std::string path = "unchanged";
    EXPECT_FALSE(GetCaleFisierSetariWCC(path, 13));
    EXPECT_EQ(path, own);

    // The files are added from the weaker place to the stronger one: first the system copy alone
    // is found, then the user's own file takes its place while the system copy is still there.
    touch(in_system);
    EXPECT_TRUE(GetCaleFisierSetariWCC(path, 13));
    EXPECT_EQ(path, in_system);

    touch(own);
    EXPECT_TRUE(GetCaleFisierSetariWCC(path, 13));
    EXPECT_EQ(path, own);

    // A folder of the file's name is no settings file.
    std::string named = GetCaleSetariWLS(13);
    ASSERT_EQ(mkdir(named.substr(0, named.size() - 1).c_str(), 0700), 0);
    ASSERT_EQ(mkdir((named + "scanner.cfg").c_str(), 0700), 0);
    EXPECT_FALSE(GetCaleFisierSetariWLS(path, "scanner", 13));
    EXPECT_EQ(path, named + "scanner.cfg");
}

TEST_F(SettingsLocations, TemporaryFolderIsPrivate)
{
    std::string base = app_data.path().toStdString();
    // The effective user id in the name keeps the folders of different users apart inside one
    // shared base folder.
    std::string name = "varnel-" + std::to_string((unsigned)geteuid());
    ScopedEnv temp("TEMP", base.c_str());
    std::string folder = GetDirectorTemporar();
    ASSERT_EQ(folder, base + "/" + name + "/");
    struct stat st;
    // lstat looks at the name itself, so a link would be reported as a link and its own mode
    // compared, not that of the folder it leads to.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // TMPDIR when TEMP is not set; a link or an open folder at the name is refused.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    std::string other_base = other.path().toStdString();
    // This hides TEMP a second time within the test. Destruction runs in reverse order, so this
    // object puts back the base folder and the earlier one then restores the value from before the
    // test.
    ScopedEnv no_temp("TEMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", other_base.c_str());
    // The link leads to a folder that was accepted a moment ago, so the refusal can come from
    // nothing but the link.
    ASSERT_EQ(symlink(folder.c_str(), (other_base + "/" + name).c_str()), 0);
    EXPECT_EQ(GetDirectorTemporar(), "");
    ASSERT_EQ(unlink((other_base + "/" + name).c_str()), 0);
    ASSERT_EQ(mkdir((other_base + "/" + name).c_str(), 0700), 0);
    // The mode is set by chmod because the umask would take bits away from the one given to mkdir.
    ASSERT_EQ(chmod((other_base + "/" + name).c_str(), 0777), 0);
    EXPECT_EQ(GetDirectorTemporar(), "");
    // The same folder is accepted once its mode is 0700 again, which shows that an existing
    // private folder is reused.
    ASSERT_EQ(chmod((other_base + "/" + name).c_str(), 0700), 0);
    EXPECT_EQ(GetDirectorTemporar(), other_base + "/" + name + "/");
}

TEST_F(SettingsLocations, ExportSettingsFollowThePrefixSwitch)
{
    std::string t = app_data.path().toStdString();
    ScopedEnv appdata("APPDATA", t.c_str());
    const std::string common = GetCaleSetariComune(1);
    ASSERT_EQ(mkdir(common.substr(0, common.size() - 1).c_str(), 0700), 0);
    // A switch of 0 gives the names with the PE prefix; any other value tried, the negative one
    // included, gives the names without it.
    struct Case {
        int32_t switchValue;
        const char *cut, *plt;
    } cases[] = {{0, "PECutExportSettings.cfg", "PEPltExportSettings.cfg"},
                 {1, "CutExportSettings.cfg", "PltExportSettings.cfg"},
                 {-3, "CutExportSettings.cfg", "PltExportSettings.cfg"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.switchValue);
        SetariVarnel()->NumeExportFaraPrefix = c.switchValue;
        std::string cut, plt;
        EXPECT_FALSE(GetCaleFisierSetariExportCUT(cut, 1));
        EXPECT_FALSE(GetCaleFisierSetariExportPLT(plt, 1));
        EXPECT_EQ(cut, common + c.cut);
        EXPECT_EQ(plt, common + c.plt);
        // The system folder's copy, then the common folder's, which wins.
        touch(GetDirectorSistem() + c.cut);
        EXPECT_TRUE(GetCaleFisierSetariExportCUT(cut, 1));
        EXPECT_EQ(cut, GetDirectorSistem() + c.cut);
        touch(common + c.cut);
        EXPECT_TRUE(GetCaleFisierSetariExportCUT(cut, 1));
        EXPECT_EQ(cut, common + c.cut);
        // Both copies go, since the next case expects to find nothing at first, and the last two
        // cases use the same names.
        unlink((common + c.cut).c_str());
        unlink((GetDirectorSistem() + c.cut).c_str());
    }
    touch(common + "PECutExportSettings.cfg");
    // Drops the record with the switch left at -3. The searches below take the prefix as an
    // argument, where true means with PE, the reverse of the switch; false still gives the plain
    // name although a new record would ask for the prefix.
    DeleteSetariVarnel();
    std::string path;
    EXPECT_TRUE(CautaFisierSetariExportCUT(path, true, 1));
    EXPECT_EQ(path, common + "PECutExportSettings.cfg");
    EXPECT_FALSE(CautaFisierSetariExportPLT(path, false, 1));
    EXPECT_EQ(path, common + "PltExportSettings.cfg");
}

TEST_F(SettingsLocations, ListOfSettingsFiles)
{
    std::string t = app_data.path().toStdString();
    ScopedEnv appdata("APPDATA", t.c_str());
    // Unlike mkdir, mkpath also creates missing parents and accepts a folder that already exists,
    // which happens here because several files share one.
    auto make_folder = [](const std::string &folder) {
        QDir().mkpath(QString::fromStdString(folder));
    };
    const std::string common = GetCaleSetariComune(1);
    // The order is part of the contract: the cut exports, the plot exports, then the products,
    // with the prefixed export name before the plain one. The indexes 1 and 6 used below count in
    // this list.
    const std::vector<std::string> all = {
        common + "PECutExportSettings.cfg",
        common + "CutExportSettings.cfg",
        common + "PEPltExportSettings.cfg",
        common + "PltExportSettings.cfg",
        GetCaleSetariWPE(1) + GetNumeProdusWPE(1) + ".cfg",
        GetCaleSetariWCP(1) + GetNumeProdusWCP(1) + ".cfg",
        GetCaleSetariWNE(1) + GetNumeProdusWNE(1) + ".cfg",
        GetCaleSetariWPD(1) + GetNumeProdusWPD(1) + ".cfg",
        GetCaleSetariLN(1) + GetNumeProdusLN(1) + ".cfg",
        GetCaleSetariWCC(1) + GetNumeProdusWCC(1) + ".cfg"};
    EXPECT_TRUE(GetListaFisiereSetari(1).empty());
    for (const std::string &file : all) {
        make_folder(file.substr(0, file.rfind('/')));
        touch(file);
    }
    EXPECT_EQ(GetListaFisiereSetari(1), all);

    // A file only in the system folder is listed there, in its own place.
    ASSERT_EQ(unlink(all[6].c_str()), 0);
    ASSERT_EQ(unlink(all[1].c_str()), 0);
    const std::string nesting = GetDirectorSistem() + GetNumeProdusWNE(1) + ".cfg";
    touch(nesting);
    std::vector<std::string> expected = all;
    // The entry is replaced before the erase, because removing element 1 moves all later ones down
    // by one and the nesting file would then stand at 5.
    expected[6] = nesting;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(GetListaFisiereSetari(1), expected);

    // Brand 13's five unnamed products share one file: it is listed once, after the exports.
    std::string blank = GetCaleSetariWPE(13);
    make_folder(GetCaleSetariComune(13));
    make_folder(blank);
    make_folder(GetCaleSetariWCC(13));
    touch(blank + ".cfg");
    touch(GetCaleSetariComune(13) + "PltExportSettings.cfg");
    touch(GetCaleSetariWCC(13) + "VarnelCutCollect.cfg");
    // The nesting file still in the system folder bears brand 1's product name, so it does not
    // turn up in this list.
    const std::vector<std::string> thirteen = GetListaFisiereSetari(13);
    EXPECT_EQ(thirteen, (std::vector<std::string>{GetCaleSetariComune(13) + "PltExportSettings.cfg",
                                                  blank + ".cfg",
                                                  GetCaleSetariWCC(13) + "VarnelCutCollect.cfg"}));
    EXPECT_EQ(std::set<std::string>(thirteen.begin(), thirteen.end()).size(), thirteen.size());
}

} // namespace
