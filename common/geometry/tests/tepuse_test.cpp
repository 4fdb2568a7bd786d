#include "SFigura.h"
#include "SRotunjireColt.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

double unu01(std::mt19937_64 &rng)
{
    return std::uniform_real_distribution<double>(0, 1)(rng);
}

// A 20000-square with a slit of the given width and 5000 deep into its bottom side.
Puncte CuFanta(int latime)
{
    return {{0, 0},     {10000, 0},     {10000, 5000}, {10000 + latime, 5000}, {10000 + latime, 0},
            {20000, 0}, {20000, 20000}, {0, 20000}};
}

TEST(Tepuse, NarrowInletsAreCutAwayOthersStay)
{
    // A spike of the piece 50 wide standing out of the bottom side: the line across it runs inside.
    const Puncte spin = {{0, 0},     {10000, 0}, {10000, -5000}, {10050, -5000},
                         {10050, 0}, {20000, 0}, {20000, 20000}, {0, 20000}};
    // A slit that narrows from 300 to 50: the point-against-segment search finds its waist.
    const Puncte pana = {{0, 0},     {10000, 0}, {10000, 5000},  {10050, 5000},
                         {10300, 0}, {20000, 0}, {20000, 20000}, {0, 20000}};
    struct {
        const char *nume;
        Puncte contur;
        double gap;
        double aria;
    } cazuri[] = {
        {"a slit 50 wide goes with a gap of 100", CuFanta(50), 100, 400000000},
        {"a slit 50 wide stays with a gap of 40", CuFanta(50), 40, 400000000 - 250000},
        {"a slit as wide as the gap goes", CuFanta(100), 100, 400000000},
        {"a spike stays", spin, 100, 400000000 + 250000},
        {"a wedge too wide at its mouth stays", pana, 100, 400000000 - 875000},
        {"a wedge goes with a gap of 300", pana, 300, 400000000},
    };
    for (const auto &caz : cazuri) {
        for (bool orar : {false, true}) {
            // Given clockwise, the same inlets go and the orientation stays.
            SCOPED_TRACE(std::string(caz.nume) + (orar ? ", clockwise" : ""));
            Puncte contur = caz.contur;
            if (orar) {
                std::reverse(contur.begin(), contur.end());
            }
            auto f = Figura(contur);
            f->CurataTepuse(caz.gap);
            const Puncte dupa = Coordonate(*f);
            EXPECT_NEAR(std::fabs(static_cast<double>(DubluArie(dupa))) / 2, caz.aria, 1000);
            EXPECT_EQ(DubluArie(dupa) < 0, orar);
            EXPECT_TRUE(Simplu(dupa));
            // Segments still join point i to point i + 1.
            ASSERT_EQ(f->listaSegmente->Count(), f->GetNrPuncte());
            for (int i = 0; i < f->GetNrPuncte(); i++) {
                EXPECT_EQ(f->GetSegment(i)->p1, f->GetPunct(i));
                EXPECT_EQ(f->GetSegment(i)->p2, f->GetPunct((i + 1) % f->GetNrPuncte()));
            }
            int minY = dupa[0].second;
            for (const Pct &p : dupa) {
                minY = std::min(minY, p.second);
            }
            EXPECT_EQ(f->coltMinim->y, minY);
        }
    }
}

TEST(Tepuse, AnInletLargerThanThePieceIsStillTheSideThatGoes)
{
    // A 20000-square band 1000 wide around a hole, opened by a slit 50 wide: the inlet (the hole)
    // is larger than the piece, and the outer side has more points than the inlet's.
    Puncte inel = {{0, 0},         {10000, 0},    {10000, 1000}, {1000, 1000}, {1000, 19000},
                   {19000, 19000}, {19000, 1000}, {10050, 1000}, {10050, 0},   {20000, 0}};
    for (int x = 20000; x >= 0; x -= 2000) {
        inel.emplace_back(x, 20000);
    }
    auto f = Figura(inel);
    f->CurataTepuse(100);
    EXPECT_EQ(DubluArie(Coordonate(*f)), static_cast<int128>(2) * 20000 * 20000);
}

TEST(Tepuse, CombLosesEverySlitWithProgressEveryTenth)
{
    // 23 slits 60 wide and 3000 deep along the bottom of a 240000 x 10000 bar.
    Puncte pieptene{{0, 0}};
    for (int i = 1; i <= 23; i++) {
        const int x = i * 10000;
        pieptene.insert(pieptene.end(), {{x, 0}, {x, 3000}, {x + 60, 3000}, {x + 60, 0}});
    }
    pieptene.insert(pieptene.end(), {{240000, 0}, {240000, 10000}, {0, 10000}});
    auto f = Figura(pieptene);
    int apeluri = 0;
    SFigura::OnProgressSimplificare = [&apeluri] { apeluri++; };
    f->CurataTepuse(100);
    SFigura::OnProgressSimplificare = nullptr;
    EXPECT_EQ(apeluri, 2);
    EXPECT_EQ(DubluArie(Coordonate(*f)), static_cast<int128>(2) * 240000 * 10000);
    EXPECT_EQ(f->GetNrPuncte(), 2 + 2 * 23 + 2);
}

TEST(Tepuse, AngleTestEndsOnAnOutlineInLine)
{
    // Every vertex straight and the point on the line: each vertex asks the next.
    auto linie = Figura({{0, 0}, {1000, 0}, {2000, 0}, {3000, 0}});
    EXPECT_FALSE(linie->EsteInAfaraUnghiului(1, 5000, 0, true, false));
    EXPECT_FALSE(linie->EsteInAfaraUnghiului(1, 5000, 0, false, false));
    auto patrat = Figura({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    struct {
        int varf, x, y;
        bool afara;
    } cazuri[] = {
        {0, 5000, 5000, false},
        {0, -1000, 5000, true},
        {0, 5000, -1000, true},
        {0, -1000, -1000, true},
        {2, 5000, 5000, false},
        {2, 11000, 11000, true},
        // In line with one edge of the corner, behind it: outside.
        {0, -1000, 0, true},
        {0, 0, -1000, true},
        {2, 10000, 11000, true},
        // In line with an edge, on it: on the outline, which counts as inside.
        {0, 5000, 0, false},
        {0, 0, 5000, false},
    };
    for (const auto &c : cazuri) {
        for (bool dinUrmator : {true, false}) {
            EXPECT_EQ(patrat->EsteInAfaraUnghiului(c.varf, c.x, c.y, dinUrmator, false), c.afara)
                << c.varf << " " << c.x << " " << c.y << " " << dinUrmator;
        }
    }
}

// A point at exactly the squared distance d2 from the origin.
Pct LaDistanta2(int64_t d2)
{
    for (int64_t x = 0; x * x <= d2; x++) {
        const int64_t r = d2 - x * x;
        const int64_t y = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(r))));
        if (y * y == r) {
            return {static_cast<int>(x), static_cast<int>(y)};
        }
    }
    return {-1, -1};
}

TEST(Tepuse, GroupsOfCoincidentPoints)
{
    struct {
        int64_t d2;
        double marime;
    } cazuri[] = {{10000, 0.2},   {50000, 0.2},   {50005, 0.175},  {100000, 0.175},
                  {100009, 0.15}, {149769, 0.15}, {150001, 0.125}, {200000, 0.125},
                  {200005, 0.1},  {250000, 0.1},  {250001, -1}};
    for (const auto &c : cazuri) {
        SCOPED_TRACE(std::to_string(c.d2));
        const Pct d = LaDistanta2(c.d2);
        ASSERT_GE(d.first, 0);
        auto f = Figura({{0, 0}, {50000, 0}, {d.first, 30000 + d.second}, {0, 30000}});
        TLista<TLista<void>> *g = f->GetListaListePuncteIdentice();
        if (c.marime < 0) {
            EXPECT_EQ(g, nullptr);
            continue;
        }
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(g->Count(), 1);
        const TLista<void> *grup = g->Get(0);
        ASSERT_EQ(grup->Count(), 3);
        EXPECT_EQ(*static_cast<int32_t *>(grup->Get(0)), 3);
        EXPECT_EQ(*static_cast<int32_t *>(grup->Get(1)), 2);
        EXPECT_EQ(*static_cast<double *>(grup->Get(2)), c.marime);
        SFigura::ElibereazaListaListePuncteIdentice(g);
    }
    // Three in one group, sized by their closest pair (300 apart); the scan goes on after it.
    auto f = Figura({{0, 0}, {300, 0}, {0, 400}, {50000, 0}, {50000, 50000}, {50100, 50000}});
    TLista<TLista<void>> *g = f->GetListaListePuncteIdentice();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Count(), 2);
    std::vector<int> primul;
    for (int i = 0; i < 3; i++) {
        primul.push_back(*static_cast<int32_t *>(g->Get(0)->Get(i)));
    }
    EXPECT_EQ(primul, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(*static_cast<double *>(g->Get(0)->Get(3)), 0.175);
    EXPECT_EQ(*static_cast<int32_t *>(g->Get(1)->Get(0)), 5);
    EXPECT_EQ(*static_cast<int32_t *>(g->Get(1)->Get(1)), 4);
    EXPECT_EQ(*static_cast<double *>(g->Get(1)->Get(2)), 0.2);
    SFigura::ElibereazaListaListePuncteIdentice(g);
}

Puncte Control(const SRotunjireColt &r)
{
    Puncte p;
    for (const SPunct *c : *r.puncteControl) {
        p.emplace_back(c->x, c->y);
    }
    return p;
}

TEST(Tepuse, RoundsACorner)
{
    // The 10000-square, counter-clockwise from (0, 0); the corner is point 1, (10000, 0).
    const Puncte patrat = {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}};
    struct {
        const char *nume;
        int colt;
        double r;
        Puncte control;
        Puncte pastrat;
        int pozitie;
        bool startSursa, sfarsitSursa;
    } cazuri[] = {
        {"r = 1000",
         1,
         1000,
         {{9000, 0}, {9471, 0}, {10000, 528}, {10000, 1000}},
         {{0, 0}, {10000, 10000}, {0, 10000}},
         0,
         false,
         false},
        // |AB| / 3 = 4714.04 along each side.
        {"a whole side: the ends are the neighbours",
         1,
         10000,
         {{0, 0}, {4714, 0}, {10000, 5285}, {10000, 10000}},
         {{0, 10000}},
         0,
         true,
         true},
        // The control points on the lines to the corner, 2357.02 from A = (0, 5000) and
        // B = (5000, 10000).
        {"past a neighbour",
         1,
         15000,
         {{0, 5000}, {2108, 3945}, {6054, 7891}, {5000, 10000}},
         {{0, 10000}},
         0,
         false,
         false},
        {"the first corner",
         0,
         1000,
         {{0, 1000}, {0, 528}, {528, 0}, {1000, 0}},
         {{10000, 0}, {10000, 10000}, {0, 10000}},
         2,
         false,
         false},
    };
    for (const auto &c : cazuri) {
        SCOPED_TRACE(c.nume);
        auto f = Figura(patrat);
        std::unique_ptr<SRotunjireColt> r(f->RotunjesteColt(f->GetPunct(c.colt), c.r));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Control(*r), c.control);
        EXPECT_EQ(Coordonate(*r->figura), c.pastrat);
        EXPECT_EQ(r->pozitie, c.pozitie);
        EXPECT_EQ(f->listaPuncte->IndexOf(r->puncteControl->Get(0)) >= 0, c.startSursa);
        EXPECT_EQ(f->listaPuncte->IndexOf(r->puncteControl->Get(3)) >= 0, c.sfarsitSursa);
        for (const SPunct *p : *r->figura->listaPuncte) {
            EXPECT_GE(f->listaPuncte->IndexOf(p), 0);
        }
        EXPECT_EQ(Coordonate(*f), patrat);
    }
}

TEST(Tepuse, CornerRoundingRefusals)
{
    auto f = Figura({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    SPunct strain(10000, 0);
    EXPECT_EQ(f->RotunjesteColt(&strain, 1000), nullptr);
    EXPECT_EQ(f->RotunjesteColt(f->GetPunct(1), 0.0009), nullptr);
    EXPECT_EQ(f->RotunjesteColt(f->GetPunct(1), 20000), nullptr);
    std::unique_ptr<SRotunjireColt> aproape(f->RotunjesteColt(f->GetPunct(1), 19999));
    EXPECT_NE(aproape, nullptr);
    // An outline without length.
    auto punct = Figura({{5000, 5000}, {5000, 5000}, {5000, 5000}});
    EXPECT_EQ(punct->RotunjesteColt(punct->GetPunct(0), 1000), nullptr);
    // Both ends on the side opposite the corner, with no point between them: nothing to keep.
    auto triunghi = Figura({{0, 0}, {10000, 0}, {0, 10000}});
    EXPECT_EQ(triunghi->RotunjesteColt(triunghi->GetPunct(0), 12000), nullptr);
}

TEST(Tepuse, RoundingOutlivesOrPrecedesItsSource)
{
    for (bool sursaIntai : {true, false}) {
        auto f = Figura({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
        // One end new, the other a point of the source.
        auto *r = f->RotunjesteColt(f->GetPunct(1), 10000 - 0.0005);
        ASSERT_NE(r, nullptr);
        auto *r2 = f->RotunjesteColt(f->GetPunct(2), 1000);
        ASSERT_NE(r2, nullptr);
        if (sursaIntai) {
            f.reset();
        }
        delete r;
        delete r2;
    }
}

// A star around the origin with a slit cut into the middle of one edge, straight in along the
// inward normal: a rectangle, a V or a tapering slit, `latime` wide at its mouth.
struct Fanta {
    Puncte baza;
    Puncte cuFanta;
};

bool FantaAleatoare(std::mt19937_64 &rng, int latime, int forma, Fanta &rez)
{
    std::uniform_real_distribution<double> unu(0, 1);
    const int n = 5 + static_cast<int>(rng() % 15);
    const double R = 1e6;
    Puncte baza;
    for (int i = 0; i < n; i++) {
        const double u = (i + 0.8 * unu(rng)) * 2 * Pi / n;
        const double raza = R * (0.5 + 0.5 * unu(rng));
        baza.emplace_back(static_cast<int>(raza * std::cos(u)),
                          static_cast<int>(raza * std::sin(u)));
    }
    const size_t e = rng() % static_cast<size_t>(n);
    const Pct a = baza[e], b = baza[(e + 1) % n];
    const double dx = b.first - a.first, dy = b.second - a.second, l = std::hypot(dx, dy);
    const double ux = dx / l, uy = dy / l, nx = -uy, ny = ux;
    const double mx = (a.first + b.first) / 2.0, my = (a.second + b.second) / 2.0;
    const double adancime = l * (0.05 + 0.25 * unu(rng));
    auto p = [&](double de, double spre) {
        return Pct{static_cast<int>(std::lround(mx + ux * de + nx * spre)),
                   static_cast<int>(std::lround(my + uy * de + ny * spre))};
    };
    const double w = latime / 2.0;
    Puncte fanta;
    if (forma == 0) {
        fanta = {p(-w, 0), p(-w, adancime), p(w, adancime), p(w, 0)};
    } else if (forma == 1) {
        fanta = {p(-w, 0), p(0, adancime), p(w, 0)};
    } else {
        fanta = {p(-w, 0), p(-w / 2, adancime), p(w / 2, adancime), p(w, 0)};
    }
    Puncte cu(baza.begin(), baza.begin() + static_cast<long>(e) + 1);
    cu.insert(cu.end(), fanta.begin(), fanta.end());
    cu.insert(cu.end(), baza.begin() + static_cast<long>(e) + 1, baza.end());
    if (!Simplu(cu) || !reference::Antiorar(Inel(cu))) {
        return false;
    }
    // Nothing else of the outline within reach of the gap.
    for (size_t i = 0; i < cu.size(); i++) {
        for (size_t k = 0; k < baza.size(); k++) {
            if (k == e) {
                continue;
            }
            const Pct &c = baza[k], &d = baza[(k + 1) % baza.size()];
            if (cu[i] == c || cu[i] == d) {
                continue;
            }
            if (reference::DistantaLaSegment(cu[i].first, cu[i].second, c.first, c.second, d.first,
                                             d.second) < 100000) {
                return false;
            }
        }
    }
    rez = {baza, cu};
    return true;
}

TEST(Tepuse, SlitsNarrowerThanTheGapAreClosed)
{
    std::mt19937_64 rng(7117);
    int verificate = 0;
    for (int caz = 0; caz < 300; caz++) {
        const int latime = 20 + static_cast<int>(rng() % 3000);
        const int forma = caz % 3;
        Fanta f;
        if (!FantaAleatoare(rng, latime, forma, f)) {
            continue;
        }
        verificate++;
        SCOPED_TRACE("case " + std::to_string(caz) + " shape " + std::to_string(forma));
        const double gap = latime * (1.05 + unu01(rng));
        auto fig = Figura(f.cuFanta);
        fig->CurataTepuse(gap);
        const Puncte dupa = Coordonate(*fig);
        const double perimetru = reference::Perimetru(Inel(f.baza));
        EXPECT_NEAR(std::fabs(static_cast<double>(DubluArie(dupa))) / 2,
                    reference::Aria(Inel(f.baza)), perimetru * 0.01);
        EXPECT_LE(dupa.size(), f.baza.size() + 2);

        if (forma == 0) {
            // A rectangular slit wider than the gap is left as it is.
            auto lata = Figura(f.cuFanta);
            lata->CurataTepuse(latime / (1.05 + unu01(rng)));
            EXPECT_EQ(Coordonate(*lata), f.cuFanta);
        }
    }
    EXPECT_GT(verificate, 100);
}

} // namespace
