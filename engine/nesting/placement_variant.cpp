/*
 * Turns a stencil piece in one orientation into the figures placing it needs: extents, offsets,
 * edge limits, per-member areas and the references it must match on the fabric. variant_setup
 * comes first, since the section zones are built from its limits, and the pattern references from
 * its offsets. The steps found with those references then decide which shape pairs are requested
 * and which areas variant_member_data reads. The table functions work over finished variants:
 * primary measures are scaled by their largest, and the pool is scaled by that same divisor
 * afterwards. Functions returning int give 0 on failure, while variant_setup returns a QRV code.
 */
#include "placement_variant.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "model.h"
#include "qrv_interface.h"
#include "shape_data.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

// NULL for an index outside the model's variants, so callers can pass on an index read from an
// entry or contour and test only the result.
static const shape_variant_t *shape_of(const model_t *model, int32_t v)
{
    return v >= 0 && v < model->variant_count ? &model->variants[v] : NULL;
}

// Combines hull, outline and box: with a hull of 100, an area of 80 and a box of 10 x 12 it gives
// 125 - 20 + 120 = 225. In the same box and hull, a smaller area gives a larger measure.
double variant_shape_measure(const shape_variant_t *largest)
{
    const shape_metrics_t *m = &largest->measures;
    // The box product is formed in 64 bits before the conversion, because two int32 extents can
    // overflow int32.
    return 1.25 * (double)largest->hull.reference_area - 0.25 * (double)m->area +
           (double)((int64_t)m->width * m->height);
}

// The one test for which main members take part. Slot allocation, member records and data requests
// all go through it, so their numbering stays in step.
static int member_counts(const instance_list_entry_t *entry)
{
    return entry->outline != 0;
}

int32_t variant_counting_members(const placement_variant_t *variant)
{
    int32_t n = 0;
    for (int32_t i = 0; i < variant->members.main_count; i++)
        n += member_counts(variant->members.mains[i]);
    return n;
}

// Allocates zeroed records for the counting members after the first, which lives in the variant
// itself. Three counting members give two slots; one or none gives no array and still succeeds. An
// earlier array is released first, so pointers from variant_member do not survive this call.
int variant_pair_slots(placement_variant_t *variant)
{
    free(variant->further);
    variant->further = NULL;
    variant->further_count = 0;
    int32_t n = variant_counting_members(variant) - 1;
    if (n <= 0)
        return 1;
    variant->further = (variant_member_t *)calloc((size_t)n, sizeof(variant_member_t));
    if (variant->further == NULL)
        return 0;
    variant->further_count = n;
    return 1;
}

// Maps a running number over the counting members to its record: 0 is the embedded one, 2 is
// further[1]. Past the allocated slots it returns NULL.
variant_member_t *variant_member(placement_variant_t *variant, int32_t i)
{
    if (i == 0)
        return &variant->first;
    return i - 1 < variant->further_count ? &variant->further[i - 1] : NULL;
}

/* The anchor of one axis: the second triple's when its flag is set, else the first's. */
static int32_t anchor(const orientation_entry_t *entry, int32_t construction, int axis)
{
    if (construction < 0 || construction >= entry->construction_count)
        return 0;
    const entry_construction_t *c = &entry->constructions[construction];
    // Bits 4 to 6 belong to the grow offsets of axes 0 to 2 and bits 0 to 2 to the data offsets.
    // For axis 1, bit 5 is tested before bit 1, so the grow offset wins when both are set; with
    // neither the anchor is 0.
    if (entry->flags & (1u << (4 + axis)))
        return c->grow_offsets[axis];
    if (entry->flags & (1u << axis))
        return c->data_offsets[axis];
    return 0;
}

// Fills the variant from one piece record. The order matters: the member list gives the bounds,
// the bounds give extents, offsets and limits, and only then is the list rebased and the pattern
// references built. After a failure the variant may already hold the member list and other arrays,
// which variant_free_data releases.
int32_t variant_setup(piece_class_links_t *links, placement_variant_t *variant,
                      const piece_record_t *record)
{
    model_t *model = links->model;
    const orientation_entry_t *entry = record->entry;
    if (model == NULL || entry == NULL || entry->construction_count < 1)
        return QRV_INVALID_ARGUMENT;
    int32_t rc = instance_build_shape_list(&variant->members, model, entry);
    if (rc != QRV_OK)
        return rc;
    instance_shape_list_t *list = &variant->members;
    if (list->count == 0 || list->largest == NULL)
        return QRV_INVALID_ARGUMENT;
    const shape_variant_t *s1 = shape_of(model, list->largest->variant);
    const int32_t c0 = entry->constructions[0].contour;
    if (s1 == NULL || s1->contour < 0 || s1->contour >= model->contour_count || c0 < 0 ||
        c0 >= model->contour_count)
        return QRV_INVALID_ARGUMENT;

    variant->beyond_range = entry->beyond_range;
    variant->total_area = instance_sum_shape_areas(list, model);
    variant->x_extent = geom_clamp_coord((int64_t)list->max_x - list->min_x);
    variant->y_extent = geom_clamp_coord((int64_t)list->max_y - list->min_y);
    variant->measure = variant_shape_measure(s1);

    // dx and dy are the distance from the list's min corner to the min corner of the first
    // construction's contour. With the construction at x 50, a contour min_x of -10 and a list
    // min_x of 30, dx is 10, and an entry offset of 5 becomes 15.
    const polygon_t *k1 = &model->contours[c0].outline;
    const int64_t dx = (int64_t)entry->constructions[0].x - list->min_x + k1->min_x;
    const int64_t dy = (int64_t)entry->constructions[0].y - list->min_y + k1->min_y;
    // The second and third offsets count only if one of them is non-zero. Otherwise they are kept
    // at 0, as adding dx and dy would turn an unset pair into what looks like a real offset.
    const int three = entry->offsets[1].x != 0 || entry->offsets[1].y != 0 ||
                      entry->offsets[2].x != 0 || entry->offsets[2].y != 0;
    for (int i = 0; i < 3; i++) {
        if (i > 0 && !three) {
            variant->offsets[i].x = variant->offsets[i].y = 0;
            continue;
        }
        variant->offsets[i].x = geom_clamp_coord(entry->offsets[i].x + dx);
        variant->offsets[i].y = geom_clamp_coord(entry->offsets[i].y + dy);
    }

    const polygon_t *k2 = &model->contours[s1->contour].outline;
    // How far the largest shape's outline reaches beyond its contour on the left, below and above.
    // A side where the outline lies inside the contour counts as 0 and never loosens a limit.
    const int64_t left = k2->min_x > s1->outline.min_x ? (int64_t)k2->min_x - s1->outline.min_x : 0;
    const int64_t below =
        k2->min_y > s1->outline.min_y ? (int64_t)k2->min_y - s1->outline.min_y : 0;
    const int64_t above =
        s1->outline.max_y > k2->max_y ? (int64_t)s1->outline.max_y - k2->max_y : 0;
    const int32_t largest = instance_find_largest_shape(model, entry);
    const int64_t a1 = anchor(entry, largest, 0), a2 = anchor(entry, largest, 1),
                  a3 = anchor(entry, largest, 2);
    int32_t g[4];
    instance_box_margins(model, list, g);
    const marker_params_t *marker = links->marker;
    // Without marker parameters the width and both fabric limits are taken as 0, so the limits
    // then hold only the piece's own share.
    const int64_t width = marker != NULL ? marker->marker_width : 0;
    const int64_t limit_1 = marker != NULL ? marker->fabric_limit_1 : 0;
    const int64_t limit_2 = marker != NULL ? marker->fabric_limit_2 : 0;
    // The sums run in 64 bits and are clamped at the end. With limit_2 = 100, below = 5, a1 = 2
    // and g[1] = 3, limits[0] is 90. With a width of 1500, a y extent of 400, above = 5, a3 = 3
    // and g[3] = 2, limits[2] is 1110.
    variant->limits[0] = geom_clamp_coord(limit_2 - (below + a1 + g[1]));
    variant->limits[1] = geom_clamp_coord(limit_1 - (left + a2 + g[0]));
    variant->limits[2] = geom_clamp_coord(width - variant->y_extent + (above + a3 + g[3]));
    variant->limits[3] = geom_clamp_coord((int64_t)s1->outline.max_x - k2->max_x + g[2]);

    // The bounds used above are those of the list as it was built, so code that reads them for the
    // extents, offsets or limits belongs before this call.
    instance_shape_list_rebase(list, model);
    variant->layer = record->shape != NULL ? record->shape->layer : 0;
    /* The instance shape's layer is its formula id: the pair relations look their formula up
     * by it. */
    list->formula_id = variant->layer;
    // The pattern references read offsets[0], so they can be built only after the offsets are set.
    // Either call returning 0 is reported as out of memory.
    if (!variant_pair_slots(variant) || !variant_pattern_refs(links, variant, record))
        return QRV_OUT_OF_MEMORY;
    return QRV_OK;
}

// Looks for the pair with exactly these steps. match receives its index plus one, leaving 0 to
// mean none: a hit on pairs[1] gives 2. Without a hit the plain grown area stands in.
static int64_t pair_area(const shape_variant_t *s, int32_t a, int32_t b, int32_t *match)
{
    for (int32_t k = 0; k < s->pair_count; k++)
        if (s->pairs[k].a == a && s->pairs[k].b == b) {
            *match = k + 1;
            return s->pairs[k].area;
        }
    *match = 0;
    return s->grown_area;
}

// Fills the records of the counting members. A negative mode writes only shape and position and
// marks the match as -1; modes 0 to 31 halve the pattern steps that many times before looking up
// the pair area; 32 and above use the grown area alone. The slots must have been allocated by
// variant_pair_slots.
void variant_member_data(placement_variant_t *variant, const model_t *model, int32_t mode)
{
    double base = 0.0, sum = 0.0;
    int32_t n = 0;
    for (int32_t i = 0; i < variant->members.main_count; i++) {
        const instance_list_entry_t *entry = variant->members.mains[i];
        if (!member_counts(entry))
            continue;
        variant_member_t *record = variant_member(variant, n);
        const shape_variant_t *s = shape_of(model, entry->variant);
        if (record == NULL || s == NULL)
            continue;
        // n moves on only for a member that has both a record and a shape, so the filled records
        // stay without gaps.
        n++;
        record->shape = entry->variant;
        record->match = -1;
        // Taking off the outline's min corner makes the stored position the shift to add to the
        // outline's own points.
        record->x = geom_clamp_coord((int64_t)entry->x - s->outline.min_x);
        record->y = geom_clamp_coord((int64_t)entry->y - s->outline.min_y);
        if (mode < 0)
            continue;
        const int64_t area = s->measures.area;
        const int64_t grown = s->grown_area - area;
        // The share of the growth that the reach area covers: with area 100, reach 140 and grown
        // 180 it is 40 / 80 = 0.5. When growth adds nothing the share is set to 1, which also
        // avoids a division by zero.
        record->fill = grown > 0 ? (double)(s->reach_area - area) / (double)grown : 1.0;
        /* Shifts by 32 or more are the plain case: nothing is shifted. */
        const int32_t sx = mode < 32 ? variant->x_step >> mode : 0;
        // An x step of 1000 in mode 2 becomes 250. Once both steps have been shifted down to 0 the
        // plain case below applies.
        const int32_t sy = mode < 32 ? variant->y_step >> mode : 0;
        int64_t figure;
        if (mode >= 32 || (sx == 0 && sy == 0)) {
            record->match = 0;
            figure = s->grown_area - area;
        } else {
            figure = pair_area(s, sx, sy, &record->match) - area;
        }
        // Areas are kept in units of 2^20, and the shift drops the remainder, so a non-negative
        // figure below 1048576 becomes 0.
        record->area = (double)(figure >> 20);
        // n was already advanced, so 1 means the first record; it seeds the minimum, which would
        // otherwise stay at the initial 0.
        if (n == 1 || record->fill < base)
            base = record->fill;
        sum += record->area;
    }
    // A negative mode computes no fill or area, so the base value and sum of an earlier call must
    // survive it. The reset below then restores the value from that earlier base.
    if (mode >= 0) {
        variant->base_value = base;
        variant->area_sum = sum;
    }
    variant->weight = 1.0;
    variant->value = variant->base_value;
}

// Divides the primary measures by the one largest in magnitude, keeping its sign: 200, 50 and -400
// become -0.5, -0.125 and 1. Run it once per set of measures, as a second run would find 1 as the
// largest and overwrite the divisor that the pool needs.
void variant_measures_normalise(variant_table_t *table)
{
    double largest = 0.0;
    for (int32_t i = 0; i < table->primary_used; i++)
        if (i == 0 || fabs(table->primary[i].measure) > fabs(largest))
            largest = table->primary[i].measure;
    // A largest value this close to zero is not used as a divisor; the measures and
    // largest_measure then stay as they were.
    if (fabs(largest) >= 0.001) {
        for (int32_t i = 0; i < table->primary_used; i++)
            table->primary[i].measure /= largest;
        table->largest_measure = largest;
    }
    for (int32_t i = table->primary_used; i < table->primary_count; i++)
        table->primary[i].measure = 0.0;
}

// Needs largest_measure from variant_measures_normalise. Pool members took no part in finding that
// maximum, so they can exceed it and are capped: against 400, a measure of 500 gives 1.25 and is
// stored as 1, while 100 gives 0.25.
void variant_pool_measures_normalise(variant_table_t *table)
{
    if (fabs(table->largest_measure) < 0.001)
        return;
    for (int32_t i = 0; i < table->pool_used; i++) {
        double m = table->pool[i].measure / table->largest_measure;
        table->pool[i].measure = m > 1.0 ? 1.0 : m;
    }
}

// The first used variant seeds both extremes; with none in use they keep their old values. Current
// areas restart at the full area, and -1 marks the entries beyond the used ones.
void variant_area_extremes(variant_table_t *table)
{
    for (int32_t i = 0; i < table->primary_used; i++) {
        placement_variant_t *v = &table->primary[i];
        if (i == 0 || v->total_area < table->smallest_area)
            table->smallest_area = v->total_area;
        if (i == 0 || v->total_area > table->largest_area)
            table->largest_area = v->total_area;
        v->current_area = v->total_area;
    }
    for (int32_t i = table->primary_used; i < table->primary_count; i++)
        table->primary[i].current_area = -1;
}

// A failed request does not end the loop: the remaining members are still requested, and the
// result is 0 if one of them failed.
int variant_request_data(placement_variant_t *variant, model_t *model, uint32_t kinds)
{
    int ok = 1;
    for (int32_t i = 0; i < variant->members.main_count; i++)
        if (member_counts(variant->members.mains[i]))
            ok &= model_request_shape_data(model, variant->members.mains[i]->variant, kinds) != 0;
    return ok;
}

// Requests the pairs at the full, half and quarter step, the same shifted values that
// variant_member_data looks up in modes 0 to 2. A step of 1000 asks for 1000, 500 and 250. It
// relies on the steps set by variant_pattern_refs, and has nothing to do when both are 0.
int variant_request_pairs(placement_variant_t *variant, model_t *model)
{
    const int32_t sx = variant->x_step, sy = variant->y_step;
    if (sx == 0 && sy == 0)
        return 1;
    int ok = 1;
    for (int32_t i = 0; i < variant->members.main_count; i++) {
        if (!member_counts(variant->members.mains[i]))
            continue;
        const int32_t v = variant->members.mains[i]->variant;
        for (int shift = 0; shift <= 2; shift++)
            ok &= shape_request_pair(model, v, sx >> shift, sy >> shift) != 0;
    }
    return ok;
}

// Appends a value unless it is already there, keeping the order of first appearance; a duplicate
// counts as success. The scan is linear. When growing fails the old array is still valid and
// remains the caller's to free.
static int int_list_add_unique(int32_t **items, int32_t *count, int32_t *capacity, int32_t value)
{
    for (int32_t i = 0; i < *count; i++)
        if ((*items)[i] == value)
            return 1;
    if (*count == *capacity) {
        int32_t grown = *capacity > 0 ? *capacity * 2 : 16;
        int32_t *next = (int32_t *)realloc(*items, (size_t)grown * sizeof(int32_t));
        if (next == NULL)
            return 0;
        *items = next;
        *capacity = grown;
    }
    (*items)[(*count)++] = value;
    return 1;
}

// Rebuilds the variant's section zones in three passes: the distinct section groups of its
// occurrences, the distinct sections those groups list, then one record per section. The counts
// are set last, so a failure leaves the variant with no zones. Missing group states or stencil set
// means no zones and counts as success.
int variant_section_zones(piece_class_links_t *links, placement_variant_t *variant,
                          const variant_occurrence_t *occurrences, int32_t count)
{
    free(variant->zones);
    variant->zones = NULL;
    variant->zone_count = variant->zone_capacity = 0;
    const group_state_set_t *groups = links->group_states;
    const stencil_set_t *set = links->stencil_set;
    if (groups == NULL || set == NULL)
        return 1;
    int32_t *group_ids = NULL, group_count = 0, group_capacity = 0;
    int32_t *sections = NULL, section_count = 0, section_capacity = 0;
    int ok = 1;
    for (int32_t i = 0; ok && i < count; i++) {
        const stencil_record_t *stencil = occurrences[i].stencil;
        if (stencil == NULL || occurrences[i].slot == NULL)
            continue;
        const uint32_t slot = *occurrences[i].slot;
        // The slot word holds the instance in its top 8 bits and the shape in the next 8:
        // 0x02010000 is instance 2, shape 1. Both are checked against the stencil before they
        // index its states.
        const int32_t instance = (int32_t)(slot >> 24), shape = (int32_t)((slot >> 16) & 0xFFu);
        if (instance >= stencil->instance_count || shape >= stencil->instances[instance].count)
            continue;
        const int32_t g = stencil->states[instance][shape].section_group;
        if (g >= 0)
            ok = int_list_add_unique(&group_ids, &group_count, &group_capacity, g);
    }
    for (int32_t i = 0; ok && i < group_count; i++) {
        const int32_t g = group_ids[i];
        if (g >= groups->count || groups->states[g].kind != STATE_KIND_SECTION)
            continue;
        const int32_t ordinal = groups->states[g].value;
        if (ordinal < 0 || ordinal >= groups->section_list_count)
            continue;
        const section_list_t *list = &groups->section_lists[ordinal];
        for (int32_t k = 0; ok && k < list->count; k++)
            if (list->sections[k] >= 0 && list->sections[k] < set->zone_count)
                ok = int_list_add_unique(&sections, &section_count, &section_capacity,
                                         list->sections[k]);
    }
    // With no sections the allocation is skipped, because calloc of zero elements may return NULL
    // and would be taken for a failure.
    if (ok && section_count > 0) {
        variant->zones =
            (section_zone_record_t *)calloc((size_t)section_count, sizeof(section_zone_record_t));
        ok = variant->zones != NULL;
    }
    if (ok) {
        const marker_params_t *marker = links->marker;
        const int64_t width = marker != NULL ? marker->marker_width : 0;
        const int64_t limit_2 = marker != NULL ? marker->fabric_limit_2 : 0;
        const int64_t base = links->overlap != NULL ? links->overlap->base_distance : 0;
        for (int32_t i = 0; i < section_count; i++) {
            const section_zone_t *zone = &set->zones[sections[i]];
            // limits[0] already contains limit_2 and limits[2] the marker width, so taking them
            // off leaves the piece's own margins to apply to the zone. With limits[0] = 90,
            // limit_2 = 100 and a start of 300, low is 290; with limits[2] = 1110, a width of 1500
            // and an end of 900, high is 510.
            const int64_t low = (int64_t)variant->limits[0] - limit_2 + zone->start;
            const int64_t high = (int64_t)variant->limits[2] + zone->end - width;
            section_zone_record_t *z = &variant->zones[i];
            z->section = sections[i];
            // The margins widen the range by the base distance on both sides: for 290 to 510 and a
            // distance of 4 they are 286 and 514.
            z->low_margin = geom_clamp_coord(low - base);
            z->high_margin = geom_clamp_coord(high + base);
            z->low = geom_clamp_coord(low);
            z->high = geom_clamp_coord(high);
        }
        variant->zone_count = variant->zone_capacity = section_count;
    }
    free(group_ids);
    free(sections);
    return ok;
}

// Numbers outside the used range are skipped, while a number listed twice is added twice. The sum
// saturates instead of wrapping.
int64_t variants_total_area(const int32_t *numbers, int32_t count, const variant_table_t *table)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < count; i++)
        if (numbers[i] >= 0 && numbers[i] < table->total_used && table->index != NULL)
            sum = geom_add_saturate64(sum, table->index[numbers[i]]->total_area);
    return sum;
}

// Releases what the variant owns but not the variant itself, which may sit inside a table.
void variant_free_data(placement_variant_t *variant)
{
    instance_shape_list_free(&variant->members);
    pattern_ref_list_free(&variant->x_refs);
    pattern_ref_list_free(&variant->y_refs);
    free(variant->zones);
    variant->zones = NULL;
    variant->zone_count = variant->zone_capacity = 0;
    free(variant->further);
    variant->further = NULL;
    variant->further_count = 0;
}

/* ---- pattern references of a variant ---- */

static const orientation_entry_t *item_entry(const fabric_item_t *item)
{
    const stencil_record_t *r = &item->record;
    if (r->instance_count < 1 || r->instances[0].count < 1 ||
        r->instances[0].shapes[0].entry_count < 1)
        return NULL;
    return &r->instances[0].shapes[0].entries[0];
}

// A non-zero direction means x here and in the reference functions below. The result is 0 when the
// item has no construction to read.
static int32_t item_repeat(const fabric_item_t *item, int direction)
{
    const stencil_record_t *r = &item->record;
    if (r->instance_count < 1 || r->instances[0].count < 1 ||
        r->instances[0].shapes[0].construction_count < 1)
        return 0;
    const construction_record_t *c = &r->instances[0].shapes[0].constructions[0];
    return direction ? c->x_repeat : c->y_repeat;
}

// Rebuilds the outlines of a non-periodic item as lines moved by dx, dy. An item without a usable
// entry gives no lines and still returns 1; 0 means out of memory, and the reference then holds no
// lines. It frees the old lines first, so a reference copied from another must have its pointer
// cleared beforehand.
int pattern_ref_lines(const stencil_set_t *set, pattern_ref_t *ref, int64_t dx, int64_t dy)
{
    pattern_lines_free(ref->lines, ref->line_count);
    ref->lines = NULL;
    ref->line_count = 0;
    const fabric_item_t *item = ref->item;
    const orientation_entry_t *entry = item != NULL ? item_entry(item) : NULL;
    const model_t *model = set->model;
    if (entry == NULL || model == NULL || entry->construction_count < 1)
        return 1;
    /* The entry's bounds: every construction's box moved by its offset. */
    int64_t min_x = INT64_MAX, min_y = INT64_MAX;
    // The minima keep INT64_MAX only if no construction has a shape, and the second pass then
    // skips them all before using the minima.
    for (int32_t c = 0; c < entry->construction_count; c++) {
        const int32_t contour = entry->constructions[c].contour;
        if (contour < 0 || contour >= model->contour_count)
            continue;
        const shape_variant_t *v = shape_of(model, model->contours[contour].variant);
        if (v == NULL)
            continue;
        const int64_t x = (int64_t)v->outline.min_x + entry->constructions[c].x;
        const int64_t y = (int64_t)v->outline.min_y + entry->constructions[c].y;
        min_x = x < min_x ? x : min_x;
        min_y = y < min_y ? y : min_y;
    }
    ref->lines =
        (pattern_line_t *)calloc((size_t)entry->construction_count, sizeof(pattern_line_t));
    if (ref->lines == NULL)
        return 0;
    for (int32_t c = 0; c < entry->construction_count; c++) {
        const int32_t contour = entry->constructions[c].contour;
        const shape_variant_t *v = contour >= 0 && contour < model->contour_count
                                       ? shape_of(model, model->contours[contour].variant)
                                       : NULL;
        // An empty outline is passed over, since malloc of zero bytes may return NULL and would be
        // read as out of memory.
        if (v == NULL || v->outline.count == 0)
            continue;
        pattern_line_t *line = &ref->lines[ref->line_count];
        line->points = (point_t *)malloc((size_t)v->outline.count * sizeof(point_t));
        if (line->points == NULL) {
            pattern_lines_free(ref->lines, ref->line_count);
            ref->lines = NULL;
            ref->line_count = 0;
            return 0;
        }
        /* Relative to the item's min corner: every placed entry carries that corner as its
         * offset and adds it back (the checks take positions less it), so the lines land where
         * the fabric draws them. */
        const int64_t mx = dx + entry->constructions[c].x - min_x;
        // With constructions at 10 and 40, outlines starting at 0 and a dx of -25, the x minimum
        // is 10 and the shifts are -25 and 5: the spacing of 30 is kept.
        const int64_t my = dy + entry->constructions[c].y - min_y;
        line->count = v->outline.count;
        for (int32_t j = 0; j < v->outline.count; j++) {
            line->points[j].x = geom_clamp_coord(v->outline.points[j].x + mx);
            line->points[j].y = geom_clamp_coord(v->outline.points[j].y + my);
        }
        line->min_x = geom_clamp_coord(v->outline.min_x + mx);
        line->min_y = geom_clamp_coord(v->outline.min_y + my);
        line->max_x = geom_clamp_coord(v->outline.max_x + mx);
        line->max_y = geom_clamp_coord(v->outline.max_y + my);
        // Counted only once its points exist, so skipped constructions leave no gap and the
        // failure path frees just the finished lines.
        ref->line_count++;
    }
    return 1;
}

// Adds a reference for each matching group with a valid item and passes over the others. A
// periodic item needs only its repeat and phase; another item gets its outlines moved by minus the
// piece's first offset. The reference points into the set's item array, so that array must stay in
// place while the variant uses it.
static int refs_of_direction(piece_class_links_t *links, placement_variant_t *variant,
                             const clib_int_array_t *group_ids, int direction)
{
    const group_state_set_t *groups = links->group_states;
    const stencil_set_t *set = links->stencil_set;
    pattern_ref_list_t *list = direction ? &variant->x_refs : &variant->y_refs;
    for (int32_t i = 0; i < group_ids->count; i++) {
        const int32_t g = group_ids->items[i];
        if (g < 0 || g >= groups->count || groups->states[g].kind != STATE_KIND_MATCHING)
            continue;
        const int32_t item_index = groups->states[g].value;
        if (item_index < 0 || item_index >= set->item_count)
            continue;
        pattern_ref_t ref;
        // Cleared because pattern_ref_lines frees whatever lines the reference holds before it
        // builds new ones.
        memset(&ref, 0, sizeof(ref));
        ref.item = &set->items[item_index];
        ref.item_index = item_index;
        ref.shared = groups->states[g].shared;
        ref.periodic = ref.item->periodic;
        if (ref.periodic) {
            ref.repeat = item_repeat(ref.item, direction);
            ref.phase = direction
                            ? pattern_phase(ref.item->min_x, ref.repeat, variant->offsets[0].x)
                            : pattern_phase(ref.item->min_y, ref.repeat, variant->offsets[0].y);
        } else if (!pattern_ref_lines(set, &ref, -(int64_t)variant->offsets[0].x,
                                      -(int64_t)variant->offsets[0].y)) {
            return 0;
        }
        // Until the push succeeds the lines belong to this local reference, so a failed push has
        // to free them here.
        if (!pattern_ref_list_push(list, &ref)) {
            pattern_lines_free(ref.lines, ref.line_count);
            return 0;
        }
    }
    return 1;
}

// Rebuilds both reference lists and the steps from the matching groups of the piece's state. A
// piece with no state or no matching groups ends with empty lists and steps of 0, which is
// success.
int variant_pattern_refs(piece_class_links_t *links, placement_variant_t *variant,
                         const piece_record_t *record)
{
    pattern_ref_list_free(&variant->x_refs);
    pattern_ref_list_free(&variant->y_refs);
    variant->x_step = variant->y_step = 0;
    const stencil_record_t *stencil = record->stencil;
    if (stencil == NULL || record->instance == NULL || record->shape == NULL ||
        links->group_states == NULL || links->stencil_set == NULL || stencil->states == NULL)
        return 1;
    // The state is found by position, so the record's instance and shape must point into the
    // stencil's own arrays and not to copies.
    const int32_t instance = (int32_t)(record->instance - stencil->instances);
    const int32_t shape = (int32_t)(record->shape - record->instance->shapes);
    if (instance < 0 || instance >= stencil->instance_count || shape < 0 ||
        shape >= record->instance->count)
        return 1;
    const instance_shape_state_t *state = &stencil->states[instance][shape];
    if (state->x_matching.count == 0 && state->y_matching.count == 0)
        return 1;
    if (!refs_of_direction(links, variant, &state->x_matching, 1) ||
        !refs_of_direction(links, variant, &state->y_matching, 0))
        return 0;
    const stencil_set_t *set = links->stencil_set;
    // A step is derived only when the set has patterns in that direction and the piece refers to
    // one; otherwise it stays 0 and that axis is unstepped.
    if (set->x_patterns.count > 0 && variant->x_refs.count > 0)
        variant->x_step = pattern_refs_step(&variant->x_refs, 1);
    if (set->y_patterns.count > 0 && variant->y_refs.count > 0)
        variant->y_step = pattern_refs_step(&variant->y_refs, 0);
    return 1;
}

static int merge_refs(pattern_ref_list_t *target, const stencil_set_t *set,
                      const pattern_ref_list_t *source, point_t shifted, int direction)
{
    for (int32_t i = 0; i < source->count; i++) {
        pattern_ref_t ref = source->items[i];
        // The struct copy shares its line array with the source. Without clearing the pointer,
        // pattern_ref_lines would free the source's lines and both lists would hold the same
        // memory.
        ref.lines = NULL;
        ref.line_count = 0;
        if (ref.periodic) {
            ref.phase = direction ? pattern_phase(ref.item->min_x, ref.repeat, shifted.x)
                                  : pattern_phase(ref.item->min_y, ref.repeat, shifted.y);
        } else if (!pattern_ref_lines(set, &ref, -(int64_t)shifted.x, -(int64_t)shifted.y)) {
            return 0;
        }
        if (!pattern_ref_list_push(target, &ref)) {
            pattern_lines_free(ref.lines, ref.line_count);
            return 0;
        }
    }
    return 1;
}

// Gives a target made of several placed pieces the references of them all, recomputed for its
// common corner. The target must not be among the pieces, as its lists are emptied first. After a
// failure it may hold part of the references; its steps are not touched here.
int pattern_refs_merge(placement_variant_t *target, const stencil_set_t *set,
                       const placement_variant_t *const *pieces, const point_t *positions,
                       int32_t count)
{
    pattern_ref_list_free(&target->x_refs);
    pattern_ref_list_free(&target->y_refs);
    if (count <= 0)
        return 1;
    point_t low = positions[0];
    int32_t x_total = 0, y_total = 0;
    for (int32_t i = 0; i < count; i++) {
        // The minimum is taken per axis, so the common corner need not be the position of one of
        // the pieces.
        low.x = positions[i].x < low.x ? positions[i].x : low.x;
        low.y = positions[i].y < low.y ? positions[i].y : low.y;
        x_total += pieces[i]->x_refs.count;
        y_total += pieces[i]->y_refs.count;
    }
    // Room for the full total is reserved before the first push; a direction without references
    // gets no array.
    if (x_total > 0) {
        target->x_refs.items = (pattern_ref_t *)calloc((size_t)x_total, sizeof(pattern_ref_t));
        if (target->x_refs.items == NULL)
            return 0;
        target->x_refs.capacity = x_total;
    }
    if (y_total > 0) {
        target->y_refs.items = (pattern_ref_t *)calloc((size_t)y_total, sizeof(pattern_ref_t));
        if (target->y_refs.items == NULL)
            return 0;
        target->y_refs.capacity = y_total;
    }
    for (int32_t i = 0; i < count; i++) {
        // Pieces at x 100 and 350 with first offsets of 20 and 5 have the common corner 100 and
        // get shifted offsets of 20 and 255, as if they were one piece starting there.
        const point_t shifted = {
            geom_clamp_coord((int64_t)pieces[i]->offsets[0].x + positions[i].x - low.x),
            geom_clamp_coord((int64_t)pieces[i]->offsets[0].y + positions[i].y - low.y)};
        if (!merge_refs(&target->x_refs, set, &pieces[i]->x_refs, shifted, 1) ||
            !merge_refs(&target->y_refs, set, &pieces[i]->y_refs, shifted, 0))
            return 0;
    }
    return 1;
}
