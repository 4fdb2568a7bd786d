/*
 * Appends a text trace of interface calls to one stamped file. call_log_set creates the
 * process-wide log on first use and switches it; call_log_header_address then starts a record, and
 * the value functions add one piece each behind it. Each piece passes through open_piece and opens
 * and closes the file for itself, so a disabled log or an empty path silently drops it. No piece
 * writes a line break, so the next '#' is what marks a new record.
 */
#include "call_log.h"

#include "clib_files.h"
#include "debug_folder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static clib_call_log_t *process_log;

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
        // An empty path marks the file as unusable: the log object lives on, but open_piece
        // refuses it.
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
        // The table is read as a row of pointer-sized words, so the result is a position, not a
        // byte offset: the third pointer gives 2.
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

void clib_call_log_write_head(const clib_call_log_t *log, uintptr_t operation)
{
    FILE *file = open_piece(log);
    if (file == nullptr) {
        return;
    }
    // Slot 5 at counter 1200 gives "#1200$5"; an operation that is not in the table gives "$-1".
    fprintf(file, "%s%.0lf%s%d", "#", (double)os_counter(), "$",
            clib_call_log_slot_index(log, operation));
    fclose(file);
}

void call_log_set(int32_t on, const qrv_interface_t *table)
{
    if (on == 0) {
        if (process_log != nullptr) {
            process_log->enabled = 0;
        }
        return;
    }
    // The table counts only in the call that creates the log. A negative value creates the log but
    // leaves it disabled.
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
    return process_log;
}

void call_log_release(void)
{
    clib_call_log_free(process_log);
    // With the pointer cleared, a later call_log_set starts a new log instead of using freed
    // memory.
    process_log = nullptr;
}

void call_log_header_address(uintptr_t operation)
{
    clib_call_log_write_head(process_log, operation);
}

static void write_value(FILE *file, int32_t value)
{
    fprintf(file, "|%d", value);
}

static void write_value(FILE *file, float value)
{
    fprintf(file, "|%lf", (double)value);
}

static void write_value(FILE *file, double value)
{
    fprintf(file, "|%lf", value);
}

/* One input piece: "|i|<type>|<array flag>|<count>" and "|<value>" per value. */
template <typename value_t>
static void write_input(int32_t type, int32_t array, const value_t *values, int32_t count)
{
    FILE *file = open_piece(process_log);
    if (file == nullptr) {
        return;
    }
    // A null array or a count below 1 is logged as count 0 with no values, so the loop never reads
    // through null.
    int32_t n = values != nullptr && count > 0 ? count : 0;
    fprintf(file, "%s%s%s%d%s%d", "|", "i", "|", type, "|", array);
    fprintf(file, "%s%d", "|", n);
    for (int32_t i = 0; i < n; i++) {
        write_value(file, values[i]);
    }
    fclose(file);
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
    // The pointer itself is not logged; the value written is 0 for any handle.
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
    FILE *file = open_piece(process_log);
    if (file != nullptr) {
        fprintf(file, "%s%s%s%d%s%d%s%d", "|", "o", "|", type, "|", 0, "|", 0);
        fclose(file);
    }
}

// Swaps the enabled and parked flags: 1/0 becomes 0/1, and resume swaps them back, so a log that
// was off stays off. The two calls must alternate, since a second suspend in a row would switch
// the log on again.
void call_log_suspend(void)
{
    if (process_log != nullptr) {
        uint32_t enabled = process_log->enabled;
        process_log->enabled = process_log->parked;
        process_log->parked = enabled;
    }
}

void call_log_resume(void)
{
    call_log_suspend();
}
