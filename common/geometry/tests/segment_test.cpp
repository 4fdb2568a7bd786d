#include "SSegment.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

namespace
{

using int128 = __int128;

// A segment that owns its two points.
std::unique_ptr<SSegment> Seg(int ax, int ay, int bx, int by)
{
    auto s = std::make_unique<SSegment>();
    s->p1->x = ax;
    s->p1->y = ay;
    s->p2->x = bx;
    s->p2->y = by;
    s->Init();
    return s;
}

// The turn sign as the expanded determinant x1(y2 - y3) + x2(y3 - y1) + x3(y1 - y2): a second
// exact formula, apart from the one under test.
int Determinant(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int64_t x3, int64_t y3)
{
    int128 d = static_cast<int128>(x1) * (y2 - y3) + static_cast<int128>(x2) * (y3 - y1) +
               static_cast<int128>(x3) * (y1 - y2);
    return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

bool PeSegmentColiniar(const SPunct &a, const SPunct &b, const SPunct &p)
{
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
           p.y <= std::max(a.y, b.y);
}

// Closed segments ab and cd meet: the textbook test on exact signs.
bool SeIntersecteazaExact(const SPunct &a, const SPunct &b, const SPunct &c, const SPunct &d)
{
    const int d1 = Determinant(c.x, c.y, d.x, d.y, a.x, a.y);
    const int d2 = Determinant(c.x, c.y, d.x, d.y, b.x, b.y);
    const int d3 = Determinant(a.x, a.y, b.x, b.y, c.x, c.y);
    const int d4 = Determinant(a.x, a.y, b.x, b.y, d.x, d.y);
    if (d1 * d2 < 0 && d3 * d4 < 0) {
        return true;
    }
    return (d1 == 0 && PeSegmentColiniar(c, d, a)) || (d2 == 0 && PeSegmentColiniar(c, d, b)) ||
           (d3 == 0 && PeSegmentColiniar(a, b, c)) || (d4 == 0 && PeSegmentColiniar(a, b, d));
}

// Random points over the whole 32-bit range, and about a third of them on small grids scaled
// far out, so that collinear, touching and repeated points come up often.
class Generator
{
  public:
    explicit Generator(unsigned seed) : rng(seed) {}
    SPunct Punct(int64_t scara, int64_t baza_x, int64_t baza_y)
    {
        if (scara == 0) {
            return SPunct(static_cast<int>(Oricare()), static_cast<int>(Oricare()));
        }
        std::uniform_int_distribution<int> g(-2, 2);
        return SPunct(static_cast<int>(baza_x + g(rng) * scara),
                      static_cast<int>(baza_y + g(rng) * scara));
    }
    // Four points: all free, or all on one scaled grid that stays inside 32 bits.
    std::vector<SPunct> Patru()
    {
        std::vector<SPunct> p;
        if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) {
            for (int i = 0; i < 4; i++) {
                p.push_back(Punct(0, 0, 0));
            }
            return p;
        }
        const int64_t scara = std::uniform_int_distribution<int64_t>(1, 500000000)(rng);
        const int64_t limita = 2147483647 - 2 * scara;
        std::uniform_int_distribution<int64_t> b(-limita, limita);
        const int64_t bx = b(rng), by = b(rng);
        for (int i = 0; i < 4; i++) {
            p.push_back(Punct(scara, bx, by));
        }
        return p;
    }
    int64_t Oricare()
    {
        return std::uniform_int_distribution<int64_t>(-2147483647 - 1, 2147483647)(rng);
    }
    std::mt19937_64 rng;
};

TEST(Segment, TurnSignsAreExactOverTheWhole32BitRange)
{
    const unsigned seed = 20261214;
    Generator g(seed);
    for (int i = 0; i < 20000; i++) {
        const std::vector<SPunct> p = g.Patru();
        const int expected = Determinant(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        ASSERT_EQ(OrientareIntreaga(p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y), expected)
            << "seed " << seed << " case " << i;
        ASSERT_EQ(SSegment::Orientare(&p[0], &p[1], &p[2]), expected) << "seed " << seed;
        SSegment s(const_cast<SPunct *>(&p[0]), const_cast<SPunct *>(&p[1]));
        ASSERT_EQ(s.Parte(&p[2]), expected) << "seed " << seed << " case " << i;
    }
    // The corner sentinels: 64-bit products of their differences overflow.
    EXPECT_EQ(
        OrientareIntreaga(2147483647, 2147483647, -2147483647, -2147483647, 2147483647,
                          -2147483647),
        Determinant(2147483647, 2147483647, -2147483647, -2147483647, 2147483647, -2147483647));
}

TEST(Segment, ClosedCrossingsMatchExactReference)
{
    const unsigned seed = 7102;
    Generator g(seed);
    for (int i = 0; i < 20000; i++) {
        std::vector<SPunct> p = g.Patru();
        const bool expected = SeIntersecteazaExact(p[0], p[1], p[2], p[3]);
        ASSERT_EQ(SegmenteSeIntersecteaza(&p[0], &p[1], &p[2], &p[3]), expected)
            << "seed " << seed << " case " << i;
        SSegment ab(&p[0], &p[1]);
        SSegment cd(&p[2], &p[3]);
        SPunct out;
        ASSERT_EQ(ab.IntersectieSegmenteInchise(&cd, &out), expected)
            << "seed " << seed << " case " << i << ": (" << p[0].x << "," << p[0].y << ")-("
            << p[1].x << "," << p[1].y << ") and (" << p[2].x << "," << p[2].y << ")-(" << p[3].x
            << "," << p[3].y << ")";
    }
}

TEST(Segment, CrossingInGeneralPositionIsFoundWithinOne)
{
    const unsigned seed = 4242;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> c(-100000000, 100000000);
    int crossings = 0;
    for (int i = 0; i < 20000; i++) {
        SPunct a(c(rng), c(rng)), b(c(rng), c(rng)), d1(c(rng), c(rng)), d2(c(rng), c(rng));
        auto ab = Seg(a.x, a.y, b.x, b.y);
        auto cd = Seg(d1.x, d1.y, d2.x, d2.y);
        // General position: no end within 10 of the other's support line, and a crossing of
        // the lines (if any) not within 10 of an end.
        const long double ax = a.x, ay = a.y, bx = b.x, by = b.y;
        const long double cx = d1.x, cy = d1.y, dx = d2.x, dy = d2.y;
        const long double den = (bx - ax) * (dy - cy) - (by - ay) * (dx - cx);
        if (den == 0) {
            continue;
        }
        const long double t = ((cx - ax) * (dy - cy) - (cy - ay) * (dx - cx)) / den;
        const long double u = ((cx - ax) * (by - ay) - (cy - ay) * (bx - ax)) / den;
        const long double lab = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
        const long double lcd = std::sqrt((dx - cx) * (dx - cx) + (dy - cy) * (dy - cy));
        auto departe = [](long double s, long double l) {
            return std::fabs(s * l) > 10 && std::fabs((1 - s) * l) > 10;
        };
        if (!departe(t, lab) || !departe(u, lcd) || ab->DistantaLaDreapta(cd->p1) <= 10 ||
            ab->DistantaLaDreapta(cd->p2) <= 10 || cd->DistantaLaDreapta(ab->p1) <= 10 ||
            cd->DistantaLaDreapta(ab->p2) <= 10) {
            continue;
        }
        const bool crosses = t > 0 && t < 1 && u > 0 && u < 1;
        SPunct out(-7, -7);
        const int code = ab->Intersectie(cd.get(), &out);
        ASSERT_EQ(code, crosses ? 1 : 0) << "seed " << seed << " case " << i;
        if (crosses) {
            crossings++;
            const long double x = ax + t * (bx - ax), y = ay + t * (by - ay);
            EXPECT_LE(std::fabs(out.x - x), 1) << "seed " << seed << " case " << i;
            EXPECT_LE(std::fabs(out.y - y), 1) << "seed " << seed << " case " << i;
        }
    }
    EXPECT_GT(crossings, 1000);
}

TEST(Segment, PointDistanceMatchesReference)
{
    const unsigned seed = 99;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> c(-1000000, 1000000);
    for (int i = 0; i < 20000; i++) {
        auto s = Seg(c(rng), c(rng), c(rng), c(rng));
        const int x = c(rng), y = c(rng);
        const double expected =
            reference::DistantaLaSegment(x, y, s->p1->x, s->p1->y, s->p2->x, s->p2->y);
        ASSERT_NEAR(s->DistantaPunctSegment(x, y), expected, 2)
            << "seed " << seed << " case " << i << ": (" << x << "," << y << ") to (" << s->p1->x
            << "," << s->p1->y << ")-(" << s->p2->x << "," << s->p2->y << ")";
    }
}

TEST(Segment, ProjectionAndDistanceExamples)
{
    const struct {
        int ax, ay, bx, by, x, y, px, py;
    } cases[] = {
        // The foot's y from the perpendicular for a segment narrower than 1000, else from the
        // segment itself.
        {0, 0, 999, 2000, 2000, 0, 399, 799},
        {0, 0, 1000, 2000, 2000, 0, 400, 800},
        {0, 0, 0, 500, 70, 30, 0, 30},
        {0, 0, 500, 0, 70, 30, 70, 0},
    };
    for (const auto &c : cases) {
        auto s = Seg(c.ax, c.ay, c.bx, c.by);
        int px, py;
        s->Proiectie(c.x, c.y, px, py);
        EXPECT_EQ(px, c.px) << c.bx;
        EXPECT_EQ(py, c.py) << c.bx;
    }
    // From the truncated foot x this gentle segment's foot would be (500, 100), 95 off it.
    EXPECT_NEAR(Seg(0, 0, 999, 10)->DistantaPunctSegment(500, 100), 95, 0.1);
}

TEST(Segment, MembershipTiesAndTolerances)
{
    auto s = Seg(0, 0, 1000, 1000);
    EXPECT_TRUE(s->EstePeSegment(0, 0));
    EXPECT_FALSE(s->EstePeSegment(1000, 1000));
    EXPECT_TRUE(s->ContinePunct(s->p1));
    EXPECT_FALSE(s->ContinePunct(s->p2));
    // One thousandth off the oblique segment counts as on it; 1.01 does not.
    const double off = 1 / std::sqrt(2.0);
    EXPECT_TRUE(s->EstePeSegment(500 + 0.9999 * off, 500 - 0.9999 * off));
    EXPECT_FALSE(s->EstePeSegment(500 + 1.01 * off, 500 - 1.01 * off));
    EXPECT_TRUE(s->EstePeSemidreapta(5000, 5000));
    EXPECT_FALSE(s->EstePeSemidreapta(-5000, -5000));
}

TEST(Segment, IntersectionExamples)
{
    // Collinear overlap: the other's end that lies in this segment, not a midpoint.
    {
        auto a = Seg(0, 0, 1000, 0);
        auto b = Seg(500, 0, 2000, 0);
        SPunct out;
        EXPECT_TRUE(a->IntersectieSegmenteInchise(b.get(), &out));
        EXPECT_EQ(out.x, 500);
        EXPECT_EQ(out.y, 0);
        auto c = Seg(1500, 0, 2000, 0);
        EXPECT_FALSE(a->IntersectieSegmenteInchise(c.get(), &out));
    }
    // Equal first points: 5, out untouched.
    {
        auto a = Seg(0, 0, 1000, 500);
        auto b = Seg(0, 0, -300, 800);
        SPunct out(-7, -7);
        EXPECT_EQ(a->Intersectie(b.get(), &out), 5);
        EXPECT_EQ(out.x, -7);
        EXPECT_EQ(out.y, -7);
    }
    const struct {
        int a[4], b[4];
        int code;
    } cases[] = {
        {{0, 0, 1000, 1000}, {0, 1000, 1000, 0}, 1}, {{0, 0, 1000, 0}, {500, 0, 500, 1000}, 2},
        {{500, 0, 500, 1000}, {0, 0, 1000, 0}, 3},   {{0, 0, 1000, 0}, {0, 5, 0, 500}, 0},
        {{0, 0, 1000, 0}, {2000, 0, 3000, 0}, 0},
    };
    for (const auto &c : cases) {
        auto a = Seg(c.a[0], c.a[1], c.a[2], c.a[3]);
        auto b = Seg(c.b[0], c.b[1], c.b[2], c.b[3]);
        SPunct out;
        EXPECT_EQ(a->Intersectie(b.get(), &out), c.code) << c.b[0] << "," << c.b[1];
    }
}

TEST(Segment, ConstructionsAndDegenerateCases)
{
    // A horizontal edge toward +x moves to its right, y - d.
    std::unique_ptr<SSegment> p(Seg(0, 0, 1000, 0)->Paralela(1000));
    EXPECT_EQ(p->p1->y, -1000);
    EXPECT_EQ(p->p2->y, -1000);
    std::unique_ptr<SSegment> q(Seg(0, 0, 1000, 1000)->Paralela(1000));
    EXPECT_EQ(q->p1->x, 707);
    EXPECT_EQ(q->p1->y, -707);

    // Ends within 1: a copy of the first end instead of a division by zero.
    std::unique_ptr<SPunct> e(SSegment::ObtinePunctPeSegment(Seg(10, 10, 11, 11).get(), 500));
    EXPECT_EQ(e->x, 10);
    EXPECT_EQ(e->y, 10);
    std::unique_ptr<SPunct> f(SSegment::ObtinePunctPeSegment(Seg(0, 0, 3000, 4000).get(), 10000));
    EXPECT_EQ(f->x, 6000);
    EXPECT_EQ(f->y, 8000);

    // Parallel answers for slopes that are equal only after rounding, with no trap.
    auto a = Seg(0, 0, 3, 1);
    auto b = Seg(0, 5, 3, 6);
    EXPECT_TRUE(a->SuntParalele(b.get()));
    double x = 0, y = 0;
    EXPECT_FALSE(a->IntersectieDrepteReale(b.get(), x, y));

    auto m = Seg(0, 0, 10, 10);
    m->SetMarcaj(0, 200);
    m->SetMarcaj(1, 7);
    EXPECT_EQ(m->Marcaj, (200 << 8) | 7);
    SSegment copie(m.get());
    EXPECT_EQ(copie.GetMarcaj(0), 200);
    EXPECT_EQ(copie.GetMarcaj(1), 7);
    EXPECT_NE(copie.p1, m->p1);
}

} // namespace
