/*
 * Converts lengths, areas, weights and weights per area between units, and supplies the symbols,
 * decimal places and number formats that go with them. A conversion goes straight from the source
 * unit to the target in one function per target, and two dispatchers choose that function by
 * target. The weight-per-area functions take their square-yard ratios from the length functions,
 * so a changed metre or yard factor changes them too. Decimal places come from the general
 * settings at each call, and the formats are built from them. The paper table stands apart: list
 * items, rows and codes are tied together by row index alone.
 */
#include "unitati_masura.h"

#include "classes.h"
#include "setari_generale.h"

#include <algorithm>

namespace
{

// The factor k applied once for a length, twice for an area (x × k × k, in that order).
double ori(double x, double k, bool area)
{
    return area ? x * k * k : x * k;
}

// Counterpart of ori for factors held the other way round: 645.16 mm² by 25.4 with area gives
// 25.4, then 1 square inch.
double impartit(double x, double k, bool area)
{
    return area ? x / k / k : x / k;
}

// Serves the conversions that apply an inch factor once, whatever the area flag says.
const double MmInInch = 25.4;

// The 43 paper rows; the widths and heights are the papers' usual sizes in inches.
const TPaperSize paper_sizes[NumarPaperSizes] = {
    {"Default", -1, 8.5, 11},
    {"Custom", 256, 8.5, 11},
    {"Letter, 8 1/2- by 11-inches", 1, 8.5, 11},
    {"Legal, 8 1/2- by 14-inches", 5, 8.5, 14},
    {"A4 Sheet, 210- by 297-millimeters", 9, 210 / 25.4, 297 / 25.4},
    {"C Sheet, 17- by 22-inches", 24, 17, 22},
    {"D Sheet, 22- by 34-inches", 25, 22, 34},
    {"E Sheet, 34- by 44-inches", 26, 34, 44},
    {"Letter Small, 8 1/2- by 11-inches", 2, 8.5, 11},
    {"Tabloid, 11- by 17-inches", 3, 11, 17},
    {"Ledger, 17- by 11-inches", 4, 17, 11},
    {"Statement, 5 1/2- by 8 1/2-inches", 6, 5.5, 8.5},
    {"Executive, 7 1/4- by 10 1/2-inches", 7, 7.25, 10.5},
    {"A3 sheet, 297- by 420-millimeters", 8, 297 / 25.4, 420 / 25.4},
    {"A4 small sheet, 210- by 297-millimeters", 10, 210 / 25.4, 297 / 25.4},
    {"A5 sheet, 148- by 210-millimeters", 11, 148 / 25.4, 210 / 25.4},
    {"B4 sheet, 250- by 354-millimeters", 12, 250 / 25.4, 354 / 25.4},
    {"B5 sheet, 182- by 257-millimeter paper", 13, 182 / 25.4, 257 / 25.4},
    {"Folio, 8 1/2- by 13-inch paper", 14, 8.5, 13},
    {"Quarto, 215- by 275-millimeter paper", 15, 215 / 25.4, 275 / 25.4},
    {"10- by 14-inch sheet", 16, 10, 14},
    {"11- by 17-inch sheet", 17, 11, 17},
    {"Note, 8 1/2- by 11-inches", 18, 8.5, 11},
    {"#9 Envelope, 3 7/8- by 8 7/8-inches", 19, 3.875, 8.875},
    {"#10 Envelope, 4 1/8- by 9 1/2-inches", 20, 4.125, 9.5},
    {"#11 Envelope, 4 1/2- by 10 3/8-inches", 21, 4.5, 10.375},
    {"#12 Envelope, 4 3/4- by 11-inches", 22, 4.75, 11},
    {"#14 Envelope, 5- by 11 1/2-inches", 23, 5, 11.5},
    {"DL Envelope, 110- by 220-millimeters", 27, 110 / 25.4, 220 / 25.4},
    {"C5 Envelope, 162- by 229-millimeters", 28, 162 / 25.4, 229 / 25.4},
    {"C3 Envelope,  324- by 458-millimeters", 29, 324 / 25.4, 458 / 25.4},
    {"C4 Envelope,  229- by 324-millimeters", 30, 229 / 25.4, 324 / 25.4},
    {"C6 Envelope,  114- by 162-millimeters", 31, 114 / 25.4, 162 / 25.4},
    {"C65 Envelope, 114- by 229-millimeters", 32, 114 / 25.4, 229 / 25.4},
    {"B4 Envelope,  250- by 353-millimeters", 33, 250 / 25.4, 353 / 25.4},
    {"B5 Envelope,  176- by 250-millimeters", 34, 176 / 25.4, 250 / 25.4},
    {"B6 Envelope,  176- by 125-millimeters", 35, 176 / 25.4, 125 / 25.4},
    {"Italy Envelope, 110- by 230-millimeters", 36, 110 / 25.4, 230 / 25.4},
    {"Monarch Envelope, 3 7/8- by 7 1/2-inches", 37, 3.875, 7.5},
    {"6 3/4 Envelope, 3 5/8- by 6 1/2-inches", 38, 3.625, 6.5},
    {"US Std Fanfold, 14 7/8- by 11-inches", 39, 14.875, 11},
    {"German Std Fanfold, 8 1/2- by 12-inches", 40, 8.5, 12},
    {"German Legal Fanfold, 8 1/2- by 13-inches", 41, 8.5, 13},
};

// Zero places must return early, or the result would end in a bare point; 3 places give "0.000".
std::string format_for(int places)
{
    if (places == 0) {
        return "0";
    }
    std::string format = "0.";
    for (int i = 0; i < places; ++i) {
        format += '0';
    }
    return format;
}

// There is no range check, so index must be one of the constants of the enum below, whose order
// has to match the layout of PreciziiUM. The value is read from the settings at each call and not
// kept here.
int precizie(int index)
{
    return SetariVarnel()->PreciziiUM[index];
}

// Indexes of PreciziiUM.
enum { pMM, pCM, pM, pInch, pFT, pYD, pG, pKG };

} // namespace

// The range test relies on the enum numbers 3 to 7 being contiguous; 11 and 12 are tested apart
// because metre, foot and yard (8 to 10) lie between. Plain umInch is not a fraction unit, so it
// follows the area flag in the conversions.
bool EsteFractieInch(TUnitateMasura u)
{
    return (u >= umInch8 && u <= umInchFractie) || u == umInch2 || u == umInch4;
}

double TransformInMM(double x, TUnitateMasura from, bool area)
{
    // Tested before the switch because these units ignore area: 2 in umInch8 gives 50.8 even with
    // area set, while 2 in umInch with area gives 1290.32.
    if (EsteFractieInch(from)) {
        return x * MmInInch;
    }
    switch (from) {
    case umCM:
        return ori(x, 10, area);
    case umInch:
        return ori(x, 25.4, area);
    case umM:
        return ori(x, 1000, area);
    case umFT:
        return ori(x, 304.8, area);
    case umYD:
        return ori(x, 914.4, area);
    // Millimetres arrive here along with values outside the table, and both come back unchanged.
    default:
        return x;
    }
}

double TransformInCM(double x, TUnitateMasura from, bool area)
{
    if (EsteFractieInch(from)) {
        return x * 2.54;
    }
    switch (from) {
    case umMM:
        return impartit(x, 10, area);
    case umInch:
        return ori(x, 2.54, area);
    case umM:
        return ori(x, 100, area);
    case umFT:
        return ori(x, 30.48, area);
    case umYD:
        return ori(x, 91.44, area);
    default:
        return x;
    }
}

double TransformInInch(double x, TUnitateMasura from, bool area)
{
    switch (from) {
    case umMM:
        return impartit(x, 25.4, area);
    case umCM:
        return impartit(x, 2.54, area);
    // Multiplies by a rounded literal instead of dividing by 0.0254, so a trip to inches and back
    // is not exact: 1 m becomes 39.3700787 inches, then 0.99999999898 m.
    case umM:
        return ori(x, 39.3700787, area);
    case umFT:
        return ori(x, 12, area);
    case umYD:
        return ori(x, 36, area);
    default:
        return x; // inches, fractions of an inch and values outside the table
    }
}

// Has no area parameter, so the factor applies once. An inch or another inch-fraction source falls
// to the default unchanged, since the fraction units differ in display and not in size.
double TransformInFractiiInch(double x, TUnitateMasura from)
{
    switch (from) {
    case umMM:
        return x / 25.4;
    case umCM:
        return x / 2.54;
    case umM:
        return x * 39.3700787;
    case umFT:
        return x * 304.8 / MmInInch;
    case umYD:
        return x * 914.4 / MmInInch;
    default:
        return x;
    }
}

double TransformInMetri(double x, TUnitateMasura from, bool area)
{
    if (EsteFractieInch(from)) {
        return x * 0.0254;
    }
    switch (from) {
    case umMM:
        return ori(x, 0.001, area);
    case umCM:
        return ori(x, 0.01, area);
    case umInch:
        return ori(x, 0.0254, area);
    case umFT:
        return ori(x, 0.3048, area);
    case umYD:
        return ori(x, 0.9144, area);
    default:
        return x;
    }
}

double TransformInFT(double x, TUnitateMasura from, bool area)
{
    if (EsteFractieInch(from)) {
        // Goes through millimetres, while umInch below uses its own literal, so the last digits
        // differ: 12 gives about 1.0000000015 here and 0.9999999996 there.
        return x * MmInInch * 0.0032808399;
    }
    switch (from) {
    case umMM:
        return ori(x, 0.0032808399, area);
    case umCM:
        return ori(x, 0.032808399, area);
    case umInch:
        return ori(x, 0.0833333333, area);
    case umM:
        return ori(x, 3.2808399, area);
    case umYD:
        return ori(x, 3, area);
    default:
        return x;
    }
}

double TransformInYD(double x, TUnitateMasura from, bool area)
{
    if (EsteFractieInch(from)) {
        // As in TransformInFT, the way through millimetres ignores area and can differ in the last
        // digits from the umInch case.
        return x * MmInInch * 0.0010936133;
    }
    switch (from) {
    case umMM:
        return ori(x, 0.0010936133, area);
    case umCM:
        return ori(x, 0.010936133, area);
    case umInch:
        return ori(x, 0.0277777778, area);
    case umM:
        return ori(x, 1.0936133, area);
    case umFT:
        return ori(x, 0.333333333, area);
    default:
        return x;
    }
}

// Picks the function by target; that function then picks the factor by source.
double TransformInUM(double x, TUnitateMasura to, TUnitateMasura from, bool area)
{
    // The bounds are the first and last enum values, so a unit added after umInch4 would pass
    // through unconverted until the upper bound is moved.
    if (to == from || from < umMM || from > umInch4) {
        return x;
    }
    // The area flag is dropped here: 645.16 mm² to umInch8 gives 25.4, not 1. From one fraction
    // unit to another the value stays as it is.
    if (EsteFractieInch(to)) {
        return TransformInFractiiInch(x, from);
    }
    switch (to) {
    case umCM:
        return TransformInCM(x, from, area);
    case umInch:
        return TransformInInch(x, from, area);
    case umM:
        return TransformInMetri(x, from, area);
    case umFT:
        return TransformInFT(x, from, area);
    case umYD:
        return TransformInYD(x, from, area);
    default:
        return TransformInMM(x, from, area);
    }
}

std::string UMString(TUnitateMasura u, bool area)
{
    std::string symbol;
    if (EsteFractieInch(u) || u == umInch) {
        symbol = "inch";
    } else if (u == umCM) {
        symbol = "cm";
    } else if (u == umM) {
        symbol = "m";
    } else if (u == umFT) {
        symbol = "ft";
    } else if (u == umYD) {
        symbol = "yds";
    } else {
        symbol = "mm";
    }
    // The two bytes are the UTF-8 form of the superscript two, so the result is longer in bytes
    // than in characters.
    if (area) {
        symbol += "\xC2\xB2";
    }
    return symbol;
}

// The input is always in grams; a unit other than umgKG gives them back unchanged.
double TransformInUMWeight(double grams, TUnitateMasuraGreutate u)
{
    return u == umgKG ? grams * 0.001 : grams;
}

double TransformInGrame(double x, TUnitateMasuraGreutate u)
{
    return u == umgKG ? x * 1000 : x;
}

// Only umgG is scaled; any other value is taken as kilograms already, whereas TransformInGrame
// takes an unknown unit as grams.
double TransformInKilograme(double x, TUnitateMasuraGreutate u)
{
    return u == umgG ? x * 0.001 : x;
}

std::string UMStringWeight(TUnitateMasuraGreutate u)
{
    return u == umgKG ? "KG" : "G";
}

namespace
{

// Square metres in a square yard and square yards in a square metre, as the length conversions
// compute them.
double metri_patrati_in_yard_patrat()
{
    return TransformInMetri(1, umYD, true);
}

// Yields 1.0936133 squared, about 1.19599. It comes from its own rounded literal, so it is not the
// exact reciprocal of the ratio above.
double yarzi_patrati_in_metru_patrat()
{
    return TransformInYD(1, umM, true);
}

} // namespace

// The area is in the denominator, so the value is divided by the square metres in a square yard:
// 100 g per square yard gives 100 / 0.83612736, about 119.6 g per square metre.
double TransformInG_sqM(double x, TUnitateMasuraGreutatePeArie from)
{
    switch (from) {
    case umgaKG_sqM:
        return x * 1000;
    case umgaG_sqYARD:
        return x / metri_patrati_in_yard_patrat();
    case umgaKG_sqYARD:
        return x * 1000 / metri_patrati_in_yard_patrat();
    default:
        return x;
    }
}

double TransformInKG_sqM(double x, TUnitateMasuraGreutatePeArie from)
{
    switch (from) {
    case umgaG_sqM:
        return x * 0.001;
    case umgaG_sqYARD:
        return x * 0.001 / metri_patrati_in_yard_patrat();
    case umgaKG_sqYARD:
        return x / metri_patrati_in_yard_patrat();
    default:
        return x;
    }
}

// Divides by the square yards in a square metre: 100 g per square metre gives about 83.61 g per
// square yard. Kilogram sources are brought to grams by 1000 as well.
double TransformInG_sqYARD(double x, TUnitateMasuraGreutatePeArie from)
{
    switch (from) {
    case umgaG_sqM:
        return x / yarzi_patrati_in_metru_patrat();
    case umgaKG_sqM:
        return x * 1000 / yarzi_patrati_in_metru_patrat();
    case umgaKG_sqYARD:
        return x * 1000;
    default:
        return x;
    }
}

double TransformInKG_sqYARD(double x, TUnitateMasuraGreutatePeArie from)
{
    switch (from) {
    case umgaG_sqM:
        return x * 0.001 / yarzi_patrati_in_metru_patrat();
    case umgaKG_sqM:
        return x / yarzi_patrati_in_metru_patrat();
    case umgaG_sqYARD:
        return x * 0.001;
    default:
        return x;
    }
}

// An unknown target is caught here and an unknown source by the default of the chosen function;
// equal units also end in that default.
double TransformInUMWeightOnArea(double x, TUnitateMasuraGreutatePeArie to,
                                 TUnitateMasuraGreutatePeArie from)
{
    switch (to) {
    case umgaG_sqM:
        return TransformInG_sqM(x, from);
    case umgaKG_sqM:
        return TransformInKG_sqM(x, from);
    case umgaG_sqYARD:
        return TransformInG_sqYARD(x, from);
    case umgaKG_sqYARD:
        return TransformInKG_sqYARD(x, from);
    default:
        return x;
    }
}

std::string UMStringWeightOnArea(TUnitateMasuraGreutatePeArie u)
{
    switch (u) {
    case umgaG_sqM:
    case umgaKG_sqM:
        return UMStringWeight(u == umgaKG_sqM ? umgKG : umgG) + "/" + UMString(umM, true);
    case umgaG_sqYARD:
    case umgaKG_sqYARD:
        return UMStringWeight(u == umgaKG_sqYARD ? umgKG : umgG) + "/" + UMString(umYD, true);
    default:
        return "";
    }
}

int GetPrecisionUMNmbrs(TUnitateMasura u)
{
    switch (u) {
    case umMM:
        return precizie(pMM);
    case umCM:
        return precizie(pCM);
    case umM:
        return precizie(pM);
    case umInch:
        return precizie(pInch);
    case umFT:
        return precizie(pFT);
    case umYD:
        return precizie(pYD);
    default:
        return 0;
    }
}

int GetPrecisionUMNmbrs(TUnitateMasuraGreutate u)
{
    switch (u) {
    case umgG:
        return precizie(pG);
    case umgKG:
        return precizie(pKG);
    default:
        return 0;
    }
}

int GetPrecisionUMNmbrs(TUnitateMasuraGreutatePeArie u)
{
    // Needed before the flags below, which would otherwise treat an unknown unit as grams per
    // square metre.
    if (u < umgaG_sqM || u > umgaKG_sqYARD) {
        return 0;
    }
    const bool kilograme = u == umgaKG_sqM || u == umgaKG_sqYARD;
    const bool yarzi = u == umgaG_sqYARD || u == umgaKG_sqYARD;
    // With 0 places for grams and 2 for metres, a weight in grams per square metre gets 2.
    return std::max(precizie(kilograme ? pKG : pG), precizie(yarzi ? pYD : pM));
}

std::string GetPrecisionFormatUM(TUnitateMasura u)
{
    // The fraction units need their own count because GetPrecisionUMNmbrs gives them 0, which
    // would format them as whole numbers; 1/64 is 0.015625 and already takes six places.
    return format_for(EsteFractieInch(u) ? 10 : GetPrecisionUMNmbrs(u));
}

std::string GetPrecisionFormatUM(TUnitateMasuraGreutate u)
{
    return format_for(GetPrecisionUMNmbrs(u));
}

std::string GetPrecisionFormatUM(TUnitateMasuraGreutatePeArie u)
{
    return format_for(GetPrecisionUMNmbrs(u));
}

const TPaperSize &PaperSizeRow(int index)
{
    // An index out of range is clamped, so the reference is always valid: -5 gives the "Default"
    // row and 100 gives the last one.
    return paper_sizes[std::min(std::max(index, 0), NumarPaperSizes - 1)];
}

void FillCBPaperSizes(platform::TStrings *items)
{
    if (items == nullptr) {
        return;
    }
    items->BeginUpdate();
    items->Clear();
    // Names are added in table order, so an item's position is the index to pass to PaperSizeRow
    // and GetPaperSize, provided the list keeps the order of insertion.
    for (const TPaperSize &row : paper_sizes) {
        items->Add(row.name);
    }
    items->EndUpdate();
}

int GetPaperSize(int index)
{
    // Unlike PaperSizeRow, this does not clamp. The "Default" row also holds -1, so that result
    // alone does not tell a bad index from row 0.
    if (index < 0 || index >= NumarPaperSizes) {
        return -1;
    }
    // Index and code are different numbers: the A4 sheet is row 4 with code 9.
    return paper_sizes[index].code;
}
