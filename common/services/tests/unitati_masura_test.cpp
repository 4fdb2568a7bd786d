/*
 * Checks unit conversions for lengths, areas, weights and weights per area, then unit symbols,
 * decimal places and the paper size list. Conversion calls take the target unit before the source
 * unit, so expected values read as "x into target from source". The precision test writes into the
 * shared general settings, so its fixture deletes them before and after; the other tests need no
 * set-up.
 */
#include "classes.h"
#include "setari_generale.h"
#include "unitati_masura.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

TEST(MeasureUnits, ConversionEdgeCases)
{
    // Units are plain ints so that rows can hold 13, a value outside the named units; the cast to
    // the enum happens at the call.
    struct Case {
        double x;
        int to, from;
        bool area;
        double expected;
    } cases[] = {
        {1, umM, umMM, false, 0.001},
        {1, umM, umMM, true, 0.000001},
        {2.54, umInch8, umCM, true, 1},   // an inch-fraction target ignores the area flag
        {1, umCM, umInch32, true, 2.54},  // an inch-fraction source applies its factor once
        {3, 13, umInch, false, 3 * 25.4}, // a target above 12 is taken as millimetres
        {3, umCM, 13, false, 3},          // a source above 12 is left alone
        {7, umFT, umFT, true, 7},
        {2, umMM, umCM, true, 200},
        {1, umFT, umInch, false, 0.0833333333},
        {1, umYD, umM, true, 1.0936133 * 1.0936133},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(c.expected,
                         TransformInUM(c.x, (TUnitateMasura)c.to, (TUnitateMasura)c.from, c.area))
            << c.x << " into " << c.to << " from " << c.from << " area " << c.area;
    }
    // Two-step entries keep their order, so the results are bit for bit the suite's.
    EXPECT_EQ(304.8 / 25.4, TransformInUM(1, umInch8, umFT, false));
    // A value in an inch-fraction unit counts whole inches, not eighths: 1 becomes 25.4 mm and
    // then about 0.0833 ft. EXPECT_EQ demands the exact bits, so the order of the factors matters
    // here.
    EXPECT_EQ(1 * 25.4 * 0.0032808399, TransformInUM(1, umFT, umInch8, false));
    EXPECT_EQ(914.4 / 25.4, TransformInUM(1, umInch4, umYD, true));
}

// Lengths and areas between the decimal units come back where they started, within what the
// literal factors allow.
TEST(MeasureUnits, RoundTripsBetweenDecimalUnits)
{
    const TUnitateMasura units[] = {umMM, umCM, umInch, umM, umFT, umYD};
    std::mt19937 random(20261214);
    // The exponent is drawn, not the value, so small and large numbers from 0.001 to 100000 are
    // equally likely.
    std::uniform_real_distribution<double> exponent(-3, 5);
    for (int round = 0; round < 200; ++round) {
        const double x = std::pow(10.0, exponent(random));
        for (TUnitateMasura a : units) {
            for (TUnitateMasura b : units) {
                for (bool area : {false, true}) {
                    // The inner call goes from a to b, the outer one back from b to a.
                    const double back = TransformInUM(TransformInUM(x, b, a, area), a, b, area);
                    // Comparing the ratio with 1 makes the tolerance relative, so it is as strict
                    // for 0.001 as for 100000.
                    EXPECT_NEAR(1.0, back / x, 1e-8) << x << " " << a << " " << b << " " << area;
                }
            }
        }
    }
}

TEST(MeasureUnits, WeightsAndSymbols)
{
    EXPECT_EQ("yds\xC2\xB2", UMString(umYD, true));
    // A length unit outside the enum is shown as "mm".
    EXPECT_EQ("mm", UMString((TUnitateMasura)20, false));
    EXPECT_EQ("inch", UMString(umInch64, false));
    EXPECT_EQ("G/m\xC2\xB2", UMStringWeightOnArea(umgaG_sqM));
    EXPECT_EQ("KG/m\xC2\xB2", UMStringWeightOnArea(umgaKG_sqM));
    EXPECT_EQ("G/yds\xC2\xB2", UMStringWeightOnArea(umgaG_sqYARD));
    EXPECT_EQ("KG/yds\xC2\xB2", UMStringWeightOnArea(umgaKG_sqYARD));
    // An unknown weight per area has no symbol, while an unknown weight falls back to "G".
    EXPECT_EQ("", UMStringWeightOnArea((TUnitateMasuraGreutatePeArie)4));
    EXPECT_EQ("G", UMStringWeight((TUnitateMasuraGreutate)7));

    EXPECT_DOUBLE_EQ(1.5, TransformInUMWeight(1500, umgKG));
    EXPECT_DOUBLE_EQ(1500, TransformInGrame(1.5, umgKG));
    EXPECT_DOUBLE_EQ(1.5, TransformInKilograme(1500, umgG));
    EXPECT_DOUBLE_EQ(1500, TransformInKilograme(1500, umgKG));

    // W is square metres in a square yard, Y is square yards in a square metre. They come from
    // different literals, so W and 1 / Y are not exactly equal and each direction needs its own.
    const double W = 0.9144 * 0.9144, Y = 1.0936133 * 1.0936133;
    EXPECT_DOUBLE_EQ(2000 / W, TransformInUMWeightOnArea(2, umgaG_sqM, umgaKG_sqYARD));
    EXPECT_DOUBLE_EQ(0.002 / Y, TransformInUMWeightOnArea(2, umgaKG_sqYARD, umgaG_sqM));
    EXPECT_DOUBLE_EQ(0.002, TransformInUMWeightOnArea(2, umgaKG_sqYARD, umgaG_sqYARD));
    // An unknown target unit returns the number unchanged.
    EXPECT_DOUBLE_EQ(2, TransformInUMWeightOnArea(2, (TUnitateMasuraGreutatePeArie)5, umgaG_sqM));
}

class MeasureUnitPrecision : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Settings left by an earlier test would otherwise decide the places seen here.
        DeleteSetariVarnel();
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
    }
};

TEST_F(MeasureUnitPrecision, PlacesAndFormatsFollowTheGeneralSettings)
{
    // mm, cm, m, inch, ft, yd, g, kg
    const int32_t places[8] = {0, 1, 2, 3, 4, 3, 1, 5};
    std::copy(places, places + 8, SetariVarnel()->PreciziiUM);
    // Inch fractions and unknown units get no decimal places.
    const int expected[][2] = {{umMM, 0}, {umCM, 1}, {umM, 2},     {umInch, 3},
                               {umFT, 4}, {umYD, 3}, {umInch2, 0}, {20, 0}};
    for (const auto &e : expected) {
        EXPECT_EQ(e[1], GetPrecisionUMNmbrs((TUnitateMasura)e[0])) << e[0];
    }
    EXPECT_EQ(1, GetPrecisionUMNmbrs(umgG));
    EXPECT_EQ(5, GetPrecisionUMNmbrs(umgKG));
    EXPECT_EQ(3, GetPrecisionUMNmbrs(umgaG_sqYARD)); // g 1, yd 3
    EXPECT_EQ(2, GetPrecisionUMNmbrs(umgaG_sqM));
    // The larger of the two precisions wins: kg has 5 places and yd 3, so the result is 5.
    EXPECT_EQ(5, GetPrecisionUMNmbrs(umgaKG_sqYARD));
    EXPECT_EQ(0, GetPrecisionUMNmbrs((TUnitateMasuraGreutatePeArie)4));

    EXPECT_EQ("0", GetPrecisionFormatUM(umMM));
    EXPECT_EQ("0.000", GetPrecisionFormatUM(umInch));
    EXPECT_EQ("0.0000000000", GetPrecisionFormatUM(umInchFractie));
    EXPECT_EQ("0.00000", GetPrecisionFormatUM(umgKG));
    EXPECT_EQ("0.000", GetPrecisionFormatUM(umgaG_sqYARD));
    // A negative precision keeps the decimal point but adds no digits, unlike 0, which gives "0".
    SetariVarnel()->PreciziiUM[0] = -2;
    EXPECT_EQ("0.", GetPrecisionFormatUM(umMM));
}

TEST(PaperSizes, CodesAndTheFilledList)
{
    EXPECT_EQ(-1, GetPaperSize(-1));
    // Entry 0 is "Default" and has no paper code, so it answers -1 like an index out of range.
    EXPECT_EQ(-1, GetPaperSize(0));
    EXPECT_EQ(256, GetPaperSize(1));
    EXPECT_EQ(9, GetPaperSize(4));
    EXPECT_EQ(41, GetPaperSize(42));
    EXPECT_EQ(-1, GetPaperSize(43));
    EXPECT_STREQ("C3 Envelope,  324- by 458-millimeters", PaperSizeRow(30).name);

    FillCBPaperSizes(nullptr);
    platform::TStringList items;
    // The old item must vanish: 43 entries are expected afterwards, not 44.
    items.Add("left over");
    int changes = 0;
    items.OnChange = [&changes](platform::TStrings &) { ++changes; };
    FillCBPaperSizes(&items);
    ASSERT_EQ(43, items.Count());
    // The whole filling may notify listeners only once, not once per added entry.
    EXPECT_EQ(1, changes);
    EXPECT_EQ("Default", items[0]);
    EXPECT_EQ("C3 Envelope,  324- by 458-millimeters", items[30]);
    EXPECT_EQ("German Legal Fanfold, 8 1/2- by 13-inches", items[42]);
    for (int i = 0; i < 43; ++i) {
        EXPECT_GT(PaperSizeRow(i).width, 0);
        EXPECT_GT(PaperSizeRow(i).height, 0);
    }
}

} // namespace
