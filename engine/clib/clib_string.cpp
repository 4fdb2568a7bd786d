#include "clib_string.h"

#include <cassert>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* Resizes the text block of s to exactly capacity bytes. The first allocation starts the text
 * empty. On exhaustion the block is released and the string becomes null. */
static int string_resize(clib_string_t *s, uint64_t capacity)
{
    if (capacity > UINT32_MAX) {
        return 0;
    }
    int first = s->text == nullptr;
    char *p = static_cast<char *>(realloc(s->text, (size_t)capacity));
    if (p == nullptr) {
        free(s->text);
        s->text = nullptr;
        s->capacity = 0;
        return 0;
    }
    if (first) {
        p[0] = 0;
    }
    s->text = p;
    s->capacity = (uint32_t)capacity;
    return 1;
}

uint32_t clib_string_length(const clib_string_t *s)
{
    return s->text ? (uint32_t)strlen(s->text) : 0;
}

void clib_string_append(clib_string_t *s, const char *text)
{
    if (text == nullptr || text[0] == 0) {
        return;
    }
    uint64_t length = clib_string_length(s);
    uint64_t added = strlen(text);
    /* The text may be part of s: remember it as an offset across the reallocation. */
    std::ptrdiff_t inside = -1;
    if (s->text && text >= s->text && text < s->text + s->capacity) {
        inside = text - s->text;
    }
    /* Growth rule: to exactly length + added + 1 when length + added reaches the capacity. */
    if (length + added >= s->capacity) {
        if (!string_resize(s, length + added + 1)) {
            return;
        }
    }
    const char *from = inside >= 0 ? s->text + inside : text;
    memmove(s->text + length, from, (size_t)added);
    s->text[length + added] = 0;
}

void clib_string_append_char(clib_string_t *s, char c)
{
    uint64_t length = clib_string_length(s);
    /* Growth rule: to exactly length + 2 when length + 1 reaches the capacity. */
    if (length + 1 >= s->capacity) {
        if (!string_resize(s, length + 2)) {
            return;
        }
    }
    s->text[length] = c;
    s->text[length + 1] = 0;
}

void clib_string_vprintf(clib_string_t *s, const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0) {
        if (s->text) {
            s->text[0] = 0;
        }
        return;
    }
    /* Growth rule: to exactly the formatted length + 1 when that length reaches the capacity. */
    if ((uint64_t)n >= s->capacity) {
        if (!string_resize(s, (uint64_t)n + 1)) {
            return;
        }
    }
    vsnprintf(s->text, s->capacity, format, args);
}

void clib_string_printf(clib_string_t *s, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    clib_string_vprintf(s, format, args);
    va_end(args);
}

void clib_string_assign(clib_string_t *s, const char *text)
{
    if (text != nullptr && s->text != nullptr) {
        if (text >= s->text && text < s->text + s->capacity) {
            /* Assigning a part of itself: keep the tail, then drop the head. */
            memmove(s->text, text, strlen(text) + 1);
            return;
        }
        s->text[0] = 0;
    }
    clib_string_append(s, text);
}

void clib_string_upper(clib_string_t *s)
{
    if (s->text == nullptr) {
        return;
    }
    for (char *p = s->text; *p; p++) {
        *p = (char)toupper((unsigned char)*p);
    }
}

void clib_string_free(clib_string_t *s)
{
    free(s->text);
    s->text = nullptr;
    s->capacity = 0;
}

int32_t clib_buffer_step(const clib_buffer_t *b)
{
    if (b->len < 1024) {
        return 256;
    }
    if (b->len < 2048) {
        return 512;
    }
    if (b->len < 4096) {
        return 1024;
    }
    if (b->len < 8192) {
        return 2048;
    }
    if (b->len < 16384) {
        return 4096;
    }
    return 8192;
}

void clib_buffer_append(clib_buffer_t *b, const char *bytes, int32_t n)
{
    assert(n >= 0 && b->len >= 0);
    if (n <= 0) {
        return;
    }
    int64_t need = (int64_t)b->len + n;
    /* Growth rule: to step * (need / step + 1), the step chosen by the current length. */
    if (b->capacity < need) {
        int64_t step = clib_buffer_step(b);
        int64_t capacity = step * (need / step + 1);
        if (capacity > INT32_MAX) {
            return;
        }
        char *p = static_cast<char *>(realloc(b->data, (size_t)capacity));
        if (p == nullptr) {
            clib_buffer_free(b);
            return;
        }
        b->data = p;
        b->capacity = (int32_t)capacity;
    }
    memcpy(b->data + b->len, bytes, (size_t)n);
    b->len += n;
}

void clib_buffer_put(clib_buffer_t *b, const char *text)
{
    if (text == nullptr) {
        return;
    }
    size_t n = strlen(text);
    if (n > (size_t)INT32_MAX) {
        return;
    }
    clib_buffer_append(b, text, (int32_t)n);
}

void clib_buffer_free(clib_buffer_t *b)
{
    free(b->data);
    b->data = nullptr;
    b->len = 0;
    b->capacity = 0;
}
