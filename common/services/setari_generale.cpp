/*
 * Holds the settings record behind a file-local pointer, creates it on first request and deletes
 * it at program end. Both version setters go through set_version(), which changes a format version
 * and its check polynomial together or, on version 0, neither.
 */
#include "setari_generale.h"

#include "evarnel.h"
#include "sysutils.h"
#include "translate.h"

namespace
{

CSetariGenerale *setari = nullptr;

// The record goes when the program ends.
struct Shutdown {
    ~Shutdown()
    {
        DeleteSetariVarnel();
    }
} shutdown;

// Refuses version 0 before anything changes.
void set_version(short v, int16_t &version, uint32_t &polynomial)
{
    if (v == 0) {
        EVarnel error(TranslateComponents(295, nullptr));
        error.TipPrincipal = 1;
        error.SetTipSecundar(0);
        throw error;
    }
    version = v;
    polynomial = v > 0 ? PolinomCRCVersiunePozitiva : PolinomCRCVersiuneNegativa;
}

} // namespace

CSetariGenerale::CSetariGenerale() : ProfilCulori(new TProfilCulori()) {}

void CSetariGenerale::SetVerFisierScriere(short v)
{
    set_version(v, VerFisierScriere, CRCSalvare);
}

void CSetariGenerale::SetVerFisierCitire(short v)
{
    set_version(v, VerFisierCitire, CRCCitire);
}

void CSetariGenerale::SetVsABC(bool b)
{
    VsABC = b;
    // Neither value is 0, so this call cannot throw: true gives version -1 with the negative
    // polynomial, false gives 1 with the positive one.
    SetVerFisierScriere(b ? -1 : 1);
}

std::string CSetariGenerale::GetCaleDirectorLastShelf() const
{
    if (!LastShelfPrincipal) {
        std::string local = platform::Trim(CaleDirectorLastShelfLocala);
        if (!local.empty()) {
            return local;
        }
    }
    return platform::Trim(CaleDirectorLastShelf);
}

CSetariGenerale *SetariVarnel()
{
    if (setari == nullptr) {
        setari = new CSetariGenerale();
    }
    return setari;
}

CSetariGenerale *SetariVarnelExistente()
{
    return setari;
}

void DeleteSetariVarnel()
{
    delete setari;
    // Null again, so the destructor at program end does not delete the same record twice.
    setari = nullptr;
}
