/*
 * Finds the engine's output folders, builds time-stamped names, buffers text on its way to a file
 * and packs one file into a ZIP archive. The path functions start from a folder that ends in a
 * separator and append to it within OS_PATH_SIZE, emptying the buffer on failure. The writer
 * collects text in `pending` and passes it to the file when the block would overflow, on reopening
 * and on closing. Packing opens the archive through a replaced minizip open function, copies the
 * source in chunks and keeps its result code in a process-wide atomic.
 */
#include "clib_files.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>

int clib_dir_is_writable(const char *folder)
{
    return os_dir_is_writable(folder);
}

int clib_temp_folder(char *path)
{
    return os_private_temp_folder(path);
}

/* Appends text to the path in a buffer of OS_PATH_SIZE bytes; 0 when it does not fit. */
static int path_append(char *path, const char *text)
{
    size_t length = strlen(path);
    size_t added = strlen(text);
    // The terminator counts too, so the longest path is 259 characters. On failure the path keeps
    // what earlier appends added, which is why the callers empty it.
    if (length + added + 1 > OS_PATH_SIZE) {
        return 0;
    }
    memcpy(path + length, text, added + 1);
    return 1;
}

int clib_dump_folder(char *path, const char *name)
{
    char host[OS_PATH_SIZE];
    // The host folder is tried in a local buffer, so `path` receives only the folder that was
    // chosen. Once chosen, a failure to make the subfolder there does not lead on to the temporary
    // folder.
    if (os_host_program_folder(host) && os_dir_exists(host) && clib_dir_is_writable(host)) {
        memcpy(path, host, strlen(host) + 1);
    } else if (!clib_temp_folder(path)) {
        path[0] = 0;
        return 0;
    }
    if (!path_append(path, name) || !path_append(path, "/") || !os_make_dir(path)) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int clib_ini_path(char *path, const char *base)
{
    if (!os_host_program_folder(path) || !os_dir_exists(path)) {
        path[0] = 0;
        return 0;
    }
    if (!path_append(path, base) || !path_append(path, ".ini")) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int clib_make_stamped_name(char *buffer, const char *name, const char *extension,
                           int with_milliseconds)
{
    os_utc_time_t t;
    os_utc_now(&t);
    // The numbers are not padded: month 3 prints as 3, so these names do not sort by time as text.
    int n = snprintf(buffer, OS_PATH_SIZE, "%s%s%d_%d_%d_%d_%d_%d", name ? name : "",
                     name ? "_" : "", t.year, t.month, t.day, t.hour, t.minute, t.second);
    // snprintf returns the length it wanted, so n at or above OS_PATH_SIZE means the text was cut.
    // Each later step is then skipped, which keeps the remaining size positive, and the last check
    // reports the failure.
    if (n >= 0 && n < OS_PATH_SIZE && with_milliseconds) {
        n += snprintf(buffer + n, OS_PATH_SIZE - n, "_%d", t.millisecond);
    }
    if (n >= 0 && n < OS_PATH_SIZE && extension) {
        n += snprintf(buffer + n, OS_PATH_SIZE - n, ".%s", extension);
    }
    if (n < 0 || n >= OS_PATH_SIZE) {
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

int clib_format_timestamp(char *buffer)
{
    os_utc_time_t t;
    os_utc_now(&t);
    char text[64];
    int n = snprintf(text, sizeof(text), "%.4d%.2d%.2d%.2d%.2d%.2d%.3d", t.year, t.month, t.day,
                     t.hour, t.minute, t.second, t.millisecond);
    // 31 characters and the terminator fill the caller's 32 bytes. The larger local array lets an
    // overlong result be noticed before anything is copied.
    if (n < 0 || n > 31) {
        buffer[0] = 0;
        return 0;
    }
    memcpy(buffer, text, (size_t)n + 1);
    return 1;
}

static void writer_write(clib_writer_t *writer, const char *bytes, size_t n)
{
    // Without an open file the bytes are dropped, so callers need not check whether opening
    // worked.
    if (writer->file != nullptr && n > 0) {
        fwrite(bytes, 1, n, writer->file);
    }
}

static void writer_flush_pending(clib_writer_t *writer)
{
    writer_write(writer, writer->pending.data, (size_t)writer->pending.len);
    writer->pending.len = 0;
}

int clib_writer_open(clib_writer_t *writer, const char *path)
{
    // The old file gets its queued text before it is closed. This reads `file` and `pending`, so a
    // new record must be zero-filled before its first open.
    if (writer->file != nullptr) {
        writer_flush_pending(writer);
        fclose(writer->file);
    }
    // Drops text queued while no file was open, so it does not end up in the new one.
    writer->pending.len = 0;
    writer->file = os_open_truncate(path);
    return writer->file != nullptr;
}

void clib_writer_puts(clib_writer_t *writer, const char *text)
{
    if (text == nullptr) {
        return;
    }
    size_t n = strlen(text);
    // Keeps `pending` at or below the block size: with 4000000 bytes queued, a text of 300000
    // would make 4300000, so the queue is written first and the text then starts a new one.
    if (n + (size_t)writer->pending.len > CLIB_WRITER_BLOCK) {
        writer_flush_pending(writer);
        if (n > CLIB_WRITER_BLOCK) {
            // The queue was flushed just above, so writing directly keeps the order.
            writer_write(writer, text, n);
            return;
        }
    }
    clib_buffer_append(&writer->pending, text, (int32_t)n);
}

void clib_writer_printf(clib_writer_t *writer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    clib_string_vprintf(&writer->scratch, format, args);
    va_end(args);
    clib_writer_puts(writer, writer->scratch.text);
}

void clib_writer_close(clib_writer_t *writer)
{
    writer_flush_pending(writer);
    if (writer->file != nullptr) {
        fclose(writer->file);
        writer->file = nullptr;
    }
    clib_string_free(&writer->scratch);
    clib_buffer_free(&writer->pending);
}

// One value for the whole process: it holds the code of whichever call stored last, on any thread.
static std::atomic<int32_t> zip_last_result{0};

int32_t clib_zip_last_result(void)
{
    return zip_last_result.load();
}

/* minizip's stdio functions, but the archive is opened without following a link at its path. */
static voidpf ZCALLBACK zip_open_nofollow(voidpf, const void *filename, int mode)
{
    if (filename == nullptr) {
        return nullptr;
    }
    int flags;
    const char *stdio_mode;
    // Matches reading alone. minizip asks for reading and writing together when it creates an
    // archive, so that request passes on to the last branch.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        flags = O_RDONLY;
        stdio_mode = "rb";
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        flags = O_RDWR;
        stdio_mode = "r+b";
    } else {
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        stdio_mode = "wb";
    }
    return os_open_stream(static_cast<const char *>(filename), flags, stdio_mode);
}

/* The entry's date: the source file's modification time, as ZIP keeps it (local time). */
static void zip_entry_date(const char *source_path, zip_fileinfo *info, int *large)
{
    memset(info, 0, sizeof(*info));
    struct stat st;
    int known = stat(source_path, &st) == 0;
    // When the source cannot be examined, the entry gets the current time and, its size being
    // unknown, the large format.
    time_t when = known ? st.st_mtime : time(nullptr);
    /* Small entries stay plain ZIP so every reader takes them. */
    *large = !known || st.st_size >= 0xffffffffLL;
    struct tm t;
    localtime_r(&when, &t);
    info->tmz_date.tm_sec = (uInt)t.tm_sec;
    info->tmz_date.tm_min = (uInt)t.tm_min;
    info->tmz_date.tm_hour = (uInt)t.tm_hour;
    info->tmz_date.tm_mday = (uInt)t.tm_mday;
    info->tmz_date.tm_mon = (uInt)t.tm_mon;
    // struct tm counts years from 1900 while minizip takes the full year; months run from 0 to 11
    // in both.
    info->tmz_date.tm_year = (uInt)t.tm_year + 1900;
}

/* Copies the source file into the open entry; returns a ZIP writer code. */
static int zip_copy_source(zipFile zip, const char *source_path)
{
    FILE *source = fopen(source_path, "rb");
    if (source == nullptr) {
        return ZIP_ERRNO;
    }
    int result = ZIP_OK;
    char chunk[16384];
    size_t got;
    while (result == ZIP_OK && (got = fread(chunk, 1, sizeof(chunk), source)) > 0) {
        result = zipWriteInFileInZip(zip, chunk, (unsigned)got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells a cut-short read from a
    // complete one.
    if (result == ZIP_OK && ferror(source)) {
        result = ZIP_ERRNO;
    }
    fclose(source);
    return result;
}

int clib_zip_file(const char *archive_path, const char *entry_name, const char *source_path)
{
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    // Only opening is replaced. The other functions remain minizip's stdio ones, so the stream
    // returned must be a FILE.
    functions.zopen64_file = zip_open_nofollow;
    zipFile zip = zipOpen2_64(archive_path, APPEND_STATUS_CREATE, nullptr, &functions);
    if (zip == nullptr) {
        zip_last_result.store(ZIP_ERRNO);
        return 0;
    }
    zip_fileinfo info;
    int large;
    zip_entry_date(source_path, &info, &large);
    int result = zipOpenNewFileInZip64(zip, entry_name, &info, nullptr, 0, nullptr, 0, nullptr,
                                       Z_DEFLATED, Z_DEFAULT_COMPRESSION, large);
    if (result == ZIP_OK) {
        result = zip_copy_source(zip, source_path);
        // The entry is closed even after a failed copy, but its code counts only if nothing failed
        // earlier, so the first error is the one reported.
        int closed = zipCloseFileInZip(zip);
        if (result == ZIP_OK) {
            result = closed;
        }
    }
    // Closing writes the archive's directory, so a failure here makes the whole call fail.
    int closed = zipClose(zip, nullptr);
    if (result == ZIP_OK) {
        result = closed;
    }
    zip_last_result.store(result);
    return result == ZIP_OK;
}
