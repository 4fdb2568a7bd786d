/*
 * debug_folder: files of the engine's debug folder "qrv_debug_info", beside the host program or,
 * when that folder cannot be written, in the private temporary folder.
 */
#ifndef QRV_DEBUG_FOLDER_H
#define QRV_DEBUG_FOLDER_H

#include "os_layer.h"

#define DEBUG_FOLDER_NAME "qrv_debug_info"

/* Creates file_name as a new empty file in the debug folder (making the folder when missing)
 * and writes its full path into path (OS_PATH_SIZE bytes). An earlier file of the same name is
 * never truncated: the new file then gets the first free variant "<base>-2.<ext>", "-3", ...
 * Returns 1, or 0 with an empty path when the folder or the file cannot be made. */
int debug_file_create(char *path, const char *file_name);

/* Appends "ini/" to a folder path (OS_PATH_SIZE bytes) and creates that folder when missing.
 * Returns 1 when it exists afterwards; else 0 and an empty path. */
int debug_subfolder_ini(char *folder);

/* Writes the part of path after its last separator ('/' or '\') into buffer (OS_PATH_SIZE
 * bytes); the whole path when it has none. */
void path_strip_folder(char *buffer, const char *path);

#endif
