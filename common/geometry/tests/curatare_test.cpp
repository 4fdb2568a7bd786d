#include "SFigura.h"
#include "components.h"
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

// The angle at vertex i between its neighbours, pi when straight.
double Unghi(const Puncte &p, size_t i)
{
    const size_t n = p.size();
    const Pct &a = p[(i + n - 1) % n], &v = p[i], &b = p[(i + 1) % n];
    const double u1 = std::atan2(double(a.second) - v.second, double(a.first) - v.first);
    const double u2 = std::atan2(double(b.second) - v.second, double(b.first) - v.first);
    double d = std::fabs(u1 - u2);
    return d > Pi ? 2 * Pi - d : d;
}

double Lungime(const Pct &a, const Pct &b)
{
    return std::hypot(double(a.first) - b.first, double(a.second) - b.second);
}

// Seeded simple outlines without straight vertices, each with its list of long edges.
template <class F> void PeContureAleatoare(unsigned seed, int cazuri, F &&verifica)
{
    std::mt19937_64 rng(seed);
    int verificate = 0;
    for (int caz = 0; caz < cazuri; caz++) {
        const Puncte p = ContureAleator(rng);
        bool bun = BineSeparat(p);
        for (size_t i = 0; i < p.size() && bun; i++) {
            bun = std::fabs(Unghi(p, i) - Pi) > 1e-3 && Lungime(p[i], p[(i + 1) % p.size()]) > 1000;
        }
        if (bun) {
            verificate++;
            verifica(p, rng, "seed " + std::to_string(seed) + " case " + std::to_string(caz));
        }
    }
    EXPECT_GT(verificate, cazuri / 4);
}

TEST(Curatare, InsertedCollinearPointsAndSpikesGoBackToTheOriginal)
{
    PeContureAleatoare(
        7107, 300, [](const Puncte &p, std::mt19937_64 &rng, const std::string &caz) {
            std::uniform_real_distribution<double> unu(0, 1);
            Puncte coliniar, spini;
            for (size_t i = 0; i < p.size(); i++) {
                const Pct &a = p[i], &b = p[(i + 1) % p.size()];
                coliniar.push_back(a);
                spini.push_back(a);
                // Points on the edge, rounded: within a hundredth of a degree on a long edge.
                if (Lungime(a, b) > 1e5) {
                    // Apart from each other and from the ends, so that rounding bends them less.
                    const double primul = 0.2 + 0.25 * unu(rng), alDoilea = 0.55 + 0.25 * unu(rng);
                    const int cate = static_cast<int>(rng() % 3);
                    for (double t : {primul, alDoilea}) {
                        if ((t == primul && cate == 0) || (t == alDoilea && cate < 2)) {
                            continue;
                        }
                        coliniar.emplace_back(static_cast<int>(std::lround(
                                                  a.first + t * (double(b.first) - a.first))),
                                              static_cast<int>(std::lround(
                                                  a.second + t * (double(b.second) - a.second))));
                    }
                }
                if (rng() % 3 == 0) {
                    spini.emplace_back(a.first + static_cast<int>(rng() % 20001) - 10000,
                                       a.second + static_cast<int>(rng() % 20001) - 10000);
                    spini.push_back(a);
                }
            }
            // A run is searched from the first point again after every removal: the order stays.
            auto f = Figura(coliniar);
            EXPECT_FALSE(f->EliminaPuncteColiniareUnghi());
            ASSERT_EQ(Coordonate(*f), p) << caz;
            auto g = Figura(spini);
            g->VerificaPuncteNeconsecutiveSuprapuse();
            ASSERT_EQ(Coordonate(*g), p) << caz;
            auto h = Figura(spini);
            h->VerificaPuncteNeconsecutiveSuprapuse1();
            ASSERT_EQ(Coordonate(*h), p) << caz;
        });
}

TEST(Curatare, ClustersAroundVerticesMergeIntoTheOutline)
{
    PeContureAleatoare(
        17107, 300, [](const Puncte &p, std::mt19937_64 &rng, const std::string &caz) {
            // Up to two points on each edge at a vertex, within 45 of it: the cluster runs along
            // the outline.
            Puncte cu;
            const size_t n = p.size();
            for (size_t i = 0; i < n; i++) {
                const Pct &anterior = p[(i + n - 1) % n], &v = p[i], &urmator = p[(i + 1) % n];
                const bool grup = rng() % 2 == 0;
                auto spre = [&v](const Pct &c, double d) {
                    const double l = Lungime(v, c);
                    return Pct{static_cast<int>(v.first + (c.first - double(v.first)) * d / l),
                               static_cast<int>(v.second + (c.second - double(v.second)) * d / l)};
                };
                if (grup) {
                    cu.push_back(spre(anterior, 45));
                    cu.push_back(spre(anterior, 20));
                }
                cu.push_back(v);
                if (grup) {
                    cu.push_back(spre(urmator, 25));
                }
            }
            auto f = Figura(cu);
            EXPECT_FALSE(f->EliminaPuncteApropiate());
            const Puncte r = Coordonate(*f);
            for (size_t i = 0; i < r.size(); i++) {
                const bool aproape = Lungime(r[i], r[(i + r.size() - 1) % r.size()]) <= 100 &&
                                     Lungime(r[i], r[(i + 1) % r.size()]) <= 100;
                ASSERT_FALSE(aproape) << caz << " point " << i;
                double celMaiAproape = INFINITY;
                for (const Pct &q : p) {
                    celMaiAproape = std::min(celMaiAproape, Lungime(r[i], q));
                }
                ASSERT_LE(celMaiAproape, 100) << caz << " point " << i;
            }
            // Each point lies within two units of the outline (the cluster's points and the merged
            // midpoints are truncated), which bounds the area's change by twice the perimeter; the
            // corners cut inside a cluster add at most 45 x 45 each.
            const double aria = reference::Aria(Inel(p));
            ASSERT_NEAR(reference::Aria(Inel(r)), aria,
                        reference::Perimetru(Inel(p)) * 3 + 2025.0 * p.size())
                << caz;
        });
}

TEST(Curatare, Examples)
{
    struct Caz {
        const char *nume;
        std::function<void(SFigura &)> operatie;
        Puncte intrare;
        Puncte asteptat;
    };
    const Caz cazuri[] = {
        {"middle of each side",
         [](SFigura &f) { f.EliminaPuncteColiniareUnghi(); },
         {{0, 0}, {500, 0}, {1000, 0}, {1000, 500}, {1000, 1000}, {500, 1000}, {0, 1000}, {0, 500}},
         {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}},
        // 1 off a 1000 edge is 0.23 degrees; 1 off a 1000000 edge, a thousandth of that.
        {"bent by more or less than a hundredth of a degree",
         [](SFigura &f) { f.EliminaPuncteColiniareUnghi(); },
         {{0, 0},
          {500, 1},
          {1000, 0},
          {1000000, 0},
          {1000000, 1000000},
          {500000, 1000001},
          {0, 1000000}},
         {{0, 0}, {500, 1}, {1000, 0}, {1000000, 0}, {1000000, 1000000}, {0, 1000000}}},
        // The ends of a cluster have far neighbours, so only its middle merges.
        {"three close points",
         [](SFigura &f) { f.EliminaPuncteApropiate(); },
         {{0, 0}, {10000, 0}, {10020, 20}, {10040, 0}, {20000, 0}, {20000, 10000}, {0, 10000}},
         {{0, 0}, {10000, 0}, {10030, 10}, {20000, 0}, {20000, 10000}, {0, 10000}}},
        {"close last point and first point",
         [](SFigura &f) { f.EliminaPuncteApropiate(); },
         {{0, 0}, {10000, 0}, {10000, 10000}, {40, 80}, {20, 40}},
         {{10000, 0}, {10000, 10000}, {40, 80}, {10, 20}}},
        {"stretch up to the last duplicate",
         [](SFigura &f) {
             // The canvas is accepted and not drawn on.
             components::TRecordingCanvas canvas;
             f.EliminaPuncteApropiate(&canvas);
         },
         {{0, 0}, {1000, 0}, {1500, 500}, {1000, 0}, {1200, 900}, {1000, 0}, {2000, 0}, {0, 2000}},
         {{0, 0}, {1000, 0}, {2000, 0}, {0, 2000}}},
        {"spike",
         [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse(); },
         {{0, 0}, {5000, 0}, {7000, 3000}, {5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}},
         {{0, 0}, {5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}},
        // The first check un-pinches such a loop before it looks for loops; the second takes it
        // away.
        {"inner loop",
         [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse1(); },
         {{0, 0}, {1000, 3000}, {3000, 1000}, {0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}},
         {{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}},
        // Two squares that touch at a corner: the two coincident points move 20.5 apart along
        // their bisectors, truncated.
        {"pinch",
         [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse(); },
         {{0, 0},
          {2000, 0},
          {2000, 2000},
          {4000, 2000},
          {4000, 4000},
          {2000, 4000},
          {2000, 2000},
          {0, 2000}},
         {{0, 0},
          {2000, 0},
          {2014, 1985},
          {4000, 2000},
          {4000, 4000},
          {2000, 4000},
          {1985, 2014},
          {0, 2000}}},
        // The same pinch split at the vertex with the smaller half angle (equal here: Q), by
        // 10 / cos(3 pi / 4) along each of its edges.
        {"split",
         [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse1(); },
         {{0, 0},
          {2000, 0},
          {2000, 2000},
          {4000, 2000},
          {4000, 4000},
          {2000, 4000},
          {2000, 2000},
          {0, 2000}},
         {{0, 0},
          {2000, 0},
          {2000, 2000},
          {4000, 2000},
          {4000, 4000},
          {2000, 4000},
          {2000, 2014},
          {1985, 2000},
          {0, 2000}}},
        // A vertex 10 below the opposite edge: the outline splits there and the larger part stays.
        {"neck",
         [](SFigura &f) { f.EliminaGatuiri(); },
         {{0, 0},
          {8000, 0},
          {10000, 4995},
          {12000, 0},
          {16000, 0},
          {16000, 8000},
          {12000, 8000},
          {12000, 5005},
          {8000, 5005},
          {8000, 10000},
          {0, 10000}},
         {{0, 0},
          {8000, 0},
          {10000, 4995},
          {10000, 5005},
          {8000, 5005},
          {8000, 10000},
          {0, 10000}}},
        // The same neck with the larger part on the other side.
        {"neck, other part",
         [](SFigura &f) { f.EliminaGatuiri(); },
         {{0, 0},
          {8000, 0},
          {10000, 4995},
          {12000, 0},
          {40000, 0},
          {40000, 8000},
          {12000, 8000},
          {12000, 5005},
          {8000, 5005},
          {8000, 10000},
          {0, 10000}},
         {{10000, 4995},
          {12000, 0},
          {40000, 0},
          {40000, 8000},
          {12000, 8000},
          {12000, 5005},
          {10000, 5005}}},
    };
    for (const Caz &c : cazuri) {
        auto f = Figura(c.intrare);
        c.operatie(*f);
        EXPECT_EQ(Coordonate(*f), c.asteptat) << c.nume;
    }

    // The second check takes reserved points of an inner loop away too.
    auto g = Figura(
        {{0, 0}, {1000, 3000}, {3000, 1000}, {0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    g->GetPunct(1)->Tip = SPunct::TipPunctRezervat;
    g->VerificaPuncteNeconsecutiveSuprapuse1();
    EXPECT_EQ(Coordonate(*g), (Puncte{{0, 0}, {10000, 0}, {10000, 10000}, {0, 10000}}));
}

TEST(Curatare, FreedPointsLeaveNoMarkBehind)
{
    auto f = Figura(
        {{0, 0}, {5000, 0}, {7000, 3000}, {5000, 0}, {10000, 0}, {10000, 10000}, {0, 10000}});
    f->listaPuncteMarcate = new TLista<SPunct>();
    f->listaPuncteMarcate->Add(f->GetPunct(2));
    f->listaPuncteMarcate->Add(f->GetPunct(4));
    f->valoriPuncteMarcate = {1, 2};
    f->VerificaPuncteNeconsecutiveSuprapuse();
    ASSERT_EQ(f->listaPuncteMarcate->Count(), 1);
    EXPECT_EQ(f->listaPuncteMarcate->Get(0), f->GetPunct(2));
    EXPECT_EQ(f->valoriPuncteMarcate, DOUBLEVECTOR{2});
}

TEST(Curatare, DegenerateInputEnds)
{
    const Puncte cazuri[] = {
        {{5, 5}, {5, 5}, {5, 5}, {5, 5}, {5, 5}},
        {{0, 0}, {5000, 0}, {10000, 0}, {5000, 0}, {0, 0}, {5000, 0}},
        {{0, 0}, {7000, 0}},
        {{0, 0}},
        {{0, 0}, {50, 0}, {50, 50}, {0, 50}, {25, 80}},
        {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
    };
    for (const Puncte &p : cazuri) {
        const std::function<void(SFigura &)> operatii[] = {
            [](SFigura &f) { f.EliminaPuncteColiniareUnghi(); },
            [](SFigura &f) { f.EliminaPuncteApropiate(); },
            [](SFigura &f) { f.EliminaPuncteApropiate(nullptr); },
            [](SFigura &f) { f.EliminaGatuiri(); },
            [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse(); },
            [](SFigura &f) { f.VerificaPuncteNeconsecutiveSuprapuse1(); },
        };
        for (const auto &operatie : operatii) {
            auto f = Figura(p);
            operatie(*f);
            EXPECT_LE(f->GetNrPuncte(), static_cast<int>(p.size()) + 2);
            f->ConstruiesteSegmente(true);
        }
    }
}

} // namespace
