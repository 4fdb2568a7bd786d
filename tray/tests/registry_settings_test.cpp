/*
 * Checks the integer settings accessors against the registry store of the test environment. The
 * tests write through one side, the Set functions or a raw TRegistry, and read through the other,
 * so a wrong value name or a remembered value shows up as a wrong number. The getters have
 * separate answers for a missing key and for a key without a usable value, so checks of the first
 * kind have to run before anything creates the key.
 */
#include "RegistrySettings.h"
#include "brand.h"
#include "registry.h"
#include "tray_test_env.h"

#include <gtest/gtest.h>

namespace
{

class SuiteRegistrySettings : public testing::Test
{
  protected:
    // Passing true creates the key when it is absent, so the first call ends the state in which
    // the getters see no key.
    static bool open(platform::TRegistry &reg)
    {
        return reg.OpenKey(GetCaleRegistriSuita(), true);
    }
    // The bytes of the whole store, so comparing two of them also notices a write under an
    // unexpected value name.
    QByteArray storeFile() const
    {
        return env.read(platform::RegistryStoreFile(platform::HKEY_CURRENT_USER));
    }

    tray_test::TrayEnvironment env;
};

TEST_F(SuiteRegistrySettings, DefaultsWithoutKeyAndWithoutValues)
{
    // keyMissing is the answer while the key does not exist, valueMissing the one once the key
    // exists without that value. MarkerLength gives 0 in the first state and 8 in the second.
    struct Case {
        const char *name;
        int (*read)();
        int keyMissing, valueMissing;
    } cases[] = {
        {"ApplicationReleasePack", GetApplicationReleasePack, 1, 1},
        {"PieceDimension_MeasureUnit", GetPieceDimensionMeasureUnit, 1, 0},
        {"MarkerLength_MeasureUnit", GetMarkerLengthMeasureUnit, 0, 8},
        {"MarkerWidth_MeasureUnit", GetMarkerWidthMeasureUnit, 0, 2},
        {"PieceArea_MeasureUnit", GetPieceAreaMeasureUnit, 0, 2},
        {"MarkerArea_MeasureUnit", GetMarkerAreaMeasureUnit, 0, 8},
        {"ProductWeight_MeasureUnit", GetProductWeightMeasureUnit, 0, 0},
        {"TotalWeight_MeasureUnit", GetTotalWeightMeasureUnit, 0, 1},
        {"SpecificWeight_MeasureUnit", GetSpecificWeightMeasureUnit, 0, 0},
        {"ApplicationLanguage", GetApplicationLanguage, 0, 1},
        {"PrecisionMM", [] { return GetPrecision("MM"); }, 1, 2},
        {"PrecisionCM", [] { return GetPrecision("CM"); }, 1, 2},
        {"PrecisionM", [] { return GetPrecision("M"); }, 1, 3},
        {"PrecisionINCH", [] { return GetPrecision("INCH"); }, 1, 2},
        {"PrecisionYRD", [] { return GetPrecision("YRD"); }, 1, 2},
        {"PrecisionFT", [] { return GetPrecision("FT"); }, 1, 1},
        {"PrecisionG", [] { return GetPrecision("G"); }, 1, 2},
        {"PrecisionKG", [] { return GetPrecision("KG"); }, 1, 1},
    };
    // Has to come before the block below, which creates the key.
    for (const Case &c : cases) {
        EXPECT_EQ(c.keyMissing, c.read()) << c.name << " without the key";
    }
    {
        platform::TRegistry reg;
        ASSERT_TRUE(open(reg));
        // A string where an integer belongs reads as missing.
        ASSERT_TRUE(reg.WriteString("MarkerLength_MeasureUnit", "5"));
    }
    for (const Case &c : cases) {
        EXPECT_EQ(c.valueMissing, c.read()) << c.name << " without the value";
    }
    // Every value written reads back, through its own name.
    struct Write {
        const char *name;
        void (*write)(int);
        int (*read)();
    } writes[] = {
        {"ApplicationReleasePack", SetApplicationReleasePack, GetApplicationReleasePack},
        {"PieceDimension_MeasureUnit", SetPieceDimensionMeasureUnit, GetPieceDimensionMeasureUnit},
        {"MarkerLength_MeasureUnit", SetMarkerLengthMeasureUnit, GetMarkerLengthMeasureUnit},
        {"MarkerWidth_MeasureUnit", SetMarkerWidthMeasureUnit, GetMarkerWidthMeasureUnit},
        {"PieceArea_MeasureUnit", SetPieceAreaMeasureUnit, GetPieceAreaMeasureUnit},
        {"MarkerArea_MeasureUnit", SetMarkerAreaMeasureUnit, GetMarkerAreaMeasureUnit},
        {"ProductWeight_MeasureUnit", SetProductWeightMeasureUnit, GetProductWeightMeasureUnit},
        {"TotalWeight_MeasureUnit", SetTotalWeightMeasureUnit, GetTotalWeightMeasureUnit},
        {"SpecificWeight_MeasureUnit", SetSpecificWeightMeasureUnit, GetSpecificWeightMeasureUnit},
        {"ApplicationLanguage", SetApplicationLanguage, GetApplicationLanguage},
        {"PrecisionKG", [](int v) { SetPrecision(v, "KG"); }, [] { return GetPrecision("KG"); }},
    };
    // Rises by one per row, from 11 to 21, so a function bound to another row's name gives a
    // different number. The language row is the tenth and gets 20, within the range its getter
    // accepts.
    int value = 11;
    for (const Write &w : writes) {
        w.write(value);
        platform::TRegistry reg;
        ASSERT_TRUE(open(reg));
        int32_t stored = -1;
        // The raw read proves the name used by the setter; the getter is checked against the same
        // value afterwards.
        EXPECT_TRUE(reg.ReadInteger(w.name, stored)) << w.name;
        EXPECT_EQ(value, stored) << w.name;
        EXPECT_EQ(value, w.read()) << w.name;
        ++value;
    }
}

TEST_F(SuiteRegistrySettings, LanguageOutsideTheListReadsEnglish)
{
    // The two numbers just outside the list at either end; 23 below is the last one accepted.
    for (int stored : {24, -1}) {
        SetApplicationLanguage(stored);
        EXPECT_EQ(1, GetApplicationLanguage()) << stored;
    }
    SetApplicationLanguage(23);
    EXPECT_EQ(23, GetApplicationLanguage());
}

TEST_F(SuiteRegistrySettings, UnknownUnitWordTouchesNothing)
{
    SetPrecision(4, "MM");
    const QByteArray before = storeFile();
    ASSERT_FALSE(before.isEmpty());
    // Unit words are matched by case. The 0 differs from the stored 4 and from the defaults 1 and
    // 2 for "MM", so it marks the unknown word.
    EXPECT_EQ(0, GetPrecision("mm"));
    SetPrecision(3, "mm");
    SetPrecision(3, "Inch");
    EXPECT_EQ(before, storeFile());
    EXPECT_EQ(4, GetPrecision("MM"));
}

TEST_F(SuiteRegistrySettings, WriteCreatesTheKeyAndReadsSeeOtherWriters)
{
    {
        platform::TRegistry reg;
        ASSERT_FALSE(reg.KeyExists(GetCaleRegistriSuita()));
    }
    SetMarkerWidthMeasureUnit(9);
    platform::TRegistry reg;
    ASSERT_TRUE(reg.KeyExists(GetCaleRegistriSuita()));
    EXPECT_EQ(9, GetMarkerWidthMeasureUnit());
    // Another application changes the file between two reads.
    ASSERT_TRUE(open(reg));
    // Written past the setter. The getter has to return 10 at once, which a value kept from the
    // read of 9 would not allow.
    ASSERT_TRUE(reg.WriteInteger("MarkerWidth_MeasureUnit", 10));
    EXPECT_EQ(10, GetMarkerWidthMeasureUnit());
}

TEST_F(SuiteRegistrySettings, BrandWithoutRootRowWritesDirectlyUnderSoftware)
{
    EXPECT_EQ("\\Software\\", GetCaleRegistriSuita(13));
    // Only a build for brand 13 can check the write itself; other brands check that their path
    // differs from the bare root.
    if (BrandSpace() != 13) {
        EXPECT_NE("\\Software\\", GetCaleRegistriSuita());
        return;
    }
    SetTotalWeightMeasureUnit(0);
    platform::TRegistry reg;
    // Opened without creating, so the key has to come from the setter above.
    ASSERT_TRUE(reg.OpenKey("Software", false));
    int32_t stored = -1;
    EXPECT_TRUE(reg.ReadInteger("TotalWeight_MeasureUnit", stored));
    EXPECT_EQ(0, stored);
    // No subkey may appear: this brand's values lie directly under Software.
    EXPECT_TRUE(reg.GetKeyNames().empty());
}

} // namespace
