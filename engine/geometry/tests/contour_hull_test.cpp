// Reflex and hull lists of outlines, against brute-force references on seeded random simple
// polygons.
#include "contour_hull.h"
#include "index_list.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

namespace
{

std::vector<int> items(const index_list_t &list)
{
    return std::vector<int>(list.items, list.items + list.count);
}

// Indices of the vertices on the hull's boundary: corners from Andrew's chain, then every vertex
// on a side between two corners.
std::vector<int> reference_hull_indices(const Ring &r)
{
    const Ring h = reference_hull_corners(r);
    std::vector<int> out;
    for (size_t i = 0; i < r.size(); i++) {
        bool on = false;
        for (size_t k = 0; k < h.size() && !on; k++) {
            const point_t a = h[k], b = h[(k + 1) % h.size()];
            on = r[i] == a || (h.size() >= 2 && reference_orientation(a, b, r[i]) == 0 &&
                               reference_on_segment(r[i], a, b));
        }
        if (on)
            out.push_back((int)i);
    }
    return out;
}

std::vector<int> reference_reflex(const Ring &r)
{
    std::vector<int> out;
    const size_t n = r.size();
    for (size_t i = 0; i < n; i++) {
        if (reference_orientation(r[(i + n - 1) % n], r[i], r[(i + 1) % n]) > 0)
            out.push_back((int)i);
    }
    return out;
}

struct Lists {
    index_list_t reflex = {nullptr, 0};
    hull_list_t hull = {{nullptr, 0}, 0};
    ~Lists()
    {
        index_list_free(&reflex);
        hull_list_free(&hull);
    }
};

TEST(ContourHull, RandomPolygonsMatchBruteForce)
{
    std::mt19937 rng(1191);
    for (int round = 0; round < 300; round++) {
        const int n = 3 + (int)(rng() % (round < 200 ? 40 : 400));
        Ring r = random_simple_polygon(rng, n);
        if (round % 3 == 0)
            std::reverse(r.begin(), r.end()); // either orientation
        if (round % 5 == 0)
            std::rotate(r.begin(), r.begin() + rng() % r.size(), r.end());
        Contour c(r);
        Lists lists;
        ASSERT_EQ(1, contour_hull_list(&c.p, &lists.hull));
        ASSERT_EQ(1, contour_reflex_list(&c.p, &lists.reflex));
        ASSERT_EQ(reference_hull_indices(r), items(lists.hull.indices)) << "round " << round;
        __int128 twice = ring_area2(reference_hull_corners(r));
        if (twice < 0)
            twice = -twice;
        EXPECT_EQ((int64_t)(twice / 2), lists.hull.reference_area) << "round " << round;
        // the reflex vertices of a counter-clockwise ring are its convex ones
        if (ring_area2(r) < 0) {
            EXPECT_EQ(reference_reflex(r), items(lists.reflex)) << "round " << round;
        }
    }
}

TEST(ContourHull, ConvexOutlineListsEveryVertex)
{
    // a clockwise rectangle with a straight vertex in two of its sides
    Contour c({pt(0, 0), pt(0, 50), pt(0, 100), pt(200, 100), pt(200, 0), pt(100, 0)});
    Lists lists;
    ASSERT_EQ(1, contour_hull_list(&c.p, &lists.hull));
    EXPECT_EQ(c.p.count, lists.hull.indices.count);
    EXPECT_EQ(20000, lists.hull.reference_area);
    ASSERT_EQ(1, contour_reflex_list(&c.p, &lists.reflex));
    EXPECT_EQ(0, lists.reflex.count); // straight vertices are not reflex

    // a straight vertex reached last, after the corner beyond it on the same side
    Contour late({pt(0, 0), pt(5, 5), pt(10, 0), pt(5, 0)});
    ASSERT_EQ(1, contour_hull_list(&late.p, &lists.hull));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3}), items(lists.hull.indices));
    EXPECT_EQ(25, lists.hull.reference_area);
}

TEST(ContourHull, LShape)
{
    // clockwise L: the inner corner (100, 100) is the only reflex vertex
    Contour c({pt(0, 0), pt(0, 300), pt(100, 300), pt(100, 100), pt(300, 100), pt(300, 0)});
    Lists lists;
    ASSERT_EQ(1, contour_reflex_list(&c.p, &lists.reflex));
    EXPECT_EQ(std::vector<int>({3}), items(lists.reflex));
    ASSERT_EQ(1, contour_hull_list(&c.p, &lists.hull));
    EXPECT_EQ(std::vector<int>({0, 1, 2, 4, 5}), items(lists.hull.indices));
    EXPECT_EQ(70000, lists.hull.reference_area); // 300 x 300 less the cut-off triangle
}

TEST(ContourHull, DegenerateOutlines)
{
    Lists lists;
    Contour flat({pt(0, 0), pt(5, 0), pt(10, 0)});
    ASSERT_EQ(1, contour_hull_list(&flat.p, &lists.hull));
    EXPECT_EQ(1, lists.hull.reference_area); // never 0: it divides
    EXPECT_EQ(3, lists.hull.indices.count);  // all on the hull's boundary
    Contour two({pt(0, 0), pt(5, 5)});
    ASSERT_EQ(1, contour_hull_list(&two.p, &lists.hull));
    EXPECT_EQ(std::vector<int>({0, 1}), items(lists.hull.indices));
    Contour empty;
    ASSERT_EQ(1, contour_hull_list(&empty.p, &lists.hull));
    EXPECT_EQ(0, lists.hull.indices.count);
    ASSERT_EQ(1, contour_reflex_list(&empty.p, &lists.reflex));
    EXPECT_EQ(0, lists.reflex.count);
}

TEST(ContourHull, OutlineTooLongForSixteenBitIndices)
{
    std::vector<point_t> ring;
    for (int i = 0; i < INDEX_LIST_MAX_POINTS + 1; i++)
        ring.push_back(pt(i, i % 2));
    Contour c(ring);
    Lists lists;
    EXPECT_EQ(0, contour_hull_list(&c.p, &lists.hull));
    EXPECT_EQ(0, lists.hull.indices.count);
    EXPECT_EQ(0, contour_reflex_list(&c.p, &lists.reflex));
    EXPECT_EQ(0, lists.reflex.count);
}

} // namespace
