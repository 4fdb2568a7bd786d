// The edge between two points: its support line, direction, box and length, and the
// intersection, distance and side tests of the figure algorithms, each with its own tolerance
// (thousandths) and tie rule.
#ifndef COMMON_GEOMETRY_SSEGMENT_H
#define COMMON_GEOMETRY_SSEGMENT_H

#include "punct.h"

#include <cstdint>

class SFigura;

class SSegment
{
  public:
    // Owns two new points; the caller sets their coordinates, then calls Init.
    SSegment();
    // Does not own a and b.
    SSegment(SPunct *a, SPunct *b);
    // Owns copies of src's points; keeps its distance, figure and marks.
    explicit SSegment(const SSegment *src);
    ~SSegment();
    SSegment(const SSegment &) = delete;
    SSegment &operator=(const SSegment &) = delete;

    // Index 0 is the high byte, 1 the low byte; values 0 to 255.
    int GetMarcaj(int index) const;
    void SetMarcaj(int index, int value);

    // Kind, slope, intercept, direction, box, and forgets the length; after any change of an end.
    void Init();
    void ComputeMinMax();
    void RecalculeazaOrdonata();

    double Lungime();
    // Distance from (x, y) to the support line; 0 for an oblique segment shorter than 0.01.
    double DistantaPunctDreapta(double x, double y);
    double DistantaLaDreapta(const SPunct *pt);
    void Proiectie(int x, int y, int &px, int &py) const;
    void PunctCelMaiApropiat(int x, int y, int &px, int &py) const;
    double DistantaPunctSegment(int x, int y);
    double DistantaPunctSegment(int x, int y, int &px, int &py);
    double DistantaPunctSegment(const SPunct *pt);
    // Distance to the foot clamped to the box; *picior (when given) receives a new point at the
    // foot when it lies in the box, else null.
    double DistantaLaSegment(const SPunct *pt, SPunct **picior) const;
    double UnghiCu(const SSegment *other) const;
    int Directie() const;
    int Parte(const SPunct *pt) const;
    static int Orientare(const SPunct *p, const SPunct *q, const SPunct *r);
    bool CapeteRezervate() const;

    bool EstePeSegmentInchis(double x, double y) const;
    bool EstePeDreapta(double x, double y);
    // The half-open segment [p1, p2).
    bool EstePeSegment(double x, double y);
    bool ContinePunct(const SPunct *pt);
    bool EstePeSemidreapta(double x, double y);

    bool SuntParalele(const SSegment *other) const;
    bool IntersectieDrepteReale(const SSegment *other, double &x, double &y) const;
    bool IntersectieDrepteIntregi(const SSegment *other, SPunct *out) const;
    // The codes: 0 none, 1 crossing (in out), 2 the other's first point on this one, 3 this
    // first point on the other, 4 both, 5 equal first points.
    int IntersectieCuDreapta(SSegment *other, SPunct *out);
    int IntersectieCuSemidreapta(SSegment *other, SPunct *out);
    int IntersectieSegmente(SSegment *other, SPunct *out);
    int Intersectie(SSegment *other, SPunct *out);
    bool IntersectieSegmenteInchise(SSegment *other, SPunct *out);
    bool IntersectieDrepteSuport(SSegment *other, SPunct *out);
    bool InAfaraSemidreptei(const SSegment *other, bool dinP1) const;
    bool InAfaraSemidreptei(const SPunct *pt, bool dinP1) const;

    // New owning segments; the caller frees them.
    SSegment *Paralela(double d) const;
    SSegment *DeplasataOrizontal(double a, double b) const;
    SSegment *DeplasataVertical(double a, double b) const;
    void PunctPeBisectoare(const SSegment *urmator, int cx, int cy, SPunct *out, double r) const;
    // A new point at distance d from s's first point along s; the caller owns it. For ends within
    // 1 of each other, a copy of the first end.
    static SPunct *ObtinePunctPeSegment(const SSegment *s, double d);
    int Colt(const SSegment *urmator, int cx, int cy, SPunct *a, SPunct *b, SPunct *c,
             double r) const;
    void CalculeazaUnghiuriVizibilitate(const SSegment *anterior);

    uint16_t Marcaj = 0;
    bool detinePuncte = false;
    SPunct *p1 = nullptr;
    SPunct *p2 = nullptr;
    double panta = 0;
    double ordonata = 0;
    double unghi = 0;
    uint8_t tip = 0;
    int32_t minX = 0;
    int32_t minY = 0;
    int32_t maxX = 0;
    int32_t maxY = 0;
    int32_t distanta = 0;
    SFigura *figura = nullptr;
    double unghiDeLa = 0;
    double unghiPanaLa = 0;
    bool deLaMaiMic = false;
    double lungime = -1.0;

    static constexpr uint8_t TipVertical = 0;
    static constexpr uint8_t TipOblic = 1;
    static constexpr uint8_t TipOrizontal = 2;
};

// 1 when (x1 - x2)(y2 - y3) > (x2 - x3)(y1 - y2), -1 when smaller, 0 when equal; exact for any
// 32-bit coordinates.
int OrientareIntreaga(int x1, int y1, int x2, int y2, int x3, int y3);
// Closed segments p1p2 and p3p4 meet (touching and collinear overlap included).
bool SegmenteSeIntersecteaza(const SPunct *p1, const SPunct *p2, const SPunct *p3,
                             const SPunct *p4);

#endif
