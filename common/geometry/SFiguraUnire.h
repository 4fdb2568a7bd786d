// The convex hull under the smallest enclosing rectangle of a group of figures.
#ifndef COMMON_GEOMETRY_SFIGURAUNIRE_H
#define COMMON_GEOMETRY_SFIGURAUNIRE_H

#include "SFigura.h"

#include <vector>

// The corners of the convex hull of every point of the figures (the points themselves),
// counter-clockwise with y up from the point of largest x (of those, largest y); points in line on
// an edge are left out. Empty when the figures have no point.
std::vector<SPunct *> InfasuratoareConvexaFiguri(const TLista<SFigura> *figuri);

#endif
