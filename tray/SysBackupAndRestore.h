// The settings backup: the suite's registry key (as the store's subtree file and as readable
// text), each application's user settings folder and chosen installation files, and a short
// description of the computer, gathered in a private work folder and zipped into one archive.
#ifndef TRAY_SYSBACKUPANDRESTORE_H
#define TRAY_SYSBACKUPANDRESTORE_H

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;

// A language identifier's (primary, sub) pair and its English name; "" for a pair the table
// does not list and for any primary above 140.
QString LanguageNameOf(int primary, int sub);

// The (primary, sub) pair of a POSIX locale name ("en_GB.UTF-8", "de_AT@euro"); "C" and
// "POSIX" are the invariant language (127, 0). A language we cannot name gives a primary
// outside the table.
std::pair<int, int> LanguageIdOfLocale(const std::string &locale);

class TSysBackupAndRestore
{
  public:
    TSysBackupAndRestore();
    ~TSysBackupAndRestore();
    TSysBackupAndRestore(const TSysBackupAndRestore &) = delete;
    TSysBackupAndRestore &operator=(const TSysBackupAndRestore &) = delete;

    // Borrowed for the object's life; either may be null.
    void SetProgressControls(QLabel *label, QProgressBar *bar);

    // The whole backup into fileName with its extension replaced by ".zip". True when the
    // archive was written; on false no archive of that name was made or changed.
    bool Backup(const QString &fileName);
    // Reads the entry names of the archive and extracts nothing (a full restore is open).
    // False with LastError() set when the file is no readable archive.
    bool Restore(const QString &fileName);
    const QStringList &RestoreEntries() const
    {
        return restoreEntries;
    }
    const QString &LastError() const
    {
        return lastError;
    }

    // The steps, public for their tests. Folders end with '/'.
    std::string CreateTempFolder();
    static bool IsTempFolder(const std::string &folder);
    void ExportRegistry(const std::string &folder, std::vector<std::string> &list);
    static void DumpRegistryKey(const std::string &keyPath, std::string &text);
    void CollectApplicationFiles(const std::string &folder, std::vector<std::string> &list);
    // Regular files below folder, every level; links are neither listed nor followed.
    static void ListFiles(const std::string &folder, std::vector<std::string> &list);
    static std::string RelativePath(const std::string &base, const std::string &path);
    static bool ForceFolder(const std::string &folder);
    // HKEY_CURRENT_USER's value, else HKEY_LOCAL_MACHINE's; no key is created.
    static std::string ReadRegistryValue(const std::string &subKey, const std::string &name);
    static std::string GetApplicationRegistryKey(int index);
    // Removes folder and everything in it, never through a link.
    static void DeleteFolder(const std::string &folder);
    void WriteSystemInfo(const std::string &folder, std::vector<std::string> &list);
    static std::string SystemInfoText();
    static std::string GetCpuVendor();
    static QString GetLanguageName(bool useThreadLocale);

  private:
    void ShowProgress(bool on);
    void StepProgress(int n);

    QLabel *progressLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QStringList restoreEntries;
    QString lastError;
};

#endif
