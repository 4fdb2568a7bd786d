#include "piece_classes.h"

#include <stdlib.h>

#include "engine_params.h"
#include "model.h"
#include "stencil_builder.h"

static int32_t within(int64_t a, int64_t b, int64_t limit)
{
    const int64_t d = a - b;
    return d <= limit && -d <= limit;
}

static const instance_shape_state_t *record_state(const piece_record_t *record)
{
    const stencil_record_t *stencil = record->stencil;
    if (stencil == NULL || stencil->states == NULL || record->instance == NULL ||
        record->shape == NULL)
        return NULL;
    const ptrdiff_t i = record->instance - stencil->instances;
    const ptrdiff_t s = record->shape - record->instance->shapes;
    if (i < 0 || i >= stencil->instance_count || s < 0 || s >= record->instance->count)
        return NULL;
    return stencil->states[i] != NULL ? &stencil->states[i][s] : NULL;
}

static int int_lists_equal(const clib_int_array_t *a, const clib_int_array_t *b)
{
    if (a->count != b->count)
        return 0;
    for (int32_t i = 0; i < a->count; i++)
        if (a->items[i] != b->items[i])
            return 0;
    return 1;
}

/* The entry's first offset point relative to its record's box, moved by the box corner of its
 * first construction's contour. */
static int first_offset(const piece_record_t *record, const model_t *model, point_t *out)
{
    const orientation_entry_t *entry = record->entry;
    const int32_t c = entry->constructions[0].contour;
    if (model == NULL || c < 0 || c >= model->contour_count)
        return 0;
    const polygon_t *outline = &model->contours[c].outline;
    out->x = entry->offsets[0].x - record->min_x + outline->min_x;
    out->y = entry->offsets[0].y - record->min_y + outline->min_y;
    return 1;
}

int piece_records_match(const piece_record_t *a, const piece_record_t *b,
                        const piece_compare_links_t *links)
{
    const orientation_entry_t *ea = a->entry, *eb = b->entry;
    if (ea == NULL || eb == NULL || ea->construction_count != eb->construction_count ||
        ea->construction_count < 1)
        return 0;
    if (a->shape == NULL || b->shape == NULL || a->shape->layer != b->shape->layer)
        return 0;
    const overlap_parameters_t *overlap = links->overlap;
    if (!within(a->width, b->width, overlap->twice_base) ||
        !within(a->height, b->height, overlap->twice_base))
        return 0;
    if (a->shape->x_matching_count > 0 || a->shape->y_matching_count > 0) {
        point_t pa, pb;
        if (!first_offset(a, links->model, &pa) || !first_offset(b, links->model, &pb))
            return 0;
        if (!within(pa.x, pb.x, overlap->base_distance) ||
            !within(pa.y, pb.y, overlap->base_distance))
            return 0;
    }
    const instance_shape_state_t *sa = record_state(a), *sb = record_state(b);
    if (sa == NULL || sb == NULL)
        return sa == sb;
    return int_lists_equal(&sa->x_matching, &sb->x_matching) &&
           int_lists_equal(&sa->y_matching, &sb->y_matching);
}
