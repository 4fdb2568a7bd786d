/*
 * Part sums that another sum covers. The no-fit region of two pieces is the union of the sums
 * of every convex part of one with every reflected convex part of the other; on pieces of many
 * small parts most of those sums lie wholly inside the sum of the two pieces' largest parts and
 * add nothing to the union, yet the outline tracer meets them at every step of its walk.
 *
 * The covering sums are those of the few largest parts (by area) of each list, all of them kept.
 * A sum S = P + (-Q) lies inside a covering sum C = K + (-L) exactly when, for the outward normal
 * n of every edge of C (the edges of K and of -L), the support h_P(n) + h_-Q(n) is at most
 * h_K(n) + h_-L(n): a convex region is the meet of the half-planes of its edges. The supports are
 * exact 128-bit sums of products of the parts' integer coordinates, so a sum is left out only
 * when it really lies inside a kept one, and the union, its outline and its holes stay as they
 * were.
 */
#ifndef QRV_PART_SUM_COVER_H
#define QRV_PART_SUM_COVER_H

#include <stdint.h>

#include "convex_parts.h"
#include "enclosed_grid.h"
#include "geometry_core.h"
#include "outline_tracer.h"

/* The largest parts of each list whose sums cover others: this many of each, so up to its square
 * of covering sums. */
#define PART_SUM_COVER_PARTS 2

/* Below this many sums the look for covered ones costs more than the sums it saves. */
#define PART_SUM_COVER_MIN_SUMS 64

/* Vertex tables kept from look to look: two per look, the others of the lists met before. */
#define PART_SUM_COVER_TABLES 8

/* Per sum kept by part_sum_cover_outer_loops: its two parts, its point count, its box and the
 * 64 bits of its edges that can reach the outline. */
#define PART_SUM_KEPT_WORDS 9

/* From this many sums on, part_sum_cover_outer_loops first walks round the union of a few kept
 * sums that lie farthest out and keeps only the sums not enclosed by that walk. */
#define PART_SUM_COVER_ENCLOSE_SUMS (1 << 20)

/* The sums of that first walk: in each of this many sectors about the middle of the kept sums,
 * the PART_SUM_COVER_ENCLOSE_PER_SECTOR whose reach box has the farthest corner. Fewer, and the
 * walk can close round a few that do not join the rest. */
#define PART_SUM_COVER_ENCLOSE_SECTORS 8192
#define PART_SUM_COVER_ENCLOSE_PER_SECTOR 16

/* Cells along each side of the grid of that walk. */
#define PART_SUM_COVER_ENCLOSE_CELLS 2048

/* Buffers of the look for covered sums, reused from pair to pair (one per pair workspace). */
typedef struct part_sum_cover_t {
    int64_t *normals; /* x, y of each outward normal of the covering parts' edges */
    int64_t normal_capacity;
    geom_wide_t *supports; /* per part of either list, per normal */
    int64_t support_capacity;
    uint8_t *covered; /* per sum (first part x second count + second part): 1 when left out */
    int64_t covered_capacity;
    int64_t covered_count; /* sums marked by the last look */
    /* The vertex tables of part_sum_cover_mark_unreached for the lists it met last (the pairs
     * of one workspace share their pieces), each kept with a copy of what it was made from. */
    struct part_sum_table_t *tables[PART_SUM_COVER_TABLES];
    uint64_t table_clock; /* counts the looks: a table's last use */
    int32_t *reach; /* per sum kept by the last part_sum_cover_mark_unreached: its reach box */
    int64_t reach_capacity;
    int32_t reach_count;
    int32_t walk_every; /* 1: part_sum_cover_mark_unreached walks every sum, the sectors unused */
    int32_t *kept; /* per kept sum of part_sum_cover_outer_loops: PART_SUM_KEPT_WORDS */
    int64_t kept_capacity;
    int32_t filled; /* 1 when the last look wrote the points of every sum it kept */
    /* Sums from which part_sum_cover_outer_loops drops those a first walk encloses; 0:
     * PART_SUM_COVER_ENCLOSE_SUMS (tests set it lower, or above every pair to keep them all). */
    int64_t enclose_min_sums;
    int32_t enclose_sectors; /* 0: PART_SUM_COVER_ENCLOSE_SECTORS (tests set fewer) */
    int32_t *pairs;          /* per sum kept by a listing look: its two parts */
    int64_t pair_capacity;
    int32_t *listed; /* the kept sums made into loops, by their place among those kept */
    int64_t listed_capacity;
    int32_t *listed_reach; /* their reach boxes */
    int64_t listed_reach_capacity;
    enclosed_grid_t grid;
} part_sum_cover_t;

void part_sum_cover_init(part_sum_cover_t *cover);
void part_sum_cover_free(part_sum_cover_t *cover);

/* Marks in cover->covered every sum of a part of first with a reflected part of second that lies
 * inside the sum of two of the lists' largest parts (never one of those itself). With keep_labelled
 * set, a sum of a part with a pocket-labelled edge is never marked (the hole search starts from
 * such edges). Fewer than PART_SUM_COVER_MIN_SUMS sums are all kept. Result: the covered array
 * (first->count x second->count entries), or NULL when nothing is marked or storage ran out
 * (every sum is then kept). */
const uint8_t *part_sum_cover_mark(part_sum_cover_t *cover, const part_list_t *first,
                                   const part_list_t *second, int keep_labelled,
                                   const outline_tracer_t *stop);

/* Marks in cover->covered every sum of a part of first with a reflected part of second none of
 * whose edges can lie on the boundary of the union, and boxes, for every other sum in order, the
 * edges that can (its reach box, for part_sum_cover_reach). An edge of a sum is a part edge of
 * one list moved by a vertex of the other; on the union's boundary that part edge lies on the
 * boundary of its list's parts (no other part of the list has the same edge the other way round)
 * and the vertex is the farthest, against the edge's outward normal, of every part of its list
 * that has it as a vertex. Both tests are exact and err only towards keeping. A sum without such
 * an edge changes neither the union's outer outline nor the outline of any hole, but the other
 * sums can leave inner regions it covers uncovered: only for a trace of the outer outline alone.
 * A sum is walked only when the direction of some boundary edge of one part falls in a sector
 * where a corner of the other part can be the farthest (sectors of a 256th of a turn, widened
 * by a little more than the angles' rounding), so a skipped sum is one the walk would mark; with
 * walk_every set every sum is walked, with the same result.
 * Fewer than PART_SUM_COVER_MIN_SUMS sums, or all but one marked, mark none. Result: the covered
 * array (first->count x second->count entries), or NULL when nothing is marked, storage ran
 * out or the stop of the tracer `stop` (NULL: none) was raised (every sum is then kept and no
 * reach box is set). */
const uint8_t *part_sum_cover_mark_unreached(part_sum_cover_t *cover, const part_list_t *first,
                                             const part_list_t *second,
                                             const outline_tracer_t *stop);

/* The loops of a walk round the union's outer outline alone: the look of
 * part_sum_cover_mark_unreached, which writes each sum it keeps as it walks it, so that the
 * tracer's loops are what part_sums_to_loops_except with the tracer's defer_starts set makes of
 * those sums (their edge starts left to tracer_loop_prepare, labels zero), their reach boxes and
 * reach edges set and the tracer's use_reach set when some sum was left out. When the look leaves
 * none out, every sum is written that way and use_reach is clear. From enclose_min_sums sums on,
 * the kept sums lying wholly inside a first walk round a few of them (the reach box of a sum of
 * fewer than OUTLINE_TRACER_TREE_EDGES points, else its box, in the enclosed cells of an
 * enclosed_grid_t of the walk) are left out too: every point of them is inside the union's filled
 * outline, so the walk never meets them. The others keep their order. Result 1; 0 without storage
 * or once the tracer's stop is raised (use_reach is then clear). */
int part_sum_cover_outer_loops(part_sum_cover_t *cover, const part_list_t *first,
                               const part_list_t *second, outline_tracer_t *tracer);

/* Sets the reach box of each of the tracer's loops, made by part_sums_to_loops_except from the
 * lists and the array of the last part_sum_cover_mark_unreached: the box of its edges that can
 * lie on the union's boundary (every edge marked in its reach edges). With them the tracer's
 * use_reach may be set for the walk round the outer outline. Result 1; 0 when that look marked
 * nothing or the loops do not match it (the reach boxes are then not set and use_reach must stay
 * clear). */
int part_sum_cover_reach(const part_sum_cover_t *cover, outline_tracer_t *tracer);

/* Sets bits lo to hi (0 <= lo <= hi, both below 64 x the words of mask) of the direction-sector
 * mask, a word at a time. */
void part_sum_sectors_set_range(uint64_t *mask, int32_t lo, int32_t hi);

#endif
