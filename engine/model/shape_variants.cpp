#include "shape_variants.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "clib_graph_walk.h"
#include "contour_operations.h"
#include "contour_repair.h"
#include "edge_classifier.h"
#include "edge_ring.h"
#include "geometry_arrays.h"
#include "formula.h"
#include "hull_pockets.h"
#include "index_list.h"
#include "model.h"
#include "model_workers.h"
#include "outline_thinning.h"
#include "polygon.h"
#include "qrv_interface.h"
#include "shape_data.h"

/* 0.01 degree: the straight-vertex tolerance of every outline clean-up. */
#define OUTLINE_FILTER_ANGLE 0.000174532925199
#define OUTLINE_FILTER_THRESHOLD 10000

/* Tolerances of an outline simplification when the engine has no overlap parameters. */
#define DEFAULT_SIMPLIFY_CONVEX 85
#define DEFAULT_SIMPLIFY_CONCAVE 1000

/* Words of the model tuning record that the outline job reads. */
enum {
    TUNING_OUTLINE_STEP = 12,
    TUNING_OUTLINE_REBUILD_A = 13,
    TUNING_OUTLINE_REBUILD_B = 14,
    TUNING_OUTLINE_REBUILD_C = 15,
    TUNING_OUTLINE_MODE = 16,
    TUNING_OUTLINE_COST = 17,
    TUNING_FRAME_SIDES = 18,
    TUNING_OUTLINE_REBUILD_D = 19
};

/* ---- Records ------------------------------------------------------------------------------- */

void shape_variant_free(shape_variant_t *variant)
{
    polygon_free(&variant->outline);
    index_list_free(&variant->reflex);
    hull_list_free(&variant->hull);
    part_list_free(&variant->parts);
    part_list_free(&variant->sum_parts);
    pocket_list_free(&variant->pockets);
    edge_ring_free(&variant->simplified);
    edge_ring_free(&variant->grown);
    for (int32_t i = 0; i < variant->pair_count; i++)
        edge_ring_free(&variant->pairs[i].ring);
    free(variant->pairs);
    hull_pocket_list_release(variant->hull_pockets);
    edge_class_record_release(variant->edge_classes);
    free(variant->siblings);
    memset(variant, 0, sizeof(*variant));
}

sibling_entry_t *sibling_find(const shape_variant_t *variant, int32_t index)
{
    int32_t lo = 0, hi = variant->sibling_count - 1;
    if (hi < 0 || index < variant->siblings[0].variant || index > variant->siblings[hi].variant)
        return NULL;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t at = variant->siblings[mid].variant;
        if (at == index)
            return &variant->siblings[mid];
        if (at < index)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return NULL;
}

/* Every insertion keeps the list sorted, the late links of an incremental preparation too: an
 * entry after a larger index would escape the bisection. */
int sibling_insert(shape_variant_t *variant, orientation_key_t key, int32_t index)
{
    if (sibling_find(variant, index) != NULL)
        return 1;
    if (variant->sibling_count == variant->sibling_capacity) {
        const int32_t capacity = variant->sibling_capacity > 0 ? variant->sibling_capacity * 2 : 4;
        sibling_entry_t *grown = (sibling_entry_t *)realloc(
            variant->siblings, (size_t)capacity * sizeof(sibling_entry_t));
        if (grown == NULL)
            return 0;
        variant->siblings = grown;
        variant->sibling_capacity = capacity;
    }
    int32_t at = variant->sibling_count;
    while (at > 0 && variant->siblings[at - 1].variant > index) {
        variant->siblings[at] = variant->siblings[at - 1];
        at--;
    }
    variant->siblings[at].key = key;
    variant->siblings[at].variant = index;
    variant->sibling_count++;
    return 1;
}

variant_builder_t *variant_builder_create(model_t *model)
{
    variant_builder_t *builder = (variant_builder_t *)calloc(1, sizeof(variant_builder_t));
    if (builder == NULL)
        return NULL;
    builder->model = model;
    builder->fixer = model->main_worker.outline.fixer;
    builder->filter = &model->main_worker.outline.filter;
    builder->target = builder->base = -1;
    return builder;
}

void variant_builder_free(variant_builder_t *builder)
{
    if (builder == NULL)
        return;
    polygon_free(&builder->work);
    free(builder);
}

/* ---- Hooks --------------------------------------------------------------------------------- */

static void default_mark_shapes(model_t *model, void *context)
{
    (void)context;
    if (model->hooks != NULL)
        model->hooks->mark_shapes(model, model->hooks_context);
}

static void default_rescan_pieces(model_t *model, void *context)
{
    (void)context;
    if (model->hooks != NULL)
        model->hooks->rescan_pieces(model, model->hooks_context);
}

static int default_part_receives(model_t *model, int32_t formula_id, int32_t number, void *context)
{
    (void)context;
    return formula_part_receives(model->formulas, formula_id, number);
}

static int32_t default_pair_cache_rows(model_t *model, void *context)
{
    (void)context;
    return model->hooks != NULL ? model->hooks->pair_cache_rows(model, model->hooks_context) : 0;
}

static int default_resize_pair_cache(model_t *model, int32_t rows, void *context)
{
    (void)context;
    return model->hooks != NULL ? model->hooks->resize_pair_cache(model, rows, model->hooks_context)
                                : 1;
}

static const model_prepare_hooks_t default_hooks = {
    default_mark_shapes,     default_rescan_pieces,     default_part_receives,
    default_pair_cache_rows, default_resize_pair_cache, NULL};

static const model_prepare_hooks_t *hooks_of(const model_t *model)
{
    return model->prepare_hooks != NULL ? model->prepare_hooks : &default_hooks;
}

/* ---- Marking ------------------------------------------------------------------------------- */

static void mark_constructions(const model_construction_list_t *list, model_t *model)
{
    const model_prepare_hooks_t *hooks = hooks_of(model);
    int32_t number = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const model_construction_t *c = &list->items[i];
        if (c->contour < 0 || c->contour >= model->contour_count)
            continue;
        uint8_t *flags = &model->contour_flags[c->contour];
        if (!(*flags & MODEL_CONTOUR_USED)) {
            *flags |= MODEL_CONTOUR_USED;
            model->used_marks++;
        }
        if (c->duplicate)
            continue;
        if (!(*flags & MODEL_CONTOUR_RECEIVES) &&
            hooks->part_receives(model, list->formula_id, number, hooks->context)) {
            *flags |= MODEL_CONTOUR_RECEIVES;
            model->receiving_marks++;
        }
        number++;
    }
}

void model_mark_needed_shapes(const model_construction_list_t *list, model_t *model)
{
    mark_constructions(list, model);
}

void model_mark_needed_shapes_turned(const model_construction_list_t *list, orientation_key_t key,
                                     model_t *model)
{
    if (key < 8 && (key & 3u) == 0)
        return;
    mark_constructions(list, model);
}

/* ---- Growth -------------------------------------------------------------------------------- */

/* Two records per receiving contour for its inner regions, marked used. Returns the first of
 * them (the contour count before), or -1 when memory ran out. */
static int32_t append_inner_records(model_t *model)
{
    const int32_t first = model->contour_count;
    const int32_t n = 2 * model->receiving_marks;
    if (n == 0)
        return first;
    const int64_t needed = (int64_t)first + n;
    if (needed > INT32_MAX - 64)
        return -1;
    const int32_t capacity = 64 * ((int32_t)needed / 64 + 1);
    if (model->contour_capacity < needed) {
        if (!array_resize_zeroed((void **)&model->contours, model->contour_capacity, capacity,
                         sizeof(model_contour_t)))
            return -1;
        model->contour_capacity = capacity;
    }
    if (model->flag_capacity < needed) {
        if (!array_resize_zeroed((void **)&model->contour_flags, model->flag_capacity, capacity, 1))
            return -1;
        model->flag_capacity = capacity;
    }
    for (int32_t i = first; i < needed; i++) {
        model_contour_t *record = &model->contours[i];
        /* A slot past the count may keep the storage of a dropped duplicate. */
        record->outline.count = 0;
        record->kind = 0;
        record->role = MODEL_ROLE_NONE;
        record->edges_built = 0;
        model->contour_flags[i] = MODEL_CONTOUR_USED;
    }
    model->contour_count = (int32_t)needed;
    model->used_marks += n;
    return first;
}

/* Room for `needed` variants: the array grows to the next multiple of 32 above, zero-filled. */
static int variants_reserve(model_t *model, int32_t needed)
{
    if (needed <= model->variant_capacity && model->variants != NULL)
        return 1;
    const int32_t capacity = 32 * (needed / 32 + 1);
    if (!array_resize_zeroed((void **)&model->variants, model->variant_capacity, capacity,
                     sizeof(shape_variant_t)))
        return 0;
    model->variant_capacity = capacity;
    return 1;
}

static void assign_variants(model_t *model)
{
    for (int32_t c = 0; c < model->contour_count; c++) {
        uint8_t *flags = &model->contour_flags[c];
        if (!(*flags & MODEL_CONTOUR_USED) || (*flags & MODEL_CONTOUR_VARIANT))
            continue;
        *flags |= MODEL_CONTOUR_VARIANT;
        const int32_t v = model->variant_count++;
        shape_variant_t *variant = &model->variants[v];
        /* The piece-pair cache sets up rows for the whole capacity; a record taken into use
         * later keeps its row. */
        void *row = variant->pair_cache_row;
        const int32_t tree = variant->pair_cache_tree, number = variant->pair_cache_row_number;
        memset(variant, 0, sizeof(*variant));
        variant->pair_cache_row = row;
        variant->pair_cache_tree = tree;
        variant->pair_cache_row_number = number;
        variant->contour = c;
        variant->base = -1;
        model->contours[c].variant = v;
    }
}

/* ---- Sibling lists ------------------------------------------------------------------------- */

typedef struct relation_cell_t {
    int32_t known;
    int32_t distance;
    orientation_key_t key;
} relation_cell_t;

static int key_is_neutral(orientation_key_t key)
{
    return key < 8 && (key & 3u) == 0;
}

/* The keys between every two contours of one connected component of the relations. */
static int link_component(model_t *model, const int32_t *members, int32_t n, int32_t *position,
                          clib_bfs_t *bfs)
{
    relation_cell_t *table = (relation_cell_t *)calloc((size_t)n * n, sizeof(relation_cell_t));
    if (table == NULL)
        return 0;
    for (int32_t i = 0; i < n; i++) {
        position[members[i]] = i;
        table[i * n + i].known = 1;
    }
    for (int32_t r = 0; r < model->relation_count; r++) {
        const model_relation_t *rel = &model->relations[r];
        if (rel->a < 0 || rel->a >= model->contour_count || rel->b < 0 ||
            rel->b >= model->contour_count || position[rel->a] < 0 || position[rel->b] < 0)
            continue;
        const int32_t i = position[rel->a], j = position[rel->b];
        table[i * n + j] = relation_cell_t{1, rel->distance, rel->key};
        table[j * n + i] = relation_cell_t{1, -rel->distance, orientation_key_inverse(rel->key)};
    }
    int ok = 1;
    if (n > 2) {
        for (int32_t i = 0; ok && i < n; i++) {
            bfs->start = members[i];
            ok = clib_bfs_start(bfs) == QRV_OK;
            int step;
            while (ok && (step = clib_bfs_step(bfs)) >= 0) {
                if (step == 0)
                    continue;
                const int32_t v = bfs->first_visited_neighbour;
                if (v < 0)
                    continue;
                const int32_t w = position[bfs->current], via = position[v];
                const relation_cell_t *uv = &table[i * n + via], *vw = &table[via * n + w];
                if (!uv->known || !vw->known)
                    continue;
                /* u to w: first u to v, then v to w. */
                table[i * n + w] = relation_cell_t{1, uv->distance + vw->distance,
                                                   orientation_key_compose(vw->key, uv->key)};
            }
            if (ok && step == CLIB_WALK_OUT_OF_MEMORY)
                ok = 0;
        }
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = 0; j < n; j++) {
                relation_cell_t *cell = &table[i * n + j];
                const relation_cell_t *opposite = &table[j * n + i];
                if (!cell->known && opposite->known)
                    *cell = relation_cell_t{1, -opposite->distance,
                                            orientation_key_inverse(opposite->key)};
            }
    }
    for (int32_t i = 0; ok && i < n; i++) {
        if (model->contour_flags[members[i]] == 0)
            continue;
        shape_variant_t *variant = &model->variants[model->contours[members[i]].variant];
        for (int32_t j = 0; ok && j < n; j++) {
            const relation_cell_t *cell = &table[i * n + j];
            if (j == i || model->contour_flags[members[j]] == 0 || !cell->known ||
                cell->distance != 0 || key_is_neutral(cell->key))
                continue;
            ok = sibling_insert(variant, cell->key, model->contours[members[j]].variant);
        }
    }
    for (int32_t i = 0; i < n; i++)
        position[members[i]] = -1;
    free(table);
    return ok;
}

/* The sibling lists of the first preparation: the closure of the relations. */
static int link_relation_closure(model_t *model)
{
    if (model->relation_count == 0)
        return 1;
    clib_graph_t graph;
    clib_graph_walk_t walk;
    clib_bfs_t bfs;
    memset(&graph, 0, sizeof(graph));
    memset(&walk, 0, sizeof(walk));
    memset(&bfs, 0, sizeof(bfs));
    int32_t *position = (int32_t *)malloc((size_t)model->contour_count * sizeof(int32_t));
    int ok = position != NULL && clib_graph_init(&graph, model->contour_count) == QRV_OK;
    for (int32_t i = 0; ok && i < model->contour_count; i++)
        position[i] = -1;
    for (int32_t r = 0; ok && r < model->relation_count; r++) {
        const model_relation_t *rel = &model->relations[r];
        const int err = clib_graph_add_edge(&graph, rel->a, rel->b);
        ok = err != QRV_OUT_OF_MEMORY; /* a relation outside the records is left out */
    }
    ok = ok && clib_graph_walk_init(&walk, &graph) == QRV_OK && clib_bfs_init(&graph, &bfs) == QRV_OK;
    while (ok) {
        const int found = clib_graph_next_component(&walk);
        if (found == 0)
            break;
        if (found < 0) {
            ok = 0;
            break;
        }
        if (walk.component.count >= 2)
            ok = link_component(model, walk.component.items, walk.component.count, position,
                                &bfs);
    }
    clib_bfs_free(&bfs);
    clib_graph_walk_free(&walk);
    clib_graph_free(&graph);
    free(position);
    return ok;
}

/* The late links of an incremental preparation: each new relation links its two variants. */
static int link_relations_directly(model_t *model)
{
    for (int32_t r = 0; r < model->relation_count; r++) {
        const model_relation_t *rel = &model->relations[r];
        if (rel->distance != 0 || rel->a < 0 || rel->a >= model->contour_count || rel->b < 0 ||
            rel->b >= model->contour_count)
            continue;
        if (!(model->contour_flags[rel->a] & MODEL_CONTOUR_VARIANT) ||
            !(model->contour_flags[rel->b] & MODEL_CONTOUR_VARIANT))
            continue;
        const int32_t va = model->contours[rel->a].variant, vb = model->contours[rel->b].variant;
        if (va == vb || sibling_find(&model->variants[va], vb) != NULL)
            continue;
        if (!sibling_insert(&model->variants[va], rel->key, vb) ||
            !sibling_insert(&model->variants[vb], orientation_key_inverse(rel->key), va))
            return 0;
    }
    return 1;
}

/* ---- Geometry helpers ---------------------------------------------------------------------- */

/* dst becomes src with room for two more points. */
static int outline_store(polygon_t *dst, const polygon_t *src)
{
    if (dst->capacity < src->count + 2) {
        point_t *points = (point_t *)realloc(dst->points, (size_t)(src->count + 2) * sizeof(point_t));
        if (points == NULL)
            return 0;
        dst->points = points;
        dst->capacity = src->count + 2;
    }
    if (src->count > 0)
        memcpy(dst->points, src->points, (size_t)src->count * sizeof(point_t));
    dst->count = src->count;
    dst->min_x = src->min_x;
    dst->min_y = src->min_y;
    dst->max_x = src->max_x;
    dst->max_y = src->max_y;
    return 1;
}

static void measure_outline(polygon_t *outline, shape_metrics_t *measures)
{
    polygon_update_box(outline);
    polygon_measure(measures, outline);
}

static int hull_copy(hull_list_t *dst, const hull_list_t *src)
{
    if (!index_list_copy(&dst->indices, &src->indices))
        return 0;
    dst->reference_area = src->reference_area;
    return 1;
}

/* Flips (and, unless the turn is left out, rotation) of a key about the origin. Returns 1 when
 * the point order was reversed. */
static int apply_key(polygon_t *polygon, const orientation_transform_t *t, int rotate)
{
    int reversed = 0;
    if (t->flip_x || t->flip_y)
        reversed = polygon_mirror(polygon, t);
    if (rotate && t->angle != 0)
        polygon_rotate(t, polygon);
    return reversed;
}

/* The fixer's repair of a turned closed outline, taken when it made one. */
static int repair_outline(polygon_t *outline, contour_fixer_t *fixer)
{
    contour_fixer_options_t options;
    outline_fixer_options(&options, 1, 2);
    polygon_t *repaired = NULL;
    if (contour_repair_self_crossings(fixer, &options, outline, &repaired) && repaired != NULL &&
        repaired->count > 0)
        return outline_store(outline, repaired);
    return 1;
}

/* The convex tolerance of a record's outline: how deep its nested outline may cut into it. */
static double nested_convex_tolerance(const model_t *model, int32_t contour)
{
    const int32_t role = model->contours[contour].role;
    const int32_t r = role >= 0 && role < MODEL_ROLE_COUNT ? role : 0;
    return model->overlap != NULL ? model->overlap->simplif_convex[r] : DEFAULT_SIMPLIFY_CONVEX;
}

/* Filters a nested outline as every outline is filtered. The filter judges the outline alone:
 * dropping a vertex within 100 micrometres of the one before it, next to a sharp corner of the
 * piece, cuts that corner by up to that much, beyond what the simplification allows, and pieces
 * nested side by side would then overlap. When the filtered outline cuts into the piece deeper
 * than the convex tolerance and the unfiltered one did not, the unfiltered one stays. */
static void filter_nested_outline(polygon_t *outline, vertex_filter_t *filter,
                                  const polygon_t *piece, double convex)
{
    polygon_t saved;
    polygon_init(&saved);
    const int kept = polygon_copy(&saved, outline);
    contour_filter_vertices(outline, filter, 1, OUTLINE_FILTER_THRESHOLD, 1, OUTLINE_FILTER_ANGLE);
    if (kept && outline->count != saved.count && !outline_cut_within(piece, outline, convex) &&
        outline_cut_within(piece, &saved, convex))
        polygon_copy(outline, &saved);
    polygon_free(&saved);
}

static void make_clockwise(polygon_t *outline)
{
    if (outline->count > 2 && polygon_is_clockwise(outline) == 0)
        polygon_reverse(outline);
}

/* ---- Inner records ------------------------------------------------------------------------- */

/* The two regions of the square of side m around the hole, on either side of its path from the
 * lowest to the highest vertex. */
static int build_inner_records(model_t *model, int32_t hole, int32_t first, int32_t second)
{
    const model_contour_t *source = &model->contours[hole];
    const int64_t w = source->measures.width, h = source->measures.height;
    const int64_t s = llround(sqrt((double)(w * w + h * h))) + 1;
    const int64_t m = llround(sqrt(2.0) * (double)s) + 10;
    const int32_t mx = (int32_t)((m - w) >> 1), my = (int32_t)((m - h) >> 1);
    point_t p, q;
    p.x = geom_clamp_coord((int64_t)source->outline.min_x - mx);
    p.y = geom_clamp_coord((int64_t)source->outline.min_y - my);
    q.x = geom_clamp_coord((int64_t)source->outline.max_x + mx);
    q.y = geom_clamp_coord((int64_t)source->outline.max_y + my);
    int32_t lowest = 0, highest = 0;
    polygon_extreme_y_indices(&source->outline, &lowest, &highest);
    const int32_t records[2] = {first, second};
    for (int k = 0; k < 2; k++) {
        model_contour_t *record = &model->contours[records[k]];
        if (!polygon_extract_span(&record->outline, &source->outline, lowest, highest, p, q, k))
            return 0;
        contour_remove_degenerate(&record->outline, &model->main_worker.outline.filter, 1);
        make_clockwise(&record->outline);
        record->kind = 0;
        measure_outline(&record->outline, &record->measures);
        record->role = source->role;
        if (shape_index_insert(&model->index, &record->measures, records[k]) != QRV_OK)
            return 0;
    }
    return 1;
}

/* The inner records of sibling contour `target` from those of `base`, turned by key. */
static int derive_inner_records(model_t *model, int32_t base, orientation_key_t key,
                                int32_t target, int32_t first, int32_t second)
{
    variant_builder_t *builder = model->variant_builder;
    const shape_variant_t *from = &model->variants[model->contours[base].variant];
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    const polygon_t *sibling = &model->contours[target].outline;
    const polygon_t *own = &model->contours[base].outline;
    /* Turned about the origin, the copies can land on the far side of it, farther from the
     * sibling than a move reaches: then they are turned from the base moved to the origin by
     * its middle, which only rounds differently. */
    int32_t shift_x = 0, shift_y = 0;
    int64_t sx = 0, sy = 0;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1) {
            shift_x = geom_clamp_coord(-((((int64_t)own->min_x + own->max_x) >> 1)));
            shift_y = geom_clamp_coord(-((((int64_t)own->min_y + own->max_y) >> 1)));
        }
        if (!polygon_copy(&builder->work, own))
            return 0;
        polygon_translate(&builder->work, shift_x, shift_y);
        apply_key(&builder->work, &t, 1);
        polygon_update_box(&builder->work);
        sx = ((int64_t)sibling->min_x + sibling->max_x) -
             ((int64_t)builder->work.min_x + builder->work.max_x);
        sy = ((int64_t)sibling->min_y + sibling->max_y) -
             ((int64_t)builder->work.min_y + builder->work.max_y);
        if ((sx >> 1) >= -INT32_MAX && (sx >> 1) <= INT32_MAX && (sy >> 1) >= -INT32_MAX &&
            (sy >> 1) <= INT32_MAX)
            break;
    }
    const int32_t inner[2] = {from->inner_first, from->inner_second};
    const int32_t records[2] = {first, second};
    for (int k = 0; k < 2; k++) {
        model_contour_t *record = &model->contours[records[k]];
        const model_contour_t *base_inner = &model->contours[model->variants[inner[k]].contour];
        if (!polygon_copy(&record->outline, &base_inner->outline))
            return 0;
        polygon_translate(&record->outline, shift_x, shift_y);
        apply_key(&record->outline, &t, 1);
        if (!repair_outline(&record->outline, builder->fixer))
            return 0;
        contour_remove_degenerate(&record->outline, builder->filter, 1);
        polygon_update_box(&record->outline);
        if (sx > 1 || sx < -1 || sy > 1 || sy < -1)
            polygon_translate(&record->outline, geom_clamp_coord(sx >> 1),
                              geom_clamp_coord(sy >> 1));
        record->kind = 0;
        measure_outline(&record->outline, &record->measures);
        record->role = model->contours[target].role;
        if (shape_index_insert(&model->index, &record->measures, records[k]) != QRV_OK)
            return 0;
    }
    return 1;
}

/* Pairs of appended records go, in index order, to every receiving contour without them; a
 * receiving sibling later in the record order takes turned copies of its base's. *next is the
 * first appended record not yet given out. */
static int make_inner_records(model_t *model, int32_t *next)
{
    for (int32_t c = 0; c < model->contour_count; c++) {
        uint8_t *flags = &model->contour_flags[c];
        if (!(*flags & MODEL_CONTOUR_RECEIVES) || (*flags & MODEL_CONTOUR_INNER))
            continue;
        if (*next + 1 >= model->contour_count)
            return 0;
        *flags |= MODEL_CONTOUR_INNER;
        const int32_t v = model->contours[c].variant;
        const int32_t first = (*next)++, second = (*next)++;
        model->variants[v].inner_first = model->contours[first].variant;
        model->variants[v].inner_second = model->contours[second].variant;
        if (!build_inner_records(model, c, first, second))
            return 0;
        for (int32_t k = 0; k < model->variants[v].sibling_count; k++) {
            const sibling_entry_t entry = model->variants[v].siblings[k];
            shape_variant_t *sibling = &model->variants[entry.variant];
            const int32_t sc = sibling->contour;
            uint8_t *sibling_flags = &model->contour_flags[sc];
            if (sc < c || !(*sibling_flags & MODEL_CONTOUR_RECEIVES) ||
                (*sibling_flags & MODEL_CONTOUR_INNER))
                continue;
            if (*next + 1 >= model->contour_count)
                return 0;
            *sibling_flags |= MODEL_CONTOUR_INNER;
            const int32_t sf = (*next)++, ss = (*next)++;
            sibling->inner_first = model->contours[sf].variant;
            sibling->inner_second = model->contours[ss].variant;
            if (!derive_inner_records(model, c, entry.key, sc, sf, ss))
                return 0;
            shape_variant_t *variant = &model->variants[v];
            const orientation_key_t back = orientation_key_inverse(entry.key);
            if (!sibling_insert(&model->variants[variant->inner_first], entry.key,
                                sibling->inner_first) ||
                !sibling_insert(&model->variants[sibling->inner_first], back,
                                variant->inner_first) ||
                !sibling_insert(&model->variants[variant->inner_second], entry.key,
                                sibling->inner_second) ||
                !sibling_insert(&model->variants[sibling->inner_second], back,
                                variant->inner_second))
                return 0;
        }
    }
    return 1;
}

/* ---- Derivation ---------------------------------------------------------------------------- */

/* The target's outline and the builder's work contour: the base's, moved by (-shift_x, -shift_y)
 * and then flipped and turned by key about the origin, the target's lists and measures with
 * them. Returns 1, or 0 out of memory; *turned is 1 for a turn other than by quarter turns. */
static int derive_turned_copy(variant_builder_t *builder, shape_variant_t *target,
                              const shape_variant_t *base, orientation_key_t key, int32_t shift_x,
                              int32_t shift_y, int *turned)
{
    model_t *model = builder->model;
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    target->kind = base->kind;
    if (!outline_store(&target->outline, &base->outline) ||
        !polygon_copy(&builder->work, &model->contours[base->contour].outline))
        return 0;
    if (shift_x != 0 || shift_y != 0) {
        const int32_t mx = geom_clamp_coord(-(int64_t)shift_x);
        const int32_t my = geom_clamp_coord(-(int64_t)shift_y);
        polygon_translate(&target->outline, mx, my);
        polygon_translate(&builder->work, mx, my);
    }
    const int exact = t.angle == 0 || t.angle == 900;
    *turned = !exact;
    if (exact) {
        if (!index_list_copy(&target->reflex, &base->reflex) || !hull_copy(&target->hull, &base->hull))
            return 0;
        if (apply_key(&target->outline, &t, 0)) {
            index_list_mirror(target->outline.count - 1, &target->reflex);
            index_list_mirror(target->outline.count - 1, &target->hull.indices);
        }
        apply_key(&builder->work, &t, 0);
        target->measures = base->measures;
        if (t.angle == 900) {
            transform_quarter_turn(&t, &target->outline);
            transform_quarter_turn(&t, &builder->work);
            target->measures.width = base->measures.height;
            target->measures.height = base->measures.width;
        }
        if (base->base == -1) {
            target->base = -1;
            target->plain_rotation = base->plain_rotation;
        }
    } else {
        /* The plain-rotation flag is never set: rounding may make a vertex reflex, so every
         * other turn repairs the outline and makes its lists afresh. */
        apply_key(&target->outline, &t, 1);
        apply_key(&builder->work, &t, 1);
        index_list_free(&target->reflex);
        hull_list_free(&target->hull);
        if (target->kind == 0) {
            if (!repair_outline(&target->outline, builder->fixer))
                return 0;
            filter_nested_outline(&target->outline, builder->filter, &builder->work,
                                  nested_convex_tolerance(model, target->contour));
            measure_outline(&target->outline, &target->measures);
            if (!contour_reflex_list(&target->outline, &target->reflex) ||
                !contour_hull_list(&target->outline, &target->hull))
                return 0;
        } else {
            measure_outline(&target->outline, &target->measures);
            target->measures.area = 0;
        }
    }
    polygon_update_box(&target->outline);
    polygon_update_box(&builder->work);
    return 1;
}

static int reaches_range_end(const polygon_t *p)
{
    return p->count > 0 && (p->min_x <= -INT32_MAX || p->min_y <= -INT32_MAX ||
                            p->max_x >= INT32_MAX || p->max_y >= INT32_MAX);
}

static int beyond_range(int64_t v)
{
    return v < -INT32_MAX || v > INT32_MAX;
}

int model_derive_variant(variant_builder_t *builder)
{
    model_t *model = builder->model;
    shape_variant_t *target = &model->variants[builder->target];
    const shape_variant_t *base = &model->variants[builder->base];
    const orientation_key_t key = builder->entry.key;
    const polygon_t *own = &model->contours[target->contour].outline;
    int turned = 0;
    if (!derive_turned_copy(builder, target, base, key, 0, 0, &turned))
        return 0;
    int64_t dx = (int64_t)own->min_x - builder->work.min_x;
    int64_t dy = (int64_t)own->min_y - builder->work.min_y;
    /* Turned about the origin, the copy can land on the far side of it, farther from the
     * variant's own contour than a move reaches (a sibling related through a symmetry of the
     * shape), or a turn can carry it beyond the range: then it is made again from the base
     * moved to the origin by its middle, which only rounds differently. */
    if (beyond_range(dx) || beyond_range(dy) ||
        (turned && (reaches_range_end(&target->outline) || reaches_range_end(&builder->work)))) {
        const polygon_t *from = &model->contours[base->contour].outline;
        const int32_t cx = (int32_t)(((int64_t)from->min_x + from->max_x) >> 1);
        const int32_t cy = (int32_t)(((int64_t)from->min_y + from->max_y) >> 1);
        if (!derive_turned_copy(builder, target, base, key, cx, cy, &turned))
            return 0;
        dx = (int64_t)own->min_x - builder->work.min_x;
        dy = (int64_t)own->min_y - builder->work.min_y;
    }
    if (dx != 0 || dy != 0)
        polygon_translate(&target->outline, geom_clamp_coord(dx), geom_clamp_coord(dy));
    return 1;
}

/* Every variant from first on that has a base, in index order (a base always comes first). */
static int derive_variants(model_t *model, int32_t first)
{
    variant_builder_t *builder = model->variant_builder;
    for (int32_t v = first; v < model->variant_count; v++) {
        const int32_t b = model->variants[v].base;
        if (b < 0)
            continue;
        builder->target = v;
        builder->base = b;
        const sibling_entry_t *entry = sibling_find(&model->variants[b], v);
        if (entry != NULL) {
            builder->entry = *entry;
        } else {
            builder->entry.key = orientation_key_inverse(model->variants[v].siblings[0].key);
            builder->entry.variant = v;
        }
        if (!model_derive_variant(builder))
            return 0;
    }
    return 1;
}

/* ---- Jobs ---------------------------------------------------------------------------------- */

void build_variant_outline(worker_t *worker, shape_variant_t *variant)
{
    const model_t *model = worker->model;
    const model_contour_t *record = &model->contours[variant->contour];
    if (record->kind == SHAPE_KIND_OPEN || record->kind == SHAPE_KIND_POINTS) {
        variant->kind = record->kind;
        if (outline_store(&variant->outline, &record->outline)) {
            measure_outline(&variant->outline, &variant->measures);
            variant->measures.area = 0;
        }
        return;
    }
    if (record->kind != 0) {
        variant->kind = record->kind;
        return;
    }
    const int32_t *words = model->tuning->words;
    const int32_t role = record->role >= 0 && record->role < MODEL_ROLE_COUNT ? record->role : 0;
    simplify_request_t request;
    memset(&request, 0, sizeof(request));
    request.contour = &record->outline;
    request.closed = 1;
    request.mode = words[TUNING_OUTLINE_MODE];
    request.convex_tolerance =
        model->overlap != NULL ? model->overlap->simplif_convex[role] : DEFAULT_SIMPLIFY_CONVEX;
    request.concave_tolerance =
        model->overlap != NULL ? model->overlap->simplif_concave[role] : DEFAULT_SIMPLIFY_CONCAVE;
    request.keep_vertices = 0;
    request.run_threshold = words[TUNING_OUTLINE_REBUILD_D];
    request.resample_step = words[TUNING_OUTLINE_STEP];
    request.resample_target = -1;
    request.filter_threshold = OUTLINE_FILTER_THRESHOLD;
    request.filter_angle = OUTLINE_FILTER_ANGLE;
    request.piece_length_factor = words[TUNING_OUTLINE_REBUILD_A];
    request.offset_pieces = 1;
    request.fit_piece_ends = words[TUNING_OUTLINE_REBUILD_B];
    request.sharpen_corners = words[TUNING_OUTLINE_REBUILD_C];
    request.cost_mode = words[TUNING_OUTLINE_COST];
    contour_simplifier_t *simplifier = &worker->outline.rebuilder.simplifier;
    if (request.mode != 2 || !outline_rebuild(&request, &worker->outline.rebuilder)) {
        if (request.mode == 2)
            request.mode = 1;
        contour_simplify(&request, simplifier);
    }
    polygon_t *result = &simplifier->result;
    filter_nested_outline(result, &worker->outline.filter, &record->outline,
                          request.convex_tolerance);
    if (words[TUNING_FRAME_SIDES] != 0 &&
        contour_merge_frame_sides(&record->outline, &worker->merger, result))
        result = &worker->merger.contour;
    /* A detailed outline grown by a small gap can pass the decomposition's bound where the
     * simplification gave up: it is thinned, cutting no deeper than the simplification may and
     * bridging dents no wider, as the simplification would. */
    outline_thin_to(result, INDEX_LIST_MAX_POINTS, (double)request.convex_tolerance,
                    (double)request.concave_tolerance);
    variant->kind = 0;
    if (!outline_store(&variant->outline, result)) {
        variant->outline.count = 0;
        return;
    }
    measure_outline(&variant->outline, &variant->measures);
    /* The decomposition reads the reflex list, the pocket finder the hull list. */
    contour_reflex_list(&variant->outline, &variant->reflex);
    contour_hull_list(&variant->outline, &variant->hull);
}

void build_variant_decomposition(shape_variant_t *variant, worker_t *worker)
{
    if (variant->kind != 0)
        return;
    const model_t *model = worker->model;
    /* The finer parts only beside a decomposition that succeeded: a pair shape takes them in
     * place of the parts. */
    if (!contour_convex_parts(&variant->reflex, &variant->outline, &worker->decomposition,
                              &variant->parts, &variant->hull.indices) ||
        variant->parts.count == 0 ||
        !contour_sum_parts(&variant->reflex, &variant->outline, &worker->decomposition,
                           &variant->sum_parts))
        part_list_clear(&variant->sum_parts);
    const int build_holes = model->marker != NULL ? model->marker->nfp.build_nfp_holes : 1;
    if (build_holes != 0) {
        pocket_finder_t *finder = worker->pocket_finder;
        finder->contour = &variant->outline;
        finder->hull = &variant->hull;
        finder->output = &variant->pockets;
        finder->user_data = variant->contour;
        find_pockets_by_area(finder);
        finder->contour = NULL;
        finder->hull = NULL;
        finder->output = NULL;
    } else {
        pocket_list_free(&variant->pockets);
    }
    /* Only the parts: the finer ones serve pair shapes without a hole search, which reads no
     * labels. */
    label_part_edges_by_pocket(&variant->pockets, &variant->outline, &variant->parts);
    shape_data_classify(variant, worker);
}

void model_trim_workers(model_t *model)
{
    convex_decomposer_trim(model->main_worker.decomposer);
    for (int32_t i = 0; i < model->pool_worker_count; i++)
        convex_decomposer_trim(model->pool_workers[i].decomposer);
}

/* ---- Preparations -------------------------------------------------------------------------- */

/* An empty closed variant would make empty pair shapes, which collide with nothing. */
static int variants_complete(const model_t *model, int32_t first)
{
    for (int32_t v = first; v < model->variant_count; v++) {
        const shape_variant_t *variant = &model->variants[v];
        if (variant->kind == 0 && (variant->outline.count < 3 || variant->parts.count == 0))
            return 0;
    }
    return 1;
}

/* Steps shared by both preparations once the variants from `first` on are assigned. */
static int build_new_variants(model_t *model, int32_t first, int32_t *next_inner, int rescan)
{
    if (!make_inner_records(model, next_inner))
        return 0;
    if (!prepare_outlines(model, first) || !derive_variants(model, first))
        return 0;
    if (rescan) {
        const model_prepare_hooks_t *hooks = hooks_of(model);
        hooks->rescan_pieces(model, hooks->context);
    }
    if (!prepare_decompositions(model, first))
        return 0;
    model_trim_workers(model);
    return variants_complete(model, first);
}

int model_prepare(model_t *model)
{
    const model_prepare_hooks_t *hooks = hooks_of(model);
    model->preparation_start = 0;
    if (model->contour_flags != NULL)
        memset(model->contour_flags, 0, (size_t)model->flag_capacity);
    model->used_marks = model->receiving_marks = 0;
    /* The records are made anew, and with them the rows of the piece-pair cache they hold. */
    if (model->hooks != NULL)
        model->hooks->clear_pair_cache(model, model->hooks_context);
    for (int32_t i = 0; i < model->variant_count; i++)
        shape_variant_free(&model->variants[i]);
    model->variant_count = 0;
    hooks->mark_shapes(model, hooks->context);
    int32_t next_inner = append_inner_records(model);
    if (next_inner < 0)
        return 0;
    free(model->variants);
    model->variants = NULL;
    model->variant_capacity = 0;
    if (!variants_reserve(model, model->used_marks))
        return 0;
    assign_variants(model);
    if (!link_relation_closure(model))
        return 0;
    return build_new_variants(model, 0, &next_inner, 1);
}

int model_prepare_instance_shapes(model_t *model, const model_construction_list_t *list)
{
    const model_prepare_hooks_t *hooks = hooks_of(model);
    const int32_t first = model->variant_count;
    const int32_t start = model->preparation_start;
    if (start >= 0 && start < model->contour_count)
        memset(model->contour_flags + start, 0, (size_t)(model->contour_count - start));
    model->used_marks = model->receiving_marks = 0;
    if (list != NULL)
        model_mark_needed_shapes(list, model);
    int32_t next_inner = append_inner_records(model);
    if (next_inner < 0 || !variants_reserve(model, first + model->used_marks))
        return 0;
    assign_variants(model);
    if (!link_relations_directly(model) || !build_new_variants(model, first, &next_inner, 0))
        return 0;
    if (hooks->pair_cache_rows(model, hooks->context) < model->variant_capacity &&
        !hooks->resize_pair_cache(model, model->variant_capacity, hooks->context))
        return 0;
    return 1;
}
