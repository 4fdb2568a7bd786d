/*
 * The engine's one global context and the process-wide state beside it.
 */
#ifndef QRV_ENGINE_CONTEXT_H
#define QRV_ENGINE_CONTEXT_H

#include <stdint.h>

#include "cluster_grouping.h"
#include "engine_params.h"
#include "formula.h"
#include "import_state.h"
#include "manager.h"
#include "model.h"
#include "piece_subset.h"
#include "placement.h"
#include "qrv_interface.h"
#include "result.h"

#define ENGINE_ERROR_TEXT_COUNT 21
#define ENGINE_RUN_STAMP_SIZE 32

/* Built by init_engine, zeroed again by deinit_engine. The field order is the module order. */
typedef struct engine_context_t {
    int32_t initialised;
    engine_params_t *params;
    model_t *model;
    stencil_set_t *stencil_set;
    piece_classes_t *piece_classes;
    manager_t *manager;
    piece_pair_cache_t *piece_pair_cache;
    pair_cache_t *pair_cache;
    job_setup_t *job_setup;
    formula_table_t *formulas;
    group_state_set_t *group_states;
    import_state_t *import_state;
    result_t *result;
    cluster_grouping_t *grouping;
    subset_context_t *subset;
    int32_t subset_busy;
    char run_stamp[ENGINE_RUN_STAMP_SIZE];
    nesting_callbacks_t callbacks;
} engine_context_t;

/* Process-wide state of the library, alive from load to unload. */
typedef struct engine_library_t {
    int32_t attach_count;
    int32_t processor_count;
    char *error_texts[ENGINE_ERROR_TEXT_COUNT];
    compaction_t *compaction;
    pair_cluster_scratch_t *pair_cluster_scratch;
    shared_layout_scratch_t *layout_scratch;
} engine_library_t;

extern engine_context_t engine_context;
extern engine_library_t engine_library;

/* How long deinit_engine and the library's unload wait for a nesting thread before they say so
 * (5000 ms); tests of that wait shorten it. */
extern int32_t engine_deinit_nesting_wait_ms;

/* Load and unload work of the shared library; the unit tests call them directly. */
void engine_library_attach(void);
void engine_library_detach(void);

/* The operation table, filled when the library is attached. */
const qrv_interface_t *engine_interface_table(void);

/* Processors this process may run on (its CPU affinity mask), at least 1. */
int32_t engine_processor_count(void);

#endif
