/*
 * Piece-subset placement: a group of pieces that stand together in the layout (the template) is
 * copied onto another group of pieces (the target). Each target piece takes its template
 * piece's place relative to a reference piece, offsets scaled where the pieces differ in size;
 * the block is legalised by the compaction and put where the rest of the layout ends.
 *
 * The caller names the pieces by result row and stencil instance; the layout pass finds them in
 * the working list while it loads it (subset_lookup_prepare, subset_lookup_match), then
 * subset_context_place rearranges that list. One context per engine context, reused per call.
 */
#ifndef QRV_PIECE_SUBSET_H
#define QRV_PIECE_SUBSET_H

#include <stdint.h>

#include "geometry_core.h"
#include "placement.h"

struct manager_t;
typedef struct subset_context_t subset_context_t;

/* Statuses (slot 88 reads them; 1 is the operation's own refusal). */
enum {
    SUBSET_DONE = 0,
    SUBSET_PREPARATION_FAILED = 2,
    SUBSET_INVALID = 3,
    SUBSET_DOES_NOT_FIT = 4,
    SUBSET_COMPACTION_FAILED = 5
};

/* Per-item arrays grow in steps of this many items. */
#define SUBSET_CAPACITY_STEP 32

/* The box of a piece: the shape box corner, its far corner and size, an offset (first the
 * corner again, later relative to the reference piece) and the variant's reference point. */
typedef struct subset_box_t {
    int32_t x0, y0, x1, y1;
    int32_t width, height;
    int32_t dx, dy;
    int32_t rx, ry;
} subset_box_t;

/* One caller's piece, by row and instance, and the item that names it. */
typedef struct subset_lookup_entry_t {
    int32_t row, instance, item;
} subset_lookup_entry_t;

struct subset_context_t {
    placement_t *templates; /* each item's template piece, copied from the working list */
    int32_t template_capacity;
    subset_box_t *template_boxes;
    int32_t *overlap_counts; /* other template boxes each template box meets */
    subset_box_t *target_boxes;
    placement_list_t list;                  /* the target pieces being arranged */
    placement_list_t *header;               /* what the compaction is handed: the list above */
    int32_t *template_index, *target_index; /* in the working list; -1 until matched */
    int32_t count, capacity;
    uint32_t keep_x, keep_y, mirror_x, mirror_y;
    int32_t reference;
    int32_t rest_end;
    const int32_t *template_rows, *template_instances, *target_rows, *target_instances;
    subset_lookup_entry_t *template_lookup, *target_lookup; /* sorted by row, then instance */
    point_t *overlapping_pairs; /* template items whose pieces overlap: (i, j), i < j */
    int32_t pair_count, pair_capacity;
    int32_t status;
    struct manager_t *manager;
};

/* A zero-filled context linked to the manager, with room for 32 items and 32 pairs; NULL out of
 * memory. */
subset_context_t *subset_context_create(struct manager_t *manager);
/* Frees the context and its arrays; NULL is accepted. */
void subset_context_free(subset_context_t *subset);

/* Room for n items (grown in steps of 32), count n, every index -1. The count it has afterwards:
 * less than n when the arrays could not grow. */
int32_t subset_context_resize(int32_t n, subset_context_t *subset);
/* The four 0/1 options: keep x reference, keep y reference, mirror x, mirror y. */
void subset_context_set_options(subset_context_t *subset, const int32_t options[4]);
/* The caller's template rows, template instances, target rows and target instances (count
 * values each); they stay the caller's and are read only during the call. */
void subset_context_set_arrays(subset_context_t *subset, const int32_t *const arrays[4]);
int32_t subset_context_status(const subset_context_t *subset);
void subset_context_set_status(subset_context_t *subset, int32_t status);

/* Builds the two look-up tables from the caller's arrays and forgets every match. */
void subset_lookup_prepare(subset_context_t *subset);
/* The working list's piece at index stands for (row, instance): every item still unmatched that
 * names it as its template or its target takes the index (the first piece met wins). */
void subset_lookup_match(subset_context_t *subset, int32_t index, int32_t row, int32_t instance);

/* Places the subset into the working list (the manager's best list, as the layout pass loaded
 * it). 1 done (status 0): every target piece stands at its own index with its new position and
 * the list's totals are recomputed. 0 with the status set: 3 an item unmatched, a target named
 * twice or pinned (loaded as a fixed piece), 4 the block does not fit the width, 5 the compaction failed; the list is then left as
 * it was. */
int subset_context_place(subset_context_t *subset, placement_list_t *list, int32_t marker_width);

/* The offset of a piece from the reference piece along one axis, without keep reference: the
 * template's offset d, scaled by 0.965 (single precision) x the size ratio when the sizes differ
 * by 5 or more: a negative d by its own target over template size (rounded half away from
 * zero), another by the reference pieces' ratio (rounded half up). */
int32_t subset_offset_scale(int32_t d, int32_t target_size, int32_t template_size,
                            int32_t reference_target_size, int32_t reference_template_size);

#endif
