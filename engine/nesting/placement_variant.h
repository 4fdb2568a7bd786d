/*
 * Placement variants: one record per distinct placeable shape in one orientation. Every
 * orientation entry numbered alike points to it. A variant carries its member shapes, the
 * limits of its reference point on the marker, its pattern references and repeat steps, its
 * section zones, the member records behind its weight in the search, and its class numbers.
 */
#ifndef QRV_PLACEMENT_VARIANT_H
#define QRV_PLACEMENT_VARIANT_H

#include <stdint.h>

#include "geometry_core.h"
#include "group_states.h"
#include "instance_shapes.h"
#include "pattern_refs.h"
#include "piece_classes.h"

#define VARIANT_MODE_PLAIN 32
#define VARIANT_MODE_OFFSETS (-1)

typedef struct variant_member_t {
    int32_t shape; /* its shape variant */
    int32_t match; /* -1 not computed, 0 plain, k + 1 pair-data entry k */
    int32_t x, y;  /* the member inside its shape's box */
    double area;   /* in units of 2^20 square micrometres */
    double fill;
} variant_member_t;

typedef struct placement_variant_t {
    variant_kind_t *kind;
    instance_shape_list_t members;
    int32_t layer;
    int32_t limits[4];
    int32_t x_extent, y_extent;
    /* The entry's turn left the coordinate range: its shape is not the piece's, and no position
     * of it is offered */
    int32_t beyond_range;
    int64_t total_area, current_area;
    point_t offsets[3];
    pattern_ref_list_t x_refs, y_refs;
    int32_t x_step, y_step;
    section_zone_record_t *zones;
    int32_t zone_count, zone_capacity;
    variant_member_t first;
    variant_member_t *further;
    int32_t further_count;
    double base_value, area_sum;
    double weight, value;
    int32_t similarity, size_class, family, class_index;
    double measure;
    /* The pair cache's row of the variant. */
    int32_t pair_row_number;
    void *pair_row;
} placement_variant_t;

/* A candidate whose right end lies beyond this ends the step: the main fabric limits stop one
 * below it, and the length arithmetic stays clear of int32 overflow. */
#define PLACEMENT_POSITION_LIMIT 1500000000

/* 1 when no position of the variant is ever offered to a choice: it is longer than the position
 * limit, so it ends beyond it wherever it lies, or its turn left the coordinate range. */
static inline int variant_never_offered(const placement_variant_t *variant)
{
    return variant->x_extent > PLACEMENT_POSITION_LIMIT || variant->beyond_range;
}

/* Set-up from a piece record. QRV_OK, QRV_OUT_OF_MEMORY, QRV_INVALID_ARGUMENT when the entry
 * has no member or no construction with a shape variant. */
int32_t variant_setup(piece_class_links_t *links, placement_variant_t *variant,
                      const piece_record_t *record);
/* The measure 1.25 H - 0.25 A + W x Ht of the largest member's shape variant. */
double variant_shape_measure(const shape_variant_t *largest);

/* The counting members (group number not 0). */
int32_t variant_counting_members(const placement_variant_t *variant);
/* Allocates the further member records: (counting members - 1), none for one. 1, or 0 out of
 * memory. */
int variant_pair_slots(placement_variant_t *variant);
variant_member_t *variant_member(placement_variant_t *variant, int32_t i);
/* Member records, base value, area sum, weight and value. Modes: 32 plain, -1 offsets only,
 * 0..31 the pair data at the repeat steps shifted right by the mode. */
void variant_member_data(placement_variant_t *variant, const struct model_t *model, int32_t mode);

void variant_measures_normalise(variant_table_t *table);
void variant_pool_measures_normalise(variant_table_t *table);
void variant_area_extremes(variant_table_t *table);
/* Data requests of the counting members; 1, or 0 when a request failed. */
int variant_request_data(placement_variant_t *variant, struct model_t *model, uint32_t kinds);
int variant_request_pairs(placement_variant_t *variant, struct model_t *model);
/* The zones of the sections of the variant's occurrences. 1, or 0 out of memory. */
int variant_section_zones(piece_class_links_t *links, placement_variant_t *variant,
                          const variant_occurrence_t *occurrences, int32_t count);
int64_t variants_total_area(const int32_t *numbers, int32_t count, const variant_table_t *table);
void variant_free_data(placement_variant_t *variant);

/* The variant's x and y pattern references and its repeat steps. 1, or 0 out of memory. */
int variant_pattern_refs(piece_class_links_t *links, placement_variant_t *variant,
                         const piece_record_t *record);
/* The references of several placed variants in one record: each piece's references re-phased
 * (periodic) or rebuilt (lines) with its position relative to the group's smallest x and y
 * added to its first offset point. 1, or 0 out of memory. */
int pattern_refs_merge(placement_variant_t *target, const struct stencil_set_t *set,
                       const placement_variant_t *const *pieces, const point_t *positions,
                       int32_t count);
/* The lines of a line item, relative to the item's min corner, moved by (dx, dy). 1, or 0 out of
 * memory. The move is 64-bit: callers pass the negated offset of a piece, which may lie at the
 * end of the coordinate range. */
int pattern_ref_lines(const struct stencil_set_t *set, pattern_ref_t *ref, int64_t dx, int64_t dy);

#endif
