/*
 * Exchanges a fixed-size record through a file, under an advisory range lock that is taken and
 * dropped within each read or write. nst_ctrl_create runs the whole chain: it derives the path
 * from the program's folder, checks that the recorded owner is gone, writes a fresh record and
 * reads it back. One remembered sequence number serves every path: writes raise it, adopting reads
 * and nst_ctrl_locate replace it, and nst_ctrl_changed compares the file with it. A change is
 * therefore reported again until it is adopted.
 */
#include "nst_ctrl.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define NST_CTRL_LOCK_TRIES 10
#define NST_CTRL_LOCK_PAUSE_MS 1000

static char g_path[PATH_MAX + sizeof(NST_CTRL_FILE_NAME) + 2];
static uint32_t g_last_sequence = 0;
static char *g_program_path = NULL;
static void (*g_pause)(int ms) = NULL;

uint32_t nst_ctrl_get_u32(const nst_ctrl_record_t *record, size_t offset)
{
    assert(offset + 4 <= NST_CTRL_RECORD_SIZE);
    const unsigned char *p = record->bytes + offset;
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
    // a signed int. Bytes 01 02 00 00 give 513.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void nst_ctrl_set_u32(nst_ctrl_record_t *record, size_t offset, uint32_t value)
{
    assert(offset + 4 <= NST_CTRL_RECORD_SIZE);
    unsigned char *p = record->bytes + offset;
    p[0] = (unsigned char)(value & 0xff);
    p[1] = (unsigned char)((value >> 8) & 0xff);
    p[2] = (unsigned char)((value >> 16) & 0xff);
    p[3] = (unsigned char)((value >> 24) & 0xff);
}

void nst_ctrl_set_program_path(const char *path)
{
    free(g_program_path);
    g_program_path = path ? strdup(path) : NULL;
}

void nst_ctrl_set_pause(void (*pause)(int ms))
{
    g_pause = pause;
}

uint32_t nst_ctrl_last_sequence(void)
{
    return g_last_sequence;
}

static void nst_ctrl_pause(int ms)
{
    if (g_pause)
        g_pause(ms);
    else
        usleep((useconds_t)ms * 1000);
}

/* Sets (F_WRLCK) or clears (F_UNLCK) the record's range lock on the open file. 0 or -1. */
static int nst_ctrl_lock(int fd, short type)
{
    struct flock lock;
    // F_OFD_SETLK demands l_pid of 0 and fails with EINVAL otherwise, so the clearing is required.
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = NST_CTRL_RECORD_SIZE;
    return fcntl(fd, F_OFD_SETLK, &lock);
}

int nst_ctrl_open_locked(const char *path)
{
    // O_CREAT also applies to reads: reading a missing path leaves an empty file behind, and the
    // read then fails as short.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    // The pause comes before each retry, so ten failed tries wait nine times, about 9 s with the
    // default pause.
    for (int trial = 0; trial < NST_CTRL_LOCK_TRIES; ++trial) {
        if (trial > 0)
            nst_ctrl_pause(NST_CTRL_LOCK_PAUSE_MS);
        if (nst_ctrl_lock(fd, F_WRLCK) == 0)
            return fd;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            break;
    }
    close(fd);
    return -1;
}

void nst_ctrl_close(int fd)
{
    nst_ctrl_lock(fd, F_UNLCK);
    close(fd);
}

/* Transfers the whole record at offset 0; 0 when every byte went. */
static int nst_ctrl_transfer(int fd, nst_ctrl_record_t *record, int writing)
{
    size_t done = 0;
    while (done < NST_CTRL_RECORD_SIZE) {
        ssize_t n = writing ? pwrite(fd, record->bytes + done, NST_CTRL_RECORD_SIZE - done, (off_t)done)
                            : pread(fd, record->bytes + done, NST_CTRL_RECORD_SIZE - done, (off_t)done);
        // Only an interrupted call is repeated. A return of 0 ends the loop as a failure: a
        // 1000-byte file yields 1000 bytes, then 0, and the result is -1 with the record partly
        // filled.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (size_t)n;
    }
    return 0;
}

int nst_ctrl_read(const char *path, nst_ctrl_record_t *record)
{
    int fd = nst_ctrl_open_locked(path);
    if (fd < 0)
        return -1;
    int rc = nst_ctrl_transfer(fd, record, 0);
    nst_ctrl_close(fd);
    return rc;
}

int nst_ctrl_read_adopt(const char *path, nst_ctrl_record_t *record)
{
    if (nst_ctrl_read(path, record) != 0)
        return -1;
    g_last_sequence = nst_ctrl_get_u32(record, NST_CTRL_SEQUENCE);
    return 0;
}

int nst_ctrl_write(const char *path, nst_ctrl_record_t *record)
{
    int fd = nst_ctrl_open_locked(path);
    if (fd < 0)
        return -1;
    // Counts on from the last known number, not from the one in the file. After adopting 41 this
    // writes 42, and nst_ctrl_changed stays 0 until someone else writes another number.
    g_last_sequence += 1;
    nst_ctrl_set_u32(record, NST_CTRL_SEQUENCE, g_last_sequence);
    int rc = nst_ctrl_transfer(fd, record, 1);
    nst_ctrl_close(fd);
    return rc;
}

int nst_ctrl_changed(const char *path)
{
    nst_ctrl_record_t scratch;
    if (nst_ctrl_read(path, &scratch) != 0)
        return -1;
    return nst_ctrl_get_u32(&scratch, NST_CTRL_SEQUENCE) != g_last_sequence ? 1 : 0;
}

int nst_ctrl_request_stop(const char *path, uint32_t value)
{
    nst_ctrl_record_t scratch;
    // Reading first carries the other fields over unchanged and lets the new sequence number
    // follow the file's.
    if (nst_ctrl_read_adopt(path, &scratch) != 0)
        return -1;
    nst_ctrl_set_u32(&scratch, NST_CTRL_STOP, value);
    return nst_ctrl_write(path, &scratch);
}

void nst_ctrl_remove(char *path)
{
    if (!path)
        return;
    // The path must not be the buffer returned by nst_ctrl_locate or nst_ctrl_create, which is
    // static and cannot be freed.
    unlink(path);
    free(path);
}

int nst_ctrl_build_path(const char *program, char *out, size_t size)
{
    const char *cut = strrchr(program, '\\');
    if (!cut)
        cut = strrchr(program, '/');
    size_t folder_len = cut ? (size_t)(cut - program) : 0;
    char separator = 0;
    int ends_with_separator = 0;
    // Finds the separator style inside the folder. "/opt/app/host" gives folder "/opt/app" and
    // "/opt/app/nst_ctrl.tmp"; "/opt//host" gives "/opt/", which needs no further separator.
    for (size_t i = folder_len; i > 0; --i) {
        if (program[i - 1] == '/' || program[i - 1] == '\\') {
            separator = program[i - 1];
            ends_with_separator = (i == folder_len);
            break;
        }
    }
    const char *join = ends_with_separator ? "" : (separator == '\\' ? "\\" : "/");
    // sizeof counts the terminating zero, so needed is the full buffer size: 8 + 1 + 13 = 22 for
    // "/opt/app".
    size_t needed = folder_len + strlen(join) + sizeof(NST_CTRL_FILE_NAME);
    if (needed > size)
        return -1;
    memcpy(out, program, folder_len);
    strcpy(out + folder_len, join);
    strcat(out, NST_CTRL_FILE_NAME);
    return 0;
}

int nst_ctrl_owner_alive(uint32_t owner)
{
    /* 0 and values above INT32_MAX would make kill address a process group. */
    if (owner == 0 || owner > (uint32_t)INT32_MAX)
        return 0;
    // Signal 0 delivers nothing and only checks; EPERM means that the process exists but belongs
    // to another user.
    return kill((pid_t)owner, 0) == 0 || errno == EPERM;
}

const char *nst_ctrl_file_path(void)
{
    char program[PATH_MAX + 1];
    const char *source = g_program_path;
    if (!source) {
        ssize_t n = readlink("/proc/self/exe", program, PATH_MAX);
        if (n <= 0)
            return NULL;
        // readlink does not terminate its result; the array's extra byte leaves room for this
        // zero.
        program[n] = 0;
        source = program;
    }
    return nst_ctrl_build_path(source, g_path, sizeof g_path) == 0 ? g_path : NULL;
}

const char *nst_ctrl_locate(void)
{
    if (!nst_ctrl_file_path())
        return NULL;
    // A missing file is reported as free before the open below would create it.
    if (access(g_path, R_OK | W_OK) != 0 && errno == ENOENT)
        return g_path;
    int fd = nst_ctrl_open_locked(g_path);
    if (fd < 0)
        return NULL;
    nst_ctrl_record_t record;
    int rc = nst_ctrl_transfer(fd, &record, 0);
    nst_ctrl_close(fd);
    if (rc != 0)
        return g_path;
    // Adopted even when the owner turns out to be alive. For a free file holding 7, the next write
    // stores 8, so a reader that knew 7 sees a change.
    g_last_sequence = nst_ctrl_get_u32(&record, NST_CTRL_SEQUENCE);
    return nst_ctrl_owner_alive(nst_ctrl_get_u32(&record, NST_CTRL_OWNER)) ? NULL : g_path;
}

const char *nst_ctrl_create(void)
{
    const char *path = nst_ctrl_locate();
    if (!path)
        return NULL;
    nst_ctrl_record_t record;
    memset(&record, 0, sizeof record);
    // From here on this process counts as the live owner, so a second create returns NULL while
    // the record stands.
    nst_ctrl_set_u32(&record, NST_CTRL_OWNER, (uint32_t)getpid());
    memset(record.bytes + NST_CTRL_STARS, '*', 9);
    if (nst_ctrl_write(path, &record) != 0)
        return NULL;
    if (nst_ctrl_read_adopt(path, &record) != 0)
        return NULL;
    return path;
}
