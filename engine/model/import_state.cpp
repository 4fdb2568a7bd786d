#include "import_state.h"

#include <stdlib.h>

import_state_t *import_state_create(int32_t context_index)
{
    import_state_t *state = (import_state_t *)calloc(1, sizeof(import_state_t));
    if (state == NULL)
        return NULL;
    state->context_index = context_index;
    state->check_level = 1;
    return state;
}

void import_state_free(import_state_t *state)
{
    free(state);
}
