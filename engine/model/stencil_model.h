/*
 * stencil_model: reconciles the per-shape rotation and flip rules of the imported stencils with
 * the clusters of an import before a run.
 *
 * One TStencil per imported stencil and one TGroupStencil per cluster, each with instances and
 * instance shapes. Every shape's rotation code becomes a rotation option (a step in 15-degree
 * units, or free rotation); the stencils of a shared rotation group are gathered into one option
 * set per orientation kind (rotation, first flip, second flip); clusters are fitted into those
 * sets by turning and flipping their members; and the model then answers, per instance shape,
 * the angle offset and flips to apply and, per instance, the rotation code and shared group under
 * which it is to be nested.
 *
 * Angles are in degrees; a rotation index counts steps of 15 degrees (24 to a full turn). A flip
 * state is counted like a rotation index: 0 plain, 12 flipped.
 *
 * Usage: create, add stencils / instances / shapes and group stencils with their members, build
 * once, then query. The model is used by one thread at a time.
 */
#ifndef QRV_STENCIL_MODEL_H
#define QRV_STENCIL_MODEL_H

#include <stdint.h>

#include "clib_int_array.h"
#include "small_containers.h"

/* Orientation kinds, also the index of every per-kind array below. */
enum {
    STENCIL_KIND_ROTATION = 0,
    STENCIL_KIND_FLIP_A = 1,
    STENCIL_KIND_FLIP_B = 2,
    STENCIL_KIND_COUNT = 3
};

/* Positions in the rotation option table. */
enum {
    ROTATION_OPTION_FREE = 0,
    ROTATION_OPTION_STEP_1 = 1,
    ROTATION_OPTION_STEP_3 = 2,
    ROTATION_OPTION_STEP_6 = 3,
    ROTATION_OPTION_STEP_12 = 4,
    ROTATION_OPTION_STEP_24 = 5,
    ROTATION_OPTION_COUNT = 6
};

/* TStencil kinds. */
enum { STENCIL_PLAIN = 0, STENCIL_GROUP = 1 };

/* Most tuples the combination odometer visits for one option set. Sets are small in practice
 * (a product of a few columns of at most five options); past this the set keeps the
 * combinations found so far and is marked truncated, so a hostile import cannot hang the end of
 * the import. */
#define STENCIL_MODEL_COMBINATION_LIMIT 16384

typedef struct rotation_option_t {
    uint8_t free;             /* 1: any angle */
    clib_int_array_t angles;  /* allowed rotation indices (empty for free) */
    int32_t reserved[2];
    int32_t step;             /* 15-degree units; 0 for free */
    int32_t position;         /* in the model's table */
} rotation_option_t;

typedef struct stencil_instance_t {
    int32_t reserved;
    ptr_array_t shapes;                      /* stencil_model_shape_t *, owned */
    int32_t position[STENCIL_KIND_COUNT];    /* of its option in its entry's sorted list; -1 */
} stencil_instance_t;

/* One instance shape. The caller fills the first three fields through stencil_shape_add. */
typedef struct stencil_model_shape_t {
    int32_t rotation_code;  /* 0 none, 1 180, 2 90, 3 45 degrees, 4 free */
    int32_t flip_value;     /* bit 0: first flip allowed, bit 1: second flip allowed */
    int32_t shared;         /* 1 when the stencil's rotation group is shared */
    int32_t reserved[2];
    int32_t entry_index;                     /* -1 until the model is built */
    int32_t position[STENCIL_KIND_COUNT];    /* copies of its instance's positions */
} stencil_model_shape_t;

struct TStencil {
    TStencil();
    /* Frees every instance and its shape records, then the instance list. */
    virtual ~TStencil();

    int32_t rotation_group;   /* -1 until the caller sets it */
    int32_t second_key;       /* -1 */
    int32_t kind;             /* STENCIL_PLAIN or STENCIL_GROUP */
    stencil_instance_t *current_instance;
    ptr_array_t instances;    /* stencil_instance_t *, owned */
    int32_t further[4];       /* -1 */
};

/* What a cluster imposes on one member: the member's angles (its angle 1 less its angle 2 is the
 * turn the cluster gives it) and whether it lies flipped. */
typedef struct group_member_data_t {
    double angle_1;
    double angle_2;
    uint8_t flip_a;
    uint8_t flip_b;
} group_member_data_t;

typedef struct group_member_data_list_t {
    group_member_data_t *items;
    int32_t count;
    int32_t capacity;
} group_member_data_list_t;

struct TGroupStencil : TStencil {
    TGroupStencil();
    /* Frees both member lists (not the member shapes, which their own stencils own). */
    ~TGroupStencil() override;

    ptr_array_t members;                  /* stencil_model_shape_t *, borrowed */
    group_member_data_list_t member_data; /* parallel to members */
};

struct stencil_entry_t;
struct option_bucket_t;

/* One instance's option of one kind. */
typedef struct option_record_t {
    stencil_instance_t *instance;
    int32_t reserved;
    const rotation_option_t *option;   /* null when its shapes' options are incompatible */
    struct stencil_entry_t *entry;
    struct option_bucket_t *bucket;    /* in the entry's sorted option list */
} option_record_t;

typedef struct option_record_list_t {
    option_record_t *items;   /* one per instance, in instance order */
    int32_t count;
} option_record_list_t;

typedef struct option_bucket_t {
    option_record_t **items;
    int32_t count;
    int32_t capacity;
    const rotation_option_t *option;
} option_bucket_t;

/* Buckets of distinct options, ascending by step (free first). */
typedef struct option_bucket_list_t {
    option_bucket_t *items;
    int32_t count;
    int32_t capacity;
} option_bucket_list_t;

struct option_set_t;

typedef struct stencil_entry_t {
    TStencil *stencil;
    int32_t kind;
    const rotation_option_t *current[STENCIL_KIND_COUNT];
    option_record_list_t records[STENCIL_KIND_COUNT];
    double angle_offset;        /* degrees, [0, 360) */
    int32_t flip_offset[2];     /* flip states 0..23; 12 flipped */
    int32_t current_index[STENCIL_KIND_COUNT];   /* in options[kind]; -1 none */
    int32_t set_key[STENCIL_KIND_COUNT];
    int32_t further[4];
    option_bucket_list_t options[STENCIL_KIND_COUNT];
    struct option_set_t *set[STENCIL_KIND_COUNT];  /* null when in no set */
} stencil_entry_t;

typedef struct option_list_t {
    const rotation_option_t **items;
    int32_t count;
} option_list_t;

/* Entries of one set that share an orientation and an option list: they always take one option. */
typedef struct option_column_t {
    ptr_array_t members;        /* stencil_entry_t *, in model order */
    const rotation_option_t *current;
    option_list_t options;      /* copied from the first member */
    int32_t kind;
    double angle;               /* kind 0 */
    int32_t value;              /* rotation index (kind 0) or flip offset */
    const rotation_option_t *saved_option;
    double saved_angle;
    int32_t saved_value;
} option_column_t;

typedef struct option_column_list_t {
    option_column_t *items;
    int32_t count;
    int32_t capacity;
} option_column_list_t;

typedef struct option_combination_t {
    clib_int_array_t indexes;   /* one option index per column */
    int32_t group_id;           /* -1 until the caller makes a group for it */
    int32_t reserved;
} option_combination_t;

typedef struct option_combination_list_t {
    option_combination_t *items;
    int32_t count;
    int32_t capacity;
} option_combination_list_t;

typedef struct option_set_t {
    const rotation_option_t *combined;   /* null when the columns' options are incompatible */
    int32_t kind;
    ptr_array_t members;                 /* stencil_entry_t * */
    option_column_list_t columns;
    const rotation_option_t *options;    /* the model's table */
    option_bucket_list_t buckets;
    ptr_array_t records;                 /* option_record_t * of all members */
    int32_t keyed;
    int32_t second_key;
    int32_t group_id;
    option_combination_list_t combinations;   /* ascending, lexicographic */
    int32_t column_count;
    int32_t serial;        /* creation order, for a deterministic merge order */
    int32_t truncated;     /* 1 when the odometer stopped at the limit */
} option_set_t;

typedef struct stencil_model_t {
    ptr_array_t sets[STENCIL_KIND_COUNT];           /* option_set_t *, keyed first by key */
    option_set_t *default_set[STENCIL_KIND_COUNT];  /* entries in no set; never combined */
    rotation_option_t options[ROTATION_OPTION_COUNT];
    stencil_entry_t *entries;                       /* one per stencil, in model order */
    int32_t entry_count;
    int32_t reserved;
    ptr_array_t stencils;                           /* TStencil *, owned */
    int32_t has_groups;

    /* The add operations and the queries move these. */
    TStencil *current_stencil;
    stencil_instance_t *current_instance;
    stencil_model_shape_t *current_shape;
    TGroupStencil *current_group;

    int32_t built;
    int32_t next_serial;
    int32_t truncated_sets;   /* sets whose combinations hit the limit in the last build */
} stencil_model_t;

/* ---- rotation options ---- */

/* The option of a rotation code 0..4, or null for any other code. */
const rotation_option_t *rotation_option_for_code(const stencil_model_t *model, int32_t code);

/* The rotation code of an option: free 4; 24 / step of 2, 4, 8 give 1, 2, 3; anything else
 * (a null option included) 0. */
int32_t rotation_option_code(const rotation_option_t *option);

/* The option of one flip of a shape's flip value: step 12 (two states) when bit `which` (0 first
 * flip, 1 second) is set, else step 24. Null for a flip value outside 0..3. */
const rotation_option_t *rotation_option_for_flip(const stencil_model_t *model,
                                                  int32_t flip_value, int32_t which);

/* Combines two options: free yields to the other; of two stepped options the one with the larger
 * step wins when one step divides the other; otherwise, or when either is null, null. */
const rotation_option_t *rotation_option_combine(const rotation_option_t *a,
                                                 const rotation_option_t *b);

/* Whether an option accepts a turn of the given kind: for kind 0 by angle (degrees, [0, 360))
 * with its index round(angle / 15), for the flip kinds by the flip state index (angle unused).
 * Free accepts all; a rotation angle that is not a multiple of 15 degrees only free; otherwise
 * the index must be a multiple of the step. A null option accepts nothing. */
int rotation_option_accepts(const rotation_option_t *option, int32_t kind, double angle,
                            int32_t index);

/* ---- the combination odometer ---- */

/* Visits every tuple digits[0..count) with 0 <= digits[i] < radix[i] once, in lexicographic
 * order (the last digit counts fastest), stopping after `limit` tuples. */
typedef struct combination_odometer_t {
    const int32_t *radix;   /* borrowed */
    int32_t *digits;
    int32_t count;
    int32_t started;
    int32_t done;
    int32_t truncated;      /* 1 when tuples were left because of the limit */
    int64_t visited;
    int64_t limit;
} combination_odometer_t;

/* Prepares the odometer. No tuple exists when count is 0 or a radix is below 1. Returns 0, or 2
 * when the digits cannot be allocated. */
int32_t combination_odometer_init(combination_odometer_t *odometer, const int32_t *radix,
                                  int32_t count, int64_t limit);

/* Moves to the next tuple (the first on the first call). Returns 1 when digits holds a new tuple,
 * 0 when all were visited or the limit was reached (truncated then says which). */
int combination_odometer_next(combination_odometer_t *odometer);

void combination_odometer_free(combination_odometer_t *odometer);

/* ---- model life ---- */

/* A new empty model with its six rotation options; null when the heap is exhausted. */
stencil_model_t *stencil_model_create(void);

/* Destroys every stencil, every set, the entries and all lists. A null model is ignored. */
void stencil_model_free(stencil_model_t *model);

/* Destroys every stencil and everything built from them; the cursors are cleared. */
void stencil_model_clear_stencils(stencil_model_t *model);

/* ---- filling (each drops an earlier build) ---- */

/* Appends a plain TStencil and makes it current (no instance or shape current). Returns 0, 3 for
 * a null model, 2 when the heap is exhausted. */
int32_t stencil_model_add_stencil(stencil_model_t *model);

/* Sets the current stencil's rotation group id and second key, which key its shared set.
 * Returns 0, 1 when no stencil is current, 3 for a null model. */
int32_t stencil_model_set_stencil_keys(stencil_model_t *model, int32_t rotation_group,
                                       int32_t second_key);

/* Appends an instance to the current stencil and makes it current. Returns 0, 1 when no stencil
 * is current, 2 when the heap is exhausted, 3 for a null model. */
int32_t stencil_instance_add(stencil_model_t *model);

/* Appends a shape record {rotation code 0..4, flip value 0..3, shared 0/1} to the current instance
 * and makes it current. Returns 0, 1 when no instance is current, 2 when the heap is exhausted,
 * 3 for a null model or a code or flip value out of range. */
int32_t stencil_shape_add(stencil_model_t *model, int32_t rotation_code, int32_t flip_value,
                          int32_t shared);

/* Appends a TGroupStencil with one instance holding one shape and makes all three current (and
 * the group the current group stencil). Returns 0, 2 when the heap is exhausted, 3 for a null
 * model. */
int32_t stencil_model_add_group_stencil(stencil_model_t *model);

/* Selects the shape (stencil, instance, shape index, in model order) as current and appends it
 * with the member data to the current group stencil. Returns 0; 1 when no group stencil is
 * current; 2 when the heap is exhausted; 3 for an index out of range, a shape of a group
 * stencil, an angle that is not finite or a null model or data. */
int32_t group_stencil_add_member(stencil_model_t *model, int32_t stencil, int32_t instance,
                                 int32_t shape, const group_member_data_t *data);

/* ---- building and queries ---- */

/* Builds the model from its stencils: entries, option sets, columns, fitting of every group
 * stencil in model order and the combinations of every set. The stencil index of each group
 * stencil that does not fit is appended to `failures` (a caller-owned array); such a cluster
 * leaves the model as it was. Returns 0 when every cluster fits, 3 when some did not (the
 * model is still built) or failures is null, 2 when the heap is exhausted (nothing built). */
int32_t stencil_model_build(stencil_model_t *model, clib_int_array_t *failures);

/* Selects the shape as current and gives the angle offset (degrees, [0, 360)) and the two flips
 * (0/1) to apply to it. Returns 0, 1 before a build, 3 for an index out of range or a null
 * argument. */
int32_t stencil_model_get_orientation(stencil_model_t *model, int32_t stencil, int32_t instance,
                                      int32_t shape, double *angle, int32_t *flip_a,
                                      int32_t *flip_b);

/* The rotation under which an instance is to be nested. Not in a shared set: shared 0, group id
 * -1 and the code of the instance's own option. In a shared set: shared 1 and the first
 * combination of the set whose option in the instance's column is at least as strict as the
 * instance's own decides: its group id when it has one (else -1), and the code of the set's
 * combined option under it (the columns then hold that combination). When no combination
 * qualifies (only after a truncated enumeration) the code is the instance's own with group -1.
 * Returns 0, 1 before a build, 3 for an index out of range or a null argument. */
int32_t stencil_model_rotation_choice(stencil_model_t *model, int32_t stencil, int32_t instance,
                                      int32_t *group_id, int32_t *shared,
                                      int32_t *rotation_code);

/* Stores the group id in the combination that stencil_model_rotation_choice picks for the
 * instance of the shape, so every later instance resolving to it receives the same group.
 * Returns 0, 1 before a build, 3 for an index out of range or when the instance resolves to no
 * combination (not in a shared set). */
int32_t stencil_model_set_group_id(stencil_model_t *model, int32_t stencil, int32_t instance,
                                   int32_t shape, int32_t group_id);

/* Number of option sets of a kind after a build (0 for a kind out of range). */
int32_t stencil_model_set_count(const stencil_model_t *model, int32_t kind);

/* The set at index of a kind, or null. */
const option_set_t *stencil_model_set_at(const stencil_model_t *model, int32_t kind,
                                         int32_t index);

/* The set of a kind that a stencil's entry belongs to, or null (none, or not built). */
const option_set_t *stencil_model_entry_set(const stencil_model_t *model, int32_t stencil,
                                            int32_t kind);

#endif
