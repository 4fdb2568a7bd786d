/*
 * Allocates and releases the manager record together with the head of its best result, and holds
 * its thread counts; the stop and join calls touch nothing and return at once.
 */
#include "manager.h"

#include <stdlib.h>
#include <string.h>

manager_t *manager_create(int32_t processors)
{
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    if (manager == NULL)
        return NULL;
    manager->thread_limit = MANAGER_THREAD_LIMIT;
    // Kept within 1 to thread_limit: 0 processors give 1 thread, 32 give 16.
    manager->thread_count = processors < 1 ? 1 : processors;
    if (manager->thread_count > manager->thread_limit)
        manager->thread_count = manager->thread_limit;
    manager->active_threads = manager->thread_count;
    if (!result_reset_rows(&manager->best.head, 0, 0)) {
        free(manager);
        return NULL;
    }
    manager->best.report_interval = QRV_NO_POSITION;
    return manager;
}

void manager_free(manager_t *manager)
{
    if (manager == NULL)
        return;
    // The head is cleared first, because it lies inside the record freed next.
    result_head_clear(&manager->best.head);
    free(manager);
}

void manager_set_thread_count(manager_t *manager, int32_t n)
{
    // Stored as given, without the cap applied at creation; thread_count stays unchanged.
    manager->active_threads = n;
}

/* No run can be started yet, so there is never a nesting thread to stop. */
int manager_stop_nesting(manager_t *manager, int32_t timeout_ms)
{
    (void)manager;
    (void)timeout_ms;
    return MANAGER_NO_NESTING_THREAD;
}

void manager_join_nesting(manager_t *manager)
{
    (void)manager;
}
