/*
 * The preparation run. The modules it rebuilds (model, stencil set, piece classes, caches,
 * manager, job set-up) have not landed yet, so there is nothing to prepare: the run answers
 * "prepared" and the import closes with its result skeleton, which is all the result
 * operations need. No nesting can be started until the modules and this run exist.
 */
#include "import_run.h"

static int32_t preparation_modules_not_built_yet(import_state_t *state)
{
    (void)state;
    return IMPORT_RUN_PREPARED;
}

int32_t run_import(import_state_t *state)
{
    return preparation_modules_not_built_yet(state);
}
