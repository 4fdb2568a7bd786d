/*
 * call_log: the interface call log, one record per call of an operation of the table, with its
 * slot, a high-resolution stamp and every argument, so that a caller's session can be replayed
 * or inspected afterwards.
 *
 * The whole log is one line; every call begins with "#<counter>$<slot>", followed by one piece
 * per logged argument ("|i|<type>|<array flag>|<count>|<value>..." for inputs,
 * "|o|<type>|0|0" for outputs). The file is opened and closed for every piece so that it is
 * complete after each call, even when the host crashes. The log is process-wide, is switched by
 * set_call_log, and survives deinit_engine.
 *
 * Operations may be called from several threads at once (a stop from inside a callback on the
 * nesting thread while the host calls others): each record stays whole. The thread whose record
 * ends the file writes its pieces straight away; a record begun meanwhile on another thread is
 * gathered in that thread and written at once after the open record. A record ends with the
 * operation that began it (call_log_header declares its scope) or with the thread's next one.
 *
 * Use at the top of an operation, before any state or argument check:
 *
 *     call_log_header(add_rotation_group);
 *     call_log_int(mode);
 *     call_log_int(code);
 *     call_log_output(CALL_LOG_INT, group_id);
 */
#ifndef QRV_CALL_LOG_H
#define QRV_CALL_LOG_H

#include "os_layer.h"
#include "qrv_interface.h"

#include <cstdint>

/* Argument type codes of the records. */
enum call_log_type_t {
    CALL_LOG_INT = 0,
    CALL_LOG_FLOAT = 2,
    CALL_LOG_DOUBLE = 3,
    CALL_LOG_RESULT = 4, /* a result-record handle; its value is written as 0 */
    CALL_LOG_ORDER = 5   /* the order array of get_result_placement_order */
};

typedef struct clib_call_log_t {
    uint32_t enabled;
    uint32_t parked; /* kept for the record's layout: a suspension belongs to its thread */
    const qrv_interface_t *table;
    char path[OS_PATH_SIZE]; /* empty when the file could not be made */
} clib_call_log_t;

/* Creates a log object for table with a new empty file "qrvicall_<UTC stamp>.log" in the debug
 * folder; the object is disabled. When the file cannot be made the path stays empty and nothing
 * is ever written. Returns null only when the heap is exhausted. */
clib_call_log_t *clib_call_log_create(const qrv_interface_t *table);
void clib_call_log_free(clib_call_log_t *log);

/* The slot of operation in the log's table: the first slot from 0 that holds it, -1 if none. */
int32_t clib_call_log_slot_index(const clib_call_log_t *log, uintptr_t operation);

/* Appends "#<counter>$<slot>" when log exists and is enabled. Not locked: for a log that only
 * its caller's thread writes. */
void clib_call_log_write_head(const clib_call_log_t *log, uintptr_t operation);

/* set_call_log's rules on the process-wide log: a nonzero value creates the log on first use
 * (for table), then the log is enabled when on > 0 and disabled otherwise; 0 only disables an
 * existing log. */
void call_log_set(int32_t on, const qrv_interface_t *table);

/* The process-wide log, or null before the first nonzero call_log_set. */
clib_call_log_t *call_log_current(void);

/* Frees the process-wide log (library unload). */
void call_log_release(void);

/* Begins the calling thread's record of a call of operation on the process-wide log (ending
 * the thread's previous record) and returns its number, 0 when nothing is recorded (the log is
 * off, or the thread's calls are suspended). */
uint64_t call_log_header_address(uintptr_t operation);
/* Ends the thread's record `number` unless a later one has replaced it. */
void call_log_record_end(uint64_t number);
/* Record pieces of the thread's record; each writes nothing while the log is off. */
void call_log_int(int32_t value);
void call_log_float(float value);
void call_log_double(double value);
/* A result-record handle is named by its type; its value is written as 0. */
void call_log_result_handle(const void *result);
/* An array logs its count (0 for a null array) and its values; an array of points passes its
 * coordinate count, 2 per point. */
void call_log_int_array(const int32_t *values, int32_t count);
void call_log_float_array(const float *values, int32_t count);
void call_log_double_array(const double *values, int32_t count);
/* An output records only its type; the caller's result pointer is named, not read. */
void call_log_output(int32_t type, const void *output = nullptr);

/* The coordinate count of an array of n points (0 when n is not a usable count). */
inline int32_t call_log_coordinates(int32_t n)
{
    return n > 0 && n <= INT32_MAX / 2 ? 2 * n : 0;
}

/* Appends the note piece "|n|<cause>" to the process-wide log when it is on, the characters
 * '|' and '#' of the cause as spaces; written straight to the file, after whatever the log holds
 * (the failure notes' sink). */
void call_log_note(const char *cause);

/* Keeps the calling thread's calls between suspend and resume out of the log (an operation
 * that forwards to another operation logs only itself). Pairs must not nest. */
void call_log_suspend(void);
void call_log_resume(void);

/* The record of one call, from its header to the end of the scope that declared it. */
class call_log_record_t
{
  public:
    template <typename operation_t>
    explicit call_log_record_t(operation_t *operation)
        : number_(call_log_header_address(reinterpret_cast<uintptr_t>(operation)))
    {
    }
    ~call_log_record_t() { call_log_record_end(number_); }
    call_log_record_t(const call_log_record_t &) = delete;
    call_log_record_t &operator=(const call_log_record_t &) = delete;

  private:
    uint64_t number_;
};

#define CALL_LOG_JOIN2(a, b) a##b
#define CALL_LOG_JOIN(a, b) CALL_LOG_JOIN2(a, b)
/* Appends the header of a call of operation; the record lasts to the end of the scope. */
#define call_log_header(operation)                                                                \
    call_log_record_t CALL_LOG_JOIN(call_log_record_, __LINE__)(operation)

#endif
