/*
 * Placements and placement lists: the layouts that the placement contexts build, the manager
 * compares and keeps, and the layout pool sorts by efficiency.
 */
#ifndef QRV_PLACEMENT_H
#define QRV_PLACEMENT_H

#include <stdint.h>

#include "orientation_key.h"

#define PLACEMENT_KIND_GRID 0    /* a step-and-repeat piece, laid with the layout's length */
#define PLACEMENT_KIND_STENCIL 1 /* a piece the engine places and may move */
#define PLACEMENT_KIND_FIXED 2   /* a piece fixed in place by the caller */
#define PLACEMENT_LIST_EMPTY_LENGTH 2147483647
#define PLACEMENT_LIST_NO_RECORD_KIND 8

struct stencil_record_t;

typedef struct placement_t {
    int16_t kind;
    int16_t flag;
    struct stencil_record_t *stencil;
    uint32_t slot_id; /* packed instance, instance shape and slot */
    int32_t x, y;     /* the variant's reference point */
} placement_t;

typedef struct placement_list_t {
    placement_t *items;
    int32_t count;
    int32_t capacity;
    int32_t limit;     /* the largest item end below which a cut is measured */
    int32_t length;    /* used length; PLACEMENT_LIST_EMPTY_LENGTH when empty */
    double efficiency; /* percent; -1.0 when empty */
    int64_t area_total;
    int64_t area_placed; /* the placed area behind the efficiency */
    void *attached;      /* a record whose kind number the layout pool copies, or NULL */
    /* Stencils the layout leaves out because no free position was left for them; 0 when it
     * placed every piece. */
    int32_t unplaced;
} placement_list_t;

/*
 * Grows the list's storage to the next multiple of 128 above n entries; the count and the
 * items in use are kept. Returns 0 when the allocation failed (the list is unchanged).
 */
int placement_list_reserve(int32_t n, placement_list_t *list);
void placement_list_free(placement_list_t *list);

struct manager_t;

/* Working record beside the engine context shared by the compaction and the searches. */
typedef struct shared_layout_scratch_t {
    placement_list_t list; /* 512 entries at creation */
    struct manager_t *manager;
    int32_t counters[2];       /* cleared by the manager before every run */
    int32_t working[8];        /* cleared by the manager before every run */
} shared_layout_scratch_t;

/* Allocates the scratch zeroed with room for 512 placements, linked to `manager`. */
shared_layout_scratch_t *shared_layout_scratch_create(struct manager_t *manager);
/* Frees the placement array, then the record. */
void shared_layout_scratch_free(shared_layout_scratch_t *scratch);

/* Copies a list's placements and totals into target, which already has room. */
void placement_list_copy(const placement_list_t *source, placement_list_t *target);
/* The same, growing target first. 0 when it could not grow (target unchanged). */
int placement_list_assign(const placement_list_t *source, placement_list_t *target);

/* A saved layout: its placements, and the placement states behind them (placement_context.h,
 * made by the first save). */
typedef struct solution_t {
    placement_list_t list;
    struct solution_states_t *states;
} solution_t;
/* Frees a solution's owned arrays and zero-fills it. */
void solution_free(solution_t *solution);

/* What the caller sees of one placement: its row (the stencil index), the instance chosen, the
 * index of the placed shape in that instance, the instance's and the stencil's largest shape
 * counts, the position at the imported shape's origin, the key the slot's key pair names the
 * placement by (always set), and the orientation entry's own key with the base key it was
 * tilted from. */
typedef struct placement_pose_t {
    int32_t row;
    int32_t instance;
    int32_t shape;
    int32_t shape_count;
    int32_t max_shape_count;
    int32_t x, y;
    orientation_key_t key;
    orientation_key_t base_key;
    orientation_key_t entry_key;
} placement_pose_t;

/* The angle and extra angle (degrees) a result row reports for a pose: the extra angle is the
 * entry's tilt, the difference between its key and its base key; the angle is the placement's
 * whole turn in the sense of the pose's key, so it holds the tilt once. The key may name the
 * base orientation (a row read back as angle less extra angle) or the entry's own (a key pair
 * made from the entry): the tilt is added to the first only. */
void placement_pose_angles(const placement_pose_t *pose, double *angle, double *extra_angle);

/* A placement's row and pose as the caller sees them. 1, or 0 when the placement has none. */
int placement_pose_lookup(const struct manager_t *manager, const placement_t *placement,
                          placement_pose_t *pose);
/* The imported shape's origin less the reference point for an orientation entry, and its
 * inverse: a row's position back to the entry's reference point (64-bit, unchecked range).
 * 1, or 0 when the entry has no usable variant. */
struct orientation_entry_t;
int placement_entry_origin_offset(const struct manager_t *manager,
                                  const struct orientation_entry_t *entry, int64_t *dx,
                                  int64_t *dy);
int placement_origin_to_reference(const struct manager_t *manager,
                                  const struct orientation_entry_t *entry, int32_t x, int32_t y,
                                  int64_t *reference_x, int64_t *reference_y);

#endif
