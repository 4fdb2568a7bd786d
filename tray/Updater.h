// The update service's client: the five lists of the update server ("brand.def",
// "modules.def", "version.def", "file.lst", "documents.lst") and their records, the FTP
// transport with its progress events, the digest text of a file, the download of an
// application's changed files into the update's temporary folder and their installation, the
// installed applications' registry values, and the documents' download and opening.
//
// Applications and documents are shared: the window's rows keep the records they show alive
// when a later load replaces the lists.
#ifndef TRAY_UPDATER_H
#define TRAY_UPDATER_H

#include "FtpClient.h"
#include "classes.h"
#include "sysutils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QUrl;
class TTesmorSettings;

// One section of "documents.lst"; the section name is the document's file name.
class TDocumentUpdate
{
  public:
    QString Name;
    QString Path;
    QString MD5;
    int Size = 0;
    QString DateText;
    platform::TDateTime Date = 0;
    int Lang = -1;
    QString LocalMD5;
};

// One section of an application's "file.lst"; the section name is the file's name.
class TFileUpdate
{
  public:
    QString Name;
    QString Path;
    QString MD5;
    int Size = 0;
    QString LocalMD5;
    QString TempFile;
};

typedef std::vector<std::shared_ptr<TDocumentUpdate>> TDocumentList;

// One section of "brand.def": an edition the server serves.
class TBrandUpdate
{
  public:
    QString Section;
    int Id = 0;
    QString Path;
    QString LangReg;
    bool CU = false;
    TDocumentList Documents;
};

// One section of "modules.def": an installable application of the edition.
class TModuleUpdate
{
  public:
    QString Section;
    int Id = -1;
    QString Name;
    QString Path;
    QString Reg;
    bool Product = false;
    int Language = -1;
    std::vector<std::unique_ptr<TFileUpdate>> Files;
    // True once Files came from a list fetched whole, an empty one included. Without it nothing
    // of the application can be installed, and an update of it must not count as done.
    bool FileListLoaded = false;
    QString ServerVersion;
    bool Installed = false;
    QString InstallFolder;
    QString InstalledVersion;
};

typedef std::vector<std::shared_ptr<TModuleUpdate>> TModuleList;

// What InstallModule did with an application's changed files.
struct TInstallResult {
    int Installed = 0; // replaced now
    int Queued = 0;    // written beside the target as "_new", replaced at the next start
    int Failed = 0;    // not replaced at all: no verified download, or a target we may not write
};

class TVarnelUpdater;
// Sender, kind, message, direction, amount.
typedef std::function<void(TVarnelUpdater *, int, const QString &, int, int64_t)> TUpdaterEvent;

// Kinds of OnUpdaterEvent beyond the FTP client's own 1 to 5.
enum : int { ueStep = 7, ueFileDone = 8 };

// The list parsers on their own, for the loaders and their tests: each fills its list in file
// order from the whole text of one list.
void ParseBrandList(const QByteArray &text, std::vector<std::unique_ptr<TBrandUpdate>> &list);
void ParseModuleList(const QByteArray &text, std::vector<std::unique_ptr<TModuleUpdate>> &list);
void ParseFileList(const QByteArray &text, std::vector<std::unique_ptr<TFileUpdate>> &list);
void ParseDocumentList(const QByteArray &text, TDocumentList &list);

// The update server's digest text of bytes: the MD5 digest, each byte taken modulo 255, as two
// upper-case hexadecimal digits.
QString DigestText(const QByteArray &digest);

// True when a list entry may name a file of ours: Name one plain name, Path such names joined
// by '\' or '/', MD5 32 hexadecimal digits. Other entries are neither digested nor fetched.
bool IsConfinedEntry(const QString &name, const QString &path, const QString &md5);

// Replacements of files that were in use, done by the program's next start before it loads its
// settings: a per-user list of ("_new" file, target) pairs in the program's settings folder.
QString PendingReplacementsPath();
// Adds the pair (source must be target + "_new"); a pair of the same target is replaced.
bool QueueReplacement(const QString &source, const QString &target);
// Moves each listed "_new" file (written with its target's mode) onto its target, one attempt
// each, and empties the list; a pair whose source is not its target + "_new", or is no regular
// file, is dropped. Returns the number of files replaced.
int ApplyPendingReplacements();

class TVarnelUpdater
{
  public:
    // settings: the running program's settings object, lent for the updater's life.
    explicit TVarnelUpdater(TTesmorSettings *settings);
    ~TVarnelUpdater();
    TVarnelUpdater(const TVarnelUpdater &) = delete;
    TVarnelUpdater &operator=(const TVarnelUpdater &) = delete;

    // Transport.
    bool Connect();
    bool Disconnect();
    // The whole file at path, or null; null at once while Cancel is set.
    std::unique_ptr<platform::TMemoryStream> GetFile(const QString &path);
    // The server's size of the file at path; 0 on any failure or while Cancel is set.
    int64_t GetRemoteSize(const QString &path);
    // The digest text of the file at path; "" when it is missing or cannot be read.
    QString FileDigest(const QString &path, bool withProgress);
    // Fetches into the temporary folder every file of module whose installed copy differs
    // from its list entry; false only without a selected brand.
    bool DownloadModule(TModuleUpdate *module);
    // Deletes the regular files directly in the temporary folder; always true.
    bool ClearTempFolder();
    // The update's temporary folder, made when missing; "" when it cannot be made private.
    static QString TempFolder();
    void Notify(int eventKind, const QString &message, int direction, int64_t amount);

    // Installation.
    // Fills module's InstallFolder, InstalledVersion and Installed from its registry key; false
    // without a brand, a module or a key name.
    bool ReadInstalledInfo(TModuleUpdate *module);
    // The suite's interface language from the brand's LangReg key; -1 when there is none.
    int GetSuiteLanguage() const;
    // A version text (day.month.year, blanks around allowed) as a date; 0 when it is none.
    static platform::TDateTime VersionDate(const QString &text);
    // True when nothing is at path, or the file there can be opened for reading and writing and
    // nobody holds a lock on it.
    static bool CanReplace(const QString &path);
    // Installs the files DownloadModule left in the temporary folder below module's resolved
    // InstallFolder; files found current are skipped. A file in use is queued for the next start.
    TInstallResult InstallModule(TModuleUpdate *module);
    // Writes module's ServerVersion as its installed version; false without a brand, a module
    // or a key name.
    bool WriteInstalledVersion(TModuleUpdate *module);

    // Documents.
    // The local document folder: the program's folder + "Documents/"; "" when it is unknown.
    static QString DocumentsFolder();
    static bool DocumentMissing(const TDocumentUpdate &document);
    // Brings the document's current version into the local folder and, unless batch, opens it
    // (batch: the caller is connected and stays so).
    void DownloadDocument(TDocumentUpdate *document, bool batch);
    // True for the file types that open as documents; anything else opens its folder instead.
    static bool IsDocumentType(const QString &name);
    // How a document or folder is opened: the desktop's default handler unless a test records.
    static std::function<bool(const QUrl &)> OpenUrl;

    // Lists.
    bool LoadBrands();
    bool LoadModules();
    bool ReadServerVersion(TModuleUpdate *module);
    bool LoadFileList(TModuleUpdate *module);
    bool LoadDocuments(bool local);
    bool SaveDocuments();
    // The local copy of the documents list.
    static QString LocalDocumentsPath();

    int ModuleCount() const
    {
        return (int)Modules.size();
    }
    TModuleUpdate *Module(int index) const;
    TDocumentList *Documents() const;

    std::unique_ptr<TFtpClient> FTP;
    TUpdaterEvent OnUpdaterEvent;
    std::vector<std::unique_ptr<TBrandUpdate>> Brands;
    TBrandUpdate *Brand = nullptr;
    TModuleList Modules;
    bool Cancel = false;

  private:
    QString modulePath(const TModuleUpdate *module, const char *list) const;
    bool fetchPayload(TFileUpdate *file, const QString &tempFile);

    TTesmorSettings *settings;
};

#endif
