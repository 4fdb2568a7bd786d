// Outline rebuilding: corner detection by window fits, the cut into pieces, the fallback for a
// single piece, and property checks on smooth random shapes with sharp corners added.
#include "outline_rebuilder.h"
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

const double kPi = 3.14159265358979323846;

class Rebuild : public ::testing::Test {
protected:
    OutlineWorker w;
    outline_rebuilder_t rb;
    bool ok = false;

    void SetUp() override
    {
        ok = w.ok && outline_rebuilder_init(&rb);
        rb.simplifier.resampler = &w.resampler;
        rb.simplifier.filter = &w.filter;
        rb.simplifier.fixer = w.fixer;
        rb.simplifier.tracer = w.tracer;
        rb.simplifier.offsetter = &w.offsetter;
    }
    void TearDown() override
    {
        outline_rebuilder_free(&rb);
    }

    simplify_request_t request(const Contour &c, int32_t factor)
    {
        simplify_request_t r;
        std::memset(&r, 0, sizeof(r));
        r.contour = &c.p;
        r.closed = 1;
        r.mode = 2;
        r.convex_tolerance = 85;
        r.concave_tolerance = 1000;
        r.run_threshold = -1;
        r.resample_step = 1000;
        r.resample_target = -1;
        r.filter_threshold = 10000;
        r.filter_angle = 0.000174532925199;
        r.piece_length_factor = factor;
        return r;
    }
    Ring result() const
    {
        return ring_of(rb.simplifier.result);
    }
    int32_t working_index(point_t p) const
    {
        for (int32_t i = 0; i < rb.working.count; i++)
            if (rb.working.points[i] == p)
                return i;
        return -1;
    }
    double piece_length(const rebuild_piece_t &piece) const
    {
        const int32_t n = rb.working.count;
        double length = 0;
        for (int32_t i = piece.from; i != piece.to; i = (i + 1) % n)
            length += point_distance(rb.working.points[i], rb.working.points[(i + 1) % n]);
        return length;
    }
};

// ---- Corners and pieces ---------------------------------------------------------------------

TEST_F(Rebuild, SquareGivesOnePiecePerSideAndKeepsItsCorners)
{
    ASSERT_TRUE(ok);
    const Ring corners = square(100000);
    Contour c(corners);
    for (int fit = 0; fit < 2; fit++) {
        simplify_request_t r = request(c, 200); // unit 200 mm: longer than a side
        r.fit_piece_ends = fit;
        r.sharpen_corners = fit;
        ASSERT_EQ(1, outline_rebuild(&r, &rb));
        ASSERT_EQ(4, rb.piece_count);
        for (const point_t corner : corners) {
            const int32_t v = working_index(corner);
            ASSERT_GE(v, 0) << corner;
            EXPECT_EQ(1, rb.detector.vertices[v].corner) << corner;
            EXPECT_NEAR(1.5 * kPi, rb.detector.vertices[v].angle, 1e-9) << corner;
        }
        for (int32_t k = 0; k < rb.piece_count; k++)
            EXPECT_NEAR(100000.0, piece_length(rb.pieces[k]), 1.0);
        const Ring out = result();
        EXPECT_EQ(4u, out.size());
        for (const point_t corner : corners)
            EXPECT_NE(out.end(), std::find(out.begin(), out.end(), corner)) << corner;
        EXPECT_TRUE(ring_is_simple(out));
    }
}

TEST_F(Rebuild, PiecesLongerThanTheUnitAreSplitEvenly)
{
    ASSERT_TRUE(ok);
    EXPECT_EQ(3, rebuild_piece_split_count(50000.0, 20000));
    EXPECT_EQ(1, rebuild_piece_split_count(19999.0, 20000));
    EXPECT_EQ(2, rebuild_piece_split_count(19999.5, 20000));
    EXPECT_EQ(1, rebuild_piece_split_count(50000.0, 0)); // no unit: no split

    // Every 50 mm side of the square between two corners becomes three pieces of about 16.7 mm.
    Contour c(square(50000));
    simplify_request_t r = request(c, 20);
    ASSERT_EQ(1, outline_rebuild(&r, &rb));
    ASSERT_EQ(12, rb.piece_count);
    for (int32_t k = 0; k < rb.piece_count; k++) {
        EXPECT_NEAR(50000.0 / 3.0, piece_length(rb.pieces[k]), 1000.0) << k;
        EXPECT_EQ(rb.pieces[k].to, rb.pieces[(k + 1) % rb.piece_count].from);
    }
    const Ring out = result();
    EXPECT_EQ(4u, out.size());
    EXPECT_TRUE(ring_is_simple(out));
}

TEST_F(Rebuild, LongEdgesBecomeTwoPointPieces)
{
    ASSERT_TRUE(ok);
    // With a 50 mm run threshold the 100 mm sides are runs of their own and the 20 mm sides
    // short runs.
    const Ring corners = {pt(0, 0), pt(0, 20000), pt(100000, 20000), pt(100000, 0)};
    Contour c(corners);
    simplify_request_t r = request(c, 200);
    r.run_threshold = 50000;
    r.fit_piece_ends = 1;
    ASSERT_EQ(1, outline_rebuild(&r, &rb));
    ASSERT_EQ(4, rb.piece_count);
    int long_pieces = 0;
    for (int32_t k = 0; k < rb.piece_count; k++) {
        const rebuild_piece_t &piece = rb.pieces[k];
        long_pieces += piece.is_long;
        const double expected = piece.is_long ? 100000.0 : 20000.0;
        EXPECT_NEAR(expected, piece_length(piece), 1.0) << k;
        if (piece.is_long) {
            EXPECT_EQ(2, rb.outlines.items[k].count);
        }
    }
    EXPECT_EQ(2, long_pieces);
    const Ring out = result();
    EXPECT_EQ(4u, out.size());
    for (const point_t corner : corners)
        EXPECT_NE(out.end(), std::find(out.begin(), out.end(), corner)) << corner;
}

// An outline spanning the whole coordinate range (its box corners and the middles of its sides)
// is rebuilt on a working contour of about REBUILD_MAX_WORKING_POINTS points, at a step that
// grows with its size instead of the count (at the fixed step it would have sixteen million), and
// keeps its corners; the settings are those of an import with offset options.
TEST_F(Rebuild, AnOutlineSpanningTheRangeIsRebuiltOnABoundedWorkingContour)
{
    ASSERT_TRUE(ok);
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const Ring outline = {pt(lo, lo), pt(lo, 0),  pt(lo, hi), pt(0, hi),
                          pt(hi, hi), pt(hi, 0),  pt(hi, lo), pt(0, lo)};
    Contour c(outline);
    for (const int32_t threshold : {0, 5, 10}) {
        SCOPED_TRACE(threshold);
        simplify_request_t r = request(c, 500);
        r.resample_step = 5000;
        r.run_threshold = threshold;
        r.fit_piece_ends = 1;
        const int rebuilt = outline_rebuild(&r, &rb);
        // The enlarged step gives about the count: it is cut to whole units, and each edge
        // rounds its pieces up.
        EXPECT_LE(rb.working.count, REBUILD_MAX_WORKING_POINTS + REBUILD_MAX_WORKING_POINTS / 1000);
        EXPECT_GE(rb.working.count, REBUILD_MAX_WORKING_POINTS / 2);
        ASSERT_EQ(1, rebuilt);
        const Ring out = result();
        for (const point_t corner : {pt(lo, lo), pt(lo, hi), pt(hi, hi), pt(hi, lo)})
            EXPECT_NE(out.end(), std::find(out.begin(), out.end(), corner)) << corner;
    }
}

// An outline with one bend of the given turn at (100000, 0), between edges of 100 and 60 mm,
// closed far away by corners that lie more than a window from the bend.
Ring bend(double turn_degrees)
{
    const double a = -turn_degrees * kPi / 180.0;
    const point_t v = pt(100000, 0);
    const point_t b = pt(v.x + (int32_t)std::lround(60000 * std::cos(a)),
                         (int32_t)std::lround(60000 * std::sin(a)));
    return {pt(0, 0), v, b, pt(b.x, -200000), pt(0, -200000)};
}

TEST_F(Rebuild, ABendIsACornerFromThirtyDegrees)
{
    ASSERT_TRUE(ok);
    const struct {
        double turn;
        int corner;
    } cases[] = {{25, 0}, {29, 0}, {31, 1}, {35, 1}, {90, 1}, {150, 1}};
    for (const auto &k : cases) {
        Contour c(bend(k.turn));
        simplify_request_t r = request(c, 1000);
        outline_rebuild(&r, &rb);
        const int32_t v = working_index(pt(100000, 0));
        ASSERT_GE(v, 0);
        EXPECT_EQ(k.corner, rb.detector.vertices[v].corner) << k.turn;
        EXPECT_NEAR(kPi + k.turn * kPi / 180.0, rb.detector.vertices[v].angle, 2e-4) << k.turn;
        // Resampled points in between are never evaluated.
        EXPECT_DOUBLE_EQ(kPi, rb.detector.vertices[v + 1].angle);
    }
}

TEST_F(Rebuild, ScatteredWindowOrStrongerNeighbourIsNoCorner)
{
    ASSERT_TRUE(ok);
    // A zigzag of 1.5 mm amplitude leads into a right-angled corner at (60000, 0).
    Ring zigzag = {pt(0, -100000), pt(0, 0)};
    for (int32_t x = 3000; x < 60000; x += 3000)
        zigzag.push_back(pt(x, (x / 3000) % 2 ? 1500 : -1500));
    zigzag.push_back(pt(60000, 0));
    zigzag.push_back(pt(60000, -100000));
    Contour c(zigzag);
    simplify_request_t r = request(c, 1000);
    outline_rebuild(&r, &rb);
    const int32_t v = working_index(pt(60000, 0));
    ASSERT_GE(v, 0);
    EXPECT_DOUBLE_EQ(kPi, rb.detector.vertices[v].angle);
    EXPECT_EQ(0, rb.detector.vertices[v].corner);

    // Two bends of 35 and 60 degrees 15 mm apart: only the stronger is a corner.
    const double a = -35 * kPi / 180.0, b = -95 * kPi / 180.0;
    const point_t p = pt(100000, 0);
    const point_t q = pt(p.x + (int32_t)std::lround(15000 * std::cos(a)),
                         (int32_t)std::lround(15000 * std::sin(a)));
    const point_t e = pt(q.x + (int32_t)std::lround(60000 * std::cos(b)),
                         q.y + (int32_t)std::lround(60000 * std::sin(b)));
    Contour two({pt(0, 0), p, q, e, pt(0, e.y)});
    simplify_request_t r2 = request(two, 1000);
    outline_rebuild(&r2, &rb);
    const int32_t vp = working_index(p), vq = working_index(q);
    ASSERT_GE(vp, 0);
    ASSERT_GE(vq, 0);
    EXPECT_EQ(0, rb.detector.vertices[vp].corner);
    EXPECT_EQ(1, rb.detector.vertices[vq].corner);
}

TEST_F(Rebuild, ASinglePieceIsNotRebuilt)
{
    ASSERT_TRUE(ok);
    // A circle has no corners; with a unit longer than its perimeter it stays one piece.
    Ring circle;
    for (int i = 0; i < 90; i++) {
        const double a = -2 * kPi * i / 90;
        circle.push_back(pt((int32_t)std::lround(50000 * std::cos(a)),
                            (int32_t)std::lround(50000 * std::sin(a))));
    }
    Contour c(circle);
    simplify_request_t r = request(c, 1000);
    EXPECT_EQ(0, outline_rebuild(&r, &rb));
    EXPECT_EQ(1, rb.piece_count);
    // With a 20 mm unit the same circle is rebuilt from pieces of about that length.
    r = request(c, 20);
    ASSERT_EQ(1, outline_rebuild(&r, &rb));
    EXPECT_EQ(16, rb.piece_count); // trunc(314159.5) / 20000 + 1
    EXPECT_TRUE(ring_is_simple(result()));
    // Bad input gives 0, not a crash.
    Contour empty;
    r.contour = &empty.p;
    EXPECT_EQ(0, outline_rebuild(&r, &rb));
    r.contour = nullptr;
    EXPECT_EQ(0, outline_rebuild(&r, &rb));
}

// ---- Property check on smooth random shapes with corners --------------------------------------

// An ellipse of 120 vertices with a few of them pushed outward into long spikes: the spike tips
// are the shape's corners, everything else turns by about 3 degrees a vertex.
Ring spiked_ellipse(std::mt19937 &rng, std::vector<point_t> *tips)
{
    std::uniform_int_distribution<int> radius(40000, 80000), spikes(1, 4), push(40, 70);
    const int n = 120;
    const double rx = radius(rng), ry = radius(rng);
    const int count = spikes(rng);
    std::vector<int> at;
    const int offset = std::uniform_int_distribution<int>(0, n - 1)(rng);
    for (int k = 0; k < count; k++)
        at.push_back((offset + k * n / count) % n);
    Ring ring;
    for (int i = 0; i < n; i++) {
        const double a = -2 * kPi * i / n;
        double scale = 1.0;
        if (std::find(at.begin(), at.end(), i) != at.end())
            scale += push(rng) / 100.0;
        const point_t p = pt((int32_t)std::lround(rx * scale * std::cos(a)),
                             (int32_t)std::lround(ry * scale * std::sin(a)));
        if (scale > 1.0)
            tips->push_back(p);
        ring.push_back(p);
    }
    return ring;
}

TEST_F(Rebuild, SpikedEllipsesKeepTheirCornersAndStaySimple)
{
    ASSERT_TRUE(ok);
    std::mt19937 rng(1122);
    for (int round = 0; round < 40; round++) {
        std::vector<point_t> tips;
        const Ring shape = spiked_ellipse(rng, &tips);
        Contour c(shape);
        simplify_request_t r = request(c, 10 + round % 20);
        r.fit_piece_ends = round % 2;
        r.sharpen_corners = round % 4 == 1;
        r.offset_pieces = round % 5 == 4;
        ASSERT_EQ(1, outline_rebuild(&r, &rb)) << round;
        const Ring out = result();
        ASSERT_TRUE(ring_is_simple(out)) << round;
        EXPECT_LT(ring_area2(out), 0) << round; // clockwise
        const double convex = r.convex_tolerance, concave = r.concave_tolerance;
        const double slack = r.offset_pieces ? concave : 0.0;
        for (const point_t tip : tips) {
            const int32_t v = working_index(tip);
            ASSERT_GE(v, 0) << round;
            EXPECT_EQ(1, rb.detector.vertices[v].corner) << round << " " << tip;
            double nearest = HUGE_VAL;
            for (const point_t p : out)
                nearest = std::min(nearest, point_distance(p, tip));
            EXPECT_LE(nearest, convex + slack + 2.0) << round << " " << tip;
        }
        // Offset pieces stand off by the concave tolerance (up to 1.25 times it at a kept
        // mitre) before their dents are bridged by as much again.
        const double reach =
            r.offset_pieces ? 2.25 * concave + convex : std::max(convex, concave);
        for (const point_t p : shape)
            EXPECT_LE(boundary_distance(out, p), reach + 2.0) << round << " " << p;
        EXPECT_LE(out.size(), shape.size()) << round;
    }
}

} // namespace
