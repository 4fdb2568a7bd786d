/*
 * Answers the engine's questions about time, folders, files and the heap mode with Linux calls.
 * Elapsed milliseconds are the monotonic clock minus a start value fixed once at load, while UTC
 * comes from the separate real-time clock. Streams are opened as descriptors first, because the
 * open flags can refuse a link at the path, and are then wrapped for stdio. The only state that
 * changes later is the writability hook and the heap mode, both atomic, so threads may read and
 * set them without a lock.
 */
#include "os_layer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int64_t monotonic_nanoseconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Taken on first use; the constructor below makes that the moment the library is loaded. */
static int64_t load_time(void)
{
    static const int64_t start = monotonic_nanoseconds();
    return start;
}

__attribute__((constructor)) static void os_layer_on_load(void)
{
    load_time();
}

int64_t os_milliseconds(void)
{
    return (monotonic_nanoseconds() - load_time()) / 1000000;
}

int64_t os_counter(void)
{
    return monotonic_nanoseconds();
}

int64_t os_counter_frequency(void)
{
    return 1000000000;
}

void os_utc_now(os_utc_time_t *out)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm t;
    gmtime_r(&ts.tv_sec, &t);
    out->year = t.tm_year + 1900;
    out->month = t.tm_mon + 1;
    out->day = t.tm_mday;
    out->hour = t.tm_hour;
    out->minute = t.tm_min;
    out->second = t.tm_sec;
    out->millisecond = (int32_t)(ts.tv_nsec / 1000000);
}

int os_host_program_folder(char *folder)
{
    folder[0] = 0;
    char path[OS_PATH_SIZE];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
    // readlink neither terminates the text nor reports a cut, so a completely filled buffer counts
    // as too long; this also leaves room for the terminator.
    if (n < 1 || n >= (ssize_t)sizeof(path)) {
        return 0;
    }
    path[n] = 0;
    char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        return 0;
    }
    slash[1] = 0;
    // The count covers the text before the slash, the slash and the terminator: for
    // "/opt/app/tool" the slash is at 8, and 10 bytes give "/opt/app/".
    memcpy(folder, path, (size_t)(slash - path) + 2);
    return 1;
}

int os_dir_exists(const char *path)
{
    struct stat st;
    return path != nullptr && path[0] != 0 && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static std::atomic<os_writability_hook_t> writability_hook{nullptr};

void os_set_writability_hook(os_writability_hook_t hook)
{
    writability_hook.store(hook);
}

int os_dir_is_writable(const char *folder)
{
    // Loaded once, so a hook cleared by another thread between the test and the call cannot become
    // a null call.
    os_writability_hook_t hook = writability_hook.load();
    if (hook != nullptr) {
        return hook(folder);
    }
    if (!os_dir_exists(folder)) {
        return 0;
    }
    char probe[OS_PATH_SIZE];
    // snprintf returns the length the whole name needs, so a cut name is noticed here instead of
    // probing some other file.
    if (snprintf(probe, sizeof(probe), "%s%s", folder, "__clib_test_file__") >=
        (int)sizeof(probe)) {
        return 0;
    }
    int fd = open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    close(fd);
    unlink(probe);
    return 1;
}

/* 1 when the folder is a real directory of this user that nobody else may enter. */
static int private_folder_ok(const char *path)
{
    struct stat st;
    // lstat describes a link itself, not its target, so a link fails the directory test below.
    if (lstat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

int os_private_temp_folder(char *folder)
{
    folder[0] = 0;
    const char *base = getenv("TMPDIR");
    if (base == nullptr || base[0] != '/' || !os_dir_exists(base)) {
        base = "/tmp";
    }
    size_t length = strlen(base);
    // Trailing slashes go, but a lone "/" keeps its one character.
    while (length > 1 && base[length - 1] == '/') {
        length--;
    }
    char path[OS_PATH_SIZE];
    int n = snprintf(path, sizeof(path), "%.*s/clib-%u", (int)length, base, (unsigned)geteuid());
    // Two more bytes must fit after the n characters, the slash and the terminator: with 260 bytes
    // the longest n is 258.
    if (n < 0 || n + 1 >= (int)sizeof(path)) {
        return 0;
    }
    if (!os_make_private_folder(path)) {
        return 0;
    }
    memcpy(folder, path, (size_t)n);
    folder[n] = '/';
    folder[n + 1] = 0;
    return 1;
}

int os_make_private_folder(const char *path)
{
    // An existing entry is no failure yet; the check below decides whether it is acceptable.
    if (mkdir(path, 0700) != 0 && errno != EEXIST) {
        return 0;
    }
    return private_folder_ok(path);
}

int os_make_dir(const char *path)
{
    if (mkdir(path, 0777) != 0 && errno != EEXIST) {
        return 0;
    }
    return os_dir_exists(path);
}

int os_create_new_file(const char *path, int *already_exists)
{
    // O_EXCL makes the test and the creation one step, so of two callers racing for a path only
    // one succeeds.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (already_exists != nullptr) {
        *already_exists = fd < 0 && errno == EEXIST;
    }
    if (fd < 0) {
        return 0;
    }
    close(fd);
    return 1;
}

FILE *os_open_stream(const char *path, int flags, const char *mode)
{
    int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return nullptr;
    }
    FILE *file = fdopen(fd, mode);
    if (file == nullptr) {
        // A failed fdopen leaves the descriptor open; after success the stream owns it and fclose
        // closes it.
        close(fd);
    }
    return file;
}

FILE *os_open_append(const char *path)
{
    return os_open_stream(path, O_WRONLY | O_CREAT | O_APPEND, "a");
}

FILE *os_open_truncate(const char *path)
{
    return os_open_stream(path, O_WRONLY | O_CREAT | O_TRUNC, "w");
}

/* The one heap of the process and its nominal mode (0: the mode the process starts in). */
static char runtime_heap_token;
static std::atomic<int32_t> runtime_heap_mode{0};

void *os_runtime_heap(void)
{
    // Only the address matters: it is the handle that the mode functions compare against.
    return &runtime_heap_token;
}

int os_heap_query_mode(void *heap, int32_t *mode)
{
    if (heap != &runtime_heap_token || mode == nullptr) {
        return 0;
    }
    *mode = runtime_heap_mode.load();
    return 1;
}

int os_heap_set_mode(void *heap, int32_t mode)
{
    if (heap != &runtime_heap_token) {
        return 0;
    }
    runtime_heap_mode.store(mode);
    return 1;
}
