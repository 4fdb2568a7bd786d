#include <gtest/gtest.h>

#include <cstdlib>

#include "run_bookkeeping.h"

namespace {

/* Gives a node a layout and seeds, so that freeing it has owned storage to release. */
void fill_node(search_node_t *node, int32_t placements)
{
    ASSERT_EQ(placement_list_reserve(placements, &node->solution.list), 1);
    node->solution.list.count = placements;
    int32_t seeds[3] = {1, 2, 3};
    ASSERT_EQ(search_node_set_seeds(node, seeds, 3), 1);
}

TEST(SearchNodes, ThreeLevelTreesInTheTableFreeCleanly)
{
    search_node_table_t table = {};
    for (int root_index = 0; root_index < 20; root_index++) {
        search_node_t *root = search_node_create(NULL);
        ASSERT_NE(root, nullptr);
        fill_node(root, 10);
        for (int i = 0; i < 3; i++) {
            search_node_t *child = search_node_create(root);
            ASSERT_NE(child, nullptr);
            fill_node(child, 5);
            for (int j = 0; j < 2; j++) {
                search_node_t *grandchild = search_node_create(child);
                ASSERT_NE(grandchild, nullptr);
                EXPECT_EQ(grandchild->depth, 2);
                EXPECT_EQ(grandchild->parent, child);
                fill_node(grandchild, 1);
            }
        }
        EXPECT_EQ(root->child_count, 3);
        EXPECT_EQ(root->child_capacity, 4) << "children start at 1 and double";
        ASSERT_EQ(search_node_stack_push(&table, root), 1);
    }
    EXPECT_EQ(table.top, 20);
    EXPECT_EQ(table.capacity, 32) << "16 slots first, then doubled";
    /* A slot emptied by its caller is passed over. */
    search_node_t *orphan = table.items[6];
    table.items[6] = nullptr;
    search_node_stack_clear(&table);
    EXPECT_EQ(table.top, 0);
    for (int32_t i = 0; i < table.capacity; i++)
        EXPECT_EQ(table.items[i], nullptr) << "slot " << i;
    /* Freeing a node releases its subtree but not the node itself. */
    search_node_free(orphan);
    EXPECT_EQ(orphan->child_count, 0);
    EXPECT_EQ(orphan->solution.list.items, nullptr);
    free(orphan);
    search_node_stack_free(&table);
    EXPECT_EQ(table.items, nullptr);
}

TEST(SearchNodes, LongChainFreesWithoutDeepRecursion)
{
    search_node_t *root = search_node_create(NULL);
    ASSERT_NE(root, nullptr);
    search_node_t *tail = root;
    for (int i = 0; i < 200000; i++) {
        tail = search_node_create(tail);
        ASSERT_NE(tail, nullptr);
    }
    EXPECT_EQ(tail->depth, 200000);
    search_node_free(root);
    free(root);
}

TEST(SearchNodes, AFreedChildLeavesItsParentsList)
{
    search_node_t *root = search_node_create(NULL);
    ASSERT_NE(root, nullptr);
    search_node_t *children[3];
    for (search_node_t *&child : children) {
        child = search_node_create(root);
        ASSERT_NE(child, nullptr);
        fill_node(child, 2);
        ASSERT_NE(search_node_create(child), nullptr);
    }
    /* The middle one goes first: the others keep their order. */
    search_node_free(children[1]);
    free(children[1]);
    ASSERT_EQ(root->child_count, 2);
    EXPECT_EQ(root->children[0], children[0]);
    EXPECT_EQ(root->children[1], children[2]);
    /* The parent then frees only what it still holds (a second free would show under ASan). */
    search_node_free(root);
    EXPECT_EQ(root->child_count, 0);
    free(root);
}

TEST(SlotLists, GrowToTwoThenDoubleWithZeroedNewRecords)
{
    slot_list_t list = {};
    const int32_t expected[] = {2, 4, 8};
    for (int32_t capacity : expected) {
        int32_t old = list.capacity;
        /* Mark the records in use so a grow that moved or cleared them would show. */
        for (int32_t i = 0; i < old; i++)
            EXPECT_EQ(list.items[i].count, 100 + i);
        ASSERT_EQ(slot_list_grow(&list), 1);
        ASSERT_EQ(list.capacity, capacity);
        for (int32_t i = old; i < capacity; i++) {
            EXPECT_EQ(list.items[i].items, nullptr) << "record " << i;
            EXPECT_EQ(list.items[i].count, 0) << "record " << i;
            EXPECT_EQ(list.items[i].capacity, 0) << "record " << i;
        }
        for (int32_t i = old; i < capacity; i++)
            list.items[i].count = 100 + i;
    }
    /* Records own their placement arrays, used or not. */
    for (int32_t i = 0; i < list.capacity; i += 3)
        ASSERT_EQ(placement_list_reserve(i, &list.items[i]), 1);
    slot_list_free(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0);
}

} // namespace
