/*
 * Does plane arithmetic on points and vectors, keeps axis-parallel boxes whose top is the greater
 * y, and finds where segments meet, within tolerances. Sums of coordinate products give turns,
 * angles, projections and collinearity; cross() and the angles built on the same product are
 * positive for a clockwise turn. Both segmentOverlap() and segmentIntersectionBoxed() go through
 * segmentIntersection(), which passes collinear pairs on to collinearRelation(), where greater()
 * puts the ends in order. A box flagged empty takes over the first non-empty box united with it.
 * The functions keep no state between calls, so results depend on the arguments and the constants
 * alone.
 */
#include "Point2D.h"

#include <algorithm>
#include <cmath>

namespace QRV {

const t_Point2D t_Point2D::origin(0.0, 0.0);

t_Point2D &t_Point2D::operator+=(const t_Point2D &p)
{
    x += p.x;
    y += p.y;
    return *this;
}

t_Point2D &t_Point2D::operator-=(const t_Point2D &p)
{
    x -= p.x;
    y -= p.y;
    return *this;
}

t_Point2D &t_Point2D::operator*=(double f)
{
    x *= f;
    y *= f;
    return *this;
}

t_Point2D &t_Point2D::operator/=(double f)
{
    x /= f;
    y /= f;
    return *this;
}

// Equality is tolerant and therefore not transitive: a may equal b and b equal c while a differs
// from c.
bool t_Point2D::operator==(const t_Point2D &p) const
{
    return isNear(*this, p, kPointTolerance);
}

bool isNear(const t_Point2D &a, const t_Point2D &b, double tol)
{
    return isNear(a, b.x, b.y, tol);
}

bool isNear(const t_Point2D &a, double bx, double by, double tol)
{
    // The test is per axis, so the accepted region is a square, and two points may be up to about
    // 1.41 times tol apart. The comparison is strict: a difference of exactly tol is not near, and
    // a tol of 0 accepts nothing.
    return tol > std::fabs(a.x - bx) && tol > std::fabs(a.y - by);
}

bool isNear(const t_Point2D *a, const t_Point2D *b, double tol)
{
    // A missing point is near nothing, not even another missing point.
    if (a == nullptr || b == nullptr)
        return false;
    return isNear(*a, *b, tol);
}

// Orders by x, then by y where the x values agree within the tolerance. Points near each other on
// both axes are not greater either way round, which collinearRelation() relies on to sort the ends
// of vertical segments too.
bool greater(const t_Point2D &a, const t_Point2D &b)
{
    if (std::fabs(a.x - b.x) < kPointTolerance)
        return std::fabs(a.y - b.y) >= kPointTolerance && a.y > b.y;
    return a.x > b.x;
}

bool sameX(const t_Point2D &a, const t_Point2D &b)
{
    return std::fabs(a.x - b.x) < kPointTolerance;
}

bool sameY(const t_Point2D &a, const t_Point2D &b)
{
    return std::fabs(a.y - b.y) < kPointTolerance;
}

double dot(const t_Point2D &a, const t_Point2D &b)
{
    return a.x * b.x + a.y * b.y;
}

// The sign is the reverse of the usual x-first product: a = (1, 0) and b = (0, 1), a
// counterclockwise turn, give -1.
double cross(const t_Point2D &a, const t_Point2D &b)
{
    return a.y * b.x - a.x * b.y;
}

double squaredDistance(const t_Point2D &a, const t_Point2D &b)
{
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    return dx * dx + dy * dy;
}

double length(const t_Point2D &a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}

double distance(const t_Point2D &a, const t_Point2D &b)
{
    return std::sqrt(squaredDistance(a, b));
}

t_Point2D unitVector(const t_Point2D &a)
{
    // A vector too short to have a usable direction gives (0, 1), so the result has length 1 here
    // as well and nothing is divided by zero.
    if (isNear(a, t_Point2D::origin, kPointTolerance))
        return t_Point2D(0.0, 1.0);
    return a * (1.0 / length(a));
}

// Turns the vector a quarter clockwise: (1, 0) gives (0, -1). A vector near zero gives (0, 1)
// through unitVector().
t_Point2D normalVector(const t_Point2D &a)
{
    return unitVector(t_Point2D(a.y, -a.x));
}

double angleBetween(t_Point2D a, t_Point2D b)
{
    double la = length(a);
    double lb = length(b);
    // Besides having no direction, a vector of length 0 would keep the scaling loops below running
    // forever.
    if (la == 0.0 || lb == 0.0)
        return 0.0;
    // Tiny vectors are scaled up first so that the quotient below keeps its precision.
    while (la < kPointTolerance) {
        a *= 100000.0;
        la = length(a);
    }
    while (lb < kPointTolerance) {
        b *= 100000.0;
        lb = length(b);
    }
    // Rounding can push the quotient slightly past 1 for parallel vectors, where acos() would
    // return NaN.
    const double q = std::clamp(dot(a, b) / (la * lb), -1.0, 1.0);
    return std::acos(q);
}

double signedAngle(const t_Point2D &a, const t_Point2D &b)
{
    const double angle = angleBetween(a, b);
    const double turn = a.y * b.x - a.x * b.y;
    // Parallel vectors have no turning side, and sign() gives -1 for 0, so without this exit
    // opposite vectors would yield minus pi instead of pi.
    if (turn == 0.0)
        return angle;
    return angle * sign(turn);
}

double turnAngle(const t_Point2D &a, const t_Point2D &b)
{
    // The same product as in cross(), so a clockwise turn from a to b is positive. Neither vector
    // needs unit length, as atan2() depends only on the ratio and the signs.
    const double sine = b.x * a.y - a.x * b.y;
    const double cosine = dot(a, b);
    if (sine == 0.0 && cosine == 0.0)
        return 0.0;
    return std::atan2(sine, cosine);
}

int sign(double v)
{
    return v > 0.0 ? 1 : -1;
}

void rotate(t_Point2D &p, double sinA, double cosA)
{
    const double x = p.x * cosA - p.y * sinA;
    const double y = p.x * sinA + p.y * cosA;
    // Both new coordinates are computed before either is stored, since each needs the old x and y.
    p.x = x;
    p.y = y;
}

void rotateAbout(t_Point2D &p, double sinA, double cosA, const t_Point2D &c)
{
    // This is the rotation of p - c with c added back, multiplied out, so c itself stays where it
    // is.
    const double x = p.x * cosA - p.y * sinA + (1.0 - cosA) * c.x + sinA * c.y;
    const double y = p.x * sinA + p.y * cosA + (1.0 - cosA) * c.y - sinA * c.x;
    p.x = x;
    p.y = y;
}

static t_Point2D projectWithin(const t_Point2D &a, const t_Point2D &b, const t_Point2D &p,
                               double tol)
{
    // Without a direction there is no line to project on; the result is then the origin, not a
    // point near a or b.
    if (isNear(a, b, tol))
        return t_Point2D(0.0, 0.0);
    const t_Point2D d = a - b;
    // The fraction along the line from b towards a is not clamped, so the foot may lie beyond
    // either end. With a = (4, 0), b = (0, 0) and p = (3, 5) it is 12 / 16 = 0.75, giving (3, 0).
    const double t = dot(d, p - b) / dot(d, d);
    return b + d * t;
}

t_Point2D project(const t_Point2D &a, const t_Point2D &b, const t_Point2D &p)
{
    return projectWithin(a, b, p, kPointTolerance);
}

t_Point2D projectCoarse(const t_Point2D &a, const t_Point2D &b, const t_Point2D &p)
{
    return projectWithin(a, b, p, kCoarseProjectionTolerance);
}

void reflect(const t_Point2D &a, const t_Point2D &b, t_Point2D &p)
{
    // project() would return the origin here and p would be mirrored through it; p is left
    // unchanged instead.
    if (isNear(a, b, kPointTolerance))
        return;
    p = project(b, a, p) * 2.0 - p;
}

// Writes c as a sum of multiples of a and b. The x of the result is the factor of b and the y the
// factor of a: a = (1, 0), b = (0, 1), c = (2, 3) give (3, 2). Throws when the determinant is
// below the tolerance, which happens for parallel vectors and also for very short ones.
t_Point2D solve2x2(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c)
{
    const double det = a.y * b.x - b.y * a.x;
    if (std::fabs(det) < kPointTolerance)
        throw ExcPoint2D();
    const double s = (a.y * c.x - c.y * a.x) / det;
    const double t = (c.y * b.x - b.y * c.x) / det;
    return t_Point2D(s, t);
}

t_Weights3 barycentric(const t_Point2D &p, const t_Point2D &a, const t_Point2D &q,
                       const t_Point2D &b)
{
    const t_Point2D st = solve2x2(a - p, b - p, q - p);
    t_Weights3 w;
    // The weights sum to 1. Following the order of solve2x2(), w1 belongs to b and w2 to a, while
    // w0 belongs to p.
    w.w0 = 1.0 - (st.x + st.y);
    w.w1 = st.x;
    w.w2 = st.y;
    return w;
}

bool isCollinear(const t_Point2D &o, const t_Point2D &a, const t_Point2D &b, double tol)
{
    // The product is twice the area of the triangle, so the distance from the line that tol allows
    // shrinks as the points move apart.
    return std::fabs(cross(a - o, b - o)) < tol;
}

// Works on the endless lines through a-b and c-d, so the point may lie outside both segments. The
// lines must not be parallel, as the denominator is then 0.
t_Point2D lineIntersection(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                           const t_Point2D &d)
{
    const t_Point2D u = b - a;
    const t_Point2D w = c - d;
    const double s = ((c.y - b.y) * u.x - (c.x - b.x) * u.y) / (u.y * w.x - u.x * w.y);
    return c + w * s;
}

bool isZero5(double v)
{
    return std::fabs(v) <= kZeroTolerance;
}

bool isZero6(double v)
{
    return std::fabs(v) <= kUnionTolerance;
}

bool isZero10(double v)
{
    return std::fabs(v) <= kIntersectionTolerance;
}

bool isNearValue(double a, double b, double tol)
{
    return std::fabs(a - b) <= tol;
}

// The result refers to one of the arguments, so a reference to it must not be kept when a
// temporary was passed.
const double &minOf(const double &a, const double &b)
{
    return a < b ? a : b;
}

const double &maxOf(const double &a, const double &b)
{
    return a > b ? a : b;
}

const int &maxOf(const int &a, const int &b)
{
    return a > b ? a : b;
}

// ---- boxes ----

t_Box2D::t_Box2D(double l, double t, double r, double b)
    : left(l), top(t), right(r), bottom(b), empty(false)
{
}

t_Box2D::t_Box2D(const t_Point2D &p) : left(p.x), top(p.y), right(p.x), bottom(p.y), empty(false)
{
}

t_Box2D::t_Box2D(const t_Point2D &a, const t_Point2D &b)
    : left(std::min(a.x, b.x)), top(std::max(a.y, b.y)), right(std::max(a.x, b.x)),
      bottom(std::min(a.y, b.y)), empty(false)
{
}

t_Box2D t_Box2D::around(const t_Point2D &p)
{
    return t_Box2D(p.x - 1.3, p.y + 1.3, p.x + 1.3, p.y - 1.3);
}

t_Box2D t_Box2D::combinable(const t_Box2D &source)
{
    // A box that is not empty passes unchanged; an empty one gets the same edges of -1 whatever it
    // held, and stays flagged empty.
    if (!source.empty)
        return source;
    t_Box2D box(-1.0, -1.0, -1.0, -1.0);
    box.empty = true;
    return box;
}

double t_Box2D::width() const
{
    return std::max(right - left, 0.0);
}

double t_Box2D::height() const
{
    return std::max(top - bottom, 0.0);
}

void t_Box2D::extend(const t_Point2D &p)
{
    unite(t_Box2D(p));
}

void t_Box2D::unite(const t_Box2D &other)
{
    if (other.empty) {
        if (empty)
            *this = combinable(*this);
        return;
    }
    // The edges of an empty box are placeholders and must not enter the minima and maxima below,
    // so the other box replaces them whole.
    if (empty) {
        *this = other;
        return;
    }
    left = std::min(left, other.left);
    right = std::max(right, other.right);
    bottom = std::min(bottom, other.bottom);
    top = std::max(top, other.top);
}

t_Box2D t_Box2D::united(const t_Box2D &other) const
{
    t_Box2D box = combinable(*this);
    box.unite(other);
    return box;
}

void t_Box2D::inflate(double dx, double dy)
{
    if (empty)
        return;
    left -= dx;
    top += dy;
    right += dx;
    bottom -= dy;
}

t_Box2D t_Box2D::inflated(double dx, double dy) const
{
    t_Box2D box = *this;
    box.left -= dx;
    box.top += dy;
    box.right += dx;
    box.bottom -= dy;
    return box;
}

void t_Box2D::scaleAboutCentre(double f)
{
    // Both shifts are taken before any edge moves, because width() and height() read the edges. A
    // width of 10 with f = 1.5 moves each side by 2.5, giving 15.
    const double dx = (f - 1.0) * width() / 2.0;
    const double dy = (f - 1.0) * height() / 2.0;
    left -= dx;
    right += dx;
    top += dy;
    bottom -= dy;
}

void t_Box2D::mirrorThrough(const t_Point2D &c)
{
    // Each edge comes from the opposite one, which keeps left below right: edges 1 and 3 mirrored
    // through x = 5 become 7 and 9.
    const double l = 2.0 * c.x - right;
    const double r = 2.0 * c.x - left;
    const double t = 2.0 * c.y - bottom;
    const double b = 2.0 * c.y - top;
    left = l;
    right = r;
    top = t;
    bottom = b;
}

void t_Box2D::turnQuarterAbout(const t_Point2D &c)
{
    // A counterclockwise quarter turn: new x values come from old y values and the reverse. About
    // the origin, left 1, right 3, bottom 0, top 1 become left -1, right 0, bottom 1, top 3.
    const double r = (c.x + c.y) - bottom;
    const double b = (c.y - c.x) + left;
    const double l = (c.x + c.y) - top;
    const double t = (c.y - c.x) + right;
    left = l;
    right = r;
    top = t;
    bottom = b;
}

t_Point2D t_Box2D::clamp(const t_Point2D &p) const
{
    return t_Point2D(std::max(left, std::min(right, p.x)), std::max(bottom, std::min(top, p.y)));
}

// Returns the edge value with its sign: -8 wins over 5 and comes back as -8. On equal magnitudes
// the earlier edge stays.
double t_Box2D::largestMagnitude() const
{
    double best = left;
    for (double v : {right, top, bottom}) {
        if (std::fabs(v) > std::fabs(best))
            best = v;
    }
    return best;
}

bool t_Box2D::isZero() const
{
    return isZero5(left) && isZero5(top) && isZero5(right) && isZero5(bottom);
}

bool t_Box2D::equals(const t_Box2D &other) const
{
    // Two empty boxes are equal whatever their edges hold, and an empty box never equals one that
    // is not.
    if (empty || other.empty)
        return empty && other.empty;
    return std::fabs(left - other.left) < kPointTolerance &&
           std::fabs(top - other.top) < kPointTolerance &&
           std::fabs(right - other.right) < kPointTolerance &&
           std::fabs(bottom - other.bottom) < kPointTolerance;
}

bool t_Box2D::intersects(const t_Box2D &b) const
{
    // Boxes that share just an edge or a corner count as intersecting.
    return !(left > b.right || right < b.left || bottom > b.top || top < b.bottom);
}

bool t_Box2D::contains(const t_Box2D &b) const
{
    return b.left >= left && right >= b.right && b.bottom >= bottom && top >= b.top;
}

bool t_Box2D::contains(const t_Point2D &p) const
{
    if (empty)
        return false;
    return left <= p.x && p.x <= right && bottom <= p.y && p.y <= top;
}

// Not symmetric: a box strictly around b gives true, but one strictly inside b gives false.
// Otherwise the interiors must overlap, and touching edges are not enough.
bool t_Box2D::overlapsInside(const t_Box2D &b) const
{
    if (left < b.left && right > b.right && bottom < b.bottom && top > b.top)
        return true;
    if (b.left < left && b.right > right && b.bottom < bottom && b.top > top)
        return false;
    return top > b.bottom && left < b.right && right > b.left && bottom < b.top;
}

// ---- segments ----

t_Point2D parameterOf(const t_Segment2D &segment, const t_Point2D &p)
{
    // Each component is the fraction along its own axis. A horizontal or vertical segment has no
    // extent on one axis, so only the other component is usable there.
    return t_Point2D((p.x - segment.start.x) / (segment.end.x - segment.start.x),
                     (p.y - segment.start.y) / (segment.end.y - segment.start.y));
}

bool isBetween(const t_Point2D &p, const t_Point2D &a, const t_Point2D &b)
{
    if (isNear(p, b, kUnionTolerance) || isNear(p, a, kUnionTolerance))
        return false;
    // A point off the segment makes the detour through it longer than the segment itself. The
    // excess grows slowly near the line: 0.001 beside the middle of a segment of length 10 adds
    // only about 0.0000002.
    return std::fabs((distance(b, a) - distance(b, p)) - distance(p, a)) <= kUnionTolerance;
}

bool isOnLine6(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c)
{
    return std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) <= kUnionTolerance;
}

// Collinear segments: they meet at a shared end, overlap, or are apart.
static int collinearRelation(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                             const t_Point2D &d, t_Point2D *point, double *s, double *u,
                             bool plainMode)
{
    const bool aIsLower = !greater(a, b);
    const t_Point2D &m = aIsLower ? a : b;
    const t_Point2D &M = aIsLower ? b : a;
    const bool cIsLower = !greater(c, d);
    const t_Point2D &n = cIsLower ? c : d;
    const t_Point2D &N = cIsLower ? d : c;

    // The upper end of c-d meets the lower end of a-b. The parameters are set to exactly 0 or 1,
    // depending on which way each segment runs.
    if (isNear(N, m, kPointTolerance)) {
        *point = m;
        if (!plainMode) {
            *s = aIsLower ? 0.0 : 1.0;
            *u = cIsLower ? 1.0 : 0.0;
        }
        return SegmentsCross;
    }
    if (isNear(n, M, kPointTolerance)) {
        *point = n;
        if (!plainMode) {
            *s = aIsLower ? 1.0 : 0.0;
            *u = cIsLower ? 0.0 : 1.0;
        }
        return SegmentsCross;
    }
    // The order test is tolerant while the box test compares exactly; both must hold for an
    // overlap. No point or parameters are written in this case.
    if (!greater(m, N) && !greater(n, M))
        return t_Box2D(a, b).intersects(t_Box2D(c, d)) ? SegmentsOverlap : SegmentsApart;
    return SegmentsApart;
}

// v lies between 0 and t inclusive, on the side of t's sign.
static bool withinSpan(double v, double t)
{
    // The same as asking whether v / t lies from 0 to 1, without dividing.
    return t > 0.0 ? (v >= 0.0 && v <= t) : (v <= 0.0 && v >= t);
}

int segmentIntersection(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                        const t_Point2D &d, t_Point2D *point, double *s, double *u,
                        bool plainMode)
{
    if (point == nullptr)
        return SegmentsApart;
    if (!plainMode && (s == nullptr || u == nullptr))
        return SegmentsApart;

    const t_Point2D h = b - a;
    const t_Point2D g = d - c;
    const t_Point2D f = a - d;
    const double t = g.x * h.y - g.y * h.x;

    if (std::fabs(t) <= kIntersectionTolerance) {
        // The directions are parallel; this tests whether d also lies on the line through a and b.
        if (std::fabs(h.y * f.x - h.x * f.y) <= kIntersectionTolerance)
            return collinearRelation(a, b, c, d, point, s, u, plainMode);
        return plainMode ? SegmentsApart : SegmentsParallel;
    }

    const double o = g.y * f.x - g.x * f.y;
    // Since f starts at d, r / t measures from d back towards c, which is why u is 1 minus that
    // quotient.
    const double r = h.x * f.y - h.y * f.x;
    if (plainMode) {
        if (!withinSpan(o, t) || !withinSpan(r, t))
            return SegmentsApart;
        *point = a + h * (o / t);
        return SegmentsCross;
    }

    *s = o / t;
    *u = 1.0 - r / t;
    *point = a + h * *s;
    const double lo = -kIntersectionTolerance;
    const double hi = 1.0 + kIntersectionTolerance;
    // The parameters and the point are already written here, so on SegmentsApart they describe the
    // crossing of the extended lines. Plain mode leaves the point untouched instead.
    if (*s < lo || *s > hi || *u < lo || *u > hi)
        return SegmentsApart;
    return SegmentsCross;
}

// The segments are a-b and c-d although the parameters come in the order a, c, b, d. Only an
// overlap sets q, s2 and u2; a single crossing sets just p, s1 and u1.
int segmentOverlap(t_Point2D &p, const t_Point2D &a, const t_Point2D &c, const t_Point2D &b,
                   const t_Point2D &d, t_Point2D &q, double &s1, double &s2, double &u1,
                   double &u2)
{
    t_Point2D point;
    double s = 0.0;
    double u = 0.0;
    const int relation = segmentIntersection(a, b, c, d, &point, &s, &u, false);
    if (relation == SegmentsParallel)
        return SegmentsApart;
    if (relation == SegmentsCross) {
        // The one common point comes back as the first end, so that callers treat a crossing
        // and the start of an overlap alike.
        p = point;
        s1 = s;
        u1 = u;
    }
    if (relation != SegmentsOverlap)
        return relation;

    const t_Point2D f = b - a;
    const t_Point2D g = d - c;
    const double k = dot(f, f);
    const double l = dot(g, g);

    const double h = dot(f, c - a);
    // Clips c to a-b by its projection: before a gives a, past b gives b. For a = (0, 0), b = (10,
    // 0), c = (4, 0), d = (15, 0), p is c with s1 = 0.4 and q below is b with s2 = 1. When c-d
    // runs against a-b, s1 is the larger of the two.
    p = h < 0.0 ? a : (h <= k ? c : b);
    s1 = dot(p - a, f) / k;
    u1 = dot(p - c, g) / l;

    const double h2 = dot(f, d - a);
    q = h2 < 0.0 ? a : (h2 <= k ? d : b);
    s2 = dot(q - a, f) / k;
    u2 = dot(q - c, g) / l;
    return SegmentsOverlap;
}

int segmentIntersectionBoxed(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                             const t_Point2D &d, t_Point2D *point)
{
    if (point == nullptr)
        return SegmentsApart;
    // Segments with disjoint extents are dismissed before any products are formed. The comparison
    // is exact, so collinear segments whose ends are a hair apart are refused here although
    // segmentIntersection() would join them.
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x))
        return SegmentsApart;
    if (std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return SegmentsApart;
    return segmentIntersection(a, b, c, d, point, nullptr, nullptr, true);
}

} // namespace QRV
