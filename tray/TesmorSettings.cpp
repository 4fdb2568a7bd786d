/*
 * Holds the tray program's settings in memory and moves them to and from an ini file. The
 * constructor sets the defaults, Load lays the file's values over them, and Save writes the fields
 * back. Load prefers the per-user file to the one beside the program, while Save writes to the
 * per-user path alone, so once a file is saved there the other one is no longer read.
 */
#include "TesmorSettings.h"

#include "inifile.h"
#include "platform_paths.h"
#include "settings_locations.h"

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace {

const char SettingsFileName[] = "settings.ini";

std::string toText(const QString &text)
{
    return text.toStdString();
}

QString fromText(const std::string &text)
{
    return QString::fromStdString(text);
}

// Makes folder with every missing parent; the folders made are this user's alone, as the file
// in them holds a password.
bool makeFolders(const std::string &folder)
{
    // The search starts at 1 to skip the root slash and makes a folder at each later slash:
    // "/a/b/" gives "/a", then "/a/b". The last name is made just when folder ends in '/'.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // mkdir reports EEXIST for a plain file of that name too, so the end result is tested once
    // more.
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TTesmorSettings::TTesmorSettings()
    : notify_updates(true), notify_documents(true), notify_time(true),
      last_lang(QStringLiteral("All")), reg_protection(true)
{
    // Deployment values; the passwords are the update service's shared ones.
    if (BrandSpace() == 15) {
        host = QStringLiteral("ftp.partner.example");
        user = QStringLiteral("varnel");
        pass = QStringLiteral("wolf.Rin");
    } else {
        host = QStringLiteral("updates.maker.example");
        user = QStringLiteral("update-service@maker.example");
        pass = QStringLiteral("tolvarduk");
    }
}

bool TTesmorSettings::SettingsEnabled()
{
    const unsigned brand = BrandSpace();
    return brand != 8 && brand != 12 && brand != 13;
}

QString TTesmorSettings::FilePath()
{
    return fromText(GetCaleSetariTesmor() + SettingsFileName);
}

void TTesmorSettings::Load()
{
    std::string path = toText(FilePath());
    if (!platform::FileExists(path)) {
        path = platform::ProgramFolder() + SettingsFileName;
    }
    if (!platform::FileExists(path)) {
        return;
    }
    const platform::TIniFile ini(path);
    // The current value goes in as the default, which is how a missing key leaves its field alone.
    notify_updates = ini.ReadBool("Main", "notify_updates", notify_updates);
    notify_documents = ini.ReadBool("Main", "notify_documents", notify_documents);
    notify_time = ini.ReadBool("Main", "notify_time", notify_time);
    reg_protection = ini.ReadBool("Main", "reg_protection", reg_protection);
    last_lang = fromText(ini.ReadString("Main", "last_lang", toText(last_lang)));
    host = fromText(ini.ReadString("Update", "host", toText(host)));
    user = fromText(ini.ReadString("Update", "user", toText(user)));
    pass = fromText(ini.ReadString("Update", "pass", toText(pass)));
}

void TTesmorSettings::Save()
{
    if (!SettingsEnabled()) {
        return;
    }
    const std::string folder = GetCaleSetariTesmor();
    // The test for empty comes first because folder[0] is read next. A relative path would make
    // folders below the current directory.
    if (folder.empty() || folder[0] != '/' || !makeFolders(folder)) {
        return;
    }
    platform::TIniFile ini(folder + SettingsFileName);
    ini.WriteBool("Main", "notify_updates", notify_updates);
    ini.WriteBool("Main", "notify_documents", notify_documents);
    ini.WriteBool("Main", "notify_time", notify_time);
    ini.WriteBool("Main", "reg_protection", reg_protection);
    ini.WriteString("Main", "last_lang", toText(last_lang));
    ini.WriteString("Update", "host", toText(host));
    ini.WriteString("Update", "user", toText(user));
    ini.WriteString("Update", "pass", toText(pass));
    ini.UpdateFile();
}
