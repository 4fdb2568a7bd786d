/*
 * X-monotone chains: a contour cut into maximal runs of edges along which x never turns back,
 * each kept with its edges in increasing x and its box, so that the fast tests (does a piece at
 * some offset cross another, is a point inside a piece or within a clearance of its outline)
 * skip whole chains by two box comparisons and reach the edges near a given x by bisection.
 *
 * A chain set is written only while it is built and is read-only afterwards, so sets are shared
 * between threads without locks. A builder and a classification scratch belong to one thread.
 */
#ifndef QRV_CHAIN_SET_H
#define QRV_CHAIN_SET_H

#include "chain_records.h"
#include "clib_int_array.h"

/* Memory budget of a chain set as the pair caches count it (the sizes of the records on the
 * 32-bit build the budgets were tuned on), not the size of the records in this build. */
#define CHAIN_SET_BYTES_PER_POINT 8u
#define CHAIN_SET_BYTES_PER_CHAIN 24u
#define CHAIN_SET_BYTES_PER_EDGE 28u

/* The largest contour a chain set holds: point and chain counts are 16-bit. */
#define CHAIN_SET_MAX_POINTS 32767

typedef struct chain_set_t {
    point_t *points;     /* the contour's points moved into the set's frame (owned) */
    chain_t *chains;     /* sorted by min_x ascending (owned) */
    int16_t point_count;
    int16_t chain_count;
    int32_t extent_x; /* largest x and y of the moved points, when the builder records extents */
    int32_t extent_y;
    int32_t limit_x; /* extent plus the builder's extent offset */
    int32_t limit_y;
} chain_set_t;

typedef struct chain_builder_t {
    chain_set_t *target; /* its points and point count are set by the caller before building */
    int32_t reference_x; /* subtracted from every point */
    int32_t reference_y;
    clib_int_array_t splits; /* vertex indices where a chain starts or ends */
    int32_t record_extents;
    int32_t open; /* 1: the points form an open polyline */
    int32_t clearance;
    int32_t extent_offset;
} chain_builder_t;

/* ---- Building ---------------------------------------------------------------------------- */

/* Zero-fills the builder and gives it a 128-entry split list. clearance = |parameter|; the
 * extent offset is -(parameter + 1) for a parameter of 0 or more, |parameter| + 1 for a negative
 * one. Result 1, 0 when the split list could not be allocated. */
int chain_builder_init(chain_builder_t *builder, int32_t parameter);

/* Frees the split list (the target is not touched). */
void chain_builder_free(chain_builder_t *builder);

/* Reference point = (smallest x, smallest y) over the target's points; (INT32_MAX, INT32_MAX)
 * for an empty target. */
void chain_builder_min_corner(chain_builder_t *builder);

/* Builds the chains of the target: moves its points by minus the reference point, records the
 * extents when asked, splits the contour at every vertex where x turns back (a closed contour
 * from its leftmost vertex, the upper one on a tie; an open polyline from vertex 0), stores each
 * run with dx >= 0 (backwards when its end lies left of its start) and sorts the chains by
 * min_x (ties by the index of their first point, then forwards first). Any chains the target
 * held are freed first. Result 1; 0 when the storage could not be obtained or the point count
 * is negative (the target then has no chains). A closed contour of one point or an open one of
 * fewer than two gets no chain. */
int chain_set_build(chain_builder_t *builder);

/* ---- Set records ------------------------------------------------------------------------- */

/* Frees each chain's edges, the chain array and the point array, and zero-fills the set. */
void chain_set_free(chain_set_t *set);

/* dst becomes a deep copy of src; each edge's start pointer is re-pointed to the same index in
 * dst's own point array. dst is overwritten without being freed. Result 1, 0 without storage
 * (dst is then empty). */
int chain_set_copy(chain_set_t *dst, const chain_set_t *src);

/* 8 per point + 24 per chain + 28 per chain edge: the memory budget the pair caches count. */
uint64_t chain_set_byte_size(const chain_set_t *set);

/* Reverses the point array in place (the chains are not rebuilt: call before building). */
void chain_set_reverse_points(chain_set_t *set);

/* dst receives the set's point count and the points (o.x - x, o.y - y). Result 1, 0 without
 * storage. */
int point_array_reflect(point_t o, point_array_t *dst, const chain_set_t *set);

/* The contour point index of an edge's start pointer. */
static inline int32_t chain_set_point_index(const chain_set_t *set, const chain_edge_t *edge)
{
    return (int32_t)(edge->start - set->points);
}

/* ---- Searches and tests ------------------------------------------------------------------ */

/* The start x of edge i of a built chain, without reaching into the point array: the edges of a
 * chain join, so an edge starts where the one before it ends, and the first starts at the
 * chain's min x. */
static inline int32_t chain_edge_start_x(const chain_t *chain, int32_t i)
{
    return i > 0 ? chain->edges[i - 1].end_x : chain->min_x;
}

/* The first edge index i in lo..hi whose end x reaches x (end_x >= x); hi when no edge before hi
 * does. 0 <= lo <= hi < edge count. */
int32_t chain_edge_search(const chain_t *chain, int32_t lo, int32_t hi, int32_t x);

/* The last edge index i in lo..hi whose start x is at most x; lo when none is. */
int32_t chain_edge_search_last(const chain_t *chain, int32_t lo, int32_t hi, int32_t x);

/* 1 when the point lies near the edge: start x - distance < x < end x + distance and
 * min_y - distance < y < max_y + distance (strict), and then either the edge is vertical or
 * horizontal, or |dx (y - start y) - dy (x - start x)| is at most its weighted length truncated
 * to an integer (within the clearance the set was built with). The contact bands use the same
 * test with their tolerance in the weighted-length field. */
int chain_edge_near_point(const chain_edge_t *edge, int32_t distance, int32_t x, int32_t y);

/* 1 when some edge of the set lies near (x, y) in the sense of chain_edge_near_point, checked
 * only in chains whose box grown by distance holds the point strictly. */
int chain_set_point_near(const chain_set_t *set, int32_t distance, int32_t x, int32_t y);

/* 1 when some edge of the chain lies near (x, y) with distance = clearance. Forward scans from
 * the first edge until an edge's start x minus the clearance reaches x; backward scans from the
 * last edge while x is below the edge's end x plus the clearance. */
int chain_near_point_forward(const chain_t *chain, int32_t x, int32_t y, int32_t clearance);
int chain_near_point_backward(const chain_t *chain, int32_t x, int32_t y, int32_t clearance);

/* 0 when (x, y) lies near the outline (chain_edge_near_point with the scratch's clearance) or
 * on it, 1 when it lies inside, 2 when outside. Inside is decided exactly by counting the edges
 * that cross the vertical line through the point below it; an edge counts when
 * min x <= x < max x, so a vertex on the line is counted once where the outline passes through
 * it and not where the outline only touches the line, and vertical edges never count. Only the
 * scratch's clearance is read: this count needs no marks on the vertices. */
int chain_set_classify_point(chain_scratch_t *scratch, const chain_set_t *set, int32_t x,
                             int32_t y);

/* Called for each edge by chain_set_visit_box; a non-zero answer stops the walk. */
typedef int (*chain_edge_visit_t)(void *context, const chain_t *chain, const chain_edge_t *edge);

/* 1 when the two closed boxes meet. */
static inline int chain_boxes_meet(int64_t ax0, int64_t ay0, int64_t ax1, int64_t ay1, int64_t bx0,
                                   int64_t by0, int64_t bx1, int64_t by1)
{
    return ax0 <= bx1 && bx0 <= ax1 && ay0 <= by1 && by0 <= ay1;
}

/* The walk of chain_set_visit_box with the visit inlined: every chain whose box meets the
 * closed box [x0, x1] x [y0, y1] and that skip(chain) does not leave out, and in it every edge
 * whose closed box meets that box, chains in min_x order and edges in x order, until
 * visit(chain, edge) answers non-zero. Returns that answer, 0 when the walk ran to its end. */
template <typename Skip, typename Visit>
static inline int chain_set_walk_box(const chain_set_t *set, int32_t x0, int32_t y0, int32_t x1,
                                     int32_t y1, Skip skip, Visit visit)
{
    for (int32_t k = 0; k < set->chain_count; k++) {
        const chain_t *chain = &set->chains[k];
        if (chain->min_x > x1)
            break; /* every later chain starts further right */
        if (!chain_boxes_meet(x0, y0, x1, y1, chain->min_x, chain->min_y, chain->max_x,
                              chain->max_y) ||
            skip(chain))
            continue;
        const int32_t last = chain->edge_count - 1;
        const int32_t lo = chain_edge_search(chain, 0, last, x0);
        const int32_t hi = chain_edge_search_last(chain, lo, last, x1);
        for (int32_t i = lo; i <= hi; i++) {
            const chain_edge_t *e = &chain->edges[i];
            if (e->max_y < y0 || e->min_y > y1 || e->end_x < x0 || e->start->x > x1)
                continue;
            const int answer = visit(chain, e);
            if (answer != 0)
                return answer;
        }
    }
    return 0;
}

/* Calls visit for every edge whose closed box meets the closed box [x0, x1] x [y0, y1], chains
 * in min_x order and edges in x order, until visit answers non-zero. Returns that answer, 0 when
 * the walk ran to its end. */
int chain_set_visit_box(const chain_set_t *set, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        chain_edge_visit_t visit, void *context);
/* 1 when no edge's closed box meets the closed box [x0, x1] x [y0, y1]. */
int chain_set_box_clear(const chain_set_t *set, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

/* ---- Crossings --------------------------------------------------------------------------- */

/* Appends the crossing points of every pair of edges of a and b that meet when a is moved by
 * (*a_offset - *b_offset) into b's frame; points are reported in the common outer frame (a point
 * of a's frame plus *a_offset, of b's frame plus *b_offset). Only a's chains whose moved box
 * meets the box from *b_corner to b's extents are considered, so b must have been built with
 * extents. hits->offset is overwritten. */
void chain_sets_intersect(const chain_set_t *a, chain_hits_t *hits, const point_t *a_offset,
                          const chain_set_t *b, const point_t *b_corner, const point_t *b_offset);

/* ---- What a clipped intersection can keep ------------------------------------------------ */

/* In what follows a chain set is drawn at `at` (its frame's origin in the reported frame), as
 * chain_sets_intersect draws a set at its offset, and the clip is the hits' clip there. */

/* 1 when the edge, drawn at `at`, can hold a crossing the clip keeps (its box grown by the unit
 * of a truncation meets the clip): the test chain_pair_hits puts to an inner edge. */
int chain_edge_reaches_clip(const chain_edge_t *edge, const point_t *at, const hit_clip_t *clip);

/* 1 when each bounded side of the clip, in the frame of a set drawn at `at`, lies two units or
 * more inside the 32-bit range. An edge moved into that frame and clamped then reaches the clip
 * exactly when the edge unclamped does: clamping keeps order, and a coordinate pinned at an end
 * of the range stays beyond every bounded side it was beyond. */
int chain_clip_frame_unclamped(const hit_clip_t *clip, const point_t *at);

/* 1 when chain_sets_intersect can keep a crossing of edge a of a set drawn at a_at with edge b
 * of a set drawn at b_at, whichever of the two it takes as the inner edge: each role is played
 * as chain_pair_hits plays it (the outer edge moved by the clamped shift and clamped, both
 * edges reaching the clip, chain_edge_pair_hits reporting from the inner frame). 0 when
 * neither role keeps one. */
int chain_edges_clip_hit(const chain_edge_t *a, const point_t *a_at, const chain_edge_t *b,
                         const point_t *b_at, const hit_clip_t *clip);

/* The edge sweep of two chains: outer edges outer_lo..outer_hi, each moved by *offset into the
 * inner chain's frame, against the inner edges inner_lo..inner_hi whose x and y ranges meet them;
 * each such pair goes to chain_edge_pair_hits. */
void chain_pair_hits(const chain_t *outer, int32_t outer_lo, int32_t outer_hi, const point_t *offset,
                     const chain_t *inner, int32_t inner_lo, int32_t inner_hi, chain_hits_t *hits);

/* Appends the crossings of one chain edge (already in the set's frame) with every chain of the
 * set. */
void chain_set_edge_hits(chain_hits_t *hits, const chain_set_t *set, const chain_edge_t *edge);

#endif
