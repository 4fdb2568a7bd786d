/*
 * Reads the update lists from an FTP server, compares installed files with them by MD5, and
 * downloads, unpacks and installs what differs. LoadBrands comes first, because it sets Brand,
 * which most later steps need; LoadModules, LoadFileList, DownloadModule and InstallModule then
 * build on each other. DownloadModule leaves its findings in LocalMD5 and TempFile of each file
 * entry, and InstallModule acts on them. Files that cannot be replaced at once are queued in a
 * JSON file for ApplyPendingReplacements. Documents take a shorter path through DownloadDocument.
 * Setting Cancel makes new connections and fetches fail and stops a running transfer.
 */
#include "Updater.h"

#include "Lzmawarper.h"
#include "TesmorSettings.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "registry.h"
#include "settings_locations.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString tr(const char *text)
{
    return QCoreApplication::translate("TVarnelUpdater", text);
}

QString fromText(const std::string &text)
{
    return QString::fromStdString(text);
}

std::string toText(const QString &text)
{
    return text.toStdString();
}

std::string fileName(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The lines of a list, split at CR LF, LF or CR.
std::vector<std::string> splitLines(const QByteArray &text)
{
    std::vector<std::string> lines;
    std::string line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // A CR LF pair counts as one break: "A", CR LF, CR LF, "B" gives the lines "A", "" and
            // "B".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no line break; a text that ends in a break adds no empty line.
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// The kind decides which member pointers of a TListKey are used; the others are null in the tables
// and must not be followed.
enum TValueKind { vkText, vkInteger, vkBoolean, vkDate };

// One key of a list: where it must stand, the column its value starts at (1 is the line's
// first character, counted as if the key began the line) and what the value becomes.
template <class Record> struct TListKey {
    const char *key;
    bool anywhere;
    // Columns count from 1. With column 5 the line "ID = 15" is cut to " 15" and trimmed to "15";
    // with column 6 the cut itself gives "15".
    size_t column;
    TValueKind kind;
    QString Record::*text;             // vkText, and the text of vkDate
    int Record::*number;               // vkInteger
    int fallback;                      // vkInteger, when the value is no number
    bool Record::*flag;                // vkBoolean
    platform::TDateTime Record::*date; // vkDate
};

// Stores one value in the record's field that the key's member pointer names. A value that cannot
// be read never stops the list: it becomes the fallback, false or an empty date.
template <class Record>
void applyKey(const TListKey<Record> &key, const std::string &value, Record &record)
{
    switch (key.kind) {
    case vkText:
        record.*key.text = fromText(value);
        break;
    case vkInteger: {
        int number = key.fallback;
        platform::TryStrToInt(value, number);
        record.*key.number = number;
        break;
    }
    case vkBoolean:
        // The search is case-sensitive: "TRUE" anywhere in the value sets the flag, while "True"
        // or "1" clears it.
        record.*key.flag = value.find("TRUE") != std::string::npos;
        break;
    case vkDate: {
        // A value that is no date leaves the date empty; the rest of the list loads on.
        platform::TDateTime date = 0;
        // The text is kept even when it is no date, so that SaveDocuments can write it back as it
        // was read.
        record.*key.text = fromText(value);
        record.*key.date = platform::TryParseDayMonthYear(value, date) ? date : 0;
        break;
    }
    }
}

// The common line syntax of the lists: "[" begins a section, which becomes a record when the
// next one begins or the text ends; within a section, the first key of the table that matches a
// line decides.
template <class Record, size_t N, class Owner>
void parseList(const QByteArray &text, const TListKey<Record> (&keys)[N], QString Record::*section,
               std::vector<Owner> &list)
{
    // The record being filled. It enters the list when it is complete, and Owner may be any
    // pointer type that takes over a unique_ptr, such as the shared_ptr of the documents.
    std::unique_ptr<Record> current;
    for (const std::string &line : splitLines(text)) {
        if (platform::Trim(line).empty()) {
            continue;
        }
        // The bracket must be the line's first character; an indented one does not begin a
        // section.
        if (line[0] == '[') {
            if (current) {
                list.push_back(std::move(current));
            }
            // The name is the line without its first and last character: "[Main]" gives "Main",
            // and a lone "[" gives an empty name.
            current = std::make_unique<Record>();
            (*current).*section =
                fromText(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string());
            continue;
        }
        // Lines ahead of the first section belong to no record and are dropped.
        if (!current) {
            continue;
        }
        // Table order matters for a line that contains two keys: the one listed first takes the
        // line, and the break below keeps the other from being applied.
        for (const TListKey<Record> &key : keys) {
            const bool matches = key.anywhere ? line.find(key.key) != std::string::npos
                                              : line.compare(0, std::strlen(key.key), key.key) == 0;
            if (!matches) {
                continue;
            }
            // A line that ends before the value's column gives an empty value. Without the test,
            // substr would throw on a module line such as "ID =", which has 4 characters while the
            // cut starts after 5.
            const std::string value = line.size() >= key.column
                                          ? platform::Trim(line.substr(key.column - 1))
                                          : std::string();
            applyKey(key, value, *current);
            break;
        }
    }
    if (current) {
        list.push_back(std::move(current));
    }
}

typedef TBrandUpdate B;
// Each column here is the key's length plus one, directly after "=". "PATH =" has 6 characters and
// column 7, so "PATH = x" and "PATH =x" both give "x".
const TListKey<B> BrandKeys[] = {
    {"ID =", true, 5, vkInteger, nullptr, &B::Id, 0, nullptr, nullptr},
    {"PATH =", true, 7, vkText, &B::Path, nullptr, 0, nullptr, nullptr},
    {"CU =", true, 5, vkBoolean, nullptr, nullptr, 0, &B::CU, nullptr},
    {"LANG_REG =", true, 11, vkText, &B::LangReg, nullptr, 0, nullptr, nullptr},
};

// Here the value starts two columns after "=": a value written directly after it loses its
// first character, as the lists in service were written for.
typedef TModuleUpdate M;
// With column 8, "NAME = Abc" gives "Abc" but "NAME =Abc" gives "bc". Changing a column changes
// how existing lists are read.
const TListKey<M> ModuleKeys[] = {
    {"ID =", true, 6, vkInteger, nullptr, &M::Id, 0, nullptr, nullptr},
    {"NAME =", true, 8, vkText, &M::Name, nullptr, 0, nullptr, nullptr},
    {"PATH =", false, 8, vkText, &M::Path, nullptr, 0, nullptr, nullptr},
    {"REG =", true, 7, vkText, &M::Reg, nullptr, 0, nullptr, nullptr},
    {"PRODUCT =", true, 11, vkBoolean, nullptr, nullptr, 0, &M::Product, nullptr},
    {"LANGUAGE =", true, 12, vkInteger, nullptr, &M::Language, -1, nullptr, nullptr},
};

typedef TFileUpdate F;
// As in BrandKeys, the value starts directly after "=". The digest keeps the letter case it has in
// the list.
const TListKey<F> FileKeys[] = {
    {"PATH =", true, 7, vkText, &F::Path, nullptr, 0, nullptr, nullptr},
    {"MD5 =", true, 6, vkText, &F::MD5, nullptr, 0, nullptr, nullptr},
    {"SIZE =", false, 7, vkInteger, nullptr, &F::Size, 0, nullptr, nullptr},
};

typedef TDocumentUpdate D;
// SaveDocuments writes these same keys, so a key added or renamed here must be changed there too.
// DATE fills two fields, the text as read and the parsed date.
const TListKey<D> DocumentKeys[] = {
    {"PATH =", true, 7, vkText, &D::Path, nullptr, 0, nullptr, nullptr},
    {"MD5 =", true, 6, vkText, &D::MD5, nullptr, 0, nullptr, nullptr},
    {"SIZE =", false, 7, vkInteger, nullptr, &D::Size, 0, nullptr, nullptr},
    {"DATE =", false, 7, vkDate, &D::DateText, nullptr, 0, nullptr, &D::Date},
    {"LANG =", false, 7, vkInteger, nullptr, &D::Lang, -1, nullptr, nullptr},
};

// Makes a copy of the bytes. LoadDocuments relies on that, as it parses the text after the stream
// has been freed.
QByteArray contentOf(const platform::TMemoryStream &stream)
{
    const std::vector<unsigned char> &bytes = stream.Memory();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), (qsizetype)bytes.size());
}

// Accepts a single file or folder name. Both separators are refused because the lists join names
// with '\' as well as '/', and the code turns the first into the second before using a path.
bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    // Besides the separators this refuses control characters; a zero character among them would
    // cut the name short in the system calls.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 ||
            c.unicode() == 0x7F) {
            return false;
        }
    }
    return true;
}

// Writes bytes to path through a new file beside it that replaces path when whole, so a reader
// never sees half a file and a link at path is replaced rather than followed.
bool writeReplacing(const QString &path, const char *data, int64_t size, mode_t mode)
{
    const std::string target = fileName(path);
    // mkstemp needs the six X at the end and overwrites them with the name it chose. The file
    // stands beside the target because rename works only within one file system.
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file with mode 0600. fchmod sets the wanted mode exactly, without the
    // umask taking bits away.
    bool ok = ::fchmod(fd, mode) == 0;
    // write may take less than it was given: of 10 bytes, 4 may go first and the other 6 on the
    // next round. An interrupted call is repeated, and a result of 0 counts as failure, so the
    // loop cannot spin.
    for (int64_t done = 0; ok && done < size;) {
        const ssize_t wrote = ::write(fd, data + done, (size_t)(size - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        done += ok ? wrote : 0;
    }
    // close stands before "&& ok" so that it runs after a failed write too. Its own error counts,
    // since some file systems report a failed write only then.
    ok = ::close(fd) == 0 && ok;
    // Only a file that was written and closed without error takes the target's place; after a
    // failure the old target is untouched.
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

// Fills block from fd as far as the file goes; -1 on a read error.
ssize_t readBlock(int fd, char *block, size_t size)
{
    // read may return less than asked before the end of the file, hence the loop. FileDigest
    // depends on this: to it, a block that is not full means the end.
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, block + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += (size_t)n;
    }
    return (ssize_t)got;
}

} // namespace

// This and the next three functions append to the list they are given, so a caller that wants only
// the new entries has to pass an empty one.
void ParseBrandList(const QByteArray &text, std::vector<std::unique_ptr<TBrandUpdate>> &list)
{
    parseList(text, BrandKeys, &TBrandUpdate::Section, list);
}

void ParseModuleList(const QByteArray &text, std::vector<std::unique_ptr<TModuleUpdate>> &list)
{
    parseList(text, ModuleKeys, &TModuleUpdate::Section, list);
}

void ParseFileList(const QByteArray &text, std::vector<std::unique_ptr<TFileUpdate>> &list)
{
    parseList(text, FileKeys, &TFileUpdate::Name, list);
}

void ParseDocumentList(const QByteArray &text, TDocumentList &list)
{
    parseList(text, DocumentKeys, &TDocumentUpdate::Name, list);
}

QString DigestText(const QByteArray &digest)
{
    static const char hex[] = "0123456789ABCDEF";
    QString text;
    for (const char c : digest) {
        const unsigned value = (unsigned char)c % 255;
        text += QLatin1Char(hex[value >> 4]);
        text += QLatin1Char(hex[value & 15]);
    }
    return text;
}

// Tells whether a list entry stays below the folder it is joined to. "Bin\Lang" passes as the
// names "Bin" and "Lang"; "..\x" fails on "..", and "/etc" or "Bin\" fails on the empty part
// beside the separator. An empty path means the folder itself and is accepted.
bool IsConfinedEntry(const QString &name, const QString &path, const QString &md5)
{
    if (!isPlainName(name)) {
        return false;
    }
    if (!path.isEmpty()) {
        QString folders = path;
        folders.replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (const QString &part : folders.split(QLatin1Char('/'))) {
            if (!isPlainName(part)) {
                return false;
            }
        }
    }
    // DigestText makes 32 characters of a 16-byte MD5. Allowing nothing but hex digits matters
    // beyond the comparison, because the digest also serves as a file name in the temp folder and
    // on the server.
    if (md5.size() != 32) {
        return false;
    }
    for (const QChar c : md5) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('A') && c <= QLatin1Char('F')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

TVarnelUpdater::TVarnelUpdater(TTesmorSettings *settings)
    : FTP(std::make_unique<TFtpClient>()), settings(settings)
{
    // The handlers capture this object. It owns the client through FTP, so the client is gone once
    // the object is.
    FTP->OnEvent = [this](int kind, const QString &message, int direction, int64_t amount) {
        Notify(kind, message, direction, amount);
    };
    // A cancel asked from a progress handler stops the running transfer too.
    FTP->OnQueryAbort = [this] { return Cancel; };
}

TVarnelUpdater::~TVarnelUpdater() = default;

void TVarnelUpdater::Notify(int eventKind, const QString &message, int direction, int64_t amount)
{
    if (OnUpdaterEvent) {
        OnUpdaterEvent(this, eventKind, message, direction, amount);
    }
}

bool TVarnelUpdater::Connect()
{
    if (Cancel) {
        return false;
    }
    // An open session is ended first, so that the login always uses the settings as they are now.
    if (FTP->Connected()) {
        FTP->Disconnect();
    }
    // Without settings the client keeps the login data it already has.
    if (settings != nullptr) {
        FTP->Host = settings->host;
        FTP->Username = settings->user;
        FTP->Password = settings->pass;
        FTP->Account = settings->user;
    }
    FTP->Passive = true;
    return FTP->Connect() && FTP->Connected();
}

bool TVarnelUpdater::Disconnect()
{
    return FTP->Disconnect();
}

// Returns the whole file in memory, or null. Null covers a cancel, a failed login and a failed
// transfer alike, so a caller that must tell them apart has to look at Cancel itself.
std::unique_ptr<platform::TMemoryStream> TVarnelUpdater::GetFile(const QString &path)
{
    if (Cancel) {
        return nullptr;
    }
    // A client that could not log in has nothing to fetch with; trying the transfer anyway
    // would only log in once more.
    if (!FTP->Connected() && !Connect()) {
        return nullptr;
    }
    return FTP->Get(path, LzmaMaxUnpackedSize);
}

// Returns 0 when the size is unknown, whatever the cause. The callers here use the number just for
// progress events, so a 0 does not stop a download.
int64_t TVarnelUpdater::GetRemoteSize(const QString &path)
{
    if (Cancel) {
        return 0;
    }
    if (!FTP->Connected() && !Connect()) {
        return 0;
    }
    const int64_t size = FTP->Size(path);
    return size > 0 ? size : 0;
}

// Returns the file's MD5 as text, or an empty string when the file is missing, is no regular file
// or cannot be read. The empty string equals no digest from the list that passed IsConfinedEntry,
// so such a file counts as different.
QString TVarnelUpdater::FileDigest(const QString &path, bool withProgress)
{
    // Not blocking on open: an installed "file" that is a pipe must not hang the check.
    const int fd = ::open(fileName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return QString();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    enum { BlockSize = 4096 };
    char block[BlockSize];
    int64_t done = 0;
    for (;;) {
        const ssize_t got = readBlock(fd, block, BlockSize);
        if (got < 0) {
            ::close(fd);
            return QString();
        }
        // Reports the bytes hashed before this block: a file of 8192 bytes reports 0, 4096 and
        // 8192.
        if (withProgress) {
            Notify(ftpWork, QString(), 0, done);
        }
        hash.addData(QByteArrayView(block, got));
        done += got;
        // A file whose size is a multiple of 4096 needs one more round, which reads nothing, adds
        // nothing to the hash and ends the loop here.
        if (got < BlockSize) {
            break;
        }
    }
    ::close(fd);
    return DigestText(hash.result());
}

// Empty when there is no temporary folder. DownloadModule appends the digest to this text without
// a separator of its own, so it counts on the text ending in '/'.
QString TVarnelUpdater::TempFolder()
{
    const std::string base = GetDirectorTemporar();
    if (base.empty()) {
        return QString();
    }
    return fromText(platform::PrivateFolder(base, "temp_update"));
}

// Deletes the regular files directly in the temp folder and leaves links and subfolders alone. It
// returns true on every path, so the result does not tell whether anything was deleted.
bool TVarnelUpdater::ClearTempFolder()
{
    const std::string folder = toText(TempFolder());
    if (folder.empty()) {
        return true;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return true;
    }
    // From here dir owns the descriptor and closedir closes it; dirFd is closed by hand only when
    // fdopendir fails.
    DIR *dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return true;
    }
    // The names are gathered first and deleted afterwards, because deleting while readdir runs can
    // change what it still returns.
    std::vector<std::string> files;
    while (const dirent *entry = ::readdir(dir)) {
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(entry->d_name);
        }
    }
    for (const std::string &name : files) {
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(dir);
    return true;
}

// Finds out which files of the module differ and fetches their payloads. False means just that no
// brand is known: a failed file does not show in the result but comes out in InstallModule, which
// tests each payload again.
bool TVarnelUpdater::DownloadModule(TModuleUpdate *module)
{
    if (Brand == nullptr) {
        return false;
    }
    if (module == nullptr) {
        return true;
    }
    const QString folder = TempFolder();
    for (const std::unique_ptr<TFileUpdate> &owned : module->Files) {
        TFileUpdate *file = owned.get();
        Notify(ueStep, tr("Checking : ") + file->Name, 0, file->Size);
        // An entry that could name a file outside its folders is left alone: no digest, no
        // download, and so nothing to install.
        if (IsConfinedEntry(file->Name, file->Path, file->MD5)) {
            QString installed = module->InstallFolder;
            // Trailing separators go first, so the join below makes no doubled one: "/opt/app/"
            // with path "Bin\Lang" and name "a.dll" becomes "/opt/app/Bin/Lang/a.dll".
            while (installed.endsWith(QLatin1Char('/')) || installed.endsWith(QLatin1Char('\\'))) {
                installed.chop(1);
            }
            if (!file->Path.isEmpty()) {
                installed += QLatin1Char('/') +
                             QString(file->Path).replace(QLatin1Char('\\'), QLatin1Char('/'));
            }
            installed += QLatin1Char('/') + file->Name;
            // A file that is not installed yet gives an empty digest, which differs from the
            // list's and so leads to a download.
            file->LocalMD5 = FileDigest(installed, true);
            if (file->LocalMD5 != file->MD5 && !folder.isEmpty()) {
                // The payload is named by its digest, so entries with the same content share one
                // download. TempFile stays set when the fetch fails.
                file->TempFile = folder + file->MD5;
                fetchPayload(file, file->TempFile);
            }
        }
        // Sent for an entry that was left alone as well, so each file of the list yields one such
        // event.
        Notify(ueFileDone, QString(), 0, 0);
    }
    return true;
}

// Brings the payload of file to tempFile unless a whole copy waits there already. What is
// written has been unpacked to exactly Size bytes with the list's digest; anything else shows
// the unpacking error and leaves no file at tempFile.
bool TVarnelUpdater::fetchPayload(TFileUpdate *file, const QString &tempFile)
{
    const std::string target = fileName(tempFile);
    struct stat st;
    // lstat looks at the name itself, so a link here is never taken for a finished copy. A copy of
    // the wrong size or digest is removed and fetched anew.
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode) && st.st_size == file->Size &&
            FileDigest(tempFile, false).compare(file->MD5, Qt::CaseInsensitive) == 0) {
            return true;
        }
        ::unlink(target.c_str());
    }
    const auto unpackingError = [] {
        platform::MessageBox(toText(tr("File unpacking error!!!")), "Tesmor", platform::MB_OK);
        return false;
    };
    // While cancelled nothing is fetched, so there is nothing to report either.
    if (!Cancel && (file->Size < 0 || file->Size > LzmaMaxUnpackedSize)) {
        return unpackingError();
    }
    // The server keeps payloads packed, under the digest of their unpacked content, which is why
    // the digest can be tested only after unpacking.
    const QString remote = QStringLiteral("/DATA/") + file->MD5;
    const int64_t remoteSize = GetRemoteSize(remote);
    Notify(ueStep, tr("Downloading : ") + file->Name, 0, remoteSize);
    const std::unique_ptr<platform::TMemoryStream> stream = GetFile(remote);
    // A failed or cancelled fetch returns without the unpacking message.
    if (!stream) {
        return false;
    }
    Notify(ueStep, tr("Unpacking : ") + file->Name, 0, file->Size);
    const std::vector<unsigned char> &packed = stream->Memory();
    // Goes in as the expected size and is compared with it again after the call, so output of
    // another length is refused.
    int64_t produced = file->Size;
    const std::unique_ptr<unsigned char[]> unpacked =
        LzmaUnpack(packed.data(), (int64_t)packed.size(), produced);
    if (!unpacked || produced != file->Size) {
        return unpackingError();
    }
    const char *bytes = reinterpret_cast<const char *>(unpacked.get());
    const QString digest = DigestText(
        QCryptographicHash::hash(QByteArrayView(bytes, produced), QCryptographicHash::Md5));
    // Letter case is ignored because DigestText writes capitals while the list may not. A failed
    // write shows the same message as a bad payload.
    if (digest.compare(file->MD5, Qt::CaseInsensitive) != 0 ||
        !writeReplacing(tempFile, bytes, produced, 0600)) {
        return unpackingError();
    }
    return true;
}

// Brand must be set; the callers test it first. Brand path "A" and module path "B" give
// "A/B/version.def".
QString TVarnelUpdater::modulePath(const TModuleUpdate *module, const char *list) const
{
    return Brand->Path + QLatin1Char('/') + module->Path + QLatin1Char('/') + QLatin1String(list);
}

// True means that the list was read, not that this build's brand is in it. When it is not, Brand
// stays null and the steps that need it return false.
bool TVarnelUpdater::LoadBrands()
{
    Brands.clear();
    // Brand points into Brands, so it may not outlive the clearing above. Pointers handed out by
    // Documents end here too.
    Brand = nullptr;
    const std::unique_ptr<platform::TMemoryStream> stream = GetFile(QStringLiteral("brand.def"));
    if (!stream) {
        return false;
    }
    ParseBrandList(contentOf(*stream), Brands);
    for (const std::unique_ptr<TBrandUpdate> &brand : Brands) {
        // Of several sections with the same Id the first is taken.
        if (brand->Id == (int)BrandSpace()) {
            Brand = brand.get();
            break;
        }
    }
    return true;
}

bool TVarnelUpdater::LoadModules()
{
    if (Brand == nullptr) {
        return false;
    }
    // Cleared before the fetch, so a failure leaves no modules rather than the old ones. Pointers
    // from Module should not be kept across this call.
    Modules.clear();
    const std::unique_ptr<platform::TMemoryStream> stream =
        GetFile(Brand->Path + QStringLiteral("/modules.def"));
    if (!stream) {
        return false;
    }
    std::vector<std::unique_ptr<TModuleUpdate>> parsed;
    ParseModuleList(contentOf(*stream), parsed);
    for (std::unique_ptr<TModuleUpdate> &module : parsed) {
        Modules.push_back(std::move(module));
    }
    return true;
}

// Stores the server's version text, which WriteInstalledVersion later records as installed. On
// failure the earlier text stays.
bool TVarnelUpdater::ReadServerVersion(TModuleUpdate *module)
{
    if (Brand == nullptr || module == nullptr) {
        return false;
    }
    const std::unique_ptr<platform::TMemoryStream> stream =
        GetFile(modulePath(module, "version.def"));
    if (!stream) {
        return false;
    }
    module->ServerVersion = fromText(platform::Trim(contentOf(*stream).toStdString()));
    return true;
}

bool TVarnelUpdater::LoadFileList(TModuleUpdate *module)
{
    if (Brand == nullptr || module == nullptr) {
        return false;
    }
    const std::unique_ptr<platform::TMemoryStream> stream = GetFile(modulePath(module, "file.lst"));
    if (!stream) {
        return false;
    }
    // Cleared only once the new list has arrived: after a failed fetch the old entries and
    // FileListLoaded stand as they were.
    module->Files.clear();
    ParseFileList(contentOf(*stream), module->Files);
    module->FileListLoaded = true;
    return true;
}

QString TVarnelUpdater::LocalDocumentsPath()
{
    const std::string folder = platform::ProgramFolder();
    return folder.empty() ? QString() : fromText(folder + "Documents/documents.lst");
}

// Fills Brand->Documents either from the local list file or from the server. The old entries are
// dropped before the reading, so a failure leaves the list empty.
bool TVarnelUpdater::LoadDocuments(bool local)
{
    if (local && Brand == nullptr) {
        // The local list can be shown before the server was reached.
        Brands.push_back(std::make_unique<TBrandUpdate>());
        Brand = Brands.back().get();
    }
    if (Brand == nullptr) {
        return false;
    }
    Brand->Documents.clear();
    QByteArray text;
    if (local) {
        QFile file(LocalDocumentsPath());
        if (LocalDocumentsPath().isEmpty() || !file.open(QIODevice::ReadOnly)) {
            return false;
        }
        text = file.readAll();
    } else {
        const std::unique_ptr<platform::TMemoryStream> stream =
            GetFile(Brand->Path + QStringLiteral("/documents.lst"));
        if (!stream) {
            return false;
        }
        text = contentOf(*stream);
    }
    ParseDocumentList(text, Brand->Documents);
    return true;
}

// Writes the current documents to the local list in the syntax ParseDocumentList reads, so that
// LoadDocuments(true) gets the same entries back.
bool TVarnelUpdater::SaveDocuments()
{
    if (Brand == nullptr) {
        return false;
    }
    const std::string folder = platform::ProgramFolder();
    if (folder.empty()) {
        return false;
    }
    const std::string documents = folder + "Documents";
    if (::mkdir(documents.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    // CR LF: the list is the server's, written by and for Windows programs.
    QByteArray text;
    const auto line = [&text](const QString &value) { text += value.toUtf8() + "\r\n"; };
    for (const std::shared_ptr<TDocumentUpdate> &document : Brand->Documents) {
        line(QLatin1Char('[') + document->Name + QLatin1Char(']'));
        line(QStringLiteral("PATH = ") + document->Path);
        line(QStringLiteral("MD5 = ") + document->MD5);
        line(QStringLiteral("SIZE = ") + QString::number(document->Size));
        // The text as it was read, not the parsed date, so a value that is no date survives the
        // round trip.
        line(QStringLiteral("DATE = ") + document->DateText);
        line(QStringLiteral("LANG = ") + QString::number(document->Lang));
        line(QString());
    }
    return writeReplacing(LocalDocumentsPath(), text.constData(), text.size(), 0644);
}

// Null outside the range, so callers may pass an unchecked index. The module still belongs to
// Modules.
TModuleUpdate *TVarnelUpdater::Module(int index) const
{
    return index >= 0 && index < ModuleCount() ? Modules[(size_t)index].get() : nullptr;
}

TDocumentList *TVarnelUpdater::Documents() const
{
    return Brand != nullptr ? &Brand->Documents : nullptr;
}

// --- Installation ---------------------------------------------------------------------------

namespace
{

// The whole regular file at path (never through a link), at most maxSize bytes; false when it is
// none or cannot be read.
bool readRegularFile(const QString &path, int64_t maxSize, QByteArray &bytes)
{
    const int fd = ::open(fileName(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    // The size is tested before the buffer is made, so an oversized file costs no memory.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxSize) {
        ::close(fd);
        return false;
    }
    bytes.resize((qsizetype)st.st_size);
    // Catches a file that changes during the read. If it shrank, got is too small; if it grew from
    // 100 to 120 bytes, the 100 are read but the extra byte is found, and the result is false.
    const ssize_t got = readBlock(fd, bytes.data(), (size_t)bytes.size());
    char extra;
    const bool whole = got == (ssize_t)bytes.size() && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return whole;
}

bool sameDigest(const QByteArray &bytes, const QString &md5)
{
    return DigestText(QCryptographicHash::hash(bytes, QCryptographicHash::Md5))
               .compare(md5, Qt::CaseInsensitive) == 0;
}

// The real path of an existing folder, without a trailing '/'; "" when it is none.
std::string realFolder(const std::string &path)
{
    char *resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string folder(resolved);
    ::free(resolved);
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? folder : std::string();
}

// Expects real paths without a trailing '/'. For root "/opt/app", "/opt/app/Bin" is inside, but
// "/opt/app2" is not, as the character after the root is no '/'. Root "/" is a case of its own
// because it already ends in the separator.
bool isInside(const std::string &path, const std::string &root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// The real folder of root + path (path's names joined by '\' or '/'), made where missing; every
// step is resolved before the next is made in it, so no folder is made outside root and a link
// that leads out fails. "" on failure.
std::string confinedFolder(const std::string &root, const QString &path)
{
    // The root has to be a real path already, as InstallModule passes it, since isInside compares
    // text. With an empty path the loop does nothing and the root itself is returned.
    std::string current = root;
    QString folders = path;
    folders.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const QString &part : folders.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const std::string next = (current == "/" ? std::string() : current) + "/" + toText(part);
        // EEXIST may also mean a file or a link of that name; realFolder below then resolves it or
        // fails.
        if (::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::string();
        }
        current = realFolder(next);
        if (current.empty() || !isInside(current, root)) {
            return std::string();
        }
    }
    return current;
}

const char PendingFileName[] = "pending_replacements.json";

// The program's settings folder with every missing parent, made this user's alone.
bool makePrivateFolders(const std::string &folder)
{
    // As each folder is made at the slash behind it, folder has to end in '/'; writePending cuts
    // its path so that it does.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        if (::mkdir(folder.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat st;
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

typedef std::vector<std::pair<QString, QString>> TPairs;

TPairs readPending()
{
    TPairs pairs;
    QByteArray text;
    // The limit is 1048576 bytes. A missing, larger or unreadable file counts as an empty queue.
    if (!readRegularFile(PendingReplacementsPath(), 1 << 20, text)) {
        return pairs;
    }
    // Text that is no JSON array gives no pairs, and a missing field gives an empty string, which
    // ApplyPendingReplacements skips.
    for (const QJsonValue &entry : QJsonDocument::fromJson(text).array()) {
        const QJsonObject pair = entry.toObject();
        pairs.push_back({pair.value(QStringLiteral("source")).toString(),
                         pair.value(QStringLiteral("target")).toString()});
    }
    return pairs;
}

bool writePending(const TPairs &pairs)
{
    const QString path = PendingReplacementsPath();
    if (path.isEmpty()) {
        return false;
    }
    if (pairs.empty()) {
        // An empty queue is stored as no file at all, so one that is already missing counts as
        // success.
        return ::unlink(fileName(path).c_str()) == 0 || errno == ENOENT;
    }
    const std::string file = fileName(path);
    // The cut keeps the last '/': "/a/b/pending_replacements.json" gives "/a/b/", so "/a" and
    // "/a/b" are made.
    if (!makePrivateFolders(file.substr(0, file.rfind('/') + 1))) {
        return false;
    }
    QJsonArray array;
    for (const auto &pair : pairs) {
        QJsonObject entry;
        entry.insert(QStringLiteral("source"), pair.first);
        entry.insert(QStringLiteral("target"), pair.second);
        array.append(entry);
    }
    const QByteArray text = QJsonDocument(array).toJson();
    return writeReplacing(path, text.constData(), text.size(), 0600);
}

} // namespace

// Empty when the settings folder is unknown or relative; then nothing can be queued and nothing is
// pending.
QString PendingReplacementsPath()
{
    const std::string folder = GetCaleSetariTesmor();
    if (folder.empty() || folder[0] != '/') {
        return QString();
    }
    return fromText(folder + PendingFileName);
}

// Notes that source is to take target's place later. The source must be the target's name plus
// "_new", the same rule ApplyPendingReplacements applies to each pair it reads.
bool QueueReplacement(const QString &source, const QString &target)
{
    if (target.isEmpty() || source != target + QStringLiteral("_new")) {
        return false;
    }
    TPairs pairs = readPending();
    TPairs kept;
    // An older pair for the same target is dropped, so a target is queued once at most.
    for (const auto &pair : pairs) {
        if (pair.second != target) {
            kept.push_back(pair);
        }
    }
    kept.push_back({source, target});
    return writePending(kept);
}

int ApplyPendingReplacements()
{
    const TPairs pairs = readPending();
    if (pairs.empty()) {
        return 0;
    }
    int replaced = 0;
    for (const auto &pair : pairs) {
        if (pair.second.isEmpty() || pair.first != pair.second + QStringLiteral("_new")) {
            continue;
        }
        const std::string source = fileName(pair.first), target = fileName(pair.second);
        struct stat st;
        // Skips a pair whose waiting file is gone or is a link or folder.
        if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        // One attempt, as a replacement at restart gets: a pair that fails is not kept.
        replaced += ::rename(source.c_str(), target.c_str()) == 0;
    }
    // Clears the whole queue, including pairs that were skipped or failed.
    writePending(TPairs());
    return replaced;
}

// Fills the install folder, version and Installed from the registry. False means that nothing
// could be asked; a module that is not installed still gives true.
bool TVarnelUpdater::ReadInstalledInfo(TModuleUpdate *module)
{
    if (Brand == nullptr || module == nullptr || module->Reg.isEmpty()) {
        return false;
    }
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    if (!registry.OpenKey(toText(module->Reg), false)) {
        // Just the flag is changed; the folder and version keep what they held before.
        module->Installed = false;
        return true;
    }
    module->InstallFolder = fromText(registry.ReadString("InstallFolder"));
    // A product's value is named "Version"; for others the section is put in front, so section
    // "Abc" reads "AbcVersion". WriteInstalledVersion builds the name the same way, and the two
    // must stay alike.
    const std::string versionName =
        module->Product ? std::string("Version") : toText(module->Section) + "Version";
    module->InstalledVersion = fromText(registry.ReadString(versionName));
    // A registered folder is not enough: it has to exist on disk as well.
    module->Installed =
        !module->InstallFolder.isEmpty() && !realFolder(toText(module->InstallFolder)).empty();
    registry.CloseKey();
    return true;
}

// Returns -1 when there is no brand, no key or no number.
int TVarnelUpdater::GetSuiteLanguage() const
{
    if (Brand == nullptr || Brand->LangReg.isEmpty()) {
        return -1;
    }
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    if (!registry.OpenKey(toText(Brand->LangReg), false)) {
        return -1;
    }
    int32_t language = -1;
    if (!registry.ReadInteger("ApplicationLanguage", language)) {
        language = -1;
    }
    registry.CloseKey();
    return language;
}

platform::TDateTime TVarnelUpdater::VersionDate(const QString &text)
{
    platform::TDateTime date = 0;
    return platform::TryParseDayMonthYear(toText(text), date) ? date : 0;
}

// Tells whether the file may be replaced now. A missing one may; one that cannot be opened for
// writing, such as a program that is running, or that another process has locked with flock, may
// not. The lock taken here is a probe and ends with the close.
bool TVarnelUpdater::CanReplace(const QString &path)
{
    const std::string name = fileName(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    // Not blocking on open: a pipe at a target's name must not hang the run.
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Puts the downloaded payloads in place. A file that is already current is not counted; each other
// one adds to Installed, Queued or Failed, and a failure does not stop the files after it.
TInstallResult TVarnelUpdater::InstallModule(TModuleUpdate *module)
{
    TInstallResult result;
    if (module == nullptr) {
        return result;
    }
    // Empty when the install folder is gone; then each file that is not current fails below.
    const std::string root = realFolder(toText(module->InstallFolder));
    for (const std::unique_ptr<TFileUpdate> &owned : module->Files) {
        TFileUpdate *file = owned.get();
        // An entry DownloadModule refused has no digest of its installed copy: without this
        // test first, one without a digest of its own would count as current.
        const bool confined = IsConfinedEntry(file->Name, file->Path, file->MD5);
        // The same test DownloadModule used to decide what to fetch.
        if (confined && file->LocalMD5 == file->MD5) {
            continue;
        }
        // The payload is read once and its size and digest are tested again. The tested bytes in
        // memory are what gets written, so a later change to the temp file has no effect.
        QByteArray bytes;
        if (root.empty() || !confined || file->TempFile.isEmpty() ||
            !readRegularFile(file->TempFile, LzmaMaxUnpackedSize, bytes) ||
            bytes.size() != file->Size || !sameDigest(bytes, file->MD5)) {
            ++result.Failed;
            continue;
        }
        // Reached only with a verified payload, so a bad one does not leave new folders behind.
        const std::string folder = confinedFolder(root, file->Path);
        if (folder.empty()) {
            ++result.Failed;
            continue;
        }
        const std::string target = folder + "/" + toText(file->Name);
        mode_t mode = 0644;
        struct stat st;
        if (::lstat(target.c_str(), &st) == 0) {
            // A link is replaced by the file, never written through; anything but a file or a
            // link is left alone.
            if (S_ISREG(st.st_mode)) {
                // An installed file keeps its permission bits, for example 0755 of an executable;
                // a new file, or one that replaces a link, gets 0644.
                mode = st.st_mode & 07777;
            } else if (!S_ISLNK(st.st_mode)) {
                ++result.Failed;
                continue;
            }
        }
        const QString targetPath = QFile::decodeName(QByteArray::fromStdString(target));
        if (CanReplace(targetPath) &&
            writeReplacing(targetPath, bytes.constData(), bytes.size(), mode)) {
            ++result.Installed;
            continue;
        }
        // The waiting copy stands in the target's own folder, so the later rename stays within one
        // file system. It counts as queued only when both the copy and the queue entry were
        // written.
        const QString waiting = targetPath + QStringLiteral("_new");
        if (writeReplacing(waiting, bytes.constData(), bytes.size(), mode) &&
            QueueReplacement(waiting, targetPath)) {
            ++result.Queued;
        } else {
            ++result.Failed;
        }
    }
    return result;
}

// Records ServerVersion as the installed version, so ReadServerVersion must have run before.
// InstallModule's result is not looked at here; whether the version may be recorded is the
// caller's decision.
bool TVarnelUpdater::WriteInstalledVersion(TModuleUpdate *module)
{
    if (Brand == nullptr || module == nullptr || module->Reg.isEmpty()) {
        return false;
    }
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    if (registry.OpenKey(toText(module->Reg), true)) {
        registry.WriteString(module->Product ? std::string("Version")
                                             : toText(module->Section) + "Version",
                             toText(module->ServerVersion));
        registry.CloseKey();
    }
    return true;
}

// --- Documents ------------------------------------------------------------------------------

std::function<bool(const QUrl &)> TVarnelUpdater::OpenUrl;

// Ends in '/', so the callers append a document's name directly.
QString TVarnelUpdater::DocumentsFolder()
{
    const std::string folder = platform::ProgramFolder();
    return folder.empty() ? QString() : fromText(folder + "Documents/");
}

// Tests for presence alone, not for the digest, so an outdated copy is not missing. A name that is
// not plain counts as missing and is not looked up.
bool TVarnelUpdater::DocumentMissing(const TDocumentUpdate &document)
{
    const QString folder = DocumentsFolder();
    struct stat st;
    return folder.isEmpty() || !isPlainName(document.Name) ||
           ::stat(fileName(folder + document.Name).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

bool TVarnelUpdater::IsDocumentType(const QString &name)
{
    static const char *const types[] = {"pdf", "txt",  "htm",  "html", "rtf", "doc", "docx",
                                        "xls", "xlsx", "ppt",  "pptx", "odt", "ods", "odp",
                                        "png", "jpg",  "jpeg", "gif",  "bmp", "tif", "tiff"};
    // The last dot decides and case is ignored: "Guide.PDF" is a document, "Guide.pdf.exe" is not,
    // and neither is a name without a dot.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) {
        return false;
    }
    const QString type = name.mid(dot + 1).toLower();
    for (const char *known : types) {
        if (type == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

// Brings one document up to date. In a batch the connection is left open and nothing is shown; a
// single call connects, disconnects and then opens the document. Problems are reported as step
// events, as there is no result.
void TVarnelUpdater::DownloadDocument(TDocumentUpdate *document, bool batch)
{
    if (document == nullptr) {
        return;
    }
    const QString name = document->Name;
    const QString folder = DocumentsFolder();
    // A name that could lead out of the folder is neither fetched nor deleted.
    if (folder.isEmpty() || !IsConfinedEntry(name, QString(), document->MD5)) {
        Notify(ueStep, tr("Could not download : ") + name, 0, 0);
        return;
    }
    const QString local = folder + name;
    const std::string localName = fileName(local);
    struct stat st;
    // A copy with the right digest stays; another one is deleted, and its absence is what starts
    // the download below.
    if (::lstat(localName.c_str(), &st) == 0) {
        Notify(ueStep, tr("Checking : ") + name, 0, document->Size);
        document->LocalMD5 = FileDigest(local, true);
        if (document->LocalMD5.compare(document->MD5, Qt::CaseInsensitive) != 0) {
            ::unlink(localName.c_str());
        }
    }
    // Asked again because the file may just have been deleted above.
    if (::lstat(localName.c_str(), &st) != 0) {
        const std::string folderName = fileName(folder);
        if (::mkdir(folderName.c_str(), 0755) != 0 && errno != EEXIST) {
            Notify(ueStep, tr("Could not save file : ") + name, 0, 0);
        } else if (batch || Connect()) {
            const QString remote = QStringLiteral("/DATA/") + document->MD5;
            Notify(ueStep, tr("Downloading : ") + name, 0, GetRemoteSize(remote));
            const std::unique_ptr<platform::TMemoryStream> stream = GetFile(remote);
            if (stream) {
                Notify(ueStep, tr("Unpacking : ") + name, 0, document->Size);
                const std::vector<unsigned char> &packed = stream->Memory();
                int64_t produced = document->Size;
                // A size from the list outside 0 to LzmaMaxUnpackedSize is never given to
                // LzmaUnpack; the null result then takes the same way as a payload that fails to
                // unpack.
                const std::unique_ptr<unsigned char[]> unpacked =
                    document->Size < 0 || document->Size > LzmaMaxUnpackedSize
                        ? nullptr
                        : LzmaUnpack(packed.data(), (int64_t)packed.size(), produced);
                const QByteArray bytes =
                    unpacked ? QByteArray(reinterpret_cast<const char *>(unpacked.get()), produced)
                             : QByteArray();
                if (!unpacked || produced != document->Size || !sameDigest(bytes, document->MD5)) {
                    Notify(ueStep, tr("Could not unpack file : ") + name, 0, 0);
                } else if (!writeReplacing(local, bytes.constData(), bytes.size(), 0644)) {
                    Notify(ueStep, tr("Could not save file : ") + name, 0, 0);
                }
            }
            if (!batch) {
                Disconnect();
            }
        } else {
            Notify(ueStep, tr("Could not download : ") + name, 0, 0);
        }
    }
    // Looks at the disk rather than at the download's outcome: a current copy opens without any
    // transfer, and when there is no file nothing opens.
    if (!batch && ::lstat(localName.c_str(), &st) == 0) {
        Notify(ueStep, tr("Opening : ") + name, 0, 0);
        // A download is never run: what is no known document type shows its folder instead.
        const QUrl url = QUrl::fromLocalFile(IsDocumentType(name) ? local : folder);
        // A handler set in OpenUrl takes the place of the desktop's own opening.
        if (OpenUrl) {
            OpenUrl(url);
        } else {
            QDesktopServices::openUrl(url);
        }
        Notify(ueStep, tr("Done."), 0, 0);
    }
}
