/*
 * Wraps dlopen, dlsym and dlclose; the handle from LoadLibraryByPath serves GetLibraryFunction
 * until it goes to FreeLibraryHandle.
 */
#include "library_loader.h"

#include <dlfcn.h>

namespace platform {

HMODULE LoadLibraryByPath(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail the load instead of a later call; RTLD_LOCAL
    // keeps the symbols from libraries loaded afterwards.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void FreeLibraryHandle(HMODULE library)
{
    if (library != nullptr) {
        dlclose(library);
    }
}

void *GetLibraryFunction(HMODULE library, const char *name)
{
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(library, name);
}

} // namespace platform
