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

/* The piece-subset context keeps what the subset operations hand it until its placement lands. */
struct subset_context_t {
    struct manager_t *manager;
    int32_t size;
    int32_t options[4];
    const int32_t *arrays[4];
    int32_t status;
};

subset_context_t *subset_context_create(struct manager_t *manager)
{
    subset_context_t *subset = (subset_context_t *)calloc(1, sizeof(subset_context_t));
    if (subset != NULL)
        subset->manager = manager;
    return subset;
}

void subset_context_free(subset_context_t *subset)
{
    free(subset);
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

/* ---- the run reporting's and the post-nesting operations' partners: until the layout pass, the
 * placement and the compaction land, there is no layout to make or load ---- */



int32_t subset_context_resize(int32_t n, subset_context_t *subset)
{
    subset->size = n;
    return subset->size;
}

void subset_context_set_options(subset_context_t *subset, const int32_t options[4])
{
    memcpy(subset->options, options, sizeof(subset->options));
}

void subset_context_set_arrays(subset_context_t *subset, const int32_t *const arrays[4])
{
    for (int i = 0; i < 4; i++)
        subset->arrays[i] = arrays[i];
}

int32_t subset_context_status(const subset_context_t *subset)
{
    return subset->status;
}

void subset_context_set_status(subset_context_t *subset, int32_t status)
{
    subset->status = status;
}

int subset_context_place(subset_context_t *subset, placement_list_t *list, int32_t marker_width)
{
    (void)subset;
    (void)list;
    (void)marker_width;
    return 0;
}
