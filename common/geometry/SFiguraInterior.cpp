#include "SFigura.h"
#include "SFiguraIntersectii.h"
#include "exact.h"
#include "logs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

// Whether the outline passes through its point k, which lies on the vertical line x = X: the
// nearest points off that line before and after it lie on different sides. A side without such a
// point counts as not left.
bool TreceDincolo(const TLista<SPunct> &puncte, int k, int32_t X)
{
    const int n = puncte.Count();
    auto laStanga = [&](int pas) {
        int j = k;
        for (int t = 1; t < n; t++) {
            j = (j + pas + n) % n;
            const int32_t x = puncte.Get(j)->x;
            if (x != X) {
                return x < X;
            }
        }
        return false;
    };
    return laStanga(-1) != laStanga(1);
}

// A point of one placed figure in another's frame, saturated: a point beyond the coordinates lies
// outside every figure.
SPunct InCadru(const SPunct *p, int64_t dx, int64_t dy)
{
    auto coordonata = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                        std::numeric_limits<int32_t>::max()));
    };
    return SPunct(coordonata(p->x + dx), coordonata(p->y + dy));
}

// The overlap of two figures whose outlines do not cross: the smaller one (s, moved into g's frame
// by dx, dy) lies wholly inside the larger one or wholly outside it. Which, a point of s off g's
// outline tells: its first vertex off the outline (the centre of its box can lie outside a concave
// s), else the first middle of an edge off it (a piece that fills a notch has every vertex on the
// outline). When s's whole outline lies on g's, s is g's own outline again, inside it.
double MasuraCuprinsa(SFigura *g, SFigura *s, int64_t dx, int64_t dy, bool dupaPerimetru)
{
    const int n = s->GetNrPuncte();
    bool decis = false;
    bool inauntru = true;
    auto incearca = [&](SPunct q) {
        if (g->EPeContur(&q)) {
            return false;
        }
        inauntru = g->IsInside(q.x, q.y, true);
        return true;
    };
    for (int i = 0; i < n && !decis; i++) {
        decis = incearca(InCadru(s->GetPunct(i), dx, dy));
    }
    for (int i = 0; i < n && !decis; i++) {
        const SPunct *a = s->GetPunct(i);
        const SPunct *b = s->GetPunct(i == n - 1 ? 0 : i + 1);
        SPunct mijloc(0, 0);
        mijloc.x = static_cast<int32_t>((static_cast<int64_t>(a->x) + b->x) / 2);
        mijloc.y = static_cast<int32_t>((static_cast<int64_t>(a->y) + b->y) / 2);
        decis = incearca(InCadru(&mijloc, dx, dy));
    }
    if (!inauntru) {
        return 0;
    }
    return dupaPerimetru ? s->Perimetru(nullptr, nullptr) : s->GetAria();
}

// The region common to two placed outlines, summed edge piece by edge piece: every edge of each
// outline is cut where the other outline meets it, and a piece counts when it lies inside the
// other outline; a piece that both outlines run along counts once when they run the same way
// and not at all when they run against each other. It needs no walk from crossing to crossing,
// so outlines that touch or share edges are measured as well as crossing ones.
class SumaPeBucati
{
  public:
    SumaPeBucati(const SFigura *a, int ax, int ay, const SFigura *b, int bx, int by)
        : a(Puncte(a, ax, ay)), b(Puncte(b, bx, by)), benziA(this->a), benziB(this->b)
    {
    }

    void Aduna(double &arie2, double &lungime) const
    {
        Contur(a, b, benziB, true, arie2, lungime);
        Contur(b, a, benziA, false, arie2, lungime);
    }

  private:
    struct P {
        int64_t x, y;
    };
    struct Comun {
        double de, la;
        bool laFel;
    };

    // The edges of an outline by horizontal bands of its box: the edges that may meet another
    // edge, and those that a horizontal ray may cross, are looked up in the bands they span.
    struct Benzi {
        explicit Benzi(const std::vector<P> &c)
        {
            const size_t n = c.size();
            if (n == 0) {
                return;
            }
            minY = maxY = c[0].y;
            for (const P &q : c) {
                minY = std::min(minY, q.y);
                maxY = std::max(maxY, q.y);
            }
            numar = static_cast<int>(std::clamp<size_t>(n / 2, 1, 4096));
            inaltime = static_cast<double>(maxY - minY) / numar;
            muchii.resize(static_cast<size_t>(numar));
            for (size_t j = 0; j < n; j++) {
                const P &r = c[j], &s = c[j + 1 == n ? 0 : j + 1];
                for (int k = Banda(static_cast<double>(std::min(r.y, s.y)));
                     k <= Banda(static_cast<double>(std::max(r.y, s.y))); k++) {
                    muchii[static_cast<size_t>(k)].push_back(static_cast<int>(j));
                }
            }
        }
        int Banda(double y) const
        {
            if (!(inaltime > 0)) {
                return 0;
            }
            const double k = std::floor((y - static_cast<double>(minY)) / inaltime);
            return static_cast<int>(std::clamp(k, 0.0, static_cast<double>(numar - 1)));
        }

        int64_t minY = 0;
        int64_t maxY = 0;
        int numar = 0;
        double inaltime = 0;
        std::vector<std::vector<int>> muchii;
    };

    static std::vector<P> Puncte(const SFigura *f, int dx, int dy)
    {
        std::vector<P> r;
        for (const SPunct *p : *f->listaPuncte) {
            r.push_back({p->x + static_cast<int64_t>(dx), p->y + static_cast<int64_t>(dy)});
        }
        return r;
    }

    static exact::int128 Cruce(const P &o, const P &u, const P &v)
    {
        return static_cast<exact::int128>(u.x - o.x) * (v.y - o.y) -
               static_cast<exact::int128>(u.y - o.y) * (v.x - o.x);
    }

    // Crossing number in doubles; the point is off the outline, so only points within rounding
    // of it could be misplaced, on pieces too short or too close to the outline to weigh.
    static bool Inauntru(const std::vector<P> &c, const Benzi &benzi, double x, double y)
    {
        if (benzi.numar == 0 || y < static_cast<double>(benzi.minY) ||
            y > static_cast<double>(benzi.maxY)) {
            return false;
        }
        bool in = false;
        const size_t n = c.size();
        for (int j : benzi.muchii[static_cast<size_t>(benzi.Banda(y))]) {
            const P &u = c[static_cast<size_t>(j)];
            const P &v = c[static_cast<size_t>(j) + 1 == n ? 0 : static_cast<size_t>(j) + 1];
            const double xi = static_cast<double>(u.x), yi = static_cast<double>(u.y);
            const double xj = static_cast<double>(v.x), yj = static_cast<double>(v.y);
            if ((yi > y) != (yj > y) && x < xi + (y - yi) * (xj - xi) / (yj - yi)) {
                in = !in;
            }
        }
        return in;
    }

    // The pieces of c's edges inside d; primul: c's pieces that d runs along the same way count.
    static void Contur(const std::vector<P> &c, const std::vector<P> &d, const Benzi &benziD,
                       bool primul, double &arie2, double &lungime)
    {
        const size_t n = c.size(), m = d.size();
        if (n < 2 || m < 3) {
            return;
        }
        int64_t minX = d[0].x, maxX = d[0].x, minY = d[0].y, maxY = d[0].y;
        for (const P &q : d) {
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
        std::vector<double> taieturi;
        std::vector<Comun> comune;
        // The last edge of c that looked at each edge of d: an edge spanning several bands is
        // met once.
        std::vector<size_t> vazut(m, n);
        std::vector<int> candidate;
        for (size_t i = 0; i < n; i++) {
            const P &p = c[i], &q = c[i + 1 == n ? 0 : i + 1];
            // An edge away from the other outline's box lies outside it.
            if (std::max(p.x, q.x) < minX || std::min(p.x, q.x) > maxX ||
                std::max(p.y, q.y) < minY || std::min(p.y, q.y) > maxY) {
                continue;
            }
            taieturi.assign({0.0, 1.0});
            comune.clear();
            const double ex = static_cast<double>(q.x - p.x), ey = static_cast<double>(q.y - p.y);
            const double e2 = ex * ex + ey * ey;
            if (e2 == 0) {
                continue;
            }
            candidate.clear();
            for (int k = benziD.Banda(static_cast<double>(std::min(p.y, q.y)));
                 k <= benziD.Banda(static_cast<double>(std::max(p.y, q.y))); k++) {
                for (int j : benziD.muchii[static_cast<size_t>(k)]) {
                    if (vazut[static_cast<size_t>(j)] != i) {
                        vazut[static_cast<size_t>(j)] = i;
                        candidate.push_back(j);
                    }
                }
            }
            for (int jj : candidate) {
                const size_t j = static_cast<size_t>(jj);
                const P &r = d[j], &s = d[j + 1 == m ? 0 : j + 1];
                if (std::max(r.x, s.x) < std::min(p.x, q.x) ||
                    std::min(r.x, s.x) > std::max(p.x, q.x) ||
                    std::max(r.y, s.y) < std::min(p.y, q.y) ||
                    std::min(r.y, s.y) > std::max(p.y, q.y)) {
                    continue;
                }
                const int o1 = exact::Semn(Cruce(p, q, r)), o2 = exact::Semn(Cruce(p, q, s));
                if (o1 == 0 && o2 == 0) {
                    auto t = [&](const P &v) {
                        return (static_cast<double>(v.x - p.x) * ex +
                                static_cast<double>(v.y - p.y) * ey) /
                               e2;
                    };
                    const double tr = t(r), ts = t(s);
                    const double de = std::max(0.0, std::min(tr, ts));
                    const double la = std::min(1.0, std::max(tr, ts));
                    if (de < la) {
                        taieturi.push_back(de);
                        taieturi.push_back(la);
                        comune.push_back({de, la, (ts > tr)});
                    }
                    continue;
                }
                if (o1 * o2 > 0) {
                    continue;
                }
                const int o3 = exact::Semn(Cruce(r, s, p)), o4 = exact::Semn(Cruce(r, s, q));
                if (o3 * o4 > 0) {
                    continue;
                }
                // o1 != o2 here, so the lines are not parallel.
                const exact::int128 num = Cruce(p, r, s);
                const exact::int128 den = num - Cruce(q, r, s);
                taieturi.push_back(static_cast<double>(num) / static_cast<double>(den));
            }
            std::sort(taieturi.begin(), taieturi.end());
            for (size_t k = 0; k + 1 < taieturi.size(); k++) {
                const double t0 = taieturi[k], t1 = taieturi[k + 1];
                if (!(t1 > t0)) {
                    continue;
                }
                const double tm = (t0 + t1) / 2;
                bool numara = false;
                bool peContur = false;
                for (const Comun &u : comune) {
                    if (u.de <= tm && tm <= u.la) {
                        peContur = true;
                        numara = primul && u.laFel;
                        break;
                    }
                }
                const double px = static_cast<double>(p.x), py = static_cast<double>(p.y);
                if (!peContur) {
                    numara = Inauntru(d, benziD, px + ex * tm, py + ey * tm);
                }
                if (numara) {
                    const double ux = px + ex * t0, uy = py + ey * t0;
                    const double vx = px + ex * t1, vy = py + ey * t1;
                    arie2 += (ux - vx) * (uy + vy);
                    lungime += std::sqrt((ux - vx) * (ux - vx) + (uy - vy) * (uy - vy));
                }
            }
        }
    }

    std::vector<P> a;
    std::vector<P> b;
    Benzi benziA;
    Benzi benziB;
};

// Whether a crossing is one where the walk can go wrong: at an end of either edge, on edges in
// line, or where both outlines enter (or leave) together.
bool Degenerata(const SIntersectieFiguri *r, const SFigura *a, int ax, int ay, const SFigura *b,
                int bx, int by)
{
    if (r->intraPrima == r->intraADoua) {
        return true;
    }
    const int na = a->GetNrPuncte(), nb = b->GetNrPuncte();
    const SPunct *p1 = a->GetPunct(r->indicePrima);
    const SPunct *p2 = a->GetPunct(r->indicePrima == na - 1 ? 0 : r->indicePrima + 1);
    const SPunct *q1 = b->GetPunct(r->indiceADoua);
    const SPunct *q2 = b->GetPunct(r->indiceADoua == nb - 1 ? 0 : r->indiceADoua + 1);
    auto la = [&](const SPunct *p, int dx, int dy) {
        return static_cast<int64_t>(p->x) + dx == r->x && static_cast<int64_t>(p->y) + dy == r->y;
    };
    if (la(p1, ax, ay) || la(p2, ax, ay) || la(q1, bx, by) || la(q2, bx, by)) {
        return true;
    }
    const int64_t dx = static_cast<int64_t>(bx) - ax, dy = static_cast<int64_t>(by) - ay;
    auto cruce = [&](const SPunct *q) {
        return exact::Semn(
            static_cast<exact::int128>(p2->x - static_cast<int64_t>(p1->x)) * (q->y + dy - p1->y) -
            static_cast<exact::int128>(p2->y - static_cast<int64_t>(p1->y)) * (q->x + dx - p1->x));
    };
    return cruce(q1) == 0 && cruce(q2) == 0;
}

} // namespace

bool SFigura::IsInside(double x, double y, bool strict) const
{
    if (coltMinim == nullptr || coltMaxim == nullptr || x < coltMinim->x || x > coltMaxim->x ||
        y < coltMinim->y || y > coltMaxim->y) {
        return false;
    }
    const int n = listaPuncte->Count();
    int c = 0;
    int b = 0;
    for (int k = 0; k < n; k++) {
        const SPunct *p = listaPuncte->Get(k);
        const SPunct *q = listaPuncte->Get(k == n - 1 ? 0 : k + 1);
        const double px = p->x, py = p->y, qx = q->x, qy = q->y;
        if ((px < x && qx < x) || (px > x && qx > x)) {
            continue;
        }
        double f;
        if (px == qx) {
            if (!strict && std::min(py, qy) <= y && y <= std::max(py, qy) &&
                std::fabs(x - px) <= 1) {
                return false;
            }
            continue;
        }
        if ((px < x && x < qx) || (qx < x && x < px)) {
            f = std::trunc((x - px) * (qy - py) / (qx - px) + py);
        } else if (px == x) {
            // A vertex on the line crosses it only when the outline goes on to the other side;
            // the vertex of the next edge is looked at by that edge.
            if (!TreceDincolo(*listaPuncte, k, p->x)) {
                continue;
            }
            f = py;
        } else {
            continue;
        }
        c++;
        if (strict ? f == y : std::fabs(y - f) <= 1) {
            return false;
        }
        if (f < y) {
            b++;
        }
    }
    return c > 0 && b != c && b % 2 == 1;
}

bool SFigura::EInInterior(SPunct *p)
{
    return IsInside(p->x, p->y, true);
}

bool SFigura::EPeContur(SPunct *p)
{
    if (coltMinim == nullptr || coltMaxim == nullptr || p->x < coltMinim->x ||
        p->x > coltMaxim->x || p->y < coltMinim->y || p->y > coltMaxim->y) {
        return false;
    }
    for (const SPunct *q : *listaPuncte) {
        if (q->x == p->x && q->y == p->y) {
            return true;
        }
    }
    if (listaSegmente != nullptr) {
        for (SSegment *s : *listaSegmente) {
            if (s->EstePeSegment(p->x, p->y)) {
                return true;
            }
        }
    }
    return false;
}

bool SFigura::PunctInFigura(SPunct *p)
{
    return EPeContur(p) || EInInterior(p);
}

int SFigura::DistantaMinima(SPunct *p)
{
    int32_t minim = std::numeric_limits<int32_t>::max();
    const int n = listaPuncte->Count();
    for (int i = 0; i < n; i++) {
        minim = std::min(minim, exact::IntregSaturat(listaPuncte->Get(i)->Distanta(*p)));
        minim = std::min(minim, exact::IntregSaturat(GetSegment(i)->DistantaPunctSegment(p)));
    }
    return minim;
}

bool SFigura::EsteStrictInInterior(SPunct *p)
{
    return !EPeContur(p) && IsInside(p->x, p->y, false);
}

int64_t SFigura::DubluAriaExacta() const
{
    // Twice the area of an outline spanning the coordinates needs 66 bits: the sum is kept in 128
    // and saturates on the way back.
    const int n = listaPuncte->Count();
    exact::int128 suma = 0;
    for (int i = 0; i < n; i++) {
        const SPunct *a = listaPuncte->Get(i);
        const SPunct *b = listaPuncte->Get(i == n - 1 ? 0 : i + 1);
        suma += exact::Produs(a->x, b->y) - exact::Produs(a->y, b->x);
    }
    if (suma < 0) {
        suma = -suma;
    }
    return suma > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                      : static_cast<int64_t>(suma);
}

double SFigura::ArieIntersectii(SFigura *alta, int ax, int ay, int bx, int by,
                                STipScorGeometrico tip)
{
    TLista<SIntersectieFiguri> lista;
    (tip.cautareRapida ? CautaIntersectiiRapid : CautaIntersectii)(this, alta, ax, ay, bx, by,
                                                                   &lista);
    std::vector<std::unique_ptr<SIntersectieFiguri>> r;
    for (SIntersectieFiguri *s : lista) {
        r.emplace_back(s);
    }
    const int n = static_cast<int>(r.size());

    // The two orders as positions into r; a stable order keeps equal keys as the search gave them.
    std::vector<int> l1(static_cast<size_t>(n)), l2(static_cast<size_t>(n));
    std::iota(l1.begin(), l1.end(), 0);
    std::iota(l2.begin(), l2.end(), 0);
    std::stable_sort(l1.begin(), l1.end(),
                     [&](int a, int b) { return InainteDupaPrima(r[a].get(), r[b].get()); });
    std::stable_sort(l2.begin(), l2.end(),
                     [&](int a, int b) { return InainteDupaADoua(r[a].get(), r[b].get()); });
    std::vector<int> locInL2(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
        locInL2[static_cast<size_t>(l2[static_cast<size_t>(k)])] = k;
    }
    std::vector<int> locInL1(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) {
        locInL1[static_cast<size_t>(l1[static_cast<size_t>(k)])] = k;
    }

    // The second flag is the walk's visited mark.
    auto marcat = [&](int k) -> bool & { return r[static_cast<size_t>(k)]->intraADoua; };
    auto inreg = [&](int k) { return r[static_cast<size_t>(k)].get(); };

    double arie2 = 0;
    double lungime = 0;
    auto piesa = [&](double ux, double uy, double vx, double vy) {
        arie2 += (ux - vx) * (uy + vy);
        lungime += std::sqrt((ux - vx) * (ux - vx) + (uy - vy) * (uy - vy));
    };
    // From crossing u, along the outline of fig (placed at dx, dy) to crossing v: u's edge
    // indice(u) runs to its end point, the points up to the start of v's edge follow, then v.
    auto dealungul = [&](const SFigura *fig, int dx, int dy, const SIntersectieFiguri *u,
                         const SIntersectieFiguri *v, int muchieU, int muchieV, bool direct) {
        if (direct) {
            piesa(u->x, u->y, v->x, v->y);
            return;
        }
        const int np = fig->GetNrPuncte();
        double cx = u->x, cy = u->y;
        int k = muchieU;
        do {
            k = k == np - 1 ? 0 : k + 1;
            const SPunct *p = fig->GetPunct(k);
            const double px = static_cast<double>(p->x) + dx, py = static_cast<double>(p->y) + dy;
            piesa(cx, cy, px, py);
            cx = px;
            cy = py;
        } while (k != muchieV);
        piesa(cx, cy, v->x, v->y);
    };

    // Each record starts a piece at most twice: crossings that keep sending the walk back are
    // left to the containment test.
    std::vector<uint8_t> porniri(static_cast<size_t>(n), 0);
    bool incheiat = true;
    auto urmatorul = [&](int &i) {
        if (i < n - 1) {
            i++;
            return l1[static_cast<size_t>(i)];
        }
        return l1[0];
    };
    // The walk follows the records' flags and orders, which tell the way only where the outlines
    // cross cleanly; outlines that touch or share edges are summed piece by piece instead, and so
    // are crossings of one edge so close together that their rounded points may come in the wrong
    // order along it (a vertex poking through an edge by less than a unit).
    auto apropiate = [&](const std::vector<int> &l, bool primul) {
        for (int k = 0; k + 1 < n; k++) {
            const SIntersectieFiguri *u = inreg(l[static_cast<size_t>(k)]);
            const SIntersectieFiguri *v = inreg(l[static_cast<size_t>(k + 1)]);
            if ((primul ? u->indicePrima == v->indicePrima : u->indiceADoua == v->indiceADoua) &&
                std::llabs(static_cast<int64_t>(u->x) - v->x) <= 2 &&
                std::llabs(static_cast<int64_t>(u->y) - v->y) <= 2) {
                return true;
            }
        }
        return false;
    };
    const bool degenerat = std::any_of(r.begin(), r.end(),
                                       [&](const auto &x) {
                                           return Degenerata(x.get(), this, ax, ay, alta, bx, by);
                                       }) ||
                           apropiate(l1, true) || apropiate(l2, false);
    if (degenerat) {
        SumaPeBucati(this, ax, ay, alta, bx, by).Aduna(arie2, lungime);
    }
    for (int i = 0; i < n && incheiat && !degenerat; i++) {
        int m = l1[static_cast<size_t>(i)];
        if (marcat(m)) {
            continue;
        }
        int f = urmatorul(i);
        // A record at the start of its edge followed by one that also enters only touches there.
        while (inreg(m)->distantaPrima == 0 && !marcat(f) && i < n - 1) {
            marcat(m) = true;
            m = f;
            f = urmatorul(i);
        }
        // f goes in too (the outlines meet there without crossing): it will be looked at again
        // as a start.
        if (inreg(f)->intraPrima && marcat(f)) {
            marcat(f) = false;
            i--;
        }
        if (++porniri[static_cast<size_t>(m)] > 2) {
            incheiat = false;
            WriteLog("SFigura::ArieIntersectii: the walk over the crossings does not end; the "
                     "containment test answers");
            break;
        }
        // When every crossing of this figure lies on one edge, the next one can come before m on
        // it: the piece then goes round the whole outline.
        const SIntersectieFiguri *rm = inreg(m), *rf = inreg(f);
        dealungul(this, ax, ay, rm, rf, rm->indicePrima, rf->indicePrima,
                  rm->indicePrima == rf->indicePrima &&
                      locInL1[static_cast<size_t>(f)] >= locInL1[static_cast<size_t>(m)]);

        int g = f;
        const int locF = locInL2[static_cast<size_t>(f)];
        for (int t = 1; t < n; t++) {
            const int c = l2[static_cast<size_t>((locF + t) % n)];
            if (!marcat(c)) {
                g = c;
                break;
            }
        }
        const SIntersectieFiguri *rg = inreg(g);
        dealungul(alta, bx, by, rf, rg, rf->indiceADoua, rg->indiceADoua,
                  rf->indiceADoua == rg->indiceADoua && locInL2[static_cast<size_t>(g)] >= locF);
    }
    r.clear();

    // Outlines that meet are measured by their sum even when it is next to nothing: one of them
    // then only just reaches into the other, and the containment test would answer all of the
    // smaller figure when its first vertex is the one that does.
    if (n > 0 && incheiat) {
        return tip.dupaPerimetru ? lungime : std::fabs(arie2 * 0.5);
    }
    // Outlines that do not meet: the larger figure holds the smaller one or not; on equal areas
    // the other figure is the larger.
    if (GetAria() > alta->GetAria()) {
        return MasuraCuprinsa(this, alta, static_cast<int64_t>(bx) - ax,
                              static_cast<int64_t>(by) - ay, tip.dupaPerimetru);
    }
    return MasuraCuprinsa(alta, this, static_cast<int64_t>(ax) - bx, static_cast<int64_t>(ay) - by,
                          tip.dupaPerimetru);
}
