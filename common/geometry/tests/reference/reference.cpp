#include "reference.h"

#include <algorithm>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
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
    if (xmax < margini.min_corner().x()) {
        return 0;
    }
    bg::model::box<Punct> cutie(
        Punct(margini.min_corner().x() - 1, margini.min_corner().y() - 1),
        Punct(std::min(xmax, margini.max_corner().x() + 1), margini.max_corner().y() + 1));
    std::vector<Poligon> parti;
    bg::intersection(p, cutie, parti);
    double aria = 0;
    for (const Poligon &parte : parti) {
        aria += bg::area(parte);
    }
    return aria;
}

bool Antiorar(const Inel &inel)
{
    return bg::area(Construieste<PoligonAntiorar>(inel, false)) > 0;
}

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
} // namespace reference
