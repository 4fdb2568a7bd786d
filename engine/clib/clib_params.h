/*
 * clib_params: typed parameter sets bound to INI files.
 *
 * A parameter set binds program variables of seven scalar types to keys in named sections, so
 * that the engine's tuning values can be read from a file beside the host program and written
 * out again. Every set carries a version section ("APP_PARAMS_VER", key "app_params->ver"),
 * written with the file and checked on reading. Files are read and written one value at a time
 * through the profile layer (ini_profile.h); clib_param_reformat_file rewrites a written file
 * into a layout that reads better.
 *
 * The caller's order: clib_param_set_init, clib_param_add_section and clib_param_add_entry for
 * every key, clib_param_sort_sections, then clib_param_read_all or clib_param_write_all, and
 * finally clib_param_set_free. The bound variables stay the caller's.
 */
#ifndef CLIB_PARAMS_H
#define CLIB_PARAMS_H

#include "clib_string.h"

#include <cstdint>

/* Type codes of an entry. */
enum {
    CLIB_PARAM_TEXT = 1,   /* char[CLIB_PARAM_TEXT_SIZE] */
    CLIB_PARAM_INT8 = 2,   /* int8_t */
    CLIB_PARAM_INT16 = 3,  /* int16_t */
    CLIB_PARAM_INT32 = 4,  /* int32_t */
    CLIB_PARAM_INT64 = 5,  /* int64_t */
    CLIB_PARAM_FLOAT = 6,  /* float */
    CLIB_PARAM_DOUBLE = 7  /* double */
};

/* Size of a bound text variable and of every value text. */
#define CLIB_PARAM_TEXT_SIZE 256

#define CLIB_PARAM_VERSION 3
#define CLIB_PARAM_VERSION_SECTION "APP_PARAMS_VER"
#define CLIB_PARAM_VERSION_KEY "app_params->ver"

typedef struct clib_param_entry_t {
    void *value;
    uint32_t type;
    clib_string_t key;
    clib_string_t comment;
} clib_param_entry_t;

typedef struct clib_param_entries_t {
    clib_param_entry_t *items;
    int32_t count;
    int32_t capacity;
} clib_param_entries_t;

typedef struct clib_param_section_t {
    clib_string_t name; /* always upper-cased */
    clib_param_entries_t entries;
} clib_param_section_t;

typedef struct clib_param_sections_t {
    clib_param_section_t *items;
    int32_t count;
    int32_t capacity;
} clib_param_sections_t;

typedef struct clib_param_set_t {
    int32_t expected_version;
    int32_t read_version; /* -1 until read */
    clib_string_t name;   /* the file's base name; may hold a relative folder */
    clib_param_section_t version_section;
    clib_param_sections_t sections;
    int32_t check_version;
} clib_param_set_t;

typedef struct clib_param_read_context_t {
    const char *path;
    const char *section;
    int32_t keep_comments;
} clib_param_read_context_t;

/* Zero-fills set, then sets the expected version 3, read version -1 and check version 1, copies
 * name and creates the version section with its one entry, bound to the read version. */
void clib_param_set_init(const char *name, clib_param_set_t *set);

/* Frees the name, the version section and every section of set, and zero-fills it. */
void clib_param_set_free(clib_param_set_t *set);

/* Appends a section named name (upper-cased) without entries and returns it; null when out of
 * memory. Slots grow 4 at a time, zero-filled. The pointer is valid until the next add. */
clib_param_section_t *clib_param_add_section(clib_param_set_t *set, const char *name);

/* Appends a zeroed entry slot and returns it, null when out of memory; the caller sets key,
 * value and type. Slots grow 8 at a time, zero-filled. */
clib_param_entry_t *clib_param_new_entry(clib_param_entries_t *entries);

/* Appends an entry binding key to the variable at value of the given type code. Returns 0 when
 * out of memory. */
int clib_param_add_entry(clib_param_section_t *section, const char *key, uint32_t type,
                         void *value);

/* Orders sections by name, byte-wise ascending. The short form is the selection sort for up
 * to 8 sections; the other one takes any count. */
void clib_param_sort_sections(clib_param_sections_t *sections);
void clib_param_sort_sections_short(clib_param_section_t *items, int32_t count);

/* Reads set from the file at path. Every section is read whatever the version gave, so values
 * of a file of another version are stored even when 0 is returned. Returns 1 only when the file
 * exists, its version matched (when checked) and every entry was read. */
int clib_param_read_all(const char *path, clib_param_set_t *set);

/* Sets the read version to the expected one, then writes the version section and every section
 * to the file at path, entry by entry, in order. Returns 1 when every entry was written. */
int clib_param_write_all(clib_param_set_t *set, const char *path);

/* Writes set into a new file at clib_ini_path of the set's name: an older file there is deleted
 * first. Returns 0 when the path cannot be built or a write fails. */
int clib_param_recreate_file(clib_param_set_t *set);

/* Rewrites the file at path in the readable layout: sections and key lines each followed by an
 * empty line, comments on lines of their own above their key line, " = " between key and value,
 * no other empty lines. Returns 1 when the file was rewritten. */
int clib_param_reformat_file(const char *path);

/* Reads one entry from context's file and section. A missing key, an empty value, one of 254
 * or more characters, or a value that does not parse fails it: the variable keeps its value.
 * The part of the value from a ';' on is a comment, kept in the entry only with keep_comments.
 * Returns 1 when the variable was set. */
int clib_param_read_entry(const clib_param_read_context_t *context, clib_param_entry_t *entry);

/* Writes one entry: its value text, followed by its comment ("; " in between unless the comment
 * begins with ';'), cut to 255 characters. Returns 1 when written. */
int clib_param_write_entry(const char *path, const char *section, const clib_param_entry_t *entry);

/* Every entry of one section; the result is 1 only when every entry succeeded (all are tried).
 * The read sets context->section to the section's name. */
int clib_param_read_section(clib_param_read_context_t *context, clib_param_section_t *section);
int clib_param_write_section(const char *path, const clib_param_section_t *section);

/* Writes the value text of entry into buffer (CLIB_PARAM_TEXT_SIZE bytes): "%d" for integers, the
 * real text for reals, the text itself; an unknown type gives "". */
void clib_param_format_value(const clib_param_entry_t *entry, char *buffer);

/* Parses text (already trimmed) into the variable bound to entry. Returns 1 on success; on
 * failure the variable is unchanged. */
int clib_param_parse_value(const char *text, clib_param_entry_t *entry);

/* Writes value with nine decimals and the trailing zeros cut, one '0' kept behind the point
 * (2 -> "2.0", 0.25 -> "0.25", 100 -> "100.0"), into buffer (CLIB_PARAM_TEXT_SIZE bytes). A
 * value whose fixed text would not fit is written in exponent form. The decimal point is
 * always '.'. */
void clib_format_real(double value, char *buffer);

/* The typed parses behind clib_param_parse_value: base-10 integers within the entry type's
 * range (the extreme values of 32 and 64 bits are refused), finite decimal reals within range.
 * Returns 1 on success; on failure the variable is unchanged. */
int clib_parse_integer(const char *text, clib_param_entry_t *entry);
int clib_parse_real(const char *text, clib_param_entry_t *entry);

/* Release the key and comment texts of an entry, the entries of an array, and the names and
 * entries of every section of an array; the records are zero-filled. */
void clib_param_entry_free(clib_param_entry_t *entry);
void clib_param_free_entries(clib_param_entries_t *entries);
void clib_param_free_sections(clib_param_sections_t *sections);

#endif
