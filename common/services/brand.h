// The brand: which edition of the suite this program is. Names, folders, registry roots,
// extensions and languages that differ between editions are looked up here, each from a fixed
// table with one row per brand identifier and a default row (this build's brand 13 among the
// identifiers without a row of their own).
//
// Every table also answers for an explicit brand identifier, so one build can check every row;
// the forms without it answer for the build's brand. Paths use '/', registry keys '\'.
#ifndef COMMON_SERVICES_BRAND_H
#define COMMON_SERVICES_BRAND_H

#include <cstdint>
#include <string>
#include <vector>

// The build's brand identifier (1 to 16). Defined by the one source file that the brand of the
// link chooses, so a program is branded when it is linked.
unsigned BrandSpace();

// A brand identifier as an argument; 0 stands for the build's brand.
typedef uint8_t BRAND_NAMES;

bool IS_DEFINED_BRAND(unsigned n);
// True while the translation brand lies in 1..16.
bool IsBranded();
bool CAN_EDIT_MODEL_INFO();

// The library's feature switches: on in every edition.
bool GET_RUN_NE_FROM_PE_ON();
bool IS_DIRECTIE_GRADARE_ON();
bool IS_MULTISELECTIE_GRADARE_ON();
bool IS_GRADARE_DERIVATA_V2_ON();
bool IS_MOD_BULGE_PLUS_ON();
bool IS_IND_LINIE_COASERE_FA_ON();
bool IS_MULTISELECTIE_PUNCTE_ON();
bool IS_MOD_LUNGIME_CURBA_ON();
bool IS_MOD_LEAGA_PUNCTE_DE_STRAT_GEOM_ON();
bool IS_PROP_MODIF_FORMA_IN_GRADARE_ON();
bool IS_SHOW_MEASUREMENTS_WITH_DROPS_ON();
bool IS_FLIP_PROJECTION_ON();
bool IS_SYM_AXIS_2_NOTCHES_ON();
bool IS_EXTEND_CURVE_ON();
bool IS_SELECT_ALL_GEOM_POINTS_ON();
bool CAN_EXECUTE_WIA();

// Names of settings folders.
std::string GetNumeFirmaBrand(unsigned brand = BrandSpace());
std::string GetNumeProdusWPE(unsigned brand = BrandSpace());
std::string GetNumeProdusWCP(unsigned brand = BrandSpace());
std::string GetNumeProdusWNE(unsigned brand = BrandSpace());
std::string GetNumeProdusWPD(unsigned brand = BrandSpace());
std::string GetNumeProdusLN(unsigned brand = BrandSpace());
std::string GetNumeProdusWCC(unsigned brand = BrandSpace());
std::string GetNumeDirectorMTMServer(unsigned brand = BrandSpace());
std::string GetCuvantVersiuneBrand(unsigned brand = BrandSpace());
std::string GET_PELVORN_NAME(unsigned brand = BrandSpace());
std::string GET_DRAVESTO_NAME_NAME(unsigned brand = BrandSpace());

// Registry names (below the current user's hive).
std::string GetCaleRegistriSuita(unsigned brand = BrandSpace());
std::string GetCheieRegistriWPE(unsigned brand = BrandSpace());
std::string GetCheieRegistriWCP(unsigned brand = BrandSpace());
std::string GetCheieRegistriWNE(unsigned brand = BrandSpace());
std::string GetCheieRegistriWPD(unsigned brand = BrandSpace());
std::string GetCheieRegistriLN(unsigned brand = BrandSpace());
std::string GetCheieRegistriMTMServer(unsigned brand = BrandSpace());
std::string GetCheieRegistriWCC(unsigned brand = BrandSpace());
std::string GET_PELVORN_REG_KEY(unsigned brand = BrandSpace());
std::string GET_KELVANE_REG_KEY(unsigned brand = BrandSpace());

// Other brand texts.
std::string GET_EXTENSIE_MODEL(BRAND_NAMES b);
std::string GET_EXTENSIE_PT(unsigned brand = BrandSpace());
std::string GET_EXTENSIE_MRK(unsigned brand = BrandSpace());
std::string GET_EXTENSIE_ORD(unsigned brand = BrandSpace());
std::string GET_KELVANE_NAME(unsigned brand = BrandSpace());
std::string GET_FILENAME_ERRORS(unsigned brand = BrandSpace());
std::string GET_RESOURCE_FILENAME(unsigned brand = BrandSpace());
std::string GET_TRANSLATE_PREFIX(unsigned brand = BrandSpace());
std::string GET_DXF_RUL_AUTHOR(unsigned brand = BrandSpace());
std::string GET_SPOOLER_APP_NAME(unsigned brand = BrandSpace());
std::string GET_SPOOLER_REGISTRY_SETINGS(unsigned brand = BrandSpace());
std::string GET_CAPTURE_APP_PARAM(unsigned brand = BrandSpace());
std::string GET_CAPTURE_APP_PARAM_AUTO(unsigned brand = BrandSpace());
std::string GET_CAPTURE_DEVICE_SETTINGS_PARAM(unsigned brand = BrandSpace());
// Relative path of the remote-assistance program, to append to a folder ending with '/'.
std::string GET_REMOTE_APP_PATH_FILENAME(unsigned brand = BrandSpace());

// The edition's interface languages: 24 entries, one per language index of the text tables.
std::vector<bool> GET_ACTIVE_LANGUAGES(unsigned brand = BrandSpace());

// The brand whose columns the translation-table builders are filling (1 at start).
int IndexBrandTraducere();

// Sets the translation brand for its lifetime and restores the one before: the builders' sweep
// over the brands cannot leave it changed, even when a step throws.
class CIndexBrandTraducere {
public:
    explicit CIndexBrandTraducere(int brand);
    ~CIndexBrandTraducere();
    CIndexBrandTraducere(const CIndexBrandTraducere &) = delete;
    CIndexBrandTraducere &operator=(const CIndexBrandTraducere &) = delete;

private:
    int previous;
};

// The brand strings library, loaded only from the program's own folder: loading it from a
// search order would run a library planted in the current folder or the library path.
void IncarcaBibliotecaBrand();
void ElibereazaBibliotecaBrand();
// A brand text of the loaded library: 0 the product title, 1 the owner's line, 2 the web
// address. "" when the library is not loaded, lacks the export or has no text.
std::string GetTextBrand(int kind, int brand);

#endif
