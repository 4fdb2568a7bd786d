/*
 * Does the arithmetic and bookkeeping of outline points held as 32-bit integers: copying, angles,
 * distances, XML and binary storage, line crossings and the marking of skipped outline points.
 * Coordinate differences are widened to 64 bits or double, because two 32-bit values can lie
 * further apart than an int can hold. The copy constructor and PreiaDin both duplicate the notch
 * through SPicluExterior::Copie, since each point deletes its own. The line functions first sort
 * each line into vertical, horizontal or oblique, which keeps the slope division from meeting a
 * zero.
 */
#include "punct.h"

#include "exact.h"

#include "SFigura.h"
#include "snaputile.h"
#include "xml_element.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

const double Pi = 3.14159265358979323846;

enum Directie { Verticala, Orizontala, Oblica };

// Two equal points count as Verticala, because x is compared first.
Directie directie(const SPunct *a, const SPunct *b)
{
    if (a->x == b->x) {
        return Verticala;
    }
    return a->y == b->y ? Orizontala : Oblica;
}

// Differences of coordinates in doubles: both sentinels +-2147483647 stay exact.
double dif(int32_t a, int32_t b)
{
    return static_cast<double>(static_cast<int64_t>(a) - b);
}

// Needs different x values; callers rule out Verticala beforehand.
double panta(const SPunct *a, const SPunct *b)
{
    return dif(a->y, b->y) / dif(a->x, b->x);
}

int64_t abs_dif(int32_t a, int32_t b)
{
    int64_t d = static_cast<int64_t>(a) - b;
    return d < 0 ? -d : d;
}

} // namespace

SPicluExterior::SPicluExterior(const SPicluExterior *sursa)
{
    if (sursa != nullptr) {
        inU = sursa->inU;
        atribut = sursa->atribut;
        parametru1 = sursa->parametru1;
        parametru2 = sursa->parametru2;
        atributFinal = sursa->atributFinal;
    }
}

SPicluExterior *SPicluExterior::Copie(const SPicluExterior *sursa)
{
    if (sursa == nullptr) {
        return nullptr;
    }
    if (sursa->inU != 0) {
        return new SPicluInU(sursa);
    }
    return new SPicluInV(sursa);
}

int32_t CoordonataDin(double d)
{
    return exact::IntregSaturat(d * 1000);
}

SPunct::SPunct() : x(0), y(0) {}

// Scales by 1000, unlike the int constructor: SPunct(2.0, 3.0) is (2000, 3000) but SPunct(2, 3) is
// (2, 3), so the argument type matters.
SPunct::SPunct(double px, double py) : x(CoordonataDin(px)), y(CoordonataDin(py)) {}

SPunct::SPunct(int px, int py) : x(px), y(py) {}

SPunct::SPunct(const SPunct &p)
    : x(p.x), y(p.y), piclu(SPicluExterior::Copie(p.piclu)), marcat(p.marcat), distanta(p.distanta),
      valoareAux(p.valoareAux), peAxa(p.peAxa), Tip(p.Tip),
      legaturi(p.legaturi != nullptr ? new std::vector<void *>(*p.legaturi) : nullptr)
{
}

SPunct::~SPunct()
{
    delete piclu;
    // Frees only the vector; the objects behind the links are not owned.
    delete legaturi;
}

void SPunct::AdaugaLegaturi(const SPunct &p)
{
    if (p.legaturi == nullptr || &p == this) {
        return;
    }
    if (legaturi == nullptr) {
        legaturi = new std::vector<void *>();
    }
    for (void *link : *p.legaturi) {
        // Searching the growing list also drops repeats within p's own links.
        if (std::find(legaturi->begin(), legaturi->end(), link) == legaturi->end()) {
            legaturi->push_back(link);
        }
    }
}

void SPunct::PreiaDin(const SPunct &p)
{
    if (&p == this) {
        return;
    }
    x = p.x;
    y = p.y;
    marcat = p.marcat;
    Tip = p.Tip;
    // Copied before the old notch is freed, so a failed allocation leaves piclu pointing at a live
    // object.
    SPicluExterior *copie = SPicluExterior::Copie(p.piclu);
    delete piclu;
    piclu = copie;
    distanta = p.distanta;
    valoareAux = p.valoareAux;
    peAxa = p.peAxa;
    // Links are merged, not replaced, so repeated assignment accumulates them.
    AdaugaLegaturi(p);
}

double SPunct::Unghi(const SPunct &p) const
{
    if (x == p.x) {
        return y > p.y ? Pi / 2 : 3 * Pi / 2;
    }
    // atan2 gives the direction towards p; adding Pi reverses it and shifts the range to (0, 2pi].
    // The next line folds 2pi to 0: for (1, 0) seen from (0, 0), Pi + Pi becomes 0.
    double u = std::atan2(dif(p.y, y), dif(p.x, x)) + Pi;
    return u >= 2 * Pi ? u - 2 * Pi : u;
}

double SPunct::UnghiInVarf(const SPunct &a, const SPunct &b) const
{
    double u = Unghi(a);
    double v = Unghi(b);
    // Both directions point into the vertex, so the half turn cancels in the difference. With u =
    // Pi/4 and v = 7Pi/4 the wrap gives Pi/2.
    return u >= v ? u - v : u + 2 * Pi - v;
}

bool SPunct::EgalEgal(const SPunct &p) const
{
    return x == p.x && y == p.y;
}

bool SPunct::Egal(const SPunct &p) const
{
    // Coordinates are integers, so this tolerance accepts exactly the same points as EgalEgal.
    return std::fabs(dif(x, p.x)) < 0.001 && std::fabs(dif(y, p.y)) < 0.001;
}

bool SPunct::AproapeEgal(const SPunct &p) const
{
    return AproapeEgal(p.x, p.y);
}

bool SPunct::AproapeEgal(int px, int py) const
{
    return abs_dif(x, px) <= 1 && abs_dif(y, py) <= 1;
}

double SPunct::Distanta(const SPunct &p) const
{
    return Distanta(p.x, p.y);
}

double SPunct::Distanta(int px, int py) const
{
    // A diagonal neighbour therefore gives 0 instead of 1.41, while a point 2 away on one axis
    // gives 2.
    if (AproapeEgal(px, py)) {
        return 0;
    }
    double dx = dif(x, px);
    double dy = dif(y, py);
    return std::sqrt(dx * dx + dy * dy);
}

// a or b may be this point, since each axis is read in full before it is written. Between -3 and 0
// the middle is -1.5, stored as -1.
void SPunct::Mijloc(const SPunct &a, const SPunct &b)
{
    // The middle of two 32-bit values is one too.
    x = static_cast<int32_t>(std::trunc(a.x + dif(b.x, a.x) * 0.5));
    y = static_cast<int32_t>(std::trunc(a.y + dif(b.y, a.y) * 0.5));
}

void SPunct::Marshall(platform::TXmlDElement *e)
{
    ScrieAtributXml(e, "x", static_cast<int>(x));
    ScrieAtributXml(e, "y", static_cast<int>(y));
    ScrieAtributXml(e, "nou", false);
}

bool SPunct::Unmarshall(platform::TXmlDElement *e)
{
    int v;
    if (CitesteAtributXml(e, "x", v)) {
        x = v;
    }
    if (CitesteAtributXml(e, "y", v)) {
        y = v;
    }
    bool nou;
    CitesteAtributXml(e, "nou", nou);
    return true;
}

bool SPunct::Scrie(FisierValori h)
{
    bool ok = ::Scrie(h, static_cast<short>(1));
    // The call stands before ok so that later values are still written after a failure.
    ok = ::Scrie(h, static_cast<int>(x)) && ok;
    ok = ::Scrie(h, static_cast<int>(y)) && ok;
    return ::Scrie(h, false) && ok;
}

bool SPunct::Citeste(FisierValori h)
{
    short versiune;
    if (!::Citeste(h, versiune) || versiune > 1) {
        return false;
    }
    int v = x;
    bool ok = ::Citeste(h, v);
    x = v;
    if (!ok) {
        return false;
    }
    v = y;
    ok = ::Citeste(h, v);
    y = v;
    bool nou;
    // The flag's value is dropped, but it must be read to consume the whole record.
    return ok && ::Citeste(h, nou);
}

bool DrepteSuportParalele(const SPunct *p1, const SPunct *p2, const SPunct *p3, const SPunct *p4)
{
    bool vertical1 = directie(p1, p2) == Verticala;
    bool vertical2 = directie(p3, p4) == Verticala;
    if (vertical1 || vertical2) {
        return vertical1 && vertical2;
    }
    if (panta(p1, p2) == panta(p3, p4)) {
        return true;
    }
    double u = p1->Unghi(*p2);
    double v = p3->Unghi(*p4);
    // Compares directions exactly, equal or opposite, for lines whose slope quotients differ by
    // rounding.
    return u == v || v == std::fmod(u + Pi, 2 * Pi);
}

bool IntersecteazaDrepteSuport(const SPunct *p1, const SPunct *p2, const SPunct *p3,
                               const SPunct *p4, double &x, double &y)
{
    const Directie d1 = directie(p1, p2);
    const Directie d2 = directie(p3, p4);
    if (d1 == d2 && d1 != Oblica) {
        return false;
    }
    const double m1 = d1 == Verticala ? 0 : panta(p1, p2);
    const double b1 = p1->y - p1->x * m1;
    const double m2 = d2 == Verticala ? 0 : panta(p3, p4);
    const double b2 = p3->y - p3->x * m2;
    double rx, ry;
    if (d1 == Verticala) {
        rx = p1->x;
        ry = d2 == Orizontala ? p3->y : m2 * rx + b2;
    } else if (d1 == Orizontala) {
        ry = p1->y;
        rx = d2 == Verticala ? p3->x : (ry - b2) / m2;
    } else if (d2 == Orizontala) {
        ry = p3->y;
        rx = (ry - b1) / m1;
    } else if (d2 == Verticala) {
        rx = p3->x;
        ry = m1 * rx + b1;
    } else {
        if (DrepteSuportParalele(p1, p2, p3, p4)) {
            return false;
        }
        // The divisor is not zero: equal slopes were already reported as parallel. For y = x and y
        // = 10 - x this gives 10 / 2 = 5.
        rx = (b2 - b1) / (m1 - m2);
        ry = m1 * rx + b1;
    }
    x = rx;
    y = ry;
    return true;
}

SScurtatura::SScurtatura(SFigura *figura, int indiceStart, int indiceSfarsit)
    : indiceStart(indiceStart), indiceSfarsit(indiceSfarsit), figura(figura)
{
}

SScurtatura::~SScurtatura()
{
    for (SPunct *p : puncte) {
        delete p;
    }
    // Must come from new[]; figura is not owned and stays alive.
    delete[] tablou;
}

void SScurtatura::MarcheazaSarite(uint8_t *marks) const
{
    if (figura == nullptr || figura->listaPuncte->empty() || marks == nullptr) {
        return;
    }
    const int64_t n = static_cast<int64_t>(figura->listaPuncte->size());
    // Past n steps the marks only repeat.
    const int64_t end = std::min<int64_t>(indiceSfarsit, static_cast<int64_t>(indiceStart) + 1 + n);
    // Both end points stay unmarked, and existing marks are not cleared. With 5 points, start 3
    // and end 6, i runs over 4 and 5 and marks 4 and 0; the double modulo also maps negative
    // indexes into range.
    for (int64_t i = static_cast<int64_t>(indiceStart) + 1; i < end; i++) {
        marks[((i % n) + n) % n] = 1;
    }
}

int SScurtatura::Cost() const
{
    int64_t cost =
        static_cast<int64_t>(indiceSfarsit) - indiceStart - 1 + static_cast<int64_t>(puncte.size());
    // Clamped because the difference of two 32-bit indexes may not fit an int.
    return static_cast<int>(std::max<int64_t>(
        std::numeric_limits<int>::min(), std::min<int64_t>(cost, std::numeric_limits<int>::max())));
}
