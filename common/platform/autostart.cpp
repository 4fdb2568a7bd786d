/*
 * Manages one .desktop file per name in the user's autostart folder. The query and the removal get
 * their path from AutostartEntryPath, where an empty path means no configuration folder; the
 * writer builds the same path itself because it also creates the folders. New text goes to a
 * temporary file that is renamed over the entry, so a reader finds the old entry or the new one.
 */
#include "autostart.h"

#include "platform_paths.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string AutostartEntryPath(const std::string &name)
{
    const std::string config = UserConfigFolder();
    return config.empty() ? std::string() : config + "autostart/" + name + ".desktop";
}

bool AutostartEntryExists(const std::string &name)
{
    struct stat st;
    const std::string path = AutostartEntryPath(name);
    // lstat looks at the link itself, so a dangling link still counts as an entry.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool DeleteAutostartEntry(const std::string &name)
{
    const std::string path = AutostartEntryPath(name);
    // An entry already gone counts as deleted; errno is read only after unlink failed.
    return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// The order of the two passes matters: a$b first becomes "a\$b", then "a\\$b", and a single
// backslash ends up as four.
std::string DesktopExecArgument(const std::string &program)
{
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '%') {
            escaped += "%%";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

bool WriteAutostartEntry(const std::string &name, const std::string &program)
{
    const std::string config = UserConfigFolder();
    if (config.empty()) {
        return false;
    }
    ::mkdir(config.c_str(), 0700);
    const std::string folder = config + "autostart";
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    const std::string path = folder + "/" + name + ".desktop";
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + name +
                             "\nExec=" + DesktopExecArgument(program) +
                             "\nX-GNOME-Autostart-enabled=true\n";
    // A leftover of the same name is removed first, since O_EXCL refuses an existing file.
    const std::string temp = path + ".tmp" + std::to_string((long)::getpid());
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close comes first in the chain, so the descriptor is released even after a failed write;
    // rename runs only if both succeeded.
    ok = ::close(fd) == 0 && ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
    }
    return ok;
}

} // namespace platform
