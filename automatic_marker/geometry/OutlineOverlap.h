#ifndef QRV_OUTLINEOVERLAP_H
#define QRV_OUTLINEOVERLAP_H

// How much of the plane two piece outlines share, for telling the user about pieces a job lays
// over one another.

#include <vector>

namespace QRV {

// The area two closed outlines, each given as x0, y0, x1, y1, ... without the first point
// repeated, in either orientation, have in common; 0 when they only touch. -1 when either
// outline crosses itself or the area cannot be taken for another reason.
double sharedArea(const std::vector<double> &a, const std::vector<double> &b);

} // namespace QRV

#endif
