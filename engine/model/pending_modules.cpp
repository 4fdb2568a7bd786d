#include "pending_modules.h"

#include <stdlib.h>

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

PENDING_MODULE(stencil_set_t, stencil_set)
PENDING_MODULE(piece_classes_t, piece_classes)
PENDING_MODULE_WITH(piece_pair_cache_t, piece_pair_cache, int)
PENDING_MODULE_WITH(pair_cache_t, pair_cache, int)
PENDING_MODULE(job_setup_t, job_setup)
PENDING_MODULE(group_state_set_t, group_state_set)
PENDING_MODULE_WITH(subset_context_t, subset_context, struct manager_t *)
PENDING_MODULE_WITH(compaction_t, compaction, struct manager_t *)
PENDING_MODULE(pair_cluster_scratch_t, pair_cluster_scratch)
