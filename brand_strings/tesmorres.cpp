// The brand strings library: application names and the tray program's brand texts of every
// edition, from one constant table. Its two lookups are its only exports.
#include <cstddef>

namespace {

const unsigned brand_count = 17;    // identifiers 0 to 16; column 0 is never read
const unsigned app_type_count = 17; // application types 0 to 16
const unsigned text_kind_count = 3; // product title, owner's line, web address

struct Column {
    const char *apps[app_type_count];
    const char *texts[text_kind_count];
};

// Rows 10, 11 and 14 name programs that every edition ships under one name.
#define BRAND_COLUMN(word, title, owner, web)                                                    \
    {                                                                                           \
        {word " Pattern Designer", word " Cut Planner", word " Nesting", word " Made To Measure", \
         word " Photo Digitizer", word " Demo", word " Leather Nesting",                        \
         word " Leather Digitizer", word " Cut And Collect", word " Advanced Leather Nesting",   \
         "Language Classroom", "Ostiva", word " Kelvane", word " Cutting Wizard",               \
         "Test Corrector", word " MTM Server", word " Kelvane Auto"},                           \
            {title, owner, web}                                                                 \
    }

// Brand 12 was never filled: every cell is null, which callers take for no text.
#define EMPTY_COLUMN                                                                            \
    {                                                                                           \
        {}, {}                                                                                  \
    }

const Column table[brand_count] = {
    EMPTY_COLUMN,
    BRAND_COLUMN("Varnel", "Varnel Tesmor v.K7", "Varnel Systems", "www.varnel.example"),
    BRAND_COLUMN("Quorlin", "Quorlin Tesmor V4", "Quorlin Apparel Software",
                 "www.quorlin.example"),
    // Brand 3 shows its web address on the owner's line.
    BRAND_COLUMN("Tessaly", "Tessaly Tesmor 2.1", "www.tessaly.example", ""),
    BRAND_COLUMN("Marivo", "Marivo Tesmor v5", "Marivo Ltd.", "www.marivo.example"),
    BRAND_COLUMN("Pendra", "Pendra Tesmor", "Pendra Ltd.", "www.pendra.example"),
    BRAND_COLUMN("Solvik", "Solvik Tesmor 2024", "Solvik Systems", "www.solvik.example"),
    BRAND_COLUMN("Brivane", "Brivane Tesmor v.K7", "Brivane Ltd.", "www.brivane.example"),
    BRAND_COLUMN("Kestrom", "Kestrom Tesmor V8", "Kestrom Ltd.", "www.kestrom.example"),
    BRAND_COLUMN("Velaro", "Velaro Tesmor v2", "Velaro Ltd.", "www.velaro.example"),
    BRAND_COLUMN("Nimbra", "Nimbra Tesmor", "Nimbra Ltd.", "www.nimbra.example"),
    BRAND_COLUMN("Ostrel", "Ostrel Tesmor v1", "Ostrel Ltd.", "www.ostrel.example"),
    EMPTY_COLUMN,
    {{"", "", "", "", "", "", "", "", "", "", "", "Lum Tivora", "", "", "", "", ""},
     {"Lum Tivora Driver", "Lum Tivora", "www.lumtivora.example"}},
    BRAND_COLUMN("Halvern", "Halvern Tesmor v3", "Halvern Ltd.", "www.halvern.example"),
    BRAND_COLUMN("Zentiro", "Zentiro Tesmor v.K7", "Zentiro Ltd.", "www.zentiro.example"),
    BRAND_COLUMN("Corvane", "Corvane Tesmor v2", "Corvane Ltd.", ""),
};

#undef BRAND_COLUMN
#undef EMPTY_COLUMN

const char unknown_application[] = "Unknown application";

} // namespace

// The application name of type in brand's edition; "Unknown application" for a brand or type
// out of range; null for brand 12. The text belongs to the library.
extern "C" __attribute__((visibility("default"))) const char *GetAppName(unsigned type,
                                                                         unsigned brand)
{
    if (brand == 0 || brand >= brand_count || type >= app_type_count) {
        return unknown_application;
    }
    return table[brand].apps[type];
}

// Brand text kind (0 title, 1 owner's line, 2 web address) of brand's edition; "" for a brand or
// kind out of range; null for brand 12. The text belongs to the library.
extern "C" __attribute__((visibility("default"))) const char *GetBrandStrings(unsigned kind,
                                                                              unsigned brand)
{
    if (brand == 0 || brand >= brand_count || kind >= text_kind_count) {
        return "";
    }
    return table[brand].texts[kind];
}
