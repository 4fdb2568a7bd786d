// The figure tests' shared helpers: figures from coordinate lists and back, and seeded simple
// outlines. Each test file gets its own copy (anonymous namespace).
#ifndef GEOMETRY_FIGURI_TEST_UTIL_H
#define GEOMETRY_FIGURI_TEST_UTIL_H

#include "SFigura.h"
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace
{

const double Pi = 3.14159265358979323846;

using Puncte = std::vector<std::pair<int, int>>;

std::unique_ptr<SFigura> Figura(const Puncte &puncte)
{
    auto f = std::make_unique<SFigura>();
    for (const auto &p : puncte) {
        f->listaPuncte->Add(new SPunct(p.first, p.second));
    }
    f->ConstruiesteSegmente(true);
    return f;
}

Puncte Coordonate(const SFigura &f)
{
    Puncte r;
    for (const SPunct *p : *f.listaPuncte) {
        r.emplace_back(p->x, p->y);
    }
    return r;
}

reference::Inel Inel(const Puncte &puncte)
{
    reference::Inel r;
    for (const auto &p : puncte) {
        r.emplace_back(p.first, p.second);
    }
    return r;
}

// Seeded simple outlines up to +-10^9: stars (sorted angles, random radii) and garment-like
// x-monotone outlines (a jagged upper and lower side over shared x stations), in either
// orientation.
Puncte ContureAleator(std::mt19937_64 &rng)
{
    std::uniform_int_distribution<int> numar(3, 40);
    const int n = numar(rng);
    const double scara = std::uniform_real_distribution<double>(1e3, 1e9)(rng);
    Puncte r;
    if (rng() % 2 == 0) {
        // One angle per sector of at least five: no gap reaches pi, so the star stays simple.
        const int sectoare = std::max(n, 5);
        for (int i = 0; i < sectoare; i++) {
            const double u =
                (i + std::uniform_real_distribution<double>(0, 0.9)(rng)) * 2 * Pi / sectoare;
            const double raza = scara * std::uniform_real_distribution<double>(0.2, 1)(rng);
            r.emplace_back(static_cast<int>(raza * std::cos(u)),
                           static_cast<int>(raza * std::sin(u)));
        }
    } else {
        std::vector<int> xs;
        for (int i = 0; i < n; i++) {
            xs.push_back(
                static_cast<int>(scara * std::uniform_real_distribution<double>(-1, 1)(rng)));
        }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::uniform_real_distribution<double> inaltime(0.05, 1);
        for (int x : xs) {
            r.emplace_back(x, static_cast<int>(-scara * inaltime(rng)));
        }
        for (auto it = xs.rbegin(); it != xs.rend(); ++it) {
            r.emplace_back(*it, static_cast<int>(scara * inaltime(rng)));
        }
    }
    if (rng() % 2 == 0) {
        std::reverse(r.begin(), r.end());
    }
    return r;
}

} // namespace

#endif
