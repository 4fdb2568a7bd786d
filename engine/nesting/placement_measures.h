/*
 * Measures of a placement list that the manager and the searches read: where the fixed pieces
 * end, where the pieces begin, and the efficiency of a layout up to its last piece below the
 * list's limit.
 */
#ifndef QRV_PLACEMENT_MEASURES_H
#define QRV_PLACEMENT_MEASURES_H

#include <stdint.h>

#include "placement.h"

struct manager_t;
struct placement_variant_t;
struct variant_table_t;

/* The variant a placement uses (its slot resolved against its stencil record), or null. */
const struct placement_variant_t *placement_variant_of(const placement_t *placement,
                                                       const struct variant_table_t *table);

/* Largest x + x extent over the fixed placements; 0 when there is none. */
int32_t placement_list_max_end(const placement_list_t *list, const struct manager_t *manager);
/* The negated smallest left edge over the placed and fixed pieces; -2147483647 when there is
 * none. */
int32_t placement_list_min_start(const placement_list_t *list, const struct manager_t *manager);
/* Efficiency in percent up to the farthest end of the movable pieces below the list's limit,
 * the area past that point not counted; 0 when no piece ends below the limit. */
double placement_list_cut_efficiency(const placement_list_t *list, const struct manager_t *manager);
/* The list's efficiency in percent as the manager judges layouts: up to the cut while efficiency
 * comes first (a strip whose pieces reach into the next one is judged by what it packs before
 * them), else its area over the fixed marker area or over its length times the width. Reads the
 * list's area sum, length and limit as they stand. */
double placement_list_efficiency(const placement_list_t *list, const struct manager_t *manager);
/* The area of a placed piece right of the vertical line x = boundary, in the scale of the
 * efficiency numerators: the whole area when its reference point lies at or right of the line,
 * 0 for a placement without a variant. */
double placement_area_right_of(const placement_t *placement, const struct manager_t *manager,
                               int64_t boundary);

/* 1 when the placed members of every shared matching group lie on one phase of their fabric's
 * pattern: their reference points a whole number of repeats apart, within the overlap's base
 * distance. */
int placement_list_matchings_in_phase(const struct manager_t *manager,
                                      const placement_list_t *list);
/* 1 when layout a beats layout b: one that holds its shared matchings in phase beats one that
 * does not; then by efficiency (when the marker length is fixed or efficiency comes first) once
 * the two differ by 0.001 or more, else by the shorter length. */
int placement_list_is_better(const struct manager_t *manager, const placement_list_t *a,
                             const placement_list_t *b);

#endif
