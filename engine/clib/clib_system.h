/*
 * clib_system: the utility library's process-wide start-up, the broken-down UTC time, the
 * machine's memory figures and the heap-mode switch that a long run makes for its duration.
 */
#ifndef CLIB_SYSTEM_H
#define CLIB_SYSTEM_H

#include <cstddef>
#include <cstdint>

/* Asks the processor early for the allocator's header in front of a heap block that is about
 * to be freed (nothing for null): freeing many blocks scattered over a large heap otherwise waits
 * on memory at each one. A hint only; it changes nothing. */
static inline void clib_prefetch_block(const void *block)
{
    if (block != NULL)
        __builtin_prefetch((const char *)block - 16);
}

/* UTC, as the timing logs print it. */
typedef struct clib_time_t {
    int32_t day;
    int32_t month;
    int32_t year;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} clib_time_t;

/* Bytes; every figure is -1 when it could not be read. */
typedef struct clib_memory_t {
    int64_t working_set;
    int64_t free_physical;
    int64_t total_physical;
} clib_memory_t;

/* One heap whose mode a run switches: its handle, whether its mode could be read, whether it was
 * switched, and the mode it had before. */
typedef struct clib_heap_record_t {
    void *heap;
    int32_t query_ok;
    int32_t switched;
    int32_t previous_mode;
} clib_heap_record_t;

typedef struct clib_heap_state_t {
    clib_heap_record_t *items;
    int32_t count;
    int32_t capacity;
} clib_heap_state_t;

/* The mode that keeps fragmentation low during a long run. */
#define CLIB_HEAP_LOW_FRAGMENTATION 2

/* Called when the library is first attached to a process: resets the utility library's global
 * state (the heap-state list among it). Returns 1. */
int clib_init(void);

/* Called when the library is last detached: releases that state. */
void clib_shutdown(void);

/* The utility library's one heap-state list. Only one run at a time records, switches and
 * restores it. */
clib_heap_state_t *clib_heap_states(void);

/* The current UTC time. */
void clib_time_now(clib_time_t *out);

/* Reads the process's resident memory and the machine's free and total physical memory. Returns
 * 1; 0 when a figure could not be read (the system-wide figures are then -1, or only the working
 * set when just the process figure failed). */
int clib_memory_status(clib_memory_t *out);

/* Makes the list hold exactly one record: the runtime heap and its current mode. */
void clib_heap_record_crt(clib_heap_state_t *list);

/* Switches every recorded heap whose mode is known, that is not switched yet and not already in
 * the low-fragmentation mode. */
void clib_heap_enable_lfh(clib_heap_state_t *list);

/* Puts every switched heap back into its previous mode. */
void clib_heap_restore(clib_heap_state_t *list);

#endif
