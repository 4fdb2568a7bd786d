/*
 * Reads a file in fixed chunks and gathers characters into a growable line until the delimiter, so
 * a line may span several chunks. position and fill bound the unread part of the chunk; the text
 * handed out belongs to the reader and is reused by the next call. Closing is needed even after a
 * failed open, which may leave the chunk allocated.
 */
#include "clib_line_reader.h"

#include <cstdlib>
#include <cstring>

int clib_line_reader_open(clib_line_reader_t *reader, const char *path)
{
    memset(reader, 0, sizeof(*reader));
    reader->chunk = static_cast<char *>(malloc(CLIB_LINE_CHUNK));
    reader->delimiter = '\n';
    reader->rewind = clib_line_reader_rewind;
    reader->next = clib_line_reader_next;
    reader->close = clib_line_reader_close;
    if (reader->chunk == nullptr || path == nullptr) {
        return 0;
    }
    reader->file = fopen(path, "r");
    return reader->file != nullptr;
}

int clib_line_reader_rewind(clib_line_reader_t *reader)
{
    if (reader->file == nullptr) {
        return 0;
    }
    // Discards the buffered bytes; otherwise the rest of the old chunk would be delivered before
    // the start of the file.
    reader->position = 0;
    reader->fill = 0;
    return fseek(reader->file, 0, SEEK_SET) == 0;
}

/* Hands out the collected line, without a carriage return that stood before the delimiter. */
static int line_done(clib_line_reader_t *reader, int delimited, const char **text,
                     int32_t *length)
{
    uint32_t n = clib_string_length(&reader->line);
    // A final "ab\r" without a delimiter keeps its carriage return, while "ab\r\n" gives "ab".
    if (delimited && n > 0 && reader->line.text[n - 1] == '\r') {
        reader->line.text[--n] = 0;
    }
    /* An empty line still needs a text to point at. */
    static const char empty[1] = {0};
    *text = reader->line.text ? reader->line.text : empty;
    *length = (int32_t)n;
    return 1;
}

int clib_line_reader_next(clib_line_reader_t *reader, const char **text, int32_t *length)
{
    *text = nullptr;
    *length = 0;
    if (reader->line.text) {
        reader->line.text[0] = 0;
    }
    if (reader->file == nullptr || reader->chunk == nullptr) {
        return 0;
    }
    for (;;) {
        if (reader->position >= reader->fill) {
            size_t got = fread(reader->chunk, 1, CLIB_LINE_CHUNK, reader->file);
            reader->fill = (int32_t)got;
            reader->position = 0;
            if (got == 0) {
                // Characters left at the end of the file form the last line. The following call
                // starts with an empty line, reads nothing and returns 0.
                if (clib_string_length(&reader->line) > 0) {
                    return line_done(reader, 0, text, length);
                }
                return 0;
            }
        }
        char c = reader->chunk[reader->position++];
        if (c == reader->delimiter) {
            return line_done(reader, 1, text, length);
        }
        clib_string_append_char(&reader->line, c);
    }
}

void clib_line_reader_close(clib_line_reader_t *reader)
{
    if (reader->file) {
        fclose(reader->file);
        reader->file = nullptr;
    }
    free(reader->chunk);
    reader->chunk = nullptr;
    reader->fill = 0;
    reader->position = 0;
    clib_string_free(&reader->line);
}
