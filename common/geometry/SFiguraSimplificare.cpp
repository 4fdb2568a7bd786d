#include "SFigura.h"

#include "exact.h"
#include "logs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using exact::int128;

// The chord from q to r, with what the distance test of every run point shares.
class Coarda
{
  public:
    Coarda(const SPunct *q, const SPunct *r, double concav, double convex)
        : q(q), r(r), verticala(q->x == r->x), orizontala(q->y == r->y), concav(concav),
          convex(convex)
    {
        if (!verticala && !orizontala) {
            const double dx = static_cast<double>(exact::Dif(q->x, r->x));
            const double dy = static_cast<double>(exact::Dif(q->y, r->y));
            lungime = std::sqrt(dx * dx + dy * dy);
        }
    }

    // Whether s may be left out: its distance to the chord's line, in units, within the
    // tolerance of its side. On the side where q -> s -> r turns left s is a convex corner of a
    // figure in the library's orientation, and the chord would cut into the piece.
    bool Trece(const SPunct *s) const
    {
        const int128 t = exact::Produs(exact::Dif(q->x, s->x), exact::Dif(s->y, r->y)) -
                         exact::Produs(exact::Dif(q->y, s->y), exact::Dif(s->x, r->x));
        double d;
        if (verticala) {
            d = static_cast<double>(std::llabs(exact::Dif(s->x, q->x)));
        } else if (orizontala) {
            d = static_cast<double>(std::llabs(exact::Dif(s->y, q->y)));
        } else {
            // |t| is the chord's length times the distance, exactly; no intercept of a steep
            // line loses digits on the way.
            const int128 at = t < 0 ? -t : t;
            d = (at <= std::numeric_limits<int64_t>::max()
                     ? static_cast<double>(static_cast<int64_t>(at))
                     : static_cast<double>(at)) /
                lungime;
        }
        return !(d * 0.001 > (t > 0 ? convex : concav));
    }

  private:
    const SPunct *q;
    const SPunct *r;
    bool verticala;
    bool orizontala;
    double concav;
    double convex;
    double lungime = 0;
};

class Cautare
{
  public:
    Cautare(SFigura *figura, double concav, double convex)
        : figura(figura), n(figura->GetNrPuncte()), concav(concav), convex(convex)
    {
        puncte.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            puncte.push_back(figura->GetPunct(i));
            rezervat.push_back(puncte.back()->Tip == SPunct::TipPunctRezervat);
        }
    }

    // Every pair of start and end, the chord crossing the end of the list too. A run is tested
    // from the point that failed the start's last chord: runs of one start only grow, and the
    // point that left one chord's tolerance mostly leaves the next one's too.
    void Completa()
    {
        for (int i = 0; i < n; i++) {
            int esec = -1;
            for (int pas = 2; pas < n; pas++) {
                // A reserved point in the run stays in every longer run of this start.
                if (rezervat[static_cast<size_t>((i + pas - 1) % n)]) {
                    break;
                }
                const int j = (i + pas) % n;
                const Coarda coarda = CoardaIntre(i, j);
                bool trece = esec < 0 || coarda.Trece(puncte[static_cast<size_t>(esec)]);
                for (int k = 1; trece && k < pas; k++) {
                    const int s = (i + k) % n;
                    if (s != esec && !coarda.Trece(puncte[static_cast<size_t>(s)])) {
                        esec = s;
                        trece = false;
                    }
                }
                if (trece) {
                    candidati.emplace_back(figura, i, i < j ? j : j + n);
                }
            }
            Progres(i);
        }
    }

    // Chords within the list only; a start's search ends at its first chord out of tolerance.
    void Restransa()
    {
        for (int i = 0; i < n; i++) {
            for (int j = i + 2; j < n; j++) {
                const Coarda coarda = CoardaIntre(i, j);
                bool trece = !rezervat[static_cast<size_t>(j - 1)];
                for (int s = i + 1; trece && s < j; s++) {
                    trece = coarda.Trece(puncte[static_cast<size_t>(s)]);
                }
                if (!trece) {
                    break;
                }
                candidati.emplace_back(figura, i, j);
            }
            Progres(i);
        }
    }

    // The kept positions, the anchor first, in outline order: the chords that leave out the most
    // points, by dynamic programming around the cycle cut at a point that no chord leaves out.
    std::vector<int> Pastrate() const
    {
        std::vector<int> pastrate;
        if (n < 3 || candidati.empty()) {
            for (int i = 0; i < n; i++) {
                pastrate.push_back(i);
            }
            return pastrate;
        }
        const size_t un = static_cast<size_t>(n);
        // The positions that some candidate leaves out, as its own marks would give them, from
        // one difference per candidate: marking each run one by one cost as much as the search.
        std::vector<int> diferente(2 * un + 1, 0);
        // Under each end, the pairs (start, weight) in candidate order.
        std::vector<std::vector<std::pair<int, int>>> laCapat(un);
        for (const SScurtatura &c : candidati) {
            diferente[static_cast<size_t>(c.indiceStart + 1)]++;
            diferente[static_cast<size_t>(c.indiceSfarsit)]--;
            laCapat[static_cast<size_t>(c.indiceSfarsit % n)].emplace_back(c.indiceStart % n,
                                                                           c.Cost());
        }
        std::vector<uint8_t> acoperit(un, 0);
        int acum = 0;
        for (size_t k = 0; k < 2 * un; k++) {
            acum += diferente[k];
            if (acum > 0) {
                acoperit[k % un] = 1;
            }
        }
        const auto liber = std::find(acoperit.begin(), acoperit.end(), 0);
        const int ancora = liber == acoperit.end() ? 0 : static_cast<int>(liber - acoperit.begin());
        std::vector<int> castig(un, 0), anterior(un, -1);
        // The first candidate of each start under the current end, by how far the start lies
        // from the anchor, farthest first: on equal gain the longer chord wins.
        std::vector<std::pair<int, int>> alegeri;
        std::vector<uint8_t> vazut(un, 0);
        for (int k = 1; k < n; k++) {
            const int p = (ancora + k) % n;
            const int pAnt = (p + n - 1) % n;
            castig[static_cast<size_t>(p)] = castig[static_cast<size_t>(pAnt)];
            anterior[static_cast<size_t>(p)] = pAnt;
            alegeri.clear();
            for (const auto &[s, pondere] : laCapat[static_cast<size_t>(p)]) {
                const int m = (s - ancora + n) % n;
                if (m < k && !vazut[static_cast<size_t>(s)]) {
                    vazut[static_cast<size_t>(s)] = 1;
                    alegeri.emplace_back(m, pondere);
                }
            }
            std::sort(alegeri.begin(), alegeri.end(),
                      [](const auto &a, const auto &b) { return a.first > b.first; });
            for (const auto &[m, pondere] : alegeri) {
                const int q = (ancora + m) % n;
                vazut[static_cast<size_t>(q)] = 0;
                if (pondere + castig[static_cast<size_t>(q)] >= castig[static_cast<size_t>(p)]) {
                    castig[static_cast<size_t>(p)] = pondere + castig[static_cast<size_t>(q)];
                    anterior[static_cast<size_t>(p)] = q;
                }
            }
        }
        int ultim = (ancora + n - 1) % n;
        int cel_mai_bun = castig[static_cast<size_t>(ultim)];
        for (const auto &[s, pondere] : laCapat[static_cast<size_t>(ancora)]) {
            if (pondere + castig[static_cast<size_t>(s)] >= cel_mai_bun) {
                cel_mai_bun = pondere + castig[static_cast<size_t>(s)];
                ultim = s;
            }
        }
        for (int p = ultim; p != ancora; p = anterior[static_cast<size_t>(p)]) {
            pastrate.push_back(p);
        }
        pastrate.push_back(ancora);
        std::reverse(pastrate.begin(), pastrate.end());
        if (Diferite(pastrate) < 3) {
            return CelPutinTrei(ancora, laCapat);
        }
        return pastrate;
    }

    bool AreCandidati() const
    {
        return !candidati.empty();
    }

  private:
    bool LaFel(int a, int b) const
    {
        const SPunct *p = puncte[static_cast<size_t>(a)];
        const SPunct *q = puncte[static_cast<size_t>(b)];
        return p->x == q->x && p->y == q->y;
    }

    // How many different places the kept positions name: a point written twice is one place.
    size_t Diferite(const std::vector<int> &pastrate) const
    {
        std::vector<std::pair<int32_t, int32_t>> locuri;
        for (const int i : pastrate) {
            locuri.emplace_back(puncte[static_cast<size_t>(i)]->x, puncte[static_cast<size_t>(i)]->y);
        }
        std::sort(locuri.begin(), locuri.end());
        return static_cast<size_t>(std::unique(locuri.begin(), locuri.end()) - locuri.begin());
    }

    // Two places are no outline: the chords that leave out the most points while at least three
    // different places stay, by the same walk from the anchor with what is kept so far as part
    // of the state: only the anchor's place (0), the anchor's and the current point's (1), or
    // three places or more (2). Coming back to the anchor's place from state 1 would lose the
    // second place from the state, so that step is not taken. Every point when no such choice
    // exists.
    std::vector<int>
    CelPutinTrei(int ancora, const std::vector<std::vector<std::pair<int, int>>> &laCapat) const
    {
        const size_t un = static_cast<size_t>(n);
        const int Nimic = -1;
        // castig[p][c]: the most points left out up to the kept p in state c; anterior[p][c]:
        // the kept point before p and its state.
        std::vector<std::array<int, 3>> castig(un, {Nimic, Nimic, Nimic});
        std::vector<std::array<std::pair<int, int>, 3>> anterior(un);
        castig[static_cast<size_t>(ancora)][0] = 0;
        auto incearca = [&](int q, int p, int pondere) {
            for (int c = 0; c < 3; c++) {
                const int g = castig[static_cast<size_t>(q)][static_cast<size_t>(c)];
                if (g == Nimic) {
                    continue;
                }
                int urm = 2;
                if (c == 0) {
                    urm = LaFel(p, ancora) ? 0 : 1;
                } else if (c == 1) {
                    if (LaFel(p, ancora)) {
                        continue;
                    }
                    urm = LaFel(p, q) ? 1 : 2;
                }
                if (g + pondere > castig[static_cast<size_t>(p)][static_cast<size_t>(urm)]) {
                    castig[static_cast<size_t>(p)][static_cast<size_t>(urm)] = g + pondere;
                    anterior[static_cast<size_t>(p)][static_cast<size_t>(urm)] = {q, c};
                }
            }
        };
        for (int k = 1; k < n; k++) {
            const int p = (ancora + k) % n;
            incearca((p + n - 1) % n, p, 0);
            for (const auto &[s, pondere] : laCapat[static_cast<size_t>(p)]) {
                if ((s - ancora + n) % n < k) {
                    incearca(s, p, pondere);
                }
            }
        }
        int ultim = (ancora + n - 1) % n;
        int cel_mai_bun = castig[static_cast<size_t>(ultim)][2];
        for (const auto &[s, pondere] : laCapat[static_cast<size_t>(ancora)]) {
            const int g = castig[static_cast<size_t>(s)][2];
            if (g != Nimic && g + pondere > cel_mai_bun) {
                cel_mai_bun = g + pondere;
                ultim = s;
            }
        }
        std::vector<int> pastrate;
        if (cel_mai_bun == Nimic) {
            for (int i = 0; i < n; i++) {
                pastrate.push_back(i);
            }
            return pastrate;
        }
        int c = 2;
        for (int p = ultim; p != ancora || c != 0;) {
            pastrate.push_back(p);
            const auto inapoi = anterior[static_cast<size_t>(p)][static_cast<size_t>(c)];
            p = inapoi.first;
            c = inapoi.second;
        }
        pastrate.push_back(ancora);
        std::reverse(pastrate.begin(), pastrate.end());
        return pastrate;
    }

    Coarda CoardaIntre(int q, int r) const
    {
        return Coarda(puncte[static_cast<size_t>(q)], puncte[static_cast<size_t>(r)], concav,
                      convex);
    }

    static void Progres(int i)
    {
        if (i % 10 == 0 && SFigura::OnProgressSimplificare) {
            SFigura::OnProgressSimplificare();
        }
    }

    SFigura *figura;
    int n;
    double concav;
    double convex;
    std::vector<SPunct *> puncte;
    std::vector<bool> rezervat;
    std::deque<SScurtatura> candidati;
};

int64_t DistantaPatrat(const SPunct *a, const SPunct *b)
{
    const int64_t dx = exact::Dif(a->x, b->x);
    const int64_t dy = exact::Dif(a->y, b->y);
    const int128 d = exact::Produs(dx, dx) + exact::Produs(dy, dy);
    // Under 2^65: saturating keeps the order of every distance that matters.
    return d > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                   : static_cast<int64_t>(d);
}

SFigura *Simplifica(SFigura *sursa, double concav, double convex, bool completa)
{
    if (concav >= 0 && convex >= 0) {
        sursa->distMaxSimplificareConcav = concav;
        sursa->distMaxSimplificareConvex = convex;
    } else {
        sursa->distMaxSimplificareConcav = 1.0;
        sursa->distMaxSimplificareConvex = SFigura::DIST_MAXIMA_SIMPLIFICARE_CONVEX;
    }
    SFigura *insotitoare = sursa->figuraInsotitoare;
    if (insotitoare != nullptr && sursa->coltMinim != nullptr &&
        insotitoare->coltMinim != nullptr) {
        const int64_t dx = static_cast<int64_t>(sursa->coltMinim->x) +
                           sursa->decalajeFiguraInsotitoare[0] - insotitoare->coltMinim->x;
        const int64_t dy = static_cast<int64_t>(sursa->coltMinim->y) +
                           sursa->decalajeFiguraInsotitoare[1] - insotitoare->coltMinim->y;
        if (dx != 0 || dy != 0) {
            insotitoare->Deplaseaza(exact::IntregSaturat(static_cast<double>(dx)),
                                    exact::IntregSaturat(static_cast<double>(dy)));
        }
    }

    Cautare cautare(sursa, sursa->distMaxSimplificareConcav, sursa->distMaxSimplificareConvex);
    if (completa) {
        cautare.Completa();
    } else {
        cautare.Restransa();
    }
    const int n = sursa->GetNrPuncte();
    const std::vector<int> pastrate = cautare.Pastrate();

    auto rezultat = std::make_unique<SFigura>();
    rezultat->punctReferinta->x = sursa->punctReferinta->x;
    rezultat->punctReferinta->y = sursa->punctReferinta->y;
    rezultat->decalajReferintaX = sursa->decalajReferintaX;
    rezultat->decalajReferintaY = sursa->decalajReferintaY;
    const TLista<SPunct> &p = *sursa->listaPuncte;
    for (size_t k = 0; k < pastrate.size(); k++) {
        const int b = pastrate[k];
        const int c = k == 0 ? pastrate.back() : pastrate[k - 1];
        const int dupaC = (c + 1) % n;
        if (b != dupaC) {
            // The links of the points left out go to the end of the chord nearer to them.
            const int inaintedeB = (b + n - 1) % n;
            SPunct *tinta;
            if (p[c]->Distanta(*p[dupaC]) >= p[inaintedeB]->Distanta(*p[b])) {
                tinta = p[b];
            } else if (rezultat->GetNrPuncte() > 0) {
                tinta = rezultat->GetPunct(rezultat->GetNrPuncte() - 1);
            } else {
                tinta = p[c];
            }
            for (int s = inaintedeB; s != c; s = (s + n - 1) % n) {
                tinta->AdaugaLegaturi(*p[s]);
            }
        }
        rezultat->AdaugaPunct(new SPunct(*p[b]));
    }

    rezultat->arieCache = sursa->GetAria();
    rezultat->infoDistanta = sursa->infoDistanta;
    if (sursa->figuraInsotitoare != nullptr) {
        delete rezultat->figuraInsotitoare;
        rezultat->figuraInsotitoare = new SFigura(sursa->figuraInsotitoare, false);
        const SFigura *f = rezultat->figuraInsotitoare;
        if (f->coltMinim != nullptr && rezultat->coltMinim != nullptr) {
            auto absolut = [](int64_t v) {
                return static_cast<int32_t>(
                    std::min<int64_t>(v < 0 ? -v : v, std::numeric_limits<int32_t>::max()));
            };
            rezultat->decalajeFiguraInsotitoare[0] =
                absolut(exact::Dif(f->coltMinim->x, rezultat->coltMinim->x));
            rezultat->decalajeFiguraInsotitoare[1] =
                absolut(exact::Dif(f->coltMinim->y, rezultat->coltMinim->y));
            rezultat->decalajeFiguraInsotitoare[2] =
                absolut(exact::Dif(f->coltMaxim->x, rezultat->coltMaxim->x));
            rezultat->decalajeFiguraInsotitoare[3] =
                absolut(exact::Dif(f->coltMaxim->y, rezultat->coltMaxim->y));
        }
    }
    auto copie = [](const SFigura *f) { return f != nullptr ? new SFigura(f, false) : nullptr; };
    delete rezultat->figuraScor;
    rezultat->figuraScor = copie(sursa->figuraScor);
    delete rezultat->figuraSimpla;
    rezultat->figuraSimpla = copie(sursa->figuraSimpla);
    delete rezultat->figuraSuplimentara;
    rezultat->figuraSuplimentara = copie(sursa->figuraSuplimentara);

    // A mark goes to the kept point nearest the marked one (the earlier on ties): the marked
    // point itself when it was kept, else one end of the chord that left it out.
    if (completa && sursa->listaPuncteMarcate != nullptr) {
        rezultat->listaPuncteMarcate = new TLista<SPunct>();
        const int m = rezultat->GetNrPuncte();
        for (int k = 0; k < sursa->listaPuncteMarcate->Count(); k++) {
            const SPunct *marcat = sursa->listaPuncteMarcate->Get(k);
            SPunct *cel_mai_apropiat = nullptr;
            int64_t distanta = 0;
            for (int i = 0; i < m; i++) {
                SPunct *candidat = rezultat->GetPunct(i);
                const int64_t d = DistantaPatrat(candidat, marcat);
                if (cel_mai_apropiat == nullptr || d < distanta) {
                    cel_mai_apropiat = candidat;
                    distanta = d;
                }
            }
            if (cel_mai_apropiat == nullptr) {
                break;
            }
            rezultat->listaPuncteMarcate->Add(cel_mai_apropiat);
            if (static_cast<size_t>(k) < sursa->valoriPuncteMarcate.size()) {
                rezultat->valoriPuncteMarcate.push_back(
                    sursa->valoriPuncteMarcate[static_cast<size_t>(k)]);
            }
        }
    }

    if (rezultat->GetNrPuncte() < n) {
        return rezultat.release();
    }
    if (cautare.AreCandidati()) {
        WriteLog("Simplificata(): are sc si nu sunt eliminate puncte!");
    }
    if (rezultat->GetNrPuncte() > n) {
        WriteLog("SFigura::Simplificata() > figura simplificata are mai multe puncte decat "
                 "originalul!");
        return nullptr;
    }
    return rezultat.release();
}

} // namespace

SFigura *SFigura::Simplificata(double distMaxConcav, double distMaxConvex)
{
    return Simplifica(this, distMaxConcav, distMaxConvex, true);
}

SFigura *SFigura::SimplificataCretina(double distMaxConcav, double distMaxConvex)
{
    return Simplifica(this, distMaxConcav, distMaxConvex, false);
}
