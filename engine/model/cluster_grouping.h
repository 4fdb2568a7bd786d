/*
 * Post-import grouping of clusters. A cluster binds instance shapes of several stencils into one
 * rigid piece. At the end of an import that has clusters, every cluster becomes one extra stencil
 * of the import (its members' outlines already turned and moved into the cluster's frame), gets a
 * combination formula against every other formula id, and the rotation and flip rules of all
 * pieces are reconciled with the stencil model, after which the import's groups are rewritten.
 *
 * While the grouping is done, the result records a caller sees hold one row per imported stencil
 * whereas the engine nests every cluster as a row of its own: the cluster view translates between
 * the two (results_collapse_clusters, results_expand_clusters).
 *
 * One object per engine context, used by the thread that ends the import and calls the result
 * operations.
 */
#ifndef QRV_CLUSTER_GROUPING_H
#define QRV_CLUSTER_GROUPING_H

#include <stdint.h>

#include "clib_int_array.h"
#include "clib_string.h"
#include "formula.h"
#include "import_state.h"
#include "result.h"
#include "stencil_model.h"

/* One outline of a member: a construction's contour turned and moved into the cluster's frame,
 * and the geometric shape of the import made from it (-1 until it is added). */
typedef struct group_outline_t {
    int32_t shape_id;
    polygon_t contour;
} group_outline_t;

typedef struct group_member_outlines_t {
    group_outline_t *items;
    int32_t count;
    int32_t capacity;
    int32_t member_index; /* position in the cluster */
    int32_t formula_id;   /* of the member's instance shape */
} group_member_outlines_t;

/* The formula id shared by every cluster made of members with these formula ids and outline
 * counts (in formula-id order). */
typedef struct formula_group_t {
    clib_int_array_t formula_ids;
    clib_int_array_t outline_counts;
    int32_t formula_id;
} formula_group_t;

typedef struct cluster_grouping_t {
    const import_cluster_t *current_cluster;
    int32_t current_cluster_index;

    /* Member outlines of the current cluster, in member order; `order` lists the member
     * positions sorted by formula id (ties in member order). */
    group_member_outlines_t *members;
    int32_t member_count, member_capacity;
    int32_t *order;
    int32_t order_capacity;

    clib_int_array_pair_t key; /* formula ids and outline counts, in formula-id order */
    int32_t key_formula_id;
    int32_t outline_total;

    int32_t done; /* a completed grouping: the model's corrections apply */

    formula_group_t *formula_groups;
    int32_t formula_group_count, formula_group_capacity;

    formula_table_t parser;
    clib_string_t combined;
    clib_string_t printed;

    clib_int_array_t id_map;      /* old group id -> new id, -1 for dropped and built-in ones */
    clib_int_array_t scratch_ids; /* an instance's group ids while they are rewritten */

    int32_t largest_second_word;
    int32_t largest_group_word;

    stencil_model_t *model;

    /* The import grouped last and its shape: plain stencils first, one stencil per cluster
     * after them. */
    import_state_t *state;
    int32_t plain_count;
    int32_t cluster_count;

    /* The context's result record, which holds the caller's view: the cluster view never
     * writes it. The engine's view of it (or of another caller-written record) is the working
     * copy made by results_collapse_clusters. */
    const result_t *caller_record;
    result_t *view;
    const result_t *view_source;
} cluster_grouping_t;

/* Prepares a zero-filled object: a new empty stencil model and the formula parser. 1 on
 * success, 0 when out of memory (cluster_grouping_release then frees what was made). */
int cluster_grouping_init(cluster_grouping_t *grouping);

/* Frees everything the object holds and leaves it zero-filled. */
void cluster_grouping_release(cluster_grouping_t *grouping);

/* Allocates and prepares an object; NULL when out of memory. */
cluster_grouping_t *cluster_grouping_create(void);

/* Releases an object made by cluster_grouping_create. A null object is ignored. */
void cluster_grouping_free(cluster_grouping_t *grouping);

/*
 * Drops what the last grouping made: formula group records, the done flag, the view, the member
 * outlines; the stencil model is replaced by a new empty one. 1 on success, 0 when the new model
 * could not be made (the object is then not usable until a later reset succeeds).
 */
int cluster_grouping_reset(cluster_grouping_t *grouping);

/*
 * Groups the clusters of a validated import (formula ids and the formula matrix already made).
 * Without clusters: the object is reset and 0 is returned, the import untouched. Otherwise the
 * cluster stencils are appended to the import, the formula matrix is extended, the stencil model
 * is filled and built, the groups and every instance's group ids are rewritten and every
 * instance shape gets the model's correction. 0 and the done flag on success; 2 out of memory;
 * 3 for a cluster that does not fit the pieces' rules, a cluster without members, a member that
 * names no instance shape, an instance naming a group that does not exist, or a formula text that
 * does not parse. A failure leaves the import half rewritten: the caller refuses the import.
 * `caller_record` is the context's result record (may be NULL), which the cluster view leaves
 * in the caller's view.
 */
int32_t cluster_grouping_run(cluster_grouping_t *grouping, import_state_t *state,
                             const result_t *caller_record);

/* 1 when the grouping of `state` is done, the import was closed without error and it still has
 * the shape it grouped. */
int cluster_grouping_active(const cluster_grouping_t *grouping, const import_state_t *state);

/*
 * Builds the member outlines of cluster `cluster` of the grouped import (or, during the run, of
 * the import being grouped): each member's constructions made into contours (mirror and turn
 * about their box middle, then their move), turned by the member's orientation (its instance
 * shape's own orientation composed with the member's flips and angles; once done, without the
 * model's correction) about the origin, and moved so that the box corner of its first outline
 * lies at the member's position. 0, 2 out of memory, 3 for a member that names no instance shape
 * or a construction without a valid shape.
 */
int32_t group_outline_build(cluster_grouping_t *grouping, int32_t cluster);

/* Where and how a whole cluster is to lie: mode 0 anchors the first member in formula-id order,
 * any other mode member 0; x, y the anchor's first outline's box corner; angle in degrees. */
typedef struct group_placement_t {
    int32_t mode;
    int32_t x, y;
    double angle;
} group_placement_t;

/*
 * Builds the outlines of the cluster, then turns the whole cluster by (flip a, flip b, angle)
 * about the origin (once done, the cluster stencil's own correction composed in) and moves it
 * so that the anchor's first outline's box corner lies at (x, y). Result codes as
 * group_outline_build.
 */
int32_t group_outline_orient(cluster_grouping_t *grouping, int32_t cluster, int32_t flip_a,
                             int32_t flip_b, const group_placement_t *placement);

/* The box corner of member position m's first outline after a build; (0, 0) when it has none. */
point_t group_member_corner(const cluster_grouping_t *grouping, int32_t member);

/*
 * Extends the import's formula matrix by one id per formula group record: every pair involving
 * a new id gets the AND of its member pairs' texts, each with its contour numbers shifted past
 * the outlines of the earlier members on its side. 0, 2 out of memory, 3 without any record or
 * for a member text that does not parse or whose shifted numbers would overflow.
 */
int32_t formula_matrix_extend(cluster_grouping_t *grouping, import_state_t *state);

/* ---- the cluster view of result records ---- */

/* Operation code that never needs the engine's view (the piece subset). */
#define CLUSTER_VIEW_SUBSET 9

/*
 * Makes the engine's view of a caller's result record before an operation with that code: the
 * members' rows folded into their cluster's row and the model's corrections taken off. The view
 * is a private working copy (results_engine_view); the caller's record is not written, so that
 * it reads back as the caller wrote it whatever the operation does. 1 when the view is ready (or
 * not needed: no active grouping, code 9); 0 when the members' placements are inconsistent, the
 * record does not have the grouped import's rows, or out of memory: the operation then fails.
 */
int32_t results_collapse_clusters(int32_t code, cluster_grouping_t *grouping, result_t *result);

/* The record an operation on `result` works on: the working copy made from it by the last
 * successful collapse, else the record itself. The copy stays valid until the next collapse,
 * reset or release. */
result_t *results_engine_view(cluster_grouping_t *grouping, result_t *result);

/*
 * Hands the overlap marks that an operation set in the working copy of `result` (made by the
 * last collapse) back to the caller's record: each plain row's placements take their `unmarked`
 * flags, and every member of a placed cluster takes its cluster's. Nothing else of the record
 * is written; without a working copy of `result` nothing is done.
 */
void results_marks_return(cluster_grouping_t *grouping, result_t *result);

/*
 * Brings a record back into the caller's view after an operation, a best update or a run. The
 * record of the last collapse and the context's result record are in the caller's view already
 * (the collapse never writes them): nothing is translated and the working copy is handed back.
 * Any other record, written by the engine, is translated in place: placed
 * cluster rows spread over their members' rows, the model's corrections added back, and
 * pieces_to_place and pieces_placed recounted from the caller's rows. When `ids` is given,
 * cluster row ids in it become their members' stencil indices (group_ids_expand). 0, 2 out of
 * memory (the record is then partly translated), 3 for a record without the grouped import's
 * rows.
 */
int32_t results_expand_clusters(cluster_grouping_t *grouping, result_t *result,
                                clib_int_array_t *ids);

/* The rows the caller counts to place (its own rows, free or holding a placed placement, read
 * from the context's result record), or -1 when the grouping of `state` is not active or has no
 * such record. */
int32_t results_caller_rows_to_place(const cluster_grouping_t *grouping,
                                     const import_state_t *state);

/* Replaces in place every cluster row id (an id at or past the plain stencil count) by the
 * stencil indices of its members, in member order. 0, or 2 out of memory (the list unchanged). */
int32_t group_ids_expand(cluster_grouping_t *grouping, clib_int_array_t *ids);

#endif
