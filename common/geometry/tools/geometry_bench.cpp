// geometry_bench: seconds of the figure operations that the nesting of a piece leans on, on
// seeded garment-like outlines of 1,000 points (a smooth star-shaped curve, part of it cut
// straight, about 1 m across).
//
// Prints the best of five runs of each: the simplification with the coarse tolerances of a score
// figure (100 and 5 units), with the defaults (1 and 0.2), the restricted simplification, and a
// crossing search of two such outlines placed over each other (both searches).
//
//   geometry_bench [seed]
#include "SFigura.h"
#include "SFiguraIntersectii.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>

namespace
{

const double Pi = 3.14159265358979323846;

std::unique_ptr<SFigura> Croiala(std::mt19937_64 &rng, int n)
{
    std::uniform_real_distribution<double> u(0, 1);
    const double raza = 500000;
    double a[4], faza[4];
    for (int k = 0; k < 4; k++) {
        a[k] = 0.15 * u(rng) / (k + 1);
        faza[k] = 2 * Pi * u(rng);
    }
    auto r = [&](double t) {
        double v = 1;
        for (int k = 0; k < 4; k++) {
            v += a[k] * std::cos((k + 2) * t + faza[k]);
        }
        return raza * v;
    };
    const double s = 2 * Pi * u(rng), e = s + 0.8;
    auto f = std::make_unique<SFigura>();
    for (int i = 0; i < n; i++) {
        const double t = 2 * Pi * (i + 0.8 * u(rng)) / n;
        double x = r(t) * std::cos(t), y = r(t) * std::sin(t);
        const double tt = t < s ? t + 2 * Pi : t;
        if (tt > s && tt < e) {
            const double xs = r(s) * std::cos(s), ys = r(s) * std::sin(s);
            const double xe = r(e) * std::cos(e), ye = r(e) * std::sin(e);
            const double k = (xs * (ye - ys) - ys * (xe - xs)) /
                             (std::cos(t) * (ye - ys) - std::sin(t) * (xe - xs));
            x = k * std::cos(t);
            y = k * std::sin(t);
        }
        f->listaPuncte->Add(new SPunct(static_cast<int>(x), static_cast<int>(y)));
    }
    f->ConstruiesteSegmente(true);
    return f;
}

double CelMaiBun(const std::function<void()> &lucru)
{
    double best = 1e9;
    for (int k = 0; k < 5; k++) {
        const auto t0 = std::chrono::steady_clock::now();
        lucru();
        best = std::min(
            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1;
    std::mt19937_64 rng(seed);
    auto f = Croiala(rng, 1000);
    auto g = Croiala(rng, 1000);
    int puncte = 0;
    const double scor = CelMaiBun([&] {
        std::unique_ptr<SFigura> s(f->Simplificata(100.0, 5.0));
        puncte = s->GetNrPuncte();
    });
    std::printf("simplification (100, 5) of 1000 points: %.4f s, %d points left\n", scor, puncte);
    const double implicit = CelMaiBun([&] {
        std::unique_ptr<SFigura> s(f->Simplificata(1.0, 0.2));
        puncte = s->GetNrPuncte();
    });
    std::printf("simplification (1, 0.2) of 1000 points: %.4f s, %d points left\n", implicit,
                puncte);
    const double restransa = CelMaiBun([&] {
        std::unique_ptr<SFigura> s(f->SimplificataCretina(1.0, 0.2));
        puncte = s->GetNrPuncte();
    });
    std::printf("restricted simplification (1, 0.2):     %.4f s, %d points left\n", restransa,
                puncte);
    for (int rapid = 0; rapid < 2; rapid++) {
        size_t cruci = 0;
        const double cautare = CelMaiBun([&] {
            TLista<SIntersectieFiguri> lista;
            (rapid ? CautaIntersectiiRapid : CautaIntersectii)(f.get(), g.get(), 100000, 50000, 0,
                                                               0, &lista);
            cruci = lista.size();
            for (const SIntersectieFiguri *r : lista) {
                delete r;
            }
        });
        std::printf("%s crossing search, 1000 x 1000 edges:  %.4f s, %zu crossings\n",
                    rapid ? "fast " : "exact", cautare, cruci);
    }
    return 0;
}
