#ifndef QRV_OUTLINEUNION_H
#define QRV_OUTLINEUNION_H

// The outline of the union of two closed piece outlines: a walk around the outside of both
// that switches from one to the other where they meet, and a check of the outline it gives.
// Positions along an outline are fractional vertex indices as in MonotoneChains.h.

#include <vector>

#include "MonotoneChains.h"
#include "Point2D.h"
#include "PolygonSplitter.h"

namespace QRV {

// Codes of checkContour().
enum ContourCode {
    ContourSound = 0,
    ContourTooFewPoints = 1,   // 3 points or fewer, or point 1 or 2 on top of point 0
    ContourRepeatedPoint = 2,  // two edges end at the same point
    ContourOverlappingEdges = 3,
    ContourCrossingEdges = 4,  // also an end point touching the inside of another edge
    ContourNotCounterclockwise = 5,
    // Only from uniteOutlines(): the walk gave an outline that does not bound the union.
    ContourNotTheUnion = 6,
};

// Unites outline A (pointsA, countA) with outline B. False, with nothing written, when any of
// the four pointers is missing. Otherwise true, with *resultPoints a new array made with new[]
// (the caller's to delete[]; null when the count is 0) holding the union's outer outline,
// counterclockwise, its first point repeated at the end, and *resultCount its size.
//
// Either outline may be open (it is closed) or clockwise (it is reversed). The count is 0 when
// no single outline bounds the union: an outline with a value that is not finite, fewer than
// 3 points apart by more than 0.0001, or no area; outlines that neither meet nor hold one
// another; outlines that only touch at a point, whose walk passes twice through one place; a
// walk that does not come back to its start within its step bound (logged as a warning). One
// outline inside the other without touching it gives the outer one, and two outlines with the
// same points (from any start) give A, each as it came, closed and counterclockwise.
//
// Vertices of B within 0.0001 of a vertex of A are put on it, and vertices of either within
// 0.0001 of an edge of the other become vertices of that edge, so that points a hair apart
// meet exactly. The walk's outline is then checked apart from the walk: every vertex of A and
// B inside it or on it, every edge along an edge of A or B and neither its ends nor its middle
// inside either. An outline that fails this check is never handed out: the count is 0, the
// union reported as failed (ContourNotTheUnion). The contour check follows; an outline it
// faults is not handed out either, except one given ContourOverlappingEdges that an exact test
// finds simple: that test takes a vertex up to about 0.001 off a long edge for one on it, and
// the outlines of thin slivers get the code although no two of their edges meet. Such an
// outline is handed out with the code as found. Outlines that cross themselves, touch
// themselves or run back along themselves are never handed out.
//
// Outlines that touch at two or more points around a gap they enclose give the outer outline
// of the two, the gap filled: the result has no holes.
//
// checkCode, when given, receives the verdict: ContourSound for a sound result;
// ContourNotTheUnion when the walk's outline does not bound the union (also for outlines that
// only touch); ContourCrossingEdges when hasCrossingEdges() finds a crossing; else the code of
// checkContour() (ContourTooFewPoints for an empty result). A refused outline is logged as a
// warning.
//
// The checks compare every edge of the result with every other and every vertex of the inputs
// with every edge of the result: the time grows with the square of the points (some 20 s for
// two outlines of 10,000 points).
bool uniteOutlines(const PointXY *pointsA, int countA, const PointXY *pointsB, int countB,
                   PointXY **resultPoints, int *resultCount, int *checkCode = nullptr);

// Half the shoelace sum over the outline's edges; positive when counterclockwise.
double signedArea(const Outline &outline);

// Keeps the points of a closed outline that lie more than tol from the last point kept, point
// 0 first; the kept ring is closed again on its own last point, so that it starts and ends on
// the same point. True when more than 3 entries are kept. An outline of 3 points or fewer
// keeps nothing.
bool thinOutline(const Outline &outline, double tol, Outline &kept);

// The walk's start: the point of greatest x among the records (those at a vertex), the
// vertices of A, then the vertices of B, the first candidate winning on equal x. first is the
// vertex index on A, second on B, -1 where the start is not a vertex of that outline.
t_IndexPair chooseStart(const IntersectionList &records, const Outline &a, const Outline &b);

// The first record in list order whose link interval along A (along B when a is -1) holds the
// start position; mode receives 1 (the start is on A only), 2 (on B only) or 3 (on both, or
// the record is at the start). Null for an empty list.
t_Pt_Intersection_Polyg *nextIntersection(double a, double b, const IntersectionList &records,
                                          int &mode);

// Where a walk from position p on an outline of n edges stops next: the following vertex or
// the target position q, whichever comes first, wrapped below n. A target at p itself lies a
// full turn ahead (the only record on the outline).
struct UnionStop {
    double position = 0.0;
    bool reached = false;  // the stop is the target
};
UnionStop nextStop(double p, double q, int n);

// Walks the union's outer outline from the start (startA on A, or startB on B, -1 for the
// other) around the linked records, appending one record per step to output. False when the
// walk is cut off by its step bound.
bool walkUnion(int startA, int startB, const Outline &a, const Outline &b,
               IntersectionList &records, std::vector<t_Pt_Intersection_Polyg> &output);

// Segments a-b and c-d cross or touch (1e-8 on the orientations); collinear ones do not.
bool edgesCross(const t_Point2D &a, const t_Point2D &b, const t_Point2D &c, const t_Point2D &d);

// True when two edges of the closed outline that are not neighbours cross.
bool hasCrossingEdges(const Outline &outline);

// True when the closed outline (first point repeated at the end) is simple, decided exactly:
// no edge of length 0, no two edges with a point in common but neighbours at their shared
// vertex, and no edge running back along the one before it.
bool isSimpleOutline(const Outline &outline);

// True (code ContourSound) when the closed outline is sound; otherwise false with the code of
// the first test that fails, in the order: point count, area, first three points, pairs of
// edges.
bool checkContour(const Outline &outline, int &code);

} // namespace QRV

#endif
