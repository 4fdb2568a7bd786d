/*
 * Core records and predicates of the integer polygon geometry. Every geometry file includes this
 * header and nothing else from the geometry for its basic types.
 *
 * Coordinates are signed 32-bit micrometres. Pieces live within about +-1.5e9, so a difference
 * of two coordinates needs 33 bits and a product of two differences 64; a cross product (the
 * difference of two such products) needs 65. Differences are therefore taken in 64 bits and
 * cross products in 128 bits (geom_wide_t), and every decision is exact. Floating point enters
 * only where a point has to be produced from a parameter, in rotations and in lengths.
 */
#ifndef QRV_GEOMETRY_CORE_H
#define QRV_GEOMETRY_CORE_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "fraction.h"

/* ---- Platform maths ------------------------------------------------------------------------
 * Every trigonometric call of the geometry goes through these functions, so that a build can pin
 * them to one implementation (for instance a correctly rounded maths library) and get identical
 * rotations and angle decisions on every machine. Define QRV_GEOMETRY_MATH_HEADER to the name of
 * a header that defines geom_sin, geom_cos and geom_atan2 to replace the C library's. */
#ifdef QRV_GEOMETRY_MATH_HEADER
#include QRV_GEOMETRY_MATH_HEADER
#else
static inline double geom_sin(double radians)
{
    return sin(radians);
}
static inline double geom_cos(double radians)
{
    return cos(radians);
}
static inline double geom_atan2(double y, double x)
{
    return atan2(y, x);
}
#endif

#define GEOM_PI 3.14159265358979323846

typedef __int128 geom_wide_t;

/* ---- Records ------------------------------------------------------------------------------- */

typedef struct point_t {
    int32_t x;
    int32_t y;
} point_t;

/* A closed contour: the last point joins the first, no point repeats at the end. The box is
 * valid only after an operation that sets it. Piece outlines are held clockwise (negative
 * signed area, y up). */
typedef struct polygon_t {
    point_t *points;
    int32_t count;
    int32_t capacity;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} polygon_t;

/* A growable point array; its leading fields match polygon_t's. */
typedef struct point_array_t {
    point_t *points;
    int32_t count;
    int32_t capacity;
} point_array_t;

/* The head shared by every edge record of the geometry: the crossing predicates read only
 * these fields. dx and dy are end - start; an edge too long for 32 bits keeps the sign with
 * the largest magnitude, and the exact predicates take their deltas from start and end. */
typedef struct edge_head_t {
    point_t start;
    point_t end;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
    int32_t dx;
    int32_t dy;
} edge_head_t;

/* One edge of a contour held as an edge ring. */
typedef struct edge_t {
    edge_head_t head;
    uint8_t rising;      /* 1 when dy > 0 */
    uint8_t side_left;   /* 1 for a rising edge, else 2 */
    uint8_t side_right;  /* 2 for a rising edge, else 1 */
    struct edge_t *next; /* next non-horizontal edge of the ring; NULL for horizontal edges */
} edge_t;

/* A closed ring of edges. Only the start points are primary; edge_ring_update derives the rest.
 * A plain edge list uses the same record without box and links. */
typedef struct edge_ring_t {
    edge_t *edges;
    edge_t *first_non_horizontal;
    int32_t count;
    int32_t min_x;
    int32_t min_y;
    int32_t max_x;
    int32_t max_y;
} edge_ring_t;

/* 16-bit vertex indices; storage is always exactly count entries (none when 0). */
typedef struct index_list_t {
    int16_t *items;
    int32_t count;
} index_list_t;

/* Turns a piece into one of its variants: flips about the centre first, then a counter-clockwise
 * rotation by angle (tenths of a degree) about the centre. A flip maps x to reflect_x - x. */
typedef struct orientation_transform_t {
    int32_t angle;
    double radians;
    double cosine;
    double sine;
    double dx;
    double dy;
    int32_t flip_x;
    int32_t flip_y;
    int32_t reflect_x;
    int32_t reflect_y;
    int32_t centre_x;
    int32_t centre_y;
} orientation_transform_t;

/* Measures by which the shape index keys pieces. */
typedef struct shape_metrics_t {
    int64_t area;                 /* absolute value of the signed area */
    int64_t max_squared_distance; /* largest squared distance between two vertices */
    double diameter;
    int32_t width;
    int32_t height;
    int32_t perimeter; /* truncated toward zero */
} shape_metrics_t;

/* ---- Exact arithmetic helpers --------------------------------------------------------------- */

/* u x v for 64-bit components, exact. */
static inline geom_wide_t geom_cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return (geom_wide_t)ux * vy - (geom_wide_t)uy * vx;
}

static inline geom_wide_t geom_dot(int64_t ux, int64_t uy, int64_t vx, int64_t vy)
{
    return (geom_wide_t)ux * vx + (geom_wide_t)uy * vy;
}

static inline int geom_sign(geom_wide_t v)
{
    return (v > 0) - (v < 0);
}

/* num / den lies in [0, 1] (den not 0): the range test of an exact edge parameter. */
static inline int geom_wide_in_unit(geom_wide_t num, geom_wide_t den)
{
    if (num == 0)
        return 1;
    if ((num > 0) != (den > 0))
        return 0;
    return num > 0 ? num <= den : num >= den;
}

/* A 128-bit value narrowed to 64 bits, saturating (squared distances of points at opposite
 * corners of the coordinate range do not fit). */
static inline int64_t geom_saturate64(geom_wide_t v)
{
    if (v > (geom_wide_t)INT64_MAX)
        return INT64_MAX;
    if (v < (geom_wide_t)INT64_MIN)
        return INT64_MIN;
    return (int64_t)v;
}

/* a + b, saturating: areas of outlines at the ends of the coordinate range already stand at the
 * 64-bit limit, and their sums would pass it. */
static inline int64_t geom_add_saturate64(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

/* A 64-bit coordinate result narrowed to 32 bits, saturating. */
static inline int32_t geom_clamp_coord(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

/* The empty box {min x, min y, max x, max y}: any point grows it to itself. */
static inline void box_empty(int32_t box[4])
{
    box[0] = box[1] = INT32_MAX;
    box[2] = box[3] = INT32_MIN;
}

/* Grows the box {min x, min y, max x, max y} to hold the point, clamped to the coordinate range. */
static inline void box_grow(int32_t box[4], int64_t x, int64_t y)
{
    const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
    box[0] = cx < box[0] ? cx : box[0];
    box[1] = cy < box[1] ? cy : box[1];
    box[2] = cx > box[2] ? cx : box[2];
    box[3] = cy > box[3] ? cy : box[3];
}

/* A double truncated toward zero into a coordinate, saturating; NaN gives 0. */
static inline int32_t geom_trunc_coord(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}

/* ---- Core operations on points -------------------------------------------------------------- */

/* Rounds half away from zero: x >= 0 gives trunc(x + 0.5), x < 0 gives trunc(x - 0.5). Every
 * rotation of the engine rounds with this rule. Values beyond the 32-bit range saturate and
 * NaN gives 0. */
static inline int32_t round_half_away(double x)
{
    return geom_trunc_coord(x >= 0 ? x + 0.5 : x - 0.5);
}

/* round_half_away into 64 bits, for a delta that is added to a coordinate afterwards (saturates
 * at +-2^62, NaN gives 0). */
static inline int64_t geom_round_half_away64(double x)
{
    const double r = x >= 0 ? x + 0.5 : x - 0.5;
    if (!(r == r))
        return 0;
    if (r >= 4611686018427387904.0)
        return INT64_C(4611686018427387904);
    if (r <= -4611686018427387904.0)
        return -INT64_C(4611686018427387904);
    return (int64_t)r;
}

/* 1 when x and y are both equal, else 0. */
static inline int point_equal(point_t a, point_t b)
{
    return a.x == b.x && a.y == b.y;
}

/* Squared distance of two points (64-bit, saturating beyond its range). */
static inline int64_t point_distance2(point_t a, point_t b)
{
    const int64_t dx = (int64_t)b.x - a.x;
    const int64_t dy = (int64_t)b.y - a.y;
    return geom_saturate64(geom_dot(dx, dy, dx, dy));
}

/* Distance of two points. */
static inline double point_distance(point_t a, point_t b)
{
    const double dx = (double)b.x - a.x;
    const double dy = (double)b.y - a.y;
    return sqrt(dx * dx + dy * dy);
}

/* Sign of the cross product (a - o) x (b - o): 0 collinear, 2 when b lies counter-clockwise of a
 * seen from o (y up), 1 when clockwise. */
static inline int point_turn(point_t o, point_t a, point_t b)
{
    const geom_wide_t c =
        geom_cross((int64_t)a.x - o.x, (int64_t)a.y - o.y, (int64_t)b.x - o.x, (int64_t)b.y - o.y);
    return c > 0 ? 2 : (c < 0 ? 1 : 0);
}

/* The exact deltas of an edge head. */
static inline int64_t edge_head_dx64(const edge_head_t *edge)
{
    return (int64_t)edge->end.x - edge->start.x;
}

static inline int64_t edge_head_dy64(const edge_head_t *edge)
{
    return (int64_t)edge->end.y - edge->start.y;
}

/* Side of p against the edge's direction of travel: 0 on its line, 2 left, 1 right. */
static inline int edge_point_side(const edge_head_t *edge, point_t p)
{
    const geom_wide_t c = geom_cross(edge_head_dx64(edge), edge_head_dy64(edge),
                                     (int64_t)p.x - edge->start.x, (int64_t)p.y - edge->start.y);
    return c > 0 ? 2 : (c < 0 ? 1 : 0);
}

/* ---- Edge heads ----------------------------------------------------------------------------- */

/* Fills an edge head from two points: start a, end b, box, dx and dy. */
static inline void edge_set_points(edge_head_t *edge, point_t a, point_t b)
{
    edge->start = a;
    edge->end = b;
    edge->min_x = a.x < b.x ? a.x : b.x;
    edge->max_x = a.x < b.x ? b.x : a.x;
    edge->min_y = a.y < b.y ? a.y : b.y;
    edge->max_y = a.y < b.y ? b.y : a.y;
    edge->dx = geom_clamp_coord((int64_t)b.x - a.x);
    edge->dy = geom_clamp_coord((int64_t)b.y - a.y);
}

/* Box, dx and dy from the head's own start and end. */
static inline void edge_update_head(edge_head_t *edge)
{
    edge_set_points(edge, edge->start, edge->end);
}

#endif
