/*
 * Answers where the program, its settings and its private folders are, looking in /proc, the
 * environment and the file system on each call. A place that cannot be found comes back as an
 * empty string, which callers must test before they add a file name. Folder results carry their
 * final '/', so a file name can be joined to them directly. The two overrides for tests are the
 * only state kept here. Functions that make a folder create it first and check it afterwards, so
 * one that was already there has to meet the same conditions as a new one.
 */
#include "platform_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SUITE_SYSTEM_DIR
// A build may define another folder; a missing final '/' is added where SystemFolder() uses it.
#define SUITE_SYSTEM_DIR "/etc/varnel/"
#endif

namespace platform {

namespace {

// Guards both overrides; readers copy the text while they hold it.
std::mutex override_lock;
std::string program_path_override;
std::string system_folder_override;

} // namespace

std::string ProgramPath()
{
    {
        std::lock_guard<std::mutex> guard(override_lock);
        if (!program_path_override.empty()) {
            return program_path_override;
        }
    }
    std::string path(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", &path[0], path.size());
    // readlink cuts a long path without an error and adds no terminator, so a result that fills
    // the buffer may be incomplete and is refused.
    if (n < 1 || n >= (ssize_t)path.size()) {
        return std::string();
    }
    path.resize((size_t)n);
    return path;
}

std::string ProgramFolder()
{
    std::string path = ProgramPath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return path.substr(0, slash + 1);
}

void SetProgramPathForTests(const std::string &path)
{
    std::lock_guard<std::mutex> guard(override_lock);
    program_path_override = path;
}

std::string SystemFolder()
{
    {
        std::lock_guard<std::mutex> guard(override_lock);
        if (!system_folder_override.empty()) {
            return system_folder_override;
        }
    }
    return WithTrailingSlash(SUITE_SYSTEM_DIR);
}

void SetSystemFolderForTests(const std::string &folder)
{
    std::lock_guard<std::mutex> guard(override_lock);
    // An empty folder stays empty here, so "" still switches the override off.
    system_folder_override = WithTrailingSlash(folder);
}

std::string EnvironmentFolder(const char *name)
{
    const char *value = getenv(name);
    // An empty value fails the same test, as its first character is the terminator.
    if (value == nullptr || value[0] != '/') {
        return std::string();
    }
    return WithTrailingSlash(value);
}

std::string UserConfigFolder()
{
    std::string folder = EnvironmentFolder("XDG_CONFIG_HOME");
    if (!folder.empty()) {
        return folder;
    }
    folder = EnvironmentFolder("HOME");
    if (!folder.empty()) {
        return folder + ".config/";
    }
    return std::string();
}

std::string WithTrailingSlash(const std::string &text)
{
    if (text.empty() || text.back() == '/') {
        return text;
    }
    return text + '/';
}

std::string PrivateFolder(const std::string &base, const std::string &name)
{
    // mkdir makes one level only, so name has to be a single path component.
    if (base.empty() || name.empty() || name.find('/') != std::string::npos) {
        return std::string();
    }
    std::string path = WithTrailingSlash(base) + name;
    // mkdir never follows a link in the last component: an existing link fails with EEXIST and
    // is then refused by the check.
    if ((::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) || !IsPrivateFolder(path)) {
        return std::string();
    }
    return path + '/';
}

bool IsPrivateFolder(const std::string &path, std::string *why)
{
    struct stat st;
    std::string problem;
    // lstat describes a link itself, not its target, so a link to a folder fails the folder test
    // below.
    if (::lstat(path.c_str(), &st) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        problem = "not a directory";
    } else if (st.st_uid != ::geteuid()) {
        problem = "owned by uid " + std::to_string((unsigned)st.st_uid);
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        problem = std::string("open to others (mode ") + mode + ")";
    }
    if (problem.empty()) {
        return true;
    }
    if (why != nullptr) {
        *why = path + ": " + problem;
    }
    return false;
}

std::string ChannelFolder(const std::string &name, std::string *why)
{
    std::string reasons;
    const std::string runtime = EnvironmentFolder("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        std::string problem;
        // The final '/' is cut off because lstat would follow a link through it and check the
        // target instead.
        if (IsPrivateFolder(runtime.substr(0, runtime.size() - 1), &problem)) {
            return runtime;
        }
        reasons = problem + "; ";
    }
    std::string temp = EnvironmentFolder("TMPDIR");
    if (temp.empty()) {
        temp = "/tmp/";
    }
    // With name "x" and user 1000 this is "/tmp/x-1000"; the number keeps users of a shared
    // temporary folder apart.
    const std::string fallback = temp + name + "-" + std::to_string((unsigned)::geteuid());
    if (::mkdir(fallback.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        if (why != nullptr) {
            *why = reasons + fallback + ": " + std::strerror(errno);
        }
        return std::string();
    }
    std::string problem;
    if (IsPrivateFolder(fallback, &problem)) {
        return fallback + '/';
    }
    if (why != nullptr) {
        *why = reasons + problem;
    }
    return std::string();
}

bool FileExists(const std::string &path)
{
    struct stat st;
    // A link whose target is gone counts as missing, since stat fails on it.
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace platform
