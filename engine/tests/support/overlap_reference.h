// Brute-force areas of the common part of two simple polygons, for checking the overlap measures:
// between two consecutive event heights (vertex heights and the heights where edges of the two
// polygons cross) every cross-section changes linearly, so the midpoint rule on each slab is
// exact up to the rounding of long double.
#ifndef QRV_OVERLAP_REFERENCE_H
#define QRV_OVERLAP_REFERENCE_H

#include "random_polygons.h"

#include <vector>

typedef long double real_t;

// The area common to two simple polygons (either orientation). Compiled once, optimised, in the
// tests' support library: the property tests call it for every sampled offset.
real_t reference_common_area(const Ring &a, const Ring &b);

#endif
