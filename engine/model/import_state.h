/*
 * The import state: everything a caller describes between begin_import and end_import,
 * stored unchanged but for the conversions to engine units, and the latched import error.
 */
#ifndef QRV_IMPORT_STATE_H
#define QRV_IMPORT_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "geometry_core.h"

/* Shape kinds of add_geometric_shape_*. */
enum { SHAPE_KIND_CLOSED = 0, SHAPE_KIND_OPEN = 1, SHAPE_KIND_POINTS = 2 };

/* The downstream records count points in 16 bits. */
#define IMPORT_MAX_SHAPE_POINTS 32767
#define IMPORT_MAX_INSTANCES 254
#define IMPORT_MAX_INSTANCE_SHAPES 65534
#define IMPORT_FABRIC_TYPE_COUNT 7
#define IMPORT_BUILTIN_GROUP_COUNT 9
#define IMPORT_LIMIT_MAX 1499999999u

typedef struct geometric_shape_t {
    int32_t kind;
    point_t *points;
    int32_t count;
} geometric_shape_t;

/* Seventeen words; words 1-12 form the modifier the model applies to the shape. */
typedef struct geometric_construction_t {
    int32_t shape_id;
    int32_t dx, dy;
    int32_t angle; /* tenths of a degree */
    int32_t first_flip, second_flip;
    int32_t grow_x, grow_y;
    int32_t offset_distance;
    int32_t scale_x, scale_y;     /* per mille */
    int32_t stretch_x, stretch_y; /* per mille when positive, else an absolute amount */
    int32_t x_repeat, y_repeat;
    int32_t first; /* 1 on an instance shape's outline and on every fabric construction */
    int32_t leather_quality;
} geometric_construction_t;

typedef struct import_instance_shape_t {
    uint16_t first_flags;  /* flag0 | flag1 << 4 | flag2 << 8 */
    uint16_t second_flags;
    point_t offsets[3];
    double angle;
    int32_t first_flip, second_flip;
    int32_t layer;
    geometric_construction_t *constructions;
    int32_t construction_count;
} import_instance_shape_t;

typedef struct import_instance_t {
    import_instance_shape_t *shapes;
    int32_t shape_count;
    int32_t reserved_0;
    int32_t *group_ids;
    int32_t group_count;
    float tilt_clockwise;
    float tilt_counter_clockwise;
    int32_t reserved_1;
} import_instance_t;

typedef struct import_stencil_t {
    int32_t words[3]; /* the first is the stencil's group word */
    import_instance_t *instances;
    int32_t instance_count;
} import_stencil_t;

typedef struct import_fabric_t {
    geometric_construction_t *constructions;
    int32_t construction_count;
    int32_t type;
    int32_t layer;
} import_fabric_t;

enum {
    GROUP_KIND_ROTATION = 0,
    GROUP_KIND_ROTATION_STEP = 1,
    GROUP_KIND_FIRST_FLIP = 2,
    GROUP_KIND_SECOND_FLIP = 3,
    GROUP_KIND_MATCHING = 4,
    GROUP_KIND_SECTION = 5
};

typedef struct import_group_t {
    int32_t kind;
    int32_t shared;
    int32_t value;
    int32_t *data; /* kinds 1 ({step, range}) and 5 ({n, ids...}) */
} import_group_t;

typedef struct cluster_member_t {
    int32_t stencil_index;
    int32_t instance_index;
    int32_t shape_index;
    int32_t reserved[2];
    int32_t values_a[2];
    double angle_a;
    int32_t values_b[2];
    double angle_b;
    int32_t tail[3];
} cluster_member_t;

typedef struct import_cluster_t {
    cluster_member_t *members;
    int32_t count;
    int32_t declared;
} import_cluster_t;

typedef struct import_state_t {
    geometric_shape_t *shapes;
    int32_t shape_count, shape_capacity;

    import_fabric_t *fabrics;
    int32_t fabric_count;

    int32_t main_fabric_word; /* cleared by set_main_fabric, written to the dump */
    int32_t marker_width;
    int32_t marker_length;
    int32_t fabric_limit_1;
    int32_t fabric_limit_2;

    import_stencil_t *stencils;
    int32_t stencil_count, stencil_capacity;

    import_group_t *groups;
    int32_t group_count, group_capacity;

    char ***formula_rows; /* formula_rows[a][b]: owned text, or NULL */
    int32_t formula_id_count, formula_row_count, formula_id_count_2, formula_column_count;

    import_cluster_t *clusters;
    int32_t cluster_count, cluster_capacity;

    int32_t base_distance;
    int32_t overlap_values[6]; /* convex 0, concave 0, convex 1, concave 1, convex 2, concave 2 */
    int32_t buffer_tuning;
    int32_t reserved[3];
    int32_t option_a, option_b, option_c;
    int32_t tilt_attribute;
    int32_t free_rotation_level;
    int32_t angle_option_mode;
    double first_angle, second_angle;

    int32_t fabric_capacity;

    /* cursors: -1 when none */
    int32_t current_stencil, declared_instances;
    int32_t current_instance, declared_instance_shapes;
    int32_t current_instance_shape, declared_constructions;
    int32_t current_fabric, declared_fabric_constructions;
    int32_t current_cluster;

    int32_t import_open;
    int32_t import_closed;
    int32_t latched;     /* an import operation failed: every import call answers 1 */
    int32_t error_index; /* index into the error texts, chosen by validation */
    /* The text of an error that names what it refuses (IMPORT_ERROR_TANGLED), or of a
     * preparation that failed (error index 0); empty for the others, whose texts are the
     * engine's table. */
    char error_text[320];
    uint32_t check_level;
    uint32_t dump_flag;
    int32_t context_index;
} import_state_t;

/* Convex and concave values of level k in overlap_values. */
#define IMPORT_CONVEX(k) (2 * (k))
#define IMPORT_CONCAVE(k) (2 * (k) + 1)

/* Allocates a zeroed import state with check level 1; NULL when out of memory. */
import_state_t *import_state_create(int32_t context_index);
/* Frees every array and owned element and zero-fills the record, keeping the check level,
 * the dump flag and the context index. */
void import_state_clear(import_state_t *state);
void import_state_free(import_state_t *state);

/*
 * The import's matrix of formula texts, formula_rows[p][q] being the text of a piece of
 * formula id p against one of id q (NULL: no formula).
 *
 * formula_matrix_alloc frees any earlier matrix and makes n rows of n null texts; a row that
 * cannot be allocated stays NULL and the filling stops, which formula_matrix_complete then
 * reports. formula_matrix_complete answers 1 when every row exists (an empty matrix with
 * counts 0 included). formula_matrix_grow gives the matrix r + 1 rows when it has fewer than
 * r, and every row c + 1 columns when it has fewer than c, new entries NULL; 0 when out of
 * memory (rows that could not be made stay NULL). formula_matrix_free frees every text, row
 * and the row array, and zeroes the counts.
 */
void formula_matrix_alloc(import_state_t *state, int32_t n);
int formula_matrix_complete(const import_state_t *state);
int formula_matrix_grow(import_state_t *state, int32_t rows, int32_t columns);
void formula_matrix_free(import_state_t *state);

/*
 * Makes room for one more item in an import array that is full: the capacity becomes the
 * next multiple of a step above it (the first allocation is one step), the step growing with
 * the count (16 below 1024 items ... 512 from 16384; clusters 4 ... 128); new items are
 * zero-filled. A failed allocation keeps the old block and answers 0.
 */
int import_array_grow(void **items, int32_t *capacity, int32_t count, size_t item_size,
                      int cluster_steps);

/* Sets the capacity to exactly n items (new ones zeroed) when it is below n. 0 when the
 * allocation failed (the old block is kept). */
int import_array_reserve(void **items, int32_t *capacity, int32_t n, size_t item_size);

#endif
