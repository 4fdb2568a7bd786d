#include "Updater.h"

#include "Lzmawarper.h"
#include "TesmorSettings.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "settings_locations.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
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
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

enum TValueKind { vkText, vkInteger, vkBoolean, vkDate };

// One key of a list: where it must stand, the column its value starts at (1 is the line's
// first character, counted as if the key began the line) and what the value becomes.
template <class Record> struct TListKey {
    const char *key;
    bool anywhere;
    size_t column;
    TValueKind kind;
    QString Record::*text;             // vkText, and the text of vkDate
    int Record::*number;               // vkInteger
    int fallback;                      // vkInteger, when the value is no number
    bool Record::*flag;                // vkBoolean
    platform::TDateTime Record::*date; // vkDate
};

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
        record.*key.flag = value.find("TRUE") != std::string::npos;
        break;
    case vkDate: {
        // A value that is no date leaves the date empty; the rest of the list loads on.
        platform::TDateTime date = 0;
        record.*key.text = fromText(value);
        record.*key.date = platform::TryParseDayMonthYear(value, date) ? date : 0;
        break;
    }
    }
}

// The common line syntax of the lists: "[" begins a section, which becomes a record when the
// next one begins or the text ends; within a section, the first key of the table that matches a
// line decides.
template <class Record, size_t N>
void parseList(const QByteArray &text, const TListKey<Record> (&keys)[N], QString Record::*section,
               std::vector<std::unique_ptr<Record>> &list)
{
    std::unique_ptr<Record> current;
    for (const std::string &line : splitLines(text)) {
        if (platform::Trim(line).empty()) {
            continue;
        }
        if (line[0] == '[') {
            if (current) {
                list.push_back(std::move(current));
            }
            current = std::make_unique<Record>();
            (*current).*section =
                fromText(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string());
            continue;
        }
        if (!current) {
            continue;
        }
        for (const TListKey<Record> &key : keys) {
            const bool matches = key.anywhere ? line.find(key.key) != std::string::npos
                                              : line.compare(0, std::strlen(key.key), key.key) == 0;
            if (!matches) {
                continue;
            }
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
const TListKey<B> BrandKeys[] = {
    {"ID =", true, 5, vkInteger, nullptr, &B::Id, 0, nullptr, nullptr},
    {"PATH =", true, 7, vkText, &B::Path, nullptr, 0, nullptr, nullptr},
    {"CU =", true, 5, vkBoolean, nullptr, nullptr, 0, &B::CU, nullptr},
    {"LANG_REG =", true, 11, vkText, &B::LangReg, nullptr, 0, nullptr, nullptr},
};

// Here the value starts two columns after "=": a value written directly after it loses its
// first character, as the lists in service were written for.
typedef TModuleUpdate M;
const TListKey<M> ModuleKeys[] = {
    {"ID =", true, 6, vkInteger, nullptr, &M::Id, 0, nullptr, nullptr},
    {"NAME =", true, 8, vkText, &M::Name, nullptr, 0, nullptr, nullptr},
    {"PATH =", false, 8, vkText, &M::Path, nullptr, 0, nullptr, nullptr},
    {"REG =", true, 7, vkText, &M::Reg, nullptr, 0, nullptr, nullptr},
    {"PRODUCT =", true, 11, vkBoolean, nullptr, nullptr, 0, &M::Product, nullptr},
    {"LANGUAGE =", true, 12, vkInteger, nullptr, &M::Language, -1, nullptr, nullptr},
};

typedef TFileUpdate F;
const TListKey<F> FileKeys[] = {
    {"PATH =", true, 7, vkText, &F::Path, nullptr, 0, nullptr, nullptr},
    {"MD5 =", true, 6, vkText, &F::MD5, nullptr, 0, nullptr, nullptr},
    {"SIZE =", false, 7, vkInteger, nullptr, &F::Size, 0, nullptr, nullptr},
};

typedef TDocumentUpdate D;
const TListKey<D> DocumentKeys[] = {
    {"PATH =", true, 7, vkText, &D::Path, nullptr, 0, nullptr, nullptr},
    {"MD5 =", true, 6, vkText, &D::MD5, nullptr, 0, nullptr, nullptr},
    {"SIZE =", false, 7, vkInteger, nullptr, &D::Size, 0, nullptr, nullptr},
    {"DATE =", false, 7, vkDate, &D::DateText, nullptr, 0, nullptr, &D::Date},
    {"LANG =", false, 7, vkInteger, nullptr, &D::Lang, -1, nullptr, nullptr},
};

QByteArray contentOf(const platform::TMemoryStream &stream)
{
    const std::vector<unsigned char> &bytes = stream.Memory();
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), (qsizetype)bytes.size());
}

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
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
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0;
    for (int64_t done = 0; ok && done < size;) {
        const ssize_t wrote = ::write(fd, data + done, (size_t)(size - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        ok = wrote > 0;
        done += ok ? wrote : 0;
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

// Fills block from fd as far as the file goes; -1 on a read error.
ssize_t readBlock(int fd, char *block, size_t size)
{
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
    if (FTP->Connected()) {
        FTP->Disconnect();
    }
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
        if (withProgress) {
            Notify(ftpWork, QString(), 0, done);
        }
        hash.addData(QByteArrayView(block, got));
        done += got;
        if (got < BlockSize) {
            break;
        }
    }
    ::close(fd);
    return DigestText(hash.result());
}

QString TVarnelUpdater::TempFolder()
{
    const std::string base = GetDirectorTemporar();
    if (base.empty()) {
        return QString();
    }
    return fromText(platform::PrivateFolder(base, "temp_update"));
}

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
    DIR *dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return true;
    }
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
            while (installed.endsWith(QLatin1Char('/')) || installed.endsWith(QLatin1Char('\\'))) {
                installed.chop(1);
            }
            if (!file->Path.isEmpty()) {
                installed += QLatin1Char('/') +
                             QString(file->Path).replace(QLatin1Char('\\'), QLatin1Char('/'));
            }
            installed += QLatin1Char('/') + file->Name;
            file->LocalMD5 = FileDigest(installed, true);
            if (file->LocalMD5 != file->MD5 && !folder.isEmpty()) {
                file->TempFile = folder + file->MD5;
                fetchPayload(file, file->TempFile);
            }
        }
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
    const QString remote = QStringLiteral("/DATA/") + file->MD5;
    const int64_t remoteSize = GetRemoteSize(remote);
    Notify(ueStep, tr("Downloading : ") + file->Name, 0, remoteSize);
    const std::unique_ptr<platform::TMemoryStream> stream = GetFile(remote);
    if (!stream) {
        return false;
    }
    Notify(ueStep, tr("Unpacking : ") + file->Name, 0, file->Size);
    const std::vector<unsigned char> &packed = stream->Memory();
    int64_t produced = file->Size;
    const std::unique_ptr<unsigned char[]> unpacked =
        LzmaUnpack(packed.data(), (int64_t)packed.size(), produced);
    if (!unpacked || produced != file->Size) {
        return unpackingError();
    }
    const char *bytes = reinterpret_cast<const char *>(unpacked.get());
    const QString digest = DigestText(
        QCryptographicHash::hash(QByteArrayView(bytes, produced), QCryptographicHash::Md5));
    if (digest.compare(file->MD5, Qt::CaseInsensitive) != 0 ||
        !writeReplacing(tempFile, bytes, produced, 0600)) {
        return unpackingError();
    }
    return true;
}

QString TVarnelUpdater::modulePath(const TModuleUpdate *module, const char *list) const
{
    return Brand->Path + QLatin1Char('/') + module->Path + QLatin1Char('/') + QLatin1String(list);
}

bool TVarnelUpdater::LoadBrands()
{
    Brands.clear();
    Brand = nullptr;
    const std::unique_ptr<platform::TMemoryStream> stream = GetFile(QStringLiteral("brand.def"));
    if (!stream) {
        return false;
    }
    ParseBrandList(contentOf(*stream), Brands);
    for (const std::unique_ptr<TBrandUpdate> &brand : Brands) {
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
    Modules.clear();
    const std::unique_ptr<platform::TMemoryStream> stream =
        GetFile(Brand->Path + QStringLiteral("/modules.def"));
    if (!stream) {
        return false;
    }
    ParseModuleList(contentOf(*stream), Modules);
    return true;
}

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
    module->Files.clear();
    ParseFileList(contentOf(*stream), module->Files);
    return true;
}

QString TVarnelUpdater::LocalDocumentsPath()
{
    const std::string folder = platform::ProgramFolder();
    return folder.empty() ? QString() : fromText(folder + "Documents/documents.lst");
}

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
    for (const std::unique_ptr<TDocumentUpdate> &document : Brand->Documents) {
        line(QLatin1Char('[') + document->Name + QLatin1Char(']'));
        line(QStringLiteral("PATH = ") + document->Path);
        line(QStringLiteral("MD5 = ") + document->MD5);
        line(QStringLiteral("SIZE = ") + QString::number(document->Size));
        line(QStringLiteral("DATE = ") + document->DateText);
        line(QStringLiteral("LANG = ") + QString::number(document->Lang));
        line(QString());
    }
    return writeReplacing(LocalDocumentsPath(), text.constData(), text.size(), 0644);
}

TModuleUpdate *TVarnelUpdater::Module(int index) const
{
    return index >= 0 && index < ModuleCount() ? Modules[(size_t)index].get() : nullptr;
}

TDocumentList *TVarnelUpdater::Documents() const
{
    return Brand != nullptr ? &Brand->Documents : nullptr;
}
