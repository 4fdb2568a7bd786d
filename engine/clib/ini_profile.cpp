#include "ini_profile.h"

#include "clib_string.h"
#include "os_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Profile files are small; a larger file is not read, so a stray path cannot make a reader
 * swallow gigabytes. */
#define INI_FILE_LIMIT (16 * 1024 * 1024)

typedef struct ini_span_t {
    const char *text;
    size_t length;
} ini_span_t;

/* One line of the file: [start, end) is its text without the line end, next is where the
 * following line starts. */
typedef struct ini_line_t {
    size_t start;
    size_t end;
    size_t next;
} ini_line_t;

enum { INI_LINE_EMPTY, INI_LINE_COMMENT, INI_LINE_SECTION, INI_LINE_KEY, INI_LINE_OTHER };

/* What a walk through the file found for one section and key. */
typedef struct ini_lookup_t {
    int section_found;
    size_t section_end; /* where a new key line of the section goes */
    int key_found;
    ini_line_t key_line;
    ini_span_t value;
} ini_lookup_t;

static int is_profile_blank(char c)
{
    return c == ' ' || c == '\t';
}

static ini_span_t span_trimmed(const char *begin, const char *end)
{
    while (begin < end && is_profile_blank(*begin))
        begin++;
    while (end > begin && is_profile_blank(end[-1]))
        end--;
    ini_span_t span = {begin, (size_t)(end - begin)};
    return span;
}

static char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

static int span_equals_nocase(ini_span_t span, const char *name)
{
    size_t i = 0;
    for (; i < span.length; i++) {
        if (name[i] == 0 || ascii_lower(span.text[i]) != ascii_lower(name[i]))
            return 0;
    }
    return name[i] == 0;
}

static int next_line(const char *text, size_t length, size_t *pos, ini_line_t *line)
{
    if (*pos >= length)
        return 0;
    size_t start = *pos;
    const char *lf = (const char *)memchr(text + start, '\n', length - start);
    size_t end = lf ? (size_t)(lf - text) : length;
    line->start = start;
    line->next = lf ? end + 1 : length;
    if (end > start && text[end - 1] == '\r')
        end--;
    line->end = end;
    *pos = line->next;
    return 1;
}

/* Sorts a line into its kind; a section line gives its name, a key line its key and value,
 * all trimmed. */
static int classify_line(const char *text, const ini_line_t *line, ini_span_t *name,
                         ini_span_t *value)
{
    const char *begin = text + line->start;
    const char *end = text + line->end;
    while (begin < end && is_profile_blank(*begin))
        begin++;
    if (begin == end)
        return INI_LINE_EMPTY;
    if (*begin == ';')
        return INI_LINE_COMMENT;
    if (*begin == '[') {
        const char *close = (const char *)memchr(begin + 1, ']', (size_t)(end - begin - 1));
        *name = span_trimmed(begin + 1, close ? close : end);
        return INI_LINE_SECTION;
    }
    const char *eq = (const char *)memchr(begin, '=', (size_t)(end - begin));
    if (eq == NULL)
        return INI_LINE_OTHER;
    *name = span_trimmed(begin, eq);
    *value = span_trimmed(eq + 1, end);
    return INI_LINE_KEY;
}

static void ini_lookup(const char *text, size_t length, const char *section, const char *key,
                       ini_lookup_t *out)
{
    memset(out, 0, sizeof(*out));
    size_t pos = length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
    ini_line_t line;
    int inside = 0;
    while (next_line(text, length, &pos, &line)) {
        ini_span_t name = {NULL, 0};
        ini_span_t value = {NULL, 0};
        int kind = classify_line(text, &line, &name, &value);
        if (kind == INI_LINE_SECTION) {
            /* Only the first section of a name is the profile's section. */
            if (inside)
                return;
            if (span_equals_nocase(name, section)) {
                inside = 1;
                out->section_found = 1;
                out->section_end = line.next;
            }
            continue;
        }
        if (!inside || kind == INI_LINE_EMPTY)
            continue;
        out->section_end = line.next;
        if (kind == INI_LINE_KEY && span_equals_nocase(name, key)) {
            out->key_found = 1;
            out->key_line = line;
            out->value = value;
            return;
        }
    }
}

/* Reads the whole file at path into content. Returns 1 with the bytes (possibly none); 0 when
 * the file is missing (*missing set), is not a regular file, is too large or cannot be read. */
static int ini_file_load(const char *path, clib_buffer_t *content, int *missing)
{
    *missing = 0;
    content->len = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        /* Only a file that is not there may be created: one that cannot be read is kept. */
        *missing = errno == ENOENT;
        return 0;
    }
    struct stat st;
    int ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INI_FILE_LIMIT;
    char chunk[4096];
    while (ok) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n == 0)
            break;
        if (n < 0 || content->len + n > INI_FILE_LIMIT) {
            ok = 0;
            break;
        }
        clib_buffer_append(content, chunk, (int32_t)n);
        if (content->data == NULL)
            ok = 0;
    }
    close(fd);
    return ok;
}

uint32_t ini_profile_read_string(const char *section, const char *key, const char *default_value,
                                 char *buffer, uint32_t size, const char *path)
{
    if (buffer == NULL || size == 0)
        return 0;
    ini_span_t found = {"", 0};
    if (default_value != NULL) {
        /* Only the trailing blanks of a default go, as with the Windows reader. */
        found.text = default_value;
        found.length = strlen(default_value);
        while (found.length > 0 && is_profile_blank(default_value[found.length - 1]))
            found.length--;
    }
    clib_buffer_t content = {};
    int missing;
    if (section != NULL && key != NULL && path != NULL &&
        ini_file_load(path, &content, &missing)) {
        ini_lookup_t lookup;
        ini_lookup(content.data, (size_t)content.len, section, key, &lookup);
        if (lookup.key_found)
            found = lookup.value;
    }
    size_t n = found.length < size - 1 ? found.length : size - 1;
    if (n > 0)
        memcpy(buffer, found.text, n);
    buffer[n] = 0;
    clib_buffer_free(&content);
    return (uint32_t)n;
}

static int has_line_break(const char *text)
{
    return strpbrk(text, "\r\n") != NULL;
}

/* 1 when the names and the value can be written without changing how the file reads back. */
static int profile_entry_is_writable(const char *section, const char *key, const char *value)
{
    if (section == NULL || key == NULL || value == NULL)
        return 0;
    if (has_line_break(section) || has_line_break(key) || has_line_break(value))
        return 0;
    if (strchr(section, ']') != NULL || strchr(key, '=') != NULL)
        return 0;
    ini_span_t k = span_trimmed(key, key + strlen(key));
    return k.length > 0 && k.text[0] != '[' && k.text[0] != ';';
}

static void put_counted(clib_buffer_t *b, const char *text, size_t *total)
{
    clib_buffer_put(b, text);
    *total += strlen(text);
}

static int ini_file_store(const char *path, const clib_buffer_t *content)
{
    FILE *file = os_open_truncate(path);
    if (file == NULL)
        return 0;
    size_t n = (size_t)content->len;
    int ok = n == 0 || fwrite(content->data, 1, n, file) == n;
    if (fclose(file) != 0)
        ok = 0;
    return ok;
}

int ini_profile_write_string(const char *section, const char *key, const char *value,
                             const char *path)
{
    if (path == NULL || !profile_entry_is_writable(section, key, value))
        return 0;
    clib_buffer_t content = {};
    int missing;
    if (!ini_file_load(path, &content, &missing) && !missing) {
        clib_buffer_free(&content);
        return 0;
    }
    const char *text = content.data;
    size_t length = (size_t)content.len;
    const char *lf = length > 0 ? (const char *)memchr(text, '\n', length) : NULL;
    const char *eol = lf != NULL && lf > text && lf[-1] == '\r' ? "\r\n" : "\n";

    ini_lookup_t lookup;
    ini_lookup(text, length, section, key, &lookup);
    size_t cut_from = length;
    size_t cut_to = length;
    if (lookup.key_found) {
        /* The old line's own line end stays. */
        cut_from = lookup.key_line.start;
        cut_to = lookup.key_line.end;
    } else if (lookup.section_found) {
        cut_from = cut_to = lookup.section_end;
    }

    /* A buffer that ran out of memory half-way would be refilled by later appends, so the
     * length is checked before anything is written. */
    clib_buffer_t out = {};
    size_t expected = cut_from + (length - cut_to);
    clib_buffer_append(&out, text, (int32_t)cut_from);
    if (!lookup.key_found && cut_from > 0 && text[cut_from - 1] != '\n')
        put_counted(&out, eol, &expected);
    if (!lookup.section_found) {
        put_counted(&out, "[", &expected);
        put_counted(&out, section, &expected);
        put_counted(&out, "]", &expected);
        put_counted(&out, eol, &expected);
    }
    put_counted(&out, key, &expected);
    put_counted(&out, "=", &expected);
    put_counted(&out, value, &expected);
    if (!lookup.key_found)
        put_counted(&out, eol, &expected);
    clib_buffer_append(&out, text + cut_to, (int32_t)(length - cut_to));

    int ok = out.data != NULL && (size_t)out.len == expected && ini_file_store(path, &out);
    clib_buffer_free(&out);
    clib_buffer_free(&content);
    return ok;
}
