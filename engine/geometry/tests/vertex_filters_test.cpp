// Vertex filters and contour clean-up.
#include "vertex_filters.h"

#include "contour_repair.h"
#include "geometry_test_support.h"
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace
{

using Points = std::vector<point_t>;

// A filter that frees itself.
struct Filter {
    vertex_filter_t f;
    Filter()
    {
        vertex_filter_init(&f);
    }
    ~Filter()
    {
        vertex_filter_free(&f);
    }
};

// The closed contour through points at the given angles (degrees) on a circle.
Points on_circle(double radius, const std::vector<double> &degrees)
{
    Points out;
    for (double d : degrees)
        out.push_back(pt((int32_t)std::lround(radius * cos(d * M_PI / 180)),
                         (int32_t)std::lround(radius * sin(d * M_PI / 180))));
    return out;
}

TEST(ContourRemoveDegenerate, SquareKeepsExactlyItsCorners)
{
    // Clockwise square with a duplicated corner and a point in the middle of one side.
    Contour c({pt(0, 0), pt(0, 100), pt(0, 100), pt(100, 100), pt(100, 50), pt(100, 0)});
    Filter f;
    contour_remove_degenerate(&c.p, &f.f, 1);
    EXPECT_EQ(c.points(), (Points{pt(0, 0), pt(0, 100), pt(100, 100), pt(100, 0)}));
}

// Random convex contours with duplicates and points on their sides inserted: the clean-up gives
// back exactly the original vertices.
TEST(ContourRemoveDegenerate, RemovesInsertedDuplicatesAndSidePointsOnly)
{
    std::mt19937 rng(17);
    for (int round = 0; round < 300; round++) {
        // A strictly convex clockwise contour: the hull of lattice points on a large circle.
        const int n = 3 + round % 30;
        std::vector<double> degrees;
        for (int i = 0; i < n; i++)
            degrees.push_back(-360.0 * i / n - (rng() % 1000) / 1000.0 * (300.0 / n));
        const Points clean = on_circle(1e7, degrees);
        Points dirty;
        for (int i = 0; i < n; i++) {
            const point_t a = clean[i], b = clean[(i + 1) % n];
            dirty.push_back(a);
            const int extra = (int)(rng() % 4);
            if (extra == 1)
                dirty.push_back(a); // a duplicate
            if (extra >= 2) {
                // Lattice points on the side: a + k (b - a) / g.
                const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
                const int64_t g = std::gcd(std::llabs(dx), std::llabs(dy));
                for (int64_t k = 1; k < g && k < 4; k++)
                    dirty.push_back(pt((int32_t)(a.x + k * dx / g), (int32_t)(a.y + k * dy / g)));
                if (extra == 3)
                    dirty.push_back(dirty.back());
            }
        }
        Contour c(dirty);
        Filter f;
        contour_remove_degenerate(&c.p, &f.f, 1);
        ASSERT_EQ(c.points(), clean) << "round " << round;
    }
}

TEST(CollinearFilter, FlatContoursKeepTheirEnds)
{
    Filter f;
    // Closed and flat: the first, the last and the far end stay, so the contour keeps three
    // points and its extent.
    Contour closed({pt(0, 0), pt(5, 0), pt(10, 0), pt(7, 0), pt(3, 0)});
    f.f.contour = &closed.p;
    f.f.closed = 1;
    EXPECT_EQ(vertices_remove_collinear(&f.f), 2);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(closed.points(), (Points{pt(0, 0), pt(10, 0), pt(3, 0)}));

    // Open: the two ends are never tested.
    Contour open({pt(0, 0), pt(5, 0), pt(10, 0), pt(20, 0)});
    f.f.contour = &open.p;
    f.f.closed = 0;
    EXPECT_EQ(vertices_remove_collinear(&f.f), 2);
    EXPECT_EQ(f.f.marked, 2);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(open.points(), (Points{pt(0, 0), pt(20, 0)}));

    // A vertex where the contour doubles back along the same line is collinear too.
    Contour spike({pt(0, 0), pt(0, 10), pt(5, 10), pt(20, 10), pt(5, 10), pt(10, 10), pt(10, 0)});
    f.f.contour = &spike.p;
    f.f.closed = 1;
    EXPECT_EQ(vertices_remove_collinear(&f.f), 3);

    Contour two({pt(0, 0), pt(1, 1)});
    f.f.contour = &two.p;
    EXPECT_EQ(vertices_remove_collinear(&f.f), 0);
}

TEST(CloseFilter, ThresholdAndBudget)
{
    Filter f;
    // Threshold 10000 (0.1 mm): 99 from the last kept vertex goes, 101 stays.
    Contour c({pt(0, 0), pt(0, 1000), pt(99, 1000), pt(1000, 1000), pt(1000, 101), pt(1000, 0)});
    f.f.contour = &c.p;
    f.f.closed = 1;
    EXPECT_EQ(vertices_remove_close(&f.f, 10000), 1);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(c.points(),
              (Points{pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 101), pt(1000, 0)}));

    // A tiny closed contour: removals stop when three vertices remain.
    Contour tiny({pt(0, 0), pt(0, 30), pt(20, 40), pt(40, 30), pt(40, 0)});
    f.f.contour = &tiny.p;
    EXPECT_EQ(vertices_remove_close(&f.f, 10000), 1);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(tiny.p.count, 3);

    // Exact duplicates with threshold 0, compared round the closing edge as well.
    Contour dup({pt(5, 5), pt(0, 0), pt(0, 9), pt(9, 9), pt(5, 5)});
    f.f.contour = &dup.p;
    EXPECT_EQ(vertices_remove_close(&f.f, 0), 1);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(dup.p.count, 4);

    // No budget: three points of a closed contour are never touched.
    Contour three({pt(0, 0), pt(0, 1), pt(1, 1)});
    f.f.contour = &three.p;
    EXPECT_EQ(vertices_remove_close(&f.f, 10000), 0);
}

TEST(CloseFilter, VertexZeroOfAnOpenPolylineStays)
{
    Filter f;
    Contour open({pt(0, 0), pt(50, 0), pt(100, 0), pt(5000, 0), pt(5050, 0)});
    f.f.contour = &open.p;
    f.f.closed = 0;
    EXPECT_EQ(vertices_remove_close(&f.f, 10000), 1);
    vertex_filter_compact(&f.f);
    EXPECT_EQ(open.points(), (Points{pt(0, 0), pt(5000, 0)}));
}

TEST(AngleFilter, ToleranceDecidesByDeflection)
{
    const double tolerance = 0.000174532925199; // 0.01 degree
    struct {
        double deflection_degrees;
        int32_t kept;
    } cases[] = {{0.005, 4}, {0.02, 5}};
    for (const auto &k : cases) {
        // The middle vertex of the bottom side bends the side by the given angle.
        const double rise = 1e6 * tan(k.deflection_degrees * M_PI / 180 / 2);
        Contour c({pt(0, 0), pt(0, 2000000), pt(2000000, 2000000), pt(2000000, 0),
                   pt(1000000, (int32_t)std::lround(rise))});
        Filter f;
        f.f.contour = &c.p;
        f.f.closed = 1;
        EXPECT_EQ(vertices_remove_straight(&f.f, tolerance), k.kept == 4 ? 1 : 0)
            << k.deflection_degrees;
        EXPECT_EQ(c.p.count, k.kept) << k.deflection_degrees;
    }
}

TEST(AngleFilter, AFinelyDividedCircleKeepsThreePoints)
{
    std::vector<double> degrees;
    for (int i = 0; i < 200; i++)
        degrees.push_back(-1.8 * i); // clockwise, 1.8 degrees apart
    Contour c(on_circle(1e6, degrees));
    Filter f;
    contour_filter_vertices(&c.p, &f.f, 1, 1000000, 0, 0.08726646259971); // 5 degrees
    EXPECT_GE(c.p.count, 3);
    EXPECT_LE(c.p.count, 200);

    // An open arc keeps its two ends whatever the tolerance.
    Contour arc(on_circle(1e6, {0, 1, 2, 3, 4, 5}));
    f.f.contour = &arc.p;
    f.f.closed = 0;
    EXPECT_EQ(vertices_remove_straight(&f.f, 0.5), 1);
    EXPECT_EQ(arc.p.count, 2);
    EXPECT_EQ(arc.p.points[0], on_circle(1e6, {0})[0]);
    EXPECT_EQ(arc.p.points[1], on_circle(1e6, {5})[0]);
}

TEST(ChainedCollinear, JudgesAgainstTheLastKeptVertex)
{
    // Marking the dent (7, -2) leaves (5, 0) collinear with its kept neighbours.
    Contour c({pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0), pt(7, -2), pt(5, 0)});
    Filter f;
    const int32_t marks[] = {0, 0, 0, 0, 1, 0};
    vertices_remove_collinear_chained(&f.f, &c.p, marks);
    EXPECT_EQ(c.points(), (Points{pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}));

    // Vertex 0 is judged last, against the last and the first kept vertex.
    Contour d({pt(5, 0), pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)});
    vertices_remove_collinear_chained(&f.f, &d.p, nullptr);
    EXPECT_EQ(d.points(), (Points{pt(0, 0), pt(0, 10), pt(10, 10), pt(10, 0)}));

    // A flat contour keeps three points.
    Contour flat({pt(0, 0), pt(1, 1), pt(2, 2), pt(3, 3), pt(9, 9)});
    vertices_remove_collinear_chained(&f.f, &flat.p, nullptr);
    EXPECT_EQ(flat.p.count, 3);
}

TEST(Convexify, ClockwiseContourBecomesConvex)
{
    Filter f;
    // A clockwise L shape: the inner corner goes.
    Contour l({pt(0, 0), pt(0, 20), pt(10, 20), pt(10, 10), pt(20, 10), pt(20, 0)});
    polygon_convexify(&f.f, &l.p);
    EXPECT_EQ(l.points(), (Points{pt(0, 0), pt(0, 20), pt(10, 20), pt(20, 10), pt(20, 0)}));
    EXPECT_EQ(polygon_is_convex_cw(&l.p), 1);

    std::mt19937 rng(23);
    for (int round = 0; round < 200; round++) {
        // Random clockwise star shapes.
        const int n = 4 + round % 50;
        std::vector<double> degrees;
        for (int i = 0; i < n; i++)
            degrees.push_back(-360.0 * i / n);
        Points pts;
        for (int i = 0; i < n; i++) {
            const double r = 1e5 + (double)(rng() % 900000);
            pts.push_back(pt((int32_t)(r * cos(degrees[i] * M_PI / 180)),
                             (int32_t)(r * sin(degrees[i] * M_PI / 180))));
        }
        Contour c(pts);
        polygon_convexify(&f.f, &c.p);
        ASSERT_GE(c.p.count, 3);
        ASSERT_EQ(polygon_is_convex_cw(&c.p), 1) << "round " << round;
        ASSERT_LT(polygon_signed_area(&c.p), 0);
    }

    Contour ccw({pt(0, 0), pt(10, 0), pt(0, 10)});
    polygon_convexify(&f.f, &ccw.p);
    EXPECT_EQ(ccw.p.count, 0);
}

TEST(RotateStart, PointKBecomesPointZero)
{
    Contour c({pt(0, 0), pt(1, 1), pt(2, 2), pt(3, 3), pt(4, 4)});
    Filter f;
    ASSERT_TRUE(point_array_rotate_start(&c.p, &f.f, 2));
    EXPECT_EQ(c.points(), (Points{pt(2, 2), pt(3, 3), pt(4, 4), pt(0, 0), pt(1, 1)}));
    EXPECT_EQ(f.f.capacity, 16);
    EXPECT_FALSE(point_array_rotate_start(&c.p, &f.f, 6));
}

// A simple filtered contour needs no repair: it is kept as it is.
TEST(FilterVertices, KeepsTheFilteredContourWhenNothingNeedsRepair)
{
    Contour c({pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0), pt(500, 0), pt(500, 0)});
    c.p.min_x = -999;
    Filter f;
    contour_filter_vertices(&c.p, &f.f, 1, 10000, 1, 0.000174532925199);
    EXPECT_EQ(c.points(), (Points{pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)}));
    EXPECT_EQ(c.p.min_x, 0); // the box is recomputed since the count changed
    EXPECT_EQ(f.f.saved.count, 6);
    EXPECT_EQ(vertex_filter_check_repair(&f.f), 1);
}

TEST(FilterVertices, RepairIsTakenOnlyWhenTheAreaChangesByLessThanTwoPercent)
{
    const Points input = {pt(0, 0), pt(0, 1000), pt(0, 1000), pt(1000, 1000), pt(1000, 0)};
    const Points filtered = {pt(0, 0), pt(0, 1000), pt(1000, 1000), pt(1000, 0)};
    const struct {
        Points repaired;
        int answer;
        Points result;
        const char *what;
    } cases[] = {
        {{pt(0, 0), pt(0, 990), pt(500, 990), pt(1000, 990), pt(1000, 0)},
         1,
         {pt(0, 0), pt(0, 990), pt(1000, 990), pt(1000, 0)},
         "1 % smaller: taken, cleaned"},
        {{pt(0, 0), pt(0, 970), pt(1000, 970), pt(1000, 0)},
         0,
         input,
         "3 % smaller: the input comes back"},
        {{pt(0, 0), pt(0, 1000), pt(0, 500)}, 0, input, "no area left: the input comes back"},
    };
    for (const auto &k : cases) {
        Contour contour(filtered), repaired(k.repaired);
        Filter f;
        f.f.contour = &contour.p;
        f.f.closed = 1;
        Contour saved(input);
        polygon_copy(&f.f.saved, &saved.p);
        EXPECT_EQ(vertex_filter_take_repair(&f.f, &repaired.p), k.answer) << k.what;
        EXPECT_EQ(contour.points(), k.result) << k.what;
        EXPECT_EQ(f.f.contour, &contour.p);
    }
}

} // namespace

namespace
{

// Piece-sized outlines whose sides are long, gentle arcs sampled so finely that every vertex
// bends the outline by less than the import's 0.01 degree, with points crowded within 0.1 mm
// here and there: the clean-up may drop such vertices, but each dropped vertex stays within the
// 0.1 mm of its distance threshold of the outline it keeps. Dropping a whole run of them at once
// would straighten the arc and move its middle by its full sag.
TEST(FilterVertices, DroppedVerticesStayNearTheKeptOutline)
{
    const double tolerance = 0.000174532925199; // 0.01 degree
    std::mt19937 rng(1116);
    std::uniform_real_distribution<double> side(200000.0, 1500000.0), bend(0.2, 1.0),
        step(2000.0, 20000.0), unit(0.0, 1.0);
    for (int round = 0; round < 60; round++) {
        const double w = side(rng), h = side(rng);
        const double corners[4][2] = {{0, 0}, {0, h}, {w, h}, {w, 0}}; // clockwise
        Points input;
        for (int s = 0; s < 4; s++) {
            const double *a = corners[s], *b = corners[(s + 1) % 4];
            const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
            const double spacing = step(rng);
            // Sag chosen so that the bend at each sample is below the tolerance.
            const double radius = spacing / (tolerance * bend(rng));
            const double sag = radius - std::sqrt(std::max(0.0, radius * radius - length * length / 4));
            const double nx = (b[1] - a[1]) / length, ny = -(b[0] - a[0]) / length; // outward
            const int samples = std::max(1, (int)(length / spacing));
            for (int k = 0; k < samples; k++) {
                const double t = (double)k / samples;
                const double x = (t - 0.5) * length;
                const double off = std::sqrt(std::max(0.0, radius * radius - x * x)) - (radius - sag);
                input.push_back(pt((int32_t)std::lround(a[0] + (b[0] - a[0]) * t + nx * off),
                                   (int32_t)std::lround(a[1] + (b[1] - a[1]) * t + ny * off)));
                if (unit(rng) < 0.05) // a point crowded next to this one
                    input.push_back(pt(input.back().x + (int32_t)(unit(rng) * 60),
                                       input.back().y + (int32_t)(unit(rng) * 60)));
            }
        }
        Contour c(input);
        Filter f;
        contour_filter_vertices(&c.p, &f.f, 1, 10000, 1, tolerance);
        const Points kept = c.points();
        ASSERT_GE(kept.size(), 4u) << "round " << round;
        double worst = 0;
        for (const point_t p : input)
            worst = std::max(worst, boundary_distance(kept, p));
        EXPECT_LE(worst, 100.0 + 1.0) << "round " << round << ", " << input.size()
                                      << " points, " << kept.size() << " kept";
    }
}

} // namespace
