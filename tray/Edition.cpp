#include "Edition.h"

namespace
{

const char ReleaseDate[] = "04.03.2013";

// Display names of the brands; row 12 has none.
const char *const brand_display_names[16] = {
    "Varnel",  "Arvento", "Corlina", "Tessaro",  "Mirandel", "Polvane",           "Quintaro",
    "Selvana", "Durmont", "Evalis",  "Brontaro", "",         "Lum Tivora Driver", "Ostrava",
    "Kelmira", "Zantor",
};

} // namespace

// The icon lives in the tray library, whose resource registration a static link would drop.
static void init_icon_resources()
{
    Q_INIT_RESOURCE(logos);
}

QString TesmorReleaseDate()
{
    return QString::fromLatin1(ReleaseDate);
}

QString GetBrandDisplayName(int brand)
{
    if (brand < 1 || brand > 16) {
        return QString();
    }
    return QString::fromLatin1(brand_display_names[brand - 1]);
}

bool UpdatesEnabledFor(int brand)
{
    return brand != 2 && brand != 8 && brand != 12 && brand != 13;
}

bool SettingsEnabledFor(int brand)
{
    return brand != 8 && brand != 12 && brand != 13;
}

TPageSwitches TPageSwitches::For(int brand)
{
    TPageSwitches switches;
    switches.Updates = UpdatesEnabledFor(brand);
    switches.Settings = SettingsEnabledFor(brand);
    switches.NotifyBoxes = brand != 2;
    return switches;
}

QIcon TrayIconPicture()
{
    init_icon_resources();
    return QIcon(QStringLiteral(":/logos/tray.png"));
}
