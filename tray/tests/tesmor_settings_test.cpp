/*
 * Checks how the program's settings travel between an object and an INI file. A new object holds
 * the brand's defaults, Load lays the values it finds over them, and Save writes the per-user
 * file, but only for brands whose settings are enabled. Load prefers that file and falls back on
 * settings.ini beside the program, so the tests point the program's path into their temporary
 * folder.
 */
#include "TesmorSettings.h"
#include "brand.h"
#include "platform_paths.h"
#include "settings_locations.h"
#include "tray_test_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using tray_test::TrayEnvironment;

class TesmorSettingsFile : public testing::Test {
protected:
    void SetUp() override { platform::SetProgramPathForTests(env.root + "program/Tesmor"); }
    // The program path is shared by the whole process, so it is cleared to keep one test's folder
    // from reaching the next.
    void TearDown() override { platform::SetProgramPathForTests(""); }

    std::string userFile() const { return TTesmorSettings::FilePath().toStdString(); }
    // Writes the file directly instead of through Save, so loading can be tested for brands where
    // Save writes nothing.
    void seedUserFile(const QByteArray &text)
    {
        QDir().mkpath(QString::fromStdString(GetCaleSetariTesmor()));
        TrayEnvironment::write(userFile(), text);
    }

    TrayEnvironment env;
};

TEST_F(TesmorSettingsFile, DefaultsAndBrandSwitch)
{
    const TTesmorSettings s;
    EXPECT_TRUE(s.notify_updates && s.notify_documents && s.notify_time && s.reg_protection);
    EXPECT_EQ(s.last_lang, QStringLiteral("All"));
    EXPECT_EQ(s.user, BrandSpace() == 15 ? QStringLiteral("varnel")
                                         : QStringLiteral("update-service@maker.example"));
    EXPECT_FALSE(s.pass.isEmpty());
    const unsigned brand = BrandSpace();
    EXPECT_EQ(TTesmorSettings::SettingsEnabled(), brand != 8 && brand != 12 && brand != 13);
}

// What Load makes of a seeded file, starting from the defaults.
TEST_F(TesmorSettingsFile, LoadTable)
{
    // The rows show that section and key names ignore case, blanks and carriage returns are
    // trimmed, and other sections are skipped. A 2 counts as on, "abc" leaves the flag on, and an
    // empty last_lang replaces "All".
    struct Case {
        const char *file;
        bool notify_updates, notify_documents, reg_protection;
        const char *last_lang;
    };
    const Case cases[] = {
        {"[Main]\nnotify_updates=0\n", false, true, true, "All"},
        {"[Main]\nnotify_updates=2\nreg_protection=0\n", true, true, false, "All"},
        {"[Main]\nnotify_updates=abc\nnotify_documents= 0 \n", true, false, true, "All"},
        {"[MAIN]\r\nNOTIFY_UPDATES=0\r\nLast_Lang = Deutsch \r\n", false, true, true, "Deutsch"},
        {"; comment\n[Other]\nnotify_updates=0\n[Main]\nlast_lang=\n", true, true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        seedUserFile(c.file);
        TTesmorSettings s;
        // The default host is noted before loading: no row has an [Update] section, so it must
        // come through unchanged.
        const QString host = s.host;
        s.Load();
        EXPECT_EQ(s.notify_updates, c.notify_updates);
        EXPECT_EQ(s.notify_documents, c.notify_documents);
        EXPECT_TRUE(s.notify_time);
        EXPECT_EQ(s.reg_protection, c.reg_protection);
        EXPECT_EQ(s.last_lang, QString::fromUtf8(c.last_lang));
        EXPECT_EQ(s.host, host);
    }
}

TEST_F(TesmorSettingsFile, SaveWritesThePerUserFileOnlyWhereEnabled)
{
    TTesmorSettings s;
    s.notify_time = false;
    // The semicolon and the second equals sign would cut the password short if the reader took
    // them for a comment or a separator.
    s.pass = QStringLiteral("a;b,c=d");
    s.Save();
    if (!TTesmorSettings::SettingsEnabled()) {
        EXPECT_FALSE(platform::FileExists(userFile()));
        return;
    }
    const QByteArray text = TrayEnvironment::read(userFile());
    const QByteArray expected = "[Main]\nnotify_updates=1\nnotify_documents=1\nnotify_time=0\n"
                                "reg_protection=1\nlast_lang=All\n[Update]\nhost=" +
                                s.host.toUtf8() + "\nuser=" + s.user.toUtf8() +
                                "\npass=a;b,c=d\n";
    EXPECT_EQ(text, expected);
    struct stat st;
    ASSERT_EQ(stat(userFile().c_str(), &st), 0);
    // The file holds the password in plain text, so only its owner may read or write it, and the
    // folder gives no rights to others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(GetCaleSetariTesmor().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    TTesmorSettings back;
    back.Load();
    EXPECT_EQ(back.pass, QStringLiteral("a;b,c=d"));
    EXPECT_FALSE(back.notify_time);
}

TEST_F(TesmorSettingsFile, FileBesideTheProgramIsReadUntilThePerUserOneExists)
{
    TrayEnvironment::write(platform::ProgramFolder() + "settings.ini",
                           "[Main]\nlast_lang=Romana\n[Update]\nuser=beside\n");
    TTesmorSettings s;
    s.Load();
    EXPECT_EQ(s.last_lang, QStringLiteral("Romana"));
    EXPECT_EQ(s.user, QStringLiteral("beside"));
    s.user = QStringLiteral("mine");
    s.Save();
    TTesmorSettings again;
    again.Load();
    // Where settings are disabled, Save left no per-user file, so the one beside the program is
    // read again and still says "beside".
    EXPECT_EQ(again.user, TTesmorSettings::SettingsEnabled() ? QStringLiteral("mine")
                                                             : QStringLiteral("beside"));
}

} // namespace
