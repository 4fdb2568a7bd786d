/*
 * Pins down the exact behaviour of points and the small types around them: conversion, angles,
 * distances, line crossings, copying, XML attributes and binary records, then the shortcut and
 * position types. Most cases are tables of inputs with hand-computed results; line crossings are
 * also checked on seeded random lines. The record tests depend on settings shared through
 * SetariVarnel(), so their fixture resets these around each test.
 */
#include "SFigura.h"
#include "figuri_test_util.h"
#include "punct.h"
#include "setari_generale.h"
#include "xml_element.h"

#include <QDomDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

TEST(Point, DoubleCoordinatesTruncateAndSaturate)
{
    // Double coordinates are scaled by 1000 and cut towards zero: 1.9999 gives 1999 and -0.0015
    // gives -1, not -2. Values beyond the 32-bit range stop at its ends, and NaN becomes 0.
    const struct {
        double x, y;
        int32_t px, py;
    } cases[] = {
        {1.9999, -0.0015, 1999, -1},
        {1e12, NAN, 2147483647, 0},
        {-1e12, INFINITY, -2147483647 - 1, 2147483647},
        {-INFINITY, 2147483.647, -2147483647 - 1, 2147483647},
    };
    for (const auto &c : cases) {
        SPunct p(c.x, c.y);
        EXPECT_EQ(p.x, c.px) << c.x;
        EXPECT_EQ(p.y, c.py) << c.y;
        EXPECT_EQ(p.Tip, SPunct::TipPunctNormal);
        EXPECT_EQ(p.piclu, nullptr);
        EXPECT_EQ(p.legaturi, nullptr);
    }
}

TEST(Point, Angles)
{
    // Unghi gives the direction from its argument to the point itself, counterclockwise from +x:
    // from (0, -5) to the origin is straight up, Pi / 2. Coinciding points have no direction and
    // must still give 3 * Pi / 2.
    const SPunct o(0, 0);
    const struct {
        SPunct from;
        double angle;
    } cases[] = {{SPunct(0, 0), 3 * Pi / 2}, {SPunct(0, -5), Pi / 2}, {SPunct(0, 5), 3 * Pi / 2},
                 {SPunct(-5, 0), 0},         {SPunct(5, 0), Pi},      {SPunct(-5, -5), Pi / 4},
                 {SPunct(-5, 5), 7 * Pi / 4}};
    for (const auto &c : cases) {
        EXPECT_NEAR(o.Unghi(c.from), c.angle, 1e-12) << c.from.x << "," << c.from.y;
    }
    // From the direction of b (pointing back along -x) to that of a (along -y).
    EXPECT_NEAR(o.UnghiInVarf(SPunct(0, 5), SPunct(5, 0)), Pi / 2, 1e-12);
    // Swapping the arguments gives the rest of the full turn: Pi - 3 * Pi / 2 is negative, so 2 *
    // Pi is added and the result is 3 * Pi / 2.
    EXPECT_NEAR(o.UnghiInVarf(SPunct(5, 0), SPunct(0, 5)), 3 * Pi / 2, 1e-12);
}

// The sentinels of an empty bounding box are the extremes: their differences need 64 bits.
TEST(Point, ComparisonsAndDistancesAtTheExtremes)
{
    // The difference in x is 4294967294, which 32-bit arithmetic would wrap to -2, turning the
    // farthest points into close neighbours.
    const SPunct right(2147483647, 0), left(-2147483647, 0);
    EXPECT_FALSE(right.AproapeEgal(left));
    EXPECT_FALSE(right.Egal(left));
    EXPECT_EQ(right.Distanta(left), 4294967294.0);
    EXPECT_EQ(right.Distanta(-2147483647, 0), 4294967294.0);
    SPunct middle;
    middle.Mijloc(left, right);
    EXPECT_EQ(middle.x, 0);
    // Halves are cut towards zero, on both sides of it: -1.5 becomes -1 and 1.5 becomes 1.
    middle.Mijloc(SPunct(0, 0), SPunct(-3, 3));
    EXPECT_EQ(middle.x, -1);
    EXPECT_EQ(middle.y, 1);

    const SPunct p(10, 10);
    // One step of difference in each coordinate still counts as nearly equal, and Distanta then
    // returns 0 instead of the square root of 2. Two steps in x are already too many.
    EXPECT_TRUE(p.AproapeEgal(SPunct(11, 9)));
    EXPECT_EQ(p.Distanta(SPunct(11, 9)), 0);
    EXPECT_FALSE(p.AproapeEgal(SPunct(12, 10)));
    EXPECT_EQ(p.Distanta(SPunct(13, 14)), 5);
    EXPECT_TRUE(p.EgalEgal(SPunct(10, 10)));
    EXPECT_FALSE(p.EgalEgal(SPunct(10, 11)));
}

TEST(SupportLines, TableCases)
{
    const SPunct v1(5, 0), v2(5, 10), v3(8, 0), v4(8, 3);
    const SPunct h1(0, 7), h2(10, 7), h3(0, 9), h4(4, 9);
    const SPunct o1(0, 0), o2(10, 10), o3(0, 1), o4(10, 11), o5(20, 20), o6(0, 10), o7(10, 0);
    // The -1 values show that a refused call leaves both outputs untouched; they are checked after
    // the four parallel pairs.
    double x = -1, y = -1;
    EXPECT_FALSE(IntersecteazaDrepteSuport(&v1, &v2, &v3, &v4, x, y));
    EXPECT_FALSE(IntersecteazaDrepteSuport(&h1, &h2, &h3, &h4, x, y));
    // Equal slopes are refused even when the lines coincide.
    EXPECT_FALSE(IntersecteazaDrepteSuport(&o1, &o2, &o2, &o5, x, y));
    EXPECT_FALSE(IntersecteazaDrepteSuport(&o1, &o2, &o3, &o4, x, y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_TRUE(DrepteSuportParalele(&v1, &v2, &v3, &v4));
    EXPECT_FALSE(DrepteSuportParalele(&v1, &v2, &o1, &o2));
    EXPECT_TRUE(DrepteSuportParalele(&o1, &o2, &o3, &o4));

    // Vertical, horizontal and oblique lines are paired in both orders, so a branch that mixes up
    // its two lines shows. The last case crosses y = x with y = 10 - x at (5, 5).
    const struct {
        const SPunct *a, *b, *c, *d;
        double x, y;
    } cases[] = {{&v1, &v2, &h1, &h2, 5, 7}, {&h1, &h2, &v1, &v2, 5, 7}, {&v1, &v2, &o1, &o2, 5, 5},
                 {&h1, &h2, &o1, &o2, 7, 7}, {&o1, &o2, &h1, &h2, 7, 7}, {&o1, &o2, &v1, &v2, 5, 5},
                 {&o1, &o2, &o6, &o7, 5, 5}};
    for (const auto &c : cases) {
        ASSERT_TRUE(IntersecteazaDrepteSuport(c.a, c.b, c.c, c.d, x, y));
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
}

// The distance of (x, y) from the line through a and b, from the exact direction.
double distance_from_line(const SPunct &a, const SPunct &b, double x, double y)
{
    // One operand is widened before the subtraction, so the difference cannot overflow 32 bits.
    double dx = double(int64_t(b.x) - a.x), dy = double(int64_t(b.y) - a.y);
    return std::fabs(dx * (y - a.y) - dy * (x - a.x)) / std::hypot(dx, dy);
}

TEST(SupportLines, CrossingLiesOnBothLines)
{
    std::mt19937 random(71);
    std::uniform_int_distribution<int32_t> coordinate(-1000000, 1000000);
    auto point = [&] { return SPunct(coordinate(random), coordinate(random)); };
    int tested = 0;
    // Only usable pairs are counted, so rejected draws do not reduce the 1000 checks.
    while (tested < 1000) {
        SPunct p[4] = {point(), point(), point(), point()};
        // Some lines vertical or horizontal.
        for (int line = 0; line < 2; line++) {
            // Random ends would almost never share a coordinate, so about a quarter of the lines
            // are made vertical and a quarter horizontal.
            switch (random() % 4) {
            case 0:
                p[2 * line + 1].x = p[2 * line].x;
                break;
            case 1:
                p[2 * line + 1].y = p[2 * line].y;
                break;
            }
        }
        // A zero cross product means parallel lines, which have no single crossing. Differences
        // reach 2000000 and their products 4e12, hence the 64-bit arithmetic.
        int64_t cross = (int64_t(p[1].x) - p[0].x) * (int64_t(p[3].y) - p[2].y) -
                        (int64_t(p[1].y) - p[0].y) * (int64_t(p[3].x) - p[2].x);
        if (p[0].EgalEgal(p[1]) || p[2].EgalEgal(p[3]) || cross == 0) {
            continue;
        }
        tested++;
        double x, y;
        ASSERT_TRUE(IntersecteazaDrepteSuport(&p[0], &p[1], &p[2], &p[3], x, y)) << tested;
        // Nearly parallel lines cross far away, where a double is coarser, so the tolerance grows
        // with the crossing's coordinates. It is never below one step: 1e-6 * 1e6 = 1.
        double scale = std::max({1e6, std::fabs(x), std::fabs(y)});
        EXPECT_LE(distance_from_line(p[0], p[1], x, y), 1e-6 * scale) << tested;
        EXPECT_LE(distance_from_line(p[2], p[3], x, y), 1e-6 * scale) << tested;
    }
}

TEST(Point, CopyTakesItsOwnNotchAndLinksWithoutTheEdgeCache)
{
    // The integers only lend distinct addresses to the link lists; their values are not used.
    int a = 0, b = 0;
    SPunct source(1, 2);
    source.piclu = new SPicluInU();
    source.piclu->inU = 1;
    source.piclu->parametru2 = 4.5;
    source.marcat = true;
    source.auxiliar = 3;
    source.panta = 2;
    source.ordonata = 3;
    source.tipMuchie = 2;
    source.legaturi = new std::vector<void *>{&a, &b};

    SPunct copy(source);
    EXPECT_EQ(copy.x, 1);
    EXPECT_TRUE(copy.marcat);
    ASSERT_NE(copy.piclu, nullptr);
    EXPECT_NE(copy.piclu, source.piclu);
    EXPECT_NE(dynamic_cast<SPicluInU *>(copy.piclu), nullptr);
    EXPECT_EQ(copy.piclu->parametru2, 4.5);
    ASSERT_NE(copy.legaturi, nullptr);
    // The list itself is a new object, but its entries are the same pointers: what is linked to is
    // not copied.
    EXPECT_NE(copy.legaturi, source.legaturi);
    EXPECT_EQ(*copy.legaturi, *source.legaturi);
    // The source had 3, 2, 3 and 2 in these fields; the copy must start them at zero.
    EXPECT_EQ(copy.auxiliar, 0);
    EXPECT_EQ(copy.panta, 0);
    EXPECT_EQ(copy.ordonata, 0);
    EXPECT_EQ(copy.tipMuchie, 0);

    // The copy's class follows inU, not the source's class.
    source.piclu->inU = 0;
    SPunct second(source);
    EXPECT_NE(dynamic_cast<SPicluInV *>(second.piclu), nullptr);
}

TEST(Point, PreiaDinKeepsTheEdgeCacheAndMergesLinks)
{
    int a = 0, b = 0, c = 0;
    SPunct target(7, 7);
    target.legaturi = new std::vector<void *>{&b, &c};
    target.auxiliar = 5;
    target.panta = 9;
    target.piclu = new SPicluInV();
    SPunct source(1, 2);
    source.legaturi = new std::vector<void *>{&a, &b};
    source.Tip = SPunct::TipPunctRezervat;
    target.PreiaDin(source);
    EXPECT_EQ(target.x, 1);
    EXPECT_EQ(target.Tip, SPunct::TipPunctRezervat);
    EXPECT_EQ(target.piclu, nullptr);
    // The target's own links stay first and only unknown ones are appended: {b, c} taking in {a,
    // b} gives {b, c, a}, with b held once.
    EXPECT_EQ(*target.legaturi, (std::vector<void *>{&b, &c, &a}));
    EXPECT_EQ(target.auxiliar, 5);
    EXPECT_EQ(target.panta, 9);

    target.piclu = new SPicluInU();
    target.piclu->inU = 1;
    // Taking over from itself must neither lose the notch by clearing it before the copy nor
    // double the links.
    target.PreiaDin(target);
    ASSERT_NE(target.piclu, nullptr);
    EXPECT_EQ(target.piclu->inU, 1);
    EXPECT_EQ(target.legaturi->size(), 3u);
    target = target;
    EXPECT_EQ(target.x, 1);
}

TEST(Point, AttributeForm)
{
    QDomDocument document;
    platform::TXmlDElement e(document.createElement("p"));
    SPunct p(-12, 34);
    p.Marshall(&e);
    EXPECT_EQ(e.GetAttribute("x"), "-12");
    EXPECT_EQ(e.GetAttribute("y"), "34");
    EXPECT_EQ(e.GetAttribute("nou"), "0");
    SPunct back(1, 1);
    EXPECT_TRUE(back.Unmarshall(&e));
    EXPECT_TRUE(back.EgalEgal(p));

    // A missing x leaves the coordinate at 8, and a value of nou that is not a number does not
    // make the reading fail.
    platform::TXmlDElement partial(document.createElement("p"));
    partial.SetAttribute("y", "5");
    partial.SetAttribute("nou", "x");
    SPunct kept(8, 8);
    EXPECT_TRUE(kept.Unmarshall(&partial));
    EXPECT_EQ(kept.x, 8);
    EXPECT_EQ(kept.y, 5);
}

// The settings are discarded before and after each test, so CRC flags, versions and the stream
// mode set by one test do not reach the next.
class PointRecord : public testing::Test
{
  protected:
    void SetUp() override
    {
        DeleteSetariVarnel();
        SetariVarnel()->CRCLaSalvare = true;
        SetariVarnel()->CRCLaCitire = true;
        SetariVarnel()->SetVerFisierScriere(1);
        SetariVarnel()->SetVerFisierCitire(1);
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
    }
};

TEST_F(PointRecord, RoundTripsInBothModes)
{
    for (bool in_stream : {false, true}) {
        SetariVarnel()->ModStream = in_stream;
        platform::TMemoryStream stream;
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        FisierValori h = in_stream ? FisierValori(&stream) : FisierValori(file);
        SPunct p(-2147483647, 2147483647);
        ASSERT_TRUE(p.Scrie(h));
        if (in_stream) {
            // The record is a 2-byte version, two 4-byte coordinates and a 1-byte flag, 11 bytes
            // in all. With the CRC flags on, the file form takes 16 bytes more, the stream form
            // none.
            EXPECT_EQ(stream.Size(), 2 + 4 + 4 + 1);
            stream.SetPosition(0);
        } else {
            EXPECT_EQ(ftell(file), 4 * 4 + 2 + 4 + 4 + 1);
            rewind(file);
        }
        SPunct back(0, 0);
        EXPECT_TRUE(back.Citeste(h));
        EXPECT_TRUE(back.EgalEgal(p));
        // The single record has been consumed, so a second read meets the end of the data and must
        // report failure.
        EXPECT_FALSE(back.Citeste(h));
        fclose(file);
    }
}

TEST_F(PointRecord, LaterVersionIsRefusedBeforeTheCoordinates)
{
    // With the CRC flags off the file holds the bare values, so the record can be written by hand
    // and positions counted exactly.
    SetariVarnel()->CRCLaSalvare = false;
    SetariVarnel()->CRCLaCitire = false;
    // The type short matters, as it makes the version take 2 bytes. Version 2 stops the read there
    // and leaves the point at 1; versions 1, 0 and -1 are read through to byte 11.
    for (short version : {2, 0, -1}) {
        FILE *file = tmpfile();
        ASSERT_TRUE(Scrie(file, version) && Scrie(file, 5) && Scrie(file, 6) && Scrie(file, true));
        rewind(file);
        SPunct p(1, 1);
        EXPECT_EQ(p.Citeste(file), version <= 1) << version;
        EXPECT_EQ(p.x, version <= 1 ? 5 : 1) << version;
        EXPECT_EQ(ftell(file), version <= 1 ? 11 : 2) << version;
        fclose(file);
    }
}

TEST(Shortcut, MarksTheSkippedPointsModuloTheCount)
{
    SFigura figure;
    for (int i = 0; i < 7; i++) {
        figure.AdaugaPunct(new SPunct(i, 0));
    }
    // Both ends are kept and only the points strictly between them are marked: 5 to 9 skips 6, 7
    // and 8, which modulo 7 are 6, 0 and 1. Negative indices wrap as well, so -2 and -1 mark 5 and
    // 6.
    const struct {
        int start, end;
        std::vector<int> marked;
    } cases[] = {{5, 9, {0, 1, 6}},
                 {1, 3, {2}},
                 {2, 3, {}},
                 {-3, 0, {5, 6}},
                 {0, 100, {0, 1, 2, 3, 4, 5, 6}}};
    for (const auto &c : cases) {
        SScurtatura s(&figure, c.start, c.end);
        uint8_t marks[7] = {};
        s.MarcheazaSarite(marks);
        std::vector<int> marked;
        for (int i = 0; i < 7; i++) {
            if (marks[i]) {
                marked.push_back(i);
            }
        }
        EXPECT_EQ(marked, c.marked) << c.start << ".." << c.end;
    }
    SScurtatura s(&figure, 5, 9);
    s.puncte.push_back(new SPunct(1, 1));
    EXPECT_EQ(s.Cost(), 4);

    // With no points there is no count to take the remainder by, so marking must return without
    // writing.
    SFigura empty;
    SScurtatura none(&empty, 0, 5);
    uint8_t mark = 0;
    none.MarcheazaSarite(&mark);
    EXPECT_EQ(mark, 0);
}

TEST(Position, ConstructorsClearTheRest)
{
    // The arguments are the angle, the two mirror flags and the rotated flag; distinct
    // neighbouring flags would reveal a swap.
    SPozitie p(90, true, false, true);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.unghi, 90);
    EXPECT_TRUE(p.oglindaX && !p.oglindaY && p.rotit);
    EXPECT_EQ(p.rezerva1 + p.rezerva2, 0);
    EXPECT_FALSE(SPozitie().rotit);
}

} // namespace
