/*
 * The candidate evaluator of a placement context: it scores the positions of the piece being
 * placed, one evaluation task per thread of the context, on the context's own worker pool or, in
 * the first placement phase, on the manager's candidate pool. Placed things are filed in cells:
 * columns of the largest type extent along the marker and three rows across it.
 *
 * Beside it live the manager's group orientation agreement table, which keeps a group only the
 * orientations every member stencil can still take, and the small list routines of the layout
 * pass and the saved layouts.
 */
#ifndef QRV_CANDIDATE_EVALUATOR_H
#define QRV_CANDIDATE_EVALUATOR_H

#include <stdint.h>

#include "clib_pool.h"
#include "orientation_key.h"
#include "orientation_sets.h"
#include "orientation_table.h"
#include "os_threads.h"
#include "placement.h"

struct placement_context_t;
struct kind_state_t;
struct kind_state_set_t;
struct manager_t;
struct manager_ptr_list_t;
struct marker_params_t;
struct model_t;
struct piece_classes_t;
struct pair_cache_t;
struct orientation_entry_t;
struct variant_kind_t;
struct variant_member_t;
struct stencil_record_t;
struct stencil_state_t;
struct context_states_t;
struct layout_item_t;
struct group_state_set_t;
struct stencil_set_t;
struct position_evaluator_t;
struct candidate_evaluator_t;

/* Columns never get wider than this, whatever the largest type. */
#define EVALUATOR_COLUMN_LIMIT 1000000

/* Construction data of one member record of the candidate's placement variant at the
 * candidate's position. */
typedef struct candidate_construction_t {
    const struct variant_member_t *member;
    int32_t shape; /* its shape variant */
    int32_t x, y;  /* the member's reference point at the candidate */
    void *data;    /* what the position evaluator keeps of it */
} candidate_construction_t;

/* One evaluation task: a pool task (its header first) that evaluates kind states for the
 * candidate of its evaluator. */
typedef struct evaluation_task_t {
    clib_pool_task_t header;
    struct candidate_evaluator_t *evaluator;
    clib_pool_thread_t *home_thread; /* the thread record it normally runs on */
    struct kind_state_t *current;    /* the kind state being evaluated */
    int32_t counter;                 /* kind states evaluated since the last clear */
    int32_t keep;                    /* the run's keep switch */
    os_thread_t *thread_handle;      /* set while keep is on */
    thread_cpu_time_t times;
    int32_t tuning[4]; /* the task's own switches, set by its refresh */
    struct position_evaluator_t *position; /* what the task computes with */
} evaluation_task_t;

typedef void (*evaluation_step_fn)(evaluation_task_t *task);
typedef int32_t (*candidate_evaluate_fn)(struct candidate_evaluator_t *evaluator);

/* Segment lists saved with a layout: per record up to three lists of 16-byte items. */
typedef struct segment_item_t {
    int32_t a, b;
    int32_t c, d;
} segment_item_t;

typedef struct segment_item_list_t {
    segment_item_t *items;
    int32_t count, capacity;
    int32_t extra[2];
} segment_item_list_t;

typedef struct segment_record_t {
    segment_item_list_t lists[3];
    int32_t used; /* lists in use */
} segment_record_t;

typedef struct segment_lists_t {
    segment_record_t *records;
    int32_t count, capacity;
} segment_lists_t;

typedef struct candidate_evaluator_t {
    struct placement_context_t *context;
    struct kind_state_set_t *kind_states;
    struct manager_t *manager;
    struct marker_params_t *params;
    struct model_t *model;
    struct piece_classes_t *piece_classes;
    struct pair_cache_t *pair_cache;
    int32_t column_width;
    int32_t row_height;
    int32_t column_from, column_to, row_from, row_to;
    struct orientation_entry_t *current_entry;
    struct variant_kind_t *current_kind;
    int32_t pos_x, pos_y; /* the candidate's far corner */
    candidate_construction_t main_construction;
    candidate_construction_t *extra_constructions;
    int32_t extra_count; /* room in extra_constructions */
    int32_t extra_used;  /* further member records of the current candidate */
    int32_t task_count, extra_tasks;
    evaluation_task_t *tasks;
    evaluation_task_t *current_task;
    clib_pool_t pool;
    int32_t pool_started;
    candidate_evaluate_fn evaluate;
    clib_pool_t *round_pool;
    int32_t keep;
    evaluation_step_fn step_routine;
    uint8_t *buffer;
    int32_t buffer_size, buffer_capacity;
    /* The round's shared kind-state cursor: the only state the tasks of a round share. */
    os_atomic_int32_t type_cursor;
    int64_t evaluated_total; /* kind states handed out over all rounds */
    /* What the layout pass keeps with the evaluator and saves with a layout. */
    segment_lists_t segments;
    int32_t length;
    int32_t box_flag;
    int32_t box[4];
    int32_t task_word;
} candidate_evaluator_t;

/* Sets up a zero-filled evaluator for the context: links, construction room, tasks and, with
 * more than one task, its own pool with the workers started. 1, or 0 when out of memory (what
 * was built is then released again). */
int candidate_evaluator_init(struct placement_context_t *context, candidate_evaluator_t *evaluator);
/* Stops its own pool, destroys every task and frees the tasks, the pool and the buffers. A
 * zero-filled evaluator is fine. */
void candidate_evaluator_free(candidate_evaluator_t *evaluator);
/* With current_entry, current_kind and the far corner set by the caller: the construction data
 * of the candidate's member records and its cells. */
void candidate_evaluator_set(candidate_evaluator_t *evaluator, const placement_t *candidate);
/* The same from a placement's orientation slot: the slot's entry, its kind and the far corner
 * are taken from the placement first. */
void candidate_evaluator_set_from_slot(candidate_evaluator_t *evaluator,
                                       const placement_t *candidate);
/* The cells of a far corner: column = x / column width and the next; row = y / row height and
 * the next, or rows 2 and 3 beyond the marker width. */
void candidate_evaluator_cells(candidate_evaluator_t *evaluator, int32_t pos_x, int32_t pos_y);

/* One round on the calling thread over the active kind list; the list's length. */
int32_t evaluate_single(candidate_evaluator_t *evaluator);
/* One round on the round pool, the tasks taking kind states from the shared cursor; the list's
 * length. Only the round pool's master thread may call it. */
int32_t evaluate_round(candidate_evaluator_t *evaluator);

/* Appends the evaluator's tasks to the manager's task tables from position index on; the index
 * after them. Tasks beyond the tables' thread_count entries are not entered. */
int32_t evaluator_tasks_collect(candidate_evaluator_t *evaluator, struct manager_t *manager,
                                int32_t index);
/* Append each task's thread-time entry, or its thread record, to a manager list. 1, or 0 when
 * the list could not grow. */
int evaluator_task_times(const candidate_evaluator_t *evaluator, struct manager_ptr_list_t *list);
int evaluator_task_threads(const candidate_evaluator_t *evaluator,
                           struct manager_ptr_list_t *list);
/* Hands the evaluator's keep switch (with the thread handle while it is on) and the tuning
 * switches to every task. */
void evaluator_tasks_refresh(candidate_evaluator_t *evaluator);
void evaluator_tasks_clear(candidate_evaluator_t *evaluator);

/* What a task computes: the position evaluator's side. Until it lands these keep the tasks
 * empty: init and release only link, the steps change nothing. Init returns 1, or 0 out of
 * memory; release must accept a zero-filled task (a set-up that failed half-way). */
int evaluation_task_init(candidate_evaluator_t *evaluator, evaluation_task_t *task,
                         clib_pool_thread_t *thread);
void evaluation_task_release(evaluation_task_t *task);
/* The run's switch (the task's keep switch) into the task's pair settings: the contact bands
 * of import option b while it is on. */
void evaluation_task_refresh(evaluation_task_t *task);
void evaluation_task_step(evaluation_task_t *task);
void evaluation_check_step(evaluation_task_t *task);
/* The construction data of one member record (index 0 the first) at the candidate. */
void candidate_construction_build(const placement_t *candidate, candidate_construction_t *record,
                                  candidate_evaluator_t *evaluator, int32_t member);

/* ---- the group orientation agreement table ---- */

typedef struct slot_member_t {
    struct stencil_record_t *stencil;
    uint32_t *slot_id;            /* in the stencil record's slot list */
    int32_t usable;
    orientation_pair_t *keys;     /* the slot's key pair */
    uint8_t *option;              /* the slot's option byte in its stencil state */
    int32_t first_open, second_open;
} slot_member_t;

typedef struct slot_member_list_t {
    slot_member_t *items;
    int32_t count, capacity;
} slot_member_list_t;

typedef struct table_member_t {
    struct stencil_record_t *stencil;
    int32_t first_slot; /* in member_slots */
    int32_t slot_count;
    int32_t words[10]; /* cleared per group */
} table_member_t;

typedef struct table_member_list_t {
    table_member_t *items;
    int32_t count, capacity;
} table_member_list_t;

/* The usable member slots of one instance shape of the current member. */
typedef struct shape_slot_record_t {
    int32_t *slots; /* indices into member_slots */
    int32_t count, capacity;
    int32_t kind;   /* the group's kind */
    int32_t words[2];
} shape_slot_record_t;

typedef struct instance_slot_record_t {
    shape_slot_record_t *shapes;
    int32_t shape_count; /* shape records in use: 0 for a closed instance */
    int32_t ignored;     /* none of its shape records received a slot */
} instance_slot_record_t;

typedef struct instance_slot_table_t {
    int32_t group;
    slot_member_list_t member_slots;
    orientation_table_t key_table;
    table_member_list_t members;
    instance_slot_record_t *instances;
    int32_t instance_count;
    /* Sizes of the instance records and what the settling reads. */
    int32_t instance_capacity, shape_capacity, slot_capacity;
    struct group_state_set_t *groups;
    struct context_states_t *states; /* the context whose stencil and kind states are settled */
} instance_slot_table_t;

/* Sizes the instance records from the stencil set's maxima, builds the key table with the
 * free-rotation step and gives the member lists room for 32. 1, or 0 when out of memory (the
 * table is then freed again). */
int instance_slot_table_init(instance_slot_table_t *table, const struct stencil_set_t *set,
                             int32_t free_rotation_step, struct group_state_set_t *groups,
                             struct context_states_t *states);
void instance_slot_table_free(instance_slot_table_t *table);
/* Settles the orientations of every active group's entries in the linked context. 1, or 0 when
 * out of memory (the groups settled so far keep their exclusions). */
int group_orientations_settle(instance_slot_table_t *table);

/* ---- list routines of the layout pass ---- */

/* Writes a kind-1 placement of the item's stencil, slot and position after the last of the
 * context's list (the caller counts it) and adds its variant's two area sums, unless the item is
 * a grid copy (kind 0). 1, or 0 when the list could not grow. */
int placement_list_append(struct placement_context_t *context, const struct layout_item_t *item);
/* Counts one slot of the kind: its state joins the active kind list on its first count. */
void type_mark_used(struct kind_state_set_t *set, struct variant_kind_t *kind);
/* qsort order of layout-pass items (layout_item_t): x, then y, ascending. */
int item_compare_xy(const void *a, const void *b);

void segment_lists_free(segment_lists_t *lists);
/* Target becomes a copy of source. 1, or 0 when out of memory. */
int segment_lists_copy(segment_lists_t *target, const segment_lists_t *source);
int segment_list_copy(segment_item_list_t *target, const segment_item_list_t *source);
/* Room for one more item: 4 at first, doubling below 8, then the next multiple of 4 above the
 * size. 1, or 0 when out of memory. */
int segment_item_list_grow(segment_item_list_t *list);

/* Range records: count, low, high. */
typedef struct range_record_t {
    int32_t count;
    int32_t low, high;
} range_record_t;
/* Records from `from` on get count 0, low 2147483647 and high -2147483648. */
void range_records_reset(range_record_t *records, int32_t from, int32_t count);

#endif
