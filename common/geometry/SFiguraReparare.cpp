// The self-intersection repair: the cut into pieces, the loop trace and the loop figure, the
// choice of the kept loop, and the merge of close consecutive points that runs first.
#include "SFigura.h"

#include "exact.h"
#include "logs.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>
#include <utility>

using exact::Dif;
using exact::int128;
using exact::Produs;

namespace
{

// Rounded crossings that keep coming back must not loop for ever.
const int TreceriMaxime = 32;

uint64_t Cheie(int32_t x, int32_t y)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
}

uint64_t Cheie(const SPunct *p)
{
    return Cheie(p->x, p->y);
}

bool Egale(const SPunct *a, const SPunct *b)
{
    return a->x == b->x && a->y == b->y;
}

// floor(a / b) for b > 0.
int128 ImpartireInJos(int128 a, int128 b)
{
    int128 q = a / b;
    if ((a % b != 0) && (a < 0)) {
        q--;
    }
    return q;
}

int32_t Saturat(int128 v)
{
    if (v > 2147483647) {
        return 2147483647;
    }
    if (v < -2147483647 - 1) {
        return -2147483647 - 1;
    }
    return static_cast<int32_t>(v);
}

// The crossing of the lines through s and t, exact and rounded half up: the same point whichever
// segment asks, so that both are cut at one point and the pieces meet there. False for parallel
// lines.
bool CrucisareExacta(const SSegment *s, const SSegment *t, SPunct &x)
{
    const int64_t dx1 = Dif(s->p2->x, s->p1->x), dy1 = Dif(s->p2->y, s->p1->y);
    const int64_t dx2 = Dif(t->p2->x, t->p1->x), dy2 = Dif(t->p2->y, t->p1->y);
    int128 numitor = Produs(dx1, dy2) - Produs(dy1, dx2);
    if (numitor == 0) {
        return false;
    }
    const int64_t rx = Dif(t->p1->x, s->p1->x), ry = Dif(t->p1->y, s->p1->y);
    int128 numarator = Produs(rx, dy2) - Produs(ry, dx2);
    if (numitor < 0) {
        numitor = -numitor;
        numarator = -numarator;
    }
    // p1 + numarator / numitor * d, half up: floor((2 * numarator * d + numitor) / (2 * numitor)).
    // |numarator| < 2^67 and |d| < 2^33, so the products stay below 2^101.
    auto coordonata = [&](int32_t start, int64_t d) {
        return Saturat(start + ImpartireInJos(2 * numarator * d + numitor, 2 * numitor));
    };
    x.x = coordonata(s->p1->x, dx1);
    x.y = coordonata(s->p1->y, dy1);
    return true;
}

double LungimeDeLa(const SPunct *a, int32_t x, int32_t y)
{
    const double dx = static_cast<double>(Dif(x, a->x));
    const double dy = static_cast<double>(Dif(y, a->y));
    if (dx == 0) {
        return std::fabs(dy);
    }
    if (dy == 0) {
        return std::fabs(dx);
    }
    return std::sqrt(dx * dx + dy * dy);
}

void Adauga(std::vector<SDateIntersectie *> &lista, SDateIntersectie *d)
{
    // After the records of equal or smaller distance.
    auto loc =
        std::upper_bound(lista.begin(), lista.end(), d->distanta,
                         [](double v, const SDateIntersectie *e) { return v < e->distanta; });
    lista.insert(loc, d);
}

SSegment *Piesa(const SPunct &a, const SPunct &b, uint16_t marcaj)
{
    SSegment *piesa = new SSegment(new SPunct(a), new SPunct(b));
    piesa->detinePuncte = true;
    piesa->Marcaj = marcaj;
    return piesa;
}

void Elibereaza(std::vector<SSegment *> &piese)
{
    for (SSegment *p : piese) {
        delete p;
    }
    piese.clear();
}

// Cuts the figure's segments at every crossing into pieces, in outline order; true when some
// segment had a crossing. The virtual closing segment of an open chain is neither cut nor cuts.
// Only pairs whose boxes meet are asked (SSegment::Intersectie answers 0 for the others), found by
// a sweep over x; each segment still takes its records in the order of the other's index.
bool Taie(SFigura *f, std::vector<SSegment *> &piese, bool doarCuCrucisari = false)
{
    const TLista<SSegment> &seg = *f->listaSegmente;
    const int n = seg.Count();
    const int participa = f->conturDeschis ? n - 1 : n;
    std::vector<int> ordine(static_cast<size_t>(std::max(participa, 0)));
    std::iota(ordine.begin(), ordine.end(), 0);
    std::sort(ordine.begin(), ordine.end(), [&seg](int a, int b) {
        return seg.Get(a)->minX != seg.Get(b)->minX ? seg.Get(a)->minX < seg.Get(b)->minX : a < b;
    });
    std::vector<std::pair<int, int>> perechi;
    for (size_t a = 0; a < ordine.size(); a++) {
        const SSegment *s = seg.Get(ordine[a]);
        for (size_t b = a + 1; b < ordine.size() && seg.Get(ordine[b])->minX <= s->maxX; b++) {
            const SSegment *t = seg.Get(ordine[b]);
            if (t->maxY >= s->minY && s->maxY >= t->minY) {
                perechi.emplace_back(std::min(ordine[a], ordine[b]),
                                     std::max(ordine[a], ordine[b]));
            }
        }
    }
    // Row by row, each segment takes its records in the order of the other's index.
    std::sort(perechi.begin(), perechi.end());

    std::vector<std::vector<SDateIntersectie *>> taieturi(static_cast<size_t>(n));
    bool gasit = false;
    auto inregistreaza = [&taieturi, &gasit](SSegment *s, SSegment *t, int r, int c, int cod,
                                             SPunct &x) {
        if (cod == 0 || cod == 5) {
            return;
        }
        if (cod == 2) {
            x.x = t->p1->x;
            x.y = t->p1->y;
        } else if (cod != 1) {
            x.x = s->p1->x;
            x.y = s->p1->y;
        }
        auto &lista = taieturi[static_cast<size_t>(r)];
        Adauga(lista, new SDateIntersectie(new SPunct(x.x, x.y), static_cast<uint8_t>(cod), c,
                                           LungimeDeLa(s->p1, x.x, x.y)));
        if (cod == 4) {
            Adauga(lista, new SDateIntersectie(new SPunct(*t->p1), 4, c,
                                               LungimeDeLa(s->p1, t->p1->x, t->p1->y)));
        }
        gasit = true;
    };
    auto mijloc = [](const SSegment *s, SPunct &x) {
        x.x = static_cast<int32_t>((static_cast<int64_t>(s->p1->x) + s->p2->x) / 2);
        x.y = static_cast<int32_t>((static_cast<int64_t>(s->p1->y) + s->p2->y) / 2);
    };
    SPunct x, y, exacta;
    for (const auto &pereche : perechi) {
        SSegment *s = seg.Get(pereche.first);
        SSegment *t = seg.Get(pereche.second);
        int cod1 = s->Intersectie(t, &x);
        int cod2 = t->Intersectie(s, &y);
        if (cod1 == 1 || cod2 == 1) {
            // One crossing point for both segments, and both cut when either sees the crossing:
            // the crossing in doubles can round differently, or be missed, from the other side
            // at large coordinates, and pieces that do not meet leave the crossing in place.
            const bool inCutii = CrucisareExacta(s, t, exacta) &&
                                 s->EstePeSegmentInchis(exacta.x, exacta.y) &&
                                 t->EstePeSegmentInchis(exacta.x, exacta.y);
            if (inCutii && (cod1 == 1 || cod1 == 0) && (cod2 == 1 || cod2 == 0)) {
                cod1 = cod2 = 1;
                x = exacta;
                y = exacta;
            } else {
                if (cod1 == 1) {
                    mijloc(s, x);
                }
                if (cod2 == 1) {
                    mijloc(t, y);
                }
            }
        }
        inregistreaza(s, t, pereche.first, pereche.second, cod1, x);
        inregistreaza(t, s, pereche.second, pereche.first, cod2, y);
    }

    if (!gasit && doarCuCrucisari) {
        return false;
    }
    piese.reserve(piese.size() + static_cast<size_t>(n) + perechi.size());
    for (int r = 0; r < n; r++) {
        const SSegment *s = seg.Get(r);
        const SPunct *de = s->p1;
        for (SDateIntersectie *d : taieturi[static_cast<size_t>(r)]) {
            piese.push_back(Piesa(*de, *d->punct, s->Marcaj));
            de = d->punct;
        }
        piese.push_back(Piesa(*de, *s->p2, s->Marcaj));
        for (SDateIntersectie *d : taieturi[static_cast<size_t>(r)]) {
            delete d;
        }
    }

    // Pieces without length go; their neighbours keep the links that met there.
    for (size_t i = 0; i < piese.size();) {
        SSegment *p = piese[i];
        if (!Egale(p->p1, p->p2)) {
            i++;
            continue;
        }
        if (piese.size() > 1) {
            SPunct *sfarsit = piese[(i + piese.size() - 1) % piese.size()]->p2;
            SPunct *inceput = piese[(i + 1) % piese.size()]->p1;
            for (SPunct *q : {p->p1, p->p2}) {
                sfarsit->AdaugaLegaturi(*q);
                inceput->AdaugaLegaturi(*q);
            }
            sfarsit->AdaugaLegaturi(*inceput);
            inceput->AdaugaLegaturi(*sfarsit);
        }
        delete p;
        piese.erase(piese.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return gasit;
}

// The pieces by end point: each distinct end point has a number, and for each number the pieces
// that start there and those that end there are listed in the pieces' order. Built by counting,
// without an allocation per point.
struct IndexCapete {
    std::vector<uint64_t> chei;
    std::vector<int> inceput, sfarsit;
    std::vector<int> decalajInceput, decalajSfarsit;
    std::vector<int> pieseInceput, pieseSfarsit;

    explicit IndexCapete(const std::vector<SSegment *> &piese)
    {
        const size_t n = piese.size();
        chei.reserve(2 * n);
        for (const SSegment *p : piese) {
            chei.push_back(Cheie(p->p1));
            chei.push_back(Cheie(p->p2));
        }
        std::sort(chei.begin(), chei.end());
        chei.erase(std::unique(chei.begin(), chei.end()), chei.end());
        inceput.resize(n);
        sfarsit.resize(n);
        for (size_t i = 0; i < n; i++) {
            inceput[i] = Id(piese[i]->p1);
            sfarsit[i] = Id(piese[i]->p2);
        }
        Umple(inceput, decalajInceput, pieseInceput);
        Umple(sfarsit, decalajSfarsit, pieseSfarsit);
    }

    void Umple(const std::vector<int> &id, std::vector<int> &decalaj, std::vector<int> &lista)
    {
        decalaj.assign(chei.size() + 1, 0);
        for (int k : id) {
            decalaj[static_cast<size_t>(k) + 1]++;
        }
        for (size_t k = 1; k < decalaj.size(); k++) {
            decalaj[k] += decalaj[k - 1];
        }
        lista.resize(id.size());
        std::vector<int> loc(decalaj.begin(), decalaj.end() - 1);
        for (size_t i = 0; i < id.size(); i++) {
            lista[static_cast<size_t>(loc[static_cast<size_t>(id[i])]++)] = static_cast<int>(i);
        }
    }

    // -1 for a point that ends no piece.
    int Id(const SPunct *p) const
    {
        const uint64_t c = Cheie(p);
        auto it = std::lower_bound(chei.begin(), chei.end(), c);
        return it != chei.end() && *it == c ? static_cast<int>(it - chei.begin()) : -1;
    }

    static std::pair<const int *, const int *> Interval(const std::vector<int> &decalaj,
                                                        const std::vector<int> &lista, int id)
    {
        if (id < 0) {
            return {nullptr, nullptr};
        }
        return {lista.data() + decalaj[static_cast<size_t>(id)],
                lista.data() + decalaj[static_cast<size_t>(id) + 1]};
    }
};

// The next step from the end J of cur: every piece but the one just travelled that starts at J
// (travelled as it is) or else ends there (travelled reversed), visited in the pieces' order; the
// rightmost turn wins under the rule below. Null at a dead end.
SActiune *PasUrmator(const std::vector<SSegment *> &piese, const IndexCapete &index,
                     const SActiune *ultima)
{
    const SSegment *cur = ultima->segment;
    const SPunct *j = cur->p2;
    const int id = index.Id(j);
    const auto a = IndexCapete::Interval(index.decalajInceput, index.pieseInceput, id);
    const auto b = IndexCapete::Interval(index.decalajSfarsit, index.pieseSfarsit, id);

    int alesul = -1;
    bool alesulInvers = false;
    const SPunct *capatAles = nullptr;
    auto parte = [](const SPunct *u, const SPunct *v, const SPunct *p) {
        return exact::Cotitura(u->x, u->y, v->x, v->y, p->x, p->y);
    };
    const int *ia = a.first, *ib = b.first;
    while (ia != a.second || ib != b.second) {
        int k;
        if (ib == b.second || (ia != a.second && *ia <= *ib)) {
            k = *ia++;
            if (ib != b.second && *ib == k) {
                ib++;
            }
        } else {
            k = *ib++;
        }
        if (k == ultima->indice) {
            continue;
        }
        const SSegment *p = piese[static_cast<size_t>(k)];
        const bool invers = !Egale(p->p1, j);
        const SPunct *capat = invers ? p->p1 : p->p2;
        if (alesul < 0) {
            alesul = k;
            alesulInvers = invers;
            capatAles = capat;
            continue;
        }
        const int sFataDeCur = parte(cur->p1, j, capat);
        const int sFataDeAles = parte(j, capatAles, capat);
        const int alesFataDeCur = parte(cur->p1, j, capatAles);
        if ((sFataDeAles < 0 && sFataDeCur < 0) || (alesFataDeCur > 0 && sFataDeCur < 0) ||
            (alesFataDeCur > 0 && sFataDeCur == 0 && sFataDeAles < 0)) {
            alesul = k;
            alesulInvers = invers;
            capatAles = capat;
        }
    }
    if (alesul < 0) {
        return nullptr;
    }
    const SSegment *p = piese[static_cast<size_t>(alesul)];
    SSegment *pas = alesulInvers ? new SSegment(p->p2, p->p1) : new SSegment(p->p1, p->p2);
    pas->Marcaj = p->Marcaj;
    return new SActiune(alesul, pas);
}

void Elibereaza(std::vector<SActiune *> &pasi)
{
    for (SActiune *a : pasi) {
        delete a;
    }
    pasi.clear();
}

// Traces one closed loop from the starting piece; the loop's steps, or false at a dead end.
// Steps before the one at which the loop closes are dropped.
bool UrmaresteBucla(std::vector<SSegment *> &piese, std::vector<SActiune *> &bucla,
                    std::unique_ptr<IndexCapete> &index)
{
    auto minim = [](const SSegment *p) {
        return std::make_pair(std::min(p->p1->x, p->p2->x), std::min(p->p1->y, p->p2->y));
    };
    size_t start = 0;
    for (size_t i = 1; i < piese.size(); i++) {
        if (minim(piese[i]) < minim(piese[start])) {
            start = i;
        }
    }
    std::rotate(piese.begin(), piese.begin() + static_cast<std::ptrdiff_t>(start), piese.end());
    index.reset(new IndexCapete(piese));
    std::vector<SActiune *> pasi;
    SSegment *primul = new SSegment(piese[0]->p1, piese[0]->p2);
    primul->Marcaj = piese[0]->Marcaj;
    pasi.push_back(new SActiune(0, primul));
    // The earliest step that starts at each point.
    std::vector<int> pasLaPunct(index->chei.size(), -1);
    pasLaPunct[static_cast<size_t>(index->inceput[0])] = 0;
    for (;;) {
        const int inchidere = pasLaPunct[static_cast<size_t>(index->Id(pasi.back()->segment->p2))];
        if (inchidere >= 0) {
            for (int i = 0; i < inchidere; i++) {
                delete pasi[static_cast<size_t>(i)];
            }
            bucla.assign(pasi.begin() + inchidere, pasi.end());
            return true;
        }
        SActiune *urmator = PasUrmator(piese, *index, pasi.back());
        if (urmator == nullptr) {
            Elibereaza(pasi);
            return false;
        }
        pasLaPunct[static_cast<size_t>(index->Id(urmator->segment->p1))] =
            static_cast<int>(pasi.size());
        pasi.push_back(urmator);
    }
}

// What a figure whose m points and segments were just built needs before use: its box, each
// segment's visibility angles against the one before it, the points' edge data.
void IncheieSegmente(SFigura *b, int m)
{
    b->CalculeazaMinMax();
    for (int k = 0; k < m; k++) {
        b->listaSegmente->Get(k)->CalculeazaUnghiuriVizibilitate(
            b->listaSegmente->Get(k == 0 ? m - 1 : k - 1));
    }
    b->InitMembriSPunctIntersectie();
}

// The loop's figure: a copy of each step's first point, one segment per step with the piece's
// marks. The pieces used leave the list: for each step the first piece with the step's ends.
SFigura *FiguraBucla(std::vector<SActiune *> &bucla, std::vector<SSegment *> &piese,
                     const IndexCapete &index)
{
    SFigura *b = new SFigura();
    const int m = static_cast<int>(bucla.size());
    for (const SActiune *a : bucla) {
        b->listaPuncte->Add(new SPunct(*a->segment->p1));
    }
    b->listaSegmente = new TLista<SSegment>(m);
    for (int k = 0; k < m; k++) {
        SSegment *s = new SSegment(b->listaPuncte->Get(k), b->listaPuncte->Get((k + 1) % m));
        s->Marcaj = bucla[static_cast<size_t>(k)]->segment->Marcaj;
        b->listaSegmente->Add(s);
    }
    IncheieSegmente(b, m);

    std::vector<bool> scoasa(piese.size(), false);
    for (const SActiune *a : bucla) {
        const SSegment *s = a->segment;
        const int ids[2] = {index.Id(s->p1), index.Id(s->p2)};
        // The first piece not yet taken that starts at one end and ends at the other.
        int prima = -1;
        for (int e = 0; e < 2; e++) {
            const auto interval =
                IndexCapete::Interval(index.decalajInceput, index.pieseInceput, ids[e]);
            for (const int *k = interval.first; k != interval.second; k++) {
                if (!scoasa[static_cast<size_t>(*k)] &&
                    index.sfarsit[static_cast<size_t>(*k)] == ids[1 - e]) {
                    prima = prima < 0 ? *k : std::min(prima, *k);
                    break;
                }
            }
        }
        if (prima >= 0) {
            scoasa[static_cast<size_t>(prima)] = true;
        }
    }
    // The steps refer to the pieces' points: they go before the pieces.
    Elibereaza(bucla);
    size_t ramase = 0;
    for (size_t i = 0; i < piese.size(); i++) {
        if (scoasa[i]) {
            delete piese[i];
        } else {
            piese[ramase++] = piese[i];
        }
    }
    piese.resize(ramase);
    return b;
}

// Rotates the figure's segments so that segment k is the last one, the points with them so that
// point 0 is the second point of segment k.
void RotesteListaSegmente(SFigura *f, int k)
{
    TLista<SSegment> *seg = f->listaSegmente;
    const int m = seg->Count();
    if (k < 0 || k >= m - 1) {
        return;
    }
    std::vector<SSegment *> segmente;
    for (int i = 1; i <= m; i++) {
        segmente.push_back(seg->Get((k + i) % m));
    }
    const int start = f->listaPuncte->IndexOf(seg->Get(k)->p2);
    assert(start >= 0);
    if (start < 0) {
        return;
    }
    const int n = f->listaPuncte->Count();
    std::vector<SPunct *> puncte;
    for (int i = 0; i < n; i++) {
        puncte.push_back(f->listaPuncte->Get((start + i) % n));
    }
    for (int i = 0; i < m; i++) {
        seg->Set(i, segmente[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < n; i++) {
        f->listaPuncte->Set(i, puncte[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < m; i++) {
        seg->Get(i)->CalculeazaUnghiuriVizibilitate(seg->Get(i == 0 ? m - 1 : i - 1));
    }
}

// The kept loop of an open chain: the one with a segment between the chain's last and first
// points (the last loop found wins), turned so that this segment is its last and runs from the
// chain's last point to its first. Null when no loop has it.
SFigura *AlegeBuclaDeschisa(std::vector<SFigura *> &bucle, const SPunct &primul,
                            const SPunct &ultimul)
{
    SFigura *pastrata = nullptr;
    int k = -1;
    for (SFigura *b : bucle) {
        for (int i = 0; i < b->listaSegmente->Count(); i++) {
            const SSegment *s = b->listaSegmente->Get(i);
            if ((Egale(s->p1, &ultimul) && Egale(s->p2, &primul)) ||
                (Egale(s->p1, &primul) && Egale(s->p2, &ultimul))) {
                pastrata = b;
                k = i;
                break;
            }
        }
    }
    for (SFigura *b : bucle) {
        if (b != pastrata) {
            delete b;
        }
    }
    bucle.clear();
    if (pastrata == nullptr) {
        return nullptr;
    }
    RotesteListaSegmente(pastrata, k);
    TLista<SSegment> *seg = pastrata->listaSegmente;
    const int m = seg->Count();
    if (Egale(seg->Get(m - 1)->p1, &primul)) {
        // Reversed: the points turn round, and so do the edges but the closing one, each segment
        // keeping its marks on its own edge.
        TLista<SPunct> *p = pastrata->listaPuncte;
        const int n = p->Count();
        for (int i = 0; i < n / 2; i++) {
            p->Exchange(i, n - 1 - i);
        }
        for (int i = 0; i < (m - 1) / 2; i++) {
            seg->Exchange(i, m - 2 - i);
        }
        for (int i = 0; i < m; i++) {
            SSegment *s = seg->Get(i);
            s->p1 = p->Get(i);
            s->p2 = p->Get((i + 1) % n);
            s->Init();
            s->distanta = s->p1->distanta;
        }
        for (int i = 0; i < m; i++) {
            seg->Get(i)->CalculeazaUnghiuriVizibilitate(seg->Get(i == 0 ? m - 1 : i - 1));
        }
        pastrata->InitMembriSPunctIntersectie();
    }
    return pastrata;
}

// Walks the kept loop's points together with the original pieces, in outline order: the links
// of the points of each stretch that the loop leaves out go to the kept point where the stretch
// began. Between two kept points the walk takes the shorter way round the pieces, forwards when
// both are as long, and it ends back at the piece where it started.
void PreiaLegaturi(SFigura *pastrata, const std::vector<SSegment *> &original)
{
    const int m = pastrata->listaPuncte->Count();
    const int n = static_cast<int>(original.size());
    if (n == 0 || m == 0) {
        return;
    }
    auto piesa = [&original](int i) { return original[static_cast<size_t>(i)]; };
    SPunct *p = pastrata->listaPuncte->Get(m - 1);
    int curent = -1;
    for (int i = 0; i < n && curent < 0; i++) {
        if (Egale(piesa(i)->p1, p)) {
            curent = i;
        }
    }
    assert(curent >= 0);
    if (curent < 0) {
        return;
    }
    const int start = curent;
    auto mergi = [&](int tinta, int pas) {
        while (curent != tinta) {
            const int urmator = (curent + pas + n) % n;
            p->AdaugaLegaturi(*piesa(curent)->p2);
            p->AdaugaLegaturi(*piesa(urmator)->p1);
            curent = urmator;
        }
    };
    for (int k = 0; k < m; k++) {
        SPunct *b = pastrata->listaPuncte->Get(k);
        const int urmator = (curent + 1) % n;
        if (Egale(piesa(urmator)->p1, b)) {
            curent = urmator;
        } else {
            int inainte = -1, inapoi = -1;
            for (int d = 1; d < n && (inainte < 0 || inapoi < 0); d++) {
                if (inainte < 0 && Egale(piesa((curent + d) % n)->p1, b)) {
                    inainte = d;
                }
                if (inapoi < 0 && Egale(piesa((curent - d + n) % n)->p1, b)) {
                    inapoi = d;
                }
            }
            if (inainte > 0 && (inapoi < 0 || inainte <= inapoi)) {
                mergi((curent + inainte) % n, 1);
            } else if (inapoi > 0) {
                mergi((curent - inapoi + n) % n, -1);
            }
        }
        p = b;
    }
    mergi(start, 1);
}

} // namespace

void SFigura::ElibereazaPunct(SPunct *p)
{
    if (listaPuncteMarcate != nullptr) {
        const int k = listaPuncteMarcate->IndexOf(p);
        if (k >= 0) {
            listaPuncteMarcate->Delete(k);
            if (static_cast<size_t>(k) < valoriPuncteMarcate.size()) {
                valoriPuncteMarcate.erase(valoriPuncteMarcate.begin() + k);
            }
        }
    }
    if (punctStangaCache == p) {
        punctStangaCache = nullptr;
    }
    if (punctDreaptaCache == p) {
        punctDreaptaCache = nullptr;
    }
    delete p;
}

// Takes the loop's points, segments, corners and placement record; marked points move to the
// loop's point with their coordinates, or go with their value when none has them. The loop
// leaves with the figure's old data.
void SFigura::PreiaBucla(SFigura *bucla)
{
    if (listaPuncteMarcate != nullptr && !listaPuncteMarcate->empty()) {
        std::unordered_map<uint64_t, SPunct *> noi;
        for (SPunct *p : *bucla->listaPuncte) {
            noi.emplace(Cheie(p), p);
        }
        TLista<SPunct> *marcate = new TLista<SPunct>();
        DOUBLEVECTOR valori;
        for (int k = 0; k < listaPuncteMarcate->Count(); k++) {
            auto it = noi.find(Cheie(listaPuncteMarcate->Get(k)));
            if (it != noi.end()) {
                marcate->Add(it->second);
                if (static_cast<size_t>(k) < valoriPuncteMarcate.size()) {
                    valori.push_back(valoriPuncteMarcate[static_cast<size_t>(k)]);
                }
            }
        }
        delete listaPuncteMarcate;
        listaPuncteMarcate = marcate;
        valoriPuncteMarcate = valori;
    }
    std::swap(listaPuncte, bucla->listaPuncte);
    std::swap(listaSegmente, bucla->listaSegmente);
    std::swap(coltMinim, bucla->coltMinim);
    std::swap(coltMaxim, bucla->coltMaxim);
    std::swap(punctStangaCache, bucla->punctStangaCache);
    std::swap(punctDreaptaCache, bucla->punctDreaptaCache);
    std::swap(pozitie, bucla->pozitie);
    delete bucla;
}

bool SFigura::TreceReparare(std::vector<SSegment *> &piese)
{
    // The links of dropped points are carried over only when some point has links.
    bool cuLegaturi = false;
    for (const SSegment *p : piese) {
        cuLegaturi = cuLegaturi || (p->p1->legaturi != nullptr && !p->p1->legaturi->empty());
    }
    std::vector<SSegment *> original;
    if (cuLegaturi) {
        for (const SSegment *p : piese) {
            original.push_back(Piesa(*p->p1, *p->p2, p->Marcaj));
        }
    }
    const SPunct primul = listaPuncte->Count() > 0 ? *listaPuncte->Get(0) : SPunct();
    const SPunct ultimul =
        listaPuncte->Count() > 0 ? *listaPuncte->Get(listaPuncte->Count() - 1) : SPunct();

    std::vector<SFigura *> bucle;
    while (!piese.empty()) {
        std::vector<SActiune *> bucla;
        std::unique_ptr<IndexCapete> index;
        if (!UrmaresteBucla(piese, bucla, index)) {
            WriteLog("SFigura::VerificaAutoIntersectii: a piece of the outline has no "
                     "continuation; the outline is left as it was");
            for (SFigura *b : bucle) {
                delete b;
            }
            Elibereaza(piese);
            Elibereaza(original);
            return false;
        }
        bucle.push_back(FiguraBucla(bucla, piese, *index));
    }
    // Each trace brings the figure into the library's orientation; the pieces were cut before,
    // so the loops keep the outline's own. It waits until every trace has succeeded, so that a
    // pass that gives up leaves the figure as it was.
    if (!conturDeschis) {
        for (size_t i = 0; i < bucle.size(); i++) {
            AsiguraSensOrar();
        }
    }

    SFigura *pastrata = nullptr;
    if (conturDeschis) {
        pastrata = AlegeBuclaDeschisa(bucle, primul, ultimul);
        if (pastrata == nullptr) {
            WriteLog("SFigura::VerificaAutoIntersectii: no loop holds the closing segment of the "
                     "open outline; the outline is left as it was");
            Elibereaza(original);
            return false;
        }
    } else {
        double arieMaxima = -1;
        for (SFigura *b : bucle) {
            if (b->GetAria() > arieMaxima) {
                arieMaxima = b->GetAria();
                pastrata = b;
            }
        }
        for (SFigura *b : bucle) {
            if (b != pastrata) {
                delete b;
            }
        }
    }

    PreiaLegaturi(pastrata, original);
    Elibereaza(original);
    PreiaBucla(pastrata);
    return true;
}

// The first pass over an outline without crossings whose edges chain end to start, have length
// and start at distinct points: the trace can only follow the edges from its starting piece, so
// the loop is built as the trace would build it, without the pieces. False, with nothing done,
// for any other outline.
bool SFigura::TreceFaraCrucisari()
{
    const int m = listaSegmente->Count();
    std::vector<uint64_t> chei;
    chei.reserve(static_cast<size_t>(m));
    for (int k = 0; k < m; k++) {
        const SSegment *s = listaSegmente->Get(k);
        if (Egale(s->p1, s->p2) || !Egale(s->p2, listaSegmente->Get((k + 1) % m)->p1)) {
            return false;
        }
        chei.push_back(Cheie(s->p1));
    }
    std::sort(chei.begin(), chei.end());
    if (std::adjacent_find(chei.begin(), chei.end()) != chei.end()) {
        return false;
    }
    int start = 0;
    if (conturDeschis) {
        // The kept loop is turned so that the closing segment, from the last point to the first,
        // comes last.
        const SSegment *inchidere = listaSegmente->Get(m - 1);
        if (listaPuncte->Count() == 0 ||
            !Egale(inchidere->p1, listaPuncte->Get(listaPuncte->Count() - 1)) ||
            !Egale(inchidere->p2, listaPuncte->Get(0))) {
            return false;
        }
    } else {
        auto minim = [](const SSegment *p) {
            return std::make_pair(std::min(p->p1->x, p->p2->x), std::min(p->p1->y, p->p2->y));
        };
        for (int k = 1; k < m; k++) {
            if (minim(listaSegmente->Get(k)) < minim(listaSegmente->Get(start))) {
                start = k;
            }
        }
    }
    SFigura *b = new SFigura();
    for (int k = 0; k < m; k++) {
        b->listaPuncte->Add(new SPunct(*listaSegmente->Get((start + k) % m)->p1));
    }
    b->listaSegmente = new TLista<SSegment>(m);
    for (int k = 0; k < m; k++) {
        SSegment *s = new SSegment(b->listaPuncte->Get(k), b->listaPuncte->Get((k + 1) % m));
        s->Marcaj = listaSegmente->Get((start + k) % m)->Marcaj;
        b->listaSegmente->Add(s);
    }
    IncheieSegmente(b, m);
    if (!conturDeschis) {
        AsiguraSensOrar();
    }
    PreiaBucla(b);
    return true;
}

void SFigura::VerificaAutoIntersectii()
{
    EliminaPuncteConsecutiveSuprapuse();
    if (listaSegmente == nullptr || listaSegmente->Count() <= 3) {
        return;
    }
    std::vector<SSegment *> piese;
    // The first pass traces the pieces whether or not they cross.
    if (!Taie(this, piese, true)) {
        if (TreceFaraCrucisari()) {
            return;
        }
        Taie(this, piese);
    }
    for (int trecere = 1;; trecere++) {
        if (!TreceReparare(piese)) {
            return;
        }
        // Pieces are needed only for another pass.
        if (!Taie(this, piese, true)) {
            break;
        }
        if (trecere == TreceriMaxime) {
            WriteLog("SFigura::VerificaAutoIntersectii: crossings are left after " +
                     std::to_string(TreceriMaxime) + " passes; the last loop is kept");
            break;
        }
    }
    Elibereaza(piese);
}

void SFigura::ObtineLantPeExterior()
{
    if (listaSegmente == nullptr || listaSegmente->Count() <= 3) {
        return;
    }
    std::vector<SSegment *> piese;
    Taie(this, piese);
    if (piese.empty()) {
        return;
    }
    const int ultima = static_cast<int>(piese.size()) - 1;
    const IndexCapete index(piese);
    std::vector<SActiune *> lant;
    SSegment *primul = new SSegment(piese[0]->p1, piese[0]->p2);
    primul->Marcaj = piese[0]->Marcaj;
    lant.push_back(new SActiune(0, primul));
    // Each piece can be travelled once each way: a longer walk goes round for ever.
    const size_t pasiMaximi = 2 * piese.size();
    bool ajuns = ultima == 0;
    while (!ajuns && lant.size() <= pasiMaximi) {
        SActiune *urmator = PasUrmator(piese, index, lant.back());
        if (urmator == nullptr) {
            break;
        }
        if (urmator->indice == ultima) {
            delete urmator;
            ajuns = true;
        } else {
            lant.push_back(urmator);
        }
    }
    if (!ajuns) {
        WriteLog("SFigura::ObtineLantPeExterior: the outer chain does not reach the last piece; "
                 "the outline is left as it was");
        Elibereaza(lant);
        Elibereaza(piese);
        return;
    }
    std::vector<SPunct *> noi;
    for (const SActiune *a : lant) {
        noi.push_back(new SPunct(*a->segment->p1));
    }
    noi.push_back(new SPunct(*lant.back()->segment->p2));
    Elibereaza(lant);
    Elibereaza(piese);
    std::vector<SPunct *> vechi(listaPuncte->begin(), listaPuncte->end());
    listaPuncte->Clear();
    for (SPunct *p : vechi) {
        ElibereazaPunct(p);
    }
    for (SPunct *p : noi) {
        listaPuncte->Add(p);
    }
    ConstruiesteSegmente(false);
}

void SFigura::EliminaPuncteConsecutiveSuprapuse()
{
    if (listaPuncte == nullptr || listaPuncte->Count() < 2 || listaSegmente == nullptr) {
        return;
    }
    SPunct *ultimul = nullptr;
    SPunct *primul = nullptr;
    uint8_t tipUltimul = 0, tipPrimul = 0;
    if (conturDeschis) {
        ultimul = listaPuncte->Get(listaPuncte->Count() - 1);
        primul = listaPuncte->Get(0);
        tipUltimul = ultimul->Tip;
        tipPrimul = primul->Tip;
        ultimul->Tip = SPunct::TipPunctRezervat;
        primul->Tip = SPunct::TipPunctRezervat;
    }
    auto rezervat = [](const SPunct *p) { return p->Tip == SPunct::TipPunctRezervat; };
    // The tags of the replaced segment that has both set, when only one of them has.
    auto marcaj = [](const SSegment *a, const SSegment *b) -> uint16_t {
        const bool plinA = a->GetMarcaj(0) != 0 && a->GetMarcaj(1) != 0;
        const bool plinB = b->GetMarcaj(0) != 0 && b->GetMarcaj(1) != 0;
        if (plinA != plinB) {
            return plinA ? a->Marcaj : b->Marcaj;
        }
        return 0;
    };
    bool eliminat = false;
    int i = 0;
    while (i < listaPuncte->Count() - 1 && listaSegmente->Count() >= 2) {
        SPunct *a = listaPuncte->Get(i);
        SPunct *b = listaPuncte->Get(i + 1);
        if (a->Distanta(*b) > 100) {
            i++;
            continue;
        }
        const int m = listaSegmente->Count();
        if (i + 1 != listaPuncte->Count() - 1 && !rezervat(b)) {
            SSegment *s1 = listaSegmente->Get(i);
            SSegment *s2 = listaSegmente->Get((i + 1) % m);
            SSegment *nou = new SSegment(a, listaPuncte->Get((i + 2) % listaPuncte->Count()));
            nou->Marcaj = marcaj(s1, s2);
            listaSegmente->Remove(s1);
            listaSegmente->Remove(s2);
            listaSegmente->Insert(std::min(i, listaSegmente->Count()), nou);
            delete s1;
            delete s2;
            listaPuncte->Delete(i + 1);
            ElibereazaPunct(b);
        } else if (rezervat(a)) {
            i++;
            continue;
        } else {
            const int z = i == 0 ? m - 1 : i - 1;
            SSegment *s1 = listaSegmente->Get(z);
            SSegment *s2 = listaSegmente->Get(i);
            SSegment *nou = new SSegment(s1->p1, b);
            nou->Marcaj = marcaj(s1, s2);
            listaSegmente->Remove(s1);
            listaSegmente->Remove(s2);
            listaSegmente->Insert(i == 0 ? listaSegmente->Count() : z, nou);
            delete s1;
            delete s2;
            listaPuncte->Delete(i);
            ElibereazaPunct(a);
        }
        eliminat = true;
    }
    if (conturDeschis) {
        if (eliminat) {
            const int m = listaSegmente->Count();
            for (int k = m - 1; k >= 0; k--) {
                const SSegment *s = listaSegmente->Get(k);
                if (s->p1 == ultimul && s->p2 == primul) {
                    RotesteListaSegmente(this, k);
                    break;
                }
            }
        }
        ultimul->Tip = tipUltimul;
        primul->Tip = tipPrimul;
    }
    if (eliminat && listaSegmente->Count() > 0) {
        ColturiLaSantinele();
        for (const SSegment *s : *listaSegmente) {
            LargesteColturi(s->p1);
        }
        const int m = listaSegmente->Count();
        for (int k = 0; k < m; k++) {
            listaSegmente->Get(k)->CalculeazaUnghiuriVizibilitate(
                listaSegmente->Get(k == 0 ? m - 1 : k - 1));
        }
        if (pozitie != nullptr) {
            pozitie->x = coltMinim->x;
            pozitie->y = coltMinim->y;
        }
        punctStangaCache = nullptr;
        punctDreaptaCache = nullptr;
        InitMembriSPunctIntersectie();
    }
}
