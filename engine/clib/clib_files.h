/*
 * clib_files: where the engine finds its folders, time-stamped file names, a buffered text
 * writer for large dumps, and packing one file into a new ZIP archive.
 *
 * Paths live in buffers of OS_PATH_SIZE (260) bytes; a folder path always ends with a separator
 * so that a file name can be appended directly. Every operation returns 1 on success and 0 on
 * failure; after a failure the buffer is not to be used and the caller skips its output.
 */
#ifndef CLIB_FILES_H
#define CLIB_FILES_H

#include "clib_string.h"
#include "os_layer.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

/* Texts up to this size are collected before they are written. */
#define CLIB_WRITER_BLOCK 4194304

typedef struct clib_writer_t {
    FILE *file;
    clib_string_t scratch;
    clib_buffer_t pending;
} clib_writer_t;

/* 1 when folder (with its trailing separator) exists and a probe file could be made in it. */
int clib_dir_is_writable(const char *folder);

/* The temporary folder for the engine's output: the process's private folder (see
 * os_private_temp_folder). */
int clib_temp_folder(char *path);

/* The folder name below the host program's folder, or below the temporary folder when the host
 * program's folder is missing or not writable; created when missing. On failure the buffer is
 * emptied. */
int clib_dump_folder(char *path, const char *name);

/* The host program's folder followed by base and ".ini". Fails (empty buffer) when that folder
 * does not exist or the path would not fit the buffer with its terminator; there is no fallback
 * to the temporary folder. */
int clib_ini_path(char *path, const char *base);

/* Writes "<name>_<year>_<month>_<day>_<hour>_<minute>_<second>" of the current UTC time without
 * leading zeros (no name and no "_" when name is null), then "_<milliseconds>" when the flag is
 * set, then "." and the extension when one is given, into a buffer of OS_PATH_SIZE bytes.
 * Returns 0 when the name does not fit. */
int clib_make_stamped_name(char *buffer, const char *name, const char *extension,
                           int with_milliseconds);

/* Writes the 17 digits "YYYYMMDDhhmmssmmm" of the current UTC time into a 32-byte buffer. */
int clib_format_timestamp(char *buffer);

/* Completes and closes a file that is still open, then opens path for writing (truncating,
 * without following a link). Returns 1 when the new file is open. */
int clib_writer_open(clib_writer_t *writer, const char *path);

/* Queues text for the file. Text is written in blocks of at most CLIB_WRITER_BLOCK bytes, in
 * order; a single text longer than that is written at once after what was queued. Write errors
 * are ignored. */
void clib_writer_puts(clib_writer_t *writer, const char *text);

/* Formats like printf, then queues the result as clib_writer_puts does. */
void clib_writer_printf(clib_writer_t *writer, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Writes what is queued, closes the file and releases the buffers. The record must be
 * zero-filled again before it is reused. */
void clib_writer_close(clib_writer_t *writer);

/* Creates a new ZIP archive at archive_path holding source_path, deflated, under entry_name.
 * Returns 1 only when the archive was created, the entry written in full and the archive
 * closed; 0 otherwise, so a caller that deletes the source after packing keeps it. */
int clib_zip_file(const char *archive_path, const char *entry_name, const char *source_path);

/* The ZIP writer's code of the last clib_zip_file call (0 when it succeeded). */
int32_t clib_zip_last_result(void);

#endif
