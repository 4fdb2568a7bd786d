#ifndef QRV_POINT2D_H
#define QRV_POINT2D_H

// Plane geometry in doubles for the auto-marker program's outline tools. Values carry no unit
// of their own; the program feeds them engine units (document lengths times 10000), which is
// what the fixed tolerances below are sized for.

namespace QRV {

// Point equality and ordering, box equality, degenerate vectors, singular 2 x 2 systems.
constexpr double kPointTolerance = 1e-12;
// Parameter and parallelism tests of the segment intersection.
constexpr double kIntersectionTolerance = 1e-10;
// Near-zero tests of single values and of boxes.
constexpr double kZeroTolerance = 1e-5;
// Collinearity and on-segment tests of the outline union.
constexpr double kUnionTolerance = 6e-5;
// The coarse projection.
constexpr double kCoarseProjectionTolerance = 1e-7;

// Thrown by value, always holding 0, when a 2 x 2 system has no unique solution.
struct ExcPoint2D {
    int code = 0;
};

class t_Point2D
{
public:
    t_Point2D() = default;
    t_Point2D(double px, double py) : x(px), y(py) {}
    t_Point2D(const t_Point2D &other) = default;
    t_Point2D &operator=(const t_Point2D &other) = default;
    virtual ~t_Point2D() = default;

    t_Point2D operator+(const t_Point2D &p) const { return t_Point2D(x + p.x, y + p.y); }
    t_Point2D operator-(const t_Point2D &p) const { return t_Point2D(x - p.x, y - p.y); }
    t_Point2D operator*(double f) const { return t_Point2D(x * f, y * f); }
    t_Point2D operator/(double f) const { return t_Point2D(x / f, y / f); }
    t_Point2D operator-() const { return t_Point2D(-x, -y); }
    t_Point2D &operator+=(const t_Point2D &p);
    t_Point2D &operator-=(const t_Point2D &p);
    t_Point2D &operator*=(double f);
    t_Point2D &operator/=(double f);

    // Tolerant equality (kPointTolerance in each component).
    bool operator==(const t_Point2D &p) const;
    bool operator!=(const t_Point2D &p) const { return !(*this == p); }
    bool exactlyEquals(const t_Point2D &p) const { return x == p.x && y == p.y; }

    // The origin against which unitVector() tests for a degenerate vector.
    static const t_Point2D origin;

    double x = 0.0;
    double y = 0.0;
};

struct t_Weights3 {
    double w0 = 0.0;
    double w1 = 0.0;
    double w2 = 0.0;
};

struct t_IndexPair {
    int first = 0;
    int second = 0;
    bool operator==(const t_IndexPair &o) const { return first == o.first && second == o.second; }
    bool operator!=(const t_IndexPair &o) const { return !(*this == o); }
};

// Both components strictly closer than tol.
bool isNear(const t_Point2D &a, const t_Point2D &b, double tol);
bool isNear(const t_Point2D &a, double bx, double by, double tol);
// False when either point is missing.
bool isNear(const t_Point2D *a, const t_Point2D *b, double tol);
// Ordering by x, then y, with kPointTolerance deciding equal x.
bool greater(const t_Point2D &a, const t_Point2D &b);
bool sameX(const t_Point2D &a, const t_Point2D &b);
bool sameY(const t_Point2D &a, const t_Point2D &b);

double dot(const t_Point2D &a, const t_Point2D &b);
// Positive when b turns clockwise from a.
double cross(const t_Point2D &a, const t_Point2D &b);
double length(const t_Point2D &a);
double distance(const t_Point2D &a, const t_Point2D &b);
double squaredDistance(const t_Point2D &a, const t_Point2D &b);
// (0, 1) for a vector at the origin.
t_Point2D unitVector(const t_Point2D &a);
t_Point2D normalVector(const t_Point2D &a);
double angleBetween(t_Point2D a, t_Point2D b);
double signedAngle(const t_Point2D &a, const t_Point2D &b);
double turnAngle(const t_Point2D &a, const t_Point2D &b);
int sign(double v);
void rotate(t_Point2D &p, double sinA, double cosA);
void rotateAbout(t_Point2D &p, double sinA, double cosA, const t_Point2D &c);
// Foot of p on the line through a and b; (0, 0) when a and b coincide.
t_Point2D project(const t_Point2D &a, const t_Point2D &b, const t_Point2D &p);
t_Point2D projectCoarse(const t_Point2D &a, const t_Point2D &b, const t_Point2D &p);
// Mirrors p about the line through a and b; leaves p alone when a and b coincide.
void reflect(const t_Point2D &a, const t_Point2D &b, t_Point2D &p);
// (s, t) with t * a + s * b = c; throws ExcPoint2D when a and b are parallel.
t_Point2D solve2x2(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c);
// The weights of p, b and a that give q; throws ExcPoint2D for a degenerate triangle.
t_Weights3 barycentric(const t_Point2D &p, const t_Point2D &a, const t_Point2D &q,
                       const t_Point2D &b);
bool isCollinear(const t_Point2D &o, const t_Point2D &a, const t_Point2D &b, double tol);
// Crossing of the lines a-b and c-d; callers make sure they are not parallel.
t_Point2D lineIntersection(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                           const t_Point2D &d);

bool isZero5(double v);
bool isZero6(double v);
bool isZero10(double v);
bool isNearValue(double a, double b, double tol);
// On a tie these return the second argument.
const double &minOf(const double &a, const double &b);
const double &maxOf(const double &a, const double &b);
const int &maxOf(const int &a, const int &b);

class t_Box2D
{
public:
    // Empty, all values 0.
    t_Box2D() = default;
    t_Box2D(double left, double top, double right, double bottom);
    explicit t_Box2D(const t_Point2D &p);
    t_Box2D(const t_Point2D &a, const t_Point2D &b);
    t_Box2D(const t_Box2D &other) = default;
    t_Box2D &operator=(const t_Box2D &other) = default;

    // A small box (1.3 each way) around p.
    static t_Box2D around(const t_Point2D &p);
    // The copy the combining operations start from: an empty source gives an empty box
    // holding -1 in all four values.
    static t_Box2D combinable(const t_Box2D &source);

    double width() const;
    double height() const;
    bool isEmpty() const { return empty; }

    void extend(const t_Point2D &p);
    void unite(const t_Box2D &other);
    t_Box2D united(const t_Box2D &other) const;
    void inflate(double dx, double dy);
    // Inflates a copy even when this box is empty; the copy keeps the empty flag.
    t_Box2D inflated(double dx, double dy) const;
    void scaleAboutCentre(double f);
    void mirrorThrough(const t_Point2D &c);
    void turnQuarterAbout(const t_Point2D &c);
    t_Point2D clamp(const t_Point2D &p) const;
    double largestMagnitude() const;
    bool isZero() const;
    bool equals(const t_Box2D &other) const;
    // Touching boxes intersect.
    bool intersects(const t_Box2D &other) const;
    bool contains(const t_Box2D &other) const;
    bool contains(const t_Point2D &p) const;
    bool overlapsInside(const t_Box2D &other) const;

    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    bool empty = true;
};

struct t_Segment2D {
    t_Point2D start;
    t_Point2D end;
};

// Results of segmentIntersection.
enum SegmentRelation {
    SegmentsApart = 0,
    SegmentsCross = 1,     // one common point
    SegmentsOverlap = 2,   // collinear with a shared stretch
    SegmentsParallel = 3,  // parallel and apart; parameter mode only
};

// Per-axis parameter of p along the segment; not guarded against an axis-parallel segment.
t_Point2D parameterOf(const t_Segment2D &segment, const t_Point2D &p);
// p lies on the segment a-b, short of both ends (kUnionTolerance).
bool isBetween(const t_Point2D &p, const t_Point2D &a, const t_Point2D &b);
bool isOnLine6(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c);
// Intersects a-b with c-d. Parameter mode (plainMode false) also gives s along a-b and u along
// c-d, and accepts crossings up to kIntersectionTolerance beyond an end; both s and u must be
// given then. A missing point gives SegmentsApart.
int segmentIntersection(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                        const t_Point2D &d, t_Point2D *point, double *s, double *u,
                        bool plainMode);
// Like the parameter mode, but an overlap comes back as its two ends p and q with their
// parameters, and one common point as p with s1 and u1; a parallel pair counts as apart.
int segmentOverlap(t_Point2D &p, const t_Point2D &a, const t_Point2D &c, const t_Point2D &b,
                   const t_Point2D &d, t_Point2D &q, double &s1, double &s2, double &u1,
                   double &u2);
// The plain mode behind a quick test of the two segments' ranges.
int segmentIntersectionBoxed(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c,
                             const t_Point2D &d, t_Point2D *point);

} // namespace QRV

#endif
