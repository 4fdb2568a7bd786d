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

// The area inside the outer ring of the union of the rings' insides (the largest part when they
// fall apart): holes count as inside.
double AriaExterioaraReuniune(const std::vector<Inel> &inele);
// The most a union that bridges gaps may enclose: the outer area of the union of the rings'
// insides each grown by `latime`, plus the area of every triangle that an edge of a ring makes with
// a vertex of any ring lying within `punte` of it (the outline may run from an edge's end straight
// to a bridged vertex). The triangles are summed, not united: Boost's union stumbles over slivers.
double AriaExterioaraReuniuneCuPunti(const std::vector<Inel> &inele, double latime, double punte);
// The convex hull of the points, counter-clockwise.
Inel InfasuratoareConvexa(const Inel &puncte);
// Distance from (x, y) to the ring's inside: 0 inside or on the outline.
double DistantaLaPoligon(const Inel &inel, double x, double y);
// The least distance between the two closed outlines (0 when they touch or cross).
double DistantaIntreContururi(const Inel &a, const Inel &b);
// The area and the boundary length of the common region of two simple rings' insides.
double AriaIntersectiei(const Inel &a, const Inel &b);
double PerimetrulIntersectiei(const Inel &a, const Inel &b);
// Distance from (x, y) to the closed outline.
double DistantaLaContur(const Inel &inel, double x, double y);
// Whether b's inside lies within a's (Boost's within).
bool Contine(const Inel &a, const Inel &b);
// The stretches of the line x = c (vertical) or y = c inside the ring, as (from, to) along the
// line, ascending.
std::vector<std::pair<double, double>> PortiuniInauntru(const Inel &inel, double c, bool vertical);

} // namespace reference

#endif
