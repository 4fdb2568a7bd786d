// What the build's edition is: the program's version and release date, the brands' display
// names, which pages and services a brand's window has, and the picture of the tray icon.
// Everything here is fixed at build time; the forms and pages read it, none of them owns it.
#ifndef TRAY_EDITION_H
#define TRAY_EDITION_H

#include <QIcon>
#include <QString>
#include <QtGlobal>

// The program's version pair and its packed form major * 65536 + minor.
enum : quint32 { TesmorVersionMajor = 23, TesmorVersionMinor = 29, TesmorPackedVersion = 1507357 };

// The program's release date, day.month.year.
QString TesmorReleaseDate();

// The display name of a brand (1..16; row 12 and other identifiers give "").
QString GetBrandDisplayName(int brand);
// The update service's brand switch: off for 2, 8, 12 and 13.
bool UpdatesEnabledFor(int brand);
// The Settings page's brand switch: off for 8, 12 and 13.
bool SettingsEnabledFor(int brand);

// Which pages and boxes a brand's window has.
struct TPageSwitches {
    bool Updates = true;
    bool Settings = true;
    bool NotifyBoxes = true;
    static TPageSwitches For(int brand);
};

// The tray icon's picture, one for every brand; null only when the program's resources are
// missing.
QIcon TrayIconPicture();

#endif
