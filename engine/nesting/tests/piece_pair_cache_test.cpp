/*
 * Checks that the piece-pair cache builds each shape once, hands the reverse pair's shape to the
 * builder, and keeps its stored shapes when it grows. A fake builder stands in for the geometry
 * and logs its calls in a global record, which each test must set before its first fetch. The last
 * test stacks a relation cache on top: its compute callback fetches shapes from the piece-pair
 * cache while many threads ask for the same pairs. After the threads are joined, pointers and
 * reference counts show whether anything was built twice.
 */
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "shape_variants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string.h>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

/* A model with n zeroed shape variants, which is all the piece-pair cache reads. */
struct Model {
    model_t *model;
    explicit Model(int32_t n)
    {
        model = (model_t *)calloc(1, sizeof(model_t));
        model->variants = (shape_variant_t *)calloc((size_t)n, sizeof(shape_variant_t));
        model->variant_count = model->variant_capacity = n;
    }
    void grow(int32_t n)
    {
        model->variants =
            (shape_variant_t *)realloc(model->variants, (size_t)n * sizeof(shape_variant_t));
        // Only the new tail is zeroed, so existing variants keep the cache fields already written
        // to them. This relies on variant_capacity still holding the old size, so it must come
        // before the update below, and n must not be smaller than that size.
        memset(model->variants + model->variant_capacity, 0,
               (size_t)(n - model->variant_capacity) * sizeof(shape_variant_t));
        model->variant_count = model->variant_capacity = n;
    }
    ~Model()
    {
        free(model->variants);
        free(model);
    }
};

/* Builds record which pairs were built and from which reverse; the shape's x extent names the
 * pair and its owned array lets the leak checker see a lost shape. */
struct Builds {
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> built;
    std::vector<const nfp_shape_t *> reverses;
    // The default leaves every pair used here with one point.
    int32_t empty_from = INT32_MAX; /* pairs with a + b at or above it build no points */
};
// The build callback receives nothing but the context, so the record is reached through this
// global. It points at a local of the running test case.
Builds *g_builds = nullptr;

int fake_build(pair_context_t *context)
{
    const int32_t a = context->first_shape, b = context->second_shape;
    {
        // Both lists grow under one lock, so reverses[i] always belongs to built[i], even when
        // builds run in parallel.
        std::lock_guard<std::mutex> guard(g_builds->lock);
        g_builds->built.push_back({a, b});
        g_builds->reverses.push_back(context->reverse);
    }
    nfp_shape_t *shape = context->building;
    shape->marked = (uint16_t *)calloc(4, sizeof(uint16_t));
    shape->marked_capacity = 4;
    // Unique while b stays below 100000: pair (5, 7) gives 500007. The largest row used, 1724,
    // still fits in 32 bits.
    shape->outline.extent_x = a * 100000 + b;
    shape->outline.point_count = a + b >= g_builds->empty_from ? 0 : 1;
    return 1;
}

pair_context_t make_context()
{
    pair_context_t context = {};
    context.build_shape = fake_build;
    return context;
}

TEST(PiecePairCache, ModesByVariantCapacityAndStoresAfterResize)
{
    struct Case {
        // Sizes sit on both sides of each switch: up to 512 all rows exist after prepare, from 513
        // they don't, and from 1025 the tree flag is set as well.
        int32_t n;
        int rows_at_once, tree;
    } cases[] = {{512, 1, 0}, {513, 0, 0}, {1024, 0, 0}, {1025, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        Builds builds;
        g_builds = &builds;
        Model m(c.n);
        piece_pair_cache_t *cache = piece_pair_cache_create(0);
        piece_pair_cache_link(cache, m.model);
        ASSERT_TRUE(piece_pair_cache_prepare(cache));
        EXPECT_EQ(piece_pair_cache_row_count(cache), c.n);
        for (int32_t i = 0; i < c.n; i++) {
            EXPECT_EQ(m.model->variants[i].pair_cache_row_number, i);
            EXPECT_EQ(m.model->variants[i].pair_cache_tree, c.tree);
            EXPECT_EQ(m.model->variants[i].pair_cache_row != nullptr, c.rows_at_once != 0);
        }
        pair_context_t context = make_context();
        // Stored before the resize, so that the fetch after it can show the same pointer survives.
        nfp_shape_t *first = piece_pair_get(&context, cache, 5, 7);
        ASSERT_NE(first, nullptr);

        /* Growth keeps the modes; rows made on first use reach the new columns. */
        m.grow(c.n + 700);
        // The model has to grow first, because the resize fills in the cache fields of the new
        // variants, as the checks below read back.
        ASSERT_TRUE(piece_pair_cache_resize(cache, c.n + 700));
        EXPECT_EQ(piece_pair_cache_row_count(cache), c.n + 700);
        EXPECT_EQ(m.model->variants[c.n + 699].pair_cache_tree, c.tree);
        EXPECT_EQ(m.model->variants[c.n + 699].pair_cache_row != nullptr, c.rows_at_once != 0);
        nfp_shape_t *late = piece_pair_get(&context, cache, c.n + 699, 7);
        ASSERT_NE(late, nullptr);
        EXPECT_EQ(late->outline.extent_x, (c.n + 699) * 100000 + 7);
        EXPECT_EQ(piece_pair_get(&context, cache, c.n + 699, 7), late);
        EXPECT_EQ(piece_pair_get(&context, cache, 5, 7), first);
        // Two builds for four fetches: (5, 7) and the late pair, each built on its first request
        // only.
        EXPECT_EQ(builds.built.size(), 2u);
        piece_pair_cache_free(cache);
    }
}

TEST(PiecePairCache, ReverseShapeAndSelfPairsBuiltOnce)
{
    // One size with rows made at once and one in tree mode.
    for (int32_t n : {40, 1100}) {
        SCOPED_TRACE(n);
        Builds builds;
        g_builds = &builds;
        Model m(n);
        piece_pair_cache_t *cache = piece_pair_cache_create(0);
        piece_pair_cache_link(cache, m.model);
        ASSERT_TRUE(piece_pair_cache_prepare(cache));
        pair_context_t context = make_context();
        nfp_shape_t *ab = piece_pair_get(&context, cache, 3, 9);
        nfp_shape_t *ba = piece_pair_get(&context, cache, 9, 3);
        nfp_shape_t *aa = piece_pair_get(&context, cache, 4, 4);
        EXPECT_EQ(piece_pair_get(&context, cache, 4, 4), aa);
        ASSERT_EQ(builds.built.size(), 3u);
        EXPECT_EQ(builds.reverses[0], nullptr);
        // The second build, (9, 3), is given the stored (3, 9) shape. The self pair gets no
        // reverse, as it would be its own.
        EXPECT_EQ(builds.reverses[1], ab);
        EXPECT_EQ(builds.reverses[2], nullptr);
        EXPECT_NE(ab, ba);

        /* A shape without points stays the caller's and is built again next time. */
        builds.empty_from = 30;
        // 15 + 16 = 31 reaches the limit of 30, so the builder returns a shape with no points.
        nfp_shape_t *empty = piece_pair_get(&context, cache, 15, 16);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->outline.point_count, 0);
        nfp_shape_t *again = piece_pair_get(&context, cache, 15, 16);
        // The first shape is still allocated here, so a differing pointer proves a new build and
        // not a reused address.
        EXPECT_NE(again, empty);
        EXPECT_EQ(builds.built.size(), 5u);
        for (nfp_shape_t *own : {empty, again}) {
            pair_shape_free(own);
            free(own);
        }
        piece_pair_cache_free(cache);
    }
}

/* Relations over piece-pair shapes: placement variant i stands on shape variant i % shapes; a
 * third of the pairs get two parts, one of them a box that the relation owns. */
struct PairRun {
    piece_pair_cache_t *pieces;
    int32_t shapes;
};
PairRun *g_run = nullptr;

pair_relation_t *compute_over_pieces(pair_context_t *context)
{
    const int32_t a = context->a->pair_row_number, b = context->b->pair_row_number;
    // Placement rows wrap onto shape rows: with 1100 shapes, rows 0 and 1100 both stand on shape
    // 0, so distinct relations can share one cached shape.
    const int32_t sa = a % g_run->shapes, sb = b % g_run->shapes;
    nfp_shape_t *shape = piece_pair_get(context, g_run->pieces, sa, sb);
    if (shape == nullptr)
        return nullptr;
    pair_relation_t *relation = (pair_relation_t *)calloc(1, sizeof *relation);
    relation->computed = 1;
    // The offsets carry the row numbers, so the test can tell which ordered pair a relation was
    // computed for.
    relation->reference_dx = a;
    relation->reference_dy = b;
    // Rows 1 and 1 give a single relation; rows 1 and 2 sum to 3 and give a combined one.
    if ((a + b) % 3 != 0) {
        relation->single = 1;
        relation->part_count = 1;
        relation->shape = shape;
        return relation;
    }
    relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
    combined->parts = (relation_part_t *)calloc(2, sizeof(relation_part_t));
    combined->parts[0].shape = shape;
    combined->parts[1].shape = (nfp_shape_t *)calloc(1, sizeof(nfp_shape_t));
    combined->root.word = RELATION_NODE_WORD(RELATION_NODE_ALL, 0);
    relation->combined = combined;
    relation->part_count = 2;
    return relation;
}

TEST(PairCachesThreads, OneRelationAndOneShapePerPairInEveryRowMode)
{
    // The shape counts cover the three row modes: 300 has rows at once, 700 makes them on first
    // use, 1100 uses trees.
    struct Case {
        int32_t shape_variants, placement_variants;
    } cases[] = {{300, 40}, {700, 600}, {1100, 1200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape_variants);
        Builds builds;
        g_builds = &builds;
        Model m(c.shape_variants);
        piece_pair_cache_t *pieces = piece_pair_cache_create(1);
        piece_pair_cache_link(pieces, m.model);
        ASSERT_TRUE(piece_pair_cache_prepare(pieces));
        PairRun run = {pieces, c.shape_variants};
        g_run = &run;

        variant_table_t table = {};
        std::vector<placement_variant_t> primary((size_t)c.placement_variants), pool(16);
        placement_variant_t container = {};
        table.primary = primary.data();
        table.primary_count = c.placement_variants;
        table.pool = pool.data();
        table.pool_capacity = 16;
        table.container = &container;
        pair_cache_t *cache = pair_cache_create(1);
        pair_cache_link(cache, &table);
        ASSERT_TRUE(pair_cache_prepare(cache));
        const int32_t n = cache->row_count;

        constexpr int kThreads = 16, kFetches = 2000;
        // Each thread appends to its own list, so recording needs no lock.
        std::vector<std::vector<std::pair<int64_t, pair_relation_t *>>> seen(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int k = 0; k < kThreads; k++)
            threads.emplace_back([&, k] {
                pair_context_t context = make_context();
                context.compute = compute_over_pieces;
                std::mt19937 random((uint32_t)(99 + k));
                ready++;
                // Spinning until all threads have arrived makes them start fetching together,
                // which raises the chance of two building the same pair.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kFetches; i++) {
                    // About three quarters of the fetches fall on just 16 pairs, the rows 0 to 3,
                    // to force contention; the rest spread over all rows.
                    const bool hot = random() % 4 != 0;
                    const int32_t a = (int32_t)(random() % (hot ? 4u : (uint32_t)n));
                    const int32_t b = (int32_t)(random() % (hot ? 4u : (uint32_t)n));
                    // The key a * n + b is unique because b is below n, and it is formed in 64
                    // bits.
                    seen[(size_t)k].push_back(
                        {(int64_t)a * n + b,
                         pair_cache_get(&context, cache, pair_cache_row_variant(cache, a),
                                        pair_cache_row_variant(cache, b))});
                }
            });
        for (std::thread &thread : threads)
            thread.join();

        std::map<int64_t, pair_relation_t *> first;
        std::map<const nfp_shape_t *, int> uses;
        for (const auto &list : seen)
            for (const auto &entry : list) {
                ASSERT_NE(entry.second, nullptr);
                auto inserted = first.emplace(entry.first, entry.second);
                EXPECT_EQ(inserted.first->second, entry.second);
                // Repeated fetches of a pair are skipped, so uses counts distinct relations per
                // shape, not fetches.
                if (!inserted.second)
                    continue;
                const pair_relation_t *r = entry.second;
                // Fails if a relation for (b, a) is returned in place of (a, b).
                EXPECT_EQ((int64_t)r->reference_dx * n + r->reference_dy, entry.first);
                uses[r->single ? r->shape : r->combined->parts[0].shape]++;
            }
        /* One shape per pair of shape variants, whoever built it. */
        std::map<int32_t, const nfp_shape_t *> by_pair;
        for (const auto &use : uses) {
            // One reference per relation holding the shape; a racing thread that lost its relation
            // must not leave an extra count behind.
            EXPECT_EQ(use.first->reference_count, use.second);
            // The x extent encodes the shape pair, so a second shape with the same extent means
            // the pair was stored twice.
            auto inserted = by_pair.emplace(use.first->outline.extent_x, use.first);
            EXPECT_TRUE(inserted.second) << use.first->outline.extent_x;
        }
        // Relations point at shapes from the piece-pair cache, so they are freed before it.
        pair_cache_free(cache);
        piece_pair_cache_free(pieces);
    }
}

} // namespace
