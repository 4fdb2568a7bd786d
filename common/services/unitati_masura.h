// Measure units: the length, weight and weight-per-area units that users choose, the conversions
// between them, their symbols, the decimal places and number formats that the general settings
// give each unit, and the paper sizes offered for printing. Geometry itself stays in millimetres.
//
// The conversion factors are the decimal literals the suite has always used (0.0833333333 for a
// twelfth, 39.3700787 inches in a metre), not exact ratios, so that every application of the
// suite shows the same digits for the same stored value.
#ifndef COMMON_SERVICES_UNITATI_MASURA_H
#define COMMON_SERVICES_UNITATI_MASURA_H

#include <string>

namespace platform
{
class TStrings;
}

// Lengths; areas use the same values with an area flag. The inch-fraction units (3 to 7, 11, 12)
// are inches that the numeric edit shows as fractions; they are length units only. Values
// outside the table can arrive from stored settings, hence the fixed underlying type.
enum TUnitateMasura : int {
    umMM = 0,
    umInch = 1,
    umCM = 2,
    umInch8 = 3,
    umInch16 = 4,
    umInch32 = 5,
    umInch64 = 6,
    umInchFractie = 7, // the closest fraction of denominator up to 64
    umM = 8,
    umFT = 9,
    umYD = 10,
    umInch2 = 11,
    umInch4 = 12,
};

enum TUnitateMasuraGreutate : int { umgG = 0, umgKG = 1 };

enum TUnitateMasuraGreutatePeArie : int {
    umgaG_sqM = 0,
    umgaKG_sqM = 1,
    umgaG_sqYARD = 2,
    umgaKG_sqYARD = 3,
};

// True for the inch units that are shown as fractions.
bool EsteFractieInch(TUnitateMasura u);

// x, given in `from`, in `to`. With `area` the factor is squared, except where an inch-fraction
// unit takes part (its factor applies once). Identical units and a source above 12 give x; a
// target above 12 is taken as millimetres.
double TransformInUM(double x, TUnitateMasura to, TUnitateMasura from, bool area);
double TransformInMM(double x, TUnitateMasura from, bool area);
double TransformInCM(double x, TUnitateMasura from, bool area);
double TransformInInch(double x, TUnitateMasura from, bool area);
double TransformInMetri(double x, TUnitateMasura from, bool area);
double TransformInFT(double x, TUnitateMasura from, bool area);
double TransformInYD(double x, TUnitateMasura from, bool area);
double TransformInFractiiInch(double x, TUnitateMasura from);
// The unit's symbol ("mm" for values outside the table); with `area` followed by "²" (UTF-8).
std::string UMString(TUnitateMasura u, bool area);

double TransformInUMWeight(double grams, TUnitateMasuraGreutate u);
double TransformInGrame(double x, TUnitateMasuraGreutate u);
double TransformInKilograme(double x, TUnitateMasuraGreutate u);
std::string UMStringWeight(TUnitateMasuraGreutate u);

// x, given in `from`, in `to`. A unit outside 0..3 leaves x unchanged.
double TransformInUMWeightOnArea(double x, TUnitateMasuraGreutatePeArie to,
                                 TUnitateMasuraGreutatePeArie from);
double TransformInG_sqM(double x, TUnitateMasuraGreutatePeArie from);
double TransformInKG_sqM(double x, TUnitateMasuraGreutatePeArie from);
double TransformInG_sqYARD(double x, TUnitateMasuraGreutatePeArie from);
double TransformInKG_sqYARD(double x, TUnitateMasuraGreutatePeArie from);
// "G/m²", "KG/m²", "G/yds²", "KG/yds²"; "" for other values.
std::string UMStringWeightOnArea(TUnitateMasuraGreutatePeArie u);

// Decimal places of a unit from PreciziiUM of the general settings; 0 for the inch-fraction
// units and values outside the tables. Per area: the larger of the weight's and the length's.
int GetPrecisionUMNmbrs(TUnitateMasura u);
int GetPrecisionUMNmbrs(TUnitateMasuraGreutate u);
int GetPrecisionUMNmbrs(TUnitateMasuraGreutatePeArie u);
// A number format for those places: "0", or "0." and one "0" per place. The inch-fraction units
// take ten places, so that a fraction's decimal value loses nothing.
std::string GetPrecisionFormatUM(TUnitateMasura u);
std::string GetPrecisionFormatUM(TUnitateMasuraGreutate u);
std::string GetPrecisionFormatUM(TUnitateMasuraGreutatePeArie u);

// The paper sizes, by index: name, Windows paper code, width and height in inches.
struct TPaperSize {
    const char *name;
    int code;
    double width, height;
};
const int NumarPaperSizes = 43;
const TPaperSize &PaperSizeRow(int index); // index 0..42
// Replaces the items of a combo box's list with the 43 names, as one change. Nothing for null.
void FillCBPaperSizes(platform::TStrings *items);
// The paper code of row index; -1 outside 0..42.
int GetPaperSize(int index);

#endif
