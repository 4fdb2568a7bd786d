/*
 * Measures and compares outlines (area, orientation, lengths, distances, overlaps, hull) by
 * turning plain point lists into Boost.Geometry objects and letting Boost do the work. Area and
 * containment go through a closed polygon that is corrected first, so the input's direction does
 * not matter; orientation and perimeter use an uncorrected open polygon; distances to the outline
 * itself use a closed linestring, which has no inside. Nothing is kept between calls: the shapes
 * are built afresh from the lists.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>

#include <boost/geometry.hpp>
#include <boost/geometry/algorithms/buffer.hpp>
#include <boost/geometry/strategies/buffer.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/multi_point.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/geometries/segment.hpp>

namespace bg = boost::geometry;

namespace reference
{

namespace
{

using Punct = bg::model::d2::point_xy<double>;
// Counter-clockwise, open rings: a ring in the other orientation has a negative area.
using PoligonAntiorar = bg::model::polygon<Punct, false, false>;
using Poligon = bg::model::polygon<Punct>;

// With `corecteaza`, Boost reverses a ring that runs against the polygon type's direction and, for
// a closed type such as Poligon, repeats the first point at the end. Without it the points stay as
// given, which Antiorar depends on: correcting would turn every ring the same way.
template <class P> P Construieste(const Inel &inel, bool corecteaza)
{
    P p;
    for (const auto &v : inel) {
        bg::append(p.outer(), Punct(v.first, v.second));
    }
    if (corecteaza) {
        bg::correct(p);
    }
    return p;
}

} // namespace

double Aria(const Inel &inel)
{
    return bg::area(Construieste<Poligon>(inel, true));
}

double AriaLaStanga(const Inel &inel, double xmax)
{
    Poligon p = Construieste<Poligon>(inel, true);
    // A box just around the outline: far larger bounds cost Boost its precision.
    bg::model::box<Punct> margini;
    bg::envelope(p, margini);
    // An xmax left of the outline leaves nothing to measure, and could give the box below a
    // maximum smaller than its minimum.
    if (xmax < margini.min_corner().x()) {
        return 0;
    }
    // For the square 0..10 and xmax 4 the box runs from (-1, -1) to (4, 11) and cuts off 40. With
    // xmax 50 the right side stops at 11, so the whole 100 is counted.
    bg::model::box<Punct> cutie(
        Punct(margini.min_corner().x() - 1, margini.min_corner().y() - 1),
        Punct(std::min(xmax, margini.max_corner().x() + 1), margini.max_corner().y() + 1));
    std::vector<Poligon> parti;
    bg::intersection(p, cutie, parti);
    double aria = 0;
    // Cutting a concave outline can leave several separate pieces.
    for (const Poligon &parte : parti) {
        aria += bg::area(parte);
    }
    return aria;
}

// The sign is the answer: (0,0), (1,0), (1,1) gives +0.5, the reverse order -0.5. A ring with zero
// area counts as not counter-clockwise.
bool Antiorar(const Inel &inel)
{
    return bg::area(Construieste<PoligonAntiorar>(inel, false)) > 0;
}

// The open polygon type makes Boost add the edge from the last point back to the first, which the
// list does not hold.
double Perimetru(const Inel &inel)
{
    return bg::perimeter(Construieste<PoligonAntiorar>(inel, false));
}

double DistantaLaSegment(double x, double y, double ax, double ay, double bx, double by)
{
    return bg::distance(Punct(x, y), bg::model::segment<Punct>(Punct(ax, ay), Punct(bx, by)));
}

bool Inauntru(const Inel &inel, double x, double y)
{
    return bg::within(Punct(x, y), Construieste<Poligon>(inel, true));
}

double AriaDiferentaSimetrica(const Inel &a, const Inel &b)
{
    std::vector<Poligon> parti;
    bg::sym_difference(Construieste<Poligon>(a, true), Construieste<Poligon>(b, true), parti);
    double aria = 0;
    for (const Poligon &parte : parti) {
        aria += bg::area(parte);
    }
    return aria;
}

double AriaExterioaraReuniune(const std::vector<Inel> &inele)
{
    std::vector<Poligon> reuniune;
    for (const Inel &inel : inele) {
        std::vector<Poligon> urmatoarea;
        if (reuniune.empty()) {
            urmatoarea.push_back(Construieste<Poligon>(inel, true));
        } else {
            // Boost's union needs a geometry, so the parts gathered so far are copied into a
            // multi-polygon. They may be several when the rings are apart.
            bg::model::multi_polygon<Poligon> a;
            for (const Poligon &p : reuniune) {
                a.push_back(p);
            }
            bg::union_(a, Construieste<Poligon>(inel, true), urmatoarea);
        }
        reuniune = std::move(urmatoarea);
    }
    double cea = 0;
    for (const Poligon &p : reuniune) {
        // Measuring only the outer ring is what makes holes count: a 10 by 10 frame with a 4 by 4
        // hole gives 100 here, where the whole polygon would give 84.
        cea = std::max(cea, std::fabs(bg::area(p.outer())));
    }
    return cea;
}

double AriaExterioaraReuniuneCuPunti(const std::vector<Inel> &inele, double latime, double punte)
{
    const bg::strategy::buffer::distance_symmetric<double> distanta(latime);
    // 90 is the number of points per full circle, so rounded corners are made of short chords.
    const bg::strategy::buffer::join_round colt(90);
    const bg::strategy::buffer::end_round capat(90);
    const bg::strategy::buffer::point_circle cerc(90);
    const bg::strategy::buffer::side_straight latura;
    bg::model::multi_polygon<Poligon> reuniune;
    double triunghiuri = 0;
    for (const Inel &inel : inele) {
        bg::model::multi_polygon<Poligon> crescut, urmatoarea;
        bg::buffer(Construieste<Poligon>(inel, true), crescut, distanta, latura, colt, capat, cerc);
        bg::union_(reuniune, crescut, urmatoarea);
        reuniune = std::move(urmatoarea);
        for (size_t i = 0; i < inel.size(); i++) {
            const auto &a = inel[i], &b = inel[(i + 1) % inel.size()];
            for (const Inel &alt : inele) {
                for (const auto &v : alt) {
                    // The edge's own ends are left out by their coordinates, since they lie at
                    // distance 0 and their triangles are flat.
                    if (v != a && v != b &&
                        DistantaLaSegment(v.first, v.second, a.first, a.second, b.first,
                                          b.second) <= punte) {
                        // Half the cross product: the edge (0,0)-(10,0) with the vertex (5,3) adds
                        // |10 * 3 - 0 * 5| / 2 = 15. Overlapping triangles are counted in full,
                        // which can only raise the bound.
                        triunghiuri += std::fabs((b.first - a.first) * (v.second - a.second) -
                                                 (b.second - a.second) * (v.first - a.first)) /
                                       2;
                    }
                }
            }
        }
    }
    double cea = 0;
    for (const Poligon &p : reuniune) {
        cea = std::max(cea, std::fabs(bg::area(p.outer())));
    }
    return cea + triunghiuri;
}

Inel InfasuratoareConvexa(const Inel &puncte)
{
    bg::model::multi_point<Punct> m;
    for (const auto &v : puncte) {
        m.push_back(Punct(v.first, v.second));
    }
    PoligonAntiorar h;
    bg::convex_hull(m, h);
    Inel r;
    for (const Punct &p : h.outer()) {
        r.emplace_back(p.x(), p.y());
    }
    // Boost closes the hull's ring: the rings here are open.
    if (r.size() > 1 && r.front() == r.back()) {
        r.pop_back();
    }
    return r;
}

// The polygon includes its inside: the centre of the square 0..10 is at distance 0 here, but at 5
// in DistantaLaContur.
double DistantaLaPoligon(const Inel &inel, double x, double y)
{
    return bg::distance(Punct(x, y), Construieste<Poligon>(inel, true));
}

// Linestrings rather than polygons, so that an outline nested in another still has a distance: the
// square 4..6 inside the square 0..10 gives 4, not 0.
double DistantaIntreContururi(const Inel &a, const Inel &b)
{
    auto linie = [](const Inel &inel) {
        bg::model::linestring<Punct> l;
        for (const auto &v : inel) {
            l.push_back(Punct(v.first, v.second));
        }
        // The first point is repeated to include the closing edge; an empty list has no first
        // point to read.
        if (!inel.empty()) {
            l.push_back(Punct(inel.front().first, inel.front().second));
        }
        return l;
    };
    return bg::distance(linie(a), linie(b));
}

namespace
{

std::vector<Poligon> Intersectie(const Inel &a, const Inel &b)
{
    std::vector<Poligon> parti;
    bg::intersection(Construieste<Poligon>(a, true), Construieste<Poligon>(b, true), parti);
    return parti;
}

} // namespace

double AriaIntersectiei(const Inel &a, const Inel &b)
{
    double aria = 0;
    for (const Poligon &parte : Intersectie(a, b)) {
        aria += bg::area(parte);
    }
    return aria;
}

// The squares 0..10 and 5..15 (on both axes) share a 5 by 5 square: length 20, and area 25 in
// AriaIntersectiei.
double PerimetrulIntersectiei(const Inel &a, const Inel &b)
{
    double lungime = 0;
    for (const Poligon &parte : Intersectie(a, b)) {
        lungime += bg::perimeter(parte);
    }
    return lungime;
}

double DistantaLaContur(const Inel &inel, double x, double y)
{
    bg::model::linestring<Punct> l;
    for (const auto &v : inel) {
        l.push_back(Punct(v.first, v.second));
    }
    if (!inel.empty()) {
        l.push_back(Punct(inel.front().first, inel.front().second));
    }
    return bg::distance(Punct(x, y), l);
}

} // namespace reference

namespace reference
{

// Boost takes the inner shape first, hence b before a.
bool Contine(const Inel &a, const Inel &b)
{
    return bg::within(Construieste<Poligon>(b, true), Construieste<Poligon>(a, true));
}

// Clips a line that overshoots the outline's bounds by 10 at both ends. For a U 30 wide with a gap
// from x = 10 to 20, a horizontal line through the gap gives (0, 10) and (20, 30). A line that
// misses the outline gives an empty list.
std::vector<std::pair<double, double>> PortiuniInauntru(const Inel &inel, double c, bool vertical)
{
    Poligon p = Construieste<Poligon>(inel, true);
    bg::model::box<Punct> margini;
    bg::envelope(p, margini);
    bg::model::linestring<Punct> linie;
    if (vertical) {
        bg::append(linie, Punct(c, margini.min_corner().y() - 10));
        bg::append(linie, Punct(c, margini.max_corner().y() + 10));
    } else {
        bg::append(linie, Punct(margini.min_corner().x() - 10, c));
        bg::append(linie, Punct(margini.max_corner().x() + 10, c));
    }
    std::vector<bg::model::linestring<Punct>> bucati;
    bg::intersection(linie, p, bucati);
    std::vector<std::pair<double, double>> r;
    for (const auto &b : bucati) {
        // The start values lie beyond any expected coordinate, so the first point of a piece
        // replaces both.
        double lo = 1e300, hi = -1e300;
        for (const auto &q : b) {
            const double v = vertical ? q.y() : q.x();
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        if (!b.empty()) {
            r.emplace_back(lo, hi);
        }
    }
    // Sorted by the start of the stretch, so the result does not rest on the order in which Boost
    // returns the pieces.
    std::sort(r.begin(), r.end());
    return r;
}

} // namespace reference
