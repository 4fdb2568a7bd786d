/*
 * Turns a message into text ending in a line feed and appends it to a log file chosen by the
 * caller or by the running module. The public functions build the path and the text, and append_to
 * does the file work for them: it opens, writes and closes within one call, so no descriptor is
 * kept between calls. The error and trace logs go through ScrieLinieLog, which can restart a file
 * by size, while the event, import and report files only grow here. Failures come back as false
 * from WriteLog, WriteLogRelease and WriteImportLog; the other writers drop the result.
 */
#include "logs.h"

#include "brand.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "settings_locations.h"
#include "sysutils.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// One write of the whole text, repeated only where the kernel moved part of it (a signal);
// true when every byte went out.
bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A short write moves the offset, so the next pass sends only the rest: with 4 of 10 bytes
        // taken it continues at byte 4. A return of 0 counts as a failure above, which keeps the
        // loop from spinning.
        done += static_cast<size_t>(n);
    }
    return true;
}

bool append_to(const std::string &path, const std::string &text, bool restart = false)
{
    // A relative path would land in whatever the current folder is.
    if (path.empty() || path[0] != '/') {
        return false;
    }
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (restart ? O_TRUNC : 0);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return false;
    }
    bool written = write_all(fd, text);
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

std::string now_text()
{
    return platform::DateTimeToStr(platform::Now());
}

bool event_entry(const std::string &file_name, const std::string &msg)
{
    std::string folder = platform::ProgramFolder();
    if (folder.empty()) {
        return false;
    }
    return append_to(folder + file_name, "\n** " + now_text() + " " + msg + "\n");
}

} // namespace

std::string GetDirectorLog()
{
    switch (SetariVarnel()->IndexModul) {
    case ModulDesign:
        return GetCaleSetariWPE();
    case ModulPlanner:
        return GetCaleSetariWCP();
    case ModulNesting:
        return GetCaleSetariWNE();
    case ModulPhoto:
        return GetCaleSetariWPD();
    case ModulLeather:
        return GetCaleSetariLN();
    case ModulMTMServer:
        return GetCaleSetariMTMServer();
    case ModulCutCollect:
        return GetCaleSetariWCC();
    default:
        return platform::WithTrailingSlash(GetDirectorAllUser() + GetNumeFirmaBrand());
    }
}

void WRITE_ERROR_LOG(const std::string &msg)
{
    if (SetariVarnel()->NivelLog >= 1) {
        ScrieLinieLog(GetDirectorLog() + "error.log", msg, MarimeMaximaLog);
    }
}

void WRITE_TRACE_LOG(const std::string &msg)
{
    if (SetariVarnel()->NivelLog >= 2) {
        ScrieLinieLog(GetDirectorLog() + "trace.log", msg, MarimeMaximaLog);
    }
}

void ScrieLinieLog(const std::string &path, const std::string &msg, int64_t maxBytes)
{
    struct stat st;
    // The size is tested before the append, so a file of exactly maxBytes still grows by one line
    // and is emptied by the next call. A missing file fails stat and is created by the append.
    bool restart = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > maxBytes;
    append_to(path, now_text() + "..." + msg + "\n", restart);
}

bool WriteLog(const std::string &msg)
{
    return event_entry(GET_FILENAME_ERRORS(), msg);
}

bool WriteLogRelease(const std::string &msg)
{
    return WriteLog(msg);
}

bool WriteImportLog(const std::string &msg)
{
    return event_entry("ImportLog.txt", msg);
}

void SaveLogText(const std::string &text, const std::string &fileName)
{
    std::string folder = GetCaleSetariWPE() + "LogErrors/";
    // The suffix keeps folder from being empty, so index 0 exists. With an empty settings path the
    // text starts with "L", and no folder is made under the current one.
    if (folder[0] != '/') {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::string block =
        platform::FormatDateTime("yyyy-mm-dd hh:nn:ss", platform::Now()) + "\n\n" + text + "\n\n";
    if (fileName.empty()) {
        block += "Cannot save the file on which the error appeared !\n";
    } else {
        block += "The file on which the error appeared :\n" + fileName + "\n";
    }
    block += std::string(78, '*') + "\n\n";
    append_to(folder + "Log.txt", block);
}
