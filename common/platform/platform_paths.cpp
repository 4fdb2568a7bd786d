#include "platform_paths.h"

#include "os_layer.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SUITE_SYSTEM_DIR
#define SUITE_SYSTEM_DIR "/etc/varnel/"
#endif

namespace platform {

namespace {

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
    system_folder_override = WithTrailingSlash(folder);
}

std::string EnvironmentFolder(const char *name)
{
    const char *value = getenv(name);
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
    if (base.empty() || name.empty() || name.find('/') != std::string::npos) {
        return std::string();
    }
    std::string path = WithTrailingSlash(base) + name;
    if (!os_make_private_folder(path.c_str())) {
        return std::string();
    }
    return path + '/';
}

bool FileExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

} // namespace platform
