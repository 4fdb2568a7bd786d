/*
 * clib_string: the engine's growable zero-terminated text and its byte buffer.
 *
 * Both records are owned by the caller (embedded or on the stack); the operations own the heap
 * block they point to. A zero-filled record is a valid empty container. When the heap runs out
 * during growth the block is released and the pointer becomes null, so a caller that must
 * report out-of-memory tests the pointer after the call.
 */
#ifndef CLIB_STRING_H
#define CLIB_STRING_H

#include <cstdarg>
#include <cstdint>

/* An empty string is a null text or a text whose first byte is 0; when text is not null its
 * length is below capacity. */
typedef struct clib_string_t {
    char *text;
    uint32_t capacity;
} clib_string_t;

/* Bytes in use are not terminated. */
typedef struct clib_buffer_t {
    char *data;
    int32_t len;
    int32_t capacity;
} clib_buffer_t;

/* Length of the string's text; 0 for a null text. */
uint32_t clib_string_length(const clib_string_t *s);

/* Appends text to s. A null or empty text leaves s untouched (its text may stay null). The text
 * may point into s itself. */
void clib_string_append(clib_string_t *s, const char *text);

/* Appends one character to s. */
void clib_string_append_char(clib_string_t *s, char c);

/* Replaces the content of s with the formatted text. No argument may point into s. */
void clib_string_vprintf(clib_string_t *s, const char *format, va_list args);
void clib_string_printf(clib_string_t *s, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Clears s (when it has a text) and appends text; the old block is reused. */
void clib_string_assign(clib_string_t *s, const char *text);

/* Upper-cases the text of s in place (ASCII letters). */
void clib_string_upper(clib_string_t *s);

/* Releases the text of s and zero-fills the record. */
void clib_string_free(clib_string_t *s);

/* Growth step of a buffer for its current length: the step grows with the buffer so that
 * megabyte dumps cost few reallocations. */
int32_t clib_buffer_step(const clib_buffer_t *b);

/* Appends n bytes to b. */
void clib_buffer_append(clib_buffer_t *b, const char *bytes, int32_t n);

/* Appends the bytes of a zero-terminated text, without the terminator. A null text is ignored. */
void clib_buffer_put(clib_buffer_t *b, const char *text);

/* Releases the bytes of b and zero-fills the record. */
void clib_buffer_free(clib_buffer_t *b);

#endif
