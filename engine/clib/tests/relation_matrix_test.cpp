// Relation matrix closure, interval lists and pointer lists.
#include "interval_list.h"
#include "pointer_list.h"
#include "relation_matrix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

// Lies outside the unnamed namespace on purpose: comparing two std::vector<interval_t> looks the
// operator up by argument type, which finds it at global scope but would miss it below.
inline bool operator==(interval_t a, interval_t b)
{
    return a.start == b.start && a.end == b.end;
}

namespace
{

// A symmetric relation with its diagonal, from a list of pairs.
void fill(relation_matrix_t *m, int32_t n, const std::vector<std::pair<int, int>> &pairs)
{
    // A failed ASSERT here leaves only fill, not the test that called it.
    ASSERT_TRUE(relation_matrix_resize(n, m));
    // Clears m->n rows, not n: a resize never shrinks the matrix, so after a round with 31
    // elements a round with 5 would still hold old ones in rows 5 to 30.
    for (int i = 0; i < m->n; i++)
        memset(m->rows[i], 0, (size_t)m->n);
    for (int i = 0; i < n; i++)
        m->rows[i][i] = 1;
    // Both halves are written so the relation stays symmetric. Repeated pairs and pairs of one
    // element with itself just set a 1 again.
    for (auto p : pairs) {
        m->rows[p.first][p.second] = 1;
        m->rows[p.second][p.first] = 1;
    }
}

// Reference: the classes by union-find.
std::vector<int> classes(int n, const std::vector<std::pair<int, int>> &pairs)
{
    std::vector<int> parent(n);
    for (int i = 0; i < n; i++)
        parent[i] = i;
    // Walks to the root and shortens the path on the way, pointing v at its grandparent. A root is
    // its own parent, which ends the loop.
    auto find = [&](int v) {
        while (parent[v] != v)
            v = parent[v] = parent[parent[v]];
        return v;
    };
    // Joins two classes by hanging one root under the other; if both are in one class already, the
    // root is set to itself and nothing changes. Chains {0,1}, {1,2}, {3,4} give parents 0->1->2
    // and 3->4.
    for (auto p : pairs)
        parent[find(p.first)] = find(p.second);
    // Looks the root up again for each element, because parent may still hold an inner node. The
    // chains above give {2, 2, 2, 4, 4}, so equal numbers mean one class.
    std::vector<int> out(n);
    for (int i = 0; i < n; i++)
        out[i] = find(i);
    return out;
}

TEST(RelationMatrix, ClosureGivesFullBlocksForEachClass)
{
    relation_matrix_t m;
    ASSERT_TRUE(relation_matrix_alloc(&m, 1));
    m.rows[0][0] = 1;
    relation_matrix_close(&m);
    EXPECT_EQ(m.rows[0][0], 1);

    // 0 and 2 are related only through 1, so the cells [0][2] and [2][0] can come only from the
    // closure.
    const std::vector<std::pair<int, int>> chains = {{0, 1}, {1, 2}, {3, 4}};
    fill(&m, 5, chains);
    relation_matrix_close(&m);
    const int expected[5][5] = {
        {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 1}};
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 5; j++)
            EXPECT_EQ(m.rows[i][j], expected[i][j]) << i << "," << j;

    // Random relations: related after closure exactly when in one class.
    std::mt19937 rng(5);
    for (int round = 0; round < 50; round++) {
        // Sizes run from 2 to 31 in no order, so one matrix is reused for both larger and smaller
        // relations.
        const int n = 2 + (int)(rng() % 30);
        std::vector<std::pair<int, int>> pairs;
        // Between 0 and n pairs, with duplicates and self pairs possible.
        for (int k = (int)(rng() % (n + 1)); k > 0; k--)
            pairs.push_back({(int)(rng() % n), (int)(rng() % n)});
        fill(&m, n, pairs);
        relation_matrix_close(&m);
        const std::vector<int> cls = classes(n, pairs);
        // Compares the first n rows and columns only; m.n may be larger from an earlier round.
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                ASSERT_EQ(m.rows[i][j], cls[i] == cls[j] ? 1 : 0) << "round " << round;
    }
    relation_matrix_free(&m);
    EXPECT_EQ(m.rows, nullptr);
}

TEST(RelationMatrix, ResizeOnlyGrowsAndKeepsRows)
{
    relation_matrix_t m;
    // Size 0 is a valid start, and the later resize has to grow from it.
    ASSERT_TRUE(relation_matrix_alloc(&m, 0));
    EXPECT_EQ(m.n, 0);
    ASSERT_TRUE(relation_matrix_resize(3, &m));
    // Row 2 is the one a shrink to 2 would drop, so this mark shows that the smaller request and
    // then the growth to 6 both keep it.
    m.rows[2][1] = 1;
    ASSERT_TRUE(relation_matrix_resize(2, &m)); // smaller: unchanged
    EXPECT_EQ(m.n, 3);
    ASSERT_TRUE(relation_matrix_resize(6, &m));
    EXPECT_EQ(m.n, 6);
    EXPECT_EQ(m.rows[2][1], 1);
    // Writes the last cell of the grown matrix, which must be backed by real memory.
    m.rows[5][5] = 1;
    relation_matrix_free(&m);
}

std::vector<interval_t> items(const interval_list_t &l)
{
    return std::vector<interval_t>(l.items, l.items + l.count);
}

// src only borrows the storage of v, which ends with this call, so the returned list is a copy
// that the caller must free.
interval_list_t list_of(std::vector<interval_t> v)
{
    const interval_list_t src = {v.data(), (int32_t)v.size(), (int32_t)v.size()};
    interval_list_t l = {nullptr, 0, 0};
    EXPECT_TRUE(interval_list_copy(&l, &src));
    return l;
}

TEST(IntervalLists, IntersectKeepsOrderAndStopsForAContainedInterval)
{
    interval_list_t a = list_of({{0, 10}, {20, 30}, {40, 40}});
    interval_list_t b = list_of({{10, 25}, {-5, 100}, {28, 50}});
    interval_list_t out = {nullptr, 0, 0}; // capacity 0 is accepted and grows
    ASSERT_TRUE(interval_lists_intersect(&out, &a, &b));
    // [0,10]: touches [10,25] at one value, then lies inside [-5,100] and stops there.
    // [20,30]: [20,25], then itself inside [-5,100]; [28,50] is not reached.
    // [40,40]: not in [10,25], inside [-5,100].
    const std::vector<interval_t> expected = {{10, 10}, {0, 10}, {20, 25}, {20, 30}, {40, 40}};
    EXPECT_EQ(items(out), expected);
    // Five results, grown from capacity 0, end at the next power of two.
    EXPECT_EQ(out.capacity, 8);

    // An empty list on either side gives an empty result. out still held five intervals before the
    // first call, so this also shows that results replace the old content instead of being
    // appended.
    interval_list_t empty = {nullptr, 0, 0};
    ASSERT_TRUE(interval_lists_intersect(&out, &a, &empty));
    EXPECT_EQ(out.count, 0);
    ASSERT_TRUE(interval_lists_intersect(&out, &empty, &b));
    EXPECT_EQ(out.count, 0);
    interval_list_free(&a);
    interval_list_free(&b);
    interval_list_free(&out);
}

TEST(IntervalLists, CopyDoublesToAPowerOfTwo)
{
    // A count of 1 gives capacity 2, not 1, while an empty source leaves the capacity at 0.
    const struct {
        int32_t count, capacity;
    } cases[] = {{3, 4}, {1, 2}, {2, 2}, {5, 8}, {0, 0}};
    for (const auto &c : cases) {
        std::vector<interval_t> v;
        for (int i = 0; i < c.count; i++)
            v.push_back({i, i + 1});
        interval_list_t src = {v.data(), c.count, c.count};
        interval_list_t dst = {nullptr, 0, 0};
        ASSERT_TRUE(interval_list_copy(&dst, &src));
        EXPECT_EQ(dst.capacity, c.capacity) << c.count;
        EXPECT_EQ(items(dst), v);
        interval_list_free(&dst);
    }
    interval_list_t three = {nullptr, 0, 3};
    // Room for three but none in use: growth starts from the capacity already there, 3, 6, 12, and
    // not from a power of two.
    three.items = (interval_t *)malloc(3 * sizeof(interval_t));
    std::vector<interval_t> seven(7, interval_t{1, 2});
    interval_list_t src = {seven.data(), 7, 7};
    ASSERT_TRUE(interval_list_copy(&three, &src));
    EXPECT_EQ(three.capacity, 12); // doubled from 3 until it holds 7
    interval_list_free(&three);
}

TEST(PointerList, FreesEveryEntryAndTheArray)
{
    pointer_list_t list;
    list.count = 3;
    // The array and its entries all come from malloc because the list owns both and releases both.
    list.items = (void **)malloc(3 * sizeof(void *));
    for (int i = 0; i < 3; i++)
        list.items[i] = malloc(16);
    pointer_array_free(&list); // the sanitizer build reports a leak if anything is left
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.count, 0);
}

} // namespace
