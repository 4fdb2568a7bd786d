#include "pair_caches.h"
#include "pair_relation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

/* A variant table with n primary records, a pool of the given capacity and a container. */
struct Table {
    // The table holds raw pointers into the members below, including the address of container, so
    // a copied Table would still point into the object it was copied from.
    variant_table_t table = {};
    std::vector<placement_variant_t> primary, pool;
    placement_variant_t container = {};
    Table(int32_t n, int32_t pool_capacity) : primary((size_t)n), pool((size_t)pool_capacity)
    {
        table.primary = primary.data();
        table.primary_count = n;
        table.pool = pool.data();
        table.pool_capacity = pool_capacity;
        table.container = &container;
    }
    placement_variant_t *row(pair_cache_t *cache, int32_t i)
    {
        return pair_cache_row_variant(cache, i);
    }
};

/* Shapes that stand for cached pair shapes: one outline point is all the cache looks at. */
struct Shapes {
    // Relations keep raw pointers to these elements, so the vector must not change size once a
    // relation has been computed.
    std::vector<nfp_shape_t> shapes;
    explicit Shapes(size_t n) : shapes(n)
    {
        // The point count is what separates a shared shape, which is reference counted, from a
        // shape the relation owns, which has no outline points and is freed with it.
        for (nfp_shape_t &shape : shapes)
            shape.outline.point_count = 1;
    }
};

/* Relations of a pair (a, b): single over one of a few shared shapes for most pairs, two parts
 * under an all node (one of them a box that belongs to the relation) for every third. */
struct FakeCompute {
    Shapes *shapes;
    // Atomic because several threads can be inside the callback at once.
    std::atomic<int32_t> computed{0};
};
FakeCompute *g_fake = nullptr;

pair_relation_t *fake_compute(pair_context_t *context)
{
    const int32_t a = context->a->pair_row_number, b = context->b->pair_row_number;
    std::vector<nfp_shape_t> &shapes = g_fake->shapes->shapes;
    // Allocated with calloc because ownership passes to the cache, and releasing a relation frees
    // the blocks below it. The callback leaves the reference counts alone, so counting is entirely
    // the cache's part.
    pair_relation_t *relation = (pair_relation_t *)calloc(1, sizeof *relation);
    relation->computed = 1;
    // The row numbers serve as a signature: a test can later tell from the relation alone which
    // pair it was computed for.
    relation->reference_dx = a;
    relation->reference_dy = b;
    // With five shapes, pair (2, 5) has sum 7, which 3 does not divide, so it is single over shape
    // (2 * 7 + 5) % 5 = 4. Pair (1, 2) has sum 3 and becomes a combined relation.
    if ((a + b) % 3 != 0) {
        relation->single = 1;
        relation->part_count = 1;
        relation->shape = &shapes[(size_t)(a * 7 + b) % shapes.size()];
    } else {
        relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
        combined->parts = (relation_part_t *)calloc(2, sizeof(relation_part_t));
        combined->parts[0].shape = &shapes[(size_t)(a + b) % shapes.size()];
        // Zeroed memory means no outline points, which marks this shape as the relation's own.
        combined->parts[1].shape = (nfp_shape_t *)calloc(1, sizeof(nfp_shape_t));
        combined->root.word = RELATION_NODE_WORD(RELATION_NODE_ALL, 0);
        combined->root.child_count = 2;
        combined->root.children = (relation_node_t *)calloc(2, sizeof(relation_node_t));
        // The index in a node word selects an entry of parts: the part node refers to the shared
        // shape at 0, the box node to the owned one at 1.
        combined->root.children[0].word = RELATION_NODE_WORD(RELATION_NODE_PART, 0);
        combined->root.children[1].word = RELATION_NODE_WORD(RELATION_NODE_BOX, 1);
        relation->combined = combined;
        relation->part_count = 2;
    }
    g_fake->computed++;
    return relation;
}

/* The shapes' counts must equal the stored relations that use them. */
void expect_counts_match(pair_cache_t *cache, Table &t, Shapes &shapes)
{
    // Counts are recomputed from the stored cells. Owned boxes enter the map too but are not
    // compared, and a shape that no relation uses reads as 0. The walk takes no lock, so no other
    // thread may be using the cache.
    std::map<const nfp_shape_t *, int> uses;
    for (int32_t i = 0; i < cache->row_count; i++) {
        pair_relation_t **row = (pair_relation_t **)t.row(cache, i)->pair_row;
        // A row that has not been made yet is null and holds no relations.
        for (int32_t j = 0; row != nullptr && j < cache->row_count; j++) {
            const pair_relation_t *r = row[j];
            if (r == nullptr)
                continue;
            if (r->single)
                uses[r->shape]++;
            else
                for (int32_t p = 0; p < r->part_count; p++)
                    uses[r->combined->parts[p].shape]++;
        }
    }
    for (const nfp_shape_t &shape : shapes.shapes)
        EXPECT_EQ(shape.reference_count, uses[&shape]);
}

TEST(PairCache, RowsAtOnceUpToFiveHundredTwelveElseOnFirstStore)
{
    struct Case {
        // The row count is primary plus pool plus one for the container: 495 + 16 + 1 = 512 still
        // gets its rows at once, while 496 + 16 + 1 = 513 leaves them to the first store.
        int32_t primary, pool;
        int dense;
    } cases[] = {{495, 16, 1}, {496, 16, 0}, {1000, 24, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.primary);
        Table t(c.primary, c.pool);
        pair_cache_t *cache = pair_cache_create(0);
        pair_cache_link(cache, &t.table);
        ASSERT_TRUE(pair_cache_prepare(cache));
        EXPECT_EQ(cache->row_count, c.primary + c.pool + 1);
        EXPECT_EQ(cache->dense, c.dense);
        for (int32_t i = 0; i < cache->row_count; i++) {
            EXPECT_EQ(t.row(cache, i)->pair_row_number, i);
            EXPECT_EQ(t.row(cache, i)->pair_row != nullptr, c.dense != 0);
        }
        pair_cache_free(cache);
    }
}

TEST(PairCache, VariantsBeyondTheRowsGetNothing)
{
    Shapes shapes(1);
    FakeCompute fake{&shapes};
    g_fake = &fake;
    Table t(4, 2);
    pair_cache_t *cache = pair_cache_create(0);
    pair_cache_link(cache, &t.table);
    pair_context_t context = {};
    context.compute = fake_compute;
    /* Not prepared yet: no row may be made or written. */
    t.primary[1].pair_row_number = 2;
    EXPECT_EQ(pair_cache_get(&context, cache, &t.primary[0], &t.primary[1]), nullptr);
    ASSERT_TRUE(pair_cache_prepare(cache));
    placement_variant_t stray = {};
    // Valid rows end at row_count - 1, so this is the first number out of range. It is tried on
    // both sides of the pair, since one side selects the row and the other the column.
    stray.pair_row_number = cache->row_count;
    EXPECT_EQ(pair_cache_get(&context, cache, &stray, t.row(cache, 1)), nullptr);
    EXPECT_EQ(pair_cache_get(&context, cache, t.row(cache, 1), &stray), nullptr);
    // A zero here shows that refused pairs are turned away before the callback runs, so there is
    // no relation to discard.
    EXPECT_EQ(fake.computed.load(), 0);
    EXPECT_EQ(stray.pair_row, nullptr);
    pair_cache_free(cache);
}

TEST(PairCache, StoreAfterResizeReachesTheNewColumnsInEitherMode)
{
    Shapes shapes(3);
    FakeCompute fake{&shapes};
    g_fake = &fake;
    // 20 + 4 + 1 = 25 rows are made at once, 600 + 4 + 1 = 605 on first store, so both modes go
    // through the growth.
    for (int32_t primary : {20, 600}) {
        SCOPED_TRACE(primary);
        Table t(primary, 4);
        pair_cache_t *cache = pair_cache_create(0);
        pair_cache_link(cache, &t.table);
        ASSERT_TRUE(pair_cache_prepare(cache));
        pair_context_t context = {};
        context.compute = fake_compute;
        /* A row made on first use before the pool grows. */
        ASSERT_NE(pair_cache_get(&context, cache, t.row(cache, 1), t.row(cache, 2)), nullptr);

        // Resizing may move the records to new memory, so the table's pointer and capacity must be
        // renewed before pair_cache_resize reads them.
        t.pool.resize(64);
        t.table.pool = t.pool.data();
        t.table.pool_capacity = 64;
        /* The old pool records moved with their rows, as a grown pool moves them. */
        ASSERT_TRUE(pair_cache_resize(cache));
        EXPECT_EQ(cache->row_count, primary + 65);
        const int32_t last = cache->row_count - 1;
        EXPECT_EQ(t.row(cache, last)->pair_row_number, last);
        // Row 2 was made before the growth, and this store goes to its last column, for 20
        // primaries column 84 of a row that began with 25. It would land outside the row if the
        // resize left existing rows at their old length.
        pair_relation_t *r = pair_cache_get(&context, cache, t.row(cache, last), t.row(cache, 2));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->reference_dx, last);
        // The same pointer on a second fetch shows that the relation was stored and not computed
        // anew.
        EXPECT_EQ(pair_cache_get(&context, cache, t.row(cache, last), t.row(cache, 2)), r);
        expect_counts_match(cache, t, shapes);
        pair_cache_free(cache);
    }
}

TEST(PairCache, DropsLeaveOnlyTheRelationsTheyMayKeep)
{
    Shapes shapes(5);
    FakeCompute fake{&shapes};
    g_fake = &fake;
    for (int32_t primary : {6, 520}) {
        SCOPED_TRACE(primary);
        Table t(primary, 4);
        pair_cache_t *cache = pair_cache_create(0);
        pair_cache_link(cache, &t.table);
        ASSERT_TRUE(pair_cache_prepare(cache));
        pair_context_t context = {};
        context.compute = fake_compute;
        const int32_t n = cache->row_count;
        /* Only a few rows of the large cache, and the container row never in either. */
        std::vector<int32_t> rows = {1, 2, primary, primary + 1, n - 1};
        // The second round refills the dropped cells while the kept ones are found in place, so a
        // count released twice or not at all would show up.
        for (int round = 0; round < 2; round++) {
            for (int32_t b : rows)
                for (int32_t a = 0; a < n; a++)
                    pair_cache_get(&context, cache, t.row(cache, a), t.row(cache, b));
            pair_cache_drop_new(cache);
            for (int32_t b : rows) {
                pair_relation_t **row = (pair_relation_t **)t.row(cache, b)->pair_row;
                // A relation survives only if neither side is a pool record. The row arrays
                // themselves stay, which is why a pool row can still be read here and is all null.
                for (int32_t a = 0; a < n; a++)
                    EXPECT_EQ(row[a] != nullptr, a <= primary && b <= primary) << a << ' ' << b;
            }
            expect_counts_match(cache, t, shapes);
        }
        pair_cache_drop_container(cache);
        // Column 0 holds the relations with the container as first variant; the neighbouring
        // column must survive.
        for (int32_t b : rows)
            EXPECT_EQ(((pair_relation_t **)t.row(cache, b)->pair_row)[0], nullptr);
        EXPECT_NE(((pair_relation_t **)t.row(cache, 1)->pair_row)[1], nullptr);
        expect_counts_match(cache, t, shapes);
        pair_cache_clear(cache);
        EXPECT_EQ(cache->row_count, 0);
        for (const nfp_shape_t &shape : shapes.shapes)
            EXPECT_EQ(shape.reference_count, 0);
        pair_cache_free(cache);
    }
}

TEST(PairRelation, ReleaseEmptySingleAndAlwaysColliding)
{
    nfp_shape_t cached = {};
    cached.outline.point_count = 1;

    pair_relation_t empty = {};
    empty.single = 1;
    empty.computed = 1;
    // Single with no parts and a null shape is the empty relation, so retain and release have to
    // cope with having no shape to count.
    EXPECT_TRUE(pair_relation_is_empty(&empty));
    pair_relation_retain(&empty);
    pair_relation_release(&empty);
    EXPECT_EQ(pair_relation_byte_size(&empty), 20u);

    pair_relation_t single = {};
    single.single = 1;
    single.part_count = 1;
    single.shape = &cached;
    pair_relation_retain(&single);
    pair_relation_retain(&single);
    EXPECT_EQ(cached.reference_count, 2);
    pair_relation_release(&single);
    EXPECT_EQ(cached.reference_count, 1);

    // The count is 16 bits wide and stays at its maximum; wrapping to 0 would make a shape in
    // heavy use look unused.
    cached.reference_count = UINT16_MAX;
    pair_relation_t other = {};
    other.single = 1;
    other.part_count = 1;
    other.shape = &cached;
    pair_relation_retain(&other);
    EXPECT_EQ(cached.reference_count, UINT16_MAX);

    pair_relation_t colliding = {};
    ASSERT_TRUE(pair_relation_make_colliding(&colliding));
    // It has no parts and yet is not empty, so part_count alone does not tell the two apart.
    EXPECT_FALSE(pair_relation_is_empty(&colliding));
    EXPECT_EQ(colliding.part_count, 0);
    EXPECT_EQ(RELATION_NODE_KIND(&colliding.combined->root), (unsigned)RELATION_NODE_ALL);
    ASSERT_EQ(colliding.combined->root.child_count, 1);
    EXPECT_EQ(RELATION_NODE_KIND(&colliding.combined->root.children[0]),
              (unsigned)RELATION_NODE_IMPOSSIBLE);
    EXPECT_EQ(colliding.combined->extent_x, 0);
    /* Record and trailer, and the one node below the root. */
    EXPECT_EQ(pair_relation_byte_size(&colliding), 20u + 8 + 20);
    pair_relation_release(&colliding);
    EXPECT_EQ(colliding.combined, nullptr);
}

TEST(PairRelation, CombinedByteSizeCountsPartsNodesAndBands)
{
    // Borrowed from the stack for parts 0 and 2 while sizes are measured; it must not be there
    // when the relation is released.
    nfp_shape_t box = {}; /* no outline points: counted by its part record only */
    relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
    combined->parts = (relation_part_t *)calloc(3, sizeof(relation_part_t));
    nfp_shape_t *own = (nfp_shape_t *)calloc(1, sizeof(nfp_shape_t));
    combined->parts[0].shape = &box;
    combined->parts[1].shape = own;
    combined->parts[2].shape = &box;
    /* all(box, any(part, part)) */
    combined->root.word = RELATION_NODE_WORD(RELATION_NODE_ALL, 0);
    combined->root.child_count = 2;
    combined->root.children = (relation_node_t *)calloc(2, sizeof(relation_node_t));
    combined->root.children[0].word = RELATION_NODE_WORD(RELATION_NODE_BOX, 1);
    relation_node_t *any = &combined->root.children[1];
    any->word = RELATION_NODE_WORD(RELATION_NODE_ANY, 0);
    any->child_count = 2;
    any->children = (relation_node_t *)calloc(2, sizeof(relation_node_t));
    any->children[1].word = RELATION_NODE_WORD(RELATION_NODE_PART, 2);
    EXPECT_EQ(RELATION_NODE_PART_INDEX(&any->children[1]), 2u);
    pair_relation_t relation = {};
    relation.combined = combined;
    relation.part_count = 3;
    // Record 20, three parts of 12, four nodes below the root of 8 and the trailer of 20 make 108.
    // The figures are fixed constants, not sizeof values.
    EXPECT_EQ(pair_relation_byte_size(&relation), 20u + 3 * 12 + 4 * 8 + 20);
    relation.part_bands = (shape_band_lists_t **)calloc(3, sizeof(shape_band_lists_t *));
    // The band array adds 4 for each part, 12 in all, giving 120; its null entries add nothing
    // more.
    EXPECT_EQ(pair_relation_byte_size(&relation), 20u + 3 * 12 + 3 * 4 + 4 * 8 + 20);
    /* The relation's own shape goes with it (the leak checker watches); box is the test's. */
    combined->parts[0].shape = (nfp_shape_t *)calloc(1, sizeof(nfp_shape_t));
    combined->parts[2].shape = (nfp_shape_t *)calloc(1, sizeof(nfp_shape_t));
    pair_relation_release(&relation);
    EXPECT_EQ(relation.combined, nullptr);
    EXPECT_EQ(relation.part_bands, nullptr);
}

TEST(PairCacheThreads, OneRelationPerPairForAllThreads)
{
    // 40 + 16 + 1 = 57 rows exist before the threads start, while with 717 the threads also race
    // to make the rows.
    for (int32_t primary : {40, 700}) {
        SCOPED_TRACE(primary);
        Shapes shapes(7);
        FakeCompute fake{&shapes};
        g_fake = &fake;
        Table t(primary, 16);
        pair_cache_t *cache = pair_cache_create(1);
        pair_cache_link(cache, &t.table);
        ASSERT_TRUE(pair_cache_prepare(cache));
        const int32_t n = cache->row_count;
        constexpr int kThreads = 16, kFetches = 3000;
        // Each thread appends only to its own inner vector, and the outer one has its full size
        // beforehand, so recording needs no lock.
        std::vector<std::vector<std::pair<int32_t, pair_relation_t *>>> seen(kThreads);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int k = 0; k < kThreads; k++)
            threads.emplace_back([&, k] {
                pair_context_t context = {};
                context.compute = fake_compute;
                context.timing = k % 2;
                thread_cpu_time_init(&context.time);
                std::mt19937 random((uint32_t)(1234 + k));
                ready++;
                // Spinning until all threads have arrived makes the first fetches overlap, when
                // the hot cells are still empty.
                while (ready.load() < kThreads) {
                }
                for (int i = 0; i < kFetches; i++) {
                    /* Most fetches hit a few hot pairs, the rest spread over the table. */
                    const bool hot = random() % 4 != 0;
                    // Three of four draws are hot and take both numbers from 0 to 2, so 16 threads
                    // compete for nine pairs.
                    const int32_t a = (int32_t)(random() % (hot ? 3 : (uint32_t)n));
                    const int32_t b = (int32_t)(random() % (hot ? 3 : (uint32_t)n));
                    pair_relation_t *r =
                        pair_cache_get(&context, cache, t.row(cache, a), t.row(cache, b));
                    // The key a * n + b is unique for each pair because b is below n.
                    seen[(size_t)k].push_back({a * n + b, r});
                }
                if (!context.timing) {
                    EXPECT_EQ(context.time.total, 0);
                }
            });
        for (std::thread &thread : threads)
            thread.join();
        std::map<int32_t, pair_relation_t *> first;
        for (const auto &list : seen)
            for (const auto &entry : list) {
                ASSERT_NE(entry.second, nullptr);
                // emplace keeps the first pointer seen for a key, so every later fetch of that
                // pair, from whichever thread, is compared with it.
                auto it = first.emplace(entry.first, entry.second).first;
                EXPECT_EQ(it->second, entry.second);
                EXPECT_EQ(entry.second->reference_dx * n + entry.second->reference_dy,
                          entry.first);
            }
        expect_counts_match(cache, t, shapes);
        // Threads may compute the same pair at the same time, so there can be more computations
        // than pairs. The matching counts above show that surplus relations left no references
        // behind.
        EXPECT_GE(fake.computed.load(), (int32_t)first.size());
        pair_cache_free(cache);
    }
}

} // namespace
