#include "OutlineUnion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <QtCore/QDebug>

namespace QRV {

namespace {

// Points closer than this are one point of a union's outline.
constexpr double kThinTolerance = 0.0001;
// Angles and distances of the walk that count as equal.
constexpr double kWalkTolerance = 1e-8;
// Vertices of the two outlines closer than this are put on one point before the walk.
constexpr double kSnapTolerance = kThinTolerance;
// What a double's rounding adds to the check of the walk's outline, per unit of the largest
// coordinate.
constexpr double kScaleTolerance = 1e-12;

bool isWhole(double v)
{
    return std::round(v) == v;
}

// The turn from direction d to direction v; negative turns right.
double turnFrom(const t_Point2D &d, const t_Point2D &v)
{
    return turnAngle(v, d);
}

struct UnionWalk {
    const Outline &a;
    const Outline &b;
    int nA;
    int nB;
    int startA;
    int startB;
    IntersectionList &records;

    double posA = -1.0;
    double posB = -1.0;
    t_Pt_Intersection_Polyg *current = nullptr;
    int mode = 1;
    bool done = false;
    t_Pt_Intersection_Polyg previous;

    bool isStart(const t_Pt_Intersection_Polyg &r) const
    {
        return (startA >= 0 && r.posA == startA) || (startB >= 0 && r.posB == startB);
    }
    bool nearStart(double pA, double pB) const
    {
        return (startA >= 0 && std::fabs(pA - startA) <= kWalkTolerance) ||
               (startB >= 0 && std::fabs(pB - startB) <= kWalkTolerance);
    }
};

// One step along outline A (onA) or B from the vertex at the walk's position.
t_Pt_Intersection_Polyg stepAlongOutline(UnionWalk &w, bool onA)
{
    const Outline &outline = onA ? w.a : w.b;
    const int n = onA ? w.nA : w.nB;
    double &pos = onA ? w.posA : w.posB;
    const int start = onA ? w.startA : w.startB;

    t_Pt_Intersection_Polyg out(outline[static_cast<int>(pos)], w.posA, w.posB);
    pos += 1.0;
    if (w.current != nullptr) {
        const double at = onA ? w.current->posA : w.current->posB;
        if ((at > pos - 1.0 && at <= pos) || (pos == n && at == 0.0))
            w.mode = 3;
    }
    if (pos == n)
        pos = 0.0;
    w.done = w.mode == 3 ? w.isStart(*w.current) : pos == start;
    return out;
}

// Leaves the current record along outline A (onA) or B, towards its stop.
void follow(UnionWalk &w, bool onA, const UnionStop &stop)
{
    w.current = onA ? w.current->nextA : w.current->nextB;
    if (stop.reached) {
        w.mode = 3;
        w.posA = w.current->posA;
        w.posB = w.current->posB;
        w.done = w.isStart(*w.current);
        return;
    }
    w.mode = onA ? 1 : 2;
    w.posA = onA ? stop.position : -1.0;
    w.posB = onA ? -1.0 : stop.position;
    w.done = onA ? w.posA == w.startA : w.posB == w.startB;
}

const t_Point2D &stopPoint(const Outline &outline, const UnionStop &stop,
                           const t_Pt_Intersection_Polyg *next)
{
    if (stop.reached)
        return *next;
    return outline[static_cast<int>(stop.position)];
}

// At a record where both outlines leave: takes the sharper turn to the right, or, when both
// leave in one direction, moves on to the nearer of their stops through a new record there.
void decideAtIntersection(UnionWalk &w, const UnionStop &stopA, const UnionStop &stopB)
{
    t_Pt_Intersection_Polyg *cur = w.current;
    const t_Point2D pointA = stopPoint(w.a, stopA, cur->nextA);
    const t_Point2D pointB = stopPoint(w.b, stopB, cur->nextB);
    const t_Point2D incoming = *cur - w.previous;
    const double angleA = turnFrom(incoming, pointA - *cur);
    const double angleB = turnFrom(incoming, pointB - *cur);
    if (std::fabs(angleA - angleB) > kWalkTolerance) {
        if (angleB < angleA)
            follow(w, false, stopB);
        else
            follow(w, true, stopA);
        return;
    }

    const double distA = distance(pointA, *cur);
    const double distB = distance(pointB, *cur);
    const t_Point2D nearer = distA <= distB ? pointA : pointB;
    t_Pt_Intersection_Polyg *linkA = stopA.reached ? cur->nextA->nextA : cur->nextA;
    t_Pt_Intersection_Polyg *linkB = stopB.reached ? cur->nextB->nextB : cur->nextB;
    double pA = 0.0;
    double pB = 0.0;
    if (std::fabs(distA - distB) <= kWalkTolerance) {
        pA = stopA.position;
        pB = stopB.position;
        w.done = w.nearStart(pA, pB);
        const UnionStop furtherA = nextStop(pA, linkA->posA, w.nA);
        if (distance(stopPoint(w.a, furtherA, linkA), nearer) <= kWalkTolerance) {
            pA = furtherA.position;
            if (furtherA.reached)
                linkA = linkA->nextA;
        }
        const UnionStop furtherB = nextStop(pB, linkB->posB, w.nB);
        if (distance(stopPoint(w.b, furtherB, linkB), nearer) <= kWalkTolerance) {
            pB = furtherB.position;
            if (furtherB.reached)
                linkB = linkB->nextB;
        }
    } else if (distA < distB) {
        const int k = static_cast<int>(std::floor(cur->posB));
        pA = stopA.position;
        pB = cur->posB + distA / distance(w.b[k], w.b[k + 1]);
        linkB = cur->nextB;
        w.done = w.nearStart(pA, pB);
    } else {
        const int k = static_cast<int>(std::floor(cur->posA));
        pB = stopB.position;
        pA = cur->posA + distB / distance(w.a[k], w.a[k + 1]);
        linkA = cur->nextA;
        w.done = w.nearStart(pA, pB);
    }
    w.records.push_back(std::make_unique<t_Pt_Intersection_Polyg>(nearer, pA, pB, linkA, linkB));
    w.current = w.records.back().get();
    w.posA = pA;
    w.posB = pB;
    w.mode = 3;
}

// One step from the current record.
t_Pt_Intersection_Polyg stepAtIntersection(UnionWalk &w)
{
    t_Pt_Intersection_Polyg *cur = w.current;
    const t_Pt_Intersection_Polyg out(*cur);
    const UnionStop stopA = nextStop(cur->posA, cur->nextA->posA, w.nA);
    const UnionStop stopB = nextStop(cur->posB, cur->nextB->posB, w.nB);
    if (cur->nextA == cur->nextB && stopA.reached && stopB.reached) {
        // Both outlines run together to the same record.
        w.current = cur->nextA;
        w.posA = w.current->posA;
        w.posB = w.current->posB;
        w.done = w.isStart(*w.current);
        return out;
    }
    decideAtIntersection(w, stopA, stopB);
    return out;
}

// Ray crossings of the horizontal line through p with the closed outline: odd inside.
bool holds(const Outline &outline, const t_Point2D &p)
{
    bool inside = false;
    for (std::size_t i = 1; i < outline.size(); ++i) {
        const t_Point2D &e1 = outline[i - 1];
        const t_Point2D &e2 = outline[i];
        if ((e1.y > p.y) != (e2.y > p.y)) {
            const double x = e1.x + (e2.x - e1.x) * (p.y - e1.y) / (e2.y - e1.y);
            if (x > p.x)
                inside = !inside;
        }
    }
    return inside;
}

// A point of the closed outline, other than its repetition of the first, visited twice. The
// walk hands out both visits of a touching point from one record or vertex, so they are equal
// exactly; points merely close to each other belong to fine features the union keeps.
bool passesTwice(const Outline &outline)
{
    std::vector<t_Point2D> points(outline.begin(), outline.end() - 1);
    std::sort(points.begin(), points.end(), [](const t_Point2D &l, const t_Point2D &r) {
        return l.x < r.x || (l.x == r.x && l.y < r.y);
    });
    for (std::size_t i = 1; i < points.size(); ++i)
        if (points[i].exactlyEquals(points[i - 1]))
            return true;
    return false;
}

// The same points in the same order, from any start.
bool coincide(const Outline &a, const Outline &b)
{
    if (a.size() != b.size())
        return false;
    const std::size_t n = a.size() - 1;
    for (std::size_t shift = 0; shift < n; ++shift) {
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i)
            same = distance(a[i], b[(i + shift) % n]) <= kThinTolerance;
        if (same)
            return true;
    }
    return false;
}

double segmentDistance(const t_Point2D &p, const t_Point2D &a, const t_Point2D &b)
{
    const t_Point2D d = b - a;
    const double len2 = dot(d, d);
    const double t = len2 > 0.0 ? std::max(0.0, std::min(1.0, dot(p - a, d) / len2)) : 0.0;
    return distance(p, a + d * t);
}

double boundaryDistance(const t_Point2D &p, const Outline &outline)
{
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < outline.size(); ++i)
        best = std::min(best, segmentDistance(p, outline[i - 1], outline[i]));
    return best;
}

// Inside the closed outline, farther than tol from its boundary.
bool deepInside(const t_Point2D &p, const Outline &outline, double tol)
{
    return holds(outline, p) && boundaryDistance(p, outline) > tol;
}

// The segment p-q runs along one edge of the outline, both ends within tol of it.
bool alongAnEdge(const t_Point2D &p, const t_Point2D &q, const Outline &outline, double tol)
{
    for (std::size_t i = 1; i < outline.size(); ++i)
        if (segmentDistance(p, outline[i - 1], outline[i]) <= tol &&
            segmentDistance(q, outline[i - 1], outline[i]) <= tol)
            return true;
    return false;
}

// Whether the closed outline r bounds the union of a and b, checked on its own, apart from the
// walk that made it: every vertex of a and of b lies inside r or on it, and every edge of r
// runs along an edge of a or of b without its ends or its middle inside either. A simple
// outline whose boundary lies on the union's boundary and holds the union is the union's
// outer outline. tol covers the final thinning, which may move an edge by up to its
// tolerance.
bool boundsTheUnion(const Outline &r, const Outline &a, const Outline &b, double tol)
{
    for (const Outline *input : {&a, &b})
        for (std::size_t i = 0; i + 1 < input->size(); ++i)
            if (!holds(r, (*input)[i]) && boundaryDistance((*input)[i], r) > tol)
                return false;
    for (std::size_t i = 1; i < r.size(); ++i) {
        const t_Point2D &p = r[i - 1];
        const t_Point2D &q = r[i];
        const t_Point2D middle = (p + q) * 0.5;
        if (deepInside(p, a, tol) || deepInside(p, b, tol) || deepInside(middle, a, tol) ||
            deepInside(middle, b, tol))
            return false;
        if (!alongAnEdge(p, q, a, tol) && !alongAnEdge(p, q, b, tol))
            return false;
    }
    return true;
}

// Puts each vertex of b that lies within tol of a vertex of a, without being on it, onto that
// vertex. Crossings a hair apart, from vertices a hair apart, come out of the intersection in an
// order along the two outlines that their positions cannot tell; on one point they are one
// crossing. True when a vertex moved.
bool snapVertices(const Outline &a, Outline &b, double tol)
{
    bool moved = false;
    for (std::size_t j = 0; j + 1 < b.size(); ++j) {
        const t_Point2D *nearest = nullptr;
        double best = tol;
        for (std::size_t i = 0; i + 1 < a.size(); ++i) {
            const double d = distance(a[i], b[j]);
            if (d <= best) {
                best = d;
                nearest = &a[i];
            }
        }
        if (nearest != nullptr && !nearest->exactlyEquals(b[j])) {
            b[j] = *nearest;
            moved = true;
        }
    }
    b.back() = b.front();
    return moved;
}

// Puts each vertex of `from` that lies within tol of an edge of `into`, away from the edge's
// ends, into that edge as a vertex of its own: a vertex a hair off an edge touches it, and
// touching exactly, the two outlines share the point. True when a vertex went in.
bool insertNearVertices(const Outline &from, Outline &into, double tol)
{
    struct Insertion {
        std::size_t edge;
        double along;
        t_Point2D point;
    };
    std::vector<Insertion> insertions;
    for (std::size_t j = 0; j + 1 < from.size(); ++j) {
        const t_Point2D &v = from[j];
        for (std::size_t i = 0; i + 1 < into.size(); ++i) {
            const t_Point2D &e1 = into[i];
            const t_Point2D &e2 = into[i + 1];
            if (distance(v, e1) <= tol || distance(v, e2) <= tol || segmentDistance(v, e1, e2) > tol)
                continue;
            insertions.push_back({i, dot(v - e1, e2 - e1), v});
            break;
        }
    }
    if (insertions.empty())
        return false;
    std::sort(insertions.begin(), insertions.end(), [](const Insertion &l, const Insertion &r) {
        return l.edge < r.edge || (l.edge == r.edge && l.along < r.along);
    });
    Outline merged;
    merged.reserve(into.size() + insertions.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < into.size(); ++i) {
        merged.push_back(into[i]);
        for (; next < insertions.size() && insertions[next].edge == i; ++next)
            merged.push_back(insertions[next].point);
    }
    merged.push_back(merged.front());
    into = std::move(merged);
    return true;
}

double largestMagnitude(const Outline &a, const Outline &b)
{
    double m = 0.0;
    for (const Outline *o : {&a, &b})
        for (const t_Point2D &p : *o)
            m = std::max({m, std::fabs(p.x), std::fabs(p.y)});
    return m;
}

// A caller's outline as a closed counterclockwise ring; false for values that are not finite.
bool takeOutline(const PointXY *points, int count, Outline &outline)
{
    if (count < 1)
        return false;
    outline.reserve(static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
            return false;
        outline.emplace_back(points[i].x, points[i].y);
    }
    if (!outline.front().exactlyEquals(outline.back()))
        outline.push_back(outline.front());
    if (signedArea(outline) < 0.0)
        std::reverse(outline.begin(), outline.end());
    return true;
}

// The walk on the thinned outlines; a and b as they came, for the result when one holds the
// other.
Outline unite(const Outline &thinA, const Outline &thinB, const Outline &a, const Outline &b)
{

    const std::vector<MonotoneChain> chainsA = buildChains(thinA);
    const std::vector<MonotoneChain> chainsB = buildChains(thinB);
    IntersectionList records;
    findIntersections(records, chainsA, chainsB);
    purge(records);
    link(records);
    const bool meet = !records.empty();

    const t_IndexPair start = chooseStart(records, thinA, thinB);
    std::vector<t_Pt_Intersection_Polyg> walked;
    if (!walkUnion(start.first, start.second, thinA, thinB, records, walked)) {
        qWarning("outline union: the walk did not come back to its start within %d steps",
                 static_cast<int>(walked.size()));
        return {};
    }
    if (!meet) {
        // Without a common point one outline holds the other, or the two lie apart.
        const bool startOnA = start.first >= 0;
        if (!holds(startOnA ? thinA : thinB, startOnA ? thinB[0] : thinA[0]))
            return {};
        return startOnA ? a : b;
    }

    Outline ring;
    ring.reserve(walked.size() + 1);
    for (const t_Pt_Intersection_Polyg &r : walked) {
        if (r.posA < 0.0)
            ring.push_back(thinB[static_cast<int>(r.posB)]);
        else if (r.posB < 0.0 || (isWhole(r.posA) && !isWhole(r.posB)))
            ring.push_back(thinA[static_cast<int>(r.posA)]);
        else if (!isWhole(r.posA) && !isWhole(r.posB))
            ring.push_back(r);
        else
            ring.push_back(thinB[static_cast<int>(r.posB)]);
    }
    if (ring.empty())
        return {};
    ring.push_back(ring.front());

    Outline kept;
    if (!thinOutline(ring, kThinTolerance, kept))
        return {};
    // Outlines that only touch: the walk goes round both through the touching point, which is
    // no outline of one piece.
    if (passesTwice(kept))
        return {};
    return kept;
}

// The union's outer outline; empty when there is none. *unsound is set when the walk gave an
// outline that is not the union's.
Outline walkedUnion(const Outline &a, const Outline &b, bool *unsound)
{
    Outline thinA, thinB;
    if (!thinOutline(a, kThinTolerance, thinA) || !thinOutline(b, kThinTolerance, thinB))
        return {};
    // Near-coincident points become equal ones, which the intersection decides exactly.
    const bool snapped = snapVertices(thinA, thinB, kSnapTolerance);
    const bool intoA = insertNearVertices(thinB, thinA, kSnapTolerance);
    const bool intoB = insertNearVertices(thinA, thinB, kSnapTolerance);
    if (intoA) {
        const Outline grown = thinA;
        if (!thinOutline(grown, kThinTolerance, thinA))
            return {};
    }
    if (snapped || intoB) {
        const Outline moved = thinB;
        if (!thinOutline(moved, kThinTolerance, thinB))
            return {};
    }
    if (signedArea(thinA) <= 0.0 || signedArea(thinB) <= 0.0)
        return {};
    if (coincide(thinA, thinB))
        return a;
    const Outline walked = unite(thinA, thinB, a, b);
    const double tol = 2.0 * kThinTolerance + kScaleTolerance * largestMagnitude(thinA, thinB);
    if (!walked.empty() && !boundsTheUnion(walked, thinA, thinB, tol)) {
        *unsound = true;
        return {};
    }
    return walked;
}

// a + b as the rounded sum and its rounding error, exactly.
void twoSum(double a, double b, double &sum, double &error)
{
    sum = a + b;
    const double bVirtual = sum - a;
    const double aVirtual = sum - bVirtual;
    error = (a - aVirtual) + (b - bVirtual);
}

// The sign of the turn p -> q -> r (+1 left, -1 right, 0 in line), exact for every finite
// input: a filter on the rounded determinant, and where rounding could change its sign, the
// determinant as an exact sum of twelve doubles (six products, each split by a fused
// multiply-add into its rounded value and its error).
int turnSign(const t_Point2D &p, const t_Point2D &q, const t_Point2D &r)
{
    const double left = (p.x - r.x) * (q.y - r.y);
    const double right = (p.y - r.y) * (q.x - r.x);
    const double det = left - right;
    // The bound of the rounded determinant's error (three roundings of the differences and
    // products, one of the difference).
    const double bound = 3.3306690738754716e-16 * (std::fabs(left) + std::fabs(right));
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    // (px - rx)(qy - ry) - (py - ry)(qx - rx), multiplied out; the rx * ry terms cancel.
    const double factors[6][2] = {{p.x, q.y}, {-p.x, r.y}, {-r.x, q.y},
                                  {-p.y, q.x}, {p.y, r.x}, {r.y, q.x}};
    // A growing expansion: nonoverlapping parts in increasing magnitude, summing exactly.
    double parts[13];
    int count = 0;
    for (const auto &f : factors) {
        const double product = f[0] * f[1];
        for (const double term : {std::fma(f[0], f[1], -product), product}) {
            double carry = term;
            for (int i = 0; i < count; ++i)
                twoSum(carry, parts[i], carry, parts[i]);
            parts[count++] = carry;
        }
    }
    for (int i = count - 1; i >= 0; --i)
        if (parts[i] != 0.0)
            return parts[i] > 0.0 ? 1 : -1;
    return 0;
}

int compare(double a, double b)
{
    return (a > b) - (a < b);
}

// Whether the closed segments a-b and c-d have a point in common, exactly.
bool segmentsMeet(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c, const t_Point2D &d)
{
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
        std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return false;
    const int c1 = turnSign(a, b, c);
    const int d1 = turnSign(a, b, d);
    if (c1 * d1 > 0)
        return false;
    // In line, the boxes overlapping on both axes share a stretch or a point of the line.
    if (c1 == 0 && d1 == 0)
        return true;
    return turnSign(c, d, a) * turnSign(c, d, b) <= 0;
}

} // namespace

bool uniteOutlines(const PointXY *pointsA, int countA, const PointXY *pointsB, int countB,
                   PointXY **resultPoints, int *resultCount, int *checkCode)
{
    if (pointsA == nullptr || pointsB == nullptr || resultPoints == nullptr ||
        resultCount == nullptr)
        return false;

    Outline a, b, result;
    bool unsound = false;
    if (takeOutline(pointsA, countA, a) && takeOutline(pointsB, countB, b))
        result = walkedUnion(a, b, &unsound);

    int code = ContourSound;
    if (unsound)
        code = ContourNotTheUnion;
    else if (hasCrossingEdges(result))
        code = ContourCrossingEdges;
    else
        checkContour(result, code);
    // An outline that fails its check is no union to cut pieces by. The overlap test takes a
    // vertex a thousandth off a long edge for one on it, so an outline of slivers gets code 3
    // although its edges never meet: the exact test decides then, and the code stays as found.
    const bool refused = code != ContourSound &&
                         (code != ContourOverlappingEdges || !isSimpleOutline(result));
    if (refused && !result.empty()) {
        qWarning("outline union: the united outline of %d points fails its check with code %d",
                 static_cast<int>(result.size()), code);
        result.clear();
    } else if (unsound) {
        qWarning("outline union: the walk gave an outline that does not bound the union");
    }
    if (checkCode != nullptr)
        *checkCode = code;

    *resultCount = static_cast<int>(result.size());
    *resultPoints = nullptr;
    if (!result.empty()) {
        *resultPoints = new PointXY[result.size()];
        for (std::size_t i = 0; i < result.size(); ++i)
            (*resultPoints)[i] = PointXY{result[i].x, result[i].y};
    }
    return true;
}

double signedArea(const Outline &outline)
{
    double sum = 0.0;
    for (std::size_t i = 1; i < outline.size(); ++i)
        sum += outline[i - 1].x * outline[i].y - outline[i].x * outline[i - 1].y;
    return 0.5 * sum;
}

bool thinOutline(const Outline &outline, double tol, Outline &kept)
{
    kept.clear();
    const std::size_t n = outline.size();
    if (n <= 3)
        return false;
    kept.push_back(outline[0]);
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (distance(outline[i], kept.back()) > tol)
            kept.push_back(outline[i]);
    if (distance(outline[0], kept.back()) > tol)
        kept.push_back(outline[0]);
    else
        kept.front() = kept.back();
    return kept.size() > 3;
}

t_IndexPair chooseStart(const IntersectionList &records, const Outline &a, const Outline &b)
{
    t_IndexPair start{0, -1};
    double x = a.empty() ? 0.0 : a[0].x;
    if (!records.empty()) {
        const t_Pt_Intersection_Polyg *reference = records.front().get();
        for (const auto &r : records)
            if (r->x > reference->x)
                reference = r.get();
        const int onA = isWhole(reference->posA) ? static_cast<int>(reference->posA) : -1;
        const int onB = isWhole(reference->posB) ? static_cast<int>(reference->posB) : -1;
        if (onA != -1 || onB != -1) {
            start = t_IndexPair{onA, onB};
            x = reference->x;
        }
    }
    for (std::size_t i = 0; i + 1 < a.size(); ++i)
        if (a[i].x > x) {
            x = a[i].x;
            start = t_IndexPair{static_cast<int>(i), -1};
        }
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i].x > x) {
            x = b[i].x;
            start = t_IndexPair{-1, static_cast<int>(i)};
        }
    return start;
}

t_Pt_Intersection_Polyg *nextIntersection(double a, double b, const IntersectionList &records,
                                          int &mode)
{
    const bool alongA = a != -1.0;
    const double p = alongA ? a : b;
    for (const auto &r : records) {
        const t_Pt_Intersection_Polyg *s = alongA ? r->nextA : r->nextB;
        const double from = alongA ? r->posA : r->posB;
        const double to = alongA ? s->posA : s->posB;
        const bool inside = to > from ? (from < p && p <= to) : (p <= to || p > from);
        if (!inside)
            continue;
        if ((a != -1.0 && b != -1.0) || to == p)
            mode = 3;
        else
            mode = alongA ? 1 : 2;
        return alongA ? r->nextA : r->nextB;
    }
    return nullptr;
}

UnionStop nextStop(double p, double q, int n)
{
    const double target = q <= p ? q + n : q;
    const double vertex = std::floor(p) + 1.0;
    UnionStop stop;
    stop.reached = target <= vertex;
    stop.position = stop.reached ? target : vertex;
    if (stop.position >= n)
        stop.position -= n;
    return stop;
}

bool walkUnion(int startA, int startB, const Outline &a, const Outline &b,
               IntersectionList &records, std::vector<t_Pt_Intersection_Polyg> &output)
{
    UnionWalk w{a, b, static_cast<int>(a.size()) - 1, static_cast<int>(b.size()) - 1,
                startA, startB, records, -1.0, -1.0, nullptr, 1, false, {}};
    w.posA = startA;
    w.posB = startB;
    if (!records.empty()) {
        w.current = nextIntersection(startA, startB, records, w.mode);
        // The start has the greatest x, so the walk arrives there heading for smaller x.
        w.previous = t_Pt_Intersection_Polyg(*w.current + t_Point2D(1.0, 0.0), -1.0, -1.0);
    } else {
        w.mode = startA != -1 ? 1 : 2;
    }
    if (w.mode == 3) {
        w.posA = w.current->posA;
        w.posB = w.current->posB;
    }

    const std::size_t bound = static_cast<std::size_t>(w.nA) + w.nB + 2 * records.size() + 2;
    std::size_t steps = 0;
    while (!w.done) {
        if (++steps > bound)
            return false;
        t_Pt_Intersection_Polyg out;
        if (w.mode == 1)
            out = stepAlongOutline(w, true);
        else if (w.mode == 2)
            out = stepAlongOutline(w, false);
        else
            out = stepAtIntersection(w);
        output.push_back(out);
        w.previous = out;
    }
    return true;
}

bool edgesCross(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c, const t_Point2D &d)
{
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x))
        return false;
    if (std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return false;
    auto orientation = [](const t_Point2D &p, const t_Point2D &q, const t_Point2D &r) {
        return (q.x - p.x) * (q.y - r.y) - (q.y - p.y) * (q.x - r.x);
    };
    auto sameSide = [](double l, double m) {
        return std::fabs(l) > kWalkTolerance && std::fabs(m) > kWalkTolerance &&
               (l > 0.0) == (m > 0.0);
    };
    const double l = orientation(a, b, c);
    const double m = orientation(a, b, d);
    if (std::fabs(l) <= kWalkTolerance && std::fabs(m) <= kWalkTolerance)
        return false;
    if (sameSide(l, m))
        return false;
    return !sameSide(orientation(c, d, b), orientation(c, d, a));
}

bool hasCrossingEdges(const Outline &outline)
{
    const std::size_t n = outline.size();
    for (std::size_t i = 1; i + 3 <= n; ++i) {
        const std::size_t lastJ = i == 1 ? n - 2 : n - 1;
        for (std::size_t j = i + 2; j <= lastJ; ++j)
            if (edgesCross(outline[i - 1], outline[i], outline[j - 1], outline[j]))
                return true;
    }
    return false;
}

namespace {

// The relation of two edges that are not neighbours on the outline, or neighbours sharing
// only their common vertex: ContourSound, or the code of their fault.
int edgePairCode(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c, const t_Point2D &d)
{
    if (std::max(a.x, b.x) < std::min(c.x, d.x) || std::max(c.x, d.x) < std::min(a.x, b.x) ||
        std::max(a.y, b.y) < std::min(c.y, d.y) || std::max(c.y, d.y) < std::min(a.y, b.y))
        return ContourSound;
    if (isNear(b, d, kUnionTolerance))
        return ContourRepeatedPoint;
    if (std::fabs(cross(b - a, d - c)) <= kUnionTolerance) {
        if (isBetween(c, a, b) || isBetween(d, a, b) || isBetween(a, c, d) || isBetween(b, c, d))
            return ContourOverlappingEdges;
        return ContourSound;
    }
    const t_Point2D x = lineIntersection(a, b, c, d);
    const bool insideFirst = isBetween(x, a, b);
    const bool insideSecond = isBetween(x, c, d);
    const bool atEndFirst = isNear(x, a, kUnionTolerance) || isNear(x, b, kUnionTolerance);
    const bool atEndSecond = isNear(x, c, kUnionTolerance) || isNear(x, d, kUnionTolerance);
    if ((insideFirst && insideSecond) || (atEndFirst && insideSecond) ||
        (insideFirst && atEndSecond))
        return ContourCrossingEdges;
    return ContourSound;
}

} // namespace

bool checkContour(const Outline &outline, int &code)
{
    code = ContourSound;
    const std::size_t n = outline.size();
    if (n <= 3)
        code = ContourTooFewPoints;
    else if (signedArea(outline) < 0.0 || isZero6(signedArea(outline)))
        code = ContourNotCounterclockwise;
    else if (isNear(outline[1], outline[0], kUnionTolerance) ||
             isNear(outline[2], outline[0], kUnionTolerance))
        code = ContourTooFewPoints;
    for (std::size_t i = 0; code == ContourSound && i + 1 < n; ++i)
        for (std::size_t j = i + 1; code == ContourSound && j + 1 < n; ++j)
            code = edgePairCode(outline[i], outline[i + 1], outline[j], outline[j + 1]);
    return code == ContourSound;
}

bool isSimpleOutline(const Outline &outline)
{
    const std::size_t n = outline.size();
    if (n < 4 || !outline.front().exactlyEquals(outline.back()))
        return false;
    const std::size_t edges = n - 1;
    for (std::size_t i = 0; i < edges; ++i) {
        const t_Point2D &p = outline[i];
        const t_Point2D &q = outline[i + 1];
        const t_Point2D &r = outline[i + 2 < n ? i + 2 : 1];
        if (p.exactlyEquals(q))
            return false;
        // Neighbours share their common vertex only: one in line with the other must go on,
        // not back along it.
        if (turnSign(p, q, r) == 0 &&
            (compare(q.x, p.x) * compare(r.x, q.x) < 0 || compare(q.y, p.y) * compare(r.y, q.y) < 0))
            return false;
    }
    for (std::size_t i = 0; i < edges; ++i)
        for (std::size_t j = i + 2; j < edges; ++j) {
            if (i == 0 && j == edges - 1)
                continue;
            if (segmentsMeet(outline[i], outline[i + 1], outline[j], outline[j + 1]))
                return false;
        }
    return true;
}

} // namespace QRV
