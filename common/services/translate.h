// Text codes: every message, caption and hint of the library is an integer code whose text, in
// the interface language of the general settings, lives in a text table of the Translations
// folder beside the program. Also the language table, the fonts that follow from the language
// and the names of the spreadsheet report templates.
#ifndef COMMON_SERVICES_TRANSLATE_H
#define COMMON_SERVICES_TRANSLATE_H

#include "classes.h"

#include <string>

// The number of interface languages: IndexLimba 0 to 23.
const int NumarLimbi = 24;

// Which table a look-up reads: the components table, or the module's table (Translate,
// TranslateLeather; they differ only for the leather module).
enum TipTraducere { TraducereComponente = 0, TraducereModul = 1, TraducereLeather = 2 };

// The text of code in the current language: escapes expanded, placeholders "/*N*/" filled from
// params (may be null), one "*pk*"…"#"…"*/pk*" alternative chosen. "" before the general
// settings exist (they are not made), and for a code, table, column or file that is missing or
// unreadable. An empty text in the language's column is taken from the English column.
std::string TranslateComponents(int code, const platform::TStrings *params);
std::string Translate(int code, const platform::TStrings *params);
std::string TranslateLeather(int code, const platform::TStrings *params);
// The same for a TipTraducere; makes the general settings when they are missing. Never raises.
std::string TranslateFromTable(int code, int kind, const platform::TStrings *params);

// "\n", "\r", "\\", "\"", "\'" and "\?" become their character; any other backslash stays.
std::string PrelucreazaString(const std::string &text);
// Replaces "/*N*/" by the N-th text of params (from 1); a placeholder that cannot be filled
// stays as written. Parameter texts go in unchanged.
std::string ConcateneazaParametrii(const std::string &text, const platform::TStrings *params);
// Keeps the first (PrimaAlternativaPk) or the second alternative of the first choice.
void AlegeAlternativaPk(std::string &text);

// The language table, for an index (outside 0..23: "English", "", 1, no special font).
std::string GetNumeColoanaLimba(int index);
std::string GetLanguageIdentifier(int index);
unsigned char GetFontCharset(int index);
bool NeedFontChineza(int index);
std::string GetFontChineza(int index);

// The same for the general settings' IndexLimba.
std::string GetLanguageIdentifier();
unsigned char GetFontCharset();
bool NeedFontChineza();
std::string GetFontChineza();

// The Translations folder: the program's folder + "Translations/" ("" when the program's folder
// is unknown).
std::string GetCaleDirectorTraduceri();
// The text table that a look-up of kind reads under module (IndexModul), "" for none.
std::string GetNumeTabelaText(int kind, int module);

// The marker-report and cut-plan-report spreadsheet templates of the current language, or the
// English ones when those are missing; a name that is not a report's passes unchanged.
std::string GetXCellReportName(const std::string &name);
std::string GetXCellReportNameCP(const std::string &name);

#endif
