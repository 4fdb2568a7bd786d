/*
 * Checks the colour profile through the attributes it writes to XML. Expected values are maps of
 * attribute name to decimal text: one base table, with the differences of brands 3 and 2 laid over
 * it. The tests marshal a profile into a fresh element, read the attributes back as a map and
 * compare whole maps, so a missing or extra attribute fails as well as a wrong value. The name and
 * parametru are not among the attributes and are checked on their own.
 */
#include "profil_culori.h"

#include <QDomDocument>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace
{

using Attributes = std::map<std::string, std::string>;

struct ProfileXml {
    QDomDocument doc;
    // The element is created from doc, so doc must stay declared before it.
    platform::TXmlDElement element{doc.createElement("Profil")};

    // Reads every attribute back into a sorted map, so the order in which they were written has no
    // effect on a comparison.
    Attributes attributes() const
    {
        Attributes out;
        QDomNamedNodeMap map = element.Element().attributes();
        for (int i = 0; i < map.count(); i++) {
            QDomAttr a = map.item(i).toAttr();
            out[a.name().toStdString()] = a.value().toStdString();
        }
        return out;
    }
};

Attributes marshalled(const TProfilCulori &p)
{
    ProfileXml xml;
    p.Marshall(&xml.element);
    return xml.attributes();
}

// Colours are stored as signed 32-bit decimals, so one with the top bit set comes out negative:
// 0x8000000F becomes -2147483633, while 0xFFFFFF stays 16777215.
std::string dec(uint32_t colour)
{
    return std::to_string(int32_t(colour));
}

// The stored attributes of the defaults of every brand but 3, typed from the colour table.
Attributes other_brands()
{
    return {
        {"CuloareFundal", dec(0xFFFFFF)},
        {"UmpleContururi", "1"},
        {"CuloareCursoare", "0"},
        {"IndexCuloareContur", "0"},
        {"CuloareEtichete", "-16777201"},
        {"CuloareButoane", "-16777201"},
        {"CuloareEdituri", "-16777211"},
        {"CuloarePicluProcent", "0"},
        {"CuloarePicluDistanta", "0"},
        {"CuloarePicluIntersectie", "0"},
        {"CuloarePicluColt", "0"},
        {"CuloarePunctIndependent", dec(0xFF0000)},
        {"CuloareVarfPensa", dec(0x800000)},
        {"CuloarePunctFixPensa", dec(0x00FF00)},
        {"CuloarePunctMobilPensa", dec(0xFF00FF)},
        {"CuloareLinieVarfPliu", dec(0x008000)},
        {"CuloareLinieSpatePliu", dec(0x800000)},
        {"CuloareSelectieFA", dec(0x0000FF)},
        {"CuloareUmplere", dec(0x96E6FF)},
        {"CuloareContur", "0"},
        {"CuloarePunctGradat", dec(0x0000FF)},
        {"CuloarePunctCurba", dec(0xFF0000)},
        {"CuloareText", "0"},
        {"CuloareGrid", dec(0xC0C0C0)},
        {"CuloareDirPctGradare", dec(0xC0C0C0)},
        {"CuloareLinieDependenta", dec(0x008000)},
        {"ModelLinieDependenta", "1"},
        {"CuloareLinieLibera", dec(0xC0C0C0)},
        {"ModelLinieLibera", "1"},
        {"CuloareConturTranslat", dec(0x008000)},
        {"ModelConturTranslat", "1"},
        {"CuloareParalela", dec(0x008000)},
        {"ModelParalela", "1"},
        {"CuloareAxaSimetrie", dec(0x008000)},
        {"ModelAxaSimetrie", "1"},
        {"CuloareAxaFirDrept", dec(0x008000)},
        {"ModelAxaFirDrept", "1"},
        {"CuloareAxaText", dec(0x008000)},
        {"CuloareAxaOrigine", dec(0xC0C0C0)},
        {"ModelAxaText", "1"},
        {"ModelAxaOrigine", "1"},
    };
}

// Brand 3 starts from the base table and replaces twenty values. Every key must already exist
// there: a mistyped one would add an attribute and break the comparison.
Attributes brand3()
{
    Attributes a = other_brands();
    Attributes changes = {
        {"CuloareFundal", dec(0xC0C0C0)},
        {"UmpleContururi", "0"},
        {"IndexCuloareContur", "1"},
        {"CuloareEtichete", dec(0x8000000F)},
        {"CuloareButoane", dec(0x8000000F)},
        {"CuloareEdituri", dec(0x80000005)},
        {"CuloarePicluProcent", dec(0xFF0000)},
        {"CuloarePicluDistanta", dec(0xFF0000)},
        {"CuloarePicluIntersectie", dec(0xFF0000)},
        {"CuloarePicluColt", dec(0xFF0000)},
        {"CuloareSelectieFA", dec(0x32AF32)},
        {"CuloareUmplere", dec(0x0000FF)},
        {"CuloareGrid", dec(0x808080)},
        {"CuloareDirPctGradare", dec(0x808080)},
        {"CuloareLinieDependenta", dec(0x408000)},
        {"CuloareLinieLibera", dec(0x008000)},
        {"CuloareAxaSimetrie", dec(0xFFFF80)},
        {"CuloareAxaText", "0"},
        {"CuloareAxaOrigine", "0"},
        {"ModelAxaText", "0"},
    };
    for (const auto &c : changes) {
        a[c.first] = c.second;
    }
    return a;
}

// Brand 2 differs from the base table only in the colours of labels, buttons and edits.
Attributes brand2()
{
    Attributes a = other_brands();
    a["CuloareEtichete"] = dec(0xD7DCD7);
    a["CuloareButoane"] = dec(0xD7DCD7);
    a["CuloareEdituri"] = dec(0xFFFFFF);
    return a;
}

// The defaults of the build's brand.
Attributes defaults()
{
    // Brands other than 3 and 2 share the base table, so the tests hold whichever brand the build
    // has.
    return BrandSpace() == 3 ? brand3() : BrandSpace() == 2 ? brand2() : other_brands();
}

TEST(ColourProfile, DefaultsOfEachBrandColumn)
{
    TProfilCulori built;
    EXPECT_EQ(built.Nume, "Profile");
    Attributes marshall = marshalled(built);
    EXPECT_EQ(marshall.size(), 41u);
    EXPECT_EQ(marshall, defaults());
    // These direct field checks apply to a build of brand 13 only. 0xFF00000F is the unsigned form
    // of the -16777201 in the base table.
    if (BrandSpace() == 13) {
        EXPECT_EQ(built.CuloareFundal, 0xFFFFFF);
        EXPECT_EQ(uint32_t(built.CuloareEtichete), 0xFF00000Fu);
        EXPECT_EQ(built.parametru, 12);
    }

    struct Case {
        unsigned brand;
        Attributes expected;
        int parametru;
    } cases[] = {
        {3, brand3(), 4}, {2, brand2(), 12}, {13, other_brands(), 12}, {1, other_brands(), 12}};
    for (const Case &c : cases) {
        TProfilCulori p;
        // The constructor has already filled in the build's brand. Naming another one must replace
        // every differing field, which lets a single build check all the columns.
        p.Initializare(c.brand);
        EXPECT_EQ(marshalled(p), c.expected) << c.brand;
        EXPECT_EQ(p.parametru, c.parametru) << c.brand;
    }
}

TEST(ColourProfile, NameSurvivesInitialisationAndEmptyNameBecomesProfile)
{
    TProfilCulori p;
    p.Nume = "Mine";
    p.CuloareGrid = 5;
    p.Initializare();
    EXPECT_EQ(p.Nume, "Mine");
    // The changed colour is gone, back to what a newly built profile has; only a name that is not
    // empty outlives the call.
    EXPECT_EQ(p.CuloareGrid, TProfilCulori().CuloareGrid);
    p.Nume.clear();
    p.Initializare();
    EXPECT_EQ(p.Nume, "Profile");
}

TEST(ColourProfile, UnmarshallTakesPresentNumericAttributesOverTheDefaults)
{
    // given is what the element holds, changed is what then differs from the defaults. An empty
    // changed means that the input was ignored.
    struct Case {
        Attributes given;
        Attributes changed;
    } cases[] = {
        {{{"CuloareGrid", "255"}}, {{"CuloareGrid", "255"}}},
        {{{"IndexCuloareContur", "2"}}, {{"IndexCuloareContur", "0"}}},
        {{{"IndexCuloareContur", "1"}}, {{"IndexCuloareContur", "1"}}},
        {{{"UmpleContururi", "0"}}, {{"UmpleContururi", "0"}}},
        {{{"ModelParalela", "258"}}, {{"ModelParalela", "2"}}}, // the low byte
        {{{"ModelParalela", "-1"}}, {{"ModelParalela", "255"}}},
        {{{"CuloareGrid", "grey"}, {"CuloareText", ""}}, {}}, // not numbers: ignored
        {{{"CuloareEdituri", "-2147483648"}}, {{"CuloareEdituri", "-2147483648"}}},
    };
    for (const Case &c : cases) {
        ProfileXml xml;
        for (const auto &a : c.given) {
            xml.element.SetAttribute(a.first, a.second);
        }
        TProfilCulori p;
        // The element never mentions this colour, so it must return to its default: reading starts
        // from the defaults and not from the profile's earlier state.
        p.CuloareFundal = 1; // whatever was there goes
        p.Nume = "Kept";
        EXPECT_TRUE(p.Unmarshall(&xml.element));
        Attributes expected = defaults();
        for (const auto &a : c.changed) {
            expected[a.first] = a.second;
        }
        EXPECT_EQ(marshalled(p), expected) << c.given.begin()->first;
        EXPECT_EQ(p.Nume, "Kept");
    }
    TProfilCulori p;
    p.CuloareFundal = 1;
    // A null element is reported as failure, yet the profile is still reset to the defaults.
    EXPECT_FALSE(p.Unmarshall(nullptr));
    EXPECT_EQ(marshalled(p), defaults());
}

TEST(ColourProfile, RandomProfilesSurviveMarshallAndCopy)
{
    // The fixed seed repeats the same values on each run with the same standard library, so the
    // round number in a failure message is enough to find the case.
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int64_t> any32(INT32_MIN, INT32_MAX);
    // Only the keys are used. The tables of all brands have the same ones, so this covers every
    // stored attribute.
    const Attributes names = other_brands();
    for (int round = 0; round < 200; round++) {
        ProfileXml source;
        for (const auto &a : names) {
            int64_t value = any32(random);
            // The mask keeps each value within what its field can hold, a byte for the names that
            // begin with Model and one bit for the two flags. Anything wider would come back
            // changed and the text comparison below would fail.
            if (a.first.rfind("Model", 0) == 0) {
                value &= 0xFF;
            } else if (a.first == "UmpleContururi" || a.first == "IndexCuloareContur") {
                value &= 1;
            }
            source.element.SetAttribute(a.first, std::to_string(value));
        }
        TProfilCulori original;
        ASSERT_TRUE(original.Unmarshall(&source.element));
        // Every other round has an empty name, to show that a copy takes it over as it is.
        original.Nume = round % 2 == 0 ? "Random" : "";
        original.parametru = int32_t(any32(random));
        Attributes stored = marshalled(original);
        ASSERT_EQ(stored, source.attributes()) << round;

        ProfileXml xml;
        original.Marshall(&xml.element);
        TProfilCulori fresh;
        fresh.Nume = "Fresh";
        // 77 stands for an old value that reading must clear: parametru is not stored in the XML,
        // so it goes back to the default while the name stays.
        fresh.parametru = 77;
        ASSERT_TRUE(fresh.Unmarshall(&xml.element));
        EXPECT_EQ(marshalled(fresh), stored) << round;
        EXPECT_EQ(fresh.Nume, "Fresh");
        EXPECT_EQ(fresh.parametru, TProfilCulori().parametru);

        TProfilCulori copy;
        // Unlike the way through XML, a direct copy also carries the name and parametru. On odd
        // rounds the copy's own "Profile" must give way to the empty name.
        copy.CopieDin(&original);
        EXPECT_EQ(marshalled(copy), stored);
        EXPECT_EQ(copy.Nume, original.Nume);
        EXPECT_EQ(copy.parametru, original.parametru);
    }
}

} // namespace
