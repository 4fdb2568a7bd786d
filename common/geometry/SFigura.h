// The library's polygon: an outline of integer points in thousandths with one segment per edge,
// its corners, placement, reference point, grown child outlines, marked points and cached area.
// Derived classes change point editing and movement through the sixteen virtual operations,
// which the figure itself also calls through the virtual table.
#ifndef COMMON_GEOMETRY_SFIGURA_H
#define COMMON_GEOMETRY_SFIGURA_H

#include "SInfoDistantaPiese.h"
#include "SSegment.h"
#include "lista.h"
#include "punct.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace components
{
class TCanvas;
typedef uint32_t TColor;
}
class SRotunjireColt;

// What ArieIntersectii measures (the boundary length of the common region instead of its area)
// and which crossing search it uses.
struct STipScorGeometrico {
    bool dupaPerimetru = false;
    bool cautareRapida = false;
};

class SFigura
{
  public:
    SFigura();
    // One new point per pair, a closed outline.
    SFigura(const int perechi[][2], int numar);
    // Adopts the points of the list (not the list).
    explicit SFigura(const TLista<SPunct> *puncte);
    // A deep copy, always closed; the flag is not used.
    SFigura(const SFigura *sursa, bool);
    SFigura(const SFigura &) = delete;
    SFigura &operator=(const SFigura &) = delete;

    // Slot 0: a run of coincident consecutive points that may be thinned.
    virtual bool GasestePuncteDuplicate(int &start, int &end);
    // Slot 1: removes the run from start to end (wrapping) but its last point, through
    // EliminaPunct, stopping at a reserved point.
    virtual void EliminaPuncteInterval(int start, int end);
    // Slot 2: nothing in this class.
    virtual void EliminaPuncteDuplicate();
    // Slot 3: p is a vertex, or lies within 1 of an edge by the segments' half-open test.
    virtual bool EPeContur(SPunct *p);
    // Slot 4: the points, reference point, segments, corners and placement move; the children,
    // the companion and the relative reference offset stay. An outline whose segments were built
    // open raises EListError before anything moves.
    virtual void Deplaseaza(int dx, int dy);
    // Slots 5 and 6: mirror about x = a (y = a) with the reference point, companion and children;
    // the order is reversed so that the orientation is kept; toggles the placement's flag.
    virtual void OglindesteX(int a);
    virtual void OglindesteY(int a);
    // Slot 7: about the rounded centre of the box.
    virtual void Roteste(double unghi);
    // Slot 8: radians, counter-clockwise with y up; ends with the self-intersection repair, which
    // replaces the placement record of an outline of more than three segments.
    virtual void RotesteInJurul(double unghi, int cx, int cy);
    // Slots 9 to 11: the figure adopts p (9, 10) or frees it (11).
    virtual void AdaugaPunct(SPunct *p);
    virtual void InsereazaPunct(int index, SPunct *p);
    virtual void EliminaPunct(SPunct *p);
    // Slot 12: one segment per edge, also the closing one when closed.
    virtual void ConstruiesteSegmente(bool inchis);
    // Slot 13.
    virtual void InverseazaSens();
    // Slot 14: S >= 0 (counter-clockwise with y up).
    virtual void AsiguraSensOrar();
    // Slot 15: the truncated distance from p to the nearest vertex or edge; 2147483647 without
    // points. Needs one segment per point (EListError otherwise).
    virtual int DistantaMinima(SPunct *p);
    virtual ~SFigura();

    int GetNrPuncte() const
    {
        return listaPuncte->Count();
    }
    SPunct *GetPunct(int i) const
    {
        return listaPuncte->Get(i);
    }
    void SetPunct(int i, SPunct *p);
    SSegment *GetSegment(int i) const;
    void SetSegment(int i, SSegment *s);
    SPunct *GetPunctStanga();
    SPunct *GetPunctDreapta();
    void CalculeazaMinMax();
    // The edge data of every point: the edge from it to the next, the last to the first.
    void InitMembriSPunctIntersectie();

    // Area, orientation and perimeter.
    double CalculeazaAria(int xmax);
    double GetAria();
    double Perimetru(SPunct *de, SPunct *la);
    double CalculeazaAriaPerimetrala(int latime);
    void CurataFigura(bool);

    // Inside tests by a vertical ray. strict: only a point exactly on a crossing of the ray is
    // outside; otherwise also a point within 1 of a crossing or on a vertical edge.
    bool IsInside(double x, double y, bool strict) const;
    bool EInInterior(SPunct *p);
    bool PunctInFigura(SPunct *p);
    // Not on the outline, and inside by the tolerant test.
    bool EsteStrictInInterior(SPunct *p);
    // Twice the area, exact (saturated to 64 bits).
    int64_t DubluAriaExacta() const;
    // The common region of this figure placed at (ax, ay) and the other at (bx, by), both
    // counter-clockwise: its area, or its boundary length. Outlines that do not meet are
    // measured by whether the smaller lies inside the larger. One call at a time per process.
    double ArieIntersectii(SFigura *alta, int ax, int ay, int bx, int by, STipScorGeometrico tip);

    // Simplification: a new figure (the caller's) in which runs of points lying within the
    // tolerances (units of 1000 steps) of the chord between their ends are left out, the most
    // points possible, reserved points never; what belongs to the piece is carried over. The
    // tolerance of convex corners is the second. Null only when the result would have more
    // points than this figure.
    SFigura *Simplificata(double distMaxConcav, double distMaxConvex);
    // The same with chords that never cross the end of the point list, each start's chords
    // ending at its first run out of tolerance; the marked points are not carried over.
    SFigura *SimplificataCretina(double distMaxConcav, double distMaxConvex);
    // Self-intersection repair: cuts the outline at its crossings, keeps the largest traced loop
    // (for an open chain the loop with its closing segment) and repeats while crossings are left.
    // Points, segments and the placement record are replaced; marked points follow by
    // coordinates.
    void VerificaAutoIntersectii();
    // The outline becomes its outer chain from its first piece to its closing piece, open.
    void ObtineLantPeExterior();
    // Merges consecutive points within 100 of each other, keeping the segments consistent.
    void EliminaPuncteConsecutiveSuprapuse();

    // Grown outlines. This figure's points are replaced by the outline of sursa grown by the
    // distances of info: mode 1 shifts the edges sideways along x, then along y, by the fixed
    // distances (repaired on request); any other mode moves every edge outwards by the distanta
    // of its first point and joins the moved edges at the corners. sursa is oriented on the way
    // and becomes this figure's companion. The canvas is not used.
    void InitPerimetru2(SFigura *sursa, SInfoDistantaPiese &info, components::TCanvas *imagine,
                        bool repara);
    // figuraScor: the outline grown by distantaScor all round, repaired and coarsely simplified;
    // with dreptunghi true the figure promises to be its own bounding rectangle and each point
    // moves out to its corner. 0 for a figure without points, else 1.
    int ConstruiesteFiguraScor(bool dreptunghi);
    // figuraSimpla is not built by the library: false, nothing changes.
    bool ConstruiesteFiguraSimpla(bool);

    // Union of figures (SFiguraUnire.cpp). The bucket: new segments, each owning two new points,
    // split where a point of another figure lies within 2 units and where the outlines cross,
    // pieces of 100 or less dropped; the segments' figura is their source. Every figure's
    // segments are rebuilt first.
    static TLista<SSegment> *GetGaleataSegmente(const TLista<SFigura> *figuri);
    // The common outer outline walked from the lowest-left point, bridging gaps up to 4 units;
    // only the point list is filled, Tip 6 where the outline passes to another figure. Where
    // figures meet at a single point or across a single bridge, the outline's second passage
    // steps aside by a few thousandths. Null for fewer than two figures.
    static SFigura *GetFiguraUnita(const TLista<SFigura> *figuri);
    // The axis-aligned rectangle of the figures' corners; null for fewer than two figures.
    static SFigura *GetFiguraUnitaSimpla(const TLista<SFigura> *figuri);
    // The smallest rectangle at any angle around all points, widened by 500 on every side: five
    // points, the last equal to the first. Null when there is no point.
    static SFigura *GetFiguraUnitaSimplaEx(const TLista<SFigura> *figuri);

    // Outline clean-ups and corner rounding (SFiguraTepuse.cpp). Cuts away the inlets narrower
    // than distantaMaxima (thousandths), in place; the orientation is kept.
    void CurataTepuse(double distantaMaxima);
    // Whether (x, y) lies outside the interior angle at vertex varf of an outline in the
    // library's orientation; a straight or undecided vertex asks its neighbours, for one lap at
    // most (then false).
    bool EsteInAfaraUnghiului(int varf, int x, int y, bool dinUrmator, bool imbricat);
    // Groups of points within 500 of each other: each group a list of std::malloc blocks, the
    // int32_t indexes then one double size value; null when there is none. Freed with
    // ElibereazaListaListePuncteIdentice.
    TLista<TLista<void>> *GetListaListePuncteIdentice();
    static void ElibereazaListaListePuncteIdentice(TLista<TLista<void>> *grupuri);
    // The rounding of corner colt at distance distanta along the outline on both sides; null for
    // |distanta| < 0.001, a point not in the figure or a distance that leaves nothing to keep. The
    // figure is not changed.
    SRotunjireColt *RotunjesteColt(SPunct *colt, double distanta);

    // Point clean-ups. Unless they say otherwise they leave listaSegmente stale: the caller
    // rebuilds it with ConstruiesteSegmente before using it.
    bool EliminaPuncteColiniareUnghi();
    bool EliminaPuncteApropiate();
    // The canvas is not used.
    void EliminaPuncteApropiate(components::TCanvas *);
    void EliminaGatuiri();
    // Each item is a position in listaPuncte.
    void EliminaAutointersectiiPensa(const TLista<int32_t> *pozitii);
    void VerificaPuncteNeconsecutiveSuprapuse();
    void VerificaPuncteNeconsecutiveSuprapuse1();

    // Scan lines, cuts, axis points and small operations (SFiguraScanare.cpp).
    // The positions (x of a horizontal line y = c, y of a vertical line x = c) where the line
    // enters and leaves the figure, ascending, read in pairs; a vertex where the outline crosses
    // the line counts once, one where it only touches not at all. An edge lying on the line hides
    // its crossing, and an odd count gives an empty list. The caller owns the list and entries.
    TLista<int32_t> *GetPerechiIntrareIesire(int32_t c, bool vertical);
    TLista<int32_t> *GetPerechiIntrareIesirePeX(int32_t y);
    // Clamps every point's y to y: from above (false) or from below (true). Segments, corners and
    // caches are left to the caller.
    void TaieOrizontal(int32_t y, bool deJos);
    // Marks with peAxa the points where the axis line crosses the outline: a vertex within the
    // tolerance (thousandths; negative or NaN counts as 0), else a new point. Rebuilds the
    // segments.
    void AdaugaPunctAxaSimetrie(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double toleranta);
    // The other figure lies inside this one without touching its outline, and is smaller.
    bool ContineInInterior(SFigura *alta);
    // Two edges that are not neighbours cross or touch.
    bool AreAutoIntersectii();
    // Copies of the points, segments built alike, with the source segments' tags; nothing else.
    SFigura *GetCopieExacta();
    // Reverses the points in place; each edge keeps its distanta. Rebuilds the segments.
    void InverseazaOrdineListaPuncte();
    bool RezervaSegmenteNula() const;
    void MarcheazaToatePunctele();
    void SeteazaTipPuncteNemarcate();
    void SeteazaPunctePicluCaRezervate();
    // The box's extent along x and along y; 0 without points.
    int32_t GetLungime() const;
    int32_t GetLatime() const;

    // Drawing (SFiguraDesen.cpp). The outline in blue with its coordinates as pixels.
    void Deseneaza(components::TCanvas *c);
    // The outline fitted to about width x height pixels, a small circle at every point, point 0
    // also marked by a white square at its raw coordinates. Fewer than two points: the text of
    // code 269 in a message box. Nothing on a canvas of 5 pixels or less either way.
    void Deseneaza(components::TCanvas *c, int width, int height);
    // The outline offset by (ox, oy) thousandths, in units times scale, in colour with a circle
    // at every point, point 0 ringed in red last and marked by a white square at scale times
    // its raw coordinates; the canvas is left with colour for pen and font and a white brush.
    // A single point is only its circle. Pixels beyond the int range are clamped.
    void Deseneaza(components::TCanvas *c, components::TColor colour, int ox, int oy, double scale);

    bool conturDeschis = false;
    uint8_t auxOctet1 = 0;
    TLista<SPunct> *listaPuncte = nullptr;
    TLista<SSegment> *listaSegmente = nullptr;
    SFigura *figuraScor = nullptr;
    SFigura *figuraSimpla = nullptr;
    SFigura *figuraSuplimentara = nullptr;
    TLista<SPunct> *listaPuncteMarcate = nullptr;
    DOUBLEVECTOR valoriPuncteMarcate;
    SPunct *coltMinim = nullptr;
    SPunct *coltMaxim = nullptr;
    int32_t auxIntreg1 = 0;
    int32_t auxIntreg2 = 0;
    SInfoDistantaPiese infoDistanta;
    int32_t auxIntreg3 = 0;
    double factor1 = 1.0;
    double factor2 = 1.0;
    int32_t decalajReferintaX = 0;
    int32_t decalajReferintaY = 0;
    SPozitie *pozitie = nullptr;
    uint8_t auxOctet2 = 0;
    int32_t auxIntreg4 = 0;
    int32_t auxIntreg5 = 0;
    int32_t auxIntreg6 = 0;
    int32_t auxPereche[2] = {0, 0};
    uint8_t auxOctet3 = 1;
    int32_t auxIntreg7 = 0;
    // Blocks from std::malloc, freed with std::free.
    TLista<void> *listaAlocari = nullptr;
    int32_t distantaScor = 40000;
    int32_t distantaSimpla = 0;
    SFigura *figuraInsotitoare = nullptr;
    int32_t decalajeFiguraInsotitoare[4] = {0, 0, 0, 0};
    SPunct *punctReferinta = nullptr;
    SPunct *punctStangaCache = nullptr;
    SPunct *punctDreaptaCache = nullptr;
    double arieCache = 0;
    uint8_t auxOctet4 = 255;
    double distMaxSimplificareConcav = 1.0;
    double distMaxSimplificareConvex = 0.2;

    static double DIST_MAXIMA_SIMPLIFICARE_CONVEX;
    static std::function<void()> OnProgressSimplificare;
    static int32_t VerificaAutoIntersectiiVorlenti;
    // The score figure's simplification tolerances in thousandths: wide for points that are not
    // convex corners, so the grown outline's inward bays are filled, tight for convex corners.
    static int32_t DistMaxScorConcav;
    static int32_t DistMaxScorConvex;

    // The corner sentinels of an empty outline.
    static constexpr int32_t SantinelaMinim = 2147483647;
    static constexpr int32_t SantinelaMaxim = -2147483647;

  private:
    void ConstruiesteDinPuncte();
    // Frees every point (with its mark) and the segments: an empty outline.
    void GolestePuncte();
    void CresteIntrOParte(SFigura *g, const SInfoDistantaPiese &info, bool orizontal);
    void CresteMuchieCuMuchie(SFigura *sursa);
    void RepartizeazaDistante(SFigura *inainte);
    // Frees p, which has left listaPuncte: its mark and value go, and no cache keeps it.
    void ElibereazaPunct(SPunct *p);
    // The pass of the repair that traces the pieces and keeps one loop; false when the pieces
    // cannot be traced, the figure then being as it was.
    bool TreceReparare(std::vector<SSegment *> &piese);
    bool TreceFaraCrucisari();
    void PreiaBucla(SFigura *bucla);
    void MutaInsotitoareaLaLoc();
    void DecalajeInsotitoare();
    void Oglindeste(int a, bool peX);
    void VerificaSpiniSiBucle(bool rezervateRaman, bool despica);
    void DespicaVarf(int pozitie, double w);
    void ColturiLaSantinele();
    void LargesteColturi(const SPunct *p);
    void InitMuchie(int i);
    void GolesteSegmente();
    void UnghiuriInJur(int i);
    // Closes the inlet between points a and b by removing the inner points of the side that
    // holds it; false when that removes nothing.
    bool TaieIntrand(int a, int b);
};

// A crossing found on a segment by the repair's cut: an owned copy of the point, the crossing code
// of SSegment::Intersectie, the other segment's index and the distance from the segment's first
// point.
class SDateIntersectie
{
  public:
    SDateIntersectie(SPunct *punct, uint8_t tip, int32_t indice, double distanta)
        : punct(punct), tip(tip), indice(indice), distanta(distanta)
    {
    }
    ~SDateIntersectie()
    {
        delete punct;
        punct = nullptr;
        tip = 0;
        indice = -1;
        distanta = 0;
    }
    SDateIntersectie(const SDateIntersectie &) = delete;
    SDateIntersectie &operator=(const SDateIntersectie &) = delete;

    SPunct *punct = nullptr;
    uint8_t tip = 0;
    int32_t indice = -1;
    double distanta = 0;
};

// A step of a loop trace: the piece's index and an owned segment along the piece in the direction
// of travel, on the piece's points and with its marks.
class SActiune
{
  public:
    SActiune(int32_t indice, SSegment *segment) : indice(indice), segment(segment) {}
    ~SActiune()
    {
        delete segment;
    }
    SActiune(const SActiune &) = delete;
    SActiune &operator=(const SActiune &) = delete;

    int32_t indice;
    SSegment *segment;
};

// The grid exponent of CurataFigura and the intersection split: coordinates are rounded down to
// multiples of 2^exponentGrila.
extern const int32_t exponentGrila;

// The figure unit's shared state, counted: the first call creates the five scratch points of the
// edge-crossing search and clears OnProgressSimplificare, the last finalisation frees them.
// The unit is initialised once while the program starts.
void InitializeazaUnitateFigura();
void FinalizeazaUnitateFigura();
// The five scratch points; null while the unit is not initialised.
SPunct **PuncteDeLucruFigura();

#endif
