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

// The setting stays 0 here, and create returns NULL when memory runs out. The generated functions
// have external linkage, so a name may be expanded in one source file only.
#define PENDING_MODULE(type, name)                                                                 \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(void)                                                                  \
    {                                                                                          \
        return (type *)calloc(1, sizeof(type));                                                \
    }

// The value is cast to intptr_t, so arg_type must be an integer, enum or pointer type. A pointer
// is stored as it is: free releases the record and leaves the pointed-to object alone.
#define PENDING_MODULE_WITH(type, name, arg_type)                                                  \
    PENDING_MODULE_RECORD(type, name)                                                          \
    type *name##_create(arg_type value)                                                        \
    {                                                                                          \
        type *record = (type *)calloc(1, sizeof(type));                                        \
        if (record != NULL)                                                                    \
            record->setting = (intptr_t)value;                                                 \
        return record;                                                                         \
    }
