/*
 * Checks VerificaAutoIntersectii, which turns a self-crossing outline into a simple one, along
 * with ObtineLantPeExterior and EliminaPuncteConsecutiveSuprapuse, which rework the same point and
 * segment lists. The random tests start from fixed seeds and compare the result with the input,
 * with crossings worked out by Crucisare or with areas from the Boost reference. The others pin
 * small worked outlines and what becomes of marks, links, reserved points and segments when the
 * lists are rebuilt. Repara serves where only the repaired coordinates matter; the tests that look
 * at the objects themselves drive the figure directly.
 */
#include "SFigura.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <random>

namespace
{

// `deschis` must be set before the repair runs, because it decides which loop survives: the larger
// one for a closed outline, the one holding the closing segment for an open chain.
Puncte Repara(const Puncte &p, bool deschis = false)
{
    auto f = Figura(p);
    f->conturDeschis = deschis;
    f->VerificaAutoIntersectii();
    return Coordonate(*f);
}

// An outline without crossings must come back with the same points in the same cyclic order; only
// the starting point may move. Comparing the doubled areas also pins the orientation, which a
// plain positive area would hide.
TEST(Reparare, SimpleOutlinesKeepTheirPointsOrientationAndArea)
{
    const unsigned seed = 7108;
    std::mt19937_64 rng(seed);
    int verificate = 0;
    for (int caz = 0; caz < 400; caz++) {
        const Puncte p = ContureAleator(rng);
        // Outlines that fail the separation check are skipped, since the exact comparison below
        // holds only where nothing needs merging or cutting.
        if (!BineSeparat(p)) {
            continue;
        }
        verificate++;
        const Puncte r = Repara(p);
        // It starts at the first point of the first edge with the smallest x, then y, of its ends.
        size_t start = 0;
        // Takes the smaller x and the smaller y of the edge's ends separately, so the pair need
        // not be a real point. In the square (1000,0), (1000,1000), (0,1000), (0,0) the edges give
        // (1000,0), (0,1000), (0,0), (0,0).
        auto minim = [&p](size_t i) {
            const Pct &a = p[i], &b = p[(i + 1) % p.size()];
            return Pct{std::min(a.first, b.first), std::min(a.second, b.second)};
        };
        for (size_t i = 1; i < p.size(); i++) {
            // Strictly smaller, so the first of equal edges wins: in that square edge 2 beats edge
            // 3, and the result starts at (0,1000).
            if (minim(i) < minim(start)) {
                start = i;
            }
        }
        Puncte asteptat(p.begin() + static_cast<std::ptrdiff_t>(start), p.end());
        asteptat.insert(asteptat.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(start));
        ASSERT_EQ(r, asteptat) << "seed " << seed << " case " << caz;
        ASSERT_TRUE(DubluArie(r) == DubluArie(p)) << "seed " << seed << " case " << caz;
    }
    // Guards against a filter that skips so many cases that the test passes without checking much.
    EXPECT_GT(verificate, 200);
}

// The crossing of the lines ab and cd, from exact products.
std::pair<double, double> Crucisare(const Pct &a, const Pct &b, const Pct &c, const Pct &d)
{
    // Coordinates may span the whole int range, so differences reach 4294967295 and need 64 bits;
    // their products can pass the int64 limit and need 128.
    const int64_t dx1 = int64_t(b.first) - a.first, dy1 = int64_t(b.second) - a.second;
    const int64_t dx2 = int64_t(d.first) - c.first, dy2 = int64_t(d.second) - c.second;
    const int64_t rx = int64_t(c.first) - a.first, ry = int64_t(c.second) - a.second;
    const int128 numarator = static_cast<int128>(rx) * dy2 - static_cast<int128>(ry) * dx2;
    const int128 numitor = static_cast<int128>(dx1) * dy2 - static_cast<int128>(dy1) * dx2;
    // The share of ab at which cd is met. For (0,0)-(3000,3000) and (3000,0)-(0,2000) it is
    // 6000000 / 15000000 = 0.4, which gives (1200,1200). Parallel lines make the denominator 0, so
    // callers must rule them out first.
    const long double t = static_cast<long double>(numarator) / static_cast<long double>(numitor);
    return {static_cast<double>(a.first + t * dx1), static_cast<double>(a.second + t * dy1)};
}

// Builds outlines with one known crossing, so that both loops can be worked out beforehand and the
// repair must return the larger.
TEST(Reparare, FigureEightsBecomeTheirLargerLobe)
{
    const unsigned seed = 8;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unu(0, 1);
    int verificate = 0;
    for (int caz = 0; caz < 200; caz++) {
        // Two stars side by side; the first runs counter-clockwise from just above its +x
        // direction, the second clockwise from just above its -x direction, so that the two
        // joining edges cross between them.
        const double scara =
            std::exp(std::uniform_real_distribution<double>(std::log(1e4), std::log(1e8))(rng));
        // Point i falls in the i-th of n equal sectors, between 10% and 90% of its width, so the
        // angles keep their order and never coincide. The radius varies from 0.6 to 1 of `raza`,
        // which itself is at most 1.3 times the scale; with centres 4 scales apart the two stars
        // cannot meet.
        auto stea = [&](double cx, double start, double sens, double raza) {
            Puncte r;
            const int n = 3 + static_cast<int>(unu(rng) * 20);
            for (int i = 0; i < n; i++) {
                const double u = start + sens * (i + 0.1 + 0.8 * unu(rng)) * 2 * Pi / n;
                const double rr = raza * (0.6 + 0.4 * unu(rng));
                r.emplace_back(static_cast<int>(cx + rr * std::cos(u)),
                               static_cast<int>(rr * std::sin(u)));
            }
            return r;
        };
        const Puncte a = stea(-2 * scara, 0, 1, scara * (0.3 + unu(rng)));
        const Puncte b = stea(2 * scara, Pi, -1, scara * (0.3 + unu(rng)));
        Puncte opt = a;
        opt.insert(opt.end(), b.begin(), b.end());
        // Exactly one crossing, the joining edges', and nothing close to it.
        Puncte loba1 = a, loba2 = b;
        // The list runs through a and then b, so the joining edges are a's last point to b's first
        // and b's last point to a's first.
        const Pct x1 = a.back(), x2 = b.front(), y1 = b.back(), y2 = a.front();
        if (!SeIntalnesc(x1, x2, y1, y2) || !BineSeparat(a) || !BineSeparat(b)) {
            continue;
        }
        const auto x = Crucisare(x1, x2, y1, y2);
        // Rounds to the nearest grid point with halves going up, also for negative values: -0.5
        // becomes 0.
        const Pct xr{static_cast<int>(std::floor(x.first + 0.5)),
                     static_cast<int>(std::floor(x.second + 0.5))};
        // The crossing lies on both joining edges, so it closes each lobe: after a's last point,
        // and before b's first.
        loba1.push_back(xr);
        loba2.insert(loba2.begin(), xr);
        // Checked again because the added crossing may lie too close to a lobe's own points or
        // edges.
        if (!BineSeparat(loba1) || !BineSeparat(loba2)) {
            continue;
        }
        verificate++;
        const Puncte r = Repara(opt);
        const double aria1 = reference::Aria(Inel(loba1));
        const double aria2 = reference::Aria(Inel(loba2));
        const Puncte &mare = aria1 >= aria2 ? loba1 : loba2;
        ASSERT_TRUE(Simplu(r)) << "seed " << seed << " case " << caz;
        // The kept lobe's points plus the crossing: no vertex may be lost and no extra one added.
        ASSERT_EQ(r.size(), mare.size()) << "seed " << seed << " case " << caz;
        // The repaired crossing may land up to a unit away in each direction. Moving one vertex
        // changes the area by at most half the shift times the distance between its neighbours,
        // which stays well below the perimeter.
        ASSERT_NEAR(reference::Aria(Inel(r)), std::max(aria1, aria2),
                    reference::Perimetru(Inel(mare)) * 1.0)
            << "seed " << seed << " case " << caz;
        for (const Pct &q : r) {
            // A point that is not in the lobe exactly must be the crossing, compared with its
            // unrounded position.
            const bool dinLoba = std::find(mare.begin(), mare.end(), q) != mare.end();
            ASSERT_TRUE(dinLoba ||
                        (std::abs(q.first - x.first) <= 1 && std::abs(q.second - x.second) <= 1))
                << "seed " << seed << " case " << caz;
        }
    }
    EXPECT_GT(verificate, 50);
}

// With several crossings at once the surviving loop is not predicted. The test asks only for a
// simple result whose points are input points or crossings of input edges, so the repair may not
// invent positions.
TEST(Reparare, KnottedOutlinesComeBackSimple)
{
    const unsigned seed = 1108;
    std::mt19937_64 rng(seed);
    for (int caz = 0; caz < 150; caz++) {
        const int n = 4 + static_cast<int>(rng() % 25);
        // Either moderate coordinates, up to 500000 from the origin, or large ones, up to
        // 1000000000, where products of differences need the wide type.
        const int marime = rng() % 2 == 0 ? 1000000 : 2000000000;
        std::uniform_int_distribution<int> c(-marime / 2, marime / 2);
        Puncte p;
        while (static_cast<int>(p.size()) < n) {
            const Pct q{c(rng), c(rng)};
            // Keeps consecutive points more than 1000 apart, so no edge is short enough to blur
            // which point or crossing a result belongs to. The closing edge is checked after the
            // loop.
            if (p.empty() || std::hypot(double(q.first) - p.back().first,
                                        double(q.second) - p.back().second) > 1000) {
                p.push_back(q);
            }
        }
        if (std::hypot(double(p[0].first) - p.back().first,
                       double(p[0].second) - p.back().second) <= 1000) {
            continue;
        }
        const Puncte r = Repara(p);
        ASSERT_TRUE(Simplu(r)) << "seed " << seed << " case " << caz << " points " << r.size();
        for (const Pct &q : r) {
            bool gasit = std::find(p.begin(), p.end(), q) != p.end();
            for (size_t i = 0; i < p.size() && !gasit; i++) {
                for (size_t j = i + 1; j < p.size() && !gasit; j++) {
                    const Pct &a = p[i], &b = p[(i + 1) % p.size()];
                    const Pct &u = p[j], &v = p[(j + 1) % p.size()];
                    // Parallel edges are passed over even if they overlap, because Crucisare would
                    // divide by zero. Neighbouring edges do no harm: they cross at their shared
                    // vertex, an input point already.
                    if (!SeIntalnesc(a, b, u, v) ||
                        Semn(Cruce(0, 0, int64_t(b.first) - a.first, int64_t(b.second) - a.second,
                                   int64_t(v.first) - u.first, int64_t(v.second) - u.second)) ==
                            0) {
                        continue;
                    }
                    const auto x = Crucisare(a, b, u, v);
                    // One unit of slack on each axis covers the rounding to the grid.
                    gasit =
                        std::fabs(q.first - x.first) <= 1 && std::fabs(q.second - x.second) <= 1;
                }
            }
            ASSERT_TRUE(gasit) << "seed " << seed << " case " << caz << " point " << q.first << ", "
                               << q.second;
        }
    }
}

TEST(Reparare, SteepCrossingsAtLargeCoordinatesAreCutOnce)
{
    // Bow ties whose crossing of a nearly vertical edge rounds differently from each edge's side
    // in doubles, or is seen from one side only.
    const Puncte cazuri[] = {
        {{-25376561, 48516968},
         {-25376559, -26626958},
         {-26736582, -21741825},
         {18604813, -38048166}},
        {{858012104, 350250889},
         {858012107, -348725633},
         {-289609642, 852669673},
         {902891757, 308062897}},
    };
    // In the first outline the steep edge moves 2 units in x over 75143926 in y, so a tiny error
    // in x shifts the crossing far along it. A bow tie of four points cut once leaves a triangle,
    // two input points and the crossing; a second cut would show up as another count.
    for (const Puncte &p : cazuri) {
        const Puncte r = Repara(p);
        EXPECT_TRUE(Simplu(r)) << p[0].first;
        EXPECT_EQ(r.size(), 3u) << p[0].first;
    }
}

TEST(Reparare, Examples)
{
    struct Caz {
        const char *nume;
        Puncte intrare;
        bool deschis;
        Puncte asteptat;
    };
    // In the figure eight the edges cross at (1200,1200). The loop through (3000,3000) and
    // (3000,0) has area 2700000 and the one along x = 0 has 1200000, so the closed outline keeps
    // the first and the open chain the second. The knot's loop covers 1500000. In the touching
    // case the triangle has 4000000 against 8000000 for the rectangle.
    const Caz cazuri[] = {
        // The square starts at its starting piece's first point and keeps its orientation.
        {"square",
         {{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}},
         false,
         {{0, 1000}, {0, 0}, {1000, 0}, {1000, 1000}}},
        {"clockwise square",
         {{1000, 1000}, {1000, 0}, {0, 0}, {0, 1000}},
         false,
         {{1000, 0}, {0, 0}, {0, 1000}, {1000, 1000}}},
        {"figure eight",
         {{0, 0}, {3000, 3000}, {3000, 0}, {0, 2000}},
         false,
         {{1200, 1200}, {3000, 0}, {3000, 3000}}},
        // A small loop knotted into the bottom edge goes.
        {"knot",
         {{0, 0},
          {6000, 0},
          {5000, -1000},
          {4000, -1000},
          {4000, 1000},
          {10000, 0},
          {10000, 10000},
          {0, 10000}},
         false,
         {{0, 0}, {4000, 0}, {4000, 1000}, {10000, 0}, {10000, 10000}, {0, 10000}}},
        // A vertex on another edge (codes 2 and 3) splits that edge there: the pinched-off
        // triangle is the smaller loop.
        {"touch",
         {{0, 0}, {4000, 0}, {4000, 4000}, {2000, 0}, {2000, 4000}, {0, 4000}},
         false,
         {{0, 0}, {2000, 0}, {2000, 4000}, {0, 4000}}},
        // An open chain keeps the part with its closing segment (last to first point), even the
        // smaller one.
        {"open chain",
         {{0, 0}, {3000, 3000}, {3000, 0}, {0, 2000}},
         true,
         {{0, 0}, {1200, 1200}, {0, 2000}}},
    };
    for (const Caz &c : cazuri) {
        EXPECT_EQ(Repara(c.intrare, c.deschis), c.asteptat) << c.nume;
    }
}

// The repair builds new points even when there is nothing to cut, so pointers taken before it no
// longer lead into the figure. This test pins what is carried over to the new objects and what is
// reset.
TEST(Reparare, ReplacesPointsSegmentsAndPlacement)
{
    auto f = Figura({{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}});
    const std::vector<SPunct *> vechi(f->listaPuncte->begin(), f->listaPuncte->end());
    for (int i = 0; i < 4; i++) {
        // Gives the edges 0x100, 0x201, 0x302 and 0x403, all different, so a shifted or swapped
        // mark shows. The repaired square starts at old edge 2, hence the order expected below.
        f->GetSegment(i)->Marcaj = static_cast<uint16_t>(0x100 * (i + 1) + i);
    }
    f->pozitie->unghi = 45;
    f->pozitie->oglindaX = true;
    f->listaPuncteMarcate = new TLista<SPunct>();
    f->listaPuncteMarcate->Add(f->GetPunct(2));
    f->valoriPuncteMarcate = {2.5};
    f->VerificaAutoIntersectii();
    for (const SPunct *p : *f->listaPuncte) {
        EXPECT_EQ(std::find(vechi.begin(), vechi.end(), p), vechi.end());
    }
    // Segment k joins point k to k + 1 and carries the marks of the edge it came from.
    const uint16_t marcaje[] = {0x302, 0x403, 0x100, 0x201};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(f->GetSegment(i)->p1, f->GetPunct(i));
        EXPECT_EQ(f->GetSegment(i)->p2, f->GetPunct((i + 1) % 4));
        EXPECT_EQ(f->GetSegment(i)->Marcaj, marcaje[i]);
        EXPECT_EQ(f->GetSegment(i)->figura, nullptr);
    }
    EXPECT_EQ(f->pozitie->unghi, 0);
    EXPECT_FALSE(f->pozitie->oglindaX);
    EXPECT_EQ(f->coltMaxim->x, 1000);
    // The mark follows its point's coordinates.
    ASSERT_EQ(f->listaPuncteMarcate->Count(), 1);
    // The marked point (0,1000) had index 2 and is now the starting point.
    EXPECT_EQ(f->listaPuncteMarcate->Get(0), f->GetPunct(0));
    EXPECT_EQ(f->valoriPuncteMarcate, DOUBLEVECTOR{2.5});

    // A mark on a point that is cut away goes with its value.
    auto opt = Figura({{0, 0}, {3000, 3000}, {3000, 0}, {0, 2000}});
    // Values pair with marked points by position. Of (0,0) with 1 and (3000,0) with 2, only the
    // second point survives, at index 1 behind the crossing, so the value 2 must be the one that
    // stays.
    opt->listaPuncteMarcate = new TLista<SPunct>();
    opt->listaPuncteMarcate->Add(opt->GetPunct(0));
    opt->listaPuncteMarcate->Add(opt->GetPunct(2));
    opt->valoriPuncteMarcate = {1, 2};
    opt->VerificaAutoIntersectii();
    ASSERT_EQ(opt->listaPuncteMarcate->Count(), 1);
    EXPECT_EQ(opt->listaPuncteMarcate->Get(0), opt->GetPunct(1));
    EXPECT_EQ(opt->valoriPuncteMarcate, DOUBLEVECTOR{2});
}

TEST(Reparare, LinksOfDroppedPointsGoToWhereTheStretchBegan)
{
    // The knot's loop points (5000,-1000) and (4000,-1000) and the bottom edge's (6000,0) go;
    // their links end up, once each, on (4000,0) where the dropped stretch begins.
    auto f = Figura({{0, 0},
                     {6000, 0},
                     {5000, -1000},
                     {4000, -1000},
                     {4000, 1000},
                     {10000, 0},
                     {10000, 10000},
                     {0, 10000}});
    int legaturi[4];
    for (int i = 1; i <= 3; i++) {
        // The addresses serve only as distinct tags. The three points hold six links, their own
        // plus a shared one, of which four are different; the shared one must not be repeated
        // after the move.
        f->GetPunct(i)->legaturi = new std::vector<void *>{&legaturi[i], &legaturi[0]};
    }
    f->VerificaAutoIntersectii();
    ASSERT_EQ(f->GetPunct(1)->x, 4000);
    ASSERT_EQ(f->GetPunct(1)->y, 0);
    ASSERT_NE(f->GetPunct(1)->legaturi, nullptr);
    std::vector<void *> l = *f->GetPunct(1)->legaturi;
    // Sorting both lists leaves the order of the moved links out of the comparison.
    std::sort(l.begin(), l.end());
    std::vector<void *> asteptat{&legaturi[0], &legaturi[1], &legaturi[2], &legaturi[3]};
    std::sort(asteptat.begin(), asteptat.end());
    EXPECT_EQ(l, asteptat);
    for (int i = 0; i < f->GetNrPuncte(); i++) {
        if (i != 1) {
            EXPECT_TRUE(f->GetPunct(i)->legaturi == nullptr || f->GetPunct(i)->legaturi->empty())
                << i;
        }
    }
}

// Covers coinciding points, edges that double back on themselves, a two-point outline and
// coordinates at the ends of the int range. The first demand is that both passes return at all;
// the point count may then grow by one at most.
TEST(Reparare, DegenerateInputEndsAndKeepsItsPoints)
{
    const Puncte cazuri[] = {
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}},
        {{0, 0}, {5000, 0}, {10000, 0}, {5000, 0}, {0, 0}, {5000, 0}},
        {{0, 0}, {10000, 0}, {20000, 0}, {10000, 0}},
        {{0, 0}, {7000, 0}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX}},
    };
    for (const Puncte &p : cazuri) {
        for (bool deschis : {false, true}) {
            auto f = Figura(p);
            f->conturDeschis = deschis;
            f->VerificaAutoIntersectii();
            f->ObtineLantPeExterior();
            EXPECT_LE(f->GetNrPuncte(), static_cast<int>(p.size()) + 1);
        }
    }
    // The bow tie across the whole grid keeps one of its two equal lobes, exactly.
    EXPECT_EQ(Repara(cazuri[4]), (Puncte{{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {0, 0}}));
}

TEST(Reparare, SegmentsThatDoNotChainLeaveTheOutlineAsItWas)
{
    // A clockwise outline whose third segment was replaced by one elsewhere: the pieces cannot
    // be traced round, and the pass that tried leaves every point where and as it was.
    const Puncte p = {{0, 0}, {0, 4000}, {4000, 4000}, {4000, 0}, {2000, -1000}};
    for (bool deschis : {false, true}) {
        auto f = Figura(p);
        f->conturDeschis = deschis;
        SPunct a(10000, 10000), b(12000, 10000);
        SSegment *vechi = f->GetSegment(2);
        // The new segment runs between two points that are not in the figure's list, so the edge
        // from (4000,4000) to (4000,0) is gone and the chain breaks there. The test deletes the
        // displaced segment itself.
        f->SetSegment(2, new SSegment(&a, &b));
        delete vechi;
        const std::vector<SPunct *> puncte(f->listaPuncte->begin(), f->listaPuncte->end());
        f->VerificaAutoIntersectii();
        EXPECT_EQ(Coordonate(*f), p) << deschis;
        // Compares the pointers too: unlike a repair that succeeds, a pass that gives up must
        // leave the very same point objects in place.
        EXPECT_EQ(std::vector<SPunct *>(f->listaPuncte->begin(), f->listaPuncte->end()), puncte);
        f->ObtineLantPeExterior();
        EXPECT_EQ(Coordonate(*f), p) << deschis;
    }
}

TEST(Reparare, OuterChain)
{
    // The knot hangs outside the outline: the outer chain goes round it, through the crossing
    // twice, and ends at the last point.
    auto f = Figura({{0, 0},
                     {6000, 0},
                     {5000, -1000},
                     {4000, -1000},
                     {4000, 1000},
                     {10000, 0},
                     {10000, 10000},
                     {0, 10000}});
    f->conturDeschis = true;
    // Unlike VerificaAutoIntersectii, which drops the loop, this keeps it and walks it the other
    // way round: the input goes from (6000,0) down to (4000,-1000), the chain from (4000,-1000) up
    // to (6000,0).
    f->ObtineLantPeExterior();
    EXPECT_EQ(Coordonate(*f), (Puncte{{0, 0},
                                      {4000, 0},
                                      {4000, -1000},
                                      {5000, -1000},
                                      {6000, 0},
                                      {4000, 0},
                                      {4000, 1000},
                                      {10000, 0},
                                      {10000, 10000},
                                      {0, 10000}}));
    // Ten points and nine segments: this chain has no segment from its last point back to the
    // first.
    EXPECT_EQ(f->listaSegmente->Count(), 9);
}

// Points up to 100 apart along x merge, and 101 is too far. The earlier point of a pair stays,
// unless the later one is the list's last or is reserved.
TEST(Reparare, ConsecutivePointMerge)
{
    struct Caz {
        const char *nume;
        Puncte intrare;
        bool deschis;
        int rezervat;
        Puncte asteptat;
    };
    const Caz cazuri[] = {
        {"100 apart",
         {{0, 0}, {100, 0}, {5000, 0}, {5000, 5000}},
         false,
         -1,
         {{0, 0}, {5000, 0}, {5000, 5000}}},
        {"101 apart",
         {{0, 0}, {101, 0}, {5000, 0}, {5000, 5000}},
         false,
         -1,
         {{0, 0}, {101, 0}, {5000, 0}, {5000, 5000}}},
        {"close to the last",
         {{0, 0}, {5000, 0}, {5000, 5000}, {5050, 5000}},
         false,
         -1,
         {{0, 0}, {5000, 0}, {5050, 5000}}},
        {"reserved stays",
         {{0, 0}, {100, 0}, {5000, 0}, {5000, 5000}},
         false,
         1,
         {{100, 0}, {5000, 0}, {5000, 5000}}},
        {"open chain ends stay",
         {{0, 0}, {50, 0}, {5000, 0}, {5000, 5000}, {5030, 5030}},
         true,
         -1,
         {{0, 0}, {5000, 0}, {5030, 5030}}},
    };
    for (const Caz &c : cazuri) {
        auto f = Figura(c.intrare);
        f->conturDeschis = c.deschis;
        // `rezervat` is the index of the point to reserve, or -1 for none.
        if (c.rezervat >= 0) {
            f->GetPunct(c.rezervat)->Tip = SPunct::TipPunctRezervat;
        }
        f->EliminaPuncteConsecutiveSuprapuse();
        EXPECT_EQ(Coordonate(*f), c.asteptat) << c.nume;
        const int n = f->GetNrPuncte();
        // Must hold before the loop reads segments by index. Here an open chain also keeps its
        // closing segment, so the count equals the number of points.
        ASSERT_EQ(f->listaSegmente->Count(), n) << c.nume;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(f->GetSegment(i)->p1, f->GetPunct(i)) << c.nume;
            EXPECT_EQ(f->GetSegment(i)->p2, f->GetPunct((i + 1) % n)) << c.nume;
        }
        if (c.deschis) {
            // The ends were reserved only while the merge ran.
            EXPECT_EQ(f->GetPunct(0)->Tip, SPunct::TipPunctNormal);
            EXPECT_EQ(f->GetPunct(n - 1)->Tip, SPunct::TipPunctNormal);
        }
    }
    // Two close reserved points both stay.
    auto f = Figura({{0, 0}, {50, 0}, {5000, 0}, {5000, 5000}});
    // With both reserved neither may be dropped, although they are only 50 apart.
    f->GetPunct(0)->Tip = f->GetPunct(1)->Tip = SPunct::TipPunctRezervat;
    f->EliminaPuncteConsecutiveSuprapuse();
    EXPECT_EQ(f->GetNrPuncte(), 4);
}

} // namespace
