/*
 * Fills a colour profile with the defaults of a brand, and writes it to and reads it from the
 * attributes of an XML element. One table ties each member to its attribute name, its kind of
 * value and its defaults; a second list of names sets the order in which attributes are stored.
 * Marshall and Unmarshall walk that list, look each name up in the table and reach the member
 * through a member pointer, so the two directions stay in step. Unmarshall lays down the defaults
 * before it reads anything, and goes back to them if reading throws.
 */
#include "profil_culori.h"

#include "snaputile.h"
#include "sysutils.h"

#include <stdexcept>

namespace
{

// Selects which member pointer of a Field is followed and how the value is converted. A new kind
// needs a case in the switches of Initializare, Marshall and Unmarshall; they have no default
// branch, so a kind left out there would be skipped without an error.
enum class Kind {
    Colour,  // int32, written and read as a signed decimal
    Pattern, // byte, read as an integer of which the low byte is kept
    Flag,    // bool, any non-zero number reads as true
    FlagOne, // bool written 0 or 1, true only for 1
};

// One member of the profile: its attribute (null for parametru, which is never stored) and its
// defaults for brand 3 and for every other brand.
struct Field {
    // Must match the spelling in stored_order exactly, since the lookup compares whole strings.
    const char *attribute;
    Kind kind;
    // Of the three member pointers just one is set, the one that fits kind; the other two are null
    // and must not be followed.
    int32_t TProfilCulori::*number;
    uint8_t TProfilCulori::*pattern;
    bool TProfilCulori::*flag;
    // Both defaults are held as int32 whatever the kind: a colour's bits, a pattern's number, or 0
    // and 1 for a flag.
    int32_t brand3;
    int32_t other;
};

// Lets the table give colours as hex values with the top bit set. 0x8000000F becomes -2147483633
// with the same bits, and that negative number is what Marshall passes on. Without the explicit
// cast the braces in colour_field would reject the narrowing.
constexpr int32_t colour(uint32_t value)
{
    return int32_t(value);
}

// The attribute may be null, for a member that gets defaults but has no place in the XML.
Field colour_field(const char *attribute, int32_t TProfilCulori::*member, uint32_t brand3,
                   uint32_t other)
{
    return {attribute, Kind::Colour, member, nullptr, nullptr, colour(brand3), colour(other)};
}

Field pattern_field(const char *attribute, uint8_t TProfilCulori::*member, int32_t brand3,
                    int32_t other)
{
    return {attribute, Kind::Pattern, nullptr, member, nullptr, brand3, other};
}

// The kind has to be Flag or FlagOne: any other would send Initializare through one of the null
// pointers.
Field flag_field(const char *attribute, Kind kind, bool TProfilCulori::*member, bool brand3,
                 bool other)
{
    return {attribute, kind, nullptr, nullptr, member, brand3, other};
}

using P = TProfilCulori;

// The defaults, in the members' order.
const Field fields[] = {
    colour_field("CuloareFundal", &P::CuloareFundal, 0xC0C0C0, 0xFFFFFF),
    flag_field("UmpleContururi", Kind::Flag, &P::UmpleContururi, false, true),
    colour_field("CuloareCursoare", &P::CuloareCursoare, 0, 0),
    flag_field("IndexCuloareContur", Kind::FlagOne, &P::IndexCuloareContur, true, false),
    colour_field("CuloareEtichete", &P::CuloareEtichete, 0x8000000F, 0xFF00000F),
    colour_field("CuloareButoane", &P::CuloareButoane, 0x8000000F, 0xFF00000F),
    colour_field("CuloareEdituri", &P::CuloareEdituri, 0x80000005, 0xFF000005),
    colour_field(nullptr, &P::parametru, 4, 12),
    colour_field("CuloarePicluProcent", &P::CuloarePicluProcent, 0xFF0000, 0),
    colour_field("CuloarePicluDistanta", &P::CuloarePicluDistanta, 0xFF0000, 0),
    colour_field("CuloarePicluIntersectie", &P::CuloarePicluIntersectie, 0xFF0000, 0),
    colour_field("CuloarePicluColt", &P::CuloarePicluColt, 0xFF0000, 0),
    colour_field("CuloarePunctIndependent", &P::CuloarePunctIndependent, 0xFF0000, 0xFF0000),
    colour_field("CuloareVarfPensa", &P::CuloareVarfPensa, 0x800000, 0x800000),
    colour_field("CuloarePunctFixPensa", &P::CuloarePunctFixPensa, 0x00FF00, 0x00FF00),
    colour_field("CuloarePunctMobilPensa", &P::CuloarePunctMobilPensa, 0xFF00FF, 0xFF00FF),
    colour_field("CuloareLinieVarfPliu", &P::CuloareLinieVarfPliu, 0x008000, 0x008000),
    colour_field("CuloareLinieSpatePliu", &P::CuloareLinieSpatePliu, 0x800000, 0x800000),
    colour_field("CuloareSelectieFA", &P::CuloareSelectieFA, 0x32AF32, 0x0000FF),
    colour_field("CuloareUmplere", &P::CuloareUmplere, 0x0000FF, 0x96E6FF),
    colour_field("CuloareContur", &P::CuloareContur, 0, 0),
    colour_field("CuloarePunctGradat", &P::CuloarePunctGradat, 0x0000FF, 0x0000FF),
    colour_field("CuloarePunctCurba", &P::CuloarePunctCurba, 0xFF0000, 0xFF0000),
    colour_field("CuloareText", &P::CuloareText, 0, 0),
    colour_field("CuloareGrid", &P::CuloareGrid, 0x808080, 0xC0C0C0),
    colour_field("CuloareDirPctGradare", &P::CuloareDirPctGradare, 0x808080, 0xC0C0C0),
    colour_field("CuloareLinieDependenta", &P::CuloareLinieDependenta, 0x408000, 0x008000),
    pattern_field("ModelLinieDependenta", &P::ModelLinieDependenta, 1, 1),
    colour_field("CuloareLinieLibera", &P::CuloareLinieLibera, 0x008000, 0xC0C0C0),
    pattern_field("ModelLinieLibera", &P::ModelLinieLibera, 1, 1),
    colour_field("CuloareConturTranslat", &P::CuloareConturTranslat, 0x008000, 0x008000),
    pattern_field("ModelConturTranslat", &P::ModelConturTranslat, 1, 1),
    colour_field("CuloareParalela", &P::CuloareParalela, 0x008000, 0x008000),
    pattern_field("ModelParalela", &P::ModelParalela, 1, 1),
    colour_field("CuloareAxaSimetrie", &P::CuloareAxaSimetrie, 0xFFFF80, 0x008000),
    pattern_field("ModelAxaSimetrie", &P::ModelAxaSimetrie, 1, 1),
    colour_field("CuloareAxaFirDrept", &P::CuloareAxaFirDrept, 0x008000, 0x008000),
    pattern_field("ModelAxaFirDrept", &P::ModelAxaFirDrept, 1, 1),
    colour_field("CuloareAxaText", &P::CuloareAxaText, 0, 0x008000),
    colour_field("CuloareAxaOrigine", &P::CuloareAxaOrigine, 0, 0xC0C0C0),
    pattern_field("ModelAxaText", &P::ModelAxaText, 0, 1),
    pattern_field("ModelAxaOrigine", &P::ModelAxaOrigine, 1, 1),
};

// Brand 2 has its own form colours.
struct Brand2Colour {
    int32_t TProfilCulori::*member;
    int32_t value;
};
// Laid over the defaults for "every other brand", so only members that differ from those belong
// here.
const Brand2Colour brand2_colours[] = {
    {&P::CuloareEtichete, 0xD7DCD7},
    {&P::CuloareButoane, 0xD7DCD7},
    {&P::CuloareEdituri, 0xFFFFFF},
};

// The order of the stored attributes: line colours, patterns, point and notch colours, then
// the view and form colours.
const char *const stored_order[] = {
    "CuloareLinieDependenta",
    "CuloareLinieLibera",
    "CuloareConturTranslat",
    "CuloareParalela",
    "CuloareAxaSimetrie",
    "CuloareAxaFirDrept",
    "CuloareAxaText",
    "CuloareAxaOrigine",
    "ModelLinieDependenta",
    "ModelLinieLibera",
    "ModelConturTranslat",
    "ModelParalela",
    "ModelAxaSimetrie",
    "ModelAxaFirDrept",
    "ModelAxaText",
    "ModelAxaOrigine",
    "CuloarePicluProcent",
    "CuloarePicluDistanta",
    "CuloarePicluIntersectie",
    "CuloarePicluColt",
    "CuloarePunctIndependent",
    "CuloareVarfPensa",
    "CuloarePunctFixPensa",
    "CuloarePunctMobilPensa",
    "CuloareLinieVarfPliu",
    "CuloareLinieSpatePliu",
    "CuloareSelectieFA",
    "CuloarePunctGradat",
    "CuloarePunctCurba",
    "CuloareText",
    "CuloareGrid",
    "CuloareDirPctGradare",
    "CuloareUmplere",
    "CuloareContur",
    "CuloareFundal",
    "CuloareCursoare",
    "UmpleContururi",
    "IndexCuloareContur",
    "CuloareEtichete",
    "CuloareButoane",
    "CuloareEdituri",
};

// Linear search by name; the reference points into the constant table and stays valid. The null
// test comes first because comparing a std::string with a null pointer is undefined.
const Field &field_of(const std::string &attribute)
{
    for (const Field &f : fields) {
        if (f.attribute != nullptr && attribute == f.attribute) {
            return f;
        }
    }
    // Only a typo in the tables above gets here.
    throw std::logic_error("colour profile attribute without a member: " + attribute);
}

} // namespace

TProfilCulori::TProfilCulori()
{
    Initializare();
}

// Resets every member listed in the table, including parametru, which has no attribute.
void TProfilCulori::Initializare(unsigned brand)
{
    // A name already given survives a reset; only an empty one is replaced.
    if (Nume.empty()) {
        Nume = "Profile";
    }
    for (const Field &f : fields) {
        int32_t value = brand == 3 ? f.brand3 : f.other;
        switch (f.kind) {
        case Kind::Colour:
            this->*f.number = value;
            break;
        case Kind::Pattern:
            this->*f.pattern = uint8_t(value);
            break;
        case Kind::Flag:
        case Kind::FlagOne:
            this->*f.flag = value != 0;
            break;
        }
    }
    // Has to follow the loop, which would otherwise overwrite these values. For brand 2
    // CuloareEtichete is first set to 0xFF00000F, then to 0xD7DCD7.
    if (brand == 2) {
        for (const Brand2Colour &c : brand2_colours) {
            this->*c.member = c.value;
        }
    }
}

// The source must not be null, as it is dereferenced without a test.
void TProfilCulori::CopieDin(const TProfilCulori *src)
{
    *this = *src;
}

// Neither Nume nor parametru is written, so a caller that needs them must keep them by other
// means.
void TProfilCulori::Marshall(platform::TXmlDElement *e) const
{
    for (const char *attribute : stored_order) {
        const Field &f = field_of(attribute);
        switch (f.kind) {
        case Kind::Colour:
            ScrieAtributXml(e, attribute, int(this->*f.number));
            break;
        case Kind::Pattern:
            ScrieAtributXml(e, attribute, int(this->*f.pattern));
            break;
        case Kind::Flag:
            ScrieAtributXml(e, attribute, this->*f.flag);
            break;
        case Kind::FlagOne:
            ScrieAtributXml(e, attribute, this->*f.flag ? 1 : 0);
            break;
        }
    }
}

// Returns false for a null element or when reading throws a platform::Exception; the profile then
// holds the defaults. True doesn't mean that every attribute was present.
bool TProfilCulori::Unmarshall(platform::TXmlDElement *e)
{
    // Done before the null test, so that even without an element no earlier colours remain, and an
    // attribute that can't be found leaves its default standing.
    Initializare();
    if (e == nullptr) {
        return false;
    }
    try {
        for (const char *attribute : stored_order) {
            const Field &f = field_of(attribute);
            int number = 0;
            switch (f.kind) {
            case Kind::Colour:
                if (CitesteAtributXml(e, attribute, number)) {
                    this->*f.number = number;
                }
                break;
            case Kind::Pattern:
                if (CitesteAtributXml(e, attribute, number)) {
                    // Keeps the low byte: 257 is read as 1, and -1 as 255.
                    this->*f.pattern = uint8_t(number & 0xFF);
                }
                break;
            case Kind::Flag:
                CitesteAtributXml(e, attribute, this->*f.flag);
                break;
            case Kind::FlagOne:
                if (CitesteAtributXml(e, attribute, number)) {
                    // Stricter than Flag: a stored 2 gives false here.
                    this->*f.flag = number == 1;
                }
                break;
            }
        }
    } catch (const platform::Exception &) {
        // Members read before the exception already hold stored values; resetting them all avoids
        // a mix of stored and default colours.
        Initializare();
        return false;
    }
    return true;
}
