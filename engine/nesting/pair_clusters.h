/*
 * Outline regions of pair shapes. The compaction keeps neighbouring pieces apart by linear
 * constraints, which need the space around a pair shape cut into convex pieces: a region names,
 * as spans of outline vertex indices, the stretch of the shape's boundary that bounds one convex
 * piece. In mode 1 the shape's own outline is cut at its turning vertices. In mode 0 the regions
 * follow a convex cluster outline around the shape (the no-fit outline of the two pieces' hulls,
 * set in cluster by the caller): an outline edge on the cluster is a region of its own, and each
 * bay of the outline between two cluster vertices is cut into convex regions.
 *
 * A scratch belongs to one owner (the engine, a piece-subset context) and one thread at a time;
 * it keeps its buffers between derivations. A shape's region list, once stored, stays with the
 * shape: the first derivation to store wins under the piece-pair cache's lock, and readers load
 * it through pair_shape_regions.
 */
#ifndef QRV_PAIR_CLUSTERS_H
#define QRV_PAIR_CLUSTERS_H

#include <stdint.h>

#include "contour_hull.h"
#include "convex_parts.h"
#include "geometry_core.h"
#include "os_threads.h"
#include "outline_tracer.h"
#include "pair_shape_records.h"

/* A region under construction: half-open spans of outline indices. */
typedef struct pair_cluster_scratch_t pair_cluster_scratch_t;

typedef struct span_table_t {
    vertex_span_t *spans; /* first index, end one past the last vertex */
    int32_t span_count;
    int32_t span_capacity;
} span_table_t;

struct pair_cluster_scratch_t {
    const void *owner;
    nfp_shape_t *target;
    int16_t mode;   /* set by the caller before each derivation */
    int32_t result; /* 1 when the last derivation succeeded */
    polygon_t cluster; /* the cluster outline of mode 0 (none while count is 0) */
    region_list_t regions;
    int32_t largest_total;
    /* The lock that guards the stores into cached shapes (the piece-pair cache's), or none
     * for shapes that only the owner's thread sees. */
    os_critical_section_t *store_lock;
    /* Work: the vertex sequences of the tables still to cut, and their reflex flags. */
    int32_t *sequence;
    int32_t sequence_capacity;
    int32_t *stack; /* start, length pairs into sequence */
    int32_t stack_capacity;
    int32_t *marks;
    int32_t mark_capacity;
    /* Where the cuts end on an edge: table entries below 0 name these, -1 the first. */
    point_t *cut_points;
    int32_t cut_count;
    int32_t cut_capacity;    /* Mode 0: the target vertex each cluster vertex maps to, and per cluster edge the target
     * vertex beyond it that stands in for the cluster there (-1 for none). */
    int32_t *mapped;
    int32_t mapped_capacity;
    int32_t *standins;
    int32_t standin_capacity;
    /* Building the cluster outline: each piece's hull vertices, as the one part of its list,
     * and the tracer that sums the two parts (created on first use). */
    hull_list_t hull;
    polygon_t hull_points[2];
    part_list_t hull_parts[2];
    outline_tracer_t *tracer;
    /* What pair_cluster_outline resolves placements with: the pair context (its model, formulas
     * and piece-pair cache) and the piece classes' placement-variant table. */
    const struct pair_context_t *pair_context;
    const struct variant_table_t *variants;
};

/* The scratch with empty buffers; its owner is recorded. NULL out of memory. */
pair_cluster_scratch_t *pair_cluster_scratch_create_for(const void *owner);

/* Links what pair_cluster_outline reads; a scratch without a store lock takes the piece-pair
 * cache's when that cache is shared. */
void pair_cluster_scratch_link(pair_cluster_scratch_t *scratch,
                               const struct pair_context_t *context,
                               const struct variant_table_t *variants);

/* Sets the target and, in mode 0, builds the cluster outline of the two placements (the first
 * fixed, the second moving) for it: the pieces are the shape variants of the pairing of their
 * relation whose cached pair shape is the target (looked up, never computed). Result 1 (also in
 * mode 1, which builds nothing); 0 with no cluster outline and the result flag 0 when a
 * placement does not resolve, no pairing has the target, or the outline cannot be built. */
struct placement_t;
int pair_cluster_outline(pair_cluster_scratch_t *scratch, const struct placement_t *first,
                         const struct placement_t *second, nfp_shape_t *target);

/* Builds the cluster outline of two piece outlines (clockwise, simple): the no-fit outline of
 * their convex hulls, the hull of the first minus the hull of the second, moved so that its box
 * starts at the origin like a pair shape's. Result 1; 0, with no cluster outline, when either
 * outline is empty, the sum does not give one loop, or storage runs out. */
int pair_cluster_outline_of(pair_cluster_scratch_t *scratch, const polygon_t *first,
                            const polygon_t *second);

/* Derives the region list of scratch->target in scratch->mode and, on success, stores a sorted
 * copy as the shape's region list unless it already has one. Result 1 on success, 0 when the
 * derivation failed (mode 0 without a cluster outline or with one the outline does not follow,
 * a cut that found no edge, or memory). */
int pair_cluster_index_lists(pair_cluster_scratch_t *scratch);

/* The shape's region list, or NULL; safe against a concurrent store. */
const region_list_t *pair_shape_regions(const nfp_shape_t *shape);

/* ---- Regions --------------------------------------------------------------------------------- */

/* 1 when v lies in a span of the region. */
int span_table_contains(const span_list_t *region, int32_t v);
/* 1 and the span's position when v lies in a span. */
int span_search(const span_list_t *region, int32_t v, int32_t *position);
/* The vertex after v within the region: the next index in v's span, else the first of the next
 * span (the first span after the last); -1 when v is not in the region. */
int32_t span_next_vertex(const span_list_t *region, int32_t v);
/* 1 when every span of inner lies inside a span of outer. */
int region_contains(const span_list_t *outer, const span_list_t *inner);
/* qsort order: first span's first index ascending, last span's last index descending, span
 * count descending. */
int region_compare(const void *a, const void *b);

pair_cluster_scratch_t *pair_cluster_scratch_create(void);
void pair_cluster_scratch_free(pair_cluster_scratch_t *scratch);

#endif
