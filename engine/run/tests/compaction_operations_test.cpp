// The compaction operations of the table on a layout the caller preset: what refuses them (a
// second fabric limit, a marked piece), what a timed compaction without marks reports, and
// that a limited one stays within its length.
#include <gtest/gtest.h>

#include <algorithm>

#include "callback_words.h"
#include "engine_context.h"
#include "operations.h"

namespace
{

CallbackWords words;

void report_word_6(void *)
{
    words.note(6);
}

class CompactionOperations : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        words.clear();
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, (qrv_callback_word_t)report_word_6, 0, 0),
                  QRV_OK);
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
    }
    // Two stencils of one square each, both placed side by side.
    static void import_two_placed(uint32_t second_limit, int32_t first_unmarked)
    {
        ASSERT_EQ(begin_import(), QRV_OK);
        const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t id;
        ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        if (second_limit != 0) {
            ASSERT_EQ(set_main_fabric_limits(0, second_limit), QRV_OK);
        }
        for (int stencil = 0; stencil < 2; stencil++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                                0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
        // Only rows that name their instance and hold a fixed placement are the caller's
        // layout: the compactions must see both squares.
        for (int32_t row = 0; row < 2; row++) {
            ASSERT_EQ(set_result_stencil_instance(row, 0), QRV_OK);
        }
        ASSERT_EQ(set_result_placement(0, 0, 1, 1, 0, 0, 0.0, 0.0, 0, 0, 0, first_unmarked),
                  QRV_OK);
        ASSERT_EQ(set_result_placement(1, 0, 1, 1, 20000, 0, 0.0, 0.0, 0, 0, 0, 1), QRV_OK);
    }
    static int word_6_count()
    {
        std::vector<int> seen = words.seen();
        return (int)std::count(seen.begin(), seen.end(), 6);
    }
};

TEST_F(CompactionOperations, SecondLimitOrAMarkRefusesTheLengthCompaction)
{
    struct Case {
        const char *name;
        uint32_t second_limit;
        int32_t first_unmarked;
    };
    const Case cases[] = {
        {"second fabric limit", 50000, 1},
        {"a marked piece", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        words.clear();
        import_two_placed(c.second_limit, c.first_unmarked);
        EXPECT_EQ(compact_layout_pass0(), QRV_WRONG_STATE);
        EXPECT_EQ(word_6_count(), 0) << "nothing better to report";
    }
}

TEST_F(CompactionOperations, TimedStepWithoutMarksReportsTheLayoutUnchanged)
{
    import_two_placed(0, 1);
    EXPECT_EQ(compact_layout_timed(0, 0.0, 10), QRV_OK);
    EXPECT_EQ(word_6_count(), 1);
    const void *result = engine_context.result;
    const int32_t expected_x[2] = {0, 20000};
    for (int32_t row = 0; row < 2; row++) {
        int32_t placed, fixed, x, y, flip_a, flip_b, pinned, unmarked;
        double angle, extra;
        ASSERT_EQ(get_result_placement(result, row, 0, &placed, &fixed, &x, &y, &angle, &extra,
                                       &flip_a, &flip_b, &pinned, &unmarked),
                  QRV_OK);
        EXPECT_EQ(placed, 1) << "row " << row;
        EXPECT_EQ(x, expected_x[row]) << "row " << row;
        EXPECT_EQ(y, 0) << "row " << row;
    }
}

// Two rectangles of 200 x 100 mm on a marker 100 mm wide, the first at 0, the second at x.
static void import_two_rectangles(int32_t second_x, int32_t second_unmarked)
{
    ASSERT_EQ(begin_import(), QRV_OK);
    const int32_t rectangle[] = {0, 0, 200000, 0, 200000, 100000, 0, 100000};
    const int32_t no_flags[3] = {0, 0, 0};
    int32_t id;
    ASSERT_EQ(add_geometric_shape_int_points(rectangle, 4, 0, &id), QRV_OK);
    ASSERT_EQ(set_main_fabric(100000), QRV_OK);
    for (int stencil = 0; stencil < 2; stencil++) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(
            add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, -1),
            QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    const int32_t x[2] = {0, second_x}, unmarked[2] = {1, second_unmarked};
    for (int32_t row = 0; row < 2; row++) {
        ASSERT_EQ(set_result_stencil_instance(row, 0), QRV_OK);
        ASSERT_EQ(set_result_placement(row, 0, 1, 1, x[row], 0, 0.0, 0.0, 0, 0, 0, unmarked[row]),
                  QRV_OK);
    }
}

// A row's x in the caller's record or, with best set, in the live best result.
static int32_t row_x(int32_t row, bool best)
{
    int32_t placed, fixed, x, y, flip_a, flip_b, pinned, unmarked;
    double angle, extra;
    const void *record = best ? (const void *)&engine_context.manager->best
                              : (const void *)engine_context.result;
    EXPECT_EQ(get_result_placement(record, row, 0, &placed, &fixed, &x, &y, &angle, &extra, &flip_a,
                                   &flip_b, &pinned, &unmarked),
              QRV_OK);
    return x;
}

// A limited compaction ends within its length or fails with the caller's layout as it was. The
// pass moves the far rectangle left; the timed one only moves a marked rectangle (off the
// other), so without a mark a layout already past the length cannot come within it.
TEST_F(CompactionOperations, LimitedCompactionEndsWithinItsLengthOrFails)
{
    struct Case {
        const char *name;
        int32_t (*run)(int32_t length);
        int32_t second_x, second_unmarked;
        int32_t length;
        int32_t code;
    };
    auto pass0 = [](int32_t l) { return compact_layout_pass0_limited(l, 0); };
    auto timed = [](int32_t l) { return compact_layout_timed_default_limited(1, 2, l, 0); };
    const Case cases[] = {
        {"pass 0 within 450 mm", pass0, 500000, 1, 450000, QRV_OK},
        {"pass 0 in 350 mm cannot be", pass0, 500000, 1, 350000, QRV_WRONG_STATE},
        {"timed, a mark, within 450 mm", timed, 150000, 0, 450000, QRV_OK},
        {"timed, a mark, in 350 mm cannot be", timed, 150000, 0, 350000, QRV_WRONG_STATE},
        {"timed, no mark, already past 450 mm", timed, 500000, 1, 450000, QRV_WRONG_STATE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        words.clear();
        import_two_rectangles(c.second_x, c.second_unmarked);
        const int32_t code = c.run(c.length);
        EXPECT_EQ(code, c.code);
        if (code == QRV_OK) {
            EXPECT_EQ(word_6_count(), 1);
            const int32_t first = row_x(0, true), second = row_x(1, true);
            EXPECT_LE(std::max(first, second) + 200000, std::min(c.length, 400040));
            EXPECT_GE(std::abs(second - first), 200000 - 40) << "the rectangles overlap";
        } else {
            EXPECT_EQ(word_6_count(), 0);
            EXPECT_EQ(row_x(0, false), 0);
            EXPECT_EQ(row_x(1, false), c.second_x);
        }
    }
}

} // namespace
