/*
 * Checks the two outline simplifiers of SFigura, Simplificata and SimplificataCretina, which
 * return a new figure with points left out where a chord stays within a concave or a convex
 * tolerance. Coordinates are integers in thousandths of the unit in which tolerances are given, so
 * 0.6 allows a distance of 600. Fixed tables cover the tolerance rules, the wrap past the end of
 * the point list and the data carried over to the result. Seeded random figures are then compared
 * with an exhaustive search over subsets, and larger outlines are measured directly. The fixture
 * redirects the log and clears the static progress callback after each test.
 */
#include "SFigura.h"
#include "brand.h"
#include "platform_paths.h"
#include "figuri_test_util.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace
{

// Builds a closed figure from coordinate pairs; rezervate holds indices into puncte, not
// coordinates. Segments are built last, once the whole point list is filled.
std::unique_ptr<SFigura> FiguraCuRezervate(const Puncte &puncte,
                                           const std::set<int> &rezervate = {})
{
    auto f = std::make_unique<SFigura>();
    for (size_t i = 0; i < puncte.size(); i++) {
        auto *p = new SPunct(puncte[i].first, puncte[i].second);
        if (rezervate.count(static_cast<int>(i)) != 0) {
            p->Tip = SPunct::TipPunctRezervat;
        }
        f->listaPuncte->Add(p);
    }
    f->ConstruiesteSegmente(true);
    return f;
}

// A 10-unit square with a point 0.5 units off the middle of its bottom edge (out of the square
// for -500, into it for 500), at position 1.
Puncte PatratCuVarf(int abatere)
{
    // The sign is flipped here: an argument of 500 gives (5000, -500), below the bottom edge and
    // so outside the square, the convex bump of the cases; -500 gives (5000, 500), a notch.
    return {{0, 0}, {5000, -abatere}, {10000, 0}, {10000, 10000}, {0, 10000}};
}

// The log lines of the simplification go to a program folder of the test's own.
class Simplificare : public ::testing::Test
{
  protected:
    // A failed assertion here keeps the test body from running, so no test runs without its own
    // folder.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString() + "/";
        platform::SetProgramPathForTests(folder + "Tesmor");
    }
    // The callback is static and may hold a lambda that captures a local of the finished test by
    // reference. Left in place, it would be called with a dangling reference by the next
    // simplification.
    void TearDown() override
    {
        platform::SetProgramPathForTests("");
        SFigura::OnProgressSimplificare = nullptr;
    }
    // Removes the folder when the fixture is destroyed, which happens after TearDown has reset the
    // program path.
    QTemporaryDir dir;
    // Ends with a slash, so a file name can be appended directly.
    std::string folder;
};

// One row of the examples. The tolerances are in units while the points are in thousandths, and
// asteptat is compared in order, so it also fixes the point at which the result starts.
struct Caz {
    const char *nume;
    Puncte puncte;
    std::set<int> rezervate;
    double concav, convex;
    Puncte asteptat;
};

TEST_F(Simplificare, Examples)
{
    const Puncte patrat = {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}};
    // The points at positions 1 to 4 lie exactly on the line from (0, 0) to (10000, 0), so one
    // chord can leave out all four unless one of them is reserved.
    const Puncte cuRand = {{0, 0},    {1000, 0},  {2000, 0},      {3000, 0},
                           {4000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}};
    // The run along the bottom crosses the end of the point list.
    const Puncte preste = {{5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}, {0, 0}, {2500, 0}};
    // The rows pin both sides of each rule: the limit is inclusive, so a bump of 600 goes at 0.6
    // and one of 601 stays. One unusable tolerance discards both: with -1 and 0.6 the bump of 500
    // stays, because the default convex 0.2 replaces the 0.6. Reserving position 2 splits the
    // straight run into two chords that meet there. In the run across the list's end, position 0
    // is left out, so the result starts at position 1.
    const std::vector<Caz> cazuri = {
        {"a convex bump within the convex tolerance", PatratCuVarf(500), {}, 1.0, 0.6, patrat},
        {"a convex bump with the defaults", PatratCuVarf(500), {}, 1.0, 0.2, PatratCuVarf(500)},
        {"a notch with the defaults", PatratCuVarf(-500), {}, 1.0, 0.2, patrat},
        {"a negative tolerance takes the defaults",
         PatratCuVarf(500),
         {},
         -1,
         0.6,
         PatratCuVarf(500)},
        {"not a number takes the defaults", PatratCuVarf(-500), {}, 1.0, std::nan(""), patrat},
        {"a point exactly at the tolerance goes", PatratCuVarf(600), {}, 1.0, 0.6, patrat},
        {"a point just past it stays", PatratCuVarf(601), {}, 1.0, 0.6, PatratCuVarf(601)},
        {"a straight run collapses", cuRand, {}, 1.0, 0.2, patrat},
        {"a reserved point is never bridged",
         cuRand,
         {2},
         1.0,
         0.2,
         {{0, 0}, {2000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}},
        {"a chord across the list's end",
         preste,
         {},
         1.0,
         0.2,
         {{10000, 0}, {10000, 10000}, {0, 10000}, {0, 0}}},
        {"fewer than three points", {{0, 0}, {1000, 0}}, {}, 1.0, 0.2, {{0, 0}, {1000, 0}}},
        // Any two opposite corners are within 1 unit of the diagonal between the other two; two
        // points are no outline, so one corner stays with them.
        {"a small square is not cut to its diagonal",
         {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
         {},
         1.0,
         1.0,
         {{0, 0}, {1000, 1000}, {0, 1000}}},
        {"the best chords would leave two points",
         {{2071, 1321}, {3637, 2917}, {1248, 2866}, {-5409, 1216}},
         {},
         1.0,
         1.341,
         {{3637, 2917}, {-5409, 1216}, {2071, 1321}}},
    };
    for (const Caz &c : cazuri) {
        auto f = FiguraCuRezervate(c.puncte, c.rezervate);
        // The caller owns the returned figure; the source remains a separate object.
        std::unique_ptr<SFigura> s(f->Simplificata(c.concav, c.convex));
        ASSERT_NE(s, nullptr) << c.nume;
        EXPECT_EQ(Coordonate(*s), c.asteptat) << c.nume;
        // The result is a closed figure with its segments and corners.
        ASSERT_NE(s->listaSegmente, nullptr) << c.nume;
        // A closed outline has as many segments as points, the last one joining the last point to
        // the first.
        EXPECT_EQ(s->listaSegmente->Count(), s->GetNrPuncte()) << c.nume;
    }

    // The tolerances in effect are stored on the source figure. With -1 for concave, the valid 0.6
    // is not stored either and both fields show the defaults; a valid pair is stored as given.
    auto f = FiguraCuRezervate(PatratCuVarf(500));
    delete f->Simplificata(-1, 0.6);
    EXPECT_EQ(f->distMaxSimplificareConcav, 1.0);
    EXPECT_EQ(f->distMaxSimplificareConvex, SFigura::DIST_MAXIMA_SIMPLIFICARE_CONVEX);
    delete f->Simplificata(2.5, 0.5);
    EXPECT_EQ(f->distMaxSimplificareConcav, 2.5);
    EXPECT_EQ(f->distMaxSimplificareConvex, 0.5);
}

TEST_F(Simplificare, RestrictedSearchNeverCrossesTheListsEnd)
{
    // The points (2500, 0) and (5000, 0) are the last and the first of the list. A chord leaving
    // out either of them has to pass the end of the list, so the restricted search keeps all six
    // points.
    const Puncte preste = {{5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}, {0, 0}, {2500, 0}};
    auto f = FiguraCuRezervate(preste);
    std::unique_ptr<SFigura> s(f->SimplificataCretina(1.0, 0.2));
    EXPECT_EQ(Coordonate(*s), preste);
    // Within the list it takes the longest chord of each start, as the full search does.
    const Puncte cuRand = {{0, 0},    {1000, 0},  {2000, 0},      {3000, 0},
                           {4000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}};
    // The assignment destroys the old source while s still holds its result, so a result must be
    // destructible after its source.
    f = FiguraCuRezervate(cuRand);
    s.reset(f->SimplificataCretina(1.0, 0.2));
    EXPECT_EQ(Coordonate(*s), (Puncte{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}));
    // Its first failing end stops a start: from (0, 0) the chord to (100, 300) leaves
    // (1000, 0) out of tolerance, so the one to (-5000, 0), which keeps both within it, is never
    // tried.
    const Puncte zigzag = {{0, 0}, {1000, 0}, {100, 300}, {-5000, 0}, {-5000, 5000}};
    // With 0.5 allowed, (1000, 0) is about 949 from the chord (0, 0) to (100, 300), which ends
    // that start. The next start, (1000, 0), reaches (-5000, 0) because (100, 300) is only 300 off
    // that line, so just that point goes.
    f = FiguraCuRezervate(zigzag);
    s.reset(f->SimplificataCretina(0.5, 0.5));
    EXPECT_EQ(Coordonate(*s), (Puncte{{0, 0}, {1000, 0}, {-5000, 0}, {-5000, 5000}}));
    // The full search also finds a chord from (-5000, 5000) across the end to (100, 300), so it
    // starts the result at (-5000, 0), the first point that no chord leaves out.
    s.reset(f->Simplificata(0.5, 0.5));
    EXPECT_EQ(Coordonate(*s), (Puncte{{-5000, 0}, {-5000, 5000}, {0, 0}}));
}

TEST_F(Simplificare, CarriesThePieceOver)
{
    // Positions 1, 2 and 3 lie on the bottom edge and are left out by one chord, which leaves four
    // points with the corners renumbered 0 to 3.
    auto f = FiguraCuRezervate(
        {{0, 0}, {1000, 0}, {2000, 0}, {8000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    f->punctReferinta->x = 77;
    f->punctReferinta->y = 88;
    f->decalajReferintaX = 5;
    f->decalajReferintaY = 6;
    f->infoDistanta.mod = 0;
    f->infoDistanta.distanteMuchii = {1, 2, 3};
    // release() leaves the raw pointer with f, and the test does not delete it. The result must
    // hold a copy of its own, which is why pointers are compared for inequality and coordinates
    // for equality below.
    f->figuraScor = FiguraCuRezervate({{-1, -1}, {2, -1}, {2, 2}}).release();
    f->figuraSuplimentara = FiguraCuRezervate({{0, 0}, {3, 0}, {3, 3}}).release();
    // The companion lies where its offsets put it: nothing moves it.
    f->figuraInsotitoare = FiguraCuRezervate({{100, 200}, {9900, 200}, {9900, 9600}}).release();
    f->decalajeFiguraInsotitoare[0] = 100;
    f->decalajeFiguraInsotitoare[1] = 200;
    // Marks on a kept point, on a left-out one nearer to (0, 0) and on one nearer to (10000, 0).
    f->listaPuncteMarcate = new TLista<SPunct>();
    // The marks are added out of outline order, with values parallel to them, so the checks can
    // tell whether mark order or outline order is kept.
    for (int i : {5, 1, 3}) {
        f->listaPuncteMarcate->Add(f->GetPunct(i));
        f->valoriPuncteMarcate.push_back(i * 1.5);
    }
    // Read from the source before the call; both simplifiers have to hand this value on in
    // arieCache.
    const double aria = f->GetAria();

    std::unique_ptr<SFigura> s(f->Simplificata(1.0, 0.2));
    ASSERT_EQ(s->GetNrPuncte(), 4);
    EXPECT_EQ(s->punctReferinta->x, 77);
    EXPECT_EQ(s->punctReferinta->y, 88);
    EXPECT_EQ(s->decalajReferintaX, 5);
    EXPECT_EQ(s->decalajReferintaY, 6);
    EXPECT_EQ(s->infoDistanta.mod, 0);
    EXPECT_EQ(s->infoDistanta.distanteMuchii, (INTVECTOR{1, 2, 3}));
    EXPECT_EQ(s->arieCache, aria);
    ASSERT_NE(s->figuraScor, nullptr);
    EXPECT_NE(s->figuraScor, f->figuraScor);
    EXPECT_EQ(Coordonate(*s->figuraScor), Coordonate(*f->figuraScor));
    EXPECT_EQ(s->figuraSimpla, nullptr);
    ASSERT_NE(s->figuraSuplimentara, nullptr);
    EXPECT_NE(s->figuraSuplimentara, f->figuraSuplimentara);
    ASSERT_NE(s->figuraInsotitoare, nullptr);
    EXPECT_EQ(Coordonate(*s->figuraInsotitoare), Coordonate(*f->figuraInsotitoare));
    // The first two offsets were set above, the last two were not. The four agree with the margins
    // between the boxes: 100 - 0 and 200 - 0 at the low sides, 10000 - 9900 = 100 and 10000 - 9600
    // = 400 at the high sides.
    EXPECT_EQ(std::vector<int>(s->decalajeFiguraInsotitoare, s->decalajeFiguraInsotitoare + 4),
              (std::vector<int>{100, 200, 100, 400}));
    ASSERT_NE(s->listaPuncteMarcate, nullptr);
    ASSERT_EQ(s->listaPuncteMarcate->Count(), 3);
    // The marks keep their order and now point into the result's own list. Source point 5 was kept
    // and became 2; point 1 at x = 1000 went to the start of its chord, and point 3 at x = 8000 to
    // the end.
    EXPECT_EQ(s->listaPuncteMarcate->Get(0), s->GetPunct(2));
    EXPECT_EQ(s->listaPuncteMarcate->Get(1), s->GetPunct(0));
    EXPECT_EQ(s->listaPuncteMarcate->Get(2), s->GetPunct(1));
    EXPECT_EQ(s->valoriPuncteMarcate, (DOUBLEVECTOR{7.5, 1.5, 4.5}));

    // The restricted search passes on the area but neither the marks nor their values.
    std::unique_ptr<SFigura> c(f->SimplificataCretina(1.0, 0.2));
    EXPECT_EQ(c->listaPuncteMarcate, nullptr);
    EXPECT_TRUE(c->valoriPuncteMarcate.empty());
    EXPECT_EQ(c->arieCache, aria);
}

// A companion whose move is recorded, standing in for the figure transforms.
class InsotitoareMutata : public SFigura
{
  public:
    explicit InsotitoareMutata(const SFigura *sursa) : SFigura(sursa, false) {}
    void Deplaseaza(int dx, int dy) override
    {
        // Recorded before the points move, so a test can check both how many moves were made and
        // by how much.
        mutari.emplace_back(dx, dy);
        for (SPunct *p : *listaPuncte) {
            p->x += dx;
            p->y += dy;
        }
        ConstruiesteSegmente(true);
    }
    // Moves as (dx, dy) pairs in call order; the type is reused, these are not positions.
    Puncte mutari;
};

TEST_F(Simplificare, TheCompanionIsBroughtToItsOffsetsFirst)
{
    auto f = FiguraCuRezervate({{1000, 2000}, {11000, 2000}, {11000, 12000}, {1000, 12000}});
    auto model = FiguraCuRezervate({{0, 0}, {10000, 0}, {10000, 10000}});
    // The raw pointer stays usable for reading mutari because f, which holds the companion,
    // outlives the checks.
    auto *insotitoare = new InsotitoareMutata(model.get());
    f->figuraInsotitoare = insotitoare;
    f->decalajeFiguraInsotitoare[0] = 30;
    f->decalajeFiguraInsotitoare[1] = 40;
    std::unique_ptr<SFigura> s(f->Simplificata(1.0, 0.2));
    // The figure's low corner is (1000, 2000) and the offsets are (30, 40), so a companion
    // starting at (0, 0) needs a single move of (1030, 2040). It is the source's own companion
    // that moves; the result then gets a copy of it in the new place.
    EXPECT_EQ(insotitoare->mutari, (Puncte{{1030, 2040}}));
    EXPECT_EQ(Coordonate(*s->figuraInsotitoare), Coordonate(*insotitoare));
    EXPECT_EQ(s->decalajeFiguraInsotitoare[0], 30);
    EXPECT_EQ(s->decalajeFiguraInsotitoare[1], 40);
}

TEST_F(Simplificare, LinksOfLeftOutPointsGoToTheNearerEnd)
{
    int a = 0, b = 0, c = 0;
    // (1000, 0) lies nearer to its chord's start, (1000, 10000) nearer to its chord's end.
    auto f = FiguraCuRezervate(
        {{0, 0}, {1000, 0}, {10000, 0}, {10000, 10000}, {1000, 10000}, {0, 10000}});
    // The addresses of the locals serve only as distinct values to compare; the test does not read
    // through them.
    f->GetPunct(1)->legaturi = new std::vector<void *>{&a, &b};
    f->GetPunct(4)->legaturi = new std::vector<void *>{&c};
    f->GetPunct(5)->legaturi = new std::vector<void *>{&b};
    std::unique_ptr<SFigura> s(f->Simplificata(1.0, 0.2));
    ASSERT_EQ(Coordonate(*s), (Puncte{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}));
    ASSERT_NE(s->GetPunct(0)->legaturi, nullptr);
    // Point 0 had no links of its own, so a list has to be created for it, and both links arrive
    // in their order.
    EXPECT_EQ(*s->GetPunct(0)->legaturi, (std::vector<void *>{&a, &b}));
    EXPECT_EQ(s->GetPunct(1)->legaturi, nullptr);
    EXPECT_EQ(s->GetPunct(2)->legaturi, nullptr);
    ASSERT_NE(s->GetPunct(3)->legaturi, nullptr);
    // The kept point's own link comes first and the one taken over is appended. Kept points that
    // receive nothing still have a null list, as the two checks before show.
    EXPECT_EQ(*s->GetPunct(3)->legaturi, (std::vector<void *>{&b, &c}));
}

TEST_F(Simplificare, ProgressEveryTenStarts)
{
    // 25 steps of 0.2513 radians make 6.2825, just under a full turn, so the circle closes without
    // repeating a point. Skipping one point puts it about 3140 off the chord, well over the
    // tolerances.
    Puncte cerc;
    for (int i = 0; i < 25; i++) {
        cerc.emplace_back(static_cast<int>(100000 * std::cos(i * 0.2513)),
                          static_cast<int>(100000 * std::sin(i * 0.2513)));
    }
    auto f = FiguraCuRezervate(cerc);
    int apeluri = 0;
    SFigura::OnProgressSimplificare = [&apeluri] { apeluri++; };
    delete f->Simplificata(1.0, 0.2);
    // 25 starts give three calls, as a call at starts 0, 10 and 20 would; a call after each full
    // ten would give only two. The restricted search adds three more.
    EXPECT_EQ(apeluri, 3);
    delete f->SimplificataCretina(1.0, 0.2);
    EXPECT_EQ(apeluri, 6);
}

TEST_F(Simplificare, ChordsThatRemoveNothingAreLogged)
{
    // Every chord of a small triangle would leave two points.
    auto f = FiguraCuRezervate({{0, 0}, {1000, 0}, {0, 1000}});
    // The corners are at most 1000 from the opposite side, so with a tolerance of 1.0 every chord
    // is allowed, yet taking one would leave fewer than three points.
    std::unique_ptr<SFigura> s(f->Simplificata(1.0, 1.0));
    EXPECT_EQ(s->GetNrPuncte(), 3);
    // A figure with no chord at all says nothing.
    s.reset(FiguraCuRezervate({{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}})
                ->Simplificata(1.0, 0.2));
    const std::string jurnal = GET_FILENAME_ERRORS();
    // With no log file name there is nothing to read, and only the point count is checked.
    if (!jurnal.empty()) {
        std::ifstream in(folder + jurnal);
        std::stringstream text;
        text << in.rdbuf();
        const std::string linie = "Simplificata(): are sc si nu sunt eliminate puncte!";
        const std::string t = text.str();
        EXPECT_NE(t.find(linie), std::string::npos);
        // The first and the last occurrence coincide, so the line was written once: by the
        // triangle and not by the square.
        EXPECT_EQ(t.find(linie), t.rfind(linie));
    }
}

// ---- Property checks ----

// Whether s may leave the chord q -> r, exactly: |t| / |qr| <= tolerance, the tolerances given in
// half thousandths so that no distance equals one.
bool InTolerantaExact(std::pair<int, int> q, std::pair<int, int> s, std::pair<int, int> r,
                      int64_t concavJumatati, int64_t convexJumatati)
{
    using i128 = __int128;
    // The cross product is twice the signed area of q, s, r. It is positive when s is on the
    // convex side: for (0, 0), (5000, -500), (10000, 0) it is 5000000, and divided by the length
    // 10000 that gives the distance 500.
    const i128 t = i128(q.first - s.first) * (s.second - r.second) -
                   i128(q.second - s.second) * (s.first - r.first);
    // The squared length avoids a square root. 128 bits are needed further down: a tolerance of
    // 200001 squared times a squared length of 3.2e9 is about 1.3e20, beyond 64 bits.
    const i128 l2 = i128(q.first - r.first) * (q.first - r.first) +
                    i128(q.second - r.second) * (q.second - r.second);
    const i128 tol = t > 0 ? convexJumatati : concavJumatati;
    // Here t is 0 as well, so the concave tolerance applies. Only the horizontal distance counts:
    // a point straight above the repeated one passes however far away it is.
    if (l2 == 0) {
        // A chord between a point and its repetition: the distance to the vertical line there.
        const i128 dx = s.first - q.first;
        return 4 * dx * dx <= tol * tol;
    }
    // Both sides of |t| / length <= tol / 2, squared and multiplied out. In the example above 4 *
    // t * t is 1e14: a tolerance of 2001 gives about 4e14 and allows it, 401 gives about 1.6e13
    // and refuses it.
    return 4 * t * t <= tol * tol * l2;
}

// The most points any set of chords leaves out while keeping the anchor and at least three
// different places, over every subset.
int CelMaiMultExhaustiv(const Puncte &p, const std::set<int> &rezervate, int64_t concav,
                        int64_t convex)
{
    // Works in three steps: find every allowed chord, choose the anchor, then try each subset of
    // points to keep. The cost doubles with each point, so callers stay at 12 points or fewer.
    const int n = static_cast<int>(p.size());
    std::vector<std::vector<bool>> coarda(n, std::vector<bool>(n, false));
    std::vector<bool> acoperit(n, false);
    for (int i = 0; i < n; i++) {
        // Chords are directed and may wrap past the end. A step of 1 leaves nothing out and is not
        // recorded; a step of n would return to the start.
        for (int pas = 2; pas < n; pas++) {
            const int j = (i + pas) % n;
            bool bun = true;
            for (int k = 1; k < pas && bun; k++) {
                const int s = (i + k) % n;
                bun = rezervate.count(s) == 0 && InTolerantaExact(p[i], p[s], p[j], concav, convex);
            }
            coarda[i][j] = bun;
            // Marks points that at least one allowed chord leaves out; an unmarked point belongs
            // to every valid choice.
            for (int k = 1; k < pas && bun; k++) {
                acoperit[(i + k) % n] = true;
            }
        }
    }
    // The first point no chord leaves out, or position 0 when all can be left out. In the first
    // case the anchor excludes no valid choice; in the second it fixes which point must stay, as
    // with the small square in the examples, whose result keeps (0, 0).
    const int ancora = static_cast<int>(
        std::find(acoperit.begin(), acoperit.end(), false) == acoperit.end()
            ? 0
            : std::find(acoperit.begin(), acoperit.end(), false) - acoperit.begin());
    int cel_mai_mult = 0;
    for (int masca = 0; masca < (1 << n); masca++) {
        if ((masca & (1 << ancora)) == 0) {
            continue;
        }
        std::vector<int> pastrate;
        for (int i = 0; i < n; i++) {
            if (masca & (1 << i)) {
                pastrate.push_back(i);
            }
        }
        std::set<std::pair<int, int>> locuri;
        for (const int i : pastrate) {
            locuri.insert(p[static_cast<size_t>(i)]);
        }
        // Counts places, not points, so a point and its repetition count once.
        if (locuri.size() < 3) {
            continue;
        }
        bool bun = true;
        for (size_t k = 0; k < pastrate.size() && bun; k++) {
            // The modulus pairs the last kept point with the first, closing the outline.
            const int a = pastrate[k], b = pastrate[(k + 1) % pastrate.size()];
            // Neighbours in the source need no chord, and coarda is false for them, so they are
            // accepted separately.
            bun = (a + 1) % n == b || coarda[a][b];
        }
        if (bun) {
            cel_mai_mult = std::max(cel_mai_mult, n - static_cast<int>(pastrate.size()));
        }
    }
    return cel_mai_mult;
}


// A small figure with a point written twice in a row, simplified with tolerances that let
// chords skip almost anything: what stays is still a figure, with at least three different
// points, never a point and its repetition and one more; and as few as any choice of chords
// that keeps three different points.
TEST_F(Simplificare, KeepsThreeDifferentPointsWhenAPointRepeats)
{
    std::mt19937_64 rng(71131);
    std::uniform_int_distribution<int> coord(-20000, 20000);
    for (int caz = 0; caz < 400; caz++) {
        const int n = std::uniform_int_distribution<int>(3, 6)(rng);
        Puncte p;
        for (int i = 0; i < n; i++) {
            p.emplace_back(coord(rng), coord(rng));
        }
        const size_t dublat = rng() % p.size();
        // Inserting a copy of one of the vector's own elements is allowed by the standard library,
        // even when it reallocates. The copy lands next to the original.
        p.insert(p.begin() + static_cast<std::ptrdiff_t>(dublat), p[dublat]);
        std::set<std::pair<int, int>> diferite(p.begin(), p.end());
        // With fewer than three different places in the source, no result could meet the rule, so
        // the case is skipped.
        if (diferite.size() < 3) {
            continue;
        }
        // Each pair is one tolerance written twice, in units for the simplifier and in half
        // thousandths for the exact check: 5.0005 units are 5000.5 thousandths, or 10001 halves.
        static const std::pair<double, int64_t> tolerante[] = {
            {1.0005, 2001}, {5.0005, 10001}, {30.0005, 60001}, {100.0005, 200001}};
        const auto concav = tolerante[rng() % 4], convex = tolerante[rng() % 4];
        auto f = FiguraCuRezervate(p);
        std::unique_ptr<SFigura> s(f->Simplificata(concav.first, convex.first));
        ASSERT_NE(s, nullptr);
        std::set<std::pair<int, int>> pastrate;
        for (int i = 0; i < s->GetNrPuncte(); i++) {
            pastrate.emplace(s->GetPunct(i)->x, s->GetPunct(i)->y);
        }
        EXPECT_GE(pastrate.size(), 3u) << "case " << caz << " tolerances " << concav.first << " "
                                       << convex.first << " kept " << s->GetNrPuncte() << " of " << p.size();
        EXPECT_EQ(s->GetNrPuncte(),
                  static_cast<int>(p.size()) - CelMaiMultExhaustiv(p, {}, concav.second, convex.second))
            << "case " << caz;
    }
}

TEST_F(Simplificare, RemovesAsManyAsAnExhaustiveSearch)
{
    const unsigned seed = 7113;
    std::mt19937_64 rng(seed);
    int cuEliminari = 0;
    for (int caz = 0; caz < 300; caz++) {
        // A few corners with the edges between them cut into nearly straight runs.
        const int colturi = std::uniform_int_distribution<int>(3, 5)(rng);
        // At most 12 points, so the exhaustive search has at most 4096 subsets to try.
        const int n = std::uniform_int_distribution<int>(colturi, 12)(rng);
        std::uniform_int_distribution<int> coord(-20000, 20000), zgomot(-1500, 1500);
        Puncte varfuri;
        for (int i = 0; i < colturi; i++) {
            varfuri.emplace_back(coord(rng), coord(rng));
        }
        // How many extra points each edge receives; the n - colturi points are dealt out at
        // random, so an edge may get none.
        std::vector<int> pePortiune(colturi, 0);
        for (int k = colturi; k < n; k++) {
            pePortiune[std::uniform_int_distribution<int>(0, colturi - 1)(rng)]++;
        }
        Puncte p;
        for (int i = 0; i < colturi; i++) {
            const auto a = varfuri[i], b = varfuri[(i + 1) % colturi];
            // The m extra points split the edge into m + 1 equal parts before noise: from x = 0 to
            // 8000 with m = 3 they fall at 2000, 4000 and 6000. Noise up to 1500 is on the scale
            // of the tolerances, so some chords hold and others fail.
            const int m = pePortiune[i];
            p.push_back(a);
            for (int k = 1; k <= m; k++) {
                p.emplace_back(a.first + (b.first - a.first) * k / (m + 1) + zgomot(rng),
                               a.second + (b.second - a.second) * k / (m + 1) + zgomot(rng));
            }
        }
        std::set<int> rezervate;
        for (int i = 0; i < n; i++) {
            if (rng() % 8 == 0) {
                rezervate.insert(i);
            }
        }
        static const std::pair<double, int64_t> tolerante[] = {
            {1.0005, 2001}, {0.2005, 401}, {0.6005, 1201}, {1.5005, 3001}};
        const auto concav = tolerante[rng() % 4], convex = tolerante[rng() % 4];
        auto f = FiguraCuRezervate(p, rezervate);
        std::unique_ptr<SFigura> s(f->Simplificata(concav.first, convex.first));
        ASSERT_NE(s, nullptr);
        const int eliminate = CelMaiMultExhaustiv(p, rezervate, concav.second, convex.second);
        const int asteptat = n - eliminate;
        ASSERT_EQ(s->GetNrPuncte(), asteptat)
            << "seed " << seed << " case " << caz << " n " << n << " tolerances " << concav.first
            << " " << convex.first;
        cuEliminari += asteptat < n;
    }
    // Guards against a vacuous pass: if hardly any case removed a point, agreement with the
    // exhaustive search would show little.
    EXPECT_GT(cuEliminari, 100);
}

// A garment-like outline: a smooth star-shaped curve of 100 to 400 points in the library's
// orientation, some of it cut straight, with a few reserved points.
Puncte ConturCroiala(std::mt19937_64 &rng, std::set<int> &rezervate)
{
    const double pi = 3.14159265358979323846;
    const int n = std::uniform_int_distribution<int>(100, 400)(rng);
    std::uniform_real_distribution<double> u(0, 1);
    const double raza = 300000 * (0.5 + u(rng));
    double a[4], faza[4];
    for (int k = 0; k < 4; k++) {
        // The four amplitudes add up to at most 0.12 * (1 + 1/2 + 1/3 + 1/4) = 0.25, so the radius
        // stays between 0.75 and 1.25 of raza and never reaches zero.
        a[k] = 0.12 * u(rng) / (k + 1);
        faza[k] = 2 * pi * u(rng);
    }
    auto r = [&](double t) {
        double v = 1;
        for (int k = 0; k < 4; k++) {
            v += a[k] * std::cos((k + 2) * t + faza[k]);
        }
        return raza * v;
    };
    std::vector<double> unghiuri;
    for (int i = 0; i < n; i++) {
        // The random part is below one step, so the angles strictly increase and the points run
        // counter-clockwise.
        unghiuri.push_back(2 * pi * (i + 0.8 * u(rng)) / n);
    }
    // Straight cuts between two points less than half a turn apart.
    std::vector<std::pair<double, double>> drepte;
    const int taieturi = std::uniform_int_distribution<int>(0, 3)(rng);
    for (int k = 0; k < taieturi; k++) {
        const double start = 2 * pi * u(rng);
        drepte.emplace_back(start, start + pi * 0.4 * u(rng));
    }
    std::uniform_int_distribution<int> zgomot(-3, 3);
    Puncte p;
    for (double t : unghiuri) {
        double x = r(t) * std::cos(t), y = r(t) * std::sin(t);
        for (const auto &[s, e] : drepte) {
            // A cut may end past a full turn. With s = 6.0 and e = 7.0, an angle of 0.3 becomes
            // about 6.58 and is found inside the cut.
            const double tt = t < s ? t + 2 * pi : t;
            if (tt > s && tt < e) {
                const double xs = r(s) * std::cos(s), ys = r(s) * std::sin(s);
                const double xe = r(e) * std::cos(e), ye = r(e) * std::sin(e);
                // Where the ray at angle t meets the straight line from s to e.
                const double dx = xe - xs, dy = ye - ys;
                // Solves for the distance k along the ray at which the cross product with the
                // chord direction vanishes. For ends (100, 0) and (0, 100) and a ray at 45
                // degrees, k is 10000 / 141.4, about 70.7.
                const double k = (xs * dy - ys * dx) / (std::cos(t) * dy - std::sin(t) * dx);
                x = k * std::cos(t);
                y = k * std::sin(t);
            }
        }
        // Truncation and noise of up to 3 keep the cuts only nearly straight, with deviations far
        // below the smallest tolerance of 200 thousandths.
        p.emplace_back(static_cast<int>(x) + zgomot(rng), static_cast<int>(y) + zgomot(rng));
    }
    for (int i = 0; i < n; i++) {
        if (rng() % 50 == 0) {
            rezervate.insert(i);
        }
    }
    return p;
}

TEST_F(Simplificare, StaysWithinToleranceOnGarmentOutlines)
{
    const unsigned seed = 71130;
    std::mt19937_64 rng(seed);
    static const std::pair<double, double> tolerante[] = {
        {1.0, 0.2}, {1.0, 0.6}, {3.0, 0.5}, {10.0, 2.0}};
    for (int caz = 0; caz < 40; caz++) {
        std::set<int> rezervate;
        const Puncte p = ConturCroiala(rng, rezervate);
        const auto [concav, convex] = tolerante[caz % 4];
        auto f = FiguraCuRezervate(p, rezervate);
        std::unique_ptr<SFigura> s(f->Simplificata(concav, convex));
        ASSERT_NE(s, nullptr);
        const Puncte r = Coordonate(*s);
        const int n = static_cast<int>(p.size()), m = static_cast<int>(r.size());
        ASSERT_LT(m, n) << "seed " << seed << " case " << caz;
        // An ordered subset: the kept source positions, in one lap.
        std::vector<int> pozitii;
        // The result may start anywhere in the source, so its first point is located by value.
        int poz = static_cast<int>(std::find(p.begin(), p.end(), r[0]) - p.begin());
        ASSERT_LT(poz, n);
        int pasi = 0;
        for (int k = 0; k < m; k++) {
            // pasi is not reset between points, so the whole result must be matched within one
            // lap; a point out of order would use up the n steps and fail the assertion below.
            while (p[static_cast<size_t>(poz)] != r[static_cast<size_t>(k)] && pasi < n) {
                poz = (poz + 1) % n;
                pasi++;
            }
            ASSERT_LT(pasi, n) << "seed " << seed << " case " << caz << " point " << k;
            pozitii.push_back(poz);
        }
        for (int i : rezervate) {
            EXPECT_NE(std::find(pozitii.begin(), pozitii.end(), i), pozitii.end())
                << "seed " << seed << " case " << caz << " reserved " << i;
        }
        for (int k = 0; k < m; k++) {
            const int a = pozitii[static_cast<size_t>(k)];
            const int b = pozitii[static_cast<size_t>((k + 1) % m)];
            // Visits the source points left out between two consecutive kept ones, wrapping at the
            // end; for neighbours the loop does not run.
            for (int s2 = (a + 1) % n; s2 != b; s2 = (s2 + 1) % n) {
                const auto q = p[static_cast<size_t>(a)], x = p[static_cast<size_t>(s2)],
                           e = p[static_cast<size_t>(b)];
                const long double t = (long double)(q.first - x.first) * (x.second - e.second) -
                                      (long double)(q.second - x.second) * (x.first - e.first);
                const long double l = std::hypot((long double)(q.first - e.first),
                                                 (long double)(q.second - e.second));
                const double tol = t > 0 ? convex : concav;
                // The factor 1000 turns units into thousandths, and the tiny relative margin
                // absorbs rounding for points exactly at the limit.
                EXPECT_LE(std::fabs(t) / l, tol * 1000 * (1 + 1e-12))
                    << "seed " << seed << " case " << caz << " point " << s2;
            }
        }
        // A check on the outline as a whole: the area between source and result may not exceed a
        // strip as long as the perimeter and as wide as the larger tolerance.
        const double perimetru = reference::Perimetru(Inel(p));
        EXPECT_LE(reference::AriaDiferentaSimetrica(Inel(p), Inel(r)),
                  perimetru * std::max(concav, convex) * 1000)
            << "seed " << seed << " case " << caz;
    }
}

} // namespace
