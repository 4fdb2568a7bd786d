// Points of the piece outlines (integer coordinates in thousandths, with the attributes the
// figure algorithms hang on them), the notches a point may own, the position of a figure and the
// shortcut record of figure simplification, and the two support-line functions.
#ifndef COMMON_GEOMETRY_PUNCT_H
#define COMMON_GEOMETRY_PUNCT_H

#include "valori.h"

#include <cstdint>
#include <vector>

namespace platform
{
class TXmlDElement;
}

// A notch. The library only copies and destroys notches; its parameters belong to the callers.
class SPicluExterior
{
  public:
    SPicluExterior() = default;
    explicit SPicluExterior(const SPicluExterior *sursa);
    virtual ~SPicluExterior() = default;
    SPicluExterior(const SPicluExterior &) = delete;
    SPicluExterior &operator=(const SPicluExterior &) = delete;

    // A new notch with the fields of sursa: a U-shaped one when inU is set, a V-shaped one
    // otherwise, whatever the class of sursa. Null for a null sursa.
    static SPicluExterior *Copie(const SPicluExterior *sursa);

    uint8_t inU = 0;
    uint8_t atribut = 0;
    double parametru1 = 0;
    double parametru2 = 0;
    uint8_t atributFinal = 0;
};

class SPicluInU : public SPicluExterior
{
  public:
    using SPicluExterior::SPicluExterior;
};

class SPicluInV : public SPicluExterior
{
  public:
    using SPicluExterior::SPicluExterior;
};

// A double coordinate in thousandths: d * 1000 truncated toward zero, saturated to 32 bits
// (NaN gives 0).
int32_t CoordonataDin(double d);

class SPunct
{
  public:
    // The coordinates start at 0; everything else is cleared and the type is 4.
    SPunct();
    SPunct(double x, double y);
    SPunct(int x, int y);
    // A copy with its own notch and link list (same links), without auxiliar and the edge cache.
    SPunct(const SPunct &p);
    SPunct &operator=(const SPunct &p)
    {
        PreiaDin(p);
        return *this;
    }
    virtual ~SPunct();

    // Appends the links of p that this point does not hold yet, in p's order.
    void AdaugaLegaturi(const SPunct &p);
    // Takes x, y, the flags, the type, a copy of the notch, the distance and the carried values
    // of p, and adds its links; the edge cache and auxiliar stay. Taking from itself changes
    // nothing.
    void PreiaDin(const SPunct &p);

    // Direction, in [0, 2pi), of the vector from p to this point; 3pi/2 for an equal point.
    double Unghi(const SPunct &p) const;
    // The angle at this point from the direction of b to the direction of a, in [0, 2pi).
    double UnghiInVarf(const SPunct &a, const SPunct &b) const;
    bool EgalEgal(const SPunct &p) const;
    bool Egal(const SPunct &p) const;
    // Within one thousandth on both axes.
    bool AproapeEgal(const SPunct &p) const;
    bool AproapeEgal(int px, int py) const;
    // 0 for points AproapeEgal, else the distance in thousandths.
    double Distanta(const SPunct &p) const;
    double Distanta(int px, int py) const;
    // This point becomes the middle of a and b, truncated toward zero.
    void Mijloc(const SPunct &a, const SPunct &b);

    // The attributes "x", "y" and "nou" (always "0"); reading keeps a coordinate whose attribute
    // is missing or not a number, and is always true.
    virtual void Marshall(platform::TXmlDElement *e);
    virtual bool Unmarshall(platform::TXmlDElement *e);
    // The record: the version (short 1), x, y and the "nou" bool (false). True only when every
    // value went out.
    virtual bool Scrie(FisierValori h);
    // Versions above 1 are refused before anything else is read; x (and y) may have changed
    // when a later read fails.
    virtual bool Citeste(FisierValori h);

    int32_t x;
    int32_t y;
    SPicluExterior *piclu = nullptr;
    bool marcat = false;
    int32_t distanta = 0;
    int32_t valoareAux = 0;
    uint8_t peAxa = 0;
    uint8_t auxiliar = 0;
    uint8_t Tip = TipPunctNormal;
    std::vector<void *> *legaturi = nullptr;
    // The edge from this point to the next of its figure, kept by the figure.
    double panta = 0;
    double ordonata = 0;
    uint8_t tipMuchie = 0;
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;

    static constexpr uint8_t TipPunctNormal = 4;
    // Simplification and point removal keep such points.
    static constexpr uint8_t TipPunctRezervat = 5;
};

// Whether the lines through p1, p2 and through p3, p4 are parallel.
bool DrepteSuportParalele(const SPunct *p1, const SPunct *p2, const SPunct *p3, const SPunct *p4);
// The crossing of the lines through p1, p2 and through p3, p4, in thousandths; false (x and y
// untouched) for two vertical, two horizontal or two parallel oblique lines.
bool IntersecteazaDrepteSuport(const SPunct *p1, const SPunct *p2, const SPunct *p3,
                               const SPunct *p4, double &x, double &y);

// The position of a figure: its reference corner, its rotation in degrees in [0, 360) and
// whether it is mirrored about a vertical or a horizontal axis.
class SPozitie
{
  public:
    SPozitie() = default;
    SPozitie(double unghi, bool oglindaX, bool oglindaY, bool rotit)
        : unghi(unghi), oglindaX(oglindaX), oglindaY(oglindaY), rotit(rotit)
    {
    }

    int32_t x = 0;
    int32_t y = 0;
    double unghi = 0;
    bool oglindaX = false;
    bool oglindaY = false;
    bool rotit = false;
    int32_t rezerva1 = 0;
    int32_t rezerva2 = 0;
    bool rezerva3 = false;
};

class SFigura;

// One candidate shortcut of a figure's outline: from the point indiceStart to indiceSfarsit
// (which may be past the point count: indexes are taken modulo it), through the points of its
// own list.
class SScurtatura
{
  public:
    SScurtatura(SFigura *figura, int indiceStart, int indiceSfarsit);
    ~SScurtatura();
    SScurtatura(const SScurtatura &) = delete;
    SScurtatura &operator=(const SScurtatura &) = delete;

    // Sets marks[i] to 1 for the points that the shortcut removes; marks has one byte per point
    // of the figure. Nothing for a figure without points.
    void MarcheazaSarite(uint8_t *marks) const;
    // The points removed less the points added: (indiceSfarsit - indiceStart - 1) + the list.
    int Cost() const;

    int32_t indiceStart;
    int32_t indiceSfarsit;
    std::vector<SPunct *> puncte;
    SFigura *figura;
    int32_t *tablou = nullptr;
};

#endif
