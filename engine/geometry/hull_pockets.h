/*
 * Hull pockets: the bays between neighbouring vertices of a piece's convex hull that are deep
 * or large enough to take another piece, and the vertices of a pair shape at which one piece of
 * the pair sits well inside such a bay of the other (the shape's marked vertices, which the
 * overlap probe offers as candidate positions).
 */
#ifndef QRV_HULL_POCKETS_H
#define QRV_HULL_POCKETS_H

#include <stdint.h>

#include "geometry_core.h"
#include "pair_shape_records.h"

/* A pocket enters the list from this score on. */
#define HULL_POCKET_MIN_SCORE 1.06
/* The marked-vertex list is 8-bit: it grows 1, 2, 4 ... 128, then to this, and stops there. */
#define POCKET_FIT_MAX_MARKS 255

typedef struct hull_pocket_t {
    edge_ring_t ring; /* the span's vertices reversed (clockwise), its box the pocket box */
    int64_t depth;    /* largest distance of a span vertex from the chord */
    int64_t area;     /* of the span closed by its chord */
    double score;     /* (1 + area / reference area) x (1 + depth / reference depth) */
} hull_pocket_t;

typedef struct hull_pocket_list_t {
    hull_pocket_t *items;
    int16_t count;
} hull_pocket_list_t;

/* What the measuring reads and where it writes. */
typedef struct hull_pocket_finder_t {
    const polygon_t *outline;     /* clockwise */
    const int16_t *hull;          /* hull vertex indices in outline order */
    int32_t hull_count;
    double reference_area;        /* the piece's area */
    double reference_depth;       /* the piece's diameter */
    hull_pocket_list_t *output;
} hull_pocket_finder_t;

/* One piece of a pair for the pocket fit. */
typedef struct pocket_fit_piece_t {
    const polygon_t *outline;            /* its box is read */
    const hull_pocket_list_t *pockets;   /* may be NULL */
    shape_metrics_t measures;
    const edge_ring_t *simplified;       /* used while scanning */
    const edge_ring_t *grown;            /* used for the final choice; may be NULL or empty */
} pocket_fit_piece_t;

typedef struct pocket_fit_candidate_t {
    uint16_t vertex;
    double fill;
    int32_t tx;
    int32_t ty;
    uint16_t pocket;
} pocket_fit_candidate_t;

typedef struct pocket_fit_candidates_t {
    pocket_fit_candidate_t *items;
    uint32_t count; /* 32-bit: a large shape can offer more candidates than 16 bits hold */
    uint32_t capacity;
} pocket_fit_candidates_t;

typedef struct pocket_fit_state_t {
    pocket_fit_piece_t piece[2]; /* A, B: set by the caller for each pair */
    edge_ring_t work[2];         /* moved copies of the pieces' rings, kept between pairs */
    nfp_shape_t *shape;
    pocket_fit_candidates_t candidates[2]; /* [0]: A's pockets filled by B; [1]: B's by A */
    double *best[2];
    int32_t best_capacity[2];
} pocket_fit_state_t;

/* Frees the pockets' rings and the records; the list record stays (emptied). */
void hull_pocket_list_clear(hull_pocket_list_t *list);

/* hull_pocket_list_clear and the record itself (NULL is ignored). */
void hull_pocket_list_release(hull_pocket_list_t *list);

/* Rebuilds finder->output. Result 1, 0 when memory ran out (the list is then empty). */
int find_hull_pockets(hull_pocket_finder_t *finder);

void pocket_fit_state_init(pocket_fit_state_t *state);
void pocket_fit_state_free(pocket_fit_state_t *state);

/* Fills the marked vertices of state->shape. Nothing happens unless both outlines are present
 * and one of the pieces has pockets. Result 1, 0 when memory ran out (the shape then keeps the
 * marks found so far). */
int pocket_fit_mark(pocket_fit_state_t *state);

/* Appends a marked vertex to the shape; the 8-bit list grows 1, 2, 4 ... 128, then 255, and
 * later marks are dropped (doubling 128 would wrap to 0). Result 0 only when memory ran out. */
int pocket_fit_mark_append(nfp_shape_t *shape, uint16_t vertex);

#endif
