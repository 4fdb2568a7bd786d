/*
 * Checks the steps taken at start-up: comparing version dates, answering another copy by its
 * version pair, recording the install folder and version in the registry, and writing the desktop
 * autostart entry. The first two are plain functions run through tables; the others work on the
 * test environment and are read back from its registry and files. A stored version is replaced
 * when it is older or blank and kept when it is newer or cannot be read as a date.
 */
#include "MainForm.h"
#include "autostart.h"
#include "brand.h"
#include "platform_paths.h"
#include "registry.h"
#include "sysutils.h"
#include "tray_test_env.h"

#include <gtest/gtest.h>

namespace {

using tray_test::TrayEnvironment;

TEST(TesmorStartup, IsOlderDate)
{
    struct Case {
        const char *stored, *reference;
        int expected; // 1 older, 0 not, -1 refused
    };
    // Day and month may have one or two digits and blanks may surround the date, but the year
    // needs four digits. The day has to exist: 29 February passes in a leap year and is refused in
    // another. Equal dates are not older.
    const Case cases[] = {
        {"01.01.2014", "04.03.2013", 0},   {"28.02.2013", "04.03.2013", 1},
        {"04.03.2013", "04.03.2013", 0},   {"1.2.2013", "04.03.2013", 1},
        {" 3.3.2013 ", "04.03.2013", 1},   {"29.02.2012", "04.03.2013", 1},
        {"29.02.2013", "04.03.2013", -1},  {"2013-03-04", "04.03.2013", -1},
        {"04.03.13", "04.03.2013", -1},    {"", "04.03.2013", -1},
        {"04/03/2013", "04.03.2013", -1},  {"004.03.2013", "04.03.2013", -1},
        {"31.04.2013", "04.03.2013", -1},  {"04.03.2013x", "04.03.2013", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        // Text that is no date throws instead of returning false, so a caller has to be ready for
        // the exception.
        if (c.expected < 0) {
            EXPECT_THROW(IsOlderDate(QString::fromLatin1(c.stored), QString::fromLatin1(c.reference)),
                         platform::EConvertError);
        } else {
            EXPECT_EQ(IsOlderDate(QString::fromLatin1(c.stored), QString::fromLatin1(c.reference)),
                      c.expected == 1);
        }
    }
}

TEST(TesmorStartup, HandOffAnswerGivesWayOnlyToANewerPair)
{
    // The pair is compared as major * 65536 + minor. 23 and 29 give 1507357, the highest value
    // answered with 1. 23 and 30 give 1507358, answered with 0, and so does a major of 0 with that
    // whole number as its minor part.
    EXPECT_EQ(HandOffAnswer(23, 29), 1u);
    EXPECT_EQ(HandOffAnswer(23, 30), 0u);
    EXPECT_EQ(HandOffAnswer(22, 65535), 1u);
    EXPECT_EQ(HandOffAnswer(23, 28), 1u);
    EXPECT_EQ(HandOffAnswer(24, 0), 0u);
    // The pair is packed as the running copy packs it, the minor part unmasked.
    EXPECT_EQ(HandOffAnswer(0, 1507358), 0u);
}

class TesmorInstallInfo : public testing::Test {
protected:
    // Brand 13 keeps its values directly in the root path; the others use a subkey below theirs.
    std::string key() const
    {
        return GetCaleRegistriSuita() + (BrandSpace() == 13 ? "" : "Tesmor");
    }
    void seedVersion(const std::string &version)
    {
        platform::TRegistry r;
        ASSERT_TRUE(r.OpenKey(key(), true));
        ASSERT_TRUE(r.WriteString("Version", version));
    }
    // The marker text tells a missing key from a value that is missing or empty.
    std::string readValue(const std::string &name)
    {
        platform::TRegistry r;
        return r.OpenKey(key(), false) ? r.ReadString(name) : std::string("<no key>");
    }

    TrayEnvironment env;
};

TEST_F(TesmorInstallInfo, FreshAndStoredVersions)
{
    const QString program = QString::fromStdString(env.root + "program/Tesmor");
    WriteInstallInfo(program);
    // The folder is the program's path up to the last slash, with the slash kept.
    EXPECT_EQ(readValue("InstallFolder"), env.root + "program/");
    EXPECT_EQ(readValue("Version"), "04.03.2013");
    if (BrandSpace() == 13) {
        EXPECT_EQ(key(), "\\Software\\");
    }

    struct Case {
        const char *stored, *after;
    };
    // In order: newer is kept, older is replaced, empty and blank count as no version and are
    // replaced, and an unreadable date is left as it stands.
    const Case cases[] = {{"01.01.2014", "01.01.2014"},
                          {"28.02.2013", "04.03.2013"},
                          {"", "04.03.2013"},
                          {"  ", "04.03.2013"},
                          {"2013-03-04", "2013-03-04"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        seedVersion(c.stored);
        {
            // Removes the folder written by the previous call, so the check below proves that this
            // call wrote it again, whatever became of the version.
            platform::TRegistry r;
            ASSERT_TRUE(r.OpenKey(key(), true));
            r.DeleteValue("InstallFolder");
        }
        WriteInstallInfo(program);
        EXPECT_EQ(readValue("Version"), c.after);
        EXPECT_EQ(readValue("InstallFolder"), env.root + "program/");
    }
}

class TesmorAutostart : public testing::Test {
protected:
    TrayEnvironment env;
};

TEST_F(TesmorAutostart, EntryQuotesThePathAndTheGuardSkipsIt)
{
    const std::string program = env.root + "program/my folder/Tesmor";
    TTesmorSettings settings;
    RegisterAutostart(settings, QString::fromStdString(program));
    const QByteArray entry = TrayEnvironment::read(env.root + "config/autostart/Tesmor.desktop");
    // The newlines on both sides make this match the whole line, so nothing may follow the closing
    // quote.
    EXPECT_TRUE(entry.contains("\nExec=\"" + QByteArray::fromStdString(program) + "\"\n"))
        << entry.toStdString();
    EXPECT_TRUE(settings.reg_protection);

    // An old entry is replaced, not appended to.
    TrayEnvironment::write(env.root + "config/autostart/Tesmor.desktop", "old");
    RegisterAutostart(settings, QString::fromStdString(program));
    EXPECT_TRUE(TrayEnvironment::read(env.root + "config/autostart/Tesmor.desktop")
                    .startsWith("[Desktop Entry]"));

    QFile::remove(QString::fromStdString(env.root + "config/autostart/Tesmor.desktop"));
    // With this flag off no entry is written. The file was removed just before, because the one
    // from the earlier call would still be found.
    settings.reg_protection = false;
    RegisterAutostart(settings, QString::fromStdString(program));
    EXPECT_FALSE(platform::AutostartEntryExists("Tesmor"));
}

TEST(DesktopExec, QuotingTable)
{
    // Two layers of escaping apply. Inside the quotes, a quote, dollar sign or backtick gets a
    // backslash, and the desktop file format needs that backslash doubled, which makes two. A
    // backslash in the path thus becomes four. A percent sign is doubled because a single one
    // starts a field code.
    EXPECT_EQ(platform::DesktopExecArgument("/a b/T"), "\"/a b/T\"");
    EXPECT_EQ(platform::DesktopExecArgument("/a\"$`/T"), "\"/a\\\\\"\\\\$\\\\`/T\"");
    EXPECT_EQ(platform::DesktopExecArgument("/a\\b%/T"), "\"/a\\\\\\\\b%%/T\"");
}

} // namespace
