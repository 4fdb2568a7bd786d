// The Settings page's logic without its widgets: the notification switches of the program's
// settings, and the suite-wide values of the registry (units, decimal places, language, release
// pack) with the mapping between list items and stored values. The window copies the user's
// choices into the fields below and calls the matching handler; after Load it shows the fields.
//
// The handlers run for the user's changes only: Load sets the fields itself and writes nothing.
// A change writes its value at once; the first change in a window tells the user that the other
// applications must be restarted.
#ifndef TRAY_SETTINGSPAGE_H
#define TRAY_SETTINGSPAGE_H

#include "message_box.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TTesmorSettings;

// What the page depends on in the build's brand; tests give their own.
struct TSettingsPageSwitches {
    bool UpdatesEnabled = true;
    // False for the editions that change no settings: their window's close writes nothing.
    bool SettingsEnabled = true;
    std::vector<bool> ActiveLanguages = std::vector<bool>(24, false);
    static TSettingsPageSwitches ForBuild();
};

// The measurement-unit boxes, in the order the page loads and saves them.
enum TUnitBox {
    ubPieceDimension,
    ubMarkerLength,
    ubMarkerWidth,
    ubPieceArea,
    ubMarkerArea,
    ubProductWeight,
    ubTotalWeight,
    ubSpecificWeight,
    UnitBoxCount
};
const int PrecisionBoxCount = 8;

class TSettingsPage
{
  public:
    explicit TSettingsPage(const TSettingsPageSwitches &switches);

    // The items of a unit box, of the release pack box, and the names of the languages 0..23.
    static QStringList UnitItems(TUnitBox box);
    static QStringList ReleasePackItems();
    static QString LanguageName(int language);
    // "MM", "CM", "M", "INCH", "YRD", "FT", "G", "KG".
    static const char *PrecisionWord(int box);
    // The stored value of a unit box's item, and the item that shows a stored value (-1: none).
    static int StoredValue(TUnitBox box, int item);
    static int ItemOf(TUnitBox box, int stored);
    // The selections remembered across windows go back to those of a fresh process.
    static void ResetRememberedSelections();

    void LoadSettingsPage(const TTesmorSettings &settings);
    void SaveSettingsPage(TTesmorSettings &settings);
    void FillLanguageBox();
    void SaveLanguage();

    // The change handlers read the fields below; the drop-down handlers remember them.
    void CBLimbaChange();
    void CBReleasePackChange();
    void UnitChange(TUnitBox box);
    void PrecisionChange(int box);
    void CBLimbaDropDown();
    void CBReleasePackDropDown();
    void UnitDropDown(TUnitBox box);

    void EnableBackupButtons(bool enabled);
    // Asks for a ZIP file and backs the settings up into it; a failed backup is reported.
    void BBackupClick();
    // Asks for an existing file and hands it to the restore; one that cannot be read is
    // reported.
    void BRestoreClick();

    // The page as shown.
    bool UpdateNotifyVisible = true;
    bool UpdateNotify = false, DocumentsNotify = false, NotifyTime = false;
    QStringList LanguageItems;
    int LanguageIndex = -1;
    bool ReleasePackVisible = false;
    int ReleasePackIndex = -1;
    int UnitIndex[UnitBoxCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    QString PrecisionText[PrecisionBoxCount];
    bool BackupButtonsEnabled = true;
    bool RestartNoticeShown = false;

    // The window's parts that the page uses: the buttons' state shown and the backup. The file
    // name comes from the platform's save-dialog seam.
    std::function<void(bool enabled)> ShowBackupButtons;
    std::function<bool(const QString &fileName)> Backup;
    std::function<bool(const QString &fileName)> Restore;
    // What BBackupClick asks the save dialog for: a zip archive, with no suffix of its own.
    static platform::SaveDialogRequest BackupDialogRequest();
    // What BRestoreClick asks the open dialog for: any file.
    static platform::SaveDialogRequest RestoreDialogRequest();

  private:
    // True for the window's first change, whose notice is then shown after the write.
    bool prepareNotice();
    void showNotice(bool prepared);
    void saveUnit(TUnitBox box);
    void saveReleasePack();

    TSettingsPageSwitches switches;
    // The specific weight stored when the page was loaded (the box cannot show 2 and 3).
    int loadedSpecificWeight = 0;
};

// A precision box's text as a number of places: read with the current decimal separator and cut
// toward zero. False for a text that is not a number or lies outside the int range.
bool PrecisionFromText(const QString &text, int &places);

#endif
