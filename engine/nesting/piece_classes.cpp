/*
 * Sorts the orientation entries of pieces and fixed items into numbered classes, so that entries
 * equal within the overlap tolerances share one placement variant. piece_classes_prepare collects
 * a record per entry, numbers the piece records first and the fixed ones after them, and allocates
 * the tables. piece_classes_classify sets up each variant from its first record, runs the data
 * jobs, lists occurrences and hands over to the class builder. piece_classes_add_records numbers
 * the layout pass's extra records into a pool behind the primary variants, rebuilding that pool on
 * each call.
 */
#include "piece_classes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "model.h"
#include "model_workers.h"
#include "pair_caches.h"
#include "placement_variant.h"
#include "qrv_interface.h"
#include "shape_classes.h"
#include "shape_index.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

// The limit itself still counts as within. Taking 64-bit values keeps the difference of two 32-bit
// coordinates from overflowing.
static int32_t within(int64_t a, int64_t b, int64_t limit)
{
    const int64_t d = a - b;
    return d <= limit && -d <= limit;
}

// The states run parallel to the stencil's instances and their shapes, so the record's pointers
// are turned back into the two indices by subtraction. The result is NULL when a link is absent or
// an index falls outside its array.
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

// Order matters: 1, 2 and 2, 1 are different lists.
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
    // Reads the first construction and the first offset without a check, so the entry must have
    // both. piece_records_match tests the construction count before calling.
    const orientation_entry_t *entry = record->entry;
    const int32_t c = entry->constructions[0].contour;
    if (model == NULL || c < 0 || c >= model->contour_count)
        return 0;
    const polygon_t *outline = &model->contours[c].outline;
    // The sum is formed in 64 bits and clamped afterwards, so it cannot wrap on the way.
    out->x = geom_clamp_coord((int64_t)entry->offsets[0].x - record->min_x + outline->min_x);
    out->y = geom_clamp_coord((int64_t)entry->offsets[0].y - record->min_y + outline->min_y);
    return 1;
}

// Compares what holds for the piece as a whole: construction count, layer, size, matching offset
// and section state. The cheap tests come first. Because sizes need only be close, the relation is
// not transitive: with twice_base 5, widths 100 and 104 match, as do 104 and 108, but 100 and 108
// do not.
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
    // The offset matters only for shapes with matching. Looking at a alone is enough to decide on
    // the test, as the matching lists of both sides are compared below when states exist.
    if (a->shape->x_matching_count > 0 || a->shape->y_matching_count > 0) {
        point_t pa, pb;
        if (!first_offset(a, links->model, &pa) || !first_offset(b, links->model, &pb))
            return 0;
        if (!within(pa.x, pb.x, overlap->base_distance) ||
            !within(pa.y, pb.y, overlap->base_distance))
            return 0;
    }
    const instance_shape_state_t *sa = record_state(a), *sb = record_state(b);
    // Two records without a state count as equal here, while one with and one without do not.
    if (sa == NULL || sb == NULL)
        return sa == sb;
    /* A class is laid in the zones of all its pieces' sections: pieces of other sections are
     * another class, or they would take each other's zones. */
    return sa->section_group == sb->section_group &&
           int_lists_equal(&sa->x_matching, &sb->x_matching) &&
           int_lists_equal(&sa->y_matching, &sb->y_matching);
}

/* ---- the module ---- */

#define FIXED_FIRST 128
#define PIECES_FIRST 512
#define ADDED_FIRST 64
#define INT_LIST_FIRST 16
// Both pools start at this size, and the index arrays get as many extra places behind their
// primary records.
#define POOL_FIRST 16

// Overwrites items without freeing them. On failure the capacity is 0, which leaves an empty list
// that record_list_push can still grow.
static int record_list_init(piece_record_list_t *list, int32_t capacity)
{
    list->items = (piece_record_t *)calloc((size_t)capacity, sizeof *list->items);
    list->count = 0;
    list->capacity = list->items != NULL ? capacity : 0;
    return list->items != NULL;
}

// Returns a zeroed record. The pointer holds until the next push, which may move the array.
static piece_record_t *record_list_push(piece_record_list_t *list)
{
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 16;
        piece_record_t *items =
            (piece_record_t *)realloc(list->items, (size_t)capacity * sizeof *items);
        if (items == NULL)
            return NULL;
        list->items = items;
        list->capacity = capacity;
    }
    piece_record_t *record = &list->items[list->count++];
    memset(record, 0, sizeof *record);
    return record;
}

/* An array grown past its limit goes back to its first capacity. */
static int record_list_shrink(piece_record_list_t *list, int32_t limit, int32_t first)
{
    // The count is cleared even when the array is small enough to keep, so the records are gone in
    // both cases.
    list->count = 0;
    if (list->capacity <= limit)
        return 1;
    // The content is no longer needed, so a fresh array replaces the old one instead of a realloc
    // that would copy it.
    free(list->items);
    return record_list_init(list, first);
}

static int int_list_init(clib_int_array_t *list, int32_t capacity)
{
    list->items = (int32_t *)calloc((size_t)capacity, sizeof(int32_t));
    list->count = 0;
    list->capacity = list->items != NULL ? capacity : 0;
    return list->items != NULL;
}

static int int_list_shrink(clib_int_array_t *list)
{
    list->count = 0;
    if (list->capacity <= 256)
        return 1;
    free(list->items);
    return int_list_init(list, INT_LIST_FIRST);
}

// The block is zeroed first, so piece_classes_free can release a half-built one: pointers not
// reached are NULL and the table counts are 0.
piece_classes_t *piece_classes_create(void)
{
    piece_classes_t *classes = (piece_classes_t *)calloc(1, sizeof *classes);
    if (classes == NULL)
        return NULL;
    classes->params = (class_params_t *)calloc(1, sizeof(class_params_t));
    classes->links.variants.container = (placement_variant_t *)calloc(1, sizeof(placement_variant_t));
    const int ok = classes->params != NULL && classes->links.variants.container != NULL &&
                   record_list_init(&classes->fixed, FIXED_FIRST) &&
                   record_list_init(&classes->pieces, PIECES_FIRST) &&
                   record_list_init(&classes->added, ADDED_FIRST) &&
                   int_list_init(&classes->section_groups, INT_LIST_FIRST) &&
                   int_list_init(&classes->section_indices, INT_LIST_FIRST) &&
                   int_list_init(&classes->compare.scratch, 8);
    if (!ok) {
        piece_classes_free(classes);
        return NULL;
    }
    class_params_set_defaults(classes->params);
    classes->current = &classes->pieces;
    return classes;
}

class_params_t *piece_classes_params(piece_classes_t *classes)
{
    return classes != NULL ? classes->params : NULL;
}

// Zeroing after the free makes a second release harmless.
static void kind_release(variant_kind_t *kind)
{
    free(kind->occurrences);
    free(kind->available);
    memset(kind, 0, sizeof *kind);
}

// Empties both tables and restarts the numbering at 0. It also serves tables that were filled in
// part, since the counts stay 0 until their arrays exist.
static void tables_free(piece_classes_t *classes)
{
    variant_table_t *table = &classes->links.variants;
    for (int32_t i = 0; i < table->primary_count; i++)
        variant_free_data(&table->primary[i]);
    // Walks the whole capacity rather than the used part; pool records not in use are zeroed.
    for (int32_t i = 0; i < table->pool_capacity; i++)
        variant_free_data(&table->pool[i]);
    free(table->primary);
    free(table->pool);
    free(table->index);
    // The container is allocated once in piece_classes_create and must outlive the wipe of the
    // table around it. piece_classes_free is where it is released.
    placement_variant_t *container = table->container;
    memset(table, 0, sizeof *table);
    table->container = container;

    variant_kind_table_t *kinds = &classes->kinds;
    for (int32_t i = 0; i < kinds->primary_count; i++)
        kind_release(&kinds->primary[i]);
    for (int32_t i = 0; i < kinds->pool_capacity; i++)
        kind_release(&kinds->pool[i]);
    free(kinds->primary);
    free(kinds->pool);
    free(kinds->index);
    memset(kinds, 0, sizeof *kinds);
    classes->links.class_count = 0;
    classes->next_number = 0;
}

void piece_classes_reset(piece_classes_t *classes, int shrink)
{
    /* The pair cache keeps its rows in the variant records freed here. */
    if (classes->relations != NULL)
        pair_cache_clear(classes->relations);
    tables_free(classes);
    // The set's pointer is dropped only if it refers to this table, so a table from elsewhere
    // stays attached.
    if (classes->links.stencil_set != NULL &&
        classes->links.stencil_set->variants == &classes->links.variants)
        classes->links.stencil_set->variants = NULL;
    // Without shrink the record lists keep their content and count.
    if (!shrink)
        return;
    // The results can be ignored: a list whose new array fails is left empty with capacity 0.
    record_list_shrink(&classes->fixed, 512, FIXED_FIRST);
    record_list_shrink(&classes->pieces, 2048, PIECES_FIRST);
    record_list_shrink(&classes->added, 256, ADDED_FIRST);
    int_list_shrink(&classes->section_groups);
    int_list_shrink(&classes->section_indices);
}

// Frees what piece_classes_create and the tables allocated. The linked model, stencil set and pair
// cache are not released here.
void piece_classes_free(piece_classes_t *classes)
{
    if (classes == NULL)
        return;
    tables_free(classes);
    free(classes->fixed.items);
    free(classes->pieces.items);
    free(classes->added.items);
    free(classes->section_groups.items);
    free(classes->section_indices.items);
    free(classes->compare.scratch.items);
    free(classes->params);
    free(classes->links.variants.container);
    free(classes);
}

/* ---- piece records ---- */

static const shape_variant_t *construction_shape(const model_t *model, int32_t contour)
{
    // Goes from contour to shape variant in two steps and checks both indices, so callers need
    // only test for NULL.
    if (model == NULL || contour < 0 || contour >= model->contour_count)
        return NULL;
    const int32_t v = model->contours[contour].variant;
    return v >= 0 && v < model->variant_count ? &model->variants[v] : NULL;
}

// The source array runs parallel to the constructions; an entry without one has no duplicates.
static int construction_duplicate(const orientation_entry_t *entry, int32_t c)
{
    return entry->source != NULL && entry->source[c].duplicate != 0;
}

// Builds the box around the outlines of all constructions at their places and picks the largest
// one. Constructions at x 100 with outline 0 to 50 and at x 120 with outline -10 to 60 give a box
// from 100 to 180, width 80. If no construction leads to a shape, the box is all zeros and largest
// stays -1.
void piece_record_fill(piece_record_t *record, model_t *model)
{
    const orientation_entry_t *entry = record->entry;
    int64_t box[4] = {0, 0, 0, 0};
    int first = 1;
    int64_t largest_area = -1;
    record->largest = -1;
    for (int32_t c = 0; c < entry->construction_count; c++) {
        const entry_construction_t *ec = &entry->constructions[c];
        const shape_variant_t *v = construction_shape(model, ec->contour);
        if (v == NULL)
            continue;
        const int64_t x0 = (int64_t)ec->x + v->outline.min_x, y0 = (int64_t)ec->y + v->outline.min_y;
        const int64_t x1 = (int64_t)ec->x + v->outline.max_x, y1 = (int64_t)ec->y + v->outline.max_y;
        if (first || x0 < box[0])
            box[0] = x0;
        if (first || y0 < box[1])
            box[1] = y0;
        if (first || x1 > box[2])
            box[2] = x1;
        if (first || y1 > box[3])
            box[3] = y1;
        first = 0;
        // A duplicate widens the box but cannot be the largest. Equal areas keep the earlier
        // construction, and starting from -1 lets an area of 0 qualify.
        if (!construction_duplicate(entry, c) && v->measures.area > largest_area) {
            largest_area = v->measures.area;
            record->largest = c;
        }
    }
    record->min_x = (int32_t)box[0];
    record->min_y = (int32_t)box[1];
    record->max_x = (int32_t)box[2];
    record->max_y = (int32_t)box[3];
    record->width = (int32_t)(box[2] - box[0]);
    record->height = (int32_t)(box[3] - box[1]);
}

/* The anchor of one axis: the second triple's when its flag is set, else the first's. */
static int32_t entry_anchor(const orientation_entry_t *entry, int32_t c, int axis)
{
    // A record without a largest construction passes -1 and gets anchor 0.
    if (c < 0 || c >= entry->construction_count)
        return 0;
    const entry_construction_t *ec = &entry->constructions[c];
    // Bits 0 to 2 of the flags mark the axes of the first triple, bits 4 to 6 those of the second.
    if (entry->flags & (1u << (4 + axis)))
        return ec->grow_offsets[axis];
    if (entry->flags & (1u << axis))
        return ec->data_offsets[axis];
    return 0;
}

// Contours out of range give -1, so two of them compare as equal.
static int32_t construction_variant_index(const model_t *model, int32_t contour)
{
    return model != NULL && contour >= 0 && contour < model->contour_count
               ? model->contours[contour].variant
               : -1;
}

// Compares the constructions one by one in their stored order; the same ones in another order do
// not match. The entries are read without a NULL check, so piece_records_match has to come first.
int piece_records_match_constructions(const piece_record_t *a, const piece_record_t *b,
                                      const piece_compare_links_t *links)
{
    const orientation_entry_t *ea = a->entry, *eb = b->entry;
    if (ea->construction_count != eb->construction_count)
        return 0;
    const overlap_parameters_t *overlap = links->overlap;
    for (int32_t c = 0; c < ea->construction_count; c++) {
        const entry_construction_t *ca = &ea->constructions[c], *cb = &eb->constructions[c];
        if (construction_duplicate(ea, c) != construction_duplicate(eb, c))
            return 0;
        if (construction_variant_index(links->model, ca->contour) !=
            construction_variant_index(links->model, cb->contour))
            return 0;
        // Positions are taken from each record's own corner, so where the piece lies does not
        // matter. A construction at 130 in a box from 100 and one at 30 in a box from 0 differ by
        // 0.
        const int64_t dx = ((int64_t)ca->x - a->min_x) - ((int64_t)cb->x - b->min_x);
        const int64_t dy = ((int64_t)ca->y - a->min_y) - ((int64_t)cb->y - b->min_y);
        if (dx >= overlap->base_plus_1 || -dx >= overlap->base_plus_1 ||
            dy >= overlap->base_plus_1 || -dy >= overlap->base_plus_1)
            return 0;
    }
    // Both sides are read at a's largest construction so that the same one is compared. The index
    // fits b because the counts are equal.
    for (int axis = 0; axis < 3; axis++)
        if (!within(entry_anchor(ea, a->largest, axis), entry_anchor(eb, a->largest, axis),
                    overlap->base_distance))
            return 0;
    return 1;
}

// The order is needed: the first call rejects NULL entries before the second one reads them.
static int records_equal(const piece_record_t *a, const piece_record_t *b,
                         const piece_compare_links_t *links)
{
    return piece_records_match(a, b, links) && piece_records_match_constructions(a, b, links);
}

/* Appends one record per orientation entry of the stencil record; each entry's number is
 * cleared. */
static int collect_records(piece_classes_t *classes, stencil_record_t *stencil)
{
    // Appends to whichever list current points at. The records keep pointers into the stencil's
    // instances, shapes and entries, so those arrays must stay in place while the records are in
    // use.
    for (int32_t i = 0; i < stencil->instance_count; i++) {
        record_instance_t *instance = &stencil->instances[i];
        for (int32_t s = 0; s < instance->count; s++) {
            instance_shape_t *shape = &instance->shapes[s];
            for (int32_t e = 0; e < shape->entry_count; e++) {
                piece_record_t *record = record_list_push(classes->current);
                if (record == NULL)
                    return 0;
                // Marks the entry as not numbered, which is what number_current looks for.
                shape->entries[e].variant = -1;
                record->entry = &shape->entries[e];
                record->shape = shape;
                record->instance = instance;
                record->stencil = stencil;
                piece_record_fill(record, classes->links.model);
            }
        }
    }
    return 1;
}

/* ---- numbering ---- */

static const shape_metrics_t *record_metrics(const piece_record_t *record, const model_t *model)
{
    // Measures of the contour of the record's largest construction, or NULL when there is none.
    // Such a record cannot be found through the index.
    if (record->largest < 0)
        return NULL;
    const int32_t c = record->entry->constructions[record->largest].contour;
    return model != NULL && c >= 0 && c < model->contour_count ? &model->contours[c].measures
                                                                : NULL;
}

// Cuts off the fraction and keeps the result between 0 and INT32_MAX - 64.
static int32_t clamp32_low(long double v)
{
    return v <= 0 ? 0 : v >= (long double)(INT32_MAX - 64) ? INT32_MAX - 64 : (int32_t)v;
}

/* The index over the current list, ranged from its records' largest constructions as the
 * model ranges its own. */
static int32_t record_index_build(piece_classes_t *classes, shape_index_t *index)
{
    // A first pass over the list finds the ranges, a second inserts the records. On a failure the
    // half-filled index is left to number_current, which clears it in either case.
    memset(index, 0, sizeof *index);
    index->model = classes->links.model;
    index->overlap = classes->links.overlap;
    index->tolerance = classes->links.overlap->twice_base + 1;
    const piece_record_list_t *list = classes->current;
    int found = 0;
    int32_t min_w = 0, min_h = 0;
    long double max_diag = 0, min_diam = 0, max_diam = 0;
    int64_t min_area = 0, max_area = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const shape_metrics_t *m = record_metrics(&list->items[i], classes->links.model);
        if (m == NULL)
            continue;
        const long double diag = sqrtl((long double)m->width * m->width +
                                       (long double)m->height * m->height);
        if (!found || m->width < min_w)
            min_w = m->width;
        if (!found || m->height < min_h)
            min_h = m->height;
        if (!found || diag > max_diag)
            max_diag = diag;
        if (!found || m->diameter < min_diam)
            min_diam = m->diameter;
        if (!found || m->diameter > max_diam)
            max_diam = m->diameter;
        if (!found || m->area < min_area)
            min_area = m->area;
        if (!found || m->area > max_area)
            max_area = m->area;
        found = 1;
    }
    // With no measures at all the index stays zeroed. number_current does not query it then, since
    // it skips records without measures.
    if (!found)
        return QRV_OK;
    // The ranges are widened by 5 percent on each side. Least width 210 and height 110 give 199
    // and 104; a greatest diagonal of 1001 gives 1051.
    index->width_low = clamp32_low(min_w * 0.95L);
    index->height_low = clamp32_low(min_h * 0.95L);
    const int32_t extent_low = index->width_low > index->height_low ? index->width_low
                                                                    : index->height_low;
    index->extent_high = clamp32_low(max_diag * 1.05L + 0.5L);
    // Clamping can cut the upper end below the lower one; raising it keeps the range from being
    // reversed. The diameter and area ranges are treated alike.
    if (index->extent_high < extent_low)
        index->extent_high = extent_low;
    index->diameter_low = clamp32_low(min_diam * 0.95L);
    index->diameter_high = clamp32_low(max_diam * 1.05L + 0.5L);
    if (index->diameter_high < index->diameter_low)
        index->diameter_high = index->diameter_low;
    index->area_low = (int64_t)(min_area * 0.95L);
    index->area_high = (int64_t)(max_area * 1.05L);
    if (index->area_high < index->area_low)
        index->area_high = index->area_low;
    index->top.kind = CLIB_BUCKET_RANGE32;
    int32_t rc = clib_bucket_level_init(&index->top, index->width_low, index->extent_high,
                                        SHAPE_INDEX_BUCKETS);
    if (rc != QRV_OK) {
        // The level was not built, and number_current still passes the index to shape_index_clear,
        // so it is marked empty.
        index->top.kind = CLIB_BUCKET_EMPTY;
        return rc;
    }
    for (int32_t i = 0; i < list->count; i++) {
        const shape_metrics_t *m = record_metrics(&list->items[i], classes->links.model);
        // The id stored is the position in the list, which number_current reads back as j.
        if (m != NULL && (rc = shape_index_insert(index, m, i)) != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

/* Gives every record of the current list whose entry has no number the next one, and the same
 * number to every later equal record among the index's candidates. */
static int32_t number_current(piece_classes_t *classes)
{
    // Each new number is represented by its first record, and later ones are compared with that
    // record, not with each other. With twice_base 5, widths 100, 104 and 108 in this order give
    // 104 the number of 100, while 108 starts its own. The result therefore depends on the order
    // of the list.
    shape_index_t index;
    int32_t rc = record_index_build(classes, &index);
    piece_record_list_t *list = classes->current;
    for (int32_t i = 0; rc == QRV_OK && i < list->count; i++) {
        piece_record_t *a = &list->items[i];
        if (a->entry->variant != -1)
            continue;
        // The counter runs on between calls. Piece records numbered 0, 0, 1 leave it at 2, where
        // the fixed records begin.
        const int32_t number = classes->next_number++;
        a->entry->variant = number;
        const shape_metrics_t *m = record_metrics(a, classes->links.model);
        // A record without measures, or without candidates, keeps its number to itself.
        if (m == NULL || !shape_index_iter_begin(&index, m))
            continue;
        do {
            const int32_t j = shape_index_iter_id(&index);
            // Earlier records were dealt with in their own turn, and a record need not be compared
            // with itself.
            if (j <= i || j >= list->count)
                continue;
            piece_record_t *b = &list->items[j];
            if (b->entry->variant == -1 && records_equal(a, b, &classes->compare))
                b->entry->variant = number;
        } while (shape_index_iter_next(&index));
    }
    shape_index_clear(&index);
    return rc;
}

/* ---- tables ---- */

static int kinds_allocate(variant_kind_table_t *kinds, int32_t n)
{
    // Results are stored before they are checked, so after a failure tables_free can release those
    // that succeeded. The counts are set later and do not yet promise records that may be missing.
    kinds->primary = n > 0 ? (variant_kind_t *)calloc((size_t)n, sizeof(variant_kind_t)) : NULL;
    kinds->pool = (variant_kind_t *)calloc(POOL_FIRST, sizeof(variant_kind_t));
    kinds->index = (variant_kind_t **)calloc((size_t)n + POOL_FIRST, sizeof(variant_kind_t *));
    if ((n > 0 && kinds->primary == NULL) || kinds->pool == NULL || kinds->index == NULL)
        return 0;
    kinds->primary_count = n;
    kinds->pool_capacity = POOL_FIRST;
    kinds->total_used = n;
    for (int32_t i = 0; i < n; i++) {
        kinds->primary[i].number = i;
        kinds->index[i] = &kinds->primary[i];
    }
    for (int32_t i = 0; i < POOL_FIRST; i++) {
        // Pool numbers continue behind the primary ones: with n = 40 the pool starts at 40, which
        // is also its place in the index.
        kinds->pool[i].number = n + i;
        kinds->index[n + i] = &kinds->pool[i];
    }
    return 1;
}

static int variants_allocate(variant_table_t *table, int32_t m)
{
    // Same layout as the kinds, but with m records, which include the fixed items' variants. A
    // variant and its kind share a number only among the first n.
    table->primary = m > 0 ? (placement_variant_t *)calloc((size_t)m, sizeof(placement_variant_t))
                           : NULL;
    table->pool = (placement_variant_t *)calloc(POOL_FIRST, sizeof(placement_variant_t));
    table->index =
        (placement_variant_t **)calloc((size_t)m + POOL_FIRST, sizeof(placement_variant_t *));
    if ((m > 0 && table->primary == NULL) || table->pool == NULL || table->index == NULL)
        return 0;
    table->primary_count = m;
    table->pool_capacity = POOL_FIRST;
    table->pool_used = 0;
    table->total_used = m;
    table->primary_used = m;
    for (int32_t i = 0; i < m; i++)
        table->index[i] = &table->primary[i];
    for (int32_t i = 0; i < POOL_FIRST; i++)
        table->index[m + i] = &table->pool[i];
    return 1;
}

// Needs the stencil set, the model and the overlap parameters to be linked, and must run before
// piece_classes_classify. It starts from empty tables, so calling it again numbers everything
// anew.
int32_t piece_classes_prepare(piece_classes_t *classes)
{
    stencil_set_t *set = classes->links.stencil_set;
    if (set == NULL || classes->links.model == NULL || classes->links.overlap == NULL)
        return QRV_WRONG_STATE;
    // Shrinking also clears the record lists; otherwise the new records would be added behind
    // those of the last run.
    piece_classes_reset(classes, 1);
    const tilt_params_t *tilt = classes->links.model->tilt;
    classes->tilt = tilt == NULL || tilt->att != 3;
    classes->compare.model = classes->links.model;
    classes->compare.overlap = classes->links.overlap;

    classes->current = &classes->pieces;
    // Copies are left out of the numbering and get no records of their own.
    for (int32_t s = 0; s < set->stencil_count; s++)
        if (!set->stencils[s].is_copy && !collect_records(classes, &set->stencils[s]))
            return QRV_OUT_OF_MEMORY;
    int32_t rc = number_current(classes);
    if (rc != QRV_OK)
        return rc;
    // Taken before the fixed records are numbered, so that kinds exist for piece variants alone.
    const int32_t n = classes->next_number;
    if (!kinds_allocate(&classes->kinds, n))
        return QRV_OUT_OF_MEMORY;

    // Switching the list makes the next numbering compare fixed records with each other and not
    // with pieces, so a fixed item does not share a piece's variant.
    classes->current = &classes->fixed;
    for (int32_t i = 0; i < set->item_count; i++)
        if ((set->items[i].type == 0 || set->items[i].type == 5) &&
            !collect_records(classes, &set->items[i].record))
            return QRV_OUT_OF_MEMORY;
    if ((rc = number_current(classes)) != QRV_OK)
        return rc;
    if (!variants_allocate(&classes->links.variants, classes->next_number))
        return QRV_OUT_OF_MEMORY;
    // The set sees the table only once it is complete. piece_classes_reset takes the pointer back.
    set->variants = &classes->links.variants;
    return QRV_OK;
}

/* ---- classification ---- */

static placement_variant_t *variant_at_number(piece_classes_t *classes, int32_t number)
{
    // Covers primary and pool numbers alike, including pool places not in use. Numbers outside
    // both give NULL.
    const variant_table_t *table = &classes->links.variants;
    if (number < 0 || number >= table->primary_count + table->pool_capacity)
        return NULL;
    return table->index[number];
}

/* The first record of each variant sets it up; the flags mark the variants done. */
static int32_t setup_list(piece_classes_t *classes, const piece_record_list_t *list, uint8_t *done)
{
    // The flags are shared by the calls for both lists. Numbers outside the primary range are
    // passed over, which also keeps the access to done in bounds.
    for (int32_t i = 0; i < list->count; i++) {
        const int32_t v = list->items[i].entry->variant;
        if (v < 0 || v >= classes->links.variants.primary_count || done[v])
            continue;
        done[v] = 1;
        const int32_t rc = variant_setup(&classes->links, &classes->links.variants.primary[v],
                                         &list->items[i]);
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

// Both arrays share one capacity and grow together by 4. The slot pointer is kept, not the slot's
// value, so the stencil's slot array has to stay where it is.
static int occurrence_append(variant_kind_t *kind, stencil_record_t *stencil, uint32_t *slot)
{
    if (kind->occurrence_count == kind->occurrence_capacity) {
        const int32_t capacity = kind->occurrence_capacity + 4;
        variant_occurrence_t *items = (variant_occurrence_t *)realloc(
            kind->occurrences, (size_t)capacity * sizeof *items);
        variant_occurrence_t **available =
            (variant_occurrence_t **)realloc(kind->available, (size_t)capacity * sizeof *available);
        // Each successful realloc is stored even if the other failed, because the old pointer is
        // no longer valid.
        if (items != NULL)
            kind->occurrences = items;
        if (available != NULL)
            kind->available = available;
        if (items == NULL || available == NULL)
            return 0;
        kind->occurrence_capacity = capacity;
    }
    kind->occurrences[kind->occurrence_count].stencil = stencil;
    kind->occurrences[kind->occurrence_count].slot = slot;
    kind->occurrence_count++;
    return 1;
}

/* Occurrences of the piece variants: every regular slot of every stencil record. */
static int occurrences_build(piece_classes_t *classes)
{
    // The first pass counts the slots per variant in occurrence_capacity, then the arrays are
    // allocated at that size, and the second pass fills them. The counting starts from what is
    // there, so the kinds must be fresh from piece_classes_prepare.
    stencil_set_t *set = classes->links.stencil_set;
    variant_kind_table_t *kinds = &classes->kinds;
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t s = 0; s < set->stencil_count; s++) {
            stencil_record_t *record = &set->stencils[s];
            for (int32_t k = 0; k < record->slot_count; k++) {
                const uint32_t slot = record->slots[k];
                // A slot id packs instance, shape and entry: 0x01020003 is instance 1, shape 2,
                // entry 3.
                const instance_shape_t *shape =
                    &record->instances[slot >> 24].shapes[(slot >> 16) & 0xffu];
                // Entry numbers past the regular ones belong to added records, which
                // piece_classes_add_records appends itself.
                if ((int32_t)(slot & 0xffffu) >= shape->entry_count)
                    continue;
                const int32_t v = placement_variant_get(slot, record)->variant;
                if (v < 0 || v >= kinds->primary_count)
                    continue;
                variant_kind_t *kind = &kinds->primary[v];
                if (pass == 0) {
                    kind->occurrence_capacity++;
                    continue;
                }
                kind->occurrences[kind->occurrence_count].stencil = record;
                kind->occurrences[kind->occurrence_count].slot = &record->slots[k];
                kind->occurrence_count++;
            }
        }
        if (pass == 1)
            break;
        for (int32_t i = 0; i < kinds->primary_count; i++) {
            variant_kind_t *kind = &kinds->primary[i];
            // At least one place is allocated, so that NULL can only mean a failure.
            const size_t n = (size_t)(kind->occurrence_capacity > 0 ? kind->occurrence_capacity : 1);
            kind->occurrences = (variant_occurrence_t *)calloc(n, sizeof *kind->occurrences);
            kind->available = (variant_occurrence_t **)calloc(n, sizeof *kind->available);
            if (kind->occurrences == NULL || kind->available == NULL)
                return 0;
        }
    }
    // Keeps the number of regular occurrences, to which piece_classes_add_records returns before
    // it appends its own.
    for (int32_t i = 0; i < kinds->primary_count; i++)
        kinds->primary[i].classified_count = kinds->primary[i].occurrence_count;
    return 1;
}

// Without fixed parts the slot total, at most 512. With them the next power of two, also at most
// 512: a total of 100 gives 100 without and 128 with fixed parts, 700 gives 512 in both cases.
static int32_t table_size_of(const stencil_set_t *set)
{
    int32_t size = set->slot_total;
    if (set->fixed.count > 0) {
        int32_t p = 2;
        while (p < set->slot_total && p < 512)
            p *= 2;
        size = p;
    }
    return size > 512 ? 512 : size;
}

// Runs once after piece_classes_prepare, and its order is fixed: variants are set up, data is
// requested and computed, member data is derived, occurrences are listed, zones are made from
// them, and the class builder comes last.
int32_t piece_classes_classify(piece_classes_t *classes)
{
    variant_table_t *table = &classes->links.variants;
    model_t *model = classes->links.model;
    stencil_set_t *set = classes->links.stencil_set;
    if (model == NULL || set == NULL)
        return QRV_WRONG_STATE;
    const int32_t n = classes->kinds.primary_count;
    // One flag more than there are variants, so that an empty table does not ask for zero bytes.
    uint8_t *done = (uint8_t *)calloc((size_t)table->primary_count + 1, 1);
    if (done == NULL)
        return QRV_OUT_OF_MEMORY;
    int32_t rc = setup_list(classes, &classes->pieces, done);
    if (rc == QRV_OK)
        rc = setup_list(classes, &classes->fixed, done);
    // Freed before the result is looked at, so both ways out release it.
    free(done);
    if (rc != QRV_OK)
        return rc;

    variant_measures_normalise(table);
    variant_area_extremes(table);
    for (int32_t i = 0; i < table->primary_count; i++)
        table->primary[i].current_area = table->primary[i].total_area;

    const int patterns = set->x_patterns.count > 0 || set->y_patterns.count > 0;
    int ok = 1;
    for (int32_t i = 0; i < table->primary_count; i++) {
        placement_variant_t *v = &table->primary[i];
        // Numbers below n are piece variants, the rest fixed ones. A fixed variant without area
        // gets no data request here and no member data below.
        if (i < n) {
            ok &= variant_request_data(v, model, 1u | 2u);
            ok &= variant_request_data(v, model, 4u);
        } else if (v->total_area != 0) {
            ok &= variant_request_data(v, model, 2u);
        }
        // Pair requests are made just when the set has patterns in x or y.
        if (patterns)
            ok &= variant_request_pairs(v, model);
    }
    if (!ok)
        return QRV_OUT_OF_MEMORY;
    /* The growth distances of this preparation set the limits: a reach area is grown by the
     * largest of them. Limits taken from piece areas (square micrometres, not distances) grew
     * every reach area past its range and with it every variant's value. */
    shape_data_computer_t *main_computer = &model->main_worker.computer;
    main_computer->smallest_distance = INT32_MAX;
    main_computer->largest_distance = 0;
    model_set_worker_limits(model, 0, INT32_MAX, 0);
    /* The shape variants were prepared before the classes: only the queued data requests run
     * here. Preparing the variants again would make them anew and drop every request, leaving
     * the grown outlines that score the placements empty. */
    run_data_jobs(model);

    // Comes after the jobs, so that the data requested above is there. Pieces and fixed items use
    // different modes.
    for (int32_t i = 0; i < table->primary_count; i++) {
        placement_variant_t *v = &table->primary[i];
        if (i < n)
            variant_member_data(v, model, VARIANT_MODE_PLAIN);
        else if (v->total_area != 0)
            variant_member_data(v, model, VARIANT_MODE_OFFSETS);
    }

    classes->table_size = table_size_of(set);
    // Kind and variant of the same number point at each other. Fixed variants are given no kind in
    // this loop.
    for (int32_t i = 0; i < n; i++) {
        variant_kind_t *kind = &classes->kinds.primary[i];
        kind->variant = &table->primary[i];
        kind->count = 0;
        kind->linked = 1;
        table->primary[i].kind = kind;
    }
    if (!occurrences_build(classes))
        return QRV_OUT_OF_MEMORY;
    // Needs the occurrences just built, as the zones of a variant depend on where its pieces
    // occur.
    for (int32_t i = 0; i < n; i++) {
        variant_kind_t *kind = &classes->kinds.primary[i];
        if (!variant_section_zones(&classes->links, kind->variant, kind->occurrences,
                                   kind->occurrence_count))
            return QRV_OUT_OF_MEMORY;
    }

    class_builder_t *builder = class_builder_create(&classes->links);
    if (builder == NULL)
        return QRV_OUT_OF_MEMORY;
    const int built = class_builder_run(builder);
    class_builder_free(builder);
    return built ? QRV_OK : QRV_OUT_OF_MEMORY;
}

/* ---- records added by the layout pass ---- */

/* Grows both pools to at least k records (doubling). Records move: the indexes and the links
 * between kinds and variants are rebuilt. 1, or 0 out of memory. *grew tells whether they
 * did. */
static int pools_reserve(piece_classes_t *classes, int32_t k, int *grew)
{
    // Both pools are kept at the same capacity. From 16, k = 20 gives 32 and k = 40 gives 64. When
    // nothing has to grow, records, indexes and links are left untouched.
    variant_table_t *table = &classes->links.variants;
    variant_kind_table_t *kinds = &classes->kinds;
    *grew = 0;
    int32_t capacity = table->pool_capacity > 0 ? table->pool_capacity : POOL_FIRST;
    while (capacity < k)
        capacity *= 2;
    if (capacity == table->pool_capacity)
        return 1;
    placement_variant_t *pool =
        (placement_variant_t *)realloc(table->pool, (size_t)capacity * sizeof *pool);
    if (pool == NULL)
        return 0;
    // The new tail is zeroed because piece_classes_add_records and tables_free call
    // variant_free_data over the whole capacity.
    memset(pool + table->pool_capacity, 0,
           (size_t)(capacity - table->pool_capacity) * sizeof *pool);
    table->pool = pool;
    variant_kind_t *kind_pool =
        (variant_kind_t *)realloc(kinds->pool, (size_t)capacity * sizeof *kind_pool);
    if (kind_pool == NULL)
        return 0;
    memset(kind_pool + kinds->pool_capacity, 0,
           (size_t)(capacity - kinds->pool_capacity) * sizeof *kind_pool);
    kinds->pool = kind_pool;
    placement_variant_t **index = (placement_variant_t **)realloc(
        table->index, (size_t)(table->primary_count + capacity) * sizeof *index);
    variant_kind_t **kind_index = (variant_kind_t **)realloc(
        kinds->index, (size_t)(kinds->primary_count + capacity) * sizeof *kind_index);
    if (index != NULL)
        table->index = index;
    if (kind_index != NULL)
        kinds->index = kind_index;
    if (index == NULL || kind_index == NULL)
        return 0;
    // New kinds continue the numbering behind the old ones; those that were moved keep theirs.
    for (int32_t i = kinds->pool_capacity; i < capacity; i++)
        kinds->pool[i].number = kinds->primary_count + i;
    table->pool_capacity = capacity;
    kinds->pool_capacity = capacity;
    // All pool places are written again, not just the new ones, since realloc may have moved the
    // old records.
    for (int32_t i = 0; i < capacity; i++) {
        table->index[table->primary_count + i] = &table->pool[i];
        kinds->index[kinds->primary_count + i] = &kinds->pool[i];
    }
    /* The pool's kinds and variants point at each other's moved records. */
    for (int32_t i = 0; i < capacity; i++) {
        // The links are only cleared here. piece_classes_add_records sets them again for the
        // records it uses.
        table->pool[i].kind = NULL;
        if (kinds->pool[i].variant != NULL)
            kinds->pool[i].variant = NULL;
    }
    *grew = 1;
    return 1;
}

/* The slot id address of an added record: past its instance shape's regular slots, at its
 * place among the dynamic entries. */
static uint32_t *added_slot(const piece_record_t *record)
{
    // With first_slot 10, 4 regular entries and position 2, the slot is 10 + 4 + 2 = 16. The entry
    // must lie in the shape's dynamic array, otherwise the subtraction has no meaning. A place
    // beyond the slot array gives NULL.
    stencil_record_t *stencil = record->stencil;
    const int32_t i = (int32_t)(record->instance - stencil->instances);
    const int32_t s = (int32_t)(record->shape - record->instance->shapes);
    const instance_shape_state_t *state = &stencil->states[i][s];
    const int32_t position = (int32_t)(record->entry - state->dynamic);
    const int32_t k = record->shape->first_slot + record->shape->entry_count + position;
    return k >= 0 && k < stencil->slot_count ? &stencil->slots[k] : NULL;
}

// Works on the added list as a whole, which has to hold all added records on each call, because
// the pool is emptied and filled again. Regular variants keep their numbers and data, and may gain
// occurrences from added records equal to them.
int32_t piece_classes_add_records(piece_classes_t *classes)
{
    variant_table_t *table = &classes->links.variants;
    variant_kind_table_t *kinds = &classes->kinds;
    model_t *model = classes->links.model;
    piece_record_list_t *added = &classes->added;
    const int32_t t = table->primary_count;

    /* The pool stands for other variants from now on: drop the relations of its old numbers,
     * which would test the new variants with the old geometry. */
    if (classes->relations != NULL)
        pair_cache_drop_new(classes->relations);
    // Pool numbers of an earlier call are void. A number below t stands for a regular variant,
    // which has not changed, and is kept.
    for (int32_t i = 0; i < added->count; i++)
        if (added->items[i].entry->variant >= t)
            added->items[i].entry->variant = -1;

    /* Numbers: an equal piece record's, else a new one shared by later equal added records. */
    int32_t k = 0;
    for (int32_t i = 0; i < added->count; i++) {
        piece_record_t *a = &added->items[i];
        if (a->entry->variant != -1)
            continue;
        // Compares with the piece records one after another and stops at the first equal one, as
        // its variant is then no longer -1.
        for (int32_t j = 0; j < classes->pieces.count && a->entry->variant == -1; j++)
            if (records_equal(&classes->pieces.items[j], a, &classes->compare))
                a->entry->variant = classes->pieces.items[j].entry->variant;
        if (a->entry->variant != -1)
            continue;
        // With t = 40 the first record without an equal piece gets 40 and the next new one 41,
        // which are pool places 0 and 1.
        const int32_t number = t + k++;
        a->entry->variant = number;
        for (int32_t j = i + 1; j < added->count; j++) {
            piece_record_t *b = &added->items[j];
            if (b->entry->variant == -1 && records_equal(a, b, &classes->compare))
                b->entry->variant = number;
        }
    }

    int grew = 0;
    // Has to come before any pointer into the pools is taken, since growing moves them.
    if (!pools_reserve(classes, k, &grew))
        return QRV_OUT_OF_MEMORY;
    table->pool_used = k;
    kinds->pool_used = k;
    table->total_used = t + k;
    kinds->total_used = kinds->primary_count + k;
    for (int32_t i = 0; i < table->pool_capacity; i++) {
        placement_variant_t *v = &table->pool[i];
        // The pair cache keeps its rows in these records, so the row and its number are carried
        // over the wipe. The rest is cleared, and the NULL kind marks the variant as not set up.
        const int32_t row_number = v->pair_row_number;
        void *row = v->pair_row;
        variant_free_data(v);
        memset(v, 0, sizeof *v);
        v->pair_row_number = row_number;
        v->pair_row = row;
    }
    // Cuts off occurrences that an earlier call appended for added records.
    for (int32_t i = 0; i < kinds->primary_count; i++)
        kinds->primary[i].occurrence_count = kinds->primary[i].classified_count;
    // The occurrence arrays and their capacity stay for reuse; only counts and links are reset.
    for (int32_t i = 0; i < kinds->pool_capacity; i++) {
        variant_kind_t *kind = &kinds->pool[i];
        kind->variant = NULL;
        kind->occurrence_count = 0;
        kind->available_count = 0;
        kind->count = 0;
        kind->linked = 0;
    }

    int32_t next_kind = 0;
    for (int32_t i = 0; i < added->count; i++) {
        piece_record_t *a = &added->items[i];
        const int32_t number = a->entry->variant;
        placement_variant_t *v = variant_at_number(classes, number);
        if (v == NULL)
            continue;
        // The first record of a new number sets up the variant and links a kind. Later records
        // with that number find the kind in place and just add their occurrence.
        if (number >= t && v->kind == NULL) {
            int32_t rc = variant_setup(&classes->links, v, a);
            if (rc != QRV_OK)
                return rc;
            if (!variant_request_data(v, model, 1u | 2u | 4u) || !variant_request_pairs(v, model))
                return QRV_OUT_OF_MEMORY;
            // Class fields are taken over from the first regular entry of the same shape. Without
            // such an entry the variant keeps what variant_setup left.
            const int32_t first = a->shape->entry_count > 0 ? a->shape->entries[0].variant : -1;
            const placement_variant_t *like = variant_at_number(classes, first);
            if (like != NULL) {
                v->similarity = like->similarity;
                v->family = like->family;
                v->size_class = like->size_class;
                v->class_index = like->class_index;
            }
            variant_kind_t *kind = &kinds->pool[next_kind++];
            kind->variant = v;
            kind->count = 0;
            kind->linked = 1;
            v->kind = kind;
        }
        // For a record equal to a regular piece this is the primary kind, so the added piece is
        // counted with the regular ones.
        variant_kind_t *kind = v->kind;
        if (kind == NULL)
            continue;
        kind->count++;
        uint32_t *slot = added_slot(a);
        // A record without a slot is counted but has no occurrence.
        if (slot != NULL && !occurrence_append(kind, a->stencil, slot))
            return QRV_OUT_OF_MEMORY;
    }

    /* The added entries' shape variants were built when their entries were made; a full
     * preparation would drop them (its marking walks only the regular entries), so only the
     * queued data requests run here. */
    run_data_jobs(model);
    for (int32_t i = 0; i < added->count; i++) {
        placement_variant_t *v = variant_at_number(classes, added->items[i].entry->variant);
        if (v != NULL)
            variant_member_data(v, model, VARIANT_MODE_PLAIN);
    }
    variant_pool_measures_normalise(table);
    for (int32_t i = 0; i < table->pool_used; i++)
        table->pool[i].current_area = table->pool[i].total_area;
    // The cache needs a new size only if the pool grew.
    if (grew && classes->relations != NULL && !pair_cache_resize(classes->relations))
        return QRV_OUT_OF_MEMORY;
    // Zones are made for pool variants alone, and after all occurrences have been appended.
    // Regular variants keep those from piece_classes_classify.
    for (int32_t i = 0; i < table->pool_used; i++) {
        variant_kind_t *kind = table->pool[i].kind;
        if (kind != NULL && !variant_section_zones(&classes->links, &table->pool[i],
                                                   kind->occurrences, kind->occurrence_count))
            return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

/* ---- weights ---- */

void piece_classes_reweight(piece_classes_t *classes, int32_t mode)
{
    if (classes == NULL)
        return;
    variant_table_t *table = &classes->links.variants;
    // The index lists the primary variants and then the pool, so total_used covers exactly those
    // in use. Before the tables exist the index is NULL and nothing is done.
    for (int32_t i = 0; i < table->total_used && table->index != NULL; i++) {
        placement_variant_t *v = table->index[i];
        // Variants whose first match is -1 keep their present data.
        if (v == NULL || v->first.match == -1)
            continue;
        variant_member_data(v, classes->links.model, mode);
    }
}

void piece_classes_weights_reset(piece_classes_t *classes)
{
    variant_table_t *table = &classes->links.variants;
    for (int32_t i = 0; i < table->total_used && table->index != NULL; i++) {
        placement_variant_t *v = table->index[i];
        // Undoes class weights: with weight 1 the value is the base value again.
        v->weight = 1.0;
        v->value = v->base_value;
    }
}

void piece_classes_apply_class_weights(placement_variant_t *const *variants, int32_t count,
                                       const double *class_weights, int32_t class_count)
{
    // The value is formed from the base value, not from the current one, so applying weights twice
    // does not compound them. Weight 1.5 on a base value of 2.0 gives 3.0; a class index out of
    // range counts as weight 1.
    for (int32_t i = 0; i < count; i++) {
        placement_variant_t *v = variants[i];
        const int32_t c = v->class_index;
        v->weight = c >= 0 && c < class_count ? class_weights[c] : 1.0;
        v->value = v->weight * v->base_value;
    }
}

// Takes the largest outline count among the constructions of each piece record and averages over
// the records, not over the variants. Largest counts of 4, 7 and 9 give 20 / 3 = 6, the fraction
// being cut off. A record without a valid contour adds 0 but still counts.
int32_t piece_classes_mean_shape_count(const piece_classes_t *classes)
{
    const piece_record_list_t *list = &classes->pieces;
    const model_t *model = classes->links.model;
    if (list->count == 0 || model == NULL)
        return 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < list->count; i++) {
        const orientation_entry_t *entry = list->items[i].entry;
        int32_t most = 0;
        for (int32_t c = 0; c < entry->construction_count; c++) {
            const int32_t contour = entry->constructions[c].contour;
            if (contour >= 0 && contour < model->contour_count &&
                model->contours[contour].outline.count > most)
                most = model->contours[contour].outline.count;
        }
        sum += most;
    }
    return (int32_t)(sum / list->count);
}
