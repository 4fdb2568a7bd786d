/*
 * "config.cfg": a small INI file in the host program's folder with the two pocket percentages.
 * The model reads it at every end of an import, so a changed file takes effect at the next
 * import without restarting the host.
 *
 *   [QRV]
 *   nhzb_min_area_pr=10       a pocket needs more than this share of the hull's area
 *   nhzb_imp_min_area_pr=33   a pocket with at least this share is important
 */
#ifndef QRV_CONFIG_CFG_H
#define QRV_CONFIG_CFG_H

#include "pockets.h"

#define CONFIG_CFG_FILE_NAME "config.cfg"
#define CONFIG_CFG_SECTION "QRV"
#define CONFIG_CFG_MIN_AREA_KEY "nhzb_min_area_pr"
#define CONFIG_CFG_IMPORTANT_AREA_KEY "nhzb_imp_min_area_pr"

/* Writes the path of the named file in the folder (with or without its final '/'), or with a
 * null folder in the host program's folder (the folder of the process's executable, never that
 * of the engine library), into a buffer of OS_PATH_SIZE bytes. Returns 0 with an empty buffer
 * when that folder cannot be found, is not a directory, or the path would not fit. */
int host_program_file_path(const char *folder, const char *name, char *path);

/* Writes the path of "config.cfg" in the host program's folder (the folder of the process's
 * executable, never that of the engine library) into a buffer of OS_PATH_SIZE bytes. Returns 0
 * with an empty buffer when that folder cannot be found, is not a directory, or the path would
 * not fit. */
int config_cfg_path(char *path);

/* Reads the two percentages from the file at path into the finder. Each key is read from
 * section "QRV" (any case) into a 32-character buffer: a missing key, an empty value or one of
 * 30 characters or more leaves the default (10 and 33); otherwise the text is converted as atoi
 * does (leading blanks and a sign, digits up to the first other character; no digit gives 0)
 * and limited to 0..100, with a line on standard error when it had to be limited. A missing
 * file gives both defaults. */
void config_cfg_read_file(const char *path, pocket_finder_t *finder);

/* config_cfg_read_file on "config.cfg" beside the host program; both defaults when there is no
 * such file or its folder cannot be found. The model copies the values to the pocket finder of
 * every other worker. */
void read_config_cfg(pocket_finder_t *finder);

#endif
