// The settings every application of the suite shares: units, decimal places, interface language
// and release pack, as 32-bit integers under the suite's registry root in the current user's
// hive. Reads fall back to fixed defaults, one when the key is missing and one when the value is
// (the two differ for several values, and the other applications rely on both); writes that fail
// are lost without a word. Nothing is cached, so another application's change is seen at once.
#ifndef TRAY_REGISTRYSETTINGS_H
#define TRAY_REGISTRYSETTINGS_H

#include <string>

int GetApplicationReleasePack();
void SetApplicationReleasePack(int value);
int GetPieceDimensionMeasureUnit();
void SetPieceDimensionMeasureUnit(int value);
int GetMarkerLengthMeasureUnit();
void SetMarkerLengthMeasureUnit(int value);
int GetMarkerWidthMeasureUnit();
void SetMarkerWidthMeasureUnit(int value);
int GetPieceAreaMeasureUnit();
void SetPieceAreaMeasureUnit(int value);
int GetMarkerAreaMeasureUnit();
void SetMarkerAreaMeasureUnit(int value);
int GetProductWeightMeasureUnit();
void SetProductWeightMeasureUnit(int value);
int GetTotalWeightMeasureUnit();
void SetTotalWeightMeasureUnit(int value);
int GetSpecificWeightMeasureUnit();
void SetSpecificWeightMeasureUnit(int value);
// unitWord is one of "MM", "CM", "M", "INCH", "YRD", "FT", "G", "KG" (case matters); any other
// word reads 0 and writes nothing, without touching the registry.
int GetPrecision(const std::string &unitWord);
void SetPrecision(int value, const std::string &unitWord);
// 0..23; a stored value outside that range reads as 1 (English).
int GetApplicationLanguage();
void SetApplicationLanguage(int value);

#endif
