/*
 * Checks a figure's point, distance and area queries, then measures the overlap of two placed
 * figures, comparing with hand-worked values and with a separate reference implementation. Random
 * cases come from generators with fixed seeds, and the trace messages carry the case number, so a
 * failing case can be found again. The overlap tests share a fixture that must set the program
 * path before a measure runs, and they call the library through one helper, once per search mode.
 * Where crossings get rounded to whole coordinates, the allowed error grows with the number of
 * crossings, which is counted by a separate run of the crossing search.
 */
#include "SFigura.h"
#include "SFiguraIntersectii.h"
#include "figuri_test_util.h"
#include "platform_paths.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace
{

TEST(Interior, SquareExamples)
{
    auto patrat = Figura(Patrat1000);
    // strict is the answer expected with true as the third argument of IsInside, tolerant the one
    // with false. The second is not the wider test: half a unit below the top edge it answers
    // false where the first answers true.
    struct Caz {
        double x, y;
        bool strict, tolerant;
    };
    const Caz cazuri[] = {
        {500, 500, true, true},
        // Within 1 of the top edge.
        {500, 999.5, true, false},
        // On the vertical edge: no crossing is counted when strict.
        {1000, 500, false, false},
        // Outside the box.
        {500, 1000.5, false, false},
    };
    for (const Caz &c : cazuri) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        EXPECT_EQ(patrat->IsInside(c.x, c.y, true), c.strict);
        EXPECT_EQ(patrat->IsInside(c.x, c.y, false), c.tolerant);
    }

    SPunct centru(500, 500);
    EXPECT_FALSE(patrat->EPeContur(&centru));
    EXPECT_TRUE(patrat->PunctInFigura(&centru));
    EXPECT_TRUE(patrat->EInInterior(&centru));
    EXPECT_TRUE(patrat->EsteStrictInInterior(&centru));
    // The centre is 500 from all four sides, and the result is compared exactly.
    EXPECT_EQ(patrat->DistantaMinima(&centru), 500);
    // Walks the four edges with the index wrapping, so i = 3 pairs the last vertex with vertex 0.
    // A vertex or an edge's middle counts as on the outline and at distance 0, and the middle is
    // not strictly inside.
    for (int i = 0; i < 4; i++) {
        const auto &a = Patrat1000[static_cast<size_t>(i)];
        const auto &b = Patrat1000[static_cast<size_t>((i + 1) % 4)];
        SPunct varf(a.first, a.second);
        SPunct mijloc((a.first + b.first) / 2, (a.second + b.second) / 2);
        EXPECT_TRUE(patrat->EPeContur(&varf)) << i;
        EXPECT_TRUE(patrat->EPeContur(&mijloc)) << i;
        EXPECT_TRUE(patrat->PunctInFigura(&varf)) << i;
        EXPECT_FALSE(patrat->EsteStrictInInterior(&mijloc)) << i;
        EXPECT_EQ(patrat->DistantaMinima(&mijloc), 0) << i;
    }
    // Twice the area stays a whole number for integer vertices: here 2 * 1000 * 1000.
    EXPECT_EQ(patrat->DubluAriaExacta(), 2000000);
}

TEST(Interior, DegenerateFigures)
{
    // A figure without points must still answer: nothing is inside or on its outline, its area is
    // 0, and the distance is the largest 32-bit int because there is no edge to measure to.
    SFigura goala;
    SPunct p(0, 0);
    EXPECT_FALSE(goala.IsInside(0, 0, true));
    EXPECT_FALSE(goala.EPeContur(&p));
    EXPECT_EQ(goala.DistantaMinima(&p), 2147483647);
    EXPECT_EQ(goala.DubluAriaExacta(), 0);
    // Building the segments of an empty figure must be harmless too, and the point query after it
    // still answers false.
    goala.ConstruiesteSegmente(true);
    EXPECT_FALSE(goala.PunctInFigura(&p));

    // Twice the area of an outline spanning the coordinates does not fit 64 bits.
    auto mare = Figura({{-2147483647, -2147483647},
                        {2147483647, -2147483647},
                        {2147483647, 2147483647},
                        {-2147483647, 2147483647}});
    // The side is 4294967294, so twice the area is about 3.69e19 against an int64_t limit of about
    // 9.22e18. The result has to stop at the limit, not wrap round to a wrong or negative value.
    EXPECT_EQ(mare->DubluAriaExacta(), std::numeric_limits<int64_t>::max());
    // Base 4000000000 times height 2000000001 is about 8.0e18, close under the limit, so this one
    // must come out exact and not clamped.
    auto triunghi = Figura({{-2000000000, -2000000000}, {2000000000, -2000000000}, {0, 1}});
    EXPECT_EQ(triunghi->DubluAriaExacta(), int64_t{4000000000} * 2000000001);

    // An open chain has one segment too few.
    auto lant = Figura(Patrat1000);
    lant->ConstruiesteSegmente(false);
    SPunct afara(2000, 2000);
    // The distance query must report the short segment list by throwing, not return a distance to
    // the edges that are there.
    EXPECT_THROW(lant->DistantaMinima(&afara), platform::EListError);
}

// A random point near the outline: on a random edge, moved by up to `abatere` on each axis.
std::pair<int, int> LangaContur(std::mt19937_64 &rng, const Puncte &p, int abatere)
{
    // The outline must not be empty, since its size is the divisor here and for the wrapped end of
    // the edge.
    const size_t i = rng() % p.size();
    const auto &a = p[i], &b = p[(i + 1) % p.size()];
    const double t = std::uniform_real_distribution<double>(0, 1)(rng);
    std::uniform_int_distribution<int> d(-abatere, abatere);
    // One end is widened to double before the subtraction, because the difference of two far-apart
    // int coordinates can overflow. For the edge (0, 0) to (1000, 0) with t = 0.25 and offsets 2
    // and -3 the point is (252, -3).
    return {
        static_cast<int>(std::lround(a.first + t * (static_cast<double>(b.first) - a.first))) +
            d(rng),
        static_cast<int>(std::lround(a.second + t * (static_cast<double>(b.second) - a.second))) +
            d(rng)};
}

TEST(Interior, PointTestsMatchReferenceOnRandomOutlines)
{
    std::mt19937_64 rng(109);
    // Count the points that reached the inside checks and the outline checks, so that the test
    // cannot pass by skipping nearly everything.
    int verificate = 0, aproape = 0;
    for (int caz = 0; caz < 150; caz++) {
        const Puncte p = ContureAleator(rng);
        // Self-crossing outlines are passed over, since inside and outside are compared here for
        // simple ones.
        if (!Simplu(p)) {
            continue;
        }
        auto f = Figura(p);
        const reference::Inel inel = Inel(p);
        const int x0 = f->coltMinim->x, x1 = f->coltMaxim->x;
        const int y0 = f->coltMinim->y, y1 = f->coltMaxim->y;
        // k % 4 picks the kind of point, 20 of each per outline: 0 is anywhere in the box, 1
        // shares its x with a vertex, 2 is within 3 of an edge point on each axis, 3 within 1000.
        for (int k = 0; k < 80; k++) {
            std::pair<int, int> q;
            if (k % 4 == 0) {
                q = {std::uniform_int_distribution<int>(x0, x1)(rng),
                     std::uniform_int_distribution<int>(y0, y1)(rng)};
            } else if (k % 4 == 1) {
                // The ray runs through a vertex, and along the vertical ends of the garment-like
                // outlines.
                q = {p[rng() % p.size()].first, std::uniform_int_distribution<int>(y0, y1)(rng)};
            } else {
                q = LangaContur(rng, p, k % 4 == 2 ? 3 : 1000);
            }
            SPunct punct(q.first, q.second);
            const double d = reference::DistantaLaContur(inel, q.first, q.second);
            SCOPED_TRACE(testing::Message() << "case " << caz << " point (" << q.first << ", "
                                            << q.second << ") at " << d);
            // Further than 2 from the outline the four inside tests must agree with the reference.
            // Nearer than that they may differ from one another, as the square examples show.
            if (d > 2) {
                const bool inauntru = reference::Inauntru(inel, q.first, q.second);
                EXPECT_EQ(f->IsInside(q.first, q.second, true), inauntru);
                EXPECT_EQ(f->IsInside(q.first, q.second, false), inauntru);
                EXPECT_EQ(f->EsteStrictInInterior(&punct), inauntru);
                EXPECT_EQ(f->PunctInFigura(&punct), inauntru);
                verificate++;
            }
            // Up to 0.9 the point must count as on the outline and beyond 1.5 it must not. Between
            // the two either answer is accepted, which leaves room for rounding.
            if (d <= 0.9) {
                EXPECT_TRUE(f->EPeContur(&punct));
                aproape++;
            } else if (d > 1.5) {
                EXPECT_FALSE(f->EPeContur(&punct));
            }
            // The distance is checked for all the points, near or far, with an allowance of 3
            // units.
            EXPECT_NEAR(f->DistantaMinima(&punct), d, 3);
        }
    }
    EXPECT_GT(verificate, 2000);
    EXPECT_GT(aproape, 100);
}

// ArieIntersectii may log, in the program folder: a folder of the test's own.
class Suprapunere : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no measure logs into a folder
        // that was not created.
        ASSERT_TRUE(dir.isValid());
        platform::SetProgramPathForTests(dir.path().toStdString() + "/Tesmor");
    }
    void TearDown() override
    {
        // Runs while dir still exists, so the path set in SetUp does not outlive the folder, which
        // is removed when dir is destroyed.
        platform::SetProgramPathForTests("");
    }
    // The framework builds a new fixture object for each test, so each test gets a fresh folder.
    QTemporaryDir dir;
};

// The values of the rapid flag: false for the exact search, true for the fast one. The tests hold
// both to the same expected measures and tolerances.
const bool Cautari[] = {false, true};

double Masura(SFigura &a, SFigura &b, int ax, int ay, int bx, int by, bool perimetru, bool rapid)
{
    // perimetru chooses what is returned: the perimeter of the overlap when true, its area when
    // false. The figures stay where they were built, and the two offsets place them.
    return a.ArieIntersectii(&b, ax, ay, bx, by, STipScorGeometrico{perimetru, rapid});
}

TEST_F(Suprapunere, Examples)
{
    // A 10000-square and a larger one with a notch cut down into it from the top: every crossing
    // of the square lies on its top edge, which it starts with.
    const Puncte patratSus = {{10000, 10000}, {0, 10000}, {0, 0}, {10000, 0}};
    // The notch is 2000 wide and starts at y = 5000, so it takes 2000 * 5000 = 10000000 from the
    // square's 100000000. The perimeter loses 2000 of the top edge and gains 5000 + 2000 + 5000,
    // giving 50000.
    const Puncte crestat = {{-5000, -5000}, {15000, -5000}, {15000, 15000}, {6000, 15000},
                            {6000, 5000},   {4000, 5000},   {4000, 15000},  {-5000, 15000}};
    // A thin C-shaped band around a larger square, touching nothing: the centre of the band's box
    // lies inside the square.
    const Puncte banda = {{-200, -200}, {1200, -200}, {1200, -100}, {-100, -100},
                          {-100, 1100}, {1200, 1100}, {1200, 1200}, {-200, 1200}};
    // One placed pair: each outline is followed by its offset, then come the area and the
    // perimeter expected for the overlap.
    struct Caz {
        const char *nume;
        Puncte a;
        int ax, ay;
        Puncte b;
        int bx, by;
        double arie, perimetru;
    };
    const Puncte mic = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Puncte mare = {{0, 0}, {4000, 0}, {4000, 5000}, {0, 5000}};
    // inalt stands at the origin and lat is raised by 2000, so they share the left side from y =
    // 2000 to 4000. The overlap is 2000 by 2000: area 4000000, perimeter 8000.
    const Puncte inalt = {{0, 0}, {2000, 0}, {2000, 4000}, {0, 4000}};
    const Puncte lat = {{0, 0}, {4000, 0}, {4000, 3000}, {0, 3000}};
    // Has the exact width of the notch in crestat and stands on its floor, so three of its edges
    // lie on the other outline while the overlap is empty.
    const Puncte dop = {{4000, 5000}, {6000, 5000}, {6000, 15000}, {4000, 15000}};
    // Touches the notch with its corners: the first on the floor at (5000, 5000), the others on
    // the two walls at y = 8000.
    const Puncte pana = {{5000, 5000}, {6000, 8000}, {4000, 8000}};
    // A narrow spike whose tip, its first vertex, reaches 1 into the square: a sliver of a
    // millionth of a unit, bounded by two sides of 1 and the tip's width.
    const Puncte tepus = {{500, 999}, {501, 1000999}, {499, 1000999}};
    const Caz cazuri[] = {
        {"squares offset by half a side", Patrat1000, 0, 0, Patrat1000, 500, 500, 250000, 2000},
        {"small square inside", Patrat1000, 0, 0, mic, 300, 400, 10000, 400},
        {"small square beside", Patrat1000, 0, 0, mic, 3000, 400, 0, 0},
        {"C band around a larger square", Patrat1000, 0, 0, banda, 0, 0, 0, 0},
        {"crossings on one edge only", patratSus, 0, 0, crestat, 0, 0, 90000000, 50000},
        {"the same figure in the same place", Patrat1000, 7, 7, Patrat1000, 7, 7, 1000000, 4000},
        {"side by side", Patrat1000, 0, 0, Patrat1000, 1000, 0, 0, 0},
        {"inside, sharing an edge", Patrat1000, 0, 0, mare, -3000, -2000, 1000000, 4000},
        {"across, sharing part of a side", inalt, 0, 0, lat, 0, 2000, 4000000, 8000},
        {"only the tip inside", Patrat1000, 0, 0, tepus, 0, 0, 0, 2.000002},
        {"a piece that fills the notch", dop, 0, 0, crestat, 0, 0, 0, 0},
        {"a triangle wedged in the notch by its corners", pana, 0, 0, crestat, 0, 0, 0, 0},
    };
    for (const Caz &c : cazuri) {
        for (bool rapid : Cautari) {
            // The overlap does not depend on which figure is asked, so each row is also run with
            // outlines and offsets exchanged together.
            for (bool inversat : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.nume << (rapid ? ", fast" : ", exact")
                                                << (inversat ? ", swapped" : ""));
                // Built anew for each combination, so that one search mode or order cannot affect
                // the next. The area and then the perimeter are measured on the same pair.
                auto a = Figura(inversat ? c.b : c.a);
                auto b = Figura(inversat ? c.a : c.b);
                const int ax = inversat ? c.bx : c.ax, ay = inversat ? c.by : c.ay;
                const int bx = inversat ? c.ax : c.bx, by = inversat ? c.ay : c.by;
                EXPECT_NEAR(Masura(*a, *b, ax, ay, bx, by, false, rapid), c.arie, 1e-3);
                EXPECT_NEAR(Masura(*a, *b, ax, ay, bx, by, true, rapid), c.perimetru, 1e-6);
            }
        }
    }
}

int NumarCruci(const SFigura &a, const SFigura &b, int ax, int ay, int bx, int by)
{
    TLista<SIntersectieFiguri> lista;
    CautaIntersectii(&a, &b, ax, ay, bx, by, &lista);
    // The search allocates the records and the caller has to free them. The list holds plain
    // pointers, so its count can still be read afterwards.
    for (const SIntersectieFiguri *r : lista) {
        delete r;
    }
    return lista.Count();
}

TEST_F(Suprapunere, MatchesReferenceOnRandomPairs)
{
    std::mt19937_64 rng(1109);
    int cuCruci = 0, faraCruci = 0;
    for (int caz = 0; caz < 200; caz++) {
        const Puncte pa = Antiorar(ContureAleator(rng));
        const Puncte pb = Antiorar(ContureAleator(rng));
        if (!Simplu(pa) || !Simplu(pb)) {
            continue;
        }
        auto a = Figura(pa);
        auto b = Figura(pb);
        // Placements that keep every coordinate in range and bring the figures near each other.
        auto loc = [&](const SFigura &f) {
            const int64_t w = f.coltMaxim->x - f.coltMinim->x, h = f.coltMaxim->y - f.coltMinim->y;
            // The draw is halved once more, so an offset is at most a quarter of the box: a width
            // of 1000 draws from -500 to 500 and gives -250 to 250.
            return std::pair<int, int>(
                static_cast<int>(std::uniform_int_distribution<int64_t>(-w / 2, w / 2)(rng) / 2),
                static_cast<int>(std::uniform_int_distribution<int64_t>(-h / 2, h / 2)(rng) / 2));
        };
        const auto [ax, ay] = loc(*a);
        const auto [bx, by] = loc(*a);
        const int cruci = NumarCruci(*a, *b, ax, ay, bx, by);
        (cruci > 0 ? cuCruci : faraCruci)++;
        // The reference takes outlines that are already moved, while the library gets the unmoved
        // figures and the offsets.
        const reference::Inel ia = Inel(Mutat(pa, ax, ay)), ib = Inel(Mutat(pb, bx, by));
        const double arie = reference::AriaIntersectiei(ia, ib);
        const double perimetru = reference::PerimetrulIntersectiei(ia, ib);
        // Moving a crossing to a whole point tilts the edges that meet there, which can change the
        // area by about the length of an edge. The longest edge of the pair is therefore the area
        // allowance per crossing.
        const double muchie = std::max(CeaMaiLungaMuchie(pa), CeaMaiLungaMuchie(pb));
        for (bool rapid : Cautari) {
            SCOPED_TRACE(testing::Message() << "case " << caz << (rapid ? " fast" : " exact")
                                            << ", " << cruci << " crossings");
            // With 4 crossings and a longest edge of 1000 the area may be off by 4000. With no
            // crossing just the relative part remains, so nested or separate figures must match
            // almost exactly.
            EXPECT_NEAR(Masura(*a, *b, ax, ay, bx, by, false, rapid), arie,
                        cruci * muchie + arie * 1e-9);
            // A crossing that shifts by less than a unit changes the perimeter by a unit or two,
            // whatever the length of the edges.
            EXPECT_NEAR(Masura(*a, *b, ax, ay, bx, by, true, rapid), perimetru,
                        2.0 * cruci + perimetru * 1e-9);
        }
    }
    // Both situations have to occur often enough: outlines that cross, and pairs that are nested
    // or apart, where there is no crossing to start from.
    EXPECT_GT(cuCruci, 100);
    EXPECT_GT(faraCruci, 10);
}

// A vertex of a triangle poking through an edge of another, or stopping short of it, by a unit or
// two: its two crossings of the edge lie so close that their rounded points can come in the wrong
// order along it.
TEST_F(Suprapunere, VertexJustThroughAnEdge)
{
    std::mt19937_64 rng(4109);
    std::uniform_int_distribution<int> c(-100000, 100000), abatere(-2, 2);
    int verificate = 0;
    for (int caz = 0; caz < 4000; caz++) {
        const int px = c(rng), py = c(rng), qx = c(rng), qy = c(rng);
        // The third vertex is the middle of the base moved by the base turned a quarter, so the
        // triangle is as high as its base is long. From (0, 0) and (100, 0) it is (50, 100).
        const Puncte pa =
            Antiorar({{px, py}, {qx, qy}, {(px + qx) / 2 - (qy - py), (py + qy) / 2 + (qx - px)}});
        // Keeps the touching vertex away from the ends of the base, so that it meets the edge
        // itself and not a corner.
        const double t = std::uniform_real_distribution<double>(0.2, 0.8)(rng);
        const int vx = static_cast<int>(std::lround(px + t * (qx - px))) + abatere(rng);
        const int vy = static_cast<int>(std::lround(py + t * (qy - py))) + abatere(rng);
        // The other two vertices lie within 10000 of the first on each axis, in a random
        // direction, so the vertex comes at the edge from either side.
        const Puncte pb = Antiorar(
            {{vx, vy}, {vx + c(rng) / 10, vy + c(rng) / 10}, {vx + c(rng) / 10, vy + c(rng) / 10}});
        if (!Simplu(pa) || !Simplu(pb)) {
            continue;
        }
        verificate++;
        auto a = Figura(pa);
        auto b = Figura(pb);
        const double arie = reference::AriaIntersectiei(Inel(pa), Inel(pb));
        const double muchie = std::max(CeaMaiLungaMuchie(pa), CeaMaiLungaMuchie(pb));
        // Both figures stay at the origin, for the count as for the measures below.
        const int cruci = NumarCruci(*a, *b, 0, 0, 0, 0);
        for (bool rapid : Cautari) {
            SCOPED_TRACE(testing::Message() << "case " << caz << (rapid ? " fast" : " exact"));
            EXPECT_NEAR(Masura(*a, *b, 0, 0, 0, 0, false, rapid), arie,
                        cruci * muchie + arie * 1e-9);
        }
    }
    EXPECT_GT(verificate, 3000);
}

// Outlines that touch or share edges, where the crossings' flags do not tell the way: the measure
// ends, and agrees with the reference as crossing outlines do.
TEST_F(Suprapunere, TouchingAndEdgeSharingPairsEnd)
{
    std::mt19937_64 rng(2109);
    for (int caz = 0; caz < 150; caz++) {
        const Puncte pa = Antiorar(ContureAleator(rng));
        if (!Simplu(pa)) {
            continue;
        }
        auto a = Figura(pa);
        const int64_t w = int64_t{a->coltMaxim->x} - a->coltMinim->x;
        const int64_t h = int64_t{a->coltMaxim->y} - a->coltMinim->y;
        // The copies stay within the coordinates.
        if (a->coltMaxim->x + w > 2147483647 || a->coltMinim->x - w < -2147483647 ||
            a->coltMaxim->y + h > 2147483647 || a->coltMinim->y - h < -2147483647) {
            continue;
        }
        // Itself, and copies against each side of its box: the garment-like outlines have
        // vertical ends, so these share edges.
        const int iw = static_cast<int>(w), ih = static_cast<int>(h);
        const std::pair<int, int> locuri[] = {{0, 0}, {iw, 0}, {-iw, 0}, {0, ih}, {0, -ih}};
        const double muchie = CeaMaiLungaMuchie(pa);
        for (const auto &[bx, by] : locuri) {
            // The same object serves as both figures, so neither the search nor the measure may
            // rely on their being distinct.
            const int cruci = NumarCruci(*a, *a, 0, 0, bx, by);
            const reference::Inel ia = Inel(pa), ib = Inel(Mutat(pa, bx, by));
            const double arie = reference::AriaIntersectiei(ia, ib);
            // Copies that merely touch have no overlap, so the perimeter must be 0 however much
            // edge they share.
            const double perimetru = arie > 0 ? reference::PerimetrulIntersectiei(ia, ib) : 0;
            for (bool rapid : Cautari) {
                SCOPED_TRACE(testing::Message() << "case " << caz << " at (" << bx << ", " << by
                                                << ")" << (rapid ? " fast" : " exact"));
                EXPECT_NEAR(Masura(*a, *a, 0, 0, bx, by, false, rapid), arie,
                            cruci * muchie + arie * 1e-9);
                EXPECT_NEAR(Masura(*a, *a, 0, 0, bx, by, true, rapid), perimetru,
                            2.0 * cruci + perimetru * 1e-9);
            }
        }
    }
    // Axis-aligned rectangles on a grid: most share edges or corners, and every measure is exact.
    std::uniform_int_distribution<int> latura(1, 5);
    for (int caz = 0; caz < 1000; caz++) {
        const int w1 = latura(rng) * 1000, h1 = latura(rng) * 1000;
        const int w2 = latura(rng) * 1000, h2 = latura(rng) * 1000;
        auto a = Figura({{0, 0}, {w1, 0}, {w1, h1}, {0, h1}});
        auto b = Figura({{0, 0}, {w2, 0}, {w2, h2}, {0, h2}});
        const int bx = std::uniform_int_distribution<int>(-5, 5)(rng) * 1000;
        const int by = std::uniform_int_distribution<int>(-5, 5)(rng) * 1000;
        // The overlap of two ranges is the smaller end less the larger start, or 0 if that is
        // negative. With w1 = 3000, w2 = 2000 and bx = 2000 it is 3000 - 2000 = 1000.
        const int w = std::max(0, std::min(w1, bx + w2) - std::max(0, bx));
        const int h = std::max(0, std::min(h1, by + h2) - std::max(0, by));
        const double arie = static_cast<double>(w) * h;
        for (bool rapid : Cautari) {
            SCOPED_TRACE(testing::Message()
                         << w1 << "x" << h1 << " and " << w2 << "x" << h2 << " at (" << bx << ", "
                         << by << ")" << (rapid ? " fast" : " exact"));
            // Compared without a tolerance: the corners of the overlap are whole points, so no
            // rounding takes place.
            EXPECT_EQ(Masura(*a, *b, 0, 0, bx, by, false, rapid), arie);
            // Rectangles that share a stretch of edge have one of w and h at 0 and the other
            // positive, hence the test on the area and not on the sum.
            EXPECT_EQ(Masura(*a, *b, 0, 0, bx, by, true, rapid), arie > 0 ? 2.0 * (w + h) : 0);
        }
    }
}

// Staircases on one grid touch and share edges, corners and vertices lying on edges in every way;
// their crossings are grid points, so the measures agree with the reference to rounding.
TEST_F(Suprapunere, StaircasesOnAGridMatchReference)
{
    std::mt19937_64 rng(3109);
    std::uniform_int_distribution<int> loc(-8, 8);
    int cuArie = 0;
    for (int caz = 0; caz < 400; caz++) {
        const Puncte pa = Treapta(rng), pb = Treapta(rng);
        // Here a self-crossing outline is a failure of the generator and not a case to skip.
        ASSERT_TRUE(Simplu(pa));
        ASSERT_TRUE(Simplu(pb));
        auto a = Figura(pa);
        auto b = Figura(pb);
        // Whole thousands, up to 8000 either way, so that the moved staircase stays on the grid of
        // the other.
        const int bx = loc(rng) * 1000, by = loc(rng) * 1000;
        const reference::Inel ia = Inel(pa), ib = Inel(Mutat(pb, bx, by));
        const double arie = reference::AriaIntersectiei(ia, ib);
        const double perimetru = arie > 0 ? reference::PerimetrulIntersectiei(ia, ib) : 0;
        cuArie += arie > 0;
        for (bool rapid : Cautari) {
            SCOPED_TRACE(testing::Message() << "case " << caz << " at (" << bx << ", " << by << ")"
                                            << (rapid ? " fast" : " exact"));
            // Unlike for the random outlines, the tolerance is fixed and does not grow with the
            // number of crossings.
            EXPECT_NEAR(Masura(*a, *b, 0, 0, bx, by, false, rapid), arie, 1e-3);
            EXPECT_NEAR(Masura(*a, *b, 0, 0, bx, by, true, rapid), perimetru, 1e-6);
        }
    }
    // Ensures that enough pairs really overlap, since for the others both expected values are 0.
    EXPECT_GT(cuArie, 100);
}

} // namespace
