#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <set>

#include "operations.h"

namespace {

const int kNullSlots[] = {27, 28, 29, 30, 31, 52, 57, 66, 97, 98, 103};

/* Reads slot n as a raw word, the way a caller that indexes the table sees it. */
uintptr_t slot_word(const qrv_interface_t &table, int n)
{
    uintptr_t word;
    memcpy(&word, reinterpret_cast<const char *>(&table) + n * sizeof(void *), sizeof word);
    return word;
}

class OperationTableTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        /* Garbage first, so a slot the fill forgets to clear shows up as non-null. */
        memset(&table, 0xA5, sizeof table);
        operation_table_fill(&table);
    }
    qrv_interface_t table;
};

TEST_F(OperationTableTest, ExactlyTheEmptySlotsAreNull)
{
    std::set<int> expected_null(std::begin(kNullSlots), std::end(kNullSlots));
    for (int n = 0; n < QRV_SLOT_COUNT; n++) {
        if (expected_null.count(n))
            EXPECT_EQ(slot_word(table, n), 0u) << "slot " << n;
        else
            EXPECT_NE(slot_word(table, n), 0u) << "slot " << n;
    }
}

/* The call log finds an operation's slot by its address, so no two slots may share one except
 * the pair 50/51, which is one operation on purpose. */
TEST_F(OperationTableTest, EveryOperationHasItsOwnAddressExceptSlots50And51)
{
    EXPECT_EQ(slot_word(table, 50), slot_word(table, 51));
    EXPECT_EQ(table.check_import_state, &check_import_state);
    EXPECT_EQ(table.check_import_state_51, &check_import_state);

    std::set<uintptr_t> seen;
    for (int n = 0; n < QRV_SLOT_COUNT; n++) {
        uintptr_t word = slot_word(table, n);
        if (word == 0 || n == 51)
            continue;
        EXPECT_TRUE(seen.insert(word).second) << "slot " << n << " repeats an earlier slot";
    }
}

TEST_F(OperationTableTest, SlotsHoldTheirNamedOperations)
{
    EXPECT_EQ(slot_word(table, 0), reinterpret_cast<uintptr_t>(&get_interface_version));
    EXPECT_EQ(slot_word(table, 3), reinterpret_cast<uintptr_t>(&begin_import));
    EXPECT_EQ(slot_word(table, 26),
              reinterpret_cast<uintptr_t>(&add_fabric_geometric_construction_simple));
    EXPECT_EQ(slot_word(table, 32), reinterpret_cast<uintptr_t>(&reserve_groups));
    EXPECT_EQ(slot_word(table, 68), reinterpret_cast<uintptr_t>(&get_result_placement_order));
    EXPECT_EQ(slot_word(table, 88), reinterpret_cast<uintptr_t>(&get_piece_subset_status));
    EXPECT_EQ(slot_word(table, 90), reinterpret_cast<uintptr_t>(&set_callbacks));
    EXPECT_EQ(slot_word(table, 101), reinterpret_cast<uintptr_t>(&get_error_text));
    EXPECT_EQ(slot_word(table, 102), reinterpret_cast<uintptr_t>(&set_results_option));
}

/* Before init_engine these answer "wrong state" and touch nothing, whether they are still
 * pending stubs or their module has landed. */
TEST_F(OperationTableTest, OperationsBeforeInitAnswerWrongState)
{
    int32_t out = -7;
    double efficiency = -7.0;
    EXPECT_EQ(table.begin_import(), QRV_WRONG_STATE);
    EXPECT_EQ(table.set_main_fabric(1000), QRV_WRONG_STATE);
    EXPECT_EQ(table.begin_fabric_import(1, 1, &out), QRV_WRONG_STATE);
    EXPECT_EQ(table.get_result_summary(nullptr, &out, &out, &out, &efficiency), QRV_WRONG_STATE);
    EXPECT_EQ(table.compact_layout_timed(1, -1.0, 5), QRV_WRONG_STATE);
    EXPECT_EQ(out, -7);
    EXPECT_EQ(efficiency, -7.0);
}

} // namespace
