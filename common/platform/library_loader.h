// Shared libraries loaded by full path only: a search order (current folder, LD_LIBRARY_PATH)
// would run whatever library someone planted under the same name.
#ifndef COMMON_PLATFORM_LIBRARY_LOADER_H
#define COMMON_PLATFORM_LIBRARY_LOADER_H

#include <string>

namespace platform {

typedef void *HMODULE;

// Loads the library at the absolute path. Returns null when the path is not absolute or the
// library cannot be loaded.
HMODULE LoadLibraryByPath(const std::string &path);

// Unloads a library from LoadLibraryByPath (null is ignored).
void FreeLibraryHandle(HMODULE library);

// The address of the library's export name, or null.
void *GetLibraryFunction(HMODULE library, const char *name);

} // namespace platform

#endif
