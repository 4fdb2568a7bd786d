#include "reference.h"

#include <algorithm>
#include <cmath>

#include <boost/geometry.hpp>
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

double AriaExterioaraReuniune(const std::vector<Inel> &inele)
{
    std::vector<Poligon> reuniune;
    for (const Inel &inel : inele) {
        std::vector<Poligon> urmatoarea;
        if (reuniune.empty()) {
            urmatoarea.push_back(Construieste<Poligon>(inel, true));
        } else {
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
        cea = std::max(cea, std::fabs(bg::area(p.outer())));
    }
    return cea;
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

double DistantaLaPoligon(const Inel &inel, double x, double y)
{
    return bg::distance(Punct(x, y), Construieste<Poligon>(inel, true));
}

double DistantaIntreContururi(const Inel &a, const Inel &b)
{
    auto linie = [](const Inel &inel) {
        bg::model::linestring<Punct> l;
        for (const auto &v : inel) {
            l.push_back(Punct(v.first, v.second));
        }
        if (!inel.empty()) {
            l.push_back(Punct(inel.front().first, inel.front().second));
        }
        return l;
    };
    return bg::distance(linie(a), linie(b));
}

} // namespace reference
