// The operations on the caller's layout: what each refuses before anything is written (no
// operation dump), what slot 88 then tells, the operation dump of odd preset angles, and the
// check options as the overlap evaluation gets them.
#include <math.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "debug_test_support.h"
#include "engine_context.h"
#include "operation_dumps.h"
#include "operations.h"
#include "post_nesting.h"

namespace
{

// Fixture that gives each test a freshly started engine and tells the dumps a test wrote from
// those already on disk by comparing two listings. SetUp takes the first listing before the test
// body runs, new_dumps() takes the second on demand, and TearDown deletes the difference while
// leaving older files alone.
class PostNesting : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        known = operation_dumps();
    }
    void TearDown() override
    {
        for (const std::string &path : operation_dumps())
            if (known.count(path) == 0)
                unlink(path.c_str());
        deinit_engine();
        engine_library_detach();
    }
    // Two stencils of one square each; the dump flag on.
    static void import_two_pieces()
    {
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_dump_dat_file(1), QRV_OK);
        // Four points as x, y pairs, so the count passed with them is 4, not 8. Both stencils
        // build on the one shape id.
        const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t id;
        ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        for (int stencil = 0; stencil < 2; stencil++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                                0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
    }
    std::vector<std::string> new_dumps()
    {
        std::vector<std::string> paths;
        for (const std::string &path : operation_dumps())
            if (known.count(path) == 0)
                paths.push_back(path);
        return paths;
    }
    std::set<std::string> known;
};

// A single element that stands in for each of the four arrays of optimise_piece_subset, so a call
// that is meant to be valid may pass a count of 1 at most.
const int32_t rows[1] = {0};

TEST_F(PostNesting, RefusedCallsWriteNothing)
{
    // The digits that open a name are the slot number. The loop below picks out the subset calls
    // by their "87", so a new case has to keep that form.
    struct Case {
        const char *name;
        std::function<int32_t()> call;
    } cases[] = {
        {"71(2)", [] { return mark_layout_overlaps(2); }},
        {"71(-1)", [] { return mark_layout_overlaps(-1); }},
        {"80(L, 2)", [] { return compact_layout_pass0_limited(300000, 2); }},
        {"82(L, -1)", [] { return compact_layout_pass2_limited(300000, -1); }},
        {"83(2, ...)", [] { return compact_layout_timed(2, 0.5, 10); }},
        {"83(1, NaN)", [] { return compact_layout_timed(1, NAN, 10); }},
        {"84 timed -1", [] { return compact_layout_timed_limited(-1, 0.5, 10, 300000, 0); }},
        {"84 option 2", [] { return compact_layout_timed_limited(1, 0.5, 10, 300000, 2); }},
        {"85(3, ...)", [] { return compact_layout_timed_default(3, 10); }},
        {"86 option -1", [] { return compact_layout_timed_default_limited(0, 10, 1, -1); }},
        {"87 NULL array",
         [] { return optimise_piece_subset(rows, rows, nullptr, rows, 1, 0, 0, 0, 0); }},
        {"87 n = 0", [] { return optimise_piece_subset(rows, rows, rows, rows, 0, 0, 0, 0, 0); }},
        {"87 option 2",
         [] { return optimise_piece_subset(rows, rows, rows, rows, 1, 0, 0, 2, 0); }},
        {"87 b = c = 1",
         [] { return optimise_piece_subset(rows, rows, rows, rows, 1, 1, 1, 0, 0); }},
    };
    ASSERT_EQ(begin_import(), QRV_OK);
    // The flag is on in both rounds. Without it the final check for new dumps would hold even if a
    // refused call did write one.
    ASSERT_EQ(set_dump_dat_file(1), QRV_OK);
    // The import is still open here, and the same bad arguments give QRV_WRONG_STATE: the state is
    // judged before the arguments.
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), QRV_WRONG_STATE) << c.name << " before end_import";
    import_two_pieces();
    for (const Case &c : cases) {
        EXPECT_EQ(c.call(), QRV_INVALID_ARGUMENT) << c.name;
        // Reset for each case, so that a value left by the previous call cannot satisfy the check.
        int32_t status = -1;
        EXPECT_EQ(get_piece_subset_status(&status), QRV_OK);
        // rfind with position 0 matches only at the start of the name: "87 n = 0" gives 0, "71(2)"
        // gives npos. The status is compared only for these cases.
        if (std::string(c.name).rfind("87", 0) == 0) {
            EXPECT_EQ(status, 1) << c.name << ": refused by its argument checks";
        }
    }
    EXPECT_TRUE(new_dumps().empty()) << "no refused call writes an operation dump";
    EXPECT_EQ(get_piece_subset_status(nullptr), QRV_INVALID_ARGUMENT);
}

TEST_F(PostNesting, ANewImportForgetsASubsetCallRefusedBeforeIt)
{
    import_two_pieces();
    int32_t fresh = -1, status = -1;
    // The status right after an import is read rather than written down as a number, so the test
    // asks only that a second import brings the same value back.
    ASSERT_EQ(get_piece_subset_status(&fresh), QRV_OK);
    EXPECT_EQ(optimise_piece_subset(rows, rows, nullptr, rows, 1, 0, 0, 0, 0),
              QRV_INVALID_ARGUMENT);
    ASSERT_EQ(get_piece_subset_status(&status), QRV_OK);
    // Proves that the refusal was recorded, otherwise the last comparison could pass with nothing
    // to forget.
    ASSERT_EQ(status, 1);
    import_two_pieces();
    ASSERT_EQ(get_piece_subset_status(&status), QRV_OK);
    EXPECT_EQ(status, fresh);
}

TEST_F(PostNesting, AValidSubsetCallThatCannotLoadTellsStatusTwo)
{
    import_two_pieces();
    /* A preset angle that is no number keeps the layout from loading. */
    ASSERT_EQ(set_result_stencil_instance(0, 0), QRV_OK);
    ASSERT_EQ(set_result_placement(0, 0, 1, 1, 0, 0, NAN, 0.0, 0, 0, 0, 1), QRV_OK);
    // The arguments are the valid ones, so the call gets past the checks that give status 1 and
    // fails only on the layout.
    EXPECT_EQ(optimise_piece_subset(rows, rows, rows, rows, 1, 0, 0, 0, 0), QRV_WRONG_STATE);
    int32_t status = -1;
    ASSERT_EQ(get_piece_subset_status(&status), QRV_OK);
    EXPECT_EQ(status, 2);
    std::vector<std::string> dumps = new_dumps();
    // Unlike a call refused for its arguments, this one has already written its dump when it
    // fails.
    ASSERT_EQ(dumps.size(), 1u);
    std::string text = read_text_file(dumps[0]);
    // The dump closes with a line holding 9 and no newline after it; the timed compaction in the
    // next test closes with 6.
    EXPECT_EQ(text.substr(text.size() - 2), "\n9");
}

TEST_F(PostNesting, OddPresetAnglesAreDumpedWithinRange)
{
    import_two_pieces();
    // The two placements carry opposite flags, 0 1 0 1 here and 1 0 1 0 in the second, so flags
    // swapped in the dump would show.
    ASSERT_EQ(set_result_placement(0, 0, 1, 0, 5, 6, NAN, 1e300, 0, 1, 0, 1), QRV_OK);
    ASSERT_EQ(set_result_placement(1, 0, 1, 0, 7, 8, -1e300, -12.34, 1, 0, 1, 0), QRV_OK);
    EXPECT_EQ(compact_layout_timed(0, 0.0, -2147483647), 0) << "no marked piece: nothing to do";
    std::vector<std::string> dumps = new_dumps();
    ASSERT_EQ(dumps.size(), 1u);
    // Angles are dumped as whole numbers at ten times their value: -12.34 becomes -123. NaN
    // becomes 0, and 1e300 and -1e300 stop at the int32 limits 2147483647 and -2147483648.
    EXPECT_EQ(read_text_file(dumps[0]), "1\n2\n"
                                        "0 0 0 1\n5 6 0 0 1 2147483647 0 0 1 1 -1\n"
                                        "1 0 0 1\n7 8 -2147483648 1 0 -123 1 0 1 0 -1\n"
                                        "2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n6");
}

TEST(OverlapCheckSettings, OptionsBecomeSwitchesAndTheDistanceItsSquare)
{
    result_t result = {};
    // -5 and 2 are there because a switch has to come out as 1 for a nonzero option, not as the
    // option's own value.
    int32_t options[CHECK_OPTION_COUNT] = {-5, 0, 50000, 2, 0, 1, 0, 1, -300, 400, 7};
    memcpy(result.check_options, options, sizeof(options));
    overlap_check_settings_t settings;
    overlap_settings_from_request(&result, &settings);
    EXPECT_EQ(settings.distance, 50000.0);
    // 50000 squared is 2500000000, above the int32 limit of 2147483647, so the square has to be
    // formed in a wider type.
    EXPECT_EQ(settings.distance_squared, 2500000000LL);
    EXPECT_EQ(settings.reference_x, -300);
    EXPECT_EQ(settings.reference_y, 400);
    EXPECT_EQ(std::vector<int32_t>(settings.switches, settings.switches + 9),
              (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 1, 1}));
}

TEST(CompactionBudget, ScaledWithinRange)
{
    // The scale is 50000000 for 1.0, so 0.5 gives 25000000.
    EXPECT_EQ(compaction_budget_scaled(1.0), 50000000);
    EXPECT_EQ(compaction_budget_scaled(0.5), 25000000);
    // Too large for int64, where a plain conversion from double would be undefined, so the result
    // stops at the maximum.
    EXPECT_EQ(compaction_budget_scaled(1e300), INT64_MAX);
    EXPECT_EQ(compaction_budget_scaled(NAN), 0);
    // Scaling alone would give -100000000; a negative budget counts as none, as NaN does.
    EXPECT_EQ(compaction_budget_scaled(-2.0), 0);
}

} // namespace
