// The operation dumps (qrv_dump_*.com) in the debug folder, by full path, so that a test can tell
// which ones it made and remove them again.
#pragma once

#include <dirent.h>

#include <set>
#include <string>

#include "clib_files.h"
#include "debug_folder.h"

inline std::set<std::string> operation_dumps()
{
    std::set<std::string> names;
    char folder[OS_PATH_SIZE];
    if (!clib_dump_folder(folder, DEBUG_FOLDER_NAME))
        return names;
    DIR *dir = opendir(folder);
    if (dir == nullptr)
        return names;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("qrv_dump_", 0) == 0 && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".com") == 0)
            names.insert(std::string(folder) + name);
    }
    closedir(dir);
    return names;
}
