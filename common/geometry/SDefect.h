// Defects of a leather hide: a point, a line, a rectangle and polygons. Each builds the outline
// that pieces must keep out of and is stored in two records: the legacy record of the value files
// (coordinates as doubles in whole units, or ints when the file holds integers) and a compact
// record on a stream (raw little-endian values, coordinates in thousandths).
#ifndef COMMON_GEOMETRY_SDEFECT_H
#define COMMON_GEOMETRY_SDEFECT_H

#include "classes.h"
#include "lista.h"

#include <cstdint>
#include <cstdio>
#include <string>

class SFigura;

struct SPunctDefect {
    int32_t x = 0;
    int32_t y = 0;
};

class SDefect
{
  public:
    SDefect(uint8_t tip, const std::string &nume, int valoare);
    SDefect(const SDefect &) = default;
    SDefect &operator=(const SDefect &) = delete;

    virtual SDefect *Copie();
    virtual ~SDefect() = default;
    // A new outline owned by the caller; null when the defect has no shape.
    virtual SFigura *Contur();
    // The names are not compared.
    virtual bool Egal(SDefect *other);
    // Everything after the type code, which the caller has read to pick the class. With intregi
    // the coordinates and the value are ints in whole units, else doubles in whole units. True
    // only when every value was read; the defect may then hold part of the record.
    virtual bool Citeste(FILE *handle, bool intregi);
    // True only when every value went out. Nothing is written when the settings' double format
    // is unknown or the settings want streams.
    virtual bool Scrie(FILE *handle);
    // Raises the stream's EWriteError when it cannot take the record.
    virtual void ScrieInStream(platform::TStream *stream);
    // False on a newer record version or a short stream.
    virtual bool CitesteDinStream(platform::TStream *stream);

    std::string nume;
    // In thousandths.
    int32_t valoare;
    uint8_t tip;

    // The longest name and vertex list the stream record holds (its lengths are 16-bit).
    static constexpr int MaximStream = 32767;

  protected:
    // A value in whole units of the legacy record, in thousandths.
    bool CitesteMiimi(FILE *handle, bool intregi, int32_t &v);
    bool ScrieMiimi(FILE *handle, int32_t v);
};

class SDefectPunct : public SDefect
{
  public:
    SDefectPunct(const std::string &nume, int valoare, int x, int y);
    SDefectPunct(const SDefectPunct &sursa);

    SDefect *Copie() override;
    // The square of side 6000 around the point.
    SFigura *Contur() override;
    bool Egal(SDefect *other) override;
    bool Citeste(FILE *handle, bool intregi) override;
    bool Scrie(FILE *handle) override;
    void ScrieInStream(platform::TStream *stream) override;
    bool CitesteDinStream(platform::TStream *stream) override;

    int32_t x;
    int32_t y;
};

class SDefectLinie : public SDefectPunct
{
  public:
    SDefectLinie(const std::string &nume, int valoare, int x, int y, int x2, int y2,
                 uint8_t indicator);
    SDefectLinie(const std::string &nume, int valoare, int x, int y, int x2, int y2);
    SDefectLinie(const SDefectLinie &sursa);

    SDefect *Copie() override;
    // The rectangle 6000 wide around the segment lengthened by 3000 at both ends.
    SFigura *Contur() override;
    bool Egal(SDefect *other) override;
    bool Citeste(FILE *handle, bool intregi) override;
    bool Scrie(FILE *handle) override;
    void ScrieInStream(platform::TStream *stream) override;
    bool CitesteDinStream(platform::TStream *stream) override;

    int32_t x2;
    int32_t y2;
    // Carried for the callers; nothing here reads it.
    uint8_t indicator;
};

// Corners (x, y), (x2, y2), (x3, y3) and (x3, y).
class SDefectDreptunghi : public SDefectLinie
{
  public:
    SDefectDreptunghi(const std::string &nume, int valoare, int x, int y, int x2, int y2, int x3,
                      int y3);
    SDefectDreptunghi(const SDefectDreptunghi &sursa);

    SDefect *Copie() override;
    // The four corners, without a margin.
    SFigura *Contur() override;
    bool Egal(SDefect *other) override;
    bool Citeste(FILE *handle, bool intregi) override;
    bool Scrie(FILE *handle) override;
    void ScrieInStream(platform::TStream *stream) override;
    bool CitesteDinStream(platform::TStream *stream) override;

    int32_t x3;
    int32_t y3;
};

class SDefectPoligon : public SDefect
{
  public:
    explicit SDefectPoligon(const std::string &nume = "", int valoare = 0);
    // Keeps the type code of sursa.
    SDefectPoligon(const SDefectPoligon &sursa);
    ~SDefectPoligon() override;

    SDefect *Copie() override;
    // None without vertices; a point's outline for one, a line's for two, else the vertices with
    // their self-intersections removed.
    SFigura *Contur() override;
    // The same vertices of puncte in the same order.
    bool Egal(SDefect *other) override;
    bool Citeste(FILE *handle, bool intregi) override;
    bool Scrie(FILE *handle) override;
    void ScrieInStream(platform::TStream *stream) override;
    bool CitesteDinStream(platform::TStream *stream) override;

    // Both lists own their vertices; puncte2 and the carried values belong to the callers.
    TLista<SPunctDefect> *puncte;
    TLista<SPunctDefect> *puncte2;
    int32_t purtat1 = 0;
    int32_t purtat2 = 0;
    uint8_t purtatOctet = 0;
    int32_t purtat3 = 0;
    int32_t purtat4 = 0;
};

class SDefectPoligonEx : public SDefectPoligon
{
  public:
    explicit SDefectPoligonEx(const std::string &nume = "", int valoare = 0, int valoareEx = 0);
    SDefectPoligonEx(const SDefectPoligonEx &sursa);

    SDefect *Copie() override;
    bool Citeste(FILE *handle, bool intregi) override;
    bool Scrie(FILE *handle) override;
    void ScrieInStream(platform::TStream *stream) override;
    bool CitesteDinStream(platform::TStream *stream) override;

    int32_t valoareEx;
};

// Appends to destinatie a new defect for each defect of sursa with a known type code (a rectangle
// comes without its indicator); returns the number of items of sursa.
int TransferaDefecte(const TLista<SDefect> *sursa, TLista<SDefect> *destinatie);

#endif
