/*
 * Tests the exact and the fast search for crossings between two placed outlines, and the sorting
 * of their results. One helper runs a search, copies its heap records into comparable values and
 * frees them, so the tests compare whole lists, order included. Hand-written examples fix the
 * special cases: touching vertices, edges in line and crossings that round to one point. Random
 * star outlines are then compared with a brute force over the edge pairs in 128-bit arithmetic,
 * leaving out the cases it marks as degenerate.
 */
#include "SFigura.h"
#include "SFiguraIntersectii.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <tuple>

namespace
{

// A crossing by value: the rounded point, the edge index in the first and second figure, the
// squared distance from each edge's start, and whether each edge enters the other figure there. In
// {1000, 500, 1, 0, 250000, 250000, true, false} edge 1 starts at (1000, 0), 500 away, and 500
// squared is 250000.
struct Inregistrare {
    int x, y, i, j;
    int64_t d1, d2;
    bool f1, f2;
    auto Cheie() const
    {
        // Equality and ordering share this one field order, so a new field has to be added here to
        // count in both. The tuple holds references and must not outlive the record.
        return std::tie(x, y, i, j, d1, d2, f1, f2);
    }
    bool operator==(const Inregistrare &o) const
    {
        return Cheie() == o.Cheie();
    }
    bool operator<(const Inregistrare &o) const
    {
        // The order has no geometric meaning. It serves to sort two lists of records alike before
        // comparing them.
        return Cheie() < o.Cheie();
    }
};

std::ostream &operator<<(std::ostream &os, const Inregistrare &r)
{
    // Lets the test framework print readable records when two lists differ.
    return os << "(" << r.x << ", " << r.y << ") edges " << r.i << "/" << r.j << " d " << r.d1
              << "/" << r.d2 << " flags " << r.f1 << r.f2;
}

using Cautare = void (*)(const SFigura *, const SFigura *, int, int, int, int,
                         TLista<SIntersectieFiguri> *);

// Takes the search as a function pointer so that both variants go through the same code. The
// result keeps the order of the list, which makes that order part of what the tests check.
std::vector<Inregistrare> Cauta(Cautare cautare, const SFigura &a, const SFigura &b, int ax, int ay,
                                int bx, int by)
{
    TLista<SIntersectieFiguri> lista;
    cautare(&a, &b, ax, ay, bx, by, &lista);
    std::vector<Inregistrare> r;
    for (const SIntersectieFiguri *s : lista) {
        r.push_back({s->x, s->y, s->indicePrima, s->indiceADoua, s->distantaPrima, s->distantaADoua,
                     s->intraPrima, s->intraADoua});
        // The records belong to the caller once the search has returned, and each is freed as soon
        // as it is copied.
        delete s;
    }
    return r;
}

// Two outlines with their offsets, and the records expected in the order in which the search lists
// them.
struct Exemplu {
    const char *nume;
    Puncte a;
    int ax, ay;
    Puncte b;
    int bx, by;
    std::vector<Inregistrare> asteptat;
    // When the fast search differs.
    std::vector<Inregistrare> asteptatRapid = {};
    // Needed as a flag of its own, because an empty asteptatRapid could mean either no difference
    // or no crossings.
    bool rapidDiferit = false;
};

TEST(Intersectii, Examples)
{
    // When two crossings round to one point, the later record shifts both its distances by one. In
    // the spike examples 250000 becomes 249999 when the spike's edge goes out of the square, and
    // the record moves ahead of the earlier one. It becomes 250001 when the edge goes in, and the
    // record stays behind.
    const std::vector<Exemplu> exemple = {
        {"squares offset by half a side",
         Patrat1000,
         0,
         0,
         Patrat1000,
         500,
         500,
         {{1000, 500, 1, 0, 250000, 250000, true, false},
          {500, 1000, 2, 3, 250000, 250000, false, true}}},
        // Placements whose difference needs more than 32 bits.
        {"the same far apart in the frames",
         Patrat1000,
         2000000000,
         0,
         {{2100000500, 500}, {2100001500, 500}, {2100001500, 1500}, {2100000500, 1500}},
         -100000000,
         0,
         {{2000001000, 500, 1, 0, 250000, 250000, true, false},
          {2000000500, 1000, 2, 3, 250000, 250000, false, true}}},
        // The vertex (1000, 500) of the second outline lies on the first's edge 1: one record,
        // at the second's edge that starts there.
        {"a vertex on an edge",
         Patrat1000,
         0,
         0,
         {{500, 400}, {1000, 500}, {1500, 600}, {1500, 900}, {500, 900}},
         0,
         0,
         {{1000, 500, 1, 1, 250000, 0, true, false},
          {1000, 900, 1, 3, 810000, 250000, false, true}}},
        {"a vertex on an edge, the figures swapped",
         {{500, 400}, {1000, 500}, {1500, 600}, {1500, 900}, {500, 900}},
         0,
         0,
         Patrat1000,
         0,
         0,
         {{1000, 500, 1, 1, 0, 250000, false, true},
          {1000, 900, 3, 1, 250000, 810000, true, false}}},
        // A shared vertex where the first's edge runs outside the second: the fast search takes
        // the first's vertex as lying on the second's edge and lets the edge go in.
        {"a shared vertex",
         Patrat1000,
         0,
         0,
         {{1000, 1000}, {1500, 1500}, {500, 1500}},
         0,
         0,
         {{1000, 1000, 2, 0, 0, 0, false, false}},
         {{1000, 1000, 2, 0, 0, 0, true, false}},
         true},
        // The first's top edge and the second's bottom edge share x from 500 to 1000: both ends
        // of the shared part, the far one as a second crossing of the same pair.
        {"edges in line",
         Patrat1000,
         0,
         0,
         Patrat1000,
         500,
         1000,
         {{500, 1000, 2, 0, 250000, 0, false, true}, {1000, 1000, 2, 0, 0, 250000, true, false}}},
        // Two edges of a spike cross the bottom edge at 500 and 499.5, both rounded to 500: the
        // later one, going out of the first figure, comes one lower and before the other.
        {"coincident crossings, the later one going out",
         Patrat1000,
         0,
         0,
         {{499, -1000}, {500, -1000}, {500, 1000}},
         0,
         0,
         {{500, 0, 0, 2, 249999, 999999, true, false},
          {500, 0, 0, 1, 250000, 1000000, false, true},
          {500, 1000, 2, 2, 250000, 0, false, true}}},
        {"coincident crossings, the later one going in",
         Patrat1000,
         0,
         0,
         {{500, 1000}, {499, -1000}, {500, -1000}},
         0,
         0,
         {{500, 0, 0, 0, 250000, 1000000, true, false},
          {500, 0, 0, 2, 250001, 1000001, false, true},
          {500, 1000, 2, 0, 250000, 0, false, true}}},
        {"boxes apart", Patrat1000, 0, 0, Patrat1000, 1001, 0, {}},
        // A repeated point below the diagonal lies in the diagonal's box but off its line.
        {"an edge of no length",
         {{800, 200}, {800, 200}, {900, 150}, {900, 250}},
         0,
         0,
         {{0, 0}, {1000, 1000}, {0, 1000}},
         0,
         0,
         {}},
    };
    for (const Exemplu &e : exemple) {
        auto a = Figura(e.a);
        auto b = Figura(e.b);
        // Each search is compared with its own expected list, and for all but the marked example
        // that is the same list.
        EXPECT_EQ(Cauta(CautaIntersectii, *a, *b, e.ax, e.ay, e.bx, e.by), e.asteptat) << e.nume;
        EXPECT_EQ(Cauta(CautaIntersectiiRapid, *a, *b, e.ax, e.ay, e.bx, e.by),
                  e.rapidDiferit ? e.asteptatRapid : e.asteptat)
            << e.nume;
    }
}

TEST(Intersectii, FigureBoxesAreTestedBeforeAnyEdge)
{
    auto a = Figura(Patrat1000);
    auto b = Figura(Patrat1000);
    // The second square's points and edges move onto the first while its corners stay behind.
    for (SPunct *p : *b->listaPuncte) {
        p->x += 500;
        p->y += 500;
    }
    // The data kept for the edges has to be renewed after the points have moved, or the search
    // would still see the old edges.
    b->InitMembriSPunctIntersectie();
    // Puts the box at x from 5000 to 6000, clear of the first square, although the edges do cross.
    // An empty result therefore shows that the boxes decided.
    b->coltMinim->x = 5000;
    b->coltMaxim->x = 6000;
    EXPECT_TRUE(Cauta(CautaIntersectii, *a, *b, 0, 0, 0, 0).empty());
    // Brings the box back in line with the moved points, and the two crossings of squares offset
    // by 500 appear.
    b->CalculeazaMinMax();
    EXPECT_EQ(Cauta(CautaIntersectii, *a, *b, 0, 0, 0, 0).size(), 2u);
}

TEST(Intersectii, CoincidentCrossingsAppendToTheCallersList)
{
    // Records already in the list take part in the rule for coincident crossings.
    auto a = Figura(Patrat1000);
    auto b = Figura(Patrat1000);
    TLista<SIntersectieFiguri> lista;
    // Stands at (1000, 500), exactly where the first of the two new crossings will fall.
    auto *veche = new SIntersectieFiguri();
    veche->x = 1000;
    veche->y = 500;
    lista.Add(veche);
    CautaIntersectii(a.get(), b.get(), 0, 0, 500, 500, &lista);
    // The old record is kept and the two new ones are added to it.
    ASSERT_EQ(lista.Count(), 3);
    // The second square's bottom edge goes out of the first there, so the new record takes 250000
    // - 1 and is placed before the old one, which moves to index 1.
    EXPECT_EQ(lista[0]->indicePrima, 1);
    EXPECT_EQ(lista[0]->distantaPrima, 249999);
    EXPECT_EQ(lista[1], veche);
    // Frees the old record as well, which is still in the list.
    for (const SIntersectieFiguri *r : lista) {
        delete r;
    }
}

TEST(Intersectii, SortOrders)
{
    auto a = Figura(Patrat1000);
    // A bar that sticks out on both sides of the square and crosses its left and right edges at y
    // = 100 and y = 200: four crossings per search.
    auto b = Figura({{-100, 100}, {1100, 100}, {1100, 200}, {-100, 200}});
    TLista<SIntersectieFiguri> lista;
    // The second search appends to the same list with the figures exchanged. The 8 records thus
    // mix edge numbers of both figures, which gives the sorts something to reorder.
    CautaIntersectii(b.get(), a.get(), 0, 0, 0, 0, &lista);
    CautaIntersectii(a.get(), b.get(), 0, 0, 0, 0, &lista);
    // Extracts the sort key for one figure: the edge index first, then the squared distance along
    // that edge, which is the order in which a walk along the outline meets the crossings.
    auto chei = [&lista](bool prima) {
        std::vector<std::pair<int, int64_t>> r;
        for (const SIntersectieFiguri *s : lista) {
            r.emplace_back(prima ? s->indicePrima : s->indiceADoua,
                           prima ? s->distantaPrima : s->distantaADoua);
        }
        return r;
    };
    ASSERT_EQ(lista.Count(), 8);
    SorteazaDupaPrima(&lista);
    auto c = chei(true);
    // Equal keys are accepted, so nothing is asserted about the order of ties.
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
    // Sorts the same list again in place by the other figure's key, starting from the order left
    // by the first sort.
    SorteazaDupaADoua(&lista);
    c = chei(false);
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
    for (const SIntersectieFiguri *r : lista) {
        delete r;
    }
}

// ---- Property check against a brute force over every edge pair ----

using exact128 = __int128;

// A star outline around the origin, counter-clockwise (the library's orientation).
Puncte SteaAleatoare(std::mt19937_64 &rng, double scara)
{
    const double pi = 3.14159265358979323846;
    const int n = std::uniform_int_distribution<int>(3, 24)(rng);
    // With at least 5 sectors of 72 degrees and a shift of up to 0.9 sector, neighbouring points
    // are less than 1.9 * 72 = 137 degrees apart. Staying below 180 keeps the origin inside and
    // the outline free of self-crossings, which 3 sectors would not ensure.
    const int sectoare = std::max(n, 5);
    Puncte r;
    for (int i = 0; i < sectoare; i++) {
        // The shift stays below a whole sector, so the angles keep rising from point to point.
        const double u =
            (i + std::uniform_real_distribution<double>(0, 0.9)(rng)) * 2 * pi / sectoare;
        // The radius never falls below a fifth of the scale, which keeps the points clear of the
        // origin.
        const double raza = scara * std::uniform_real_distribution<double>(0.2, 1)(rng);
        r.emplace_back(static_cast<int>(raza * std::cos(u)), static_cast<int>(raza * std::sin(u)));
    }
    return r;
}

// A point after placement, in 64 bits so that differences between two of them are exact.
struct P64 {
    int64_t x, y;
};

int Cot(P64 a, P64 b, P64 c)
{
    // The cross product of b - a and c - a: positive if c lies left of the line from a to b,
    // negative if right, 0 if on it. For (0, 0), (10, 0), (5, 3) it is 10 * 3 - 0 * 5 = 30, so
    // left. The products are taken in 128 bits, so the sign is exact.
    return Semn(exact128(b.x - a.x) * (c.y - a.y) - exact128(b.y - a.y) * (c.x - a.x));
}

int64_t Rotunjit(exact128 num, exact128 den)
{
    // The rounding below assumes a positive divisor, so the sign moves to the numerator. den must
    // not be 0.
    if (den < 0) {
        num = -num;
        den = -den;
    }
    // Rounds to the nearest whole number, halves upwards, as the floor of (2 * num + den) / (2 *
    // den). 999 / 2 gives 2000 / 4 = 500, and -3 / 2 gives -4 / 4 = -1.
    exact128 v = 2 * num + den;
    exact128 q = v / (2 * den);
    // Integer division cuts towards zero, so a negative inexact quotient is one too high for a
    // floor. For -5 / 3, -7 / 6 is cut to -1 and corrected to -2.
    if (v % (2 * den) != 0 && v < 0) {
        q--;
    }
    return static_cast<int64_t>(q);
}

// When degenerat is set the records are not to be compared: touching pairs have been left out, or
// coincident ones lack the adjustment that the search makes.
struct Brut {
    std::vector<Inregistrare> inregistrari;
    bool degenerat = false;
};

// Every proper crossing of the two placed outlines, with the flags read off Boost: the middle of
// the stretch of an edge after a crossing (up to the next crossing on it, or its end) lies inside
// the other outline exactly when the edge goes in there.
Brut CautaBrut(const Puncte &a, P64 pa, const Puncte &b, P64 pb)
{
    auto plaseaza = [](const Puncte &f, P64 d) {
        std::vector<P64> r;
        for (const auto &p : f) {
            r.push_back({p.first + d.x, p.second + d.y});
        }
        return r;
    };
    const std::vector<P64> A = plaseaza(a, pa), B = plaseaza(b, pb);
    // The rings in double serve for the inside tests alone. Orientations and crossing points are
    // computed from the integer copies.
    reference::Inel inelA, inelB;
    for (const P64 &p : A) {
        inelA.emplace_back(double(p.x), double(p.y));
    }
    for (const P64 &p : B) {
        inelB.emplace_back(double(p.x), double(p.y));
    }
    // t and u are the positions along the first and second edge, from 0 at the start to 1 at the
    // end. x and y are the unrounded point, rx and ry the rounded one that goes into the record.
    struct Cruce {
        int i, j;
        long double t, u;
        long double x, y;
        int64_t rx, ry;
    };
    std::vector<Cruce> cruci;
    Brut r;
    const size_t na = A.size(), nb = B.size();
    for (size_t i = 0; i < na; i++) {
        const P64 p1 = A[i], p2 = A[(i + 1) % na];
        for (size_t j = 0; j < nb; j++) {
            const P64 q1 = B[j], q2 = B[(j + 1) % nb];
            // o1 and o2 tell on which side of the first edge the ends of the second lie, o3 and o4
            // the reverse. The edges cross properly when the signs differ in both pairs.
            const int o1 = Cot(p1, p2, q1), o2 = Cot(p1, p2, q2);
            const int o3 = Cot(q1, q2, p1), o4 = Cot(q1, q2, p2);
            if (o1 * o2 > 0 || o3 * o4 > 0) {
                continue;
            }
            if (o1 == 0 || o2 == 0 || o3 == 0 || o4 == 0) {
                // Touching or in line (the boxes may still be apart when all four are 0).
                if (o1 != 0 || o2 != 0 ||
                    (std::max(p1.x, p2.x) >= std::min(q1.x, q2.x) &&
                     std::max(q1.x, q2.x) >= std::min(p1.x, p2.x) &&
                     std::max(p1.y, p2.y) >= std::min(q1.y, q2.y) &&
                     std::max(q1.y, q2.y) >= std::min(p1.y, p2.y))) {
                    r.degenerat = true;
                }
                // Pairs that get past this point have their ends strictly on opposite sides both
                // ways. Their lines are therefore not parallel, and den below is not 0.
                continue;
            }
            // The determinant form of the crossing of two lines.
            const exact128 den =
                exact128(p1.x - p2.x) * (q1.y - q2.y) - exact128(p1.y - p2.y) * (q1.x - q2.x);
            const exact128 cp = exact128(p1.x) * p2.y - exact128(p1.y) * p2.x;
            const exact128 cq = exact128(q1.x) * q2.y - exact128(q1.y) * q2.x;
            // For coordinates around 10^9, cp is around 10^18 and these products around 10^27,
            // beyond 64 bits but well within 128.
            const exact128 nx = cp * (q1.x - q2.x) - exact128(p1.x - p2.x) * cq;
            const exact128 ny = cp * (q1.y - q2.y) - exact128(p1.y - p2.y) * cq;
            Cruce c;
            c.i = int(i);
            c.j = int(j);
            c.x = static_cast<long double>(nx) / static_cast<long double>(den);
            c.y = static_cast<long double>(ny) / static_cast<long double>(den);
            c.rx = Rotunjit(nx, den);
            c.ry = Rotunjit(ny, den);
            // The position is taken on the axis where the edge is longer, which avoids dividing by
            // 0 on a vertical or horizontal edge and loses the least precision.
            c.t = std::fabs(p2.x - p1.x) > std::fabs(p2.y - p1.y) ? (c.x - p1.x) / (p2.x - p1.x)
                                                                  : (c.y - p1.y) / (p2.y - p1.y);
            c.u = std::fabs(q2.x - q1.x) > std::fabs(q2.y - q1.y) ? (c.x - q1.x) / (q2.x - q1.x)
                                                                  : (c.y - q1.y) / (q2.y - q1.y);
            cruci.push_back(c);
        }
    }
    // Finds where the edge's next crossing lies and tests the middle of the stretch up to it. With
    // a crossing at 0.25 and the next at 0.75 the point tested is at 0.5, well away from the other
    // outline's edges at both ends.
    auto intra = [](const std::vector<Cruce> &toate, const Cruce &c, bool prima, P64 s, P64 e,
                    const reference::Inel &celalalt) {
        long double urmator = 1;
        for (const Cruce &d : toate) {
            const long double v = prima ? d.t : d.u;
            const long double w = prima ? c.t : c.u;
            // The strict comparison also excludes the crossing itself, which is in the list being
            // searched.
            if ((prima ? d.i == c.i : d.j == c.j) && v > w && v < urmator) {
                urmator = v;
            }
        }
        const long double m = ((prima ? c.t : c.u) + urmator) / 2;
        return reference::Inauntru(celalalt, double(s.x + (e.x - s.x) * m),
                                   double(s.y + (e.y - s.y) * m));
    };
    // A second pass is needed because the flags depend on the other crossings of the same edge,
    // which are not all known until the pairs have been gone through.
    for (const Cruce &c : cruci) {
        const P64 p1 = A[size_t(c.i)], p2 = A[(size_t(c.i) + 1) % na];
        const P64 q1 = B[size_t(c.j)], q2 = B[(size_t(c.j) + 1) % nb];
        // Measured from the rounded point and not the exact one, since the search's records hold
        // the distance of the rounded point.
        auto d2 = [&c](P64 p) {
            const exact128 dx = p.x - c.rx, dy = p.y - c.ry;
            return static_cast<int64_t>(dx * dx + dy * dy);
        };
        r.inregistrari.push_back({int(c.rx), int(c.ry), c.i, c.j, d2(p1), d2(q1),
                                  intra(cruci, c, true, p1, p2, inelB),
                                  intra(cruci, c, false, q1, q2, inelA)});
    }
    // Two crossings rounded to one point take the rule for coincident records.
    for (size_t k = 0; k < r.inregistrari.size(); k++) {
        for (size_t l = k + 1; l < r.inregistrari.size(); l++) {
            if (r.inregistrari[k].x == r.inregistrari[l].x &&
                r.inregistrari[k].y == r.inregistrari[l].y) {
                r.degenerat = true;
            }
        }
    }
    return r;
}

TEST(Intersectii, MatchBruteForceOnRandomOutlines)
{
    // Printed with the case number in the failure messages, so that a failing outline can be
    // generated again.
    const unsigned seed = 7115;
    std::mt19937_64 rng(seed);
    int verificate = 0, cruci = 0;
    for (int caz = 0; caz < 400; caz++) {
        // The exponent is drawn evenly, so small outlines of about 1000 units come up as readily
        // as ones of about 316 million.
        const double scara = std::pow(10.0, std::uniform_real_distribution<double>(3, 8.5)(rng));
        const Puncte a = SteaAleatoare(rng, scara), b = SteaAleatoare(rng, scara);
        std::uniform_int_distribution<int> plasare(-300000000, 300000000);
        std::uniform_real_distribution<double> decalaj(-1.5, 1.5);
        const int ax = plasare(rng), ay = plasare(rng);
        // The centres are at most 1.5 times the scale apart on each axis and the radii at most the
        // scale, so pairs range from deeply overlapping to separate.
        const int bx = static_cast<int>(ax + scara * decalaj(rng));
        const int by = static_cast<int>(ay + scara * decalaj(rng));
        const Brut brut = CautaBrut(a, {ax, ay}, b, {bx, by});
        if (brut.degenerat) {
            continue;
        }
        verificate++;
        auto fa = Figura(a);
        auto fb = Figura(b);
        const std::vector<Inregistrare> exacta = Cauta(CautaIntersectii, *fa, *fb, ax, ay, bx, by);
        // For outlines that neither touch nor have coincident crossings, the fast search must
        // return the same records in the same order as the exact one.
        ASSERT_EQ(Cauta(CautaIntersectiiRapid, *fa, *fb, ax, ay, bx, by), exacta)
            << "seed " << seed << " case " << caz;
        // The brute force lists crossings by edge pair, which need not be the order of the search,
        // so copies of both are sorted before they are compared.
        std::vector<Inregistrare> sortate = exacta, asteptate = brut.inregistrari;
        std::sort(sortate.begin(), sortate.end());
        std::sort(asteptate.begin(), asteptate.end());
        ASSERT_EQ(sortate, asteptate) << "seed " << seed << " case " << caz;
        cruci += static_cast<int>(exacta.size());
    }
    // Guards against a run in which most cases were dropped as degenerate or the outlines hardly
    // met.
    EXPECT_GT(verificate, 300);
    EXPECT_GT(cruci, 500);
}

} // namespace
