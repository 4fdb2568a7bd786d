/*
 * Turns a defect into an outline and moves it between memory, the value file and a stream. Each
 * class first runs its parent's step and then handles its own fields, so the order of values in a
 * record follows the inheritance chain and a reader must keep exactly the writer's order. The
 * helpers at the top clamp to the int32_t range instead of overflowing. A reader that returns
 * false can leave the defect partly filled. TransferaDefecte picks the class of a copy by the type
 * code, which a stream record can overwrite.
 */
#include "SDefect.h"

#include "SFigura.h"
#include "SSegment.h"
#include "logs.h"
#include "setari_generale.h"
#include "translate.h"
#include "valori.h"

#include <cmath>
#include <limits>

namespace
{

// In thousandths, so 3 whole units. It is half the side of a point's square, and for a line both
// half the width of the band and the length added at each end.
const int32_t Margine = 3000;

// Converting a double outside the int32_t range is undefined, so the value is clamped before the
// cast: 3e9 gives 2147483647. NaN is tested first because it compares false with both bounds and
// would reach the cast.
int32_t saturat(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (v <= -2147483648.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(v);
}

// d whole units in thousandths. d * 1000 is rarely exact (x = 1.001 gives 1000.9999...), so a
// product within 10^-6 of an integer is that integer; otherwise it is truncated toward zero.
int32_t miimi_din(double d)
{
    const double v = d * 1000.0;
    const double r = std::nearbyint(v);
    // 1.001 lies within the tolerance of 1001 and gives 1001; 1.0019 becomes 1001.9, is too far
    // from 1002 and gives 1001. For NaN the comparison is false, and saturat turns it into 0.
    return saturat(std::fabs(v - r) <= 1e-6 ? r : std::trunc(v));
}

// The sum is taken in 64 bits and then clamped, so a margin near the edge of the range stops there
// instead of wrapping: 2147483000 plus 3000 gives 2147483647.
int32_t plus(int32_t a, int64_t b)
{
    return saturat(static_cast<double>(static_cast<int64_t>(a) + b));
}

// The figure takes over the new point and frees it in its destructor. Segments are not touched, so
// the caller runs ConstruiesteSegmente after its last point.
void adauga(SFigura *f, int32_t x, int32_t y)
{
    f->listaPuncte->Add(new SPunct(static_cast<int>(x), static_cast<int>(y)));
}

SFigura *patrat(int32_t x, int32_t y)
{
    SFigura *f = new SFigura();
    adauga(f, plus(x, -Margine), plus(y, -Margine));
    adauga(f, plus(x, Margine), plus(y, -Margine));
    adauga(f, plus(x, Margine), plus(y, Margine));
    adauga(f, plus(x, -Margine), plus(y, Margine));
    f->ConstruiesteSegmente(true);
    return f;
}

// The ends pushed 3000 outward along the line, then the 6000-wide band around them: the right
// side of the direction first. Ends within 1 of each other have no direction: the point's square
// covers them (moving one end aside would leave the defect outside its own band).
SFigura *banda(int32_t x, int32_t y, int32_t x2, int32_t y2)
{
    SPunct p(static_cast<int>(x), static_cast<int>(y));
    SPunct q(static_cast<int>(x2), static_cast<int>(y2));
    // Distance from one end to the pushed-out position of the other. For (0, 0) and (10000, 0) it
    // is 13000, which puts q1 at (13000, 0) and p1 at (-3000, 0).
    const double l = p.Distanta(q) + Margine;
    if (l == Margine) {
        return patrat(x, y);
    }
    // The length is measured from a segment's first end, so each end is pushed out along the
    // segment that starts at the opposite one.
    SSegment pq(&p, &q);
    SSegment qp(&q, &p);
    SPunct *q1 = SSegment::ObtinePunctPeSegment(&pq, l);
    SPunct *p1 = SSegment::ObtinePunctPeSegment(&qp, l);
    SSegment dus(p1, q1);
    SSegment intors(q1, p1);
    // The two lines run in opposite directions, so the same offset puts their parallels on
    // opposite sides. Taking each parallel from p1 to p2 then walks round the band without
    // crossing it.
    SSegment *a = dus.Paralela(Margine);
    SSegment *b = intors.Paralela(Margine);
    SFigura *f = new SFigura();
    adauga(f, a->p1->x, a->p1->y);
    adauga(f, a->p2->x, a->p2->y);
    adauga(f, b->p1->x, b->p1->y);
    adauga(f, b->p2->x, b->p2->y);
    f->ConstruiesteSegmente(true);
    delete a;
    delete b;
    delete p1;
    delete q1;
    return f;
}

// The type is named at each call because it fixes the width of the field: with int16_t the
// constant 1 takes two bytes, while a deduced int would take four.
template <typename T> void pune(platform::TStream *s, T v)
{
    s->WriteBuffer(&v, sizeof v);
}

template <typename T> T ia(platform::TStream *s)
{
    T v;
    s->ReadBuffer(&v, sizeof v);
    return v;
}

// A stream reader's body: a short stream is a refused record, not an error of the caller.
template <typename Body> bool pazit(Body body)
{
    // Only platform exceptions become false; others, such as std::bad_alloc, pass through. Fields
    // the body had already assigned keep their new values.
    try {
        return body();
    } catch (const platform::Exception &) {
        return false;
    }
}

void copiaza(const TLista<SPunctDefect> *de, TLista<SPunctDefect> *la)
{
    for (const SPunctDefect *p : *de) {
        la->Add(new SPunctDefect(*p));
    }
}

void elibereaza(TLista<SPunctDefect> *l)
{
    for (SPunctDefect *p : *l) {
        delete p;
    }
    delete l;
}

} // namespace

// ---- SDefect

SDefect::SDefect(uint8_t tip, const std::string &nume, int valoare)
    : nume(nume), valoare(valoare), tip(tip)
{
}

// Overridden in each derived class so that a copy made through an SDefect pointer keeps the real
// class. Without an override the object would be cut down to its parent.
SDefect *SDefect::Copie()
{
    return new SDefect(*this);
}

SFigura *SDefect::Contur()
{
    return nullptr;
}

bool SDefect::Egal(SDefect *other)
{
    return other != nullptr && tip == other->tip && valoare == other->valoare;
}

bool SDefect::CitesteMiimi(FILE *handle, bool intregi, int32_t &v)
{
    if (intregi) {
        int i;
        if (!::Citeste(FisierValori(handle), i)) {
            return false;
        }
        // Multiplying as double cannot overflow; from 2147484 upward the result is clamped.
        v = saturat(static_cast<double>(i) * 1000.0);
        return true;
    }
    double d;
    if (!::Citeste(FisierValori(handle), d)) {
        return false;
    }
    v = miimi_din(d);
    return true;
}

// Goes out as a double in whole units, 1001 as 1.001, so reading it back needs intregi false. The
// tolerance in miimi_din makes up for the division being inexact.
bool SDefect::ScrieMiimi(FILE *handle, int32_t v)
{
    return ::Scrie(FisierValori(handle), static_cast<double>(v) / 1000.0);
}

bool SDefect::Citeste(FILE *handle, bool intregi)
{
    // Read into a local so that a failed read keeps the old name. The leading :: reaches the free
    // function, which the member of the same name hides.
    std::string n;
    if (!::Citeste(FisierValori(handle), n)) {
        return false;
    }
    nume = n;
    return CitesteMiimi(handle, intregi, valoare);
}

bool SDefect::Scrie(FILE *handle)
{
    // A record cut after its first values would shift every later record of the file: refuse
    // an unknown double format before anything goes out, as the double writer would log it.
    const short format = SetariVarnel()->GetVerFisierScriere();
    if (format != 1 && format != -1) {
        WriteLog(std::string("Scrie: Eroare la scriere double: ") +
                 TranslateComponents(273, nullptr));
        return false;
    }
    if (tip <= 4 && !::Scrie(FisierValori(handle), static_cast<int>(tip))) {
        return false;
    }
    return ::Scrie(FisierValori(handle), nume) && ScrieMiimi(handle, valoare);
}

// The version takes two bytes, the code one, the name length two, then come the name's bytes and
// the value in four. A five-byte name gives 14 bytes, and derived classes add theirs behind.
void SDefect::ScrieInStream(platform::TStream *stream)
{
    pune<int16_t>(stream, 1);
    pune<uint8_t>(stream, tip);
    std::string n = nume;
    // The length must fit int16_t: 40000 would turn into -25536 and CitesteDinStream would refuse
    // the record. Only the local copy is cut, by bytes and not by characters; nume stays whole.
    if (n.size() > static_cast<size_t>(MaximStream)) {
        WriteLog("ScrieInStream: name of defect cut to " + std::to_string(MaximStream) + " bytes");
        n.resize(static_cast<size_t>(MaximStream));
    }
    pune<int16_t>(stream, static_cast<int16_t>(n.size()));
    if (!n.empty()) {
        stream->WriteBuffer(n.data(), static_cast<int64_t>(n.size()));
    }
    pune<int32_t>(stream, valoare);
}

// The code is taken from the record without comparing it with the object's class, so after
// reading, tip and the real class can differ. TransferaDefecte and the Egal overrides therefore
// check both.
bool SDefect::CitesteDinStream(platform::TStream *stream)
{
    return pazit([&] {
        if (ia<int16_t>(stream) > 1) {
            return false;
        }
        tip = ia<uint8_t>(stream);
        const int16_t n = ia<int16_t>(stream);
        // Checked before the cast, which would make a negative length a huge size.
        if (n < 0) {
            return false;
        }
        std::string text(static_cast<size_t>(n), '\0');
        if (n > 0) {
            stream->ReadBuffer(&text[0], n);
        }
        nume = text;
        valoare = ia<int32_t>(stream);
        return true;
    });
}

// ---- SDefectPunct

SDefectPunct::SDefectPunct(const std::string &nume, int valoare, int x, int y)
    : SDefect(0, nume, valoare), x(x), y(y)
{
}

SDefectPunct::SDefectPunct(const SDefectPunct &sursa) : SDefect(sursa), x(sursa.x), y(sursa.y)
{
    // The copied code may belong to a derived class or come from a stream record, so it is set
    // again. Copy constructors further down the chain run later and put in their own code.
    tip = 0;
}

SDefect *SDefectPunct::Copie()
{
    return new SDefectPunct(*this);
}

SFigura *SDefectPunct::Contur()
{
    return patrat(x, y);
}

bool SDefectPunct::Egal(SDefect *other)
{
    if (!SDefect::Egal(other)) {
        return false;
    }
    auto *o = dynamic_cast<SDefectPunct *>(other);
    return o != nullptr && x == o->x && y == o->y;
}

bool SDefectPunct::Citeste(FILE *handle, bool intregi)
{
    return SDefect::Citeste(handle, intregi) && CitesteMiimi(handle, intregi, x) &&
           CitesteMiimi(handle, intregi, y);
}

bool SDefectPunct::Scrie(FILE *handle)
{
    return SDefect::Scrie(handle) && ScrieMiimi(handle, x) && ScrieMiimi(handle, y);
}

void SDefectPunct::ScrieInStream(platform::TStream *stream)
{
    SDefect::ScrieInStream(stream);
    pune<int32_t>(stream, x);
    pune<int32_t>(stream, y);
}

bool SDefectPunct::CitesteDinStream(platform::TStream *stream)
{
    return SDefect::CitesteDinStream(stream) && pazit([&] {
               x = ia<int32_t>(stream);
               y = ia<int32_t>(stream);
               return true;
           });
}

// ---- SDefectLinie

SDefectLinie::SDefectLinie(const std::string &nume, int valoare, int x, int y, int x2, int y2,
                           uint8_t indicator)
    : SDefectPunct(nume, valoare, x, y), x2(x2), y2(y2), indicator(indicator)
{
    tip = 1;
}

SDefectLinie::SDefectLinie(const std::string &nume, int valoare, int x, int y, int x2, int y2)
    : SDefectLinie(nume, valoare, x, y, x2, y2, 0)
{
}

SDefectLinie::SDefectLinie(const SDefectLinie &sursa)
    : SDefectPunct(sursa), x2(sursa.x2), y2(sursa.y2), indicator(sursa.indicator)
{
    tip = 1;
}

SDefect *SDefectLinie::Copie()
{
    return new SDefectLinie(*this);
}

SFigura *SDefectLinie::Contur()
{
    return banda(x, y, x2, y2);
}

bool SDefectLinie::Egal(SDefect *other)
{
    if (!SDefectPunct::Egal(other)) {
        return false;
    }
    auto *o = dynamic_cast<SDefectLinie *>(other);
    return o != nullptr && x2 == o->x2 && y2 == o->y2;
}

bool SDefectLinie::Citeste(FILE *handle, bool intregi)
{
    return SDefectPunct::Citeste(handle, intregi) && CitesteMiimi(handle, intregi, x2) &&
           CitesteMiimi(handle, intregi, y2);
}

bool SDefectLinie::Scrie(FILE *handle)
{
    return SDefectPunct::Scrie(handle) && ScrieMiimi(handle, x2) && ScrieMiimi(handle, y2);
}

// indicator is in neither record and Egal ignores it too, so a line read back keeps the one it was
// constructed with.
void SDefectLinie::ScrieInStream(platform::TStream *stream)
{
    SDefectPunct::ScrieInStream(stream);
    pune<int32_t>(stream, x2);
    pune<int32_t>(stream, y2);
}

bool SDefectLinie::CitesteDinStream(platform::TStream *stream)
{
    return SDefectPunct::CitesteDinStream(stream) && pazit([&] {
               x2 = ia<int32_t>(stream);
               y2 = ia<int32_t>(stream);
               return true;
           });
}

// ---- SDefectDreptunghi

SDefectDreptunghi::SDefectDreptunghi(const std::string &nume, int valoare, int x, int y, int x2,
                                     int y2, int x3, int y3)
    : SDefectLinie(nume, valoare, x, y, x2, y2), x3(x3), y3(y3)
{
    tip = 2;
}

SDefectDreptunghi::SDefectDreptunghi(const SDefectDreptunghi &sursa)
    : SDefectLinie(sursa), x3(sursa.x3), y3(sursa.y3)
{
    tip = 2;
}

SDefect *SDefectDreptunghi::Copie()
{
    return new SDefectDreptunghi(*this);
}

SFigura *SDefectDreptunghi::Contur()
{
    SFigura *f = new SFigura();
    adauga(f, x, y);
    adauga(f, x2, y2);
    adauga(f, x3, y3);
    // The fourth corner is derived from the first and third. With (0, 0), (0, 5000) and (8000,
    // 5000) it is (8000, 0); the shape is a rectangle only when x2 equals x and y2 equals y3.
    adauga(f, x3, y);
    f->ConstruiesteSegmente(true);
    return f;
}

bool SDefectDreptunghi::Egal(SDefect *other)
{
    if (!SDefectLinie::Egal(other)) {
        return false;
    }
    auto *o = dynamic_cast<SDefectDreptunghi *>(other);
    return o != nullptr && x3 == o->x3 && y3 == o->y3;
}

bool SDefectDreptunghi::Citeste(FILE *handle, bool intregi)
{
    return SDefectLinie::Citeste(handle, intregi) && CitesteMiimi(handle, intregi, x3) &&
           CitesteMiimi(handle, intregi, y3);
}

bool SDefectDreptunghi::Scrie(FILE *handle)
{
    return SDefectLinie::Scrie(handle) && ScrieMiimi(handle, x3) && ScrieMiimi(handle, y3);
}

void SDefectDreptunghi::ScrieInStream(platform::TStream *stream)
{
    SDefectLinie::ScrieInStream(stream);
    pune<int32_t>(stream, x3);
    pune<int32_t>(stream, y3);
}

bool SDefectDreptunghi::CitesteDinStream(platform::TStream *stream)
{
    return SDefectLinie::CitesteDinStream(stream) && pazit([&] {
               x3 = ia<int32_t>(stream);
               y3 = ia<int32_t>(stream);
               return true;
           });
}

// ---- SDefectPoligon

SDefectPoligon::SDefectPoligon(const std::string &nume, int valoare)
    : SDefect(3, nume, valoare), puncte(new TLista<SPunctDefect>()),
      puncte2(new TLista<SPunctDefect>())
{
}

// New lists are needed because the destructor frees both; shared ones would be freed twice.
SDefectPoligon::SDefectPoligon(const SDefectPoligon &sursa)
    : SDefect(sursa), puncte(new TLista<SPunctDefect>()), puncte2(new TLista<SPunctDefect>()),
      purtat1(sursa.purtat1), purtat2(sursa.purtat2), purtatOctet(sursa.purtatOctet),
      purtat3(sursa.purtat3), purtat4(sursa.purtat4)
{
    copiaza(sursa.puncte, puncte);
    copiaza(sursa.puncte2, puncte2);
}

SDefectPoligon::~SDefectPoligon()
{
    elibereaza(puncte);
    elibereaza(puncte2);
}

SDefect *SDefectPoligon::Copie()
{
    return new SDefectPoligon(*this);
}

SFigura *SDefectPoligon::Contur()
{
    // A square or band has the margin around it, while from three vertices on the outline starts
    // from the vertices themselves. The caller must expect null for an empty list.
    switch (puncte->Count()) {
    case 0:
        return nullptr;
    case 1:
        return patrat(puncte->Get(0)->x, puncte->Get(0)->y);
    case 2:
        return banda(puncte->Get(0)->x, puncte->Get(0)->y, puncte->Get(1)->x, puncte->Get(1)->y);
    default:
        break;
    }
    SFigura *f = new SFigura();
    for (const SPunctDefect *p : *puncte) {
        adauga(f, p->x, p->y);
    }
    f->ConstruiesteSegmente(true);
    f->VerificaAutoIntersectii();
    return f;
}

// Starting the same ring at another vertex makes it different. puncte2 and the carried values are
// not compared, nor is valoareEx, because SDefectPoligonEx uses this method unchanged.
bool SDefectPoligon::Egal(SDefect *other)
{
    if (!SDefect::Egal(other)) {
        return false;
    }
    auto *o = dynamic_cast<SDefectPoligon *>(other);
    if (o == nullptr || puncte->Count() != o->puncte->Count()) {
        return false;
    }
    for (int i = 0; i < puncte->Count(); i++) {
        const SPunctDefect *a = puncte->Get(i);
        const SPunctDefect *b = o->puncte->Get(i);
        if (a->x != b->x || a->y != b->y) {
            return false;
        }
    }
    return true;
}

// intregi affects only the value of the defect; the vertices are ints taken as they are, without
// the factor of 1000. They are appended, so vertices already in puncte stay in front.
bool SDefectPoligon::Citeste(FILE *handle, bool intregi)
{
    int n;
    if (!SDefect::Citeste(handle, intregi) || !::Citeste(FisierValori(handle), n) || n < 0) {
        return false;
    }
    // No room is reserved from the count: a damaged count must cost no more than the file holds.
    for (int i = 0; i < n; i++) {
        int x;
        int y;
        if (!::Citeste(FisierValori(handle), x) || !::Citeste(FisierValori(handle), y)) {
            return false;
        }
        puncte->Add(new SPunctDefect{x, y});
    }
    return true;
}

bool SDefectPoligon::Scrie(FILE *handle)
{
    if (!SDefect::Scrie(handle) || !::Scrie(FisierValori(handle), puncte->Count())) {
        return false;
    }
    for (const SPunctDefect *p : *puncte) {
        if (!::Scrie(FisierValori(handle), static_cast<int>(p->x)) ||
            !::Scrie(FisierValori(handle), static_cast<int>(p->y))) {
            return false;
        }
    }
    return true;
}

void SDefectPoligon::ScrieInStream(platform::TStream *stream)
{
    SDefect::ScrieInStream(stream);
    int n = puncte->Count();
    // The count and the loop below use the same cut n, so the record stays consistent and holds
    // the first 32767 vertices. puncte2 and the carried values are not stored.
    if (n > MaximStream) {
        WriteLog("ScrieInStream: polygon defect cut to " + std::to_string(MaximStream) +
                 " vertices");
        n = MaximStream;
    }
    pune<int16_t>(stream, static_cast<int16_t>(n));
    for (int i = 0; i < n; i++) {
        pune<int32_t>(stream, puncte->Get(i)->x);
        pune<int32_t>(stream, puncte->Get(i)->y);
    }
}

bool SDefectPoligon::CitesteDinStream(platform::TStream *stream)
{
    return SDefect::CitesteDinStream(stream) && pazit([&] {
               const int16_t n = ia<int16_t>(stream);
               if (n < 0) {
                   return false;
               }
               for (int i = 0; i < n; i++) {
                   // Filled before anything is allocated, so an exception in the middle of a
                   // vertex leaks nothing. Vertices completed earlier stay in puncte.
                   SPunctDefect p;
                   p.x = ia<int32_t>(stream);
                   p.y = ia<int32_t>(stream);
                   puncte->Add(new SPunctDefect(p));
               }
               return true;
           });
}

// ---- SDefectPoligonEx

SDefectPoligonEx::SDefectPoligonEx(const std::string &nume, int valoare, int valoareEx)
    : SDefectPoligon(nume, valoare), valoareEx(valoareEx)
{
    tip = 4;
}

SDefectPoligonEx::SDefectPoligonEx(const SDefectPoligonEx &sursa)
    : SDefectPoligon(sursa), valoareEx(sursa.valoareEx)
{
    // The polygon copy keeps the code of sursa, which a stream record may have changed, so it is
    // set here.
    tip = 4;
}

SDefect *SDefectPoligonEx::Copie()
{
    return new SDefectPoligonEx(*this);
}

bool SDefectPoligonEx::Citeste(FILE *handle, bool intregi)
{
    int v;
    if (!SDefectPoligon::Citeste(handle, intregi) || !::Citeste(FisierValori(handle), v)) {
        return false;
    }
    // Taken as stored, without the factor of 1000 that valoare gets, and only after the whole
    // record was read.
    valoareEx = v;
    return true;
}

bool SDefectPoligonEx::Scrie(FILE *handle)
{
    return SDefectPoligon::Scrie(handle) &&
           ::Scrie(FisierValori(handle), static_cast<int>(valoareEx));
}

void SDefectPoligonEx::ScrieInStream(platform::TStream *stream)
{
    SDefectPoligon::ScrieInStream(stream);
    pune<int32_t>(stream, valoareEx);
}

bool SDefectPoligonEx::CitesteDinStream(platform::TStream *stream)
{
    return SDefectPoligon::CitesteDinStream(stream) && pazit([&] {
               valoareEx = ia<int32_t>(stream);
               return true;
           });
}

// The type code picks the new defect; a defect whose class cannot give what its code asks for (a
// record of another class read into it) is skipped like an unknown code.
int TransferaDefecte(const TLista<SDefect> *sursa, TLista<SDefect> *destinatie)
{
    for (SDefect *d : *sursa) {
        SDefect *nou = nullptr;
        // The code decides, not the class. A line whose code is 0 passes the first cast and
        // arrives as a point without its second end.
        switch (d->tip) {
        case 0:
            if (auto *p = dynamic_cast<SDefectPunct *>(d)) {
                nou = new SDefectPunct(p->nume, p->valoare, p->x, p->y);
            }
            break;
        case 1:
            if (auto *l = dynamic_cast<SDefectLinie *>(d)) {
                nou = new SDefectLinie(l->nume, l->valoare, l->x, l->y, l->x2, l->y2, l->indicator);
            }
            break;
        case 2:
            if (auto *r = dynamic_cast<SDefectDreptunghi *>(d)) {
                nou = new SDefectDreptunghi(r->nume, r->valoare, r->x, r->y, r->x2, r->y2, r->x3,
                                            r->y3);
            }
            break;
        case 3:
            if (auto *g = dynamic_cast<SDefectPoligon *>(d)) {
                nou = new SDefectPoligon(*g);
            }
            break;
        case 4:
            if (auto *e = dynamic_cast<SDefectPoligonEx *>(d)) {
                nou = new SDefectPoligonEx(*e);
            }
            break;
        default:
            break;
        }
        if (nou != nullptr) {
            destinatie->Add(nou);
        }
    }
    // Skipped defects are counted too: with five items and one unknown code, four are added and 5
    // is returned.
    return sursa->Count();
}
