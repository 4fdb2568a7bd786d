/*
 * The cluster view of result records. The caller knows one row per imported stencil; the engine
 * nests each cluster as one row of its own, on instance shapes that the grouping turned. The
 * engine's view of a caller's record is made in a private working copy, so that the caller's
 * presets survive any operation, failed or not; records the engine writes itself (the live best
 * result) are brought into the caller's view in place.
 */
#include "cluster_grouping.h"

#include <stdlib.h>
#include <string.h>

#include "orientation_key.h"
#include "polygon.h"
#include "qrv_interface.h"
#include "result_skeleton.h"

enum { CLUSTER_VIEW_OVERLAP_CHECK = 1 };

static void placement_unplaced(result_placement_t *p)
{
    memset(p, 0, sizeof(*p));
    p->x = QRV_NO_POSITION;
    p->y = QRV_NO_POSITION;
    p->unmarked = 1;
    p->mark = -1;
}

static void placement_unpositioned(result_placement_t *p)
{
    placement_unplaced(p);
    p->placed = 1;
}

static const import_cluster_t *cluster_at(const cluster_grouping_t *g, int32_t c)
{
    return &g->state->clusters[c];
}

static int32_t member_shape_count(const cluster_grouping_t *g, const cluster_member_t *m)
{
    return g->state->stencils[m->stencil_index].instances[m->instance_index].shape_count;
}

/* The cluster stencil's own instance shape, which carries the grouping's correction. */
static const import_instance_shape_t *cluster_shape(const cluster_grouping_t *g, int32_t c)
{
    return &g->state->stencils[g->plain_count + c].instances[0].shapes[0];
}

/* A record has the grouped import's rows when it holds a row per stencil, cluster ones included,
 * each with its placements in place. */
static int rows_usable(const cluster_grouping_t *g, const result_head_t *head)
{
    int32_t rows = g->plain_count + g->cluster_count;
    if (head->rows == NULL || head->row_count < rows)
        return 0;
    for (int32_t i = 0; i < rows; i++) {
        const result_row_t *row = &head->rows[i];
        if (row->count < 0 || row->count > row->capacity ||
            (row->count > 0 && row->placements == NULL))
            return 0;
    }
    return 1;
}

/* Every cluster member must still name an instance shape: the grouping checked it, this only
 * keeps a changed import from being read past its arrays. */
static int members_usable(const cluster_grouping_t *g)
{
    for (int32_t c = 0; c < g->cluster_count; c++) {
        const import_stencil_t *own = &g->state->stencils[g->plain_count + c];
        if (own->instance_count < 1 || own->instances[0].shape_count < 1)
            return 0;
        const import_cluster_t *cluster = cluster_at(g, c);
        for (int32_t m = 0; m < cluster->count; m++) {
            const cluster_member_t *member = &cluster->members[m];
            if (member->stencil_index < 0 || member->stencil_index >= g->plain_count)
                return 0;
            const import_stencil_t *stencil = &g->state->stencils[member->stencil_index];
            if (member->instance_index < 0 || member->instance_index >= stencil->instance_count)
                return 0;
            if (member->shape_index < 0 || member->shape_index >= member_shape_count(g, member))
                return 0;
        }
    }
    return 1;
}

/* The working copy: the caller's rows with their placements and the run request. */
static int view_copy(cluster_grouping_t *g, const result_t *source)
{
    if (!rows_usable(g, &source->head))
        return 0;
    if (g->view == NULL) {
        g->view = result_create(source->context_index);
        if (g->view == NULL)
            return 0;
    }
    result_t *view = g->view;
    result_head_clear(&view->head);
    result_head_t head = view->head;
    *view = *source;
    view->head = head;
    int32_t n = source->head.row_count;
    view->head.rows = (result_row_t *)calloc((size_t)n, sizeof(result_row_t));
    if (view->head.rows == NULL)
        return 0;
    view->head.row_count = n;
    view->head.row_limit = g->plain_count;
    view->head.length = source->head.length;
    view->head.efficiency = source->head.efficiency;
    view->head.pieces_to_place = source->head.pieces_to_place;
    view->head.pieces_placed = source->head.pieces_placed;
    for (int32_t i = 0; i < n; i++) {
        const result_row_t *from = &source->head.rows[i];
        result_row_t *to = &view->head.rows[i];
        to->index = from->index;
        to->chosen = from->chosen;
        if (from->count < 0 || from->count > from->capacity ||
            (from->count > 0 && from->placements == NULL))
            return 0;
        if (from->count > 0) {
            if (!result_row_reserve(to, from->count))
                return 0;
            memcpy(to->placements, from->placements,
                   (size_t)from->count * sizeof(result_placement_t));
        }
        to->count = from->count;
    }
    return 1;
}

/* What the fixed members of a cluster say about the cluster's own placement. */
typedef struct implied_placement_t {
    int32_t x, y;
    double angle, extra;
    int32_t flip_a, flip_b;
    int32_t unmarked, pinned;
    orientation_key_t key;
} implied_placement_t;

typedef struct member_census_t {
    int fixed, free, absent;
    int truly_fixed; /* some member was fixed, not only placed under the overlap check */
    implied_placement_t implied;
} member_census_t;

static implied_placement_t implied_from(const result_placement_t *p, const cluster_member_t *m)
{
    implied_placement_t implied;
    implied.x = p->x;
    implied.y = p->y;
    implied.angle = angle_wrap360(p->angle - m->angle_a);
    implied.extra = angle_wrap360(p->extra_angle - m->angle_b);
    implied.flip_a = (p->flip_a != 0) ^ (m->values_b[0] != 0);
    implied.flip_b = (p->flip_b != 0) ^ (m->values_b[1] != 0);
    implied.unmarked = p->unmarked != 0;
    implied.pinned = p->pinned != 0;
    implied.key =
        make_orientation_key(implied.flip_a, implied.flip_b,
                             round_half_away(angle_wrap360(implied.angle + implied.extra) * 10.0));
    return implied;
}

/* Examines one member's row in the working copy; 0 when the row contradicts the member. */
static int member_examine(cluster_grouping_t *g, int32_t code, result_t *view,
                          const cluster_member_t *m, member_census_t *census)
{
    result_row_t *row = &view->head.rows[m->stencil_index];
    if (row->chosen == -2) {
        census->absent = 1;
        return 1;
    }
    if (row->chosen == -1) {
        row->chosen = m->instance_index;
        if (!result_row_reset(row, member_shape_count(g, m)))
            return 0;
        placement_unplaced(&row->placements[m->shape_index]);
        census->free = 1;
        return 1;
    }
    if (row->chosen != m->instance_index || m->shape_index >= row->count)
        return 0;
    result_placement_t *p = &row->placements[m->shape_index];
    if (p->placed && (p->fixed || code == CLUSTER_VIEW_OVERLAP_CHECK)) {
        implied_placement_t implied = implied_from(p, m);
        if (!census->fixed) {
            census->implied = implied;
            census->fixed = 1;
        } else if (implied.key != census->implied.key ||
                   implied.unmarked != census->implied.unmarked ||
                   implied.pinned != census->implied.pinned) {
            return 0;
        }
        if (p->fixed)
            census->truly_fixed = 1;
    } else if (p->placed) {
        census->free = 1;
    } else {
        census->absent = 1;
    }
    placement_unplaced(p);
    return 1;
}

/*
 * Folds the members of cluster c into its row. A rigid cluster cannot be half placed: its
 * members are either all where a fixed member puts them, or all left to the nesting, or all left
 * out. A member placed but not fixed counts as fixed under the overlap check; the cluster's
 * placement is then fixed when any member was fixed (a fixed member stays fixed, and takes the
 * others with it), and not fixed when none was.
 */
static int cluster_collapse(cluster_grouping_t *g, int32_t code, result_t *view, int32_t c)
{
    const import_cluster_t *cluster = cluster_at(g, c);
    member_census_t census;
    memset(&census, 0, sizeof(census));
    for (int32_t m = 0; m < cluster->count; m++) {
        if (!member_examine(g, code, view, &cluster->members[m], &census))
            return 0;
    }
    if (census.fixed + census.free + census.absent != 1)
        return 0;
    result_row_t *row = &view->head.rows[g->plain_count + c];
    if (census.absent) {
        row->chosen = -2;
        return 1;
    }
    if (!result_row_reset(row, 1))
        return 0;
    row->chosen = 0;
    if (census.free)
        return 1;
    const implied_placement_t *implied = &census.implied;
    const import_instance_shape_t *own = cluster_shape(g, c);
    int32_t flip_a = implied->flip_a ^ (own->first_flip != 0);
    int32_t flip_b = implied->flip_b ^ (own->second_flip != 0);
    group_placement_t where;
    where.mode = 1; /* member 0 holds the implied position */
    where.x = implied->x;
    where.y = implied->y;
    where.angle = implied->angle - own->angle + implied->extra;
    if (group_outline_orient(g, c, flip_a, flip_b, &where) != QRV_OK)
        return 0;
    point_t corner = group_member_corner(g, g->order[0]);
    result_placement_t *p = &row->placements[0];
    p->placed = 1;
    p->fixed = census.truly_fixed ? 1 : 0;
    p->x = corner.x;
    p->y = corner.y;
    p->angle = angle_wrap360(implied->angle - own->angle);
    p->extra_angle = implied->extra;
    p->flip_a = flip_a;
    p->flip_b = flip_b;
    p->unmarked = implied->unmarked;
    p->pinned = implied->pinned;
    p->mark = -1;
    return 1;
}

static int row_all_unplaced(const result_row_t *row)
{
    for (int32_t k = 0; k < row->count; k++) {
        if (row->placements[k].placed)
            return 0;
    }
    return 1;
}

/* Adds (sign 1) or takes off (sign -1) the model's correction on every placement of the plain
 * rows that has a position the engine keeps. 0 when a row names an instance or shape that the
 * model does not know. */
static int corrections_apply(cluster_grouping_t *g, result_head_t *head, int sign, int with_unfixed)
{
    int ok = 1;
    for (int32_t i = 0; i < g->plain_count; i++) {
        result_row_t *row = &head->rows[i];
        if (row->chosen < 0)
            continue;
        for (int32_t k = 0; k < row->count; k++) {
            result_placement_t *p = &row->placements[k];
            if (!p->placed || !(p->fixed || with_unfixed))
                continue;
            double angle = 0.0;
            int32_t flip_a = 0, flip_b = 0;
            if (stencil_model_get_orientation(g->model, i, row->chosen, k, &angle, &flip_a,
                                              &flip_b) != 0) {
                ok = 0;
                continue;
            }
            p->angle = angle_wrap360(p->angle + sign * angle);
            p->flip_a = (p->flip_a != 0) ^ flip_a;
            p->flip_b = (p->flip_b != 0) ^ flip_b;
        }
    }
    return ok;
}

int32_t results_collapse_clusters(int32_t code, cluster_grouping_t *g, result_t *result)
{
    if (g == NULL || result == NULL)
        return 0;
    g->view_source = NULL;
    if (!cluster_grouping_active(g, g->state) || code == CLUSTER_VIEW_SUBSET)
        return 1;
    if (!members_usable(g) || !view_copy(g, result))
        return 0;
    result_t *view = g->view;
    for (int32_t c = 0; c < g->cluster_count; c++) {
        if (!cluster_collapse(g, code, view, c))
            return 0;
    }
    for (int32_t c = 0; c < g->cluster_count; c++) {
        const import_cluster_t *cluster = cluster_at(g, c);
        for (int32_t m = 0; m < cluster->count; m++) {
            result_row_t *row = &view->head.rows[cluster->members[m].stencil_index];
            if (row->chosen >= 0 && row_all_unplaced(row))
                row->chosen = -2;
        }
    }
    if (!corrections_apply(g, &view->head, -1, code == CLUSTER_VIEW_OVERLAP_CHECK))
        return 0;
    g->view_source = result;
    return 1;
}

result_t *results_engine_view(cluster_grouping_t *g, result_t *result)
{
    if (g != NULL && result != NULL && g->view_source == result && g->view != NULL)
        return g->view;
    return result;
}

void results_marks_return(cluster_grouping_t *g, result_t *result)
{
    if (g == NULL || result == NULL || g->view_source != result || g->view == NULL)
        return;
    const result_head_t *view = &g->view->head;
    result_head_t *head = &result->head;
    for (int32_t i = 0; i < g->plain_count && i < view->row_count && i < head->row_count; i++) {
        const result_row_t *from = &view->rows[i];
        result_row_t *to = &head->rows[i];
        if (from->chosen < 0 || from->chosen != to->chosen)
            continue;
        for (int32_t k = 0; k < from->count && k < to->count; k++)
            to->placements[k].unmarked = from->placements[k].unmarked;
    }
    for (int32_t c = 0; c < g->cluster_count && g->plain_count + c < view->row_count; c++) {
        const result_row_t *row = &view->rows[g->plain_count + c];
        if (row->chosen < 0 || row->count < 1 || !row->placements[0].placed)
            continue;
        const int32_t unmarked = row->placements[0].unmarked;
        const import_cluster_t *cluster = cluster_at(g, c);
        for (int32_t m = 0; m < cluster->count; m++) {
            const cluster_member_t *member = &cluster->members[m];
            if (member->stencil_index < 0 || member->stencil_index >= head->row_count)
                continue;
            result_row_t *to = &head->rows[member->stencil_index];
            if (to->chosen == member->instance_index && member->shape_index >= 0 &&
                member->shape_index < to->count)
                to->placements[member->shape_index].unmarked = unmarked;
        }
    }
}

/* ---- caller view ---- */

/* The row's first placed placement when every placed placement is fixed; else NULL. */
static const result_placement_t *placed_all_fixed(const result_row_t *row)
{
    const result_placement_t *first = NULL;
    if (row->chosen < 0)
        return NULL;
    for (int32_t k = 0; k < row->count; k++) {
        const result_placement_t *p = &row->placements[k];
        if (!p->placed)
            continue;
        if (!p->fixed)
            return NULL;
        if (first == NULL)
            first = p;
    }
    return first;
}

/* The member's placement made ready for its position: its row takes the member's instance. */
static int32_t member_row_ready(cluster_grouping_t *g, result_t *result, const cluster_member_t *m)
{
    result_row_t *row = &result->head.rows[m->stencil_index];
    if (row->chosen == m->instance_index && m->shape_index < row->count) {
        placement_unpositioned(&row->placements[m->shape_index]);
        return QRV_OK;
    }
    if (!result_row_reset(row, member_shape_count(g, m)))
        return QRV_OUT_OF_MEMORY;
    row->chosen = m->instance_index;
    return QRV_OK;
}

/* Spreads a placed cluster over its members: each member where the cluster's outlines put it,
 * in the orientation the caller gave it relative to the cluster. */
static int32_t cluster_expand(cluster_grouping_t *g, result_t *result, int32_t c)
{
    const import_cluster_t *cluster = cluster_at(g, c);
    result_row_t *row = &result->head.rows[g->plain_count + c];
    int placed = 0;
    for (int32_t k = 0; k < row->count && row->chosen >= 0; k++)
        placed = placed || row->placements[k].placed;
    if (row->chosen != -1 && !placed)
        return QRV_OK;
    for (int32_t m = 0; m < cluster->count; m++) {
        int32_t rc = member_row_ready(g, result, &cluster->members[m]);
        if (rc != QRV_OK)
            return rc;
    }
    const result_placement_t *found = placed_all_fixed(row);
    if (found == NULL)
        return QRV_OK;
    const result_placement_t cp = *found;
    group_placement_t where;
    where.mode = 0;
    where.x = cp.x;
    where.y = cp.y;
    where.angle = cp.angle + cp.extra_angle;
    int32_t rc = group_outline_orient(g, c, cp.flip_a, cp.flip_b, &where);
    if (rc != QRV_OK)
        return rc;
    const import_instance_shape_t *own = cluster_shape(g, c);
    for (int32_t m = 0; m < cluster->count; m++) {
        const cluster_member_t *member = &cluster->members[m];
        result_placement_t *p =
            &result->head.rows[member->stencil_index].placements[member->shape_index];
        point_t corner = group_member_corner(g, m);
        p->placed = 1;
        p->fixed = 1;
        p->x = corner.x;
        p->y = corner.y;
        p->angle = angle_wrap360(cp.angle + own->angle + member->angle_a);
        p->extra_angle = angle_wrap360(cp.extra_angle + member->angle_b);
        p->flip_a = (cp.flip_a != 0) ^ (own->first_flip != 0) ^ (member->values_b[0] != 0);
        p->flip_b = (cp.flip_b != 0) ^ (own->second_flip != 0) ^ (member->values_b[1] != 0);
        p->unmarked = cp.unmarked != 0;
        p->pinned = cp.pinned != 0;
        p->mark = -1;
    }
    row->chosen = -2;
    return QRV_OK;
}

/* Whether the caller counts its row i to place: free, or holding a placed placement in the
 * context's record, which stays in the caller's view. Without that record, every row that a
 * written record does not leave out. */
static int caller_row_to_place(const cluster_grouping_t *g, const result_head_t *written, int32_t i)
{
    if (g->caller_record == NULL)
        return written->rows[i].chosen != -2;
    const result_head_t *caller = &g->caller_record->head;
    return caller->rows != NULL && i < caller->row_count && result_row_to_place(&caller->rows[i]);
}

int32_t results_caller_rows_to_place(const cluster_grouping_t *g, const import_state_t *state)
{
    if (!cluster_grouping_active(g, state) || g->caller_record == NULL)
        return -1;
    int32_t count = 0;
    for (int32_t i = 0; i < g->plain_count; i++)
        count += caller_row_to_place(g, NULL, i);
    return count;
}

/* Both counts of a record in the caller's view, from the caller's own rows: a member row counts
 * once however many of its shapes were laid (a free member's row lays its other shapes as a row
 * of its own), and only a row the caller counts to place counts placed. */
static void caller_counts(const cluster_grouping_t *g, result_head_t *head)
{
    int32_t to_place = 0, placed = 0;
    for (int32_t i = 0; i < g->plain_count; i++) {
        if (!caller_row_to_place(g, head, i))
            continue;
        to_place++;
        placed += head->rows[i].chosen >= 0 && result_row_to_place(&head->rows[i]);
    }
    head->pieces_to_place = to_place;
    head->pieces_placed = placed;
}

int32_t results_expand_clusters(cluster_grouping_t *g, result_t *result, clib_int_array_t *ids)
{
    if (g == NULL || result == NULL)
        return QRV_INVALID_ARGUMENT;
    if (!cluster_grouping_active(g, g->state))
        return QRV_OK;
    int32_t rc = QRV_OK;
    if (result == g->view_source || result == g->caller_record) {
        /* The operation worked on the working copy; the caller's rows were never changed. */
        g->view_source = NULL;
    } else {
        if (!members_usable(g) || !rows_usable(g, &result->head))
            return QRV_INVALID_ARGUMENT;
        /* The members' placements below are written in the caller's view directly, so the
         * corrections go back on first, on what the engine placed. */
        if (!corrections_apply(g, &result->head, 1, 0))
            rc = QRV_INVALID_ARGUMENT;
        for (int32_t c = 0; c < g->cluster_count; c++) {
            int32_t expanded = cluster_expand(g, result, c);
            if (expanded != QRV_OK)
                return expanded;
        }
        caller_counts(g, &result->head);
    }
    if (ids != NULL) {
        int32_t expanded = group_ids_expand(g, ids);
        if (expanded != QRV_OK)
            return expanded;
    }
    return rc;
}

int32_t group_ids_expand(cluster_grouping_t *g, clib_int_array_t *ids)
{
    if (g == NULL || ids == NULL || ids->count <= 0 || ids->items == NULL ||
        !cluster_grouping_active(g, g->state))
        return QRV_OK;
    int64_t needed = 0;
    for (int32_t i = 0; i < ids->count; i++) {
        int32_t c = ids->items[i] - g->plain_count;
        needed +=
            ids->items[i] >= g->plain_count && c < g->cluster_count ? cluster_at(g, c)->count : 1;
    }
    if (needed > INT32_MAX)
        return QRV_OUT_OF_MEMORY;
    int32_t *expanded = (int32_t *)malloc((size_t)(needed > 0 ? needed : 1) * sizeof(int32_t));
    if (expanded == NULL)
        return QRV_OUT_OF_MEMORY;
    int32_t n = 0;
    for (int32_t i = 0; i < ids->count; i++) {
        int32_t id = ids->items[i], c = id - g->plain_count;
        if (id < g->plain_count || c >= g->cluster_count) {
            expanded[n++] = id;
            continue;
        }
        const import_cluster_t *cluster = cluster_at(g, c);
        for (int32_t m = 0; m < cluster->count; m++)
            expanded[n++] = cluster->members[m].stencil_index;
    }
    free(ids->items);
    ids->items = expanded;
    ids->count = n;
    ids->capacity = (int32_t)(needed > 0 ? needed : 1);
    return QRV_OK;
}
