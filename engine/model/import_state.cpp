/*
 * Owns the memory behind an import: it creates, empties and releases the state record, keeps the
 * matrix of formula texts, and grows the arrays the import operations append to. Zero-filling ties
 * these together, because new records, rows and array items start with null pointers, so clearing
 * can free partly built data. The counts in the state bound each freeing loop and must therefore
 * match what was allocated. A matrix is filled only after its allocation, and a failed growth
 * leaves a state that can still be cleared.
 */
#include "import_state.h"

#include <stdlib.h>
#include <string.h>

/* Every cursor of a fresh import points nowhere. */
static void import_state_reset_cursors(import_state_t *state)
{
    // Zero would name the first item, so zero-filling alone cannot express "none".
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

// Frees what the instance owns, not the record itself, which lies inside its stencil's array.
static void free_instance(import_instance_t *instance)
{
    for (int32_t k = 0; k < instance->shape_count; k++)
        free(instance->shapes[k].constructions);
    free(instance->shapes);
    free(instance->group_ids);
}

void import_state_clear(import_state_t *state)
{
    // A refused shape is counted too, but its points are still NULL, which free accepts.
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

    // These three values outlive an import, so they are saved around the memset.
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

void formula_matrix_free(import_state_t *s)
{
    if (s->formula_rows != NULL) {
        // Relies on every non-NULL row holding at least formula_column_count entries.
        for (int32_t p = 0; p < s->formula_row_count; p++) {
            if (s->formula_rows[p] == NULL)
                continue;
            for (int32_t q = 0; q < s->formula_column_count; q++)
                free(s->formula_rows[p][q]);
            free(s->formula_rows[p]);
        }
        free(s->formula_rows);
    }
    s->formula_rows = NULL;
    s->formula_row_count = 0;
    s->formula_column_count = 0;
}

void formula_matrix_alloc(import_state_t *s, int32_t n)
{
    formula_matrix_free(s);
    if (n <= 0)
        return;
    s->formula_rows = (char ***)calloc((size_t)n, sizeof(char **));
    if (s->formula_rows == NULL)
        return;
    // The counts are set before the rows exist, so that a stop halfway is visible to
    // formula_matrix_complete and the finished rows can still be freed.
    s->formula_row_count = n;
    s->formula_column_count = n;
    for (int32_t p = 0; p < n; p++) {
        s->formula_rows[p] = (char **)calloc((size_t)n, sizeof(char *));
        if (s->formula_rows[p] == NULL)
            return;
    }
}

int formula_matrix_complete(const import_state_t *s)
{
    // If the row array itself could not be allocated, the counts are 0 and the answer is also 1; a
    // caller that needs a matrix must test formula_rows as well, as write_formula_matrix does.
    if (s->formula_rows == NULL)
        return s->formula_row_count == 0 && s->formula_column_count == 0;
    for (int32_t p = 0; p < s->formula_row_count; p++) {
        if (s->formula_rows[p] == NULL)
            return 0;
    }
    return 1;
}

int formula_matrix_grow(import_state_t *s, int32_t rows, int32_t columns)
{
    int32_t column_count = s->formula_column_count;
    if (column_count < columns) {
        if (columns >= INT32_MAX)
            return 0;
        int32_t wider = columns + 1;
        for (int32_t p = 0; p < s->formula_row_count; p++) {
            if (s->formula_rows[p] == NULL)
                continue;
            char **row = (char **)realloc(s->formula_rows[p], (size_t)wider * sizeof(char *));
            if (row == NULL)
                return 0; /* rows already widened keep NULL texts past the old count */
            memset(row + column_count, 0, (size_t)(wider - column_count) * sizeof(char *));
            s->formula_rows[p] = row;
        }
        // Raised only once every existing row is wide enough; the rows added below use the new
        // width.
        s->formula_column_count = column_count = wider;
    }
    if (s->formula_row_count < rows) {
        if (rows >= INT32_MAX)
            return 0;
        int32_t taller = rows + 1;
        char ***grown = (char ***)realloc(s->formula_rows, (size_t)taller * sizeof(char **));
        if (grown == NULL)
            return 0;
        // The new row pointers must be NULL before the count covers them, since a failed calloc
        // below leaves the rest unmade.
        memset(grown + s->formula_row_count, 0,
               (size_t)(taller - s->formula_row_count) * sizeof(char **));
        s->formula_rows = grown;
        int32_t first_new = s->formula_row_count;
        s->formula_row_count = taller;
        for (int32_t p = first_new; p < taller; p++) {
            // Without columns there is nothing to allocate, and calloc of size zero may return
            // NULL, which would look like a failure.
            if (column_count == 0)
                continue;
            s->formula_rows[p] = (char **)calloc((size_t)column_count, sizeof(char *));
            if (s->formula_rows[p] == NULL)
                return 0;
        }
    }
    return 1;
}

static int32_t import_growth_step(int32_t count, int cluster_steps)
{
    static const int32_t limits[] = {1024, 2048, 4096, 8192, 16384};
    int32_t step = cluster_steps ? 4 : 16;
    // The step doubles at each limit passed: a count of 1500 passes 1024 only, giving 32, or 8 for
    // clusters.
    for (int32_t limit : limits) {
        if (count < limit)
            return step;
        step *= 2;
    }
    return step;
}

static int import_array_resize(void **items, int32_t *capacity, int64_t wanted, size_t item_size)
{
    // The size arrives in 64 bits so that a capacity beyond int32_t is refused here instead of
    // wrapping.
    if (wanted > INT32_MAX)
        return 0;
    char *grown = (char *)realloc(*items, (size_t)wanted * item_size);
    if (grown == NULL)
        return 0;
    // Without a block the old capacity means nothing, so zeroing starts at the first item.
    int32_t old = *items == NULL ? 0 : *capacity;
    memset(grown + (size_t)old * item_size, 0, (size_t)(wanted - old) * item_size);
    *items = grown;
    *capacity = (int32_t)wanted;
    return 1;
}

int import_array_grow(void **items, int32_t *capacity, int32_t count, size_t item_size,
                      int cluster_steps)
{
    int64_t step = import_growth_step(count, cluster_steps);
    int64_t current = *items == NULL ? 0 : *capacity;
    // Rounds up to a multiple of the step even after an exact reserve: capacity 20 with step 16
    // becomes 32, and 32 becomes 48.
    return import_array_resize(items, capacity, (current / step + 1) * step, item_size);
}

int import_array_reserve(void **items, int32_t *capacity, int32_t n, size_t item_size)
{
    if (*items != NULL && *capacity >= n)
        return 1;
    // A zero or negative request succeeds without allocating, which keeps realloc from being
    // called with size zero.
    if (n <= 0)
        return 1;
    return import_array_resize(items, capacity, n, item_size);
}
