#include "pending_modules.h"

#include <stdlib.h>
#include <string.h>

#include "import_state.h"
#include "manager.h"
#include "os_layer.h"

/* Until its module lands, each record only remembers the one setting its creator gives. */
#define PENDING_MODULE_RECORD(type, name)                                                          \
    struct type {                                                                              \
        intptr_t setting;                                                                      \
    };                                                                                         \
    void name##_free(type *record)                                                             \
    {                                                                                          \
        free(record);                                                                          \
    }

#define PENDING_MODULE(type, name)                                                                 \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(void)                                                                  \
    {                                                                                          \
        return (type *)calloc(1, sizeof(type));                                                \
    }

#define PENDING_MODULE_WITH(type, name, arg_type)                                                  \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(arg_type value)                                                        \
    {                                                                                          \
        type *record = (type *)calloc(1, sizeof(type));                                        \
        if (record != NULL)                                                                    \
            record->setting = (intptr_t)value;                                                 \
        return record;                                                                         \
    }

/* ---- the run modules' stand-ins: enough for a run to start, report its ends and stop ---- */

/* Until the length-limit mode lands its run keeps its time and its stop: it begins, waits for
 * its seconds or a stop, and ends. */
static void timed_run_without_search(struct manager_t *manager)
{
    manager_notify(manager, 0);
    double seconds = manager->params.run_seconds;
    int64_t ms = seconds > 0.0 && seconds < 1e9 ? (int64_t)(seconds * 1000.0) : 0;
    manager_wait_or_stop(manager, ms);
    manager_notify(manager, 7);
}

void length_limit_run(struct manager_t *manager)
{
    timed_run_without_search(manager);
}

int32_t sbs_search_create(struct manager_t *manager)
{
    (void)manager;
    return 2;
}
