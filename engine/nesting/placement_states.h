/*
 * Kind and stencil placement states: what a placement context knows about the layout it is
 * building. One kind state per piece kind (the kind records of the piece classes, primary and
 * pool) holds the kind's candidate positions, its chosen candidates and its placed-pattern
 * lists; one stencil state per stencil record says which instances and slots are still free.
 * A solution keeps copies of both (type-state and stencil-state entries) so that a search can
 * return to a saved layout.
 *
 * The whole per-context part lives in one record, context_states_t, which the placement context
 * embeds; it can also be built on its own.
 */
#ifndef QRV_PLACEMENT_STATES_H
#define QRV_PLACEMENT_STATES_H

#include <stddef.h>
#include <stdint.h>

#include "clib_int_array.h"
#include "geometry_core.h"
#include "group_states.h"
#include "pattern_refs.h"
#include "piece_classes.h"
#include "stencil_builder.h"

struct manager_t;
struct manager_ptr_list_t;
struct stencil_set_t;
struct placement_variant_t;

/* ---- candidate positions and the choice settings (operations in candidate_choice.h) ---- */

typedef struct candidate_t {
    int32_t x; /* position along the marker */
    int32_t y; /* cross position */
    int32_t score; /* CANDIDATE_UNSCORED until a choice asks for it (see candidate_scorer_t) */
    int32_t threshold; /* size threshold: the size reached must be at least this */
} candidate_t;

/* A candidate whose score is not taken yet. Most candidates of a kind are dropped or lie outside
 * every choice's window before they are ever looked at, so the evaluation leaves their scores to
 * the kind's scorer, which the choice calls for the few it reads. */
#define CANDIDATE_UNSCORED INT32_MIN

struct kind_state_t;
/* Takes the score of an unscored candidate of the kind in place: the same value the evaluation
 * would have given it. */
typedef struct candidate_scorer_t {
    void (*score)(struct candidate_scorer_t *scorer, struct kind_state_t *kind,
                  candidate_t *candidate);
} candidate_scorer_t;

/* A chosen candidate with its value; kept sorted by value by keyed_pairs_sort. */
typedef struct chosen_entry_t {
    candidate_t candidate;
    int32_t value;
} chosen_entry_t;

typedef struct chosen_list_t {
    chosen_entry_t *items;
    int32_t count, capacity; /* doubled when full */
} chosen_list_t;

typedef struct position_bound_t {
    int32_t length_limit; /* 0 = none */
    int32_t lower_flag;
    int32_t lower_bound;
} position_bound_t;

typedef struct choice_settings_t {
    int32_t blend;          /* blend the window's values towards the best score */
    int32_t blend_minimum;  /* the variant's y extent must reach it for the blend */
    double blend_parameter; /* p */
    double size_factor;     /* x 1000: the size reached */
    double window_ratio;
} choice_settings_t;

/* ---- kind states ---- */

/* A record of the placement code kept per kind; its words are the placement code's. */
typedef struct kind_code_record_t {
    void *link;
    int32_t words[4];
} kind_code_record_t;

typedef struct kind_code_list_t {
    kind_code_record_t *items;
    int32_t count, capacity;
} kind_code_list_t;

/* One of the variant's section zones, switched on or off for the step in hand. */
typedef struct kind_zone_t {
    const section_zone_record_t *zone;
    int32_t active;
} kind_zone_t;

typedef struct kind_zone_list_t {
    kind_zone_t *items;
    int32_t count, capacity;
} kind_zone_list_t;

#define KIND_CODE_FIRST 1
#define KIND_TRIPLES_FIRST 4
#define KIND_POSITIONS_FIRST 32
#define KIND_CANDIDATES_FIRST 8
#define KIND_CHOSEN_FIRST 32

typedef struct kind_state_t {
    variant_kind_t *kind;
    struct placement_variant_t *variant;
    /* Slots of the kind counted in the current layout; the refreshes skip a state at 0. */
    int32_t use_count;
    int32_t code_word; /* the placement code's */
    kind_code_list_t code_records;
    clib_rec12_array_t triples;
    clib_rec12_array_t positions; /* {x, y, 0} */
    /* Candidates and the swap array the filters compact into; both have candidate_capacity. */
    candidate_t *candidates;
    candidate_t *swap;
    int32_t candidate_count, candidate_capacity;
    chosen_list_t chosen;
    placed_pattern_list_t x_patterns, y_patterns;
    int32_t x_mark, y_mark; /* the counts the lists are cut back to */
    kind_zone_list_t zones;
    /* Set by the choice while it reads this kind's candidates; null elsewhere. */
    candidate_scorer_t *scorer;
} kind_state_t;

/*
 * One state per kind record. Pool states are allocated one by one so that a state never moves:
 * the active list, the pool-kind list and an evaluator's current state may point at any of them
 * across a sync.
 */
typedef struct kind_state_set_t {
    kind_state_t *primary;
    int32_t primary_count;
    kind_state_t **pool;
    int32_t pool_used, pool_capacity; /* copies of the kind table's */
    kind_state_t **index;             /* by kind number; the last entry is &spare */
    int32_t index_size;               /* kind records + 1 */
    int32_t total_used;               /* copy */
    kind_state_t **active;            /* use count not 0, in first-counted order */
    int32_t active_count;
    kind_state_t **pool_kinds;
    int32_t pool_kind_count;
    int32_t list_capacity; /* room of both lists */
    variant_kind_table_t *kinds;
    kind_state_t spare;
    /* The piece classes' variant table, through which a slot's variant reaches its kind (fixed
     * items are numbered after the pieces, so pool variant numbers run ahead of pool kind
     * numbers); null for a set built on its own, whose variant numbers are its kind numbers. */
    const variant_table_t *variants;
} kind_state_set_t;

/* ---- stencil states ---- */

#define STENCIL_NO_CURSOR (-1)
#define STENCIL_SLOT_OPTION_RESET 0x11

typedef struct stencil_state_t {
    stencil_record_t *stencil;
    int32_t cursor; /* the instance being placed, STENCIL_NO_CURSOR when none */
    uint8_t *instance_flags;
    int32_t instance_capacity;
    int32_t limit, placed;
    uint8_t *slot_flags;   /* one per slot of the record's slot list; 1 = not available */
    uint8_t *slot_options; /* low nibble: first key struck out, high nibble: second */
    int32_t slot_capacity;
} stencil_state_t;

/* Finished: a cursor is set and the placed count reached the limit. */
int stencil_state_finished(const stencil_state_t *state);

/* ---- solution entries ---- */

typedef struct type_state_entry_t {
    variant_kind_t *kind;
    variant_occurrence_t **available;
    int32_t available_count, available_capacity;
    kind_code_list_t code_records;
    clib_rec12_array_t triples;
    candidate_t *candidates;
    int32_t candidate_count, candidate_capacity;
    placed_pattern_list_t x_patterns, y_patterns;
    int32_t x_mark, y_mark;
    const section_zone_record_t **zones;
    int32_t zone_count, zone_capacity;
    int32_t kind_count; /* the kind record's count */
    int32_t use_count;
} type_state_entry_t;

typedef struct type_state_entries_t {
    type_state_entry_t *items;
    int32_t count, capacity;
} type_state_entries_t;

typedef struct stencil_state_entry_t {
    int32_t stencil; /* its index in the stencil set */
    int32_t cursor;
    uint8_t *instance_flags;
    int32_t limit, placed; /* kept only with a cursor */
    uint8_t *slot_flags;
    uint8_t *slot_options;
    int32_t instance_capacity, slot_capacity;
} stencil_state_entry_t;

typedef struct stencil_state_entries_t {
    stencil_state_entry_t *items;
    int32_t count, capacity;
    int32_t to_place; /* stencils the solution has still to place */
} stencil_state_entries_t;

/* ---- the per-context record ---- */

/* Room of a thread's buffer of overlap records. */
#define THREAD_BUFFER_RECORDS 512
/* Bytes of the placement code's scratch block with several threads (32-byte aligned). */
#define CONTEXT_SCRATCH_BYTES 4096

typedef struct thread_buffers_t {
    void **buffers; /* one per thread, the main thread first */
    int32_t count;
    size_t record_size;
} thread_buffers_t;

typedef struct context_states_t {
    void *context; /* the placement context that embeds this record, or null */
    struct manager_t *manager;
    struct stencil_set_t *stencil_set;
    piece_classes_t *classes;
    kind_state_set_t kinds;
    stencil_state_t *stencils; /* one per stencil record, in the stencil set's order */
    int32_t stencil_count;
    point_t *fixed_positions; /* one per fixed item of the stencil set */
    uint8_t *fixed_flags;
    int32_t fixed_count;
    int32_t sort_flag; /* saved available lists are sorted when set */
    /* Closed marks of the section groups, by section-list ordinal (the group evaluation's). */
    const section_state_t *sections;
    int32_t section_count;
    position_bound_t bound;
    choice_settings_t choice;
    /* The evaluation object's current kind state and its overlap distance. */
    kind_state_t *current;
    int32_t distance;
    void *scratch_block; /* 32-byte aligned inside scratch_storage */
    void *scratch_storage;
    /* The placement code's start of a kind (lists, limits, patterns and candidates of the
     * current kind state); null until the context installs it. */
    void (*prepare_candidates)(struct context_states_t *states);
} context_states_t;

/* The state of a stencil record among the states, or null. A record's state sits at the
 * record's index; the walk is kept for states loaded in another order. Placement asks this for
 * every open kind at every step, so the walk must stay the exception. */
stencil_state_t *context_states_stencil(const context_states_t *states,
                                        const stencil_record_t *stencil);

/* ---- kind-state operations ---- */

/* One state per primary and pool kind record, the index and room for both lists; those in use
 * are initialised. QRV_OK or QRV_OUT_OF_MEMORY (the set is then freed). */
int32_t kind_states_create(variant_kind_table_t *kinds, kind_state_set_t *set);
/* Allocates the lists of a state that has its kind record (variant from it). 1, or 0 out of
 * memory. */
int kind_state_init(kind_state_t *state);
/* After the kind table's pool grew: pool states re-initialised, new ones zeroed, index and
 * counts rebuilt. No state moves. QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t kind_states_sync(kind_state_set_t *set);
void kind_states_free(kind_state_set_t *set);
void kind_state_free(kind_state_t *state);
/* The state of a kind number (the spare state for the number past the kinds), or null. */
kind_state_t *kind_state_of(const kind_state_set_t *set, int32_t number);
/* The kind state of a slot of a stencil record: that of its variant's kind, or null when the
 * slot has no numbered variant or its variant no kind. */
kind_state_t *kind_state_of_slot(const kind_state_set_t *set, const stencil_record_t *record,
                                 uint32_t slot_id);

void kind_states_refresh_available(context_states_t *states);
/* 1, or 0 out of memory. */
int kind_states_zones(context_states_t *states);
/* Empties every kind's zone list, so that no kind is held to its sections for the rest of the
 * step (the lists come back with the next narrowing of a group or the next restore); 1 when some
 * list was not empty. */
int kind_states_release_zones(context_states_t *states);
/* The zones of every section of the kind's section groups, closed ones too, into `zones` (the
 * kind's own list is left alone); 1, or 0 out of memory. */
int kind_state_group_zones(const context_states_t *states, const kind_state_t *state,
                           kind_zone_list_t *zones);
/* 1, or 0 out of memory. */
int kind_state_fill_patterns(kind_state_t *state, const struct stencil_set_t *set,
                             int32_t run_value);
void occurrences_from(kind_state_set_t *set);
/* Empties a kind's candidate lists; the placed-pattern entries give back their line copies. */
void kind_state_clear_counts(kind_state_t *state);
void kind_states_clear_counts(kind_state_set_t *set);

/* The placement code's start of the current kind: the installed prepare_candidates when there
 * is one; otherwise the lists are emptied, the kind record's position limits set and the
 * placed-pattern lists filled, with no candidate computed. */
void kind_state_prepare_candidates(context_states_t *states);

/* ---- stencil-state operations ---- */

/* QRV_OK or QRV_OUT_OF_MEMORY. */
int32_t stencil_states_create(context_states_t *states);
void stencil_states_reset(context_states_t *states);
/* Appends every stencil record to the list (a manager_ptr_list_t), resetting its state and key
 * pairs. 1, or 0 out of memory. */
int stencil_states_attach(struct manager_ptr_list_t *list, context_states_t *states);
void fixed_items_positions(context_states_t *states);
void stencil_key_pairs_reset(stencil_record_t *record);
void stencil_states_release(context_states_t *states);

void stencil_state_clear(stencil_state_t *state);
/* A placed item: its stencil record and the address of its slot id in the record's slot list. */
typedef struct placed_item_ref_t {
    stencil_record_t *stencil;
    uint32_t *slot;
    point_t position;
} placed_item_ref_t;
/* 1 when the stencil is finished by the item, else 0. */
int stencil_enter_placed(context_states_t *states, const placed_item_ref_t *item);
void stencil_close_other_instances(context_states_t *states, stencil_record_t *record);
void stencil_close_shape(context_states_t *states, stencil_record_t *record, const uint32_t *slot);

/* Free slots of a stencil (no cursor; instances with flag 0; slots with flag 0). */
typedef struct free_slot_iterator_t {
    const stencil_state_t *state;
    int32_t instance, shape, slot; /* where the next look starts */
} free_slot_iterator_t;
void free_slots_begin(free_slot_iterator_t *it, const stencil_state_t *state);
/* The address of the next free slot id in the record's slot list, or null. */
uint32_t *free_slots_next(free_slot_iterator_t *it);

/* ---- solutions ---- */

/* 1, or 0 out of memory. */
int solution_save_type_state(type_state_entry_t *entry, const context_states_t *states,
                             kind_state_t *state);
/* Saves every state of the active kind list into entries. 1, or 0 out of memory. */
int solution_save_type_states(type_state_entries_t *entries, const context_states_t *states);
/* 1, or 0 out of memory. */
int solution_load_type_states(context_states_t *states, const type_state_entries_t *entries);
/* 1, or 0 out of memory. */
int solution_apply_type_states(const type_state_entries_t *entries);
/* One entry per stencil of the list (stencil records) whose state is not finished. 1, or 0 out
 * of memory. */
int solution_save_stencil_states(stencil_state_entries_t *entries,
                                 const struct manager_ptr_list_t *stencil_list,
                                 const context_states_t *states);
/* 1, or 0 out of memory. */
int manager_set_stencil_list(struct manager_ptr_list_t *list,
                             const stencil_state_entries_t *entries,
                             const context_states_t *states);
void solution_load_stencil_states(const stencil_state_entries_t *entries, context_states_t *states);
/* New entries zeroed. 1, or 0 out of memory. */
int type_states_reserve(int32_t n, type_state_entries_t *entries);
void type_states_free(type_state_entries_t *entries);
int stencil_states_reserve(int32_t n, stencil_state_entries_t *entries);
void stencil_states_free(stencil_state_entries_t *entries);
int type_states_check_reach(const type_state_entries_t *entries, int32_t a);

/* ---- small operations of the placement loop ---- */

/* 1 when some list was not empty; empties them all. */
int placed_lists_clear(placed_pattern_list_t *lists, int32_t count);
/* 1 when some entry has a key whose angle equals its base key's angle. */
int slots_tilted_none(const orientation_entry_t *const *entries, int32_t count);
/* An entry of a staged list: a position and an extent. */
typedef struct stage_entry_t {
    int32_t position, extent;
} stage_entry_t;
typedef struct staged_list_t {
    stage_entry_t *items;
    int32_t count;
    int32_t last_stage; /* index of the last stage's first entry */
} staged_list_t;
int32_t last_stage_reach(const staged_list_t *list);
/* Sorts by value, highest first; equal values keep no particular order. */
void keyed_pairs_sort(chosen_entry_t *items, int32_t n);
/* 1, or 0 out of memory (nothing left allocated). */
int thread_buffers_create(thread_buffers_t *buffers, int32_t threads, size_t record_size);
void thread_buffers_free(thread_buffers_t *buffers);
/* 1, or 0 out of memory. */
int point_records_fill(clib_rec12_array_t *list, const candidate_t *candidates, int32_t n);
int candidate_arrays_reserve(int32_t n, kind_state_t *state);
/* Links the record to its context and builds its kind-state set. QRV_OK or
 * QRV_OUT_OF_MEMORY. */
int32_t kind_state_set_attach(void *context, context_states_t *states);
void context_states_free(context_states_t *states);
void pool_kind_states_prepare(context_states_t *states);
/* 1, or 0 out of memory. */
int kind_state_collect_group_patterns(context_states_t *states, const group_state_t *group,
                                      kind_state_t *kind);
int int_list_contains(const clib_int_array_t *list, int32_t key);
/* Exactly n entries (new ones zeroed). 1, or 0 out of memory. */
int array12_reserve(int32_t n, clib_rec12_array_t *array);
/* Two-word entries, the first word of each into the list. 1, or 0 out of memory. */
int first_words_list(const int32_t *entries, int32_t count, clib_int_array_t *list);

#endif
