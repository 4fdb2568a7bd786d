#include "call_log.h"

#include "clib_files.h"
#include "debug_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mutex>
#include <new>
#include <string>
#include <thread>

/* The lock guards the process-wide log's fields, its file and the two values after it. */
static std::mutex log_lock;
static clib_call_log_t *process_log;
/* The thread whose open record ends the file (no id when none is open), and the whole records
 * that other threads ended meanwhile, to be written after it. The text lives in storage of its
 * own and is never destroyed: a host that exits with the library loaded runs the static
 * destructors before the unload hook, which still writes it and frees its buffer. */
static std::thread::id tail_owner;
alignas(std::string) static unsigned char waiting_storage[sizeof(std::string)];
static std::string &waiting_records = *new (waiting_storage) std::string;
static uint64_t record_count;

/* The calling thread's record: its number (0 when none is open), whether it is gathered here
 * rather than written (another thread's record ended the file when it began), the gathered
 * text, and the suspension of its calls. */
struct thread_record_t {
    uint64_t number;
    int gathered;
    std::string *text; /* owned while gathered; a thread-local object itself would need a
                          destructor at every thread's end, in a library that may be unloaded */
    int suspended;
};
static thread_local thread_record_t own_record;

clib_call_log_t *clib_call_log_create(const qrv_interface_t *table)
{
    clib_call_log_t *log = static_cast<clib_call_log_t *>(calloc(1, sizeof(clib_call_log_t)));
    if (log == nullptr) {
        return nullptr;
    }
    log->table = table;
    char file_name[OS_PATH_SIZE];
    if (!clib_make_stamped_name(file_name, "qrvicall", "log", 0) ||
        !debug_file_create(log->path, file_name)) {
        log->path[0] = 0;
    }
    return log;
}

void clib_call_log_free(clib_call_log_t *log)
{
    free(log);
}

int32_t clib_call_log_slot_index(const clib_call_log_t *log, uintptr_t operation)
{
    if (log == nullptr || log->table == nullptr) {
        return -1;
    }
    const unsigned char *slots = reinterpret_cast<const unsigned char *>(log->table);
    for (int32_t i = 0; i < QRV_SLOT_COUNT; i++) {
        uintptr_t slot;
        memcpy(&slot, slots + (size_t)i * sizeof(slot), sizeof(slot));
        if (slot == operation) {
            return i;
        }
    }
    return -1;
}

/* Opens the log's file for one record piece, or null when the log is off or unusable. */
static FILE *open_piece(const clib_call_log_t *log)
{
    if (log == nullptr || !log->enabled || log->path[0] == 0) {
        return nullptr;
    }
    return os_open_append(log->path);
}

static void write_text_locked(const std::string &text)
{
    if (text.empty() || process_log == nullptr || process_log->path[0] == 0) {
        return;
    }
    FILE *file = os_open_append(process_log->path);
    if (file == nullptr) {
        return;
    }
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

/* The header text of a call of operation on log. */
static std::string header_text(const clib_call_log_t *log, uintptr_t operation)
{
    char text[64];
    snprintf(text, sizeof(text), "%s%.0lf%s%d", "#", (double)os_counter(), "$",
             clib_call_log_slot_index(log, operation));
    return text;
}

void clib_call_log_write_head(const clib_call_log_t *log, uintptr_t operation)
{
    FILE *file = open_piece(log);
    if (file == nullptr) {
        return;
    }
    const std::string text = header_text(log, operation);
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

/* Ends the calling thread's open record: a gathered record is written whole now when no other
 * record is open, else it waits for that one; the thread's own open record at the end of the
 * file lets the waiting records follow it. */
static void record_end_locked(void)
{
    thread_record_t *record = &own_record;
    if (record->number == 0) {
        return;
    }
    if (record->gathered) {
        if (tail_owner == std::thread::id()) {
            write_text_locked(*record->text);
        } else {
            waiting_records += *record->text;
        }
        delete record->text;
        record->text = nullptr;
    } else if (tail_owner == std::this_thread::get_id()) {
        tail_owner = std::thread::id();
        write_text_locked(waiting_records);
        waiting_records.clear();
    }
    record->number = 0;
    record->gathered = 0;
}

/* Adds a piece to the calling thread's open record, while the log is on. */
static void record_add(const std::string &piece)
{
    std::lock_guard<std::mutex> hold(log_lock);
    thread_record_t *record = &own_record;
    if (record->number == 0 || record->suspended || process_log == nullptr ||
        !process_log->enabled || process_log->path[0] == 0) {
        return;
    }
    if (record->gathered) {
        *record->text += piece;
    } else {
        write_text_locked(piece);
    }
}

void call_log_set(int32_t on, const qrv_interface_t *table)
{
    std::lock_guard<std::mutex> hold(log_lock);
    if (on == 0) {
        if (process_log != nullptr) {
            process_log->enabled = 0;
        }
        return;
    }
    if (process_log == nullptr) {
        process_log = clib_call_log_create(table);
        if (process_log == nullptr) {
            return;
        }
    }
    process_log->enabled = on > 0;
}

clib_call_log_t *call_log_current(void)
{
    std::lock_guard<std::mutex> hold(log_lock);
    return process_log;
}

void call_log_release(void)
{
    std::lock_guard<std::mutex> hold(log_lock);
    write_text_locked(waiting_records);
    std::string().swap(waiting_records);
    tail_owner = std::thread::id();
    clib_call_log_free(process_log);
    process_log = nullptr;
}

uint64_t call_log_header_address(uintptr_t operation)
{
    std::lock_guard<std::mutex> hold(log_lock);
    thread_record_t *record = &own_record;
    /* A suspended inner call leaves the outer call's record open: its pieces still follow. */
    if (record->suspended) {
        return 0;
    }
    record_end_locked();
    if (process_log == nullptr || !process_log->enabled || process_log->path[0] == 0) {
        return 0;
    }
    record->number = ++record_count;
    const std::string text = header_text(process_log, operation);
    if (tail_owner == std::thread::id()) {
        tail_owner = std::this_thread::get_id();
        write_text_locked(text);
    } else {
        record->text = new (std::nothrow) std::string(text);
        if (record->text == nullptr) {
            record->number = 0;
            return 0;
        }
        record->gathered = 1;
    }
    return record->number;
}

void call_log_record_end(uint64_t number)
{
    if (number == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(log_lock);
    if (own_record.number == number) {
        record_end_locked();
    }
}

static void append_value(std::string *text, int32_t value)
{
    char piece[32];
    snprintf(piece, sizeof(piece), "|%d", value);
    *text += piece;
}

static void append_value(std::string *text, float value)
{
    char piece[352];
    snprintf(piece, sizeof(piece), "|%lf", (double)value);
    *text += piece;
}

static void append_value(std::string *text, double value)
{
    char piece[352];
    snprintf(piece, sizeof(piece), "|%lf", value);
    *text += piece;
}

/* One input piece: "|i|<type>|<array flag>|<count>" and "|<value>" per value. */
template <typename value_t>
static void write_input(int32_t type, int32_t array, const value_t *values, int32_t count)
{
    if (own_record.number == 0) {
        return;
    }
    int32_t n = values != nullptr && count > 0 ? count : 0;
    char head[96];
    snprintf(head, sizeof(head), "%s%s%s%d%s%d%s%d", "|", "i", "|", type, "|", array, "|", n);
    std::string piece = head;
    for (int32_t i = 0; i < n; i++) {
        append_value(&piece, values[i]);
    }
    record_add(piece);
}

void call_log_int(int32_t value)
{
    write_input(CALL_LOG_INT, 0, &value, 1);
}

void call_log_float(float value)
{
    write_input(CALL_LOG_FLOAT, 0, &value, 1);
}

void call_log_double(double value)
{
    write_input(CALL_LOG_DOUBLE, 0, &value, 1);
}

void call_log_result_handle(const void *)
{
    const int32_t zero = 0;
    write_input(CALL_LOG_RESULT, 0, &zero, 1);
}

void call_log_int_array(const int32_t *values, int32_t count)
{
    write_input(CALL_LOG_INT, 1, values, count);
}

void call_log_float_array(const float *values, int32_t count)
{
    write_input(CALL_LOG_FLOAT, 1, values, count);
}

void call_log_double_array(const double *values, int32_t count)
{
    write_input(CALL_LOG_DOUBLE, 1, values, count);
}

void call_log_output(int32_t type, const void *)
{
    if (own_record.number == 0) {
        return;
    }
    char piece[64];
    snprintf(piece, sizeof(piece), "%s%s%s%d%s%d%s%d", "|", "o", "|", type, "|", 0, "|", 0);
    record_add(piece);
}

void call_log_suspend(void)
{
    own_record.suspended = 1;
}

void call_log_resume(void)
{
    own_record.suspended = 0;
}

/* The call log is a single line of pieces; a note must not look like a piece boundary. */
void call_log_note(const char *cause)
{
    const clib_call_log_t *log = call_log_current();
    if (log == NULL || !log->enabled || log->path[0] == 0)
        return;
    FILE *file = os_open_append(log->path);
    if (file == NULL)
        return;
    fputs("|n|", file);
    for (const char *c = cause; *c != 0; c++)
        fputc(*c == '|' || *c == '#' ? ' ' : *c, file);
    fclose(file);
}
