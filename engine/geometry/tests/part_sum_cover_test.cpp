// Part sums left out of the trace of a union: the walk round the outer outline without the sums
// none of whose edges can lie on it, looking only at the loops whose reach meets each step, is
// the walk round every sum, point for point and mark for mark; and the sums that lie inside a
// kept sum leave the union's region as it was (checked point by point against every sum).
#include "part_sum_cover.h"
#include "part_union_tracer.h"

#include "decomposition_support.h"
#include "random_polygons.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

struct Tracer {
    outline_tracer_t *t = outline_tracer_create();
    ~Tracer()
    {
        outline_tracer_free(t);
    }
};

struct Cover {
    part_sum_cover_t c;
    Cover()
    {
        part_sum_cover_init(&c);
    }
    ~Cover()
    {
        part_sum_cover_free(&c);
    }
};

struct Walk {
    int ok = 0;
    Ring points;
    std::vector<int32_t> marks;
};

Walk walk_outline(outline_tracer_t *t)
{
    Walk w;
    tracer_sort_loops(t);
    w.ok = tracer_start(t) && tracer_walk(t);
    if (w.ok) {
        w.points.assign(t->result.points, t->result.points + t->result.count);
        w.marks.assign(t->marks, t->marks + t->mark_count);
    }
    return w;
}

// A piece of the round: notched stars (parts on every side of the middle), general simple
// polygons, and every fourth on a coarse grid, where sums share vertices and edges run collinear
// and axis-parallel.
Ring round_piece(std::mt19937 &rng, int round)
{
    std::uniform_int_distribution<int> size(16, 36);
    for (;;) {
        Ring r = round % 3 == 0 ? random_simple_polygon(rng, size(rng))
                                : random_star(rng, size(rng), round % 2 ? 80000 : 30000, 100000);
        if (round % 4 == 3) {
            for (point_t &p : r)
                p = pt(p.x / 10000 * 10000, p.y / 10000 * 10000);
            r.erase(std::unique(r.begin(), r.end(),
                                [](point_t a, point_t b) { return a.x == b.x && a.y == b.y; }),
                    r.end());
            if (r.size() < 3 || !ring_is_simple(r))
                continue;
        }
        return clockwise(r);
    }
}

// The closed convex loop (clockwise) holds the point.
bool loop_holds(const tracer_loop_t &loop, point_t p)
{
    for (int32_t k = 0; k < loop.count; k++) {
        const point_t a = loop.edges[k].head.start;
        const point_t b = loop.edges[k + 1 < loop.count ? k + 1 : 0].head.start;
        if (geom_cross((int64_t)b.x - a.x, (int64_t)b.y - a.y, (int64_t)p.x - a.x,
                       (int64_t)p.y - a.y) > 0)
            return false;
    }
    return true;
}

// The ring a thousand times larger, with a point one unit off the middle of every third edge:
// corners all but straight, turning either way.
Ring bent_large(std::mt19937 &rng, const Ring &r)
{
    std::uniform_int_distribution<int> off(-1, 1);
    Ring out;
    for (size_t k = 0; k < r.size(); k++) {
        const point_t a = r[k], b = r[(k + 1) % r.size()];
        out.push_back(pt(a.x * 1000, a.y * 1000));
        if (k % 3 == 0)
            out.push_back(pt((a.x + b.x) * 500 + off(rng), (a.y + b.y) * 500 + off(rng)));
    }
    return ring_is_simple(out) ? clockwise(out) : clockwise(r);
}

// The look of cover x on the lists (result rx) is the look of cover y (result ry): the same
// sums marked and the same reach boxes. 1 when some sum was marked.
int expect_same_look(const part_sum_cover_t &x, const uint8_t *rx, const part_sum_cover_t &y,
                     const uint8_t *ry, const part_list_t &a, const part_list_t &b,
                     const std::string &where)
{
    EXPECT_EQ(rx == nullptr, ry == nullptr) << where;
    EXPECT_EQ(x.covered_count, y.covered_count) << where;
    EXPECT_EQ(x.reach_count, y.reach_count) << where;
    if (rx == nullptr || ry == nullptr || x.reach_count != y.reach_count)
        return 0;
    const size_t sums = (size_t)a.count * (size_t)b.count;
    EXPECT_EQ(std::vector<uint8_t>(rx, rx + sums), std::vector<uint8_t>(ry, ry + sums)) << where;
    EXPECT_EQ(std::vector<int32_t>(x.reach, x.reach + 4 * x.reach_count),
              std::vector<int32_t>(y.reach, y.reach + 4 * y.reach_count))
        << where;
    return 1;
}

} // namespace

TEST(PartSumCover, OuterWalkWithoutUnreachedSumsIsTheWalkOfEverySum)
{
    Modules modules;
    Tracer every, kept;
    Cover cover;
    ASSERT_NE(nullptr, every.t);
    ASSERT_NE(nullptr, kept.t);
    std::mt19937 rng(4711);
    int covering = 0, reaching = 0;
    for (int round = 0; round < 60; round++) {
        Parts a, b;
        decompose(round_piece(rng, round), modules, &a.list);
        decompose(round_piece(rng, round), modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        ASSERT_EQ(1, part_sums_to_loops(every.t, &a.list, &b.list)) << where;
        const Walk reference = walk_outline(every.t);

        const uint8_t *covered = part_sum_cover_mark_unreached(&cover.c, &a.list, &b.list, nullptr);
        ASSERT_EQ(1, part_sums_to_loops_except(kept.t, &a.list, &b.list, covered)) << where;
        kept.t->use_reach = covered != nullptr && part_sum_cover_reach(&cover.c, kept.t);
        covering += covered != nullptr;
        reaching += kept.t->use_reach;
        const Walk walked = walk_outline(kept.t);
        kept.t->use_reach = 0;

        ASSERT_EQ(reference.ok, walked.ok) << where;
        EXPECT_EQ(reference.points, walked.points) << where;
        EXPECT_EQ(reference.marks, walked.marks) << where;
        if (covered != nullptr) {
            EXPECT_EQ(every.t->loop_count, kept.t->loop_count + cover.c.covered_count) << where;
        }
    }
    EXPECT_GT(covering, 30);
    EXPECT_EQ(covering, reaching);
}

TEST(PartSumCover, SumsInsideAKeptSumLeaveTheUnionAsItWas)
{
    Modules modules;
    Tracer sums;
    Cover cover;
    ASSERT_NE(nullptr, sums.t);
    std::mt19937 rng(1213);
    int covering = 0;
    for (int round = 0; round < 60; round++) {
        Parts a, b;
        decompose(round_piece(rng, round), modules, &a.list);
        decompose(round_piece(rng, round), modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        // Every part has edges, so loop l is the sum of parts l / count and l % count.
        ASSERT_EQ(1, part_sums_to_loops(sums.t, &a.list, &b.list)) << where;
        ASSERT_EQ((int64_t)a.list.count * b.list.count, sums.t->loop_count) << where;
        const uint8_t *covered = part_sum_cover_mark(&cover.c, &a.list, &b.list, 0, nullptr);
        if (covered == nullptr)
            continue;
        covering++;
        std::vector<point_t> probes;
        int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
        for (int32_t l = 0; l < sums.t->loop_count; l++) {
            const tracer_loop_t &loop = sums.t->loops[l];
            min_x = std::min(min_x, loop.min_x);
            min_y = std::min(min_y, loop.min_y);
            max_x = std::max(max_x, loop.max_x);
            max_y = std::max(max_y, loop.max_y);
            // The corners of the left-out sums: on the union's boundary or inside it.
            if (covered[l])
                for (int32_t k = 0; k < loop.count; k++)
                    probes.push_back(loop.edges[k].head.start);
        }
        std::uniform_int_distribution<int32_t> x(min_x, max_x), y(min_y, max_y);
        for (int i = 0; i < 400; i++)
            probes.push_back(pt(x(rng), y(rng)));
        for (const point_t p : probes) {
            bool in_every = false, in_kept = false;
            for (int32_t l = 0; l < sums.t->loop_count && !in_kept; l++) {
                if (loop_holds(sums.t->loops[l], p)) {
                    in_every = true;
                    in_kept = covered[l] == 0;
                }
            }
            ASSERT_EQ(in_every, in_kept) << where << " at " << p.x << "," << p.y;
        }
    }
    EXPECT_GT(covering, 10);
}

// The sums skipped by their edge and corner directions are exactly those the walk of every sum
// marks, and the kept sums get the same reach boxes; the pieces are also taken in quarter turns,
// where edge directions fall on the sectors' bounds, and with corners all but straight.
TEST(PartSumCover, DirectionSectorsSkipOnlySumsTheWalkMarks)
{
    Modules modules;
    Cover sectored, every;
    every.c.walk_every = 1;
    std::mt19937 rng(2718);
    int marking = 0;
    for (int round = 0; round < 80; round++) {
        Ring ra = round_piece(rng, round), rb = round_piece(rng, round);
        if (round % 5 == 4) {
            ra = bent_large(rng, ra);
            rb = bent_large(rng, rb);
        }
        for (int turn = 0; turn < round % 4; turn++)
            for (point_t &p : rb)
                p = pt(p.y, -p.x);
        Parts a, b;
        decompose(ra, modules, &a.list);
        decompose(rb, modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        const uint8_t *fast = part_sum_cover_mark_unreached(&sectored.c, &a.list, &b.list, nullptr);
        const uint8_t *slow = part_sum_cover_mark_unreached(&every.c, &a.list, &b.list, nullptr);
        marking += expect_same_look(every.c, slow, sectored.c, fast, a.list, b.list, where);
    }
    EXPECT_GT(marking, 30);
}

// The loops the outer walk's look fills as it goes are those the look and the filler make one
// after the other: the same loops in the same order with the same points, boxes and reach boxes,
// the same reach flag, and the same walk (which passes over the edges of short loops that the
// look found cannot reach the outline, where the filler's loops offer all). Small pieces (too
// few sums to look at) and pieces of one part fill every sum; the tracer is reused, fresh now
// and then, so its points grow.
TEST(PartSumCover, OuterLoopsFilledByTheLookAreTheFillersLoops)
{
    Modules modules;
    Tracer reference;
    Cover looked, filled;
    ASSERT_NE(nullptr, reference.t);
    std::mt19937 rng(8086);
    int reaching = 0, every = 0;
    std::unique_ptr<Tracer> fused(new Tracer);
    for (int round = 0; round < 90; round++) {
        if (round % 7 == 0)
            fused.reset(new Tracer);
        ASSERT_NE(nullptr, fused->t);
        Ring ra = round_piece(rng, round), rb = round_piece(rng, round);
        if (round % 5 == 4) {
            ra = bent_large(rng, ra);
            rb = bent_large(rng, rb);
        }
        if (round % 9 == 8)
            rb = Ring{pt(0, 0), pt(0, 30000), pt(30000, 30000), pt(30000, 0)};
        if (round % 11 == 10)
            ra.resize(std::min<size_t>(ra.size(), 6));
        if (round % 11 == 10 && !ring_is_simple(ra))
            ra = Ring{pt(0, 0), pt(10000, 40000), pt(20000, 0), pt(10000, 20000)};
        for (int turn = 0; turn < round % 4; turn++)
            for (point_t &p : rb)
                p = pt(p.y, -p.x);
        Parts a, b;
        decompose(clockwise(ra), modules, &a.list);
        decompose(clockwise(rb), modules, &b.list);
        const std::string where = "round " + std::to_string(round);

        outline_tracer_t *r = reference.t, *f = fused->t;
        const uint8_t *covered = part_sum_cover_mark_unreached(&looked.c, &a.list, &b.list, r);
        r->defer_starts = 1;
        ASSERT_EQ(1, part_sums_to_loops_except(r, &a.list, &b.list, covered)) << where;
        r->defer_starts = 0;
        r->use_reach = covered != nullptr && part_sum_cover_reach(&looked.c, r);
        ASSERT_EQ(1, part_sum_cover_outer_loops(&filled.c, &a.list, &b.list, f)) << where;

        ASSERT_EQ(r->use_reach, f->use_reach) << where;
        ASSERT_EQ(r->loop_count, f->loop_count) << where;
        reaching += f->use_reach;
        every += covered == nullptr && r->loop_count > 1;
        for (int32_t l = 0; l < r->loop_count; l++) {
            const tracer_loop_t &x = r->loops[l], &y = f->loops[l];
            ASSERT_EQ(x.count, y.count) << where << " loop " << l;
            ASSERT_NE(nullptr, y.points) << where;
            ASSERT_EQ(Ring(x.points, x.points + x.count), Ring(y.points, y.points + y.count))
                << where << " loop " << l;
            EXPECT_EQ(std::vector<int32_t>({x.min_x, x.min_y, x.max_x, x.max_y}),
                      std::vector<int32_t>({y.min_x, y.min_y, y.max_x, y.max_y}))
                << where << " loop " << l;
            if (r->use_reach) {
                EXPECT_EQ(std::vector<int32_t>({x.reach_min_x, x.reach_min_y, x.reach_max_x,
                                                x.reach_max_y}),
                          std::vector<int32_t>({y.reach_min_x, y.reach_min_y, y.reach_max_x,
                                                y.reach_max_y}))
                    << where << " loop " << l;
            }
            EXPECT_EQ(0, y.prepared) << where;
        }
        const Walk expected = walk_outline(r);
        const Walk walked = walk_outline(f);
        r->use_reach = f->use_reach = 0;
        ASSERT_EQ(expected.ok, walked.ok) << where;
        EXPECT_EQ(expected.points, walked.points) << where;
        EXPECT_EQ(expected.marks, walked.marks) << where;
        // The loops the walk prepared hold the starts and zero labels of their points.
        for (int32_t l = 0; l < f->loop_count; l++) {
            const tracer_loop_t &y = f->loops[l];
            for (int32_t k = 0; y.prepared && k < y.count; k++) {
                ASSERT_TRUE(point_equal(y.points[k], y.edges[k].head.start)) << where;
                ASSERT_EQ(0, y.labels[k]) << where;
            }
        }
    }
    EXPECT_GT(reaching, 30);
    EXPECT_GT(every, 0);
}

// A cover reused across pairs keeps the vertex tables of the lists it met: the look it gives is
// that of a fresh cover, for pairs drawn from more pieces than it keeps tables for (a piece
// also with itself), and for a list changed in place after its table was made.
TEST(PartSumCover, KeptTablesLookAsFreshOnes)
{
    Modules modules;
    std::mt19937 rng(1642);
    std::vector<std::unique_ptr<Parts>> pool;
    for (int k = 0; k < 12; k++) {
        pool.emplace_back(new Parts);
        decompose(round_piece(rng, k), modules, &pool.back()->list);
    }
    Cover kept;
    std::uniform_int_distribution<int> pick(0, 11);
    int marking = 0;
    for (int round = 0; round < 120; round++) {
        const int i = pick(rng), j = round % 10 == 0 ? i : pick(rng);
        part_list_t *first = &pool[i]->list, *second = &pool[j]->list;
        if (round % 15 == 7 && second->count > 0) {
            // Same list, another vertex: one part moved by a unit.
            convex_part_t *p = &second->parts[rng() % second->count];
            for (int32_t e = 0; e < p->count; e++)
                p->edges[e].start_x += 1;
            p->min_x += 1;
            p->max_x += 1;
        }
        const std::string where = "round " + std::to_string(round);
        Cover fresh;
        const uint8_t *expected = part_sum_cover_mark_unreached(&fresh.c, first, second, nullptr);
        const uint8_t *got = part_sum_cover_mark_unreached(&kept.c, first, second, nullptr);
        marking += expect_same_look(fresh.c, expected, kept.c, got, *first, *second, where);
    }
    EXPECT_GT(marking, 40);
}

// Sector ranges set a word at a time are the ranges set bit by bit: single bits, whole words,
// ranges across word bounds and the full mask, onto masks already holding bits.
TEST(PartSumCover, SectorRangesSetTheirBitsAndNoOthers)
{
    std::mt19937 rng(31337);
    std::uniform_int_distribution<int32_t> bit(0, 255);
    for (int round = 0; round < 2000; round++) {
        int32_t lo = bit(rng), hi = bit(rng);
        if (round % 5 == 0)
            hi = lo;
        if (round % 7 == 0)
            lo = lo / 64 * 64, hi = lo + 63;
        if (round == 1)
            lo = 0, hi = 255;
        if (lo > hi)
            std::swap(lo, hi);
        uint64_t words[4], expected[4];
        for (int w = 0; w < 4; w++)
            words[w] = expected[w] = round % 3 == 0 ? 0 : ((uint64_t)rng() << 32 | rng());
        for (int32_t k = lo; k <= hi; k++)
            expected[k >> 6] |= (uint64_t)1 << (k & 63);
        part_sum_sectors_set_range(words, lo, hi);
        ASSERT_EQ(std::vector<uint64_t>(expected, expected + 4), std::vector<uint64_t>(words, words + 4))
            << lo << ".." << hi;
    }
}

// Sums enclosed by a first walk round a few outermost ones are left out: the walk round the
// rest is the walk round every kept sum, point for point and mark for mark, on jagged stars
// (many parts on every side) and the pieces of the rounds above, with first walks round a few
// sectors' sums (much left unenclosed) or round all of them.
TEST(PartSumCover, SumsInsideAFirstWalkAreLeftOutOfTheWalk)
{
    Modules modules;
    std::mt19937 rng(4711);
    std::uniform_int_distribution<int> size(60, 140);
    int dropped = 0, rounds = 0;
    for (int round = 0; round < 48; round++) {
        Ring ra = round % 3 == 2 ? round_piece(rng, round)
                                 : clockwise(random_star(rng, size(rng), 70000, 100000));
        Ring rb = round % 4 == 3 ? round_piece(rng, round)
                                 : clockwise(random_star(rng, size(rng), 60000, 100000));
        if (round % 6 == 5) { // one convex part of many edges: loops of 64 edges and more
            rb.clear();
            for (int k = 0; k < 56; k++)
                rb.push_back(
                    pt((int32_t)(40000 * cos(-k * 0.1122)), (int32_t)(40000 * sin(-k * 0.1122))));
            rb = clockwise(rb);
        }
        for (int turn = 0; turn < round % 4; turn++)
            for (point_t &p : rb)
                p = pt(p.y, -p.x);
        Parts a, b;
        decompose(ra, modules, &a.list);
        decompose(rb, modules, &b.list);
        const std::string where = "round " + std::to_string(round);
        Tracer all, some;
        Cover every, enclosing;
        ASSERT_NE(nullptr, all.t);
        ASSERT_NE(nullptr, some.t);
        every.c.enclose_min_sums = INT64_MAX;
        enclosing.c.enclose_min_sums = 1;
        enclosing.c.enclose_sectors = round % 2 ? 4 : 64;
        ASSERT_EQ(1, part_sum_cover_outer_loops(&every.c, &a.list, &b.list, all.t)) << where;
        ASSERT_EQ(1, part_sum_cover_outer_loops(&enclosing.c, &a.list, &b.list, some.t)) << where;
        ASSERT_EQ(all.t->use_reach, some.t->use_reach) << where;
        ASSERT_LE(some.t->loop_count, all.t->loop_count) << where;
        dropped += some.t->loop_count < all.t->loop_count;
        rounds++;
        const Walk expected = walk_outline(all.t);
        const Walk walked = walk_outline(some.t);
        ASSERT_EQ(1, expected.ok) << where;
        ASSERT_EQ(expected.ok, walked.ok) << where;
        EXPECT_EQ(expected.points, walked.points) << where;
        EXPECT_EQ(expected.marks, walked.marks) << where;
    }
    EXPECT_GT(dropped, rounds / 2);
}
