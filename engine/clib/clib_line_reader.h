/*
 * clib_line_reader: reads a text file line by line through a 4096-byte chunk.
 *
 * Lines end at the delimiter '\n', which is not kept; a carriage return just before it is
 * dropped as well, so files written on Windows read like files written here. An unterminated
 * last line is still a line.
 */
#ifndef CLIB_LINE_READER_H
#define CLIB_LINE_READER_H

#include "clib_string.h"

#include <cstdint>
#include <cstdio>

enum { CLIB_LINE_CHUNK = 4096 };

typedef struct clib_line_reader_t clib_line_reader_t;

/* The operations are held in the record so that other readers can share its shape. */
struct clib_line_reader_t {
    FILE *file;
    char *chunk;
    int32_t fill;
    int (*rewind)(clib_line_reader_t *reader);
    int (*next)(clib_line_reader_t *reader, const char **text, int32_t *length);
    void (*close)(clib_line_reader_t *reader);
    char delimiter;
    clib_string_t line;
    int32_t position;
};

/* Zero-fills the reader, allocates its chunk and opens path for reading. Returns 1 when the file
 * is open; otherwise the reader's file stays null (the reader must still be closed). */
int clib_line_reader_open(clib_line_reader_t *reader, const char *path);

/* Positions the reader at the start of its file. Returns 1, or 0 when no file is open or the
 * seek fails. */
int clib_line_reader_rewind(clib_line_reader_t *reader);

/* Reads the next line into the reader's line buffer and points *text at it (valid until the next
 * call) with its *length. Returns 1 with a line (possibly empty), 0 at the end of the file. */
int clib_line_reader_next(clib_line_reader_t *reader, const char **text, int32_t *length);

/* Closes the file and releases the chunk and the line; the reader then holds nothing. */
void clib_line_reader_close(clib_line_reader_t *reader);

#endif
