/*
 * Checks that the plain and the fast intersection search can run at the same time on shared
 * figures. Two stars are first searched on one thread at 40 offsets, which gives a reference list
 * per search. Then thread 0 repeats the plain search and thread 1 the fast one, five rounds each,
 * and every result must equal the reference for its offset.
 */
#include "SFigura.h"
#include "SFiguraIntersectii.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <tuple>

namespace
{

// Even vertices lie at raza and odd ones at a third of it, so n must be even for the spikes to
// alternate across the closing edge.
std::unique_ptr<SFigura> Stea(int n, int raza, int faza)
{
    auto f = std::make_unique<SFigura>();
    for (int i = 0; i < n; i++) {
        const double u = 2 * 3.14159265358979323846 * (i + 0.37 * faza) / n;
        const int r = i % 2 == 0 ? raza : raza / 3;
        f->listaPuncte->Add(
            new SPunct(static_cast<int>(r * std::cos(u)), static_cast<int>(r * std::sin(u))));
    }
    f->ConstruiesteSegmente(true);
    return f;
}

using Inregistrari = std::vector<std::tuple<int, int, int, int, int64_t, int64_t, bool, bool>>;

Inregistrari Cauta(bool rapid, const SFigura *a, const SFigura *b, int pas)
{
    TLista<SIntersectieFiguri> lista;
    (rapid ? CautaIntersectiiRapid : CautaIntersectii)(a, b, pas * 997, pas * 331, 0, 0, &lista);
    Inregistrari r;
    for (const SIntersectieFiguri *s : lista) {
        // The fields are copied out before the record is freed, so results compare by value and in
        // the order found.
        r.emplace_back(s->x, s->y, s->indicePrima, s->indiceADoua, s->distantaPrima,
                       s->distantaADoua, s->intraPrima, s->intraADoua);
        delete s;
    }
    return r;
}

// The searches keep nothing outside their own calls: two threads searching the same two figures
// at once find what one thread alone finds.
TEST(IntersectiiThreads, TwoSearchesAtOnceOverTheSameFigures)
{
    auto a = Stea(60, 300000, 1);
    auto b = Stea(44, 250000, 2);
    const int pasi = 40;
    std::vector<Inregistrari> singur[2];
    size_t cruci = 0;
    for (int rapid = 0; rapid < 2; rapid++) {
        for (int pas = 0; pas < pasi; pas++) {
            singur[rapid].push_back(Cauta(rapid != 0, a.get(), b.get(), pas));
            cruci += singur[rapid].back().size();
        }
    }
    ASSERT_GT(cruci, 1000u);
    std::vector<Inregistrari> gasite[2];
    std::thread fire[2];
    for (int t = 0; t < 2; t++) {
        // t is captured by value because the loop changes it while threads run; each thread
        // appends only to its own gasite[t], so no lock is needed.
        fire[t] = std::thread([&, t] {
            for (int runda = 0; runda < 5; runda++) {
                for (int pas = 0; pas < pasi; pas++) {
                    gasite[t].push_back(Cauta(t != 0, a.get(), b.get(), pas));
                }
            }
        });
    }
    for (std::thread &f : fire) {
        f.join();
    }
    for (int t = 0; t < 2; t++) {
        ASSERT_EQ(gasite[t].size(), static_cast<size_t>(5 * pasi));
        for (size_t k = 0; k < gasite[t].size(); k++) {
            // Search 83 is offset 3 of the third round, as 83 % 40 = 3.
            ASSERT_EQ(gasite[t][k], singur[t][k % pasi]) << "thread " << t << " search " << k;
        }
    }
}

} // namespace
