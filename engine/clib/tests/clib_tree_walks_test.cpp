/*
 * Exercises AVL insertion fix-up, range bucket levels and breadth-first graph walks. Small fixed
 * cases pin exact results, while seeded random ones are compared with an independent reference:
 * sorted keys, slot arithmetic or a union-find. The tests play the caller's part in each protocol:
 * they search the tree before the fix-up, set a level's kind before its init, and choose a start
 * node before a breadth-first run. The graph helpers drain a walk to its end and copy out what it
 * reports, because the walk object holds just its current position.
 */
#include "clib_avl.h"
#include "clib_bucket_level.h"
#include "clib_graph_walk.h"
#include "qrv_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

namespace {

/* ---- AVL fix-up ---- */

struct key_node_t {
    clib_avl_node_t node; /* first: the tree links */
    int32_t key;
};

// The cast works because node is the first member of key_node_t, so both share one address. Moving
// the links away from the front would make this read the wrong memory.
static int32_t key_of(const clib_avl_node_t *node)
{
    return ((const key_node_t *)node)->key;
}

/* The user's half of an insertion: find the place and the critical node, then let clib fix up. */
static void insert(clib_avl_node_t **root, key_node_t *item)
{
    // critical ends as the deepest node on the search path with a non-zero balance, or stays the
    // root when all balances there are zero. Nodes above such an unbalanced node keep their height
    // after the fix-up, so rebalancing can stop there. In an empty tree parent and critical are
    // both null.
    clib_avl_node_t *parent = nullptr, *critical = *root, *cursor = *root;
    int side = CLIB_AVL_LEFT;
    while (cursor != nullptr) {
        if (cursor->balance != 0)
            critical = cursor;
        parent = cursor;
        // Equal keys go right. When the loop ends, side names the empty link of parent that the
        // new node will take.
        side = item->key < key_of(cursor) ? CLIB_AVL_LEFT : CLIB_AVL_RIGHT;
        cursor = side == CLIB_AVL_LEFT ? cursor->left : cursor->right;
    }
    // The item is not linked yet at this point. The root is passed by address because the first
    // insertion sets it and a rotation at the top replaces it.
    clib_avl_insert_fixup(parent, &item->node, root, critical, side);
}

/* Height of a subtree after checking its links, order and balances; -1000 on any fault. */
static int checked_height(const clib_avl_node_t *node, const clib_avl_node_t *parent,
                          std::vector<int32_t> *in_order)
{
    if (node == nullptr)
        return 0;
    if (node->parent != parent)
        return -1000;
    // Visiting left, node, right appends the keys in tree order, so a correct search tree yields
    // them ascending.
    int left = checked_height(node->left, node, in_order);
    in_order->push_back(key_of(node));
    int right = checked_height(node->right, node, in_order);
    // A balance is left height minus right height: a node with just a left leaf has 1 - 0 = 1. The
    // -1000 of a faulty child is negative, so this test passes it upwards and one fault anywhere
    // makes the top result negative.
    if (left < 0 || right < 0 || node->balance != left - right || node->balance < -1 ||
        node->balance > 1)
        return -1000;
    return std::max(left, right) + 1;
}

TEST(ClibAvl, SmallInsertionsRotateAsExpected)
{
    // For 3, 1, 2 the 1 goes left of 3 and the 2 goes right of 1. That leaves 3 with a balance of
    // 2, and the double rotation lifts 2 to the root.
    struct {
        std::vector<int32_t> keys;
        int32_t root;
    } cases[] = {
        {{1, 2, 3}, 2}, /* one left rotation */
        {{3, 2, 1}, 2}, /* one right rotation */
        {{3, 1, 2}, 2}, /* left-right double rotation */
        {{1, 3, 2}, 2}, /* right-left double rotation */
        {{5}, 5},
    };
    for (const auto &c : cases) {
        // Sized once before the first insertion: the tree links point into this vector, so growing
        // it later could move the nodes and leave the links dangling.
        std::vector<key_node_t> items(c.keys.size());
        clib_avl_node_t *root = nullptr;
        for (size_t i = 0; i < c.keys.size(); i++) {
            items[i].key = c.keys[i];
            insert(&root, &items[i]);
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(key_of(root), c.root);
        EXPECT_EQ(root->parent, nullptr);
        std::vector<int32_t> order;
        EXPECT_GT(checked_height(root, nullptr, &order), 0);
        // Three keys form a full tree and a single key has no children, so each balance must be
        // back at zero.
        for (const key_node_t &item : items)
            EXPECT_EQ(item.node.balance, 0);
    }
}

TEST(ClibAvl, RandomInsertionsKeepTheTreeBalanced)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        std::mt19937 random(seed);
        int n = 1 + (int)(random() % 300);
        std::vector<int32_t> keys(n);
        std::iota(keys.begin(), keys.end(), 0);
        // Over the 40 seeds this gives 10 descending runs, 10 ascending ones (seed % 4 == 2 keeps
        // the iota order) and 20 shuffled ones.
        if (seed % 4 == 1)
            std::reverse(keys.begin(), keys.end()); /* descending: right rotations only */
        else if (seed % 4 != 2)
            std::shuffle(keys.begin(), keys.end(), random);
        std::vector<key_node_t> items(n);
        clib_avl_node_t *root = nullptr;
        for (int i = 0; i < n; i++) {
            items[i].key = keys[i];
            insert(&root, &items[i]);
        }
        std::vector<int32_t> order;
        // For n = 300 the height limit below is 12: 1.45 * log2(302) is about 11.9, cut to 11,
        // plus 1. An unbalanced chain would be 300 high.
        int height = checked_height(root, nullptr, &order);
        ASSERT_GT(height, 0) << "seed " << seed;
        /* An AVL tree of n nodes is at most about 1.44 log2(n + 2) high. */
        EXPECT_LE(height, (int)(1.45 * std::log2(n + 2.0)) + 1) << "seed " << seed;
        // Sorted back into 0..n-1, the keys must equal the in-order walk, which shows that no
        // rotation lost, repeated or misplaced a node.
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(order, keys) << "seed " << seed;
    }
}

/* ---- Range levels ---- */

TEST(ClibBucketLevel, BoundsAndSlotsOfARangeLevel)
{
    // The 30 inner slots are flanked by one slot for values below the range and one for values
    // above it, hence 32. The start lies one below low, and 30 slots of width 4 reach from -1 to
    // 119, which is past 99.
    clib_bucket_level_t level = {CLIB_BUCKET_RANGE32, nullptr};
    ASSERT_EQ(clib_bucket_level_init(&level, 0, 99, 30), QRV_OK);
    const clib_range_level32_t *block = (const clib_range_level32_t *)level.data;
    EXPECT_EQ(block->start, -1);
    EXPECT_EQ(block->width, 4);
    EXPECT_EQ(block->end, 119);
    EXPECT_EQ(block->slots.count, 32);
    EXPECT_EQ(block->slots.capacity, 32);
    for (int32_t i = 0; i < block->slots.count; i++)
        EXPECT_EQ(block->slots.items[i].kind, CLIB_BUCKET_EMPTY);
    // Between start and end the slot is (v - start) / width + 1: 2 gives 3 / 4 + 1 = 1, 3 gives 4
    // / 4 + 1 = 2 and 118 gives 119 / 4 + 1 = 30. The end itself, 119, already belongs to the
    // upper outer slot.
    const int64_t values[][2] = {{-5, 0}, {-2, 0}, {-1, 1}, {0, 1}, {2, 1}, {3, 2},
                                 {99, 26}, {118, 30}, {119, 31}, {1000000, 31}};
    for (const auto &v : values)
        EXPECT_EQ(clib_bucket_level_find_slot(&level, v[0]), v[1]) << v[0];
    EXPECT_EQ(clib_bucket_level_free(&level), 0);
    EXPECT_EQ(level.data, nullptr);
}

/* Every value lands in the slot whose bounds hold it, and values in low..high in a bucket. */
TEST(ClibBucketLevel, SlotsAgreeWithTheirBoundsOnRandomRanges)
{
    std::mt19937_64 random(7);
    for (int trial = 0; trial < 200; trial++) {
        int32_t kind = trial % 2 ? CLIB_BUCKET_RANGE64 : CLIB_BUCKET_RANGE32;
        // The smaller span keeps the bounds of a 32-bit level well inside its type, while the
        // larger one gives the 64-bit kind values that 32 bits could not hold.
        int64_t span = kind == CLIB_BUCKET_RANGE64 ? (int64_t)1 << 50 : 1 << 20;
        int64_t low = (int64_t)(random() % (uint64_t)span) - span / 2;
        int64_t high = low + (int64_t)(random() % (uint64_t)span);
        int32_t n = 1 + (int32_t)(random() % 40);
        clib_bucket_level_t level = {kind, nullptr};
        ASSERT_EQ(clib_bucket_level_init(&level, low, high, n), QRV_OK);
        // Wide enough for the fields of either kind, so the bound checks below serve both.
        __int128 start, width;
        if (kind == CLIB_BUCKET_RANGE64) {
            const clib_range_level64_t *b = (const clib_range_level64_t *)level.data;
            start = b->start, width = b->width;
            EXPECT_EQ(b->end, b->start + b->width * n);
        } else {
            const clib_range_level32_t *b = (const clib_range_level32_t *)level.data;
            start = b->start, width = b->width;
            EXPECT_EQ(b->end, b->start + b->width * n);
        }
        for (int k = 0; k < 50; k++) {
            // Values run from low - span / 4 to high + span / 4, so the two outer slots can be hit
            // as well as the inner ones.
            int64_t v = low - span / 4 + (int64_t)(random() % (uint64_t)(high - low + span / 2 + 1));
            int32_t slot = clib_bucket_level_find_slot(&level, v);
            if (v >= low && v <= high) {
                EXPECT_TRUE(slot >= 1 && slot <= n) << v;
            }
            // Inner slot k holds start + (k - 1) * width up to but not including start + k *
            // width. The outer slots 0 and n + 1 are open-ended.
            if (slot == 0) {
                EXPECT_LT(v, start);
            } else if (slot == n + 1) {
                EXPECT_GE(v, start + width * n);
            } else {
                EXPECT_TRUE(v >= start + (slot - 1) * width && v < start + slot * width) << v;
            }
        }
        clib_bucket_level_free(&level);
    }
}

TEST(ClibBucketLevel, RefusesLevelsItCannotBuild)
{
    struct {
        int32_t kind;
        int64_t low, high;
        int32_t n;
    } cases[] = {
        {CLIB_BUCKET_RANGE32, 0, 99, 0},
        {CLIB_BUCKET_RANGE32, 0, 99, -3},
        {CLIB_BUCKET_EMPTY, 0, 99, 30},
        {CLIB_BUCKET_IDS, 0, 99, 30},
        {CLIB_BUCKET_RANGE32, INT32_MIN, 0, 30},         /* start below the 32-bit range */
        {CLIB_BUCKET_RANGE32, 0, INT32_MAX, 1},          /* width past it */
        {CLIB_BUCKET_RANGE32, (int64_t)1 << 40, (int64_t)1 << 41, 30},
        {CLIB_BUCKET_RANGE64, INT64_MIN, INT64_MAX, 30}, /* start below the 64-bit range */
        {CLIB_BUCKET_RANGE64, 0, INT64_MAX, 2},          /* end past it */
        {CLIB_BUCKET_RANGE32, 100, 0, 30},               /* no positive width */
    };
    for (const auto &c : cases) {
        clib_bucket_level_t level = {c.kind, nullptr};
        EXPECT_EQ(clib_bucket_level_init(&level, c.low, c.high, c.n), QRV_INVALID_ARGUMENT)
            << c.kind << " " << c.low << ".." << c.high << " / " << c.n;
        // A refused init leaves data null, so the caller has nothing to free.
        EXPECT_EQ(level.data, nullptr);
    }
}

/* Freeing the top frees the whole index below it (the leak checker watches). */
TEST(ClibBucketLevel, FreeingTheTopFreesEveryLevelBelow)
{
    clib_bucket_level_t top = {CLIB_BUCKET_RANGE32, nullptr};
    ASSERT_EQ(clib_bucket_level_init(&top, 0, 1000, 30), QRV_OK);
    clib_bucket_slots_t *slots = &((clib_range_level32_t *)top.data)->slots;
    // Slots 0 and 31 are the outer ones and 5 is an inner one, so the free has to descend into all
    // three positions.
    for (int32_t s : {0, 5, 31}) {
        clib_bucket_level_t *middle = &slots->items[s];
        // The init takes the kind from the level itself, so it must be set first; the slot was
        // created as CLIB_BUCKET_EMPTY, a kind that init refuses.
        middle->kind = CLIB_BUCKET_RANGE64;
        ASSERT_EQ(clib_bucket_level_init(middle, 0, (int64_t)1 << 40, 30), QRV_OK);
        clib_bucket_level_t *leaf = &((clib_range_level64_t *)middle->data)->slots.items[3];
        leaf->kind = CLIB_BUCKET_IDS;
        // Zeroed memory serves as an empty array to push into. The level owns both the array
        // struct and its items from here on; nothing else in this test frees them.
        clib_int_array_t *ids = (clib_int_array_t *)calloc(1, sizeof(clib_int_array_t));
        leaf->data = ids;
        for (int32_t id = 0; id < 9; id++)
            int_array_push(ids, id);
    }
    EXPECT_EQ(clib_bucket_level_free(&top), 0);
    EXPECT_EQ(top.data, nullptr);

    clib_bucket_level_t odd = {7, nullptr};
    EXPECT_NE(clib_bucket_level_free(&odd), 0);
    clib_bucket_level_t empty = {CLIB_BUCKET_EMPTY, nullptr};
    EXPECT_NE(clib_bucket_level_free(&empty), 0);
    // -1 is distinct from 0, which is a real slot for values below the start.
    EXPECT_EQ(clib_bucket_level_find_slot(&empty, 3), -1);
}

/* ---- Graph walks ---- */

struct graph_holder_t {
    // Owned by this holder and freed with it. Walks keep a pointer to the graph, so the holder
    // must outlive their use of it.
    clib_graph_t graph;
    explicit graph_holder_t(int32_t n, const std::vector<std::pair<int32_t, int32_t>> &edges = {})
    {
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from the
        // function and cannot be used in a constructor.
        EXPECT_EQ(clib_graph_init(&graph, n), QRV_OK);
        for (const auto &e : edges)
            EXPECT_EQ(clib_graph_add_edge(&graph, e.first, e.second), QRV_OK);
    }
    ~graph_holder_t()
    {
        clib_graph_free(&graph);
    }
};

static std::vector<int32_t> items_of(const clib_int_array_t &array)
{
    return std::vector<int32_t>(array.items, array.items + array.count);
}

static std::vector<std::vector<int32_t>> all_components(clib_graph_walk_t *walk)
{
    std::vector<std::vector<int32_t>> components;
    int result;
    // The component and the ranks describe the latest call alone, so both are copied or checked
    // before the next one. A result of 0 ends the walk.
    while ((result = clib_graph_next_component(walk)) == 1) {
        components.push_back(items_of(walk->component));
        /* Ranks are the 1-based positions within this component and 0 elsewhere. */
        for (int32_t node = 0; node < walk->graph->node_count; node++) {
            const std::vector<int32_t> &c = components.back();
            auto at = std::find(c.begin(), c.end(), node);
            int32_t rank = at == c.end() ? 0 : (int32_t)(at - c.begin()) + 1;
            EXPECT_EQ(walk->rank.items[node], rank) << node;
        }
    }
    EXPECT_EQ(result, 0);
    return components;
}

TEST(ClibGraphWalk, ComponentsInBreadthFirstOrder)
{
    // Neighbours are visited in the order their edges were added: 0 queues 3 before 1, and 5
    // follows through 3, giving 0, 3, 1, 5. Node 4 has no edge and still forms a component.
    graph_holder_t g(8, {{0, 3}, {3, 5}, {0, 1}, {2, 6}, {6, 7}, {5, 1}});
    clib_graph_walk_t walk = {};
    ASSERT_EQ(clib_graph_walk_init(&walk, &g.graph), QRV_OK);
    std::vector<std::vector<int32_t>> expected = {{0, 3, 1, 5}, {2, 6, 7}, {4}};
    EXPECT_EQ(all_components(&walk), expected);

    /* A new order over the same marks finds nothing left to walk. */
    ASSERT_EQ(clib_graph_walk_reset_order(&walk), QRV_OK);
    EXPECT_EQ(clib_graph_next_component(&walk), 0);

    /* Without edges every node is its own component, in index order; the walk is reused. */
    graph_holder_t bare(5);
    ASSERT_EQ(clib_graph_walk_init(&walk, &bare.graph), QRV_OK);
    expected = {{0}, {1}, {2}, {3}, {4}};
    EXPECT_EQ(all_components(&walk), expected);

    // A graph without nodes is valid: the init succeeds and the first call already reports the
    // end.
    graph_holder_t none(0);
    ASSERT_EQ(clib_graph_walk_init(&walk, &none.graph), QRV_OK);
    EXPECT_EQ(clib_graph_next_component(&walk), 0);
    clib_graph_walk_free(&walk);
}

/* A seeded random graph, with a union-find over its edges as the reference for connectivity. */
struct random_graph_t {
    std::vector<std::pair<int32_t, int32_t>> edges;
    std::vector<int32_t> parent;

    random_graph_t(std::mt19937 &random, int32_t n, int32_t edge_count) : parent(n)
    {
        std::iota(parent.begin(), parent.end(), 0);
        for (int32_t e = 0; e < edge_count; e++) {
            // The ends are drawn independently, so self-loops and repeated edges can occur, and
            // adding them must succeed too.
            int32_t a = (int32_t)(random() % (uint32_t)n), b = (int32_t)(random() % (uint32_t)n);
            edges.push_back({a, b});
            parent[root(a)] = root(b);
        }
    }
    int32_t root(int32_t x)
    {
        // Path halving: each pass points x at its grandparent and moves there. In the chain 0, 1,
        // 2, 3, a search from 0 goes to 2 and then to 3, shortening later searches.
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    }
};

/* Components agree with a union-find over the same edges, and each starts at its lowest node. */
TEST(ClibGraphWalk, ComponentsAgreeWithUnionFind)
{
    clib_graph_walk_t walk = {};
    for (uint32_t seed = 1; seed <= 30; seed++) {
        std::mt19937 random(seed);
        int32_t n = 1 + (int32_t)(random() % 120);
        random_graph_t r(random, n, (int32_t)(random() % (uint32_t)(n + 1)));
        graph_holder_t g(n, r.edges);
        ASSERT_EQ(clib_graph_walk_init(&walk, &g.graph), QRV_OK);
        std::vector<int32_t> seen(n, 0);
        int32_t lowest_unseen = 0;
        for (const std::vector<int32_t> &component : all_components(&walk)) {
            // Nodes are never unmarked, so this index only moves forward across components.
            while (seen[lowest_unseen])
                lowest_unseen++;
            ASSERT_FALSE(component.empty());
            EXPECT_EQ(component[0], lowest_unseen) << "seed " << seed;
            int32_t root = r.root(component[0]);
            std::set<int32_t> members;
            for (int32_t node : component) {
                EXPECT_EQ(seen[node]++, 0) << "seed " << seed << " node " << node;
                EXPECT_EQ(r.root(node), root) << "seed " << seed;
                members.insert(node);
            }
            // Checks both directions: no member comes from another set, and no node of the same
            // set is left out.
            for (int32_t node = 0; node < n; node++)
                EXPECT_EQ(members.count(node) == 1, r.root(node) == root);
        }
        // Together the components must cover the graph, with each node counted exactly once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    }
    clib_graph_walk_free(&walk);
}

TEST(ClibGraphWalk, RefusesNeighboursOutsideTheGraph)
{
    graph_holder_t g(3, {{0, 1}});
    // Pushed straight into the list, because clib_graph_add_edge refuses this edge. Node 3 is one
    // past the last valid index of a three-node graph.
    int_array_push(&g.graph.adjacency[2], 3);
    clib_graph_walk_t walk = {};
    EXPECT_EQ(clib_graph_walk_init(&walk, &g.graph), QRV_INVALID_ARGUMENT);
    clib_bfs_t bfs = {};
    EXPECT_EQ(clib_bfs_init(&g.graph, &bfs), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(clib_graph_add_edge(&g.graph, 0, 3), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(clib_graph_add_edge(&g.graph, -1, 0), QRV_INVALID_ARGUMENT);
    clib_graph_t negative;
    EXPECT_EQ(clib_graph_init(&negative, -1), QRV_INVALID_ARGUMENT);
    clib_graph_walk_free(&walk);
    clib_bfs_free(&bfs);
}

struct bfs_step_t {
    int result;
    int32_t current;
    int32_t first_visited;
};

static std::vector<bfs_step_t> all_steps(clib_bfs_t *walk)
{
    std::vector<bfs_step_t> steps;
    int result;
    // Both 0 and 1 are valid steps: 0 marks a neighbour of the start and 1 a node further out.
    // Just a negative result ends the walk.
    while ((result = clib_bfs_step(walk)) >= 0)
        steps.push_back({result, walk->current, walk->first_visited_neighbour});
    EXPECT_EQ(result, -1);
    return steps;
}

TEST(ClibBfs, WalksOutwardFromTheStart)
{
    graph_holder_t g(6, {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {4, 2}});
    clib_bfs_t walk = {};
    ASSERT_EQ(clib_bfs_init(&g.graph, &walk), QRV_OK);
    // The init leaves no start chosen, so starting is refused until the caller sets one.
    EXPECT_EQ(walk.start, -1);
    EXPECT_EQ(clib_bfs_start(&walk), QRV_INVALID_ARGUMENT);
    walk.start = 0;
    ASSERT_EQ(clib_bfs_start(&walk), QRV_OK);
    EXPECT_EQ(walk.marks.items[0], CLIB_BFS_VISITED);
    EXPECT_EQ(walk.marks.items[1], CLIB_BFS_QUEUED);
    EXPECT_EQ(walk.marks.items[4], CLIB_BFS_QUEUED);
    std::vector<bfs_step_t> steps = all_steps(&walk);
    // The start itself is not reported and node 5 is unreachable, which leaves four steps. This
    // must be fatal, since the loop below indexes expected by the step count.
    ASSERT_EQ(steps.size(), 4u);
    // Node 2 lists 1, 3 and 4 as neighbours; 1 and 4 are visited by then, and 1 comes first in the
    // list. Neighbours of the start carry -1 instead.
    const bfs_step_t expected[] = {{0, 1, -1}, {0, 4, -1}, {1, 2, 1}, {1, 3, 2}};
    for (size_t i = 0; i < steps.size(); i++) {
        EXPECT_EQ(steps[i].result, expected[i].result) << i;
        EXPECT_EQ(steps[i].current, expected[i].current) << i;
        EXPECT_EQ(steps[i].first_visited, expected[i].first_visited) << i;
    }
    EXPECT_EQ(walk.marks.items[5], CLIB_BFS_UNSEEN);

    /* A start without neighbours leaves nothing to walk. */
    walk.start = 5;
    ASSERT_EQ(clib_bfs_start(&walk), QRV_OK);
    EXPECT_EQ(clib_bfs_step(&walk), -1);
    clib_bfs_free(&walk);
}

/* What the relation closure relies on: every node reached is either a neighbour of the start or
 * has a neighbour reached before it, through which its relation to the start can be composed. */
TEST(ClibBfs, EveryReachedNodeHasAnEarlierNeighbour)
{
    clib_bfs_t walk = {};
    for (uint32_t seed = 1; seed <= 30; seed++) {
        std::mt19937 random(seed);
        int32_t n = 2 + (int32_t)(random() % 60);
        random_graph_t r(random, n, (int32_t)(random() % (uint32_t)(2 * n)));
        graph_holder_t g(n, r.edges);
        ASSERT_EQ(clib_bfs_init(&g.graph, &walk), QRV_OK);
        auto adjacent = [&](int32_t a, int32_t b) {
            const clib_int_array_t &list = g.graph.adjacency[a];
            return std::find(list.items, list.items + list.count, b) != list.items + list.count;
        };
        for (int32_t start = 0; start < n; start++) {
            walk.start = start;
            // One init serves all starts of this graph: each start call must clear the marks of
            // the run before, or nodes would go missing from later runs.
            ASSERT_EQ(clib_bfs_start(&walk), QRV_OK);
            std::vector<int32_t> reached(n, 0);
            // Marked up front because the walk does not report its start, yet the start belongs to
            // its own component in the final comparison.
            reached[start] = 1;
            for (const bfs_step_t &step : all_steps(&walk)) {
                EXPECT_NE(step.current, start);
                EXPECT_EQ(reached[step.current]++, 0) << "seed " << seed;
                EXPECT_EQ(step.result == 0, adjacent(step.current, start));
                if (step.result == 1) {
                    ASSERT_GE(step.first_visited, 0) << "seed " << seed;
                    EXPECT_NE(step.first_visited, start);
                    EXPECT_TRUE(adjacent(step.current, step.first_visited));
                    EXPECT_EQ(reached[step.first_visited], 1);
                }
            }
            // The nodes reached must be exactly those that the union-find puts in the start's set.
            for (int32_t node = 0; node < n; node++)
                EXPECT_EQ(reached[node], r.root(node) == r.root(start) ? 1 : 0)
                    << "seed " << seed << " start " << start << " node " << node;
        }
    }
    clib_bfs_free(&walk);
}

} // namespace
