// The picture of the shape viewer: two figures drawn one over the other on any canvas, so that
// it can be checked without a window.
#ifndef COMMON_GEOMETRY_SFIGURADESEN_H
#define COMMON_GEOMETRY_SFIGURADESEN_H

class SFigura;
namespace components
{
class TCanvas;
}

// Draws each figure from its own lower corner at the same scale, one fifth of the smaller side
// of the width x height picture for the largest box extent of the two: the first in black, the
// second in red. A figure with marked points is drawn once around from its first marked point,
// the pen switching between black and red at every marked point it reaches; one without, from
// its last point through all of them. Nothing when neither box has an extent; a null figure
// counts as one without points.
void DeseneazaDouaFiguri(components::TCanvas *c, int width, int height, SFigura *prima,
                         SFigura *aDoua);

#endif
