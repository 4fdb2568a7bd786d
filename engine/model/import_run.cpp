/*
 * The preparation run. Of the modules it rebuilds only the problem model has landed: the run
 * builds it from the import, prepares its shape variants and answers "prepared", and the import
 * closes with its result skeleton, which is all the result operations need. The other modules
 * (stencil set, piece classes, caches, manager, job set-up) join the run as they land.
 */
#include "import_run.h"

#include "engine_context.h"
#include "failure_note.h"
#include "model_workers.h"
#include "shape_variants.h"
#include "stencil_set.h"

int32_t run_import(import_state_t *state)
{
    model_t *model = engine_context.model;
    if (model == NULL) {
        failure_note("no problem model: the engine could not make it");
        return IMPORT_RUN_FAILED;
    }
    model->import_state = state;
    if (engine_context.manager != NULL)
        manager_clear(engine_context.manager, 1);
    /* The records name the old model's contours: they go before the model is rebuilt. */
    if (engine_context.stencil_set != NULL) {
        stencil_list_free(engine_context.stencil_set);
        stencil_items_free(engine_context.stencil_set);
    }
    model_reset(model);
    if (engine_context.params != NULL)
        params_prepare_run(engine_context.params);
    if (model_build(model) != QRV_OK) {
        failure_note("out of memory while building the problem model");
        return IMPORT_RUN_FAILED;
    }
    /* The preparation threads live until the end of the run, whatever its outcome. */
    model_start_preparation(model);
    int32_t answer = IMPORT_RUN_PREPARED;
    if (!model_prepare(model)) {
        failure_note("the shape variants could not be prepared");
        answer = IMPORT_RUN_FAILED;
    } else if (engine_context.manager == NULL || !manager_setup(engine_context.manager)) {
        failure_note("out of memory while setting up the nesting threads");
        answer = IMPORT_RUN_FAILED;
    }
    prep_threads_wait(model);
    return answer;
}
