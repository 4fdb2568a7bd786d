#ifndef NST_CTRL_H
#define NST_CTRL_H

/* The control record shared by the console driver and the console nester: one file of one
 * record, each access an open-lock-transfer-unlock-close of the whole record, so that neither
 * process sees half a record. Plain functions without Qt: the test nester compiles them too. */

#include <stddef.h>
#include <stdint.h>

#include "engine/ArdelGlobal.h"

#define NST_CTRL_RECORD_SIZE 1752
#define NST_CTRL_FILE_NAME "nst_ctrl.tmp"

/* Field offsets; integers are little-endian. */
#define NST_CTRL_OWNER 0
#define NST_CTRL_STOP 16
#define NST_CTRL_STATE 20
#define NST_CTRL_SEQUENCE 792
#define NST_CTRL_STARS 796
#define NST_CTRL_ESTIMATE1 808
#define NST_CTRL_ESTIMATE2 812
#define NST_CTRL_ESTIMATE3 816

/* The record as bytes: fields are read and written by offset, never through a struct image. */
typedef struct nst_ctrl_record_t {
    unsigned char bytes[NST_CTRL_RECORD_SIZE];
} nst_ctrl_record_t;

/* The 32-bit field at offset. */
ARDEL_EXPORT uint32_t nst_ctrl_get_u32(const nst_ctrl_record_t *record, size_t offset);
ARDEL_EXPORT void nst_ctrl_set_u32(nst_ctrl_record_t *record, size_t offset, uint32_t value);

/* Locates the file, writes the initial record (owner: this process) and reads it back. Returns
 * the path (a module-wide buffer, valid until the next locate) or NULL when the file belongs to
 * a live process or cannot be written. */
ARDEL_EXPORT const char *nst_ctrl_create(void);
/* 1 when the record's sequence number differs from the last known one, 0 when equal, -1 when
 * the record cannot be read. Adopts nothing. */
ARDEL_EXPORT int nst_ctrl_changed(const char *path);
/* Reads the record and makes its sequence number the last known one. 0 or -1. */
ARDEL_EXPORT int nst_ctrl_read_adopt(const char *path, nst_ctrl_record_t *record);
/* Gives the record the next sequence number and writes it. 0 or -1. */
ARDEL_EXPORT int nst_ctrl_write(const char *path, nst_ctrl_record_t *record);
/* Reads and adopts the record, sets the stop request to value and writes it back. 0 or -1. */
ARDEL_EXPORT int nst_ctrl_request_stop(const char *path, uint32_t value);
/* Deletes the file and frees path, a heap copy made with malloc. */
ARDEL_EXPORT void nst_ctrl_remove(char *path);
/* Builds the path in the host program's folder into the module-wide buffer, and returns it
 * (NULL when it cannot be built). */
ARDEL_EXPORT const char *nst_ctrl_file_path(void);
/* Builds the path in the host program's folder; NULL while a live process owns the record or
 * the file cannot be opened or locked. A file shorter than a record, or whose owner is 0 or
 * above INT32_MAX, is free. */
ARDEL_EXPORT const char *nst_ctrl_locate(void);
/* Reads the record without adopting its number. 0 or -1 (also for a short file). */
ARDEL_EXPORT int nst_ctrl_read(const char *path, nst_ctrl_record_t *record);
/* Opens or creates the file (owner-only, never through a link) and locks the record's range,
 * up to 10 tries 1 s apart. The descriptor or -1. The lock belongs to the open file, so no other
 * descriptor of this process drops it when closed. */
ARDEL_EXPORT int nst_ctrl_open_locked(const char *path);
/* Unlocks and closes. */
ARDEL_EXPORT void nst_ctrl_close(int fd);

/* The control file path for a host program's executable path: the folder is cut at the last
 * backslash (or, for a Linux path without one, at the last slash) and the file name joined with
 * the folder's own separator. Returns 0, or -1 when out is too small. */
ARDEL_EXPORT int nst_ctrl_build_path(const char *program, char *out, size_t size);
/* Whether a process with this id runs (a probe that cannot reach a process group). */
ARDEL_EXPORT int nst_ctrl_owner_alive(uint32_t owner);

/* Platform points, for tests and the test nester: the host program's executable path (NULL:
 * /proc/self/exe) and the pause between lock tries (NULL: sleep). */
ARDEL_EXPORT void nst_ctrl_set_program_path(const char *path);
ARDEL_EXPORT void nst_ctrl_set_pause(void (*pause)(int ms));
/* The last known sequence number. */
ARDEL_EXPORT uint32_t nst_ctrl_last_sequence(void);

#endif
