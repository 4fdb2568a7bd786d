/*
 * Edge rings: a contour held as edge records with their boxes, deltas and side codes, and links
 * from each non-horizontal edge to the next one, which the overlap sweeps follow.
 */
#ifndef QRV_EDGE_RING_H
#define QRV_EDGE_RING_H

#include "geometry_core.h"

/* Zero-fills a ring record (no storage). */
void edge_ring_init(edge_ring_t *ring);

/* Frees the edges and zero-fills the record. */
void edge_ring_free(edge_ring_t *ring);

/* Copies the polygon's points as start points and its box, then edge_ring_update. Result 1, 0
 * when the storage could not grow (the ring is then unchanged). */
int edge_ring_from_polygon(edge_ring_t *ring, const polygon_t *polygon);

/* Derives everything from the start points: the ring's box, every edge's end (the next edge's
 * start), box, deltas, rising flag and side codes, and the links between non-horizontal edges
 * (wrapping; horizontal edges keep an empty link). A ring of horizontal edges only gets no
 * first non-horizontal edge and no links. */
void edge_ring_update(edge_ring_t *ring);

/* Takes the contour's vertices from index `from` to index `to` (wrapping past the end when
 * to < from), stores them in reverse order, sets the given box and calls edge_ring_update (which
 * recomputes the box from the points). Result 1, 0 without storage or with an index outside the
 * contour. */
int edge_ring_from_span_reversed(edge_ring_t *ring, const polygon_t *contour, int32_t from,
                                 int32_t to, point_t box_min, point_t box_max);

/* Start points and box into a polygon. Result 1, 0 without storage. */
int edge_ring_to_polygon(const edge_ring_t *ring, polygon_t *polygon);

/* The ring's box from the start points. */
void edge_ring_update_bbox(edge_ring_t *ring);

/* Moves start, end and both box corners of every edge, and the ring's box. */
void edge_ring_translate(edge_ring_t *ring, int32_t dx, int32_t dy);

/* The same for a plain edge list, which has no box of its own. */
void edge_list_translate(edge_t *edges, int32_t count, int32_t dx, int32_t dy);

/* polygon_mirror on the start points (same result code). The caller then calls
 * edge_ring_update_bbox, centres the ring on the piece's box and calls edge_ring_update. */
int edge_ring_mirror(edge_ring_t *ring, const orientation_transform_t *transform);

/* polygon_rotate on the start points; the caller finishes as after edge_ring_mirror. */
void edge_ring_rotate(const orientation_transform_t *transform, edge_ring_t *ring);

/* After source's edge array was copied byte for byte into ring's, re-points ring's first
 * non-horizontal pointer and every non-empty link into ring's own array (same index). */
void edge_ring_rebase(edge_ring_t *ring, const edge_ring_t *source);

/* Resizes dst to exactly src's edges (freed and cleared when src has none), copies the edges and
 * the box and re-bases the links. Result 1, 0 without storage. */
int edge_ring_copy(edge_ring_t *dst, const edge_ring_t *src);

#endif
