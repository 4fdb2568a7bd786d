// The figure tests' shared helpers: figures from coordinate lists and back, and seeded simple
// outlines. Each test file gets its own copy (anonymous namespace), or one copy per unit
// when a program's sources are compiled together: so no test file defines these names again.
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

const Puncte Patrat1000 = {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}};

inline std::unique_ptr<SFigura> Figura(const Puncte &puncte)
{
    auto f = std::make_unique<SFigura>();
    for (const auto &p : puncte) {
        f->listaPuncte->Add(new SPunct(p.first, p.second));
    }
    f->ConstruiesteSegmente(true);
    return f;
}

inline Puncte Coordonate(const SFigura &f)
{
    Puncte r;
    for (const SPunct *p : *f.listaPuncte) {
        r.emplace_back(p->x, p->y);
    }
    return r;
}

inline reference::Inel Inel(const Puncte &puncte)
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
inline Puncte ContureAleator(std::mt19937_64 &rng)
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

using int128 = __int128;

inline int128 Cruce(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t px, int64_t py)
{
    return static_cast<int128>(bx - ax) * (py - ay) - static_cast<int128>(by - ay) * (px - ax);
}

inline int Semn(int128 v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

using Pct = std::pair<int, int>;

inline bool PePunct(const Pct &a, const Pct &b, const Pct &p)
{
    return std::min(a.first, b.first) <= p.first && p.first <= std::max(a.first, b.first) &&
           std::min(a.second, b.second) <= p.second && p.second <= std::max(a.second, b.second);
}

// Closed segments ab and cd meet, touching included: exact.
inline bool SeIntalnesc(const Pct &a, const Pct &b, const Pct &c, const Pct &d)
{
    const int d1 = Semn(Cruce(a.first, a.second, b.first, b.second, c.first, c.second));
    const int d2 = Semn(Cruce(a.first, a.second, b.first, b.second, d.first, d.second));
    const int d3 = Semn(Cruce(c.first, c.second, d.first, d.second, a.first, a.second));
    const int d4 = Semn(Cruce(c.first, c.second, d.first, d.second, b.first, b.second));
    if (d1 * d2 < 0 && d3 * d4 < 0) {
        return true;
    }
    return (d1 == 0 && PePunct(a, b, c)) || (d2 == 0 && PePunct(a, b, d)) ||
           (d3 == 0 && PePunct(c, d, a)) || (d4 == 0 && PePunct(c, d, b));
}

// A simple closed outline: distinct vertices, edges that meet only their neighbours, and only at
// the shared vertex.
inline bool Simplu(const Puncte &p)
{
    const size_t n = p.size();
    if (n < 3) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            if (p[i] == p[j]) {
                return false;
            }
        }
    }
    for (size_t i = 0; i < n; i++) {
        const Pct &a = p[i], &b = p[(i + 1) % n];
        for (size_t j = i + 1; j < n; j++) {
            const Pct &c = p[j], &d = p[(j + 1) % n];
            if (j == i + 1 || (i == 0 && j == n - 1)) {
                // Neighbours: the far end of one must not lie on the other.
                const Pct &comun = j == i + 1 ? b : a;
                const Pct &x = j == i + 1 ? a : b;
                const Pct &y = j == i + 1 ? d : c;
                (void)comun;
                if ((Semn(Cruce(c.first, c.second, d.first, d.second, x.first, x.second)) == 0 &&
                     PePunct(c, d, x)) ||
                    (Semn(Cruce(a.first, a.second, b.first, b.second, y.first, y.second)) == 0 &&
                     PePunct(a, b, y))) {
                    return false;
                }
                continue;
            }
            if (SeIntalnesc(a, b, c, d)) {
                return false;
            }
        }
    }
    return true;
}

// Twice the signed area, exact.
inline int128 DubluArie(const Puncte &p)
{
    int128 s = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const Pct &a = p[i], &b = p[(i + 1) % p.size()];
        s += static_cast<int128>(a.first) * b.second - static_cast<int128>(b.first) * a.second;
    }
    return s;
}

// The rotation of b that starts with a's first point, or empty.
inline Puncte CaInceputul(const Puncte &a, const Puncte &b)
{
    if (a.empty() || a.size() != b.size()) {
        return {};
    }
    auto it = std::find(b.begin(), b.end(), a[0]);
    if (it == b.end()) {
        return {};
    }
    Puncte r(it, b.end());
    r.insert(r.end(), b.begin(), it);
    return r;
}

// Long edges and no vertex near another edge: outlines that the repair must leave as they are.
inline bool BineSeparat(const Puncte &p)
{
    const size_t n = p.size();
    for (size_t i = 0; i < n; i++) {
        const Pct &a = p[i], &b = p[(i + 1) % n];
        for (size_t k = 0; k < n; k++) {
            if (k == i || k == (i + 1) % n) {
                continue;
            }
            if (reference::DistantaLaSegment(p[k].first, p[k].second, a.first, a.second, b.first,
                                             b.second) < 300) {
                return false;
            }
        }
    }
    return Simplu(p);
}

// The outline counter-clockwise, the library's orientation.
inline Puncte Antiorar(Puncte p)
{
    if (DubluArie(p) < 0) {
        std::reverse(p.begin(), p.end());
    }
    return p;
}

// The outline moved by (dx, dy).
inline Puncte Mutat(const Puncte &p, int dx, int dy)
{
    Puncte r;
    for (const auto &q : p) {
        r.emplace_back(q.first + dx, q.second + dy);
    }
    return r;
}

inline double CeaMaiLungaMuchie(const Puncte &p)
{
    double l = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const auto &a = p[i], &b = p[(i + 1) % p.size()];
        l = std::max(l, std::hypot(static_cast<double>(a.first) - b.first,
                                   static_cast<double>(a.second) - b.second));
    }
    return l;
}

// A seeded irregular simple outline of 4 to 40 points in a box of the given size: random points
// joined in random order, then untangled by reversing the stretch between every two crossing
// edges (each reversal shortens the outline, so it ends). Bays, inlets and spikes of every
// width come out of it; counter-clockwise.
inline Puncte ConturNeregulat(std::mt19937_64 &rng, int scara)
{
    for (;;) {
        const int n = std::uniform_int_distribution<int>(4, 40)(rng);
        std::uniform_int_distribution<int> coord(0, scara);
        Puncte p;
        for (int i = 0; i < n; i++) {
            p.emplace_back(coord(rng), coord(rng));
        }
        bool schimbat = true;
        for (int runda = 0; schimbat && runda < 10000; runda++) {
            schimbat = false;
            for (int i = 0; i < n && !schimbat; i++) {
                for (int j = i + 2; j < n && !schimbat; j++) {
                    if (i == 0 && j == n - 1) {
                        continue;
                    }
                    if (SeIntalnesc(p[static_cast<size_t>(i)], p[static_cast<size_t>(i + 1)],
                                    p[static_cast<size_t>(j)],
                                    p[static_cast<size_t>((j + 1) % n)])) {
                        std::reverse(p.begin() + i + 1, p.begin() + j + 1);
                        schimbat = true;
                    }
                }
            }
        }
        if (Simplu(p)) {
            return Antiorar(p);
        }
    }
}

// A staircase outline on a 1000 grid: columns of random width, each from its own bottom to its
// own top, counter-clockwise, without points in line.
inline Puncte Treapta(std::mt19937_64 &rng)
{
    std::uniform_int_distribution<int> latime(1, 3), jos(-4, -1), sus(1, 4);
    const int coloane = std::uniform_int_distribution<int>(1, 5)(rng);
    std::vector<int> xs = {0};
    std::vector<int> josuri, susuri;
    for (int i = 0; i < coloane; i++) {
        xs.push_back(xs.back() + latime(rng) * 1000);
        josuri.push_back(jos(rng) * 1000);
        susuri.push_back(sus(rng) * 1000);
    }
    Puncte r;
    auto adauga = [&r](int x, int y) {
        if (!r.empty() && r.back() == std::make_pair(x, y)) {
            return;
        }
        // A point in line with the last two replaces the last.
        if (r.size() >= 2) {
            const auto &a = r[r.size() - 2], &b = r.back();
            if ((a.first == b.first && b.first == x) || (a.second == b.second && b.second == y)) {
                r.back() = {x, y};
                return;
            }
        }
        r.emplace_back(x, y);
    };
    for (int i = 0; i < coloane; i++) {
        adauga(xs[static_cast<size_t>(i)], josuri[static_cast<size_t>(i)]);
        adauga(xs[static_cast<size_t>(i) + 1], josuri[static_cast<size_t>(i)]);
    }
    for (int i = coloane - 1; i >= 0; i--) {
        adauga(xs[static_cast<size_t>(i) + 1], susuri[static_cast<size_t>(i)]);
        adauga(xs[static_cast<size_t>(i)], susuri[static_cast<size_t>(i)]);
    }
    // The closing corner may be in line with the first and last points.
    if (r.size() >= 3 && r.back().first == r.front().first &&
        r[r.size() - 2].first == r.front().first) {
        r.pop_back();
    }
    if (r.size() >= 3 && r.front().first == r.back().first && r[1].first == r.front().first) {
        r.erase(r.begin());
    }
    return r;
}

} // namespace

#endif
