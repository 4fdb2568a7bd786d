/*
 * Compares the brand tables with their expected texts, for the brand this program is linked with
 * and for brand numbers passed explicitly. Brands with rows of their own are checked for the
 * pattern their texts share and for values that must differ between them, brands without rows for
 * the common defaults. The last test covers the translation index, a state shared by the whole
 * program that scoped objects change and put back.
 */
#include "brand.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <stdexcept>

namespace {

// The two lists must stay disjoint. Between 1 and 16 only 12 and 13 have no rows; 0, 17 and 255
// test numbers outside that range.
const unsigned own_rows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16};
const unsigned no_rows[] = {0, 12, 13, 17, 255};

// The brand the test build linked this program with, when the test runs under CTest.
unsigned expected_brand()
{
    const char *value = getenv("SUITE_EXPECTED_BRAND");
    // 0 means that no brand is expected: the variable is unset or, through atoi, does not start
    // with a number. The caller then leaves out the comparison.
    return value != nullptr ? (unsigned)atoi(value) : 0;
}

TEST(Brand, BuildBrandIsTheLinkedOne)
{
    unsigned brand = BrandSpace();
    ASSERT_GE(brand, 1u);
    ASSERT_LE(brand, 16u);
    if (expected_brand() != 0) {
        EXPECT_EQ(brand, expected_brand());
    }
    EXPECT_TRUE(IS_DEFINED_BRAND(brand));
    // Needs a brand that is surely not the linked one: 13 when the build is brand 1, otherwise 1.
    EXPECT_FALSE(IS_DEFINED_BRAND(brand == 1 ? 13 : 1));
    EXPECT_EQ(CAN_EDIT_MODEL_INFO(), brand == 15);
    // The forms without a brand answer for the build's brand.
    EXPECT_EQ(GetCaleRegistriSuita(), GetCaleRegistriSuita(brand));
    EXPECT_EQ(GetNumeFirmaBrand(), GetNumeFirmaBrand(brand));
    // For the model extension, 0 stands for the build's brand.
    EXPECT_EQ(GET_EXTENSIE_MODEL(0), GET_EXTENSIE_MODEL((BRAND_NAMES)brand));
    EXPECT_EQ(GET_ACTIVE_LANGUAGES(), GET_ACTIVE_LANGUAGES(brand));
    // The literal texts are compared only in builds for brand 1 or 13; a build for another brand
    // passes over both blocks.
    if (brand == 1) {
        EXPECT_EQ(GetCaleRegistriSuita(), "\\Software\\Varnel v.K7\\");
        EXPECT_EQ(GET_EXTENSIE_MODEL(0), ".vrn");
    }
    if (brand == 13) {
        EXPECT_EQ(GetCaleRegistriSuita(), "\\Software\\");
        EXPECT_EQ(GET_EXTENSIE_MODEL(0), ".pat");
        EXPECT_EQ(GetCheieRegistriWPE(), "PatternDesigner");
        EXPECT_EQ(GetCheieRegistriWNE(), "Tivoraer");
    }
}

TEST(Brand, BrandWithoutRowsGetsTheDefaults)
{
    for (unsigned b : no_rows) {
        // Adds the brand number to a failure message, which would otherwise not tell which round
        // of the loop failed.
        SCOPED_TRACE(b);
        EXPECT_EQ(GetCaleRegistriSuita(b), "\\Software\\");
        for (const std::string &empty :
             {GetNumeFirmaBrand(b), GetNumeProdusWPE(b), GetNumeProdusWCP(b), GetNumeProdusWNE(b),
              GetNumeProdusWPD(b), GetNumeProdusLN(b), GetNumeDirectorMTMServer(b),
              GetCuvantVersiuneBrand(b), GET_FILENAME_ERRORS(b), GET_TRANSLATE_PREFIX(b),
              GET_SPOOLER_REGISTRY_SETINGS(b), GET_CAPTURE_APP_PARAM(b),
              GET_CAPTURE_APP_PARAM_AUTO(b), GET_CAPTURE_DEVICE_SETTINGS_PARAM(b),
              GET_KELVANE_NAME(b), GET_DXF_RUL_AUTHOR(b), GET_REMOTE_APP_PATH_FILENAME(b)}) {
            EXPECT_EQ(empty, "");
        }
        EXPECT_EQ(GetNumeProdusWCC(b), "VarnelCutCollect");
        EXPECT_EQ(GET_PELVORN_NAME(b), "Pelvorn");
        EXPECT_EQ(GET_RESOURCE_FILENAME(b), "Resources.dl1");
        // All 24 language flags are off, and the vector still has its full length.
        EXPECT_EQ(GET_ACTIVE_LANGUAGES(b), std::vector<bool>(24, false));
        EXPECT_EQ(GET_EXTENSIE_PT(b), ".scp");
        EXPECT_EQ(GET_EXTENSIE_MRK(b), ".mrk");
        EXPECT_EQ(GET_EXTENSIE_ORD(b), ".ord");
        EXPECT_EQ(GetCheieRegistriWPE(b), "PatternDesigner");
        EXPECT_EQ(GetCheieRegistriWCP(b), "CutPlanner");
        EXPECT_EQ(GetCheieRegistriWNE(b), "Tivoraer");
        EXPECT_EQ(GetCheieRegistriWPD(b), "PhotoDigitizer");
        // Brands without rows share their spooler name with brand 3, which does have rows.
        EXPECT_EQ(GET_SPOOLER_APP_NAME(b), GET_SPOOLER_APP_NAME(3));
    }
    // Asked for 13 and not inside the loop, because the loop includes 0 and 0 answers for the
    // build's brand: ".vrn" in a build for brand 1.
    EXPECT_EQ(GET_EXTENSIE_MODEL(13), ".pat");
    EXPECT_EQ(GET_DRAVESTO_NAME_NAME(13), "VarnelDravesto");
    EXPECT_EQ(GetCheieRegistriLN(13), "LeatherNesting");
    EXPECT_EQ(GetCheieRegistriMTMServer(13), "MTMServer");
    EXPECT_EQ(GetCheieRegistriWCC(13), "CutCollect");
    EXPECT_EQ(GET_PELVORN_REG_KEY(13), "Pelvorn");
    EXPECT_EQ(GET_KELVANE_REG_KEY(13), "Kelvane");
}

TEST(Brand, MakersRows)
{
    EXPECT_EQ(GetCaleRegistriSuita(1), "\\Software\\Varnel v.K7\\");
    EXPECT_EQ(GET_FILENAME_ERRORS(1), "VarnelErrors.txt");
    EXPECT_EQ(GET_PELVORN_NAME(1), "Varnel Pelvorn");
    EXPECT_EQ(GetCuvantVersiuneBrand(1), "v.K7");
    // Brand 1 alone among the brands with rows is expected to have no prefix, which is why
    // OwnRowsFollowTheirForms leaves it out of its prefix check.
    EXPECT_EQ(GET_TRANSLATE_PREFIX(1), "");
    EXPECT_EQ(GET_RESOURCE_FILENAME(1), "VarnelResources.dl1");
    EXPECT_EQ(GET_EXTENSIE_MODEL(1), ".vrn");
    EXPECT_EQ(GET_EXTENSIE_MODEL(15), ".vrn");
    EXPECT_EQ(GET_EXTENSIE_PT(1), ".pt");
    EXPECT_EQ(GET_DXF_RUL_AUTHOR(1), "AUTHOR: Varnel Systems\n");
    EXPECT_EQ(GET_REMOTE_APP_PATH_FILENAME(1), "/Remote Assistance/VarnelRemoteAssistance.exe");
    // Brands 1 and 2 share one spooler name and brand 3 has another, so the name cannot be used to
    // tell brands apart.
    EXPECT_EQ(GET_SPOOLER_APP_NAME(1), GET_SPOOLER_APP_NAME(2));
    EXPECT_NE(GET_SPOOLER_APP_NAME(1), GET_SPOOLER_APP_NAME(3));
}

TEST(Brand, OwnRowsFollowTheirForms)
{
    std::set<std::string> roots, codes;
    for (unsigned b : own_rows) {
        SCOPED_TRACE(b);
        std::string word = GetNumeFirmaBrand(b);
        // Stops the test on an empty word, since every product name begins with an empty text and
        // the prefix checks below would pass without proving anything.
        ASSERT_FALSE(word.empty());
        for (const std::string &product : {GetNumeProdusWPE(b), GetNumeProdusWCP(b),
                                           GetNumeProdusWNE(b), GetNumeProdusWPD(b),
                                           GetNumeProdusLN(b)}) {
            // A search limited to position 0 returns 0 only when the product name begins with the
            // word.
            EXPECT_EQ(product.rfind(word, 0), 0u) << product;
        }
        std::string root = GetCaleRegistriSuita(b);
        EXPECT_EQ(root.rfind("\\Software\\", 0), 0u);
        EXPECT_EQ(root.back(), '\\');
        // The bare "\Software\" would pass the two checks before this one; the greater length
        // proves that a name of the brand's own follows.
        EXPECT_GT(root.size(), std::string("\\Software\\").size());
        roots.insert(root);
        EXPECT_EQ(GET_FILENAME_ERRORS(b), word + "Errors.txt");
        EXPECT_EQ(GET_KELVANE_NAME(b), word + " Kelvane");
        EXPECT_EQ(GET_RESOURCE_FILENAME(b), word + "Resources.dl1");
        if (b != 1) {
            std::string prefix = GET_TRANSLATE_PREFIX(b);
            ASSERT_GT(prefix.size(), 1u);
            EXPECT_EQ(prefix.back(), '_');
        }
        EXPECT_EQ(GET_DXF_RUL_AUTHOR(b).rfind("AUTHOR: ", 0), 0u);
        EXPECT_EQ(GET_DXF_RUL_AUTHOR(b).back(), '\n');
        std::string spooler = GET_SPOOLER_REGISTRY_SETINGS(b);
        EXPECT_EQ(spooler.rfind("\\Software\\", 0), 0u);
        std::string tail = "\\" + GET_SPOOLER_APP_NAME(b) + "\\Settings";
        // The sizes are unsigned: with a shorter text the subtraction below would wrap round and
        // substr would throw.
        ASSERT_GT(spooler.size(), tail.size());
        EXPECT_EQ(spooler.substr(spooler.size() - tail.size()), tail);

        // The three capture switches share one code, after their own letter.
        std::string c = GET_CAPTURE_APP_PARAM(b);
        // Two characters of switch and one or two of code. A "/c7", for example, would require
        // "/a7" and "/s7" from the other two functions.
        ASSERT_GE(c.size(), 3u);
        ASSERT_LE(c.size(), 4u);
        EXPECT_EQ(c.substr(0, 2), "/c");
        EXPECT_EQ(GET_CAPTURE_APP_PARAM_AUTO(b), "/a" + c.substr(2));
        EXPECT_EQ(GET_CAPTURE_DEVICE_SETTINGS_PARAM(b), "/s" + c.substr(2));
        // Brand 15 uses the code of brand 1, as checked after the loop, so it is kept out of the
        // uniqueness test; the other 13 brands must all differ.
        if (b != 15) {
            EXPECT_TRUE(codes.insert(c).second) << "code shared: " << c;
        }
    }
    // Two brands with the same registry root would merge in the set and leave fewer than 14
    // entries.
    EXPECT_EQ(roots.size(), std::size(own_rows));
    EXPECT_EQ(GET_CAPTURE_APP_PARAM(15), GET_CAPTURE_APP_PARAM(1));
    EXPECT_EQ(GetCheieRegistriWCP(3), GetCheieRegistriWCP(15));
    EXPECT_NE(GetCheieRegistriWCP(3), GetCheieRegistriWCP(16));
    EXPECT_NE(GetCheieRegistriWCP(3), GetCheieRegistriWCP(1));
}

TEST(Brand, ActiveLanguagesPerBrand)
{
    // The numbers in active are positions in the vector of 24 flags, so they must lie between 0
    // and 23. Brands 12 and 13 have no rows and expect no active language.
    struct Case {
        unsigned brand;
        std::vector<int> active;
    } cases[] = {
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 19, 20, 21, 22}},
        {2, {1, 2, 3, 4, 5, 6, 9, 13, 15, 16, 19}},
        {3, {0, 1, 2, 5, 13}},
        {4, {1, 13}},
        {5, {1}},
        {6, {1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14, 15, 16, 18, 21}},
        {7, {1, 3, 5, 6, 7, 9, 16, 17, 19, 22}},
        {8, {1}},
        {9, {1}},
        {10, {0, 1, 5, 6, 9}},
        {11, {1, 9, 18}},
        {12, {}},
        {13, {}},
        {14, {1, 3, 6, 7, 9, 14, 20}},
        {15, {1, 9, 10, 14, 18, 20, 23}},
        {16, {1, 4, 6, 7, 9, 12, 13, 14, 20}},
    };
    for (const Case &c : cases) {
        std::vector<bool> expected(24, false);
        for (int i : c.active) {
            expected[i] = true;
        }
        // Compares the whole vector, so a flag that is on by mistake fails just as a missing one
        // does.
        EXPECT_EQ(GET_ACTIVE_LANGUAGES(c.brand), expected) << "brand " << c.brand;
    }
}

TEST(Brand, SwitchesAreOn)
{
    for (bool on : {GET_RUN_NE_FROM_PE_ON(), IS_DIRECTIE_GRADARE_ON(), IS_MULTISELECTIE_GRADARE_ON(),
                    IS_GRADARE_DERIVATA_V2_ON(), IS_MOD_BULGE_PLUS_ON(), IS_IND_LINIE_COASERE_FA_ON(),
                    IS_MULTISELECTIE_PUNCTE_ON(), IS_MOD_LUNGIME_CURBA_ON(),
                    IS_MOD_LEAGA_PUNCTE_DE_STRAT_GEOM_ON(), IS_PROP_MODIF_FORMA_IN_GRADARE_ON(),
                    IS_SHOW_MEASUREMENTS_WITH_DROPS_ON(), IS_FLIP_PROJECTION_ON(),
                    IS_SYM_AXIS_2_NOTCHES_ON(), IS_EXTEND_CURVE_ON(), IS_SELECT_ALL_GEOM_POINTS_ON(),
                    CAN_EXECUTE_WIA()}) {
        // A failure names only the variable on; which of the 16 switches was off has to be found
        // by calling them one by one.
        EXPECT_TRUE(on);
    }
}

TEST(Brand, TranslationBrandIsRestoredAfterEverySweep)
{
    // Relies on the index standing at its starting value of 1, so any earlier test that changes it
    // must put it back.
    EXPECT_EQ(IndexBrandTraducere(), 1);
    EXPECT_TRUE(IsBranded());
    try {
        for (int b = 0; b <= 17; b++) {
            CIndexBrandTraducere sweep(b);
            // The sweep runs one step past each end, so 0 and 17 must count as not branded.
            EXPECT_EQ(IsBranded(), b >= 1 && b <= 16) << b;
            {
                CIndexBrandTraducere nested(5);
                EXPECT_EQ(IndexBrandTraducere(), 5);
            }
            // The inner object has to bring back the value it found, here b, and not the starting
            // value 1.
            EXPECT_EQ(IndexBrandTraducere(), b);
            if (b == 17) {
                // Thrown in the last round while sweep is alive, so its destructor runs during
                // unwinding. The empty handler only ends the exception; the check after it shows
                // that the index is back at 1.
                throw std::runtime_error("a step of the sweep failed");
            }
        }
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(IndexBrandTraducere(), 1);
}

} // namespace
