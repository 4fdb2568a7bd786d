/*
 * Writes a list of files into a ZIP archive through minizip, and reads the entry names of an
 * archive back. WriteZipArchive turns each path into an entry name with ZipEntryName, adds missing
 * folder entries with add_folder and streams the contents with add_file; the first failure ends
 * the loop. Writer and reader both open archives with the table from file_functions. Errors travel
 * as a false result plus a text passed to set_error.
 */
#include "zip_archive.h"

#include "os_layer.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{

void set_error(std::string *error, const std::string &text)
{
    if (error != nullptr) {
        *error = text;
    }
}

// minizip's stdio functions, but nothing is opened through a link at its path.
voidpf ZCALLBACK open_nofollow(voidpf, const void *filename, int mode)
{
    if (filename == nullptr) {
        return nullptr;
    }
    // minizip opens a new archive with the read, write and create bits together, 1|2|8 = 11, and
    // 11 & 3 is 3, not 1. So this matches reading alone, and a new archive takes the write branch.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        return os_open_stream(static_cast<const char *>(filename), O_RDONLY, "rb");
    }
    // The temporary archive exists already (made exclusively); it is only truncated here.
    return os_open_stream(static_cast<const char *>(filename), O_WRONLY | O_TRUNC, "wb");
}

zlib_filefunc64_def file_functions()
{
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = open_nofollow;
    return functions;
}

void entry_date(time_t when, zip_fileinfo &info)
{
    // Also clears dosDate and external_fa: with dosDate 0 minizip takes the stamp from tmz_date,
    // and callers must set external_fa after this call.
    memset(&info, 0, sizeof(info));
    struct tm t;
    localtime_r(&when, &t);
    info.tmz_date.tm_sec = (uInt)t.tm_sec;
    info.tmz_date.tm_min = (uInt)t.tm_min;
    info.tmz_date.tm_hour = (uInt)t.tm_hour;
    info.tmz_date.tm_mday = (uInt)t.tm_mday;
    info.tmz_date.tm_mon = (uInt)t.tm_mon;
    info.tmz_date.tm_year = (uInt)t.tm_year + 1900;
}

bool add_folder(zipFile zip, const std::string &name)
{
    zip_fileinfo info;
    entry_date(time(nullptr), info);
    // The upper 16 bits hold the unix mode and the low byte the DOS attributes: 040755 is 0x41ED,
    // which gives 0x41ED0010.
    info.external_fa = (uLong)(040755u << 16) | 0x10u; // a folder for unix and DOS readers
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0) !=
        ZIP_OK) {
        return false;
    }
    return zipCloseFileInZip(zip) == ZIP_OK;
}

bool add_file(zipFile zip, const std::string &name, const std::string &source, bool stored,
              std::string *error)
{
    FILE *in = os_open_stream(source.c_str(), O_RDONLY, "rb");
    if (in == nullptr) {
        set_error(error, "cannot read " + source + ": " + strerror(errno));
        return false;
    }
    struct stat st;
    // Examines the open stream, not the path, so the check and the reading below concern the same
    // file even if the path is replaced meanwhile.
    if (fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(in);
        set_error(error, source + " is not a regular file");
        return false;
    }
    zip_fileinfo info;
    entry_date(st.st_mtime, info);
    info.external_fa = (uLong)((st.st_mode & 0777) | 0100000u) << 16;
    // Sizes from 4294967295 bytes on do not fit the plain 32-bit fields, and minizip must know
    // before the data whether to reserve ZIP64 ones.
    const int large = st.st_size >= 0xffffffffLL;
    bool ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    stored ? 0 : Z_DEFLATED, stored ? 0 : 9, large) == ZIP_OK;
    char chunk[16384];
    size_t got;
    while (ok && (got = fread(chunk, 1, sizeof(chunk), in)) > 0) {
        ok = zipWriteInFileInZip(zip, chunk, (unsigned)got) == ZIP_OK;
    }
    // fread returns 0 at the end and on an error alike; without this test a half-read file would
    // pass as complete.
    ok = ok && !ferror(in);
    fclose(in);
    // The close stands before ok so that it runs after a failed write too.
    ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
    if (!ok) {
        set_error(error, "cannot archive " + source);
    }
    return ok;
}

} // namespace

std::string ZipEntryName(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        return std::string();
    }
    std::string name;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string level = path.substr(start, end - start);
        if (level == "." || level == "..") {
            return std::string();
        }
        if (!level.empty()) {
            if (!name.empty()) {
                name += '/';
            }
            name += level;
        }
        // Without a further slash this becomes size + 1, which ends the loop. "/a//b" gives the
        // levels "", "a", "" and "b", hence "a/b".
        start = end + 1;
    }
    return name;
}

bool WriteZipArchive(const std::string &archive, const std::vector<std::string> &files,
                     std::string *error, const TZipOptions &options)
{
    std::string temporary = archive + ".XXXXXX";
    // mkstemp replaces the X characters in place, hence the writable pointer. It makes the file
    // readable and writable for its owner alone, and the renamed archive keeps that mode.
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        set_error(error, "cannot create a file beside " + archive + ": " + strerror(errno));
        return false;
    }
    ::close(fd);
    zlib_filefunc64_def functions = file_functions();
    zipFile zip = zipOpen2_64(temporary.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    bool ok = zip != nullptr;
    if (!ok) {
        set_error(error, "cannot write " + temporary);
    }
    std::set<std::string> folders;
    for (size_t i = 0; ok && i < files.size(); ++i) {
        const std::string name = ZipEntryName(files[i]);
        if (name.empty()) {
            set_error(error, "not an absolute plain path: " + files[i]);
            ok = false;
            break;
        }
        // For "home/user/a.txt" this visits "home/" and then "home/user/", so a parent's entry
        // precedes its child's. Without folder entries the loop does not start.
        for (size_t slash = options.folderEntries ? name.find('/') : std::string::npos;
             ok && slash != std::string::npos;
             slash = name.find('/', slash + 1)) {
            const std::string folder = name.substr(0, slash + 1);
            if (folders.insert(folder).second) {
                ok = add_folder(zip, folder);
                if (!ok) {
                    set_error(error, "cannot archive the folder " + folder);
                }
            }
        }
        ok = ok && add_file(zip, name, files[i], options.stored, error);
    }
    // The close comes before the test of ok because it must also release the archive after a
    // failure; testing ok last keeps the first error text from being overwritten.
    if (zip != nullptr && zipClose(zip, nullptr) != ZIP_OK && ok) {
        set_error(error, "cannot finish " + temporary);
        ok = false;
    }
    if (ok && rename(temporary.c_str(), archive.c_str()) != 0) {
        set_error(error, "cannot write " + archive + ": " + strerror(errno));
        ok = false;
    }
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

bool ListZipEntries(const std::string &path, std::vector<std::string> &names, std::string *error)
{
    names.clear();
    zlib_filefunc64_def functions = file_functions();
    unzFile zip = unzOpen2_64(path.c_str(), &functions);
    if (zip == nullptr) {
        set_error(error, path + " is no readable ZIP archive");
        return false;
    }
    bool ok = true;
    // The end of the list has a status of its own, so another status than UNZ_OK inside the loop
    // means damage.
    for (int step = unzGoToFirstFile(zip); step != UNZ_END_OF_LIST_OF_FILE;
         step = unzGoToNextFile(zip)) {
        char name[4096];
        unz_file_info64 info;
        if (step != UNZ_OK || unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0,
                                                      nullptr, 0) != UNZ_OK) {
            set_error(error, path + " has a damaged entry list");
            ok = false;
            break;
        }
        names.push_back(name);
    }
    unzClose(zip);
    if (!ok) {
        names.clear();
    }
    return ok;
}

} // namespace platform
