#include "import_state.h"

#include "import_validate.h"

#include <stdlib.h>
#include <string.h>

/* Every cursor of a fresh import points nowhere. */
static void import_state_reset_cursors(import_state_t *state)
{
    state->current_stencil = -1;
    state->current_instance = -1;
    state->current_instance_shape = -1;
    state->current_fabric = -1;
    state->current_cluster = -1;
}

import_state_t *import_state_create(int32_t context_index)
{
    import_state_t *state = (import_state_t *)calloc(1, sizeof(import_state_t));
    if (state == NULL)
        return NULL;
    state->context_index = context_index;
    state->check_level = 1;
    import_state_reset_cursors(state);
    return state;
}

static void free_instance(import_instance_t *instance)
{
    for (int32_t k = 0; k < instance->shape_count; k++)
        free(instance->shapes[k].constructions);
    free(instance->shapes);
    free(instance->group_ids);
}

void import_state_clear(import_state_t *state)
{
    for (int32_t i = 0; i < state->shape_count; i++)
        free(state->shapes[i].points);
    free(state->shapes);
    for (int32_t i = 0; i < state->fabric_count; i++)
        free(state->fabrics[i].constructions);
    free(state->fabrics);
    for (int32_t i = 0; i < state->stencil_count; i++) {
        import_stencil_t *stencil = &state->stencils[i];
        for (int32_t j = 0; j < stencil->instance_count; j++)
            free_instance(&stencil->instances[j]);
        free(stencil->instances);
    }
    free(state->stencils);
    for (int32_t i = 0; i < state->group_count; i++)
        free(state->groups[i].data);
    free(state->groups);
    formula_matrix_free(state);
    for (int32_t i = 0; i < state->cluster_count; i++)
        free(state->clusters[i].members);
    free(state->clusters);

    uint32_t check_level = state->check_level;
    uint32_t dump_flag = state->dump_flag;
    int32_t context_index = state->context_index;
    memset(state, 0, sizeof(*state));
    state->check_level = check_level;
    state->dump_flag = dump_flag;
    state->context_index = context_index;
    import_state_reset_cursors(state);
}

void import_state_free(import_state_t *state)
{
    if (state == NULL)
        return;
    import_state_clear(state);
    free(state);
}
