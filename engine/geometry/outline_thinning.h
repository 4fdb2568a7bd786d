/*
 * outline_thinning: leaves out the vertices of a closed outline that lie within a tolerance of
 * the edge that would replace them. A grown digitised outline carries many such points (the
 * bevels of a small offset round gentle corners), enough to pass the 16-bit vertex lists of the
 * decomposition, while the outline a tolerance away holds far fewer.
 */
#ifndef QRV_OUTLINE_THINNING_H
#define QRV_OUTLINE_THINNING_H

#include "geometry_core.h"

/* Longest run of vertices one new edge replaces: keeps the work linear on long straight runs. */
#define OUTLINE_THIN_MAX_SPAN 256

/* Thins the closed outline in place, walking once round from its lowest-leftmost vertex (which
 * stays) and taking each new edge as far as it can reach. A vertex the new edge leaves out lies
 * beside the edge, within `inward` of it when the edge passes inside the vertex (it cuts into the
 * outline), within `outward` when it passes outside (it bridges a dent); so the new outline and
 * the old lie within those distances of each other, on the side each bounds. No other vertex of the
 * outline lies inside or on the sliver between a new edge and the vertices it replaces, so a
 * simple outline stays simple. The vertices kept are the outline's own, in its order. Result the
 * number of vertices left out, -1 when memory ran out (the outline is then unchanged). */
int32_t outline_thin(polygon_t *outline, double inward, double outward);

/* Thins the outline (above) only when it has more than `bound` points: first with `inward`
 * both ways, then, while it still has more, again from the outline as given with the outward
 * distance doubled each time up to `outward_most`. The outline never moves inward by more than
 * `inward`. Result 1 when it ends with at most `bound` points, 0 when it does not (it is then
 * the thinnest tried), -1 when memory ran out (unchanged). */
int outline_thin_to(polygon_t *outline, int32_t bound, double inward, double outward_most);

#endif
