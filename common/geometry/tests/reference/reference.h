// An independent reference for the geometry tests, on Boost.Geometry in doubles. Outlines are
// rings without the repeated first point, in either orientation.
#ifndef GEOMETRY_REFERENCE_H
#define GEOMETRY_REFERENCE_H

#include <utility>
#include <vector>

namespace reference
{

using Inel = std::vector<std::pair<double, double>>;

// The area of the ring's inside (positive whatever the orientation).
double Aria(const Inel &inel);
// The area of the part of the ring's inside with x <= xmax.
double AriaLaStanga(const Inel &inel, double xmax);
// Whether the ring runs counter-clockwise with y pointing up.
bool Antiorar(const Inel &inel);
// The length of the closed outline.
double Perimetru(const Inel &inel);
// Distance from (x, y) to the closed segment (ax, ay)-(bx, by).
double DistantaLaSegment(double x, double y, double ax, double ay, double bx, double by);
// Whether (x, y) lies strictly inside the ring.
bool Inauntru(const Inel &inel, double x, double y);
// The area of the symmetric difference of the insides of two simple rings.
double AriaDiferentaSimetrica(const Inel &a, const Inel &b);

} // namespace reference

#endif
