/*
 * Convex decomposition: every piece outline is split once, during model preparation, into the
 * fewest convex parts whose corners are outline vertices (no points are added), after Keil and
 * Snoeyink: a dynamic programme over the mutually visible vertex pairs with at least one reflex
 * end, each table cell holding the weight of its sub-polygon (the diagonals of its best
 * decomposition) and a stack of the narrowest end pairs of the part that borders the cell's
 * diagonal. Long outlines are first cut into sub-contours (subcontour_splitter.h).
 *
 * Where outline vertices line up, a part's side can run through other vertices (the bar of a
 * plus sign passes the reflex corners of its arms). The table therefore also takes chords:
 * segments between two vertices through other vertices, inside the outline or along its edges,
 * cut as their pieces between neighbouring vertices; with them the count stays minimal on
 * axis-parallel outlines and on outlines with lined-up or straight vertices. Neighbouring
 * pieces whose union is convex are still merged before they become parts.
 *
 * The decomposition never leaves an outline without parts: when the table's solution cannot be
 * recovered, or a piece stays concave after its diagonals were cut, the piece is cut further
 * along diagonals between outline vertices the table knows to be visible, and only a piece
 * that offers none (an outline that is not simple) is replaced by the convex hull of its
 * points; each such fallback is counted and logged on standard error. A counter-clockwise
 * triangle is no convex part: it goes the same way.
 */
#ifndef QRV_CONVEX_DECOMPOSER_H
#define QRV_CONVEX_DECOMPOSER_H

#include "convex_parts.h"
#include "shape_scratch.h"
#include "subcontour_splitter.h"
#include "vertex_filters.h"

#define DECOMPOSITION_WEIGHT_NONE 999990  /* not visible or no solution (so is anything above) */
#define DECOMPOSITION_WEIGHT_OPEN 100000  /* visible, not solved yet */
#define DECOMPOSITION_WEIGHT_CHORD 100001 /* a chord pinching its run, not solved yet */
/* A solved weight is the number of diagonals of the cell's best decomposition, one less than its
 * parts; a chord that runs along the outline encloses no area and weighs -1. */

/* A stack of candidate end pairs (first end, second end) of one table cell. */
typedef struct decomposition_cell_t {
    int32_t *first_ends;
    int32_t *second_ends;
    int32_t capacity; /* 4 at first, doubled whenever a push fills it */
    int32_t rear;     /* the last pushed pair; -1 when empty */
    int32_t last;     /* the highest index in use; -1 when empty */
    int32_t front;    /* the pair the left rule reads; 0 at first */
} decomposition_cell_t;

/* Pair (i, j), i <= j, one end reflex, lives in row row_map[i] at column row_map[j]. Reflex
 * vertices have rows 0 to r - 1 in index order and n cells each; the others rows r to n - 1 with
 * r cells. The rows are allocated for n_capacity and r_capacity and rebuilt only when n or r
 * grows beyond them. */
typedef struct decomposition_table_t {
    int32_t n;
    int32_t r;
    int32_t *row_map;
    int32_t **weights;
    decomposition_cell_t **cells;
    int32_t n_capacity;
    int32_t r_capacity;
    uint64_t stack_entries; /* stack capacity summed over all cells */
} decomposition_table_t;

/* A cut between two outline points (points, not indices, so that pieces can find it again). */
typedef struct diagonal_t {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} diagonal_t;

typedef struct convex_decomposer_t {
    const polygon_t *contour;   /* the contour being decomposed */
    const index_list_t *reflex; /* its reflex vertices, increasing */
    decomposition_table_t table;
    int32_t *next_reflex;  /* per vertex i: the smallest reflex index above i, or n */
    int32_t *reflex_marks; /* per vertex: 1 when reflex */
    int32_t mark_capacity;
    int32_t first_reflex;
    int32_t step_budget;
    diagonal_t *diagonals;
    int32_t diagonal_count;
    int32_t diagonal_capacity;
    const diagonal_t *current; /* the diagonals being applied */
    int32_t current_count;
    polygon_t **pieces; /* concave pieces still to be cut */
    int32_t piece_count;
    int32_t piece_capacity;
    polygon_t **done; /* convex pieces waiting to be merged and turned into parts */
    int32_t done_count;
    int32_t done_capacity;
    point_t *scratch_points;
    int32_t scratch_capacity;
    part_list_t parts;
    int32_t keep_pieces; /* 1: convex pieces stay in the piece array as they appear */
    vertex_filter_t *filter;
    shape_scratch_t *scratch;
    int32_t *vertex_order; /* contour indices sorted by point, for finding piece vertices */
    int32_t *link_start;   /* per reflex row and one more: where its visible vertices start */
    int32_t *links;        /* the vertices each reflex vertex sees, row after row */
    int32_t link_start_capacity;
    int32_t link_capacity;
    int32_t order_capacity;
    int32_t fallbacks;  /* contours and pieces that needed the fallback since creation */
    int32_t extra_cuts; /* diagonals added for leftover concave pieces since creation */
    vertex_filter_t own_filter;
    shape_scratch_t own_scratch;
} convex_decomposer_t;

/* The two modules of a worker that the entry point uses. */
typedef struct decomposition_modules_t {
    subcontour_splitter_t *splitter;
    convex_decomposer_t *decomposer;
} decomposition_modules_t;

/* A decomposer with an empty table, 32 piece slots, 256 scratch points and an empty part list,
 * using a scratch and a filter of its own until convex_decomposer_link gives it the worker's.
 * NULL without storage. */
convex_decomposer_t *convex_decomposer_create(void);

/* Frees arrays, table, pieces, part list and the decomposer's own scratch and filter (never
 * linked ones). NULL is accepted. */
void convex_decomposer_free(convex_decomposer_t *decomposer);

/* Makes the decomposer use the worker's vertex filter and shape scratch; NULL keeps its own. */
void convex_decomposer_link(convex_decomposer_t *decomposer, vertex_filter_t *filter,
                            shape_scratch_t *scratch);

/* Frees and empties the table when it holds more than 1 MiB (its byte size times 2^-20 exceeds
 * 1.0); called after a preparation so that one long outline does not pin its table. */
void convex_decomposer_trim(convex_decomposer_t *decomposer);

/* The table's time grows with the points of a contour times the vertex pairs that see each other
 * (most, along a pinked or toothed edge): a sub-contour of 1,100 points with 550 reflex ones
 * took 2 s, and the splitter cannot cut a pinked side, whose reflex corners lie in a line.
 * Contours above this many points plus reflex vertices are halved before the table sees them;
 * the splitter's 32 sub-contours of an outline stay within it up to some 17,000 points. */
#define DECOMPOSE_TABLE_WEIGHT 600

/* The table's memory as the model counts it: 12 bytes per row, 28 per cell and 8 per stack
 * entry of capacity. */
uint64_t decomposition_table_byte_size(const decomposition_table_t *table);

/* Appends the convex parts of a clockwise simple contour to the decomposer's part list. The
 * reflex list holds the contour's reflex vertices in increasing order; the table's solution is
 * used only when the first of them is vertex 0. With an empty list the contour itself becomes
 * the only part. Parts cut from the contour are clockwise and have their straight vertices
 * removed. Contours of fewer than three points give no part. The table's diagonals (before
 * neighbouring pieces are merged) stay in the decomposer's diagonal list. A contour whose
 * points plus reflex vertices exceed DECOMPOSE_TABLE_WEIGHT is first halved along diagonals
 * until its pieces are within it, and each piece is decomposed so (the diagonal list then
 * holds the last piece's). Result 1; 0 when storage ran out (parts appended so far stay), when
 * the contour has more than CHAIN_SET_MAX_POINTS points, or when the list does not fit the
 * contour (reflex_list_fits). */
int contour_decompose(const index_list_t *reflex, convex_decomposer_t *decomposer,
                      const polygon_t *contour);

/* The entry point of the model's preparation, once per piece outline: turns the contour (and
 * rebases both lists, the second first) so that its first reflex vertex becomes vertex 0,
 * empties the decomposer's part list, decomposes the contour whole when (point count + reflex
 * count) / 100 is 0 and otherwise each non-empty sub-contour of the splitter's 2, 4, 8, 16 or 32,
 * then copies the parts into out (deep) and sorts them by min_x, then min_y. The second list
 * (the hull list, or NULL) is turned back into increasing order after the rebase, so that it can
 * still be searched by bisection. Result 1; 0, with out empty, when storage ran out, the contour
 * has more than CHAIN_SET_MAX_POINTS points or the reflex list does not fit it. */
int contour_convex_parts(index_list_t *reflex, polygon_t *contour,
                         const decomposition_modules_t *modules, part_list_t *out,
                         index_list_t *second);

/* The parts of a pair shape's sums need not be the fewest: the shape is the union of the sums
 * whatever the parts, and small parts that keep to their stretch of the outline leave most sums
 * inside the others, where the trace skips them, while long parts across a notched outline reach
 * its far side in every sum. A long outline is therefore cut into the splitter's most
 * sub-contours for them. */
#define SUM_PARTS_SUBCONTOURS 32

/* The number of sub-contours the parts for pair shapes are cut from: 0 (the contour whole) for a
 * contour the entry point decomposes whole, else SUM_PARTS_SUBCONTOURS. */
int32_t sum_parts_count(int32_t n, int32_t r);

/* The parts for pair shapes alone (sum_parts_count), sorted as contour_convex_parts sorts, into
 * out; out stays empty when they would be the entry point's own. Called after
 * contour_convex_parts on the same contour and reflex list, which it leaves as they are. Result
 * 1; 0, with out empty, as for contour_convex_parts. */
int contour_sum_parts(index_list_t *reflex, polygon_t *contour,
                      const decomposition_modules_t *modules, part_list_t *out);

#endif
