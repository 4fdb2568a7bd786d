/*
 * The walk over the main context's unfinished stencils, and how one of them is closed, shared by
 * the searches that lay a part of the job alone (groups, sections, the length-limit mode).
 */
#ifndef QRV_UNFINISHED_STENCILS_H
#define QRV_UNFINISHED_STENCILS_H

#include <stdint.h>

#include "placement_states.h"
#include "run_state.h"
#include "stencil_set.h"

/* Calls fn(states, record, state) for every stencil of the manager's list, in list order, whose
 * state in the main context is not finished. Nothing is called before the main context and the
 * stencil set exist. */
template <typename Fn> void for_each_unfinished_stencil(manager_t *manager, Fn fn)
{
    placement_context_t *main = manager->main_context;
    if (main == NULL || main->states.stencils == NULL || manager->stencil_set == NULL)
        return;
    context_states_t *states = &main->states;
    stencil_record_t *first = manager->stencil_set->stencils;
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        stencil_record_t *record = (stencil_record_t *)manager->stencil_list.items[i];
        if (record == NULL)
            continue;
        const int64_t at = record - first;
        if (at < 0 || at >= states->stencil_count)
            continue;
        stencil_state_t *st = &states->stencils[at];
        if (!stencil_state_finished(st))
            fn(states, record, st);
    }
}

/* Closes a stencil for the coming pass: no current instance, all its variants used, nothing
 * to place. */
inline void stencil_close_for_pass(context_states_t *states, stencil_record_t *record,
                                   stencil_state_t *st)
{
    st->cursor = STENCIL_NO_CURSOR;
    stencil_close_other_instances(states, record);
    st->cursor = 0;
    st->limit = 0;
    st->placed = 0;
}

#endif
