// The general settings: one record per process that every module of the library consults (the
// interface language, units and decimals, logging, the value format's switches and versions, the
// colour profile). Nothing loads or stores it: it holds its defaults and what setters change
// during the run. The main thread only.
#ifndef COMMON_SERVICES_SETARI_GENERALE_H
#define COMMON_SERVICES_SETARI_GENERALE_H

#include "profil_culori.h"

#include <cstdint>
#include <memory>
#include <string>

// The check polynomials of the value format (most significant bit first): the first for the
// positive format versions, the second for the negative ones.
const uint32_t PolinomCRCVersiunePozitiva = 0x04C11DB7;
const uint32_t PolinomCRCVersiuneNegativa = 0x1EDC6F41;

// The module that runs the library, as IndexModul holds it.
enum : int8_t {
    ModulNiciunul = -1,
    ModulDesign = 0,
    ModulPlanner = 1,
    ModulNesting = 2,
    ModulPhoto = 3,
    ModulLeather = 4,
    ModulMTMServer = 6,
    ModulCutCollect = 7,
};

class CSetariGenerale
{
  public:
    CSetariGenerale();
    CSetariGenerale(const CSetariGenerale &) = delete;
    CSetariGenerale &operator=(const CSetariGenerale &) = delete;

    uint32_t GetCRCSalvare() const
    {
        return CRCSalvare;
    }
    uint32_t GetCRCCitire() const
    {
        return CRCCitire;
    }
    short GetVerFisierCitire() const
    {
        return VerFisierCitire;
    }
    short GetVerFisierScriere() const
    {
        return VerFisierScriere;
    }

    // Stores the format version and picks the check polynomial by its sign. Version 0 raises
    // EVarnel with text 295 and changes nothing.
    void SetVerFisierScriere(short v);
    void SetVerFisierCitire(short v);

    bool EsABC() const
    {
        return VsABC;
    }
    bool EsKKK() const
    {
        return VsKKK;
    }
    bool EsKKK2() const
    {
        return VsKKK2;
    }
    bool EsKKK3() const
    {
        return VsKKK3;
    }
    // Also chooses the write format: -1 when set, 1 when clear.
    void SetVsABC(bool b);
    void SetVsKKK(bool b)
    {
        VsKKK = b;
    }
    void SetVsKKK2(bool b)
    {
        VsKKK2 = b;
    }
    void SetVsKKK3(bool b)
    {
        VsKKK3 = b;
    }

    // The local last-shelf folder when the main one is not forced and the local one is not
    // blank, else the main one; trimmed.
    std::string GetCaleDirectorLastShelf() const;

    // Non-zero: export-settings file names without the "PE" prefix.
    int32_t NumeExportFaraPrefix = 0;
    // Interface language, an index of the language table (see translate.h).
    int8_t IndexLimba = 1;
    std::string FontCoreeana = "Malgun";
    // In a "*pk*" first "#" second "*/pk*" choice, keep the first alternative.
    bool PrimaAlternativaPk = true;
    std::string CaleDirectorLastShelf;
    std::string CaleDirectorLastShelfLocala;
    bool LastShelfPrincipal = true;
    // The running application (Modul...); it picks the log folder and the module's text table.
    int8_t IndexModul = ModulNiciunul;
    bool CRCLaCitire = false;
    bool CRCLaSalvare = false;
    bool RearuncaDupaLog = false;
    bool ModStream = false;
    // 0 or less no logs, 1 the error log, 2 or more the error and trace logs.
    int32_t NivelLog = 2;
    // Lengths and areas (0-4), weights (5, 6), weight per area (7).
    uint8_t UnitatiMasura[8] = {2, 2, 8, 2, 8, 0, 1, 0};
    // Decimal places for mm, cm, m, inch, ft, yd, g and kg.
    int32_t PreciziiUM[8] = {2, 2, 2, 2, 2, 2, 2, 2};
    std::unique_ptr<TProfilCulori> ProfilCulori;

  private:
    bool VsABC = true;
    bool VsKKK = false;
    bool VsKKK2 = false;
    bool VsKKK3 = false;
    uint32_t CRCCitire = 0;
    uint32_t CRCSalvare = 0;
    int16_t VerFisierCitire = 0;
    int16_t VerFisierScriere = 0;
};

// The process's record, made with its defaults on first use.
CSetariGenerale *SetariVarnel();
// The record when there is one, null otherwise; never makes one.
CSetariGenerale *SetariVarnelExistente();
// Destroys the record; the next SetariVarnel() makes a fresh one. Nothing when there is none.
void DeleteSetariVarnel();

#endif
