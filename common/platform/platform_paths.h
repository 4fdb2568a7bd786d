// Paths and folders of the tray side: the program's own path, the system folder, the user's
// configuration folder and private temporary folders. Texts are UTF-8; folders end with '/'.
#ifndef COMMON_PLATFORM_PATHS_H
#define COMMON_PLATFORM_PATHS_H

#include <string>

namespace platform {

// The running program's full path, from /proc/self/exe (or the test override); "" when it
// cannot be read.
std::string ProgramPath();

// The folder of ProgramPath(), ending with '/'; "" when the path is unknown.
std::string ProgramFolder();

// Makes ProgramPath() answer path until it is called again with "" (tests that need a program
// folder other than their own).
void SetProgramPathForTests(const std::string &path);

// The suite's system folder, ending with '/': root-owned and fixed when the suite is built, so
// nothing a user sets in the environment moves it.
std::string SystemFolder();

// Moves SystemFolder() for tests until called again with "".
void SetSystemFolderForTests(const std::string &folder);

// An absolute folder from the environment variable name, ending with '/'; "" when the variable
// is unset, empty or relative (a relative folder would depend on the current folder).
std::string EnvironmentFolder(const char *name);

// The user's configuration folder, ending with '/': XDG_CONFIG_HOME, else $HOME/.config/;
// "" when neither is usable.
std::string UserConfigFolder();

// Appends '/' when text is not empty and does not end with one.
std::string WithTrailingSlash(const std::string &text);

// The folder base + name + '/', made a private folder of this user (mode 0700 when created;
// refused when it is a link, another user's or open to others). "" when it cannot be made safe.
std::string PrivateFolder(const std::string &base, const std::string &name);

// True when path is a real folder (not a link) of the effective user that nobody else may
// enter. Otherwise false, with the reason in *why when given.
bool IsPrivateFolder(const std::string &path, std::string *why = nullptr);

// The folder of single-instance locks and local channels, ending with '/': $XDG_RUNTIME_DIR when
// it is a private folder, else <temp>/<name>-<euid> made private (temp from TMPDIR, else /tmp).
// "" when neither will do, with the reasons in *why when given.
std::string ChannelFolder(const std::string &name, std::string *why = nullptr);

// True when path names an existing file that is not a folder (links followed).
bool FileExists(const std::string &path);

} // namespace platform

#endif
