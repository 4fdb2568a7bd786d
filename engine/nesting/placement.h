/*
 * Placements and placement lists: the layouts that the placement contexts build, the manager
 * compares and keeps, and the layout pool sorts by efficiency.
 */
#ifndef QRV_PLACEMENT_H
#define QRV_PLACEMENT_H

#include <stdint.h>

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

#endif
