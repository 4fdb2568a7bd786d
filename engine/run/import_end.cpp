/*
 * end_import: closes the import. The dump is written before anything can refuse the import,
 * so that a refused import can be reproduced too.
 */
#include <stdio.h>

#include "call_log.h"
#include "engine_params.h"
#include "failure_note.h"
#include "import_common.h"
#include "import_dump.h"
#include "import_run.h"
#include "import_validate.h"
#include "operations.h"
#include "result_skeleton.h"

/* The formula table parses the import's matrix in place; it owns none of the texts. */
static void formula_source_from_import(const import_state_t *state)
{
    if (engine_context.formulas == NULL)
        return;
    engine_context.formulas->source.n =
        state->formula_id_count > 0 ? (uint32_t)state->formula_id_count : 0;
    engine_context.formulas->source.rows = state->formula_rows;
}

/* Runs the preparation, a second time when the first run tuned the buffer values. */
static int32_t import_prepare(import_state_t *state)
{
    int32_t answer = run_import(state);
    if (answer == IMPORT_RUN_TUNED)
        answer = run_import(state);
    return answer;
}

/*
 * The rows the caller sees exclude the stencils that the grouping appended for clusters; the
 * live best result starts from the same counts so that a summary read before any run agrees.
 */
static void result_rows_publish(import_state_t *state)
{
    result_t *result = engine_context.result;
    result->head.row_limit = state->stencil_count - state->cluster_count;
    result->head.pieces_to_place = result->head.row_limit;
    if (engine_context.manager != NULL) {
        best_result_t *best = &engine_context.manager->best;
        best->head.pieces_to_place = result->head.pieces_to_place;
        best->head.pieces_placed = result->head.pieces_placed;
    }
}

int32_t end_import(void)
{
    call_log_header(end_import);
    /* A run reads the import until it hands over its end; nothing is latched meanwhile. */
    if (engine_context.initialised && manager_run_busy(engine_context.manager))
        return QRV_WRONG_STATE;
    int32_t rc = import_check_state();
    if (rc != QRV_OK)
        return rc;
    import_state_t *state = import_state();
    if (engine_context.params != NULL && read_debug_params(engine_context.params) != 0)
        dump_import_file(state);

    rc = validate_import(state, engine_context.grouping, engine_context.result);
    if (rc != QRV_OK)
        return import_fail(rc);
    formula_source_from_import(state);

    failure_note_forget();
    if (import_prepare(state) != IMPORT_RUN_PREPARED) {
        /* The error index stays 0, but a refusal without a reason leaves the caller nothing to
         * tell its user: the cause noted by the step that failed becomes the error text. */
        const char *cause = failure_note_last();
        snprintf(state->error_text, sizeof(state->error_text),
                 "The import could not be prepared: %s.",
                 cause != NULL ? cause : "a step of the preparation failed");
        failure_note("the preparation run failed");
        return import_fail(QRV_WRONG_STATE);
    }

    rc = engine_context.result != NULL ? result_skeleton_build(engine_context.result, state)
                                       : QRV_OUT_OF_MEMORY;
    if (rc != QRV_OK) {
        failure_note(rc == QRV_OUT_OF_MEMORY
                         ? "out of memory while making the result rows"
                         : "no result rows: no stencil, or a stencil without instance shapes");
        return import_fail(rc);
    }
    result_rows_publish(state);
    state->import_closed = 1;
    return QRV_OK;
}
