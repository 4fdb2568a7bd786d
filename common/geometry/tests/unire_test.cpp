#include "SFigura.h"
#include "SFiguraUnire.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Figuri = std::vector<std::unique_ptr<SFigura>>;

// The figures as the library's list, which does not own them.
TLista<SFigura> Lista(const Figuri &figuri)
{
    TLista<SFigura> l;
    for (const auto &f : figuri) {
        l.Add(f.get());
    }
    return l;
}

Puncte Dreptunghi(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<int> Tipuri(const SFigura &f)
{
    std::vector<int> r;
    for (const SPunct *p : *f.listaPuncte) {
        r.push_back(p->Tip);
    }
    return r;
}

struct CazUnire {
    const char *nume;
    std::vector<Puncte> figuri;
    Puncte contur;
    std::vector<int> tipuri;
};

TEST(Unire, TracesTheCommonOutline)
{
    const CazUnire cazuri[] = {
        {"gap of 3000 is bridged",
         {Dreptunghi(0, 0, 10000, 10000), Dreptunghi(13000, 0, 23000, 10000)},
         {{0, 0}, {13000, 0}, {23000, 0}, {23000, 10000}, {10000, 10000}, {0, 10000}},
         {4, 6, 4, 4, 6, 4}},
        {"gap of 5000 leaves the first square alone",
         {Dreptunghi(0, 0, 10000, 10000), Dreptunghi(15000, 0, 25000, 10000)},
         {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}},
         {4, 4, 4, 4}},
        // Overlapping by less than the split distance: each square's corner splits the other's
        // edges where the two outlines cross, and the splits stay on the outline in line.
        {"overlapping squares",
         {Dreptunghi(0, 0, 10000, 10000), Dreptunghi(9000, 2000, 19000, 12000)},
         {{0, 0},
          {9000, 0},
          {10000, 0},
          {10000, 2000},
          {19000, 2000},
          {19000, 12000},
          {10000, 12000},
          {9000, 12000},
          {9000, 10000},
          {0, 10000}},
         {4, 4, 4, 6, 4, 4, 4, 4, 6, 4}},
        // Overlapping far more than the split distance: the outlines cross away from any point.
        {"squares crossing",
         {Dreptunghi(0, 0, 10000, 10000), Dreptunghi(5000, 5000, 15000, 15000)},
         {{0, 0},
          {10000, 0},
          {10000, 5000},
          {15000, 5000},
          {15000, 15000},
          {5000, 15000},
          {5000, 10000},
          {0, 10000}},
         {4, 4, 6, 4, 4, 4, 6, 4}},
        // Given clockwise and starting elsewhere: the walk turns the segments round.
        {"either orientation",
         {{{10000, 10000}, {10000, 0}, {0, 0}, {0, 10000}},
          {{10000, 3000}, {10000, 15000}, {20000, 15000}, {20000, 3000}}},
         {{0, 0},
          {10000, 0},
          {10000, 3000},
          {20000, 3000},
          {20000, 15000},
          {10000, 15000},
          {10000, 10000},
          {0, 10000}},
         {4, 4, 6, 4, 4, 4, 6, 4}},
    };
    for (const CazUnire &caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        Figuri figuri;
        for (const Puncte &p : caz.figuri) {
            figuri.push_back(Figura(p));
        }
        const TLista<SFigura> lista = Lista(figuri);
        std::unique_ptr<SFigura> u(SFigura::GetFiguraUnita(&lista));
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(Coordonate(*u), caz.contur);
        EXPECT_EQ(Tipuri(*u), caz.tipuri);
        EXPECT_EQ(u->listaSegmente, nullptr);
        u->ConstruiesteSegmente(true);
        EXPECT_EQ(u->coltMinim->x, 0);
        EXPECT_EQ(u->coltMinim->y, 0);
    }
}

TEST(Unire, FinePointsNearTheStartDoNotEndTheWalk)
{
    // A square whose lower-left corner is a quarter circle of radius 10000 in points 785 apart,
    // with a square touching its right side: the walk's first steps stay near its start.
    Puncte rotunjit;
    for (int i = 0; i <= 20; i++) {
        const double u = Pi + i * (Pi / 2) / 20;
        rotunjit.emplace_back(static_cast<int>(std::lround(10000 + 10000 * std::cos(u))),
                              static_cast<int>(std::lround(10000 + 10000 * std::sin(u))));
    }
    rotunjit.insert(rotunjit.end(), {{30000, 0}, {30000, 30000}, {0, 30000}});
    const Puncte vecin = Dreptunghi(30000, 5000, 50000, 25000);
    Figuri figuri;
    figuri.push_back(Figura(rotunjit));
    figuri.push_back(Figura(vecin));
    const TLista<SFigura> lista = Lista(figuri);
    std::unique_ptr<SFigura> u(SFigura::GetFiguraUnita(&lista));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(static_cast<double>(DubluArie(Coordonate(*u))) / 2,
              reference::AriaExterioaraReuniune({Inel(rotunjit), Inel(vecin)}));
}

TEST(Unire, FewerThanTwoFiguresGiveNothing)
{
    Figuri figuri;
    const TLista<SFigura> goala = Lista(figuri);
    EXPECT_EQ(SFigura::GetFiguraUnita(&goala), nullptr);
    EXPECT_EQ(SFigura::GetFiguraUnitaSimpla(&goala), nullptr);
    EXPECT_EQ(SFigura::GetFiguraUnitaSimplaEx(&goala), nullptr);
    EXPECT_EQ(SFigura::GetFiguraUnita(nullptr), nullptr);
    figuri.push_back(Figura(Dreptunghi(0, 0, 1000, 1000)));
    const TLista<SFigura> una = Lista(figuri);
    EXPECT_EQ(SFigura::GetFiguraUnita(&una), nullptr);
    EXPECT_EQ(SFigura::GetFiguraUnitaSimpla(&una), nullptr);
    std::unique_ptr<SFigura> ex(SFigura::GetFiguraUnitaSimplaEx(&una));
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->GetNrPuncte(), 5);
}

// The bucket's segments as coordinate quadruples, in order; b's own segments (the last
// `dinB`) must name b as their figure, the others a.
std::vector<std::vector<int>> Galeata(const Puncte &a, const Puncte &b, size_t dinB)
{
    Figuri figuri;
    figuri.push_back(Figura(a));
    figuri.push_back(Figura(b));
    const TLista<SFigura> lista = Lista(figuri);
    TLista<SSegment> *g = SFigura::GetGaleataSegmente(&lista);
    std::vector<std::vector<int>> r;
    for (int i = 0; i < g->Count(); i++) {
        SSegment *s = g->Get(i);
        EXPECT_EQ(s->figura, figuri[static_cast<size_t>(i) + dinB >= g->size() ? 1 : 0].get());
        EXPECT_TRUE(s->detinePuncte);
        r.push_back({s->p1->x, s->p1->y, s->p2->x, s->p2->y});
        delete s;
    }
    delete g;
    return r;
}

TEST(Unire, BucketSplitsWherePointsTouch)
{
    const Puncte patrat = Dreptunghi(0, 0, 10000, 10000);
    // A triangle whose tip lies right of the square's right edge.
    auto varf = [](int x, int y) {
        return Puncte{{x, y}, {x + 5000, y - 3000}, {x + 5000, y + 3000}};
    };
    struct {
        const char *nume;
        Puncte b;
        std::vector<std::vector<int>> dreaptaPatrat;
    } cazuri[] = {
        {"2 units away splits",
         varf(12000, 4000),
         {{10000, 0, 10000, 4000}, {10000, 4000, 10000, 10000}}},
        {"2.1 units away does not", varf(12100, 4000), {{10000, 0, 10000, 10000}}},
        {"a piece of 100 is dropped", varf(11000, 100), {{10000, 100, 10000, 10000}}},
        {"a piece of 101 is kept",
         varf(11000, 101),
         {{10000, 0, 10000, 101}, {10000, 101, 10000, 10000}}},
    };
    for (const auto &caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        const auto g = Galeata(patrat, caz.b, 3);
        // The square's bottom, then the pieces of its right edge, then its top and left.
        ASSERT_GE(g.size(), caz.dreaptaPatrat.size() + 3);
        EXPECT_EQ((std::vector<int>{0, 0, 10000, 0}), g[0]);
        for (size_t i = 0; i < caz.dreaptaPatrat.size(); i++) {
            EXPECT_EQ(caz.dreaptaPatrat[i], g[1 + i]);
        }
        EXPECT_EQ((std::vector<int>{10000, 10000, 0, 10000}), g[1 + caz.dreaptaPatrat.size()]);
    }
}

TEST(Unire, BoundingRectangles)
{
    // A square turned by 45 degrees beside a small square: the box stays axis-aligned.
    Figuri figuri;
    figuri.push_back(Figura({{5000, 0}, {10000, 5000}, {5000, 10000}, {0, 5000}}));
    figuri.push_back(Figura(Dreptunghi(12000, 1000, 13000, 2000)));
    const TLista<SFigura> lista = Lista(figuri);
    std::unique_ptr<SFigura> r(SFigura::GetFiguraUnitaSimpla(&lista));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Coordonate(*r), Dreptunghi(0, 0, 13000, 10000));
    EXPECT_EQ(r->listaSegmente->Count(), 4);

    Figuri dreptunghi;
    dreptunghi.push_back(Figura(Dreptunghi(0, 0, 10000, 5000)));
    const TLista<SFigura> l2 = Lista(dreptunghi);
    std::unique_ptr<SFigura> ex(SFigura::GetFiguraUnitaSimplaEx(&l2));
    ASSERT_NE(ex, nullptr);
    const Puncte p = Coordonate(*ex);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[4], p[0]);
    Puncte colturi(p.begin(), p.begin() + 4);
    std::sort(colturi.begin(), colturi.end());
    EXPECT_EQ(colturi, (Puncte{{-500, -500}, {-500, 5500}, {10500, -500}, {10500, 5500}}));
    EXPECT_TRUE(reference::Antiorar(Inel(Puncte(p.begin(), p.begin() + 4))));
}

TEST(Unire, HullDropsPointsInLine)
{
    Figuri figuri;
    // Points in line on every side and inside.
    figuri.push_back(Figura({{0, 0}, {5000, 0}, {10000, 0}, {10000, 5000}, {10000, 10000}}));
    figuri.push_back(Figura({{5000, 10000}, {0, 10000}, {0, 5000}, {5000, 5000}, {10000, 10000}}));
    const TLista<SFigura> lista = Lista(figuri);
    std::vector<Puncte::value_type> h;
    for (const SPunct *p : InfasuratoareConvexaFiguri(&lista)) {
        h.emplace_back(p->x, p->y);
    }
    EXPECT_EQ(h, (Puncte{{10000, 10000}, {0, 10000}, {0, 0}, {10000, 0}}));
}

// A row of touching axis-aligned rectangles, left to right, each sharing part of its right side
// with the next one's left side; every two corners more than 4 units apart. Seeded.
std::vector<Puncte> Rand(std::mt19937_64 &rng, int numar)
{
    std::uniform_int_distribution<int> pas(4001, 40000), inaltime(0, 60000);
    for (;;) {
        std::vector<int> xs{0};
        for (int i = 0; i < numar; i++) {
            xs.push_back(xs.back() + pas(rng));
        }
        std::vector<std::pair<int, int>> ys;
        for (int i = 0; i < numar; i++) {
            int a = inaltime(rng), b = inaltime(rng);
            ys.emplace_back(std::min(a, b), std::max(a, b));
        }
        bool bun = true;
        for (int i = 0; i < numar && bun; i++) {
            bun = ys[i].second - ys[i].first > 4000;
            if (i + 1 < numar && bun) {
                const int v[4] = {ys[i].first, ys[i].second, ys[i + 1].first, ys[i + 1].second};
                for (int a = 0; a < 4; a++) {
                    for (int b = a + 1; b < 4; b++) {
                        bun = bun && std::abs(v[a] - v[b]) > 4000;
                    }
                }
                bun = bun && std::min(ys[i].second, ys[i + 1].second) -
                                     std::max(ys[i].first, ys[i + 1].first) >
                                 4000;
            }
        }
        if (!bun) {
            continue;
        }
        std::vector<Puncte> r;
        for (int i = 0; i < numar; i++) {
            r.push_back(Dreptunghi(xs[i], ys[i].first, xs[i + 1], ys[i].second));
        }
        return r;
    }
}

// The rectangle on whose side the edge a-b lies; -1 when none or several.
int Proprietar(const std::vector<Puncte> &dreptunghiuri, const Pct &a, const Pct &b)
{
    int gasit = -1;
    for (size_t i = 0; i < dreptunghiuri.size(); i++) {
        const Puncte &d = dreptunghiuri[i];
        int x0 = d[0].first, x1 = d[0].first, y0 = d[0].second, y1 = d[0].second;
        for (const Pct &p : d) {
            x0 = std::min(x0, p.first);
            x1 = std::max(x1, p.first);
            y0 = std::min(y0, p.second);
            y1 = std::max(y1, p.second);
        }
        auto intre = [](int v, int lo, int hi) { return lo <= v && v <= hi; };
        const bool peOrizontala = a.second == b.second && (a.second == y0 || a.second == y1) &&
                                  intre(a.first, x0, x1) && intre(b.first, x0, x1);
        const bool peVerticala = a.first == b.first && (a.first == x0 || a.first == x1) &&
                                 intre(a.second, y0, y1) && intre(b.second, y0, y1);
        if (peOrizontala || peVerticala) {
            if (gasit >= 0) {
                return -1;
            }
            gasit = static_cast<int>(i);
        }
    }
    return gasit;
}

// The union of the rectangles is a simple outline with exactly the reference's area, and its
// points are marked 6 exactly where the outline passes from one rectangle to another.
void VerificaReuniune(const Figuri &figuri, const std::vector<reference::Inel> &inele,
                      const std::vector<Puncte> &dreptunghiuri)
{
    const TLista<SFigura> lista = Lista(figuri);
    std::unique_ptr<SFigura> u(SFigura::GetFiguraUnita(&lista));
    ASSERT_NE(u, nullptr);
    const Puncte contur = Coordonate(*u);
    ASSERT_TRUE(Simplu(contur));
    EXPECT_EQ(static_cast<double>(DubluArie(contur)) / 2, reference::AriaExterioaraReuniune(inele));
    const size_t n = contur.size();
    for (size_t k = 0; k < n; k++) {
        const int intrare = Proprietar(dreptunghiuri, contur[(k + n - 1) % n], contur[k]);
        const int iesire = Proprietar(dreptunghiuri, contur[k], contur[(k + 1) % n]);
        ASSERT_GE(intrare, 0);
        ASSERT_GE(iesire, 0);
        EXPECT_EQ(u->GetPunct(static_cast<int>(k))->Tip, k > 0 && intrare != iesire ? 6 : 4)
            << "point " << k;
    }
}

TEST(Unire, RowsAndStacksOfRectanglesUniteExactly)
{
    std::mt19937_64 rng(7114);
    for (int caz = 0; caz < 300; caz++) {
        const int numar = 2 + caz % 5;
        std::vector<Puncte> dreptunghiuri = Rand(rng, numar);
        const bool stiva = rng() % 2 == 0;
        Figuri figuri;
        std::vector<reference::Inel> inele;
        for (Puncte &d : dreptunghiuri) {
            if (stiva) {
                for (Pct &p : d) {
                    std::swap(p.first, p.second);
                }
            }
            Puncte p = d;
            if (rng() % 2 == 0) {
                std::reverse(p.begin(), p.end());
            }
            std::rotate(p.begin(), p.begin() + static_cast<long>(rng() % 4), p.end());
            figuri.push_back(Figura(p));
            inele.push_back(Inel(p));
        }
        // The list in any order: the walk starts from the lowest-left point whatever comes first.
        std::shuffle(figuri.begin(), figuri.end(), rng);
        const std::string nume = "case " + std::to_string(caz);
        SCOPED_TRACE(nume);
        VerificaReuniune(figuri, inele, dreptunghiuri);
    }
}

// 2 to 5 axis-aligned rectangles overlapping one another in a connected group, every side on its
// own line, the lines at least 6 units apart: every point and crossing stands apart. Seeded.
std::vector<Puncte> Suprapuse(std::mt19937_64 &rng, int numar)
{
    for (;;) {
        auto linii = [&rng, numar] {
            std::vector<int> v;
            for (int i = 0; i < 2 * numar; i++) {
                v.push_back(i * 10000 + static_cast<int>(rng() % 4001) - 2000);
            }
            std::shuffle(v.begin(), v.end(), rng);
            return v;
        };
        const std::vector<int> xs = linii(), ys = linii();
        std::vector<Puncte> r;
        std::vector<std::vector<int>> cutii;
        for (int i = 0; i < numar; i++) {
            const int x0 = std::min(xs[2 * i], xs[2 * i + 1]),
                      x1 = std::max(xs[2 * i], xs[2 * i + 1]);
            const int y0 = std::min(ys[2 * i], ys[2 * i + 1]),
                      y1 = std::max(ys[2 * i], ys[2 * i + 1]);
            r.push_back(Dreptunghi(x0, y0, x1, y1));
            cutii.push_back({x0, y0, x1, y1});
        }
        std::vector<bool> atins(static_cast<size_t>(numar), false);
        atins[0] = true;
        for (int pas = 0; pas < numar; pas++) {
            for (int i = 0; i < numar; i++) {
                for (int k = 0; k < numar; k++) {
                    const auto &a = cutii[static_cast<size_t>(i)],
                               &b = cutii[static_cast<size_t>(k)];
                    if (atins[static_cast<size_t>(i)] && a[0] < b[2] && b[0] < a[2] &&
                        a[1] < b[3] && b[1] < a[3]) {
                        atins[static_cast<size_t>(k)] = true;
                    }
                }
            }
        }
        if (std::all_of(atins.begin(), atins.end(), [](bool b) { return b; })) {
            return r;
        }
    }
}

TEST(Unire, OverlappingRectanglesUniteExactly)
{
    std::mt19937_64 rng(7115);
    for (int caz = 0; caz < 300; caz++) {
        const std::vector<Puncte> dreptunghiuri = Suprapuse(rng, 2 + caz % 4);
        Figuri figuri;
        std::vector<reference::Inel> inele;
        for (const Puncte &d : dreptunghiuri) {
            Puncte p = d;
            if (rng() % 2 == 0) {
                std::reverse(p.begin(), p.end());
            }
            figuri.push_back(Figura(p));
            inele.push_back(Inel(p));
        }
        SCOPED_TRACE("case " + std::to_string(caz));
        VerificaReuniune(figuri, inele, dreptunghiuri);
    }
}

// Two irregular figures that meet: the second placed with one of its points near a point of the
// first (within the 4-unit bridge), near one of its edges (within the 2-unit split), or anywhere
// over it; the latter only when the two outlines do meet.
struct Pereche {
    Puncte a, b;
};

Pereche PerecheCareSeAtinge(std::mt19937_64 &rng)
{
    for (;;) {
        Pereche r;
        std::uniform_int_distribution<int> scara(20000, 2000000);
        r.a = ConturNeregulat(rng, scara(rng));
        r.b = ConturNeregulat(rng, scara(rng));
        const size_t i = rng() % r.a.size(), j = rng() % r.b.size();
        const Pct &p = r.a[i], &q = r.a[(i + 1) % r.a.size()];
        const double u = std::uniform_real_distribution<double>(0, 2 * Pi)(rng);
        double x = p.first, y = p.second, d;
        const int fel = static_cast<int>(rng() % 3);
        if (fel == 0) {
            d = std::uniform_real_distribution<double>(0, 3900)(rng);
        } else {
            const double t = std::uniform_real_distribution<double>(0.1, 0.9)(rng);
            x += t * (q.first - p.first);
            y += t * (q.second - p.second);
            d = fel == 1 ? std::uniform_real_distribution<double>(0, 1900)(rng)
                         : std::uniform_real_distribution<double>(0, 300000)(rng);
        }
        x += d * std::cos(u);
        y += d * std::sin(u);
        r.b = Mutat(r.b, static_cast<int>(std::lround(x)) - r.b[j].first,
                    static_cast<int>(std::lround(y)) - r.b[j].second);
        if (fel < 2 || reference::DistantaIntreContururi(Inel(r.a), Inel(r.b)) == 0) {
            if (rng() % 2 == 0) {
                std::swap(r.a, r.b);
            }
            return r;
        }
    }
}

// The union of two irregular figures that meet is a simple outline that encloses both (the
// reference's outer area, less 0.01 %) and no more than the bridges over gaps of 2 and 4 units can
// add to it; also where they meet at a single point or across a single bridge.
TEST(Unire, IrregularFiguresUniteIntoASimpleOutline)
{
    const unsigned seed = 71140;
    std::mt19937_64 rng(seed);
    for (int caz = 0; caz < 300; caz++) {
        const Pereche p = PerecheCareSeAtinge(rng);
        Figuri figuri;
        figuri.push_back(Figura(p.a));
        figuri.push_back(Figura(p.b));
        const TLista<SFigura> lista = Lista(figuri);
        std::unique_ptr<SFigura> u(SFigura::GetFiguraUnita(&lista));
        ASSERT_NE(u, nullptr);
        const Puncte contur = Coordonate(*u);
        const std::string unde = "seed " + std::to_string(seed) + " case " + std::to_string(caz);
        EXPECT_TRUE(Simplu(contur)) << unde;
        const double arie = std::fabs(static_cast<double>(DubluArie(contur))) / 2;
        const std::vector<reference::Inel> inele = {Inel(p.a), Inel(p.b)};
        EXPECT_GE(arie, reference::AriaExterioaraReuniune(inele) * (1 - 1e-4)) << unde;
        EXPECT_LE(arie, reference::AriaExterioaraReuniuneCuPunti(inele, 2010, 4001) * (1 + 1e-4))
            << unde;
    }
}

// Figures that meet at one corner, or across one gap of up to 4 units between two corners: the
// outline's second passage steps aside by a few thousandths, so that it stays simple.
TEST(Unire, ASingleMeetingPointGivesANarrowNeck)
{
    const struct {
        const char *nume;
        Puncte a, b;
    } cazuri[] = {
        {"corner on corner", Dreptunghi(0, 0, 10000, 10000),
         Dreptunghi(10000, 10000, 20000, 20000)},
        {"tip on tip",
         {{0, 0}, {10000, 5000}, {0, 10000}},
         {{10000, 5000}, {20000, 0}, {20000, 10000}}},
        {"tips 3 units apart",
         {{0, 0}, {10000, 5000}, {0, 10000}},
         {{13000, 5000}, {20000, 0}, {20000, 10000}}},
        {"tip 3 units above a tip",
         {{0, 0}, {10000, 5000}, {0, 10000}},
         {{10000, 8000}, {20000, 3000}, {20000, 13000}}},
    };
    for (const auto &caz : cazuri) {
        Figuri figuri;
        figuri.push_back(Figura(caz.a));
        figuri.push_back(Figura(caz.b));
        const TLista<SFigura> lista = Lista(figuri);
        std::unique_ptr<SFigura> u(SFigura::GetFiguraUnita(&lista));
        ASSERT_NE(u, nullptr) << caz.nume;
        const Puncte contur = Coordonate(*u);
        EXPECT_TRUE(Simplu(contur)) << caz.nume;
        const double arie = std::fabs(static_cast<double>(DubluArie(contur))) / 2;
        const double ambele = std::fabs(static_cast<double>(DubluArie(caz.a))) / 2 +
                              std::fabs(static_cast<double>(DubluArie(caz.b))) / 2;
        EXPECT_GE(arie, ambele * (1 - 1e-4)) << caz.nume;
        EXPECT_LE(arie,
                  reference::AriaExterioaraReuniuneCuPunti({Inel(caz.a), Inel(caz.b)}, 2010, 4001))
            << caz.nume;
    }
}

TEST(Unire, HullIsTheConvexHull)
{
    std::mt19937_64 rng(1141);
    for (int caz = 0; caz < 300; caz++) {
        SCOPED_TRACE("case " + std::to_string(caz));
        Figuri figuri;
        std::vector<std::pair<double, double>> toate;
        const int numar = 1 + static_cast<int>(rng() % 3);
        for (int i = 0; i < numar; i++) {
            Puncte p;
            if (caz % 2 == 0) {
                p = ContureAleator(rng);
            } else {
                // A small grid: many points in line and repeated.
                std::uniform_int_distribution<int> g(0, 4);
                for (int k = 0; k < 12; k++) {
                    p.emplace_back(g(rng) * 1000, g(rng) * 1000);
                }
            }
            figuri.push_back(Figura(p));
            for (const Pct &q : p) {
                toate.emplace_back(q.first, q.second);
            }
        }
        const TLista<SFigura> lista = Lista(figuri);
        Puncte h;
        for (const SPunct *p : InfasuratoareConvexaFiguri(&lista)) {
            h.emplace_back(p->x, p->y);
        }
        const reference::Inel ref = reference::InfasuratoareConvexa(toate);
        Puncte asteptat;
        for (const auto &p : ref) {
            asteptat.emplace_back(static_cast<int>(p.first), static_cast<int>(p.second));
        }
        if (asteptat.size() < 3) {
            // Boost keeps the ends of points in line; only the order is compared then.
            std::sort(asteptat.begin(), asteptat.end());
            asteptat.erase(std::unique(asteptat.begin(), asteptat.end()), asteptat.end());
            Puncte s = h;
            std::sort(s.begin(), s.end());
            EXPECT_EQ(s, asteptat);
            continue;
        }
        ASSERT_FALSE(h.empty());
        // The hull starts at the point of largest x, then largest y.
        EXPECT_EQ(h[0], *std::max_element(asteptat.begin(), asteptat.end()));
        EXPECT_EQ(h, CaInceputul(h, asteptat));
    }
}

// The box of the points turned so that the edge a-b lies along x, in long double: its area with
// every side widened by `latime`.
long double AriaCutiei(const reference::Inel &puncte, const std::pair<double, double> &a,
                       const std::pair<double, double> &b, long double latime)
{
    const long double dx = b.first - a.first, dy = b.second - a.second;
    const long double l = std::sqrt(dx * dx + dy * dy);
    if (l == 0) {
        return HUGE_VALL;
    }
    long double u0 = HUGE_VALL, u1 = -HUGE_VALL, v0 = HUGE_VALL, v1 = -HUGE_VALL;
    for (const auto &p : puncte) {
        const long double u = (p.first * dx + p.second * dy) / l;
        const long double v = (-p.first * dy + p.second * dx) / l;
        u0 = std::min(u0, u);
        u1 = std::max(u1, u);
        v0 = std::min(v0, v);
        v1 = std::max(v1, v);
    }
    return (u1 - u0 + 2 * latime) * (v1 - v0 + 2 * latime);
}

TEST(Unire, SmallestBoxCoversEverythingAndIsSmallest)
{
    std::mt19937_64 rng(11141);
    for (int caz = 0; caz < 200; caz++) {
        SCOPED_TRACE("case " + std::to_string(caz));
        Figuri figuri;
        reference::Inel toate;
        const int numar = 1 + static_cast<int>(rng() % 3);
        const int dx = static_cast<int>(rng() % 2000001) - 1000000;
        for (int i = 0; i < numar; i++) {
            Puncte p = ContureAleator(rng);
            // Up to 10^7 across, somewhere off the origin.
            for (Pct &q : p) {
                q = {q.first / 100 + dx, q.second / 100 - dx / 2};
            }
            figuri.push_back(Figura(p));
            for (const Pct &q : p) {
                toate.emplace_back(q.first, q.second);
            }
        }
        const TLista<SFigura> lista = Lista(figuri);
        std::unique_ptr<SFigura> r(SFigura::GetFiguraUnitaSimplaEx(&lista));
        ASSERT_NE(r, nullptr);
        const Puncte p = Coordonate(*r);
        ASSERT_EQ(p.size(), 5u);
        EXPECT_EQ(p[4], p[0]);
        const reference::Inel cutie = Inel(Puncte(p.begin(), p.begin() + 4));
        EXPECT_TRUE(reference::Antiorar(cutie));
        for (const auto &q : toate) {
            ASSERT_EQ(reference::DistantaLaPoligon(cutie, q.first, q.second), 0)
                << q.first << " " << q.second;
        }
        const reference::Inel h = reference::InfasuratoareConvexa(toate);
        long double minim = HUGE_VALL;
        for (size_t i = 0; i < h.size(); i++) {
            minim = std::min(minim, AriaCutiei(toate, h[i], h[(i + 1) % h.size()], 0));
        }
        // The best box widened (of boxes tied within rounding, the largest widened); the corners'
        // rounding moves each side by under one unit.
        long double celMaiBun = -HUGE_VALL;
        for (size_t i = 0; i < h.size(); i++) {
            if (AriaCutiei(toate, h[i], h[(i + 1) % h.size()], 0) <= minim * (1 + 1e-12L)) {
                celMaiBun =
                    std::max(celMaiBun, AriaCutiei(toate, h[i], h[(i + 1) % h.size()], 500));
            }
        }
        EXPECT_LE(reference::Aria(cutie), celMaiBun + 2 * reference::Perimetru(cutie));
    }
}

} // namespace
