// The colour profile of the drawing and form views. Colours are 0x00BBGGRR values or system
// colours (high byte set); line patterns are bytes. Its defaults depend on the brand.
#ifndef COMMON_SERVICES_PROFIL_CULORI_H
#define COMMON_SERVICES_PROFIL_CULORI_H

#include "brand.h"
#include "xml_element.h"

#include <cstdint>
#include <string>

class TProfilCulori
{
  public:
    TProfilCulori();

    // Sets the name to "Profile" when it is empty and every other member to the defaults of
    // the build's brand, or of brand when given (so that every column of the defaults can be
    // checked from one build).
    void Initializare()
    {
        Initializare(BrandSpace());
    }
    void Initializare(unsigned brand);

    // Copies the name and every member, parametru included.
    void CopieDin(const TProfilCulori *src);

    // Writes the profile as 41 attributes of e: colours as signed decimals, patterns as
    // decimals, the two flags as 0 or 1. Neither the name nor parametru is written.
    void Marshall(platform::TXmlDElement *e) const;

    // Takes the defaults, then every attribute of e that is present and a number. False when e
    // is null, or (with the defaults back) when a read raised.
    bool Unmarshall(platform::TXmlDElement *e);

    std::string Nume;
    int32_t CuloareFundal;
    bool UmpleContururi;
    int32_t CuloareCursoare;
    bool IndexCuloareContur;
    int32_t CuloareEtichete;
    int32_t CuloareButoane;
    int32_t CuloareEdituri;
    int32_t parametru;
    int32_t CuloarePicluProcent;
    int32_t CuloarePicluDistanta;
    int32_t CuloarePicluIntersectie;
    int32_t CuloarePicluColt;
    int32_t CuloarePunctIndependent;
    int32_t CuloareVarfPensa;
    int32_t CuloarePunctFixPensa;
    int32_t CuloarePunctMobilPensa;
    int32_t CuloareLinieVarfPliu;
    int32_t CuloareLinieSpatePliu;
    int32_t CuloareSelectieFA;
    int32_t CuloareUmplere;
    int32_t CuloareContur;
    int32_t CuloarePunctGradat;
    int32_t CuloarePunctCurba;
    int32_t CuloareText;
    int32_t CuloareGrid;
    int32_t CuloareDirPctGradare;
    // The line styles of construction lines and axes.
    int32_t CuloareLinieDependenta;
    uint8_t ModelLinieDependenta;
    int32_t CuloareLinieLibera;
    uint8_t ModelLinieLibera;
    int32_t CuloareConturTranslat;
    uint8_t ModelConturTranslat;
    int32_t CuloareParalela;
    uint8_t ModelParalela;
    int32_t CuloareAxaSimetrie;
    uint8_t ModelAxaSimetrie;
    int32_t CuloareAxaFirDrept;
    uint8_t ModelAxaFirDrept;
    int32_t CuloareAxaText;
    int32_t CuloareAxaOrigine;
    uint8_t ModelAxaText;
    uint8_t ModelAxaOrigine;
};

#endif
