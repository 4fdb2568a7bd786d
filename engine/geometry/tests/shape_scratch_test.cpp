// The shape scratch's visibility lists, against a walk that probes the chain set afresh for every
// candidate the last blocking edge does not already block: the probes it keeps between reflex
// vertices must leave every list as that walk makes it, whatever order the vertices are asked
// in, on simple stars and on grid contours that touch and overlap themselves.
#include "shape_scratch.h"

#include "chain_queries.h"
#include "chain_test_support.h"
#include "random_polygons.h"
#include "segment_predicates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace
{

// One scratch for every contour of a test, as a worker keeps one: each load must leave nothing of
// the contour before it.
struct Scratch {
    shape_scratch_t s;
    Ring ring;
    polygon_t contour;
    std::vector<int32_t> marks;
    Scratch() { shape_scratch_init(&s); }
    ~Scratch() { shape_scratch_free(&s); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    int load(const Ring &points, const std::vector<int32_t> &reflex_marks)
    {
        ring = points;
        marks = reflex_marks;
        std::memset(&contour, 0, sizeof(contour));
        contour.points = ring.data();
        contour.count = (int32_t)ring.size();
        s.contour = &contour;
        s.reflex_marks = marks.data();
        return shape_scratch_load(&s);
    }
};

// Reflex marks of a clockwise ring: a left turn at the vertex.
std::vector<int32_t> left_turns(const Ring &r)
{
    const size_t n = r.size();
    std::vector<int32_t> marks(n);
    for (size_t v = 0; v < n; v++)
        marks[v] = reference_orientation(r[(v + n - 1) % n], r[v], r[(v + 1) % n]) > 0;
    return marks;
}

// The list shape_scratch_visible_from makes, probing every candidate that the last blocking edge
// does not block.
std::vector<int32_t> probe_each(shape_scratch_t *s, int32_t a)
{
    const int32_t n = s->contour->count;
    const point_t *p = s->contour->points;
    shape_scratch_cone_candidates(a, s);
    const std::vector<int32_t> candidates(s->candidates.items,
                                          s->candidates.items + s->candidates.count);
    auto touches = [n](int32_t e, int32_t v) { return e == v || e == (v == 0 ? n - 1 : v - 1); };
    std::vector<int32_t> out;
    int32_t blocker = -1;
    for (int32_t g : candidates) {
        edge_head_t segment;
        edge_set_points(&segment, p[a], p[g]);
        if (blocker >= 0 && !touches(blocker, a) && !touches(blocker, g) &&
            segments_intersect(&segment, &s->edge_heads[blocker]))
            continue;
        const int32_t hit = shape_scratch_first_crossing(s, p[a], p[g]);
        if (hit < 0) {
            out.push_back(g);
            continue;
        }
        blocker = segments_intersect(&segment, &s->edge_heads[hit]) ? hit : (hit == 0 ? n - 1 : hit - 1);
    }
    out.push_back(a == 0 ? n - 1 : a - 1);
    out.push_back(a);
    out.push_back(a + 1 < n ? a + 1 : 0);
    return out;
}

// Asks for every marked vertex in the given order and compares each list with probe_each's.
// Returns how many lists were compared.
int compare_lists(Scratch &sc, std::vector<int32_t> order)
{
    int compared = 0;
    for (int32_t a : order) {
        if (!sc.marks[(size_t)a])
            continue;
        const std::vector<int32_t> expected = probe_each(&sc.s, a);
        shape_scratch_visible_from(&sc.s, a);
        const std::vector<int32_t> got(sc.s.visible.items,
                                       sc.s.visible.items + sc.s.visible.count);
        EXPECT_EQ(expected, got) << "vertex " << a;
        if (expected != got)
            return compared;
        compared++;
    }
    return compared;
}

TEST(ShapeScratch, KeptProbesLeaveEveryVisibleListAsAProbePerCandidateMakesIt)
{
    struct Case {
        const char *name;
        int kind;          // 0 star, 1 grid contour
        int32_t factor;    // coordinates scaled by this
        bool memo;         // every extent lies below 2^30, where the memo serves
    };
    const Case cases[] = {
        {"stars", 0, 1, true},
        {"grid contours", 1, 1, true},
        {"grid contours near the 64-bit bound", 1, 1 << 26, true},
        {"grid contours beyond it", 1, 1 << 27, false},
    };
    Scratch sc;
    for (const Case &c : cases) {
        std::mt19937 rng(83);
        int lists = 0, served = 0, wide = 0;
        for (int round = 0; round < 150; round++) {
            Ring ring;
            std::vector<int32_t> marks;
            if (c.kind == 0) {
                ring = random_star(rng, 20 + round % 60, 900000, 1000000);
                marks = left_turns(ring);
            } else {
                ring = random_grid_contour(rng, 14, 40);
                for (point_t &q : ring)
                    q = pt(q.x * c.factor, q.y * c.factor);
                // Marks at random: the lists follow the cone rule of whatever is marked.
                std::bernoulli_distribution coin(0.5);
                for (size_t v = 0; v < ring.size(); v++)
                    marks.push_back(coin(rng));
            }
            ASSERT_TRUE(sc.load(ring, marks)) << c.name << " " << round;
            std::vector<int32_t> order(ring.size());
            for (size_t v = 0; v < order.size(); v++)
                order[v] = (int32_t)v;
            if (round % 2 == 1)
                std::shuffle(order.begin(), order.end(), rng);
            lists += compare_lists(sc, order);
            if (HasFailure())
                return;
            served += sc.s.memo_side > 0;
            // The set is moved to its box's corner: only an extent of 2^30 or more turns the
            // memo off.
            const int narrow = chain_set_probes_narrow(&sc.s.shape.outline);
            wide += !narrow;
            const int reflex = (int)std::count(marks.begin(), marks.end(), 1);
            if (!narrow || reflex < 2) {
                EXPECT_LE(sc.s.memo_side, 0) << c.name << " " << round;
            }
        }
        EXPECT_GT(lists, 1000) << c.name;
        if (c.memo) {
            EXPECT_GT(served, 100) << c.name;
            EXPECT_EQ(0, wide) << c.name;
        } else {
            EXPECT_GT(wide, 50) << c.name;
        }
    }
}

// A worker keeps its scratch between preparations: a trim frees a memo past the trim size (a
// regular star of 700 inner corners keeps 700 x 700 probes) and keeps a small one, and the lists
// asked for after it, with the memo set up again, are those made before.
TEST(ShapeScratch, ATrimFreesOnlyALargeMemoAndTheListsStayAsTheyWere)
{
    for (const int spikes : {40, 700}) {
        SCOPED_TRACE(std::to_string(spikes) + " spikes");
        Ring ring;
        for (int i = 0; i < 2 * spikes; i++) {
            const double angle = -M_PI * i / spikes, r = i % 2 ? 500000.0 : 1000000.0;
            ring.push_back(pt((int32_t)std::lround(r * std::cos(angle)),
                              (int32_t)std::lround(r * std::sin(angle))));
        }
        Scratch sc;
        ASSERT_TRUE(sc.load(ring, left_turns(ring)));
        ASSERT_EQ(spikes, (int)std::count(sc.marks.begin(), sc.marks.end(), 1));
        std::vector<int32_t> order;
        for (int32_t v = 1; v < (int32_t)ring.size() && order.size() < 30; v += 2)
            order.push_back(v);
        EXPECT_EQ((int)order.size(), compare_lists(sc, order));
        ASSERT_EQ(spikes, sc.s.memo_side);
        const bool large =
            (uint64_t)sc.s.memo_capacity * sizeof(int32_t) > SHAPE_SCRATCH_TRIM_BYTES;
        EXPECT_EQ(spikes > 512, large);
        shape_scratch_trim(&sc.s);
        EXPECT_EQ(large, sc.s.probe_memo == nullptr);
        EXPECT_EQ((int)order.size(), compare_lists(sc, order));
        EXPECT_EQ(spikes, sc.s.memo_side) << "set up again";
    }
}

} // namespace
