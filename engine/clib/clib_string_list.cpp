/*
 * Keeps a list of strings whose slots outlive a lowered count, and fills it from a file's lines or
 * from a text cut at semicolons. Both fillers set count to 0 and go through
 * clib_string_list_append, which reuses the text blocks left in old slots. Only
 * clib_string_list_free gives those blocks back, so a list must start zero-filled or already
 * valid.
 */
#include "clib_string_list.h"

#include "clib_line_reader.h"

#include <cstdlib>
#include <cstring>

/* Growth step of a list for its current count. */
static int32_t string_list_step(int32_t count)
{
    if (count <= 1023) {
        return 4;
    }
    if (count <= 2047) {
        return 8;
    }
    if (count <= 4095) {
        return 16;
    }
    if (count <= 8191) {
        return 32;
    }
    if (count <= 16383) {
        return 64;
    }
    return 128;
}

clib_string_t *clib_string_list_append(clib_string_list_t *list, const char *text)
{
    /* Growth rule, when full: step slots at first, then step * (capacity / step + 1), the step
     * chosen by the count; new slots are zero-filled. */
    if (list->count == list->capacity) {
        int64_t step = string_list_step(list->count);
        // With count and capacity both 4 the step is 4, giving 4 * (4 / 4 + 1) = 8 slots; at 1024
        // the step is 8, giving 1032.
        int64_t capacity = list->items ? step * (list->capacity / step + 1) : step;
        if (capacity > INT32_MAX / (int64_t)sizeof(clib_string_t)) {
            return nullptr;
        }
        clib_string_t *p = static_cast<clib_string_t *>(
            realloc(list->items, (size_t)capacity * sizeof(clib_string_t)));
        if (p == nullptr) {
            clib_string_list_free(list);
            return nullptr;
        }
        // realloc leaves the added slots undefined, yet the code below and clib_string_list_free
        // both read their text pointers.
        memset(p + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof(*p));
        list->items = p;
        list->capacity = (int32_t)capacity;
    }
    clib_string_t *slot = &list->items[list->count++];
    // A reused slot is emptied but keeps its block, so a null or empty text cannot bring back the
    // old content.
    if (slot->text) {
        slot->text[0] = 0;
    }
    clib_string_append(slot, text);
    return slot;
}

void clib_string_list_free(clib_string_list_t *list)
{
    /* Slots past count may still hold blocks from an earlier fill. */
    for (int32_t i = 0; i < list->capacity; i++) {
        clib_string_free(&list->items[i]);
    }
    free(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

int clib_read_lines(const char *path, clib_string_list_t *list)
{
    list->count = 0;
    clib_line_reader_t reader;
    clib_line_reader_open(&reader, path);
    const char *text;
    int32_t length;
    while (clib_line_reader_next(&reader, &text, &length)) {
        clib_string_list_append(list, text);
    }
    clib_line_reader_close(&reader);
    return list->count > 0;
}

void clib_split_semicolons(clib_string_t *s, clib_string_list_t *list)
{
    list->count = 0;
    if (s->text == nullptr) {
        return;
    }
    char *token = s->text;
    for (char *p = s->text;; p++) {
        // The character is saved because the cut overwrites it, and the end test below still needs
        // it. "a;;b" yields "a" and "b".
        char c = *p;
        if (c == ';' || c == 0) {
            *p = 0;
            if (*token) {
                clib_string_list_append(list, token);
            }
            token = p + 1;
            if (c == 0) {
                return;
            }
        }
    }
}

static int is_blank(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

void clib_trim_bounds(const char *text, int32_t *first, int32_t *last)
{
    int32_t length = text ? (int32_t)strlen(text) : 0;
    int32_t i = 0;
    while (i < length && is_blank(text[i])) {
        i++;
    }
    int32_t j = length - 1;
    // Stopping at i keeps an all-blank text from being scanned twice. " ab " gives 1 and 2, three
    // blanks give 3 and 2, and an empty text gives 0 and -1.
    while (j >= i && is_blank(text[j])) {
        j--;
    }
    *first = i;
    *last = i == length ? length - 1 : j;
}
