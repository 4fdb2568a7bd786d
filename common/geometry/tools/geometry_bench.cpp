// geometry_bench: the cost of the geometry library's figure operations on garment-like outlines.
//
// Each benchmark runs one operation many times on one core and prints its mean time per call, as
// the thread's CPU time (what the operation costs on a core of its own, whatever else the machine
// runs) and as wall-clock time, and a check value (a sum over the results, so that the work cannot
// be left out and a change of results shows). A benchmark with a limit exits with 1 when its mean
// CPU time is above it.
//
//   geometry_bench [seed] [benchmark...]      all benchmarks when none is named
#include "SFigura.h"
#include "SFiguraIntersectii.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <pthread.h>
#include <random>
#include <string>
#include <time.h>
#include <vector>

namespace
{

const double Pi = 3.14159265358979323846;

// A closed, simple outline of n points around (cx, cy), about `marime` thousandths across: a
// star-shaped curve with a few broad lobes and shallow waves, as garment pieces have, each point a
// little off the curve.
std::unique_ptr<SFigura> ConturCroiala(std::mt19937_64 &rng, int n, double marime, int cx, int cy)
{
    std::uniform_real_distribution<double> unu(0, 1);
    const double f1 = 0.15 + 0.15 * unu(rng), f2 = 0.05 + 0.1 * unu(rng), f3 = 0.03 * unu(rng);
    const double d1 = 2 * Pi * unu(rng), d2 = 2 * Pi * unu(rng), d3 = 2 * Pi * unu(rng);
    const double aspect = 0.5 + 0.5 * unu(rng);
    auto f = std::make_unique<SFigura>();
    for (int i = 0; i < n; i++) {
        const double u = (i + 0.3 * unu(rng)) * 2 * Pi / n;
        const double r = marime * 0.5 *
                         (1 + f1 * std::sin(2 * u + d1) + f2 * std::sin(5 * u + d2) +
                          f3 * std::sin(13 * u + d3));
        f->listaPuncte->Add(new SPunct(cx + static_cast<int>(r * std::cos(u)),
                                       cy + static_cast<int>(aspect * r * std::sin(u))));
    }
    f->ConstruiesteSegmente(true);
    return f;
}

double TimpProcesor()
{
    clockid_t ceas;
    timespec t{};
    if (pthread_getcpuclockid(pthread_self(), &ceas) != 0 || clock_gettime(ceas, &t) != 0) {
        return 0;
    }
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Suma(const SFigura &f)
{
    double s = 0;
    for (const SPunct *p : *f.listaPuncte) {
        s += p->x * 1e-6 + p->y * 1e-9;
    }
    return s;
}

// Crossings of two garment outlines, the second placed half across the first.
double Cruci(std::mt19937_64 &rng, int repetari, bool rapid)
{
    auto f = ConturCroiala(rng, 1000, 1000000, 0, 0);
    auto g = ConturCroiala(rng, 1000, 1000000, 0, 0);
    double s = 0;
    for (int k = 0; k < repetari; k++) {
        TLista<SIntersectieFiguri> lista;
        (rapid ? CautaIntersectiiRapid : CautaIntersectii)(f.get(), g.get(), 100000, 50000, 0, 0,
                                                           &lista);
        s += static_cast<double>(lista.size());
        for (const SIntersectieFiguri *r : lista) {
            delete r;
        }
    }
    return s;
}

struct Benchmark {
    const char *nume;
    const char *descriere;
    // Microseconds per call above which the run fails; 0 for none.
    double limita;
    // Runs the operation `repetari` times; returns the check value.
    std::function<double(std::mt19937_64 &, int)> ruleaza;
    int repetari;
};

const Benchmark benchmarks[] = {
    {"rotate", "Roteste of a 500-point garment outline, repair included", 1000.0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 500, 600000, 0, 0);
         std::uniform_real_distribution<double> unghi(-Pi, Pi);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             f->Roteste(unghi(rng));
             s += Suma(*f);
         }
         return s + f->GetNrPuncte();
     },
     2000},
    {"repair", "VerificaAutoIntersectii of a 500-point garment outline that does not cross itself",
     0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 500, 600000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             f->VerificaAutoIntersectii();
             s += Suma(*f);
         }
         return s;
     },
     2000},
    {"repair-knotted", "VerificaAutoIntersectii of 100 random points in random order", 0,
     [](std::mt19937_64 &rng, int repetari) {
         std::uniform_int_distribution<int> c(-500000, 500000);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             SFigura f;
             for (int i = 0; i < 100; i++) {
                 f.listaPuncte->Add(new SPunct(c(rng), c(rng)));
             }
             f.ConstruiesteSegmente(true);
             f.VerificaAutoIntersectii();
             s += Suma(f) + f.GetNrPuncte();
         }
         return s;
     },
     200},
    {"mirror-move", "OglindesteX, then Deplaseaza, of a 500-point garment outline", 0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 500, 600000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             f->OglindesteX(k % 2 == 0 ? 1000 : -1000);
             f->Deplaseaza(k % 3 - 1, 1 - k % 3);
             s += Suma(*f);
         }
         return s;
     },
     2000},
    {"clean-up", "EliminaPuncteColiniareUnghi and EliminaPuncteApropiate of a 2000-point outline",
     0,
     [](std::mt19937_64 &rng, int repetari) {
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             auto f = ConturCroiala(rng, 2000, 400000, 0, 0);
             f->EliminaPuncteColiniareUnghi();
             f->EliminaPuncteApropiate();
             s += Suma(*f) + f->GetNrPuncte();
         }
         return s;
     },
     50},
    {"simplify-score", "Simplificata(100, 5), a score figure's tolerances, of a 1000-point outline",
     0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 1000, 1000000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             std::unique_ptr<SFigura> r(f->Simplificata(100.0, 5.0));
             s += Suma(*r) + r->GetNrPuncte();
         }
         return s;
     },
     20},
    {"simplify", "Simplificata(1, 0.2), the default tolerances, of a 1000-point outline", 0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 1000, 1000000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             std::unique_ptr<SFigura> r(f->Simplificata(1.0, 0.2));
             s += Suma(*r) + r->GetNrPuncte();
         }
         return s;
     },
     20},
    {"simplify-restr", "SimplificataCretina(1, 0.2) of a 1000-point outline", 0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 1000, 1000000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             std::unique_ptr<SFigura> r(f->SimplificataCretina(1.0, 0.2));
             s += Suma(*r) + r->GetNrPuncte();
         }
         return s;
     },
     50},
    {"score", "ConstruiesteFiguraScor of a 1000-point garment outline", 200000.0,
     [](std::mt19937_64 &rng, int repetari) {
         auto f = ConturCroiala(rng, 1000, 1000000, 0, 0);
         double s = 0;
         for (int k = 0; k < repetari; k++) {
             f->ConstruiesteFiguraScor(false);
             s += Suma(*f->figuraScor) + f->figuraScor->GetNrPuncte();
         }
         return s;
     },
     20},
    {"crossings", "CautaIntersectii of two 1000-point outlines placed over each other", 0,
     [](std::mt19937_64 &rng, int repetari) { return Cruci(rng, repetari, false); }, 200},
    {"crossings-fast", "CautaIntersectiiRapid of the same two outlines", 0,
     [](std::mt19937_64 &rng, int repetari) { return Cruci(rng, repetari, true); }, 200},
};

} // namespace

int main(int argc, char **argv)
{
    unsigned long seed = 67;
    std::vector<std::string> alese;
    for (int i = 1; i < argc; i++) {
        char *sfarsit = nullptr;
        const unsigned long v = std::strtoul(argv[i], &sfarsit, 10);
        if (sfarsit != argv[i] && *sfarsit == '\0') {
            seed = v;
        } else {
            alese.emplace_back(argv[i]);
        }
    }
    int rezultat = 0;
    for (const Benchmark &b : benchmarks) {
        if (!alese.empty() && std::find(alese.begin(), alese.end(), b.nume) == alese.end()) {
            continue;
        }
        std::mt19937_64 rng(seed);
        const auto start = std::chrono::steady_clock::now();
        const double startProcesor = TimpProcesor();
        const double control = b.ruleaza(rng, b.repetari);
        const double procesor = TimpProcesor() - startProcesor;
        const double secunde =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double medie = procesor * 1e6 / b.repetari;
        const bool peste = b.limita > 0 && medie > b.limita;
        std::printf("%-15s %9.1f us CPU, %9.1f us wall per call  check %.6f  (%s)%s\n", b.nume,
                    medie, secunde * 1e6 / b.repetari, control, b.descriere,
                    peste ? "  ABOVE THE LIMIT" : "");
        if (peste) {
            std::printf("%-15s limit %.0f us\n", b.nume, b.limita);
            rezultat = 1;
        }
    }
    return rezultat;
}
