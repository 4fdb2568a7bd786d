// Pockets of a piece: acceptance by area and callback, the pocket records, the limit of the
// pocket index, and the labels on the edges of the piece's convex parts.
#include "contour_hull.h"
#include "convex_parts.h"
#include "pockets.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace
{

// A 100 x 1000 block whose top side has a triangular notch (40, 1000) - (50, 1000 - depth) -
// (60, 1000): one pocket of area 10 x depth, its run from vertex 2 to vertex 4.
Ring notched_block(int32_t depth)
{
    return {pt(0, 0),     pt(0, 1000),   pt(40, 1000), pt(50, 1000 - depth),
            pt(60, 1000), pt(100, 1000), pt(100, 0)};
}

struct Callback {
    int answer = 1;
    int asked = 0;
    intptr_t user_data = -1;
};

int accept_by_callback(intptr_t user_data, const work_pocket_t *, void *context)
{
    Callback *cb = static_cast<Callback *>(context);
    cb->asked++;
    cb->user_data = user_data;
    return cb->answer;
}

// A finder aimed at one contour with its hull; the reference area can be replaced so that the
// percentages fall on exact pocket areas.
struct Finder {
    pocket_finder_t *finder = pocket_finder_create();
    pocket_list_t pockets;
    hull_list_t hull = {{nullptr, 0}, 0};
    Callback callback;
    Contour contour;
    explicit Finder(const Ring &r, int64_t reference_area = 0) : contour(r)
    {
        pocket_list_init(&pockets);
        EXPECT_EQ(contour_hull_list(&contour.p, &hull), 1);
        if (reference_area > 0)
            hull.reference_area = reference_area;
        finder->contour = &contour.p;
        finder->hull = &hull;
        finder->output = &pockets;
        finder->accept = accept_by_callback;
        finder->accept_context = &callback;
        finder->user_data = 77;
    }
    ~Finder()
    {
        pocket_list_free(&pockets);
        hull_list_free(&hull);
        pocket_finder_free(finder);
    }
    int run()
    {
        return find_pockets_by_area(finder);
    }
};

TEST(Pockets, FinderStartsWithDefaultPercentages)
{
    pocket_finder_t *f = pocket_finder_create();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->min_area_percent, 10);
    EXPECT_EQ(f->important_area_percent, 33);
    EXPECT_EQ(f->work_capacity, 16);
    EXPECT_EQ(f->work[15].polygon.capacity, 64);
    pocket_finder_free(f);
}

TEST(Pockets, ConvexPieceHasNone)
{
    Finder f(clockwise({pt(0, 0), pt(0, 50), pt(30, 80), pt(90, 40), pt(60, 0)}));
    f.pockets.any_accepted = f.pockets.any_important = 1; // left over from an earlier piece
    ASSERT_EQ(f.run(), 1);
    EXPECT_EQ(f.pockets.count, 0);
    EXPECT_EQ(f.pockets.any_accepted, 0);
    EXPECT_EQ(f.pockets.any_important, 0);
    EXPECT_EQ(f.callback.asked, 0);
}

TEST(Pockets, HullListOutOfOrderOrRangeIsRefused)
{
    const std::vector<std::vector<int16_t>> lists = {{0, 1, 4, 2, 5, 6}, {0, 1, 2, 4, 5, 7}};
    for (const auto &items : lists) {
        Finder f(notched_block(300), 10000);
        ASSERT_EQ(f.run(), 1);
        ASSERT_EQ(f.pockets.count, 1);
        std::copy(items.begin(), items.end(), f.hull.indices.items);
        EXPECT_EQ(f.run(), 0);
        EXPECT_EQ(f.pockets.count, 0);
        EXPECT_EQ(f.pockets.pockets, nullptr);
        EXPECT_EQ(f.pockets.any_important, 0);
    }
}

struct AcceptCase {
    const char *what;
    int32_t depth; // pocket area 10 x depth against a reference area of 10000
    int32_t min_percent, important_percent;
    int answer;
    int asked, kept, accepted, important;
};

TEST(Pockets, AcceptanceByAreaAndCallback)
{
    const AcceptCase cases[] = {
        {"exactly 10 %: too small, callback not asked", 100, 10, 33, 1, 0, 0, 0, 0},
        {"just over 10 %", 101, 10, 33, 1, 1, 1, 1, 0},
        {"over 10 % but refused, not important: dropped", 101, 10, 33, 0, 1, 0, 0, 0},
        {"just under 33 %", 329, 10, 33, 1, 1, 1, 1, 0},
        {"exactly 33 %: important", 330, 10, 33, 1, 1, 1, 1, 1},
        {"important but refused: kept, not accepted", 330, 10, 33, 0, 1, 1, 0, 1},
        {"20 and 50: 25 % accepted, not important", 250, 20, 50, 1, 1, 1, 1, 0},
        {"20 and 50: 25 % refused: dropped", 250, 20, 50, 0, 1, 0, 0, 0},
        {"20 and 50: exactly 20 %", 200, 20, 50, 1, 0, 0, 0, 0},
        {"0 and 0: every pocket important", 1, 0, 0, 0, 1, 1, 0, 1},
    };
    for (const AcceptCase &c : cases) {
        Finder f(notched_block(c.depth), 10000);
        f.finder->min_area_percent = c.min_percent;
        f.finder->important_area_percent = c.important_percent;
        f.callback.answer = c.answer;
        ASSERT_EQ(f.run(), 1) << c.what;
        EXPECT_EQ(f.callback.asked, c.asked) << c.what;
        ASSERT_EQ(f.pockets.count, c.kept) << c.what;
        EXPECT_EQ(f.pockets.any_accepted, c.accepted) << c.what;
        EXPECT_EQ(f.pockets.any_important, c.important) << c.what;
        if (c.asked) {
            EXPECT_EQ(f.callback.user_data, 77) << c.what;
        }
        if (c.kept) {
            const pocket_t &p = f.pockets.pockets[0];
            EXPECT_EQ(p.area, 10 * c.depth) << c.what;
            EXPECT_EQ(p.accepted, c.accepted) << c.what;
            EXPECT_EQ(p.important, c.important) << c.what;
        }
    }
}

// A notch across nearly the whole coordinate range: its run's area lies beyond the 64-bit range
// and saturates; the pocket's area is its size all the same, never a negation that overflows.
TEST(Pockets, APocketAcrossTheWholeRangeHasTheLargestArea)
{
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    const Ring c_shape = clockwise({pt(lo, lo), pt(lo, hi), pt(hi, hi), pt(lo + 1, hi - 1),
                                    pt(lo + 1, lo + 1), pt(hi, lo)});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        Ring ring = c_shape;
        if (reversed)
            std::reverse(ring.begin(), ring.end());
        Finder f(ring);
        ASSERT_EQ(f.run(), 1);
        ASSERT_GT(f.pockets.count, 0);
        for (int32_t i = 0; i < f.pockets.count; i++)
            EXPECT_EQ(f.pockets.pockets[i].area, INT64_MAX);
    }
}

TEST(Pockets, RecordOfAPocketWhoseRunWrapsPastTheEnd)
{
    // The notched block started at every vertex: the record is the same, its start follows.
    const Ring block = notched_block(300);
    for (size_t k = 0; k < block.size(); k++) {
        Ring r(block.begin() + k, block.end());
        r.insert(r.end(), block.begin(), block.begin() + k);
        Finder f(r, 10000);
        ASSERT_EQ(f.run(), 1);
        ASSERT_EQ(f.pockets.count, 1) << k;
        const pocket_t &p = f.pockets.pockets[0];
        EXPECT_EQ(r[p.start], pt(40, 1000)) << k;
        EXPECT_EQ(p.span, 2) << k;
        EXPECT_EQ(p.area, 3000) << k;
        EXPECT_EQ(p.width, 20) << k;
        EXPECT_EQ(p.height, 300) << k;
        EXPECT_EQ(p.min_x, 40) << k;
        EXPECT_EQ(p.min_y, 700) << k;
        EXPECT_EQ(p.max_x, 60) << k;
        EXPECT_EQ(p.max_y, 1000) << k;
    }
}

TEST(Pockets, PocketsFillTheHullOnRandomPolygons)
{
    // With no threshold every pocket of positive area is kept, and the pockets with the piece
    // make up its hull: each area is truncated, so the sums agree within one unit per pocket.
    std::mt19937 rng(1121);
    for (int round = 0; round < 200; round++) {
        const Ring r = random_simple_polygon(rng, 5 + (int)(rng() % 40));
        Finder f(r);
        f.finder->min_area_percent = 0;
        f.finder->accept = nullptr;
        ASSERT_EQ(f.run(), 1);
        int64_t sum = 0;
        for (int32_t i = 0; i < f.pockets.count; i++) {
            const pocket_t &p = f.pockets.pockets[i];
            sum += p.area;
            EXPECT_EQ(p.accepted, 1);
            ASSERT_GE(p.span, 2);
            // The run ends on the next hull vertex.
            const int32_t end = (p.start + p.span) % (int32_t)r.size();
            EXPECT_NE(
                std::find(f.hull.indices.items, f.hull.indices.items + f.hull.indices.count, end),
                f.hull.indices.items + f.hull.indices.count);
        }
        const int64_t piece = (int64_t)(-ring_area2(r) / 2);
        EXPECT_NEAR((double)(sum + piece), (double)f.hull.reference_area, f.pockets.count + 1.0)
            << "round " << round;
    }
}

// A comb: a long block whose top has `teeth` triangular notches, notch k of depth 1 + k % 97.
Ring comb(int teeth)
{
    Ring r = {pt(0, 0), pt(0, 1000)};
    for (int k = 0; k < teeth; k++) {
        r.push_back(pt(10 * k + 2, 1000));
        r.push_back(pt(10 * k + 5, 1000 - (1 + k % 97)));
        r.push_back(pt(10 * k + 8, 1000));
    }
    r.push_back(pt(10 * teeth + 10, 1000));
    r.push_back(pt(10 * teeth + 10, 0));
    return r;
}

TEST(Pockets, AtMostTheLargestPocketsAreKept)
{
    const int teeth = 300;
    Finder f(comb(teeth));
    f.finder->min_area_percent = 0;
    ASSERT_EQ(f.run(), 1);
    ASSERT_EQ(f.pockets.count, POCKET_LIST_MAX);
    // Depths 1..97 repeat; 300 notches, the 45 smallest dropped: every depth-1 notch (four of
    // them) and so on up. Kept ones are in the order found and none is smaller than a dropped
    // one.
    std::vector<int64_t> all;
    for (int k = 0; k < teeth; k++)
        all.push_back((int64_t)3 * (1 + k % 97));
    std::vector<int64_t> sorted = all;
    std::sort(sorted.rbegin(), sorted.rend());
    const int64_t least = sorted[POCKET_LIST_MAX - 1];
    int32_t previous_start = -1;
    for (int32_t i = 0; i < f.pockets.count; i++) {
        const pocket_t &p = f.pockets.pockets[i];
        EXPECT_GE(p.area, least);
        EXPECT_GT(p.start, previous_start);
        previous_start = p.start;
    }
}

// ---- labels
// ---------------------------------------------------------------------------------------

struct PocketParts {
    part_list_t list;
    PocketParts()
    {
        part_list_init(&list);
    }
    ~PocketParts()
    {
        part_list_free(&list);
    }
    void add(const Ring &r)
    {
        Contour c(clockwise(r));
        ASSERT_EQ(part_list_add(&list, &c.p), 1);
    }
    // The label of the part edge from a to b, or -1 when there is no such edge.
    int64_t label(point_t a, point_t b) const
    {
        for (int32_t i = 0; i < list.count; i++) {
            const convex_part_t &part = list.parts[i];
            for (int32_t k = 0; k < part.count; k++) {
                if (convex_part_vertex(&part, k) == a &&
                    convex_part_vertex(&part, (k + 1) % part.count) == b)
                    return part.edges[k].flags;
            }
        }
        return -1;
    }
};

uint32_t pocket_label(uint32_t pocket, uint32_t contour_index)
{
    return PART_EDGE_POCKET | pocket << PART_EDGE_POCKET_INDEX_SHIFT |
           contour_index << PART_EDGE_CONTOUR_INDEX_SHIFT;
}

TEST(PocketLabels, EdgesOnAPocketRunGetItsIndex)
{
    Finder f(notched_block(300), 10000);
    ASSERT_EQ(f.run(), 1);
    ASSERT_EQ(f.pockets.count, 1);
    PocketParts parts;
    parts.add({pt(0, 0), pt(0, 1000), pt(40, 1000), pt(50, 700), pt(50, 0)});
    parts.add({pt(50, 0), pt(50, 700), pt(60, 1000), pt(100, 1000), pt(100, 0)});
    label_part_edges_by_pocket(&f.pockets, &f.contour.p, &parts.list);
    EXPECT_EQ(parts.list.pocket_edges, 1);
    EXPECT_EQ(parts.label(pt(40, 1000), pt(50, 700)), pocket_label(0, 2));
    EXPECT_EQ(parts.label(pt(50, 700), pt(60, 1000)), pocket_label(0, 3));
    EXPECT_EQ(parts.label(pt(0, 1000), pt(40, 1000)), 0); // contour, outside the pocket
    EXPECT_EQ(parts.label(pt(50, 700), pt(50, 0)), 0);    // the cut between the parts
    EXPECT_EQ(parts.label(pt(60, 1000), pt(100, 1000)), 0);

    // Labelled again without pockets: every label goes.
    pocket_list_t none;
    pocket_list_init(&none);
    label_part_edges_by_pocket(&none, &f.contour.p, &parts.list);
    EXPECT_EQ(parts.list.pocket_edges, 0);
    EXPECT_EQ(parts.label(pt(40, 1000), pt(50, 700)), 0);
}

TEST(PocketLabels, HullChordIsNeverLabelledAndStraightVerticesAreBridged)
{
    // The notch's first side has a straight vertex at (45, 850), which the parts do not keep.
    const Ring r = {pt(0, 0),    pt(0, 1000),  pt(40, 1000),  pt(45, 850),
                    pt(50, 700), pt(60, 1000), pt(100, 1000), pt(100, 0)};
    Finder f(r, 10000);
    ASSERT_EQ(f.run(), 1);
    ASSERT_EQ(f.pockets.count, 1);
    PocketParts parts;
    parts.add({pt(0, 0), pt(0, 1000), pt(40, 1000), pt(50, 700), pt(50, 0)});
    parts.add({pt(50, 0), pt(50, 700), pt(60, 1000), pt(100, 1000), pt(100, 0)});
    parts.add({pt(40, 1000), pt(60, 1000), pt(50, 700)}); // the pocket itself: its top is the chord
    label_part_edges_by_pocket(&f.pockets, &f.contour.p, &parts.list);
    EXPECT_EQ(parts.label(pt(40, 1000), pt(50, 700)), pocket_label(0, 2));
    EXPECT_EQ(parts.label(pt(50, 700), pt(60, 1000)), pocket_label(0, 4));
    EXPECT_EQ(parts.label(pt(40, 1000), pt(60, 1000)), 0);
}

TEST(PocketLabels, IndexNeverSpillsIntoTheContourIndex)
{
    const int teeth = 300;
    const Ring r = comb(teeth);
    Finder f(r);
    f.finder->min_area_percent = 0;
    ASSERT_EQ(f.run(), 1);
    ASSERT_EQ(f.pockets.count, POCKET_LIST_MAX);
    // One part below the first side of every notch.
    PocketParts parts;
    for (int k = 0; k < teeth; k++) {
        const point_t top = r[2 + 3 * k], tip = r[3 + 3 * k];
        parts.add({top, tip, pt(tip.x, 500), pt(top.x, 500)});
    }
    label_part_edges_by_pocket(&f.pockets, &f.contour.p, &parts.list);
    int labelled = 0;
    for (int32_t i = 0; i < f.pockets.count; i++) {
        const pocket_t &p = f.pockets.pockets[i];
        const int64_t label = parts.label(r[p.start], r[p.start + 1]);
        ASSERT_GE(label, 0);
        EXPECT_EQ(label, pocket_label((uint32_t)i, (uint32_t)p.start)) << i;
        labelled++;
    }
    EXPECT_EQ(labelled, POCKET_LIST_MAX);
}

} // namespace
