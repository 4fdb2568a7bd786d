/*
 * Pockets of a piece: the regions between its outline and its convex hull. A pocket large enough
 * to take another piece matters for nesting, so the model lists every pocket of a piece during
 * its preparation, keeps those that are large enough (and that some other piece could fill) and
 * labels the edges of the piece's convex parts that border each kept pocket; the pair geometry
 * later searches only the labelled pockets for places where one piece fits into the other.
 *
 * One pocket finder belongs to each geometry worker and is reused piece after piece; its work
 * records only grow. The pocket list belongs to the piece.
 */
#ifndef QRV_POCKETS_H
#define QRV_POCKETS_H

#include "contour_hull.h"
#include "convex_parts.h"
#include "geometry_core.h"

/* The pocket percentages the finder starts with; "config.cfg" may replace them. */
#define POCKET_MIN_AREA_PERCENT 10
#define POCKET_IMPORTANT_AREA_PERCENT 33

/* The part-edge label has 8 bits for the pocket index; the finder keeps at most this many
 * pockets per piece (the largest ones). */
#define POCKET_LIST_MAX 255

/* One kept pocket. start is the contour index of the hull vertex where the pocket's run of
 * contour vertices begins; the run has span edges (span + 1 points) and ends at the next hull
 * vertex. */
typedef struct pocket_t {
    int32_t width;
    int32_t height;
    int64_t area; /* absolute area, squared micrometres */
    int32_t start;
    int32_t span;
    int32_t important;
    int32_t accepted;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} pocket_t;

/* The pockets of one piece. */
typedef struct pocket_list_t {
    pocket_t *pockets; /* exactly count records, none when count is 0 */
    int32_t count;
    int32_t any_accepted;
    int32_t any_important;
} pocket_list_t;

/* A pocket while it is being measured: its points (the contour run, closed by the hull chord)
 * with their box. */
typedef struct work_pocket_t {
    polygon_t polygon;
    int32_t width;
    int32_t height;
    int64_t area;
    int32_t start;
    int32_t important;
    int32_t accepted;
} work_pocket_t;

/* Asked for every pocket that is large enough: non-zero accepts it. user_data is the finder's
 * (the piece's index); context is the one given with the callback. Runs on the worker's
 * thread. */
typedef int (*pocket_accept_fn)(intptr_t user_data, const work_pocket_t *pocket, void *context);

typedef struct pocket_finder_t {
    const polygon_t *contour; /* the piece's outline, clockwise */
    const hull_list_t *hull;  /* its hull vertices in contour order and the reference area */
    pocket_list_t *output;    /* the piece's pocket list */
    pocket_accept_fn accept;  /* NULL accepts every pocket large enough */
    void *accept_context;
    intptr_t user_data;
    work_pocket_t *work; /* work_capacity records, each with its own point buffer */
    int32_t work_count;
    int32_t work_capacity;
    int32_t min_area_percent;       /* a pocket needs strictly more than this share */
    int32_t important_area_percent; /* at least this share makes a pocket important */
} pocket_finder_t;

/* A finder with the default percentages and 16 work records of 64 points, no contour, hull,
 * output or callback. NULL when memory runs out. */
pocket_finder_t *pocket_finder_create(void);

/* Frees the finder and its work records (NULL is accepted). The contour, hull and output are
 * the caller's. */
void pocket_finder_free(pocket_finder_t *finder);

/* Zero-fills a pocket list (no storage). */
void pocket_list_init(pocket_list_t *list);

/* Frees the pockets and zero-fills the list. */
void pocket_list_free(pocket_list_t *list);

/* Rebuilds finder->output from finder->contour and finder->hull, all set by the caller.
 *
 * Every run of contour vertices between two consecutive hull vertices (the last paired with the
 * first, wrapping past the contour's end) with at least three points is a pocket. With
 * share(p) = trunc(reference area x p / 100): a pocket is important when its area is at least
 * share(important percent); it is accepted when its area exceeds share(minimum percent) and the
 * callback accepts it (the callback is not asked about smaller pockets). Accepted pockets and
 * important ones are kept, in the order found; others are dropped. When more than
 * POCKET_LIST_MAX are kept, only the largest stay (in the order found) and a line on standard
 * error says so. A convex piece (every contour vertex on the hull) has no pockets.
 *
 * Result 1; 0 when memory ran out or the hull list is not a strictly increasing list of the
 * contour's vertices: the output is then empty. */
int find_pockets_by_area(pocket_finder_t *finder);

/* Labels the edges of the piece's convex parts that lie on the contour run of a pocket: bit 0
 * set, bits 1-8 the pocket's index, bits 9-30 the contour index of the edge's start. A part edge
 * matches a pocket when its start is a vertex of the pocket's run and its end is reached from
 * there along the run over vertices lying on the edge (the parts drop straight contour
 * vertices); the first pocket in list order that matches wins. Chords of the hull and the cuts
 * between parts match no run and stay unlabelled. Every earlier label is cleared first, and
 * parts->pocket_edges tells whether any edge was labelled. Pockets beyond POCKET_LIST_MAX are
 * not labelled. */
void label_part_edges_by_pocket(const pocket_list_t *pockets, const polygon_t *contour,
                                part_list_t *parts);

#endif
