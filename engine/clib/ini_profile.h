/*
 * ini_profile: reading and writing single values of INI files the way the Windows private
 * profile functions do, for the engine's parameter files and config.cfg.
 *
 * Section and key names compare without regard to ASCII case; values are read trimmed of
 * blanks and tabs; only the first section of a name counts, and in it the first line of the
 * key. Lines may end with LF or CR LF (a UTF-8 byte-order mark at the start is skipped); a
 * line whose first non-blank character is ';' is a comment. Writing replaces the key's line in
 * place and keeps every other line, comment and the order of the file as they were.
 */
#ifndef QRV_INI_PROFILE_H
#define QRV_INI_PROFILE_H

#include <cstdint>

/* Copies the value of key in section of the INI file at path into buffer, which holds size
 * bytes. When the file, the section or the key is missing, default_value (null: "") is copied
 * instead, without its trailing blanks. A value longer than size - 1 characters is cut to
 * size - 1. Returns the number of characters copied, terminator not counted; with a size of 0
 * nothing is written and 0 is returned. */
uint32_t ini_profile_read_string(const char *section, const char *key, const char *default_value,
                                 char *buffer, uint32_t size, const char *path);

/* Sets key to value in section of the INI file at path. An existing line of the key is replaced
 * by "key=value"; otherwise the line is added after the last non-empty line of the section, or,
 * when the section is missing, the section and the line are appended at the end of the file.
 * The file is created when missing (a link at path is not followed); new lines take the line
 * end of the file's first line. Returns 1 when the file was written; 0 when it could not be read
 * or written, or when the names or the value would break the file's layout (a line end in any
 * of them, an empty key, an '=' in the key, a ']' in the section name, or a null value). */
int ini_profile_write_string(const char *section, const char *key, const char *value,
                             const char *path);

#endif
