/*
 * Turns list positions and typed texts into registry values and back, without any widget.
 * LoadSettingsPage fills the public fields; a change handler then compares its field with the
 * selection last remembered, writes it if it differs and shows the restart notice at most once per
 * page object. SaveSettingsPage stores the page as a whole. The remembered selections are one
 * process-wide object shared by the pages, while the notice flag belongs to a single page.
 */
#include "SettingsPage.h"

#include "Edition.h"
#include "RegistrySettings.h"
#include "TesmorSettings.h"
#include "brand.h"
#include "message_box.h"
#include "sysutils.h"

#include <QCoreApplication>

#include <climits>
#include <cmath>

namespace
{

// Stored unit identifiers of the length and area items, by item index.
const int length_values[] = {0, 2, 8, 9, 10, 1, 11, 12, 3, 4, 5, 6, 7};
// Runs parallel to length_values: item 3, FEET, is stored as 9 and item 8, inch n/8, as 3. A new
// unit needs the same position in both arrays and a larger LengthItems.
const char *const length_items[] = {"MM",        "CM",        "M",        "FEET",     "YARD",
                                    "INCH",      "inch n/2",  "inch n/4", "inch n/8", "inch n/16",
                                    "inch n/32", "inch n/64", "inch n/m"};
const int area_values[] = {0, 2, 8, 9, 10, 1};
const char *const area_items[] = {"sqMM", "sqCM", "sqM", "sqFEET", "sqYARD", "sqINCH"};
const int LengthItems = 13, AreaItems = 6;

// Indexed by the stored language number, so the order is part of the registry format: 4 is French.
// Another name also means raising each 24 in this file and the limit in GetApplicationLanguage.
const char *const language_names[24] = {
    "Romanian",
    "English",
    "Turkce",
    "Russian",
    "French",
    "Italiano",
    "Espaniol",
    "Deutsch",
    "Bulgarian",
    "Simplified chinese",
    "Vietnamese",
    "Farsi",
    "Arabic(Egypt)",
    "Portuguese",
    "Japanese",
    "Serbian",
    "Polish",
    "Greek",
    "Traditional chinese",
    "Hungarian",
    "Korean",
    "Croatian",
    "Flemish",
    "Thai",
};

// In box order; each word is what GetPrecision and SetPrecision look up.
const char *const precision_words[PrecisionBoxCount] = {"MM",  "CM", "M", "INCH",
                                                        "YRD", "FT", "G", "KG"};

// The selections that outlive a window, as the class library's unit-level variables did.
struct Remembered {
    int unit[UnitBoxCount] = {0, 0, 0, 0, 0, 0, 0, 0};
    // -1 matches no list item, so the first language picked in a process counts as a change even
    // if no drop-down handler ran before it.
    int language = -1;
    int releasePack = -1;
    int precision[PrecisionBoxCount] = {0, 0, 0, 0, 0, 0, 0, 0};
};
Remembered remembered;

bool is_length(TUnitBox box)
{
    return box == ubPieceDimension || box == ubMarkerLength || box == ubMarkerWidth;
}

bool is_area(TUnitBox box)
{
    return box == ubPieceArea || box == ubMarkerArea;
}

bool is_weight(TUnitBox box)
{
    return box == ubProductWeight || box == ubTotalWeight;
}

int read_unit(TUnitBox box)
{
    switch (box) {
    case ubPieceDimension:
        return GetPieceDimensionMeasureUnit();
    case ubMarkerLength:
        return GetMarkerLengthMeasureUnit();
    case ubMarkerWidth:
        return GetMarkerWidthMeasureUnit();
    case ubPieceArea:
        return GetPieceAreaMeasureUnit();
    case ubMarkerArea:
        return GetMarkerAreaMeasureUnit();
    case ubProductWeight:
        return GetProductWeightMeasureUnit();
    case ubTotalWeight:
        return GetTotalWeightMeasureUnit();
    // Specific weight is the remaining box. A box added to TUnitBox without its own case would
    // land here and share its value.
    default:
        return GetSpecificWeightMeasureUnit();
    }
}

void write_unit(TUnitBox box, int value)
{
    switch (box) {
    case ubPieceDimension:
        return SetPieceDimensionMeasureUnit(value);
    case ubMarkerLength:
        return SetMarkerLengthMeasureUnit(value);
    case ubMarkerWidth:
        return SetMarkerWidthMeasureUnit(value);
    case ubPieceArea:
        return SetPieceAreaMeasureUnit(value);
    case ubMarkerArea:
        return SetMarkerAreaMeasureUnit(value);
    case ubProductWeight:
        return SetProductWeightMeasureUnit(value);
    case ubTotalWeight:
        return SetTotalWeightMeasureUnit(value);
    default:
        return SetSpecificWeightMeasureUnit(value);
    }
}

int index_in(const int *values, int count, int stored)
{
    for (int i = 0; i < count; ++i) {
        if (values[i] == stored) {
            return i;
        }
    }
    return -1;
}

// Looks the text up at each call, so it follows the translator installed at that moment; without a
// translation Qt returns the source text.
QString text(const char *source)
{
    return QCoreApplication::translate("TSettingsPage", source);
}

} // namespace

TSettingsPageSwitches TSettingsPageSwitches::ForBuild()
{
    TSettingsPageSwitches switches;
    switches.UpdatesEnabled = UpdatesEnabledFor((int)BrandSpace());
    switches.SettingsEnabled = SettingsEnabledFor((int)BrandSpace());
    switches.ActiveLanguages = GET_ACTIVE_LANGUAGES();
    return switches;
}

bool PrecisionFromText(const QString &text, int &places)
{
    double value = 0;
    // NaN has to be refused here, since it would pass both range comparisons below.
    if (!platform::TryStrToFloat(text.toStdString(), value) || !std::isfinite(value)) {
        return false;
    }
    // Cut before the range check, so 2.9 gives 2 and 2147483647.5 is still accepted as 2147483647.
    // The check must come before the cast, because converting a double outside the int range is
    // undefined.
    value = std::trunc(value);
    if (value < (double)INT_MIN || value > (double)INT_MAX) {
        return false;
    }
    places = (int)value;
    return true;
}

TSettingsPage::TSettingsPage(const TSettingsPageSwitches &pageSwitches) : switches(pageSwitches)
{
    // The language loops index 0 to 23, so a shorter list is filled up with inactive languages and
    // a longer one is cut.
    switches.ActiveLanguages.resize(24, false);
}

QStringList TSettingsPage::UnitItems(TUnitBox box)
{
    QStringList items;
    if (is_length(box)) {
        for (const char *item : length_items) {
            items << QString::fromLatin1(item);
        }
    } else if (is_area(box)) {
        for (const char *item : area_items) {
            items << QString::fromLatin1(item);
        }
        if (box == ubMarkerArea) {
            items << QString();
        }
    } else if (is_weight(box)) {
        items << QStringLiteral("G") << QStringLiteral("KG");
    } else {
        items << QStringLiteral("G/sqM") << QStringLiteral("KG/sqM");
    }
    return items;
}

QStringList TSettingsPage::ReleasePackItems()
{
    return {text("Technical pack"), text("Apparel pack")};
}

QString TSettingsPage::LanguageName(int language)
{
    return language >= 0 && language < 24 ? QString::fromLatin1(language_names[language])
                                          : QString();
}

const char *TSettingsPage::PrecisionWord(int box)
{
    return box >= 0 && box < PrecisionBoxCount ? precision_words[box] : "";
}

int TSettingsPage::StoredValue(TUnitBox box, int item)
{
    // A position outside the list, such as -1 for no selection, stores 0, millimetres.
    if (is_length(box)) {
        return item >= 0 && item < LengthItems ? length_values[item] : 0;
    }
    if (is_area(box)) {
        // The marker area box's seventh, empty item has no unit: it stores millimetres.
        return item >= 0 && item < AreaItems ? area_values[item] : 0;
    }
    if (is_weight(box)) {
        return item == 1 ? 1 : 0;
    }
    return item >= 1 && item <= 3 ? item : 0;
}

int TSettingsPage::ItemOf(TUnitBox box, int stored)
{
    if (is_length(box)) {
        const int item = index_in(length_values, LengthItems, stored);
        // An unknown number shows the first item; a later SaveSettingsPage then stores 0 in its
        // place.
        return item >= 0 ? item : 0;
    }
    if (is_area(box)) {
        const int item = index_in(area_values, AreaItems, stored);
        return item >= 0 ? item : 0;
    }
    if (is_weight(box)) {
        // Any nonzero number shows KG, so a stored 5 is saved back as 1.
        return stored == 0 ? 0 : 1;
    }
    if (stored == 2 || stored == 3) {
        return -1; // grams or kilograms per square yard: the box has no such item
    }
    return stored == 0 ? 0 : 1;
}

void TSettingsPage::ResetRememberedSelections()
{
    remembered = Remembered();
}

// Only reads the registry. The remembered precisions are set here, while the remembered unit,
// language and release pack selections are left to the drop-down handlers.
void TSettingsPage::LoadSettingsPage(const TTesmorSettings &settings)
{
    UpdateNotifyVisible = switches.UpdatesEnabled;
    UpdateNotify = settings.notify_updates;
    DocumentsNotify = settings.notify_documents;
    NotifyTime = settings.notify_time;
    FillLanguageBox();
    ReleasePackVisible = true;
    const int pack = GetApplicationReleasePack();
    // A number other than 0 and 1 shows no selection, and saveReleasePack then leaves the stored
    // one as it is.
    ReleasePackIndex = pack == 0 || pack == 1 ? pack : -1;
    for (int box = 0; box < UnitBoxCount; ++box) {
        const int stored = read_unit((TUnitBox)box);
        UnitIndex[box] = ItemOf((TUnitBox)box, stored);
        if (box == ubSpecificWeight) {
            // Kept because ItemOf gives -1 for 2 and 3, and saveUnit needs the number to write it
            // back.
            loadedSpecificWeight = stored;
        }
    }
    for (int box = 0; box < PrecisionBoxCount; ++box) {
        const int places = GetPrecision(precision_words[box]);
        remembered.precision[box] = places;
        PrecisionText[box] = QString::number(places);
    }
}

void TSettingsPage::SaveSettingsPage(TTesmorSettings &settings)
{
    settings.notify_updates = UpdateNotify;
    settings.notify_documents = DocumentsNotify;
    settings.notify_time = NotifyTime;
    // The notification switches above are handed over even for an edition that changes no
    // settings; only the registry writes are skipped.
    if (!switches.SettingsEnabled) {
        return;
    }
    SaveLanguage();
    saveReleasePack();
    for (int box = 0; box < UnitBoxCount; ++box) {
        saveUnit((TUnitBox)box);
    }
    for (int box = 0; box < PrecisionBoxCount; ++box) {
        int places = 0;
        // A text that is not a number leaves the stored precision alone.
        if (PrecisionFromText(PrecisionText[box], places)) {
            SetPrecision(places, precision_words[box]);
        }
    }
}

void TSettingsPage::FillLanguageBox()
{
    LanguageItems.clear();
    for (int language = 0; language < 24; ++language) {
        if (switches.ActiveLanguages[language]) {
            LanguageItems << LanguageName(language);
        }
    }
    const int stored = GetApplicationLanguage();
    int k = -1;
    // Counts the active languages up to the stored one, starting at -1 to get a position. With 0,
    // 1 and 4 active, a stored 4 gives 2; a stored 3 is not offered and gives 1, the active
    // language before it.
    for (int language = 0; language <= stored && language < 24; ++language) {
        k += switches.ActiveLanguages[language] ? 1 : 0;
    }
    if (LanguageItems.isEmpty()) {
        LanguageIndex = -1;
    } else {
        // k stays -1 when the first active language comes after the stored one; the first item is
        // then shown.
        LanguageIndex = k >= 0 && k < LanguageItems.size() ? k : 0;
    }
}

void TSettingsPage::SaveLanguage()
{
    int offered = 0;
    for (int language = 0; language < 24; ++language) {
        // The reverse of FillLanguageBox: the && skips the increment for inactive languages, so
        // offered counts list items. With 0, 1 and 4 active, item 2 stops at language 4. An index
        // of -1 looks for a count of 0, which never comes, and 1 is stored below.
        if (switches.ActiveLanguages[language] && ++offered == LanguageIndex + 1) {
            SetApplicationLanguage(language);
            return;
        }
    }
    SetApplicationLanguage(1);
}

bool TSettingsPage::prepareNotice()
{
    if (RestartNoticeShown) {
        return false;
    }
    // Set before the message appears, so a second change made while it is open brings no second
    // notice.
    RestartNoticeShown = true;
    return true;
}

void TSettingsPage::showNotice(bool prepared)
{
    if (prepared) {
        platform::MessageBox(
            text("Other applications must be restarted for the new settings to take effect.")
                .toStdString(),
            text("Info").toStdString(), platform::MB_OK | platform::MB_ICONINFORMATION);
    }
}

void TSettingsPage::saveUnit(TUnitBox box)
{
    // A specific weight per square yard has no item: unless the user picked one, it stays.
    if (box == ubSpecificWeight && UnitIndex[box] < 0 &&
        (loadedSpecificWeight == 2 || loadedSpecificWeight == 3)) {
        write_unit(box, loadedSpecificWeight);
        return;
    }
    write_unit(box, StoredValue(box, UnitIndex[box]));
}

void TSettingsPage::saveReleasePack()
{
    if (ReleasePackVisible && ReleasePackIndex >= 0) {
        SetApplicationReleasePack(ReleasePackIndex);
    }
}

void TSettingsPage::CBLimbaChange()
{
    // An unchanged selection neither writes nor uses up the notice.
    if (LanguageIndex == remembered.language) {
        return;
    }
    remembered.language = LanguageIndex;
    const bool prepared = prepareNotice();
    SaveLanguage();
    showNotice(prepared);
}

void TSettingsPage::CBReleasePackChange()
{
    if (ReleasePackIndex == remembered.releasePack) {
        return;
    }
    remembered.releasePack = ReleasePackIndex;
    const bool prepared = prepareNotice();
    saveReleasePack();
    showNotice(prepared);
}

void TSettingsPage::UnitChange(TUnitBox box)
{
    if (UnitIndex[box] == remembered.unit[box]) {
        return;
    }
    remembered.unit[box] = UnitIndex[box];
    const bool prepared = prepareNotice();
    saveUnit(box);
    showNotice(prepared);
}

void TSettingsPage::PrecisionChange(int box)
{
    int places = 0;
    // The comparison is made on the parsed number, not on the text: going from "2" to "02" writes
    // nothing.
    if (!PrecisionFromText(PrecisionText[box], places) || places == remembered.precision[box]) {
        return;
    }
    remembered.precision[box] = places;
    const bool prepared = prepareNotice();
    SetPrecision(places, precision_words[box]);
    showNotice(prepared);
}

void TSettingsPage::CBLimbaDropDown()
{
    // Remembers the selection shown before the user picks, so picking the same item again is no
    // change.
    remembered.language = LanguageIndex;
}

void TSettingsPage::CBReleasePackDropDown()
{
    remembered.releasePack = ReleasePackIndex;
}

void TSettingsPage::UnitDropDown(TUnitBox box)
{
    remembered.unit[box] = UnitIndex[box];
}

void TSettingsPage::EnableBackupButtons(bool enabled)
{
    BackupButtonsEnabled = enabled;
    if (ShowBackupButtons) {
        ShowBackupButtons(enabled);
    }
}

platform::SaveDialogRequest TSettingsPage::BackupDialogRequest()
{
    platform::SaveDialogRequest request;
    request.filters = {"zip (*.zip)"};
    return request;
}

void TSettingsPage::BBackupClick()
{
    // The buttons stay disabled while the dialog and the backup run, so that neither is started a
    // second time from them.
    EnableBackupButtons(false);
    std::string path;
    const QString fileName = platform::ExecuteSaveDialog(BackupDialogRequest(), path)
                                 ? QString::fromStdString(path)
                                 : QString();
    // An empty name is a cancel; without a Backup callback nothing is done or reported.
    if (!fileName.isEmpty() && Backup && !Backup(fileName)) {
        platform::MessageBox(text("The system settings backup could not be written.").toStdString(),
                             text("Error").toStdString(), platform::MB_OK | platform::MB_ICONERROR);
    }
    EnableBackupButtons(true);
}

platform::SaveDialogRequest TSettingsPage::RestoreDialogRequest()
{
    platform::SaveDialogRequest request;
    request.filters = {"all files (*)"};
    request.open = true;
    return request;
}

void TSettingsPage::BRestoreClick()
{
    EnableBackupButtons(false);
    std::string path;
    // Tested from left to right: Restore is called only with a confirmed, non-empty path, and only
    // its false answer is reported.
    if (platform::ExecuteSaveDialog(RestoreDialogRequest(), path) && !path.empty() && Restore &&
        !Restore(QString::fromStdString(path))) {
        platform::MessageBox(text("The system settings backup could not be read.").toStdString(),
                             text("Error").toStdString(), platform::MB_OK | platform::MB_ICONERROR);
    }
    EnableBackupButtons(true);
}
