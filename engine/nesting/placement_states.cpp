/* Placeholder bodies: the module lands in the next change. */
#include "placement_states.h"

#include "manager.h"

int stencil_state_finished(const stencil_state_t *state)
{
    (void)state;
    return 0;
}

int32_t kind_states_create(variant_kind_table_t *kinds, kind_state_set_t *set)
{
    (void)kinds;
    (void)set;
    return 0;
}

int kind_state_init(kind_state_t *state)
{
    (void)state;
    return 0;
}

int32_t kind_states_sync(kind_state_set_t *set)
{
    (void)set;
    return 0;
}

void kind_states_free(kind_state_set_t *set)
{
    (void)set;
}

void kind_state_free(kind_state_t *state)
{
    (void)state;
}

kind_state_t *kind_state_of(const kind_state_set_t *set, int32_t number)
{
    (void)set;
    (void)number;
    return NULL;
}

kind_state_t *kind_state_of_slot(const kind_state_set_t *set, const stencil_record_t *record,
                                 uint32_t slot_id)
{
    (void)set;
    (void)record;
    (void)slot_id;
    return NULL;
}

void kind_states_refresh_available(context_states_t *states)
{
    (void)states;
}

int kind_states_zones(context_states_t *states)
{
    (void)states;
    return 0;
}

int kind_state_fill_patterns(kind_state_t *state, const struct stencil_set_t *set,
                             int32_t run_value)
{
    (void)state;
    (void)set;
    (void)run_value;
    return 0;
}

void occurrences_from(kind_state_set_t *set)
{
    (void)set;
}

void kind_states_clear_counts(kind_state_set_t *set)
{
    (void)set;
}

void kind_state_prepare_candidates(context_states_t *states)
{
    (void)states;
}

int32_t stencil_states_create(context_states_t *states)
{
    (void)states;
    return 0;
}

void stencil_states_reset(context_states_t *states)
{
    (void)states;
}

int stencil_states_attach(struct manager_ptr_list_t *list, context_states_t *states)
{
    (void)list;
    (void)states;
    return 0;
}

void fixed_items_positions(context_states_t *states)
{
    (void)states;
}

void stencil_key_pairs_reset(stencil_record_t *record)
{
    (void)record;
}

void stencil_states_release(context_states_t *states)
{
    (void)states;
}

void stencil_state_clear(stencil_state_t *state)
{
    (void)state;
}

int stencil_enter_placed(context_states_t *states, const placed_item_ref_t *item)
{
    (void)states;
    (void)item;
    return 0;
}

void stencil_close_other_instances(context_states_t *states, stencil_record_t *record)
{
    (void)states;
    (void)record;
}

void stencil_close_shape(context_states_t *states, stencil_record_t *record,
                         const uint32_t *slot)
{
    (void)states;
    (void)record;
    (void)slot;
}

void free_slots_begin(free_slot_iterator_t *it, const stencil_state_t *state)
{
    (void)it;
    (void)state;
}

uint32_t *free_slots_next(free_slot_iterator_t *it)
{
    (void)it;
    return NULL;
}

int solution_save_type_state(type_state_entry_t *entry, const context_states_t *states,
                             kind_state_t *state)
{
    (void)entry;
    (void)states;
    (void)state;
    return 0;
}

int solution_save_type_states(type_state_entries_t *entries, const context_states_t *states)
{
    (void)entries;
    (void)states;
    return 0;
}

int solution_load_type_states(context_states_t *states, const type_state_entries_t *entries)
{
    (void)states;
    (void)entries;
    return 0;
}

int solution_apply_type_states(const type_state_entries_t *entries)
{
    (void)entries;
    return 0;
}

int solution_save_stencil_states(stencil_state_entries_t *entries,
                                 const struct manager_ptr_list_t *stencil_list,
                                 const context_states_t *states)
{
    (void)entries;
    (void)stencil_list;
    (void)states;
    return 0;
}

int manager_set_stencil_list(struct manager_ptr_list_t *list, const stencil_state_entries_t *entries,
                             const context_states_t *states)
{
    (void)list;
    (void)entries;
    (void)states;
    return 0;
}

void solution_load_stencil_states(const stencil_state_entries_t *entries,
                                  context_states_t *states)
{
    (void)entries;
    (void)states;
}

int type_states_reserve(int32_t n, type_state_entries_t *entries)
{
    (void)n;
    (void)entries;
    return 0;
}

void type_states_free(type_state_entries_t *entries)
{
    (void)entries;
}

int stencil_states_reserve(int32_t n, stencil_state_entries_t *entries)
{
    (void)n;
    (void)entries;
    return 0;
}

void stencil_states_free(stencil_state_entries_t *entries)
{
    (void)entries;
}

int type_states_check_reach(const type_state_entries_t *entries, int32_t a)
{
    (void)entries;
    (void)a;
    return 0;
}

int placed_lists_clear(placed_pattern_list_t *lists, int32_t count)
{
    (void)lists;
    (void)count;
    return 0;
}

int slots_tilted_none(const orientation_entry_t *const *entries, int32_t count)
{
    (void)entries;
    (void)count;
    return 0;
}

int32_t last_stage_reach(const staged_list_t *list)
{
    (void)list;
    return 0;
}

void keyed_pairs_sort(chosen_entry_t *items, int32_t n)
{
    (void)items;
    (void)n;
}

int thread_buffers_create(thread_buffers_t *buffers, int32_t threads, size_t record_size)
{
    (void)buffers;
    (void)threads;
    (void)record_size;
    return 0;
}

void thread_buffers_free(thread_buffers_t *buffers)
{
    (void)buffers;
}

int point_records_fill(clib_rec12_array_t *list, const candidate_t *candidates, int32_t n)
{
    (void)list;
    (void)candidates;
    (void)n;
    return 0;
}

int candidate_arrays_reserve(int32_t n, kind_state_t *state)
{
    (void)n;
    (void)state;
    return 0;
}

int32_t kind_state_set_attach(void *context, context_states_t *states)
{
    (void)context;
    (void)states;
    return 0;
}

void context_states_free(context_states_t *states)
{
    (void)states;
}

void pool_kind_states_prepare(context_states_t *states)
{
    (void)states;
}

int kind_state_collect_group_patterns(context_states_t *states, const group_state_t *group,
                                      kind_state_t *kind)
{
    (void)states;
    (void)group;
    (void)kind;
    return 0;
}

int int_list_contains(const clib_int_array_t *list, int32_t key)
{
    (void)list;
    (void)key;
    return 0;
}

int array12_reserve(int32_t n, clib_rec12_array_t *array)
{
    (void)n;
    (void)array;
    return 0;
}

int first_words_list(const int32_t *entries, int32_t count, clib_int_array_t *list)
{
    (void)entries;
    (void)count;
    (void)list;
    return 0;
}
