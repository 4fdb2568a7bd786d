// Common area of two contours held as edge rings or edge arrays, against a brute-force slab
// integration on seeded random simple polygons.
#include "edge_ring.h"
#include "edge_ring_overlap.h"
#include "overlap_reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Ring_ {
    edge_ring_t ring;
    explicit Ring_(const Ring &points)
    {
        edge_ring_init(&ring);
        Contour c(points);
        EXPECT_EQ(edge_ring_from_polygon(&ring, &c.p), 1);
    }
    ~Ring_()
    {
        edge_ring_free(&ring);
    }
};

Ring square_at(int32_t x, int32_t y, int32_t side)
{
    return clockwise({pt(x, y), pt(x, y + side), pt(x + side, y + side), pt(x + side, y)});
}

int64_t overlap(const Ring &a, const Ring &b)
{
    Ring_ ra(a), rb(b);
    return edge_rings_overlap_amount(&ra.ring, &rb.ring);
}

int64_t overlap_area2(const Ring &a, const Ring &b)
{
    Ring_ ra(a), rb(b);
    edge_arrays_pair_t pair = {ra.ring.edges, ra.ring.count, rb.ring.edges, rb.ring.count};
    return edge_arrays_overlap_area2(&pair);
}

struct SquareCase {
    int32_t dx, dy;
    int64_t expected;
};

TEST(EdgeRingsOverlap, SquaresOfSide1000)
{
    const SquareCase cases[] = {
        {0, 0, 1000000},    // identical
        {500, 0, 500000},   // half in x
        {-500, 0, 500000},  // half the other way
        {0, 250, 750000},   // a quarter in y
        {500, 500, 250000}, // corner over corner
        {1000, 0, 0},       // touching along a side
        {1000, 1000, 0},    // touching at a corner
        {1001, 0, 0},       // apart
        {0, -3000, 0},      // apart in y
    };
    const Ring a = square_at(0, 0, 1000);
    for (const SquareCase &c : cases) {
        const Ring b = square_at(c.dx, c.dy, 1000);
        EXPECT_EQ(overlap(a, b), c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(overlap(b, a), c.expected) << c.dx << "," << c.dy;
        EXPECT_EQ(overlap_area2(a, b), 2 * c.expected) << c.dx << "," << c.dy;
    }
    // A small square inside a large one: the small one's area, whichever is first.
    EXPECT_EQ(overlap(square_at(0, 0, 1000), square_at(100, 200, 300)), 90000);
    EXPECT_EQ(overlap(square_at(100, 200, 300), square_at(0, 0, 1000)), 90000);
}

TEST(EdgeRingsOverlap, SquareAndItsTurnByFortyFiveDegrees)
{
    // The common part is an octagon: the square less four corner triangles.
    const int32_t h = 1000; // half side
    const int32_t r = (int32_t)std::lround(h * std::sqrt(2.0));
    const Ring a = square_at(-h, -h, 2 * h);
    const Ring b = clockwise({pt(0, r), pt(r, 0), pt(0, -r), pt(-r, 0)});
    const real_t expected = reference_common_area(a, b);
    EXPECT_NEAR((double)overlap(a, b), (double)expected, 2.0);
    EXPECT_NEAR((double)overlap(b, a), (double)expected, 2.0);
    EXPECT_NEAR((double)overlap_area2(a, b), 2.0 * (double)expected, 2.0);
}

// Random pairs of simple polygons (stars, monotone, orthogonal and untangled ones, the last two
// with many collinear and shared edges) moved over one another.
TEST(EdgeRingsOverlap, RandomPairsMatchBruteForce)
{
    std::mt19937 rng(1123);
    int overlapping = 0;
    for (int round = 0; round < 400; round++) {
        const Ring a = random_simple_polygon(rng, 4 + (int)(rng() % 24));
        Ring b = random_simple_polygon(rng, 4 + (int)(rng() % 24));
        // Offsets on a coarse grid put edges of the orthogonal polygons onto one another.
        std::uniform_int_distribution<int> offset(-600, 600);
        const int32_t grid = round % 2 == 0 ? 100 : 1;
        b = translated(b, offset(rng) / grid * grid, offset(rng) / grid * grid);
        const real_t expected = reference_common_area(a, b);
        overlapping += expected > 0;
        const double tolerance = 1.0 + 1e-12 * (double)expected;
        EXPECT_NEAR((double)overlap(a, b), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap(b, a), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap_area2(a, b), 2.0 * (double)expected, 2 * tolerance)
            << "round " << round;
    }
    EXPECT_GT(overlapping, 200);
}

// Contours of a few hundred to over a thousand edges: the walk over many runs of edges,
// and past the number of edges held for one walk.
TEST(EdgeRingsOverlap, LargeContoursMatchBruteForce)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 4; round++) {
        const int n = round % 2 == 0 ? 200 + (int)(rng() % 300) : 600 + (int)(rng() % 600);
        const Ring a = random_star(rng, n, 1000, 1000000);
        std::uniform_int_distribution<int> offset(-400000, 400000);
        const Ring b = translated(random_star(rng, 40 + (int)(rng() % 200), 1000, 1000000),
                                  offset(rng), offset(rng));
        const real_t expected = reference_common_area(a, b);
        const double tolerance = 1.0 + 1e-12 * (double)expected;
        EXPECT_NEAR((double)overlap(a, b), (double)expected, tolerance) << "round " << round;
        EXPECT_NEAR((double)overlap(b, a), (double)expected, tolerance) << "round " << round;
    }
}

// The ring walk keeps the offsets it took at shared vertices and adds its terms in link order;
// the array walk takes every term afresh in the same order. Their long double sums must agree
// to the last bit, so the rounded results are equal exactly, also far from the origin where the
// terms round and one wrong reused offset shows. Rings of many runs, with collinear and shared
// edges.
TEST(EdgeRingsOverlap, RingWalkEqualsPlainArrayWalk)
{
    std::mt19937 rng(9127);
    int overlapping = 0;
    for (int round = 0; round < 600; round++) {
        Ring a, b;
        if (round % 3 == 0) {
            a = random_star(rng, 5 + (int)(rng() % 120), 1000, 300000000);
            b = random_star(rng, 5 + (int)(rng() % 120), 1000, 300000000);
        } else {
            a = random_simple_polygon(rng, 4 + (int)(rng() % 60));
            b = random_simple_polygon(rng, 4 + (int)(rng() % 60));
        }
        std::uniform_int_distribution<int> offset(round % 3 == 0 ? -200000000 : -600,
                                                  round % 3 == 0 ? 200000000 : 600);
        const int32_t far = round % 2 == 0 ? 1500000000 : 0;
        a = translated(a, far, -far);
        b = translated(b, far + offset(rng), -far + offset(rng));
        const int64_t plain = overlap_area2(a, b);
        overlapping += plain > 0;
        EXPECT_EQ(overlap(a, b), plain >> 1) << "round " << round;
        EXPECT_EQ(overlap(b, a), overlap_area2(b, a) >> 1) << "round " << round;
    }
    EXPECT_GT(overlapping, 300);
}

TEST(EdgeRingsOverlap, ContourWithItselfGivesItsArea)
{
    std::mt19937 rng(11230);
    for (int round = 0; round < 100; round++) {
        const Ring a = random_simple_polygon(rng, 5 + (int)(rng() % 30));
        const __int128 area2 = -ring_area2(a);
        EXPECT_EQ(overlap(a, a), (int64_t)(area2 / 2)) << "round " << round;
        EXPECT_EQ(overlap_area2(a, a), (int64_t)area2) << "round " << round;
    }
}

TEST(EdgeRingsOverlap, LargeCoordinatesDoNotOverflow)
{
    // Pieces near the ends of the coordinate range: products of widths and heights exceed 64
    // bits only in the sum, never in a term.
    const int32_t side = 2000000000;
    const Ring a = square_at(-1000000000, -1000000000, side);
    const Ring b = square_at(0, -1000000000, side / 2);
    const real_t expected = (real_t)side / 2 * side / 2;
    EXPECT_NEAR((double)overlap(a, b), (double)expected, 1.0);
}

// The measure the overlap evaluation takes, from the double walk where that settles it: equal
// to the long double amount shifted, whichever path answers. `quick` counts the answers the
// double walk gave of `taken`, both for common areas below 2^47 of rings within 2^30 of the
// origin, which it is meant to settle; others go to the long double walk.
struct MeasureCount {
    int taken = 0, quick = 0;
};

void expect_measure_matches(const Ring &a, const Ring &b, int shift, MeasureCount *count,
                            const char *what, int round)
{
    Ring_ ra(a), rb(b);
    const int64_t amount = edge_rings_overlap_amount(&ra.ring, &rb.ring);
    const int64_t expected = amount >> shift;
    const auto near_origin = [](const edge_ring_t &r) {
        const int32_t limit = (1 << 30) - 1;
        return r.min_x >= -limit && r.max_x <= limit && r.min_y >= -limit && r.max_y <= limit;
    };
    const bool within_reach =
        amount < ((int64_t)1 << 47) && near_origin(ra.ring) && near_origin(rb.ring);
    int64_t quick = -1;
    count->taken += within_reach;
    if (edge_rings_overlap_quick_measure(&ra.ring, &rb.ring, shift, &quick)) {
        count->quick += within_reach;
        EXPECT_EQ(quick, expected) << what << " round " << round << " shift " << shift;
    }
    EXPECT_EQ(edge_rings_overlap_measure(&ra.ring, &rb.ring, shift), expected)
        << what << " round " << round << " shift " << shift;
}

// Random pairs at the origin, scaled up, moved to 10^9 from it, where the double walk's terms
// are large, and near the ends of the coordinate range, where it is not taken; at the
// evaluation's scale and at finer ones where the double sum's error spans steps of the measure.
TEST(EdgeRingsOverlapMeasure, RandomPairsMatchTheLongDoubleMeasure)
{
    std::mt19937 rng(6021);
    const int shifts[] = {0, 6, 14, 20, 30};
    MeasureCount at_scale, finer;
    for (int round = 0; round < 500; round++) {
        // Mostly a few edges, as the evaluation's shapes have, and one round in five more than
        // the double walk lists pair by pair.
        const int most = round % 5 == 2 ? 120 : 24;
        Ring a = random_simple_polygon(rng, 4 + (int)(rng() % most));
        Ring b = random_simple_polygon(rng, 4 + (int)(rng() % most));
        std::uniform_int_distribution<int> offset(-600, 600);
        b = translated(b, offset(rng), offset(rng));
        // Scaled to reach about 10^5 to 10^9 from the origin.
        int64_t extent = 1;
        for (const Ring *r : {&a, &b})
            for (const point_t &p : *r)
                extent = std::max(extent, (int64_t)std::max(std::abs(p.x), std::abs(p.y)));
        const int64_t reach = round % 4 == 0   ? 100000
                              : round % 4 == 1 ? 10000000
                              : round % 4 == 2 ? 100000000
                                               : 1000000000;
        const int32_t factor = (int32_t)std::max<int64_t>(1, reach / extent);
        a = scaled(a, factor);
        b = scaled(b, factor);
        if (round % 3 != 0 && reach <= 10000000) {
            const int32_t far =
                (round % 2 == 0 ? 1 : -1) * (round % 5 == 0 ? 2100000000 : 1000000000);
            a = translated(a, far, -far);
            b = translated(b, far, -far);
        }
        for (int shift : shifts) {
            expect_measure_matches(a, b, shift, shift == 20 ? &at_scale : &finer, "pair", round);
            expect_measure_matches(b, a, shift, shift == 20 ? &at_scale : &finer, "pair", round);
        }
    }
    // The double walk answers nearly all measures at the evaluation's scale, and not all at
    // scales down to single units.
    EXPECT_GT(at_scale.quick, at_scale.taken * 9 / 10);
    EXPECT_LT(finer.quick, finer.taken);
}

// A ring's edge list taken at an offset answers as the ring moved there does, declining where it
// declines and with the same measure where it answers, b's edges taken from b's own list or from
// its links. Random pairs from a few edges to more than a list holds, at offsets that overlap
// them, at 10^9 from the origin and past the double walk's reach.
TEST(EdgeRingsOverlapMeasure, AListedRingAtAnOffsetAnswersAsTheMovedRing)
{
    std::mt19937 rng(7213);
    int compared = 0, answered = 0;
    for (int round = 0; round < 400; round++) {
        const int most = round % 5 == 2 ? 60 : 24;
        const int32_t factor = round % 3 == 0 ? 1000 : 20;
        const Ring a = scaled(random_simple_polygon(rng, 4 + (int)(rng() % most)), factor);
        const Ring b = scaled(random_simple_polygon(rng, 4 + (int)(rng() % most)), factor);
        std::uniform_int_distribution<int32_t> near(-600 * factor, 600 * factor);
        int32_t x = near(rng), y = near(rng);
        if (round % 7 == 3) {
            x += 1000000000;
            y -= 1000000000;
        } else if (round % 7 == 5) {
            x += (1 << 30) - 50;
        }
        // b at 10^9 with a moved as far, or left at the origin.
        const int32_t far = round % 7 == 3 ? 1000000000 : 0;
        Ring_ ra(a), rb(translated(b, far, -far)), moved(translated(a, x, y));
        quick_ring_t qa, qb;
        quick_ring_build(&qa, &ra.ring);
        quick_ring_build(&qb, &rb.ring);
        int32_t b_edges = 0;
        for (int32_t i = 0; i < rb.ring.count; i++)
            b_edges += rb.ring.edges[i].head.dy != 0;
        for (int shift : {0, 20}) {
            int64_t plain = -1, listed = -1, linked = -1;
            const int by_ring =
                edge_rings_overlap_quick_measure(&moved.ring, &rb.ring, shift, &plain);
            const int by_lists =
                edge_rings_overlap_quick_measure_at(&qa, x, y, &rb.ring, &qb, shift, &listed);
            const int by_links =
                edge_rings_overlap_quick_measure_at(&qa, x, y, &rb.ring, nullptr, shift, &linked);
            const int64_t exact = edge_rings_overlap_amount(&moved.ring, &rb.ring) >> shift;
            // A list holds 32 edges: a longer ring, or more of b's edges than the walk lists,
            // leaves the listed walk untaken (-1) where the moved ring's takes the pairs one by
            // one. Where the listed walk declines (0), the moved ring's declines too: the caller
            // then goes to the long double walk at once.
            EXPECT_TRUE(by_lists != 0 || by_ring == 0) << "round " << round << " shift " << shift;
            EXPECT_TRUE(by_links != 0 || by_ring == 0) << "round " << round << " shift " << shift;
            if (qa.count >= 0 && b_edges <= QUICK_RING_EDGES) {
                EXPECT_EQ(by_lists == 1, by_ring == 1) << "round " << round << " shift " << shift;
                EXPECT_EQ(by_links, by_lists) << "round " << round << " shift " << shift;
                compared++;
            } else if (qa.count < 0) {
                EXPECT_EQ(by_lists, -1) << round;
                EXPECT_EQ(by_links, -1) << round;
            }
            if (by_lists == 1) {
                EXPECT_EQ(listed, exact) << "round " << round << " shift " << shift;
                answered++;
            }
            if (by_links == 1) {
                EXPECT_EQ(linked, exact) << "round " << round << " shift " << shift;
            }
            if (by_ring && by_lists == 1) {
                EXPECT_EQ(plain, listed) << "round " << round << " shift " << shift;
            }
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(answered, 400);
}

// The walk's rows with a's edges eight to a vector and four to a vector give the same sums in
// the same order: the same answer, or the same refusal, for every pair and every walk, the moved
// ring's and the listed ring's alike. Random pairs of up to 40 edges, so that the lists hold one,
// two and more vectors' worth, overlapping and at 10^8 from the origin.
TEST(EdgeRingsOverlapMeasure, WideAndNarrowRowsAnswerAlike)
{
    struct Switch {
        ~Switch()
        {
            quick_walk_wide_rows = 1;
        }
    } restore;
    std::mt19937 rng(7219);
    int answered = 0;
    for (int round = 0; round < 300; round++) {
        const int32_t factor = round % 2 == 0 ? 1000 : 30;
        const Ring a = scaled(random_simple_polygon(rng, 4 + (int)(rng() % 36)), factor);
        const Ring b = scaled(random_simple_polygon(rng, 4 + (int)(rng() % 36)), factor);
        std::uniform_int_distribution<int32_t> near(-600 * factor, 600 * factor);
        const int32_t x = near(rng), y = near(rng);
        const int32_t far = round % 3 == 0 ? 100000000 : 0;
        Ring_ ra(translated(a, far, far)), rb(translated(b, far, far)),
            moved(translated(a, far + x, far + y));
        quick_ring_t qa, qb;
        quick_ring_build(&qa, &ra.ring);
        quick_ring_build(&qb, &rb.ring);
        for (int shift : {0, 20}) {
            int64_t values[2][2] = {{-1, -1}, {-1, -1}};
            int answers[2][2];
            for (int wide = 0; wide < 2; wide++) {
                quick_walk_wide_rows = wide;
                answers[wide][0] = edge_rings_overlap_quick_measure(&moved.ring, &rb.ring, shift,
                                                                    &values[wide][0]);
                answers[wide][1] = edge_rings_overlap_quick_measure_at(&qa, x, y, &rb.ring, &qb,
                                                                       shift, &values[wide][1]);
            }
            for (int walk = 0; walk < 2; walk++) {
                EXPECT_EQ(answers[1][walk], answers[0][walk])
                    << "round " << round << " shift " << shift << " walk " << walk;
                EXPECT_EQ(values[1][walk], values[0][walk])
                    << "round " << round << " shift " << shift << " walk " << walk;
                answered += answers[1][walk] == 1;
            }
        }
    }
    EXPECT_GT(answered, 600);
}

// A tall narrow contour inside a wide rectangle: the common area is the contour's own, made
// k 2^21 - 1, k 2^21 or k 2^21 + 1 (doubled) by a sliver of height 1 at its foot, so the long
// double sum lies within a few units of a step of the measure. Returns how many of the
// measures the double walk answered, each checked against the long double one.
struct StepScale {
    int32_t width, height; // of the contour, its height plus up to 10^5
    int32_t half_span;     // of the rectangle (or diamond), about the centre
    int32_t centre_x, centre_y;
    bool diamond; // a diamond round the contour's middle instead of a rectangle round its height
};

MeasureCount measure_on_steps(const StepScale &scale, uint32_t seed, int rounds)
{
    std::mt19937 rng(seed);
    MeasureCount on_step;
    for (int round = 0; round < rounds; round++) {
        const int32_t width = scale.width, height = scale.height + (int32_t)(rng() % 100000);
        const int32_t edge = scale.half_span;
        std::uniform_int_distribution<int32_t> place(-edge / (scale.diamond ? 8 : 2),
                                                     edge / (scale.diamond ? 8 : 2));
        const int32_t x0 = scale.centre_x + place(rng);
        const int32_t y0 = scale.centre_y + (scale.diamond    ? -height / 2
                                             : round % 2 == 0 ? edge - height - 20
                                                              : -edge + 20);
        // Counter-clockwise from the foot: the bottom side, the right side, a roof of slanted
        // edges back to the left side, down the left side to one unit above the foot.
        Ring body = {pt(x0 + width, y0), pt(x0 + width, y0 + height - 5000)};
        const int roof = 2 + (int)(rng() % 12);
        for (int i = 1; i < roof; i++)
            body.push_back(pt(x0 + width - (int32_t)((int64_t)width * i / roof),
                              y0 + height - (int32_t)(rng() % 10000)));
        body.push_back(pt(x0, y0 + height - 5000));
        body.push_back(pt(x0, y0 + 1));
        Ring foot = body;
        foot.push_back(pt(x0, y0)); // doubled area without the sliver
        const __int128 base = ring_area2(foot);
        const int64_t step = (int64_t)1 << 21;
        const int64_t target = ((int64_t)base / step + 1) * step + (round % 3 - 1);
        const int32_t sliver = (int32_t)(target - (int64_t)base); // the sliver's doubled area
        body.push_back(pt(x0 - sliver, y0));
        EXPECT_EQ(ring_area2(body), (__int128)target);
        const Ring a = clockwise(body);
        const int32_t left = scale.centre_x - edge, right = scale.centre_x + edge;
        const Ring b =
            scale.diamond
                ? clockwise({pt(left, scale.centre_y), pt(scale.centre_x, scale.centre_y - edge),
                             pt(right, scale.centre_y), pt(scale.centre_x, scale.centre_y + edge)})
                : clockwise({pt(left, y0 - 10), pt(right, y0 - 10), pt(right, y0 + height + 10),
                             pt(left, y0 + height + 10)});
        expect_measure_matches(a, b, 20, &on_step, "on a step", round);
        expect_measure_matches(b, a, 20, &on_step, "on a step", round);
    }
    return on_step;
}

// A rectangle 2^31 wide, as far out as the double walk goes. The terms against the rectangle's
// far side are near 2^59, and the double sum is off by up to about a hundred units: the double
// walk must decline, and a bound taken too small gives a wrong measure here.
TEST(EdgeRingsOverlapMeasure, AreasOnAStepOfTheMeasureFallBack)
{
    const StepScale wide = {1 << 18, 1 << 28, (1 << 30) - 1000, 0, 0, false};
    const MeasureCount on_step = measure_on_steps(wide, 2113, 300);
    EXPECT_LT(on_step.quick, on_step.taken / 10);
}

// Both rings inside a box under 2^25, far from the origin, where the trapezoid terms are summed
// by their integer parts: the double sum is nearly exact there, and the double walk answers
// some of these measures, each of which must be the long double walk's. Inside a diamond, the
// contour's edges meet sloped sides that overlap them in x, so most pairs are decided one by one.
TEST(EdgeRingsOverlapMeasure, AreasOnAStepWithinASmallBoxMatch)
{
    const StepScale rectangle = {1 << 22,   (1 << 24) - 200000, (1 << 24) - 1000,
                                 900000000, -900000000,         false};
    EXPECT_GT(measure_on_steps(rectangle, 3301, 300).quick, 0);
    const StepScale diamond = {1 << 20, 1 << 23, (1 << 24) - 1000, -900000000, 900000000, true};
    measure_on_steps(diamond, 3307, 300);
}

struct OffsetCase {
    point_t start, end, p;
    int32_t expected;
};

TEST(EdgeXOffset, ValuesOnTheEdgesLine)
{
    const OffsetCase cases[] = {
        {pt(0, 0), pt(10, 10), pt(0, 5), 5}, // x 5 on the line at y 5
        {pt(0, 0), pt(10, 10), pt(8, 5), -3},
        {pt(0, 0), pt(10, 30), pt(0, 10), 3},   // 3.33 truncated
        {pt(0, 0), pt(-10, 30), pt(0, 10), -3}, // -3.33 truncated toward zero
        {pt(4, 0), pt(4, 50), pt(1, 20), 3},    // vertical edge
        {pt(4, 7), pt(9, 7), pt(1, 20), 3},     // horizontal edge: the start's x
    };
    for (const OffsetCase &c : cases) {
        edge_head_t e;
        edge_set_points(&e, c.start, c.end);
        EXPECT_EQ(edge_x_offset(&e, c.p), c.expected) << c.start << c.end << c.p;
    }
}

} // namespace
