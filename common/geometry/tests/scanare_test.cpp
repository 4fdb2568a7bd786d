/*
 * Checks the outline operations of SFigura: scan lines, cutting, points on a symmetry axis,
 * containment, self-crossing, copying, reversal and point marks. Hand-worked tables fix the rules
 * for touching, ties and rounding. Random outlines are then compared with independent reference or
 * exact-arithmetic answers. Points go in as a Puncte list through Figura, and results come back
 * through Pozitii, Coordonate or the figure's own point and segment lists. The random tests seed
 * their own generators with constants, and several end with minimum counts, so that a change to
 * the generated shapes cannot quietly leave a test with nothing to check.
 */
#include "SFigura.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{

// Takes ownership of the list and of its elements: the values are copied out, then both are
// deleted. The pointer passed in must not be used again, and it must not be null because it is
// dereferenced at once.
std::vector<int32_t> Pozitii(TLista<int32_t> *lista)
{
    std::vector<int32_t> r;
    for (int32_t *v : *lista) {
        r.push_back(*v);
        delete v;
    }
    delete lista;
    return r;
}

TEST(Scanare, Examples)
{
    const Puncte romb = {{500, 0}, {1000, 500}, {500, 1000}, {0, 500}};
    const Puncte L = {{0, 0}, {2000, 0}, {2000, 1000}, {1000, 1000}, {1000, 2000}, {0, 2000}};
    const Puncte U = {{0, 0},       {3000, 0},    {3000, 2000}, {2000, 2000},
                      {2000, 1000}, {1000, 1000}, {1000, 2000}, {0, 2000}};
    // A vertex in the middle of the right side, where the outline crosses the line.
    const Puncte cuVarf = {{0, 0}, {1000, 0}, {1000, 500}, {1000, 1000}, {0, 1000}};
    // Crossings at x = 0.5 and 2.5, and at -9.5 and -7.5: rounded half up.
    const Puncte triunghi = {{0, 0}, {4, 0}, {1, 2}};
    const Puncte triunghiNegativ = {{-10, 0}, {-6, 0}, {-9, 2}};
    // At y = 1000000001 the lower edge rises 3 over 2 * 10^9 and gives -333333333.3. The upper
    // edge rises 10 over the same run and gives -10^9 + 2 * 10^9 / 10 = -800000000. One unit of y
    // moves x by hundreds of millions, so a slope held in low precision would miss both.
    const Puncte plat = {
        {-1000000000, 1000000000}, {1000000000, 1000000003}, {1000000000, 1000000010}};
    // The same figure with x and y swapped, so the vertical scan must give the same two positions.
    const Puncte platCulcat = {
        {1000000000, -1000000000}, {1000000003, 1000000000}, {1000000010, 1000000000}};
    struct Caz {
        const char *nume;
        Puncte figura;
        int32_t c;
        bool vertical;
        std::vector<int32_t> asteptat;
    };
    const Caz cazuri[] = {
        {"square across", Patrat1000, 500, false, {0, 1000}},
        {"square down", Patrat1000, 500, true, {0, 1000}},
        {"square outside", Patrat1000, 1500, false, {}},
        {"diamond corner only touches", romb, 0, false, {}},
        {"diamond through side corners", romb, 500, false, {0, 1000}},
        {"diamond top corner touches", romb, 1000, false, {}},
        {"vertex where the outline crosses", cuVarf, 500, false, {0, 1000}},
        {"L along its inner edge", L, 1000, false, {}},
        {"L through both arms", L, 500, false, {0, 2000}},
        {"L upper arm", L, 1500, false, {0, 1000}},
        {"U through both prongs", U, 1500, false, {0, 1000, 2000, 3000}},
        // Both crossings of the gap's sides are hidden by the floor between them.
        {"U along the inner bottom", U, 1000, false, {0, 3000}},
        {"U down its gap", U, 1500, true, {0, 1000}},
        {"half-way crossings", triunghi, 1, false, {1, 3}},
        {"half-way crossings below zero", triunghiNegativ, 1, false, {-9, -7}},
        // Long, nearly flat edges far from the origin: x = -10^9 + 2 * 10^9 / 3 exactly.
        {"flat edges far out", plat, 1000000001, false, {-800000000, -333333333}},
        {"flat edges far out, down", platCulcat, 1000000001, true, {-800000000, -333333333}},
    };
    for (const Caz &c : cazuri) {
        // The pairs must not depend on the direction in which the outline is listed, so each
        // figure is scanned in both orders against one expected list.
        for (bool invers : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.nume << (invers ? " reversed" : ""));
            Puncte p = c.figura;
            if (invers) {
                std::reverse(p.begin(), p.end());
            }
            auto f = Figura(p);
            EXPECT_EQ(Pozitii(f->GetPerechiIntrareIesire(c.c, c.vertical)), c.asteptat);
            // GetPerechiIntrareIesirePeX takes no direction and has to agree with the general scan
            // for horizontal lines, so vertical cases skip it.
            if (!c.vertical) {
                EXPECT_EQ(Pozitii(f->GetPerechiIntrareIesirePeX(c.c)), c.asteptat);
            }
        }
    }
    // A figure without points must still return a list, an empty one, since Pozitii dereferences
    // what it gets.
    SFigura gol;
    EXPECT_TRUE(Pozitii(gol.GetPerechiIntrareIesire(0, false)).empty());
}

// At a coordinate that no vertex has, the pairs are the line's inside stretches.
TEST(Scanare, MatchesReferenceStretches)
{
    std::mt19937_64 rng(7118);
    int perechi = 0;
    for (int caz = 0; caz < 400; caz++) {
        const Puncte p = ContureAleator(rng);
        const bool vertical = rng() % 2 == 0;
        std::set<int32_t> ocupate;
        // The bounds start crossed over, so the first vertex sets both of them.
        int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
        for (const auto &q : p) {
            const int32_t v = vertical ? q.first : q.second;
            ocupate.insert(v);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        int32_t c;
        do {
            // The margin of 5 lets some lines miss the outline altogether, where no pairs are
            // expected. It also guarantees that the loop ends: the values from lo - 5 to lo - 1
            // belong to no vertex. The sums are 32-bit, so the outlines have to stay at least 5
            // away from the int32_t limits.
            c = std::uniform_int_distribution<int32_t>(lo - 5, hi + 5)(rng);
        } while (ocupate.count(c) != 0);
        SCOPED_TRACE(testing::Message()
                     << "case " << caz << " c " << c << " vertical " << vertical);
        auto f = Figura(p);
        const std::vector<int32_t> r = Pozitii(f->GetPerechiIntrareIesire(c, vertical));
        const auto asteptat = reference::PortiuniInauntru(Inel(p), c, vertical);
        // The result is a flat list, entry then exit, so each reference stretch accounts for two
        // elements. The assertion stops the test before the loop could index past the end.
        ASSERT_EQ(r.size(), 2 * asteptat.size());
        for (size_t i = 0; i < asteptat.size(); i++) {
            // The scan returns whole coordinates, so each end may differ from the reference by up
            // to one unit.
            EXPECT_NEAR(r[2 * i], asteptat[i].first, 1);
            EXPECT_NEAR(r[2 * i + 1], asteptat[i].second, 1);
        }
        perechi += static_cast<int>(asteptat.size());
    }
    // Lines in the margin add nothing to the count, so this makes sure enough real stretches were
    // compared over the 400 cases.
    EXPECT_GT(perechi, 300);
}

// The cut moves vertices onto the line and adds none, and x is kept. With deJos false, (1000,
// 2000) becomes (1000, 1000) and (0, 1500) becomes (0, 1000). With deJos true, the two lower
// vertices are raised instead. The point count stays at four either way.
TEST(Scanare, TaieOrizontalClampsAndLeavesCorners)
{
    for (bool deJos : {false, true}) {
        auto f = Figura({{0, -500}, {1000, 0}, {1000, 2000}, {0, 1500}});
        f->TaieOrizontal(1000, deJos);
        const Puncte asteptat = deJos ? Puncte{{0, 1000}, {1000, 1000}, {1000, 2000}, {0, 1500}}
                                      : Puncte{{0, -500}, {1000, 0}, {1000, 1000}, {0, 1000}};
        EXPECT_EQ(Coordonate(*f), asteptat);
        // coltMinim and coltMaxim keep the extent from before the cut, so after TaieOrizontal they
        // no longer describe the current points.
        EXPECT_EQ(f->coltMinim->y, -500);
        EXPECT_EQ(f->coltMaxim->y, 2000);
    }
}

TEST(Scanare, SymmetryAxisPoints)
{
    const Puncte patrat = {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}};
    const Puncte mijloace = {{0, 0},         {5000, 0},     {10000, 0},
                             {10000, 10000}, {5000, 10000}, {0, 10000}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Caz {
        const char *nume;
        int32_t x1, y1, x2, y2;
        double toleranta;
        Puncte asteptat;
        // Indices of the marked points in the resulting list, counted after any insertion. For the
        // vertical axis, (5000, 0) goes in at index 1, which pushes the top side's new point to
        // index 4.
        std::vector<int> peAxa;
    };
    // A crossing within the tolerance of an edge's end marks that vertex; otherwise a new point
    // splits the edge. An axis through a corner meets two edges there, yet the corner is expected
    // once, with nothing added.
    const Caz cazuri[] = {
        {"vertical axis", 5000, -100, 5000, 11000, 0, mijloace, {1, 4}},
        // Only the axis line counts, not how far its ends reach.
        {"short axis", 5000, 4000, 5000, 6000, 0, mijloace, {1, 4}},
        // x = (y + 1) / 2: 0.5 from (0, 0), which is marked instead; 5000.5 on the top side.
        {"near a vertex",
         0,
         -1,
         1,
         1,
         1000,
         {{0, 0}, {10000, 0}, {10000, 10000}, {5000, 10000}, {0, 10000}},
         {0, 3}},
        // Both ends of the top side within the tolerance: the nearer one, the second on a tie.
        {"wide tolerance, tie", 5000, -100, 5000, 11000, 6000, patrat, {1, 3}},
        {"through the corners", 0, 0, 10000, 10000, 0, patrat, {0, 2}},
        // Else a crossing on a vertex would add a point on top of it.
        {"negative tolerance counts as 0", 0, 0, 10000, 10000, -5, patrat, {0, 2}},
        {"NaN tolerance counts as 0", 0, 0, 10000, 10000, nan, patrat, {0, 2}},
        {"misses", 20000, 0, 20000, 1, 0, patrat, {}},
    };
    for (const Caz &c : cazuri) {
        SCOPED_TRACE(c.nume);
        auto f = Figura(patrat);
        f->AdaugaPunctAxaSimetrie(c.x1, c.y1, c.x2, c.y2, c.toleranta);
        EXPECT_EQ(Coordonate(*f), c.asteptat);
        std::vector<int> peAxa;
        for (int i = 0; i < f->GetNrPuncte(); i++) {
            if (f->GetPunct(i)->peAxa != 0) {
                peAxa.push_back(i);
            }
        }
        EXPECT_EQ(peAxa, c.peAxa);
        // The segment list has to keep pace with inserted points: one segment per point, each
        // starting at the very point object held in the list, not at a copy. Index 1 is checked
        // because that is where the first insertion shifts things.
        ASSERT_EQ(f->listaSegmente->Count(), f->GetNrPuncte());
        EXPECT_EQ(f->GetSegment(1)->p1, f->GetPunct(1));
    }
}

// A line through the middle of a convex outline: two crossings, each a vertex within 1 of the
// crossing or a new point on the edge it splits, near the line; the old points stay in order.
TEST(Scanare, SymmetryAxisOnConvexOutlines)
{
    std::mt19937_64 rng(71180);
    for (int caz = 0; caz < 300; caz++) {
        // The scale stops at 10^9 so that coordinates fit in an int, with room for the small
        // offsets added to the centre later.
        const double scara = std::uniform_real_distribution<double>(1e5, 1e9)(rng);
        std::uniform_real_distribution<double> v(-scara, scara);
        reference::Inel nor;
        for (int i = 0; i < 12; i++) {
            nor.emplace_back(static_cast<int>(v(rng)), static_cast<int>(v(rng)));
        }
        Puncte p;
        for (const auto &q : reference::InfasuratoareConvexa(nor)) {
            p.emplace_back(static_cast<int>(q.first), static_cast<int>(q.second));
        }
        // A ring may come back closed, with its first point repeated at the end. The figure closes
        // itself, so the repeat is dropped, or it would form a zero-length edge.
        if (p.size() >= 2 && p.front() == p.back()) {
            p.pop_back();
        }
        if (p.size() < 3) {
            continue;
        }
        // Twelve coordinates of up to 10^9 can add up to 1.2 * 10^10, which needs 64 bits.
        int64_t sx = 0, sy = 0;
        for (const auto &q : p) {
            sx += q.first;
            sy += q.second;
        }
        // The size is cast to a signed type because dividing a negative sum by an unsigned size
        // would turn the sum into a huge positive number. The mean of the vertices lies inside a
        // convex outline, which is why a line through it should cross exactly twice.
        const int cx = static_cast<int>(sx / static_cast<int64_t>(p.size()));
        const int cy = static_cast<int>(sy / static_cast<int64_t>(p.size()));
        std::uniform_int_distribution<int> d(-1000, 1000);
        int dx = d(rng), dy = d(rng);
        // A zero direction would define no line and would make lung, the divisor in laAxa, zero.
        if (dx == 0 && dy == 0) {
            dx = 1;
        }
        SCOPED_TRACE(testing::Message() << "case " << caz);
        auto f = Figura(p);
        f->AdaugaPunctAxaSimetrie(cx, cy, cx + dx, cy + dy, 0);
        const double lung = std::hypot(dx, dy);
        // Distance from q to the axis: the cross product of the direction with the offset from
        // (cx, cy), divided by the direction's length. For direction (0, 2), a point 3 to the
        // right gives |0 - 2 * 3| / 2 = 3.
        auto laAxa = [&](const SPunct *q) {
            return std::abs(static_cast<double>(dx) * (q->y - cy) -
                            static_cast<double>(dy) * (q->x - cx)) /
                   lung;
        };
        int peAxa = 0;
        size_t vechi = 0;
        for (int i = 0; i < f->GetNrPuncte(); i++) {
            const SPunct *q = f->GetPunct(i);
            // vechi counts the original points met so far. Matching only against the next expected
            // one proves that none was lost or moved out of order; whatever does not match must be
            // a new point.
            const bool eVechi = vechi < p.size() && Pct(q->x, q->y) == p[vechi];
            if (q->peAxa != 0) {
                peAxa++;
                EXPECT_LE(laAxa(q), 3);
            }
            if (eVechi) {
                vechi++;
                continue;
            }
            ASSERT_NE(q->peAxa, 0);
            // A new point belongs between the last original point passed and the next one. The
            // modulo covers the closing edge back to p[0]. This relies on the list still starting
            // with p[0], so that vechi is at least 1 here.
            const Pct &a = p[vechi - 1], &b = p[vechi % p.size()];
            EXPECT_LE(
                reference::DistantaLaSegment(q->x, q->y, a.first, a.second, b.first, b.second), 2);
        }
        EXPECT_EQ(vechi, p.size());
        EXPECT_EQ(peAxa, 2);
        EXPECT_EQ(f->listaSegmente->Count(), f->GetNrPuncte());
    }
}

TEST(Scanare, ContainmentExamples)
{
    const Puncte mic = {{200, 200}, {800, 200}, {800, 800}, {200, 800}};
    struct Caz {
        const char *nume;
        Puncte alta;
        bool asteptat;
    };
    // Containment is strict: a single shared point is enough for false. In the third case only (0,
    // 800) lies on the left side, and the other three vertices are well inside. Two-point figures
    // neither contain nor are contained.
    const Caz cazuri[] = {
        {"well inside", mic, true},
        {"inside, reversed", {{200, 800}, {800, 800}, {800, 200}, {200, 200}}, true},
        {"touches the outline from inside", {{200, 200}, {800, 200}, {800, 800}, {0, 800}}, false},
        {"a vertex on the outline", {{500, 0}, {800, 500}, {500, 800}, {200, 500}}, false},
        {"equal", Patrat1000, false},
        {"first point inside, crossing out", {{500, 500}, {1500, 500}, {1500, 600}}, false},
        {"outside", Mutat(mic, 2000, 0), false},
        {"around it", {{-100, -100}, {1100, -100}, {1100, 1100}, {-100, 1100}}, false},
        {"two points", {{200, 200}, {800, 800}}, false},
    };
    auto f = Figura(Patrat1000);
    for (const Caz &c : cazuri) {
        SCOPED_TRACE(c.nume);
        auto alta = Figura(c.alta);
        EXPECT_EQ(f->ContineInInterior(alta.get()), c.asteptat);
    }
    auto linie = Figura({{0, 0}, {1000, 0}});
    auto m = Figura(mic);
    EXPECT_FALSE(linie->ContineInInterior(m.get()));
}

// Ring b's points mapped into a small box around a random point of a's box, half of the time
// one inside a.
Puncte InCutie(std::mt19937_64 &rng, const Puncte &a, const Puncte &b)
{
    // Bounding box in doubles, so that widths and centres computed from it later cannot overflow
    // an int.
    auto cutie = [](const Puncte &p, double &x0, double &y0, double &x1, double &y1) {
        x0 = y0 = 1e300;
        x1 = y1 = -1e300;
        for (const auto &q : p) {
            x0 = std::min<double>(x0, q.first);
            x1 = std::max<double>(x1, q.first);
            y0 = std::min<double>(y0, q.second);
            y1 = std::max<double>(y1, q.second);
        }
    };
    double ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;
    cutie(a, ax0, ay0, ax1, ay1);
    cutie(b, bx0, by0, bx1, by1);
    std::uniform_real_distribution<double> u(0, 1);
    const bool inauntru = rng() % 2 == 0;
    double cx, cy;
    // The 21st candidate is accepted even if it lies outside, so a thin outline that fills little
    // of its box cannot keep the loop running.
    for (int incercare = 0;; incercare++) {
        cx = ax0 + (ax1 - ax0) * u(rng);
        cy = ay0 + (ay1 - ay0) * u(rng);
        if (!inauntru || incercare == 20 || reference::Inauntru(Inel(a), cx, cy)) {
            break;
        }
    }
    // Scales b's box to between 1% and 26% of a's, separately on each axis. The lower limit of 1
    // on the divisor avoids dividing by zero when b has no width.
    const double fx = (0.01 + 0.25 * u(rng)) * (ax1 - ax0) / std::max(1.0, bx1 - bx0);
    const double fy = (0.01 + 0.25 * u(rng)) * (ay1 - ay0) / std::max(1.0, by1 - by0);
    Puncte r;
    for (const auto &q : b) {
        const Pct v(static_cast<int>(cx + (q.first - (bx0 + bx1) / 2) * fx),
                    static_cast<int>(cy + (q.second - (by0 + by1) / 2) * fy));
        // Shrinking and truncating can make neighbouring points coincide, and the repeats are
        // dropped. The first and last points are not compared with each other.
        if (r.empty() || r.back() != v) {
            r.push_back(v);
        }
    }
    return r;
}

TEST(Scanare, ContainmentMatchesReference)
{
    std::mt19937_64 rng(1187);
    int inauntru = 0, verificate = 0, nesimple = 0, atinse = 0;
    for (int caz = 0; caz < 1000; caz++) {
        const Puncte a = ContureAleator(rng);
        const Puncte b = InCutie(rng, a, ContureAleator(rng));
        // Squeezing b onto whole coordinates can spoil its shape, so rings that fail Simplu are
        // counted and skipped.
        if (!Simplu(b)) {
            nesimple++;
            continue;
        }
        // Pairs within 3 of each other are left out, as they come too close to the touching cases,
        // which ContainmentExamples settles with fixed numbers.
        if (reference::DistantaIntreContururi(Inel(a), Inel(b)) <= 3) {
            atinse++;
            continue;
        }
        SCOPED_TRACE(testing::Message() << "case " << caz);
        auto fa = Figura(a);
        auto fb = Figura(b);
        const bool asteptat = reference::Contine(Inel(a), Inel(b));
        EXPECT_EQ(fa->ContineInInterior(fb.get()), asteptat);
        // The reverse question is asked too: whenever b is inside a, this one must be answered
        // with false.
        EXPECT_EQ(fb->ContineInInterior(fa.get()), reference::Contine(Inel(b), Inel(a)));
        inauntru += asteptat ? 1 : 0;
        verificate++;
    }
    EXPECT_GT(verificate, 300) << "not simple " << nesimple << ", touching " << atinse;
    EXPECT_GT(inauntru, 50);
}

// Non-neighbouring edges meet, by exact arithmetic.
bool AutoIntersectiiExacte(const Puncte &p)
{
    const size_t n = p.size();
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) {
            // Neighbouring edges share a vertex and would always meet. In a triangle every pair is
            // neighbouring, so the answer there is false even when the points are collinear.
            if (j == i || j == (i + 1) % n || i == (j + 1) % n) {
                continue;
            }
            if (SeIntalnesc(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) {
                return true;
            }
        }
    }
    return false;
}

TEST(Scanare, SelfCrossingMatchesExactTest)
{
    std::mt19937_64 rng(11807);
    int cuIntersectii = 0, fara = 0;
    for (int caz = 0; caz < 3000; caz++) {
        Puncte p;
        const int tip = static_cast<int>(rng() % 3);
        if (tip == 0) {
            p = ContureAleator(rng);
        } else {
            // A small grid gives touching vertices and collinear overlaps; a wide one crossings
            // with rounding at stake.
            const int n = std::uniform_int_distribution<int>(3, 8)(rng);
            // A side of 6 gives coordinates from -3 to 3, and the wide one from -10^9 to 10^9.
            const int lat = tip == 1 ? 6 : 2000000000;
            std::uniform_int_distribution<int> v(-lat / 2, lat / 2);
            for (int i = 0; i < n; i++) {
                p.emplace_back(v(rng), v(rng));
            }
        }
        SCOPED_TRACE(testing::Message() << "case " << caz);
        auto f = Figura(p);
        const bool asteptat = AutoIntersectiiExacte(p);
        EXPECT_EQ(f->AreAutoIntersectii(), asteptat);
        (asteptat ? cuIntersectii : fara)++;
    }
    // Both answers must come up often, or a function that always returned the same value could
    // pass.
    EXPECT_GT(cuIntersectii, 300);
    EXPECT_GT(fara, 300);
    // Folded flat onto itself, but with only three edges there is no non-neighbouring pair to
    // meet.
    EXPECT_FALSE(Figura({{0, 0}, {1000, 0}, {0, 0}})->AreAutoIntersectii());
    // The last vertex, (500, 0), lies on the first edge. The edge from (0, 1000) to it is not a
    // neighbour of that edge, so mere touching counts as a self-crossing.
    EXPECT_TRUE(
        Figura({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}, {500, 0}})->AreAutoIntersectii());
}

TEST(Scanare, ExactCopy)
{
    for (bool inchis : {true, false}) {
        SCOPED_TRACE(inchis ? "closed" : "open");
        auto f = std::make_unique<SFigura>();
        for (const auto &q : Patrat1000) {
            f->listaPuncte->Add(new SPunct(q.first, q.second));
        }
        f->GetPunct(2)->distanta = 7;
        f->GetPunct(3)->marcat = true;
        // Segments are built from the points already in the list, so the points go in first, and
        // the marks on segments can only be set after this call.
        f->ConstruiesteSegmente(inchis);
        for (int i = 0; i < f->listaSegmente->Count(); i++) {
            // The two slots get different values on every segment, so swapped slots or shifted
            // segments would show up in the copy.
            f->GetSegment(i)->SetMarcaj(0, i + 1);
            f->GetSegment(i)->SetMarcaj(1, 10 * i);
        }
        f->auxIntreg1 = 5;
        std::unique_ptr<SFigura> c(f->GetCopieExacta());
        EXPECT_EQ(Coordonate(*c), Patrat1000);
        EXPECT_EQ(c->GetPunct(2)->distanta, 7);
        EXPECT_TRUE(c->GetPunct(3)->marcat);
        // auxIntreg1 is not carried over: it was set to 5 on the source, and the copy has 0.
        EXPECT_EQ(c->auxIntreg1, 0);
        ASSERT_EQ(c->listaSegmente->Count(), f->listaSegmente->Count());
        for (int i = 0; i < c->listaSegmente->Count(); i++) {
            EXPECT_EQ(c->GetSegment(i)->GetMarcaj(0), i + 1);
            EXPECT_EQ(c->GetSegment(i)->GetMarcaj(1), 10 * i);
            // The copy's segments must point at the copy's own points. Pointers into the source
            // would dangle once it is destroyed.
            EXPECT_EQ(c->GetSegment(i)->p1, c->GetPunct(i));
        }
        // Changing a point of the copy must leave the source alone, which shows that the points
        // are not shared.
        c->GetPunct(0)->x = 5;
        EXPECT_EQ(f->GetPunct(0)->x, 0);
        EXPECT_EQ(c->coltMaxim->x, 1000);
    }
}

TEST(Scanare, Reversal)
{
    auto f = Figura(Patrat1000);
    for (int i = 0; i < 4; i++) {
        f->GetPunct(i)->distanta = i + 1;
    }
    auto distante = [](const SFigura &g) {
        std::vector<int32_t> r;
        for (const SPunct *p : *g.listaPuncte) {
            r.push_back(p->distanta);
        }
        return r;
    };
    // distanta describes the edge that starts at its point, so reversing the points alone would
    // attach each value to the wrong edge. The values have to move by one place along with the new
    // starting points.
    f->InverseazaOrdineListaPuncte();
    EXPECT_EQ(Coordonate(*f), (Puncte{{0, 1000}, {1000, 1000}, {1000, 0}, {0, 0}}));
    // The edge (1000, 1000) - (0, 1000) had 3; it now starts at (0, 1000).
    EXPECT_EQ(distante(*f), (std::vector<int32_t>{3, 2, 1, 4}));
    // The segments must follow the new order too, again sharing the point objects of the list.
    EXPECT_EQ(f->GetSegment(0)->p2, f->GetPunct(1));
    // A second reversal restores both the order and the distances, so nothing is lost in the
    // shift.
    f->InverseazaOrdineListaPuncte();
    EXPECT_EQ(Coordonate(*f), Patrat1000);
    EXPECT_EQ(distante(*f), (std::vector<int32_t>{1, 2, 3, 4}));

    // With one point there is no other edge to take a distance from, so the value stays where it
    // is.
    auto unu = Figura({{5, 6}});
    unu->GetPunct(0)->distanta = 9;
    unu->InverseazaOrdineListaPuncte();
    EXPECT_EQ(Coordonate(*unu), (Puncte{{5, 6}}));
    EXPECT_EQ(unu->GetPunct(0)->distanta, 9);
}

TEST(Scanare, MarksAndExtent)
{
    auto f = Figura({{-300, 100}, {700, -200}, {500, 900}});
    EXPECT_TRUE(f->RezervaSegmenteNula());
    // One point with a distanta of -1 is enough to turn the answer to false.
    f->GetPunct(2)->distanta = -1;
    EXPECT_FALSE(f->RezervaSegmenteNula());
    f->GetPunct(1)->marcat = true;
    f->GetPunct(2)->piclu = new SPicluInU();
    // Only the marked point is left as normal. The notch on point 2 does not exempt it from
    // becoming reserved.
    f->SeteazaTipPuncteNemarcate();
    EXPECT_EQ(f->GetPunct(0)->Tip, SPunct::TipPunctRezervat);
    EXPECT_EQ(f->GetPunct(1)->Tip, SPunct::TipPunctNormal);
    EXPECT_EQ(f->GetPunct(2)->Tip, SPunct::TipPunctRezervat);
    auto g = Figura({{0, 0}, {1, 0}, {1, 1}});
    g->GetPunct(1)->piclu = new SPicluInV();
    // This variant looks at the notch instead of the mark: point 0 is unmarked and stays normal.
    g->SeteazaPunctePicluCaRezervate();
    EXPECT_EQ(g->GetPunct(0)->Tip, SPunct::TipPunctNormal);
    EXPECT_EQ(g->GetPunct(1)->Tip, SPunct::TipPunctRezervat);
    g->MarcheazaToatePunctele();
    EXPECT_TRUE(std::all_of(g->listaPuncte->begin(), g->listaPuncte->end(),
                            [](const SPunct *p) { return p->marcat; }));

    // GetLungime is the extent in x, 700 - (-300) = 1000, and GetLatime the extent in y, 900 -
    // (-200) = 1100.
    EXPECT_EQ(f->GetLungime(), 1000);
    EXPECT_EQ(f->GetLatime(), 1100);
    SFigura gol;
    EXPECT_EQ(gol.GetLungime(), 0);
    EXPECT_EQ(gol.GetLatime(), 0);
    // The extent in x is 4 * 10^9, more than an int32_t can hold, so the result is capped at
    // 2147483647 instead of wrapping to a negative number.
    auto larg = Figura({{-2000000000, -2000000000}, {2000000000, 0}, {0, 2000000000}});
    EXPECT_EQ(larg->GetLungime(), std::numeric_limits<int32_t>::max());
}

} // namespace
