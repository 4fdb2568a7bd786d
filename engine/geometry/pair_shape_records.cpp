#include "pair_shape_records.h"

#include <stdlib.h>
#include <string.h>

void index_list_set_free(region_list_t *regions)
{
    if (regions == NULL)
        return;
    for (int32_t i = 0; i < regions->count; i++)
        free(regions->items[i].spans);
    if (regions->capacity != 0)
        free(regions->items);
    free(regions);
}

void nfp_hole_free(nfp_hole_t *hole)
{
    chain_set_free(&hole->contour);
    index_list_set_free(hole->regions);
    memset(hole, 0, sizeof(*hole));
}

void shape_list_free(nfp_hole_t *holes, int32_t count)
{
    if (holes == NULL)
        return;
    for (int32_t i = 0; i < count; i++)
        nfp_hole_free(&holes[i]);
    free(holes);
}

void nfp_hole_set_box(nfp_hole_t *hole, int32_t margin)
{
    const point_t *p = hole->contour.points;
    const int32_t n = hole->contour.point_count;
    int32_t left = 0, right = 0, low = 0, high = 0;
    for (int32_t i = 1; i < n; i++) {
        if (p[i].x < p[left].x || (p[i].x == p[left].x && p[i].y < p[left].y))
            left = i;
        if (p[i].x > p[right].x || (p[i].x == p[right].x && p[i].y > p[right].y))
            right = i;
        if (p[i].y < p[low].y || (p[i].y == p[low].y && p[i].x < p[low].x))
            low = i;
        if (p[i].y > p[high].y || (p[i].y == p[high].y && p[i].x > p[high].x))
            high = i;
    }
    if (n <= 0) {
        hole->min_x = hole->min_y = hole->contour.extent_x = hole->contour.extent_y = 0;
        hole->first_extreme = hole->second_extreme = 0;
    } else {
        hole->min_x = p[left].x;
        hole->min_y = p[low].y;
        hole->contour.extent_x = p[right].x;
        hole->contour.extent_y = p[high].y;
        const int wide = point_distance2(p[left], p[right]) > point_distance2(p[low], p[high]);
        hole->first_extreme = (uint16_t)(wide ? left : low);
        hole->second_extreme = (uint16_t)(wide ? right : high);
    }
    hole->low_x = geom_clamp_coord((int64_t)hole->min_x - margin);
    hole->low_y = geom_clamp_coord((int64_t)hole->min_y - margin);
    hole->contour.limit_x = geom_clamp_coord((int64_t)hole->contour.extent_x + margin);
    hole->contour.limit_y = geom_clamp_coord((int64_t)hole->contour.extent_y + margin);
}

int nfp_hole_chains_build(chain_builder_t *builder, nfp_hole_t *hole)
{
    chain_set_t *const target = builder->target;
    const int32_t record = builder->record_extents, open = builder->open;
    builder->target = &hole->contour;
    builder->record_extents = 0;
    builder->open = 0;
    const int ok = chain_set_build(builder);
    builder->target = target;
    builder->record_extents = record;
    builder->open = open;
    const int64_t rx = builder->reference_x, ry = builder->reference_y;
    hole->min_x = geom_clamp_coord(hole->min_x - rx);
    hole->min_y = geom_clamp_coord(hole->min_y - ry);
    hole->low_x = geom_clamp_coord(hole->low_x - rx);
    hole->low_y = geom_clamp_coord(hole->low_y - ry);
    hole->contour.extent_x = geom_clamp_coord(hole->contour.extent_x - rx);
    hole->contour.extent_y = geom_clamp_coord(hole->contour.extent_y - ry);
    hole->contour.limit_x = geom_clamp_coord(hole->contour.limit_x - rx);
    hole->contour.limit_y = geom_clamp_coord(hole->contour.limit_y - ry);
    return ok;
}
