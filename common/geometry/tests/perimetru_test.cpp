#include "SFigura.h"
#include "figuri_test_util.h"
#include "platform_paths.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace
{

// The score figure's simplification logs to a program folder of the test's own.
class Perimetru : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        platform::SetProgramPathForTests(dir.path().toStdString() + "/Tesmor");
    }
    void TearDown() override
    {
        platform::SetProgramPathForTests("");
    }
    QTemporaryDir dir;
};

// Every point of the source carries the distance of the edge that starts at it.
std::unique_ptr<SFigura> FiguraCuDistante(const Puncte &puncte, const std::vector<int> &distante)
{
    auto f = std::make_unique<SFigura>();
    for (size_t i = 0; i < puncte.size(); i++) {
        auto *p = new SPunct(puncte[i].first, puncte[i].second);
        p->distanta = distante[i % distante.size()];
        f->listaPuncte->Add(p);
    }
    f->ConstruiesteSegmente(true);
    return f;
}

std::unique_ptr<SFigura> Creste(SFigura *sursa, SInfoDistantaPiese info, bool repara)
{
    auto g = std::make_unique<SFigura>();
    g->InitPerimetru2(sursa, info, nullptr, repara);
    return g;
}

TEST_F(Perimetru, ScoreFigureExamples)
{
    auto dreptunghi = Figura({{0, 0}, {10000, 0}, {10000, 5000}, {0, 5000}});
    for (bool caleaDreptunghiului : {true, false}) {
        SCOPED_TRACE(caleaDreptunghiului ? "rectangle path" : "growth path");
        ASSERT_EQ(dreptunghi->ConstruiesteFiguraScor(caleaDreptunghiului), 1);
        const SFigura *s = dreptunghi->figuraScor;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetNrPuncte(), 4);
        EXPECT_EQ(s->coltMinim->x, -40000);
        EXPECT_EQ(s->coltMinim->y, -40000);
        EXPECT_EQ(s->coltMaxim->x, 50000);
        EXPECT_EQ(s->coltMaxim->y, 45000);
        EXPECT_TRUE(reference::Antiorar(Inel(Coordonate(*s))));
        // The edge data is current.
        EXPECT_EQ(s->GetPunct(0)->minX, std::min(s->GetPunct(0)->x, s->GetPunct(1)->x));
    }
    // Only the growth path measures the score figure against the piece.
    EXPECT_EQ(dreptunghi->figuraScor->decalajeFiguraInsotitoare[0], -40000);
    EXPECT_EQ(dreptunghi->figuraScor->decalajeFiguraInsotitoare[3], 40000);

    auto punct = Figura({{700, -300}, {700, -300}, {700, -300}});
    ASSERT_EQ(punct->ConstruiesteFiguraScor(false), 1);
    EXPECT_EQ(Coordonate(*punct->figuraScor),
              (Puncte{{-39300, -40300}, {40700, -40300}, {40700, 39700}, {-39300, 39700}}));

    SFigura gol;
    EXPECT_EQ(gol.ConstruiesteFiguraScor(false), 0);
    EXPECT_EQ(gol.figuraScor, nullptr);
    EXPECT_FALSE(gol.ConstruiesteFiguraSimpla(true));
    EXPECT_EQ(gol.figuraSimpla, nullptr);
}

TEST_F(Perimetru, FixedDistanceExamples)
{
    const Puncte dreptunghi = {{0, 0}, {10000, 0}, {10000, 5000}, {0, 5000}};
    struct Caz {
        const char *nume;
        SInfoDistantaPiese info;
        Puncte asteptat;
        int decalaje[4];
    };
    const Caz cazuri[] = {
        {"all zero: a point-by-point copy",
         SInfoDistantaPiese(0, 0, 0, 0),
         dreptunghi,
         {0, 0, 0, 0}},
        // The horizontal edges stay; the moved sides' ends are joined across them.
        {"horizontal only",
         SInfoDistantaPiese(1000, 2000, 0, 0),
         {{-1000, 0}, {12000, 0}, {12000, 5000}, {-1000, 5000}},
         {1000, 0, 2000, 0}},
        {"vertical only",
         SInfoDistantaPiese(0, 0, 300, 400),
         {{0, -300}, {10000, -300}, {10000, 5400}, {0, 5400}},
         {0, 300, 0, 400}},
        {"both",
         SInfoDistantaPiese(1000, 2000, 300, 400),
         {{-1000, -300}, {12000, -300}, {12000, 5400}, {-1000, 5400}},
         {1000, 300, 2000, 400}},
    };
    for (const Caz &c : cazuri) {
        SCOPED_TRACE(c.nume);
        auto sursa = Figura(dreptunghi);
        sursa->punctReferinta->x = 17;
        // A figure that has points gets them replaced.
        auto g = Figura({{5, 5}, {6, 5}, {6, 6}});
        SInfoDistantaPiese info = c.info;
        g->InitPerimetru2(sursa.get(), info, nullptr, false);
        EXPECT_EQ(CaInceputul(c.asteptat, Coordonate(*g)), c.asteptat);
        ASSERT_NE(g->figuraInsotitoare, nullptr);
        EXPECT_EQ(Coordonate(*g->figuraInsotitoare), dreptunghi);
        EXPECT_EQ(g->punctReferinta->x, 17);
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(g->decalajeFiguraInsotitoare[k], c.decalaje[k]) << k;
        }
    }
}

// The repair keeps each edge's distance: every edge takes the one of the grown edge nearest its
// middle.
TEST_F(Perimetru, RepairKeepsTheEdgeDistances)
{
    // A notch 600 wide closes when the sides grow by 1000 along x; the repair drops the loop.
    auto sursa = FiguraCuDistante({{0, 0},
                                   {10000, 0},
                                   {10000, 8000},
                                   {5300, 8000},
                                   {5300, 2000},
                                   {4700, 2000},
                                   {4700, 8000},
                                   {0, 8000}},
                                  {1, 2, 3, 4, 5, 6, 7, 8});
    auto g = Creste(sursa.get(), SInfoDistantaPiese(1000, 1000, 100, 100), true);
    const Puncte asteptat = {{-1000, -100}, {11000, -100}, {11000, 8100},
                             {5700, 8100},  {4300, 8100},  {-1000, 8100}};
    const Puncte toate = Coordonate(*g);
    ASSERT_EQ(CaInceputul(asteptat, toate), asteptat) << ::testing::PrintToString(toate);
    const int start =
        static_cast<int>(std::find(toate.begin(), toate.end(), asteptat[0]) - toate.begin());
    // The short edge over the closed notch lies as near one grown edge as another.
    const int distante[] = {1, 2, 3, -1, 7, 8};
    for (int k = 0; k < 6; k++) {
        if (distante[k] >= 0) {
            EXPECT_EQ(g->GetPunct((start + k) % 6)->distanta, distante[k]) << k;
        }
    }
}

// Growth by 1000 at every edge; the count is the sum of the corners' points.
TEST_F(Perimetru, EdgeByEdgeCorners)
{
    struct Caz {
        const char *nume;
        Puncte puncte;
        size_t asteptat;
    };
    const Caz cazuri[] = {
        // One mitre point per convex right angle.
        {"square", {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}, 4},
        // The point on the straight gives one point.
        {"square with a point on an edge",
         {{0, 0}, {5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}},
         5},
        // Two acute corners of three points each and a right angle.
        {"right triangle", {{0, 0}, {10000, 0}, {0, 10000}}, 7},
        // Five convex right angles and a reflex corner of two points.
        {"L", {{0, 0}, {10000, 0}, {10000, 5000}, {5000, 5000}, {5000, 10000}, {0, 10000}}, 7},
    };
    for (const Caz &c : cazuri) {
        SCOPED_TRACE(c.nume);
        auto sursa = FiguraCuDistante(c.puncte, {1000});
        SInfoDistantaPiese info;
        info.mod = 0;
        auto g = Creste(sursa.get(), info, false);
        EXPECT_EQ(static_cast<size_t>(g->GetNrPuncte()), c.asteptat);
        EXPECT_EQ(g->infoDistanta.mod, 0);
        EXPECT_FALSE(g->infoDistanta.inchidere);
        EXPECT_EQ(g->infoDistanta.distanteMuchii, std::vector<int32_t>(c.puncte.size(), 1000));
    }

    auto patrat = FiguraCuDistante({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}, {1000});
    SInfoDistantaPiese info;
    info.mod = 2;
    EXPECT_EQ(Coordonate(*Creste(patrat.get(), info, false)),
              (Puncte{{-1000, -1000}, {11000, -1000}, {11000, 11000}, {-1000, 11000}}));
    // An edge of distance 0 stays where it is; its neighbours' moved ends join it.
    auto laturaFixa =
        FiguraCuDistante({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}, {0, 1000, 1000, 1000});
    EXPECT_EQ(Coordonate(*Creste(laturaFixa.get(), info, false)),
              (Puncte{{-1000, 0}, {0, 0}, {10000, 0}, {11000, 0}, {11000, 11000}, {-1000, 11000}}));
}

// The outline of the source grown by the rectangle [-h1, h2] x [-v1, v2], from Boost: the source
// moved to the rectangle's lower-left corner, united with every edge swept over the rectangle.
double AriaCrescutaReferinta(const Puncte &p, int h1, int h2, int v1, int v2)
{
    std::vector<reference::Inel> inele;
    reference::Inel mutat;
    for (const auto &q : p) {
        mutat.emplace_back(static_cast<double>(q.first) - h1, static_cast<double>(q.second) - v1);
    }
    inele.push_back(mutat);
    for (size_t i = 0; i < p.size(); i++) {
        reference::Inel colturi;
        for (const auto &q : {p[i], p[(i + 1) % p.size()]}) {
            for (double dx : {-static_cast<double>(h1), static_cast<double>(h2)}) {
                for (double dy : {-static_cast<double>(v1), static_cast<double>(v2)}) {
                    colturi.emplace_back(q.first + dx, q.second + dy);
                }
            }
        }
        inele.push_back(reference::InfasuratoareConvexa(colturi));
    }
    return reference::AriaExterioaraReuniune(inele);
}

TEST_F(Perimetru, FixedDistanceGrowthIsTheSweptOutline)
{
    const unsigned seed = 71160;
    std::mt19937_64 rng(seed);
    for (int caz = 0; caz < 60; caz++) {
        const Puncte p = ContureAleator(rng);
        if (!Simplu(p)) {
            continue;
        }
        double marime = 0;
        for (const auto &q : p) {
            marime = std::max({marime, std::fabs(static_cast<double>(q.first)),
                               std::fabs(static_cast<double>(q.second))});
        }
        std::uniform_int_distribution<int> distanta(0, static_cast<int>(marime * 0.3));
        const int h1 = distanta(rng), h2 = distanta(rng), v1 = distanta(rng), v2 = distanta(rng);
        auto sursa = Figura(p);
        auto g = Creste(sursa.get(), SInfoDistantaPiese(h1, h2, v1, v2), true);
        const reference::Inel r = Inel(Coordonate(*g));
        EXPECT_NEAR(reference::Aria(r), AriaCrescutaReferinta(p, h1, h2, v1, v2),
                    reference::Perimetru(r) * 1)
            << "seed " << seed << " case " << caz << " distances " << h1 << " " << h2 << " " << v1
            << " " << v2;
    }
}

TEST_F(Perimetru, EdgeByEdgeGrowthOfConvexOutlinesKeepsItsDistance)
{
    const unsigned seed = 71161;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unu(0, 1);
    for (int caz = 0; caz < 100; caz++) {
        const int n = std::uniform_int_distribution<int>(3, 30)(rng);
        const double raza = 1e3 + unu(rng) * 1e7;
        reference::Inel nori;
        for (int i = 0; i < n; i++) {
            const double u = 2 * Pi * unu(rng);
            nori.emplace_back(std::round(raza * std::cos(u)), std::round(raza * 0.6 * std::sin(u)));
        }
        const reference::Inel convex = reference::InfasuratoareConvexa(nori);
        if (convex.size() < 3) {
            continue;
        }
        Puncte p;
        for (const auto &q : convex) {
            p.emplace_back(static_cast<int>(q.first), static_cast<int>(q.second));
        }
        std::vector<int> distante;
        int d = 1 << 30;
        for (size_t i = 0; i < p.size(); i++) {
            distante.push_back(std::uniform_int_distribution<int>(1000, 100000)(rng));
            d = std::min(d, distante.back());
        }
        auto sursa = FiguraCuDistante(p, distante);
        SInfoDistantaPiese info;
        info.mod = 0;
        auto g = Creste(sursa.get(), info, false);
        for (const SPunct *q : *g->listaPuncte) {
            EXPECT_GE(reference::DistantaLaPoligon(convex, q->x, q->y), d - 2)
                << "seed " << seed << " case " << caz << " point " << q->x << " " << q->y;
        }
    }
}

TEST_F(Perimetru, ScoreFigureContainsItsPiece)
{
    const unsigned seed = 71162;
    std::mt19937_64 rng(seed);
    int verificate = 0;
    for (int caz = 0; caz < 80; caz++) {
        const Puncte p = ContureAleator(rng);
        if (!Simplu(p)) {
            continue;
        }
        auto piesa = Figura(p);
        ASSERT_EQ(piesa->ConstruiesteFiguraScor(false), 1);
        const reference::Inel scor = Inel(Coordonate(*piesa->figuraScor));
        const reference::Inel inel = Inel(p);
        EXPECT_TRUE(reference::Inauntru(scor, p[0].first, p[0].second))
            << "seed " << seed << " case " << caz;
        EXPECT_GE(reference::DistantaIntreContururi(scor, inel), 34000)
            << "seed " << seed << " case " << caz;
        verificate++;
    }
    EXPECT_GT(verificate, 40);
}

// The score figure of the piece with the points `puncte` is simple and holds the outline
// `contur` (the piece's own, without points that do not change it; it may run out and back along
// a notch) with a margin of at least 34 units: the 40 of the growth less the convex tolerance of
// the simplification, with room.
void ExpectScoreFigureHolds(const Puncte &puncte, const Puncte &contur, const std::string &caz)
{
    auto piesa = Figura(puncte);
    ASSERT_EQ(piesa->ConstruiesteFiguraScor(false), 1);
    const Puncte scor = Coordonate(*piesa->figuraScor);
    ASSERT_TRUE(Simplu(scor)) << caz;
    const reference::Inel inel = Inel(contur);
    if (Simplu(contur)) {
        EXPECT_TRUE(reference::Contine(Inel(scor), inel)) << caz;
    }
    for (const auto &[x, y] : contur) {
        EXPECT_TRUE(reference::Inauntru(Inel(scor), x, y)) << caz << " vertex " << x << " " << y;
    }
    EXPECT_GE(reference::DistantaIntreContururi(Inel(scor), inel), 34000) << caz;
}

// Irregular pieces with narrow inlets and spikes: the grown outline's simplification must not
// leave two chords crossing over an inlet, as the crossing searches and the intersection area
// take simple outlines; the piece stays inside with its margin less the convex tolerance.
TEST_F(Perimetru, IrregularScoreFiguresAreSimpleAndHoldTheirPiece)
{
    const unsigned seed = 71163;
    std::mt19937_64 rng(seed);
    for (int caz = 0; caz < 400; caz++) {
        const int scara = std::uniform_int_distribution<int>(150000, 3000000)(rng);
        const Puncte p = ConturNeregulat(rng, scara);
        ExpectScoreFigureHolds(p, p, "seed " + std::to_string(seed) + " case " + std::to_string(caz));
    }
}

// A star of 8 to 30 points, 50 to 300 units across: a piece a score figure's margin of 40 units
// is large against.
Puncte Stea(std::mt19937_64 &rng)
{
    const int n = std::uniform_int_distribution<int>(8, 30)(rng);
    const double raza = std::uniform_real_distribution<double>(50000, 300000)(rng);
    Puncte r;
    for (int i = 0; i < n; i++) {
        const double u = (i + std::uniform_real_distribution<double>(0, 0.9)(rng)) * 2 * Pi / n;
        const double d = raza * std::uniform_real_distribution<double>(0.3, 1)(rng);
        r.emplace_back(static_cast<int>(d * std::cos(u)), static_cast<int>(d * std::sin(u)));
    }
    return r;
}

// A piece that writes a point twice in a row, or has points in the middle of its edges, has
// the same score figure as without them: simple, holding the piece with its margin. The
// repeated point's edge has no length and no direction to be moved by.
TEST_F(Perimetru, RepeatedAndMidpointsLeaveTheScoreFigureWhole)
{
    const unsigned seed = 71164;
    std::mt19937_64 rng(seed);
    int verificate = 0;
    for (int caz = 0; caz < 300; caz++) {
        const Puncte p = caz % 2 == 0
                             ? Stea(rng)
                             : ConturNeregulat(rng, std::uniform_int_distribution<int>(150000, 3000000)(rng));
        if (!Simplu(p)) {
            continue;
        }
        // Some edges get their middle as a point; one point or more is written twice.
        Puncte cuPuncte;
        for (size_t i = 0; i < p.size(); i++) {
            cuPuncte.push_back(p[i]);
            const auto &q = p[(i + 1) % p.size()];
            if (rng() % 4 == 0) {
                cuPuncte.emplace_back(static_cast<int>((static_cast<int64_t>(p[i].first) + q.first) / 2),
                                      static_cast<int>((static_cast<int64_t>(p[i].second) + q.second) / 2));
            }
        }
        const int repetate = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < repetate; k++) {
            const size_t i = rng() % cuPuncte.size();
            cuPuncte.insert(cuPuncte.begin() + static_cast<std::ptrdiff_t>(i), cuPuncte[i]);
        }
        ExpectScoreFigureHolds(cuPuncte, p, "seed " + std::to_string(seed) + " case " + std::to_string(caz));
        verificate++;
    }
    EXPECT_GT(verificate, 150);
}

// A notch drawn out and back along one line has no width for the growth to move its two edges
// apart: the grown outline still goes round its tip. A piece whose vertex comes within a fraction
// of a step of another edge grows into loops that meet across that neck; the figure keeps them
// all, not the largest alone.
TEST_F(Perimetru, ScoreFigureHoldsNotchesAndNarrowNecks)
{
    auto crestat = [](int s) {
        return Puncte{{0, 0}, {s, 0}, {s, s / 2}, {s + s / 5, s / 2}, {s, s / 2}, {s, s}, {0, s}};
    };
    const struct {
        const char *nume;
        Puncte piesa;
    } cazuri[] = {
        {"notch of 20 units", crestat(100000)},
        {"notch of 80 units, longer than the growth", crestat(400000)},
        {"star with a vertex 0.075 steps from an edge",
         {{17959, 43898}, {-13351, 105050}, {-10679, 81603}, {-17945, 81519}, {-44780, 46002},
          {-38514, -24689}, {16871, -50982}, {16952, -34330}, {-14219, 81562}, {77059, -36924},
          {102670, -31852}}},
    };
    for (const auto &c : cazuri) {
        ExpectScoreFigureHolds(c.piesa, c.piesa, c.nume);
    }
}

// Seeded pieces with notches out and back from the middle of some edges (along an axis or aslant,
// outwards or into the piece) and with a vertex pulled to within a few steps of another edge,
// against the brute-force reference: every vertex inside the figure, the figure 34 units or more
// from every edge.
TEST_F(Perimetru, ScoreFigureOfNotchedAndNeckedPieces)
{
    const unsigned seed = 71165;
    std::mt19937_64 rng(seed);
    const Pct directii[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
    int verificate = 0;
    for (int caz = 0; caz < 300; caz++) {
        Puncte p =
            caz % 2 == 0
                ? Stea(rng)
                : ConturNeregulat(rng, std::uniform_int_distribution<int>(150000, 1500000)(rng));
        if (!Simplu(p)) {
            continue;
        }
        p = Antiorar(p);
        if (caz % 3 == 2) {
            // A vertex pulled towards the nearest point of an edge not its own, to 0 to 3 steps.
            const size_t n = p.size(), j = rng() % n;
            const size_t k = (j + 1 + rng() % (n - 2)) % n;
            if (k == j || (k + 1) % n == j) {
                continue;
            }
            const Pct &a = p[k], &b = p[(k + 1) % n];
            const double ux = b.first - a.first, uy = b.second - a.second;
            const double t = std::clamp(
                ((p[j].first - a.first) * ux + (p[j].second - a.second) * uy) / (ux * ux + uy * uy),
                0.05, 0.95);
            const double qx = a.first + t * ux, qy = a.second + t * uy;
            const double lung = std::hypot(p[j].first - qx, p[j].second - qy);
            const double rest = std::uniform_real_distribution<double>(0.1, 3)(rng);
            Puncte tras = p;
            tras[j] = {static_cast<int>(std::lround(qx + (p[j].first - qx) * rest / lung)),
                       static_cast<int>(std::lround(qy + (p[j].second - qy) * rest / lung))};
            if (!Simplu(tras)) {
                continue;
            }
            p = tras;
        }
        Puncte crestat;
        std::vector<std::pair<Pct, Pct>> crestaturi;
        for (size_t i = 0; i < p.size(); i++) {
            crestat.push_back(p[i]);
            if (rng() % 3 != 0) {
                continue;
            }
            const Pct &q = p[(i + 1) % p.size()];
            const Pct m((p[i].first + q.first) / 2, (p[i].second + q.second) / 2);
            const Pct &dir = directii[rng() % 8];
            const int lung = std::uniform_int_distribution<int>(1000, 150000)(rng);
            const Pct varf(m.first + dir.first * lung, m.second + dir.second * lung);
            // The notch meets the piece only where it starts, and no other notch.
            bool liber = m != p[i] && m != q;
            for (size_t k = 0; liber && k < p.size(); k++) {
                liber = k == i || !SeIntalnesc(m, varf, p[k], p[(k + 1) % p.size()]);
            }
            for (const auto &[a, b] : crestaturi) {
                liber = liber && !SeIntalnesc(m, varf, a, b);
            }
            if (liber) {
                crestat.insert(crestat.end(), {m, varf, m});
                crestaturi.emplace_back(m, varf);
            }
        }
        ExpectScoreFigureHolds(crestat, crestat,
                               "seed " + std::to_string(seed) + " case " + std::to_string(caz));
        verificate++;
    }
    EXPECT_GT(verificate, 150);
}

} // namespace
