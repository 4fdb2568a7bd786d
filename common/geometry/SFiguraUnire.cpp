// The union of figures lying side by side: their common outer outline, traced over a bucket of
// their segments split where they touch, and the rectangles around all of them.
#include "SFiguraUnire.h"

#include "exact.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

using exact::Dif;
using exact::int128;
using exact::Produs;

namespace
{

// A point of one figure this near a segment of another splits it.
const double DistantaTaiere = 2000;
// Pieces of a split segment this short (squared) are left out.
const int128 PiesaMinima2 = 10000;
// Ends this near are bridged.
const int64_t Aproape = 4000;
const int128 Aproape2 = Produs(Aproape, Aproape);
// The smallest rectangle's margin on every side.
const double Latime = 500;

int128 Distanta2(int32_t ax, int32_t ay, int32_t bx, int32_t by)
{
    return Produs(Dif(ax, bx), Dif(ax, bx)) + Produs(Dif(ay, by), Dif(ay, by));
}

// A bucket segment from (ax, ay) to (bx, by), owning its two points.
SSegment *SegmentNou(int32_t ax, int32_t ay, int32_t bx, int32_t by, SFigura *sursa)
{
    SSegment *s = new SSegment();
    s->p1->x = ax;
    s->p1->y = ay;
    s->p2->x = bx;
    s->p2->y = by;
    s->Init();
    s->figura = sursa;
    return s;
}

// The integer point nearest the crossing of segments ab and cd, which cross properly.
std::pair<int32_t, int32_t> PunctIncrucisare(int32_t ax, int32_t ay, int32_t bx, int32_t by,
                                             int32_t cx, int32_t cy, int32_t dx, int32_t dy)
{
    const int64_t abx = Dif(bx, ax), aby = Dif(by, ay);
    const int64_t cdx = Dif(dx, cx), cdy = Dif(dy, cy);
    const int64_t acx = Dif(cx, ax), acy = Dif(cy, ay);
    const long double u = static_cast<long double>(Produs(acx, cdy) - Produs(acy, cdx)) /
                          static_cast<long double>(Produs(abx, cdy) - Produs(aby, cdx));
    return {exact::RotunjitSaturat(static_cast<double>(ax + u * abx)),
            exact::RotunjitSaturat(static_cast<double>(ay + u * aby))};
}

struct Taietura {
    int32_t x;
    int32_t y;
    int128 distanta2;
};

// The pieces of the bucket as a plane graph: vertices at distinct coordinates, each piece once,
// bridges over the gaps the union closes, and every crossing a vertex. Its outer face is the
// union's outline whatever order or orientation the figures came in.
class Graf
{
  public:
    typedef std::pair<int32_t, int32_t> Punct;
    // A step of a face: an edge walked from vertex de.
    struct Pas {
        int muchie;
        int de;
    };

    int Varf(int32_t x, int32_t y)
    {
        const auto gasit = indici.find(Cheie(x, y));
        if (gasit != indici.end()) {
            return gasit->second;
        }
        const int v = static_cast<int>(varfuri.size());
        varfuri.push_back({x, y});
        vecini.emplace_back();
        indici.emplace(Cheie(x, y), v);
        return v;
    }

    // An edge between two distinct vertices not yet joined; sursa null for a bridge.
    void AdaugaMuchie(int a, int b, const SFigura *sursa)
    {
        if (a == b || Unite(a, b)) {
            return;
        }
        const int m = static_cast<int>(muchii.size());
        muchii.push_back({a, b, sursa});
        vecini[static_cast<size_t>(a)].push_back(m);
        vecini[static_cast<size_t>(b)].push_back(m);
    }

    // Ends near each other are joined where the union bridges a gap: between the outlines of two
    // figures, and at a loose end, which a dropped short piece leaves behind.
    void AdaugaPunti()
    {
        std::vector<int> ordine(varfuri.size());
        for (size_t i = 0; i < ordine.size(); i++) {
            ordine[i] = static_cast<int>(i);
        }
        std::sort(ordine.begin(), ordine.end(), [this](int a, int b) {
            return varfuri[static_cast<size_t>(a)] < varfuri[static_cast<size_t>(b)];
        });
        const size_t n = ordine.size();
        std::vector<std::pair<int, int>> punti;
        for (size_t i = 0; i < n; i++) {
            const Punct &a = varfuri[static_cast<size_t>(ordine[i])];
            for (size_t j = i + 1; j < n; j++) {
                const Punct &b = varfuri[static_cast<size_t>(ordine[j])];
                if (Dif(b.first, a.first) > Aproape) {
                    break;
                }
                if (Distanta2(a.first, a.second, b.first, b.second) > Aproape2) {
                    continue;
                }
                const int u = ordine[i], v = ordine[j];
                if (Liber(u) || Liber(v) || !AceeasiFigura(u, v)) {
                    punti.emplace_back(u, v);
                }
            }
        }
        for (const auto &[u, v] : punti) {
            AdaugaMuchie(u, v, nullptr);
        }
    }

    // Splits the edges where they cross or where a vertex lies within one step of another edge,
    // until none is left; a crossing goes to the nearest integer point, so a few rounds settle
    // what rounding moved.
    void DespicaIncrucisari()
    {
        for (int runda = 0; runda < 8; runda++) {
            std::vector<std::vector<int>> taieturi(muchii.size());
            std::vector<int> ordine(muchii.size());
            for (size_t i = 0; i < ordine.size(); i++) {
                ordine[i] = static_cast<int>(i);
            }
            std::sort(ordine.begin(), ordine.end(),
                      [this](int a, int b) { return MinX(a) < MinX(b); });
            bool despicat = false;
            for (size_t i = 0; i < ordine.size(); i++) {
                const int e = ordine[i];
                for (size_t j = i + 1;
                     j < ordine.size() && MinX(ordine[j]) <= static_cast<int64_t>(MaxX(e)) + 1;
                     j++) {
                    despicat = Intalnire(e, ordine[j], taieturi) || despicat;
                }
            }
            if (!despicat) {
                return;
            }
            const size_t vechi = muchii.size();
            std::vector<Muchie> ramase;
            std::vector<std::pair<std::vector<int>, const SFigura *>> despicate;
            for (size_t m = 0; m < vechi; m++) {
                auto &t = taieturi[m];
                if (t.empty()) {
                    ramase.push_back(muchii[m]);
                    continue;
                }
                const Punct &a = varfuri[static_cast<size_t>(muchii[m].a)];
                std::sort(t.begin(), t.end(), [this, &a](int u, int v) {
                    const Punct &pu = varfuri[static_cast<size_t>(u)];
                    const Punct &pv = varfuri[static_cast<size_t>(v)];
                    return Distanta2(a.first, a.second, pu.first, pu.second) <
                           Distanta2(a.first, a.second, pv.first, pv.second);
                });
                std::vector<int> lant = {muchii[m].a};
                lant.insert(lant.end(), t.begin(), t.end());
                lant.push_back(muchii[m].b);
                despicate.emplace_back(lant, muchii[m].sursa);
            }
            muchii.clear();
            for (auto &v : vecini) {
                v.clear();
            }
            for (const Muchie &m : ramase) {
                AdaugaMuchie(m.a, m.b, m.sursa);
            }
            for (const auto &[lant, sursa] : despicate) {
                for (size_t k = 0; k + 1 < lant.size(); k++) {
                    AdaugaMuchie(lant[k], lant[k + 1], sursa);
                }
            }
        }
    }

    // The outer face walked counter-clockwise (y up) from the lowest-left vertex, the outline
    // always turning as far right as it can; the steps out along a loose end and back are left
    // out. Empty without edges.
    std::vector<Pas> FataExterioara() const
    {
        int start = -1;
        for (size_t v = 0; v < varfuri.size(); v++) {
            if (!vecini[v].empty() &&
                (start < 0 || varfuri[v] < varfuri[static_cast<size_t>(start)])) {
                start = static_cast<int>(v);
            }
        }
        std::vector<Pas> pasi;
        if (start < 0) {
            return pasi;
        }
        // Seen from below the lowest-left vertex: its first edge is the most clockwise one.
        const int prima = UrmatoareaDupa(start, 0, -1, -1);
        int muchie = prima, de = start;
        const size_t limita = 2 * muchii.size() + 2;
        do {
            pasi.push_back({muchie, de});
            const int la = Celalalt(muchie, de);
            const Punct &d = varfuri[static_cast<size_t>(de)];
            const Punct &l = varfuri[static_cast<size_t>(la)];
            muchie = UrmatoareaDupa(la, Dif(d.first, l.first), Dif(d.second, l.second), muchie);
            de = la;
        } while (!(muchie == prima && de == start) && pasi.size() <= limita);
        // Out and back along the same edge: a loose end or a bridge that leads nowhere.
        std::vector<Pas> stiva;
        for (const Pas &p : pasi) {
            if (!stiva.empty() && stiva.back().muchie == p.muchie) {
                stiva.pop_back();
            } else {
                stiva.push_back(p);
            }
        }
        while (stiva.size() >= 2 && stiva.front().muchie == stiva.back().muchie) {
            stiva.pop_back();
            stiva.erase(stiva.begin());
        }
        return stiva;
    }

    int CotituraLa(int a, int b, int c) const
    {
        return Cot(varfuri[static_cast<size_t>(a)], varfuri[static_cast<size_t>(b)],
                   varfuri[static_cast<size_t>(c)]);
    }

    const SFigura *Sursa(int muchie) const
    {
        return muchii[static_cast<size_t>(muchie)].sursa;
    }
    Punct Coordonate(int v) const
    {
        return varfuri[static_cast<size_t>(v)];
    }

    // Distinct points whose edges meet only their neighbours, at the shared point.
    static bool Simplu(const std::vector<std::pair<Punct, uint8_t>> &p)
    {
        const size_t n = p.size();
        if (n < 3) {
            return false;
        }
        std::vector<Punct> q;
        for (const auto &x : p) {
            q.push_back(x.first);
        }
        std::vector<Punct> sortate = q;
        std::sort(sortate.begin(), sortate.end());
        if (std::adjacent_find(sortate.begin(), sortate.end()) != sortate.end()) {
            return false;
        }
        for (size_t i = 0; i < n; i++) {
            const Punct &a = q[i], &b = q[(i + 1) % n];
            for (size_t j = i + 1; j < n; j++) {
                const Punct &c = q[j], &d = q[(j + 1) % n];
                const bool vecine = j == i + 1 || (i == 0 && j == n - 1);
                if (vecine) {
                    const Punct &x = j == i + 1 ? a : b;
                    const Punct &y = j == i + 1 ? d : c;
                    if (PeSegment(c, d, x) || PeSegment(a, b, y)) {
                        return false;
                    }
                } else if (SeAtingSauTaie(a, b, c, d)) {
                    return false;
                }
            }
        }
        return true;
    }

    // Where the outline passes a second time through a point (figures that meet only there, or
    // only across one bridge), that second passage steps out into its own outside corner by the
    // least of 2, 4, ... 1024 thousandths that leaves the outline simple: a neck as narrow as the
    // coordinates allow instead of none. False, and nothing changed, when that does not do.
    static bool DesparteAtingeri(std::vector<std::pair<Punct, uint8_t>> &p)
    {
        const size_t n = p.size();
        if (n < 3) {
            return false;
        }
        std::vector<size_t> adoua;
        std::vector<Punct> vazute;
        for (size_t k = 0; k < n; k++) {
            if (std::find(vazute.begin(), vazute.end(), p[k].first) != vazute.end()) {
                adoua.push_back(k);
            } else {
                vazute.push_back(p[k].first);
            }
        }
        if (adoua.empty()) {
            return false;
        }
        std::vector<std::pair<Punct, uint8_t>> mutat = p;
        for (int32_t pas = 2; pas <= 1024; pas *= 2) {
            for (size_t k : adoua) {
                mutat[k].first =
                    InAfara(p[(k + n - 1) % n].first, p[k].first, p[(k + 1) % n].first, pas);
            }
            if (Simplu(mutat)) {
                p = mutat;
                return true;
            }
        }
        return false;
    }

  private:
    // v moved by about d along the bisector of the outside of the corner a -> v -> b of a
    // counter-clockwise outline (the side it turns away from).
    static Punct InAfara(const Punct &a, const Punct &v, const Punct &b, int32_t d)
    {
        const long double ux = Dif(b.first, v.first), uy = Dif(b.second, v.second);
        const long double wx = Dif(a.first, v.first), wy = Dif(a.second, v.second);
        const long double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
        if (lu == 0 || lw == 0) {
            return v;
        }
        // The inside's bisector turned round, or for a straight corner the right of the way out,
        // for a spike the way back.
        long double bx = -(ux / lu + wx / lw), by = -(uy / lu + wy / lw);
        const int cot = Cot(v, b, a);
        if (cot < 0) {
            bx = -bx;
            by = -by;
        } else if (cot == 0) {
            if (ux * wx + uy * wy < 0) {
                bx = uy / lu;
                by = -ux / lu;
            } else {
                bx = -ux / lu;
                by = -uy / lu;
            }
        }
        const long double lb = std::hypot(bx, by);
        if (lb == 0) {
            return v;
        }
        return {exact::RotunjitSaturat(static_cast<double>(v.first + d * bx / lb)),
                exact::RotunjitSaturat(static_cast<double>(v.second + d * by / lb))};
    }

    struct Muchie {
        int a;
        int b;
        const SFigura *sursa;
    };

    static uint64_t Cheie(int32_t x, int32_t y)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    }

    static int Cot(const Punct &a, const Punct &b, const Punct &c)
    {
        return exact::Cotitura(a.first, a.second, b.first, b.second, c.first, c.second);
    }

    // c on the closed segment ab.
    static bool PeSegment(const Punct &a, const Punct &b, const Punct &c)
    {
        return Cot(a, b, c) == 0 && std::min(a.first, b.first) <= c.first &&
               c.first <= std::max(a.first, b.first) && std::min(a.second, b.second) <= c.second &&
               c.second <= std::max(a.second, b.second);
    }

    // c within one step of the inside of segment ab: a rounded crossing lies that near the edges
    // it was taken from, and they are split there rather than left to pass beside it.
    static bool LangaSegment(const Punct &a, const Punct &b, const Punct &c)
    {
        const int64_t abx = Dif(b.first, a.first), aby = Dif(b.second, a.second);
        const int64_t acx = Dif(c.first, a.first), acy = Dif(c.second, a.second);
        const int128 scalar = Produs(abx, acx) + Produs(aby, acy);
        const int128 lungime2 = Produs(abx, abx) + Produs(aby, aby);
        if (scalar <= 0 || scalar >= lungime2) {
            return false;
        }
        const long double cruce = static_cast<long double>(Produs(abx, acy) - Produs(aby, acx));
        return cruce * cruce <= static_cast<long double>(lungime2);
    }

    static bool SeAtingSauTaie(const Punct &a, const Punct &b, const Punct &c, const Punct &d)
    {
        const int d1 = Cot(a, b, c), d2 = Cot(a, b, d), d3 = Cot(c, d, a), d4 = Cot(c, d, b);
        if (d1 * d2 < 0 && d3 * d4 < 0) {
            return true;
        }
        return PeSegment(a, b, c) || PeSegment(a, b, d) || PeSegment(c, d, a) || PeSegment(c, d, b);
    }

    bool Unite(int a, int b) const
    {
        for (int m : vecini[static_cast<size_t>(a)]) {
            if (Celalalt(m, a) == b) {
                return true;
            }
        }
        return false;
    }

    bool Liber(int v) const
    {
        return vecini[static_cast<size_t>(v)].size() == 1;
    }

    // Both vertices lie on the outline of one figure only, the same one.
    bool AceeasiFigura(int u, int v) const
    {
        const SFigura *f = nullptr;
        for (int x : {u, v}) {
            for (int m : vecini[static_cast<size_t>(x)]) {
                const SFigura *s = muchii[static_cast<size_t>(m)].sursa;
                if (f == nullptr) {
                    f = s;
                } else if (s != f) {
                    return false;
                }
            }
        }
        return true;
    }

    int Celalalt(int muchie, int v) const
    {
        const Muchie &m = muchii[static_cast<size_t>(muchie)];
        return m.a == v ? m.b : m.a;
    }

    int32_t MinX(int m) const
    {
        return std::min(varfuri[static_cast<size_t>(muchii[static_cast<size_t>(m)].a)].first,
                        varfuri[static_cast<size_t>(muchii[static_cast<size_t>(m)].b)].first);
    }
    int32_t MaxX(int m) const
    {
        return std::max(varfuri[static_cast<size_t>(muchii[static_cast<size_t>(m)].a)].first,
                        varfuri[static_cast<size_t>(muchii[static_cast<size_t>(m)].b)].first);
    }

    // Records where edges e and f must be split: at a vertex of one lying inside the other, or
    // at their crossing. True when something was recorded.
    bool Intalnire(int e, int f, std::vector<std::vector<int>> &taieturi)
    {
        const Muchie me = muchii[static_cast<size_t>(e)], mf = muchii[static_cast<size_t>(f)];
        const Punct a = varfuri[static_cast<size_t>(me.a)], b = varfuri[static_cast<size_t>(me.b)];
        const Punct c = varfuri[static_cast<size_t>(mf.a)], d = varfuri[static_cast<size_t>(mf.b)];
        if (static_cast<int64_t>(std::max(a.second, b.second)) + 1 < std::min(c.second, d.second) ||
            static_cast<int64_t>(std::max(c.second, d.second)) + 1 < std::min(a.second, b.second)) {
            return false;
        }
        bool gasit = false;
        auto inauntru = [&](int v, const Punct &p, const Muchie &m, int muchie) {
            if (v != m.a && v != m.b &&
                LangaSegment(varfuri[static_cast<size_t>(m.a)], varfuri[static_cast<size_t>(m.b)],
                             p)) {
                taieturi[static_cast<size_t>(muchie)].push_back(v);
                gasit = true;
            }
        };
        inauntru(mf.a, c, me, e);
        inauntru(mf.b, d, me, e);
        inauntru(me.a, a, mf, f);
        inauntru(me.b, b, mf, f);
        if (gasit || me.a == mf.a || me.a == mf.b || me.b == mf.a || me.b == mf.b) {
            return gasit;
        }
        const int d1 = Cot(a, b, c), d2 = Cot(a, b, d), d3 = Cot(c, d, a), d4 = Cot(c, d, b);
        if (!(d1 * d2 < 0 && d3 * d4 < 0)) {
            return false;
        }
        const Punct x = PunctIncrucisare(a.first, a.second, b.first, b.second, c.first, c.second,
                                         d.first, d.second);
        const int v = Varf(x.first, x.second);
        for (const auto &[muchie, m] : {std::make_pair(e, me), std::make_pair(f, mf)}) {
            if (v != m.a && v != m.b) {
                taieturi[static_cast<size_t>(muchie)].push_back(v);
            }
        }
        return true;
    }

    // At vertex v, reached along the edge `venit` whose way back points along (rx, ry) (for the
    // start: straight down and no edge), the edge that comes first counter-clockwise from the
    // way back: the sharpest right turn. The way back itself only at a loose end.
    int UrmatoareaDupa(int v, int64_t rx, int64_t ry, int venit) const
    {
        const Punct &o = varfuri[static_cast<size_t>(v)];
        // 0 for directions in (0, pi] counter-clockwise from r, 1 for (pi, 2 pi].
        auto jumatate = [rx, ry](int64_t dx, int64_t dy) {
            const int128 c = Produs(rx, dy) - Produs(ry, dx);
            const int128 p = Produs(rx, dx) + Produs(ry, dy);
            return c > 0 || (c == 0 && p < 0) ? 0 : 1;
        };
        int cea_mai_buna = -1;
        int64_t bx = 0, by = 0;
        for (int m : vecini[static_cast<size_t>(v)]) {
            if (m == venit && vecini[static_cast<size_t>(v)].size() > 1) {
                continue;
            }
            const Punct &w = varfuri[static_cast<size_t>(Celalalt(m, v))];
            const int64_t dx = Dif(w.first, o.first), dy = Dif(w.second, o.second);
            if (cea_mai_buna >= 0) {
                const int ja = jumatate(dx, dy), jb = jumatate(bx, by);
                if (ja > jb) {
                    continue;
                }
                // Same half: earlier when b lies counter-clockwise of it.
                if (ja == jb && !(Produs(dx, by) - Produs(dy, bx) > 0)) {
                    continue;
                }
            }
            cea_mai_buna = m;
            bx = dx;
            by = dy;
        }
        return cea_mai_buna;
    }

    std::vector<Punct> varfuri;
    std::vector<std::vector<int>> vecini;
    std::vector<Muchie> muchii;
    std::unordered_map<uint64_t, int> indici;
};

bool AreDouaFiguri(const TLista<SFigura> *figuri)
{
    return figuri != nullptr && figuri->Count() >= 2;
}

} // namespace

TLista<SSegment> *SFigura::GetGaleataSegmente(const TLista<SFigura> *figuri)
{
    int total = 0;
    for (SFigura *f : *figuri) {
        f->ConstruiesteSegmente(true);
        total += f->listaSegmente->Count();
    }
    auto *galeata = new TLista<SSegment>(total);

    // The splits of segment j of figure i.
    const int nf = figuri->Count();
    std::vector<std::vector<std::vector<Taietura>>> taieturi(static_cast<size_t>(nf));
    for (int i = 0; i < nf; i++) {
        taieturi[static_cast<size_t>(i)].resize(
            static_cast<size_t>(figuri->Get(i)->listaSegmente->Count()));
    }
    auto cauta = [&](int fi, int gi) {
        SFigura *f = figuri->Get(fi);
        const SFigura *g = figuri->Get(gi);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            SSegment *s = f->listaSegmente->Get(j);
            for (const SPunct *p : *g->listaPuncte) {
                // Beyond this margin around the segment's box no distance can be within the limit.
                const int64_t margine = static_cast<int64_t>(DistantaTaiere) + 100;
                if (p->x < s->minX - margine || p->x > s->maxX + margine ||
                    p->y < s->minY - margine || p->y > s->maxY + margine) {
                    continue;
                }
                int px = 0, py = 0;
                const double d = s->DistantaPunctSegment(p->x, p->y, px, py);
                if (d > DistantaTaiere || (px == s->p1->x && py == s->p1->y) ||
                    (px == s->p2->x && py == s->p2->y)) {
                    continue;
                }
                taieturi[static_cast<size_t>(fi)][static_cast<size_t>(j)].push_back(
                    {px, py, Distanta2(s->p1->x, s->p1->y, px, py)});
            }
        }
    };
    // Outlines that overlap cross away from any point: both segments are split at the crossing,
    // where the outer outline passes from one figure to the other.
    auto incruciseaza = [&](int fi, int gi) {
        const SFigura *f = figuri->Get(fi);
        const SFigura *g = figuri->Get(gi);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            const SSegment *s = f->listaSegmente->Get(j);
            for (int k = 0; k < g->listaSegmente->Count(); k++) {
                const SSegment *t = g->listaSegmente->Get(k);
                if (s->maxX < t->minX || t->maxX < s->minX || s->maxY < t->minY ||
                    t->maxY < s->minY) {
                    continue;
                }
                const SPunct *a = s->p1, *b = s->p2, *c = t->p1, *d = t->p2;
                if (exact::Cotitura(a->x, a->y, b->x, b->y, c->x, c->y) *
                            exact::Cotitura(a->x, a->y, b->x, b->y, d->x, d->y) >=
                        0 ||
                    exact::Cotitura(c->x, c->y, d->x, d->y, a->x, a->y) *
                            exact::Cotitura(c->x, c->y, d->x, d->y, b->x, b->y) >=
                        0) {
                    continue;
                }
                const std::pair<int32_t, int32_t> punct =
                    PunctIncrucisare(a->x, a->y, b->x, b->y, c->x, c->y, d->x, d->y);
                const int32_t x = punct.first, y = punct.second;
                auto adauga = [&](int fig, int seg, const SSegment *sg) {
                    if ((x == sg->p1->x && y == sg->p1->y) || (x == sg->p2->x && y == sg->p2->y)) {
                        return;
                    }
                    taieturi[static_cast<size_t>(fig)][static_cast<size_t>(seg)].push_back(
                        {x, y, Distanta2(sg->p1->x, sg->p1->y, x, y)});
                };
                adauga(fi, j, s);
                adauga(gi, k, t);
            }
        }
    };
    for (int i = 0; i < nf; i++) {
        for (int k = i + 1; k < nf; k++) {
            cauta(i, k);
            cauta(k, i);
            incruciseaza(i, k);
        }
    }

    for (int i = 0; i < nf; i++) {
        SFigura *f = figuri->Get(i);
        for (int j = 0; j < f->listaSegmente->Count(); j++) {
            const SSegment *s = f->listaSegmente->Get(j);
            auto &lista = taieturi[static_cast<size_t>(i)][static_cast<size_t>(j)];
            if (lista.empty()) {
                galeata->Add(SegmentNou(s->p1->x, s->p1->y, s->p2->x, s->p2->y, f));
                continue;
            }
            std::sort(lista.begin(), lista.end(), [](const Taietura &a, const Taietura &b) {
                return a.distanta2 < b.distanta2;
            });
            int32_t x = s->p1->x, y = s->p1->y;
            auto piesa = [&](int32_t bx, int32_t by) {
                if (Distanta2(x, y, bx, by) > PiesaMinima2) {
                    galeata->Add(SegmentNou(x, y, bx, by, f));
                }
                x = bx;
                y = by;
            };
            for (const Taietura &t : lista) {
                piesa(t.x, t.y);
            }
            piesa(s->p2->x, s->p2->y);
        }
    }
    return galeata;
}

SFigura *SFigura::GetFiguraUnita(const TLista<SFigura> *figuri)
{
    if (!AreDouaFiguri(figuri)) {
        return nullptr;
    }
    TLista<SSegment> *listaGaleata = GetGaleataSegmente(figuri);
    Graf graf;
    for (SSegment *s : *listaGaleata) {
        graf.AdaugaMuchie(graf.Varf(s->p1->x, s->p1->y), graf.Varf(s->p2->x, s->p2->y), s->figura);
        delete s;
    }
    delete listaGaleata;
    graf.AdaugaPunti();
    graf.DespicaIncrucisari();

    auto *rezultat = new SFigura();
    const std::vector<Graf::Pas> fata = graf.FataExterioara();
    if (fata.empty()) {
        return rezultat;
    }
    // A bridge's start is left out where the walk may go straight on to the next piece's start:
    // where that turns no further left than the bridge, so that nothing of the figures is cut
    // off, and where the shortcut crosses nothing, else every corner of the traced face stays.
    // A bridge walked out and back joins figures that meet nowhere else: its two starts go only
    // together, or the outline would come back through one of them.
    const size_t n = fata.size();
    std::vector<uint8_t> omis(n, 0);
    std::unordered_map<int, size_t> dus;
    for (size_t k = 0; k < n; k++) {
        if (graf.Sursa(fata[k].muchie) != nullptr) {
            continue;
        }
        omis[k] = graf.CotituraLa(fata[(k + n - 1) % n].de, fata[k].de, fata[(k + 1) % n].de) <= 0;
        const auto [inainte, nou] = dus.emplace(fata[k].muchie, k);
        if (!nou && omis[inainte->second] != omis[k]) {
            omis[inainte->second] = omis[k] = 0;
        }
    }
    for (bool cuPunti : {false, true}) {
        std::vector<std::pair<Graf::Punct, uint8_t>> puncte;
        const SFigura *anterioara = nullptr;
        for (size_t k = 0; k < n; k++) {
            const Graf::Pas &pas = fata[k];
            const SFigura *sursa = graf.Sursa(pas.muchie);
            if (omis[k] && !cuPunti) {
                continue;
            }
            const SFigura *a = sursa != nullptr ? sursa : anterioara;
            const uint8_t tip =
                puncte.empty() || a == anterioara ? SPunct::TipPunctNormal : uint8_t(6);
            puncte.emplace_back(graf.Coordonate(pas.de), tip);
            anterioara = a;
        }
        if (!Graf::Simplu(puncte) && !Graf::DesparteAtingeri(puncte) && !cuPunti) {
            continue;
        }
        for (const auto &[q, tip] : puncte) {
            SPunct *c = new SPunct(q.first, q.second);
            c->Tip = tip;
            rezultat->listaPuncte->Add(c);
        }
        break;
    }
    return rezultat;
}

SFigura *SFigura::GetFiguraUnitaSimpla(const TLista<SFigura> *figuri)
{
    if (!AreDouaFiguri(figuri)) {
        return nullptr;
    }
    int32_t minX = SantinelaMinim, minY = SantinelaMinim;
    int32_t maxX = SantinelaMaxim, maxY = SantinelaMaxim;
    for (const SFigura *f : *figuri) {
        if (f->coltMinim == nullptr || f->coltMaxim == nullptr) {
            continue;
        }
        minX = std::min(minX, f->coltMinim->x);
        minY = std::min(minY, f->coltMinim->y);
        maxX = std::max(maxX, f->coltMaxim->x);
        maxY = std::max(maxY, f->coltMaxim->y);
    }
    auto *r = new SFigura();
    r->AdaugaPunct(new SPunct(minX, minY));
    r->AdaugaPunct(new SPunct(maxX, minY));
    r->AdaugaPunct(new SPunct(maxX, maxY));
    r->AdaugaPunct(new SPunct(minX, maxY));
    return r;
}

std::vector<SPunct *> InfasuratoareConvexaFiguri(const TLista<SFigura> *figuri)
{
    std::vector<SPunct *> puncte;
    if (figuri != nullptr) {
        for (const SFigura *f : *figuri) {
            puncte.insert(puncte.end(), f->listaPuncte->begin(), f->listaPuncte->end());
        }
    }
    auto maiMic = [](const SPunct *a, const SPunct *b) {
        return a->x < b->x || (a->x == b->x && a->y < b->y);
    };
    std::sort(puncte.begin(), puncte.end(), maiMic);
    puncte.erase(std::unique(puncte.begin(), puncte.end(),
                             [](const SPunct *a, const SPunct *b) { return a->EgalEgal(*b); }),
                 puncte.end());
    if (puncte.size() < 3) {
        // Largest x (then y) first.
        std::reverse(puncte.begin(), puncte.end());
        return puncte;
    }
    // Both chains keep only strict left turns: points in line on an edge drop out.
    std::vector<SPunct *> h;
    auto stanga = [&h](const SPunct *p) {
        const SPunct *a = h[h.size() - 2], *b = h.back();
        return exact::Cotitura(a->x, a->y, b->x, b->y, p->x, p->y) > 0;
    };
    for (SPunct *p : puncte) {
        while (h.size() >= 2 && !stanga(p)) {
            h.pop_back();
        }
        h.push_back(p);
    }
    const size_t jos = h.size();
    for (auto it = puncte.rbegin() + 1; it != puncte.rend(); ++it) {
        while (h.size() > jos && !stanga(*it)) {
            h.pop_back();
        }
        h.push_back(*it);
    }
    h.pop_back();
    // The lower chain ends at the largest point, where the hull starts.
    std::rotate(h.begin(), h.begin() + static_cast<long>(jos - 1), h.end());
    return h;
}

SFigura *SFigura::GetFiguraUnitaSimplaEx(const TLista<SFigura> *figuri)
{
    const std::vector<SPunct *> h = InfasuratoareConvexaFiguri(figuri);
    if (h.empty()) {
        return nullptr;
    }
    int32_t minX = SantinelaMinim, minY = SantinelaMinim;
    int32_t maxX = SantinelaMaxim, maxY = SantinelaMaxim;
    for (const SPunct *p : h) {
        minX = std::min(minX, p->x);
        minY = std::min(minY, p->y);
        maxX = std::max(maxX, p->x);
        maxY = std::max(maxY, p->y);
    }
    const double cx = exact::RotunjesteLaIntreg((static_cast<double>(minX) + maxX) / 2);
    const double cy = exact::RotunjesteLaIntreg((static_cast<double>(minY) + maxY) / 2);

    // Each edge in turn lies along x: the box is measured on the exact hull, turned in doubles by
    // the edge's own direction (an integer figure turned edge after edge drifts and loses edges).
    double ariaMinima = 2147483647.0;
    double cosBun = 1, sinBun = 0, cutie[4] = {0, 0, 0, 0};
    const size_t n = h.size();
    for (size_t i = 0; i < n; i++) {
        const SPunct *a = h[i], *b = h[(i + 1) % n];
        const double dx = static_cast<double>(Dif(b->x, a->x));
        const double dy = static_cast<double>(Dif(b->y, a->y));
        const double l = std::hypot(dx, dy);
        const double c = l > 0 ? dx / l : 1, s = l > 0 ? dy / l : 0;
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (const SPunct *p : h) {
            const double px = p->x - cx, py = p->y - cy;
            const double rx = px * c + py * s, ry = -px * s + py * c;
            x0 = std::min(x0, rx);
            x1 = std::max(x1, rx);
            y0 = std::min(y0, ry);
            y1 = std::max(y1, ry);
        }
        const double aria = (x1 - x0) * 0.001 * ((y1 - y0) * 0.001);
        if (aria < ariaMinima) {
            ariaMinima = aria;
            cosBun = c;
            sinBun = s;
            cutie[0] = x0;
            cutie[1] = y0;
            cutie[2] = x1;
            cutie[3] = y1;
        }
    }
    const double colturi[5][2] = {{cutie[0] - Latime, cutie[1] - Latime},
                                  {cutie[2] + Latime, cutie[1] - Latime},
                                  {cutie[2] + Latime, cutie[3] + Latime},
                                  {cutie[0] - Latime, cutie[3] + Latime},
                                  {cutie[0] - Latime, cutie[1] - Latime}};
    auto *r = new SFigura();
    for (const auto &k : colturi) {
        const double x = cx + k[0] * cosBun - k[1] * sinBun;
        const double y = cy + k[0] * sinBun + k[1] * cosBun;
        r->listaPuncte->Add(new SPunct(exact::RotunjitSaturat(x), exact::RotunjitSaturat(y)));
    }
    r->ConstruiesteSegmente(true);
    r->AsiguraSensOrar();
    return r;
}
