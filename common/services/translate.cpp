/*
 * Turns integer text codes into texts in the language chosen by the general settings. A look-up
 * picks a table file from the kind of text and the current module, reads the cell for the code and
 * language, falls back to English when it is empty, then expands escapes, fills parameters and
 * settles the alternatives. The same language index selects the column name, identifier, charset,
 * font and report template.
 */
#include "translate.h"

#include "brand.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "text_table.h"

namespace
{

struct Language {
    const char *column;
    const char *identifier;
    unsigned char charset;
    bool special_font;
};

// A row's position is its language index. Moving a row would change what IndexLimba selects and
// break the fixed 11, 12 and 20 in GetFontChineza.
const Language languages[NumarLimbi] = {
    {"Romanian", "RO", 1, false},
    {"English", "EN", 1, false},
    {"Turkish", "TR", 1, false},
    {"Russian", "RU", 1, false},
    {"French", "FR", 1, false},
    {"Italian", "IT", 1, false},
    {"Espaniol", "ES", 1, false},
    {"German", "DE", 1, false},
    {"Bulgarian", "BG", 1, false},
    {"SimplifiedChinese", "SMCH", 134, true},
    {"Vietnamese", "VI", 163, false},
    {"Farsi", "FA", 178, true},
    {"Arabic(Egypt)", "AR", 178, true},
    {"Portuguese", "PT", 1, false},
    {"Japanese", "JA", 128, false},
    {"Serbian", "SR", 1, false},
    {"Polish", "PL", 1, false},
    {"Greek", "GR", 1, false},
    {"TraditionalChinese", "TRCH", 136, true},
    {"Hungarian", "HU", 1, true},
    {"Korean", "KO", 129, true},
    {"Croatian", "CR", 1, false},
    {"Flemish", "BE", 1, false},
    {"Thai", "TH", 222, true},
};

// Reads the English column but has an empty identifier, so a report template is sought as "Marker
// report_.xls" before the English one is used.
const Language other_language = {"English", "", 1, false};

const Language &language(int index)
{
    return index >= 0 && index < NumarLimbi ? languages[index] : other_language;
}

int current_language()
{
    return SetariVarnel()->IndexLimba;
}

// The text of code in column, "" when there is none; an empty text is taken from the English
// column. A code between two rows has no text of its own: it gets "", not its neighbour's.
std::string read_text(const std::string &table_name, int code, int language_index)
{
    std::string folder = GetCaleDirectorTraduceri();
    // An empty table name means the module has no table; going on would try to open the folder
    // itself.
    if (folder.empty() || table_name.empty()) {
        return "";
    }
    auto table = platform::TextTable::Open(folder + table_name);
    if (table == nullptr) {
        return "";
    }
    const std::string prefix = GET_TRANSLATE_PREFIX();
    std::string text;
    using Lookup = platform::TextTable::Lookup;
    // Only a cell that is found but empty goes on to English. A missing code or column ends here.
    if (table->Read(code, prefix + language(language_index).column, text) != Lookup::Found) {
        return "";
    }
    if (text.empty() && table->Read(code, prefix + "English", text) != Lookup::Found) {
        return "";
    }
    return text;
}

std::string report_template(const std::string &name, const std::string &report)
{
    // Only an empty name or one that contains the report's name is replaced by a template path.
    if (!name.empty() && name.find(report) == std::string::npos) {
        return name;
    }
    std::string folder = platform::ProgramFolder() + "Templates/";
    // With language index 4 this is "Marker report_FR.xls". The English path is returned without
    // checking that it exists.
    std::string path = folder + report + "_" + GetLanguageIdentifier() + ".xls";
    return platform::FileExists(path) ? path : folder + report + "_EN.xls";
}

} // namespace

std::string TranslateComponents(int code, const platform::TStrings *params)
{
    // The settings are tested first because TranslateFromTable would create them.
    return SetariVarnelExistente() != nullptr
               ? TranslateFromTable(code, TraducereComponente, params)
               : std::string();
}

std::string Translate(int code, const platform::TStrings *params)
{
    return SetariVarnelExistente() != nullptr ? TranslateFromTable(code, TraducereModul, params)
                                              : std::string();
}

std::string TranslateLeather(int code, const platform::TStrings *params)
{
    return SetariVarnelExistente() != nullptr ? TranslateFromTable(code, TraducereLeather, params)
                                              : std::string();
}

std::string TranslateFromTable(int code, int kind, const platform::TStrings *params)
{
    try {
        CSetariGenerale *settings = SetariVarnel();
        std::string text =
            read_text(GetNumeTabelaText(kind, settings->IndexModul), code, settings->IndexLimba);
        // Escapes are expanded before the parameters go in, so a backslash inside a parameter, as
        // in a file path, survives.
        text = PrelucreazaString(text);
        if (params != nullptr) {
            text = ConcateneazaParametrii(text, params);
        }
        // The choice comes last, so placeholders may stand in either alternative.
        AlegeAlternativaPk(text);
        return text;
    } catch (const std::exception &) {
        return "";
    }
}

std::string GetNumeTabelaText(int kind, int module)
{
    if (kind == TraducereComponente) {
        return "TextComponents.db";
    }
    if (kind != TraducereModul && kind != TraducereLeather) {
        return "";
    }
    switch (module) {
    case ModulDesign:
        return "TextCodeDesignModule.db";
    case ModulPlanner:
        return "TextCodePlannerModule.db";
    case ModulNesting:
        return "TextCodeNestingModule.db";
    case ModulPhoto:
        return "TextCodePhotoModule.db";
    case ModulLeather:
        // In the leather module an ordinary module look-up reads the components table; only
        // TraducereLeather reaches the leather one.
        return kind == TraducereLeather ? "TextCodeLeatherModule.db" : "TextComponents.db";
    default:
        return "";
    }
}

std::string PrelucreazaString(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        // A backslash at the very end has nothing to escape and is copied.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[i + 1]) {
        case 'n':
            out += '\n';
            i++;
            break;
        case 'r':
            out += '\r';
            i++;
            break;
        case '"':
        case '\'':
        case '?':
        case '\\':
            // Skipping the consumed character keeps an escaped backslash followed by n as a
            // backslash and an n, not a line break.
            out += text[i + 1];
            i++;
            break;
        default:
            out += '\\';
            break;
        }
    }
    return out;
}

std::string ConcateneazaParametrii(const std::string &text, const platform::TStrings *params)
{
    const int count = params != nullptr ? params->Count() : 0;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/' || i + 1 == text.size() || text[i + 1] != '*') {
            out += text[i++];
            continue;
        }
        i += 2;
        size_t end = text.find("*/", i);
        int n = 0;
        if (end == std::string::npos || !platform::TryStrToInt(text.substr(i, end - i), n) ||
            n < 1 || n > count) {
            out += "/*";
            continue;
        }
        out += params->Get(n - 1);
        i = end + 2;
    }
    return out;
}

void AlegeAlternativaPk(std::string &text)
{
    static const std::string open = "*pk*";
    static const std::string close = "*/pk*";
    size_t s = text.find(open);
    size_t e = text.find(close);
    if (s == std::string::npos || e == std::string::npos) {
        return;
    }
    size_t h = text.find('#', s);
    // The separator must lie between the marks. This also rejects a closing mark that stands
    // before the opening one, and the text then keeps its marks.
    if (h == std::string::npos || h >= e) {
        return;
    }
    if (SetariVarnel()->PrimaAlternativaPk) {
        text.erase(h, e + close.size() - h);
        text.erase(s, open.size());
    } else {
        text.erase(e, close.size());
        text.erase(s, h - s + 1);
    }
}

std::string GetNumeColoanaLimba(int index)
{
    return language(index).column;
}

std::string GetLanguageIdentifier(int index)
{
    return language(index).identifier;
}

unsigned char GetFontCharset(int index)
{
    return language(index).charset;
}

bool NeedFontChineza(int index)
{
    return language(index).special_font;
}

std::string GetFontChineza(int index)
{
    // Farsi and Arabic share one font, and Korean takes its font from the settings. The answer
    // does not look at special_font, which NeedFontChineza reports.
    if (index == 11 || index == 12) {
        return "Tahoma";
    }
    if (index == 20) {
        return SetariVarnel()->FontCoreeana;
    }
    return "Microsoft Sans Serif";
}

std::string GetLanguageIdentifier()
{
    return GetLanguageIdentifier(current_language());
}

unsigned char GetFontCharset()
{
    return GetFontCharset(current_language());
}

bool NeedFontChineza()
{
    return NeedFontChineza(current_language());
}

std::string GetFontChineza()
{
    return GetFontChineza(current_language());
}

std::string GetCaleDirectorTraduceri()
{
    std::string folder = platform::ProgramFolder();
    // An unknown program folder stays empty; adding the suffix would give a path relative to the
    // working directory.
    return folder.empty() ? folder : folder + "Translations/";
}

std::string GetXCellReportName(const std::string &name)
{
    return report_template(name, "Marker report");
}

std::string GetXCellReportNameCP(const std::string &name)
{
    return report_template(name, "Cut plan report");
}
