/*
 * Asks where to put the report, writes the listed settings files there as one archive and tells
 * the user the outcome. Send drives it: DialogRequest describes the dialog and Write makes the
 * archive. The reason for a failure reaches only callers that pass an error string; Send passes
 * none and shows a general message.
 */
#include "SupportReport.h"

#include "settings_locations.h"
#include "zip_archive.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::string text(const char *source)
{
    return QCoreApplication::translate("TMainForm", source).toStdString();
}

} // namespace

bool TSupportReport::Write(const std::string &path, const std::vector<std::string> &files,
                           std::string *error)
{
    // The archive is renamed over the target, which a read-only file would not stop: the
    // user's protection of an older report is kept by asking first.
    struct stat st;
    // lstat does not follow a link, so only a regular file at path itself is tested; a free path
    // goes straight on to the archive writer.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(path.c_str(), W_OK) != 0) {
        if (error != nullptr) {
            *error = path + " may not be written: " + strerror(errno);
        }
        return false;
    }
    platform::TZipOptions options;
    options.stored = true;
    options.folderEntries = false;
    return platform::WriteZipArchive(path, files, error, options);
}

platform::SaveDialogRequest TSupportReport::DialogRequest()
{
    platform::SaveDialogRequest request;
    request.defaultSuffix = "zip";
    request.filters = {text("Report file (*.zip)"), text("All files (*.*)")};
    return request;
}

void TSupportReport::Send()
{
    std::string path;
    if (!platform::ExecuteSaveDialog(DialogRequest(), path)) {
        return;
    }
    // The file list is fetched only once a place has been chosen.
    if (Write(path, GetListaFisiereSetari())) {
        platform::MessageBox(
            QCoreApplication::translate("TMainForm", "Report file generated : '%1'.")
                .arg(QString::fromStdString(path))
                .toStdString(),
            text("Done"), platform::MB_OK);
    } else {
        platform::MessageBox(text("Report file could not be generated."), text("Error"),
                             platform::MB_OK);
    }
}
