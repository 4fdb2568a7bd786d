/*
 * The layout pass: the bridge between the caller's result record and the main placement context.
 * It reads the result rows (chosen instances, fixed and unpositioned placements, rows left free)
 * into items at the variants' reference points, brings the main context into the state from
 * which placement goes on, and saves it. One pass belongs to the manager's live best result.
 *
 * Steps: S0 list reset, S1 load the base, S2 stencil list, S3 free rows, S4 read the rows, S5
 * enter the items, S6 instance choices, S7 count what is left, S8 slot marks, S9 run start, S10
 * list, S11 save, S12 check set-up. Each operation below runs its own sequence of them.
 */
#ifndef QRV_LAYOUT_PASS_H
#define QRV_LAYOUT_PASS_H

#include <stdint.h>

#include "geometry_core.h"
#include "pair_plan.h"
#include "result.h"

struct manager_t;
struct solution_t;
struct stencil_record_t;
struct instance_shape_t;
struct subset_context_t;
struct orientation_entry_t;

/* Item kinds: a piece the engine placed and compaction may move, a piece fixed where the caller
 * put it. */
#define LAYOUT_ITEM_MOVABLE 1
#define LAYOUT_ITEM_FIXED 2

/* The x of an item that is entered but never listed (the lowest int). */
#define LAYOUT_ITEM_UNLISTED INT32_MIN

/* The caller's positions the reading accepts; beyond them a read fails rather than wraps. */
#define LAYOUT_POSITION_LIMIT 1500000000

typedef struct layout_item_t {
    int16_t kind;
    int16_t flag; /* 0 when the rows are read */
    struct stencil_record_t *stencil;
    uint32_t *slot; /* the orientation slot id in the stencil record's slot list */
    int32_t x, y;
} layout_item_t;

typedef struct layout_item_list_t {
    layout_item_t *items;
    int32_t count, capacity;
} layout_item_list_t;

typedef struct layout_point_list_t {
    point_t *items;
    int32_t count, capacity;
} layout_point_list_t;

typedef struct layout_int_list_t {
    int32_t *items;
    int32_t count, capacity;
} layout_int_list_t;

struct layout_pass_t;
/* Called between the steps of a re-layout (the searches): hook index, then the user value. */
typedef void (*layout_pass_hook_fn)(struct layout_pass_t *pass, void *user);
struct candidate_evaluator_t;
/* The main evaluator's evaluation routine, as the pass keeps it while it replaces it. */
typedef int32_t (*layout_evaluate_fn)(struct candidate_evaluator_t *evaluator);

typedef struct layout_pass_t {
    struct manager_t *manager;
    struct solution_t *base_solution;
    struct solution_t *target_solution;
    layout_item_list_t items;     /* 512 at first */
    layout_item_list_t pending;   /* 128: unpositioned placements of an overlap check */
    layout_item_list_t conflicts; /* 32: items whose slot conflicts with a group */
    int32_t stencil_max; /* the grid reaches this far past the layout: the widest piece that fits */
    layout_pass_hook_fn hooks[4];
    void *hook_user;
    layout_point_list_t points[2]; /* 16 each, work lists */
    layout_int_list_t free_rows;   /* 16 */
    layout_evaluate_fn saved_evaluate;
    int32_t saved_step_flag;
    /* A check or marking load that emptied the list reads the caller's pieces alone: no
     * step-and-repeat piece is laid while it runs. */
    int32_t grid_held;
    int32_t new_entries;
    int32_t mark_mode, check_mode;
    /* The caller's placements of the free rows as they were before S3 marked them; every path
     * that does not reach the run start's free-row step writes them back. */
    result_placement_t *saved_free;
    int32_t saved_free_count, saved_free_capacity;
    const result_t *result; /* the record being read */
    int32_t prepare_asked;  /* the model was asked for new geometry in this read */
    int32_t classes_added;  /* the piece classes got new records in this read */
    /* The pair-cache planning of this import: run by the first layout that has two variants to
     * place, and the variants it dropped closed at every run start after it. */
    pair_plan_keep_t plan_keep;
    /* Fixed placements of the rows read whose position lies beyond the reading's reach, each
     * with its instance shape's first slot: left out of the layout, the other pieces laid. */
    layout_item_list_t far_presets;
} layout_pass_t;

/* The pass with its first capacities, linked to nothing; NULL when out of memory. */
layout_pass_t *layout_pass_create(void);
void layout_pass_free(layout_pass_t *pass);
/* Makes room for `needed` entries of `size` bytes in *items: capacity doubles (2 when empty);
 * 0 when the memory is not there or the capacity would pass INT32_MAX / 2, the list unchanged. */
int layout_list_grow(void **items, int32_t *capacity, int32_t needed, size_t size);

/* S4: reads the result rows into items (mode 0: first layout, overlap check and marking; mode 1:
 * compaction and subset loads). 1, or 0 when the read failed (a non-finite angle, a position out
 * of range, an orientation entry that could not be made, a failed conflict or length check). */
int layout_pass_rows(layout_pass_t *pass, int32_t mode, struct subset_context_t *subset);
/* The two checks of S4: free-rotation shapes of a group take a conflicting item's orientation;
 * with a type-5 repeat they settle on a common angle. 1, or 0 when one failed. */
int layout_pass_conflicts_ok(layout_pass_t *pass);
int layout_pass_length_ok(layout_pass_t *pass);
/* Dynamic orientation entries of an instance shape for a key. 1, or 0 when they could not be
 * made. */
int orientation_entries_add(layout_pass_t *pass, struct stencil_record_t *stencil, int32_t instance,
                            int32_t shape, uint32_t key);

/* The tenths of a caller's angle less its extra angle for the slot's key pair: truncated toward
 * zero, the magnitude reduced below 3600, the sign in *negative. 0 for a non-finite angle. */
int layout_angle_tenths(double angle, double extra_angle, int32_t *tenths, int *negative);

/* Per import, from the manager's set-up. */
void layout_pass_reset(layout_pass_t *pass);
/* The first complete layout of a run, saved as the working solution. 1, or 0 when the rows could
 * not be read; the contexts are unbound on both paths. */
int layout_pass_first(struct manager_t *manager);
/* Loads a result record's layout into the main context and best_list (compaction and subset
 * operations). 1, or 0 when the layout cannot be loaded; the record is left as it was. */
int layout_pass_load(struct manager_t *manager, const result_t *result,
                     struct subset_context_t *subset);
/* The load before an overlap evaluation, unpositioned placements becoming pending items: the
 * last preparation's answer, 0 when the rows could not be read. check_b starts from an empty
 * list and no candidates; check_e leaves no kind counted. */
int32_t layout_pass_check_load(layout_pass_t *pass, int32_t check_b, int32_t check_e);
/* The caller's placement behind an item of the pass (its stencil's row, its instance shape's
 * column) in the record being read; NULL when the record has none. */
result_placement_t *layout_pass_item_placement(const layout_pass_t *pass,
                                               const layout_item_t *item);
/* The load before an overlap marking; clear_list as check_b above. 1, or 0 when the rows could
 * not be read. */
int layout_pass_mark_load(layout_pass_t *pass, int32_t clear_list);
/* The re-layouts of the searches; the hooks run between their steps. 1, or 0 when nothing could
 * be done (no contexts). */
int layout_pass_rerun(layout_pass_t *pass);
int layout_pass_rerun_from(layout_pass_t *pass, struct solution_t *solution);
/* A re-layout of a strategy from source into target: the pass takes *items (none when null) and
 * after_load as its only hook, with hook_user, and runs through run (layout_pass_rerun when
 * null); the items it leaves go back into *items, and the pass's own bindings, hooks and items
 * are put back. run's answer. */
typedef int (*layout_pass_run_fn)(layout_pass_t *pass);
int layout_pass_rerun_bound(layout_pass_t *pass, struct solution_t *source,
                            struct solution_t *target, layout_item_list_t *items,
                            layout_pass_hook_fn after_load, void *hook_user,
                            layout_pass_run_fn run);

/* The manager's pass (its live best result's), or NULL. */
layout_pass_t *manager_layout_pass(const struct manager_t *manager);

#endif
