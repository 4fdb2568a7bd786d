/*
 * Binds keys of an ini file to typed variables owned by the caller and moves their values both
 * ways as text. A set is initialised first, then given sections and entries; reading and writing
 * visit the version section and then the others in array order. A failed entry clears the overall
 * result but does not stop the rest, so a result of 0 can still leave values updated. Each entry
 * holds a pointer to its variable, which must live as long as the entry is used.
 */
#include "clib_params.h"

#include "clib_files.h"
#include "clib_string_list.h"
#include "ini_profile.h"
#include "os_layer.h"

#include <cassert>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

/* A read value must leave room in the 256-byte buffer: a longer one may have been cut. */
#define CLIB_PARAM_READ_MAX 253

/* The host program may switch the process to a locale with a decimal comma (Qt does so on
 * start); parameter files always use a point, so reals are formatted and parsed in "C". */
static locale_t numeric_c_locale(void)
{
    // Created once and kept for the life of the process. It is null when newlocale fails, and both
    // users then fall back to the current locale.
    static locale_t locale = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
    return locale;
}

void clib_param_set_init(const char *name, clib_param_set_t *set)
{
    memset(set, 0, sizeof(*set));
    set->expected_version = CLIB_PARAM_VERSION;
    set->read_version = -1;
    set->check_version = 1;
    clib_string_assign(&set->name, name);
    clib_string_assign(&set->version_section.name, CLIB_PARAM_VERSION_SECTION);
    clib_string_upper(&set->version_section.name);
    // The entry points into the set itself, so the set must stay at the same address after this: a
    // copied record would still read and write the original's version.
    clib_param_add_entry(&set->version_section, CLIB_PARAM_VERSION_KEY, CLIB_PARAM_INT32,
                         &set->read_version);
}

void clib_param_set_free(clib_param_set_t *set)
{
    clib_string_free(&set->name);
    clib_string_free(&set->version_section.name);
    clib_param_free_entries(&set->version_section.entries);
    clib_param_free_sections(&set->sections);
    // Clears the version settings too, so the set needs clib_param_set_init before it is used
    // again.
    memset(set, 0, sizeof(*set));
}

/* Makes room for one more slot in an array of {items, count, capacity}: a full array grows by
 * step slots, the new ones zero-filled. Returns the (possibly moved) items, or null when out of
 * memory, the array then being unchanged. */
static void *slots_make_room(void *items, int32_t count, int32_t *capacity, int32_t step,
                             size_t slot_size)
{
    if (count < *capacity)
        return items;
    // The result goes to a separate variable because a failing realloc leaves the old block valid
    // and the caller still owns it.
    char *grown = (char *)realloc(items, (size_t)(*capacity + step) * slot_size);
    if (grown == NULL)
        return NULL;
    // Callers assign strings straight into a new slot, which relies on its fields being null and
    // zero rather than leftover heap bytes.
    memset(grown + (size_t)*capacity * slot_size, 0, (size_t)step * slot_size);
    *capacity += step;
    return grown;
}

clib_param_section_t *clib_param_add_section(clib_param_set_t *set, const char *name)
{
    clib_param_sections_t *sections = &set->sections;
    void *items = slots_make_room(sections->items, sections->count, &sections->capacity, 4,
                                  sizeof(clib_param_section_t));
    if (items == NULL)
        return NULL;
    sections->items = (clib_param_section_t *)items;
    // The returned pointer holds only until the array grows: with a step of 4, adding the fifth
    // section may move the first four. Sorting also changes which section a slot contains.
    clib_param_section_t *section = &sections->items[sections->count++];
    clib_string_assign(&section->name, name);
    clib_string_upper(&section->name);
    return section;
}

clib_param_entry_t *clib_param_new_entry(clib_param_entries_t *entries)
{
    void *items = slots_make_room(entries->items, entries->count, &entries->capacity, 8,
                                  sizeof(clib_param_entry_t));
    if (items == NULL)
        return NULL;
    entries->items = (clib_param_entry_t *)items;
    // Entries grow by 8, so the ninth may move the earlier ones; a kept entry pointer is then
    // stale.
    return &entries->items[entries->count++];
}

int clib_param_add_entry(clib_param_section_t *section, const char *key, uint32_t type,
                         void *value)
{
    clib_param_entry_t *entry = clib_param_new_entry(&section->entries);
    if (entry == NULL)
        return 0;
    clib_string_assign(&entry->key, key);
    clib_string_assign(&entry->comment, "");
    entry->value = value;
    entry->type = type;
    // Reports whether the key could be stored. Even on 0 the entry stays in the list, and reading
    // or writing it then fails on its null key.
    return entry->key.text != NULL;
}

static const char *section_name(const clib_param_section_t *section)
{
    // A name is null when its allocation failed, while strcmp and the ini calls are given a real
    // string.
    return section->name.text != NULL ? section->name.text : "";
}

static int compare_sections(const void *a, const void *b)
{
    return strcmp(section_name((const clib_param_section_t *)a),
                  section_name((const clib_param_section_t *)b));
}

void clib_param_sort_sections_short(clib_param_section_t *items, int32_t count)
{
    /* The largest name goes to the end of the unsorted range, which then shrinks by one. */
    for (int32_t end = count - 1; end > 0; end--) {
        int32_t largest = 0;
        for (int32_t i = 1; i <= end; i++) {
            if (compare_sections(&items[i], &items[largest]) > 0)
                largest = i;
        }
        if (largest != end) {
            // Whole records change places, so each name and entry list moves with its section and
            // nothing is allocated or freed.
            clib_param_section_t swap = items[largest];
            items[largest] = items[end];
            items[end] = swap;
        }
    }
}

void clib_param_sort_sections(clib_param_sections_t *sections)
{
    // Nine sections or more go to qsort. The order is that of strcmp on the names, which were
    // upper-cased when added.
    if (sections->count > 8)
        qsort(sections->items, (size_t)sections->count, sizeof(clib_param_section_t),
              compare_sections);
    else
        clib_param_sort_sections_short(sections->items, sections->count);
}

static void copy_bounded(char *buffer, size_t size, const char *text)
{
    snprintf(buffer, size, "%s", text);
}

void clib_format_real(double value, char *buffer)
{
    locale_t c_locale = numeric_c_locale();
    // uselocale affects only the calling thread, and the previous locale is put back below, so the
    // rest of the host program sees no change.
    locale_t previous = c_locale != (locale_t)0 ? uselocale(c_locale) : (locale_t)0;
    int n = snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%.9lf", value);
    // A value such as 1e300 needs more than 300 digits in fixed notation and would be cut, so it
    // is written again with an exponent.
    if (n < 0 || n >= CLIB_PARAM_TEXT_SIZE)
        snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%.17g", value);
    if (previous != (locale_t)0)
        uselocale(previous);

    char *point = strchr(buffer, '.');
    // Text without a point has no fraction to trim, and in text with an exponent the trimming
    // would cut the exponent off.
    if (point == NULL || strchr(point, 'e') != NULL)
        return;
    // Tracks the last character to keep: "2.500000000" ends after the 5 as "2.5", and
    // "3.000000000" becomes "3.0".
    char *keep = point + 1; /* one '0' stays behind a bare point */
    for (char *p = point + 1; *p; p++) {
        if (*p >= '1' && *p <= '9')
            keep = p;
    }
    keep[1] = 0;
}

void clib_param_format_value(const clib_param_entry_t *entry, char *buffer)
{
    // An entry of unknown type leaves the buffer as an empty string.
    buffer[0] = 0;
    switch (entry->type) {
    case CLIB_PARAM_TEXT:
        copy_bounded(buffer, CLIB_PARAM_TEXT_SIZE, (const char *)entry->value);
        break;
    case CLIB_PARAM_INT8:
        snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%d", *(const int8_t *)entry->value);
        break;
    case CLIB_PARAM_INT16:
        snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%d", *(const int16_t *)entry->value);
        break;
    case CLIB_PARAM_INT32:
        snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%d", *(const int32_t *)entry->value);
        break;
    case CLIB_PARAM_INT64:
        /* Integer text, not a double's: every 64-bit value reads back unchanged. */
        snprintf(buffer, CLIB_PARAM_TEXT_SIZE, "%lld", (long long)*(const int64_t *)entry->value);
        break;
    case CLIB_PARAM_FLOAT:
        // The float is widened to double first, so 0.1f is written as "0.100000001", which parses
        // back to the same float.
        clib_format_real(*(const float *)entry->value, buffer);
        break;
    case CLIB_PARAM_DOUBLE:
        clib_format_real(*(const double *)entry->value, buffer);
        break;
    default:
        break;
    }
}

int clib_parse_integer(const char *text, clib_param_entry_t *entry)
{
    char *end = NULL;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a good number.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    /* No digit at all is no value, rather than 0. */
    if (end == text || *end != 0 || errno == ERANGE)
        return 0;
    switch (entry->type) {
    case CLIB_PARAM_INT8:
        // Out-of-range numbers are refused rather than wrapped: 128 for an 8-bit entry returns 0
        // and leaves the variable as it was.
        if (v < INT8_MIN || v > INT8_MAX)
            return 0;
        *(int8_t *)entry->value = (int8_t)v;
        return 1;
    case CLIB_PARAM_INT16:
        if (v < INT16_MIN || v > INT16_MAX)
            return 0;
        *(int16_t *)entry->value = (int16_t)v;
        return 1;
    case CLIB_PARAM_INT32:
        /* The extremes are what an overflowing 32-bit parse answers: refused as overflows. */
        if (v <= INT32_MIN || v >= INT32_MAX)
            return 0;
        *(int32_t *)entry->value = (int32_t)v;
        return 1;
    case CLIB_PARAM_INT64:
        if (v == LLONG_MIN || v == LLONG_MAX)
            return 0;
        *(int64_t *)entry->value = (int64_t)v;
        return 1;
    default:
        return 0;
    }
}

/* Decimal reals only: no "inf", "nan" or hexadecimal forms, which strtod would take. */
static int is_decimal_real_text(const char *text)
{
    // Checks characters only, not their order. Something like "1-2" passes here and is refused
    // later, because strtod stops at the second sign.
    for (const char *p = text; *p; p++) {
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '+' || *p == '-' || *p == 'e' ||
              *p == 'E'))
            return 0;
    }
    return 1;
}

int clib_parse_real(const char *text, clib_param_entry_t *entry)
{
    if (!is_decimal_real_text(text))
        return 0;
    char *end = NULL;
    locale_t c_locale = numeric_c_locale();
    // Parsing in the "C" locale keeps "1.5" from ending at the point when the process uses a
    // decimal comma.
    double v = c_locale != (locale_t)0 ? strtod_l(text, &end, c_locale) : strtod(text, &end);
    // Refuses empty text, trailing characters and overflow; "1e999" becomes infinite and fails the
    // last test.
    if (end == text || *end != 0 || !std::isfinite(v))
        return 0;
    if (entry->type == CLIB_PARAM_FLOAT) {
        // A finite double may still exceed a float: 1e39 is refused here instead of being stored.
        if (std::fabs(v) > FLT_MAX)
            return 0;
        *(float *)entry->value = (float)v;
        return 1;
    }
    if (entry->type == CLIB_PARAM_DOUBLE) {
        *(double *)entry->value = v;
        return 1;
    }
    return 0;
}

int clib_param_parse_value(const char *text, clib_param_entry_t *entry)
{
    if (entry->value == NULL)
        return 0;
    switch (entry->type) {
    case CLIB_PARAM_TEXT: {
        size_t n = strlen(text);
        // Together with the terminator, up to 254 bytes are written, so the caller's text buffer
        // must hold that many.
        if (n > CLIB_PARAM_READ_MAX)
            n = CLIB_PARAM_READ_MAX;
        memcpy(entry->value, text, n);
        ((char *)entry->value)[n] = 0;
        return 1;
    }
    case CLIB_PARAM_INT8:
    case CLIB_PARAM_INT16:
    case CLIB_PARAM_INT32:
    case CLIB_PARAM_INT64:
        return clib_parse_integer(text, entry);
    case CLIB_PARAM_FLOAT:
    case CLIB_PARAM_DOUBLE:
        return clib_parse_real(text, entry);
    default:
        return 0;
    }
}

int clib_param_read_entry(const clib_param_read_context_t *context, clib_param_entry_t *entry)
{
    if (entry->key.text == NULL || context->section == NULL)
        return 0;
    char text[CLIB_PARAM_TEXT_SIZE];
    uint32_t n = ini_profile_read_string(context->section, entry->key.text, NULL, text,
                                         sizeof(text), context->path);
    // An empty value and one long enough to have been cut both count as unread, and the variable
    // keeps its present content.
    if (n < 1 || n > CLIB_PARAM_READ_MAX)
        return 0;
    // Everything from the first semicolon on is comment, for text entries as well: "a;b" is read
    // as "a".
    char *comment = strchr(text, ';');
    if (comment != NULL) {
        // The stored comment includes its semicolon, which is why writing adds one only when it is
        // absent.
        if (context->keep_comments)
            clib_string_assign(&entry->comment, comment);
        *comment = 0;
    }
    int32_t first, last;
    clib_trim_bounds(text, &first, &last);
    // Both bounds are inclusive, so the terminator goes one past the last kept character.
    text[last + 1] = 0;
    return clib_param_parse_value(text + first, entry);
}

int clib_param_write_entry(const char *path, const char *section, const clib_param_entry_t *entry)
{
    if (entry->key.text == NULL)
        return 0;
    char text[CLIB_PARAM_TEXT_SIZE];
    clib_param_format_value(entry, text);
    const char *comment = entry->comment.text;
    if (comment != NULL && comment[0] != 0) {
        // The value "5" with comment "mm" becomes "5; mm", and with ";mm" it becomes "5;mm". A
        // long comment is cut to the space left after the value.
        size_t used = strlen(text);
        snprintf(text + used, sizeof(text) - used, "%s%s", comment[0] == ';' ? "" : "; ", comment);
    }
    return ini_profile_write_string(section, entry->key.text, text, path);
}

int clib_param_read_section(clib_param_read_context_t *context, clib_param_section_t *section)
{
    // The context borrows the section's name and does not own it, so the section must not be
    // renamed or freed while its entries are read.
    context->section = section_name(section);
    int ok = 1;
    for (int32_t i = 0; i < section->entries.count; i++) {
        if (!clib_param_read_entry(context, &section->entries.items[i]))
            ok = 0;
    }
    return ok;
}

int clib_param_write_section(const char *path, const clib_param_section_t *section)
{
    int ok = 1;
    for (int32_t i = 0; i < section->entries.count; i++) {
        if (!clib_param_write_entry(path, section_name(section), &section->entries.items[i]))
            ok = 0;
    }
    return ok;
}

int clib_param_read_all(const char *path, clib_param_set_t *set)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    // Comments are not kept here, so those already held by the entries stay as they are and are
    // written back later.
    clib_param_read_context_t context = {path, NULL, 0};
    int ok = 1;
    if (set->check_version) {
        // Reset first, so that a file without a version cannot pass on a number left from an
        // earlier read.
        set->read_version = -1;
        // A wrong or absent version makes the result 0, yet the sections below are still read and
        // their variables updated.
        ok = clib_param_read_section(&context, &set->version_section) &&
             set->read_version == set->expected_version;
    }
    for (int32_t i = 0; i < set->sections.count; i++) {
        if (!clib_param_read_section(&context, &set->sections.items[i]))
            ok = 0;
    }
    return ok;
}

int clib_param_write_all(clib_param_set_t *set, const char *path)
{
    // The version entry points at read_version, so this assignment is what puts the expected
    // version into the file.
    set->read_version = set->expected_version;
    int ok = clib_param_write_section(path, &set->version_section);
    for (int32_t i = 0; i < set->sections.count; i++) {
        if (!clib_param_write_section(path, &set->sections.items[i]))
            ok = 0;
    }
    return ok;
}

int clib_param_recreate_file(clib_param_set_t *set)
{
    char path[OS_PATH_SIZE];
    if (set->name.text == NULL || !clib_ini_path(path, set->name.text))
        return 0;
    // Starting from no file drops keys and sections that the set does not contain. The result is
    // ignored because the file may not exist yet.
    unlink(path);
    return clib_param_write_all(set, path);
}

/* Writes "key = value" with one blank on each side of the first '=' (added only where none
 * stands), then an empty line. */
static void write_key_line(clib_writer_t *writer, const char *line)
{
    const char *eq = strchr(line, '=');
    if (eq == NULL) {
        clib_writer_printf(writer, "%s\n\n", line);
        return;
    }
    // "a=1" and "a =1" both become "a = 1". At the start of the line eq[-1] does not exist, hence
    // the eq > line test.
    const char *before = eq > line && eq[-1] == ' ' ? "" : " ";
    const char *after = eq[1] == ' ' ? "" : " ";
    clib_writer_printf(writer, "%.*s%s=%s%s\n\n", (int)(eq - line), line, before, after, eq + 1);
}

int clib_param_reformat_file(const char *path)
{
    clib_string_list_t lines = {};
    // All lines are held in memory before the writer opens the same path, because the file is
    // rewritten in place.
    if (!clib_read_lines(path, &lines)) {
        clib_string_list_free(&lines);
        return 0;
    }
    clib_writer_t writer = {};
    int ok = clib_writer_open(&writer, path);
    clib_string_t line = {};
    clib_string_list_t parts = {};
    for (int32_t i = 0; ok && i < lines.count; i++) {
        const char *text = lines.items[i].text;
        // Blank lines are dropped because the output adds its own; otherwise they would pile up
        // with each reformatting.
        if (text == NULL || text[0] == 0)
            continue;
        if (text[0] == '[') {
            clib_writer_printf(&writer, "%s\n\n", text);
            continue;
        }
        if (text[0] == ';' || strchr(text, ';') == NULL) {
            // A comment line gets no empty line after it, so it stays directly above the key it
            // precedes.
            if (text[0] == ';')
                clib_writer_printf(&writer, "%s\n", text);
            else
                write_key_line(&writer, text);
            continue;
        }
        /* The notes after the value go above its key line, one per line. */
        clib_string_assign(&line, text);
        clib_split_semicolons(&line, &parts);
        // Part 0 is the key line and the later parts are its notes, so they are written first and
        // the key follows them.
        for (int32_t j = 1; j < parts.count; j++)
            clib_writer_printf(&writer, ";%s\n", parts.items[j].text);
        if (parts.count > 0)
            write_key_line(&writer, parts.items[0].text);
    }
    clib_writer_close(&writer);
    clib_string_free(&line);
    clib_string_list_free(&parts);
    clib_string_list_free(&lines);
    return ok;
}

void clib_param_entry_free(clib_param_entry_t *entry)
{
    clib_string_free(&entry->key);
    clib_string_free(&entry->comment);
    // The bound variable is not freed, since it belongs to the caller; only the entry's pointer to
    // it is dropped.
    memset(entry, 0, sizeof(*entry));
}

void clib_param_free_entries(clib_param_entries_t *entries)
{
    // Each entry's strings must go before the array, because the entries that point to them are
    // stored in that array.
    for (int32_t i = 0; i < entries->count; i++)
        clib_param_entry_free(&entries->items[i]);
    free(entries->items);
    memset(entries, 0, sizeof(*entries));
}

void clib_param_free_sections(clib_param_sections_t *sections)
{
    for (int32_t i = 0; i < sections->count; i++) {
        clib_string_free(&sections->items[i].name);
        clib_param_free_entries(&sections->items[i].entries);
    }
    free(sections->items);
    // Zero-filling leaves a valid empty list, so sections can be added again or the list freed a
    // second time.
    memset(sections, 0, sizeof(*sections));
}
