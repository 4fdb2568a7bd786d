// Sub-contour splitting: hand-made outlines for the cut rules and seeded random simple polygons
// for the invariants of the records (simple clockwise halves starting at their first reflex
// vertex, exact reflex lists, areas adding up).
#include "contour_hull.h"
#include "index_list.h"
#include "random_polygons.h"
#include "subcontour_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{

struct Splitter {
    subcontour_splitter_t *s = subcontour_splitter_create();
    ~Splitter()
    {
        subcontour_splitter_free(s);
    }
};

struct Reflex {
    index_list_t list = {nullptr, 0};
    explicit Reflex(const polygon_t &contour)
    {
        contour_reflex_list(&contour, &list);
    }
    ~Reflex()
    {
        index_list_free(&list);
    }
    std::vector<int> items() const
    {
        return std::vector<int>(list.items, list.items + list.count);
    }
};

Ring record_ring(const subcontour_t &record)
{
    return Ring(record.contour.points, record.contour.points + record.contour.count);
}

std::vector<int> record_reflex(const subcontour_t &record)
{
    return std::vector<int>(record.reflex, record.reflex + record.reflex_count);
}

bool has_vertex(const Ring &r, point_t p)
{
    return std::find(r.begin(), r.end(), p) != r.end();
}

// A rectangle pinched at its waist by a notch from the top and one from the bottom, with a notch
// in each side: the balanced cut joins the two waist tips (200, 150) and (200, 50).
Ring waist(bool left_notch)
{
    Ring r = {pt(0, 0)};
    if (left_notch) {
        r.push_back(pt(0, 80));
        r.push_back(pt(30, 100));
        r.push_back(pt(0, 120));
    }
    const Ring rest = {pt(0, 200),   pt(180, 200), pt(200, 150), pt(220, 200),
                       pt(400, 200), pt(400, 120), pt(370, 100), pt(400, 80),
                       pt(400, 0),   pt(220, 0),   pt(200, 50),  pt(180, 0)};
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
}

// The invariants of every non-empty record, and the areas of all adding up to the contour's.
void expect_valid_records(const Ring &contour, const subcontour_splitter_t *s, int32_t k)
{
    ASSERT_EQ(k, s->count);
    __int128 sum = 0;
    for (int32_t i = 0; i < s->count; i++) {
        const subcontour_t &record = s->records[i];
        if (record.contour.count == 0)
            continue;
        const Ring r = record_ring(record);
        ASSERT_TRUE(ring_is_simple(r)) << "record " << i;
        ASSERT_LT(ring_area2(r), 0) << "record " << i;
        for (const point_t &p : r)
            ASSERT_TRUE(has_vertex(contour, p));
        Reflex own(record.contour);
        EXPECT_EQ(own.items(), record_reflex(record)) << "record " << i;
        ASSERT_GT(record.reflex_count, 0);
        EXPECT_EQ(0, record.reflex[0]);
        EXPECT_EQ(record.contour.min_x,
                  std::min_element(r.begin(), r.end(), [](point_t a, point_t b) {
                      return a.x < b.x;
                  })->x);
        sum += ring_area2(r);
    }
    EXPECT_TRUE(sum == ring_area2(contour)) << "areas do not add up";
}

TEST(SubcontourSplitter, CutGivesTwoHalvesStartingAtReflexVertices)
{
    const Ring r = waist(true);
    Contour c(r);
    Reflex reflex(c.p);
    ASSERT_EQ(std::vector<int>({2, 6, 10, 14}), reflex.items());
    EXPECT_EQ(1, cut_sees_inside(&c.p, 6, 14));
    EXPECT_EQ(1, cut_sees_inside(&c.p, 14, 6));
    EXPECT_EQ(0, cut_sees_inside(&c.p, 6, 10)); // (370, 100) is not across the top tip

    Splitter splitter;
    ASSERT_EQ(1, subcontour_split(splitter.s, &c.p, &reflex.list, 2));
    expect_valid_records(r, splitter.s, 2);
    // the shorter of the two balanced cuts, tip to tip, was taken
    for (int i = 0; i < 2; i++) {
        const Ring half = record_ring(splitter.s->records[i]);
        EXPECT_EQ(9u, half.size());
        EXPECT_TRUE(has_vertex(half, pt(200, 150)));
        EXPECT_TRUE(has_vertex(half, pt(200, 50)));
        EXPECT_EQ(std::vector<int>({0}), record_reflex(splitter.s->records[i]));
    }
    EXPECT_EQ(pt(30, 100), splitter.s->records[0].contour.points[0]);
    EXPECT_EQ(pt(370, 100), splitter.s->records[1].contour.points[0]);
}

TEST(SubcontourSplitter, CutLeavingASideWithoutReflexVertexIsRefused)
{
    const Ring r = waist(false); // reflex vertices 3, 7, 11: nothing left of the waist
    Contour c(r);
    Reflex reflex(c.p);
    ASSERT_EQ(std::vector<int>({3, 7, 11}), reflex.items());
    Splitter splitter;
    ASSERT_EQ(1, subcontour_split(splitter.s, &c.p, &reflex.list, 2));
    EXPECT_EQ(r, record_ring(splitter.s->records[0]));
    EXPECT_EQ(0, splitter.s->records[1].contour.count);

    // directly: the cut is refused and the record left as it was
    splitter.s->count = 1;
    const cut_candidate_t cut = {11, 3, 0};
    EXPECT_EQ(0, subcontour_cut(splitter.s, 0, &cut));
    EXPECT_EQ(1, splitter.s->count);
    EXPECT_EQ(r, record_ring(splitter.s->records[0]));
    EXPECT_EQ(reflex.items(), record_reflex(splitter.s->records[0]));
}

TEST(SubcontourSplitter, ContourWhoseBalancedCutsAreAllBlockedStaysWhole)
{
    // the waist with a slit from the right between the two tips, and a convex vertex on the left
    // to balance the weights
    const Ring r = {pt(0, 0),     pt(0, 80),    pt(30, 100),  pt(0, 120),   pt(-10, 160),
                    pt(0, 200),   pt(180, 200), pt(200, 150), pt(220, 200), pt(400, 200),
                    pt(400, 105), pt(150, 102), pt(150, 98),  pt(400, 95),  pt(400, 0),
                    pt(220, 0),   pt(200, 50),  pt(180, 0)};
    ASSERT_TRUE(ring_is_simple(r));
    Contour c(r);
    Reflex reflex(c.p);
    Splitter splitter;
    // the cuts tried in one batch, and one at a time in batches that grow
    for (const int32_t batch : {SUBCONTOUR_CUT_BATCH, 1}) {
        splitter.s->cut_batch = batch;
        ASSERT_EQ(1, subcontour_split(splitter.s, &c.p, &reflex.list, 4));
        EXPECT_EQ(r, record_ring(splitter.s->records[0]));
        for (int i = 1; i < 4; i++)
            EXPECT_EQ(0, splitter.s->records[i].contour.count);
    }

    // there were balanced candidates, and each crosses the slit
    subcontour_splitter_t *s = splitter.s;
    s->candidate_count = 0;
    for (int32_t k = 0; k < reflex.list.count; k++)
        subcontour_cut_candidates(s, &c.p, reflex.list.count, reflex.list.items[k]);
    ASSERT_GT(s->candidate_count, 0);
    for (int32_t k = 0; k < s->candidate_count; k++)
        EXPECT_EQ(0, cut_is_clear(s->scratch, s->candidates[k].from, s->candidates[k].to));
}

TEST(SubcontourSplitter, RandomPolygonsSplitIntoValidRecords)
{
    Splitter splitter;
    std::mt19937 rng(1120);
    const int32_t ks[] = {2, 4, 8, 16, 32};
    int cut_records = 0;
    for (int round = 0; round < 120; round++) {
        Ring r = random_simple_polygon(rng, 20 + (int)(rng() % 380));
        {
            // as the decomposition hands them over: starting at the first reflex vertex
            Contour raw(r);
            Reflex first(raw.p);
            if (first.list.count == 0)
                continue;
            std::rotate(r.begin(), r.begin() + first.list.items[0], r.end());
        }
        Contour c(r);
        Reflex reflex(c.p);
        const int32_t k = ks[rng() % 5];
        ASSERT_EQ(1, subcontour_split(splitter.s, &c.p, &reflex.list, k));
        SCOPED_TRACE("round " + std::to_string(round));
        expect_valid_records(r, splitter.s, k);
        // pass structure: a record that was empty after a pass has only empty halves after it
        for (int32_t half = 1; half < k; half *= 2) {
            for (int32_t i = 0; i < half; i++) {
                if (splitter.s->records[i].contour.count == 0) {
                    EXPECT_EQ(0, splitter.s->records[i + half].contour.count);
                }
            }
        }
        for (int32_t i = 1; i < k; i++)
            cut_records += splitter.s->records[i].contour.count > 0;
    }
    EXPECT_GT(cut_records, 200); // most polygons do get cut
}

TEST(SubcontourSplitter, OnlyPowersOfTwoUpTo32)
{
    Splitter splitter;
    const Ring r = waist(true);
    Contour c(r);
    Reflex reflex(c.p);
    for (int32_t k : {0, 1, 3, 6, 64})
        EXPECT_EQ(0, subcontour_split(splitter.s, &c.p, &reflex.list, k)) << k;
}

} // namespace

namespace
{

// The candidates of one reflex vertex as the walk finds them step by step from a + 1.
std::vector<std::pair<int32_t, int32_t>> walked_candidates(const polygon_t &p,
                                                           const index_list_t &reflex, int32_t a)
{
    const int32_t n = p.count;
    std::vector<int> marks(n, 0);
    for (int32_t k = 0; k < reflex.count; k++)
        marks[reflex.items[k]] = 1;
    const int64_t total = (int64_t)n + reflex.count;
    int64_t run = 2;
    bool inside = false;
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t step = 1; step < n; step++) {
        const int32_t b = (a + step) % n;
        const int64_t wb = marks[b] ? 2 : 1;
        run += wb;
        const int64_t other = total - run + 2 + wb;
        const bool in = 9 * other <= 10 * run && 10 * run <= 11 * other;
        if (!inside) {
            if (!in)
                continue;
            inside = true;
        } else if (!in) {
            break;
        }
        if (marks[b] && cut_sees_inside(&p, a, b))
            out.emplace_back(a, b);
    }
    return out;
}

} // namespace

// The walk for cut candidates starts where the balance window can begin: on seeded random
// polygons of every size class it finds exactly the candidates of the walk from a + 1.
TEST(SubcontourSplitter, CandidatesAreThoseOfTheWholeWalk)
{
    Splitter splitter;
    subcontour_splitter_t *s = splitter.s;
    std::mt19937 rng(110);
    int compared = 0;
    for (int round = 0; round < 40; round++) {
        Ring r = random_simple_polygon(rng, 20 + (int)(rng() % (round < 30 ? 400 : 3000)));
        {
            Contour turned(r);
            Reflex first(turned.p);
            if (first.list.count < 4)
                continue;
            std::rotate(r.begin(), r.begin() + first.list.items[0], r.end());
        }
        Contour c(r);
        Reflex reflex(c.p);
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r.size()) +
                     " points");
        // The split marks the whole contour's reflex vertices first.
        ASSERT_EQ(1, subcontour_split(s, &c.p, &reflex.list, 2));
        Contour again(r);
        for (int32_t k = 0; k < reflex.list.count; k++) {
            const int32_t a = reflex.list.items[k];
            s->candidate_count = 0;
            subcontour_cut_candidates(s, &again.p, reflex.list.count, a);
            const auto expected = walked_candidates(again.p, reflex.list, a);
            ASSERT_EQ(expected.size(), (size_t)s->candidate_count) << "from " << a;
            for (int32_t i = 0; i < s->candidate_count; i++) {
                ASSERT_EQ(expected[i].first, s->candidates[i].from) << "from " << a;
                ASSERT_EQ(expected[i].second, s->candidates[i].to) << "from " << a;
            }
            compared += s->candidate_count > 0;
        }
    }
    EXPECT_GT(compared, 100);
}

namespace
{

// A hide-like ring: star-shaped about the origin, each point's radius within 0.4 % of the last.
Ring jagged_ring(std::mt19937 &rng, int n)
{
    std::uniform_real_distribution<double> step(-0.004, 0.004);
    std::vector<double> walk(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        walk[i] = walk[i - 1] + step(rng);
    Ring r;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n, radius = 400000 * std::exp(walk[i] - walk[n] * i / n);
        r.push_back(pt((int32_t)std::lround(1.3 * radius * std::cos(a)),
                       (int32_t)std::lround(radius * std::sin(a))));
    }
    return r;
}

} // namespace

// The halving takes the shortest clear cut of all candidates (ties by their ends), as sorting
// every candidate finds it: seeded random polygons and jagged rings, the cuts gathered in
// batches of the usual size and of two, which thousands of candidates compete for.
TEST(SubcontourSplitter, HalvingTakesTheFirstClearCutOfAllCandidatesSorted)
{
    for (const int32_t batch : {SUBCONTOUR_CUT_BATCH, 2}) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        Splitter splitter;
        subcontour_splitter_t *s = splitter.s;
        s->cut_batch = batch;
        std::mt19937 rng(118);
        int compared = 0;
        for (int round = 0; round < 20; round++) {
            Ring r = round % 2 ? jagged_ring(rng, 1000 + (int)(rng() % 1500))
                               : random_simple_polygon(rng, 20 + (int)(rng() % 1000));
            {
                Contour turned(r);
                Reflex first(turned.p);
                if (first.list.count < 4)
                    continue;
                std::rotate(r.begin(), r.begin() + first.list.items[0], r.end());
            }
            SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(r.size()) +
                         " points");
            Contour c(r);
            Reflex reflex(c.p);
            ASSERT_EQ(1, subcontour_split(s, &c.p, &reflex.list, 2));
            const Ring half = record_ring(s->records[1]);

            // Every candidate, sorted, on the whole contour: the marks are still the whole
            // contour's.
            Contour again(r);
            s->scratch->contour = &again.p;
            s->scratch->reflex_marks = s->reflex_marks;
            ASSERT_EQ(1, shape_scratch_load(s->scratch));
            s->candidate_count = 0;
            for (int32_t k = 0; k < reflex.list.count; k++)
                subcontour_cut_candidates(s, &again.p, reflex.list.count, reflex.list.items[k]);
            std::vector<cut_candidate_t> all(s->candidates, s->candidates + s->candidate_count);
            std::sort(all.begin(), all.end(),
                      [](const cut_candidate_t &a, const cut_candidate_t &b) {
                          return std::make_tuple(a.squared_length, a.from, a.to) <
                                 std::make_tuple(b.squared_length, b.from, b.to);
                      });
            size_t first_clear = 0;
            while (first_clear < all.size() &&
                   !cut_is_clear(s->scratch, all[first_clear].from, all[first_clear].to))
                first_clear++;
            if (first_clear == all.size()) {
                EXPECT_TRUE(half.empty());
                continue;
            }
            const int32_t from = std::min(all[first_clear].from, all[first_clear].to);
            const int32_t to = std::max(all[first_clear].from, all[first_clear].to);
            // A cut that would leave a side without a reflex vertex is refused, and the record
            // stays whole.
            const std::vector<int> list = reflex.items();
            const auto from_at = std::find(list.begin(), list.end(), from) - list.begin();
            const auto to_at = std::find(list.begin(), list.end(), to) - list.begin();
            if (to_at - from_at - 1 <= 0 || to_at - from_at - 1 >= (long)list.size() - 2) {
                EXPECT_TRUE(half.empty());
                continue;
            }
            ASSERT_EQ((size_t)(to - from + 1), half.size());
            EXPECT_TRUE(has_vertex(half, r[from]));
            EXPECT_TRUE(has_vertex(half, r[to]));
            compared++;
        }
        EXPECT_GT(compared, 10);
    }
}
