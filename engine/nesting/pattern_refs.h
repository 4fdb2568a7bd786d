/*
 * Pattern references: where the stripes or lines of a fabric's pattern item run relative to a
 * placement variant's reference point. Periodic items carry a phase and a repeat distance, line
 * items copies of their lines. The placed form (one list per direction and placed kind) says
 * where the pattern runs for a piece at a given position; candidate positions are checked
 * against it.
 */
#ifndef QRV_PATTERN_REFS_H
#define QRV_PATTERN_REFS_H

#include <stdint.h>

#include "geometry_core.h"

struct fabric_item_t;
struct stencil_set_t;

typedef struct pattern_line_t {
    point_t *points;
    int32_t count;
    int32_t min_x, min_y, max_x, max_y;
} pattern_line_t;

typedef struct pattern_ref_t {
    const struct fabric_item_t *item;
    int32_t item_index; /* the item's position among the stencil set's fabric items */
    int32_t shared;
    int32_t periodic;
    int32_t phase, repeat; /* periodic items */
    pattern_line_t *lines; /* line items */
    int32_t line_count;
} pattern_ref_t;

typedef struct pattern_ref_list_t {
    pattern_ref_t *items;
    int32_t count, capacity;
} pattern_ref_list_t;

typedef struct placed_pattern_t {
    const pattern_ref_t *ref;
    int32_t item; /* the pattern item index of the placement context */
    int32_t periodic;
    int32_t index, current; /* periodic */
    pattern_line_t *lines;  /* line items: the interpolated lines, in item coordinates */
    int32_t line_count;
    point_t offset; /* the item's min corner, removed before a line is checked */
} placed_pattern_t;

typedef struct placed_pattern_list_t {
    placed_pattern_t *items;
    int32_t count, capacity;
} placed_pattern_list_t;

/* Phase of a periodic item for a variant whose first offset point has this coordinate. */
int32_t pattern_phase(int32_t item_min, int32_t period, int32_t s);

/* The smallest step over the list; INT32_MAX for an empty list (no step binds), 0 when no
 * reference gives one (line items of fewer than two lines). A reference without a step is
 * passed over rather than taken as the smallest: a step of 0 would stop the pair requests the
 * other references' steps allow. */
int32_t pattern_refs_step(const pattern_ref_list_t *list, int direction);
/* Mean spacing of consecutive lines along x (direction 1) or y (0), rounded half away from
 * zero; -1 for fewer than two lines. Lines of unequal point counts use the points both have. */
int32_t pattern_line_spacing(const pattern_line_t *lines, int32_t count, int direction);

/* Adds a placed entry for the item at the position to x (direction non-zero) or y list, from the
 * variant's reference to the item (the first of `refs` with that item index); nothing when the
 * list already has the item or the variant has no reference to it. 1, or 0 out of memory. */
int pattern_ref_add(placed_pattern_list_t *x_list, placed_pattern_list_t *y_list,
                    int32_t third_limit, const pattern_ref_list_t *refs, int32_t fabric_item,
                    int32_t pattern_item, point_t position, point_t item_min, int direction,
                    int flip_x, int flip_y);

/* The parameter t in [0, 1] at which p lies on the segment between the points at t of the
 * column edges a0-a1 and b0-b1 (where no root lies in [0, 1], the root nearest that span);
 * -1 when there is none. */
double pattern_cell_parameter(point_t a0, point_t a1, point_t b0, point_t b1, point_t p);
/* The line between lines k and k+1 of the grid through p (relative to the item's min corner);
 * 1 with `out` filled, 0 when no cell holds p, -1 out of memory. */
int pattern_line_interpolate(const pattern_line_t *lines, int32_t count, int direction, point_t p,
                             pattern_line_t *out);

/* 1 when every entry matches the position (an empty list matches). */
int pattern_place_check(const placed_pattern_list_t *list, int32_t tolerance, int32_t x, int32_t y,
                        int32_t position);
int pattern_place_check_one(const placed_pattern_t *entry, int32_t tolerance, int32_t x, int32_t y,
                            int32_t position);
void pattern_place_reset(placed_pattern_list_t *list, int32_t from, int flag);

void pattern_lines_free(pattern_line_t *lines, int32_t count);
/* Deep copies; 1, or 0 out of memory. */
int pattern_lines_copy(pattern_line_t **target, const pattern_line_t *lines, int32_t count);
void pattern_ref_list_free(pattern_ref_list_t *list);
int pattern_ref_list_push(pattern_ref_list_t *list, const pattern_ref_t *ref);
void placed_pattern_list_free(placed_pattern_list_t *list);
int placed_pattern_list_copy(placed_pattern_list_t *target, const placed_pattern_list_t *source);

#endif
