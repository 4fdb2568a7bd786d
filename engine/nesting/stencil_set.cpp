/*
 * The stencil set and its fabric items.
 */
#include "stencil_set.h"

#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "qrv_interface.h"
#include "run_state.h"
#include "shape_variants.h"

// A failed allocation leaves items null and capacity 0, a state item_list_push can still grow
// from, since realloc of a null pointer allocates afresh.
static int item_list_init(fabric_item_list_t *list, int32_t capacity)
{
    list->items = (fabric_item_t **)calloc((size_t)capacity, sizeof(fabric_item_t *));
    list->count = 0;
    list->capacity = list->items != NULL ? capacity : 0;
    return list->items != NULL;
}

// Appends a borrowed pointer: the lists refer to entries of set->items and do not own them. Room
// doubles when full (4, 8, 16; an empty list starts at 2). When realloc fails the old array and
// count stay as they were, and 0 tells the caller.
static int item_list_push(fabric_item_list_t *list, fabric_item_t *item)
{
    if (list->count == list->capacity) {
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 2;
        fabric_item_t **items =
            (fabric_item_t **)realloc(list->items, (size_t)capacity * sizeof(fabric_item_t *));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = item;
    return 1;
}

stencil_set_t *stencil_set_create(void)
{
    // The zero fill matters for the failure path below: the || chain stops at the first failure,
    // and stencil_set_free then finds null pointers and zero counts for the parts not reached.
    stencil_set_t *set = (stencil_set_t *)calloc(1, sizeof(stencil_set_t));
    if (set == NULL)
        return NULL;
    set->type5_repeat = -1;
    set->builder = stencil_builder_create();
    if (set->builder == NULL || !item_list_init(&set->fixed, 4) ||
        !item_list_init(&set->x_patterns, 2) || !item_list_init(&set->y_patterns, 2)) {
        stencil_set_free(set);
        return NULL;
    }
    return set;
}

// Frees the stencil records and their array, leaving the set ready for a new stencils_build. The
// fabric items are separate and go through stencil_items_free.
void stencil_list_free(stencil_set_t *set)
{
    if (set->stencils != NULL) {
        /* A copy shares its master's instance shapes: copies go first. */
        for (int32_t i = 0; i < set->stencil_count; i++)
            if (set->stencils[i].is_copy)
                stencil_record_free(&set->stencils[i]);
        // This pass meets the copies a second time. It relies on stencil_record_free having
        // zero-filled them, so that just the masters still hold something to free.
        for (int32_t i = 0; i < set->stencil_count; i++)
            stencil_record_free(&set->stencils[i]);
    }
    free(set->stencils);
    set->stencils = NULL;
    set->stencil_count = 0;
}

// Walks the whole capacity rather than the count; items that were not reached by a build are still
// zero-filled from calloc.
void stencil_items_free(stencil_set_t *set)
{
    for (int32_t i = 0; set->items != NULL && i < set->item_capacity; i++)
        stencil_record_free(&set->items[i].record);
    free(set->items);
    set->items = NULL;
    set->item_count = set->item_capacity = 0;
    // The three lists point into the array just freed, so they must be emptied with it. Their own
    // pointer arrays are kept for the next items_build.
    set->fixed.count = set->x_patterns.count = set->y_patterns.count = 0;
}

void stencil_set_free(stencil_set_t *set)
{
    if (set == NULL)
        return;
    stencil_list_free(set);
    stencil_items_free(set);
    free(set->fixed.items);
    free(set->x_patterns.items);
    free(set->y_patterns.items);
    free(set->zones);
    identical_scratch_free(&set->identical);
    stencil_builder_free(set->builder);
    free(set);
}

// Takes the import index of a stencil, not its record id, which is shifted by the number of fabric
// items. Out of range or before a prepare the answer is null.
stencil_record_t *stencil_set_record(const stencil_set_t *set, int32_t index)
{
    if (set == NULL || set->stencils == NULL || index < 0 || index >= set->stencil_count)
        return NULL;
    return &set->stencils[index];
}

// Undoes changes made to current_group by going back to group; initial_group is not touched.
void stencil_set_reset_groups(stencil_set_t *set)
{
    if (set == NULL || set->stencils == NULL)
        return;
    for (int32_t i = 0; i < set->stencil_count; i++)
        set->stencils[i].current_group = set->stencils[i].group;
}

/* ---- prepare ---- */

static int zone_push(stencil_set_t *set, section_zone_t zone)
{
    // On a failed realloc the zones gathered so far and their capacity stay valid, because the
    // result is stored only after the null test.
    if (set->zone_count == set->zone_capacity) {
        const int32_t capacity = set->zone_capacity > 0 ? set->zone_capacity * 2 : 2;
        section_zone_t *zones =
            (section_zone_t *)realloc(set->zones, (size_t)capacity * sizeof(section_zone_t));
        if (zones == NULL)
            return 0;
        set->zones = zones;
        set->zone_capacity = capacity;
    }
    set->zones[set->zone_count++] = zone;
    return 1;
}

// The y of the first point of the construction's shape. A shape id out of range or a shape without
// points gives 0, which a caller cannot tell from a real y of 0.
static int32_t first_point_y(const import_state_t *state, const geometric_construction_t *c)
{
    if (c->shape_id < 0 || c->shape_id >= state->shape_count)
        return 0;
    const geometric_shape_t *shape = &state->shapes[c->shape_id];
    return shape->count > 0 && shape->points != NULL ? shape->points[0].y : 0;
}

// Makes one zone from each fabric entry of type 6: the first construction gives one y and the
// second the other. The two are stored in import order, not sorted. The zone array is reused, so
// the count restarts at 0.
static int32_t zones_build(stencil_set_t *set)
{
    const import_state_t *state = set->import_state;
    set->zone_count = 0;
    for (int32_t f = 0; f < state->fabric_count; f++) {
        const import_fabric_t *fabric = &state->fabrics[f];
        if (fabric->type != 6 || fabric->construction_count < 1)
            continue;
        section_zone_t zone = {f, first_point_y(state, &fabric->constructions[0]), 0};
        // With a single construction both ends come from it, and the zone has no height.
        zone.end =
            first_point_y(state, &fabric->constructions[fabric->construction_count > 1 ? 1 : 0]);
        if (!zone_push(set, zone))
            return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

/* A fixed item cut at INSTANCE_CUT_LOW meets every piece laid (up to the position limit) within
 * a 32-bit distance from its corner. */
static_assert(PLACEMENT_POSITION_LIMIT < (int64_t)INSTANCE_CUT_LOW + INT32_MAX,
              "a piece at the position limit lies beyond the range of a cut fixed item");
// The distance between the two cuts plus 67,108,864 (1 << 26) must still fit a signed 32-bit
// value. The cast to int64_t keeps the subtraction itself from overflowing before the comparison.
// Changing any of these constants has to keep both conditions.
static_assert(PLACEMENT_POSITION_LIMIT < INSTANCE_CUT_HIGH_X &&
                  (int64_t)INSTANCE_CUT_HIGH_X - INSTANCE_CUT_LOW + (INT32_C(1) << 26) <= INT32_MAX,
              "a fixed item cut at both ends meets every piece laid within the range");

// Wraps every fabric entry of types 0 to 5 as an import stencil with one instance and one shape,
// so the ordinary stencil builder can make its record, then files the item in one of three lists.
// Expects stencil_items_free to have run: the array is replaced without freeing and item_count
// continues from its current value.
static int32_t items_build(stencil_set_t *set)
{
    const import_state_t *state = set->import_state;
    stencil_builder_t *builder = set->builder;
    set->fixed.count = set->x_patterns.count = set->y_patterns.count = 0;
    set->type5_repeat = -1;
    int32_t n = 0;
    for (int32_t f = 0; f < state->fabric_count; f++)
        if (state->fabrics[f].type >= 0 && state->fabrics[f].type <= 5)
            n++;
    /* Allocated once: the records point into their own items. */
    set->items = (fabric_item_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(fabric_item_t));
    if (set->items == NULL)
        return QRV_OUT_OF_MEMORY;
    // The capacity is the true number of items, even when n is 0 and one spare element was
    // allocated to tell an empty import from a failed calloc.
    set->item_capacity = n;
    builder->mode = 1;
    for (int32_t f = 0; f < state->fabric_count; f++) {
        const import_fabric_t *fabric = &state->fabrics[f];
        if (fabric->type < 0 || fabric->type > 5)
            continue;
        fabric_item_t *item = &set->items[set->item_count];
        item->fabric = f;
        item->type = fabric->type;
        // That leaves types 2 and 4 as not periodic, one in the x pattern list and one in the y
        // pattern list.
        item->periodic =
            fabric->type == 0 || fabric->type == 1 || fabric->type == 3 || fabric->type == 5;
        // The constructions are borrowed from the import state, which therefore has to outlive the
        // items.
        item->shape.constructions = fabric->constructions;
        item->shape.construction_count = fabric->construction_count;
        item->shape.layer = fabric->layer;
        if (fabric->type == 0 || fabric->type == 5) {
            // Fixed items (types 0 and 5) have a positive layer lowered to 0, while a negative one
            // is kept, and are built from their first construction alone.
            if (item->shape.layer > 0)
                item->shape.layer = 0;
            if (item->shape.construction_count > 1)
                item->shape.construction_count = 1;
        }
        // The item points at its own members: import to instance, instance to shape. Moving or
        // copying an item would leave these pointers aimed at the old place, so the array must not
        // be reallocated.
        item->instance.shapes = &item->shape;
        item->instance.shape_count = 1;
        item->import.instances = &item->instance;
        item->import.instance_count = 1;
        // Fabric items take the ids from 0 upwards and stencils continue after them. The index of
        // -1 marks a record that is no stencil; record_maxima tests for it.
        item->record.id = set->item_count;
        item->record.index = -1;
        item->record.group = item->record.current_group = item->record.initial_group = -1;
        builder->stencil = &item->import;
        builder->target = &item->record;
        builder->cut_axes = 0;
        // An axis without a repeat is cut: bit 1 for x, bit 2 for y. An x_repeat of 500 with a
        // y_repeat of 0 gives 0 | 2 = 2; no repeat on either axis gives 3.
        if ((fabric->type == 0 || fabric->type == 5) && item->shape.construction_count > 0)
            builder->cut_axes = (fabric->constructions[0].x_repeat > 0 ? 0 : 1) |
                                (fabric->constructions[0].y_repeat > 0 ? 0 : 2);
        set->item_count++;
        const int32_t rc = stencil_build(builder);
        builder->cut_axes = 0;
        if (rc != QRV_OK)
            return rc;
        // With several type 5 entries the last one decides; with none the value stays at the -1
        // set above.
        if (fabric->type == 5 && fabric->construction_count > 0)
            set->type5_repeat = fabric->constructions[0].x_repeat;
        // Types 0 and 5 are taken out first, so the test for <= 2 sees just 1 to 4: 1 and 2 go to
        // the x patterns, 3 and 4 to the y patterns.
        fabric_item_list_t *list = fabric->type == 0 || fabric->type == 5 ? &set->fixed
                                   : fabric->type <= 2                    ? &set->x_patterns
                                                                          : &set->y_patterns;
        if (!item_list_push(list, item))
            return QRV_OUT_OF_MEMORY;
    }
    builder->mode = 0;
    return QRV_OK;
}

// Builds one record per imported stencil, either as a master or as a copy of an earlier identical
// one. Must run after items_build, which settles the id offset and the pattern counts used here.
static int32_t stencils_build(stencil_set_t *set)
{
    const import_state_t *state = set->import_state;
    stencil_builder_t *builder = set->builder;
    const int32_t n = state->stencil_count > 0 ? state->stencil_count : 0;
    // At least one element is requested because calloc of zero elements may return null, which
    // would read as out of memory for an import without stencils.
    set->stencils = (stencil_record_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(stencil_record_t));
    if (set->stencils == NULL)
        return QRV_OUT_OF_MEMORY;
    identical_scratch_t *scratch = &set->identical;
    // Signatures from an earlier prepare must not match stencils of this import, so the count
    // restarts; the scratch keeps its memory.
    scratch->count = 0;
    scratch->import_state = state;
    scratch->model = set->model;
    scratch->has_x_patterns = set->x_patterns.count > 0;
    scratch->has_y_patterns = set->y_patterns.count > 0;
    builder->mode = 0;
    for (int32_t i = 0; i < n; i++) {
        const import_stencil_t *stencil = &state->stencils[i];
        stencil_record_t *record = &set->stencils[i];
        // With 3 fabric items, the stencil at index 0 gets id 3 and the one at index 4 gets id 7.
        record->id = set->item_count + i;
        record->index = i;
        record->group = record->current_group = record->initial_group = stencil->words[0];
        // Raised before the build, so that a record left half built by a failure is still within
        // the range stencil_list_free walks.
        set->stencil_count = i + 1;
        builder->stencil = stencil;
        builder->target = record;
        const import_stencil_t *same = stencil_find_identical(stencil, scratch);
        int32_t rc;
        if (same != NULL) {
            /* Only masters keep a signature: the stencil found has a master record. */
            rc = stencil_copy(builder, &set->stencils[same - state->stencils]);
        } else {
            rc = stencil_build(builder);
        }
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

// Adds one record to the set's totals. Copies and fabric items count towards slot_total and the
// shape and slot maxima, but largest_instance_count takes master stencils only.
static void record_maxima(stencil_set_t *set, const stencil_record_t *record)
{
    set->slot_total += record->largest_shape_count;
    if (!record->is_copy && record->index >= 0 &&
        record->instance_count > set->largest_instance_count)
        set->largest_instance_count = record->instance_count;
    if (record->largest_shape_count > set->largest_shape_count)
        set->largest_shape_count = record->largest_shape_count;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++)
            if (record->instances[i].shapes[j].slot_count > set->largest_slot_count)
                set->largest_slot_count = record->instances[i].shapes[j].slot_count;
}

/* Section groups and clusters: the search tries the order modes only when some piece to place
 * belongs to one. A successful end of import has appended one stencil per cluster. */
static void groups_count(stencil_set_t *set)
{
    const import_state_t *state = set->import_state;
    set->section_group_count = 0;
    for (int32_t g = 0; state->groups != NULL && g < state->group_count; g++)
        if (state->groups[g].kind == GROUP_KIND_SECTION)
            set->section_group_count++;
    // The clusters are the last stencils of the list, so a count larger than the list cannot be
    // right and is read as no clusters.
    set->cluster_group_count =
        state->cluster_count > 0 && state->cluster_count <= set->stencil_count
            ? state->cluster_count
            : 0;
}

// Tells whether a slot's piece belongs to a cluster or a section group. Records outside the
// stencil array, such as those of fabric items, answer 0.
int stencil_slot_grouped(const stencil_set_t *set, const stencil_record_t *record, uint32_t slot_id)
{
    if (set == NULL || record == NULL || set->stencils == NULL || record < set->stencils ||
        record >= set->stencils + set->stencil_count)
        return 0;
    // With 10 stencils and 2 clusters, indices 8 and 9 satisfy this and are grouped whatever the
    // slot id says.
    if (set->cluster_group_count > 0 &&
        record - set->stencils >= set->stencil_count - set->cluster_group_count)
        return 1;
    // The id 0x02010005 names instance 2, shape 1, slot 5. The slot part is dropped, because the
    // section group is kept per instance shape.
    const int32_t instance = (int32_t)(slot_id >> 24), shape = (int32_t)((slot_id >> 16) & 0xFFu);
    // The order of the tests matters: the instance is checked against the count before states and
    // instances are indexed with it.
    if (set->section_group_count == 0 || record->states == NULL ||
        instance >= record->instance_count || record->states[instance] == NULL ||
        shape >= record->instances[instance].count)
        return 0;
    return record->states[instance][shape].section_group >= 0;
}

// Rebuilds all records from the linked model and import. Old records go first, then zones, items
// and stencils are built with their constructions queued, and the totals follow. After a failure
// record_count is still 0 and the partly built records stay until the next prepare or free.
int32_t stencil_set_prepare(stencil_set_t *set)
{
    if (set == NULL || set->model == NULL || set->import_state == NULL || set->builder == NULL)
        return QRV_WRONG_STATE;
    stencil_list_free(set);
    stencil_items_free(set);
    set->slot_total = set->largest_instance_count = set->largest_shape_count = 0;
    set->largest_slot_count = set->record_count = 0;
    set->smallest_piece_area = 0;
    set->largest_piece_width = set->largest_fixed_width = 0;
    set->widest_fitting_width = 0;
    stencil_builder_t *builder = set->builder;
    stencil_builder_link(builder, set->model, set->import_state);
    builder->mode = 0;
    // Cleared here because it is read at the end to decide on the tuning words, and a value from
    // an earlier import would carry over.
    builder->third_count_seen = 0;
    if (!orientation_sets_refresh(builder))
        return QRV_OUT_OF_MEMORY;
    /* The turned, grown and offset contours of every entry are made side by side once all are
     * known, and registered in the order the entries were built. */
    stencil_builder_defer(builder, 1);
    int32_t rc = zones_build(set);
    if (rc == QRV_OK)
        rc = items_build(set);
    if (rc == QRV_OK)
        rc = stencils_build(set);
    // Until this succeeds the queued entries have no constructions, so nothing before it may read
    // their contours.
    if (rc == QRV_OK)
        rc = stencil_builder_finish(builder);
    // Reached on success and failure alike: after an error it drops whatever is still queued and
    // takes the builder out of deferring.
    stencil_builder_defer(builder, 0);
    if (rc != QRV_OK)
        return rc;
    set->record_count = set->item_count + set->stencil_count;
    groups_count(set);
    for (int32_t i = 0; i < set->item_count; i++)
        record_maxima(set, &set->items[i].record);
    for (int32_t i = 0; i < set->stencil_count; i++)
        record_maxima(set, &set->stencils[i]);
    const import_state_t *state = set->import_state;
    model_tuning_t *tuning = set->model->tuning;
    // Applies when a construction with an offset was seen and option_b is 1. The two arrays pair
    // up by position: word 12 becomes 5000, word 13 becomes 500, and word 19 takes option_c from
    // the import. Word 17 is not in the list and keeps its value.
    if (builder->third_count_seen && state->option_b == 1 && tuning != NULL) {
        static const int32_t words[7] = {12, 13, 14, 15, 16, 18, 19};
        const int32_t values[7] = {5000, 500, 1, 0, 2, 0, state->option_c};
        for (int k = 0; k < 7; k++)
            tuning->words[words[k]] = values[k];
    }
    return QRV_OK;
}

/* ---- bounds and scans ---- */

static const shape_variant_t *variant_of(const model_t *model, int32_t contour)
{
    // Goes from contour to variant in two indexed steps, each range-checked, so a contour without
    // a variant gives null and callers pass over it.
    if (model == NULL || contour < 0 || contour >= model->contour_count)
        return NULL;
    const int32_t v = model->contours[contour].variant;
    if (v < 0 || v >= model->variant_count)
        return NULL;
    return &model->variants[v];
}

// Joins the outlines of the first orientation entry's constructions, each shifted to its position,
// into the item's box; an outline from -50 placed at x 200 starts at 150. No upper y is kept. If
// no construction has a variant the box is left unchanged.
static void item_bounds(const stencil_set_t *set, fabric_item_t *item)
{
    const stencil_record_t *r = &item->record;
    if (r->instance_count < 1 || r->instances[0].count < 1 ||
        r->instances[0].shapes[0].entry_count < 1)
        return;
    const orientation_entry_t *e = &r->instances[0].shapes[0].entries[0];
    // The first outline found replaces the stored box; otherwise the initial zeros would take
    // part, and a box from 150 to 400 would come out as 0 to 400.
    int first = 1;
    for (int32_t c = 0; c < e->construction_count; c++) {
        const shape_variant_t *v = variant_of(set->model, e->constructions[c].contour);
        if (v == NULL)
            continue;
        /* Saturated: an item moved past the range's end lies beyond the marker there. Wrapped,
         * one moved past its right end came back at its left and its grid was laid over the
         * whole marker. */
        const int32_t min_x = geom_clamp_coord((int64_t)v->outline.min_x + e->constructions[c].x);
        const int32_t min_y = geom_clamp_coord((int64_t)v->outline.min_y + e->constructions[c].y);
        const int32_t max_x = geom_clamp_coord((int64_t)v->outline.max_x + e->constructions[c].x);
        if (first || min_x < item->min_x)
            item->min_x = min_x;
        if (first || min_y < item->min_y)
            item->min_y = min_y;
        if (first || max_x > item->max_x)
            item->max_x = max_x;
        first = 0;
    }
}

// Pattern items, types 1 to 4, keep their box in absolute coordinates. Types 0 and 5 are left to
// fabric_items_bounds_relative, which also needs the placement variants.
void fabric_items_bounds(stencil_set_t *set)
{
    for (int32_t i = 0; i < set->item_count; i++)
        if (set->items[i].type >= 1 && set->items[i].type <= 4)
            item_bounds(set, &set->items[i]);
}

static const placement_variant_t *entry_variant(const stencil_set_t *set,
                                                const orientation_entry_t *entry)
{
    const variant_table_t *table = set->variants;
    if (table == NULL || table->index == NULL || entry->variant < 0 ||
        entry->variant >= table->total_used)
        return NULL;
    return table->index[entry->variant];
}

// Makes the box of each fixed item relative to its placement variant. A box from x 100 to 900 with
// a first offset of 100 and an extent of 800 becomes min_x 0 and max_x 100: the upper side loses
// the extent, not the offset.
void fabric_items_bounds_relative(stencil_set_t *set)
{
    for (int32_t i = 0; i < set->item_count; i++) {
        fabric_item_t *item = &set->items[i];
        if (item->type != 0 && item->type != 5)
            continue;
        item_bounds(set, item);
        const stencil_record_t *r = &item->record;
        if (r->instance_count < 1 || r->instances[0].count < 1 ||
            r->instances[0].shapes[0].entry_count < 1)
            continue;
        const placement_variant_t *v = entry_variant(set, &r->instances[0].shapes[0].entries[0]);
        // Without a placement variant the box stays as item_bounds left it, in absolute
        // coordinates.
        if (v == NULL)
            continue;
        /* An item's outline at the ends of the range moves its box beyond it: saturated. */
        item->min_x = geom_clamp_coord((int64_t)item->min_x - v->offsets[0].x);
        item->min_y = geom_clamp_coord((int64_t)item->min_y - v->offsets[0].y);
        item->max_x = geom_clamp_coord((int64_t)item->max_x - v->x_extent);
    }
}

// For each instance, adds up the widest x extent each shape has over its regular entries, and
// returns the largest sum. Two shapes with extents 300 or 500 and 200 or 100 give 500 + 200 = 700.
int32_t stencil_longest_instance(const stencil_record_t *record, const stencil_set_t *set)
{
    int64_t longest = 0;
    for (int32_t i = 0; i < record->instance_count; i++) {
        int64_t sum = 0;
        for (int32_t j = 0; j < record->instances[i].count; j++) {
            const instance_shape_t *shape = &record->instances[i].shapes[j];
            int32_t widest = 0;
            for (int32_t e = 0; e < shape->entry_count; e++) {
                const placement_variant_t *v = entry_variant(set, &shape->entries[e]);
                if (v != NULL && v->x_extent > widest)
                    widest = v->x_extent;
            }
            sum += widest;
        }
        if (sum > longest)
            longest = sum;
    }
    // The sum is kept in 64 bits, so many wide shapes saturate at INT32_MAX here instead of
    // wrapping to a negative length.
    return longest > INT32_MAX ? INT32_MAX : (int32_t)longest;
}

// Measures the pieces over all regular orientations. With a marker width of 1500, a contour 2000
// wide and 1600 high raises largest_piece_width but not widest_fitting_width. Without pieces the
// results stay 0.
void stencil_set_scan_pieces(stencil_set_t *set)
{
    const model_t *model = set->model;
    int first = 1;
    const int32_t marker_width = set->import_state != NULL ? set->import_state->marker_width : 0;
    set->smallest_piece_area = 0;
    set->largest_piece_width = 0;
    set->widest_fitting_width = 0;
    set->largest_fixed_width = 0;
    for (int32_t s = 0; s < set->stencil_count; s++) {
        const stencil_record_t *r = &set->stencils[s];
        // A copy shares its master's instance shapes, so measuring it would repeat the same
        // contours.
        if (r->is_copy)
            continue;
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                for (int32_t e = 0; e < shape->entry_count; e++)
                    for (int32_t c = 0; c < shape->entries[e].construction_count; c++) {
                        const shape_variant_t *v =
                            variant_of(model, shape->entries[e].constructions[c].contour);
                        if (v == NULL)
                            continue;
                        if (first || v->measures.area < set->smallest_piece_area)
                            set->smallest_piece_area = v->measures.area;
                        if (v->measures.width > set->largest_piece_width)
                            set->largest_piece_width = v->measures.width;
                        if (v->measures.width > set->widest_fitting_width &&
                            v->measures.width <= PLACEMENT_POSITION_LIMIT &&
                            v->measures.height <= marker_width)
                            set->widest_fitting_width = v->measures.width;
                        first = 0;
                    }
            }
    }
    for (int32_t i = 0; i < set->fixed.count; i++) {
        const stencil_record_t *r = &set->fixed.items[i]->record;
        if (r->instance_count < 1 || r->instances[0].count < 1 ||
            r->instances[0].shapes[0].entry_count < 1)
            continue;
        const orientation_entry_t *e = &r->instances[0].shapes[0].entries[0];
        for (int32_t c = 0; c < e->construction_count; c++) {
            const shape_variant_t *v = variant_of(model, e->constructions[c].contour);
            if (v != NULL && v->measures.width > set->largest_fixed_width)
                set->largest_fixed_width = v->measures.width;
        }
    }
}

/* ---- marking ---- */

static int mark_entry(const orientation_entry_t *entry, const instance_shape_t *shape,
                      model_t *model, model_construction_t **buffer, int32_t *capacity)
{
    // The buffer belongs to mark_record and is handed on from entry to entry; it grows to the
    // largest construction count met and is freed there once.
    const int32_t n = entry->construction_count;
    if (n > *capacity) {
        model_construction_t *grown =
            (model_construction_t *)realloc(*buffer, (size_t)n * sizeof(model_construction_t));
        if (grown == NULL)
            return 0;
        *buffer = grown;
        *capacity = n;
    }
    for (int32_t c = 0; c < n; c++) {
        (*buffer)[c].contour = entry->constructions[c].contour;
        (*buffer)[c].duplicate = shape->constructions[c].duplicate;
    }
    // Contours come from the entry, as turned for that orientation, while the duplicate flags come
    // from the shape. Both arrays are read with the same index, so an entry's constructions must
    // stay in the shape's order.
    model_construction_list_t list = {*buffer, n, shape->layer};
    model_mark_needed_shapes(&list, model);
    return 1;
}

// Marks the model shapes a record needs. With transformed 0 each orientation entry is marked with
// its own contours; with 1 each instance shape is marked once, from its base constructions and its
// own key.
static void mark_record(const stencil_record_t *record, model_t *model, int transformed)
{
    model_construction_t *buffer = NULL;
    int32_t capacity = 0;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++) {
            const instance_shape_t *shape = &record->instances[i].shapes[j];
            if (transformed) {
                if (shape->construction_count > capacity) {
                    model_construction_t *grown = (model_construction_t *)realloc(
                        buffer, (size_t)shape->construction_count * sizeof(*grown));
                    if (grown == NULL)
                        continue;
                    buffer = grown;
                    capacity = shape->construction_count;
                }
                for (int32_t c = 0; c < shape->construction_count; c++) {
                    buffer[c].contour = shape->constructions[c].contour;
                    buffer[c].duplicate = shape->constructions[c].duplicate;
                }
                model_construction_list_t list = {buffer, shape->construction_count, shape->layer};
                model_mark_needed_shapes_turned(&list, shape->key, model);
                continue;
            }
            for (int32_t e = 0; e < shape->entry_count; e++)
                mark_entry(&shape->entries[e], shape, model, &buffer, &capacity);
        }
    free(buffer);
}

void stencil_items_mark_shapes(stencil_set_t *set, model_t *model)
{
    for (int32_t i = 0; i < set->item_count; i++)
        mark_record(&set->items[i].record, model, 0);
}

void stencil_list_mark_shapes(stencil_set_t *set, model_t *model)
{
    for (int32_t i = 0; i < set->stencil_count; i++)
        if (!set->stencils[i].is_copy)
            mark_record(&set->stencils[i], model, 0);
}

void stencil_list_mark_transformed(stencil_set_t *set, model_t *model)
{
    for (int32_t i = 0; i < set->stencil_count; i++)
        if (!set->stencils[i].is_copy)
            mark_record(&set->stencils[i], model, 1);
}

void stencil_set_mark_model_shapes(stencil_set_t *set, model_t *model)
{
    // The contour numbers in the records index the set's own model, so a call for a different
    // model does nothing.
    if (set == NULL || set->model != model)
        return;
    stencil_items_mark_shapes(set, model);
    stencil_list_mark_shapes(set, model);
    stencil_list_mark_transformed(set, model);
}

void stencil_set_rescan_pieces(stencil_set_t *set, model_t *model)
{
    if (set == NULL || set->model != model)
        return;
    stencil_set_scan_pieces(set);
}

int64_t stencil_set_smallest_piece_area(const stencil_set_t *set)
{
    return set != NULL ? set->smallest_piece_area : 0;
}

// Returns the group from the import, not current_group. A missing manager, set or record gives 0,
// the same answer as a stencil whose group is 0.
int32_t stencil_record_group(const struct manager_t *manager, int32_t index)
{
    const stencil_set_t *set = manager != NULL ? manager->stencil_set : NULL;
    const stencil_record_t *record = stencil_set_record(set, index);
    return record != NULL ? record->group : 0;
}
