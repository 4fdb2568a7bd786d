/*
 * Notes on failures that have no error text of their own. Some refusals of end_import leave
 * the error index at 0 ("No error."), because the caller's error texts are fixed; the cause is
 * written where a developer looking at a refused import will search: the call log, right after
 * the failing operation's record, and the import timing log in the debug folder.
 */
#ifndef QRV_FAILURE_NOTE_H
#define QRV_FAILURE_NOTE_H

/*
 * Writes the cause, a short text, as a note piece "|n|<cause>" into the call log when the log
 * is on (through the sink below), and as the line "@ end of import [<cause>]" into the import
 * timing log "qrv_import" when the timing switch is on. The characters '|' and '#' of the cause
 * become spaces in the call log so that its pieces stay separable. Never fails; a log that cannot
 * be written is skipped.
 */
void failure_note(const char *cause);

/* The cause of the last note since failure_note_forget, or NULL; the causes are the callers'
 * string literals, so the text stays valid. */
const char *failure_note_last(void);
void failure_note_forget(void);

/* Writes a note into the call log; the engine installs its own at init_engine, which keeps the
 * import's model work free of the operation layer. Null: notes go to the timing log alone. */
typedef void (*failure_note_sink_t)(const char *cause);
void failure_note_set_sink(failure_note_sink_t sink);

#endif
