// The rounding of one corner of a figure: the rest of its outline and the cubic Bezier curve that
// replaces the corner.
#ifndef COMMON_GEOMETRY_SROTUNJIRECOLT_H
#define COMMON_GEOMETRY_SROTUNJIRECOLT_H

#include "SFigura.h"

#include <cstdint>

class SRotunjireColt
{
  public:
    SRotunjireColt() = default;
    // Frees the two middle control points, the end points made for the rounding and the kept
    // outline's list, never the source figure's points: the source may already be gone.
    ~SRotunjireColt();
    SRotunjireColt(const SRotunjireColt &) = delete;
    SRotunjireColt &operator=(const SRotunjireColt &) = delete;

    // The position in figura of the last kept point before the rounded part.
    int32_t pozitie = -1;
    // The kept outline: the source figure's own points, in its index order; no segments.
    SFigura *figura = nullptr;
    // Start point, first and second control point, end point.
    TLista<SPunct> *puncteControl = nullptr;
    // Whether the start (end) point was made for the rounding rather than being a source point.
    bool startPropriu = false;
    bool sfarsitPropriu = false;
};

#endif
