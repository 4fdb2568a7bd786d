// The point clean-ups of outlines from digitisers, offsetting and other programs: straight
// vertices, clusters, returning stretches, spikes, necks and pinches. They work on listaPuncte and,
// unless a step says otherwise, leave listaSegmente for the caller to rebuild.
#include "SFigura.h"

#include "exact.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

using exact::IntregSaturat;

namespace
{

const double Pi = 3.14159265358979323846;
// One hundredth of a degree.
const double ToleantaDreapta = Pi / 18000;
const double DistantaApropiata = 100;
const double LatimeGatuire = 13;
const double DepartarePensa = 20.5;

// A run of consecutive positions that satisfy `potrivit`, wrapping over the end: the first run
// found, from `start` to `end`. The backward walk over the wrap stops after one lap.
bool GasesteSerie(int n, const std::function<bool(int)> &potrivit, int &start, int &end)
{
    int sarite = 0;
    bool deschis = false;
    for (int i = 0; i < n - sarite; i++) {
        if (potrivit(i)) {
            if (i > 0) {
                if (!deschis) {
                    start = i;
                    deschis = true;
                }
                end = i;
            } else {
                if (!deschis) {
                    start = 0;
                    deschis = true;
                }
                end = 0;
                for (int k = n - 1; k > 0 && potrivit(k); k--) {
                    start = k;
                    sarite = n - start;
                }
            }
        } else if (deschis) {
            return true;
        }
    }
    return deschis;
}

} // namespace

namespace
{

SPunct *Anterior(const TLista<SPunct> *l, int i)
{
    return l->Get(i == 0 ? l->Count() - 1 : i - 1);
}

SPunct *Urmator(const TLista<SPunct> *l, int i)
{
    return l->Get(i == l->Count() - 1 ? 0 : i + 1);
}

// The angle at point i between its neighbours: pi for a straight continuation.
double UnghiVarf(const TLista<SPunct> *l, int i)
{
    return l->Get(i)->UnghiInVarf(*Anterior(l, i), *Urmator(l, i));
}

} // namespace

bool SFigura::EliminaPuncteColiniareUnghi()
{
    auto dreapta = [this](int i) {
        return std::fabs(UnghiVarf(listaPuncte, i) - Pi) <= ToleantaDreapta;
    };
    int start = 0, end = 0;
    while (listaPuncte->Count() >= 3 && GasesteSerie(listaPuncte->Count(), dreapta, start, end)) {
        const int n = listaPuncte->Count();
        const int lungime = (end < start ? end + n : end) - start + 1;
        int ales = start;
        double celMaiMic = INFINITY;
        for (int k = 0; k < lungime; k++) {
            const int i = (start + k) % n;
            const double abatere = std::fabs(UnghiVarf(listaPuncte, i) - Pi);
            if (abatere <= celMaiMic) {
                celMaiMic = abatere;
                ales = i;
            }
        }
        SPunct *p = listaPuncte->Get(ales);
        listaPuncte->Delete(ales);
        ElibereazaPunct(p);
    }
    return false;
}

bool SFigura::EliminaPuncteApropiate()
{
    auto distante = [this](int i, double &deLaAnterior, double &panaLaUrmator) {
        const SPunct *p = listaPuncte->Get(i);
        deLaAnterior = p->Distanta(*Anterior(listaPuncte, i));
        panaLaUrmator = p->Distanta(*Urmator(listaPuncte, i));
    };
    auto apropiat = [&distante](int i) {
        double a, b;
        distante(i, a, b);
        return a <= DistantaApropiata && b <= DistantaApropiata;
    };
    int start = 0, end = 0;
    // Three points at least: on an outline whose points are all near the merging never ends.
    while (listaPuncte->Count() > 3 && GasesteSerie(listaPuncte->Count(), apropiat, start, end)) {
        const int n = listaPuncte->Count();
        const int lungime = (end < start ? end + n : end) - start + 1;
        double b1 = DistantaApropiata, b2 = DistantaApropiata;
        int ales = start;
        for (int k = 0; k < lungime; k++) {
            const int i = (start + k) % n;
            double a, b;
            distante(i, a, b);
            if (a <= b1 && b <= b2) {
                ales = i;
                b1 = a;
                b2 = b;
            }
        }
        const bool ultimul = ales == n - 1;
        const int pozUrmator = ultimul ? 0 : ales + 1;
        SPunct *p = listaPuncte->Get(ales);
        SPunct *s = listaPuncte->Get(pozUrmator);
        SPunct *nou = new SPunct(IntregSaturat((static_cast<double>(p->x) + s->x) * 0.5),
                                 IntregSaturat((static_cast<double>(p->y) + s->y) * 0.5));
        if (ultimul) {
            listaPuncte->Delete(ales);
            listaPuncte->Delete(0);
            listaPuncte->Add(nou);
        } else {
            listaPuncte->Delete(pozUrmator);
            listaPuncte->Set(ales, nou);
        }
        ElibereazaPunct(p);
        ElibereazaPunct(s);
    }
    return false;
}

void SFigura::EliminaPuncteApropiate(components::TCanvas *)
{
    for (int i = 0; i < listaPuncte->Count(); i++) {
        const SPunct *p = listaPuncte->Get(i);
        int e = -1;
        for (int k = listaPuncte->Count() - 1; k > i; k--) {
            if (listaPuncte->Get(k)->Egal(*p)) {
                e = k;
                break;
            }
        }
        for (int k = i + 1; k <= e; k++) {
            SPunct *q = listaPuncte->Get(i + 1);
            listaPuncte->Delete(i + 1);
            ElibereazaPunct(q);
        }
    }
}

void SFigura::EliminaGatuiri()
{
    for (int i = 0; i < listaPuncte->Count(); i++) {
        for (int j = 0; i < listaPuncte->Count() && j <= listaPuncte->Count() - 3; j++) {
            const int n = listaPuncte->Count();
            const int ia = (i + j + 1) % n;
            const int ib = (i + j + 2) % n;
            SPunct *p = listaPuncte->Get(i);
            SSegment ab(listaPuncte->Get(ia), listaPuncte->Get(ib));
            SPunct *f = nullptr;
            const double d = ab.DistantaLaSegment(p, &f);
            if (f == nullptr || d > LatimeGatuire) {
                delete f;
                continue;
            }
            // The outline splits at P and F into two loops that share them.
            std::vector<SPunct *> propriu, celalalt;
            bool egalPastreaza;
            if (ia > i) {
                celalalt.push_back(p);
                for (int k = i + 1; k <= ia; k++) {
                    celalalt.push_back(listaPuncte->Get(k));
                }
                celalalt.push_back(f);
                for (int k = 0; k < n; k++) {
                    if (k <= i || k > ia) {
                        propriu.push_back(listaPuncte->Get(k));
                    }
                    if (k == i) {
                        propriu.push_back(f);
                    }
                }
                egalPastreaza = true;
            } else {
                celalalt.push_back(f);
                for (int k = ib; k <= i; k++) {
                    celalalt.push_back(listaPuncte->Get(k));
                }
                for (int k = 0; k < n; k++) {
                    if (k == i) {
                        propriu.push_back(f);
                    }
                    if (k < ib || k >= i) {
                        propriu.push_back(listaPuncte->Get(k));
                    }
                }
                egalPastreaza = false;
            }
            SFigura *alta = new SFigura();
            for (SPunct *q : celalalt) {
                alta->listaPuncte->Add(q);
            }
            listaPuncte->Clear();
            for (SPunct *q : propriu) {
                listaPuncte->Add(q);
            }
            const double ariaProprie = CalculeazaAria(INT_MAX);
            const double ariaCealalta = alta->CalculeazaAria(INT_MAX);
            const bool pastreaza =
                egalPastreaza ? ariaProprie >= ariaCealalta : ariaProprie > ariaCealalta;
            const std::vector<SPunct *> &lasate = pastreaza ? celalalt : propriu;
            if (!pastreaza) {
                listaPuncte->Clear();
                for (SPunct *q : celalalt) {
                    listaPuncte->Add(q);
                }
            }
            // The loop figure only borrowed its points.
            alta->listaPuncte->Clear();
            delete alta;
            for (SPunct *q : lasate) {
                if (q != p && q != f) {
                    ElibereazaPunct(q);
                }
            }
        }
    }
}

void SFigura::EliminaAutointersectiiPensa(const TLista<int32_t> *pozitii)
{
    for (const int32_t *a : *pozitii) {
        SPunct *p = listaPuncte->Get(*a);
        const SPunct *q = Anterior(listaPuncte, *a);
        const double c = p->Unghi(*q) + (2 * Pi - UnghiVarf(listaPuncte, *a)) * 0.5 + Pi;
        p->x = IntregSaturat(std::cos(c) * DepartarePensa + p->x);
        p->y = IntregSaturat(std::sin(c) * DepartarePensa + p->y);
    }
}

namespace
{

// l > d1 and l > d2: both edges at Q lie inside the angle at P.
bool BuclaInterioara(const TLista<SPunct> *l, int i, int k)
{
    const SPunct *p = l->Get(i);
    const SPunct *q = l->Get(k);
    auto inInterval = [](double v) { return v < 0 ? v + 2 * Pi : v; };
    const double e = p->Unghi(*Anterior(l, i));
    const double f = p->Unghi(*Urmator(l, i));
    const double g = q->Unghi(*Anterior(l, k));
    const double h = q->Unghi(*Urmator(l, k));
    const double lp = inInterval(f - e);
    return lp > inInterval(g - e) && lp > inInterval(h - e);
}

} // namespace

// The spikes and inner loops of the two point checks: a spike P, X, P collapses to P; a loop from
// P back to a point Q equal to P whose edges at Q lie inside the angle at P is removed with P.
// `rezervateRaman` keeps reserved points (the first one met stops the removal); `despica` splits
// the vertex with the smaller half angle where the loop test fails.
void SFigura::VerificaSpiniSiBucle(bool rezervateRaman, bool despica)
{
    for (int i = 0; i < listaPuncte->Count() - 2; i++) {
        const SPunct *p = listaPuncte->Get(i);
        bool spin = false;
        while (i + 2 < listaPuncte->Count() && listaPuncte->Get(i + 2)->Egal(*p)) {
            SPunct *x = listaPuncte->Get(i + 1);
            SPunct *inapoi = listaPuncte->Get(i + 2);
            listaPuncte->Delete(i + 1);
            listaPuncte->Delete(i + 1);
            ElibereazaPunct(x);
            ElibereazaPunct(inapoi);
            spin = true;
        }
        for (int k = i + (spin ? 2 : 3); k < listaPuncte->Count(); k++) {
            if (!listaPuncte->Get(k)->Egal(*p)) {
                continue;
            }
            if (BuclaInterioara(listaPuncte, i, k)) {
                for (int t = 0; t < k - i; t++) {
                    SPunct *q = listaPuncte->Get(i);
                    if (rezervateRaman && q->Tip == SPunct::TipPunctRezervat) {
                        break;
                    }
                    listaPuncte->Delete(i);
                    ElibereazaPunct(q);
                }
                break;
            }
            if (!despica) {
                continue;
            }
            const double u = UnghiVarf(listaPuncte, i) * 0.5;
            const double v = UnghiVarf(listaPuncte, k) * 0.5;
            if (u <= v) {
                DespicaVarf(k, std::fabs(10 / std::cos(v)));
                k++;
            } else {
                DespicaVarf(i, std::fabs(10 / std::cos(u)));
                // P is gone: the scan goes on from the next point.
                break;
            }
        }
    }
}

// Replaces the vertex at `pozitie` by the points at distance w from it towards its predecessor
// and towards its successor, in that order. w is capped at the shorter edge at the vertex: a
// straight vertex asks for an infinite one.
void SFigura::DespicaVarf(int pozitie, double w)
{
    SPunct *v = listaPuncte->Get(pozitie);
    SPunct *anterior = Anterior(listaPuncte, pozitie);
    SPunct *urmator = Urmator(listaPuncte, pozitie);
    w = std::min({w, v->Distanta(*anterior), v->Distanta(*urmator)});
    SSegment spreUrmator(v, urmator);
    SSegment spreAnterior(v, anterior);
    SPunct *a = SSegment::ObtinePunctPeSegment(&spreUrmator, w);
    SPunct *b = SSegment::ObtinePunctPeSegment(&spreAnterior, w);
    listaPuncte->Set(pozitie, b);
    listaPuncte->Insert(pozitie + 1, a);
    ElibereazaPunct(v);
}

void SFigura::VerificaPuncteNeconsecutiveSuprapuse()
{
    for (int i = 0; i < listaPuncte->Count(); i++) {
        TLista<int32_t> pozitii;
        std::vector<int32_t> valori{i};
        for (int k = i + 3; k < listaPuncte->Count(); k++) {
            if (listaPuncte->Get(k)->Egal(*listaPuncte->Get(i))) {
                valori.push_back(k);
            }
        }
        if (valori.size() > 1) {
            for (int32_t &v : valori) {
                pozitii.Add(&v);
            }
            EliminaAutointersectiiPensa(&pozitii);
            ConstruiesteSegmente(true);
        }
    }
    VerificaSpiniSiBucle(true, false);
}

void SFigura::VerificaPuncteNeconsecutiveSuprapuse1()
{
    VerificaSpiniSiBucle(false, false);
    VerificaSpiniSiBucle(false, true);
}
