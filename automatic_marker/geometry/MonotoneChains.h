#ifndef QRV_MONOTONECHAINS_H
#define QRV_MONOTONECHAINS_H

// Where the outlines of two polygons meet: their monotone chains, the common points of the
// chains, the clean-up of points found twice and the links that order the survivors along each
// outline; beside them a directional clearance measure built on the same chains.
//
// An outline is a list of points whose last point repeats the first. A position along it is a
// fractional vertex index: k + f (0 <= f < 1) lies on the edge from vertex k to vertex k + 1, a
// fraction f of the way. Indices are 32-bit, so outlines of any practical size keep exact
// positions.

#include <memory>
#include <vector>

#include "Point2D.h"

namespace QRV {

using Outline = std::vector<t_Point2D>;

// The coordinate along which a chain never falls back.
enum ChainAxis {
    ChainsByX = 0,
    ChainsByY = 1,
};

// A run of one outline along which the chain's coordinate never falls back. Walking from start
// by step until end visits the run's vertices in increasing coordinate. Chains of one outline
// share their end vertices.
struct MonotoneChain {
    const Outline *outline = nullptr;
    int start = 0;
    int end = 0;
    int step = 1;
};

// A point where the two outlines meet, with its positions along the first and the second
// outline (-1 where it is not on that outline) and, once linked, the next record along each.
class t_Pt_Intersection_Polyg : public t_Point2D
{
public:
    t_Pt_Intersection_Polyg() = default;
    // Copies the point and its positions; the links start null.
    t_Pt_Intersection_Polyg(const t_Pt_Intersection_Polyg &other);
    t_Pt_Intersection_Polyg &operator=(const t_Pt_Intersection_Polyg &other);
    t_Pt_Intersection_Polyg(const t_Point2D &p, double positionA, double positionB);
    t_Pt_Intersection_Polyg(const t_Point2D &p, double positionA, double positionB,
                            t_Pt_Intersection_Polyg *linkA, t_Pt_Intersection_Polyg *linkB);
    ~t_Pt_Intersection_Polyg() override = default;

    double posA = -1.0;
    double posB = -1.0;
    t_Pt_Intersection_Polyg *nextA = nullptr;
    t_Pt_Intersection_Polyg *nextB = nullptr;
};

// The records of one union run; the list owns them.
using IntersectionList = std::vector<std::unique_ptr<t_Pt_Intersection_Polyg>>;

// The chains of an outline (last point repeating the first) along the given axis; empty for an
// outline of fewer than 2 points. An edge whose end does not lie strictly beyond its start
// counts as falling, so edges across the axis join the falling runs.
std::vector<MonotoneChain> buildChains(const Outline &outline, ChainAxis axis = ChainsByX);

// Appends a record for every common point of two chains by x (chainA on the first outline,
// chainB on the second) to records.
void intersectChains(const MonotoneChain &chainA, const MonotoneChain &chainB,
                     IntersectionList &records);

// Every chain of the first outline against every chain of the second, into one list.
void findIntersections(IntersectionList &records, const std::vector<MonotoneChain> &chainsA,
                       const std::vector<MonotoneChain> &chainsB);

// Removes the records that say the same thing twice, keyed by one outline's positions.
class t_Epurateur_Inter_Redondantes
{
public:
    virtual ~t_Epurateur_Inter_Redondantes() = default;
    // Stable sort of the records by position(), ascending.
    virtual void sortRecords(IntersectionList &records) const = 0;
    virtual double position(const t_Pt_Intersection_Polyg &record) const = 0;

    // One clean-up run with this object's key; leaves the survivors sorted by it. A record
    // dropped is destroyed at once.
    void purge(IntersectionList &records) const;
};

class t_Epurateur_Index_1 : public t_Epurateur_Inter_Redondantes
{
public:
    void sortRecords(IntersectionList &records) const override;
    double position(const t_Pt_Intersection_Polyg &record) const override;
};

class t_Epurateur_Index_2 : public t_Epurateur_Inter_Redondantes
{
public:
    void sortRecords(IntersectionList &records) const override;
    double position(const t_Pt_Intersection_Polyg &record) const override;
};

// A clean-up run keyed by the first outline's positions, then one keyed by the second's.
void purge(IntersectionList &records);

// Sets every record's links to the next record along each outline, the last to the first.
void link(IntersectionList &records);

// Directions of clearance(): the axis direction in which outline A moves.
enum ClearanceDirection {
    TowardsSmallerX = 1,
    TowardsLargerX = 2,
    TowardsSmallerY = 3,
    TowardsLargerY = 4,
};

// How far counterclockwise outline A can move in the direction before it meets outline B,
// measured between the chains that face each other. Directions 1 and 2 need chains by y,
// directions 3 and 4 chains by x (along each line of measure a chain then holds one point).
// Gaps within kUnionTolerance of 0 count as 0. With nonNegativeOnly negative gaps (where the
// outlines already overlap) are ignored and the result is the free travel; without it the
// result is the smallest signed gap. +infinity when nothing faces A in that direction or the
// direction is none of the four.
double clearance(const std::vector<MonotoneChain> &chainsA,
                 const std::vector<MonotoneChain> &chainsB, int direction,
                 bool nonNegativeOnly);

} // namespace QRV

#endif
