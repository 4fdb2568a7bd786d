/* Import validation: end_import's first step after the dump. */
#include "import_validate.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clib_int_array.h"
#include "clib_string.h"
#include "cluster_grouping.h"
#include "failure_note.h"
#include "polygon.h"
#include "segment_predicates.h"

/* Gives up spare capacity; a block that cannot be shrunk is simply kept. */
static void array_cut(void **items, int32_t *capacity, int32_t count, size_t item_size)
{
    if (*items == NULL || *capacity <= count)
        return;
    if (count <= 0) {
        free(*items);
        *items = NULL;
        *capacity = 0;
        return;
    }
    void *cut = realloc(*items, (size_t)count * item_size);
    if (cut == NULL)
        return;
    *items = cut;
    *capacity = count;
}

static void import_arrays_cut(import_state_t *s)
{
    array_cut((void **)&s->shapes, &s->shape_capacity, s->shape_count, sizeof(*s->shapes));
    array_cut((void **)&s->stencils, &s->stencil_capacity, s->stencil_count, sizeof(*s->stencils));
    array_cut((void **)&s->groups, &s->group_capacity, s->group_count, sizeof(*s->groups));
    array_cut((void **)&s->fabrics, &s->fabric_capacity, s->fabric_count, sizeof(*s->fabrics));
    if (s->cluster_count == 0)
        array_cut((void **)&s->clusters, &s->cluster_capacity, 0, sizeof(*s->clusters));
}

static int shape_id_valid(const import_state_t *s, int32_t shape_id)
{
    return shape_id >= 0 && shape_id < s->shape_count;
}

/* Every construction of a fabric tiles with the same repeat, so the first one sets it. */
static int32_t check_fabric(const import_state_t *s, const import_fabric_t *fabric)
{
    if (fabric->construction_count < 1)
        return IMPORT_ERROR_FABRIC_EMPTY;
    if (fabric->layer != -1)
        return IMPORT_ERROR_FABRIC_LAYER;
    const geometric_construction_t *first = &fabric->constructions[0];
    if (!shape_id_valid(s, first->shape_id))
        return IMPORT_ERROR_FABRIC_SHAPE;
    for (int32_t k = 1; k < fabric->construction_count; k++) {
        const geometric_construction_t *c = &fabric->constructions[k];
        if (c->x_repeat != first->x_repeat || c->y_repeat != first->y_repeat)
            return IMPORT_ERROR_FABRIC_REPEAT;
        if (!shape_id_valid(s, c->shape_id))
            return IMPORT_ERROR_FABRIC_SHAPE;
    }
    return IMPORT_ERROR_NONE;
}

static int32_t check_instance(const import_state_t *s, const import_instance_t *instance)
{
    if (instance->shape_count < 1)
        return IMPORT_ERROR_INSTANCE_EMPTY;
    for (int32_t k = 0; k < instance->shape_count; k++) {
        const import_instance_shape_t *shape = &instance->shapes[k];
        if (shape->construction_count < 1)
            return IMPORT_ERROR_INSTANCE_SHAPE_EMPTY;
        if (shape->layer != -1)
            return IMPORT_ERROR_INSTANCE_SHAPE_LAYER;
        for (int32_t c = 0; c < shape->construction_count; c++) {
            if (!shape_id_valid(s, shape->constructions[c].shape_id))
                return IMPORT_ERROR_INSTANCE_SHAPE_SHAPE;
            if (shape->constructions[c].leather_quality != -1)
                return IMPORT_ERROR_LEATHER_QUALITY;
        }
    }
    for (int32_t g = 0; g < instance->group_count; g++) {
        if (instance->group_ids[g] < 0 || instance->group_ids[g] >= s->group_count)
            return IMPORT_ERROR_GROUP;
    }
    return IMPORT_ERROR_NONE;
}

/* The structural checks in their fixed order; the first failure names the error index. */
static int32_t check_structure(const import_state_t *s)
{
    int overlap_ok = s->base_distance == 30;
    for (int32_t level = 0; level < 3; level++) {
        if (s->overlap_values[IMPORT_CONVEX(level)] < 5 ||
            s->overlap_values[IMPORT_CONCAVE(level)] < 50)
            overlap_ok = 0;
    }
    if (!overlap_ok)
        return IMPORT_ERROR_OVERLAP_VALUES;
    if (s->marker_width < 0)
        return IMPORT_ERROR_MARKER_WIDTH;
    if (s->marker_length < 0)
        return IMPORT_ERROR_MARKER_LENGTH;
    if (s->shape_count < 1)
        return IMPORT_ERROR_NO_SHAPE;
    for (int32_t f = 0; f < s->fabric_count; f++) {
        int32_t index = check_fabric(s, &s->fabrics[f]);
        if (index != IMPORT_ERROR_NONE)
            return index;
    }
    for (int32_t i = 0; i < s->stencil_count; i++) {
        const import_stencil_t *stencil = &s->stencils[i];
        if (stencil->instance_count < 1)
            return IMPORT_ERROR_STENCIL_EMPTY;
        for (int32_t j = 0; j < stencil->instance_count; j++) {
            int32_t index = check_instance(s, &stencil->instances[j]);
            if (index != IMPORT_ERROR_NONE)
                return index;
        }
    }
    return IMPORT_ERROR_NONE;
}

/*
 * Level 2: no shape may cross itself (a closed contour including its closing edge), and a
 * closed contour must cover at least one square millimetre. QRV_OK, QRV_INVALID_ARGUMENT with
 * the index, or QRV_OUT_OF_MEMORY.
 */
static int32_t check_geometry(const import_state_t *s, int32_t *error_index)
{
    polygon_t contour;
    polygon_init(&contour);
    int32_t rc = QRV_OK;
    for (int32_t i = 0; i < s->shape_count && rc == QRV_OK; i++) {
        const geometric_shape_t *shape = &s->shapes[i];
        contour.count = 0;
        if (shape->count > 0 && !polygon_set_points(&contour, shape->count, shape->points)) {
            rc = QRV_OUT_OF_MEMORY;
            break;
        }
        int closed = shape->kind == SHAPE_KIND_CLOSED;
        if (polygon_self_intersects(&contour, closed)) {
            *error_index = IMPORT_ERROR_SELF_INTERSECTION;
            rc = QRV_INVALID_ARGUMENT;
        } else if (closed) {
            int64_t area = polygon_signed_area(&contour);
            if (area > -IMPORT_MIN_CLOSED_AREA && area < IMPORT_MIN_CLOSED_AREA) {
                *error_index = IMPORT_ERROR_TOO_SMALL;
                rc = QRV_INVALID_ARGUMENT;
            }
        }
    }
    polygon_free(&contour);
    return rc;
}

/* "(0i1)", or for several holes "((0i1)+(0i2)+...)"; "(1c0)" and "((1c0)+(2c0)+...)" for
 * the contains side. */
static void append_hole_terms(clib_string_t *text, int32_t holes, int contains)
{
    if (holes >= 2)
        clib_string_append_char(text, '(');
    char term[32];
    for (int32_t k = 1; k <= holes; k++) {
        if (contains)
            snprintf(term, sizeof(term), "(%dc0)", k);
        else
            snprintf(term, sizeof(term), "(0i%d)", k);
        if (k > 1)
            clib_string_append_char(text, '+');
        clib_string_append(text, term);
    }
    if (holes >= 2)
        clib_string_append_char(text, ')');
}

/*
 * The default formula of a piece with first_holes inner contours against one with
 * second_holes: the outlines apart, or the first inside one of the second's holes, or the
 * second inside one of the first's. The text is NULL afterwards only when out of memory.
 */
static void default_formula_text(clib_string_t *text, int32_t first_holes, int32_t second_holes)
{
    if (first_holes < 1 && second_holes < 1) {
        clib_string_assign(text, "0o0");
        return;
    }
    clib_string_assign(text, "(0o0)");
    if (second_holes >= 1) {
        clib_string_append_char(text, '+');
        append_hole_terms(text, second_holes, 0);
    }
    if (first_holes >= 1) {
        clib_string_append_char(text, '+');
        append_hole_terms(text, first_holes, 1);
    }
}

/*
 * Formula ids: fabrics 0; instance shapes 1, 2, ... by their number of inner contours, in
 * import order of first appearance. holes->items[id - 1] is the inner-contour count of id.
 */
static int32_t assign_formula_ids(import_state_t *s, clib_int_array_t *holes)
{
    for (int32_t i = 0; i < s->stencil_count; i++) {
        import_stencil_t *stencil = &s->stencils[i];
        for (int32_t j = 0; j < stencil->instance_count; j++) {
            import_instance_t *instance = &stencil->instances[j];
            for (int32_t k = 0; k < instance->shape_count; k++) {
                import_instance_shape_t *shape = &instance->shapes[k];
                int32_t inner = shape->construction_count - 1;
                int32_t id = 0;
                while (id < holes->count && holes->items[id] != inner)
                    id++;
                if (id == holes->count) {
                    int_array_push(holes, inner);
                    if (holes->items == NULL)
                        return QRV_OUT_OF_MEMORY;
                }
                shape->layer = id + 1;
            }
        }
    }
    for (int32_t f = 0; f < s->fabric_count; f++)
        s->fabrics[f].layer = 0;
    return QRV_OK;
}

static int32_t write_formula_matrix(import_state_t *s, const clib_int_array_t *holes)
{
    int32_t ids = holes->count + 1;
    formula_matrix_alloc(s, ids);
    if (!formula_matrix_complete(s) || s->formula_rows == NULL)
        return QRV_OUT_OF_MEMORY;
    s->formula_id_count = ids;
    s->formula_id_count_2 = ids;
    clib_string_t text = {NULL, 0};
    int32_t rc = QRV_OK;
    for (int32_t p = 1; p < ids && rc == QRV_OK; p++) {
        for (int32_t q = 0; q < ids; q++) {
            int32_t second_holes = q == 0 ? 0 : holes->items[q - 1];
            default_formula_text(&text, holes->items[p - 1], second_holes);
            char *copy = text.text != NULL ? strdup(text.text) : NULL;
            if (copy == NULL) {
                rc = QRV_OUT_OF_MEMORY;
                break;
            }
            s->formula_rows[p][q] = copy;
        }
    }
    clib_string_free(&text);
    return rc;
}

static int32_t import_formula_texts(import_state_t *s)
{
    clib_int_array_t holes;
    memset(&holes, 0, sizeof(holes));
    int32_t rc = assign_formula_ids(s, &holes);
    if (rc == QRV_OK)
        rc = write_formula_matrix(s, &holes);
    clib_int_array_free(&holes);
    return rc;
}

/* Clusters become stencils of their own; the grouping notes its own causes of refusal. A
 * missing grouping (out of memory at init) refuses an import that has clusters. */
static int32_t group_clusters(import_state_t *s, cluster_grouping_t *grouping, result_t *result)
{
    if (grouping == NULL) {
        if (s->cluster_count == 0)
            return QRV_OK;
        failure_note("out of memory while grouping the clusters");
        return QRV_OUT_OF_MEMORY;
    }
    return cluster_grouping_run(grouping, s, result);
}

int fabrics_have_type_3_or_4(const import_state_t *s)
{
    for (int32_t f = 0; f < s->fabric_count; f++) {
        if (s->fabrics[f].type == 3 || s->fabrics[f].type == 4)
            return 1;
    }
    return 0;
}

int instance_has_unequal_extra_offsets(const import_instance_t *instance)
{
    for (int32_t k = 0; k < instance->shape_count; k++) {
        const point_t *offsets = instance->shapes[k].offsets;
        if (!point_equal(offsets[1], offsets[2]))
            return 1;
    }
    return 0;
}

int stencils_have_unequal_extra_offsets(const import_state_t *s)
{
    for (int32_t i = 0; i < s->stencil_count; i++) {
        for (int32_t j = 0; j < s->stencils[i].instance_count; j++) {
            if (instance_has_unequal_extra_offsets(&s->stencils[i].instances[j]))
                return 1;
        }
    }
    return 0;
}

/*
 * Mode 1 tilts the instances whose extra offsets differ by the first angle, which only means
 * something on fabrics patterned along y; otherwise the option falls back to mode 0, which
 * drops the extra offsets altogether.
 */
static void apply_angle_option(import_state_t *s)
{
    if (s->angle_option_mode == 1) {
        if (fabrics_have_type_3_or_4(s) && stencils_have_unequal_extra_offsets(s)) {
            float tilt = (float)s->first_angle;
            for (int32_t i = 0; i < s->stencil_count; i++) {
                for (int32_t j = 0; j < s->stencils[i].instance_count; j++) {
                    import_instance_t *instance = &s->stencils[i].instances[j];
                    if (instance_has_unequal_extra_offsets(instance)) {
                        instance->tilt_clockwise = tilt;
                        instance->tilt_counter_clockwise = tilt;
                    }
                }
            }
            return;
        }
        s->angle_option_mode = 0;
    }
    for (int32_t i = 0; i < s->stencil_count; i++) {
        for (int32_t j = 0; j < s->stencils[i].instance_count; j++) {
            import_instance_t *instance = &s->stencils[i].instances[j];
            for (int32_t k = 0; k < instance->shape_count; k++) {
                instance->shapes[k].offsets[1] = point_t{0, 0};
                instance->shapes[k].offsets[2] = point_t{0, 0};
            }
        }
    }
}

static int32_t validation_failed(import_state_t *s, int32_t error_index)
{
    s->error_index = error_index;
    return QRV_INVALID_ARGUMENT;
}

/* 1 when the construction's shape is a closed outline that crosses itself beyond the limit
 * (each shape counted once, `seen` marking those done), 0 otherwise, -1 out of memory. */
static int construction_tangled(const import_state_t *s, const geometric_construction_t *c,
                                uint8_t *seen, int32_t *shape_id)
{
    const int32_t id = c->shape_id;
    if (id < 0 || id >= s->shape_count || seen[id])
        return 0;
    seen[id] = 1;
    const geometric_shape_t *shape = &s->shapes[id];
    if (shape->kind != SHAPE_KIND_CLOSED || shape->count <= 3)
        return 0;
    polygon_t contour;
    polygon_init(&contour);
    contour.points = shape->points;
    contour.count = shape->count;
    const int32_t crossings = polygon_count_self_crossings(&contour, IMPORT_CROSSING_LIMIT);
    if (crossings < 0)
        return -1;
    *shape_id = id;
    return crossings > IMPORT_CROSSING_LIMIT;
}

/* Refuses a job with an outline too tangled to clean, naming its stencil or fabric (numbered
 * from 0 in import order) and its shape; 0 when there is none, 2 out of memory. */
static int32_t check_tangled(import_state_t *s)
{
    if (s->shape_count <= 0)
        return QRV_OK;
    uint8_t *seen = (uint8_t *)calloc((size_t)s->shape_count, 1);
    if (seen == NULL)
        return QRV_OUT_OF_MEMORY;
    int tangled = 0;
    int32_t shape = -1, owner = -1;
    const char *owner_kind = "stencil";
    for (int32_t i = 0; i < s->stencil_count && tangled == 0; i++)
        for (int32_t j = 0; j < s->stencils[i].instance_count && tangled == 0; j++) {
            const import_instance_t *instance = &s->stencils[i].instances[j];
            for (int32_t k = 0; k < instance->shape_count && tangled == 0; k++)
                for (int32_t c = 0; c < instance->shapes[k].construction_count && tangled == 0;
                     c++) {
                    tangled = construction_tangled(s, &instance->shapes[k].constructions[c],
                                                   seen, &shape);
                    owner = i;
                }
        }
    for (int32_t f = 0; f < s->fabric_count && tangled == 0; f++)
        for (int32_t c = 0; c < s->fabrics[f].construction_count && tangled == 0; c++) {
            tangled = construction_tangled(s, &s->fabrics[f].constructions[c], seen, &shape);
            owner = f;
            owner_kind = "fabric";
        }
    free(seen);
    if (tangled < 0)
        return QRV_OUT_OF_MEMORY;
    if (tangled == 0)
        return QRV_OK;
    snprintf(s->error_text, sizeof(s->error_text),
             "The outline of %s %d (geometric shape %d) crosses itself more than %d times and "
             "cannot be cleaned (see add_geometric_shape_...).",
             owner_kind, owner, shape, IMPORT_CROSSING_LIMIT);
    return validation_failed(s, IMPORT_ERROR_TANGLED);
}

int32_t validate_import(import_state_t *s, cluster_grouping_t *grouping, result_t *result)
{
    import_arrays_cut(s);
    if (s->check_level >= 1) {
        int32_t index = check_structure(s);
        if (index != IMPORT_ERROR_NONE)
            return validation_failed(s, index);
    }
    /* Every later step divides by the width, so no check level lets a missing one through. */
    if (s->marker_width < 1)
        return validation_failed(s, IMPORT_ERROR_MARKER_WIDTH);
    int32_t tangled = check_tangled(s);
    if (tangled == QRV_OUT_OF_MEMORY) {
        failure_note("out of memory while counting the outlines' crossings");
        return tangled;
    }
    if (tangled != QRV_OK)
        return tangled;
    if (s->check_level >= 2) {
        int32_t index = IMPORT_ERROR_NONE;
        int32_t rc = check_geometry(s, &index);
        if (rc == QRV_INVALID_ARGUMENT)
            return validation_failed(s, index);
        if (rc != QRV_OK) {
            failure_note("out of memory while checking the shapes' geometry");
            return rc;
        }
    }
    int32_t rc = import_formula_texts(s);
    if (rc != QRV_OK) {
        failure_note("out of memory while writing the formula texts");
        return rc;
    }
    rc = group_clusters(s, grouping, result);
    if (rc != QRV_OK)
        return rc;
    apply_angle_option(s);
    return QRV_OK;
}
