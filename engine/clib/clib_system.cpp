/*
 * Holds one process-wide list of heap records and reads the clock and memory figures from the
 * system. A run records the runtime heap, switches its mode and later restores it, in that order,
 * since each step relies on what the previous one stored in the record. The memory figures come
 * from the proc file system and are turned into bytes.
 */
#include "clib_system.h"

#include "os_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static clib_heap_state_t heap_states;

int clib_init(void)
{
    // The static list starts zeroed, so the first call frees null, which does nothing; a repeated
    // call drops the earlier array.
    free(heap_states.items);
    memset(&heap_states, 0, sizeof(heap_states));
    return 1;
}

void clib_shutdown(void)
{
    free(heap_states.items);
    memset(&heap_states, 0, sizeof(heap_states));
}

clib_heap_state_t *clib_heap_states(void)
{
    return &heap_states;
}

void clib_time_now(clib_time_t *out)
{
    os_utc_time_t t;
    os_utc_now(&t);
    out->day = t.day;
    out->month = t.month;
    out->year = t.year;
    out->hour = t.hour;
    out->minute = t.minute;
    out->second = t.second;
    out->millisecond = t.millisecond;
}

/* Reads "MemTotal" and "MemAvailable" (kB) from /proc/meminfo. */
static int read_meminfo(int64_t *total, int64_t *available)
{
    FILE *f = fopen("/proc/meminfo", "r");
    if (f == nullptr) {
        return 0;
    }
    *total = -1;
    *available = -1;
    char line[256];
    while (fgets(line, sizeof(line), f)) {
        long long kb;
        if (sscanf(line, "MemTotal: %lld kB", &kb) == 1) {
            *total = kb * 1024;
        } else if (sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
            *available = kb * 1024;
        }
    }
    fclose(f);
    // A total above zero is required here because clib_memory_status divides by it.
    return *total > 0 && *available >= 0;
}

/* Resident pages of this process from /proc/self/statm, in bytes. */
static int64_t read_resident_bytes(void)
{
    FILE *f = fopen("/proc/self/statm", "r");
    if (f == nullptr) {
        return -1;
    }
    long long size, resident;
    int n = fscanf(f, "%lld %lld", &size, &resident);
    fclose(f);
    if (n != 2) {
        return -1;
    }
    // The second statm field counts pages, not bytes, hence the page size factor.
    return resident * (int64_t)sysconf(_SC_PAGESIZE);
}

int clib_memory_status(clib_memory_t *out)
{
    // All figures are preset so that an early return leaves no stale value behind.
    out->working_set = -1;
    out->free_physical = -1;
    out->total_physical = -1;
    int64_t total, available;
    if (!read_meminfo(&total, &available)) {
        return 0;
    }
    /* Free memory is derived from a whole-percent load, as the engine's memory budgets expect. */
    int64_t load = (total - available) * 100 / total;
    out->total_physical = total;
    // The division above drops the fraction: with 16000 bytes in total and 5000 available, load is
    // 68, so free becomes 32 percent, or 5120, rather than 5000.
    out->free_physical = (int64_t)((double)total * (double)(100 - load) / 100.0);
    out->working_set = read_resident_bytes();
    return out->working_set >= 0;
}

void clib_heap_record_crt(clib_heap_state_t *list)
{
    if (list->capacity < 1) {
        clib_heap_record_t *items =
            static_cast<clib_heap_record_t *>(realloc(list->items, sizeof(clib_heap_record_t)));
        if (items == nullptr) {
            return;
        }
        list->items = items;
        list->capacity = 1;
    }
    clib_heap_record_t *record = &list->items[0];
    // This also clears the switched flag and the saved mode, so a switched heap must be restored
    // before it is recorded again.
    memset(record, 0, sizeof(*record));
    record->heap = os_runtime_heap();
    record->query_ok = os_heap_query_mode(record->heap, &record->previous_mode);
    list->count = 1;
}

void clib_heap_enable_lfh(clib_heap_state_t *list)
{
    for (int32_t i = 0; i < list->count; i++) {
        clib_heap_record_t *r = &list->items[i];
        if (r->query_ok && !r->switched && r->previous_mode != CLIB_HEAP_LOW_FRAGMENTATION) {
            // The result is kept as the flag: when it is zero, clib_heap_restore leaves this heap
            // alone.
            r->switched = os_heap_set_mode(r->heap, CLIB_HEAP_LOW_FRAGMENTATION);
        }
    }
}

void clib_heap_restore(clib_heap_state_t *list)
{
    for (int32_t i = 0; i < list->count; i++) {
        clib_heap_record_t *r = &list->items[i];
        if (r->query_ok && r->switched) {
            os_heap_set_mode(r->heap, r->previous_mode);
            // Clearing the flag makes a second restore do nothing and lets the heap be switched
            // again.
            r->switched = 0;
        }
    }
}
