/*
 * Reads and writes single integers under one registry root, one named value to a getter and setter
 * pair. Each call opens the root afresh through read_value or write_value and closes it again, so
 * no state is kept between calls. The unit and release pack getters differ only in their value
 * name and two defaults; the precision pair first looks these up by unit word in a table.
 */
#include "RegistrySettings.h"

#include "brand.h"
#include "registry.h"

namespace
{

// A missing key and a missing value answer differently. On a fresh account
// GetMarkerLengthMeasureUnit reads 0, but once any setter has created the key it reads 8 until its
// own value is stored.
int read_value(const char *name, int keyMissing, int valueMissing)
{
    platform::TRegistry reg;
    reg.RootKey = platform::HKEY_CURRENT_USER;
    if (!reg.OpenKey(GetCaleRegistriSuita(), false)) {
        return keyMissing;
    }
    int32_t value = valueMissing;
    if (!reg.ReadInteger(name, value)) {
        // Sets the default again, so that nothing a failed read left in value is returned.
        value = valueMissing;
    }
    reg.CloseKey();
    return value;
}

void write_value(const char *name, int value)
{
    platform::TRegistry reg;
    reg.RootKey = platform::HKEY_CURRENT_USER;
    if (!reg.OpenKey(GetCaleRegistriSuita(), true)) {
        return;
    }
    reg.WriteInteger(name, (int32_t)value);
    reg.CloseKey();
}

// The precision values: unit word, value name, defaults when the key and when the value is missing.
struct PrecisionValue {
    const char *word;
    const char *name;
    int keyMissing, valueMissing;
};
// For "M" the table gives 1 place without the key and 3 without the value. SettingsPage.cpp lists
// the same eight words for its boxes; one spelled differently there would read 0 and write
// nothing.
const PrecisionValue precision_values[] = {
    {"MM", "PrecisionMM", 1, 2},     {"CM", "PrecisionCM", 1, 2},   {"M", "PrecisionM", 1, 3},
    {"INCH", "PrecisionINCH", 1, 2}, {"YRD", "PrecisionYRD", 1, 2}, {"FT", "PrecisionFT", 1, 1},
    {"G", "PrecisionG", 1, 2},       {"KG", "PrecisionKG", 1, 1},
};

const PrecisionValue *precision_value(const std::string &unitWord)
{
    for (const PrecisionValue &value : precision_values) {
        if (unitWord == value.word) {
            return &value;
        }
    }
    return nullptr;
}

} // namespace

int GetApplicationReleasePack()
{
    return read_value("ApplicationReleasePack", 1, 1);
}
void SetApplicationReleasePack(int value)
{
    write_value("ApplicationReleasePack", value);
}
int GetPieceDimensionMeasureUnit()
{
    return read_value("PieceDimension_MeasureUnit", 1, 0);
}
void SetPieceDimensionMeasureUnit(int value)
{
    write_value("PieceDimension_MeasureUnit", value);
}
int GetMarkerLengthMeasureUnit()
{
    return read_value("MarkerLength_MeasureUnit", 0, 8);
}
void SetMarkerLengthMeasureUnit(int value)
{
    write_value("MarkerLength_MeasureUnit", value);
}
int GetMarkerWidthMeasureUnit()
{
    return read_value("MarkerWidth_MeasureUnit", 0, 2);
}
void SetMarkerWidthMeasureUnit(int value)
{
    write_value("MarkerWidth_MeasureUnit", value);
}
int GetPieceAreaMeasureUnit()
{
    return read_value("PieceArea_MeasureUnit", 0, 2);
}
void SetPieceAreaMeasureUnit(int value)
{
    write_value("PieceArea_MeasureUnit", value);
}
int GetMarkerAreaMeasureUnit()
{
    return read_value("MarkerArea_MeasureUnit", 0, 8);
}
void SetMarkerAreaMeasureUnit(int value)
{
    write_value("MarkerArea_MeasureUnit", value);
}
int GetProductWeightMeasureUnit()
{
    return read_value("ProductWeight_MeasureUnit", 0, 0);
}
void SetProductWeightMeasureUnit(int value)
{
    write_value("ProductWeight_MeasureUnit", value);
}
int GetTotalWeightMeasureUnit()
{
    return read_value("TotalWeight_MeasureUnit", 0, 1);
}
void SetTotalWeightMeasureUnit(int value)
{
    write_value("TotalWeight_MeasureUnit", value);
}
int GetSpecificWeightMeasureUnit()
{
    return read_value("SpecificWeight_MeasureUnit", 0, 0);
}
void SetSpecificWeightMeasureUnit(int value)
{
    write_value("SpecificWeight_MeasureUnit", value);
}

int GetPrecision(const std::string &unitWord)
{
    const PrecisionValue *value = precision_value(unitWord);
    return value != nullptr ? read_value(value->name, value->keyMissing, value->valueMissing) : 0;
}

void SetPrecision(int value, const std::string &unitWord)
{
    if (const PrecisionValue *precision = precision_value(unitWord)) {
        write_value(precision->name, value);
    }
}

int GetApplicationLanguage()
{
    // Without the key the language is 0, without the value 1. A stored 24 or -1 also becomes 1, so
    // the result can index a table of 24 names.
    const int language = read_value("ApplicationLanguage", 0, 1);
    return language < 0 || language > 23 ? 1 : language;
}

void SetApplicationLanguage(int value)
{
    // Stored unchecked: the range is applied only when reading.
    write_value("ApplicationLanguage", value);
}
