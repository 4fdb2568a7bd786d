// The tray program's own settings: notification switches, the documents' language filter, the
// guard of the autostart registration and the login to the update server, kept in
// "settings.ini" in the program's settings folder for the brands that keep one.
#ifndef TRAY_TESMORSETTINGS_H
#define TRAY_TESMORSETTINGS_H

#include <QString>

class TTesmorSettings {
public:
    // The defaults; the update-server login by the build's brand.
    TTesmorSettings();

    // Reads the per-user file, else the one beside the program; keys that are missing keep the
    // current values, and without a file nothing changes.
    void Load();
    // Writes every field into the per-user file (folder 0700, file 0600, atomic replace), for
    // the brands that keep a settings file. Failures change nothing and are not reported.
    void Save();

    // False for the brands without a settings page, which never write the file.
    static bool SettingsEnabled();
    // The per-user file.
    static QString FilePath();

    bool notify_updates;
    bool notify_documents;
    bool notify_time;
    QString last_lang;
    bool reg_protection;
    QString host;
    QString user;
    QString pass;
};

#endif
