// The result operations as a caller uses them after end_import: presets of the result record,
// reads of the result record and of the live best result, and their argument rules.
#include <limits.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "engine_import_fixture.h"

#include "debug_test_support.h"
#include "call_log.h"
#include "engine_context.h"
#include "operations.h"

namespace
{

// Stencil 0: instance 0 with one shape, instance 1 with three. Stencil 1: one shape.
void import_two_stencils()
{
    const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
    int32_t id;
    // ASSERT_EQ returns from this helper only, so after a failure here SetUp still goes on to
    // end_import. The 4 counts points, half of the eight coordinates in the array.
    ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t shapes[2][2] = {{1, 3}, {1, 0}};
    for (int32_t s = 0; s < 2; s++) {
        // A 0 in the second column means there is no second instance, so {1, 3} gives two
        // instances and {1, 0} gives one.
        int32_t instances = shapes[s][1] > 0 ? 2 : 1;
        ASSERT_EQ(begin_stencil_import(instances), QRV_OK);
        for (int32_t i = 0; i < instances; i++) {
            ASSERT_EQ(begin_instance_import(shapes[s][i], 0.0f, 0.0f), QRV_OK);
            for (int32_t k = 0; k < shapes[s][i]; k++) {
                ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
                ASSERT_EQ(add_instance_shape_geometric_construction(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                    0, 0, -1),
                          QRV_OK);
            }
        }
    }
}

// Each test starts from a closed import whose rows still hold the defaults set by end_import, so a
// test that needs another state must build it itself.
class ResultOperations : public EngineImportTest
{
  protected:
    void SetUp() override
    {
        EngineImportTest::SetUp();
        import_two_stencils();
        ASSERT_EQ(end_import(), QRV_OK);
    }
    static result_row_t &row(int32_t i)
    {
        // Goes straight to the stored row, past the argument and state checks of the operations,
        // so a test can compare what was stored with what a read reports. The index is not checked
        // here.
        return engine_context.result->head.rows[i];
    }
    static const void *best()
    {
        return &engine_context.manager->best;
    }
};

TEST_F(ResultOperations, SkeletonAfterEndImport)
{
    EXPECT_EQ(check_import_state(), QRV_OK);
    int32_t count = -1;
    ASSERT_EQ(get_result_stencil_count(&count), QRV_OK);
    EXPECT_EQ(count, 2);
    for (int32_t r = 0; r < 2; r++) {
        // The reads below are expected to give 0 and 1, so a leftover -7 would show an output that
        // was never written.
        int32_t instance = -7, shapes = -7;
        ASSERT_EQ(get_result_stencil(nullptr, r, &instance, &shapes), QRV_OK);
        EXPECT_EQ(instance, 0);
        EXPECT_EQ(shapes, 1);
        int32_t placed = -7, fixed = -7, x = 0, y = 0, unmarked = -7;
        ASSERT_EQ(get_result_placement(engine_context.result, r, 0, &placed, &fixed, &x, &y,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, &unmarked),
                  QRV_OK);
        EXPECT_EQ(placed, 1);
        EXPECT_EQ(fixed, 0);
        // INT_MAX in both coordinates stands for a shape that is to be placed but has no position
        // yet. The placed flag is 1 all the same, so it cannot be taken to mean that x and y are
        // usable.
        EXPECT_EQ(x, INT_MAX);
        EXPECT_EQ(y, INT_MAX);
        EXPECT_EQ(unmarked, 1);
    }
    // The row counts one shape now but has space for max(1, 3) = 3, which is what lets a later
    // switch to instance 1 raise its count to 3.
    EXPECT_EQ(row(0).capacity, 3) << "room for the stencil's largest instance";
    int32_t width = 0;
    ASSERT_EQ(get_main_fabric_width(&width), QRV_OK);
    EXPECT_EQ(width, 150000);

    // The live best result starts from the counts of the result record.
    int32_t to_place = -1, placed = -1, length = -1;
    double efficiency = -1.0;
    ASSERT_EQ(get_result_summary(nullptr, &to_place, &placed, &length, &efficiency), QRV_OK);
    // Instance 0 is chosen in both rows and has one shape in each, so 1 + 1 = 2 are to be placed.
    // The placed total stays 0 although the flag of each placement is 1.
    EXPECT_EQ(to_place, 2);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(length, 0);
    // Starts as a non-null pointer so that the nullptr seen afterwards must have been written by
    // the call.
    const int32_t *order = &to_place;
    int32_t order_count = -1;
    ASSERT_EQ(get_result_placement_order(nullptr, &order, &order_count), QRV_OK);
    EXPECT_EQ(order, nullptr);
    EXPECT_EQ(order_count, 0);
}

TEST_F(ResultOperations, ChoosingAnInstance)
{
    // The cases run in order on the same row. The four refused ones come first and must leave
    // instance 0 with count 1. Instance 1 then raises the count to 3, which is still 3 after -2
    // and -1, and instance 0 brings it back to 1.
    const struct {
        int32_t row, instance, code, chosen, count;
    } cases[] = {
        {0, -3, 3, 0, 1}, {0, 2, 3, 0, 1},   {2, 0, 3, 0, 1},   {-1, 0, 3, 0, 1},
        {0, 1, 0, 1, 3},  {0, -2, 0, -2, 3}, {0, -1, 0, -1, 3}, {0, 0, 0, 0, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_result_stencil_instance(c.row, c.instance), c.code)
            << c.row << "," << c.instance;
        // Row 0 is checked even when the case names row 2 or -1, so a bad row number that spilled
        // into row 0 would be caught.
        EXPECT_EQ(row(0).chosen, c.chosen) << c.row << "," << c.instance;
        EXPECT_EQ(row(0).count, c.count) << c.row << "," << c.instance;
    }
    // The two short forms store the same values as instance -2 (none) and -1 (free) do in the
    // table above.
    EXPECT_EQ(set_result_stencil_none(1), QRV_OK);
    EXPECT_EQ(row(1).chosen, -2);
    EXPECT_EQ(set_result_stencil_free(1), QRV_OK);
    EXPECT_EQ(row(1).chosen, -1);
    EXPECT_EQ(set_result_stencil_free(2), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(check_import_state(), QRV_OK) << "bad arguments latch nothing";
}

TEST_F(ResultOperations, PresettingPlacements)
{
    // A row without a chosen instance has no placements to preset.
    ASSERT_EQ(set_result_stencil_free(1), QRV_OK);
    EXPECT_EQ(set_result_placement(1, 0, 1, 1, 5, 6, 0, 0, 0, 0, 0, 1), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_result_placement_fixed(1, 0, 1), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_result_placement(0, 1, 1, 1, 5, 6, 0, 0, 0, 0, 0, 1), QRV_INVALID_ARGUMENT)
        << "column = count";
    EXPECT_EQ(set_result_placement(0, -1, 1, 1, 5, 6, 0, 0, 0, 0, 0, 1), QRV_INVALID_ARGUMENT);

    // The last four arguments alternate 1, 0, 1, 0, so swapping two neighbours among them would
    // fail the comparison below.
    ASSERT_EQ(set_result_placement(0, 0, 1, 1, 5, 6, 90.0, 10.0, 1, 0, 1, 0), QRV_OK);
    // A reference into the record, so the later presets show through it without another read.
    const result_placement_t &p = row(0).placements[0];
    EXPECT_EQ(p.mark, -1);
    int32_t placed, fixed, x, y, flip_a, flip_b, pinned, unmarked;
    double angle, extra;
    ASSERT_EQ(get_result_placement(nullptr, 0, 0, &placed, &fixed, &x, &y, &angle, &extra, &flip_a,
                                   &flip_b, &pinned, &unmarked),
              QRV_OK);
    EXPECT_EQ(std::make_tuple(placed, fixed, x, y, flip_a, flip_b, pinned, unmarked),
              std::make_tuple(1, 1, 5, 6, 1, 0, 1, 0));
    EXPECT_EQ(angle, 90.0);
    EXPECT_EQ(extra, 10.0);

    // Placed 0 stores only the flag, and a read then writes only the flag.
    ASSERT_EQ(set_result_placement_unplaced(0, 0), QRV_OK);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.fixed, 1);
    // With placed 0 the record still holds x = 5 and fixed = 1, but the read must leave these -9
    // values alone. A caller has to look at placed before using the other outputs.
    x = -9;
    fixed = -9;
    ASSERT_EQ(get_result_placement(nullptr, 0, 0, &placed, &fixed, &x, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
              QRV_OK);
    EXPECT_EQ(placed, 0);
    EXPECT_EQ(x, -9);
    EXPECT_EQ(fixed, -9);

    // Puts back the state a placement has after end_import, clearing the angle, flip and pin set
    // earlier.
    ASSERT_EQ(set_result_placement_unpositioned(0, 0), QRV_OK);
    EXPECT_EQ(std::make_tuple(p.placed, p.fixed, p.x, p.y, p.flip_a, p.pinned, p.unmarked),
              std::make_tuple(1, 0, INT_MAX, INT_MAX, 0, 0, 1));
    EXPECT_EQ(p.angle, 0.0);
    // Changes the fixed flag alone, so a shape can be fixed while its position is still INT_MAX.
    ASSERT_EQ(set_result_placement_fixed(0, 0, 1), QRV_OK);
    EXPECT_EQ(p.fixed, 1);
    EXPECT_EQ(p.x, INT_MAX);
}

TEST_F(ResultOperations, HandlesRowsAndOutputs)
{
    int32_t instance = -7, out = 0;
    // A handle is an untyped pointer, so the address of an unrelated variable compiles and has to
    // be refused at run time.
    const int32_t bogus = 0;
    EXPECT_EQ(get_result_stencil(&bogus, 0, &instance, nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_summary(&bogus, &out, nullptr, nullptr, nullptr), QRV_INVALID_ARGUMENT);
    // Single outputs may be null, as in the calls around this one, but a read with no output at
    // all is refused.
    EXPECT_EQ(get_result_stencil(nullptr, 0, nullptr, nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_stencil_count(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_main_fabric_width(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_placement_order(nullptr, nullptr, &out), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_result_stencil_section(2, 0), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_result_stencil_section(0, -1), QRV_INVALID_ARGUMENT);

    // The caller's rows end at row_limit even when the record holds more rows (the rows added
    // for clusters come last), in the result record and in the live best result alike.
    engine_context.result->head.row_limit = 1;
    // With a limit of 1 only row 0 is left to the caller, though row 1 still exists in the record.
    EXPECT_EQ(get_result_stencil(nullptr, 1, &instance, nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_stencil(best(), 1, &instance, nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_result_stencil_free(1), QRV_INVALID_ARGUMENT);
    // Back to two rows, or the reads of row 1 below would be refused for the limit.
    engine_context.result->head.row_limit = 2;

    // The live best result is read through its handle; its rows carry their own indexes.
    best_result_t &live = engine_context.manager->best;
    // A live row is accepted only if its stored index equals the row asked for. Row 1 needs 1
    // here, and row 0 is refused further down once its index is 5.
    live.head.rows[1].index = 1;
    live.head.rows[1].chosen = -1;
    EXPECT_EQ(get_result_stencil(best(), 1, &instance, nullptr), QRV_OK);
    EXPECT_EQ(instance, -1);
    EXPECT_EQ(get_result_stencil(best(), 0, &instance, nullptr), QRV_OK);
    live.head.rows[0].index = 5;
    EXPECT_EQ(get_result_stencil(best(), 0, &instance, nullptr), QRV_INVALID_ARGUMENT)
        << "a row that is not where it says";
    live.head.length = 1234;
    int32_t length = 0;
    EXPECT_EQ(get_result_summary(best(), nullptr, nullptr, &length, nullptr), QRV_OK);
    EXPECT_EQ(length, 1234);
    // The two results keep separate lengths: 1234 was written to the live one, and the result
    // record still reports 0.
    EXPECT_EQ(get_result_summary(engine_context.result, nullptr, nullptr, &length, nullptr),
              QRV_OK);
    EXPECT_EQ(length, 0);
}

TEST_F(ResultOperations, ResultsOption)
{
    EXPECT_EQ(set_results_option(2), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set_results_option(-1), QRV_INVALID_ARGUMENT);
    ASSERT_EQ(set_results_option(1), QRV_OK);
    // Opens a new import that this test never ends, so the option call after the next check runs
    // while the import is still open.
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_EQ(engine_context.result->nesting_log, 1) << "kept across imports";
    ASSERT_EQ(set_results_option(0), QRV_OK) << "no finished import needed";
    deinit_engine();
    EXPECT_EQ(set_results_option(1), QRV_WRONG_STATE);
    // Starts the engine again so that the test leaves it running, as it found it.
    ASSERT_EQ(init_engine(), QRV_OK);
}

// Before a successful end_import, and once an import error is latched after it, every result
// operation refuses with 1 and writes nothing.
TEST_F(ResultOperations, PostImportCheck)
{
    // The wrappers share one signature so a single loop can drive them. Reads pass the same
    // variable for all their integer outputs, so a write to any of them changes the -7. Outputs of
    // type double cannot share it and are null.
    const std::function<int32_t(int32_t *)> operations[] = {
        [](int32_t *) { return check_import_state(); },
        [](int32_t *) { return set_result_stencil_instance(0, 0); },
        [](int32_t *) { return set_result_placement(0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1); },
        [](int32_t *) { return set_result_placement_fixed(0, 0, 1); },
        [](int32_t *) { return set_result_stencil_none(0); },
        [](int32_t *) { return set_result_placement_unpositioned(0, 0); },
        [](int32_t *out) { return get_main_fabric_width(out); },
        [](int32_t *out) { return get_result_stencil_count(out); },
        [](int32_t *out) { return get_result_stencil(nullptr, 0, out, out); },
        [](int32_t *out) {
            return get_result_placement(nullptr, 0, 0, out, out, out, out, nullptr, nullptr, out,
                                        out, out, out);
        },
        [](int32_t *out) { return get_result_summary(nullptr, out, out, out, nullptr); },
    };
    // Latched after closing: an import call on a closed import.
    EXPECT_EQ(set_main_fabric(1000), QRV_WRONG_STATE);
    // Pass 0 meets the latched error of a closed import, pass 1 an import that is filled but not
    // ended.
    for (int pass = 0; pass < 2; pass++) {
        for (const auto &operation : operations) {
            int32_t out = -7;
            EXPECT_EQ(operation(&out), QRV_WRONG_STATE) << pass;
            EXPECT_EQ(out, -7);
        }
        // Not ended yet.
        ASSERT_EQ(begin_import(), QRV_OK);
        // These calls are expected to succeed, which relies on begin_import having dropped the
        // latched error.
        import_two_stencils();
    }
}

// The short forms log one record: their own.
TEST_F(ResultOperations, ShortFormsLogOnlyThemselves)
{
    // Logging is on for the two calls only, since any further record would break the match below.
    set_call_log(1);
    ASSERT_EQ(set_result_stencil_free(1), QRV_OK);
    ASSERT_EQ(set_result_placement_unpositioned(0, 0), QRV_OK);
    set_call_log(0);
    std::string log = read_text_file(call_log_current()->path);
    std::remove(call_log_current()->path);
    // The pattern covers the whole text, so a record from the general form behind a short form
    // would fail it. The last value of each i group is an argument: 1 for the first call, 0 and 0
    // for the second.
    EXPECT_TRUE(full_match(log, "#[0-9]+[$]59[|]i[|]0[|]0[|]1[|]1"
                                "#[0-9]+[$]61[|]i[|]0[|]0[|]1[|]0[|]i[|]0[|]0[|]1[|]0"))
        << log;
}

} // namespace
