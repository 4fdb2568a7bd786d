/*
 * Measures, shifts and intersects segments with integer end points. Init derives the kind, slope,
 * intercept, angle and box from the two ends, and the distance and membership tests read these
 * stored values, so Init has to run again after an end moves. Some intersections work in doubles
 * with a tolerance of 1 and answer with a numbered case; the closed-segment and support-line ones
 * decide by exact turn signs and use doubles just for the position. EstePeSegment and ContinePunct
 * are half-open: p1 belongs to the segment, p2 does not. Methods that return a shifted segment
 * hand the caller a new object.
 */
#include "SSegment.h"

#include "exact.h"

#include <cassert>
#include <cmath>
#include <cstdlib>

using exact::Dif;
using exact::int128;
using exact::IntregSaturat;
using exact::Produs;
using exact::RotunjesteLaIntreg;
using exact::RotunjitSaturat;

namespace
{

const double Pi = 3.14159265358979323846;

// Ends can lie up to 2^32 apart, which a plain 32-bit subtraction cannot hold, so Dif subtracts
// before the conversion to double.
double D(int32_t a, int32_t b)
{
    return static_cast<double>(Dif(a, b));
}

// The value of the line through c and d at p: zero on the line, its sign gives the side and its
// size grows with the distance.
int128 ValoareDreapta(const SPunct *p, const SPunct *c, const SPunct *d)
{
    // Each of the first two products can reach about 2^63, so their sum needs the 128-bit type.
    return Produs(p->y, Dif(c->x, d->x)) - Produs(p->x, Dif(c->y, d->y)) -
           (Produs(c->x, d->y) - Produs(c->y, d->x));
}

int128 Abs(int128 v)
{
    return v < 0 ? -v : v;
}

bool InCutie(const SSegment *s, double x, double y)
{
    return s->minX <= x && x <= s->maxX && s->minY <= y && y <= s->maxY;
}

bool InCutie(const SSegment *s, const SPunct *p)
{
    return InCutie(s, p->x, p->y);
}

// Within 10 on both axes.
bool Aproape10(const SPunct *a, const SPunct *b)
{
    return std::llabs(Dif(a->x, b->x)) <= 10 && std::llabs(Dif(a->y, b->y)) <= 10;
}

// The rule of the half-open membership on an already rounded position: the box, a box without
// width (or height) asking for its one value.
bool InCutieSemideschisa(const SSegment *s, double rx, double ry)
{
    if (s->minX == s->maxX ? rx != s->minX : (rx < s->minX || rx > s->maxX)) {
        return false;
    }
    return !(s->minY == s->maxY ? ry != s->minY : (ry < s->minY || ry > s->maxY));
}

} // namespace

// Init is not run here: the kind, slope and box describe the segment only after the caller has set
// the points and called Init.
SSegment::SSegment() : detinePuncte(true), p1(new SPunct()), p2(new SPunct()) {}

SSegment::SSegment(SPunct *a, SPunct *b) : p1(a), p2(b)
{
    Init();
    distanta = a->distanta;
}

// Clones both end points, so the copy can be moved without touching the source; the clones are
// owned and freed by the destructor.
SSegment::SSegment(const SSegment *src)
    : Marcaj(src->Marcaj), detinePuncte(true), p1(new SPunct(*src->p1)), p2(new SPunct(*src->p2))
{
    Init();
    distanta = src->distanta;
    figura = src->figura;
}

SSegment::~SSegment()
{
    if (detinePuncte) {
        delete p1;
        delete p2;
    }
}

// Two byte-sized marks share one 16-bit field: index 0 is the high byte, index 1 the low one. With
// Marcaj 0x1234 they read 0x12 and 0x34.
int SSegment::GetMarcaj(int index) const
{
    assert(!index || index == 1);
    return index == 0 ? Marcaj >> 8 : Marcaj & 0xff;
}

void SSegment::SetMarcaj(int index, int value)
{
    assert(!index || index == 1);
    assert(value >= 0 && value <= 255);
    // Only the chosen byte is replaced: setting index 0 to 5 turns 0x1234 into 0x0534.
    const uint16_t v = static_cast<uint16_t>(value & 0xff);
    Marcaj = index == 0 ? static_cast<uint16_t>((Marcaj & 0x00ff) | (v << 8))
                        : static_cast<uint16_t>((Marcaj & 0xff00) | v);
}

void SSegment::Init()
{
    // Equal x is tested first because the slope would divide by zero. A segment whose ends
    // coincide therefore counts as vertical, and the 0 slope of a vertical is a filler, not a
    // usable value.
    if (p1->x == p2->x) {
        tip = TipVertical;
        panta = 0;
        ordonata = 0;
    } else {
        tip = p1->y == p2->y ? TipOrizontal : TipOblic;
        panta = D(p1->y, p2->y) / D(p1->x, p2->x);
        ordonata = p1->y - p1->x * panta;
    }
    unghi = p1->Unghi(*p2);
    // A negative length marks the cache as empty; Lungime fills it on the next call.
    lungime = -1.0;
    ComputeMinMax();
}

void SSegment::ComputeMinMax()
{
    minX = std::min(p1->x, p2->x);
    maxX = std::max(p1->x, p2->x);
    minY = std::min(p1->y, p2->y);
    maxY = std::max(p1->y, p2->y);
}

// Refreshes the intercept alone, for a segment moved without turning: slope and angle still hold,
// but the box is left as it was and needs ComputeMinMax.
void SSegment::RecalculeazaOrdonata()
{
    if (tip != TipVertical) {
        ordonata = p1->y - p1->x * panta;
    }
}

// Computed once and kept until Init clears it, which is why this method and the distance tests
// built on it are not const.
double SSegment::Lungime()
{
    if (lungime != -1.0) {
        return lungime;
    }
    const double dx = D(p1->x, p2->x);
    const double dy = D(p1->y, p2->y);
    if (tip == TipVertical) {
        lungime = std::fabs(dy);
    } else if (tip == TipOrizontal) {
        lungime = std::fabs(dx);
    } else {
        lungime = std::sqrt(dx * dx + dy * dy);
    }
    return lungime;
}

double SSegment::DistantaPunctDreapta(double x, double y)
{
    switch (tip) {
    case TipVertical:
        return std::fabs(x - p1->x);
    case TipOrizontal:
        return std::fabs(y - p1->y);
    case TipOblic: {
        const double l = Lungime();
        if (-0.01 < l && l < 0.01) {
            return 0;
        }
        // The offset measured along y, times dx / length (the cosine of the slope), gives the
        // perpendicular distance. For (0,0)-(3,4) and the point (3,0) the offset is -4, and 4 * 3
        // / 5 = 2.4.
        return std::fabs((y - ordonata - x * panta) * D(p2->x, p1->x) / l);
    }
    default:
        return -1;
    }
}

double SSegment::DistantaLaDreapta(const SPunct *pt)
{
    switch (tip) {
    case TipVertical:
        return std::fabs(D(pt->x, p1->x));
    case TipOrizontal:
        return std::fabs(D(pt->y, p1->y));
    case TipOblic:
        return std::fabs((pt->y - ordonata - pt->x * panta) * D(p2->x, p1->x) / Lungime());
    default:
        return -1;
    }
}

// Foot of the perpendicular from (x, y) on the support line; it may fall outside the segment. An
// oblique slope is never 0, so -1 / m is defined.
void SSegment::Proiectie(int x, int y, int &px, int &py) const
{
    if (tip == TipVertical) {
        px = p1->x;
        py = y;
        return;
    }
    if (tip == TipOrizontal) {
        px = x;
        py = p1->y;
        return;
    }
    const double m = panta;
    const double n = -1 / m;
    // py from the unrounded foot: from the truncated one a gentle segment's foot lands far off.
    const double fx = (p1->x * m - x * n + y - static_cast<double>(p1->y)) / (m - n);
    // With ends at least 1000 apart in x, y comes from the segment's own line; on narrower ones it
    // comes from the perpendicular, since a steep slope would magnify an error in fx. For
    // (0,0)-(10,10) and the point (0,10), fx is 5 and fy is (5 - 0) * -1 + 10 = 5.
    const double fy =
        std::llabs(Dif(p1->x, p2->x)) >= 1000 ? (fx - p1->x) * m + p1->y : (fx - x) * n + y;
    px = IntregSaturat(fx);
    py = IntregSaturat(fy);
}

void SSegment::PunctCelMaiApropiat(int x, int y, int &px, int &py) const
{
    int fx, fy;
    Proiectie(x, y, fx, fy);
    // A foot close to an end is not returned as it is but replaced by that end, so callers can
    // recognise the end by exact equality.
    if (InCutie(this, fx, fy) && !p1->AproapeEgal(fx, fy) && !p2->AproapeEgal(fx, fy)) {
        px = fx;
        py = fy;
        return;
    }
    // Comparing from the foot picks the same end as comparing from the point, because both share
    // the perpendicular offset.
    const SPunct *e = p1->Distanta(fx, fy) < p2->Distanta(fx, fy) ? p1 : p2;
    px = e->x;
    py = e->y;
}

double SSegment::DistantaPunctSegment(int x, int y)
{
    int px, py;
    return DistantaPunctSegment(x, y, px, py);
}

double SSegment::DistantaPunctSegment(int x, int y, int &px, int &py)
{
    PunctCelMaiApropiat(x, y, px, py);
    // An end as the answer means the perpendicular distance may not apply, so the straight
    // distance to the nearer end is taken.
    if ((px == p1->x && py == p1->y) || (px == p2->x && py == p2->y)) {
        return std::min(p1->Distanta(x, y), p2->Distanta(x, y));
    }
    return DistantaPunctDreapta(x, y);
}

double SSegment::DistantaPunctSegment(const SPunct *pt)
{
    return DistantaPunctSegment(pt->x, pt->y);
}

// Works from the end points rather than the stored slope. If picior is given, it receives a new
// point that the caller must free, or null when the foot is outside the box.
double SSegment::DistantaLaSegment(const SPunct *pt, SPunct **picior) const
{
    double gx, gy;
    if (std::fabs(D(p1->x, p2->x)) < 0.001) {
        gx = p1->x;
        gy = pt->y;
    } else if (std::fabs(D(p1->y, p2->y)) < 0.001) {
        gx = pt->x;
        gy = p1->y;
    } else {
        const double l = D(p1->y, p2->y) / D(p1->x, p2->x);
        const double n = -1 / l;
        gx = (l * p2->x - p2->y + pt->y - n * pt->x) / (l - n);
        gy = n * gx + pt->y - n * pt->x;
    }
    if (picior != nullptr) {
        *picior = InCutie(this, gx, gy) ? new SPunct(gx / 1000, gy / 1000) : nullptr;
    }
    // Beyond an end of an oblique segment both coordinates of the foot leave the box, so clamping
    // lands on that end. For (0,0)-(10,10) and the point (30,0), the foot (15,15) becomes (10,10)
    // and the distance is about 22.36.
    const double cx = std::min<double>(std::max<double>(gx, minX), maxX);
    const double cy = std::min<double>(std::max<double>(gy, minY), maxY);
    const long double dx = static_cast<long double>(pt->x) - cx;
    const long double dy = static_cast<long double>(pt->y) - cy;
    return static_cast<double>(std::sqrt(dx * dx + dy * dy));
}

double SSegment::UnghiCu(const SSegment *other) const
{
    const double a = p2->Unghi(*p1);
    const double b = other->p1->Unghi(*other->p2);
    // Adding a full turn when a is smaller keeps the difference from going negative: a = 1 and b =
    // 2 give about 5.28.
    return a >= b ? a - b : a + 2 * Pi - b;
}

// Eight codes, counter-clockwise with y up, starting from 0 for straight down: 2 is right, 4 up, 6
// left, and the odd ones are the diagonals between. A segment of no length gives 0.
int SSegment::Directie() const
{
    if (p1->x == p2->x) {
        return p1->y < p2->y ? 4 : 0;
    }
    if (p1->y == p2->y) {
        return p1->x < p2->x ? 2 : 6;
    }
    if (p1->x < p2->x) {
        return p1->y < p2->y ? 3 : 1;
    }
    return p1->y < p2->y ? 5 : 7;
}

int SSegment::Parte(const SPunct *pt) const
{
    return exact::Cotitura(p1->x, p1->y, p2->x, p2->y, pt->x, pt->y);
}

int SSegment::Orientare(const SPunct *p, const SPunct *q, const SPunct *r)
{
    return OrientareIntreaga(p->x, p->y, q->x, q->y, r->x, r->y);
}

bool SSegment::CapeteRezervate() const
{
    return p1->Tip == SPunct::TipPunctRezervat && p2->Tip == SPunct::TipPunctRezervat;
}

bool SSegment::EstePeSegmentInchis(double x, double y) const
{
    // Only the box is checked, so the point must already be known to lie on the support line, as a
    // computed crossing is.
    return InCutie(this, x, y);
}

bool SSegment::EstePeDreapta(double x, double y)
{
    return DistantaPunctDreapta(x, y) <= 1;
}

// The ends are compared after rounding, before anything else: in a chain where one p2 is the next
// p1, the shared vertex belongs to the segment that starts there. On (0,0)-(10,0), the position
// (10.4, 0) rounds to p2 and is refused.
bool SSegment::EstePeSegment(double x, double y)
{
    const double rx = RotunjesteLaIntreg(x);
    const double ry = RotunjesteLaIntreg(y);
    if (rx == p1->x && ry == p1->y) {
        return true;
    }
    if (rx == p2->x && ry == p2->y) {
        return false;
    }
    if (!InCutieSemideschisa(this, rx, ry)) {
        return false;
    }
    // For vertical and horizontal segments the box already fixes the one free coordinate; an
    // oblique one must also pass within 1 of the line.
    return tip != TipOblic || DistantaPunctDreapta(x, y) <= 1;
}

bool SSegment::ContinePunct(const SPunct *pt)
{
    if (pt->EgalEgal(*p1)) {
        return true;
    }
    if (pt->EgalEgal(*p2)) {
        return false;
    }
    if (!InCutieSemideschisa(this, pt->x, pt->y)) {
        return false;
    }
    // Null for the foot avoids an allocation that would have to be freed here.
    return tip != TipOblic || DistantaLaSegment(pt, nullptr) <= 1;
}

bool SSegment::EstePeSemidreapta(double x, double y)
{
    const double rx = RotunjesteLaIntreg(x);
    const double ry = RotunjesteLaIntreg(y);
    if (rx == p1->x && ry == p1->y) {
        return true;
    }
    // When p1 is the left end the ray runs right, so only positions left of minX are behind its
    // start; otherwise the test is mirrored at maxX. The side of p2 stays open.
    if (p1->x == minX) {
        if (rx < minX) {
            return false;
        }
    } else if (rx > maxX) {
        return false;
    }
    return DistantaPunctDreapta(x, y) <= 1;
}

bool SSegment::SuntParalele(const SSegment *other) const
{
    // Verticals are settled first because their stored slope is 0, the same as a horizontal's, and
    // the comparison below would take the two for parallel.
    if (tip == TipVertical) {
        return other->tip == TipVertical;
    }
    if (other->tip == TipVertical) {
        return false;
    }
    // Equal slopes, equal angles or angles half a turn apart all count, so segments running in
    // opposite directions are parallel too.
    if (panta == other->panta || unghi == other->unghi ||
        std::fmod(unghi + Pi, 2 * Pi) == other->unghi) {
        return true;
    }
    // Where the division would trap, the lines count as parallel.
    const double q = (other->ordonata - ordonata) / (panta - other->panta);
    return !std::isfinite(q);
}

// Crossing of the two support lines, not limited to the segments. Coinciding lines count as
// parallel and give false, and x and y are written only on true. For y = x and y = -x + 10, x is
// (10 - 0) / (1 + 1) = 5.
bool SSegment::IntersectieDrepteReale(const SSegment *other, double &x, double &y) const
{
    if (tip == TipVertical && other->tip == TipVertical) {
        return false;
    }
    if (tip == TipVertical) {
        x = p1->x;
        y = other->panta * x + other->ordonata;
        return true;
    }
    if (other->tip == TipVertical) {
        x = other->p1->x;
        y = panta * x + ordonata;
        return true;
    }
    if (SuntParalele(other)) {
        return false;
    }
    x = (other->ordonata - ordonata) / (panta - other->panta);
    y = panta * x + ordonata;
    return true;
}

bool SSegment::IntersectieDrepteIntregi(const SSegment *other, SPunct *out) const
{
    double x, y;
    if (!IntersectieDrepteReale(other, x, y)) {
        return false;
    }
    out->x = IntregSaturat(x);
    out->y = IntregSaturat(y);
    return true;
}

// Returns 3 when p1 is within 1 of the other line, 1 for a crossing further along, 0 for none.
// Only 1 writes out; with 3 the caller takes p1 itself.
int SSegment::IntersectieCuDreapta(SSegment *other, SPunct *out)
{
    if (other->EstePeDreapta(p1->x, p1->y)) {
        return 3;
    }
    double x, y;
    if (IntersectieDrepteReale(other, x, y) && EstePeSegment(x, y) && other->EstePeDreapta(x, y)) {
        out->x = RotunjitSaturat(x);
        out->y = RotunjitSaturat(y);
        return 1;
    }
    return 0;
}

int SSegment::IntersectieCuSemidreapta(SSegment *other, SPunct *out)
{
    if (maxX < other->minX || maxY < other->minY) {
        return 0;
    }
    // The cases where a start point lies on the other are told apart before the crossing is
    // computed: 5 for a common start, 4 when each start lies on the other, 2 for the ray's start
    // on this segment, 3 for p1 on the ray. None of them writes out.
    if (p1->EgalEgal(*other->p1)) {
        return 5;
    }
    if (EstePeSegment(other->p1->x, other->p1->y)) {
        return other->EstePeSemidreapta(p1->x, p1->y) ? 4 : 2;
    }
    if (other->EstePeSemidreapta(p1->x, p1->y)) {
        return 3;
    }
    double x, y;
    if (IntersectieDrepteReale(other, x, y) && EstePeSegment(x, y) &&
        other->EstePeSemidreapta(x, y)) {
        out->x = RotunjitSaturat(x);
        out->y = RotunjitSaturat(y);
        return 1;
    }
    return 0;
}

int SSegment::IntersectieSegmente(SSegment *other, SPunct *out)
{
    if (p1->x == other->p1->x) {
        out->x = p1->x;
        out->y = p1->y;
        return 3;
    }
    double x, y;
    // The membership differs between the two: this segment leaves out its p2, while the other
    // accepts both its ends.
    if (IntersectieDrepteReale(other, x, y) && EstePeSegment(x, y) &&
        other->EstePeSegmentInchis(x, y)) {
        out->x = RotunjitSaturat(x);
        out->y = RotunjitSaturat(y);
        return 1;
    }
    return 0;
}

// Codes: 0 none, 1 crossing, 2 the other's p1 on this segment, 3 this p1 on the other, 4 both, 5
// common p1. Only 1 fills out. A touch at a p2 is left to the segment that starts there.
int SSegment::Intersectie(SSegment *other, SPunct *out)
{
    if (maxX < other->minX || other->maxX < minX || maxY < other->minY || other->maxY < minY) {
        return 0;
    }
    if (p1->EgalEgal(*other->p1)) {
        return 5;
    }
    if (EstePeSegment(other->p1->x, other->p1->y)) {
        return other->EstePeSegment(p1->x, p1->y) ? 4 : 2;
    }
    if (other->EstePeSegment(p1->x, p1->y)) {
        return 3;
    }
    double x, y;
    if (IntersectieDrepteReale(other, x, y) && EstePeSegment(x, y) && other->EstePeSegment(x, y)) {
        out->x = RotunjitSaturat(x);
        out->y = RotunjitSaturat(y);
        return 1;
    }
    return 0;
}

bool SSegment::IntersectieSegmenteInchise(SSegment *other, SPunct *out)
{
    const SPunct *a = p1, *b = p2, *c = other->p1, *d = other->p2;
    // Equal non-zero signs mean both ends of the other segment are on one side of this line, so
    // they cannot meet. The signs are exact, unlike the slope-based tests above.
    const int o1 = Orientare(c, a, b);
    const int o2 = Orientare(d, a, b);
    if (o1 * o2 > 0) {
        return false;
    }
    // A segment reduced to a point has every turn sign 0 against its own ends: it is collinear
    // with the other only when it lies on the other's line.
    if (o1 == 0 && o2 == 0 && Orientare(a, c, d) == 0 && Orientare(b, c, d) == 0) {
        // The boxes are read again from the ends, so this test holds even if the points moved
        // after Init. Segments in line that overlap have at least one end inside the other's box,
        // and the first found is the answer.
        ComputeMinMax();
        other->ComputeMinMax();
        const SPunct *gasit = InCutie(this, c)    ? c
                              : InCutie(this, d)  ? d
                              : InCutie(other, a) ? a
                              : InCutie(other, b) ? b
                                                  : nullptr;
        if (gasit != nullptr) {
            out->x = gasit->x;
            out->y = gasit->y;
            return true;
        }
    }
    // The same side test with the roles exchanged; both are needed, since a segment can straddle
    // the other's line far from the other segment.
    const int o3 = Orientare(a, c, d);
    const int o4 = Orientare(b, c, d);
    if (o3 * o4 > 0) {
        return false;
    }
    double x, y;
    if (a->EgalEgal(*b) || c->EgalEgal(*d) || !IntersecteazaDrepteSuport(a, b, c, d, x, y)) {
        return false;
    }
    out->x = IntregSaturat(x);
    out->y = IntregSaturat(y);
    ComputeMinMax();
    other->ComputeMinMax();
    // From here on the turn signs have already settled that the segments meet; what remains is
    // whether the computed position can be used. It may stray by 1 outside each box.
    auto cuToleranta = [out](const SSegment *s) {
        return Dif(s->minX, 1) <= out->x && out->x <= Dif(s->maxX, -1) &&
               Dif(s->minY, 1) <= out->y && out->y <= Dif(s->maxY, -1);
    };
    if (cuToleranta(this) && cuToleranta(other)) {
        return true;
    }
    for (const SPunct *e : {a, b, c, d}) {
        if (Aproape10(e, out)) {
            out->x = e->x;
            out->y = e->y;
            return true;
        }
    }
    // Neither inside the boxes nor near an end, the position is replaced by the middle of this
    // segment: ends (0,0) and (10,20) give (5,10). The result stays true.
    out->x = IntregSaturat((static_cast<double>(a->x) + b->x) * 0.5);
    out->y = IntregSaturat((static_cast<double>(a->y) + b->y) * 0.5);
    return true;
}

bool SSegment::IntersectieDrepteSuport(SSegment *other, SPunct *out)
{
    // An end that lies exactly on the other line is the crossing itself and needs no division.
    // Lines that coincide are answered here as well, with a.
    const SPunct *a = p1, *b = p2, *c = other->p1, *d = other->p2;
    const SPunct *pe = Orientare(a, c, d) == 0   ? a
                       : Orientare(b, c, d) == 0 ? b
                       : Orientare(c, a, b) == 0 ? c
                       : Orientare(d, a, b) == 0 ? d
                                                 : nullptr;
    if (pe != nullptr) {
        out->x = pe->x;
        out->y = pe->y;
        return true;
    }
    double x, y;
    if (a->EgalEgal(*b) || c->EgalEgal(*d) || !IntersecteazaDrepteSuport(a, b, c, d, x, y)) {
        return false;
    }
    out->x = IntregSaturat(x);
    out->y = IntregSaturat(y);
    // Checks the computed position against the exact signs: for each ray of both segments, the
    // position must be behind the start exactly when the end-to-line values say the crossing is.
    bool laFel = true;
    for (bool dinP1 : {true, false}) {
        laFel = laFel && InAfaraSemidreptei(out, dinP1) == InAfaraSemidreptei(other, dinP1) &&
                other->InAfaraSemidreptei(out, dinP1) == other->InAfaraSemidreptei(this, dinP1);
    }
    if (laFel) {
        return true;
    }
    for (const SPunct *e : {a, b, c, d}) {
        if (Aproape10(e, out)) {
            out->x = e->x;
            out->y = e->y;
            return true;
        }
    }
    // Last resort when the position disagrees with the signs and no end is within 10: this
    // segment's p2 is reported, still with true.
    out->x = b->x;
    out->y = b->y;
    return true;
}

// Tells whether the crossing with the other's line falls behind the start of the ray from p1 (or
// from p2 when dinP1 is false), without computing the crossing.
bool SSegment::InAfaraSemidreptei(const SSegment *other, bool dinP1) const
{
    const SPunct *c = other->p1, *d = other->p2;
    const int s1 = Orientare(p1, c, d);
    const int s2 = Orientare(p2, c, d);
    if (s1 == 0 || s2 == 0 || s1 != s2) {
        return false;
    }
    const SPunct *start = dinP1 ? p1 : p2;
    const SPunct *capat = dinP1 ? p2 : p1;
    // With both ends on one side, the lines meet past the nearer end. For p1 (0,5), p2 (0,10) and
    // the x axis, the ray from p1 points away, so its answer is true and that from p2 is false.
    // Equal values mean parallel lines and give false.
    return Abs(ValoareDreapta(start, c, d)) < Abs(ValoareDreapta(capat, c, d));
}

// Takes a point assumed to be on the support line and compares one coordinate against the ray's
// direction.
bool SSegment::InAfaraSemidreptei(const SPunct *pt, bool dinP1) const
{
    const SPunct *s = dinP1 ? p1 : p2;
    const SPunct *e = dinP1 ? p2 : p1;
    if (s->EgalEgal(*e)) {
        return !(pt->x == s->x || pt->y == s->y);
    }
    auto inapoi = [](int32_t v, int32_t start, int32_t capat) {
        return capat > start ? v < start : v > start;
    };
    if (s->x == e->x) {
        return inapoi(pt->y, s->y, e->y);
    }
    if (s->y == e->y) {
        return inapoi(pt->x, s->x, e->x);
    }
    // On an oblique ray y decides, unless the point shares the start's y; then x does. From (0,0)
    // towards (10,10), (-3,-3) is behind because -3 < 0.
    if (pt->y != s->y) {
        return inapoi(pt->y, s->y, e->y);
    }
    return inapoi(pt->x, s->x, e->x);
}

// With y up, a positive d shifts to the right of the direction p1 to p2, a negative one to the
// left. The caller frees the result.
SSegment *SSegment::Paralela(double d) const
{
    SSegment *s = new SSegment(this);
    const double dx = D(p2->x, p1->x);
    const double dy = D(p2->y, p1->y);
    if (tip == TipVertical) {
        const double m = p1->y > p2->y ? -d : d;
        s->p1->x = IntregSaturat(p1->x + m);
        s->p2->x = IntregSaturat(p2->x + m);
    } else if (tip == TipOrizontal) {
        const double m = p1->x < p2->x ? -d : d;
        s->p1->y = IntregSaturat(p1->y + m);
        s->p2->y = IntregSaturat(p2->y + m);
    } else {
        const double l = std::sqrt(dx * dx + dy * dy);
        // m is the x part of the shift, and the y part follows from being perpendicular. For
        // (0,0)-(3000,4000) and d = 100, m is 100 * 4000 / 5000 = 80 and y changes by -3000 * 80 /
        // 4000 = -60, a shift of length 100.
        const double m = (p2->y < p1->y ? -1 : 1) * d * std::fabs(dy) / l;
        for (SPunct *p : {s->p1, s->p2}) {
            const double nx = p->x + m;
            p->y = IntregSaturat(p->y - dx * (nx - p->x) / dy);
            p->x = IntregSaturat(nx);
        }
    }
    // The copy was initialised before its points moved, so intercept and box must be derived
    // again.
    s->Init();
    return s;
}

SSegment *SSegment::DeplasataOrizontal(double a, double b) const
{
    // A shift along x would slide a horizontal segment along itself, so the answer is null and
    // callers must check for it. Descending segments move by -a, ascending ones by b.
    const int dir = Directie();
    if (dir == 2 || dir == 6) {
        return nullptr;
    }
    SSegment *s = new SSegment(this);
    const double m = (dir == 0 || dir == 1 || dir == 7) ? -a : b;
    s->p1->x = IntregSaturat(p1->x + m);
    s->p2->x = IntregSaturat(p2->x + m);
    s->Init();
    return s;
}

SSegment *SSegment::DeplasataVertical(double a, double b) const
{
    // Null for verticals and for segments of no length, which have code 0. Those running towards
    // larger x move by -a, the others by b.
    const int dir = Directie();
    if (dir == 0 || dir == 4) {
        return nullptr;
    }
    SSegment *s = new SSegment(this);
    const double m = (dir == 1 || dir == 2 || dir == 3) ? -a : b;
    s->p1->y = IntregSaturat(p1->y + m);
    s->p2->y = IntregSaturat(p2->y + m);
    s->Init();
    return s;
}

void SSegment::PunctPeBisectoare(const SSegment *urmator, int cx, int cy, SPunct *out,
                                 double r) const
{
    const double u = p2->Unghi(*p1);
    const double v = urmator->p1->Unghi(*urmator->p2);
    double e;
    // u >= v gives the mean of the two angles; the other two branches give the mean half a turn
    // away, differing by a full turn that fmod removes. For u = 1 and v = 3, e is about 5.14,
    // which is 2 + Pi.
    if (u >= v) {
        e = u - (u - v) * 0.5;
    } else if (2 * Pi - v > u) {
        e = v + (2 * Pi - v + u) * 0.5;
    } else {
        e = (u - (2 * Pi - v)) * 0.5;
    }
    e = std::fmod(e, 2 * Pi);
    if (e < 0) {
        e += 2 * Pi;
    }
    // Near the vertical the tangent grows without bound, so the point is put straight above or
    // below the centre, on the side given by the ends' x order.
    if (std::fabs(e - Pi / 2) < 0.001 || std::fabs(e - 3 * Pi / 2) < 0.001) {
        out->x = cx;
        out->y = IntregSaturat(p1->x < urmator->p2->x ? cy - r : cy + r);
        return;
    }
    const double m = std::tan(e);
    // r times the cosine of e, without sign; the half-plane of e picks the side. At Pi / 4 with r
    // = 10, both coordinates move by about 7.07.
    const double k = r / std::sqrt(m * m + 1);
    const double x = (e < Pi / 2 || e > 3 * Pi / 2) ? cx + k : cx - k;
    out->x = IntregSaturat(x);
    out->y = IntregSaturat(cy + m * (x - cx));
}

// The point at distance d from p1 towards p2, new and owned by the caller. d is not limited:
// beyond the length it passes p2, below 0 it falls before p1. On (0,0)-(30,40), d = 25 gives
// (15,20).
SPunct *SSegment::ObtinePunctPeSegment(const SSegment *s, double d)
{
    const double l = s->p1->Distanta(*s->p2);
    if (l == 0) {
        return new SPunct(*s->p1);
    }
    const double t = d / l;
    return new SPunct(IntregSaturat(s->p1->x + D(s->p2->x, s->p1->x) * t),
                      IntregSaturat(s->p1->y + D(s->p2->y, s->p1->y) * t));
}

int SSegment::Colt(const SSegment *urmator, int cx, int cy, SPunct *a, SPunct *b, SPunct *c,
                   double r) const
{
    // The three points follow the outline: the end of this segment, the one on the bisector, the
    // start of the next.
    a->PreiaDin(*p2);
    PunctPeBisectoare(urmator, cx, cy, b, r);
    c->PreiaDin(*urmator->p1);
    return 3;
}

// Reads the stored angles of both segments, so Init must have run on each after their last change.
void SSegment::CalculeazaUnghiuriVizibilitate(const SSegment *anterior)
{
    const double t = p1->UnghiInVarf(*anterior->p1, *p2);
    unghiDeLa = t >= Pi ? unghi : anterior->unghi;
    // The opposite direction, brought back by a full turn when needed: 4 gives about 0.86.
    // deLaMaiMic is then false if the range starts at 4, which shows that it passes through the
    // zero angle.
    unghiPanaLa = unghi < Pi ? unghi + Pi : unghi - Pi;
    deLaMaiMic = unghiDeLa < unghiPanaLa;
}

// Positive for a left turn with y up, negative for a right turn, 0 for points in line: (0,0),
// (10,0), (10,10) gives 100 before the sign is taken.
int OrientareIntreaga(int x1, int y1, int x2, int y2, int x3, int y3)
{
    return exact::Semn(Produs(Dif(x1, x2), Dif(y2, y3)) - Produs(Dif(x2, x3), Dif(y1, y2)));
}

bool SegmenteSeIntersecteaza(const SPunct *p1, const SPunct *p2, const SPunct *p3, const SPunct *p4)
{
    // The box test is not just a shortcut: (0,0)-(10,0) and (20,0)-(30,0) have every turn sign 0
    // and would pass both tests below.
    if (std::max(p1->x, p2->x) < std::min(p3->x, p4->x) ||
        std::max(p3->x, p4->x) < std::min(p1->x, p2->x) ||
        std::max(p1->y, p2->y) < std::min(p3->y, p4->y) ||
        std::max(p3->y, p4->y) < std::min(p1->y, p2->y)) {
        return false;
    }
    // A zero sign passes, so touching at an end or overlapping in line counts as intersecting.
    if (OrientareIntreaga(p1->x, p1->y, p2->x, p2->y, p3->x, p3->y) *
            OrientareIntreaga(p1->x, p1->y, p2->x, p2->y, p4->x, p4->y) >=
        1) {
        return false;
    }
    return OrientareIntreaga(p3->x, p3->y, p4->x, p4->y, p1->x, p1->y) *
               OrientareIntreaga(p3->x, p3->y, p4->x, p4->y, p2->x, p2->y) <=
           0;
}
