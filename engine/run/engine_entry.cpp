/*
 * The library frame: load and unload work, the engine context that init_engine builds and
 * deinit_engine frees, and the operations that belong to no module (version, callbacks,
 * thread counts, log switches, error text).
 */
#include "call_log.h"
#include "clib_system.h"
#include "compaction.h"
#include "compaction_pass.h"
#include "engine_context.h"
#include "failure_note.h"
#include "import_validate.h"
#include "operations.h"
#include "pair_caches.h"
#include "piece_classes.h"
#include "run_reporting.h"
#include "stencil_set.h"
#include "timing_log.h"

#include <sched.h>
#include <stdlib.h>
#include <string.h>

engine_context_t engine_context;
engine_library_t engine_library;

static qrv_interface_t operation_table;
static int32_t timing_log_switch;
static int32_t call_log_switch;

int32_t engine_deinit_nesting_wait_ms = 5000;

static const char *const error_text_sources[ENGINE_ERROR_TEXT_COUNT] = {
    "No error.",
    "",
    "Invalid overlap / buffer parameters (see set_overlap, set_buffer).",
    "Invalid marker width (see set_main_fabric).",
    "Invalid marker length (see set_main_fabric_length).",
    "Need at least 1 geometric shape (see add_geometric_shape_...).",
    "Fabrics must have at least 1 geometric construction (see begin_fabric_import).",
    "For a fabric all geometric constructions must have the same repeat distance (see "
    "add_fabric_geometric_construction).",
    "A geometric construction of a fabric references a invalid geometric shape (see "
    "add_fabric_geometric_construction).",
    "A geometric construction of a fabric references a geometric shape of invalid type (see "
    "begin_fabric_import).",
    "A fabric references an invalid layer (see begin_fabric_import).",
    "Stencils must have at least 1 instace (see begin_stencil_import).",
    "Instances must have at least 1 instace shape (see begin_instance_import).",
    "Instance shapes must have at least 1 geometric construction (see "
    "begin_instance_shape_import).",
    "A geometric construction of an instance shape references a invalid geometric shape (see "
    "add_instance_shape_geometric_construction).",
    "A shape of an instance shape has an invalid leather nesting quality (see "
    "add_instance_shape_geometric_construction).",
    "A instance references a invalid group (see set_instance_groups).",
    "A instance shape references an invalid layer (see begin_instance_shape_import).",
    "A geometric shape has self intersections (see add_geometric_shape_...).",
    "A geometric shape is too small (under 1 square mm)(see add_geometric_shape_...).",
    "A geometric shape crosses itself too often to be cleaned (see add_geometric_shape_...).",
};

int32_t engine_processor_count(void)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count < 1 ? 1 : count;
}

void engine_library_attach(void)
{
    if (engine_library.attach_count == 0)
        clib_init();
    engine_library.attach_count++;
    operation_table_fill(&operation_table);
    engine_library.processor_count = engine_processor_count();
    for (int i = 0; i < ENGINE_ERROR_TEXT_COUNT; i++) {
        if (engine_library.error_texts[i] == NULL)
            engine_library.error_texts[i] = strdup(error_text_sources[i]);
    }
}

/* Stops the run and waits up to the deinit wait for its thread to end (manager_stop_nesting's
 * codes). A run's compaction solves its programs under its own stop, which the run's stop alone
 * does not reach until the solve ends, so that one is raised too, as stop_nesting does. */
static int stop_run_for_deinit(void)
{
    compaction_request_stop(engine_library.compaction);
    return manager_stop_nesting(engine_context.manager, engine_deinit_nesting_wait_ms);
}

void engine_library_detach(void)
{
    /* An engine never de-initialised is de-initialised here. Destructors at process exit run
     * beside live threads: a nesting thread that does not end in time keeps everything it
     * could touch. */
    if (engine_context.initialised && !nesting_on_own_thread()) {
        if (stop_run_for_deinit() == MANAGER_NESTING_STILL_RUNNING)
            return;
        deinit_engine();
    }
    call_log_release();
    library_timing_close();
    for (int i = 0; i < ENGINE_ERROR_TEXT_COUNT; i++) {
        free(engine_library.error_texts[i]);
        engine_library.error_texts[i] = NULL;
    }
    if (engine_library.attach_count > 0)
        engine_library.attach_count--;
    if (engine_library.attach_count == 0)
        clib_shutdown();
}

const qrv_interface_t *engine_interface_table(void)
{
    return &operation_table;
}

int32_t get_interface_version(int32_t *version)
{
    call_log_header(get_interface_version);
    call_log_output(CALL_LOG_INT, version);
    if (version == NULL)
        return QRV_INVALID_ARGUMENT;
    *version = QRV_INTERFACE_VERSION;
    return QRV_OK;
}

/* The model's way to the stencil set and the piece-pair cache of its context (model_hooks_t). */
static void model_mark_shapes(model_t *model, void *context)
{
    stencil_set_mark_model_shapes(((engine_context_t *)context)->stencil_set, model);
}

static void model_rescan_pieces(model_t *model, void *context)
{
    stencil_set_rescan_pieces(((engine_context_t *)context)->stencil_set, model);
}

static int64_t model_smallest_piece_area(const model_t *model, void *context)
{
    (void)model;
    return stencil_set_smallest_piece_area(((engine_context_t *)context)->stencil_set);
}

static int32_t model_pair_cache_rows(model_t *model, void *context)
{
    (void)model;
    return piece_pair_cache_row_count(((engine_context_t *)context)->piece_pair_cache);
}

static int model_resize_pair_cache(model_t *model, int32_t rows, void *context)
{
    (void)model;
    return piece_pair_cache_resize(((engine_context_t *)context)->piece_pair_cache, rows);
}

static void model_clear_pair_cache(model_t *model, void *context)
{
    (void)model;
    piece_pair_cache_t *cache = ((engine_context_t *)context)->piece_pair_cache;
    if (cache != NULL)
        piece_pair_cache_clear(cache);
}

static const model_hooks_t engine_model_hooks = {model_mark_shapes,         model_rescan_pieces,
                                                 model_smallest_piece_area, model_pair_cache_rows,
                                                 model_resize_pair_cache,   model_clear_pair_cache};

/* Builds every module in the context's order, then links them. */
static void engine_context_build(engine_context_t *ctx)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->params = engine_params_create();
    ctx->model = model_create();
    ctx->stencil_set = stencil_set_create();
    ctx->piece_classes = piece_classes_create();
    ctx->manager = manager_create(engine_library.processor_count);
    int shared = ctx->manager != NULL && ctx->manager->thread_count > 1;
    ctx->piece_pair_cache = piece_pair_cache_create(shared);
    ctx->pair_cache = pair_cache_create(shared);
    ctx->job_setup = job_setup_create();
    ctx->formulas = formula_object_create();
    ctx->group_states = group_state_set_create();
    ctx->import_state = import_state_create(0);
    ctx->result = result_create(0);
    ctx->grouping = cluster_grouping_create();
    ctx->subset = subset_context_create(ctx->manager);

    if (ctx->params != NULL)
        ctx->params->import_state = ctx->import_state;
    if (ctx->model != NULL) {
        ctx->model->import_state = ctx->import_state;
        ctx->model->hooks = &engine_model_hooks;
        ctx->model->hooks_context = ctx;
        if (ctx->piece_pair_cache != NULL)
            piece_pair_cache_link(ctx->piece_pair_cache, ctx->model);
        ctx->model->formulas = ctx->formulas;
        if (ctx->stencil_set != NULL) {
            ctx->stencil_set->model = ctx->model;
            ctx->stencil_set->import_state = ctx->import_state;
            ctx->stencil_set->params = ctx->params;
            ctx->stencil_set->classes = ctx->piece_classes;
        }
        if (ctx->params != NULL) {
            ctx->model->overlap = ctx->params->overlap;
            ctx->params->model_tuning = ctx->model->tuning;
            ctx->params->tilt = ctx->model->tilt;
            ctx->params->options = ctx->model->options;
        }
    }
    if (ctx->manager != NULL) {
        manager_t *m = ctx->manager;
        if (ctx->params != NULL) {
            ctx->params->marker = &m->params;
            /* The run's set-up copies the import's width here before the model is built. */
            if (ctx->model != NULL)
                ctx->model->marker = &m->params;
            m->overlap = ctx->params->overlap;
        }
        m->engine_params = ctx->params;
        m->import_state = ctx->import_state;
        m->result = ctx->result;
        m->grouping = ctx->grouping;
        m->model = ctx->model;
        m->stencil_set = ctx->stencil_set;
        m->piece_classes = ctx->piece_classes;
        m->piece_pair_cache = ctx->piece_pair_cache;
        m->pair_cache = ctx->pair_cache;
        m->group_states = ctx->group_states;
        m->formulas = ctx->formulas;
        m->callbacks = &ctx->callbacks;
        m->best.callbacks = &ctx->callbacks;
        m->context_index = 0;
    }
    if (ctx->piece_classes != NULL) {
        piece_classes_t *classes = ctx->piece_classes;
        classes->links.model = ctx->model;
        classes->links.stencil_set = ctx->stencil_set;
        classes->links.pair_cache = ctx->piece_pair_cache;
        classes->links.group_states = ctx->group_states;
        classes->manager = ctx->manager;
        classes->relations = ctx->pair_cache;
        if (ctx->params != NULL) {
            ctx->params->classes = piece_classes_params(classes);
            classes->links.overlap = ctx->params->overlap;
        }
        if (ctx->manager != NULL)
            classes->links.marker = &ctx->manager->params;
        if (ctx->pair_cache != NULL)
            pair_cache_link(ctx->pair_cache, &classes->links.variants);
    }
}

static void engine_context_release(engine_context_t *ctx)
{
    pair_cache_free(ctx->pair_cache);
    piece_pair_cache_free(ctx->piece_pair_cache);
    model_free(ctx->model);
    stencil_set_free(ctx->stencil_set);
    piece_classes_free(ctx->piece_classes);
    manager_free(ctx->manager);
    job_setup_free(ctx->job_setup);
    formula_object_free(ctx->formulas);
    group_state_set_free(ctx->group_states);
    import_state_free(ctx->import_state);
    result_free(ctx->result);
    cluster_grouping_free(ctx->grouping);
    subset_context_free(ctx->subset);
    engine_params_free(ctx->params);
    memset(ctx, 0, sizeof(*ctx));
}

/*
 * Builds the engine context. An engine that is already initialised keeps its context and
 * answers 1: rebuilding it would leak the old modules and orphan a running nesting thread.
 */
int32_t init_engine(void)
{
    call_log_header(init_engine);
    if (engine_context.initialised)
        return QRV_WRONG_STATE;
    failure_note_set_sink(call_log_note);
    library_timing_begin(LIBRARY_PHASE_ATTACH);
    library_timing_begin(LIBRARY_PHASE_GLOBAL_INIT);
    engine_context_build(&engine_context);
    engine_context.initialised = 1;

    engine_library.compaction = compaction_create(engine_context.manager);
    compaction_passes_install(engine_library.compaction);
    if (engine_context.manager != NULL)
        engine_context.manager->compaction = engine_library.compaction;
    engine_library.pair_cluster_scratch = pair_cluster_scratch_create();
    engine_library.layout_scratch = shared_layout_scratch_create(engine_context.manager);
    library_timing_end(LIBRARY_PHASE_GLOBAL_INIT);
    library_timing_end(LIBRARY_PHASE_ATTACH);
    return QRV_OK;
}

/* Ends the outermost phase of deinit_engine and closes the library timing log, so that the next
 * init_engine with the switch on starts a new file. */
static void timing_detach_end(void)
{
    library_timing_end(LIBRARY_PHASE_DETACH);
    library_timing_close();
}

/*
 * Stops a running nesting and frees the context; always 0. The nesting thread gets
 * engine_deinit_nesting_wait_ms; when it is still running after that the modules are not freed
 * under it: the wait goes on until it has ended.
 */
int32_t deinit_engine(void)
{
    call_log_header(deinit_engine);
    /* On the nesting thread the wait for the nesting thread would never end; inside a callback
     * that reads the live best result, the operation that called it would go on without it. */
    if (nesting_on_own_thread() || best_result_in_callback())
        return QRV_WRONG_STATE;
    library_timing_begin(LIBRARY_PHASE_DETACH);
    if (!engine_context.initialised) {
        timing_detach_end();
        return QRV_OK;
    }
    library_timing_begin(LIBRARY_PHASE_GLOBAL_DEINIT);
    library_timing_begin(LIBRARY_PHASE_STOP_NESTING);
    if (stop_run_for_deinit() == MANAGER_NESTING_STILL_RUNNING) {
        library_timing_end(LIBRARY_PHASE_STOP_NESTING, "nesting still running");
        manager_join_nesting(engine_context.manager);
    } else {
        library_timing_end(LIBRARY_PHASE_STOP_NESTING, "nesting stoppped");
    }
    engine_context_release(&engine_context);

    compaction_passes_release(engine_library.compaction);
    compaction_free(engine_library.compaction);
    pair_cluster_scratch_free(engine_library.pair_cluster_scratch);
    shared_layout_scratch_free(engine_library.layout_scratch);
    engine_library.compaction = NULL;
    engine_library.pair_cluster_scratch = NULL;
    engine_library.layout_scratch = NULL;
    library_timing_end(LIBRARY_PHASE_GLOBAL_DEINIT);
    timing_detach_end();
    return QRV_OK;
}

int32_t clear_callbacks(void)
{
    call_log_header(clear_callbacks);
    if (!engine_context.initialised || manager_run_busy(engine_context.manager))
        return QRV_WRONG_STATE;
    memset(&engine_context.callbacks, 0, sizeof(engine_context.callbacks));
    return QRV_OK;
}

int32_t set_callbacks(qrv_callback_word_t w0, qrv_callback_word_t w1, qrv_callback_word_t w2,
                      qrv_callback_word_t w3, qrv_callback_word_t w4, qrv_callback_word_t w5,
                      qrv_callback_word_t w6, qrv_callback_word_t w7, qrv_callback_word_t w8)
{
    if (!engine_context.initialised || manager_run_busy(engine_context.manager))
        return QRV_WRONG_STATE;
    const qrv_callback_word_t words[9] = {w0, w1, w2, w3, w4, w5, w6, w7, w8};
    static_assert(sizeof(words) == sizeof(nesting_callbacks_t), "nine callback words");
    memcpy(&engine_context.callbacks, words, sizeof(words));
    return QRV_OK;
}

/* Common shape of slots 91-93: state, then the output pointer, then the manager's value. */
static int32_t read_thread_value(int32_t *out, int32_t value_of(const manager_t *))
{
    if (!engine_context.initialised || engine_context.manager == NULL)
        return QRV_WRONG_STATE;
    if (out == NULL)
        return QRV_INVALID_ARGUMENT;
    *out = value_of(engine_context.manager);
    return QRV_OK;
}

static int32_t thread_limit_of(const manager_t *m)
{
    return m->thread_limit;
}

static int32_t max_threads_of(const manager_t *m)
{
    return m->thread_count;
}

static int32_t active_threads_of(const manager_t *m)
{
    return m->active_threads;
}

int32_t get_thread_limit(int32_t *limit)
{
    return read_thread_value(limit, thread_limit_of);
}

int32_t get_max_thread_count(int32_t *count)
{
    return read_thread_value(count, max_threads_of);
}

int32_t get_thread_count(int32_t *count)
{
    return read_thread_value(count, active_threads_of);
}

/* init_engine does not report a module it could not allocate, so the manager may be missing. */
int32_t set_thread_count(int32_t n)
{
    if (!engine_context.initialised || engine_context.manager == NULL)
        return QRV_WRONG_STATE;
    if (n < 1 || n > engine_context.manager->thread_count)
        return QRV_INVALID_ARGUMENT;
    manager_set_thread_count(engine_context.manager, n);
    return QRV_OK;
}

int32_t set_timing_log(int32_t on)
{
    call_log_header(set_timing_log);
    call_log_int(on);
    timing_log_switch = on != 0;
    library_timing_set_switch(on);
    return QRV_OK;
}

int32_t set_call_log(int32_t on)
{
    call_log_switch = on != 0;
    call_log_set(on, &operation_table);
    return QRV_OK;
}

/*
 * Copies the text of the current error index. Before init_engine there is no import state
 * and no error: the answer is "No error.".
 */
int32_t get_error_text(char *text, int32_t *size)
{
    if (size == NULL)
        return QRV_INVALID_ARGUMENT;
    int32_t index = 0;
    if (engine_context.import_state != NULL)
        index = engine_context.import_state->error_index;
    if (index < 0 || index >= ENGINE_ERROR_TEXT_COUNT)
        index = 0;
    const char *message = engine_library.error_texts[index];
    if (message == NULL)
        message = error_text_sources[index];
    /* An error that names what it refuses carries its own text. */
    if ((index == IMPORT_ERROR_TANGLED || index == IMPORT_ERROR_NONE) &&
        engine_context.import_state != NULL && engine_context.import_state->error_text[0] != 0)
        message = engine_context.import_state->error_text;
    int32_t length = (int32_t)strlen(message);
    if (text == NULL) {
        *size = length;
        return QRV_OK;
    }
    if (*size < length + 1)
        return QRV_INVALID_ARGUMENT;
    memcpy(text, message, (size_t)length + 1);
    return QRV_OK;
}
