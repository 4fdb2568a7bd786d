/*
 * The import dump: the whole import as text, packed into a one-entry ZIP archive in the debug
 * folder, for support and for reproducing problems.
 */
#ifndef QRV_IMPORT_DUMP_H
#define QRV_IMPORT_DUMP_H

#include "clib_files.h"
#include "import_state.h"

/* Writes the import's text through an open writer. */
void dump_import_text(const import_state_t *state, clib_writer_t *writer);

/*
 * Writes "qrv_dump_<UTC stamp>_<ms>.dat" in the debug folder: the text goes into the same
 * path followed by "x", which is packed into the archive and deleted once the archive was
 * written. Every failing step ends the dump silently; returns 1 when the archive exists.
 */
int dump_import_file(const import_state_t *state);

struct result_t;
struct manager_t;

/* The rows of a result record in the operation dump's format; the group of each row comes from
 * the manager's engine-side stencil records (0 without a manager). */
void dump_result_rows(const struct result_t *result, const struct manager_t *manager,
                      clib_writer_t *writer);
/* The run request line of the operation dump. */
void dump_run_request(const struct result_t *result, clib_writer_t *writer);

/*
 * The operation dump of an operation's preamble: "qrv_dump_<UTC stamp>_<ms>.com" in the debug
 * folder with the result record's rows, its run request and the operation code. A file that
 * cannot be made is skipped silently. Returns 1 when the file was written.
 */
int operation_dump_write(const struct result_t *result, int32_t code);

#endif
