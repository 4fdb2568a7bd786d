/*
 * Keeps an outline as a ring of points together with data derived from it: segments, bounding
 * corners, edge data stored on each point, and cached leftmost and rightmost points.
 * ConstruiesteSegmente rebuilds all of that from listaPuncte, while AdaugaPunct, InsereazaPunct
 * and EliminaPunct change only what touches the point. Those three rely on segment i running from
 * point i to the next one, with the last segment closing the ring, so the two lists must stay in
 * step. The figure owns its points and segments. A counter shared by the program governs five
 * working points.
 */
#include "SFigura.h"

#include <cstdlib>
#include <string>

double SFigura::DIST_MAXIMA_SIMPLIFICARE_CONVEX = 0.2;
// Defined above unitateFigura because objects of one source file are constructed from top to
// bottom, and that object's constructor assigns to this one.
std::function<void()> SFigura::OnProgressSimplificare;
int32_t SFigura::VerificaAutoIntersectiiVorlenti = 0;

const int32_t exponentGrila = 0;

namespace
{

int contorUnitate = 0;
SPunct *puncteDeLucru[5] = {};

// The unit is initialised while the program starts and finalised when it ends, as the library's
// own initialisation section did; other users count on top of it.
struct UnitateFigura {
    UnitateFigura()
    {
        InitializeazaUnitateFigura();
    }
    ~UnitateFigura()
    {
        FinalizeazaUnitateFigura();
    }
} unitateFigura;

} // namespace

// Only the step from 0 to 1 allocates, yet each call counts and needs its own
// FinalizeazaUnitateFigura.
void InitializeazaUnitateFigura()
{
    if (contorUnitate++ > 0) {
        return;
    }
    for (SPunct *&p : puncteDeLucru) {
        p = new SPunct();
    }
    SFigura::OnProgressSimplificare = nullptr;
}

void FinalizeazaUnitateFigura()
{
    // Testing for 0 first keeps an unmatched call from making the counter negative. With two users
    // the first call only goes from 2 to 1; the second frees the points.
    if (contorUnitate == 0 || --contorUnitate > 0) {
        return;
    }
    for (SPunct *&p : puncteDeLucru) {
        delete p;
        p = nullptr;
    }
}

SPunct **PuncteDeLucruFigura()
{
    return contorUnitate > 0 ? puncteDeLucru : nullptr;
}

SFigura::SFigura()
    : listaPuncte(new TLista<SPunct>()), pozitie(new SPozitie()), punctReferinta(new SPunct(0, 0))
{
}

SFigura::SFigura(const int perechi[][2], int numar) : listaPuncte(new TLista<SPunct>())
{
    for (int i = 0; i < numar; i++) {
        listaPuncte->Add(new SPunct(perechi[i][0], perechi[i][1]));
    }
    ConstruiesteDinPuncte();
    punctReferinta = new SPunct(0, 0);
}

// Takes over the points themselves, not copies: the destructor deletes them. The list puncte stays
// the caller's.
SFigura::SFigura(const TLista<SPunct> *puncte) : listaPuncte(new TLista<SPunct>())
{
    for (SPunct *p : *puncte) {
        listaPuncte->Add(p);
    }
    ConstruiesteDinPuncte();
    punctReferinta = new SPunct(0, 0);
}

// Copies points, companion figures and marks, so both figures can be destroyed independently.
// Segments are rebuilt because copied ones would refer to the points of sursa. The unnamed bool
// has no effect.
SFigura::SFigura(const SFigura *sursa, bool)
    : conturDeschis(sursa->conturDeschis), listaPuncte(new TLista<SPunct>()),
      auxIntreg1(sursa->auxIntreg1), auxIntreg2(sursa->auxIntreg2), auxIntreg3(sursa->auxIntreg3),
      factor1(sursa->factor1), factor2(sursa->factor2), decalajReferintaX(sursa->decalajReferintaX),
      decalajReferintaY(sursa->decalajReferintaY), auxOctet2(sursa->auxOctet2),
      auxIntreg4(sursa->auxIntreg4), auxIntreg5(sursa->auxIntreg5), auxOctet3(sursa->auxOctet3),
      auxIntreg7(sursa->auxIntreg7), distantaScor(sursa->distantaScor),
      distantaSimpla(sursa->distantaSimpla), arieCache(sursa->arieCache),
      auxOctet4(sursa->auxOctet4)
{
    auxPereche[0] = sursa->auxPereche[0];
    auxPereche[1] = sursa->auxPereche[1];
    for (const SPunct *p : *sursa->listaPuncte) {
        SPunct *c = new SPunct(*p);
        // The point's copy leaves its edge cache cleared.
        c->panta = p->panta;
        c->ordonata = p->ordonata;
        c->tipMuchie = p->tipMuchie;
        c->minX = p->minX;
        c->minY = p->minY;
        c->maxX = p->maxX;
        c->maxY = p->maxY;
        listaPuncte->Add(c);
    }
    ConstruiesteDinPuncte();
    for (int i = 0; i < 4; i++) {
        decalajeFiguraInsotitoare[i] = sursa->decalajeFiguraInsotitoare[i];
    }
    auto copie = [](const SFigura *f) { return f != nullptr ? new SFigura(f, false) : nullptr; };
    figuraInsotitoare = copie(sursa->figuraInsotitoare);
    figuraScor = copie(sursa->figuraScor);
    figuraSimpla = copie(sursa->figuraSimpla);
    figuraSuplimentara = copie(sursa->figuraSuplimentara);
    punctReferinta = new SPunct(*sursa->punctReferinta);
    infoDistanta = sursa->infoDistanta;
    if (sursa->listaPuncteMarcate != nullptr) {
        listaPuncteMarcate = new TLista<SPunct>();
        for (int k = 0; k < sursa->listaPuncteMarcate->Count(); k++) {
            // Marks are pointers into listaPuncte, so each is found by position: a mark on point 3
            // of the source becomes a mark on point 3 of the copy.
            const int pozitieSursa = sursa->listaPuncte->IndexOf(sursa->listaPuncteMarcate->Get(k));
            // A marked point that is not an outline point has no counterpart in the copy.
            if (pozitieSursa < 0) {
                continue;
            }
            listaPuncteMarcate->Add(listaPuncte->Get(pozitieSursa));
            if (static_cast<size_t>(k) < sursa->valoriPuncteMarcate.size()) {
                valoriPuncteMarcate.push_back(sursa->valoriPuncteMarcate[static_cast<size_t>(k)]);
            }
        }
    }
}

// The part that every constructor from points shares: segments and corners through the virtual
// table while no placement exists yet, then the placement at the lower corner.
void SFigura::ConstruiesteDinPuncte()
{
    ConstruiesteSegmente(true);
    pozitie = new SPozitie(0, false, false, false);
    pozitie->x = coltMinim->x;
    pozitie->y = coltMinim->y;
}

SFigura::~SFigura()
{
    GolesteSegmente();
    delete listaSegmente;
    for (SPunct *p : *listaPuncte) {
        delete p;
    }
    delete listaPuncte;
    delete coltMinim;
    delete coltMaxim;
    delete pozitie;
    auxIntreg6 = 0;
    if (listaAlocari != nullptr) {
        for (void *bloc : *listaAlocari) {
            std::free(bloc);
        }
        delete listaAlocari;
    }
    delete figuraInsotitoare;
    delete figuraScor;
    delete figuraSimpla;
    delete figuraSuplimentara;
    delete punctReferinta;
    delete listaPuncteMarcate;
}

// Changes just the list slot. Segments, corners and edge data still describe the old point until
// ConstruiesteSegmente runs, and the old point is not freed here.
void SFigura::SetPunct(int i, SPunct *p)
{
    listaPuncte->Set(i, p);
    // The replaced point may be freed by the caller: no cache may answer it.
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
}

SSegment *SFigura::GetSegment(int i) const
{
    if (listaSegmente == nullptr) {
        throw platform::EListError("List index out of bounds (" + std::to_string(i) + ")");
    }
    return listaSegmente->Get(i);
}

void SFigura::SetSegment(int i, SSegment *s)
{
    if (listaSegmente == nullptr) {
        throw platform::EListError("List index out of bounds (" + std::to_string(i) + ")");
    }
    listaSegmente->Set(i, s);
}

// Among points with the same smallest x the lowest y wins: (2, 5), (2, 1), (7, 0) give (2, 1). An
// empty outline gives null. The result is kept until a method changes the points, so code that
// moves a point directly must call CalculeazaMinMax.
SPunct *SFigura::GetPunctStanga()
{
    if (punctStangaCache == nullptr) {
        for (SPunct *p : *listaPuncte) {
            if (punctStangaCache == nullptr || p->x < punctStangaCache->x ||
                (p->x == punctStangaCache->x && p->y < punctStangaCache->y)) {
                punctStangaCache = p;
            }
        }
    }
    return punctStangaCache;
}

SPunct *SFigura::GetPunctDreapta()
{
    if (punctDreaptaCache == nullptr) {
        for (SPunct *p : *listaPuncte) {
            if (punctDreaptaCache == nullptr || p->x > punctDreaptaCache->x ||
                (p->x == punctDreaptaCache->x && p->y > punctDreaptaCache->y)) {
                punctDreaptaCache = p;
            }
        }
    }
    return punctDreaptaCache;
}

// Each corner starts at the far end of the range for its comparison, so that the first point
// replaces it. An outline without points keeps these values.
void SFigura::ColturiLaSantinele()
{
    delete coltMinim;
    delete coltMaxim;
    coltMinim = new SPunct(SantinelaMinim, SantinelaMinim);
    coltMaxim = new SPunct(SantinelaMaxim, SantinelaMaxim);
}

void SFigura::LargesteColturi(const SPunct *p)
{
    if (coltMinim == nullptr || coltMaxim == nullptr) {
        ColturiLaSantinele();
    }
    coltMinim->x = std::min(coltMinim->x, p->x);
    coltMinim->y = std::min(coltMinim->y, p->y);
    coltMaxim->x = std::max(coltMaxim->x, p->x);
    coltMaxim->y = std::max(coltMaxim->y, p->y);
}

// Serves coordinates changed in place: corners, placement and cached ends are renewed, while
// segments and the edge data on points are left alone.
void SFigura::CalculeazaMinMax()
{
    ColturiLaSantinele();
    for (const SPunct *p : *listaPuncte) {
        LargesteColturi(p);
    }
    if (pozitie != nullptr) {
        pozitie->x = coltMinim->x;
        pozitie->y = coltMinim->y;
    }
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
}

void SFigura::GolesteSegmente()
{
    if (listaSegmente == nullptr) {
        return;
    }
    for (SSegment *s : *listaSegmente) {
        delete s;
    }
    listaSegmente->Clear();
}

void SFigura::ConstruiesteSegmente(bool inchis)
{
    GolesteSegmente();
    delete listaSegmente;
    listaSegmente = nullptr;
    const int n = listaPuncte->Count();
    // For four points a closed outline gets 4 segments, the last going back to point 0, and an
    // open one gets 3.
    const int m = inchis ? n : n - 1;
    listaSegmente = new TLista<SSegment>(m);
    ColturiLaSantinele();
    for (int i = 0; i < m; i++) {
        const int j = i == n - 1 ? 0 : i + 1;
        SSegment *s = new SSegment(listaPuncte->Get(i), listaPuncte->Get(j));
        s->figura = this;
        listaSegmente->Add(s);
        LargesteColturi(s->p1);
    }
    if (pozitie != nullptr) {
        pozitie->x = coltMinim->x;
        pozitie->y = coltMinim->y;
    }
    // A second pass, because each segment needs its predecessor and that of segment 0 is the last
    // one built.
    if (n > 0) {
        for (int i = 0; i < listaSegmente->Count(); i++) {
            listaSegmente->Get(i)->CalculeazaUnghiuriVizibilitate(
                listaSegmente->Get(i == 0 ? listaSegmente->Count() - 1 : i - 1));
        }
    }
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    InitMembriSPunctIntersectie();
}

// Stores the edge from point i to the next on point i: its kind, its line and its box. Kind 1 is
// vertical, 0 horizontal, 2 sloped with y = panta * x + ordonata. From (1000, 3000) to (3000,
// 7000) panta is 2 and ordonata 1000.
void SFigura::InitMuchie(int i)
{
    const int n = listaPuncte->Count();
    SPunct *p = listaPuncte->Get(i);
    const SPunct *q = listaPuncte->Get(i == n - 1 ? 0 : i + 1);
    // Tested first, so the division below cannot meet a zero. Coinciding points also end here.
    if (p->x == q->x) {
        p->tipMuchie = 1;
        p->panta = 0;
        p->ordonata = 0;
    } else if (p->y == q->y) {
        p->tipMuchie = 0;
        p->panta = 0;
        p->ordonata = p->y;
    } else {
        p->tipMuchie = 2;
        // The differences are taken in 64 bits, as two int32_t values can lie further apart than
        // int32_t holds.
        p->panta = static_cast<double>(static_cast<int64_t>(p->y) - q->y) /
                   static_cast<double>(static_cast<int64_t>(p->x) - q->x);
        p->ordonata = p->y - p->x * p->panta;
    }
    p->minX = std::min(p->x, q->x);
    p->minY = std::min(p->y, q->y);
    p->maxX = std::max(p->x, q->x);
    p->maxY = std::max(p->y, q->y);
}

void SFigura::InitMembriSPunctIntersectie()
{
    for (int i = 0; i < listaPuncte->Count(); i++) {
        InitMuchie(i);
    }
}

// The visibility angles of segment i against its predecessor, and of its successor against it.
void SFigura::UnghiuriInJur(int i)
{
    const int m = listaSegmente->Count();
    SSegment *s = listaSegmente->Get(i);
    // Adding m before the remainder keeps the index from going negative: with 4 segments and i 0,
    // the predecessor is 3 and the successor 1.
    s->CalculeazaUnghiuriVizibilitate(listaSegmente->Get((i + m - 1) % m));
    listaSegmente->Get((i + 1) % m)->CalculeazaUnghiuriVizibilitate(s);
}

// The figure takes over p. From the third point on, the closing segment is split: with A, B, C in
// place and D added, the edge from C to A becomes C to D and D to A.
void SFigura::AdaugaPunct(SPunct *p)
{
    listaPuncte->Add(p);
    if (listaSegmente == nullptr) {
        listaSegmente = new TLista<SSegment>();
    }
    const int n = listaPuncte->Count();
    if (n <= 2) {
        // One segment per point at every count: the loop of a single point, or the two edges of
        // two points (replacing the single point's loop).
        GolesteSegmente();
        SPunct *p0 = listaPuncte->Get(0);
        listaSegmente->Add(new SSegment(p0, p));
        if (n == 2) {
            listaSegmente->Add(new SSegment(p, p0));
        }
        for (int i = 0; i < n; i++) {
            listaSegmente->Get(i)->CalculeazaUnghiuriVizibilitate(
                listaSegmente->Get((i + n - 1) % n));
        }
    } else {
        SSegment *vechi = listaSegmente->Get(listaSegmente->Count() - 1);
        SSegment *s1 = new SSegment(vechi->p1, p);
        SSegment *s2 = new SSegment(p, vechi->p2);
        // Taken out before the angles are computed, so that the last item of the list is then the
        // predecessor of s1.
        listaSegmente->Delete(listaSegmente->Count() - 1);
        s1->CalculeazaUnghiuriVizibilitate(listaSegmente->Get(listaSegmente->Count() - 1));
        s2->CalculeazaUnghiuriVizibilitate(s1);
        listaSegmente->Get(0)->CalculeazaUnghiuriVizibilitate(s2);
        listaSegmente->Add(s1);
        listaSegmente->Add(s2);
        delete vechi;
    }
    LargesteColturi(p);
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    InitMuchie(n - 1);
    if (n > 1) {
        InitMuchie(n - 2);
    }
}

void SFigura::InsereazaPunct(int index, SPunct *p)
{
    const int n = listaPuncte->Count();
    if (index < 0 || index > n) {
        throw platform::EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
    if (listaSegmente == nullptr) {
        listaSegmente = new TLista<SSegment>();
    }
    if (n == 0) {
        AdaugaPunct(p);
        return;
    }
    int pozitieP;
    if (n == 1) {
        listaPuncte->Insert(index, p);
        pozitieP = index;
        GolesteSegmente();
        listaSegmente->Add(new SSegment(listaPuncte->Get(0), listaPuncte->Get(1)));
        listaSegmente->Add(new SSegment(listaPuncte->Get(1), listaPuncte->Get(0)));
        listaSegmente->Get(0)->CalculeazaUnghiuriVizibilitate(listaSegmente->Get(1));
        listaSegmente->Get(1)->CalculeazaUnghiuriVizibilitate(listaSegmente->Get(0));
    } else {
        // The segment to split is the one arriving at position index. For index 0 that is the
        // closing segment, so p lands at the end of listaPuncte and not at its front: its
        // neighbours in the ring are the same, but the numbering is not. With 4 points and index
        // 2, k is 1 and p becomes point 2.
        const int k = index == 0 ? listaSegmente->Count() - 1 : index - 1;
        SSegment *vechi = listaSegmente->Get(k);
        SSegment *s1 = new SSegment(vechi->p1, p);
        SSegment *s2 = new SSegment(p, vechi->p2);
        listaSegmente->Delete(k);
        if (k >= listaSegmente->Count()) {
            listaSegmente->Add(s1);
            listaSegmente->Add(s2);
        } else {
            listaSegmente->Insert(k, s1);
            listaSegmente->Insert(k + 1, s2);
        }
        if (k + 1 >= listaPuncte->Count()) {
            listaPuncte->Add(p);
        } else {
            listaPuncte->Insert(k + 1, p);
        }
        pozitieP = k + 1;
        delete vechi;
        const int m = listaSegmente->Count();
        s1->CalculeazaUnghiuriVizibilitate(listaSegmente->Get(k < 1 ? m - 1 : k - 1));
        s2->CalculeazaUnghiuriVizibilitate(s1);
        listaSegmente->Get((k + 2) % m)->CalculeazaUnghiuriVizibilitate(s2);
    }
    LargesteColturi(p);
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    const int m = listaPuncte->Count();
    InitMuchie(pozitieP);
    InitMuchie((pozitieP + m - 1) % m);
}

// A point that is not in the list is left alone, not freed.
void SFigura::EliminaPunct(SPunct *p)
{
    const int i = listaPuncte->IndexOf(p);
    if (i < 0) {
        return;
    }
    const int n = listaPuncte->Count();
    if (n == 1) {
        // The single point's loop is segment 0 and its own predecessor: freed once.
        GolesteSegmente();
        listaPuncte->Delete(0);
    } else {
        const int a = i == 0 ? n - 1 : i - 1;
        const int b = i == n - 1 ? 0 : i + 1;
        SSegment *nou = new SSegment(listaPuncte->Get(a), listaPuncte->Get(b));
        SSegment *segA = GetSegment(a);
        SSegment *segI = GetSegment(i);
        listaSegmente->Remove(segA);
        listaSegmente->Remove(segI);
        delete segA;
        delete segI;
        listaPuncte->Delete(i);
        // With 4 points and i 2, segments 1 and 2 go and the new one takes place 1. With i 0,
        // segments 3 and 0 go and the new one goes last, because the old point 1 is now point 0.
        const int locNou = i > 0 ? a : listaSegmente->Count();
        listaSegmente->Insert(locNou, nou);
        UnghiuriInJur(locNou);
        InitMuchie(i > 0 ? a : listaPuncte->Count() - 1);
    }
    if (coltMinim != nullptr && coltMaxim != nullptr) {
        // Only a side that p itself touched can move. It is set back to its start value and
        // searched again over the remaining points; other sides keep theirs.
        const bool minX = p->x == coltMinim->x, minY = p->y == coltMinim->y;
        const bool maxX = p->x == coltMaxim->x, maxY = p->y == coltMaxim->y;
        if (minX) {
            coltMinim->x = SantinelaMinim;
        }
        if (minY) {
            coltMinim->y = SantinelaMinim;
        }
        if (maxX) {
            coltMaxim->x = SantinelaMaxim;
        }
        if (maxY) {
            coltMaxim->y = SantinelaMaxim;
        }
        for (const SPunct *q : *listaPuncte) {
            if (minX) {
                coltMinim->x = std::min(coltMinim->x, q->x);
            }
            if (minY) {
                coltMinim->y = std::min(coltMinim->y, q->y);
            }
            if (maxX) {
                coltMaxim->x = std::max(coltMaxim->x, q->x);
            }
            if (maxY) {
                coltMaxim->y = std::max(coltMaxim->y, q->y);
            }
        }
    }
    punctStangaCache = nullptr;
    punctDreaptaCache = nullptr;
    // Comes last, because p is read for the corners above; the caller may not use it afterwards.
    ElibereazaPunct(p);
}

// Looks for neighbours with equal coordinates. For A, B, B, C start is 1 and end is 2, both
// included. They may also be written when the result is false, so only true makes them meaningful.
bool SFigura::GasestePuncteDuplicate(int &start, int &end)
{
    const int n = listaPuncte->Count();
    auto coincide = [this, n](int i) {
        return listaPuncte->Get(i)->Egal(*listaPuncte->Get(i == 0 ? n - 1 : i - 1));
    };
    int sarite = 0;
    bool deschis = false;
    for (int i = 0; i < n - sarite; i++) {
        if (coincide(i)) {
            if (i > 0) {
                if (!deschis) {
                    start = i - 1;
                    deschis = true;
                }
                end = i;
            } else {
                if (!deschis) {
                    start = n - 1;
                    deschis = true;
                }
                end = 0;
                // One lap at most: when every point coincides the walk would never end.
                for (int pasi = 0; pasi < n - 1 && coincide(start); pasi++) {
                    sarite = n - start;
                    start--;
                }
            }
        } else if (deschis) {
            // The last point of a run is the one that stays, so it is not tested. If the others
            // are all reserved, EliminaPuncteInterval could remove none of them and the search
            // goes on.
            for (int k = start; k < end; k++) {
                if (listaPuncte->Get(k)->Tip != SPunct::TipPunctRezervat) {
                    return true;
                }
            }
            deschis = false;
        }
    }
    return deschis;
}

// Removes the interval except its last point, stopping early at a reserved one. If start is
// greater than end the interval passes the end of the list: with 5 points, 4 to 1 covers points 4,
// 0 and 1, so c is 3.
void SFigura::EliminaPuncteInterval(int start, int end)
{
    const int n = listaPuncte->Count();
    const int c = start <= end ? end - start + 1 : n - start + end + 1;
    int poz = start;
    for (int t = 0; t < c - 1; t++) {
        // poz is not advanced because each removal moves the next point into it; past the end it
        // goes on at 0.
        if (poz >= listaPuncte->Count()) {
            poz = 0;
        }
        SPunct *p = listaPuncte->Get(poz);
        if (p->Tip == SPunct::TipPunctRezervat) {
            // It stays at the position, so nothing after it goes.
            return;
        }
        EliminaPunct(p);
    }
}

void SFigura::EliminaPuncteDuplicate() {}

void SFigura::InverseazaSens()
{
    const int n = listaPuncte->Count();
    for (int k = 0; k < n / 2; k++) {
        listaPuncte->Exchange(k, n - 1 - k);
    }
    if (n >= 2) {
        // A point's distance belongs to the edge that starts at it.
        const int32_t primul = listaPuncte->Get(0)->distanta;
        // Take A, B, C with 1 for the edge AB, 2 for BC and 3 for CA. Reversed to C, B, A the
        // points carry 3, 2, 1, but the edges are now CB, BA and AC, so moving each value one
        // place towards the front gives the right 2, 1, 3.
        for (int k = 0; k < n - 1; k++) {
            listaPuncte->Get(k)->distanta = listaPuncte->Get(k + 1)->distanta;
        }
        listaPuncte->Get(n - 1)->distanta = primul;
    }
    // The exchange left the segments in the old order and direction, so all are rebuilt, as a
    // closed outline.
    ConstruiesteSegmente(true);
    InitMembriSPunctIntersectie();
}
