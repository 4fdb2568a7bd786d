/*
 * Checks SFigura's geometry and bookkeeping, partly against independent computations from the
 * reference namespace and partly against small outlines with known answers. Figures are mostly
 * built from coordinate lists by the shared helpers, changed through the figure's own methods,
 * then read back as coordinates or as a snapshot of segments, edge data and corners. Edited
 * figures are compared with ones built afresh from the same coordinates, which exposes anything an
 * edit failed to update. The last tests cover ownership: what a copy holds after its source is
 * gone, and which marks remain after points are removed.
 */
#include "SFigura.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

namespace
{

// Seeds are fixed and printed with the case number, so a failing outline can be generated again.
// Tolerances are relative because the outlines range from about a thousand to a billion units.
TEST(FiguraAria, MatchesReferenceOnRandomOutlines)
{
    const unsigned seed = 7111;
    std::mt19937_64 rng(seed);
    for (int caz = 0; caz < 300; caz++) {
        const Puncte puncte = ContureAleator(rng);
        auto f = Figura(puncte);
        const reference::Inel inel = Inel(puncte);
        const double aria = reference::Aria(inel);
        ASSERT_NEAR(f->GetAria(), aria, aria * 1e-9) << "seed " << seed << " case " << caz;
        for (int k = 0; k < 3; k++) {
            // The cut is drawn between the two corners. The width is taken in double because it
            // can approach 2e9, close to the limit of int.
            const int xmax =
                f->coltMinim->x +
                static_cast<int>((static_cast<double>(f->coltMaxim->x) - f->coltMinim->x) *
                                 std::uniform_real_distribution<double>(0, 1)(rng));
            const double parte = reference::AriaLaStanga(inel, xmax);
            // The tolerance scales with the whole area, not the part: a cut near the left corner
            // leaves almost nothing, and a bound relative to that sliver would be tighter than the
            // rounding of the sums.
            ASSERT_NEAR(f->CalculeazaAria(xmax), parte, aria * 1e-9)
                << "seed " << seed << " case " << caz << " xmax " << xmax;
        }
        // Two null ends ask for the whole outline, unlike the same point given twice, which yields
        // 0.
        ASSERT_NEAR(f->Perimetru(nullptr, nullptr), reference::Perimetru(inel),
                    reference::Perimetru(inel) * 1e-9)
            << "seed " << seed << " case " << caz;
        // Whatever the starting orientation, the outline must be counter-clockwise after this
        // call.
        f->AsiguraSensOrar();
        ASSERT_TRUE(reference::Antiorar(Inel(Coordonate(*f))))
            << "seed " << seed << " case " << caz;
    }
}

// Small integer outlines let the results be compared exactly, in both orientations. For the
// triangle cut at x = 500, the whole 500000 loses the right-hand corner of 500 * 500 / 2 = 125000,
// which leaves 375000.
TEST(FiguraAria, SquareAndTriangleExamples)
{
    const Puncte antiorar = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};
    const Puncte orar = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
    for (const Puncte &p : {antiorar, orar}) {
        auto f = Figura(p);
        EXPECT_EQ(f->GetAria(), 1000000);
        EXPECT_EQ(f->CalculeazaAria(500), 500000);
        // A cut beyond the right side gives the full area.
        EXPECT_EQ(f->CalculeazaAria(2000), 1000000);
        EXPECT_EQ(f->Perimetru(nullptr, nullptr), 4000);
        EXPECT_EQ(f->Perimetru(f->GetPunct(2), f->GetPunct(2)), 0);
        // Points 3 and 1 are opposite corners, so the way between them is two sides, 2 * 1000.
        EXPECT_EQ(f->Perimetru(f->GetPunct(3), f->GetPunct(1)), 2000);
        // The result is the perimeter times the width, 4000 * 2, with nothing added at the
        // corners.
        EXPECT_EQ(f->CalculeazaAriaPerimetrala(2), 8000);
        f->AsiguraSensOrar();
        // The counter-clockwise list stays untouched; the other is reversed as a whole, so its old
        // last point becomes the first.
        EXPECT_EQ(Coordonate(*f),
                  (p == antiorar ? antiorar : Puncte{{1000, 0}, {1000, 1000}, {0, 1000}, {0, 0}}));
        // The area stays the recorded one when the outline changes.
        f->GetPunct(0)->x = -5000;
        // The coordinate was written directly, past the figure's methods. Computed anew, the
        // counter-clockwise square with its first corner at x = -5000 would give 3500000.
        EXPECT_EQ(f->GetAria(), 1000000);
    }
    // An oblique edge across the line is cut there, not clamped.
    EXPECT_EQ(Figura({{0, 0}, {1000, 0}, {0, 1000}})->CalculeazaAria(500), 375000);

    auto f = Figura(antiorar);
    // This point has the same coordinates as point 0 but is not in the figure's list, so the ends
    // are matched by identity and not by position.
    SPunct strain(0, 0);
    EXPECT_THROW(f->Perimetru(&strain, nullptr), platform::EListError);
}

// The observable state of the segments, corners and edge data, by point positions.
struct Stare {
    // Two entries per segment, the list positions of p1 and p2. Positions rather than pointers
    // make figures with different point objects comparable.
    std::vector<int> capete;
    std::vector<double> unghiuri;
    std::vector<double> muchii;
    std::vector<int> colturi;
    // Doubles are compared exactly: an edited figure must hold the very values a fresh build
    // computes, not merely close ones.
    bool operator==(const Stare &o) const
    {
        return capete == o.capete && unghiuri == o.unghiuri && muchii == o.muchii &&
               colturi == o.colturi;
    }
};

Stare StareDin(SFigura &f)
{
    Stare s;
    // A figure that never received a point may have no segment list yet; it counts as having no
    // segments.
    for (int i = 0; f.listaSegmente != nullptr && i < f.listaSegmente->Count(); i++) {
        SSegment *seg = f.GetSegment(i);
        s.capete.push_back(f.listaPuncte->IndexOf(seg->p1));
        s.capete.push_back(f.listaPuncte->IndexOf(seg->p2));
        s.unghiuri.insert(s.unghiuri.end(), {seg->unghi, seg->unghiDeLa, seg->unghiPanaLa,
                                             seg->deLaMaiMic ? 1.0 : 0.0});
    }
    for (const SPunct *p : *f.listaPuncte) {
        s.muchii.insert(s.muchii.end(),
                        {double(p->tipMuchie), p->panta, p->ordonata, double(p->minX),
                         double(p->minY), double(p->maxX), double(p->maxY)});
    }
    // Corners that were never created are recorded as the sentinels, so an untouched empty figure
    // compares equal to one built from an empty list.
    if (f.coltMinim != nullptr) {
        s.colturi = {f.coltMinim->x, f.coltMinim->y, f.coltMaxim->x, f.coltMaxim->y};
    } else {
        s.colturi = {SFigura::SantinelaMinim, SFigura::SantinelaMinim, SFigura::SantinelaMaxim,
                     SFigura::SantinelaMaxim};
    }
    return s;
}

// Random additions, insertions and removals start from 0 to 3 points, so the empty figure and
// those too small to enclose an area come up often. Every step is compared with a fresh build,
// which catches an error at the edit that caused it.
TEST(Figura, PointEditsKeepWhatAFreshBuildGives)
{
    const unsigned seed = 7106;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> c(-5000, 5000);
    for (int sir = 0; sir < 200; sir++) {
        SFigura f;
        const int initiale = static_cast<int>(rng() % 4);
        for (int i = 0; i < initiale; i++) {
            f.AdaugaPunct(new SPunct(c(rng), c(rng)));
        }
        for (int pas = 0; pas < 12; pas++) {
            const int n = f.GetNrPuncte();
            const int op = static_cast<int>(rng() % 3);
            if (op == 0) {
                f.AdaugaPunct(new SPunct(c(rng), c(rng)));
            } else if (op == 1) {
                // The index may equal n, which covers insertion at the end as well.
                f.InsereazaPunct(static_cast<int>(rng() % (n + 1)), new SPunct(c(rng), c(rng)));
            } else if (n > 0) {
                f.EliminaPunct(f.GetPunct(static_cast<int>(rng() % n)));
            }
            // A closed outline has one segment per point, and this holds for one or two points
            // too.
            ASSERT_EQ(f.listaSegmente != nullptr ? f.listaSegmente->Count() : 0, f.GetNrPuncte())
                << "seed " << seed << " run " << sir;
            // A point that only a stale cache still knows would be answered after its removal.
            SPunct *stanga = f.GetPunctStanga();
            // Asking at every step also leaves a remembered answer for the next edit to
            // invalidate. An empty figure answers null, which has no position to check.
            if (f.GetNrPuncte() > 0) {
                ASSERT_GE(f.listaPuncte->IndexOf(stanga), 0);
            }
            // Only coordinates pass from f to g, so stale segments, edge data or corners in f show
            // up as a difference.
            auto g = Figura(Coordonate(f));
            g->CalculeazaMinMax();
            ASSERT_TRUE(StareDin(f) == StareDin(*g))
                << "seed " << seed << " run " << sir << " step " << pas;
        }
    }
}

TEST(Figura, ConstructionExamples)
{
    SFigura goala;
    EXPECT_EQ(goala.coltMinim, nullptr);
    EXPECT_EQ(goala.GetPunctStanga(), nullptr);
    goala.ConstruiesteSegmente(true);
    EXPECT_EQ(goala.listaSegmente->Count(), 0);
    // With no points the minimum stays at the top of the range and the maximum at the bottom, so
    // the corners are inverted.
    EXPECT_EQ(goala.coltMinim->x, 2147483647);
    EXPECT_EQ(goala.coltMaxim->y, -2147483647);
    // An empty list can be built closed but not as an open chain.
    EXPECT_THROW(goala.ConstruiesteSegmente(false), platform::EListError);

    const int perechi[][2] = {{5, 7}, {100, 3}, {50, 90}};
    SFigura t(perechi, 3);
    ASSERT_EQ(t.listaSegmente->Count(), 3);
    EXPECT_EQ(t.GetSegment(2)->p1, t.GetPunct(2));
    EXPECT_EQ(t.GetSegment(2)->p2, t.GetPunct(0));
    EXPECT_EQ(t.GetSegment(0)->figura, &t);
    // The position combines the smallest x and the smallest y, here from different points: 5 from
    // the first and 3 from the second.
    EXPECT_EQ(t.pozitie->x, 5);
    EXPECT_EQ(t.pozitie->y, 3);
    EXPECT_EQ(t.pozitie->unghi, 0);
    EXPECT_EQ(t.GetPunctStanga(), t.GetPunct(0));
    EXPECT_EQ(t.GetPunctDreapta(), t.GetPunct(1));
    EXPECT_THROW(t.GetPunct(3), platform::EListError);
    EXPECT_THROW(t.GetSegment(-1), platform::EListError);
    // Index 5 lies past the end of three points. Passing null leaves no point without an owner
    // when the call throws.
    EXPECT_THROW(t.InsereazaPunct(5, nullptr), platform::EListError);
    EXPECT_TRUE(t.EPeContur(t.GetPunct(0)));

    // An open chain leaves the last point out of the corners.
    const int lant[][2] = {{0, 0}, {10, 10}, {500, 20}};
    SFigura deschisa(lant, 3);
    // The constructor has already closed the outline; this second build replaces its segments
    // instead of adding to them.
    deschisa.ConstruiesteSegmente(false);
    EXPECT_EQ(deschisa.listaSegmente->Count(), 2);
    EXPECT_EQ(deschisa.coltMaxim->x, 10);
}

TEST(Figura, PointEditExamples)
{
    auto patrat = Figura({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    patrat->EliminaPunct(patrat->GetPunct(0));
    ASSERT_EQ(patrat->listaSegmente->Count(), 3);
    // The neighbours of the removed point are joined, and the last segment leads from position 2
    // back to 0.
    EXPECT_EQ(StareDin(*patrat).capete, (std::vector<int>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(Coordonate(*patrat), (Puncte{{1000, 0}, {1000, 1000}, {0, 1000}}));

    // Inserting at 0 means between the last point and the first, so the new point is stored at the
    // end and point 0 keeps its place. Both indices therefore give the same list.
    for (int index : {0, 3}) {
        auto f = Figura({{0, 0}, {1000, 0}, {1000, 1000}});
        f->InsereazaPunct(index, new SPunct(0, 1000));
        EXPECT_EQ(Coordonate(*f), (Puncte{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}})) << index;
    }

    // A run whose first point is reserved loses nothing; a free run keeps its last point.
    auto f = Figura({{0, 0}, {0, 0}, {0, 0}, {1000, 0}, {1000, 1000}});
    int start = -1, end = -1;
    EXPECT_TRUE(f->GasestePuncteDuplicate(start, end));
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 2);
    f->GetPunct(0)->Tip = SPunct::TipPunctRezervat;
    f->EliminaPuncteInterval(0, 2);
    EXPECT_EQ(f->GetNrPuncte(), 5);
    f->GetPunct(0)->Tip = SPunct::TipPunctNormal;
    // With the first point normal again, positions 0 and 1 go and position 2 stays, leaving three
    // of the five points.
    f->EliminaPuncteInterval(0, 2);
    EXPECT_EQ(Coordonate(*f), (Puncte{{0, 0}, {1000, 0}, {1000, 1000}}));

    // All points coincide: the backward walk ends after one lap.
    auto acelasi = Figura({{3, 3}, {3, 3}, {3, 3}});
    EXPECT_TRUE(acelasi->GasestePuncteDuplicate(start, end));

    // Reversal keeps each distance with its edge and refreshes the edge data.
    auto r = Figura({{0, 0}, {1000, 0}, {1000, 1000}});
    // Each distance belongs to the edge that starts at its point: 10 for 0-1, 20 for 1-2 and 30
    // for 2-0. Reversed, the first edge joins old points 2 and 1 and so carries 20, the next 10,
    // and the closing edge keeps 30.
    for (int i = 0; i < 3; i++) {
        r->GetPunct(i)->distanta = 10 * (i + 1);
    }
    r->InverseazaSens();
    EXPECT_EQ(Coordonate(*r), (Puncte{{1000, 1000}, {1000, 0}, {0, 0}}));
    EXPECT_EQ(r->GetPunct(0)->distanta, 20);
    EXPECT_EQ(r->GetPunct(1)->distanta, 10);
    EXPECT_EQ(r->GetPunct(2)->distanta, 30);
    EXPECT_EQ(r->GetPunct(0)->tipMuchie, 1);
    EXPECT_EQ(r->GetPunct(2)->maxY, 1000);
}

// Counts the removals that reach the virtual method, then lets the base class do them.
class FiguraNumarata : public SFigura
{
  public:
    using SFigura::SFigura;
    void EliminaPunct(SPunct *p) override
    {
        eliminate++;
        SFigura::EliminaPunct(p);
    }
    int eliminate = 0;
};

TEST(Figura, IntervalRemovalGoesThroughTheOverride)
{
    const int perechi[][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {1000, 0}, {1000, 1000}};
    FiguraNumarata f(perechi, 6);
    // Of the four coinciding points the last is kept, so three removals must pass through the
    // override; a derived class could otherwise miss points leaving the figure.
    f.EliminaPuncteInterval(0, 3);
    EXPECT_EQ(f.eliminate, 3);
    EXPECT_EQ(f.GetNrPuncte(), 3);
}

TEST(Figura, CopyOutlivesItsSource)
{
    auto sursa = Figura({{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}});
    // The figure holds this as a raw pointer, so release hands over ownership.
    sursa->figuraScor = Figura({{-10, -10}, {1010, -10}, {1010, 1010}}).release();
    sursa->figuraInsotitoare = Figura({{1, 1}, {2, 2}, {3, 1}}).release();
    sursa->listaPuncteMarcate = new TLista<SPunct>();
    sursa->listaPuncteMarcate->Add(sursa->GetPunct(2));
    sursa->valoriPuncteMarcate.push_back(2.5);
    sursa->infoDistanta.distanteMuchii = {1, 2, 3};
    sursa->listaAlocari = new TLista<void>();
    sursa->listaAlocari->Add(std::malloc(16));
    sursa->GetPunct(1)->piclu = new SPicluInU();
    // Records the area so that the copy has a value to carry over, which is later read straight
    // from arieCache.
    sursa->GetAria();

    auto copie = std::make_unique<SFigura>(sursa.get(), false);
    // The source goes before any check, so a pointer the copy still shared with it would now
    // dangle.
    sursa.reset();
    EXPECT_EQ(Coordonate(*copie), (Puncte{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}));
    ASSERT_NE(copie->figuraScor, nullptr);
    EXPECT_EQ(copie->figuraScor->GetPunct(1)->x, 1010);
    EXPECT_EQ(copie->figuraInsotitoare->GetSegment(2)->p2, copie->figuraInsotitoare->GetPunct(0));
    ASSERT_EQ(copie->listaPuncteMarcate->Count(), 1);
    // The mark is translated to the copy's own point at the same position.
    EXPECT_EQ(copie->listaPuncteMarcate->Get(0), copie->GetPunct(2));
    EXPECT_EQ(copie->valoriPuncteMarcate, std::vector<double>{2.5});
    EXPECT_EQ(copie->infoDistanta.distanteMuchii, (INTVECTOR{1, 2, 3}));
    // Raw allocations stay with the source alone; otherwise two figures would hold the same block.
    EXPECT_EQ(copie->listaAlocari, nullptr);
    EXPECT_NE(copie->GetPunct(1)->piclu, nullptr);
    EXPECT_EQ(copie->arieCache, 1000000);
    EXPECT_EQ(copie->GetSegment(3)->p2, copie->GetPunct(0));
}

// A removed point takes its mark and value along; what is left refers to live points only, so
// the operations that walk the marks after it read no freed point.
TEST(Figura, RemovedPointsLeaveNoMarkBehind)
{
    const Puncte octogon = {{0, 0},       {4000, -1000}, {8000, 0}, {9000, 4000},
                            {8000, 8000}, {4000, 9000},  {0, 8000}, {-1000, 4000}};
    const struct {
        const char *cum;
        std::function<void(SFigura &)> elimina;
        // Values expected after the removal, in marking order. For the run from 1 to 3, points 1
        // and 2 go and 3 is kept, which leaves 6.5 and 0.5. The run from 6 to 1 wraps round and
        // removes 6, 7 and 0, leaving 2.5 and 1.5.
        std::vector<double> valoriRamase;
    } cazuri[] = {
        {"one point", [](SFigura &f) { f.EliminaPunct(f.GetPunct(2)); }, {1.5, 6.5, 0.5}},
        {"the first point", [](SFigura &f) { f.EliminaPunct(f.GetPunct(0)); }, {2.5, 1.5, 6.5}},
        {"a run", [](SFigura &f) { f.EliminaPuncteInterval(1, 3); }, {6.5, 0.5}},
        {"a run across the end", [](SFigura &f) { f.EliminaPuncteInterval(6, 1); }, {2.5, 1.5}},
    };
    for (const auto &caz : cazuri) {
        auto f = Figura(octogon);
        f->listaPuncteMarcate = new TLista<SPunct>();
        // Marks are added out of point order, and each value names its point (2.5 for point 2), so
        // a value paired with the wrong mark or a reordered list is noticed.
        for (int i : {2, 1, 6, 0}) {
            f->listaPuncteMarcate->Add(f->GetPunct(i));
            f->valoriPuncteMarcate.push_back(i + 0.5);
        }
        caz.elimina(*f);
        // Checks that each mark is a point of the given figure itself and that marks and values
        // are equal in number, then returns the values.
        auto marcajeVii = [](const SFigura &g) {
            std::vector<double> valori;
            for (int k = 0; k < g.listaPuncteMarcate->Count(); k++) {
                EXPECT_GE(g.listaPuncte->IndexOf(g.listaPuncteMarcate->Get(k)), 0);
            }
            EXPECT_EQ(g.valoriPuncteMarcate.size(),
                      static_cast<size_t>(g.listaPuncteMarcate->Count()));
            return g.valoriPuncteMarcate;
        };
        EXPECT_EQ(marcajeVii(*f), caz.valoriRamase) << caz.cum;

        // The result is a separate figure that the caller must free, and its marks must refer to
        // its own points.
        std::unique_ptr<SFigura> simplificata(f->Simplificata(1.0, 0.2));
        ASSERT_NE(simplificata, nullptr) << caz.cum;
        EXPECT_EQ(marcajeVii(*simplificata), caz.valoriRamase) << caz.cum;
        f->VerificaAutoIntersectii();
        EXPECT_EQ(marcajeVii(*f), caz.valoriRamase) << caz.cum;
        f->Roteste(0.3);
        EXPECT_EQ(marcajeVii(*f), caz.valoriRamase) << caz.cum;
        // Copied last, so it takes the marks as the preceding calls left them.
        SFigura copie(f.get(), false);
        EXPECT_EQ(marcajeVii(copie), caz.valoriRamase) << caz.cum;
    }
}

} // namespace
