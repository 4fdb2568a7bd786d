// ZIP archives of whole files, as the settings backup and the support report write them: each
// file under its absolute path without the leading '/'. The backup's archives deflate at the
// highest level and precede each file by an entry for every folder above it that the archive
// does not hold yet; the support report's store the files as they are, without folder entries.
#ifndef COMMON_PLATFORM_ZIP_ARCHIVE_H
#define COMMON_PLATFORM_ZIP_ARCHIVE_H

#include <string>
#include <vector>

namespace platform
{

struct TZipOptions {
    // Method 0 (stored) instead of deflated.
    bool stored = false;
    bool folderEntries = true;
};

// Writes the files (absolute paths) into a new archive at archive. The archive is written to a
// temporary file beside it and renamed over it only when complete, so a failure leaves neither
// a partial archive nor a changed older file of that name. A file that cannot be read fails the
// whole archive. False with the reason in *error (when given) on any failure.
bool WriteZipArchive(const std::string &archive, const std::vector<std::string> &files,
                     std::string *error = nullptr, const TZipOptions &options = TZipOptions());

// The entry names of the archive at path, in archive order. False with the reason in *error
// when it is no readable ZIP archive.
bool ListZipEntries(const std::string &path, std::vector<std::string> &names,
                    std::string *error = nullptr);

// The entry name of an absolute file path: without the leading '/' and with each '/' run
// collapsed; "" for a path that is not absolute or holds a "." or ".." level.
std::string ZipEntryName(const std::string &path);

} // namespace platform

#endif
