#include "platform_paths.h"
#include "settings_locations.h"

#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets or clears an environment variable for the scope, restoring what was there.
class ScopedEnv {
public:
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

class SettingsLocations : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app_data.isValid());
        ASSERT_TRUE(system.isValid());
        platform::SetSystemFolderForTests(system.path().toStdString());
    }
    void TearDown() override { platform::SetSystemFolderForTests(""); }

    static void touch(const std::string &path)
    {
        std::ofstream(path) << "x";
    }

    QTemporaryDir app_data;
    QTemporaryDir system;
};

TEST_F(SettingsLocations, FoldersOfBrandThirteen)
{
    std::string t = app_data.path().toStdString() + "/";
    ScopedEnv appdata("APPDATA", t.c_str());
    EXPECT_EQ(GetDirectorAllUser(), t);
    EXPECT_EQ(GetCaleSetariComune(13), t + "/");
    EXPECT_EQ(GetCaleSetariTesmor(13), t + "/Tesmor/");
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
    EXPECT_FALSE(GetCaleFisierSetariWPE(path, 13));
    EXPECT_EQ(path, t + "/ /.cfg");
}

TEST_F(SettingsLocations, FoldersOfTheMaker)
{
    std::string t = app_data.path().toStdString();
    ScopedEnv appdata("APPDATA", t.c_str()); // no trailing '/': one is added
    EXPECT_EQ(GetCaleSetariComune(1), t + "/Varnel/");
    EXPECT_EQ(GetCaleSetariWPE(1), t + "/Varnel/Varnel PatternDesign v.K7/");
    EXPECT_EQ(GetCaleSetariWLS(1), t + "/Varnel/Varnel Pelvorn v.K7/");
    EXPECT_EQ(GetCaleSetariMTMServer(1), t + "/Varnel/Varnel MTM Server/");
    EXPECT_EQ(GetCaleSetariTesmor(1), t + "/Varnel/Tesmor/");
    EXPECT_EQ(GetCaleSetariTesmor(), GetCaleSetariTesmor(BrandSpace()));
}

TEST_F(SettingsLocations, ApplicationDataFallBacks)
{
    std::string x = app_data.path().toStdString();
    {
        ScopedEnv appdata("APPDATA", nullptr);
        ScopedEnv config("XDG_CONFIG_HOME", x.c_str());
        EXPECT_EQ(GetDirectorAllUser(), x + "/");
        EXPECT_EQ(GetCaleSetariComune(13), x + "//");
    }
    {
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
    ASSERT_EQ(mkdir(folder.substr(0, folder.size() - 1).c_str(), 0700), 0);
    std::string own = folder + "VarnelCutCollect.cfg";
    std::string in_system = GetDirectorSistem() + "VarnelCutCollect.cfg";

    std::string path = "unchanged";
    EXPECT_FALSE(GetCaleFisierSetariWCC(path, 13));
    EXPECT_EQ(path, own);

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
    std::string name = "varnel-" + std::to_string((unsigned)geteuid());
    ScopedEnv temp("TEMP", base.c_str());
    std::string folder = GetDirectorTemporar();
    ASSERT_EQ(folder, base + "/" + name + "/");
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // TMPDIR when TEMP is not set; a link or an open folder at the name is refused.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    std::string other_base = other.path().toStdString();
    ScopedEnv no_temp("TEMP", nullptr);
    ScopedEnv tmpdir("TMPDIR", other_base.c_str());
    ASSERT_EQ(symlink(folder.c_str(), (other_base + "/" + name).c_str()), 0);
    EXPECT_EQ(GetDirectorTemporar(), "");
    ASSERT_EQ(unlink((other_base + "/" + name).c_str()), 0);
    ASSERT_EQ(mkdir((other_base + "/" + name).c_str(), 0700), 0);
    ASSERT_EQ(chmod((other_base + "/" + name).c_str(), 0777), 0);
    EXPECT_EQ(GetDirectorTemporar(), "");
    ASSERT_EQ(chmod((other_base + "/" + name).c_str(), 0700), 0);
    EXPECT_EQ(GetDirectorTemporar(), other_base + "/" + name + "/");
}

} // namespace
