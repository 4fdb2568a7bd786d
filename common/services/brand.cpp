/*
 * Answers what differs between brands from constant tables private to this code. brand_rows
 * carries the fields that most brands have, reached through brand_row and field; the short TextRow
 * tables go through pick, and a brand missing from a table takes the fallback passed by the
 * getter. Two variables change at run time, neither guarded by a lock: translation_brand, swapped
 * by CIndexBrandTraducere, and the handle of the brand strings library, which
 * IncarcaBibliotecaBrand sets and GetTextBrand reads.
 */
#include "brand.h"

#include "library_loader.h"
#include "platform_paths.h"

#include <cstring>
#include <initializer_list>

namespace {

// The brands with rows of their own in most tables: the maker (1) and its partners.
struct BrandRow {
    // Looked up by value, so rows may stand in any order and identifiers may be left out, as 12
    // and 13 are.
    unsigned id;
    const char *company;       // company folder name and the brand's word
    const char *version;       // version word of the edition
    const char *pattern;       // product folders
    const char *cut_plan;
    const char *nesting;
    const char *photo;
    const char *leather;
    const char *registry_root; // spelled as the edition's installer writes it
    const char *owner;         // the brand owner's text in exported files
    const char *translate_prefix;
    const char *capture_code;
    const char *spooler_vendor;
};

// Joins adjacent string literals, so word must be a literal, and the values must follow the member
// order of BrandRow. For "Tessaly" it yields "Tessaly Cut Planner" but "TessalyNest", without a
// space. The root is given apart because its spelling can differ from word, as in "marivo v5".
#define PARTNER(id, word, version, root, prefix, code)                                          \
    {                                                                                           \
        id, word, version, word " Pattern Designer", word " Cut Planner", word "Nest",          \
            word " Photo Digitizer", word " Leather Nesting", root, word " Ltd.", prefix, code,  \
            "Plotware"                                                                          \
    }

const BrandRow brand_rows[] = {
    {1, "Varnel", "v.K7", "Varnel PatternDesign", "Varnel CutPlan", "Varnel Nesting",
     "Varnel PhotoDigitizer", "Varnel LeatherNesting", "\\Software\\Varnel v.K7\\",
     "Varnel Systems", "", "v", "Varnel"},
    {2, "Quorlin", "V4", "QuorlinPatterns", "QuorlinCutPlan", "QuorlinNest", "QuorlinPhoto",
     "QuorlinLeather", "\\Software\\QUORLIN V4\\", "Quorlin Apparel Software", "QUORLIN_", "q",
     "Varnel"},
    PARTNER(3, "Tessaly", "2.1", "\\Software\\Tessaly 2.1\\", "TESSALY_", "t"),
    PARTNER(4, "Marivo", "v5", "\\Software\\marivo v5\\", "Marivo_", "m"),
    PARTNER(5, "Pendra", "v3", "\\Software\\Pendra v3\\", "PENDRA_", "p"),
    PARTNER(6, "Solvik", "2024", "\\Software\\Solvik Systems 2024\\", "SOLVIK_", "s"),
    PARTNER(7, "Brivane", "v.K7", "\\Software\\Brivane v.K7\\", "Brivane_", "b"),
    PARTNER(8, "Kestrom", "V8", "\\Software\\KESTROM V8\\", "KESTROM_", "k"),
    PARTNER(9, "Velaro", "v2", "\\Software\\Velaro v2\\", "VELARO_", "ve"),
    PARTNER(10, "Nimbra", "v6", "\\Software\\Nimbra v6\\", "NIMBRA_", "n"),
    PARTNER(11, "Ostrel", "v1", "\\Software\\Ostrel v1\\", "OSTREL_", "o"),
    PARTNER(14, "Halvern", "v3", "\\Software\\Halvern v3\\", "HALVERN_", "h"),
    // Brand 15 uses the maker's capture program as it is, with the maker's code.
    PARTNER(15, "Zentiro", "v.K7", "\\Software\\Zentiro v.K7\\", "ZENTIRO_", "v"),
    PARTNER(16, "Corvane", "v2", "\\Software\\Corvane v2\\", "CORVANE_", "co"),
};

#undef PARTNER

// Null for a brand without a row, such as 0, 12 or 13, so callers must test the result before
// reading a field.
const BrandRow *brand_row(unsigned brand)
{
    for (const BrandRow &row : brand_rows) {
        if (row.id == brand) {
            return &row;
        }
    }
    return nullptr;
}

// The field of the brand's row, or fallback for a brand without one.
std::string field(unsigned brand, const char *BrandRow::*member, const char *fallback)
{
    const BrandRow *row = brand_row(brand);
    return row != nullptr ? row->*member : fallback;
}

// The tables whose own rows are a few brands only.
struct TextRow {
    unsigned id;
    const char *text;
};

// N comes from the array itself, so a row can be added without changing a count. The first match
// wins.
template <size_t N>
std::string pick(const TextRow (&rows)[N], unsigned brand, const char *fallback)
{
    for (const TextRow &row : rows) {
        if (row.id == brand) {
            return row.text;
        }
    }
    return fallback;
}

const TextRow cut_collect_names[] = {
    {1, "Varnel CutCollect"}, {6, "Solvik Cut Collect"}, {7, "Brivane Cut Collect"}};
const TextRow mtm_server_folders[] = {{1, "Varnel MTM Server"}};
const TextRow pelvorn_names[] = {{1, "Varnel Pelvorn"}, {7, "Brivane Pelvorn"}};

const TextRow pattern_keys[] = {{1, "Varnel PatternDesign"}, {2, "Quorlin PD"}};
const TextRow cut_plan_keys[] = {{1, "Varnel CutPlan"}, {2, "Quorlin CP"},
    {3, "Cut Planning"}, {4, "Cut Planning"}, {5, "Cut Planning"}, {6, "Cut Planning"},
    {7, "Cut Planning"}, {8, "Cut Planning"}, {9, "Cut Planning"}, {10, "Cut Planning"},
    {11, "Cut Planning"}, {14, "Cut Planning"}, {15, "Cut Planning"}};
const TextRow nesting_keys[] = {{1, "Varnel Nesting"}, {2, "Quorlin NE"}, {15, "Zentiro Nest"}};
const TextRow photo_keys[] = {{2, "Quorlin PhD"}};

const TextRow model_extensions[] = {{1, ".vrn"}, {15, ".vrn"}, {2, ".qpd"}, {8, ".kpt"}};
const TextRow cut_plan_extensions[] = {{1, ".pt"}, {2, ".qcp"}, {8, ".kcp"}};
const TextRow marker_extensions[] = {{8, ".kmk"}};
const TextRow order_extensions[] = {{2, ".qor"}, {15, ".zor"}};

const char *const shared_spooler = "VarnelPlotSpooler";
const char *const other_spooler = "PlotQueue";

// Active interface languages per brand, bit i for language index i.
struct LanguageRow {
    unsigned id;
    uint32_t indexes;
};

// Each index must lie in 0 to 31 to fit the mask. bits({1, 13}) is 0x2 | 0x2000 = 0x2002.
constexpr uint32_t bits(std::initializer_list<int> indexes)
{
    uint32_t mask = 0;
    for (int i : indexes) {
        mask |= 1u << i;
    }
    return mask;
}

// Both ends are included: span(1, 6) sets bits 1 to 6, which is 0x7E. A first above last gives 0.
constexpr uint32_t span(int first, int last)
{
    uint32_t mask = 0;
    for (int i = first; i <= last; i++) {
        mask |= 1u << i;
    }
    return mask;
}

const LanguageRow language_rows[] = {
    {1, span(0, 13) | bits({15, 16, 17, 19, 20, 21, 22})},
    {2, span(1, 6) | bits({9, 13, 15, 16, 19})},
    {3, bits({0, 1, 2, 5, 13})},
    {4, bits({1, 13})},
    {5, bits({1})},
    {6, span(1, 7) | bits({9, 11, 12, 13, 14, 15, 16, 18, 21})},
    {7, bits({1, 3, 5, 6, 7, 9, 16, 17, 19, 22})},
    {8, bits({1})},
    {9, bits({1})},
    {10, bits({0, 1, 5, 6, 9})},
    {11, bits({1, 9, 18})},
    {14, bits({1, 3, 6, 7, 9, 14, 20})},
    {15, bits({1, 9, 10, 14, 18, 20, 23})},
    {16, bits({1, 4, 6, 7, 9, 12, 13, 14, 20})},
};

// Must stay above the highest index used in language_rows, now 23, or that language would be cut
// off, and within the 32 bits of the mask.
const int language_count = 24;

// Separate from BrandSpace: changing it affects IndexBrandTraducere and IsBranded, not the default
// brand of the getters.
int translation_brand = 1;

platform::HMODULE HandleBibliotecaBrand = nullptr;

std::string brand_word_then(unsigned brand, const char *tail)
{
    const BrandRow *row = brand_row(brand);
    return row != nullptr ? std::string(row->company) + tail : std::string();
}

std::string capture_switch(unsigned brand, const char *letter)
{
    const BrandRow *row = brand_row(brand);
    return row != nullptr ? std::string(letter) + row->capture_code : std::string();
}

} // namespace

// Compares with the build's brand and does not ask whether n has a row: in a build for brand 13 it
// is true for 13.
bool IS_DEFINED_BRAND(unsigned n)
{
    return n == BrandSpace();
}

// A plain range test, so 12 and 13 count as well although no table here has a row for them.
bool IsBranded()
{
    return translation_brand >= 1 && translation_brand <= 16;
}

bool CAN_EDIT_MODEL_INFO()
{
    return BrandSpace() == 15;
}

bool GET_RUN_NE_FROM_PE_ON() { return true; }
bool IS_DIRECTIE_GRADARE_ON() { return true; }
bool IS_MULTISELECTIE_GRADARE_ON() { return true; }
bool IS_GRADARE_DERIVATA_V2_ON() { return true; }
bool IS_MOD_BULGE_PLUS_ON() { return true; }
bool IS_IND_LINIE_COASERE_FA_ON() { return true; }
bool IS_MULTISELECTIE_PUNCTE_ON() { return true; }
bool IS_MOD_LUNGIME_CURBA_ON() { return true; }
bool IS_MOD_LEAGA_PUNCTE_DE_STRAT_GEOM_ON() { return true; }
bool IS_PROP_MODIF_FORMA_IN_GRADARE_ON() { return true; }
bool IS_SHOW_MEASUREMENTS_WITH_DROPS_ON() { return true; }
bool IS_FLIP_PROJECTION_ON() { return true; }
bool IS_SYM_AXIS_2_NOTCHES_ON() { return true; }
bool IS_EXTEND_CURVE_ON() { return true; }
bool IS_SELECT_ALL_GEOM_POINTS_ON() { return true; }
bool CAN_EXECUTE_WIA() { return true; }

std::string GetNumeFirmaBrand(unsigned brand) { return field(brand, &BrandRow::company, ""); }
std::string GetNumeProdusWPE(unsigned brand) { return field(brand, &BrandRow::pattern, ""); }
std::string GetNumeProdusWCP(unsigned brand) { return field(brand, &BrandRow::cut_plan, ""); }
std::string GetNumeProdusWNE(unsigned brand) { return field(brand, &BrandRow::nesting, ""); }
std::string GetNumeProdusWPD(unsigned brand) { return field(brand, &BrandRow::photo, ""); }
std::string GetNumeProdusLN(unsigned brand) { return field(brand, &BrandRow::leather, ""); }

// An unknown brand still gets a name here, where the product getters above give an empty one: 13
// gives "VarnelCutCollect".
std::string GetNumeProdusWCC(unsigned brand)
{
    return pick(cut_collect_names, brand, "VarnelCutCollect");
}

std::string GetNumeDirectorMTMServer(unsigned brand)
{
    return pick(mtm_server_folders, brand, "");
}

std::string GetCuvantVersiuneBrand(unsigned brand) { return field(brand, &BrandRow::version, ""); }

std::string GET_PELVORN_NAME(unsigned brand) { return pick(pelvorn_names, brand, "Pelvorn"); }

std::string GET_DRAVESTO_NAME_NAME(unsigned)
{
    return "VarnelDravesto";
}

// Each root ends with a backslash, the fallback too, so a key name can follow directly: brand 1
// with its pattern key makes "\Software\Varnel v.K7\Varnel PatternDesign".
std::string GetCaleRegistriSuita(unsigned brand)
{
    return field(brand, &BrandRow::registry_root, "\\Software\\");
}

std::string GetCheieRegistriWPE(unsigned brand) { return pick(pattern_keys, brand, "PatternDesigner"); }
std::string GetCheieRegistriWCP(unsigned brand) { return pick(cut_plan_keys, brand, "CutPlanner"); }
std::string GetCheieRegistriWNE(unsigned brand) { return pick(nesting_keys, brand, "Tivoraer"); }
std::string GetCheieRegistriWPD(unsigned brand) { return pick(photo_keys, brand, "PhotoDigitizer"); }
std::string GetCheieRegistriLN(unsigned) { return "LeatherNesting"; }
std::string GetCheieRegistriMTMServer(unsigned) { return "MTMServer"; }
std::string GetCheieRegistriWCC(unsigned) { return "CutCollect"; }
std::string GET_PELVORN_REG_KEY(unsigned) { return "Pelvorn"; }
std::string GET_KELVANE_REG_KEY(unsigned) { return "Kelvane"; }

// The other extension getters take an explicit 0 as a brand without a row: in a build for brand 8
// this gives ".kpt" for 0, while GET_EXTENSIE_PT(0) gives ".scp".
std::string GET_EXTENSIE_MODEL(BRAND_NAMES b)
{
    return pick(model_extensions, b == 0 ? BrandSpace() : b, ".pat");
}

std::string GET_EXTENSIE_PT(unsigned brand) { return pick(cut_plan_extensions, brand, ".scp"); }
std::string GET_EXTENSIE_MRK(unsigned brand) { return pick(marker_extensions, brand, ".mrk"); }
std::string GET_EXTENSIE_ORD(unsigned brand) { return pick(order_extensions, brand, ".ord"); }

std::string GET_KELVANE_NAME(unsigned brand) { return brand_word_then(brand, " Kelvane"); }
std::string GET_FILENAME_ERRORS(unsigned brand) { return brand_word_then(brand, "Errors.txt"); }

// A brand without a row gets "Resources.dl1", whereas GET_FILENAME_ERRORS returns an empty string
// for it.
std::string GET_RESOURCE_FILENAME(unsigned brand)
{
    return GetNumeFirmaBrand(brand) + "Resources.dl1";
}

std::string GET_TRANSLATE_PREFIX(unsigned brand)
{
    return field(brand, &BrandRow::translate_prefix, "");
}

// The line break is part of the result: brand 3 gives "AUTHOR: Tessaly Ltd." and a newline.
std::string GET_DXF_RUL_AUTHOR(unsigned brand)
{
    const BrandRow *row = brand_row(brand);
    return row != nullptr ? std::string("AUTHOR: ") + row->owner + "\n" : std::string();
}

std::string GET_SPOOLER_APP_NAME(unsigned brand)
{
    return brand == 1 || brand == 2 ? shared_spooler : other_spooler;
}

// The vendor comes from the row and the program name from a test of the brand, so both places must
// agree when a brand changes spooler. Brand 2 gives "\Software\Varnel\VarnelPlotSpooler\Settings",
// brand 3 "\Software\Plotware\PlotQueue\Settings".
std::string GET_SPOOLER_REGISTRY_SETINGS(unsigned brand)
{
    const BrandRow *row = brand_row(brand);
    if (row == nullptr) {
        return std::string();
    }
    return std::string("\\Software\\") + row->spooler_vendor + "\\" + GET_SPOOLER_APP_NAME(brand) +
           "\\Settings";
}

std::string GET_CAPTURE_APP_PARAM(unsigned brand) { return capture_switch(brand, "/c"); }
std::string GET_CAPTURE_APP_PARAM_AUTO(unsigned brand) { return capture_switch(brand, "/a"); }
std::string GET_CAPTURE_DEVICE_SETTINGS_PARAM(unsigned brand) { return capture_switch(brand, "/s"); }

std::string GET_REMOTE_APP_PATH_FILENAME(unsigned brand)
{
    const BrandRow *row = brand_row(brand);
    if (row == nullptr) {
        return std::string();
    }
    return std::string("/Remote Assistance/") + row->company + "RemoteAssistance.exe";
}

std::vector<bool> GET_ACTIVE_LANGUAGES(unsigned brand)
{
    // Stays 0 for a brand without a row, which then gets 24 false entries.
    uint32_t indexes = 0;
    for (const LanguageRow &row : language_rows) {
        if (row.id == brand) {
            indexes = row.indexes;
        }
    }
    std::vector<bool> active(language_count);
    for (int i = 0; i < language_count; i++) {
        active[i] = (indexes >> i) & 1u;
    }
    return active;
}

int IndexBrandTraducere()
{
    return translation_brand;
}

// The old value is saved in the initialiser, before the body overwrites it. Nested objects must
// end in reverse order, as scopes do, or a stale brand comes back.
CIndexBrandTraducere::CIndexBrandTraducere(int brand) : previous(translation_brand)
{
    translation_brand = brand;
}

CIndexBrandTraducere::~CIndexBrandTraducere()
{
    translation_brand = previous;
}

void IncarcaBibliotecaBrand()
{
    // Frees the earlier library first, so a repeated call does not lose its handle, and the early
    // return below leaves no library loaded.
    ElibereazaBibliotecaBrand();
    std::string folder = platform::ProgramFolder();
    // With an empty folder the path would be the bare file name, which the system loader looks up
    // along its search path.
    if (folder.empty()) {
        return;
    }
    // The name is appended as it is, so the folder has to end with '/'.
    HandleBibliotecaBrand = platform::LoadLibraryByPath(folder + "libtesmorres.so");
}

void ElibereazaBibliotecaBrand()
{
    // The handle is cleared with the free: a later text read would reach an unloaded library.
    platform::FreeLibraryHandle(HandleBibliotecaBrand);
    HandleBibliotecaBrand = nullptr;
}

std::string GetTextBrand(int kind, int brand)
{
    // Must match the export's real signature; the cast below gives the compiler nothing to check
    // it by.
    typedef const char *(*brand_strings_fn)(unsigned, unsigned);
    void *address = platform::GetLibraryFunction(HandleBibliotecaBrand, "GetBrandStrings");
    if (address == nullptr) {
        return std::string();
    }
    const char *text = reinterpret_cast<brand_strings_fn>(address)((unsigned)kind, (unsigned)brand);
    // The text is copied, so the result outlives the library; null is tested first because
    // std::string cannot be built from it.
    return text != nullptr ? std::string(text) : std::string();
}
