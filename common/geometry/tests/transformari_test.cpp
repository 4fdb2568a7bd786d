/*
 * Checks a figure's moves, mirrors and turns against plain integer points that go through the same
 * steps. The random tests build outlines from seeded generators, apply each operation to the
 * SFigura and to the expected data, then compare the two as cyclic sequences within a small
 * tolerance. Corners, reference offsets, accumulated angle and mirror flags are checked too,
 * because these records must follow the points. The later tests pin exact results for small
 * figures, then feed in degenerate outlines and extreme numbers. Failure messages carry seed and
 * case, so that a failing run can be repeated.
 */
#include "SFigura.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

namespace
{

// Round half up, the transforms' rule.
int RotunjitInSus(double v)
{
    const double f = std::floor(v);
    // Ties go towards plus infinity: -2.5 has floor -3 and a remainder of 0.5, so it gives -2,
    // where std::lround would give -3. Comparing the remainder also avoids computing v + 0.5,
    // which can itself round up for a v just under one half.
    return static_cast<int>(v - f >= 0.5 ? f + 1 : f);
}

Pct Rotit(const Pct &p, double unghi, int cx, int cy)
{
    // Widened before subtracting, since the difference of two ints far apart could overflow.
    // Rounding comes last, after the centre is added back: (10, 0) turned by Pi/2 about the origin
    // gives x of about 6e-16 and y 10, hence (0, 10).
    const double dx = double(p.first) - cx, dy = double(p.second) - cy;
    return {RotunjitInSus(dx * std::cos(unghi) - dy * std::sin(unghi) + cx),
            RotunjitInSus(dx * std::sin(unghi) + dy * std::cos(unghi) + cy)};
}

// Whether b is a as a cyclic sequence, every point within tol.
bool CiclicAproape(const Puncte &a, const Puncte &b, int tol)
{
    if (a.size() != b.size()) {
        return false;
    }
    const size_t n = a.size();
    // Tries each point of b as the partner of a[0], because an operation may leave the list
    // starting elsewhere. The walk only goes forwards, so an outline with its orientation reversed
    // does not match.
    for (size_t start = 0; start < n; start++) {
        bool bine = true;
        for (size_t i = 0; i < n && bine; i++) {
            const Pct &p = a[i], &q = b[(start + i) % n];
            bine = std::abs(p.first - q.first) <= tol && std::abs(p.second - q.second) <= tol;
        }
        if (bine) {
            return true;
        }
    }
    // Reached with n == 0 only when both are empty, which counts as equal; otherwise no start
    // matched.
    return n == 0;
}

// A star around (cx, cy) with radii scaled by `scara`: star-shaped about its centre, so a smaller
// copy lies inside a larger one.
Puncte SteaDinForma(const std::vector<std::pair<double, double>> &forma, double scara, int cx,
                    int cy)
{
    Puncte r;
    for (const auto &v : forma) {
        // The cast truncates the offset towards zero before the centre is added, so the star's
        // shape does not depend on where its centre lies.
        r.emplace_back(cx + static_cast<int>(scara * v.second * std::cos(v.first)),
                       cy + static_cast<int>(scara * v.second * std::sin(v.first)));
    }
    return r;
}

// The brute-force model of a figure under the transforms: each part moved by its own rule.
struct Model {
    Puncte contur;
    Puncte insotitoare;
    Puncte copil;
    Pct referinta;
    // Kept as an absolute point here, while the figure stores it as an offset from its minimum
    // corner.
    Pct pozitieReferinta;

    std::pair<Pct, Pct> Cutie() const
    {
        // Inverted limits, so the first point replaces both corners. An empty outline would return
        // them unchanged.
        Pct mn{INT_MAX, INT_MAX}, mx{INT_MIN, INT_MIN};
        for (const Pct &p : contur) {
            mn = {std::min(mn.first, p.first), std::min(mn.second, p.second)};
            mx = {std::max(mx.first, p.first), std::max(mx.second, p.second)};
        }
        return {mn, mx};
    }
};

TEST(Transformari, EveryPartFollowsLikeItsBruteForceTransform)
{
    const unsigned seed = 7112;
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unu(0, 1);
    for (int caz = 0; caz < 60; caz++) {
        std::vector<std::pair<double, double>> forma;
        const int n = 5 + static_cast<int>(unu(rng) * 30);
        for (int i = 0; i < n; i++) {
            // Each point gets its own slot of 2 * Pi / n and stays between 0.1 and 0.9 of it, so
            // the angles rise strictly and neighbours are at least a fifth of a slot apart. Radii
            // lie between half and the full scale.
            forma.emplace_back((i + 0.1 + 0.8 * unu(rng)) * 2 * Pi / n, 0.5 + 0.5 * unu(rng));
        }
        const double scara = 1e4 + unu(rng) * 1e6;
        const int cx = static_cast<int>((unu(rng) - 0.5) * 1e7);
        const int cy = static_cast<int>((unu(rng) - 0.5) * 1e7);
        Model m;
        m.contur = SteaDinForma(forma, scara, cx, cy);
        if (!BineSeparat(m.contur)) {
            continue;
        }
        m.insotitoare = SteaDinForma(forma, scara * 0.5, cx, cy);
        m.copil = SteaDinForma(forma, scara * 1.3, cx + 5000, cy);
        m.referinta = {cx + 17, cy - 23};
        m.pozitieReferinta = {cx + 1000, cy + 2000};

        auto f = Figura(m.contur);
        f->AsiguraSensOrar();
        // Read back because AsiguraSensOrar may have changed the order of the points, and the
        // comparison below depends on orientation.
        m.contur = Coordonate(*f);
        // Figura returns an owning temporary that would delete the figure at the end of the
        // statement; release() keeps it alive for the raw pointer.
        f->figuraInsotitoare = Figura(m.insotitoare).release();
        f->figuraScor = Figura(m.copil).release();
        f->punctReferinta->x = m.referinta.first;
        f->punctReferinta->y = m.referinta.second;
        f->decalajReferintaX = m.pozitieReferinta.first - f->coltMinim->x;
        f->decalajReferintaY = m.pozitieReferinta.second - f->coltMinim->y;
        const SFigura *c = f->figuraInsotitoare;
        // Distances between matching corners, minimum first, then maximum. They carry no sign,
        // which works because the companion is a half-scale copy about the same centre and so lies
        // inside the outline.
        f->decalajeFiguraInsotitoare[0] = std::abs(c->coltMinim->x - f->coltMinim->x);
        f->decalajeFiguraInsotitoare[1] = std::abs(c->coltMinim->y - f->coltMinim->y);
        f->decalajeFiguraInsotitoare[2] = std::abs(c->coltMaxim->x - f->coltMaxim->x);
        f->decalajeFiguraInsotitoare[3] = std::abs(c->coltMaxim->y - f->coltMaxim->y);

        for (int pas = 0; pas < 12; pas++) {
            // 0 moves, 1 and 2 mirror, 3 turns about the box centre and 4 about a given point.
            const int operatie = static_cast<int>(rng() % 5);
            // A mirror also turns the order round, which keeps the orientation.
            auto toate = [&m](const std::function<Pct(const Pct &)> &t, bool siCopilul,
                              bool inverseaza = false) {
                for (Puncte *l : {&m.contur, &m.insotitoare, &m.copil}) {
                    if (l == &m.copil && !siCopilul) {
                        continue;
                    }
                    for (Pct &p : *l) {
                        p = t(p);
                    }
                    if (inverseaza) {
                        std::reverse(l->begin(), l->end());
                    }
                }
                m.referinta = t(m.referinta);
                m.pozitieReferinta = t(m.pozitieReferinta);
            };
            if (operatie == 0) {
                const int dx = static_cast<int>((unu(rng) - 0.5) * 2e6);
                const int dy = static_cast<int>((unu(rng) - 0.5) * 2e6);
                f->Deplaseaza(dx, dy);
                // The children stay where they are until they turn.
                toate([dx, dy](const Pct &p) { return Pct{p.first + dx, p.second + dy}; }, false);
            } else if (operatie == 1 || operatie == 2) {
                // Axes and pivots stay within 1e6 of the starting centre on each axis, so twelve
                // steps cannot bring the coordinates near the limits of int.
                const int a = cx + static_cast<int>((unu(rng) - 0.5) * 2e6);
                const bool peX = operatie == 1;
                peX ? f->OglindesteX(a) : f->OglindesteY(a);
                toate(
                    [a, peX](const Pct &p) {
                        return peX ? Pct{2 * a - p.first, p.second}
                                   : Pct{p.first, 2 * a - p.second};
                    },
                    true, true);
            } else {
                const double unghi = (unu(rng) - 0.5) * 4 * Pi;
                int rx, ry;
                if (operatie == 3) {
                    // Roteste takes no pivot, so the model derives it: the middle of the outline's
                    // box before the turn, rounded half up. A box from 0 to 1001 turns about 501.
                    // The companion and child do not count towards the box, yet turn about the
                    // same point.
                    const auto cutie = m.Cutie();
                    rx = RotunjitInSus((double(cutie.first.first) + cutie.second.first) * 0.5);
                    ry = RotunjitInSus((double(cutie.first.second) + cutie.second.second) * 0.5);
                    f->Roteste(unghi);
                } else {
                    rx = cx + static_cast<int>((unu(rng) - 0.5) * 2e6);
                    ry = cy + static_cast<int>((unu(rng) - 0.5) * 2e6);
                    f->RotesteInJurul(unghi, rx, ry);
                }
                toate([=](const Pct &p) { return Rotit(p, unghi, rx, ry); }, true);
            }
            const std::string unde = "seed " + std::to_string(seed) + " case " +
                                     std::to_string(caz) + " step " + std::to_string(pas) +
                                     " operation " + std::to_string(operatie);
            // The model is not reset from the figure between steps, so a deviation carries on into
            // later comparisons instead of being hidden.
            ASSERT_TRUE(CiclicAproape(m.contur, Coordonate(*f), 1)) << unde;
            ASSERT_TRUE(CiclicAproape(m.copil, Coordonate(*f->figuraScor), 1)) << unde;
            // The companion, moved to its place by the offsets.
            SFigura laLoc(f->figuraInsotitoare, false);
            // The shift is the wanted corner minus the present one: with the outline's corner at
            // 100, an offset of 30 and the copy's corner at 90, it moves by 40.
            laLoc.Deplaseaza(f->coltMinim->x + f->decalajeFiguraInsotitoare[0] - laLoc.coltMinim->x,
                             f->coltMinim->y + f->decalajeFiguraInsotitoare[1] -
                                 laLoc.coltMinim->y);
            ASSERT_TRUE(CiclicAproape(m.insotitoare, Coordonate(laLoc), 1)) << unde;
            ASSERT_NEAR(f->punctReferinta->x, m.referinta.first, 1) << unde;
            ASSERT_NEAR(f->punctReferinta->y, m.referinta.second, 1) << unde;
            ASSERT_NEAR(f->coltMinim->x + f->decalajReferintaX, m.pozitieReferinta.first, 1)
                << unde;
            ASSERT_NEAR(f->coltMinim->y + f->decalajReferintaY, m.pozitieReferinta.second, 1)
                << unde;
            // Exact, unlike the checks above: both values belong to the figure, so rounding cannot
            // excuse a difference.
            ASSERT_EQ(f->pozitie->x, f->coltMinim->x) << unde;
            ASSERT_EQ(f->pozitie->y, f->coltMinim->y) << unde;
        }
    }
}

TEST(Transformari, TurningBackAndMirroringTwiceRestore)
{
    const unsigned seed = 112;
    std::mt19937_64 rng(seed);
    int verificate = 0;
    for (int caz = 0; caz < 300; caz++) {
        const Puncte p = ContureAleator(rng);
        if (!BineSeparat(p)) {
            continue;
        }
        verificate++;
        auto f = Figura(p);
        f->AsiguraSensOrar();
        const Puncte inainte = Coordonate(*f);
        const double unghi = std::uniform_real_distribution<double>(-7, 7)(rng);
        // The remainder is cast before the subtraction; in the generator's unsigned type, values
        // under 100000 would wrap round. The result runs from -100000 to 100000.
        const int cx = static_cast<int>(rng() % 200001) - 100000;
        f->RotesteInJurul(unghi, cx, -cx);
        f->RotesteInJurul(-unghi, cx, -cx);
        // The first rounding is off by up to 0.5 on each axis, which turning can make 0.71 on one
        // axis; the second adds 0.5. The sum of 1.21 stays under the tolerance of 2.
        ASSERT_TRUE(CiclicAproape(inainte, Coordonate(*f), 2))
            << "seed " << seed << " case " << caz;

        auto g = Figura(inainte);
        g->OglindesteX(cx);
        g->OglindesteX(cx);
        g->OglindesteY(-cx);
        g->OglindesteY(-cx);
        // Mirroring is integer arithmetic, 2 * a - (2 * a - x) = x, and the order is reversed
        // twice, so the lists must match exactly, including their starting point.
        ASSERT_EQ(Coordonate(*g), inainte) << "seed " << seed << " case " << caz;
        ASSERT_FALSE(g->pozitie->oglindaX || g->pozitie->oglindaY);
    }
    // Guards against the filter above skipping so many outlines that the test proves little.
    EXPECT_GT(verificate, 100);
}

TEST(Transformari, TurnsAddUpTheirAngleModulo360)
{
    std::mt19937_64 rng(360);
    std::uniform_real_distribution<double> unghi(-20, 20);
    for (int caz = 0; caz < 50; caz++) {
        // A triangle: the repair leaves outlines of three segments and their placement alone.
        auto f = Figura({{0, 0}, {100000, 0}, {0, 200000}});
        double suma = 0;
        for (int k = 0; k < 1 + caz % 7; k++) {
            const double u = unghi(rng);
            f->Roteste(u);
            suma += u * 180 / Pi;
        }
        double asteptat = std::fmod(suma, 360);
        // std::fmod keeps the sign of the sum, so -30 becomes 330, matching the range from 0 up to
        // but excluding 360.
        asteptat += asteptat < 0 ? 360 : 0;
        const double d = std::fabs(f->pozitie->unghi - asteptat);
        // Measured round the circle: 359.9999999999 and 0 are almost 360 apart as numbers but
        // nearly equal as angles.
        EXPECT_LT(std::min(d, 360 - d), 1e-9) << caz;
        EXPECT_GE(f->pozitie->unghi, 0);
        EXPECT_LT(f->pozitie->unghi, 360);
    }
}

TEST(Transformari, Examples)
{
    // A quarter turn swaps the box; a figure of more than three segments has been through the
    // repair, which replaced its placement record.
    auto dreptunghi = Figura({{0, 0}, {1000, 0}, {1000, 2000}, {0, 2000}});
    // Set by hand so that the check after the turn can tell a replaced record from a kept one.
    dreptunghi->pozitie->oglindaY = true;
    dreptunghi->Roteste(Pi / 2);
    EXPECT_EQ(dreptunghi->coltMaxim->x - dreptunghi->coltMinim->x, 2000);
    EXPECT_EQ(dreptunghi->coltMaxim->y - dreptunghi->coltMinim->y, 1000);
    // The pivot is (500, 1000), so (0, 0) goes to (1500, 500). The comparison is exact on order
    // too: the list now starts with the image of (1000, 2000), the third point given.
    EXPECT_EQ(Coordonate(*dreptunghi),
              (Puncte{{-500, 1500}, {-500, 500}, {1500, 500}, {1500, 1500}}));
    EXPECT_EQ(dreptunghi->pozitie->unghi, 0);
    EXPECT_FALSE(dreptunghi->pozitie->oglindaY);

    // A triangle in the same box keeps its accumulated angle and flags.
    auto triunghi = Figura({{0, 0}, {1000, 0}, {0, 2000}});
    triunghi->OglindesteX(500);
    triunghi->Roteste(Pi / 2);
    EXPECT_EQ(triunghi->coltMaxim->x - triunghi->coltMinim->x, 2000);
    EXPECT_EQ(triunghi->coltMaxim->y - triunghi->coltMinim->y, 1000);
    EXPECT_NEAR(triunghi->pozitie->unghi, 90, 1e-9);
    EXPECT_TRUE(triunghi->pozitie->oglindaX);
    triunghi->pozitie->unghi = 300;
    triunghi->Roteste(Pi / 2);
    // 300 + 90 = 390, which wraps to 30.
    EXPECT_NEAR(triunghi->pozitie->unghi, 30, 1e-9);

    // Mirroring about x = 0 twice restores every point, in order, and the flag.
    auto f = Figura({{100, 100}, {5000, 300}, {3000, 4000}, {200, 3000}});
    const Puncte inainte = Coordonate(*f);
    f->OglindesteX(0);
    // Each x changes sign and the order is reversed, so the last point, (200, 3000), comes first
    // as (-200, 3000).
    EXPECT_EQ(Coordonate(*f), (Puncte{{-200, 3000}, {-3000, 4000}, {-5000, 300}, {-100, 100}}));
    EXPECT_TRUE(f->pozitie->oglindaX);
    f->OglindesteX(0);
    EXPECT_EQ(Coordonate(*f), inainte);
    EXPECT_FALSE(f->pozitie->oglindaX);

    // A move changes the placement's corner only.
    f->pozitie->unghi = 12;
    f->Deplaseaza(-100, 50);
    EXPECT_EQ(f->pozitie->x, 0);
    EXPECT_EQ(f->pozitie->y, 150);
    EXPECT_EQ(f->pozitie->unghi, 12);
    EXPECT_EQ(f->GetSegment(1)->minX, 2900);
    // The point's own y is now 350; 4050 comes from its neighbour at 4000 moved by 50. Stored
    // extents must move along with the coordinates.
    EXPECT_EQ(f->GetPunct(1)->maxY, 4050);

    // A rounded rotation that makes the outline touch itself comes back repaired: the sliver
    // between two edges 1 apart closes when turned.
    auto ac = Figura({{0, 0}, {100000, 0}, {100000, 1}, {1000, 1}, {1000, 50000}, {0, 50000}});
    ac->RotesteInJurul(0.3, 0, 0);
    EXPECT_TRUE(Simplu(Coordonate(*ac)));
}

TEST(Transformari, DegenerateInput)
{
    // A move needs one segment per point: the open chain's error comes before anything moves.
    const int lant[][2] = {{0, 0}, {10, 10}, {500, 20}};
    SFigura deschisa(lant, 3);
    deschisa.ConstruiesteSegmente(false);
    EXPECT_THROW(deschisa.Deplaseaza(5, 5), platform::EListError);
    EXPECT_EQ(deschisa.GetPunct(0)->x, 0);
    EXPECT_EQ(deschisa.punctReferinta->x, 0);

    const Puncte cazuri[] = {
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}},
        {{0, 0}, {7000, 0}},
        {{0, 0}, {5000, 0}, {10000, 0}, {5000, 0}, {0, 0}, {5000, 0}},
        {{INT_MAX - 10, INT_MAX - 10}, {INT_MAX, INT_MAX - 10}, {INT_MAX, INT_MAX}},
        {},
    };
    for (const Puncte &p : cazuri) {
        auto f = Figura(p);
        // A value other than 0, so that an untouched angle can be told from a reset one.
        f->pozitie->unghi = 10;
        // Angles that are not finite must change neither the points nor the stored angle.
        f->RotesteInJurul(NAN, 0, 0);
        f->Roteste(INFINITY);
        EXPECT_EQ(Coordonate(*f), p);
        EXPECT_EQ(f->pozitie->unghi, 10);
        // Huge but finite, so it is not covered by the check above; the stored angle must still
        // end up within one turn.
        f->Roteste(1e300);
        EXPECT_GE(f->pozitie->unghi, 0);
        EXPECT_LT(f->pozitie->unghi, 360);
        f->Deplaseaza(INT_MAX, INT_MAX);
        f->OglindesteX(INT_MIN);
        f->OglindesteY(INT_MAX);
        f->RotesteInJurul(2, INT_MAX, INT_MIN);
        f->Roteste(-1);
        // These calls push coordinates to the limits of int, so no exact positions are expected,
        // only that the box still spans the points in x. The empty figure has no points to check
        // and passes by getting here.
        for (const SPunct *q : *f->listaPuncte) {
            EXPECT_TRUE(f->coltMinim->x <= q->x && q->x <= f->coltMaxim->x);
        }
    }
}

} // namespace
