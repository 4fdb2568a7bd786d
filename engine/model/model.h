/*
 * The problem model: the engine's geometric picture of one import. Every imported shape becomes
 * a clean contour record per role it is used in (stencil construction or fabric construction),
 * shapes that are the same outline within the overlap tolerance share one record, and three
 * border polygons fence the marker.
 *
 * The engine creates one model at initialisation; every end of import resets it and builds it
 * again from the import state. Between two ends of import the records, the rows and the index
 * stay fixed.
 */
#ifndef QRV_MODEL_H
#define QRV_MODEL_H

#include <stdint.h>

#include "engine_params.h"
#include "geometry_core.h"
#include "import_state.h"
#include "shape_index.h"
#include "clib_pool.h"
#include "worker.h"

struct formula_table_t;
struct shape_variant_t;
struct variant_builder_t;
struct model_prepare_hooks_t;

/* Roles of a contour record: a shape used by a stencil's construction, by a fabric's, and a
 * third that the import never asks for. */
#define MODEL_ROLE_COUNT 3
#define MODEL_ROLE_NONE (-1)

/* Answer of the equality searches when an edge table could not be allocated. */
#define MODEL_NO_MEMORY (-2)

/* Flag bytes of the contour records. */
#define MODEL_CONTOUR_VARIANT 1
#define MODEL_CONTOUR_USED 2
#define MODEL_CONTOUR_RECEIVES 4
#define MODEL_CONTOUR_INNER 8

/* Points of the work contour and the point buffer. */
#define MODEL_WORK_POINTS 256

/* Border strips reach this far beyond the marker, and the lower strip this far along it. */
#define MODEL_BORDER_MARGIN 10000000
#define MODEL_BORDER_LENGTH 1600000000

/* One imported shape: its contour record and its offset per role. dx, dy go from the centre of
 * the record's box to the centre of this shape's box; each role keeps its own pair, since a
 * shape may merge with another record in each role. Every value is -1 for a role the shape is
 * not used in. */
typedef struct shape_row_t {
    int32_t contour[MODEL_ROLE_COUNT];
    int32_t dx[MODEL_ROLE_COUNT];
    int32_t dy[MODEL_ROLE_COUNT];
} shape_row_t;

/* An edge of a contour record for the tolerant equality test; edge i runs from vertex i - 1
 * (the last vertex for i = 0) to vertex i. The deltas are 64-bit: an edge between two 32-bit
 * coordinates may not fit 32. */
typedef struct model_edge_t {
    const point_t *start; /* into the record's outline */
    int64_t dx, dy;       /* end minus start */
    int32_t min_x, min_y, max_x, max_y;
    double reach; /* d x length: the cross-product bound of a point within d of the line */
} model_edge_t;

typedef struct model_contour_t {
    int32_t variant; /* shape variant, once assigned */
    int32_t kind;    /* 0 closed, anything else an open polyline */
    polygon_t outline;
    shape_metrics_t measures;
    int32_t role; /* 0..2, or MODEL_ROLE_NONE while not registered */
    model_edge_t *edges;
    int32_t edge_capacity; /* a multiple of 4 */
    int32_t edges_built;
} model_contour_t;

typedef struct model_relation_t {
    int32_t a;
    int32_t b;
    int32_t distance; /* offset distance */
    uint32_t key;     /* orientation key from a to b */
} model_relation_t;

/* Strips that fence the marker: below it, before its start, above it. */
enum { MODEL_BORDER_BELOW = 0, MODEL_BORDER_BEFORE = 1, MODEL_BORDER_ABOVE = 2 };

/*
 * What the model asks of the modules built on it: the stencil set, which knows the shapes its
 * pieces need and its smallest piece, and the piece-pair cache, whose rows follow the variants.
 * The engine installs them where it links the model to both, with its link record as `context`.
 * A model without them stands alone: nothing is marked or rescanned, the cache has no rows, and
 * every pocket is large enough to try.
 */
typedef struct model_hooks_t {
    /* The stencil set marks its fabric items, instance constructions and turned instance shapes
     * (model_mark_needed_shapes and model_mark_needed_shapes_turned). */
    void (*mark_shapes)(struct model_t *model, void *context);
    /* The stencil set rescans its pieces once the outlines exist. */
    void (*rescan_pieces)(struct model_t *model, void *context);
    /* Area of the stencil set's smallest piece (0 when none is known). */
    int64_t (*smallest_piece_area)(const struct model_t *model, void *context);
    /* Rows of the piece-pair cache, its resize (1, or 0 out of memory), and the release of the
     * rows the variants hold before they are made anew. */
    int32_t (*pair_cache_rows)(struct model_t *model, void *context);
    int (*resize_pair_cache)(struct model_t *model, int32_t rows, void *context);
    void (*clear_pair_cache)(struct model_t *model, void *context);
} model_hooks_t;

typedef struct model_t {
    shape_row_t *rows;
    int32_t row_count, row_capacity;

    shape_index_t index;

    model_contour_t *contours;
    int32_t contour_count, contour_capacity;
    uint8_t *contour_flags; /* MODEL_CONTOUR_* per record */
    int32_t flag_capacity;

    model_relation_t *relations;
    int32_t relation_count, relation_capacity;

    int32_t used_marks, receiving_marks;
    int32_t preparation_start; /* first record whose flag byte an incremental preparation clears */

    struct shape_variant_t *variants;
    int32_t variant_count, variant_capacity;

    polygon_t border[3];
    edge_ring_t border_rings[3];

    polygon_t work_contour;
    point_t *work_points; /* MODEL_WORK_POINTS */

    worker_t main_worker;
    model_job_list_t *current_jobs; /* what the data requests queue into */

    /* Preparation pool: the main worker is its master task, one worker per pool thread. */
    clib_pool_t pool;
    worker_t *pool_workers; /* none until the preparation pool exists */
    int32_t pool_worker_count;
    clib_pool_task_t **pool_tasks; /* the pool workers as tasks */
    model_job_list_t jobs; /* the model's own list, used with pool threads */
    job_claims_t claims;   /* a batch the workers of a round take job by job */
    int32_t pool_running;  /* 1 from a successful start to prep_threads_wait */

    int (*prepare_outlines)(struct model_t *model, int32_t first);
    int (*prepare_decompositions)(struct model_t *model, int32_t first);
    void (*run_data_jobs)(struct model_t *model);

    struct variant_builder_t *variant_builder;
    const struct model_prepare_hooks_t *prepare_hooks; /* null: through `hooks` */

    model_tuning_t *tuning; /* owned; linked into the engine's parameter set */
    tilt_params_t *tilt;
    option_flags_t *options;

    /* Links, set by the engine after creation. */
    import_state_t *import_state;
    const model_hooks_t *hooks; /* null: no stencil set or piece-pair cache is linked */
    void *hooks_context;
    struct formula_table_t *formulas;
    const overlap_parameters_t *overlap; /* null: the default tolerances */
    const marker_params_t *marker;       /* null: the marker width of the import state */
} model_t;

/* Allocates the model with its border polygons, work contour and buffer, main worker and
 * parameter blocks. Returns null when out of memory. The links are null. */
model_t *model_create(void);

/* model_reset, then frees everything the model owns and the model; null is accepted. */
void model_free(model_t *model);

/* Frees the rows, the contour records, the flag bytes and the relations, empties the index and
 * sets every count to 0. The capacities go back to 0 as well. */
void model_reset(model_t *model);

/* Calls visit with the shape id of every construction of every instance shape of every stencil,
 * in import order; ids are passed as imported, unchecked. */
typedef void (*stencil_shape_visit_t)(int32_t shape_id, void *context);
void import_visit_stencil_shapes(const import_state_t *state, stencil_shape_visit_t visit,
                                 void *context);

/* Builds the rows, the contour records and the index from the linked import state, and reads
 * "config.cfg" into the workers' pocket finders. Call after model_reset. Returns QRV_OK,
 * QRV_OUT_OF_MEMORY, or QRV_WRONG_STATE without an import state. */
int32_t model_build(model_t *model);

/* The first contour record, from index 0, equal to record (tolerances of the overlap
 * parameters); -1 when none, MODEL_NO_MEMORY when an edge table could not be made. */
int32_t model_find_equal_contour(model_t *model, model_contour_t *record);

/* 1 when a and b are the same outline within d, 0 when not, MODEL_NO_MEMORY when an edge table
 * could not be made. closed_tolerance and open_tolerance bound a vertex-by-vertex match of
 * contours with the same point count; contours that fail it are compared edge by edge (closed
 * ones only). Builds the edge tables of both records when they have none. */
int model_contours_equal(model_contour_t *a, model_contour_t *b, int32_t d,
                         int32_t closed_tolerance, int32_t open_tolerance);

/* Builds the edge table of a closed record for the equality test with distance d, as
 * model_contours_equal does when it first needs it; built beforehand (on another thread), it
 * leaves the comparison less to do. 1, or 0 when it could not be made (it is then made when first
 * needed); an open record needs none. */
int model_contour_edges_prepare(model_contour_t *record, int32_t d);

/* The three tolerances of the equality test from the overlap parameters (defaults when null):
 * d, round(sqrt(d^2 / 2)) and round(sqrt(d^2 / 8)). */
void model_equality_tolerances(const overlap_parameters_t *overlap, int32_t *d,
                               int32_t *closed_tolerance, int32_t *open_tolerance);

/* Appends a relation, growing the list by the relation step. Returns QRV_OK or
 * QRV_OUT_OF_MEMORY. */
int32_t model_relation_append(model_t *model, int32_t a, int32_t b, int32_t distance, uint32_t key);

/* Capacity steps: the record array grows by model_contour_step(count), the relation list by
 * model_relation_step(count), each to the next multiple of the step above its capacity. */
int32_t model_contour_step(int32_t count);
int32_t model_relation_step(int32_t count);

/* The model's work contour filled with the n points; a closed contour (kind 0) is cleaned as
 * every imported closed shape is (see import_contour_clean). Returns the work contour, or null
 * when the storage could not grow or n is negative. */
polygon_t *import_contour_from_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                          model_t *model, int32_t kind);
polygon_t *import_contour_from_points(const int32_t *points, int32_t n, model_t *model,
                                      int32_t kind);

/* The rest of the forms above for a work contour filled by other means: null when loading
 * failed (loaded 0), else the work contour cleaned for kind. */
polygon_t *import_work_contour_cleaned(model_t *model, int loaded, int32_t kind);

/* The clean-up of an imported contour, shared by every import form. A closed contour loses its
 * duplicate and collinear vertices and is made clockwise; one that has no area at all is
 * emptied (count 0), so that the import refuses it. Other kinds keep their points. */
void import_contour_clean(polygon_t *contour, vertex_filter_t *filter, int32_t kind);

/* Builds the three border strips from the marker width and their edge rings. Returns QRV_OK
 * or QRV_OUT_OF_MEMORY (a ring could not be made; the previous ring is then gone). */
int32_t build_marker_border_polygons(model_t *model);

#endif
