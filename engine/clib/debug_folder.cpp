/*
 * Makes new files in the debug folder without overwriting older ones, and offers two path helpers.
 * Creating the file is itself the test for a free name, so no separate existence check is needed.
 * On failure the creating functions leave an empty path.
 */
#include "debug_folder.h"

#include "clib_files.h"

#include <cstdio>
#include <cstring>

/* How many variants of a taken name are tried before giving up. */
#define DEBUG_FILE_VARIANTS 100

int debug_file_create(char *path, const char *file_name)
{
    char folder[OS_PATH_SIZE];
    if (!clib_dump_folder(folder, DEBUG_FOLDER_NAME)) {
        path[0] = 0;
        return 0;
    }
    const char *dot = strrchr(file_name, '.');
    int base_length = dot ? (int)(dot - file_name) : (int)strlen(file_name);
    const char *extension = dot ? dot : "";
    for (int variant = 1; variant <= DEBUG_FILE_VARIANTS; variant++) {
        int n;
        if (variant == 1) {
            n = snprintf(path, OS_PATH_SIZE, "%s%s", folder, file_name);
        } else {
            // The number goes before the last dot: "run.log" becomes "run-2.log", and "run"
            // becomes "run-2".
            n = snprintf(path, OS_PATH_SIZE, "%s%.*s-%d%s", folder, base_length, file_name,
                         variant, extension);
        }
        if (n < 0 || n >= OS_PATH_SIZE) {
            break;
        }
        int taken = 0;
        if (os_create_new_file(path, &taken)) {
            return 1;
        }
        // Only a taken name is worth another variant; other failures end the search.
        if (!taken) {
            break;
        }
    }
    path[0] = 0;
    return 0;
}

int debug_subfolder_ini(char *folder)
{
    size_t length = strlen(folder);
    // sizeof counts the terminator, so an exact fit passes. No separator is added, so folder must
    // already end with one.
    if (length + sizeof("ini/") > OS_PATH_SIZE) {
        folder[0] = 0;
        return 0;
    }
    memcpy(folder + length, "ini/", sizeof("ini/"));
    if (!os_make_dir(folder)) {
        folder[0] = 0;
        return 0;
    }
    return 1;
}

void path_strip_folder(char *buffer, const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++) {
        if (*p == '/' || *p == '\\') {
            name = p + 1;
        }
    }
    snprintf(buffer, OS_PATH_SIZE, "%s", name);
}
