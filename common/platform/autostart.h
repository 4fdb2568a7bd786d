// The autostart entry: what the current user's "Run" registry value is elsewhere, a desktop
// entry in $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) that the session starts at
// log-on.
#ifndef COMMON_PLATFORM_AUTOSTART_H
#define COMMON_PLATFORM_AUTOSTART_H

#include <string>

namespace platform {

// The entry's file for name ("" when the user has no configuration folder).
std::string AutostartEntryPath(const std::string &name);
bool AutostartEntryExists(const std::string &name);
// False when an entry exists and cannot be removed.
bool DeleteAutostartEntry(const std::string &name);
// Writes the entry that starts program (a full path) at log-on, by atomic replace; false when
// it cannot be written.
bool WriteAutostartEntry(const std::string &name, const std::string &program);

// program as one argument of a desktop entry's Exec key: in double quotes with '"', '`', '$'
// and '\' escaped, then '\' doubled again and '%' doubled for the key's own escapes.
std::string DesktopExecArgument(const std::string &program);

} // namespace platform

#endif
