/*
 * os_layer: the engine's small operating-system layer for clocks, files, folders and the heap
 * mode.
 *
 * The engine was designed around a millisecond tick counter, a high-resolution performance
 * counter, broken-down UTC time, module paths and per-heap modes. This layer gives each of them
 * one Linux meaning, so the modules above keep their logic:
 *  - every clock here is monotonic except the UTC time; nothing reads the process CPU clock;
 *  - paths use '/' and folder paths end with '/';
 *  - files that may lie in a shared place are created without following links.
 */
#ifndef QRV_OS_LAYER_H
#define QRV_OS_LAYER_H

#include <cstdint>
#include <cstdio>

/* The size of every path buffer of the engine, terminator included. */
enum { OS_PATH_SIZE = 260 };

/* Milliseconds since the library was loaded, from the monotonic clock. Deadlines and "time since
 * start" values of the engine are measured with it. */
int64_t os_milliseconds(void);

/* A monotonic high-resolution counter and its ticks per second. */
int64_t os_counter(void);
int64_t os_counter_frequency(void);

typedef struct os_utc_time_t {
    int32_t year;
    int32_t month; /* 1..12 */
    int32_t day;   /* 1..31 */
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} os_utc_time_t;

/* The current UTC time, broken down. */
void os_utc_now(os_utc_time_t *out);

/* Writes the folder of the host program (the process's executable, not this library), ending
 * with '/', into a buffer of OS_PATH_SIZE bytes. Returns 1, or 0 (empty buffer) when the
 * executable's path cannot be read or does not fit. */
int os_host_program_folder(char *folder);

/* 1 when path names an existing directory (links followed). */
int os_dir_exists(const char *path);

/* 1 when folder (ending with a separator) can take new files: a probe file is created in it and
 * deleted at once. Tests may replace the answer with os_set_writability_hook. */
int os_dir_is_writable(const char *folder);

/* Replaces the answer of os_dir_is_writable for every folder (null restores the probe). Exists
 * for tests that run with rights under which every folder is writable. */
typedef int (*os_writability_hook_t)(const char *folder);
void os_set_writability_hook(os_writability_hook_t hook);

/* Writes the process's private temporary folder, ending with '/', into a buffer of OS_PATH_SIZE
 * bytes: a folder of this user below $TMPDIR (or /tmp), created with mode 0700 when missing.
 * Returns 0 (empty buffer) when it cannot be made, or when what is there is a link, is owned by
 * another user or is open to other users: in a shared temporary folder another user could
 * otherwise read the engine's output or redirect it. */
int os_private_temp_folder(char *folder);

/* Makes path (no trailing separator) a private folder of this user: created with mode 0700 when
 * missing. Returns 1 when what is there afterwards is a real directory (not a link) owned by this
 * user and closed to everyone else, 0 otherwise. The tray side's temporary folder shares the
 * check. */
int os_make_private_folder(const char *path);

/* Creates a directory (one level). Returns 1 when it exists as a directory afterwards. */
int os_make_dir(const char *path);

/* Creates path as a new empty file (fails when it exists) and closes it. Does not follow a link
 * at path. Returns 1 on success; *already_exists tells why it failed when not null. */
int os_create_new_file(const char *path, int *already_exists);

/* Opens path for writing without following a link at it: appending (creating it when missing)
 * or truncating. Returns null when it cannot be opened. */
FILE *os_open_append(const char *path);
FILE *os_open_truncate(const char *path);

/* Opens path with the open(2) flags, never following a link at it (new files get mode 0644),
 * as a stream of the given stdio mode. Returns null when it cannot be opened. */
FILE *os_open_stream(const char *path, int flags, const char *mode);

/* The process heap whose mode the engine switches for the length of a run. Linux has a single
 * allocator without modes: the mode is kept as a value so that the engine's record, switch and
 * restore logic runs unchanged, and switching changes nothing else. */
void *os_runtime_heap(void);
int os_heap_query_mode(void *heap, int32_t *mode);
int os_heap_set_mode(void *heap, int32_t mode);

#endif
