/*
 * clib_string_list: a growable list of clib_string_t, with the text helpers built on it.
 *
 * Slots from count to capacity keep their text blocks when count is lowered, so a refilled list
 * reuses them. A zero-filled record is a valid empty list.
 */
#ifndef CLIB_STRING_LIST_H
#define CLIB_STRING_LIST_H

#include "clib_string.h"

#include <cstdint>

typedef struct clib_string_list_t {
    clib_string_t *items;
    int32_t count;
    int32_t capacity;
} clib_string_list_t;

/* Appends a copy of text (null: an empty string) and returns its slot, or null when the heap is
 * exhausted (the list is then empty and released). */
clib_string_t *clib_string_list_append(clib_string_list_t *list, const char *text);

/* Releases every slot's text and the slot array, and zero-fills the record. */
void clib_string_list_free(clib_string_list_t *list);

/* Sets the list's count to 0, then appends one string per line of the text file at path.
 * Returns 1 when at least one line was read, 0 otherwise (also when the file cannot be opened). */
int clib_read_lines(const char *path, clib_string_list_t *list);

/* Sets the list's count to 0, then appends every non-empty token of s separated by ';'. The text
 * of s is cut: a zero byte is written over each ';'. */
void clib_split_semicolons(clib_string_t *s, clib_string_list_t *list);

/* Index of the first and of the last character of text that is not tab, line feed, carriage
 * return or blank. A blank, empty or null text gives first = length and last = length - 1. */
void clib_trim_bounds(const char *text, int32_t *first, int32_t *last);

#endif
