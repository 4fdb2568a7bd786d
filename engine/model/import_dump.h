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

#endif
