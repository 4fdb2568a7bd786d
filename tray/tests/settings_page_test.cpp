/*
 * Exercises the model behind the settings page without any widget. The tests set a page's index
 * and text fields, call its change handlers as a form would, and then look at the registry, the
 * recorded message boxes and the settings object. Loading fills the fields from the registry, a
 * change handler stores its own value at once, and saving writes the page back, so the store is
 * checked after each of these stages. The remembered selections are shared by all pages, so they
 * are reset around each test.
 */
#include "RegistrySettings.h"
#include "SettingsPage.h"
#include "TesmorSettings.h"
#include "brand.h"
#include "message_box.h"
#include "registry.h"
#include "sysutils.h"
#include "tray_test_env.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{

const char RestartText[] =
    "Other applications must be restarted for the new settings to take effect.";

class SettingsPageModel : public testing::Test
{
  protected:
    void SetUp() override
    {
        TSettingsPage::ResetRememberedSelections();
        // One slot for each language number from 0 to 23. The three switched on are listed by the
        // page as Romanian, English and Deutsch.
        switches.ActiveLanguages.assign(24, false);
        for (int language : {0, 1, 7}) {
            switches.ActiveLanguages[language] = true;
        }
    }
    void TearDown() override
    {
        TSettingsPage::ResetRememberedSelections();
    }
    QByteArray storeFile() const
    {
        return env.read(platform::RegistryStoreFile(platform::HKEY_CURRENT_USER));
    }
    // Reads the store directly, because a getter's default would hide a value that was never
    // written. INT_MIN stands for nothing read; no test stores it.
    static int stored(const char *name)
    {
        platform::TRegistry reg;
        int32_t value = INT_MIN;
        if (reg.OpenKey(GetCaleRegistriSuita(), false)) {
            reg.ReadInteger(name, value);
        }
        return value;
    }

    // Declared first, so it is built before the members below and destroyed after them.
    tray_test::TrayEnvironment env;
    TSettingsPageSwitches switches;
    TTesmorSettings settings;
    platform::TMessageBoxRecorder boxes;
};

TEST_F(SettingsPageModel, UnitItemsShowStoredValuesAndStoreTheirOwn)
{
    // Each number leads to another outcome: 12 shows as "inch n/4", area 3 as "sqMM", weight 5 as
    // "KG", while specific weight 3 has no item at all.
    SetPieceDimensionMeasureUnit(12);
    SetPieceAreaMeasureUnit(3);
    SetProductWeightMeasureUnit(5);
    SetSpecificWeightMeasureUnit(3);
    SetApplicationReleasePack(0);
    const QByteArray before = storeFile();
    TSettingsPage page(switches);
    page.LoadSettingsPage(settings);
    EXPECT_EQ(before, storeFile()) << "loading writes nothing";
    EXPECT_TRUE(boxes.boxes.empty());

    // value() gives an empty string for an index outside the list, so a wrong index fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(QStringLiteral("inch n/4"),
              TSettingsPage::UnitItems(ubPieceDimension).value(page.UnitIndex[ubPieceDimension]));
    EXPECT_EQ(QStringLiteral("sqMM"),
              TSettingsPage::UnitItems(ubPieceArea).value(page.UnitIndex[ubPieceArea]));
    EXPECT_EQ(QStringLiteral("KG"),
              TSettingsPage::UnitItems(ubProductWeight).value(page.UnitIndex[ubProductWeight]));
    // No item stands for the stored 3, so nothing is selected. Saving relies on this -1 to leave
    // the number alone.
    EXPECT_EQ(-1, page.UnitIndex[ubSpecificWeight]);
    EXPECT_EQ(0, page.ReleasePackIndex);
    EXPECT_EQ(7, TSettingsPage::UnitItems(ubMarkerArea).size());
    EXPECT_EQ(6, TSettingsPage::UnitItems(ubPieceArea).size());

    // An item's position is not the number stored for it: "CM" is item 1 and is stored as 2.
    page.UnitIndex[ubPieceDimension] =
        TSettingsPage::UnitItems(ubPieceDimension).indexOf(QStringLiteral("CM"));
    page.UnitChange(ubPieceDimension);
    EXPECT_EQ(2, stored("PieceDimension_MeasureUnit"));
    // Puts another number there first, so the 0 checked below can only come from the handler.
    SetMarkerAreaMeasureUnit(8);
    page.UnitIndex[ubMarkerArea] = 6; // the empty item
    page.UnitChange(ubMarkerArea);
    EXPECT_EQ(0, stored("MarkerArea_MeasureUnit"));

    // Saving translates the selected items back instead of repeating the numbers loaded: area 3
    // was shown as "sqMM" and returns as 0, weight 5 was shown as "KG" and returns as 1.
    page.SaveSettingsPage(settings);
    EXPECT_EQ(0, stored("PieceArea_MeasureUnit"));
    EXPECT_EQ(1, stored("ProductWeight_MeasureUnit"));
    EXPECT_EQ(3, stored("SpecificWeight_MeasureUnit")) << "per square yard survives a close";
    EXPECT_EQ(0, stored("ApplicationReleasePack"));
    EXPECT_EQ(8, stored("MarkerLength_MeasureUnit")); // the value-missing default, written back

    // A chosen item replaces the stored square-yard unit.
    page.UnitIndex[ubSpecificWeight] = 1;
    page.SaveSettingsPage(settings);
    EXPECT_EQ(1, stored("SpecificWeight_MeasureUnit"));
}

TEST_F(SettingsPageModel, LanguageBoxListsOfferedLanguages)
{
    // A stored language that is not offered falls back to the nearest offered one below it: 5 goes
    // down to 1, which is index 1, and 23 goes down to 7, which is index 2.
    struct Case {
        int stored;
        int index;
    } cases[] = {{7, 2}, {5, 1}, {1, 1}, {0, 0}, {23, 2}};
    for (const Case &c : cases) {
        SetApplicationLanguage(c.stored);
        TSettingsPage page(switches);
        page.FillLanguageBox();
        EXPECT_EQ((QStringList{QStringLiteral("Romanian"), QStringLiteral("English"),
                               QStringLiteral("Deutsch")}),
                  page.LanguageItems);
        EXPECT_EQ(c.index, page.LanguageIndex) << c.stored;
    }
    // The store still holds 23 from the last case, so the box already stands on "Deutsch".
    // Choosing it has to store 7, the language's own number.
    TSettingsPage page(switches);
    page.FillLanguageBox();
    page.LanguageIndex = page.LanguageItems.indexOf(QStringLiteral("Deutsch"));
    page.CBLimbaChange();
    EXPECT_EQ(7, stored("ApplicationLanguage"));

    // Nothing offered below the stored language: the first item. Nothing offered at all: the
    // box is empty and saving stores English.
    switches.ActiveLanguages.assign(24, false);
    switches.ActiveLanguages[9] = true;
    SetApplicationLanguage(2);
    TSettingsPage late(switches);
    late.FillLanguageBox();
    EXPECT_EQ(0, late.LanguageIndex);
    switches.ActiveLanguages.assign(24, false);
    TSettingsPage none(switches);
    none.FillLanguageBox();
    EXPECT_TRUE(none.LanguageItems.isEmpty());
    EXPECT_EQ(-1, none.LanguageIndex);
    none.SaveLanguage();
    EXPECT_EQ(1, stored("ApplicationLanguage"));
}

TEST_F(SettingsPageModel, NoticeOncePerWindowAndOnlyForNewValues)
{
    {
        TSettingsPage page(switches);
        page.LoadSettingsPage(settings);
        page.UnitIndex[ubMarkerLength] = 3;
        page.UnitChange(ubMarkerLength);
        page.UnitIndex[ubMarkerWidth] = 4;
        page.UnitChange(ubMarkerWidth);
        EXPECT_EQ(9, stored("MarkerLength_MeasureUnit"));
        EXPECT_EQ(10, stored("MarkerWidth_MeasureUnit"));
        // Two values were written but one box was shown: RestartNoticeShown holds back the second
        // notice of the same page.
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_EQ(RestartText, boxes.boxes[0].text);
        EXPECT_EQ("Info", boxes.boxes[0].caption);
        EXPECT_TRUE(page.RestartNoticeShown);
    }
    TSettingsPage page(switches);
    page.LoadSettingsPage(settings);
    // The flag belongs to one page, so the new page announces its first change again and the total
    // rises to two.
    EXPECT_FALSE(page.RestartNoticeShown);
    page.ReleasePackIndex = 0;
    page.CBReleasePackChange();
    EXPECT_EQ(0, stored("ApplicationReleasePack"));
    EXPECT_EQ(2u, boxes.boxes.size());

    // The list was dropped down on "MM" (the loaded item); the keyboard moves to "CM" and back
    // without opening it: the change back to the remembered item writes nothing.
    SetPieceDimensionMeasureUnit(0);
    TSettingsPage third(switches);
    third.LoadSettingsPage(settings);
    // Dropping the list down remembers the item shown at that moment. Here it is "MM", so the move
    // to "CM" counts as a change and is stored as 2.
    third.UnitDropDown(ubPieceDimension);
    third.UnitIndex[ubPieceDimension] = 1;
    third.UnitChange(ubPieceDimension);
    EXPECT_EQ(2, stored("PieceDimension_MeasureUnit"));
    // Now "CM" is the remembered item. Selecting it again is no change, so the 9 written in
    // between stays.
    third.UnitDropDown(ubPieceDimension);
    SetPieceDimensionMeasureUnit(9); // another application
    third.UnitIndex[ubPieceDimension] = 1;
    third.UnitChange(ubPieceDimension);
    EXPECT_EQ(9, stored("PieceDimension_MeasureUnit"));
    // Saving takes no account of the remembered item: it writes "CM" as 2 over the other
    // application's 9.
    third.SaveSettingsPage(settings);
    EXPECT_EQ(2, stored("PieceDimension_MeasureUnit"));
}

TEST_F(SettingsPageModel, PrecisionTextsAreReadInTheUserFormat)
{
    // FormatSettings() hands out shared state, so a copy is kept and put back at the end;
    // otherwise later tests would read numbers with a decimal comma.
    const platform::TFormatSettings saved = platform::FormatSettings();
    platform::FormatSettings().DecimalSeparator = ',';
    SetPrecision(4, "CM");
    SetPrecision(5, "MM");
    TSettingsPage page(switches);
    page.LoadSettingsPage(settings);
    // The boxes have a fixed order: 0 is "MM", 1 is "CM", 2 is "M" and 7 is "KG".
    EXPECT_EQ(QStringLiteral("4"), page.PrecisionText[1]);
    EXPECT_EQ(QStringLiteral("3"), page.PrecisionText[2]); // "M" without a value
    // Fractions are cut toward zero, so "2,5" gives 2 and "-1,9" gives -1. "3e12" is a number but
    // too large for an int, so it is refused just like "x".
    struct Case {
        const char *text;
        int expected; // INT_MIN: not stored
    } cases[] = {{"2,5", 2}, {"x", INT_MIN}, {"15", 15}, {"-1,9", -1}, {"3e12", INT_MIN}};
    for (const Case &c : cases) {
        // No case expects 7, so reading it back shows that the handler left the store alone.
        SetPrecision(7, "MM");
        page.PrecisionText[0] = QString::fromLatin1(c.text);
        page.PrecisionChange(0);
        EXPECT_EQ(c.expected == INT_MIN ? 7 : c.expected, GetPrecision("MM")) << c.text;
    }
    // The close skips the box that holds no number and writes the others.
    page.PrecisionText[0] = QStringLiteral("a");
    page.PrecisionText[7] = QStringLiteral("6");
    // Stored after the load, so a save that wrote any older number for this box would be noticed.
    SetPrecision(8, "MM");
    page.SaveSettingsPage(settings);
    EXPECT_EQ(8, GetPrecision("MM"));
    EXPECT_EQ(6, GetPrecision("KG"));
    EXPECT_EQ(4, GetPrecision("CM"));
    platform::FormatSettings() = saved;
}

TEST_F(SettingsPageModel, EditionWithoutSettingsClosesWithoutWriting)
{
    switches.SettingsEnabled = false;
    SetMarkerLengthMeasureUnit(10);
    TSettingsPage page(switches);
    page.LoadSettingsPage(settings);
    // The opposite of the current setting, so the check below holds only if saving carries the
    // switch over.
    page.UpdateNotify = !settings.notify_updates;
    const QByteArray before = storeFile();
    // With SettingsEnabled off the registry stays as it was, yet the settings object in memory
    // still takes the notification switch.
    page.SaveSettingsPage(settings);
    EXPECT_EQ(before, storeFile());
    EXPECT_EQ(page.UpdateNotify, settings.notify_updates);
}

TEST_F(SettingsPageModel, BackupAsksForAZipAndReportsAFailure)
{
    TSettingsPage page(switches);
    std::vector<bool> shown;
    std::vector<bool> enabledWhileAsked;
    std::vector<QString> backups;
    bool result = false;
    // Both callbacks capture by reference: the vectors log the calls, and changing result between
    // clicks decides whether the next backup succeeds.
    page.ShowBackupButtons = [&](bool enabled) { shown.push_back(enabled); };
    page.Backup = [&](const QString &name) {
        backups.push_back(name);
        return result;
    };
    platform::TSaveDialogRecorder dialogs; // answers with a cancel first
    // The recorder answers; the handler in front of it sees the buttons while the dialog is open.
    const platform::SaveDialogHandler recorder = platform::SetSaveDialogHandler(nullptr);
    // Setting a handler returns the previous one, which is how the recorder's own handler was
    // taken out above. This one looks at the buttons and then passes the request on.
    platform::SetSaveDialogHandler(
        [&](const platform::SaveDialogRequest &request, std::string &path) {
            enabledWhileAsked.push_back(page.BackupButtonsEnabled);
            return recorder(request, path);
        });
    // Puts the recorder's handler back on every way out, including the early return of a failed
    // ASSERT. Being declared last it is destroyed first, while the recorder and the captured
    // vectors still exist.
    struct PutBack {
        platform::SaveDialogHandler handler;
        ~PutBack()
        {
            platform::SetSaveDialogHandler(handler);
        }
    } putBack{recorder};
    page.BBackupClick();
    ASSERT_EQ(1u, dialogs.requests.size());
    EXPECT_EQ(std::vector<std::string>{"zip (*.zip)"}, dialogs.requests[0].filters);
    EXPECT_EQ("", dialogs.requests[0].defaultSuffix);
    EXPECT_TRUE(backups.empty());
    EXPECT_TRUE(boxes.boxes.empty());
    // From here the dialog is answered with a path. The first backup returns false and gives the
    // error box; the second returns true and adds none.
    dialogs.path = "/tmp/settings.zip";
    page.BBackupClick();
    ASSERT_EQ(1u, backups.size());
    EXPECT_EQ(QStringLiteral("/tmp/settings.zip"), backups[0]);
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Error", boxes.boxes[0].caption);
    result = true;
    page.BBackupClick();
    EXPECT_EQ(1u, boxes.boxes.size());
    // Three clicks, each switching the buttons off and on again, whether the dialog was cancelled,
    // the backup failed or it succeeded.
    EXPECT_EQ((std::vector<bool>{false, true, false, true, false, true}), shown);
    EXPECT_EQ((std::vector<bool>{false, false, false}), enabledWhileAsked);
    EXPECT_TRUE(page.BackupButtonsEnabled);
}

} // namespace
